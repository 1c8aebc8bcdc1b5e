#include "server/login/login_sso.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzkerberos.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/login_auth.h"
#include "server/login/login_backend.h"
#include "server/login/login_db.h"
#include "server/login/login_rows.h"
#include "server/login/login_turns.h"
#include "server/login/loginshm.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace {

using namespace qzlogin_rows;

constexpr const char* kDebugLogin = "_DEBUG_QZLOGIN";
constexpr std::size_t kAddressSize = 256;
constexpr std::size_t kLoginIDSize = 101;
constexpr std::size_t kRecordSetFileSize = 257;
// Member flag: may log in by Kerberos single sign-on.
constexpr ULONG kKerberosFlag = 4;
// Rounds of the insert-and-overwrite of a Kerberos login's row before it
// gives up (a row that a logout keeps removing in between).
constexpr int kKerberosRowRounds = 4;
// Room of a client context's token.
constexpr ULONG kTicketBufferSize = 12000;




std::string SQLOf(const QZQueryID& q) {
  CQZQuery query;
  const char* sql = query.GetQuery(q);
  return sql != nullptr ? sql : "";
}

// The user record set of a login for the client: type 82 RAW, 88 XML.
std::uint32_t SaveUserRecordSet(CDConnection* pConn, const char* lpszMemberID, ULONG ulType, const char* lpszInfo,
                                char* lpszRSFile, const char* lpszFn) {
  std::unique_ptr<CDRecordSet> urs;
  std::uint32_t rc = qzquery::RunCatalogueQuery(pConn, qzq::QUERY_GET_USER_RECORD, {lpszMemberID}, &urs);
  if (rc == 0 && urs == nullptr) rc = QZ_DB_SQL_NO_DATA;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s:Execution [%s] Failed...(%d)\n", lpszFn, SQLOf(qzq::QUERY_GET_USER_RECORD).c_str(), rc);
    return rc;
  }
  char szFile[kRecordSetFileSize] = {};
  if (ulType == 82) {
    rc = urs->Save(szFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "%s:Save Failed...(%d)\n", lpszFn, rc);
  } else {
    rc = urs->SaveXML(lpszInfo != nullptr ? lpszInfo : "", szFile, 0);
    if (rc != 0) xERR(__FILE__, __LINE__, "%s:SaveXML Failed...(%d)\n", lpszFn, rc);
  }
  if (rc == 0) Copy(lpszRSFile, kRecordSetFileSize, szFile);
  return rc;
}

// qzsystem.ini [AUTHENTICATION] SSO, read at every Kerberos login.
std::string KerberosSSOSetting() {
  char value[64] = "";
  jzGetPrivateProfileString("AUTHENTICATION", "SSO", "None", value, sizeof value, GetSystemIniPath());
  return value;
}

// The usrsession row of a Kerberos login in one transaction: insert; a row
// that exists is left alone when the login joined a live session, else
// overwritten, and inserted again when the overwrite finds none.
std::uint32_t WriteKerberosRow(CDSessionScope& db, const char* lpszMemberID, const char* lpszIP,
                               const char* lpszSessionKey, bool bAddOnly) {
  std::uint32_t rc = db.Begin();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBProcessKerberosLogin:BeginTransaction Failed...(%d)\n", rc);
    return rc;
  }
  const std::string now = static_cast<const char*>(CUTCOleDateTime(time(nullptr)).FormatUTC());
  CQZQuery query;
  rc = QZ_NO_SUCH_ENTRY;
  for (int round = 0; round < kKerberosRowRounds; ++round) {
    ULONG rows = 0;
    rc = AddSessionToDB(db.get(), &query, lpszMemberID, lpszIP, "DESKTOP", lpszSessionKey, now.c_str(), &rows);
    if (rc != QZ_DB_INTEGRITY_VIOLATION) break;
    if (bAddOnly) {
      rc = 0;
      break;
    }
    CDRecordSet* prs = nullptr;
    rc = ResetSessionOnDB(db.get(), &query, lpszMemberID, lpszIP, "DESKTOP", lpszSessionKey, now.c_str(), &rows,
                          &prs);
    delete prs;
    if (rc != 0) break;
    if (rows != 0) break;
    // A logout removed the row in between: insert again, a few times.
    rc = QZ_NO_SUCH_ENTRY;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: Execute Error(%d)\n", rc);
    db.Rollback();
    return rc;
  }
  return db.Commit();
}

}  // namespace

std::uint32_t DBProcessLoginByWebService(const char* lpszClientIP, const char* lpszCategory,
                                         const char* lpszEmpNo, char* lpszSvrID, char* lpszSessionKey,
                                         char* lpszMemberID, char* lpszIPAddress, char* lpszRSFile,
                                         char* lpszLoginID) {
  static constexpr const char* kFn = "DBProcessLoginByWebService()";
  const int dbg = GetDebugFlag(kDebugLogin);
  std::uint32_t rc = 0;
  try {
    if (dbg) xDBG(1, __FILE__, __LINE__, "%s START\n", kFn);
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    rc = GetMyServerInfo(&me);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, GetMyServerInfo() = %d\n", kFn, rc);
      return rc;
    }
    if (lpszRSFile != nullptr) lpszRSFile[0] = '\0';
    // Only a trusted server gets a member's session; nothing is read for
    // anybody else.
    rc = CheckTrustedServer(lpszClientIP, kFn);
    if (rc != 0) return rc;

    CDSessionScope db;
    rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, CDConnection:OpenSession() = %d\n", kFn, rc);
      return rc;
    }
    const char* category = lpszCategory != nullptr ? lpszCategory : "";
    const char* empNo = lpszEmpNo != nullptr ? lpszEmpNo : "";
    std::unique_ptr<CDRecordSet> rs;
    rc = qzquery::RunCatalogueQuery(db.get(), qzq::QUERY_GET_MEMBER_BY_WEBSERVICE, {category, empNo}, &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, Failed to execute the sql statement. sql_ID = [%d]\n", kFn,
           static_cast<int>(qzq::QUERY_GET_MEMBER_BY_WEBSERVICE.ulID));
      return rc;
    }
    if (!FirstRow(rs.get())) {
      rc = qzquery::RunCatalogueQuery(db.get(), qzq::QUERY_GET_MEMBER_BY_WEBSERVICE_NOCASE, {category, empNo}, &rs);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, Failed to excute the sql statement. sql_ID = [%d]\n", kFn,
             static_cast<int>(qzq::QUERY_GET_MEMBER_BY_WEBSERVICE_NOCASE.ulID));
        return rc;
      }
    }
    if (!FirstRow(rs.get())) {
      rc = QZ_NO_SUCH_USER;
      xERR(__FILE__, __LINE__, "%s, No such user, empno = [%s].\n", kFn, empNo);
    } else if (rs->GetRecordCount() > 1) {
      rc = QZ_INVALID_LOGIN;
      xERR(__FILE__, __LINE__, "%s, Too many users, empnp = [%s].\n", kFn, empNo);
    }
    if (rc == 0) {
      Copy(lpszMemberID, 11, Field(rs.get(), "memberid").c_str());
      Copy(lpszLoginID, kLoginIDSize, Field(rs.get(), "loginid").c_str());
      if (dbg) xDBG(1, __FILE__, __LINE__, "%s, lpszEmpNo=%s,lpszLoginID=%s\n", kFn, empNo, lpszLoginID);
      const std::string svrID = Field(rs.get(), "svrid");
      if (!svrID.empty()) {
        Copy(lpszSvrID, 11, svrID.c_str());
      } else if (lpszSvrID[0] == '\0') {
        Copy(lpszSvrID, 11, me.szServerID);
      }
      std::unique_ptr<CDRecordSet> srs;
      rc = qzquery::RunCatalogueQuery(db.get(), qzq::QUERY_CHECK_LOGININFO, {lpszMemberID, "DESKTOP"}, &srs);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, Failed to execute the sql statement. sql_ID = [%d]\n", kFn,
             static_cast<int>(qzq::QUERY_CHECK_LOGININFO.ulID));
      } else if (!FirstRow(srs.get())) {
        rc = QZ_ERROR_NO_SESSION_INFO;
        xERR(__FILE__, __LINE__, "%s, Not logged in user, loginid=[%s].\n", kFn, lpszLoginID);
      } else {
        Copy(lpszSessionKey, 51, Field(srs.get(), "sessionkey").c_str());
        Copy(lpszIPAddress, kAddressSize, Field(srs.get(), "ipaddr").c_str());
        if (dbg)
          xDBG(1, __FILE__, __LINE__, "%s, lpszSessionKey=%s,lpszIPAddress=%s\n", kFn,
               QZMaskSecret(lpszSessionKey).c_str(), lpszIPAddress);
      }
    }
    if (rc == 0 && lpszRSFile != nullptr) {
      rc = SaveUserRecordSet(db.get(), lpszMemberID, 88, "QZUsers", lpszRSFile, kFn);
    }
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception in %s = %d\n", kFn, rc);
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "%s END = %d\n", kFn, rc);
  if (rc == QZ_NO_SUCH_USER || rc == QZ_WRONG_PASSWORD) rc = QZ_INVALID_LOGIN;
  return rc;
}

std::uint32_t DBProcessKerberosLogin(const char* lpszPrincipalName, char* lpszIPAddr, ULONG ulRecordSetType,
                                     const char* lpszRecordSetInfo, char* lpszSvrID, char* lpszSessionKey,
                                     char* lpszMemberID, char* lpszRSFile, ULONG ulForceOption,
                                     const char* lpszWebServerIP) {
  const int dbg = GetDebugFlag(kDebugLogin);
  if (dbg) xDBG(1, __FILE__, __LINE__, "Kerberos SSO\n");
  std::uint32_t rc = 0;
  char szClientIP[kAddressSize] = {};
  Copy(szClientIP, sizeof szClientIP, lpszIPAddr);
  char szLoginID[kLoginIDSize] = {};
  char szUserName[101] = {};
  char szBlockingIP[kAddressSize] = {};
  bool bAudit = true;
  try {
    const std::string sso = KerberosSSOSetting();
    SERVERINFO me;
    if ((rc = ServerInfoForLogin(&me, lpszRSFile)) != 0) return rc;

    const char* principal = lpszPrincipalName != nullptr ? lpszPrincipalName : "";
    const char* slash = std::strrchr(principal, '\\');
    if (principal[0] == '\0') {
      rc = QZ_CANNOT_USE_ACCOUNT;
      xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: Invalid Principal Name.\n");
    } else if (slash == nullptr) {
      rc = QZ_CANNOT_USE_ACCOUNT;
      xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: Can't find user name from princiapl.\n");
    } else {
      Copy(szLoginID, sizeof szLoginID, slash + 1);
      // Only a trusted web tier has verified the principal.
      std::vector<TRUSTEDSERVER> list;
      rc = LoadAllTrustedServer(&list);
      if (rc == 0 && !IsTrustedServerAddress(list, lpszWebServerIP)) {
        rc = QZ_CANNOT_LOGIN_KERBEROS;
        xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: untrusted web server [%s] = %d\n",
             lpszWebServerIP != nullptr ? lpszWebServerIP : "", rc);
      }
    }

    std::optional<CQZLoginTurn> turn;
    if (rc == 0) {
      turn.emplace();
      rc = turn->Result();
    }
    std::optional<CDSessionScope> db;
    if (rc == 0) {
      db.emplace();
      rc = db->Open();
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CDConnection:OpenSession Failed(%d)\n", rc);
        bAudit = false;
      }
    }
    std::unique_ptr<CDRecordSet> rs;
    std::string memberType;
    if (rc == 0) {
      if (dbg) xDBG(1, __FILE__, __LINE__, "Kerberos Principal Name => %s\n", principal);
      rc = qzquery::RunCatalogueQuery(db->get(), qzq::QUERY_GET_MEMBER_BY_LOGINID, {szLoginID}, &rs);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CDConnection:Execution [%s] Failed...(%d)\n",
             SQLOf(qzq::QUERY_GET_MEMBER_BY_LOGINID).c_str(), rc);
      } else if (!FirstRow(rs.get())) {
        rc = QZ_NO_SUCH_USER;
        xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: No Such Kerberos user[%s]\n", principal);
      }
    }
    if (rc == 0) {
      if (dbg) xDBG(1, __FILE__, __LINE__, "Success in Kerberos Validating.\n");
      Copy(szUserName, sizeof szUserName, Field(rs.get(), "name").c_str());
      ULONG flags = 0;
      qzquery::FieldULong(rs.get(), "etcinfo", &flags);
      const std::string state = Field(rs.get(), "state");
      if ((flags & kKerberosFlag) == 0 && strcasecmp(sso.c_str(), "KERBEROS") != 0) {
        rc = QZ_NOT_KERBEROS_SSO_USER;
        xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: Not Kerberos SSO user[%s]\n", principal);
      } else if (state == "L") {
        rc = QZ_LOCKED_USER;
        xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: locked user[%s]\n", principal);
      } else if (state != "N") {
        rc = QZ_CANNOT_USE_ACCOUNT;
        xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: Cannot use this account[%s]\n", principal);
      }
      Copy(lpszMemberID, 11, Field(rs.get(), "memberid").c_str());
    }
    if (rc == 0) {
      Copy(lpszSvrID, 11, Field(rs.get(), "svrid").c_str());
      memberType = Field(rs.get(), "type");
      GetNewSessionKey(lpszSessionKey);
      rs.reset();

      char szMemberType[2] = {};
      Copy(szMemberType, sizeof szMemberType, memberType.c_str());
      char szConfIP[kAddressSize] = {};
      ULONG ulRefCount = 0;
      rc = AppendLoginInfoEx(db->get(), lpszSessionKey, lpszMemberID, szClientIP, "DESKTOP", szConfIP,
                             ulForceOption, &ulRefCount, szMemberType);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "DBProcessKerberosLogin: AppendLoginInfoEx(%d)\n", rc);
        Copy(lpszIPAddr, kAddressSize, szConfIP);
        Copy(szBlockingIP, sizeof szBlockingIP, szConfIP);
      } else {
        // A count above 1: the login joined a live session, whose row stays.
        rc = WriteKerberosRow(*db, lpszMemberID, szClientIP, lpszSessionKey, ulRefCount > 1);
        if (rc != 0) {
          ULONG left = 0;
          DeleteLoginInfo(lpszSessionKey, lpszMemberID, szClientIP, &left);
        } else if (std::strcmp(szConfIP, szClientIP) != 0) {
          Copy(lpszIPAddr, kAddressSize, szConfIP);
        }
      }
    }
    if (lpszRSFile != nullptr && (ulRecordSetType == 82 || ulRecordSetType == 88) &&
        (rc == 0 || rc == QZ_EXPIRED_PASSWORD || rc == QZ_CHANGE_PASSWORD)) {
      std::uint32_t r = SaveUserRecordSet(db->get(), lpszMemberID, ulRecordSetType, lpszRecordSetInfo, lpszRSFile,
                                          "DBProcessKerberosLogin");
      if (r != 0) rc = r;
    }
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception in DBProcessKerberosLogin() = %d\n", rc);
  }
  // A failed single-sign-on login is an audit event, as any failed login.
  if (rc != 0 && bAudit && rc != QZ_SERVER_BUSY)
    RecordFailedLogin(rc, lpszMemberID, szUserName, szLoginID, nullptr, szBlockingIP, szClientIP);
  if (dbg) xDBG(1, __FILE__, __LINE__, "DBProcessKerberosLogin() END = %d\n", rc);
  if (rc == QZ_NO_SUCH_USER || rc == QZ_WRONG_PASSWORD) rc = QZ_INVALID_LOGIN;
  return rc;
}

std::uint32_t DBProcessGetTicket(const char* lpszPrincipalName, unsigned char** ppTicket, ULONG* pulTicketLen) {
  const int dbg = GetDebugFlag(kDebugLogin);
  *ppTicket = nullptr;
  *pulTicketLen = 0;
  const char* principal = lpszPrincipalName != nullptr ? lpszPrincipalName : "";
  CQZKerberos kerberos;
  if (kerberos.InitPackage() != 0) {
    xERR(__FILE__, __LINE__, "Kerberos init pakage fail\n");
    return QZ_CANNOT_LOGIN_KERBEROS;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "Kerberos init pakage success\n");
  if (CQZKerberos::InitSession(principal, 0) != 0) {
    xERR(__FILE__, __LINE__, "Kerberos init pakage fail\n");
    return QZ_CANNOT_LOGIN_KERBEROS;
  }
  // The client sequence ends with the call; its table entry goes with it,
  // so that requests do not grow the table.
  struct EndSequence {
    CQZKerberos& k;
    const char* principal;
    ~EndSequence() {
      k.TermSession(principal, 0);
      void* data = nullptr;
      if (CQZKerberos::DeleteEntry(principal, &data, 0) == 0) VyFree(data);
    }
  } end{kerberos, principal};

  auto* buffer = static_cast<unsigned char*>(VyMalloc(kTicketBufferSize));
  if (buffer == nullptr) return QZ_INSUFFICIENT_MEMORY;
  ULONG len = kTicketBufferSize;
  int done = 0;
  if (kerberos.GenClientContext(principal, nullptr, 0, buffer, &len, &done) != 0) {
    VyFree(buffer);
    xERR(__FILE__, __LINE__, "Kerberos Generating Ticket Fail\n");
    return QZ_KERBEROS_TICKET_FAILED;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "Kerberos Generating Ticket Success\n");
  if (!done) {
    VyFree(buffer);
    xERR(__FILE__, __LINE__,
         "Kerberos Complete Fail. Need to Change KDC Setting to Two leg. \nCorvane doesn't supporting Muiti-leg.\n");
    return QZ_KERBEROS_INCOMPLETE;
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "Success in Getting Kerberos Ticket\n");
  *ppTicket = buffer;
  *pulTicketLen = len;
  return 0;
}
