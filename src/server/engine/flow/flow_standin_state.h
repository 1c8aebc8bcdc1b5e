// The state behind the flow stand-ins (flow_standins.h), shared by their
// sources in this folder.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "server/engine/flow/flow_standins.h"

namespace qzeng::flow {

struct FlowStandInState {
  std::mutex mutex;
  std::map<ULONG, BorderEventOutcome> events;                   // activity -> outcome
  std::vector<BorderEventCall> eventCalls;
};

// The one state of the process.
FlowStandInState& StandInState();

}  // namespace qzeng::flow
