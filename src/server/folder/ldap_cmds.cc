// The LDAP commands of the folder service: the preview of a search of a
// stored directory server (55936), the objects below a DN (55906), the
// synchronisation of a package under the lock of what it changes (55900)
// and the removal of a package's support files (55902). The directory work
// is the LDAP service's (server/login/ldap_service.h); these commands check
// the caller (session, then full authority on the organisation folder 103:
// the service binds with the stored account or to a host the caller names),
// add what the server keeps and forward the request.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/ldap_service.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/user_auth_cache.h"

using namespace qzfolder;

namespace {

constexpr const char* kOrgRoot = "9000000000";
// Widths of the request items (text and terminator).
constexpr std::size_t kDNWidth = 256, kListWidth = 2049, kHostWidth = 261, kLoginWidth = 261, kPassWidth = 769,
                      kObjDNWidth = 1041;

// A password item: read like every text, but the debug trace shows only
// whether one was given.
std::uint32_t SecretText(CFldrRequest& r, const char* szName, char* szField, std::size_t width) {
  const std::uint32_t rc = ReadBoundedString(&r.Net(), szField, width, szName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (r.Debug() != 0) {
    xDBG(1, __FILE__, __LINE__, "%s = [%s]\n", szName, szField[0] != '\0' ? "given" : "none");
  }
  return rc;
}

// The reply of a failed method of 55906, 55900 and 55902: the code, then
// an empty message.
std::uint32_t FailEmpty(CFldrRequest& r, std::uint32_t rc) {
  r.Fail(rc, nullptr);
  if (r.Net().RealSendData() != 0) xERR(__FILE__, __LINE__, "The failure reply of %d was not sent\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

namespace qzfolder {

std::uint32_t CheckLDAPAdministrator(const char* pszServerID, const char* pszUserID) {
  const std::uint32_t rc = CheckUserAuth(nullptr, pszServerID, pszUserID, 103, AUTHID_FULL_ACCESS, 0);
  if (rc != 0) xERR(__FILE__, __LINE__, "CheckUserAuth(103) = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace qzfolder

// ---- methods -------------------------------------------------------------------------

std::uint32_t CQZSFolder::GetLDAPPreviewResult(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszDirServerID, const char* pszBaseDN,
                                               const char* pszAttributes, const char* pszFilter, ULONG ulLimit,
                                               char* pszResultFile, const char* pszMyServerID) {
  pszResultFile[0] = '\0';
  try {
    for (const char* v : {static_cast<const char*>(pszSessionKey), pszUserID, pszClientIP, pszDirServerID, pszBaseDN,
                          pszAttributes, pszFilter}) {
      if (v == nullptr || std::strcmp(v, "NULL") == 0) {
        xERR(__FILE__, __LINE__,
             "One of parameters for GetLDAPPreviewResult is empty. Please check this out and report this to "
             "Pellavine customer support\n");
        return QZ_INVALID_VALUE;
      }
    }
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = CheckLDAPAdministrator(pszMyServerID, pszUserID)) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) {
      xERR(__FILE__, __LINE__, "Open Database Session failed: %d\n", static_cast<int>(rc));
      xERR(__FILE__, __LINE__, "Please check whether corvane database adapter (qzsqlexe/qzoraexe) runs.\n");
      return rc;
    }
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_EDMS_SYSTEM_LOGIN, {pszDirServerID}, &rs);
    if (rc == QZ_DB_NO_RECORD) rc = 0;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Database Query(QUERYID_GET_DM_SERVER_BY_SERVERID) (%s) returned error code. (%d)\n",
           pszDirServerID, static_cast<int>(rc));
      return rc;
    }
    if (!rs || rs->GetRecordCount() != 1) {
      xERR(__FILE__, __LINE__, "The returned record count for (QUERYID_GET_DM_SERVER_BY_SERVERID) (%s) is not 1.\n",
           pszDirServerID);
      return QZ_NO_SUCH_ENTRY;
    }
    rs->MoveFirst();
    const std::string url = Col(*rs, "url"), ssl = Col(*rs, "sslflag"), login = Col(*rs, "loginid"),
                      pass = Col(*rs, "passwd");
    const ULONG port = static_cast<ULONG>(std::strtoul(Col(*rs, "svrport").c_str(), nullptr, 10));
    char path[kPathWidth] = "";
    if ((rc = GetServerTempFileName("_qzsfldr", path)) != 0) return rc;
    std::string host;
    ULONG svcPort = 0;
    qzldap::GetLDAPServiceAddress(&host, &svcPort);
    rc = qzldap::_GetLDAPPreviewResult(host.c_str(), svcPort, {pszSessionKey, pszUserID, pszClientIP}, url.c_str(),
                                       port, login.c_str(), pass.c_str(), ssl.c_str(), pszBaseDN, pszAttributes,
                                       pszFilter, ulLimit, path);
    if (rc != 0) {
      ::unlink(path);
      return rc;
    }
    std::snprintf(pszResultFile, kPathWidth, "%s", path);
    return 0;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_LDAP_PACKAGE_PARSE_FAILED);
    return QZ_LDAP_PACKAGE_PARSE_FAILED;
  }
}

std::uint32_t CQZSFolder::GetLDAPObjects(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszDirHost, ULONG ulDirPort, const char* pszLogin,
                                         const char* pszEncPassword, const char* pszBaseDN, char** ppszXMLPath,
                                         const char* pszMyServerID) {
  *ppszXMLPath = nullptr;
  try {
    char plain[QZ_CRYPT_TEXT_SIZE] = "";
    std::uint32_t rc = pszEncPassword[0] != '\0' ? DecryptString(pszEncPassword, plain) : 0;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "DecryptString() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The clear password lives only in this buffer, wiped on every way out.
    std::unique_ptr<char, void (*)(char*)> wipe(plain, [](char* p) { std::memset(p, 0, QZ_CRYPT_TEXT_SIZE); });
    if ((rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP)) != 0) return rc;
    if ((rc = CheckLDAPAdministrator(pszMyServerID, pszUserID)) != 0) return rc;
    char* path = static_cast<char*>(VyMalloc(1024));
    if (path == nullptr) {
      xERR(__FILE__, __LINE__, "Malloc(*pszXMLPath) err. \n");
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memset(path, 0, 1024);
    if ((rc = GetServerTempFileName("_qzsfldr", path)) != 0) {
      VyFree(path);
      return rc;
    }
    std::string host;
    ULONG svcPort = 0;
    qzldap::GetLDAPServiceAddress(&host, &svcPort);
    rc = qzldap::_getLDAPObjects(host.c_str(), svcPort, {pszSessionKey, pszUserID, pszClientIP}, pszDirHost,
                                 ulDirPort, pszLogin, plain, pszBaseDN, path);
    if (rc != 0) {
      ::unlink(path);
      VyFree(path);
      return rc;
    }
    *ppszXMLPath = path;
    return 0;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_LDAP_PACKAGE_PARSE_FAILED);
    return QZ_LDAP_PACKAGE_PARSE_FAILED;
  }
}

std::uint32_t CQZSFolder::SynchronizeLDAP(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                          const char* pszClientIP, const char* pszPackageID,
                                          const char* pszPassword, const char* pszMyServerID) {
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  if ((rc = CheckLDAPAdministrator(pszMyServerID, pszUserID)) != 0) return rc;
  std::string host;
  ULONG svcPort = 0;
  qzldap::GetLDAPServiceAddress(&host, &svcPort);
  const qzldap::LDAPCaller who{pszSessionKey, pszUserID, pszClientIP};
  char unit[kIdWidth] = "";
  ULONG kind = 0;
  if ((rc = qzldap::_getTargetOrgUnitID(host.c_str(), svcPort, who, pszServerID, pszPackageID, unit, &kind)) != 0) {
    xERR(__FILE__, __LINE__,
         "CQZSFolder::SynchronizeLDAP() err. Fail to get target Organizational Unit ID. Error[%d]\n",
         static_cast<int>(rc));
    return rc;
  }
  const bool org = kind == 'O', group = kind == 'G' || kind == 'H';
  const char* node = org ? kOrgRoot : unit;
  char key[kSessionKeyWidth] = "", user[kIdWidth] = "", ip[64] = "", svr[kIdWidth] = "";
  std::snprintf(key, sizeof key, "%s", pszSessionKey);
  std::snprintf(user, sizeof user, "%s", pszUserID);
  std::snprintf(ip, sizeof ip, "%s", pszClientIP);
  std::snprintf(svr, sizeof svr, "%s", pszMyServerID);
  auto lock = [&](ULONG mode, const char* target) -> std::uint32_t {
    if (org) {
      char holder[kIdWidth] = "", block[kIdWidth] = "", conflict[kPathWidth] = "";
      VY_CHECKOUT* list = nullptr;
      ULONG count = 0;
      const std::uint32_t r = CheckOutOrgs(key, user, ip, svr, mode, holder, target, 'R', "", block, &list, &count,
                                           conflict);
      VyFree(list);
      if (conflict[0] != '\0') ::unlink(conflict);
      return r;
    }
    char file[kPathWidth] = "", info[] = "QZUserGroups", nodeID[kIdWidth] = "";
    std::snprintf(nodeID, sizeof nodeID, "%s", target);
    const std::uint32_t r = CheckOutUserGroup(key, user, ip, svr, nodeID, 'G', mode, 'R', info, file);
    if (file[0] != '\0') ::unlink(file);
    return r;
  };
  if (org || group) {
    if ((rc = lock('O', node)) != 0) {
      xERR(__FILE__, __LINE__, "CQZSFolder::SynchronizeLDAP(). Fail to check out Organizational Unit[%s], Error[%d]\n",
           node, static_cast<int>(rc));
      return rc;
    }
  }
  rc = qzldap::_synchronizeLDAP(host.c_str(), svcPort, who, pszServerID, pszPackageID, pszPassword);
  CDSessionScope db;
  const std::uint32_t opened = db.Open();
  if (opened == 0 && (org || group)) {
    char held[kIdWidth] = "";
    const std::uint32_t look = GetCheckedOutNodeIDByUserID(db.get(), svr, org ? 'O' : 'G', user, held);
    // Released only while the requester still holds the lock: one forced
    // away meanwhile stays with its new holder.
    if (look == 0 && std::strcmp(held, node) == 0) {
      const std::uint32_t released = lock('I', held);
      if (released != 0) {
        xERR(__FILE__, __LINE__, "CheckoutOrg() = %d\n", static_cast<int>(released));
        if (rc == 0) rc = released;
      }
    }
  } else if (opened != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(opened));
  }
  SetFolderVersion();
  const std::uint32_t dirty = SetDirtyParentMember(opened == 0 ? db.get() : nullptr, org ? "D" : group ? "G" : "");
  if (dirty != 0) {
    xERR(__FILE__, __LINE__, "SetDirtyParentMember() = %d\n", static_cast<int>(dirty));
    if (rc == 0) rc = dirty;
  }
  return rc;
}

std::uint32_t CQZSFolder::DeleteLDAPSupportFiles(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                                 const char* pszClientIP, const char* pszPackageID,
                                                 const char* pszMyServerID) {
  std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if ((rc = CheckLDAPAdministrator(pszMyServerID, pszUserID)) != 0) return rc;
  std::string host;
  ULONG svcPort = 0;
  qzldap::GetLDAPServiceAddress(&host, &svcPort);
  return qzldap::_deleteLDAPSupportFiles(host.c_str(), svcPort, {pszSessionKey, pszUserID, pszClientIP}, pszServerID,
                                         pszPackageID);
}

// ---- handlers ------------------------------------------------------------------------

std::uint32_t svrGetLDAPPreviewResult(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char dirServer[kIdWidth] = "", base[kDNWidth] = "";
  std::string attrs(kListWidth, '\0'), filter(kListWidth, '\0');
  ULONG limit = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetLDAPPreviewResult", "NRSAGetLDAPPreviewResult",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({TextItem("szDMServerID", dirServer), TextItem("szBaseDN", base)});
        if (rc == 0) rc = r.Text("szAttributes", attrs.data(), attrs.size());
        if (rc == 0) rc = r.Text("szFilter", filter.data(), filter.size());
        if (rc == 0) rc = r.Num("ulCountLimit", &limit);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc = f.GetLDAPPreviewResult(r.szSessionKey, r.szUserID, r.ClientIP(), dirServer, base,
                                                        attrs.c_str(), filter.c_str(), limit, file, pszServerID);
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "C", nullptr, {{'R', file}});
      });
}

std::uint32_t svrGetLDAPObjects(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char host[kHostWidth] = "", login[kLoginWidth] = "", pass[kPassWidth] = "", base[kObjDNWidth] = "";
  ULONG port = 0;
  std::unique_ptr<char, void (*)(char*)> wipe(pass, [](char* p) { std::memset(p, 0, kPassWidth); });
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetLDAPObjects", "NRSAGetLDAPObjects",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({TextItem("szHost", host), NumItem("ulPort", &port), TextItem("szLoginID", login)});
        if (rc == 0) rc = SecretText(r, "szPasswd", pass, sizeof pass);
        if (rc == 0) rc = r.Text("szBaseDN", base, sizeof base);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char* path = nullptr;
        const std::uint32_t rc =
            f.GetLDAPObjects(r.szSessionKey, r.szUserID, r.ClientIP(), host, port, login, pass, base, &path, pszServerID);
        std::unique_ptr<char, void (*)(void*)> hold(path, [](void* p) { VyFree(p); });
        if (path != nullptr) r.Track(path);
        if (rc != 0) return FailEmpty(r, rc);
        return r.Answer(0, "C", nullptr, {{'R', path}});
      },
      nullptr);
}

std::uint32_t svrSynchronizeLDAP(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char svr[kIdWidth] = "", pkg[kIdWidth] = "", pass[kPassWidth] = "";
  std::unique_ptr<char, void (*)(char*)> wipe(pass, [](char* p) { std::memset(p, 0, kPassWidth); });
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSynchronizeLDAP", "NRSASynchronizeLDAP",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({TextItem("szServerID", svr), TextItem("szPackageID", pkg)});
        if (rc == 0) rc = SecretText(r, "szPasswd", pass, sizeof pass);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.SynchronizeLDAP(r.szSessionKey, svr, r.szUserID, r.ClientIP(), pkg, pass, pszServerID);
        if (rc != 0) return FailEmpty(r, rc);
        return r.Answer(0, "");
      },
      nullptr);
}

std::uint32_t svrDeleteLDAPSupportFiles(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char svr[kIdWidth] = "", pkg[kIdWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrDeleteLDAPSupportFiles", "NRSADeleteLDAPSupportFiles",
      [&](CFldrRequest& r) { return r.Items({TextItem("szServerID", svr), TextItem("szPackageID", pkg)}); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.DeleteLDAPSupportFiles(r.szSessionKey, svr, r.szUserID, r.ClientIP(), pkg, pszServerID);
        if (rc != 0) return FailEmpty(r, rc);
        return r.Answer(0, "");
      },
      nullptr);
}
