// One SOAP 1.2 request of the client library to the SOAP host and its reply.
// The request is the envelope (header with Version, WfTransport and Request,
// body with one element named after the method holding the parameters in
// the order they were added), sent plain or as the first part
// "<MIMEENTRYPOINT>" of a multipart/related body; file parameters follow as
// further parts. The reply is parsed as XML, so a result is found only as an
// element of its own name (a text that merely holds "<Name>" never answers
// for it); a plain reply or the envelope of a MIME reply stays readable also
// when it carries a fault code. The further parts of a MIME reply arrive
// gzip-compressed and are kept uncompressed as local files.
//
// Texts are escaped, CDATA sections split at "]]>". Secrets (kind 1) travel
// whole in the long scrambled form that DecryptString reverses: at most 256
// characters, a longer one fails the message with 19036 and nothing is sent.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CQZWireTransfer;
class CXMLUtil;

// Parameter and result kinds.
enum SOAPKind : long {
  kSoapText = 0,
  kSoapScrambled = 1,
  kSoapCDATA = 2,
  kSoapFile = 3,
  kSoapFiles = 4,
  kSoapBase64 = 5,
  kSoapUTF8 = 6,
};

class CSOAPMessage {
 public:
  // address at most 511 characters, method at most 255 (longer ones fail
  // the message with 19000 at Send, nothing sent); types 0 plain, 1 MIME.
  CSOAPMessage(const char* address, const char* method, long sendType, long receiveType);
  ~CSOAPMessage();
  CSOAPMessage(const CSOAPMessage&) = delete;
  CSOAPMessage& operator=(const CSOAPMessage&) = delete;

  // 0; 1 for a null or empty name (nothing appended); 19036 for a secret
  // that is too long, 19000 for an unknown kind (the message then fails).
  long AddParameter(const char* name, const char* value, long kind);
  long AddParameter(const char* name, long value);
  // Posts the request. 0 (also for a plain reply with a fault code); the HTTP
  // layer's code; the fault code of a MIME reply's envelope; 4500 for a
  // reply that is not XML; a failure the message kept while it was built.
  long Send();
  long GetErrorCode() const { return m_lErrorCode; }
  // Kind 0 (and 1, 2, 5, 6): the element's text in a new buffer, trimmed,
  // null when the element is missing. Kind 3: the path of the part the
  // element's href names, unchanged when missing (1, or 18539). Kind 4: a
  // "<FILES>" list of the parts the element's MIMEFile children name. 0, or
  // 1 for a null or empty name, 2000 out of memory.
  long GetParameter(const char* name, char** value, long kind);
  long GetParameter(const char* name, long* value);

  // The envelope as Send would post it (for logs and tests).
  std::string Envelope() const;
  // The body as Send would post it before the file parts.
  std::string Body() const;
  // The reply text (envelope) of the last Send.
  const std::string& Reply() const { return m_reply; }

 private:
  void Fail(long rc) {
    if (m_lFailed == 0) m_lFailed = rc;
  }
  // The first element of that tag name in the parsed reply, or null.
  const void* Find(const char* name) const;
  std::string PartPath(const std::string& cid) const;

  std::string m_address, m_method;
  long m_sendType, m_receiveType;
  bool m_bSSL = false;
  std::string m_params;
  std::vector<std::pair<std::string, std::string>> m_parts;  // content id, path
  long m_lFailed = 0;
  long m_lErrorCode = 0;
  std::string m_reply;
  std::unique_ptr<CQZWireTransfer> m_wt;
  std::unique_ptr<CXMLUtil> m_xml;
  bool m_bParsed = false;
};

// Helpers shared with the SOAP host: the text escaped for element content,
// and the CDATA form with every "]]>" split across two sections.
std::string SOAPEscape(const std::string& text);
std::string SOAPCData(const std::string& text);
// The local-code-page text as UTF-8: valid UTF-8 stays, other bytes are
// taken as Latin-1.
std::string SOAPToUTF8(const std::string& text);
