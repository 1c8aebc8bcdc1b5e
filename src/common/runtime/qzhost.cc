/*
 * Wraps the system's clock, address, thread and process calls behind small functions that return
 * plain text or numbers. Time texts share one layout: FormatTm writes it and ParseTime reads it
 * back, and the zone functions let mktime do the arithmetic on the parsed fields. Functions
 * without a caller's buffer answer from static storage, mostly a Slots ring that belongs to one
 * function and is shared by its threads. Values that are costly to find, such as the program name
 * and the process id, are kept for the life of the process.
 */
#include "common/runtime/qzhost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace {

constexpr int kSlots = 100;
constexpr long kDefaultStackSize = 262144;
constexpr char kDefaultIssueTemplate[] = "http://kb.localdomain/info/view.php?id=%s";

// Rotating result slots of one function; the counter wraps from 99 to 0.
template <int kSize>
struct Slots {
  char slot[kSlots][kSize];
  std::atomic<unsigned> next{0};
  // The atomic increment gives threads that call at the same moment different slots. The text in a
  // slot is not locked, so it lasts only until the ring comes round again.
  char* Take() { return slot[next.fetch_add(1) % kSlots]; }
};

void FormatTm(char* buf, int size, const struct tm& tm) {
  std::snprintf(buf, static_cast<std::size_t>(size), "%d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Fields that are missing from the text, or a null text, count as 0. "2020/07/01 10:00:00" gives
// tm_year 120 and tm_mon 6. With tm_isdst 0, mktime takes the text as standard time even in
// summer, and GetTimezoneOffset and GetTimeFromGMTString both rely on that.
struct tm ParseTime(const char* text) {
  struct tm tm {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (text) std::sscanf(text, "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = 0;
  return tm;
}

// Keeps at most size - 1 bytes so the terminator always fits: a slot of 256 holds 255 characters
// of a longer text.
void CopyCut(char* slot, int size, const std::string& s) {
  std::size_t n = s.size() < static_cast<std::size_t>(size - 1) ? s.size() : static_cast<std::size_t>(size - 1);
  std::memcpy(slot, s.data(), n);
  slot[n] = '\0';
}

}  // namespace

// A handled signal ends the wait early with -1 and errno EINTR; on Linux select is not restarted
// even when the handler was installed with SA_RESTART.
int ThreadSleep(long lSeconds, long lMicroseconds) {
  struct timeval tv;
  tv.tv_sec = lSeconds;
  tv.tv_usec = lMicroseconds;
  return select(0, nullptr, nullptr, nullptr, &tv);
}

namespace {

// The moment (0: now) as text, broken down by the conversion given.
char* TimeText(char* pszBuffer, time_t tTime, struct tm* (*breakDown)(const time_t*, struct tm*)) {
  // Because 0 stands for now, the epoch itself cannot be printed through this path.
  if (tTime == 0) tTime = std::time(nullptr);
  struct tm tm {};
  breakDown(&tTime, &tm);
  FormatTm(pszBuffer, kDateTimeTextSize, tm);
  return pszBuffer;
}

}  // namespace

char* GetDateTime(char* pszBuffer, time_t tTime) { return TimeText(pszBuffer, tTime, localtime_r); }

char* GetGMTStringFromTime(char* pszBuffer, time_t tTime) { return TimeText(pszBuffer, tTime, gmtime_r); }

char* GetCurrentDateTime() {
  static Slots<24> slots;
  char* slot = slots.Take();
  time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  FormatTm(slot, 24, tm);
  return slot;
}

char* GetCurrentDateTimeEx(char* pszBuffer) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FormatDateTimeEx(ts, pszBuffer);
}

char* FormatDateTimeEx(const struct timespec& ts, char* pszBuffer) {
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  char text[64];
  // The division drops the rest instead of rounding, so 999999999 ns prints as .999 and never as a
  // fourth digit.
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d.%03hu", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned short>(ts.tv_nsec / 1000000));
  // The text is built in a larger buffer and then cut to the caller's 24 bytes; a four-digit year
  // needs 19 characters plus 4 for the milliseconds, which just fits with the terminator.
  CopyCut(pszBuffer, kDateTimeExTextSize, text);
  return pszBuffer;
}

// Breaks one moment down as local time and as UTC, then reads both back as local time, so their
// difference is the offset. In JST-9, 09:00:05 against 00:00:05 gives 32400. The UTC fields are
// read as standard time while the local ones keep their own daylight flag, so a summer text in CET
// also gives 3600, not 7200.
long GetTimezoneOffset(const char* pszTime) {
  struct tm given = ParseTime(pszTime);
  time_t t = mktime(&given);
  struct tm local {}, utc {};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  utc.tm_isdst = 0;
  time_t a = mktime(&local);
  time_t b = mktime(&utc);
  return static_cast<long>(a - b);
}

time_t GetTimeFromGMTString(const char* pszTime) {
  struct tm given = ParseTime(pszTime);
  // mktime takes the UTC text for local standard time, which puts the result off by exactly the
  // standard offset. In JST-9 the text of 946684805 first gives 946652405, and adding 32400
  // restores it. An offset that included daylight saving would break this in summer.
  return mktime(&given) + GetTimezoneOffset(pszTime);
}

// Called directly it arms SIGALRM, and each delivery arms it again with the same flags. It does
// nothing else, so the signal merely interrupts a blocking call instead of ending the process.
void SleepHandler(int) {
  struct sigaction sa {};
  sa.sa_handler = SleepHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_ONSTACK;
  sigaction(SIGALRM, &sa, nullptr);
}

char* GetPeerIPEx(int hSocket, char* pszBuffer) {
  // Emptied first, so a failed lookup and a family without an IPv4 form both return "".
  pszBuffer[0] = '\0';
  struct sockaddr_storage ss {};
  socklen_t len = sizeof ss;
  if (getpeername(hSocket, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return pszBuffer;
  const unsigned char* b = nullptr;
  if (ss.ss_family == AF_INET) {
    b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<struct sockaddr_in*>(&ss)->sin_addr);
  } else if (ss.ss_family == AF_INET6) {
    const struct in6_addr& a6 = reinterpret_cast<struct sockaddr_in6*>(&ss)->sin6_addr;
    // An IPv4 client on an IPv6 socket appears as ::ffff:a.b.c.d, with its IPv4 address in the
    // last 4 of the 16 bytes. Other IPv6 addresses leave b null.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) b = a6.s6_addr + 12;
  }
  if (b) std::snprintf(pszBuffer, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return pszBuffer;
}

char* GetPeerIP(int hSocket) {
  // The next call on the same thread overwrites the text, so copy it before asking for a second
  // peer.
  thread_local char buffer[16];
  return GetPeerIPEx(hSocket, buffer);
}

std::uint32_t GetMyIPAddress(char* pszBuffer) {
  try {
    // Zeroed and passed one byte short, so a cut host name is still terminated.
    char name[100] = {};
    if (gethostname(name, sizeof name - 1) != 0) return static_cast<std::uint32_t>(errno);
    struct addrinfo hints {};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return QZ_HOST_NOT_FOUND;
    const unsigned char* b =
        reinterpret_cast<const unsigned char*>(&reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr);
    std::snprintf(pszBuffer, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    freeaddrinfo(res);
    return QZ_SUCCESS;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

int setThreadStackSize(const char* pszModule, pthread_attr_t* pAttr) {
  static std::atomic<bool> printed{false};
  // The exchange lets one call per process print, even when several threads start together.
  bool print = !printed.exchange(true);
  int rc = pthread_attr_init(pAttr);
  if (rc != 0) return rc;

  std::string moduleKey = std::string("POSIX_THREAD_ATTR_STACKSIZE.") + (pszModule ? pszModule : "");
  char value[64];
  jzGetPrivateProfileString("SYSTEM", moduleKey.c_str(), "", value, sizeof value, GetServerIniPath());
  bool fromModule = value[0] != '\0';
  if (!fromModule) {
    jzGetPrivateProfileString("SYSTEM", "POSIX_THREAD_ATTR_STACKSIZE", "", value, sizeof value, GetServerIniPath());
  }
  long kb = std::atol(value);
  // Rounded down to a multiple of 4 KB: 16383 becomes 16380 KB, or 16773120 bytes. An empty,
  // non-numeric, zero or negative setting gives the default.
  long wanted = kb > 0 ? (kb - kb % 4) * 1024 : kDefaultStackSize;
  if (print) {
    if (fromModule) {
      QZConsole("%s(%d): server.ini [System] %s=%ld (%s)\n", QZSourceName(__FILE__), __LINE__, moduleKey.c_str(), kb,
                pszModule ? pszModule : "");
    } else {
      QZConsole("%s(%d): server.ini [System] POSIX_THREAD_ATTR_STACKSIZE=%ld (KB)\n", QZSourceName(__FILE__), __LINE__,
                kb);
    }
  }
  std::size_t current = 0;
  pthread_attr_getstacksize(pAttr, &current);
  if (print) QZConsole("%s(%d): Old stack size = %ld\n", QZSourceName(__FILE__), __LINE__, static_cast<long>(current));
  // The size is only ever raised; a system default above the setting stays as it is.
  if (current < static_cast<std::size_t>(wanted)) {
    rc = pthread_attr_setstacksize(pAttr, static_cast<std::size_t>(wanted));
    if (print && rc == 0) QZConsole("%s(%d): New stack size = %ld\n", QZSourceName(__FILE__), __LINE__, wanted);
  }
  return rc;
}

const char* QZGetModuleFileName() {
  static std::once_flag once;
  static char name[128];
  // A failed attempt also counts as the one run, so the name then stays "" for the rest of the
  // process.
  std::call_once(once, [] {
    char cmd[128];
    // The id is anchored between leading blanks and a whitespace character, so 12 does not match
    // the line of 123.
    std::snprintf(cmd, sizeof cmd, "ps -e | grep -E '^ *%ld[[:space:]]'", static_cast<long>(getpid()));
    std::fflush(stdout);
    FILE* fp = popen(cmd, "r");
    if (fp == nullptr) {
      QZConsole("%s(%d): WARNING: Failed to run [%s] to get my program name.\n", QZSourceName(__FILE__), __LINE__, cmd);
      return;
    }
    char line[512];
    if (std::fgets(line, sizeof line, fp)) {
      std::string s = line;
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
      std::size_t sp = s.find_last_of(" \t");
      std::string last = sp == std::string::npos ? s : s.substr(sp + 1);
      CopyCut(name, sizeof name, last);
    }
    // Reads the pipe to its end so the command can finish writing before pclose waits for it.
    while (std::fgets(line, sizeof line, fp)) {
    }
    pclose(fp);
  });
  return name;
}

const char* GetIssueUrl(const char* pszID) {
  static std::mutex m;
  static std::string kept;  // the variable's value once it was found
  static Slots<kFormatterSlotSize> slots;
  std::string tmpl;
  {
    std::lock_guard<std::mutex> lock(m);
    // Only a non-empty variable is kept. Until one is found, each call looks again and uses the
    // built-in template.
    if (kept.empty()) {
      const char* env = std::getenv("PELLAVINE_KB_URL");
      if (env && *env) kept = env;
    }
    tmpl = kept.empty() ? kDefaultIssueTemplate : kept;
  }
  // The template comes from the environment: "%s" is replaced as text, never used as a format.
  std::size_t at = tmpl.find("%s");
  // Only the first "%s" is replaced, and a template without one is returned unchanged. tmpl is a
  // private copy, so the kept template still has its placeholder.
  if (at != std::string::npos) tmpl.replace(at, 2, pszID ? pszID : "");
  char* slot = slots.Take();
  CopyCut(slot, kFormatterSlotSize, tmpl);
  return slot;
}

const char* ConCatStringNumber(const char* pszText, int nNumber) {
  static Slots<kFormatterSlotSize> slots;
  char* slot = slots.Take();
  std::snprintf(slot, kFormatterSlotSize, "%s%d", pszText ? pszText : "", nNumber);
  return slot;
}

const char* ConCat(const char* pszText1, const char* pszText2) {
  static Slots<kFormatterSlotSize> slots;
  char* slot = slots.Take();
  std::snprintf(slot, kFormatterSlotSize, "%s%s", pszText1 ? pszText1 : "", pszText2 ? pszText2 : "");
  return slot;
}

pid_t QZProcessId() {
  static std::atomic<pid_t> pid{0};
  static std::once_flag once;
  std::call_once(once, [] {
    pid.store(getpid(), std::memory_order_relaxed);
    // fork copies the stored id into the child, where it would be the parent's. The handler runs
    // in the child before fork returns there, and as handlers are inherited, registering it once
    // also serves grandchildren.
    pthread_atfork(nullptr, nullptr, [] { pid.store(getpid(), std::memory_order_relaxed); });
  });
  return pid.load(std::memory_order_relaxed);
}
