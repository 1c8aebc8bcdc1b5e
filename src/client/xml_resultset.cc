/*
 * Keeps a DOM document together with m_visible, a list of the document indexes of the rows whose
 * mark passes m_lFilter, and answers row and field calls through the two. Parsing or creating a
 * set first drops the old state, then locates the body and the rows, takes the field names from
 * the first parsed row and builds the list. A row call maps the caller's index through
 * FindRealRowIndex, fetches the element with RowAt and searches below it. Add and Remove edit the
 * DOM and then bring the row count and m_visible into line with it. Row and field calls report
 * failure by code or -1, while parsing and construction throw.
 */
#include "client/xml_resultset.h"

#include <cstring>
#include <mutex>
#include <ostream>

#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/xml_util.h"

namespace QZXML {

using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

// Guards the library start. The result is kept in g_initRc, so later calls return the first
// outcome, a failure included, without trying again.
std::once_flag g_initOnce;
unsigned long g_initRc = 0;

// A new VyMalloc copy of a text; null when out of memory.
char* VyCopy(const char* s) {
  const std::size_t n = s != nullptr ? std::strlen(s) : 0;
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (out != nullptr && n > 0) std::memcpy(out, s, n);
  return out;
}

// The narrow form of a wide text as a string ("" for none).
std::string Narrow(const XMLCh* x) {
  if (x == nullptr) return std::string();
  CXStr s(x);
  const char* a = s.GetAscii();
  return a != nullptr ? std::string(a) : std::string();
}

// The first letter of an element's "DIRTY" attribute; 0 without one.
char DirtyLetter(const DOMElement* e) {
  CXStr name("DIRTY");
  const XMLCh* v = e->getAttribute(name.GetUni());
  if (v == nullptr || v[0] == 0) return 0;
  // A plain cast would cut a wide character down to its low byte: U+0141 would turn into 0x41, the
  // letter A, and the row would count as added. Non-ASCII letters become a question mark, which
  // FilterBit treats as unchanged.
  return static_cast<char>(v[0] < 0x80 ? v[0] : '?');
}

void SetAttr(DOMElement* e, const char* name, const char* value) {
  CXStr n(name), v(value);
  e->setAttribute(n.GetUni(), v.GetUni());
}

}  // namespace

unsigned long XMLResultSetInit() {
  std::call_once(g_initOnce, [] { g_initRc = CXMLUtil::QZXMLInit(); });
  return g_initRc;
}

CXMLResultSetImpl::CXMLResultSetImpl() {
  // This has to come before the parser is made, because Xerces objects may only be created once
  // the library is running.
  if (XMLResultSetInit() != 0) throw QZXMLException(GENERAL_XML_EXCEPTION);
  m_pParser = std::make_unique<xercesc::XercesDOMParser>();
  m_pErrors = std::make_unique<xercesc::HandlerBase>();  // throws on fatal errors
  m_pSecurity = std::make_unique<xercesc::SecurityManager>();
  // A document that expands more than 100 entities ends in a fatal parse error, which bounds the
  // memory that nested entities can take.
  m_pSecurity->setEntityExpansionLimit(100);
  m_pParser->setValidationScheme(xercesc::XercesDOMParser::Val_Never);
  m_pParser->setDoNamespaces(false);
  m_pParser->setDoSchema(false);
  // Xerces honours this setting only while validation is off, so it depends on Val_Never above.
  // Together with the next call it keeps the parser from opening DTDs and entities that a document
  // names outside itself.
  m_pParser->setLoadExternalDTD(false);
  m_pParser->setDisableDefaultEntityResolution(true);
  // The parser stores plain pointers to the security manager and the error handler and does not
  // own them, so both must outlive it.
  m_pParser->setSecurityManager(m_pSecurity.get());
  m_pParser->setErrorHandler(m_pErrors.get());
}

CXMLResultSetImpl::~CXMLResultSetImpl() {
  m_pRows = nullptr;
  if (m_pOwnDoc != nullptr) m_pOwnDoc->release();
  // Members are destroyed in reverse order of declaration, which would free the handler and the
  // security manager before the parser that points to them. The explicit reset makes the parser go
  // first, and a parsed document goes with it.
  m_pParser.reset();
}

// Empties the set before a new document is loaded or created. The row, body and cached pointers
// lead into the old document, so they are cleared before it is released. m_lFilter is left alone
// on purpose of the interface: a filter set before Parse applies to the rows parsed next.
void CXMLResultSetImpl::InitMemberVars() {
  m_strName.clear();
  m_strRecord.clear();
  m_pRows = nullptr;
  m_pBody = nullptr;
  m_pLastRow = nullptr;
  m_lLastRowIndex = -1;
  m_fields.clear();
  m_lRowCount = 0;
  ClearFilteredRowIndexes();
  m_pDoc = nullptr;
  // Only a document made by CreateResultSet is released here; one that came from Parse belongs to
  // the parser.
  if (m_pOwnDoc != nullptr) {
    m_pOwnDoc->release();
    m_pOwnDoc = nullptr;
  }
}

void CXMLResultSetImpl::ClearFilteredRowIndexes() { m_visible.clear(); }

// The scan ends at the first zero character, at lLen or after 255 characters, whichever comes
// first. An empty text gives false.
bool CXMLResultSetImpl::IsXMLBuffer(const char* szXML, long lLen) {
  for (long i = 0; i < lLen && i < 255 && szXML[i] != '\0'; ++i)
    if (szXML[i] == '<') return true;
  return false;
}

bool CXMLResultSetImpl::IsXMLBuffer(const XMLCh* pxXML, long lLen) {
  for (long i = 0; i < lLen && i < 255 && pxXML[i] != 0; ++i)
    if (pxXML[i] == '<') return true;
  return false;
}

void CXMLResultSetImpl::Parse(const char* szXML, bool /*reuseValidator*/) { ParseSource(szXML, false); }

void CXMLResultSetImpl::ParseMemory(const char* szXML) { ParseSource(szXML, true); }

void CXMLResultSetImpl::ParseSource(const char* szXML, bool fMemory) {
  if (szXML == nullptr) return;
  const long len = static_cast<long>(std::strlen(szXML));
  const bool isText = IsXMLBuffer(szXML, len);
  // Thrown before InitMemberVars, so a rejected text leaves the current document and its rows in
  // place. A parse error further down comes after the reset and leaves an empty set.
  if (fMemory && !isText) throw QZXMLException(GENERAL_PARSING_EXCEPTION);
  InitMemberVars();
  if (isText) {
    // The final false means the source does not adopt the buffer: the caller's text is read in
    // place and stays the caller's. "QZXML" is merely the identifier the source goes by.
    xercesc::MemBufInputSource src(reinterpret_cast<const XMLByte*>(szXML), static_cast<XMLSize_t>(len), "QZXML",
                                   false);
    m_pParser->parse(src);
  } else {
    m_pParser->parse(szXML);
  }
  m_pDoc = m_pParser->getDocument();
  DOMElement* root = m_pDoc != nullptr ? m_pDoc->getDocumentElement() : nullptr;
  if (root == nullptr) return;
  CXStr nameAttr("NAME"), recordAttr("RECORD"), body("QZRECBODY");
  m_strName = Narrow(root->getAttribute(nameAttr.GetUni()));
  m_strRecord = Narrow(root->getAttribute(recordAttr.GetUni()));
  xercesc::DOMNodeList* bodies = root->getElementsByTagName(body.GetUni());
  if (bodies != nullptr && bodies->getLength() > 0) m_pBody = static_cast<DOMElement*>(bodies->item(0));
  RefreshRows();
  // The first row in the document supplies the names even if the filter hides it. AddField drops
  // repeats, so a row with A, B, A gives two fields. Elements that occur only in later rows are
  // not listed, yet can still be read by name.
  if (m_lRowCount > 0) {
    for (DOMNode* n = m_pRows->item(0)->getFirstChild(); n != nullptr; n = n->getNextSibling())
      if (n->getNodeType() == DOMNode::ELEMENT_NODE) AddField(Narrow(n->getNodeName()).c_str());
  }
  BuildFilteredRowIndexes();
}

// Looks up the rows again and takes a new count, so it must run after a row element is added or
// removed. Without a body or a row tag there are no rows. Matching elements count at any depth
// below the body.
void CXMLResultSetImpl::RefreshRows() {
  m_pRows = nullptr;
  m_lRowCount = 0;
  if (m_pBody == nullptr || m_strRecord.empty()) return;
  CXStr tag(m_strRecord.c_str());
  m_pRows = m_pBody->getElementsByTagName(tag.GetUni());
  m_lRowCount = m_pRows != nullptr ? static_cast<long>(m_pRows->getLength()) : 0;
}

// Gives one bit per mark, to be tested against m_lFilter. The initial filter 7 is 1 + 2 + 4 and so
// hides just the rows marked D, while 14 shows added, modified and deleted rows but no unchanged
// ones.
long CXMLResultSetImpl::FilterBit(const DOMElement* pRow) {
  switch (DirtyLetter(pRow)) {
    case 'A':
      return 2;
    case 'M':
      return 4;
    case 'D':
      return 8;
    default:
      return 1;
  }
}

bool CXMLResultSetImpl::IsFilteredRowElement(const DOMElement* pRow) {
  return pRow != nullptr && (FilterBit(pRow) & m_lFilter) != 0;
}

// Rebuilds the list in document order. With five rows marked none, N, A, M, D and filter 14 it
// becomes 2, 3, 4.
void CXMLResultSetImpl::BuildFilteredRowIndexes() {
  ClearFilteredRowIndexes();
  if (m_pRows == nullptr) return;
  m_visible.reserve(static_cast<std::size_t>(m_lRowCount > 0 ? m_lRowCount : 1));
  for (long i = 0; i < m_lRowCount; ++i)
    if (IsFilteredRowElement(static_cast<DOMElement*>(m_pRows->item(static_cast<XMLSize_t>(i)))))
      m_visible.push_back(i);
}

// With the list 2, 3, 4, visible index 1 gives document index 3. An index outside the list gives
// -1, which RowAt turns into null and the callers into their own failure result.
long CXMLResultSetImpl::FindRealRowIndex(long lFilteredRowIndex) {
  if (lFilteredRowIndex < 0 || lFilteredRowIndex >= static_cast<long>(m_visible.size())) return -1;
  return m_visible[static_cast<std::size_t>(lFilteredRowIndex)];
}

// Returns the new entry's visible index, not the document index passed in. An index equal to
// m_lRowCount is accepted too.
long CXMLResultSetImpl::PushBackToFilteredRowIndexes(long lRealIndex) {
  if (lRealIndex < 0 || lRealIndex > m_lRowCount) return -1;
  m_visible.push_back(lRealIndex);
  return static_cast<long>(m_visible.size()) - 1;
}

// Set bRenumber only when the element has left the document, since later rows then move down by
// one: erasing 2 from 0, 2, 3 leaves 0, 2. A row that is merely hidden keeps its place in the
// document, and the other indexes must not change.
void CXMLResultSetImpl::EraseFilteredRowIndexes(long lRealIndex, bool bRenumber) {
  for (std::size_t i = 0; i < m_visible.size();) {
    if (m_visible[i] == lRealIndex) {
      m_visible.erase(m_visible.begin() + static_cast<std::ptrdiff_t>(i));
      // The next entry has moved into this slot, so i must not advance.
      continue;
    }
    if (bRenumber && m_visible[i] > lRealIndex) --m_visible[i];
    ++i;
  }
}

DOMElement* CXMLResultSetImpl::RowAt(long lRealIndex) {
  if (lRealIndex < 0 || m_pRows == nullptr || lRealIndex >= static_cast<long>(m_pRows->getLength()))
    return nullptr;
  // Repeated access to one row skips the list lookup. The cached pair is valid only while the rows
  // keep their positions, so Add, Remove and InitMemberVars clear it.
  if (lRealIndex == m_lLastRowIndex && m_pLastRow != nullptr) return m_pLastRow;
  m_pLastRow = static_cast<DOMElement*>(m_pRows->item(static_cast<XMLSize_t>(lRealIndex)));
  m_lLastRowIndex = lRealIndex;
  return m_pLastRow;
}

DOMElement* CXMLResultSetImpl::FieldElement(DOMElement* pRow, const char* szName) {
  if (pRow == nullptr || szName == nullptr) return nullptr;
  CXStr name(szName);
  if (name.GetUni() == nullptr) return nullptr;
  xercesc::DOMNodeList* list = pRow->getElementsByTagName(name.GetUni());
  if (list == nullptr || list->getLength() == 0) return nullptr;
  return static_cast<DOMElement*>(list->item(0));
}

bool CXMLResultSetImpl::IsFieldExisting(const char* szFieldName) {
  if (szFieldName == nullptr) return false;
  for (const std::string& f : m_fields)
    if (f == szFieldName) return true;
  return false;
}

long CXMLResultSetImpl::SerializeToString(char** ppToFill) {
  if (ppToFill == nullptr || m_pDoc == nullptr) return 1;
  // Both pointers are declared outside the try block so that they can be released after success
  // and after an exception alike.
  xercesc::DOMLSSerializer* writer = nullptr;
  xercesc::DOMLSOutput* output = nullptr;
  long rc = 1;
  try {
    static const XMLCh kLS[] = {'L', 'S', 0};
    xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
    auto* ls = static_cast<xercesc::DOMImplementationLS*>(impl);
    writer = ls->createLSSerializer();
    DOMPrintErrorHandler handler;
    ConfigureXMLPrinter(writer->getDomConfig(), &handler);
    xercesc::MemBufFormatTarget target;
    output = ls->createLSOutput();
    output->setByteStream(&target);
    static const XMLCh kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
    output->setEncoding(kUTF8);
    if (writer->write(m_pDoc, output)) {
      const char* bytes = reinterpret_cast<const char*>(target.getRawBuffer());
      const std::size_t n = target.getLen();
      char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
      if (copy != nullptr) {
        std::memcpy(copy, bytes, n);
        *ppToFill = copy;
        rc = 0;
      }
    }
  } catch (...) {
    rc = 1;
  }
  if (output != nullptr) output->release();
  if (writer != nullptr) writer->release();
  return rc;
}

long CXMLResultSetImpl::Serialize(std::ostream& out, const char* /*encoding*/) {
  char* text = nullptr;
  if (SerializeToString(&text) != 0) return 1;
  try {
    out << text << '\n';
  } catch (...) {
    VyFree(text);
    return 1;
  }
  VyFree(text);
  return 0;
}

long CXMLResultSetImpl::Serialize(char** ppToFill, const char* /*encoding*/) { return SerializeToString(ppToFill); }

// Counts the visible rows; m_lRowCount is the number in the document.
long CXMLResultSetImpl::GetRowCount() { return static_cast<long>(m_visible.size()); }

long CXMLResultSetImpl::GetFieldCount() { return static_cast<long>(m_fields.size()); }

long CXMLResultSetImpl::GetFieldName(long lFieldIndex, char** pszFieldName) {
  try {
    if (lFieldIndex < 0 || lFieldIndex >= static_cast<long>(m_fields.size())) return INVALID_FIELD_INDEX_EXCEPTION;
    if (pszFieldName == nullptr) return UNKNOWN_EXCEPTION;
    char* copy = VyCopy(m_fields[static_cast<std::size_t>(lFieldIndex)].c_str());
    if (copy == nullptr) return E_INSUFFICIENTMEMORY;
    *pszFieldName = copy;
    return 0;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

long CXMLResultSetImpl::GetFieldValueAt(long lFilteredRowIndex, const char* FieldName, char** pszValue) {
  try {
    DOMElement* row = RowAt(FindRealRowIndex(lFilteredRowIndex));
    if (row == nullptr) return INVALID_ROW_INDEX_EXCEPTION;
    DOMElement* field = FieldElement(row, FieldName);
    // A known field that this row lacks gives 0 with the output untouched, as does an element
    // without children below. Callers therefore set the output to null beforehand to tell this
    // from a value.
    if (field == nullptr) return IsFieldExisting(FieldName) ? 0 : INVALID_FIELD_NAME_EXCEPTION;
    DOMNode* first = field->getFirstChild();
    if (first == nullptr) return 0;
    if (pszValue == nullptr) return UNKNOWN_EXCEPTION;
    // Only the first child is read, so text behind a nested element or comment is not returned.
    // The caller frees the copy with VyFree.
    char* copy = VyCopy(Narrow(first->getNodeValue()).c_str());
    if (copy == nullptr) return E_INSUFFICIENTMEMORY;
    *pszValue = copy;
    return 0;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

long CXMLResultSetImpl::GetFieldValueAt(long lFilteredRowIndex, long lFieldIndex, char** pszValue) {
  // The field index is checked before the row, so when both are bad the result is 6 rather than 5.
  if (lFieldIndex < 0 || lFieldIndex >= static_cast<long>(m_fields.size())) return INVALID_FIELD_INDEX_EXCEPTION;
  const std::string name = m_fields[static_cast<std::size_t>(lFieldIndex)];
  return GetFieldValueAt(lFilteredRowIndex, name.c_str(), pszValue);
}

long CXMLResultSetImpl::SetFieldValueAt(long lFilteredRowIndex, const char* FieldName, const char* FieldValue,
                                        bool bSetDirty) {
  try {
    DOMElement* row = RowAt(FindRealRowIndex(lFilteredRowIndex));
    if (row == nullptr) return INVALID_ROW_INDEX_EXCEPTION;
    long rc = 0;
    CXStr value(FieldValue != nullptr ? FieldValue : "");
    static const XMLCh kEmpty[] = {0};
    const XMLCh* text = value.GetUni() != nullptr ? value.GetUni() : kEmpty;
    DOMElement* field = FieldElement(row, FieldName);
    // An existing element has its first child overwritten or, if empty, gets a text node. A row
    // that lacks a known field gets a new element at its end, and an unknown name creates nothing.
    if (field != nullptr) {
      if (field->getFirstChild() != nullptr)
        field->getFirstChild()->setNodeValue(text);
      else
        field->appendChild(m_pDoc->createTextNode(text));
      if (bSetDirty) SetAttr(field, "DIRTY", "T");
    } else if (IsFieldExisting(FieldName)) {
      CXStr name(FieldName);
      DOMElement* made = m_pDoc->createElement(name.GetUni());
      if (bSetDirty) SetAttr(made, "DIRTY", "T");
      made->appendChild(m_pDoc->createTextNode(text));
      row->appendChild(made);
    } else {
      rc = INVALID_FIELD_NAME_EXCEPTION;
    }
    // Only an explicit N becomes M. An unmarked row stays unmarked, and A, M and D keep their
    // letter, so Remove still recognises an added row. This also runs after an unknown name: 7 is
    // returned and an N row turns M.
    if (bSetDirty && DirtyLetter(row) == 'N') SetAttr(row, "DIRTY", "M");
    return rc;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

long CXMLResultSetImpl::SetFieldValueAt(long lFilteredRowIndex, long lFieldIndex, const char* FieldValue,
                                        bool bSetDirty) {
  if (lFieldIndex < 0 || lFieldIndex >= static_cast<long>(m_fields.size())) return INVALID_FIELD_INDEX_EXCEPTION;
  const std::string name = m_fields[static_cast<std::size_t>(lFieldIndex)];
  return SetFieldValueAt(lFilteredRowIndex, name.c_str(), FieldValue, bSetDirty);
}

long CXMLResultSetImpl::Add() {
  try {
    if (m_pDoc == nullptr || m_pBody == nullptr || m_strRecord.empty()) return -1;
    CXStr tag(m_strRecord.c_str());
    DOMElement* row = m_pDoc->createElement(tag.GetUni());
    SetAttr(row, "DIRTY", "A");
    for (const std::string& f : m_fields) {
      CXStr name(f.c_str());
      DOMElement* field = m_pDoc->createElement(name.GetUni());
      SetAttr(field, "DIRTY", "T");
      row->appendChild(field);
    }
    m_pBody->appendChild(row);
    // The new row must pass the filter, so the added bit is switched on. The list is not rebuilt
    // for it, and added rows hidden until now stay hidden: with filter 8 and one deleted row
    // visible, Add leaves filter 10 and two visible rows.
    m_lFilter |= 2;
    // The old count is the index the appended row gets if it comes last: with five rows it is 5,
    // and the refreshed count must then be 6.
    const long newIndex = m_lRowCount;
    RefreshRows();
    m_pLastRow = nullptr;
    m_lLastRowIndex = -1;
    // Rows nested below other rows could make the new one not the last in
    // document order; the visible list is then rebuilt.
    if (m_lRowCount != newIndex + 1 || m_pRows->item(static_cast<XMLSize_t>(newIndex)) != row) {
      BuildFilteredRowIndexes();
      for (std::size_t i = 0; i < m_visible.size(); ++i)
        if (m_pRows->item(static_cast<XMLSize_t>(m_visible[i])) == row) return static_cast<long>(i);
      return -1;
    }
    return PushBackToFilteredRowIndexes(newIndex);
  } catch (...) {
    return -1;
  }
}

long CXMLResultSetImpl::Remove(long lFilteredRowIndex) {
  try {
    const long real = FindRealRowIndex(lFilteredRowIndex);
    DOMElement* row = RowAt(real);
    if (row == nullptr) return INVALID_ROW_INDEX_EXCEPTION;
    // An added row is taken out of the document altogether, whereas other rows stay and are marked
    // D, so that the printed text still reports the deletion.
    if (DirtyLetter(row) == 'A') {
      // The cache is cleared first because it may point to the element that is about to be
      // released.
      m_pLastRow = nullptr;
      m_lLastRowIndex = -1;
      DOMNode* parent = row->getParentNode();
      if (parent != nullptr) parent->removeChild(row)->release();
      EraseFilteredRowIndexes(real, true);
      RefreshRows();
    } else {
      SetAttr(row, "DIRTY", "D");
      // If the filter shows deleted rows, the row keeps its visible index. Otherwise it leaves the
      // list without renumbering, as its element is still in the document.
      if ((m_lFilter & 8) == 0) EraseFilteredRowIndexes(real, false);
    }
    return 0;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

long CXMLResultSetImpl::SetFilter(long lFilter) {
  try {
    // Setting the same mask again does not rebuild the list, which stays as earlier edits left it.
    if (lFilter == m_lFilter) return 0;
    m_lFilter = lFilter;
    BuildFilteredRowIndexes();
    return 0;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

long CXMLResultSetImpl::GetFilter() { return m_lFilter; }

// An invalid index reads as N, while a valid row without a mark gives 0, so the two can be told
// apart.
long CXMLResultSetImpl::GetRowDirty(long lFilteredRowIndex) {
  try {
    DOMElement* row = RowAt(FindRealRowIndex(lFilteredRowIndex));
    if (row == nullptr) return 'N';
    return DirtyLetter(row);
  } catch (...) {
    return 'N';
  }
}

// F stands for a missing row or element as well as for a stored F mark; an element without a mark
// gives 0.
long CXMLResultSetImpl::GetFieldDirty(long lFilteredRowIndex, const char* FieldName) {
  try {
    DOMElement* field = FieldElement(RowAt(FindRealRowIndex(lFilteredRowIndex)), FieldName);
    if (field == nullptr) return 'F';
    return DirtyLetter(field);
  } catch (...) {
    return 'F';
  }
}

long CXMLResultSetImpl::GetFieldDirty(long lFilteredRowIndex, long lFieldIndex) {
  if (lFieldIndex < 0 || lFieldIndex >= static_cast<long>(m_fields.size())) return INVALID_FIELD_INDEX_EXCEPTION;
  const std::string name = m_fields[static_cast<std::size_t>(lFieldIndex)];
  return GetFieldDirty(lFilteredRowIndex, name.c_str());
}

// Starts an empty set without any fields. AddField has to be called before Add if new rows are to
// get field elements, and with a null or empty row tag Add returns -1.
long CXMLResultSetImpl::CreateResultSet(const char* Name, const char* RowTagName) {
  try {
    InitMemberVars();
    m_strName = Name != nullptr ? Name : "";
    m_strRecord = RowTagName != nullptr ? RowTagName : "";
    static const XMLCh kCore[] = {'C', 'o', 'r', 'e', 0};
    xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(kCore);
    CXStr root("QZRECORDSET"), body("QZRECBODY");
    // Stored in m_pOwnDoc at once, so that the document is still released if a later step throws.
    m_pOwnDoc = impl->createDocument(nullptr, root.GetUni(), nullptr);
    m_pDoc = m_pOwnDoc;
    DOMElement* rootElement = m_pDoc->getDocumentElement();
    // The name and the row element go on the root, so that the printed text
    // parses back with its rows.
    SetAttr(rootElement, "NAME", m_strName.c_str());
    SetAttr(rootElement, "RECORD", m_strRecord.c_str());
    m_pBody = m_pDoc->createElement(body.GetUni());
    rootElement->appendChild(m_pBody);
    RefreshRows();
    BuildFilteredRowIndexes();
    return 0;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

// Extends only the list of names. Existing rows get the element when SetFieldValueAt first writes
// to it, and a null or repeated name is ignored.
void CXMLResultSetImpl::AddField(const char* szFieldName) {
  try {
    if (szFieldName == nullptr || IsFieldExisting(szFieldName)) return;
    m_fields.emplace_back(szFieldName);
  } catch (const QZXMLException&) {
    throw;
  } catch (...) {
  }
}

// Removes the name but no elements: values already in rows can still be read by name and are still
// printed. An unknown name also gives 0.
long CXMLResultSetImpl::RemoveField(const char* szFieldName) {
  try {
    if (szFieldName == nullptr) return 0;
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
      if (*it == szFieldName) {
        m_fields.erase(it);
        break;
      }
    return 0;
  } catch (...) {
    return UNKNOWN_EXCEPTION;
  }
}

long CXMLResultSetImpl::XMLStringEncode(CXStr& out, const XMLCh* pxText) {
  if (pxText == nullptr) return 0;
  std::u16string buf;
  for (const XMLCh* p = pxText; *p != 0; ++p) {
    switch (*p) {
      case '&':
        buf += u"&amp;";
        break;
      case '<':
        buf += u"&lt;";
        break;
      case '>':
        buf += u"&gt;";
        break;
      case '"':
        buf += u"&quot;";
        break;
      default:
        buf += static_cast<char16_t>(*p);
    }
  }
  // The cast relies on XMLCh being 16 bits wide, like char16_t. A null text returns earlier and
  // leaves out unchanged.
  out += reinterpret_cast<const XMLCh*>(buf.c_str());
  return 0;
}

}  // namespace QZXML
