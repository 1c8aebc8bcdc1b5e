#include "server/login/login_db.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/server_time.h"
#include "server/login/login_turns.h"
#include "server/login/loginshm.h"
#include "server/login/qzlogin.h"
#include "server/query/db_config.h"
#include "server/query/generate_sql.h"
#include "server/query/query_util.h"
#include "server/support/file_store.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace {

using qzq::QUERY_ADD_USRSESSION;
using qzq::QUERY_CHECK_LOGININFO;
using qzq::QUERY_COUNT_PASSWORD_FAILURE;
using qzq::QUERY_DECREASE_USRSESSION_LOGINCNT;
using qzq::QUERY_DELETE_USRSESSION;
using qzq::QUERY_GET_MEMBER_BY_LOGINID;
using qzq::QUERY_GET_MEMBER_PASSWORD;
using qzq::QUERY_GET_USRSESSION_BY_KEY;
using qzq::QUERY_INCREASE_USRSESSION_LOGINCNT;
using qzq::QUERY_RENEW_MEMBER_PASSWORD_HASH;
using qzq::QUERY_RESET_PASSWORD_FAILURE;
using qzq::QUERY_RESET_USRSESSION;
using qzq::QUERY_SET_MEMBER_PASSWORD;

// LDAP service connection errors that mean the service is not there.
constexpr std::uint32_t kLDAPDownCodes[] = {10061, 10049, 10064, 10051};

bool DebugLogin() { return GetDebugFlag("_DEBUG_QZLOGIN") != 0; }
bool DebugLoginLogout() { return GetDebugFlag("_DEBUG_LOGIN_LOGOUT") != 0; }

// Local time as "%d/%02d/%02d %02d:%02d:%02d".
std::string LocalTimeText() {
  char buf[32];
  GetDate(std::time(nullptr), buf);
  return buf;
}

// The first row of a select, or null (no row, or failure in *pRC).
std::unique_ptr<CDRecordSet> FirstRow(CDConnection* pConn, const QZQueryID& query, std::vector<const char*> values,
                                      std::uint32_t* pRC) {
  std::unique_ptr<CDRecordSet> rs;
  *pRC = RunCatalogueQuery(pConn, query, values, &rs);
  if (*pRC != 0 || !rs || rs->GetRecordCount() == 0) return nullptr;
  rs->MoveFirst();
  return rs;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The text with XML's special characters as entities.
std::string Escaped(const char* text) {
  char* out = nullptr;
  if (uEncodingTags(text ? text : "", &out) != 0 || out == nullptr) return text ? text : "";
  std::string s(out);
  VyFree(out);
  return s;
}

// Drops the cached user lists so that they are rebuilt with a changed
// account state: both write locks are held while the files go.
void DropCachedUserLists() {
  char users[QZ_PATH_BUFFER_SIZE] = "";
  char usersXML[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eUsers_File, "", 0, 0, users);
  GetFileNameByType(eUsers_XMLFile, "", 0, 0, usersXML);
  unsigned long fid1 = 0;
  unsigned long fid2 = 0;
  bool locked1 = fnLock(&fid1, users, 1) == 0;
  bool locked2 = fnLock(&fid2, usersXML, 1) == 0;
  unlink(users);
  unlink(usersXML);
  if (locked2) fnUnLock(fid2);
  if (locked1) fnUnLock(fid1);
}

}  // namespace

std::uint32_t AddSessionToDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                             const char* lpszIPAddr, const char* lpszDevice, const char* lpszSessionKey,
                             const char* lpszTime, ULONG* pulRowsAffected) {
  // The statement inserts nothing where the member and device have a row
  // (no failing statement, so the database logs no error for an ordinary
  // re-login): no row inserted is the same outcome as the key's refusal.
  ULONG rows = 0;
  std::uint32_t rc = RunCatalogueQuery(pConn, QUERY_ADD_USRSESSION,
                                       {lpszMemberID, lpszIPAddr, lpszDevice, lpszSessionKey, lpszTime, "1"}, nullptr,
                                       false, false, &rows);
  if (pulRowsAffected != nullptr) *pulRowsAffected = rows;
  if (rc == 0 && rows == 0) rc = QZ_DB_INTEGRITY_VIOLATION;
  return rc;
}

std::uint32_t ResetSessionOnDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                               const char* lpszIPAddr, const char* lpszDevice, const char* lpszSessionKey,
                               const char* lpszTime, ULONG* pulRowsAffected, CDRecordSet** ppRS) {
  // An update: it has no rows for *ppRS.
  if (ppRS != nullptr) *ppRS = nullptr;
  return RunCatalogueQuery(pConn, QUERY_RESET_USRSESSION,
                           {lpszIPAddr, lpszSessionKey, lpszTime, "1", lpszMemberID, lpszDevice}, nullptr, false, false,
                           pulRowsAffected);
}

std::uint32_t IncreaseLoginCountOnDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                                     const char* lpszIPAddr, const char* lpszDevice, const char* lpszSessionKey,
                                     const char* lpszTime, ULONG* pulRowsAffected, CDRecordSet** ppRS) {
  if (ppRS != nullptr) *ppRS = nullptr;
  return RunCatalogueQuery(pConn, QUERY_INCREASE_USRSESSION_LOGINCNT,
                           {lpszIPAddr, lpszSessionKey, lpszTime, lpszMemberID, lpszDevice}, nullptr, false, false,
                           pulRowsAffected);
}

std::uint32_t GetUsrSessionFromDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                                  const char* lpszDevice, char* lpszSessionKey, char* lpszIPAddr,
                                  ULONG* pulLoginCount) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, QUERY_CHECK_LOGININFO, {lpszMemberID, lpszDevice}, &rs);
  if (rc != 0) return rc;
  if (!rs || rs->GetRecordCount() == 0) return QZ_NO_SUCH_ENTRY;
  rs->MoveFirst();
  std::snprintf(lpszSessionKey, 51, "%s", qzquery::FieldText(rs.get(), "sessionkey").c_str());
  std::snprintf(lpszIPAddr, 256, "%s", qzquery::FieldText(rs.get(), "ipaddr").c_str());
  ULONG count = 0;
  if (pulLoginCount) *pulLoginCount = qzquery::FieldULong(rs.get(), "logincnt", &count) ? count : 0;
  return 0;
}

void GetNewSessionKey(char* lpszSessionKey) {
  if (QZNewRandomKey(lpszSessionKey) == 0) return;
  // The cryptographic source failed: the system's entropy device still
  // gives an unpredictable key.
  xERR(__FILE__, __LINE__, "QZNewRandomKey() failed, the session key comes from random_device\n");
  std::random_device rd;
  std::snprintf(lpszSessionKey, 51, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
}

std::uint32_t DBProcessLogout(const char* lpszMemberID, const char* lpszSessionKey, const char* lpszClientIP) {
  const std::string maskedKey = QZMaskSecret(lpszSessionKey);
  const bool debug = DebugLogin();
  if (DebugLoginLogout()) {
    xINFO(__FILE__, __LINE__, "%s DBProcessLogout() memberid (%s) sessionkey (%s) ip (%s) BEGIN\n",
          LocalTimeText().c_str(), lpszMemberID, maskedKey.c_str(), lpszClientIP);
  }
  if (debug) xDBG(1, __FILE__, __LINE__, "DBProcessLogout: Start\n");

  std::uint32_t rc = 0;
  ULONG refCount = 0;
  // Until the row step below is done, no session check takes the session
  // this logout may end back from its row.
  CSessionLogout logout;
  rc = logout.Delete(lpszSessionKey, lpszMemberID, lpszClientIP, &refCount);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "LOGINLOGOUT: DBProcessLogout[%s]: DeleteLoginInfo Failed (%d)\n", lpszClientIP,
         static_cast<int>(rc));
    return rc;
  }

  CDSessionScope conn;
  rc = conn.Open();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBProcessLogout[%s]: OpenSession Failed (%d)\n", lpszClientIP, static_cast<int>(rc));
    return rc;
  }

  // The session key is cut at its first comma, as the session check does.
  std::string key(lpszSessionKey ? lpszSessionKey : "");
  key = key.substr(0, key.find(','));
  std::string joined;
  rc = JoinSQLParam({lpszMemberID, key.c_str()}, &joined);
  char* param = nullptr;
  ULONG paramLen = static_cast<ULONG>(joined.size());
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  if (rc == 0) {
    param = static_cast<char*>(VyMalloc(joined.size() + 1));
    if (param == nullptr) {
      rc = QZ_INSUFFICIENT_MEMORY;
    } else {
      std::memcpy(param, joined.c_str(), joined.size() + 1);
      rc = GenerateSQL(conn.get(), lpszMemberID, 0, QUERY_GET_USRSESSION_BY_KEY.ulID, &param, &paramLen, &stmt,
                       &stmtLen);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GenerateSQL(memberid=%s, sql=%d, param=%s) = %d\n", lpszMemberID,
             static_cast<int>(QUERY_GET_USRSESSION_BY_KEY.ulID), lpszMemberID, static_cast<int>(rc));
      }
    }
  }
  CDRecordSet* raw = nullptr;
  if (rc == 0) {
    ULONG n = 0;
    rc = conn->Execute(stmt, param, &n, &raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Execute(sql=%d, param=%s) = %d\n", static_cast<int>(QUERY_GET_USRSESSION_BY_KEY.ulID),
           lpszMemberID, static_cast<int>(rc));
    }
  }
  std::unique_ptr<CDRecordSet> rs(raw);
  if (stmt) VyFree(stmt);
  if (param) VyFree(param);

  if (rc == 0 && (!rs || rs->GetRecordCount() == 0)) {
    if (debug) {
      xDBG(1, __FILE__, __LINE__,
           "Attempted to log out. No session found in USRSESSION. (sql=%d, param=%s)\n",
           static_cast<int>(QUERY_GET_USRSESSION_BY_KEY.ulID), lpszMemberID);
    }
  } else if (rc == 0) {
    rs->MoveFirst();
    ULONG count = 0;
    qzquery::FieldULong(rs.get(), "logincnt", &count);
    // Both statements are guarded by the count they expect, so that logouts
    // and logins of the same session at the same moment never leave a row
    // with a count of 0: when the guard no longer holds, the other statement
    // applies. A few rounds settle any interleaving.
    bool countDown = count > 1;
    for (int round = 0; round < 4; ++round) {
      ULONG affected = 0;
      rc = RunCatalogueQuery(conn.get(), countDown ? QUERY_DECREASE_USRSESSION_LOGINCNT : QUERY_DELETE_USRSESSION,
                             {lpszMemberID, key.c_str()}, nullptr, false, false, &affected);
      if (debug) {
        xDBG(1, __FILE__, __LINE__,
             countDown ? "LOGINLOGOUT: Login count is decreased [%s] [%s] => %d row(s) affected, errCode = %d\n"
                       : "LOGINLOGOUT: Last session is removed [%s] [%s] => %d row(s) affected, errCode = %d\n",
             lpszMemberID, maskedKey.c_str(), static_cast<int>(affected), static_cast<int>(rc));
      }
      if (rc != 0 || affected != 0) break;
      countDown = !countDown;
    }
  }

  if (DebugLoginLogout()) {
    xINFO(__FILE__, __LINE__, "%s DBProcessLogout()  memberid (%s) sessionkey (%s) ip (%s) END (errCode = %d)\n",
          LocalTimeText().c_str(), lpszMemberID, maskedKey.c_str(), lpszClientIP, static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t MakeSessionInfoXML(std::string* pText, const char* lpszSessionKey, const char* lpszMemberID,
                                 const char* lpszSvrID, const char* lpszServerIP, ULONG ulServerPort,
                                 const char* lpszRSFile) {
  unsigned short isXML = 0;
  std::uint32_t rc = CDRecordSet::CheckIfXMLRecordSet(lpszRSFile, &isXML);
  CDRecordSet rs;
  if (rc == 0) rc = isXML ? rs.OpenXML(lpszRSFile) : rs.Open(lpszRSFile);
  if (rc != 0) return rc;
  rs.MoveFirst();
  // A member without a department gets the text all the same, with an empty
  // DEPTID: the client takes its session key from this text.
  std::string deptID = Trimmed(qzquery::FieldText(&rs, "deptid"));
  std::string manager = Trimmed(qzquery::FieldText(&rs, "deptmanagerid"));
  const char* userType = !manager.empty() && manager == Trimmed(lpszMemberID ? lpszMemberID : "") ? "M" : "U";
  std::string encoding;
  const char* enc = GetEncodingType();
  if (enc != nullptr && enc[0] != '\0' && strcasecmp(enc, "US-ASCII") != 0) {
    encoding = "ENCODING=\"" + Escaped(enc) + "\"";
  }
  // Every value is escaped: an address or id holding a quote or '<' must not
  // change the attributes the client reads.
  char port[16];
  std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(ulServerPort));
  *pText = "<SESSIONINFO KEY=\"" + Escaped(lpszSessionKey) + "\" USERID=\"" + Escaped(lpszMemberID) +
           "\" SERVERID=\"" + Escaped(lpszSvrID) + "\" IP=\"" + Escaped(lpszServerIP) + "\" PORT=\"" + port +
           "\" DEPTID=\"" + Escaped(deptID.c_str()) + "\" USERTYPE=\"" + userType + "\" " + encoding + "/>";
  if (DebugLogin()) {
    // The log shows the text with its session key masked.
    std::string shown = *pText;
    std::string key = "KEY=\"" + Escaped(lpszSessionKey) + "\"";
    if (std::size_t at = shown.find(key); at != std::string::npos) {
      shown.replace(at, key.size(), "KEY=\"" + QZMaskSecret(lpszSessionKey) + "\"");
    }
    xDBG(1, __FILE__, __LINE__, "SessionInfoXml = %s\n", shown.c_str());
  }
  return 0;
}

std::uint32_t CountPasswordFailure(CDConnection* pConn, const char* lpszMemberID, const char* lpszLoginID,
                                   bool* pbLocked) {
  if (pbLocked) *pbLocked = false;
  ULONG maxAttempt = 0;
  std::uint32_t rc = GetConfigurationNumericValue(pConn, "PASSWORD", "MAX_ATTEMPT", 0, &maxAttempt);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, GetConfigurationNumericValue() = %d\n", "CountPasswordFailure()",
         static_cast<int>(rc));
    return rc;
  }
  if (DebugLogin()) xDBG(1, __FILE__, __LINE__, "Max Fail Count = %lu\n", static_cast<unsigned long>(maxAttempt));
  if (maxAttempt == 0) return 0;
  if (lpszLoginID != nullptr && strcasecmp(lpszLoginID, "administrator") == 0) {
    if (DebugLogin()) xDBG(1, __FILE__, __LINE__, "This is administrator, so doesn't increase the fail count\n");
    return 0;
  }
  std::string limit = std::to_string(maxAttempt);
  ULONG affected = 0;
  rc = RunCatalogueQuery(pConn, QUERY_COUNT_PASSWORD_FAILURE, {limit.c_str(), limit.c_str(), lpszMemberID}, nullptr,
                         false, false, &affected);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, update of the fail count = %d\n", "CountPasswordFailure()", static_cast<int>(rc));
    return rc;
  }
  if (affected == 0) return 0;
  std::uint32_t readRC = 0;
  std::unique_ptr<CDRecordSet> row = FirstRow(pConn, QUERY_GET_MEMBER_PASSWORD, {lpszMemberID}, &readRC);
  bool locked = row && Trimmed(qzquery::FieldText(row.get(), "state")) == "L";
  if (pbLocked) *pbLocked = locked;
  if (locked) DropCachedUserLists();
  return 0;
}

std::uint32_t ResetPasswordFailure(CDConnection* pConn, const char* lpszMemberID) {
  return RunCatalogueQuery(pConn, QUERY_RESET_PASSWORD_FAILURE, {lpszMemberID}, nullptr);
}

std::uint32_t StorePasswordHash(CDConnection* pConn, const char* lpszMemberID, const char* lpszHash) {
  char now[QZ_DTIME_BUFFER] = "";
  std::uint32_t rc = suGetServerTime(now);
  if (rc != 0) return rc;
  return RunCatalogueQuery(pConn, QUERY_SET_MEMBER_PASSWORD, {lpszHash, now, lpszMemberID}, nullptr);
}

std::uint32_t RenewPasswordHash(CDConnection* pConn, const char* lpszMemberID, const char* lpszHash) {
  return RunCatalogueQuery(pConn, QUERY_RENEW_MEMBER_PASSWORD_HASH, {lpszHash, lpszMemberID}, nullptr);
}

void LogPasswordHashRun(const char* lpszWho) {
  if (!DebugLogin()) return;
  const QZPasswordHashRun run = QZGetPasswordHashTrace().last;
  xDBG(1, __FILE__, __LINE__, "%s password hash: %s m=%u t=%u p=%u i=%u\n", lpszWho, run.routine.c_str(),
       static_cast<unsigned>(run.ulMemoryKiB), static_cast<unsigned>(run.ulPasses), static_cast<unsigned>(run.ulLanes),
       static_cast<unsigned>(run.ulIterations));
}

namespace {

// What the password commands need of a member's row, read on a session of
// their own that is let go before the password is checked.
struct MemberPasswordRow {
  bool bFound = false;
  std::string memberID, loginID, state, dn, stored;
  ULONG ulFailures = 0;
};

std::uint32_t ReadMemberPasswordRow(const QZQueryID& query, const char* lpszKey, MemberPasswordRow* pRow) {
  CDSessionScope conn;
  std::uint32_t rc = conn.Open();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "OpenSession Error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  std::unique_ptr<CDRecordSet> row = FirstRow(conn.get(), query, {lpszKey}, &rc);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Execute Error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  if (!row) return 0;
  pRow->bFound = true;
  pRow->memberID = qzquery::FieldText(row.get(), "memberid");
  pRow->loginID = qzquery::FieldText(row.get(), "loginid");
  pRow->state = Trimmed(qzquery::FieldText(row.get(), "state"));
  pRow->dn = qzquery::FieldText(row.get(), "ldapdn");
  pRow->stored = qzquery::FieldText(row.get(), "passwd");
  qzquery::FieldULong(row.get(), "passwdfailcnt", &pRow->ulFailures);
  return 0;
}

}  // namespace

namespace {

// The password check of the member whose row the query finds by lpszKey
// (its member id or its login id): DBCheckPassword.
std::uint32_t CheckPasswordOfRow(const QZQueryID& query, const char* lpszKey, const char* lpszPasswd) {
  const bool debug = DebugLogin();
  if (debug) xDBG(1, __FILE__, __LINE__, "DBCheckPassword() START\n");
  if (lpszPasswd != nullptr && strnlen(lpszPasswd, QZ_PASSWORD_MAX_CHARS + 1) > QZ_PASSWORD_MAX_CHARS) {
    return QZ_INVALID_VALUE;
  }
  CQZLoginTurn turn;
  if (turn.Result() != 0) return turn.Result();
  MemberPasswordRow row;
  std::uint32_t rc = ReadMemberPasswordRow(query, lpszKey, &row);
  if (rc != 0) return rc;
  const char* lpszMemberID = row.memberID.c_str();
  if (!row.bFound) {
    // The computation and the database work of a wrong password (the count
    // finds no member here): the refusal does not tell whether the member
    // exists.
    QZBurnPasswordCheck(lpszPasswd);
    LogPasswordHashRun("DBCheckPassword()");
    CDSessionScope conn;
    rc = conn.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenSession Error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    CountPasswordFailure(conn.get(), "", nullptr, nullptr);
    rc = QZ_NO_SUCH_USER;
  } else if (row.state == "L") {
    rc = QZ_LOCKED_USER;
  } else if (CheckUseLDAPAuthentication() && !row.dn.empty()) {
    if (debug) xDBG(1, __FILE__, __LINE__, "Performing LDAP Authentication\n");
    CQZLogin login;
    rc = login.AuthenticateLDAPUser(row.dn.c_str(), lpszPasswd);
    if (rc == 0) {
      if (debug) xDBG(1, __FILE__, __LINE__, "LDAP Authentication success\n");
    } else {
      bool down = false;
      for (std::uint32_t c : kLDAPDownCodes) down = down || rc == c;
      if (down) {
        rc = QZ_LDAP_DAEMON_DOWN;
        xERR(__FILE__, __LINE__, "LDAP daemon is down = %d\n", static_cast<int>(rc));
      } else {
        xERR(__FILE__, __LINE__, "LDAP authentication failed for DN=%s (%d)\n", row.dn.c_str(), static_cast<int>(rc));
      }
    }
  } else {
    if (CheckUseLDAPAuthentication() && debug) {
      xDBG(1, __FILE__, __LINE__,
           "This user has no LDAP DN. Corvane password will be used for authentication.\n");
    }
    bool rehash = false;
    const bool right = QZVerifyPassword(lpszPasswd, row.stored.c_str(), &rehash);
    LogPasswordHashRun("DBCheckPassword()");
    std::string renewed;
    if (right && rehash && QZHashPassword(lpszPasswd, &renewed) != 0) renewed.clear();
    CDSessionScope conn;
    rc = conn.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenSession Error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    if (right) {
      if (debug) xDBG(1, __FILE__, __LINE__, "Corvane Native Authentication success\n");
      // A right password ends a run of wrong ones, as a login does.
      if (row.ulFailures != 0) rc = ResetPasswordFailure(conn.get(), lpszMemberID);
      if (rc == 0 && !renewed.empty()) RenewPasswordHash(conn.get(), lpszMemberID, renewed.c_str());
    } else {
      // A wrong password counts towards the lock like a failed login.
      CountPasswordFailure(conn.get(), lpszMemberID, row.loginID.c_str(), nullptr);
      rc = QZ_WRONG_PASSWORD;
    }
  }
  if (rc == QZ_NO_SUCH_USER || rc == QZ_WRONG_PASSWORD) rc = QZ_INVALID_LOGIN;
  if (debug) xDBG(1, __FILE__, __LINE__, "DBCheckPassword() END = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

std::uint32_t DBCheckPassword(const char* lpszMemberID, const char* lpszPasswd) {
  return CheckPasswordOfRow(QUERY_GET_MEMBER_PASSWORD, lpszMemberID, lpszPasswd);
}

std::uint32_t DBCheckLoginPassword(const char* lpszLoginID, const char* lpszPasswd) {
  return CheckPasswordOfRow(QUERY_GET_MEMBER_BY_LOGINID, lpszLoginID, lpszPasswd);
}

std::uint32_t DBChangePassword(const char* lpszLoginID, const char* lpszOldPasswd, const char* lpszNewPasswd) {
  const bool debug = DebugLogin();
  if (debug) {
    xDBG(1, __FILE__, __LINE__, "DBChangePassword() START\n");
    xDBG(1, __FILE__, __LINE__, "LoginID -> %s\n", lpszLoginID ? lpszLoginID : "NULL");
  }
  // The same length rule as for checking: a password is set whole or not.
  for (const char* pw : {lpszOldPasswd, lpszNewPasswd}) {
    if (pw != nullptr && strnlen(pw, QZ_PASSWORD_MAX_CHARS + 1) > QZ_PASSWORD_MAX_CHARS) {
      xERR(__FILE__, __LINE__, "DBChangePassword(%s): password longer than %u characters = %d\n",
           lpszLoginID ? lpszLoginID : "NULL", static_cast<unsigned>(QZ_PASSWORD_MAX_CHARS), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
  }
  CQZLoginTurn turn;
  if (turn.Result() != 0) return turn.Result();
  MemberPasswordRow row;
  std::uint32_t rc = ReadMemberPasswordRow(QUERY_GET_MEMBER_BY_LOGINID, lpszLoginID, &row);
  if (rc != 0) return rc;
  if (!row.bFound) {
    // The computation and the database work of a wrong old password (the
    // count finds no member here).
    QZBurnPasswordCheck(lpszOldPasswd);
    LogPasswordHashRun("DBChangePassword()");
    CDSessionScope conn;
    rc = conn.Open();
    if (rc == 0) CountPasswordFailure(conn.get(), "", lpszLoginID, nullptr);
    if (rc == 0) rc = QZ_NO_SUCH_USER;
  } else if (row.state == "L") {
    // A locked account stays locked and keeps its password.
    rc = QZ_LOCKED_USER;
  } else {
    // Also an absent old or stored password fails: the old password is what
    // authenticates the change.
    const bool right = QZVerifyPassword(lpszOldPasswd, row.stored.c_str());
    LogPasswordHashRun("DBChangePassword()");
    std::string hash;
    if (right) rc = QZHashPassword(lpszNewPasswd ? lpszNewPasswd : "", &hash);
    CDSessionScope conn;
    if (rc == 0) rc = conn.Open();
    if (rc == 0 && !right) {
      CountPasswordFailure(conn.get(), row.memberID.c_str(), lpszLoginID, nullptr);
      rc = QZ_WRONG_PASSWORD;
    } else if (rc == 0) {
      // A failed change is rolled back by the scope.
      rc = conn.Begin();
      if (rc == 0) rc = StorePasswordHash(conn.get(), row.memberID.c_str(), hash.c_str());
      if (rc == 0) rc = conn.Commit();
    }
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "DBChangePassword(%s) = %d\n", lpszLoginID ? lpszLoginID : "NULL",
                    static_cast<int>(rc));
  // Whether the login id exists is not told apart from a wrong password.
  if (rc == QZ_NO_SUCH_USER || rc == QZ_WRONG_PASSWORD) rc = QZ_INVALID_LOGIN;
  if (debug) xDBG(1, __FILE__, __LINE__, "DBChangePassword() END = %d\n", static_cast<int>(rc));
  return rc;
}
