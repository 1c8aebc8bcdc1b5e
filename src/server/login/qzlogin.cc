#include "server/login/qzlogin.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "server/login/login_backend.h"
#include "server/login/login_db.h"
#include "server/login/loginshm.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace {

// The LDAP service's command that checks a name and password.
constexpr std::uint32_t kLDAPAuthenticate = 70600;

// CheckLoginInfo may write the member's live key into its buffer: the
// facade's callers keep theirs.
std::uint32_t CheckSession(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP) {
  char key[51];
  std::snprintf(key, sizeof key, "%s", lpszSessionKey ? lpszSessionKey : "");
  return CheckLoginInfo(key, lpszMemberID, lpszClientIP);
}

}  // namespace

std::uint32_t CQZLogin::CheckPassword(const char* lpszSessionKey, const char* lpszMemberID,
                                      const char* lpszClientIP, const char* lpszPasswd) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszMemberID, lpszClientIP);
  return rc != 0 ? rc : DBCheckPassword(lpszMemberID, lpszPasswd);
}

std::uint32_t CQZLogin::Logout(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszMemberID, lpszClientIP);
  return rc != 0 ? rc : DBProcessLogout(lpszMemberID, lpszSessionKey, lpszClientIP);
}

std::uint32_t CQZLogin::Login(const char* lpszLoginID, const char* lpszPasswd, char* lpszIPAddr,
                              ULONG ulRecordSetType, const char* lpszRecordSetInfo, char* lpszSvrID,
                              char* lpszSessionKey, char* lpszMemberID, char* lpszRSFile, ULONG ulForceOption) {
  char webServer[256];
  std::snprintf(webServer, sizeof webServer, "%s", lpszIPAddr ? lpszIPAddr : "");
  return DBProcessLogin(lpszLoginID, lpszPasswd, nullptr, nullptr, lpszIPAddr, "", ulRecordSetType,
                        lpszRecordSetInfo, lpszSvrID, webServer, lpszSessionKey, lpszMemberID, lpszRSFile,
                        ulForceOption, 1, nullptr);
}

std::uint32_t CQZLogin::LoginGetNewKey(const char* lpszMemberID, const char* lpszWebServerIP,
                                        const char* lpszSessionKey, const char* lpszClientIP, char* lpszNewKey) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszMemberID, lpszWebServerIP);
  if (rc != 0) return rc;
  char member[11];
  std::snprintf(member, sizeof member, "%s", lpszMemberID != nullptr ? lpszMemberID : "");
  char address[256];
  std::snprintf(address, sizeof address, "%s", lpszClientIP != nullptr ? lpszClientIP : "");
  char svrID[11] = "";
  return DBProcessLogin(nullptr, nullptr, nullptr, nullptr, address, "DESKTOP", 0, nullptr, svrID, lpszWebServerIP,
                        lpszNewKey, member, nullptr, 1, 0, nullptr);
}

std::uint32_t CQZLogin::LoginSSO(const char* lpszCategory, const char* lpszPublicKey, char* lpszIPAddr,
                                 ULONG ulRecordSetType, const char* lpszRecordSetInfo, char* lpszSvrID,
                                 char* lpszSessionKey, char* lpszMemberID, char* lpszRSFile, ULONG ulForceOption) {
  char webServer[256];
  std::snprintf(webServer, sizeof webServer, "%s", lpszIPAddr ? lpszIPAddr : "");
  return DBProcessLogin(nullptr, nullptr, lpszCategory != nullptr ? lpszCategory : "",
                        lpszPublicKey != nullptr ? lpszPublicKey : "", lpszIPAddr, "", ulRecordSetType,
                        lpszRecordSetInfo, lpszSvrID, webServer, lpszSessionKey, lpszMemberID, lpszRSFile,
                        ulForceOption, 0, nullptr);
}

std::uint32_t CQZLogin::AuthenticateLDAPUser(const char* lpszDN, const char* lpszPasswd) {
  fDebug = GetDebugFlag("_DEBUG_QZLOGIN");
  try {
    const char* host = GetLDAPServerName();
    ULONG port = GetLDAPServerPort();
    CNetMng net;
    std::uint32_t rc = net.SocketConnect(host, port);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, CNetMng::SocketConnect(%s, %d) = %lu\n", "AuthenticateLDAPUser()", host,
           static_cast<int>(port), static_cast<unsigned long>(rc));
      return rc;
    }
    rc = net.SendCommand(kLDAPAuthenticate);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendCommand() err.(%lu)\n", static_cast<unsigned long>(rc));
    }
    if (rc == 0) rc = net.SendLPSBYTE(lpszDN ? lpszDN : "");
    if (rc == 0) rc = net.SendLPSBYTE(lpszPasswd ? lpszPasswd : "");
    if (rc == 0) rc = net.RealSendData();
    if (rc == 0) {
      rc = static_cast<std::uint32_t>(net.GetAck(1));
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Failed to authenticate against LDAP server with DN [%s] => error %d\n",
             lpszDN ? lpszDN : "", static_cast<int>(rc));
      }
    }
    net.SocketClose();
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

void GetDevice(const char* lpszDevice, char* lpszOut) {
  std::snprintf(lpszOut, 11, "%s", lpszDevice != nullptr && lpszDevice[0] != '\0' ? lpszDevice : "DESKTOP");
}

bool isLoginFromMobile(const char* lpszDevice) {
  return lpszDevice != nullptr && std::strcmp(lpszDevice, "MOBILE") == 0;
}

bool isPortletLoginToken(const char* lpszLoginID) {
  return lpszLoginID != nullptr && lpszLoginID[0] == '@' && std::strlen(lpszLoginID) >= 9 && lpszLoginID[8] == ';';
}

bool isSSOMode(const char* lpszCategory, const char* lpszPublicKey) {
  return lpszCategory != nullptr && lpszPublicKey != nullptr;
}

int GetCheckPasswordForEmptyDNUser() { return 1; }

int IsDirectory(const char* lpszPath) { return IsDir(lpszPath); }
