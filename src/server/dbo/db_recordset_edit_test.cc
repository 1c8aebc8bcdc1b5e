#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

struct Col {
  std::string name;
  int type;  // DBFT_*
  int len;
};

// Column-structure text of a record set.
std::string Struct(const std::vector<Col>& cols) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(cols.size()));
  std::string s = buf;
  for (const Col& c : cols) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(c.name.size()));
    s += buf + c.name;
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", c.type, c.len, 1);
    s += buf;
  }
  return s;
}

// Sets the current row's columns from texts ("\x01" leaves a column alone,
// nullptr stores NULL).
void Put(CDRecordSet& rs, const std::vector<const char*>& values, int bDirty = 1) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] != nullptr && std::strcmp(values[i], "\x01") == 0) continue;
    ASSERT_EQ(rs.GetFields()->GetItemByIndex(i)->PutValue(values[i], bDirty), 0u);
  }
}

// Adds rows as if they came from the database: unchanged, nothing dirty.
void AddStored(CDRecordSet& rs, const std::vector<std::vector<const char*>>& rows) {
  for (const auto& r : rows) {
    ASSERT_EQ(rs.AddNew(), 0u);
    Put(rs, r, 0);
    rs.CleanCurrentStatus();
  }
}

// Texts taken from a statement queue, in order.
std::vector<std::string> Drain(CDUtil& q) {
  std::vector<std::string> out;
  while (const char* s = q.GetString()) out.push_back(s);
  return out;
}

const std::string VT = "\v";

class RecordSetEdit : public ::testing::Test {
 protected:
  void SetUp() override { setenv("CORVANE", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("CORVANE"); }
  qztest::TempDir dir_;
};

TEST_F(RecordSetEdit, InsertStatementBindsEveryValue) {
  CDRecordSet rs(Struct({{"userid", DBFT_VARCHAR, 10}, {"seq", DBFT_INTEGER, 4},
                         {"memo", DBFT_VARCHAR, 40}, {"flag", DBFT_SMALLINT, 2}})
                     .c_str());
  ASSERT_EQ(rs.AddNew(), 0u);
  EXPECT_EQ(rs.GetCurrentStatus(), qgEditAdd);
  Put(rs, {"u1", "7", nullptr, "\x01"});
  CDUtil q;
  ASSERT_EQ(rs.MakeInsertStmt(&q, "member", 1), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{
                          "insert into member ( userid,seq,memo ) values ( '%s' , %s ,null ) ",
                          "u1" + VT + "7"}));
  // bClean cleared the dirty bytes: a second insert has nothing to write.
  CDUtil q2;
  ASSERT_EQ(rs.MakeInsertStmt(&q2, "member", 0), 0u);
  EXPECT_EQ(q2.GetCount(), 0u);

  // Quotes travel inside the parameter text; the statement stays the same.
  ASSERT_EQ(rs.AddNew(), 0u);
  Put(rs, {"x' or '1", "-3", "a'); drop table member; --", "-1"});
  CDUtil q3;
  ASSERT_EQ(rs.MakeInsertStmt(&q3, "member", 0), 0u);
  EXPECT_EQ(Drain(q3), (std::vector<std::string>{
                           "insert into member ( userid,seq,memo,flag ) values ( '%s' , %s , '%s' , '%s'  ) ",
                           "x' or '1" + VT + "-3" + VT + "a'); drop table member; --" + VT + "-1"}));

  // A value holding the separator would shift the values after it.
  Put(rs, {"a\vb", "\x01", "\x01", "\x01"});
  CDUtil q4;
  EXPECT_EQ(rs.MakeInsertStmt(&q4, "member", 0), std::uint32_t(QZ_INVALID_VALUE));
  EXPECT_EQ(q4.GetCount(), 0u);
}

TEST_F(RecordSetEdit, UpdateAndDeleteFindTheRowByItsStoredKey) {
  CDRecordSet rs(Struct({{"memberid", DBFT_VARCHAR, 10}, {"name", DBFT_VARCHAR, 20}}).c_str());
  AddStored(rs, {{"m1", "old"}, {"m2", "two"}});
  ASSERT_EQ(rs.GetPrimaryKeyInfo("MEMBER"), 0u);

  ASSERT_EQ(rs.Move(1), 0u);
  Put(rs, {"\x01", "O'Brien"});
  EXPECT_EQ(rs.GetCurrentStatus(), qgEditUpdate);
  CDUtil q;
  ASSERT_EQ(rs.MakeUpdateStmt(&q, "member", 0), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"update member set name = '%s'  where memberid = '%s' ",
                                                "O'Brien" + VT + "m1"}));

  // A changed key: the new value is set, the row is found by the old one.
  Put(rs, {"m9", "\x01"});
  CDUtil q2;
  ASSERT_EQ(rs.MakeUpdateStmt(&q2, "member", 0), 0u);
  EXPECT_EQ(Drain(q2),
            (std::vector<std::string>{
                "update member set memberid = '%s' ,name = '%s'  where memberid = '%s' ",
                "m9" + VT + "O'Brien" + VT + "m1"}));
  rs.Delete();
  CDUtil q3;
  ASSERT_EQ(rs.MakeDeleteStmt(&q3, "member"), 0u);
  EXPECT_EQ(Drain(q3), (std::vector<std::string>{"delete from member where memberid = '%s' ", "m1"}));

  // A NULL changed value is written as null, not bound.
  ASSERT_EQ(rs.Move(2), 0u);
  Put(rs, {"\x01", nullptr});
  CDUtil q4;
  ASSERT_EQ(rs.MakeUpdateStmt(&q4, "member", 0), 0u);
  EXPECT_EQ(Drain(q4), (std::vector<std::string>{"update member set name = null  where memberid = '%s' ", "m2"}));
}

TEST_F(RecordSetEdit, IntegerKeysAndNullKeys) {
  CDRecordSet rs(Struct({{"procid", DBFT_INTEGER, 4}, {"witemseq", DBFT_INTEGER, 4},
                         {"state", DBFT_CHAR, 1}})
                     .c_str());
  AddStored(rs, {{"10", "3", "R"}, {nullptr, "4", "S"}});
  ASSERT_EQ(rs.GetPrimaryKeyInfo("witem"), 0u);
  ASSERT_EQ(rs.Move(1), 0u);
  CDUtil q;
  ASSERT_EQ(rs.MakeDeleteStmt(&q, "witem"), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"delete from witem where procid = %s  and witemseq = %s ",
                                                "10" + VT + "3"}));
  ASSERT_EQ(rs.Move(2), 0u);
  Put(rs, {"\x01", "\x01", "C"});
  CDUtil q2;
  ASSERT_EQ(rs.MakeUpdateStmt(&q2, "witem", 0), 0u);
  EXPECT_EQ(Drain(q2), (std::vector<std::string>{
                           "update witem set state = '%s'  where procid is null  and witemseq = %s ",
                           "C" + VT + "4"}));
}

// Ids are written back as their unsigned values, in the keys and in the
// changed columns alike; another integer column keeps its sign.
TEST_F(RecordSetEdit, UnsignedIdsAreWrittenBackWhole) {
  CDRecordSet rs(Struct({{"procid", DBFT_INTEGER, 10}, {"witemseq", DBFT_INTEGER, 10},
                         {"fldrid", DBFT_INTEGER, 10}})
                     .c_str());
  AddStored(rs, {{"3999999999", "-1", "2147483648"}});
  ASSERT_EQ(rs.GetPrimaryKeyInfo("witem"), 0u);
  ASSERT_EQ(rs.Move(1), 0u);
  Put(rs, {"\x01", "\x01", "4294967295"});
  CDUtil q;
  ASSERT_EQ(rs.MakeUpdateStmt(&q, "witem", 0), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"update witem set fldrid = %s  where procid = %s  and witemseq = %s ",
                                                "4294967295" + VT + "3999999999" + VT + "-1"}));
}

// Several servers share one database: a row of one server is written back
// by its server id too, never changing another server's row of the same
// numbers.
TEST_F(RecordSetEdit, RowsOfAServerAreKeyedByTheServerToo) {
  CDRecordSet rs(Struct({{"svrid", DBFT_CHAR, 10}, {"procid", DBFT_INTEGER, 4}, {"state", DBFT_CHAR, 1}}).c_str());
  AddStored(rs, {{"S1", "4", "N"}});
  ASSERT_EQ(rs.GetPrimaryKeyInfo("procs"), 0u);
  ASSERT_EQ(rs.Move(1), 0u);
  Put(rs, {"\x01", "\x01", "R"});
  CDUtil q;
  ASSERT_EQ(rs.MakeUpdateStmt(&q, "procs", 0), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{
                          "update procs set state = '%s'  where svrid = '%s'  and procid = %s ",
                          "R" + VT + "S1" + VT + "4"}));
}

TEST_F(RecordSetEdit, KeyListAndNameChecks) {
  CDRecordSet rs(Struct({{"memberid", DBFT_VARCHAR, 10}, {"a;b", DBFT_VARCHAR, 5}}).c_str());
  AddStored(rs, {{"m1", "x"}});
  EXPECT_EQ(rs.GetPrimaryKeyInfo("nosuchtable"), std::uint32_t(QZ_INVALID_VALUE));
  EXPECT_EQ(rs.GetPrimaryKeyInfo("witem"), std::uint32_t(QZ_DB_NO_PRIMARY_KEY_FIELD));
  ASSERT_EQ(rs.GetPrimaryKeyInfo("member"), 0u);
  ASSERT_EQ(rs.Move(1), 0u);
  Put(rs, {"\x01", "y"});
  CDUtil q;
  // A column name that is not a plain name never reaches a statement.
  EXPECT_EQ(rs.MakeUpdateStmt(&q, "member", 0), std::uint32_t(QZ_INVALID_VALUE));
  EXPECT_EQ(q.GetCount(), 0u);

  char* quoted = rs.GetString("it's");
  ASSERT_NE(quoted, nullptr);
  EXPECT_STREQ(quoted, "'it''s'");
  VyFree(quoted);
}

// Status marks and the count of rows neither deleted nor skipped.
TEST_F(RecordSetEdit, StatusMarksKeepTheCounts) {
  struct Case {
    QgEditModeEnum from;
    QgEditModeEnum to;
    QgEditModeEnum status;
    int shownDelta;
  } cases[] = {
      {qgEditNone, qgEditUpdate, qgEditUpdate, 0},  {qgEditNone, qgEditDelete, qgEditDelete, -1},
      {qgEditNone, qgEditSkip, qgEditSkip, -1},     {qgEditDelete, qgEditSkip, qgEditSkip, 0},
      {qgEditSkip, qgEditDelete, qgEditDelete, 0},  {qgEditDelete, qgEditNone, qgEditNone, 1},
      {qgEditSkip, qgEditUpdate, qgEditUpdate, 1},  {qgEditNone, qgEditAdd, qgEditAdd, 0},
      {qgEditDelete, qgEditDelete, qgEditDelete, 0}, {qgEditNone, qgEditAddAll, qgEditAdd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    CDRecordSet rs(Struct({{"a", DBFT_SMALLINT, 2}, {"b", DBFT_VARCHAR, 4}}).c_str());
    AddStored(rs, {{"1", "x"}, {"2", "y"}});
    rs.SetNavigateMode(0);
    ASSERT_EQ(rs.Move(1), 0u);
    rs.SetCurrentStatus(c.from);
    std::uint32_t total = rs.GetResultHandle()->ulTotalRecordCnt;
    std::uint32_t shown = rs.GetResultHandle()->ulTotalRecordCntExceptSkip;
    rs.SetCurrentStatus(c.to);
    EXPECT_EQ(rs.GetCurrentStatus(), c.status);
    EXPECT_EQ(rs.GetResultHandle()->ulTotalRecordCnt, total);
    EXPECT_EQ(static_cast<int>(rs.GetResultHandle()->ulTotalRecordCntExceptSkip),
              static_cast<int>(shown) + c.shownDelta);
  }
  // "Add all" marks each column's own dirty byte and nothing in the values.
  CDRecordSet rs(Struct({{"a", DBFT_SMALLINT, 2}, {"b", DBFT_SMALLINT, 2}}).c_str());
  AddStored(rs, {{"-1", "258"}});
  rs.SetCurrentStatus(qgEditAddAll);
  const char* row = CurrentRow(rs.GetResultHandle());
  EXPECT_EQ(std::string(row, 15), std::string("I") + "D" + std::string("\0\0\0\0\xff\xff", 6) + "D" +
                                      std::string("\0\0\0\0\x01\x02", 6));
}

TEST_F(RecordSetEdit, AddedRowsFillPagesAndNavigate) {
  CDRecordSet rs(Struct({{"n", DBFT_INTEGER, 4}, {"t", DBFT_VARCHAR, 8}}).c_str());
  ASSERT_EQ(rs.GetPageSize(), 200u);
  const int kRows = 450;
  for (int i = 1; i <= kRows; ++i) {
    ASSERT_EQ(rs.AddNew(), 0u) << i;
    ASSERT_EQ(rs.GetCurrentRecordNo(), static_cast<std::uint32_t>(i));
    std::string t = "r" + std::to_string(i);
    Put(rs, {std::to_string(i).c_str(), t.c_str()});
  }
  EXPECT_EQ(rs.GetRecordCount(), static_cast<std::uint32_t>(kRows));
  int seen = 0;
  for (std::uint32_t rc = rs.MoveFirst(); !rs.GetEOF(); rc = rs.MoveNext()) {
    ASSERT_EQ(rc, 0u);
    ++seen;
    std::int32_t n = 0;
    ASSERT_EQ(rs.GetFields()->GetItem("n")->GetValue(&n), 0u);
    EXPECT_EQ(n, seen);
    EXPECT_EQ(std::string(rs.GetFields()->GetItem("t")->GetValue()), "r" + std::to_string(seen));
    EXPECT_EQ(rs.GetCurrentStatus(), qgEditAdd);
  }
  EXPECT_EQ(seen, kRows);
  ASSERT_EQ(rs.Move(201), 0u);
  std::int32_t n = 0;
  rs.GetFields()->GetItem("n")->GetValue(&n);
  EXPECT_EQ(n, 201);
  ASSERT_EQ(rs.MovePrevious(), 0u);
  rs.GetFields()->GetItem("n")->GetValue(&n);
  EXPECT_EQ(n, 200);
}

// ---- write-back over a scripted adapter ------------------------------------

// The scripted adapter on a loopback port for one channel (session index 2)
// that logs every message ("85003", "85113 <sql>|<params>", "85004",
// "85005") and answers the statement numbered failAt (from 1) with an error,
// every other statement with one affected row.
class ScriptAdapter : public qztest::ScriptedAdapter {
 public:
  ScriptAdapter() : ScriptedAdapter(Sessions()) {
    SetHandler([this](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
      std::string entry = std::to_string(m.code);
      std::string reply = EncodeReturnBlock(0);
      std::lock_guard<std::mutex> l(logMu_);
      if (m.code == RDB_EXEC_WITH_PARAM || m.code == RDB_EXEC_NO_PARAM) {
        entry += " " + m.statement.sql + "|" + m.statement.params;
        if (++statements_ == failAt_) {
          reply = EncodeReturnBlock(1, "scripted failure");
        } else {
          std::uint32_t one = 1;
          reply += std::string(reinterpret_cast<char*>(&one), 4);
        }
      }
      log_.push_back(entry);
      return write(reply.data(), static_cast<std::uint32_t>(reply.size())) == 0;
    });
  }
  void SetFailAt(int n) {
    std::lock_guard<std::mutex> l(logMu_);
    failAt_ = n;
    statements_ = 0;
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(logMu_);
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }

 private:
  static Options Sessions() {
    Options o;
    o.sessions = {2};
    return o;
  }
  std::mutex logMu_;
  int failAt_ = 0;
  int statements_ = 0;
  std::vector<std::string> log_;
};

class WriteBack : public RecordSetEdit {
 protected:
  void SetUp() override {
    RecordSetEdit::SetUp();
    adapter_.UseAsDefault();
    // A connection takes the channel kind and port when it is made.
    conn_ = std::make_unique<CDConnection>();
    ASSERT_EQ(conn_->OpenSession(nullptr), 0u);
  }
  void TearDown() override {
    if (conn_) conn_->CloseSession();
    RecordSetEdit::TearDown();
  }
  // Rows 1 and 2 stored; 2 changed, 1 deleted; 3 added; 4 added and deleted.
  void Edit(CDRecordSet& rs) {
    rs.PutRefActiveConnection(conn_.get());
    AddStored(rs, {{"m1", "one"}, {"m2", "two"}});
    ASSERT_EQ(rs.Move(2), 0u);
    Put(rs, {"\x01", "zwei"});
    ASSERT_EQ(rs.Move(1), 0u);
    rs.Delete();
    ASSERT_EQ(rs.AddNew(), 0u);
    Put(rs, {"m3", "three"});
    ASSERT_EQ(rs.AddNew(), 0u);
    Put(rs, {"m4", "four"});
    rs.Delete();
  }
  std::string Statuses(CDRecordSet& rs) {
    std::string s;
    VY_RESULT_STRUCT* r = rs.GetResultHandle();
    for (std::uint32_t i = 0; i < r->ulRecordCnt; ++i) {
      char c = ResultRow(r, i)[0];
      s += c ? c : '0';
    }
    return s;
  }
  ScriptAdapter adapter_;
  std::unique_ptr<CDConnection> conn_;
};

TEST_F(WriteBack, ABatchIsOneTransactionAndMarksGoOnlyAfterItsCommit) {
  CDRecordSet rs(Struct({{"memberid", DBFT_VARCHAR, 10}, {"name", DBFT_VARCHAR, 20}}).c_str());
  Edit(rs);
  ASSERT_EQ(rs.Move(2), 0u);
  EXPECT_EQ(Statuses(rs), "DUID");
  const std::vector<std::string> statements = {
      "85113 delete from member where memberid = '%s' |m1",
      "85113 update member set name = '%s'  where memberid = '%s' |zwei" + VT + "m2",
      "85113 insert into member ( memberid,name ) values ( '%s' , '%s'  ) |m3" + VT + "three"};

  // The second statement fails: everything is rolled back and the record
  // set keeps its marks, dirty columns and position.
  adapter_.SetFailAt(2);
  unsigned long affected = 99;
  EXPECT_EQ(rs.UpdateBatch(qgAffectAll, "member", &affected, 1), 1u);
  EXPECT_EQ(affected, 0u);
  EXPECT_EQ(adapter_.Take(),
            (std::vector<std::string>{"85003", statements[0], statements[1], "85005"}));
  EXPECT_FALSE(conn_->IsTransactionStarted());
  EXPECT_EQ(Statuses(rs), "DUID");
  EXPECT_EQ(rs.GetCurrentRecordNo(), 2u);
  EXPECT_TRUE(rs.GetFields()->GetItem("name")->IsDirty());

  // Again without a failure: one transaction, then the marks are cleared and
  // the deleted rows stay hidden.
  adapter_.SetFailAt(0);
  ASSERT_EQ(rs.UpdateBatch(qgAffectAll, "member", &affected, 1), 0u);
  EXPECT_EQ(affected, 3u);
  std::vector<std::string> expected = {"85003"};
  expected.insert(expected.end(), statements.begin(), statements.end());
  expected.push_back("85004");
  EXPECT_EQ(adapter_.Take(), expected);
  EXPECT_EQ(Statuses(rs), "S00S");
  EXPECT_FALSE(rs.GetFields()->GetItem("name")->IsDirty());
  EXPECT_EQ(rs.GetRecordCount(), 2u);
  // Nothing is left to write.
  ASSERT_EQ(rs.UpdateBatch(qgAffectAll, "member", &affected, 1), 0u);
  EXPECT_EQ(affected, 0u);
  EXPECT_TRUE(adapter_.Take().empty());
}

TEST_F(WriteBack, MasksAndTheCallersTransaction) {
  CDRecordSet rs(Struct({{"memberid", DBFT_VARCHAR, 10}, {"name", DBFT_VARCHAR, 20}}).c_str());
  Edit(rs);
  unsigned long affected = 0;
  // qgAffectCurrent writes nothing.
  ASSERT_EQ(rs.UpdateBatch(qgAffectCurrent, "member", &affected, 1), 0u);
  EXPECT_TRUE(adapter_.Take().empty());

  // Inside the caller's transaction: no begin or commit of its own. Without
  // bClean the marks stay.
  ASSERT_EQ(conn_->BeginTransaction(), 0u);
  adapter_.Take();
  ASSERT_EQ(rs.UpdateBatch(qgAffectInsert, "member", &affected, 0), 0u);
  EXPECT_EQ(adapter_.Take(),
            (std::vector<std::string>{
                "85113 insert into member ( memberid,name ) values ( '%s' , '%s'  ) |m3" + VT + "three"}));
  EXPECT_EQ(Statuses(rs), "DUID");
  ASSERT_EQ(conn_->CommitTransaction(), 0u);
  adapter_.Take();

  // The current row alone, after its key changed: found by the stored key.
  ASSERT_EQ(rs.Move(2), 0u);
  Put(rs, {"m22", "\x01"});
  ASSERT_EQ(rs.UpdateCurrentRecord(qgAffectUpdate, "member", &affected, 1), 0u);
  EXPECT_EQ(adapter_.Take(),
            (std::vector<std::string>{"85003",
                                      "85113 update member set memberid = '%s' ,name = '%s'  where "
                                      "memberid = '%s' |m22" + VT + "zwei" + VT + "m2",
                                      "85004"}));
  EXPECT_EQ(rs.GetCurrentStatus(), qgEditNone);
  // Written back, the new key is the stored one.
  Put(rs, {"\x01", "zwo"});
  ASSERT_EQ(rs.UpdateCurrentRecord(qgAffectUpdate, "member", &affected, 1), 0u);
  std::vector<std::string> log = adapter_.Take();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "85113 update member set name = '%s'  where memberid = '%s' |zwo" + VT + "m22");
}

}  // namespace
