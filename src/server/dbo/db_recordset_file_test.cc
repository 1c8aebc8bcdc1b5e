/*
 * Checks how CDRecordSet saves to raw files and CSV, and how it opens raw files again, mostly by
 * comparing exact bytes. NameIdSet and AddRow build a two-column set, SavedName saves it under the
 * name Save reports, ReadAll fetches the bytes and Hex spells out the expected ones. A raw file
 * holds a column block, eight 4-byte numbers, a table of page byte sizes when there are several
 * pages, and then the rows. Several tests patch or read that layout by offset, so a format change
 * must be carried into both the hex text and the offsets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/support/server_files.h"
#include "support/qztest.h"

namespace {

// Bytes from hex pairs; spaces are ignored.
std::string Hex(const std::string& hex) {
  std::string out;
  // A value of -1 means no half byte is pending. For "49" the first digit sets hi to 4 and the
  // second pushes 4 * 16 + 9 = 73, the letter 'I'. A lone last digit is dropped.
  int hi = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// A file that can't be opened gives an empty string, so a missing file shows up as a byte mismatch
// in the caller and not as an error here.
std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncation matters because a test may write the same name several times with contents of
// different lengths; leftover bytes would change what is read.
void WriteAll(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An empty record set of columns name (variable character 10, nullable) and
// id (integer).
CDRecordSet* NameIdSet(std::uint32_t pageSize = kDefaultPageSize) {
  // The caller owns the returned record set, and the tests hold it in a unique_ptr. The page size
  // has to be set before the first row is added, since it decides how rows are split into pages.
  auto rs = MakeEmptyResult({MakeFieldInfo("name", DBFT_VARCHAR, 10, 0, true),
                             MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false)});
  rs->ulPageSize = pageSize;
  return new CDRecordSet(nullptr, rs.release());
}

// Appends one row and leaves it current, so a caller can change its status or marks straight away.
// A null name stores NULL. The function returns void because the ASSERT macros need that, and a
// failed one leaves just this helper, not the calling test.
void AddRow(CDRecordSet& r, const char* name, std::int32_t id, int dirty) {
  ASSERT_EQ(r.AddNew(), 0u);
  ASSERT_EQ(r.GetFields()->GetItem("name")->PutValue(name, dirty), 0u);
  // The integer is passed by address as raw bytes, while the name above goes in as text.
  ASSERT_EQ(r.GetFields()->GetItem("id")->PutValue(static_cast<const void*>(&id), dirty), 0u);
}

// Each column takes 55 bytes: 45 for the zero-padded name, three 2-byte numbers and a 4-byte
// nullable flag. With the 4-byte column count in front, the two-column block is 4 + 2 * 55 = 114
// bytes, and all numbers are big-endian.
const char* kHeaderNameId =
    "00000002"
    // name: variable character (12), length 10, scale 0, nullable
    "6e616d65 0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000c 000a 0000 00000001"
    // id: integer (4), length 4, not nullable
    "6964 00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0004 0004 0000 00000000";

std::string SavedName(CDRecordSet& r) {
  char name[QZ_TEMP_NAME_SIZE] = {0};
  // EXPECT is used because ASSERT can't return from a function with a result. The zeroed buffer
  // gives an empty name if Save fails before filling it in.
  EXPECT_EQ(r.Save(name), 0u);
  return name;
}

TEST(RawRecordSetFile, ThreeRowsWithStatusesAndDirtyMarksMatchTheLayoutAndReadBack) {
  std::unique_ptr<CDRecordSet> r(NameIdSet());
  AddRow(*r, "ab", 7, 1);                  // added, both columns changed
  AddRow(*r, nullptr, -1, 0);              // NULL text, unchanged row
  // A new row carries the status 'I' (hex 49) until it is changed, so this call is what makes the
  // second row's status byte 00 in the expected file.
  ASSERT_EQ(r->SetCurrentStatus(qgEditNone), 0u);
  AddRow(*r, "xyz", 258, 0);               // deleted, name changed
  ASSERT_EQ(r->GetFields()->GetItem("name")->SetDirty(1), 0u);
  ASSERT_EQ(r->SetCurrentStatus(qgEditDelete), 0u);

  std::string file = SavedName(*r);
  EXPECT_NE(file.find("_qzdbor"), std::string::npos);
  // In a row, the length counts what follows it. The first is 0x11 = 17: 1 status byte, 1 + 4 + 2
  // for the name "ab", and 1 + 4 + 4 for the id. Text has its byte length as indicator, the
  // integer has 0, and NULL has ffffffff with no value bytes, which makes the second row 15 long.
  const std::string expected = Hex(std::string(kHeaderNameId) +
                                   // ready, all, P 1, page size 200, row length 25, T 3,
                                   // 2 not deleted, not truncated
                                   "00000001 00000001 00000001 000000c8 00000019 00000003"
                                   "00000002 00000000"
                                   // rows: length, status, then dirty/indicator/value
                                   "00000011 49 44 00000002 6162 44 00000000 00000007"
                                   "0000000f 00 00 ffffffff 00 00000000 ffffffff"
                                   "00000012 44 44 00000003 78797a 00 00000000 00000102");
  EXPECT_EQ(ReadAll(file), expected);

  CDRecordSet back;
  ASSERT_EQ(back.Open(file.c_str()), 0u);
  VY_RESULT_STRUCT* a = r->GetResultHandle();
  VY_RESULT_STRUCT* b = back.GetResultHandle();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ulTotalRecordCnt, 3u);
  // The deleted row is still stored and counted in the total of 3; it is left out of this count
  // and of GetRecordCount.
  EXPECT_EQ(b->ulTotalRecordCntExceptSkip, 2u);
  EXPECT_EQ(back.GetRecordCount(), 2u);
  // Comparing raw memory covers the status, marks and indicators as well as the values, and it
  // reaches the deleted row that navigation skips.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(ResultRow(a, i), ResultRow(b, i), a->ulTotalFieldLen), 0) << i;
  }
  // No MoveFirst is needed, as Open leaves the record set on its first record.
  EXPECT_EQ(std::string(back.GetFields()->GetItem("name")->GetValue()), "ab");
  ASSERT_EQ(back.MoveNext(), 0u);
  EXPECT_EQ(back.GetFields()->GetItem("name")->GetValue(), nullptr);
  EXPECT_STREQ(back.GetFields()->GetItem("id")->GetValue(), "-1");
  ASSERT_EQ(back.MoveNext(), 0u);
  EXPECT_TRUE(back.GetEOF()) << "the deleted row is hidden in skip mode";
  // Written again, the file is the same bytes.
  EXPECT_EQ(ReadAll(SavedName(back)), expected);

  // The current record alone: one page, one record, the first row.
  char one[QZ_TEMP_NAME_SIZE];
  // Row three was added last, yet the first row is expected: the earlier Save moved r back to its
  // first record.
  ASSERT_EQ(r->SaveCurrentRecord(one), 0u);
  EXPECT_EQ(ReadAll(one), Hex(std::string(kHeaderNameId) +
                              "00000001 00000001 00000001 000000c8 00000019 00000001"
                              "00000001 00000000"
                              "00000011 49 44 00000002 6162 44 00000000 00000007"));
}

// With no rows the page count is 0, not 1, while the page size and row length are still written.
// That is enough to open the file and add rows to it.
TEST(RawRecordSetFile, EmptyRecordSetIsAHeaderAloneAndOpensAtTheEnd) {
  std::unique_ptr<CDRecordSet> r(NameIdSet());
  std::string file = SavedName(*r);
  EXPECT_EQ(ReadAll(file), Hex(std::string(kHeaderNameId) +
                               "00000001 00000001 00000000 000000c8 00000019 00000000"
                               "00000000 00000000"));
  CDRecordSet back;
  ASSERT_EQ(back.Open(file.c_str()), 0u);
  EXPECT_TRUE(back.GetEOF());
  EXPECT_EQ(back.GetFieldCount(), 2u);
  // A blank record set takes new rows.
  AddRow(back, "new", 1, 1);
  EXPECT_EQ(back.GetRecordCount(), 1u);
}

// 450 records over pages of 200: changed on page 3, saved, read back whole.
TEST(RawRecordSetFile, PagedRecordSetIsWrittenInRecordOrderWithItsPageSizes) {
  // The rows fall on three pages: 1 to 200, 201 to 400 and 401 to 450. Move counts from 1, so
  // Move(420) lands on the row with id 420, on the last page.
  std::unique_ptr<CDRecordSet> r(NameIdSet(200));
  for (int i = 1; i <= 450; ++i) AddRow(*r, ("r" + std::to_string(i)).c_str(), i, 0);
  ASSERT_EQ(r->Move(420), 0u);
  ASSERT_EQ(r->GetFields()->GetItem("name")->PutValue("changed", 1), 0u);
  std::string file = SavedName(*r);
  // Saving goes through the pages and ends on the first one, although the change was made on page
  // 3.
  EXPECT_EQ(r->GetResultHandle()->ulCurrentPageNo, 1u);

  std::string bytes = ReadAll(file);
  // The offsets below count from the end of the column block: the page count is the third 4-byte
  // number (offset 8) and the total is the sixth (offset 20). The page size table starts after all
  // eight, at offset 32.
  const std::size_t block = 4 + 2 * 55;
  ASSERT_GT(bytes.size(), block + 32 + 12);
  EXPECT_EQ(bytes.substr(block + 8, 4), Hex("00000003"));  // P
  EXPECT_EQ(bytes.substr(block + 20, 4), Hex("000001c2"));  // T = 450
  // Row i: status 'I', name "r<i>", id i. Page sizes are the bytes of each
  // page's rows: 4 + 1 + (5 + name) + 9 per row.
  auto rowBytes = [](int from, int to) {
    std::size_t n = 0;
    // The fixed part is 4 + 1 + 5 + 9 = 19 bytes and the name is added to it. Page 3 has 49 rows
    // of 19 + 4 and one of 19 + 7 for "changed", so 1127 + 26 = 1153 bytes.
    for (int i = from; i <= to; ++i) n += 19 + (i == 420 ? 7 : 1 + std::to_string(i).size());
    return n;
  };
  std::uint32_t sizes[3];
  for (int k = 0; k < 3; ++k) {
    // Going through unsigned char keeps bytes of 0x80 and above from turning negative before they
    // are shifted together.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + block + 32 + 4 * k;
    sizes[k] = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
  EXPECT_EQ(sizes[0], rowBytes(1, 200));
  EXPECT_EQ(sizes[1], rowBytes(201, 400));
  EXPECT_EQ(sizes[2], rowBytes(401, 450));
  EXPECT_EQ(bytes.size(), block + 32 + 12 + sizes[0] + sizes[1] + sizes[2]);

  CDRecordSet back;
  ASSERT_EQ(back.Open(file.c_str()), 0u);
  EXPECT_EQ(back.GetRecordCount(), 450u);
  for (int i = 1; i <= 450; ++i) {
    ASSERT_FALSE(back.GetEOF()) << i;
    std::int32_t id = 0;
    ASSERT_EQ(back.GetFields()->GetItem("id")->GetValue(&id), 0u);
    EXPECT_EQ(id, i);
    std::string name = back.GetFields()->GetItem("name")->GetValue();
    EXPECT_EQ(name, i == 420 ? "changed" : "r" + std::to_string(i));
    // The rows were added with a dirty mark of 0, so the later PutValue on row 420 is the one mark
    // that must survive the round trip.
    EXPECT_EQ(back.GetFields()->GetItem("name")->IsDirty(), i == 420);
    ASSERT_EQ(back.MoveNext(), 0u);
  }
  EXPECT_TRUE(back.GetEOF());

  // One page as the whole record set: the file's own pages, or pages of
  // another size.
  struct Case {
    // A size of 0 keeps the page size stored in the file. Otherwise page p begins at record (p -
    // 1) * size + 1: page 5 of size 100 begins at 401 and has the last 50 records, while page 6
    // would begin at 501 and is out of range. Pages count from 1, so page 0 is refused too.
    unsigned long page, size;
    std::uint32_t rc;
    int first, count;
  } cases[] = {{3, 0, 0, 401, 50},          {1, 0, 0, 1, 200},     {4, 0, QZ_OUT_OF_RANGE, 0, 0},
               {0, 0, QZ_OUT_OF_RANGE, 0, 0}, {2, 100, 0, 101, 100}, {5, 100, 0, 401, 50},
               {6, 100, QZ_OUT_OF_RANGE, 0, 0}};
  for (const Case& c : cases) {
    CDRecordSet page;
    ASSERT_EQ(page.OpenPage(file.c_str(), c.page, c.size), c.rc) << c.page << "/" << c.size;
    if (c.rc != 0) {
      // A refused page must leave no half-filled result behind.
      EXPECT_EQ(page.GetResultHandle(), nullptr);
      continue;
    }
    EXPECT_EQ(page.GetRecordCount(), std::uint32_t(c.count));
    for (int i = 0; i < c.count; ++i) {
      std::int32_t id = 0;
      ASSERT_EQ(page.GetFields()->GetItem("id")->GetValue(&id), 0u);
      EXPECT_EQ(id, c.first + i);
      ASSERT_EQ(page.MoveNext(), 0u);
    }
    EXPECT_TRUE(page.GetEOF());
  }
}

// The word "xml" counts in either case and at any place within the first 20 bytes, up to the first
// zero byte. The text with the fffe byte order mark is accepted although it has zero bytes between
// its letters.
TEST(RawRecordSetFile, FirstBytesTellXmlFromRaw) {
  qztest::TempDir dir;
  struct Case {
    std::string bytes;
    unsigned short xml;
  } cases[] = {
      {"<?xml version=\"1.0\"?><rs/>", 1},
      {Hex("fffe3c003f00"), 1},
      {"<?XmL", 1},
      {"abc xml", 1},
      {Hex("0000000200"), 0},              // a RAW count
      {std::string("<?X\0ML", 6), 0},      // only the bytes before the first zero count
      {std::string(20, 'a') + "XML", 0},   // beyond the first 20 bytes
      {"", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = dir.file("f" + std::to_string(n++));
    WriteAll(name, c.bytes);
    // Starting at 9, which is neither answer, proves that the call itself stores the result; the
    // same holds below, where the missing file must give 0 along with the error.
    unsigned short xml = 9;
    EXPECT_EQ(CDRecordSet::CheckIfXMLRecordSet(name.c_str(), &xml), 0u) << n;
    EXPECT_EQ(xml, c.xml) << n;
  }
  unsigned short xml = 9;
  EXPECT_EQ(CDRecordSet::CheckIfXMLRecordSet(dir.file("missing").c_str(), &xml),
            std::uint32_t(QZ_CANNOT_OPEN_FILE));
  EXPECT_EQ(xml, 0);
}

TEST(RawRecordSetFile, DamagedFilesAreRefusedAndLeaveNoResult) {
  qztest::TempDir dir;
  std::unique_ptr<CDRecordSet> r(NameIdSet());
  AddRow(*r, "ab", 7, 1);
  AddRow(*r, "cd", 8, 1);
  const std::string good = ReadAll(SavedName(*r));
  const std::size_t block = 4 + 2 * 55;
  // Works on a copy and replaces bytes one for one, so the rest of the file keeps its offsets and
  // each case has a single wrong number.
  auto patched = [&](std::size_t at, const std::string& with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t rc;
  } cases[] = {
      {"no columns", Hex("00000000"), QZ_NULL_COUNT},
      {"too many columns", Hex("00010000"), QZ_INVALID_VALUE},
      {"row length not of the columns", patched(block + 16, Hex("00000099")), QZ_INVALID_VALUE},
      {"page count not of the records", patched(block + 8, Hex("00000007")), QZ_INVALID_VALUE},
      {"page size 0 with records", patched(block + 12, Hex("00000000")), QZ_NULL_COUNT},
      {"row longer than a row", patched(block + 32, Hex("00000fff")), QZ_CANNOT_READ_FILE},
  };
  for (const Case& c : cases) {
    std::string name = dir.file("bad");
    WriteAll(name, c.bytes);
    CDRecordSet back;
    // Reads the file directly and not through Open, which would repeat some failures and slow the
    // test down.
    EXPECT_EQ(back.GetHeaderInfoAndData(name.c_str()), c.rc) << c.what;
    EXPECT_EQ(back.GetResultHandle(), nullptr) << c.what;
  }
}

TEST(RawRecordSetFile, OpenRetriesOnlyFilesThatAreMissingOrShort) {
  qztest::TempDir dir;
  CDRecordSet r;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.Open(dir.file("missing").c_str()), std::uint32_t(QZ_CANNOT_OPEN_FILE));
  // A missing file is tried again for nearly two seconds or more before the error is returned,
  // while the zero column count below is an error of content and has to come back at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));

  WriteAll(dir.file("empty"), Hex("00000000"));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.Open(dir.file("empty").c_str()), std::uint32_t(QZ_NULL_COUNT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(CsvExport, VisibleRecordsAsLinesWithQuotingWhereNeeded) {
  std::unique_ptr<CDRecordSet> r(NameIdSet());
  AddRow(*r, "plain", 1, 1);
  AddRow(*r, "a,b", 2, 1);
  AddRow(*r, "say \"hi\"", -3, 1);
  AddRow(*r, nullptr, 4, 1);
  AddRow(*r, "gone", 5, 1);
  ASSERT_EQ(r->SetCurrentStatus(qgEditDelete), 0u);
  char name[QZ_TEMP_NAME_SIZE];
  ASSERT_EQ(r->SaveCSV(name), 0u);
  EXPECT_NE(std::string(name).find("_qzdbor"), std::string::npos);
  // A NULL becomes an empty field, every line ends with a comma after its last field, quotes
  // inside a quoted field are doubled, and the deleted record is absent.
  EXPECT_EQ(ReadAll(name),
            "name,id,\n"
            "plain,1,\n"
            "\"a,b\",2,\n"
            "\"say \"\"hi\"\"\",-3,\n"
            ",4,\n");
  unlink(name);
}

#ifdef QZ_FAULT_INJECTION

// Every write of saving a paged record set failing in turn (page files and
// the saved file): the save reports it and leaves no saved file; the run
// that gets through reads back whole.
TEST(RawRecordSetFile, AShortWriteAnywhereLeavesNoSavedFile) {
  // Each round makes write number n fail on a freshly built set, so the count starts from the same
  // state. The loop ends at the first n that is never reached, and the limit of 50 stops it if
  // that doesn't happen.
  for (unsigned n = 1;; ++n) {
    ASSERT_LT(n, 50u);
    std::unique_ptr<CDRecordSet> r(NameIdSet(200));
    for (int i = 1; i <= 450; ++i) AddRow(*r, ("r" + std::to_string(i)).c_str(), i, 0);
    ASSERT_EQ(r->Move(420), 0u);
    ASSERT_EQ(r->GetFields()->GetItem("name")->PutValue("changed", 1), 0u);
    char name[QZ_TEMP_NAME_SIZE] = {0};
    std::uint32_t rc = 0;
    bool fired = false;
    {
      QZFaultScope fault(QZFault::kWrite, n);
      rc = r->Save(name);
      // Fired has to be read while the fault scope is alive. The scope then closes, so the checks
      // below run without an injected failure.
      fired = fault.Fired();
    }
    if (!fired) {
      ASSERT_EQ(rc, 0u);
      CDRecordSet back;
      ASSERT_EQ(back.Open(name), 0u);
      EXPECT_EQ(back.GetRecordCount(), 450u);
      // The loop stops one past the last write, so n > 4 means that a full save makes at least
      // four writes.
      EXPECT_GT(n, 4u) << "page flush, header, rows and page files were all reached";
      ::unlink(name);
      break;
    }
    EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
    // The name may still be empty when the failure came before Save picked one; then there is no
    // file to look for.
    if (name[0] != '\0') {
      EXPECT_NE(::access(name, F_OK), 0) << n;
    }
  }

  // The CSV export is one write: cut, it leaves nothing.
  std::unique_ptr<CDRecordSet> r(NameIdSet());
  AddRow(*r, "plain", 1, 1);
  char name[QZ_TEMP_NAME_SIZE] = {0};
  QZFaultScope fault(QZFault::kWrite, 1);
  EXPECT_EQ(r->SaveCSV(name), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
  // This holds in both cases: an empty name can't be accessed, and a name that was filled in must
  // no longer have a file.
  EXPECT_NE(::access(name, F_OK), 0);
}

#endif

}  // namespace
