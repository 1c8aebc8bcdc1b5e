/*
 * Turns printf-style calls into log text and appends it to a dated file named in server.ini, or
 * hands it to the console when no such file is set. Categorised calls meet in WriteLine, which
 * puts process, thread, time and source in front of the message; raw calls meet in WriteRaw, which
 * adds nothing. Both have the message formatted by FormatV and look up the target for each call,
 * so the file changes with the day. The process log and the restart history have fixed files and
 * no console fallback. Settings and version text are read once per process, while the module text
 * can be set again and has a mutex.
 */
#include "common/runtime/qzfileio.h"
#include "server/support/qzlog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzconsole.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzstring.h"
#include "common/runtime/switch_files.h"
#include "server/support/log_text.h"

namespace {

// Largest message a caller may ask room for (the memory wrappers' limit).
constexpr int kMaxMessageBuffer = 100000000;

// ---- process-wide state -------------------------------------------------

std::mutex g_moduleMutex;
// Kept with its trailing blank, so a line can put it straight before the next part; while it is
// empty it adds nothing, not even a gap.
char g_szModule[256] = "";

// The configured log name split at its last dot, so that the date can go between the halves:
// "/logs/app.log" gives base "/logs/app" and ext ".log", dot included.
struct LogFileName {
  std::string base;
  std::string ext;
};

// Read at the first use and then kept: a running process does not see a later edit of server.ini.
// A missing setting leaves both halves empty, which DailyLogPath reports as "no file".
const LogFileName& DailyLogSetting() {
  static LogFileName name;
  static std::once_flag once;
  std::call_once(once, [] {
    char value[256] = "";
    jzGetPrivateProfileString("system", "LEAVE_LOG_FILE", "", value, static_cast<int>(sizeof value),
                              GetServerIniPath());
    std::string v = value;
    const std::string::size_type dot = v.rfind('.');
    if (dot == std::string::npos) {
      name.base = v.substr(0, 256);
    } else {
      name.base = v.substr(0, dot).substr(0, 256);
      name.ext = v.substr(dot).substr(0, 256);
    }
  });
  return name;
}

// The first line of VERSION.txt with a blank added, or "" when the file is missing or that line is
// empty. The outcome of the first call holds for the life of the process, so a file put there
// later has no effect.
const std::string& VersionText() {
  static std::string text;
  static std::once_flag once;
  std::call_once(once, [] {
    char path[1024];
    // The file is looked for one level above the program directory: "/opt/app/bin" gives
    // "/opt/app/bin/../VERSION.txt".
    std::snprintf(path, sizeof path, "%s%c..%cVERSION.txt", GetBinDir(), '/', '/');
    FILE* fp = std::fopen(path, "r");
    if (fp == nullptr) return;
    char line[1024] = "";
    if (std::fgets(line, sizeof line, fp) != nullptr) {
      fnTrim(line);
      // Cuts the text to 78 characters. A shorter line already ends at its own NUL and is not
      // changed.
      line[78] = '\0';
      if (line[0] != '\0') text = std::string(line) + " ";
    }
    std::fclose(fp);
  });
  return text;
}

// The [system] text of a switch in server.ini ("" when missing).
std::string SystemSetting(const char* key, const char* dflt) {
  // Values longer than 63 characters do not fit here; the switches read through it are compared
  // with TRUE or FALSE.
  char value[64] = "";
  jzGetPrivateProfileString("system", key, dflt, value, static_cast<int>(sizeof value), GetServerIniPath());
  return value;
}

// Returns a copy made under the lock, so a line being put together does not change when
// SetMainModuleString runs in another thread.
std::string ModuleText() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  return g_szModule;
}

// ---- writing --------------------------------------------------------------

// Logs hold what the server did for whom: they are made 0640, and one
// found open to others (made by an older version) is closed to them.
bool AppendToFile(const char* path, const std::string& text) {
  // Opened anew for each message: a log that was moved or deleted meanwhile is simply created
  // again. A missing directory is not created, so the open fails and the text is not written.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  struct stat st;
  // Checked on the open descriptor, so it concerns the very file written to. The mask drops the
  // three bits for others and keeps the rest: 0644 becomes 0640, 0666 becomes 0660. A file of
  // another owner keeps its mode, and the text is appended either way.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0007) != 0 && st.st_uid == ::geteuid()) {
    (void)::fchmod(fd, st.st_mode & 07770);
  }
  // One write in practice, so concurrent appenders never split lines.
  bool ok = QZWriteFull(fd, text.data(), text.size());
  ::close(fd);
  return ok;
}

// Without a log file the lines are the program's console (its standard
// output, or the sink a library host set).
void WriteToStdout(const std::string& text) { QZConsoleText(QZConsoleKind::kOut, text.data(), text.size()); }

// printf into a std::string of at most `limit` characters; "" for a null
// format. Texts from outside reach a log only through the arguments: their
// control characters are escaped here, once, for every caller, so that no
// name can end a line or start a forged one (QZFormatLogText). A message
// cut short keeps the line end its format asks for, so the next line of
// the log still starts on its own line.
std::string FormatV(const char* fmt, va_list ap, size_t limit) { return QZFormatLogText(fmt, ap, limit); }

std::string Printf(const char* fmt, ...) QZ_LOG_PRINTF(1, 2);
// Formats in two passes, one to measure and one to write, so the result has no fixed length limit.
// A formatting error or an empty result gives "". Unlike FormatV it escapes nothing; it builds
// paths and line prefixes.
std::string Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring pass uses up the list it is given, so it gets a copy and ap stays fresh for the
  // second pass.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One more byte for the NUL that vsnprintf writes; the string is then given n characters
    // without it.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

// An empty result means "write to the console". The path is worked out at every call, so the first
// message after local midnight opens the new day's file without a restart. A relative setting is
// resolved against the current directory.
std::string DailyLogPath() {
  const LogFileName& setting = DailyLogSetting();
  if (setting.base.empty() && setting.ext.empty()) return std::string();
  time_t now = std::time(nullptr);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Month and day are padded to
  // two digits, so the names sort by day.
  return Printf("%s_%d%02d%02d%s", setting.base.c_str(), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                setting.ext.c_str());
}

// Builds and writes one categorised line. The result is 0 whether or not the line was written, so
// callers cannot learn of a failure from it.
int WriteLine(const char* lpszCategory, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID,
              int nMaxBufferLen, const char* lpszFormat, va_list marker) {
  try {
    const std::string logPath = DailyLogPath();
    if (lpszFormat == nullptr) return 0;

    const char* star = "";
    if (ulProcID != 0) {
      SetThreadLocalProcID(ulProcID);
    } else if ((ulProcID = GetThreadLocalProcID()) != 0) {
      star = "*";
    }

    // A caller's limit counts from 1 up to kMaxMessageBuffer. Anything else, such as the 0 passed
    // by the forms without a length, gives the default of QZ_LOG_MESSAGE_BUFFER - 1 characters.
    size_t limit = QZ_LOG_MESSAGE_BUFFER - 1;
    if (nMaxBufferLen > 0 && nMaxBufferLen <= kMaxMessageBuffer) limit = static_cast<size_t>(nMaxBufferLen);
    std::string message;
    try {
      message = FormatV(lpszFormat, marker, limit);
    } catch (const std::bad_alloc&) {
      message = FormatV(lpszFormat, marker, QZ_LOG_MESSAGE_BUFFER - 1);
    }

    char stamp[kDateTimeExTextSize + 16];
    GetCurrentDateTimeEx(stamp);
    const char* category = lpszCategory != nullptr ? lpszCategory : "";
    const char* source = QZSourceName(szSourceFileName);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    const unsigned long tid = static_cast<unsigned long>(pthread_self());

    // Carries its own trailing blank: id 7 gives "procid=7 ", and id 0 leaves no gap in the line.
    std::string procText = ulProcID != 0 ? Printf("%sprocid=%lu ", star, ulProcID) : std::string();
    if (!logPath.empty()) {
      // Module and version texts bring their own blanks, so their formats stand side by side. The
      // message is joined after formatting, so a percent sign in it is not read as a conversion;
      // no line end is added here, it has to come from the caller's format.
      const std::string line = Printf("p=%lu t=%lu %s %s%s%s(%d): %s %s", pid, tid, stamp, ModuleText().c_str(),
                                      GetProductVersionString(category), source, nSourceLineNo, category,
                                      procText.c_str()) +
                               message;
      // The result is dropped: when the file cannot be written, the line does not go to the
      // console instead.
      AppendToFile(logPath.c_str(), line);
    } else {
      // The same layout without the module text.
      const std::string line = Printf("p=%lu t=%lu %s %s%s(%d): %s %s", pid, tid, stamp,
                                      GetProductVersionString(category), source, nSourceLineNo, category,
                                      procText.c_str()) +
                               message;
      WriteToStdout(line);
    }
  } catch (...) {
    // Logging never disturbs its caller.
  }
  return 0;
}

// Writes the message alone. Returns 1 when it was appended or handed to the console, and 0 for a
// null format, a failed append or an exception.
int WriteRaw(const char* lpszFormat, va_list marker) {
  try {
    const std::string logPath = DailyLogPath();
    if (lpszFormat == nullptr) return 0;
    const std::string text = FormatV(lpszFormat, marker, QZ_LOG_MESSAGE_BUFFER - 1);
    if (logPath.empty()) {
      WriteToStdout(text);
      return 1;
    }
    return AppendToFile(logPath.c_str(), text) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The path has no date, so this log stays one file across days. It lies in "logs" beside the
// program directory: "/opt/app/bin" gives "/opt/app/bin/../logs/process.log".
std::string ProcessLogPath() {
  static std::string path;
  static std::once_flag once;
  std::call_once(once, [] { path = Printf("%s%c..%clogs%cprocess.log", GetBinDir(), '/', '/', '/'); });
  return path;
}

}  // namespace

// ---- categorised lines ------------------------------------------------------

#define QZ_LOG_FORWARD(category, file, line, procid, maxlen)                   \
  va_list ap;                                                                  \
  va_start(ap, lpszFormat);                                                    \
  int rc = WriteLine(category, file, line, procid, maxlen, lpszFormat, ap);    \
  va_end(ap);                                                                  \
  return rc

// The forms from here on differ in category and in whether they pass on a process id and a length;
// 0 stands for "not given". The macro declares variables and returns, so it must be the last
// statement of each body.
int xINFO(const char* szSourceFileName, int nSourceLineNo, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("INFO", szSourceFileName, nSourceLineNo, 0, 0);
}
int xINFO(const char* szSourceFileName, int nSourceLineNo, int nMaxBufferLen, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("INFO", szSourceFileName, nSourceLineNo, 0, nMaxBufferLen);
}
int xERR(const char* szSourceFileName, int nSourceLineNo, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("ERR", szSourceFileName, nSourceLineNo, 0, 0);
}
int xERR(const char* szSourceFileName, int nSourceLineNo, int nMaxBufferLen, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("ERR", szSourceFileName, nSourceLineNo, 0, nMaxBufferLen);
}
// The parentheses keep a function-like macro of the same name from being expanded at this
// definition.
int(xDBG)(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, const char* lpszFormat, ...) {
  // Level 0 ends the call before any formatting. Every other level writes; the value is not
  // compared with a threshold.
  if (uwLogLevel == 0) return 0;
  QZ_LOG_FORWARD("DBG", szSourceFileName, nSourceLineNo, 0, 0);
}
int(xDBG)(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, int nMaxBufferLen, const char* lpszFormat, ...) {
  if (uwLogLevel == 0) return 0;
  QZ_LOG_FORWARD("DBG", szSourceFileName, nSourceLineNo, 0, nMaxBufferLen);
}
int xINFOEX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("INFO", szSourceFileName, nSourceLineNo, ulProcID, 0);
}
int xINFOEX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, int nMaxBufferLen,
            const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("INFO", szSourceFileName, nSourceLineNo, ulProcID, nMaxBufferLen);
}
int xERREX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("ERR", szSourceFileName, nSourceLineNo, ulProcID, 0);
}
int xERREX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, int nMaxBufferLen,
           const char* lpszFormat, ...) {
  QZ_LOG_FORWARD("ERR", szSourceFileName, nSourceLineNo, ulProcID, nMaxBufferLen);
}
int(xDBGEX)(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, const char* lpszFormat, ...) {
  if (uwLogLevel == 0) return 0;
  QZ_LOG_FORWARD("DBG", szSourceFileName, nSourceLineNo, ulProcID, 0);
}
int(xDBGEX)(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, int nMaxBufferLen,
           const char* lpszFormat, ...) {
  if (uwLogLevel == 0) return 0;
  QZ_LOG_FORWARD("DBG", szSourceFileName, nSourceLineNo, ulProcID, nMaxBufferLen);
}
// The category comes from the caller and the level is ignored, so a "DBG" line sent this way is
// written even at level 0. The category "ERR" also brings in the version text.
int xLOG(const char* lpszCategory, UWORD, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID,
         const char* lpszFormat, ...) {
  QZ_LOG_FORWARD(lpszCategory, szSourceFileName, nSourceLineNo, ulProcID, 0);
}
int xLOG(const char* lpszCategory, UWORD, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID,
         int nMaxBufferLen, const char* lpszFormat, ...) {
  QZ_LOG_FORWARD(lpszCategory, szSourceFileName, nSourceLineNo, ulProcID, nMaxBufferLen);
}

#undef QZ_LOG_FORWARD

// ---- raw lines ----------------------------------------------------------------

int LOGFixed(ULONG, UWORD, const char* lpszFormat, va_list marker) { return WriteRaw(lpszFormat, marker); }

// A call that is switched off returns 1, the same as a written one, so callers do not take it for
// a failure. The guard is tested before the arguments are touched.
#define QZ_RAW_FORWARD(guard)            \
  if (!(guard)) return 1;                \
  va_list ap;                            \
  va_start(ap, lpszFormat);              \
  int rc = WriteRaw(lpszFormat, ap);     \
  va_end(ap);                            \
  return rc

// The leading ULONG of the first form is not printed. LOGErr writes exactly what LOGPrint writes,
// with no mark that it is an error.
int LOGPrint(ULONG, const char* lpszFormat, ...) { QZ_RAW_FORWARD(true); }
int LOGPrint(const char* lpszFormat, ...) { QZ_RAW_FORWARD(true); }
int LOGErr(ULONG, const char* lpszFormat, ...) { QZ_RAW_FORWARD(true); }
int LOGErr(const char* lpszFormat, ...) { QZ_RAW_FORWARD(true); }
int LOGMsg(ULONG, const char* lpszFormat, ...) { QZ_RAW_FORWARD(GetLOGMsgFlag()); }
int LOGMsg(const char* lpszFormat, ...) { QZ_RAW_FORWARD(GetLOGMsgFlag()); }
int LOGPerformance(ULONG, const char* lpszFormat, ...) { QZ_RAW_FORWARD(GetLOGPerformanceFlag()); }
int LOGPerformance(const char* lpszFormat, ...) { QZ_RAW_FORWARD(GetLOGPerformanceFlag()); }

#undef QZ_RAW_FORWARD

// On unless the setting is FALSE in upper or lower case: a missing value or "OFF" leaves messages
// on. Read once, at the first call.
int GetLOGMsgFlag() {
  static const int on = strcasecmp(SystemSetting("LOG_MESSAGE", "TRUE").c_str(), "FALSE") == 0 ? 0 : 1;
  return on;
}

// The other way round from GetLOGMsgFlag: off unless the setting is TRUE, so "1" or "YES" leaves
// it off.
int GetLOGPerformanceFlag() {
  static const int on = strcasecmp(SystemSetting("LOG_PERFORMANCE", "FALSE").c_str(), "TRUE") == 0 ? 1 : 0;
  return on;
}

// ---- process log and restart history --------------------------------------

int ProcessLOGFixed(ULONG, UWORD, const char* lpszFormat, va_list marker) {
  // Takes no account of the daily log setting: the text goes to process.log or, when that cannot
  // be opened, nowhere, and the result is 0.
  try {
    if (lpszFormat == nullptr) return 0;
    const std::string text = FormatV(lpszFormat, marker, QZ_LOG_MESSAGE_BUFFER - 1);
    return AppendToFile(ProcessLogPath().c_str(), text) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int ProcessLOGPrint(const char* lpszFormat, ...) {
  va_list ap;
  va_start(ap, lpszFormat);
  // The two numbers fill unnamed parameters and have no effect.
  int rc = ProcessLOGFixed(0, 200, lpszFormat, ap);
  va_end(ap);
  return rc;
}

// Adds one entry to runhistory.log in the program directory itself. ctime_r ends its text with a
// line end of its own, so the one in the format leaves an empty line after each entry.
void SaveRestartLog(const char* lpszModuleName) {
  try {
    const std::string path = Printf("%s%crunhistory.log", GetBinDir(), '/');
    time_t now = std::time(nullptr);
    char when[64] = "";
    if (ctime_r(&now, when) == nullptr) when[0] = '\0';
    AppendToFile(path.c_str(), Printf("%s restarted %s\n", lpszModuleName != nullptr ? lpszModuleName : "", when));
  } catch (...) {
  }
}

// ---- module, version and switches --------------------------------------------

void SetMainModuleString(const char* pszMainModuleString) {
  // A null name keeps the text set before.
  if (pszMainModuleString == nullptr) return;
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  std::snprintf(g_szModule, sizeof g_szModule, "%s ", pszMainModuleString);
}

void SetMainModuleString(const char* pszMainModuleString, const char* pszAdditionalInfo) {
  if (pszAdditionalInfo == nullptr) {
    // Called before the lock is taken, because that form locks the same mutex and std::mutex must
    // not be locked twice by one thread.
    SetMainModuleString(pszMainModuleString);
    return;
  }
  if (pszMainModuleString == nullptr) return;
  // Only the part after the last backslash is kept: "C:\cfg\a.ini" gives "a.ini". Forward slashes
  // do not count, so "/cfg/a.ini" stays whole.
  const char* slash = std::strrchr(pszAdditionalInfo, '\\');
  const char* info = slash != nullptr ? slash + 1 : pszAdditionalInfo;
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  std::snprintf(g_szModule, sizeof g_szModule, "%s %s ", pszMainModuleString, info);
}

const char* GetMainModuleString() {
  // The text is set during start-up before other threads log; callers that
  // format it get a stable buffer.
  return g_szModule;
}

// The comparison is exact, so "err" gets no version. The pointer leads into a static string that
// does not change after its first reading, so it stays valid and must not be freed.
const char* GetProductVersionString(const char* lpszCategory) {
  if (lpszCategory == nullptr || std::strcmp(lpszCategory, "ERR") != 0) return "";
  return VersionText().c_str();
}

// The caller's buffer must hold at least 257 bytes; a longer path is cut to 256 characters. An
// empty text means that lines go to the console.
char* GetLogFile(char* lpszFileName) {
  if (lpszFileName == nullptr) return lpszFileName;
  try {
    const std::string path = DailyLogPath();
    std::snprintf(lpszFileName, 257, "%s", path.c_str());
  } catch (...) {
    lpszFileName[0] = '\0';
  }
  return lpszFileName;
}

// Written as a raw line. A null version is replaced by the built-in QZ_PRODUCT_VERSION, not by the
// text of VERSION.txt.
void DisplayVersionString(const char* pszModule, const char* pszVersion) {
  LOGPrint("%s: %s\n", pszModule != nullptr ? pszModule : "", pszVersion != nullptr ? pszVersion : QZ_PRODUCT_VERSION);
}

int GetDebugFlag(const char* s) {
  if (s == nullptr) {
    std::printf("_GET_DEBUG_FLAG: s is NULL\n");
    return 0;
  }
  // Looked for at every call: operators make and remove the files while
  // the programs run.
  return SwitchFileExists(GetBinDir(), s) ? 1 : 0;
}

// Writes the seconds from start to end into buf, which must hold at least 32 bytes, and returns
// buf.
char* GetElapsedTimeText(const struct timeval& start, const struct timeval& end, char* buf) {
  long long d = static_cast<long long>(end.tv_sec) - static_cast<long long>(start.tv_sec);
  long long us = static_cast<long long>(end.tv_usec) - static_cast<long long>(start.tv_usec);
  // Tested on the difference of the whole seconds, before the borrow below: from 0.9 to 1000.1
  // seconds d is 1000, so the text is "over 999" although 999.2 have passed.
  if (d >= 1000) {
    std::snprintf(buf, 32, "over 999");
  } else if (d < 0 || (d == 0 && us < 0)) {
    // The clock went back (also by less than a second).
    std::snprintf(buf, 32, "under 0");
  } else {
    // Borrows a second when the microseconds are negative: from 5.900000 to 7.100000, d = 2 and us
    // = -800000 become 1 and 200000, printed as "  1.200000". A d of 0 with negative us was
    // handled above, so d cannot drop below 0.
    if (us < 0) {
      --d;
      us += 1000000;
    }
    // With d between 0 and 999 the text is always ten characters wide, so columns line up.
    std::snprintf(buf, 32, "%3d.%06d", static_cast<int>(d), static_cast<int>(us));
  }
  return buf;
}

// The remembered process-instance id is not kept: pool threads serve many
// requests, and a stale id would mark unrelated lines.
void SetThreadLocalProcID(ULONG) {}
// 0 means "no id", so WriteLine prints a procid only for calls that pass one.
ULONG GetThreadLocalProcID() { return 0; }

// Accepted without effect: neither the mode nor the level changes what is logged here.
void SetServiceMode(int) {}
void SetLogLevel(UWORD) {}
