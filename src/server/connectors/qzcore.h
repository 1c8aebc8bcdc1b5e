// CQZCore: the client of the web-service application server. Every operation
// is one complete exchange on a connection of its own: connect, the request
// block, the files of the request in plain mode, a four-byte acknowledgement
// (0, else the server's code, returned unchanged), on 0 the reply data and
// files, close. A refused connection is 15000, an exception 9900.
//
// Canned replies: while server.ini [Core] UseCannedReplies is TRUE (default
// FALSE, read on every call), an operation whose canned reply file exists
// in the program directory answers from that file without contacting the
// server (the file names and behaviour are in qzcore.cc). The canned lists
// of 75606 may name only files of the program directory, and a canned copy
// that fails fails the call.
//
// Path lists of this class are `count` consecutive 256-byte slots with the
// count beside them (no terminating slot); returned lists grow one slot at a
// time from null and are freed by the caller with VyFree. Received files are
// new server temporary files ("_qzcore") whose names go into the caller's
// buffers of QZ_TEMP_NAME_SIZE bytes; they belong to the caller.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CQZCore {
 public:
  // A debug level of 0 is replaced by the switch "_DEBUG_QZCORE".
  CQZCore(int nDebug, const char* szSvrIP, ULONG ulPort);
  virtual ~CQZCore();

  int RegisterWebServiceApp(const char* pszServerID, ULONG ulAppID, const char* pszInputDocument);     // 75601
  int ModifyWebServiceApp(const char* pszServerID, ULONG ulAppID, const char* pszInputDocument);       // 75602
  int RemoveWebServiceApp(const char* pszServerID, ULONG ulAppID);                                     // 75603
  int GetWebServiceAppInfo(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument);           // 75604
  int GetWSDLList(const char* pszServerID, char* pszReturnDocument);                                   // 75605
  int CopyWebServiceApp(const char* pszServerID, ULONG ulSourceAppID, ULONG ulTargetAppID);            // 75607
  int GetWSPolicyTemplate(const char* pszServerID, const char* pszInputDocument, char* pszReturnDocument);  // 75608
  int GetChangedWSDLInfo(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument);             // 75609
  int GetComplexTypeList(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument);             // 75610
  int GetWSDL(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument);                        // 75611
  int GetPolicyProperty(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument);              // 75612
  // 75606.
  int InvokeWebService(const char* pszServerID, ULONG ulAppID, const char* pszAttachmentInfo,
                       ULONG ulNumOfAttachment, const char* pszAttachmentPath, ULONG ulNumOfFilePV,
                       const char* pszFilePVPath, const char* pszPVXMLFile, const char* pszParamMappingXMLFile,
                       const char* pszPropertyXMLFile, char** ppszReturnAttachmentInfo,
                       ULONG* pulReturnNumOfAttachment, char** ppszReturnAttachmentPath,
                       ULONG* pulReturnNumOfFilePV, char** ppszReturnFilePVPath, char* pszReturnPVXMLFile);

  char m_szSvrIP[256];
  ULONG m_ulPort;
  int fDebug;
};
