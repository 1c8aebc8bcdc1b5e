/*
 * Checks the paging of a query result from both ends: the information file that tells readers how
 * far the writer has come, and the page files cut from a record set. The first test appends
 * information records and reads back the last one, down to the exact bytes. The second builds a
 * set with IdSet, cuts it with DoPaginationFromRecordSet, then reopens the page files through
 * PageIds and compares ids, counts and file names. The ids run from 1 upwards, so a lost, doubled
 * or misplaced row shows up as a break in the sequence.
 */
#include "server/dbo/db_pagination.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_util.h"
#include "support/qztest.h"

namespace {

TEST(PageInfoFile, RecordsAppendAndTheLastOneCounts) {
  qztest::TempDir dir;
  const std::string base = dir.file("_qzdbop_1_2_3");
  PAGINATIONINFO info;
  EXPECT_EQ(CDUtil::LoadInfoFile((base + ".inf").c_str(), &info), QZ_CANNOT_OPEN_FILE);

  ASSERT_EQ(CDUtil::SaveInfoFile(base.c_str(), 2, kPagesStillWriting), 0u);
  ASSERT_EQ(CDUtil::LoadInfoFile((base + ".inf").c_str(), &info), 0u);
  EXPECT_EQ(info.ulCurrentPageCnt, 2u);
  EXPECT_EQ(info.ulTotalPageCnt, kPagesStillWriting);

  ASSERT_EQ(CDUtil::SaveInfoFile(base.c_str(), 3, kPagesStillWriting), 0u);
  ASSERT_EQ(CDUtil::SaveInfoFile(base.c_str(), 3, 3), 0u);
  ASSERT_EQ(CDUtil::LoadInfoFile((base + ".inf").c_str(), &info), 0u);
  EXPECT_EQ(info.ulCurrentPageCnt, 3u);
  EXPECT_EQ(info.ulTotalPageCnt, 3u);
  if constexpr (std::endian::native == std::endian::little) {
    // The length 24 (three records of 8 bytes) is passed explicitly because the text contains zero
    // bytes, at which a plain C string would end.
    const std::string golden("\x02\0\0\0\xFF\xFF\xFF\xFF"
                             "\x03\0\0\0\xFF\xFF\xFF\xFF"
                             "\x03\0\0\0\x03\0\0\0",
                             24);
    EXPECT_EQ(qztest::ReadFile(base + ".inf"), golden);
  }

  // A file shorter than one record, and a directory that does not exist.
  qztest::WriteFile(dir.file("short.inf"), "1234567");
  EXPECT_EQ(CDUtil::LoadInfoFile(dir.file("short.inf").c_str(), &info), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(CDUtil::SaveInfoFile(dir.file("none/base").c_str(), 1, 1), QZ_CANNOT_CREATE_FILE);
}

// A record set of n records (column id) over pages of 200 rows; record 5 is
// deleted and record 420 changed, both still to be paged.
std::unique_ptr<CDRecordSet> IdSet(int n) {
  auto rs = MakeEmptyResult({MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false)});
  // Set before the first row is added, so that every row is filed under pages of 200 and not of
  // the default size.
  rs->ulPageSize = 200;
  auto set = std::make_unique<CDRecordSet>(nullptr, rs.release());
  for (std::int32_t i = 1; i <= n; ++i) {
    EXPECT_EQ(set->AddNew(), 0u);
    EXPECT_EQ(set->GetFields()->GetItem("id")->PutValue(static_cast<const void*>(&i), 0), 0u);
  }
  // Only sets that reach record 420 get the deletion and the change. Moving from record 5 (page 1)
  // to 420 (page 3) also makes the set give up a changed page.
  if (n >= 420) {
    EXPECT_EQ(set->Move(5), 0u);
    EXPECT_EQ(set->Delete(), 0u);
    EXPECT_EQ(set->Move(420), 0u);
    std::int32_t v = -420;
    EXPECT_EQ(set->GetFields()->GetItem("id")->PutValue(static_cast<const void*>(&v), 1), 0u);
  }
  if (n > 0) {
    // Flag 0 keeps deleted rows visible to the move.
    EXPECT_EQ(set->MoveFirstUsingSkipFlag(0), 0u);
  }
  return set;
}

// The ids stored in one page file, in record order, deleted rows included.
std::vector<std::int32_t> PageIds(const std::string& file) {
  CDRecordSet page;
  // Without skipping, the deleted record 5 is still listed, which the unbroken count from 1 relies
  // on.
  page.SetNavigateMode(0);
  EXPECT_EQ(page.Open(file.c_str()), 0u) << file;
  std::vector<std::int32_t> ids;
  if (page.GetResultHandle() == nullptr || page.GetResultHandle()->ulTotalRecordCnt == 0) return ids;
  for (page.MoveFirst(); !page.GetEOF(); page.MoveNext()) {
    std::int32_t id = 0;
    EXPECT_EQ(page.GetFields()->GetItem("id")->GetValue(&id), 0u);
    ids.push_back(id);
  }
  return ids;
}

TEST(RePaging, RecordSetIsCutIntoPageFilesOfTheClientsSize) {
  struct Case {
    int records;
    ULONG pageSize;
    std::uint32_t rc;
    std::vector<int> pageRows;  // rows of page files 1, 2, ...
    ULONG total, firstRows;
    bool info;
  } cases[] = {
      {450, 200, 0, {200, 200, 50}, kPagesStillWriting, 200, true},
      {450, 150, 0, {150, 150, 150}, kPagesStillWriting, 150, true},
      {150, 200, 0, {150}, 1, 150, true},
      {200, 200, 0, {200}, 1, 200, true},
      {0, 200, 0, {0}, 1, 0, false},
      {10, 0, QZ_NULL_COUNT, {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + "/" + std::to_string(c.pageSize));
    auto set = IdSet(c.records);
    PAGINATIONINFO info;
    info.ulPageSize = c.pageSize;
    ASSERT_EQ(set->DoPaginationFromRecordSet(&info), c.rc);
    if (c.rc != 0) continue;
    const std::string base = info.szTmpFile;
    EXPECT_NE(base.find("/_qzdbop_"), std::string::npos) << base;
    EXPECT_EQ(std::string(info.szRSFile), base + ".1");
    EXPECT_EQ(info.ulCurrentPageCnt, 1u);
    EXPECT_EQ(info.ulTotalPageCnt, c.total);
    EXPECT_EQ(info.ulCurrentPageRecordCnt, c.firstRows);

    // Runs on across page files, so page 2 has to begin exactly where page 1 ended.
    int next = 1;
    for (std::size_t k = 0; k < c.pageRows.size(); ++k) {
      std::vector<std::int32_t> ids = PageIds(base + "." + std::to_string(k + 1));
      ASSERT_EQ(ids.size(), std::size_t(c.pageRows[k])) << "page " << k + 1;
      for (std::int32_t id : ids) {
        EXPECT_EQ(id, next == 420 ? -420 : next);
        ++next;
      }
    }
    struct stat st {};
    // No file may follow the last expected page: for 450 records in pages of 200, ".4" must not
    // exist.
    EXPECT_NE(::stat((base + "." + std::to_string(c.pageRows.size() + 1)).c_str(), &st), 0);
    if (c.info) {
      PAGINATIONINFO back;
      ASSERT_EQ(CDUtil::LoadInfoFile((base + ".inf").c_str(), &back), 0u);
      // The caller was told that pages were still being written, but the file already holds the
      // final count, such as 3 of 3, in a single record.
      EXPECT_EQ(back.ulCurrentPageCnt, c.pageRows.size());
      EXPECT_EQ(back.ulTotalPageCnt, c.pageRows.size());
      EXPECT_EQ(qztest::ReadFile(base + ".inf").size(), 8u);
    } else {
      EXPECT_NE(::stat((base + ".inf").c_str(), &st), 0);
    }
    // The record set is left on its last page, its records intact.
    if (c.records > 200) {
      // Counted in the set's own pages of 200 rows, hence 3 for client sizes 200 and 150 alike.
      EXPECT_EQ(set->GetResultHandle()->ulCurrentPageNo, 3u);
    }
    EXPECT_EQ(set->GetResultHandle()->ulTotalRecordCnt, std::uint32_t(c.records));
  }
}

}  // namespace
