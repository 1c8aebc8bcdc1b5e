// The settings and call records of the flow stand-ins (flow_standins.h).
#include "server/engine/flow/flow_standins.h"

#include <mutex>
#include <utility>

#include "server/engine/flow/flow_standin_state.h"

namespace qzeng::flow {

FlowStandInState& StandInState() {
  static FlowStandInState state;
  return state;
}

void SetConditionOutcome(ULONG ulCondSeq, UWORD uwIsTrue, std::uint32_t rc) {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.conditions[ulCondSeq] = {uwIsTrue, rc};
}

void SetBorderEventOutcome(ULONG ulActSeq, BorderEventOutcome outcome) {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.events[ulActSeq] = std::move(outcome);
}

std::vector<ConditionCall> TakeConditionCalls() {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::exchange(s.conditionCalls, {});
}

std::vector<BorderEventCall> TakeBorderEventCalls() {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::exchange(s.eventCalls, {});
}

void ResetFlowStandIns() {
  FlowStandInState& s = StandInState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.conditions.clear();
  s.events.clear();
  s.conditionCalls.clear();
  s.eventCalls.clear();
}

}  // namespace qzeng::flow
