// The HTTP client the rest of the system calls. Each operation takes a full
// URI ("http://host[:port]/path" or "https://..."), splits it and hands one
// exchange to its socket engine with a fixed method, content type and
// SOAPAction policy. An https URI is always sent over verified TLS.
//
// Results: 0, QZ_INVALID_URI for a null URI (or one that cannot be split),
// QZ_INSUFFICIENT_MEMORY, WT_UNHANDLED_EXCEPTION, else the engine's code
// (HTTP status 400-599 of a one-body answer gives the status plus 17900).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/net/wire_transfer_params.h"
#include "common/net/wire_transfer_socket.h"

class CQZWireTransfer {
 public:
  CQZWireTransfer();
  explicit CQZWireTransfer(int bSSLConnect);
  CQZWireTransfer(const char* pszProxyIP, ULONG ulProxyPort, int bSSLConnect);
  virtual ~CQZWireTransfer();
  CQZWireTransfer(const CQZWireTransfer&) = delete;
  CQZWireTransfer& operator=(const CQZWireTransfer&) = delete;

  // POST of the data (then the parts) as text/xml with the SOAP action, or
  // with an empty SOAPAction; the answer as one body.
  std::uint32_t PostDataToURI(const char* pszURI, const char* pszSoapAction, const char* pszData, char** ppResult,
                              int bIsPath, int bConnected, CQZWireTransferParams* pParams);
  std::uint32_t PostDataToURI(const char* pszURI, const char* pszData, char** ppResult, int bIsPath,
                              int bConnected, CQZWireTransferParams* pParams);
  // The same without parts, with Basic authorisation by the object's
  // credentials, else the given user and password.
  std::uint32_t PostDataToURIWithAuth(const char* pszURI, const char* pszSoapAction, const char* pszData,
                                      char** ppResult, int bIsPath, int bConnected, const char* pszUserName,
                                      const char* pszPassword);
  std::uint32_t PostDataToURIWithAuth(const char* pszURI, const char* pszData, char** ppResult, int bIsPath,
                                      int bConnected, const char* pszUserName, const char* pszPassword);
  // POST of the data and parts; the answer's MIME parts are kept as files
  // (GetMIMEPartCount, GetMIMEPartFilePath, GetMIMEPartFilePathByID).
  std::uint32_t PostDataToURIReceiveMIMEResponse(const char* pszURI, const char* pszSoapAction,
                                                 const char* pszData, int bConnected,
                                                 CQZWireTransferParams* pParams);
  std::uint32_t PostDataToURIReceiveMIMEResponse(const char* pszURI, const char* pszData, int bConnected,
                                                 CQZWireTransferParams* pParams);
  // POST of a file's content (then the parts).
  std::uint32_t PostFileToURI(const char* pszURI, const char* pszSoapAction, const char* pszFilePath,
                              char** ppResult, int bIsPath, int bConnected, CQZWireTransferParams* pParams);
  std::uint32_t PostFileToURI(const char* pszURI, const char* pszFilePath, char** ppResult, int bIsPath,
                              int bConnected, CQZWireTransferParams* pParams);
  std::uint32_t PostFileToURIReceiveMIMEResponse(const char* pszURI, const char* pszSoapAction,
                                                 const char* pszFilePath, int bConnected,
                                                 CQZWireTransferParams* pParams);
  std::uint32_t PostFileToURIReceiveMIMEResponse(const char* pszURI, const char* pszFilePath, int bConnected,
                                                 CQZWireTransferParams* pParams);
  // POST of form text as application/x-www-form-urlencoded; an empty
  // SOAPAction only with bUseSoapAction.
  std::uint32_t PostPageByURI(const char* pszURI, const char* pszParam, char** ppResult, int bIsPath,
                              int bConnected, int bUseSoapAction);
  // GET (Content-Length 0, text/xml).
  std::uint32_t GetPageByURI(const char* pszURI, char** ppResult, int bIsPath, int bConnected,
                             int bUseSoapAction);

  void SetSSLConnect(int bSSLConnect) { m_pQZSocket->SetSSLConnect(bSSLConnect); }
  int GetSSLConnect() const { return m_pQZSocket->GetSSLConnect(); }
  void SetProxyInfo(const char* pszProxyIP, ULONG ulProxyPort) { m_pQZSocket->SetProxyInfo(pszProxyIP, ulProxyPort); }
  void GetProxyInfo(char* pszProxyIP, ULONG* pulProxyPort) const { m_pQZSocket->GetProxyInfo(pszProxyIP, pulProxyPort); }
  int IsProxyUsed() const { return m_pQZSocket->IsProxyUsed(); }
  void SetServerAuthorization(const char* pszUserName, const char* pszPassword) {
    m_pQZSocket->SetServerAuthorization(pszUserName, pszPassword);
  }
  void SetProxyAuthorization(const char* pszUserName, const char* pszPassword) {
    m_pQZSocket->SetProxyAuthorization(pszUserName, pszPassword);
  }
  // The body of the last answer with an error status (400-599), bounded;
  // empty after any other outcome.
  const std::string& GetErrorAnswer() const { return m_pQZSocket->GetErrorAnswer(); }
  std::uint32_t GetMIMEPartCount(ULONG* plCount) const { return m_pQZSocket->GetMIMEPartCount(plCount); }
  // Index from 0 (part 0 of a SOAP answer is its envelope); the path goes
  // into a buffer of kWTPartTextMax bytes.
  std::uint32_t GetMIMEPartFilePath(ULONG lIndex, char* pszMIMEPartFilePath) const {
    return m_pQZSocket->GetMIMEPartFilePath(lIndex, pszMIMEPartFilePath);
  }
  // The id with its angle brackets ("<id>").
  std::uint32_t GetMIMEPartFilePathByID(const char* pszID, char* pszMIMEPartFilePath) const {
    return m_pQZSocket->GetMIMEPartFilePathByID(pszID, pszMIMEPartFilePath);
  }

 private:
  enum class Body { kData, kFile };
  struct Call;
  std::uint32_t Run(const Call& call);

  std::unique_ptr<CQZWireTransferSocket> m_pQZSocket;
};
