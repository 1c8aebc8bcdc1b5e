// Deadline times and rows on the real adapter and PostgreSQL: working time
// of a calendar through sp_get_enddate as the engine calls it, the calendar
// step of periodic types, type R variables, alert times with and without a
// calendar, and the Deadline rows of an activity, its work items and timer
// events, suspended, resumed, deleted and rolled back. The instance rows
// live in a schema of this test; calendars are rows of the shared tables
// under ids of this test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr const char* kCal = "CALTENG001";
constexpr ULONG kFldrID = 31;

const char* const kTables[] = {"procs", "act", "witem", "deadline", "excpt", "id", "rlvntdata", "drlvntdataval",
                               "grlvntdata", "member", "auditinfo"};

class EngineDeadlineTest : public AdapterDaemonTest {
 protected:
  EngineDeadlineTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_dline_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    // UTC, Monday to Friday 09-12 and 13-17. The test cases of this program
    // run in parallel and all write these same shared rows: each row is
    // written in place (never deleted first), so no case ever reads the
    // calendar without it.
    std::string cal;
    for (int d = 0; d <= 7; ++d) {
      cal += "INSERT INTO public.calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1, sworktime2, "
             "eworktime2) VALUES ('" + std::string(kCal) + "', '" + std::to_string(d) + "', '" +
             (d == 1 || d == 7 ? "H" : "W") + "', 'UTC', 32400, 43200, 46800, 61200) "
             "ON CONFLICT (memberid, dayofweek) DO UPDATE SET daytype = EXCLUDED.daytype, tzname = EXCLUDED.tzname, "
             "sworktime1 = EXCLUDED.sworktime1, eworktime1 = EXCLUDED.eworktime1, "
             "sworktime2 = EXCLUDED.sworktime2, eworktime2 = EXCLUDED.eworktime2;\n";
    }
    ASSERT_EQ(qztest::Psql(qztest::PgDsn(), cal), "");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[system]\nNUM_DB_CONNECTION=6\n",
                 {"-c", "6"});
    fs::create_directories(dir_.file("tmp"));
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Deadline Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    me.Status = 'A';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    qztest::WriteBlankRSFiles(kTables);
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }
  static std::string N(ULONG n) { return std::to_string(n); }
  // Rows one a line.
  std::string Of(const std::string& sql) {
    std::string rows = ProbeRows(sql);
    for (char& c : rows) {
      if (c == ';') c = '\n';
    }
    return rows;
  }

  void Proc(ULONG proc) {
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, instfldrid, archivefldrid, creator) VALUES ('" +
         kSvrID + "', " + N(proc) + ", 'p', 'R', " + N(kFldrID) + ", " + N(kFldrID) + ", '" + kUsrID + "')");
  }
  void Act(ULONG proc, ULONG seq, const std::string& more) {
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) " +
         "VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", 'a', 'P', 'R', 'R', 'A', 'N')");
    Exec("UPDATE " + In("act") + " SET " + more + " WHERE procid = " + N(proc) + " AND actseq = " + N(seq));
  }
  // An exception definition: sequence, activity, type, response and the
  // alert start, interval and duration.
  void Excpt(ULONG proc, ULONG seq, ULONG act, char type, char resp, long start = 0, long interval = 0,
             long duration = 0, const std::string& more = "") {
    Exec("INSERT INTO " + In("excpt") + " (svrid, procid, excptseq, actseq, type, resptype, alertstarttime, "
         "alertinterval, alertduration) VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", " + N(act) + ", '" +
         type + "', '" + resp + "', " + std::to_string(start) + ", " + std::to_string(interval) + ", " +
         std::to_string(duration) + ")");
    if (!more.empty()) {
      Exec("UPDATE " + In("excpt") + " SET " + more + " WHERE procid = " + N(proc) + " AND excptseq = " + N(seq));
    }
  }
  // Every column the engine writes, one line per row in number order.
  std::string Rows(ULONG proc) {
    return Of("SELECT svrid, procid, deadlineseq, deadlinetype, resptype, actseq, actappseq, witemseq, excptseq, "
              "deadline, incvalue, startdtime, enddtime, nextdtime, interval, coalesce(receiver, ''), "
              "coalesce(email, ''), coalesce(exename, ''), coalesce(subject, ''), coalesce(msg, ''), calmemberid, "
              "suspended FROM " + In("deadline") + " WHERE procid = " + N(proc) + " ORDER BY deadlineseq");
  }

  VY_CONNDATA id_{};
  std::string schema_;
};

// Working time as the engine reaches it through qzoraexe, and clock time
// under "NoCalendar".
TEST_F(EngineDeadlineTest, WorkingTimeThroughTheAdapter) {
  struct Case {
    const char* cal;
    const char* from;
    long seconds;
    const char* to;
  } cases[] = {
      {kCal, "2024/05/06 11:30:00", 3600, "2024/05/06 13:30:00"},
      {kCal, "2024/05/06 12:30:00", 0, "2024/05/06 13:00:00"},
      {kCal, "2024/05/04 10:00:00", 0, "2024/05/06 09:00:00"},
      {kCal, "2024/05/06 09:30:00", -3600, "2024/05/03 16:30:00"},
      {kCal, "2024/12/31 16:00:00", 7200, "2025/01/01 10:00:00"},
      {"NoCalendar", "2024/05/06 11:30:00", 3600, "2024/05/06 12:30:00"},
      {"NoCalendar", "2024/05/06 11:30:00", 0, "2024/05/06 11:30:00"},
      {"NoCalendar", "2024/05/06 11:30:00", -5400, "2024/05/06 10:00:00"},
  };
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cal) + " " + c.from + " " + std::to_string(c.seconds));
    char out[20] = "";
    EXPECT_EQ(eng.wAutoCalcDeadlineDTime(c.cal, 700, c.from, c.seconds, out), 0u);
    EXPECT_STREQ(out, c.to);
  }
  // A failed call leaves the output as it was.
  char out[20] = "unchanged";
  EXPECT_NE(eng.wGetEndDateBySP(kCal, "no time", 0, out), 0u);
  EXPECT_STREQ(out, "unchanged");
  eng.End(0, 1, 1, -1);
}

// The calendar step of periodic types, C and T without it, and type R
// with a number, a date, another type, a bad date and a missing variable.
TEST_F(EngineDeadlineTest, DeadlineTypesWithCalendarsAndVariables) {
  Proc(700);
  auto var = [&](int seq, char type, const char* value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, value, rlvntdataname) "
         "VALUES ('" + kSvrID + "', 700, " + std::to_string(seq) + ", 'I', '" + type + "', '" + value + "', 'v" +
         std::to_string(seq) + "')");
  };
  var(1, 'N', "3600");
  var(2, 'D', "2024/06/01 10:00:00");
  var(3, 'S', "text");
  var(4, 'D', "June first");
  var(5, 'N', "4294970896");  // 2^32 + 3600 seconds
  struct Case {
    const char* what;
    const char* cal;
    ULONG proc;
    char type;
    const char* base;
    long value;
    std::uint32_t rc;
    const char* due;
  } cases[] = {
      {"D with GMT base lands on Monday", kCal, 0, 'D', "2024/05/04 10:00:00", 7 * 3600, 0, "2024/05/06 09:00:00"},
      {"D without calendar", "NoCalendar", 0, 'D', "2024/05/04 10:00:00", 7 * 3600, 0, "2024/05/05 07:00:00"},
      {"C in working time", kCal, 700, 'C', "2024/05/06 11:30:00", 3600, 0, "2024/05/06 13:30:00"},
      {"other letters as C", kCal, 700, 'Z', "2024/05/06 11:30:00", 3600, 0, "2024/05/06 13:30:00"},
      {"T without calendar step", kCal, 700, 'T', "", 1714809600, 0, "2024/05/04 08:00:00"},
      {"R number by clock", "NoCalendar", 700, 'R', "2024/05/06 11:30:00", 1, 0, "2024/05/06 12:30:00"},
      {"R number in working time", kCal, 700, 'R', "2024/05/06 11:30:00", 1, 0, "2024/05/06 13:30:00"},
      {"R date", "NoCalendar", 700, 'R', "2024/05/06 11:30:00", 2, 0, "2024/06/01 10:00:00"},
      {"R date on a Saturday with calendar", kCal, 700, 'R', "2024/05/06 11:30:00", 2, 0, "2024/06/03 09:00:00"},
      {"R another type", "NoCalendar", 700, 'R', "2024/05/06 11:30:00", 3, QZ_ERROR_TYPE_MISMATCH, nullptr},
      {"R not a date", "NoCalendar", 700, 'R', "2024/05/06 11:30:00", 4, QZ_ERROR_TYPE_MISMATCH, nullptr},
      {"R number beyond 32 bits with calendar", kCal, 700, 'R', "2024/05/06 11:30:00", 5, QZ_INVALID_VALUE, nullptr},
      {"R missing", kCal, 700, 'R', "2024/05/06 11:30:00", 9, QZ_ERROR_IGNORE_ERROR_CODE, "2024/05/06 11:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    char out[20] = "";
    EXPECT_EQ(eng.wCalculateToDeadlineDTime(c.cal, c.proc, c.type, c.base, c.value, out), c.rc);
    if (c.due != nullptr) {
      EXPECT_STREQ(out, c.due);
    }
    eng.End(0, 1, 1, -1);
  }
}

// Alert times and their normalised parameters, with and without calendar.
TEST_F(EngineDeadlineTest, AlertTimes) {
  struct Case {
    const char* what;
    const char* cal;
    char resp;
    const char* deadline;
    long start, interval, duration;
    const char* times;   // start|next|end
    const char* params;  // start|interval|duration after the call
  } cases[] = {
      {"M an hour ahead by the clock", "NoCalendar", 'M', "2024/05/06 10:00:00", -3600, 1800, 0,
       "2024/05/06 09:00:00|2024/05/06 09:30:00|2034/05/04 09:00:00", "-3600|1800|315360000"},
      {"C acts once", "NoCalendar", 'C', "2024/05/06 10:00:00", -3600, 1800, 60,
       "2024/05/06 10:00:00|2024/05/06 10:00:01|2034/05/04 10:00:00", "0|1|315360000"},
      {"M in working time", kCal, 'M', "2024/05/06 10:00:00", -3600, 3600, 7 * 3600,
       "2024/05/06 09:00:00|2024/05/06 10:00:00|2024/05/06 17:00:00", "-3600|3600|25200"},
      {"M back over a weekend", kCal, 'M', "2024/05/06 09:30:00", -3600, 1800, 3600,
       "2024/05/03 16:30:00|2024/05/03 17:00:00|2024/05/06 09:30:00", "-3600|1800|3600"},
      {"V on a Saturday: calendar start, clock steps", kCal, 'V', "2024/05/04 10:00:00", 0, 0, 0,
       "2024/05/06 09:00:00|2024/05/06 09:00:01|2034/05/04 09:00:00", "0|1|315360000"},
  };
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long s = c.start, i = c.interval, d = c.duration;
    char start[20] = "", next[20] = "", end[20] = "";
    ASSERT_EQ(eng.wGetAllDTimeToInsert(c.cal, 700, c.resp, c.deadline, &s, &i, &d, start, next, end), 0u);
    EXPECT_EQ(std::string(start) + "|" + next + "|" + end, c.times);
    EXPECT_EQ(std::to_string(s) + "|" + std::to_string(i) + "|" + std::to_string(d), c.params);
  }
  eng.End(0, 1, 1, -1);
}

// An activity's rows: three definitions of which one is no deadline take
// three numbers and write two rows, every column as the definition and the
// times say; the activity row gets the deadline time. A rollback drops the
// rows and keeps the numbers used.
TEST_F(EngineDeadlineTest, ActivityRows) {
  Proc(800);
  Act(800, 2, "deadlinetype = 'C', deadline = 7200");
  Excpt(800, 1, 2, 'D', 'M', -3600, 1800, 0,
        "alertreceiver = 'RCV0000001', email = 'boss@example.com', exename = 'notify', alertsubject = 'Late', "
        "alertmsg = 'Order late', incvalue = 2, actappseq = 4");
  Excpt(800, 2, 2, 'E', 'M');
  Excpt(800, 3, 2, 'D', 'C', -60, 5, 5, "alertreceiver = 'RCV0000002'");
  auto add = [&](std::uint32_t endCode) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u);
    CEData act(&eng, "Act");
    EXPECT_EQ(act.GetRecord(("select * from act where procid = 800 and actseq = 2")), 0u);
    EXPECT_EQ(act.MoveToPos(0), 0u);
    EXPECT_EQ(eng.wAddDeadlineForAct("NoCalendar", 'C', 800, 2, &act, "2024/05/06 10:00:00", 7200, 'P'), 0u);
    char* due = nullptr;
    EXPECT_EQ(act.GetFData("DeadlineDTime", &due), 0u);
    EXPECT_STREQ(due, "2024/05/06 12:00:00");
    VyFree(due);
    eng.End(endCode, 1, 1, -1);
  };
  add(QZ_INVALID_VALUE);
  EXPECT_EQ(Rows(800), "");
  add(0);
  const std::string s = std::string(kSvrID) + "|800|";
  EXPECT_EQ(Rows(800), s + "4|C|M|2|4|0|1|7200|2|2024/05/06 11:00:00|2034/05/04 11:00:00|2024/05/06 11:30:00|1800|"
                           "RCV0000001|boss@example.com|notify|Late|Order late|NoCalendar|F\n" +
                           s + "6|C|C|2|0|0|3|7200|0|2024/05/06 12:00:00|2034/05/04 12:00:00|2024/05/06 12:00:01|1|"
                           "RCV0000002|||||NoCalendar|F");
  // Suspend marks every row of the process, resume clears them.
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    EXPECT_EQ(eng.wSuspendDeadline(800), 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(Of("SELECT string_agg(suspended, ',' ORDER BY deadlineseq) FROM " + In("deadline")), "T,T");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    EXPECT_EQ(eng.wResumeDeadline(800), 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(Of("SELECT string_agg(suspended, ',' ORDER BY deadlineseq) FROM " + In("deadline")), "F,F");
}

// Work items of an activity: the earliest deadline time of this activity's
// items (an item without one and an item of another activity change
// nothing) becomes the activity's, the activity rows run under the
// installation calendar, the work-item rows under each item's calendar
// with its participant; border timers get one row per item.
TEST_F(EngineDeadlineTest, WorkItemAndTimerRows) {
  Proc(801);
  Act(801, 2, "deadlinetype = 'C', deadline = 600, caltype = 'P'");
  Excpt(801, 1, 2, 'D', 'C');
  Excpt(801, 2, 2, 'D', 'M', 0, 3600, 7200);
  auto item = [&](int seq, int act, const char* prtcp, const char* due, const char* cal) {
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, prtcp, prtcptype, state, deadline, "
         "deadlinedtime, calmemberid) VALUES ('" + kSvrID + "', 801, " + std::to_string(seq) + ", " +
         std::to_string(act) + ", '" + prtcp + "', 'U', 'I', 600, " + (due[0] ? "'" + std::string(due) + "'" : "NULL") +
         ", " + (cal[0] ? "'" + std::string(cal) + "'" : "NULL") + ")");
  };
  item(1, 2, "U000000001", "2024/05/02 10:00:00", "");
  item(2, 2, "U000000002", "2024/05/01 09:00:00", "NoCalendar");
  item(3, 3, "U000000003", "2024/04/01 09:00:00", "");
  item(4, 2, "U000000004", "", kCal);
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    CEData act(&eng, "Act"), items(&eng, "Witem");
    ASSERT_EQ(act.GetRecord("select * from act where procid = 801 and actseq = 2"), 0u);
    ASSERT_EQ(act.MoveToPos(0), 0u);
    ASSERT_EQ(items.GetRecord("select * from witem where procid = 801 order by witemseq"), 0u);
    EXPECT_EQ(eng.wAddDeadlineForWitem(&act, 'C', 801, 2, &items), 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(Of("SELECT deadlinedtime FROM " + In("act") + " WHERE procid = 801"), "2024/05/01 09:00:00");
  const std::string s = std::string(kSvrID) + "|801|";
  // Activity row 1 (one number); work-item rows take 4 numbers (2..5), the
  // item of activity 3 leaves its number unused. 2024/05/01 is a
  // Wednesday: 09:00 is working time of the default calendar and of kCal.
  const std::string rows = Rows(801);
  EXPECT_EQ(rows, s + "1|C|C|2|0|0|1|600|0|2024/05/01 09:00:00|2034/04/29 09:00:00|2024/05/01 09:00:01|1||||||"
                      "0000000000|F\n" +
                      s + "2|C|M|2|0|1|2|600|0|2024/05/01 09:00:00|2024/05/01 11:00:00|2024/05/01 10:00:00|3600|"
                      "U000000001|||||0000000000|F\n" +
                      s + "3|C|M|2|0|2|2|600|0|2024/05/01 09:00:00|2024/05/01 11:00:00|2024/05/01 10:00:00|3600|"
                      "U000000002|||||NoCalendar|F\n" +
                      s + "5|C|M|2|0|4|2|600|0|2024/05/01 09:00:00|2024/05/01 11:00:00|2024/05/01 10:00:00|3600|"
                      "U000000004|||||" + kCal + "|F");
  // wDelDeadline(p, 0, 4) deletes the rows of work item 4 alone.
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    EXPECT_EQ(eng.wDelDeadline(801, 0, 4), 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(Of("SELECT string_agg(deadlineseq::text, ',' ORDER BY deadlineseq) FROM " + In("deadline")), "1,2,3");
  // Timers: one row in the flow under "NoCalendar", one per item of the
  // activity on its border under the item's calendar (12:00 is the lunch
  // break of both calendars: their first alert is at 13:00).
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    EXPECT_EQ(eng.wDelDeadline(801, 0, 0), 0u);
    EXPECT_EQ(eng.wAddDeadlineForTimerEventInNormalFlow(801, 5, 9, 'C', 'T', 1714809600, "2024/05/04 08:00:00"), 0u);
    Exec("UPDATE " + In("witem") + " SET deadlinedtime = '2024/05/03 12:00:00' WHERE procid = 801");
    EXPECT_EQ(eng.wAddDeadlineForTimerEventOnTheBorder(801, 2, 8, 'V', 'C'), 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(Rows(801), s + "6|T|C|5|0|0|9|1714809600|0|2024/05/04 08:00:00|2034/05/02 08:00:00|2024/05/04 08:00:01|1|"
                           "|||||NoCalendar|F\n" +
                           s + "7|C|V|2|0|1|8|600|0|2024/05/03 13:00:00|2034/05/01 13:00:00|2024/05/03 13:00:01|1|"
                           "|||||0000000000|F\n" +
                           s + "8|C|V|2|0|2|8|600|0|2024/05/03 12:00:00|2034/05/01 12:00:00|2024/05/03 12:00:01|1|"
                           "|||||NoCalendar|F\n" +
                           s + "9|C|V|2|0|4|8|600|0|2024/05/03 13:00:00|2034/05/01 13:00:00|2024/05/03 13:00:01|1|"
                           "|||||" + kCal + "|F");
}

}  // namespace
