// Clock types of deadlines, each zone in a child process of its own with
// TZ set: every type letter, month ends, leap years, the day-31 encoding of
// the month-based types, the passes and year change of P, T in GMT, local
// wall-clock times kept across both changes of daylight saving time, and
// the GMT base of calculations without a process.
#include "server/engine/participant/deadline_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qzeng::participant::CalcClockDeadline;

// Seconds since midnight, the part shared by the encodings below: Hm(9, 0) is 32400.
long Hm(long h, long m) { return h * 3600 + m * 60; }
long Minute(long m) { return m * 60; }
long Day(long h, long m) { return Hm(h, m); }
// Weekdays count from Sunday as 1, so 3 is Tuesday, the weekday of 2024/05/07. Week(3, 11, 0) is
// 259200 + 39600 = 298800.
long Week(long wd, long h, long m) { return wd * 86400 + Hm(h, m); }
// The day goes in as it is, not reduced by one: Month(31, 8, 0) is 2678400 + 28800 = 2707200.
long Month(long d, long h, long m) { return d * 86400 + Hm(h, m); }
// The month-based encoding: a month counts 31 days, so the 31st of month m
// equals the first "day 0" of month m + 1.
long MonthDay(long mo, long d, long h, long m) { return mo * 2678400 + d * 86400 + Hm(h, m); }
// Weekdays run from 1 to 7, so a Saturday fills a whole week: Nth(1, 7, 10, 0) is 604800 + 604800
// + 36000 = 1245600, the same number as Nth(2, 0, 10, 0). The calculation has to read weekday 0 of
// week 2 as the first Saturday.
long Nth(long n, long wd, long h, long m) { return n * 604800 + wd * 86400 + Hm(h, m); }

// One calculation and its expected result. Both base and due are UTC texts whatever the zone under
// test; value is an offset built by the helpers above, except for T, where it is the moment itself
// in seconds since 1970 and base stays empty.
struct Case {
  const char* what;
  char type;
  bool gmtBase;
  const char* base;
  long value;
  const char* due;
};

// TZ belongs to the whole process, so each zone gets a child and cannot disturb the tests that
// follow. A wrong due text lets the remaining cases run, while a nonzero return code ends the list
// of that zone.
void RunZone(const char* tz, const std::vector<Case>& cases) {
  SCOPED_TRACE(tz);
  EXPECT_EQ(qztest::RunInChild([&] {
              setenv("TZ", tz, 1);
              // Makes the C library take over the new TZ at once; localtime_r is not required to
              // look at the variable itself.
              tzset();
              for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                // Room for the 19 characters of a time text and its terminating null.
                char out[20] = "";
                ASSERT_EQ(CalcClockDeadline(c.type, c.gmtBase, c.base, c.value, out), 0u);
                EXPECT_STREQ(out, c.due);
              }
            }),
            0);
}

// With no zone offset the expected texts are also the local ones, so these cases pin down the
// encodings alone. A month end sticks: M 30 from 2023/02/28 09:00 has missed the last day at 08:00
// and moves to March 31, not March 30. A moment equal to the base counts for H and D, but P moves
// on to the next month.
TEST(DeadlineClock, Utc) {
  RunZone("UTC", {
      {"H later this hour", 'H', false, "2024/03/05 10:20:00", Minute(15), "2024/03/05 11:15:00"},
      {"H equal to the base", 'H', false, "2024/03/05 10:20:00", Minute(20), "2024/03/05 10:20:00"},
      {"D into a leap day", 'D', false, "2024/02/28 23:30:00", Day(9, 0), "2024/02/29 09:00:00"},
      {"D equal to the base", 'D', false, "2024/02/28 23:30:00", Day(23, 30), "2024/02/28 23:30:00"},
      {"D over the year end", 'D', false, "2024/12/31 10:00:00", Day(9, 0), "2025/01/01 09:00:00"},
      {"W same weekday later", 'W', false, "2024/05/07 10:00:00", Week(3, 11, 0), "2024/05/07 11:00:00"},
      {"W same weekday earlier", 'W', false, "2024/05/07 10:00:00", Week(3, 9, 0), "2024/05/14 09:00:00"},
      {"W to Sunday", 'W', false, "2024/05/07 10:00:00", Week(1, 0, 0), "2024/05/12 00:00:00"},
      {"M 31 in April: last day", 'M', false, "2024/04/10 00:00:00", Month(31, 8, 0), "2024/04/30 08:00:00"},
      {"M 31 rolls to May 31", 'M', false, "2024/04/30 09:00:00", Month(31, 8, 0), "2024/05/31 08:00:00"},
      {"M 30 from February: last day", 'M', false, "2023/02/10 00:00:00", Month(30, 8, 0), "2023/02/28 08:00:00"},
      {"M 30 from February keeps the last day", 'M', false, "2023/02/28 09:00:00", Month(30, 8, 0),
       "2023/03/31 08:00:00"},
      {"M 30 into a February", 'M', false, "2024/01/31 09:00:00", Month(30, 8, 0), "2024/02/29 08:00:00"},
      {"M 29 in a leap February", 'M', false, "2024/02/01 00:00:00", Month(29, 0, 0), "2024/02/29 00:00:00"},
      {"M 29 in a common February", 'M', false, "2023/02/01 00:00:00", Month(29, 0, 0), "2023/02/28 00:00:00"},
      {"M over the year end", 'M', false, "2024/12/20 00:00:00", Month(5, 0, 0), "2025/01/05 00:00:00"},
      {"Q into the next year", 'Q', false, "2023/12/01 00:00:00", MonthDay(2, 15, 0, 0), "2024/02/15 00:00:00"},
      {"Q day 31 encoding", 'Q', false, "2024/02/10 00:00:00", MonthDay(1, 31, 12, 0), "2024/04/30 12:00:00"},
      {"A to the second half", 'A', false, "2024/07/01 00:00:00", MonthDay(6, 30, 0, 0), "2024/12/30 00:00:00"},
      {"Y 29 February in a common year", 'Y', false, "2023/01/01 00:00:00", MonthDay(2, 29, 0, 0),
       "2023/02/28 00:00:00"},
      {"Y 29 February rolls to a leap year", 'Y', false, "2023/03/01 00:00:00", MonthDay(2, 29, 0, 0),
       "2024/02/29 00:00:00"},
      {"Y 31 December", 'Y', false, "2024/06/01 00:00:00", MonthDay(12, 31, 23, 59), "2024/12/31 23:59:00"},
      {"P second Tuesday ahead", 'P', false, "2024/05/01 00:00:00", Nth(2, 3, 9, 0), "2024/05/14 09:00:00"},
      {"P second Tuesday passed", 'P', false, "2024/05/20 00:00:00", Nth(2, 3, 9, 0), "2024/06/11 09:00:00"},
      {"P exactly at the moment", 'P', false, "2024/05/14 09:00:00", Nth(2, 3, 9, 0), "2024/06/11 09:00:00"},
      {"P from December", 'P', false, "2024/12/20 00:00:00", Nth(2, 3, 9, 0), "2025/01/14 09:00:00"},
      {"P last Tuesday", 'P', false, "2024/05/01 00:00:00", Nth(5, 3, 9, 0), "2024/05/28 09:00:00"},
      {"P Saturday spills into the week count", 'P', false, "2024/05/01 00:00:00", Nth(1, 7, 10, 0),
       "2024/05/04 10:00:00"},
      {"P with GMT base sets second 01", 'P', true, "2024/05/01 00:00:00", Nth(2, 3, 9, 0), "2024/05/14 09:00:01"},
      {"T is a GMT moment", 'T', false, "", 1700000000, "2023/11/14 22:13:20"},
  });
}

// The zone is 5:30 ahead of UTC, so the base 2024/05/06 20:00 is already Tuesday 01:30 on
// 2024/05/07. Local 09:00 that day is 03:30 UTC; with the GMT base the same value gives 09:00 UTC.
TEST(DeadlineClock, HalfHourZone) {
  RunZone("Asia/Kolkata", {
      {"D local morning", 'D', false, "2024/05/06 20:00:00", Day(9, 0), "2024/05/07 03:30:00"},
      {"W weekday of the local date", 'W', false, "2024/05/06 20:00:00", Week(3, 9, 0), "2024/05/07 03:30:00"},
      {"H local full hour", 'H', false, "2024/05/06 10:20:00", Minute(0), "2024/05/06 10:30:00"},
      {"M month of the local date", 'M', false, "2024/05/31 20:00:00", Month(1, 0, 0), "2024/06/30 18:30:00"},
      {"D with GMT base", 'D', true, "2024/05/06 20:00:00", Day(9, 0), "2024/05/07 09:00:00"},
      {"T ignores the zone", 'T', false, "", 1700000000, "2023/11/14 22:13:20"},
  });
}

// The offset is 5:45: 10:20 UTC is 16:05 local, and the next full local hour, 17:00, is 11:15 UTC.
// Rounding in UTC would give 11:00.
TEST(DeadlineClock, ThreeQuarterHourZone) {
  RunZone("Asia/Kathmandu", {
      {"H local full hour", 'H', false, "2024/05/06 10:20:00", Minute(0), "2024/05/06 11:15:00"},
      {"D local midnight", 'D', false, "2024/05/06 10:20:00", Day(0, 0), "2024/05/06 18:15:00"},
  });
}

// Local 09:00 is 12:30 UTC in winter and 11:30 UTC in summer. Stepping a fixed 86400 seconds from
// the winter 09:00 of 2024/03/09 would end at 12:30 UTC, an hour late; the step has to be made on
// the local date.
TEST(DeadlineClock, StJohnsAcrossDaylightSaving) {
  RunZone("America/St_Johns", {
      {"D keeps 09:00 into summer time", 'D', false, "2024/03/09 13:00:00", Day(9, 0), "2024/03/10 11:30:00"},
      {"W keeps 09:00 into winter time", 'W', false, "2024/11/01 12:00:00", Week(1, 9, 0), "2024/11/03 12:30:00"},
      {"W roll keeps 09:00 into summer time", 'W', false, "2024/03/03 13:00:00", Week(1, 9, 0),
       "2024/03/10 11:30:00"},
  });
}

// The repeated hour is the hard case: 00:40 UTC is 02:40 summer time, and the next local minute 30
// is 02:30 again, after the clocks went back, which is 01:30 UTC.
TEST(DeadlineClock, BerlinAcrossDaylightSaving) {
  RunZone("Europe/Berlin", {
      {"D into summer time", 'D', false, "2024/03/30 09:00:00", Day(9, 0), "2024/03/31 07:00:00"},
      {"D into winter time", 'D', false, "2024/10/26 08:00:00", Day(9, 0), "2024/10/27 08:00:00"},
      {"H in the repeated hour", 'H', false, "2024/10/27 00:40:00", Minute(30), "2024/10/27 01:30:00"},
      {"M 31 in a leap February", 'M', false, "2024/02/10 00:00:00", Month(31, 9, 0), "2024/02/29 08:00:00"},
      {"P last Sunday on the change day", 'P', false, "2024/03/01 00:00:00", Nth(5, 1, 9, 0),
       "2024/03/31 07:00:00"},
      {"T ignores the zone", 'T', false, "", 1700000000, "2023/11/14 22:13:20"},
  });
}

// The base handed to the letter C is a valid time, so only the letter can cause that refusal. The
// buffer is shared by both calls and checked last, which proves that neither refusal writes to it.
TEST(DeadlineClock, Refusals) {
  char out[20] = "unchanged";
  EXPECT_EQ(CalcClockDeadline('D', false, "tomorrow", 0, out), QZ_ERROR_TYPE_MISMATCH);
  EXPECT_EQ(CalcClockDeadline('C', false, "2024/05/06 10:00:00", 0, out), QZ_INVALID_VALUE);
  EXPECT_STREQ(out, "unchanged");
}

}  // namespace
