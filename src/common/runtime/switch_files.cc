#include "common/runtime/switch_files.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstring>

bool SwitchFileExists(const char* dir, const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // The path is put together on the stack: the hot paths ask on every
  // call, and an ask costs the one system call and nothing else.
  char path[PATH_MAX];
  const std::size_t dirLen = dir != nullptr ? std::strlen(dir) : 0;
  const std::size_t nameLen = std::strlen(name);
  if (dirLen + 1 + nameLen >= sizeof path) return false;
  std::size_t at = 0;
  if (dir != nullptr) {
    std::memcpy(path, dir, dirLen);
    path[dirLen] = '/';
    at = dirLen + 1;
  }
  std::memcpy(path + at, name, nameLen + 1);
  struct stat st;
  return ::stat(path, &st) == 0;
}

bool WorkDirSwitchOn(const char* name) { return SwitchFileExists(nullptr, name); }
