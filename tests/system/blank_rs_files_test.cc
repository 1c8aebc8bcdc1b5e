// The blank record-set files qzserd makes at its start, through the real
// adapter on PostgreSQL: on the schema as db/ makes it every listed table
// gets its file and nothing is logged as failed (no line of the server,
// no error of the adapter); a table whose statement fails is logged once,
// keeps the file of an earlier start, and the other tables still get
// theirs. The failing table is a table of the test's own schema, ahead of
// "public" on the adapter's search path, that its owner may not read; each
// case has an adapter of its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "adapter_daemon_fixture.h"
#include "server/daemon/blank_rs_files.h"
#include "server/dbo/db_recordset.h"
#include "server/support/file_store.h"
#include "support/qztest.h"

namespace {

class BlankRSFilesTest : public AdapterDaemonTest {
 protected:
  BlankRSFilesTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_blank_" + std::to_string(getpid());
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
  }
  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  static std::string BlankFile(const std::string& table) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetBlankRSFileName(table.c_str(), path);
    return path;
  }
  // The names of the blank files (without ".rs").
  std::set<std::string> Files() {
    std::set<std::string> names;
    const std::string dir = BlankFile("x").substr(0, BlankFile("x").rfind('/'));
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".rs") == 0) names.insert(n.substr(0, n.size() - 3));
    }
    closedir(d);
    return names;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string schema_;
};

TEST_F(BlankRSFilesTest, EveryListedTableGetsItsFileAndAFailingOneKeepsItsOld) {
  const std::set<std::string> publicTables = [&] {
    std::set<std::string> names;
    const std::string rows = ProbeRows("SELECT tablename FROM pg_tables WHERE schemaname = 'public'");
    for (std::size_t at = 0; at <= rows.size();) {
      const std::size_t end = rows.find(';', at);
      names.insert(rows.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return names;
  }();
  struct Case {
    const char* failing;  // a table whose statement fails, or ""
  } cases[] = {{""}, {"sign"}, {"procdef"}};
  for (const Case& c : cases) {
    const std::string failing = c.failing;
    SCOPED_TRACE(failing.empty() ? "schema as made" : failing + " fails");
    if (!failing.empty()) {
      Exec("CREATE TABLE " + schema_ + "." + failing + " (x integer)");
      Exec("REVOKE ALL ON " + schema_ + "." + failing + " FROM " + qztest::PgUser());
    }
    // An adapter of its own, whose sessions have planned no statement yet.
    ASSERT_NO_FATAL_FAILURE(LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n"));
    // Files of an earlier start: a listed table's, and one of a name the
    // list does not hold.
    const std::string earlier = "earlier start";
    std::filesystem::create_directories(std::filesystem::path(BlankFile("dmn")).parent_path());
    qztest::WriteFile(BlankFile(failing.empty() ? "sign" : failing), earlier);
    qztest::WriteFile(BlankFile("dmn"), earlier);
    const std::size_t adapterBefore = Output().size();

    testing::internal::CaptureStdout();
    const std::uint32_t rc = InitializeBlankRecordSetFiles();
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string adapterLog = Output().substr(adapterBefore);
    EXPECT_EQ(rc, 0u) << log;
    EXPECT_EQ(Count(log, "Making blank recordset files SUCCESS\n"), 1) << log;
    EXPECT_EQ(Count(log, "TableName = ["), failing.empty() ? 0 : 1) << log;
    EXPECT_EQ(Count(log, "CDConnection::Execute() = "), failing.empty() ? 0 : 1) << log;
    if (!failing.empty()) {
      EXPECT_EQ(Count(log, "TableName = [" + failing + "]"), 1) << log;
    }
    EXPECT_EQ(Count(log, "QZCopyFile("), 0) << log;
    // The adapter: no error on the schema as made, else the failing
    // statement's lines alone.
    if (failing.empty()) {
      EXPECT_EQ(Count(adapterLog, "ERR"), 0) << adapterLog;
    } else {
      EXPECT_EQ(Count(adapterLog, "SQL => ["), 1) << adapterLog;
      EXPECT_EQ(Count(adapterLog, "SQL => [select * from " + failing + " where "), 1) << adapterLog;
    }

    // Every file is a table of the schema with its columns and no row; the
    // failing table's file and the unlisted one are as they were.
    const std::set<std::string> files = Files();
    EXPECT_GE(files.size(), 70u);
    for (const std::string& t : files) {
      SCOPED_TRACE(t);
      if (t == "dmn" || t == failing) {
        EXPECT_EQ(qztest::ReadFile(BlankFile(t)), earlier);
        continue;
      }
      EXPECT_EQ(publicTables.count(t), 1u);
      CDRecordSet rs;
      ASSERT_EQ(rs.Open(BlankFile(t).c_str()), 0u);
      EXPECT_GT(rs.GetFieldCount(), 0u);
      EXPECT_EQ(rs.GetRecordCount(), 0u);
    }
    EXPECT_EQ(files.count("procdef"), 1u);
    EXPECT_EQ(files.count("sign"), 1u);
    if (!failing.empty()) Exec("DROP TABLE " + schema_ + "." + failing);
    StopDaemons();
  }
}

}  // namespace
