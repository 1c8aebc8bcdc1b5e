// The document vault adapter: server cache, sessions and accounts, folder
// paths and identifier conversions (see qzdva.h).
#include "server/connectors/qzdva.h"

#include <pthread.h>
#include <unistd.h>

#include <xercesc/util/XMLString.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutf8.h"
#include "server/connectors/qzdva_internal.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/query/db_config.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"
#include "server/support/xml_util.h"

// Process-wide server cache, guarded by ptMutexDVA.
pthread_mutex_t ptMutexDVA;
namespace {
std::once_flag g_dvaOnce;
_QDA_SERVER* pDMServerList = nullptr;
ULONG ulServerCount = 0;

void qxMutexInitDVA() { pthread_mutex_init(&ptMutexDVA, nullptr); }

void FreeServerList(_QDA_SERVER* list, ULONG count) {
  if (list == nullptr) return;
  for (ULONG i = 0; i < count; ++i) VyFree(list[i].pDocKind);
  VyFree(list);
}

// The column's text with the blanks of a char(n) column dropped.
std::string Column(CDRecordSet* rs, const char* name) {
  std::string v = qzquery::FieldText(rs, name);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

}  // namespace

DVALock::DVALock() {
  std::call_once(g_dvaOnce, qxMutexInitDVA);
  pthread_mutex_lock(&ptMutexDVA);
}
DVALock::~DVALock() { pthread_mutex_unlock(&ptMutexDVA); }

bool DVACopy(char* dst, std::size_t size, const char* src) {
  const std::size_t n = src ? std::strlen(src) : 0;
  if (n >= size) return false;
  std::memcpy(dst, src ? src : "", n + 1);
  return true;
}

void QZDVAWipe(char* p, std::size_t n) {
  volatile char* v = p;
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

void DVAResetCacheForTest() {
  DVALock lock;
  FreeServerList(pDMServerList, ulServerCount);
  pDMServerList = nullptr;
  ulServerCount = 0;
}

CQZDVA::CQZDVA()
    : m_pConn(nullptr),
      m_szDMServerID{},
      m_szUserID{},
      m_szPasswd{},
      m_szMemberID{},
      m_ulAccountRC(0),
      fDebug(GetDebugFlag("_DEBUG_QZDVA")),
      m_uwIsChecked(0) {}

// EDMS work still kept here never learnt the transaction's outcome: it is
// logged and dropped (deleting a document that committed rows may link to
// would lose it).
CQZDVA::~CQZDVA() {
  ClearAccount();
  for (Pending& p : m_pending) {
    xERR(__FILE__, __LINE__, "EDMS document %s on %s left without the transaction outcome (%s)\n", p.docID.c_str(),
         p.server.c_str(), p.onCommit ? "delete after commit" : "delete after rollback");
    QZDVAWipe(p.passwd.data(), p.passwd.size());
    QZDVAWipe(p.user.data(), p.user.size());
  }
}

void CQZDVA::ClearAccount() {
  QZDVAWipe(m_szUserID, sizeof m_szUserID);
  QZDVAWipe(m_szPasswd, sizeof m_szPasswd);
}

std::uint32_t CQZDVA::GetInternalServerList(CDConnection* pConn, ULONG* pulCount, _QDA_SERVER** ppList) {
  std::uint32_t rc = 0;
  if (!m_uwIsChecked) {
    m_uwIsChecked = 1;
    if (pConn == nullptr) {
      rc = QZ_DVA_NO_CONNECTION;
      xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (pDMServerList != nullptr && ulServerCount > 0) {
      std::unique_ptr<CDRecordSet> rs;
      rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_ADDED_EDMS_SERVERS, {pDMServerList[ulServerCount - 1].szID},
                             &rs, false);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERYID_GET_ADDED_EDMS_SERVERS) = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (rs && rs->GetRecordCount() > 0) {
        FreeServerList(pDMServerList, ulServerCount);
        pDMServerList = nullptr;
        ulServerCount = 0;
        xINFO(__FILE__, __LINE__,
              "Because the following DMServer(s) has been added, I should read new server list from va_svr table.\n");
        for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
          xINFO(__FILE__, __LINE__, "SvrID = [%s], Name = [%s]\n", Column(rs.get(), "svrid").c_str(),
                Column(rs.get(), "name").c_str());
        }
      }
    }
    if (pDMServerList == nullptr) {
      xDBG(fDebug, __FILE__, __LINE__, "First-Time\n");
      std::unique_ptr<CDRecordSet> rs;
      rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_EDMS_SERVERS_ORDER_BY_SVRID, {}, &rs, false);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERYID_GET_EDMS_SERVERS_ORDER_BY_SVRID) = %d\n",
             static_cast<int>(rc));
        return rc;
      }
      const ULONG count = rs ? rs->GetRecordCount() : 0;
      xDBG(fDebug, __FILE__, __LINE__, "EDMS Server Count: [%lu]\n", count);
      if (count > 0) {
        auto* list = static_cast<_QDA_SERVER*>(VyMalloc(static_cast<ULONG>(sizeof(_QDA_SERVER) * count)));
        if (list == nullptr) {
          rc = QZ_INSUFFICIENT_MEMORY;
          xERR(__FILE__, __LINE__, "Insufficient Memory = %d\n", static_cast<int>(rc));
          return rc;
        }
        std::memset(list, 0, sizeof(_QDA_SERVER) * count);
        ULONG i = 0;
        for (rs->MoveFirst(); !rs->GetEOF() && i < count; rs->MoveNext(), ++i) {
          _QDA_SERVER& s = list[i];
          std::snprintf(s.szID, sizeof s.szID, "%s", Column(rs.get(), "svrid").c_str());
          std::snprintf(s.szName, sizeof s.szName, "%s", Column(rs.get(), "name").c_str());
          s.bSSOFlag = Column(rs.get(), "ssoflag") == "T";
          std::snprintf(s.szIP, sizeof s.szIP, "%s", Column(rs.get(), "ipaddr").c_str());
          ULONG port = 0;
          qzquery::FieldULong(rs.get(), "svrport", &port);
          s.ulPort = port;
        }
        pDMServerList = list;
        ulServerCount = i;
      }
    }
  }
  *pulCount = ulServerCount;
  *ppList = pDMServerList;
  return 0;
}

std::uint32_t CQZDVA::GetServerList(CDConnection* pConn, ULONG* pulCount, _QDA_SERVER** ppList) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetServerList() START\n");
  *pulCount = 0;
  *ppList = nullptr;
  std::uint32_t rc = 0;
  if (pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  {
    DVALock lock;
    ULONG count = 0;
    _QDA_SERVER* shared = nullptr;
    rc = GetInternalServerList(pConn, &count, &shared);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetInternalServerList() = %d\n", static_cast<int>(rc));
    } else if (count > 0) {
      auto* copy = static_cast<_QDA_SERVER*>(VyMalloc(static_cast<ULONG>(sizeof(_QDA_SERVER) * count)));
      if (copy == nullptr) {
        rc = QZ_INSUFFICIENT_MEMORY;
        xERR(__FILE__, __LINE__, "Insufficient Memory = %d\n", static_cast<int>(rc));
      } else {
        std::memcpy(copy, shared, sizeof(_QDA_SERVER) * count);
        // The copy never shares a kind table with the cache.
        for (ULONG i = 0; i < count; ++i) {
          copy[i].pDocKind = nullptr;
          copy[i].ulDocKindCount = 0;
        }
        *pulCount = count;
        *ppList = copy;
      }
    }
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetServerList() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZDVA::GetServerInfo(const char* pszDMSvrID, _QDA_SERVER* pServer) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetServerInfo() START\n");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  ULONG count = 0;
  _QDA_SERVER* list = nullptr;
  rc = GetServerList(m_pConn, &count, &list);
  if (rc != 0) return rc;
  rc = QZ_DVA_INVALID_SERVER_ID;
  for (ULONG i = 0; i < count; ++i) {
    if (pszDMSvrID != nullptr && std::strcmp(list[i].szID, pszDMSvrID) == 0) {
      *pServer = list[i];
      rc = 0;
      break;
    }
  }
  VyFree(list);
  if (rc != 0) xERR(__FILE__, __LINE__, "Invalid DM Server ID(%s) = %d\n", pszDMSvrID ? pszDMSvrID : "NIL",
                    static_cast<int>(rc));
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetServerInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZDVA::GetServerInfo(const char* pszDMSvrID, char* pszIP, ULONG* pulPort) {
  _QDA_SERVER server;
  std::uint32_t rc = GetServerInfo(pszDMSvrID, &server);
  if (rc != 0) return rc;
  if (!DVACopy(pszIP, QZ_DVA_ADDR_SIZE, server.szIP)) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "Server address of %s too long = %d\n", pszDMSvrID, static_cast<int>(rc));
    return rc;
  }
  *pulPort = server.ulPort;
  return 0;
}

std::uint32_t CQZDVA::ChooseAccount(const _QDA_SERVER& server, const char* pszMemberID, char* pszUserID,
                                    char* pszPasswd) {
  std::uint32_t rc = 0;
  if (server.bSSOFlag && pszMemberID != nullptr && std::strcmp(pszMemberID, QZ_DVA_SYSTEM_MEMBER) != 0) {
    xDBG(fDebug, __FILE__, __LINE__, "ssoflag is TRUE && szUserID != '0000000000'\n");
    char login[QZ_SERVICE_LOGINID_SIZE] = "";
    char type[QZ_SERVICE_TYPE_SIZE] = "";
    rc = GetMemberSSOInfo(m_pConn, server.szID, pszMemberID, "EDMS", login, pszPasswd, type);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetMemberSSOInfo() = %d [DMSvrID:'%s', UserID:'%s']\n", static_cast<int>(rc),
           server.szID, pszMemberID);
      return rc;
    }
    if (login[0] == '\0') {
      rc = QZ_EDMS_SSO_NOT_REGISTERED;
      xERR(__FILE__, __LINE__, "SSO is TRUE, But this user didn't register EDMS SSO = %d\n", static_cast<int>(rc));
      xERR(__FILE__, __LINE__, "The EDMS server (va_svr.svcsvrid: %s) was configured to use Single Sign On (SSO),\n",
           server.szID);
      xERR(__FILE__, __LINE__,
           "but current user (member.memberid: %s) does not have the EDMS login information. To fix this:\n",
           pszMemberID);
      xERR(__FILE__, __LINE__,
           "1) Please register the EDMS login information via Preference (menu) / EDMS (tab) first,\n");
      xERR(__FILE__, __LINE__,
           "2) OR, turn the 'Single Sign On' off, so the master EDMS ID can be used for all users.\n");
      return rc;
    }
    xDBG(fDebug, __FILE__, __LINE__, "SSO Member Exist\n");
    std::snprintf(pszUserID, QZ_DVA_LOGINID_SIZE, "%s", login);
    return 0;
  }
  xDBG(fDebug, __FILE__, __LINE__, "ssoflag is FALSE || szUserID = '0000000000'\n");
  return SystemAccount(server.szID, pszUserID, pszPasswd);
}

std::uint32_t CQZDVA::SystemAccount(const char* pszDMSvrID, char* pszUserID, char* pszPasswd) {
  std::uint32_t rc = GetSystemEDMSLoginInfo(m_pConn, pszDMSvrID, pszUserID, pszPasswd);
  // A server row without a login has no system account either.
  if (rc == 0 && pszUserID[0] == '\0') rc = QZ_ERROR_NO_DATA;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetSystemEDMSLoginInfo() = %d\n", static_cast<int>(rc));
    QZDVAWipe(pszPasswd, QZ_DVA_PASSWD_SIZE);
  }
  return rc;
}

std::uint32_t CQZDVA::SetSessionInfo(CDConnection* pConn, const char* pszDMSvrID, const char* pszUserID,
                                     const char* pszPasswd) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::SetSessionInfo() START\n");
  xDBG(fDebug, __FILE__, __LINE__, "DMSvrID = [%s], UserID = [%s], Passwd = [%s]\n",
       pszDMSvrID ? pszDMSvrID : "(NULL)", pszUserID ? pszUserID : "(NULL)", pszPasswd ? "NOT NULL" : "NULL");
  m_pConn = pConn;
  std::uint32_t rc = 0;
  if (pszDMSvrID == nullptr || *pszDMSvrID == '\0') {
    xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::SetSessionInfo() END = %d\n", 0);
    return 0;
  }
  if (!DVACopy(m_szDMServerID, sizeof m_szDMServerID, pszDMSvrID)) {
    rc = QZ_DVA_INVALID_SERVER_ID;
    xERR(__FILE__, __LINE__, "Invalid DM Server ID(%s) = %d\n", pszDMSvrID, static_cast<int>(rc));
    m_szDMServerID[0] = '\0';
    ClearAccount();
    m_ulAccountRC = rc;
    return rc;
  }
  ClearAccount();
  if (pszUserID != nullptr || pszPasswd != nullptr) {
    if (!DVACopy(m_szUserID, sizeof m_szUserID, pszUserID) || !DVACopy(m_szPasswd, sizeof m_szPasswd, pszPasswd)) {
      rc = QZ_INVALID_VALUE;
      xERR(__FILE__, __LINE__, "EDMS account too long = %d\n", static_cast<int>(rc));
      ClearAccount();
    }
  } else {
    rc = SystemAccount(m_szDMServerID, m_szUserID, m_szPasswd);
    if (rc != 0) ClearAccount();
  }
  m_ulAccountRC = rc;
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::SetSessionInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZDVA::SetSessionInfo(CDConnection* pConn, const char* pszDMSvrID, const char* pszMemberID) {
  xDBG(fDebug, __FILE__, __LINE__, "SetSessionInfo() START\n");
  m_pConn = pConn;
  std::snprintf(m_szMemberID, sizeof m_szMemberID, "%s", pszMemberID ? pszMemberID : "");
  std::uint32_t rc = 0;
  if (pszDMSvrID == nullptr || *pszDMSvrID == '\0') {
    xDBG(fDebug, __FILE__, __LINE__, "DMSvrID does not have value, so set to NULL\n");
    rc = SetSessionInfo(pConn, pszDMSvrID, nullptr, nullptr);
  } else {
    _QDA_SERVER server;
    rc = GetServerInfo(pszDMSvrID, &server);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    } else {
      char user[QZ_DVA_LOGINID_SIZE] = "";
      char passwd[QZ_DVA_PASSWD_SIZE] = "";
      rc = ChooseAccount(server, pszMemberID, user, passwd);
      if (rc == 0) {
        rc = SetSessionInfo(pConn, pszDMSvrID, user, passwd);
        if (rc != 0) xERR(__FILE__, __LINE__, "SetSessionInfo() = %d\n", static_cast<int>(rc));
      }
      QZDVAWipe(passwd, sizeof passwd);
    }
    if (rc != 0) {
      // The session has no account now: nothing calls the bridge with an
      // account of another server or member.
      std::snprintf(m_szDMServerID, sizeof m_szDMServerID, "%s",
                    std::strlen(pszDMSvrID) < sizeof m_szDMServerID ? pszDMSvrID : "");
      ClearAccount();
      m_ulAccountRC = rc;
    }
  }
  xDBG(fDebug, __FILE__, __LINE__, "SetSessionInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZDVA::SessionServer(char* pszIP, ULONG* pulPort) {
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (m_ulAccountRC != 0) {
    xERR(__FILE__, __LINE__, "No EDMS account for the session = %d\n", static_cast<int>(m_ulAccountRC));
    return m_ulAccountRC;
  }
  rc = GetServerInfo(m_szDMServerID, pszIP, pulPort);
  if (rc != 0) xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZDVA::ConnectServer(const char* pszIP, ULONG ulPort, const char* pszUserID, const char* pszPasswd,
                                    char* pszFilePath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::ConnectServer() START\n");
  xDBG(fDebug, __FILE__, __LINE__, "IP = [%s], Port = [%lu], UserID = [%s], Passwd = [%s]\n",
       pszIP ? pszIP : "(NULL)", ulPort, pszUserID ? pszUserID : "(NULL)", pszPasswd ? "NOT NULL" : "NULL");
  const int rc = m_EDMS.ConnectServer(pszIP, ulPort, pszUserID, pszPasswd, pszFilePath);
  if (rc != 0) xERR(__FILE__, __LINE__, "CQZEDMS::ConnectServer() = %d\n", rc);
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::ConnectServer() END = %d\n", rc);
  return static_cast<std::uint32_t>(rc);
}

std::uint32_t CQZDVA::GetDMServerInfo(char* pszFilePath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDMServerInfo() START\n");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (m_ulAccountRC != 0) return m_ulAccountRC;
  _QDA_SERVER server;
  rc = GetServerInfo(m_szDMServerID, &server);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = static_cast<std::uint32_t>(
      m_EDMS.GetDMServerInfo(server.szIP, server.ulPort, m_szUserID, m_szPasswd, pszFilePath));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEDMS::GetDMServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  {
    CDRecordSet rs;
    rs.SetNavigateMode(0);
    rc = rs.Open(pszFilePath);
    ::unlink(pszFilePath);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::Open() = %d\n", static_cast<int>(rc));
      return rc;
    }
    rs.MoveFirst();
    CDField* field = rs.GetFields() ? rs.GetFields()->GetItem("use_sso") : nullptr;
    if (field != nullptr && !rs.GetEOF()) {
      field->PutValue(server.bSSOFlag ? "T" : "F", 0);
    } else {
      xINFO(__FILE__, __LINE__, "The server information of %s has no use_sso\n", server.szID);
    }
    rc = rs.SaveXML("QZDMServerInformations", pszFilePath, 0);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::SaveXML() = %d\n", static_cast<int>(rc));
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDMServerInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZDVA::GetFolderInfo(const char* pszFolderFullPath, char* pszDMSvrID, char* pszDMFolderID) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetFolderInfo() START\n");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  const char* start = pszFolderFullPath ? std::strstr(pszFolderFullPath, "//") : nullptr;
  const char* slash = start ? std::strchr(start + 2, '/') : nullptr;
  if (slash == nullptr || slash == start + 2 || static_cast<std::size_t>(slash - start - 2) >= QZ_DVA_SERVER_NAME_SIZE ||
      std::strlen(slash) >= QZ_DVA_FOLDER_PATH_SIZE) {
    rc = QZ_DVA_INVALID_FOLDER_PATH;
    xERR(__FILE__, __LINE__, "Invalid Folder Path = %d\n", static_cast<int>(rc));
    return rc;
  }
  const std::string name(start + 2, slash);
  const std::string folder(slash);
  xDBG(fDebug, __FILE__, __LINE__, "DMServer Name = [%s], Folder Path = [%s]\n", name.c_str(), folder.c_str());

  ULONG count = 0;
  _QDA_SERVER* list = nullptr;
  rc = GetServerList(m_pConn, &count, &list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerList() = %d\n", static_cast<int>(rc));
    return rc;
  }
  _QDA_SERVER server{};
  bool found = false;
  for (ULONG i = 0; i < count && !found; ++i) {
    if (name == list[i].szName) {
      server = list[i];
      found = true;
    }
  }
  VyFree(list);
  if (!found) {
    rc = QZ_DVA_INVALID_SERVER_NAME;
    xERR(__FILE__, __LINE__, "Invalid DM Server Name(%s) = %d\n", name.c_str(), static_cast<int>(rc));
    return rc;
  }
  if (!DVACopy(pszDMSvrID, QZ_DVA_SVRID_SIZE, server.szID)) {
    rc = QZ_DVA_INVALID_SERVER_ID;
    xERR(__FILE__, __LINE__, "Invalid DM Server ID(%s) = %d\n", server.szID, static_cast<int>(rc));
    return rc;
  }
  if (pszDMFolderID == nullptr) {
    xDBG(fDebug, __FILE__, __LINE__, "pszDMFolderID is NULL, so skip\n");
    return 0;
  }
  // The folder is looked up with the server's system account; the caller's
  // session (server and account) is put back afterwards.
  char savedSvr[QZ_DVA_SVRID_SIZE], savedUser[QZ_DVA_LOGINID_SIZE], savedPasswd[QZ_DVA_PASSWD_SIZE];
  std::memcpy(savedSvr, m_szDMServerID, sizeof savedSvr);
  std::memcpy(savedUser, m_szUserID, sizeof savedUser);
  std::memcpy(savedPasswd, m_szPasswd, sizeof savedPasswd);
  const std::uint32_t savedRC = m_ulAccountRC;
  rc = SetSessionInfo(m_pConn, server.szID, nullptr, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "SetSessionInfo() = %d\n", static_cast<int>(rc));
  } else {
    rc = static_cast<std::uint32_t>(
        m_EDMS.GetFolderID(server.szIP, server.ulPort, m_szUserID, m_szPasswd, folder.c_str(), pszDMFolderID));
    if (rc != 0) xERR(__FILE__, __LINE__, "CQZEDMS::GetFolderID() = %d\n", static_cast<int>(rc));
  }
  std::memcpy(m_szDMServerID, savedSvr, sizeof savedSvr);
  std::memcpy(m_szUserID, savedUser, sizeof savedUser);
  std::memcpy(m_szPasswd, savedPasswd, sizeof savedPasswd);
  m_ulAccountRC = savedRC;
  QZDVAWipe(savedUser, sizeof savedUser);
  QZDVAWipe(savedPasswd, sizeof savedPasswd);
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetFolderInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

namespace {

// A converted text that does not fit its buffer, or a character the target
// code page cannot hold, fails the conversion: an id is never cut or changed.
std::uint32_t ConversionFailed(int fDebug) {
  xERR(__FILE__, __LINE__, "Insufficient memory = %d\n", QZ_INSUFFICIENT_MEMORY);
  (void)fDebug;
  return QZ_INSUFFICIENT_MEMORY;
}

bool SameUnits(const XMLCh* a, const UWORD* b) {
  for (;; ++a, ++b) {
    if (static_cast<UWORD>(*a) != *b) return false;
    if (*b == 0) return true;
  }
}

}  // namespace

std::uint32_t CQZDVA::ConvertUTF8ToASC(const char* pszSrc, char* pszDst) {
  xDBG(fDebug, __FILE__, __LINE__, "From = '%s'\n", pszSrc ? pszSrc : "(NULL)");
  if (pszSrc == nullptr) return 0;
  if (pszDst == nullptr) return 0;
  if (!CheckUseUTF8()) {
    if (!DVACopy(pszDst, QZ_EDMS_ID_SIZE, pszSrc)) return ConversionFailed(fDebug);
    xDBG(fDebug, __FILE__, __LINE__, "Copied: To   = '%s'\n", pszDst);
    return 0;
  }
  if (CXMLUtil::QZXMLInit() != 0) return ConversionFailed(fDebug);
  UWORD* uni = nullptr;
  if (UTF8ToUni(pszSrc, &uni) != 0) return ConversionFailed(fDebug);
  std::uint32_t rc = 0;
  char* local = nullptr;
  try {
    local = uni ? xercesc::XMLString::transcode(reinterpret_cast<const XMLCh*>(uni)) : nullptr;
    // Transcoding back must give the same text: a character the local code
    // page cannot hold is not replaced silently.
    XMLCh* back = local ? xercesc::XMLString::transcode(local) : nullptr;
    if (uni != nullptr && (back == nullptr || !SameUnits(back, uni))) rc = QZ_INSUFFICIENT_MEMORY;
    if (back) xercesc::XMLString::release(&back);
  } catch (...) {
    rc = QZ_INSUFFICIENT_MEMORY;
  }
  if (rc == 0 && !DVACopy(pszDst, QZ_EDMS_ID_SIZE, local ? local : "")) rc = QZ_INSUFFICIENT_MEMORY;
  if (local) xercesc::XMLString::release(&local);
  VyFree(uni);
  if (rc != 0) return ConversionFailed(fDebug);
  xDBG(fDebug, __FILE__, __LINE__, "Converted: To   = '%s'\n", pszDst);
  return 0;
}

std::uint32_t CQZDVA::ConvertASCToUTF8(const char* pszSrc, char* pszDst) {
  xDBG(fDebug, __FILE__, __LINE__, "From = '%s'\n", pszSrc ? pszSrc : "(NULL)");
  if (pszSrc == nullptr) return 0;
  if (pszDst == nullptr) return 0;
  if (!CheckUseUTF8()) {
    if (!DVACopy(pszDst, QZ_EDMS_ID_SIZE, pszSrc)) return ConversionFailed(fDebug);
    xDBG(fDebug, __FILE__, __LINE__, "Copied: To   = '%s'\n", pszDst);
    return 0;
  }
  if (CXMLUtil::QZXMLInit() != 0) return ConversionFailed(fDebug);
  std::uint32_t rc = 0;
  char* utf8 = nullptr;
  try {
    XMLCh* wide = xercesc::XMLString::transcode(pszSrc);
    // Transcoding back must give the source bytes: bytes that are not
    // valid in the local code page are not replaced silently.
    char* back = wide ? xercesc::XMLString::transcode(wide) : nullptr;
    if (wide == nullptr || back == nullptr || std::strcmp(back, pszSrc) != 0) {
      rc = QZ_INSUFFICIENT_MEMORY;
    } else {
      rc = UniToUTF8(reinterpret_cast<const UWORD*>(wide), &utf8);
    }
    if (back) xercesc::XMLString::release(&back);
    if (wide) xercesc::XMLString::release(&wide);
  } catch (...) {
    rc = QZ_INSUFFICIENT_MEMORY;
  }
  if (rc == 0 && !DVACopy(pszDst, QZ_EDMS_ID_SIZE, utf8 ? utf8 : "")) rc = QZ_INSUFFICIENT_MEMORY;
  VyFree(utf8);
  if (rc != 0) return ConversionFailed(fDebug);
  xDBG(fDebug, __FILE__, __LINE__, "Converted: To   = '%s'\n", pszDst);
  return 0;
}
