// The handlers on a live pool slot, with the channel record's socket
// endpoint: error mapping and text of the slot, its last-statement record and
// its recovery after the server ended its connection.
#include "server/dbadapter/rdb_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/oralogin.h"
#include "server/dbadapter/pool_test_util.h"
#include "support/qztest.h"

namespace {

class RdbSlotTest : public ::testing::Test {
 protected:
  // TearDown runs even after a skip or a failed assertion here, so it has to cope with a null ps
  // and descriptors still at -1.
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    qzpooltest::UseTestServerLogin();
    SetRecoveryRetryInterval(0);
    ASSERT_EQ(InitializeGlobalData(2, 10, "publicpipe"), 0u);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    ch_.ps = new CQZPipeSock(fds_[0]);
    ch_.ulCallerThreadID = 31;
    std::snprintf(ch_.szExecuteDTime, sizeof(ch_.szExecuteDTime), "2024/01/02 03:04:05.006");
    // Limits set here keep the handler from loading them from server.ini.
    SetRowLimits(RdbRowLimits{});
  }
  void TearDown() override {
    delete ch_.ps;
    if (fds_[1] >= 0) close(fds_[1]);
    qzpooltest::FreePool();
    qzora::SetLoginSource(nullptr);
  }

  // Sends a message's payload, runs the handler on slot 0, returns the reply.
  std::string Run(std::uint32_t (*handler)(DBCHANNELPARAM*, DBCONNINFO*, std::uint32_t), const std::string& payload,
                  std::uint32_t* rc) {
    // Everything runs on one thread: the payload waits in the socket buffer until the handler
    // reads it, and the reply waits there until the loop below, so both must be small enough to
    // fit.
    EXPECT_EQ(write(fds_[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    DBCONNINFO* s = &g_lpDBConnInfo[0];
    // SetError appends, so text left by an earlier statement would show up in this reply.
    s->pszErrorMsg.clear();
    *rc = handler(&ch_, s, 0);
    // Ending the write side makes read() return 0 after the last reply byte; otherwise the loop
    // would block. No further reply can follow, so a test calls Run once.
    shutdown(fds_[0], SHUT_WR);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[1], buf, sizeof(buf))) > 0) reply.append(buf, static_cast<std::size_t>(n));
    return reply;
  }

  // Drops the first kDBFrameSize bytes, because the handler starts reading at the statement body.
  static std::string Statement(std::uint32_t code, const std::string& sql, const std::string& params) {
    DBStatementRequest r;
    r.ulCode = code;
    r.ulReservedWord = 0;
    r.sql = sql;
    r.params = params;
    return EncodeStatement(r).substr(kDBFrameSize);
  }

  int fds_[2] = {-1, -1};
  DBCHANNELPARAM ch_{};
};

// The statement fails before any reply byte exists, so the reply is a lone return block without
// the stream's error mark.
TEST_F(RdbSlotTest, FailureCarriesTheSlotsCodeAndText) {
  std::uint32_t rc = 0;
  std::string reply = Run(RDB_ExecuteDirectWithParam, Statement(RDB_EXEC_WITH_PARAM, "selec %s", "1"), &rc);
  DBBufferReader r(reply);
  std::uint32_t code = 0;
  std::string text;
  ASSERT_EQ(ReadReturnBlock(r.Fn(), &code, &text), 0u);
  EXPECT_EQ(code, rc);
  EXPECT_EQ(code, GetErrorCode(qzdb::kErrSyntax, false));
  EXPECT_NE(text.find("syntax"), std::string::npos) << text;
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(g_lpDBConnInfo[0].errCode, static_cast<std::int32_t>(code));
  ASSERT_TRUE(g_lpDBConnInfo[0].pszLastSqlStmt.has_value());
  // ReplaceBindSymbol has turned %s into :1 by the time the statement is recorded.
  EXPECT_NE(g_lpDBConnInfo[0].pszLastSqlStmt->find("query='selec :1' params='1'"), std::string::npos)
      << *g_lpDBConnInfo[0].pszLastSqlStmt;
}

// A second session ends the slot's backend, so the first attempt meets a dead connection. No
// transaction is open and no reply byte exists, so RunWithReruns may recover the slot and run the
// select again.
TEST_F(RdbSlotTest, LostConnectionIsRecoveredOnTheSlot) {
  qzdb::Session admin;
  qzdb::ConnectParams p;
  p.connect = qztest::PgDsn();
  ASSERT_EQ(admin.Open(p), qzdb::DbResult::kOk);
  qzdb::Statement kill(admin);
  ASSERT_EQ(kill.Prepare("select pg_terminate_backend(" + std::to_string(g_lpDBConnInfo[0].session.BackendPid()) + ")"),
            qzdb::DbResult::kOk);
  ASSERT_EQ(kill.Execute(), qzdb::DbResult::kOk);

  std::uint32_t rc = 1;
  std::string reply = Run(RDB_ExecuteNoParam, Statement(RDB_EXEC_NO_PARAM, "select 5 as five", ""), &rc);
  EXPECT_EQ(rc, 0u);
  DBBufferReader r(reply);
  std::uint32_t code = 1;
  std::string text;
  ASSERT_EQ(ReadReturnBlock(r.Fn(), &code, &text), 0u);
  EXPECT_EQ(code, 0u) << text;
  DBResultStream stream;
  ASSERT_EQ(ReadResultStream(r.Fn(), false, &stream), 0u);
  ASSERT_EQ(stream.RowCount(), 1u);
  EXPECT_EQ(g_lpDBConnInfo[0].errCode, 0);  // healthy again: the worker need not recover it
  // Recover() set this flag before logging in again.
  EXPECT_FALSE(g_lpDBConnInfo[0].bIsRetrying);
}

}  // namespace
