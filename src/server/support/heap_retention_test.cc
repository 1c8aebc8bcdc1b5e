#include "server/support/heap_retention.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/qztest.h"

namespace {

constexpr const char* kChildOut = "QZ_HEAP_RETENTION_CHILD";

// The child: each start is written down with its allocator settings and
// its arguments, then the call is made; once the process goes on, its name.
TEST(HeapRetentionChild, WritesEachStart) {
  const char* out = std::getenv(kChildOut);
  if (out == nullptr) GTEST_SKIP() << "run by HeapRetention.* only";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::string args = qztest::ReadFile("/proc/self/cmdline");
  std::replace(args.begin(), args.end(), '\0', '|');
  std::ofstream(out, std::ios::app) << "start " << (tunables != nullptr ? tunables : "-") << " " << args << "\n";
  BoundThreadHeapCaches();
  char name[32] = "";
  prctl(PR_GET_NAME, name);
  std::ofstream(out, std::ios::app) << "went on as " << name << "\n";
}

// The program starts once more with the caches off, from its own image,
// with every one of its arguments (an empty one and one with blanks
// included, whoever makes the call) and its name; an operator's own
// setting of the caches is left as it is, other settings are kept.
TEST(HeapRetention, StartsOnceMoreWithTheCachesOffAndItsOwnArguments) {
  if (std::getenv(kChildOut) != nullptr) GTEST_SKIP() << "the child's run";
  char self[PATH_MAX] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<std::size_t>(n));
  const std::string name = exe.substr(exe.rfind('/') + 1).substr(0, 15);
  const std::string args = exe + "|--gtest_filter=HeapRetentionChild.*||two words|";
  struct Case {
    const char* given;  // GLIBC_TUNABLES of the child; nullptr: not set
    std::string starts;
  } cases[] = {
      {nullptr, "start - " + args + "\nstart glibc.malloc.tcache_count=0 " + args + "\nwent on as " + name + "\n"},
      {"glibc.malloc.perturb=0", "start glibc.malloc.perturb=0 " + args +
                                     "\nstart glibc.malloc.perturb=0:glibc.malloc.tcache_count=0 " + args +
                                     "\nwent on as " + name + "\n"},
      {"glibc.malloc.tcache_count=2", "start glibc.malloc.tcache_count=2 " + args + "\nwent on as " + name + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given != nullptr ? c.given : "(not set)");
    qztest::TempDir dir;
    const std::string out = dir.file("starts");
    const int rc = qztest::RunInChild([&] {
      ::setenv(kChildOut, out.c_str(), 1);
      if (c.given != nullptr) {
        ::setenv("GLIBC_TUNABLES", c.given, 1);
      } else {
        ::unsetenv("GLIBC_TUNABLES");
      }
      ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=HeapRetentionChild.*", "", "two words",
              static_cast<char*>(nullptr));
      ::_exit(127);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(qztest::ReadFile(out), c.starts);
  }
}

}  // namespace
