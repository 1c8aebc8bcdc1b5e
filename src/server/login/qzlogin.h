// A small facade over the session table and the login back end, made on the
// stack by the handlers that need it, and the predicates the back end asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  // CheckLoginInfo with the current key, then an attach of the member for
  // the client address, device "DESKTOP", force 1; lpszNewKey (51 bytes) is
  // in and out.
  std::uint32_t LoginGetNewKey(const char* lpszMemberID, const char* lpszWebServerIP, const char* lpszSessionKey,
                               const char* lpszClientIP, char* lpszNewKey);
  // A single-sign-on login with the address also as web server address.
  std::uint32_t LoginSSO(const char* lpszCategory, const char* lpszPublicKey, char* lpszIPAddr,
                         ULONG ulRecordSetType, const char* lpszRecordSetInfo, char* lpszSvrID,
                         char* lpszSessionKey, char* lpszMemberID, char* lpszRSFile, ULONG ulForceOption);

  // Web store (server.ini [SERVER] WebStore). Copies web files for sending
  // to new temporary files: every file of the store, or those named in
  // *pRequested (a directory stands for every file below it), unless the
  // client's version is the current one (*pulNewVersion). pNames and
  // pTempFiles are parallel; a name whose file is missing (or that would
  // leave the store) has an empty temporary path. The caller sends and
  // deletes the files. 0, or QZ_CANNOT_OPEN_FILE without a store.
  std::uint32_t GetWebFiles(ULONG ulClientVersion, ULONG* pulNewVersion, const std::vector<std::string>* pRequested,
                            std::vector<std::string>* pNames, std::vector<std::string>* pTempFiles);
  // Checks the session, then adds (bAdd 1: each uploaded file copied over
  // its name, directories made) or deletes the named files and gives the
  // store a new version when a name was given. Only system users change the
  // store: others get QZ_UNAUTHORIZED_ACCESS. Names with a ".." component
  // are skipped. The session check's code, or 0.
  std::uint32_t AddOrDelWebFiles(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                                 const std::vector<std::string>& names, const std::vector<std::string>* pUploaded,
                                 int bAdd);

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
