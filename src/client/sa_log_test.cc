// The client log: the sink chosen at first use (as a table of what exists
// then), the line writers by target, and whole lines from many threads at
// once. Each case runs in its own child process: the choices are made once
// per process.
#include "client/sa_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/qztest.h"
#include "support/user_log_lock.h"

namespace {

const char* kFixed = "/tmp/qzsa.log";

// Standard output of the child into a file.
void StdoutTo(const std::string& path) {
  std::fflush(stdout);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
}

// The sink: the fixed file when it is the user's regular file (emptied
// first), else the log directory's file, else standard output; a fixed file
// made later takes the messages from then on.
TEST(ClientLog, SinkChoice) {
  struct Case {
    const char* name;
    bool fixed, symlinked, dir, fixedLater;
    const char* where;  // "fixed", "dir", "stdout"
  } cases[] = {
      {"fixed and directory", true, false, true, false, "fixed"},
      {"fixed only", true, false, false, false, "fixed"},
      {"directory only", false, false, true, false, "dir"},
      {"nothing", false, false, false, false, "stdout"},
      {"fixed file a link", false, true, true, false, "dir"},
      {"fixed file later", false, false, false, true, "fixed"},
  };
  const auto lock = qztest::LockUserLogs();
  if (access(kFixed, F_OK) == 0) GTEST_SKIP() << kFixed << " exists: not ours to change";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another process of the machine that uses the client library at its
    // first line also takes the fixed file while it exists (and empties it):
    // a case whose files show another writer runs again, at most five times.
    for (int attempt = 1;; ++attempt) {
      qztest::TempDir dir;
      const std::string out = dir.file("stdout");
      EXPECT_EQ(qztest::RunInChild([&] {
                  StdoutTo(out);
                  if (c.fixed) qztest::WriteFile(kFixed, "old content\n");
                  if (c.symlinked) {
                    ASSERT_EQ(symlink(dir.file("target").c_str(), kFixed), 0);
                  }
                  if (c.dir) SASetLogPath(dir.path().c_str());
                  SA_LOGErr("first %d\n", 1);
                  if (c.fixedLater) {
                    qztest::WriteFile(kFixed, "old content\n");
                    SA_LOGPrint("second\n");
                  }
                  std::fflush(stdout);
                }),
                0);
      const std::string fixed = qztest::ReadFile(kFixed);
      const std::string inDir = qztest::ReadFile(dir.file("qzsa.log"));
      const std::string printed = qztest::ReadFile(out);
      unlink(kFixed);
      const bool fixedCase = std::string(c.where) == "fixed";
      const bool expected = !fixedCase || fixed == (c.fixedLater ? "second\n" : "first 1\n");
      if (!expected && attempt < 5) continue;
      EXPECT_EQ(qztest::ReadFile(dir.file("target")), "") << "a link is never followed";
      if (std::string(c.where) == "fixed") {
        EXPECT_EQ(fixed, c.fixedLater ? "second\n" : "first 1\n");
        EXPECT_NE(printed.find("[QZSA] LogFile = [/tmp/qzsa.log]"), std::string::npos);
        if (c.fixedLater) {
          EXPECT_NE(printed.find("first 1\n"), std::string::npos);
        }
      } else if (std::string(c.where) == "dir") {
        EXPECT_EQ(inDir, "first 1\n");
      } else {
        EXPECT_EQ(printed, "first 1\n");
      }
      break;
    }
  }
}

// The targets are decided once per process: a file made after the first
// line gets nothing from that process, but a child it forks afterwards
// decides at its own first line and writes there.
TEST(ClientLog, ForkedChildDecidesItsTargetsAnew) {
  char userDir[64];
  ASSERT_GT(_GetTempPath(sizeof userDir, userDir), 0);
  const std::string errorFile = std::string(userDir) + "/qzsa-error.log";
  const std::string debugFile = std::string(userDir) + "/qzsa.log";
  const auto lock = qztest::LockUserLogs();
  if (access(debugFile.c_str(), F_OK) == 0 || access(errorFile.c_str(), F_OK) == 0)
    GTEST_SKIP() << "per-user log files exist: not ours to change";
  EXPECT_EQ(qztest::RunInChild([&] {
              error("before the file %d", 1);
              qztest::WriteFile(errorFile, "");
              error("decided without it %d", 2);
              EXPECT_EQ(qztest::RunInChild([] { error("in the child %d", 3); }), 0);
              error("still without it %d", 4);
            }),
            0);
  const std::string text = qztest::ReadFile(errorFile);
  unlink(errorFile.c_str());
  EXPECT_NE(text.find(" E in the child 3\n"), std::string::npos) << text;
  for (const char* gone : {"before the file", "decided without it", "still without it"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << text;
  }
}

// The line writers by target: info and error go to both files, debug to
// the debug file only; a target missing at the first call gets nothing.
TEST(ClientLog, LineWritersByTarget) {
  char userDir[64];
  ASSERT_GT(_GetTempPath(sizeof userDir, userDir), 0);
  struct stat st {};
  ASSERT_EQ(stat(userDir, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string debugFile = std::string(userDir) + "/qzsa.log";
  const std::string errorFile = std::string(userDir) + "/qzsa-error.log";
  const auto lock = qztest::LockUserLogs();
  if (access(debugFile.c_str(), F_OK) == 0 || access(errorFile.c_str(), F_OK) == 0)
    GTEST_SKIP() << "per-user log files exist: not ours to change";
  struct Case {
    bool debugPresent, errorPresent;
    std::string debugWant, errorWant;
  } cases[] = {
      {true, true, "I info 1|E error 2|D debug 3|I name [a\\r\\nE forged]|", "I info 1|E error 2|I name [a\\r\\nE forged]|"},
      {true, false, "I info 1|E error 2|D debug 3|I name [a\\r\\nE forged]|", ""},
      {false, true, "", "I info 1|E error 2|I name [a\\r\\nE forged]|"},
      {false, false, "", ""},
  };
  qztest::TempDir dir;
  const std::string tidFile = dir.file("tid");
  for (const Case& c : cases) {
    EXPECT_EQ(qztest::RunInChild([&] {
                qztest::WriteFile(tidFile, std::to_string(SAThreadId()));
                if (c.debugPresent) qztest::WriteFile(debugFile, "");
                if (c.errorPresent) qztest::WriteFile(errorFile, "");
                info("info %d\n", 1);
                error("error %d", 2);
                debug("debug %d\n", 3);
                // A text from outside cannot start a line of its own.
                info("name [%s]\n", "a\r\nE forged");
              }),
              0);
    // The child's lines "<tid> <date> <time> <letter> <text>" shown as
    // "<letter> <text>|": a client of another program that found the files
    // present adds lines of its own thread ids, which are not counted.
    const std::string tid = qztest::ReadFile(tidFile);
    auto shown = [&tid](const std::string& path) {
      std::string out, text = qztest::ReadFile(path);
      std::regex line("([0-9]+) ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) ([IED]) (.*)");
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::smatch m;
        std::string l = text.substr(at, nl - at);
        if (!std::regex_match(l, m, line)) {
          out += "<" + l + ">|";
        } else if (m[1].str() == tid) {
          out += m[3].str() + " " + m[4].str() + "|";
        }
        at = nl == std::string::npos ? text.size() : nl + 1;
      }
      return out;
    };
    EXPECT_EQ(shown(debugFile), c.debugWant);
    EXPECT_EQ(shown(errorFile), c.errorWant);
    unlink(debugFile.c_str());
    unlink(errorFile.c_str());
  }
}

// Many threads writing two-piece messages at once: every line whole.
TEST(ClientLog, WholeLinesFromManyThreads) {
  qztest::TempDir dir;
  EXPECT_EQ(qztest::RunInChild([&] {
              SASetLogPath(dir.path().c_str());
              std::vector<std::thread> threads;
              for (int t = 0; t < 8; ++t)
                threads.emplace_back([t] {
                  for (int i = 0; i < 200; ++i) SA_ERR("message %d of thread %d\n", i, t);
                });
              for (auto& th : threads) th.join();
            }),
            0);
  const std::string text = qztest::ReadFile(dir.file("qzsa.log"));
  std::regex line("ERR  [0-9]+ .*sa_log_test\\.cc\\([0-9]+\\): message [0-9]+ of thread [0-7]");
  int lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(at, nl - at), line)) << text.substr(at, nl - at);
    ++lines;
    at = nl + 1;
  }
  EXPECT_EQ(lines, 1600);
}

}  // namespace
