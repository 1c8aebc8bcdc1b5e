#include "common/runtime/qzutcdatetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/qztest.h"

namespace {

using qztest::ScopedTZ;

std::string Text(const CQZString& s) {
  const char* p = s;
  return p == nullptr ? std::string() : std::string(p);
}

std::string LocalText(const CUTCOleDateTime& dt) { return Text(dt.Format(0L, 0L)); }

constexpr const char* kUS = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kIndia = "IST-5:30";
constexpr const char* kJapan = "JST-9";
constexpr const char* kNewfoundland = "NST3:30NDT,M3.2.0,M11.1.0";
constexpr const char* kLordHowe = "LHST-10:30LHDT-11,M10.1.0,M4.1.0";  // half-hour daylight shift

TEST(UTCOleDateTime, ParsedUtcTextsAreStoredAsLocalTimeAndFormatBack) {
  struct Case {
    const char* tz;
    const char* text;
    const char* local;  // stored wall-clock time
    const char* utc;    // FormatUTC of it
  } cases[] = {
      {kJapan, "2024/03/01 15:00:00", "2024/03/02 00:00:00", "2024/03/01 15:00:00"},
      {kJapan, "2024-03-01 15:00:00", "2024/03/02 00:00:00", "2024/03/01 15:00:00"},
      {kJapan, "2024/03/01", "2024/03/01 09:00:00", "2024/03/01 00:00:00"},
      {kJapan, "2024/03/01   15:00:00", "2024/03/02 00:00:00", "2024/03/01 15:00:00"},
      {"UTC0", "2024/02/30 00:00:00", "2024/03/01 00:00:00", "2024/03/01 00:00:00"},
      {"UTC0", "2024/13/01 00:00:00", "2025/01/01 00:00:00", "2025/01/01 00:00:00"},
      {kIndia, "2024/06/30 20:00:00", "2024/07/01 01:30:00", "2024/06/30 20:00:00"},
      {kIndia, "2040/01/01 00:00:00", "2040/01/01 05:30:00", "2040/01/01 00:00:00"},
      {kIndia, "2100/02/28 23:00:00", "2100/03/01 04:30:00", "2100/02/28 23:00:00"},
      {kIndia, "1968/12/31 00:00:00", "1968/12/31 05:30:00", "1968/12/31 00:00:00"},
      {"UTC0", "2038/01/19 03:14:08", "2038/01/19 03:14:08", "2038/01/19 03:14:08"},
      {kUS, "2024/07/04 16:00:00", "2024/07/04 12:00:00", "2024/07/04 16:00:00"},
      {kUS, "2024/01/04 16:00:00", "2024/01/04 11:00:00", "2024/01/04 16:00:00"},
      {kNewfoundland, "2024/07/01 02:00:00", "2024/06/30 23:30:00", "2024/07/01 02:00:00"},
      {kLordHowe, "2024/01/15 00:00:00", "2024/01/15 11:00:00", "2024/01/15 00:00:00"},
      {kLordHowe, "2024/06/15 00:00:00", "2024/06/15 10:30:00", "2024/06/15 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.text);
    ScopedTZ tz(c.tz);
    CUTCOleDateTime dt;
    EXPECT_EQ(dt.ParseUTCDateTime(c.text, 0, 0), 1);
    ASSERT_EQ(dt.GetStatus(), CQZOleDateTime::valid);
    EXPECT_EQ(LocalText(dt), c.local);
    EXPECT_EQ(Text(dt.FormatUTC(0L, 0L)), c.utc);
  }
}

TEST(UTCOleDateTime, TextsNamingNoMomentLeaveTheDateInvalid) {
  ScopedTZ tz("UTC0");
  for (const char* text : {"10000/01/01 00:00:00", "0099/12/31 00:00:00", "", "garbage", "9999/12/31 24:00:00"}) {
    SCOPED_TRACE(text);
    CUTCOleDateTime dt(5.0);
    EXPECT_EQ(dt.ParseUTCDateTime(text), 1);
    EXPECT_EQ(dt.GetStatus(), CQZOleDateTime::invalid);
    EXPECT_EQ(Text(dt.FormatUTC("%Y")), "");
    EXPECT_EQ(dt.GetUTCYear(), -1);
  }
  CUTCOleDateTime dt;
  dt.ParseUTCDateTime(nullptr);
  EXPECT_EQ(dt.GetStatus(), CQZOleDateTime::invalid);
}

TEST(UTCOleDateTime, UtcGettersAgreeWithEachOtherInEveryZone) {
  struct Case {
    const char* tz;
    int local[6];
    int utc[6];
    int wday, yday;
  } cases[] = {
      {kJapan, {2024, 3, 2, 0, 0, 0}, {2024, 3, 1, 15, 0, 0}, 6, 61},
      {kIndia, {2024, 1, 1, 5, 0, 0}, {2023, 12, 31, 23, 30, 0}, 1, 365},
      {kUS, {2024, 7, 4, 22, 30, 0}, {2024, 7, 5, 2, 30, 0}, 6, 187},  // summer: UTC-4
      {kUS, {2024, 12, 31, 20, 0, 0}, {2025, 1, 1, 1, 0, 0}, 4, 1},    // winter: UTC-5
      {kLordHowe, {2024, 1, 1, 10, 0, 0}, {2023, 12, 31, 23, 0, 0}, 1, 365},
      {kIndia, {2050, 12, 31, 23, 0, 0}, {2050, 12, 31, 17, 30, 0}, 7, 365},
      {kIndia, {1960, 7, 1, 12, 0, 0}, {1960, 7, 1, 6, 30, 0}, 6, 183},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.local[0] << "-" << c.local[1] << "-" << c.local[2]);
    ScopedTZ tz(c.tz);
    CUTCOleDateTime dt(c.local[0], c.local[1], c.local[2], c.local[3], c.local[4], c.local[5]);
    ASSERT_EQ(dt.GetStatus(), CQZOleDateTime::valid);
    EXPECT_EQ(dt.GetDay(), c.local[2]);
    EXPECT_EQ(dt.GetUTCYear(), c.utc[0]);
    EXPECT_EQ(dt.GetUTCMonth(), c.utc[1]);
    EXPECT_EQ(dt.GetUTCDay(), c.utc[2]);
    EXPECT_EQ(dt.GetUTCHour(), c.utc[3]);
    EXPECT_EQ(dt.GetUTCMinute(), c.utc[4]);
    EXPECT_EQ(dt.GetUTCSecond(), c.utc[5]);
    EXPECT_EQ(dt.GetUTCDayOfWeek(), c.wday);
    EXPECT_EQ(dt.GetUTCDayOfYear(), c.yday);
    struct tm out = {};
    ASSERT_TRUE(ConvertLocalToGMT(dt, out));
    EXPECT_EQ(out.tm_year, c.utc[0] - 1900);
    EXPECT_EQ(out.tm_mon, c.utc[1] - 1);
  }
}

TEST(UTCOleDateTime, NullAndInvalidDatesHaveNoUtcView) {
  for (auto status : {CQZOleDateTime::null, CQZOleDateTime::invalid}) {
    CUTCOleDateTime dt(45000.0);
    dt.SetStatus(status);
    EXPECT_EQ(Text(dt.FormatUTC(0L, 0L)), "");
    EXPECT_EQ(dt.GetUTCHour(), -1);
    EXPECT_EQ(dt.GetUTCDayOfWeek(), -1);
    struct tm out = {};
    out.tm_year = 77;
    EXPECT_FALSE(ConvertLocalToGMT(dt, out));
    EXPECT_EQ(out.tm_year, 77);
  }
  EXPECT_EQ(Text(CUTCOleDateTime(45000.0).FormatUTC(9u)), "");
}

TEST(UTCOleDateTime, MktimeUtcCountsSecondsWithoutTheLocalZone) {
  ScopedTZ tz(kIndia);
  struct Case {
    int year, mon, mday, hour, min, sec;
    long long expected;
    int nyear, nmon, nmday, wday, yday;  // normalised fields written back
  } cases[] = {
      {70, 0, 1, 0, 0, 0, 0, 70, 0, 1, 4, 0},
      {138, 0, 19, 3, 14, 7, 2147483647LL, 138, 0, 19, 2, 18},
      {138, 0, 19, 3, 14, 8, 2147483648LL, 138, 0, 19, 2, 18},
      {200, 0, 1, 0, 0, 0, 4102444800LL, 200, 0, 1, 5, 0},
      {69, 11, 31, 23, 59, 58, -2LL, 69, 11, 31, 3, 364},
      {0, 0, 1, 0, 0, 0, -2208988800LL, 0, 0, 1, 1, 0},
      {124, 1, 30, 0, 0, 0, 1709251200LL, 124, 2, 1, 5, 60},    // 30 February
      {124, 12, 1, 0, 0, 0, 1735689600LL, 125, 0, 1, 3, 0},     // month 12
      {124, -1, 1, 0, 0, 0, 1701388800LL, 123, 11, 1, 5, 334},  // month -1
      {124, 0, 1, 0, 0, -1, 1704067199LL, 123, 11, 31, 0, 364},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    struct tm t = {};
    t.tm_year = c.year;
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    EXPECT_EQ(static_cast<long long>(CUTCOleDateTime::mktimeUTC(&t)), c.expected);
    EXPECT_EQ(t.tm_year, c.nyear);
    EXPECT_EQ(t.tm_mon, c.nmon);
    EXPECT_EQ(t.tm_mday, c.nmday);
    EXPECT_EQ(t.tm_wday, c.wday);
    EXPECT_EQ(t.tm_yday, c.yday);
  }
  struct tm tooLate = {};
  tooLate.tm_year = 10000 - 1900;
  tooLate.tm_mday = 1;
  EXPECT_EQ(CUTCOleDateTime::mktimeUTC(&tooLate), static_cast<time_t>(-1));
  EXPECT_EQ(CUTCOleDateTime::mktimeUTC(nullptr), static_cast<time_t>(-1));
}

TEST(UTCOleDateTime, SetUtcDateTimeStoresTheFieldsAsGiven) {
  ScopedTZ tz(kJapan);
  CUTCOleDateTime a, b;
  EXPECT_EQ(a.SetUTCDateTime(2024, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(b.SetDateTime(2024, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(a.m_dt, b.m_dt);
  EXPECT_EQ(static_cast<double>(a), 45292.0);
  EXPECT_EQ(a.SetUTCDateTime(2024, 2, 30, 0, 0, 0), 1);
  EXPECT_EQ(a.GetStatus(), CQZOleDateTime::invalid);
}

TEST(UTCOleDateTime, ArithmeticKeepsTheUtcTypes) {
  CUTCOleDateTime start(45292.0);
  CUTCOleDateTimeSpan day(1, 0, 0, 0);
  CUTCOleDateTime next = start + day;
  EXPECT_DOUBLE_EQ(next.m_dt, 45293.0);
  CUTCOleDateTimeSpan diff = next - start;
  EXPECT_DOUBLE_EQ(diff.GetTotalSeconds(), 86400.0);
  start += CUTCOleDateTimeSpan(0.5);
  EXPECT_DOUBLE_EQ(start.m_dt, 45292.5);
  start -= CUTCOleDateTimeSpan(1.0);
  EXPECT_DOUBLE_EQ(start.m_dt, 45291.5);
  CUTCOleDateTimeSpan bad(1.0);
  bad.SetStatus(CQZOleDateTimeSpan::invalid);
  start += bad;
  EXPECT_EQ(start.GetStatus(), CQZOleDateTime::invalid);
  EXPECT_TRUE(CUTCOleDateTime(-1.25) < CUTCOleDateTime(-0.5));
  EXPECT_EQ((CUTCOleDateTimeSpan(3615897.0) + CUTCOleDateTimeSpan(1.0)).GetStatus(), CQZOleDateTimeSpan::invalid);

  // A UTC span passed where a plain span is expected keeps its value.
  const CQZOleDateTimeSpan& asBase = day;
  EXPECT_DOUBLE_EQ(asBase.m_span, 1.0);
  EXPECT_EQ(Text(CUTCOleDateTimeSpan(1.5).Format("%D days %H:%M:%S")), "1 days 12:00:00");
}

TEST(UTCOleDateTimeSpan, TotalSecondsRoundHalfAwayFromZeroBeyondThirtyTwoBits) {
  struct Case {
    double days;
    double seconds;
  } cases[] = {
      {1.5, 129600.0},
      {-1.5, -129600.0},
      {1.6 / 86400, 2.0},
      {-1.6 / 86400, -2.0},
      {1.4 / 86400, 1.0},
      {-1.4 / 86400, -1.0},
      {30000.0, 2592000000.0},  // more seconds than a signed 32-bit count holds
      {-30000.0, -2592000000.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(CUTCOleDateTimeSpan(c.days).GetTotalSeconds(), c.seconds) << c.days;
  }
}

}  // namespace
