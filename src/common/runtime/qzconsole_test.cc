/*
 * Checks how source paths are shortened and where console messages go with and without a sink. The
 * sink test records messages in a global list, which it clears first and whose size later proves
 * that the sink is out of use.
 */
#include "common/runtime/qzconsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::pair<QZConsoleKind, std::string>> g_seen;

// Formats at once because the va_list is valid only during the call. Texts over 255 characters
// would be cut.
void Keep(QZConsoleKind kind, const char* fmt, va_list ap) {
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  g_seen.emplace_back(kind, text);
}

}  // namespace

TEST(Console, SourceNamesRelativeToSrc) {
  const struct {
    const char* given;
    const char* name;
  } cases[] = {
      {"../../src/client/sa_catalogue.cc", "client/sa_catalogue.cc"},
      {"/home/me/src/qz/src/common/net/qznet.cc", "common/net/qznet.cc"},
      {"src/client/session.cc", "client/session.cc"},
      {"/opt/build/other.cc", "/opt/build/other.cc"},
      {"mysrc/x.cc", "mysrc/x.cc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(QZSourceName(c.given), c.name) << c.given;
  EXPECT_STREQ(QZSourceName(nullptr), "");
}

// With a sink set every kind of message reaches it and nothing the
// process's standard streams; without one they are standard output and
// standard error again.
TEST(Console, SinkTakesEveryMessageUntilGivenBack) {
  g_seen.clear();
  QZSetConsoleSink(&Keep);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  QZConsole("out %d\n", 1);
  QZConsoleErr("err %s\n", "two");
  // The length 11 covers "text three" and its newline, so "rest" must not arrive.
  QZConsoleText(QZConsoleKind::kOut, "text three\nrest", 11);
  // The sink is taken out before the checks, so a failing ASSERT cannot leave it installed for
  // other tests.
  QZSetConsoleSink(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0], std::make_pair(QZConsoleKind::kOut, std::string("out 1\n")));
  EXPECT_EQ(g_seen[1], std::make_pair(QZConsoleKind::kErr, std::string("err two\n")));
  EXPECT_EQ(g_seen[2], std::make_pair(QZConsoleKind::kOut, std::string("text three\n")));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  QZConsole("out %d\n", 4);
  QZConsoleErr("err %d\n", 5);
  QZConsoleText(QZConsoleKind::kErr, "six\n", 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out 4\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "err 5\nsix\n");
  // Still three: the last messages bypassed the sink.
  EXPECT_EQ(g_seen.size(), 3u);
}
