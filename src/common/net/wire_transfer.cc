/*
 * Turns each HTTP operation into one Call record and passes it to Run, the single place that
 * splits the URI, chooses TLS and starts the exchange on the socket engine. The operations differ
 * only in the Call fields they change from the defaults, and the overloads without a SOAP action
 * forward to their longer forms with an empty text. The engine lives as long as the object, so
 * proxy settings, credentials and received parts are shared state between calls, and Run sets its
 * TLS flag anew from the URI.
 */
#include "common/net/wire_transfer.h"

#include <strings.h>

#include <cstring>

#include "common/net/qznetlog.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

constexpr const char* kTextXml = "Content-Type: text/xml";
constexpr const char* kForm = "Content-Type: application/x-www-form-urlencoded";

// Lets a unique_ptr own the texts that SplitURI hands out as raw pointers, so they go back through
// VyFree on early returns and on exceptions from the engine alike.
struct VyDeleter {
  void operator()(char* p) const { VyFree(p); }
};
using VyText = std::unique_ptr<char, VyDeleter>;

// The SOAP action header's value: none given is an empty one.
const char* Action(const char* pszSoapAction) { return pszSoapAction ? pszSoapAction : ""; }

}  // namespace

// Describes one exchange as data. The record borrows its pointers and copies no text, so
// everything it points to must stay valid until Run returns; the methods below ensure this by
// building it on the stack and running it at once.
struct CQZWireTransfer::Call {
  // A POST of data (a text, or with bIsPath the path of a file) to uri.
  Call(const char* uri_, const char* soapAction_, const char* data_, char** ppResult_, int bIsPath_,
       int bConnected_, CQZWireTransferParams* params_)
      : uri(uri_), soapAction(soapAction_), data(data_), ppResult(ppResult_), bIsPath(bIsPath_),
        bConnected(bConnected_), params(params_) {}
  // A page call: no SOAP action unless useSoapAction_ asks for one, and a
  // connected call goes on with a URI that does not split.
  static Call Page(const char* uri, const char* data, char** ppResult, int bIsPath, int bConnected,
                   int useSoapAction_) {
    // The action stays null here, while the other operations pass their action through Action and
    // so never hand over null.
    Call c(uri, nullptr, data, ppResult, bIsPath, bConnected, nullptr);
    c.useSoapAction = useSoapAction_;
    c.splitCode = false;
    c.goOnUnsplit = true;
    return c;
  }

  const char* uri = nullptr;
  const char* method = "POST";
  const char* contentType = kTextXml;
  const char* soapAction = nullptr;
  int useSoapAction = 1;
  // Selects the engine entry point. With kFile, Run passes on neither user, password nor
  // useSoapAction, so setting those fields has no effect on a file post.
  Body body = Body::kData;
  const char* data = nullptr;  // text, or the path of the file to send
  char** ppResult = nullptr;
  int bIsPath = 0;
  int bConnected = 0;
  int bMIME = 0;
  CQZWireTransferParams* params = nullptr;
  const char* user = nullptr;
  const char* password = nullptr;
  bool splitCode = true;       // a URI that cannot be split returns the split's code (else 18525)
  bool goOnUnsplit = false;    // with bConnected, go on without host and path
};

CQZWireTransfer::CQZWireTransfer() : m_pQZSocket(std::make_unique<CQZWireTransferSocket>()) {}

// The flag given here, as in the proxy constructor, lasts only until the first call whose URI gets
// past the split; Run then replaces it.
CQZWireTransfer::CQZWireTransfer(int bSSLConnect)
    : m_pQZSocket(std::make_unique<CQZWireTransferSocket>(bSSLConnect)) {}

CQZWireTransfer::CQZWireTransfer(const char* pszProxyIP, ULONG ulProxyPort, int bSSLConnect)
    : m_pQZSocket(std::make_unique<CQZWireTransferSocket>(pszProxyIP, ulProxyPort, bSSLConnect)) {}

CQZWireTransfer::~CQZWireTransfer() = default;

std::uint32_t CQZWireTransfer::Run(const Call& call) {
  // Cleared before any check, so a caller that gets an error for a null or unsplittable URI finds
  // null and not a stale pointer. The MIME operations pass no result pointer, hence the test.
  if (call.ppResult != nullptr) *call.ppResult = nullptr;
  if (call.uri == nullptr) return QZ_INVALID_URI;
  // Callers work with return codes, so an exception from the split or the engine is logged and
  // turned into a code here instead of leaving the class.
  try {
    int ssl = 0;
    char* host = nullptr;
    char* path = nullptr;
    const std::uint32_t split = SplitURI(call.uri, &ssl, &host, &path);
    // Takes ownership before the split's code is looked at, so a text left by a failed split is
    // freed too. The raw host and path stay usable below because these owners live until the
    // return.
    VyText hostText(host), pathText(path);
    // A failed split ends the call unless goOnUnsplit and bConnected are both set. GetPageByURI
    // with bConnected 1 therefore goes on with whatever host and path hold, and with 0 returns
    // QZ_INVALID_URI, while PostDataToURI returns the split's own code in both cases.
    if (split != 0 && !(call.goOnUnsplit && call.bConnected)) return call.splitCode ? split : QZ_INVALID_URI;
    // The scheme alone decides: an https URI is never sent in plain text.
    m_pQZSocket->SetSSLConnect(::strncasecmp(call.uri, "https://", 8) == 0 ? 1 : 0);
    if (call.body == Body::kFile) {
      return m_pQZSocket->HTTPCommandByFile(call.method, host, path, call.data, call.ppResult, call.bIsPath,
                                            call.bConnected, call.contentType, call.soapAction, call.bMIME,
                                            call.params);
    }
    return m_pQZSocket->HTTPCommand(call.method, host, path, call.data, call.ppResult, call.bIsPath,
                                    call.bConnected, call.contentType, call.soapAction, call.user, call.password,
                                    call.bMIME, call.params, call.useSoapAction);
  } catch (...) {
    __error("%s(%d): unhandled exception\n", __FILE__, __LINE__);
    return WT_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CQZWireTransfer::PostDataToURI(const char* pszURI, const char* pszSoapAction, const char* pszData,
                                             char** ppResult, int bIsPath, int bConnected,
                                             CQZWireTransferParams* pParams) {
  return Run(Call(pszURI, Action(pszSoapAction), pszData, ppResult, bIsPath, bConnected, pParams));
}

std::uint32_t CQZWireTransfer::PostDataToURI(const char* pszURI, const char* pszData, char** ppResult, int bIsPath,
                                             int bConnected, CQZWireTransferParams* pParams) {
  return PostDataToURI(pszURI, "", pszData, ppResult, bIsPath, bConnected, pParams);
}

std::uint32_t CQZWireTransfer::PostDataToURIWithAuth(const char* pszURI, const char* pszSoapAction,
                                                     const char* pszData, char** ppResult, int bIsPath,
                                                     int bConnected, const char* pszUserName,
                                                     const char* pszPassword) {
  // No parts can be sent along with credentials, as params is null.
  Call c(pszURI, Action(pszSoapAction), pszData, ppResult, bIsPath, bConnected, nullptr);
  c.user = pszUserName;
  c.password = pszPassword;
  // A URI that cannot be split is reported as QZ_INVALID_URI here, unlike in PostDataToURI.
  c.splitCode = false;
  return Run(c);
}

std::uint32_t CQZWireTransfer::PostDataToURIWithAuth(const char* pszURI, const char* pszData, char** ppResult,
                                                     int bIsPath, int bConnected, const char* pszUserName,
                                                     const char* pszPassword) {
  return PostDataToURIWithAuth(pszURI, "", pszData, ppResult, bIsPath, bConnected, pszUserName, pszPassword);
}

std::uint32_t CQZWireTransfer::PostDataToURIReceiveMIMEResponse(const char* pszURI, const char* pszSoapAction,
                                                                const char* pszData, int bConnected,
                                                                CQZWireTransferParams* pParams) {
  // No result pointer is passed: the answer is kept as part files, to be fetched through the MIME
  // getters after this returns 0.
  Call c(pszURI, Action(pszSoapAction), pszData, nullptr, 0, bConnected, pParams);
  c.bMIME = 1;
  return Run(c);
}

std::uint32_t CQZWireTransfer::PostDataToURIReceiveMIMEResponse(const char* pszURI, const char* pszData,
                                                                int bConnected, CQZWireTransferParams* pParams) {
  return PostDataToURIReceiveMIMEResponse(pszURI, "", pszData, bConnected, pParams);
}

std::uint32_t CQZWireTransfer::PostFileToURI(const char* pszURI, const char* pszSoapAction, const char* pszFilePath,
                                             char** ppResult, int bIsPath, int bConnected,
                                             CQZWireTransferParams* pParams) {
  Call c(pszURI, Action(pszSoapAction), pszFilePath, ppResult, bIsPath, bConnected, pParams);
  // Makes Run treat data as the path of the file to send; without it the path itself would be
  // handed over as the data to post.
  c.body = Body::kFile;
  return Run(c);
}

std::uint32_t CQZWireTransfer::PostFileToURI(const char* pszURI, const char* pszFilePath, char** ppResult,
                                             int bIsPath, int bConnected, CQZWireTransferParams* pParams) {
  return PostFileToURI(pszURI, "", pszFilePath, ppResult, bIsPath, bConnected, pParams);
}

std::uint32_t CQZWireTransfer::PostFileToURIReceiveMIMEResponse(const char* pszURI, const char* pszSoapAction,
                                                                const char* pszFilePath, int bConnected,
                                                                CQZWireTransferParams* pParams) {
  Call c(pszURI, Action(pszSoapAction), pszFilePath, nullptr, 0, bConnected, pParams);
  c.body = Body::kFile;
  c.bMIME = 1;
  // Differs from PostFileToURI, which passes the split's own code through.
  c.splitCode = false;
  return Run(c);
}

std::uint32_t CQZWireTransfer::PostFileToURIReceiveMIMEResponse(const char* pszURI, const char* pszFilePath,
                                                                int bConnected, CQZWireTransferParams* pParams) {
  return PostFileToURIReceiveMIMEResponse(pszURI, "", pszFilePath, bConnected, pParams);
}

std::uint32_t CQZWireTransfer::PostPageByURI(const char* pszURI, const char* pszParam, char** ppResult, int bIsPath,
                                             int bConnected, int bUseSoapAction) {
  Call c = Call::Page(pszURI, pszParam, ppResult, bIsPath, bConnected, bUseSoapAction);
  // Replaces only the content type; the method stays POST, and bUseSoapAction alone decides about
  // the SOAPAction header.
  c.contentType = kForm;
  return Run(c);
}

std::uint32_t CQZWireTransfer::GetPageByURI(const char* pszURI, char** ppResult, int bIsPath, int bConnected,
                                            int bUseSoapAction) {
  // A GET has no data to send, so null is passed; the content type keeps its text/xml default.
  Call c = Call::Page(pszURI, nullptr, ppResult, bIsPath, bConnected, bUseSoapAction);
  c.method = "GET";
  return Run(c);
}
