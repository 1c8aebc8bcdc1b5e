#include "common/net/qznetlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

std::string Take(char* p) {
  std::string s = p ? p : "<null>";
  VyFree(p);
  return s;
}

TEST(NetLog, SplitURI) {
  struct Case {
    const char* uri;
    std::uint32_t rc;
    int ssl;
    const char* host;  // "<untouched>" when the outputs must stay as they were
    const char* path;
  };
  const Case cases[] = {
      {"http://h:81/a/b?x=1", 0, 0, "h:81", "/a/b?x=1"},
      {"HTTPS://h/x", 0, 1, "h", "/x"},
      {"https://secure.example/", 0, 1, "secure.example", "/"},
      {"http://h", 18525, 0, "<null>", "<null>"},
      {"ftp://h/http", 0, 0, "h", "/http"},
      {"h/x/http", 0, 0, "<untouched>", "<untouched>"},
      {"ftp://h/x", 0, 0, "<untouched>", "<untouched>"},
  };
  for (const Case& c : cases) {
    int ssl = 7;
    char sentinel[] = "<untouched>";
    char* host = sentinel;
    char* path = sentinel;
    EXPECT_EQ(SplitURI(c.uri, &ssl, &host, &path), c.rc) << c.uri;
    EXPECT_EQ(ssl, c.ssl) << c.uri;
    if (host == sentinel) {
      EXPECT_STREQ(c.host, "<untouched>") << c.uri;
      EXPECT_EQ(path, sentinel) << c.uri;
    } else {
      EXPECT_EQ(Take(host), c.host) << c.uri;
      EXPECT_EQ(Take(path), c.path) << c.uri;
    }
  }
  // A host longer than 259 characters is cut there.
  std::string longUri = "http://" + std::string(300, 'h') + "/p";
  char* host = nullptr;
  char* path = nullptr;
  int ssl = 0;
  ASSERT_EQ(SplitURI(longUri.c_str(), &ssl, &host, &path), 0u);
  EXPECT_EQ(Take(host), std::string(259, 'h'));
  EXPECT_EQ(Take(path), "/p");
}

TEST(NetLog, StringHelpers) {
  EXPECT_EQ(Take(InStr(0, "Content-ID: <A>", "content-id", 0, 0)), "content-id: <a>");
  EXPECT_EQ(Take(InStr(0, "Content-ID: <A>", "content-id", 1, 0)), "<null>");
  EXPECT_EQ(Take(InStr(0, "Content-ID: <A>", "ID", 1, 0)), "ID: <A>");
  EXPECT_EQ(Take(InStr(3, "abcabc", "ab", 1, 0)), "abc");
  EXPECT_EQ(Take(InStr(6, "abcabc", "ab", 1, 0)), "<null>");
  EXPECT_EQ(Take(InStr(0, nullptr, "ab", 1, 0)), "<null>");
  EXPECT_EQ(Take(InStr(0, "ab", nullptr, 1, 0)), "<null>");

  EXPECT_STREQ(Tokenizer("a=b", "="), "b");
  EXPECT_EQ(Tokenizer("a=b", "#"), nullptr);

  EXPECT_EQ(stol("12ab"), 12);
  EXPECT_EQ(stol("-5"), 0);
  EXPECT_EQ(stol(" 5"), 0);
  EXPECT_EQ(stol(""), 0);

  char text[] = "abcdef";
  EXPECT_EQ(Take(Left(text, 3)), "abc");
  EXPECT_EQ(Take(Left(text, 10)), "abcdef");
  EXPECT_EQ(Left(text, 0), text);  // the text itself, not a copy

  EXPECT_EQ(Take(QZStrDup("xy")), "xy");
  EXPECT_EQ(QZStrDup(nullptr), nullptr);
}

TEST(NetLog, AppendLogLineFormat) {
  qztest::TempDir dir;
  std::string log = dir.file("net.log");
  _appendLog(log.c_str(), 42, "2026-01-02 03:04:05", 'E', "first");  // no file: nothing
  EXPECT_EQ(qztest::ReadFile(log), "");
  qztest::WriteFile(log, "");
  _appendLog(log.c_str(), 42, "2026-01-02 03:04:05", 'E', "first");
  _appendLog(log.c_str(), 7, "2026-01-02 03:04:06", 'D', "");
  _appendLog(log.c_str(), 7, "2026-01-02 03:04:07", 'I', "third");
  EXPECT_EQ(qztest::ReadFile(log),
            "42 2026-01-02 03:04:05 E first\n"
            "\n"
            "7 2026-01-02 03:04:07 I third\n");
}

TEST(NetLog, TimestampRingAndTempPath) {
  std::set<const char*> slots;
  const char* first = __timestamp();
  slots.insert(first);
  for (int i = 0; i < 9; ++i) slots.insert(__timestamp());
  EXPECT_EQ(slots.size(), 10u);
  EXPECT_EQ(__timestamp(), first);
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << first;

  char path[kQZTempPathMax];
  int n = _GetTempPath(0, path);
  EXPECT_EQ(std::string(path), "/tmp/" + std::to_string(getuid()));
  EXPECT_EQ(n, static_cast<int>(std::string(path).size()));

  char name[kQZNetLogPathMax] = "unchanged";
  EXPECT_EQ(getLogFileNameIfExists("qznetapi-no-such", "-log", name), 0);
  EXPECT_STREQ(name, "unchanged");
}

}  // namespace
