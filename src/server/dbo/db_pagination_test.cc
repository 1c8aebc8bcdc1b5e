#include "server/dbo/db_pagination.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "server/dbo/db_util.h"
#include "support/qztest.h"

namespace {

TEST(PageInfoFile, RecordsAppendAndTheLastOneCounts) {
  qztest::TempDir dir;
  const std::string base = dir.file("_qzdbop_1_2_3");
  PAGINATIONINFO info;
  EXPECT_EQ(CDUtil::LoadInfoFile((base + ".inf").c_str(), &info), 1001u);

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
    const std::string golden("\x02\0\0\0\xFF\xFF\xFF\xFF"
                             "\x03\0\0\0\xFF\xFF\xFF\xFF"
                             "\x03\0\0\0\x03\0\0\0",
                             24);
    EXPECT_EQ(qztest::ReadFile(base + ".inf"), golden);
  }

  // A file shorter than one record, and a directory that does not exist.
  qztest::WriteFile(dir.file("short.inf"), "1234567");
  EXPECT_EQ(CDUtil::LoadInfoFile(dir.file("short.inf").c_str(), &info), 1002u);
  EXPECT_EQ(CDUtil::SaveInfoFile(dir.file("none/base").c_str(), 1, 1), 1000u);
}

}  // namespace
