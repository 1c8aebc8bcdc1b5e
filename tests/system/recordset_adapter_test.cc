// Record sets filled by the real adapter from PostgreSQL: selects larger
// than a page read back at every position in both directions, values of
// every column type as the database holds them, statements committed at
// once outside a transaction and only on commit inside one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"

namespace {

// Runs SQL through CDConnection against a live adapter and checks what comes back in CDRecordSet
// objects. SetUp opens c_ and creates the table named by table_; the tests go through Exec and
// Select, which use c_ unless another connection is passed, and TearDown drops the table. Another
// connection comes in where a test needs a view from outside c_, or where c_ has lost its session.
// TearDown takes an empty table_ to mean that SetUp stopped early and there is nothing to drop.
class RecordSetOnAdapter : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    // A skip or fatal failure inside Require returns only from Require, so SetUp has to look at
    // the flags itself.
    if (IsSkipped() || HasFailure()) return;
    table_ = AdapterEnv::Table("rset_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    // A run that ended before its TearDown may have left the table, and the create would then
    // fail.
    Exec("drop table if exists " + table_);
    Exec("create table " + table_ +
         " (id integer primary key, small smallint, name varchar(20), amount numeric(14,2), "
         "at timestamp, code char(3))");
  }
  void TearDown() override {
    if (IsSkipped() || table_.empty()) return;
    if (c_.GetActiveConnCnt() > 0) {
      Exec("drop table if exists " + table_);
      return;
    }
    // The connection was given up: drop the table on a new one (a restarted
    // adapter daemon may take a moment to answer).
    CDConnection d;
    // Tries every 100 ms for about 20 seconds. Running out of time is not reported here; the Exec
    // that follows is where it would show.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.OpenSession(nullptr) != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Exec("drop table if exists " + table_, &d);
  }
  // Returns the number of rows affected. A failure is recorded but does not stop the test, and n
  // then keeps its 0 unless Execute set it.
  ULONG Exec(const std::string& sql, CDConnection* c = nullptr) {
    ULONG n = 0;
    CDConnection* on = c ? c : &c_;
    EXPECT_EQ(on->Execute(sql.c_str(), &n, nullptr), 0u)
        << sql << ": " << (on->GetErrorMsg() ? on->GetErrorMsg() : "");
    return n;
  }
  // The caller owns the result. It is null when Execute hands back no record set, so tests check
  // it before use.
  std::unique_ptr<CDRecordSet> Select(const std::string& sql, CDConnection* c = nullptr) {
    CDRecordSet* rs = nullptr;
    CDConnection* on = c ? c : &c_;
    EXPECT_EQ(on->Execute(sql.c_str(), static_cast<ULONG*>(nullptr), &rs), 0u)
        << sql << ": " << (on->GetErrorMsg() ? on->GetErrorMsg() : "");
    return std::unique_ptr<CDRecordSet>(rs);
  }
  // Starts from -1, an id no test inserts, so a read that leaves v alone cannot pass for a row.
  static std::int32_t Id(CDRecordSet& rs) {
    std::int32_t v = -1;
    EXPECT_EQ(rs.GetFields()->GetItem("ID")->GetValue(&v), 0u) << rs.GetCurrentRecordNo();
    return v;
  }

  CDConnection c_;
  std::string table_;
};

TEST_F(RecordSetOnAdapter, ASelectOfManyPagesIsRightAtEveryPositionBothWays) {
  EXPECT_EQ(Exec("insert into " + table_ +
                 " (id, name) select g, 'name ' || g from generate_series(1, 1234) g"),
            1234u);
  std::unique_ptr<CDRecordSet> rs = Select("select id, name from " + table_ + " order by id");
  ASSERT_NE(rs, nullptr);
  VY_RESULT_STRUCT* r = rs->GetResultHandle();
  ASSERT_EQ(rs->GetRecordCount(), 1234u);
  ASSERT_GT(r->ulTotalPageCnt, 1u);  // pages beyond the first live in files
  // Copied, because the name is needed again after the record set that owns r is gone.
  std::string base = r->szFileName;
  EXPECT_EQ(access((base + ".2").c_str(), F_OK), 0);

  std::int32_t want = 0;
  ASSERT_EQ(rs->MoveFirst(), 0u);
  for (; !rs->GetEOF(); rs->MoveNext()) {
    ++want;
    ASSERT_EQ(Id(*rs), want);
    ASSERT_EQ(std::string(rs->GetFields()->GetItem("name")->GetValue()),
              "name " + std::to_string(want));
  }
  EXPECT_EQ(want, 1234);
  ASSERT_EQ(rs->MoveLast(), 0u);
  // want enters at 1234 and drops by one after each comparison, so ids 1234 down to 1 leave it at
  // 0. A skipped or repeated row fails at once.
  for (; !rs->GetBOF(); rs->MovePrevious()) ASSERT_EQ(Id(*rs), want--);
  EXPECT_EQ(want, 0);
  std::uint32_t page = r->ulPageSize;
  // Both sides of the first page boundary, the end of the second page, both ends of the set and
  // its middle, in an order that jumps back and forth. Ids run from 1 without gaps, so id and
  // position are equal. 2 * page must stay within 1234, which means pages of at most 617 rows.
  for (std::uint32_t pos : {page + 1, 1u, 1234u, 2 * page, page, 617u}) {
    ASSERT_EQ(rs->Move(pos), 0u);
    EXPECT_EQ(Id(*rs), std::int32_t(pos));
  }
  // Destroying the record set must also remove its page files.
  rs.reset();
  for (int k = 1; k <= 4; ++k) EXPECT_NE(access((base + "." + std::to_string(k)).c_str(), F_OK), 0);
}

TEST_F(RecordSetOnAdapter, ValuesArriveAsTheDatabaseHoldsThem) {
  Exec("insert into " + table_ +
       " values (1, -1, 'it''s', -12345678.91, timestamp '2026-12-16 19:30:05', 'ab')");
  Exec("insert into " + table_ + " values (2, -32768, '', 0.5, null, null)");
  Exec("insert into " + table_ + " (id, small) values (3, 32767)");
  std::unique_ptr<CDRecordSet> rs =
      Select("select id, small, name, amount, at, code from " + table_ + " order by id");
  ASSERT_NE(rs, nullptr);
  // Fetched once for all rows: the fields show whichever record is current, so the same f gives
  // new values after each move.
  CDFields* f = rs->GetFields();
  // Expected texts, with nullptr for NULL. The column types shape some of them: numeric(14,2)
  // turns 0.5 into 0.50, and char(3) pads 'ab' with a blank. The empty name in row 2 must stay
  // distinct from the NULL name in row 3.
  struct Row {
    const char *small, *name, *amount, *at, *code;
  } rows[] = {{"-1", "it's", "-12345678.91", "2026/12/16 19:30:05", "ab "},
              {"-32768", "", "0.50", nullptr, nullptr},
              {"32767", nullptr, nullptr, nullptr, nullptr}};
  auto text = [](const char* v) { return std::string(v ? v : "<null>"); };
  for (const Row& row : rows) {
    ASSERT_FALSE(rs->GetEOF());
    EXPECT_EQ(text(f->GetItem("small")->GetValue()), text(row.small));
    EXPECT_EQ(text(f->GetItem("name")->GetValue()), text(row.name));
    EXPECT_EQ(text(f->GetItem("amount")->GetValue()), text(row.amount));
    EXPECT_EQ(text(f->GetItem("at")->GetValue()), text(row.at));
    EXPECT_EQ(text(f->GetItem("code")->GetValue()), text(row.code));
    ASSERT_EQ(rs->MoveNext(), 0u);
  }
  EXPECT_TRUE(rs->GetEOF());
  // The binary value has the width of the column's type.
  ASSERT_EQ(rs->MoveFirst(), 0u);
  CDField* small = f->GetItem("small");
  // GetValue is given no size, so the variable has to match the reported type. A smallint may
  // arrive as either type.
  if (small->GetType() == qgSmallInt) {
    std::int16_t v = 0;
    ASSERT_EQ(small->GetValue(&v), 0u);
    EXPECT_EQ(v, -1);
  } else {
    ASSERT_EQ(small->GetType(), std::uint32_t{qgInteger});
    std::int32_t v = 0;
    ASSERT_EQ(small->GetValue(&v), 0u);
    EXPECT_EQ(v, -1);
  }
}

TEST_F(RecordSetOnAdapter, StatementsOutsideATransactionCommitAtOnce) {
  CDConnection other;
  ASSERT_EQ(other.OpenSession(nullptr), 0u);
  // Counts on the other session, which sees only committed rows. Without a record set it gives an
  // empty text, which matches no expected count.
  auto count = [&] {
    std::unique_ptr<CDRecordSet> rs = Select("select count(*) as n from " + table_, &other);
    return rs ? std::string(rs->GetFields()->GetItem("n")->GetValue()) : "";
  };
  EXPECT_EQ(Exec("insert into " + table_ + " (id) values (1)"), 1u);
  EXPECT_EQ(count(), "1");

  ASSERT_EQ(c_.BeginTransaction(), 0u);
  // The insert reports its row to c_, yet the other session still counts 1 before and after the
  // rollback.
  EXPECT_EQ(Exec("insert into " + table_ + " (id) values (2)"), 1u);
  EXPECT_EQ(count(), "1");
  ASSERT_EQ(c_.RollbackTransaction(), 0u);
  EXPECT_EQ(count(), "1");

  ASSERT_EQ(c_.BeginTransaction(), 0u);
  ULONG n = 0;
  // One string carries both arguments, parted by \v: the text up to the dashes is the name and 1
  // is the id. The quote must reach the row as plain text and not end a literal.
  ASSERT_EQ(c_.Execute(("update " + table_ + " set name = %s where id = %s").c_str(),
                       "x'; drop table y; --\v1", &n, nullptr),
            0u)
      << (c_.GetErrorMsg() ? c_.GetErrorMsg() : "");
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(c_.CommitTransaction(), 0u);
  std::unique_ptr<CDRecordSet> rs = Select("select name from " + table_ + " where id = 1", &other);
  ASSERT_NE(rs, nullptr);
  EXPECT_STREQ(rs->GetFields()->GetItem("name")->GetValue(), "x'; drop table y; --");
}

TEST_F(RecordSetOnAdapter, AFailedSelectLeavesTheConnectionUsable) {
  Exec("insert into " + table_ + " (id) select g from generate_series(1, 1500) g");
  CDRecordSet* rs = nullptr;
  // Divides by zero at id 1200 of 1500, so the statement fails while it runs and not when it is
  // parsed.
  std::string bad = "select 100 / (id - 1200) as q from " + table_ + " order by id";
  EXPECT_NE(c_.Execute(bad.c_str(), static_cast<ULONG*>(nullptr), &rs), 0u);
  // No partial result may reach the caller.
  EXPECT_EQ(rs, nullptr);
  EXPECT_NE(c_.GetErrorMsg(), nullptr);
  std::unique_ptr<CDRecordSet> good = Select("select count(*) as n from " + table_);
  ASSERT_NE(good, nullptr);
  EXPECT_STREQ(good->GetFields()->GetItem("n")->GetValue(), "1500");
}

TEST_F(RecordSetOnAdapter, AReplyCutByTheAdapterIsDroppedWithItsConnection) {
  std::string dir = AdapterEnv::ProgramDir() + "/tmp";
  // Counts the entries starting with _qzdbo in the numbered directories 0 to 499 under tmp; those
  // that don't exist are skipped.
  auto pageFiles = [&] {
    int n = 0;
    for (int b = 0; b < 500; ++b) {
      DIR* d = opendir((dir + "/" + std::to_string(b)).c_str());
      if (!d) continue;
      while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "_qzdbo", 6) == 0;
      closedir(d);
    }
    return n;
  };
  // Row 1800 takes seconds to make; the adapter dies while the reply is on
  // its way.
  std::thread killer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    AdapterEnv::KillDaemon();
  });
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = c_.Execute(
      "select g, (select 1 from pg_sleep(case when g = 1800 then 6 else 0 end)) as s "
      "from generate_series(1, 3000) g",
      static_cast<ULONG*>(nullptr), &rs);
  // Joined before any check, since destroying a thread that is still joinable ends the program.
  killer.join();
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(rs, nullptr);
  EXPECT_EQ(pageFiles(), 0);
  // Nothing more is read from that channel.
  ULONG n = 0;
  EXPECT_EQ(c_.Execute("select 1", &n, &rs), QZ_DB_NO_SESSION);
  EXPECT_EQ(c_.GetCQZPipeSock(), nullptr);
}

}  // namespace
