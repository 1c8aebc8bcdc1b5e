/*
 * Builds a SOAP request from named parameters, posts it and reads named values out of the reply.
 * The AddParameter forms append ready-escaped elements to m_params and register files in a part
 * list; Send wraps them in an envelope, posts it through a new wire transfer and parses the
 * answer; the GetParameter forms then look among the children of the response element. A failure
 * while adding is kept in m_lFailed, and Send returns it without connecting. Send also gives the
 * part list away, so files must be added before it. Found elements belong to m_xml and received
 * files are looked up through m_wt, so both stay until the next Send.
 */
#include "client/soap_message.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/TransService.hpp>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "common/net/wire_transfer.h"
#include "common/net/wire_transfer_params.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutcdatetime.h"
#include "common/runtime/string_crypt.h"
#include "server/support/xml_util.h"

namespace {

// The longest address and method name the constructor accepts, without the terminator: 511 bytes
// of address pass, 512 fail the message.
constexpr std::size_t kAddressMax = 511;
constexpr std::size_t kMethodMax = 255;

// A new VyMalloc copy of the text; null when out of memory.
char* NewText(const std::string& s) {
  // Taken from VyMalloc because the texts GetParameter hands out are released with VyFree, as
  // TextParameter does.
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (p != nullptr) {
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
  }
  return p;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  // At least one other character exists here, so the backward search cannot fail. A text of blanks
  // alone has already returned empty.
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string Utf8(const XMLCh* x) {
  if (x == nullptr) return "";
  xercesc::TranscodeToStr t(x, "UTF-8");
  // The result is copied out before t, which owns the converted bytes, goes out of scope.
  return std::string(reinterpret_cast<const char*>(t.str()), t.length());
}

// An absent attribute reads as an empty text, the same as an empty one. Code that must tell them
// apart asks for the attribute node, as SOAPFilePaths does.
std::string Attr(const xercesc::DOMElement* e, const char* name) {
  XMLCh* n = xercesc::XMLString::transcode(name);
  std::string v = Utf8(e->getAttribute(n));
  xercesc::XMLString::release(&n);
  return v;
}

// The whole file (the envelope part of a MIME reply); *ok false when it
// cannot be opened.
std::string ReadFileData(const std::string& path, bool* ok) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  // An empty file and one that cannot be opened both return an empty text, and *ok is what tells
  // them apart.
  if (f == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The message texts of the request.
const char kXMLTag[] = "<?xml version=\"1.0\"?>";
const char kEnvelopeHeader[] = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">";
// Ends inside the Request start tag on purpose: Envelope may add the responsetype attribute before
// kSOAPHeader2 closes the tag.
const char kSOAPHeader1[] =
    "\t<SOAP-ENV:Header>\t\t<Version>1.0</Version>\t\t<WfTransport/>\t\t<Request ResponseRequired=\"Yes\"";
const char kSOAPHeader2[] = "/></SOAP-ENV:Header>";
const char kBodyHeader[] = "\t<SOAP-ENV:Body>";
const char kBodyTail[] = "\t</SOAP-ENV:Body>";
const char kEnvelopeTail[] = "</SOAP-ENV:Envelope>";
// The start value must match the content id that MakeSOAPMessage writes for the envelope part,
// since it names the root part of the message.
const char kMimeHeader[] =
    "MIME-Version: 1.0 \r\nContent-Type: Multipart/Related; boundary=" QZ_WT_MIME_BOUNDARY
    "; type=text/xml; start=\"<MIMEENTRYPOINT>\"\r\nContent-Description: Corvane MIME SOAP Message";
// Stops right after the Content-ID label. Whoever uses it must add the id and the blank line that
// separates part headers from content.
const char kMimeBoundary[] =
    "\r\n\r\n--" QZ_WT_MIME_BOUNDARY
    "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\nContent-ID: ";

// A content id of a reply is taken up to this length.
constexpr std::size_t kContentIDMax = 253;

// Element name without its prefix.
std::string LocalName(const xercesc::DOMNode* n) {
  // SOAP-ENV:Body and any other prefix with Body both give Body, so a reply may choose its own
  // envelope prefix.
  const std::string full = Utf8(n->getNodeName());
  const std::size_t colon = full.find(':');
  return colon == std::string::npos ? full : full.substr(colon + 1);
}

// Looks at direct children only. A null parent gives null, so lookups can be chained without a
// check between them, and a null localName accepts the first element of any name.
const xercesc::DOMElement* FirstElement(const xercesc::DOMNode* parent, const char* localName) {
  for (const xercesc::DOMNode* c = parent != nullptr ? parent->getFirstChild() : nullptr; c != nullptr;
       c = c->getNextSibling())
    if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && (localName == nullptr || LocalName(c) == localName))
      return static_cast<const xercesc::DOMElement*>(c);
  return nullptr;
}

// The first descendant element of that name.
const xercesc::DOMElement* Descendant(const xercesc::DOMElement* e, const char* name) {
  if (e == nullptr) return nullptr;
  XMLCh* n = xercesc::XMLString::transcode(name);
  // The match is on the full tag name, so an element with a prefix is not found under its bare
  // name. The list belongs to the document and is not released here.
  xercesc::DOMNodeList* list = e->getElementsByTagName(n);
  xercesc::XMLString::release(&n);
  return list != nullptr && list->getLength() > 0 ? static_cast<const xercesc::DOMElement*>(list->item(0)) : nullptr;
}

}  // namespace

// Makes text fit for element content and for attributes in double quotes; an apostrophe stays as
// it is, so the result must not be put between single quotes.
std::string EncodeString(const std::string& text, bool carriageReturns) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r':
        if (carriageReturns) {
          // An XML parser turns a raw carriage return into a line feed, while a character
          // reference survives parsing. The text "a", CR, LF therefore arrives with both of its
          // line characters.
          out += "&#xD;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

std::string EncodeString(const std::string& text) { return EncodeString(text, true); }

std::string SOAPEscape(const std::string& text) { return EncodeString(text); }

// A CDATA section cannot contain its own end mark, so the text is split inside each one: a]]>b
// goes out as two adjoining sections holding a]] and >b, which read together give the original
// text.
std::string SOAPCData(const std::string& text) {
  std::string out = "<![CDATA[";
  std::size_t from = 0, at;
  while ((at = text.find("]]>", from)) != std::string::npos) {
    out += text.substr(from, at - from) + "]]]]><![CDATA[>";
    from = at + 3;
  }
  return out + text.substr(from) + "]]>";
}

// Decides for the text as a whole: if one byte sequence does not fit UTF-8, each byte of the text
// is taken as a Latin-1 character and converted.
std::string SOAPToUTF8(const std::string& text) {
  // Valid UTF-8 stays as it is.
  bool valid = true;
  for (std::size_t i = 0; i < text.size() && valid;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0
    // gives 4. A continuation byte such as 0xA9 in lead position gives 0 and ends the check.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Must come before the loop over the following bytes: a sequence cut off by the end of the
    // text clears valid, and that keeps the loop from reading past the end.
    if (n == 0 || i + n > text.size()) valid = false;
    for (std::size_t k = 1; valid && k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) valid = false;
    i += n == 0 ? 1 : n;
  }
  if (valid) return text;
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Collects the PATH attributes of all elements in document order, whatever the elements are
// called. The result is false for a null, empty or unparsable list, and paths is then empty.
bool SOAPFilePaths(const char* filePathXML, std::vector<std::string>* paths) {
  paths->clear();
  if (filePathXML == nullptr || *filePathXML == '\0') return false;
  CXMLUtil xml;
  if (xml.InitParser() != 0 || xml.LoadXML(filePathXML, false) != 0) return false;
  xercesc::DOMDocument* doc = xml.GetParser()->getDocument();
  if (doc == nullptr) return false;
  XMLCh* all = xercesc::XMLString::transcode("*");
  xercesc::DOMNodeList* list = doc->getElementsByTagName(all);
  xercesc::XMLString::release(&all);
  XMLCh* path = xercesc::XMLString::transcode("PATH");
  for (XMLSize_t i = 0; list != nullptr && i < list->getLength(); ++i) {
    const auto* e = static_cast<const xercesc::DOMElement*>(list->item(i));
    // Asking for the node keeps an element whose PATH is empty as an empty entry and skips one
    // without the attribute. The numbering of kSoapFiles parts depends on those empty entries.
    if (e->getAttributeNode(path) != nullptr) paths->push_back(Utf8(e->getAttribute(path)));
  }
  xercesc::XMLString::release(&path);
  return true;
}

// A constructor has no return code, so an overlong address or a missing or overlong method is
// noted with Fail and comes out of Send. A null address is not noted and leaves m_address empty.
CSOAPMessage::CSOAPMessage(const char* address, const char* method, long sendType, long receiveType)
    : m_sendType(sendType), m_receiveType(receiveType), m_pMIMEParams(std::make_unique<CQZWireTransferParams>()) {
  if (address != nullptr) {
    if (std::strlen(address) > kAddressMax) Fail(E_INVALIDARGUMENT);
    else m_address = address;
  }
  if (method == nullptr || std::strlen(method) > kMethodMax) Fail(E_INVALIDARGUMENT);
  else m_method = method;
  // Decided once, ignoring case. It selects TLS for the transfer and decides whether Send attaches
  // the server credentials.
  m_bSSL = m_address.size() >= 5 && strncasecmp(m_address.c_str(), "https", 5) == 0;
}

CSOAPMessage::~CSOAPMessage() = default;

// The AddParameter forms ignore this result. They can, because a failed append is noted with Fail
// and keeps an incomplete request from being sent.
bool CSOAPMessage::Append(const std::string& text) {
  try {
    m_params += text;
    return true;
  } catch (const std::bad_alloc&) {
    error("%s(%d): In AddString(), malloc(%lu) = NULL. Internal error. Contact Vendor.\n", QZSourceName(__FILE__),
          __LINE__, static_cast<unsigned long>(m_params.size() + text.size() + 1));
  } catch (...) {
    error("%s(%d): In AddString(), caught an unknown exception.\n", QZSourceName(__FILE__), __LINE__);
  }
  Fail(QZ_INSUFFICIENT_MEMORY);
  return false;
}

void CSOAPMessage::AddPart(const std::string& cid, const std::string& path) {
  // The list is null once Send has taken it, so a file added after that fails the message as well.
  if (m_pMIMEParams == nullptr || m_pMIMEParams->Add(cid.c_str(), path.c_str(), kWTPartFile, 1) != 0) {
    // The file cannot be read or compressed: the request would be cut short.
    Fail(WT_FILE_OPEN_FAILED);
  }
}

// A missing name adds nothing and returns 1. A null or empty value gives an empty element for
// every kind, so an empty path under kSoapFile creates neither a reference nor a part.
long CSOAPMessage::AddParameter(const char* name, const char* value, long kind) {
  if (name == nullptr || *name == '\0') return 1;
  const std::string n = name;
  if (value == nullptr || *value == '\0') {
    Append("<" + n + "/>");
    return 0;
  }
  const std::string v = value;
  switch (kind) {
    case kSoapScrambled: {
      // Checked before enciphering, and nothing is appended on either failure, so the element
      // never goes out with a partial value.
      if (v.size() > QZ_MAX_LONG_STRING) {
        Fail(E_PASSWORD_TOO_LONG);
        return E_PASSWORD_TOO_LONG;
      }
      char digits[QZ_CRYPT_TEXT_SIZE] = "";
      const std::uint32_t rc = SAEncipher(value, digits);
      if (rc != 0) {
        Fail(static_cast<long>(rc));
        return static_cast<long>(rc);
      }
      Append("<" + n + ">" + digits + "</" + n + ">");
      std::memset(digits, 0, sizeof digits);
      return 0;
    }
    case kSoapCDATA:
      Append("<" + n + ">" + SOAPCData(v) + "</" + n + ">");
      return 0;
    case kSoapFile: {
      const std::string cid = EncodeString(n);
      Append("<" + n + " href=\"cid:" + cid + "\"/>");
      // The part is registered under the plain name while the reference carries the escaped one;
      // the receiver's parser undoes the escaping, and the two ids match.
      AddPart(n, v);
      // AddPart returns nothing, so its outcome is read back from m_lFailed.
      return m_lFailed == WT_FILE_OPEN_FAILED ? static_cast<long>(WT_FILE_OPEN_FAILED) : 0L;
    }
    case kSoapFiles: {
      // Parts are numbered by their place in the list, empty paths
      // included, so that the host sees the caller's positions.
      std::vector<std::string> paths;
      // The result is not needed: a list that cannot be parsed leaves paths empty, and the element
      // goes out without references.
      SOAPFilePaths(value, &paths);
      std::string e = "<" + n + ">";
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty()) continue;
        // For the name APPS and the paths a, empty, c, the ids are APPS1 and APPS3.
        const std::string cid = n + std::to_string(i + 1);
        e += "<MIMEFile href=\"cid:" + EncodeString(cid) + "\"/>";
        AddPart(cid, paths[i]);
      }
      Append(e + "</" + n + ">");
      // Returns 0 even when a part could not be added; that failure is in m_lFailed and Send
      // reports it.
      return 0;
    }
    case kSoapBase64: {
      Base64Coder coder;
      coder.Encode(value, static_cast<long>(v.size()));
      Append("<" + n + ">" + coder.EncodedMessage() + "</" + n + ">");
      return 0;
    }
    case kSoapUTF8:
      // The envelope declares no encoding, so a parser reads it as UTF-8. This kind converts other
      // bytes first, whereas the default kind only escapes them.
      Append("<" + n + ">" + EncodeString(SOAPToUTF8(v)) + "</" + n + ">");
      return 0;
    default:  // kind 0 and any other kind
      Append("<" + n + ">" + EncodeString(v) + "</" + n + ">");
      return 0;
  }
}

// Writes the value as unsigned 32-bit, so -1 goes out as 4294967295. The inner cast drops the
// upper half where long has 64 bits, which also keeps the text to ten digits. A missing name
// returns 0 here, unlike in the text and bool forms.
long CSOAPMessage::AddParameter(const char* name, long value) {
  if (name == nullptr || *name == '\0') return 0;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
  Append(std::string("<") + name + ">" + digits + "</" + name + ">");
  return 0;
}

long CSOAPMessage::AddParameter(const char* name, bool value) {
  if (name == nullptr || *name == '\0') return 1;
  // These are the words the bool form of GetParameter understands.
  Append(std::string("<") + name + ">" + (value ? "TRUE" : "FALSE") + "</" + name + ">");
  return 0;
}

std::string Date2String(double value) {
  const CUTCOleDateTime dt(value);
  // An invalid date gives an empty text, so the double form of AddParameter then writes an element
  // without content.
  return dt.GetStatus() == CQZOleDateTime::valid ? std::string(dt.FormatUTC("%Y/%m/%d %H:%M:%S")) : std::string();
}

long CSOAPMessage::AddParameter(const char* name, double value) {
  if (name == nullptr || *name == '\0') return 0;
  Append(std::string("<") + name + ">" + Date2String(value) + "</" + name + ">");
  return 0;
}

long CSOAPMessage::AddParameter(const char* name, char value) {
  if (name == nullptr || *name == '\0') return 0;
  // Goes through EncodeString because the single character may itself be markup, such as an
  // ampersand.
  Append(std::string("<") + name + ">" + EncodeString(std::string(1, value)) + "</" + name + ">");
  return 0;
}

std::string CSOAPMessage::Envelope() const {
  std::string e = std::string(kXMLTag) + kEnvelopeHeader + kSOAPHeader1;
  if (m_receiveType == 1) e += " responsetype=\"MIME\"";
  // m_params goes in unescaped because each AddParameter has already escaped its value; escaping
  // here would destroy the element tags.
  e += std::string(kSOAPHeader2) + kBodyHeader + "<" + m_method + ">" + m_params + "</" + m_method + ">" + kBodyTail +
       kEnvelopeTail;
  return e;
}

// Send type 1 puts the envelope into a MIME body as its first part, and other types send the bare
// envelope. The parts are counted in m_pMIMEParams, so this must run while the message still owns
// the list.
std::string CSOAPMessage::MakeSOAPMessage() const {
  if (m_sendType != 1) return Envelope();
  long parts = 0;
  if (m_pMIMEParams != nullptr) m_pMIMEParams->GetSize(&parts);
  std::string b = std::string(kMimeHeader) + kMimeBoundary + "<MIMEENTRYPOINT>\r\n\r\n" + Envelope();
  // Without file parts the body closes here; the wire transfer closes it
  // after the parts otherwise.
  if (parts == 0) b += kWTMimeClosing;
  return b;
}

// Returns, in this order of checks, a failure noted while adding, the code of the transfer, a
// parse error, or the fault code of a MIME reply. A fault in a plain reply still returns 0 and is
// found only in m_lErrorCode.
long CSOAPMessage::Send() {
  m_reply.clear();
  m_lErrorCode = 0;
  m_lMIMEPartCount = 0;
  m_bParsed = false;
  // Points into the document held by m_xml, so it is cleared together with it.
  m_response = nullptr;
  m_xml.reset();
  // The part list goes with this Send, whatever its outcome.
  const std::string body = m_lFailed == 0 ? MakeSOAPMessage() : std::string();
  // Moved only after the body was built: with the list gone, MakeSOAPMessage would count no parts
  // and close the MIME body too early.
  std::unique_ptr<CQZWireTransferParams> parts = std::move(m_pMIMEParams);
  if (m_lFailed != 0) return m_lFailed;
  long partCount = 0;
  if (parts != nullptr) parts->GetSize(&partCount);
  CQZWireTransferParams* pParams = partCount > 0 ? parts.get() : nullptr;

  const SASoapSettings s = SAGetSoapSettings();
  // Each Send gets its own transfer. Replacing m_wt ends the lookup of files received by an
  // earlier Send, so their paths must be fetched before sending again.
  m_wt = s.proxyAddress.empty()
             ? std::make_unique<CQZWireTransfer>(m_bSSL ? 1 : 0)
             : std::make_unique<CQZWireTransfer>(s.proxyAddress.c_str(), static_cast<ULONG>(s.proxyPort), m_bSSL ? 1 : 0);
  if (!s.serverUser.empty()) {
    // Server credentials travel only inside a verified TLS connection.
    if (m_bSSL) m_wt->SetServerAuthorization(s.serverUser.c_str(), s.serverPassword.c_str());
    else
      info("%s(%d): %s: server authorization left out of a request to an http address\n", QZSourceName(__FILE__),
           __LINE__, m_method.c_str());
  }
  // Proxy credentials are used only when a proxy address is set, since otherwise there is no proxy
  // to receive them.
  if (!s.proxyUser.empty() && !s.proxyAddress.empty())
    m_wt->SetProxyAuthorization(s.proxyUser.c_str(), s.proxyPassword.c_str());

  bool mime = m_receiveType == 1;
  if (mime) {
    const std::uint32_t rc = m_wt->PostDataToURIReceiveMIMEResponse(m_address.c_str(), body.c_str(), 0, pParams);
    if (rc != 0) return static_cast<long>(rc);
    ULONG count = 0;
    char path[kWTPartTextMax] = "";
    // Part 0 is the envelope, so a MIME reply without any part cannot be answered from and counts
    // as an error.
    if (m_wt->GetMIMEPartCount(&count) != 0 || count == 0 || m_wt->GetMIMEPartFilePath(0, path) != 0)
      return WT_MIME_INVALID_PART_INDEX;
    bool ok = false;
    // The envelope is needed only in memory. Its file is removed right after reading, while the
    // files of the other parts stay for GetParameter to hand out.
    m_reply = ReadFileData(path, &ok);
    ::unlink(path);
    if (!ok) return -1;
    // The envelope is not counted: three received parts give 2.
    m_lMIMEPartCount = static_cast<long>(count) - 1;
  } else {
    char* result = nullptr;
    const std::uint32_t rc = m_wt->PostDataToURI(m_address.c_str(), body.c_str(), &result, 0, 0, pParams);
    if (rc != 0) {
      // The transfer may have set a result despite its error code, so it is released on this path
      // too.
      VyFree(result);
      return static_cast<long>(rc);
    }
    if (result != nullptr) m_reply = result;
    VyFree(result);
  }
  parts.reset();  // the compressed copies are no longer needed

  m_xml = std::make_unique<CXMLUtil>();
  if (m_xml->InitParser() != 0 || m_xml->LoadXML(m_reply.c_str(), false) != 0) {
    // m_bParsed is still false here, so later GetParameter calls find no element instead of
    // searching a broken document.
    m_xml.reset();
    m_lMIMEPartCount = 0;
    return QZ_ERROR_XML_PARSE;
  }
  // The response element: the first child of the body that is neither a
  // fault nor a bare fault code.
  xercesc::DOMDocument* doc = m_xml->GetParser()->getDocument();
  const xercesc::DOMElement* envelope = doc != nullptr ? doc->getDocumentElement() : nullptr;
  const xercesc::DOMElement* soapBody = FirstElement(envelope, "Body");
  for (const xercesc::DOMNode* c = soapBody != nullptr ? soapBody->getFirstChild() : nullptr; c != nullptr;
       c = c->getNextSibling()) {
    if (c->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
    const std::string local = LocalName(c);
    if (local != "Fault" && local != "faultcode") {
      // A plain pointer into the tree owned by m_xml, valid until the next Send or the end of the
      // message. If the body holds nothing but faults it stays null and lookups find nothing.
      m_response = c;
      break;
    }
  }
  // The fault code is the first faultcode element of the reply wherever it
  // stands: inside a Fault element, beside the response element in the
  // body, or among the results. A text that only reads "<faultcode>" (an
  // escaped value or a CDATA section) is no element and sets nothing.
  const xercesc::DOMElement* code = Descendant(envelope, "faultcode");
  m_bParsed = true;
  if (code != nullptr) {
    // Blanks around the number are dropped, and a text that does not start with a number gives 0,
    // which counts as no error.
    m_lErrorCode = std::atol(Trim(Utf8(code->getTextContent())).c_str());
    if (m_lErrorCode != 0)
      error("%s(%d): %s: error %ld\n", QZSourceName(__FILE__), __LINE__, m_method.c_str(), m_lErrorCode);
    // With m_bKeepFaulted set the parsed reply stays, so results sent along with the fault can
    // still be read.
    if (mime && m_bKeepFaulted) return m_lErrorCode;
    if (mime) {
      // A MIME reply with a fault code answers nothing more.
      m_bParsed = false;
      m_response = nullptr;
      m_reply.clear();
      m_xml.reset();
      // A fault code element holding 0 still discards the reply and returns 0, but the part count
      // is kept.
      if (m_lErrorCode != 0) m_lMIMEPartCount = 0;
      return m_lErrorCode;
    }
  }
  return 0;
}

// Searches the direct children of the response element and compares full names, prefix included,
// unlike LocalName. Before a successful Send, or after a discarded fault, it returns null, which
// callers treat as a missing parameter.
const void* CSOAPMessage::Find(const char* name) const {
  if (!m_bParsed || m_response == nullptr) return nullptr;
  const auto* response = static_cast<const xercesc::DOMNode*>(m_response);
  const std::string wanted = name;
  for (const xercesc::DOMNode* c = response->getFirstChild(); c != nullptr; c = c->getNextSibling())
    if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && Utf8(c->getNodeName()) == wanted) return c;
  return nullptr;
}

std::string CSOAPMessage::PartPath(const std::string& cid) const {
  if (m_wt == nullptr || cid.empty()) return "";
  char path[kWTPartTextMax] = "";
  // Content ids are registered in angle brackets while references lack them. The cut to 253 leaves
  // 255 characters with both brackets.
  const std::string id = "<" + cid.substr(0, kContentIDMax) + ">";
  if (m_wt->GetMIMEPartFilePathByID(id.c_str(), path) != 0) return "";
  path[sizeof path - 1] = '\0';
  return path;
}

// Turns the file references under one element into a list of local paths. Child elements without a
// cid reference are skipped.
long CSOAPMessage::MakeFilesXML(const void* element, char** value) const {
  const auto* e = static_cast<const xercesc::DOMElement*>(element);
  long rc = 0;
  std::string list = "<FILES>";
  for (const xercesc::DOMNode* c = e->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
    const std::string href = Attr(static_cast<const xercesc::DOMElement*>(c), "href");
    if (href.compare(0, 4, "cid:") != 0) continue;
    const std::string path = PartPath(href.substr(4));
    if (path.empty()) {
      // The first unknown part ends the list, but the paths found so far are still handed out with
      // this code. The caller therefore has a text to free even though the result is not 0.
      rc = WT_MIME_INVALID_PART_ID;
      break;
    }
    list += "<FILE PATH=\"" + EncodeString(path) + "\"/>";
  }
  list += "</FILES>";
  char* p = NewText(list);
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  *value = p;
  return rc;
}

// A missing element is answered by kind: kSoapFile returns 1 and kSoapFiles returns 0, both
// leaving *value alone, while text kinds set *value to null and return 0. A caller should
// therefore start with a null pointer.
long CSOAPMessage::GetParameter(const char* name, char** value, long kind) {
  if (name == nullptr || *name == '\0') return 1;
  if (value == nullptr) return E_INVALIDARGUMENT;
  const auto* e = static_cast<const xercesc::DOMElement*>(Find(name));
  if (kind == kSoapFile) {
    if (e == nullptr) return 1;
    const std::string href = Attr(e, "href");
    if (href.compare(0, 4, "cid:") != 0) return 1;
    const std::string path = PartPath(href.substr(4));
    if (path.empty()) return WT_MIME_INVALID_PART_ID;
    char* p = NewText(path);
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    *value = p;
    return 0;
  }
  if (kind == kSoapFiles) {
    if (e == nullptr) return 0;
    return MakeFilesXML(e, value);
  }
  if (e == nullptr) {
    *value = nullptr;
    return 0;
  }
  // An element that is present but empty gives an empty text, not null, which is how a caller
  // tells it from a missing one.
  char* p = NewText(Trim(Utf8(e->getTextContent())));
  if (p == nullptr) {
    error("%s(%d): In GetXMLValue(), malloc() = NULL. Internal Error. Contact Vendor.\n", QZSourceName(__FILE__),
          __LINE__);
    *value = nullptr;
    return QZ_INSUFFICIENT_MEMORY;
  }
  *value = p;
  return 0;
}

namespace {

// A parameter read as text and handed to convert (null when missing), the
// text freed; 1 for a missing name.
template <class Convert>
long TextParameter(CSOAPMessage& message, const char* name, Convert&& convert) {
  if (name == nullptr || *name == '\0') return 1;
  char* text = nullptr;
  // The code is not checked because text stays or becomes null on failure, and convert treats null
  // as a missing value. The text is freed right after convert, so convert must not keep the
  // pointer.
  message.GetParameter(name, &text, kSoapText);
  convert(text);
  VyFree(text);
  return 0;
}

}  // namespace

long CSOAPMessage::GetParameter(const char* name, long* value) {
  return TextParameter(*this, name, [&](const char* text) {
    // A missing element and a text without a leading number both read as 0; a null value pointer
    // is tolerated and skips the store.
    if (value != nullptr) *value = text != nullptr ? std::atol(text) : 0;
  });
}

long CSOAPMessage::GetParameter(const char* name, bool* value) {
  return TextParameter(*this, name, [&](const char* text) {
    // Only TRUE, in any case, reads as true. A missing element or another word such as 1 or yes
    // gives false.
    if (value != nullptr) *value = text != nullptr && strcasecmp(text, "TRUE") == 0;
  });
}

long CSOAPMessage::GetParameter(const char* name, double* value) {
  return TextParameter(*this, name, [&](const char* text) {
    // Stays 0 for a missing, empty or invalid date, so these cases look alike to the caller.
    double d = 0;
    if (text != nullptr && *text != '\0') {
      CUTCOleDateTime dt;
      dt.ParseUTCDateTime(text);
      if (dt.GetStatus() == CQZOleDateTime::valid) d = static_cast<double>(dt);
    }
    if (value != nullptr) *value = d;
  });
}
