// The document vault adapter: direct document operations on the session's
// EDMS server under the session's account (see qzdva.h). Each is one bridge
// exchange: the server's address, ids converted to the bridge's form, the
// call, returned ids converted back.
#include <cstdio>
#include <cstring>

#include "common/runtime/qzerror.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzdva_internal.h"
#include "server/support/qzlog.h"

namespace {

struct Frame {
  Frame(int debug, const char* name) : fDebug(debug), method(name) {
    xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::%s() START\n", method);
  }
  ~Frame() { xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::%s() END = %d\n", method, static_cast<int>(rc)); }
  std::uint32_t Bridge(int code, const char* call) {
    rc = static_cast<std::uint32_t>(code);
    if (rc != 0) xERR(__FILE__, __LINE__, "CQZEDMS::%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  }
  int fDebug;
  const char* method;
  std::uint32_t rc = 0;
};

}  // namespace

#define DVA_SESSION(frame)                              \
  char ip[QZ_DVA_ADDR_SIZE] = "";                       \
  ULONG port = 0;                                       \
  if ((frame.rc = SessionServer(ip, &port)) != 0) return frame.rc

#define DVA_TO_BRIDGE(frame, src, dst)                              \
  char dst[QZ_EDMS_ID_SIZE] = "";                                   \
  if ((frame.rc = ConvertUTF8ToASC(src, dst)) != 0) return frame.rc

std::uint32_t CQZDVA::FolderList(const char* szMethod, FolderListCall call, const char* pszFolderID,
                                 ULONG ulRecordSetType, char* pszRSFile) {
  Frame f(fDebug, szMethod);
  DVA_SESSION(f);
  if (f.Bridge((m_EDMS.*call)(ip, port, m_szUserID, m_szPasswd, pszFolderID, ulRecordSetType, pszRSFile), szMethod))
    return f.rc;
  xDBG(fDebug, __FILE__, __LINE__, "RecordSetFile = [%s]\n", pszRSFile);
  return 0;
}

std::uint32_t CQZDVA::GetFolders(const char* pszParentFolderID, ULONG ulRecordSetType, char* pszRSFile) {
  return FolderList("GetFolders", &CQZEDMS::GetFolders, pszParentFolderID, ulRecordSetType, pszRSFile);
}

std::uint32_t CQZDVA::GetDocumentList(const char* pszFolderID, ULONG ulRecordSetType, char* pszRSFile) {
  return FolderList("GetDocumentList", &CQZEDMS::GetDocumentList, pszFolderID, ulRecordSetType, pszRSFile);
}

std::uint32_t CQZDVA::GetColumns(const char* pszFolderID, ULONG ulRecordSetType, char* pszRSFile) {
  return FolderList("GetColumns", &CQZEDMS::GetColumns, pszFolderID, ulRecordSetType, pszRSFile);
}

std::uint32_t CQZDVA::SearchDocument(const char* pszQueryParam, const char* pszFolderID, int bRecursive,
                                     ULONG ulRecordSetType, char* pszRSFile) {
  Frame f(fDebug, "SearchDocument");
  DVA_SESSION(f);
  if (f.Bridge(m_EDMS.SearchDocument(ip, port, m_szUserID, m_szPasswd, pszQueryParam, pszFolderID, bRecursive,
                                     ulRecordSetType, pszRSFile),
               "SearchDocument"))
    return f.rc;
  xDBG(fDebug, __FILE__, __LINE__, "RecordSetFile = [%s]\n", pszRSFile);
  return 0;
}

std::uint32_t CQZDVA::GetDocumentHistory(const char* pszDMSvrID, const char* pszDocID, const char* pszVer,
                                         ULONG ulRecordSetType, char* pszRSFile) {
  Frame f(fDebug, "GetDocumentHistory");
  if (m_pConn == nullptr) {
    f.rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(f.rc));
    return f.rc;
  }
  _QDA_SERVER server;
  if ((f.rc = GetServerInfo(pszDMSvrID, &server)) != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(f.rc));
    return f.rc;
  }
  // Another server than the session's is called with the account the
  // session's member has there, never with the session server's account.
  char user[QZ_DVA_LOGINID_SIZE] = "";
  char passwd[QZ_DVA_PASSWD_SIZE] = "";
  const bool sameServer = std::strcmp(server.szID, m_szDMServerID) == 0;
  if (sameServer) {
    if (m_ulAccountRC != 0) return f.rc = m_ulAccountRC;
    std::memcpy(user, m_szUserID, sizeof user);
    std::memcpy(passwd, m_szPasswd, sizeof passwd);
  } else if ((f.rc = ChooseAccount(server, m_szMemberID[0] ? m_szMemberID : QZ_DVA_SYSTEM_MEMBER, user, passwd)) !=
             0) {
    QZDVAWipe(passwd, sizeof passwd);
    return f.rc;
  }
  char docID[QZ_EDMS_ID_SIZE] = "";
  f.rc = ConvertUTF8ToASC(pszDocID, docID);
  if (f.rc == 0) {
    f.Bridge(m_EDMS.GetDocumentHistory(server.szIP, server.ulPort, user, passwd, docID, pszVer, ulRecordSetType,
                                       pszRSFile),
             "GetDocumentHistory");
  }
  QZDVAWipe(user, sizeof user);
  QZDVAWipe(passwd, sizeof passwd);
  if (f.rc == 0) xDBG(fDebug, __FILE__, __LINE__, "RecordSetFile = [%s]\n", pszRSFile);
  return f.rc;
}

std::uint32_t CQZDVA::GetDocument(const char* pszDocID, const char* pszVer, char* pszFilePath) {
  Frame f(fDebug, "GetDocument");
  DVA_SESSION(f);
  DVA_TO_BRIDGE(f, pszDocID, docID);
  if (f.Bridge(m_EDMS.GetDocument(ip, port, m_szUserID, m_szPasswd, docID, pszVer, pszFilePath), "GetDocument"))
    return f.rc;
  xDBG(fDebug, __FILE__, __LINE__, "File Path: [%s]\n", pszFilePath);
  return 0;
}

std::uint32_t CQZDVA::GetLatestDocument(const char* pszOriginDocID, char* pszFilePath) {
  Frame f(fDebug, "GetLatestDocument");
  DVA_SESSION(f);
  DVA_TO_BRIDGE(f, pszOriginDocID, originID);
  f.rc = static_cast<std::uint32_t>(m_EDMS.GetLatestDocument(ip, port, m_szUserID, m_szPasswd, originID, pszFilePath));
  if (f.rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEDMS::GetLatestDocument()[%s] = %d\n", m_szDMServerID, static_cast<int>(f.rc));
    return f.rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "File Path: [%s]\n", pszFilePath);
  return 0;
}

std::uint32_t CQZDVA::GetLatestVersion(const char* pszOriginDocID, char* pszDocID, char* pszVer) {
  Frame f(fDebug, "GetLatestVersion");
  xDBG(fDebug, __FILE__, __LINE__, "Origin Doc ID -> [%s]\n", pszOriginDocID ? pszOriginDocID : "(NULL)");
  DVA_SESSION(f);
  DVA_TO_BRIDGE(f, pszOriginDocID, originID);
  xDBG(fDebug, __FILE__, __LINE__, "New DMOriginDocID = '%s'\n", originID);
  char docID[QZ_EDMS_ID_SIZE] = "";
  if (f.Bridge(m_EDMS.GetLatestVersion(ip, port, m_szUserID, m_szPasswd, originID, docID, pszVer),
               "GetLatestVersion"))
    return f.rc;
  if ((f.rc = ConvertASCToUTF8(docID, pszDocID)) != 0) return f.rc;
  xDBG(fDebug, __FILE__, __LINE__, "New DMDocID = '%s'\n", pszDocID);
  return 0;
}

std::uint32_t CQZDVA::CheckOut(const char* pszOriginDocID, int bDownloadFile, char* pszFilePath) {
  Frame f(fDebug, "CheckOut");
  DVA_SESSION(f);
  DVA_TO_BRIDGE(f, pszOriginDocID, originID);
  char path[QZ_EDMS_PATH_SIZE] = "";
  if (f.Bridge(m_EDMS.CheckOut(ip, port, m_szUserID, m_szPasswd, originID, nullptr, bDownloadFile, path),
               "CheckOut"))
    return f.rc;
  if (bDownloadFile == 1 && pszFilePath != nullptr) {
    std::memcpy(pszFilePath, path, sizeof path);
    xDBG(fDebug, __FILE__, __LINE__, "File Path: [%s]\n", pszFilePath);
  }
  return 0;
}

std::uint32_t CQZDVA::CheckIn(const char* pszOriginDocID, const char* pszFilePath, char* pszNewDocID,
                              char* pszNewVer) {
  Frame f(fDebug, "CheckIn");
  DVA_SESSION(f);
  DVA_TO_BRIDGE(f, pszOriginDocID, originID);
  char docID[QZ_EDMS_ID_SIZE] = "";
  char ver[QZ_EDMS_VER_SIZE] = "";
  if (f.Bridge(m_EDMS.CheckIn(ip, port, m_szUserID, m_szPasswd, originID, nullptr, pszFilePath, nullptr, docID, ver),
               "CheckIn"))
    return f.rc;
  xDBG(fDebug, __FILE__, __LINE__, "Ret. Doc ID: [%s]\n", docID);
  xDBG(fDebug, __FILE__, __LINE__, "Ret. Doc Ver: [%s]\n", ver);
  if (pszNewDocID != nullptr) std::memcpy(pszNewDocID, docID, sizeof docID);
  if (pszNewVer != nullptr) std::memcpy(pszNewVer, ver, sizeof ver);
  return 0;
}

std::uint32_t CQZDVA::UpdateDocumentInfo(const char* pszOriginDocID, const char* pszMetaXMLFilePath) {
  Frame f(fDebug, "UpdateDocumentInfo");
  DVA_SESSION(f);
  DVA_TO_BRIDGE(f, pszOriginDocID, originID);
  f.Bridge(m_EDMS.UpdateDocumentInfo(ip, port, m_szUserID, m_szPasswd, originID, pszMetaXMLFilePath),
           "UpdateDocumentInfo");
  return f.rc;
}

std::uint32_t CQZDVA::GetDocumentURL(const char* pszMetaXMLFilePath, char* pszURL) {
  Frame f(fDebug, "GetDocumentURL");
  DVA_SESSION(f);
  f.Bridge(m_EDMS.GetDocumentURL(ip, port, m_szUserID, m_szPasswd, pszMetaXMLFilePath, pszURL), "GetDocumentURL");
  return f.rc;
}

std::uint32_t CQZDVA::CreateDocument(const char* pszFolderID, const char* pszName, const char* pszFilePath,
                                     const char* pszExt, const char* pszMetaXMLFilePath, char* pszDocID,
                                     char* pszVer) {
  Frame f(fDebug, "CreateDocument");
  xDBG(fDebug, __FILE__, __LINE__, "Name = [%s], FolderID = [%s], File = [%s], Ext = [%s], Meta = [%s], Svr = [%s]\n",
       pszName ? pszName : "(NULL)", pszFolderID ? pszFolderID : "(NULL)", pszFilePath ? pszFilePath : "(NULL)",
       pszExt ? pszExt : "(NULL)", pszMetaXMLFilePath ? pszMetaXMLFilePath : "(NULL)", m_szDMServerID);
  char kind[QZ_DVA_DOCKIND_SIZE] = "";
  if ((f.rc = GetDocKind(m_szDMServerID, pszExt, kind)) != 0) {
    xERR(__FILE__, __LINE__, "GetDocKind() = %d\n", static_cast<int>(f.rc));
    return f.rc;
  }
  DVA_SESSION(f);
  char docID[QZ_EDMS_ID_SIZE] = "";
  if (pszMetaXMLFilePath != nullptr && *pszMetaXMLFilePath != '\0') {
    if (f.Bridge(m_EDMS.CreateDocumentEx(ip, port, m_szUserID, m_szPasswd, pszName, pszFolderID, kind, nullptr, 0,
                                         pszFilePath, pszMetaXMLFilePath, docID, pszVer),
                 "CreateDocumentEx"))
      return f.rc;
  } else if (f.Bridge(m_EDMS.CreateDocument(ip, port, m_szUserID, m_szPasswd, pszName, pszFolderID, kind, nullptr,
                                            0, pszFilePath, docID, pszVer),
                      "CreateDocument")) {
    return f.rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "Ret. Doc. ID: [%s]\n", docID);
  xDBG(fDebug, __FILE__, __LINE__, "Ret. Doc. Ver: [%s]\n", pszVer);
  if ((f.rc = ConvertASCToUTF8(docID, pszDocID)) != 0) return f.rc;
  xDBG(fDebug, __FILE__, __LINE__, "UTF8 Ret. DMDocID = '%s'\n", pszDocID);
  return 0;
}
