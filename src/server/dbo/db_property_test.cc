/*
 * Runs the property catalogue against small files written to a temporary program directory. The
 * fixture creates the directory, each test writes its own properties.dat, and the first lookup of
 * a CDProperty triggers the load. Covered are the parsing of the line forms, the lookups in both
 * directions, the sharing of one loaded catalogue, the retry after a missing file and the cutting
 * of long names.
 */
#include "server/dbo/db_property.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

// Each test runs in its own process: the catalogue and the program directory
// are process-wide and settle on first use.
class PropertyCatalogue : public ::testing::Test {
 protected:
  // Has to run before the first lookup, because a catalogue once loaded is kept for the rest of
  // the process.
  void SetUp() override {
    setenv("CORVANE", dir_.path().c_str(), 1);
    mkdir(dir_.file("dat").c_str(), 0700);
  }
  void WriteCatalogue(const std::string& text) { qztest::WriteFile(dir_.file("dat/properties.dat"), text); }
  qztest::TempDir dir_;
};

// Mixes the edge cases: a property before the first object, CR LF line ends, leading blanks, a
// missing length, an unknown type letter, a second Table line and an object name without its
// closing bracket.
const char kCatalogue[] =
    "; catalogue used by the tests\n"
    "orphan:Orphan:S:5\n"
    "\n"
    "[Process]\r\n"
    "  TABLE:wfproc\r\n"
    "Record:process\n"
    "procid:ProcessID:S:10\n"
    "name:Name:U:100\n"
    "created:Created:D:7\n"
    "prio:Priority:N\n"
    "memo:Memo:T:2000\n"
    "flag:Flag:X:9\n"
    "Table:Oops:S:3\n"
    "[member\n"
    "Record:mem\n";

TEST_F(PropertyCatalogue, LinesBuildObjectsAndLookupsFindThemRegardlessOfCase) {
  WriteCatalogue(kCatalogue);
  CDProperty prop;
  char buf[64];
  ASSERT_EQ(prop.GetRecordTagName("PROCESS", buf), 0u);
  EXPECT_STREQ(buf, "process");
  ASSERT_EQ(prop.GetRecordTagName("Member", buf), 0u);  // name runs to the line end
  EXPECT_STREQ(buf, "mem");
  // The orphan line stands before the first object, so it is ignored and creates none.
  EXPECT_EQ(prop.GetRecordTagName("Orphan", buf), QZ_NO_SUCH_ENTRY);

  // Type letters and lengths, in catalogue order; the second table line is a
  // property whose column is "Table".
  struct Row {
    const char* property;
    const char* column;
    std::int16_t type;
    std::uint16_t len;
    char letter;
  } rows[] = {
      {"ProcessID", "procid", 12, 10, 'S'}, {"Name", "name", 12, 300, 'U'},
      {"Created", "created", 93, 23, 'D'},  {"Priority", "prio", 4, 10, 'N'},
      {"Memo", "memo", 12, 2000, 'T'},      {"Flag", "flag", 12, 0, 'X'},
      {"Oops", "Table", 12, 3, 'S'},
  };
  UWORD cnt = 0;
  FIELDINFO* all = nullptr;
  ASSERT_EQ(prop.GetAllFieldInfo("process", &cnt, &all), 0u);
  ASSERT_EQ(cnt, std::size(rows));
  // Each row is checked four ways: in the full list, by property, by type letter and back from its
  // column. "Name" has type U and length 100 in the file, hence 300 here.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].property);
    EXPECT_STREQ(all[i].szFieldName, rows[i].property);
    EXPECT_EQ(all[i].wFieldType, rows[i].type);
    EXPECT_EQ(all[i].uwFieldLen, rows[i].len);
    FIELDINFO fi{};
    ASSERT_EQ(prop.GetFieldInfoByProperty("Process", rows[i].property, &fi), 0u);
    EXPECT_STREQ(fi.szFieldName, rows[i].column);
    EXPECT_EQ(fi.wFieldType, rows[i].type);
    EXPECT_EQ(fi.uwFieldLen, rows[i].len);
    char type[4] = {0};
    ASSERT_EQ(prop.GetFieldTypeByProperty("process", rows[i].property, type), 0u);
    EXPECT_EQ(type[0], rows[i].letter);
    char name[64] = {0};
    ASSERT_EQ(prop.GetPropertyByField("process", rows[i].column, name, type), 0u);
    EXPECT_STREQ(name, rows[i].property);
    EXPECT_EQ(type[0], rows[i].letter);
  }
  // The list was allocated for the caller, who frees it.
  VyFree(all);

  FIELDINFO untouched;
  // A recognisable fill pattern; comparing all bytes afterwards shows that a failed lookup writes
  // nothing.
  std::memset(&untouched, 0x5A, sizeof untouched);
  FIELDINFO copy = untouched;
  EXPECT_EQ(prop.GetFieldInfoByProperty("process", "Missing", &untouched), QZ_NO_SUCH_ENTRY);
  EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
  char type[4];
  EXPECT_EQ(prop.GetFieldTypeByProperty("process", "Missing", type), QZ_NO_SUCH_ENTRY);
  EXPECT_EQ(prop.GetPropertyByField("process", "nocolumn", buf, type), QZ_NO_SUCH_ENTRY);
  // This object has a record tag but no property lines.
  EXPECT_EQ(prop.GetAllFieldInfo("member", &cnt, &all), QZ_NULL_COUNT);

  // A second object shares the loaded catalogue.
  qztest::WriteFile(dir_.file("dat/properties.dat"), "[Other]\n");
  CDProperty again;
  EXPECT_EQ(again.GetRecordTagName("process", buf), 0u);
  EXPECT_EQ(again.GetRecordTagName("Other", buf), QZ_NO_SUCH_ENTRY);
}

TEST_F(PropertyCatalogue, MissingFileFailsEachLookupUntilItAppears) {
  CDProperty prop;
  char buf[64];
  EXPECT_EQ(prop.GetRecordTagName("Process", buf), QZ_CANNOT_OPEN_FILE);
  // Asked twice to show that a failure is neither remembered nor taken for an empty catalogue.
  EXPECT_EQ(prop.GetRecordTagName("Process", buf), QZ_CANNOT_OPEN_FILE);
  WriteCatalogue(kCatalogue);
  EXPECT_EQ(prop.GetRecordTagName("Process", buf), 0u);
  EXPECT_STREQ(buf, "process");
}

TEST_F(PropertyCatalogue, LongTextsAreCut) {
  std::string longName(80, 'o');
  std::string longProp(70, 'p');
  WriteCatalogue("[" + longName + "]\nRecord:r\n" + std::string(60, 'c') + ":" + longProp + ":S:4\n");
  CDProperty prop;
  FIELDINFO fi{};
  // Object and property names keep 50 characters, so searching for exactly 50 succeeds. The column
  // of 60 is cut once on loading and again for the descriptor, which leaves 44.
  ASSERT_EQ(prop.GetFieldInfoByProperty(longName.substr(0, 50).c_str(), longProp.substr(0, 50).c_str(), &fi), 0u);
  EXPECT_EQ(std::string(fi.szFieldName), std::string(44, 'c'));
}

}  // namespace
