#include "server/dbadapter/channel_log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/runtime/qzpath.h"

namespace qzora {

namespace {

std::mutex g_moduleMutex;
std::string g_module;

}  // namespace

void SetLogModule(const char* module, const char* extra) {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  g_module = std::string(module ? module : "") + " " + (extra ? extra : "") + " ";
}

void LogLine(const char* category, const char* file, int line, const char* format, ...) {
  char msg[12288];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
  std::string module;
  {
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    module = g_module;
  }
  // One write per line, so lines of several threads do not mix.
  char out[13000];
  int n = std::snprintf(out, sizeof out, "p=%lu t=%lu %s %s%s(%d): %s %s",
                        static_cast<unsigned long>(getpid()),
                        static_cast<unsigned long>(syscall(SYS_gettid)), when, module.c_str(), file,
                        line, category, msg);
  if (n > 0) {
    std::fwrite(out, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof out - 1), stdout);
    std::fflush(stdout);
  }
}

void LogPrint(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
}

int DebugFlag(const char* name) {
  struct stat st;
  return stat((std::string(GetBinDir()) + "/" + name).c_str(), &st) == 0 ? 1 : 0;
}

}  // namespace qzora
