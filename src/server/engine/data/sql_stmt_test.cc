// The statement language of SQL activities: the parser's statement table,
// the tokenizer's quoted literals and cut tokens, the cutting of an
// activity's text at delimiter lines, and the database error texts.
#include "server/engine/data/sql_stmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/qzerror.h"

namespace {

using namespace qzeng::data;

// Substitution stand-in: a reference reads as "=<ref>", a name "bad" fails.
std::uint32_t FakeSub(const std::string& ref, std::string* value) {
  // The check looks for the parenthesised name, so "$$Variable(bad)" fails while "$$ProcID" comes
  // back as "=$$ProcID". On failure *value is left untouched, and the code has to pass through
  // SqlParse unchanged for the row that expects QZ_ERROR_NOT_FOUND_RLVNTDATA.
  if (ref.find("(bad)") != std::string::npos) return QZ_ERROR_NOT_FOUND_RLVNTDATA;
  *value = "=" + ref;
  return 0;
}

// An entry as "scope,inout,letter,value,name" with "-" for none.
std::string Show(const VY_SQLVAR& v) {
  // A zero letter is shown as "-", so a field without a letter stays visible in the comparison:
  // the quoted literal 'abc' gives "V,I,-,abc,-", while the bare number 10 gives "V,I,N,10,-".
  auto letter = [](char c) { return c == 0 ? std::string("-") : std::string(1, c); };
  return letter(v.bScope) + "," + letter(v.bInOutType) + "," + letter(v.bValueType) + "," +
         (v.pszValue != nullptr ? v.pszValue : "-") + "," + (v.pszName != nullptr ? v.pszName : "-");
}

// Keeps the entries as rendered text rather than as VY_SQLVAR, so a result can be copied and
// compared after the parser's allocations have been freed.
struct Parsed {
  std::uint32_t rc;
  ULONG kind;
  std::string exec, proc;
  std::vector<std::string> vars;
};

Parsed Parse(const char* stmt) {
  // 99 is none of the kinds 0 to 4. A row that expects 99 therefore proves that a failed parse
  // left the kind alone.
  Parsed p{0, 99, "", "", {}};
  std::vector<VY_SQLVAR> vars;
  p.rc = SqlParse(stmt, FakeSub, &p.exec, &p.proc, &p.kind, &vars);
  // Show copies the texts into strings, so this must run before SqlFreeVars releases them.
  for (const VY_SQLVAR& v : vars) p.vars.push_back(Show(v));
  SqlFreeVars(&vars);
  return p;
}

// Expected entries stand in the order of the references in the statement. An into target or an out
// parameter has a name and no value, an in parameter has its substituted value and no name, and an
// inout parameter has both, as in "I,B,S,=$$Variable(b),b".
TEST(SqlStmt, StatementTable) {
  const struct Case {
    const char* stmt;
    std::uint32_t rc;
    ULONG kind;
    const char* exec;
    const char* proc;
    std::vector<std::string> vars;
  } cases[] = {
      {"select name into $$Variable(n) from users where id = '$$Variable(k)'", 0, 1,
       "select name from users where id = '$$Variable(k)'", "", {"I,O,N,-,n"}},
      {"select a, b into '$$Variable(x)', $$GVariable(y) from t", 0, 1, "select a, b from t", "",
       {"I,O,S,-,x", "G,O,N,-,y"}},
      {"SELECT a INTO $$DVariable(d) FROM t", 0, 1, "SELECT a FROM t", "", {"D,O,N,-,d"}},
      {"select a, b into $$Variable(x) from t", QZ_ERROR_INCORRECT_NUMBER_OF_VARIABLE, 99, "", "", {}},
      {"select count(*) into $$Variable(n) from t", QZ_ERROR_CANNOT_USE_ASTRO, 99, "", "", {}},
      {"select a*2 into $$Variable(n) from t", QZ_ERROR_CANNOT_USE_ASTRO, 99, "", "", {}},
      {"select (select max(v) from t) into $$Variable(m) from dual", 0, 0,
       "select (select max(v) from t) into $$Variable(m) from dual", "", {}},
      {"select f(a, b), c into $$Variable(x), $$Variable(y) from t", 0, 1, "select f(a, b), c from t", "",
       {"I,O,N,-,x", "I,O,N,-,y"}},
      {"select a from t", 0, 0, "select a from t", "", {}},
      {"select a into $$Variable(,) from t", QZ_ERROR_INVALID_SQL_INTO_SYNTAX, 99, "", "", {}},
      {"select a into $$variable(x) from t", QZ_ERROR_INCORRECT_RESERVED_WORD, 99, "", "", {}},
      {"select a into $$Variable(x)", QZ_ERROR_ENG_EXCEPTION, 99, "", "", {}},
      {"begin invoke pkg.proc($$Variable(a) in, '$$Variable(b)' inout, $$GVariable(c) out, 10, 'abc') end", 0, 2, "",
       "pkg.proc",
       {"I,I,N,=$$Variable(a),-", "I,B,S,=$$Variable(b),b", "G,O,N,-,c", "V,I,N,10,-", "V,I,-,abc,-"}},
      {"begin invoke p($$DVariable(d) IN, $$ProcID) end; trailing", 0, 2, "", "p",
       {"D,I,N,=$$DVariable(d),-", "V,I,N,=$$ProcID,-"}},
      {"begin invoke p($$Variable(a)) end", QZ_ERROR_SQL_INVOKE_MISSING_VAR_TYPE, 99, "", "p", {}},
      {"begin invoke p(($$Variable(a) in) end", QZ_ERROR_INVALID_SQL_INVOKE_SYNTAX, 99, "", "p", {}},
      {"begin invoke p('') end", QZ_ERROR_INVALID_SQL_INVOKE_SYNTAX, 99, "", "p", {}},
      {"begin invoke p($$Variable(a b) in) end", QZ_ERROR_INVALID_SQL_INVOKE_SYNTAX, 99, "", "p", {}},
      {"begin invoke p($$Variable(bad) in) end", QZ_ERROR_NOT_FOUND_RLVNTDATA, 99, "", "p", {}},
      {"begin invoke p($$Variable(a) in", QZ_ERROR_ENG_EXCEPTION, 99, "", "p", {}},
      {"begin invoke p('it''s') end", 0, 2, "", "p", {"V,I,-,it's,-"}},
      {"BEGIN COMMIT", 0, 3, "BEGIN COMMIT", "", {}},
      {"begin rollback", 0, 4, "begin rollback", "", {}},
      {"Commit", 0, 3, "Commit", "", {}},
      {"ROLLBACK work", 0, 4, "ROLLBACK work", "", {}},
      {"begin null; end;", 0, 0, "begin null; end;", "", {}},
      {"end;", 0, 0, "", "", {}},
      {"update t set a = 1", 0, 0, "update t set a = 1", "", {}},
      {"   \r\n ", QZ_ERROR_ENG_EXCEPTION, 99, "", "", {}},
      {"", QZ_ERROR_ENG_EXCEPTION, 99, "", "", {}},
      {nullptr, QZ_ERROR_EMPTY_SQL_DATA, 99, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stmt != nullptr ? c.stmt : "(null)");
    const Parsed p = Parse(c.stmt);
    EXPECT_EQ(p.rc, c.rc) << QZErrorName(p.rc);
    EXPECT_EQ(p.kind, c.kind);
    // SqlParse appends to the run text, so its content after a failure is not pinned down here.
    // The procedure name is compared in both cases, because a call that fails in its parameters
    // still yields "p".
    if (c.rc == 0) {
      EXPECT_EQ(p.exec, c.exec);
    }
    EXPECT_EQ(p.proc, c.proc);
    EXPECT_EQ(p.vars, c.vars);
  }
}

// Names beyond the variable model's 100 characters are refused before any
// reference text is built, in into lists and in calls alike.
TEST(SqlStmt, LongNamesRefused) {
  // 101 is one more than kSqlVarNameMax, the shortest name that must be refused.
  const std::string name(101, 'n');
  std::string into = "select a into $$Variable(" + name + ") from t";
  std::string call = "begin invoke p($$Variable(" + name + ") in) end";
  EXPECT_EQ(Parse(into.c_str()).rc, QZ_INVALID_VALUE);
  EXPECT_EQ(Parse(call.c_str()).rc, QZ_INVALID_VALUE);
  // Exactly 100 characters is the longest name that must still parse, so the two lengths together
  // fix the limit on both sides.
  const std::string ok(100, 'n');
  into = "select a into $$Variable(" + ok + ") from t";
  EXPECT_EQ(Parse(into.c_str()).rc, 0u);
}

// The same text can read differently depending on the letter of the token before it: ", x" is a
// plain comma after 'N' but an error after 'S', which stands for quote context.
TEST(SqlStmt, Tokens) {
  const struct Case {
    const char* text;
    char prev;
    std::uint32_t rc;
    const char* token;
    char letter;
    const char* rest;
  } cases[] = {
      {"  abc_1.x\"y rest", 0, 0, "abc_1.x\"y", 'N', " rest"},
      {"abc", 'S', 0, "abc", 'S', ""},
      {", x", 'S', QZ_ERROR_INVALID_SQL_SYNTAX, "", 0, ""},
      {", x", 'N', 0, ",", 0, " x"},
      {"*x", 0, 0, "*", 0, "x"},
      {"$$ProcID)", 0, 0, "$$ProcID", 'N', ")"},
      {"'$$Variable(a)'", 0, 0, "$$Variable(", 'S', "a)'"},
      {"'[U]x", 0, 0, "[U]", 'S', "x"},
      {"'.ab", 0, 0, ".a", 'S', "b"},
      {"' x", 'S', 0, "'", 0, " x"},
      {"'a b-c:$''d' z", 0, 0, "a b-c:$'d", 0, " z"},
      {"'ab;cd'", 0, 0, "ab", 0, ";cd'"},
      {";= <>%@ x", 0, 0, "x", 'N', ""},
      {" \t\r\n", 0, QZ_ERROR_ENG_EXCEPTION, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char token[kSqlTokenMax + 1];
    const char* next = nullptr;
    // SqlGetToken reads this variable as the previous token's letter and then overwrites it with
    // the new one, so it is loaded afresh from the row each time.
    char letter = c.prev;
    EXPECT_EQ(SqlGetToken(c.text, token, &next, &letter), c.rc);
    // After a failure the token, letter and rest are not compared; the values in those rows only
    // fill the columns.
    if (c.rc != 0) continue;
    EXPECT_STREQ(token, c.token);
    EXPECT_EQ(letter, c.letter);
    EXPECT_STREQ(next, c.rest);
  }
  // A token longer than 256 characters is cut, never overrunning the buffer.
  const std::string longWord(300, 'w');
  char token[kSqlTokenMax + 1];
  const char* next = nullptr;
  char letter = 0;
  // Of the 300 characters 256 are kept, and the other 44 are skipped rather than handed out as a
  // second token, which is why next must stand at the end of the text.
  ASSERT_EQ(SqlGetToken(longWord.c_str(), token, &next, &letter), 0u);
  EXPECT_EQ(std::string(token), longWord.substr(0, 256));
  EXPECT_EQ(*next, '\0');
}

// Cutting keeps the length of what surrounds a delimiter. CR turns into a blank, the delimiter's
// first character becomes the mark and the rest of "go" is blanked. In "a\r\n  GO\r\nb" the two
// blanks before GO stay with the first statement, giving "a \n  ", and the blanks for O and CR
// open the second, giving "  \nb".
TEST(SqlStmt, Cutting) {
  const struct Case {
    const char* text;
    std::uint32_t rc;
    std::vector<std::string> stmts;
  } cases[] = {
      {"update t set a = 1", QZ_ERROR_INVALID_SQL_DELIMITER, {}},
      {"update t set a = 1\r\n/\r\n", 0, {"update t set a = 1 \n"}},
      {"a\r\n  GO\r\nb\r\n go \r\nc\r\n@\r\n", 0, {"a \n  ", "  \nb \n ", "   \nc \n"}},
      {"a\r\n/b\r\n", 0, {"a \n", "b \n"}},
      // "go" at the start of a longer line is text, not a delimiter.
      {"update t\r\ngood = 1\r\n/\r\n", 0, {"update t \ngood = 1 \n"}},
      // A literal spanning a delimiter line keeps the mark inside it.
      {"insert into t values ('x\r\n/y')\r\n/\r\n", 0, {"insert into t values ('x \n\vy') \n"}},
      // Text after the last delimiter runs too; blanks after it do not.
      {"a\r\n/\r\nb", 0, {"a \n", " \nb"}},
      {"a\r\nb\r\n", 0, {"a \nb \n"}},
      {"\r\n  \r\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> stmts;
    // The vector starts empty for each row, so a failing row also proves that no statement was
    // added.
    EXPECT_EQ(SqlCutStatements(c.text, &stmts), c.rc);
    EXPECT_EQ(stmts, c.stmts);
  }
}

// The texts are compared character for character. Code 0 has a text of its own, 5702 gets the
// general one, and 5783, just past 5782, and 1298 give an empty string rather than null.
TEST(SqlStmt, DBErrorTexts) {
  EXPECT_STREQ(SqlDBErrText(0), "Unknown error message has detected or error code is empty.");
  EXPECT_STREQ(SqlDBErrText(5717), "Duplicate entry exists.");
  EXPECT_STREQ(SqlDBErrText(5730), "Databse creation syntax error.");
  EXPECT_STREQ(SqlDBErrText(5702), "Unknown error message has detected.");
  EXPECT_STREQ(SqlDBErrText(5782), "CLI library error detected in IBM DB2.");
  EXPECT_STREQ(SqlDBErrText(5783), "");
  EXPECT_STREQ(SqlDBErrText(1298), "");
}

}  // namespace
