// Record sets edited and written back through the real adapter: after a
// batch the rows in PostgreSQL are what the record set says, values with
// quotes are bound, changed keys and NULL keys find their rows, and a batch
// that fails leaves both the database and the record set as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

class EditOnAdapter : public testing::Test {
 protected:
  // The tables carry names the write-back knows ("sample" keyed by field1,
  // "cond" by procid and condseq) in a schema of this test process, which
  // the editing connection puts first on its search path.
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    schema_ = AdapterEnv::Table("qzt_edit");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    ASSERT_EQ(check_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    Exec("create table " + schema_ +
         ".sample (field1 varchar(10), field2 integer unique, memo varchar(40))");
    Exec("create table " + schema_ + ".cond (procid integer, condseq integer, state char(1))");
    Exec("set search_path to " + schema_ + ", public");
  }
  void TearDown() override {
    if (IsSkipped() || c_.GetActiveConnCnt() == 0) return;
    Exec("drop schema if exists " + schema_ + " cascade", &check_);
  }
  void Exec(const std::string& sql, CDConnection* c = nullptr) {
    ULONG n = 0;
    CDConnection* on = c ? c : &c_;
    ASSERT_EQ(on->Execute(sql.c_str(), &n, nullptr), 0u)
        << sql << ": " << (on->GetErrorMsg() ? on->GetErrorMsg() : "");
  }
  std::unique_ptr<CDRecordSet> Select(const std::string& sql, CDConnection* c = nullptr) {
    CDRecordSet* rs = nullptr;
    CDConnection* on = c ? c : &c_;
    EXPECT_EQ(on->Execute(sql.c_str(), static_cast<ULONG*>(nullptr), &rs), 0u)
        << sql << ": " << (on->GetErrorMsg() ? on->GetErrorMsg() : "");
    return std::unique_ptr<CDRecordSet>(rs);
  }
  // Every row of a table as "a|b|c" lines, read on the other connection.
  std::vector<std::string> Rows(const std::string& table, const std::string& order) {
    std::unique_ptr<CDRecordSet> rs =
        Select("select * from " + schema_ + "." + table + " order by " + order, &check_);
    return rs ? qztest::RowLines(*rs) : std::vector<std::string>{};
  }
  static void Put(CDRecordSet& rs, const char* field, const char* value) {
    ASSERT_EQ(rs.GetFields()->GetItem(field)->PutValue(value, 1), 0u) << field;
  }
  // Moves to the row whose field1 has the value.
  static void Find(CDRecordSet& rs, const std::string& key) {
    for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
      const char* v = rs.GetFields()->GetItem("field1")->GetValue();
      if (v && key == v) return;
    }
    FAIL() << "no row " << key;
  }

  CDConnection c_;      // edits
  CDConnection check_;  // reads what was committed
  std::string schema_;
};

TEST_F(EditOnAdapter, TheRowsInTheDatabaseAreWhatTheRecordSetSays) {
  std::unique_ptr<CDRecordSet> rs = Select("select field1, field2, memo from sample");
  ASSERT_NE(rs, nullptr);
  const char* hostile = "x'); delete from sample; --";
  struct {
    const char *f1, *f2, *memo;
  } added[] = {{"a", "1", "first"}, {"b", "2", hostile}, {"c", "3", nullptr}, {"d", "4", "gone"}};
  for (auto& r : added) {
    ASSERT_EQ(rs->AddNew(), 0u);
    Put(*rs, "field1", r.f1);
    Put(*rs, "field2", r.f2);
    Put(*rs, "memo", r.memo);
  }
  rs->Delete();  // "d": added and deleted again, never written
  unsigned long affected = 0;
  ASSERT_EQ(rs->UpdateBatch(qgAffectAll, "sample", &affected, 1), 0u)
      << (c_.GetErrorMsg() ? c_.GetErrorMsg() : "");
  EXPECT_EQ(affected, 3u);
  EXPECT_EQ(Rows("sample", "field1"),
            (std::vector<std::string>{"a|1|first", "b|2|" + std::string(hostile), "c|3|<null>"}));

  // Changes on the rows as read back: a new key, a new value, a deletion and
  // one more row.
  rs = Select("select field1, field2, memo from sample order by field1");
  ASSERT_NE(rs, nullptr);
  Find(*rs, "a");
  Put(*rs, "field1", "a2");
  Put(*rs, "memo", "it's renamed");
  Find(*rs, "b");
  rs->Delete();
  Find(*rs, "c");
  Put(*rs, "field2", "30");
  ASSERT_EQ(rs->AddNew(), 0u);
  Put(*rs, "field1", "e");
  Put(*rs, "field2", "5");
  ASSERT_EQ(rs->UpdateBatch(qgAffectAll, "sample", &affected, 1), 0u)
      << (c_.GetErrorMsg() ? c_.GetErrorMsg() : "");
  EXPECT_EQ(affected, 4u);
  EXPECT_EQ(Rows("sample", "field1"),
            (std::vector<std::string>{"a2|1|it's renamed", "c|30|<null>", "e|5|<null>"}));
  // The record set says the same: every row it shows is in the table.
  std::vector<std::string> shown;
  for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
    EXPECT_EQ(rs->GetCurrentStatus(), qgEditNone);
    shown.push_back(rs->GetFields()->GetItem("field1")->GetValue());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"a2", "c", "e"}));
  // A row whose key changed once more is found by the key now stored.
  Find(*rs, "a2");
  Put(*rs, "field1", "a3");
  ASSERT_EQ(rs->UpdateCurrentRecord(qgAffectUpdate, "sample", &affected, 1), 0u);
  EXPECT_EQ(affected, 1u);
  EXPECT_EQ(Rows("sample", "field1")[0], "a3|1|it's renamed");
}

TEST_F(EditOnAdapter, NullKeysMatchWithIsNull) {
  Exec("insert into cond values (null, 1, 'A'), (5, 2, 'B'), (5, null, 'C')");
  std::unique_ptr<CDRecordSet> rs = Select("select procid, condseq, state from cond order by state");
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->MoveFirst(), 0u);
  Put(*rs, "state", "Z");  // procid NULL
  ASSERT_EQ(rs->MoveNext(), 0u);
  rs->Delete();  // 5, 2
  ASSERT_EQ(rs->MoveNext(), 0u);
  Put(*rs, "state", "Y");  // condseq NULL
  unsigned long affected = 0;
  ASSERT_EQ(rs->UpdateBatch(qgAffectAll, "cond", &affected, 1), 0u)
      << (c_.GetErrorMsg() ? c_.GetErrorMsg() : "");
  EXPECT_EQ(affected, 3u);
  EXPECT_EQ(Rows("cond", "state"), (std::vector<std::string>{"5|<null>|Y", "<null>|1|Z"}));
}

// The statement lines follow the switch file as it is at each write-back,
// made and removed while the process runs.
TEST_F(EditOnAdapter, StatementLinesFollowTheSwitchFileAtEachWrite) {
  const std::string flag = AdapterEnv::ProgramDir() + "/_DEBUG_QZDBO_RECORDSET";
  std::unique_ptr<CDRecordSet> rs = Select("select field1, field2, memo from sample");
  ASSERT_NE(rs, nullptr);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const bool on = i % 2 == 1;
    if (on) qztest::WriteFile(flag, "");
    ASSERT_EQ(rs->AddNew(), 0u);
    Put(*rs, "field1", std::to_string(i).c_str());
    Put(*rs, "field2", std::to_string(i).c_str());
    unsigned long affected = 0;
    testing::internal::CaptureStdout();
    const std::uint32_t rc = rs->UpdateBatch(qgAffectAll, "sample", &affected, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ::unlink(flag.c_str());
    ASSERT_EQ(rc, 0u) << (c_.GetErrorMsg() ? c_.GetErrorMsg() : "");
    EXPECT_EQ(out.find("RECORDSET-INSERT: query [") != std::string::npos, on) << out;
  }
  EXPECT_EQ(Rows("sample", "field1").size(), 6u);
}

TEST_F(EditOnAdapter, AFailedBatchLeavesDatabaseAndRecordSetAsTheyWere) {
  Exec("insert into sample values ('a', 1, 'one'), ('b', 2, 'two'), ('c', 3, 'three')");
  std::unique_ptr<CDRecordSet> rs = Select("select field1, field2, memo from sample order by field1");
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->MoveFirst(), 0u);
  Put(*rs, "memo", "changed");
  ASSERT_EQ(rs->MoveNext(), 0u);
  Put(*rs, "field2", "3");  // collides with row c
  ASSERT_EQ(rs->Move(3), 0u);
  unsigned long affected = 0;
  EXPECT_NE(rs->UpdateBatch(qgAffectAll, "sample", &affected, 1), 0u);
  EXPECT_FALSE(c_.IsTransactionStarted());
  EXPECT_EQ(Rows("sample", "field1"),
            (std::vector<std::string>{"a|1|one", "b|2|two", "c|3|three"}));
  EXPECT_EQ(rs->GetCurrentRecordNo(), 3u);
  ASSERT_EQ(rs->Move(1), 0u);
  EXPECT_EQ(rs->GetCurrentStatus(), qgEditUpdate);
  EXPECT_TRUE(rs->GetFields()->GetItem("memo")->IsDirty());
  ASSERT_EQ(rs->Move(2), 0u);
  EXPECT_EQ(rs->GetCurrentStatus(), qgEditUpdate);

  // Mended, the same edits go through.
  Put(*rs, "field2", "20");
  ASSERT_EQ(rs->UpdateBatch(qgAffectAll, "sample", &affected, 1), 0u)
      << (c_.GetErrorMsg() ? c_.GetErrorMsg() : "");
  EXPECT_EQ(affected, 2u);
  EXPECT_EQ(Rows("sample", "field1"),
            (std::vector<std::string>{"a|1|changed", "b|20|two", "c|3|three"}));
}

}  // namespace
