// The archive database: a second adapter on the pipe that server.ini
// [SERVER] ArchivePipe names, over the cluster's second database (qzarch,
// the same schema), beside the adapter of the public pipe. The login file
// is written by qzlogindat, one channel at a time, as the run script does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "adapter_daemon_fixture.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/qzquery.h"
#include "sql_exec.h"

namespace {

using namespace std::chrono_literals;

class ArchivePipeTest : public AdapterDaemonTest {
 protected:
  void SetUp() override {
    EnterProgramDir();
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    mkdir(dir_.file("dat").c_str(), 0700);
    CopyFunctionFile();
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
  }
  void TearDown() override {
    StopDaemons();
    LeaveProgramDir();
  }

  // qzlogindat PIPE with the connection string on standard input.
  int LoginEntry(const std::string& pipe, const std::string& dsn) {
    setenv("QZT_LOGIN_DSN", dsn.c_str(), 1);
    int status = qztest::RunAndWait(
        {"/bin/sh", "-c", "printf '%s\\n' \"$QZT_LOGIN_DSN\" | \"$0\" \"$1\"", qztest::BinDir() + "/qzlogindat", pipe},
        dir_.file("logindat.out"));
    unsetenv("QZT_LOGIN_DSN");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ArchivePipeTest, StatementsThroughTheArchivePipeReachTheArchiveDatabase) {
  const std::uint32_t publicPort = qztest::FreeLoopbackPort();
  std::uint32_t archivePort = qztest::FreeLoopbackPort();
  if (archivePort == publicPort) archivePort = publicPort + 1;
  qztest::WriteFile(dir_.file("server.ini"),
                    "[SERVER]\nArchivePipe=archivepipe\n"
                    "[system]\nNUM_DB_CONNECTION=2\nNUM_THREAD_CONNECTION=10\n"
                    "[DBIPC]\nUseSocket=TRUE\npublicpipe=" + std::to_string(publicPort) +
                        "\narchivepipe=" + std::to_string(archivePort) + "\n");
  // The second entry keeps the first.
  ASSERT_EQ(LoginEntry("publicpipe", qztest::PgDsn()), 0) << qztest::ReadFile(dir_.file("logindat.out"));
  ASSERT_EQ(LoginEntry("archivepipe", ArchiveDsn()), 0) << qztest::ReadFile(dir_.file("logindat.out"));

  // The adapters: the public one, and the archive one on the configured
  // pipe name.
  char pipe[128] = "";
  jzGetPrivateProfileString("SERVER", "ArchivePipe", "NotUse", pipe, sizeof pipe, GetServerIniPath());
  ASSERT_STREQ(pipe, "archivepipe");
  ASSERT_EQ(RunAdapter({"-c", "2"}), 0) << Output();
  ASSERT_EQ(RunAdapter({"-p", pipe, "-c", "2"}), 0) << Output();
  SetDefaultDBConnectionType(false, 1, publicPort);
  CDConnection probe;
  ASSERT_TRUE(qztest::WaitFor([&] { return probe.TestSession(nullptr) == 0; }, 20s)) << Output();
  ASSERT_TRUE(qztest::WaitFor([&] { return probe.TestSession(pipe) == 0; }, 20s)) << Output();

  CDConnection live, archive;
  ASSERT_EQ(live.OpenSession(nullptr), 0u) << Output();
  ASSERT_EQ(archive.OpenSession(pipe), 0u) << Output();
  EXPECT_EQ(qztest::One(live, "select current_database()"), "qz");
  EXPECT_EQ(qztest::One(archive, "select current_database()"), "qzarch");

  // A row written through the archive pipe is in the archive database only,
  // and the engine's archive statement (the next attachment number of an
  // archived process) reads it there.
  char svr[16];
  std::snprintf(svr, sizeof svr, "QZA%07ld", static_cast<long>(getpid() % 10000000));
  const std::string s = svr, p = std::to_string(getpid());
  qztest::Exec(archive, "delete from attach where svrid = '" + s + "'");
  qztest::Exec(archive, "delete from id where svrid = '" + s + "'");
  qztest::Exec(live, "delete from id where svrid = '" + s + "'");
  qztest::Exec(archive, "insert into attach (svrid, procid, attachseq, mapid, type) values ('" + s + "', " + p +
                            ", 4, 4, 'G')");
  EXPECT_EQ(qztest::One(archive, "select count(*) from attach where svrid = '" + s + "'"), "1");
  EXPECT_EQ(qztest::One(live, "select count(*) from attach where svrid = '" + s + "'"), "0");
  CQZQuery q;
  const char* sql = q.GetQuery(402401);
  ASSERT_NE(sql, nullptr);
  std::string params = s + "\v" + p + "\v1";
  ULONG n = 0;
  CDRecordSet* raw = nullptr;
  ASSERT_EQ(archive.Execute(sql, params.c_str(), &n, &raw), 0u) << qztest::ErrorText(archive);
  std::unique_ptr<CDRecordSet> rs(raw);
  EXPECT_EQ(qztest::RowLines(*rs), std::vector<std::string>{"5"});
  raw = nullptr;
  ASSERT_EQ(live.Execute(sql, params.c_str(), &n, &raw), 0u);
  rs.reset(raw);
  EXPECT_EQ(qztest::RowLines(*rs), std::vector<std::string>{"1"});
  qztest::Exec(archive, "delete from attach where svrid = '" + s + "'");
  qztest::Exec(archive, "delete from id where svrid = '" + s + "'");
  qztest::Exec(live, "delete from id where svrid = '" + s + "'");

  // The archive database has the whole schema, the id procedure included.
  EXPECT_EQ(qztest::One(archive, "select count(*) from pg_proc where proname = 'sp_get_id'"), "1");
  EXPECT_EQ(qztest::One(archive, "select count(*) from pg_tables where schemaname = 'public' and "
                                 "tablename in ('procs', 'witem', 'act', 'deadline', 'queueprocs')"),
            "5");
}

}  // namespace
