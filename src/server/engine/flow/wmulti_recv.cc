// The parent's end of a sub-process on another server: the completion
// ("engineCompleteActivity") and the dead mark ("engineSetDeadMarkActivity")
// of a waiting sub-process activity, each in a unit of work of its own.
// Only a peer server of the cluster, under the login of its server record,
// may complete or dead-mark an activity, and only one whose child it runs.
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wmulti_peer.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

// The activity must be a sub-process activity whose child runs on one of
// the calling servers; anything else is refused (2520) and logged. *lpGone
// tells that the process or activity does not exist (any more).
std::uint32_t CheckSender(CQZEng* eng, ULONG procID, ULONG actSeq, const std::vector<std::string>& callers,
                          bool* lpGone) {
  *lpGone = false;
  const CN2S proc(procID), seq(actSeq);
  std::uint32_t rc = Exec(eng, qzq::QUERY_ENG_LOCK_ACT, Params({eng->GetSvrID(), proc.GetStr(), seq.GetStr()}), nullptr);
  if (rc != 0) return rc;
  CEData act(eng, "Act");
  if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, eng->GetSvrID(), proc.GetStr(), seq.GetStr(), nullptr)) != 0) {
    return rc;
  }
  if (Rows(&act) == 0 || act.MoveToPos(0) != 0) {
    *lpGone = true;
    return 0;
  }
  const std::string subSvr = Str(&act, "SubSvrID");
  if (Ch(&act, "Type") != 'B' || subSvr.empty() || !qzeng::instance::IsOneOf(callers, subSvr)) {
    xERREX(__FILE__, __LINE__, procID,
           "activity %lu (type [%s], child server [%s]) is no sub-process activity of the calling server: %d = %s\n",
           static_cast<unsigned long>(actSeq), Str(&act, "Type").c_str(), subSvr.c_str(), QZ_UNAUTHORIZED_ACCESS,
           "QZ_UNAUTHORIZED_ACCESS");
    return QZ_UNAUTHORIZED_ACCESS;
  }
  return 0;
}

}  // namespace

std::uint32_t CQZEng::MultiRecvCompleteActivityByWT(VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData) {
  if (lpActCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpActCmplt->ulProcID;
  qzeng::instance::CCallFrame frame(this, "MultiRecvCompleteActivityByWT", 1, 1, 2, procID);
  std::vector<std::string> callers;
  frame.Call("PeerServersOfCaller", [&] { return qzeng::instance::PeerServersOfCaller(this, &callers); });
  bool gone = false;
  frame.Call("CheckSender", [&] { return CheckSender(this, procID, lpActCmplt->ulActSeq, callers, &gone); });
  frame.Call("wCompleteActivity", [&]() -> std::uint32_t {
    if (lpSProcData != nullptr) {
      for (CEData* d : {lpSProcData->lpcEDataCmnt, lpSProcData->lpcEDataAttach, lpSProcData->lpcEDataRlvntData}) {
        if (d != nullptr) d->SetDConnection(this);
      }
    }
    lpActCmplt->uwCmpltBy = 1;
    return wCompleteActivity(lpActCmplt, lpSProcData, nullptr, 1, nullptr);
  });
  return frame.End();
}

std::uint32_t CQZEng::MultiRecvSetDeadMarkActByWT(ULONG ulProcID, ULONG ulActSeq) {
  qzeng::instance::CCallFrame frame(this, "MultiRecvSetDeadMarkActByWT", 1, 1, 1, ulProcID);
  std::vector<std::string> callers;
  frame.Call("PeerServersOfCaller", [&] { return qzeng::instance::PeerServersOfCaller(this, &callers); });
  bool gone = false;
  frame.Call("CheckSender", [&] { return CheckSender(this, ulProcID, ulActSeq, callers, &gone); });
  // A parent that no longer exists has nothing to mark.
  frame.Call("wSetDeadMarkAct", [&]() -> std::uint32_t { return gone ? 0 : wSetDeadMarkAct(ulProcID, ulActSeq); });
  return frame.End();
}
