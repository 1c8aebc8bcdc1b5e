#include "common/runtime/switch_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/qztest.h"

namespace {

// Every ask looks at the file system: a file made is seen by the very next
// ask and a file removed likewise, round after round, while other threads
// ask for the same switch all the time.
TEST(SwitchFiles, EveryAskSeesTheFileAsItIsNow) {
  qztest::TempDir dir;
  const std::string path = dir.file("x.dbg");
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t)
    askers.emplace_back([&] {
      while (!stop) (void)SwitchFileExists(dir.path().c_str(), "x.dbg");
    });
  int wrong = 0;
  for (int round = 0; round < 500; ++round) {
    if (SwitchFileExists(dir.path().c_str(), "x.dbg")) ++wrong;
    qztest::WriteFile(path, "");
    if (!SwitchFileExists(dir.path().c_str(), "x.dbg")) ++wrong;
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
  stop = true;
  for (auto& t : askers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(SwitchFileExists(dir.path().c_str(), ""));
  EXPECT_FALSE(SwitchFileExists(dir.path().c_str(), nullptr));
  // A path beyond the system's limit is no switch.
  EXPECT_FALSE(SwitchFileExists(dir.path().c_str(), std::string(5000, 'a').c_str()));
}

// The working directory's switches are relative to it at each ask.
TEST(SwitchFiles, WorkDirSwitchesFollowTheWorkingDirectory) {
  qztest::TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_FALSE(WorkDirSwitchOn("qz_switch_test.dbg"));
  qztest::WriteFile(dir.file("qz_switch_test.dbg"), "");
  EXPECT_TRUE(WorkDirSwitchOn("qz_switch_test.dbg"));
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_FALSE(WorkDirSwitchOn("qz_switch_test.dbg"));
  EXPECT_FALSE(WorkDirSwitchOn(""));
  EXPECT_FALSE(WorkDirSwitchOn(nullptr));
}

}  // namespace
