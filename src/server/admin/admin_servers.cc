// Outside servers (55729, 55728) and the server registry (55350).
//
// Every command here needs every right on the system folder 109: the test
// of an outside server makes this server connect where the request says,
// and the saved rows carry the servers' logins. Passwords of outside
// servers are kept enciphered with the system's string cipher (as the
// readers of va_svr decipher them); a row whose password is not in that
// form is refused. The received record-set files are deleted as soon as
// they are read. A refused save is rolled back whole.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/wire_transfer.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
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
#include "server/support/file_store.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace qzfolder {

namespace {

constexpr std::size_t kSvcTypeWidth = 11;
// The domain id of an installation: the first characters of its servers'
// ids.
constexpr std::size_t kDomainIDLength = 7;

// The test request an integration server answers.
constexpr const char* kTestMessage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<soapenv:Body><ns1:invoke xmlns:ns1=\"urn:qz:integration\"><_InputFlow><invokeType>test</invokeType>"
    "</_InputFlow></ns1:invoke></soapenv:Body></soapenv:Envelope>";

bool IsExtSvcType(const char* p) {
  for (const char* t : {"EDMS", "BIS", "LDAP", "EJB", "TRST_CLNT", "REPORT", "WEBMAKER", "WORKSPACE"}) {
    if (strcasecmp(p, t) == 0) return true;
  }
  return false;
}

// A changed password must be in the enciphered form.
std::uint32_t CheckStoredPassword(CDRecordSet& rs) {
  CDField* pw = rs.GetFields() != nullptr ? rs.GetFields()->GetItem("passwd") : nullptr;
  if (pw == nullptr || !pw->IsDirty()) return 0;
  const std::string value = Col(rs, "passwd");
  if (value.empty()) return 0;
  // The cipher's form: three decimal digits per byte, whole 16-byte blocks.
  bool digits = value.size() % 48 == 0;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  char plain[QZ_CRYPT_TEXT_SIZE] = "";
  const std::uint32_t rc = digits ? DecryptString(value.c_str(), plain) : QZ_INVALID_VALUE;
  std::memset(plain, 0, sizeof plain);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "The password of server [%s] is not enciphered = %d\n", Col(rs, "svrid").c_str(),
         QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// A changed password of a server of the registry must be enciphered and
// hold at most the 50 characters of a server information record, so that
// this server logs in to the peer with exactly the text given.
std::uint32_t CheckServerPassword(CDRecordSet& rs) {
  CDField* pw = rs.GetFields() != nullptr ? rs.GetFields()->GetItem("passwd") : nullptr;
  if (pw == nullptr || !pw->IsDirty()) return 0;
  std::string value = Col(rs, "passwd");
  if (value.empty()) return 0;
  char plain[sizeof(SERVERINFO{}.szPassword)] = "";
  const std::uint32_t rc =
      IsEncipheredServerPassword(value.c_str()) ? ServerPasswordFromStored(value.c_str(), plain) : QZ_INVALID_VALUE;
  std::memset(plain, 0, sizeof plain);
  std::fill(value.begin(), value.end(), '\0');
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "The password of server [%s] is not an enciphered text of at most %d characters = %d\n",
         Col(rs, "svrid").c_str(), static_cast<int>(sizeof plain - 1), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// A saved row whose name is checked once the batch is written: its id and
// its name.
struct NameToCheck {
  std::string id;
  std::string name;
};

// Kind files made for added document-management servers: removed again
// unless the save is committed.
struct MadeFiles {
  std::vector<std::string> paths;
  bool keep = false;
  ~MadeFiles() {
    if (keep) return;
    for (const std::string& p : paths) (void)::unlink(p.c_str());
  }
};

}  // namespace

// *pRetVal 1 when an outside server of the service type (any case) other
// than pszServerID bears the name, else 0.
std::uint32_t CheckVAServerNameDuplicated(CDConnection* pConn, const char* pszServerName, const char* pszSVCType,
                                          const char* pszServerID, int* pRetVal) {
  *pRetVal = 0;
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_CHECK_VASERVERNAME_DUPLICATE, {pszServerID, pszServerName, pszSVCType}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Execute(QUERY_CHECK_VASERVERNAME_DUPLICATE) error = %d\n", static_cast<int>(rc));
    return rc;
  }
  *pRetVal = rs && rs->GetRecordCount() > 0 ? 1 : 0;
  return 0;
}

// *pRetVal 1 when a server of the registry other than pszDomainID (the
// full id of the row being saved) bears the name, else 0.
std::uint32_t CheckServerNameDuplicated(CDConnection* pConn, const char* pszServerName, const char* pszDomainID,
                                        int* pRetVal) {
  *pRetVal = 0;
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_CHECK_SERVERNAME_DUPLICATE, {pszDomainID, pszServerName}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Execute(QUERY_CHECK_SERVERNAME_DUPLICATE) error = %d\n", static_cast<int>(rc));
    return rc;
  }
  *pRetVal = rs && rs->GetRecordCount() > 0 ? 1 : 0;
  return 0;
}

namespace {

// The server information records of the rows of table svr as this
// connection sees them.
std::uint32_t ReadServerInfo(CDConnection* pConn, std::vector<SERVERINFO>* pList) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_SVR_LIST, {}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
    SERVERINFO s{};
    CopyField(s.szServerID, sizeof s.szServerID, Col(*rs, "svrid").c_str());
    CopyField(s.szServerName, sizeof s.szServerName, Col(*rs, "name").c_str());
    CopyField(s.szIPAddress, sizeof s.szIPAddress, Col(*rs, "ipaddr").c_str());
    s.ulServerPort = static_cast<std::uint32_t>(std::strtoul(Col(*rs, "svrport").c_str(), nullptr, 10));
    s.ulISCPort = static_cast<std::uint32_t>(std::strtoul(Col(*rs, "iscport").c_str(), nullptr, 10));
    const std::string type = Col(*rs, "type");
    s.Type = type.empty() ? '\0' : type[0];
    s.Status = QZ_SERVER_STATUS_ALIVE;
    CopyField(s.szUniqueServerID, sizeof s.szUniqueServerID, Col(*rs, "uniquesvrid").c_str());
    CopyField(s.szLoginID, sizeof s.szLoginID, Col(*rs, "loginid").c_str());
    // The table keeps the password enciphered; the record, the clear text
    // this server logs in to the peer with.
    std::string stored = Col(*rs, "passwd");
    rc = ServerPasswordFromStored(stored.c_str(), s.szPassword);
    std::fill(stored.begin(), stored.end(), '\0');
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "The password of server [%s] cannot be read = %d\n", s.szServerID,
           static_cast<int>(rc));
      std::memset(&s, 0, sizeof s);
      return rc;
    }
    CopyField(s.szURI, sizeof s.szURI, Col(*rs, "uri").c_str());
    pList->push_back(s);
    std::memset(s.szPassword, 0, sizeof s.szPassword);
  }
  return 0;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::TestExtServer(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* /*pszMyServerID*/, const char* pszType, const char* pszURI,
                                        const char* /*pszAddress*/, ULONG /*ulPort*/, const char* pszExtUserID,
                                        const char* pszPassword, ULONG* pulResult) {
  *pulResult = 0;
  std::uint32_t rc = 0;
  try {
    rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc == 0) {
      CDSessionScope db;
      rc = db.Open();
      if (rc == 0) rc = CheckAdminAuth(db.get(), pszUserID, kSystemAuthFolder);
    }
    if (rc == 0 && strcasecmp(pszType, "BIS") == 0) {
      char plain[QZ_CRYPT_TEXT_SIZE] = "";
      // The deciphered password goes only to a web address, in one request
      // that follows no redirection and waits a bounded time.
      if (strncasecmp(pszURI, "http://", 7) != 0 && strncasecmp(pszURI, "https://", 8) != 0) {
        rc = QZ_INVALID_URI;
        xERR(__FILE__, __LINE__, "The server URI is not an http or https address = %d\n", static_cast<int>(rc));
      } else if ((rc = DecryptString(pszPassword, plain)) != 0) {
        xERR(__FILE__, __LINE__, "DecryptString() = %d\n", static_cast<int>(rc));
      } else {
        CQZWireTransfer wire;
        char* answer = nullptr;
        rc = wire.PostDataToURIWithAuth(pszURI, kTestMessage, &answer, 0, 0, pszExtUserID, plain);
        VyFree(answer);
        if (rc != 0) xERR(__FILE__, __LINE__, "cWireTransfer.PostDataToURIWithAuth() = %d\n", static_cast<int>(rc));
      }
      std::memset(plain, 0, sizeof plain);
    } else if (rc == 0 && (strcasecmp(pszType, "LDAP") == 0 || strcasecmp(pszType, "EJB") == 0 ||
                           strcasecmp(pszType, "EDMS") == 0)) {
      xERR(__FILE__, __LINE__, "Cannot support this type. (%s)\n", pszType);
    } else if (rc == 0) {
      xERR(__FILE__, __LINE__, "Invalid Server Type. (%s)\n", pszType);
    }
  } catch (const std::exception&) {
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
  }
  if (fDebug != 0) xDBG(1, __FILE__, __LINE__, rc == 0 ? "Connection Success!\n" : "Connection Fail!\n");
  *pulResult = rc;
  return 0;
}

std::uint32_t CQZSFolder::UpdateExtServers(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                           const char* pszMyServerID, const char* pszSvcType, const char* pszRSFile) {
  try {
    // The file holds passwords: OpenRecordSet deletes it once read.
    std::unique_ptr<CDRecordSet> rs;
    CDSessionScope db;
    std::uint32_t rc = OpenAdminUpdate(db, pszSessionKey, pszUserID, pszClientIP, pszRSFile, &rs, kSystemAuthFolder);
    if (rc != 0) return rc;
    if (!IsExtSvcType(pszSvcType)) {
      xERR(__FILE__, __LINE__, "SVCType(%s) err = %d\n", pszSvcType, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (!rs || rs->GetRecordCount() == 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "Server doesn't do anything !!!\n");
      return 0;
    }
    const bool edms = strcasecmp(pszSvcType, "EDMS") == 0;
    const ULONG added = GetRecordCountByStatus(rs.get(), qgEditAdd);
    ULONG next = 0;
    if (added > 0 && (rc = GetNewID(db.get(), pszMyServerID, "ExtSvrID", added, &next, fDebug)) != 0) {
      xERR(__FILE__, __LINE__, "GetNewID() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    // Writers of the outside servers of the type check their names one
    // after the other (the check follows the batch's rows).
    const std::string svcScope = std::string("va/") + pszSvcType;
    if ((rc = LockNameScope(db.get(), NameRule::kServerName, svcScope)) != 0) return rc;
    MadeFiles made;
    std::vector<NameToCheck> checks;
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      const QgEditModeEnum st = rs->GetCurrentStatus();
      if (st == qgEditNone || st == qgEditDelete) continue;
      if (!HasCol(*rs, "svrid")) {
        xERR(__FILE__, __LINE__, "CheckVAServerNameDuplicated(Name(%s), SVCType(%s)) EXTSvrID is NULL. err = %d\n",
             Col(*rs, "name").c_str(), pszSvcType, QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      if ((rc = CheckStoredPassword(*rs)) != 0) return rc;
      CDField* name = rs->GetFields() != nullptr ? rs->GetFields()->GetItem("name") : nullptr;
      if (st != qgEditAdd) {
        // An updated row is checked against its own stored id.
        if (name != nullptr && name->IsDirty()) checks.push_back({Col(*rs, "svrid"), Col(*rs, "name")});
        continue;
      }
      char id[kIdWidth];
      std::snprintf(id, sizeof id, "%010lu", static_cast<unsigned long>(next++));
      if ((rc = PutColumnText(*rs, "svrid", id)) != 0) return rc;
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "New ServerID %s assigned to added record\n", id);
      checks.push_back({id, Col(*rs, "name")});
      if (edms) {
        // A new document-management server starts from its adapter's
        // document kinds.
        const std::string type = Col(*rs, "type");
        char source[kPathWidth] = "";
        char target[kPathWidth] = "";
        if ((rc = GetDMDocKindFileNameByType(type.empty() ? '\0' : type[0], source)) != 0) {
          xERR(__FILE__, __LINE__, "GetDMDocKindFileNameByType() = %d\n", static_cast<int>(rc));
          return rc;
        }
        if (source[0] != '\0') {
          if ((rc = GetDMDocKindFileNameByID(id, target)) != 0) {
            xERR(__FILE__, __LINE__, "GetDMDocKindFileNameByID() = %d\n", static_cast<int>(rc));
            return rc;
          }
          if ((rc = QZCopyFile(source, target)) != 0) {
            xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", source, target, static_cast<int>(rc));
            return rc;
          }
          made.paths.push_back(target);
          xINFO(__FILE__, __LINE__, "A new DMServer was added, a new DocKindFile was created. [%s].\n", target);
        }
      }
    }
    if ((rc = WriteBatch(db.get(), *rs, "va_svr")) != 0) return rc;
    // The names are checked once the whole batch is written, so that two
    // rows of one batch cannot take one name either.
    for (const NameToCheck& c : checks) {
      int taken = 0;
      rc = CheckVAServerNameDuplicated(db.get(), c.name.c_str(), pszSvcType, c.id.c_str(), &taken);
      if (rc != 0 || taken != 0) {
        xERR(__FILE__, __LINE__, "CheckVAServerNameDuplicated(Name(%s), SVCType(%s)) err = %d\n", c.name.c_str(),
             pszSvcType, QZ_DUPLICATED_SERVER_NAME);
        return QZ_DUPLICATED_SERVER_NAME;
      }
    }
    std::uint32_t result = 0;
    if (strcasecmp(pszSvcType, "TRST_CLNT") == 0) {
      std::unique_ptr<CDRecordSet> master;
      if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_MASTER_PWD_FROM_SSO, {}, &master)) != 0) return rc;
      if (!master || master->GetRecordCount() == 0) {
        xINFO(__FILE__, __LINE__, "DBProcessLogin: The Master Password has not been set up.\n");
        result = QZ_NO_MASTER_PASSWORD;
      }
    }
    if ((rc = db.Commit()) != 0) return rc;
    made.keep = true;
    return result;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateServer(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszRSFile) {
  char prepared[kPathWidth] = "";
  try {
    std::unique_ptr<CDRecordSet> rs;
    CDSessionScope db;
    std::uint32_t rc = OpenAdminUpdate(db, pszSessionKey, pszUserID, pszClientIP, pszRSFile, &rs, kSystemAuthFolder);
    if (rc != 0) return rc;
    if (!rs || rs->GetRecordCount() == 0) return 0;
    SERVERINFO master{};
    if ((rc = GetMasterServerInfo(&master)) != 0) {
      xERR(__FILE__, __LINE__, "GetMasterServerInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The servers of this installation share their domain id, the first
    // seven characters of their ids.
    std::vector<NameToCheck> checks;
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      const QgEditModeEnum st = rs->GetCurrentStatus();
      if (st != qgEditAdd && st != qgEditUpdate) continue;
      const std::string id = Col(*rs, "svrid");
      if (id.size() < kDomainIDLength || std::strncmp(id.c_str(), master.szServerID, kDomainIDLength) != 0) {
        xERR(__FILE__, __LINE__, "SvrID (%s) is invalid. (%d)\n", id.c_str(), QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      if ((rc = CheckServerPassword(*rs)) != 0) return rc;
      checks.push_back({id, Col(*rs, "name")});
    }
    if ((rc = db.Begin()) != 0) return rc;
    // Writers of the registry check their names one after the other (the
    // check follows the batch's rows).
    if ((rc = LockNameScope(db.get(), NameRule::kServerName, "svr")) != 0) return rc;
    if ((rc = WriteBatch(db.get(), *rs, "svr")) != 0) return rc;
    for (const NameToCheck& c : checks) {
      int taken = 0;
      rc = CheckServerNameDuplicated(db.get(), c.name.c_str(), c.id.c_str(), &taken);
      if (rc == 0 && taken != 0) rc = QZ_DUPLICATED_SERVER_NAME;
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CheckServerNameDuplicate error or duplicated name(%s) err = %d\n", c.name.c_str(),
             static_cast<int>(rc));
        return rc;
      }
    }
    // The file follows the table: one save at a time reads the rows, writes
    // the new file under a name of its own, commits and then puts the file
    // in place, so that a later save's file holds this save's rows too.
    static std::mutex saving;
    std::lock_guard<std::mutex> one(saving);
    char infoFile[kPathWidth] = "";
    GetServerInfoFileName(infoFile);
    unsigned long lock = 0;
    if ((rc = fnLock(&lock, infoFile, QZ_WRITELOCK)) != 0) {
      xERR(__FILE__, __LINE__, "fnLock(%s) = %d\n", infoFile, static_cast<int>(rc));
      return rc;
    }
    struct Unlock {
      unsigned long id;
      ~Unlock() { fnUnLock(id); }
    } unlock{lock};
    std::vector<SERVERINFO> list;
    if ((rc = ReadServerInfo(db.get(), &list)) != 0) return rc;
    if ((rc = PrepareServerInfo(static_cast<ULONG>(list.size()), list.data(), prepared)) != 0) {
      xERR(__FILE__, __LINE__, "RewriteServerInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Commit()) != 0) {
      (void)::unlink(prepared);
      return rc;
    }
    rc = InstallServerInfo(prepared);
    prepared[0] = '\0';
    return rc;
  } catch (const std::exception&) {
    if (prepared[0] != '\0') (void)::unlink(prepared);
    return UnhandledException();
  }
}

// ---- 55729, 55728, 55350 ------------------------------------------------------------------

std::uint32_t svrTestExtServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char type[kSvcTypeWidth] = "";
  char uri[256] = "";
  char address[256] = "";
  char user[101] = "";
  std::string password(QZ_CRYPT_TEXT_SIZE, '\0');
  ULONG port = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrTestExtServer", "NRTestExtServer",
      [&](CFldrRequest& r) {
        // The session is the test's first step: read here, checked there.
        std::uint32_t rc = SAGetSessionInfo(&r.Net(), 1, r.szSessionKey, r.szUserID, r.Debug());
        if (rc == 0) rc = r.Items({TextItem("szServerType", type), TextItem("szServerURI", uri),
                                   TextItem("szServerIP", address), NumItem("ulServerPort", &port),
                                   TextItem("szExtUserID", user)});
        if (rc == 0) rc = ReadBoundedString(&r.Net(), password.data(), password.size(), "szPassword");
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG result = 0;
        f.TestExtServer(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, type, uri, address, port, user,
                        password.c_str(), &result);
        std::fill(password.begin(), password.end(), '\0');
        r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(result); });
        return 0;
      },
      "", FldrSession::kNone);
}

std::uint32_t svrUpdateExtServers(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char type[kSvcTypeWidth] = "";
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateExtServers", "NRUpdateExtServers",
      [&](CFldrRequest& r) {
        ULONG flag = 0;
        std::uint32_t rc = r.Items({TextItem("szSvcType", type), NumItem("bDummyFlag", &flag)});
        if (rc == 0) rc = r.RecvTmp('O', file);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.UpdateExtServers(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, type, file);
        // 3122: saved, without a master password: a warning without outputs.
        if (rc == 0 || rc == QZ_NO_MASTER_PASSWORD) r.Answer(rc, "");
        else r.Fail(rc, "");
        return 0;
      });
}

std::uint32_t svrUpdateServer(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrUpdateServer", "NRUpdateServer",
      [&](CFldrRequest& r) {
        ULONG flag = 0;
        std::uint32_t rc = r.SA() != 0 ? r.Num("bDummyFlag", &flag) : 0;
        if (rc == 0) rc = r.RecvTmp('O', file);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.UpdateServer(r.szSessionKey, r.szUserID, r.ClientIP(), file);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
