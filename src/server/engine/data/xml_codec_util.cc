/*
 * Moves text between the server's narrow strings and the XML library's wide ones, and builds
 * element lookup and attribute access on top of that. Names and values go in through CWide, which
 * releases its wide text at the end of the scope; values come back through ToNarrow, which calls
 * the converter just for text that is not pure ASCII. Functions returning a number give 0 on
 * success, while GetAttribute and the element lookups turn a failure into false or an empty list.
 * Text handed out as char* belongs to the caller, who releases it with VyFree.
 */
#include "server/engine/data/xml_codec_util.h"

#include <strings.h>

#include <cstring>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/qzlog.h"
#include "server/support/xml_util.h"

using xercesc::XMLString;

namespace qzeng::data {

// A null text leaves m_ok true and m_px null, so ok() alone does not prove that there is a text;
// code that needs one tests Get() as well. A conversion that reports 0 but yields no text counts
// as failed.
CWide::CWide(const char* szText) {
  if (szText == nullptr) return;
  m_ok = CXMLUtil::LPSBYTE2XMLCh(szText, &m_px) == 0 && m_px != nullptr;
}

CWide::~CWide() { VyFree(m_px); }

std::uint32_t ToNarrow(const XMLCh* pxText, std::string* pOut) {
  pOut->clear();
  if (pxText == nullptr) return 0;
  // ASCII is the same in UTF-8 and in every local code page the server
  // runs under: most names and values of the engine's documents take this
  // short way.
  const XMLCh* p = pxText;
  while (*p != 0 && *p < 0x80) ++p;
  // Here p stopped on the terminator, so the text is pure ASCII: "Act" gives a length of 3. A
  // single unit of 0x80 or above sends the whole text, not just its tail, to the converter.
  if (*p == 0) {
    pOut->reserve(static_cast<std::size_t>(p - pxText));
    for (const XMLCh* q = pxText; q != p; ++q) pOut->push_back(static_cast<char>(*q));
    return 0;
  }
  char* text = nullptr;
  const std::uint32_t rc = CXMLUtil::XMLCh2LPSBYTE(pxText, &text);
  if (rc != 0) return rc;
  if (text != nullptr) pOut->assign(text);
  VyFree(text);
  return 0;
}

std::uint32_t ToNarrowAlloc(const XMLCh* pxText, char** ppszOut) {
  *ppszOut = nullptr;
  if (pxText == nullptr) return 0;
  return CXMLUtil::XMLCh2LPSBYTE(pxText, ppszOut);
}

std::vector<xercesc::DOMElement*> ElementsByName(xercesc::DOMDocument* pDoc, const char* szName) {
  std::vector<xercesc::DOMElement*> out;
  if (pDoc == nullptr || szName == nullptr) return out;
  CWide name(szName);
  if (name.Get() == nullptr) return out;
  const bool all = std::strcmp(szName, "*") == 0;
  // Every element in document order (a walk of the tree: the library's
  // element lists cost far more on large documents); the result is a copy,
  // so callers may add and remove nodes.
  xercesc::DOMNode* node = pDoc->getDocumentElement();
  while (node != nullptr) {
    if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
        (all || XMLString::equals(node->getNodeName(), name.Get()))) {
      out.push_back(static_cast<xercesc::DOMElement*>(node));
    }
    // Depth first: down to the first child, else to the next sibling, else up until an ancestor
    // has one. In <a><b/><c/></a> the walk goes a, b, c, climbs back to a, meets the document node
    // and ends.
    xercesc::DOMNode* next = node->getFirstChild();
    while (next == nullptr && node != nullptr) {
      next = node->getNextSibling();
      if (next == nullptr) node = node->getParentNode();
      if (node != nullptr && node->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE) node = nullptr;
    }
    node = next;
  }
  return out;
}

std::vector<xercesc::DOMElement*> ChildElements(const xercesc::DOMNode* pNode) {
  std::vector<xercesc::DOMElement*> out;
  if (pNode == nullptr) return out;
  for (xercesc::DOMNode* c = pNode->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) out.push_back(static_cast<xercesc::DOMElement*>(c));
  }
  return out;
}

bool GetAttribute(const xercesc::DOMElement* pElement, const char* szName, std::string* pValue) {
  pValue->clear();
  if (pElement == nullptr) return false;
  CWide name(szName);
  if (name.Get() == nullptr) return false;
  // The attribute node tells a missing attribute (false) from one with an empty value (true); the
  // library's getAttribute gives an empty string for both.
  const xercesc::DOMAttr* attr = pElement->getAttributeNode(name.Get());
  if (attr == nullptr) return false;
  return ToNarrow(attr->getValue(), pValue) == 0;
}

std::uint32_t SetAttribute(xercesc::DOMElement* pElement, const char* szName, const char* szValue) {
  CWide name(szName);
  CWide value(szValue != nullptr ? szValue : "");
  if (!name.ok() || !value.ok() || name.Get() == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  try {
    // The library throws, for instance on a name with an illegal character; callers expect codes,
    // so no exception may leave here.
    pElement->setAttribute(name.Get(), value.Get());
  } catch (...) {
    xERR(__FILE__, __LINE__, "setAttribute(%s) failed\n", szName);
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_XML_PARSE, "QZ_ERROR_XML_PARSE");
    return QZ_ERROR_XML_PARSE;
  }
  return 0;
}

bool SameText(const char* a, const char* b) { return ::strcasecmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

std::uint32_t ReplaceOwnedText(char** ppszField, const char* szValue) {
  const std::size_t n = std::strlen(szValue != nullptr ? szValue : "");
  // The copy is made before the old text is freed, so szValue may point into *ppszField itself,
  // and the old text stays in place when memory runs out.
  char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (copy == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (n > 0) std::memcpy(copy, szValue, n);
  VyFree(*ppszField);
  *ppszField = copy;
  return 0;
}

std::uint32_t LogCode(const char* file, int line, std::uint32_t code) {
  xERR(file, line, "%d = %s\n", static_cast<int>(code), QZErrorName(code));
  return code;
}

}  // namespace qzeng::data
