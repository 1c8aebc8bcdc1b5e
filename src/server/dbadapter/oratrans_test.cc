/*
 * Drives the begin, commit and rollback handlers against a live PostgreSQL session, with byte
 * buffers in place of the channel, and checks the exact reply bytes. The fixture takes one session
 * from the pool and creates a table; a test changes rows through the pool session and counts them
 * through a second one, so a count shows what was really committed. Some tests call the
 * transaction routine directly to set the stage before a handler or the broken-channel cleanup
 * runs. Without a configured server the tests are skipped.
 */
#include "server/dbadapter/oratrans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/pool_test_util.h"

namespace {

using qzpooltest::Exec;

using qzpooltest::FreePool;
using qzpooltest::Request;

// A channel endpoint over byte buffers.
struct BytePipe {
  std::vector<unsigned char> in;
  // Never passes in.size(), so the unsigned subtraction in ReadData cannot wrap.
  std::size_t pos = 0;
  std::vector<unsigned char> out;
  std::uint32_t ReadData(void* buf, std::uint32_t n) {
    // All or nothing: a short read copies nothing and leaves pos where it was.
    if (in.size() - pos < n) return QZ_ERROR_PIPE_READ;
    std::memcpy(buf, in.data() + pos, n);
    pos += n;
    return 0;
  }
  std::uint32_t WriteData(const void* buf, std::uint32_t n) {
    const auto* p = static_cast<const unsigned char*>(buf);
    out.insert(out.end(), p, p + n);
    return 0;
  }
};

// Begin payload: u16 type 1, u16 level 2, VY_ID 5/6 (host order, little-endian).
const std::vector<unsigned char> kBeginPayload = {1, 0, 2, 0, 5, 0, 0, 0, 6, 0, 0, 0};
const std::vector<unsigned char> kIdPayload = {5, 0, 0, 0, 6, 0, 0, 0};

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, but TearDown still runs, so it must cope with a probe_
    // that was never opened.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    qzpooltest::UseTestServerLogin();
    ASSERT_EQ(InitializeGlobalData(2, 10, "publicpipe"), 0u);
    ASSERT_EQ(GetFreeConnection(Request(1, 0, 901), &idx_), 0u);
    s_ = &g_lpDBConnInfo[idx_];
    // The process id keeps test processes running at the same time on one server off each other's
    // table.
    table_ = "qzt_trans_" + std::to_string(getpid());
    Exec(probe_, "CREATE TABLE IF NOT EXISTS " + table_ + " (id integer PRIMARY KEY)");
  }
  void TearDown() override {
    // CASCADE lets the drop go through while a foreign key of another table still refers to this
    // one.
    if (probe_.IsOpen()) Exec(probe_, "DROP TABLE IF EXISTS " + table_ + " CASCADE");
    FreePool();
    qzora::SetLoginSource(nullptr);
  }
  // Counts through probe_, a different connection from s_->session, so rows of a transaction still
  // open there are not included.
  std::string Count() { return qzpooltest::RowCount(probe_, table_); }
  std::vector<unsigned char> Reply(std::uint32_t (*handler)(BytePipe&, DBCONNINFO*),
                                   const std::vector<unsigned char>& payload, std::uint32_t* rc = nullptr) {
    BytePipe p;
    p.in = payload;
    std::uint32_t code = handler(p, s_);
    if (rc) *rc = code;
    return p.out;
  }

  qzpooltest::BinDirScope bin_;
  qzpooltest::LogCapture log_;
  qzdb::Session probe_;
  std::string table_;
  std::uint32_t idx_ = 99;
  DBCONNINFO* s_ = nullptr;
};

// A success reply is the u32 code alone; the length field follows only a nonzero code.
const std::vector<unsigned char> kOk = {0, 0, 0, 0};

TEST_F(TransactionTest, BeginTwiceIsRefusedAndKeepsTheFirstOpen) {
  EXPECT_EQ(Reply(RDB_BeginTrans<BytePipe>, kBeginPayload), kOk);
  EXPECT_TRUE(s_->bStartedTrans);
  Exec(s_->session, "insert into " + table_ + " values (1)");
  // 5701, no text: 45 16 00 00, length 0.
  EXPECT_EQ(Reply(RDB_BeginTrans<BytePipe>, kBeginPayload),
            (std::vector<unsigned char>{0x45, 0x16, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(s_->bStartedTrans);
  EXPECT_TRUE(log_.Contains("5701 = QZ_DB_CANNOT_BEGIN_TRANSACTION"));
  EXPECT_EQ(Reply(RDB_CommitTrans<BytePipe>, kIdPayload), kOk);
  EXPECT_FALSE(s_->bStartedTrans);
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(s_->pszLastSqlStmt.value_or("").find("query='OCITransCommit()'") != std::string::npos, true);
}

TEST_F(TransactionTest, RollbackUndoesAndCommitWithoutBeginIsAccepted) {
  EXPECT_EQ(Reply(RDB_BeginTrans<BytePipe>, kBeginPayload), kOk);
  Exec(s_->session, "insert into " + table_ + " values (1)");
  EXPECT_EQ(Reply(RDB_RollbackTrans<BytePipe>, kIdPayload), kOk);
  EXPECT_EQ(Count(), "0");
  // No transaction is open here, so the insert commits by itself and the commit request after it
  // has nothing left to end.
  Exec(s_->session, "insert into " + table_ + " values (2)");
  EXPECT_EQ(Reply(RDB_CommitTrans<BytePipe>, kIdPayload), kOk);
  EXPECT_EQ(Count(), "1");
}

TEST_F(TransactionTest, FailedCommitIsReportedWithItsText) {
  // INITIALLY DEFERRED moves the foreign key check to the commit: inserting 7 without a parent row
  // succeeds, and the commit is what fails.
  Exec(s_->session, "CREATE TABLE " + table_ + "_c (pid integer REFERENCES " + table_ +
                        " DEFERRABLE INITIALLY DEFERRED)");
  EXPECT_EQ(RDB_ProcessTransaction(s_, RDB_BEGIN_TRANSACTION), 0u);
  Exec(s_->session, "insert into " + table_ + "_c values (7)");
  std::uint32_t rc = 0;
  std::vector<unsigned char> out = Reply(RDB_CommitTrans<BytePipe>, kIdPayload, &rc);
  EXPECT_EQ(rc, QZ_DB_BASE_ERROR_VALUE + qzdb::kErrForeignKey);  // no code of its own
  ASSERT_GE(out.size(), 8u);
  std::uint32_t code, len;
  std::memcpy(&code, out.data(), 4);
  std::memcpy(&len, out.data() + 4, 4);
  EXPECT_EQ(code, QZ_DB_BASE_ERROR_VALUE + qzdb::kErrForeignKey);
  EXPECT_EQ(len, out.size() - 8);
  EXPECT_NE(std::string(out.begin() + 8, out.end()).find("23503"), std::string::npos);
  EXPECT_FALSE(s_->bStartedTrans);
}

TEST_F(TransactionTest, LostConnectionFailsTheCommitButNotTheRollback) {
  EXPECT_EQ(RDB_ProcessTransaction(s_, RDB_BEGIN_TRANSACTION), 0u);
  // Simulates the loss by setting only the error code; the connection itself is not cut.
  s_->errCode = QZ_DB_END_OF_FILE;
  std::uint32_t rc = 0;
  std::vector<unsigned char> out = Reply(RDB_CommitTrans<BytePipe>, kIdPayload, &rc);
  EXPECT_EQ(rc, QZ_DB_END_OF_FILE);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 4),
            (std::vector<unsigned char>{0x94, 0x16, 0, 0}));  // 5780
  // A lost connection has already undone its transaction, so a rollback has reached its goal and
  // reports 0.
  EXPECT_EQ(Reply(RDB_RollbackTrans<BytePipe>, kIdPayload), kOk);
}

TEST_F(TransactionTest, UnreadablePayloadGetsNoReply) {
  std::uint32_t rc = 0;
  // Three bytes satisfy the u16 type but leave one for the u16 level, so the second read fails.
  EXPECT_TRUE(Reply(RDB_BeginTrans<BytePipe>, {1, 0, 2}, &rc).empty());
  EXPECT_EQ(rc, QZ_ERROR_PIPE_READ);
  // Four of the eight id bytes: the single read of both ids fails.
  EXPECT_TRUE(Reply(RDB_CommitTrans<BytePipe>, {5, 0, 0, 0}, &rc).empty());
  EXPECT_EQ(rc, QZ_ERROR_PIPE_READ);
  EXPECT_TRUE(log_.Contains("ReadData_UWORD error(1502) in RDB_BeginTrans."));
  EXPECT_TRUE(log_.Contains("ReadData_VY_ID error(1502) in RDB_CommitTrans."));
  EXPECT_FALSE(s_->bStartedTrans);
}

TEST_F(TransactionTest, BrokenChannelRollsBackOnlyItsOwnSessions) {
  EXPECT_EQ(RDB_ProcessTransaction(s_, RDB_BEGIN_TRANSACTION), 0u);
  Exec(s_->session, "insert into " + table_ + " values (1)");
  // The foreign thread must be tried first, since the owner's call returns the session to the
  // pool.
  EXPECT_EQ(ProcessAbnormalCompletion(idx_, 902), QZ_DB_SESSION_NOT_ALLOCATED);  // not its session
  EXPECT_TRUE(s_->bStartedTrans);
  EXPECT_EQ(ProcessAbnormalCompletion(idx_, 901), 0u);
  EXPECT_FALSE(s_->bStartedTrans);
  EXPECT_TRUE(s_->bFree);
  EXPECT_EQ(g_GlobServerInfo.ulCurThreadCnt, 0u);
  EXPECT_EQ(Count(), "0");
}

}  // namespace
