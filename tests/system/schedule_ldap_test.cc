// LDAP synchronisation packages of the web store turned into deadline rows
// through the adapter: every kind of schedule, updates replacing the rows
// in one transaction, and malformed or missing packages writing nothing.
// The rows live in a deadline table of this test's schema.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "adapter_daemon_fixture.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/login/schedule_ldap.h"
#include "server/support/user_auth_cache.h"
#include "server/support/xml_util.h"
#include "support/qztest.h"

namespace {

// The schedule argument is pasted in as raw attribute text, so callers supply quoted, well-formed
// XML. The server argument is a whole element placed ahead of the schedule, used to set
// datetimeFormat.
std::string Package(const std::string& schedule, const std::string& server = "") {
  return "<?xml version=\"1.0\"?>\n<ldappackage>\n" + server + "<schedule " + schedule +
         "/>\n<job name=\"sync\"/>\n</ldappackage>\n";
}

// The recurring cases expect this text as start, end and next alike, so it uses the UTC date and
// not the local one.
std::string Today(const char* hhmm) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %s:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, hhmm);
  return buf;
}

// Each test gets a schema of its own holding a copy of the deadline table. The adapter writes to
// it through conn_, while the checks read it back over the separate probe connection, so they see
// only what was committed.
class ScheduleLDAP : public AdapterDaemonTest {
 protected:
  ScheduleLDAP() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // TearDown still runs after a skip, which is why it tests conn_, probe_ and schema_ before
    // using them.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u);
    // The process id keeps test programs running beside each other out of one another's tables.
    schema_ = "qzt_ldaps_" + std::to_string(getpid());
    // The search path puts the test's schema ahead of public, so an unqualified deadline resolves
    // to the copy and other tables still come from public. The login has to be written before the
    // daemon that uses it is launched.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // INCLUDING ALL brings over defaults, check constraints and indexes, but LIKE copies no rows
    // and no foreign keys, so procids without a matching process can be written.
    Exec("CREATE TABLE " + schema_ + ".deadline (LIKE public.deadline INCLUDING ALL)");
    store_ = dir_.file("webstore");
    std::filesystem::create_directories(store_ + "/ldap");
    std::filesystem::create_directories(dir_.file("tmp"));
    std::filesystem::create_directories(dir_.file("home/webStore"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nWebStore=" + store_ +
                 "\n[system]\nNUM_DB_CONNECTION=3\n");
    SetWebFileVersion();
    conn_ = std::make_unique<CDConnection>();
    ASSERT_EQ(conn_->OpenSession(nullptr), 0u);
  }
  void TearDown() override {
    // The session ends while the adapter is still there to serve it, and the schema is dropped
    // only after the daemons have stopped.
    if (conn_) conn_->CloseSession();
    conn_.reset();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // A gzip package file in the store under name.
  void Store(const std::string& name, const std::string& xml) {
    // The name is relative to the store and may climb out of it with "..". Storing a name again
    // replaces the package, which the update test relies on.
    const std::string plain = dir_.file("plain.xml");
    qztest::WriteFile(plain, xml);
    ASSERT_EQ(file_compress(plain.c_str(), (store_ + "/" + name).c_str()), 0u);
  }
  std::string Rows(const std::string& sql) { return ProbeRows(sql, "<null>"); }
  // seq|type|deadline|interval|start|end|next of a package's rows.
  std::string Deadlines(ULONG id) {
    // Columns are joined by '|' and rows by ';', and a package without rows gives "". The sequence
    // order makes the text comparable.
    return Rows("SELECT deadlineseq, deadlinetype, deadline, interval, startdtime, enddtime, nextdtime FROM " +
                schema_ + ".deadline WHERE svrid = 'SLDAPSvrID' AND procid = " + std::to_string(id) +
                " ORDER BY deadlineseq");
  }
  // Parses the stored package and writes it in the mode.
  std::uint32_t Apply(const std::string& name, ULONG id, QgEditModeEnum mode) {
    // A new object for each call keeps values of an earlier package out of this one. A parse error
    // returns before a connection is set, so nothing can be written.
    CQZScheduleLDAP s;
    std::uint32_t rc = s.Parse(name.c_str());
    if (rc != 0) return rc;
    s.SetDBConnection(conn_.get());
    // A package without a schedule turns the requested mode into a delete, so an update with
    // runoption "NONE" removes the rows.
    return s.UpdateLDAPSchedule("ignored", id, s.IsScheduled() ? mode : qgEditDelete);
  }

  // The temporary copies and uncompressed packages are gone.
  void ExpectNoTempFiles() {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("tmp"))) {
      if (e.is_regular_file()) ADD_FAILURE() << e.path();
    }
  }

  std::string schema_, store_;
  // Made once the program directory is set (a connection reads it).
  std::unique_ptr<CDConnection> conn_;
};

// For daily and weekly rows, deadline is the day number times 86400 plus the time of day, and
// interval is that sum plus one period. At 08:30 (30600) day 2 gives 2 * 86400 + 30600 = 203400,
// and a week more gives 808200. "weekday" stands for days 2 to 6, one row each. Every day uses day
// 0: 30600, then 117000.
TEST_F(ScheduleLDAP, EveryKindOfScheduleBecomesItsRows) {
  const std::string t0830 = Today("08:30");
  struct Case {
    const char* what;
    std::string schedule, server;
    // Monthly rows count a month as 31 days. Day 15 every 2 months gives 15 * 86400 + 30600 =
    // 1326600, plus 62 days is 6683400. Ordinal 9 with weekday 3 gives 7 * 7 + 3 = 52 days, so
    // 4523400, plus 31 days is 7201800. A "once" row has deadline 0, an interval of 365 days and
    // an end one second after its start.
    std::string rows;
  } cases[] = {
      {"once with M/d/y", R"(runoption="Once" startdate="05/17/2010" starttime="23:05")",
       R"(<ldapserver datetimeFormat="M/d/y"/>)",
       "0|Y|0|31536000|2010-05-17 23:05:00|2010-05-17 23:05:01|2010-05-17 23:05:00"},
      {"once with d/M/y", R"(runoption="once" startdate="17/05/2010" starttime="07:00")",
       R"(<ldapserver datetimeFormat="d/M/y"/>)",
       "0|Y|0|31536000|2010-05-17 07:00:00|2010-05-17 07:00:01|2010-05-17 07:00:00"},
      {"every day", R"(runoption="recur" recuroption="DAILY" recurdayoption="everyday" recurday="1" starttime="08:30")",
       "", "0|D|30600|117000|" + t0830 + "|" + t0830 + "|" + t0830},
      {"every weekday", R"(runoption="recur" recuroption="daily" recurdayoption="weekday" starttime="08:30")", "",
       "0|W|203400|808200|" + t0830 + "|" + t0830 + "|" + t0830 + ";1|W|289800|894600|" + t0830 + "|" + t0830 + "|" +
           t0830 + ";2|W|376200|981000|" + t0830 + "|" + t0830 + "|" + t0830 + ";3|W|462600|1067400|" + t0830 + "|" +
           t0830 + "|" + t0830 + ";4|W|549000|1153800|" + t0830 + "|" + t0830 + "|" + t0830},
      {"weekly", R"(runoption="recur" recuroption="weekly" recurdayofweek="2~4~6~" starttime="08:30")", "",
       "0|W|203400|808200|" + t0830 + "|" + t0830 + "|" + t0830 + ";1|W|376200|981000|" + t0830 + "|" + t0830 + "|" +
           t0830 + ";2|W|549000|1153800|" + t0830 + "|" + t0830 + "|" + t0830},
      {"weekly, last '~' missing keeps the day",
       R"(runoption="recur" recuroption="weekly" recurdayofweek="2~4~6" starttime="08:30")", "",
       "0|W|203400|808200|" + t0830 + "|" + t0830 + "|" + t0830 + ";1|W|376200|981000|" + t0830 + "|" + t0830 + "|" +
           t0830 + ";2|W|549000|1153800|" + t0830 + "|" + t0830 + "|" + t0830},
      {"monthly by day",
       R"(runoption="recur" recuroption="monthly" recurmonthoption="day" recurmonthday="15" recurmonth="2" starttime="08:30")",
       "", "0|M|1326600|6683400|" + t0830 + "|" + t0830 + "|" + t0830},
      {"monthly by weekday, ordinal 9 is 7 weeks",
       R"(runoption="recur" recuroption="monthly" recurmonthoption="weekday" recurmonthweekordinal="9" recurmonthdayofweek="3" recurweekmonth="1" starttime="08:30")",
       "", "0|P|4523400|7201800|" + t0830 + "|" + t0830 + "|" + t0830},
      {"another recur option: scheduled, no row", R"(runoption="recur" recuroption="yearly" starttime="08:30")", "",
       ""},
  };
  // The first case runs as 101, the procid the check of the fixed fields below reads. A procid per
  // case keeps their rows apart.
  ULONG id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    const std::string name = "ldap/pkg_" + std::to_string(id) + ".gz";
    Store(name, Package(c.schedule, c.server));
    CQZScheduleLDAP s;
    ASSERT_EQ(s.Parse(name.c_str()), 0u);
    // This holds for the "yearly" case too: being scheduled does not imply that a row is written.
    EXPECT_EQ(s.IsScheduled(), 1u);
    s.SetDBConnection(conn_.get());
    ASSERT_EQ(s.UpdateLDAPSchedule("ignored", id, qgEditAdd), 0u);
    EXPECT_EQ(Deadlines(id), c.rows);
  }
  // The fixed fields of a row.
  EXPECT_EQ(Rows("SELECT resptype, actseq, actappseq, witemseq, excptseq, incvalue, calmemberid FROM " + schema_ +
                 ".deadline WHERE procid = 101"),
            "L|0|0|0|0|0|NoCalendar");
  // The temporary copies are gone.
  ExpectNoTempFiles();
}

TEST_F(ScheduleLDAP, UpdatesReplaceTheRowsAndNoneDeletesThem) {
  Store("ldap/pkg_7.gz", Package(R"(runoption="recur" recuroption="weekly" recurdayofweek="1~3~5~7~" starttime="06:00")"));
  ASSERT_EQ(Apply("ldap/pkg_7.gz", 7, qgEditAdd), 0u);
  Store("ldap/pkg_8.gz", Package(R"(runoption="recur" recuroption="weekly" recurdayofweek="1~" starttime="06:00")"));
  ASSERT_EQ(Apply("ldap/pkg_8.gz", 8, qgEditAdd), 0u);
  EXPECT_EQ(Rows("SELECT count(*) FROM " + schema_ + ".deadline WHERE procid = 7"), "4");

  // Without a datetimeFormat the date is read month first, so 01/02/2030 becomes 2030-01-02.
  Store("ldap/pkg_7.gz", Package(R"(runoption="once" startdate="01/02/2030" starttime="10:15")"));
  ASSERT_EQ(Apply("ldap/pkg_7.gz", 7, qgEditUpdate), 0u);
  EXPECT_EQ(Deadlines(7), "0|Y|0|31536000|2030-01-02 10:15:00|2030-01-02 10:15:01|2030-01-02 10:15:00");

  // An update whose writing fails leaves the old rows, not a part of the new.
  Exec("ALTER TABLE " + schema_ + ".deadline ADD CONSTRAINT no_month CHECK (deadlinetype <> 'M')");
  // The rows already present are of types Y and W and satisfy the new constraint, so only the
  // monthly row of this update is refused.
  Store("ldap/pkg_7.gz",
        Package(R"(runoption="recur" recuroption="monthly" recurmonthoption="day" recurmonthday="3" recurmonth="1" starttime="10:15")"));
  EXPECT_NE(Apply("ldap/pkg_7.gz", 7, qgEditUpdate), 0u);
  EXPECT_EQ(Deadlines(7), "0|Y|0|31536000|2030-01-02 10:15:00|2030-01-02 10:15:01|2030-01-02 10:15:00");
  Exec("ALTER TABLE " + schema_ + ".deadline DROP CONSTRAINT no_month");

  // runoption none (any case): no schedule; the caller deletes the rows.
  Store("ldap/pkg_7.gz", Package(R"(runoption="NONE" starttime="10:15")"));
  ASSERT_EQ(Apply("ldap/pkg_7.gz", 7, qgEditUpdate), 0u);
  EXPECT_EQ(Deadlines(7), "");
  // Another package's rows are untouched.
  EXPECT_EQ(Rows("SELECT count(*) FROM " + schema_ + ".deadline WHERE procid = 8"), "1");

  CQZScheduleLDAP s;
  EXPECT_EQ(s.UpdateLDAPSchedule("x", 8, qgEditDelete), 4019u);  // no connection
  s.SetDBConnection(conn_.get());
  // With a connection set, the same code now comes from the mode, which is not one that writes or
  // deletes.
  EXPECT_EQ(s.UpdateLDAPSchedule("x", 8, qgEditSkip), 4019u);
}

TEST_F(ScheduleLDAP, MalformedAndMissingPackagesWriteNothing) {
  Store("ldap/pkg_9.gz", Package(R"(runoption="recur" recuroption="weekly" recurdayofweek="2~" starttime="06:00")"));
  ASSERT_EQ(Apply("ldap/pkg_9.gz", 9, qgEditAdd), 0u);
  const std::string before = Deadlines(9);
  // With no rows to begin with, the comparisons below could not show that a failed update had
  // deleted any.
  ASSERT_NE(before, "");

  // Outside the store: an absolute name (even of a real package) and "..".
  Store("ldap/real.gz", Package(R"(runoption="once" startdate="01/01/2031" starttime="00:00")"));
  std::filesystem::create_directories(dir_.file("outside"));
  // A valid package really exists at this place, so its refusal cannot be put down to a missing or
  // broken file.
  Store("../outside/pkg.gz", Package(R"(runoption="once" startdate="01/01/2031" starttime="00:00")"));
  // Twenty bytes keep the gzip signature but lose the end of the data and the trailer with its
  // checksum and length.
  qztest::WriteFile(store_ + "/ldap/truncated.gz", qztest::ReadFile(store_ + "/ldap/real.gz").substr(0, 20));
  Store("ldap/garbage.gz", "<<< not xml");
  Store("ldap/empty-root.gz", "<?xml version=\"1.0\"?><ldappackage/>");
  // Day 2 is valid and day 9 is not; the whole package is refused instead of writing a row for day
  // 2.
  Store("ldap/bad-day.gz", Package(R"(runoption="recur" recuroption="weekly" recurdayofweek="2~9~" starttime="06:00")"));
  Store("ldap/bad-time.gz", Package(R"(runoption="recur" recuroption="daily" recurdayoption="everyday" starttime="6am")"));
  Store("ldap/entity.gz",
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><p><schedule runoption=\"&x;\"/></p>");
  // 18203 covers names that are missing or lead outside the store, and also a readable package
  // without a schedule element. 18200 means that the content could not be unpacked or parsed, and
  // 1225 that a schedule attribute has a bad value.
  struct Case {
    std::string name;
    std::uint32_t rc;
  } cases[] = {
      {"", 4019},
      {"ldap/missing.gz", 18203},
      {store_ + "/ldap/real.gz", 18203},
      {"../outside/pkg.gz", 18203},
      {"ldap/../../outside/pkg.gz", 18203},
      {"ldap/truncated.gz", 18200},
      {"ldap/garbage.gz", 18200},
      {"ldap/empty-root.gz", 18203},
      {"ldap/bad-day.gz", 1225},
      {"ldap/bad-time.gz", 1225},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Update mode is used because a package wrongly accepted would replace the existing row and
    // show up in the next check.
    EXPECT_EQ(Apply(c.name, 9, qgEditUpdate), c.rc);
    EXPECT_EQ(Deadlines(9), before);
  }
  // An external entity is never read into the schedule.
  CQZScheduleLDAP s;
  const std::uint32_t rc = s.Parse("ldap/entity.gz");
  // Refusing the package and accepting it with the entity left unexpanded are both allowed.
  // "root:" would be text from the passwd file.
  if (rc == 0) {
    EXPECT_EQ(std::string(s.ScheduleValue("runoption")).find("root:"), std::string::npos);
  }
  // Packages that fail to unpack or parse must clean up their temporary files as well.
  ExpectNoTempFiles();
}

}  // namespace
