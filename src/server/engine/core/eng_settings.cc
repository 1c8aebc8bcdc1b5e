/*
 * Looks up engine options in server.ini and qzsystem.ini and turns their text into flags, numbers,
 * paths and strings. A getter reads through ServerIni or SystemIni, converts the text with Is or
 * Number where needed, and keeps the result in its own static Once. An edited INI file therefore
 * takes effect for a value already read only in a new process; uReadLoginAsAllowed is the
 * exception and reads on every call. The getters that return a code return 0 in every case, so a
 * bad value shows up as a fallback, not as an error. Pointers for flags and numbers must not be
 * null, while string buffers may be.
 */
#include "server/engine/core/eng_settings.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/qzlog.h"

namespace {

// The engine's debug switch file, looked at once for the critical-path line.
constexpr const char* kEngineDebugSwitch = "_DEBUG_QZENG";

// One value of an INI file; the reader keeps cbBuffer - 2 characters.
std::string Read(const char* file, const char* section, const char* key, const char* def, int cbBuffer) {
  std::string buf(static_cast<std::size_t>(cbBuffer), '\0');
  jzGetPrivateProfileString(section, key, def, buf.data(), cbBuffer, file);
  // Drops the unused zero bytes. Without this the string would keep the length cbBuffer, and the
  // tests for empty() and for kMissing would never be true.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The default size of 128 leaves room for 126 characters; getters of longer values pass their own
// size.
std::string ServerIni(const char* section, const char* key, const char* def, int cbBuffer = 128) {
  return Read(GetServerIniPath(), section, key, def, cbBuffer);
}

std::string SystemIni(const char* section, const char* key, const char* def, int cbBuffer = 128) {
  return Read(GetSystemIniPath(), section, key, def, cbBuffer);
}

// The whole word must match, in upper or lower case. Any other text gives 0, so a switch whose
// default is "True" is turned off by "1" or "yes".
UWORD Is(const std::string& value, const char* word) { return strcasecmp(value.c_str(), word) == 0 ? 1 : 0; }

// The leading decimal digits after optional blanks; anything else gives 0.
ULONG Number(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  ULONG n = 0;
  bool any = false;
  // Stops at the first character that is not a digit: "30days" gives 30, while "-5" gives 0.
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    any = true;
    const ULONG digit = static_cast<ULONG>(value[i] - '0');
    // Tested before multiplying, so n never passes 4294967295, even where ULONG is wider. With n =
    // 429496729 a digit 5 still fits, because (4294967295 - 5) / 10 is 429496729; for a digit 6
    // the bound is 429496728 and the result is 0.
    if (n > (0xFFFFFFFFUL - digit) / 10) return 0;  // beyond 32 bits: not a number of this kind
    n = n * 10 + digit;
  }
  return any ? n : 0;
}

void CopyOut(char* out, std::size_t size, const std::string& text) {
  // A null buffer means the caller does not want this value. Longer text is cut to size - 1
  // characters and terminated.
  if (out != nullptr) std::snprintf(out, size, "%s", text.c_str());
}

// A value read once per process.
template <typename T>
struct Once {
  // Callers arriving during the first read wait for it to finish. If the read throws, the flag
  // stays unset and the next call tries again.
  std::once_flag once;
  T value{};
};

// The reference stays valid after the call because the getters pass a static Once.
template <typename T, typename F>
const T& Get(Once<T>& o, F read) {
  std::call_once(o.once, [&] { o.value = read(); });
  return o.value;
}

}  // namespace

std::uint32_t uGetTransDivFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(ServerIni("QZEng", "TransDiv", "True"), "True"); });
  return 0;
}

std::uint32_t uGetNoDuplicatedWitemFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(ServerIni("System", "NoDuplicatedWitem", "True"), "True"); });
  return 0;
}

std::uint32_t uGetCommitTransactionFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(ServerIni("ACTIVITY", "CommitTransactionForExternalService", "True"), "True"); });
  return 0;
}

std::uint32_t uGetCheckSecondDeadTransitionFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] {
    const std::string v = ServerIni("ACTIVITY", "CheckSecondDeadTransition", "True");
    // Logs the text as configured, once, inside the first read. A value of "yes" is logged as
    // "yes" but counts as 0.
    xINFO(__FILE__, __LINE__, "server.ini [ACTIVITY] CheckSecondDeadTransition=%s\n", v.c_str());
    return Is(v, "True");
  });
  return 0;
}

std::uint32_t uGetIgnoreErrorOnMailActivityFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] {
    const UWORD on = Is(ServerIni("Mail", "IgnoreErrorOnMailActivity", "False", 1024), "True");
    // Logs the decision rather than the configured text, so a value of "yes" appears here as
    // False.
    xINFO(__FILE__, __LINE__, on ? "server.ini [Mail] IgnoreErrorOnMailActivity=True\n"
                                 : "server.ini [Mail] IgnoreErrorOnMailActivity=False\n");
    return on;
  });
  return 0;
}

int IncludeOriginalRecipientEvenIfAbsent() {
  static Once<int> o;
  return Get(o, [] {
    const int on = Is(SystemIni("Mail", "IncludeOriginalRecipientEvenIfAbsent", "True"), "True");
    xINFO(__FILE__, __LINE__, "qzsystem.ini [Mail] IncludeOriginalRecipientEvenIfAbsent=%s\n", on ? "True" : "False");
    return on;
  });
}

// Gives 1 for "everyone" alone; the default and any unknown word give 0.
std::uint32_t uGetOverdueNotificationToGroup(UWORD* lpuwMode) {
  static Once<UWORD> o;
  *lpuwMode = Get(o, [] { return Is(ServerIni("SYSTEM", "OVERDUE_NOTIFICATION_TO_GROUP", "dedicated_only"), "everyone"); });
  return 0;
}

std::string uGetReservedWordFileDir() {
  static Once<std::string> o;
  return Get(o, [] {
    std::string dir = ServerIni("SERVER", "ReservedWordFileDir", "", 1024);
    // A missing key and an empty value both lead to the directory under the home path.
    if (dir.empty()) dir = std::string(GetHomePath()) + "/rwfiles";
    return dir;
  });
}

std::string uGetAgentDir() {
  static Once<std::string> o;
  return Get(o, [] {
    std::string dir = ServerIni("AGENT", "AgentDir", "", 1024);
    if (dir.empty()) dir = std::string(GetHomePath()) + "/agent";
    return dir;
  });
}

ULONG uGetLinkExpiryDays() {
  static Once<ULONG> o;
  return Get(o, [] {
    const ULONG days = Number(ServerIni("Mail", "LinkExpiryDays", "30"));
    // "0" and text without a leading number also give 30, so the result is never 0.
    return days != 0 ? days : 30UL;
  });
}

int GetUseCritcalPathOption() {
  static Once<int> o;
  return Get(o, [] {
    const int on = Is(ServerIni("System", "UseCriticalPath", "False", 81), "TRUE");
    // The switch file matters only during the first call; creating it later does not bring the
    // line.
    if (GetDebugFlag(kEngineDebugSwitch)) {
      xDBG(1, __FILE__, __LINE__, "UseCritcalPathOption=%s\n", on ? "TRUE" : "FALSE");
    }
    return on;
  });
}

std::uint32_t uGetLoginAsFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("Login", "UseLoginAs", "True"), "True"); });
  return 0;
}

std::uint32_t uGetSystemLoginAsFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("Login", "SystemLoginAsAllowed", "True"), "True"); });
  return 0;
}

std::string uReadLoginAsAllowed(bool* lpbCut) {
  // A whole list of the longest kept table (50 entries of 100 characters
  // and their commas) fits with room to spare.
  constexpr int kBuffer = 8192;
  std::string value = SystemIni("Login", "LoginAsAllowed", "", kBuffer);
  // The reader keeps at most 8190 characters, so a value of that length may have lost its end. One
  // of exactly 8190 is reported as cut too, whereas the longest list of 50 entries takes 50 * 100
  // + 49 = 5049.
  if (lpbCut != nullptr) *lpbCut = value.size() >= static_cast<std::size_t>(kBuffer - 2);
  return value;
}

std::uint32_t uGetForceEvaluationFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("Activity", "TransitionConditionEvaluation", "Normal"), "Always"); });
  return 0;
}

std::uint32_t uGetUsePostMethod(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("AGENT", "URLSubmitMethod", "GET"), "POST"); });
  return 0;
}

std::uint32_t uGetUseScriptService(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("SCRIPT", "ENABLED", "False"), "True"); });
  return 0;
}

std::uint32_t uGetSaveToArchiveFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("EDMS", "SAVE_TO_ARCHIVE", "True"), "True"); });
  return 0;
}

std::uint32_t uGetRecyclebinFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] { return Is(SystemIni("SYSTEM", "USE_RECYCLEBIN", "False"), "True"); });
  return 0;
}

std::uint32_t uGetCheckUseModifyProcFlag(UWORD* lpuwFlag) {
  static Once<UWORD> o;
  *lpuwFlag = Get(o, [] {
    // The former server.ini key is reported and not used.
    if (!ServerIni("SYSTEM", "USE_PROCESS_MODIFY", "").empty()) {
      xINFO(__FILE__, __LINE__, "Warning: server.ini [System] USE_PROCESS_MODIFY=True/False was deprecated.\n");
      xINFO(__FILE__, __LINE__, "Warning: Use qzsystem.ini [FlowSketch] UseProcessModify=True/False instead.\n");
    }
    // The qzsystem.ini key alone decides, even when the server.ini key is set as well.
    const UWORD on = Is(SystemIni("FlowSketch", "UseProcessModify", "True"), "True");
    xINFO(__FILE__, __LINE__, "qzsystem.ini [FlowSketch] UseProcessModify=%s\n", on ? "True" : "False");
    return on;
  });
  return 0;
}

std::uint32_t uGetMailActivityRetryInterval(ULONG* lpulSeconds) {
  static Once<ULONG> o;
  *lpulSeconds = Get(o, [] {
    // The 5 stands in for a missing key only; "0" or unreadable text gives an interval of 0.
    const ULONG n = Number(ServerIni("Mail", "MailActivityRetryInterval", "5"));
    xINFO(__FILE__, __LINE__, "server.ini [Mail] MailActivityRetryInterval=%lu\n", n);
    return n;
  });
  return 0;
}

std::uint32_t uGetOutboxRetryInterval(ULONG* lpulSeconds) {
  static Once<ULONG> o;
  *lpulSeconds = Get(o, [] {
    const ULONG n = Number(ServerIni("QZEng", "OutboxRetryInterval", "30"));
    xINFO(__FILE__, __LINE__, "server.ini [QZEng] OutboxRetryInterval=%lu\n", n);
    return n;
  });
  return 0;
}

std::uint32_t uGetOutboxMaxTries(ULONG* lpulTries) {
  static Once<ULONG> o;
  *lpulTries = Get(o, [] {
    ULONG n = Number(ServerIni("QZEng", "OutboxMaxTries", "100"));
    // "0" and unreadable text fall back to 100, so callers never get a limit of 0. This comes
    // before the log line, which thus shows the number in effect.
    if (n == 0) n = 100;
    xINFO(__FILE__, __LINE__, "server.ini [QZEng] OutboxMaxTries=%lu\n", n);
    return n;
  });
  return 0;
}

std::uint32_t uGetMailActivityRetryMaxCount(ULONG* lpulCount) {
  static Once<ULONG> o;
  *lpulCount = Get(o, [] {
    // Unreadable text gives 0 and so cannot be told from the default.
    const ULONG n = Number(ServerIni("Mail", "MailActivityRetryMaxCount", "0"));
    xINFO(__FILE__, __LINE__, "server.ini [Mail] MailActivityRetryMaxCount=%lu\n", n);
    return n;
  });
  return 0;
}

// The default of 20 covers a missing key; a value such as "abc" gives 0 seconds.
std::uint32_t uGetTimeOutFromServerINI(ULONG* lpulSeconds) {
  static Once<ULONG> o;
  *lpulSeconds = Get(o, [] { return Number(ServerIni("system", "EXEC_AGENT_TIMEOUT", "20")); });
  return 0;
}

namespace {

// Sender of work-item mails when the installation names none.
constexpr const char* kDefaultWitemEmailSender = "workflow@localhost";
// Marks a key that is missing (no real value can hold it).
constexpr const char* kMissing = "\x01";

}  // namespace

std::uint32_t uGetWitemEmailSender(char* szSender) {
  static Once<std::string> o;
  const std::string& v = Get(o, [] {
    // The marker separates a missing key, which gets the default sender, from an empty value,
    // which stays empty. The reader keeps two characters less than the size passed, so size + 1
    // yields as many as the caller's buffer holds beside the terminator.
    std::string s = SystemIni("FLOWSKETCH", "WITEM_EMAIL_SENDER", kMissing, QZ_WITEM_EMAIL_SENDER_SIZE + 1);
    return s == kMissing ? std::string(kDefaultWitemEmailSender) : s;
  });
  CopyOut(szSender, QZ_WITEM_EMAIL_SENDER_SIZE, v);
  return 0;
}

// The caller's buffer must have room for QZ_BASE_URL_SIZE bytes.
std::uint32_t uGetBaseURL(char* szBaseURL) {
  static Once<std::string> o;
  const std::string& v = Get(o, [] { return SystemIni("FLOWSKETCH", "BASE_URL", "", QZ_BASE_URL_SIZE + 1); });
  CopyOut(szBaseURL, QZ_BASE_URL_SIZE, v);
  return 0;
}

std::uint32_t uGetWFInterfaceDir(char* szURL, char* szLocalPath) {
  // Holds both values under one Once, so they are read together at the first call, even if the
  // caller passes null for one of them.
  struct Dirs {
    std::string url;
    std::string path;
  };
  static Once<Dirs> o;
  const Dirs& d = Get(o, [] {
    // The default is the four-letter text "NULL", not a null pointer or an empty string, so
    // callers have to compare against that word.
    return Dirs{ServerIni("WFInterface", "DataFileURL", "NULL", QZ_WFIF_DIR_SIZE + 1),
                ServerIni("WFInterface", "DataFileLocalPath", "NULL", QZ_WFIF_DIR_SIZE + 1)};
  });
  CopyOut(szURL, QZ_WFIF_DIR_SIZE, d.url);
  CopyOut(szLocalPath, QZ_WFIF_DIR_SIZE, d.path);
  return 0;
}

std::uint32_t uGetLogFileForErrorOnMailActivity(char* szPath) {
  static Once<std::string> o;
  const std::string& v = Get(o, [] {
    std::string path = ServerIni("Mail", "LogFileForErrorOnMailActivity", "", QZ_MAILACT_LOG_PATH_SIZE + 1);
    // With no path configured the file becomes logs/mailact/error.log under the bin directory.
    // PreMakeDir is called for this built path only; the directory of a configured path is not
    // prepared here.
    if (path.empty()) {
      char built[QZ_MAILACT_LOG_PATH_SIZE];
      std::snprintf(built, sizeof built, "%s%c%s%c%s%c%s", GetBinDir(), '/', "logs", '/', "mailact", '/', "error.log");
      path = built;
      PreMakeDir(path.c_str());
    }
    xINFO(__FILE__, __LINE__, "server.ini [Mail] LogFileForErrorOnMailActivity=%s\n", path.c_str());
    return path;
  });
  CopyOut(szPath, QZ_MAILACT_LOG_PATH_SIZE, v);
  return 0;
}
