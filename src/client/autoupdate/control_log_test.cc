// The control log: switched by the file's presence and writability on
// every call, never created, and its records byte for byte.
#include "client/autoupdate/control_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "support/qztest.h"

namespace qzau {
namespace {

// A temporary directory of the case as the platform's TMPDIR, the log's
// platform set, both put back at the end.
class ControlLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
    SetControlLogPlatform(&platform_);
  }
  void TearDown() override {
    SetControlLogPlatform(nullptr);
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  std::string LogPath() const { return dir_.file("qzau.log"); }

  qztest::TempDir dir_;
  LinuxPlatform platform_;
  bool had_ = false;
  std::string old_;
};

TEST_F(ControlLogTest, SwitchedByTheFile) {
  struct stat st;
  // No file: nothing written and nothing created.
  EXPECT_EQ(WriteControlLog("one %d\n", 1), -1);
  EXPECT_NE(stat(LogPath().c_str(), &st), 0);

  // An empty file the user made: the next call appends at once.
  qztest::WriteFile(LogPath(), "");
  EXPECT_EQ(WriteControlLog("two %s\n", "x"), 0);
  EXPECT_EQ(qztest::ReadFile(LogPath()), "two x\n");

  // Read-only: left alone, the access result returned.
  chmod(LogPath().c_str(), 0444);
  EXPECT_EQ(WriteControlLog("three\n"), -1);
  EXPECT_EQ(qztest::ReadFile(LogPath()), "two x\n");
  chmod(LogPath().c_str(), 0644);
  EXPECT_EQ(WriteControlLog("four\n"), 0);
  EXPECT_EQ(qztest::ReadFile(LogPath()), "two x\nfour\n");

  // Removed again: off at once, and not made again.
  unlink(LogPath().c_str());
  EXPECT_EQ(WriteControlLog("five\n"), -1);
  EXPECT_NE(stat(LogPath().c_str(), &st), 0);

  // No platform: nothing.
  qztest::WriteFile(LogPath(), "");
  SetControlLogPlatform(nullptr);
  EXPECT_EQ(WriteControlLog("six\n"), 0);
  EXPECT_EQ(qztest::ReadFile(LogPath()), "");
}

// A record: the prefix "%d %s(%d): " with process id, source file name and
// line, then the message as given; nothing else.
TEST_F(ControlLogTest, RecordBytes) {
  qztest::WriteFile(LogPath(), "");
  int line = __LINE__ + 1;
  QZAU_LOG("CQZAUCtrl::Constructor\n");
  QZAU_LOG("value %d %s\n", 7, "text");
  std::string expect = std::to_string(getpid()) + " control_log_test.cc(" + std::to_string(line) +
                       "): CQZAUCtrl::Constructor\n" + std::to_string(getpid()) + " control_log_test.cc(" +
                       std::to_string(line + 1) + "): value 7 text\n";
  EXPECT_EQ(qztest::ReadFile(LogPath()), expect);
}

// The control's life in the log: its constructor and destructor lines.
TEST_F(ControlLogTest, ControlLifeLines) {
  qztest::WriteFile(LogPath(), "");
  { CQZAUCtrlCore ctrl(platform_, nullptr); }
  std::string log = qztest::ReadFile(LogPath());
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(log.find(pid + " qzau_ctrl_core.cc("), 0u) << log;
  EXPECT_NE(log.find("): CQZAUCtrl::Constructor\n"), std::string::npos) << log;
  EXPECT_NE(log.find("): CQZAUCtrl::DESTRUCTOR---------------------------------------------->>>>\n"), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A temporary directory whose log path exceeds 259 characters writes nothing.
TEST_F(ControlLogTest, OverlongPath) {
  std::string deep = dir_.path() + "/" + std::string(240, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  qztest::WriteFile(deep + "/qzau.log", "");
  setenv("TMPDIR", deep.c_str(), 1);
  EXPECT_EQ(ControlLogPath(platform_), "");
  EXPECT_EQ(WriteControlLog("lost\n"), 0);
  EXPECT_EQ(qztest::ReadFile(deep + "/qzau.log"), "");
}

}  // namespace
}  // namespace qzau
