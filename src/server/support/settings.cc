#include "server/support/settings.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/support/qzlog.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZSUT";

std::string ReadIni(const char* file, const char* section, const char* key, const char* def) {
  char buf[QZ_SETTING_BUFFER_SIZE];
  jzGetPrivateProfileString(section, key, def, buf, sizeof buf, file);
  return buf;
}

std::string ServerIni(const char* section, const char* key, const char* def) {
  return ReadIni(GetServerIniPath(), section, key, def);
}

std::string SystemIni(const char* section, const char* key, const char* def) {
  return ReadIni(GetSystemIniPath(), section, key, def);
}

bool Is(const std::string& value, const char* word) {
  return strcasecmp(value.c_str(), word) == 0;
}

// Decimal number: optional blanks and sign, then the leading digits; 0 when
// there are none.
long Number(const std::string& value) {
  errno = 0;
  long n = std::strtol(value.c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : n;
}

// Minutes (with an optional fraction) as whole seconds; fallbackMinutes when
// the text is not a non-negative number.
unsigned long MinutesToSeconds(const std::string& value, double fallbackMinutes) {
  const char* start = value.c_str();
  char* end = nullptr;
  double minutes = std::strtod(start, &end);
  if (end == start || !std::isfinite(minutes) || minutes < 0) minutes = fallbackMinutes;
  double seconds = minutes * 60;
  if (seconds > 4294967295.0) seconds = 4294967295.0;
  return static_cast<unsigned long>(seconds);
}

bool Debugging() { return GetDebugFlag(kDebugSwitch) != 0; }

void CopyOut(char* out, const std::string& text) {
  if (out) std::snprintf(out, QZ_SETTING_BUFFER_SIZE, "%s", text.c_str());
}

struct ServerAddress {
  std::string host;
  unsigned long port;
};

// A server.ini switch that is on only when it reads TRUE; the value read is
// logged as "<shown>=<value>" while debugging.
int SwitchOn(const char* section, const char* key, const char* shown) {
  std::string v = ServerIni(section, key, "False");
  if (Debugging()) xDBG(1, __FILE__, __LINE__, "%s=%s\n", shown, v.c_str());
  return Is(v, "TRUE") ? 1 : 0;
}

ServerAddress ReadServerAddress(const char* section, const char* defaultPort) {
  ServerAddress a;
  a.host = ServerIni(section, "ServerIP", "");
  if (a.host.empty() || a.host == "127.0.0.1" || Is(a.host, "localhost")) a.host = "localhost";
  a.port = static_cast<unsigned long>(Number(ServerIni(section, "ServerPort", defaultPort)));
  return a;
}

}  // namespace

int CheckUseSSO() {
  static const int on = Is(ServerIni("EDMS", "USE_SSO", "FALSE"), "TRUE");
  return on;
}

int IgnoreLockFailureOnQueueTxFiles() {
  static const int on =
      Is(ServerIni("SERVER", "IGNORE_LOCK_FAILURE_ON_QUEUE_TX_FILES", "False"), "TRUE");
  return on;
}

int GetLockTimeoutOnQdfFile() {
  static const int seconds = [] {
    std::string v = ServerIni("SERVER", "LOCK_TIMEOUT_ON_QUEUE_TX_FILES", "30");
    if (Debugging()) xDBG(1, __FILE__, __LINE__, "LOCK_TIMEOUT_ON_QUEUE_TX_FILES=%s\n", v.c_str());
    long n = Number(v);
    return static_cast<int>(n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : n);
  }();
  return seconds;
}

int GetArchiveSPOption() {
  static const int on = SwitchOn("SERVER", "UseStoredProcedureForArchive", "UseStoredProcedureForArchive");
  return on;
}

int GetClusteringEnv() {
  static const int on = SwitchOn("SERVER", "CLUSTERING_ENVIRONMENT", "CLUSTERING_ENVIRONMENT");
  return on;
}

namespace {
const std::string& ArchivePipe() {
  static const std::string name = [] {
    std::string v = ServerIni("SERVER", "ArchivePipe", "NotUse");
    return Is(v, "NotUse") ? std::string() : v;
  }();
  return name;
}
}  // namespace

std::uint32_t GetArchivePipeName(char* szArchivePipeName) {
  // Callers hold the name in a 128-byte buffer.
  if (szArchivePipeName) std::snprintf(szArchivePipeName, QZ_ARCHIVE_PIPE_NAME_SIZE, "%s", ArchivePipe().c_str());
  return 0;
}

std::uint32_t GetUseArchiveDatabase(int* pbUseArchiveDatabase) {
  const std::string& name = ArchivePipe();
  if (pbUseArchiveDatabase) *pbUseArchiveDatabase = name.empty() ? 0 : 1;
  if (Debugging()) {
    if (name.empty())
      xDBG(1, __FILE__, __LINE__, "%s, Use ArchivePipe = FALSE\n", "GetUseArchiveDatabase()");
    else
      xDBG(1, __FILE__, __LINE__, "%s, Use ArchivePipe = TRUE (%s)\n", "GetUseArchiveDatabase()",
           name.c_str());
  }
  return 0;
}

int GetSendForceLogoutNotiOption() {
  static const int on = Is(ServerIni("System", "SendForceLogoutNoti", "TRUE"), "TRUE");
  return on;
}

int GetUseLoginInfoCache() {
  static const int on = [] {
    std::string v = ServerIni("System", "UseLoginInfoCache", "True");
    if (Debugging()) xDBG(1, __FILE__, __LINE__, "UseLoginInfoCache=%s\n", v.c_str());
    return Is(v, "FALSE") ? 0 : 1;
  }();
  return on;
}

unsigned long GetLoginTimeoutInSecond() {
  static const unsigned long seconds = [] {
    std::string v = ServerIni("System", "LOGIN_TIMEOUT", "180");
    unsigned long s = v.empty() ? 10800 : MinutesToSeconds(v, 180);
    xINFO(__FILE__, __LINE__, "server.ini [System] LOGIN_TIMEOUT=%s (%d seconds)\n", v.c_str(),
          static_cast<int>(s));
    return s;
  }();
  return seconds;
}

unsigned long GetUserSessionSyncIntervalInSecond() {
  static const unsigned long seconds = [] {
    const unsigned long t = GetLoginTimeoutInSecond();
    std::string v = ServerIni("System", "UserSessionFlushTimeout", "");
    const char* start = v.c_str();
    char* end = nullptr;
    std::strtod(start, &end);
    const bool set = !v.empty() && end != start;
    const unsigned long belowT = t ? t - 1 : 0;
    unsigned long s;
    if (set && t >= 60) {
      s = MinutesToSeconds(v, 0);
      xINFO(__FILE__, __LINE__,
            "server.ini [System] UserSessionFlushTimeout=%s (%d seconds), set explicitly.\n",
            v.c_str(), static_cast<int>(s));
    } else if (set) {
      s = belowT;
      xINFO(__FILE__, __LINE__,
            "server.ini [System] UserSessionFlushTimeout=%s (%d seconds), set to min value.\n",
            v.c_str(), static_cast<int>(s));
    } else if (t >= 60) {
      s = t - 60;
      xINFO(__FILE__, __LINE__,
            "server.ini [System] UserSessionFlushTimeout=%s (%d seconds), set to default "
            "(LOGIN_TIMEOUT - 1 min)\n",
            v.c_str(), static_cast<int>(s));
    } else {
      s = belowT;
      xINFO(__FILE__, __LINE__,
            "server.ini [System] UserSessionFlushTimeout=%s (%d seconds), set to default "
            "(LOGIN_TIMEOUT - 1 sec)\n",
            v.c_str(), static_cast<int>(s));
    }
    return s;
  }();
  return seconds;
}

unsigned long GetGhostCleanupPollingIntervalInSecond() {
  static const unsigned long seconds = [] {
    std::string v = ServerIni("System", "GHOST_POLLING_TIME", "10");
    unsigned long s = v.empty() ? 600 : MinutesToSeconds(v, 10);
    xINFO(__FILE__, __LINE__, "server.ini [System] GHOST_POLLING_TIME=%s (%d seconds)\n",
          v.c_str(), static_cast<int>(s));
    return s;
  }();
  return seconds;
}

unsigned long GetInitialUsrSessionCnt() {
  static const unsigned long n =
      static_cast<unsigned long>(Number(ServerIni("System", "InitialUsrSessionCnt", "20")));
  return n;
}

const char* GetKeepParentFolderInfoOption() {
  static const std::string v = [] {
    std::string s = ServerIni("System", "KeepParentFolderInfo", "New");
    if (Debugging()) xDBG(1, __FILE__, __LINE__, "KeepParentFolderInfo = '%s'\n", s.c_str());
    return s;
  }();
  return v.c_str();
}

const char* GetKeepParentInfoOption() {
  static const std::string v = ServerIni("System", "KeepParentInfo", "New");
  return v.c_str();
}

const char* GetQueueIDKey() {
  static const std::string key = "QID" + ServerIni("Queue", "QueueID", "0");
  return key.c_str();
}

unsigned long GetProcessIDBlockSize() {
  static const unsigned long n = [] {
    const long v = Number(ServerIni("SERVER", "ProcessIDBlock", "1"));
    return v >= 1 && v <= 100000 ? static_cast<unsigned long>(v) : 1ul;
  }();
  return n;
}

int GetUseQueueDBOption() {
  static const int on = SwitchOn("Queue", "UseQueueDB", "UseQueueDBOption");
  return on;
}

int GetQzschdRestartNotiOption() {
  static const int on = ServerIni("qzschd", "AdminMailReceiver", "").empty() ? 0 : 1;
  return on;
}

const char* GetLDAPServerName() {
  static const std::string host = [] {
    std::string v = ServerIni("QZLDPEXE", "ServerIP", "localhost");
    return v.empty() ? std::string("localhost") : v;
  }();
  return host.c_str();
}

unsigned long GetLDAPServerPort() {
  static const unsigned long port =
      static_cast<unsigned long>(Number(ServerIni("QZLDPEXE", "ServerPort", "7300")));
  return port;
}

std::uint32_t GetCoreServerAddress(char* szHost, unsigned long* lpPort) {
  static const ServerAddress a = ReadServerAddress("Core", "8000");
  CopyOut(szHost, a.host);
  if (lpPort) *lpPort = a.port;
  return 0;
}

std::uint32_t GetFormServerAddress(char* szHost, unsigned long* lpPort) {
  static const ServerAddress a = ReadServerAddress("FormServer", "9207");
  CopyOut(szHost, a.host);
  if (lpPort) *lpPort = a.port;
  return 0;
}

const char* GetEncodingType() {
  static const std::string v = ServerIni("XMLEncoding", "ENCODING_MODE", "US-ASCII");
  return v.c_str();
}

int CheckUseUTF8() {
  static const int on = std::strcmp(GetEncodingType(), "UTF-8") == 0;
  return on;
}

std::uint32_t GetServerPKIProfile(char* pszProfile) {
  static const std::string v = [] {
    std::string s = ServerIni("SYSTEM", "PKI_PROFILE", "");
    xINFO(__FILE__, __LINE__, "server.ini [SYSTEM] PKI_PROFILE=%s\n", s.c_str());
    return s;
  }();
  CopyOut(pszProfile, v);
  return 0;
}

int CheckServerUsePKI() {
  static const int on = [] {
    std::string enabled = SystemIni("PKI", "ENABLED", "FALSE");
    if (!Is(enabled, "TRUE")) {
      xINFO(__FILE__, __LINE__, "qzsystem.ini [PKI] ENABLED=%s (NO PKI)\n", enabled.c_str());
      return 0;
    }
    xINFO(__FILE__, __LINE__, "qzsystem.ini [PKI] ENABLED=%s\n", enabled.c_str());
    std::string use = ServerIni("SYSTEM", "USE_PKI", "FALSE");
    if (Is(use, "TRUE")) {
      xINFO(__FILE__, __LINE__, "server.ini [SYSTEM] USE_PKI=%s\n", use.c_str());
      return 1;
    }
    xINFO(__FILE__, __LINE__, "server.ini [SYSTEM] USE_PKI=%s (NO PKI)\n", use.c_str());
    return 0;
  }();
  return on;
}

int CheckUseDM() {
  static const int on = Is(SystemIni("EDMS", "ENABLED", "FALSE"), "TRUE");
  return on;
}

int GetDeleteIDTableWhenCompletingProcess() {
  return Is(SystemIni("SYSTEM", "DELETE_IDTABLE_WHEN_COMPLETING_PROCESS", "TRUE"), "TRUE");
}

int CheckZAROVEVIVIEnabled() {
  static const int on = Is(SystemIni("AUTHENTICATION", "SSO", "None"), "ZAROVEVIVI");
  return on;
}

int CheckSPNEGOEnabled() {
  static const int on = Is(SystemIni("AUTHENTICATION", "SSO", "None"), "SPNEGO");
  return on;
}

int CheckUseLDAPAuthentication() {
  static const int on = Is(SystemIni("AUTHENTICATION", "AUTHENTICATION_SOURCE", ""), "LDAP");
  return on;
}

int CheckIPAddressWhenLogin() {
  static const int on = Is(SystemIni("System", "CheckIPAddressWhenLogin", "TRUE"), "FALSE") ? 0 : 1;
  return on;
}

std::uint32_t GetScriptUserLoginID(char* pszLoginID) {
  static const std::string v = SystemIni("Script", "LoginID", "");
  CopyOut(pszLoginID, v);
  return 0;
}

const char* GetContentType() {
  static const std::string v = SystemIni("Mail", "MailContentTypeFormat", "text/html");
  return v.c_str();
}

int GetUseEncryption() {
  static const int on = Is(SystemIni("PKI", "USE_ENCRYPTION", "False"), "TRUE");
  return on;
}

int GetUseDigitalSignatureForWholeApplicationsAndAttachments() {
  static const int on = Is(SystemIni("PKI",
                                     "USE_DIGITAL_SIGNATURE_FOR_WHOLE_APPLICATIONS_AND_ATTACHMENTS",
                                     "False"),
                           "TRUE");
  return on;
}

int UseFileLevelPKIFeatures() {
  static const int on = [] {
    const int sign = GetUseDigitalSignatureForWholeApplicationsAndAttachments();
    const int encrypt = GetUseEncryption();
    if (sign || encrypt) {
      xINFO(__FILE__, __LINE__,
            "qzsystem.ini [PKI] USE_DIGITAL_SIGNATURE_FOR_WHOLE_APPLICATIONS_AND_ATTACHMENTS=%s\n",
            sign ? "True" : "False");
      xINFO(__FILE__, __LINE__, "qzsystem.ini [PKI] USE_ENCRYPTION=%s\n",
            encrypt ? "True" : "False");
      return 1;
    }
    xINFO(__FILE__, __LINE__,
          "qzsystem.ini [PKI] USE_DIGITAL_SIGNATURE_FOR_WHOLE_APPLICATIONS_AND_ATTACHMENTS=False\n");
    xINFO(__FILE__, __LINE__, "qzsystem.ini [PKI] USE_ENCRYPTION=False\n");
    xINFO(__FILE__, __LINE__, "UseFileLevelPKIFeatures() = FALSE\n");
    return 0;
  }();
  return on;
}

int CheckUseTrackInfo() {
  static const int mode = [] {
    std::string v = SystemIni("WorkitemRecallRejection", "Enabled", "TRUE");
    if (Is(v, "FALSE")) return 0;
    if (Is(v, "TRACKING")) return 2;
    return 1;
  }();
  return mode;
}
