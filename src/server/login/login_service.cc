#include "server/login/login_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "common/net/netmng.h"
#include "common/runtime/file_type.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/workflow_noty.h"
#include "server/login/login_backend.h"
#include "server/login/login_db.h"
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

// Peer servers learn of a forced desktop login through the remote session
// update. That update is not part of this server yet: nothing is pushed, and
// the peers catch up through their own session checks against usrsession.
void UpdatePeersAfterForcedLogin(const char* /*lpszMemberID*/, const char* /*lpszDevice*/, ULONG /*ulLoginCount*/,
                                 const char* /*lpszClientIP*/) {}

// Password, web, single-sign-on and device logins (10100, 10131, 10133,
// 10135). lpszClientIP (kAddressSize bytes) is the connecting client's
// address; the browser address of the web modes replaces it.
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
  if (rc == 0 && iMode != kModeSSO) {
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
  if (iMode == kModeSSO) {
    rc = DBProcessLogin(nullptr, nullptr, szCategory, szPublicKey, szAddress, szDevice, QZ_RSTYPE_XML,
                        kUserRecordSetInfo, szSvrID, szWebServerIP, szSessionKey, szMemberID, szRSFile,
                        ulForceOption, 0, &ulLoginCount);
  } else if (TooLong(szPasswd)) {
    // Refused whole, not cut to a text that was never anybody's password.
    // A login id that is too long goes on: the back end knows nobody by it.
    rc = QZ_INVALID_VALUE;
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

  net.SendAck(static_cast<int>(rc));
  // Web and device logins never get the system settings file.
  const bool bSystemAllowed = iMode != kModeWeb && iMode != kModeDevice;
  if (rc == 0) {
    SettingsFiles files(szMemberID, bSystemAllowed);
    const char protocol[] = {'S', 'S', files.bUser ? 'Y' : 'N', files.bSystem ? 'Y' : 'N', 'Y', '\0'};
    net.SendLPSBYTE(protocol);
    net.SendLPSBYTE(text.c_str());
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
  net.SocketClose();

  if (rc == 0 && ulForceOption == 1 && std::strcmp(szDevice, "DESKTOP") == 0)
    UpdatePeersAfterForcedLogin(szMemberID, szDevice, ulLoginCount != 0 ? ulLoginCount : 1, lpszClientIP);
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
      xDBG(1, __FILE__, __LINE__, "%s svLoginThread(%d = %s) START\n", szClientIP, static_cast<int>(ulCommand),
           CommandLabel(ulCommand));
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
