// Writers in separate processes change one settings file at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzprofile.h"
#include "support/qztest.h"

namespace {

// Waits for a child with a time-out; kills it when the time runs out. Returns its exit status or -1.
int WaitChild(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

TEST(IniProfileProcesses, ConcurrentWritersKeepEveryEntry) {
  qztest::TempDir dir;
  std::string path = dir.file("shared.ini");
  qztest::WriteFile(path, "; kept\n[Other]\nx=1\n");
  constexpr int kProcs = 4, kKeys = 25;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
        std::string section = (k % 2) ? "Odd" : "Even";
        failed += jzWritePrivateProfileString(section.c_str(), key.c_str(), key.c_str(), path.c_str()) != 1;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  // Meanwhile the reader always finds the untouched entry: it never sees a half-written file.
  for (int i = 0; i < 200; ++i) {
    char buf[8];
    jzGetPrivateProfileString("Other", "x", "missing", buf, sizeof buf, path.c_str());
    ASSERT_STREQ(buf, "1");
  }
  for (pid_t pid : pids) EXPECT_EQ(WaitChild(pid, std::chrono::seconds(120)), 0);

  for (int p = 0; p < kProcs; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
      std::string section = (k % 2) ? "Odd" : "Even";
      char buf[32];
      jzGetPrivateProfileString(section.c_str(), key.c_str(), "", buf, sizeof buf, path.c_str());
      EXPECT_EQ(std::string(buf), key);
    }
  }
  EXPECT_EQ(qztest::ReadFile(path).rfind("; kept\n[Other]\nx=1\n", 0), 0u);
}
