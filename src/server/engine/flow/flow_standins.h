// Least form of the boundary event of an activity (wProcessEventOnTheBorder)
// that the engine core's error handling calls before the flow code's event
// handling exists: it answers what was set for the activity and records
// every call; the flow code replaces it, and these settings go with it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/runtime/qztypes.h"

class CQZEng;

namespace qzeng::flow {

// One call of wProcessEventOnTheBorder.
struct BorderEventCall {
  UWORD uwCmpltBy;
  ULONG ulProcID;
  ULONG ulActSeq;
  ULONG ulEventSeq;
  bool bRecordSetsGiven;  // any of the three record sets was given
  int nErrCode;
  bool bFinishedAsked;    // lpIsFinished was given
};

// What a boundary event of an activity does: runs the work (on the engine
// object, inside its transaction; may be empty), then answers the code
// (the work's failure first) and reports the finished flag.
struct BorderEventOutcome {
  std::uint32_t rc = 0;
  UWORD uwIsFinished = 0;
  std::function<std::uint32_t(CQZEng&)> work;
};

// The boundary event of activity ulActSeq. An activity never set answers 0
// and leaves the finished flag as it is.
void SetBorderEventOutcome(ULONG ulActSeq, BorderEventOutcome outcome);
// The calls so far (the record is emptied).
std::vector<BorderEventCall> TakeBorderEventCalls();
// Forgets every setting and call.
void ResetFlowStandIns();

}  // namespace qzeng::flow
