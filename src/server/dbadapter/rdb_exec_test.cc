// Statement and stored-procedure handlers on the private PostgreSQL cluster,
// with the channel held in memory: the request is the bytes after the
// message frame, the reply everything the handler writes.
#include "server/dbadapter/rdb_exec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraerror.h"
#include "support/qztest.h"

namespace {

using Handler = std::uint32_t (*)(RdbExecContext&);

// Bytes from hex pairs ("00 ff 1a").
std::string H(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out += static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    p += 2;
  }
  return out;
}
std::string Z(std::size_t n) { return std::string(n, '\0'); }

// Error mapping of the session record as the channel server provides it;
// here a small table of the numbers these tests meet.
class TestHooks : public RdbSessionHooks {
 public:
  TestHooks(qzdb::Session* session, std::string dsn) : session_(session), dsn_(std::move(dsn)) {}

  static std::uint32_t Map(std::int32_t n) {
    switch (n) {
      case 0: return 0;
      case qzdb::kErrUniqueViolation: return std::uint32_t{QZ_DB_INTEGRITY_VIOLATION};
      case qzdb::kErrSyntax: return QZ_DB_SQL_ERROR;
      case qzdb::kErrNoSuchTable: return QZ_DB_NOT_EXIST_TABLENAME;
      case qzdb::kErrNoSuchProcedure: return QZ_DB_NO_SUCH_PROCEDURE;
      case qzdb::kErrConnectionLost:
      case qzdb::kErrNotConnected: return std::uint32_t{QZ_DB_END_OF_FILE};
      default: return QZ_DB_BASE_ERROR_VALUE + static_cast<std::uint32_t>(n);
    }
  }
  std::uint32_t CheckError(qzdb::DbResult status, bool) override {
    code = status == qzdb::DbResult::kNotOpen ? std::uint32_t{QZ_DB_INVALID_HANDLE} : Map(session_->ErrorNumber());
    text += session_->ErrorText();
    return code;
  }
  void SetError(std::uint32_t c, std::string_view t) override {
    code = c;
    text += t;
  }
  std::string ErrorText() override { return text; }
  std::uint32_t Recover() override {
    ++recovers;
    if (!reopen) return 0;
    session_->Close();
    qzdb::ConnectParams p;
    p.connect = dsn_;
    return session_->Open(p) == qzdb::DbResult::kOk ? 0u : std::uint32_t{QZ_DB_END_OF_FILE};
  }
  void ClearLastSql() override { lastSql.clear(); }
  void SetLastSql(std::string_view sql, std::string_view params) override {
    lastSql = sql;
    lastParams = params;
  }

  std::uint32_t code = 0;
  std::string text;
  int recovers = 0;
  bool reopen = true;
  std::string lastSql, lastParams;

 private:
  qzdb::Session* session_;
  std::string dsn_;
};

// The rerun rule of statements and calls without a database: attempts that
// answer scripted codes.
TEST(RdbReruns, OnlyALostConnectionOutsideATransactionIsRunAgain) {
  TestHooks hooks(nullptr, "");
  hooks.reopen = false;
  RdbExecContext ctx;
  ctx.hooks = &hooks;
  ctx.uRerunPauseSeconds = 0;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> codes;  // the attempts' results in turn
    bool inTransaction;
    bool canRerun;
    std::uint32_t rc;
    int attempts;
    int recovers;
  } cases[] = {
      {"success", {0}, false, true, 0, 1, 0},
      {"lost, then success", {QZ_DB_END_OF_FILE, 0}, false, true, 0, 2, 1},
      {"invalid handle, then success", {QZ_DB_INVALID_HANDLE, 0}, false, true, 0, 2, 1},
      // Recovered after each run; the last recovery finds the reruns spent.
      {"lost every time", {QZ_DB_END_OF_FILE}, false, true, QZ_DB_END_OF_FILE, kRdbMaxReruns + 1, kRdbMaxReruns + 1},
      {"lost inside a transaction", {QZ_DB_END_OF_FILE, 0}, true, true, QZ_DB_END_OF_FILE, 1, 0},
      {"lost after the reply began", {QZ_DB_END_OF_FILE, 0}, false, false, QZ_DB_END_OF_FILE, 1, 0},
      {"deadlock: the caller's move", {QZ_DB_DEADLOCK, 0}, false, true, QZ_DB_DEADLOCK, 1, 0},
      {"other failure", {QZ_DB_SQL_ERROR, 0}, false, true, QZ_DB_SQL_ERROR, 1, 0},
  };
  for (const Case& c : cases) {
    hooks.recovers = 0;
    std::size_t n = 0;
    std::uint32_t rc = RunWithReruns(
        ctx, c.inTransaction, [&] { return c.codes[std::min(n++, c.codes.size() - 1)]; },
        [&] { return c.canRerun; });
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(n, static_cast<std::size_t>(c.attempts)) << c.what;
    EXPECT_EQ(hooks.recovers, c.recovers) << c.what;
  }
  // A recovery that fails ends the loop with its code.
  class FailingRecovery : public TestHooks {
   public:
    FailingRecovery() : TestHooks(nullptr, "") {}
    std::uint32_t Recover() override { return QZ_DB_NO_MORE_SERVICE; }
  } failing;
  ctx.hooks = &failing;
  EXPECT_EQ(RunWithReruns(ctx, false, [] { return std::uint32_t{QZ_DB_END_OF_FILE}; }, [] { return true; }),
            QZ_DB_NO_MORE_SERVICE);
}

class RdbPg : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn_ = qztest::PgDsn();
    if (dsn_.empty()) GTEST_SKIP() << "QZ_TEST_PGDSN is not set";
    qzdb::ConnectParams p;
    p.connect = dsn_;
    ASSERT_EQ(session_.Open(p), qzdb::DbResult::kOk) << session_.ErrorText();
    hooks_ = std::make_unique<TestHooks>(&session_, dsn_);
  }

  void Sql(const std::string& sql) {
    qzdb::Statement st(session_);
    ASSERT_EQ(st.Prepare(sql), qzdb::DbResult::kOk);
    ASSERT_EQ(st.Execute(), qzdb::DbResult::kOk) << sql << ": " << session_.ErrorText();
  }

  // Runs one message whose bytes after the frame are payload.
  std::string Run(Handler handler, const std::string& payload, std::uint32_t* rc = nullptr) {
    DBBufferReader reader(payload);
    std::string reply;
    RdbExecContext ctx;
    ctx.read = reader.Fn();
    ctx.write = [&reply](const void* data, std::uint32_t n) {
      reply.append(static_cast<const char*>(data), n);
      return 0u;
    };
    ctx.session = &session_;
    ctx.hooks = hooks_.get();
    ctx.uRerunPauseSeconds = 0;
    hooks_->text.clear();
    std::uint32_t code = handler(ctx);
    if (rc) *rc = code;
    EXPECT_EQ(reader.Remaining(), 0u) << "payload not read whole";
    return reply;
  }

  std::string Statement(const DBStatementRequest& req, std::uint32_t* rc = nullptr) {
    Handler h = req.ulCode == RDB_EXEC_NO_PARAM               ? RDB_ExecuteNoParam
                : req.ulCode == RDB_EXEC_WITH_PARAM           ? RDB_ExecuteDirectWithParam
                : req.ulCode == RDB_EXEC_PAGINATION_WITH_PARAM ? RDB_ExecuteDirectPaginationWithParam
                                                               : RDB_ExecuteDirectCountAndPaginationWithParam;
    return Run(h, EncodeStatement(req).substr(kDBFrameSize), rc);
  }

  static DBStatementRequest Req(std::uint32_t code, std::string sql, std::string params = {}) {
    DBStatementRequest r;
    r.ulCode = code;
    r.ulReservedWord = 0;
    r.sql = std::move(sql);
    r.params = std::move(params);
    return r;
  }

  // Parses a reply that must be a result stream.
  static DBResultStream Stream(const std::string& reply, bool withTotal) {
    DBBufferReader r(reply);
    std::uint32_t code = 1;
    std::string text;
    EXPECT_EQ(ReadReturnBlock(r.Fn(), &code, &text), 0u);
    EXPECT_EQ(code, 0u) << text;
    DBResultStream s;
    EXPECT_EQ(ReadResultStream(r.Fn(), withTotal, &s), 0u);
    EXPECT_EQ(r.Remaining(), 0u);
    return s;
  }

  static std::int32_t IntAt(const DBResultStream& s, std::uint32_t row, std::size_t col = 0) {
    std::vector<DBValue> v;
    EXPECT_EQ(DecodeRow(s.fields, s.Row(row), &v), 0u);
    return v[col].lNumber;
  }

  static std::pair<std::uint32_t, std::string> Failure(const std::string& reply) {
    DBBufferReader r(reply);
    std::uint32_t code = 0;
    std::string text;
    EXPECT_EQ(ReadReturnBlock(r.Fn(), &code, &text), 0u);
    EXPECT_EQ(r.Remaining(), 0u) << "more than one reply";
    return {code, text};
  }

  std::string dsn_;
  qzdb::Session session_;
  std::unique_ptr<TestHooks> hooks_;
};

TEST_F(RdbPg, ResultStreamGoldenBytes) {
  Sql("create temp table qzt_golden (v varchar(10), n numeric(5) not null, d numeric(10,2), ts timestamp,"
      " c char(3), x double precision)");
  Sql("insert into qzt_golden values ('abc', 42, -12.5, '2024-01-02 03:04:05', 'ab', 1.5),"
      " (null, 43, null, null, null, null)");
  DBStatementRequest req = Req(RDB_EXEC_NO_PARAM, "select v, n, d, ts, c, x from qzt_golden order by n");
  const std::string expected =
      H("00 00 00 00")            // return block 0
      + H("06 00")                // six columns
      + H("5b 00 00 00")          // descriptor block: 91 bytes
      + H("01 00 00 00") + "v" + H("0c 00 28 00 00 00 01 00 00 00")   // varchar(10): 40 bytes of UTF-8
      + H("01 00 00 00") + "n" + H("04 00 0a 00 00 00 00 00 00 00")   // numeric(5): integer, not null
      + H("01 00 00 00") + "d" + H("06 00 0c 00 02 00 01 00 00 00")   // numeric(10,2): text of 12, scale 2
      + H("02 00 00 00") + "ts" + H("5d 00 17 00 00 00 01 00 00 00")  // timestamp: 23
      + H("01 00 00 00") + "c" + H("01 00 0c 00 00 00 01 00 00 00")   // char(3): 12
      + H("01 00 00 00") + "x" + H("08 00 26 00 10 00 01 00 00 00")   // double: announced, not sent
      + H("f4 01 00 00")          // batch size 500
      + H("02 00 00 00")          // a batch of two rows of 117 bytes
      + H("00")                                                   // row status
      + H("00 00 00 00 03") + "abc" + Z(37)                       // v
      + H("00 00 00 00 00 00 00 00 2a")                           // n = 42, big-endian
      + H("00 00 00 00 06") + "-12.50" + Z(6)                     // d
      + H("00 00 00 00 00") + "2024/01/02 03:04:05" + Z(4)        // ts
      + H("00 00 00 00 03") + "ab " + Z(9)                        // c
      + H("00") + H("00 ff ff ff ff") + Z(40)                     // NULL v
      + H("00 00 00 00 00 00 00 00 2b") + H("00 ff ff ff ff") + Z(12) + H("00 ff ff ff ff") + Z(23) +
      H("00 ff ff ff ff") + Z(12) + H("00 00 00 00");  // end mark
  std::uint32_t rc = 1;
  EXPECT_EQ(Statement(req, &rc), expected);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(hooks_->lastSql, req.sql);
}

// Every column has a value slot: a boolean is a one-character column
// holding "t" / "f" (as wide as a char(1) flag), a type without a kind of
// its own a text column in the database's text form.
TEST_F(RdbPg, BooleanAndUnknownTypesGoldenBytes) {
  DBStatementRequest req = Req(RDB_EXEC_NO_PARAM, "select 1 = 1 as b, null::boolean as n, '{1,2}'::int[] as a");
  const std::string expected =
      H("00 00 00 00")            // return block 0
      + H("03 00")                // three columns
      + H("2d 00 00 00")          // descriptor block: 45 bytes
      + H("01 00 00 00") + "b" + H("01 00 04 00 00 00 01 00 00 00")   // boolean: char of 4 bytes
      + H("01 00 00 00") + "n" + H("01 00 04 00 00 00 01 00 00 00")
      + H("01 00 00 00") + "a" + H("0c 00 80 3e 00 00 01 00 00 00")   // integer[]: text of 4000 characters
      + H("f4 01 00 00")          // batch size 500
      + H("01 00 00 00")          // a batch of one row of 16024 bytes
      + H("00")                                                   // row status
      + H("00 00 00 00 01") + "t" + Z(3)                          // b
      + H("00 ff ff ff ff") + Z(4)                                // n: NULL
      + H("00 00 00 00 05") + "{1,2}" + Z(15995)                  // a
      + H("00 00 00 00");                                         // end mark
  std::uint32_t rc = 1;
  EXPECT_EQ(Statement(req, &rc), expected);
  EXPECT_EQ(rc, 0u);
}

// A text value comes back whole up to its column's width: a declared width
// of n characters has room for n characters of four bytes (a varchar(6000)
// of 4-byte characters: 24000 bytes), a column without one for 4000 such
// characters. A value wider than that is refused, never cut.
TEST_F(RdbPg, TextValuesComeBackWholeAndIntegersSaturate) {
  DBStatementRequest req =
      Req(RDB_EXEC_NO_PARAM,
          "select cast('\u00e9\u00e9' as varchar(2)) as v, repeat('\u4e2d', 1400) as t, 5000000000::bigint as big,"
          " -5000000000::bigint as small, avg(x) as a, 1.5::real as f,"
          " cast(repeat('\U0001F600', 6000) as varchar(6000)) as w, cast('' as varchar(16000)) as widest"
          " from (values (2), (3)) s(x)");
  DBResultStream s = Stream(Statement(req), false);
  ASSERT_EQ(s.fields.size(), 8u);
  EXPECT_EQ(s.fields[0].uwFieldLen, 8u);      // two characters of up to four bytes
  EXPECT_EQ(s.fields[1].uwFieldLen, 16000u);  // text without a declared width: 4000 characters
  EXPECT_EQ(s.fields[4].wFieldType, DBFT_INTEGER);  // numeric without scale: integer
  EXPECT_EQ(s.fields[5].wFieldType, DBFT_FLOAT);
  EXPECT_EQ(s.fields[5].uwNumericScale, 8u);
  EXPECT_EQ(s.fields[6].uwFieldLen, 24000u);
  EXPECT_EQ(s.fields[7].uwFieldLen, 64000u);
  ASSERT_EQ(s.RowCount(), 1u);
  std::vector<DBValue> v;
  ASSERT_EQ(DecodeRow(s.fields, s.Row(0), &v), 0u);
  EXPECT_EQ(v[0].text, "\u00e9\u00e9");
  std::string chars;
  for (int i = 0; i < 1400; ++i) chars += "\u4e2d";
  EXPECT_EQ(v[1].text, chars);  // 4200 bytes, whole
  // A bigint column's four bytes hold -2147483648 to 4294967295; beyond
  // them it saturates.
  EXPECT_EQ(static_cast<std::uint32_t>(v[2].lNumber), 4294967295u);
  EXPECT_EQ(v[3].lNumber, -2147483647 - 1);
  EXPECT_EQ(v[4].lNumber, 2);  // 2.5: the fraction is lost
  EXPECT_EQ(v[5].text, "1.5");
  std::string faces;
  for (int i = 0; i < 6000; ++i) faces += "\U0001F600";
  EXPECT_EQ(v[6].text, faces);  // 24000 bytes, whole

  // Wider than a column without a declared width may be: refused with 1105.
  std::uint32_t rc = 0;
  Statement(Req(RDB_EXEC_NO_PARAM, "select repeat('\u4e2d', 5400) as t"), &rc);
  EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_NET_DATA_TOO_LONG));
}

// Integer columns come back in four bytes of a field of length 10. A
// bigint column (the unsigned 32-bit ids and bit sets are bigint) keeps
// the 32 bits of values up to 4294967295 whole, where an integer column
// holds no such value; beyond -2147483648..4294967295 the nearest end.
TEST_F(RdbPg, BigintColumnsComeBackAsWholeUnsignedValues) {
  struct Case {
    const char* expr;
    std::uint32_t bits;
  } cases[] = {
      {"2147483647::bigint", 2147483647u},
      {"2147483648::bigint", 0x80000000u},
      {"3999999999::bigint", 3999999999u},
      {"4294967295::bigint", 0xFFFFFFFFu},
      {"4294967296::bigint", 0xFFFFFFFFu},
      {"(-1)::bigint", 0xFFFFFFFFu},
      {"(-2147483649)::bigint", 0x80000000u},
      {"count(*) + 2147483647", 0x80000000u},
      {"(-1)::integer", 0xFFFFFFFFu},
      {"(-2147483648)::integer", 0x80000000u},
      {"7::smallint", 7u},
  };
  for (const Case& c : cases) {
    DBResultStream s = Stream(Statement(Req(RDB_EXEC_NO_PARAM, std::string("select ") + c.expr + " as n")), false);
    ASSERT_EQ(s.fields.size(), 1u) << c.expr;
    EXPECT_EQ(s.fields[0].wFieldType, DBFT_INTEGER) << c.expr;
    EXPECT_EQ(s.fields[0].uwFieldLen, 10u) << c.expr;
    ASSERT_EQ(s.RowCount(), 1u) << c.expr;
    std::vector<DBValue> v;
    ASSERT_EQ(DecodeRow(s.fields, s.Row(0), &v), 0u) << c.expr;
    EXPECT_EQ(static_cast<std::uint32_t>(v[0].lNumber), c.bits) << c.expr;
  }
}

TEST_F(RdbPg, StreamedBatchesAndLimits) {
  struct Case {
    std::uint32_t code;
    std::uint32_t rows;      // rows of the query
    std::uint32_t check;     // row-count check
    std::uint32_t max;       // caller maximum (85115)
    std::int32_t batch;      // batch size (85115)
    std::uint32_t batchItem; // announced batch size
    std::vector<std::uint32_t> batches;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {RDB_EXEC_WITH_PARAM, 1000, 1, 0, 0, 500, {500, 500}, false},
      {RDB_EXEC_WITH_PARAM, 1001, 1, 0, 0, 500, {500, 500}, true},
      {RDB_EXEC_WITH_PARAM, 1500, 2, 0, 0, 500, {500, 500, 500}, false},  // no limit
      {RDB_EXEC_WITH_PARAM, 0, 1, 0, 0, 500, {}, false},                  // no batch item at all
      {RDB_EXEC_PAGINATION_WITH_PARAM, 2000, 1, 700, 500, 500, {500, 200}, true},
      {RDB_EXEC_PAGINATION_WITH_PARAM, 2000, 1, 500, 500, 500, {500}, true},
      {RDB_EXEC_PAGINATION_WITH_PARAM, 1200, 2, 0, 5000, 1000, {1000, 200}, false},  // cut to 1000
      {RDB_EXEC_PAGINATION_WITH_PARAM, 600, 2, 0, -1, 500, {500, 100}, false},       // default size
      {RDB_EXEC_PAGINATION_WITH_PARAM, 600, 2, 0, 0, 500, {500, 100}, false},        // 0: default size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " rows=" << c.rows << " check=" << c.check << " max=" << c.max
                                    << " batch=" << c.batch);
    DBStatementRequest req = Req(c.code, "select g from generate_series(1, %s) g order by g", std::to_string(c.rows));
    req.ulCheckRowCount = c.check;
    req.ulMaxRowCount = c.max;
    req.lPageSize = c.batch;
    DBResultStream s = Stream(Statement(req), false);
    EXPECT_EQ(s.ulBatchSize, c.batchItem);
    EXPECT_EQ(s.batchCounts, c.batches);
    EXPECT_EQ(s.bTruncated, c.truncated);
    if (s.RowCount() > 0) {
      EXPECT_EQ(IntAt(s, 0), 1);
      EXPECT_EQ(IntAt(s, s.RowCount() - 1), static_cast<std::int32_t>(s.RowCount()));
    }
  }
}

TEST_F(RdbPg, CountAndPaginate) {
  struct Case {
    std::uint32_t rows, pageSize, pageNo, check;
    std::int32_t first;  // value of the page's first row, 0 when no batch
    std::uint32_t count; // rows of the page
    bool truncated;
    std::uint32_t total;
  };
  const std::vector<Case> cases = {
      {1200, 500, 1, 2, 1, 500, false, 1200},  // count(*) of the whole statement
      {1200, 500, 2, 2, 501, 500, false, 0},
      {1200, 500, 3, 2, 1001, 200, false, 0},
      {1200, 500, 0, 2, 0, 0, false, 0},       // page 0: no batch
      {700, 500, 1, 2, 1, 500, false, 700},    // the result ends inside the look-ahead
      {500, 500, 1, 2, 1, 500, false, 500},    // the look-ahead is empty
      {300, 500, 1, 2, 1, 300, false, 300},    // a single page
      {0, 500, 1, 2, 0, 0, false, 0},
      {2000, 600, 2, 1, 601, 400, true, 0},    // limit 1000 crossed on the requested page
      {2000, 600, 3, 1, 0, 0, true, 0},        // crossed before it: no rows of page 2 sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows=" << c.rows << " size=" << c.pageSize << " page=" << c.pageNo);
    DBStatementRequest req = Req(RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM,
                                 "select g, 'FROM' as f from generate_series(1, %s) g order by g",
                                 std::to_string(c.rows));
    req.lPageSize = static_cast<std::int32_t>(c.pageSize);
    req.ulPageNo = c.pageNo;
    req.ulCheckRowCount = c.check;
    DBResultStream s = Stream(Statement(req), !c.truncated);
    EXPECT_EQ(s.RowCount(), c.count);
    EXPECT_LE(s.batchCounts.size(), 1u);
    if (c.count > 0) {
      EXPECT_EQ(IntAt(s, 0), c.first);
    }
    EXPECT_EQ(s.bTruncated, c.truncated);
    if (!c.truncated) {
      EXPECT_EQ(s.ulTotal, c.total);
    }
  }
}

TEST_F(RdbPg, MarkersBindByPositionAndEmptyIsNull) {
  Sql("create temp table qzt_bind (a varchar(20), b integer, c varchar(20))");
  Sql("insert into qzt_bind values ('x', 1, 'c1'), ('y', 2, null), ('x', 3, 'c3')");
  struct Case {
    std::string sql;
    std::string params;
    std::vector<std::int32_t> bs;
  };
  const std::string V = "\v";
  const std::vector<Case> cases = {
      {"select b from qzt_bind where a = '%s' AND b IN (%s) order by b", "x" + V + "3", {3}},
      {"select b from qzt_bind where a = '%s' AND b IN (%s,%s) order by b", "x" + V + "1" + V + "3" + V + "9", {1, 3}},
      // fewer values than markers: the missing ones are NULL
      {"select b from qzt_bind where a = '%s' or b = %s or c is not distinct from %s order by b", "z" + V + "1",
       {1, 2}},
      // an empty value is NULL
      {"select b from qzt_bind where c is not distinct from '%s' order by b", "", {}},
      {"select b from qzt_bind where c is not distinct from '%s' or b = %s order by b", V + "3", {2, 3}},
      // a LIKE pattern keeps its %s; a marker inside a literal binds nothing
      {"select b from qzt_bind where c like '%s%' or c = 'no %s here' or b = %s order by b", "2", {2}},
      // parameters given to a statement without markers are ignored
      {"select b from qzt_bind where b = 1", "7", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    DBResultStream s = Stream(Statement(Req(RDB_EXEC_WITH_PARAM, c.sql, c.params)), false);
    std::vector<std::int32_t> bs;
    for (std::uint32_t i = 0; i < s.RowCount(); ++i) bs.push_back(IntAt(s, i));
    EXPECT_EQ(bs, c.bs);
  }
}

TEST_F(RdbPg, StatementsThatAreNotQueries) {
  Sql("create temp table qzt_dml (k integer primary key, v varchar(10))");
  struct Case {
    std::uint32_t code;
    std::string sql, params;
    std::uint32_t affected;
  };
  const std::string V = "\v";
  const std::vector<Case> cases = {
      {RDB_EXEC_WITH_PARAM, "insert into qzt_dml values (%s, '%s')", "1" + V + "a", 1},
      {RDB_EXEC_NO_PARAM, "insert into qzt_dml select g, 'b' from generate_series(2, 5) g", "", 4},
      {RDB_EXEC_WITH_PARAM, "update qzt_dml set v = '%s' where k > %s", "c" + V + "2", 3},
      {RDB_EXEC_NO_PARAM, "delete from qzt_dml where k = 99", "", 0},
      // a statement starting with a tab is not taken for a select
      {RDB_EXEC_NO_PARAM, "\tselect 1", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::uint32_t rc = 1;
    std::string reply = Statement(Req(c.code, c.sql, c.params), &rc);
    EXPECT_EQ(rc, 0u);
    std::string affected(4, '\0');
    std::memcpy(affected.data(), &c.affected, 4);
    EXPECT_EQ(reply, H("00 00 00 00") + affected);
  }
  EXPECT_EQ(hooks_->lastSql, "\tselect 1");
}

TEST_F(RdbPg, FailuresAreOneReplyWithCodeAndText) {
  Sql("create temp table qzt_fail (k integer primary key)");
  Sql("insert into qzt_fail values (1)");
  struct Case {
    DBStatementRequest req;
    std::uint32_t code;
    const char* textPart;
  };
  std::vector<Case> cases = {
      {Req(RDB_EXEC_NO_PARAM, "selec 1"), 5708, "syntax"},
      {Req(RDB_EXEC_WITH_PARAM, "insert into qzt_fail values (%s)", "1"), QZ_DB_INTEGRITY_VIOLATION, "duplicate"},
      {Req(RDB_EXEC_WITH_PARAM, "select * from qzt_no_such_table where k = %s", "1"), 5713, "qzt_no_such_table"},
      // a failure in the middle of the rows is reported before any row goes out
      {Req(RDB_EXEC_NO_PARAM, "select 1 / (600 - g) from generate_series(1, 2000) g"), 21476, "division"},
      {Req(RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM, "select 1 / (600 - g) from generate_series(1, 2000) g"), 21476,
       "division"},
      {Req(RDB_EXEC_NO_PARAM, ""), QZ_INVALID_VALUE, ""},
  };
  cases[4].req.lPageSize = 500;
  cases[4].req.ulPageNo = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.sql);
    std::uint32_t rc = 0;
    auto [code, text] = Failure(Statement(c.req, &rc));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(rc, c.code);
    EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
  }
  // the session goes on after a failure
  EXPECT_EQ(Stream(Statement(Req(RDB_EXEC_NO_PARAM, "select k from qzt_fail")), false).RowCount(), 1u);
}

// A channel that breaks while rows stream gets nothing more: no failure
// reply is written behind the rows.
TEST_F(RdbPg, RepliesGoOutInFewLargeWrites) {
  struct Case {
    const char* rows;
    std::size_t writes;  // 0: more than one
  };
  for (const Case& c : {Case{"1", 1}, Case{"1000", 1}, Case{"1500", 0}}) {
    SCOPED_TRACE(c.rows);
    // Rows of 4015 bytes (a text column) for the last case: 6 MB of reply.
    DBStatementRequest req = Req(RDB_EXEC_WITH_PARAM,
                                 std::string(c.rows) == "1500" ? "select g, repeat('x', 10) as t from generate_series(1, %s) g"
                                                              : "select g from generate_series(1, %s) g",
                                 c.rows);
    req.ulCheckRowCount = 2;
    const std::string payload = EncodeStatement(req).substr(kDBFrameSize);
    DBBufferReader reader(payload);
    std::vector<std::size_t> writes;
    std::string reply;
    RdbExecContext ctx;
    ctx.read = reader.Fn();
    ctx.write = [&](const void* data, std::uint32_t n) {
      writes.push_back(n);
      reply.append(static_cast<const char*>(data), n);
      return 0u;
    };
    ctx.session = &session_;
    ctx.hooks = hooks_.get();
    ASSERT_EQ(RDB_ExecuteDirectWithParam(ctx), 0u);
    if (c.writes != 0) {
      EXPECT_EQ(writes.size(), c.writes);
    } else {
      ASSERT_GT(writes.size(), 1u);
      // Every write but the last carries at least 128 KiB.
      for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_GE(writes[i], 128u * 1024u) << i;
    }
    EXPECT_EQ(Stream(reply, false).RowCount(), static_cast<std::uint32_t>(std::stoul(c.rows)));
  }
}

TEST_F(RdbPg, BrokenChannelGetsNoSecondReply) {
  // Rows of 4015 bytes (a text column): the reply takes many writes.
  DBStatementRequest req =
      Req(RDB_EXEC_WITH_PARAM, "select g, repeat('x', 10) as t from generate_series(1, %s) g", "1500");
  req.ulCheckRowCount = 2;
  const std::string payload = EncodeStatement(req).substr(kDBFrameSize);
  DBBufferReader reader(payload);
  int writes = 0;
  RdbExecContext ctx;
  ctx.read = reader.Fn();
  ctx.write = [&writes](const void*, std::uint32_t) -> std::uint32_t {
    return ++writes == 1 ? 0u : std::uint32_t{QZ_ERROR_PIPE_WRITE};
  };
  ctx.session = &session_;
  ctx.hooks = hooks_.get();
  ctx.uRerunPauseSeconds = 0;
  EXPECT_EQ(RDB_ExecuteDirectWithParam(ctx), std::uint32_t{QZ_ERROR_PIPE_WRITE});
  EXPECT_EQ(writes, 2);  // the first part of the reply, then the one that failed
}

TEST_F(RdbPg, SubstitutionWithTheShippedFile) {
  ASSERT_EQ(setenv("CORVANE", qztest::BinDir().c_str(), 1), 0);
  DBStatementRequest req = Req(RDB_EXEC_WITH_PARAM, "select $$QZ_TO_NUMBER('%s' $$QZ_AS_INT) * 2 as n", "21");
  req.ulReservedWord = 1;
  DBResultStream s = Stream(Statement(req), false);
  ASSERT_EQ(s.RowCount(), 1u);
  EXPECT_EQ(IntAt(s, 0), 42);
  EXPECT_EQ(hooks_->lastSql, "select CAST( :1  AS NUMERIC) * 2 as n");
}

TEST_F(RdbPg, SubstitutionWithoutTheFileNamesIt) {
  qztest::TempDir dir;
  ASSERT_EQ(setenv("CORVANE", dir.path().c_str(), 1), 0);
  DBStatementRequest req = Req(RDB_EXEC_NO_PARAM, "select $$QZ_AS_INT");
  req.ulReservedWord = 1;
  auto [code, text] = Failure(Statement(req));
  EXPECT_EQ(code, QZ_NO_SUCH_ENTRY);
  EXPECT_NE(text.find(dir.path() + "/dat/qzorafunc.dat"), std::string::npos) << text;
  // without the flag the statement runs as written
  EXPECT_EQ(Stream(Statement(Req(RDB_EXEC_NO_PARAM, "select 1 as one")), false).RowCount(), 1u);
}

// The handler on a channel record's socket endpoint: the request goes in at
// the client's end, the reply comes out there.
TEST_F(RdbPg, RunsOnTheChannelRecordsEndpoint) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  DBCHANNELPARAM ch{};
  ch.ps = new CQZPipeSock(fds[0]);
  ch.ulCallerThreadID = 77;
  ch.ulProcID = 5;
  std::snprintf(ch.szExecuteDTime, sizeof(ch.szExecuteDTime), "2024/01/02 03:04:05.006");
  DBStatementRequest req = Req(RDB_EXEC_WITH_PARAM, "select g from generate_series(1, %s) g", "3");
  std::string msg = EncodeStatement(req).substr(kDBFrameSize);
  ASSERT_EQ(write(fds[1], msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));

  RdbExecContext ctx = MakeRdbExecContext(&ch, &session_, hooks_.get(), 4, RdbRowLimits{});
  EXPECT_EQ(ctx.ulCallerThreadID, 77u);
  EXPECT_EQ(ctx.ulProcID, 5u);
  EXPECT_EQ(ctx.szExecuteDTime, "2024/01/02 03:04:05.006");
  EXPECT_EQ(RDB_ExecuteDirectWithParam(ctx), 0u);

  DBReadFn read = [&](void* buf, std::uint32_t n) -> std::uint32_t {
    std::uint32_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fds[1], static_cast<char*>(buf) + got, n - got);
      if (r <= 0) return QZ_ERROR_PIPE_READ;
      got += static_cast<std::uint32_t>(r);
    }
    return 0;
  };
  std::uint32_t code = 1;
  std::string text;
  ASSERT_EQ(ReadReturnBlock(read, &code, &text), 0u);
  EXPECT_EQ(code, 0u);
  DBResultStream stream;
  ASSERT_EQ(ReadResultStream(read, false, &stream), 0u);
  EXPECT_EQ(stream.RowCount(), 3u);
  delete ch.ps;
  close(fds[1]);
}

// Ends the session's server process from another connection.
void KillBackend(const std::string& dsn, int pid) {
  qzdb::Session admin;
  qzdb::ConnectParams p;
  p.connect = dsn;
  ASSERT_EQ(admin.Open(p), qzdb::DbResult::kOk);
  qzdb::Statement st(admin);
  ASSERT_EQ(st.Prepare("select pg_terminate_backend(" + std::to_string(pid) + ")"), qzdb::DbResult::kOk);
  ASSERT_EQ(st.Execute(), qzdb::DbResult::kOk);
}

TEST_F(RdbPg, LostConnectionIsRecoveredAndRunAgain) {
  KillBackend(dsn_, session_.BackendPid());
  std::uint32_t rc = 1;
  DBResultStream s = Stream(Statement(Req(RDB_EXEC_WITH_PARAM, "select cast(%s as integer) as v", "7"), &rc), false);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(hooks_->recovers, 1);
  ASSERT_EQ(s.RowCount(), 1u);
  EXPECT_EQ(IntAt(s, 0), 7);
}

TEST_F(RdbPg, LostConnectionGivesUpAfterThreeRuns) {
  hooks_->reopen = false;  // the recovery "succeeds" but the connection stays gone
  KillBackend(dsn_, session_.BackendPid());
  std::uint32_t rc = 0;
  auto [code, text] = Failure(Statement(Req(RDB_EXEC_NO_PARAM, "select 1"), &rc));
  EXPECT_EQ(code, QZ_DB_END_OF_FILE);
  EXPECT_EQ(hooks_->recovers, 4);  // after the first run and each of three re-runs
}

TEST_F(RdbPg, LostConnectionInsideATransactionIsNotRunAgain) {
  ASSERT_EQ(session_.Begin(), qzdb::DbResult::kOk);
  KillBackend(dsn_, session_.BackendPid());
  auto [code, text] = Failure(Statement(Req(RDB_EXEC_NO_PARAM, "select 1")));
  EXPECT_EQ(code, QZ_DB_END_OF_FILE);
  EXPECT_EQ(hooks_->recovers, 0);
}

// ---- stored procedures ----------------------------------------------------

DBProcParam P(std::string name, std::uint32_t dir, std::uint32_t type, std::uint32_t size, std::string value = {}) {
  DBProcParam p;
  p.name = std::move(name);
  p.ulDirection = dir;
  p.ulType = type;
  p.ulSize = size;
  p.value = std::move(value);
  return p;
}

class RdbProcPg : public RdbPg {
 protected:
  void SetUp() override {
    RdbPg::SetUp();
    if (IsSkipped()) return;
    // Test processes run side by side: one at a time replaces the routines.
    ASSERT_EQ(session_.Begin(), qzdb::DbResult::kOk);
    Sql("select pg_advisory_xact_lock(7305105)");
    Sql("create or replace function qzt_proc_add(a integer, b integer) returns integer language plpgsql as"
        " $$ begin return a + b; end $$");
    Sql("create or replace function qzt_proc_text(t varchar) returns varchar language plpgsql as"
        " $$ begin return case when t is null then null else upper(t) end; end $$");
    Sql("create or replace function qzt_proc_now() returns timestamp language plpgsql as"
        " $$ begin return timestamp '2024-05-06 07:08:09'; end $$");
    Sql("create or replace procedure qzt_proc_io(inout n integer, out s smallint, out t varchar) language plpgsql as"
        " $$ begin n := n * 2; s := -3; t := null; end $$");
    Sql("create or replace procedure qzt_proc_none() language plpgsql as $$ begin perform 1; end $$");
    ASSERT_EQ(session_.Commit(), qzdb::DbResult::kOk);
    Sql("create temp table qzt_victim (k integer)");
  }

  std::string Call(const std::string& name, std::vector<DBProcParam> params, std::uint32_t* rc = nullptr) {
    DBProcRequest req;
    req.name = name;
    req.params = std::move(params);
    return Run(RDB_ExecStoredProcedure, EncodeProcRequest(req).substr(kDBFrameSize), rc);
  }
};

TEST_F(RdbProcPg, CallsWithReplyValuesInGoldenBytes) {
  struct Case {
    std::string name;
    std::vector<DBProcParam> params;
    std::string reply;
    std::string callText;
  };
  const std::vector<Case> cases = {
      {"qzt_proc_none", {}, H("00 00 00 00"), "begin qzt_proc_none; end;"},
      {"qzt_proc_add",
       {P("return", qgParamReturnValue, qgInteger, 4), P("a", qgParamInput, qgInteger, 2, "40"),
        P("b", qgParamInput, qgInteger, 1, "2")},
       H("00 00 00 00 2a 00 00 00"), "begin :return := qzt_proc_add(:a,:b); end;"},
      {"qzt_proc_text",
       {P("return", qgParamReturnValue, qgVarChar, 20), P("t", qgParamInput, qgVarChar, 3, "abc")},
       H("00 00 00 00 03 00 00 00") + "ABC", "begin :return := qzt_proc_text(:t); end;"},
      // an input of size 0 is NULL, and a NULL text comes back as length FFFFFFFF
      {"qzt_proc_text",
       {P("return", qgParamReturnValue, qgVarChar, 20), P("t", qgParamInput, qgVarChar, 0)},
       H("00 00 00 00 ff ff ff ff"), "begin :return := qzt_proc_text(:t); end;"},
      {"qzt_proc_now", {P("return", qgParamReturnValue, qgDate, 19)}, H("00 00 00 00 13 00 00 00") + "2024/05/06 07:08:09",
       "begin :return := qzt_proc_now; end;"},
      // in-out integer, smallint output in two bytes, NULL text output
      {"qzt_proc_io",
       {P("n", qgParamInputOutput, qgInteger, 2, "21"), P("s", qgParamOutput, qgSmallInt, 2),
        P("t", qgParamOutput, qgVarChar, 10)},
       H("00 00 00 00 2a 00 00 00 fd ff ff ff ff ff"), "begin qzt_proc_io(:n,:s,:t); end;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callText);
    std::uint32_t rc = 1;
    EXPECT_EQ(Call(c.name, c.params, &rc), c.reply) << hooks_->text;
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(hooks_->lastSql, c.callText);
  }
}

TEST_F(RdbProcPg, NamesCannotChangeTheCall) {
  struct Case {
    std::string name;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"qzt_no_such_proc", 5722},
      {"qzt_proc_none(); drop table qzt_victim; --", 5722},
      {"qzt_proc_none; delete from qzt_victim", 5722},
      {"pg_sleep'", 5722},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t rc = 0;
    auto [code, text] = Failure(Call(c.name, {}, &rc));
    EXPECT_EQ(code, c.code) << text;
    EXPECT_FALSE(text.empty());
  }
  Sql("select * from qzt_victim");  // still there
}

TEST_F(RdbProcPg, OutputLongerThanItsSizeFails) {
  auto [code, text] = Failure(Call("qzt_proc_text", {P("return", qgParamReturnValue, qgVarChar, 2),
                                                     P("t", qgParamInput, qgVarChar, 3, "abc")}));
  EXPECT_EQ(code, QZ_DB_DATA_TOO_LARGE);
  EXPECT_NE(text.find("return"), std::string::npos) << text;
}

TEST_F(RdbProcPg, LostConnectionIsRecoveredAndCalledAgain) {
  KillBackend(dsn_, session_.BackendPid());
  std::uint32_t rc = 1;
  EXPECT_EQ(Call("qzt_proc_add", {P("return", qgParamReturnValue, qgInteger, 4), P("a", qgParamInput, qgInteger, 1, "1"),
                                  P("b", qgParamInput, qgInteger, 1, "2")},
                 &rc),
            H("00 00 00 00 03 00 00 00"));
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(hooks_->recovers, 1);
}

}  // namespace
