// Parameter schemas of interface activities: the walk of a schema fragment
// into entries (name, type, path, depth) and the elements built from them.
#include <cstring>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/support/qzlog.h"

namespace qzeng::data {
namespace {

// The name after a prefix ("xsd:element" -> "element").
std::string Local(const std::string& name) {
  const std::size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

char* Dup(const std::string& s, ULONG* pLen) {
  char* p = static_cast<char*>(VyMalloc(s.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  if (pLen) *pLen = static_cast<ULONG>(s.size());
  return p;
}

struct Walker {
  std::vector<VY_XSD> out;

  void Add(const std::string& name, const std::string& type, const std::string& path, ULONG depth, bool attr) {
    VY_XSD e{};
    e.uwIsAttr = attr ? 1 : 0;
    e.ulDepth = depth;
    e.pszName = Dup(name, &e.ulNameLen);
    e.pszType = Dup(Local(type), &e.ulTypeLen);
    e.pszXPath = Dup(path, &e.ulXPathLen);
    out.push_back(e);
  }

  // An element declaration: its entry, the attributes of its type, then
  // its child elements one level deeper.
  void Element(const xercesc::DOMElement* el, const std::string& parentPath, ULONG depth, bool root) {
    std::string name, type;
    GetAttribute(el, "name", &name);
    GetAttribute(el, "type", &type);
    const std::string path = root ? "/" : (parentPath == "/" ? "/" : parentPath + "/") + name;
    Add(name, type, path, depth, false);
    std::vector<const xercesc::DOMElement*> attrs, children;
    Collect(el, &attrs, &children);
    for (const xercesc::DOMElement* a : attrs) {
      std::string an, at;
      GetAttribute(a, "name", &an);
      GetAttribute(a, "type", &at);
      Add(an, at, (path == "/" ? "/@" : path + "/@") + an, depth, true);
    }
    for (const xercesc::DOMElement* c : children) Element(c, path, depth + 1, false);
  }

  // Attribute and element declarations below a declaration, through its
  // complexType, sequence, all and choice groups.
  void Collect(const xercesc::DOMNode* node, std::vector<const xercesc::DOMElement*>* attrs,
               std::vector<const xercesc::DOMElement*>* children) {
    for (xercesc::DOMElement* c : ChildElements(node)) {
      std::string tag;
      ToNarrow(c->getTagName(), &tag);
      const std::string local = Local(tag);
      std::string name;
      if (local == "element" && GetAttribute(c, "name", &name)) {
        children->push_back(c);
      } else if (local == "attribute" && GetAttribute(c, "name", &name)) {
        attrs->push_back(c);
      } else if (local != "element" && local != "attribute") {
        Collect(c, attrs, children);
      }
    }
  }

  void Find(const xercesc::DOMNode* node) {
    for (xercesc::DOMElement* c : ChildElements(node)) {
      std::string tag, name;
      ToNarrow(c->getTagName(), &tag);
      if (Local(tag) == "element" && GetAttribute(c, "name", &name)) {
        Element(c, "", 0, true);
        return;
      }
      Find(c);
      if (!out.empty()) return;
    }
  }
};

}  // namespace
}  // namespace qzeng::data

std::uint32_t CEXMLFc::XSDParse(char* szXML, VY_XSD** lppXSD, ULONG* lpulXSDCnt, UWORD uwIsFile) {
  using namespace qzeng::data;
  *lppXSD = nullptr;
  *lpulXSDCnt = 0;
  CXMLUtil xml;
  std::uint32_t rc = xml.InitParser();
  if (rc == 0) {
    // A fragment may hold several declarations and use an undeclared
    // prefix: it is read inside a wrapper element.
    const std::string text = uwIsFile ? std::string() : "<xsdwrap>" + std::string(szXML ? szXML : "") + "</xsdwrap>";
    rc = xml.LoadXML(uwIsFile ? szXML : text.c_str(), uwIsFile != 0);
  }
  if (rc != 0 || xml.GetParser()->getDocument() == nullptr) {
    xERR(__FILE__, __LINE__, "XSDParse() = %d\n", QZ_ERROR_XML_PARSE);
    return QZ_ERROR_XML_PARSE;
  }
  Walker w;
  try {
    w.Find(xml.GetParser()->getDocument());
  } catch (const std::bad_alloc&) {
    FreeXSD(w.out.data(), static_cast<ULONG>(w.out.size()));
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (w.out.empty()) return 0;
  auto* array = static_cast<VY_XSD*>(VyMalloc(sizeof(VY_XSD) * w.out.size()));
  if (array == nullptr) {
    for (VY_XSD& e : w.out) {
      VyFree(e.pszName);
      VyFree(e.pszType);
      VyFree(e.pszXPath);
    }
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(array, w.out.data(), sizeof(VY_XSD) * w.out.size());
  *lppXSD = array;
  *lpulXSDCnt = static_cast<ULONG>(w.out.size());
  return 0;
}

void CEXMLFc::FreeXSD(VY_XSD* lpXSD, ULONG ulXSDCnt) {
  if (lpXSD == nullptr) return;
  for (ULONG i = 0; i < ulXSDCnt; ++i) {
    VyFree(lpXSD[i].pszName);
    VyFree(lpXSD[i].pszType);
    VyFree(lpXSD[i].pszXPath);
    VyFree(lpXSD[i].pszContentModel);
    VyFree(lpXSD[i].pszComplexTypeName);
    VyFree(lpXSD[i].pszValue);
  }
  VyFree(lpXSD);
}

std::uint32_t CEXMLFc::SetNodeValueFromXSD(const char* szNodeName, VY_XSD* lpXSD, ULONG ulXSDCnt) {
  using namespace qzeng::data;
  if (lpXSD == nullptr || ulXSDCnt == 0) return 0;
  xercesc::DOMDocument* doc = GetDocument();
  const std::vector<xercesc::DOMElement*> found = ElementsByName(doc, szNodeName);
  if (found.empty()) {
    xERR(__FILE__, __LINE__, "No element [%s] = %d\n", szNodeName, QZ_ERROR_NO_DATA);
    return QZ_ERROR_NO_DATA;
  }
  xercesc::DOMElement* current = found.front();
  ULONG previous = lpXSD[0].ulDepth;
  for (ULONG i = 1; i < ulXSDCnt; ++i) {
    const VY_XSD& e = lpXSD[i];
    if (e.uwIsAttr) {
      const std::uint32_t rc = SetAttribute(current, e.pszName, e.pszValue ? e.pszValue : "");
      if (rc != 0) return rc;
      previous = e.ulDepth;
      continue;
    }
    CWide name(e.pszName);
    if (!name.ok() || name.Get() == nullptr) return QZ_ERROR_XML_PARSE;
    xercesc::DOMElement* el = nullptr;
    try {
      el = doc->createElement(name.Get());
    } catch (...) {
      xERR(__FILE__, __LINE__, "Invalid element name [%s] = %d\n", e.pszName, QZ_ERROR_XML_PARSE);
      return QZ_ERROR_XML_PARSE;
    }
    xercesc::DOMNode* parent = nullptr;
    if (e.ulDepth == previous) {
      parent = current->getParentNode();
    } else if (e.ulDepth > previous) {
      parent = current;
    } else {
      parent = current;
      for (ULONG up = previous - e.ulDepth + 1; up > 0 && parent != nullptr; --up) parent = parent->getParentNode();
    }
    if (parent == nullptr) parent = found.front();
    parent->appendChild(el);
    if (e.pszValue != nullptr && *e.pszValue != '\0') {
      CWide value(e.pszValue);
      if (!value.ok()) return QZ_ERROR_XML_PARSE;
      el->appendChild(doc->createTextNode(value.Get()));
    }
    current = el;
    previous = e.ulDepth;
  }
  return 0;
}
