// The authentication methods of the login back end: LDAP (the outside LDAP
// service checks a distinguished name and password), portlet login tokens
// from trusted web tiers, and the single-sign-on categories PKI, NT, SPNEGO
// and the product single sign-on "ZAROVEVIVI"; with the trusted-server list,
// the device tests and the test of an enciphered timestamp.
//
// Trusted servers: server.ini [WAS] TrustedServer.0, TrustedServer.1, ...
// up to the first entry that is empty, missing or "NotUse" (any case); each
// an address as the peer's address is written; read anew at every use.
//
// A PKI or NT key proves nothing by itself (anybody may send one): those
// methods, like SPNEGO and the product single sign-on, accept a login only
// from a trusted server. The master password of SPNEGO and the product
// single sign-on (the "MASTER" row of sso) is stored as a salted hash and
// verified in constant time. Keys and passwords never reach a log whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;
struct _SERVERINFO;

// One trusted server.
typedef struct _trustedserver {
  char szTrustedServer[257];
} TRUSTEDSERVER;

// Reads the trusted-server list. 0, or QZ_INSUFFICIENT_MEMORY with the
// entries read so far. No list is an empty list and 0.
std::uint32_t LoadAllTrustedServer(std::vector<TRUSTEDSERVER>* pList);
// True when the address equals an entry of the list, without regard to case.
bool IsTrustedServerAddress(const std::vector<TRUSTEDSERVER>& list, const char* lpszAddress);
// Loads the list and tests the address: 0 trusted, QZ_UNAUTHORIZED_ACCESS
// not trusted (or no list), or the load's code. The refusal is logged with
// the configured entries, as the portlet method logs it, under lpszWhat.
std::uint32_t CheckTrustedServer(const char* lpszAddress, const char* lpszWhat);

// Whether a password login goes to the LDAP service: LDAP is on; with
// bCheckEmptyDN 1 the distinguished name is given (0: not looked at; any
// other value: false); member type and login id are given; no shared
// password; not a system member ("S"); not a built-in account
// ("administrator", "soap", "system", "script", any case); no single-sign-on
// category or key.
bool NeedLDAPAuthentication(int bCheckEmptyDN, const char* lpszDN, const char* lpszType, const char* lpszLoginID,
                            bool bUsingGlobalPassword, const char* lpszCategory, const char* lpszPublicKey);
// True for the built-in accounts (any case).
bool IsBuiltInLoginID(const char* lpszLoginID);

// The LDAP method on the user record set rs (its first row): state checks,
// then the LDAP service with the distinguished name and the password. The
// caller lets its database session go for the exchange (see
// login_backend.cc). Fills server id (11 bytes; the record's, else this
// server's), member id (11), member type (2), user name (101) and a new
// session key (51). 0; QZ_NO_SUCH_USER, QZ_LOCKED_USER,
// QZ_CANNOT_USE_ACCOUNT; QZ_LDAP_NO_DN (18255) without a distinguished
// name; QZ_LDAP_DAEMON_DOWN (18256) when the service cannot be reached; the
// service's answer otherwise.
struct LDAPUserFacts {
  bool bRow = false;
  std::string memberID, type, name, state, svrID;
};
LDAPUserFacts ReadLDAPUserFacts(CDRecordSet* rs);
std::uint32_t AttemptLDAPAuthentication(const LDAPUserFacts& user, const char* lpszLoginID, const char* lpszDN,
                                        const char* lpszPasswd, const _SERVERINFO& me, char* lpszSvrID,
                                        char* lpszMemberID, char* lpszMemberType, char* lpszUserName,
                                        char* lpszSessionKey);

// The portlet method: the token "@" + portlet id (7 characters) + ";" +
// identity value, from a trusted web server. *pbSharedPassword is set at
// once; *pbMasterPassword when the portlet's authmethod begins with 'M'.
// On 0 *pRS holds the one member row (the columns of query 70004) and
// lpszMemberType (2 bytes) its type. 0; QZ_INVALID_VALUE (no trusted server
// configured, identity map absent or unknown); QZ_UNAUTHORIZED_ACCESS
// (untrusted web server); QZ_ERROR_RECORD_NOT_FOUND (no such portlet);
// QZ_NO_SUCH_USER; QZ_INVALID_LOGIN (more than one member); a database code.
std::uint32_t AttemptPortletAuthentication(CDConnection* pConn, const char* lpszLoginID,
                                           const char* lpszWebServerIP, bool* pbSharedPassword,
                                           bool* pbMasterPassword, char* lpszMemberType,
                                           std::unique_ptr<CDRecordSet>* pRS);

// The PKI and NT methods: a key of that category in sso, from a trusted
// web server. On 0 *pRS holds the member row and lpszUserName (101 bytes)
// its name. QZ_UNAUTHORIZED_ACCESS (untrusted web server);
// QZ_CANNOT_LOGIN_PKISSO / QZ_CANNOT_LOGIN_NTSSO (empty or unknown key); a
// database code.
std::uint32_t AttemptPKISSOAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                          std::unique_ptr<CDRecordSet>* pRS, char* lpszUserName);
std::uint32_t AttemptNTSSOAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                         std::unique_ptr<CDRecordSet>* pRS, char* lpszUserName);

// SPNEGO and the product single sign-on: the key "<login id>\v<password>"
// from a trusted web server, the password being the master password. Fill
// the login id (101 bytes), the user name (101) and *pRS (query 1077).
// 0; QZ_CANNOT_LOGIN_SPNEGO / QZ_CANNOT_LOGIN_ZAROVEVIVI (untrusted server;
// SPNEGO also for an unknown login id, as the product single sign-on);
// QZ_NO_MASTER_PASSWORD; QZ_INVALID_SSO_KEY (no master password stored, a
// key not of that form, or a login id part longer than 100 characters);
// QZ_INVALID_LOGIN (wrong password); a database code.
std::uint32_t AttemptSPNEGOAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                          std::unique_ptr<CDRecordSet>* pRS, char* lpszLoginID, char* lpszUserName);
std::uint32_t AttemptZAROVEVIVIAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                              std::unique_ptr<CDRecordSet>* pRS, char* lpszLoginID,
                                              char* lpszUserName);

// The login id part of a key "<login id>\v<password>" (the whole key when it
// has no character 11), for log lines: the password part never reaches one.
std::string SSOKeyLoginIDPart(const char* lpszKey);

// True when the device is exactly "DESKTOP".
bool isLoginFromDesktop(const char* lpszDevice);

// True when the token deciphers with the key to a timestamp
// YYYY?MM?DD?hh?mm?ss (19 characters; year 2000-5000, month 1-12, day
// 1-31, hour 0-23, minute and second 0-59). Compares no field with the time.
bool CheckEncryptedTimestampValidation(const char* lpszKey, const char* lpszToken);
