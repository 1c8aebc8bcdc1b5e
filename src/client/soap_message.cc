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
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/support/xml_util.h"

namespace {

constexpr std::size_t kAddressMax = 511;
constexpr std::size_t kMethodMax = 255;

// A new VyMalloc copy of the text; null when out of memory.
char* NewText(const std::string& s) {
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
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string Utf8(const XMLCh* x) {
  if (x == nullptr) return "";
  xercesc::TranscodeToStr t(x, "UTF-8");
  return std::string(reinterpret_cast<const char*>(t.str()), t.length());
}

std::string Attr(const xercesc::DOMElement* e, const char* name) {
  XMLCh* n = xercesc::XMLString::transcode(name);
  std::string v = Utf8(e->getAttribute(n));
  xercesc::XMLString::release(&n);
  return v;
}

std::string ReadWhole(const std::string& path, bool* ok) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  if (f == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

const char kMimeHead[] =
    "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" QZ_WT_MIME_BOUNDARY
    "; type=text/xml; start=\"<MIMEENTRYPOINT>\"\r\n\r\n--" QZ_WT_MIME_BOUNDARY
    "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n"
    "Content-ID: <MIMEENTRYPOINT>\r\n\r\n";

}  // namespace

std::string SOAPEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SOAPCData(const std::string& text) {
  std::string out = "<![CDATA[";
  std::size_t from = 0, at;
  while ((at = text.find("]]>", from)) != std::string::npos) {
    out += text.substr(from, at - from) + "]]]]><![CDATA[>";
    from = at + 3;
  }
  return out + text.substr(from) + "]]>";
}

std::string SOAPToUTF8(const std::string& text) {
  // Valid UTF-8 stays as it is.
  bool valid = true;
  for (std::size_t i = 0; i < text.size() && valid;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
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
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

CSOAPMessage::CSOAPMessage(const char* address, const char* method, long sendType, long receiveType)
    : m_sendType(sendType), m_receiveType(receiveType) {
  if (address != nullptr) {
    if (std::strlen(address) > kAddressMax) Fail(E_INVALIDARGUMENT);
    else m_address = address;
  }
  if (method == nullptr || std::strlen(method) > kMethodMax) Fail(E_INVALIDARGUMENT);
  else m_method = method;
  m_bSSL = m_address.size() >= 5 && strncasecmp(m_address.c_str(), "https", 5) == 0;
}

CSOAPMessage::~CSOAPMessage() = default;

long CSOAPMessage::AddParameter(const char* name, const char* value, long kind) {
  if (name == nullptr || *name == '\0') return 1;
  const std::string n = name;
  if (value == nullptr || *value == '\0') {
    m_params += "<" + n + "/>";
    return 0;
  }
  const std::string v = value;
  switch (kind) {
    case kSoapText:
      m_params += "<" + n + ">" + SOAPEscape(v) + "</" + n + ">";
      return 0;
    case kSoapScrambled: {
      if (v.size() > QZ_MAX_LONG_STRING) {
        Fail(E_PASSWORD_TOO_LONG);
        return E_PASSWORD_TOO_LONG;
      }
      char digits[QZ_CRYPT_TEXT_SIZE] = "";
      const std::uint32_t rc = EncryptLongString(value, digits);
      if (rc != 0) {
        Fail(static_cast<long>(rc));
        return static_cast<long>(rc);
      }
      m_params += "<" + n + ">" + digits + "</" + n + ">";
      std::memset(digits, 0, sizeof digits);
      return 0;
    }
    case kSoapCDATA:
      m_params += "<" + n + ">" + SOAPCData(v) + "</" + n + ">";
      return 0;
    case kSoapFile:
      m_params += "<" + n + " href=\"cid:" + SOAPEscape(n) + "\"/>";
      m_parts.emplace_back(n, v);
      return 0;
    case kSoapFiles: {
      char* paths = nullptr;
      long count = 0;
      const std::uint32_t rc = CSAUtil::GetFilePaths(value, &paths, &count);
      if (rc != 0) {
        Fail(static_cast<long>(rc));
        return static_cast<long>(rc);
      }
      m_params += "<" + n + ">";
      for (long i = 0; i < count; ++i) {
        const char* p = paths + static_cast<std::size_t>(i) * 256;
        const std::string cid = n + std::to_string(i + 1);
        m_params += "<MIMEFile href=\"cid:" + SOAPEscape(cid) + "\"/>";
        m_parts.emplace_back(cid, std::string(p, strnlen(p, 256)));
      }
      m_params += "</" + n + ">";
      VyFree(paths);
      return 0;
    }
    case kSoapBase64: {
      Base64Coder coder;
      coder.Encode(value, static_cast<long>(v.size()));
      m_params += "<" + n + ">" + coder.EncodedMessage() + "</" + n + ">";
      return 0;
    }
    case kSoapUTF8:
      m_params += "<" + n + ">" + SOAPEscape(SOAPToUTF8(v)) + "</" + n + ">";
      return 0;
    default:
      Fail(E_INVALIDARGUMENT);
      return E_INVALIDARGUMENT;
  }
}

long CSOAPMessage::AddParameter(const char* name, long value) {
  if (name == nullptr || *name == '\0') return 0;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
  m_params += std::string("<") + name + ">" + digits + "</" + name + ">";
  return 0;
}

std::string CSOAPMessage::Envelope() const {
  std::string e =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<SOAP-ENV:Header><Version>1.0</Version><WfTransport/><Request ResponseRequired=\"Yes\"";
  if (m_receiveType == 1) e += " responsetype=\"MIME\"";
  e += "/></SOAP-ENV:Header><SOAP-ENV:Body><" + m_method + ">" + m_params + "</" + m_method +
       "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return e;
}

std::string CSOAPMessage::Body() const { return (m_sendType == 1 ? std::string(kMimeHead) : "") + Envelope(); }

long CSOAPMessage::Send() {
  m_reply.clear();
  m_lErrorCode = 0;
  m_bParsed = false;
  m_xml.reset();
  auto parts = std::move(m_parts);  // released after every Send
  m_parts.clear();
  if (m_lFailed != 0) return m_lFailed;
  CQZWireTransferParams params;
  for (const auto& [cid, path] : parts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return E_FILENOTFOUND;
    if (params.Add(cid.c_str(), path.c_str(), kWTPartFile, 0) != 0) return E_FILEOPENERROR;
  }
  const SASoapSettings s = SAGetSoapSettings();
  const std::string url = m_address;
  m_wt = s.proxyAddress.empty()
             ? std::make_unique<CQZWireTransfer>(m_bSSL ? 1 : 0)
             : std::make_unique<CQZWireTransfer>(s.proxyAddress.c_str(), static_cast<ULONG>(s.proxyPort), m_bSSL ? 1 : 0);
  if (!s.serverUser.empty()) m_wt->SetServerAuthorization(s.serverUser.c_str(), s.serverPassword.c_str());
  if (!s.proxyUser.empty()) m_wt->SetProxyAuthorization(s.proxyUser.c_str(), s.proxyPassword.c_str());
  const std::string body = Body();
  CQZWireTransferParams* pParams = parts.empty() ? nullptr : &params;
  bool faultEndsSend = false;
  if (m_receiveType == 1) {
    const std::uint32_t rc = m_wt->PostDataToURIReceiveMIMEResponse(url.c_str(), body.c_str(), 0, pParams);
    if (rc != 0) return static_cast<long>(rc);
    char path[kWTPartTextMax] = "";
    if (m_wt->GetMIMEPartFilePath(0, path) != 0) return -1;
    bool ok = false;
    m_reply = ReadWhole(path, &ok);
    ::unlink(path);
    if (!ok) return -1;
    faultEndsSend = true;
  } else {
    char* result = nullptr;
    const std::uint32_t rc = m_wt->PostDataToURI(url.c_str(), body.c_str(), &result, 0, 0, pParams);
    if (rc != 0) {
      VyFree(result);
      return static_cast<long>(rc);
    }
    if (result != nullptr) m_reply = result;
    VyFree(result);
  }
  m_xml = std::make_unique<CXMLUtil>();
  if (m_xml->InitParser() != 0 || m_xml->LoadXML(m_reply.c_str(), false) != 0) {
    m_xml.reset();
    return QZ_ERROR_XML_PARSE;
  }
  m_bParsed = true;
  char* fault = nullptr;
  if (GetParameter("faultcode", &fault, kSoapText) == 0 && fault != nullptr) {
    m_lErrorCode = std::strtol(fault, nullptr, 10);
    VyFree(fault);
  }
  if (m_lErrorCode != 0) {
    error("%s(%d): CSOAPMessage::Send(%s) faultcode = %ld\n", __FILE__, __LINE__, m_method.c_str(), m_lErrorCode);
    if (faultEndsSend) return m_lErrorCode;
  }
  return 0;
}

const void* CSOAPMessage::Find(const char* name) const {
  if (!m_bParsed || m_xml == nullptr || m_xml->GetParser() == nullptr) return nullptr;
  xercesc::DOMDocument* doc = m_xml->GetParser()->getDocument();
  if (doc == nullptr) return nullptr;
  XMLCh* n = xercesc::XMLString::transcode(name);
  xercesc::DOMNodeList* list = doc->getElementsByTagName(n);
  xercesc::XMLString::release(&n);
  return list != nullptr && list->getLength() > 0 ? list->item(0) : nullptr;
}

std::string CSOAPMessage::PartPath(const std::string& cid) const {
  if (m_wt == nullptr) return "";
  char path[kWTPartTextMax] = "";
  if (m_wt->GetMIMEPartFilePathByID(("<" + cid + ">").c_str(), path) != 0) return "";
  return path;
}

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
    std::string list = "<FILES>";
    for (const xercesc::DOMNode* c = e->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
      if (c->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
      const std::string href = Attr(static_cast<const xercesc::DOMElement*>(c), "href");
      if (href.compare(0, 4, "cid:") != 0) break;
      const std::string path = PartPath(href.substr(4));
      if (path.empty()) break;
      list += "<FILE PATH=\"" + SOAPEscape(path) + "\"/>";
    }
    list += "</FILES>";
    char* p = NewText(list);
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    *value = p;
    return 0;
  }
  if (e == nullptr) {
    *value = nullptr;
    return 0;
  }
  char* p = NewText(Trim(Utf8(e->getTextContent())));
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  *value = p;
  return 0;
}

long CSOAPMessage::GetParameter(const char* name, long* value) {
  if (name == nullptr || *name == '\0') return 1;
  char* text = nullptr;
  GetParameter(name, &text, kSoapText);
  if (value != nullptr) *value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  VyFree(text);
  return 0;
}
