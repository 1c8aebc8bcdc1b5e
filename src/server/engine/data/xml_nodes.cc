// Single elements, attributes, texts and id lists of the parsed document.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/support/qzlog.h"

using namespace qzeng::data;

namespace {

// Takes the caller's file and line so that both log entries point at the method that missed the
// element, not at this helper.
std::uint32_t NoElement(const char* file, int line, const char* szName) {
  xERR(file, line, "No element [%s]\n", szName != nullptr ? szName : "");
  return LogCode(file, line, QZ_ERROR_NO_DATA);
}

std::string Upper(std::string s) {
  // The lambda takes unsigned char because toupper is undefined for negative values, which plain
  // char can give for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The text of the element's first child (empty without one).
std::string FirstChildText(const xercesc::DOMElement* element) {
  std::string text;
  // Just the first child counts: in <ID>12<!-- x -->34</ID> the result is "12". If the first child
  // is an element, its node value is null and the result is empty.
  const xercesc::DOMNode* child = element->getFirstChild();
  if (child != nullptr) ToNarrow(child->getNodeValue(), &text);
  return text;
}

// The ids of the counted elements joined for an argument list.
std::uint32_t CollectIDs(const std::vector<xercesc::DOMElement*>& elements, int bIsString, unsigned long* pulBufferLen,
                         char** ppszBuffer) {
  // Holds the code for elements without an ID while the loop goes on, so a non-zero return can
  // still come with a filled buffer that the caller has to free.
  std::uint32_t result = 0;
  char* text = nullptr;
  ULONG len = 0;
  for (const xercesc::DOMElement* element : elements) {
    std::string id;
    if (element->getAttributes() == nullptr || element->getAttributes()->getLength() == 0 ||
        !GetAttribute(element, "ID", &id)) {
      result = QZ_ERROR_XML_PARSE;
      continue;
    }
    // Each id is followed by its comma: ids a and b give 'a','b', with bIsString set and a,b,
    // without it.
    const std::uint32_t rc = bIsString != 0 ? qzStrcatEx(&text, &len, "'", id.c_str(), "',", nullptr)
                                            : qzStrcatEx(&text, &len, id.c_str(), ",", nullptr);
    if (rc != 0) {
      VyFree(text);
      return LogCode(__FILE__, __LINE__, rc);
    }
  }
  // No id was collected: the caller's buffer pointer is left as it was and the length stays at the
  // 0 set by the public methods, so the length tells whether there is a list.
  if (text == nullptr || len == 0) {
    VyFree(text);
    return result;
  }
  // For ids 12 and 34 the text is "12,34," and len is 6. The cut at index 5 leaves "12,34", and
  // the length handed back stays 6, which counts the terminator.
  text[len - 1] = '\0';  // the last comma
  *pulBufferLen = len;
  *ppszBuffer = text;
  return result;
}

}  // namespace

// Reads the ids from the elements' text, unlike the argument-list methods below, which take the ID
// attribute. On success the caller owns the array; on failure *lppulProcID is not touched and the
// count is 0.
std::uint32_t CEXMLFc::GetIDsFromXML(const char* szListName, unsigned long** lppulProcID,
                                     unsigned long* pulProcIDCnt) {
  *pulProcIDCnt = 0;
  xercesc::DOMDocument* doc = GetDocument();
  if (doc == nullptr) return QZ_ERROR_XML_PARSE;
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(doc, szListName);
  if (elements.empty()) return QZ_ERROR_NO_DATA;
  const std::size_t bytes = elements.size() * sizeof(unsigned long);
  // The size is compared with the largest block before it is narrowed to ULONG, so an oversized
  // list ends as out of memory and not as an array too short for the loop below.
  auto* ids = bytes <= kVyMaxBlockSize ? static_cast<unsigned long*>(VyMalloc(static_cast<ULONG>(bytes))) : nullptr;
  if (ids == nullptr) return LogCode(__FILE__, __LINE__, QZ_INSUFFICIENT_MEMORY);
  // The array keeps one entry per element in document order. Text that does not start with a
  // number gives 0, and where unsigned long has 64 bits "4294967297" is masked to 1.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Stored as an unsigned 32-bit value.
    ids[i] = std::strtoul(FirstChildText(elements[i]).c_str(), nullptr, 10) & 0xFFFFFFFFUL;
  }
  *lppulProcID = ids;
  *pulProcIDCnt = static_cast<unsigned long>(elements.size());
  return 0;
}

std::uint32_t CEXMLFc::GetIDsAsArgumentsFromXML(const char* szListName, int bIsString, unsigned long* pulBufferLen,
                                                char** ppszBuffer) {
  *pulBufferLen = 0;
  xercesc::DOMDocument* doc = GetDocument();
  if (doc == nullptr) return QZ_ERROR_XML_PARSE;
  // A document without such elements gives 0 and length 0 here, whereas GetIDsFromXML answers
  // QZ_ERROR_NO_DATA.
  return CollectIDs(ElementsByName(doc, szListName), bIsString, pulBufferLen, ppszBuffer);
}

std::uint32_t CEXMLFc::GetIDsAsArgumentsFromXMLByAttributeName(const char* szListName, const char* szAttributeName,
                                                               const char* szAttributeValue, int bIsString,
                                                               unsigned long* pulBufferLen, char** ppszBuffer) {
  *pulBufferLen = 0;
  xercesc::DOMDocument* doc = GetDocument();
  if (doc == nullptr) return QZ_ERROR_XML_PARSE;
  std::vector<xercesc::DOMElement*> counted;
  for (xercesc::DOMElement* element : ElementsByName(doc, szListName)) {
    std::string value;
    // The attribute name must match exactly, its value without regard to case. A null
    // szAttributeValue matches an empty attribute, but not a missing one.
    if (GetAttribute(element, szAttributeName, &value) && SameText(value.c_str(), szAttributeValue)) {
      counted.push_back(element);
    }
  }
  return CollectIDs(counted, bIsString, pulBufferLen, ppszBuffer);
}

// Writes State="valid" or "invalid" on the listed elements, depending on whether lpcEData has a
// row with their id. For "App" the environment must agree too. With a null lpcEData nothing is
// found, so the elements are marked invalid, apart from the fixed Member id below.
std::uint32_t CEXMLFc::MarkNonexistentIDsInXML(const char* szListName, CEData* lpcEData, char cEnvType) {
  xercesc::DOMDocument* doc = GetDocument();
  if (doc == nullptr) return QZ_ERROR_XML_PARSE;
  const bool isApp = szListName != nullptr && std::strcmp(szListName, "App") == 0;
  const bool isMember = szListName != nullptr && std::strcmp(szListName, "Member") == 0;
  const char env[2] = {cEnvType, '\0'};
  std::uint32_t result = 0;
  for (xercesc::DOMElement* element : ElementsByName(doc, szListName)) {
    std::string id;
    if (element->getAttributes() == nullptr || element->getAttributes()->getLength() == 0 ||
        !GetAttribute(element, "ID", &id)) {
      // An element without an ID gets no State; the rest are still marked and the code is returned
      // at the end.
      result = QZ_ERROR_XML_PARSE;
      continue;
    }
    bool found = false;
    // An App element without an EnvType attribute skips the search and ends up invalid. One for
    // another environment leaves the loop body before SetAttribute and keeps whatever State it
    // had.
    if (isApp) {
      std::string envType;
      if (GetAttribute(element, "EnvType", &envType)) {
        if (!SameText(envType.c_str(), env)) continue;  // another environment: not marked
        // "p" in the document finds the row stored as 'P', and as written.
        found = lpcEData != nullptr &&
                (lpcEData->SearchRecord("id", id.c_str(), "envtype", envType.c_str(), nullptr) == 0 ||
                 lpcEData->SearchRecord("id", id.c_str(), "envtype", env, nullptr) == 0);
      }
    } else {
      found = lpcEData != nullptr && lpcEData->SearchRecord("id", id.c_str(), nullptr) == 0;
    }
    // This one Member id is valid whatever the search gave, so the test has to come after the
    // search and before State is written.
    if (isMember && id == "9999999996") found = true;
    const std::uint32_t rc = SetAttribute(element, "State", found ? "valid" : "invalid");
    // Elements handled before the failure keep their new State; nothing is rolled back.
    if (rc != 0) return rc;
  }
  return result;
}

std::uint32_t CEXMLFc::SetNodeValue(const char* szUniqueNodeName, const char* szNodeValue) {
  xercesc::DOMDocument* doc = GetDocument();
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(doc, szUniqueNodeName);
  // A null document also gives an empty list, so past this check doc can be used without a test of
  // its own.
  if (elements.empty()) return NoElement(__FILE__, __LINE__, szUniqueNodeName);
  CWide value(szNodeValue != nullptr ? szNodeValue : "");
  if (!value.ok()) return LogCode(__FILE__, __LINE__, QZ_INSUFFICIENT_MEMORY);
  try {
    // The text becomes a new last child of the first matching element, and children already there
    // stay. The document owns the new node, so there is nothing to free here.
    elements.front()->appendChild(doc->createTextNode(value.Get()));
  } catch (...) {
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  return 0;
}

// Finds the first element whose tag name ends with the wanted name and hands out its first text
// child as a VyMalloc text the caller owns. If no name matches, or the match has no text child,
// the result is still 0 and *ppszNodeValue is not written, so the caller should set it beforehand.
std::uint32_t CEXMLFc::GetNodeValue(const char* szUniqueNodeName, UWORD uwIsCaseSensitive, char** ppszNodeValue) {
  xercesc::DOMDocument* doc = GetDocument();
  const std::vector<xercesc::DOMElement*> all = ElementsByName(doc, "*");
  if (all.empty()) return QZ_ERROR_IGNORE_ERROR_CODE;
  const std::string wanted = uwIsCaseSensitive != 0 ? std::string(szUniqueNodeName != nullptr ? szUniqueNodeName : "")
                                                    : Upper(szUniqueNodeName != nullptr ? szUniqueNodeName : "");
  for (const xercesc::DOMElement* element : all) {
    std::string name;
    if (ToNarrow(element->getTagName(), &name) != 0) continue;
    if (uwIsCaseSensitive == 0) name = Upper(name);
    // Compares the tail of the name, so a namespace prefix does not matter: for "BODY" (4) and
    // "SOAP:BODY" (9) the comparison starts at index 5 and matches. It also means that "ID"
    // matches "ProcID", and an empty name matches the first element.
    if (name.size() < wanted.size() || name.compare(name.size() - wanted.size(), wanted.size(), wanted) != 0) {
      continue;
    }
    for (const xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
      // CDATA sections and comments have node types of their own and are passed over.
      if (child->getNodeType() != xercesc::DOMNode::TEXT_NODE) continue;
      char* text = nullptr;
      const std::uint32_t rc = ToNarrowAlloc(child->getNodeValue(), &text);
      if (rc != 0) return rc;
      *ppszNodeValue = text;
      break;
    }
    return 0;  // later elements are not looked at
  }
  return 0;
}

std::uint32_t CEXMLFc::SetAttrValue(const char* szNodeName, const char* szNodeValue, const char* szAttrName,
                                    const char* szAttrValue) {
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(GetDocument(), szNodeName);
  if (elements.empty()) return NoElement(__FILE__, __LINE__, szNodeName);
  for (xercesc::DOMElement* element : elements) {
    // An element without children is skipped even when the wanted text is empty, because
    // FirstChildText alone could not tell the two cases apart.
    if (element->getFirstChild() == nullptr) continue;
    if (FirstChildText(element) != (szNodeValue != nullptr ? szNodeValue : "")) continue;
    // The first element with exactly this text gets the attribute and ends the search. If none has
    // it, the method returns 0 with the document unchanged.
    return SetAttribute(element, szAttrName, szAttrValue);
  }
  return 0;
}

// Works on the first matching element. "+=" appends, "-=" on To or CC takes addresses out of the
// list, and the remaining combinations replace the value.
std::uint32_t CEXMLFc::SetAttrValueWithOperator(const char* szNodeName, const char* szOperator,
                                                const char* szAttrName, const char* szAttrValue) {
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(GetDocument(), szNodeName);
  if (elements.empty()) return NoElement(__FILE__, __LINE__, szNodeName);
  xercesc::DOMElement* element = elements.front();
  const std::string op = szOperator != nullptr ? szOperator : "";
  const std::string operand = szAttrValue != nullptr ? szAttrValue : "";
  std::string current;
  const bool present = GetAttribute(element, szAttrName, &current);
  // Nothing is put between the parts: "a;b" with ";c" becomes "a;b;c". The joined temporary lives
  // until the full expression ends, so its c_str() stays valid during the call.
  if (op == "+=") return SetAttribute(element, szAttrName, present ? (current + operand).c_str() : operand.c_str());
  const bool addressList = szAttrName != nullptr && (std::strcmp(szAttrName, "To") == 0 || std::strcmp(szAttrName, "CC") == 0);
  if (op == "-=" && addressList) {
    if (!present) return 0;  // nothing to remove from
    CXStr oldList, removed, difference;
    oldList = current.c_str();
    removed = operand.c_str();
    const std::uint32_t rc = uGetEmailAddrDifferenceOfSet(&oldList, &removed, &difference);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "uGetEmailAddrDifferenceOfSet() = %d\n", static_cast<int>(rc));
      return rc;
    }
    const char* diff = difference.GetAscii();
    // When no address remains the attribute is kept with an empty value, not removed.
    return SetAttribute(element, szAttrName, diff != nullptr ? diff : "");
  }
  return SetAttribute(element, szAttrName, operand.c_str());
}

// Appends one entry per matching element to the caller's array. The array pointer and count are
// not reset here, so the caller must initialise them. After a failure the entries added earlier
// stay in the array and are still the caller's to release with FreeXComParams.
std::uint32_t CEXMLFc::GetParamValue(const char* szNodeName, VY_XCOMPARAM** lppXComParam,
                                     unsigned long* lpXComParamCnt) {
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(GetDocument(), szNodeName);
  if (elements.empty()) return NoElement(__FILE__, __LINE__, szNodeName);
  for (const xercesc::DOMElement* element : elements) {
    VY_XCOMPARAM param{};
    std::uint32_t rc = 0;
    xercesc::DOMNamedNodeMap* attrs = element->getAttributes();
    const XMLSize_t count = attrs != nullptr ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < count && rc == 0; ++i) {
      std::string name, value;
      if ((rc = ToNarrow(attrs->item(i)->getNodeName(), &name)) != 0) break;
      if ((rc = ToNarrow(attrs->item(i)->getNodeValue(), &value)) != 0) break;
      // An empty attribute leaves its field null, the same as a missing one.
      if (value.empty()) continue;
      // XML names are case-sensitive, so "Name" and "name" may both be present; ReplaceOwnedText
      // then frees the first value and the later one stays. Attributes outside these five are
      // ignored.
      char** field = SameText(name.c_str(), "name")    ? &param.pszName
                     : SameText(name.c_str(), "type")  ? &param.pszType
                     : SameText(name.c_str(), "vtype") ? &param.pszVType
                     : SameText(name.c_str(), "scope") ? &param.pszScope
                     : SameText(name.c_str(), "value") ? &param.pszValue
                                                       : nullptr;
      if (field != nullptr) rc = ReplaceOwnedText(field, value.c_str());
    }
    if (rc == 0) rc = qxPtrCombine(sizeof(VY_XCOMPARAM), reinterpret_cast<void**>(lppXComParam), lpXComParamCnt, &param, 1);
    if (rc != 0) {
      // Until qxPtrCombine succeeds the texts belong to param and must be freed here; afterwards
      // the array's entry holds the same pointers.
      for (char* p : {param.pszName, param.pszType, param.pszVType, param.pszScope, param.pszValue}) VyFree(p);
      return LogCode(__FILE__, __LINE__, rc);
    }
  }
  return 0;
}

// Changes the first element whose name attribute equals szParamName, case included; without a
// match it returns 0 and changes nothing.
std::uint32_t CEXMLFc::SetParamValue(const char* szNodeName, char bParamType, const char* szParamName,
                                     const char* szParamValue) {
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(GetDocument(), szNodeName);
  if (elements.empty()) return NoElement(__FILE__, __LINE__, szNodeName);
  for (xercesc::DOMElement* element : elements) {
    std::string name;
    if (!GetAttribute(element, "name", &name) || name != (szParamName != nullptr ? szParamName : "")) continue;
    std::uint32_t rc = 0;
    // A null value leaves the value attribute alone, but vtype is still rewritten from bParamType
    // below.
    if (szParamValue != nullptr) rc = SetAttribute(element, "value", szParamValue);
    const char* vtype = "string";
    switch (bParamType) {
      case 'A':
      case 'F':
      case 'X':
      case 'Y': vtype = "file"; break;
      case 'D': vtype = "date"; break;
      case 'N': vtype = "numeric"; break;
      default: break;
    }
    if (rc == 0) rc = SetAttribute(element, "vtype", vtype);
    return rc;
  }
  return 0;
}

namespace qzeng::data {

void FreeXComParams(VY_XCOMPARAM* lpParams, unsigned long ulCount) {
  if (lpParams == nullptr || ulCount == 0) return;
  for (unsigned long i = 0; i < ulCount; ++i) {
    VY_XCOMPARAM& p = lpParams[i];
    // The texts go before the block, since the block holds the pointers to them.
    for (char* t : {p.pszName, p.pszType, p.pszVType, p.pszScope, p.pszValue}) VyFree(t);
  }
  VyFree(lpParams);
}

}  // namespace qzeng::data
