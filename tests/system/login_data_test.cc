// login.dat is written by one program and read by others at the same time:
// a reader in another process sees the old or the new list, never a part of
// a file, and the alias cache is built and served across processes.
#include "server/support/login_data.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

const std::string& ProgramDir() {
  static qztest::TempDir dir;
  static const bool ready = [] {
    setenv("CORVANE", dir.path().c_str(), 1);
    qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\nTEMP=" + dir.path() + "/tmp\n");
    mkdir(dir.file("dat").c_str(), 0700);
    // The installation's cipher keys, which login.dat is enciphered under.
    qztest::InstallCipherKeys(dir.path());
    return true;
  }();
  (void)ready;
  return dir.path();
}

DBLOGINDATA Entry(int i) {
  DBLOGINDATA e;
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.szUserName, sizeof e.szUserName, "user%d", i);
  std::snprintf(e.szPassword, sizeof e.szPassword, "password-%d", i);
  std::snprintf(e.szConnStr, sizeof e.szConnStr, "host=db%d", i);
  std::snprintf(e.szDatabaseName, sizeof e.szDatabaseName, "db%d", i);
  std::snprintf(e.szPipeName, sizeof e.szPipeName, "PIPE_%d", i);
  return e;
}

// Waits for a child with a time-out; its exit code, or -1.
int WaitChild(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Reads the list repeatedly; exit code 0 when every read gave a whole list
// of 2 or 3 entries with the right passwords.
int ReaderLoop(int rounds) {
  for (int r = 0; r < rounds; ++r) {
    char version[12];
    DBLOGINDATA* list = nullptr;
    ULONG n = 0;
    std::uint32_t rc = GetLoginDataList(version, &list, &n);
    bool ok = rc == 0 && (n == 2 || n == 3);
    for (ULONG i = 0; ok && i < n; ++i) {
      ok = std::strcmp(list[i].szPassword, ("password-" + std::to_string(i)).c_str()) == 0;
    }
    VyFree(list);
    if (!ok) return 1;
  }
  return 0;
}

}  // namespace

TEST(LoginDataAcrossProcesses, ReadersSeeWholeListsWhileAWriterReplacesThem) {
  ProgramDir();
  DBLOGINDATA entries[3] = {Entry(0), Entry(1), Entry(2)};
  ASSERT_EQ(WriteLoginDataList(entries, 2), 0u);

  std::vector<pid_t> readers;
  for (int i = 0; i < 3; ++i) {
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(ReaderLoop(40));
    readers.push_back(pid);
  }
  for (int r = 0; r < 60; ++r) ASSERT_EQ(WriteLoginDataList(entries, 2 + r % 2), 0u);
  for (pid_t pid : readers) EXPECT_EQ(WaitChild(pid, 120), 0);
}

TEST(LoginDataAcrossProcesses, AliasCacheBuiltByOneProcessServesAnother) {
  ProgramDir();
  DBLOGINDATA entries[2] = {Entry(0), Entry(1)};
  ASSERT_EQ(WriteLoginDataList(entries, 2), 0u);
  const std::string xml = ProgramDir() + "/dat/login.xml";

  // Several processes build the cache at once; each gets the whole list.
  std::vector<pid_t> builders;
  for (int i = 0; i < 3; ++i) {
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int r = 0; r < 10; ++r) {
        char path[257];
        if (GetLoginInfoXML(path) != 0) {
          ++bad;
          continue;
        }
        std::string text = qztest::ReadFile(path);
        unlink(path);
        if (text.find("RECORDCOUNT=\"2\"") == std::string::npos || text.find("password") != std::string::npos ||
            text.find("</QZRECORDSET>\n") == std::string::npos) {
          ++bad;
        }
      }
      _exit(bad == 0 ? 0 : 1);
    }
    builders.push_back(pid);
  }
  for (pid_t pid : builders) EXPECT_EQ(WaitChild(pid, 120), 0);
  struct stat st;
  EXPECT_EQ(stat(xml.c_str(), &st), 0);
}
