// What the adapter's pool, login and transaction code needs of the process
// around it, in one place: log lines (with a sink for tests), server.ini
// values, the login entry of a pipe name (replaceable for tests) and times.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "server/dbadapter/channel_log.h"

namespace qzora {

enum class LogLevel { kError, kInfo, kDebug };

// One log line (printf format), written by the adapter's log writer unless a
// sink is set; session keys and password hashes in it are masked first
// (MaskSecretsInText).
void Log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Receives every line instead of standard error (tests); empty restores it.
using LogSink = std::function<void(LogLevel, const std::string&)>;
void SetLogSink(LogSink sink);

// Program directory: environment CORVANE, else the current directory.
std::string BinDir();
// A server.ini value of the program directory; section and key without
// regard to case; the default when the file, section or key is missing.
std::string GetSetting(const char* section, const char* key, const char* def);
// A setting read as a decimal number (no digits give 0).
std::uint32_t GetSettingNumber(const char* section, const char* key, const char* def);
// DebugFlag(name): see channel_log.h.

// The login entry of a pipe name.
struct LoginEntry {
  std::string user;      // up to 255 characters
  std::string password;  // up to 50 characters
  std::string connect;   // up to 255 characters; "local" for the local server
  std::string dbname;    // up to 255 characters
};
// 0, or 1210 when the login data hold no entry for the key.
using LoginSource = std::function<std::uint32_t(const std::string& key, LoginEntry& out)>;
std::uint32_t GetLoginInfo(const std::string& key, LoginEntry& out);
// Replaces where login entries come from; empty restores the default.
void SetLoginSource(LoginSource source);

// The calling thread's system-wide id (owner ids of pool sessions).
std::uint32_t CurrentThreadId();

// Local time as "%d/%02d/%02d %02d:%02d:%02d.%03hu".
std::string CurrentDateTimeEx();

}  // namespace qzora
