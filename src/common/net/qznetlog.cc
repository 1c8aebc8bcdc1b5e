#include "common/net/qznetlog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/runtime/qzmemory.h"
#include "common/runtime/qzerror.h"

namespace {

constexpr int kMessageMax = 16384;  // 16383 characters and the terminator
constexpr int kHostMax = 259;

// Which of the two logs one logging function writes to, found on its first call.
struct LogTargets {
  std::once_flag once;
  bool error = false;
  bool debug = false;
  char errorPath[kQZNetLogPathMax] = "";
  char debugPath[kQZNetLogPathMax] = "";
};

LogTargets g_errorTargets;
LogTargets g_infoTargets;
LogTargets g_debugTargets;

void Resolve(LogTargets& t, bool useErrorLog) {
  std::call_once(t.once, [&] {
    if (useErrorLog) t.error = getLogFileNameIfExists("qznetapi", "-error", t.errorPath) == 1;
    t.debug = getLogFileNameIfExists("qznetapi", "", t.debugPath) == 1;
  });
}

int WriteLines(LogTargets& t, bool useErrorLog, char type, const char* fmt, va_list ap) {
  Resolve(t, useErrorLog);
  if (!t.error && !t.debug) return 0;
  char message[kMessageMax];
  std::vsnprintf(message, sizeof message, fmt ? fmt : "", ap);
  std::size_t len = std::strlen(message);
  if (len > 0 && message[len - 1] == '\n') message[len - 1] = '\0';
  const char* when = __timestamp();
  unsigned long tid = static_cast<unsigned long>(pthread_self());
  if (t.error) _appendLog(t.errorPath, tid, when, type, message);
  if (t.debug) _appendLog(t.debugPath, tid, when, type, message);
  return 0;
}

char* CopyN(const char* p, std::size_t n) {
  char* out = static_cast<char*>(VyMalloc(n + 1));
  if (out != nullptr) std::memcpy(out, p, n);
  return out;
}

void Lower(char* p) {
  for (; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// Case-insensitive search.
const char* FindNoCase(const char* hay, const char* needle) {
  std::size_t n = std::strlen(needle);
  for (; *hay; ++hay) {
    if (strncasecmp(hay, needle, n) == 0) return hay;
  }
  return n == 0 ? hay : nullptr;
}

}  // namespace

int __error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = WriteLines(g_errorTargets, true, 'E', fmt, ap);
  va_end(ap);
  return rc;
}

int __info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = WriteLines(g_infoTargets, true, 'I', fmt, ap);
  va_end(ap);
  return rc;
}

int __debug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = WriteLines(g_debugTargets, false, 'D', fmt, ap);
  va_end(ap);
  return rc;
}

const char* __timestamp() {
  static char slots[10][20];
  static std::atomic<unsigned> next{0};
  char* slot = slots[next.fetch_add(1) % 10];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  if (std::strftime(slot, 20, "%Y-%m-%d %H:%M:%S", &tmv) == 0) slot[0] = '\0';
  return slot;
}

void _appendLog(const char* fileName, unsigned long threadId, const char* timeStamp, char cLogType,
                const char* message) {
  if (fileName == nullptr) return;
  struct stat st;
  if (stat(fileName, &st) != 0) return;
  FILE* f = std::fopen(fileName, "a");
  if (f == nullptr) return;
  if (message == nullptr || *message == '\0') {
    std::fputs("\n", f);
  } else {
    std::fprintf(f, "%lu %s %c %s\n", threadId, timeStamp ? timeStamp : "", cLogType, message);
  }
  std::fclose(f);
}

int _GetTempPath(int /*nBufferLen*/, char* pszBuffer) {
  std::snprintf(pszBuffer, kQZTempPathMax, "/tmp/%d", static_cast<int>(getuid()));
  struct stat st;
  if (lstat(pszBuffer, &st) != 0) {
    mkdir(pszBuffer, 0700);
    if (lstat(pszBuffer, &st) != 0) return 0;
  }
  // The logs there are this user's: a directory somebody else made is not
  // used, and one of ours that others may enter is closed to them.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return 0;
  if ((st.st_mode & 0077) != 0 && chmod(pszBuffer, 0700) != 0) return 0;
  return static_cast<int>(std::strlen(pszBuffer));
}

int getLogFileNameIfExists(const char* baseName, const char* additionalName, char* pszLogFileName) {
  char dir[kQZTempPathMax];
  if (_GetTempPath(kQZTempPathMax, dir) == 0) return 0;
  char path[kQZNetLogPathMax];
  int n = std::snprintf(path, sizeof path, "%s%c%s%s.log", dir, '/', baseName ? baseName : "",
                        additionalName ? additionalName : "");
  if (n < 0 || n >= static_cast<int>(sizeof path)) return 0;
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  std::memcpy(pszLogFileName, path, static_cast<std::size_t>(n) + 1);
  return 1;
}

std::uint32_t SplitURI(const char* szURI, int* pbSSL, char** ppszHost, char** ppszURL) {
  if (pbSSL != nullptr) *pbSSL = 0;
  if (szURI == nullptr) return 0;
  const char* slash = std::strchr(szURI, '/');
  if (slash == nullptr || slash[1] != '/' || FindNoCase(szURI, "http") == nullptr) return 0;
  if (pbSSL != nullptr && FindNoCase(szURI, "https://") != nullptr) *pbSSL = 1;
  const char* host = slash + 2;
  const char* path = std::strchr(host, '/');
  if (path == nullptr) {
    *ppszHost = nullptr;
    *ppszURL = nullptr;
    return QZ_INVALID_URI;
  }
  std::size_t hostLen = static_cast<std::size_t>(path - host);
  if (hostLen > kHostMax) hostLen = kHostMax;
  char* h = CopyN(host, hostLen);
  char* u = QZStrDup(path);
  if (h == nullptr || u == nullptr) {
    VyFree(h);
    VyFree(u);
    return QZ_INSUFFICIENT_MEMORY;
  }
  *ppszHost = h;
  *ppszURL = u;
  return 0;
}

const char* Tokenizer(const char* pStart, const char* pLookFor) {
  if (pStart == nullptr || pLookFor == nullptr || *pLookFor == '\0') return nullptr;
  const char* p = std::strchr(pStart, *pLookFor);
  return p ? p + 1 : nullptr;
}

char* InStr(int nStartAt, const char* szSource, const char* szLookFor, int bCaseSensitive,
            int /*bInclude*/) {
  if (szSource == nullptr || szLookFor == nullptr || nStartAt < 0) return nullptr;
  std::size_t len = std::strlen(szSource);
  if (static_cast<std::size_t>(nStartAt) >= len) return nullptr;
  char* src = QZStrDup(szSource);
  char* what = QZStrDup(szLookFor);
  char* result = nullptr;
  if (src != nullptr && (what != nullptr || *szLookFor == '\0')) {
    if (!bCaseSensitive) {
      Lower(src);
      if (what) Lower(what);
    }
    const char* hit = std::strstr(src + nStartAt, what ? what : "");
    if (hit != nullptr) result = QZStrDup(hit);
  }
  VyFree(src);
  VyFree(what);
  return result;
}

char* QZStrDup(const char* szSource) {
  if (szSource == nullptr) return nullptr;
  return CopyN(szSource, std::strlen(szSource));
}

char* Left(char* szString, int nPos) {
  if (nPos <= 0 || szString == nullptr) return szString;
  return CopyN(szString, strnlen(szString, static_cast<std::size_t>(nPos)));
}

long stol(const char* pBuf) {
  long v = 0;
  if (pBuf == nullptr) return 0;
  for (; *pBuf >= '0' && *pBuf <= '9'; ++pBuf) {
    if (v > (__LONG_MAX__ - 9) / 10) break;  // no overflow on absurd input
    v = v * 10 + (*pBuf - '0');
  }
  return v;
}
