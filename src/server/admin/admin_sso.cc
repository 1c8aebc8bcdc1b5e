// Single-sign-on entries (55802, 55801) and the Kerberos preference
// (55882).
//
// A member lists and changes his own entries of a category. The login
// information is stored as the client sends it (enciphered by the client
// where the category's readers decipher it) and never logged; the entry of
// a key category (PKI, NT) is the key the logins look the member up by, kept
// as the row's key. The script
// service's login and the master login belong to the system: only an
// administrator (every right on folder 109) lists or replaces them, and
// the master password is stored as its salted hash. A master-login request
// carries the login's owner id, not a member: its session is found by the
// key alone and the administrator is the session's member. Another member's
// Kerberos preference is changed only by an administrator of the
// organisation (folder 103).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>
#include <memory>
#include <string>
#include <strings.h>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "server/admin/admin_commands.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

constexpr std::size_t kCategoryWidth = 11;
constexpr std::size_t kLoginIDWidth = 31;
constexpr std::size_t kLoginInfoWidth = 1001;

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The categories whose entry is a key the logins find the member by (the
// user's public key, a Windows account's id): kept in the column publickey
// that the key logins and its unique index read, never in the login
// information, which a PKI row keeps for the PKI service.
bool IsKeyCategory(const char* pszCategory) { return Is(pszCategory, "PKI") || Is(pszCategory, "NT"); }

// The service server id under which a category's entries are kept: the
// request's for "EDMS", "SCRIPT" and "MASTER", a fixed one otherwise.
std::string EntryServer(const char* pszCategory, const char* pszServerID) {
  if (Is(pszCategory, "EDMS") || Is(pszCategory, "SCRIPT") || Is(pszCategory, "MASTER")) return pszServerID;
  if (Is(pszCategory, "NT")) return "NT_SSO_SVR";
  if (Is(pszCategory, "PKI")) return "PKI_SSOSVR";
  return "ETC_SSOSVR";
}

// Fills the column "name" of the rows: the document-management server's
// name for "EDMS", empty otherwise.
std::uint32_t FillSSOSvrName(CDConnection* pConn, CDRecordSet* pRS, const char* pszCategory) {
  if (pRS == nullptr) return 0;
  std::unique_ptr<CDRecordSet> servers;
  if (Is(pszCategory, "EDMS")) {
    const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_VA_SERVERS_OF_TYPE, {"EDMS"}, &servers);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute()[SELECT] err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
  }
  CDField* name = pRS->GetFields() != nullptr ? pRS->GetFields()->GetItem("name") : nullptr;
  if (name == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  for (std::uint32_t m = pRS->MoveFirst(); m == 0 && !pRS->GetEOF(); m = pRS->MoveNext()) {
    std::string found;
    if (servers) {
      const std::string svr = Col(*pRS, "svcsvrid");
      bool known = false;
      for (std::uint32_t s = servers->MoveFirst(); s == 0 && !servers->GetEOF(); s = servers->MoveNext()) {
        if (Col(*servers, "svrid") == svr) {
          found = Col(*servers, "name");
          known = true;
          break;
        }
      }
      if (!known) xDBG(1, __FILE__, __LINE__, "[%s] EDMS Server not found\n", svr.c_str());
    }
    name->PutValue(found.c_str(), 0);
  }
  return 0;
}

std::uint32_t Run(CDConnection* pConn, const QZQueryID& query, const std::vector<const char*>& values,
                  ULONG* pulAffected = nullptr) {
  const std::uint32_t rc = RunCatalogueQuery(pConn, query, values, nullptr, false, false, pulAffected);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

// 0 when no other entry of the service holds the login information.
std::uint32_t CheckValidSSOLogInInfo(CDConnection* pConn, const char* pszUserID, const char* pszServerID,
                                     const char* pszCategory, const char* pszLogInInfo) {
  // Writers of the service's entries check one after the other.
  std::string scope = pszServerID != nullptr ? pszServerID : "";
  scope += '/';
  scope += pszCategory != nullptr ? pszCategory : "";
  std::uint32_t rc = LockNameScope(pConn, NameRule::kSSOInfo, scope);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  const bool key = IsKeyCategory(pszCategory);
  rc = RunCatalogueQuery(pConn, key ? qzq::QUERY_CHECK_UNIQUE_SSO_KEY : qzq::QUERY_CHECK_UNIQUE_SSO_LOGININFO,
                         {pszUserID, pszServerID, pszCategory, pszLogInInfo}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "pConn->Execute(%s,...) = %d\n",
         key ? "QUERY_CHECK_UNIQUE_SSO_KEY" : "QUERY_CHECK_UNIQUE_SSO_LOGININFO", static_cast<int>(rc));
    return rc;
  }
  const ULONG rows = rs ? rs->GetRecordCount() : 0;
  if (rows == 0) return 0;
  rc = Is(pszCategory, "NT") ? QZ_DUPLICATED_PUBLICKEY : Is(pszCategory, "PKI") ? QZ_DUPLICATED_PKI_SSO_INFO
                                                                                 : QZ_DUPLICATED_SSO_INFO;
  xERR(__FILE__, __LINE__, "%lu entries hold the login information (%s, %s, %s) = %d\n", static_cast<unsigned long>(rows),
       pszUserID, pszServerID, pszCategory, static_cast<int>(rc));
  return rc;
}

// The session of a master-login request: its user id is the login's
// owner, so the session is found by its key alone and checked with its own
// member, who is handed back (11 bytes).
std::uint32_t CheckSessionByKey(char* pszSessionKey, const char* pszClientIP, char* pszMemberID) {
  pszMemberID[0] = '\0';
  std::unique_ptr<CDRecordSet> rs;
  {
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc == 0) rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_SESSION_MEMBER_BY_KEY, {pszSessionKey}, &rs);
    if (rc != 0) return rc;
  }
  if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) {
    xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", QZ_NO_SUCH_SESSION);
    return QZ_NO_SUCH_SESSION;
  }
  CopyField(pszMemberID, kIdWidth, Col(*rs, "memberid").c_str());
  return CheckUserLogInfo(pszSessionKey, pszMemberID, pszClientIP);
}

// The session check of the single-sign-on commands; *pszActing (11 bytes)
// the session's member.
std::uint32_t CheckSSOSession(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszCategory, char* pszActing) {
  if (Is(pszCategory, "MASTER")) return CheckSessionByKey(pszSessionKey, pszClientIP, pszActing);
  CopyField(pszActing, kIdWidth, pszUserID);
  return CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::GetSSOList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszCategory, ULONG ulRSFileType, const char* pszRSInfo,
                                     char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    char acting[kIdWidth] = "";
    std::uint32_t rc = CheckSSOSession(pszSessionKey, pszUserID, pszClientIP, pszCategory, acting);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if (Is(pszCategory, "SCRIPT") || Is(pszCategory, "MASTER")) {
      // The system's own logins, for administrators, without their secrets.
      if ((rc = CheckAdminAuth(db.get(), acting, kSystemAuthFolder)) != 0) return rc;
      rc = RunCatalogueQuery(db.get(), Is(pszCategory, "SCRIPT") ? qzq::QUERY_GET_SCRIPT_LOGIN : qzq::QUERY_GET_MASTER_LOGIN,
                             {}, &rs);
    } else {
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_SSO_LIST_OF_MEMBER, {pszUserID, pszCategory}, &rs);
      if (rc == 0) rc = FillSSOSvrName(db.get(), rs.get(), pszCategory);
    }
    if (rc == 0 && !rs) rc = QZ_INVALID_VALUE;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute()[SELECT] = %d\n", static_cast<int>(rc));
      return rc;
    }
    return SaveRecordSet(rs.get(), ulRSFileType, pszRSInfo, pszRSFile, fDebug);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateSSO(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    const char* pszServerID, const char* pszCategory, const char* pszLogInID,
                                    const char* /*pszOldLogInInfo*/, const char* pszNewLogInInfo) {
  try {
    char acting[kIdWidth] = "";
    std::uint32_t rc = CheckSSOSession(pszSessionKey, pszUserID, pszClientIP, pszCategory, acting);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    const bool script = Is(pszCategory, "SCRIPT");
    const bool master = Is(pszCategory, "MASTER");
    std::string stored = pszNewLogInInfo;
    if (script || master) {
      if ((rc = CheckAdminAuth(db.get(), acting, kSystemAuthFolder)) != 0) return rc;
    }
    if (master) {
      // The master password arrives enciphered and is kept as its hash; an
      // empty one would let any key through, so it is refused.
      char plain[QZ_CRYPT_TEXT_SIZE] = "";
      if (stored.empty() || DecryptString(stored.c_str(), plain) != 0 || plain[0] == '\0') {
        std::memset(plain, 0, sizeof plain);
        xERR(__FILE__, __LINE__, "The master login of [%s] is refused = %d\n", pszLogInID, QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      rc = QZHashPassword(plain, &stored);
      std::memset(plain, 0, sizeof plain);
      if (rc != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", static_cast<int>(rc));
      return rc;
    }
    const std::string svr = EntryServer(pszCategory, pszServerID);
    if (script || master) {
      ULONG added = 0;
      // One replacement at a time: the second removes the first's row.
      rc = Run(db.get(), qzq::QUERY_LOCK_SYSTEM_LOGINS, {});
      if (rc == 0) rc = Run(db.get(), script ? qzq::QUERY_DELETE_SCRIPT_LOGIN : qzq::QUERY_DELETE_MASTER_LOGIN, {});
      if (rc == 0 && script) rc = Run(db.get(), qzq::QUERY_INSERT_SCRIPT_LOGIN, {stored.c_str(), pszLogInID}, &added);
      if (rc == 0 && master) {
        rc = Run(db.get(), qzq::QUERY_INSERT_SSO_ENTRY, {svr.c_str(), pszUserID, "MASTER", pszLogInID, stored.c_str()},
                 &added);
      }
      if (rc == 0 && added == 0) {
        rc = QZ_INVALID_VALUE;
        xERR(__FILE__, __LINE__, "The %s login [%s] was not added = %d\n", pszCategory, pszLogInID, static_cast<int>(rc));
      }
    } else if (pszNewLogInInfo[0] == '\0') {
      rc = Run(db.get(), qzq::QUERY_DELETE_SSO_ENTRY, {pszUserID, svr.c_str(), pszCategory});
    } else {
      if (!Is(pszCategory, "EDMS")) {
        rc = CheckValidSSOLogInInfo(db.get(), pszUserID, svr.c_str(), pszCategory, pszNewLogInInfo);
        if (rc != 0) xERR(__FILE__, __LINE__, "CheckValidSSOLogInInfo() Err.(%lu)\n", static_cast<unsigned long>(rc));
      }
      const bool key = IsKeyCategory(pszCategory);
      std::unique_ptr<CDRecordSet> have;
      if (rc == 0) rc = RunCatalogueQuery(db.get(), qzq::QUERY_FIND_SSO_ENTRY, {svr.c_str(), pszUserID, pszCategory}, &have);
      if (rc == 0 && have && have->GetRecordCount() > 0) {
        rc = Run(db.get(), key ? qzq::QUERY_UPDATE_PKI_PUBLICKEY : qzq::QUERY_UPDATE_SSO_ENTRY,
                 {pszNewLogInInfo, pszLogInID, pszUserID, svr.c_str(), pszCategory});
      } else if (rc == 0) {
        rc = Run(db.get(), key ? qzq::QUERY_INSERT_PKI_PUBLICKEY : qzq::QUERY_INSERT_SSO_ENTRY,
                 {svr.c_str(), pszUserID, pszCategory, pszLogInID, pszNewLogInInfo});
      }
    }
    if (rc != 0) return rc;  // the scope rolls back
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateKerberosPreference(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                                   const char* pszLogInID) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    char me[kIdWidth] = "";
    if ((rc = MyServerID(me)) != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "rdbConnection::OpenSession() = %d\n")) != 0) return rc;
    std::unique_ptr<CDRecordSet> target;
    if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_MEMBER_BY_LOGINID, {pszLogInID}, &target)) != 0) {
      xERR(__FILE__, __LINE__, "rdbConnection.Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (!target || target->GetRecordCount() == 0 || target->MoveFirst() != 0) {
      xERR(__FILE__, __LINE__, "No member of the login id = %d\n", QZ_NO_SUCH_USER);
      return QZ_NO_SUCH_USER;
    }
    // Another member's preference is the organisation's.
    if (Col(*target, "memberid") != pszUserID && (rc = CheckAdminAuth(db.get(), pszUserID, kOrgAuthFolder)) != 0) {
      return rc;
    }
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "Old ulEtcInfo = 0x%08lx\n", std::strtoul(Col(*target, "etcinfo").c_str(), nullptr, 10));
    if ((rc = Run(db.get(), qzq::QUERY_SET_KERBEROS_PREFERENCE, {pszLogInID})) != 0) {
      xERR(__FILE__, __LINE__, "lpcDRSetMember->UpdateBatch() = %d\n", static_cast<int>(rc));
      return rc;
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55802, 55801, 55882 ------------------------------------------------------------------

std::uint32_t svrGetSSOList(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char category[kCategoryWidth] = "";
  char info[kRSInfoWidth] = "";
  ULONG type = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetSSOList", "NRGetSSOList",
      [&](CFldrRequest& r) {
        std::uint32_t rc = SAGetSessionInfo(&r.Net(), r.SA(), r.szSessionKey, r.szUserID, r.Debug());
        if (rc == 0) rc = r.Items({TextItem("szSvcType", category), NumItem("ulRecordSetType", &type),
                                   TextItem("szRecordSetInfo", info)});
        // A record-set type is judged before the session.
        if (rc == 0 && type != kRSFileRaw && type != kRSFileXML) rc = QZ_INVALID_VALUE;
        char acting[kIdWidth] = "";
        if (rc == 0) rc = CheckSSOSession(r.szSessionKey, r.szUserID, r.ClientIP(), category, acting);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc = f.GetSSOList(r.szSessionKey, r.szUserID, r.ClientIP(), category, type, info, file);
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        const std::uint32_t sent = r.Answer(0, "C", nullptr, {{'C', file}});
        if (sent == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Sendfile success: [%s]\n", file);
        return sent;
      },
      "", FldrSession::kNone);
}

std::uint32_t svrUpdateSSO(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char svr[kIdWidth] = "";
  char category[kCategoryWidth] = "";
  char login[kLoginIDWidth] = "";
  std::string oldInfo(kLoginInfoWidth, '\0');
  std::string newInfo(kLoginInfoWidth, '\0');
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrUpdateSSO", "NRUpdateSSO",
      [&](CFldrRequest& r) {
        std::uint32_t rc = SAGetSessionInfo(&r.Net(), r.SA(), r.szSessionKey, r.szUserID, r.Debug());
        if (rc == 0) rc = r.Items({TextItem("szSvcSvrID", svr), TextItem("szSvcType", category),
                                   TextItem("szLogInID", login)});
        // The login information is read without its debug line.
        if (rc == 0) rc = ReadBoundedString(&r.Net(), oldInfo.data(), kLoginInfoWidth, "szOldLogInInfo");
        if (rc == 0) rc = ReadBoundedString(&r.Net(), newInfo.data(), kLoginInfoWidth, "szNewLogInInfo");
        char acting[kIdWidth] = "";
        if (rc == 0) rc = CheckSSOSession(r.szSessionKey, r.szUserID, r.ClientIP(), category, acting);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.UpdateSSO(r.szSessionKey, r.szUserID, r.ClientIP(), svr, category, login,
                                             oldInfo.c_str(), newInfo.c_str());
        std::fill(oldInfo.begin(), oldInfo.end(), '\0');
        std::fill(newInfo.begin(), newInfo.end(), '\0');
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      },
      "", FldrSession::kNone);
}

std::uint32_t svrUpdateKerberosPreference(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char member[31] = "";
  char login[101] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateKerberosPreference", "svrUpdateKerberosPreference",
      [&](CFldrRequest& r) {
        // The session block of the client form with a wider member id.
        std::uint32_t rc = ReadBoundedString(&r.Net(), r.szSessionKey, kSessionKeyWidth, "szSessionKey");
        if (rc == 0) rc = r.Items({TextItem("szUserID", member), TextItem("szLoginID", login)});
        if (rc != 0) xERR(__FILE__, __LINE__, "svrUpdateKerberosPreference from [%s] = %d\n", r.ClientIP(), static_cast<int>(rc));
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.UpdateKerberosPreference(r.szSessionKey, member, r.ClientIP(), login);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "svrUpdateKerberosPreference from [%s] = %d\n", r.ClientIP(), static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        return r.Answer(0, "");
      },
      "", FldrSession::kNone);
}
