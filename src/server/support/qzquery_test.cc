/*
 * Checks how SQL parameter texts are split, joined and substituted into statement templates, and
 * how CQZQuery loads and serves the statement catalogue. The parameter cases call the functions
 * directly on writable copies of the text, because substitution rewrites the parameter text in
 * place. The catalogue cases build a program directory with an ini file and a data file, run their
 * checks with that directory in effect, and read the log files afterwards. The last catalogue
 * cases compare the shipped data file with the query sources and with the generated id table.
 */
#include "server/support/qzquery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"

namespace {

// ---------------------------------------------------------------------------
// Parameter texts and slots.

std::vector<std::string> Values(const std::string& text) {
  // GetNextParam hands back a pointer into the text, with the length in len, and carries its place
  // in pos from call to call. The values are not terminated one by one, so each is copied by
  // length.
  std::vector<std::string> out;
  ULONG pos = 0;
  ULONG len = 0;
  while (const char* p = GetNextParam(text.c_str(), &len, &pos)) {
    out.emplace_back(p, len);
    // Stops after the eleventh value, so a reader that never reaches the end shows up as a failed
    // comparison instead of an endless loop.
    if (out.size() > 10) break;
  }
  return out;
}

TEST(SQLParam, ValuesOfAParameterText) {
  // A separator closes the value before it and does not open one after it: "a\v" gives one value,
  // "\v\v" two empty ones, and the empty text none. An empty value in the middle is kept, as in
  // "a\v\vb".
  struct Case {
    std::string text;
    std::vector<std::string> values;
  } cases[] = {
      {"a\v\vb", {"a", "", "b"}},
      {"a\v", {"a"}},
      {"\va", {"", "a"}},
      {"", {}},
      {"one", {"one"}},
      {"\v\v", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Values(c.text), c.values) << "text [" << c.text << "]";

  // Four bytes hold three characters and the terminator: "ab" fits, while "long" would need five
  // and is refused with the token emptied. The second call sees "long" because the first one moved
  // pos past the separator.
  char token[4] = "xyz";
  ULONG pos = 0;
  EXPECT_EQ(GetTokenFromParamValue("ab\vlong", &pos, token, sizeof token), 0u);
  EXPECT_STREQ(token, "ab");
  EXPECT_EQ(GetTokenFromParamValue("ab\vlong", &pos, token, sizeof token), QZ_INVALID_VALUE);
  EXPECT_STREQ(token, "");
  // The text is 7 characters long, so this position is its end. Reading there succeeds with an
  // empty token and is not an error.
  pos = 7;
  EXPECT_EQ(GetTokenFromParamValue("ab\vlong", &pos, token, sizeof token), 0u);
  EXPECT_STREQ(token, "");
}

// Result of one substitution, copied out of the buffers so that the cases can compare it after
// those are released.
struct Substituted {
  std::uint32_t rc;
  std::string stmt;
  std::string binds;
  ULONG bindsLen;
};

// Runs one substitution from an empty statement. The parameter text goes in as a writable,
// terminated buffer, and what remains in it afterwards is the list of values still to be bound.
Substituted Substitute(const std::string& templ, const std::string& params) {
  std::vector<char> values(params.begin(), params.end());
  values.push_back('\0');
  ULONG valuesLen = static_cast<ULONG>(params.size());
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  Substituted r;
  r.rc = SubstituteSQLParam(templ.c_str(), values.data(), &valuesLen, &stmt, &stmtLen);
  // Copied by the returned length and before the release below. A refused call leaves the pointer
  // null, which must not reach the string constructor.
  r.stmt = stmt != nullptr ? std::string(stmt, stmtLen) : "";
  r.binds = values.data();
  r.bindsLen = valuesLen;
  VyFree(stmt);
  return r;
}

TEST(SQLParam, SlotRuleBindsOrPastesEachValue) {
  // In the first case slot 1 follows "=", so its %s stays and x remains in the parameter text.
  // Slot 2 follows "in (", so 'y' goes into the statement and disappears from the parameter text,
  // whose length falls from 5 to 1. A bound value may hold anything, as the O'Brien case shows,
  // since it never becomes part of the statement.
  struct Case {
    const char* templ;
    std::string params;
    const char* stmt;
    const char* binds;
  } cases[] = {
      // A slot after a comparison is bound, after a word it is pasted.
      {"select a from t where b = %s and c in (%s)", "x\v'y'", "select a from t where b = %s and c in ('y')", "x"},
      {"select a from t where b = %s and c in (%s)", "x\v1, 2,3", "select a from t where b = %s and c in (1, 2,3)",
       "x"},
      {"select a from t where b > %s and c < %s", "1\v2", "select a from t where b > %s and c < %s", "1\v2"},
      {"select a from t where b=%s", "O'Brien; drop table t", "select a from t where b=%s", "O'Brien; drop table t"},
      // Three slots and two values keep the third slot; extra values drop.
      {"update t set a = %s, b = %s where c = %s", "1\v2", "update t set a = %s, b = %s where c = %s", "1\v2"},
      {"select a from t where b = %s and c = %s", "1\v2\v3", "select a from t where b = %s and c = %s", "1\v2"},
      // Quoted literals, doubled quotes, lists of literals, empty values.
      {"select a from t where s in (%s)", "'R','S'", "select a from t where s in ('R','S')", ""},
      {"select a from t where n in (%s)", "'O''Brien'", "select a from t where n in ('O''Brien')", ""},
      {"select a from t where n in (%s) and m = %s", "\v", "select a from t where n in () and m = %s", ""},
      {"select a from t where n in (%s)", "-1.5, +2", "select a from t where n in (-1.5, +2)", ""},
      // A slot inside a literal of the statement takes the literal's text.
      {"select a from t where n like '%%s%'", "O''Hara", "select a from t where n like '%O''Hara%'", ""},
      {"select a from t where n = '%s'", "x", "select a from t where n = '%s'", "x"},
      // A slot at the very start has no word before it: it is bound.
      {"%s", "1", "%s", "1"},
  };
  for (const Case& c : cases) {
    Substituted r = Substitute(c.templ, c.params);
    EXPECT_EQ(r.rc, 0u) << c.templ;
    EXPECT_EQ(r.stmt, c.stmt) << c.templ;
    EXPECT_EQ(r.binds, c.binds) << c.templ;
    // The text was compared up to its terminator, so this checks that the reported length was
    // shortened along with it.
    EXPECT_EQ(r.bindsLen, std::string(c.binds).size()) << c.templ;
  }
}

TEST(SQLParam, PastedValuesThatWouldChangeTheStatementAreRefused) {
  // A pasted value must be a complete number, literal or list of these where the slot stands in
  // brackets: a bare word, a trailing comma, an open quote or an operator is refused. In the last
  // case the slot in '%%s%' takes "s " and the literal becomes '%s %', which holds a marker. The
  // value 1 would then be bound there and none would be left for d.
  struct Case {
    const char* templ;
    const char* params;
  } cases[] = {
      {"select a from t where c in (%s)", "1) or (1=1"},
      {"select a from t where c in (%s)", "1; delete from t"},
      {"select a from t where c in (%s)", "'a' || 'b'"},
      {"select a from t where c in (%s)", "'unterminated"},
      {"select a from t where c in (%s)", "'a'')--"},
      {"select a from t where c in (%s)", "name"},
      {"select a from t where c in (%s)", "1,"},
      {"select a from t order by %s", "1 desc; drop table t"},
      {"select a from t where n like '%%s%'", "x' or 'a'='a"},
      // Values that would form a marker the adapter binds, shifting the
      // bind values after it.
      {"select a from t where c in (%s) and d = %s", "'%s'\v1"},
      {"select a from t where n like '%%s%' and d = %s", "s \v1"},
  };
  for (const Case& c : cases) {
    char* stmt = nullptr;
    ULONG stmtLen = 0;
    std::string params = c.params;
    std::vector<char> values(params.begin(), params.end());
    values.push_back('\0');
    ULONG valuesLen = static_cast<ULONG>(params.size());
    EXPECT_EQ(SubstituteSQLParam(c.templ, values.data(), &valuesLen, &stmt, &stmtLen), QZ_INVALID_VALUE)
        << c.templ << " with " << c.params;
    // A refused call hands out no buffer, so there is nothing to release here.
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(stmtLen, 0u);
    // The parameter text is rewritten in place on success, so a refusal must come before the first
    // change to it.
    EXPECT_STREQ(values.data(), c.params) << "parameter text left as it was";
  }
}

// A text ending in the separator has an empty last value: a pasted slot
// takes it as the empty text, a bound slot as an empty value.
TEST(SQLParam, EmptyLastValue) {
  // The three slots take x, an empty text and the empty text after the last separator, so the
  // statement ends in the blank that stood before the third slot. In the second template the empty
  // value is bound, and the separator therefore stays in "x\v" to mark it.
  Substituted r = Substitute("select a from t where b = %s and c in (%s) %s", "x\v\v");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.stmt, "select a from t where b = %s and c in () ");
  EXPECT_EQ(r.binds, "x");
  r = Substitute("select a from t where b = %s and c = %s", "x\v");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.stmt, "select a from t where b = %s and c = %s");
  EXPECT_EQ(r.binds, "x\v");
}

// Slots that take a server-written condition: the check decides; what it
// accepts is pasted as it stands, what it refuses fails the call, and a
// fragment still may not form a value marker.
TEST(SQLParam, ConditionSlotsDecidedByTheCheck) {
  // Slots are counted from 1. Slot 1 is answered with kNotClause and keeps the ordinary rule,
  // which binds it here. Slot 2 is accepted just when its value begins with " AND ", which is what
  // rfind with start position 0 tests.
  auto check = [](void*, ULONG slot, const char* v, ULONG n) {
    if (slot != 2) return QZClauseVerdict::kNotClause;
    return std::string(v, n).rfind(" AND ", 0) == 0 ? QZClauseVerdict::kClause : QZClauseVerdict::kRefuse;
  };
  // Returns the statement, or an empty text when the call was refused, and passes the code and the
  // remaining bind values out through the pointers.
  auto run = [&](const std::string& params, std::uint32_t* rc, std::string* binds) {
    std::vector<char> values(params.begin(), params.end());
    values.push_back('\0');
    ULONG len = static_cast<ULONG>(params.size());
    char* stmt = nullptr;
    ULONG stmtLen = 0;
    *rc = SubstituteSQLParam("select a from t where b = %s %s order by a", values.data(), &len, &stmt, &stmtLen,
                             check, nullptr);
    std::string out = stmt ? stmt : "";
    VyFree(stmt);
    *binds = std::string(values.data(), len);
    return out;
  };
  std::uint32_t rc = 1;
  std::string binds;
  // The doubled blank is expected: one comes from the template between the slots and one from the
  // fragment, which is pasted unchanged.
  EXPECT_EQ(run("x\v AND c = 'y'", &rc, &binds), "select a from t where b = %s  AND c = 'y' order by a");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(binds, "x");
  // The error lines are expected on standard output, so the capture spans both refused calls and
  // ends before the accepted one.
  testing::internal::CaptureStdout();
  EXPECT_EQ(run("x\v1=1 or 1=1", &rc, &binds), "");
  EXPECT_EQ(rc, std::uint32_t{QZ_INVALID_VALUE});
  // The check accepts this fragment because of its beginning. The refusal comes from the marker
  // rule, which applies to accepted conditions too.
  EXPECT_EQ(run("x\v AND c = '%s'", &rc, &binds), "");
  EXPECT_EQ(rc, std::uint32_t{QZ_INVALID_VALUE});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Value of SQL slot 2 is not a condition the server writes"), std::string::npos) << out;
  EXPECT_NE(out.find("A value pasted into the SQL text forms a value marker"), std::string::npos) << out;
  // A pattern that merely holds "%s" without forming a marker is kept.
  EXPECT_EQ(run("x\v AND c like '%smith%'", &rc, &binds),
            "select a from t where b = %s  AND c like '%smith%' order by a");
  EXPECT_EQ(rc, 0u);
}

TEST(SQLParam, StatementIsAppendedToTheCallersText) {
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  // The statement pointer and its length are input as well as output: text already there stays in
  // front. The same pair is passed on, and the buffer is released once at the end.
  ASSERT_EQ(qzStrcat(&stmt, &stmtLen, "-- head\n"), 0u);
  char values[] = "7";
  ULONG valuesLen = 1;
  ASSERT_EQ(SubstituteSQLParam("delete from t where a in (%s)", values, &valuesLen, &stmt, &stmtLen), 0u);
  EXPECT_EQ(std::string(stmt, stmtLen), "-- head\ndelete from t where a in (7)");
  // The single value was pasted, so nothing is left to bind and both the text and its length
  // become empty.
  EXPECT_STREQ(values, "");
  EXPECT_EQ(valuesLen, 0u);
  VyFree(stmt);
}

// A separator within a value would split it in two and move each later value to the wrong slot.
// Success replaces the previous content of the target, even with an empty list, while a refusal
// leaves it as it was.
TEST(SQLParam, JoinRefusesTheSeparatorInsideAValue) {
  std::string joined = "old";
  EXPECT_EQ(JoinSQLParam({"A", "", "B"}, &joined), 0u);
  EXPECT_EQ(joined, "A\v\vB");
  EXPECT_EQ(JoinSQLParam({}, &joined), 0u);
  EXPECT_EQ(joined, "");
  joined = "old";
  EXPECT_EQ(JoinSQLParam({"A", "x\vy", "B"}, &joined), QZ_INVALID_VALUE);
  EXPECT_EQ(joined, "old");
}

// ---------------------------------------------------------------------------
// The catalogue file. Each process loads it once, so every case runs in a
// child process with its own program directory.

class Installation {
 public:
  // The extra ini text is appended last, so it can open sections of its own, as the sort case does
  // with [SORT].
  explicit Installation(const std::string& serverIni = "") {
    std::filesystem::create_directories(dir_.file("dat"));
    std::filesystem::create_directories(dir_.file("home"));
    std::filesystem::create_directories(dir_.file("logs"));
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\n[system]\nLEAVE_LOG_FILE=" +
                                                   dir_.file("logs/server.log") + "\n" + serverIni);
  }
  // Writes the catalogue text gzip-compressed, as the build ships it.
  void WriteCatalogue(const std::string& text) const {
    qztest::WriteFile(dir_.file("catalogue.txt"), text);
    // The uncompressed copy stays outside dat, so the compressed file is the only one under the
    // name the catalogue is read from.
    ASSERT_EQ(file_compress(dir_.file("catalogue.txt").c_str(), dir_.file("dat/qzquery.dat").c_str()), 0u);
  }
  // The checks run in a child process, so changes they make to captured variables do not come
  // back. What a case needs afterwards is read from the log files.
  void Run(const std::function<void()>& checks) const { qztest::RunWithProgramDir(dir_.path(), checks); }
  std::string Log() const {
    std::string all;
    // Joins the content of each file in logs. Directory order is unspecified, so callers search
    // for single lines and do not rely on the order between files.
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("logs"))) all += qztest::ReadFile(e.path());
    return all;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  qztest::TempDir dir_;
};

TEST(QueryCatalogue, ReadsEntriesOfTheFileForm) {
  Installation inst("[SORT]\nHIERARCHYSORT=DispOrder\nUSERSORT=BYNAME\n");
  // The ids are deliberately not ascending, so a lookup cannot depend on the order of the file.
  // QZQ_GROUPS_2020 has digits in its name as well, and the text after a closing quote or an id
  // must be skipped.
  inst.WriteCatalogue(
      "// comment line \"not a statement\"\n"
      "  \t// indented comment\n"
      "#define QZQ_FIRST 1200\n"
      "\"select a\r\n  from t where b = %s\"\n"
      "#define QZQ_QUOTED 1100 // trailing text\n"
      "\"select 'x\\\"y' from t\" ignored after the end\n"
      "#define QZQ_TWICE 1300\n"
      "\"select 1\"\n"
      "\"select 2\"\n"
      "some other line\n"
      "#define QZQ_GROUPS_2020 2020\n"
      "\"select v.id from v order by $$HIERARCHYSORTCOLUMN, $$HIERARCHYSORTCOLUMN\"\n"
      "#define QZQ_USERS 1012\n"
      "\"select usr.id from usr order by $$USERSORTCOLUMN\"\n"
      "#define QZQ_NOT_SORTED 1013\n"
      "\"select $$USERSORTCOLUMN\"\n"
      "#define QZQ_LONG 1400\n\"" +
      std::string(4097, 'x') + "\"\n");
  inst.Run([] {
    CQZQuery q;
    // Seven entries remain: 1200, 1100, 1300, 2020, 1012, 1013 and the one under id 0. The
    // statement of 1400 has 4097 characters and is not counted.
    EXPECT_EQ(q.GetQueryCount(), 7u);
    // The carriage return inside the statement arrives as a blank and the line feed is kept, so a
    // statement may span several lines.
    EXPECT_STREQ(q.GetQuery(1200), "select a \n  from t where b = %s");
    // A quote after a backslash does not end the statement, and the backslash stays in the text.
    EXPECT_STREQ(q.GetQuery(1100), "select 'x\\\"y' from t");
    EXPECT_STREQ(q.GetQuery(1300), "select 1");
    // An id serves one statement. The second one after QZQ_TWICE has no define of its own and is
    // filed under id 0, leaving "select 1" in place for 1300.
    EXPECT_STREQ(q.GetQuery(0), "select 2");
    // DispOrder from the ini file becomes v.dispOrder, and just the first placeholder is replaced.
    // In the next entry BYNAME becomes usr.name, while 1013 keeps its placeholder: not every entry
    // that contains one is rewritten.
    EXPECT_STREQ(q.GetQuery(2020), "select v.id from v order by v.dispOrder, $$HIERARCHYSORTCOLUMN");
    EXPECT_STREQ(q.GetQuery(1012), "select usr.id from usr order by usr.name");
    EXPECT_STREQ(q.GetQuery(1013), "select $$USERSORTCOLUMN");
    // A statement longer than an entry holds is left out, not cut.
    EXPECT_EQ(q.GetQuery(1400), nullptr);
    // Unknown ids, also one beyond the last.
    EXPECT_EQ(q.GetQuery(1201), nullptr);
    EXPECT_EQ(q.GetQuery(4000000000UL), nullptr);
    // A second handle shares the loaded catalogue.
    CQZQuery again;
    // Compares the pointers and not the characters, so it holds only if both handles return the
    // same stored text.
    EXPECT_EQ(again.GetQuery(1200), q.GetQuery(1200));
  });
  const std::string log = inst.Log();
  EXPECT_NE(log.find("I can't find the query[1201]"), std::string::npos) << log;
  EXPECT_NE(log.find("Loading " + inst.file("dat/qzquery.dat") + " SUCCESS"), std::string::npos) << log;
}

TEST(QueryCatalogue, PlainTextFileIsReadAsItIs) {
  Installation inst;
  // Written under the name of the compressed file but without compression: the loader must take
  // both forms.
  qztest::WriteFile(inst.file("dat/qzquery.dat"), "#define A 5\n\"select 5\"\n");
  inst.Run([] {
    CQZQuery q;
    EXPECT_STREQ(q.GetQuery(5), "select 5");
  });
}

TEST(QueryCatalogue, MissingFileFailsEveryLookupOfTheProcess) {
  Installation inst;
  // The case goes on to create the file from inside the checks, so the load has already failed in
  // the same process when the file appears.
  inst.Run([&] {
    CQZQuery q;
    EXPECT_EQ(q.GetQuery(1), nullptr);
    // Appearing later changes nothing: the load is not retried.
    qztest::WriteFile(inst.file("dat/qzquery.dat"), "#define A 1\n\"select 1\"\n");
    CQZQuery again;
    EXPECT_EQ(again.GetQuery(1), nullptr);
  });
  const std::string log = inst.Log();
  // The log must give the full path with the code, the name of the code, and a line of its own for
  // the missing catalogue.
  EXPECT_NE(log.find("File(" + inst.file("dat/qzquery.dat") + ") not found (6003)"), std::string::npos) << log;
  EXPECT_NE(log.find("6003 = QZ_NO_SUCH_FILE"), std::string::npos) << log;
  EXPECT_NE(log.find("I didn't read the query data file."), std::string::npos) << log;
}

TEST(QueryCatalogue, ManyThreadsShareOneLoad) {
  Installation inst;
  std::string text;
  // Ids run from 300 down to 1, and each statement contains its own id, so a thread that gets the
  // wrong entry notices it.
  for (int id = 300; id >= 1; --id) text += "#define Q " + std::to_string(id) + "\n\"select " + std::to_string(id) + "\"\n";
  inst.WriteCatalogue(text);
  inst.Run([] {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
      // Each thread creates its own handle, so the first load is contended by eight threads. They
      // only count mismatches in an atomic, and the one assertion runs after all have been joined.
      threads.emplace_back([&bad] {
        CQZQuery q;
        for (int id = 1; id <= 300; ++id) {
          const char* s = q.GetQuery(static_cast<ULONG>(id));
          if (s == nullptr || std::string(s) != "select " + std::to_string(id)) ++bad;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
  });
  const std::string log = inst.Log();
  size_t loads = 0;
  // A completed load writes one SUCCESS line. Searching on from at + 1 finds the following hits,
  // and a second load would raise the count to 2.
  for (size_t at = log.find("SUCCESS"); at != std::string::npos; at = log.find("SUCCESS", at + 1)) ++loads;
  EXPECT_EQ(loads, 1u);
}

// The catalogue the build ships: every id of db/query is loaded, once.
TEST(QueryCatalogue, ShippedCatalogueLoadsEveryId) {
  const std::string shipped = qztest::BinDir() + "/dat/qzquery.dat";
  // Stops the case here, since copy_file below would throw on a missing file.
  ASSERT_TRUE(std::filesystem::exists(shipped));
  std::vector<ULONG> ids;
  std::vector<std::filesystem::path> sources;
  for (const auto& e : std::filesystem::directory_iterator(qztest::SourceDir() + "/db/query")) {
    if (e.path().extension() == ".txt") sources.push_back(e.path());
  }
  // Captures the last run of digits in a define line, so digits in the name do no harm, but none
  // may follow the id. The lazy .*? matters: a greedy one would swallow the leading digits and
  // leave just 0 of 1200.
  const std::regex define(R"(^[ \t]*#define.*?([0-9]+)[^0-9]*$)");
  for (const auto& path : sources) {
    std::ifstream in(path);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, define)) ids.push_back(std::stoul(m[1]));
    }
  }
  // A set drops duplicates, so equal sizes mean that no id is defined twice across the sources.
  EXPECT_EQ(std::set<ULONG>(ids.begin(), ids.end()).size(), ids.size());
  Installation inst;
  std::filesystem::copy_file(shipped, inst.file("dat/qzquery.dat"));
  inst.Run([&] {
    CQZQuery q;
    // With distinct ids, an equal count and a hit for each id together show that the catalogue
    // holds no entry the sources lack.
    EXPECT_EQ(q.GetQueryCount(), ids.size());
    for (ULONG id : ids) EXPECT_NE(q.GetQuery(id), nullptr) << "query " << id;
  });
}

// The names the build generates (server/support/qzquery_ids.h) stand for
// the shipped entries: every name once, its id in the catalogue, and its
// marker count the one the adapter finds in the loaded statement.
TEST(QueryCatalogue, GeneratedNamesMatchTheShippedEntries) {
  std::set<ULONG> ids;
  std::set<std::string> names;
  for (const QZQueryID& q : qzq::kAll) {
    // insert reports false in second when the value is already there, which catches a repeated id,
    // and below a repeated name.
    EXPECT_TRUE(ids.insert(q.ulID).second) << q.ulID;
    // Must hold before the name is turned into a std::string, which may not be built from null.
    ASSERT_NE(q.pszName, nullptr);
    EXPECT_TRUE(names.insert(q.pszName).second) << q.pszName;
  }
  // One fixed entry ties the generated names to a known id, so a shift of the whole table would be
  // noticed.
  EXPECT_EQ(qzq::QUERY_GET_DEPTID_BY_USER.ulID, 51040u);
  EXPECT_STREQ(qzq::QUERY_GET_DEPTID_BY_USER.pszName, "QUERY_GET_DEPTID_BY_USER");
  Installation inst;
  std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", inst.file("dat/qzquery.dat"));
  inst.Run([&] {
    CQZQuery q;
    EXPECT_EQ(q.GetQueryCount(), std::size(qzq::kAll));
    for (const QZQueryID& e : qzq::kAll) {
      const char* sql = q.GetQuery(e);
      // Ends the checks at the first missing entry, because the statement is printed by the next
      // expectation.
      ASSERT_NE(sql, nullptr) << e.pszName;
      // The generated marker count must equal the count in the statement as loaded, after
      // placeholders and line ends have been treated.
      EXPECT_EQ(CountValueMarkers(sql), e.ulMarkers) << e.pszName << ": " << sql;
    }
  });
}

TEST(SQLParam, ValueMarkersAreCountedByTheAdaptersRule) {
  // What follows %s decides whether it counts: a blank, a comma, a closing bracket, a quote or the
  // end of the text makes it a marker, also inside a literal. The like pattern '%%s%' adds none,
  // and of the three in the "\r\n" case two count.
  struct Case {
    const char* sql;
    ULONG markers;
  } cases[] = {
      {"select 1", 0},
      {"a = %s", 1},
      {"a = %s and b in (%s) and c = '%s'", 3},
      {"values (%s,%s)", 2},
      {"x like '%%s%' and y = %s\n", 1},
      {"a = %s\r\nand b = %s\tor c=%s;", 2},
      {"a='%s''%s'", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CountValueMarkers(c.sql), c.markers) << c.sql;
  EXPECT_EQ(CountValueMarkers(nullptr), 0u);
}

}  // namespace
