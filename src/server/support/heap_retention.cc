#include "server/support/heap_retention.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kNoThreadCaches = "glibc.malloc.tcache_count=0";

}  // namespace

void BoundThreadHeapCaches(char** argv) {
  const char* now = std::getenv(kTunables);
  const std::string tunables = now != nullptr ? now : "";
  // Set already (this is the second start), or the operator's own choice.
  if (tunables.find("glibc.malloc.tcache") != std::string::npos) return;
  char self[PATH_MAX] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || argv == nullptr || argv[0] == nullptr) return;
  self[n] = '\0';
  const std::string value = tunables.empty() ? kNoThreadCaches : tunables + ":" + kNoThreadCaches;
  if (setenv(kTunables, value.c_str(), 1) != 0) return;
  // The program's own file, so that the process keeps its name; on success
  // this does not return.
  execv(self, argv);
  // Not started again: the variable goes back to what it was.
  if (now != nullptr) {
    setenv(kTunables, tunables.c_str(), 1);
  } else {
    unsetenv(kTunables);
  }
}

void BoundHeapRetention() {
  // Left to its defaults the allocator raises its mapping threshold to the
  // size of the largest mapped block freed (up to 32 MiB) and then keeps
  // blocks of that size, and twice that of free memory, in each of up to
  // eight arenas a processor.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 8);
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      malloc_trim(0);
    }
  }).detach();
}
