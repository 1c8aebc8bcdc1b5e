// Working time of calendars: sp_get_enddate on the test cluster over
// calendars written as the folder service writes them (calhead, membercal,
// cal): weekends, member holidays and extra working days, the
// installation's holidays, split working periods, half-hour and
// three-quarter-hour zones, both changes of daylight saving time, a year
// end, 0 seconds outside working time, negative seconds, the default
// calendar for ids without one, and a calendar without working time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qztest.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// One calhead row: day code, 'W' or 'H', zone (code '0' only) and up to two
// periods in seconds after local midnight.
std::string Head(const std::string& id, int day, char type, const std::string& tz, int s1, int e1, int s2 = 0,
                 int e2 = 0) {
  return "INSERT INTO calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1, sworktime2, eworktime2) "
         "VALUES (" + Q(id) + ", '" + std::to_string(day) + "', '" + type + "', " + (tz.empty() ? "NULL" : Q(tz)) +
         ", " + std::to_string(s1) + ", " + std::to_string(e1) + ", " + std::to_string(s2) + ", " +
         std::to_string(e2) + ");\n";
}

// A calendar: code '0' carries the zone and the extra-working-day periods;
// weekdays listed in `working` (1 Sunday .. 7 Saturday) work the periods.
std::string Calendar(const std::string& id, const std::string& tz, const std::string& working, int s1, int e1,
                     int s2 = 0, int e2 = 0) {
  std::string sql = "DELETE FROM calhead WHERE memberid = " + Q(id) + ";\nDELETE FROM membercal WHERE memberid = " +
                    Q(id) + ";\n" + Head(id, 0, 'W', tz, s1, e1, s2, e2);
  for (int d = 1; d <= 7; ++d) {
    const bool works = working.find(static_cast<char>('0' + d)) != std::string::npos;
    sql += Head(id, d, works ? 'W' : 'H', "", s1, e1, s2, e2);
  }
  return sql;
}

constexpr int H = 3600;

// Each test writes the calendars it reads (ids of its own, so that the
// tests may run at once); the rows stay for a look after a failure and are
// replaced by the next run.
class CalendarEndDate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "no test cluster";
  }
  static void Write(const std::string& sql) { ASSERT_EQ(qztest::Psql(qztest::PgDsn(), sql), ""); }

  // The procedure's answer, or "error: ..." with psql's message.
  static std::string EndDate(const std::string& id, const std::string& from, long seconds) {
    std::string rows;
    const std::string err = qztest::Psql(
        qztest::PgDsn(), "CALL sp_get_enddate(" + Q(id) + ", " + Q(from) + ", " + std::to_string(seconds) + ", NULL)",
        &rows);
    if (!err.empty()) return "error: " + err;
    while (!rows.empty() && (rows.back() == '\n' || rows.back() == ' ')) rows.pop_back();
    return rows;
  }
};

TEST_F(CalendarEndDate, WorkingTimeTable) {
  std::string sql;
  // UTC, Monday to Friday 09-12 and 13-17; Saturday 11 May 2024 works 10-14
  // (the calendar's own periods); 8 May 2024 and 1 January 2025 are
  // holidays.
  sql += Calendar("CALTUTC001", "UTC", "23456", 9 * H, 12 * H, 13 * H, 17 * H);
  sql += "UPDATE calhead SET sworktime1 = 36000, eworktime1 = 50400, sworktime2 = 0, eworktime2 = 0 "
         "WHERE memberid = 'CALTUTC001' AND dayofweek = '0';\n";
  sql += "INSERT INTO membercal (memberid, caldtime, daytype) VALUES ('CALTUTC001', '2024-05-11 00:00:00', 'W'), "
         "('CALTUTC001', '2024-05-08 00:00:00', 'H'), ('CALTUTC001', '2025/01/01 00:00:00', 'H');\n";
  sql += Calendar("CALTKOLK01", "Asia/Kolkata", "23456", 9 * H, 17 * H + 1800);
  sql += Calendar("CALTKTM001", "Asia/Kathmandu", "23456", 10 * H, 17 * H);
  sql += Calendar("CALTSTJ001", "America/St_Johns", "23456", 9 * H, 17 * H);
  sql += Calendar("CALTBERL01", "Europe/Berlin", "1234567", 1 * H, 4 * H);
  // An installation holiday far from every other test's days.
  sql += "INSERT INTO cal (caldtime, daytype) VALUES ('2031-06-10 00:00:00', 'H') ON CONFLICT (caldtime) DO NOTHING;\n";
  Write(sql);
  struct Case {
    const char* what;
    const char* id;
    const char* from;
    long seconds;
    const char* to;
  } cases[] = {
      {"inside a period", "CALTUTC001", "2024/05/06 10:00:00", H, "2024/05/06 11:00:00"},
      {"over the lunch break", "CALTUTC001", "2024/05/06 11:30:00", H, "2024/05/06 13:30:00"},
      {"to a period's end", "CALTUTC001", "2024/05/06 16:00:00", H, "2024/05/06 17:00:00"},
      {"'-' read as '/'", "CALTUTC001", "2024-05-06 16:00:00", H, "2024/05/06 17:00:00"},
      {"0 in working time", "CALTUTC001", "2024/05/06 10:15:00", 0, "2024/05/06 10:15:00"},
      {"0 in the lunch break", "CALTUTC001", "2024/05/06 12:30:00", 0, "2024/05/06 13:00:00"},
      {"0 at a period's end", "CALTUTC001", "2024/05/06 17:00:00", 0, "2024/05/07 09:00:00"},
      {"0 on a Sunday", "CALTUTC001", "2024/05/05 10:00:00", 0, "2024/05/06 09:00:00"},
      {"into an extra working Saturday", "CALTUTC001", "2024/05/10 16:00:00", 2 * H, "2024/05/11 11:00:00"},
      {"over a member holiday", "CALTUTC001", "2024/05/07 16:30:00", H, "2024/05/09 09:30:00"},
      {"over an installation holiday", "CALTUTC001", "2031/06/09 16:00:00", 2 * H, "2031/06/11 10:00:00"},
      {"several days over a holiday", "CALTUTC001", "2024/05/06 09:00:00", 3 * 7 * H, "2024/05/09 17:00:00"},
      {"over the year end and New Year's day", "CALTUTC001", "2024/12/31 16:00:00", 2 * H, "2025/01/02 10:00:00"},
      {"back within a period", "CALTUTC001", "2024/05/06 11:00:00", -1800, "2024/05/06 10:30:00"},
      {"back from the lunch break", "CALTUTC001", "2024/05/06 12:30:00", -1800, "2024/05/06 11:30:00"},
      {"back over a weekend", "CALTUTC001", "2024/05/06 09:30:00", -H, "2024/05/03 16:30:00"},
      {"back over the year end", "CALTUTC001", "2025/01/02 09:30:00", -H, "2024/12/31 16:30:00"},
      {"+05:30 zone", "CALTKOLK01", "2024/05/06 00:00:00", H, "2024/05/06 04:30:00"},
      {"+05:30 zone, 0 at the end of the day", "CALTKOLK01", "2024/05/06 12:00:00", 0, "2024/05/07 03:30:00"},
      {"+05:30 zone over a weekend", "CALTKOLK01", "2024/05/10 11:00:00", 2 * H, "2024/05/13 04:30:00"},
      {"+05:45 zone, 0", "CALTKTM001", "2024/05/06 00:00:00", 0, "2024/05/06 04:15:00"},
      {"+05:45 zone into the next day", "CALTKTM001", "2024/05/06 11:00:00", 1800, "2024/05/07 04:30:00"},
      {"-03:30 zone in winter", "CALTSTJ001", "2024/01/08 12:00:00", 0, "2024/01/08 12:30:00"},
      {"-02:30 in summer", "CALTSTJ001", "2024/07/08 12:00:00", H, "2024/07/08 13:00:00"},
      {"over the spring change of St John's", "CALTSTJ001", "2024/03/08 20:00:00", H, "2024/03/11 12:00:00"},
      {"spring change: a day of two hours", "CALTBERL01", "2024/03/31 00:00:00", 2 * H, "2024/03/31 02:00:00"},
      {"spring change: one second more", "CALTBERL01", "2024/03/31 00:00:00", 2 * H + 1, "2024/03/31 23:00:01"},
      {"autumn change: a day of four hours", "CALTBERL01", "2024/10/26 23:00:00", 4 * H, "2024/10/27 03:00:00"},
      {"autumn change: three hours", "CALTBERL01", "2024/10/26 23:00:00", 3 * H, "2024/10/27 02:00:00"},
      {"back over the spring change", "CALTBERL01", "2024/03/31 23:30:00", -H, "2024/03/31 01:30:00"},
      {"an id without a calendar takes the default", "CALTNOCAL1", "2024/05/06 07:00:00", 0, "2024/05/06 08:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EndDate(c.id, c.from, c.seconds), c.to);
  }
}

// A calendar without working time ends with an error instead of searching
// forever, forwards and backwards; a start that is no time is refused.
TEST_F(CalendarEndDate, NoWorkingTimeIsAnError) {
  Write(Calendar("CALTNONE01", "UTC", "", 9 * H, 17 * H) + Calendar("CALTEMPTY1", "UTC", "23456", 9 * H, 9 * H));
  for (const char* id : {"CALTNONE01", "CALTEMPTY1"}) {
    for (long seconds : {0L, 3600L, -3600L}) {
      SCOPED_TRACE(std::string(id) + " " + std::to_string(seconds));
      const std::string r = EndDate(id, "2024/05/06 10:00:00", seconds);
      EXPECT_NE(r.find("no working time within a year"), std::string::npos) << r;
    }
  }
  EXPECT_NE(EndDate("CALTNONE01", "tomorrow", 0).find("no start time"), std::string::npos);
}

}  // namespace
