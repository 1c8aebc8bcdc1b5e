#include "common/runtime/switch_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/qztest.h"

namespace {

// The hot paths ask on every call: the file system is asked at most once
// a second per name, however many ask and from however many threads.
TEST(SwitchFiles, ANameIsLookedUpAtMostOnceASecond) {
  qztest::TempDir dir;
  std::atomic<int> lookups{0};
  CSwitchFiles files([&] {
    ++lookups;
    return dir.path() + "/";
  });
  qztest::WriteFile(dir.file("on.flag"), "");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (!files.On("on.flag")) ++wrong;
        if (files.On("off.flag")) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(wrong.load(), 0);
  // Two names; each looked up at its first ask and again each time its
  // answer turned a second old, by each of the four threads at most when
  // they find it stale together: the whole seconds that passed and the
  // part of one more.
  EXPECT_LE(lookups.load(), 2 * 4 * (static_cast<int>(seconds) + 2)) << seconds << " s";
}

// Forget: a switch made or removed on purpose is seen at the next ask.
TEST(SwitchFiles, ForgetSeesAMadeAndARemovedFileAtOnce) {
  qztest::TempDir dir;
  CSwitchFiles files([&] { return dir.path() + "/"; });
  EXPECT_FALSE(files.On("x.dbg"));
  qztest::WriteFile(dir.file("x.dbg"), "");
  files.Forget();
  EXPECT_TRUE(files.On("x.dbg"));
  ASSERT_EQ(::unlink(dir.file("x.dbg").c_str()), 0);
  files.Forget();
  EXPECT_FALSE(files.On("x.dbg"));
  EXPECT_FALSE(files.On(""));
  EXPECT_FALSE(files.On(nullptr));
}

// The working directory's switches are relative to it at the look-up.
TEST(SwitchFiles, WorkDirSwitchesFollowTheWorkingDirectory) {
  qztest::TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  qztest::WriteFile(dir.file("qz_switch_test.dbg"), "");
  RefreshWorkDirSwitches();
  EXPECT_TRUE(WorkDirSwitchOn("qz_switch_test.dbg"));
  ASSERT_EQ(::chdir(old), 0);
  RefreshWorkDirSwitches();
  EXPECT_FALSE(WorkDirSwitchOn("qz_switch_test.dbg"));
}

}  // namespace
