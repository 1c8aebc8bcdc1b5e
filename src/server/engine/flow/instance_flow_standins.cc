// Completing and dead-marking activities, as instance creation and start
// need them until flow execution lands. A completed activity marks its
// outgoing transitions (not 'R', 'L' or 'X') taken and their targets
// running, with one work item per participant row of a person; a target
// that is an end activity is completed too and finishes the instance.
// Conditions, joins, loops, automatic activities and sub-processes are flow
// execution's and not handled here.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::flow {
namespace {

std::string Text(CEData& data, const char* name) {
  char* value = nullptr;
  if (data.GetFData(name, &value) != 0) return "";
  std::string out = value != nullptr ? value : "";
  VyFree(value);
  return out;
}

// Moves to the Act row of the activity: 0 or 4600.
std::uint32_t FindAct(CEData* act, ULONG ulActSeq) {
  act->GetDRecordSet()->SetNavigateMode(1);
  return act->SearchRecord("ActSeq", CN2S(ulActSeq).GetStr(), nullptr);
}

// The outgoing transitions of the activity that routing takes.
std::vector<ULONG> Outgoing(CEData* trans, ULONG ulActSeq, std::vector<ULONG>* rows) {
  std::vector<ULONG> targets;
  CDRecordSet* rs = trans != nullptr ? trans->GetDRecordSet() : nullptr;
  if (rs == nullptr) return targets;
  rs->SetNavigateMode(1);
  const ULONG n = rs->GetRecordCount();
  for (ULONG i = 0; i < n; ++i) {
    if (trans->MoveToPos(i) != 0) continue;
    if (std::strtoul(Text(*trans, "FromNode").c_str(), nullptr, 10) != ulActSeq) continue;
    const std::string type = Text(*trans, "Type");
    if (type == "R" || type == "L" || type == "X") continue;
    rows->push_back(i);
    targets.push_back(std::strtoul(Text(*trans, "ToNode").c_str(), nullptr, 10));
  }
  return targets;
}

}  // namespace
}  // namespace qzeng::flow

std::uint32_t CQZEng::wCompleteActivity(VY_ACTCMPLT* lpActCmplt, void*, CEData*, UWORD, UWORD* lpuwIsFinished) {
  using namespace qzeng::flow;
  if (lpActCmplt == nullptr || lpActCmplt->lpcEDataAct == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpActCmplt->ulProcID;
  CEData* act = lpActCmplt->lpcEDataAct;
  CEData* trans = lpActCmplt->lpcEDataTrans;
  QZENG_TRACE(procID, "wCompleteActivity(%lu) START\n", static_cast<ULONG>(lpActCmplt->ulActSeq));
  std::uint32_t rc = FindAct(act, lpActCmplt->ulActSeq);
  if (rc != 0) return rc;
  UWORD finished = 0;
  auto complete = [&]() -> std::uint32_t {
    const bool started = !Text(*act, "StartDTime").empty();
    std::uint32_t r = act->ModRecordByCurPos(0, "State", "C", "CmpltDTime", GetSvrTime(), nullptr);
    if (r == 0 && !started) r = act->FillData("StartDTime", GetSvrTime(), 1);
    if (r == 0 && Text(*act, "Type") == "E") finished = 1;
    return r;
  };
  if ((rc = complete()) != 0) return rc;
  std::vector<ULONG> rows;
  const std::vector<ULONG> targets = Outgoing(trans, lpActCmplt->ulActSeq, &rows);
  for (ULONG row : rows) {
    if (trans->MoveToPos(row) != 0) return QZ_DB_NO_RECORD;
    if ((rc = trans->ModRecordByCurPos(0, "State", "C", "LoopCnt", "1", nullptr)) != 0) return rc;
  }
  const CN2S proc(procID);
  for (ULONG target : targets) {
    if ((rc = FindAct(act, target)) != 0) return rc;
    if (Text(*act, "Type") == "E") {
      if ((rc = complete()) != 0) return rc;
      continue;
    }
    rc = act->ModRecordByCurPos(0, "State", "R", "StartDTime", GetSvrTime(), nullptr);
    if (rc != 0) return rc;
    // One work item per participant row of a person.
    CEData prtcp(this, "Prtcp");
    rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_PRTCP_OF_ACT, GetSvrID(), proc.GetStr(), CN2S(target).GetStr(), nullptr);
    if (rc != 0) return rc;
    CDRecordSet* prs = prtcp.GetDRecordSet();
    const ULONG n = prs != nullptr ? prs->GetRecordCount() : 0;
    CEData witem(this, "Witem");
    if ((rc = witem.CreateBlankRSet()) != 0) return rc;
    bool any = false;
    for (ULONG i = 0; i < n; ++i) {
      if (prtcp.MoveToPos(i) != 0) continue;
      if (Text(prtcp, "Type") != "U") continue;
      ULONG seq = 0;
      // On the request's transaction: the completion reserves nothing of
      // this process on another connection afterwards.
      if ((rc = wGetNewID(&seq, proc.GetStr(), 1)) != 0) return rc;
      if ((rc = witem.GetDRecordSet()->AddNew()) != 0) return rc;
      const std::string who = Text(prtcp, "Prtcp");
      rc = witem.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "WitemSeq", CN2S(seq).GetStr(),
                                   "ActSeq", CN2S(target).GetStr(), "State", "I", "Prtcp", who.c_str(), "PrtcpType",
                                   "U", "CreationDTime", GetSvrTime(), nullptr);
      if (rc != 0) return rc;
      any = true;
    }
    if (any && (rc = witem.DBSync(1)) != 0) return rc;
  }
  if ((rc = wUpdateActAndTrans(act, trans)) != 0) return rc;
  if (finished != 0) {
    CEData* procRS = nullptr;
    if ((rc = wGetProcRS(procID, &procRS)) != 0) return rc;
    rc = procRS->ModRecordByCurPos(1, "State", "C", "CmpltDTime", GetSvrTime(), nullptr);
    if (rc != 0) return rc;
  }
  if (lpuwIsFinished != nullptr) *lpuwIsFinished = finished;
  QZENG_TRACE(procID, "wCompleteActivity() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::wDeadMarkActBySP(VY_PROCARG* lpProcArg) {
  using namespace qzeng::flow;
  if (lpProcArg == nullptr || lpProcArg->lpcEDataAct == nullptr) return QZ_ERROR_INVALID_PARAM;
  CEData* act = lpProcArg->lpcEDataAct;
  std::uint32_t rc = FindAct(act, lpProcArg->ulActSeq);
  if (rc != 0) return rc;
  if ((rc = act->ModRecordByCurPos(0, "State", "D", "CmpltDTime", GetSvrTime(), nullptr)) != 0) return rc;
  std::vector<ULONG> rows;
  Outgoing(lpProcArg->lpcEDataTrans, lpProcArg->ulActSeq, &rows);
  for (ULONG row : rows) {
    if (lpProcArg->lpcEDataTrans->MoveToPos(row) != 0) return QZ_DB_NO_RECORD;
    if ((rc = lpProcArg->lpcEDataTrans->ModRecordByCurPos(0, "State", "D", "LoopCnt", "1", nullptr)) != 0) return rc;
  }
  return 0;
}

std::uint32_t CQZEng::wUpdateActAndTrans(CEData* lpcEDataAct, CEData* lpcEDataTrans) {
  std::uint32_t rc = lpcEDataAct != nullptr ? lpcEDataAct->DBSync(1) : 0;
  if (rc == 0 && lpcEDataTrans != nullptr) rc = lpcEDataTrans->DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wUpdateActAndTrans() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wSetDeadMarkAct(ULONG ulProcID, ULONG ulActSeq) {
  using namespace qzeng::flow;
  const CN2S proc(ulProcID);
  CEData act(this, "Act"), trans(this, "Trans");
  std::uint32_t rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
  if (rc == 0) rc = trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
  if (rc != 0) return rc;
  if (FindAct(&act, ulActSeq) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "wSetDeadMarkAct(): no activity %lu, nothing marked\n", ulActSeq);
    return 0;
  }
  VY_PROCARG arg{};
  arg.ulProcID = ulProcID;
  arg.ulActSeq = ulActSeq;
  arg.lpcEDataAct = &act;
  arg.lpcEDataTrans = &trans;
  if ((rc = wDeadMarkActBySP(&arg)) != 0) return rc;
  if ((rc = FindAct(&act, ulActSeq)) != 0) return rc;
  const std::string loops = std::to_string(std::strtoul(Text(act, "LoopCnt").c_str(), nullptr, 10) + 1);
  if ((rc = act.FillData("LoopCnt", loops.c_str(), 1)) != 0) return rc;
  if ((rc = wUpdateActAndTrans(&act, &trans)) != 0) return rc;
  return wAddEvent('A', 'D', GetUsrID(), ulProcID, ulActSeq, 0, 0, 0, nullptr, nullptr);
}

std::uint32_t CQZEng::wMultiSendSetDeadMarkActByWT(const char* szParentSvrID, const void*, ULONG ulParentProcID,
                                                   ULONG ulParentActSeq) {
  // Servers of a cluster are not reached yet: the request is recorded in
  // the log and the parent's activity is left to its server.
  xINFOEX(__FILE__, __LINE__, ulParentProcID, "engineSetDeadMarkActivity to [%s] for activity %lu not sent\n",
          szParentSvrID != nullptr ? szParentSvrID : "", ulParentActSeq);
  return 0;
}

std::uint32_t CQZEng::wDemolishProc(ULONG ulProcID) {
  using namespace qzeng::flow;
  const CN2S proc(ulProcID);
  CEData act(this, "Act");
  std::uint32_t rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
  if (rc != 0) return rc;
  CDRecordSet* rs = act.GetDRecordSet();
  const ULONG n = rs != nullptr ? rs->GetRecordCount() : 0;
  for (ULONG i = 0; i < n; ++i) {
    if (act.MoveToPos(i) != 0) continue;
    const std::string sub = Text(act, "SubProcType");
    if (Text(act, "State") != "R" || sub.empty() || sub == "N") continue;
    const std::string subSvr = Text(act, "SubSvrID");
    if (!subSvr.empty() && subSvr != GetSvrID()) {
      // Demolition on another server is not sent yet.
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
      return QZ_ERROR_NOT_SUPPORTED;
    }
    const std::string seq = Text(act, "ActSeq");
    CEData subs(this, "Procs");
    if ((rc = subs.GetRecord(qzq::QUERY_ENG_GET_SUBPROC_OF_ACT, GetSvrID(), proc.GetStr(), seq.c_str(), nullptr)) != 0) {
      return rc;
    }
    CDRecordSet* srs = subs.GetDRecordSet();
    const ULONG m = srs != nullptr ? srs->GetRecordCount() : 0;
    for (ULONG j = 0; j < m; ++j) {
      if (subs.MoveToPos(j) != 0) continue;
      if ((rc = wDemolishProc(std::strtoul(Text(subs, "ProcID").c_str(), nullptr, 10))) != 0) return rc;
    }
  }
  return wSetProcState(ulProcID, 'M');
}
