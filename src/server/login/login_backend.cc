#include "server/login/login_backend.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/login_auth.h"
#include "server/login/login_db.h"
#include "server/login/login_rows.h"
#include "server/login/login_turns.h"
#include "server/login/loginshm.h"
#include "server/login/qzlogin.h"
#include "server/query/db_config.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

namespace {

using namespace qzlogin_rows;

constexpr const char* kDebugLogin = "_DEBUG_QZLOGIN";
constexpr const char* kDebugLoginLogout = "_DEBUG_LOGIN_LOGOUT";

using qzq::QUERY_GET_MEMBER_BY_LOGINID;
using qzq::QUERY_GET_MEMBER_BY_SSO;
using qzq::QUERY_GET_USER_RECORD;
using qzq::QUERY_GET_MASTER_PWD_FROM_SSO;

// Room of the working texts of one login.
constexpr std::size_t kLoginIDSize = 101;
constexpr std::size_t kUserNameSize = 101;
constexpr std::size_t kDeviceSize = 11;
constexpr std::size_t kAddressSize = 256;
constexpr std::size_t kEventNameSize = 101;
constexpr std::size_t kSvrIDSize = 11;
constexpr std::size_t kMemberIDSize = 11;
constexpr std::size_t kSessionKeySize = 51;
constexpr std::size_t kRecordSetFileSize = 257;

const char* Nil(const char* s) { return s != nullptr ? s : "NIL"; }
const char* Bool(bool b) { return b ? "TRUE" : "FALSE"; }

bool HasField(CDRecordSet* rs, const char* name) {
  return rs != nullptr && rs->GetFields() != nullptr && rs->GetFields()->GetItem(name) != nullptr;
}


// A UTC text "YYYY/MM/DD hh:mm:ss" (or with '-') as seconds since 1970; -1
// when it names no moment.
time_t ParseUTC(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c%d %d:%d:%d", &y, &sep1, &mo, &sep2, &d, &h, &mi, &s) < 5) return -1;
  if ((sep1 != '/' && sep1 != '-') || sep2 != sep1) return -1;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return -1;
  return qzlogin_rows::UTCTime(y, mo, d, h, mi, s);
}

// The detail document of a failed login's audit event; false when it
// cannot be built.
bool MakeAuditDetail(std::uint32_t rc, const char* fieldName, const char* value, bool escape, std::string* out) {
  std::string v;
  if (value != nullptr && value[0] != '\0') {
    if (escape) {
      char* enc = nullptr;
      if (uEncodingTags(value, &enc) != 0 || enc == nullptr) return false;
      v = enc;
      VyFree(enc);
    } else {
      v = value;
    }
  }
  *out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADMINAUDIT type=\"MSG\">\n\t<MSG code=\"" + std::to_string(rc) +
         "\">\n";
  if (fieldName != nullptr) *out += "\t\t<FIELD name=\"" + std::string(fieldName) + "\" value=\"" + v + "\"/>\n";
  *out += "\t</MSG>\n</ADMINAUDIT>";
  return true;
}

// Records a failed login as an administrative audit event on a session of
// its own. Nothing here changes the login's result.
void RecordFailedLoginImpl(int dbg, std::uint32_t rc, const char* memberID, const char* userName, const char* loginID,
                       const char* publicKey, const char* blockingIP, const char* clientIP) {
  const char* event = "LOGINFAILED";
  std::string detail;
  bool built = true;
  switch (rc) {
    case QZ_NO_SUCH_USER:
      if (dbg) xDBG(1, __FILE__, __LINE__, "Making detailed event message for QZ_NO_SUCH_USER\n");
      built = MakeAuditDetail(rc, "loginid", loginID, true, &detail);
      break;
    case QZ_CANNOT_LOGIN_PKISSO:
      if (dbg) xDBG(1, __FILE__, __LINE__, "Making detailed event message for QZ_CANNOT_LOGIN_PKISSO\n");
      // The key lets its holder in: only its first characters are kept.
      built = MakeAuditDetail(rc, "pkikey",
                              publicKey != nullptr && publicKey[0] != '\0' ? QZMaskSecret(publicKey).c_str() : "",
                              true, &detail);
      break;
    case QZ_CANNOT_LOGIN_SPNEGO:
      if (dbg) xDBG(1, __FILE__, __LINE__, "Making detailed event message for QZ_CANNOT_LOGIN_SPNEGO\n");
      built = MakeAuditDetail(rc, "identity", loginID, true, &detail);
      break;
    case QZ_ALREADY_LOGIN_OTHER_PLACE:
      event = "LOGINATTEMPTED";
      if (dbg) xDBG(1, __FILE__, __LINE__, "Making detailed event message for QZ_ALREADY_LOGIN_OTHER_PLACE\n");
      // The address came from a client; escaped like every other value.
      built = MakeAuditDetail(rc, "browserip", blockingIP, true, &detail);
      break;
    case QZ_LDAP_SYSTEM_AUTH:
    case QZ_LDAP_SYSTEM_PASSWORD_EXPIRED:
    case QZ_LDAP_SYSTEM_ACCOUNT_DISABLED:
    case QZ_LDAP_SYSTEM_ACCOUNT_EXPIRED:
    case QZ_LDAP_SYSTEM_RESET_PASSWORD:
    case QZ_LDAP_SYSTEM_ACCOUNT_LOCKED:
      if (dbg) xDBG(1, __FILE__, __LINE__, "Making detailed event message for %s\n", QZErrorName(rc));
      built = MakeAuditDetail(rc, nullptr, nullptr, false, &detail);
      break;
    default:
      if (dbg) xDBG(1, __FILE__, __LINE__, "Making detailed event message for error %d\n", rc);
      detail = std::to_string(rc);
      break;
  }
  if (!built) {
    xERR(__FILE__, __LINE__, "Failed on making detailed message for admin event = %d\n", QZ_INSUFFICIENT_MEMORY);
    return;
  }
  CDSessionScope conn;
  std::uint32_t r = conn.Open();
  if (r != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d for adding administrative event, but ignored\n", r);
    return;
  }
  r = conn.Begin();
  if (r != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d for adding administrative event, but ignored\n",
         r);
    return;
  }
  r = AddAdministrativeEvent(conn.get(), memberID, userName, event, nullptr, nullptr, nullptr, clientIP,
                             detail.c_str());
  if (r != 0) {
    // The scope rolls the transaction back.
    xERR(__FILE__, __LINE__, "AddAdministrativeEvent() = %d\n", r);
    return;
  }
  r = conn.Commit();
  if (r != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::CommitTransaction() = %d for adding administrative event, but ignored\n",
         r);
  } else if (dbg) {
    xDBG(1, __FILE__, __LINE__,
         "LOGINLOGOUT: AddAdministrativeEvent(memberid='%s', username='%s', event='%s') = %d\n", memberID, userName,
         event, r);
  }
}

constexpr const char* kGetUserDetails = "GetUserDetails()";

// What the password check of a login needs of the member's row, copied out
// of the record set so that the database session can be let go while the
// password is checked.
struct PasswordFacts {
  bool bRow = false;  // the login id names a member
  std::string name, memberID, state, svrID, type;
  bool bHaveStored = false;
  std::string stored;
  ULONG ulFailCnt = 0;
  std::string changePasswd, changedAt;
  bool bHasNeverExpire = false;
  std::string neverExpire;
};

// The stored password a login is checked against: the master password for a
// portlet that checks it, else the member's own. *pbHave tells whether there
// is one.
std::uint32_t ReadStoredPassword(CDConnection* pConn, CDRecordSet* rs1, bool bPortletLogin, std::string* pStored,
                                 bool* pbHave) {
  static constexpr const char* kFn = kGetUserDetails;
  *pbHave = false;
  if (!bPortletLogin) {
    CDField* f = rs1->GetFields()->GetItem("passwd");
    if (f != nullptr && f->GetValue() != nullptr) {
      *pStored = Field(rs1, "passwd");
      *pbHave = true;
    }
    return 0;
  }
  std::unique_ptr<CDRecordSet> mrs;
  std::uint32_t rc = qzquery::RunCatalogueQuery(pConn, QUERY_GET_MASTER_PWD_FROM_SSO, {}, &mrs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, CDConnection::Execute(QUERY_GET_MASTER_PWD_FROM_SSO) = %d\n", kFn, rc);
    return rc;
  }
  if (mrs == nullptr) {
    rc = QZ_DB_SQL_NO_DATA;
    xERR(__FILE__, __LINE__, "%s, Returned recordset from query (QUERY_GET_MASTER_PWD_FROM_SSO) is null = %d\n", kFn,
         rc);
    return rc;
  }
  if (!FirstRow(mrs.get())) {
    rc = QZ_NO_MASTER_PASSWORD;
    xERR(__FILE__, __LINE__,
         "%s, No master password is available for portal login. Use Administration / System Administration / "
         "Server Configuration / Trusted Server / Set up Master Password to set up a master password = %d\n",
         kFn, rc);
    return rc;
  }
  CDField* f = mrs->GetFields()->GetItem("logininfo");
  if (f != nullptr && f->GetValue() != nullptr) {
    *pStored = f->GetValue();
    *pbHave = true;
  }
  return 0;
}

// The facts of the user record set rs1 (its first row), with the stored
// password of a usable account. 0, or the code of reading a portlet's master
// password.
std::uint32_t ReadPasswordFacts(CDConnection* pConn, CDRecordSet* rs1, bool bPortletLogin, PasswordFacts* f) {
  *f = PasswordFacts{};
  if (!FirstRow(rs1)) return 0;
  f->bRow = true;
  f->name = Field(rs1, "name");
  f->memberID = Field(rs1, "memberid");
  f->state = Field(rs1, "state");
  f->svrID = Field(rs1, "svrid");
  f->type = Field(rs1, "type");
  qzquery::FieldULong(rs1, "passwdfailcnt", &f->ulFailCnt);
  f->changePasswd = Field(rs1, "changepasswd");
  f->changedAt = Field(rs1, "passwddtime");
  f->bHasNeverExpire = HasField(rs1, "passwdneverexpire");
  if (f->bHasNeverExpire) f->neverExpire = Field(rs1, "passwdneverexpire");
  // A locked or unusable account is refused before its password is looked at.
  if (f->state != "N") return 0;
  return ReadStoredPassword(pConn, rs1, bPortletLogin, &f->stored, &f->bHaveStored);
}

// The outcome of checking a password against the facts.
enum class PasswordVerdict { kNoSuchUser, kLocked, kUnusable, kNoStored, kWrong, kRight };
struct PasswordCheck {
  PasswordVerdict verdict = PasswordVerdict::kWrong;
  // A hash of today's form of a right password whose stored form is older
  // (empty when none is needed or it could not be made).
  std::string renewedHash;
};

// Checks the password against the facts without the database: a
// verification (or its cost, when there is nothing to verify against) and,
// for a right password stored in an older form, its new hash when bRenew.
PasswordCheck CheckAgainstFacts(const PasswordFacts& f, const char* lpszPasswd, bool bRenew) {
  PasswordCheck c;
  if (!f.bRow) {
    // The computation of a wrong password, so that the time does not tell
    // whether the login id exists.
    QZBurnPasswordCheck(lpszPasswd);
    LogPasswordHashRun(kGetUserDetails);
    c.verdict = PasswordVerdict::kNoSuchUser;
    return c;
  }
  if (f.state == "L") {
    c.verdict = PasswordVerdict::kLocked;
    return c;
  }
  if (f.state != "N") {
    c.verdict = PasswordVerdict::kUnusable;
    return c;
  }
  if (!f.bHaveStored || f.stored.empty()) {
    QZBurnPasswordCheck(lpszPasswd);
    LogPasswordHashRun(kGetUserDetails);
    c.verdict = PasswordVerdict::kNoStored;
    return c;
  }
  bool bNeedsRehash = false;
  const bool bRight = QZVerifyPassword(lpszPasswd, f.stored.c_str(), &bNeedsRehash);
  LogPasswordHashRun(kGetUserDetails);
  if (!bRight) {
    c.verdict = PasswordVerdict::kWrong;
    return c;
  }
  c.verdict = PasswordVerdict::kRight;
  if (bNeedsRehash && bRenew) {
    std::uint32_t r = QZHashPassword(lpszPasswd, &c.renewedHash);
    if (r != 0) {
      c.renewedHash.clear();
      xERR(__FILE__, __LINE__, "QZHashPassword() for memberid='%s' = %d\n", f.memberID.c_str(), r);
    }
  }
  return c;
}

// A wrong password counts towards the lock under PASSWORD / MAX_ATTEMPT
// (never for "administrator"). 0, or the code of reading the limit.
std::uint32_t CountWrongPassword(CDConnection* pConn, const char* szLoginID, const char* lpszLoginID,
                                 const char* lpszMemberID, int dbg) {
  static constexpr const char* kFn = kGetUserDetails;
  ULONG ulMaxAttempt = 0;
  std::uint32_t rc = GetConfigurationNumericValue(pConn, "PASSWORD", "MAX_ATTEMPT", 0, &ulMaxAttempt);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, GetConfigurationNumericValue() = %d\n", kFn, rc);
    return rc;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "Max Fail Count = %lu\n", ulMaxAttempt);
  if (ulMaxAttempt == 0) return 0;
  if (lpszLoginID != nullptr && strcasecmp(lpszLoginID, "administrator") == 0) {
    if (dbg) xDBG(1, __FILE__, __LINE__, "This is administrator, so doesn't increase the fail count\n");
    return 0;
  }
  // One statement counts and locks, so that wrong passwords arriving at once
  // cannot pass the limit.
  bool bLocked = false;
  std::uint32_t r = CountPasswordFailure(pConn, lpszMemberID, lpszLoginID, &bLocked);
  if (r != 0) {
    xERR(__FILE__, __LINE__, "CountPasswordFailure(memberid='%s') = %d\n", lpszMemberID, r);
  } else if (bLocked) {
    xINFO(__FILE__, __LINE__, "%s, account of [%s] locked after %lu wrong passwords\n", kFn, Nil(szLoginID),
          ulMaxAttempt);
  }
  return 0;
}

// The policy on a member's own right password: a change asked for
// (QZ_CHANGE_PASSWORD) and the age limit (QZ_EXPIRED_PASSWORD) refuse the
// login with the server id filled; otherwise a run of wrong passwords is
// ended.
std::uint32_t ApplyPasswordPolicy(CDConnection* pConn, const PasswordFacts& f, const char* lpszLoginID,
                                  const char* lpszType, const char* lpszMemberID, char* lpszSvrID) {
  static constexpr const char* kFn = kGetUserDetails;
  std::uint32_t rc = 0;
  if (f.changePasswd.rfind('T', 0) == 0) {
    rc = QZ_CHANGE_PASSWORD;
    Copy(lpszSvrID, kSvrIDSize, f.svrID.c_str());
    xERR(__FILE__, __LINE__, "%s, Change Password for User[%s]\n", kFn, lpszMemberID);
    return rc;
  }

  if (!f.bHasNeverExpire) {
    rc = QZ_ERROR_INVALID_FIELD_NAME;
    Copy(lpszSvrID, kSvrIDSize, f.svrID.c_str());
    xERR(__FILE__, __LINE__, "%s, No passwdneverexpire field in recordset = %d\n", kFn, rc);
    return rc;
  }
  if (lpszType != nullptr && lpszType[0] != '\0' && std::strcmp(lpszType, "S") != 0 &&
      !IsBuiltInLoginID(lpszLoginID) && strcasecmp(f.neverExpire.c_str(), "T") != 0) {
    ULONG ulMaxAge = 0;
    rc = GetConfigurationNumericValue(pConn, "PASSWORD", "MAX_AGE", 0, &ulMaxAge);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, GetConfigurationNumericValue() = %d\n", kFn, rc);
      return rc;
    }
    if (ulMaxAge != 0 && !f.changedAt.empty()) {
      time_t tChanged = ParseUTC(f.changedAt);
      if (tChanged == -1) {
        xERR(__FILE__, __LINE__, "%s, passwddtime [%s] of User[%s] is not a date, not aged\n", kFn,
             f.changedAt.c_str(), lpszMemberID);
      } else if (time(nullptr) >= tChanged + static_cast<time_t>(ulMaxAge) * 86400) {
        rc = QZ_EXPIRED_PASSWORD;
        Copy(lpszSvrID, kSvrIDSize, f.svrID.c_str());
        xERR(__FILE__, __LINE__, "%s, Password expired for User[%s] = %d\n", kFn, lpszMemberID, rc);
        return rc;
      }
    }
  }

  if (f.ulFailCnt != 0) {
    rc = ResetPasswordFailure(pConn, lpszMemberID);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, Failure to reset count = %d\n", kFn, rc);
      return rc;
    }
  }
  return 0;
}

// The database's part of the password policy for a checked password (on the
// open connection): the refusals with their messages, the count of a wrong
// password, the policy of a right one and the renewed hash. Fills the
// outputs of GetUserDetails.
std::uint32_t ApplyPasswordCheck(CDConnection* pConn, const PasswordFacts& f, const PasswordCheck& c,
                                 const char* szLoginID, const char* lpszLoginID, bool bUsingGlobalPassword,
                                 bool bPortletLogin, const char* lpszType, char* szUserName, char* lpszMemberID,
                                 char* lpszState, char* lpszSvrID, char* lpszMemberType, int dbg) {
  static constexpr const char* kFn = kGetUserDetails;
  std::uint32_t rc = 0;
  if (c.verdict == PasswordVerdict::kNoSuchUser) {
    // The database work of a wrong password as well (the attempt limit read
    // and the counting statement, which finds no member here), after the
    // password check the verdict already cost: the time of the refusal does
    // not tell whether the login id exists.
    (void)CountWrongPassword(pConn, szLoginID, lpszLoginID, "", dbg);
    rc = QZ_NO_SUCH_USER;
    Copy(szUserName, kUserNameSize, "Unknown");
    xERR(__FILE__, __LINE__, "%s, No Such User[%s] = %d\n", kFn, Nil(szLoginID), rc);
    return rc;
  }

  // The account's state.
  Copy(szUserName, kUserNameSize, f.name.c_str());
  Copy(lpszMemberID, kMemberIDSize, f.memberID.c_str());
  Copy(lpszState, 2, f.state.c_str());
  switch (c.verdict) {
    case PasswordVerdict::kLocked:
      rc = QZ_LOCKED_USER;
      xERR(__FILE__, __LINE__, "%s, locked user[%s], state of this user is [%s] = %d\n", kFn, Nil(szLoginID),
           f.state.c_str(), rc);
      return rc;
    case PasswordVerdict::kUnusable:
      rc = QZ_CANNOT_USE_ACCOUNT;
      xERR(__FILE__, __LINE__, "%s, Cannot use this account[%s], state of this user is [%s] = %d\n", kFn,
           Nil(szLoginID), f.state.c_str(), rc);
      return rc;
    case PasswordVerdict::kNoStored:
      rc = QZ_WRONG_PASSWORD;
      xERR(__FILE__, __LINE__, "%s, Original Passwd is null = %d\n", kFn, rc);
      return rc;
    case PasswordVerdict::kWrong:
      rc = CountWrongPassword(pConn, szLoginID, lpszLoginID, lpszMemberID, dbg);
      if (rc != 0) return rc;
      rc = QZ_WRONG_PASSWORD;
      xERR(__FILE__, __LINE__, "%s, Password incorrect = %d\n", kFn, rc);
      return rc;
    default:
      break;
  }

  // A stored value of an older form or cost that matched is replaced by a
  // hash of today's form, also when the policy then refuses the login (a
  // password to be changed, one expired): otherwise a first password that
  // must be changed would keep its older hash, and a wrong password of its
  // member would cost what that hash costs, not what an unknown login id
  // costs. The login does not depend on it.
  if (!c.renewedHash.empty() && !bUsingGlobalPassword && !bPortletLogin) {
    std::uint32_t r = RenewPasswordHash(pConn, f.memberID.c_str(), c.renewedHash.c_str());
    if (r != 0) xERR(__FILE__, __LINE__, "RenewPasswordHash(memberid='%s') = %d\n", f.memberID.c_str(), r);
  }

  // The password policy.
  if (!bUsingGlobalPassword) {
    rc = ApplyPasswordPolicy(pConn, f, lpszLoginID, lpszType, lpszMemberID, lpszSvrID);
    if (rc != 0) return rc;
  }

  Copy(lpszSvrID, kSvrIDSize, f.svrID.c_str());
  Copy(lpszMemberID, kMemberIDSize, f.memberID.c_str());
  Copy(lpszMemberType, 2, f.type.c_str());
  return 0;
}


// The working state of one login attempt.
struct LoginAttempt {
  int dbg = 0;
  CQZQuery query;
  // The attempt's session: it ends (a transaction left open rolled back)
  // when the attempt goes, and while a password is checked.
  std::optional<CDSessionScope> db;
  std::unique_ptr<CDRecordSet> rs;
  char szLoginID[kLoginIDSize] = {};
  char szUserName[kUserNameSize] = {};
  char szDevice[kDeviceSize] = {};
  char szSSODevice[kDeviceSize] = {};
  char szMemberType[2] = {};
  char szBlockingIP[kAddressSize] = {};
  std::string ldapdn;
  ULONG ulLoginCnt = 0;

  // Mounts the attempt's session: 0 or the mount's code.
  std::uint32_t OpenSession() {
    db.emplace();
    return db->Open();
  }
  // Lets the session and what was read on it go.
  void ReleaseSession() {
    rs.reset();
    db.reset();
  }
  CDConnection* conn() { return db->get(); }
};

// A password login: the member record of the login id, kept in the attempt
// for the password check. A login id longer than the column can hold names
// nobody; it is not cut, so that its first characters cannot name another
// account.
std::uint32_t ReadMemberByLoginID(LoginAttempt& a, const char* lpszLoginID) {
  if (a.dbg) xDBG(1, __FILE__, __LINE__, "Login is NOT SSO NOR Portlet\n");
  Copy(a.szLoginID, sizeof a.szLoginID, lpszLoginID);
  if (std::strlen(lpszLoginID) >= kLoginIDSize) return 0;
  const char* sql = a.query.GetQuery(QUERY_GET_MEMBER_BY_LOGINID);
  std::uint32_t rc = qzquery::RunCatalogueQuery(a.conn(), QUERY_GET_MEMBER_BY_LOGINID, {lpszLoginID}, &a.rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection:Execution [%s] Failed...(%d)\n", Nil(sql), rc);
    return rc;
  }
  if (FirstRow(a.rs.get())) {
    Copy(a.szMemberType, sizeof a.szMemberType, Field(a.rs.get(), "type").c_str());
    a.ldapdn = Field(a.rs.get(), "ldapdn");
  }
  return 0;
}

// A single-sign-on login by category: PKI, NT, SPNEGO and the product
// single sign-on have methods of their own; any other category's keys are
// kept in sso. The member must be usable. Fills the member, server and a
// new session key. lpszWebServerIP is the connecting peer.
std::uint32_t AuthenticateBySSO(LoginAttempt& a, const char* lpszCategory, const char* lpszPublicKey,
                                const char* lpszWebServerIP, char* lpszSvrID, char* lpszSessionKey,
                                char* lpszMemberID) {
  std::uint32_t rc = 0;
  // A category or key that is empty names nothing: refused, never taken
  // for an attach.
  if (lpszCategory[0] == '\0' || lpszPublicKey[0] == '\0') {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "DBProcessLogin: empty single-sign-on category or key = %d\n", rc);
    return rc;
  }
  // Keys are masked in every line: a key lets its holder in.
  const std::string masked = QZMaskSecret(lpszPublicKey);
  if (strcasecmp(lpszCategory, "PKI") == 0) {
    rc = AttemptPKISSOAuthentication(a.conn(), lpszWebServerIP, lpszPublicKey, &a.rs, a.szUserName);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "AttemptPKISSOAuthentication(%s) = %d\n", masked.c_str(), rc);
      return rc;
    }
  } else if (strcasecmp(lpszCategory, "NT") == 0) {
    rc = AttemptNTSSOAuthentication(a.conn(), lpszWebServerIP, lpszPublicKey, &a.rs, a.szUserName);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "AttemptNTSSOAuthentication(%s) = %d\n", masked.c_str(), rc);
      return rc;
    }
  } else if (strcasecmp(lpszCategory, "SPNEGO") == 0 || strcasecmp(lpszCategory, "ZAROVEVIVI") == 0) {
    const bool bSPNEGO = strcasecmp(lpszCategory, "SPNEGO") == 0;
    // Only the login id part of these keys is ever logged: the rest is a
    // password.
    const std::string who = SSOKeyLoginIDPart(lpszPublicKey);
    if (bSPNEGO && !CheckSPNEGOEnabled()) {
      rc = QZ_CANNOT_LOGIN_SPNEGO;
      xERR(__FILE__, __LINE__, "SPNEGO is not enabled = %d\n", rc);
      Copy(a.szLoginID, sizeof a.szLoginID, who.c_str());
      return rc;
    }
    if (!bSPNEGO && !CheckZAROVEVIVIEnabled()) {
      rc = QZ_CANNOT_LOGIN_ZAROVEVIVI;
      xERR(__FILE__, __LINE__, "ZAROVEVIVI is not enabled = %d\n", rc);
      return rc;
    }
    rc = bSPNEGO ? AttemptSPNEGOAuthentication(a.conn(), lpszWebServerIP, lpszPublicKey, &a.rs, a.szLoginID,
                                               a.szUserName)
                 : AttemptZAROVEVIVIAuthentication(a.conn(), lpszWebServerIP, lpszPublicKey, &a.rs, a.szLoginID,
                                                   a.szUserName);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, bSPNEGO ? "AttemptSPNEGOAuthentication(%s) = %d\n" : "AttemptZAROVEVIVIAuthentication(%s) = %d\n",
           who.c_str(), rc);
      if (a.szLoginID[0] == '\0' && who.size() < sizeof a.szLoginID) Copy(a.szLoginID, sizeof a.szLoginID, who.c_str());
      return rc;
    }
  } else {
    // Any other category: its keys are kept in sso.
    if (std::strcmp(lpszCategory, "MOBILE") == 0) Copy(a.szSSODevice, sizeof a.szSSODevice, "MOBILE");
    const char* sql = a.query.GetQuery(QUERY_GET_MEMBER_BY_SSO);
    rc = qzquery::RunCatalogueQuery(a.conn(), QUERY_GET_MEMBER_BY_SSO, {lpszCategory, lpszPublicKey}, &a.rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "DBProcessLogin:Execution [%s] Failed...(%d)\n", Nil(sql), rc);
      return rc;
    }
    if (!FirstRow(a.rs.get())) {
      rc = QZ_INVALID_VALUE;
      xERR(__FILE__, __LINE__, "DBProcessLogin: No Such SSO[%s]\n", masked.c_str());
      return rc;
    }
  }
  if (!FirstRow(a.rs.get())) return QZ_NO_SUCH_USER;
  std::string state = Field(a.rs.get(), "state");
  if (state == "L") {
    rc = QZ_LOCKED_USER;
    xERR(__FILE__, __LINE__, "DBProcessLogin: locked user[%s]\n", Field(a.rs.get(), "loginid").c_str());
    return rc;
  }
  if (state != "N") {
    rc = QZ_CANNOT_USE_ACCOUNT;
    xERR(__FILE__, __LINE__, "DBProcessLogin: Cannot use this publickey[%s]\n", masked.c_str());
    return rc;
  }
  Copy(a.szLoginID, sizeof a.szLoginID, Field(a.rs.get(), "loginid").c_str());
  Copy(lpszSvrID, kSvrIDSize, Field(a.rs.get(), "svrid").c_str());
  Copy(lpszMemberID, kMemberIDSize, Field(a.rs.get(), "memberid").c_str());
  Copy(a.szUserName, sizeof a.szUserName, Field(a.rs.get(), "name").c_str());
  Copy(a.szMemberType, sizeof a.szMemberType, Field(a.rs.get(), "type").c_str());
  GetNewSessionKey(lpszSessionKey);
  return 0;
}

// An update of the member's usrsession row of the device (one login more, or
// a forced reset to the given key). A row that a logout removed meanwhile is
// not updated: that is QZ_NO_SUCH_ENTRY. szCase names the login case in the
// trace.
using SessionRowUpdate = std::uint32_t (*)(CDConnection*, CQZQuery*, const char*, const char*, const char*,
                                           const char*, const char*, ULONG*, CDRecordSet**);
std::uint32_t UpdateSessionRow(LoginAttempt& a, SessionRowUpdate update, const char* szUpdate, const char* szCase,
                               const char* lpszMemberID, const char* lpszClientIP, const char* lpszSessionKey,
                               const char* now) {
  ULONG rows = 0;
  CDRecordSet* prs = nullptr;
  std::uint32_t rc =
      update(a.conn(), &a.query, lpszMemberID, lpszClientIP, a.szDevice, lpszSessionKey, now, &rows, &prs);
  delete prs;
  if (a.dbg) xDBG(1, __FILE__, __LINE__, "%s: %s() = %d\n", szCase, szUpdate, rc);
  if (rc == 0 && rows == 0) rc = QZ_NO_SUCH_ENTRY;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "LOGINLOGOUT: %s(memberid='%s', device='%s') = %d\n", szUpdate, lpszMemberID,
         a.szDevice, rc);
  }
  return rc;
}

// The member's usrsession row of the device: a first login inserts it; a
// mobile login, or a desktop login from the row's address (or any address
// with the address check off), counts one more login and takes the row's
// key; a forced desktop login from another address resets the row to its
// own key; an unforced one is refused with the row's address. A row that a
// logout removed between the failed insert and the update is not there to
// update: the login then fails with QZ_NO_SUCH_ENTRY instead of succeeding
// without a row.
std::uint32_t RecordSessionRow(LoginAttempt& a, const char* lpszClientIP, char* lpszSessionKey,
                               const char* lpszMemberID, ULONG ulForceOption, const char* now) {
  const int dbg = a.dbg;
  ULONG rows = 0;
  std::uint32_t rc =
      AddSessionToDB(a.conn(), &a.query, lpszMemberID, lpszClientIP, a.szDevice, lpszSessionKey, now, &rows);
  if (dbg) xDBG(1, __FILE__, __LINE__, "AddSessionToDB(memberid='%s', ipaddr='%s', device='%s', sessionkey='%s') = %d\n",
       lpszMemberID, lpszClientIP, a.szDevice, QZMaskSecret(lpszSessionKey).c_str(), rc);
  if (rc == 0) {
    a.ulLoginCnt = 1;
    if (dbg) xDBG(1, __FILE__, __LINE__, "Case 6: A mobile/desktop user logged the first time\n");
    return 0;
  }
  if (rc == QZ_DB_INTEGRITY_VIOLATION && isLoginFromMobile(a.szDevice)) {
    return UpdateSessionRow(a, IncreaseLoginCountOnDB, "IncreaseLoginCountOnDB",
                            "Case 1: A mobile user logged in multiple times", lpszMemberID, lpszClientIP,
                            lpszSessionKey, now);
  }
  if (rc != QZ_DB_INTEGRITY_VIOLATION) {
    xERR(__FILE__, __LINE__,
         "LOGINLOGOUT: AddSessionToDB(memberid='%s', ipaddr='%s', device='%s', 'sessionkey='%s') = %d, Contact DBA or "
         "Corvane Administrator\n",
         lpszMemberID, lpszClientIP, a.szDevice, QZMaskSecret(lpszSessionKey).c_str(), rc);
    return rc;
  }

  char szPrevKey[kSessionKeySize] = {};
  char szPrevIP[kAddressSize] = {};
  ULONG ulPrevCnt = 0;
  std::uint32_t r =
      GetUsrSessionFromDB(a.conn(), &a.query, lpszMemberID, a.szDevice, szPrevKey, szPrevIP, &ulPrevCnt);
  if (dbg) xDBG(1, __FILE__, __LINE__, "GetUsrSessionFromDB(memberid='%s', device='%s') = %d\n", lpszMemberID, a.szDevice,
       r);
  if (r != 0) {
    xERR(__FILE__, __LINE__, "LOGINLOGOUT: GetUsrSessionFromDB(memberid='%s', device='%s') = %d\n", lpszMemberID,
         a.szDevice, r);
    xERR(__FILE__, __LINE__,
         "An error occurred while adding a record to usrsession => %d. Another error occurred while looking up the "
         "Session and IP address on USRSESSION => %d\n",
         rc, r);
    return r;
  }
  if (!CheckIPAddressWhenLogin() || std::strcmp(szPrevIP, lpszClientIP) == 0) {
    rc = UpdateSessionRow(a, IncreaseLoginCountOnDB, "IncreaseLoginCountOnDB",
                          "Case 2, 3: A desktop user logged in multiple times", lpszMemberID, lpszClientIP, szPrevKey,
                          now);
    if (rc != 0) return rc;
    Copy(lpszSessionKey, kSessionKeySize, szPrevKey);
    a.ulLoginCnt = ulPrevCnt + 1;
    return 0;
  }
  if (ulForceOption != 1) {
    Copy(a.szBlockingIP, sizeof a.szBlockingIP, szPrevIP);
    if (dbg) xDBG(1, __FILE__, __LINE__, "Case 5: A desktop user has a session from another PC (%s)\n", szPrevIP);
    return QZ_ALREADY_LOGIN_OTHER_PLACE;
  }
  rc = UpdateSessionRow(a, ResetSessionOnDB, "ResetSessionOnDB", "Case 4: A desktop user 'force' logged in",
                        lpszMemberID, lpszClientIP, lpszSessionKey, now);
  if (rc != 0) return rc;
  a.ulLoginCnt = 1;
  return 0;
}

// The login in the session table; the address of a session it displaced,
// or of one that blocks it, is kept in the attempt.
std::uint32_t RecordSessionInTable(LoginAttempt& a, const char* lpszClientIP, char* lpszSessionKey,
                                   const char* lpszMemberID, ULONG ulForceOption) {
  char szConfIP[kAddressSize] = {};
  // One more login of the session: the table counts it by one. (An
  // incoming count above 1 would be added whole, so the row's count would
  // run ahead of the table's and the last logout would leave the session
  // alive in memory.)
  ULONG ulRefCount = 0;
  std::uint32_t rc = AppendLoginInfoEx(a.conn(), lpszSessionKey, lpszMemberID, lpszClientIP, a.szDevice, szConfIP,
                                       ulForceOption, &ulRefCount, a.szMemberType);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "LOGINLOGOUT: AppendLoginInfoEx(sessionkey='%s', memberid='%s', ipaddr='%s', device='%s') = %d\n",
         QZMaskSecret(lpszSessionKey).c_str(), lpszMemberID, lpszClientIP, a.szDevice, rc);
    if (rc == QZ_ALREADY_LOGIN_OTHER_PLACE) Copy(a.szBlockingIP, sizeof a.szBlockingIP, szConfIP);
    return rc;
  }
  Copy(a.szBlockingIP, sizeof a.szBlockingIP, szConfIP);
  return 0;
}

// The LDAP method with the attempt's session let go while the LDAP service
// answers (the exchange may take a while; the adapter's sessions serve
// others meanwhile).
std::uint32_t AuthenticateByLDAP(LoginAttempt& a, const char* lpszLoginID, const char* lpszPasswd,
                                 char* lpszSvrID, char* lpszSessionKey, char* lpszMemberID) {
  SERVERINFO me;
  std::memset(&me, 0, sizeof me);
  std::uint32_t rc = GetMyServerInfo(&me);
  if (rc != 0) return rc;
  const LDAPUserFacts user = ReadLDAPUserFacts(a.rs.get());
  const std::string dn = a.ldapdn;
  a.ReleaseSession();
  rc = AttemptLDAPAuthentication(user, lpszLoginID, dn.c_str(), lpszPasswd, me, lpszSvrID, lpszMemberID,
                                 a.szMemberType, a.szUserName, lpszSessionKey);
  std::uint32_t r = a.OpenSession();
  if (r != 0) {
    xERR(__FILE__, __LINE__, "CDConnection:OpenSession Failed(%d)\n", r);
    if (rc == 0) rc = r;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "AttemptLDAPAuthentication(loginid='%s', ldapdn='%s') = %d\n", a.szLoginID, dn.c_str(),
         rc);
  }
  return rc;
}

// The work of a wrong password where there is no member to check it
// against: the verification of a stored hash of today's form with the
// attempt's session let go, then the attempt limit and the counting
// statement (which finds no member).
void RefuseAsAWrongPassword(LoginAttempt& a, const char* lpszLoginID, const char* lpszPasswd) {
  a.ReleaseSession();
  (void)CheckAgainstFacts(PasswordFacts{}, lpszPasswd, false);
  if (a.OpenSession() != 0) return;
  (void)CountWrongPassword(a.conn(), a.szLoginID, lpszLoginID, "", a.dbg);
}

// Steps up to the session: authenticates (or attaches), then records the
// login in the usrsession row and the session table.
std::uint32_t Authenticate(LoginAttempt& a, const char* lpszLoginID, const char* lpszPasswd,
                           const char* lpszCategory, const char* lpszPublicKey, const char* lpszClientIP,
                           const char* lpszDevice, char* lpszSvrID, const char* lpszWebServerIP,
                           char* lpszSessionKey, char* lpszMemberID, ULONG ulForceOption, int bCheckPassword) {
  std::uint32_t rc = 0;
  const int dbg = a.dbg;
  const bool bPortlet = lpszLoginID != nullptr && isPortletLoginToken(lpszLoginID);
  const bool bNoSSO = lpszCategory == nullptr && lpszPublicKey == nullptr;
  // The portlet's flags: the login uses a shared password; it is the
  // master password.
  bool bSharedPassword = false;
  bool bMasterPassword = false;

  if (bPortlet) {
    Copy(a.szLoginID, sizeof a.szLoginID, lpszLoginID);
    rc = AttemptPortletAuthentication(a.conn(), lpszLoginID, lpszWebServerIP, &bSharedPassword, &bMasterPassword,
                                      a.szMemberType, &a.rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "AttemptPortletAuthentication(loginid='%s', webserverip='%s') = %d\n",
           Nil(lpszLoginID), Nil(lpszWebServerIP), rc);
      // An identity that names no member, or more than one, is refused by
      // the computation and the database work of a wrong password, as a
      // login id that does not exist is.
      if (bCheckPassword == 1 && (rc == QZ_NO_SUCH_USER || rc == QZ_INVALID_LOGIN)) {
        RefuseAsAWrongPassword(a, lpszLoginID, lpszPasswd);
      }
      return rc;
    }
  }

  const bool bRecordRead = bNoSSO && lpszLoginID != nullptr && !bPortlet;
  if (bRecordRead) {
    rc = ReadMemberByLoginID(a, lpszLoginID);
    if (rc != 0) return rc;
  }

  if (bRecordRead && NeedLDAPAuthentication(GetCheckPasswordForEmptyDNUser(), a.ldapdn.c_str(),
                                            a.szMemberType[0] != '\0' ? a.szMemberType : nullptr, lpszLoginID,
                                            false, lpszCategory, lpszPublicKey)) {
    rc = AuthenticateByLDAP(a, lpszLoginID, lpszPasswd, lpszSvrID, lpszSessionKey, lpszMemberID);
    if (rc != 0) return rc;
  } else if (bCheckPassword == 1) {
    // The password policy of GetUserDetails, with the session let go while
    // the password is checked: a check takes a while, and the adapter's
    // sessions serve others meanwhile.
    PasswordFacts facts;
    rc = ReadPasswordFacts(a.conn(), a.rs.get(), bMasterPassword, &facts);
    if (rc != 0) return rc;
    a.ReleaseSession();
    const PasswordCheck check = CheckAgainstFacts(facts, lpszPasswd, !bSharedPassword);
    rc = a.OpenSession();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection:OpenSession Failed(%d)\n", rc);
      return rc;
    }
    char szState[2] = {};
    rc = ApplyPasswordCheck(a.conn(), facts, check, a.szLoginID, lpszLoginID, bSharedPassword, bMasterPassword,
                            a.szMemberType, a.szUserName, lpszMemberID, szState, lpszSvrID, a.szMemberType, dbg);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetUserDetails(loginid='%s') = %d\n", a.szLoginID, rc);
      return rc;
    }
    GetNewSessionKey(lpszSessionKey);
  } else if (bNoSSO) {
    // Attach: one more login of the caller's member and session key. Only
    // a caller that names neither a category nor a key attaches.
    if (dbg) xDBG(1, __FILE__, __LINE__, "No authentication: attach to memberid (%s)\n", Nil(lpszMemberID));
  } else if (lpszCategory == nullptr || lpszPublicKey == nullptr) {
    // A category without a key, or a key without a category, names nobody.
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "DBProcessLogin: single-sign-on category or key missing = %d\n", rc);
    return rc;
  } else {
    rc = AuthenticateBySSO(a, lpszCategory, lpszPublicKey, lpszWebServerIP, lpszSvrID, lpszSessionKey,
                           lpszMemberID);
    if (rc != 0) return rc;
  }

  // Device and time of the login.
  GetDevice(lpszDevice != nullptr && lpszDevice[0] != '\0' ? lpszDevice : a.szSSODevice, a.szDevice);
  std::string now = static_cast<const char*>(CUTCOleDateTime(time(nullptr)).FormatUTC());

  rc = RecordSessionRow(a, lpszClientIP, lpszSessionKey, lpszMemberID, ulForceOption, now.c_str());
  if (rc != 0) return rc;
  return RecordSessionInTable(a, lpszClientIP, lpszSessionKey, lpszMemberID, ulForceOption);
}

}  // namespace

void RecordFailedLogin(std::uint32_t rc, const char* lpszMemberID, const char* lpszUserName,
                       const char* lpszLoginID, const char* lpszPublicKey, const char* lpszBlockingIP,
                       const char* lpszClientIP) {
  RecordFailedLoginImpl(GetDebugFlag(kDebugLogin), rc, lpszMemberID != nullptr ? lpszMemberID : "",
                        lpszUserName != nullptr ? lpszUserName : "", lpszLoginID, lpszPublicKey, lpszBlockingIP,
                        lpszClientIP);
}

std::uint32_t GetUserDetails(CDConnection* pConn, CQZQuery* pQuery, CDRecordSet* rs1, const char* szLoginID,
                             bool bPortletLogin, const char* lpszPasswd, const char* lpszLoginID,
                             bool bUsingGlobalPassword, const char* lpszType, char* szUserName,
                             char* lpszMemberID, char* lpszState, char* lpszSvrID, char* lpszMemberType) {
  static constexpr const char* kFn = kGetUserDetails;
  const int dbg = GetDebugFlag(kDebugLogin);
  if (dbg) xDBG(1, __FILE__, __LINE__, "%s START\n", kFn);
  if (dbg) xDBG(1, __FILE__, __LINE__, "bPortletLogin = %s\n", Bool(bPortletLogin));
  if (dbg) xDBG(1, __FILE__, __LINE__, "bUsingGlobalPassword = %s\n", Bool(bUsingGlobalPassword));
  PasswordFacts facts;
  std::uint32_t rc = ReadPasswordFacts(pConn, rs1, bPortletLogin, &facts);
  if (rc != 0) return rc;
  const PasswordCheck check = CheckAgainstFacts(facts, lpszPasswd, !bUsingGlobalPassword && !bPortletLogin);
  rc = ApplyPasswordCheck(pConn, facts, check, szLoginID, lpszLoginID, bUsingGlobalPassword, bPortletLogin, lpszType,
                          szUserName, lpszMemberID, lpszState, lpszSvrID, lpszMemberType, dbg);
  (void)pQuery;
  if (rc == 0 && dbg) xDBG(1, __FILE__, __LINE__, "%s END = %d\n", kFn, 0);
  return rc;
}

std::uint32_t DBProcessLogin(const char* lpszLoginID, const char* lpszPasswd, const char* lpszCategory,
                             const char* lpszPublicKey, char* lpszIPAddr, const char* lpszDevice,
                             ULONG ulRecordSetType, const char* lpszRecordSetInfo, char* lpszSvrID,
                             const char* lpszWebServerIP, char* lpszSessionKey, char* lpszMemberID,
                             char* lpszRSFile, ULONG ulForceOption, int bCheckPassword, ULONG* lpulNewLoginCnt) {
  std::uint32_t rc = 0;
  try {
    const int dbg = GetDebugFlag(kDebugLogin);
    const int dbgLogout = GetDebugFlag(kDebugLoginLogout);
    char szClientIP[kAddressSize] = {};
    Copy(szClientIP, sizeof szClientIP, lpszIPAddr);
    if (dbgLogout) {
      char t[32];
      GetDate(time(nullptr), t);
      xINFO(__FILE__, __LINE__, "%s DBProcessLogin() loginid (%s) ip (%s) forcelogin (%d) BEGIN\n", t,
            Nil(lpszLoginID), szClientIP, static_cast<int>(ulForceOption));
    }

    SERVERINFO me;
    if ((rc = ServerInfoForLogin(&me, lpszRSFile)) != 0) return rc;

    // A login that authenticates (by password or single-sign-on key) is work
    // for a client without a session: it waits for its turn. An attach comes
    // after a session check and does not.
    std::optional<CQZLoginTurn> turn;
    if (bCheckPassword == 1 || lpszLoginID != nullptr || lpszCategory != nullptr || lpszPublicKey != nullptr) {
      turn.emplace();
      if (turn->Result() != 0) return turn->Result();
    }

    auto a = std::make_unique<LoginAttempt>();
    a->dbg = dbg;
    rc = a->OpenSession();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection:OpenSession Failed(%d)\n", rc);
      return rc;
    }

    rc = Authenticate(*a, lpszLoginID, lpszPasswd, lpszCategory, lpszPublicKey, szClientIP, lpszDevice, lpszSvrID,
                      lpszWebServerIP, lpszSessionKey, lpszMemberID, ulForceOption, bCheckPassword);
    if (rc == 0) {
      if (lpulNewLoginCnt != nullptr && a->ulLoginCnt != 0) *lpulNewLoginCnt = a->ulLoginCnt;
      if (std::strcmp(a->szBlockingIP, szClientIP) != 0) Copy(lpszIPAddr, kAddressSize, a->szBlockingIP);
    } else if (rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
      Copy(lpszIPAddr, kAddressSize, a->szBlockingIP);
    }

    // End of the attempt: the user's record set for the client.
    a->rs.reset();
    if (lpszRSFile != nullptr && (ulRecordSetType == QZ_RSTYPE_RAW || ulRecordSetType == QZ_RSTYPE_XML) &&
        (rc == 0 || rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD)) {
      std::unique_ptr<CDRecordSet> urs;
      std::uint32_t r = qzquery::RunCatalogueQuery(a->conn(), QUERY_GET_USER_RECORD, {lpszMemberID}, &urs);
      if (r != 0 || urs == nullptr) {
        if (r == 0) r = QZ_DB_SQL_NO_DATA;
        xERR(__FILE__, __LINE__, "DBProcessLogin:Execution [%s] Failed...(%d)\n",
             Nil(a->query.GetQuery(QUERY_GET_USER_RECORD)), r);
        rc = r;
      } else {
        char szFile[kRecordSetFileSize] = {};
        if (ulRecordSetType == QZ_RSTYPE_RAW) {
          r = urs->Save(szFile);
          if (r != 0) xERR(__FILE__, __LINE__, "DBProcessLogin:Save Failed...(%d)\n", r);
        } else {
          r = urs->SaveXML(lpszRecordSetInfo != nullptr ? lpszRecordSetInfo : "", szFile, 0);
          if (r != 0) xERR(__FILE__, __LINE__, "DBProcessLogin:SaveXML Failed...(%d)\n", r);
        }
        if (r != 0) {
          rc = r;
        } else {
          Copy(lpszRSFile, kRecordSetFileSize, szFile);
        }
      }
    }
    // The attempt and its session end here: the audit event of a failed
    // login takes a session of its own.
    const std::string userName = a->szUserName;
    const std::string loginID = a->szLoginID;
    const std::string blockingIP = a->szBlockingIP;
    a.reset();

    if (rc != 0) {
      RecordFailedLoginImpl(dbg, rc, lpszMemberID != nullptr ? lpszMemberID : "", userName.c_str(), loginID.c_str(),
                        lpszPublicKey, blockingIP.c_str(), szClientIP);
    }

    if (dbgLogout) {
      char t[32];
      GetDate(time(nullptr), t);
      xINFO(__FILE__, __LINE__,
            "%s DBProcessLogin() loginid (%s) ip (%s) forcelogin (%d) => memberid (%s) sessionkey (%s) END (errCode = "
            "%d)\n",
            t, Nil(lpszLoginID), szClientIP, static_cast<int>(ulForceOption), Nil(lpszMemberID),
            QZMaskSecret(lpszSessionKey).c_str(), rc);
    }
    if (dbg) xDBG(1, __FILE__, __LINE__, "DBProcessLogin() END = %d\n", rc);
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception in DBProcessLogin() = %d\n", rc);
  }
  // Whether the login id or the password was wrong is not told apart.
  if (rc == QZ_NO_SUCH_USER || rc == QZ_WRONG_PASSWORD) rc = QZ_INVALID_LOGIN;
  return rc;
}
