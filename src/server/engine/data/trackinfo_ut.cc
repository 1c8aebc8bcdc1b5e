// Work-item tracking links: which earlier work items led to the new ones,
// found by walking the instance's completed transitions backwards through
// automatic activities, connectors and events; and the two forward walks of
// rejection and recall (a sub-process on the completed path ahead; the loop
// counts of completed merges ahead). Every walk enters an activity at most
// once, so it ends on any flow graph.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::data;

namespace {

// Moves to the activity's row; false when the set has none.
bool FindAct(CEData* act, ULONG ulActSeq) {
  // A linear scan that leaves the set's current record on the match. Callers read the activity's
  // columns straight afterwards, before another search moves that shared position.
  const ULONG n = RowCount(act);
  for (ULONG i = 0; i < n; ++i) {
    if (MoveTo(act, i) && ULongOf(act, "ActSeq") == ulActSeq) return true;
  }
  return false;
}

// A transition the walks follow: not 'R', 'L' or 'X', and completed.
bool Followed(CEData* trans) {
  const std::string type = TextOf(trans, "Type");
  return type != "R" && type != "L" && type != "X" && TextOf(trans, "State") == "C";
}

// The completed transitions leaving (bFrom) or entering the activity, as
// (FromNode, ToNode) pairs in record order.
std::vector<std::pair<ULONG, ULONG>> Edges(CEData* trans, ULONG ulActSeq, bool bFrom) {
  // The pairs are copied out before the caller uses them, so a recursive walk may move the
  // transition set's position without disturbing a loop over the result. For a transition from 3
  // to 5, activity 3 with bFrom set and activity 5 without it both give (3, 5).
  std::vector<std::pair<ULONG, ULONG>> out;
  const ULONG n = RowCount(trans);
  for (ULONG i = 0; i < n; ++i) {
    if (!MoveTo(trans, i) || !Followed(trans)) continue;
    const ULONG from = ULongOf(trans, "FromNode"), to = ULongOf(trans, "ToNode");
    if ((bFrom ? from : to) == ulActSeq) out.emplace_back(from, to);
  }
  return out;
}

// A null list is fine as long as count is 0, which is how the visited list starts.
bool Contains(const ULONG* list, ULONG count, ULONG value) {
  for (ULONG i = 0; i < count; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

// Grows the list by one through a fresh block: {4, 7} plus 9 becomes a block of three. If the
// allocation fails, the old list and count stay as they were, so the caller still owns the list
// and must free it.
std::uint32_t Append(ULONG** lppList, ULONG* lpCount, ULONG value) {
  auto* grown = static_cast<ULONG*>(VyMalloc(sizeof(ULONG) * (*lpCount + 1)));
  if (grown == nullptr) return QZ_INSUFFICIENT_MEMORY;
  // The first append finds a null list and a count of 0, so there is nothing to copy.
  if (*lpCount > 0) std::memcpy(grown, *lppList, sizeof(ULONG) * *lpCount);
  grown[(*lpCount)++] = value;
  if (*lppList != nullptr) VyFree(*lppList);
  *lppList = grown;
  return 0;
}

bool IsOneOf(const std::string& letter, const char* letters) {
  // The length test matters for empty text: strchr also matches the terminating zero, so an empty
  // string would otherwise count as one of the letters.
  return letter.size() == 1 && std::strchr(letters, letter[0]) != nullptr;
}

}  // namespace

// Pairs every work item of the earlier activity with every new one: two earlier and three new
// items give six rows. The rows are only collected in lpcEDataWitemTI; storing them is left to the
// caller's DBSync. An earlier activity without work items adds nothing and still returns 0.
std::uint32_t CQZEng::wInsertWitemTIRec(ULONG ulProcID, ULONG ulPrevActSeq, CEData* lpcEDataWitemNew,
                                        CEData* lpcEDataWitemTI) {
  CEData earlier(this, "Witem");
  std::uint32_t rc = ReadRows(this, &earlier, qzq::QUERY_ENG_GET_WITEMSEQ_OF_ACT,
                              {GetSvrID(), std::to_string(ulProcID), std::to_string(ulPrevActSeq)});
  if (rc != 0) return rc;
  const ULONG before = RowCount(&earlier), added = RowCount(lpcEDataWitemNew);
  for (ULONG e = 0; e < before; ++e) {
    if (!MoveTo(&earlier, e)) return QZ_ERROR_RECORD_NOT_FOUND;
    const ULONG from = ULongOf(&earlier, "WitemSeq");
    for (ULONG w = 0; w < added; ++w) {
      if (!MoveTo(lpcEDataWitemNew, w)) return QZ_ERROR_RECORD_NOT_FOUND;
      const std::string witem = std::to_string(ULongOf(lpcEDataWitemNew, "WitemSeq"));
      const std::string act = std::to_string(ULongOf(lpcEDataWitemNew, "ActSeq"));
      if ((rc = lpcEDataWitemTI->GetDRecordSet()->AddNew()) != 0) return rc;
      rc = lpcEDataWitemTI->ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", std::to_string(ulProcID).c_str(),
                                              "WitemSeq", witem.c_str(), "FromSeq", std::to_string(from).c_str(),
                                              "State", "N", "ActSeq", act.c_str(), "DTime", GetSvrTime(), nullptr);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// Walks backwards depth first. A 'P' or 'R' activity with transition type 'G' or 'N' ends its
// branch by yielding links; the listed other types, and transition types 'D' and 'S', are passed
// through to their own predecessors. Any other combination ends the branch without links and
// without an error.
std::uint32_t CQZEng::wLookingForPreviousWitems(ULONG ulProcID, ULONG ulCurActSeq, CEData* lpcEDataAct,
                                                CEData* lpcEDataTrans, CEData* lpcEDataWitemNew, ULONG** lppVisited,
                                                ULONG* lpulVisitedCnt, CEData* lpcEDataWitemTI) {
  if (!FindAct(lpcEDataAct, ulCurActSeq)) {
    xERREX(__FILE__, __LINE__, ulProcID, "activity %lu not found: %d\n", ulCurActSeq, QZ_ERROR_RECORD_NOT_FOUND);
    return QZ_ERROR_RECORD_NOT_FOUND;
  }
  // Read now, because the searches in the loop below move the activity set to other rows.
  const ULONG spcFrom = ULongOf(lpcEDataAct, "SpcFromNode");
  std::vector<ULONG> candidates;
  if (spcFrom != 0) {
    // Entered through a loop or an XOR join: only from where it came.
    if (RowCount(lpcEDataTrans) > 0) candidates.push_back(spcFrom);
  } else {
    for (const auto& e : Edges(lpcEDataTrans, ulCurActSeq, false)) candidates.push_back(e.first);
  }
  for (ULONG candidate : candidates) {
    // The list is shared by the whole walk, so an activity reached over two branches yields its
    // links once. The starting activity is not entered beforehand, so a loop leading back to it
    // can still make it a predecessor.
    if (Contains(*lppVisited, *lpulVisitedCnt, candidate)) continue;
    if (!FindAct(lpcEDataAct, candidate)) {
      xERREX(__FILE__, __LINE__, ulProcID, "activity %lu not found: %d\n", candidate, QZ_ERROR_RECORD_NOT_FOUND);
      return QZ_ERROR_RECORD_NOT_FOUND;
    }
    // Copied into strings because the recursion below moves the activity set away from this row.
    const std::string type = TextOf(lpcEDataAct, "Type"), transType = TextOf(lpcEDataAct, "TransType");
    // Recorded before the recursion; otherwise a cycle of passed-through activities would recurse
    // without end.
    std::uint32_t rc = Append(lppVisited, lpulVisitedCnt, candidate);
    if (rc != 0) return rc;
    if (IsOneOf(transType, "GN")) {
      if (IsOneOf(type, "PR")) {
        rc = wInsertWitemTIRec(ulProcID, candidate, lpcEDataWitemNew, lpcEDataWitemTI);
      } else if (IsOneOf(type, "BCGIMOQVW")) {
        rc = wLookingForPreviousWitems(ulProcID, candidate, lpcEDataAct, lpcEDataTrans, lpcEDataWitemNew, lppVisited,
                                       lpulVisitedCnt, lpcEDataWitemTI);
      }
    } else if (IsOneOf(transType, "DS")) {
      rc = wLookingForPreviousWitems(ulProcID, candidate, lpcEDataAct, lpcEDataTrans, lpcEDataWitemNew, lppVisited,
                                     lpulVisitedCnt, lpcEDataWitemTI);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// Uses the caller's transitions when lpProcArg carries them and reads them from the database only
// when it does not. The activity set has no such fallback, so it must come with lpProcArg.
std::uint32_t CQZEng::wCreateWitemTIForNormalAct(VY_PROCARG* lpProcArg, CEData* lpcEDataWitemNew) {
  const ULONG ulProcID = lpProcArg->ulProcID;
  CEData ti(this, "WitemTI");
  std::uint32_t rc = ti.CreateBlankRSet();
  if (rc != 0) return rc;
  CEData ownTrans(this, "Trans");
  CEData* trans = lpProcArg->lpcEDataTrans;
  if (trans == nullptr) {
    if ((rc = ReadRows(this, &ownTrans, qzq::QUERY_ENG_GET_TRANS_OF_PROC, {GetSvrID(), std::to_string(ulProcID)})) !=
        0) {
      return rc;
    }
    trans = &ownTrans;
  }
  ULONG* visited = nullptr;
  ULONG visitedCnt = 0;
  rc = wLookingForPreviousWitems(ulProcID, lpProcArg->ulActSeq, lpProcArg->lpcEDataAct, trans, lpcEDataWitemNew,
                                 &visited, &visitedCnt, &ti);
  // The walk may have grown the list before failing, so it is freed here whatever rc says.
  if (visited != nullptr) VyFree(visited);
  // The links are stored in one go after the complete walk, so a walk that fails part way stores
  // none.
  if (rc == 0 && RowCount(&ti) > 0) rc = ti.DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wCreateWitemTIForNormalAct() = %d\n", static_cast<int>(rc));
  return rc;
}

// No walk is needed here: ulActSeq is itself the earlier activity, and its work items are linked
// directly. Each step runs only if the one before it succeeded, so a failure falls through to the
// single log line.
std::uint32_t CQZEng::wCreateWitemTIForAdHocAct(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataWitemNew) {
  CEData ti(this, "WitemTI");
  std::uint32_t rc = ti.CreateBlankRSet();
  if (rc == 0) rc = wInsertWitemTIRec(ulProcID, ulActSeq, lpcEDataWitemNew, &ti);
  if (rc == 0 && RowCount(&ti) > 0) rc = ti.DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wCreateWitemTIForAdHocAct() = %d\n", static_cast<int>(rc));
  return rc;
}

namespace {

// The forward walk of uCheckIfThereIsSubProc with the activities of the
// current path.
std::uint32_t SubProcAhead(ULONG ulProcID, ULONG ulCurActSeq, CEData* act, CEData* trans, std::vector<ULONG>* path) {
  path->push_back(ulCurActSeq);
  for (const auto& e : Edges(trans, ulCurActSeq, true)) {
    const ULONG target = e.second;
    if (!FindAct(act, target)) {
      xERREX(__FILE__, __LINE__, ulProcID, "activity %lu not found: %d\n", target, QZ_ERROR_RECORD_NOT_FOUND);
      return QZ_ERROR_RECORD_NOT_FOUND;
    }
    // All four columns are taken while the set still stands on the target, since deeper calls move
    // it.
    const std::string type = TextOf(act, "Type"), transType = TextOf(act, "TransType");
    const std::string state = TextOf(act, "State"), subType = TextOf(act, "SubProcType");
    bool further = false;
    if (IsOneOf(transType, "GN")) {
      if (type == "B") {
        // A 'B' activity is tolerated only in state 'W' with sub-process type 'B' or 'T', and the
        // walk does not go beyond it. In another state, such as 'C', it ends the whole check with
        // QZ_ERROR_SUBPROC_EXISTS_IN_PATH.
        if (!(state == "W" && IsOneOf(subType, "BT"))) {
          xERREX(__FILE__, __LINE__, ulProcID,
                 "There is more than one subprocess activity between a normal activity and a normal activity.\n");
          return QZ_ERROR_SUBPROC_EXISTS_IN_PATH;
        }
      } else if (!IsOneOf(type, "EPR")) {
        further = true;
      }
    } else if (IsOneOf(transType, "DS")) {
      further = true;
    }
    // Compares with the current path only. That is enough to cut a cycle, while an activity
    // reached over two separate branches is examined again from each.
    if (further && std::find(path->begin(), path->end(), target) == path->end()) {
      const std::uint32_t rc = SubProcAhead(ulProcID, target, act, trans, path);
      if (rc != 0) return rc;
    }
  }
  // Takes the activity off the path for the caller's next branch. The error returns skip this,
  // which does no harm because the path is dropped with the failed check.
  path->pop_back();
  return 0;
}

}  // namespace

std::uint32_t CQZEng::uCheckIfThereIsSubProc(ULONG ulProcID, ULONG ulCurActSeq, CEData* lpcEDataAct,
                                             CEData* lpcEDataTrans) {
  std::vector<ULONG> path;
  return SubProcAhead(ulProcID, ulCurActSeq, lpcEDataAct, lpcEDataTrans, &path);
}

// Looks one step ahead and does not recurse: only direct targets of completed transitions are
// considered. Targets that are not in state 'C', or whose join type is not 'X', 'D' or 'E', are
// passed over.
std::uint32_t CQZEng::uInitializeLoopCntXORMerge(ULONG ulProcID, ULONG ulCurActSeq, CEData* lpcEDataAct,
                                                 CEData* lpcEDataTrans) {
  for (const auto& e : Edges(lpcEDataTrans, ulCurActSeq, true)) {
    if (!FindAct(lpcEDataAct, e.second)) {
      xERREX(__FILE__, __LINE__, ulProcID, "activity %lu not found: %d\n", e.second, QZ_ERROR_RECORD_NOT_FOUND);
      return QZ_ERROR_RECORD_NOT_FOUND;
    }
    if (TextOf(lpcEDataAct, "State") != "C" || !IsOneOf(TextOf(lpcEDataAct, "JoinType"), "XDE")) continue;
    const std::string param = JoinParams({GetSvrID(), std::to_string(ulProcID), std::to_string(e.second)});
    // One statement runs per matching activity, so when one fails, those for earlier targets have
    // already been executed and later targets are not tried.
    const std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_INIT_ACT_LOOPCNT, param.c_str(), nullptr, nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}
