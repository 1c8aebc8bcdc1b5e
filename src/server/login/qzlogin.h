// A small facade over the session table and the login back end, made on the
// stack by the handlers that need it, and the predicates the back end asks.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CQZLogin {
 public:
  // CheckLoginInfo, then DBCheckPassword.
  std::uint32_t CheckPassword(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                              const char* lpszPasswd);
  // CheckLoginInfo, then DBProcessLogout.
  std::uint32_t Logout(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP);
  // A password login with the address also as web server address.
  std::uint32_t Login(const char* lpszLoginID, const char* lpszPasswd, char* lpszIPAddr, ULONG ulRecordSetType,
                      const char* lpszRecordSetInfo, char* lpszSvrID, char* lpszSessionKey, char* lpszMemberID,
                      char* lpszRSFile, ULONG ulForceOption);
  // Asks the LDAP service (server.ini [QZLDPEXE] ServerIP, ServerPort) with
  // command 70600 whether the name and password are valid.
  std::uint32_t AuthenticateLDAPUser(const char* lpszDN, const char* lpszPasswd);

 private:
  int fDebug = 0;
};

// The device of a login: the given one, or "DESKTOP" when empty or absent,
// into a buffer of 11 bytes.
void GetDevice(const char* lpszDevice, char* lpszOut);
// True for the device "MOBILE".
bool isLoginFromMobile(const char* lpszDevice);
// True when the login id begins with '@' and has ';' as its 9th character.
bool isPortletLoginToken(const char* lpszLoginID);
// True when both the category and the key are given.
bool isSSOMode(const char* lpszCategory, const char* lpszPublicKey);
// A user without a distinguished name is verified by password: always 1.
int GetCheckPasswordForEmptyDNUser();
// 1 when the path exists and is a directory (IsDir of the server files).
int IsDirectory(const char* lpszPath);
