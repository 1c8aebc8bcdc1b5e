#include "server/dbo/db_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/support/login_data.h"
#include "support/qztest.h"

static_assert(std::endian::native == std::endian::little);

namespace {

constexpr auto FreePort = qztest::FreeLoopbackPort;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}


// An adapter stand-in in a thread: serves a fixed number of channels,
// records every byte it receives and answers each message with the code
// scripted for it (0 by default).
class FakeAdapter {
 public:
  FakeAdapter(bool pipe, std::string name, std::uint32_t port, int channels)
      : pipe_(pipe), name_(name), port_(port), transport_(pipe, name.c_str(), port) {
    EXPECT_EQ(transport_.Initialize(), 0u);
    left_ = channels;
    thread_ = std::thread([this] {
      while (left_ > 0 && !stop_) {
        ServeOne();
        --left_;
      }
    });
  }
  // Channels the test did not open are replaced by empty ones, so the
  // thread ends whatever the test did.
  ~FakeAdapter() {
    stop_ = true;
    for (int i = left_; i > 0; --i) {
      if (pipe_) {
        int fd = TryOpenPipeToWrite(name_.c_str());
        std::string m = "85001" + std::string(528, '\0');
        if (fd >= 0) WriteData(fd, m.data(), static_cast<std::uint32_t>(m.size()));
        if (fd >= 0) ClosePipe(fd);
      } else {
        CQZPipeSock s(-1);
        s.Open(port_, false);
      }
    }
    Join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Answer(std::uint32_t code, std::uint32_t reply) { replies_[code] = reply; }
  void Indexes(std::vector<std::uint32_t> idx) { indexes_ = std::move(idx); }

  std::vector<std::string> messages;  // first the mount, then every message
  int mounts = 0;

 private:
  void ServeOne() {
    DBCHANNELPARAM* rec = nullptr;
    if (transport_.AcceptConnection(&rec) != 0) return;
    if (stop_) {
      FreeChannelParam(rec);
      return;
    }
    CQZPipeSock* ps = rec->ps;
    std::string mount;
    if (pipe_) {
      mount = "85001" + std::string(reinterpret_cast<char*>(&rec->ulConnRequestCount), 4) +
              std::string(reinterpret_cast<char*>(&rec->ulSpareConnCount), 4) +
              std::string(rec->szInputPipeName) + "|" + rec->szOutputPipeName;
      if (ps->OpenPipeInClient(PIPEMODE_CLIENT, rec->szInputPipeName, rec->szOutputPipeName, 5)) {
        FreeChannelParam(rec);
        return;
      }
    } else {
      mount.resize(21);
      if (ps->ReadData(mount.data(), 21) != 0) {
        FreeChannelParam(rec);
        return;
      }
      std::memcpy(&rec->ulConnRequestCount, mount.data() + 5, 4);
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      messages.push_back(mount);
      ++mounts;
    }
    std::vector<std::uint32_t> idx = indexes_;
    idx.resize(rec->ulConnRequestCount, 0);
    std::uint32_t mountCode = replies_.count(RDB_MOUNT) ? replies_[RDB_MOUNT] : 0;
    std::string reply = mountCode ? EncodeReturnBlock(mountCode) : EncodeMountReply(idx);
    ps->WriteData(reply.data(), static_cast<std::uint32_t>(reply.size()));
    if (mountCode) {
      FreeChannelParam(rec);
      return;
    }
    std::uint32_t unmounts = 0;
    while (unmounts < rec->ulConnRequestCount) {
      char frame[9];
      if (ps->ReadData(frame, 9) != 0) break;
      std::uint32_t code = ParseMessageCode(frame);
      std::size_t extra = code == RDB_BEGIN_TRANSACTION ? 12
                          : (code == RDB_COMMIT_TRANSACTION || code == RDB_ROLLBACK_TRANSACTION)
                              ? 8
                              : 0;
      std::string msg(frame, 9);
      msg.resize(9 + extra);
      if (extra && ps->ReadData(msg.data() + 9, static_cast<std::uint32_t>(extra)) != 0) break;
      {
        std::lock_guard<std::mutex> l(mu_);
        messages.push_back(msg);
      }
      std::uint32_t rc = replies_.count(code) ? replies_[code] : 0;
      std::string rb = EncodeReturnBlock(rc, rc ? "scripted" : "");
      ps->WriteData(rb.data(), static_cast<std::uint32_t>(rb.size()));
      if (code == RDB_UNMOUNT && rc == 0) ++unmounts;
      if (rc == QZ_DB_SESSION_NOT_ALLOCATED) break;
    }
    FreeChannelParam(rec);
  }

  bool pipe_;
  std::string name_;
  std::uint32_t port_;
  std::atomic<int> left_{0};
  std::atomic<bool> stop_{false};
  CQZTransport transport_;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::uint32_t, std::uint32_t> replies_;
  std::vector<std::uint32_t> indexes_;
};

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
    unsetenv("CORVANEDIR");
    unsetenv("CORVANE");
  }
  std::string Pub() { return dir_.file("pub"); }
  qztest::TempDir dir_;
};

TEST_F(ConnectionTest, FifoMountTransactionsAndUnmount) {
  FakeAdapter fa(true, Pub(), 0, 1);
  fa.Indexes({4, 9});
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

  // The adapter read our output FIFO and wrote our input FIFO; both are gone.
  std::uint32_t two = 2, one = 1;
  EXPECT_EQ(fa.messages[0], "85001" + std::string(reinterpret_cast<char*>(&two), 4) +
                                std::string(reinterpret_cast<char*>(&one), 4) + out + "|" + in);
  struct stat st;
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
  ASSERT_EQ(fa.messages.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(fa.messages[i + 1], want[i]) << i;
}

TEST_F(ConnectionTest, AdapterRefusalsReachTheCaller) {
  FakeAdapter fa(true, Pub(), 0, 2);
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
  FakeAdapter fa(true, Pub(), 0, 1);
  fa.Answer(RDB_BEGIN_TRANSACTION, QZ_DB_SESSION_NOT_ALLOCATED);
  CDConnection c;
  ASSERT_EQ(c.OpenSession(Pub().c_str()), 0u);
  EXPECT_EQ(c.BeginTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  fa.Join();
  std::size_t seen = fa.messages.size();
  EXPECT_EQ(c.BeginTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.CommitTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.RollbackTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.DeleteConnection(0), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(c.CloseSession(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(fa.messages.size(), seen);
}

TEST_F(ConnectionTest, ForkedChildRefusesTheParentsSessions) {
  FakeAdapter fa(true, Pub(), 0, 1);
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
  FakeAdapter fa(true, Pub(), 0, 1);
  fa.Indexes({0, 1});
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
    FakeAdapter a0(true, "publicpipe7001.0", 0, 2), a1(true, "publicpipe7001.1", 0, 1),
        a2(true, "publicpipe7001.2", 0, 1);
    for (int i = 0; i < 4; ++i) {
      CDConnection c;
      ASSERT_EQ(c.OpenSession(nullptr), 0u) << i;
      ASSERT_EQ(c.CloseSession(), 0u);
    }
    a0.Join();
    a1.Join();
    a2.Join();
    EXPECT_EQ(a0.mounts, 2);
    EXPECT_EQ(a1.mounts, 1);
    EXPECT_EQ(a2.mounts, 1);
  }
  // Without CORVANEDIR the private FIFOs lie below the working directory.
  unsetenv("CORVANEDIR");
  SetDBPipePort(0);
  SetDefaultDBConnectionType(true, 1, 7601);
  {
    FakeAdapter a(true, "publicpipe.0", 0, 1);
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u);
    EXPECT_EQ(std::string(c.GetPrivateInputPipeName()).rfind("fifo/", 0), 0u);
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ConnectionTest, TestSessionWithoutAdapterFailsAtOnce) {
  CDConnection c;
  EXPECT_EQ(c.TestSession(dir_.file("nobody").c_str()), QZ_ERROR_PIPE_OPEN);
  // A FIFO that nobody reads does not count as an adapter either.
  ASSERT_EQ(mkfifo(dir_.file("stale").c_str(), 0600), 0);
  EXPECT_EQ(c.TestSession(dir_.file("stale").c_str()), QZ_ERROR_PIPE_OPEN);

  FakeAdapter fa(true, Pub(), 0, 1);
  EXPECT_EQ(c.TestSession(Pub().c_str()), 0u);
  EXPECT_EQ(c.GetActiveConnCnt(), 0u);
}

TEST_F(ConnectionTest, SocketMountIs21Bytes) {
  std::uint32_t port = FreePort();
  SetDefaultDBConnectionType(false, 1, port);
  CDConnection::SetRoundRobinNo(0);
  FakeAdapter fa(false, "", port, 1);
  fa.Indexes({3});
  CDConnection c;
  c.SetLogProcID(0x0A0B0C0D);
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  EXPECT_EQ(c.GetServerIndex(0), 3u);
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  fa.Join();
  std::uint32_t tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  EXPECT_EQ(fa.messages[0], "85001" + Bytes({1, 0, 0, 0, 0, 0, 0, 0}) +
                                std::string(reinterpret_cast<char*>(&tid), 4) +
                                Bytes({0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(fa.messages.back(), "85002" + Bytes({3, 0, 0, 0}));

  // A name that is not among the named endpoints cannot be reached.
  CDConnection d;
  EXPECT_EQ(d.OpenSession("nosuchentry"), QZ_ERROR_PIPE_OPEN);
}

TEST_F(ConnectionTest, SocketModeNamedEndpointsComeFromTheLoginData) {
  std::uint32_t port = FreePort();
  // The login data is enciphered under the installation's keys.
  QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str());
  DBLOGINDATA e{};
  std::strcpy(e.szUserName, "u");
  std::strcpy(e.szPassword, "p");
  std::strcpy(e.szConnStr, "c");
  std::strcpy(e.szDatabaseName, "d");
  std::strcpy(e.szPipeName, "OtherPipe");
  ASSERT_EQ(WriteLoginDataList(&e, 1), 0u);
  qztest::WriteFile(dir_.file("server.ini"), "[DBIPC]\notherpipe=" + std::to_string(port) + "\n");
  SetDefaultDBConnectionType(false, 1, 1);
  FakeAdapter fa(false, "", port, 1);
  CDConnection c;
  ASSERT_EQ(c.OpenSession("OTHERPIPE"), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  QZSetCipherKeyFile(nullptr);
}

}  // namespace
