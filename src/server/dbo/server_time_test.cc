/*
 * Checks the date-time helpers mostly with tables of texts and expected results. Cases that could
 * depend on the local zone run through InZone, each in a child process with a zone of its own, and
 * Local and Moved wrap the calls so that results compare as strings. Several dates lie after 2038,
 * beyond the reach of 32-bit seconds. Error cases start from a known value or text, so that an
 * output wrongly touched or wrongly left shows up.
 */
#include "server/dbo/server_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

// Runs the checks in a child process whose local time zone is tz (a POSIX
// zone text, so no zone database is needed).
void InZone(const char* tz, const std::function<void()>& checks) {
  // TZ and tzset act on the whole process, so the change is confined to a child and the later
  // tests keep their zone. In POSIX zone texts the sign is reversed: "JST-9" is nine hours ahead
  // of UTC and "EST5" five hours behind.
  EXPECT_EQ(qztest::RunInChild([&] {
              ::setenv("TZ", tz, 1);
              ::tzset();
              checks();
            }),
            0)
      << tz;
}

std::string Local(const char* utc) {
  // The initial text makes a call that writes nothing visible as a wrong result.
  char out[QZ_DTIME_BUFFER] = "junk";
  EXPECT_EQ(suChangeToLocalTime(utc, out), 0u) << utc;
  return out;
}

std::string Moved(const char* text, long long secs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", text);
  // A negative amount goes to suTimeMinus as a positive one, so one table exercises both
  // directions.
  if (secs >= 0) {
    suTimePlus(buf, static_cast<time_t>(secs));
  } else {
    suTimeMinus(buf, static_cast<time_t>(-secs));
  }
  return buf;
}

TEST(ServerTime, FormCheckRefusesLettersAndShortTexts) {
  struct Case {
    const char* text;
    std::uint32_t rc;
  } cases[] = {
      {"2024-03-01 10:00:00", 0},
      {"2024/03/01 10:00:00", 0},
      {"2024/03/01 10:00:00.123", 0},
      {"2024/03/01T10:00:00", QZ_ERROR_TYPE_MISMATCH},
      {"abcd/ef/gh ij:kl:mn", QZ_ERROR_TYPE_MISMATCH},
      {"2024/03/0x 10:00:00", QZ_ERROR_TYPE_MISMATCH},
      {"2024/3/1 10:00:00", QZ_ERROR_TYPE_MISMATCH},
      {"2024/03/01", QZ_ERROR_TYPE_MISMATCH},
      {"2024/03/01 10:00:0", QZ_ERROR_TYPE_MISMATCH},
      {"", QZ_ERROR_TYPE_MISMATCH},
  };
  // Only the first 19 characters count, so the text with a fraction passes, while "2024/3/1
  // 10:00:00" fails for its missing leading zeros.
  for (const Case& c : cases) EXPECT_EQ(suIsDTime(c.text), c.rc) << c.text;
  EXPECT_EQ(suIsDTime(nullptr), QZ_ERROR_TYPE_MISMATCH);
}

TEST(ServerTime, ComponentsAndMonthLengths) {
  InZone("JST-9", [] {
    ULONG v = 0;
    EXPECT_EQ(suTimeGetYear("2024/12/31 23:30:00", &v), 0u);
    EXPECT_EQ(v, 2024u);  // the UTC year, although it is 2025 in this zone
    EXPECT_EQ(suTimeGetMonth("2024-12-31 23:30:00", &v), 0u);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(suTimeGetWeek("2024/03/03 23:00:00", &v), 0u);
    EXPECT_EQ(v, 1u);  // Sunday in UTC
    EXPECT_EQ(suTimeGetWeek("2040/01/01 00:00:00", &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(suTimeGetYear("2040/06/30 12:00:00", &v), 0u);
    EXPECT_EQ(v, 2040u);
    // A value that no case produces shows that a failed call leaves the output alone.
    v = 77;
    EXPECT_EQ(suTimeGetYear("not a date", &v), QZ_ERROR_TYPE_MISMATCH);
    EXPECT_EQ(v, 77u);
  });
  struct Case {
    ULONG year, month, days;
  } months[] = {{2024, 2, 29}, {2000, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2024, 4, 30},
                {2024, 13, 30}, {2024, 0, 30}, {2024, 12, 31}, {2024, 7, 31}};
  // 2000 and 1900 cover both sides of the century rule; months 0 and 13 take the default of 30
  // days.
  for (const Case& c : months) {
    ULONG d = 0;
    EXPECT_EQ(suTimeGetLastDayOfMonth(c.year, c.month, &d), 0u);
    EXPECT_EQ(d, c.days) << c.year << "/" << c.month;
  }
}

TEST(ServerTime, MovingBySecondsIsUtcArithmetic) {
  // A zone with daylight saving: moving across its change must not shift.
  InZone("EST5EDT,M3.2.0,M11.1.0", [] {
    struct Case {
      const char* text;
      long long secs;
      const char* result;
    } cases[] = {
        {"2024/12/31 23:30:00", 3600, "2025/01/01 00:30:00"},
        {"2024/03/01 00:00:00", -1, "2024/02/29 23:59:59"},
        {"2024/03/09 12:00:00", 86400, "2024/03/10 12:00:00"},  // across the spring change
        {"2024/11/02 12:00:00", 86400, "2024/11/03 12:00:00"},  // across the autumn change
        {"2038/01/19 03:14:07", 1, "2038/01/19 03:14:08"},
        {"2099-12-31 00:00:00", 86400, "2100/01/01 00:00:00"},
        {"garbage", 0, "garbage"},  // 0 leaves any text as it is
        {"garbage", 60, ""},
        {"9999/12/31 23:59:59", 1, ""},
    };
    // 2038/01/19 03:14:07 is the last second that fits signed 32 bits, and the step from it must
    // not wrap. The two steps of 86400 across the zone's changes must keep 12:00:00, which local
    // arithmetic would shift by an hour.
    for (const Case& c : cases) EXPECT_EQ(Moved(c.text, c.secs), c.result) << c.text << " + " << c.secs;
  });
}

TEST(ServerTime, SettingComponentsNeverWritesAnImpossibleDate) {
  InZone("JST-9", [] {
    // A field of -1 is kept. With local set, the fields replace those of the zone's time: hour 9
    // in JST turns 19:20:30 into 09:20:30, which is 00:20:30 UTC on the same day.
    struct Case {
      bool local;
      int y, mo, d, h, mi, s;
      std::uint32_t rc;
      const char* result;
    } cases[] = {
        {false, -1, -1, 15, -1, -1, -1, 0, "2024/03/15 10:20:30"},
        {false, 2041, 2, 28, 23, 59, 59, 0, "2041/02/28 23:59:59"},
        {false, -1, 4, 31, -1, -1, -1, QZ_INVALID_VALUE, "2024/03/01 10:20:30"},
        {false, 2023, 2, 29, -1, -1, -1, QZ_INVALID_VALUE, "2024/03/01 10:20:30"},
        {false, -1, -1, -1, 24, -1, -1, QZ_INVALID_VALUE, "2024/03/01 10:20:30"},
        {false, 10000, -1, -1, -1, -1, -1, QZ_INVALID_VALUE, "2024/03/01 10:20:30"},
        // Local components: 10:20:30 UTC is 19:20:30 here.
        {true, -1, -1, -1, 9, -1, -1, 0, "2024/03/01 00:20:30"},
        {true, -1, -1, -1, -1, 5, -1, 0, "2024/03/01 10:05:30"},
        {true, -1, 4, 31, -1, -1, -1, QZ_INVALID_VALUE, "2024/03/01 10:20:30"},
        {true, -1, 13, -1, -1, -1, -1, QZ_INVALID_VALUE, "2024/03/01 10:20:30"},
        {true, 2050, 1, 1, 0, 0, 0, 0, "2049/12/31 15:00:00"},
    };
    for (const Case& c : cases) {
      // Each case starts from the same moment, and a refused change must leave exactly this text.
      char buf[QZ_DTIME_BUFFER] = "2024/03/01 10:20:30";
      const std::uint32_t rc = c.local ? suTimeSetDate(buf, c.y, c.mo, c.d, c.h, c.mi, c.s)
                                       : suTimeSetUTCDate(buf, c.y, c.mo, c.d, c.h, c.mi, c.s);
      EXPECT_EQ(rc, c.rc) << c.local << " " << c.y << "/" << c.mo << "/" << c.d << " " << c.h << ":" << c.mi;
      EXPECT_STREQ(buf, c.result) << c.local << " " << c.y << "/" << c.mo << "/" << c.d << " " << c.h << ":" << c.mi;
    }
  });
  // A half-hour zone: the minute given is a local minute.
  InZone("IST-5:30", [] {
    char buf[QZ_DTIME_BUFFER] = "2024/03/01 10:00:00";  // 15:30 local
    // 15:30 local becomes 15:00, which is 09:30 UTC; setting the UTC minute instead would give
    // 10:00.
    EXPECT_EQ(suTimeSetDate(buf, -1, -1, -1, -1, 0, -1), 0u);
    EXPECT_STREQ(buf, "2024/03/01 09:30:00");
  });
}

TEST(ServerTime, LocalTimeOfUtcTexts) {
  InZone("JST-9", [] {
    EXPECT_EQ(Local("2024/03/01 20:00:00"), "2024/03/02 05:00:00");
    EXPECT_EQ(Local("2040/12/31 20:00:00"), "2041/01/01 05:00:00");
  });
  // Going back five hours from 02:00 on March 1 crosses into February 29, as 2024 is a leap year.
  InZone("EST5", [] { EXPECT_EQ(Local("2024/03/01 02:00:00"), "2024/02/29 21:00:00"); });
  InZone("UTC0", [] { EXPECT_EQ(Local("2024-03-01 02:00:00"), "2024/03/01 02:00:00"); });
  InZone("IST-5:30", [] {
    EXPECT_EQ(Local("2024/03/01 10:00:00"), "2024/03/01 15:30:00");
    EXPECT_EQ(Local("2024/03/01 20:00:00"), "2024/03/02 01:30:00");
  });
  InZone("NPT-5:45", [] { EXPECT_EQ(Local("2050/06/01 00:00:00"), "2050/06/01 05:45:00"); });
  InZone("EST5EDT,M3.2.0,M11.1.0", [] {
    // The same zone is four hours behind UTC in July and five in January, so the offset must be
    // that of the date converted, not that of today.
    EXPECT_EQ(Local("2024/07/01 12:00:00"), "2024/07/01 08:00:00");
    EXPECT_EQ(Local("2045/01/01 12:00:00"), "2045/01/01 07:00:00");
  });
  char out[QZ_DTIME_BUFFER] = "junk";
  EXPECT_EQ(suChangeToLocalTime("nonsense", out), QZ_ERROR_TYPE_MISMATCH);
  EXPECT_STREQ(out, "");
}

TEST(ServerTime, ServerTimeIsNowInUtc) {
  InZone("JST-9", [] {
    // The clock is read before and after the call, so a second that passes in between does not
    // fail the test.
    const time_t before = std::time(nullptr);
    char buf[QZ_DTIME_BUFFER];
    EXPECT_EQ(suGetServerTime(buf), 0u);
    const time_t after = std::time(nullptr);
    EXPECT_EQ(suIsDTime(buf), 0u);
    char lo[QZ_DTIME_BUFFER], hi[QZ_DTIME_BUFFER];
    struct tm t;
    gmtime_r(&before, &t);
    std::strftime(lo, sizeof lo, "%Y/%m/%d %H:%M:%S", &t);
    gmtime_r(&after, &t);
    std::strftime(hi, sizeof hi, "%Y/%m/%d %H:%M:%S", &t);
    // Fixed-width fields from year down to second make the order of the strings the order of the
    // moments.
    EXPECT_LE(std::string(lo), std::string(buf));
    EXPECT_GE(std::string(hi), std::string(buf));
  });
}

}  // namespace
