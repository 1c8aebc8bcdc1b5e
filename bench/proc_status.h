// What the memory benchmarks read of the daemons they start: the processes
// below this one (from /proc/<pid>/stat) and the figures of a process's
// /proc/<pid>/status.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qzbench {

struct ProcEntry {
  pid_t ppid = 0;
  std::string comm;
};

// Every live process below this one, with its parent and command name. Only
// this process's own descendants: other programs on the machine may run
// daemons of the same names.
inline std::map<pid_t, ProcEntry> Descendants() {
  std::map<pid_t, ProcEntry> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(f, line);
      const std::size_t open = line.find('(');
      const std::size_t close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (state != 'Z') all[pid] = {ppid, line.substr(open + 1, close - open - 1)};
    }
    closedir(d);
  }
  std::map<pid_t, ProcEntry> out;
  std::vector<pid_t> frontier = {getpid()};
  while (!frontier.empty()) {
    std::vector<pid_t> next;
    for (const auto& [pid, p] : all) {
      for (pid_t parent : frontier) {
        if (p.ppid == parent) {
          next.push_back(pid);
          out[pid] = p;
          break;
        }
      }
    }
    frontier = std::move(next);
  }
  return out;
}

// The figure `key` of /proc/<pid>/status ("VmRSS": kB), 0 when absent.
inline long StatusKB(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(f, line)) {
    if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
  }
  return 0;
}

}  // namespace qzbench
