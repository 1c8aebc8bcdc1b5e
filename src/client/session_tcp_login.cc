// The logins and the logout of the TCP session object.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_catalogue.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzstring.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"

using qzsessiontcp::Check;
using qzsessiontcp::Failed;
using qzsessiontcp::FirstFailed;
using qzsessiontcp::Must;
using qzsessiontcp::Trapped;

namespace {

constexpr std::size_t kSessionResult = 256;
constexpr std::size_t kLoginIDMax = 100;
constexpr std::size_t kSSOIdentityMax = 1999;
constexpr std::size_t kCategoryMax = 10;

const char* Nil(const char* s) { return s != nullptr ? s : "NIL"; }
bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// A new zero-filled buffer; null when out of memory.
char* NewBuffer(std::size_t n) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n)));
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// A text of at most n - 1 characters into a new buffer of n bytes.
std::uint32_t CopyInto(char* buffer, std::size_t n, const char* text) {
  if (std::strlen(text) >= n) return QZ_NET_DATA_TOO_LONG;
  std::strcpy(buffer, text);
  return 0;
}

// Replaces the caller's session result by a new buffer holding the path.
std::uint32_t PathResult(char** pszSessionInfoXML, const char* path) {
  char* p = NewBuffer(SA_PATH_SIZE);
  if (p == nullptr) {
    SA_ERR("Out of memory\n");
    return E_INSUFFICIENTMEMORY;
  }
  lstrncpy(p, path, SA_PATH_SIZE);
  VyFree(*pszSessionInfoXML);
  *pszSessionInfoXML = p;
  return 0;
}

// The checks of the password logins, in the order of the arguments.
long CheckPasswordLogin(long lServerPort, const char* szServerIP, const char* szLoginID, const char* szpassword,
                        bool device, const char* szDevice, bool web, const char* szBrowserIP,
                        char** pszSessionInfoXML) {
  if (lServerPort == 0) {
    SA_ERR("lServerPort = 0\n");
    return E_INVALIDARGUMENT;
  }
  if (const long failed = FirstFailed(
          {{szServerIP, Must::kGiven, "szServerIP", E_INVALIDARGUMENT},
           {szLoginID, Must::kGiven, "szLoginID", E_INVALIDARGUMENT},
           {szpassword, Must::kGiven, "szPassword", E_INVALIDARGUMENT},
           {[&] { return device && Empty(szDevice); }, "szDevice = NULL or empty\n", E_INVALIDARGUMENT},
           {[&] { return web && Empty(szBrowserIP); }, "szBrowserIP = NULL or empty\n", E_INVALIDARGUMENT}}))
    return failed;
  if (const long failed = FirstFailed({{pszSessionInfoXML, Must::kSet, "ppszSessionInfoXML", E_INVALIDARGUMENT}}))
    return failed;
  if (std::strlen(szLoginID) > kLoginIDMax) return E_LOGINID_TOO_LONG;
  if (std::strlen(szpassword) > QZ_MAX_LONG_STRING) return E_PASSWORD_TOO_LONG;
  return 0;
}

enum class Kind { kLogin, kWeb, kDevice };

// The enciphered form of a password, cleared when it goes.
struct WebPassword {
  char text[QZ_CRYPT_TEXT_SIZE] = {};
  WebPassword() = default;
  WebPassword(const WebPassword&) = delete;
  WebPassword& operator=(const WebPassword&) = delete;
  ~WebPassword() { explicit_bzero(text, sizeof text); }
  // 8602 (logged) when the installation's key file cannot be used.
  long Encipher(const char* password) {
    const std::uint32_t rc = SAEncipher(password, text);
    if (rc != 0) SA_ERR("EncryptLongString() = %u\n", rc);
    return static_cast<long>(rc);
  }
};

// The password logins: checks, the session result, the command, the
// hand-over of 0, 3108 and 3112.
long PasswordLogin(Kind kind, const char* szServerIP, long lServerPort, const char* szBrowserIP,
                   const char* szLoginID, const char* szpassword, const char* szDevice, bool fForceLogin,
                   char** pszSessionInfoXML) {
  long rc = CheckPasswordLogin(lServerPort, szServerIP, szLoginID, szpassword, kind == Kind::kDevice, szDevice,
                               kind != Kind::kLogin, szBrowserIP, pszSessionInfoXML);
  if (rc != 0) return rc;
  *pszSessionInfoXML = NewBuffer(kSessionResult);
  if (*pszSessionInfoXML == nullptr) return E_INSUFFICIENTMEMORY;
  const unsigned long mode = fForceLogin ? 1 : 0;
  // Every password login sends the password enciphered under the
  // installation's string key, which the server shares; the password
  // itself never goes on the wire.
  WebPassword web;
  rc = web.Encipher(szpassword);
  if (rc != 0) return rc;
  szpassword = web.text;
  std::string loginID = szLoginID;
  char session[SA_SESSION_TEXT_SIZE] = "", member[SA_ID_SIZE] = "", result[SA_PATH_SIZE] = "";
  const unsigned long port = static_cast<unsigned long>(lServerPort);
  if (kind == Kind::kLogin)
    rc = SALogin(szServerIP, port, loginID.c_str(), szpassword, mode, 'X', "QZUsers", session, member, result);
  else if (kind == Kind::kWeb)
    rc = SALoginWeb(szServerIP, port, szBrowserIP, loginID.c_str(), szpassword, mode, 'X', "QZUsers", session,
                    member, result);
  else
    rc = SALoginWebDevice(szServerIP, port, szBrowserIP, loginID.c_str(), szpassword, szDevice, mode, 'X',
                          "QZUsers", session, member, result);
  if (rc == 0) {
    if (result[0] != '\0') ::unlink(result);
    rc = CopyInto(*pszSessionInfoXML, kSessionResult, session);
  } else if (rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD) {
    if (kind == Kind::kLogin) {
      char* text = nullptr;
      if (CSAUtil::ReadXMLFromFile(result, &text, true) != 0) {
        SA_ERR("Exception error occurred.\n");
        rc = E_SA_EXCEPTION;
      } else {
        VyFree(*pszSessionInfoXML);
        *pszSessionInfoXML = text;
      }
    } else {
      const long copy = PathResult(pszSessionInfoXML, result);
      if (copy != 0) rc = copy;
    }
  }
  return rc;
}

// The single-sign-on and certificate logins' command and hand-over.
long SSOLogin(const char* szServerIP, long lServerPort, const char* szBrowserIP, const char* szCategory,
              const char* szIdentity, bool fForceLogin, const char* recordSet, bool pathOnExpiry,
              char** pszSessionInfoXML) {
  char session[SA_SESSION_TEXT_SIZE] = "", member[SA_ID_SIZE] = "", result[SA_PATH_SIZE] = "";
  long rc = SALoginSSO(szServerIP, static_cast<unsigned long>(lServerPort), szBrowserIP, szCategory, szIdentity,
                       fForceLogin ? 1 : 0, recordSet, session, member, result);
  if (rc == 0) {
    if (result[0] != '\0') ::unlink(result);
    rc = CopyInto(*pszSessionInfoXML, kSessionResult, session);
  } else if (pathOnExpiry && (rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD)) {
    const long copy = PathResult(pszSessionInfoXML, result);
    if (copy != 0) rc = copy;
  } else if (rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD) {
    if (result[0] != '\0') ::unlink(result);
  }
  return rc;
}

long CertificateLogin(const char* name, const char* szServerIP, long lServerPort, const char* szBrowserIP,
                      const char* szLoginID, const char* szDN, bool fForceLogin, char** pszSessionInfoXML) {
  long rc = 0;
  Trapped(&rc, [&] {
    const Check checks[] = {{lServerPort == 0, "lServerPort = 0\n", E_INVALIDARGUMENT},
                            {szServerIP, Must::kGiven, "szServerIP", E_INVALIDARGUMENT},
                            {szLoginID, Must::kGiven, "szLoginID", E_INVALIDARGUMENT},
                            {szDN, Must::kGiven, "szDN", E_INVALIDARGUMENT},
                            {pszSessionInfoXML, Must::kSet, "ppszSessionInfoXML", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      if ((*pszSessionInfoXML = NewBuffer(kSessionResult)) == nullptr) {
        rc = E_INSUFFICIENTMEMORY;
      } else if (strcasecmp(szLoginID, "SCRIPT") == 0) {
        rc = QZ_NO_SUCH_USER;
      } else {
        const bool web = szBrowserIP != nullptr;
        rc = SSOLogin(szServerIP, lServerPort, web ? szBrowserIP : "", web ? "PKI" : "NT", szDN, fForceLogin, "", web,
                      pszSessionInfoXML);
      }
    }
  });
  return rc;
}

}  // namespace

long CQZSessionTCP::Login(const char* szServerIP, long lServerPort, const char* szLoginID, const char* szpassword,
                          bool fForceLogin, char** pszSessionInfoXML) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = PasswordLogin(Kind::kLogin, szServerIP, lServerPort, nullptr, szLoginID, szpassword, nullptr, fForceLogin,
                       pszSessionInfoXML);
  });
  return Failed(rc, "Login(%s, %ld, %s, %d)", Nil(szServerIP), lServerPort, Nil(szLoginID), fForceLogin ? 1 : 0);
}

long CQZSessionTCP::LoginWeb(const char* szServerIP, long lServerPort, const char* szBrowserIP,
                             const char* szLoginID, const char* szpassword, bool fForceLogin,
                             char** pszSessionInfoXML) {
  long rc = 0;
  try {
    rc = PasswordLogin(Kind::kWeb, szServerIP, lServerPort, szBrowserIP, szLoginID, szpassword, nullptr, fForceLogin,
                       pszSessionInfoXML);
  } catch (...) {
    rc = E_SA_EXCEPTION;
  }
  return Failed(rc, "LoginWeb(%s, %ld, %s, %s, %d)", SANull(szServerIP), lServerPort, SANull(szBrowserIP),
                SANull(szLoginID), fForceLogin ? 1 : 0);
}

long CQZSessionTCP::LoginWebMIME(const char* szServerIP, long lServerPort, const char* szBrowserIP,
                                 const char* szLoginID, const char* szpassword, bool fForceLogin,
                                 char** pszSessionInfoXML, char** pszUserID, char** pszUserINIPath,
                                 char** pszSystemINIPath) {
  long rc = 0;
  Trapped(&rc, [&] {
    const char* missing = nullptr;
    if (lServerPort == 0)
      missing = "lServerPort = 0\n";
    else if (Empty(szServerIP))
      missing = "szServerIP = NULL or empty\n";
    else if (Empty(szLoginID))
      missing = "szLoginID = NULL or empty\n";
    else if (Empty(szpassword))
      missing = "szPassword = NULL or empty\n";
    else if (Empty(szBrowserIP))
      missing = "szBrowserIP = NULL or empty\n";
    else if (pszSessionInfoXML == nullptr)
      missing = "ppszSessionInfoXML = NULL\n";
    else if (pszUserINIPath == nullptr)
      missing = "ppszUserINIPath = NULL\n";
    else if (pszSystemINIPath == nullptr)
      missing = "ppszSystemINIPath = NULL\n";
    else if (pszUserID == nullptr)
      missing = "ppszUserID = NULL\n";
    if (missing != nullptr) {
      SA_ERR("%s", missing);
      rc = E_INVALIDARGUMENT;
    } else if (std::strlen(szLoginID) > kLoginIDMax) {
      rc = E_LOGINID_TOO_LONG;
    } else if (std::strlen(szpassword) > QZ_MAX_LONG_STRING) {
      rc = E_PASSWORD_TOO_LONG;
    } else {
      // From here on the three buffers are the caller's, whatever the result.
      *pszUserINIPath = NewBuffer(SA_PATH_SIZE);
      *pszSystemINIPath = NewBuffer(SA_PATH_SIZE);
      *pszSessionInfoXML = NewBuffer(kSessionResult);
      WebPassword web;
      if (*pszUserINIPath == nullptr || *pszSystemINIPath == nullptr || *pszSessionInfoXML == nullptr) {
        rc = E_INSUFFICIENTMEMORY;
      } else if ((rc = web.Encipher(szpassword)) != 0) {
      } else if (strcasecmp(szLoginID, "SCRIPT") == 0) {
        rc = QZ_NO_SUCH_USER;
      } else {
        const std::string loginID = szLoginID;
        char session[SA_SESSION_TEXT_SIZE] = "", member[SA_ID_SIZE] = "";
        char userIni[SA_PATH_SIZE] = "", sysIni[SA_PATH_SIZE] = "";
        rc = SALoginWeb2(szServerIP, static_cast<unsigned long>(lServerPort), szBrowserIP, loginID.c_str(), web.text,
                         fForceLogin ? 1 : 0, 'X', "QZUsers", session, member, userIni, sysIni);
        if (rc == 0 || rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD || rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
          lstrncpy(*pszUserINIPath, userIni, SA_PATH_SIZE);
          lstrncpy(*pszSystemINIPath, sysIni, SA_PATH_SIZE);
        }
        if (rc == 0) {
          const long copy = CopyInto(*pszSessionInfoXML, kSessionResult, session);
          if (copy != 0) rc = copy;
          if (rc == 0) {
            *pszUserID = NewBuffer(SA_ID_SIZE);
            if (*pszUserID == nullptr) {
              SA_ERR("Out of memory\n");
              rc = QZ_INSUFFICIENT_MEMORY;
            } else {
              lstrncpy(*pszUserID, member, SA_ID_SIZE);
            }
          }
        } else if (rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD) {
          // No session: the session output holds the user settings path.
          char* p = NewBuffer(SA_PATH_SIZE);
          if (p != nullptr) lstrncpy(p, userIni, SA_PATH_SIZE);
          VyFree(*pszSessionInfoXML);
          *pszSessionInfoXML = p;
        }
      }
    }
  });
  return Failed(rc, "LoginWebMIME(%s, %ld, %s, %s, %s, %d)", SANull(szServerIP), lServerPort, SANull(szBrowserIP),
                SANull(szLoginID), szpassword != nullptr ? "NOT NULL" : "NULL", fForceLogin ? 1 : 0);
}

long CQZSessionTCP::LoginWebDevice(const char* szServerIP, long lServerPort, const char* szBrowserIP,
                                   const char* szLoginID, const char* szpassword, const char* szDevice,
                                   bool fForceLogin, char** pszSessionInfoXML) {
  long rc = 0;
  try {
    rc = PasswordLogin(Kind::kDevice, szServerIP, lServerPort, szBrowserIP, szLoginID, szpassword, szDevice,
                       fForceLogin, pszSessionInfoXML);
  } catch (...) {
    rc = E_SA_EXCEPTION;
  }
  return Failed(rc, "LoginWebDevice(%s, %ld, %s, %s, %d)", SANull(szServerIP), lServerPort, SANull(szBrowserIP),
                SANull(szLoginID), fForceLogin ? 1 : 0);
}

long CQZSessionTCP::LoginByWebService(const char* szServerIP, long lServerPort, const char* szCategory,
                                      const char* szEmpNo, char** pszSessionInfoXML, char** pszLoginID) {
  long rc = 0;
  try {
    const Check checks[] = {{lServerPort == 0, "lServerPort = 0\n", E_INVALIDARGUMENT},
                            {szServerIP, Must::kGiven, "szServerIP", E_INVALIDARGUMENT},
                            {szCategory, Must::kGiven, "szCategory", E_INVALIDARGUMENT},
                            {szEmpNo, Must::kGiven, "szEmpNo", E_INVALIDARGUMENT},
                            {pszSessionInfoXML, Must::kSet, "ppszSessionInfoXML", E_INVALIDARGUMENT},
                            {pszLoginID, Must::kSet, "pszLoginID", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      if (std::strlen(szEmpNo) > kLoginIDMax) {
        rc = E_LOGINID_TOO_LONG;
      } else if (std::strlen(szCategory) > kCategoryMax) {
        rc = E_INVALIDARGUMENT;
      } else if ((*pszSessionInfoXML = NewBuffer(kSessionResult)) == nullptr ||
                 (*pszLoginID = NewBuffer(SA_ID_SIZE)) == nullptr) {
        rc = E_INSUFFICIENTMEMORY;
      } else {
        const std::string empNo = szEmpNo;
        char session[SA_SESSION_TEXT_SIZE] = "", login[SA_ID_SIZE] = "";
        rc = SALoginByWebService(szServerIP, static_cast<unsigned long>(lServerPort), szCategory, empNo.c_str(),
                                 session, login);
        if (rc == 0 || rc == QZ_ERROR_NO_SESSION_INFO) {
          const long copy = CopyInto(*pszSessionInfoXML, kSessionResult, session);
          if (copy != 0) rc = copy;
          std::strcpy(*pszLoginID, login);
        }
      }
    }
  } catch (...) {
    rc = E_SA_EXCEPTION;
  }
  return Failed(rc, "LoginByWebService(%s, %ld, %s, %s)", Nil(szServerIP), lServerPort, Nil(szCategory), Nil(szEmpNo));
}

long CQZSessionTCP::LoginBySSO(const char* szServerIP, long lServerPort, const char* szBrowserIP,
                               const char* szCategory, const char* szSID, bool fForceLogin,
                               char** pszSessionInfoXML) {
  if (szCategory != nullptr && strcasecmp(szCategory, "KERBEROS") == 0) return QZ_CANNOT_LOGIN_KERBEROS;
  long rc = 0;
  Trapped(&rc, [&] {
    const Check checks[] = {
        {lServerPort == 0, "lServerPort = 0\n", E_INVALIDARGUMENT},
        {szServerIP, Must::kGiven, "szServerIP", E_INVALIDARGUMENT},
        {szSID, Must::kGiven, "szSID", E_INVALIDARGUMENT},
        {szCategory, Must::kSet, "szCategory", E_INVALIDARGUMENT},
        {[&] { return std::strlen(szSID) > kSSOIdentityMax; }, "szSID too long\n", E_INVALIDARGUMENT},
        {pszSessionInfoXML, Must::kSet, "ppszSessionInfoXML", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      // SPNEGO keys "<login id>\v<password>": at most 100 and 256 characters.
      // The login id goes as it is, the password enciphered after the
      // character 11.
      const char* vt = strcasecmp(szCategory, "SPNEGO") == 0 ? std::strchr(szSID, '\v') : nullptr;
      WebPassword secret;
      std::string identity;
      if (vt != nullptr && static_cast<std::size_t>(vt - szSID) > kLoginIDMax)
        rc = E_LOGINID_TOO_LONG;
      else if (vt != nullptr && std::strlen(vt + 1) > QZ_MAX_LONG_STRING)
        rc = E_PASSWORD_TOO_LONG;
      else if (vt != nullptr && (rc = secret.Encipher(vt + 1)) != 0) {
      } else if ((*pszSessionInfoXML = NewBuffer(kSessionResult)) == nullptr) {
        rc = E_INSUFFICIENTMEMORY;
      } else {
        if (vt != nullptr) identity.assign(szSID, static_cast<std::size_t>(vt - szSID) + 1).append(secret.text);
        rc = SSOLogin(szServerIP, lServerPort, szBrowserIP, szCategory, vt != nullptr ? identity.c_str() : szSID,
                      fForceLogin, "QZUsers", true, pszSessionInfoXML);
      }
    }
  });
  return Failed(rc, "LoginBySSO(%s,%ld,%s,%s,%s,%d)", Nil(szServerIP), lServerPort, Nil(szBrowserIP), Nil(szCategory),
                SAHidden(szSID), fForceLogin ? 1 : 0);
}

long CQZSessionTCP::LoginByPKI(const char* szServerIP, long lServerPort, const char* szLoginID, const char* szDN,
                               bool fForceLogin, char** pszSessionInfoXML) {
  const long rc =
      CertificateLogin("LoginByPKI", szServerIP, lServerPort, nullptr, szLoginID, szDN, fForceLogin, pszSessionInfoXML);
  return Failed(rc, "LoginByPKI(%s,%ld,%s,%s,%d)", Nil(szServerIP), lServerPort, Nil(szLoginID), Nil(szDN),
                fForceLogin ? 1 : 0);
}

long CQZSessionTCP::LoginByPKIWeb(const char* szServerIP, long lServerPort, const char* szBrowserIP,
                                  const char* szLoginID, const char* szDN, bool fForceLogin,
                                  char** pszSessionInfoXML) {
  const long rc = CertificateLogin("LoginByPKIWeb", szServerIP, lServerPort, szBrowserIP != nullptr ? szBrowserIP : "",
                                   szLoginID, szDN, fForceLogin, pszSessionInfoXML);
  return Failed(rc, "LoginByPKIWeb(%s,%ld,%s,%s,%s,%d)", Nil(szServerIP), lServerPort, Nil(szBrowserIP), Nil(szLoginID),
                Nil(szDN), fForceLogin ? 1 : 0);
}

long CQZSessionTCP::Logout(const char* szSessionInfoXML) {
  long rc = 0;
  Trapped(&rc, [&] {
    char szKey[51] = "", szUserID[11] = "", szServerIP[256] = "";
    long lServerPort = 0;
    rc = CSAUtil::GetSessionInfo(szSessionInfoXML, szKey, szUserID, nullptr, szServerIP, &lServerPort);
    if (rc == 0) rc = SALogout(szServerIP, static_cast<unsigned long>(lServerPort), szKey, szUserID);
    std::memset(szKey, 0, sizeof szKey);
  });
  return Failed(rc, "Logout(%s)", SASession(szSessionInfoXML).c_str());
}

long CQZSessionTCP::EncryptString(const char* szOld, char* szNew) {
  if (const long failed = FirstFailed({{szOld, Must::kGiven, "szOld", E_INVALIDARGUMENT}})) return failed;
  if (const long failed = FirstFailed({{szNew, Must::kSet, "szNew", E_INVALIDARGUMENT}})) return failed;
  return static_cast<long>(SAEncipherShort(szOld, szNew));
}
