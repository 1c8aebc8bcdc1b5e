// One HTTP/1.0 exchange at a time over a connection of its own: the request
// line and headers built by hand (Basic authorisation for the server and a
// proxy, SOAPAction), a body from memory or a file followed by MIME
// attachment parts, and the answer either as one body (in memory or in a
// client temporary file) or as a MIME multipart answer whose parts are saved
// as client temporary files and looked up by Content-ID.
//
// With TLS selected the connection is TLS with the peer's certificate checked
// against the system's trusted authorities and the host name; a connection
// that cannot be secured fails with WT_TLS_FAILED, never falls back to plain
// text. Every connect, read and write waits at most the time-out
// (server.ini [AGENT] HTTPTimeout seconds, 60 unless set to a positive number).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/net/wire_transfer_params.h"
#include "common/runtime/qztypes.h"

// Capacity of the id and path of a recorded answer part, and of the output
// buffers of the part lookups.
inline constexpr ULONG kWTPartTextMax = 256;
// Largest answer delivered in memory (bytes).
inline constexpr ULONG kWTMaxMemoryAnswer = 100000000UL;
// At most this much of the body of an answer with an error status is kept.
inline constexpr std::size_t kWTMaxErrorAnswer = 1000000;
// Largest answer saved to files (bytes, all parts together).
inline constexpr unsigned long long kWTMaxFileAnswer = 2000000000ULL;
// Largest HTTP header and MIME header block of an answer kept while looking
// for its end.
inline constexpr std::size_t kWTMaxHeaderBytes = 65536;
// Default time-out in seconds.
inline constexpr int kWTDefaultTimeout = 60;

// One part of the last MIME answer: its Content-ID header value as received
// (angle brackets included) and the file holding its content.
struct WT_MIME_PART {
  char szID[kWTPartTextMax];
  char szFileName[kWTPartTextMax];
};

class CQZWireTransferSocket {
 public:
  CQZWireTransferSocket();
  explicit CQZWireTransferSocket(int bSSLConnect);
  CQZWireTransferSocket(const char* pszProxyIP, ULONG ulProxyPort, int bSSLConnect);
  // The part files stay on disk for their caller.
  virtual ~CQZWireTransferSocket();
  CQZWireTransferSocket(const CQZWireTransferSocket&) = delete;
  CQZWireTransferSocket& operator=(const CQZWireTransferSocket&) = delete;

  // One exchange with the body in memory (szData may be null). szCommand is
  // "POST" or "GET"; szURIServerName the host as written in the URI (with
  // ":port"), szURIFileName the path with its query; szcontenttype the whole
  // header line without CR LF. The SOAPAction header is sent when an action
  // is given or bUseSoapAction is set. Server credentials are the object's,
  // else szUserName/szpassword. With bMIMEResponse the answer's parts are
  // recorded; otherwise *ppResult receives a new copy of the answer file's
  // path (bIsPath; the caller owns string and file) or a new buffer with the
  // body and a terminating zero (null for an empty body). Buffers come from
  // VyMalloc. bConnected is ignored: every exchange connects anew.
  std::uint32_t HTTPCommand(const char* szCommand, const char* szURIServerName, const char* szURIFileName,
                            const char* szData, char** ppResult, int bIsPath, int bConnected,
                            const char* szcontenttype, const char* szSoapAction, const char* szUserName,
                            const char* szpassword, int bMIMEResponse, CQZWireTransferParams* pParams,
                            int bUseSoapAction);
  // The same with the body read from the file szFile, "Content-Type: text/xml"
  // and a SOAPAction header always.
  std::uint32_t HTTPCommandByFile(const char* szCommand, const char* szURIServerName, const char* szURIFileName,
                                  const char* szFile, char** ppResult, int bIsPath, int bConnected,
                                  const char* szcontenttype, const char* szSoapAction, int bMIMEResponse,
                                  CQZWireTransferParams* pParams);

  void SetSSLConnect(int bSSLConnect) { m_bSSLConnect = bSSLConnect != 0; }
  int GetSSLConnect() const { return m_bSSLConnect ? 1 : 0; }
  int IsProxyUsed() const { return m_bProxyUsed ? 1 : 0; }
  // Ignored for a null or empty host.
  void SetProxyInfo(const char* pszProxyIP, ULONG ulProxyPort);
  // Host into a buffer of kWTPartTextMax bytes.
  void GetProxyInfo(char* pszProxyIP, ULONG* pulProxyPort) const;
  // Each keeps copies of the non-empty arguments; an empty one keeps the earlier value.
  void SetServerAuthorization(const char* pszUserName, const char* pszPassword);
  void SetProxyAuthorization(const char* pszUserName, const char* pszPassword);

  std::uint32_t GetMIMEPartCount(ULONG* plCount) const;
  // Index from 0; WT_MIME_INVALID_PART_INDEX when out of range.
  std::uint32_t GetMIMEPartFilePath(ULONG lIndex, char* pszMIMEPartFilePath) const;
  // Exact, case-sensitive match of the id as received ("<id>");
  // WT_MIME_INVALID_PART_ID when absent.
  std::uint32_t GetMIMEPartFilePathByID(const char* pszID, char* pszMIMEPartFilePath) const;

  // Looks for pHeader in the header text without regard to case; when found,
  // *ppFinded is a new lower-case copy (VyFree) of the text after the first
  // blank that follows the match, else null. 0, or WT_SOCKET_EXCEPTION.
  // The body of the last one-body answer whose status was 400-599 (a SOAP
  // fault comes with 500), at most kWTMaxErrorAnswer bytes; empty otherwise.
  const std::string& GetErrorAnswer() const { return m_errorAnswer; }

  static std::uint32_t FindHeader(const char* pHeaderData, const char* pHeader, const char* pToken,
                                  char** ppFinded);

 private:
  struct Request;
  std::uint32_t Exchange(const Request& req, char** ppResult, int bIsPath, int bMIMEResponse);
  std::string BuildHeader(const Request& req, unsigned long long contentLength, const char* szUserName,
                          const char* szpassword) const;

  std::vector<WT_MIME_PART> m_MIMEPart;
  std::string m_errorAnswer;
  bool m_bSSLConnect = false;
  bool m_bProxyUsed = false;
  ULONG m_ulProxyPort = 80;
  std::string m_szProxyIP;
  std::string m_szProxyAuthUserName, m_szProxyAuthPassword;
  std::string m_szServerAuthUserName, m_szServerAuthPassword;
};

// Process set-up: nothing to do; kept for callers. Each returns 0.
std::uint32_t WTInit();
std::uint32_t WTUnInit();
std::uint32_t WTSSLInit();
std::uint32_t WTSSLUnInit();
// Stored only; no request depends on it.
void SetSendRequestEx(int bValue);

// The time-out of the HTTP client in seconds (read once per process).
int WTGetTimeout();
