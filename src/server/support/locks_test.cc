#include "server/support/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

TEST(FileLock, SideFileIsCreatedEmptyAndStays) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("dat"));
  const std::string target = dir.file("dat/svrinfo.dat");
  WriteFile(target + ".lck", "left over");

  for (std::uint16_t mode : {QZ_READLOCK, QZ_WRITELOCK}) {
    unsigned long h = 0;
    ASSERT_EQ(fnLock(&h, target.c_str(), mode), 0u);
    EXPECT_EQ(ReadFile(target + ".lck"), "");
    EXPECT_EQ(fnUnLock(h), 0u);
    EXPECT_TRUE(std::filesystem::exists(target + ".lck"));
    EXPECT_FALSE(std::filesystem::exists(target));
    // The handle is gone after the release.
    EXPECT_EQ(fnUnLock(h), QZ_ERROR_FILE_LOCK);
  }
}

TEST(FileLock, FailuresLeaveTheCallerAndOtherDescriptorsAlone) {
  TempDir dir;
  unsigned long h = 12345;
  EXPECT_EQ(fnLock(&h, dir.file("missing/x").c_str(), QZ_WRITELOCK), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(h, 12345u);

  // A handle that is not a held lock is refused without closing it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(fnUnLock(static_cast<unsigned long>(fds[0])), QZ_ERROR_FILE_LOCK);
  EXPECT_EQ(fnReleaseLock(static_cast<unsigned long>(fds[1])), QZ_ERROR_FILE_LOCK);
  EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
  EXPECT_NE(::fcntl(fds[1], F_GETFD), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(AccessLock, SideFileNameAndMark) {
  struct Case {
    const char* path;
    const char* lockFile;
  };
  const Case cases[] = {
      {"queue/a.qdf", "queue/a.alk"},
      {"queue/abc", "queue/abc.alk"},
      {"queue/a.b.c", "queue/a.b.alk"},
      {"q.d/abc", "q.d/abc.alk"},
  };
  TempDir dir;
  std::filesystem::create_directory(dir.file("queue"));
  std::filesystem::create_directory(dir.file("q.d"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    unsigned long h = 0;
    ASSERT_EQ(fnAccessOK(&h, dir.file(c.path).c_str()), 0u);
    EXPECT_EQ(ReadFile(dir.file(c.lockFile)), std::string("LOCK\0", 5));
    EXPECT_EQ(fnReleaseLock(h), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.lockFile)));
  }
  unsigned long h = 0;
  EXPECT_EQ(fnAccessOK(&h, dir.file("none/a.qdf").c_str()), QZ_CANNOT_CREATE_FILE);
}

TEST(Events, NamedEventsAndSectionsAnswerAtOnce) {
  EXPECT_EQ(SignalEvent("any"), 0u);
  EXPECT_EQ(WaitEvent("any"), 0u);
  EXPECT_EQ(SignalEvent(nullptr), 0u);
  QZ_CRITICAL_SECTION cs;
  EXPECT_EQ(QZInitializeCriticalSection(&cs), 0);
  EXPECT_EQ(QZEnterCriticalSection(&cs), 0);
  EXPECT_EQ(QZLeaveCriticalSection(&cs), 0);
  EXPECT_EQ(QZDeleteCriticalSection(&cs), 0);
}

}  // namespace
