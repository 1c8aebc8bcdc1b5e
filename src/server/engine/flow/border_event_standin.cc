// The boundary event of an activity as the engine core's error handling
// needs it until the flow code's event handling exists: the work and
// outcome set for the activity (flow_standins.h), every call recorded.
#include <mutex>

#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_standin_state.h"

std::uint32_t CQZEng::wProcessEventOnTheBorder(UWORD uwCmpltBy, ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                               CEData* lpcEDataProc, CEData* lpcEDataAct, CEData* lpcEDataTrans,
                                               int Event_errCode, UWORD* lpIsFinished) {
  QZENG_TRACE(GetLogProcID(), "wProcessEventOnTheBorder() START\n");
  qzeng::flow::FlowStandInState& s = qzeng::flow::StandInState();
  qzeng::flow::BorderEventOutcome outcome;
  bool set = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.eventCalls.push_back({uwCmpltBy, ulProcID, ulActSeq, ulEventSeq,
                            lpcEDataProc != nullptr || lpcEDataAct != nullptr || lpcEDataTrans != nullptr,
                            Event_errCode, lpIsFinished != nullptr});
    const auto it = s.events.find(ulActSeq);
    if (it != s.events.end()) {
      outcome = it->second;
      set = true;
    }
  }
  std::uint32_t rc = 0;
  if (set) {
    // The work runs outside the lock: it may call the engine again.
    if (outcome.work) rc = outcome.work(*this);
    if (rc == 0) rc = outcome.rc;
    if (rc == 0 && lpIsFinished != nullptr) *lpIsFinished = outcome.uwIsFinished;
  }
  QZENG_TRACE(GetLogProcID(), "wProcessEventOnTheBorder() = %d END\n", static_cast<int>(rc));
  return rc;
}
