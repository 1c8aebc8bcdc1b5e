// SOAP requests between the servers of a cluster: one message written into a
// temporary file (optionally a MIME multipart message carrying files as
// further parts), posted to another server's web address, and its reply kept:
// the reply text and, for multipart replies, the files of all reply parts.
// Also the login to another server, whose session information then travels
// in every forwarded request, and the forwarding of a dump file.
//
// Message layout: SOAP 1.1 envelope; text lines end in LF, MIME lines in
// CR LF; file parts are numbered "wfileid1", "wfileid2", ... in the order of
// their references (part 0, "wfileid0", is the envelope).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/support/server_info.h"

// How a value is written: eAscii as it is (the caller supplies valid XML
// character data), eUTF8 (any other value too) converted to UTF-8 and escaped.
enum QgSOAPEncodeEnum { eAscii = 1, eUTF8 = 2 };

// One part of the last multipart reply.
struct QZ_MIME_HASH {
  char szID[256];
  char szFileName[256];
};

class CSOAPUtil {
 public:
  // uwUseServerTemp 1: temporary files in the server temporary directory,
  // 0: client temporary files.
  explicit CSOAPUtil(UWORD uwUseServerTemp);
  // The same, then Login(szSvrID); a failed login leaves no session
  // information (AddSessionInfo then returns QZ_ERROR_NO_SESSION_INFO).
  CSOAPUtil(const char* szSvrID, UWORD uwUseServerTemp);
  // Closes the message file and deletes it unless SetAutoUnlinkFileDisable
  // was called. Reply part files stay for their users.
  ~CSOAPUtil();
  CSOAPUtil(const CSOAPUtil&) = delete;
  CSOAPUtil& operator=(const CSOAPUtil&) = delete;

  std::uint32_t SetAutoUnlinkFileDisable();
  // The message file path into a buffer of at least 257 bytes.
  std::uint32_t GetFilePath(char* pszPath) const;
  // The reply text of the last post (owned; valid until the next post), or null.
  const char* GetCallbackSoapMsg() const { return m_szCallbackSoapMsg; }
  std::uint32_t GetMIMEPartCount(ULONG* pulCount) const;
  // Path of reply part lIndex (0 is the SOAP reply) into a buffer of at least
  // 256 bytes; QZ_ERROR_SOAP_INVALID_PART_INDEX when lIndex is not below the count.
  std::uint32_t GetMIMEPartFilePath(ULONG lIndex, char* pszPath) const;

  // Writing. Each returns QZ_CANNOT_WRITE_FILE when no message file is open
  // (or the file refuses bytes). The first failure that may have left part
  // of an element or file part in the file is kept: later writing does
  // nothing and returns it, CloseFile and CloseMIMEFile return it, and the
  // file is never posted. A call refused before it wrote anything (a missing
  // file, no session information) leaves the file as it was.
  std::uint32_t OpenFile();
  // Creates the message file with the multipart head and the head of part 0.
  std::uint32_t OpenMIMEFile();
  std::uint32_t StartSOAPHeaderMsg(long lVersion);
  std::uint32_t StartSOAPMsg(const char* szSOAPMethodName, UWORD uwRespRequest);
  std::uint32_t StartSOAPBodyMsg(const char* szSOAPMethodName);
  std::uint32_t AddSessionInfo();
  std::uint32_t AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, const char* szValue);
  std::uint32_t AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, char bValue);
  std::uint32_t AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, ULONG ulValue);
  std::uint32_t AddMsgCDATA(QgSOAPEncodeEnum eEncode, const char* szTagName, const char* szValue);
  std::uint32_t AddMsgCommon(const char* szMsg);
  // An empty element referring to the next numbered file part.
  std::uint32_t AddMsgFileID(const char* szTagName);
  // An empty element referring to a file part named by the file's name.
  std::uint32_t AddMsgFileIDByFilePath(const char* szTagName, const char* szFileName);
  std::uint32_t EndSOAPMsg();
  // A MIME part holding the file's bytes unchanged; bByName chooses the
  // file's name as its id instead of the next number. QZ_CANNOT_OPEN_FILE,
  // QZ_CANNOT_READ_FILE.
  std::uint32_t AddFileContent(const char* szFilePath, int bByName);
  // The closing boundary, then closes the file; QZ_CANNOT_CLOSE_FILE when none is open.
  std::uint32_t CloseMIMEFile();
  std::uint32_t CloseFile();

  // Posting: the message file (closed first when still open) or the given
  // text. Without bMIMEResponse the reply text is kept; with it every reply
  // part is kept as a file and part 0 is the reply text. 0, the HTTP client's
  // code, QZ_ERROR_SOAP_EMPTY_REPLY, QZ_ERROR_SOAP_FAULT (the reply stays
  // readable), QZ_ERROR_SOAP_EXCEPTION, file codes.
  std::uint32_t PostFileToURI(const char* szURI, int bMIMEResponse);
  std::uint32_t PostFileToURI(const char* szURI, const char* szSoapAction, int bMIMEResponse);
  std::uint32_t PostDataToURI(const char* szURI, const char* szSoapMsg, int bMIMEResponse);
  std::uint32_t PostDataToURI(const char* szURI, const char* szSoapAction, const char* szSoapMsg,
                              int bMIMEResponse);

  // Logs in to the server with that id using the account of its server
  // record and keeps the returned session information.
  // QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY when the reply holds none.
  std::uint32_t Login(const char* szSvrID);
  // The same with the account and address of the record given.
  std::uint32_t Login(const SERVERINFO& server);

 private:
  std::uint32_t Write(const std::string& text);
  // Keeps rc (when not 0) as the message file's failure; returns rc.
  std::uint32_t Keep(std::uint32_t rc);
  std::uint32_t WriteUTF8(const char* szValue, bool bEscape);
  std::uint32_t Create(bool bMIME);
  std::uint32_t Post(const char* szURI, const char* szSoapAction, const char* szSoapMsg, int bMIMEResponse);
  void ClearReply();

  char m_szSessionInfo[256] = "";
  char m_szSoapMethodName[256] = "";
  char m_szSoapMsgFile[257] = "";
  char* m_szCallbackSoapMsg = nullptr;
  std::FILE* m_fp = nullptr;
  ULONG m_ulContentID = 0;
  bool m_bAutoUnlinkFile = true;
  std::uint32_t m_ulWriteError = 0;  // first failure of the message file being written
  UWORD m_uwUseServerTemp;
  std::vector<QZ_MIME_HASH> m_MIMEPart;
  int fDebug = 0;
};

// Forwards a command to the server szSvrID: logs in there, posts the dump
// file pszDumpFile as the part of an "engineSendDumpFile" request with the
// five-digit command code, and hands back the answer dump file (the reply's
// second part) in pszAnswerFile (257 bytes); the caller deletes that file.
// QZ_NO_SUCH_ENTRY for an unknown server, QZ_INVALID_VALUE when the reply
// carries no answer part, else the failing step's code.
std::uint32_t SendDumpFileToServer(const char* szSvrID, ULONG ulCommandID, const char* pszDumpFile,
                                   char* pszAnswerFile);
// The same to the server of the record given (its address and account as
// the record holds them).
std::uint32_t SendDumpFileToServer(const SERVERINFO& server, ULONG ulCommandID, const char* pszDumpFile,
                                   char* pszAnswerFile);
