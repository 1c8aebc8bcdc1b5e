// qzoraexe on the private PostgreSQL cluster, reached with CDConnection:
// statements with and without parameters, result streams with their batch
// sizes and truncation mark, paged and count-and-paginate queries, stored
// procedure calls and transactions; results of every column type read
// through the client's record sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_pagination.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

using namespace std::chrono_literals;

// Value of one keyword of a libpq connection string.
std::string DsnValue(const std::string& dsn, const std::string& key) {
  std::istringstream in(dsn);
  std::string word;
  while (in >> word) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return "";
}

class PgAdapterTest : public AdapterDaemonTest {
 protected:
  PgAdapterTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "no PostgreSQL cluster (QZ_TEST_PGDSN)";
    EnterProgramDir();
    std::string dsn = qztest::PgDsn();
    DBLOGINDATA e = LoginEntry(dsn);
    std::snprintf(e.szUserName, sizeof e.szUserName, "%s", DsnValue(dsn, "user").c_str());
    std::snprintf(e.szDatabaseName, sizeof e.szDatabaseName, "%s", DsnValue(dsn, "dbname").c_str());
    WriteLogin(e);
    CopyFunctionFile();
  }
  void TearDown() override {
    StopDaemons();
    LeaveProgramDir();
  }

  void Launch(const std::string& ini, const std::vector<std::string>& args) {
    qztest::WriteFile(dir_.file("server.ini"), ini);
    ASSERT_EQ(RunAdapter(args), 0);
  }
};

// Sends a statement; for a non-query reads the rows affected, for a query
// the whole result stream.
struct Reply {
  std::uint32_t code = 0;
  std::uint32_t rows = 0;
  DBResultStream stream;
};

Reply Send(CDConnection& c, std::uint32_t code, const std::string& sql,
           const std::string& params = "", bool query = false, std::int32_t pageSize = 0,
           std::uint32_t pageNo = 0, std::uint32_t maxRows = 0, std::uint32_t check = 1) {
  DBStatementRequest r;
  r.ulCode = code;
  r.ulSessionIndex = c.GetCurrentServerIndex();
  r.sql = sql;
  r.params = params;
  r.lPageSize = pageSize;
  r.ulPageNo = pageNo;
  r.ulMaxRowCount = maxRows;
  r.ulCheckRowCount = check;
  Reply out;
  std::string msg = EncodeStatement(r);
  out.code = c.GetCQZPipeSock()->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size()));
  if (out.code == 0) out.code = c.IsReturnOK(c.GetCQZPipeSock());
  if (out.code != 0) return out;
  if (query) {
    out.code =
        ReadResultStream(c.Reader(), code == RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM, &out.stream);
  } else {
    out.code = c.RData_ULONG(c.GetCQZPipeSock(), &out.rows);
  }
  return out;
}

std::vector<std::vector<DBValue>> Rows(const DBResultStream& s) {
  std::vector<std::vector<DBValue>> out;
  for (std::uint32_t i = 0; i < s.RowCount(); ++i) {
    std::vector<DBValue> v;
    EXPECT_EQ(DecodeRow(s.fields, s.Row(i), &v), 0u);
    out.push_back(v);
  }
  return out;
}

TEST_F(PgAdapterTest, StatementsResultStreamsProceduresAndTransactions) {
  Launch("[system]\nNUM_DB_CONNECTION=3\nMAX_RECORD_PER_ROWSET=2\nTOTAL_MAX_COUNT_PER_ROWSET=5\n",
         {"-c", "3"});
  SetDefaultDBConnectionType(true, 1, 7601);
  SetDBPipePort(0);
  CDConnection c;
  ASSERT_TRUE(qztest::WaitFor([&] { return c.TestSession(nullptr) == 0; }, 20s)) << Output();
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();

  std::string table = "chan_t" + std::to_string(getpid());
  Reply r = Send(c, RDB_EXEC_NO_PARAM,
                 "create table " + table + " (id integer, name varchar(10), at timestamp(0))");
  ASSERT_EQ(r.code, 0u) << c.GetErrorMsg() << Output();

  // With parameters: values bound to the markers, the empty one as NULL.
  for (int i = 1; i <= 7; ++i) {
    r = Send(
        c, RDB_EXEC_WITH_PARAM,
        "insert into " + table + " values (%s, '%s', to_timestamp('%s', 'YYYY/MM/DD HH24:MI:SS'))",
        JoinParams({std::to_string(i), i == 3 ? "" : "n" + std::to_string(i),
                    "2026/12/16 19:15:4" + std::to_string(i)}));
    ASSERT_EQ(r.code, 0u) << c.GetErrorMsg();
    EXPECT_EQ(r.rows, 1u);
  }

  // A query streams batches of MAX_RECORD_PER_ROWSET rows and ends truncated
  // at TOTAL_MAX_COUNT_PER_ROWSET with the row-count check on.
  r = Send(c, RDB_EXEC_NO_PARAM, "select id, name, at from " + table + " order by id", "", true);
  ASSERT_EQ(r.code, 0u) << r.stream.errorText;
  ASSERT_EQ(r.stream.fields.size(), 3u);
  EXPECT_EQ(r.stream.fields[0].wFieldType, DBFT_INTEGER);
  EXPECT_EQ(r.stream.fields[1].wFieldType, DBFT_VARCHAR);
  EXPECT_GE(r.stream.fields[1].uwFieldLen, 10);
  EXPECT_EQ(r.stream.fields[2].wFieldType, DBFT_TIMESTAMP);
  EXPECT_EQ(r.stream.ulBatchSize, 2u);
  EXPECT_EQ(r.stream.batchCounts, (std::vector<std::uint32_t>{2, 2, 1}));
  EXPECT_TRUE(r.stream.bTruncated);
  auto rows = Rows(r.stream);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], DBValue::Number(1));
  EXPECT_EQ(rows[0][1], DBValue::Text("n1"));
  EXPECT_EQ(rows[0][2], DBValue::Text("2026/12/16 19:15:41"));
  EXPECT_TRUE(rows[2][1].bNull);

  // Without the check the whole result comes, ending with 0.
  r = Send(c, RDB_EXEC_WITH_PARAM, "select id from " + table + " where id > %s order by id", "0",
           true, 0, 0, 0, 0);
  ASSERT_EQ(r.code, 0u);
  EXPECT_FALSE(r.stream.bTruncated);
  EXPECT_EQ(r.stream.RowCount(), 7u);

  // Paged: the caller's batch size and maximum.
  r = Send(c, RDB_EXEC_PAGINATION_WITH_PARAM, "select id from " + table + " order by id", "", true,
           3, 0, 4, 1);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.stream.ulBatchSize, 3u);
  EXPECT_EQ(r.stream.batchCounts, (std::vector<std::uint32_t>{3, 1}));
  EXPECT_TRUE(r.stream.bTruncated);

  // Count and paginate: page 1 of 3 rows and the total of the whole query.
  r = Send(c, RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM,
           "select id, name from " + table + " where id <= %s order by id", "6", true, 3, 1, 0, 2);
  ASSERT_EQ(r.code, 0u) << r.stream.errorText;
  EXPECT_EQ(r.stream.RowCount(), 3u);
  EXPECT_TRUE(r.stream.bHasTotal);
  EXPECT_EQ(r.stream.ulTotal, 6u);

  // A failing statement reports the mapped code and the database's text.
  r = Send(c, RDB_EXEC_NO_PARAM, "select * from no_such_table_" + table, "", true);
  EXPECT_EQ(r.code, QZ_DB_NOT_EXIST_TABLENAME);
  EXPECT_NE(c.GetErrorMsg(), nullptr);

  // Transactions: a rolled back insert is gone; begin twice is refused.
  ASSERT_EQ(c.BeginTransaction(), 0u);
  EXPECT_EQ(c.BEGINTRANS(0, 0, nullptr), QZ_DB_CANNOT_BEGIN_TRANSACTION);
  ASSERT_EQ(Send(c, RDB_EXEC_NO_PARAM, "delete from " + table).code, 0u);
  ASSERT_EQ(c.RollbackTransaction(), 0u);
  r = Send(c, RDB_EXEC_NO_PARAM, "select count(*) from " + table, "", true, 0, 0, 0, 2);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(Rows(r.stream)[0][0], DBValue::Number(7));

  // A stored function with a return value, and a procedure with an
  // input-output parameter.
  ASSERT_EQ(Send(c, RDB_EXEC_NO_PARAM,
                 "create or replace function " + table +
                     "_f(p_in varchar) returns varchar language plpgsql as "
                     "$$ begin return p_in || '!'; end $$")
                .code,
            0u)
      << c.GetErrorMsg();
  ASSERT_EQ(Send(c, RDB_EXEC_NO_PARAM,
                 "create or replace procedure " + table +
                     "_p(p_in integer, inout p_io integer) language plpgsql as "
                     "$$ begin p_io := p_io * p_in; end $$")
                .code,
            0u)
      << c.GetErrorMsg();
  struct Call {
    std::string name;
    std::vector<DBProcParam> params;
    std::vector<DBProcOutValue> want;
  } calls[] = {
      {table + "_f",
       {{"return", qgParamReturnValue, qgVarChar, 20, ""},
        {"p_in", qgParamInput, qgVarChar, 2, "hi"}},
       {{false, 0, "hi!"}, {}}},
      {table + "_p",
       {{"p_in", qgParamInput, qgInteger, 1, "2"},
        {"p_io", qgParamInputOutput, qgInteger, 2, "21"}},
       {{}, {false, 42, ""}}},
  };
  for (const Call& call : calls) {
    DBProcRequest proc;
    proc.ulSessionIndex = c.GetCurrentServerIndex();
    proc.name = call.name;
    proc.params = call.params;
    std::string msg = EncodeProcRequest(proc);
    ASSERT_EQ(c.GetCQZPipeSock()->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size())),
              0u);
    ASSERT_EQ(c.IsReturnOK(c.GetCQZPipeSock()), 0u) << call.name << ": " << c.GetErrorMsg();
    std::vector<DBProcOutValue> out;
    ASSERT_EQ(ReadProcReplyValues(c.Reader(), proc.params, &out), 0u);
    EXPECT_EQ(out, call.want) << call.name;
  }

  // Closing the connection with an open transaction rolls it back first.
  ASSERT_EQ(c.BeginTransaction(), 0u);
  ASSERT_EQ(Send(c, RDB_EXEC_NO_PARAM, "delete from " + table + " where id = 7").code, 0u);
  ASSERT_EQ(c.CloseSession(), 0u);
  CDConnection d;
  ASSERT_EQ(d.OpenSession(nullptr), 0u);
  r = Send(d, RDB_EXEC_NO_PARAM, "select count(*) from " + table, "", true, 0, 0, 0, 2);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(Rows(r.stream)[0][0], DBValue::Number(7));
  Send(d, RDB_EXEC_NO_PARAM, "drop function " + table + "_f");
  Send(d, RDB_EXEC_NO_PARAM, "drop procedure " + table + "_p");
  Send(d, RDB_EXEC_NO_PARAM, "drop table " + table);
  EXPECT_EQ(d.CloseSession(), 0u);
}

// A result column of a type the adapter has no own kind for (boolean, uuid,
// json, arrays) comes back readable, beside the known kinds, and never
// breaks the session: booleans as "t" / "f" (the database's own text form)
// in a one-character column, other types in the database's text form.
TEST_F(PgAdapterTest, EveryColumnTypeComesBackReadableAndKeepsTheSession) {
  Launch("[system]\nNUM_DB_CONNECTION=2\n", {"-c", "2"});
  SetDefaultDBConnectionType(true, 1, 7601);
  SetDBPipePort(0);
  CDConnection c;
  ASSERT_TRUE(qztest::WaitFor([&] { return c.TestSession(nullptr) == 0; }, 20s)) << Output();
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();

  const std::string table = "chan_types" + std::to_string(getpid());
  ULONG affected = 0;
  ASSERT_EQ(c.Execute(("create table " + table +
                       " (id integer, flag boolean, code char(1), name varchar(10), amount numeric(8,2),"
                       " at timestamp(0), uid uuid, doc json, tags integer[])")
                          .c_str(),
                      &affected, nullptr),
            0u)
      << c.GetErrorMsg();
  ASSERT_EQ(c.Execute(("insert into " + table +
                       " values (1, true, 'T', 'n1', 12.50, '2026-12-16 19:15:41',"
                       " 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"a\": 1}', '{1,2}'),"
                       " (2, false, 'F', 'n2', null, null, null, null, null), (3, null, null, null, null, null,"
                       " null, null, null)")
                          .c_str(),
                      &affected, nullptr),
            0u)
      << c.GetErrorMsg();

  using Row = std::vector<std::optional<std::string>>;
  // How a case runs: a plain execute, count-and-paginate (page 1 of 10
  // rows with its total) or a paged query (85115, pages of 10 rows).
  enum Mode { kPlain, kCountPage, kPaged };
  struct Case {
    std::string sql;
    const char* params;  // null: none
    Mode mode;
    std::uint32_t rc;  // of the statement
    std::vector<std::int16_t> types;
    std::vector<Row> rows;
  };
  const std::string from = " from " + table;
  const Case cases[] = {
      {"select flag" + from + " where id = 1", nullptr, kPlain, 0, {DBFT_CHAR}, {{"t"}}},
      {"select flag" + from + " order by id", nullptr, kPlain, 0, {DBFT_CHAR}, {{"t"}, {"f"}, {std::nullopt}}},
      {"select 1 = 1", nullptr, kPlain, 0, {DBFT_CHAR}, {{"t"}}},
      {"select 1 = 2 as no, 7 as n", nullptr, kPlain, 0, {DBFT_CHAR, DBFT_INTEGER}, {{"f", "7"}}},
      {"select flag, id" + from + " where id < %s order by id", "3", kCountPage, 0, {DBFT_CHAR, DBFT_INTEGER},
       {{"t", "1"}, {"f", "2"}}},
      {"select flag, id" + from + " order by id", nullptr, kPaged, 0, {DBFT_CHAR, DBFT_INTEGER},
       {{"t", "1"}, {"f", "2"}, {std::nullopt, "3"}}},
      // "T" bound to a boolean comparison, as a flag value is.
      {"select id" + from + " where flag = %s", "T", kPlain, 0, {DBFT_INTEGER}, {{"1"}}},
      {"select uid, doc, tags" + from + " order by id", nullptr, kPlain, 0, {DBFT_VARCHAR, DBFT_VARCHAR, DBFT_VARCHAR},
       {{"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "{\"a\": 1}", "{1,2}"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt}}},
      {"select id, code, name, amount, at, flag, uid" + from + " where id = 1", nullptr, kPlain, 0,
       {DBFT_INTEGER, DBFT_CHAR, DBFT_VARCHAR, DBFT_FLOAT, DBFT_TIMESTAMP, DBFT_CHAR, DBFT_VARCHAR},
       {{"1", "T", "n1", "12.50", "2026/12/16 19:15:41", "t", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}}},
      {"select gen_random_uuid() is not null as ok, now()::time is not null, '1 day'::interval", nullptr, kPlain, 0,
       {DBFT_CHAR, DBFT_CHAR, DBFT_VARCHAR}, {{"t", "t", "1 day"}}},
      // A double precision column is announced but carries no value: rows of
      // such columns alone cannot be read, and only the statement fails.
      {"select random()" + from, nullptr, kPlain, QZ_NULL_COUNT, {}, {}},
      {"select random()" + from + " where id < %s", "3", kCountPage, QZ_NULL_COUNT, {}, {}},
      {"select random()" + from, nullptr, kPaged, QZ_NULL_COUNT, {}, {}},
      {"select random()" + from + " where id < 0", nullptr, kPlain, 0, {DBFT_DOUBLE}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    CDRecordSet* raw = nullptr;
    std::uint32_t rc = 0;
    PAGINATIONINFO info;
    std::string sql = k.sql;  // the paged query's own copy
    if (k.mode == kCountPage) {
      ULONG total = 0;
      rc = c.Execute(k.sql.c_str(), k.params, 0, 10, 1, &total, &raw, true, false, true);
      EXPECT_EQ(total, k.rows.size());
    } else if (k.mode == kPaged) {
      info.pszSqlStmt = sql.data();
      info.ulSqlStmtLen = static_cast<ULONG>(sql.size());
      info.ulPageSize = 10;
      rc = c.Execute(&info, false, true);
      if (rc == 0) {
        EXPECT_EQ(info.ulTotalPageCnt, 1u);
        raw = new CDRecordSet();
        EXPECT_EQ(raw->Open(info.szRSFile), 0u);
        std::remove(info.szRSFile);
        std::remove((std::string(info.szTmpFile) + ".inf").c_str());
      }
    } else {
      rc = c.Execute(k.sql.c_str(), k.params, &affected, &raw);
    }
    std::unique_ptr<CDRecordSet> rs(raw);
    ASSERT_EQ(rc, k.rc) << (c.GetErrorMsg() ? c.GetErrorMsg() : "");
    if (k.rc == 0) {
      ASSERT_NE(rs, nullptr);
      const VY_RESULT_STRUCT* res = rs->GetResultHandle();
      ASSERT_EQ(res->lpFieldInfo.size(), k.types.size());
      for (std::size_t i = 0; i < k.types.size(); ++i) EXPECT_EQ(res->lpFieldInfo[i].wFieldType, k.types[i]) << i;
      std::vector<Row> got;
      for (std::uint32_t mrc = rs->MoveFirst(); mrc == 0 && !rs->GetEOF(); mrc = rs->MoveNext()) {
        Row row;
        for (std::size_t i = 0; i < k.types.size(); ++i) {
          const char* v = rs->GetFields()->GetItemByIndex(i)->GetValue();
          row.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        got.push_back(row);
      }
      EXPECT_EQ(got, k.rows);
    } else {
      EXPECT_EQ(rs, nullptr);
    }
    // The session answers the next statement.
    rs.reset();
    ASSERT_EQ(c.Execute(("select count(*)" + from).c_str(), &affected, &raw), 0u) << c.GetErrorMsg();
    delete raw;
  }
  EXPECT_EQ(c.Execute(("drop table " + table).c_str(), &affected, nullptr), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
}

// A text value comes back whole up to its column's width: a variable value
// of 6000 characters of four bytes each (24000 bytes, the width of
// varchar(6000)) written as a bound value through the adapter is read back
// whole by a plain query, a count-and-paginate query and a paged query; a
// value wider than a column without a declared width may hold is refused
// with 1105, never cut, and the session goes on.
TEST_F(PgAdapterTest, WideTextValuesComeBackWholeOrAreRefused) {
  Launch("[system]\nNUM_DB_CONNECTION=2\n", {"-c", "2"});
  SetDefaultDBConnectionType(true, 1, 7601);
  SetDBPipePort(0);
  CDConnection c;
  ASSERT_TRUE(qztest::WaitFor([&] { return c.TestSession(nullptr) == 0; }, 20s)) << Output();
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
  const std::string table = "chan_wide" + std::to_string(getpid());
  ULONG affected = 0;
  ASSERT_EQ(c.Execute(("create table " + table + " (id integer, value varchar(6000), note varchar(2000))").c_str(),
                      &affected, nullptr),
            0u)
      << c.GetErrorMsg();
  std::string faces, notes;
  for (int i = 0; i < 6000; ++i) faces += "\U0001F600";
  for (int i = 0; i < 2000; ++i) notes += "\u00e9";
  ASSERT_EQ(faces.size(), 24000u);
  const std::string params = faces + "\v" + notes;
  ASSERT_EQ(c.Execute(("insert into " + table + " values (1, %s, %s)").c_str(), params.c_str(), &affected, nullptr), 0u)
      << c.GetErrorMsg();
  EXPECT_EQ(affected, 1u);
  const std::string select = "select value, note, length(value) as n from " + table;
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode == 0 ? "plain" : mode == 1 ? "count and paginate" : "paged");
    CDRecordSet* raw = nullptr;
    std::uint32_t rc = 0;
    std::string sql = select;
    PAGINATIONINFO info;
    if (mode == 0) {
      rc = c.Execute(select.c_str(), &affected, &raw);
    } else if (mode == 1) {
      ULONG total = 0;
      rc = c.Execute(select.c_str(), nullptr, 0, 10, 1, &total, &raw, true, false, true);
    } else {
      info.pszSqlStmt = sql.data();
      info.ulSqlStmtLen = static_cast<ULONG>(sql.size());
      info.ulPageSize = 10;
      rc = c.Execute(&info, false, true);
      if (rc == 0) {
        raw = new CDRecordSet();
        EXPECT_EQ(raw->Open(info.szRSFile), 0u);
        std::remove(info.szRSFile);
        std::remove((std::string(info.szTmpFile) + ".inf").c_str());
      }
    }
    std::unique_ptr<CDRecordSet> rs(raw);
    ASSERT_EQ(rc, 0u) << (c.GetErrorMsg() ? c.GetErrorMsg() : "");
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->MoveFirst(), 0u);
    const char* value = rs->GetFields()->GetItem("value")->GetValue();
    const char* note = rs->GetFields()->GetItem("note")->GetValue();
    ASSERT_NE(value, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(std::strlen(value), faces.size());
    EXPECT_TRUE(value == faces) << "the value came back changed";
    EXPECT_TRUE(note == notes);
    EXPECT_STREQ(rs->GetFields()->GetItem("n")->GetValue(), "6000");
  }
  CDRecordSet* raw = nullptr;
  EXPECT_EQ(c.Execute("select repeat('\u4e2d', 5400) as t", &affected, &raw), static_cast<std::uint32_t>(QZ_NET_DATA_TOO_LONG));
  delete raw;
  raw = nullptr;
  ASSERT_EQ(c.Execute(("select count(*) from " + table).c_str(), &affected, &raw), 0u) << c.GetErrorMsg();
  delete raw;
  EXPECT_EQ(c.Execute(("drop table " + table).c_str(), &affected, nullptr), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
}

}  // namespace
