// Least forms of two flow-execution operations that the engine core calls
// before the flow code exists: condition evaluation (wInterpretCondition)
// and the boundary event of an activity (wProcessEventOnTheBorder). Each
// answers what was set for its condition or activity and records every
// call; the flow code replaces both, and these settings go with them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/runtime/qztypes.h"

class CQZEng;

namespace qzeng::flow {

// One call of wInterpretCondition.
struct ConditionCall {
  UWORD uwCondAtt;
  ULONG ulProcID;
  ULONG ulActSeq;
  ULONG ulWitemSeq;
  ULONG ulResponse;
  ULONG ulCondSeq;
};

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

// The answer of condition ulCondSeq: *lpIsTrue and the code. A condition
// never set is false with 0.
void SetConditionOutcome(ULONG ulCondSeq, UWORD uwIsTrue, std::uint32_t rc);
// The boundary event of activity ulActSeq. An activity never set answers 0
// and leaves the finished flag as it is.
void SetBorderEventOutcome(ULONG ulActSeq, BorderEventOutcome outcome);
// The calls so far (the record is emptied).
std::vector<ConditionCall> TakeConditionCalls();
std::vector<BorderEventCall> TakeBorderEventCalls();
// Forgets every setting and call.
void ResetFlowStandIns();

}  // namespace qzeng::flow
