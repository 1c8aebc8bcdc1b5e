// CQZDVA: the document vault adapter. It links the workflow server to the
// documents of its registered EDMS servers (table va_svr): it chooses the
// server and the account a request runs under, converts document and folder
// ids between the database's form (UTF-8 in UTF-8 mode) and the bridge's
// local code page, keeps each server's document-kind table, and calls the
// EDMS bridge client (CQZEDMS) for every document operation.
//
// An adapter object lives for one request and one thread: construct,
// SetSessionInfo with the request's connection (owned by the caller), the
// operations, destroy. The list of registered servers is cached once per
// process under ptMutexDVA and shared by every object; each object compares
// it with the database at most once (query 1204, servers added since), and
// the whole list is read again (query 1202) when servers were added.
//
// The session account is held in memory only, wiped when replaced and when
// the object goes, and never logged. When choosing an account fails, the
// session has no account and every operation that would call the bridge
// fails with the lookup's code: the bridge is never called with a stale or
// empty account.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/connectors/qzedms.h"
#include "server/support/qzquery.h"

#include <string>
#include <vector>

class CDConnection;
class CDRecordSet;

// Widths of the cached fields, terminator included.
constexpr std::uint32_t QZ_DVA_SVRID_SIZE = 11;
constexpr std::uint32_t QZ_DVA_LOGINID_SIZE = 101;
constexpr std::uint32_t QZ_DVA_PASSWD_SIZE = 769;
constexpr std::uint32_t QZ_DVA_ADDR_SIZE = 256;
constexpr std::uint32_t QZ_DVA_DOCKIND_SIZE = 31;
constexpr std::uint32_t QZ_DVA_DOCKIND_APP_SIZE = 62;
constexpr std::uint32_t QZ_DVA_FOLDER_PATH_SIZE = 257;
constexpr std::uint32_t QZ_DVA_SERVER_NAME_SIZE = 513;
// The system member: never has a single-sign-on account of its own.
constexpr const char* QZ_DVA_SYSTEM_MEMBER = "0000000000";

// One entry of a server's document-kind table.
struct _QDA_DOCKIND {
  char szExtName[QZ_DVA_DOCKIND_SIZE];
  char szDocKind[QZ_DVA_DOCKIND_APP_SIZE];  // kind, or kind, character 11, application
  char szName[QZ_DVA_DOCKIND_SIZE];
};

// One registered EDMS server, as cached.
struct _QDA_SERVER {
  char szID[QZ_EDMS_ID_SIZE];
  char szName[QZ_DVA_SERVER_NAME_SIZE];
  char szIP[QZ_EDMS_ID_SIZE];
  int bSSOFlag;
  ULONG ulPort;
  ULONG ulDocKindCount;
  char szUnknownDocKind[QZ_DVA_DOCKIND_SIZE];
  _QDA_DOCKIND* pDocKind;  // null until loaded; only in the shared cache
};

class CQZDVA {
 public:
  CQZDVA();
  virtual ~CQZDVA();
  CQZDVA(const CQZDVA&) = delete;
  CQZDVA& operator=(const CQZDVA&) = delete;

  // Servers and sessions -----------------------------------------------------
  // Account form: the given account, or (none given) the server's system
  // account. An empty server id only stores the connection.
  std::uint32_t SetSessionInfo(CDConnection* pConn, const char* pszDMSvrID, const char* pszUserID,
                               const char* pszPasswd);
  // Member form: the member's own single-sign-on account on a server that
  // uses single sign-on (5914 when the member has none), else the system
  // account.
  std::uint32_t SetSessionInfo(CDConnection* pConn, const char* pszDMSvrID, const char* pszMemberID);
  // A private copy of the cached list (VyFree; pDocKind is null in it).
  std::uint32_t GetServerList(CDConnection* pConn, ULONG* pulCount, _QDA_SERVER** ppList);
  // Address (QZ_DVA_ADDR_SIZE bytes) and port of a server.
  std::uint32_t GetServerInfo(const char* pszDMSvrID, char* pszIP, ULONG* pulPort);
  // A copy of a server's entry (pDocKind null).
  std::uint32_t GetServerInfo(const char* pszDMSvrID, _QDA_SERVER* pServer);
  // Checks an account against a bridge; 17103 is success with a warning.
  std::uint32_t ConnectServer(const char* pszIP, ULONG ulPort, const char* pszUserID, const char* pszPasswd,
                              char* pszFilePath);
  // The session server's information record set (use_sso set from the
  // server's flag), saved under a new name in the caller's buffer.
  std::uint32_t GetDMServerInfo(char* pszFilePath);
  // "//<server name>/<folder path>": the server's id (11 bytes) and, when
  // pszDMFolderID is given (1025 bytes), the folder's id from the bridge
  // under the server's system account. The session is left as it was.
  std::uint32_t GetFolderInfo(const char* pszFolderFullPath, char* pszDMSvrID, char* pszDMFolderID);
  // Database form to bridge form and back, into buffers of QZ_EDMS_ID_SIZE
  // bytes; 2000 when the text cannot be converted or does not fit.
  std::uint32_t ConvertUTF8ToASC(const char* pszSrc, char* pszDst);
  std::uint32_t ConvertASCToUTF8(const char* pszSrc, char* pszDst);

  // Document kinds ------------------------------------------------------------
  // Path (257 bytes) of the server's kind file, checked to exist (17009).
  std::uint32_t GetDMDocKindLists(const char* pszDMSvrID, char* pszPath);
  // The kind (31 bytes) for an extension on a server.
  std::uint32_t GetDocKind(const char* pszDMSvrID, const char* pszExt, char* pszDocKind);

  // Direct document operations on the session's server -------------------------
  std::uint32_t GetFolders(const char* pszParentFolderID, ULONG ulRecordSetType, char* pszRSFile);
  std::uint32_t GetDocumentList(const char* pszFolderID, ULONG ulRecordSetType, char* pszRSFile);
  std::uint32_t GetColumns(const char* pszFolderID, ULONG ulRecordSetType, char* pszRSFile);
  std::uint32_t SearchDocument(const char* pszQueryParam, const char* pszFolderID, int bRecursive,
                               ULONG ulRecordSetType, char* pszRSFile);
  // On the given server, with the account the session's member has there.
  std::uint32_t GetDocumentHistory(const char* pszDMSvrID, const char* pszDocID, const char* pszVer,
                                   ULONG ulRecordSetType, char* pszRSFile);
  std::uint32_t GetDocument(const char* pszDocID, const char* pszVer, char* pszFilePath);
  std::uint32_t GetLatestDocument(const char* pszOriginDocID, char* pszFilePath);
  std::uint32_t GetLatestVersion(const char* pszOriginDocID, char* pszDocID, char* pszVer);
  std::uint32_t CheckOut(const char* pszOriginDocID, int bDownloadFile, char* pszFilePath);
  // The new version's id (1025 bytes) and version (31 bytes) into the
  // buffers that are given.
  std::uint32_t CheckIn(const char* pszOriginDocID, const char* pszFilePath, char* pszNewDocID = nullptr,
                        char* pszNewVer = nullptr);
  std::uint32_t UpdateDocumentInfo(const char* pszOriginDocID, const char* pszMetaXMLFilePath);
  std::uint32_t GetDocumentURL(const char* pszMetaXMLFilePath, char* pszURL);
  // A new document in the folder; its id (1025 bytes) and version (31 bytes).
  std::uint32_t CreateDocument(const char* pszFolderID, const char* pszName, const char* pszFilePath,
                               const char* pszExt, const char* pszMetaXMLFilePath, char* pszDocID, char* pszVer);

  // Process documents and links -------------------------------------------------
  // Every query and procedure runs on the session's connection inside the
  // caller's transaction. EDMS changes that must follow the transaction's
  // outcome are kept until the caller reports it with FinishTransaction:
  // documents unlinked with the EDMS flag are deleted after a commit only;
  // documents created and versions checked in are deleted again after a
  // rollback. Adapters made by the engine object (NewTransDVA) are reported
  // by its EndTrans.
  //
  // The EDMS target of a process file (file type 'P' an application
  // document by objseq, else an attachment by mapid); every output may be
  // null (server id 11, folder id 1025, id type 1, name 769, extension 31
  // bytes). A folder variable (id type 'V') switches the session to the
  // folder's server with the participant's account.
  std::uint32_t GetDMInfo(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID, char cType,
                          const char* pszPrtcp, char* pszDMSvrID, char* pszDMFolderID, char* pcDMIDType,
                          char* pszName, char* pszExt);
  std::uint32_t CreateDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID,
                               const char* pszDocKind, char cType, const char* pszPrtcp, const char* pszFilePath,
                               const char* pszMetaXMLFilePath);
  std::uint32_t CreateDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID,
                               const char* pszDocKind, char cType, const char* pszPrtcp, const char* pszDMSvrID,
                               const char* pszDMFolderID, char cDMIDType, const char* pszName, const char* pszExt,
                               const char* pszFilePath, const char* pszMetaXMLFilePath, char* pszDocID,
                               char* pszVer);
  // Links an existing document (latest version on the session's server).
  std::uint32_t CreateDocumentInfo(const char* pszSvrID, ULONG ulProcID, ULONG ulMapID, const char* pszOriginDocID,
                                   const char* pszPrtcp, char cType);
  // A new version of a linked file (check-out, check-in), or a new document.
  std::uint32_t SaveDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulActSeq, ULONG ulObjSeq, ULONG ulMapID,
                             const char* pszDocKind, char cType, const char* pszPrtcp, const char* pszFilePath);
  std::uint32_t CheckOut(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID, const char* pszPrtcp);
  // Checks the file in as a new version and records it; a failed check-in
  // gives the check-out up again.
  std::uint32_t CheckIn(const char* pszSvrID, ULONG ulProcID, ULONG ulActSeq, ULONG ulObjSeq, ULONG ulMapID,
                        const char* pszPrtcp, const char* pszFilePath);
  // Removes the link; with bDeleteInEDMS 1 the document is deleted in the
  // EDMS after the commit.
  std::uint32_t DeleteDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulMapID, int bDeleteInEDMS);
  std::uint32_t GetLatestDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulMapID, char* pszFilePath);
  std::uint32_t GetLatestDocument(const char* pszSvrID, ULONG ulAppID, char* pszFilePath);
  // Record-set files for the folder service: 'X' the XML form, else RAW.
  std::uint32_t GetProcDocumentList(const char* pszSvrID, ULONG ulProcID, char cType, ULONG ulRecordSetType,
                                    char* pszFilePath);
  std::uint32_t GetProcDocumentHistory(const char* pszSvrID, ULONG ulProcID, ULONG ulAppInstID, char cType,
                                       ULONG ulRecordSetType, char* pszFilePath);
  std::uint32_t FillActName(CDRecordSet* pRS, const char* pszSvrID, ULONG ulProcID);
  // Runs the EDMS work kept for the transaction's outcome; the number of
  // EDMS calls that failed (logged) comes back in *pulFailed when given.
  void FinishTransaction(bool bCommitted, ULONG* pulFailed = nullptr);
  // A document or version of the session's server that a direct operation
  // made for a change whose transaction is still open: FinishTransaction
  // deletes it again after a rollback.
  void KeepForRollback(const char* pszDocID, const char* pszVer) { Keep(false, m_szDMServerID, pszDocID, pszVer); }

  // The session (for callers that switch and restore it).
  const char* GetSessionServerID() const { return m_szDMServerID; }

 private:
  // The shared cache itself; the caller holds ptMutexDVA.
  std::uint32_t GetInternalServerList(CDConnection* pConn, ULONG* pulCount, _QDA_SERVER** ppList);
  std::uint32_t LoadDocKindFile(_QDA_SERVER* pServer);
  // The account a member has on a server (single sign-on or system).
  std::uint32_t ChooseAccount(const _QDA_SERVER& server, const char* pszMemberID, char* pszUserID,
                              char* pszPasswd);
  // The server's system account: 4320 when it has none (no row, or no login).
  std::uint32_t SystemAccount(const char* pszDMSvrID, char* pszUserID, char* pszPasswd);
  // The session server's address, and the account check: 17003 without a
  // connection, the account lookup's code when the session has no account.
  std::uint32_t SessionServer(char* pszIP, ULONG* pulPort);
  void ClearAccount();
  // A folder's record set from the session's server (GetFolders,
  // GetDocumentList, GetColumns): the bridge's call named szMethod.
  using FolderListCall = int (CQZEDMS::*)(const char*, ULONG, const char*, const char*, const char*, ULONG, char*);
  std::uint32_t FolderList(const char* szMethod, FolderListCall call, const char* pszFolderID, ULONG ulRecordSetType,
                           char* pszRSFile);
  // The latest version of the EDMS document the row of query names (its
  // dmsvrid and dmdocid) into pszFilePath: 17003 without a connection,
  // 17002 without a row, else the lookup's or the bridge's code.
  std::uint32_t GetLatestDocumentOfRow(const QZQueryID& query, const std::vector<const char*>& values,
                                       char* pszFilePath);
  // EDMS work kept for the outcome of the caller's transaction.
  struct Pending {
    bool onCommit;  // true: after a commit; false: after a rollback
    std::string server, docID, ver, user, passwd;
  };
  void Keep(bool onCommit, const char* pszDMSvrID, const char* pszDocID, const char* pszVer);
  std::vector<Pending> m_pending;

  CDConnection* m_pConn;
  char m_szDMServerID[QZ_DVA_SVRID_SIZE];
  char m_szUserID[QZ_DVA_LOGINID_SIZE];
  char m_szPasswd[QZ_DVA_PASSWD_SIZE];
  // The member of the member form (for another server's account).
  char m_szMemberID[QZ_DVA_SVRID_SIZE];
  // The code of the last failed account lookup; 0 while the account is usable.
  std::uint32_t m_ulAccountRC;
  CQZEDMS m_EDMS;
  int fDebug;
  UWORD m_uwIsChecked;
};

// Wipes a secret in place (not optimised away).
void QZDVAWipe(char* p, std::size_t n);
