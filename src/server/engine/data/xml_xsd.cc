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

// The element leaves of a content model: the number of child declarations
// that follow the element's own.
ULONG ChildCount(const ContentSpecNode* node) {
  if (node == nullptr) return 0;
  switch (Plain(node->getType())) {
    case ContentSpecNode::Leaf: return 1;
    case ContentSpecNode::Choice:
    case ContentSpecNode::Sequence:
    case ContentSpecNode::All: return ChildCount(node->getFirst()) + ChildCount(node->getSecond());
    case ContentSpecNode::ZeroOrOne:
    case ContentSpecNode::ZeroOrMore:
    case ContentSpecNode::OneOrMore: return ChildCount(node->getFirst());
    default: return 0;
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

// The walk of a schema grammar's element declarations in id order (ids
// 1..n; the library numbers them in the order of the schema's text, each
// local declaration after its parent's), appending records to the caller's
// list.
class Walker {
 public:
  Walker(xercesc::SchemaGrammar* grammar, ULONG end, VY_XSD** lppXSD, ULONG* lpulCount)
      : grammar_(grammar), end_(end), list_(lppXSD), count_(lpulCount), first_(*lpulCount) {}

  // TraverseXSD: node-count declarations from the start position, each with
  // its attributes and its children one level deeper.
  std::uint32_t Traverse(ULONG depth, ULONG* pShared, const std::string* pModel, const std::string& parentPath,
                         ULONG nodes) {
    ULONG pos = pShared != nullptr ? *pShared : 1;
    if (pModel != nullptr) {
      // A reused type: its children follow the first declaration of its
      // content model.
      for (ULONG id = 1; id < end_; ++id) {
        std::string model;
        std::uint32_t rc = ToNarrow(Decl(id)->getFormattedContentModel(), &model);
        if (rc != 0) return rc;
        if (model == *pModel) {
          pos = id + 1;
          break;
        }
      }
    }
    std::uint32_t rc = 0;
    for (ULONG n = 0; n < nodes && pos < end_ && rc == 0; ++n) rc = Declaration(depth, &pos, parentPath);
    if (pShared != nullptr) *pShared = pos;
    return rc;
  }

 private:
  SchemaElementDecl* Decl(ULONG id) {
    return static_cast<SchemaElementDecl*>(grammar_->getElemDecl(static_cast<unsigned int>(id)));
  }

  std::uint32_t Append(Record* r) {
    const std::uint32_t rc = qxPtrCombine(sizeof(VY_XSD), reinterpret_cast<void**>(list_), count_, &r->v, 1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", static_cast<int>(rc));
      return rc;
    }
    r->v = VY_XSD{};  // the list owns the texts now
    return 0;
  }

  // One declaration at *pPos: its record, its attributes, its children;
  // *pPos moves past the declaration and the children walked from it.
  std::uint32_t Declaration(ULONG depth, ULONG* pPos, const std::string& parentPath) {
    SchemaElementDecl* decl = Decl(*pPos);
    std::string name, model, typeName;
    std::uint32_t rc = ToNarrow(decl->getFullName(), &name);
    if (rc == 0) rc = ToNarrow(decl->getFormattedContentModel(), &model);
    const xercesc::ComplexTypeInfo* complexType = decl->getComplexTypeInfo();
    if (rc == 0 && complexType != nullptr) rc = ToNarrow(complexType->getTypeName(), &typeName);
    if (rc != 0) return rc;
    const std::string path = parentPath + "/" + name;
    const ContentSpecNode* spec = decl->getContentSpec();
    const char* kind = spec != nullptr ? NodeKind(spec->getType()) : DatatypeKind(decl->getDatatypeValidator());
    ULONG children = ChildCount(spec);

    Record r;
    r.v.ulDepth = depth + 1;
    if ((rc = Own(name, &r.v.pszName, &r.v.ulNameLen)) != 0) return rc;
    if ((rc = Own(kind != nullptr ? kind : "", &r.v.pszType, &r.v.ulTypeLen)) != 0) return rc;
    if ((rc = Own(path, &r.v.pszXPath, &r.v.ulXPathLen)) != 0) return rc;
    // A complex type is described once, on the first record of its content
    // model and name; a later element of that type walks its children anew.
    bool reused = false;
    if (!model.empty() && complexType != nullptr) {
      for (ULONG i = first_; i < *count_ && !reused; ++i) {
        const VY_XSD& e = (*list_)[i];
        reused = e.pszContentModel != nullptr && e.pszComplexTypeName != nullptr && model == e.pszContentModel &&
                 typeName == e.pszComplexTypeName;
      }
      if (!reused) {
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
        a.v.ulDepth = depth + 1;
        if ((rc = Own(attrName, &a.v.pszName, &a.v.ulNameLen)) != 0) return rc;
        if ((rc = Own(attrKind != nullptr ? attrKind : "", &a.v.pszType, &a.v.ulTypeLen)) != 0) return rc;
        if ((rc = Own(path + "/@" + attrName, &a.v.pszXPath, &a.v.ulXPathLen)) != 0) return rc;
        if (!value.empty() && (rc = Own(value, &a.v.pszValue, &a.v.ulValueLen)) != 0) return rc;
        if ((rc = Append(&a)) != 0) return rc;
      }
    }

    if (reused) {
      // A type that contains itself is walked once on each branch: an
      // element of a type already being walked above it stays empty.
      bool open = false;
      for (const std::string& t : expanding_) open = open || t == typeName;
      if (open) {
        xINFO(__FILE__, __LINE__, "Schema type [%s] contains itself: [%s] is not walked again\n", typeName.c_str(),
              path.c_str());
      } else {
        expanding_.push_back(typeName);
        rc = Traverse(depth + 1, nullptr, &model, path, children);
        expanding_.pop_back();
        if (rc != 0) return rc;
      }
      children = 0;
    }
    ++*pPos;
    // The children's declarations follow this one: element-only content,
    // and mixed content, whose child declarations follow the same way.
    const SchemaElementDecl::ModelTypes modelType = decl->getModelType();
    if (children != 0 &&
        (modelType == SchemaElementDecl::Children || modelType == SchemaElementDecl::Mixed_Complex)) {
      if (complexType != nullptr) expanding_.push_back(typeName);
      rc = Traverse(depth + 1, pPos, nullptr, path, children);
      if (complexType != nullptr) expanding_.pop_back();
    }
    return rc;
  }

  xercesc::SchemaGrammar* grammar_;
  ULONG end_;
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
    return ParseError(__FILE__, __LINE__);
  } catch (const xercesc::DOMException& e) {
    std::fprintf(stderr, "A DOM error occurred during parsing.\n   DOMException code: %d\n", static_cast<int>(e.code));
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
  // The first declaration is the only root.
  try {
    Walker walker(schema, declarations + 1, lppXSD, lpulXSDCnt);
    return walker.Traverse(0, nullptr, nullptr, "", 1);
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
