/*
 * Checks record sets whose result is spread over page files, with one page in memory and the
 * others on disk. PagedResult builds such a result with known contents, so a record number
 * predicts its id, name and page. The tests then move across page ends, change and hide rows, and
 * make files unreadable or unwritable. A changed page has to be written before another takes its
 * place, and freeing the set has to remove its files. The last tests cover sets without records,
 * failed or incomplete results, and the text form of the columns.
 */
#include "server/dbo/db_recordset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/support/server_files.h"
#include "support/qztest.h"

namespace {

// A row of these columns takes 35 bytes: one status byte, then 9 for id and 25 for name, each 5
// more than the column's length.
const std::vector<FIELDINFO> kColumns = {MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false),
                                         MakeFieldInfo("name", DBFT_VARCHAR, 20, 0, true)};

std::string PageName(const VY_RESULT_STRUCT* rs, std::uint32_t k) {
  char name[300];
  PageFileName(rs, k, name, sizeof name);
  return name;
}

// A result as the connection leaves it: n records (id = record number,
// name "row<n>"), page 1 in memory and dirty, the other pages in page files.
VY_RESULT_STRUCT* PagedResult(std::uint32_t n, std::uint32_t pageSize) {
  auto rs = MakeEmptyResult(kColumns);
  rs->bInitialized = false;
  rs->ulPageSize = pageSize;
  char base[QZ_TEMP_NAME_SIZE];
  // The page file names are derived from the name kept in the result, so each result needs a base
  // name of its own.
  EXPECT_EQ(CDUtil::MakeTempFileName(base, kPageFilePrefix), 0u);
  lstrncpy(rs->szFileName, base, sizeof rs->szFileName);
  // Rounded up: 450 records at 200 a page give 649 / 200 = 3 pages, the last with records 401 to
  // 450. No records give 0 pages, and the loop is not entered.
  std::uint32_t pages = (n + pageSize - 1) / pageSize;
  // The last page is built first because every round reuses the one buffer: after the loop it
  // holds page 1, the page that stays in memory.
  for (std::uint32_t k = pages; k >= 1; --k) {
    std::uint32_t first = (k - 1) * pageSize + 1;
    std::uint32_t rows = std::min(pageSize, n - first + 1);
    std::string bytes;
    for (std::uint32_t r = first; r < first + rows; ++r) {
      EncodeRow(kColumns, {DBValue::Number(std::int32_t(r)), DBValue::Text("row" + std::to_string(r))},
                &bytes);
    }
    // The buffer gets room for a full page even when the last page holds fewer rows; ulRecordCnt
    // says how many of them count.
    ResizeRows(rs.get(), pageSize);
    std::memcpy(rs->lpszCurrentBuff.data(), bytes.data(), bytes.size());
    rs->ulRecordCnt = rows;
    // Page 1 gets no file here. The dirty mark set below makes the record set write it when it is
    // first left.
    if (k > 1) {
      int fd = open(PageName(rs.get(), k).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(CDUtil::SaveWithCompress(fd, rs.get()), 0u);
      close(fd);
    }
  }
  rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = n;
  rs->ulTotalPageCnt = pages;
  rs->ulCurrentPageNo = 1;
  rs->ulStartRecordNo = 1;
  rs->ulEndRecordNo = rs->ulRecordCnt;
  rs->bDirtyPage = n > 0;
  // The caller takes over the result and hands it to a CDRecordSet.
  return rs.release();
}

std::int32_t Id(CDRecordSet& r) {
  // Stays -1 if the read fails, a value no record has as its id; the failure message names the
  // current record.
  std::int32_t v = -1;
  EXPECT_EQ(r.GetFields()->GetItem("id")->GetValue(&v), 0u) << r.GetCurrentRecordNo();
  return v;
}

std::string Name(CDRecordSet& r) {
  const char* v = r.GetFields()->GetItem("name")->GetValue();
  return v ? v : "<null>";
}

// Writes the status byte at the start of the row directly, so the counts in the result stay as
// they were. Without the dirty mark the change would be lost on leaving the page. The record must
// still be visible: Move goes past a hidden one, and the next record would get the status.
void SetStatus(CDRecordSet& r, std::uint32_t rec, char status) {
  ASSERT_EQ(r.Move(rec), 0u);
  VY_RESULT_STRUCT* rs = r.GetResultHandle();
  CurrentRow(rs)[0] = status;
  rs->bDirtyPage = true;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(RecordSetPages, EveryPositionHoldsItsRowForwardsAndBackwards) {
  // The pages hold records 1 to 200, 201 to 400 and 401 to 450, so a full walk crosses two page
  // ends each way.
  CDRecordSet r(nullptr, PagedResult(450, 200));
  VY_RESULT_STRUCT* rs = r.GetResultHandle();
  EXPECT_EQ(r.GetCurrentRecordNo(), 1u);
  EXPECT_EQ(r.GetRecordCount(), 450u);
  EXPECT_EQ(r.GetPageSize(), 200u);
  std::uint32_t seen = 0;
  for (std::uint32_t rc = r.MoveFirst(); !r.GetEOF(); rc = r.MoveNext()) {
    ASSERT_EQ(rc, 0u);
    ++seen;
    ASSERT_EQ(r.GetCurrentRecordNo(), seen);
    ASSERT_EQ(Id(r), std::int32_t(seen));
    ASSERT_EQ(Name(r), "row" + std::to_string(seen));
  }
  EXPECT_EQ(seen, 450u);
  // Leaving page 1 wrote it to its file.
  EXPECT_TRUE(Exists(PageName(rs, 1)));
  for (std::uint32_t rc = r.MoveLast(); !r.GetBOF(); rc = r.MovePrevious()) {
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(Id(r), std::int32_t(seen));
    ASSERT_EQ(r.GetCurrentRecordNo(), seen--);
  }
  EXPECT_EQ(seen, 0u);
  // Before the first record no row is read; the next move is record 1 again.
  EXPECT_EQ(r.MovePrevious(), 0u);
  EXPECT_TRUE(r.GetBOF());
  EXPECT_EQ(r.MoveNext(), 0u);
  EXPECT_EQ(Id(r), 1);

  // 401 is the first record of page 3, so one step back has to load page 2 and land on its last
  // row.
  ASSERT_EQ(r.Move(401), 0u);
  EXPECT_EQ(rs->ulCurrentPageNo, 3u);
  EXPECT_EQ(Id(r), 401);
  ASSERT_EQ(r.MovePrevious(), 0u);
  EXPECT_EQ(rs->ulCurrentPageNo, 2u);
  EXPECT_EQ(r.GetCurrentRecordNo(), 400u);
  EXPECT_EQ(Id(r), 400);
  EXPECT_EQ(r.Move(0), QZ_OUT_OF_RANGE);
  EXPECT_EQ(r.Move(451), QZ_OUT_OF_RANGE);
  EXPECT_EQ(r.GetCurrentRecordNo(), 400u);

  // Changes survive leaving their page and coming back.
  ASSERT_EQ(r.Move(5), 0u);
  // Record 5 is on page 1 and record 399 on page 2. Each is changed, left for another page and
  // read again, which takes the change through the page file.
  ASSERT_EQ(r.GetFields()->GetItem("name")->PutValue("edited", 1), 0u);
  ASSERT_EQ(r.Move(450), 0u);
  ASSERT_EQ(r.Move(399), 0u);
  ASSERT_EQ(r.GetFields()->GetItem("name")->PutValue(static_cast<const char*>(nullptr), 1), 0u);
  ASSERT_EQ(r.MoveFirst(), 0u);
  ASSERT_EQ(r.Move(5), 0u);
  EXPECT_EQ(Name(r), "edited");
  EXPECT_EQ(r.GetCurrentStatus(), qgEditUpdate);
  ASSERT_EQ(r.Move(399), 0u);
  EXPECT_EQ(Name(r), "<null>");
  EXPECT_EQ(Id(r), 399);

  // Copied first, because after Close the set has no result from which the name could be read.
  std::string base = rs->szFileName;
  r.Close();
  EXPECT_EQ(r.GetResultHandle(), nullptr);
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(Exists(base + "." + std::to_string(k)));
  EXPECT_EQ(r.GetFields()->GetItem("id")->GetValue(), nullptr);
}

TEST(RecordSetPages, SkipModeHidesDeletedAndSkippedRowsAcrossPages) {
  CDRecordSet r(nullptr, PagedResult(450, 200));
  // Records 200 and 201 lie on the two sides of a page end, so skipping them has to go on into the
  // next page. With 1 and 450 hidden as well, 450 - 4 = 446 records stay visible, from 2 to 449;
  // the U on 300 hides nothing.
  SetStatus(r, 200, 'D');
  SetStatus(r, 201, 'S');
  SetStatus(r, 1, 'D');
  SetStatus(r, 450, 'D');
  SetStatus(r, 300, 'U');

  struct Case {
    int bSkip;
    std::uint32_t visible, first, last;
  } cases[] = {{1, 446, 2, 449}, {0, 450, 1, 450}};
  for (const Case& c : cases) {
    r.SetNavigateMode(c.bSkip);
    ASSERT_EQ(r.MoveFirst(), 0u);
    EXPECT_EQ(Id(r), std::int32_t(c.first));
    std::uint32_t n = 0;
    std::int32_t prev = 0;
    for (; !r.GetEOF(); r.MoveNext()) {
      ++n;
      if (c.bSkip) {
        EXPECT_TRUE(Id(r) != 200 && Id(r) != 201);
      }
      // Ids have to rise from record to record, so a row met twice or out of order fails here.
      EXPECT_GT(Id(r), prev);
      prev = Id(r);
    }
    EXPECT_EQ(n, c.visible);
    ASSERT_EQ(r.MoveLast(), 0u);
    EXPECT_EQ(Id(r), std::int32_t(c.last));
    // Backwards from 202 the next visible record is 199 in skip mode.
    ASSERT_EQ(r.Move(202), 0u);
    ASSERT_EQ(r.MovePrevious(), 0u);
    EXPECT_EQ(Id(r), c.bSkip ? 199 : 201);
    // Move to a hidden record goes on to the next visible one.
    ASSERT_EQ(r.Move(200), 0u);
    EXPECT_EQ(Id(r), c.bSkip ? 202 : 200);
  }
  r.SetNavigateMode(1);
  ASSERT_EQ(r.Move(300), 0u);
  EXPECT_EQ(r.GetCurrentStatus(), qgEditUpdate);

  // Every row deleted: the first move in skip mode ends past the end.
  CDRecordSet all(nullptr, PagedResult(3, 2));
  for (std::uint32_t i = 1; i <= 3; ++i) SetStatus(all, i, 'D');
  EXPECT_EQ(all.MoveFirst(), 0u);
  EXPECT_TRUE(all.GetEOF());
  // SetStatus does not touch the counts, so the test sets this one itself: skip mode reports
  // ulTotalRecordCntExceptSkip, mode 0 the full count of 3.
  all.GetResultHandle()->ulTotalRecordCntExceptSkip = 0;
  EXPECT_EQ(all.GetRecordCount(), 0u);
  all.SetNavigateMode(0);
  EXPECT_EQ(all.GetRecordCount(), 3u);
}

TEST(RecordSetPages, AMoveThatCannotReadOrWriteAPageChangesNothing) {
  CDRecordSet r(nullptr, PagedResult(450, 200));
  VY_RESULT_STRUCT* rs = r.GetResultHandle();
  ASSERT_EQ(r.Move(200), 0u);
  // Page 1 is now changed, so a move to another page has two steps that can fail: writing this
  // page and reading the other.
  ASSERT_EQ(r.GetFields()->GetItem("name")->PutValue("kept", 1), 0u);

  // The next page cannot be read.
  std::string page2 = PageName(rs, 2);
  ASSERT_EQ(rename(page2.c_str(), (page2 + ".away").c_str()), 0);
  EXPECT_EQ(r.MoveNext(), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(r.Move(250), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(r.MoveLast(), 0u);  // page 3 is there
  EXPECT_EQ(Id(r), 450);
  // Record 449 is still on page 3, so this step needs no other file, while 201 below needs the
  // missing page 2.
  EXPECT_EQ(r.MovePrevious(), 0u);
  EXPECT_EQ(r.Move(201), QZ_CANNOT_OPEN_FILE);
  ASSERT_EQ(r.Move(200), 0u);
  EXPECT_EQ(Name(r), "kept");
  ASSERT_EQ(rename((page2 + ".away").c_str(), page2.c_str()), 0);

  // A damaged page is refused the same way.
  std::string whole = qztest::ReadFile(page2);
  // Half a file can be opened but not read to its end, hence another error code than for the
  // missing file.
  qztest::WriteFile(page2, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(r.MoveNext(), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(r.GetCurrentRecordNo(), 200u);
  qztest::WriteFile(page2, whole);

  // The page in memory cannot be written: the move is refused and the
  // changed page stays in memory.
  ASSERT_EQ(r.Move(199), 0u);
  ASSERT_EQ(r.GetFields()->GetItem("name")->PutValue("again", 1), 0u);
  // A directory with the .new name is in the way when page 1 is written, so the write fails before
  // any other page is loaded.
  std::string blocker = PageName(rs, 1) + ".new";
  ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
  EXPECT_NE(r.Move(250), 0u);
  EXPECT_NE(r.MoveLast(), 0u);
  EXPECT_EQ(r.GetCurrentRecordNo(), 199u);
  // The change exists nowhere but in this buffer. Were the mark cleared or the page replaced, the
  // new name would be lost.
  EXPECT_TRUE(rs->bDirtyPage);
  EXPECT_EQ(rs->ulCurrentPageNo, 1u);
  EXPECT_EQ(Name(r), "again");
  ASSERT_EQ(rmdir(blocker.c_str()), 0);

  // Once the file can be written every change is there.
  ASSERT_EQ(r.MoveLast(), 0u);
  ASSERT_EQ(r.Move(199), 0u);
  // "again" was put while the file could not be written and "kept" before that; both have to come
  // back from the page file.
  EXPECT_EQ(Name(r), "again");
  ASSERT_EQ(r.MoveNext(), 0u);
  EXPECT_EQ(Name(r), "kept");
  ASSERT_EQ(r.MoveNext(), 0u);
  EXPECT_EQ(Id(r), 201);
}

TEST(RecordSetPages, ACopyHasItsOwnPageFiles) {
  CDRecordSet src(nullptr, PagedResult(450, 200));
  ASSERT_EQ(src.Move(300), 0u);  // page 1 written, page 2 in memory
  CDRecordSet copy;
  copy = src;
  VY_RESULT_STRUCT* c = copy.GetResultHandle();
  ASSERT_NE(c, nullptr);
  // With a shared base name, each set would overwrite the pages of the other.
  EXPECT_STRNE(c->szFileName, src.GetResultHandle()->szFileName);
  EXPECT_EQ(copy.GetCurrentRecordNo(), 300u);
  EXPECT_EQ(Id(copy), 300);
  ASSERT_EQ(copy.Move(420), 0u);
  ASSERT_EQ(copy.GetFields()->GetItem("name")->PutValue("copy", 1), 0u);
  // Going to page 1 sends the changed page 3 to the copy's own file, from which record 420 is read
  // again below.
  ASSERT_EQ(copy.Move(10), 0u);
  ASSERT_EQ(copy.GetFields()->GetItem("name")->PutValue("copy10", 1), 0u);
  ASSERT_EQ(copy.Move(420), 0u);
  EXPECT_EQ(Name(copy), "copy");

  ASSERT_EQ(src.Move(420), 0u);
  EXPECT_EQ(Name(src), "row420");
  ASSERT_EQ(src.Move(10), 0u);
  EXPECT_EQ(Name(src), "row10");
}

TEST(RecordSetStates, EmptyUnpositionedTruncatedFailedAndArriving) {
  // A set without any result: a relative move fails as not positioned, MoveFirst as having no
  // record.
  CDRecordSet none;
  EXPECT_EQ(none.MoveNext(), QZ_DB_NOT_POSITIONED);
  EXPECT_EQ(none.MoveFirst(), QZ_DB_NO_RECORD);
  EXPECT_TRUE(none.GetEOF());
  EXPECT_EQ(none.GetRecordCount(), 0u);

  CDRecordSet empty(nullptr, PagedResult(0, 200));
  EXPECT_EQ(empty.MoveFirst(), QZ_DB_NO_RECORD);
  EXPECT_EQ(empty.MoveLast(), QZ_DB_NO_RECORD);
  EXPECT_EQ(empty.MoveNext(), QZ_DB_NOT_POSITIONED);
  EXPECT_EQ(empty.MovePrevious(), QZ_DB_NOT_POSITIONED);
  EXPECT_TRUE(empty.GetEOF());
  EXPECT_TRUE(empty.GetBOF());
  EXPECT_EQ(empty.GetRecordCount(), 0u);
  EXPECT_EQ(empty.GetCurrentStatus(), qgEditNone);

  VY_RESULT_STRUCT* cut = PagedResult(5, 2);
  // A truncated result keeps its records readable, while the session error further down makes the
  // moves return that error.
  cut->errCode = QZ_DB_RESULT_TRUNCATED;
  CDRecordSet truncated(nullptr, cut);
  EXPECT_TRUE(truncated.IsTruncated());
  EXPECT_EQ(truncated.MoveLast(), 0u);
  EXPECT_EQ(Id(truncated), 5);

  VY_RESULT_STRUCT* bad = PagedResult(5, 2);
  bad->errCode = QZ_DB_SESSION_NOT_ALLOCATED;
  CDRecordSet failed(nullptr, bad);
  EXPECT_FALSE(failed.IsTruncated());
  EXPECT_EQ(failed.MoveFirst(), QZ_DB_SESSION_NOT_ALLOCATED);
  EXPECT_EQ(failed.Move(2), QZ_DB_SESSION_NOT_ALLOCATED);

  CDRecordSet arriving(nullptr, PagedResult(5, 2));
  ASSERT_EQ(arriving.Move(4), 0u);  // pages 1 and 2 in files
  VY_RESULT_STRUCT* rs = arriving.GetResultHandle();
  // While data is still to come, freeing is refused and both the handle and the page files stay.
  rs->bDataAll = false;
  EXPECT_EQ(arriving.FreeResultSet(), QZ_DB_RESULT_NOT_COMPLETE);
  EXPECT_EQ(arriving.GetResultHandle(), rs);
  EXPECT_TRUE(Exists(PageName(rs, 2)));
  rs->bDataAll = true;
  // The names are taken now because PageName reads them through rs, which is not usable once the
  // result is freed.
  std::string p1 = PageName(rs, 1), p3 = PageName(rs, 3);
  EXPECT_TRUE(Exists(p1));
  EXPECT_EQ(arriving.FreeResultSet(), 0u);
  EXPECT_FALSE(Exists(p1));
  EXPECT_FALSE(Exists(p3));
}

TEST(RecordSetStructure, TextNamesEveryColumnAndBuildsTheSameColumns) {
  CDRecordSet r(nullptr, PagedResult(1, 10));
  char* text = nullptr;
  ASSERT_EQ(r.GetLocalStructure(&text), 0u);
  // Numbers are ten wide: first the column count, then for each column the length of its name, the
  // name, its type and its length, followed by one digit for nullable. So "name" gives 4, type 12,
  // length 20 and 1.
  const std::string golden =
      "         2"
      "         2id         4         40"
      "         4name        12        201";
  EXPECT_EQ(std::string(text), golden);

  CDRecordSet a(text), b(text);
  VyFree(text);
  char *ta = nullptr, *tb = nullptr;
  ASSERT_EQ(a.GetLocalStructure(&ta), 0u);
  ASSERT_EQ(b.GetLocalStructure(&tb), 0u);
  EXPECT_EQ(std::string(ta), golden);
  EXPECT_STREQ(ta, tb);
  VyFree(ta);
  VyFree(tb);
  EXPECT_EQ(a.GetResultHandle()->ulTotalFieldLen, 1u + 9 + 25);
  EXPECT_EQ(a.GetRecordCount(), 0u);
  EXPECT_EQ(a.MoveFirst(), QZ_DB_NO_RECORD);

  // Texts shorter than their counts give no columns.
  for (const char* bad : {"", "         2         2id", "         1        99ab", "xyz"}) {
    // The second text promises two columns and ends inside the first; the third announces a name
    // of 99 bytes with two left.
    CDRecordSet broken(bad);
    EXPECT_EQ(broken.GetFieldCount(), 0u) << bad;
  }

  // From fields: fixed-size types keep their own sizes.
  CDField* f = r.GetFields()->GetItemByIndex(0);
  // Takes the first field and a count. Nullable does not come over: name is nullable in kColumns
  // and 0 in the new set.
  CDRecordSet fromFields(f, 2);
  EXPECT_EQ(fromFields.GetFieldCount(), 2u);
  EXPECT_EQ(fromFields.GetResultHandle()->ulTotalFieldLen, 1u + 9 + 25);
  EXPECT_EQ(fromFields.GetResultHandle()->lpFieldInfo[1].wFieldType, DBFT_VARCHAR);
  EXPECT_EQ(fromFields.GetResultHandle()->lpFieldInfo[1].bNullable, 0);
}

}  // namespace
