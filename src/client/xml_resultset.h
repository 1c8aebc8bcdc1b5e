// The XML record set of the client library: a record-set text (root
// QZRECORDSET with NAME and RECORD, rows below the first QZRECBODY) held
// as a DOM, its rows filtered by their edit mark, read, edited, counted and
// printed back as UTF-8 text.
//
// Row marks ("DIRTY", first letter): "A" added (filter bit 2), "M" modified
// (4), "D" deleted (8), anything else or none unchanged (1). Field mark "T"
// when the value was changed. Rows are addressed by their index among the
// visible rows; fields by name or by index among the field names, which
// are the element children of the first row.
//
// One object belongs to one call of one thread; the XML library is started
// once per process before the first object is made.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>

class CXStr;

namespace QZXML {

enum EnumException {
  UNKNOWN_EXCEPTION = 1,
  GENERAL_XML_EXCEPTION = 2,
  GENERAL_DOM_EXCEPTION = 3,
  GENERAL_PARSING_EXCEPTION = 4,
  INVALID_ROW_INDEX_EXCEPTION = 5,
  INVALID_FIELD_INDEX_EXCEPTION = 6,
  INVALID_FIELD_NAME_EXCEPTION = 7,
  FIELD_ALREADY_EXISTS_EXCEPTION = 8,
  FIELD_NOT_EXISTS_EXCEPTION = 9,
};

class QZXMLException {
 public:
  explicit QZXMLException(EnumException e) : m_code(e) {}
  EnumException Code() const { return m_code; }

 private:
  EnumException m_code;
};

// Starts the XML library once per process (std::call_once); 0 or 19994.
unsigned long XMLResultSetInit();

class IXMLResultSet {
 public:
  virtual ~IXMLResultSet() = default;
  virtual void Parse(const char* szXML, bool reuseValidator) = 0;
  virtual long Serialize(std::ostream& out, const char* encoding) = 0;
  virtual long Serialize(char** ppToFill, const char* encoding) = 0;
  virtual long GetRowCount() = 0;
  virtual long GetFieldCount() = 0;
  virtual long GetFieldName(long lFieldIndex, char** pszFieldName) = 0;
  virtual long GetFieldValueAt(long lFilteredRowIndex, const char* FieldName, char** pszValue) = 0;
  virtual long GetFieldValueAt(long lFilteredRowIndex, long lFieldIndex, char** pszValue) = 0;
  virtual long SetFieldValueAt(long lFilteredRowIndex, const char* FieldName, const char* FieldValue,
                               bool bSetDirty) = 0;
  virtual long SetFieldValueAt(long lFilteredRowIndex, long lFieldIndex, const char* FieldValue,
                               bool bSetDirty) = 0;
  virtual long Add() = 0;
  virtual long Remove(long lFilteredRowIndex) = 0;
  virtual long SetFilter(long lFilter) = 0;
  virtual long GetFilter() = 0;
  virtual long GetRowDirty(long lFilteredRowIndex) = 0;
  virtual long GetFieldDirty(long lFilteredRowIndex, const char* FieldName) = 0;
  virtual long GetFieldDirty(long lFilteredRowIndex, long lFieldIndex) = 0;
  virtual long CreateResultSet(const char* Name, const char* RowTagName) = 0;
  virtual void AddField(const char* szFieldName) = 0;
  virtual long RemoveField(const char* szFieldName) = 0;
};

class CXMLResultSetImpl : public IXMLResultSet {
 public:
  CXMLResultSetImpl();
  ~CXMLResultSetImpl() override;
  CXMLResultSetImpl(const CXMLResultSetImpl&) = delete;
  CXMLResultSetImpl& operator=(const CXMLResultSetImpl&) = delete;

  // A text with "<" among its first 255 characters is the document itself,
  // any other text the path of a file holding it. A null text changes
  // nothing. A document that does not parse throws the XML library's
  // exception (or QZXMLException).
  void Parse(const char* szXML, bool reuseValidator) override;
  // The same for a text that must be the document itself: a text that is
  // not XML is never opened as a path; it throws
  // QZXMLException(GENERAL_PARSING_EXCEPTION).
  void ParseMemory(const char* szXML);

  long Serialize(std::ostream& out, const char* encoding) override;
  long Serialize(char** ppToFill, const char* encoding) override;
  long GetRowCount() override;
  long GetFieldCount() override;
  long GetFieldName(long lFieldIndex, char** pszFieldName) override;
  long GetFieldValueAt(long lFilteredRowIndex, const char* FieldName, char** pszValue) override;
  long GetFieldValueAt(long lFilteredRowIndex, long lFieldIndex, char** pszValue) override;
  long SetFieldValueAt(long lFilteredRowIndex, const char* FieldName, const char* FieldValue,
                       bool bSetDirty) override;
  long SetFieldValueAt(long lFilteredRowIndex, long lFieldIndex, const char* FieldValue, bool bSetDirty) override;
  long Add() override;
  long Remove(long lFilteredRowIndex) override;
  long SetFilter(long lFilter) override;
  long GetFilter() override;
  long GetRowDirty(long lFilteredRowIndex) override;
  long GetFieldDirty(long lFilteredRowIndex, const char* FieldName) override;
  long GetFieldDirty(long lFilteredRowIndex, long lFieldIndex) override;
  long CreateResultSet(const char* Name, const char* RowTagName) override;
  void AddField(const char* szFieldName) override;
  long RemoveField(const char* szFieldName) override;

  virtual void InitMemberVars();
  virtual void ClearFilteredRowIndexes();
  virtual void BuildFilteredRowIndexes();
  virtual long FindRealRowIndex(long lFilteredRowIndex);
  virtual long PushBackToFilteredRowIndexes(long lRealIndex);
  virtual void EraseFilteredRowIndexes(long lRealIndex, bool bRenumber);
  virtual bool IsXMLBuffer(const char* szXML, long lLen);
  virtual bool IsXMLBuffer(const XMLCh* pxXML, long lLen);
  virtual long SerializeToString(char** ppToFill);
  virtual bool IsFieldExisting(const char* szFieldName);
  virtual bool IsFilteredRowElement(const xercesc::DOMElement* pRow);
  virtual long XMLStringEncode(CXStr& out, const XMLCh* pxText);

 private:
  void ParseSource(const char* szXML, bool fMemory);
  // The row element at a document index (null when out of range); keeps
  // the last one looked up.
  xercesc::DOMElement* RowAt(long lRealIndex);
  // The first element of that name below the row (any depth), or null.
  static xercesc::DOMElement* FieldElement(xercesc::DOMElement* pRow, const char* szName);
  static long FilterBit(const xercesc::DOMElement* pRow);
  void RefreshRows();

  std::unique_ptr<xercesc::XercesDOMParser> m_pParser;
  std::unique_ptr<xercesc::HandlerBase> m_pErrors;
  std::unique_ptr<xercesc::SecurityManager> m_pSecurity;
  std::string m_strName;
  std::string m_strRecord;
  // The document: the parser's after Parse, or one of our own after
  // CreateResultSet (released by us).
  xercesc::DOMDocument* m_pDoc = nullptr;
  xercesc::DOMDocument* m_pOwnDoc = nullptr;
  xercesc::DOMNodeList* m_pRows = nullptr;
  xercesc::DOMElement* m_pBody = nullptr;
  xercesc::DOMElement* m_pLastRow = nullptr;
  long m_lLastRowIndex = -1;
  std::vector<std::string> m_fields;
  long m_lFilter = 7;
  long m_lRowCount = 0;
  std::vector<long> m_visible;
};

}  // namespace QZXML
