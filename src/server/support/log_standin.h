// Private stand-in for the shared log writer, used by this library until it
// lands. Lines go to standard output in the system's line layout.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace {

inline void StandinLogLine(const char* category, const char* file, int line, const char* fmt,
                           va_list ap) {
  char msg[12288];
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  std::printf("p=%lu t=%lu %s(%d): %s %s", static_cast<unsigned long>(::getpid()),
              static_cast<unsigned long>(::pthread_self()), file, line, category, msg);
  std::fflush(stdout);
}

[[maybe_unused]] inline int xERR(const char* file, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  StandinLogLine("ERR", file, line, fmt, ap);
  va_end(ap);
  return 0;
}

[[maybe_unused]] inline int xINFO(const char* file, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  StandinLogLine("INFO", file, line, fmt, ap);
  va_end(ap);
  return 0;
}

[[maybe_unused]] inline int xDBG(unsigned short, const char* file, int line, const char* fmt,
                                 ...) {
  va_list ap;
  va_start(ap, fmt);
  StandinLogLine("DBG", file, line, fmt, ap);
  va_end(ap);
  return 0;
}

// 1 while the switch file exists in the program directory.
[[maybe_unused]] inline int GetDebugFlag(const char* s) {
  if (s == nullptr) {
    std::printf("_GET_DEBUG_FLAG: s is NULL\n");
    return 0;
  }
  struct stat st;
  return ::stat((std::string(GetBinDir()) + "/" + s).c_str(), &st) == 0 ? 1 : 0;
}

}  // namespace
