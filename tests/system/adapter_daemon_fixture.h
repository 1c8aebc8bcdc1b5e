// A test fixture for tests that start the database adapter qzoraexe
// themselves, as a real daemon in a program directory of the test, with the
// private PostgreSQL cluster (QZ_TEST_PGDSN) as its database. The test
// process is the subreaper of the adapter's detached processes, so it finds
// and ends them.
//
//   class MyTest : public AdapterDaemonTest {
//     void SetUp() override {
//       EnterProgramDir();
//       if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
//       WriteLogin(LoginEntry());
//     }
//     void TearDown() override {
//       StopDaemons();
//       LeaveProgramDir();
//     }
//   };
//   TEST_F(MyTest, X) { LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n"); ... }
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "server/dbadapter/pgdb.h"
#include "server/dbo/db_connection.h"
#include "server/support/login_data.h"
#include "support/qztest.h"

class AdapterDaemonTest : public testing::Test {
 protected:
  // Each test gets a fresh program directory.
  AdapterDaemonTest() : own_(std::make_unique<qztest::TempDir>()), dir_(*own_) {}
  // The tests share dir (see SharedProgramDir).
  explicit AdapterDaemonTest(qztest::TempDir& dir) : dir_(dir) {}

  // One program directory for every test of this program, for tests whose
  // runtime keeps the first program directory it sees for the life of the
  // process.
  static qztest::TempDir& SharedProgramDir() {
    static qztest::TempDir dir;
    return dir;
  }

  // Makes this process the subreaper of the adapter's processes, points
  // CORVANE and CORVANEDIR at the program directory, gives it the cipher
  // keys of an installation (this process uses them too) and works in it.
  void EnterProgramDir() {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str());
    setenv("CORVANE", dir_.path().c_str(), 1);
    setenv("CORVANEDIR", dir_.path().c_str(), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Back to the directory the test started in (nothing when it never left).
  void LeaveProgramDir() {
    if (cwd_.empty()) return;
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    QZSetCipherKeyFile(nullptr);
    unsetenv("CORVANE");
    unsetenv("CORVANEDIR");
  }

  // A login entry for the test cluster, served on the public FIFO
  // "publicpipe"; callers add a user or database name where they need one.
  static DBLOGINDATA LoginEntry(const std::string& connStr = qztest::PgDsn()) {
    DBLOGINDATA entry{};
    std::snprintf(entry.szConnStr, sizeof entry.szConnStr, "%s", connStr.c_str());
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "publicpipe");
    return entry;
  }
  // Makes dat/ and writes the adapter's login file with the one entry.
  void WriteLogin(DBLOGINDATA entry) {
    mkdir(dir_.file("dat").c_str(), 0700);
    ASSERT_EQ(WriteLoginDataList(&entry, 1), 0u);
  }
  // The adapter's SQL function substitution file, as the build installs it.
  void CopyFunctionFile() {
    qztest::WriteFile(dir_.file("dat/qzorafunc.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzorafunc.dat"));
  }

  // The cluster's archive database (qzarch) in place of the database of dsn
  // (the test cluster's own by default).
  static std::string ArchiveDsn(std::string dsn = qztest::PgDsn()) {
    const std::size_t at = dsn.find("dbname=qz ");
    if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
    return dsn;
  }
  // The adapter's login file for a schema of the test's own, first in the
  // search path of every session: "publicpipe" on the main database and,
  // with archive, "archivepipe" on the archive database, where the schema
  // is made anew with copies of the tables of public.
  void WriteSchemaLogins(const std::string& schema, std::span<const char* const> tables, bool archive) {
    const std::string options = " options='-csearch_path=" + schema + ",public'";
    if (!archive) {
      WriteLogin(LoginEntry(qztest::PgDsn() + options));
      return;
    }
    DBLOGINDATA entries[2] = {LoginEntry(qztest::PgDsn() + options), LoginEntry(ArchiveDsn(qztest::PgDsn()) + options)};
    std::snprintf(entries[1].szPipeName, sizeof entries[1].szPipeName, "archivepipe");
    mkdir(dir_.file("dat").c_str(), 0700);
    ASSERT_EQ(WriteLoginDataList(entries, 2), 0u);
    ASSERT_EQ(qztest::Psql(ArchiveDsn(qztest::PgAdminDsn()), "drop schema if exists " + schema +
                                                                 " cascade; create schema " + schema +
                                                                 " authorization " + qztest::PgUser()),
              "");
    std::string create;
    for (const char* t : tables) create += "CREATE TABLE " + schema + "." + t + " (LIKE public." + t + " INCLUDING ALL); ";
    ASSERT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()), create), "");
  }
  // The function substitution file, and the schema in the main database with
  // copies of the tables of public, made through the probe session (opened
  // here).
  void MakeSchemaTables(const std::string& schema, std::span<const char* const> tables) {
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema), "");
    OpenProbe();
    for (const char* t : tables) Exec("CREATE TABLE " + schema + "." + t + " (LIKE public." + t + " INCLUDING ALL)");
  }

  // Runs qzoraexe with args in the program directory, its output appended to
  // adapter.out; the launcher's exit status (the daemon itself detaches), -1
  // when it did not exit.
  int RunAdapter(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {qztest::BinDir() + "/qzoraexe"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = qztest::RunAndWait(argv, dir_.file("adapter.out"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Writes server.ini, starts the adapter and waits for daemon 0's public
  // FIFO; this process's connections then reach it over FIFOs.
  void LaunchOnFifo(const std::string& ini, const std::vector<std::string>& args = {"-c", "2"}) {
    qztest::WriteFile(dir_.file("server.ini"), ini);
    RunAdapter(args);
    ASSERT_TRUE(qztest::WaitFor([&] { return access("publicpipe.0", F_OK) == 0; }, std::chrono::seconds(20)))
        << Output();
    SetDefaultDBConnectionType(true, 1, 7601);
    SetDBPipePort(0);
  }
  // A second adapter serving the archive database on "archivepipe" with the
  // given number of connections; waits for its FIFO.
  void StartArchiveAdapter(const std::string& connections) {
    ASSERT_EQ(RunAdapter({"-p", "archivepipe", "-c", connections}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return access("archivepipe", F_OK) == 0; }, std::chrono::seconds(20)))
        << Output();
  }
  // Ends the adapter's processes and reaps them.
  static void StopDaemons() {
    qztest::KillUntilGone();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // The adapter's standard output and error.
  std::string Output() const { return qztest::ReadFile(dir_.file("adapter.out")); }

  // A session of this process on the test cluster, beside the adapter.
  void OpenProbe() {
    qzdb::ConnectParams p;
    p.connect = qztest::PgDsn();
    ASSERT_EQ(probe_.Open(p), qzdb::DbResult::kOk);
  }
  // Runs a statement on the probe session; fails the test when it fails.
  void Exec(const std::string& sql) {
    qzdb::Statement st(probe_);
    st.Prepare(sql);
    ASSERT_EQ(st.Execute(), qzdb::DbResult::kOk) << sql << ": " << probe_.ErrorText();
  }
  // The rows of a query on the probe session, columns joined by '|', rows
  // by ';' and NULL as null ("-" unless told); a failing statement fails the
  // test.
  std::string ProbeRows(const std::string& sql, const char* null = "-") {
    qzdb::Statement st(probe_);
    st.Prepare(sql);
    EXPECT_EQ(st.Execute(), qzdb::DbResult::kOk) << sql << ": " << probe_.ErrorText();
    std::string out;
    qzdb::RowBatch b;
    qzdb::DbResult r;
    do {
      r = st.Fetch(100, b);
      for (std::size_t i = 0; i < b.rows(); ++i) {
        if (!out.empty()) out += ';';
        for (std::size_t c = 0; c < b.columns(); ++c) {
          if (c) out += '|';
          out += b.is_null(i, c) ? std::string(null) : std::string(b.value(i, c));
        }
      }
    } while (r == qzdb::DbResult::kOk && b.rows() > 0);
    return out;
  }

  std::unique_ptr<qztest::TempDir> own_;
  qztest::TempDir& dir_;
  std::string cwd_;
  qzdb::Session probe_;
};
