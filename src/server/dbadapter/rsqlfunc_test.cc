/*
 * Tests the substitution table in an object of its own and as the process shares it. Most tests
 * load a file into one object by path, so the shared table stays unloaded while parsing, read
 * errors and replacement are checked. The last test makes the shared load fail on purpose. Since
 * that load happens at most once per process, the test needs a process in which nothing has loaded
 * the shared table before.
 */
#include "server/dbadapter/rsqlfunc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

// A failed ASSERT returns from this helper only; the calling test runs on and then fails on its
// own checks as well.
void WriteGzip(const std::string& path, const std::string& text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  // Closing writes out what zlib still buffers and the gzip trailer, so the file is complete only
  // from here on.
  gzclose(gz);
}

// Copies the character arrays into strings, so that two tables compare by content and not by
// address.
std::vector<std::pair<std::string, std::string>> Entries(const CQZSQLFunc& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::uint32_t i = 0; i < table.GetCount(); ++i) {
    out.emplace_back(table.GetAt(i)->szReservedWord, table.GetAt(i)->szSQLFunc);
  }
  return out;
}

// Loads a table from a gzip file written from text (not the process-wide one).
struct LoadedTable {
  qztest::TempDir dir;
  CQZSQLFunc table;
  std::uint32_t result = 0;
  // The code of the reading is kept for the test to check, because gtest's ASSERT macros cannot be
  // used in a constructor.
  explicit LoadedTable(const std::string& text) {
    WriteGzip(dir.file("f.dat"), text);
    result = table.ReadSQLFuncFromFile(dir.file("f.dat").c_str());
  }
};

TEST(SQLFuncFile, ParsesDefinesCommentsQuotesAndStopsAtUnexpectedText) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const std::vector<Case> cases = {
      {"#define $$A \"fa\"\n#define $$B \"\"\n", {{"$$A", "fa"}, {"$$B", ""}}},
      // comments, tabs, CR LF and blank lines between items
      {"// head\r\n\t#define\t$$A\t\"x\" // tail\r\n\r\n#define $$B \"y\"", {{"$$A", "x"}, {"$$B", "y"}}},
      // \" is a quote; any other backslash is literal
      {"#define $$Q \"a\\\"b\\nc\"", {{"$$Q", "a\"b\\nc"}}},
      // unexpected text ends the reading; what came before remains
      {"#define $$A \"1\"\nbad #define $$B \"2\"", {{"$$A", "1"}}},
      {"#define $$A \"1\"\n\"orphan\"", {{"$$A", "1"}}},
      {"#define $$A \"1\"\n#define $$B \"unterminated", {{"$$A", "1"}}},
      {"#defineX $$A \"1\"", {}},
      // fields hold 100 characters: longer words and expansions are cut
      {"#define " + std::string(120, 'W') + " \"" + std::string(130, 'e') + "\"",
       {{std::string(100, 'W'), std::string(100, 'e')}}},
  };
  // A fresh object for each case, so no entry of one text can show up in the next.
  for (const Case& c : cases) {
    LoadedTable t(c.text);
    // Stopping at unexpected text is no error: the code is 0 even for "#defineX", which yields no
    // entry. Only the entries tell how far the reading came.
    EXPECT_EQ(t.result, 0u) << c.text;
    EXPECT_EQ(Entries(t.table), c.entries) << c.text;
  }
}

// The broken file is written with an explicit length, because its header holds zero bytes and a
// plain C string would end after the third byte.
TEST(SQLFuncFile, ReadFailures) {
  qztest::TempDir dir;
  CQZSQLFunc table;
  EXPECT_EQ(table.ReadSQLFuncFromFile(dir.file("missing.dat").c_str()), QZ_NO_SUCH_FILE);
  qztest::WriteFile(dir.file("empty.dat"), "");
  // A file of no bytes is an error, unlike a file whose text merely yields no entry.
  EXPECT_EQ(table.ReadSQLFuncFromFile(dir.file("empty.dat").c_str()), QZ_CANNOT_READ_FILE);
  // a gzip header followed by garbage does not decompress
  qztest::WriteFile(dir.file("broken.dat"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18));
  EXPECT_EQ(table.ReadSQLFuncFromFile(dir.file("broken.dat").c_str()), QZ_UNCOMPRESS_FAILED);
}

TEST(SQLFuncSubstitution, ReplacesInFileOrderAfterEachInsertion) {
  LoadedTable t(
      "#define $$LONGN \"fn_n\"\n"
      "#define $$LONG \"fn\"\n"
      "#define $$SELF \"x$$SELFy\"\n"
      "#define $$GONE \"\"\n"
      "#define $$Q \"say \\\"hi\\\"\"\n");
  ASSERT_EQ(t.result, 0u);
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"select $$LONGN(a), $$LONG(b) from t", "select fn_n(a), fn(b) from t"},
      {"$$SELF $$SELF", "x$$SELFy x$$SELFy"},  // inserted text is not expanded again
      {"a$$GONEb $$GONE", "ab "},
      {"$$Q", "say \"hi\""},
      {"$$long is case-sensitive", "$$long is case-sensitive"},
      {"select 1 from dual", "select 1 from dual"},
  };
  for (const Case& c : cases) {
    // Preset so that a text without any reserved word also proves that the result is written, as a
    // plain copy.
    std::string out = "unset";
    EXPECT_EQ(t.table.SubstituteReservedWord(c.in, &out), 0u);
    EXPECT_EQ(out, c.out);
  }
  std::string out = "unset";
  EXPECT_EQ(t.table.SubstituteReservedWord("", &out), 0u);
  EXPECT_EQ(t.table.SubstituteReservedWord(nullptr, &out), 0u);
  EXPECT_EQ(out, "unset");
}

// $$LONG comes first in the table and matches the first six characters of "$$LONGN(a)". That
// leaves "fnN(a)", in which the later entry $$LONGN finds nothing. A word that begins with another
// word must therefore stand before it in the file.
TEST(SQLFuncSubstitution, WrongOrderRewritesThePrefixOfTheLongerWord) {
  LoadedTable t("#define $$LONG \"fn\"\n#define $$LONGN \"fn_n\"\n");
  std::string out;
  ASSERT_EQ(t.table.SubstituteReservedWord("$$LONGN(a)", &out), 0u);
  EXPECT_EQ(out, "fnN(a)");
}

TEST(SQLFuncSubstitution, ShippedFileExpandsEveryBuilderWord) {
  CQZSQLFunc table;
  // the shipped text file, read as the build installs it (gzip) and as text
  for (std::string path : {qztest::BinDir() + "/dat/qzorafunc.dat", qztest::SourceDir() + "/db/qzorafunc.dat"}) {
    ASSERT_EQ(table.ReadSQLFuncFromFile(path.c_str()), 0u) << path;
    // The same object reads both files and holds 8 entries each time, so a reading replaces the
    // earlier entries and does not add to them.
    EXPECT_EQ(table.GetCount(), 8u);
    std::string out;
    // The text uses all eight words. $$QZ_GET_RLVNTDATAVALUE is the beginning of
    // $$QZ_GET_RLVNTDATAVALUEN, so a wrong order of these two in the file would show in the second
    // line.
    ASSERT_EQ(table.SubstituteReservedWord(
                  ", $$QZ_GET_CUSTOMATTRVALUE(a.procid, 0, 'P', 'S', 'n') as PSn\n"
                  ", $$QZ_GET_RLVNTDATAVALUEN(a.procid, 'I', 'N', 'v') as INv\n"
                  ", $$QZ_GET_RLVNTDATAVALUE(a.procid, 'I', 'S', 'w') as ISw\n"
                  " AND m.value is not null AND $$QZ_DECODE_VALUETYPE > 5"
                  " AND c is not null AND $$QZ_TO_NUMBER(c $$QZ_AS_INT) < 7"
                  " $$QZ_USE_LASTCORRESPONDENCE_0 $$QZ_USE_LASTCORRESPONDENCE_1",
                  &out),
              0u);
    EXPECT_EQ(out,
              ", qz_get_customattrvalue(a.procid, 0, 'P', 'S', 'n') as PSn\n"
              ", qz_get_rlvntdatavaluen(a.procid, 'I', 'N', 'v') as INv\n"
              ", qz_get_rlvntdatavalue(a.procid, 'I', 'S', 'w') as ISw\n"
              " AND m.value is not null AND CAST(m.value AS NUMERIC) > 5"
              " AND c is not null AND CAST(c AS NUMERIC) < 7"
              " 0 1");
    EXPECT_EQ(out.find("$$"), std::string::npos);
  }
}

// The process-wide table: loaded once; a missing file leaves it empty for
// the life of the process, and the failure names the file.
TEST(SQLFuncProcessTable, MissingFileIsLoadedOnceAndNamed) {
  qztest::TempDir dir;
  // Must be set before the first InitializeQuery, whose single load looks for the file below this
  // directory.
  ASSERT_EQ(setenv("CORVANE", dir.path().c_str(), 1), 0);
  CQZSQLFunc first(kSQLFuncFileName);
  // The constructor has already made the load and cannot return its code; this second call gets
  // the same code back.
  EXPECT_EQ(first.InitializeQuery(kSQLFuncFileName), QZ_NO_SUCH_FILE);
  std::string out = "unset";
  // A failed load counts as no table, so the call is refused and the text does not pass through
  // with its words unreplaced.
  EXPECT_EQ(first.SubstituteReservedWord("select $$QZ_AS_INT", &out), QZ_NO_SUCH_ENTRY);
  EXPECT_EQ(out, "unset");
  EXPECT_NE(GetSQLFuncLoadErrorText().find(dir.path() + "/dat/qzorafunc.dat"), std::string::npos)
      << GetSQLFuncLoadErrorText();

  // the file appearing later changes nothing while the process lives
  ASSERT_EQ(system(("mkdir -p " + dir.path() + "/dat").c_str()), 0);
  WriteGzip(dir.file("dat/qzorafunc.dat"), "#define $$QZ_AS_INT \"AS NUMERIC\"\n");
  // A new object, which shows that the failure is kept for the process and not in the first
  // object.
  CQZSQLFunc second(kSQLFuncFileName);
  EXPECT_EQ(second.SubstituteReservedWord("select $$QZ_AS_INT", &out), QZ_NO_SUCH_ENTRY);
  unsetenv("CORVANE");
}

}  // namespace
