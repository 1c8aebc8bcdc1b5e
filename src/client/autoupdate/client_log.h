// The client log of the certificate functions: "corvaneclient.log" in the
// temporary directory. Each of its two writers (debug lines, error lines)
// decides once per process, at its own first call, whether the file exists;
// when it does not, that writer stays silent for the life of the process
// even if the file is created later. Every call appends one line and closes
// the file again; the file is never created or truncated. PINs and
// passwords are never passed to it.
#pragma once

#include <cstdarg>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "client/autoupdate/au_platform.h"

namespace qzau {

inline constexpr const char* kClientLogName = "corvaneclient.log";
// A line is built in a buffer of this many bytes (the terminator included).
inline constexpr std::size_t kClientLogLineBuffer = 8000;

// The log's path: the temporary directory, one more "\" and the name (the
// temporary directory already ends in one, so the path holds two).
std::string ClientLogPath(AuPlatform& platform);

// One line: "%04d-%02d-%02d %02d:%02d:%02d D qzau.dll " and the message for
// the debug writer, "... E " and the message for the error writer; cut to
// 7999 characters. The message is taken as plain text.
std::string ClientLogLine(bool error_line, const std::tm& local_time, const std::string& message);

// The two writers over one platform, with their once-made decisions.
class ClientLog {
 public:
  using Clock = std::function<std::tm()>;
  explicit ClientLog(AuPlatform* platform, Clock clock = {});
  void Debug(const std::string& message) { Write(false, message); }
  void Error(const std::string& message) { Write(true, message); }
  // What each writer decided ("unknown" before its first call).
  enum class State { kUndecided, kOn, kOff };
  State DebugState() const { return debug_.state; }
  State ErrorState() const { return error_.state; }

 private:
  struct Writer {
    std::once_flag once;
    State state = State::kUndecided;
  };
  void Write(bool error_line, const std::string& message);
  AuPlatform* platform_;
  Clock clock_;
  Writer debug_, error_;
};

// The process-wide log over the control log's platform (SetControlLogPlatform),
// made at its first use.
ClientLog& ProcessClientLog();

// printf-style writers of the process-wide log.
void WriteClientLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteClientErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText(const char* format, va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qzau

// A line with the source position and the function: "%s(%d): %s, " and the
// text (which ends in its own line feed). fn is written as given ("X()").
#define QZ_CLIENT_LOG(fn, fmt, ...) \
  ::qzau::WriteClientLog("%s(%d): %s, " fmt, ::qzau::ClientLogSource(__FILE__), __LINE__, fn __VA_OPT__(, ) __VA_ARGS__)
#define QZ_CLIENT_ERROR_LOG(fn, fmt, ...)                                                              \
  ::qzau::WriteClientErrorLog("%s(%d): %s, " fmt, ::qzau::ClientLogSource(__FILE__), __LINE__, \
                              fn __VA_OPT__(, ) __VA_ARGS__)

namespace qzau {
const char* ClientLogSource(const char* path);
}
