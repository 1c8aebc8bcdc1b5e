#include "client/autoupdate/client_log.h"

#include <cstdio>
#include <vector>

#include "client/autoupdate/control_log.h"

namespace qzau {

std::string ClientLogPath(AuPlatform& platform) {
  std::string dir = platform.TempPath();
  if (dir.size() > 260) dir.resize(260);
  return dir + "\\" + kClientLogName;
}

std::string ClientLogLine(bool error_line, const std::tm& t, const std::string& message) {
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d %s ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, error_line ? "E" : "D qzau.dll");
  std::string line = head;
  line += message;
  if (line.size() > kClientLogLineBuffer - 1) line.resize(kClientLogLineBuffer - 1);
  return line;
}

namespace {

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t;
}

}  // namespace

ClientLog::ClientLog(AuPlatform* platform, Clock clock) : platform_(platform), clock_(std::move(clock)) {
  if (!clock_) clock_ = LocalNow;
}

void ClientLog::Write(bool error_line, const std::string& message) {
  try {
    if (platform_ == nullptr) return;
    Writer& w = error_line ? error_ : debug_;
    std::call_once(w.once, [&] { w.state = platform_->Exists(ClientLogPath(*platform_)) ? State::kOn : State::kOff; });
    if (w.state != State::kOn) return;
    // AppendText opens in append mode and closes again; a file that cannot
    // be opened skips the line.
    platform_->AppendText(ClientLogPath(*platform_), ClientLogLine(error_line, clock_(), message));
  } catch (...) {
    // The log never fails its caller.
  }
}

ClientLog& ProcessClientLog() {
  static ClientLog log(ControlLogPlatform());
  return log;
}

std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> text(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatText(format, args);
  va_end(args);
  return s;
}

void WriteClientLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ProcessClientLog().Debug(FormatText(format, args));
  va_end(args);
}

void WriteClientErrorLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ProcessClientLog().Error(FormatText(format, args));
  va_end(args);
}

const char* ClientLogSource(const char* path) { return ControlLogSourceName(path); }

}  // namespace qzau
