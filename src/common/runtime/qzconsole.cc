/*
 * Sends console messages either to an installed sink or to the standard streams. Formatted
 * messages meet in one function that picks the target for each call, while raw text has its own
 * path with the same choice. The sink pointer is the only shared state and is atomic, so it can be
 * changed while other threads print.
 */
#include "common/runtime/qzconsole.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::atomic<QZConsoleSink> g_sink{nullptr};

void Out(QZConsoleKind kind, const char* fmt, va_list ap) {
  if (fmt == nullptr) return;
  if (QZConsoleSink sink = g_sink.load(std::memory_order_acquire)) {
    sink(kind, fmt, ap);
    return;
  }
  FILE* stream = kind == QZConsoleKind::kErr ? stderr : stdout;
  // What the program wrote to the other stream before comes first.
  std::fflush(kind == QZConsoleKind::kErr ? stdout : stderr);
  std::vfprintf(stream, fmt, ap);
  std::fflush(stream);
}

// The sink's call with the values as a va_list.
void SinkCall(QZConsoleSink sink, QZConsoleKind kind, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sink(kind, fmt, ap);
  va_end(ap);
}

}  // namespace

const char* QZSourceName(const char* szSourceFileName) {
  if (szSourceFileName == nullptr) return "";
  const char* name = szSourceFileName;
  if (std::strncmp(name, "src/", 4) == 0) name += 4;
  // Searching on from each match leaves the last one: "/home/me/src/qz/src/common/net/qznet.cc"
  // becomes "common/net/qznet.cc".
  for (const char* at = std::strstr(name, "/src/"); at != nullptr; at = std::strstr(at + 1, "/src/")) name = at + 5;
  return name;
}

void QZSetConsoleSink(QZConsoleSink sink) { g_sink.store(sink, std::memory_order_release); }

void QZConsole(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Out(QZConsoleKind::kOut, fmt, ap);
  va_end(ap);
}

void QZConsoleV(const char* fmt, va_list ap) { Out(QZConsoleKind::kOut, fmt, ap); }

void QZConsoleErr(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Out(QZConsoleKind::kErr, fmt, ap);
  va_end(ap);
}

void QZConsoleText(QZConsoleKind kind, const char* text, std::size_t len) {
  if (text == nullptr) return;
  if (QZConsoleSink sink = g_sink.load(std::memory_order_acquire)) {
    // The text need not end in a zero byte, so a terminated copy is made. It goes through "%s" so
    // that percent signs in it are not taken as formats.
    const std::string copy(text, len);
    SinkCall(sink, kind, "%s", copy.c_str());
    return;
  }
  const int fd = kind == QZConsoleKind::kErr ? STDERR_FILENO : STDOUT_FILENO;
  // write() bypasses the stdio buffers, so earlier output must be flushed or it would appear after
  // this text.
  std::fflush(stdout);
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, text + done, len - done);
    // A short write continues with the remainder; an error drops the rest silently.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
