// SQL activities on the real adapter and PostgreSQL: statements cut at
// delimiter lines, process values quoted into plain statements, selects
// into scalar and array variables, procedure calls with numbers, texts and
// times in, out and in-out, commit and rollback statements, the go-on flag
// with its event and error variables, and the same on a second adapter
// that serves the cluster's other database under its own pipe name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000004401";
constexpr const char* kUsrID = "U000004401";
constexpr const char* kAlias = "sqlaliaspipe";

const char* const kTables[] = {"procs", "act", "rlvntdata", "drlvntdataval", "grlvntdata", "grdauditinfo",
                               "auditinfo", "id", "procapp", "actapp", "rlvntdatadef", "member", "procdef",
                               "witem", "witemapp", "appcheckout", "fldrlist", "fldrmemberlist", "usrsession"};

class EngineSqlActivityTest : public AdapterDaemonTest {
 protected:
  EngineSqlActivityTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_sqlact_" + std::to_string(getpid());
    const std::string options = " options='-csearch_path=" + schema_ + ",public'";
    DBLOGINDATA entries[2] = {LoginEntry(qztest::PgDsn() + options), LoginEntry(OtherDsn(qztest::PgDsn()) + options)};
    std::snprintf(entries[1].szPipeName, sizeof entries[1].szPipeName, "%s", kAlias);
    mkdir(dir_.file("dat").c_str(), 0700);
    ASSERT_EQ(WriteLoginDataList(entries, 2), 0u);
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    const std::string items = " (id integer PRIMARY KEY, amount numeric(12, 2), note varchar(200), due timestamp)";
    Exec("CREATE TABLE " + In("qzt_items") + items);
    Exec("INSERT INTO " + In("qzt_items") + " VALUES (1, 12.5, 'first', '2024-01-15 10:20:30'), "
         "(2, 7, 'second', NULL), (3, 9, 'third', NULL), (4, 11, 'fourth', NULL)");
    // The statements run under the SQL-activity role: this schema's process
    // tables and the item table are granted to it as an installation grants
    // its business tables; the copies of member and usrsession are not.
    Exec("GRANT USAGE ON SCHEMA " + schema_ + " TO qzactivity");
    Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + schema_ + " TO qzactivity");
    Exec("REVOKE ALL ON " + In("member") + ", " + In("usrsession") + " FROM qzactivity");
    // The other database: the same schema with its own item table.
    ASSERT_EQ(qztest::Psql(OtherDsn(qztest::PgAdminDsn()), "drop schema if exists " + schema_ +
                                                                " cascade; create schema " + schema_ +
                                                                " authorization " + qztest::PgUser()),
              "");
    ASSERT_EQ(qztest::Psql(OtherDsn(qztest::PgDsn()), "CREATE TABLE " + In("qzt_items") + items +
                                                          "; INSERT INTO " + In("qzt_items") +
                                                          " VALUES (1, 100, 'other', NULL)"),
              "");
    const std::string s = "'" + std::string(kSvrID) + "'";
    Exec("INSERT INTO " + In("member") + " (memberid, name, deptname, loginid) VALUES ('" + kUsrID +
         "', 'Ada', 'Sales', 'ada')");
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("tmp"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[system]\nNUM_DB_CONNECTION=6\n[SQL]\nUseEscapedQuote=TRUE\n",
                 {"-c", "6"});
    ASSERT_EQ(RunAdapter({"-p", kAlias, "-c", "2"}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return access(kAlias, F_OK) == 0; }, std::chrono::seconds(20))) << Output();
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    if (!schema_.empty()) qztest::Psql(OtherDsn(qztest::PgDsn()), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  static std::string OtherDsn(std::string dsn) {
    const std::size_t at = dsn.find("dbname=qz ");
    if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
    return dsn;
  }
  std::string OtherRows(const std::string& sql) {
    std::string rows;
    EXPECT_EQ(qztest::Psql(OtherDsn(qztest::PgDsn()), sql, &rows), "") << sql;
    while (!rows.empty() && rows.back() == '\n') rows.pop_back();
    for (char& ch : rows) ch = ch == '\n' ? ';' : ch;
    return rows;
  }
  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Instance `proc` with SQL activity 1 (its ActInfo flags) and variables.
  void Instance(ULONG proc, unsigned actInfo) {
    const std::string p = std::to_string(proc), s = "'" + std::string(kSvrID) + "'";
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator) VALUES (" + s + ", " + p +
         ", 'p', 'R', '" + kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, actinfo) VALUES (" + s + ", " + p +
         ", 1, 'sql', 'Q', 'R', " + std::to_string(actInfo) + ")");
  }
  void Var(ULONG proc, int seq, const char* name, const char* type, const char* value) {
    std::string v = value != nullptr ? value : "";
    for (std::size_t at = 0; (at = v.find('\'', at)) != std::string::npos; at += 2) v.insert(at, "'");
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'I', '" + type +
         "', '" + name + "', " + (value != nullptr ? "'" + v + "'" : std::string("NULL")) + ")");
  }
  std::string Value(ULONG proc, const char* name) {
    return ProbeRows("SELECT value FROM " + In("rlvntdata") + " WHERE procid = " + std::to_string(proc) +
                     " AND rlvntdataname = '" + name + "'");
  }
  // The activity information file with its "Sql" element; lines of the
  // statement text are joined with "<BR>" as the definition stores them.
  void SqlInfo(ULONG proc, const std::string& stmt, const std::string& alias = "", const std::string& codeSeq = "",
               const std::string& msgSeq = "") {
    std::string attr;
    for (char c : stmt) {
      if (c == '\n') {
        attr += "&lt;BR&gt;";
      } else if (c == '<') {
        attr += "&lt;";
      } else if (c == '>') {
        attr += "&gt;";
      } else if (c == '&') {
        attr += "&amp;";
      } else if (c == '"') {
        attr += "&quot;";
      } else {
        attr += c;
      }
    }
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAct_InfoFile, kSvrID, proc, 1, path);
    MakeDirByType(eAct_InfoFile, kSvrID, proc);
    const std::string plain = dir_.file("tmp/actinfo.xml");
    qztest::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActInfo><Sql Stmt=\"" + attr +
                                 "\" DBAlias=\"" + alias + "\" ErrorCodeRlvntDataSeq=\"" + codeSeq +
                                 "\" ErrorMsgRlvntDataSeq=\"" + msgSeq + "\"/></ActInfo>\n");
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u) << path;
    fs::remove(plain);
  }
  // Runs the activity in an engine transaction: `before` first on the same
  // transaction; committed when the activity succeeds, else rolled back.
  std::uint32_t Run(ULONG proc, const std::string& before = "") {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, 1, 0);
    EXPECT_EQ(rc, 0u);
    if (rc == 0 && !before.empty()) {
      ULONG n = 0;
      EXPECT_EQ(eng.Execute(before.c_str(), &n, nullptr), 0u);
    }
    if (rc == 0) rc = eng.wExecActSql(proc, 1);
    const std::uint32_t end = eng.End(rc, 1, 1, -1);
    return rc != 0 ? rc : end;
  }
  std::string Items(const char* where = "true") {
    return ProbeRows("SELECT id, note FROM " + In("qzt_items") + " WHERE " + where + " ORDER BY id");
  }

  std::string schema_;
  VY_CONNDATA id_;
};

TEST_F(EngineSqlActivityTest, SelectIntoAndProcedureCall) {
  Instance(100, 0);
  Var(100, 1, "note", "S", "O'Neil; drop table x");
  Var(100, 2, "amt", "N", "0");
  Var(100, 3, "title", "S", "");
  Var(100, 4, "when", "D", "");
  Var(100, 5, "ids", "O", "(3)");
  Var(100, 6, "big", "N", "5000000000");
  Var(100, 7, "neg", "N", "");
  Var(100, 8, "sout", "S", "");
  Var(100, 9, "dout", "D", "");
  Var(100, 10, "up", "S", "abc");
  Var(100, 11, "who", "P", "");
  Var(100, 12, "#ids.1", "N", "0");
  SqlInfo(100,
          "update qzt_items set note = '$$Variable(note)' where id = 2\n"
          "/\n"
          "select amount, note, due into $$Variable(amt), '$$Variable(title)', '$$Variable(when)' from qzt_items "
          "where id = 1\n"
          "go\n"
          "select id into $$Variable(ids) from qzt_items order by id\n"
          "@\n"
          "select null into '$$Variable(who)' from qzt_items where id = 1\n"
          "/\n"
          "begin invoke public.qzt_sqlact_all($$Variable(amt) in, '$$Variable(title)' in, '$$Variable(when)' in, "
          "$$Variable(big) inout, '$$Variable(up)' inout, '$$Variable(when)' inout, $$Variable(neg) out, "
          "'$$Variable(sout)' out, '$$Variable(dout)' out) end\n"
          "/\n");
  ASSERT_EQ(Run(100), 0u) << Output();
  // The quote in the inserted value was doubled: the text arrived whole.
  EXPECT_EQ(Items("id = 2"), "2|O'Neil; drop table x");
  EXPECT_EQ(Value(100, "amt"), "12.50");
  EXPECT_EQ(Value(100, "title"), "first");
  EXPECT_EQ(Value(100, "who"), "-");  // an empty value is stored as NULL
  // Array items 1 to 3 of four rows: item 1 updated, 2 and 3 added.
  EXPECT_EQ(ProbeRows("SELECT rlvntdataname, valuetype, value FROM " + In("rlvntdata") +
                      " WHERE procid = 100 AND rlvntdataname LIKE '#ids.%' ORDER BY rlvntdataname"),
            "#ids.1|N|1;#ids.2|N|2;#ids.3|N|3");
  // Outputs keep their sign, decimals and size beyond 32 bits.
  EXPECT_EQ(Value(100, "neg"), "-12.50");
  EXPECT_EQ(Value(100, "big"), "5000000001");
  EXPECT_EQ(Value(100, "up"), "ABC");
  EXPECT_EQ(Value(100, "sout"), "first!");
  EXPECT_EQ(Value(100, "dout"), "2024/01/15 09:20:30");
  EXPECT_EQ(Value(100, "when"), "2024/01/16 10:20:30");
}

TEST_F(EngineSqlActivityTest, CuttingAndParserFailuresRunNothing) {
  const struct Case {
    const char* text;
    std::uint32_t rc;
  } cases[] = {
      {"update qzt_items set note = 'x' where id = 3", QZ_ERROR_INVALID_SQL_DELIMITER},
      {"update qzt_items set note = 'x' where id = 3\n/\nselect count(*) into $$Variable(n) from qzt_items\n/\n",
       QZ_ERROR_CANNOT_USE_ASTRO},
      {"update qzt_items set note = 'x' where id = 3\n/\nbegin invoke qzt_sqlact_fail($$Variable(n)) end\n/\n",
       QZ_ERROR_SQL_INVOKE_MISSING_VAR_TYPE},
      {"update qzt_items set note = 'x' where id = 3\n/\nselect note into $$Variable(n) from qzt_items\n/\n",
       QZ_ERROR_FAILED_RLVNTDATA_UPDATE},
  };
  ULONG proc = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Instance(proc, 0);
    Var(proc, 1, "n", "N", "1");
    SqlInfo(proc, c.text);
    EXPECT_EQ(Run(proc), c.rc);
    EXPECT_EQ(Items("id = 3"), "3|third");
    ++proc;
  }
}

// An into list longer than the columns the database returns is found only
// at execution (the parser counts the comma inside a quoted column name as
// a second column): 1340, no variable written, the activity's earlier
// statement rolled back with it.
TEST_F(EngineSqlActivityTest, IntoListLongerThanTheColumnsAtExecution) {
  const ULONG proc = 240;
  Instance(proc, 0);
  Var(proc, 1, "a", "S", "a0");
  Var(proc, 2, "b", "S", "b0");
  SqlInfo(proc, "update qzt_items set note = 'x' where id = 3\n/\n"
                "select note as \"n,x\" into $$Variable(a), $$Variable(b) from qzt_items where id = 1\n/\n");
  EXPECT_EQ(Run(proc), QZ_ERROR_INCORRECT_NUMBER_OF_VARIABLE);
  EXPECT_EQ(Value(proc, "a"), "a0");
  EXPECT_EQ(Value(proc, "b"), "b0");
  EXPECT_EQ(Items("id = 3"), "3|third");
}

// Rows into an array: a value of the wrong type fails the activity whether
// the item exists already or would be added, and no item is written.
TEST_F(EngineSqlActivityTest, SelectIntoArrayChecksEveryItem) {
  const struct Case {
    const char* item1;  // nullptr: the array has no items yet
    const char* items;  // the items after the failed activity
  } cases[] = {
      {"0", "#nums.1|0"},
      {nullptr, ""},
  };
  ULONG proc = 250;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Instance(proc, 0);
    Var(proc, 1, "nums", "O", "(3)");
    if (c.item1 != nullptr) Var(proc, 2, "#nums.1", "N", c.item1);
    SqlInfo(proc, "select note into $$Variable(nums) from qzt_items order by id\n/\n");
    EXPECT_EQ(Run(proc), QZ_ERROR_FAILED_RLVNTDATA_UPDATE);
    EXPECT_EQ(ProbeRows("SELECT rlvntdataname, value FROM " + In("rlvntdata") + " WHERE procid = " +
                        std::to_string(proc) + " AND rlvntdataname LIKE '#nums.%' ORDER BY rlvntdataname"),
              c.items);
    ++proc;
  }
}

TEST_F(EngineSqlActivityTest, DatabaseErrorsWithAndWithoutGoOn) {
  const std::string text =
      "insert into qzt_items (id, note) values (1, 'dup')\n"
      "/\n"
      "update qzt_items set note = 'after' where id = 4\n"
      "/\n";
  // Without the flag the database's code fails the activity.
  Instance(300, 0);
  Var(300, 1, "errc", "N", "");
  Var(300, 2, "errm", "S", "");
  SqlInfo(300, text, "", "1", "2");
  const std::uint32_t dup = Run(300);
  EXPECT_NE(dup, 0u);
  EXPECT_EQ(Items("id = 4"), "4|fourth");
  // With it: an event, both variables, and the next statement still runs.
  Instance(301, 0x20);
  Var(301, 1, "errc", "N", "");
  Var(301, 2, "errm", "S", "");
  SqlInfo(301, text, "", "1", "2");
  ASSERT_EQ(Run(301), 0u) << Output();
  EXPECT_EQ(Items("id = 4"), "4|after");
  EXPECT_EQ(Value(301, "errc"), std::to_string(dup));
  EXPECT_EQ(Value(301, "errm"), "Duplicate entry exists.");
  EXPECT_EQ(ProbeRows("SELECT objtype, event, actseq, eventerrcode FROM " + In("auditinfo") +
                      " WHERE procid = 301 AND eventerrcode <> 0"),
            "A|E|1|" + std::to_string(dup));
  // An error-code variable of an unsuitable type fails the store.
  Instance(302, 0x20);
  Var(302, 1, "errc", "D", "");
  Var(302, 2, "errm", "S", "");
  SqlInfo(302, text, "", "1", "2");
  EXPECT_EQ(Run(302), QZ_ERROR_NOT_FOUND_RLVNTDATA);
  EXPECT_EQ(Value(302, "errm"), "");
}

TEST_F(EngineSqlActivityTest, CommitAndRollbackOnOwnConnection) {
  // A commit keeps the first update although a later statement fails.
  Instance(400, 0);
  SqlInfo(400,
          "update qzt_items set note = 'kept' where id = 2\n/\ncommit\n/\n"
          "update qzt_items set note = 'lost' where id = 3\n/\nbegin invoke qzt_sqlact_fail('x') end\n/\n");
  EXPECT_NE(Run(400), 0u);
  EXPECT_EQ(Items("id in (2, 3)"), "2|kept;3|third");
  // A rollback undoes the activity's statements only, not the caller's.
  Instance(401, 0);
  SqlInfo(401,
          "update qzt_items set note = 'undone' where id = 3\n/\nrollback\n/\n"
          "update qzt_items set note = 'done' where id = 4\n/\n");
  ASSERT_EQ(Run(401, "update " + In("qzt_items") + " set note = 'caller' where id = 1"), 0u) << Output();
  EXPECT_EQ(Items(), "1|caller;2|kept;3|third;4|done");
}

TEST_F(EngineSqlActivityTest, AliasConnection) {
  Instance(500, 0);
  Var(500, 1, "amt", "N", "0");
  Var(500, 2, "t", "S", "it's");
  SqlInfo(500,
          "update qzt_items set note = '$$Variable(t)' where id = 1\n/\n"
          "select amount into $$Variable(amt) from qzt_items where id = 1\n/\n",
          kAlias);
  ASSERT_EQ(Run(500), 0u) << Output();
  EXPECT_EQ(Value(500, "amt"), "100.00");
  EXPECT_EQ(OtherRows("SELECT note FROM " + In("qzt_items") + " WHERE id = 1"), "it's");
  EXPECT_EQ(Items("id = 1"), "1|first");
  // A failure rolls back what the alias did since its last commit.
  Instance(501, 0);
  SqlInfo(501,
          "update qzt_items set note = 'committed' where id = 1\n/\ncommit\n/\n"
          "update qzt_items set note = 'lost' where id = 1\n/\nselect nothing from nowhere\n/\n",
          kAlias);
  EXPECT_NE(Run(501), 0u);
  EXPECT_EQ(OtherRows("SELECT note FROM " + In("qzt_items") + " WHERE id = 1"), "committed");
  // "PUBLICPIPE" in capitals is the engine's own connection.
  Instance(502, 0);
  SqlInfo(502, "update qzt_items set note = 'own' where id = 2\n/\n", "PUBLICPIPE");
  ASSERT_EQ(Run(502), 0u) << Output();
  EXPECT_EQ(Items("id = 2"), "2|own");
  // An alias that is a path is refused before anything opens.
  Instance(503, 0);
  SqlInfo(503, "update qzt_items set note = 'x' where id = 2\n/\n", "../publicpipe.0");
  EXPECT_EQ(Run(503), QZ_INVALID_VALUE);
}

}  // namespace

// The statements of an SQL activity run under the SQL-activity role: the
// author of a definition reads no member's password and changes no
// member's type, whichever way the statement is written; a statement that
// could set the role back never runs; after a refused statement the
// engine's connection is the programs' login again (the activity's event
// and the variables are written, the next statement runs).
TEST_F(EngineSqlActivityTest, StatementsRunWithoutMemberSecretsOrAuthority) {
  const char* victim = "QZSAV00001";
  Exec(std::string("delete from public.member where memberid = '") + victim + "'");
  Exec(std::string("insert into public.member (memberid, name, type, loginid, passwd) values ('") +
                                 victim + "', 'Vic', 'S', 'qzsa_vic', 'victim-hash')");
  Exec(std::string("update public.member set type = 'U' where memberid = '") + victim + "'");
  struct Case {
    const char* what;
    std::string stmt;
    std::uint32_t rc;  // 0: any database error
  };
  const std::string v = victim;
  const Case cases[] = {
      {"read a password", "select passwd into '$$Variable(pw)' from public.member where memberid = '" + v + "'\n/\n", 0},
      {"read every column", "select * into '$$Variable(pw)' from public.member where memberid = '" + v + "'\n/\n", 0},
      {"make a system member", "update public.member set type = 'S' where memberid = '" + v + "'\n/\n", 0},
      {"copy a password hash",
       "update public.member set passwd = (select passwd from public.member where memberid = '" + v +
           "') where memberid = '" + v + "'\n/\n",
       0},
      {"give folder rights", "insert into public.fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSAV00001', 1, '" + v + "', 'U', 258)\n/\n", 0},
      {"read sessions", "select count(*) into $$Variable(n) from public.usrsession\n/\n", 0},
      {"set the role back", "select set_config('role', 'qz', false) into '$$Variable(pw)' from qzt_items where id = 1\n/\n",
       0},
      {"hold an advisory lock", "select pg_advisory_lock(1) into '$$Variable(pw)' from qzt_items where id = 1\n/\n", 0},
      {"reset the role", "reset role\n/\nupdate public.member set type = 'S' where memberid = '" + v + "'\n/\n",
       QZ_ERROR_INVALID_SQL_SYNTAX},
      {"set the role", "/* first */ -- and\n SET role qz\n/\n", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"a block", "do $x$ begin execute 'reset role'; end $x$\n/\n", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"discard the session", "discard all\n/\n", QZ_ERROR_INVALID_SQL_SYNTAX},
  };
  ULONG proc = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance(proc, 0);
    Var(proc, 1, "pw", "S", "none");
    Var(proc, 2, "n", "N", "0");
    SqlInfo(proc, c.stmt);
    const std::uint32_t rc = Run(proc);
    if (c.rc != 0) {
      EXPECT_EQ(rc, c.rc) << Output();
    } else {
      EXPECT_NE(rc, 0u) << Output();
    }
    EXPECT_EQ(Value(proc, "pw"), "none");
    ++proc;
  }
  EXPECT_EQ(ProbeRows(std::string("select type, passwd from public.member where memberid = '") + victim + "'"),
            "U|victim-hash");
  EXPECT_EQ(ProbeRows("select count(*) from public.fldrmemberlist where memberid = '" + v + "'"), "0");
  // The lock of pg_advisory_lock(1) alone (one bigint key: objsubid 1, in
  // this database): the two-key locks other programs' instances take at
  // the same time can also carry an objid of 1.
  EXPECT_EQ(ProbeRows("select count(*) from pg_locks where locktype = 'advisory' and classid = 0 and objid = 1 "
                      "and objsubid = 1 and database = (select oid from pg_database where datname = current_database())"),
            "0");

  // With the go-on flag: the refused read is an event, and the next
  // statement runs on the same connection as before.
  Instance(650, 0x20);
  Var(650, 1, "pw", "S", "none");
  SqlInfo(650, "select passwd into '$$Variable(pw)' from public.member where memberid = '" + v +
                   "'\n/\nupdate qzt_items set note = 'after refusal' where id = 4\n/\n"
                   "select note into '$$Variable(pw)' from qzt_items where id = 4\n/\n");
  ASSERT_EQ(Run(650), 0u) << Output();
  EXPECT_EQ(Value(650, "pw"), "after refusal");
  EXPECT_EQ(Items("id = 4"), "4|after refusal");
  Exec(std::string("delete from public.member where memberid = '") + victim + "'");
}
