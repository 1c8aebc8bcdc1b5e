// Condition evaluation as the engine core needs it until the flow code's
// condition interpreter exists: the outcome set for the condition
// (flow_standins.h), every call recorded.
#include <mutex>

#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_standin_state.h"

std::uint32_t CQZEng::wInterpretCondition(UWORD uwCondAtt, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                          ULONG ulResponse, ULONG ulCondSeq, UWORD* lpIsTrue) {
  QZENG_TRACE(GetLogProcID(), "wInterpretCondition() START\n");
  qzeng::flow::FlowStandInState& s = qzeng::flow::StandInState();
  std::uint32_t rc = 0;
  UWORD isTrue = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.conditionCalls.push_back({uwCondAtt, ulProcID, ulActSeq, ulWitemSeq, ulResponse, ulCondSeq});
    const auto it = s.conditions.find(ulCondSeq);
    if (it != s.conditions.end()) {
      isTrue = it->second.first;
      rc = it->second.second;
    }
  }
  if (rc == 0 && lpIsTrue != nullptr) *lpIsTrue = isTrue;
  QZENG_TRACE(GetLogProcID(), "wInterpretCondition() = %d END\n", static_cast<int>(rc));
  return rc;
}
