// Private stand-in for the server temporary-file names, used by this library
// until the shared helper lands. Names read
// "<root>/<thread id mod 500>/<prefix>_<pid>_<tid>_<counter>" (numbers in
// lower-case hexadecimal); the root is server.ini [SERVER] TEMP, else the
// home directory's "tmp". The thread's directory is created, the file is not.
// The process id is taken on every call so that a forked child never repeats
// its parent's names.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace {

[[maybe_unused]] inline void GetServerTempPath(char* szTempPath) {
  static const std::string root = [] {
    char buf[256];
    jzGetPrivateProfileString("SERVER", "TEMP", "", buf, sizeof buf, GetServerIniPath());
    std::string r(buf);
    if (!r.empty() && r.back() == '/') r.pop_back();
    return r.empty() ? std::string(GetHomePath()) + "/tmp" : r;
  }();
  const unsigned long tid = static_cast<unsigned long>(::pthread_self());
  std::snprintf(szTempPath, 257, "%s%c%lu", root.c_str(), '/', tid % 500);
}

[[maybe_unused]] inline std::uint32_t GetServerTempFileName(const char* pszPrefixString,
                                                            char* pszTempFileName) {
  static std::atomic<unsigned long> counter{0};
  char dir[257];
  GetServerTempPath(dir);
  sk_mkdir(dir, 0755);
  char name[128];
  std::snprintf(name, sizeof name, "%s_%lx_%lx_%lx", pszPrefixString ? pszPrefixString : "_qzsut",
                static_cast<unsigned long>(::getpid()), static_cast<unsigned long>(::pthread_self()),
                counter.fetch_add(1));
  const std::string full = std::string(dir) + '/' + name;
  if (full.size() >= 257) return 1225;
  std::memcpy(pszTempFileName, full.c_str(), full.size() + 1);
  return 0;
}

}  // namespace
