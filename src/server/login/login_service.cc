#include "server/login/login_service.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/file_type.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/workflow_noty.h"
#include "common/runtime/qzkerberos.h"
#include "common/runtime/qzmemory.h"
#include "server/login/login_auth.h"
#include "server/login/login_backend.h"
#include "server/login/login_cluster.h"
#include "server/login/login_db.h"
#include "server/login/login_failures.h"
#include "server/login/login_turns.h"
#include "server/login/login_sso.h"
#include "server/login/loginshm.h"
#include "server/login/qzlogin.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/user_noty.h"

namespace {

constexpr const char* kLoginDebugSwitch = "_DEBUG_QZLOGIN";

// Buffers of the texts read from a request: the longest text kept plus its
// terminator. Longer input is cut by the framer, except login ids and
// passwords: their buffers hold one character more, so that a longer one is
// seen and refused whole (a cut one could name another account or store a
// password that no login matches).
constexpr std::uint32_t kLoginIDSize = 101;
constexpr std::uint32_t kLoginPasswdSize = 3073;                       // login commands
constexpr std::uint32_t kCommandPasswdSize = QZ_PASSWORD_MAX_CHARS + 1;  // password commands
constexpr std::uint32_t kAddressSize = 256;         // server and browser addresses
constexpr std::uint32_t kDeviceSize = 11;
constexpr std::uint32_t kCategorySize = 257;
constexpr std::uint32_t kPublicKeySize = 1001;
constexpr std::uint32_t kRecordSetInfoSize = 51;
constexpr std::uint32_t kServerIDSize = 11;
constexpr std::uint32_t kProbeTextSize = 30;
constexpr std::uint32_t kPrincipalSize = 101;
constexpr std::uint32_t kWSCategorySize = 11;
constexpr std::uint32_t kEmpNoSize = 101;
constexpr std::uint32_t kWebFileNameSize = 256;
// Largest user settings file a logout stores (bytes, unpacked).
constexpr std::uint64_t kUserSettingsFileMaxBytes = 1048576;

// Record set of the user sent with a login.
constexpr const char* kUserRecordSetInfo = "QZUsers";

// FORCE_LOGOUT notification.
constexpr UWORD kForceLogoutPersonType = 1170;
constexpr UWORD kForceLogoutNotyType = 1090;

// Modes of WFLNLogin.
constexpr int kModeDesktop = 1;   // 10100
constexpr int kModeWeb = 2;       // 10131
constexpr int kModeSSO = 3;       // 10133
constexpr int kModeKerberos = 5;  // 10134
constexpr int kModeDevice = 6;    // 10135

bool LoginDebug() { return GetDebugFlag(kLoginDebugSwitch) != 0; }

const char* CommandLabel(ULONG ulCommand) {
  switch (ulCommand) {
    case SYSTEM_LOGIN: return "SYSTEM_LOGIN";
    case SYSTEM_LOGOUT: return "SYSTEM_LOGOUT";
    case SYSTEM_CHECK_PASSWORD: return "SYSTEM_CHECK_PASSWORD";
    case SYSTEM_LOGIN_GETNEWKEY: return "SYSTEM_LOGIN_GETNEWKEY";
    case SYSTEM_LOGIN_ATTACH: return "SYSTEM_LOGIN_ATTACH";
    case SYSTEM_CHANGE_PASSWORD: return "SYSTEM_CHANGE_PASSWORD";
    case SYSTEM_LOGIN_SSO: return "SYSTEM_LOGIN_SSO";
    case SYSTEM_CHECK_SHUTDOWN_PROGRESS: return "SYSTEM_CHECK_SHUTDOWN_PROGRESS";
    case SYSTEM_LOGINWEB: return "SYSTEM_LOGINWEB";
    case SYSTEM_LOGINBYSSO: return "SYSTEM_LOGINBYSSO";
    case SYSTEM_LOGINWEB_DEVICE: return "SYSTEM_LOGINWEB_DEVICE";
    case SYSTEM_LOGIN_BY_WEBSERVICE: return "SYSTEM_LOGIN_BY_WEBSERVICE";
    case SYSTEM_GET_ALL_WEBFILES: return "SYSTEM_GET_ALL_WEBFILES";
    case SYSTEM_GET_KERBEROS_SSO_TICKET: return "SYSTEM_GET_KERBEROS_SSO_TICKET";
    case SYSTEM_GET_KERBEROS_SSO_SESSIONXML: return "SYSTEM_GET_KERBEROS_SSO_SESSIONXML";
    case SYSTEM_ADD_WEBFILES: return "SYSTEM_ADD_WEBFILES";
    case SYSTEM_DEL_WEBFILES: return "SYSTEM_DEL_WEBFILES";
    case SYSTEM_GET_WEBFILES: return "SYSTEM_GET_WEBFILES";
    case SYSTEM_GET_LOGININFO: return "SYSTEM_GET_LOGININFO";
    case SYSTEM_UPDATE_SESSION_ON_REMOTE_SERVER: return "SYSTEM_UPDATE_SESSION_ON_REMOTE_SERVER";
    default: return "UNKNOWN";
  }
}

// Overwrites a secret read from a request before its buffer goes away.
void Burn(char* p, std::size_t n) {
  volatile char* v = p;
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

// A bounded copy into a fixed buffer of n bytes.
void Copy(char* out, std::size_t n, const char* in) { std::snprintf(out, n, "%s", in != nullptr ? in : ""); }

// A text read into a buffer of size + 1 bytes (see kLoginIDSize) that is
// longer than a buffer of size bytes keeps.
template <std::size_t N>
bool TooLong(const char (&text)[N]) {
  return strnlen(text, N) > N - 2;
}

// Every client sends a password enciphered under the installation's string
// key (whole blocks of 48 digits, at most 768): replaced in place by its
// plain text. A text of any other form is answered as a failed login
// (3121); 8602 when the key cannot be used.
std::uint32_t DecipherPassword(char* text, std::size_t n) {
  const std::size_t len = strnlen(text, n);
  if (len == 0 || len % 48 != 0 || len > QZ_CRYPT_TEXT_SIZE - 1 ||
      std::strspn(text, "0123456789") != len)
    return QZ_INVALID_LOGIN;
  char plain[QZ_CRYPT_TEXT_SIZE] = "";
  const std::uint32_t rc = DecryptString(text, plain);
  Burn(text, n);
  if (rc == 0) Copy(text, n, plain);
  Burn(plain, sizeof plain);
  return rc;
}

// The identity text of a SPNEGO login: the login id, the character 11 and
// the password enciphered as above; the enciphered part is replaced in
// place by its plain text. A text without the character 11 stays as it is
// (the back end refuses it as a key of the wrong form).
std::uint32_t DecipherSPNEGOKey(char* key, std::size_t n) {
  char* sep = static_cast<char*>(std::memchr(key, '\v', strnlen(key, n)));
  if (sep == nullptr) return 0;
  return DecipherPassword(sep + 1, n - static_cast<std::size_t>(sep + 1 - key));
}

bool IsFile(const char* path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The settings files of a login: the member's user settings file and the
// system settings file, with whether each exists.
struct SettingsFiles {
  char szUser[QZ_PATH_BUFFER_SIZE] = "";
  char szSystem[QZ_PATH_BUFFER_SIZE] = "";
  bool bUser = false;
  bool bSystem = false;

  SettingsFiles(const char* lpszMemberID, bool bSystemAllowed) {
    GetFileNameByType(eUserIni_File, lpszMemberID, 0, 0, szUser);
    GetFileNameByType(eSysIni_File, nullptr, 0, 0, szSystem);
    bUser = IsFile(szUser);
    bSystem = bSystemAllowed && IsFile(szSystem);
  }
  // The files present, compressed (bCompress) or in the request's mode.
  void Send(CNetMng& net, bool bCompress) const {
    if (bUser) bCompress ? net.SendFileCompress(szUser) : net.SendFileWithOption(szUser);
    if (bSystem) bCompress ? net.SendFileCompress(szSystem) : net.SendFileWithOption(szSystem);
  }
};

// Acknowledgement, an empty string, and the message.
void AckWithEmptyString(CNetMng& net, std::uint32_t rc) {
  net.SendAck(static_cast<int>(rc));
  net.SendLPSBYTE(nullptr);
  net.RealSendData();
}

// Deletes the user record-set file of a login, whatever its reply was.
void RemoveRecordSetFile(const char* lpszRSFile) {
  if (lpszRSFile != nullptr && lpszRSFile[0] != '\0') unlink(lpszRSFile);
}

// The displaced session's desktop program is told that its member logged in
// at lpszNewIP: a workflow notification with every field zero except the
// person and notification types, the member id and the new address.
void SendForceLogoutNotification(const char* lpszMemberID, const char* lpszNewIP, const char* lpszOldIP,
                                 const char* lpszDebugFormat) {
  VYNT_WORKFLOW noty;
  std::memset(&noty, 0, sizeof noty);
  noty.uwPersonType = kForceLogoutPersonType;
  noty.uwNotyType = kForceLogoutNotyType;
  Copy(noty.szReceiverID, sizeof noty.szReceiverID, lpszMemberID);
  Copy(noty.szUserNotyMsg, sizeof noty.szUserNotyMsg, lpszNewIP);
  unsigned char bytes[VYNT_WORKFLOW_SIZE];
  int n = csWorkflowNotyMakeString(VYNT_FLAG_WORKFLOW, &noty, bytes);
  VY_USERIP target;
  std::memset(&target, 0, sizeof target);
  Copy(target.szUserIP, sizeof target.szUserIP, lpszOldIP);
  if (LoginDebug()) xDBG(1, __FILE__, __LINE__, lpszDebugFormat, lpszOldIP);
  std::uint32_t rc =
      suSendNotyWithPort(1, 0, "60", "FORCE_LOGOUT", 1, 1, &target, static_cast<ULONG>(n), bytes);
  if (rc != 0 && LoginDebug()) xDBG(1, __FILE__, __LINE__, "suSendNotyWithPort() = %d\n", static_cast<int>(rc));
}

// A login that displaced (or joined) a session at another address tells that
// address, when the address check and the notification are on.
void NotifyDisplacedSession(const char* lpszMemberID, const char* lpszClientIP, const char* lpszReturnedIP,
                            const char* lpszDebugFormat) {
  if (CheckIPAddressWhenLogin() && lpszReturnedIP[0] != '\0' && std::strcmp(lpszReturnedIP, lpszClientIP) != 0 &&
      GetSendForceLogoutNotiOption()) {
    SendForceLogoutNotification(lpszMemberID, lpszClientIP, lpszReturnedIP, lpszDebugFormat);
  }
}

// Password, web, single-sign-on, Kerberos and device logins (10100, 10131,
// 10133, 10134, 10135). lpszClientIP (kAddressSize bytes) is the connecting
// client's address; the browser address of the web modes replaces it.
std::uint32_t WFLNLogin(CNetMng& net, char* lpszClientIP, int iMode) {
  char szWebServerIP[kAddressSize];
  char szServerIP[kAddressSize] = "";
  std::uint32_t ulServerPort = 0;
  // Login id and password one character longer than kept (TooLong).
  char szLoginID[kLoginIDSize + 1] = "";
  char szPasswd[kLoginPasswdSize + 1] = "";
  char szCategory[kCategorySize] = "";
  char szPublicKey[kPublicKeySize] = "";
  char szDevice[kDeviceSize] = "";
  char szPrincipal[kPrincipalSize] = "";
  std::uint32_t ulForce = 0;

  struct PasswordGuard {
    char* p;
    std::size_t n;
    ~PasswordGuard() { Burn(p, n); }
  } guard{szPasswd, sizeof szPasswd};

  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.RealRecvData from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  Copy(szWebServerIP, sizeof szWebServerIP, lpszClientIP);

  const char* what = "netMng.GetLPSBYTE from [%s] = %d\n";
  rc = net.GetLPSBYTE(szServerIP, sizeof szServerIP);
  if (rc == 0) rc = net.GetULONG(&ulServerPort);
  if (rc == 0 && iMode != kModeDesktop) rc = net.GetLPSBYTE(lpszClientIP, kAddressSize);
  if (rc == 0 && iMode == kModeKerberos) rc = net.GetLPSBYTE(szPrincipal, sizeof szPrincipal);
  if (rc == 0 && iMode != kModeSSO && iMode != kModeKerberos) {
    rc = net.GetLPSBYTE(szLoginID, sizeof szLoginID);
    if (rc == 0) rc = net.GetLPSBYTE(szPasswd, sizeof szPasswd);
    if (rc == 0 && iMode == kModeDevice) rc = net.GetLPSBYTE(szDevice, sizeof szDevice);
  }
  if (rc == 0 && iMode == kModeSSO) {
    rc = net.GetLPSBYTE(szCategory, sizeof szCategory);
    if (rc == 0) rc = net.GetLPSBYTE(szPublicKey, sizeof szPublicKey);
  }
  if (rc == 0) {
    what = "netMng.GetULONG from [%s] = %d\n";
    rc = net.GetULONG(&ulForce);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, what, lpszClientIP, static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }

  // Device of the session.
  if (iMode == kModeSSO && std::strcmp(szCategory, "MOBILE") == 0) {
    Copy(szDevice, sizeof szDevice, "MOBILE");
  } else if (iMode != kModeDevice || szDevice[0] == '\0') {
    Copy(szDevice, sizeof szDevice, "DESKTOP");
  }

  SERVERINFO me;
  rc = GetMyServerInfo(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
    AckWithEmptyString(net, rc);
    net.SocketClose();
    return rc;
  }

  const ULONG ulForceOption = ulForce != 0 ? 1 : 0;
  char szAddress[kAddressSize];
  Copy(szAddress, sizeof szAddress, lpszClientIP);
  char szSvrID[kServerIDSize] = "";
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  char szRSFile[QZ_PATH_BUFFER_SIZE] = "";
  ULONG ulLoginCount = 1;
  // An address that fails often waits for its turns behind all others.
  CQZLowLoginLane lane(IsOftenFailingAddress(szWebServerIP));
  if (iMode == kModeSSO && strcasecmp(szCategory, "SPNEGO") == 0 &&
      (rc = DecipherSPNEGOKey(szPublicKey, sizeof szPublicKey)) != 0) {
    xERR(__FILE__, __LINE__, "WFLNLogin() from [%s]: the SPNEGO key's password is not enciphered = %d\n",
         szWebServerIP, static_cast<int>(rc));
  } else if (iMode == kModeSSO) {
    rc = DBProcessLogin(nullptr, nullptr, szCategory, szPublicKey, szAddress, szDevice, QZ_RSTYPE_XML,
                        kUserRecordSetInfo, szSvrID, szWebServerIP, szSessionKey, szMemberID, szRSFile,
                        ulForceOption, 0, &ulLoginCount);
  } else if (iMode == kModeKerberos) {
    // The back end accepts the principal only from a trusted web tier.
    rc = DBProcessKerberosLogin(szPrincipal, szAddress, QZ_RSTYPE_XML, kUserRecordSetInfo, szSvrID, szSessionKey,
                                szMemberID, szRSFile, ulForceOption, szWebServerIP);
  } else if (TooLong(szPasswd)) {
    // Refused whole, not cut to a text that was never anybody's password.
    // A login id that is too long goes on: the back end knows nobody by it.
    rc = QZ_INVALID_VALUE;
  } else if ((rc = DecipherPassword(szPasswd, sizeof szPasswd)) != 0) {
    xERR(__FILE__, __LINE__, "WFLNLogin() from [%s]: the login's password is not enciphered = %d\n",
         szWebServerIP, static_cast<int>(rc));
  } else {
    rc = DBProcessLogin(szLoginID, szPasswd, nullptr, nullptr, szAddress, szDevice, QZ_RSTYPE_XML,
                        kUserRecordSetInfo, szSvrID, szWebServerIP, szSessionKey, szMemberID, szRSFile,
                        ulForceOption, 1, &ulLoginCount);
  }
  Burn(szPasswd, sizeof szPasswd);

  // The session text holds the key the client keeps: a login that cannot
  // answer one fails with the text's code, and its login is taken back.
  std::string text;
  if (rc == 0) {
    rc = MakeSessionInfoXML(&text, szSessionKey, szMemberID, szSvrID, szServerIP, ulServerPort, szRSFile);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "MakeSessionInfoXML() = %d\n", static_cast<int>(rc));
      std::uint32_t rcUndo = DBProcessLogout(szMemberID, szSessionKey, lpszClientIP);
      if (rcUndo != 0) xERR(__FILE__, __LINE__, "DBProcessLogout() = %d\n", static_cast<int>(rcUndo));
    }
  }

  // A failed login is answered late once its address has failed often
  // (the connecting address: a web tier's, not the one its client names).
  if (rc == QZ_INVALID_LOGIN || rc == QZ_WRONG_PASSWORD || rc == QZ_LOCKED_USER) SlowFailedLogin(szWebServerIP);

  net.SendAck(static_cast<int>(rc));
  // Web and device logins never get the system settings file.
  const bool bSystemAllowed = iMode != kModeWeb && iMode != kModeDevice;
  if (rc == 0) {
    SettingsFiles files(szMemberID, bSystemAllowed);
    std::string protocol = iMode == kModeKerberos ? "BU" : "S";
    protocol += {'S', files.bUser ? 'Y' : 'N', files.bSystem ? 'Y' : 'N', 'Y'};
    net.SendLPSBYTE(protocol.c_str());
    if (iMode == kModeKerberos) {
      // The session text as a counted block of its bytes, then its length.
      const auto len = static_cast<std::uint32_t>(text.size());
      net.SendData(text.data(), len, len);
      net.SendULONG(len);
    } else {
      net.SendLPSBYTE(text.c_str());
    }
    net.SendLPSBYTE(szMemberID);
    if (net.RealSendData() == 0) {
      files.Send(net, true);
      net.SendFileCompress(szRSFile);
    }
    RemoveRecordSetFile(szRSFile);
    NotifyDisplacedSession(szMemberID, lpszClientIP, szAddress, "Kicked out notification to [%s]\n");
  } else if (rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD) {
    SettingsFiles files(szMemberID, bSystemAllowed);
    const char protocol[] = {'S', files.bUser ? 'Y' : 'N', files.bSystem ? 'Y' : 'N', 'Y', '\0'};
    net.SendLPSBYTE(protocol);
    net.SendLPSBYTE(szMemberID);
    if (net.RealSendData() == 0) {
      files.Send(net, true);
      net.SendFileCompress(szRSFile);
    }
    RemoveRecordSetFile(szRSFile);
    xERR(__FILE__, __LINE__,
         rc == QZ_EXPIRED_PASSWORD ? "WFLNLogin() from [%s] Password Expired\n" : "WFLNLogin() from [%s] Change Password\n",
         lpszClientIP);
  } else if (rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
    xERR(__FILE__, __LINE__, "WFLNLogin() from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SendLPSBYTE("S");
    net.SendLPSBYTE(szAddress);
    net.RealSendData();
    RemoveRecordSetFile(szRSFile);
  } else {
    xERR(__FILE__, __LINE__, "WFLNLogin() from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SendLPSBYTE(nullptr);
    net.RealSendData();
    RemoveRecordSetFile(szRSFile);
  }
  if (iMode == kModeKerberos) {
    CQZKerberos kerberos;
    kerberos.TermSession(szPrincipal, 1);
  }
  net.SocketClose();

  // The other servers of the cluster end the member's old desktop session.
  if (rc == 0 && ulForceOption == 1 && std::strcmp(szDevice, "DESKTOP") == 0)
    UpdateUserSessionOnAllRemoteServers(szMemberID, szDevice, ulLoginCount != 0 ? ulLoginCount : 1, lpszClientIP);
  return rc;
}

// The desktop session of a member that a trusted web service names by an
// attribute (10114).
std::uint32_t WFLNLoginByWebService(CNetMng& net, const char* lpszClientIP) {
  char szServerIP[kAddressSize] = "";
  std::uint32_t ulServerPort = 0;
  char szCategory[kWSCategorySize] = "";
  char szEmpNo[kEmpNoSize] = "";
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetLPSBYTE(szServerIP, sizeof szServerIP);
  if (rc == 0) rc = net.GetULONG(&ulServerPort);
  if (rc == 0) rc = net.GetLPSBYTE(szCategory, sizeof szCategory);
  if (rc == 0) rc = net.GetLPSBYTE(szEmpNo, sizeof szEmpNo);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNLoginByWebService from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  char szSvrID[kServerIDSize] = "";
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  char szIPAddress[kAddressSize] = "";
  char szRSFile[QZ_PATH_BUFFER_SIZE] = "";
  char szLoginID[kLoginIDSize] = "";
  rc = DBProcessLoginByWebService(lpszClientIP, szCategory, szEmpNo, szSvrID, szSessionKey, szMemberID, szIPAddress,
                                  szRSFile, szLoginID);
  std::string text;
  if (rc == 0) {
    rc = MakeSessionInfoXML(&text, szSessionKey, szMemberID, szSvrID, szServerIP, ulServerPort, szRSFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "MakeSessionInfoXML() = %d\n", static_cast<int>(rc));
  }
  RemoveRecordSetFile(szRSFile);
  net.SendAck(static_cast<int>(rc));
  if (rc == 0 || rc == QZ_ERROR_NO_SESSION_INFO) {
    net.SendLPSBYTE("SS");
    net.SendLPSBYTE(rc == 0 ? text.c_str() : "");
    net.SendLPSBYTE(szLoginID);
  } else {
    xERR(__FILE__, __LINE__, "WFLNLoginByWebService() from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SendLPSBYTE(nullptr);
  }
  net.RealSendData();
  net.SocketClose();
  return rc;
}

// The Kerberos ticket of a principal (10132).
std::uint32_t WFLNGetKerberosTicket(CNetMng& net, const char* lpszClientIP) {
  char szServerIP[kAddressSize] = "";
  std::uint32_t ulServerPort = 0;
  char szPrincipal[kPrincipalSize] = "";
  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.RealRecvData from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  } else if ((rc = net.GetLPSBYTE(szServerIP, sizeof szServerIP)) != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetLPSBYTE from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  } else if ((rc = net.GetULONG(&ulServerPort)) != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetULONG from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  } else if ((rc = net.GetLPSBYTE(szPrincipal, sizeof szPrincipal)) != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetLPSBYTE from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  }
  if (rc != 0) {
    net.SocketClose();
    return rc;
  }
  unsigned char* ticket = nullptr;
  ULONG ulLen = 0;
  rc = DBProcessGetTicket(szPrincipal, &ticket, &ulLen);
  net.SendAck(static_cast<int>(rc));
  if (rc == 0) {
    net.SendLPSBYTE("B");
    net.SendData(ticket, ulLen, ulLen);
  } else {
    net.SendLPSBYTE(nullptr);
  }
  net.RealSendData();
  VyFree(ticket);
  net.SocketClose();
  return rc;
}

// Reads count and names of a web-file request: each name cut to a name
// slot (255 characters).
std::uint32_t ReadWebFileNames(CNetMng& net, std::vector<std::string>* pNames) {
  std::uint32_t ulCount = 0;
  std::uint32_t rc = net.GetULONG(&ulCount);
  // The count is the client's: the names are read one by one, each from
  // the message, which the request limits bound.
  for (std::uint32_t i = 0; rc == 0 && i < ulCount; ++i) {
    char szName[kWebFileNameSize] = "";
    rc = net.GetLPSBYTE(szName, sizeof szName);
    if (rc == 0) pNames->push_back(szName);
  }
  return rc;
}

// Removes the temporary files of a web-file reply.
void RemoveTempFiles(const std::vector<std::string>& files) {
  for (const std::string& f : files)
    if (!f.empty()) unlink(f.c_str());
}

// A web-file request that failed: its code with an empty string; the
// temporary copies go.
std::uint32_t RefuseWebFiles(CNetMng& net, std::uint32_t rc, const std::vector<std::string>& temps) {
  AckWithEmptyString(net, rc);
  net.SocketClose();
  RemoveTempFiles(temps);
  return rc;
}

// The answer to a web-file request: the protocol, the version (where one is
// given), the names, then each file the protocol's last letters mark 'Y'
// (one letter a file), up to the first that cannot be sent. The temporary
// copies go.
void SendWebFiles(CNetMng& net, const std::string& protocol, const ULONG* pulVersion,
                  const std::vector<std::string>& names, const std::vector<std::string>& temps) {
  net.SendAck(0);
  net.SendLPSBYTE(protocol.c_str());
  if (pulVersion != nullptr) net.SendULONG(*pulVersion);
  net.SendULONG(static_cast<std::uint32_t>(names.size()));
  for (const std::string& n : names) net.SendLPSBYTE(n.c_str());
  if (net.RealSendData() == 0) {
    const std::size_t first = protocol.size() - temps.size();
    for (std::size_t i = 0; i < temps.size(); ++i) {
      if (protocol[first + i] != 'Y') continue;
      if (net.SendFile(temps[i].c_str()) != 0) break;
    }
  }
  net.SocketClose();
  RemoveTempFiles(temps);
}

// Every web file for a web tier whose version is not the current one
// (10129). Only trusted servers are answered.
std::uint32_t WFLNGetAllWebFiles(CNetMng& net, const char* lpszClientIP, int /*bSendMessage*/) {
  std::uint32_t ulVersion = 0;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetULONG(&ulVersion);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNGetAllWebFiles from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SendAck(static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  rc = CheckTrustedServer(lpszClientIP, "WFLNGetAllWebFiles");
  std::vector<std::string> names, temps;
  ULONG ulNewVersion = 0;
  if (rc == 0) {
    CQZLogin login;
    rc = login.GetWebFiles(ulVersion, &ulNewVersion, nullptr, &names, &temps);
    if (rc != 0) xERR(__FILE__, __LINE__, "WFLNGetAllWebFiles from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  }
  if (rc != 0) return RefuseWebFiles(net, rc, temps);
  std::string protocol = "UU";
  protocol.append(names.size(), 'S');
  protocol.append(names.size(), 'Y');
  SendWebFiles(net, protocol, &ulNewVersion, names, temps);
  return 0;
}

// Named web files for a logged-in member (10151).
std::uint32_t WFLNGetWebFiles(CNetMng& net, const char* lpszClientIP) {
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  std::vector<std::string> requested;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetSASessionInfo(szSessionKey, szMemberID);
  if (rc == 0) rc = ReadWebFileNames(net, &requested);
  if (rc != 0) xERR(__FILE__, __LINE__, "WFLNGetWebFiles from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  if (rc == 0) rc = CheckLoginInfo(szSessionKey, szMemberID, lpszClientIP);
  std::vector<std::string> names, temps;
  if (rc == 0) {
    CQZLogin login;
    ULONG ulVersion = 0;
    rc = login.GetWebFiles(~ULONG{0}, &ulVersion, &requested, &names, &temps);
    if (rc != 0) xERR(__FILE__, __LINE__, "QZLOGIN.GetWebFiles from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  }
  if (rc != 0) return RefuseWebFiles(net, rc, temps);
  std::string protocol = "U";
  protocol.append(names.size(), 'S');
  for (const std::string& f : temps) protocol += f.empty() ? 'N' : 'Y';
  SendWebFiles(net, protocol, nullptr, names, temps);
  return 0;
}

// Adds (10147) or deletes (10149) web files. The session and the member's
// right to change the store are checked before any uploaded file is read:
// a refused request is answered with its files unread.
std::uint32_t WFLNChangeWebFiles(CNetMng& net, const char* lpszClientIP, bool bAdd) {
  const char* what = bAdd ? "WFLNAddWebFiles" : "WFLNDelWebFiles";
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  std::vector<std::string> names;
  std::vector<std::string> uploaded;
  struct TempGuard {
    std::vector<std::string>& files;
    ~TempGuard() { RemoveTempFiles(files); }
  } guard{uploaded};
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetSASessionInfo(szSessionKey, szMemberID);
  if (rc == 0) rc = ReadWebFileNames(net, &names);
  if (rc != 0) xERR(__FILE__, __LINE__, "%s from [%s] = %d\n", what, lpszClientIP, static_cast<int>(rc));
  if (rc == 0) {
    char szKey[kSessionKeySize];
    Copy(szKey, sizeof szKey, szSessionKey);
    rc = CheckLoginInfo(szKey, szMemberID, lpszClientIP);
  }
  if (rc == 0) {
    UWORD uwSystem = 0;
    rc = CheckWhetherSystemUser(szMemberID, &uwSystem);
    if (rc == 0 && uwSystem == 0) rc = QZ_UNAUTHORIZED_ACCESS;
  }
  for (std::size_t i = 0; rc == 0 && bAdd && i < names.size(); ++i) {
    char szTemp[QZ_TEMP_NAME_SIZE] = "";
    rc = GetServerTempFileName("_qzlogin", szTemp);
    if (rc == 0) {
      uploaded.push_back(szTemp);
      rc = net.GetFileWithOption(szTemp);
    }
    if (rc != 0) xERR(__FILE__, __LINE__, "%s from [%s] = %d\n", what, lpszClientIP, static_cast<int>(rc));
  }
  if (rc == 0) {
    CQZLogin login;
    rc = login.AddOrDelWebFiles(szSessionKey, szMemberID, lpszClientIP, names, &uploaded, bAdd ? 1 : 0);
    if (rc != 0)
      xERR(__FILE__, __LINE__, bAdd ? "QZLOGIN.AddWebFiles from [%s] = %d\n" : "QZLOGIN.DelWebFiles from [%s] = %d\n",
           lpszClientIP, static_cast<int>(rc));
  } else {
    xERR(__FILE__, __LINE__, "%s from [%s] = %d\n", what, lpszClientIP, static_cast<int>(rc));
  }
  AckWithEmptyString(net, rc);
  net.SocketClose();
  return rc;
}

// Desktop single sign-on (10113).
std::uint32_t WFLNLoginSSO(CNetMng& net, char* lpszClientIP) {
  char szCategory[kCategorySize] = "";
  char szBrowserIP[kAddressSize] = "";
  char szPublicKey[kPublicKeySize] = "";
  std::uint32_t ulForce = 0;
  std::uint32_t ulRecordSetType = 0;
  char szRecordSetInfo[kRecordSetInfoSize] = "";

  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetLPSBYTE(szCategory, sizeof szCategory);
  if (rc == 0) rc = net.GetLPSBYTE(szBrowserIP, sizeof szBrowserIP);
  if (rc == 0) rc = net.GetLPSBYTE(szPublicKey, sizeof szPublicKey);
  if (rc == 0) rc = net.GetULONG(&ulForce);
  if (rc == 0) rc = net.GetULONG(&ulRecordSetType);
  if (rc == 0) rc = net.GetLPSBYTE(szRecordSetInfo, sizeof szRecordSetInfo);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNLoginSSO() from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SendAck(static_cast<int>(rc));
    net.SocketClose();
    Burn(szPublicKey, sizeof szPublicKey);
    return rc;
  }
  char szWebServerIP[kAddressSize];
  Copy(szWebServerIP, sizeof szWebServerIP, lpszClientIP);
  if (szBrowserIP[0] != '\0') Copy(lpszClientIP, kAddressSize, szBrowserIP);

  char szAddress[kAddressSize];
  Copy(szAddress, sizeof szAddress, lpszClientIP);
  char szSvrID[kServerIDSize] = "";
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  char szRSFile[QZ_PATH_BUFFER_SIZE] = "";
  rc = DBProcessLogin(nullptr, nullptr, szCategory, szPublicKey, szAddress, "DESKTOP", ulRecordSetType,
                      szRecordSetInfo, szSvrID, szWebServerIP, szSessionKey, szMemberID, szRSFile, ulForce, 0,
                      nullptr);
  Burn(szPublicKey, sizeof szPublicKey);

  net.SendAck(static_cast<int>(rc));
  if (rc == 0 || rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD) {
    SettingsFiles files(szMemberID, true);
    net.SendLPSBYTE(szSvrID);
    if (rc == 0) net.SendLPSBYTE(szSessionKey);
    net.SendLPSBYTE(szMemberID);
    net.SendULONG(files.bUser ? 1 : 0);
    net.SendULONG(files.bSystem ? 1 : 0);
    if (net.RealSendData() == 0) {
      files.Send(net, false);
      if (szRSFile[0] != '\0') net.SendFileWithOption(szRSFile);
    }
    net.SocketClose();
    RemoveRecordSetFile(szRSFile);
    if (rc == 0) {
      NotifyDisplacedSession(szMemberID, lpszClientIP, szAddress, "Force Notify to [%s]\n");
    } else {
      xERR(__FILE__, __LINE__,
           rc == QZ_EXPIRED_PASSWORD ? "WFLNLoginSSO() from [%s] Password Expired\n"
                                     : "WFLNLoginSSO() from [%s] Change Password\n",
           lpszClientIP);
    }
    return rc;
  }
  xERR(__FILE__, __LINE__, "WFLNLoginSSO() from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  if (rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
    net.SendLPSBYTE(szAddress);
    net.RealSendData();
  }
  net.SocketClose();
  RemoveRecordSetFile(szRSFile);
  return rc;
}

// Reads the fixed session block into terminated texts.
std::uint32_t ReadSessionBlock(CNetMng& net, char* szSessionKey, char* szMemberID) {
  std::uint32_t rc = net.GetSessionInfo(szSessionKey, szMemberID);
  szSessionKey[kSessionKeySize - 1] = '\0';
  szMemberID[kSessionUserSize - 1] = '\0';
  return rc;
}

// Attach of a desktop client to its session (10106).
std::uint32_t WFLNLoginAttach(CNetMng& net, const char* lpszClientIP) {
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadSessionBlock(net, szSessionKey, szMemberID);
  if (rc == 0) rc = CheckLoginInfo(szSessionKey, szMemberID, lpszClientIP);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNLoginAttach from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    net.SendAck(static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  SettingsFiles files(szMemberID, true);
  net.SendAck(0);
  net.SendULONG(files.bUser ? 1 : 0);
  net.SendULONG(files.bSystem ? 1 : 0);
  if (net.RealSendData() == 0) files.Send(net, false);
  net.SocketClose();
  return 0;
}

// A new session key for a session (10105): checked with the connecting
// address, made for the address the request names.
std::uint32_t WFLNLoginGetNewKey(CNetMng& net, const char* lpszClientIP) {
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  char szRequestIP[kAddressSize] = "";
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadSessionBlock(net, szSessionKey, szMemberID);
  if (rc == 0) rc = net.GetLPSBYTE(szRequestIP, sizeof szRequestIP);
  if (rc == 0) rc = CheckLoginInfo(szSessionKey, szMemberID, lpszClientIP);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNLoginGetNewKey from [%s][%s][%s] = %d\n", lpszClientIP, szMemberID,
         QZMaskSecret(szSessionKey).c_str(), static_cast<int>(rc));
    net.SendAck(static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  char szNewKey[kSessionKeySize];
  Copy(szNewKey, sizeof szNewKey, szSessionKey);
  char szSvrID[kServerIDSize] = "";
  rc = DBProcessLogin(nullptr, nullptr, nullptr, nullptr, szRequestIP, "DESKTOP", 0, "", szSvrID, "", szNewKey,
                      szMemberID, nullptr, 1, 0, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNLoginGetNewKey[DBProcessLogin] from [%s] = %d\n", lpszClientIP,
         static_cast<int>(rc));
    net.SendAck(static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  net.SendAck(0);
  net.SendLPSBYTE(szNewKey);
  net.RealSendData();
  net.SocketClose();
  return 0;
}

// Password check of a logged-in member (10103).
std::uint32_t WFLNCheckPasswd(CNetMng& net, const char* lpszClientIP, int /*bSendMessage*/) {
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  char szPasswd[kCommandPasswdSize + 1] = "";
  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.RealRecvData() = %d\n", static_cast<int>(rc));
  } else if ((rc = net.GetSASessionInfo(szSessionKey, szMemberID)) != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetSessionInfo() = %d\n", static_cast<int>(rc));
  } else if ((rc = net.GetLPSBYTE(szPasswd, sizeof szPasswd)) != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetLPSBYTE() = %d\n", static_cast<int>(rc));
  } else if (TooLong(szPasswd)) {
    // Longer than any password that can be set: refused, not cut.
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "WFLNCheckPasswd from [%s]: password longer than %u characters = %d\n", lpszClientIP,
         static_cast<unsigned>(QZ_PASSWORD_MAX_CHARS), static_cast<int>(rc));
  } else if ((rc = DecipherPassword(szPasswd, sizeof szPasswd)) != 0) {
    xERR(__FILE__, __LINE__, "WFLNCheckPasswd from [%s]: the password is not enciphered = %d\n", lpszClientIP,
         static_cast<int>(rc));
  } else {
    CQZLogin login;
    rc = login.CheckPassword(szSessionKey, szMemberID, lpszClientIP, szPasswd);
  }
  Burn(szPasswd, sizeof szPasswd);
  AckWithEmptyString(net, rc);
  net.SocketClose();
  return rc;
}

// Password change by login id and old password (10110). No session needed.
std::uint32_t WFLNChangePassword(CNetMng& net, const char* lpszClientIP, int /*bSendMessage*/) {
  // One character longer than kept (TooLong).
  char szLoginID[kLoginIDSize + 1] = "";
  char szOldPasswd[kCommandPasswdSize + 1] = "";
  char szNewPasswd[kCommandPasswdSize + 1] = "";
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetLPSBYTE(szLoginID, sizeof szLoginID);
  if (rc == 0) rc = net.GetLPSBYTE(szOldPasswd, sizeof szOldPasswd);
  if (rc == 0) rc = net.GetLPSBYTE(szNewPasswd, sizeof szNewPasswd);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNChangePassword from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
  } else if (TooLong(szOldPasswd) || TooLong(szNewPasswd)) {
    // A new password that is too long is refused whole: stored cut, no
    // login could match it. An old one that long was never set.
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "DBChangePassword from [%s] error (%d)\n", lpszClientIP, static_cast<int>(rc));
  } else if ((rc = DecipherPassword(szOldPasswd, sizeof szOldPasswd)) != 0 ||
             (rc = DecipherPassword(szNewPasswd, sizeof szNewPasswd)) != 0) {
    xERR(__FILE__, __LINE__, "WFLNChangePassword from [%s]: a password is not enciphered = %d\n", lpszClientIP,
         static_cast<int>(rc));
  } else {
    rc = DBChangePassword(szLoginID, szOldPasswd, szNewPasswd);
    // The answer never tells a login id that does not exist from a wrong
    // old password.
    if (rc == QZ_NO_SUCH_USER || rc == QZ_WRONG_PASSWORD) rc = QZ_INVALID_LOGIN;
    if (rc != 0) xERR(__FILE__, __LINE__, "DBChangePassword from [%s] error (%d)\n", lpszClientIP, static_cast<int>(rc));
  }
  Burn(szOldPasswd, sizeof szOldPasswd);
  Burn(szNewPasswd, sizeof szNewPasswd);
  AckWithEmptyString(net, rc);
  net.SocketClose();
  return rc;
}

// Stores received settings as the member's user settings file (mode 0600):
// written to a new file beside it and renamed over it, so that a reader
// never meets half a file. A directory that others may enter or read is
// closed to them first.
std::uint32_t StoreUserSettings(const char* lpszReceived, const char* lpszTarget) {
  const std::string target = lpszTarget;
  const std::string dir = target.substr(0, target.rfind('/'));
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 0007) != 0 && st.st_uid == geteuid()) {
    if (::chmod(dir.c_str(), st.st_mode & 07770) != 0) {
      xERR(__FILE__, __LINE__, "chmod(%s) = %d\n", dir.c_str(), errno);
    }
  }
  int in = ::open(lpszReceived, O_RDONLY | O_CLOEXEC);
  if (in < 0) return QZ_CANNOT_OPEN_FILE;
  std::string temp = target + ".XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (out < 0) {
    ::close(in);
    return QZ_CANNOT_CREATE_FILE;
  }
  std::uint32_t rc = 0;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    if (n == 0) break;
    if (!QZWriteFull(out, buf, static_cast<std::size_t>(n))) {
      rc = QZ_CANNOT_WRITE_FILE;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
  if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0) rc = QZ_CANNOT_WRITE_FILE;
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

// Logout (10101), with the client's user settings file when it sends one.
// The session is checked before anything after the message is read: only a
// logged-in member's file is received, and of at most
// kUserSettingsFileMaxBytes. A request that fails its check is answered and
// closed with its file unread.
std::uint32_t WFLNLogout(CNetMng& net, const char* lpszClientIP) {
  char szSessionKey[kSessionKeySize] = "";
  char szMemberID[kSessionUserSize] = "";
  std::uint32_t ulFileFlag = 0;
  char szTempFile[QZ_TEMP_NAME_SIZE] = "";
  struct TempGuard {
    char* p;
    ~TempGuard() {
      if (p[0] != '\0') unlink(p);
    }
  } guard{szTempFile};

  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetSASessionInfo(szSessionKey, szMemberID);
  if (rc == 0) rc = net.GetULONG(&ulFileFlag);
  if (rc == 0) {
    // The check may put the member's live key into its buffer: the logout
    // goes on with the key the client sent.
    char szKey[kSessionKeySize];
    Copy(szKey, sizeof szKey, szSessionKey);
    rc = CheckLoginInfo(szKey, szMemberID, lpszClientIP);
  }
  if (rc == 0 && ulFileFlag == 1) {
    rc = GetServerTempFileName("_qzlogin", szTempFile);
    if (rc == 0) rc = net.GetFileWithOption(szTempFile, kUserSettingsFileMaxBytes);
  }
  if (rc == 0) rc = DBProcessLogout(szMemberID, szSessionKey, lpszClientIP);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNLogout from [%s] = %d\n", lpszClientIP, static_cast<int>(rc));
    AckWithEmptyString(net, rc);
    net.SocketClose();
    return rc;
  }
  AckWithEmptyString(net, 0);
  net.SocketClose();
  if (ulFileFlag == 1 && szTempFile[0] != '\0') {
    char szUserFile[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eUserIni_File, szMemberID, 0, 0, szUserFile);
    if (szUserFile[0] != '\0') {
      MakeDirByType(eUserIni_File, szMemberID, 0);
      if (LoginDebug()) xDBG(1, __FILE__, __LINE__, "File Upload : [%s]\n", szUserFile);
      std::uint32_t rcStore = StoreUserSettings(szTempFile, szUserFile);
      if (rcStore != 0) xERR(__FILE__, __LINE__, "StoreUserSettings(%s) = %d\n", szUserFile, static_cast<int>(rcStore));
    }
  }
  return 0;
}

// The shutdown probe outside a shutdown (10130): acknowledgement 0.
std::uint32_t AnswerShutdownProbe(CNetMng& net, const char* lpszClientIP) {
  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    net.SocketClose();
    return rc;
  }
  // The one string is not used; a probe without it is answered all the same.
  char szUnused[kProbeTextSize] = "";
  net.GetLPSBYTE(szUnused, sizeof szUnused);
  AckWithEmptyString(net, 0);
  net.SocketClose();
  if (LoginDebug())
    xDBG(1, __FILE__, __LINE__, "%s svLoginThread(%d = %s) END\n", lpszClientIP,
         static_cast<int>(SYSTEM_CHECK_SHUTDOWN_PROGRESS), CommandLabel(SYSTEM_CHECK_SHUTDOWN_PROGRESS));
  return 0;
}

std::uint32_t Dispatch(CNetMng& net, ULONG ulCommand, char* szClientIP) {
  switch (ulCommand) {
    case SYSTEM_LOGIN: return WFLNLogin(net, szClientIP, kModeDesktop);
    case SYSTEM_LOGINWEB: return WFLNLogin(net, szClientIP, kModeWeb);
    case SYSTEM_LOGINBYSSO: return WFLNLogin(net, szClientIP, kModeSSO);
    case SYSTEM_LOGINWEB_DEVICE: return WFLNLogin(net, szClientIP, kModeDevice);
    case SYSTEM_LOGOUT: return WFLNLogout(net, szClientIP);
    case SYSTEM_CHECK_PASSWORD: return WFLNCheckPasswd(net, szClientIP, 1);
    case SYSTEM_LOGIN_GETNEWKEY: return WFLNLoginGetNewKey(net, szClientIP);
    case SYSTEM_LOGIN_ATTACH: return WFLNLoginAttach(net, szClientIP);
    case SYSTEM_CHANGE_PASSWORD: return WFLNChangePassword(net, szClientIP, 1);
    case SYSTEM_LOGIN_SSO: return WFLNLoginSSO(net, szClientIP);
    case SYSTEM_LOGIN_BY_WEBSERVICE: return WFLNLoginByWebService(net, szClientIP);
    case SYSTEM_GET_KERBEROS_SSO_TICKET: return WFLNGetKerberosTicket(net, szClientIP);
    case SYSTEM_GET_KERBEROS_SSO_SESSIONXML: return WFLNLogin(net, szClientIP, kModeKerberos);
    case SYSTEM_GET_ALL_WEBFILES: return WFLNGetAllWebFiles(net, szClientIP, 1);
    case SYSTEM_GET_WEBFILES: return WFLNGetWebFiles(net, szClientIP);
    case SYSTEM_ADD_WEBFILES: return WFLNChangeWebFiles(net, szClientIP, true);
    case SYSTEM_DEL_WEBFILES: return WFLNChangeWebFiles(net, szClientIP, false);
    case SYSTEM_GET_LOGININFO: return WFLNGetLoginInfo(net, szClientIP);
    case SYSTEM_UPDATE_SESSION_ON_REMOTE_SERVER: return WFLNUpdateUserSessionOnRemoteServer(net, szClientIP);
    default:
      xERR(__FILE__, __LINE__, "Unknown command: %lu\n", ulCommand);
      net.SocketClose();
      return QZ_UNKNOWN_COMMAND;
  }
}

}  // namespace

std::uint32_t svLoginThread(ULONG ulCommand, _jxsocket* pSocket, UWORD /*uwServerPort*/, UWORD /*uwISCPort*/,
                            SBYTE* /*pszServerID*/, SBYTE* pszClientIP, SBYTE* /*pszFileName*/) {
  // The client address of the command; the web logins replace it.
  char szClientIP[kAddressSize];
  Copy(szClientIP, sizeof szClientIP, reinterpret_cast<const char*>(pszClientIP));
  CNetMng net(pSocket);
  try {
    if (ulCommand == SYSTEM_CHECK_SHUTDOWN_PROGRESS) return AnswerShutdownProbe(net, szClientIP);
    const bool bDebug = LoginDebug();
    struct timeval start {};
    if (bDebug) {
      gettimeofday(&start, nullptr);
      xDBG(1, __FILE__, __LINE__,
           ulCommand == SYSTEM_UPDATE_SESSION_ON_REMOTE_SERVER ? "%s WFLNUpdateUserSessionOnRemoteServer(%d = %s) START\n"
                                                               : "%s svLoginThread(%d = %s) START\n",
           szClientIP, static_cast<int>(ulCommand), CommandLabel(ulCommand));
    }
    std::uint32_t rc = Dispatch(net, ulCommand, szClientIP);
    if (bDebug) {
      struct timeval end {};
      gettimeofday(&end, nullptr);
      char elapsed[32];
      xDBG(1, __FILE__, __LINE__, "%s svLoginThread(%d) END = %d Elapsed Time => %s sec.\n", szClientIP,
           static_cast<int>(ulCommand), static_cast<int>(rc), GetElapsedTimeText(start, end, elapsed));
    }
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in svLoginThread(%lu): %s\n", ulCommand, e.what());
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in svLoginThread(%lu)\n", ulCommand);
  }
  net.SocketClose();
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}
