/*
 * Drives the session pool through grant, call, release, time-out and recovery, and checks the
 * slots, the counters and the log along the way. The bare-pool tests use only the bookkeeping and
 * run no statement; the live tests work on real sessions and are skipped without a test server.
 * The pool is global state, so the fixtures free it after each test. In the live tests a separate
 * probe session looks at the database from outside, which shows what a returned session rolled
 * back or still locks.
 */
#include "server/dbadapter/oraconn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/dbpool_backend.h"
#include "server/dbadapter/oratrans.h"
#include "server/dbadapter/pool_test_util.h"

namespace {

using qzpooltest::Exec;

using qzpooltest::FreePool;
using qzpooltest::Request;
using qzpooltest::WaitFor;

// Each test makes a pool of its own size, so the fixture only has to free it; TearDown also runs
// after a failed ASSERT.
class BarePoolTest : public ::testing::Test {
 protected:
  void TearDown() override { FreePool(); }
  qzpooltest::BinDirScope bin_;
  qzpooltest::LogCapture log_;
};

TEST_F(BarePoolTest, RefusesAtOnceWhenBoundOrSpareCannotBeKept) {
  struct Case {
    std::uint32_t sessions, max_thread, promised, want, spare, code, promised_after;
  };
  // The last row guards against wrap-around: 0xFFFFFFFF + 2 is 1 in 32 bits, which would seem to
  // fit into 20 sessions. The row before it shows that the bound looks at the sessions already
  // promised: 99 is below 100, so a request for 2 passes and leaves 101.
  const Case cases[] = {
      {20, 100, 0, 2, 19, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION, 0},
      {20, 100, 0, 0, 0, QZ_INVALID_VALUE, 0},
      {20, 100, 100, 1, 0, QZ_DB_NO_MORE_SERVICE, 100},
      {20, 100, 100, 0, 30, QZ_DB_NO_MORE_SERVICE, 100},  // the bound is tested first
      {20, 100, 99, 2, 0, 0, 101},
      {20, 100, 0, 0xFFFFFFFFu, 2, QZ_DB_CANNOT_RESERVE_MORE_CONNECTION, 0},
  };
  for (const Case& c : cases) {
    qzpooltest::MakeBarePool(c.sessions, c.max_thread);
    g_GlobServerInfo.ulCurThreadCnt = c.promised;
    // Capped so that the 0xFFFFFFFF row allocates just 65 entries; the added one keeps data()
    // usable when no session is asked for.
    std::vector<std::uint32_t> idx(std::min<std::uint32_t>(c.want, 64) + 1);
    EXPECT_EQ(GetFreeConnection(Request(c.want, c.spare, 7), idx.data()), c.code) << c.want << "+" << c.spare;
    EXPECT_EQ(g_GlobServerInfo.ulCurThreadCnt, c.promised_after);
    FreePool();
  }
  // Logged by the third row, with 100 promised and 1 asked for.
  EXPECT_TRUE(log_.Contains("g_GlobServerInfo.ulCurThreadCnt(100) + lpChannelParam->ulConnRequestCount(1) >= "
                            "g_GlobServerInfo.ulMaxThreadCnt(100)"));
  EXPECT_TRUE(log_.Contains("5770 = QZ_DB_CANNOT_RESERVE_MORE_CONNECTION"));
}

TEST_F(BarePoolTest, WaitsUntilSpareSessionsAreFreeAndGrantsInSlotOrder) {
  qzpooltest::MakeBarePool(20, 100);
  std::vector<std::uint32_t> a(18);
  ASSERT_EQ(GetFreeConnection(Request(18, 0, 1), a.data()), 0u);
  for (std::uint32_t i = 0; i < 18; ++i) EXPECT_EQ(a[i], i);

  std::vector<std::uint32_t> b(2);
  // 2 wanted plus 18 spare means that all 20 slots must be free at once, while 18 are granted.
  auto waiter = std::async(std::launch::async, [&] { return GetFreeConnection(Request(2, 18, 2), b.data()); });
  // A request counts as promised before it is served, so 18 + 2 = 20 shows that the waiter has
  // made its claim.
  ASSERT_TRUE(WaitFor([] { return g_GlobServerInfo.ulCurThreadCnt == 20; }));
  // Slots 3 and 7 come back first; the waiter still needs all 20 free.
  ReleaseConnection(7);
  ReleaseConnection(3);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Slots 3 and 7 are released a second time here, which counts nothing; the other 16 bring the
  // free slots from 4 to 20.
  for (std::uint32_t i = 0; i < 18; ++i) ReleaseConnection(a[i]);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0u);
  // The grant takes the lowest free slots, whatever the order in which they came back.
  EXPECT_EQ(b, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(g_GlobServerInfo.ulCurThreadCnt, 2u);
  EXPECT_EQ(g_GlobServerInfo.ulAvailConnCount, 18u);
  EXPECT_EQ(g_lpDBConnInfo[1].gThrdInfo.dwThreadId, 2u);
  EXPECT_NE(g_lpDBConnInfo[1].gThrdInfo.tCreatedTime, 0);
  // The owner has sent no message yet, so both times are still that of the grant.
  EXPECT_EQ(g_lpDBConnInfo[1].gThrdInfo.tLastAccess, g_lpDBConnInfo[1].gThrdInfo.tCreatedTime);

  // Releasing a free slot changes no counter.
  ReleaseConnection(5);
  EXPECT_EQ(g_GlobServerInfo.ulCurThreadCnt, 2u);
  EXPECT_EQ(g_GlobServerInfo.ulAvailConnCount, 18u);
}

TEST_F(BarePoolTest, OnlyTheOwnerMayWorkOnOrReleaseItsSession) {
  qzpooltest::MakeBarePool(2, 10);
  // Not a valid index in this pool, so an index the grant failed to write would show.
  std::uint32_t idx = 99;
  ASSERT_EQ(GetFreeConnection(Request(1, 0, 41), &idx), 0u);
  EXPECT_EQ(BeginSessionCall(idx, 42), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(BeginSessionCall(1, 41), QZ_DB_SESSION_NOT_ALLOCATED);   // never granted
  EXPECT_EQ(BeginSessionCall(2, 41), QZ_DB_SESSION_NOT_ALLOCATED);   // no such slot
  EXPECT_EQ(ReleaseOwnConnection(idx, 42), QZ_DB_SESSION_NOT_ALLOCATED);
  // From here to EndSessionCall the session is marked busy, and even its owner cannot release it.
  ASSERT_EQ(BeginSessionCall(idx, 41), 0u);
  EXPECT_EQ(ReleaseOwnConnection(idx, 41), QZ_DB_SESSION_NOT_ALLOCATED);  // busy in a call
  EXPECT_EQ(EndSessionCall(idx), 0u);
  EXPECT_EQ(ReleaseOwnConnection(idx, 41), 0u);
  EXPECT_TRUE(g_lpDBConnInfo[idx].bFree);
  EXPECT_EQ(g_GlobServerInfo.ulCurThreadCnt, 0u);
}

TEST(LastSqlTest, RecordsStatementParamsAndSource) {
  DBCONNINFO s;
  SetLastSql("exec.cc", 12, &s, "select 1", 77);
  ASSERT_TRUE(s.pszLastSqlStmt);
  EXPECT_TRUE(std::regex_match(s.pszLastSqlStmt.Text(),
                               std::regex(R"(caller_t=77 \d+/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d query='select 1' )"
                                          R"(source='exec\.cc\(12\)')")))
      << s.pszLastSqlStmt.Text();
  EXPECT_EQ(s.ulCallerThreadID, 77u);
  SetLastSqlWithParams("exec.cc", 13, &s, "select :1", "a\vb", 78);
  // The vertical tab in the parameter text goes into the record unchanged.
  EXPECT_NE(s.pszLastSqlStmt.Text().find("query='select :1' params='a\vb' source='exec.cc(13)'"), std::string::npos);
  SetLastSqlWithParams("exec.cc", 14, &s, "select 2", nullptr, 79);  // nothing happens
  // Null parameters leave the whole earlier record in place, caller 78 included. RecordLastSql
  // differs: there null means a statement without parameters.
  EXPECT_EQ(s.ulCallerThreadID, 78u);
  ClearLastSql(&s);
  EXPECT_FALSE(s.pszLastSqlStmt);
}

// Pools of real sessions on the test server.
class LivePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    // The login entries must be in place before the pool's sessions are made.
    qzpooltest::UseTestServerLogin();
    ASSERT_EQ(InitializeGlobalData(3, 10, "publicpipe"), 0u);
    // The process id keeps test runs that share a server out of each other's table.
    table_ = "qzt_pool_" + std::to_string(getpid());
    Exec(probe_, "CREATE TABLE IF NOT EXISTS " + table_ + " (id integer)");
  }
  void TearDown() override {
    // After a skip the probe was never used, and there is no table to drop.
    if (probe_.IsOpen()) Exec(probe_, "DROP TABLE IF EXISTS " + table_);
    FreePool();
    qzora::SetLoginSource(nullptr);
  }
  // Counted through the probe, which sees no uncommitted rows of a pool session: "0" after a
  // session went back means that its insert was rolled back.
  std::string Count() { return qzpooltest::RowCount(probe_, table_); }
  // Grants one session to `owner` and leaves an open transaction with one row on it.
  std::uint32_t GrantWithOpenWork(std::uint32_t owner) {
    std::uint32_t idx = 99;
    // ASSERT macros return without a value, so a helper that returns an index has to use EXPECT.
    EXPECT_EQ(GetFreeConnection(Request(1, 0, owner), &idx), 0u);
    DBCONNINFO* s = &g_lpDBConnInfo[idx];
    EXPECT_EQ(RDB_ProcessTransaction(s, RDB_BEGIN_TRANSACTION), 0u);
    Exec(s->session, "insert into " + table_ + " values (1)");
    return idx;
  }

  qzpooltest::BinDirScope bin_;
  qzpooltest::LogCapture log_;
  qzdb::Session probe_;
  std::string table_;
};

TEST_F(LivePoolTest, WatcherReclaimsOnlyPastTheTimeoutAndRollsBack) {
  std::uint32_t idx = GrantWithOpenWork(501);
  // CheckBusySessions is handed the time, so the cases are measured from this stamp and nothing
  // really waits.
  const std::time_t last = g_lpDBConnInfo[idx].gThrdInfo.tLastAccess;
  struct Case {
    std::time_t now;
    std::uint32_t timeout;
    std::uint32_t reclaimed;
  };
  // The rows share one session and depend on their order: the third takes it at 121 > 120, and the
  // fourth then finds the slot free.
  const Case cases[] = {
      {last + 1000, 0, 0},   // a time-out of 0 never reclaims
      {last + 120, 120, 0},  // exactly the time-out: not yet
      {last + 121, 120, 1},
      {last + 500, 120, 0},  // already back in the pool
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckBusySessions(c.now, c.timeout), c.reclaimed) << c.now - last << "/" << c.timeout;
  }
  EXPECT_TRUE(g_lpDBConnInfo[idx].bFree);
  EXPECT_FALSE(g_lpDBConnInfo[idx].bStartedTrans);
  EXPECT_FALSE(g_lpDBConnInfo[idx].pszLastSqlStmt);
  EXPECT_EQ(g_GlobServerInfo.ulCurThreadCnt, 0u);
  EXPECT_EQ(g_GlobServerInfo.ulAvailConnCount, 3u);
  EXPECT_EQ(Count(), "0");
  // A late message from the old owner is refused, since the session is no longer its own.
  EXPECT_EQ(BeginSessionCall(idx, 501), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_TRUE(log_.Contains("connection will be aborted. It has been suspended for 121 seconds."));
  EXPECT_TRUE(log_.Contains("(timed out) => 121.000 sec."));
}

// A session-level advisory lock outlives its transaction; whichever way a
// session goes back to the pool, the next client must not find it held.
TEST_F(LivePoolTest, SessionLocksEndWhenTheSessionGoesBackToThePool) {
  CDBPoolBackend backend{RdbRowLimits{}};
  enum class Path { kUnmount, kBrokenChannel, kWatcher };
  const Path paths[] = {Path::kUnmount, Path::kBrokenChannel, Path::kWatcher};
  std::uint32_t owner = 801;
  for (Path path : paths) {
    SCOPED_TRACE(static_cast<int>(path));
    const std::uint32_t idx = GrantWithOpenWork(++owner);
    DBCONNINFO* s = &g_lpDBConnInfo[idx];
    // PostgreSQL counts session-level locks, so the one taken twice needs two unlocks or a call
    // that drops all. The xact lock ends with its transaction.
    Exec(s->session, "select pg_advisory_lock(4711, 1), pg_advisory_lock(4711, 1), pg_advisory_xact_lock(4711, 2)");
    EXPECT_TRUE(s->session.MayHoldSessionLocks());
    switch (path) {
      case Path::kUnmount:
        // A commit alone does not end session-level locks in PostgreSQL, so they have to be
        // dropped separately before the slot is free again.
        EXPECT_EQ(backend.CommitOnUnmount(idx), 0u);
        EXPECT_EQ(ReleaseConnection(idx, owner, false), 0u);
        break;
      case Path::kBrokenChannel:
        EXPECT_EQ(ProcessAbnormalCompletion(idx, owner), 0u);
        break;
      case Path::kWatcher:
        // The grant is only moments old; a clock 1000 seconds ahead puts it past the 120.
        EXPECT_EQ(CheckBusySessions(std::time(nullptr) + 1000, 120), 1u);
        break;
    }
    EXPECT_TRUE(s->bFree);
    EXPECT_FALSE(s->session.MayHoldSessionLocks());
    // Taken twice, both ended: another session gets the lock at once.
    qzdb::Statement st(probe_);
    // Asked from another session, because a session can always retake a lock it already holds.
    st.Prepare("select pg_try_advisory_lock(4711, 1) and pg_try_advisory_lock(4711, 2)");
    ASSERT_EQ(st.Execute(), qzdb::DbResult::kOk);
    qzdb::RowBatch b;
    st.Fetch(1, b);
    ASSERT_EQ(b.rows(), 1u);
    EXPECT_EQ(b.value(0, 0), "t");
    // Otherwise the probe would keep both locks, and pg_advisory_lock in the next round would wait
    // for it.
    Exec(probe_, "select pg_advisory_unlock_all()");
  }
  // A session that named no session-level lock goes back without a command.
  const std::uint32_t idx = GrantWithOpenWork(++owner);
  DBCONNINFO* s = &g_lpDBConnInfo[idx];
  Exec(s->session, "select pg_advisory_xact_lock(4711, 3)");
  // The transaction-level lock function does not set this mark, so no unlock command is due.
  EXPECT_FALSE(s->session.MayHoldSessionLocks());
  const std::uint64_t sent = s->session.CommandsSent();
  EXPECT_EQ(backend.CommitOnUnmount(idx), 0u);
  EXPECT_EQ(s->session.CommandsSent(), sent + 1);  // the commit alone
  EXPECT_EQ(ReleaseConnection(idx, owner, false), 0u);
}

TEST_F(LivePoolTest, WatcherNeverTakesASessionWhoseOwnerIsInsideACall) {
  std::uint32_t idx = GrantWithOpenWork(601);
  DBCONNINFO* s = &g_lpDBConnInfo[idx];
  // The busy mark makes the watcher cancel the running call instead of taking the session.
  ASSERT_EQ(BeginSessionCall(idx, 601), 0u);
  std::atomic<bool> started{false};
  auto owner = std::async(std::launch::async, [&] {
    qzdb::Statement st(s->session);
    st.Prepare("select pg_sleep(60)");
    // Set before Execute, so a first cancel can arrive while no statement runs yet; the loop below
    // therefore keeps cancelling.
    started = true;
    return st.Execute();
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  // Checked until the cancel reached the running statement.
  std::vector<std::uint32_t> other(3);
  bool took = false;
  ASSERT_TRUE(WaitFor([&] {
    // 0 each time: the time-out is left for the owner to act on and does not count as a reclaim.
    EXPECT_EQ(CheckBusySessions(std::time(nullptr) + 1000, 120), 0u);
    s->session.RequestCancel();
    return owner.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
  }));
  EXPECT_EQ(owner.get(), qzdb::DbResult::kError);
  // While the owner was inside, nobody else could get the slot.
  EXPECT_FALSE(s->bFree);
  std::uint32_t idx2 = 99;
  ASSERT_EQ(GetFreeConnection(Request(1, 0, 602), &idx2), 0u);
  took = idx2 == idx;
  EXPECT_FALSE(took);
  // The owner gives it back on its way out of the call, rolled back.
  EXPECT_EQ(EndSessionCall(idx), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_TRUE(s->bFree);
  EXPECT_FALSE(s->bStartedTrans);
  EXPECT_EQ(Count(), "0");
  EXPECT_EQ(BeginSessionCall(idx, 601), QZ_DB_SESSION_NOT_ALLOCATED);
}

TEST_F(LivePoolTest, LostFreeSessionIsSetAsideAndRecovered) {
  DBCONNINFO* s0 = &g_lpDBConnInfo[0];
  // Ends the connection of slot 0 at the server. No call on the slot has noticed it yet, so the
  // next line enters the error code by hand.
  Exec(probe_, "select pg_terminate_backend(" + std::to_string(s0->session.BackendPid()) + ")");
  s0->errCode = QZ_DB_END_OF_FILE;
  std::uint32_t idx = 99;
  ASSERT_EQ(GetFreeConnection(Request(1, 0, 701), &idx), 0u);
  // Slot 0 would be first in order but is lost, so the grant moves on to slot 1.
  EXPECT_EQ(idx, 1u);
  // Recovery runs beside the grant. bFree is read under the state lock, while bIsRetrying is
  // atomic and needs none; both must have settled before the slot is examined.
  ASSERT_TRUE(WaitFor([&] {
    LockCriticalSectionForConnState();
    bool back = s0->bFree;
    ReleaseCriticalSectionForConnState();
    return back && !s0->bIsRetrying;
  }));
  EXPECT_EQ(s0->errCode, 0);
  EXPECT_FALSE(s0->session.IsLost());
  std::uint32_t idx2 = 99;
  ASSERT_EQ(GetFreeConnection(Request(1, 0, 702), &idx2), 0u);
  // Slot 1 is still granted, and slot 0 is again the first free one.
  EXPECT_EQ(idx2, 0u);
  Exec(s0->session, "select 1");
  EXPECT_TRUE(log_.Contains("I have logged in successfully. ORALogin([ulConnIndx = 0][PipeName = publicpipe])"));
}

}  // namespace
