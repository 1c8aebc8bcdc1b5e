// CQZEDMS: the client of the EDMS bridge servers. Every operation is one
// complete exchange of the TCP command protocol (CNetMng framing) on a
// connection of its own: connect, the request message (command code and
// items), the files of the request, the acknowledgement, the reply, close.
//
// The client keeps no login and no state between calls: the bridge's address
// and port, the EDMS account and every operand come with each call. The
// password travels as the second text item of the request as the caller
// hands it over; no log line ever shows it. Texts are sent as given (the
// document vault adapter converts identifiers before and after).
//
// Outputs go into the caller's buffers, whose sizes are fixed by kind (the
// constants below); a reply text that does not fit fails the call with
// QZ_NET_DATA_TOO_LONG and leaves the buffer empty, never a cut identifier.
// A received file is stored under a new server temporary name ("_qzedms")
// written into the caller's path buffer; from then on it belongs to the
// caller, also when the call fails after the name was made.
//
// Results: 0; 17101 an exception; 17102 the bridge refused the connection;
// 17103 (ConnectServer only) the bridge's success with a warning, the result
// file received; any other non-zero acknowledgement is the bridge's own code,
// returned unchanged; else the network layer's codes (reads end with its
// time-out, 1299, when the bridge stops answering).
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Room of the output buffers, terminator included.
constexpr std::uint32_t QZ_EDMS_ID_SIZE = 1025;    // document and folder ids, URLs
constexpr std::uint32_t QZ_EDMS_VER_SIZE = 31;     // version labels
constexpr std::uint32_t QZ_EDMS_PATH_SIZE = 257;   // file paths (server temporary names)

// The record-set form the system's callers ask for: the XML form.
constexpr ULONG QZ_EDMS_RS_XML = 'X';

class CQZEDMS {
 public:
  // Reads the debug switch ("_DEBUG_QZEDMS" in the program directory).
  CQZEDMS();
  virtual ~CQZEDMS();

  // 70201: record set of the documents found (bRecursive 1: subfolders too).
  int SearchDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                     const char* szQueryParam, const char* szFolderID, int bRecursive, ULONG ulRecordSetType,
                     char* pszRSFile);
  // 70203: record set of a document's versions.
  int GetDocumentHistory(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                         const char* szDocID, const char* szVer, ULONG ulRecordSetType, char* pszRSFile);
  // 70204: record set of the subfolders.
  int GetFolders(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                 const char* szParentFolderID, ULONG ulRecordSetType, char* pszRSFile);
  // 70205: record set of a folder's documents.
  int GetDocumentList(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                      const char* szFolderID, ULONG ulRecordSetType, char* pszRSFile);
  // 70206: the content of one version.
  int GetDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                  const char* szDocID, const char* szVer, char* pszFilePath);
  // 70207: the content of the latest version.
  int GetLatestDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                        const char* szOriginDocID, char* pszFilePath);
  // 70210: a new document from the file; its id and version.
  int CreateDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                     const char* szName, const char* szFolderID, const char* szFileFormat, const char* szParam,
                     int bKeepCheckOut, const char* szDocFilePath, char* pszRetDocID, char* pszRetVer);
  // 70211 and 70212: copies of a version or of the latest version into a
  // folder; the copy's id and version.
  int CopyDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                   const char* szDocID, const char* szVer, const char* szFolderID, const char* szParam,
                   char* pszRetDocID, char* pszRetVer);
  int CopyLatesetDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                          const char* szOriginDocID, const char* szFolderID, const char* szParam,
                          char* pszRetDocID, char* pszRetVer);
  // 70215: deletes a version (or the document for an empty version).
  int DeleteDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                     const char* szDocID, const char* szVer);
  // 70218: checks a document out; with bDownloadFile 1 its content arrives
  // in a new file, otherwise pszFilePath is left untouched.
  int CheckOut(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
               const char* szDocID, const char* szVer, int bDownloadFile, char* pszFilePath);
  // 70219: gives a check-out up.
  int UndoCheckOut(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                   const char* szDocID, const char* szVer);
  // 70220: the file as a new version; its id and version.
  int CheckIn(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
              const char* szDocID, const char* szVer, const char* szFilePath, const char* szParam,
              char* pszRetDocID, char* pszRetVer);
  // 70221: the id of a folder path.
  int GetFolderID(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                  const char* szFolderPath, char* pszRetFolderID);
  // 70222: id and version of the latest version.
  int GetLatestVersion(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                       const char* szOriginDocID, char* pszDocID, char* pszVer);
  // 70223: checks an account; the bridge's connect result file arrives after
  // acknowledgement 0 and after 17103 (then the result).
  int ConnectServer(const char* pszSvrIP, ULONG ulPort, const char* pszUserID, const char* pszPasswd,
                    char* pszFilePath);
  // 70224: record set of a folder's column definitions.
  int GetColumns(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                 const char* szFolderID, ULONG ulRecordSetType, char* pszRSFile);
  // 70225: the bridge's server information; the request has no items (no
  // account is sent).
  int GetDMServerInfo(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                      char* pszInfoXMLFile);
  // 70226: replaces a document's metadata with the metadata file.
  int UpdateDocumentInfo(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                         const char* pszOriginDocID, const char* pszMetaXMLFilePath);
  // 70230: as CreateDocument with a metadata file (sent after the document
  // file when szMetaXMLFilePath is given and not empty).
  int CreateDocumentEx(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                       const char* szName, const char* szFolderID, const char* szFileFormat, const char* szParam,
                       int bKeepCheckOut, const char* szDocFilePath, const char* szMetaXMLFilePath,
                       char* pszRetDocID, char* pszRetVer);
  // 70231: the URL of the document the metadata file describes.
  int GetDocumentURL(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                     const char* pszMetaXMLFilePath, char* pszURL);

 private:
  int fDebug;
};
