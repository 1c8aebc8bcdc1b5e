#include "server/dbo/db_connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/support/login_data.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

static_assert(std::endian::native == std::endian::little);

namespace {

using qztest::Bytes;

using qztest::ScriptedAdapter;

// A FIFO-mode adapter at the public FIFO for a number of channels.
ScriptedAdapter::Options Fifo(const std::string& name, int channels, std::vector<std::uint32_t> sessions = {0}) {
  ScriptedAdapter::Options o;
  o.fifo = name;
  o.channels = channels;
  o.sessions = std::move(sessions);
  return o;
}

class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANEDIR", dir_.path().c_str(), 1);
    setenv("CORVANE", dir_.path().c_str(), 1);
    mkdir((dir_.path() + "/fifo").c_str(), 0700);
    for (int i = 0; i < 500; ++i) mkdir((dir_.path() + "/fifo/" + std::to_string(i)).c_str(), 0700);
    SetDefaultDBConnectionType(true, 1, 7601);
    SetDBPipePort(0);
  }
  void TearDown() override {
    DropIdleDBChannelFifos();
    unsetenv("CORVANEDIR");
    unsetenv("CORVANE");
  }
  std::string Pub() { return dir_.file("pub"); }
  qztest::TempDir dir_;
};

TEST_F(ConnectionTest, FifoMountTransactionsAndUnmount) {
  ScriptedAdapter fa(Fifo(Pub(), 1, {4, 9}));
  CDConnection c;
  c.SetLogProcID(31);
  ASSERT_EQ(c.OpenSession(2, 1, Pub().c_str()), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 2u);
  EXPECT_EQ(c.GetServerIndex(0), 4u);
  EXPECT_EQ(c.GetServerIndex(1), 9u);
  std::string in = c.GetPrivateInputPipeName(), out = c.GetPrivateOutputPipeName();
  EXPECT_EQ(in.rfind(dir_.path() + "/fifo/", 0), 0u) << in;
  EXPECT_NE(in.find("/fifoin" + std::to_string(getpid()) + "_"), std::string::npos);
  EXPECT_NE(out.find("/fifoout" + std::to_string(getpid()) + "_"), std::string::npos);

  EXPECT_EQ(c.OpenSession(Pub().c_str()), QZ_DB_ALREADY_CONNECTED);
  EXPECT_EQ(c.CommitTransaction(), QZ_DB_NO_TRANSACTION);
  ASSERT_EQ(c.BeginTransaction(), 0u);
  EXPECT_EQ(c.BeginTransaction(), QZ_DB_TRANSACTION_ALREADY_OPEN);
  ASSERT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(c.RollbackTransaction(), QZ_DB_NO_TRANSACTION);
  ASSERT_EQ(c.BeginTransaction(), 0u);
  // Unmounting with an open transaction rolls it back first.
  ASSERT_EQ(c.CloseSession(), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 0u);
  fa.Join();

  // The adapter read our output FIFO and wrote our input FIFO; the pair is
  // kept for the next mount and its files go when it is dropped.
  std::vector<qztest::AdapterMessage> m = fa.Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].code, static_cast<std::uint32_t>(RDB_MOUNT));
  EXPECT_EQ(m[0].mount.ulSessionCount, 2u);
  EXPECT_EQ(m[0].mount.ulSpareCount, 1u);
  EXPECT_EQ(m[0].mount.szClientOutputPipe, out);
  EXPECT_EQ(m[0].mount.szClientInputPipe, in);
  EXPECT_EQ(m[0].mount.ulLogProcID, 31u);
  struct stat st;
  EXPECT_EQ(stat(in.c_str(), &st), 0);
  EXPECT_EQ(DropIdleDBChannelFifos(), 1u);
  EXPECT_NE(stat(in.c_str(), &st), 0);
  EXPECT_NE(stat(out.c_str(), &st), 0);

  std::vector<std::string> want = {
      "85003" + Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      "85004" + Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      "85003" + Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      "85005" + Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      "85002" + Bytes({4, 0, 0, 0}),
      "85002" + Bytes({9, 0, 0, 0}),
  };
  ASSERT_EQ(m.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(m[i + 1].bytes, want[i]) << i;
}

TEST_F(ConnectionTest, AdapterRefusalsReachTheCaller) {
  ScriptedAdapter fa(Fifo(Pub(), 2));
  fa.Answer(RDB_MOUNT, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION);
  CDConnection c;
  EXPECT_EQ(c.OpenSession(2, 19, Pub().c_str()), QZ_DB_CANNOT_RESERVE_MORE_CONNECTION);
  EXPECT_EQ(c.GetActiveConnCnt(), 0u);
  EXPECT_EQ(c.GetCQZPipeSock(), nullptr);
  fa.Answer(RDB_MOUNT, 0);
  fa.Answer(RDB_BEGIN_TRANSACTION, QZ_DB_CANNOT_BEGIN_TRANSACTION);
  ASSERT_EQ(c.OpenSession(Pub().c_str()), 0u);
  EXPECT_EQ(c.BeginTransaction(), QZ_DB_CANNOT_BEGIN_TRANSACTION);
  EXPECT_STREQ(c.GetErrorMsg(), "scripted");
  // A begin that failed leaves no transaction to commit.
  EXPECT_EQ(c.CommitTransaction(), QZ_DB_NO_TRANSACTION);
  EXPECT_EQ(c.CloseSession(), 0u);
}

TEST_F(ConnectionTest, SessionNoLongerAllocatedIsSticky) {
  ScriptedAdapter fa(Fifo(Pub(), 1));
  fa.Answer(RDB_BEGIN_TRANSACTION, QZ_DB_SESSION_NOT_ALLOCATED);
  CDConnection c;
  ASSERT_EQ(c.OpenSession(Pub().c_str()), 0u);
  EXPECT_EQ(c.BeginTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  fa.Join();
  std::size_t seen = fa.Messages().size();
  EXPECT_EQ(c.BeginTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.CommitTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.RollbackTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.DeleteConnection(0), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.CloseSession(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(fa.Messages().size(), seen);
}

TEST_F(ConnectionTest, ForkedChildRefusesTheParentsSessions) {
  ScriptedAdapter fa(Fifo(Pub(), 1));
  CDConnection c;
  ASSERT_EQ(c.OpenSession(Pub().c_str()), 0u);
  pid_t pid = fork();
  if (pid == 0) {
    int bad = 0;
    bad |= c.BeginTransaction() != QZ_DB_NO_SESSION;
    bad |= c.CommitTransaction() != QZ_DB_NO_SESSION;
    bad |= c.RollbackTransaction() != QZ_DB_NO_SESSION;
    bad |= c.DeleteConnection(0) != QZ_DB_NO_SESSION;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(c.CloseSession(), 0u);
}

TEST_F(ConnectionTest, ClosingOneSessionThenTheOther) {
  ScriptedAdapter fa(Fifo(Pub(), 1, {0, 1}));
  CDConnection c;
  ASSERT_EQ(c.OpenSession(2, Pub().c_str()), 0u);
  EXPECT_EQ(c.CloseSession(0), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 1u);
  // Index 1 is not below the active count of 1: nothing happens.
  EXPECT_EQ(c.CloseSession(1), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 1u);
  EXPECT_EQ(c.DeleteConnection(5), QZ_INVALID_VALUE);
  EXPECT_EQ(c.CloseSession(), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 0u);
}

TEST_F(ConnectionTest, DefaultPublicFifosAreChosenRoundRobin) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  SetDefaultDBConnectionType(true, 3, 7601);
  SetDBPipePort(7001);
  CDConnection::SetRoundRobinNo(0);
  {
    ScriptedAdapter a0(Fifo("publicpipe7001.0", 2)), a1(Fifo("publicpipe7001.1", 1)),
        a2(Fifo("publicpipe7001.2", 1));
    for (int i = 0; i < 4; ++i) {
      CDConnection c;
      ASSERT_EQ(c.OpenSession(nullptr), 0u) << i;
      ASSERT_EQ(c.CloseSession(), 0u);
    }
    a0.Join();
    a1.Join();
    a2.Join();
    EXPECT_EQ(a0.Mounts(), 2);
    EXPECT_EQ(a1.Mounts(), 1);
    EXPECT_EQ(a2.Mounts(), 1);
  }
  // Without CORVANEDIR the private FIFOs lie below the working directory.
  unsetenv("CORVANEDIR");
  SetDBPipePort(0);
  SetDefaultDBConnectionType(true, 1, 7601);
  {
    ScriptedAdapter a(Fifo("publicpipe.0", 1));
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u);
    EXPECT_EQ(std::string(c.GetPrivateInputPipeName()).rfind("fifo/", 0), 0u);
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// Files below the FIFO directory.
int FifoFiles(const std::string& dir) {
  int n = 0;
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir + "/fifo/" + std::to_string(i), ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
  }
  return n;
}

struct PairNames {
  std::string in, out;
  bool operator==(const PairNames&) const = default;
};

// Mounts one session, runs a transaction, unmounts; the pair it used.
PairNames OneChannel(const std::string& pub, std::uint32_t* rc) {
  CDConnection c;
  *rc = c.OpenSession(pub.c_str());
  PairNames p{c.GetPrivateInputPipeName(), c.GetPrivateOutputPipeName()};
  if (*rc == 0) *rc = c.BeginTransaction();
  if (*rc == 0) *rc = c.CommitTransaction();
  std::uint32_t close = c.CloseSession();
  if (*rc == 0) *rc = close;
  return p;
}

TEST_F(ConnectionTest, FifoPairOfACleanChannelServesTheNextMounts) {
  ScriptedAdapter fa(Fifo(Pub(), 4));
  std::uint32_t rc = 1;
  PairNames first = OneChannel(Pub(), &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(IdleDBChannelFifoCount(), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OneChannel(Pub(), &rc), first) << i;
    EXPECT_EQ(rc, 0u) << i;
  }
  fa.Join();
  // Four mounts named the same pair, and only its two files exist.
  std::vector<qztest::AdapterMessage> m = fa.Messages();
  int mounts = 0;
  for (const auto& msg : m) {
    if (msg.code != static_cast<std::uint32_t>(RDB_MOUNT)) continue;
    ++mounts;
    EXPECT_EQ(msg.mount.szClientInputPipe, first.in);
    EXPECT_EQ(msg.mount.szClientOutputPipe, first.out);
  }
  EXPECT_EQ(mounts, 4);
  EXPECT_EQ(FifoFiles(dir_.path()), 2);
}

// A pair is kept only after a clean end, and handed out only while both
// files exist and hold nothing unread.
TEST_F(ConnectionTest, FifoPairIsNotKeptAfterAnUncleanEndNorReusedWhenSpoilt) {
  std::uint32_t rc = 0;
  {
    // Refused mount: the pair is removed at once.
    ScriptedAdapter fa(Fifo(Pub(), 1));
    fa.Answer(RDB_MOUNT, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION);
    EXPECT_EQ(OneChannel(Pub(), &rc).in.empty(), false);
    EXPECT_EQ(rc, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION);
    fa.Join();
  }
  EXPECT_EQ(IdleDBChannelFifoCount(), 0u);
  EXPECT_EQ(FifoFiles(dir_.path()), 0);
  {
    // The session was taken away (1298): nothing more is sent, the pair goes.
    ScriptedAdapter fa(Fifo(Pub(), 1));
    fa.Answer(RDB_BEGIN_TRANSACTION, QZ_DB_SESSION_NOT_ALLOCATED);
    OneChannel(Pub(), &rc);
    EXPECT_EQ(rc, QZ_DB_SESSION_NOT_ALLOCATED);
    fa.Join();
  }
  EXPECT_EQ(IdleDBChannelFifoCount(), 0u);
  EXPECT_EQ(FifoFiles(dir_.path()), 0);

  ScriptedAdapter fa(Fifo(Pub(), 3));
  PairNames kept = OneChannel(Pub(), &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(IdleDBChannelFifoCount(), 1u);
  // Removed by someone else: a new pair is made.
  ASSERT_EQ(unlink(kept.in.c_str()), 0);
  PairNames second = OneChannel(Pub(), &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_NE(second.in, kept.in);
  // A byte left in the input FIFO: the pair is not handed out again.
  int fd = open(second.in.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  PairNames third = OneChannel(Pub(), &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_NE(third.in, second.in);
  struct stat st;
  EXPECT_NE(stat(second.in.c_str(), &st), 0);
  EXPECT_EQ(IdleDBChannelFifoCount(), 1u);
}

// At most 16 pairs are kept, however many channels were open at once; the
// others' files are removed when they close.
TEST_F(ConnectionTest, KeptFifoPairsAreBounded) {
  constexpr int kOpen = 20;
  std::vector<std::unique_ptr<ScriptedAdapter>> adapters;
  std::vector<std::unique_ptr<CDConnection>> open;
  for (int i = 0; i < kOpen; ++i) {
    const std::string pub = Pub() + std::to_string(i);
    adapters.push_back(std::make_unique<ScriptedAdapter>(Fifo(pub, 1)));
    open.push_back(std::make_unique<CDConnection>());
    ASSERT_EQ(open.back()->OpenSession(pub.c_str()), 0u) << i;
  }
  EXPECT_EQ(FifoFiles(dir_.path()), 2 * kOpen);
  for (auto& c : open) EXPECT_EQ(c->CloseSession(), 0u);
  EXPECT_EQ(IdleDBChannelFifoCount(), 16u);
  EXPECT_EQ(FifoFiles(dir_.path()), 2 * 16);
  EXPECT_EQ(DropIdleDBChannelFifos(), 16u);
  EXPECT_EQ(FifoFiles(dir_.path()), 0);
}

// A child made by fork never takes the parent's kept pair nor removes its
// files; the parent goes on using it.
TEST_F(ConnectionTest, ForkedChildLeavesTheParentsKeptPairAlone) {
  ScriptedAdapter fa(Fifo(Pub(), 3));
  std::uint32_t rc = 1;
  PairNames kept = OneChannel(Pub(), &rc);
  ASSERT_EQ(rc, 0u);
  // The child's findings come back through a pipe, not its exit status: the
  // leak check that a sanitizer build runs at exit, after the exit handlers,
  // sees the objects of the parent's threads, which the child does not have,
  // as lost and may end the child with a status or a signal of its own. The
  // files below show that the child's handlers ran.
  int findings[2];
  ASSERT_EQ(pipe(findings), 0);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(findings[0]);
    std::uint32_t crc = 1;
    PairNames mine = OneChannel(Pub(), &crc);
    char bad = crc != 0 ? 1 : 0;
    bad |= mine.in == kept.in ? 2 : 0;
    bad |= mine.in.find("/fifoin" + std::to_string(getpid()) + "_") == std::string::npos ? 4 : 0;
    if (::write(findings[1], &bad, 1) != 1) bad |= 8;
    ::close(findings[1]);
    // exit runs the process's exit handlers: the child's own pair goes.
    std::exit(bad);
  }
  ::close(findings[1]);
  char bad = 16;
  const ssize_t got = ::read(findings[0], &bad, 1);
  ::close(findings[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(bad, 0);
  struct stat st;
  EXPECT_EQ(stat(kept.in.c_str(), &st), 0);
  EXPECT_EQ(stat(kept.out.c_str(), &st), 0);
  EXPECT_EQ(FifoFiles(dir_.path()), 2);
  EXPECT_EQ(OneChannel(Pub(), &rc), kept);
  EXPECT_EQ(rc, 0u);
}

TEST_F(ConnectionTest, TestSessionWithoutAdapterFailsAtOnce) {
  CDConnection c;
  EXPECT_EQ(c.TestSession(dir_.file("nobody").c_str()), QZ_ERROR_PIPE_OPEN);
  // A FIFO that nobody reads does not count as an adapter either.
  ASSERT_EQ(mkfifo(dir_.file("stale").c_str(), 0600), 0);
  EXPECT_EQ(c.TestSession(dir_.file("stale").c_str()), QZ_ERROR_PIPE_OPEN);

  ScriptedAdapter fa(Fifo(Pub(), 1));
  EXPECT_EQ(c.TestSession(Pub().c_str()), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 0u);
}

TEST_F(ConnectionTest, SocketMountIs21Bytes) {
  ScriptedAdapter::Options o;
  o.sessions = {3};
  ScriptedAdapter fa(o);
  fa.UseAsDefault();
  CDConnection c;
  c.SetLogProcID(0x0A0B0C0D);
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  EXPECT_EQ(c.GetServerIndex(0), 3u);
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  fa.Join();
  std::uint32_t tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  std::vector<qztest::AdapterMessage> m = fa.Messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0].bytes, "85001" + Bytes({1, 0, 0, 0, 0, 0, 0, 0}) + std::string(reinterpret_cast<char*>(&tid), 4) +
                            Bytes({0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(m.back().bytes, "85002" + Bytes({3, 0, 0, 0}));

  // A name that is not among the named endpoints cannot be reached.
  CDConnection d;
  EXPECT_EQ(d.OpenSession("nosuchentry"), QZ_ERROR_PIPE_OPEN);
}

TEST_F(ConnectionTest, SocketModeNamedEndpointsComeFromTheLoginData) {
  ScriptedAdapter fa;
  mkdir(dir_.file("dat").c_str(), 0700);
  // The login data is enciphered under the installation's keys.
  QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str());
  DBLOGINDATA e{};
  std::strcpy(e.szUserName, "u");
  std::strcpy(e.szPassword, "p");
  std::strcpy(e.szConnStr, "c");
  std::strcpy(e.szDatabaseName, "d");
  std::strcpy(e.szPipeName, "OtherPipe");
  ASSERT_EQ(WriteLoginDataList(&e, 1), 0u);
  qztest::WriteFile(dir_.file("server.ini"), "[DBIPC]\notherpipe=" + std::to_string(fa.Port()) + "\n");
  SetDefaultDBConnectionType(false, 1, 1);
  CDConnection c;
  ASSERT_EQ(c.OpenSession("OTHERPIPE"), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  QZSetCipherKeyFile(nullptr);
}

}  // namespace
