// The adapter's session pool seen by its clients: qzoraexe runs as a real
// daemon on the test server; clients mount sessions over FIFOs and the test
// looks at the rows in the database.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzerror_move.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbadapter/pool_test_util.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/dbchannel_msg.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

using namespace std::chrono_literals;

using qztest::WaitFor;

class PoolDaemonTest : public AdapterDaemonTest {
 protected:
  void SetUp() override {
    EnterProgramDir();
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    app_ = "qzt_pool_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " application_name=" + app_));
    OpenProbe();
    table_ = "qzt_pooldaemon_" + std::to_string(getpid());
    Exec("CREATE TABLE " + table_ + " (id integer)");
  }
  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen()) Exec("DROP TABLE IF EXISTS " + table_);
    LeaveProgramDir();
  }

  std::string Count() { return qzpooltest::RowCount(probe_, table_); }

  // A statement that is not a query: the return block, then the rows changed.
  std::uint32_t Run(CDConnection& c, const std::string& sql, std::uint32_t* rows = nullptr) {
    DBStatementRequest r;
    r.ulCode = RDB_EXEC_WITH_PARAM;
    r.ulSessionIndex = c.GetCurrentServerIndex();
    r.ulReservedWord = 0;
    r.sql = sql;
    std::string msg = EncodeStatement(r);
    std::uint32_t rc = c.GetCQZPipeSock()->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size()));
    if (rc == 0) rc = c.IsReturnOK(c.GetCQZPipeSock());
    std::uint32_t n = 0;
    if (rc == 0) rc = c.RData_ULONG(c.GetCQZPipeSock(), &n);
    if (rows) *rows = n;
    return rc;
  }

  std::string table_;
  std::string app_;  // names the daemon's server connections
};

TEST_F(PoolDaemonTest, IdleSessionIsRolledBackAndTakenFromItsChannel) {
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\nMAX_SESSION_TIMEOUT=1\n");
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
  ASSERT_EQ(c.BeginTransaction(), 0u);
  std::uint32_t rows = 0;
  ASSERT_EQ(Run(c, "insert into " + table_ + " values (1)", &rows), 0u) << Output();
  EXPECT_EQ(rows, 1u);
  // The watcher looks every 5 seconds; the channel is silent meanwhile.
  ASSERT_TRUE(WaitFor([&] { return Output().find("connection will be aborted") != std::string::npos; }, 30s))
      << Output();
  EXPECT_EQ(c.CommitTransaction(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_TRUE(WaitFor([&] { return Output().find("is not allocated to caller thread") != std::string::npos; }, 10s))
      << Output();
  EXPECT_EQ(Count(), "0");
  // The reclaimed session serves the next client.
  CDConnection d;
  ASSERT_EQ(d.OpenSession(2, nullptr), 0u) << Output();
  ASSERT_EQ(Run(d, "insert into " + table_ + " values (2)"), 0u);
  EXPECT_EQ(d.CloseSession(), 0u);
  EXPECT_EQ(Count(), "1");
}

TEST_F(PoolDaemonTest, DroppedChannelRollsBackAndFailedStatementKeepsTheTransaction) {
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n");
  pid_t child = fork();
  if (child == 0) {
    CDConnection c;
    if (c.OpenSession(nullptr) != 0 || c.BeginTransaction() != 0) _exit(1);
    if (Run(c, "insert into " + table_ + " values (1)") != 0) _exit(2);
    _exit(0);  // the channel breaks with the transaction open
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0) << Output();
  ASSERT_TRUE(WaitFor([&] { return Output().find("FIFO Read Failed[") != std::string::npos; }, 10s)) << Output();
  EXPECT_EQ(Count(), "0");

  CDConnection c;
  ASSERT_EQ(c.OpenSession(2, nullptr), 0u) << Output();
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(Run(c, "insert into " + table_ + " values (2)"), 0u);
  // A failed statement inside the transaction leaves the earlier work.
  EXPECT_EQ(Run(c, "insert into qz_no_such_table values (3)"), QZ_DB_NOT_EXIST_TABLENAME);
  EXPECT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  EXPECT_EQ(Count(), "1");
}

TEST_F(PoolDaemonTest, LostServerConnectionIsRecoveredForTheNextStatement) {
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n");
  CDConnection c;
  ASSERT_EQ(c.OpenSession(2, nullptr), 0u) << Output();
  Exec("select pg_terminate_backend(pid) from pg_stat_activity where application_name = '" + app_ + "'");
  std::uint32_t rows = 0;
  EXPECT_EQ(Run(c, "insert into " + table_ + " values (1)", &rows), 0u) << Output();
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(c.CloseSession(), 0u);
  EXPECT_EQ(Count(), "1");
  EXPECT_NE(Output().find("I have logged in successfully."), std::string::npos) << Output();
}

// Lost inside a transaction, the session is logged in again for its
// owner, but the transaction is not: the statements the owner sends before
// it ends the transaction do not run (on the new session they would run and
// stay outside it), and its commit fails. The statement that met the loss
// reports it as such, also when it was the first to need the session's
// savepoint commands. The next transaction works.
TEST_F(PoolDaemonTest, ATransactionLostWithItsConnectionRunsNothingMoreAndDoesNotCommit) {
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\n");
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(Run(c, "insert into " + table_ + " values (1)"), 0u) << Output();
  Exec("select pg_terminate_backend(pid) from pg_stat_activity where application_name = '" + app_ + "'");
  const std::uint32_t lost = Run(c, "insert into " + table_ + " values (2)");
  EXPECT_TRUE(QZIsLostConnection(lost)) << lost << "\n" << Output();
  EXPECT_EQ(Run(c, "insert into " + table_ + " values (3)"), static_cast<std::uint32_t>(QZ_DB_END_OF_FILE))
      << Output();
  EXPECT_EQ(c.CommitTransaction(), static_cast<std::uint32_t>(QZ_DB_END_OF_FILE));
  EXPECT_EQ(Count(), "0");
  // The client ends a transaction whose commit failed by its rollback.
  EXPECT_EQ(c.RollbackTransaction(), 0u);
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(Run(c, "insert into " + table_ + " values (4)"), 0u) << Output();
  EXPECT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  EXPECT_EQ(Count(), "1");
}

TEST_F(PoolDaemonTest, ChannelRefusedWith1298RollsBackAndReturnsItsSessionsAtOnce) {
  // No busy-session watcher: only the channel's end can give the sessions
  // back.
  LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\nMAX_SESSION_TIMEOUT=0\n");
  CDConnection c;
  ASSERT_EQ(c.OpenSession(2, nullptr), 0u) << Output();
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(Run(c, "insert into " + table_ + " values (1)"), 0u) << Output();
  // A message naming a session the channel was not given.
  std::string m = EncodeBeginTransaction(7);
  ASSERT_EQ(c.GetCQZPipeSock()->WriteData(m.data(), static_cast<std::uint32_t>(m.size())), 0u);
  EXPECT_EQ(c.IsReturnOK(c.GetCQZPipeSock()), QZ_DB_SESSION_NOT_ALLOCATED);

  // The transaction is gone from the server as the refusal arrives ...
  qzdb::Statement st(probe_);
  st.Prepare("select count(*) from pg_stat_activity where application_name = '" + app_ +
             "' and state like 'idle in transaction%'");
  ASSERT_EQ(st.Execute(), qzdb::DbResult::kOk);
  qzdb::RowBatch b;
  st.Fetch(1, b);
  ASSERT_EQ(b.rows(), 1u);
  ASSERT_EQ(std::string(b.value(0, 0)), "0") << Output();
  EXPECT_EQ(Count(), "0");
  // ... and both sessions serve the next channel.
  CDConnection d;
  ASSERT_EQ(d.OpenSession(2, nullptr), 0u) << Output();
  ASSERT_EQ(Run(d, "insert into " + table_ + " values (2)"), 0u);
  EXPECT_EQ(d.CloseSession(), 0u);
  EXPECT_EQ(Count(), "1");
}

}  // namespace
