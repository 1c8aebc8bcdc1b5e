// CQZFORM: the client of the form server. Every operation is one complete
// exchange on a connection of its own: connect, the request block (command
// code, sequence id, message type 1, the items), the files of the request in
// plain mode, then the form server's reply block (no acknowledgement comes
// first), the files of the reply, close.
//
// The reply's message type decides: 2 (response) carries the outputs; 0
// (error) carries the server's error code and message, and the call returns
// that code (an error reply with code 0 is still a failure: 16009); any other
// type is 16009. A refused connection is 16010, an exception 16008.
//
// Path lists are blocks of consecutive 256-byte slots, each one zero-
// terminated path, ended by the first empty slot (a null block is empty).
// Lists this class returns are VyMalloc'ed (count x 256 + 1 zeroed bytes)
// and freed by the caller with VyFree. Received files are new server
// temporary files ("_qzform") whose names go into the caller's buffers of
// QZ_TEMP_NAME_SIZE bytes; they belong to the caller, also after a failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/runtime/qztypes.h"

class CQZFORM {
 public:
  static constexpr int QZFORM_MESSAGE_TYPE_ERROR = 0;
  static constexpr int QZFORM_MESSAGE_TYPE_REQUEST = 1;
  static constexpr int QZFORM_MESSAGE_TYPE_RESPONSE = 2;

  // Copies the address (null: empty; at most 255 characters), keeps the
  // port, reads the debug switch "_DEBUG_QZFORM".
  CQZFORM(const char* szSvrIP, ULONG ulPort);
  virtual ~CQZFORM();

  // 75501 and 75502 (one sender).
  int RegisterWebServiceApp(const char* szAppID, const char* szXMLDoc);
  int ModifyWebServiceApp(const char* szAppID, const char* szXMLDoc);
  int DoCommandWebServiceApp(std::uint32_t ulCode, const char* szAppID, const char* szXMLDoc);
  // 75503.
  int RemoveWebServiceApp(const char* szXMLDoc);
  // 75504: the application information file.
  int GetWebServiceAppInfo(const char* szXMLDoc, char* pszInfoPath);
  // 75505: the WSDL list file.
  int GetWSDLList(char* pszListPath);
  // 75506: see the source for the split of the returned files.
  int InvokeWebService(const char* szSvrID, const char* szAppID, const char* szPVFile, const char* szMappingFile,
                       const char* szAttachIndexInfo, const char* lpAttachList, char* pszRetPVFile,
                       char** ppRetFilePVList, char** ppszRetAttachIndexInfo, char** ppRetAttachList);
  // 75511: the form bound to the XML document.
  int GetXMLBoundQJF(const char* szFormFile, const char* szXMLDoc, char* pszResultForm);
  // 75512: the XML document taken from the form.
  int GetXMLFromQJF(const char* szFormFile, const char* szXMLDoc, char* pszResultXML);
  // 75513 and 75514: URL information (VyMalloc'ed, null for none) and the
  // data XML file.
  int GetHTMLPublishingInfo(const char* szFormFile, char** ppszURLInfo, char* pszDataXML);
  int GetXMLBoundHTMLPublishingInfo(const char* szFormFile, const char* szXMLDoc, char** ppszURLInfo,
                                    char* pszDataXML);
  // 75515: the form bound to the data XML.
  int GetDataBoundQJF(const char* szFormFile, const char* szDataXML, char* pszResultForm);
  // 75516: the bound form, then the result XML document.
  int GetDataBoundQJFAndXMLFromData(const char* szFormFile, const char* szDataXML, const char* szXMLDoc,
                                    char* pszResultForm, char* pszResultXML);

  // Number of slots of a path list before its first empty slot.
  static ULONG GetFileArraySize(const char* lpList);
  // Adds 1 to the process-wide sequence counter and returns the new value.
  static int GetNextSequenceID();

  char m_szSvrIP[256];
  ULONG m_ulPort;
  int fDebug;

 private:
  static std::atomic<int> nSequenceID;
};
