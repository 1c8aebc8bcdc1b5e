// The end of an instance: end events by their kind, the finishing routine
// (deadlines, the waiting parent activity, form files, id counters, state
// "C") and demolition of an instance with every sub-process it started,
// depth first, here and on other servers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/subp_data.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

using namespace qzeng::flow;
using qzeng::instance::RunProcOfInstance;

namespace {

using qzeng::Logged;

// Routing hands an end event to wProcessEndEvent, which finishes the instance at once, finishes it
// when no end event is open any more, or demolishes it. wFinishedProcess first tells a waiting
// parent, then clears run data, and writes the instance and activity rowsets last; a failing step
// ends it with that step's code. wDemolishProc goes down through the sub-processes instead and
// marks each instance 'M' once those below it are dealt with.
constexpr const char* kEngineActor = "0000000000";

// The parent's answers that still let the child finish: its activity or
// instance can no longer take the completion.
bool ParentGone(std::uint32_t rc) {
  // Codes outside this list make the child's finish fail. A parent activity that was aborted lets
  // the child end, while a database failure during the report does not.
  switch (rc) {
    case QZ_ERROR_ALREADY_PROCESS_ACT:
    case QZ_ERROR_INVALID_ACTSEQ:
    case QZ_ERROR_ALREADY_FINISHED_PROCESS:
    case QZ_ERROR_ABORTED_ACT:
    case QZ_ERROR_TERMINATED_ACT:
    case QZ_ERROR_SUSPENDED_ACT:
    case QZ_ERROR_DEAD_ACT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Counts the end events still open in the database: 2 open ones leave *lpIsComplete at 0, none
// sets it to 1. The flag is cleared first, so after a failure it reads as not complete; the
// pointer must not be null.
std::uint32_t CQZEng::wCheckCompleteAllEndEvent(VY_PROCARG* lpProcArg, UWORD* lpIsComplete) {
  *lpIsComplete = 0;
  const CN2S proc(lpProcArg->ulProcID);
  // The end event at hand is counted with its state of this step.
  std::uint32_t rc = 0;
  // The count runs in the database and would miss a state held only in the rowset. Without
  // activity rows the stored states are counted as they are.
  if (lpProcArg->lpcEDataAct != nullptr && (rc = wUpdateActAndTrans(lpProcArg->lpcEDataAct, nullptr)) != 0) {
    return Logged(lpProcArg->ulProcID, "wUpdateActAndTrans", rc);
  }
  // The query takes the server and instance pair twice, so the repetition is intended and the
  // order matters.
  const std::string p = Params({GetSvrID(), proc.GetStr(), GetSvrID(), proc.GetStr()});
  ULONG open = 0;
  if ((rc = GetRecordCnt(405, qzq::QUERY_ENG_COUNT_OPEN_END_EVENTS, p.c_str(), &open)) != 0) {
    return Logged(lpProcArg->ulProcID, "GetRecordCnt(401152)", rc);
  }
  *lpIsComplete = open == 0 ? 1 : 0;
  return 0;
}

// lpcEDataAct has to contain the activity lpProcArg names, because its EventType chooses the path.
// lpIsFinished may be null. A result of 0 does not mean that the instance ended: it may still wait
// for other end events.
std::uint32_t CQZEng::wProcessEndEvent(VY_PROCARG* lpProcArg, UWORD* lpIsFinished) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wProcessEndEvent() START\n");
  CEData* act = lpProcArg->lpcEDataAct;
  std::uint32_t rc = FindAct(act, actSeq);
  if (rc != 0) return Logged(procID, "FindAct", rc);
  const char kind = Ch(act, "EventType");
  UWORD complete = 0;
  switch (kind) {
    // No type or 'D' ends the instance without asking whether other end events are open.
    case '\0':
    case 'D':
      return wFinishedProcess(lpProcArg, lpIsFinished);
    // Finishes with the last one: of three end events, the first two to be reached return 0 here
    // and leave the instance running.
    case 'N':
      if ((rc = wCheckCompleteAllEndEvent(lpProcArg, &complete)) != 0) return rc;
      return complete != 0 ? wFinishedProcess(lpProcArg, lpIsFinished) : 0;
    case 'U':
      if ((rc = wDemolishProc(procID)) != 0) return Logged(procID, "wDemolishProc", rc);
      // Demolition does not pass through wFinishedProcess, which sets this flag on the other
      // paths.
      if (lpIsFinished != nullptr) *lpIsFinished = 1;
      return 0;
    // These kinds first carry out their event rows and then finish under the same condition as
    // 'N'.
    case 'L':
    case 'M':
    case 'P':
      break;
    default:
      xERREX(__FILE__, __LINE__, procID, "EventType [%c] of end event %lu: %d = %s\n", kind,
             static_cast<unsigned long>(actSeq), QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
      return QZ_ERROR_NOT_SUPPORTED;
  }
  CEData events(this, "Event");
  rc = events.GetRecord(qzq::QUERY_ENG_GET_ACT_EVENTS, GetSvrID(), CN2S(procID).GetStr(), CN2S(actSeq).GetStr(),
                        nullptr);
  if (rc != 0) return Logged(procID, "CEData::GetRecord(403804)", rc);
  const ULONG n = Rows(&events);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = events.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos", rc);
    const char type = Ch(&events, "EventType"), impl = Ch(&events, "MsgImplType");
    const ULONG seq = Num(&events, "EventSeq");
    if (type == 'L') {
      // The sub-process is created before the completion check, so a failure here leaves the
      // instance unfinished.
      if ((rc = wCreateSubProcessByEvent(lpProcArg, &events, seq)) != 0) {
        return Logged(procID, "wCreateSubProcessByEvent", rc);
      }
    } else if (type == 'M' && impl == 'S') {
      // The event's mail goes with the mail activity's sender.
      xERREX(__FILE__, __LINE__, procID, "mail of end event %lu: %d = %s\n", static_cast<unsigned long>(seq),
             QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
      return QZ_ERROR_NOT_SUPPORTED;
    } else {
      xERREX(__FILE__, __LINE__, procID, "event %lu of kind [%c/%c]: %d = %s\n", static_cast<unsigned long>(seq),
             type != '\0' ? type : ' ', impl != '\0' ? impl : ' ', QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
    }
  }
  if ((rc = wCheckCompleteAllEndEvent(lpProcArg, &complete)) != 0) return rc;
  return complete != 0 ? wFinishedProcess(lpProcArg, lpIsFinished) : 0;
}

// Works on the caller's instance rowset when it has rows, otherwise on one of its own. lpcEDataAct
// may be null, in which case no activity or transition rows are written at the end.
std::uint32_t CQZEng::wFinishedProcess(VY_PROCARG* lpProcArg, UWORD* lpIsFinished) {
  const ULONG procID = lpProcArg->ulProcID;
  const CN2S proc(procID);
  QZENG_TRACE(procID, "Engine will try to complete the process instance (%d).\n", static_cast<int>(procID));
  // Set before any work, so it is 1 even when a later step fails: a caller has to look at the
  // result first.
  if (lpIsFinished != nullptr) *lpIsFinished = 1;
  CEData ownProc(this, "Procs");
  CEData* procRS = lpProcArg->lpcEDataProc;
  std::uint32_t rc = 0;
  if (procRS == nullptr || Rows(procRS) == 0) {
    if ((rc = ownProc.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
      return Logged(procID, "CEData::GetRecord(401000)", rc);
    }
    // ownProc is declared at method level because procRS points to it until the last DBSync.
    procRS = &ownProc;
  }
  if (Rows(procRS) == 0 || procRS->MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
  const char parentType = Ch(procRS, "ParentActType");
  if ((rc = wDelDeadline(procID, 0, 0)) != 0) return Logged(procID, "wDelDeadline", rc);

  // An empty ReturnSvrID means a parent on this server, completed by a direct call. Otherwise
  // ReturnSvrID selects the server the request goes to, and ParentSvrID is passed along as the
  // parent's own. An instance that ends during its creation with ReturnSvrID empty reports nothing
  // here.
  const std::string returnSvr = Str(procRS, "ReturnSvrID"), parentSvr = Str(procRS, "ParentSvrID");
  // A child created here for another server's parent reports its end by
  // its own request even when it ends during its creation: the creation's
  // answer does not carry it.
  if ((lpProcArg->uwIsCreateInstance == 0 || !returnSvr.empty()) && (parentType == 'S' || parentType == 'T')) {
    VY_ACTCMPLT cmplt;
    std::memset(&cmplt, 0, sizeof cmplt);
    cmplt.uwCmpltBy = 1;
    // From here on cmplt names the parent's instance and activity, while the data sent along is
    // gathered from procID, the child.
    cmplt.ulProcID = static_cast<std::uint32_t>(Num(procRS, "ParentProcID"));
    cmplt.ulActSeq = static_cast<std::uint32_t>(Num(procRS, "ParentActSeq"));
    SProcDataHolder data;
    if ((rc = wGetFileDataToSendProc(returnSvr.empty() ? 1 : 0, 'P', 'T', 'T', 'T', 1, procID, lpProcArg->ulActSeq,
                                     &data.d)) != 0) {
      return Logged(procID, "wGetFileDataToSendProc", rc);
    }
    if (returnSvr.empty()) {
      rc = wCompleteActivity(&cmplt, &data.d, nullptr, 1, nullptr);
    } else {
      SERVERINFO target{};
      if ((rc = GetServerInfoByID(returnSvr.c_str(), &target)) != 0) return Logged(procID, "GetServerInfoByID", rc);
      if (data.d.lpcEDataRlvntData != nullptr) MarkAppTypeValues(data.d.lpcEDataRlvntData);
      rc = wQueueCompleteActivityByWT(parentSvr.c_str(), &target, &cmplt, &data.d);
    }
    // The answer of a parent that is gone is logged and turned into 0; any other failure stops the
    // finish before the cleanup below begins.
    if (rc != 0 && ParentGone(rc)) {
      xINFOEX(__FILE__, __LINE__, procID,
              "warning: the parent activity (server [%s], process %lu, activity %lu) answered %d = %s; the "
              "instance finishes all the same\n",
              returnSvr.empty() ? GetSvrID() : returnSvr.c_str(), static_cast<unsigned long>(cmplt.ulProcID),
              static_cast<unsigned long>(cmplt.ulActSeq), static_cast<int>(rc), CodeName(rc));
      rc = 0;
    }
    if (rc != 0) return Logged(procID, returnSvr.empty() ? "wCompleteActivity" : "wQueueCompleteActivityByWT", rc);
  }

  // The default keeps the form files. They are removed only when CheckUseDM is nonzero, the
  // setting could be read and it is 0; if reading fails, the value 1 and the files stay.
  UWORD saveToArchive = 1;
  if (CheckUseDM() != 0 && uGetSaveToArchiveFlag(&saveToArchive) == 0 && saveToArchive == 0) {
    // The rows supply the MapID each file name is built from, so they are read before the
    // procedures below delete the form records.
    CEData apps(this, "WitemApp");
    if ((rc = apps.GetRecord(qzq::QUERY_ENG_GET_FORMS_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
      return Logged(procID, "CEData::GetRecord(401916)", rc);
    }
    const ULONG n = Rows(&apps);
    for (ULONG i = 0; i < n; ++i) {
      if (apps.MoveToPos(i) != 0) break;
      char path[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(eWitemApp_File, GetSvrID(), procID, Num(&apps, "MapID"), path);
      // The file is only noted for deletion on commit, so it is still there if the transaction
      // does not go through.
      if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, path)) != 0) return Logged(procID, "InsertDeleteFileName", rc);
    }
    if ((rc = RunProcOfInstance(this, "sp_delete_witemapp", GetSvrID(), procID)) != 0) return rc;
    if ((rc = RunProcOfInstance(this, "sp_delete_actapp", GetSvrID(), procID)) != 0) return rc;
    if ((rc = Exec(this, qzq::QUERY_ENG_DELETE_APPCHECKOUT_OF_PROC, Params({GetSvrID(), proc.GetStr()}), nullptr)) != 0) {
      return Logged(procID, "Execute(401308)", rc);
    }
  }
  // From here the steps run whatever the archive setting says.
  if ((rc = Exec(this, qzq::QUERY_ENG_RELEASE_WITEM_CHECKOUT, Params({GetSvrID(), proc.GetStr()}), nullptr)) != 0) {
    return Logged(procID, "Execute(401920)", rc);
  }
  if ((rc = Exec(this, qzq::QUERY_ENG_DELETE_CBDATA_OF_PROC, Params({GetSvrID(), proc.GetStr()}), nullptr)) != 0) {
    return Logged(procID, "Execute(403609)", rc);
  }
  // Recorded under the engine's own actor number, since completion follows from routing and is not
  // an act of the current user.
  if ((rc = wAddEvent('P', 'C', kEngineActor, procID, 0, 0, 0, 0, nullptr, nullptr)) != 0) {
    return Logged(procID, "wAddEvent", rc);
  }
  if ((rc = wSetProcState(procID, 'C')) != 0) return Logged(procID, "wSetProcState", rc);
  // The rowset may belong to the caller, and the calls since the start may have moved it; the
  // change below applies to the current row.
  if (procRS->MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
  // The state was just set through wSetProcState. The rowset gets the same 'C', so that the DBSync
  // below does not write back an older state and a caller sees the end.
  if ((rc = procRS->ModRecordByCurPos(0, "State", "C", "CmpltDTime", GetSvrTime(), nullptr)) != 0) {
    return Logged(procID, "CEData::ModRecordByCurPos(Procs)", rc);
  }
  const bool dropIds = GetDeleteIDTableWhenCompletingProcess() != 0;
  {
    CEData id(this, "Id");
    if ((rc = id.GetRecord(qzq::QUERY_ENG_GET_ID_OF_KEY, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
      return Logged(procID, "CEData::GetRecord(403720)", rc);
    }
    if (Rows(&id) > 0 && id.MoveToPos(0) == 0) {
      const std::string last = Str(&id, "Value");
      // The last counter value is copied to the instance before its row can be deleted; in the
      // other order it would be lost. The copy is made whether or not the counters are dropped.
      if ((rc = procRS->FillData("InternalID", last.c_str(), 1)) != 0) return Logged(procID, "CEData::FillData", rc);
      if (dropIds && (rc = Exec(this, qzq::QUERY_ENG_DELETE_ID_OF_KEY, Params({GetSvrID(), proc.GetStr()}), nullptr)) != 0) {
        return Logged(procID, "Execute(403722)", rc);
      }
    }
    if (dropIds) {
      char key[40];
      // The second counter has the instance number in its key: 1234 gives "1234AppInstID". The
      // longest 64-bit number has 20 digits, so with 9 letters and the terminator the key needs 30
      // of the 40 bytes.
      std::snprintf(key, sizeof key, "%luAppInstID", static_cast<unsigned long>(procID));
      if ((rc = Exec(this, qzq::QUERY_ENG_DELETE_ID_OF_KEY, Params({GetSvrID(), key}), nullptr)) != 0) {
        return Logged(procID, "Execute(403722)", rc);
      }
    }
  }
  // Placed after the counter block, so state, completion time and InternalID are written together.
  if ((rc = procRS->DBSync(1)) != 0) return Logged(procID, "CEData::DBSync(Procs)", rc);
  if (lpProcArg->lpcEDataAct != nullptr &&
      (rc = wUpdateActAndTrans(lpProcArg->lpcEDataAct, lpProcArg->lpcEDataTrans)) != 0) {
    return Logged(procID, "wUpdateActAndTrans", rc);
  }
  QZENG_TRACE(procID, "wFinishedProcess() = 0 END\n");
  return 0;
}

namespace {

// Demolishes the instance after every sub-process it started, depth first.
// chain holds the instances above it in this demolition: a stored
// parent link that leads back into the chain is refused (4048) instead of
// being followed for ever.
std::uint32_t Demolish(CQZEng* eng, ULONG ulProcID, std::vector<ULONG>* chain) {
  QZENG_TRACE(ulProcID, "wDemolishProc() START\n");
  // Suppose 10 started 20 and a stored link of 20 leads back to 10: the chain is then 10, 20, and
  // the call for 10 finds itself and stops. The check comes before the push, or each instance
  // would match its own entry.
  for (ULONG above : *chain) {
    if (above != ulProcID) continue;
    xERREX(__FILE__, __LINE__, ulProcID, "instance %lu is its own sub-process in the stored parent links: %d = %s\n",
           static_cast<unsigned long>(ulProcID), QZ_ERROR_INFINITE_LOOP, "QZ_ERROR_INFINITE_LOOP");
    return QZ_ERROR_INFINITE_LOOP;
  }
  chain->push_back(ulProcID);
  const CN2S proc(ulProcID);
  CEData acts(eng, "Act");
  // Only the activities that started sub-processes are read; an instance without any goes straight
  // to its own state change.
  std::uint32_t rc = acts.GetRecord(qzq::QUERY_ENG_GET_SUBPROC_ACTS, eng->GetSvrID(), proc.GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401154)", rc);
  const ULONG n = Rows(&acts);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = acts.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    const std::string subSvr = Str(&acts, "SubSvrID");
    const ULONG actSeq = Num(&acts, "ActSeq");
    SERVERINFO target{};
    // An activity without a SubSvrID is looked up under this server's own id.
    if ((rc = GetServerInfoByID(subSvr.empty() ? eng->GetSvrID() : subSvr.c_str(), &target)) != 0) {
      return Logged(ulProcID, "GetServerInfoByID", rc);
    }
    // For type 'M' the children are found in this database and demolished by recursion; for other
    // types a request is queued further down.
    if (target.Type == 'M') {
      CEData subs(eng, "Procs");
      if ((rc = subs.GetRecord(qzq::QUERY_ENG_GET_SUBPROC_OF_ACT, eng->GetSvrID(), proc.GetStr(),
                               CN2S(actSeq).GetStr(), nullptr)) != 0) {
        return Logged(ulProcID, "CEData::GetRecord(1056)", rc);
      }
      const ULONG m = Rows(&subs);
      // One activity may have several child instances, and each is demolished with everything
      // below it before the next one.
      for (ULONG j = 0; j < m; ++j) {
        if (subs.MoveToPos(j) != 0) break;
        if ((rc = Demolish(eng, Num(&subs, "ProcID"), chain)) != 0) return Logged(ulProcID, "wDemolishProc", rc);
      }
      continue;
    }
    // The child lives on another server: ask the server it was created
    // through.
    char path[QZ_TEMP_NAME_SIZE] = "";
    if ((rc = eng->wGetFileNameByTypeAndVersion(eAct_InfoFile, ulProcID, actSeq, path)) != 0) {
      return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
    }
    CEXMLFc codec;
    if ((rc = codec.CompXMLParse(path)) != 0) return Logged(ulProcID, "CEXMLFc::CompXMLParse", rc);
    VY_INSTDATA inst;
    std::memset(&inst, 0, sizeof inst);
    char myVirtual[11] = "";
    // Besides the instance data this fills myVirtual, the id of the server the request has to go
    // through.
    if ((rc = codec.FillDataToInstData("SubProc", &inst, myVirtual, 0)) != 0) {
      return Logged(ulProcID, "CEXMLFc::FillDataToInstData", rc);
    }
    SERVERINFO via{};
    if ((rc = GetServerInfoByID(myVirtual, &via)) != 0) return Logged(ulProcID, "GetServerInfoByID", rc);
    // The lookup can return 0 and still leave the record blank, so the id is tested as well before
    // it is used as a destination.
    if (via.szServerID[0] == '\0') {
      rc = QZ_INVALID_SERVER_INFO;
      xERREX(__FILE__, __LINE__, ulProcID, "MyVirtualSvrID [%s] has no server record: %d = %s\n", myVirtual,
             static_cast<int>(rc), "QZ_INVALID_SERVER_INFO");
      return rc;
    }
    // The request names this instance and its activity, not the child, whose number is not looked
    // up on this side. It is queued, so a 0 here does not say that the child is already gone.
    if ((rc = eng->wQueueDemolishProcByWT(&via, ulProcID, actSeq)) != 0) {
      return Logged(ulProcID, "wQueueDemolishProcByWT", rc);
    }
  }
  // Comes after the loop: if a child fails, this instance keeps its state, and so do those above
  // it.
  if ((rc = eng->wSetProcState(ulProcID, 'M')) != 0) return Logged(ulProcID, "wSetProcState", rc);
  // Leaves only the instances above the current one in the chain, so a finished sibling branch is
  // not mistaken for a loop. On a failure the entry stays, which does no harm because the whole
  // demolition ends and the chain goes with it.
  chain->pop_back();
  QZENG_TRACE(ulProcID, "wDemolishProc() = 0 END\n");
  return 0;
}

}  // namespace

// Each demolition starts with an empty chain, so loop detection covers one call and its recursion,
// not earlier demolitions.
std::uint32_t CQZEng::wDemolishProc(ULONG ulProcID) {
  std::vector<ULONG> chain;
  return Demolish(this, ulProcID, &chain);
}
