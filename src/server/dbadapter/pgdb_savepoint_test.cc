// Savepoints of a session's transaction: set only once the transaction has
// changed something, with the same outcome of every failure as a savepoint
// before every statement; the commands each kind of transaction costs; and
// stored-routine calls run like statements (prepared when run again).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/dbadapter/pg_test_session.h"
#include "server/dbadapter/pgdb.h"
#include "support/qztest.h"

namespace qzdb {
namespace {

class PgSavepointTest : public PgSchemaTest {
 protected:
  PgSavepointTest() : PgSchemaTest("qzt_sp_") {}
  void SetUp() override {
    PgSchemaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run("CREATE TABLE " + T("x") + " (id integer PRIMARY KEY)");
  }
  void TearDown() override {
    if (s_.IsOpen() && !s_.IsLost()) {
      if (s_.InTransaction()) s_.Rollback();
      Run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
  }

  DbResult Exec(const std::string& sql) {
    Statement st(s_);
    st.Prepare(sql);
    return st.Execute();
  }
  void Run(const std::string& sql) { ASSERT_EQ(Exec(sql), DbResult::kOk) << sql << ": " << s_.ErrorText(); }
  // The rows of a query of one column ("NULL" for NULL).
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> out;
    QueryLines(sql, &out);
    return out;
  }
  std::string Insert(int id) const { return "insert into " + T("x") + " values (" + std::to_string(id) + ")"; }
  std::vector<std::string> Ids() { return Query("select id from " + T("x") + " order by id"); }
};

// A failure before the transaction changed anything (first statement, or
// after reads only) leaves the transaction usable and holding what comes
// after it; a failure after a change undoes only itself, however the
// reads, failures and writes follow one another.
TEST_F(PgSavepointTest, EveryFailureUndoesOnlyItselfWithOrWithoutAChangeBeforeIt) {
  Run(Insert(1));
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "w<n>": insert n; "f<n>": insert n failing; "r": a read
    std::vector<std::string> ids;    // after the commit
  };
  const Case cases[] = {
      {"failure first", {"f1", "w2"}, {"1", "2"}},
      {"failure after reads", {"r", "r", "f1", "w3"}, {"1", "3"}},
      {"two failures first", {"f1", "f1", "r", "w4"}, {"1", "4"}},
      {"failure after a write", {"w5", "f1", "w6"}, {"1", "5", "6"}},
      {"failure after a write and reads", {"w7", "r", "f7", "r", "f1", "w8"}, {"1", "7", "8"}},
      {"failures only", {"f1", "r", "f1"}, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("delete from " + T("x") + " where id > 1");
    ASSERT_EQ(s_.Begin(), DbResult::kOk);
    for (const std::string& step : c.steps) {
      if (step == "r") {
        EXPECT_FALSE(Query("select count(*) from " + T("x")).empty());
      } else if (step[0] == 'w') {
        EXPECT_EQ(Exec(Insert(std::stoi(step.substr(1)))), DbResult::kOk) << step << ": " << s_.ErrorText();
      } else {
        EXPECT_EQ(Exec(Insert(std::stoi(step.substr(1)))), DbResult::kError) << step;
        EXPECT_EQ(s_.ErrorNumber(), kErrUniqueViolation) << step << ": " << s_.ErrorText();
      }
      EXPECT_TRUE(s_.InTransaction());
    }
    ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
    EXPECT_EQ(Ids(), c.ids);
  }
  // A rollback after a failure that came first still undoes what followed.
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  EXPECT_EQ(Exec(Insert(1)), DbResult::kError);
  Run(Insert(9));
  ASSERT_EQ(s_.Rollback(), DbResult::kOk);
  EXPECT_EQ(Ids(), std::vector<std::string>{"1"});
}

// A read-only transaction whose first statement failed is begun again
// read-only: writes stay refused.
TEST_F(PgSavepointTest, AReadOnlyTransactionStaysReadOnlyAfterAFailureFirst) {
  ASSERT_EQ(s_.Begin(true), DbResult::kOk);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Exec(Insert(2)), DbResult::kError);
    EXPECT_NE(s_.ErrorText().find("read-only transaction"), std::string::npos) << s_.ErrorText();
    EXPECT_EQ(Query("show transaction_read_only"), std::vector<std::string>{"on"});
  }
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(Ids(), std::vector<std::string>{});
}

// A session whose transactions read from one snapshot (default isolation
// serializable): a failure first is undone by a rollback to a savepoint,
// so the reads after it see what the reads before it saw.
TEST_F(PgSavepointTest, AtSerializableAFailureFirstKeepsTheTransactionsSnapshot) {
  ConnectParams rr = params_;
  rr.connect += " options='-c default_transaction_isolation=serializable'";
  Session s;
  ASSERT_EQ(s.Open(rr), DbResult::kOk) << s.ErrorText();
  auto count = [&] {
    Statement st(s);
    st.Prepare("select count(*) from " + T("x"));
    EXPECT_EQ(st.Execute(), DbResult::kOk) << s.ErrorText();
    RowBatch b;
    st.Fetch(1, b);
    return b.rows() == 1 ? std::string(b.value(0, 0)) : std::string();
  };
  Run(Insert(1));
  ASSERT_EQ(s.Begin(), DbResult::kOk);
  EXPECT_EQ(count(), "1");
  Run(Insert(2));  // committed by another session after the first read
  Statement dup(s);
  dup.Prepare(Insert(1));
  EXPECT_EQ(dup.Execute(), DbResult::kError);
  EXPECT_EQ(s.ErrorNumber(), kErrUniqueViolation) << s.ErrorText();
  EXPECT_EQ(count(), "1");
  ASSERT_EQ(s.Commit(), DbResult::kOk) << s.ErrorText();
  EXPECT_EQ(count(), "2");
}

// The commands each kind of transaction sends: no savepoint before the first
// change, none around reads, one (with the release of the one before) before
// each statement that follows a change.
TEST_F(PgSavepointTest, SavepointsOnlyBeforeStatementsThatFollowAChange) {
  const std::string read = "select count(*) from " + T("x");
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::uint64_t commands;  // BEGIN to COMMIT
  };
  const Case cases[] = {
      // nothing: the transaction was never begun on the server
      {"empty", {}, 0},
      // BEGIN, 3 reads, COMMIT
      {"reads only", {read, read, read}, 5},
      // BEGIN, the write, COMMIT
      {"one write", {Insert(1)}, 3},
      // BEGIN, 2 reads, the write, COMMIT
      {"reads then a write", {read, read, Insert(2)}, 5},
      // BEGIN, w, SAVEPOINT + r, r, COMMIT
      {"a write then reads", {Insert(3), read, read}, 6},
      // BEGIN, w, SAVEPOINT + w, RELEASE + SAVEPOINT + w, COMMIT
      {"three writes", {Insert(4), Insert(5), Insert(6)}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every text once before, so that each runs prepared (the count does
    // not depend on it, the pipeline does).
    for (const std::string& sql : c.steps) {
      Query(read);
      Exec(sql);
    }
    Run("delete from " + T("x"));
    const std::uint64_t before = s_.CommandsSent();
    ASSERT_EQ(s_.Begin(), DbResult::kOk);
    for (const std::string& sql : c.steps) EXPECT_EQ(Exec(sql), DbResult::kOk) << sql << ": " << s_.ErrorText();
    ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
    EXPECT_EQ(s_.CommandsSent() - before, c.commands);
  }
  // A failure first (6 is there from the last case) costs the rollback, as
  // a rollback to a savepoint costs one; the next statement begins the
  // transaction again.
  std::uint64_t before = s_.CommandsSent();
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  EXPECT_EQ(Exec(Insert(6)), DbResult::kError);
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(s_.CommandsSent() - before, 3u);  // BEGIN, insert, ROLLBACK
  before = s_.CommandsSent();
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  EXPECT_EQ(Exec(Insert(6)), DbResult::kError);
  Run(Insert(7));
  ASSERT_EQ(s_.Rollback(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(s_.CommandsSent() - before, 6u);  // BEGIN, insert, ROLLBACK, BEGIN, insert, ROLLBACK
  EXPECT_EQ(Ids(), (std::vector<std::string>{"4", "5", "6"}));  // the last case's rows
  // Empty transactions leave the session as it was.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(s_.Begin(i == 1), DbResult::kOk);
    EXPECT_TRUE(s_.InTransaction());
    ASSERT_EQ(i == 2 ? s_.Rollback() : s_.Commit(), DbResult::kOk) << s_.ErrorText();
    EXPECT_FALSE(s_.InTransaction());
  }
  EXPECT_EQ(Query("select current_setting('transaction_read_only')"), std::vector<std::string>{"off"});
}

// The server's transaction begins with its first statement and holds
// everything the session's transaction ran: other sessions see none of it
// before the commit, all of it after.
TEST_F(PgSavepointTest, TheTransactionBegunWithItsFirstStatementHoldsAllOfIt) {
  Session other;
  ASSERT_EQ(other.Open(params_), DbResult::kOk) << other.ErrorText();
  auto seen = [&] {
    Statement st(other);
    st.Prepare("select count(*) from " + T("x"));
    EXPECT_EQ(st.Execute(), DbResult::kOk) << other.ErrorText();
    RowBatch b;
    st.Fetch(1, b);
    return b.rows() == 1 ? std::string(b.value(0, 0)) : std::string();
  };
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run(Insert(1));
  EXPECT_EQ(Exec(Insert(1)), DbResult::kError);
  Run(Insert(2));
  EXPECT_EQ(seen(), "0");
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(seen(), "2");
}

// A routine called in a transaction: its failure first leaves the
// transaction usable, a call after a write gets its savepoint, a call run
// again is prepared, and one prepared before its routine's result changed
// runs again unprepared.
TEST_F(PgSavepointTest, RoutineCallsRunLikeStatements) {
  Run("CREATE FUNCTION " + T("put") + "(v integer) RETURNS integer LANGUAGE plpgsql AS $$ BEGIN IF v < 0 THEN "
      "RAISE EXCEPTION 'negative'; END IF; INSERT INTO " + T("x") + " VALUES (v); RETURN v * 10; END $$");
  auto put = [&](const char* v) {
    std::vector<ProcParam> p = {{"return", ParamDir::kReturn, std::nullopt}, {"v", ParamDir::kIn, v}};
    DbResult r = s_.CallProcedure(T("put"), p);
    return r == DbResult::kOk ? p[0].value.value_or("NULL") : std::string("error");
  };
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  EXPECT_EQ(put("-1"), "error");  // first: nothing changed before it
  EXPECT_EQ(put("1"), "10");
  EXPECT_EQ(put("-1"), "error");  // after a change: back to its savepoint
  EXPECT_EQ(put("1"), "error");   // unique violation inside the routine
  EXPECT_EQ(put("2"), "20");
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));

  const std::string callText = "SELECT * FROM " + T("put") + "($1)";
  EXPECT_EQ(Query("select count(*) from pg_prepared_statements where statement = '" + callText + "'"),
            std::vector<std::string>{"1"});

  // The routine made anew with other result columns: the prepared call no
  // longer fits and the call runs as the routine is now.
  Run("DROP FUNCTION " + T("put") + "(integer)");
  Run("CREATE FUNCTION " + T("put") + "(v integer, OUT a integer, OUT b integer) LANGUAGE sql AS "
      "'select v, v + 1'");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(s_.Begin(), DbResult::kOk);
    Run(Insert(30 + round));
    std::vector<ProcParam> p = {{"v", ParamDir::kIn, "7"}, {"b", ParamDir::kOut, std::nullopt}};
    ASSERT_EQ(s_.CallProcedure(T("put"), p), DbResult::kOk) << s_.ErrorText();
    EXPECT_EQ(p[1].value, "8");
    ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  }
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "30", "31"}));
}

}  // namespace
}  // namespace qzdb
