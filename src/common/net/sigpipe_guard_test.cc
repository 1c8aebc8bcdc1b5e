#include "common/net/sigpipe_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "support/qztest.h"

namespace {

// A pipe whose reader has gone: every write to it raises SIGPIPE.
struct BrokenPipe {
  int fds[2] = {-1, -1};
  BrokenPipe() {
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
  }
  ~BrokenPipe() { ::close(fds[1]); }
  ssize_t Write() { return ::write(fds[1], "x", 1); }
};

bool Pending() {
  sigset_t s;
  sigemptyset(&s);
  sigpending(&s);
  return sigismember(&s, SIGPIPE) == 1;
}

bool Blocked() {
  sigset_t s;
  sigemptyset(&s);
  pthread_sigmask(SIG_BLOCK, nullptr, &s);
  return sigismember(&s, SIGPIPE) == 1;
}

// Each case runs in a child with the default action (which ends the
// process), so that a signal that slipped through fails the child.
TEST(SigPipeGuard, GuardedWriteFailsWithEpipeAndLeavesNoSignal) {
  EXPECT_EQ(qztest::RunInChild([] {
              signal(SIGPIPE, SIG_DFL);
              BrokenPipe p;
              {
                CSigPipeGuard guard;
                EXPECT_TRUE(Blocked());
                errno = 0;
                EXPECT_EQ(p.Write(), -1);
                EXPECT_EQ(errno, EPIPE);
                EXPECT_EQ(p.Write(), -1);
              }
              EXPECT_FALSE(Pending());
              EXPECT_FALSE(Blocked()) << "the thread's mask is restored";
            }),
            0);
}

TEST(SigPipeGuard, ASignalPendingBeforeTheGuardStaysPending) {
  EXPECT_EQ(qztest::RunInChild([] {
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              BrokenPipe p;
              EXPECT_EQ(p.Write(), -1);
              ASSERT_TRUE(Pending());
              {
                CSigPipeGuard guard;
                EXPECT_EQ(p.Write(), -1);
              }
              // Not the guard's to take: the thread still blocks it.
              EXPECT_TRUE(Pending());
              EXPECT_TRUE(Blocked());
            }),
            0);
}

TEST(SigPipeGuard, IgnoredForTheWholeProcess) {
  EXPECT_EQ(qztest::RunInChild([] {
              signal(SIGPIPE, SIG_DFL);
              QZIgnoreSigPipe();
              BrokenPipe p;
              errno = 0;
              EXPECT_EQ(p.Write(), -1);
              EXPECT_EQ(errno, EPIPE);
            }),
            0);
}

}  // namespace
