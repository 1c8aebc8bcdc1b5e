// The life of an instance after creation: the later start, suspension,
// resumption, termination and demolition, the dead-end check and the
// parent activity of a terminated sub-process.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/engine/instance/wproc_ut.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace qzeng::instance {
namespace {

// The process id of a start request: the decimal id ('P') or the instance
// of the custom id. 4000 when there is none.
std::uint32_t FindProcID(CQZEng* eng, const char* szIDStr, char bIDType, ULONG* lpulProcID) {
  *lpulProcID = 0;
  // A null or empty id string is refused before any read, and *lpulProcID is already 0 by then.
  if (szIDStr == nullptr || szIDStr[0] == '\0') return QZ_ERROR_INVALID_MSGID;
  if (bIDType == 'P') {
    char* end = nullptr;
    const unsigned long v = std::strtoul(szIDStr, &end, 10);
    // The number must take up the whole string: "12a" stops at the 'a' and "abc" converts nothing,
    // so both are refused. "0" is refused too, since 0 stands for no process.
    if (end == szIDStr || *end != '\0' || v == 0) return QZ_ERROR_INVALID_MSGID;
    *lpulProcID = v;
    return 0;
  }
  CEData proc(eng, "Procs");
  // An id type other than 'P' ends up here and is looked up as a custom id.
  std::uint32_t rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROCS_BY_CUSTOMID, szIDStr, nullptr);
  if (rc != 0) return rc;
  std::string id;
  // The row count is tested before the move, and the move comes before FieldText, which reads the
  // current row. If several rows came back, the first one decides. A failed move or read gives the
  // same code as no row at all.
  if (proc.GetDRecordSet() == nullptr || proc.GetDRecordSet()->GetRecordCount() == 0 || proc.MoveToPos(0) != 0 ||
      FieldText(proc, "ProcID", &id) != 0) {
    return QZ_ERROR_INVALID_MSGID;
  }
  *lpulProcID = std::strtoul(id.c_str(), nullptr, 10);
  return 0;
}

// The key values of the rows of a one-column query.
std::uint32_t Keys(CQZEng* eng, const QZQueryID& query, const std::string& param, std::vector<ULONG>* out) {
  CDRecordSet* raw = nullptr;
  std::uint32_t rc = eng->wDBExecute(query, param.c_str(), nullptr, &raw);
  // The record set gets its owner before rc is looked at, so it is also freed on the error return
  // below.
  std::unique_ptr<CDRecordSet> rs(raw);
  // No record set together with rc 0 counts as success, with nothing added to *out.
  if (rc != 0 || rs == nullptr) return rc;
  if (rs->GetRecordCount() == 0) return 0;
  for (std::uint32_t r = rs->MoveFirst(); r == 0 && !rs->GetEOF(); r = rs->MoveNext()) {
    CDField* f = rs->GetFields() != nullptr ? rs->GetFields()->GetItemByIndex(0) : nullptr;
    const char* v = f != nullptr ? f->GetValue() : nullptr;
    // Keys are appended and *out is not cleared first, so callers hand in an empty vector. A row
    // whose value is NULL adds no key.
    if (v != nullptr) out->push_back(std::strtoul(v, nullptr, 10));
  }
  return 0;
}

}  // namespace
}  // namespace qzeng::instance

using namespace qzeng::instance;

// Public start of an instance that was created earlier. The right check, the road record and the
// inner start run as steps of one call frame. What must follow the end of the transaction,
// clearing a failed start's road and asking for a contained routing failure, comes after
// frame.End().
std::uint32_t CQZEng::StartInstance(const char* szIDStr, char bIDType, const char* szStartActName,
                                    ULONG ulSendWitemToClient, ULONG ulSendRSType, const char* szRSInfo,
                                    char* szRSWitemFile) {
  CCallFrame frame(this, "StartInstance", 1, 1, 2);
  ULONG ulProcID = 0;
  frame.Call("FindProcID", [&] { return FindProcID(this, szIDStr, bIDType, &ulProcID); });
  // The frame was built before the id was known, unlike in SetProcState, so the log gets it here.
  // It is 0 if FindProcID failed.
  frame.SetLogProcID(ulProcID);
  // Starting changes the instance: the modify right on its folder.
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
  // The start commits on its way: recorded in roadhold with its first
  // commit, under the instance's road lock; the record goes with its last
  // one (a start cut off is found by RecoverCutRoads).
  bool road = false;
  frame.Call("wStartInstance", [&] {
    const CN2S id(ulProcID);
    WatchStart(ulProcID);
    std::uint32_t rc = wHoldRoad(ulProcID);
    if (rc == 0) rc = wPutRoad(ulProcID, 'S', 0, 0);
    if (rc != 0) return rc;
    // Set once the road is held and its record put. A failure before this point leaves road false,
    // and EndFailedStartRoad is then not called.
    road = true;
    // The resolved id goes in as decimal text with 'P', so the inner FindProcID just parses it and
    // a custom id is not queried twice.
    rc = wStartInstance(id.GetStr(), 'P', szStartActName, ulSendWitemToClient, ulSendRSType, szRSInfo, szRSWitemFile);
    if (rc == 0) rc = wEndRoad(ulProcID, 'S', 0, 0);
    return rc;
  });
  const std::uint32_t rc = frame.End();
  // A start that failed after its road was put did not reach a successful wEndRoad inside the
  // frame, or the frame's own end failed. The record is therefore cleared here, outside the frame.
  if (rc != 0 && road) EndFailedStartRoad(ulProcID);
  // An error of the start itself takes precedence. Otherwise the answer can still be nonzero
  // although the start was committed, so a caller must not read an error code as proof that the
  // instance did not start.
  return rc != 0 ? rc : AnswerStartFailure(this, ulProcID);
}

// Takes the lock, confirms that the instance is still unstarted, sets it to "R", then chooses and
// completes the start activity. It checks no user right itself; StartInstance does that before
// calling it.
std::uint32_t CQZEng::wStartInstance(const char* szIDStr, char bIDType, const char* szStartActName,
                                     ULONG ulSendWitemToClient, ULONG ulSendRSType, const char* szRSInfo,
                                     char* szRSWitemFile) {
  ULONG ulProcID = 0;
  std::uint32_t rc = FindProcID(this, szIDStr, bIDType, &ulProcID);
  // The lambda holds rc by reference and logs and returns its value at that moment, so a code must
  // be assigned to rc before fail is called.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  if (rc != 0) return fail("FindProcID");
  SetLogProcID(ulProcID);
  CEData* proc = nullptr;
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  if ((rc = wLockAllAct(ulProcID)) != 0) return fail("wLockAllAct");
  // Read again under the lock: another start may have come first.
  wResetCEData();
  // State and Creator are taken from this second reading. The first one was made before the lock
  // and may be out of date.
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  std::string state, creator;
  if ((rc = FieldText(*proc, "State", &state)) != 0 || (rc = FieldText(*proc, "Creator", &creator)) != 0) {
    return fail("CEData::GetFData");
  }
  // "?" and "N" are the states of an instance not yet started. If two starts compete, the one that
  // gets the lock after the other has committed reads "R" and ends here, without a second start
  // event or a second routing.
  if (state != "?" && state != "N") {
    rc = QZ_ERROR_ALREADY_PROCESS_STARTED;
    xERREX(__FILE__, __LINE__, ulProcID, "This process was already started. [ProcID = %lu]\n", ulProcID);
    return fail("wStartInstance");
  }
  if ((rc = proc->ModRecordByCurPos(1, "State", "R", nullptr)) != 0) return fail("CEData::DBSync");
  // The start event is written under the instance's Creator, while wSetProcState writes its events
  // under the acting user.
  if ((rc = wAddEvent('P', 'R', creator.c_str(), ulProcID, 0, 0, 0, 0, nullptr, nullptr)) != 0) return fail("wAddEvent");
  const CN2S procID(ulProcID);
  // Both record sets are loaded once and passed to ChooseStartActivity and then to
  // CompleteStartActivity, so the second works on the same rows the first may have dead-marked.
  CEData act(this, "Act"), trans(this, "Trans");
  if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), procID.GetStr(), nullptr)) != 0) {
    return fail("CEData::GetRecord(Act)");
  }
  if (ulSendWitemToClient != 0) SetDelNotyMyID(1);
  if ((rc = trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), procID.GetStr(), nullptr)) != 0) {
    return fail("CEData::GetRecord(Trans)");
  }
  // Stays 0 when there is no start activity; CompleteStartActivity then answers with its own error
  // code.
  ULONG startAct = 0;
  if ((rc = ChooseStartActivity(this, ulProcID, szStartActName, &act, &trans, &startAct)) != 0) {
    return fail("ChooseStartActivity");
  }
  if ((rc = CompleteStartActivity(this, ulProcID, startAct, szStartActName, &act, &trans, nullptr)) != 0) return rc;
  // The file is written after the completion, because the routing is what creates the new work
  // items. It takes both the request flag and a buffer for the file name.
  if (ulSendWitemToClient != 0 && szRSWitemFile != nullptr) {
    if ((rc = SaveWitemFile(this, ulProcID, ulSendRSType, szRSInfo, szRSWitemFile)) != 0) return fail("SaveWitemFile");
  }
  return 0;
}

// Public change of state for 'R', 'S', 'T' and 'M'. 'C' is refused here although wSetProcState
// knows it, so it is left to callers inside the engine.
std::uint32_t CQZEng::SetProcState(ULONG ulProcID, char bNewProcState) {
  CCallFrame frame(this, "SetProcState", 1, 1, 2, ulProcID);
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
  if (bNewProcState == 'R' || bNewProcState == 'S' || bNewProcState == 'T' || bNewProcState == 'M') {
    // A work-item completion running on the instance ends its routing first.
    frame.Call("wLockProcRun", [&] { return wLockProcRun(ulProcID); });
    // 'M' goes to wDemolishProc and the other three to wSetProcState, in both cases after
    // wLockProcRun.
    frame.Call(bNewProcState == 'M' ? "wDemolishProc" : "wSetProcState", [&] {
      return bNewProcState == 'M' ? wDemolishProc(ulProcID) : wSetProcState(ulProcID, bNewProcState);
    });
  } else {
    // The refusal is a step of the frame as well, so a wrong state value also leaves through
    // frame.End().
    frame.Call("SetProcState", [&] {
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
      return static_cast<std::uint32_t>(QZ_ERROR_INVALID_CASE_TAG);
    });
  }
  return frame.End();
}

// Changes the state of an instance together with its activities, work items and deadlines, and
// records an event for what it touches. Nothing is undone here on failure: events and updates
// already made stay in the transaction, which the caller has to roll back.
std::uint32_t CQZEng::wSetProcState(ULONG ulProcID, char bNewProcState) {
  QZENG_TRACE(ulProcID, "wSetProcState(%c) START\n", bNewProcState);
  std::uint32_t rc = 0;
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  // The kind of the instance's event. 'M' and 'T' are both recorded as 'T'; 'C' leaves it at '\0',
  // and no instance event is written below.
  char kind = '\0';
  switch (bNewProcState) {
    case 'M':
    case 'T': kind = 'T'; break;
    case 'R': kind = 'R'; break;
    case 'S': kind = 'S'; break;
    case 'C': break;
    default:
      rc = QZ_ERROR_INVALID_CASE_TAG;
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_INVALID_CASE_TAG");
      return rc;
  }
  if ((rc = wLockAllAct(ulProcID)) != 0) return fail("wLockAllAct");
  // The row as it stands under the lock.
  wResetCEData();
  CEData* proc = nullptr;
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  std::string state, checkout;
  if ((rc = FieldText(*proc, "State", &state)) != 0 || (rc = FieldText(*proc, "CheckOutUsr", &checkout)) != 0) {
    return fail("CEData::GetFData");
  }
  // Checked out by another user: the instance is being changed.
  if (!checkout.empty() && checkout != GetUsrID()) {
    rc = QZ_ERROR_PROCESS_IN_MODIFY;
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_PROCESS_IN_MODIFY");
    return rc;
  }
  // A finished instance stays as it is; one never started has nothing to
  // suspend or resume.
  if (bNewProcState != 'C' && (state == "T" || state == "C" || state == "A")) {
    rc = QZ_ERROR_ALREADY_FINISHED_PROCESS;
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s (state %s)\n", static_cast<int>(rc),
           "QZ_ERROR_ALREADY_FINISHED_PROCESS", state.c_str());
    return rc;
  }
  // Termination and demolition are still allowed in "N" and "?", so an instance that was created
  // but not started can be ended.
  if ((bNewProcState == 'R' || bNewProcState == 'S') && (state == "N" || state == "?")) {
    rc = QZ_ERROR_PROCESS_ERROR_STATE;
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s (state %s)\n", static_cast<int>(rc), "QZ_ERROR_PROCESS_ERROR_STATE",
           state.c_str());
    return rc;
  }
  if (kind != '\0' && (rc = wAddEvent('P', kind, GetUsrID(), ulProcID, 0, 0, 0, 0, nullptr, nullptr)) != 0) {
    return fail("wAddEvent");
  }
  // The time is taken once, so the activities, work items and the instance ended by this call
  // carry the same end time. The text of the temporary CN2S is copied into a string, which
  // outlives it.
  const std::string svr = GetSvrID(), pid = CN2S(ulProcID).GetStr(), now = GetSvrTime();
  const std::string both = JoinParams({svr, pid});
  // A started work item or a running sub-process holds up 'S' and 'T' but not 'M' or 'C'. With one
  // started work item, 'T' ends with QZ_ERROR_EXIST_STARTED_WITEM, while 'M' goes on and ends it.
  if (bNewProcState == 'S' || bNewProcState == 'T') {
    ULONG n = 0;
    if ((rc = GetRecordCnt(455, qzq::QUERY_ENG_COUNT_STARTED_WITEM, both.c_str(), &n)) != 0) return fail("GetRecordCnt");
    if (n != 0) {
      rc = QZ_ERROR_EXIST_STARTED_WITEM;
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_EXIST_STARTED_WITEM");
      return rc;
    }
    if ((rc = GetRecordCnt(405, qzq::QUERY_ENG_COUNT_RUNNING_SUBPROC_ACT, both.c_str(), &n)) != 0) {
      return fail("GetRecordCnt");
    }
    if (n != 0) {
      rc = QZ_ERROR_EXIST_SUBPROC_IN_RUNNING;
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_EXIST_SUBPROC_IN_RUNNING");
      return rc;
    }
  }
  // Runs a statement whose rows are not needed. It does not log, so the callers store the code in
  // rc and go through fail.
  auto run = [&](const QZQueryID& q, const std::string& param) {
    return wDBExecute(q, param.c_str(), nullptr, nullptr);
  };
  std::vector<ULONG> acts, witems;
  if (bNewProcState == 'T' || bNewProcState == 'C' || bNewProcState == 'M' || bNewProcState == 'S') {
    const bool suspend = bNewProcState == 'S';
    if ((rc = Keys(this, suspend ? qzq::QUERY_ENG_GET_ACT_TO_SUSPEND : qzq::QUERY_ENG_GET_ACT_TO_END, both, &acts)) !=
        0) {
      return fail("wDBExecute");
    }
    // An activity is changed by a statement of its own, followed by its event. The keys were
    // collected beforehand, so these updates cannot alter the list being walked.
    for (ULONG a : acts) {
      if ((rc = run(suspend ? qzq::QUERY_ENG_SUSPEND_ACT : qzq::QUERY_ENG_END_ACT, JoinParams({svr, pid, CN2S(a).GetStr()}))) !=
          0) {
        return fail("wDBExecute");
      }
      if ((rc = wAddEvent('A', suspend ? 'S' : 'T', GetUsrID(), ulProcID, a, 0, 0, 0, nullptr, nullptr)) != 0) {
        return fail("wAddEvent");
      }
    }
    // One closing statement covers the whole instance and is left out when no activity was
    // touched.
    if (!acts.empty()) {
      rc = suspend ? run(qzq::QUERY_ENG_KEEP_SUSPENDED_ACT_STATE, both)
                   : run(qzq::QUERY_ENG_SET_ACT_ENDED_DTIME, JoinParams({now, svr, pid}));
      if (rc != 0) return fail("wDBExecute");
    }
    // The work items are changed by a single statement for the instance, which returns no keys.
    // Their keys are therefore read first, or there would be nothing to write the events from.
    if ((rc = Keys(this, suspend ? qzq::QUERY_ENG_GET_WITEM_TO_SUSPEND : qzq::QUERY_ENG_GET_WITEM_TO_END, both,
                   &witems)) != 0) {
      return fail("wDBExecute");
    }
    for (ULONG w : witems) {
      if ((rc = wAddEvent('W', suspend ? 'S' : 'T', GetUsrID(), ulProcID, 0, w, 0, 0, nullptr, nullptr)) != 0) {
        return fail("wAddEvent");
      }
    }
    if (!witems.empty()) {
      rc = suspend ? run(qzq::QUERY_ENG_SUSPEND_WITEM, both)
                   : run(qzq::QUERY_ENG_END_WITEM, JoinParams({now, svr, pid}));
      if (rc != 0) return fail("wDBExecute");
    }
    if (bNewProcState == 'T' || bNewProcState == 'M') {
      // Must come before the instance is set to terminated: wSetDeadMarkParentAct reads the
      // instance's State and does nothing for "T", "C" or "A", so in the other order the parent
      // activity would be left waiting. 'C' enters neither branch, and its instance row, parent
      // and deadlines are not changed here.
      if ((rc = wSetDeadMarkParentAct(this, ulProcID)) != 0) return fail("wSetDeadMarkParentAct");
      if ((rc = run(qzq::QUERY_ENG_SET_PROC_TERMINATED, JoinParams({now, svr, pid}))) != 0) return fail("wDBExecute");
      if ((rc = wDelDeadline(ulProcID, 0, 0)) != 0) return fail("wDelDeadline");
    } else if (suspend) {
      if ((rc = run(qzq::QUERY_ENG_SET_PROC_STATE, JoinParams({"S", svr, pid}))) != 0) return fail("wDBExecute");
      if ((rc = wSuspendDeadline(ulProcID)) != 0) return fail("wSuspendDeadline");
    }
  } else {  // 'R'
    if ((rc = Keys(this, qzq::QUERY_ENG_GET_ACT_SUSPENDED, both, &acts)) != 0) return fail("wDBExecute");
    // The suspended activities are resumed together by one statement, so their keys had to be read
    // before it. The loop then handles them one by one with QUERY_ENG_RESUMED_ACT and an event.
    if (!acts.empty() && (rc = run(qzq::QUERY_ENG_RESUME_ACT, both)) != 0) return fail("wDBExecute");
    for (ULONG a : acts) {
      if ((rc = run(qzq::QUERY_ENG_RESUMED_ACT, JoinParams({svr, pid, CN2S(a).GetStr()}))) != 0) {
        return fail("wDBExecute");
      }
      if ((rc = wAddEvent('A', 'R', GetUsrID(), ulProcID, a, 0, 0, 0, nullptr, nullptr)) != 0) return fail("wAddEvent");
    }
    if ((rc = Keys(this, qzq::QUERY_ENG_GET_WITEM_SUSPENDED, both, &witems)) != 0) return fail("wDBExecute");
    if (!witems.empty() && (rc = run(qzq::QUERY_ENG_RESUME_WITEM, both)) != 0) return fail("wDBExecute");
    for (ULONG w : witems) {
      // A resumed work item is recorded with 'I', whereas resumed activities and the instance
      // itself get 'R'.
      if ((rc = wAddEvent('W', 'I', GetUsrID(), ulProcID, 0, w, 0, 0, nullptr, nullptr)) != 0) return fail("wAddEvent");
    }
    if ((rc = run(qzq::QUERY_ENG_SET_PROC_STATE, JoinParams({"R", svr, pid}))) != 0) return fail("wDBExecute");
    if ((rc = wResumeDeadline(ulProcID)) != 0) return fail("wResumeDeadline");
  }
  // The rows were changed by direct statements, past the cached record sets, so the cache is
  // dropped and the next reader fetches the new state.
  wResetCEData();
  QZENG_TRACE(ulProcID, "wSetProcState() = 0 END\n");
  return 0;
}

// Asks the stored procedure whether the instance has come to a dead end. A positive answer is
// logged but is not an error: the result is 0 either way, and nonzero means that the check itself
// failed.
std::uint32_t CQZEng::wCheckProcDead(ULONG ulProcID) {
  std::uint32_t rc = 0;
  // With the flag at 1 the transaction is divided before the procedure runs, and a failure to do
  // so ends the check.
  if (m_uwTransDivFlag == 1 && (rc = wSeparateDBTrans(0, 0, 1)) != 0) return rc;
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_check_proc_dead");
  cmd.PutCommandType(qgCmdStoredProc);
  const std::int32_t out = 0;
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  cmd.Parameters->Append(cmd.CreateParameter("o_value", qgInteger, qgParamOutput, 10, &out));
  ULONG affected = 0;
  rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "sp_check_proc_dead() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::int32_t value = 0;
  // Index 2 is the third parameter appended above, o_value. A parameter added before it would
  // shift the index. If the value cannot be read, it counts as not stopped.
  if (cmd.Parameters->GetItemByIndex(2)->GetValue(&value) == 0 && value != 0) {
    xINFOEX(__FILE__, __LINE__, ulProcID, "*** This process has been stopped. ***\n");
  }
  return 0;
}

// Tells the parent activity that its sub-process has ended without a result. Reads and counts run
// on this engine, while the marking runs on lpcQZEngPub, or on this engine when that is null. A
// result of 0 also covers the cases where there is nothing to mark.
std::uint32_t CQZEng::wSetDeadMarkParentAct(CQZEng* lpcQZEngPub, ULONG ulProcID) {
  CEData* proc = nullptr;
  std::uint32_t rc = wGetProcRS(ulProcID, &proc);
  if (rc != 0) return rc;
  std::string state, type, returnSvr, parentSvr, parentProc, parentAct;
  if ((rc = FieldText(*proc, "State", &state)) != 0) return rc;
  if (state == "A" || state == "C" || state == "T") return 0;
  if ((rc = FieldText(*proc, "ParentActType", &type)) != 0 || (rc = FieldText(*proc, "ReturnSvrID", &returnSvr)) != 0 ||
      (rc = FieldText(*proc, "ParentSvrID", &parentSvr)) != 0 ||
      (rc = FieldText(*proc, "ParentProcID", &parentProc)) != 0 ||
      (rc = FieldText(*proc, "ParentActSeq", &parentAct)) != 0) {
    return rc;
  }
  // Tested before the count below, so type "F" leaves the parent untouched however many
  // participants it has.
  if (type.empty() || type == "F") return 0;
  const std::string three = JoinParams({parentSvr, parentProc, parentAct});
  ULONG n = 0;
  if ((rc = GetRecordCnt(440, qzq::QUERY_ENG_COUNT_PRTCP_OF_ACT, three.c_str(), &n)) != 0) return rc;
  // More than one counted row makes the activity count as "T" whatever its type was. A type other
  // than "S" or "T" thus stops at the test below with a count of 1, but goes on to the dead mark
  // with a count of 2.
  if (n > 1) type = "T";
  // Runs before the type test, so the parent's work item is ended even where no dead mark follows.
  if ((rc = wDBExecute(qzq::QUERY_ENG_END_PARENT_ACT_WITEM, three.c_str(), nullptr, nullptr)) != 0) return rc;
  if (type != "S" && type != "T") return 0;
  const ULONG pProc = std::strtoul(parentProc.c_str(), nullptr, 10), pAct = std::strtoul(parentAct.c_str(), nullptr, 10);
  if (!returnSvr.empty()) {
    // The parent runs on another server: a server without a record has no
    // address to post to.
    SERVERINFO target{};
    if ((rc = GetServerInfoByID(returnSvr.c_str(), &target)) != 0) return rc;
    // The lookup can return 0 without having found a server. The structure starts zeroed, so an
    // empty id shows that no record was filled in.
    if (target.szServerID[0] == '\0') {
      xERREX(__FILE__, __LINE__, ulProcID, "no record of the parent's server [%s]: %d = %s\n", returnSvr.c_str(),
             QZ_INVALID_SERVER_INFO, "QZ_INVALID_SERVER_INFO");
      return QZ_INVALID_SERVER_INFO;
    }
    // Sent after the commit of the transaction that ended this instance.
    CQZEng* pub = lpcQZEngPub != nullptr ? lpcQZEngPub : this;
    return pub->wQueueSetDeadMarkActByWT(parentSvr.c_str(), &target, pProc, pAct);
  }
  CQZEng* pub = lpcQZEngPub != nullptr ? lpcQZEngPub : this;
  // Without a return server the parent is on this one and is marked directly. The dead-end check
  // that follows is for the parent process, pProc, not for the instance being ended, since the
  // mark may have closed the parent's last way on.
  if ((rc = pub->wSetDeadMarkAct(pProc, pAct)) != 0) return rc;
  return pub->wCheckProcDead(pProc);
}
