// The queue executor qzqueuex run by the system tests in a server's program
// directory (the qzserd of the directory has written dat/svrinfo.dat):
// one queue file at a time in the foreground (-local), or the daemon with
// its watchdog until the test stops it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/qztest.h"

namespace queuextest {

// Runs the program in the directory (CORVANE, CORVANEDIR, working
// directory), its output appended to queuex.out there; its exit status, -1
// when it did not exit.
inline int Run(const qztest::TempDir& dir, std::vector<std::string> args) {
  return qztest::RunInProgramDir(dir.path(), args, "queuex.out");
}

inline std::string Exe() { return qztest::BinDir() + "/qzqueuex"; }

// Every queue file below queueRoot (in name order), each run by
// "qzqueuex -local <file>": one line "<command> <status> <file>" a file.
inline std::string RunFilesLocal(const qztest::TempDir& dir, const std::string& queueRoot) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(queueRoot, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".qdf") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::string out;
  for (const std::string& f : files) {
    const int status = Run(dir, {Exe(), "-local", f});
    out += f.substr(f.size() - 9, 5) + " " + std::to_string(status) + " " + f + "\n";
  }
  return out;
}

// The qzqueuex processes of the directory (watchdog and worker).
inline std::vector<pid_t> Processes(const qztest::TempDir& dir) {
  std::vector<pid_t> out;
  const std::string mine = std::string("CORVANE=") + dir.path() + '\0';
  for (pid_t p : qztest::Descendants()) {
    if (qztest::ReadFile("/proc/" + std::to_string(p) + "/comm") != "qzqueuex\n") continue;
    if (qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find(mine) != std::string::npos) out.push_back(p);
  }
  return out;
}

// Starts "qzqueuex -daemon" and waits for its worker (watchdog and worker
// both running, the PID file written).
inline bool StartDaemon(const qztest::TempDir& dir) {
  if (Run(dir, {Exe(), "-daemon"}) != 0) return false;
  return qztest::WaitFor([&] { return Processes(dir).size() >= 2 && ::access(dir.file("qzqueuex.pid").c_str(), F_OK) == 0; },
                         std::chrono::seconds(60));
}

// Ends the daemon: with graceful, by its shutdown file (running jobs and
// their after-commit work finish first), then whatever is left is killed.
inline void StopDaemon(const qztest::TempDir& dir, bool graceful = true) {
  if (graceful) {
    qztest::WriteFile(dir.file("qzqueuex.shutdown"), "         2");
    qztest::WaitFor([&] { return Processes(dir).empty(); }, std::chrono::seconds(150));
  }
  // The daemon's own process group (watchdog and worker), also when its
  // processes are no longer below this one.
  const std::string pidText = qztest::ReadFile(dir.file("qzqueuex.pid"));
  const pid_t watchdog = static_cast<pid_t>(std::strtol(pidText.c_str(), nullptr, 10));
  const pid_t group = watchdog > 1 ? getpgid(watchdog) : -1;
  if (group > 1 && group != getpgrp() &&
      qztest::ReadFile("/proc/" + std::to_string(watchdog) + "/comm") == "qzqueuex\n") {
    kill(-group, SIGKILL);
  }
  qztest::KillUntilGone([&] { return Processes(dir); });
  ::unlink(dir.file("qzqueuex.shutdown").c_str());
  ::unlink(dir.file("qzqueuex.pid").c_str());
}

}  // namespace queuextest
