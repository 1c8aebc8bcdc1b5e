// The builders' utilities: bounded copies, the growing item array, XML
// files written and read back, PATH attributes, record-set names, id-pair
// lists, path separators, and dates across time zones in child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"
#include "server/support/xml_util.h"
#include "support/qztest.h"

namespace {

// The limit counts characters without the terminator, so a limit of 5 needs the 6-byte buffer:
// "abcdefg" is cut to "abcde" and the zero lands in buf[5]. The return value is the number of
// characters copied.
TEST(BuilderUtilities, BoundedAndAllocatingCopies) {
  char buf[6] = "xxxxx";
  EXPECT_EQ(CMFQuery::SAStrCpy(buf, 5, "abcdefg"), 5u);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(CMFQuery::SAStrCpy(buf, 5, "abc"), 3u);
  EXPECT_STREQ(buf, "abc");
  // An empty or null source returns 0 and does not clear the buffer: "abc" from the copy before is
  // still there. Code that reuses a buffer must not take 0 to mean that it is now empty.
  EXPECT_EQ(CMFQuery::SAStrCpy(buf, 5, ""), 0u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(CMFQuery::SAStrCpy(buf, 5, nullptr), 0u);
  EXPECT_STREQ(buf, "abc");

  char* copy = nullptr;
  EXPECT_EQ(CMFQuery::SAStrCpy(&copy, "hello"), 5u);
  EXPECT_STREQ(copy, "hello");
  VyFree(copy);
  // The pointer is reset so that the null checks below prove that an empty or null source
  // allocates nothing.
  copy = nullptr;
  EXPECT_EQ(CMFQuery::SAStrCpy(&copy, ""), 0u);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(CMFQuery::SAStrCpy(&copy, nullptr), 0u);
  EXPECT_EQ(copy, nullptr);
  {
    QZFaultScope scope(QZFault::kAlloc, 1);
    testing::internal::CaptureStdout();
    // A failed allocation returns 0 just as an empty source does, so the count alone does not tell
    // the two apart.
    EXPECT_EQ(CMFQuery::SAStrCpy(&copy, "hello"), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(copy, nullptr);
  }
}

// The first argument is the item count after the call, starting at 1. The list goes in by address
// because growing may move the array.
TEST(BuilderUtilities, ItemArrayGrowsOneItemAtATime) {
  struct Item {
    int a;
    char b[4];
  };
  void* list = nullptr;
  for (int i = 1; i <= 5; ++i) {
    Item item{i * 10, "ab"};
    // Item i lands at index i - 1: the third call stores 30 in items[2].
    ASSERT_EQ(CMFQuery::CopyItem2List(static_cast<ULONG>(i), &item, sizeof item, &list), 0u);
  }
  const Item* items = static_cast<const Item*>(list);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i].a, (i + 1) * 10);
  // Memory running out leaves the old array as it was.
  void* before = list;
  {
    Item item{60, "cd"};
    QZFaultScope scope(QZFault::kAlloc, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CMFQuery::CopyItem2List(6, &item, sizeof item, &list), std::uint32_t{QZ_INSUFFICIENT_MEMORY});
    testing::internal::GetCapturedStdout();
    // Without this check the test could pass although no allocation had been made to fail.
    EXPECT_TRUE(scope.Fired());
  }
  // The pointer and the fifth item are unchanged, so after a failure the caller still owns the old
  // array and frees it once, at the end.
  EXPECT_EQ(list, before);
  EXPECT_EQ(static_cast<const Item*>(list)[4].a, 50);
  testing::internal::CaptureStdout();
  // Both a count of 0 and a null item are refused, and the array built above stays valid for the
  // VyFree below.
  EXPECT_EQ(CMFQuery::CopyItem2List(0, items, sizeof(Item), &list), std::uint32_t{E_INVALIDARGUMENT});
  EXPECT_EQ(CMFQuery::CopyItem2List(1, nullptr, sizeof(Item), &list), std::uint32_t{E_INVALIDARGUMENT});
  testing::internal::GetCapturedStdout();
  VyFree(list);
}

// SaveXML chooses the file name itself and returns it in path. The text holds a character of two
// bytes in UTF-8, so the size check below compares bytes, not characters.
TEST(BuilderUtilities, XMLFilesWrittenAndReadBack) {
  char path[QZ_MF_TEMP_PATH_SIZE] = {0};
  const std::string text = "<FILTER RECORD=\"R\"><KEY NAME=\"N\" VALUE=\"\xC3\xA9\"/></FILTER>";
  ASSERT_EQ(CMFQuery::SaveXML(text.c_str(), path), 0u);
  EXPECT_NE(std::string(path).find("_qzent"), std::string::npos) << path;
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), text.size()) << "no terminator is written";

  char* back = nullptr;
  ASSERT_EQ(CMFQuery::ReadXMLFromFile(path, &back, false), 0u);
  EXPECT_EQ(std::string(back), text);
  // The zeros are added in memory, not in the file: the first is at back[size] and the fifth at
  // back[size + 4].
  EXPECT_EQ(back[text.size() + 4], '\0') << "five zero bytes follow the text";
  VyFree(back);
  EXPECT_TRUE(std::filesystem::exists(path));
  back = nullptr;
  // The third argument asks for the file to be deleted after reading. The call before passed false
  // and left the file in place, which is why it can be read twice.
  ASSERT_EQ(CMFQuery::ReadXMLFromFile(path, &back, true), 0u);
  VyFree(back);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A null text makes an empty file, which reads back as 19034 and is
  // deleted with the flag.
  ASSERT_EQ(CMFQuery::SaveXML(nullptr, path), 0u);
  back = nullptr;
  // This one capture runs over all the failing calls that follow, and the log lines of two of them
  // are looked up at the end.
  testing::internal::CaptureStdout();
  EXPECT_EQ(CMFQuery::ReadXMLFromFile(path, &back, true), std::uint32_t{E_INVALIDFILESIZE});
  EXPECT_EQ(back, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The order matters: the call before has just deleted this file, so the same path now gives the
  // not-found code.
  EXPECT_EQ(CMFQuery::ReadXMLFromFile(path, &back, false), std::uint32_t{E_FILENOTFOUND});
  EXPECT_EQ(CMFQuery::ReadXMLFromFile("", &back, false), std::uint32_t{E_INVALIDFILENAME});
  EXPECT_EQ(CMFQuery::ReadXMLFromFile(nullptr, &back, false), std::uint32_t{E_INVALIDFILENAME});
  EXPECT_EQ(CMFQuery::SaveXML("x", nullptr), std::uint32_t{E_INVALIDARGUMENT});
  // A file that cannot be opened for reading (a directory), deleted with
  // the flag after the failure.
  qztest::TempDir dir;
  const std::string sub = dir.file("adir");
  std::filesystem::create_directories(sub);
  EXPECT_NE(CMFQuery::ReadXMLFromFile(sub.c_str(), &back, false), 0u);
  // Memory running out while reading.
  ASSERT_EQ(CMFQuery::SaveXML("abc", path), 0u);
  {
    QZFaultScope scope(QZFault::kAlloc, 1);
    // The delete flag holds even when the read fails: the file is gone afterwards, so a caller
    // cannot try again with the same path.
    EXPECT_EQ(CMFQuery::ReadXMLFromFile(path, &back, true), std::uint32_t{E_INSUFFICIENTMEMORY});
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("19034 = E_INVALIDFILESIZE"), std::string::npos) << out;
  EXPECT_NE(out.find("19007 = E_FILENOTFOUND"), std::string::npos) << out;
}

// The result is one block of equal slots, with path i at paths + i * QZ_MF_PATH_SLOT. A single
// VyFree releases all of them.
TEST(BuilderUtilities, PathAttributes) {
  // The conversion to the server's character set uses the XML library, as
  // the server initialises it at start-up.
  ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u);
  char* paths = nullptr;
  ULONG count = 99;
  const std::string text =
      "<FILES><FILE PATH=\"/a/b.txt\"/><FILE PATH=\"\"/><FILE NAME=\"x\" PATH = \"C:\\dir\\c\xC3\xA9.doc\"/>"
      "<FILE PATH=\"" + std::string(300, 'p') + "\"/><FILE PATH=/></FILES>";
  ASSERT_EQ(CMFQuery::GetFilePaths(text.c_str(), &paths, &count), 0u);
  // Five FILE elements give three paths: the empty PATH and the one without quotes are skipped,
  // while spaces around the equals sign are accepted.
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(paths, "/a/b.txt");
  EXPECT_STREQ(paths + QZ_MF_PATH_SLOT, "C:\\dir\\c\xC3\xA9.doc");
  // A path of 300 characters is cut to 255, not refused.
  EXPECT_EQ(std::string(paths + 2 * QZ_MF_PATH_SLOT), std::string(255, 'p'));
  VyFree(paths);

  // More than ten paths grow the array.
  std::string many;
  for (int i = 0; i < 25; ++i) many += "<F PATH=\"p" + std::to_string(i) + "\"/>";
  paths = nullptr;
  ASSERT_EQ(CMFQuery::GetFilePaths(many.c_str(), &paths, &count), 0u);
  ASSERT_EQ(count, 25u);
  EXPECT_STREQ(paths + 24 * QZ_MF_PATH_SLOT, "p24");
  VyFree(paths);

  // No path: both outputs untouched.
  paths = reinterpret_cast<char*>(&count);
  // The pointer and the count get recognisable values, so any write to them would show. The
  // pointer serves as a marker here and is not freed.
  count = 7;
  ASSERT_EQ(CMFQuery::GetFilePaths("<F PATH=\"\"/>", &paths, &count), 0u);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(paths, reinterpret_cast<char*>(&count));

  // Memory running out at any allocation leaves the outputs untouched.
  for (unsigned nth = 1; nth <= 4; ++nth) {
    char* untouched = nullptr;
    ULONG n = 42;
    QZFaultScope scope(QZFault::kAlloc, nth);
    testing::internal::CaptureStdout();
    const std::uint32_t rc = CMFQuery::GetFilePaths(many.c_str(), &untouched, &n);
    testing::internal::GetCapturedStdout();
    // This also requires that 25 paths take at least four allocations. A change that allocates
    // less often makes the fourth round fail here, and the loop bound must then follow.
    ASSERT_TRUE(scope.Fired()) << nth;
    EXPECT_EQ(rc, std::uint32_t{QZ_INSUFFICIENT_MEMORY}) << nth;
    EXPECT_EQ(untouched, nullptr) << nth;
    EXPECT_EQ(n, 42u) << nth;
  }
}

TEST(BuilderUtilities, RecordSetNamesSeparatorsAndIdLists) {
  // A null name means that the output must stay null. The table keeps that apart from RECORD="",
  // which succeeds and returns an allocated empty string.
  struct Case {
    const char* xml;
    std::uint32_t rc;
    const char* name;
  } cases[] = {
      {"<QZRECORDSET NAME=\"x\" RECORD=\"QZAUTHORITY\">", 0, "QZAUTHORITY"},
      {"<QZRECORDSET RECORD=\"  QZUSER \t\">", 0, "QZUSER"},
      {"<RECORDSET RECORD=\"\">", 0, ""},
      {"<RECORDSET NAME=\"x\">", E_INVALIDARGUMENT, nullptr},
      {"<RECORD NAME=\"x\">", E_INVALIDARGUMENT, nullptr},
      {"<RECORDSET RECORD=\"open", E_INVALIDARGUMENT, nullptr},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    char* name = nullptr;
    EXPECT_EQ(CMFQuery::GetRecordSetName(c.xml, &name), c.rc) << c.xml;
    if (c.name != nullptr) {
      ASSERT_NE(name, nullptr) << c.xml;
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name, nullptr);
    }
    // The refused cases come through here as well, with name still null.
    VyFree(name);
  }
  testing::internal::GetCapturedStdout();

  char path[] = "C:\\a\\b/c";
  // The text is changed in place, hence the writable array. The result is its length, 8, not the
  // number of separators replaced, which is 2.
  EXPECT_EQ(CMFQuery::ReplacePATHSEP(path), 8u);
  EXPECT_STREQ(path, "C:/a/b/c");
  EXPECT_EQ(CMFQuery::ReplacePATHSEP(nullptr), 0u);

  VY_DUAL_IDSTR pairs[2] = {{"101", "201"}, {"QZSVR00001", "1234567890"}};
  char* xml = nullptr;
  CMFQuery::MakeNewIDXML(2, pairs, &xml);
  ASSERT_NE(xml, nullptr);
  EXPECT_STREQ(xml,
               "<IDLIST><ID OLD=\"101\" NEW=\"201\"/><ID OLD=\"QZSVR00001\" NEW=\"1234567890\"/></IDLIST>");
  VyFree(xml);
  xml = nullptr;
  // With no pairs, or a null array, the output stays null and no empty IDLIST is made, so callers
  // must expect a null pointer.
  CMFQuery::MakeNewIDXML(0, pairs, &xml);
  EXPECT_EQ(xml, nullptr);
  CMFQuery::MakeNewIDXML(1, nullptr, &xml);
  EXPECT_EQ(xml, nullptr);
}

// Dates: UTC texts to local values and back, in child processes with their
// own time zones.
TEST(BuilderUtilities, DatesAcrossTimeZones) {
  // In these POSIX zone strings the sign is reversed: JST-9 is nine hours ahead of UTC. The last
  // zone is in the southern hemisphere, so March falls in its daylight time and July in its
  // standard time.
  for (const char* zone : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    SCOPED_TRACE(zone);
    // The time zone belongs to the whole process. Setting it in a child keeps it from leaking into
    // other tests.
    int status = qztest::RunInChild([zone] {
      setenv("TZ", zone, 1);
      // localtime_r need not read TZ again by itself, so tzset must come after setenv.
      tzset();
      DATE slash = 0, dash = 0;
      ASSERT_EQ(CMFQuery::MakeDate("2008/03/01 10:20:30", &slash), 0u);
      ASSERT_EQ(CMFQuery::MakeDate("2008-03-01 10:20:30", &dash), 0u);
      EXPECT_EQ(slash, dash);
      char text[QZ_MF_DATE_SIZE];
      ASSERT_EQ(CMFQuery::MakeDateString(slash, text), 0u);
      EXPECT_STREQ(text, "2008/03/01 10:20:30");
      // The value is local time: its fields are the zone's wall clock.
      struct tm want = {};
      // tm_year counts from 1900 and tm_mon from 0, so 108 and 2 mean March 2008.
      want.tm_year = 108;
      want.tm_mon = 2;
      want.tm_mday = 1;
      want.tm_hour = 10;
      want.tm_min = 20;
      want.tm_sec = 30;
      // timegm reads the fields as UTC and localtime_r turns the result into the zone's clock:
      // 10:20:30 becomes 19:20:30 under JST-9.
      const time_t t = timegm(&want);
      struct tm local;
      localtime_r(&t, &local);
      CQZOleDateTime expected;
      ASSERT_EQ(expected.SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                     local.tm_min, local.tm_sec),
                0);
      // A DATE counts days as a floating-point number, so 1e-9 is less than a tenth of a
      // millisecond.
      EXPECT_NEAR(slash, expected.m_dt, 1e-9);
      // Across a daylight-saving change in summer.
      DATE summer = 0;
      ASSERT_EQ(CMFQuery::MakeDate("2008/07/15 23:59:59", &summer), 0u);
      ASSERT_EQ(CMFQuery::MakeDateString(summer, text), 0u);
      EXPECT_STREQ(text, "2008/07/15 23:59:59");
    });
    EXPECT_EQ(status, 0);
  }
  testing::internal::CaptureStdout();
  DATE d = 123;
  EXPECT_EQ(CMFQuery::MakeDate(nullptr, &d), std::uint32_t{E_INVALIDARGUMENT});
  EXPECT_EQ(CMFQuery::MakeDate("no date", &d), std::uint32_t{E_INVALIDARGUMENT});
  // A text that cannot be read leaves the caller's value alone.
  EXPECT_EQ(d, 123);
  EXPECT_EQ(CMFQuery::MakeDateString(0, nullptr), std::uint32_t{E_INVALIDARGUMENT});
  testing::internal::GetCapturedStdout();
  char text[QZ_MF_DATE_SIZE] = "unset";
  // A value far beyond the calendar is no error: the call returns 0 and empties the text. Callers
  // have to look at the text as well as the code.
  EXPECT_EQ(CMFQuery::MakeDateString(1e9, text), 0u);
  EXPECT_STREQ(text, "");
}

}  // namespace
