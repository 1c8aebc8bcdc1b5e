// Several real processes append long lines to one daily log at once; every
// line must arrive whole.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/qztest.h"

namespace {

// Waits for a child at most `seconds`; kills it after that. Exit status or -1.
int WaitChild(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(LogLines, ConcurrentProcessesNeverSplitEachOthersLines) {
  qztest::TempDir root;
  const std::string bin = root.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  qztest::WriteFile(bin + "/server.ini", "[system]\nLEAVE_LOG_FILE=" + root.file("shared.log") + "\n");

  const std::string program = qztest::BinDir() + "/log_writer";
  const char tags[] = {'a', 'b', 'c', 'd'};
  constexpr int kLines = 250;
  constexpr int kLength = 9000;  // well beyond a stdio buffer
  std::vector<pid_t> pids;
  for (char tag : tags) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVANE", bin.c_str(), 1);
      const std::string t(1, tag), n = std::to_string(kLines), len = std::to_string(kLength);
      execl(program.c_str(), program.c_str(), t.c_str(), n.c_str(), len.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) EXPECT_EQ(WaitChild(pid, 120), 0);

  // All daily files of the run (a run across midnight writes two).
  std::string text;
  DIR* dir = opendir(root.path().c_str());
  ASSERT_NE(dir, nullptr);
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("shared_", 0) == 0) text += qztest::ReadFile(root.file(name));
  }
  closedir(dir);

  const std::regex head(
      R"(p=\d+ t=\d+ \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} log_writer log_writer_main\.cc\(\d+\): INFO ([a-d]) (\d+) )");
  std::map<char, int> next;
  std::istringstream in(text);
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    const std::string::size_type payloadAt = l.rfind(' ') + 1;
    std::smatch m;
    const std::string prefix = l.substr(0, payloadAt);
    ASSERT_TRUE(std::regex_match(prefix, m, head)) << "broken line " << count << ": " << prefix.substr(0, 160);
    const char tag = m[1].str()[0];
    ASSERT_EQ(l.substr(payloadAt), std::string(kLength, tag)) << "line " << count;
    EXPECT_EQ(std::stoi(m[2].str()), next[tag]++) << "lines of one process stay in order";
  }
  EXPECT_EQ(count, kLines * 4);
}

}  // namespace
