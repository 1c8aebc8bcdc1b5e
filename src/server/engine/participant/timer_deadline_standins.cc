// Timer deadline rows of events, as the flow's events need them until the
// deadline part lands: no calendars and no alerts. A timer in the flow is
// due at the timer activity's deadline time (the server time when it has
// none); a timer on an activity's border is due at each open work item's
// deadline time (the server time when it has none). The scheduler tells
// them apart by their response letter. The alert times of a deadline row
// are plain clock arithmetic from its deadline time, without calendars.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/server_time.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace {

// A failed read and a null value both come back as an empty string, so callers cannot tell them
// apart. The text from GetFData is copied before it is released.
std::string TextOf(CEData& data, const char* name) {
  char* value = nullptr;
  if (data.GetFData(name, &value) != 0) return "";
  std::string out = value != nullptr ? value : "";
  VyFree(value);
  return out;
}

}  // namespace

// Writes one row. The sequence number is drawn before the record set is built, so a failure there
// returns before any row exists.
std::uint32_t CQZEng::wAddDeadlineForTimerEventInNormalFlow(ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                                            char bRespType, char bDeadlineType, time_t tTimerTime,
                                                            const char* szTimerDTime) {
  const CN2S procID(ulProcID);
  ULONG seq = 0;
  std::uint32_t rc = wGetNewIDByOtherConn(&seq, procID.GetStr(), 1, 0);
  if (rc != 0) return rc;
  // A null and an empty time text are treated alike. The chosen time fills both NextDTime and
  // EndDTime below, while StartDTime is the server time.
  const std::string due = szTimerDTime != nullptr && szTimerDTime[0] != '\0' ? szTimerDTime : GetSvrTime();
  CEData deadline(this, "Deadline");
  if ((rc = deadline.CreateBlankRSet()) != 0) return rc;
  if ((rc = deadline.GetDRecordSet()->AddNew()) != 0) return rc;
  const char type[2] = {bDeadlineType, '\0'}, resp[2] = {bRespType, '\0'};
  // Names and values alternate as texts up to the closing nullptr, which is why the single letters
  // were made into strings. The CN2S temporaries live until the whole call has ended, so their
  // texts stay valid during it.
  rc = deadline.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", procID.GetStr(), "DeadlineSeq", CN2S(seq).GetStr(),
                                  "DeadlineType", type, "RespType", resp, "ActSeq", CN2S(ulActSeq).GetStr(),
                                  "ExcptSeq", CN2S(ulEventSeq).GetStr(), "Deadline",
                                  CN2S(static_cast<ULONG>(tTimerTime)).GetStr(), "StartDTime", GetSvrTime(),
                                  "NextDTime", due.c_str(), "EndDTime", due.c_str(), "CalMemberID", "NoCalendar",
                                  nullptr);
  if (rc == 0) rc = deadline.DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "timer deadline row = %d\n", static_cast<int>(rc));
  return rc;
}

// Collects one row per open work item of the activity in a single record set and syncs them
// together after the loop.
std::uint32_t CQZEng::wAddDeadlineForTimerEventOnTheBorder(ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                                           char bRespType, char bDeadlineType) {
  const CN2S procID(ulProcID), actSeq(ulActSeq);
  CEData witems(this, "Witem");
  std::uint32_t rc = witems.GetRecord(qzq::QUERY_ENG_GET_OPEN_WITEMS_OF_ACT, GetSvrID(), procID.GetStr(),
                                      actSeq.GetStr(), nullptr);
  if (rc != 0) return rc;
  const ULONG rows = witems.GetDRecordSet() != nullptr ? witems.GetDRecordSet()->GetRecordCount() : 0;
  CEData deadline(this, "Deadline");
  if ((rc = deadline.CreateBlankRSet()) != 0) return rc;
  const char type[2] = {bDeadlineType, '\0'}, resp[2] = {bRespType, '\0'};
  // rc is part of the condition, so a failed row ends the loop and the sync below is skipped. Two
  // open items give two rows, each with its own DeadlineSeq and WitemSeq but the same ExcptSeq.
  for (ULONG i = 0; rc == 0 && i < rows && witems.MoveToPos(i) == 0; ++i) {
    ULONG seq = 0;
    if ((rc = wGetNewIDByOtherConn(&seq, procID.GetStr(), 1, 0)) != 0) break;
    std::string due = TextOf(witems, "DeadlineDTime");
    // The fallback is decided per item, so one activity can mix rows with a set deadline and rows
    // due at once.
    if (due.empty()) due = GetSvrTime();
    if ((rc = deadline.GetDRecordSet()->AddNew()) != 0) break;
    rc = deadline.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", procID.GetStr(), "DeadlineSeq",
                                    CN2S(seq).GetStr(), "DeadlineType", type, "RespType", resp, "ActSeq",
                                    actSeq.GetStr(), "WitemSeq", TextOf(witems, "WitemSeq").c_str(), "ExcptSeq",
                                    CN2S(ulEventSeq).GetStr(), "Deadline", TextOf(witems, "Deadline").c_str(),
                                    "StartDTime", GetSvrTime(), "NextDTime", due.c_str(), "EndDTime", due.c_str(),
                                    "CalMemberID", TextOf(witems, "CalMemberID").c_str(), nullptr);
  }
  // Without open work items nothing is synced and the result is 0.
  if (rc == 0 && rows > 0) rc = deadline.DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "timer deadline rows = %d\n", static_cast<int>(rc));
  return rc;
}

// The three alert values are both input and output: the caller gets back the ones really used. The
// three time texts are written only when all the arithmetic has succeeded.
std::uint32_t CQZEng::wGetAllDTimeToInsert(const char* szCalMemberID, ULONG ulProcID, char bRespType,
                                           const char* szDeadlineDTime, time_t* lptAlertStartTime,
                                           time_t* lptAlertInterval, time_t* lptAlertDuration, char* szStartDTime,
                                           char* szNextDTime, char* szEndDTime) {
  (void)szCalMemberID;
  // 3650 days of 86400 seconds, so leap days are not counted.
  constexpr time_t kTenYears = 315360000;
  // For these four letters the caller's alert values are overwritten. For others only a duration
  // of 0 is replaced, and start and interval stay as passed.
  if (bRespType == 'A' || bRespType == 'C' || bRespType == 'V' || bRespType == 'X') {
    *lptAlertStartTime = 0;
    *lptAlertDuration = kTenYears;
    *lptAlertInterval = 1;
  } else if (*lptAlertDuration == 0) {
    *lptAlertDuration = kTenYears;
  }
  char start[32] = "";
  // Keeps the 19 characters of a text such as "2000/01/01 00:00:00" and drops anything behind the
  // seconds.
  std::snprintf(start, sizeof start, "%.19s", szDeadlineDTime != nullptr ? szDeadlineDTime : "");
  std::uint32_t rc = suTimePlus(start, *lptAlertStartTime);
  char next[32] = "", end[32] = "";
  // The copies are taken after start has been moved, so interval and duration count from the alert
  // start, not from the deadline. With deadline 10:00:00, start 60 and interval 300, start is
  // 10:01:00 and next is 10:06:00.
  std::snprintf(next, sizeof next, "%s", start);
  std::snprintf(end, sizeof end, "%s", start);
  if (rc == 0) rc = suTimePlus(next, *lptAlertInterval);
  if (rc == 0) rc = suTimePlus(end, *lptAlertDuration);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "wGetAllDTimeToInsert() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Each output buffer must hold at least 20 bytes, 19 characters and the terminator.
  std::snprintf(szStartDTime, 20, "%.19s", start);
  std::snprintf(szNextDTime, 20, "%.19s", next);
  std::snprintf(szEndDTime, 20, "%.19s", end);
  return 0;
}
