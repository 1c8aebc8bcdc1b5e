// PID files, request files and the busy-thread count within one process.
// Killing listed processes and the watcher ending a daemon are covered across
// real processes in tests/system/graceful_shutdown_test.cc. Each test runs in
// a child process because the program directory and the setting are kept.
#include "server/support/graceful_shutdown.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qztest::Exists;

// The temporary directory belongs to the test, so files written before a body are there for it,
// and what a body leaves behind can still be checked afterwards.
class GracefulShutdownTest : public ::testing::Test {
 protected:
  // server.ini is written before the body starts because the setting is read once and then kept.
  // One test can therefore call this several times with different texts.
  void InProgramDir(const std::string& ini, const std::function<void()>& body) {
    qztest::WriteFile(dir_.file("server.ini"), ini);
    qztest::RunWithProgramDir(dir_.path(), body);
  }
  qztest::TempDir dir_;
};

TEST_F(GracefulShutdownTest, PIDFilesHaveTheirExactBytes) {
  // The old text is longer than the ten bytes of a PID file, so any rest of it left behind would
  // fail the size check below.
  qztest::WriteFile(dir_.file("qzserd.pid"), "old content that is longer");
  InProgramDir("", [&] {
    ASSERT_EQ(WritePID("qzserd.pid"), 0u);
    char expected[16];
    // The id is taken inside the body, since WritePID writes the id of the process that calls it.
    std::snprintf(expected, sizeof expected, "%10d", static_cast<int>(::getpid()));
    EXPECT_EQ(qztest::ReadFile(dir_.file("qzserd.pid")), expected);
    EXPECT_EQ(qztest::ReadFile(dir_.file("qzserd.pid")).size(), 10u);
    struct stat st;
    ASSERT_EQ(::stat(dir_.file("qzserd.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Null and "" name the same list, so both lines must end up in all.pid in the order of the
    // calls.
    ASSERT_EQ(WritePIDLock(nullptr, 4711), 0u);
    ASSERT_EQ(WritePIDLock("", 12), 0u);
    // The largest 32-bit id has ten digits and fills the field without a leading blank.
    ASSERT_EQ(WritePIDLock(dir_.file("other.lst").c_str(), 4294967295UL), 0u);
    EXPECT_EQ(qztest::ReadFile(dir_.file("all.pid")), "      4711\n        12\n");
    EXPECT_EQ(qztest::ReadFile(dir_.file("other.lst")), "4294967295\n");
    EXPECT_EQ(WritePIDLock(dir_.file("no/such/dir.pid").c_str(), 1), static_cast<std::uint32_t>(QZ_CANNOT_CREATE_FILE));
    EXPECT_EQ(WritePID("no/such.pid"), static_cast<std::uint32_t>(QZ_CANNOT_CREATE_FILE));
  });
}

TEST_F(GracefulShutdownTest, ReadingPIDFiles) {
  struct Case {
    const char* what;
    const char* content;  // null: no file
    std::uint32_t rc;
    ULONG pid;
  } cases[] = {
      {"daemon file", "      4711", 0, 4711},
      {"list line", "        12\n      4711\n", 0, 12},
      {"longer than ten characters", "12345678901234", 0, 1234567890},
      {"missing", nullptr, QZ_NO_SUCH_FILE, 0},
  };
  for (const Case& c : cases) {
    // The cases share one path, so the file of the case before is removed first; otherwise
    // "missing" would read the fourteen digits of its predecessor.
    const std::string path = dir_.file("read.pid");
    ::unlink(path.c_str());
    if (c.content) qztest::WriteFile(path, c.content);
    ULONG pid = 0;
    EXPECT_EQ(ReadPIDByFileName(path.c_str(), &pid), c.rc) << c.what;
    EXPECT_EQ(pid, c.pid) << c.what;
  }
}

TEST_F(GracefulShutdownTest, RequestFilesGiveTheirPeriodAndAreDeleted) {
  struct Case {
    std::string content;
    std::uint32_t period;
  } cases[] = {
      {"infinite", QZ_SHUTDOWN_INFINITE},
      {"i", QZ_SHUTDOWN_INFINITE},
      {"         5", 5},
      {"0", 0},
      {"        30and more text", 30},
  };
  for (const Case& c : cases) {
    // The request has to exist before the call, which otherwise goes on polling for it and does
    // not return.
    qztest::WriteFile(dir_.file("qzschd.shutdown"), c.content);
    InProgramDir("", [&] {
      // No case expects 77, so a period that was never stored shows up as a failure.
      std::uint32_t period = 77;
      EXPECT_EQ(CheckShutdownRequest("qzschd.shutdown", &period), 0u) << c.content;
      EXPECT_EQ(period, c.period) << c.content;
    });
    EXPECT_FALSE(Exists(dir_.file("qzschd.shutdown"))) << c.content;
  }
}

TEST_F(GracefulShutdownTest, CountAndFlagFollowTheSetting) {
  struct Case {
    const char* ini;
    int counted;
  } cases[] = {
      {"", 1},
      {"[SYSTEM]\nUSE_GRACEFULSHUTDOWN=true\n", 1},
      {"[SYSTEM]\nUSE_GRACEFULSHUTDOWN=false\n", 0},
      {"[SYSTEM]\nUSE_GRACEFULSHUTDOWN=no\n", 0},
  };
  // One column serves both checks: with counting on, two increases and one decrease leave 2 - 1 =
  // 1, with counting off the count stays 0. The changes return 0 either way.
  for (const Case& c : cases) {
    InProgramDir(c.ini, [&] {
      EXPECT_EQ(UseGracefulShutdown(), c.counted) << c.ini;
      IntializeCriticalSectionForThreadCount();
      InitalizeThreadCount();
      EXPECT_EQ(IncreaseThreadCount(), 0);
      EXPECT_EQ(IncreaseThreadCount(), 0);
      EXPECT_EQ(DecreaseThreadCount(), 0);
      EXPECT_EQ(GetThreadCount(), c.counted) << c.ini;
      EXPECT_EQ(GetShutdownFlag(), 0);
    });
  }
}

// 4294967295 would turn into -1 in a signed 32-bit process id, and 2147483648 is one past the
// largest positive one.
TEST_F(GracefulShutdownTest, KillRefusesIdsThatAreNoSingleProcess) {
  // kill(0) and kill(-1) would reach whole process groups.
  for (ULONG id : {0UL, 1UL, 4294967295UL, 2147483648UL}) EXPECT_EQ(KillProcess(id), -1) << id;
  InProgramDir("", [&] {
    // None of the four lines names a process that may be killed, so the result is that of an empty
    // run, 0.
    qztest::WriteFile(dir_.file("all.pid"), "         0\n        -1\nnot a number\n         1\n");
    EXPECT_EQ(KillAllProcesses(""), 0);
    EXPECT_TRUE(Exists(dir_.file("all.pid")));
    // Only the null name deletes the list, which is why "" comes first; the last call then finds
    // no list and still gives 0.
    EXPECT_EQ(KillAllProcesses(nullptr), 0);
    EXPECT_FALSE(Exists(dir_.file("all.pid")));
    EXPECT_EQ(KillAllProcesses(nullptr), 0);
  });
}

}  // namespace
