// Work-item deadlines as creation needs them until the deadline part
// lands: no calendars; a deadline is the base time plus the duration in
// days ('D'), hours ('H') or minutes ('M'), any other type has none (4444,
// not an error to the callers). The activity keeps the nearest deadline of
// its work items; no Deadline rows are written.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"

using namespace qzeng::flow;

std::uint32_t CQZEng::wCalculateToDeadlineDTime(const char*, ULONG, char bDeadlineType, const char* szBaseDTime,
                                                long lDeadline, char* szResult) {
  long unit = 0;
  switch (bDeadlineType) {
    case 'D':
      unit = 86400;
      break;
    case 'H':
      unit = 3600;
      break;
    case 'M':
      unit = 60;
      break;
    default:
      return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  std::tm tm{};
  if (szBaseDTime == nullptr || std::sscanf(szBaseDTime, "%d/%d/%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                            &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return QZ_INVALID_VALUE;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = timegm(&tm) + lDeadline * unit;
  std::tm out{};
  gmtime_r(&t, &out);
  std::strftime(szResult, 20, "%Y/%m/%d %H:%M:%S", &out);
  return 0;
}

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
