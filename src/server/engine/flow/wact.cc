// Activity completion: the re-check under the activity-row lock, the load
// of the routing records, the normal case (routing step and walk, manual
// sub-process start, activity loops) and the dead case, the restart of
// stopped routes, the dead-process check; and the dead mark of one
// activity without routing onward.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_settings.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// A routing run's control record with one visited slot per Act row.
struct FlowRun {
  // The record's lpVisitAct points into visits, so the FlowRun must outlive every routing call
  // that is handed data.get(), and visits must not be resized after Make. One that went out of
  // scope early would leave the walk writing to freed slots.
  std::unique_ptr<VY_FLOWCTLDATA> data;
  std::vector<VY_VISITACT> visits;
  std::uint32_t Make(ULONG startAct, ULONG actRows) {
    data = std::make_unique<VY_FLOWCTLDATA>();
    std::memset(data.get(), 0, sizeof(VY_FLOWCTLDATA));
    try {
      // An empty activity set still gets one slot, so that lpVisitAct is never null: 0 rows give
      // ulVisitActMax 1, 7 rows give 7.
      visits.assign(actRows > 0 ? actRows : 1, VY_VISITACT{});
    } catch (...) {
      return QZ_INSUFFICIENT_MEMORY;
    }
    data->ulStartActSeq = startAct;
    data->ulMaxTraverseCnt = 1;
    data->lpVisitAct = visits.data();
    data->ulVisitActMax = static_cast<std::uint32_t>(visits.size());
    return 0;
  }
};

// The state judgement of the re-check: 0 or the refusal.
std::uint32_t JudgeState(char state, bool startOfInstance) {
  // An activity that has not started can be completed just where the caller vouches that it opens
  // the instance; otherwise N is refused like an unknown sequence.
  if (state == 'N') return startOfInstance ? 0u : static_cast<std::uint32_t>(QZ_ERROR_INVALID_ACTSEQ);
  if (state == '*' || state == '+' || state == '-' || (state >= '1' && state <= '9')) return QZ_ERROR_INVALID_ACTSEQ;
  switch (state) {
    case 'A':
      return QZ_ERROR_ABORTED_ACT;
    case 'C':
    case 'J':
      return QZ_ERROR_ALREADY_PROCESS_ACT;
    case 'D':
      return QZ_ERROR_DEAD_ACT;
    case 'S':
      return QZ_ERROR_SUSPENDED_ACT;
    case 'T':
      return QZ_ERROR_TERMINATED_ACT;
    default:
      // States not named above pass, among them E, R and V. Completion kind 4 narrows this further
      // in wCompleteActivity.
      return 0;
  }
}

}  // namespace

namespace qzeng::flow {

// The open work items of an activity that has ended (completed or dead)
// end with it, and those of a restarted activity before its new ones are
// made: each becomes dead ("D") and leaves its participant's list, so that
// no item offers work on an activity that no longer runs. Each
// gets its work-item event ("W", "D") by the request's member, unless the
// caller writes those events itself (the completion decision after a true
// post condition, kind 2, writes them for every dead item it then finds);
// with bDeadlines each item's deadlines go too.
std::uint32_t EndOpenWitems(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, bool bEvents, bool bDeadlines) {
  const CN2S proc(ulProcID), seq(ulActSeq);
  CEData witems(eng, "Witem");
  std::uint32_t rc = witems.GetRecord(qzq::QUERY_ENG_GET_OPEN_WITEMS_OF_ACT, eng->GetSvrID(), proc.GetStr(),
                                      seq.GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, "GetRecord(401778)", rc);
  const ULONG n = Rows(&witems);
  // The first failure ends the loop through rc, and DBSync is then skipped, so a failed event or
  // deadline call leaves the marks in the record set unsent.
  for (ULONG i = 0; rc == 0 && i < n && witems.MoveToPos(i) == 0; ++i) {
    rc = witems.ModRecordByCurPos(0, "State", "D", nullptr);
    if (rc == 0 && bEvents) {
      rc = Logged(ulProcID, "wAddEvent",
                  eng->wAddEvent('W', QZ_WITEM_DEAD, eng->GetUsrID(), ulProcID, 0, Num(&witems, "WitemSeq"), 0, 0,
                                 nullptr, nullptr));
    }
    if (rc == 0 && bDeadlines) {
      rc = Logged(ulProcID, "wDelDeadline", eng->wDelDeadline(ulProcID, ulActSeq, Num(&witems, "WitemSeq")));
    }
  }
  // The marks were made with flag 0 and go to the database together here. With no open items there
  // is nothing to send and the result is 0.
  if (rc == 0 && n != 0) rc = Logged(ulProcID, "DBSync", witems.DBSync(1));
  return rc;
}

}  // namespace qzeng::flow

// Returns 0 or the first error met. A uwIsNormal of 1 selects the normal case and any other value
// the dead case. The lock and state check come before any other work, so a refused completion
// changes nothing. After routing, an instance that has not finished goes through the restart of
// stopped routes and the dead-process check.
std::uint32_t CQZEng::wCompleteActivity(VY_ACTCMPLT* lpActCmplt, void* lpParentData, CEData* lpcEDataWitem,
                                        UWORD uwIsNormal, UWORD* lpuwIsFinished) {
  if (lpActCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  auto* lpSProcData = static_cast<VY_SPROCDATA*>(lpParentData);
  // The parameter is declared as CEData* but carries a VY_WITEMSET; a caller must pass that
  // structure or null, since a real record set would be misread.
  auto* lpWitemSet = reinterpret_cast<VY_WITEMSET*>(lpcEDataWitem);
  const ULONG procID = lpActCmplt->ulProcID, actSeq = lpActCmplt->ulActSeq;
  const CN2S proc(procID), seq(actSeq);
  QZENG_TRACE(procID, "wCompleteActivity() START\n");
  UWORD finished = 0;
  CEData procRS(this, "Procs"), ownAct(this, "Act"), trans(this, "Trans"), actLoop(this, "ActLoop");
  // A caller's own activity set is used in place, not copied: its cursor moves and its C and D
  // states are overwritten below. Without one, ownAct is loaded further down.
  CEData* act = lpActCmplt->lpcEDataAct != nullptr ? lpActCmplt->lpcEDataAct : &ownAct;
  VY_PROCARG arg;
  // Zeroing first leaves the members not set below null or 0. The pointers stored in arg refer to
  // locals of this call, so nothing may keep arg after the return.
  std::memset(&arg, 0, sizeof arg);
  arg.uwCmpltBy = lpActCmplt->uwCmpltBy;
  arg.uwIsCreateInstance = lpActCmplt->uwIsCreateInstance;
  arg.ulProcID = procID;
  arg.ulActSeq = actSeq;
  arg.ulWitemSeq = lpActCmplt->ulWitemSeq;
  arg.ulResponse = lpActCmplt->ulResponse;
  arg.lpcEDataProc = &procRS;
  arg.lpcEDataAct = act;
  arg.lpcEDataTrans = &trans;
  arg.lpcEDataActLoop = &actLoop;
  std::uint32_t rc = 0;

  // Every completion locks the activity's row and judges its stored state,
  // so that two completions of one activity are serialised and the second
  // finds the first one's result.
  {
    const std::string p = Params({GetSvrID(), proc.GetStr(), seq.GetStr()});
    if ((rc = Exec(this, qzq::QUERY_ENG_LOCK_ACT, p, nullptr)) != 0) return Logged(procID, "Execute(401104)", rc);
    // The state is read into a fresh set after the lock, because a set supplied by the caller may
    // have been loaded before the lock and show an older state.
    CEData stored(this, "Act");
    if ((rc = stored.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), proc.GetStr(), seq.GetStr(), nullptr)) != 0) {
      return Logged(procID, "CEData.GetRecord(401100)", rc);
    }
    if (Rows(&stored) == 0 || stored.MoveToPos(0) != 0) {
      rc = QZ_ERROR_INVALID_ACTSEQ;
    } else {
      // State N is acceptable when uwIsCreateInstance and uwIsNormal are both 1; a dead completion
      // of an activity that has not started is refused.
      rc = JudgeState(Ch(&stored, "State", 'N'), lpActCmplt->uwIsCreateInstance == 1 && uwIsNormal == 1);
    }
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
      return rc;
    }
  }

  if ((rc = procRS.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
    return Logged(procID, "CEData.GetRecord(401000)", rc);
  }
  if (Rows(&procRS) == 0 || procRS.MoveToPos(0) != 0) {
    rc = QZ_ERROR_INVALID_MSGID;
    xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
    return rc;
  }
  // The process state is kept from before routing. C, T and A end the request here, while D is let
  // through and later forces the dead-process check.
  const char procState = Ch(&procRS, "State");
  if (procState == 'C' || procState == 'T' || procState == 'A') {
    rc = QZ_ERROR_ALREADY_FINISHED_PROCESS;
    xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
    return rc;
  }
  if ((rc = InsertWNotifyDataProcess(&procRS)) != 0) return Logged(procID, "InsertWNotifyDataProcess", rc);
  if (lpActCmplt->lpcEDataAct == nullptr &&
      (rc = ownAct.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
    return Logged(procID, "CEData.GetRecord(401103)", rc);
  }
  if ((rc = actLoop.GetRecord(qzq::QUERY_ENG_GET_ACTLOOP_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
    return Logged(procID, "CEData.GetRecord(401170)", rc);
  }
  // Completed and dead activities read as not started, so that routing
  // starts them again; the stored rows keep their state unless routing
  // writes them.
  const ULONG actRows = Rows(act);
  // This must come after the judgement above, which needs the real state. From here on, an N in
  // act can stand for a stored C or D.
  for (ULONG i = 0; i < actRows; ++i) {
    if (act->MoveToPos(i) != 0) break;
    const char st = Ch(act, "State");
    if (st == 'C' || st == 'D') act->FillData("State", "N", 0);
  }
  // Kind 4 asks for more than JudgeState does: an N accepted there for a new instance is refused
  // here, because just E, R and V pass.
  if (lpActCmplt->uwCmpltBy == 4) {
    if ((rc = FindAct(act, actSeq)) != 0) return Logged(procID, "FindAct", rc);
    const char st = Ch(act, "State");
    if (st != 'E' && st != 'R' && st != 'V') {
      xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu], bActState = [%c]\n", procID, actSeq,
             st != '\0' ? st : ' ');
      return QZ_ERROR_INVALID_ACTSEQ;
    }
    // An empty file name means that the request brings no attachments; the record set file is then
    // not opened and wAttachManage is not called.
    if (lpActCmplt->szRSAttachFile[0] != '\0') {
      CEData attach(this, "Attach");
      if ((rc = attach.OpenRSFile(lpActCmplt->szRSAttachFile)) != 0) return Logged(procID, "OpenRSFile", rc);
      rc = wAttachManage(procID, actSeq, GetUsrID(), &attach, lpActCmplt->ulAttachFileCnt, lpActCmplt->lpAttachFile, 0);
      if (rc != 0) return Logged(procID, "wAttachManage", rc);
    }
  }
  // arg already points to trans, so loading it here completes what the two case methods work on.
  // Both need the activity and transition sets filled before they are called.
  if ((rc = trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
    return Logged(procID, "CEData.GetRecord(401200)", rc);
  }
  rc = uwIsNormal == 1 ? wCompleteActivityNormalCase(lpActCmplt, lpSProcData, lpWitemSet, &arg, procState, &finished)
                       : wCompleteActivityDeadCase(lpActCmplt, &arg, procState, &finished);
  if (rc != 0) return Logged(procID, uwIsNormal == 1 ? "wCompleteActivityNormalCase" : "wCompleteActivityDeadCase", rc);

  if (finished != 1) {
    // The setting can switch the restart off. When it runs it may itself finish the instance,
    // which is why finished is tested again after this block.
    if (GetRestartActivityOnNoRunningActivityCondition() != 0) {
      // The normal and dead cases keep their FlowRun to themselves, so the restart begins with a
      // new one whose slots are all unvisited.
      FlowRun run;
      if ((rc = run.Make(actSeq, Rows(act))) != 0) return rc;
      // The copy keeps changes to the plain members out of arg, but its pointers are shared, so
      // changes to the record sets remain visible below.
      VY_PROCARG restart = arg;
      if ((rc = wCheckAndResetStoppedActs(run.data.get(), &restart, &finished)) != 0) {
        return Logged(procID, "wCheckAndResetStoppedActs", rc);
      }
    } else {
      QZENG_TRACE(procID, "Checking no running activity condition is disabled. No use of query 401150.\n");
    }
  }
  if (finished != 1) {
    // A process that was already dead is always checked again. Otherwise the activity rows decide:
    // the first R or V means that work goes on and no check is needed, while a set with neither
    // leads to the check.
    bool check = procState == 'D';
    if (!check) {
      bool running = false;
      const ULONG n = Rows(act);
      for (ULONG i = 0; i < n; ++i) {
        if (act->MoveToPos(i) != 0) break;
        const char st = Ch(act, "State"), type = Ch(act, "Type");
        // The loaded D rows were turned to N before routing, so a dead end event found here comes
        // from the work of this call.
        if (type == 'E' && st == 'D') {
          running = false;
          break;
        }
        if (st == 'R' || st == 'V') {
          running = true;
          break;
        }
      }
      check = !running;
    }
    if (check && (rc = wCheckProcDead(procID)) != 0) return Logged(procID, "wCheckProcDead", rc);
    if (procRS.GetDRecordSet() != nullptr && (rc = procRS.DBSync(1)) != 0) return Logged(procID, "DBSync", rc);
  }
  // The caller's flag is written on success alone; after an error it keeps the value it had before
  // the call.
  if (lpuwIsFinished != nullptr) *lpuwIsFinished = finished;
  QZENG_TRACE(procID, "wCompleteActivity() = 0 END\n");
  return 0;
}

// Brings in the data handed over in lpSProcData, then takes one of three ways: manual sub-process
// start (kind 2 with SubProcType B or T), activity loop (ActLoopType S), or a plain step. The last
// two normally go on to the tail, which routes onward; the first returns by itself.
std::uint32_t CQZEng::wCompleteActivityNormalCase(VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData,
                                                  VY_WITEMSET* lpWitemSet, VY_PROCARG* lpProcArg, char,
                                                  UWORD* lpuwIsFinished) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  CEData* act = lpProcArg->lpcEDataAct;
  FlowRun run;
  std::uint32_t rc = run.Make(actSeq, Rows(act));
  if (rc != 0) return rc;
  VY_FLOWCTLDATA* flow = run.data.get();
  if (lpSProcData != nullptr) {
    for (ULONG i = 0; i < lpSProcData->ulAttachFileCnt && lpSProcData->lpAttachFile != nullptr; ++i) {
      // f is a reference, so the compressed file's name replaces the original in the caller's
      // array, and wAttachManage below gets the compressed files. Passing the same structure
      // through here twice would compress them twice.
      VY_WFILE& f = lpSProcData->lpAttachFile[i];
      char gz[257] = "";
      if ((rc = GetTempFileName(gz, 3)) != 0) return Logged(procID, "GetTempFileName", rc);
      if ((rc = file_compress(f.szFileName, gz)) != 0) return Logged(procID, "file_compress", rc);
      std::snprintf(f.szFileName, sizeof f.szFileName, "%s", gz);
    }
    if (lpSProcData->lpcEDataAttach != nullptr &&
        (rc = wAttachManage(procID, actSeq, GetUsrID(), lpSProcData->lpcEDataAttach, lpSProcData->ulAttachFileCnt,
                            lpSProcData->lpAttachFile, 0)) != 0) {
      return Logged(procID, "wAttachManage", rc);
    }
    if (lpSProcData->lpcEDataCmnt != nullptr && (rc = wCommentManage(procID, 0, lpSProcData->lpcEDataCmnt)) != 0) {
      return Logged(procID, "wCommentManage", rc);
    }
    if (lpSProcData->lpcEDataRlvntData != nullptr &&
        (rc = wRlvntDataManageOfParentProc(procID, actSeq, lpSProcData)) != 0) {
      return Logged(procID, "wRlvntDataManageOfParentProc", rc);
    }
  }
  // FindAct puts the set's cursor on the activity, and the Ch calls that follow read that row.
  if ((rc = FindAct(act, actSeq)) != 0) {
    xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu]\n", procID, actSeq);
    return rc;
  }
  const char sub = Ch(act, "SubProcType"), loopType = Ch(act, "ActLoopType"), type = Ch(act, "Type");
  char loopTest = 'N';
  CEData* loops = lpProcArg->lpcEDataActLoop;
  // Without an ActLoop row loopTest stays N, which is no error here; the loop branch further down
  // does insist on the row.
  if (loops != nullptr && Rows(loops) > 0 && loops->SearchRecord("ActSeq", CN2S(actSeq).GetStr(), nullptr) == 0) {
    loopTest = Ch(loops, "TestTime", 'N');
  }
  // A completion of kind 1 goes on when the last open work item is gone. With two items still open
  // the count is 2, and the method returns 0 without stepping or routing; the completion that
  // counts 0 carries on.
  if (lpProcArg->uwCmpltBy == 1) {
    ULONG open = 0;
    const std::string p = Params({GetSvrID(), CN2S(procID).GetStr(), CN2S(actSeq).GetStr()});
    if ((rc = GetRecordCnt(455, qzq::QUERY_ENG_COUNT_OPEN_WITEM_OF_ACT, p.c_str(), &open)) != 0) {
      return Logged(procID, "GetRecordCnt", rc);
    }
    if (open != 0) return 0;
  }
  // The row is found again before TransType is read, so that the value does not depend on where
  // the calls above left the cursor.
  if ((rc = FindAct(act, actSeq)) != 0) return rc;
  const char transType = Ch(act, "TransType", 'N');
  char state = 'N';
  // wSetStateofAct leaves its result in the shared local state, where C means that the activity
  // completed. execute passes the same variable on, so a test of state refers to the latest of
  // these calls.
  auto step = [&](VY_PROCARG* a) { return wSetStateofAct(flow, a, transType, 'N', &state, 0); };
  auto execute = [&](VY_PROCARG* a) {
    return wExecuteCurrentActByActType(flow, a, transType, loopTest, &state, lpuwIsFinished);
  };
  // The activity completed: its open work items end with it, unless it
  // progresses per work item and goes on running for the items left.
  auto endWitems = [&]() -> std::uint32_t {
    // This is the opposite of the test in wResetStateofActToRun, and the two must agree. With type
    // G and 2 items remaining, the row goes back to R and the items stay open; with 0 remaining,
    // the row stays C and open items end.
    if (lpWitemSet != nullptr && lpWitemSet->bTransTypeOfAct == 'G' && lpWitemSet->ulRemainWitemCnt != 0) return 0;
    return EndOpenWitems(this, procID, actSeq, lpProcArg->uwCmpltBy != 2, false);
  };

  if (lpProcArg->uwCmpltBy == 2 && (sub == 'B' || sub == 'T')) {
    VY_PROCARG copy = *lpProcArg;
    UWORD subFinished = 0;
    if ((rc = wCreateSubProcessByAct(&copy, lpActCmplt->szSubProcFile, &subFinished)) != 0) {
      return Logged(procID, "wCreateSubProcessByAct", rc);
    }
    // A T sub-process that has not finished holds the activity: one step is taken, the rows are
    // written, and nothing is routed onward yet.
    if (sub == 'T' && subFinished == 0) {
      if ((rc = step(lpProcArg)) != 0) return rc;
      return wUpdateActAndTrans(act, lpProcArg->lpcEDataTrans);
    }
    if (loopType != 'S') {
      // SubProcType B, or a T whose sub-process has already finished, takes two steps in a row
      // before routing, against the single step of the waiting T above.
      if ((rc = step(lpProcArg)) != 0 || (rc = step(lpProcArg)) != 0) return rc;
      return wSetStateofNextActs(flow, lpProcArg, lpuwIsFinished);
    }
    // The loop check and the next round run as kind 1 with no work item or response, on the copy,
    // so lpProcArg keeps the request's own values.
    copy.uwCmpltBy = 1;
    copy.ulWitemSeq = copy.ulResponse = 0;
    if ((rc = step(&copy)) != 0 || (rc = step(&copy)) != 0) return rc;
    UWORD cond = 0;
    if ((rc = wCheckLoopCondofAct(&copy, loopTest, &cond)) != 0) return Logged(procID, "wCheckLoopCondofAct", rc);
    if (cond != 0) {
      // The two steps have left their result in state; it is set back to N so that the next round
      // starts as not started. Returning here keeps the routing from going past a loop that still
      // runs.
      state = 'N';
      return execute(&copy);
    }
    if (state == 'C' && loopTest != 'B') {
      if ((rc = wSetStateofTrans(lpProcArg, transType, 'C')) != 0 ||
          (rc = wUpdateActAndTrans(act, lpProcArg->lpcEDataTrans)) != 0 || (rc = wSeparateDBTrans(0, 1, 1)) != 0) {
        return rc;
      }
    }
    return 0;
  }

  if (loopType == 'S') {
    // Copied before the step: the step uses the work item and response of the request, while the
    // loop condition and further rounds use the copy with both cleared.
    VY_PROCARG copy = *lpProcArg;
    if ((rc = step(lpProcArg)) != 0) return rc;
    copy.uwCmpltBy = 1;
    copy.ulWitemSeq = copy.ulResponse = 0;
    // SearchRecord gives 0 when it finds the row. A loop activity without its ActLoop row has no
    // test time to go by, so the completion fails.
    if (loops == nullptr || loops->SearchRecord("ActSeq", CN2S(actSeq).GetStr(), nullptr) != 0) {
      xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu]\n", procID, actSeq);
      return QZ_ERROR_RECORD_NOT_FOUND;
    }
    loopTest = Ch(loops, "TestTime", 'N');
    UWORD cond = 0;
    if ((rc = wCheckLoopCondofAct(&copy, loopTest, &cond)) != 0) return Logged(procID, "wCheckLoopCondofAct", rc);
    if (cond != 0) {
      if (type == 'B') {
        if ((rc = execute(&copy)) != 0) return rc;
      } else if (type == 'G' || type == 'M' || type == 'O' || type == 'Q') {
        // These types repeat within this call, one execute and one step per round. If the checks
        // give true, true, false, counting the one above, execute runs twice. cond is cleared
        // before each check, so a stale true cannot keep the loop going.
        while (cond != 0) {
          if ((rc = execute(&copy)) != 0 || (rc = step(&copy)) != 0) return rc;
          cond = 0;
          if ((rc = wCheckLoopCondofAct(&copy, loopTest, &cond)) != 0) return rc;
        }
      } else if (type == 'I' || type == 'P' || type == 'R') {
        // Types I, P and R are started for one more round and not repeated here; the work items'
        // loop count is then brought into line.
        if ((rc = execute(&copy)) != 0 || (rc = wSyncWitemLoopCnt(procID, actSeq)) != 0) return rc;
      }
    } else if (state == 'C') {
      if (loopTest != 'B') {
        if ((rc = wSetStateofTrans(lpProcArg, transType, 'C')) != 0 ||
            (rc = wUpdateActAndTrans(act, lpProcArg->lpcEDataTrans)) != 0 || (rc = wSeparateDBTrans(0, 1, 1)) != 0) {
          return rc;
        }
      }
      // The reset and endWitems judge the same work-item set, so either the row returns to R or
      // its open items end, not both.
      if ((rc = wResetStateofActToRun(lpProcArg, lpWitemSet)) != 0 || (rc = endWitems()) != 0) return rc;
    }
  } else {
    if ((rc = step(lpProcArg)) != 0) return rc;
    // wResetStateofActToRun changes the row and not the local state, so state still reads C below
    // even when the row has gone back to R.
    if (state == 'C' && ((rc = wResetStateofActToRun(lpProcArg, lpWitemSet)) != 0 || (rc = endWitems()) != 0)) {
      return rc;
    }
    // An end event completed by itself (the administrator's completion of
    // one whose end failed) ends as its arrival ends it: routing on from
    // an end event reaches nothing, and the instance would stay running
    // with every activity complete.
    if (type == 'E' && state == 'C') {
      if ((rc = wProcessEndEvent(lpProcArg, lpuwIsFinished)) != 0) return Logged(procID, "wProcessEndEvent", rc);
      // A finished instance has nothing left to route to, so the tail is skipped.
      if (lpuwIsFinished != nullptr && *lpuwIsFinished == 1) return 0;
    }
  }

  // Tail.
  if (GetDiagnosticFilesFlag() != 0 && access("onlyactcmplt.dbg", F_OK) == 0 && type != 'S') {
    xINFOEX(__FILE__, __LINE__, procID, "onlyactcmplt.dbg: routing stops after activity %lu\n", actSeq);
    return 0;
  }
  return wSetStateofNextActs(flow, lpProcArg, lpuwIsFinished);
}

// Marks the activity dead, ends its open work items and sets its transitions to D, then still
// routes onward from it; that last step is what wSetDeadMarkAct leaves out.
std::uint32_t CQZEng::wCompleteActivityDeadCase(VY_ACTCMPLT*, VY_PROCARG* lpProcArg, char, UWORD* lpuwIsFinished) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  FlowRun run;
  std::uint32_t rc = run.Make(actSeq, Rows(lpProcArg->lpcEDataAct));
  if (rc != 0) return rc;
  std::string p = Params({GetSvrTime(), GetSvrID(), CN2S(procID).GetStr(), CN2S(actSeq).GetStr()});
  if ((rc = Exec(this, qzq::QUERY_ENG_SET_ACT_DEAD, p, nullptr)) != 0) {
    return Logged(procID, "Execute(401130)", rc);
  }
  if ((rc = wAddEvent('A', 'D', "0000000000", procID, actSeq, 0, 0, 0, nullptr, nullptr)) != 0) {
    return Logged(procID, "wAddEvent", rc);
  }
  // Events are asked for without regard to the completion kind, unlike the normal case, which
  // leaves them out for kind 2.
  if ((rc = EndOpenWitems(this, procID, actSeq, true, false)) != 0) return rc;
  if ((rc = wSetStateofTrans(lpProcArg, 'N', 'D')) != 0) return Logged(procID, "wSetStateofTrans", rc);
  // The transition states have so far been changed through the record sets; they are written
  // before the walk to the next activities begins.
  if ((rc = wUpdateActAndTrans(lpProcArg->lpcEDataAct, lpProcArg->lpcEDataTrans)) != 0) return rc;
  return wSetStateofNextActs(run.data.get(), lpProcArg, lpuwIsFinished);
}

// Puts the row back to R when an activity of type G still has work items left. Without a work-item
// set, with another type or with 0 remaining it changes nothing and returns 0.
std::uint32_t CQZEng::wResetStateofActToRun(VY_PROCARG* lpProcArg, VY_WITEMSET* lpWitemSet) {
  if (lpWitemSet == nullptr || lpWitemSet->bTransTypeOfAct != 'G' || lpWitemSet->ulRemainWitemCnt == 0) return 0;
  std::uint32_t rc = FindAct(lpProcArg->lpcEDataAct, lpProcArg->ulActSeq);
  if (rc != 0) {
    // A missing row is reported with the same code that the re-check in wCompleteActivity gives
    // for an unknown activity.
    if (rc == QZ_ERROR_RECORD_NOT_FOUND) rc = QZ_ERROR_INVALID_ACTSEQ;
    xERREX(__FILE__, __LINE__, lpProcArg->ulProcID, "ulProcID = [%lu], ulActSeq = [%lu]\n",
           static_cast<ULONG>(lpProcArg->ulProcID), static_cast<ULONG>(lpProcArg->ulActSeq));
    return rc;
  }
  return lpProcArg->lpcEDataAct->ModRecordByCurPos(1, "State", "R", nullptr);
}

// Takes the same row lock as wCompleteActivity, so the two cannot work on one activity at once.
// The stored state is not judged: each successful call adds 1 to LoopCnt and writes another dead
// event.
std::uint32_t CQZEng::wSetDeadMarkAct(ULONG ulProcID, ULONG ulActSeq) {
  const CN2S proc(ulProcID), seq(ulActSeq);
  CEData procRS(this, "Procs"), act(this, "Act"), trans(this, "Trans");
  VY_PROCARG arg;
  // No ActLoop set is loaded here, so lpcEDataActLoop stays null from the zeroing.
  std::memset(&arg, 0, sizeof arg);
  arg.uwCmpltBy = 1;
  arg.ulProcID = ulProcID;
  arg.ulActSeq = ulActSeq;
  arg.lpcEDataProc = &procRS;
  arg.lpcEDataAct = &act;
  arg.lpcEDataTrans = &trans;
  const std::string p = Params({GetSvrID(), proc.GetStr(), seq.GetStr()});
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_ACT, p, nullptr);
  if (rc != 0) return Logged(ulProcID, "Execute(401104)", rc);
  if ((rc = procRS.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), proc.GetStr(), nullptr)) != 0) return rc;
  // A process that is gone counts as success, since there is nothing left to mark.
  if (Rows(&procRS) == 0) {
    QZENG_TRACE(ulProcID, "There is no such process. ulProcID = %lu, ulActSeq = %lu\n", ulProcID, ulActSeq);
    QZENG_TRACE(ulProcID, "The process might be already deleted or completed.\n");
    return 0;
  }
  if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) return rc;
  if ((rc = FindAct(&act, ulActSeq)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "There is not data. ulProcID = [%lu], ulActSeq = [%lu]\n", ulProcID, ulActSeq);
    // A missing activity is likewise no error, though it is logged; other failures of FindAct are
    // passed on.
    return rc == QZ_ERROR_RECORD_NOT_FOUND ? 0 : rc;
  }
  // The new count is worked out as text for ModRecordByCurPos: a LoopCnt of 2 becomes "3".
  const std::string loops = std::to_string(Num(&act, "LoopCnt") + 1);
  if ((rc = trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) return rc;
  // The cursor is set again right before the change, because ModRecordByCurPos writes to whichever
  // row is current.
  if ((rc = FindAct(&act, ulActSeq)) != 0) return rc;
  rc = act.ModRecordByCurPos(0, "LoopCnt", loops.c_str(), "State", "D", nullptr);
  // A completion time already present is kept; just an empty one on a type B activity is filled
  // with the server time.
  if (rc == 0 && Ch(&act, "Type") == 'B' && Str(&act, "CmpltDTime").empty()) {
    rc = act.FillData("CmpltDTime", GetSvrTime(), 1);
  }
  if (rc != 0) return Logged(ulProcID, "ModRecordByCurPos", rc);
  if ((rc = wAddEvent('A', 'D', "0000000000", ulProcID, ulActSeq, 0, 0, 0, nullptr, nullptr)) != 0) return rc;
  if ((rc = EndOpenWitems(this, ulProcID, ulActSeq, true, false)) != 0) return rc;
  if ((rc = wSetStateofTrans(&arg, 'N', 'D')) != 0) return Logged(ulProcID, "wSetStateofTrans", rc);
  // Writes the changed activity and transitions and stops there, with no call to
  // wSetStateofNextActs.
  return wUpdateActAndTrans(&act, &trans);
}
