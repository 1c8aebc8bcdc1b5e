// The table wrapper and the audit events against the real adapter: qzoraexe
// runs as a daemon on the test server, the wrapper reads a table by query id
// from the query catalogue, changes records by field name and writes them
// back; audit events go through their stored procedures only for the
// categories server.ini selects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/support/file_store.h"
#include "server/support/server_files.h"
#include "server/dbo/event_record.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "sql_exec.h"

namespace {

using namespace std::chrono_literals;

using qztest::WaitFor;

class TableWrapperTest : public AdapterDaemonTest {
 protected:
  void SetUp() override {
    EnterProgramDir();
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    tag_ = std::to_string(getpid());
    // The test's session on the adapter starts its search path with a schema
    // of this test (SetSearchPath), so the test's own "sample" table (a
    // table whose key the record sets know) meets no other test's.
    schema_ = "qzt_edata_" + tag_;
    WriteLogin(LoginEntry());
    CopyFunctionFile();
    OpenProbe();
    table_ = schema_ + ".sample";
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
  }
  // Puts the test's schema first on the search path of the adapter session
  // the connection holds.
  void SetSearchPath(CDConnection& conn) { qztest::Exec(conn, "set search_path to " + schema_ + ", public"); }
  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) {
      Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
    LeaveProgramDir();
  }


  // Writes the catalogue (gzip-compressed, as the build ships it).
  void WriteCatalogue(const std::string& text) {
    qztest::WriteFile(dir_.file("catalogue.txt"), text);
    ASSERT_EQ(file_compress(dir_.file("catalogue.txt").c_str(), dir_.file("dat/qzquery.dat").c_str()), 0u);
  }

  std::string tag_;
  std::string schema_;
  std::string table_;
};

std::string Text(CEData& d, const char* field) {
  char* v = nullptr;
  EXPECT_EQ(d.GetFData(field, &v), 0u) << field;
  std::string s = v != nullptr ? v : "<none>";
  VyFree(v);
  return s;
}

TEST_F(TableWrapperTest, ReadsByQueryIdAndWritesChangesBackByFieldName) {
  Exec("CREATE TABLE " + table_ +
       " (field1 integer PRIMARY KEY, name varchar(20), due timestamp, qty integer)");
  Exec("INSERT INTO " + table_ +
       " VALUES (1, 'a', '2024-01-01 10:00:00', 10), (2, 'b', '2040-02-29 12:00:00', 20), (3, 'c', NULL, 30)");
  WriteCatalogue(std::string("// test statements\n#define Q_ROWS 900001\n\"select field1, name, due, qty from sample") +
                 "\n where field1 >= %s order by field1\"\n#define Q_QTY 900002\n\"update sample" +
                 " set qty = %s where name = %s\"\n");
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n");
  CDConnection conn;
  ASSERT_EQ(conn.OpenSession(nullptr), 0u) << Output();
  SetSearchPath(conn);

  const std::string mixedCase = "SamPle";
  CEData d(&conn, mixedCase.c_str());
  EXPECT_EQ(std::string(d.GetTableName()), "sample");
  ASSERT_EQ(d.GetRecord(900001, "2", nullptr), 0u) << Output();
  ASSERT_NE(d.GetDRecordSet(), nullptr);
  EXPECT_EQ(d.GetDRecordSet()->GetRecordCount(), 2u);
  EXPECT_EQ(Text(d, "name"), "b");

  // Searching and comparing by field/value pairs.
  EXPECT_EQ(d.SearchRecord("name", "c", "qty", "30", nullptr), 0u);
  EXPECT_EQ(Text(d, "field1"), "3");
  EXPECT_EQ(Text(d, "due"), "");  // NULL reads as the empty text
  UWORD equal = 7;
  EXPECT_EQ(d.CompRecordByCurPos(&equal, "name", "c", nullptr), 0u);
  EXPECT_EQ(equal, 1);
  EXPECT_EQ(d.CompRecordByCurPos(&equal, "name", "C", nullptr), 0u);
  EXPECT_EQ(equal, 0);
  equal = 7;
  EXPECT_EQ(d.CompRecordByCurPos(&equal, "nosuch", "c", nullptr), QZ_ERROR_INVALID_FIELD_NAME);
  EXPECT_EQ(equal, 7);
  EXPECT_EQ(d.SearchRecord("name", "zz", nullptr), QZ_ERROR_RECORD_NOT_FOUND);
  EXPECT_EQ(d.SearchRecord("name", nullptr, nullptr), QZ_ERROR_INVALID_PARAM);
  char untouched[32] = "kept";
  EXPECT_EQ(d.GetFData("due", static_cast<void*>(untouched)), 0u);
  EXPECT_STREQ(untouched, "kept");

  // Changes by field name: written back with the sync flag only.
  ASSERT_EQ(d.MoveToPos(0), 0u);
  EXPECT_EQ(Text(d, "field1"), "2");
  EXPECT_EQ(d.MoveToPos(5), 1u);
  ASSERT_EQ(d.MoveToPos(0), 0u);
  EXPECT_EQ(d.ModRecordByCurPos(0, "due", "", nullptr), 0u);
  EXPECT_EQ(ProbeRows("select due from " + table_ + " where field1 = 2"), "2040/02/29 12:00:00");
  EXPECT_EQ(d.ModRecordByCurPos(1, "qty", "25", nullptr), 0u) << Output();
  EXPECT_EQ(ProbeRows("select qty, due from " + table_ + " where field1 = 2"), "25|-");
  EXPECT_EQ(d.ModRecordByCurPos(1, "qty", "26", "name", nullptr, nullptr), QZ_ERROR_INVALID_PARAM);
  EXPECT_EQ(d.ModRecordByCurPos(1, "nosuch", "1", nullptr), QZ_ERROR_INVALID_FIELD_NAME);
  ASSERT_EQ(d.SearchRecord("field1", "3", nullptr), 0u);
  EXPECT_EQ(d.FillData("name", "c2", 1), 0u);
  EXPECT_EQ(d.FillData("nosuch", "x", 1), QZ_ERROR_INVALID_FIELD_NAME);
  EXPECT_EQ(d.DBSync(1), 0u) << Output();
  EXPECT_EQ(ProbeRows("select field1, name, qty from " + table_ + " order by field1"), "1|a|10;2|b|26;3|c2|30");

  // A stored update with a parameter list; values are bound, never pasted.
  EXPECT_EQ(d.ModRecord(900002, "7", "a' or 'x'='x", nullptr), 0u) << Output();
  EXPECT_EQ(d.ModRecord(900002, "7", "a", nullptr), 0u) << Output();
  EXPECT_EQ(ProbeRows("select field1, qty from " + table_ + " order by field1"), "1|7;2|26;3|30");

  // Refused before anything runs.
  EXPECT_EQ(d.GetRecord(900001, "1\v2", nullptr), QZ_INVALID_VALUE);
  EXPECT_EQ(d.GetRecord(123456, nullptr), QZ_NOT_DEFINED_QUERY);
  EXPECT_EQ(d.ModRecord(123456, "1", nullptr), QZ_NOT_DEFINED_QUERY);

  // SQL text, and a copy of the wrapper.
  ASSERT_EQ(d.GetRecord("select field1, name from sample order by field1"), 0u);
  CEData copy;
  copy = d;
  EXPECT_EQ(std::string(copy.GetTableName()), "sample");
  ASSERT_EQ(copy.SearchRecord("name", "c2", nullptr), 0u);
  EXPECT_EQ(Text(copy, "field1"), "3");
  CEData empty(&conn, "sample");
  EXPECT_EQ(empty.DBSync(1), 0u);

  // Record-set files: a saved RAW file opens into another wrapper; a file
  // that cannot be opened keeps the wrapper's record set.
  char saved[QZ_TEMP_NAME_SIZE] = {};
  ASSERT_EQ(d.GetDRecordSet()->Save(saved), 0u);
  CEData fromFile(&conn, "sample");
  ASSERT_EQ(fromFile.OpenRSFile(saved), 0u);
  EXPECT_EQ(fromFile.GetDRecordSet()->GetRecordCount(), 3u);
  ASSERT_EQ(fromFile.SearchRecord("name", "c2", nullptr), 0u);
  EXPECT_EQ(Text(fromFile, "field1"), "3");
  EXPECT_NE(fromFile.OpenRSFile(dir_.file("no-such.rs").c_str()), 0u);
  ASSERT_NE(fromFile.GetDRecordSet(), nullptr);
  EXPECT_EQ(fromFile.GetDRecordSet()->GetRecordCount(), 3u);
  unlink(saved);

  // The blank record-set file of the table, found by its lower-case name.
  ASSERT_EQ(d.GetRecord("select field1, name from sample where 1 = 0"), 0u);
  char blankSaved[QZ_TEMP_NAME_SIZE] = {};
  ASSERT_EQ(d.GetDRecordSet()->Save(blankSaved), 0u);
  char blank[QZ_PATH_BUFFER_SIZE] = {};
  GetBlankRSFileName("sample", blank);
  std::string blankDir = blank;
  blankDir.erase(blankDir.rfind('/'));
  mkdir(blankDir.c_str(), 0700);
  ASSERT_EQ(rename(blankSaved, blank), 0) << blank;
  CEData fresh(&conn, "SAMPLE");
  ASSERT_EQ(fresh.CreateBlankRSet(), 0u);
  EXPECT_EQ(fresh.GetDRecordSet()->GetRecordCount(), 0u);
  EXPECT_EQ(fresh.GetDRecordSet()->GetFieldCount(), 2u);
  unlink(blank);
  CEData missing(&conn, "no_blank_file");
  EXPECT_NE(missing.CreateBlankRSet(), 0u);
  EXPECT_EQ(conn.CloseSession(), 0u);
}

TEST_F(TableWrapperTest, AuditEventsOnlyForTheSelectedCategories) {
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n");
  struct Case {
    const char* event;  // the [Event] section's lines
    std::set<std::string> recorded;
  } cases[] = {
      {"EventLog=false\nEventLogLevel=All\n", {}},
      {"EventLog=TRUE\n", {"A", "C", "P", "R", "W", "A!", "G"}},
      {"EventLogLevel=all\n", {"A", "C", "P", "R", "W", "A!", "G"}},
      {"EventLogLevel=Error\n", {"A!"}},
      {"EventLogLevel=PW\n", {"P", "W", "G"}},
      {"EventLogLevel=pw\n", {}},
      {"EventLogLevel=Act\n", {"A", "A!"}},
      {"EventLogLevel=StartAndComplete\n", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string svr = "T" + std::to_string(++n) + "_" + tag_.substr(0, 6);
    qztest::WriteFile(dir_.file("server.ini"), "[system]\nNUM_DB_CONNECTION=2\n[Event]\n" + std::string(c.event));
    // The settings are read once per process: each case in its own.
    EXPECT_EQ(qztest::RunInChild([&] {
                CDConnection conn;
                ASSERT_EQ(conn.OpenSession(nullptr), 0u) << Output();
                ASSERT_EQ(conn.BeginTransaction(), 0u);
                for (char cat : std::string("ACPRW")) {
                  const std::string label(1, cat);
                  EXPECT_EQ(suAddEvent(svr.c_str(), "2041/03/01 10:00:00", &conn, cat, 'S', "0000000001", 42, 1, 2, 3,
                                       0, "login", label.c_str(), "started"),
                            0u)
                      << Output();
                }
                EXPECT_EQ(suAddEvent(svr.c_str(), "2041/03/01 10:00:01", &conn, 'A', 'E', nullptr, 42, 1, 0, 0, 1234,
                                     nullptr, "A!", nullptr),
                          0u)
                    << Output();
                EXPECT_EQ(suAddGRlvntDataEvent(&conn, svr.c_str(), 77, 'S', 5, "2041/03/01 10:00:02", "0000000001",
                                               "G", "global", "shown", "value"),
                          0u)
                    << Output();
                EXPECT_EQ(conn.CommitTransaction(), 0u);
                EXPECT_EQ(conn.CloseSession(), 0u);
              }),
              0)
        << c.event;
    std::set<std::string> got;
    std::string rows = ProbeRows("select objname from auditinfo where svrid = '" + svr + "'") + ";" +
                       ProbeRows("select name from grdauditinfo where svrid = '" + svr + "'");
    std::stringstream ss(rows);
    for (std::string item; std::getline(ss, item, ';');) {
      if (!item.empty()) got.insert(item);
    }
    EXPECT_EQ(got, c.recorded) << c.event;
  }
  // The fields of one recorded event.
  EXPECT_EQ(ProbeRows("select objtype, event, dtime, actor, procid, actseq, witemseq, witemappseq, eventerrcode, "
                 "realusrloginid, description from auditinfo where svrid = 'T2_" +
                 tag_.substr(0, 6) + "' and objname = 'W'"),
            "W|S|2041/03/01 10:00:00|0000000001|42|1|2|3|0|login|started");
  EXPECT_EQ(ProbeRows("select valuetype, procdefid, modifydtime, actor, dscpt, dispvalue, value from grdauditinfo "
                 "where svrid = 'T2_" +
                 tag_.substr(0, 6) + "'"),
            "S|5|2041/03/01 10:00:02|0000000001|global|shown|value");
}

}  // namespace
