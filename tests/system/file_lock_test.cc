// Named file locks between real processes: readers share, a writer waits for
// every reader, and a lock that stays taken ends in a time-out.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/support/locks.h"
#include "support/qztest.h"

namespace {

constexpr int kWaitMs = 15000;

// Next byte from fd, or 0 when none arrives within timeoutMs.
char NextByte(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return 0;
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

void Send(int fd, char c) { ASSERT_EQ(::write(fd, &c, 1), 1); }

// A forked process that runs body(commands, reports) and ends.
class Child {
 public:
  explicit Child(const std::function<void(int, int)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      body(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
  }
  ~Child() {
    ::close(toChild_);
    ::close(fromChild_);
    if (pid_ > 0) Reap();
  }
  int in() const { return toChild_; }
  int out() const { return fromChild_; }
  // Waits for the child's exit (killing it after the time-out); its status.
  int Reap() {
    int status = -1;
    for (int i = 0; i < kWaitMs / 10; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// Child body: take the lock, report 'L', wait for 'R', report 'U', release.
// Reports 'E' when the lock cannot be had.
std::function<void(int, int)> Holder(const std::string& file, std::uint16_t mode) {
  return [file, mode](int in, int out) {
    unsigned long h = 0;
    if (fnLock(&h, file.c_str(), mode) != 0) {
      char e = 'E';
      (void)!::write(out, &e, 1);
      return;
    }
    char c = 'L';
    (void)!::write(out, &c, 1);
    NextByte(in, kWaitMs);
    c = 'U';
    (void)!::write(out, &c, 1);
    fnUnLock(h);
  };
}

TEST(FileLockAcrossProcesses, ReadersShareAndAWriterWaitsForAll) {
  qztest::TempDir dir;
  const std::string file = dir.file("svrinfo.dat");

  Child readerA(Holder(file, QZ_READLOCK));
  Child readerB(Holder(file, QZ_READLOCK));
  ASSERT_EQ(NextByte(readerA.out(), kWaitMs), 'L');
  ASSERT_EQ(NextByte(readerB.out(), kWaitMs), 'L');

  Child writer(Holder(file, QZ_WRITELOCK));
  EXPECT_EQ(NextByte(writer.out(), 300), 0) << "writer got the lock beside two readers";

  Send(readerA.in(), 'R');
  ASSERT_EQ(NextByte(readerA.out(), kWaitMs), 'U');
  EXPECT_EQ(NextByte(writer.out(), 300), 0) << "writer got the lock beside one reader";

  Send(readerB.in(), 'R');
  ASSERT_EQ(NextByte(readerB.out(), kWaitMs), 'U');
  EXPECT_EQ(NextByte(writer.out(), kWaitMs), 'L');

  // While the writer holds it, a reader of this process cannot get in.
  unsigned long h = 0;
  EXPECT_EQ(fnTimedLock(&h, file.c_str(), QZ_READLOCK, 0), QZ_ERROR_TIMEOUT);
  Send(writer.in(), 'R');
  EXPECT_EQ(NextByte(writer.out(), kWaitMs), 'U');
  EXPECT_EQ(writer.Reap(), 0);
  ASSERT_EQ(fnTimedLock(&h, file.c_str(), QZ_READLOCK, 10), 0u);
  EXPECT_EQ(fnUnLock(h), 0u);
}

TEST(FileLockAcrossProcesses, ATakenLockEndsInATimeOut) {
  qztest::TempDir dir;
  const std::string file = dir.file("all.pid");
  Child writer(Holder(file, QZ_WRITELOCK));
  ASSERT_EQ(NextByte(writer.out(), kWaitMs), 'L');

  struct Case {
    std::uint16_t mode;
    std::uint32_t timeout;
  };
  for (Case c : {Case{QZ_READLOCK, 0}, Case{QZ_READLOCK, 1}, Case{QZ_WRITELOCK, 1}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " time-out " << c.timeout);
    unsigned long h = 777;
    EXPECT_EQ(fnTimedLock(&h, file.c_str(), c.mode, c.timeout), QZ_ERROR_TIMEOUT);
    EXPECT_EQ(h, 777u);
  }

  // A waiting writer gets the lock once the holder lets go.
  Send(writer.in(), 'R');
  unsigned long h = 0;
  ASSERT_EQ(fnTimedLock(&h, file.c_str(), QZ_WRITELOCK, 10), 0u);
  EXPECT_EQ(NextByte(writer.out(), kWaitMs), 'U');
  EXPECT_EQ(fnUnLock(h), 0u);
}

TEST(AccessLockAcrossProcesses, SecondProcessWaitsForTheFirst) {
  qztest::TempDir dir;
  const std::string file = dir.file("a.qdf");
  Child holder([file](int in, int out) {
    unsigned long h = 0;
    char c = fnAccessOK(&h, file.c_str()) == 0 ? 'L' : 'E';
    (void)!::write(out, &c, 1);
    NextByte(in, kWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c = 'U';
    (void)!::write(out, &c, 1);
    fnReleaseLock(h);
  });
  ASSERT_EQ(NextByte(holder.out(), kWaitMs), 'L');
  Send(holder.in(), 'R');
  unsigned long h = 0;
  ASSERT_EQ(fnAccessOK(&h, file.c_str()), 0u);
  // The holder announced its release before this process got the lock.
  EXPECT_EQ(NextByte(holder.out(), 0), 'U');
  EXPECT_EQ(fnReleaseLock(h), 0u);
  EXPECT_EQ(holder.Reap(), 0);
}

}  // namespace
