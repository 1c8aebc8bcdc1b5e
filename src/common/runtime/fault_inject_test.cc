#include "common/runtime/fault_inject.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

#ifdef QZ_FAULT_INJECTION

namespace {

TEST(FaultInject, NthAllocationFailsOnceOnThisThreadOnly) {
  QZFaultScope fault(QZFault::kAlloc, 3);
  void* a = VyMalloc(16);
  ASSERT_NE(a, nullptr);
  void* grown = VyRealloc(a, 16, 16);
  ASSERT_NE(grown, nullptr);
  a = grown;
  // Another thread has its own counter: its allocations neither fail nor count.
  std::thread([] {
    void* b = VyMalloc(8);
    EXPECT_NE(b, nullptr);
    VyFree(b);
  }).join();
  EXPECT_EQ(QZFaultCalls(QZFault::kAlloc), 2u);
  // The third: a failed resize leaves the block valid and the caller's.
  std::memset(a, 'x', 32);
  EXPECT_EQ(VyRealloc(a, 32, 16), nullptr);
  EXPECT_TRUE(fault.Fired());
  EXPECT_EQ(static_cast<char*>(a)[31], 'x');
  void* again = VyMalloc(8);
  EXPECT_NE(again, nullptr) << "only the one call fails";
  VyFree(again);
  VyFree(a);
}

TEST(FaultInject, NthWriteGoesOutHalfAndFails) {
  qztest::TempDir dir;
  const std::string path = dir.file("out");
  qztest::WriteFile(path, "");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  {
    QZFaultScope fault(QZFault::kWrite, 2);
    EXPECT_TRUE(QZWriteFull(fd, "first-", 6));
    errno = 0;
    EXPECT_FALSE(QZWriteFull(fd, "12345678", 8));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fault.Fired());
    EXPECT_TRUE(QZWriteFull(fd, "|", 1));
  }
  // Disarmed at the end of the scope.
  EXPECT_TRUE(QZWriteFull(fd, "end", 3));
  ::close(fd);
  EXPECT_EQ(qztest::ReadFile(path), "first-1234|end");
}

}  // namespace

#endif
