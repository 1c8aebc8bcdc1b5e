// Creating process instances: the instance rows from the definition, plan
// times, initial variables and attachments, the hand-over of a parent, the
// process deadline and, when asked, the start through the start activity.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_result.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_check.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wproc_ut.h"
#include "server/query/access_check.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"
#include "server/support/stop_point.h"

namespace qzeng::instance {

std::uint32_t FieldText(CEData& data, const char* name, std::string* out) {
  return qzeng::data::FDataText(data, name, out);
}

// Two conditions must both hold: the id is not above the "ProcessID" counter, and wGetProcRS finds
// no instance under it. With LastID at 120, id 121 is refused by the first test, while 120 goes on
// to the second.
std::uint32_t ReserveRequestedProcID(CQZEng* eng, ULONG ulProcID) {
  // A client's process id must have been reserved under "ProcessID" and
  // must not be held by any instance yet.
  CEData id(eng, "ID");
  std::uint32_t rc = id.GetRecord(qzq::QUERY_ENG_GET_ID_COUNTER, eng->GetSvrID(), "ProcessID", nullptr);
  if (rc != 0) return rc;
  std::string last;
  ULONG lastID = 0;
  // lastID stays 0 when the counter has no row or its text can't be read, so every nonzero id is
  // then refused instead of let through.
  if (id.MoveToPos(0) == 0 && FieldText(id, "LastID", &last) == 0) lastID = std::strtoul(last.c_str(), nullptr, 10);
  if (ulProcID > lastID) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID(%lu) was never reserved: %d = %s\n", ulProcID, QZ_INVALID_VALUE,
           "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  CEData* proc = nullptr;
  rc = eng->wGetProcRS(ulProcID, &proc);
  // Here the "not found" answer is the good one, as it proves the id is free. Success from
  // wGetProcRS means the id is taken, and any other code is passed on as a real failure.
  if (rc == QZ_ERROR_INVALID_MSGID) return 0;
  if (rc == 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID(%lu) is held by an instance: %d = %s\n", ulProcID,
           QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  return rc;
}

// Loads the client's variable rows from a file, rewrites their keys to this server and instance,
// and hands them to wRlvntDataManage in one go. It stops at the first failure and leaves the
// rollback to its caller.
std::uint32_t ApplyRlvntDataFile(CQZEng* eng, ULONG ulProcID, const char* szRSFile, ULONG ulWFileNameCnt,
                                 VY_WFILENAME* lpWFileName) {
  CEData vars(eng, "RlvntData");
  std::uint32_t rc = vars.OpenRSFile(szRSFile);
  if (rc != 0) return rc;
  CDRecordSet* rs = vars.GetDRecordSet();
  // The recordset came from a file, so it is tied to this engine's connection before the check and
  // the update below work with it.
  rs->PutRefActiveConnection(eng);
  rs->SetNavigateMode(0);
  const CN2S procID(ulProcID);
  // A row that would change nothing refuses the creation (checked with the
  // marks the client gave, before the keys below mark every row).
  if ((rc = qzeng::data::CheckClientRlvntRows(eng, ulProcID, &vars)) != 0) return rc;
  const ULONG rows = rs->GetRecordCount();
  // The rows are this instance's, whatever keys the sender put on them.
  for (ULONG i = 0; i < rows; ++i) {
    if (vars.MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
    // Overwriting SvrID and ProcID on every row means a file exported from another instance can't
    // direct its values back there.
    rc = vars.ModRecordByCurPos(0, "SvrID", eng->GetSvrID(), "ProcID", procID.GetStr(), nullptr);
    if (rc != 0) return rc;
    // The entry is looked up by the current record number, so this has to run while the cursor
    // still stands on the row just changed.
    if (VY_RESULT_STRUCT* h = rs->GetResultHandle(); h != nullptr) h->mStoredRows.erase(h->ulCurrentRecordNo);
  }
  return eng->wRlvntDataManage(ulProcID, 1, &vars, eng->GetUsrID(), nullptr, nullptr, ulWFileNameCnt, lpWFileName);
}

// Works in two passes: the first counts the rows of type "S", the second runs only when there are
// at least two and picks one while dead-marking its rivals. The result goes to lpulStartActSeq,
// where 0 means that none was found; the return value reports technical failures only.
std::uint32_t ChooseStartActivity(CQZEng* eng, ULONG ulProcID, const char* szStartActName, CEData* act,
                                  CEData* trans, ULONG* lpulStartActSeq) {
  *lpulStartActSeq = 0;
  CDRecordSet* rs = act->GetDRecordSet();
  if (rs == nullptr) return 0;
  rs->SetNavigateMode(1);
  const ULONG rows = rs->GetRecordCount();
  struct Row {
    std::string type, eventType, name, actInfo, seq;
  };
  // Positions by row index on every call, so neither pass depends on where the calls in between
  // left the cursor of act.
  auto read = [&](ULONG i, Row* r) -> std::uint32_t {
    if (act->MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
    std::uint32_t rc = FieldText(*act, "Type", &r->type);
    if (rc == 0) rc = FieldText(*act, "EventType", &r->eventType);
    if (rc == 0) rc = FieldText(*act, "Name", &r->name);
    if (rc == 0) rc = FieldText(*act, "ActInfo", &r->actInfo);
    if (rc == 0) rc = FieldText(*act, "ActSeq", &r->seq);
    return rc;
  };
  ULONG starts = 0, last = 0;
  for (ULONG i = 0; i < rows; ++i) {
    Row r;
    if (std::uint32_t rc = read(i, &r); rc != 0) return rc;
    if (r.type == "S") {
      ++starts;
      last = std::strtoul(r.seq.c_str(), nullptr, 10);
    }
  }
  // With a single start activity there is nothing to choose: it is taken without comparing its
  // name, EventType or ActInfo. With none, last is still 0 and CompleteStartActivity turns that
  // into an error.
  if (starts < 2) {
    *lpulStartActSeq = last;
    return 0;
  }
  const bool byName = szStartActName != nullptr && szStartActName[0] != '\0';
  ULONG chosen = 0;
  for (ULONG i = 0; i < rows; ++i) {
    Row r;
    if (std::uint32_t rc = read(i, &r); rc != 0) return rc;
    // Start activities with another EventType are passed over entirely: they are neither chosen
    // nor dead-marked here, though they did count towards starts.
    if (r.type != "S" || (r.eventType != "N" && r.eventType != "?")) continue;
    const ULONG seq = std::strtoul(r.seq.c_str(), nullptr, 10);
    // A given name decides alone; otherwise bit 0x40 of ActInfo does. ActInfo "65" is 0x41 and
    // qualifies, "32" is 0x20 and does not.
    const bool qualifies = byName ? r.name == szStartActName
                                  : (std::strtoul(r.actInfo.c_str(), nullptr, 10) & 0x40UL) != 0;
    // The loop goes on after a match because later rows may still need dead-marking. If several
    // rows qualify, the last one read is returned and the earlier ones stay unmarked.
    if (qualifies) {
      chosen = seq;
      continue;
    }
    VY_PROCARG arg;
    // Zeroed first so that every field not set below reaches wDeadMarkActBySP as 0 or null.
    std::memset(&arg, 0, sizeof arg);
    arg.uwCmpltBy = 1;
    arg.uwIsCreateInstance = 1;
    arg.ulProcID = ulProcID;
    arg.ulActSeq = seq;
    arg.lpcEDataAct = act;
    arg.lpcEDataTrans = trans;
    std::uint32_t rc = eng->wDeadMarkActBySP(&arg);
    // The changes are written back through act and trans after each mark, before the next row is
    // read.
    if (rc == 0) rc = eng->wUpdateActAndTrans(act, trans);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wDeadMarkActBySP() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  *lpulStartActSeq = chosen;
  return 0;
}

// Completes the chosen start activity, which sets the instance going, and reports through
// lpuwIsFinished whether it has already ended. It logs its own failures, so the caller returns the
// code without logging it again.
std::uint32_t CompleteStartActivity(CQZEng* eng, ULONG ulProcID, ULONG ulStartActSeq, const char* szStartActName,
                                    CEData* act, CEData* trans, UWORD* lpuwIsFinished) {
  // Sequence 0 is how ChooseStartActivity says that nothing matched. The two codes tell the client
  // whether the name it gave was unknown or no default exists.
  if (ulStartActSeq == 0) {
    const bool named = szStartActName != nullptr && szStartActName[0] != '\0';
    const std::uint32_t rc = named ? QZ_ERROR_NO_SUCH_START_ACTIVITY : QZ_ERROR_NO_SUCH_DEFAULT_START_ACTIVITY;
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc),
           named ? "QZ_ERROR_NO_SUCH_START_ACTIVITY" : "QZ_ERROR_NO_SUCH_DEFAULT_START_ACTIVITY");
    xERREX(__FILE__, __LINE__, ulProcID, "szStartActName = [%s]\n", named ? szStartActName : "");
    return rc;
  }
  VY_ACTCMPLT cmplt;
  std::memset(&cmplt, 0, sizeof cmplt);
  cmplt.uwCmpltBy = 1;
  cmplt.uwIsCreateInstance = 1;
  cmplt.ulProcID = ulProcID;
  cmplt.ulActSeq = ulStartActSeq;
  cmplt.lpcEDataAct = act;
  cmplt.lpcEDataTrans = trans;
  std::uint32_t rc = eng->wCompleteActivity(&cmplt, nullptr, nullptr, 1, lpuwIsFinished);
  if (rc != 0) {
    // Rolled back at once; the start activity and the instance are marked
    // in error in a transaction of their own (with TransDiv the committed
    // instance remains, marked).
    xERREX(__FILE__, __LINE__, ulProcID, "wCompleteActivity() = %d\n", static_cast<int>(rc));
    // The rollback has to come before wSetErrorOccured; in the other order the error mark would be
    // undone together with the failed work.
    eng->EndTrans(rc, 0, 0);
    xERREX(__FILE__, __LINE__, ulProcID, "@@@ [ulProcID = %lu], [ulActSeq = %lu]\n", ulProcID, ulStartActSeq);
    // A failure to set the mark is only logged. rc keeps the code from wCompleteActivity, so the
    // caller learns the original cause.
    if (eng->wSetErrorOccured(ulProcID, ulStartActSeq, 0, nullptr, static_cast<int>(rc)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wSetErrorOccured()\n");
    } else {
      // The instance stays, marked: the operator finds it by this id.
      xERREX(__FILE__, __LINE__, ulProcID,
             "The start of instance %lu failed at its start activity %lu: %d = %s; the instance stays, in error "
             "(state 'E')\n",
             ulProcID, ulStartActSeq, static_cast<int>(rc), qzeng::LoggedCodeName(rc));
    }
  }
  return rc;
}

// Queries the new work items of the current user in this instance and writes them to
// szRSWitemFile, so that the client can open its first item without another request.
std::uint32_t SaveWitemFile(CQZEng* eng, ULONG ulProcID, ULONG ulSendRSType, const char* szRSInfo,
                            char* szRSWitemFile) {
  CEData witem(eng, "Witem");
  const CN2S procID(ulProcID);
  std::uint32_t rc = witem.GetRecord(qzq::QUERY_ENG_GET_NEW_WITEM_OF_USER, eng->GetSvrID(), procID.GetStr(),
                                     eng->GetSvrTime(), eng->GetSvrTime(), eng->GetUsrID(), nullptr);
  if (rc != 0) return rc;
  CDRecordSet* rs = witem.GetDRecordSet();
  // Value 88 selects the XML form, with a null szRSInfo passed as empty text; every other value
  // uses the recordset's own Save format.
  if (ulSendRSType == 88) return rs->SaveXML(szRSInfo != nullptr ? szRSInfo : "", szRSWitemFile, 0);
  return rs->Save(szRSWitemFile);
}

// Covers the right to initiate the definition, the right to create in the target folder, and that
// the definition is published. Nothing is returned here: CreateInstance learns the outcome from
// frame.End().
void CheckCreationRequest(CCallFrame& frame, CQZEng* eng, const VY_INSTDATA& d) {
  frame.CheckDefRight(0, d.ulDefOrgProcDefID, ID_ENVIRONMENT_OPERATIONAL, nullptr, 0, AUTHID_ITEM_INITIATE);
  frame.CheckInstRight(0, eng->GetSvrID(), d.ulInstFldrID, AUTHID_ITEM_CREATE);
  // Folder id 0 means no archive folder was requested, so there is no right to check.
  if (d.ulArchiveFldrID != 0) frame.CheckInstRight(0, eng->GetSvrID(), d.ulArchiveFldrID, AUTHID_ITEM_CREATE);
  frame.CheckDefPublished(d.ulDefOrgProcDefID);
}

// Asks the engine for a failure noted during the start, which can exist even though the call
// itself ended with 0. That is why CreateInstance consults it after frame.End() has succeeded.
std::uint32_t AnswerStartFailure(CQZEng* eng, ULONG ulProcID) {
  const std::uint32_t rc = eng->StartFailure();
  if (rc != 0) {
    // What the routing committed stays: the instance, marked in error with
    // the activity that failed; the caller learns the failure.
    xERREX(__FILE__, __LINE__, ulProcID,
           "The start of instance %lu failed: %d = %s; the instance stays, in error (state 'E') with the activity "
           "that failed\n",
           ulProcID, static_cast<int>(rc), qzeng::LoggedCodeName(rc));
  }
  return rc;
}

}  // namespace qzeng::instance

using namespace qzeng::instance;

// The client's entry point: login, rights, the process id, then wCreateInstance inside the call
// frame. lpProcID receives the id only on full success; after a failed start it stays 0 even where
// the instance remains in error.
std::uint32_t CQZEng::CreateInstance(VY_INSTDATA* lpInstData, ULONG ulStartFlag, ULONG* lpProcID,
                                     char* szRSWitemFile) {
  // Cleared before any check, so that no error return can leave an old id with the caller.
  if (lpProcID != nullptr) *lpProcID = 0;
  if (lpInstData == nullptr) return QZ_ERROR_INVALID_PARAM;
  CCallFrame frame(this, "CreateInstance", 1, 1, 2);
  frame.LoginAs();
  // The creator is always the logged-in user; a name the client put into the structure is
  // overwritten. It must follow LoginAs, and wCreateInstance later uses it for the event and the
  // deadline's department.
  frame.Call("SetCreator", [&] {
    qxlstrncpy(lpInstData->szCreator, GetUsrID(), sizeof lpInstData->szCreator);
    return 0u;
  });
  CheckCreationRequest(frame, this, *lpInstData);
  ULONG ulProcID = lpInstData->ulProcID;
  if (ulProcID != 0) {
    frame.Call("ReserveRequestedProcID", [&] { return ReserveRequestedProcID(this, ulProcID); });
    frame.SetLogProcID(ulProcID);
  } else {
    frame.NewID(1, &ulProcID, QZ_ID_PROCESS);
  }
  // A start commits on its way: it is recorded in roadhold with its first
  // commit, under the instance's road lock, and the record goes with its
  // last one (a start cut off is found by RecoverCutRoads).
  bool road = false;
  frame.Call("wCreateInstance", [&] {
    WatchStart(ulProcID);
    std::uint32_t rc = 0;
    // Creating without starting needs no road record, since wCreateInstance then returns before
    // its first intermediate commit.
    if (ulStartFlag != 0) {
      if ((rc = wHoldRoad(ulProcID)) != 0 || (rc = wPutRoad(ulProcID, 'S', 0, 0)) != 0) return rc;
      // Set only once both the lock and the record are in place, so that the cleanup after
      // frame.End() runs just for a start that really has a record.
      road = true;
    }
    rc = wCreateInstance(lpInstData, nullptr, ulStartFlag, ulProcID, szRSWitemFile, nullptr, nullptr);
    // Reached on success only; when the start fails the record is left for EndFailedStartRoad,
    // after the frame has ended.
    if (rc == 0 && road) rc = wEndRoad(ulProcID, 'S', 0, 0);
    return rc;
  });
  std::uint32_t rc = frame.End();
  if (rc != 0 && road) EndFailedStartRoad(ulProcID);
  // Runs only if the frame itself succeeded, so a frame error is never replaced by the start
  // failure.
  if (rc == 0) rc = AnswerStartFailure(this, ulProcID);
  if (rc == 0 && lpProcID != nullptr) *lpProcID = ulProcID;
  return rc;
}

// Shared by client requests, where lpSProcData is null, and sub-processes, where it carries the
// parent's attachments, comments and variables. The order matters: the stored procedure creates
// the rows, the data is added to them, the deadline is set, and only then is the start activity
// completed. With ulStartFlag 0 it stops before the start.
std::uint32_t CQZEng::wCreateInstance(VY_INSTDATA* lpInstData, VY_SPROCDATA* lpSProcData, ULONG ulStartFlag,
                                      ULONG ulProcID, char* szRSWitemFile, UWORD* lpuwIsFinished,
                                      VY_RETSPROCDATA* lpRetSProcData) {
  QZENG_TRACE(ulProcID, "wCreateInstance() START\n");
  if (lpInstData == nullptr) return QZ_ERROR_INVALID_PARAM;
  CEData act(this, "Act"), trans(this, "Trans"), attach(this, "Attach");
  const CN2S procID(ulProcID);
  std::uint32_t rc = 0;
  // Captures rc by reference, so each step must store its code in rc before calling this; it logs
  // the step's name and hands the same code back.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  // Flags the caller left as zero bytes become 'F', because they are sent to the stored procedure
  // as one-character texts and would otherwise be empty.
  if (lpInstData->bPasswdFlag == '\0') lpInstData->bPasswdFlag = 'F';
  if (lpInstData->bUrgent == '\0') lpInstData->bUrgent = 'F';
  if (lpInstData->bParentActType == '\0') lpInstData->bParentActType = 'F';

  {
    CDCommand cmd;
    cmd.PutRefActiveConnection(this);
    cmd.PutCommandText("sp_create_instance");
    cmd.PutCommandType(qgCmdStoredProc);
    const std::int32_t parentAct = static_cast<std::int32_t>(lpInstData->ulParentActSeq);
    const char passwd[2] = {lpInstData->bPasswdFlag, '\0'}, urgent[2] = {lpInstData->bUrgent, '\0'};
    // The state is fixed at creation: 'R' if the instance is to be started in this call, 'N' if it
    // is only being created.
    const char state[2] = {ulStartFlag != 0 ? 'R' : 'N', '\0'}, parentType[2] = {lpInstData->bParentActType, '\0'};
    auto text = [&](const char* name, ULONG size, const char* value) {
      cmd.Parameters->Append(cmd.CreateParameter(name, qgChar, qgParamInput, size, value));
    };
    auto number = [&](const char* name, const std::int32_t* value) {
      cmd.Parameters->Append(cmd.CreateParameter(name, qgInteger, qgParamInput, 10, value));
    };
    // Ids go whole, as unsigned decimal texts.
    auto id = [&](const char* name, ULONG value) { cmd.Parameters->Append(CreateIDParameter(cmd, name, value)); };
    text("i_def_svrid", 10, lpInstData->szDefSvrID);
    id("i_def_orgprocdefid", lpInstData->ulDefOrgProcDefID);
    text("i_svrid", 10, GetSvrID());
    id("i_procid", ulProcID);
    text("i_procname", 100, lpInstData->szProcName);
    text("i_passwdflag", 1, passwd);
    text("i_urgent", 1, urgent);
    text("i_state", 1, state);
    text("i_returnsvrid", 10, lpInstData->szReturnSvrID);
    text("i_parentsvrid", 10, lpInstData->szParentSvrID);
    id("i_parentprocid", lpInstData->ulParentProcID);
    number("i_parentactseq", &parentAct);
    text("i_parentacttype", 1, parentType);
    cmd.Parameters->Append(cmd.CreateParameter("i_creationdtime", qgDate, qgParamInput, 19, GetSvrTime()));
    id("i_instfldrid", lpInstData->ulInstFldrID);
    id("i_archivefldrid", lpInstData->ulArchiveFldrID);
    text("i_creator", 10, lpInstData->szCreator);
    text("i_description", 255, lpInstData->szDesc);
    text("i_CustomID", 255, lpInstData->szCustomID);
    ULONG affected = 0;
    if ((rc = cmd.Execute(&affected, nullptr)) != 0) return fail("sp_create_instance");
  }
  // Can only be read now, as the activity rows for this id come into being with the stored
  // procedure above.
  if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), procID.GetStr(), nullptr)) != 0) {
    return fail("CEData::GetRecord(Act)");
  }
  if ((rc = wAutoCalcPlanDTime(ulProcID, &act)) != 0) return fail("wAutoCalcPlanDTime");
  if (lpInstData->szRSRlvntDataFile[0] != '\0') {
    if ((rc = ApplyRlvntDataFile(this, ulProcID, lpInstData->szRSRlvntDataFile, lpInstData->ulWFileNameCnt,
                                 lpInstData->lpWFileName)) != 0) {
      return fail("wModifyRlvntData");
    }
  }
  if (lpInstData->szRSAttachFile[0] != '\0') {
    if ((rc = attach.OpenRSFile(lpInstData->szRSAttachFile)) != 0) return fail("CEData::OpenRSFile");
    attach.GetDRecordSet()->PutRefActiveConnection(this);
    if ((rc = wAttachManage(ulProcID, 0, GetUsrID(), &attach, lpInstData->ulAttachFileCnt, lpInstData->lpAttachFile,
                            0)) != 0) {
      return fail("wAttachManage");
    }
  }
  if (lpSProcData != nullptr) {
    // Each of the parent's files is compressed into a temporary file and its entry renamed to that
    // file, so wAttachManage below receives the compressed copies. The caller's structure is
    // changed by this; a null list skips the loop.
    for (ULONG i = 0; lpSProcData->lpAttachFile != nullptr && i < lpSProcData->ulAttachFileCnt; ++i) {
      char tmp[257] = "";
      if ((rc = GetTempFileName(tmp, QZ_DELTYPE_ALWAYS)) != 0) return fail("GetTempFileName");
      if ((rc = file_compress(lpSProcData->lpAttachFile[i].szFileName, tmp)) != 0) return fail("file_compress");
      qxlstrncpy(lpSProcData->lpAttachFile[i].szFileName, tmp, 257);
    }
    if (lpSProcData->lpcEDataAttach != nullptr &&
        (rc = wAttachManage(ulProcID, 0, GetUsrID(), lpSProcData->lpcEDataAttach, lpSProcData->ulAttachFileCnt,
                            lpSProcData->lpAttachFile, 0)) != 0) {
      return fail("wAttachManage");
    }
    if (lpSProcData->lpcEDataCmnt != nullptr && (rc = wCommentManage(ulProcID, 0, lpSProcData->lpcEDataCmnt)) != 0) {
      return fail("wCommentManage");
    }
    if (lpSProcData->lpcEDataRlvntData != nullptr &&
        (rc = wRlvntDataManageOfSubProc(ulProcID, lpSProcData->lpcEDataRlvntData, lpSProcData->ulAppDataFileCnt,
                                        lpSProcData->lpAppDataFile)) != 0) {
      return fail("wRlvntDataManageOfSubProc");
    }
  }

  CEData* proc = nullptr;
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  std::string calMember, deadlineType, deadline;
  if ((rc = FieldText(*proc, "CalMemberID", &calMember)) != 0 ||
      (rc = FieldText(*proc, "DeadlineType", &deadlineType)) != 0 ||
      (rc = FieldText(*proc, "Deadline", &deadline)) != 0) {
    return fail("CEData::GetFData");
  }
  // Other deadline types, including an empty one, leave the instance without a deadline.
  if (deadlineType == "C" || deadlineType == "R") {
    // "InitiatorD" is a placeholder and no member id: it is replaced by the department of the
    // creator, whose calendar member is then used for the deadline.
    if (calMember == "InitiatorD") {
      char dept[16] = "";
      if ((rc = GetDeptIDByUser(this, lpInstData->szCreator, dept)) != 0) return fail("GetDeptIDByUser");
      calMember = dept;
    }
    if ((rc = wAddDeadlineForAct(calMember.c_str(), deadlineType[0], ulProcID, 1, proc, GetSvrTime(),
                                 std::strtoul(deadline.c_str(), nullptr, 10), 'S')) != 0) {
      return fail("wAddDeadlineForAct");
    }
  }
  // Comes after the deadline step, which is given the same proc record, so that changes made to it
  // there are written too. It also runs for instances that are not started.
  if ((rc = proc->DBSync(1)) != 0) return fail("CEData::DBSync(Procs)");
  if (ulStartFlag == 0) {
    QZENG_TRACE(ulProcID, "wCreateInstance() = 0 END (not started)\n");
    return 0;
  }
  if ((rc = wAddEvent('P', 'R', lpInstData->szCreator, ulProcID, 0, 0, 0, 0, nullptr, nullptr)) != 0) {
    return fail("wAddEvent");
  }
  // With this flag the new rows are committed before routing begins, so a later failure can't undo
  // the creation itself. Act is then read afresh, as the start continues in a new transaction.
  if (m_uwTransDivFlag == 1) {
    if ((rc = wSeparateDBTrans(0, 0, 1)) != 0) return fail("wSeparateDBTrans");
    // A test build can end the process here: the instance's rows have
    // committed (unless the operation keeps one transaction), its start
    // activity has not been completed.
    QZStopPoint("instance_created");
    if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), procID.GetStr(), nullptr)) != 0) {
      return fail("CEData::GetRecord(Act)");
    }
  }
  if (lpInstData->ulSendWitemToClient != 0) SetDelNotyMyID(1);
  if ((rc = trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), procID.GetStr(), nullptr)) != 0) {
    return fail("CEData::GetRecord(Trans)");
  }
  // Receives the sequence of the start activity; a 0 left here is not tested at this point but
  // rejected by CompleteStartActivity.
  ULONG startAct = 0;
  if ((rc = ChooseStartActivity(this, ulProcID, lpInstData->szStartActName, &act, &trans, &startAct)) != 0) {
    return fail("ChooseStartActivity");
  }
  UWORD finished = 0;
  rc = CompleteStartActivity(this, ulProcID, startAct, lpInstData->szStartActName, &act, &trans, &finished);
  if (rc != 0) return rc;
  if (lpuwIsFinished != nullptr) *lpuwIsFinished = finished;
  // Needs both the client's request and a buffer for the file name; sub-process callers that pass
  // no buffer skip it.
  if (lpInstData->ulSendWitemToClient != 0 && szRSWitemFile != nullptr) {
    if ((rc = SaveWitemFile(this, ulProcID, lpInstData->ulSendRSType, lpInstData->szRSInfo, szRSWitemFile)) != 0) {
      return fail("SaveWitemFile");
    }
  }
  // If the instance is still running, lpRetSProcData is left untouched, so the caller has to set
  // it up beforehand.
  if (finished != 0 && lpRetSProcData != nullptr) {
    // A sub-process that finished at once returns its variables.
    // Those its parent takes back, under the names the parent's mapping
    // knows; their files stay here.
    auto vars = std::make_unique<CEData>(this, "RlvntData");
    VY_WAPPDATA* files = nullptr;
    ULONG fileCnt = 0;
    rc = wGetRlvntDataToSend(ulProcID, 0, 'P', vars.get(), &files, &fileCnt);
    // The file list is released before rc is tested, so it does not leak when the call failed
    // after allocating it.
    if (files != nullptr) VyFree(files);
    if (rc != 0) return fail("wGetRlvntDataToSend");
    // Ownership passes to the caller, who must delete the record. Until this line the unique_ptr
    // frees it on the error return above.
    lpRetSProcData->lpcEDataRlvntData = vars.release();
  }
  QZENG_TRACE(ulProcID, "wCreateInstance() = 0 END\n");
  return 0;
}
