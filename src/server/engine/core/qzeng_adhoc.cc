// The participant list of an ad-hoc activity: who completed a turn, which
// participants have been used (UseFlag 'T'), who the initiator is, and the
// flags after a work item of the activity was rejected or recalled.
#include <cstdlib>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzeng::data::FDataLetter;
using qzeng::data::FDataNumber;

std::string Decimal(ULONG value) { return std::to_string(value); }

}  // namespace

std::uint32_t CQZEng::wSetAdHocCmpltUsr(ULONG ulProcID, ULONG ulActSeq, char bRBackOpt) {
  QZENG_TRACE(GetLogProcID(), "wSetAdHocCmpltUsr() START\n");
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_set_adhoc_cmpltusr");
  cmd.PutCommandType(qgCmdStoredProc);
  const std::int32_t actSeq = static_cast<std::int32_t>(ulActSeq);
  const char rbackOpt[2] = {bRBackOpt, '\0'};
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  cmd.Parameters->Append(cmd.CreateParameter("i_actseq", qgInteger, qgParamInput, 10, &actSeq));
  cmd.Parameters->Append(cmd.CreateParameter("i_rbackopt", qgChar, qgParamInput, 1, rbackOpt));
  cmd.Parameters->Append(cmd.CreateParameter("i_cmpltusr", qgChar, qgParamInput, 10, GetUsrID()));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  QZENG_TRACE(GetLogProcID(), "wSetAdHocCmpltUsr() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wResetAdHocPrtcpUseFlag(ULONG ulProcID, ULONG ulActSeq) {
  return TracedExecute(this, "wResetAdHocPrtcpUseFlag", qzq::QUERY_ENG_RESET_ADHOC_USEFLAG,
                       {GetSvrID(), Decimal(ulProcID), Decimal(ulActSeq)});
}

std::uint32_t CQZEng::wSetAdHocInitiatorToUser(ULONG ulProcID, ULONG ulActSeq) {
  return TracedExecute(this, "wSetAdHocInitiatorToUser", qzq::QUERY_ENG_SET_ADHOC_INITIATOR,
                       {GetSvrID(), Decimal(ulProcID), Decimal(ulActSeq)});
}

std::uint32_t CQZEng::wResetAdHocLastCmpltPrtcpUseFlag(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataAct) {
  QZENG_TRACE(GetLogProcID(), "wResetAdHocLastCmpltPrtcpUseFlag() START\n");
  const CN2S procID(ulProcID), actSeq(ulActSeq);
  CEData prtcp(this, "Prtcp");
  // Largest display order first.
  std::uint32_t rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP_DESC, GetSvrID(), procID.GetStr(),
                                     actSeq.GetStr(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetRecord() = %d\n", static_cast<int>(rc));
    QZENG_TRACE(GetLogProcID(), "wResetAdHocLastCmpltPrtcpUseFlag() = %d END\n", static_cast<int>(rc));
    return rc;
  }
  CDRecordSet* rs = prtcp.GetDRecordSet();
  const ULONG rows = rs != nullptr ? rs->GetRecordCount() : 0;
  rc = rs != nullptr ? rs->MoveFirst() : QZ_DB_NO_RECORD;
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "errCode = lpcEDataPrtcp->GetDRecordSet()->MoveFirst() = %d\n",
                      static_cast<int>(rc));
  ULONG maxDispOrder = 0;
  if (rc == 0) {
    rc = FDataNumber(&prtcp, "DispOrder", &maxDispOrder);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
  }
  // The walk stops on the first used row; without one it ends on the last.
  ULONG pos = 0;
  bool cleared = false;
  for (; rc == 0 && pos < rows; ++pos) {
    if (prtcp.MoveToPos(pos) != 0) break;
    char useFlag = '\0';
    rc = FDataLetter(&prtcp, "UseFlag", &useFlag);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
    } else if (useFlag == 'T') {
      rc = prtcp.ModRecordByCurPos(0, "UseFlag", "F", nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
      }
      cleared = true;
      break;
    }
  }
  if (pos >= rows) {
    // No used row: the walk ended on the last row and nothing changed.
    pos = rows > 0 ? rows - 1 : 0;
    if (rc == 0) prtcp.MoveToPos(pos);
  }
  if (rc == 0 && cleared && pos + 1 == rows) {
    // The list is used up: it starts over.
    for (ULONG all = 0; rc == 0 && all < rows && prtcp.MoveToPos(all) == 0; ++all) {
      rc = prtcp.ModRecordByCurPos(0, "UseFlag", "T", nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
      }
    }
    if (rc == 0) prtcp.MoveToPos(pos);
  }
  char rbackOpt = '\0';
  if (rc == 0) {
    rc = lpcEDataAct != nullptr ? FDataLetter(lpcEDataAct, "RBackOpt", &rbackOpt) : QZ_ERROR_INVALID_PARAM;
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAct->GetFData() = %d\n", static_cast<int>(rc));
  }
  // Option 'B': the participant after the cleared one may have been used
  // with it. On the last row there is no next one and nothing more goes.
  if (rc == 0 && rbackOpt == 'B' && rows > 1 && pos + 1 < rows) {
    ULONG current = 0, next = 0;
    rc = FDataNumber(&prtcp, "DispOrder", &current);
    if (rc == 0) {
      rc = prtcp.GetDRecordSet()->MoveNext();
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "errCode = lpcEDataPrtcp->GetDRecordSet()->MoveNext() = %d\n",
               static_cast<int>(rc));
      }
    } else {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) {
      rc = FDataNumber(&prtcp, "DispOrder", &next);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0 && maxDispOrder >= current && maxDispOrder - current == next) {
      rc = prtcp.ModRecordByCurPos(0, "UseFlag", "F", nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
      }
    }
  }
  if (rc == 0) {
    rc = prtcp.DBSync(1);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->DBSync() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wResetAdHocLastCmpltPrtcpUseFlag() = %d END\n", static_cast<int>(rc));
  return rc;
}
