// Parameter schemas of interface activities: a schema loaded as a grammar
// by the XML library, its element declarations walked into records (name,
// type kind, path, depth; attributes after their element), and the element
// tree a caller builds from the records inside a request document.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttDefList.hpp>
#include <xercesc/util/RuntimeException.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/validators/common/ContentSpecNode.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#include <xercesc/validators/datatype/DatatypeValidator.hpp>
#include <xercesc/validators/schema/ComplexTypeInfo.hpp>
#include <xercesc/validators/schema/SchemaAttDef.hpp>
#include <xercesc/validators/schema/SchemaElementDecl.hpp>
#include <xercesc/validators/schema/SchemaGrammar.hpp>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/server_util.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace qzeng::data {
namespace {

using xercesc::ContentSpecNode;
using xercesc::DatatypeValidator;
using xercesc::SchemaElementDecl;

// Schema files of 20 bytes or less are refused unread.
constexpr long kSmallestSchemaFile = 21;

std::atomic<unsigned long> g_schemaCounter{0};

std::uint32_t ParseError(const char* file, int line) {
  xERR(file, line, "%d = %s\n", QZ_ERROR_XML_PARSE, "QZ_ERROR_XML_PARSE");
  return QZ_ERROR_XML_PARSE;
}

// Every outside resource the schema names (an include, import or redefine,
// an external DTD or entity) is refused unread: the resolver notes the
// request and answers that the resource cannot be opened, so nothing is
// opened or fetched and the load fails. (An empty text in its place would
// do the same, but the library then leaks what it made for an external
// DTD.)
class RefuseOutside : public xercesc::XMLEntityResolver {
 public:
  xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override {
    std::string what;
    const XMLCh* systemID = resource != nullptr ? resource->getSystemId() : nullptr;
    ToNarrow(systemID, &what);
    xERR(__FILE__, __LINE__, "Schema names an outside resource [%s]: not loaded\n", what.c_str());
    asked_ = true;
    static const XMLCh kNone[] = {0};
    throw xercesc::RuntimeException(__FILE__, __LINE__, xercesc::XMLExcepts::Gen_CouldNotOpenExtEntity,
                                    systemID != nullptr ? systemID : kNone);
  }
  bool asked() const { return asked_; }

 private:
  bool asked_ = false;
};

// The kind of a content-model node. The library marks the top node of an
// explicit sequence or choice group with its own kinds; they are the same
// sequence and choice. Kinds without a name here give no type (null).
ContentSpecNode::NodeTypes Plain(ContentSpecNode::NodeTypes kind) {
  if (kind == ContentSpecNode::ModelGroupSequence) return ContentSpecNode::Sequence;
  if (kind == ContentSpecNode::ModelGroupChoice) return ContentSpecNode::Choice;
  return kind;
}

const char* NodeKind(ContentSpecNode::NodeTypes kind) {
  switch (Plain(kind)) {
    case ContentSpecNode::Leaf: return "Leaf";
    case ContentSpecNode::ZeroOrOne: return "ZeroOrOne";
    case ContentSpecNode::ZeroOrMore: return "ZeroOrMore";
    case ContentSpecNode::OneOrMore: return "OneOrMore";
    case ContentSpecNode::Choice: return "Choice";
    case ContentSpecNode::Sequence: return "Sequence";
    case ContentSpecNode::Any: return "Any";
    case ContentSpecNode::Any_Other: return "Any_Other";
    case ContentSpecNode::Any_NS: return "Any_NS";
    case ContentSpecNode::All: return "All";
    case ContentSpecNode::Any_Lax: return "Any_Lax";
    case ContentSpecNode::Any_Other_Lax: return "Any_Other_Lax";
    case ContentSpecNode::Any_NS_Lax: return "Any_NS_Lax";
    case ContentSpecNode::Any_Skip: return "Any_Skip";
    case ContentSpecNode::Any_Other_Skip: return "Any_Other_Skip";
    case ContentSpecNode::Any_NS_Skip: return "Any_NS_Skip";
    case ContentSpecNode::UnknownType: return "UnknownType";
    default: return nullptr;
  }
}

const char* DatatypeKind(const DatatypeValidator* validator) {
  if (validator == nullptr) return nullptr;
  switch (validator->getType()) {
    case DatatypeValidator::String: return "string";
    case DatatypeValidator::AnyURI: return "AnyURI";
    case DatatypeValidator::QName: return "QName";
    case DatatypeValidator::Name: return "Name";
    case DatatypeValidator::NCName: return "NCName";
    case DatatypeValidator::Boolean: return "Boolean";
    case DatatypeValidator::Float: return "Float";
    case DatatypeValidator::Double: return "Double";
    case DatatypeValidator::Decimal: return "Decimal";
    case DatatypeValidator::HexBinary: return "HexBinary";
    case DatatypeValidator::Base64Binary: return "Base64Binary";
    case DatatypeValidator::Duration: return "Duration";
    case DatatypeValidator::DateTime: return "DateTime";
    case DatatypeValidator::Date: return "Date";
    case DatatypeValidator::Time: return "Time";
    case DatatypeValidator::MonthDay: return "MonthDay";
    case DatatypeValidator::YearMonth: return "YearMonth";
    case DatatypeValidator::Year: return "Year";
    case DatatypeValidator::Month: return "Month";
    case DatatypeValidator::Day: return "Day";
    case DatatypeValidator::ID: return "ID";
    case DatatypeValidator::IDREF: return "IDREF";
    case DatatypeValidator::ENTITY: return "ENTITY";
    case DatatypeValidator::NOTATION: return "NOTATION";
    case DatatypeValidator::List: return "List";
    case DatatypeValidator::Union: return "Union";
    case DatatypeValidator::AnySimpleType: return "AnySimpleType";
    default: return nullptr;
  }
}

// The element declarations of a content model's leaves, in the model's
// order: a sequence, choice or all gives those of both its parts, an
// occurrence node those of its part; wildcards give none.
void ChildDeclarations(const ContentSpecNode* node, std::vector<const SchemaElementDecl*>* out) {
  if (node == nullptr) return;
  switch (Plain(node->getType())) {
    case ContentSpecNode::Leaf:
      if (node->getElementDecl() != nullptr) {
        out->push_back(static_cast<const SchemaElementDecl*>(node->getElementDecl()));
      }
      return;
    case ContentSpecNode::Choice:
    case ContentSpecNode::Sequence:
    case ContentSpecNode::All:
      ChildDeclarations(node->getFirst(), out);
      ChildDeclarations(node->getSecond(), out);
      return;
    case ContentSpecNode::ZeroOrOne:
    case ContentSpecNode::ZeroOrMore:
    case ContentSpecNode::OneOrMore: ChildDeclarations(node->getFirst(), out); return;
    default: return;
  }
}

// An owned copy of a narrow text, its length beside it. 0 or 2000.
std::uint32_t Own(const std::string& text, char** ppsz, ULONG* pLen) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(p, text.c_str(), text.size() + 1);
  *ppsz = p;
  *pLen = static_cast<ULONG>(text.size());
  return 0;
}

// One record before it joins the list; its texts are freed unless handed
// over.
struct Record {
  VY_XSD v{};
  ~Record() { Free(); }
  void Free() {
    VyFree(v.pszName);
    VyFree(v.pszType);
    VyFree(v.pszXPath);
    VyFree(v.pszContentModel);
    VyFree(v.pszComplexTypeName);
    VyFree(v.pszValue);
    v = VY_XSD{};
  }
};

// The walk from the root declaration: each element's record, then its
// attributes', then its children's, found through the element leaves of
// its content model, one level deeper. A complex type is described on the
// first record of its content model and name; a later element of that
// type gets a plain record and its children are walked again. The records
// are appended to the caller's list.
class Walker {
 public:
  Walker(VY_XSD** lppXSD, ULONG* lpulCount) : list_(lppXSD), count_(lpulCount), first_(*lpulCount) {}

  std::uint32_t Element(const SchemaElementDecl* decl, ULONG depth, const std::string& parentPath) {
    std::string name, model, typeName;
    std::uint32_t rc = ToNarrow(decl->getFullName(), &name);
    if (rc == 0) rc = ToNarrow(decl->getFormattedContentModel(), &model);
    const xercesc::ComplexTypeInfo* complexType = decl->getComplexTypeInfo();
    if (rc == 0 && complexType != nullptr) rc = ToNarrow(complexType->getTypeName(), &typeName);
    if (rc != 0) return rc;
    const std::string path = parentPath + "/" + name;
    const ContentSpecNode* spec = decl->getContentSpec();
    const char* kind = spec != nullptr ? NodeKind(spec->getType()) : DatatypeKind(decl->getDatatypeValidator());

    Record r;
    r.v.ulDepth = depth;
    if ((rc = Own(name, &r.v.pszName, &r.v.ulNameLen)) != 0) return rc;
    if ((rc = Own(kind != nullptr ? kind : "", &r.v.pszType, &r.v.ulTypeLen)) != 0) return rc;
    if ((rc = Own(path, &r.v.pszXPath, &r.v.ulXPathLen)) != 0) return rc;
    if (!model.empty() && complexType != nullptr) {
      bool described = false;
      for (ULONG i = first_; i < *count_ && !described; ++i) {
        const VY_XSD& e = (*list_)[i];
        described = e.pszContentModel != nullptr && e.pszComplexTypeName != nullptr && model == e.pszContentModel &&
                    typeName == e.pszComplexTypeName;
      }
      if (!described) {
        if ((rc = Own(model, &r.v.pszContentModel, &r.v.ulContentModelLen)) != 0) return rc;
        if ((rc = Own(typeName, &r.v.pszComplexTypeName, &r.v.ulComplexTypeNameLen)) != 0) return rc;
      }
    }
    if ((rc = Append(&r)) != 0) return rc;

    if (decl->hasAttDefs()) {
      xercesc::XMLAttDefList& attrs = decl->getAttDefList();
      for (XMLSize_t i = 0; i < attrs.getAttDefCount(); ++i) {
        const auto& attr = static_cast<const xercesc::SchemaAttDef&>(attrs.getAttDef(i));
        std::string attrName, value;
        if ((rc = ToNarrow(attr.getFullName(), &attrName)) != 0) return rc;
        if ((rc = ToNarrow(attr.getValue(), &value)) != 0) return rc;
        const char* attrKind = DatatypeKind(attr.getDatatypeValidator());
        Record a;
        a.v.uwIsAttr = 1;
        a.v.ulDepth = depth;
        if ((rc = Own(attrName, &a.v.pszName, &a.v.ulNameLen)) != 0) return rc;
        if ((rc = Own(attrKind != nullptr ? attrKind : "", &a.v.pszType, &a.v.ulTypeLen)) != 0) return rc;
        if ((rc = Own(path + "/@" + attrName, &a.v.pszXPath, &a.v.ulXPathLen)) != 0) return rc;
        if (!value.empty() && (rc = Own(value, &a.v.pszValue, &a.v.ulValueLen)) != 0) return rc;
        if ((rc = Append(&a)) != 0) return rc;
      }
    }

    std::vector<const SchemaElementDecl*> children;
    ChildDeclarations(spec, &children);
    if (children.empty()) return 0;
    // A type that contains itself is walked once on each branch: an element
    // of a type already being walked above it stays empty.
    if (complexType != nullptr) {
      for (const std::string& open : expanding_) {
        if (open == typeName) {
          xINFO(__FILE__, __LINE__, "Schema type [%s] contains itself: [%s] is not walked again\n",
                typeName.c_str(), path.c_str());
          return 0;
        }
      }
      expanding_.push_back(typeName);
    }
    for (const SchemaElementDecl* child : children) {
      if ((rc = Element(child, depth + 1, path)) != 0) break;
    }
    if (complexType != nullptr) expanding_.pop_back();
    return rc;
  }

 private:
  std::uint32_t Append(Record* r) {
    const std::uint32_t rc = qxPtrCombine(sizeof(VY_XSD), reinterpret_cast<void**>(list_), count_, &r->v, 1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", static_cast<int>(rc));
      return rc;
    }
    r->v = VY_XSD{};  // the list owns the texts now
    return 0;
  }

  VY_XSD** list_;
  ULONG* count_;
  ULONG first_;                         // the first record of this walk
  std::vector<std::string> expanding_;  // complex types being walked, outermost first
};

}  // namespace
}  // namespace qzeng::data

std::uint32_t CEXMLFc::XSDParse(char* szXML, VY_XSD** lppXSD, ULONG* lpulXSDCnt, UWORD uwIsFile) {
  using namespace qzeng::data;
  if (lppXSD == nullptr || lpulXSDCnt == nullptr) return ParseError(__FILE__, __LINE__);
  // A fresh parser replaces the codec's parser and its document: schema
  // processing with namespaces, validation always on.
  m_bParsed = false;
  if (m_cXMLUtil.InitParser() != 0) return ParseError(__FILE__, __LINE__);
  xercesc::XercesDOMParser* parser = m_cXMLUtil.GetParser();
  RefuseOutside resolver;
  struct ResolverReset {
    xercesc::XercesDOMParser* p;
    ~ResolverReset() { p->setXMLEntityResolver(nullptr); }
  } reset{parser};
  parser->setValidationScheme(xercesc::XercesDOMParser::Val_Always);
  parser->setDoNamespaces(true);
  parser->setDoSchema(true);
  parser->setXMLEntityResolver(&resolver);

  if (uwIsFile != 0) {
    if (szXML == nullptr) return ParseError(__FILE__, __LINE__);
    for (char* p = szXML; *p != '\0'; ++p) {
      if (*p == '\\') *p = '/';
    }
    struct stat st {};
    if (::stat(szXML, &st) == 0 && st.st_size < kSmallestSchemaFile) {
      xERR(__FILE__, __LINE__, "Schema file [%s] of %ld bytes\n", szXML, static_cast<long>(st.st_size));
      return ParseError(__FILE__, __LINE__);
    }
  }
  xercesc::Grammar* grammar = nullptr;
  try {
    if (uwIsFile != 0) {
      CXStr path(szXML);
      if (path.GetUni() == nullptr) return ParseError(__FILE__, __LINE__);
      xercesc::LocalFileInputSource source(path.GetUni());
      grammar = parser->loadGrammar(source, xercesc::Grammar::SchemaGrammarType, false);
    } else {
      char name[128];
      std::snprintf(name, sizeof name, "_qz%lx_%lx_%lx", static_cast<unsigned long>(::getpid()),
                    static_cast<unsigned long>(::pthread_self()), g_schemaCounter.fetch_add(1));
      const std::size_t len = szXML != nullptr ? std::strlen(szXML) : 0;
      xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(szXML != nullptr ? szXML : ""), len, name,
                                        false);
      grammar = parser->loadGrammar(source, xercesc::Grammar::SchemaGrammarType, false);
    }
  } catch (const xercesc::XMLException& e) {
    std::string msg;
    ToNarrow(e.getMessage(), &msg);
    std::fprintf(stderr, "An error occurred during parsing.\n   Message: %s\n", msg.c_str());
    // The reason in the server log too, not only on standard error.
    xERR(__FILE__, __LINE__, "XML schema does not parse: %s = %d\n", msg.c_str(), QZ_ERROR_XML_PARSE);
    return ParseError(__FILE__, __LINE__);
  } catch (const xercesc::DOMException& e) {
    std::fprintf(stderr, "A DOM error occurred during parsing.\n   DOMException code: %d\n", static_cast<int>(e.code));
    xERR(__FILE__, __LINE__, "XML schema does not parse: DOM error %d = %d\n", static_cast<int>(e.code),
         QZ_ERROR_XML_PARSE);
    return ParseError(__FILE__, __LINE__);
  } catch (...) {
    std::fprintf(stderr, "An error occurred during parsing.\n \n");
    return ParseError(__FILE__, __LINE__);
  }
  const auto* handler = dynamic_cast<const DOMTreeErrorHandler*>(parser->getErrorHandler());
  if (resolver.asked() || grammar == nullptr || grammar->getGrammarType() != xercesc::Grammar::SchemaGrammarType ||
      (handler != nullptr && handler->getSawFatalErrors())) {
    return ParseError(__FILE__, __LINE__);
  }
  auto* schema = static_cast<xercesc::SchemaGrammar*>(grammar);
  const ULONG declarations = static_cast<ULONG>(schema->getElemEnumerator().size());
  if (declarations == 0) {
    xERR(__FILE__, __LINE__, "Schema without element declarations\n");
    return ParseError(__FILE__, __LINE__);
  }
  // The root: the first global element declaration that no content model
  // refers to (else the first global one, else the first one). The library
  // numbers declarations from 1 as it meets them, so a global element
  // referred to from a type defined ahead of the root can come first.
  try {
    std::vector<const SchemaElementDecl*> children;
    for (ULONG id = 1; id <= declarations; ++id) {
      const auto* decl = static_cast<const SchemaElementDecl*>(schema->getElemDecl(static_cast<unsigned int>(id)));
      if (decl != nullptr) ChildDeclarations(decl->getContentSpec(), &children);
    }
    const std::unordered_set<const SchemaElementDecl*> referred(children.begin(), children.end());
    const SchemaElementDecl* root = nullptr;
    const SchemaElementDecl* firstGlobal = nullptr;
    for (ULONG id = 1; id <= declarations && root == nullptr; ++id) {
      const auto* decl = static_cast<const SchemaElementDecl*>(schema->getElemDecl(static_cast<unsigned int>(id)));
      if (decl == nullptr || decl->getEnclosingScope() != xercesc::Grammar::TOP_LEVEL_SCOPE) continue;
      if (firstGlobal == nullptr) firstGlobal = decl;
      if (referred.count(decl) == 0) root = decl;
    }
    if (root == nullptr) root = firstGlobal;
    if (root == nullptr) root = static_cast<const SchemaElementDecl*>(schema->getElemDecl(1u));
    Walker walker(lppXSD, lpulXSDCnt);
    return walker.Element(root, 1, "");
  } catch (const xercesc::XMLException& e) {
    std::string msg;
    ToNarrow(e.getMessage(), &msg);
    xERR(__FILE__, __LINE__, "Schema walk: %s\n", msg.c_str());
    return ParseError(__FILE__, __LINE__);
  }
}

std::uint32_t CEXMLFc::CompXSDParse(const char* szCompXMLFile, VY_XSD** lppXSD, ULONG* lpulXSDCnt) {
  char tmp[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = qxGetTmpFileName(tmp);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qxGetTmpFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = file_uncompress(szCompXMLFile != nullptr ? szCompXMLFile : "", tmp);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "file_uncompress(%s) = %d\n", szCompXMLFile != nullptr ? szCompXMLFile : "",
         static_cast<int>(rc));
  } else {
    rc = XSDParse(tmp, lppXSD, lpulXSDCnt, 1);
  }
  uUnlink(tmp);
  return rc;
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
    try {
      xercesc::DOMElement* el = doc->createElement(name.Get());
      xercesc::DOMNode* parent = nullptr;
      if (e.ulDepth == previous) {
        parent = current->getParentNode();
      } else if (e.ulDepth > previous) {
        parent = current;
      } else {
        parent = current;
        for (ULONG up = previous - e.ulDepth + 1; up > 0 && parent != nullptr; --up) parent = parent->getParentNode();
      }
      // A record that would climb above the document element goes below the
      // anchor.
      if (parent == nullptr || parent->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) parent = found.front();
      parent->appendChild(el);
      if (e.pszValue != nullptr && *e.pszValue != '\0') {
        CWide value(e.pszValue);
        if (!value.ok()) return QZ_ERROR_XML_PARSE;
        el->appendChild(doc->createTextNode(value.Get()));
      }
      current = el;
    } catch (...) {
      xERR(__FILE__, __LINE__, "Invalid element [%s] = %d\n", e.pszName, QZ_ERROR_XML_PARSE);
      return QZ_ERROR_XML_PARSE;
    }
    previous = e.ulDepth;
  }
  return 0;
}
