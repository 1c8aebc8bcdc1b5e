#include "common/runtime/qzfileio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A reader sees every byte even when the writer delivers them in pieces;
// the end of the data gives a short count, a closed descriptor a failure.
TEST(QZFileIO, WholeBuffersOverAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(200000, 'x');  // more than a pipe holds at once
  std::thread writer([&] {
    EXPECT_TRUE(QZWriteFull(fds[1], text.data(), text.size()));
    close(fds[1]);
  });
  std::string got(text.size() + 10, '\0');
  EXPECT_EQ(QZReadFull(fds[0], got.data(), got.size()), static_cast<ssize_t>(text.size()));
  writer.join();
  EXPECT_EQ(got.substr(0, text.size()), text);
  EXPECT_EQ(QZReadFull(fds[0], got.data(), 4), 0);
  close(fds[0]);

  char b[4] = {};
  EXPECT_EQ(QZReadFull(fds[0], b, sizeof b), -1);
  EXPECT_FALSE(QZWriteFull(fds[1], b, sizeof b));
  EXPECT_TRUE(QZWriteFull(fds[1], b, 0));
}

}  // namespace
