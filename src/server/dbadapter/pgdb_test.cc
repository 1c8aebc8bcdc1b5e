/*
 * Exercises the PostgreSQL adapter from text handling up to whole sessions. Three groups need no
 * server: the rewriting of bind markers, the conversion of date-time text and the test for plain
 * reads. The others share a fixture with an open session and a schema that is dropped at the end;
 * they run SQL through Statement (prepare, bind, execute, fetch) and read failures from the
 * Session the statement belongs to. Many check state that outlives a single Statement: the open
 * transaction and its savepoints, the texts the session has seen or prepared, and whether the
 * connection still stands. Where a test needs a second view of the data or a connection to lose,
 * it opens another Session, so that the fixture's own stays usable for the cleanup.
 */
#include "server/dbadapter/pgdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/dbadapter/pg_test_session.h"
#include "support/qztest.h"

namespace qzdb {
namespace {

// The number after "$" is the place of the marker's name in the returned list, not the number
// written in the text: a lone ":3" becomes "$1" and the list is {"3"}. A caller has to bind by
// that list.
TEST(RewriteMarkersTest, RewritesOnlyRealMarkers) {
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> markers;
  };
  // In the third case :Name comes first and becomes $1, :id becomes $2, and :NAME, folded to the
  // same "name", becomes $1 again, so two values serve three markers. The later cases hold colons
  // that must stay: in literals, quoted names, comments, dollar quotes, casts, ":=" and array
  // slices. An unclosed literal runs to the end of the text, so its ":1" is no marker either.
  const Case cases[] = {
      {"select * from t where a =  :1  and b in (:2)", "select * from t where a =  $1  and b in ($2)",
       {"1", "2"}},
      {"insert into t values (:1,:2,:1)", "insert into t values ($1,$2,$1)", {"1", "2"}},
      {"update t set a = :Name where b = :id and c = :NAME", "update t set a = $1 where b = $2 and c = $1",
       {"name", "id"}},
      {"select ':1', \":2\" from t where x = :3", "select ':1', \":2\" from t where x = $1", {"3"}},
      {"select 'it''s :1' from t where x=:2", "select 'it''s :1' from t where x=$1", {"2"}},
      {"select a::int, b from t -- :1\nwhere c = :2", "select a::int, b from t -- :1\nwhere c = $1", {"2"}},
      {"select /* :1 */ arr[1:2], arr[:3] from t", "select /* :1 */ arr[1:2], arr[:3] from t", {}},
      {"select $$ :1 $$, $q$ :2 $q$ from t where a = :3", "select $$ :1 $$, $q$ :2 $q$ from t where a = $1",
       {"3"}},
      {"x := :1", "x := $1", {"1"}},
      {"select ':1", "select ':1", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> markers;
    EXPECT_EQ(RewriteMarkers(c.in, markers), c.out) << c.in;
    EXPECT_EQ(markers, c.markers) << c.in;
  }
}

// The fraction is cut, not rounded, and a "+00" offset is dropped. A bare date gains midnight, and
// text that is no date, such as "infinity", passes through unchanged.
TEST(DateTimeTextTest, ServerTextBecomesSystemText) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-16 19:15:45", "2026/12/16 19:15:45"},
      {"2026-12-16 19:15:45.123456", "2026/12/16 19:15:45"},
      {"2026-12-16 19:15:45+00", "2026/12/16 19:15:45"},
      {"2026-01-02", "2026/01/02 00:00:00"},
      {"infinity", "infinity"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToSystemDateTime(in), out) << in;
}

// Tests below run on the private server of `make test`.
class PgSessionTest : public PgSchemaTest {
 protected:
  PgSessionTest() : PgSchemaTest("qzt_") {}
  // A lost connection could not carry out the drop, so it is left out then. CASCADE takes along
  // the tables and routines a test left in the schema.
  void TearDown() override {
    if (s_.IsOpen() && !s_.IsLost()) Run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  void Run(const std::string& sql) { Run(s_, sql); }
  // The fatal assertions end this helper only, not the test that called it: after a failed Run the
  // test is marked as failed but goes on with its next line. Rows of a select run this way are not
  // fetched.
  static void Run(Session& s, const std::string& sql) {
    Statement st(s);
    ASSERT_EQ(st.Prepare(sql), DbResult::kOk);
    ASSERT_EQ(st.Execute(), DbResult::kOk) << sql << ": " << s.ErrorText();
  }
  // All rows of a query as "a|b" lines ("NULL" for NULL).
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> out;
    // Reading to the end finishes with kNoData, so that is the good outcome here and kOk would
    // mean rows were left. The check is not fatal because a function that returns a value cannot
    // use ASSERT.
    EXPECT_EQ(QueryLines(sql, &out), DbResult::kNoData);
    return out;
  }
};

TEST_F(PgSessionTest, DescribesColumns) {
  Run("CREATE TABLE " + T("d") +
      " (c char(5) NOT NULL, v varchar(20), i integer NOT NULL, s smallint, b bigint,"
      " n numeric(10,2), u numeric, r real, f double precision, ts timestamp, dt date, tx text, ok boolean, g uuid)");
  Statement st(s_);
  // The last two columns have something the table's own do not: "d.g as id" must be reported under
  // its alias, and the window count has no table column behind it from which NOT NULL could be
  // known.
  st.Prepare("select c, v, i, s, b, n, u, r, f, ts, dt, tx, ok, d.g as id, count(*) over () as cnt from " + T("d") +
             " d");
  ASSERT_EQ(st.Execute(), DbResult::kOk) << s_.ErrorText();
  ASSERT_TRUE(st.IsQuery());
  struct Want {
    const char* name;
    ColumnType type;
    std::uint32_t size;
    std::int16_t scale;
    std::uint16_t precision;
    bool nullable;
  };
  // Size is the declared length for character types and 19 for dates, the length of "2026/12/16
  // 19:15:45". Integer precision is the digits of the largest value: 5 for 32767, 10 for
  // 2147483647, 19 for bigint. A numeric without a declared scale needs kScaleUnspecified, since 0
  // would say whole numbers. Only a column declared NOT NULL counts as not nullable; expressions
  // are reported as nullable.
  const Want want[] = {
      {"c", ColumnType::kChar, 5, 0, 0, false},
      {"v", ColumnType::kVarChar, 20, 0, 0, true},
      {"i", ColumnType::kInteger, 0, 0, 10, false},
      {"s", ColumnType::kInteger, 0, 0, 5, true},
      {"b", ColumnType::kInteger, 0, 0, 19, true},
      {"n", ColumnType::kNumber, 0, 2, 10, true},
      {"u", ColumnType::kNumber, 0, kScaleUnspecified, 0, true},
      {"r", ColumnType::kFloat, 0, 0, 0, true},
      {"f", ColumnType::kDouble, 0, 0, 0, true},
      {"ts", ColumnType::kDateTime, 19, 0, 0, true},
      {"dt", ColumnType::kDateTime, 19, 0, 0, true},
      {"tx", ColumnType::kVarChar, kDefaultTextSize, 0, 0, true},
      {"ok", ColumnType::kBoolean, 1, 0, 0, true},
      {"id", ColumnType::kOther, 0, 0, 0, true},
      {"cnt", ColumnType::kInteger, 0, 0, 19, true},
  };
  // Fatal, because the loop below indexes Columns() by the length of the expected list.
  ASSERT_EQ(st.Columns().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const ColumnInfo& c = st.Columns()[i];
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.type, want[i].type) << c.name;
    EXPECT_EQ(c.size, want[i].size) << c.name;
    EXPECT_EQ(c.scale, want[i].scale) << c.name;
    EXPECT_EQ(c.precision, want[i].precision) << c.name;
    EXPECT_EQ(c.nullable, want[i].nullable) << c.name;
  }
}

// Booleans come back as the server's own "t" / "f", also as a routine's
// result, and a type without a kind of its own in the server's text form;
// date-time conversion in the same rows is unaffected.
TEST_F(PgSessionTest, BooleansAndOtherTypesAsText) {
  // The second column tells a false from a NULL: the row with false reads "f|f", the row with NULL
  // reads "NULL|t". The nulls in the later rows take their types from the first row of the VALUES
  // list.
  EXPECT_EQ(Query("select b, b is null, '2026-12-16 08:09:10'::timestamp, g::text::uuid, j, a from (values"
                  " (true, '00000000-0000-0000-0000-00000000000a', '{\"k\": [1]}'::json, array[1, 2]),"
                  " (false, null, null, null), (null, null, null, null)) v(b, g, j, a)"),
            (std::vector<std::string>{
                "t|f|2026/12/16 08:09:10|00000000-0000-0000-0000-00000000000a|{\"k\": [1]}|{1,2}",
                "f|f|2026/12/16 08:09:10|NULL|NULL|NULL",
                "NULL|t|2026/12/16 08:09:10|NULL|NULL|NULL",
            }));
  Run("CREATE FUNCTION " + T("is_even") + "(p_n integer) RETURNS boolean LANGUAGE sql AS 'select p_n % 2 = 0'");
  // The result lands in the entry marked kReturn, here index 0, while the argument stays in its
  // own entry: "4" gives "t" and "5" gives "f".
  for (const auto& [n, want] : {std::pair<const char*, const char*>{"4", "t"}, {"5", "f"}}) {
    std::vector<ProcParam> p = {{"return", ParamDir::kReturn, std::nullopt}, {"p_n", ParamDir::kIn, n}};
    ASSERT_EQ(s_.CallProcedure(T("is_even"), p), DbResult::kOk) << s_.ErrorText();
    EXPECT_EQ(p[0].value, want) << n;
  }
  // The schema's flag letters are boolean input to the server as well.
  EXPECT_EQ(Query("select 'T'::boolean and not 'F'::boolean"), (std::vector<std::string>{"t"}));
}

TEST_F(PgSessionTest, FetchesInBatchesAndEndsWithNoData) {
  struct Case {
    int rows;
    std::vector<std::pair<std::size_t, DbResult>> batches;
  };
  // kNoData may come together with rows. For 1001 rows the third fetch returns the last row and
  // kNoData at once; for 1000 the second batch is full, so the end shows only in a third, empty
  // one. A caller must therefore use the batch before it looks at the result.
  const Case cases[] = {
      {1000, {{500, DbResult::kOk}, {500, DbResult::kOk}, {0, DbResult::kNoData}}},
      {1001, {{500, DbResult::kOk}, {500, DbResult::kOk}, {1, DbResult::kNoData}}},
      {0, {{0, DbResult::kNoData}}},
  };
  for (const Case& c : cases) {
    Statement st(s_);
    st.Prepare("select g, 'r' || g from generate_series(1, " + std::to_string(c.rows) + ") g");
    ASSERT_EQ(st.Execute(), DbResult::kOk);
    RowBatch b;
    // Counts on across the batches, so a row lost or repeated where one batch meets the next shows
    // up as a wrong number.
    int next = 1;
    for (const auto& [n, result] : c.batches) {
      EXPECT_EQ(st.Fetch(500, b), result) << c.rows;
      ASSERT_EQ(b.rows(), n) << c.rows;
      for (std::size_t i = 0; i < b.rows(); ++i, ++next) {
        ASSERT_EQ(b.value(i, 0), std::to_string(next));
        ASSERT_EQ(b.value(i, 1), "r" + std::to_string(next));
      }
    }
  }
}

TEST_F(PgSessionTest, BindsByPositionAndNameWithEmptyAsNullAndSystemDates) {
  Run("CREATE TABLE " + T("b") + " (id integer, name varchar(20), at timestamp, day date)");
  Statement ins(s_);
  ins.Prepare("insert into " + T("b") + " values (:1, :2, :3, :4)");
  // Markers are counted, and positions for BindByPos start at 1.
  ASSERT_EQ(ins.MarkerCount(), 4u);
  ins.BindByPos(1, "1");
  // An empty string is stored as NULL, as the "1|NULL|..." line below shows. Code that binds ""
  // cannot tell the two apart afterwards.
  ins.BindByPos(2, "");
  ins.BindByPos(3, "2026/12/16 19:15:45");
  // The date column takes a full date-time text; it is read back with midnight added, so the value
  // makes the round trip unchanged.
  ins.BindByPos(4, "2026/01/02 00:00:00");
  ASSERT_EQ(ins.Execute(), DbResult::kOk) << s_.ErrorText();
  EXPECT_FALSE(ins.IsQuery());
  EXPECT_EQ(ins.RowsAffected(), 1u);

  Statement named(s_);
  named.Prepare("insert into " + T("b") + " (id, name, at) values (:id, :Name, :at)");
  // Names match without regard to case and with or without the leading colon: ":ID" finds :id, and
  // "name" finds :Name. An unknown name fails the bind only; the statement can still be run.
  EXPECT_EQ(named.BindByName(":ID", "2"), DbResult::kOk);
  EXPECT_EQ(named.BindByName("name", "two"), DbResult::kOk);
  EXPECT_EQ(named.BindByName("missing", "x"), DbResult::kError);
  ASSERT_EQ(named.Execute(), DbResult::kOk) << s_.ErrorText();  // :at unbound: NULL

  EXPECT_EQ(Query("select id, name, at, day from " + T("b") + " order by id"),
            (std::vector<std::string>{"1|NULL|2026/12/16 19:15:45|2026/01/02 00:00:00", "2|two|NULL|NULL"}));
  // A literal in the slash form, written straight into the SQL, is understood by the server as
  // well, not only a bound value.
  EXPECT_EQ(Query("select count(*) from " + T("b") + " where at = '2026/12/16 19:15:45'"),
            std::vector<std::string>{"1"});

  Statement upd(s_);
  upd.Prepare("update " + T("b") + " set name = 'x'");
  ASSERT_EQ(upd.Execute(), DbResult::kOk);
  EXPECT_EQ(upd.RowsAffected(), 2u);
}

TEST_F(PgSessionTest, MapsServerErrorsToErrorNumbers) {
  Run("CREATE TABLE " + T("e") + " (id integer PRIMARY KEY, name varchar(3) NOT NULL)");
  Run("INSERT INTO " + T("e") + " VALUES (1, 'a')");
  // Most of these pass the parser and fail on names or data: 'abcd' is four characters for a
  // varchar(3), and null meets NOT NULL before any row is stored. Two statements in one text are
  // refused as a syntax error, so a caller has to send them one by one.
  const std::pair<std::string, std::int32_t> cases[] = {
      {"insert into " + T("e") + " values (1, 'b')", kErrUniqueViolation},
      {"insert into " + T("e") + " values (2, null)", kErrNotNull},
      {"insert into " + T("e") + " values (2, 'abcd')", kErrValueTooLong},
      {"select * from " + T("nosuch"), kErrNoSuchTable},
      {"select nosuch from " + T("e"), kErrNoSuchColumn},
      {"selec 1", kErrSyntax},
      {"select 1; select 2", kErrSyntax},
      {"select 1/0", kErrDivisionByZero},
      {"select 'abc'::integer", kErrInvalidNumber},
  };
  for (const auto& [sql, number] : cases) {
    Statement st(s_);
    st.Prepare(sql);
    // The error is expected from Execute, even for text that cannot be parsed; what Prepare
    // returned is not looked at.
    EXPECT_EQ(st.Execute(), DbResult::kError) << sql;
    EXPECT_EQ(s_.ErrorNumber(), number) << sql << ": " << s_.ErrorText();
    EXPECT_FALSE(s_.ErrorText().empty());
  }
}

TEST_F(PgSessionTest, FailedStatementDoesNotAbortTheTransaction) {
  Run("CREATE TABLE " + T("x") + " (id integer PRIMARY KEY)");
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  // The refused second Begin must not disturb the open transaction, which the next line checks.
  EXPECT_EQ(s_.Begin(), DbResult::kError);  // one at a time
  EXPECT_TRUE(s_.InTransaction());
  Run("insert into " + T("x") + " values (1)");
  Statement dup(s_);
  dup.Prepare("insert into " + T("x") + " values (1)");
  EXPECT_EQ(dup.Execute(), DbResult::kError);
  EXPECT_EQ(s_.ErrorNumber(), kErrUniqueViolation);
  // PostgreSQL by itself refuses every statement after a failure until a rollback. This insert can
  // work only because the failed one was undone back to a savepoint, with row 1 kept.
  Run("insert into " + T("x") + " values (2)");
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(Query("select id from " + T("x") + " order by id"), (std::vector<std::string>{"1", "2"}));

  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run("insert into " + T("x") + " values (3)");
  ASSERT_EQ(s_.Rollback(), DbResult::kOk);
  EXPECT_FALSE(s_.InTransaction());
  EXPECT_EQ(Query("select count(*) from " + T("x")), std::vector<std::string>{"2"});
}

// The verdict comes from the text alone, so doubt has to end in false. A needless false costs one
// more savepoint; a wrong true would leave a change without a savepoint after it, and a later
// failure would undo that change too.
TEST(PlainReadTest, OnlySelectsThatCannotChangeAnything) {
  // The second case has an opening parenthesis inside the literal 'b''c(', which must not be taken
  // for a call. Calls pass only for known functions with unqualified names: count(*) does,
  // s.count(x) and sp_get_id(...) do not. Dollar quotes, comments, quoted names, semicolons and
  // texts starting with "with" or "values" are refused in these cases even where they would only
  // read.
  struct Case {
    const char* sql;
    bool plain;
  } cases[] = {
      {"select a.procauth from procs a where a.svrid = $1 and a.procid = $2", true},
      {"  SELECT count(*), coalesce(max(x), 0) FROM t WHERE s IN ('a', 'b''c(') AND y = $12", true},
      {"(select 1) union (select 2)", true},
      {"select cast(x as char(10)) from t where exists (select 1 from u where u.a = t.a)", true},
      {"select x from t where id = $1 for update", false},
      {"select x from t for no key update", false},
      {"select x from t for share", false},
      {"select x into y from t", false},
      {"select nextval('s')", false},
      {"select sp_get_id($1, $2, 1, null)", false},
      // a session-level lock outlives a rollback to the savepoint before it,
      // a transaction-level one does not
      {"select count(*) from (select pg_advisory_lock(hashtext(cast($1 as text)), cast($2 as integer))) l", true},
      {"select pg_try_advisory_lock_shared(1, 2)", true},
      {"select pg_advisory_xact_lock(hashtext($1), 2)", false},
      {"select pg_advisory_unlock_all()", false},
      {"select s.count(x) from t", false},
      {"select \"f\"(1)", false},
      {"select $$a$$", false},
      {"select 1; delete from t", false},
      {"select 1 -- (\n", false},
      {"with d as (delete from t returning *) select * from d", false},
      {"insert into t values (1)", false},
      {"update t set x = 1", false},
      {"values (1)", false},
      {"select 'open", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainRead(c.sql), c.plain) << c.sql;
}

// Reads inside a transaction keep the savepoint of the statement before
// them: a failure after them undoes only itself, never a write made before
// the reads, nor one made by a function a select called.
TEST_F(PgSessionTest, ReadsBetweenWritesKeepEveryWriteAcrossALaterFailure) {
  Run("CREATE TABLE " + T("w") + " (id integer PRIMARY KEY)");
  // A select that calls this function writes a row, which the text of the select does not show. It
  // must therefore count as a change, unlike the plain reads around it.
  Run("CREATE FUNCTION " + T("wf") + "(v integer) RETURNS integer LANGUAGE sql AS 'insert into " + T("w") +
      " values (v) returning id'");
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run("insert into " + T("w") + " values (1)");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Query("select count(*) from " + T("w")), std::vector<std::string>{"1"});
  Statement dup(s_);
  dup.Prepare("insert into " + T("w") + " values (1)");
  // The rollback goes back to the savepoint set before the first of the three reads. That lies
  // after the insert of 1, so the row stays.
  EXPECT_EQ(dup.Execute(), DbResult::kError);
  EXPECT_EQ(Query("select " + T("wf") + "(2)"), std::vector<std::string>{"2"});
  EXPECT_EQ(Query("select id from " + T("w") + " where id = 2"), std::vector<std::string>{"2"});
  // This failure must not reach back past the function's call. If the savepoint from before that
  // call were still the latest, row 2 would vanish here and the final list would be 1, 3.
  EXPECT_EQ(dup.Execute(), DbResult::kError);
  Run("insert into " + T("w") + " values (3)");
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(Query("select id from " + T("w") + " order by id"), (std::vector<std::string>{"1", "2", "3"}));
  Run("DROP FUNCTION " + T("wf") + "(integer)");
}

// A session-level lock taken after a write keeps the savepoint before it:
// a failure after the lock undoes only itself, the write stays and the lock
// stays held, as it would with a savepoint of its own.
TEST_F(PgSessionTest, SessionLockAfterAWriteSurvivesALaterFailure) {
  Run("CREATE TABLE " + T("l") + " (id integer PRIMARY KEY)");
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run("insert into " + T("l") + " values (1)");
  // Taken after the first insert, so the difference below leaves out the BEGIN and that insert.
  const std::uint64_t before = s_.CommandsSent();
  EXPECT_EQ(Query("select count(*) from (select pg_advisory_lock(hashtext(cast('qzt' as text)), cast(41 as integer))) l"),
            std::vector<std::string>{"1"});
  Statement dup(s_);
  dup.Prepare("insert into " + T("l") + " values (1)");
  EXPECT_EQ(dup.Execute(), DbResult::kError);
  // One savepoint for both: before the lock, the lock, the failing insert
  // and the rollback to that savepoint (with a savepoint renewed after the
  // lock: six commands).
  EXPECT_EQ(s_.CommandsSent() - before, 4u);
  Run("insert into " + T("l") + " values (2)");
  // For a lock with two integer keys pg_locks shows the second one in objid, hence 41. The filter
  // on the backend's pid keeps out locks that other sessions hold.
  EXPECT_EQ(Query("select count(*) from pg_locks where locktype = 'advisory' and objid = 41 and pid = "
                  "pg_backend_pid()"),
            std::vector<std::string>{"1"});
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(Query("select id from " + T("l") + " order by id"), (std::vector<std::string>{"1", "2"}));
  // Neither commit nor rollback releases a session-level lock; it would last until the connection
  // ends.
  Run("select pg_advisory_unlock_all()");
}

// A read-only transaction stays read-only across the statements' savepoints
// and refuses writes, also those of a function it calls.
TEST_F(PgSessionTest, ReadOnlyTransactionRefusesWrites) {
  Run("CREATE TABLE " + T("r") + " (id integer PRIMARY KEY)");
  Run("CREATE FUNCTION " + T("rf") + "() RETURNS integer LANGUAGE sql AS 'insert into " + T("r") +
      " values (9) returning id'");
  ASSERT_EQ(s_.Begin(true), DbResult::kOk);
  EXPECT_EQ(Query("select count(*) from " + T("r")), std::vector<std::string>{"0"});
  // The second text is a select, but the function behind it inserts, so the refusal has to come
  // from the server's transaction mode rather than from the look of the statement.
  for (const std::string& sql : {"insert into " + T("r") + " values (1)", "select " + T("rf") + "()"}) {
    Statement st(s_);
    st.Prepare(sql);
    EXPECT_EQ(st.Execute(), DbResult::kError) << sql;
    EXPECT_NE(s_.ErrorText().find("read-only transaction"), std::string::npos) << s_.ErrorText();
  }
  // Asked after two failures, so it shows that undoing them did not turn the transaction into an
  // ordinary one.
  EXPECT_EQ(Query("show transaction_read_only"), std::vector<std::string>{"on"});
  ASSERT_EQ(s_.Rollback(), DbResult::kOk);
  // The next transaction is an ordinary one again.
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run("insert into " + T("r") + " values (1)");
  ASSERT_EQ(s_.Commit(), DbResult::kOk);
  EXPECT_EQ(Query("select count(*) from " + T("r")), std::vector<std::string>{"1"});
  Run("DROP FUNCTION " + T("rf") + "()");
}

// Statements prepared on the session under the system's names.
std::vector<std::string> PreparedTexts(Session& s) {
  std::vector<std::string> out;
  Statement st(s);
  // The view lists the prepared statements of the connection that asks, so this must run on the
  // session under test. The query is itself a text the session counts and may prepare; callers
  // should look for one text or an upper bound, not for an exact list.
  st.Prepare("select statement from pg_prepared_statements where name like 'qz_stmt_%' order by statement");
  EXPECT_EQ(st.Execute(), DbResult::kOk);
  RowBatch b;
  DbResult r;
  do {
    // The last batch can hold rows along with kNoData, so they are copied before the result
    // decides whether to go on.
    r = st.Fetch(1000, b);
    for (std::size_t i = 0; i < b.rows(); ++i) out.emplace_back(b.value(i, 0));
  } while (r == DbResult::kOk);
  return out;
}

TEST_F(PgSessionTest, ATextRunTwiceIsPreparedAndFollowsItsTable) {
  Run("CREATE TABLE " + T("p") + " (id integer, a integer)");
  Run("INSERT INTO " + T("p") + " VALUES (1, 10)");
  const std::string all = "select * from " + T("p") + " where id = :1";
  // Builds a new Statement at each call. That a text was seen before must therefore be remembered
  // by the session, not by the Statement.
  auto select = [&](const char* id) {
    Statement st(s_);
    st.Prepare(all);
    st.BindByPos(1, id);
    EXPECT_EQ(st.Execute(), DbResult::kOk) << s_.ErrorText();
    RowBatch b;
    st.Fetch(10, b);
    std::string line;
    // Gives an empty line unless exactly one row came back, which is how select("2") answers for
    // an id that is not there.
    for (std::size_t c = 0; c < b.columns() && b.rows() == 1; ++c) {
      line += (c ? "|" : "") + (b.is_null(0, c) ? std::string("NULL") : std::string(b.value(0, c)));
    }
    return line;
  };
  // The server knows the text in its rewritten form, with $1 in place of :1, so this is the form
  // to look for.
  const std::string text = "select * from " + T("p") + " where id = $1";
  EXPECT_EQ(select("1"), "1|10");
  auto prepared = PreparedTexts(s_);
  EXPECT_EQ(std::count(prepared.begin(), prepared.end(), text), 0);  // once: not yet
  EXPECT_EQ(select("1"), "1|10");
  EXPECT_EQ(select("2"), "");
  prepared = PreparedTexts(s_);
  // Three runs with the values 1, 1 and 2 leave one entry: the values are parameters and not part
  // of the text.
  EXPECT_EQ(std::count(prepared.begin(), prepared.end(), text), 1);

  // The table gains a column: the prepared statement is out of date and
  // the text runs again as it is now, outside and inside a transaction.
  Run("ALTER TABLE " + T("p") + " ADD COLUMN b integer");
  // A "select *" prepared with two columns cannot return three; the server reports an error
  // instead. The session has to catch it and run the text afresh, so the caller sees only the new
  // row. The second run checks that the recovery leaves a state that works again.
  EXPECT_EQ(select("1"), "1|10|NULL");
  EXPECT_EQ(select("1"), "1|10|NULL");
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run("ALTER TABLE " + T("p") + " ADD COLUMN c integer");
  Run("UPDATE " + T("p") + " SET c = 5");
  // Here the stale statement fails inside a transaction, which that error would abort. The row
  // showing c = 5 proves that the transaction's own update survived the recovery.
  EXPECT_EQ(select("1"), "1|10|NULL|5");
  EXPECT_EQ(select("1"), "1|10|NULL|5");
  Run("UPDATE " + T("p") + " SET b = 4");  // the transaction went on
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(select("1"), "1|10|4|5");
  // Statements the server was told to forget run again too: by a statement
  // of the session's own, and behind its back (from a routine).
  Run("DEALLOCATE ALL");
  EXPECT_EQ(select("1"), "1|10|4|5");
  EXPECT_EQ(select("1"), "1|10|4|5");
  Run("DO $$ BEGIN EXECUTE 'DEALLOCATE ALL'; END $$");
  EXPECT_EQ(select("1"), "1|10|4|5");
  EXPECT_EQ(select("1"), "1|10|4|5");
  Run("DEALLOCATE ALL");
  // In a transaction, where the savepoint commands are prepared too.
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  EXPECT_EQ(select("1"), "1|10|4|5");
  Run("DEALLOCATE ALL");
  EXPECT_EQ(select("1"), "1|10|4|5");
  // A write after the forgotten statements, since a write depends on the savepoint commands
  // working again too.
  Run("UPDATE " + T("p") + " SET b = 6");
  EXPECT_EQ(select("1"), "1|10|6|5");
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(select("1"), "1|10|6|5");
}

TEST_F(PgSessionTest, FailuresOfPreparedStatementsInATransactionUndoOnlyThemselves) {
  Run("CREATE TABLE " + T("u") + " (id integer PRIMARY KEY)");
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  // The same texts again and again: prepared, with the savepoint commands
  // sent along; a failure of one leaves the others in place.
  for (int round = 0; round < 3; ++round) {
    Statement ins(s_);
    ins.Prepare("insert into " + T("u") + " values (:1)");
    ins.BindByPos(1, std::to_string(round));
    ASSERT_EQ(ins.Execute(), DbResult::kOk) << s_.ErrorText();
    Statement dup(s_);
    dup.Prepare("insert into " + T("u") + " values (:1)");
    // Round 0 inserts 0 and then fails on 0 with the same text, so the text has already been
    // repeated within the first round. The later rounds insert 1 and 2 and fail on them likewise,
    // which must leave the earlier rows alone.
    dup.BindByPos(1, std::to_string(round));
    EXPECT_EQ(dup.Execute(), DbResult::kError);
    EXPECT_EQ(s_.ErrorNumber(), kErrUniqueViolation);
  }
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(Query("select id from " + T("u") + " order by id"), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(PgSessionTest, TextsBeyondThePreparedLimitRunUnprepared) {
  // The first round only makes the texts known; the second repeats them, and that is when they
  // would be prepared. With 20 texts more than the limit, some have to run unprepared and still
  // give the right number.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < kMaxPreparedStatements + 20; ++i) {
      EXPECT_EQ(Query("select " + std::to_string(i) + " as n"), std::vector<std::string>{std::to_string(i)});
    }
  }
  EXPECT_LE(PreparedTexts(s_).size(), kMaxPreparedStatements);
}

// A text that carries its values (a list's filter) is nearly always new:
// what the session keeps of such texts must not grow with their number or
// their length. Texts run once leave a hash each, the last
// kMaxSeenStatements of them; prepared texts stay within their bytes.
TEST_F(PgSessionTest, WhatTheSessionKeepsOfItsTextsStaysBounded) {
  const std::string filler(900, 'x');
  // Each text differs by its number, so none is run twice and none is prepared. The 100 extra ones
  // push the count past the limit, where it has to stop.
  for (std::size_t i = 0; i < kMaxSeenStatements + 100; ++i) {
    EXPECT_EQ(Query("select " + std::to_string(i) + " as n where '" + filler + "' <> ''"),
              std::vector<std::string>{std::to_string(i)});
  }
  EXPECT_EQ(s_.SeenTextCount(), kMaxSeenStatements);
  // No text is kept for statements run once, however long they are; the 900 characters of filler
  // would show here.
  EXPECT_EQ(s_.KeptTextBytes(), 0u);

  // Long texts run twice each, more of them than the bytes allow: the
  // first ones are prepared, the rest run unprepared, and every answer is
  // right.
  const std::string wide(8000, 'y');
  // Each text is longer than wide, so at least the 20 extra ones cannot fit. Were the limit 80000
  // bytes, this would give 10 + 20 = 30 texts, of which at most 9 fit. The number has to stay
  // below kMaxSeenStatements, or the first round would be forgotten before the second repeats it.
  const std::size_t texts = kMaxPreparedTextBytes / wide.size() + 20;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts; ++i) {
      EXPECT_EQ(Query("select " + std::to_string(i) + " as n where '" + wide + "' <> ''"),
                std::vector<std::string>{std::to_string(i)});
    }
  }
  // The lower bound shows that the space is really used; without it, a session that prepared
  // nothing would pass the two checks that follow.
  EXPECT_GT(s_.KeptTextBytes(), kMaxPreparedTextBytes / 2);
  EXPECT_LE(s_.KeptTextBytes(), kMaxPreparedTextBytes);
  EXPECT_LT(PreparedTexts(s_).size(), texts);
}

TEST_F(PgSessionTest, CommitAndRollbackWithNothingOpenSucceedAndAnOpenOneIsEnded) {
  Run("CREATE TABLE " + T("n") + " (id integer)");
  EXPECT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(s_.Rollback(), DbResult::kOk) << s_.ErrorText();
  Session other;
  ASSERT_EQ(other.Open(params_), DbResult::kOk);
  // A second connection sees committed rows only. The "0" below therefore proves that the insert
  // sits in an open transaction, not merely that the statement ran.
  auto countFromOther = [&] {
    Statement st(other);
    st.Prepare("select count(*) from " + T("n"));
    EXPECT_EQ(st.Execute(), DbResult::kOk);
    RowBatch b;
    st.Fetch(1, b);
    return std::string(b.value(0, 0));
  };
  // A transaction opened by a statement of the caller's own is ended by
  // commit and rollback all the same.
  Run("begin");
  Run("insert into " + T("n") + " values (1)");
  EXPECT_EQ(countFromOther(), "0");
  // Begin was not called on the session, so Commit has to go by the state of the server's
  // transaction. Were it to rely on its own record of Begin, the row would stay unseen.
  ASSERT_EQ(s_.Commit(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(countFromOther(), "1");
  Run("begin");
  Run("insert into " + T("n") + " values (2)");
  ASSERT_EQ(s_.Rollback(), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(countFromOther(), "1");
}

TEST_F(PgSessionTest, CommitThatFailsIsReported) {
  Run("CREATE TABLE " + T("p") + " (id integer PRIMARY KEY)");
  Run("CREATE TABLE " + T("c") + " (pid integer REFERENCES " + T("p") +
      " DEFERRABLE INITIALLY DEFERRED)");
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  Run("insert into " + T("c") + " values (7)");  // checked only at commit
  // The insert of 7 succeeded although no parent row exists, so a caller that checks only its
  // statements would take the work as saved. The result of Commit has to be checked as well.
  EXPECT_EQ(s_.Commit(), DbResult::kError);
  EXPECT_EQ(s_.ErrorNumber(), kErrForeignKey) << s_.ErrorText();
  // A failed commit ends the transaction with its changes undone; no Rollback is needed before the
  // next statement.
  EXPECT_FALSE(s_.InTransaction());
  EXPECT_EQ(Query("select count(*) from " + T("c")), std::vector<std::string>{"0"});
}

TEST_F(PgSessionTest, DeadlockIsReportedAsDeadlock) {
  Run("CREATE TABLE " + T("k") + " (id integer PRIMARY KEY, v integer)");
  Run("INSERT INTO " + T("k") + " VALUES (1, 0), (2, 0)");
  Session other;
  ASSERT_EQ(other.Open(params_), DbResult::kOk);
  ASSERT_EQ(s_.Begin(), DbResult::kOk);
  ASSERT_EQ(other.Begin(), DbResult::kOk);
  // Each session first locks one row and then asks for the other's, which closes the circle. Both
  // first locks are taken before the thread starts, so the deadlock comes about whichever second
  // update is sent first.
  Run("update " + T("k") + " set v = 1 where id = 1");
  Run(other, "update " + T("k") + " set v = 1 where id = 2");
  // Written by the thread and read after the join; -1 stands until then and matches neither
  // success (0) nor a deadlock.
  std::atomic<std::int32_t> other_error{-1};
  std::thread t([&] {
    Statement st(other);
    st.Prepare("update " + T("k") + " set v = 2 where id = 1");  // waits for s_
    other_error = st.Execute() == DbResult::kOk ? 0 : other.ErrorNumber();
    // Only the failed statement was undone: end the transaction so that a
    // waiting s_ can go on.
    other.Rollback();
  });
  // Gives the other session time to be the first to wait. The test does not depend on it, as
  // either side may be picked as the victim.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Statement st(s_);
  st.Prepare("update " + T("k") + " set v = 2 where id = 2");
  std::int32_t mine = st.Execute() == DbResult::kOk ? 0 : s_.ErrorNumber();
  // Has to come before the join. If this side was the victim, only its second update was undone
  // and it still holds row 1, on which the thread waits; joining first would hang.
  s_.Rollback();  // lets the other side go on if it was the one waiting
  t.join();
  // Exactly one side must report the deadlock: true != false passes, while both or neither fails.
  EXPECT_TRUE((mine == kErrDeadlock) != (other_error == kErrDeadlock))
      << "mine " << mine << " other " << other_error.load();
}

TEST_F(PgSessionTest, LostConnectionIsDetectedAndReported) {
  Session victim;
  ASSERT_EQ(victim.Open(params_), DbResult::kOk);
  ASSERT_EQ(victim.Begin(), DbResult::kOk);
  // Ends the server process of the other session from outside, so the victim learns of it only
  // when it next uses its connection.
  Run("select pg_terminate_backend(" + std::to_string(victim.BackendPid()) + ")");
  Statement st(victim);
  st.Prepare("select 1");
  EXPECT_EQ(st.Execute(), DbResult::kError);
  EXPECT_EQ(victim.ErrorNumber(), kErrConnectionLost) << victim.ErrorText();
  EXPECT_TRUE(victim.IsLost());
  st.Prepare("select 1");
  EXPECT_EQ(st.Execute(), DbResult::kError);
  // The first failure reports the loss itself; later statements report that there is no
  // connection. Code that reacts to kErrConnectionLost gets that number from the first failing
  // call.
  EXPECT_EQ(victim.ErrorNumber(), kErrNotConnected);
  // Unlike a commit with nothing open on a live session, this one must fail: the work of the
  // transaction is gone.
  EXPECT_EQ(victim.Commit(), DbResult::kError);

  victim.Close();
  EXPECT_FALSE(victim.IsOpen());
  ASSERT_EQ(victim.Open(params_), DbResult::kOk);
  // The Statement made before the loss works again once its session is reopened, provided its text
  // is prepared anew.
  st.Prepare("select 1");
  EXPECT_EQ(st.Execute(), DbResult::kOk);
}

TEST_F(PgSessionTest, OpenFailuresAreReported) {
  ConnectParams bad = params_;
  bad.user = "qz_no_such_role";
  Session s;
  EXPECT_EQ(s.Open(bad), DbResult::kError);
  EXPECT_EQ(s.ErrorNumber(), kErrLoginDenied) << s.ErrorText();
  EXPECT_FALSE(s.IsOpen());

  // A new directory holds no server socket, so the attempt fails without depending on which ports
  // are in use on the machine.
  qztest::TempDir dir;
  bad = params_;
  bad.connect = dir.path() + ":5999";  // no server there
  EXPECT_EQ(s.Open(bad), DbResult::kError);
  EXPECT_EQ(s.ErrorNumber(), kErrUnavailable) << s.ErrorText();

  Statement st(s);
  // A session that is not open answers kNotOpen rather than kError, so the two can be told apart
  // without asking for an error number.
  EXPECT_EQ(st.Prepare("select 1"), DbResult::kNotOpen);
  EXPECT_EQ(st.Execute(), DbResult::kNotOpen);
}

TEST_F(PgSessionTest, CallsFunctionsAndProcedures) {
  Run("CREATE FUNCTION " + T("add_one") + "(p_n integer) RETURNS integer LANGUAGE plpgsql AS $$"
      " BEGIN RETURN p_n + 1; END $$");
  Run("CREATE FUNCTION " + T("split_name") +
      "(p_full varchar, OUT p_first varchar, OUT p_last varchar, OUT p_when timestamp)"
      " LANGUAGE plpgsql AS $$ BEGIN p_first := split_part(p_full, ' ', 1);"
      " p_last := nullif(split_part(p_full, ' ', 2), ''); p_when := '2026/12/16 08:09:10'; END $$");
  Run("CREATE TABLE " + T("log") + " (msg varchar(20))");
  Run("CREATE PROCEDURE " + T("note") + "(p_msg varchar, INOUT p_count integer, OUT p_echo varchar)"
      " LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " + T("log") +
      " VALUES (p_msg); p_count := p_count + 1; p_echo := upper(p_msg); END $$");
  Run("CREATE PROCEDURE " + T("touch") + "() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " + T("log") +
      " VALUES ('touched'); END $$");

  // Routine and parameter names match without regard to case: "ADD_ONE" and "P_N" find add_one and
  // p_n.
  std::vector<ProcParam> p = {{"return", ParamDir::kReturn, std::nullopt}, {"P_N", ParamDir::kIn, "41"}};
  ASSERT_EQ(s_.CallProcedure(T("ADD_ONE"), p), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(p[0].value, "42");

  // Output values are matched by name, not by place. The function declares p_first before p_last,
  // the list has them the other way round, and each still gets its own value.
  p = {{"p_full", ParamDir::kIn, "Ada Lovelace"},
       {"P_LAST", ParamDir::kOut, std::nullopt},
       {"p_first", ParamDir::kOut, std::nullopt},
       {"p_when", ParamDir::kOut, std::nullopt}};
  ASSERT_EQ(s_.CallProcedure(T("split_name"), p), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(p[1].value, "Lovelace");
  EXPECT_EQ(p[2].value, "Ada");
  EXPECT_EQ(p[3].value, "2026/12/16 08:09:10");
  // An output may be left out of the list, as p_when is here. For "Ada" the second part of the
  // name is empty and nullif makes it NULL, which must replace the old "x" rather than leave it
  // standing.
  p = {{"p_full", ParamDir::kIn, "Ada"}, {"p_first", ParamDir::kOut, "x"}, {"p_last", ParamDir::kOut, "x"}};
  ASSERT_EQ(s_.CallProcedure(T("split_name"), p), DbResult::kOk);
  EXPECT_EQ(p[2].value, std::nullopt);  // NULL comes back as NULL

  // The kInOut entry carries the argument in and the result out: 4 goes in and p_count + 1 = 5
  // replaces it.
  p = {{"p_msg", ParamDir::kIn, "hi"}, {"p_count", ParamDir::kInOut, "4"}, {"p_echo", ParamDir::kOut, {}}};
  ASSERT_EQ(s_.CallProcedure(T("note"), p), DbResult::kOk) << s_.ErrorText();
  EXPECT_EQ(p[1].value, "5");
  EXPECT_EQ(p[2].value, "HI");

  std::vector<ProcParam> none;
  ASSERT_EQ(s_.CallProcedure(T("touch"), none), DbResult::kOk) << s_.ErrorText();
  // Both procedures ran without a Begin, so finding their rows also shows that such calls are
  // committed on their own.
  EXPECT_EQ(Query("select msg from " + T("log") + " order by msg"),
            (std::vector<std::string>{"hi", "touched"}));
}

TEST_F(PgSessionTest, RoutineNameCannotChangeTheCall) {
  Run("CREATE TABLE " + T("victim") + " (id integer)");
  Run("CREATE FUNCTION " + T("two") + "(a integer, b integer) RETURNS integer LANGUAGE sql AS 'select a + b'");
  // Text that is not a plain name ends as an unknown routine. That holds for the quoted form of
  // T("two") too, although the function exists, so callers must pass names without quotes.
  const std::pair<std::string, std::int32_t> cases[] = {
      {T("nosuch"), kErrNoSuchProcedure},
      {"now(); drop table " + T("victim") + "; select now", kErrNoSuchProcedure},
      {"pg_sleep(1)--", kErrNoSuchProcedure},
      {"\"" + T("two") + "\"", kErrNoSuchProcedure},
      {"", kErrNoSuchProcedure},
  };
  for (const auto& [name, number] : cases) {
    std::vector<ProcParam> p;
    EXPECT_EQ(s_.CallProcedure(name, p), DbResult::kError) << name;
    EXPECT_EQ(s_.ErrorNumber(), number) << name << ": " << s_.ErrorText();
  }
  std::vector<ProcParam> one = {{"a", ParamDir::kIn, "1"}};
  // Here the routine exists but takes two arguments, which has to be told apart from an unknown
  // name.
  EXPECT_EQ(s_.CallProcedure(T("two"), one), DbResult::kError);
  EXPECT_EQ(s_.ErrorNumber(), kErrWrongArguments) << s_.ErrorText();
  // The query would fail if the table had been dropped, so it checks that the second case above
  // ran nothing of its text.
  EXPECT_EQ(Query("select count(*) from " + T("victim")), std::vector<std::string>{"0"});
}

TEST_F(PgSessionTest, CancelFromAnotherThreadEndsTheRunningCall) {
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Repeated until the call has ended: a cancel that arrives before the
    // statement starts does nothing.
    for (int i = 0; i < 300 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Called while the main thread is inside Execute on the same session, so RequestCancel must
      // not wait for that call to finish.
      s_.RequestCancel();
    }
  });
  Statement st(s_);
  st.Prepare("select pg_sleep(60)");
  EXPECT_EQ(st.Execute(), DbResult::kError);
  // Set before the join, or the thread would go through its remaining rounds first.
  done = true;
  canceller.join();
  EXPECT_EQ(s_.ErrorNumber(), kErrCancelled) << s_.ErrorText();
  // A cancel ends the statement, not the connection; the session must not be treated as lost.
  EXPECT_FALSE(s_.IsLost());
}

}  // namespace
}  // namespace qzdb
