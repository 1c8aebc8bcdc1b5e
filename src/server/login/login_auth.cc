/*
 * Decides whether a login may go on, by directory password, portlet, a key stored for a category,
 * or a key that carries the master password. The portlet and key routes first hold the web
 * server's address against the list in server.ini and only then query the database. On success
 * they leave the user's row in a recordset that the caller owns, and copy some texts into the
 * caller's fixed-size buffers. The directory route works instead on facts already copied from such
 * a row by ReadLDAPUserFacts, and makes the session key itself. NeedLDAPAuthentication tells
 * whether that route applies. The Attempt functions return 0 or the code of the first check that
 * failed.
 */
#include "server/login/login_auth.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/login/login_db.h"
#include "server/login/login_rows.h"
#include "server/login/qzlogin.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

namespace {

using namespace qzlogin_rows;

// The flag that turns on the xDBG traces; the xERR lines are written without it.
constexpr const char* kDebugLogin = "_DEBUG_QZLOGIN";
// Counts characters without the terminator, so the login id buffer is one byte larger, 101.
constexpr std::size_t kLoginIDChars = 100;
// Counts the terminator, unlike kLoginIDChars: the caller's name buffer must hold 101 bytes.
constexpr std::size_t kUserNameSize = 101;
// The vertical tab, written as ^K in the log text. SSOKeyLoginIDPart spells it as a literal of its
// own, so the two must change together.
constexpr char kKeySeparator = '\v';

int Debug() { return GetDebugFlag(kDebugLogin); }




// The connection failures of the LDAP service's framer that mean the
// service is not there: the system's codes and the errors of the open.
bool IsLDAPServiceDown(std::uint32_t rc) {
  switch (rc) {
    case QZ_NET_CONNECTION_REFUSED:
    case QZ_NET_ADDRESS_NOT_AVAILABLE:
    case QZ_NET_HOST_DOWN:
    case QZ_NET_NETWORK_UNREACHABLE:
    case ECONNREFUSED:
    case EADDRNOTAVAIL:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    // A code that is not listed, such as ETIMEDOUT, reaches the caller unchanged instead of as
    // QZ_LDAP_DAEMON_DOWN.
    default:
      return false;
  }
}

// Logs a refused web server with the configured entries.
void LogUntrusted(const std::vector<TRUSTEDSERVER>& list, const char* lpszAddress, const char* lpszLoginID) {
  xERR(__FILE__, __LINE__, "Failed to match ip address of the web server. Please check your server.ini.\n");
  xERR(__FILE__, __LINE__, "The Web server address not found from server.ini [WAS] TrustedServer.<N>=<IP>\n");
  xERR(__FILE__, __LINE__, "Web server IP address = [%s] (used)\n", lpszAddress != nullptr ? lpszAddress : "");
  // The index equals the number in server.ini, because loading starts at 0 and stops at the first
  // gap.
  for (std::size_t i = 0; i < list.size(); ++i)
    xERR(__FILE__, __LINE__, "server.ini [WAS] TrustedServer.%d=%s (configured)\n", static_cast<int>(i),
         list[i].szTrustedServer);
  // Only the portlet route passes a login id; the other callers pass null.
  if (lpszLoginID != nullptr) xERR(__FILE__, __LINE__, "lpszLoginID = [%s]\n", lpszLoginID);
  xERR(__FILE__, __LINE__,
       "Please add the IP address of your Web server or Portal server to server.ini [WAS] TrustedServer.<N>=<IP>\n");
  xERR(__FILE__, __LINE__, "and try it again after restarting Corvane Server.\n");
}

// The single-sign-on row of a key of a category (query 70500): 0 with
// *pbRow telling whether there is one, or the query's code.
std::uint32_t FindSSORow(CDConnection* pConn, const char* lpszCategory, const char* lpszKey,
                         std::unique_ptr<CDRecordSet>* pRS, bool* pbRow) {
  *pbRow = false;
  std::uint32_t rc = qzquery::RunCatalogueQuery(pConn, qzq::QUERY_GET_MEMBER_BY_SSO, {lpszCategory, lpszKey}, pRS);
  if (rc != 0) {
    // The statement is fetched again just for the log line.
    CQZQuery query;
    const char* sql = query.GetQuery(qzq::QUERY_GET_MEMBER_BY_SSO);
    xERR(__FILE__, __LINE__, "DBProcessLogin:Execution [%s] Failed...(%d)\n", sql != nullptr ? sql : "", rc);
    return rc;
  }
  *pbRow = FirstRow(pRS->get());
  // A missing row is not an error at this level: the caller chooses the code, which differs
  // between PKI and NT.
  return 0;
}

// PKI and NT: a trusted web server and a key of the category in sso.
std::uint32_t AttemptKeySSO(CDConnection* pConn, const char* lpszCategory, std::uint32_t ulNoRow,
                            bool bUnknownName, const char* lpszWebServerIP, const char* lpszKey,
                            std::unique_ptr<CDRecordSet>* pRS, char* lpszUserName) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "Category is %s\n", lpszCategory);
  // The address is checked before the key, so an untrusted web server gets the same answer
  // whatever key it sends.
  std::uint32_t rc = CheckTrustedServer(lpszWebServerIP, lpszCategory);
  if (rc != 0) return rc;
  // The log lines below print this masked form; the key itself goes only into the query.
  const std::string masked = QZMaskSecret(lpszKey);
  if (lpszKey == nullptr || lpszKey[0] == '\0') {
    xERR(__FILE__, __LINE__, "DBProcessLogin: %s [%s]\n",
         ulNoRow == QZ_CANNOT_LOGIN_PKISSO ? "No Such PublicKey" : "No Such SSO", masked.c_str());
    // PKI reports the name "Unknown" on a refusal, while NT leaves the caller's buffer as it was.
    if (bUnknownName) Copy(lpszUserName, kUserNameSize, "Unknown");
    return ulNoRow;
  }
  bool bRow = false;
  rc = FindSSORow(pConn, lpszCategory, lpszKey, pRS, &bRow);
  if (rc != 0) return rc;
  if (!bRow) {
    if (ulNoRow == QZ_CANNOT_LOGIN_PKISSO) {
      xERR(__FILE__, __LINE__, "DBProcessLogin: No Such PublicKey[%s]\n", masked.c_str());
    } else {
      xERR(__FILE__, __LINE__, "DBProcessLogin: No Such SSO[%s]\n", masked.c_str());
    }
    if (bUnknownName) Copy(lpszUserName, kUserNameSize, "Unknown");
    return ulNoRow;
  }
  CDFields* fields = (*pRS)->GetFields();
  // A result without a name column is still a success; lpszUserName then stays untouched.
  if (fields == nullptr || fields->GetItem("name") == nullptr) {
    if (Debug()) xDBG(1, __FILE__, __LINE__, "No name field, so skip copying name\n");
  } else {
    Copy(lpszUserName, kUserNameSize, Field(pRS->get(), "name").c_str());
  }
  return 0;
}

// SPNEGO and the product single sign-on; ulUntrusted names the method.
std::uint32_t AttemptMasterSSO(CDConnection* pConn, std::uint32_t ulUntrusted, const char* lpszFn,
                               const char* lpszWebServerIP, const char* lpszKey, std::unique_ptr<CDRecordSet>* pRS,
                               char* lpszLoginID, char* lpszUserName) {
  const int dbg = Debug();
  std::vector<TRUSTEDSERVER> list;
  // The list is loaded here rather than through CheckTrustedServer because a refusal must carry
  // ulUntrusted, the code of the calling method.
  std::uint32_t rc = LoadAllTrustedServer(&list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "LoadAllTrustedServer() = %d\n", rc);
    return rc;
  }
  if (!IsTrustedServerAddress(list, lpszWebServerIP)) {
    LogUntrusted(list, lpszWebServerIP, nullptr);
    xERR(__FILE__, __LINE__, "DBProcessLogin() = %d (%s)\n", ulUntrusted, QZErrorName(ulUntrusted));
    return ulUntrusted;
  }

  // A recordset of its own, since pRS is kept for the user's row.
  std::unique_ptr<CDRecordSet> master;
  rc = qzquery::RunCatalogueQuery(pConn, qzq::QUERY_GET_MASTER_PWD_FROM_SSO, {}, &master);
  if (rc != 0) {
    CQZQuery query;
    const char* sql = query.GetQuery(qzq::QUERY_GET_MASTER_PWD_FROM_SSO);
    xERR(__FILE__, __LINE__, "DBProcessLogin:Execution [%s] Failed...(%d)\n", sql != nullptr ? sql : "", rc);
    return rc;
  }
  if (!FirstRow(master.get())) {
    rc = QZ_NO_MASTER_PASSWORD;
    xERR(__FILE__, __LINE__, "DBProcessLogin: The Master Password has not been set up = %d\n", rc);
    return rc;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "Num of master password = %d\n", static_cast<int>(master->GetRecordCount()));
  std::string stored;
  // A missing column and a null value both leave the text empty, which is refused below.
  if (CDField* f = master->GetFields()->GetItem("logininfo"); f != nullptr && f->GetValue() != nullptr)
    stored = f->GetValue();
  master.reset();
  // Refused before the comparison, so that a key with nothing after the separator cannot match an
  // unset password.
  if (stored.empty()) {
    rc = QZ_INVALID_SSO_KEY;
    xERR(__FILE__, __LINE__, "Length of registered master password is 0 or NULL = %d\n", rc);
    return rc;
  }
  // The first separator splits the key: "jdoe", ^K, "secret" gives the login id jdoe and the
  // password secret, and a further separator belongs to the password. A null key is refused like
  // one without a separator.
  const char* sep = lpszKey != nullptr ? std::strchr(lpszKey, kKeySeparator) : nullptr;
  if (sep == nullptr) {
    rc = QZ_INVALID_SSO_KEY;
    xERR(__FILE__, __LINE__, "Given key is not the expected format [loginid^Kpassword] = %d\n", rc);
    return rc;
  }
  const std::string loginID(lpszKey, static_cast<std::size_t>(sep - lpszKey));
  // A login id longer than a login's text would name another account if it
  // were cut: such a key is refused.
  if (loginID.size() > kLoginIDChars) {
    rc = QZ_INVALID_SSO_KEY;
    xERR(__FILE__, __LINE__, "%s, login id of the key is longer than %d characters = %d\n", lpszFn,
         static_cast<int>(kLoginIDChars), rc);
    return rc;
  }
  // The stored value is a salted hash (an older plain value still verifies);
  // either way the comparison takes the same time whatever the bytes.
  if (!QZVerifyPassword(sep + 1, stored.c_str())) {
    rc = QZ_INVALID_LOGIN;
    xERR(__FILE__, __LINE__, "Master password does not match = %d\n", rc);
    return rc;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "Password from given key and master password matched\n");
  // Written only after the password has matched, so an earlier failure leaves the caller's login
  // id alone.
  Copy(lpszLoginID, kLoginIDChars + 1, loginID.c_str());
  if (dbg) xDBG(1, __FILE__, __LINE__, "Login ID from given key = [%s]\n", loginID.c_str());
  rc = qzquery::RunCatalogueQuery(pConn, qzq::QUERYID_GET_USER_BY_LOGINID, {loginID.c_str()}, pRS);
  if (rc != 0) {
    CQZQuery query;
    const char* sql = query.GetQuery(qzq::QUERYID_GET_USER_BY_LOGINID);
    xERR(__FILE__, __LINE__, "%s, Execution [%s] Failed...(%d)\n", lpszFn, sql != nullptr ? sql : "", rc);
    return rc;
  }
  if (!FirstRow(pRS->get())) {
    rc = QZ_CANNOT_LOGIN_SPNEGO;
    Copy(lpszUserName, kUserNameSize, "Unknown");
    xERR(__FILE__, __LINE__, "%s, No such login ID [%s] = %d\n", lpszFn, loginID.c_str(), rc);
    return rc;
  }
  // The recordset stays open in pRS, from which the caller can read the other columns.
  Copy(lpszUserName, kUserNameSize, Field(pRS->get(), "name").c_str());
  return 0;
}

// The member query of a portlet's identity map (compared by prefix,
// without regard to case); null for an unknown map.
const QZQueryID* IdentityQuery(const char* lpszIdentityMap) {
  struct Entry {
    const char* prefix;
    const QZQueryID* query;
  };
  // No prefix here begins another one, so the order of the entries does not matter. Keep that in
  // mind when adding a map.
  static const Entry kMap[] = {
      {"loginid", &qzq::QUERY_GET_MEMBER_BY_LOGINID},  {"shortname", &qzq::QUERY_GET_MEMBER_BY_SHORTNAME},
      {"email", &qzq::QUERY_GET_MEMBER_BY_EMAIL},      {"customa", &qzq::QUERY_GET_MEMBER_BY_CUSTOMA},
      {"customb", &qzq::QUERY_GET_MEMBER_BY_CUSTOMB},  {"customc", &qzq::QUERY_GET_MEMBER_BY_CUSTOMC},
      {"customd", &qzq::QUERY_GET_MEMBER_BY_CUSTOMD},  {"custome", &qzq::QUERY_GET_MEMBER_BY_CUSTOME},
  };
  // Only the length of the prefix is compared: "EMail" and "email_work" both choose the e-mail
  // query, while "mail" matches nothing.
  for (const Entry& e : kMap)
    if (strncasecmp(lpszIdentityMap, e.prefix, std::strlen(e.prefix)) == 0) return e.query;
  return nullptr;
}

}  // namespace

// Entries are numbered from 0 without gaps: with TrustedServer.0 and TrustedServer.2 set but not
// TrustedServer.1, only the first is loaded. The old content of the list is dropped, and a list
// that ends up empty still returns 0, so a caller that needs entries must test for that.
std::uint32_t LoadAllTrustedServer(std::vector<TRUSTEDSERVER>* pList) {
  pList->clear();
  const int dbg = Debug();
  for (int i = 0;; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "TrustedServer.%d", i);
    // As large as the field it is copied to, so the copy cannot shorten it further.
    char value[sizeof(TRUSTEDSERVER::szTrustedServer)] = "";
    jzGetPrivateProfileString("WAS", key, "", value, sizeof value, GetServerIniPath());
    // "NotUse" ends the list just as an empty value does; entries numbered after it are not read.
    if (value[0] == '\0' || strcasecmp(value, "NotUse") == 0) break;
    if (dbg) xDBG(1, __FILE__, __LINE__, "server.ini [WAS] %s = %s\n", key, value);
    // Running out of memory becomes a return code. Entries loaded so far stay in the list, but the
    // callers here stop on a non-zero code and do not use them.
    try {
      TRUSTEDSERVER entry;
      Copy(entry.szTrustedServer, sizeof entry.szTrustedServer, value);
      pList->push_back(entry);
    } catch (const std::bad_alloc&) {
      xERR(__FILE__, __LINE__, "Insufficient memory in LoadAllTrustedServer() = %d\n", QZ_INSUFFICIENT_MEMORY);
      return QZ_INSUFFICIENT_MEMORY;
    }
    if (dbg) xDBG(1, __FILE__, __LINE__, "Trusted Server [%lu][%s] is loaded.\n", static_cast<unsigned long>(i), value);
  }
  return 0;
}

bool IsTrustedServerAddress(const std::vector<TRUSTEDSERVER>& list, const char* lpszAddress) {
  // A missing address is refused even before the list is looked at.
  if (lpszAddress == nullptr || lpszAddress[0] == '\0') return false;
  for (const TRUSTEDSERVER& t : list) {
    if (strcasecmp(t.szTrustedServer, lpszAddress) == 0) {
      if (Debug()) xDBG(1, __FILE__, __LINE__, "Trusted server [%s] is found.\n", lpszAddress);
      return true;
    }
  }
  return false;
}

// For callers content with the general code QZ_UNAUTHORIZED_ACCESS; lpszWhat serves only the log
// line.
std::uint32_t CheckTrustedServer(const char* lpszAddress, const char* lpszWhat) {
  std::vector<TRUSTEDSERVER> list;
  std::uint32_t rc = LoadAllTrustedServer(&list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "LoadAllTrustedServer() = %d\n", rc);
    return rc;
  }
  if (IsTrustedServerAddress(list, lpszAddress)) return 0;
  LogUntrusted(list, lpszAddress, nullptr);
  xERR(__FILE__, __LINE__, "%s from [%s] = %d (%s)\n", lpszWhat != nullptr ? lpszWhat : "",
       lpszAddress != nullptr ? lpszAddress : "", QZ_UNAUTHORIZED_ACCESS, QZErrorName(QZ_UNAUTHORIZED_ACCESS));
  return QZ_UNAUTHORIZED_ACCESS;
}

// The whole name must match, in either case: "SYSTEM" is built in, "system1" is not.
// NeedLDAPAuthentication uses this to keep such accounts away from the directory.
bool IsBuiltInLoginID(const char* lpszLoginID) {
  if (lpszLoginID == nullptr) return false;
  for (const char* name : {"administrator", "soap", "system", "script"})
    if (strcasecmp(lpszLoginID, name) == 0) return true;
  return false;
}

// Each test can only rule the directory out; true needs all of them passed and the setting
// switched on.
bool NeedLDAPAuthentication(int bCheckEmptyDN, const char* lpszDN, const char* lpszType, const char* lpszLoginID,
                            bool bUsingGlobalPassword, const char* lpszCategory, const char* lpszPublicKey) {
  // With 1, a user without a DN is not sent to the directory. With 0 the DN is not examined, and
  // any other value answers false.
  if (bCheckEmptyDN == 1) {
    if (lpszDN == nullptr || lpszDN[0] == '\0') return false;
  } else if (bCheckEmptyDN != 0) {
    return false;
  }
  if (lpszType == nullptr || lpszLoginID == nullptr) return false;
  if (bUsingGlobalPassword) return false;
  if (strcasecmp(lpszType, "S") == 0) return false;
  if (IsBuiltInLoginID(lpszLoginID)) return false;
  // A non-null pointer is enough, even to an empty text, so callers must pass null when they have
  // neither.
  if (lpszCategory != nullptr || lpszPublicKey != nullptr) return false;
  // The setting last: it is read once per process.
  return CheckUseLDAPAuthentication() != 0;
}

// Copies the columns out, so the facts remain usable after the recordset is closed. Without a row
// the other fields are not filled, and AttemptLDAPAuthentication tests bRow before it reads them.
LDAPUserFacts ReadLDAPUserFacts(CDRecordSet* rs) {
  LDAPUserFacts f;
  if (!FirstRow(rs)) return f;
  f.bRow = true;
  f.memberID = Field(rs, "memberid");
  f.type = Field(rs, "type");
  f.name = Field(rs, "name");
  f.state = Field(rs, "state");
  f.svrID = Field(rs, "svrid");
  return f;
}

// The account is judged from the database first, so an unknown, locked or unusable one is refused
// without asking the directory.
std::uint32_t AttemptLDAPAuthentication(const LDAPUserFacts& user, const char* lpszLoginID, const char* lpszDN,
                                        const char* lpszPasswd, const _SERVERINFO& me, char* lpszSvrID,
                                        char* lpszMemberID, char* lpszMemberType, char* lpszUserName,
                                        char* lpszSessionKey) {
  const int dbg = Debug();
  if (dbg) xDBG(1, __FILE__, __LINE__, "Performing LDAP Authentication\n");
  std::uint32_t rc = 0;
  const char* login = lpszLoginID != nullptr ? lpszLoginID : "";
  if (!user.bRow) {
    rc = QZ_NO_SUCH_USER;
    xERR(__FILE__, __LINE__, "DBProcessLogin: No Such User[%s]\n", login);
    return rc;
  }
  if (user.state == "L") {
    rc = QZ_LOCKED_USER;
    xERR(__FILE__, __LINE__, "DBProcessLogin: locked user[%s]\n", login);
    return rc;
  }
  // Anything but exactly "N" is refused here, an empty state included; "L" was taken out above to
  // give it a code of its own.
  if (user.state != "N") {
    rc = QZ_CANNOT_USE_ACCOUNT;
    xERR(__FILE__, __LINE__, "DBProcessLogin: Cannot use this account[%s]\n", login);
    return rc;
  }
  // These three are filled before the password is checked, so they are set even when the login
  // then fails. The caller must go by the return code, not by the buffers.
  Copy(lpszMemberID, 11, user.memberID.c_str());
  Copy(lpszMemberType, 2, user.type.c_str());
  Copy(lpszUserName, kUserNameSize, user.name.c_str());
  // Still needed after NeedLDAPAuthentication, which does not look at the DN when bCheckEmptyDN is
  // 0.
  if (lpszDN == nullptr || lpszDN[0] == '\0') {
    if (dbg) xDBG(1, __FILE__, __LINE__, "LDAP Authentication failed\n");
    return QZ_LDAP_NO_DN;
  }
  CQZLogin facade;
  rc = facade.AuthenticateLDAPUser(lpszDN, lpszPasswd);
  // The several connection failures become one code, so the caller can tell an unreachable service
  // from a rejected password.
  if (IsLDAPServiceDown(rc)) {
    xERR(__FILE__, __LINE__, "%s, Connect failed. Check if Corvane LDAP Service is running, error = %d\n",
         "AttemptLDAPAuthentication()", QZ_LDAP_DAEMON_DOWN);
    return QZ_LDAP_DAEMON_DOWN;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, AuthenticateLDAPUser(%s) = %d\n", "AttemptLDAPAuthentication()", lpszDN, rc);
    return rc;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "LDAP Authentication success\n");
  // The server of the user's row wins. Without one, a server id the caller already put in the
  // buffer is kept, and only an empty buffer gets the id of this server.
  if (!user.svrID.empty()) {
    Copy(lpszSvrID, 11, user.svrID.c_str());
  } else if (lpszSvrID != nullptr && lpszSvrID[0] == '\0') {
    Copy(lpszSvrID, 11, me.szServerID);
  }
  // Made last, so no failed attempt is given a new session key.
  GetNewSessionKey(lpszSessionKey);
  return 0;
}

// Works in a fixed order: web server, portlet row, identity map, user row. The portlet row chooses
// the column by which the user is searched, so it has to be read before the user.
std::uint32_t AttemptPortletAuthentication(CDConnection* pConn, const char* lpszLoginID,
                                           const char* lpszWebServerIP, bool* pbSharedPassword,
                                           bool* pbMasterPassword, char* lpszMemberType,
                                           std::unique_ptr<CDRecordSet>* pRS) {
  const int dbg = Debug();
  if (dbg) xDBG(1, __FILE__, __LINE__, "Portlet login is used. [%s]\n", lpszLoginID != nullptr ? lpszLoginID : "");
  *pbSharedPassword = true;
  *pbMasterPassword = false;
  // Drops a result left from an earlier attempt, so the caller cannot read an old row after a
  // failure.
  pRS->reset();
  std::uint32_t rc = 0;
  // Empties the caller's recordset on any return with a non-zero rc. It reads rc through a pointer
  // when the function ends, so a failing path must assign rc and not just return a code. It is
  // declared after rc and therefore destroyed before it.
  struct FreeOnFailure {
    std::unique_ptr<CDRecordSet>* rs;
    std::uint32_t* rc;
    ~FreeOnFailure() {
      if (*rc != 0) rs->reset();
    }
  } guard{pRS, &rc};

  std::vector<TRUSTEDSERVER> list;
  rc = LoadAllTrustedServer(&list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "LoadAllTrustedServer() Failed. Error = [%d]\n", rc);
    return rc;
  }
  // An empty list gets a code different from that of a refused address, which separates a missing
  // configuration from an unknown web server.
  if (list.empty()) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "Fail to load all of the trusted web server. Please check your server.ini file.\n");
    return rc;
  }
  if (!IsTrustedServerAddress(list, lpszWebServerIP)) {
    LogUntrusted(list, lpszWebServerIP, lpszLoginID);
    rc = QZ_UNAUTHORIZED_ACCESS;
    xERR(__FILE__, __LINE__, "DBProcessLogin(%s) = %d (%s)\n", lpszLoginID, rc, QZErrorName(rc));
    return rc;
  }

  // "@", the portlet id, ";", the identity value.
  const std::string token = lpszLoginID;
  // The positions are fixed: "@1234567;jdoe" gives the portlet id 1234567 from index 1 and the
  // identity jdoe from index 9, passing over the character at index 8. At most 256 characters of
  // the identity are used.
  const std::string portletID = token.substr(1, 7);
  const std::string identity = token.substr(9, 256);
  std::unique_ptr<CDRecordSet> portlet;
  rc = qzquery::RunCatalogueQuery(pConn, qzq::QUERY_GET_VISTREL_LOGIN, {portletID.c_str()}, &portlet);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Fail to execute the sql statement. sql_ID = [%d]\n",
         static_cast<int>(qzq::QUERY_GET_VISTREL_LOGIN.ulID));
    return rc;
  }
  if (!FirstRow(portlet.get())) {
    rc = QZ_ERROR_RECORD_NOT_FOUND;
    xERR(__FILE__, __LINE__, "DBProcessLogin: No Such Vistrel [%s]\n", portletID.c_str());
    return rc;
  }
  // True when the value begins with a capital M. The flag is set before the later checks, so it
  // can be true even when the function then fails.
  if (Field(portlet.get(), "authmethod").rfind('M', 0) == 0) *pbMasterPassword = true;
  // A null map is caught here, before the text is compared; an unknown map gets the same code
  // further down but another log line.
  CDField* mapField = portlet->GetFields()->GetItem("identitymap");
  if (mapField == nullptr || mapField->GetValue() == nullptr) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "DBProcessLogin: Value from Identitymap is invalid.\n");
    return rc;
  }
  const std::string map = Field(portlet.get(), "identitymap");
  const QZQueryID* query = IdentityQuery(map.c_str());
  if (query == nullptr) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "Incorrect identitymap is used. lpszIdentitymap = [%s]\n", map.c_str());
    return rc;
  }
  // The map chose the statement; the identity value is its only parameter.
  rc = qzquery::RunCatalogueQuery(pConn, *query, {identity.c_str()}, pRS);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Fail to execute the sql statement. sql_ID = [%d]\n", static_cast<int>(query->ulID));
    return rc;
  }
  if (!FirstRow(pRS->get())) {
    rc = QZ_NO_SUCH_USER;
    xERR(__FILE__, __LINE__, "DBProcessLogin: No Such User[%s] with [%s] attribute.\n", lpszLoginID,
         identity.c_str());
    return rc;
  }
  // The identity may be an attribute that several users share. Such a login is refused rather than
  // given to whichever row comes first.
  if ((*pRS)->GetRecordCount() > 1) {
    rc = QZ_INVALID_LOGIN;
    xERR(__FILE__, __LINE__, "DBProcessLogin: Too many users with [%s] attribute.\n", identity.c_str());
    return rc;
  }
  // With rc at 0 the guard does nothing, and the user's row stays in pRS for the caller.
  Copy(lpszMemberType, 2, Field(pRS->get(), "type").c_str());
  return 0;
}

// Passes true so that a refused key also sets the user name to "Unknown".
std::uint32_t AttemptPKISSOAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                          std::unique_ptr<CDRecordSet>* pRS, char* lpszUserName) {
  return AttemptKeySSO(pConn, "PKI", QZ_CANNOT_LOGIN_PKISSO, true, lpszWebServerIP, lpszKey, pRS, lpszUserName);
}

// Passes false: after a refused key the user name buffer keeps its content.
std::uint32_t AttemptNTSSOAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                         std::unique_ptr<CDRecordSet>* pRS, char* lpszUserName) {
  return AttemptKeySSO(pConn, "NT", QZ_CANNOT_LOGIN_NTSSO, false, lpszWebServerIP, lpszKey, pRS, lpszUserName);
}

// Shares its steps with AttemptZAROVEVIVIAuthentication; the two differ in the code for an
// untrusted web server and in the name written to the log.
std::uint32_t AttemptSPNEGOAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                          std::unique_ptr<CDRecordSet>* pRS, char* lpszLoginID, char* lpszUserName) {
  return AttemptMasterSSO(pConn, QZ_CANNOT_LOGIN_SPNEGO, "AttemptSPNEGOAuthentication()", lpszWebServerIP, lpszKey,
                          pRS, lpszLoginID, lpszUserName);
}

std::uint32_t AttemptZAROVEVIVIAuthentication(CDConnection* pConn, const char* lpszWebServerIP, const char* lpszKey,
                                              std::unique_ptr<CDRecordSet>* pRS, char* lpszLoginID,
                                              char* lpszUserName) {
  return AttemptMasterSSO(pConn, QZ_CANNOT_LOGIN_ZAROVEVIVI, "AttemptZAROVEVIVIAuthentication()", lpszWebServerIP,
                          lpszKey, pRS, lpszLoginID, lpszUserName);
}

// Returns the text up to the first separator, or all of it if there is none: both "jdoe", ^K,
// "secret" and plain "jdoe" give jdoe. The password part is left out of the result.
std::string SSOKeyLoginIDPart(const char* lpszKey) {
  if (lpszKey == nullptr) return "";
  return std::string(lpszKey, std::strcspn(lpszKey, "\v"));
}

// An exact comparison: "desktop" or a null device gives false.
bool isLoginFromDesktop(const char* lpszDevice) {
  return lpszDevice != nullptr && std::strcmp(lpszDevice, "DESKTOP") == 0;
}

// Tells whether the token decrypts under the key to a text of 19 characters whose date and time
// fields are within their ranges.
bool CheckEncryptedTimestampValidation(const char* lpszKey, const char* lpszToken) {
  if (lpszKey == nullptr || lpszToken == nullptr) return false;
  // Starts as null because it is handed to VyFree even when the decryption fails.
  char* plain = nullptr;
  std::uint32_t len = 0;
  std::uint32_t rc = DecryptTimestampforAuthorization(lpszToken, static_cast<std::uint32_t>(std::strlen(lpszToken)),
                                                      lpszKey, &plain, &len);
  if (rc != 0 || plain == nullptr) {
    VyFree(plain);
    return false;
  }
  // Copied by length, so no terminator is needed, and the buffer can be released before the checks
  // with their several returns.
  const std::string text(plain, len);
  VyFree(plain);
  // Nineteen is the length of a text like "2024-03-09 07:05:00". The test also keeps the fixed
  // positions below, up to index 18, inside the text.
  if (text.size() != 19) {
    xERR(__FILE__, __LINE__, "CheckEncryptedTimestampValidation: Decrypted Timestamp lenght is not match.\n");
    return false;
  }
  // Each field as the number of its leading digits.
  auto number = [&](std::size_t at, std::size_t width) {
    // Stops at the first character that is not a digit. In "2024-03-09 07:05:00", number(5, 2)
    // reads "03" and gives 3; a field that does not start with a digit gives 0.
    long v = 0;
    for (std::size_t i = at; i < at + width && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  // The offsets step over the separators at 4, 7, 10, 13 and 16, which are not examined.
  const long year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const long hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The limits are inclusive: the years 2000 and 5000 both pass. A month or day of 0 fails, while
  // 0 is valid for hour, minute and second.
  if (year < 2000 || year > 5000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    xERR(__FILE__, __LINE__, "CheckEncryptedTimestampValidation: Decrypted Timestamp format is not correct.\n");
    return false;
  }
  return true;
}
