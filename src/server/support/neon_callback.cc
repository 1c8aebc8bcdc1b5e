#include "server/support/neon_callback.h"

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/util/XMLString.hpp>

#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/qzlog.h"

namespace {

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;
using xercesc::DOMNodeList;
using xercesc::XMLString;

std::uint32_t LogException() {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_UNHANDLED_EXCEPTION, QZErrorName(QZ_ERROR_UNHANDLED_EXCEPTION));
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}

// An element name in the library's form.
class Name {
 public:
  explicit Name(const char* text) : x_(XMLString::transcode(text)) {}
  ~Name() { XMLString::release(&x_); }
  Name(const Name&) = delete;
  operator const XMLCh*() const { return x_; }

 private:
  XMLCh* x_;
};

// The first descendant element of that name, or null.
DOMElement* First(const DOMElement* parent, const XMLCh* name) {
  if (parent == nullptr) return nullptr;
  DOMNodeList* list = parent->getElementsByTagName(name);
  return list && list->getLength() ? static_cast<DOMElement*>(list->item(0)) : nullptr;
}

DOMElement* First(const DOMElement* parent, const char* name) { return First(parent, Name(name)); }

// The concatenated direct text children (no CDATA, no descendants' text).
std::u16string Text(const DOMElement* e) {
  std::u16string out;
  if (e == nullptr) return out;
  for (DOMNode* c = e->getFirstChild(); c; c = c->getNextSibling())
    if (c->getNodeType() == DOMNode::TEXT_NODE) out += c->getNodeValue();
  return out;
}

// The first element of the list whose first EventName is the event's name,
// or null.
DOMElement* ForEvent(const DOMNodeList* list, const std::u16string& eventName) {
  for (XMLSize_t i = 0; list && i < list->getLength(); ++i) {
    auto* e = static_cast<DOMElement*>(list->item(i));
    DOMElement* en = First(e, "EventName");
    if (en && Text(en) == eventName) return e;
  }
  return nullptr;
}

}  // namespace

CNeonCallBackSOAPMsgUtil::CNeonCallBackSOAPMsgUtil() {
  std::uint32_t rc = m_util.InitParser();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_XML_PARSE, QZErrorName(QZ_ERROR_XML_PARSE));
    return;
  }
  m_pParser = m_util.GetParser();
}

CNeonCallBackSOAPMsgUtil::~CNeonCallBackSOAPMsgUtil() {
  for (DOMDocument* d : m_docs) d->release();
}

DOMDocument* CNeonCallBackSOAPMsgUtil::Parse(const char* pszText) {
  if (m_pParser == nullptr || m_util.LoadXML(pszText ? pszText : "", false) != 0) return nullptr;
  DOMDocument* doc = m_pParser->adoptDocument();
  if (doc) m_docs.push_back(doc);
  return doc;
}

std::uint32_t CNeonCallBackSOAPMsgUtil::SetKeySchemeXML(char* pszKeyScheme) {
  try {
    m_pdKeySchemeDoc = Parse(pszKeyScheme);
    if (m_pdKeySchemeDoc == nullptr) return LogException();
    return 0;
  } catch (...) {
    return LogException();
  }
}

void CNeonCallBackSOAPMsgUtil::AppendValue(DOMDocument* pData, const XMLCh* pxProcess, const XMLCh* pxPath) {
  static const XMLCh kOpen[] = {'[', 0}, kClose[] = {']', 0};
  m_cXNeonKey += kOpen;
  std::u16string path = pxPath ? pxPath : u"";
  std::vector<std::u16string> steps;
  for (std::size_t start = 0; !path.empty();) {
    std::size_t slash = path.find(u'/', start);
    steps.push_back(path.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start));
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  DOMElement* current = nullptr;
  if (!steps.empty() && pData && pData->getDocumentElement()) {
    DOMNodeList* list = pData->getElementsByTagName(steps[0].c_str());
    if (list == nullptr || list->getLength() == 0) {
      // The process name may serve as the namespace prefix of the first step.
      std::u16string prefixed = std::u16string(pxProcess ? pxProcess : u"") + u":" + steps[0];
      list = pData->getElementsByTagName(prefixed.c_str());
    }
    if (list && list->getLength()) current = static_cast<DOMElement*>(list->item(0));
    for (std::size_t i = 1; current && i < steps.size(); ++i) current = First(current, steps[i].c_str());
  }
  if (current) {
    std::u16string value = Text(current);
    m_cXNeonKey += value.c_str();
  }
  m_cXNeonKey += kClose;
}

std::uint32_t CNeonCallBackSOAPMsgUtil::SetCallBackSOAPMsg(char* pszSOAPMessage) {
  static const XMLCh kDot[] = {'.', 0};
  try {
    m_cXNeonKey.Free();
    DOMDocument* msg = Parse(pszSOAPMessage);
    if (msg == nullptr) return LogException();
    DOMElement* root = msg->getDocumentElement();
    DOMElement* engine = First(root, "EngineName");
    DOMElement* process = First(root, "ProcessName");
    if (engine == nullptr || process == nullptr) return QZ_NEON_ELEMENT_MISSING;
    std::u16string processName = Text(process);
    m_cXNeonKey = Text(engine).c_str();
    m_cXNeonKey += kDot;
    m_cXNeonKey += processName.c_str();
    DOMElement* event = First(First(root, "Events"), "Event");
    if (event == nullptr) return QZ_NEON_ELEMENT_MISSING;
    DOMElement* eventNameElement = First(event, "Name");
    DOMElement* data = First(event, "Data");
    if (eventNameElement == nullptr || data == nullptr) return QZ_NEON_ELEMENT_MISSING;
    std::u16string eventName = Text(eventNameElement);
    DOMNode* cdata = data->getFirstChild();
    while (cdata && cdata->getNodeType() != DOMNode::CDATA_SECTION_NODE) cdata = cdata->getNextSibling();
    if (cdata == nullptr) return QZ_NEON_ELEMENT_MISSING;
    char* eventText = nullptr;
    std::uint32_t rc = CXMLUtil::XMLCh2LPSBYTE(cdata->getNodeValue(), &eventText);
    if (rc != 0) return LogException();
    DOMDocument* eventData = Parse(eventText);
    VyFree(eventText);
    // Event data that is not a document never yields a key of empty values.
    if (eventData == nullptr) return LogException();

    // The key of the event: the first Key whose first EventName is the event's name.
    DOMElement* key = m_pdKeySchemeDoc ? ForEvent(m_pdKeySchemeDoc->getElementsByTagName(Name("Key")), eventName)
                                       : nullptr;
    m_cXNeonKey += kDot;
    if (DOMElement* name = First(key, "Name")) m_cXNeonKey += Text(name).c_str();
    DOMElement* keyEvent = key ? ForEvent(key->getElementsByTagName(Name("KeyEvent")), eventName) : nullptr;
    if (keyEvent) {
      DOMNodeList* paths = keyEvent->getElementsByTagName(Name("XPath"));
      for (XMLSize_t i = 0; paths && i < paths->getLength(); ++i) {
        std::u16string path = Text(static_cast<DOMElement*>(paths->item(i)));
        AppendValue(eventData, processName.c_str(), path.c_str());
      }
    }
    return 0;
  } catch (...) {
    return LogException();
  }
}

std::uint32_t CNeonCallBackSOAPMsgUtil::GetNeonKey(char** ppszKey) {
  try {
    if (ppszKey == nullptr) return LogException();
    std::uint32_t rc = CXMLUtil::XMLCh2LPSBYTE(m_cXNeonKey.GetUni(), ppszKey);
    if (rc == 0 && *ppszKey == nullptr) {
      *ppszKey = static_cast<char*>(VyMalloc(1));
      if (*ppszKey == nullptr) return QZ_INSUFFICIENT_MEMORY;
    }
    return rc ? LogException() : 0;
  } catch (...) {
    return LogException();
  }
}

std::uint32_t GetNEONKey(char* pszKeyScheme, char* pszSOAPMessage, char** ppszKey) {
  try {
    CNeonCallBackSOAPMsgUtil util;
    std::uint32_t rc = util.SetKeySchemeXML(pszKeyScheme);
    if (rc == 0) rc = util.SetCallBackSOAPMsg(pszSOAPMessage);
    if (rc == 0) rc = util.GetNeonKey(ppszKey);
    return rc;
  } catch (...) {
    return LogException();
  }
}
