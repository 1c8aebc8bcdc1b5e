// Statements, paged results, count-and-paginate, reserved-word substitution
// and stored-procedure calls through a real qzoraexe daemon on the test
// PostgreSQL server, from a CDConnection in this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/dbchannel_msg.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

using namespace std::chrono_literals;

class ExecDaemonTest : public AdapterDaemonTest {
 protected:
  void SetUp() override {
    EnterProgramDir();
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    WriteLogin(LoginEntry());
    CopyFunctionFile();
    OpenProbe();
    suffix_ = std::to_string(getpid());
    Exec("CREATE TABLE qzt_exec_" + suffix_ + " (id integer not null, name varchar(10))");
    Exec("CREATE FUNCTION qzt_exec_fn_" + suffix_ +
         "(p integer, inout io varchar) language plpgsql as $$ begin io := io || '-' || p; end $$");
    LaunchOnFifo("[system]\nNUM_DB_CONNECTION=2\nMAX_RECORD_PER_ROWSET=4\n"
                 "TOTAL_MAX_COUNT_PER_ROWSET=10\n");
  }
  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen()) {
      Exec("DROP TABLE IF EXISTS qzt_exec_" + suffix_);
      Exec("DROP FUNCTION IF EXISTS qzt_exec_fn_" + suffix_);
    }
    LeaveProgramDir();
  }

  // Sends one message and reads the return block; *text gets its error text.
  std::uint32_t Send(CDConnection& c, const std::string& msg, std::string* text = nullptr) {
    std::uint32_t rc = c.GetCQZPipeSock()->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size()));
    if (rc != 0) return rc;
    std::uint32_t code = 0;
    std::string t;
    rc = ReadReturnBlock(c.Reader(), &code, &t);
    if (text) *text = t;
    return rc ? rc : code;
  }
  DBStatementRequest Req(CDConnection& c, std::uint32_t code, const std::string& sql, const std::string& params = {}) {
    DBStatementRequest r;
    r.ulCode = code;
    r.ulSessionIndex = c.GetCurrentServerIndex();
    r.ulReservedWord = 0;
    r.sql = sql;
    r.params = params;
    return r;
  }
  std::vector<std::int32_t> Ids(const DBResultStream& s) {
    std::vector<std::int32_t> ids;
    for (std::uint32_t i = 0; i < s.RowCount(); ++i) {
      std::vector<DBValue> v;
      EXPECT_EQ(DecodeRow(s.fields, s.Row(i), &v), 0u);
      ids.push_back(v[0].lNumber);
    }
    return ids;
  }

  std::string suffix_;
};

TEST_F(ExecDaemonTest, StatementsPagesAndProceduresAcrossProcesses) {
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
  const std::string table = "qzt_exec_" + suffix_;

  // Inserts with parameters: the return block, then the rows changed.
  for (int i = 1; i <= 12; ++i) {
    DBStatementRequest r = Req(c, RDB_EXEC_WITH_PARAM, "insert into " + table + " values (%s, '%s')",
                               std::to_string(i) + "\v" + (i % 2 ? "odd" : ""));
    ASSERT_EQ(Send(c, EncodeStatement(r)), 0u) << Output();
    std::uint32_t rows = 0;
    ASSERT_EQ(c.RData_ULONG(c.GetCQZPipeSock(), &rows), 0u);
    EXPECT_EQ(rows, 1u);
  }
  ASSERT_EQ(c.CommitTransaction(), QZ_DB_NO_TRANSACTION);  // none open: the statements committed alone

  // A query in batches of MAX_RECORD_PER_ROWSET, cut at TOTAL_MAX_COUNT_PER_ROWSET.
  {
    DBStatementRequest r = Req(c, RDB_EXEC_NO_PARAM, "select id, name from " + table + " order by id");
    ASSERT_EQ(Send(c, EncodeStatement(r)), 0u) << Output();
    DBResultStream s;
    ASSERT_EQ(ReadResultStream(c.Reader(), false, &s), 0u);
    EXPECT_EQ(s.ulBatchSize, 4u);
    EXPECT_EQ(s.batchCounts, (std::vector<std::uint32_t>{4, 4, 2}));
    EXPECT_TRUE(s.bTruncated);
    EXPECT_EQ(Ids(s), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::vector<DBValue> v;
    ASSERT_EQ(DecodeRow(s.fields, s.Row(1), &v), 0u);
    EXPECT_TRUE(v[1].bNull);  // the empty parameter was bound as NULL
  }
  // Streamed with the caller's batch size and maximum.
  {
    DBStatementRequest r = Req(c, RDB_EXEC_PAGINATION_WITH_PARAM,
                               "select id from " + table + " where name = '%s' order by id", "odd");
    r.lPageSize = 2;
    r.ulMaxRowCount = 5;
    ASSERT_EQ(Send(c, EncodeStatement(r)), 0u) << Output();
    DBResultStream s;
    ASSERT_EQ(ReadResultStream(c.Reader(), false, &s), 0u);
    EXPECT_EQ(s.batchCounts, (std::vector<std::uint32_t>{2, 2, 1}));
    EXPECT_TRUE(s.bTruncated);
    EXPECT_EQ(Ids(s), (std::vector<std::int32_t>{1, 3, 5, 7, 9}));
  }
  // Count and paginate: page 1 with the total, page 3 without.
  for (std::uint32_t page : {1u, 3u}) {
    DBStatementRequest r =
        Req(c, RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM, "select id from " + table + " where id > %s order by id", "1");
    r.lPageSize = 5;
    r.ulPageNo = page;
    r.ulCheckRowCount = 2;
    ASSERT_EQ(Send(c, EncodeStatement(r)), 0u) << Output();
    DBResultStream s;
    ASSERT_EQ(ReadResultStream(c.Reader(), true, &s), 0u);
    if (page == 1) {
      EXPECT_EQ(Ids(s), (std::vector<std::int32_t>{2, 3, 4, 5, 6}));
      EXPECT_EQ(s.ulTotal, 11u);
    } else {
      EXPECT_EQ(Ids(s), (std::vector<std::int32_t>{12}));
      EXPECT_EQ(s.ulTotal, 0u);
    }
  }
  // Reserved words expanded from the daemon's dat/qzorafunc.dat.
  {
    DBStatementRequest r = Req(c, RDB_EXEC_WITH_PARAM, "select $$QZ_TO_NUMBER('%s' $$QZ_AS_INT) + 1 as n", "41");
    r.ulReservedWord = 1;
    ASSERT_EQ(Send(c, EncodeStatement(r)), 0u) << Output();
    DBResultStream s;
    ASSERT_EQ(ReadResultStream(c.Reader(), false, &s), 0u);
    EXPECT_EQ(Ids(s), (std::vector<std::int32_t>{42}));
  }
  // A stored routine with an input and an input-output value.
  {
    DBProcRequest r;
    r.ulSessionIndex = c.GetCurrentServerIndex();
    r.name = "qzt_exec_fn_" + suffix_;
    DBProcParam p{"p", qgParamInput, qgInteger, 1, "7"};
    DBProcParam io{"io", qgParamInputOutput, qgVarChar, 20, "ab"};
    io.ulSize = 20;
    io.value.resize(20, '\0');
    r.params = {p, io};
    ASSERT_EQ(Send(c, EncodeProcRequest(r)), 0u) << Output();
    std::vector<DBProcOutValue> out;
    ASSERT_EQ(ReadProcReplyValues(c.Reader(), r.params, &out), 0u);
    EXPECT_EQ(out[1].text, "ab-7");
  }
  // A name that is not a routine's changes nothing and is refused.
  {
    DBProcRequest r;
    r.ulSessionIndex = c.GetCurrentServerIndex();
    r.name = "qzt_exec_fn_" + suffix_ + "(); drop table " + table;
    std::string text;
    EXPECT_NE(Send(c, EncodeProcRequest(r), &text), 0u);
    EXPECT_FALSE(text.empty());
  }
  // A failing statement answers once with its code and text; the channel goes on.
  {
    std::string text;
    EXPECT_EQ(Send(c, EncodeStatement(Req(c, RDB_EXEC_NO_PARAM, "select * from qzt_exec_missing")), &text),
              QZ_DB_NOT_EXIST_TABLENAME);
    EXPECT_NE(text.find("qzt_exec_missing"), std::string::npos) << text;
    DBStatementRequest r = Req(c, RDB_EXEC_NO_PARAM, "select count(*) from " + table);
    ASSERT_EQ(Send(c, EncodeStatement(r)), 0u);
    DBResultStream s;
    ASSERT_EQ(ReadResultStream(c.Reader(), false, &s), 0u);
    EXPECT_EQ(Ids(s), (std::vector<std::int32_t>{12}));
  }
  EXPECT_EQ(c.CloseSession(), 0u);
}

}  // namespace
