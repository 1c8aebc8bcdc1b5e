#include "server/dbadapter/dbchannel_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "support/dbchannel_standin.h"
#include "server/dbadapter/qzoraexe.h"
#include "server/dbo/db_connection.h"
#include "support/qztest.h"

namespace {

constexpr auto FreePort = qztest::FreeLoopbackPort;


// Waits up to 10 seconds for a condition.
template <class F>
bool WaitFor(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// The channel server on a loopback port in this process, over a stand-in
// pool of 4 sessions.
class ChannelServer : public testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    SetDBChannelBackend(&backend_);
    transport_ = std::make_unique<CQZTransport>(false, nullptr, port_);
    ASSERT_EQ(transport_->Initialize(), 0u);
    acceptor_ = std::thread([this] {
      for (;;) {
        DBCHANNELPARAM* ch = nullptr;
        if (transport_->AcceptConnection(&ch) != 0) continue;
        if (stop_) {
          FreeChannelParam(ch);
          return;
        }
        ExecCallBack(ch);
      }
    });
    SetDefaultDBConnectionType(false, 1, port_);
  }
  void TearDown() override {
    stop_ = true;
    CQZPipeSock wake(-1);
    wake.Open(port_, false);
    acceptor_.join();
    // Workers are detached: wait until every session is back in the pool.
    EXPECT_TRUE(WaitFor([this] { return backend_.CurThreadCnt() == 0; }));
  }
  // A raw channel: connect and mount n sessions; returns the indices.
  std::vector<std::uint32_t> RawMount(CQZPipeSock* s, std::uint32_t n, std::uint32_t* code) {
    EXPECT_EQ(s->Open(port_, false), 0u);
    DBMountRequest m;
    m.ulSessionCount = n;
    std::string b = EncodeMountRequest(m, false);
    EXPECT_EQ(s->WriteData(b.data(), static_cast<std::uint32_t>(b.size())), 0u);
    std::string text;
    DBReadFn rd = [s](void* p, std::uint32_t k) { return s->ReadData(p, k); };
    EXPECT_EQ(ReadReturnBlock(rd, code, &text), 0u);
    std::vector<std::uint32_t> idx(*code ? 0 : n);
    for (auto& i : idx) EXPECT_EQ(s->ReadULONG(&i), 0u);
    return idx;
  }

  std::uint32_t port_ = 0;
  CDBStandInBackend backend_{4, 100};
  std::unique_ptr<CQZTransport> transport_;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
};

TEST_F(ChannelServer, MountTransactionsStatementsAndUnmount) {
  CDConnection c;
  ASSERT_EQ(c.OpenSession(2, 0, nullptr), 0u);
  EXPECT_EQ(c.GetServerIndex(0), 0u);
  EXPECT_EQ(c.GetServerIndex(1), 1u);
  EXPECT_EQ(backend_.CurThreadCnt(), 2u);

  ASSERT_EQ(c.BeginTransaction(), 0u);
  // A begin that reaches the adapter while one is open is refused there.
  EXPECT_EQ(c.BEGINTRANS(0, 0, nullptr), QZ_DB_CANNOT_BEGIN_TRANSACTION);
  ASSERT_EQ(c.CommitTransaction(), 0u);

  // Statements are read whole and answered with the stand-in's code and text.
  DBStatementRequest r;
  r.ulCode = RDB_EXEC_WITH_PARAM;
  r.ulSessionIndex = c.GetCurrentServerIndex();
  r.sql = "select * from t where a = %s";
  r.params = "x";
  std::string msg = EncodeStatement(r);
  ASSERT_EQ(c.GetCQZPipeSock()->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size())), 0u);
  EXPECT_EQ(c.IsReturnOK(c.GetCQZPipeSock()), QZ_ERROR_FAILED);
  EXPECT_STREQ(c.GetErrorMsg(), CDBStandInBackend::kNoDatabaseText);

  // The channel still serves the next message.
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(c.RollbackTransaction(), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  EXPECT_TRUE(WaitFor([this] { return backend_.CurThreadCnt() == 0; }));
}

TEST_F(ChannelServer, MountsTheAdapterCannotGrantAreRefused) {
  struct Case {
    std::uint32_t sessions, spare, want;
  } cases[] = {
      {0, 0, QZ_NULL_COUNT},
      {5, 0, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION},
      {2, 3, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION},
  };
  for (const Case& k : cases) {
    CDConnection c;
    CQZPipeSock s(-1);
    ASSERT_EQ(s.Open(port_, false), 0u);
    DBMountRequest m;
    m.ulSessionCount = k.sessions;
    m.ulSpareCount = k.spare;
    std::string b = EncodeMountRequest(m, false);
    ASSERT_EQ(s.WriteData(b.data(), static_cast<std::uint32_t>(b.size())), 0u);
    std::uint32_t code = 0;
    std::string text;
    ASSERT_EQ(
        ReadReturnBlock([&](void* p, std::uint32_t n) { return s.ReadData(p, n); }, &code, &text),
        0u);
    EXPECT_EQ(code, k.want) << k.sessions << "+" << k.spare;
    // The adapter closes the channel after the refusal.
    std::uint32_t more;
    EXPECT_NE(s.ReadULONG(&more), 0u);
  }
}

TEST_F(ChannelServer, ForeignSessionIndexEndsTheChannelWith1298AndReturnsItsSessions) {
  CQZPipeSock a(-1), b(-1);
  std::uint32_t code = 0;
  std::vector<std::uint32_t> ia = RawMount(&a, 2, &code);
  ASSERT_EQ(code, 0u);
  std::vector<std::uint32_t> ib = RawMount(&b, 1, &code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(backend_.CurThreadCnt(), 3u);
  std::string text;
  auto readA = [&](void* p, std::uint32_t n) { return a.ReadData(p, n); };

  // Channel a opens a transaction on one of its sessions, then names
  // channel b's session.
  std::string begin = EncodeBeginTransaction(ia[0]);
  ASSERT_EQ(a.WriteData(begin.data(), static_cast<std::uint32_t>(begin.size())), 0u);
  ASSERT_EQ(ReadReturnBlock(readA, &code, &text), 0u);
  ASSERT_EQ(code, 0u);
  std::string m = EncodeBeginTransaction(ib[0]);
  ASSERT_EQ(a.WriteData(m.data(), static_cast<std::uint32_t>(m.size())), 0u);
  ASSERT_EQ(ReadReturnBlock(readA, &code, &text), 0u);
  EXPECT_EQ(code, QZ_DB_SESSION_NOT_ALLOCATED);
  std::uint32_t more;
  EXPECT_NE(a.ReadULONG(&more), 0u);
  // Both of channel a's sessions are back in the pool as the refusal
  // arrives, not when the busy-session watcher would find them.
  EXPECT_EQ(backend_.CurThreadCnt(), 1u);

  // Channel b is unaffected.
  std::string u = EncodeUnmount(ib[0]);
  ASSERT_EQ(b.WriteData(u.data(), static_cast<std::uint32_t>(u.size())), 0u);
  ASSERT_EQ(
      ReadReturnBlock([&](void* p, std::uint32_t n) { return b.ReadData(p, n); }, &code, &text),
      0u);
  EXPECT_EQ(code, 0u);

  // The returned sessions serve the next channel, without the transaction
  // channel a left open.
  CQZPipeSock c(-1);
  std::vector<std::uint32_t> ic = RawMount(&c, 2, &code);
  ASSERT_EQ(code, 0u);
  for (std::uint32_t i : ic) {
    std::string again = EncodeBeginTransaction(i);
    ASSERT_EQ(c.WriteData(again.data(), static_cast<std::uint32_t>(again.size())), 0u);
    ASSERT_EQ(ReadReturnBlock([&](void* p, std::uint32_t n) { return c.ReadData(p, n); }, &code, &text), 0u);
    EXPECT_EQ(code, 0u) << i;
  }
  c.Close();
}

TEST_F(ChannelServer, UnknownCodeIsSkippedAndABrokenChannelGivesItsSessionsBack) {
  CQZPipeSock s(-1);
  std::uint32_t code = 0;
  std::vector<std::uint32_t> idx = RawMount(&s, 2, &code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(backend_.CurThreadCnt(), 2u);

  // No reply to a code the adapter does not know; the next message works.
  std::string junk = EncodeFrame(85999, idx[0]);
  std::string begin = EncodeBeginTransaction(idx[1]);
  std::string both = junk + begin;
  ASSERT_EQ(s.WriteData(both.data(), static_cast<std::uint32_t>(both.size())), 0u);
  std::string text;
  ASSERT_EQ(
      ReadReturnBlock([&](void* p, std::uint32_t n) { return s.ReadData(p, n); }, &code, &text),
      0u);
  EXPECT_EQ(code, 0u);

  // Unmounting one of two sessions keeps the channel open.
  std::string u = EncodeUnmount(idx[0]);
  ASSERT_EQ(s.WriteData(u.data(), static_cast<std::uint32_t>(u.size())), 0u);
  ASSERT_EQ(
      ReadReturnBlock([&](void* p, std::uint32_t n) { return s.ReadData(p, n); }, &code, &text),
      0u);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(WaitFor([this] { return backend_.CurThreadCnt() == 1; }));

  // Dropping the connection in the middle of a transaction: the worker rolls
  // back and releases the remaining session.
  s.Close();
  EXPECT_TRUE(WaitFor([this] { return backend_.CurThreadCnt() == 0; }));
}

TEST(ElapsedTime, TextOfTheDebugLines) {
  struct Case {
    long s0, u0, s1, u1;
    const char* want;
  } cases[] = {
      {10, 500, 12, 700, "  2.000200"}, {10, 700, 12, 500, "  1.999800"},
      {10, 0, 1010, 0, "over 999"},     {10, 0, 1009, 999999, "999.999999"},
      {10, 0, 9, 0, "under 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedTimeText(c.s0, c.u0, c.s1, c.u1), c.want);
  }
}

TEST(CheckParam, SwitchesAndDefaults) {
  struct Case {
    std::vector<const char*> args;
    std::uint32_t sessions, threads, port;
    std::int32_t daemons;
    const char *pipe, *unique, *suffix;
    bool version, service, parent;
    std::uint16_t publicDaemon;
  } cases[] = {
      {{"qzoraexe"}, 20, 100, 0, 1, "publicpipe", "publicpipe", "", false, true, true, 1},
      {{"qzoraexe", "-v"}, 20, 100, 0, 1, "publicpipe", "publicpipe", "", true, false, true, 1},
      {{"qzoraexe", "-x", "-v"},
       20,
       100,
       0,
       1,
       "publicpipe",
       "publicpipe",
       "",
       true,
       true,
       true,
       1},
      {{"qzoraexe", "-d", "3", "-s", "7201"},
       20,
       100,
       0,
       3,
       "publicpipe",
       "publicpipe",
       "7201",
       false,
       false,
       true,
       1},
      {{"qzoraexe", "-p", "mypipe", "-s", "7201", "-d", "4"},
       20,
       100,
       0,
       4,
       "mypipe",
       "mypipe",
       "7201",
       false,
       false,
       true,
       0},
      {{"qzoraexe", "-d", "4", "-p", "7650", "-w"},
       20,
       100,
       7650,
       1,
       "publicpipe",
       "publicpipe",
       "",
       false,
       false,
       false,
       0},
      {{"qzoraexe", "-c", "5", "-m", "7", "-k", "corvanepipe", "extra", "-q"},
       5,
       7,
       0,
       1,
       "corvanepipe",
       "publicpipe",
       "",
       false,
       false,
       true,
       1},
      {{"qzoraexe", "-c", "5", "-m"},
       5,
       100,
       0,
       1,
       "publicpipe",
       "publicpipe",
       "",
       false,
       false,
       true,
       1},
  };
  qztest::TempDir dir;
  setenv("CORVANE", dir.path().c_str(), 1);
  for (const Case& c : cases) {
    g_szPipePort[0] = '\0';
    g_bIsParentProcess = true;
    g_uwIsPublicPipeDaemon = 1;
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    std::uint32_t sessions = 0, threads = 0, port = 0;
    std::int32_t daemons = 0;
    char unique[129], pipe[129], version[32];
    bool service = false;
    ASSERT_EQ(CheckParam(static_cast<int>(argv.size()), argv.data(), &sessions, &threads, unique,
                         &port, pipe, version, &service, &daemons),
              0);
    std::string what = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(sessions, c.sessions) << what;
    EXPECT_EQ(threads, c.threads) << what;
    EXPECT_EQ(port, c.port) << what;
    EXPECT_EQ(daemons, c.daemons) << what;
    EXPECT_STREQ(pipe, c.pipe) << what;
    EXPECT_STREQ(unique, c.unique) << what;
    EXPECT_STREQ(g_szPipePort, c.suffix) << what;
    EXPECT_EQ(version[0] != '\0', c.version) << what;
    EXPECT_EQ(service, c.service) << what;
    EXPECT_EQ(g_bIsParentProcess, c.parent) << what;
    EXPECT_EQ(g_uwIsPublicPipeDaemon, c.publicDaemon) << what;
  }
  unsetenv("CORVANE");
}

}  // namespace

namespace {

// Channels one after the other are served by the worker that served the
// first: no thread is made for them. Sessions go back to the pool between
// them, so each channel mounts afresh under the same worker.
TEST_F(ChannelServer, ChannelsOneAfterTheOtherReuseTheWaitingWorker) {
  auto oneChannel = [this] {
    CDConnection c;
    std::uint32_t rc = c.OpenSession(2, 0, nullptr);
    if (rc == 0) rc = c.BeginTransaction();
    if (rc == 0) rc = c.CommitTransaction();
    std::uint32_t close = c.CloseSession();
    // The worker gives the sessions back after its reply to the unmount,
    // then waits for the next channel.
    WaitFor([this] { return backend_.CurThreadCnt() == 0; });
    WaitFor([] { return DBChannelWorkersServing() == 0 && DBChannelWorkersIdle() >= 1; });
    return rc ? rc : close;
  };
  ASSERT_EQ(oneChannel(), 0u);
  ASSERT_TRUE(WaitFor([] { return DBChannelWorkersIdle() >= 1; }));
  const std::uint64_t started = DBChannelWorkersStarted();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(oneChannel(), 0u) << i;
  EXPECT_EQ(DBChannelWorkersStarted(), started);
}

// However many channels were open at once, at most kDBChannelIdleWorkers
// workers stay waiting; the others end.
TEST_F(ChannelServer, WaitingWorkersAreBounded) {
  const std::uint64_t before = DBChannelWorkersStarted();
  const std::uint32_t open = kDBChannelIdleWorkers + 6;
  std::vector<std::unique_ptr<CQZPipeSock>> clients;
  for (std::uint32_t i = 0; i < open; ++i) {
    clients.push_back(std::make_unique<CQZPipeSock>(-1));
    ASSERT_EQ(clients.back()->Open(port_, false), 0u);
  }
  // Every connection holds a worker waiting for its mount.
  ASSERT_TRUE(WaitFor([&] { return DBChannelWorkersStarted() - before + DBChannelWorkersIdle() >= open; }));
  ASSERT_TRUE(WaitFor([&] { return DBChannelWorkersIdle() == 0; }));
  clients.clear();
  // Every worker has left its channel: the bound is kept and no surplus
  // worker can still come to wait after the next channel is handed over.
  EXPECT_TRUE(WaitFor([] { return DBChannelWorkersServing() == 0 && DBChannelWorkersIdle() == kDBChannelIdleWorkers; }));
  // A new channel is handed to one of them.
  const std::uint64_t now = DBChannelWorkersStarted();
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  EXPECT_EQ(DBChannelWorkersIdle(), kDBChannelIdleWorkers - 1);
  EXPECT_EQ(c.CloseSession(), 0u);
  EXPECT_EQ(DBChannelWorkersStarted(), now);
}

}  // namespace
