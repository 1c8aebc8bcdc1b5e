/*
 * Passes the adapter's log lines, settings, login entries, thread ids and times on to or from the
 * process-wide helpers. The log sink and the login source can be swapped at run time, each under
 * its own mutex. The sink runs with its mutex held, while the login source is copied and runs
 * after the mutex is released.
 */
#include "server/dbadapter/oraenv.h"

#include "common/runtime/qzhost.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbadapter/rdb_sql.h"
#include "server/support/login_data.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qzora {

namespace {

std::mutex g_log_mutex;
LogSink g_log_sink;
std::mutex g_login_mutex;
LoginSource g_login_source;

// The entry of the login data file.
std::uint32_t LoginFileEntry(const std::string& key, LoginEntry& out) {
  // Each buffer has one byte for the terminator: 50 password characters need 51. A pipe name over
  // 128 characters is cut.
  char user[256] = {0};
  char password[51] = {0};
  char connect[256] = {0};
  char dbname[256] = {0};
  char pipe[129] = {0};
  std::snprintf(pipe, sizeof pipe, "%s", key.c_str());
  std::uint32_t rc = ::GetLoginInfo(user, password, connect, dbname, pipe);
  if (rc == 0) {
    out.user = user;
    out.password = password;
    out.connect = connect;
    out.dbname = dbname;
  }
  // The password copy on the stack is not left behind.
  volatile char* p = password;
  // Writes through a volatile pointer are kept, whereas a plain memset of a dying buffer may be
  // optimized away.
  for (std::size_t i = 0; i < sizeof password; ++i) p[i] = 0;
  return rc;
}

}  // namespace

void Log(LogLevel level, const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  // Text past 4095 characters is cut.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // No whole session key or password hash reaches a log line.
  std::string line = MaskSecretsInText(buf);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Held during the sink call too, so lines do not mix; a sink that itself calls Log would
  // deadlock.
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log_sink) {
    g_log_sink(level, line);
    return;
  }
  const char* tag = level == LogLevel::kError ? "ERR" : level == LogLevel::kInfo ? "INFO" : "DBG";
  LogLine(tag, __FILE__, __LINE__, "%s\n", line.c_str());
}

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_sink = std::move(sink);
}

std::string BinDir() { return GetBinDir(); }

std::string GetSetting(const char* section, const char* key, const char* def) {
  char buf[1024];
  jzGetPrivateProfileString(section, key, def, buf, sizeof buf, GetServerIniPath());
  return buf;
}

std::uint32_t GetSettingNumber(const char* section, const char* key, const char* def) {
  std::string v = GetSetting(section, key, def);
  // Reading stops at the first character that is no digit: "120s" gives 120.
  return static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
}


std::uint32_t GetLoginInfo(const std::string& key, LoginEntry& out) {
  LoginSource source;
  {
    std::lock_guard<std::mutex> lock(g_login_mutex);
    // Copied so that a slow source does not hold the mutex and may itself call SetLoginSource.
    source = g_login_source;
  }
  return source ? source(key, out) : LoginFileEntry(key, out);
}

void SetLoginSource(LoginSource source) {
  std::lock_guard<std::mutex> lock(g_login_mutex);
  g_login_source = std::move(source);
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::string CurrentDateTimeEx() {
  char buf[64] = {0};
  GetCurrentDateTimeEx(buf);
  return buf;
}

}  // namespace qzora
