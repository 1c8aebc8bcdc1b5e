// The activity decision after a completed work item committed: the next
// ad-hoc participant, the next round of a sequential sub-process, the
// activity completed now or declared dead, or left waiting for its other
// work items. Decisions for one activity serialise on its row lock.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

constexpr int kCmpltCode = 96162;

// The routing records of a process for a step of its own.
struct Context {
  explicit Context(CQZEng* eng) : proc(eng, "Procs"), act(eng, "Act"), trans(eng, "Trans"), loop(eng, "ActLoop") {}
  CEData proc, act, trans, loop;
  VY_PROCARG arg{};
};

std::uint32_t ReadContext(CQZEng* eng, VY_WITEMCMPLT* r, bool full, Context* c) {
  const CN2S proc(r->ulProcID);
  std::uint32_t rc = c->proc.GetRecord(qzq::QUERY_ENG_GET_PROCS, eng->GetSvrID(), proc.GetStr(), nullptr);
  if (rc != 0) return Logged(r->ulProcID, "CEData::GetRecord(401000)", rc);
  if (Rows(&c->proc) == 0 || c->proc.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, r->ulProcID, "ulProcID => [%lu]\n", static_cast<ULONG>(r->ulProcID));
    return QZ_ERROR_INVALID_MSGID;
  }
  rc = c->act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, eng->GetSvrID(), proc.GetStr(), nullptr);
  if (rc != 0) return Logged(r->ulProcID, "CEData::GetRecord(401103)", rc);
  if (full) {
    rc = c->trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, eng->GetSvrID(), proc.GetStr(), nullptr);
    if (rc == 0) rc = c->loop.GetRecord(qzq::QUERY_ENG_GET_ACTLOOP_OF_PROC, eng->GetSvrID(), proc.GetStr(), nullptr);
    if (rc != 0) return Logged(r->ulProcID, "CEData::GetRecord(Trans, ActLoop)", rc);
  }
  if ((rc = FindAct(&c->act, r->ulActSeq)) != 0) {
    xERREX(__FILE__, __LINE__, r->ulProcID, "ulProcID = [%lu], ulActSeq = [%lu]\n", static_cast<ULONG>(r->ulProcID),
           static_cast<ULONG>(r->ulActSeq));
    return full ? QZ_ERROR_INVALID_ACTSEQ : rc;
  }
  c->arg.uwCmpltBy = 1;
  c->arg.ulProcID = r->ulProcID;
  c->arg.ulActSeq = r->ulActSeq;
  if (full) {
    c->arg.ulWitemSeq = r->ulWitemSeq;
    c->arg.ulResponse = r->ulResponse;
    c->arg.lpcEDataTrans = &c->trans;
    c->arg.lpcEDataActLoop = &c->loop;
  }
  c->arg.lpcEDataProc = &c->proc;
  c->arg.lpcEDataAct = &c->act;
  return 0;
}

// The sequential sub-process: the next participant's round, the round
// again on the retry response, or the activity completed.
std::uint32_t SequentialSubProcess(CQZEng* eng, VY_WITEMCMPLT* r) {
  const ULONG procID = r->ulProcID;
  Context c(eng);
  std::uint32_t rc = ReadContext(eng, r, true, &c);
  if (rc != 0) return rc;
  UWORD nobodyLeft = 0;
  if ((rc = eng->wCallAdHocRouting(r, &nobodyLeft, ID_WITEM_SUBPROCEX)) != 0) return Logged(procID, "wCallAdHocRouting", rc);
  FindAct(&c.act, r->ulActSeq);
  const ULONG retry = Num(&c.act, "RespSeq") / 1000;
  if (nobodyLeft == 1) {
    CEData prtcp(eng, "Prtcp");
    rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, eng->GetSvrID(), CN2S(procID).GetStr(),
                         CN2S(r->ulActSeq).GetStr(), nullptr);
    for (ULONG i = 0; rc == 0 && i < Rows(&prtcp); ++i) {
      if ((rc = prtcp.MoveToPos(i)) == 0) rc = prtcp.ModRecordByCurPos(0, "UseFlag", "F", nullptr);
    }
    if (rc == 0) rc = prtcp.DBSync(1);
    if (rc != 0) return Logged(procID, "Prtcp UseFlag", rc);
    if (retry != 0 && retry == r->ulResponse) return eng->wCreateWitem(&c.arg, ID_WITEM_SUBPROCEX);
    VY_ACTCMPLT done{};
    done.uwCmpltBy = 1;
    done.ulProcID = procID;
    done.ulActSeq = r->ulActSeq;
    return eng->wCompleteActivity(&done, nullptr, nullptr, 1, nullptr);
  }
  UWORD finished = 0;
  if ((rc = eng->wCreateSubProcessByAct(&c.arg, r->szSubProcFile, &finished)) != 0) {
    return Logged(procID, "wCreateSubProcessByAct", rc);
  }
  qzeng::witem::PerfLines(kCmpltCode).Line("wCreateSubProcess()");
  FindAct(&c.act, r->ulActSeq);
  if ((rc = c.act.ModRecordByCurPos(0, "State", "R", nullptr)) != 0) return Logged(procID, "CEData::ModRecordByCurPos", rc);
  return eng->wUpdateActAndTrans(&c.act, &c.trans);
}

}  // namespace

namespace qzeng::witem {

std::uint32_t DecideActivity(CQZEng* eng, VY_WITEMCMPLT* r, char bActType, char bTransType, char bCheckPostCond) {
  std::uint32_t rc = 0;
  if (bActType == 'R') {
    if (r->ulCmpltMode == ID_WITEM_CMPLT_ADHOCACT) return eng->wCallActivityComplete(r, 'N', bCheckPostCond);
    UWORD nobodyLeft = 0;
    if ((rc = eng->wCallAdHocRouting(r, &nobodyLeft, ID_ACT_DOAPP_ADHOC)) != 0) return rc;
    return nobodyLeft == 1 ? eng->wCallActivityComplete(r, 'N', bCheckPostCond) : 0;
  }
  if (bActType == 'B') {
    CEData prtcp(eng, "Prtcp");
    rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, eng->GetSvrID(), CN2S(r->ulProcID).GetStr(),
                         CN2S(r->ulActSeq).GetStr(), nullptr);
    if (rc != 0) return Logged(r->ulProcID, "CEData::GetRecord(401601)", rc);
    if (Rows(&prtcp) == 2) return SequentialSubProcess(eng, r);
  }
  return eng->wCallActivityComplete(r, bTransType, bCheckPostCond);
}

}  // namespace qzeng::witem

std::uint32_t CQZEng::wCallAdHocRouting(VY_WITEMCMPLT* lpWitemCmplt, UWORD* lpuwCmpltActFlag, char bWitemType) {
  VY_WITEMCMPLT* const r = lpWitemCmplt;
  const ULONG procID = r->ulProcID;
  const CN2S proc(procID), act(r->ulActSeq);
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_ACT, Params({GetSvrID(), proc.GetStr(), act.GetStr()}), nullptr);
  if (rc != 0) return Logged(procID, "Exec(401104)", rc);
  CEData prtcp(this, "Prtcp");
  if ((rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_PRTCP_LEFT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr)) != 0) {
    return Logged(procID, "CEData::GetRecord(401603)", rc);
  }
  if (Rows(&prtcp) == 0) {
    *lpuwCmpltActFlag = 1;
    return 0;
  }
  Context c(this);
  if ((rc = ReadContext(this, r, false, &c)) != 0) return rc;
  if (Ch(&c.act, "State") == 'E' && (rc = wRecoverErrorOccured(procID, r->ulActSeq, 0)) != 0) {
    return Logged(procID, "wRecoverErrorOccured", rc);
  }
  if ((rc = wIncrementLoopAndCmpltCnt(&c.act, 1)) != 0) return Logged(procID, "wIncrementLoopAndCmpltCnt", rc);
  if ((rc = wSyncWitemLoopCnt(procID, r->ulActSeq)) != 0) return Logged(procID, "wSyncWitemLoopCnt", rc);
  c.proc.MoveToPos(0);
  if ((rc = InsertWNotifyDataProcess(&c.proc)) != 0) return Logged(procID, "CEMisc::InsertWNotifyDataProcess", rc);
  FindAct(&c.act, r->ulActSeq);
  if (bWitemType == ID_WITEM_SUBPROCEX) return wCreateWitem(&c.arg, ID_WITEM_SUBPROCEX, nullptr);
  return wCreateWitem(&c.arg, ID_ACT_DOAPP_ADHOC, &prtcp);
}

std::uint32_t CQZEng::wCallActivityComplete(VY_WITEMCMPLT* lpWitemCmplt, char bTransTypeOfAct, char bCheckPostCond) {
  VY_WITEMCMPLT* const r = lpWitemCmplt;
  const ULONG procID = r->ulProcID, actSeq = r->ulActSeq;
  const CN2S proc(procID), act(actSeq);
  const std::string key = Params({GetSvrID(), proc.GetStr(), act.GetStr()});
  VY_ACTCMPLT c{};
  c.uwCmpltBy = 2;
  c.ulProcID = procID;
  c.ulActSeq = actSeq;
  c.ulWitemSeq = r->ulWitemSeq;
  c.ulResponse = r->ulResponse;
  std::snprintf(c.szSubProcFile, sizeof c.szSubProcFile, "%.256s", r->szSubProcFile);
  VY_WITEMSET set{};
  set.bTransTypeOfAct = bTransTypeOfAct;
  ULONG open = 0;
  bool decided = false;
  auto complete = [&](UWORD normal) {
    decided = true;
    std::uint32_t done = wCompleteActivity(&c, nullptr, reinterpret_cast<CEData*>(&set), normal, nullptr);
    // Another request completed the activity first: nothing to do here.
    if (done == QZ_ERROR_ALREADY_PROCESS_ACT) {
      xINFOEX(__FILE__, __LINE__, procID, "activity %lu was completed by another request\n", actSeq);
      done = 0;
    }
    return done;
  };
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_ACT, key, nullptr);
  if (rc == 0) rc = GetRecordCnt(455, qzq::QUERY_ENG_COUNT_OPEN_WITEM_OF_ACT, key.c_str(), &open);
  if (rc == 0) {
    set.ulRemainWitemCnt = static_cast<std::uint32_t>(open);
    if (bTransTypeOfAct == 'G') {
      rc = complete(1);
    } else if (bCheckPostCond == 'T') {
      UWORD isTrue = 1;
      rc = wInterpretActCond('P', procID, actSeq, r->ulWitemSeq, r->ulResponse, &isTrue);
      if (rc == 0 && isTrue != 0) {
        if ((rc = complete(1)) == 0) {
          CEData dead(this, "Witem");
          rc = dead.GetRecord(qzq::QUERY_ENG_GET_DEAD_WITEM_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
          for (ULONG i = 0; rc == 0 && i < Rows(&dead); ++i) {
            if ((rc = dead.MoveToPos(i)) == 0) {
              rc = wAddEvent('W', QZ_WITEM_DEAD, GetUsrID(), procID, 0, Num(&dead, "WitemSeq"), 0, 0, nullptr, nullptr);
            }
          }
        }
      } else if (rc == 0 && open == 0) {
        rc = complete(0);
      }
    } else if (open == 0) {
      rc = complete(1);
    }
  }
  if (rc == 0) {
    if (decided && open == 0) qzeng::witem::PerfLines(kCmpltCode).Line("wCompleteActivity()");
    return 0;
  }
  // A refusal by the activity's state (an instance suspended, terminated or
  // aborted, an activity dead) goes back to the caller as it is, with the
  // decision rolled back and nothing recorded: the activity is not in error.
  if (rc == QZ_ERROR_ABORTED_ACT || rc == QZ_ERROR_TERMINATED_ACT || rc == QZ_ERROR_SUSPENDED_ACT ||
      rc == QZ_ERROR_DEAD_ACT) {
    EndTrans(rc, 0, 0);
    xERREX(__FILE__, __LINE__, procID, "activity decision refused {procid=%lu, actseq=%lu}: %d\n", procID, actSeq,
           static_cast<int>(rc));
    // The caller's end finds the transaction it began.
    if (const std::uint32_t begun = BeginTrans(0, 0); begun != 0) {
      xERREX(__FILE__, __LINE__, procID, "CEMisc::BeginTrans() = %d\n", static_cast<int>(begun));
    }
    return rc;
  }
  // The work item stays completed; the failure is recorded on the activity.
  EndTrans(rc, 0, 0);
  xERREX(__FILE__, __LINE__, procID, "activity decision failed {procid=%lu, actseq=%lu}: %d\n", procID, actSeq,
         static_cast<int>(rc));
  const std::uint32_t recorded = wManageProcessingErrorOnActivity(procID, actSeq, static_cast<int>(rc), nullptr, nullptr);
  if (recorded != 0) {
    xERREX(__FILE__, __LINE__, procID, "wManageProcessingErrorOnActivity() = %d\n", static_cast<int>(recorded));
    return rc;
  }
  return BeginTrans(0, 0);
}
