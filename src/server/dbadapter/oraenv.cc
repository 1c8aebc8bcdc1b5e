#include "server/dbadapter/oraenv.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

namespace qzora {

namespace {

std::mutex g_log_mutex;
LogSink g_log_sink;
std::mutex g_login_mutex;
LoginSource g_login_source;

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The login file's own reader is not part of the adapter; without one set,
// the key has no entry.
std::uint32_t NoLoginEntry(const std::string&, LoginEntry&) { return 1210; }

}  // namespace

void Log(LogLevel level, const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string line(buf);
  while (!line.empty() && line.back() == '\n') line.pop_back();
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

std::string BinDir() {
  const char* dir = std::getenv("CORVANE");
  if (dir != nullptr && *dir != '\0') {
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

std::string GetSetting(const char* section, const char* key, const char* def) {
  std::ifstream in(BinDir() + "/server.ini");
  if (!in) return def;
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      std::size_t close = t.find(']');
      in_section = close != std::string::npos && EqualNoCase(Trim(t.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (EqualNoCase(Trim(t.substr(0, eq)), key)) return Trim(t.substr(eq + 1));
  }
  return def;
}

std::uint32_t GetSettingNumber(const char* section, const char* key, const char* def) {
  std::string v = GetSetting(section, key, def);
  return static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
}


std::uint32_t GetLoginInfo(const std::string& key, LoginEntry& out) {
  LoginSource source;
  {
    std::lock_guard<std::mutex> lock(g_login_mutex);
    source = g_login_source;
  }
  return source ? source(key, out) : NoLoginEntry(key, out);
}

void SetLoginSource(LoginSource source) {
  std::lock_guard<std::mutex> lock(g_login_mutex);
  g_login_source = std::move(source);
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::string CurrentDateTimeEx() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d.%03hu", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                static_cast<unsigned short>(tv.tv_usec / 1000));
  return buf;
}

}  // namespace qzora
