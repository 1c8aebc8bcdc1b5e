/*
 * Checks date-time and span values through tables of worked cases, one sweep over the day range
 * and several local time zones. Calendar fields are turned into day counts and back, and
 * comparison, arithmetic, text output and status handling are tried on top of that. Many cases sit
 * around day zero, because a negative value counts its fraction away from zero and plain
 * arithmetic on the raw double would go wrong there. The cases share no state, but those
 * converting a time_t fix the zone first, since conversion reads local time.
 */
#include "common/runtime/qzdatetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/qztest.h"

namespace {

using qztest::ScopedTZ;

// A null pointer from the string's conversion becomes an empty text, because building a
// std::string from null is undefined. Null and empty results therefore compare alike in the
// checks.
std::string Text(const CQZString& s) {
  const char* p = s;
  return p == nullptr ? std::string() : std::string(p);
}

// Plain int rather than the unsigned short of _AfxOleDateFromTm, so that a table row can hold -1
// or 67536 and show that neither is narrowed into an acceptable year.
struct Fields {
  int y, mo, d, h, mi, s;
};

// The expected values follow the day-and-fraction rule: 1899-12-29 06:00 is day -1 with a quarter
// day counted away from zero, so -1.25 and not -0.75. The February rows cover the century rule:
// 2000 has a 29th, 1900 has none.
TEST(QZOleDateTime, SetDateTimeBuildsDayCountsAndRefusesBadFields) {
  struct Case {
    Fields f;
    bool ok;
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0}, true, 0.0},
      {{1899, 12, 29, 6, 0, 0}, true, -1.25},
      {{1899, 12, 28, 12, 0, 0}, true, -2.5},
      {{1900, 1, 1, 0, 0, 0}, true, 2.0},
      {{2000, 1, 1, 0, 0, 0}, true, 36526.0},
      {{2000, 1, 1, 12, 0, 0}, true, 36526.5},
      {{2038, 1, 19, 3, 14, 8}, true, 50424.0 + (3 * 3600 + 14 * 60 + 8) / 86400.0},
      {{2100, 3, 1, 0, 0, 0}, true, 73110.0},
      {{9999, 12, 31, 0, 0, 0}, true, 2958465.0},
      {{100, 1, 1, 0, 0, 0}, true, -657434.0},
      {{2000, 2, 29, 0, 0, 0}, true, 36585.0},
      {{2024, 2, 29, 0, 0, 0}, true, 45351.0},
      {{1900, 2, 29, 0, 0, 0}, false, 0},
      {{2023, 2, 29, 0, 0, 0}, false, 0},
      {{2024, 13, 1, 0, 0, 0}, false, 0},
      {{2024, 0, 1, 0, 0, 0}, false, 0},
      {{2024, 1, 0, 0, 0, 0}, false, 0},
      {{2024, 4, 31, 0, 0, 0}, false, 0},
      {{2024, 1, 1, 24, 0, 0}, false, 0},
      {{2024, 1, 1, 0, 60, 0}, false, 0},
      {{2024, 1, 1, 0, 0, 60}, false, 0},
      {{10000, 1, 1, 0, 0, 0}, false, 0},
      {{-1, 1, 1, 0, 0, 0}, false, 0},
      {{65536 + 2000, 1, 1, 0, 0, 0}, false, 0},  // must not wrap to 2000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f.y << "-" << c.f.mo << "-" << c.f.d << " " << c.f.h << ":" << c.f.mi
                                    << ":" << c.f.s);
    // A nonzero start value makes a refused call visible: had the value been overwritten or
    // cleared, 123.0 would be gone.
    CQZOleDateTime dt(123.0);
    int rc = dt.SetDateTime(c.f.y, c.f.mo, c.f.d, c.f.h, c.f.mi, c.f.s);
    if (c.ok) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(dt.GetStatus(), CQZOleDateTime::valid);
      EXPECT_DOUBLE_EQ(dt.m_dt, c.value);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(dt.GetStatus(), CQZOleDateTime::invalid);
      EXPECT_EQ(dt.m_dt, 123.0) << "value must stay unchanged";
    }
  }
}

// Rounding happens before the split into fields, so it can carry into the date: 0.999996 days is
// 86399.65 seconds, which becomes 86400 and so midnight of the 31st, while 0.99999 is 86399.14 and
// stays at 23:59:59. Both -0.5 and 0.5 mean noon on day zero.
TEST(QZOleDateTime, GettersReadFieldsRoundedToTheSecond) {
  struct Case {
    double value;
    Fields f;
    int wday, yday;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0}, 7, 364},
      {2.0, {1900, 1, 1, 0, 0, 0}, 2, 1},
      {-1.25, {1899, 12, 29, 6, 0, 0}, 6, 363},
      {-0.5, {1899, 12, 30, 12, 0, 0}, 7, 364},
      {0.5, {1899, 12, 30, 12, 0, 0}, 7, 364},
      {0.999996, {1899, 12, 31, 0, 0, 0}, 1, 365},  // 23:59:59.65 rounds up
      {0.99999, {1899, 12, 30, 23, 59, 59}, 7, 364},
      {36526.0, {2000, 1, 1, 0, 0, 0}, 7, 1},
      {36585.0, {2000, 2, 29, 0, 0, 0}, 3, 60},
      {36891.0, {2000, 12, 31, 0, 0, 0}, 1, 366},
      {45351.75, {2024, 2, 29, 18, 0, 0}, 5, 60},
      {73110.0, {2100, 3, 1, 0, 0, 0}, 2, 60},
      {2958465.0, {9999, 12, 31, 0, 0, 0}, 6, 365},
      {-657434.0, {100, 1, 1, 0, 0, 0}, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CQZOleDateTime dt(c.value);
    EXPECT_EQ(dt.GetYear(), c.f.y);
    EXPECT_EQ(dt.GetMonth(), c.f.mo);
    EXPECT_EQ(dt.GetDay(), c.f.d);
    EXPECT_EQ(dt.GetHour(), c.f.h);
    EXPECT_EQ(dt.GetMinute(), c.f.mi);
    EXPECT_EQ(dt.GetSecond(), c.f.s);
    EXPECT_EQ(dt.GetDayOfWeek(), c.wday);
    EXPECT_EQ(dt.GetDayOfYear(), c.yday);
  }
}

TEST(QZOleDateTime, EveryDayOfTheRangeRoundTripsThroughItsFields) {
  // Days strictly inside the range, so that any time of day stays in it.
  int prevWday = 6;  // 0100-01-01 was a Friday
  // The previous weekday starts as that of day -657434, one before the first day visited, so the
  // first pass already expects Saturday, 7.
  for (long n = -657433; n < 2958465; ++n) {
    // A time of day that varies with the day, away from second boundaries.
    const int secs = static_cast<int>((n * 7919L % 86400 + 86400) % 86400);
    const double t = secs / 86400.0;
    // The time of day moves away from zero on negative days: n = -1 with t = 0.25 gives -1.25,
    // which is 06:00 on the 29th. Adding t instead would give -0.75, a time on day zero.
    const double value = n >= 0 ? n + t : n - t;
    struct tm f = {};
    // Fatal checks end the sweep at the first bad day; otherwise one defect could be reported for
    // millions of days.
    ASSERT_TRUE(_AfxTmFromOleDate(value, f)) << n;
    // No day in the sweep is near this value, so a conversion that reported success without
    // writing its result would fail the comparison below.
    DATE back = -1e9;
    ASSERT_TRUE(_AfxOleDateFromTm(f.tm_year, f.tm_mon, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, back)) << n;
    ASSERT_DOUBLE_EQ(back, value) << n;
    // Weekdays run 1 to 7, so the successor wraps: 7 % 7 + 1 is 1, Sunday after Saturday.
    ASSERT_EQ(f.tm_wday, prevWday % 7 + 1) << n;
    prevWday = f.tm_wday;
  }
}

// Two ways of having no fields are covered: a status other than valid, and a valid status on a
// value out of range. Setting accepts years from 0, but fields start at year 100, so year 50 is
// stored and still reads as -1.
TEST(QZOleDateTime, ValuesOutsideTheRangeHaveNoFieldsOrText) {
  CQZOleDateTime early;
  ASSERT_EQ(early.SetDateTime(50, 1, 1, 0, 0, 0), 0);  // accepted, below the range
  CQZOleDateTime late(2958465.5);
  CQZOleDateTime nullDate(1.0);
  nullDate.SetStatus(CQZOleDateTime::null);
  CQZOleDateTime invalidDate(1.0);
  invalidDate.SetStatus(CQZOleDateTime::invalid);
  for (const CQZOleDateTime& dt : {early, late, nullDate, invalidDate}) {
    SCOPED_TRACE(dt.m_dt);
    EXPECT_EQ(dt.GetYear(), -1);
    EXPECT_EQ(dt.GetMonth(), -1);
    EXPECT_EQ(dt.GetDay(), -1);
    EXPECT_EQ(dt.GetHour(), -1);
    EXPECT_EQ(dt.GetMinute(), -1);
    EXPECT_EQ(dt.GetSecond(), -1);
    EXPECT_EQ(dt.GetDayOfWeek(), -1);
    EXPECT_EQ(dt.GetDayOfYear(), -1);
    EXPECT_EQ(Text(dt.Format("%Y")), "");
    // The long suffixes choose the overload; a bare 0 would convert equally well to a pointer, a
    // long or an unsigned int and be ambiguous.
    EXPECT_EQ(Text(dt.Format(0L, 0L)), "");
  }
  // Failed reads leave the status alone; only the explicit range check turns it invalid. The upper
  // bound itself still counts as inside.
  EXPECT_EQ(early.GetStatus(), CQZOleDateTime::valid);
  early.CheckRange();
  EXPECT_EQ(early.GetStatus(), CQZOleDateTime::invalid);
  CQZOleDateTime edge(2958465.0);
  edge.CheckRange();
  EXPECT_EQ(edge.GetStatus(), CQZOleDateTime::valid);
}

TEST(QZOleDateTime, FormatUsesStrftimeWithinOneHundredTwentySevenCharacters) {
  CQZOleDateTime dt(1.5);
  EXPECT_EQ(Text(dt.Format(0L, 0L)), "1899/12/31 12:00:00");
  // Shows that fields are put in the standard convention before strftime: the internal weekday 5
  // and day 60 passed as they are would print Fri and 061.
  EXPECT_EQ(Text(CQZOleDateTime(45351.75).Format("%d.%m.%Y %H:%M %a %j")), "29.02.2024 18:00 Thu 060");
  EXPECT_EQ(Text(dt.Format(std::string(127, 'x').c_str())), std::string(127, 'x'));
  // One character too many gives an empty text, not a shortened one, unlike the span's Format.
  EXPECT_EQ(Text(dt.Format(std::string(128, 'x').c_str())), "");
  EXPECT_EQ(Text(dt.Format(7u)), "");
  CQZOleDateTime untouched(5.0);
  EXPECT_EQ(untouched.ParseDateTime("2024/01/01 00:00:00"), 1);
  EXPECT_EQ(untouched.m_dt, 5.0);
}

TEST(QZOleDateTime, ComparisonsFollowTheTimeLine) {
  EXPECT_TRUE(CQZOleDateTime(-1.25) < CQZOleDateTime(-0.5));
  EXPECT_TRUE(CQZOleDateTime(-0.5) < CQZOleDateTime(0.75));
  // Raw doubles order these two the wrong way round. As continuous values they are -1.25 and -1.5,
  // so the first is later.
  EXPECT_TRUE(CQZOleDateTime(-2.75) > CQZOleDateTime(-2.5));  // 28th 18:00 after 28th 12:00
  EXPECT_FALSE(CQZOleDateTime(-0.5) < CQZOleDateTime(0.5));
  EXPECT_FALSE(CQZOleDateTime(-0.5) > CQZOleDateTime(0.5));
  EXPECT_TRUE(CQZOleDateTime(-0.5) <= CQZOleDateTime(0.5));
  EXPECT_TRUE(CQZOleDateTime(-0.5) >= CQZOleDateTime(0.5));
  EXPECT_DOUBLE_EQ(_AfxDoubleFromDate(-1.25), -0.75);
  EXPECT_DOUBLE_EQ(_AfxDateFromDouble(-0.75), -1.25);
}

// Sums go through continuous values: -1.25 becomes -0.75, plus 1.5 is 0.75. Adding to the raw
// value would give 0.25, half a day early.
TEST(QZOleDateTime, ArithmeticCrossesDayZeroAndCarriesStatuses) {
  // 1899-12-29 06:00 + 1.5 days = 1899-12-30 18:00
  CQZOleDateTime moved = CQZOleDateTime(-1.25) + CQZOleDateTimeSpan(1.5);
  EXPECT_EQ(moved.GetStatus(), CQZOleDateTime::valid);
  EXPECT_DOUBLE_EQ(moved.m_dt, 0.75);
  moved = CQZOleDateTime(0.75) - CQZOleDateTimeSpan(1.5);
  EXPECT_DOUBLE_EQ(moved.m_dt, -1.25);
  EXPECT_DOUBLE_EQ((CQZOleDateTime(0.75) - CQZOleDateTime(-1.25)).m_span, 1.5);
  EXPECT_EQ((CQZOleDateTime(2958465.0) + CQZOleDateTimeSpan(1.0)).GetStatus(), CQZOleDateTime::invalid);

  using D = CQZOleDateTime;
  using S = CQZOleDateTimeSpan;
  // Null outranks invalid, and invalid outranks valid, whichever operand carries it. Each row is
  // run through date plus span, date minus date and span minus span.
  struct Case {
    D::DateTimeStatus date;
    S::DateTimeSpanStatus span;
    D::DateTimeStatus result;
  } cases[] = {
      {D::null, S::invalid, D::null},     {D::invalid, S::null, D::null},
      {D::valid, S::invalid, D::invalid}, {D::invalid, S::valid, D::invalid},
      {D::valid, S::valid, D::valid},
  };
  for (const Case& c : cases) {
    D date(10.0);
    date.SetStatus(c.date);
    S span(1.0);
    span.SetStatus(c.span);
    D sum = date + span;
    EXPECT_EQ(sum.GetStatus(), c.result);
    if (c.result != D::valid) {
      EXPECT_EQ(sum.m_dt, 0.0);
    }
    D other(3.0);
    // The casts between the two status enums hold only while both keep the same numbers for valid,
    // invalid and null.
    other.SetStatus(static_cast<D::DateTimeStatus>(c.span));
    EXPECT_EQ(static_cast<int>((date - other).GetStatus()), static_cast<int>(c.result));
    S spanOnly(2.0);
    spanOnly.SetStatus(static_cast<S::DateTimeSpanStatus>(c.date));
    EXPECT_EQ(static_cast<int>((spanOnly - span).GetStatus()), static_cast<int>(c.result));
  }
  S big = S(3615897.0) + S(1.0);
  EXPECT_EQ(big.GetStatus(), S::invalid);
}

// Rounding to whole seconds comes before splitting, so 0.9999999 days reads as 1 day and zero
// hours, not 23:59:59. Each row also runs negated, which would expose rounding toward one fixed
// direction.
TEST(QZOleDateTimeSpan, ComponentsRoundSymmetricallyToTheSecond) {
  struct Case {
    double days;
    long d, h, m, s;
  } cases[] = {
      {1.5, 1, 12, 0, 0},
      {0.25, 0, 6, 0, 0},
      {1.0 / 24 + 1.0 / 1440 + 1.0 / 86400, 0, 1, 1, 1},
      {0.9999999, 1, 0, 0, 0},  // 23:59:59.99 rounds to a whole day
      {2.0 / 86400 + 0.4 / 86400, 0, 0, 0, 2},
      {2.0 / 86400 + 0.6 / 86400, 0, 0, 0, 3},
      {10.0 + 23.0 / 24 + 59.0 / 1440 + 59.0 / 86400, 10, 23, 59, 59},
  };
  for (const Case& c : cases) {
    for (int sign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << sign * c.days);
      CQZOleDateTimeSpan span(sign * c.days);
      EXPECT_EQ(span.GetDays(), sign * c.d);
      EXPECT_EQ(span.GetHours(), sign * c.h);
      EXPECT_EQ(span.GetMinutes(), sign * c.m);
      EXPECT_EQ(span.GetSeconds(), sign * c.s);
    }
  }
  // 1 day and 25 hours are 49 hours; less 30 minutes and plus 90 seconds that is 48:31:30, read
  // back as 2 days, 0 hours, 31 minutes and 30 seconds.
  CQZOleDateTimeSpan built(1, 25, -30, 90);  // parts may leave their ranges
  EXPECT_DOUBLE_EQ(built.m_span, 1.0 + 25 / 24.0 - 30 / 1440.0 + 90 / 86400.0);
  EXPECT_EQ(built.GetDays(), 2);
  EXPECT_EQ(built.GetHours(), 0);
  EXPECT_EQ(built.GetMinutes(), 31);
  EXPECT_EQ(built.GetSeconds(), 30);
}

// A doubled percent sign yields one, an unknown letter stands for itself, and a lone one at the
// end is dropped. Components carry their own sign, so -0.25 days prints 0 days and -6 hours.
TEST(QZOleDateTimeSpan, FormatReplacesItsFourFields) {
  struct Case {
    double days;
    const char* pattern;
    const char* text;
  } cases[] = {
      {1.5, "%D days %H:%M:%S", "1 days 12:00:00"},
      {1.5, "%%%X", "%X"},
      {1.5, "100%", "100"},
      {0.0, "", ""},
      {-0.25, "%D %H", "0 -6"},
      {3.0 + 1.0 / 86400, "[%S]", "[01]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(CQZOleDateTimeSpan(c.days).Format(c.pattern)), c.text) << c.pattern;
  }
  std::string longPattern(200, 'a');
  EXPECT_EQ(Text(CQZOleDateTimeSpan(1.0).Format(longPattern.c_str())), std::string(127, 'a'));
  std::string manyDays;
  for (int i = 0; i < 40; ++i) manyDays += "%D";
  // The limit applies to the expanded text: the pattern has 80 characters, but 40 copies of "1234"
  // make 160, cut to 127.
  EXPECT_EQ(Text(CQZOleDateTimeSpan(1234.0).Format(manyDays.c_str())).size(), 127u);
  EXPECT_EQ(Text(CQZOleDateTimeSpan(1.0).Format(3u)), "");
}

// Zone strings use the POSIX sign, positive to the west: "IST-5:30" is ahead of UTC, and "NST3:30"
// puts time 0 on the evening before. The rows also pass the signed 32-bit limit, go before 1970
// and include a summer-time date.
TEST(QZOleDateTime, TimeValuesGiveLocalWallClockInAnyZone) {
  struct Case {
    const char* tz;
    time_t t;
    Fields f;
  } cases[] = {
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0}},
      {"IST-5:30", 0, {1970, 1, 1, 5, 30, 0}},
      {"NPT-5:45", 0, {1970, 1, 1, 5, 45, 0}},
      {"NST3:30", 0, {1969, 12, 31, 20, 30, 0}},
      {"UTC0", 2147483647, {2038, 1, 19, 3, 14, 7}},
      {"UTC0", 2147483648LL, {2038, 1, 19, 3, 14, 8}},
      {"IST-5:30", 4102444800LL, {2100, 1, 1, 5, 30, 0}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2224411200LL, {2040, 6, 27, 14, 0, 0}},
      {"UTC0", -2208988800LL, {1900, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << static_cast<long long>(c.t));
    // The zone has to be in place before the next line, since the constructor converts to local
    // fields at once.
    ScopedTZ tz(c.tz);
    CQZOleDateTime dt(c.t);
    ASSERT_EQ(dt.GetStatus(), CQZOleDateTime::valid);
    CQZOleDateTime expected;
    ASSERT_EQ(expected.SetDateTime(c.f.y, c.f.mo, c.f.d, c.f.h, c.f.mi, c.f.s), 0);
    EXPECT_DOUBLE_EQ(dt.m_dt, expected.m_dt);
  }
}

TEST(QZOleDateTime, TimeValuesBeyondYear9999AreInvalid) {
  ScopedTZ tz("UTC0");
  // The cast picks the time_t constructor; where time_t is long, a long long literal would be
  // ambiguous with the double one, which takes a day count.
  CQZOleDateTime last(static_cast<time_t>(253402300799LL));  // 9999-12-31 23:59:59
  EXPECT_EQ(last.GetStatus(), CQZOleDateTime::valid);
  EXPECT_EQ(last.GetYear(), -1) << "past 9999-12-31 00:00, the last value with fields";
  CQZOleDateTime beyond(static_cast<time_t>(253402300800LL));
  EXPECT_EQ(beyond.GetStatus(), CQZOleDateTime::invalid);
  EXPECT_EQ(beyond.m_dt, 0.0);
  CQZOleDateTime now = CQZOleDateTime::GetCurrentTime();
  EXPECT_EQ(now.GetStatus(), CQZOleDateTime::valid);
  EXPECT_GE(now.GetYear(), 2024);
}

}  // namespace
