// The result files the library hands out and removes when their caller
// leaves them behind: at the logout of their session, and beyond the last
// kResultFilesKept of the process.
#include "client/sa_result_files.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzpath.h"
#include "support/qztest.h"

namespace {

// A new file in the client temporary directory, as a received result file.
std::string ResultFile() {
  char path[300] = "";
  EXPECT_EQ(GetClientTempFileName("_qzsa1", "xml", path), 0u);
  qztest::WriteFile(path, "rows");
  return path;
}

TEST(ResultFiles, RemovedAtTheLogoutOfTheirSessionOnly) {
  const qztest::TempDir outside;
  const std::string foreign = outside.file("caller.xml");
  qztest::WriteFile(foreign, "the caller's own file");
  const std::string a1 = ResultFile(), a2 = ResultFile(), b1 = ResultFile();
  const std::string link = ResultFile();
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(foreign.c_str(), link.c_str()), 0);
  const std::size_t before = SAResultFileCount();
  SAKeepResultFiles("session a", {a1.c_str(), nullptr, "", foreign.c_str(), link.c_str()});
  SAKeepResultFiles("session a", {a2.c_str()});
  SAKeepResultFiles("session b", {b1.c_str()});
  EXPECT_EQ(SAResultFileCount(), before + 4) << "null, empty and outside paths are not recorded";
  // A file the caller removed itself is no failure.
  ASSERT_EQ(unlink(a2.c_str()), 0);

  SARemoveResultFiles("session a");
  EXPECT_FALSE(std::filesystem::exists(a1));
  EXPECT_TRUE(std::filesystem::exists(b1)) << "another session's file stays";
  EXPECT_TRUE(std::filesystem::exists(foreign)) << "a file outside the client temporary directory is never removed";
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "a link is not followed nor removed";
  EXPECT_EQ(qztest::ReadFile(foreign), "the caller's own file");
  EXPECT_EQ(SAResultFileCount(), before + 1);
  SARemoveResultFiles("session a");  // nothing left of it
  SARemoveResultFiles("session b");
  EXPECT_FALSE(std::filesystem::exists(b1));
  EXPECT_EQ(SAResultFileCount(), before);
  unlink(link.c_str());
}

// A process whose sessions stay open keeps at most kResultFilesKept files:
// the oldest go first.
TEST(ResultFiles, OldestGoBeyondTheBound) {
  // Files recorded before are older still: they go first.
  std::vector<std::string> made;
  for (std::size_t i = 0; i < kResultFilesKept + 3; ++i) {
    made.push_back(ResultFile());
    SAKeepResultFiles("long session", {made.back().c_str()});
  }
  EXPECT_EQ(SAResultFileCount(), kResultFilesKept);
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(std::filesystem::exists(made[i]), i >= 3) << i;
  SARemoveResultFiles("long session");
  for (const std::string& p : made) EXPECT_FALSE(std::filesystem::exists(p)) << p;
}

// Sessions of many threads recorded and logged out at once: each round
// ends with every file removed exactly once and no record left.
TEST(ResultFiles, SessionsOfManyThreadsAtOnce) {
  const std::size_t before = SAResultFileCount();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<std::string>> made(8);
    for (std::size_t t = 0; t < made.size(); ++t)
      for (int i = 0; i < 7; ++i) made[t].push_back(ResultFile());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < made.size(); ++t) {
      threads.emplace_back([&made, t] {
        const std::string session = "racing session " + std::to_string(t);
        for (const std::string& p : made[t]) SAKeepResultFiles(session.c_str(), {p.c_str()});
        SARemoveResultFiles(session.c_str());
      });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& files : made)
      for (const std::string& p : files) EXPECT_FALSE(std::filesystem::exists(p)) << round << " " << p;
    EXPECT_EQ(SAResultFileCount(), before) << round;
  }
}

// A received file's name of the given process, in the thread directory of
// this test, written `age` seconds ago.
std::string FileOf(unsigned long pid, const char* rest, long age) {
  char dir[300] = "";
  EXPECT_EQ(GetClientTempPath(sizeof dir, dir), 0u);
  char name[64];
  std::snprintf(name, sizeof name, "_qzsa1_%lx_%s", pid, rest);
  const std::string path = std::string(dir) + name;
  qztest::WriteFile(path, "rows");
  const timeval then[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
  EXPECT_EQ(utimes(path.c_str(), then), 0);
  return path;
}

// The files a process left when it ended without its logout go once they
// are older than the bound; those of running processes, this one's and the
// ones written lately stay, as do names of another form.
TEST(ResultFiles, EndedProcessesOldFilesGo) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const unsigned long dead = static_cast<unsigned long>(child);
  const long old = kEndedProcessFileAge + 600;
  const std::string gone = FileOf(dead, "1_0.xml", old);
  const std::string recent = FileOf(dead, "1_1.xml", 60);
  const std::string running = FileOf(static_cast<unsigned long>(getppid()), "1_2.xml", old);
  const std::string mine = FileOf(static_cast<unsigned long>(getpid()), "1_3.xml", old);
  std::string other = gone;
  other.replace(other.rfind("_qzsa1_"), 7, "_qzsa2_");
  qztest::WriteFile(other, "not a received file");

  SARemoveEndedProcessFiles();
  EXPECT_FALSE(std::filesystem::exists(gone));
  for (const std::string& p : {recent, running, mine, other}) {
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
    unlink(p.c_str());
  }
}

}  // namespace
