// One SOAP 1.2 request of the client library to the SOAP host and its reply.
// The request is the envelope (header with Version, WfTransport and Request,
// body with one element named after the method holding the parameters in
// the order they were added), sent plain or as the first part
// "<MIMEENTRYPOINT>" of a multipart/related body; file parameters follow as
// further gzip-compressed parts, compressed when they are added. The reply
// is parsed as XML and a result is found only as a child element of its own
// name of the response element (a text that merely holds "<Name>" never
// answers for it). The fault code is the first faultcode element anywhere
// in the reply (in a Fault element or beside the results); a plain reply
// stays readable also when it carries one, the envelope of a MIME reply
// with one is dropped.
// The further parts of a MIME reply arrive gzip-compressed and are kept
// uncompressed as local files under client temporary names.
//
// Texts are escaped, CDATA sections split at "]]>". Secrets (kind 1) travel
// whole in the long scrambled form that DecryptString reverses: at most 256
// characters, a longer one fails the message with 19036 and nothing is sent.
// A part that cannot be compressed, or a text that cannot be grown, fails
// the message: Send then posts nothing. A fault is logged with its code and
// the method only, never with the reply.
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

class CQZWireTransferParams;

class CSOAPMessage {
 public:
  // address at most 511 characters, method at most 255 (longer ones fail
  // the message with 19000 at Send, nothing sent); types 0 plain, 1 MIME.
  CSOAPMessage(const char* address, const char* method, long sendType, long receiveType);
  ~CSOAPMessage();
  CSOAPMessage(const CSOAPMessage&) = delete;
  CSOAPMessage& operator=(const CSOAPMessage&) = delete;

  // Text kinds: 0; 1 for a null or empty name (nothing appended); 19036
  // for a secret that is too long, 18516 for a file that cannot be
  // compressed (the message then fails).
  long AddParameter(const char* name, const char* value, long kind);
  // A number as unsigned 32-bit decimal ("%lu": -1 is 4294967295).
  long AddParameter(const char* name, long value);
  long AddParameter(const char* name, int value) { return AddParameter(name, static_cast<long>(value)); }
  // "TRUE" or "FALSE"; 1 for a null or empty name.
  long AddParameter(const char* name, bool value);
  // A date (days since 1899-12-30, local time) as its UTC moment
  // "%Y/%m/%d %H:%M:%S"; an invalid date as the empty text.
  long AddParameter(const char* name, double value);
  // A single character (the letter of an enumeration).
  long AddParameter(const char* name, char value);

  // Posts the request. 0 (also for a plain reply with a fault code); the HTTP
  // layer's code; the fault code of a MIME reply's envelope; 18538 for a
  // MIME reply without any part, -1 when its envelope cannot be read; 4500
  // for a reply that is not XML; a failure the message kept while it was
  // built (then nothing is posted). The file parts are released by Send.
  long Send();
  long GetErrorCode() const { return m_lErrorCode; }
  // Keeps the envelope of a MIME reply with a fault code readable (for the
  // operations that read their results also on a fault).
  void KeepFaultedReply() { m_bKeepFaulted = true; }
  // Parts of the last MIME reply after the envelope.
  long GetMIMEPartCount() const { return m_lMIMEPartCount; }
  // Kind 0 (and 1, 2, 5, 6): the element's text in a new buffer, trimmed,
  // null when the element is missing. Kind 3: the path of the part the
  // element's href names, unchanged when missing (1, or 18539). Kind 4: a
  // "<FILES>" list of the parts the element's MIMEFile children name,
  // closed at the first id without a part (18539); unchanged when the
  // element is missing. 0, or 1 for a null or empty name, 2000 out of
  // memory.
  long GetParameter(const char* name, char** value, long kind);
  // A number (atol of the text), 0 when missing.
  long GetParameter(const char* name, long* value);
  // True for "TRUE" in any case, else false (also when missing).
  long GetParameter(const char* name, bool* value);
  // A UTC moment "Y/M/D h:m:s" or "Y-M-D h:m:s" as local days since
  // 1899-12-30; 0 when missing or not a moment.
  long GetParameter(const char* name, double* value);

  // The envelope as Send would post it (for logs and tests).
  std::string Envelope() const;
  // The body as Send would post it before the file parts.
  std::string MakeSOAPMessage() const;
  std::string Body() const { return MakeSOAPMessage(); }
  // The reply text (envelope) of the last Send.
  const std::string& Reply() const { return m_reply; }

 private:
  void Fail(long rc) {
    if (m_lFailed == 0) m_lFailed = rc;
  }
  // Appends a text to the parameters; false (and the message failed) when
  // it cannot be grown.
  bool Append(const std::string& text);
  // Adds a file part under that content id, compressed now.
  void AddPart(const std::string& cid, const std::string& path);
  // The child element of that name of the reply's response element, or null.
  const void* Find(const char* name) const;
  std::string PartPath(const std::string& cid) const;
  // The "<FILES>" list of the parts the MIMEFile children of a reply
  // element name, in a new buffer; closed at the first id without a part
  // (18539).
  long MakeFilesXML(const void* element, char** value) const;

  std::string m_address, m_method;
  long m_sendType, m_receiveType;
  bool m_bSSL = false;
  std::string m_params;
  std::unique_ptr<CQZWireTransferParams> m_pMIMEParams;
  long m_lFailed = 0;
  long m_lErrorCode = 0;
  long m_lMIMEPartCount = 0;
  std::string m_reply;
  std::unique_ptr<CQZWireTransfer> m_wt;
  std::unique_ptr<CXMLUtil> m_xml;
  const void* m_response = nullptr;  // the response element of the parsed reply
  bool m_bParsed = false;
  bool m_bKeepFaulted = false;
};

// Helpers shared with the SOAP host: the text escaped for element content
// ("&", "<", ">", the double quote and CR as references), and the CDATA
// form with every "]]>" split across two sections.
std::string EncodeString(const std::string& text);
// The same, CR escaped only when asked (an attribute of a file list keeps it).
std::string EncodeString(const std::string& text, bool carriageReturns);
std::string SOAPEscape(const std::string& text);  // the same as EncodeString
std::string SOAPCData(const std::string& text);
// A date (days since 1899-12-30, local time) as its UTC moment
// "%Y/%m/%d %H:%M:%S"; the empty text for an invalid date.
std::string Date2String(double value);
// The local-code-page text as UTF-8: valid UTF-8 stays, other bytes are
// taken as Latin-1.
std::string SOAPToUTF8(const std::string& text);
// The PATH values of a file-path XML text in document order, empty ones
// included; false when the text does not parse.
bool SOAPFilePaths(const char* filePathXML, std::vector<std::string>* paths);
