// The routing step of one activity, the walk over the transitions of an
// activity with its arrival guard and join decision, the execution of an
// activity by its type and the restart of stopped routes.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzerror_move.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_settings.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// Actor written into event rows when a step is not credited to the calling user.
constexpr const char* kSystemActor = "0000000000";
// Attempts of an arrival whose step met a deadlock or a serialization
// failure (the step is rolled back and run again).
constexpr int kArrivalAttempts = 5;

// strchr also finds the terminating null of the set, so without the first test '\0' would count as
// a member of every set.
bool In(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Records {state, activity} as visited in the run; the count is held at
// the number of Act rows minus one.
void AddVisit(VY_FLOWCTLDATA* flow, char state, ULONG actSeq, ULONG actRows, ULONG procID) {
  if (flow == nullptr || flow->lpVisitAct == nullptr || flow->ulVisitActMax == 0) return;
  // A full array gives up its last entry: with a maximum of 10 and a count of 10, the new visit
  // overwrites index 9.
  if (flow->ulVisitActCnt >= flow->ulVisitActMax) flow->ulVisitActCnt = flow->ulVisitActMax - 1;
  flow->lpVisitAct[flow->ulVisitActCnt].bState = static_cast<signed char>(state);
  flow->lpVisitAct[flow->ulVisitActCnt].ulActSeq = actSeq;
  ++flow->ulVisitActCnt;
  // The limit is the smaller of the row count and the array size. With 5 Act rows the fifth visit
  // brings the count to 5, which writes the error line and sets the count back to 4, so the next
  // visit reuses index 4.
  const ULONG limit = actRows < flow->ulVisitActMax ? actRows : flow->ulVisitActMax;
  if (flow->ulVisitActCnt >= limit && limit > 0) {
    xERREX(__FILE__, __LINE__, procID, "[Error] VisitActCnt = [%lu], ActCnt = [%lu]\n",
           static_cast<ULONG>(flow->ulVisitActCnt), actRows);
    flow->ulVisitActCnt = limit - 1;
  }
}

// The visited entry of the activity, or null.
const VY_VISITACT* FindVisit(const VY_FLOWCTLDATA* flow, ULONG actSeq) {
  // The scan stops at the first match, so for an activity recorded twice the earlier state is the
  // one the walk judges by. A missing array counts as nothing visited.
  for (ULONG i = 0; flow->lpVisitAct != nullptr && i < flow->ulVisitActCnt; ++i) {
    if (flow->lpVisitAct[i].ulActSeq == actSeq) return &flow->lpVisitAct[i];
  }
  return nullptr;
}

}  // namespace

// ---- routing step ---------------------------------------------------------------

std::uint32_t CQZEng::wCheckCurStateOfAct(ULONG ulDepth, VY_PROCARG* lpProcArg, char bActType, char* lpbActState) {
  // Prepares an activity for its state change. From 'E' it clears the error and, at depth 0,
  // repeats the work of the activity. The state left in lpbActState then steers wSetStateofAct:
  // for a type that waits, 'R' makes it complete the activity and 'N' makes it start the activity
  // anew. From other states it only refuses suspended, aborted and terminated activities at depth
  // 0.
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  std::uint32_t rc = 0;
  if (*lpbActState == 'E') {
    if ((rc = wRecoverErrorOccured(procID, actSeq, lpProcArg->uwCmpltBy == 8 ? 0 : 1)) != 0) {
      return Logged(procID, "wRecoverErrorOccured", rc);
    }
    if (ulDepth == 0) {
      if ((rc = FindAct(lpProcArg->lpcEDataAct, actSeq)) != 0) return rc;
      const char sub = Ch(lpProcArg->lpcEDataAct, "SubProcType");
      const ULONG provider = Num(lpProcArg->lpcEDataAct, "ProviderID");
      UWORD finished = 0;
      switch (bActType) {
        case 'B':
          // Sub-type 'S' that has not finished gets 'N', so the following step puts the activity
          // back to 'R' to wait for it. Sub-type 'A', or an 'S' that finished within the call,
          // gets 'R' and is completed by that step.
          if (sub == 'A' || sub == 'S') {
            if ((rc = wCreateSubProcessByAct(lpProcArg, "", &finished)) != 0) {
              return Logged(procID, "wCreateSubProcessByAct", rc);
            }
            *lpbActState = (sub == 'S' && finished == 0) ? 'N' : 'R';
          } else {
            // For the other sub-types the work item is made first; the 'N' set after it becomes
            // 'W' for 'B' and 'T' in wSetStateofAct.
            if ((rc = wCreateWitem(lpProcArg, 'S')) != 0) return Logged(procID, "wCreateWitem", rc);
            *lpbActState = 'N';
          }
          break;
        case 'G':
          if ((rc = wExecAgentApp(procID, actSeq, 0, lpProcArg->lpcEDataAct, lpProcArg->lpcEDataTrans)) != 0) {
            return Logged(procID, "wExecAgentApp", rc);
          }
          *lpbActState = 'R';
          break;
        case 'I':
          *lpbActState = 'R';
          // The provider number also decides what the repeat leaves behind. 100, 110, 120, 160 and
          // 170 answer 'N', so the activity is running again after the step; 121, 130 and 140 keep
          // 'R' and are completed by it. wExecuteCurrentActByActType splits the providers in the
          // same way.
          if (provider == 100 || provider == 110 || provider == 160) {
            rc = wCallSOAPInterfaceToCreateInst(provider, lpProcArg);
            *lpbActState = 'N';
          } else if (provider == 120 || provider == 121) {
            rc = wCallQInterfaceForIn(provider, lpProcArg, &finished);
            if (provider == 120) *lpbActState = 'N';
          } else if (provider == 130 || provider == 140) {
            rc = wCallQInterfaceForOut(provider, lpProcArg, &finished);
          } else if (provider == 170) {
            rc = wCallSOAPInterfaceForEAI(provider, lpProcArg);
            *lpbActState = 'N';
          } else {
            rc = QZ_ERROR_INVALID_CASE_TAG;
            xERREX(__FILE__, __LINE__, procID, "FAct_ProviderID has invalid value (%lu) = %d\n", provider,
                   static_cast<int>(rc));
          }
          if (rc != 0) return rc;
          break;
        case 'M':
          if ((rc = wSendMail(procID, actSeq, 0, 0, lpProcArg->lpcEDataProc)) != 0) return Logged(procID, "wSendMail", rc);
          *lpbActState = 'R';
          break;
        case 'O':
          *lpbActState = 'R';
          if ((rc = wInvokeService(provider, lpProcArg)) != 0) return rc;
          break;
        // These types have no work to repeat, so 'R' sends them straight on to completion.
        case 'P':
        case 'R':
          *lpbActState = 'R';
          break;
        case 'Q':
          if ((rc = wExecActSql(procID, actSeq)) != 0) return Logged(procID, "wExecActSql", rc);
          *lpbActState = 'R';
          break;
        default:
          break;
      }
    } else if (bActType != 'R') {
      *lpbActState = 'N';
    }
    // In a walk (depth above 0) no work is repeated here: the 'N' just set lets wSetStateofAct
    // start the activity afresh. Type 'R' keeps its 'E', by which the execution later sees that
    // its work item need not be created again.
    return 0;
  }
  // Only the activity a run starts from is refused. Deeper in the walk rc stays 0 and the switch
  // in wSetStateofAct decides by the state.
  if (ulDepth == 0) {
    if (*lpbActState == 'S') rc = QZ_ERROR_SUSPENDED_ACT;
    if (*lpbActState == 'A') rc = QZ_ERROR_ABORTED_ACT;
    if (*lpbActState == 'T') rc = QZ_ERROR_TERMINATED_ACT;
    if (rc != 0) xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
  }
  return rc;
}

// Moves one activity to its next state and saves what hangs on it: times, counters, events,
// deadline and the decisions of its outgoing transitions. The same method starts and completes, as
// the new state follows from type and current state: a 'P' activity at depth 0 goes from 'N' to
// 'R' on one call and from 'R' to 'C' on the next. The flags write and tail choose which closing
// steps run. lpbActState may be null; otherwise it receives the new state on success.
std::uint32_t CQZEng::wSetStateofAct(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, char bTransTypeOfAct,
                                     char bLoopTestTime, char* lpbActState, int bRealActor) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  // A missing flow record counts as depth 0, that is, as a step asked for directly and not reached
  // by a walk.
  const ULONG depth = lpFlowCtlData != nullptr ? lpFlowCtlData->ulDepth : 0;
  CEData* act = lpProcArg->lpcEDataAct;
  char newState = 'N';
  std::uint32_t rc = FindAct(act, actSeq);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu]\n", procID, actSeq);
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  const char type = Ch(act, "Type");
  // Copied into locals before the steps below edit and reposition the rows; orgState ends up in
  // PreState.
  const std::string orgState = Str(act, "OrgState"), name = Str(act, "Name");
  char state = Ch(act, "State", 'N');
  const char loopType = Ch(act, "ActLoopType"), eventType = Ch(act, "EventType"), sub = Ch(act, "SubProcType");
  char skip = 0;
  if ((rc = wCheckCurTransTypeOfAct(lpProcArg, &skip)) != 0) return Logged(procID, "wCheckCurTransTypeOfAct", rc);
  QZENG_TRACE(procID, "Engine is now changing activity {procid=%lu, name=%s, type=%c, skip=%d} state.\n", procID,
              name.c_str(), type, skip);

  const bool walk = depth > 0;
  bool write = true;          // the State write of step 8
  bool tail = true;           // step 9
  bool visitMerge = false;    // no write, no tail, recorded as visited
  // Stops a walk that has come back to the activity it started from. Types that complete without
  // waiting would otherwise go round such a circle without end. Types 'B', 'I', 'P', 'R' and 'W'
  // do not ask it, nor does a 'V' with event type 'T'.
  auto guard = [&]() -> std::uint32_t {
    if (walk && lpFlowCtlData != nullptr && actSeq == lpFlowCtlData->ulStartActSeq) {
      const std::uint32_t loop = QZ_ERROR_INFINITE_LOOP;
      xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(loop), CodeName(loop));
      xERREX(__FILE__, __LINE__, procID, "********* Infinite loop error !!!! ********* = %d\n", static_cast<int>(loop));
      return loop;
    }
    return 0;
  };
  // Fills the planned times only where they are empty, so a time planned beforehand survives.
  auto planTimes = [&](bool start, bool cmplt) -> std::uint32_t {
    std::uint32_t r = 0;
    if (start && Str(act, "PlanStartDTime").empty()) r = act->FillData("PlanStartDTime", GetSvrTime(), 1);
    if (r == 0 && cmplt && Str(act, "PlanCmpltDTime").empty()) r = act->FillData("PlanCmpltDTime", GetSvrTime(), 1);
    return r;
  };
  // Puts act back on this activity's row. Calls made in between may leave another row current, and
  // the column helpers work on the current row.
  auto refetch = [&]() -> std::uint32_t { return FindAct(act, actSeq); };

  // A non-zero skip completes the activity without running it: start and completion both get the
  // present time and the deadline is emptied. State and PreState go into the same edit, hence
  // write = false. tail stays true, so counters, event and outgoing transitions are handled as in
  // an ordinary completion.
  if (skip != 0) {
    if (state == 'E') {
      if ((rc = wRecoverErrorOccured(procID, actSeq, 1)) != 0) return Logged(procID, "wRecoverErrorOccured", rc);
      if ((rc = refetch()) != 0) return rc;
    }
    newState = 'C';
    if ((rc = planTimes(true, true)) != 0) return Logged(procID, "FillData", rc);
    rc = act->ModRecordByCurPos(0, "StartDTime", GetSvrTime(), "CmpltDTime", GetSvrTime(), "DeadlineDTime", "", "State",
                                "C", "PreState", orgState.c_str(), nullptr);
    if (rc != 0) return Logged(procID, "ModRecordByCurPos", rc);
    write = false;
  } else {
    if ((rc = wCheckCurStateOfAct(depth, lpProcArg, type, &state)) != 0) return Logged(procID, "wCheckCurStateOfAct", rc);
    // The time is taken anew because wCheckCurStateOfAct may have repeated an agent call, a mail
    // or a SQL step; the times written below should not lie before that work.
    suGetServerTime(m_szSvrTime);
    if ((rc = refetch()) != 0) return rc;
    const char* now = GetSvrTime();
    switch (type) {
      case 'B':
      case 'I':
      case 'P':
      case 'R':
      case 'W':
        // These four are the states an activity starts from; with 'C' and 'D' among them a loop
        // can start it again. It goes to 'R', except that a 'B' with sub-type 'B' or 'T' goes to
        // 'W' and needs one step more, from 'W' to 'R', before it can complete.
        if (In(state, "CDJN")) {
          if (type == 'B' && (sub == 'B' || sub == 'T')) {
            newState = 'W';
          } else {
            newState = 'R';
            if (type == 'R') {
              if ((rc = wResetAdHocPrtcpUseFlag(procID, actSeq)) != 0) return Logged(procID, "wResetAdHocPrtcpUseFlag", rc);
              if ((rc = refetch()) != 0) return rc;
            }
          }
          if ((rc = planTimes(true, false)) == 0) {
            rc = act->ModRecordByCurPos(0, "StartDTime", now, "DeadlineDTime", "", nullptr);
          }
        } else if (In(state, "ERV")) {
          // A second arrival must not complete an activity that still waits for its work. For type
          // 'W' the answer is 'N', on which wExecuteCurrentActByActType returns at once; the other
          // types answer 'R' and are only noted as visited. The value 6 in uwCmpltBy, set in this
          // file once a sub-process or interface call needs no more waiting, lets those other
          // types go on to 'C' even in a walk.
          if (walk && type == 'W') {
            newState = 'N';
            write = tail = false;
          } else if (walk && lpProcArg->uwCmpltBy != 6) {
            newState = 'R';
            write = tail = false;
            visitMerge = true;
          } else {
            newState = 'C';
            if ((rc = planTimes(false, true)) == 0) rc = act->FillData("CmpltDTime", now, 1);
          }
        } else if (state == 'W') {
          // The same rule for 'W': an arrival leaves the row untouched, while a direct step or
          // uwCmpltBy 6 moves it on to 'R'.
          if (type == 'B' && walk && lpProcArg->uwCmpltBy != 6) {
            newState = 'W';
            write = tail = false;
          } else {
            newState = 'R';
          }
        } else {
          // A state not named above starts the activity too, but leaves the planned start as it
          // is.
          newState = 'R';
          rc = act->ModRecordByCurPos(0, "StartDTime", now, "DeadlineDTime", "", nullptr);
        }
        break;
      case 'C':
      case 'E':
      case 'S':
        // These types have no running state. Start and completion are one step with the same time,
        // so the guard has to come before the edit.
        if ((rc = guard()) != 0) return rc;
        newState = 'C';
        if ((rc = planTimes(true, true)) == 0) {
          rc = act->ModRecordByCurPos(0, "StartDTime", now, "CmpltDTime", now, "DeadlineDTime", "", nullptr);
        }
        break;
      case 'G':
      case 'M':
      case 'O':
      case 'Q':
        if ((rc = guard()) != 0) return rc;
        // These types do their work between two calls of this method: the first call sets 'R', the
        // second, made after the work, completes.
        if (In(state, "CDN")) {
          newState = 'R';
          rc = act->FillData("StartDTime", now, 1);
        } else {
          newState = 'C';
          if (type == 'G' || type == 'O') {
            // The post condition is asked on completion only; 0 means there is none. When it is
            // false the activity becomes 'D' instead of 'C': the completion time is still written,
            // but the tail raises no counter and adds no completion event, and the outgoing
            // transitions are decided for a dead activity.
            const ULONG post = Num(act, "PostCondSeq");
            if (post != 0) {
              UWORD isTrue = 1;
              if ((rc = wInterpretCondition('P', procID, actSeq, 0, 0, post, &isTrue)) != 0) {
                return Logged(procID, "wInterpretCondition", rc);
              }
              if ((rc = refetch()) != 0) return rc;
              if (isTrue == 0) newState = 'D';
            }
          }
          if ((rc = planTimes(true, true)) == 0) rc = act->FillData("CmpltDTime", now, 1);
        }
        break;
      case 'V':
        if (In(state, "CDN")) {
          // Event type 'T' is left out of the guard, so a walk may return to it. If it is already
          // running then, the branch below leaves its row alone and answers 'R'.
          if (eventType != 'T' && (rc = guard()) != 0) return rc;
          newState = 'R';
          rc = act->ModRecordByCurPos(0, "StartDTime", now, "DeadlineDTime", "", nullptr);
        } else if (walk && eventType == 'T') {
          newState = 'R';
          write = tail = false;
        } else {
          if (eventType != 'T' && (rc = guard()) != 0) return rc;
          newState = 'C';
          if ((rc = planTimes(true, true)) == 0) rc = act->FillData("CmpltDTime", now, 1);
        }
        break;
      default:
        // A type the switch does not know is put back to 'N'. write stays true, so that state is
        // saved, but no event, deadline or transition follows from it.
        newState = 'N';
        tail = false;
        break;
    }
    if (rc != 0) return Logged(procID, "ModRecordByCurPos", rc);
  }

  // PreState takes the OrgState read at entry, not the working state that wCheckCurStateOfAct may
  // have changed.
  if (write) {
    const char st[2] = {newState, '\0'};
    rc = act->ModRecordByCurPos(0, "State", st, "PreState", orgState.c_str(), nullptr);
    if (rc != 0) return Logged(procID, "ModRecordByCurPos", rc);
  }
  // The branches that clear tail leave the row unsaved, apart from the default case: it alone
  // keeps write true and so needs the update here.
  if (!tail) {
    if (visitMerge) AddVisit(lpFlowCtlData, newState, actSeq, Rows(act), procID);
    if (newState == 'N' && write && (rc = wUpdateActAndTrans(act, nullptr)) != 0) return rc;
    if (lpbActState != nullptr) *lpbActState = newState;
    return 0;
  }

  // Tail.
  if (newState == 'C') {
    if ((rc = wIncrementLoopAndCmpltCnt(act, 0)) != 0) return Logged(procID, "wIncrementLoopAndCmpltCnt", rc);
    // SearchRecord answers 0 when the row is found. A missing loop row is passed over here,
    // whereas wSetStateofNextActOne fails the arrival for it.
    if (loopType == 'S' && lpProcArg->lpcEDataActLoop != nullptr &&
        lpProcArg->lpcEDataActLoop->SearchRecord("ActSeq", CN2S(actSeq).GetStr(), nullptr) == 0) {
      if ((rc = wIncrementActLoopLoopCnt(lpProcArg->lpcEDataActLoop, 1)) != 0) {
        return Logged(procID, "wIncrementActLoopLoopCnt", rc);
      }
    }
    if (type != 'S' && type != 'E') {
      const bool byClient = lpProcArg->uwCmpltBy == 4 || lpProcArg->uwCmpltBy == 8;
      // The user is credited with the first counted completion only. Say a user completes activity
      // 3 with uwCmpltBy 4 while the count is 0: the event carries the user's id. The service
      // activity reached next comes with uwCmpltBy 1, so its event carries the system actor.
      const char* actor = byClient && m_ulNumCompletedActivities == 0 ? GetUsrID() : kSystemActor;
      if ((rc = wAddEvent('A', 'C', actor, procID, actSeq, 0, 0, 0, nullptr, nullptr)) != 0) {
        return Logged(procID, "wAddEvent", rc);
      }
    }
    // Raised after the event is written, because the choice of the actor above needs to see 0 for
    // the first completion. Types 'S' and 'E' write no event but are counted all the same.
    if (lpProcArg->uwCmpltBy == 4 || lpProcArg->uwCmpltBy == 8) ++m_ulNumCompletedActivities;
  } else if (newState == 'R' && type != 'Q') {
    if ((rc = refetch()) != 0) return rc;
    const char dlType = Ch(act, "DeadlineType");
    // Types 'P', 'R' and 'B' get no deadline at this point, nor does a DeadlineType outside the
    // listed letters.
    if (!In(type, "PRB") && sub != 'B' && sub != 'T' && In(dlType, "ACDHMQRTWY")) {
      rc = wAddDeadlineForAct("NoCalendar", dlType, procID, actSeq, act, GetSvrTime(), Num(act, "Deadline"), type);
      if (rc != 0) return Logged(procID, "wAddDeadlineForAct", rc);
      if ((rc = refetch()) != 0) return rc;
    }
    // Only these two types log their start here. The calls in this file pass 0 for bRealActor, so
    // starts made by the walk are credited to the system actor; an empty user id falls back to it
    // too.
    if (type == 'P' || type == 'R') {
      const char* actor = bRealActor != 0 && GetUsrID()[0] != '\0' ? GetUsrID() : kSystemActor;
      if ((rc = wAddEvent('A', 'R', actor, procID, actSeq, 0, 0, 0, nullptr, nullptr)) != 0) {
        return Logged(procID, "wAddEvent", rc);
      }
    }
  }
  // The activity is saved alone first. Its transitions follow in a second update, once
  // wSetStateofTrans has decided them from the new state.
  if ((rc = wUpdateActAndTrans(act, nullptr)) != 0) return rc;
  const bool completed = newState == 'C';
  if (completed) {
    if (actSeq != 1 && (rc = wDelDeadline(procID, actSeq, 0)) != 0) return Logged(procID, "wDelDeadline", rc);
    // The completed row commits together with its decided transitions
    // below; only a loop tested after each run, whose transitions its
    // caller decides, commits it now.
    if (bLoopTestTime == 'A' && (rc = wSeparateDBTrans(0, 1, 1)) != 0) return Logged(procID, "wSeparateDBTrans", rc);
  }
  // The transitions are decided for 'R' and 'D' as well, but only a completion is committed here;
  // for the other states the commit is left to the caller.
  if (!(newState == 'C' && bLoopTestTime == 'A')) {
    rc = wSetStateofTrans(lpProcArg, bTransTypeOfAct, newState);
    if (rc != 0) {
      // What Logged returns is dropped on purpose: rc keeps the code, so that a failed decision
      // and a failed save meet in the same handling below.
      Logged(procID, "wSetStateofTrans", rc);
    } else if ((rc = wUpdateActAndTrans(act, lpProcArg->lpcEDataTrans)) == 0 && newState == 'C') {
      if ((rc = wSeparateDBTrans(0, 1, 1)) != 0) Logged(procID, "wSeparateDBTrans", rc);
    }
    // With a lost connection no error mark could be written, so that code goes straight back to
    // the caller.
    if (rc != 0 && completed && !QZIsLostConnection(rc)) {
      // A decision that split the transaction (loop reset, dead check) may
      // have committed the completed row before it failed: the activity is
      // marked in error, never left 'C' with undecided transitions, so that
      // a repeated completion or the restart decides them.
      EndTrans(rc, 0, 1);
      // The mark is set after the failed work has been ended, so it is not undone together with
      // it. If setting it fails, that is only logged and the first error remains the answer.
      if (wSetErrorOccured(procID, actSeq, 0, nullptr, static_cast<int>(rc)) != 0) {
        xERREX(__FILE__, __LINE__, procID, "wSetErrorOccured() after an undecided completion\n");
      }
      // Opens a transaction again, because the caller goes on working in one after a failure too.
      BeginTrans(0, 0);
      return rc;
    }
    if (rc != 0) return rc;
  }
  // Recorded last, so an activity whose step failed does not count as visited. At depth 0 nothing
  // is recorded, because the start activity is known from ulStartActSeq.
  if (walk) AddVisit(lpFlowCtlData, newState, actSeq, Rows(act), procID);
  if (lpbActState != nullptr) *lpbActState = newState;
  QZENG_TRACE(procID,
              "Engine completed changing activity {procid=%lu, name=%s, type=%c, skip=%d] state to '%c'. "
              "ErrorCode=%d\n",
              procID, name.c_str(), type, skip, newState, 0);
  return 0;
}

// ---- walk, arrival guard, arrival step --------------------------------------------

std::uint32_t CQZEng::wSetStateofNextActs(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, UWORD* lpIsFinished) {
  // Follows the decided transitions that leave lpProcArg->ulActSeq. Each arrival goes through
  // wCheckAndCallFuncForNextAct, which can lead back here for the activity just passed, so the
  // walk runs depth first. All levels share act and trans, and a level has to set their positions
  // again after each call. An arrival that fails ends the walk with its code.
  const ULONG procID = lpProcArg->ulProcID, fromAct = lpProcArg->ulActSeq;
  CEData* act = lpProcArg->lpcEDataAct;
  CEData* trans = lpProcArg->lpcEDataTrans;
  const bool checkVisited = GetCheckVisitedTransition() != 0;
  // Only the first level looks for 'X' joins; deeper levels use its answer. A single activity with
  // such a join gives every level two passes: pass 0 serves arrivals at 'X' joins, pass 1 all
  // others. Without one, a single pass serves every join type.
  if (lpFlowCtlData->ulDepth == 0) {
    lpFlowCtlData->uwExistsXORJoin = 0;
    const ULONG n = Rows(act);
    for (ULONG i = 0; i < n; ++i) {
      if (act->MoveToPos(i) == 0 && Ch(act, "JoinType") == 'X') {
        lpFlowCtlData->uwExistsXORJoin = 1;
        break;
      }
    }
    lpFlowCtlData->ulMaxTraverseCnt = lpFlowCtlData->uwExistsXORJoin != 0 ? 2 : 1;
  }
  // This method does not lower the depth again on return. It tells whether the run has left its
  // starting activity, which wSetStateofAct tests as depth > 0, and is no measure of nesting.
  ++lpFlowCtlData->ulDepth;
  std::uint32_t rc = 0;
  for (ULONG pass = 0; pass < lpFlowCtlData->ulMaxTraverseCnt && pass < 2; ++pass) {
    // Both lists live in the shared flow record, so a deeper level empties them too. The loop of
    // this level still does not go back to an earlier position, because i only grows.
    if (checkVisited) lpFlowCtlData->ulNumTransVisited[0] = lpFlowCtlData->ulNumTransVisited[1] = 0;
    // Moves by index on every turn, since the arrival below may leave trans on another row. The
    // loop ends at the first position that MoveToPos refuses.
    for (ULONG i = 0; trans->MoveToPos(i) == 0; ++i) {
      if (Num(trans, "FromNode") != fromAct) continue;
      if (checkVisited) {
        const ULONG seq = Num(trans, "TransSeq");
        if (seq != 0) {
          std::uint32_t& used = lpFlowCtlData->ulNumTransVisited[pass];
          bool seen = false;
          for (ULONG k = 0; k < used && k < QZ_MAX_TRANSITIONS; ++k) {
            if (lpFlowCtlData->transVisited[pass][k] == seq) {
              seen = true;
              break;
            }
          }
          if (seen) continue;
          // When the list is full the transition is still followed; it is just not remembered, and
          // a trace line says so.
          if (used < QZ_MAX_TRANSITIONS) {
            lpFlowCtlData->transVisited[pass][used++] = seq;
          } else {
            QZENG_TRACE(procID,
                        "This process has more than %u transitions. Please report this problem to the product "
                        "vendor. QZ_MAX_TRANSITIONS needs to be increased.\n",
                        QZ_MAX_TRANSITIONS);
          }
        } else {
          QZENG_TRACE(procID, "Internal error: a transition of activity %lu has TransSeq 0\n", fromAct);
        }
      }
      const char tstate = Ch(trans, "State");
      // Only decided transitions are followed, 'C' as taken and 'D' as dead; one in another state
      // is left alone.
      if (tstate != 'C' && tstate != 'D') continue;
      const ULONG toNode = Num(trans, "ToNode");
      if (toNode == 0) continue;
      // An activity is entered once per run, with one exception: recorded as 'D' and now reached
      // over a 'C' transition, it is entered after all, since a live route outweighs the dead one.
      // Recorded as 'C', it is passed over for either kind.
      if (const VY_VISITACT* v = FindVisit(lpFlowCtlData, toNode); v != nullptr) {
        if (!(tstate == 'C' && v->bState == 'D')) continue;
      }
      if (FindAct(act, toNode) != 0) {
        xERREX(__FILE__, __LINE__, procID, "Cannot find the next activity\n");
        continue;
      }
      if (tstate == 'D') {
        // A loop transition that was not taken spreads no dead path; its target stays as it is.
        if (IsLoopKind(Ch(trans, "Type", 'N'))) continue;
        const char nextState = Ch(act, "State"), nextJoin = Ch(act, "JoinType");
        // The target is dead already. Noting it before the arrival makes further dead transitions
        // into it drop out at the FindVisit test, while a live one still gets through.
        if (nextState == 'D' && ((pass == 0 && nextJoin == 'X') || (pass == 1 && nextJoin == 'A'))) {
          AddVisit(lpFlowCtlData, 'D', toNode, Rows(act), procID);
        }
      }
      const char join = Ch(act, "JoinType");
      if (lpFlowCtlData->uwExistsXORJoin != 0) {
        if (pass == 0 && join != 'X') continue;
        if (pass == 1 && join == 'X') continue;
      }
      // The arrival takes its source and target from the current row of trans, so position i is
      // set again right before the call.
      if (trans->MoveToPos(i) != 0) break;
      if ((rc = wCheckAndCallFuncForNextAct(lpFlowCtlData, lpProcArg, tstate, toNode, lpIsFinished)) != 0) {
        return Logged(procID, "wCheckAndCallFuncForNextAct", rc);
      }
      // Once the process is finished no further route may start; each level of the walk sees the
      // flag and returns.
      if (lpIsFinished != nullptr && *lpIsFinished == 1) return 0;
    }
  }
  return 0;
}

// Runs one arrival as a step that can fail on its own. A guarded update first claims the target
// activity, then wSetStateofNextActOne does the work. A failed step is rolled back and, depending
// on the code, run again, handed to the caller or recorded as an error of the target activity. In
// that last case, and when the guard finds the row changed, the answer is 0 so that the other
// routes go on; 0 does not prove that the activity was entered.
std::uint32_t CQZEng::wCheckAndCallFuncForNextAct(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                                  char bTransState, ULONG ulToNode, UWORD* lpIsFinished) {
  const ULONG procID = lpProcArg->ulProcID;
  CEData* act = lpProcArg->lpcEDataAct;
  CEData* trans = lpProcArg->lpcEDataTrans;
  // Every attempt returns to this position, also after the rows were read again, so the transition
  // query has to keep delivering its rows in the same order.
  const ULONG transPos = CurPos(trans);
  std::uint32_t rc = 0;
  for (int attempt = 1;; ++attempt) {
    if ((rc = FindAct(act, ulToNode)) != 0) return rc;
    const std::string orgState = Str(act, "OrgState");
    const std::string loopCnt = std::to_string(Num(act, "LoopCnt"));
    ULONG actInfo = Num(act, "ActInfo");
    // The guard is given the loop count and the first letter of OrgState as they were read, for
    // instance 2 and "R"; an empty OrgState is passed as "N". If no row is changed, the activity
    // no longer matches what this run has in memory.
    const std::string p = Params({GetSvrID(), CN2S(procID).GetStr(), CN2S(ulToNode).GetStr(), loopCnt,
                                  orgState.empty() ? std::string("N") : orgState.substr(0, 1)});
    ULONG changed = 0;
    if ((rc = Exec(this, qzq::QUERY_ENG_GUARD_ACT_ARRIVAL, p, &changed)) != 0) {
      return Logged(procID, "Execute(401114)", rc);
    }
    if (changed == 0) {
      // Another transaction changed the activity since the rows were read:
      // the arrival is left to it.
      if (FindAct(act, ulToNode) == 0) DropRowEdits(act);
      return 0;
    }
    trans->MoveToPos(transPos);
    if (FindAct(act, ulToNode) != 0) return QZ_ERROR_INVALID_ACTSEQ;
    const std::uint32_t stepRc = wSetStateofNextActOne(lpFlowCtlData, lpProcArg, bTransState, lpIsFinished);
    if (stepRc == 0) return 0;
    const bool retry = QZNextMoveAfter(stepRc, true) == QZNextMove::kRetryTransaction && !QZIsLostConnection(stepRc);
    // Without m_uwTransDivFlag 1 a failure that cannot be retried goes back at once, and the
    // transaction is left as it is for the caller.
    if (m_uwTransDivFlag != 1 && !retry) return stepRc;
    // The step is rolled back alone.
    EndTrans(stepRc, 0, 1);
    xERREX(__FILE__, __LINE__, procID, "%s, Error %d occurred on activity {procid=%lu, actseq=%lu}\n",
           "wCheckAndCallFuncForNextAct()", static_cast<int>(stepRc), procID, ulToNode);
    auto reload = [&]() -> std::uint32_t {
      const CN2S proc(procID);
      std::uint32_t r = act->GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
      if (r == 0) r = trans->GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
      return r;
    };
    // With kArrivalAttempts at 5, a failure in attempts 1 to 4 leads to another run and the fifth
    // falls through to the error handling. The rows must be read again because the rollback took
    // back changes that they still show.
    if (retry && attempt < kArrivalAttempts) {
      // A deadlock or serialization failure is no error of the activity: the
      // arrival runs again on fresh rows.
      if ((rc = BeginTrans(0, 0)) != 0) return rc;
      if ((rc = reload()) != 0) return Logged(procID, "reload", stepRc);
      trans->MoveToPos(transPos);
      continue;
    }
    // Reached with the flag off only after the last attempt of a retryable failure. The rollback
    // has been done by then, so a new transaction is opened before the code is returned.
    if (m_uwTransDivFlag != 1) {
      BeginTrans(0, 0);
      return stepRc;
    }
    CEData proc(this, "Procs");
    std::uint32_t r = proc.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), CN2S(procID).GetStr(), nullptr);
    char procState = 0;
    if (r == 0 && Rows(&proc) > 0 && proc.MoveToPos(0) == 0) procState = Ch(&proc, "State");
    // Without a process row or state nobody can tell whether an error may still be marked, so the
    // failure of the step itself is returned.
    if (r != 0 || procState == 0) {
      xERREX(__FILE__, __LINE__, procID, "CEData.GetRecord(401000) = %d\n", static_cast<int>(r));
      BeginTrans(0, 0);
      return stepRc;
    }
    if (In(procState, "TAC")) {
      // A failure met after the process finished ends the walk.
      xERREX(__FILE__, __LINE__, procID, "Process was Finished(%c) and can't be changed to error status.\n", procState);
      xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(stepRc), CodeName(stepRc));
      BeginTrans(0, 0);
      if (lpIsFinished != nullptr) *lpIsFinished = 1;
      return 0;
    }
    // Called between the rollback and the next BeginTrans, so the mark is no part of the step that
    // was undone. actInfo was read before the step for this call, since the rows in memory no
    // longer match the database.
    if ((r = wManageProcessingErrorOnActivity(procID, ulToNode, static_cast<int>(stepRc), &actInfo, lpIsFinished)) !=
        0) {
      xERREX(__FILE__, __LINE__, procID, "wManageProcessingErrorOnActivity() = %d\n", static_cast<int>(r));
      BeginTrans(0, 0);
      return stepRc;
    }
    if ((r = BeginTrans(0, 0)) != 0) return r;
    // The rest of the walk must see the rows as they are after the rollback and the error mark.
    if ((r = reload()) != 0) {
      xERREX(__FILE__, __LINE__, procID, "reload() = %d\n", static_cast<int>(r));
      return stepRc;
    }
    return 0;
  }
}

namespace {

// A looping activity whose "B" condition is false at its first arrival is
// passed over like a skipped activity: completed at once and routed past.
std::uint32_t PassOver(CQZEng* eng, VY_FLOWCTLDATA* flow, VY_PROCARG* arg, char transType, UWORD* lpIsFinished) {
  CEData* act = arg->lpcEDataAct;
  std::uint32_t rc = FindAct(act, arg->ulActSeq);
  if (rc != 0) return rc;
  const std::string orgState = Str(act, "OrgState");
  // The order counts: the activity is saved as completed, its transitions are decided from that,
  // both are saved and committed, and only then does the walk go on. Unlike the tail of
  // wSetStateofAct, this code adds no event and raises no counter itself.
  rc = act->ModRecordByCurPos(0, "StartDTime", eng->GetSvrTime(), "CmpltDTime", eng->GetSvrTime(), "DeadlineDTime",
                              "", "State", "C", "PreState", orgState.c_str(), nullptr);
  if (rc == 0) rc = eng->wUpdateActAndTrans(act, nullptr);
  if (rc == 0) rc = eng->wSetStateofTrans(arg, transType, 'C');
  if (rc == 0) rc = eng->wUpdateActAndTrans(act, arg->lpcEDataTrans);
  if (rc == 0) rc = eng->wSeparateDBTrans(0, 1, 1);
  if (rc != 0) return rc;
  AddVisit(flow, 'C', arg->ulActSeq, Rows(act), arg->ulProcID);
  return eng->wSetStateofNextActs(flow, arg, lpIsFinished);
}

}  // namespace

// Decides whether the arrival over the current row of trans lets the target activity go on. The
// first half sets complete from the kind of transition and the join type; the second half executes
// the activity once or drives its loop. While a join still waits, the answer is 0 and nothing is
// executed. The caller must have placed trans on the arriving transition.
std::uint32_t CQZEng::wSetStateofNextActOne(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, char bTransState,
                                            UWORD* lpIsFinished) {
  const ULONG procID = lpProcArg->ulProcID;
  CEData* act = lpProcArg->lpcEDataAct;
  CEData* trans = lpProcArg->lpcEDataTrans;
  // A copy, so that the new target and uwCmpltBy do not reach the caller's loop; the row sets it
  // points to remain shared.
  VY_PROCARG next = *lpProcArg;
  const ULONG toNode = Num(trans, "ToNode"), fromNode = Num(trans, "FromNode");
  const char ttype = Ch(trans, "Type", 'N');
  std::uint32_t rc = FindAct(act, toNode);
  if (rc != 0) return rc;
  const char transType = Ch(act, "TransType", 'N'), actType = Ch(act, "Type"), loopType = Ch(act, "ActLoopType");
  char state = Ch(act, "State", 'N');
  const std::string orgState = Str(act, "OrgState");
  char join = Ch(act, "JoinType", 'A');
  if (join == '?') join = 'A';
  const ULONG mergeCond = Num(act, "MergeCondSeq");
  // SpcFromNode names the source when one transition decided the arrival. It is cleared first and
  // filled for loop transitions and for the joins 'X' and 'D': an arrival from activity 4 at an
  // 'X' join leaves "4", at an 'A' join "0".
  if ((rc = act->FillData("SpcFromNode", "0", 1)) != 0) return Logged(procID, "FillData", rc);
  const CN2S fromText(fromNode), proc(procID), to(toNode);

  bool complete = false;
  // A loop transition enters without asking the join, since waiting for the other incoming
  // transitions would hold up the next round.
  if (IsLoopKind(ttype)) {
    complete = true;
    if ((rc = act->FillData("SpcFromNode", fromText.GetStr(), 1)) != 0) return rc;
  } else if (join == 'X' && bTransState == 'D') {
    complete = false;
  } else if (actType == 'C' && join == 'C') {
    // A live arrival is enough to look at the merge condition; a dead one counts only if the check
    // over all incoming transitions agrees.
    UWORD ok = 1;
    if (bTransState != 'C') {
      if ((rc = wCheckCompleteAllTransBySP(procID, toNode, act, trans, &ok)) != 0) return rc;
    }
    if (ok != 0) {
      const std::string p = Params({GetSvrID(), proc.GetStr(), to.GetStr()});
      // A merge condition opens the join once. Suppose three transitions arrive and the condition
      // turns true at the second: that arrival writes the fired mark and goes on, and the third
      // finds a count above 0 and leaves complete false.
      if (mergeCond != 0) {
        ULONG fired = 0;
        if ((rc = GetRecordCnt(410, qzq::QUERY_ENG_COUNT_FIRED_MERGE, p.c_str(), &fired)) != 0) return rc;
        if (fired == 0) {
          UWORD isTrue = 0;
          rc = wInterpretCondition('P', procID, lpProcArg->ulActSeq, lpProcArg->ulWitemSeq, lpProcArg->ulResponse,
                                   mergeCond, &isTrue);
          if (rc != 0) return Logged(procID, "wInterpretCondition", rc);
          if (isTrue != 0) {
            if ((rc = Exec(this, qzq::QUERY_ENG_MARK_MERGE_FIRED, p, nullptr)) != 0) {
              return Logged(procID, "Execute(401218)", rc);
            }
            complete = true;
          }
        }
      } else {
        ULONG count = 1;
        if ((rc = GetRecordCnt(410, qzq::QUERY_ENG_COUNT_TRANS_TO_ACT, p.c_str(), &count)) != 0) return rc;
        // Without a merge condition only one incoming transition leaves no doubt. A count of 1
        // opens the join; 0, 2 or more fails the arrival.
        if (count != 1) {
          rc = QZ_ERROR_EMPTY_MERGE_COND;
          xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
          return rc;
        }
        complete = true;
      }
    }
  } else {
    UWORD ok = 0;
    if ((rc = wCheckCompleteAllTransBySP(procID, toNode, act, trans, &ok)) != 0) return rc;
    UWORD second = 0;
    uGetCheckSecondDeadTransitionFlag(&second);
    // The second check concerns dead arrivals at an activity that has already left 'N', and is
    // made only while its setting is on. It is asked only after the first check agreed, and gets
    // ok to change.
    if (second != 0 && ok != 0 && !orgState.empty() && orgState[0] != 'N' && join != 'C' && bTransState == 'D') {
      if ((rc = wCheckSecondDeadTransBySP(procID, toNode, &ok)) != 0) return rc;
    }
    complete = ok != 0;
    // FindAct is part of the condition: if it fails, the branch is skipped and its code is
    // returned after the block.
    if (complete && (rc = FindAct(act, toNode)) == 0) {
      if (join == 'X' || join == 'D') {
        if ((rc = act->FillData("SpcFromNode", fromText.GetStr(), 1)) != 0) return rc;
      } else if (join == 'P') {
        // With join 'P' the complete set of arrivals may still mean a dead activity. The question
        // goes out on a copy with work item and response set to 0, so neither lpProcArg nor next
        // is touched.
        VY_PROCARG probe = *lpProcArg;
        probe.ulActSeq = toNode;
        probe.ulWitemSeq = 0;
        probe.ulResponse = 0;
        UWORD dead = 0;
        if ((rc = wCheckDeadBySP(&probe, &dead)) != 0) return rc;
        if (dead != 0) {
          const std::string p = Params({GetSvrTime(), GetSvrID(), proc.GetStr(), to.GetStr()});
          if ((rc = Exec(this, qzq::QUERY_ENG_SET_ACT_DEAD, p, nullptr)) != 0) {
            return Logged(procID, "Execute(401130)", rc);
          }
          if ((rc = wAddEvent('A', 'D', kSystemActor, procID, toNode, 0, 0, 0, nullptr, nullptr)) != 0) return rc;
          probe.uwCmpltBy = 1;
          // The target has been written as dead without passing through wSetStateofAct, so its
          // outgoing transitions have to be decided and saved here; complete = false then keeps it
          // from being executed.
          if ((rc = wSetStateofTrans(&probe, 'N', 'D')) != 0) return Logged(procID, "wSetStateofTrans", rc);
          if ((rc = wUpdateActAndTrans(act, trans)) != 0) return rc;
          complete = false;
        }
      }
    }
    if (rc != 0) return rc;
  }

  // The value 1 keeps this arrival apart from a completion by the client (4 or 8) and from
  // finished work (6), which wSetStateofAct treats differently.
  next.uwCmpltBy = 1;
  next.ulActSeq = toNode;
  next.ulWitemSeq = 0;
  next.ulResponse = 0;
  if (!complete) {
    // The join does not open, but an activity that was dead on entry is walked past, so that dead
    // routes reach the joins behind it.
    if (state == 'D') return wSetStateofNextActs(lpFlowCtlData, &next, lpIsFinished);
    return 0;
  }
  if ((rc = FindAct(act, toNode)) != 0) return rc;
  if (loopType != 'S') {
    return wExecuteCurrentActByActType(lpFlowCtlData, &next, transType, 'N', &state, lpIsFinished);
  }

  // Activity loop.
  CEData* loops = lpProcArg->lpcEDataActLoop;
  // A looping activity needs its ActLoop row for the test time; without it the arrival fails
  // before anything is executed.
  if (loops == nullptr || loops->SearchRecord("ActSeq", to.GetStr(), nullptr) != 0) {
    xERREX(__FILE__, __LINE__, procID, "No such ActLoop record. ulActSeq => [%lu]\n", toNode);
    return QZ_ERROR_RECORD_NOT_FOUND;
  }
  const char testTime = Ch(loops, "TestTime");
  // These flags tell who drives the loop. Types 'G', 'M', 'O', 'Q' and sub-processes of sub-type
  // 'A' need no waiting, so all their rounds run below. The once types are only started here, and
  // their later rounds are not part of this call.
  const bool automatic = In(actType, "GMOQ");
  const bool asyncSub = actType == 'B' && Ch(act, "SubProcType") == 'A';
  const bool once = (actType == 'B' && In(Ch(act, "SubProcType"), "BST")) || In(actType, "PRI");
  auto test = [&](UWORD* cond) -> std::uint32_t {
    *cond = 0;
    return wCheckLoopCondofAct(&next, testTime, cond);
  };
  // One round is execute, then step. For the types looped here wExecuteCurrentActByActType does
  // the work and returns without completing the activity, which step then does.
  auto execute = [&](char lt) -> std::uint32_t {
    if ((rc = FindAct(act, toNode)) != 0) return rc;
    return wExecuteCurrentActByActType(lpFlowCtlData, &next, transType, lt, &state, lpIsFinished);
  };
  auto step = [&](char lt) -> std::uint32_t {
    return wSetStateofAct(lpFlowCtlData, &next, transType, lt, &state, 0);
  };
  UWORD cond = 0;
  if (testTime == 'B') {
    if ((rc = test(&cond)) != 0) return rc;
    // Test time 'B' asks before the first round, so a loop can end with no round at all.
    if (cond == 0) return PassOver(this, lpFlowCtlData, &next, transType, lpIsFinished);
    if (automatic) {
      // If the condition answers true, true, false, the first answer came from the test above and
      // two rounds are run. The walk leaves the activity once, after the last round, and the first
      // failing call ends the loop with its code.
      while (cond != 0) {
        if ((rc = execute('N')) != 0 || (rc = step('N')) != 0 || (rc = test(&cond)) != 0) return rc;
      }
      return wSetStateofNextActs(lpFlowCtlData, &next, lpIsFinished);
    }
    if (asyncSub) {
      while (cond != 0) {
        if ((rc = execute('B')) != 0) return rc;
        // Nobody waits for this sub-process. With a value other than 6, wSetStateofAct would take
        // the step for a second arrival and leave the activity in 'R'.
        next.uwCmpltBy = 6;
        if ((rc = step('B')) != 0 || (rc = test(&cond)) != 0) return rc;
      }
      return wSetStateofNextActs(lpFlowCtlData, &next, lpIsFinished);
    }
    if (once) return execute('B');
    return 0;
  }
  if (testTime == 'A') {
    if (automatic || asyncSub) {
      // Test time 'A' asks after each round, so at least one is run. The 'A' given to step makes
      // wSetStateofAct commit the completed row but leave its transitions open, since another
      // round may follow.
      do {
        if ((rc = execute('A')) != 0) return rc;
        if (asyncSub) next.uwCmpltBy = 6;
        if ((rc = step('A')) != 0 || (rc = test(&cond)) != 0) return rc;
      } while (cond != 0);
    } else if (once) {
      if ((rc = execute('A')) != 0) return rc;
    }
    if ((rc = FindAct(act, toNode)) != 0) return rc;
    // The loop is over, so the transitions held back by the rounds are decided, saved and
    // committed now. An activity of a once type that is still waiting is not 'C' here, and the
    // arrival simply ends.
    if (Ch(act, "State") == 'C') {
      if ((rc = wSetStateofTrans(&next, transType, 'C')) != 0) return Logged(procID, "wSetStateofTrans", rc);
      if ((rc = wUpdateActAndTrans(act, trans)) != 0) return rc;
      if ((rc = wSeparateDBTrans(0, 1, 1)) != 0) return rc;
      if (automatic || asyncSub) return wSetStateofNextActs(lpFlowCtlData, &next, lpIsFinished);
    }
    return 0;
  }
  // A loop test time other than "A" or "B" fails the arrival.
  rc = QZ_ERROR_INVALID_CASE_TAG;
  xERREX(__FILE__, __LINE__, procID, "TestTime of activity %lu has invalid value (%c) = %d\n", toNode,
         testTime != '\0' ? testTime : ' ', static_cast<int>(rc));
  return rc;
}

// ---- execution by type -------------------------------------------------------------

std::uint32_t CQZEng::wExecuteCurrentActByActType(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                                  char bTransTypeOfAct, char bLoopTestTime, char* lpbActState,
                                                  UWORD* lpIsFinished) {
  // Starts an activity and does what its type asks for. wSetStateofAct sets the new state, the
  // start is committed, and the switch creates the work item or sub-process or makes the call.
  // Where the work ends within the call, a second step completes the activity and the walk goes on
  // from it; otherwise the method returns with the activity still waiting.
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  CEData* act = lpProcArg->lpcEDataAct;
  // Kept because *lpbActState is overwritten below. The cases 'R' and 'B' need the state on entry
  // to tell a fresh start from an activity whose work item or sub-process exists already.
  const char entry = lpbActState != nullptr ? *lpbActState : 'N';
  std::uint32_t rc = FindAct(act, actSeq);
  if (rc != 0) return rc;
  const char type = Ch(act, "Type"), sub = Ch(act, "SubProcType"), loopType = Ch(act, "ActLoopType");
  const ULONG actInfo = Num(act, "ActInfo"), provider = Num(act, "ProviderID");
  const std::string name = Str(act, "Name");
  char decided = 'N';
  if ((rc = wSetStateofAct(lpFlowCtlData, lpProcArg, bTransTypeOfAct, bLoopTestTime, &decided, 0)) != 0) return rc;
  if (lpbActState != nullptr) *lpbActState = decided;
  // Here 'N' means that the step started nothing, as for a 'W' activity that was already running
  // when the walk met it.
  if (decided == 'N') return 0;
  char skip = 0;
  if ((rc = wCheckCurTransTypeOfAct(lpProcArg, &skip)) != 0) return rc;
  // wSetStateofAct has completed the skipped activity and decided its transitions, so only the
  // walk remains. skip is asked for again because that method does not hand it out.
  if (skip != 0) return wSetStateofNextActs(lpFlowCtlData, lpProcArg, lpIsFinished);
  // A wait activity commits its start together with its event below.
  if (type != 'W' && (rc = wSeparateDBTrans(0, 1, 1)) != 0) return Logged(procID, "wSeparateDBTrans", rc);
  // The rounds of a looping activity belong to wSetStateofNextActOne, so the cases 'B', 'G', 'M',
  // 'O' and 'Q' return before their second step.
  const bool looping = loopType == 'S';
  // The second call finds the row in 'R' and so completes it, which also decides the outgoing
  // transitions.
  auto stepAgain = [&](char transType, char* out) -> std::uint32_t {
    return wSetStateofAct(lpFlowCtlData, lpProcArg, transType, bLoopTestTime, out, 0);
  };
  auto walk = [&]() { return wSetStateofNextActs(lpFlowCtlData, lpProcArg, lpIsFinished); };
  auto events = [&]() { return wProcessIntermediateEvent(lpFlowCtlData, lpProcArg, actInfo, 0, lpIsFinished); };
  auto commit = [&]() { return wSeparateDBTrans(0, 1, 1); };
  switch (type) {
    case 'P':
      QZENG_TRACE(procID, "Engine will now create normal workitem (processid=%lu, activity=%s)\n", procID, name.c_str());
      rc = wCreateWitem(lpProcArg, 'N');
      QZENG_TRACE(procID, "Engine created normal workitem (processid=%lu, activity=%s) errCode=%d\n", procID,
                  name.c_str(), static_cast<int>(rc));
      // Work item and intermediate events are committed together; if either fails, the method
      // returns before the commit.
      if (rc == 0 && (rc = events()) == 0) rc = commit();
      return rc;
    case 'R':
      if (In(entry, "REV")) {
        QZENG_TRACE(procID, "If the AdHoc activity is already a running state, A workitem will not be recreated.\n");
        return 0;
      }
      if ((rc = wCreateWitem(lpProcArg, 'A')) == 0 && (rc = wSetAdHocInitiatorToUser(procID, actSeq)) == 0 &&
          (rc = events()) == 0) {
        rc = commit();
      }
      return rc;
    case 'B':
      if (sub == 'B' || sub == 'T') {
        if (In(entry, "RW")) {
          QZENG_TRACE(procID, "If the SubProc activity is already a waiting state, A workitem will not be recreated.\n");
          return 0;
        }
        CEData prtcp(this, "Prtcp");
        rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, GetSvrID(), CN2S(procID).GetStr(), CN2S(actSeq).GetStr(),
                             nullptr);
        if (rc != 0) return Logged(procID, "CEData.GetRecord(401601)", rc);
        // Exactly two rows choose item kind 'X'; any other number, 0 included, chooses 'S'.
        if ((rc = wCreateWitem(lpProcArg, Rows(&prtcp) == 2 ? 'X' : 'S')) == 0 && (rc = events()) == 0) rc = commit();
        return rc;
      }
      if (In(entry, "RV")) {
        QZENG_TRACE(procID,
                    "If the SubProc activity is already a running state, The subprocess will not be recreated.\n");
        return 0;
      }
      {
        UWORD finished = 0;
        if ((rc = wCreateSubProcessByAct(lpProcArg, "", &finished)) != 0) return Logged(procID, "wCreateSubProcessByAct", rc);
        if (looping) return 0;
        // Sub-type 'A' is not waited for, and an 'S' may come back finished. Both complete at once
        // and the walk goes on; an unfinished 'S' stays in 'R' and only its events are set up.
        if (sub == 'A' || (sub == 'S' && finished != 0)) {
          lpProcArg->uwCmpltBy = 6;
          if ((rc = stepAgain('N', nullptr)) != 0) return rc;
          return walk();
        }
        return events();
      }
    case 'C':
      // The first step has already completed this type and decided its transitions.
      return walk();
    case 'E':
      QZENG_TRACE(procID, "Engine will now call end activity {procid=%lu, name='%s'}\n", procID, name.c_str());
      rc = wProcessEndEvent(lpProcArg, lpIsFinished);
      QZENG_TRACE(procID, "Engine called end activity {procid=%lu, name='%s') errCode=%d\n", procID, name.c_str(),
                  static_cast<int>(rc));
      return rc;
    case 'G': {
      // The start was committed before this call, so a failure does not take it back: the row
      // remains 'R' until the error handling of wCheckAndCallFuncForNextAct deals with it.
      rc = wExecAgentApp(procID, actSeq, 0, act, lpProcArg->lpcEDataTrans);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, procID, "%s, wExecAgentApp(%lu, %lu) = %d\n", "wExecuteCurrentActByActType()",
               procID, actSeq, static_cast<int>(rc));
        xERREX(__FILE__, __LINE__, procID,
               "%s, Recommended action: Check the URL or application status first and use 'Process Instance "
               "Details / Activity / Complete...' to re-complete the activity {procid=%lu, actseq=%lu}.\n",
               "wExecuteCurrentActByActType()", procID, actSeq);
        return rc;
      }
      wResetCEData();
      if (looping) return 0;
      char second = 'N';
      if ((rc = stepAgain(bTransTypeOfAct, &second)) != 0) return rc;
      if (lpbActState != nullptr) *lpbActState = second;
      // An agent made dead by its post condition walks on like a service
      // activity, so that the dead path reaches the joins after it.
      return walk();
    }
    case 'I':
      if (provider == 100 || provider == 110 || provider == 160) {
        if ((rc = wCallSOAPInterfaceToCreateInst(provider, lpProcArg)) == 0) rc = commit();
        return rc;
      }
      if (provider == 120 || provider == 121) {
        UWORD fin = 0;
        // One return for two cases: a failure, and provider 120, which with rc 0 leaves the
        // activity running. Provider 121 goes on to the second step.
        if ((rc = wCallQInterfaceForIn(provider, lpProcArg, &fin)) != 0 || provider == 120) return rc;
      } else if (provider == 130 || provider == 140) {
        UWORD fin = 0;
        if ((rc = wCallQInterfaceForOut(provider, lpProcArg, &fin)) != 0) return rc;
      } else if (provider == 170) {
        if ((rc = wCallSOAPInterfaceForEAI(provider, lpProcArg)) == 0) rc = commit();
        return rc;
      } else {
        rc = QZ_ERROR_INVALID_CASE_TAG;
        xERREX(__FILE__, __LINE__, procID, "FAct_ProviderID has invalid value (%lu) = %d\n", provider,
               static_cast<int>(rc));
        return rc;
      }
      // Reached by providers 121, 130 and 140 only. The value 6 is needed for the completion,
      // because an 'I' activity in 'R' is otherwise left running during a walk.
      lpProcArg->uwCmpltBy = 6;
      if ((rc = stepAgain('N', nullptr)) != 0) return rc;
      return walk();
    case 'M':
      QZENG_TRACE(procID, "Engine will now call email activity (processid=%lu, activity=%s).\n", procID, name.c_str());
      rc = wSendMail(procID, actSeq, 0, 0, lpProcArg->lpcEDataProc);
      QZENG_TRACE(procID, "Engine called email activity (processid=%lu, activity=%s) errCode=%d.\n", procID,
                  name.c_str(), static_cast<int>(rc));
      // For a looping activity rc is 0 here, so the same return reports success and leaves the
      // completion to the loop.
      if (rc != 0 || looping) return rc;
      if ((rc = stepAgain(bTransTypeOfAct, nullptr)) != 0) return rc;
      return walk();
    case 'O':
      if ((rc = wInvokeService(provider, lpProcArg)) != 0) return rc;
      wResetCEData();
      if (looping) return 0;
      if ((rc = stepAgain(bTransTypeOfAct, nullptr)) != 0) return rc;
      return walk();
    case 'Q':
      QZENG_TRACE(procID, "Engine will now call sql activity {procid=%lu, name='%s'}\n", procID, name.c_str());
      rc = wExecActSql(procID, actSeq);
      QZENG_TRACE(procID, "Engine called sql activity (procid=%lu, name='%s'} errCode=%d\n", procID, name.c_str(),
                  static_cast<int>(rc));
      if (rc != 0) return rc;
      wResetCEData();
      if (looping) return 0;
      if ((rc = stepAgain(bTransTypeOfAct, nullptr)) != 0) return rc;
      return walk();
    case 'V':
      // Passes 1 where the events helper passes 0, because here the event is the activity itself.
      // Completing it and walking on are left to that call.
      return wProcessIntermediateEvent(lpFlowCtlData, lpProcArg, actInfo, 1, lpIsFinished);
    case 'W':
      QZENG_TRACE(procID, "Engine will now call wait activity {procid=%lu, name='%s'}\n", procID, name.c_str());
      rc = wAddEvent('A', 'W', kSystemActor, procID, actSeq, 0, 0, 0, nullptr, nullptr);
      QZENG_TRACE(procID, "Engine called wait activity {procid=%lu, name='%s'} errCode=%d\n", procID, name.c_str(),
                  static_cast<int>(rc));
      if (rc == 0) rc = commit();
      return rc;
    default:
      // A type unknown to wSetStateofAct has left at the 'N' test or as skipped. What arrives here
      // is a type that method completes but for which there is no work, namely 'S'.
      rc = QZ_ERROR_INVALID_CASE_TAG;
      xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
      xERREX(__FILE__, __LINE__, procID, "switch() = %d\n", static_cast<int>(rc));
      return rc;
  }
}

std::uint32_t CQZEng::wCheckAndResetStoppedActs(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                                UWORD* lpIsFinished) {
  // Takes up routes that stopped between two activities. Each row found names a source and a
  // target; the transitions into the target are marked as used, then the walk is started again
  // from the source.
  const ULONG procID = lpProcArg->ulProcID;
  // A row set of its own, because the walk below moves the shared trans rows while this loop still
  // needs its place.
  CEData stopped(this, "Trans");
  std::uint32_t rc = stopped.GetRecord(qzq::QUERY_ENG_GET_STOPPED_POINTS, GetSvrID(), CN2S(procID).GetStr(), nullptr);
  if (rc != 0) return Logged(procID, "CEData.GetRecord(401150)", rc);
  CEData* trans = lpProcArg->lpcEDataTrans;
  const ULONG n = Rows(&stopped);
  for (ULONG r = 0; r < n; ++r) {
    if (stopped.MoveToPos(r) != 0) break;
    const ULONG from = Num(&stopped, "FromNode"), to = Num(&stopped, "ToNode");
    const ULONG m = Rows(trans);
    for (ULONG i = 0; i < m; ++i) {
      if (trans->MoveToPos(i) != 0) break;
      // All transitions into the target are raised, not only the one from this source, and a count
      // that is already above 0 stays. Counts of 0, 2 and 0 become 1, 2 and 1.
      if (Num(trans, "ToNode") != to || Num(trans, "LoopCnt") != 0) continue;
      if ((rc = trans->FillData("LoopCnt", "1", 1)) != 0 || (rc = trans->DBSync(1)) != 0) {
        return Logged(procID, "Trans.LoopCnt", rc);
      }
    }
    xINFOEX(__FILE__, __LINE__, procID, "Routing restarted from activity %lu to %lu\n", from, to);
    // The argument is changed in place, so on return ulActSeq names the last source restarted, and
    // a caller that needs its own value has to keep it.
    lpProcArg->ulActSeq = from;
    // The flow record is carried from one route to the next: from the second on, the depth is
    // above 0, the search for 'X' joins is not repeated, and activities visited earlier are passed
    // over under the usual rule.
    if ((rc = wSetStateofNextActs(lpFlowCtlData, lpProcArg, lpIsFinished)) != 0) {
      return Logged(procID, "wSetStateofNextActs", rc);
    }
    if (lpIsFinished != nullptr && *lpIsFinished == 1) break;
  }
  return 0;
}
