// Small helpers of the codec's operations: texts between the XML library's
// wide form and the server's narrow form, elements by name, attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "common/runtime/qztypes.h"

namespace qzeng::data {

// A wide text made from a narrow one by the server's conversion (UTF-8 or
// the local code page); released with the holder. Get() is null when the
// conversion failed (ok() false) or the text was null.
class CWide {
 public:
  explicit CWide(const char* szText);
  ~CWide();
  CWide(const CWide&) = delete;
  CWide& operator=(const CWide&) = delete;
  const XMLCh* Get() const { return m_px; }
  bool ok() const { return m_ok; }

 private:
  XMLCh* m_px = nullptr;
  bool m_ok = true;
};

// The narrow form of a wide text (null as empty). 0 or the conversion's code.
std::uint32_t ToNarrow(const XMLCh* pxText, std::string* pOut);
// The same into a new VyMalloc text (null for a null text). 0 or the code.
std::uint32_t ToNarrowAlloc(const XMLCh* pxText, char** ppszOut);

// Every element of the document with exactly that tag name, in document
// order (empty without a document).
std::vector<xercesc::DOMElement*> ElementsByName(xercesc::DOMDocument* pDoc, const char* szName);
// The element children of a node, in order.
std::vector<xercesc::DOMElement*> ChildElements(const xercesc::DOMNode* pNode);

// Whether the element has the attribute (exact name), and its narrow value.
bool GetAttribute(const xercesc::DOMElement* pElement, const char* szName, std::string* pValue);
// Sets (adds or replaces) the attribute from narrow texts. 0 or the
// conversion's code (4500 when the library refuses).
std::uint32_t SetAttribute(xercesc::DOMElement* pElement, const char* szName, const char* szValue);

// Case-insensitive comparison of narrow texts.
bool SameText(const char* a, const char* b);

// Replaces the owned text *ppszField (VyFree) by a new copy of szValue.
// 0 or 2000.
std::uint32_t ReplaceOwnedText(char** ppszField, const char* szValue);

// Logs a code by number and name at the caller's file and line; the code.
std::uint32_t LogCode(const char* file, int line, std::uint32_t code);

}  // namespace qzeng::data
