#include "common/runtime/switch_files.h"

#include <sys/stat.h>
#include <time.h>

#include <mutex>

namespace {

constexpr std::int64_t kRecheckNs = 1000000000;

// A coarse clock read costs no system call.
std::int64_t CoarseNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Never destroyed: detached threads may still ask while the process exits.
CSwitchFiles& WorkDirSwitches() {
  static CSwitchFiles* files = new CSwitchFiles([] { return std::string(); });
  return *files;
}

}  // namespace

bool CSwitchFiles::On(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const std::int64_t now = CoarseNowNs();
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = answers_.find(std::string_view(name));
    if (it != answers_.end() && now - it->second.checkedNs < kRecheckNs) return it->second.on;
  }
  const std::string path = dir_() + name;
  struct stat st;
  const bool on = ::stat(path.c_str(), &st) == 0;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  auto it = answers_.find(std::string_view(name));
  if (it == answers_.end()) it = answers_.emplace(std::string(name), Answer{}).first;
  it->second.on = on;
  it->second.checkedNs = now;
  return on;
}

void CSwitchFiles::Forget() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  answers_.clear();
}

bool WorkDirSwitchOn(const char* name) {
  try {
    return WorkDirSwitches().On(name);
  } catch (...) {
    return false;
  }
}

void RefreshWorkDirSwitches() { WorkDirSwitches().Forget(); }
