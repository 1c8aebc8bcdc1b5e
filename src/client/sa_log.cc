#include "client/sa_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "server/support/log_text.h"

namespace {

// Longest message text of one call (the rest is cut).
constexpr std::size_t kMessageMax = 16383;

std::mutex g_pathMutex;
char g_szSALogPath[256] = "";

// The message log's sink: -1 while standard output serves.
std::mutex g_sinkMutex;
int g_sink = -1;

// The text of a message not yet ended by a newline, per thread.
thread_local std::string t_pending;

// A regular file of this user, opened for appending without following a
// link; -1 otherwise.
int OpenOwned(const char* path, bool create) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (create) flags |= O_CREAT;
  int fd = ::open(path, flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Chooses the sink while none is open (under g_sinkMutex).
void ChooseSink() {
  if (g_sink >= 0) return;
  int fd = OpenOwned("/tmp/qzsa.log", false);
  std::string name = "/tmp/qzsa.log";
  if (fd < 0) {
    char file[300] = "";
    SAUTIL_GetLogFile(file, sizeof file);
    name = file;
    if (!name.empty()) fd = OpenOwned(file, true);
  }
  if (fd < 0) return;
  // A new log for the process: the earlier content goes.
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  std::printf("[QZSA] LogFile = [%s]\n", name.c_str());
  std::fflush(stdout);
  g_sink = fd;
}

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void LogV(const char* fmt, va_list ap) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  ChooseSink();
  if (fmt == nullptr) return;
  // Texts from outside (names, addresses, server answers) come through the
  // arguments: their control characters are escaped, so none can forge a
  // line.
  t_pending += QZFormatLogText(fmt, ap, kMessageMax);
  const std::size_t end = t_pending.rfind('\n');
  if (end == std::string::npos) return;
  // Whole lines only, in one write.
  const std::string lines = t_pending.substr(0, end + 1);
  t_pending.erase(0, end + 1);
  if (g_sink >= 0) {
    WriteAll(g_sink, lines);
  } else {
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
  }
}

// A line writer's targets: decided once per writer and process. A child
// made by fork is another process: it decides again at its first line
// (a fork handler sets the writers back), as it would after its own start.
struct Target {
  std::atomic<int> state{0};  // 0 undecided, 1 deciding, 2 decided
  bool present = false;
  char path[300] = "";
};
Target g_debugOfInfo, g_errorOfInfo, g_debugOfError, g_errorOfError, g_debugOfDebug;

// Only plain stores: it runs in the child right after fork.
void UndecideAfterFork() {
  for (Target* t : {&g_debugOfInfo, &g_errorOfInfo, &g_debugOfError, &g_errorOfError, &g_debugOfDebug}) {
    t->present = false;
    t->state.store(0, std::memory_order_relaxed);
  }
}

void Decide(Target& t, const char* additional) {
  static std::once_flag handler;
  std::call_once(handler, [] { ::pthread_atfork(nullptr, nullptr, UndecideAfterFork); });
  if (t.state.load(std::memory_order_acquire) == 2) return;
  int undecided = 0;
  if (t.state.compare_exchange_strong(undecided, 1, std::memory_order_acq_rel)) {
    t.present = getLogFileNameIfExists("qzsa", additional, t.path, sizeof t.path) == 1;
    t.state.store(2, std::memory_order_release);
    return;
  }
  while (t.state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
}

void WriteLine(Target& t, char letter, const char* message) {
  if (!t.present) return;
  std::string msg = message;
  if (!msg.empty() && msg.back() == '\n') msg.pop_back();
  char head[128];
  std::snprintf(head, sizeof head, "%lu %s %c ", SAThreadId(), timestamp(), letter);
  const std::string line = head + msg + "\n";
  int fd = OpenOwned(t.path, false);
  if (fd < 0) return;
  WriteAll(fd, line);
  ::close(fd);
}

// The line is formatted only when one of its targets exists.
void LineV(char letter, const char* fmt, va_list ap) {
  if (letter == 'D') {
    Decide(g_debugOfDebug, "");
    if (!g_debugOfDebug.present) return;
    WriteLine(g_debugOfDebug, letter, QZFormatLogText(fmt != nullptr ? fmt : "", ap, kMessageMax).c_str());
    return;
  }
  Target& dbg = letter == 'I' ? g_debugOfInfo : g_debugOfError;
  Target& err = letter == 'I' ? g_errorOfInfo : g_errorOfError;
  Decide(err, "-error");
  Decide(dbg, "");
  if (!err.present && !dbg.present) return;
  const std::string text = QZFormatLogText(fmt != nullptr ? fmt : "", ap, kMessageMax);
  WriteLine(err, letter, text.c_str());
  WriteLine(dbg, letter, text.c_str());
}

}  // namespace

extern "C" void SASetLogPath(const char* pszPath) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  std::snprintf(g_szSALogPath, sizeof g_szSALogPath, "%s",
                pszPath != nullptr && std::strlen(pszPath) < sizeof g_szSALogPath ? pszPath : "");
}

void SAGetLogPath(char* pszPath, std::size_t ulSize) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (ulSize > 0) std::snprintf(pszPath, ulSize, "%s", g_szSALogPath);
}

void SAUTIL_GetLogFile(char* szFileName, std::size_t ulSize) {
  char dir[256];
  SAGetLogPath(dir, sizeof dir);
  if (ulSize == 0) return;
  if (dir[0] == '\0' || std::strlen(dir) + 10 > ulSize) {
    szFileName[0] = '\0';
    return;
  }
  std::snprintf(szFileName, ulSize, "%s/qzsa.log", dir);
}

void SA_LOGErr(const char* pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  LogV(pszFormat, ap);
  va_end(ap);
}

void SA_LOGErrV(const char* pszFormat, va_list ap) { LogV(pszFormat, ap); }

void SAConsoleToLog(QZConsoleKind, const char* fmt, va_list ap) { LogV(fmt, ap); }

void SA_LOGPrint(const char* pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  LogV(pszFormat, ap);
  va_end(ap);
}

void info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LineV('I', fmt, ap);
  va_end(ap);
}
void error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LineV('E', fmt, ap);
  va_end(ap);
}
void debug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LineV('D', fmt, ap);
  va_end(ap);
}

int _GetTempPath(std::size_t nBufferLen, char* pszBuffer) {
  char dir[64];
  std::snprintf(dir, sizeof dir, "/tmp/%lu", static_cast<unsigned long>(::getuid()));
  ::mkdir(dir, 0700);
  struct stat st {};
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return 0;
  const int n = static_cast<int>(std::strlen(dir));
  if (static_cast<std::size_t>(n) >= nBufferLen) return 0;
  std::memcpy(pszBuffer, dir, static_cast<std::size_t>(n) + 1);
  return n;
}

int getLogFileNameIfExists(const char* baseName, const char* additionalName, char* pszLogFileName,
                           std::size_t ulSize) {
  char dir[64];
  if (_GetTempPath(sizeof dir, dir) == 0) return 0;
  std::snprintf(pszLogFileName, ulSize, "%s%c%s%s.log", dir, '/', baseName, additionalName);
  struct stat st {};
  return ::lstat(pszLogFileName, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() ? 1 : 0;
}

const char* timestamp() {
  thread_local char text[80];
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

unsigned long SAThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }
