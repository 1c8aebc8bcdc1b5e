// qzoraexe started as a real daemon (detached, under its restart watchdog,
// with its daemon processes) and reached with CDConnection over FIFOs and
// over loopback sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/dbchannel_msg.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

constexpr auto FreePort = qztest::FreeLoopbackPort;

using qztest::Descendants;
using qztest::WaitFor;

using namespace std::chrono_literals;

// The adapter's processes become children of this test process when they
// detach (it is their subreaper), so the test can count and end them.
class AdapterTest : public AdapterDaemonTest {
 protected:
  AdapterTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    EnterProgramDir();
    ASSERT_TRUE(Descendants().empty());
    // The adapter's sessions log in to the test server with this entry.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    WriteLogin(LoginEntry());
  }
  void TearDown() override {
    StopDaemons();
    LeaveProgramDir();
  }
};

// Runs a statement the adapter answers with a return block only.
std::uint32_t Statement(CDConnection& c, std::uint32_t code, const std::string& sql) {
  DBStatementRequest r;
  r.ulCode = code;
  r.ulSessionIndex = c.GetCurrentServerIndex();
  r.sql = sql;
  r.ulReservedWord = 0;
  std::string msg = EncodeStatement(r);
  std::uint32_t rc =
      c.GetCQZPipeSock()->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size()));
  return rc ? rc : c.IsReturnOK(c.GetCQZPipeSock());
}

TEST_F(AdapterTest, VersionSwitchPrintsNameAndVersionOnly) {
  EXPECT_EQ(RunAdapter({"-v"}), 0);
  std::string exe = qztest::BinDir() + "/qzoraexe";
  // The last line is the version line (the runtime may log where it found
  // the program directory before it).
  std::string out = Output();
  std::string want = exe + ": 12.4.0.0002.00\n";
  ASSERT_GE(out.size(), want.size());
  EXPECT_EQ(out.substr(out.size() - want.size()), want);
  EXPECT_TRUE(out.size() == want.size() || out[out.size() - want.size() - 1] == '\n');
  struct stat st;
  EXPECT_NE(stat((dir_.path() + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(Descendants().empty());
}

// No keys are built in: without the installation's key file the adapter
// cannot read its login data and refuses to start, with one line.
TEST_F(AdapterTest, RefusesToStartWithoutTheInstallationsCipherKeys) {
  const std::string key = dir_.file("dat/qzcipher.key");
  const std::string kept = qztest::ReadFile(key);
  ASSERT_FALSE(kept.empty());
  ASSERT_EQ(unlink(key.c_str()), 0);
  int status = RunAdapter({"-d", "1"});
  qztest::WriteFile(key, kept);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(status, 1);
  std::string out = Output();
  std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(last, "qzoraexe: cipher key file " + key +
                      " is missing; the installation creates it with the keys of this installation; not started\n")
      << out;
  EXPECT_TRUE(Descendants().empty());
}

TEST_F(AdapterTest, FifoModeWithTwoDaemons) {
  qztest::WriteFile(dir_.file("server.ini"), "[system]\nNUM_DB_CONNECTION=3\n");
  ASSERT_EQ(RunAdapter({"-d", "2"}), 0);
  // Watchdog, daemon 0 and daemon 1, each daemon with its public FIFO.
  ASSERT_TRUE(WaitFor([] { return Descendants().size() == 3; })) << Output();
  struct stat st;
  ASSERT_TRUE(WaitFor([&] {
    return stat("publicpipe.0", &st) == 0 && stat("publicpipe.1", &st) == 0;
  })) << Output();
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat("fifo", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat("fifo/499", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  SetDefaultDBConnectionType(true, 2, 7601);
  SetDBPipePort(0);
  CDConnection::SetRoundRobinNo(0);
  // Both daemons answer; each serves its own sessions.
  CDConnection a, b;
  ASSERT_EQ(a.OpenSession(2, 1, nullptr), 0u) << Output();
  ASSERT_EQ(b.OpenSession(3, 0, nullptr), 0u) << Output();
  EXPECT_EQ(a.GetServerIndex(0), 0u);
  EXPECT_EQ(a.GetServerIndex(1), 1u);
  EXPECT_EQ(b.GetServerIndex(2), 2u);

  ASSERT_EQ(a.BeginTransaction(), 0u);
  EXPECT_EQ(a.BEGINTRANS(0, 0, nullptr), QZ_DB_CANNOT_BEGIN_TRANSACTION);
  EXPECT_EQ(a.CommitTransaction(), 0u);
  EXPECT_EQ(Statement(a, RDB_EXEC_NO_PARAM, "selec 1"), QZ_DB_SQL_ERROR);
  EXPECT_NE(a.GetErrorMsg(), nullptr);
  ASSERT_EQ(a.BeginTransaction(), 0u);
  EXPECT_EQ(a.CloseSession(), 0u);
  EXPECT_EQ(b.CloseSession(), 0u);

  // A mount that cannot keep its spare sessions is refused at once.
  CDConnection c;
  EXPECT_EQ(c.OpenSession(1, 3, nullptr), QZ_DB_CANNOT_RESERVE_MORE_CONNECTION);
  EXPECT_EQ(c.TestSession(nullptr), 0u);
}

TEST_F(AdapterTest, WatchdogStartsANewDaemonZero) {
  ASSERT_EQ(RunAdapter({"-c", "2"}), 0);
  ASSERT_TRUE(WaitFor([] { return Descendants().size() == 2; })) << Output();
  std::vector<pid_t> before = Descendants();  // watchdog, daemon 0
  SetDefaultDBConnectionType(true, 1, 7601);
  SetDBPipePort(0);
  {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  ASSERT_EQ(kill(before[1], SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<pid_t> now = Descendants();
    return now.size() == 2 && now[0] == before[0] && now[1] != before[1];
  })) << Output();
  EXPECT_NE(qztest::ReadFile(dir_.file("runhistory.log")).find("qzoraexe restarted "),
            std::string::npos);
  EXPECT_NE(Output().find(": ERR qzoraexe worker (process " + std::to_string(before[1]) +
                          ") ended: killed by signal 9 (SIGKILL); the watchdog starts a new one\n"),
            std::string::npos)
      << Output();
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
  EXPECT_EQ(c.CloseSession(), 0u);
}

// The threads of a process, by id.
std::set<std::string> Tasks(pid_t pid) {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ids.insert(e.path().filename().string());
  }
  return ids;
}

// Channels one after the other on the real adapter: every mount names the
// FIFO pair of the first (no FIFO made or removed after it) and is served by
// the worker that served the first (no thread made). A killed daemon is
// started again by its watchdog and the kept pair serves the next channel.
TEST_F(AdapterTest, ChannelsOneAfterTheOtherKeepOneFifoPairAndOneWorker) {
  ASSERT_EQ(RunAdapter({"-c", "2"}), 0);
  ASSERT_TRUE(WaitFor([] { return Descendants().size() == 2; })) << Output();
  std::vector<pid_t> before = Descendants();  // watchdog, daemon 0
  SetDefaultDBConnectionType(true, 1, 7601);
  SetDBPipePort(0);
  std::string in, out;
  std::set<std::string> busy;
  for (int i = 0; i < 12; ++i) {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << i << Output();
    ASSERT_EQ(c.BeginTransaction(), 0u) << i;
    ASSERT_EQ(c.CommitTransaction(), 0u) << i;
    // While the channel is open its worker is one of the daemon's threads.
    std::set<std::string> tasks = Tasks(before[1]);
    if (i == 0) {
      in = c.GetPrivateInputPipeName();
      out = c.GetPrivateOutputPipeName();
      busy = tasks;
    } else if (i > 1) {
      // From the third channel on the waiting worker of the first serves.
      EXPECT_EQ(tasks, busy) << i;
    }
    EXPECT_EQ(in, c.GetPrivateInputPipeName()) << i;
    EXPECT_EQ(out, c.GetPrivateOutputPipeName()) << i;
    ASSERT_EQ(c.CloseSession(), 0u) << i;
  }
  EXPECT_EQ(IdleDBChannelFifoCount(), 1u);

  ASSERT_EQ(kill(before[1], SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<pid_t> now = Descendants();
    return now.size() == 2 && now[0] == before[0] && now[1] != before[1];
  })) << Output();
  CDConnection c;
  ASSERT_TRUE(WaitFor([&] { return c.TestSession(nullptr) == 0; })) << Output();
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  // Pairs of channels that failed while the daemon was away were removed.
  EXPECT_EQ(IdleDBChannelFifoCount(), 1u);
  EXPECT_EQ(DropIdleDBChannelFifos(), 1u);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator("fifo")) files += e.is_fifo();
  EXPECT_EQ(files, 0u);
}

TEST_F(AdapterTest, SocketModeWithTwoDaemonsAndADroppedClient) {
  std::uint32_t base = FreePort();
  std::uint32_t second = base + 1;
  qztest::WriteFile(dir_.file("server.ini"),
                    "[system]\nNUM_DB_CONNECTION=2\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                        std::to_string(base) + "\n");
  ASSERT_EQ(RunAdapter({"-d", "2"}), 0);
  ASSERT_TRUE(WaitFor([] { return Descendants().size() == 3; })) << Output();
  SetDefaultDBConnectionType(false, 2, base);
  CDConnection::SetRoundRobinNo(0);
  CDConnection probe;
  ASSERT_TRUE(WaitFor([&] { return probe.TestSession(nullptr) == 0; })) << Output();
  ASSERT_TRUE(WaitFor([&] { return probe.TestSession(nullptr) == 0; })) << second;

  // A client process that mounts both sessions of daemon 0, begins and dies.
  CDConnection::SetRoundRobinNo(0);
  pid_t child = fork();
  if (child == 0) {
    CDConnection c;
    if (c.OpenSession(2, nullptr) != 0 || c.BeginTransaction() != 0) _exit(1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Daemon 0 gives both sessions back, so a mount of both succeeds.
  CDConnection::SetRoundRobinNo(0);
  CDConnection c;
  auto mount = std::async(std::launch::async, [&] { return c.OpenSession(2, nullptr); });
  ASSERT_EQ(mount.wait_for(10s), std::future_status::ready) << Output();
  ASSERT_EQ(mount.get(), 0u);
  EXPECT_NE(Output().find("FIFO Read Failed["), std::string::npos);
  EXPECT_EQ(Statement(c, RDB_EXEC_WITH_PARAM, "update qz_no_such_table set a = 1"),
            QZ_DB_NOT_EXIST_TABLENAME);
  EXPECT_EQ(c.CloseSession(), 0u);
}

}  // namespace
