// The client library's helpers: text and list helpers, the id list XML,
// file paths of a file-path text, XML text to and from files.
#include "client/sa_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

TEST(SAUtil, TextHelpers) {
  EXPECT_EQ(CSAUtil::GetDelimiter("a;b;c;", ';'), 3);
  EXPECT_EQ(CSAUtil::GetDelimiter(nullptr, ';'), 0);
  char path[] = "C:\\qz\\web\\a.js";
  // Each separator is exchanged one for one, so the length stays that of the input: 14 characters,
  // three of them backslashes.
  EXPECT_EQ(CSAUtil::ReplacePATHSEP(path), 14);
  EXPECT_STREQ(path, "C:/qz/web/a.js");
  char* copy = nullptr;
  EXPECT_EQ(CSAUtil::SAStrCpy(&copy, "abc"), 3);
  EXPECT_STREQ(copy, "abc");
  VyFree(copy);
  // Cleared first, so that a null pointer after the next call proves the destination was left
  // alone.
  copy = nullptr;
  EXPECT_EQ(CSAUtil::SAStrCpy(&copy, ""), 0);
  EXPECT_EQ(copy, nullptr);
  int one = 1, two = 2;
  void* list = CSAUtil::CopyItem2List(1, &one, sizeof one, nullptr);
  // The first argument is the new item count, not a position: 2 keeps one old item and puts the
  // new one at index 1. The old list is freed inside, so only the last pointer is released here.
  list = CSAUtil::CopyItem2List(2, &two, sizeof two, list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(static_cast<int*>(list)[0], 1);
  EXPECT_EQ(static_cast<int*>(list)[1], 2);
  VyFree(list);
  char* out = nullptr;
  // The bytes C3 A9 are one UTF-8 character; getting them back unchanged requires a local code
  // page that is UTF-8 as well.
  EXPECT_EQ(CSAUtil::TransUTF8ToChar("caf\xC3\xA9", &out), 0u);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  VyFree(out);
  EXPECT_EQ(CSAUtil::TransUTF8ToChar("", &out), E_INVALIDARGUMENT);
}

TEST(SAUtil, IdListAndFilePaths) {
  char* xml = nullptr;
  VY_DUAL_IDSTR none{};
  ASSERT_EQ(CSAUtil::MakeNewIDXML(0, &none, &xml), 0u);
  EXPECT_STREQ(xml, "<IDLIST></IDLIST>");
  VyFree(xml);
  VY_DUAL_IDSTR pairs[2] = {{"T1", "0000000007"}, {"T2", "0000000008"}};
  ASSERT_EQ(CSAUtil::MakeNewIDXML(2, pairs, &xml), 0u);
  EXPECT_STREQ(xml, "<IDLIST>\t<ID OLD=\"T1\" NEW=\"0000000007\"/>\t<ID OLD=\"T2\" NEW=\"0000000008\"/></IDLIST>");
  VyFree(xml);
  char* paths = nullptr;
  long count = 0;
  // The empty middle value takes no entry, so three PATH items give a count of 2 and the second
  // path follows directly at SA_PATH_ENTRY.
  ASSERT_EQ(CSAUtil::GetFilePaths("<F><P PATH=\"web/a.js\"/><P PATH=\"\"/><P PATH=\"web/b.js\"/></F>", &paths, &count),
            0u);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(paths, "web/a.js");
  EXPECT_STREQ(paths + SA_PATH_ENTRY, "web/b.js");
  VyFree(paths);
  paths = nullptr;
  // A value no count can have shows that the output is not written when there is no PATH item.
  count = -1;
  EXPECT_EQ(CSAUtil::GetFilePaths("<F/>", &paths, &count), 0u);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(CSAUtil::GetFilePaths(nullptr, &paths, &count), E_INSUFFICIENTMEMORY);
}

// Dates: UTC text to the local OLE date and back.
TEST(SAUtil, Dates) {
  // Berlin is two hours ahead of UTC in July and one in January, so the two round trips cover both
  // offsets: 10:00:00 becomes 12:00:00 local, 03:04:05 becomes 04:04:05.
  qztest::ScopedTZ tz("Europe/Berlin");
  double date = 0;
  ASSERT_EQ(CSAUtil::MakeDate("2026/07/01 10:00:00", &date), 0u);
  char text[20] = "";
  ASSERT_EQ(CSAUtil::MakeDateString(date, text), 0u);
  EXPECT_STREQ(text, "2026/07/01 10:00:00");
  ASSERT_EQ(CSAUtil::MakeDate("2026-01-02 03:04:05", &date), 0u);
  ASSERT_EQ(CSAUtil::MakeDateString(date, text), 0u);
  EXPECT_STREQ(text, "2026/01/02 03:04:05");
  EXPECT_EQ(CSAUtil::MakeDateString(date, nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(CSAUtil::MakeDate(nullptr, &date), E_INVALIDARGUMENT);
}

// ReadXMLFromFile by case: missing, empty (deleted when asked), whole.
TEST(SAUtil, XmlFiles) {
  char path[260] = "";
  ASSERT_EQ(CSAUtil::SaveXML("<x/>", path), 0u);
  EXPECT_NE(std::strstr(path, "_qzsautil1"), nullptr);
  char* text = nullptr;
  ASSERT_EQ(CSAUtil::ReadXMLFromFile(path, &text, true), 0u);
  EXPECT_STREQ(text, "<x/>");
  VyFree(text);
  EXPECT_NE(access(path, F_OK), 0);
  EXPECT_EQ(CSAUtil::ReadXMLFromFile(path, &text, true), E_FILENOTFOUND);
  EXPECT_EQ(CSAUtil::ReadXMLFromFile("", &text, true), E_INVALIDFILENAME);
  // A null text still makes a file, an empty one, which gives the next read its empty case.
  ASSERT_EQ(CSAUtil::SaveXML(nullptr, path), 0u);
  EXPECT_EQ(CSAUtil::ReadXMLFromFile(path, &text, true), E_INVALIDFILESIZE);
  EXPECT_NE(access(path, F_OK), 0) << "an empty file goes when asked";
  EXPECT_EQ(CSAUtil::SaveXML("x", nullptr), E_INVALIDARGUMENT);
}

}  // namespace
