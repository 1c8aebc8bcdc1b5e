// Transition decisions of a routing step, the loop-counter reset, the save
// of the routing record sets, and the three database questions of dead
// paths and joins (sp_check_trans_dead, sp_check_trans_complete,
// sp_check_second_dead_trans; rules in docs/routing.md).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// One evaluated outgoing transition of a completed activity.
struct TransState {
  char bTransType;
  // 'C' for taken, 'D' for dead. It can still change after the evaluation, through the decision
  // gateway or the default rule.
  char bTransState;
  ULONG ulToNode;
  ULONG ulTransLoopCnt;
  // The smaller number wins at a decision gateway.
  ULONG ulEvalOrder;
};

}  // namespace

// Gives the outgoing transitions of one activity their state. For a completed activity they are
// first evaluated into a list, then the gateway and default rules correct the list, and then the
// states are written. For another activity state that state is copied straight to the transitions.
// Dead transitions are followed through wDeadMarkActBySP, which calls back here with 'D', so a
// dead path spreads until an activity still has a live input.
std::uint32_t CQZEng::wSetStateofTrans(VY_PROCARG* lpProcArg, char bTransTypeOfAct, char bActState) {
  if (lpProcArg == nullptr || lpProcArg->lpcEDataAct == nullptr || lpProcArg->lpcEDataTrans == nullptr) {
    return QZ_ERROR_INVALID_PARAM;
  }
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  CEData* act = lpProcArg->lpcEDataAct;
  CEData* trans = lpProcArg->lpcEDataTrans;
  std::uint32_t rc = FindAct(act, actSeq);
  if (rc != 0) {
    // A missing row here means the caller passed a wrong activity number, so the general code is
    // replaced by the specific one.
    if (rc == QZ_ERROR_RECORD_NOT_FOUND) rc = QZ_ERROR_INVALID_ACTSEQ;
    xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
    return rc;
  }
  const char type = Ch(act, "Type"), join = Ch(act, "JoinType");
  const bool complexGw = bActState == 'C' && type == 'C' && join == 'C';
  std::vector<std::vector<ULONG>> complexConds;
  bool noSplitCondition = false;
  if (complexGw) {
    const ULONG splitCond = Num(act, "SplitCondSeq");
    if (splitCond != 0) {
      // The result is a list of conditions, each with the sequence numbers of the transitions it
      // takes.
      rc = wGetNewTransitionStateFromComplexCond(lpProcArg, splitCond, &complexConds);
      if (rc != 0) return Logged(procID, "wGetNewTransitionStateFromComplexCond", rc);
    } else {
      ULONG count = 1;
      const std::string p = Params({GetSvrID(), CN2S(procID).GetStr(), CN2S(actSeq).GetStr()});
      if ((rc = GetRecordCnt(410, qzq::QUERY_ENG_COUNT_TRANS_FROM_ACT, p.c_str(), &count)) != 0) {
        return Logged(procID, "GetRecordCnt", rc);
      }
      // Without a split condition nothing could choose between several transitions, so more than
      // one is an error. A single one is taken unconditionally.
      if (count > 1) {
        rc = QZ_ERROR_EMPTY_SPLIT_COND;
        xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
        return rc;
      }
      noSplitCondition = true;
    }
  }

  // Both flags collect over the whole loop. They tell later whether a normal or a loop transition
  // was taken, which decides the default rule and the loop reset.
  UWORD normalCond = 0, loopCond = 0;
  ULONG completedCount = 0;
  std::vector<TransState> list;
  std::vector<ULONG> rows;  // the Trans row of each list element
  const ULONG n = Rows(trans);
  for (ULONG i = 0; i < n; ++i) {
    if (trans->MoveToPos(i) != 0) break;
    if (Num(trans, "FromNode") != actSeq) continue;
    const char ttype = Ch(trans, "Type", 'N');
    // Transitions of type 'R' get no state here and stay out of the list.
    if (ttype == 'R') continue;
    const ULONG toNode = Num(trans, "ToNode"), evalOrder = Num(trans, "EvalOrder"), seq = Num(trans, "TransSeq");
    QZENG_TRACE(procID,
                "Engine now evaluates transition {procid=%lu, transSeq=%lu, fromNode=%lu, toNode=%lu, type=%c, "
                "evalOrder=%lu, fromNodeState:%c}\n",
                procID, seq, actSeq, toNode, ttype, evalOrder, bActState);
    if (bActState == 'C') {
      char state = 'D';
      if (type == 'C' && join == 'P') {
        // A parallel gateway takes its transitions whatever their conditions say. The call is
        // still made for the flags and the action conditions; the state it returns is overwritten.
        if ((rc = wGetNewTransState(lpProcArg, bTransTypeOfAct, bActState, ttype, &normalCond, &loopCond, &state)) !=
            0) {
          return Logged(procID, "wGetNewTransState", rc);
        }
        state = 'C';
      } else if (complexGw) {
        if (noSplitCondition) {
          state = 'C';
        } else {
          state = 'D';
          bool found = false;
          // The search ends at the first match, so the action of a transition named by several
          // conditions runs once.
          for (const auto& cond : complexConds) {
            for (ULONG t : cond) {
              if (t != seq) continue;
              // Unlike wCheckTransCond, which just sets flags, a match here overwrites both, so
              // the last matched transition of these types decides.
              if (ttype == 'E' || ttype == 'N') {
                normalCond = 1;
                loopCond = 0;
              } else if (ttype == 'L' || ttype == 'X') {
                normalCond = 0;
                loopCond = 1;
              }
              state = 'C';
              // The action number must come from row i, so the position is set again before it is
              // read.
              if (trans->MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
              if (const ULONG action = Num(trans, "ActionCondSeq"); action != 0) {
                if ((rc = wInterpretActionCondition(lpProcArg, action)) != 0) {
                  return Logged(procID, "wInterpretActionCondition", rc);
                }
              }
              found = true;
              break;
            }
            if (found) break;
          }
        }
      } else {
        if ((rc = wGetNewTransState(lpProcArg, bTransTypeOfAct, bActState, ttype, &normalCond, &loopCond, &state)) !=
            0) {
          return Logged(procID, "wGetNewTransState", rc);
        }
      }
      list.push_back({ttype, state, toNode, 1, evalOrder});
      rows.push_back(i);
      // Counted from the evaluation alone, before a decision gateway drops transitions or the
      // default rule adds one.
      if (state == 'C') ++completedCount;
    } else {
      if (trans->MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
      const char st[2] = {bActState, '\0'};
      if ((rc = trans->FillData("State", st, 1)) != 0) return Logged(procID, "FillData", rc);
      // Loop transitions are not followed when the activity is dead; following them would lead the
      // dead marking back to activities already passed.
      if (bActState == 'D' && !IsLoopKind(ttype)) {
        if ((rc = trans->FillData("LoopCnt", "1", 1)) != 0) return Logged(procID, "FillData", rc);
        // A copy stands for the next activity. The work item and response belong to the current
        // one and are cleared, while the record sets are shared through their pointers, so changes
        // made deeper down are seen here.
        VY_PROCARG next = *lpProcArg;
        next.ulActSeq = toNode;
        next.ulWitemSeq = 0;
        next.ulResponse = 0;
        if ((rc = wDeadMarkActBySP(&next)) != 0) return Logged(procID, "wDeadMarkActBySP", rc);
      }
      if (!(bActState == 'D' && IsLoopKind(ttype))) {
        QZENG_TRACE(procID,
                    "Engine set transition {procid=%lu, transSeq=%lu, fromNode=%lu, toNode=%lu, type=%c, "
                    "evalOrder=%lu} state to '%c'\n",
                    procID, seq, actSeq, toNode, ttype, evalOrder, bActState);
      }
    }
  }
  // The largest count seen so far is kept. wCheckCompleteAllTransBySP passes it to the join check.
  m_ulActiveCompletedTransitionCount = std::max(m_ulActiveCompletedTransitionCount, completedCount);
  if (bActState != 'C') return 0;

  // Decision gateway: one taken transition, the smallest EvalOrder first in
  // list order; others to the same activity stay taken.
  if (type == 'C' && join == 'D') {
    const TransState* winner = nullptr;
    ULONG taken = 0;
    for (const TransState& e : list) {
      if (e.bTransState != 'C') continue;
      ++taken;
      // The comparison is strict, so among equal orders the first in the list wins.
      if (winner == nullptr || e.ulEvalOrder < winner->ulEvalOrder) winner = &e;
    }
    if (taken > 1) {
      const ULONG to = winner->ulToNode;
      for (TransState& e : list) {
        // With orders 3 to activity A, 1 to B and 2 to B, the winner leads to B: both transitions
        // to B stay taken and the one to A becomes dead.
        if (e.ulToNode != to) e.bTransState = 'D';
      }
    }
  }

  // True when the step goes back through a loop and takes no normal transition. The other
  // transitions then get their state but no dead marking, so the activities ahead are not closed
  // while the flow is still going round.
  const bool loopOnly = loopCond == 1 && normalCond == 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    TransState& e = list[k];
    if (trans->MoveToPos(rows[k]) != 0) return QZ_DB_NO_RECORD;
    // The default transition is taken when neither flag was set. Its evaluation gave 'D' without
    // running an action, so the action condition is run here.
    if (e.bTransType == 'D' && loopCond == 0 && normalCond == 0) {
      e.bTransState = 'C';
      if (const ULONG action = Num(trans, "ActionCondSeq"); action != 0) {
        if ((rc = wInterpretActionCondition(lpProcArg, action)) != 0) {
          return Logged(procID, "wInterpretActionCondition", rc);
        }
        // The action may have moved the set, and FillData writes to the current row.
        if (trans->MoveToPos(rows[k]) != 0) return QZ_DB_NO_RECORD;
      }
    }
    const char st[2] = {e.bTransState, '\0'};
    if ((rc = trans->FillData("State", st, 1)) != 0) return Logged(procID, "FillData", rc);
    if (!loopOnly) {
      if ((rc = trans->FillData("LoopCnt", "1", 1)) != 0) return Logged(procID, "FillData", rc);
      if (e.bTransState == 'D' && !IsLoopKind(e.bTransType)) {
        VY_PROCARG next = *lpProcArg;
        next.ulActSeq = e.ulToNode;
        next.ulWitemSeq = 0;
        next.ulResponse = 0;
        if ((rc = wDeadMarkActBySP(&next)) != 0) return Logged(procID, "wDeadMarkActBySP", rc);
      }
    } else if (IsLoopKind(e.bTransType) && e.bTransState == 'C') {
      if ((rc = trans->FillData("LoopCnt", "1", 1)) != 0) return Logged(procID, "FillData", rc);
      // A taken loop clears the counters on the path from the loop's target back to this activity,
      // so that path can be counted anew. The loop transition leaves this activity, where the walk
      // stops, so the 1 set just before stays.
      if ((rc = wInitializeTransLoopCnt(procID, e.ulToNode, actSeq, act, trans)) != 0) {
        return Logged(procID, "wInitializeTransLoopCnt", rc);
      }
    }
  }
  return 0;
}

// Decides one transition from its type and the way the step was completed. Types N and L belong to
// ordinary steps, types E, X, V and W to exception steps, so a step evaluates the conditions of
// one group and the other group is dead.
std::uint32_t CQZEng::wGetNewTransState(VY_PROCARG* lpProcArg, char, char bActState, char bTransType,
                                        UWORD* lpuwNormalTransCond, UWORD* lpuwLoopTransCond,
                                        char* lpbNewTransState) {
  char skip = 0;
  std::uint32_t rc = wCheckCurTransTypeOfAct(lpProcArg, &skip);
  if (rc != 0) return Logged(lpProcArg->ulProcID, "wCheckCurTransTypeOfAct", rc);
  UWORD force = 0;
  uGetForceEvaluationFlag(&force);
  // An activity whose TransType says skip is still evaluated when the force flag is set.
  const bool evaluated = skip == 0 || force != 0;
  const bool exceptionStep = lpProcArg->uwCmpltBy == 5 || lpProcArg->uwCmpltBy == 7;
  switch (bTransType) {
    case 'N':
    case 'L':
      // Without evaluation the transition follows the activity's state. The normal flag is set
      // with it, which keeps a default transition from being taken as well.
      if (!evaluated) {
        *lpbNewTransState = bActState;
        *lpuwNormalTransCond = 1;
      } else if (exceptionStep) {
        *lpbNewTransState = 'D';
      } else {
        return wCheckTransCond(lpProcArg, bActState, bTransType, lpuwNormalTransCond, lpuwLoopTransCond,
                               lpbNewTransState);
      }
      return 0;
    case 'E':
    case 'X':
    case 'V':
    case 'W':
      if (evaluated && exceptionStep) {
        return wCheckTransCond(lpProcArg, bActState, bTransType, lpuwNormalTransCond, lpuwLoopTransCond,
                               lpbNewTransState);
      }
      *lpbNewTransState = 'D';
      return 0;
    default:
      // "D", "Y" and letters outside the table: dead here ("D" may still be
      // taken by the default rule).
      *lpbNewTransState = 'D';
      return 0;
  }
}

// Evaluates the condition of the current Trans row and, if the transition is taken, runs its
// action condition. The caller must have placed the set on that row.
std::uint32_t CQZEng::wCheckTransCond(VY_PROCARG* lpProcArg, char bActState, char bTransType,
                                      UWORD* lpuwNormalTransCond, UWORD* lpuwLoopTransCond, char* lpbNewTransState) {
  CEData* trans = lpProcArg->lpcEDataTrans;
  // The interpreters may move the set, so the position is saved and both numbers are read before
  // they run.
  const ULONG pos = CurPos(trans);
  const ULONG condSeq = Num(trans, "CondSeq"), actionSeq = Num(trans, "ActionCondSeq");
  UWORD isTrue = 1;
  std::uint32_t rc = 0;
  // A transition without a condition counts as true.
  if (condSeq != 0) {
    isTrue = 0;
    rc = wInterpretCondition('T', lpProcArg->ulProcID, lpProcArg->ulActSeq, lpProcArg->ulWitemSeq,
                             lpProcArg->ulResponse, condSeq, &isTrue);
    if (rc != 0) return Logged(lpProcArg->ulProcID, "wInterpretCondition", rc);
    trans->MoveToPos(pos);
  }
  if (isTrue != 0) {
    *lpbNewTransState = bActState;
    // Flags are set here and not cleared, so one true transition is enough for the whole step.
    // Types V and W set neither flag, which leaves the default transition possible beside them.
    if (bTransType == 'E' || bTransType == 'N') *lpuwNormalTransCond = 1;
    if (bTransType == 'L' || bTransType == 'X') *lpuwLoopTransCond = 1;
  } else {
    *lpbNewTransState = 'D';
  }
  // A dead transition must not have side effects, so its action is skipped.
  if (actionSeq != 0 && *lpbNewTransState != 'D') {
    rc = wInterpretActionCondition(lpProcArg, actionSeq);
    // The position is restored before rc is tested, so the caller's row is current after a failure
    // as well.
    trans->MoveToPos(pos);
    if (rc != 0) return Logged(lpProcArg->ulProcID, "wInterpretActionCondition", rc);
  }
  return 0;
}

// Answers 1 when TransType is 'S' or 'D', the two letters that tell wGetNewTransState to leave the
// conditions unevaluated.
std::uint32_t CQZEng::wCheckCurTransTypeOfAct(VY_PROCARG* lpProcArg, char* lpbIsSkip) {
  char transType = 'N';
  // TransType is a definition field that routing never changes: the
  // instance's Act rows this request loaded hold it, so a step does not
  // read the row again; without them the stored row is read.
  CEData* act = lpProcArg->lpcEDataAct;
  // The search moves the Act set; both branches put it back, because the caller may be using its
  // current row.
  const ULONG keep = act != nullptr ? CurPos(act) : 0;
  if (act != nullptr && act->GetDRecordSet() != nullptr && FindAct(act, lpProcArg->ulActSeq) == 0) {
    transType = Ch(act, "TransType", 'N');
    act->MoveToPos(keep);
  } else {
    if (act != nullptr) act->MoveToPos(keep);
    CEData row(this, "Act");
    std::uint32_t rc = row.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), CN2S(lpProcArg->ulProcID).GetStr(),
                                     CN2S(lpProcArg->ulActSeq).GetStr(), nullptr);
    if (rc != 0) return Logged(lpProcArg->ulProcID, "CEData.GetRecord", rc);
    // If no row is found, the type stays 'N' and the transitions are evaluated.
    if (Rows(&row) > 0 && row.MoveToPos(0) == 0) transType = Ch(&row, "TransType", 'N');
  }
  QZENG_TRACE(lpProcArg->ulProcID, "ProcID = %lu, ActSeq = %lu, TransType = %c\n",
              static_cast<ULONG>(lpProcArg->ulProcID), static_cast<ULONG>(lpProcArg->ulActSeq), transType);
  *lpbIsSkip = (transType == 'S' || transType == 'D') ? 1 : 0;
  return 0;
}

// Walks forward from ulFromActSeq and sets the loop counters to 0 until it reaches ulToActSeq. For
// a loop from activity 5 back to 2 over 2, 3 and 5, the transitions 2 to 3 and 3 to 5 are cleared,
// and the walk ends at 5.
std::uint32_t CQZEng::wInitializeTransLoopCnt(ULONG ulProcID, ULONG ulFromActSeq, ULONG ulToActSeq,
                                              CEData* lpcEDataAct, CEData* lpcEDataTrans) {
  // Comes before the test for the end, so counters cleared by the calling level are stored even
  // when the walk stops here.
  std::uint32_t rc = wUpdateActAndTrans(lpcEDataAct, lpcEDataTrans);
  if (rc != 0) return rc;
  if (m_uwTransDivFlag == 1 && (rc = wSeparateDBTrans(0, 0, 1)) != 0) return Logged(ulProcID, "wSeparateDBTrans", rc);
  if (ulFromActSeq == ulToActSeq) return 0;
  const ULONG n = Rows(lpcEDataTrans);
  for (ULONG i = 0; i < n; ++i) {
    if (lpcEDataTrans->MoveToPos(i) != 0) break;
    if (Num(lpcEDataTrans, "FromNode") != ulFromActSeq) continue;
    const char type = Ch(lpcEDataTrans, "Type", 'N');
    // A counter already at 0 means the transition was not passed or was cleared earlier in this
    // walk. Skipping it ends the recursion when the graph has cycles.
    if (Num(lpcEDataTrans, "LoopCnt") == 0) continue;
    // Cleared before going deeper; otherwise a cycle would find it still set and walk it again.
    if ((rc = lpcEDataTrans->FillData("LoopCnt", "0", 1)) != 0) return Logged(ulProcID, "FillData", rc);
    // Read before the recursion, which moves the shared set to other rows.
    const ULONG to = Num(lpcEDataTrans, "ToNode");
    // These types are cleared but not followed, so the walk keeps to the forward path.
    if (type == 'R' || type == 'L') continue;
    if ((rc = wInitializeTransLoopCnt(ulProcID, to, ulToActSeq, lpcEDataAct, lpcEDataTrans)) != 0) return rc;
  }
  return 0;
}

// Writes pending changes of activities and transitions, so that the stored procedures see the
// current state. The current Act row is put back but the Trans row is not; a caller that goes on
// with Trans has to set its position again.
std::uint32_t CQZEng::wUpdateActAndTrans(CEData* lpcEDataAct, CEData* lpcEDataTrans) {
  std::uint32_t rc = 0;
  if (CDRecordSet* rs = lpcEDataAct != nullptr ? lpcEDataAct->GetDRecordSet() : nullptr) {
    const ULONG keep = CurPos(lpcEDataAct);
    const ULONG n = rs->GetRecordCount();
    for (ULONG i = 0; i < n; ++i) {
      if (lpcEDataAct->MoveToPos(i) != 0) break;
      CDField* state = rs->GetFields() != nullptr ? rs->GetFields()->GetItem("State") : nullptr;
      // A changed State is copied to OrgState before the write, so both columns are stored
      // together; rows with an unchanged State keep their OrgState.
      if (state == nullptr || !state->IsDirty()) continue;
      const std::string value = Str(lpcEDataAct, "State");
      if ((rc = lpcEDataAct->FillData("OrgState", value.c_str(), 1)) != 0) break;
    }
    if (rc == 0) rc = lpcEDataAct->DBSync(1);
    lpcEDataAct->MoveToPos(keep);
  }
  // Transitions are written after the activities and are skipped if those failed.
  if (rc == 0 && lpcEDataTrans != nullptr && lpcEDataTrans->GetDRecordSet() != nullptr) rc = lpcEDataTrans->DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wUpdateActAndTrans() = %d\n", static_cast<int>(rc));
  return rc;
}

// ---- database checks ------------------------------------------------------------

namespace {

// Runs one of the three checks (server id, process id, activity[, active
// transitions]) and reads o_value.
std::uint32_t RunCheck(CQZEng* eng, const char* proc, ULONG ulProcID, ULONG ulActSeq, const ULONG* lpulActive,
                       std::int32_t* lpValue) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(eng);
  cmd.PutCommandText(proc);
  cmd.PutCommandType(qgCmdStoredProc);
  const std::int32_t aid = static_cast<std::int32_t>(ulActSeq);
  const std::int32_t active = lpulActive != nullptr ? static_cast<std::int32_t>(*lpulActive) : 0, out = 0;
  // The order of the parameters is fixed, because the result is fetched by position below.
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, eng->GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  cmd.Parameters->Append(cmd.CreateParameter("i_actseq", qgInteger, qgParamInput, 10, &aid));
  if (lpulActive != nullptr) {
    cmd.Parameters->Append(cmd.CreateParameter("i_activetrans", qgInteger, qgParamInput, 10, &active));
  }
  cmd.Parameters->Append(cmd.CreateParameter("o_value", qgInteger, qgParamOutput, 10, &out));
  ULONG affected = 0;
  std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", proc, static_cast<int>(rc));
    return rc;
  }
  std::int32_t value = 0;
  // Positions count from 0: server, process and activity take 0 to 2, so o_value is 3, or 4 when
  // the active count sits between them. The caller's value is set on success and left alone after
  // an error.
  cmd.Parameters->GetItemByIndex(lpulActive != nullptr ? 4 : 3)->GetValue(&value);
  *lpValue = value;
  return 0;
}

}  // namespace

// Asks the database whether the activity can no longer be reached. Pending states are written
// first, since the procedure cannot see changes that exist just in the record sets.
std::uint32_t CQZEng::wCheckDeadBySP(VY_PROCARG* lpProcArg, UWORD* lpIsDead) {
  std::uint32_t rc = wUpdateActAndTrans(lpProcArg->lpcEDataAct, lpProcArg->lpcEDataTrans);
  if (rc != 0) return Logged(lpProcArg->ulProcID, "wUpdateActAndTrans", rc);
  if (m_uwTransDivFlag == 1 && (rc = wSeparateDBTrans(0, 0, 1)) != 0) {
    return Logged(lpProcArg->ulProcID, "wSeparateDBTrans", rc);
  }
  std::int32_t value = 0;
  if ((rc = RunCheck(this, "sp_check_trans_dead", lpProcArg->ulProcID, lpProcArg->ulActSeq, nullptr, &value)) != 0) {
    return rc;
  }
  QZENG_TRACE(lpProcArg->ulProcID,
              "GTraverse: wCheckDeadBySP sp_check_trans_dead(ulProcID = %lu, ulActSeq = %lu) : o_value = %d\n",
              static_cast<ULONG>(lpProcArg->ulProcID), static_cast<ULONG>(lpProcArg->ulActSeq), value);
  *lpIsDead = value == 1 ? 1 : 0;
  return 0;
}

// Marks an activity dead if the check confirms it, then passes 'D' on to its outgoing transitions.
// An activity that still has a live input is left unchanged with success, and this is where the
// spreading stops.
std::uint32_t CQZEng::wDeadMarkActBySP(VY_PROCARG* lpProcArg) {
  if (lpProcArg == nullptr || lpProcArg->lpcEDataAct == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  UWORD dead = 0;
  std::uint32_t rc = wCheckDeadBySP(lpProcArg, &dead);
  if (rc != 0) return Logged(procID, "wCheckDeadBySP", rc);
  if (dead == 0) return 0;
  CEData* act = lpProcArg->lpcEDataAct;
  // The activity is looked up after the check, and the changes below go to the row it makes
  // current.
  if ((rc = FindAct(act, actSeq)) != 0) {
    xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu]\n", procID, actSeq);
    return rc;
  }
  // A dead pass also counts as a pass, so a counter of 0 becomes 1.
  const std::string loops = std::to_string(Num(act, "LoopCnt") + 1);
  rc = act->ModRecordByCurPos(0, "State", "D", "LoopCnt", loops.c_str(), "CmpltDTime", GetSvrTime(), nullptr);
  if (rc != 0) return Logged(procID, "ModRecordByCurPos", rc);
  const char type = Ch(act, "Type");
  // Activities of type 'S' and 'E' get the dead state but no event.
  if (type != 'S' && type != 'E') {
    if ((rc = wAddEvent('A', 'D', "0000000000", procID, actSeq, 0, 0, 0, nullptr, nullptr)) != 0) {
      return Logged(procID, "wAddEvent", rc);
    }
  }
  VY_PROCARG copy = *lpProcArg;
  copy.uwCmpltBy = 1;
  // Continues the recursion: the transitions become dead, and their target activities are checked
  // in turn.
  if ((rc = wSetStateofTrans(&copy, 'N', 'D')) != 0) return Logged(procID, "wSetStateofTrans", rc);
  return 0;
}

// Asks whether the inputs of a join are complete. With m_uwTransDivFlag at 1 nothing is written
// here, so the answer rests on what earlier steps have stored; wCheckDeadBySP writes in both
// cases.
std::uint32_t CQZEng::wCheckCompleteAllTransBySP(ULONG ulProcID, ULONG ulToNode, CEData* lpcEDataAct,
                                                 CEData* lpcEDataTrans, UWORD* lpIsComplete) {
  std::uint32_t rc = 0;
  if (m_uwTransDivFlag != 1 && (rc = wUpdateActAndTrans(lpcEDataAct, lpcEDataTrans)) != 0) {
    return Logged(ulProcID, "wUpdateActAndTrans", rc);
  }
  std::int32_t value = 0;
  // The highest count from wSetStateofTrans goes along, so that function must have run for the
  // current step before the answer means anything.
  const ULONG active = m_ulActiveCompletedTransitionCount;
  if ((rc = RunCheck(this, "sp_check_trans_complete", ulProcID, ulToNode, &active, &value)) != 0) return rc;
  QZENG_TRACE(ulProcID,
              "GTraverse: wCheckCompleteAllTransBySP(1) sp_check_trans_complete(ulProcID = %lu, ulActSeq = %lu) : "
              "o_value = %d\n",
              ulProcID, ulToNode, value);
  *lpIsComplete = value == 1 ? 1 : 0;
  return 0;
}

// Writes nothing before it asks, so the states the question depends on must already be stored. An
// answer other than 1 leaves the activity as it is.
std::uint32_t CQZEng::wCheckSecondDeadTransBySP(ULONG ulProcID, ULONG ulToNode, UWORD* lpIsComplete) {
  std::int32_t value = 0;
  std::uint32_t rc = RunCheck(this, "sp_check_second_dead_trans", ulProcID, ulToNode, nullptr, &value);
  if (rc != 0) return rc;
  *lpIsComplete = value == 1 ? 1 : 0;
  if (value != 1) {
    QZENG_TRACE(ulProcID,
                "This activity (ulProcID = %lu, ulActSeq = %lu) will remain as it is because its last dead input "
                "transition shouldn't change the activity state\n",
                ulProcID, ulToNode);
  }
  return 0;
}
