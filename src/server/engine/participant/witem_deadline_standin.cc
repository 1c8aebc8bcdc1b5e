// Work-item deadlines as creation needs them until the deadline rows
// land: the activity keeps the nearest deadline of its work items; no
// Deadline rows are written.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"

using namespace qzeng::flow;

std::uint32_t CQZEng::wAddDeadlineForWitem(CEData* lpAct, char, ULONG, ULONG, CEData* lpWitem) {
  std::string nearest;
  const ULONG n = Rows(lpWitem);
  for (ULONG i = 0; i < n; ++i) {
    if (lpWitem->MoveToPos(i) != 0) continue;
    const std::string d = Str(lpWitem, "DeadlineDTime");
    if (!d.empty() && (nearest.empty() || d < nearest)) nearest = d;
  }
  const std::string current = Str(lpAct, "DeadlineDTime");
  if (nearest.empty() || (!current.empty() && current <= nearest)) return 0;
  return lpAct->ModRecordByCurPos(1, "DeadlineDTime", nearest.c_str(), nullptr);
}
