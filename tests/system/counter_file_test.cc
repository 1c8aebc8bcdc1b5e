// The counter file hands every number once to processes drawing at the same
// time.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/support/server_files.h"
#include "support/qztest.h"

namespace {

TEST(CounterFileAcrossProcesses, EveryNumberIsHandedOutOnce) {
  qztest::TempDir dir;
  // The test does not create the seq directory, so the first draw has to, with four processes
  // possibly arriving at once.
  const std::string counter = dir.file("seq/counter");
  constexpr int kProcesses = 4;
  constexpr int kDraws = 50;

  std::vector<pid_t> children;
  std::vector<int> reports;
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = 0; i < kDraws; ++i) {
        unsigned long n = fnGenerateUniqueNumber(counter.c_str());
        // Leaves through _exit, so the child does not run the test framework's shutdown or flush
        // output buffers copied from the parent.
        if (::write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    children.push_back(pid);
    reports.push_back(fds[0]);
  }

  // A multiset keeps repeated values, so a number drawn twice makes the comparison fail.
  std::multiset<unsigned long> drawn;
  for (int fd : reports) {
    for (;;) {
      struct pollfd pfd = {fd, POLLIN, 0};
      ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "a drawing process did not answer";
      unsigned long n = 0;
      ssize_t got = ::read(fd, &n, sizeof n);
      // End of data arrives only when no process holds the write end, which is why the parent
      // closed its own copy after each fork.
      if (got == 0) break;
      ASSERT_EQ(got, static_cast<ssize_t>(sizeof n));
      drawn.insert(n);
    }
    ::close(fd);
  }
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::multiset<unsigned long> expected;
  for (unsigned long n = 1; n <= kProcesses * kDraws; ++n) expected.insert(n);
  EXPECT_EQ(drawn, expected);
  // The file stores the next number to hand out: after 4 * 50 = 200 draws it reads 201.
  EXPECT_EQ(qztest::ReadFile(counter), std::to_string(kProcesses * kDraws + 1) + "\n");
}

}  // namespace
