#include "client/autoupdate/control_log.h"

#include <atomic>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qzau {

namespace {

std::atomic<AuPlatform*> g_platform{nullptr};
constexpr std::size_t kMaxPath = 259;

}  // namespace

void SetControlLogPlatform(AuPlatform* platform) { g_platform.store(platform); }
AuPlatform* ControlLogPlatform() { return g_platform.load(); }

std::string ControlLogPath(AuPlatform& platform) {
  std::string path = platform.TempPath() + "qzau.log";
  return path.size() > kMaxPath ? std::string() : path;
}

int WriteControlLogV(AuPlatform& platform, const char* format, va_list args) {
  try {
    std::string path = ControlLogPath(platform);
    if (path.empty()) return 0;
    int access = platform.AccessWrite(path);
    if (access != 0) return access;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return 0;
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    platform.AppendText(path, std::string(text.data(), static_cast<std::size_t>(n)));
  } catch (...) {
    // The log never fails its caller.
  }
  return 0;
}

int WriteControlLog(const char* format, ...) {
  AuPlatform* platform = g_platform.load();
  if (platform == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int rc = WriteControlLogV(*platform, format, args);
  va_end(args);
  return rc;
}

int ControlLogProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

const char* ControlLogSourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace qzau
