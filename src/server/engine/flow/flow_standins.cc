// The settings and call records of the flow stand-ins (flow_standins.h).
#include "server/engine/flow/flow_standins.h"

#include <mutex>
#include <utility>

#include "server/engine/flow/flow_standin_state.h"

namespace qzeng::flow {

FlowStandInState& StandInState() {
  // Built on the first call, with the language keeping two threads from building it at once.
  static FlowStandInState state;
  return state;
}

void SetBorderEventOutcome(ULONG ulActSeq, BorderEventOutcome outcome) {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second outcome for the same activity replaces the first.
  s.events[ulActSeq] = std::move(outcome);
}

std::vector<BorderEventCall> TakeBorderEventCalls() {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The swap under the lock hands each record over once; later calls go to the next take.
  return std::exchange(s.eventCalls, {});
}

void ResetFlowStandIns() {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.events.clear();
  s.eventCalls.clear();
}

}  // namespace qzeng::flow
