// The post condition of an activity as the work-item completion decision
// needs it until the condition part lands: the activity row (401100) names
// its condition by PostCondSeq, evaluated by wInterpretCondition; without
// one the caller's preset stands.
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

std::uint32_t CQZEng::wInterpretActCond(UWORD uwCondKind, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                        ULONG ulResponse, UWORD* lpIsTrue) {
  CEData act(this, "Act");
  std::uint32_t rc =
      act.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), CN2S(ulProcID).GetStr(), CN2S(ulActSeq).GetStr(), nullptr);
  if (rc != 0) return rc;
  if (Rows(&act) == 0 || act.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulActSeq => [%lu]\n", ulActSeq);
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  const ULONG condSeq = Num(&act, "PostCondSeq");
  if (condSeq == 0) return 0;
  return wInterpretCondition(uwCondKind, ulProcID, ulActSeq, ulWitemSeq, ulResponse, condSeq, lpIsTrue);
}
