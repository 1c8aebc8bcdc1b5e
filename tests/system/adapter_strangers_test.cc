// The adapter qzoraexe as a stranger meets it on its loopback port: a
// program of another user gets no channel; a statement body or the
// parameters of a procedure call above their bounds end the channel instead
// of being answered and leaving the rest of the stream to be misread (and
// the parameters take no more memory than the bound); a mount that waits for
// a session stops counting against the bound of promised sessions once its
// client has gone.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/dbchannel_msg.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "sql_exec.h"

namespace {

using namespace std::chrono_literals;
using qztest::WaitFor;

// One DB channel over the loopback port, byte by byte as a client of any
// kind may send them.
class RawChannel {
 public:
  explicit RawChannel(std::uint32_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~RawChannel() { Close(); }
  RawChannel(const RawChannel&) = delete;
  RawChannel& operator=(const RawChannel&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Every byte; false once the adapter has closed the channel.
  bool Send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Up to n bytes within the limit (fewer at the end of the stream or of
  // the limit); *closed tells whether the stream ended.
  std::string Receive(std::size_t n, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string got;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) {
        ended = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(r));
    }
    if (closed) *closed = ended;
    return got;
  }
  // Sends a mount of one session.
  bool SendMount() {
    DBMountRequest m;
    m.ulCallerThreadID = static_cast<std::uint32_t>(getpid());
    return Send(EncodeMountRequest(m, false));
  }
  // The code of the mount reply within the limit, and the session's index
  // after code 0; -1 when no reply came.
  std::int64_t MountReply(std::chrono::milliseconds limit, std::uint32_t* index = nullptr) {
    std::string code = Receive(4, limit);
    if (code.size() != 4) return -1;
    const std::uint32_t c = QZGetHost32(code.data());
    if (c == 0 && index) {
      std::string i = Receive(4, 10s);
      if (i.size() != 4) return -1;
      *index = QZGetHost32(i.data());
    }
    return c;
  }

 private:
  int fd_ = -1;
};

class AdapterStrangers : public AdapterDaemonTest {
 protected:
  void SetUp() override {
    EnterProgramDir();
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    WriteLogin(LoginEntry());
    CopyFunctionFile();
  }
  void TearDown() override {
    StopDaemons();
    LeaveProgramDir();
  }

  // Starts the adapter on a loopback port with that many database sessions
  // and at most that many sessions promised to channels at once.
  void LaunchOnSocket(int sessions, int promised) {
    port_ = qztest::FreeLoopbackPort();
    qztest::WriteFile(dir_.file("server.ini"), "[system]\nNUM_DB_CONNECTION=" + std::to_string(sessions) +
                                                   "\nNUM_THREAD_CONNECTION=" + std::to_string(promised) +
                                                   "\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                                                   std::to_string(port_) + "\n");
    ASSERT_EQ(RunAdapter({"-c", std::to_string(sessions)}), 0) << Output();
    SetDefaultDBConnectionType(false, 1, port_);
    CDConnection probe;
    ASSERT_TRUE(WaitFor([&] { return probe.TestSession(nullptr) == 0; }, 30s)) << Output();
  }

  // The channel's one session serves a client again (the adapter gave it
  // back after the channel ended).
  void ExpectSessionServes() {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    EXPECT_EQ(qztest::One(c, "select 41 + 1 as n"), "42");
    EXPECT_EQ(c.CloseSession(), 0u);
  }

  // Peak resident memory of a process, in KiB.
  static long HighWaterKiB(pid_t pid) {
    std::string status = qztest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
  }

  std::uint32_t port_ = 0;
};

// How many session grants the adapter's debug log shows asked for (a line
// each while "_DEBUG_QZORAEXE" exists).
std::size_t GrantsAsked(const std::string& log) {
  std::size_t n = 0;
  for (std::size_t at = log.find("GetFreeConnection: requested="); at != std::string::npos;
       at = log.find("GetFreeConnection: requested=", at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(AdapterStrangers, ProgramsOfAnotherUserGetNoChannel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  LaunchOnSocket(2, 10);
  DBStatementRequest st;
  st.ulCode = RDB_EXEC_NO_PARAM;
  st.sql = "copy (select 1) to program 'id'";
  DBMountRequest m;
  const std::string bytes = EncodeMountRequest(m, false) + EncodeStatement(st);
  const std::uint32_t port = port_;
  // A process of the user "nobody" mounts and sends a statement: the
  // channel is closed without a byte of reply.
  const int child = qztest::RunInChild([&] {
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    RawChannel ch(port);
    ASSERT_TRUE(ch.Connected());
    ch.Send(bytes);
    bool closed = false;
    const std::string reply = ch.Receive(64, 10s, &closed);
    EXPECT_TRUE(reply.empty()) << reply.size() << " bytes of reply";
    EXPECT_TRUE(closed);
  });
  EXPECT_EQ(child, 0) << Output();
  EXPECT_TRUE(WaitFor([&] { return Output().find("Refused a DB channel from a program of another user") !=
                                   std::string::npos; }))
      << Output();
  // The adapter's own user is served as before.
  ExpectSessionServes();
}

TEST_F(AdapterStrangers, StatementBodyAboveItsBoundEndsTheChannel) {
  LaunchOnSocket(1, 10);
  RawChannel ch(port_);
  ASSERT_TRUE(ch.Connected());
  ASSERT_TRUE(ch.SendMount());
  std::uint32_t index = 0;
  ASSERT_EQ(ch.MountReply(10s, &index), 0) << Output();
  // A body length above the bound, followed by what looks like a whole
  // message: read as the next message it would run.
  DBStatementRequest smuggled;
  smuggled.ulCode = RDB_EXEC_NO_PARAM;
  smuggled.ulSessionIndex = index;
  smuggled.sql = "select 'smuggled' as x";
  std::string msg = EncodeFrame(RDB_EXEC_NO_PARAM, index);
  QZAppendHost32(&msg, kDBMaxBodyLength + 1);
  msg += EncodeStatement(smuggled);
  ASSERT_TRUE(ch.Send(msg));
  bool closed = false;
  const std::string got = ch.Receive(4096, 10s, &closed);
  EXPECT_TRUE(closed) << "the channel stays open";
  EXPECT_TRUE(got.empty()) << "the adapter answered with " << got.size() << " bytes";
  // The channel's session is back in the pool.
  ch.Close();
  ExpectSessionServes();
}

TEST_F(AdapterStrangers, ProcedureParametersAreBoundedInTotal) {
  LaunchOnSocket(1, 10);
  const pid_t daemon = qztest::Descendants().back();
  const long before = HighWaterKiB(daemon);
  ASSERT_GT(before, 0);
  RawChannel ch(port_);
  ASSERT_TRUE(ch.Connected());
  ASSERT_TRUE(ch.SendMount());
  std::uint32_t index = 0;
  ASSERT_EQ(ch.MountReply(10s, &index), 0) << Output();

  // A call announcing 4096 parameters of 16 MiB each, the most each may
  // have; the values are sent one after the other.
  constexpr std::uint32_t kValue = 16u * 1024 * 1024;
  std::string head = EncodeFrame(RDB_EXEC_STORED_PROCEDURE, index) + "qzt_proc_fail";
  head.resize(kDBFrameSize + 80, '\0');
  QZAppendHost32(&head, 4096);
  ASSERT_TRUE(ch.Send(head));
  const std::string value(kValue, 'v');
  int sent = 0;
  for (; sent < 12; ++sent) {
    std::string entry = "S_REASON";
    entry.resize(30, '\0');
    QZAppendHost32(&entry, qgParamInput);
    QZAppendHost32(&entry, qgVarChar);
    QZAppendHost32(&entry, kValue);
    if (!ch.Send(entry) || !ch.Send(value)) break;
  }
  // The adapter took 64 MiB of values and closed the channel at the next.
  EXPECT_LE(sent, 5) << "the adapter read " << sent << " values of 16 MiB";
  bool closed = false;
  ch.Receive(64, 10s, &closed);
  EXPECT_TRUE(closed);
  const long grown = HighWaterKiB(daemon) - before;
  EXPECT_LT(grown, 128 * 1024) << "peak memory grew by " << grown << " KiB";
  ch.Close();
  ExpectSessionServes();
}

TEST_F(AdapterStrangers, MountWaitingForSessionsStopsCountingOnceItsClientHasGone) {
  qztest::WriteFile(dir_.file("_DEBUG_QZORAEXE"), "");  // a line for each grant asked for
  // One session, at most three promised to channels at once.
  LaunchOnSocket(1, 3);
  CDConnection holder;
  ASSERT_EQ(holder.OpenSession(nullptr), 0u) << Output();
  {
    // Two clients wait for the session; the bound is reached, so a further
    // mount is refused at once. Each wait is seen by the adapter before the
    // next mount goes out: mounts on separate connections may otherwise be
    // taken in another order, and a probe taken first would be the waiter.
    const std::size_t before = GrantsAsked(Output());
    RawChannel b(port_), c(port_);
    ASSERT_TRUE(b.SendMount());
    ASSERT_TRUE(WaitFor([&] { return GrantsAsked(Output()) >= before + 1; }, 20s)) << Output();
    ASSERT_TRUE(c.SendMount());
    ASSERT_TRUE(WaitFor([&] { return GrantsAsked(Output()) >= before + 2; }, 20s)) << Output();
    ASSERT_TRUE(WaitFor([&] {
      RawChannel e(port_);
      return e.SendMount() && e.MountReply(2s) == QZ_DB_NO_MORE_SERVICE;
    }))
        << Output();
  }  // both clients go away while they wait

  // Their waiting mounts stop counting: a new mount waits for the session
  // instead of being refused.
  std::unique_ptr<RawChannel> d;
  ASSERT_TRUE(WaitFor([&] {
    d = std::make_unique<RawChannel>(port_);
    return d->SendMount() && d->MountReply(1500ms) == -1;
  }))
      << Output();
  EXPECT_NE(Output().find("the client has gone while waiting"), std::string::npos) << Output();
  // ... and gets it once its holder lets it go.
  EXPECT_EQ(holder.CloseSession(), 0u);
  std::uint32_t index = 99;
  EXPECT_EQ(d->MountReply(10s, &index), 0) << Output();
  EXPECT_EQ(index, 0u);
}

// The same over FIFOs: clients that die while their mounts wait.
TEST_F(AdapterStrangers, MountWaitingOnFifosStopsCountingOnceItsClientHasGone) {
  qztest::WriteFile(dir_.file("_DEBUG_QZORAEXE"), "");  // a line for each grant asked for
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=1\nNUM_THREAD_CONNECTION=3\n", {"-c", "1"});
  CDConnection holder;
  ASSERT_EQ(holder.OpenSession(nullptr), 0u) << Output();
  auto asked = [&] { return GrantsAsked(Output()); };
  const std::size_t before = asked();
  // Two client processes wait for the session, then die.
  pid_t waiters[2];
  for (pid_t& w : waiters) {
    w = fork();
    if (w == 0) {
      CDConnection c;
      c.OpenSession(nullptr);
      _exit(0);
    }
  }
  ASSERT_TRUE(WaitFor([&] { return asked() >= before + 2; }, 20s)) << Output();
  for (pid_t w : waiters) {
    kill(w, SIGKILL);
    waitpid(w, nullptr, 0);
  }
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Output();
    const std::size_t first = log.find("the client has gone while waiting");
    return first != std::string::npos && log.find("the client has gone while waiting", first + 1) != std::string::npos;
  }))
      << Output();
  // A new mount waits for the session instead of being refused, and gets it
  // once its holder lets it go.
  CDConnection next;
  auto mount = std::async(std::launch::async, [&] { return next.OpenSession(nullptr); });
  EXPECT_EQ(mount.wait_for(1500ms), std::future_status::timeout);
  EXPECT_EQ(holder.CloseSession(), 0u);
  ASSERT_EQ(mount.wait_for(20s), std::future_status::ready) << Output();
  EXPECT_EQ(mount.get(), 0u) << Output();
  EXPECT_EQ(next.CloseSession(), 0u);
}

}  // namespace
