// Log lines and the program directory as the statement handlers of the
// adapter use them. Lines go to standard error in the "INF"/"ERR"/"DBG"
// categories until the server support library's log writer takes over.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/runtime/qzpath.h"

enum AdapterLogLevel { kLogInfo, kLogErr, kLogDbg };

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void AdapterLog(AdapterLogLevel level, const char* format, ...) {
  static const char* const kCategory[] = {"INF", "ERR", "DBG"};
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::fprintf(stderr, "p=%lu %s %s", static_cast<unsigned long>(getpid()), kCategory[level], line);
}

// The program directory ($CORVANE, else the working directory), no trailing '/'.
inline std::string AdapterBinDir() { return GetBinDir(); }
