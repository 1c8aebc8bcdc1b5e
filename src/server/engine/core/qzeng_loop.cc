// Activity loop counters: the loop and completion counts of an activity,
// the pass count of its loop, the decision whether a looping activity runs
// once more, and the loop count of its work items.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzeng::data::FDataNumber;

// ModRecordByCurPos() and the query arguments take their values as text, so counts and sequence
// numbers go through here first.
std::string Decimal(ULONG value) { return std::to_string(value); }

}  // namespace

// Works on the current row of lpcEDataAct, so the caller must have positioned it on the activity
// beforehand. Both counts are read before either is written, and one call writes both, so a failed
// read changes neither. With LoopCnt 2 and CmpltCnt 5 the row gets 3 and 6.
std::uint32_t CQZEng::wIncrementLoopAndCmpltCnt(CEData* lpcEDataAct, UWORD uwDBSyncFlag) {
  QZENG_TRACE(GetLogProcID(), "wIncrementLoopAndCmpltCnt() START\n");
  ULONG loopCnt = 0, cmpltCnt = 0;
  // A null pointer becomes an error code here instead of an early return; the rc tests below then
  // keep it from being dereferenced, and the END trace still runs.
  std::uint32_t rc = lpcEDataAct != nullptr ? FDataNumber(lpcEDataAct, "LoopCnt", &loopCnt) : QZ_ERROR_INVALID_PARAM;
  if (rc == 0) rc = FDataNumber(lpcEDataAct, "CmpltCnt", &cmpltCnt);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAct->GetFData() = %d\n", static_cast<int>(rc));
  } else {
    const std::string loop = Decimal(loopCnt + 1), cmplt = Decimal(cmpltCnt + 1);
    rc = lpcEDataAct->ModRecordByCurPos(uwDBSyncFlag, "LoopCnt", loop.c_str(), "CmpltCnt", cmplt.c_str(), nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAct->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wIncrementLoopAndCmpltCnt() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Takes the loop row rather than the activity row, and again relies on the caller having made it
// current. Only LoopCnt moves; LoopMaxCnt is compared later, in wCheckLoopCondofAct().
std::uint32_t CQZEng::wIncrementActLoopLoopCnt(CEData* lpcEDataActLoop, UWORD uwDBSyncFlag) {
  QZENG_TRACE(GetLogProcID(), "wIncrementActLoopLoopCnt() START\n");
  ULONG loopCnt = 0;
  std::uint32_t rc =
      lpcEDataActLoop != nullptr ? FDataNumber(lpcEDataActLoop, "LoopCnt", &loopCnt) : QZ_ERROR_INVALID_PARAM;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAct->GetFData() = %d\n", static_cast<int>(rc));
  } else {
    const std::string loop = Decimal(loopCnt + 1);
    rc = lpcEDataActLoop->ModRecordByCurPos(uwDBSyncFlag, "LoopCnt", loop.c_str(), nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataActLoop->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
    } else {
      // DBSync(1) runs whatever uwDBSyncFlag was given to the modification above, so the flag
      // alone does not decide whether a sync is requested.
      rc = lpcEDataActLoop->DBSync(1);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataActLoop->DBSync() = %d\n", static_cast<int>(rc));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wIncrementActLoopLoopCnt() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Leaves 0 in *lpuwLoopCond when the loop ends and nonzero when it goes on. The caller must set
// the value first, because a type other than 'A' or 'B' below the maximum leaves it untouched.
// With LoopMaxCnt 3 and type 'A', a LoopCnt of 2 has the condition interpreted, while 3 ends the
// loop without looking at it.
std::uint32_t CQZEng::wCheckLoopCondofAct(VY_PROCARG* lpProcArg, char bLooptype, UWORD* lpuwLoopCond) {
  QZENG_TRACE(GetLogProcID(), "wCheckLoopCondofAct() START\n");
  std::uint32_t rc = 0;
  if (lpProcArg == nullptr || lpProcArg->lpcEDataActLoop == nullptr || lpuwLoopCond == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PARAM, "QZ_ERROR_INVALID_PARAM");
    QZENG_TRACE(GetLogProcID(), "wCheckLoopCondofAct() = %d END\n", QZ_ERROR_INVALID_PARAM);
    return QZ_ERROR_INVALID_PARAM;
  }
  CEData* actLoop = lpProcArg->lpcEDataActLoop;
  const CN2S actSeq(lpProcArg->ulActSeq);
  ULONG loopCnt = 0, loopMaxCnt = 0;
  // A failed search gives the caller both a 0 condition and the nonzero search code; the steps
  // below are skipped because they need rc to be 0.
  rc = actLoop->SearchRecord("ActSeq", actSeq.GetStr(), nullptr);
  if (rc != 0) {
    // No loop row: the loop is over.
    *lpuwLoopCond = 0;
  } else {
    rc = FDataNumber(actLoop, "LoopCnt", &loopCnt);
    if (rc == 0) rc = FDataNumber(actLoop, "LoopMaxCnt", &loopMaxCnt);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpProcArg->lpcEDataActLoop->GetFData() = %d\n", static_cast<int>(rc));
    }
  }
  if (rc == 0) {
    // The maximum outranks the condition. A LoopMaxCnt of 0 ends the loop at once, since 0 >= 0.
    if (loopCnt >= loopMaxCnt) {
      *lpuwLoopCond = 0;
    } else if (bLooptype == 'A' || bLooptype == 'B') {
      ULONG condSeq = 0;
      // CondSeq is read only here, so the other loop types do not depend on it.
      rc = FDataNumber(actLoop, "CondSeq", &condSeq);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataActLoop->GetFData() = %d\n", static_cast<int>(rc));
      } else {
        rc = wInterpretCondition('L', lpProcArg->ulProcID, lpProcArg->ulActSeq, lpProcArg->ulWitemSeq,
                                 lpProcArg->ulResponse, condSeq, lpuwLoopCond);
        if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wInterpretCondition() = %d\n", static_cast<int>(rc));
      }
    }
    // Any other loop type below the maximum: the caller's preset decides.
  }
  // Covers each way of ending: the maximum, a condition that came out 0, and a caller's preset of
  // 0. A count already at 0 needs no write, and after an error the count stays as it was.
  if (rc == 0 && *lpuwLoopCond == 0 && loopCnt != 0) {
    // The loop ends: the next arrival at the activity starts from zero.
    rc = actLoop->ModRecordByCurPos(0, "LoopCnt", "0", nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpProcArg->lpcEDataActLoop->ModRecordByCurPos() = %d\n",
             static_cast<int>(rc));
    } else {
      rc = actLoop->DBSync(1);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpProcArg->lpcEDataActLoop->DBSync() = %d\n", static_cast<int>(rc));
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wCheckLoopCondofAct() = %d END\n", static_cast<int>(rc));
  return rc;
}

// The braces bind server, process and activity in that order, which has to match the placeholders
// of the query. No work item number is passed, so the call is made per activity.
std::uint32_t CQZEng::wSyncWitemLoopCnt(ULONG ulProcID, ULONG ulActSeq) {
  return TracedExecute(this, "wSyncWitemLoopCnt", qzq::QUERY_ENG_SYNC_WITEM_LOOPCNT,
                       {GetSvrID(), Decimal(ulProcID), Decimal(ulActSeq)});
}
