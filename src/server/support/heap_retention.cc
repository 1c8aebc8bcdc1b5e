#include "server/support/heap_retention.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kNoThreadCaches = "glibc.malloc.tcache_count=0";

// The name of the running program's file (its last path element, without
// the " (deleted)" the system adds once the file was replaced), "" when it
// cannot be read.
std::string ProgramFileName() {
  char self[PATH_MAX] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

void BoundThreadHeapCaches() {
  const char* now = std::getenv(kTunables);
  const std::string tunables = now != nullptr ? now : "";
  // Set already (this is the second start), or the operator's own choice.
  if (tunables.find("glibc.malloc.tcache") != std::string::npos) {
    // Started again through the link to its own image, the process is
    // named after the link ("exe"): it takes its program file's name back.
    char name[32] = "";
    if (prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "exe") == 0) {
      const std::string file = ProgramFileName();
      if (!file.empty()) prctl(PR_SET_NAME, file.c_str());
    }
    return;
  }
  // The arguments the program was started with, whole: a caller may hand
  // the daemon's entry only a part of its own.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string words((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<char*> argv;
  for (std::size_t at = 0; at < words.size();) {
    argv.push_back(words.data() + at);
    const std::size_t end = words.find('\0', at);
    at = end == std::string::npos ? words.size() : end + 1;
  }
  if (argv.empty()) return;
  argv.push_back(nullptr);
  const std::string value = tunables.empty() ? kNoThreadCaches : tunables + ":" + kNoThreadCaches;
  if (setenv(kTunables, value.c_str(), 1) != 0) return;
  // The image this process runs, not the file at its path: a rebuild may
  // have replaced or removed that file since the program started. On
  // success this does not return.
  execv("/proc/self/exe", argv.data());
  // Not started again: the variable goes back to what it was.
  if (now != nullptr) {
    setenv(kTunables, tunables.c_str(), 1);
  } else {
    unsetenv(kTunables);
  }
}

void BoundHeapRetention(int arenas) {
  // Left to its defaults the allocator raises its mapping threshold to the
  // size of the largest mapped block freed (up to 32 MiB) and then keeps
  // blocks of that size, and twice that of free memory, in each of up to
  // eight arenas a processor.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, arenas);
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      malloc_trim(0);
    }
  }).detach();
}
