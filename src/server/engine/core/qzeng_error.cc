// Processing errors of activities: the error marks of a work item, an
// activity and its process (set in a committed transaction of their own,
// with an audit event), their clearing, the error boundary event of an
// activity, and the process variable that receives an activity's error.
// The marks are those of the catalogue statements (db/query/
// 700_engine_routing.txt): state 'E' for processes and activities, the
// errflag of a work item.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace {

// Table codes of the counts.
constexpr UWORD kTableAct = 405;
constexpr UWORD kTableWitem = 455;
constexpr UWORD kTableEvent = 705;
// ActInfo bit: the activity has an error boundary event.
constexpr ULONG kActInfoErrorEvent = 0x100;
// The completion source of an error boundary event.
constexpr UWORD kCmpltByErrorEvent = 1;

std::string Decimal(ULONG value) { return std::to_string(value); }

}  // namespace

// ---- marks ---------------------------------------------------------------------

std::uint32_t CQZEng::wSetErrorOccured(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData*,
                                       int Event_errCode) {
  QZENG_TRACE(GetLogProcID(), "wSetErrorOccured() START\n");
  const std::string procID = Decimal(ulProcID), actSeq = Decimal(ulActSeq), witemSeq = Decimal(ulWitemSeq);
  // A transaction still open is refused (4405) and stays this object's;
  // the EndTrans below rolls it back with the marks.
  std::uint32_t rc = BeginTrans(0, 0);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::BeginTrans() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0 && ulWitemSeq != 0) {
    const std::string param = JoinParams({GetSvrID(), procID, witemSeq});
    rc = wDBExecute(qzq::QUERY_ENG_SET_WITEM_ERROR, param.c_str(), nullptr, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    CEData act(this, "Act");
    rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), procID.c_str(), actSeq.c_str(), nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAct->GetRecord() = %d\n", static_cast<int>(rc));
    } else if (act.GetDRecordSet() == nullptr || act.GetDRecordSet()->GetRecordCount() == 0 || act.MoveToPos(0) != 0) {
      rc = QZ_NO_SUCH_ENTRY;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_NO_SUCH_ENTRY, "QZ_NO_SUCH_ENTRY");
      xERREX(__FILE__, __LINE__, GetLogProcID(), "ulProcID=[%d], ulActSeq=[%d]\n", static_cast<int>(ulProcID),
             static_cast<int>(ulActSeq));
    } else {
      // An activity that never started gets the time of its failure as its
      // start; this stamp does not decide the outcome.
      char* start = nullptr;
      if (act.GetFData("StartDTime", &start) == 0 && (start == nullptr || start[0] == '\0')) {
        const std::uint32_t stamped = act.ModRecordByCurPos(1, "StartDTime", GetSvrTime(), nullptr);
        if (stamped != 0) QZENG_TRACE(GetLogProcID(), "StartDTime not stamped: %d\n", static_cast<int>(stamped));
      }
      VyFree(start);
    }
  }
  if (rc == 0) {
    const std::string procParam = JoinParams({GetSvrID(), procID});
    const std::string actParam = JoinParams({GetSvrID(), procID, actSeq});
    rc = wDBExecute(qzq::QUERY_ENG_SET_PROC_ERROR, procParam.c_str(), nullptr, nullptr);
    if (rc == 0) rc = wDBExecute(qzq::QUERY_ENG_SET_ACT_ERROR, actParam.c_str(), nullptr, nullptr);
    if (rc == 0) rc = wDBExecute(qzq::QUERY_ENG_SAVE_ACT_ERROR, actParam.c_str(), nullptr, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    rc = ulWitemSeq != 0
             ? wAddEvent('W', 'E', GetUsrID(), ulProcID, 0, ulWitemSeq, 0, Event_errCode, nullptr, nullptr)
             : wAddEvent('A', 'E', GetUsrID(), ulProcID, ulActSeq, 0, 0, Event_errCode, nullptr, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wAddEvent() = %d\n", static_cast<int>(rc));
  }
  rc = EndTrans(rc, 0, 1);
  // The rows kept for the request may hold the states before the marks.
  wResetCEData();
  QZENG_TRACE(GetLogProcID(), "wSetErrorOccured() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wRecoverErrorOccured(ULONG ulProcID, ULONG ulActSeq, UWORD uwSeparateTrans) {
  QZENG_TRACE(GetLogProcID(), "wRecoverErrorOccured() START\n");
  const std::string procID = Decimal(ulProcID);
  const std::string actParam = JoinParams({GetSvrID(), procID, Decimal(ulActSeq)});
  const std::string procParam = JoinParams({GetSvrID(), procID});
  ULONG count = 0;
  std::uint32_t rc = GetRecordCnt(kTableWitem, qzq::QUERY_ENG_COUNT_WITEM_ERROR, actParam.c_str(), &count);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::GetRecordCnt() = %d\n", static_cast<int>(rc));
  } else if (count == 0) {
    rc = wDBExecute(qzq::QUERY_ENG_CLEAR_ACT_ERROR, actParam.c_str(), nullptr, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    rc = GetRecordCnt(kTableAct, qzq::QUERY_ENG_COUNT_ACT_ERROR, procParam.c_str(), &count);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::GetRecordCnt() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0 && count == 0) {
    if (uwSeparateTrans == 1) {
      // The activity's clear is part of this object's transaction: the
      // process's follows only once that has committed, so that a rollback
      // never leaves the process unmarked beside a marked activity.
      rc = ClearProcErrorAfterCommit(ulProcID);
    } else {
      rc = wDBExecute(qzq::QUERY_ENG_CLEAR_PROC_ERROR, procParam.c_str(), nullptr, nullptr);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wRecoverErrorOccured() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::ClearProcErrorAfterCommit(ULONG ulProcID) {
  if (m_uwIsTrans == 1) {
    for (const ULONG queued : m_vecProcErrorClear) {
      if (queued == ulProcID) return 0;
    }
    m_vecProcErrorClear.push_back(ulProcID);
    return 0;
  }
  return ClearProcErrorOnOwnTrans(ulProcID);
}

std::uint32_t CEMisc::ClearProcErrorOnOwnTrans(ULONG ulProcID) {
  CQZEng tmp(GetConnData());
  tmp.SetLogProcID(GetLogProcID());
  std::uint32_t rc = tmp.Start(1, 1, 0);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "cQZEngTmp.CEMisc::Start() = %d\n", static_cast<int>(rc));
  } else {
    // Counted again on this connection: an activity marked since the count
    // of the caller keeps the process marked.
    const std::string procParam = JoinParams({GetSvrID(), Decimal(ulProcID)});
    ULONG count = 0;
    rc = tmp.GetRecordCnt(kTableAct, qzq::QUERY_ENG_COUNT_ACT_ERROR, procParam.c_str(), &count);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::GetRecordCnt() = %d\n", static_cast<int>(rc));
    } else if (count == 0) {
      rc = tmp.wDBExecute(qzq::QUERY_ENG_CLEAR_PROC_ERROR, procParam.c_str(), nullptr, nullptr);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
    }
  }
  rc = tmp.End(rc, 1, 1, -1);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "cQZEngTmp.CEMisc::EndTrans() = %d\n", static_cast<int>(rc));
  return rc;
}

// ---- a failed step of an activity ---------------------------------------------------

std::uint32_t CQZEng::wManageProcessingErrorOnActivity(ULONG ulProcID, ULONG ulActSeq, int Event_errCode,
                                                       ULONG* lpulActInfo, UWORD* lpIsFinished) {
  QZENG_TRACE(GetLogProcID(), "wManageProcessingErrorOnActivity() START\n");
  std::uint32_t rc = 0;
  bool errorEvent = false;
  if (lpulActInfo != nullptr) {
    errorEvent = (*lpulActInfo & kActInfoErrorEvent) != 0;
  } else {
    const std::string actParam = JoinParams({GetSvrID(), Decimal(ulProcID), Decimal(ulActSeq)});
    ULONG count = 0;
    rc = GetRecordCnt(kTableEvent, qzq::QUERY_ENG_COUNT_ACT_ERROR_EVENT, actParam.c_str(), &count);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::GetRecordCnt() = %d\n", static_cast<int>(rc));
      QZENG_TRACE(GetLogProcID(), "wManageProcessingErrorOnActivity() = %d END\n", static_cast<int>(rc));
      return rc;
    }
    errorEvent = count > 0;
  }
  rc = wSetErrorOccured(ulProcID, ulActSeq, 0, nullptr, Event_errCode);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wSetErrorOccured()\n");
  if (!errorEvent && ulProcID != 0 && ulProcID == m_ulStartProcID && m_ulStartFailure == 0) {
    // A failure no event takes over, met while the instance is started:
    // the start answers it.
    m_ulStartFailure = static_cast<std::uint32_t>(Event_errCode);
  }
  if (errorEvent) {
    // The event takes over the flow whether or not the marks were written.
    rc = BeginTrans(0, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "BeginTrans() = %d\n", static_cast<int>(rc));
      // A refused begin leaves a transaction open: it ends here.
      EndTrans(rc, 0, 1);
    } else {
      rc = wProcessEventOnTheBorder(kCmpltByErrorEvent, ulProcID, ulActSeq, 0, nullptr, nullptr, nullptr,
                                    Event_errCode, lpIsFinished);
      if (rc != 0) {
        // The event's work goes; the marks committed before stay. The
        // caller learns that the event did not take over.
        xERREX(__FILE__, __LINE__, GetLogProcID(), "wProcessEventOnTheBorder() = %d\n", static_cast<int>(rc));
        EndTrans(rc, 1, 1);
      } else {
        rc = EndTrans(0, 1, 1);
        if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::EndTrans() = %d\n", static_cast<int>(rc));
      }
      wResetCEData();
    }
  }
  QZENG_TRACE(GetLogProcID(), "wManageProcessingErrorOnActivity() = %d END\n", static_cast<int>(rc));
  return rc;
}

// ---- the variable that receives the error ------------------------------------------

std::uint32_t CQZEng::wSaveErrorToErrorEvent(ULONG ulProcID, ULONG ulActSeq, ULONG ulRlvntDataSeqForErrCode,
                                             int errCodeTobeSaved) {
  QZENG_TRACE(GetLogProcID(), "wSaveErrorToErrorEvent() START\n");
  // The database's text of the failure, when the connection holds one, says
  // more than the number.
  const char* dbText = GetErrorMsg();
  std::string value = dbText != nullptr && dbText[0] != '\0' ? dbText : std::to_string(errCodeTobeSaved);
  CEData rlvntData(this, "RlvntData");
  const std::string procID = Decimal(ulProcID), actSeq = Decimal(ulActSeq);
  const std::string wanted = Decimal(ulRlvntDataSeqForErrCode);
  std::uint32_t rc = rlvntData.GetRecord(qzq::QUERY_ENG_GET_ERROR_RLVNTDATA, GetSvrID(), procID.c_str(),
                                         actSeq.c_str(), wanted.c_str(), "0", nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetRecord() = %d\n", static_cast<int>(rc));
  } else {
    const ULONG rows = rlvntData.GetDRecordSet() != nullptr ? rlvntData.GetDRecordSet()->GetRecordCount() : 0;
    for (ULONG row = 0; rc == 0 && row < rows && rlvntData.MoveToPos(row) == 0; ++row) {
      char* seq = nullptr;
      rc = rlvntData.GetFData("RlvntDataSeq", &seq);
      const bool match = rc == 0 && std::strtoul(seq != nullptr ? seq : "", nullptr, 10) == ulRlvntDataSeqForErrCode;
      VyFree(seq);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetFData() = %d\n", static_cast<int>(rc));
      } else if (match) {
        // Bounded to the column: a longer text would not be stored.
        CDField* field = rlvntData.GetDRecordSet()->GetFields()->GetItem("Value");
        if (field != nullptr && field->GetDefinedSize() > 0 && value.size() > field->GetDefinedSize()) {
          value.resize(field->GetDefinedSize());
        }
        rc = rlvntData.ModRecordByCurPos(0, "Value", value.c_str(), nullptr);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->ModRecordByCurPos() = %d\n",
                 static_cast<int>(rc));
        }
      }
    }
    if (rc == 0) {
      rc = wRlvntDataManage(ulProcID, 1, &rlvntData, nullptr, nullptr, nullptr, 0, nullptr);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wRlvntDataManage() = %d\n", static_cast<int>(rc));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wSaveErrorToErrorEvent() = %d END\n", static_cast<int>(rc));
  return rc;
}
