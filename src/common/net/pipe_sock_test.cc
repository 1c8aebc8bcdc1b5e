#include "common/net/pipe_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/net/named_pipe.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "support/own_process.h"
#include "support/qztest.h"

namespace {

constexpr auto FreePort = qztest::FreeLoopbackPort;


class SettingsDir : public testing::Test {
 protected:
  void SetUp() override { setenv("CORVANE", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("CORVANE"); }
  void Ini(const std::string& text) { qztest::WriteFile(dir_.file("server.ini"), text); }
  qztest::TempDir dir_;
};

TEST_F(SettingsDir, ConnectionInfoFromServerIni) {
  QZTEST_IN_OWN_PROCESS();  // reads settings a process caches once
  struct Case {
    const char* ini;
    const char* name;
    bool pipe;
    std::uint32_t port;
    std::uint32_t daemons;
  } cases[] = {
      {"", "corvanepipe", true, 7601, 1},
      {"[DBIPC]\nUseSocket=true\n", "corvanepipe", false, 7701, 1},
      {"[DBIPC]\nUseSocket=TRUE\n", "publicpipe", false, 7601, 1},
      {"[dbipc]\nusesocket=True\n", "other", false, 7801, 1},
      {"[DBIPC]\nUseSocket=TRUE\nPUBLICPIPE=9100\n[SYSTEM]\nNUM_DAEMON_COUNT=3\n", "publicpipe",
       false, 9100, 3},
      {"[DBIPC]\nUseSocket=no\npublicpipe=9100\n[SYSTEM]\nNUM_DAEMON_COUNT=2\n", "publicpipe", true,
       7601, 2},
  };
  for (const Case& c : cases) {
    Ini(c.ini);
    bool pipe = false;
    std::uint32_t port = 0, daemons = 0;
    CQZTransport::GetConnectionInfo(c.name, &pipe, &port, &daemons);
    EXPECT_EQ(pipe, c.pipe) << c.ini;
    EXPECT_EQ(port, c.port) << c.ini;
    EXPECT_EQ(daemons, c.daemons) << c.ini;
  }
}

std::string MountBytes(const char* out, const char* in) {
  std::string m;
  std::uint32_t n[2] = {2, 1};
  m.append(reinterpret_cast<const char*>(n), 8);
  std::string a(out);
  a.resize(256, '\0');
  std::string b(in);
  b.resize(256, '\0');
  m += a + b;
  std::uint32_t t[2] = {77, 88};
  m.append(reinterpret_cast<const char*>(t), 8);
  return m;
}

TEST(CQZTransport, FifoAcceptSkipsGarbageBeforeTheMountCode) {
  qztest::TempDir dir;
  std::string pub = dir.file("publicpipe.0");
  CQZTransport t(true, pub.c_str(), 0);
  ASSERT_EQ(t.Initialize(), 0u);

  int w = OpenClientPipeToWrite(pub.c_str(), 5);
  ASSERT_GE(w, 0);
  std::string msg = "x\001" + std::string("85001") + MountBytes("/c/out", "/c/in");
  ASSERT_EQ(WriteData(w, msg.data(), static_cast<std::uint32_t>(msg.size())), 0u);

  testing::internal::CaptureStdout();
  DBCHANNELPARAM* rec = nullptr;
  ASSERT_EQ(t.AcceptConnection(&rec), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Garbage character(s):    x  01\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->szCommand, "85001");
  EXPECT_EQ(rec->ulConnRequestCount, 2u);
  EXPECT_EQ(rec->ulSpareConnCount, 1u);
  EXPECT_STREQ(rec->szInputPipeName, "/c/out");
  EXPECT_STREQ(rec->szOutputPipeName, "/c/in");
  EXPECT_EQ(rec->ulCallerThreadID, 77u);
  EXPECT_EQ(rec->ulProcID, 88u);
  ASSERT_NE(rec->ps, nullptr);
  EXPECT_TRUE(rec->ps->IsPipe());
  FreeChannelParam(rec);
  ClosePipe(w);
}

TEST(CQZPipeSock, FifoPairBetweenClientAndServerEnds) {
  qztest::TempDir dir;
  std::string in = dir.file("fifoin"), out = dir.file("fifoout");
  CQZPipeSock client;
  ASSERT_EQ(client.CreatePipe(in.c_str(), out.c_str()), 0u);
  EXPECT_EQ(std::string(client.GetInputPipeName()), in);
  EXPECT_EQ(std::string(client.GetOutputPipeName()), out);
  ASSERT_EQ(client.OpenPipeInServer(PIPEMODE_TRUNC), 0u);

  // The server reads what the client writes to its output FIFO, and the
  // other way round.
  CQZPipeSock server;
  ASSERT_EQ(server.OpenPipeInClient(PIPEMODE_CLIENT, out.c_str(), in.c_str(), 5), 0u);
  ASSERT_EQ(client.WriteULONG(0xA1B2C3D4), 0u);
  std::uint32_t v = 0;
  ASSERT_EQ(server.ReadULONG(&v), 0u);
  EXPECT_EQ(v, 0xA1B2C3D4u);
  ASSERT_EQ(server.WriteUWORD(513), 0u);
  std::uint16_t w = 0;
  ASSERT_EQ(client.ReadUWORD(&w), 0u);
  EXPECT_EQ(w, 513);

  // A server whose client went away reads end of file.
  client.Close();
  EXPECT_EQ(server.ReadULONG(&v), QZ_ERROR_PIPE_READ);
  client.Unlink();
  struct stat st;
  EXPECT_NE(stat(in.c_str(), &st), 0);
  EXPECT_NE(stat(out.c_str(), &st), 0);
  EXPECT_STREQ(client.GetInputPipeName(), "");
}

TEST(CQZPipeSock, OpenWithoutOutputNameAndFailures) {
  qztest::TempDir dir;
  std::string in = dir.file("only");
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  CQZPipeSock p;
  EXPECT_EQ(p.OpenPipeInClient(PIPEMODE_NONBLOCKCLIENT, in.c_str(), nullptr), 0u);
  EXPECT_STREQ(p.GetOutputPipeName(), "");

  CQZPipeSock q;
  EXPECT_EQ(q.OpenPipeInClient(PIPEMODE_NONBLOCKCLIENT, dir.file("none").c_str(), nullptr),
            QZ_ERROR_PIPE_OPEN);
  testing::internal::CaptureStdout();
  CQZPipeSock r;
  EXPECT_EQ(r.CreatePipe(dir.file("no/such/dir").c_str(), nullptr), QZ_ERROR_PIPE_CREATE);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("CreateServerPipe1 Error(", 0), 0u);
}

TEST(CQZPipeSock, SocketModeListensOnLoopbackOnly) {
  std::uint32_t port = FreePort();
  CQZTransport t(false, nullptr, port);
  ASSERT_EQ(t.Initialize(), 0u);

  std::thread client([port] {
    CQZPipeSock c(-1);
    ASSERT_EQ(c.Open(port), 0u);
    EXPECT_EQ(c.WriteData("hi", 0), QZ_NET_ZERO_LENGTH_WRITE);
    EXPECT_EQ(c.ReadData(nullptr, 0), 0u);
    ASSERT_EQ(c.WriteULONG(42), 0u);
    std::uint32_t v = 0;
    ASSERT_EQ(c.ReadULONG(&v), 0u);
    EXPECT_EQ(v, 43u);
  });
  DBCHANNELPARAM* rec = nullptr;
  ASSERT_EQ(t.AcceptConnection(&rec), 0);
  ASSERT_NE(rec->ps, nullptr);
  EXPECT_FALSE(rec->ps->IsPipe());

  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(rec->ps->GetSocket(), reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);

  std::uint32_t v = 0;
  ASSERT_EQ(rec->ps->ReadULONG(&v), 0u);
  ASSERT_EQ(rec->ps->WriteULONG(v + 1), 0u);
  client.join();
  // The peer closed: the next read says so.
  EXPECT_EQ(rec->ps->ReadULONG(&v), QZ_NET_PEER_CLOSED);
  FreeChannelParam(rec);
}

// Many clients arriving at once while the adapter's accepting thread is busy
// all get their connection from the kernel's queue (none left waiting on a
// dropped handshake): the engine threads of a loaded server open their
// sessions at once.
TEST(CQZPipeSock, ConnectionsArrivingAtOnceWaitInTheListenQueue) {
  const std::uint32_t port = FreePort();
  CQZPipeSock server(-1);
  ASSERT_EQ(server.CreateServerSocket(port), 0u);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (int i = 0; i < 32; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
  }
  // Nobody accepts: each handshake must still complete. The bound only
  // ends the wait for one that never would (a dropped handshake is tried
  // again after 1, 3 and 7 seconds and dropped again while the queue is full).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int connected = 0;
  for (int fd : fds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    int err = -1;
    socklen_t len = sizeof err;
    if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      ++connected;
    }
  }
  EXPECT_EQ(connected, 32);
  for (int fd : fds) close(fd);
}

// What one side writes in one piece the other reads in pieces of any size:
// small items that the read ahead serves from what it took, and reads
// larger than the read-ahead buffer, which go straight to the caller.
void ReadsInPiecesOfAnySize(CQZPipeSock& writer, CQZPipeSock& reader) {
  std::string big(3 * CQZPipeSock::kReadAheadSize + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  std::string msg = "85113";
  msg.append("\x01\x00\x00\x00", 4);
  msg += big;
  msg += "tail";
  std::thread w([&] { ASSERT_EQ(writer.WriteData(msg.data(), static_cast<std::uint32_t>(msg.size())), 0u); });
  char code[6] = {0};
  ASSERT_EQ(reader.ReadData(code, 5), 0u);
  EXPECT_STREQ(code, "85113");
  std::uint32_t index = 0;
  ASSERT_EQ(reader.ReadULONG(&index), 0u);
  EXPECT_EQ(index, 1u);
  std::string got(big.size(), '\0');
  ASSERT_EQ(reader.ReadData(got.data(), 100), 0u);
  ASSERT_EQ(reader.ReadData(got.data() + 100, static_cast<std::uint32_t>(got.size() - 100)), 0u);
  EXPECT_TRUE(got == big);
  char tail[5] = {0};
  ASSERT_EQ(reader.ReadData(tail, 4), 0u);
  EXPECT_STREQ(tail, "tail");
  EXPECT_EQ(reader.Buffered(), 0u);
  w.join();
}

TEST(CQZPipeSock, ReadAheadKeepsEveryByteInOrderOverFifos) {
  qztest::TempDir dir;
  std::string in = dir.file("fifoin"), out = dir.file("fifoout");
  CQZPipeSock client;
  ASSERT_EQ(client.CreatePipe(in.c_str(), out.c_str()), 0u);
  CQZPipeSock server;
  ASSERT_EQ(server.OpenPipeInClient(PIPEMODE_CLIENT, out.c_str(), in.c_str(), 5), 0u);
  ReadsInPiecesOfAnySize(client, server);
  ReadsInPiecesOfAnySize(server, client);
  // Two messages in one write: the second waits in the read ahead of the
  // first read and comes out whole.
  ASSERT_EQ(client.WriteData("aaaabbbb", 8), 0u);
  char a[5] = {0}, b[5] = {0};
  ASSERT_EQ(server.ReadData(a, 4), 0u);
  EXPECT_EQ(server.Buffered(), 4u);
  ASSERT_EQ(server.ReadData(b, 4), 0u);
  EXPECT_STREQ(a, "aaaa");
  EXPECT_STREQ(b, "bbbb");
  // The end of the peer shows once what it sent has been read.
  ASSERT_EQ(client.WriteData("cc", 2), 0u);
  client.Close();
  char c[3] = {0};
  EXPECT_EQ(server.ReadData(c, 2), 0u);
  EXPECT_STREQ(c, "cc");
  EXPECT_EQ(server.ReadData(c, 1), QZ_ERROR_PIPE_READ);
  client.Unlink();
}

TEST(CQZPipeSock, ALargeWriteWidensTheFifoUntilTheWriterReadsAgain) {
  qztest::TempDir dir;
  std::string in = dir.file("fifoin"), out = dir.file("fifoout");
  CQZPipeSock client;
  ASSERT_EQ(client.CreatePipe(in.c_str(), out.c_str()), 0u);
  CQZPipeSock server;
  ASSERT_EQ(server.OpenPipeInClient(PIPEMODE_CLIENT, out.c_str(), in.c_str(), 5), 0u);
  // Any descriptor of a FIFO tells its size.
  int probe = open(in.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  const int before = fcntl(probe, F_GETPIPE_SZ);
  ASSERT_GT(before, 0);
  // A small reply leaves the FIFO as it is.
  ASSERT_EQ(server.WriteData("ok", 2), 0u);
  EXPECT_EQ(fcntl(probe, F_GETPIPE_SZ), before);
  char two[2];
  ASSERT_EQ(client.ReadData(two, 2), 0u);
  // A large one widens it, where the system allows (not beyond its maximum
  // for unprivileged processes).
  std::string big(3 * CQZPipeSock::kGrowPipeAt, 'r');
  std::thread w([&] { ASSERT_EQ(server.WriteData(big.data(), static_cast<std::uint32_t>(big.size())), 0u); });
  std::string got(big.size(), '\0');
  ASSERT_EQ(client.ReadData(got.data(), static_cast<std::uint32_t>(got.size())), 0u);
  w.join();
  EXPECT_TRUE(got == big);
  const int widened = fcntl(probe, F_GETPIPE_SZ);
  EXPECT_GE(widened, before);
  // The writer reads the next message: the FIFO has its size back.
  ASSERT_EQ(client.WriteULONG(7), 0u);
  std::uint32_t v = 0;
  ASSERT_EQ(server.ReadULONG(&v), 0u);
  EXPECT_EQ(fcntl(probe, F_GETPIPE_SZ), before);
  close(probe);
  client.Unlink();
}

TEST(CQZPipeSock, ReadAheadKeepsEveryByteInOrderOverASocket) {
  std::uint32_t port = FreePort();
  CQZTransport t(false, nullptr, port);
  ASSERT_EQ(t.Initialize(), 0u);
  CQZPipeSock c(-1);
  std::thread opener([&] { ASSERT_EQ(c.Open(port), 0u); });
  DBCHANNELPARAM* rec = nullptr;
  ASSERT_EQ(t.AcceptConnection(&rec), 0);
  opener.join();
  ReadsInPiecesOfAnySize(c, *rec->ps);
  ReadsInPiecesOfAnySize(*rec->ps, c);
  // A peer that ends in the middle of an item: the read fails.
  ASSERT_EQ(c.WriteData("xy", 2), 0u);
  c.Close();
  std::uint32_t v = 0;
  EXPECT_EQ(rec->ps->ReadULONG(&v), QZ_NET_PEER_CLOSED);
  FreeChannelParam(rec);
}

TEST(CQZTransport, MountRecordsOfThePublicFifoAreReadOneByOne) {
  qztest::TempDir dir;
  std::string pub = dir.file("publicpipe.0");
  CQZTransport t(true, pub.c_str(), 0);
  ASSERT_EQ(t.Initialize(), 0u);
  int w = OpenClientPipeToWrite(pub.c_str(), 5);
  ASSERT_GE(w, 0);
  // Two clients' mounts back to back: an accept takes exactly one record
  // and leaves the next one in the FIFO, where any reader of it finds it.
  const std::string second = "85001" + MountBytes("/c/out2", "/c/in2");
  std::string two = "85001" + MountBytes("/c/out1", "/c/in1") + second;
  ASSERT_EQ(WriteData(w, two.data(), static_cast<std::uint32_t>(two.size())), 0u);
  DBCHANNELPARAM* rec = nullptr;
  ASSERT_EQ(t.AcceptConnection(&rec), 0);
  EXPECT_STREQ(rec->szInputPipeName, "/c/out1");
  FreeChannelParam(rec);
  int r = open(pub.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(r, 0);
  std::string left(second.size() + 1, '\0');
  EXPECT_EQ(read(r, left.data(), left.size()), static_cast<ssize_t>(second.size()));
  left.resize(second.size());
  EXPECT_TRUE(left == second);
  close(r);
  ClosePipe(w);
}

}  // namespace

namespace {

// A listener of another process on 127.0.0.1:port started (by exec, so
// that its environment is its own) with program directory dir (CORVANE);
// ended when the object goes.
class OtherListener {
 public:
  OtherListener(std::uint32_t port, const std::string& dir) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string env = "CORVANE=" + dir;
      char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
      const std::string p = std::to_string(port);
      execle("/usr/bin/python3", "python3", "-c",
             "import socket,sys,time\n"
             "s=socket.socket()\n"
             "s.bind(('127.0.0.1',int(sys.argv[1])))\n"
             "s.listen(4)\n"
             "time.sleep(60)\n",
             p.c_str(), static_cast<char*>(nullptr), envp);
      _exit(127);
    }
  }
  ~OtherListener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  OtherListener(const OtherListener&) = delete;
  OtherListener& operator=(const OtherListener&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

// A program works only with the adapter of its own installation: the
// process holding the port must read the same cipher keys from its program
// directory. Real processes on real sockets.
TEST(QZCheckChannelPort, OnlyTheAdapterOfTheOwnInstallationIsUsed) {
  QZTEST_IN_OWN_PROCESS();  // the process's key file is set for the test
  qztest::TempDir mine, same, other;
  const std::string key = qztest::InstallCipherKeys(mine.path());
  QZSetCipherKeyFile(key.c_str());
  // Another directory of the same installation: the same key file.
  mkdir((same.path() + "/dat").c_str(), 0700);
  qztest::WriteFile(same.path() + "/dat/qzcipher.key", qztest::ReadFile(key));
  chmod((same.path() + "/dat/qzcipher.key").c_str(), 0600);
  qztest::InstallCipherKeys(other.path());
  const qztest::TempDir bare;  // no key file at all

  struct Case {
    const std::string* dir;
    std::uint32_t rc;
  } cases[] = {{&mine.path(), 0}, {&same.path(), 0}, {&other.path(), QZ_INVALID_USER_IP},
               {&bare.path(), QZ_INVALID_USER_IP}};
  for (const Case& c : cases) {
    const std::uint32_t port = FreePort();
    OtherListener listener(port, *c.dir);
    std::string why;
    ASSERT_TRUE(qztest::WaitFor([&] { return QZCheckChannelPort(port, &why) != QZ_NO_SUCH_ENTRY; }))
        << *c.dir;
    EXPECT_EQ(QZCheckChannelPort(port, &why), c.rc) << *c.dir << ": " << why;
    CQZPipeSock client(-1);
    EXPECT_EQ(client.Open(port, false), c.rc) << *c.dir;
    if (c.rc != 0) {
      const std::string want = "an adapter of another installation (process " + std::to_string(listener.pid()) +
                               ", program directory " + *c.dir + ")";
      EXPECT_EQ(why, want);
      EXPECT_EQ(client.Refusal(), want);
    }
  }

  // Nothing on the port; a listener of this process.
  const std::uint32_t port = FreePort();
  std::string why;
  EXPECT_EQ(QZCheckChannelPort(port, &why), QZ_NO_SUCH_ENTRY);
  CQZTransport own(false, nullptr, port);
  ASSERT_EQ(own.Initialize(), 0u);
  EXPECT_EQ(QZCheckChannelPort(port, &why), 0u) << why;
  QZSetCipherKeyFile(nullptr);
}
