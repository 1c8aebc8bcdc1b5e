// The builder's state, the parse sequence, the filter features, the
// ordering and the final text.
#include "server/query/pf_query.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/query/list_keys.h"
#include "server/query/pf_query_util.h"
#include "server/query/qzfilter.h"

namespace qzquery {

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  }
  va_end(args);
  return out;
}

namespace {

void SkipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
}

bool ScanDigits(const char*& p) {
  const char* start = p;
  while (IsAsciiDigit(*p)) ++p;
  return p != start;
}

// A quoted literal at p ('...' with inner quotes doubled); p moves past it.
bool ScanLiteral(const char*& p) {
  if (*p != '\'') return false;
  ++p;
  for (;;) {
    if (*p == '\0') return false;
    if (*p == '\'') {
      if (p[1] == '\'') {
        p += 2;
        continue;
      }
      ++p;
      return true;
    }
    ++p;
  }
}

}  // namespace

bool ReadUnsigned(const char* szValue, ULONG* pulValue) {
  if (szValue == nullptr || !IsAsciiDigit(szValue[0])) return false;
  unsigned long long v = 0;
  for (const char* p = szValue; *p; ++p) {
    if (!IsAsciiDigit(*p)) return false;
    v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *pulValue = static_cast<ULONG>(v);
  return true;
}

bool IsDecimalNumber(const char* szValue) {
  if (szValue == nullptr) return false;
  const char* p = szValue;
  if (*p == '+' || *p == '-') ++p;
  if (!ScanDigits(p)) return false;
  if (*p == '.') {
    ++p;
    if (!ScanDigits(p)) return false;
  }
  return *p == '\0';
}

bool IsNumberList(const char* szValue) {
  if (szValue == nullptr) return false;
  const char* p = szValue;
  for (;;) {
    SkipBlanks(p);
    if (!ScanDigits(p)) return false;
    SkipBlanks(p);
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

bool IsQuotedList(const char* szValue, bool bNumbersToo) {
  if (szValue == nullptr) return false;
  const char* p = szValue;
  SkipBlanks(p);
  if (*p != '(') return false;
  ++p;
  for (;;) {
    SkipBlanks(p);
    if (*p == '\'') {
      if (!ScanLiteral(p)) return false;
    } else if (!bNumbersToo || !ScanDigits(p)) {
      return false;
    }
    SkipBlanks(p);
    if (*p == ')') break;
    if (*p != ',') return false;
    ++p;
  }
  ++p;
  SkipBlanks(p);
  return *p == '\0';
}

std::string Quoted(const char* szValue) {
  std::string out;
  for (const char* p = szValue ? szValue : ""; *p; ++p) {
    if (*p == '\'') out += '\'';
    out += *p;
  }
  return out;
}

}  // namespace qzquery

using qzquery::EqualsNoCase;
using qzquery::SearchKey;
using PK = qzquery::keys::ProcessSearch::Key;

// CQueryUtil ------------------------------------------------------------------

CQueryUtil::CQueryUtil() {
  m_szFrom[0] = '\0';
  m_szColumns[0] = '\0';
  AppendORScript(" AND (");
  // The OR group starts as " AND (": nothing is in it yet.
  m_IsFirstOR = true;
}

CQueryUtil::~CQueryUtil() {
  VyFree(m_pszScript);
  VyFree(m_pszORScript);
}

std::uint32_t CQueryUtil::AppendScript(const char* szQuery) {
  if (szQuery == nullptr || szQuery[0] == '\0') return 0;
  ULONG len = static_cast<ULONG>(m_lScriptLength);
  std::uint32_t rc = qzStrcat(&m_pszScript, &len, szQuery);
  if (rc != 0) return rc;
  m_lScriptLength = static_cast<std::int32_t>(len);
  m_IsFirstAND = false;
  return 0;
}

std::uint32_t CQueryUtil::AppendORScript(const char* szORQuery) {
  if (szORQuery == nullptr || szORQuery[0] == '\0') return 0;
  ULONG len = static_cast<ULONG>(m_lORScriptLength);
  std::uint32_t rc = qzStrcat(&m_pszORScript, &len, szORQuery);
  if (rc != 0) return rc;
  m_lORScriptLength = static_cast<std::int32_t>(len);
  m_IsFirstOR = false;
  return 0;
}

std::int32_t CQueryUtil::AddQuery(const char* szQuery) {
  return AppendScript(szQuery) == 0 ? m_lScriptLength : -1;
}

std::int32_t CQueryUtil::AddORQuery(const char* szORQuery) {
  return AppendORScript(szORQuery) == 0 ? m_lORScriptLength : -1;
}

std::int32_t CQueryUtil::AddTable(const char* szTable) {
  if (szTable == nullptr || szTable[0] == '\0') return m_lFromLength;
  if (std::strstr(m_szFrom, szTable) != nullptr) return m_lFromLength;
  const std::size_t add = 2 + std::strlen(szTable);
  if (static_cast<std::size_t>(m_lFromLength) + add >= QZ_QUERY_TEXT_SIZE) {
    xERR(__FILE__, __LINE__, "The FROM entries cannot take [%s]\n", szTable);
    return -1;
  }
  std::snprintf(m_szFrom + m_lFromLength, QZ_QUERY_TEXT_SIZE - static_cast<std::size_t>(m_lFromLength), ", %s",
                szTable);
  m_lFromLength += static_cast<std::int32_t>(add);
  return m_lFromLength;
}

// CPFQuery --------------------------------------------------------------------

CPFQuery::CPFQuery(const char* pszUserID) : CPFQuery(pszUserID, nullptr) {}

CPFQuery::CPFQuery(const char* pszUserID, const char* pszEncoding) {
  if (pszUserID != nullptr && pszUserID[0] != '\0') {
    std::snprintf(m_szUserID, sizeof m_szUserID, "%.10s", pszUserID);
  }
  if (pszEncoding != nullptr && pszEncoding[0] != '\0') {
    if (std::strlen(pszEncoding) < sizeof m_szEncoding) {
      std::snprintf(m_szEncoding, sizeof m_szEncoding, "%s", pszEncoding);
    } else {
      xERR(__FILE__, __LINE__, "Encoding name [%.32s...] is too long; the server default is used\n", pszEncoding);
    }
  }
  fDebug = GetDebugFlag(kQZSdbutDebugFlag);
  Initialize();
}

CPFQuery::~CPFQuery() {
  VyFree(m_pszRlvntDataList);
  VyFree(m_pszCustomAttributeList);
  VyFree(m_pszFormatted);
}

std::uint32_t CPFQuery::Parse(const char* szFilterXML) {
  if (fDebug) xDBG(static_cast<UWORD>(fDebug), __FILE__, __LINE__, "CPFQuery::Parse() START\n");
  const std::uint32_t rc = ParseFilter(szFilterXML);
  if (fDebug) {
    xDBG(static_cast<UWORD>(fDebug), __FILE__, __LINE__, "CPFQuery::Parse() = %d END\n", static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t CPFQuery::ParseFilter(const char* szFilterXML) {
  try {
    if (szFilterXML == nullptr || szFilterXML[0] == '\0') {
      QZ_LOG_CODE(E_INVALIDARGUMENT);
      return E_INVALIDARGUMENT;
    }
    CQZFilters filters(szFilterXML, nullptr, m_szEncoding[0] ? m_szEncoding : nullptr);
    std::uint32_t rc = FindFilterFeatures(filters);
    if (rc != 0) return rc;

    if (CQZFilter* sql = filters.GetAt(SearchKey(PK::kSQL)); sql != nullptr) {
      rc = MakeQueryForUserDefinedSQL(filters, sql);
      m_fLocation = GetSearchLocation(filters);
      return rc;
    }
    rc = AddSearchConditionToQuery(filters);
    if (rc == 0) rc = AddOrderConditionToQuery(filters);
    if (rc == 0) {
      switch (m_ulQueryType) {
        case QZ_QUERYTYPE_MONITOR:
          m_lQueryID = QZ_QUERYID_MONITOR_SEARCH;
          break;
        case QZ_QUERYTYPE_CHANGEPROPAGATION:
          m_lQueryID = QZ_QUERYID_CHANGEPROPAGATION_SEARCH;
          break;
        default:
          m_lQueryID = QZ_QUERYID_PROCESS_SEARCH;
          break;
      }
    }
    return rc;
  } catch (const std::bad_alloc&) {
    QZ_LOG_CODE(QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

namespace {

// The value of the first key of that name; null when the key is absent or
// has no value.
const char* FeatureValue(CQZFilters& filters, const char* name) {
  CQZFilter* f = filters.GetAt(name);
  return f ? f->GetValue() : nullptr;
}

bool IsArchiveState(char c) { return c == 'A' || c == 'C' || c == 'T'; }

// A COLUMNS value: items between ';' or ',' that are empty or a plain
// column name, optionally after a table alias and a dot; blanks around
// items allowed.
bool IsColumnList(const char* value) {
  const char* p = value;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ';' && *p != ',' && *p != '\0') {
      auto word = [&p]() {
        const char* start = p;
        while (qzquery::IsAsciiLetter(*p) || qzquery::IsAsciiDigit(*p) || *p == '_') ++p;
        return p != start;
      };
      if (!word()) return false;
      if (*p == '.') {
        ++p;
        if (!word()) return false;
      }
      while (*p == ' ' || *p == '\t') ++p;
    }
    if (*p == '\0') return true;
    if (*p != ';' && *p != ',') return false;
    ++p;
  }
}

// A plain column reference of an unmapped sort property.
bool IsColumnReference(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!qzquery::IsAsciiLetter(c) && !qzquery::IsAsciiDigit(c) && c != '_' && c != '.') return false;
  }
  return true;
}

struct SortProperty {
  const char* name;
  const char* column;
};

constexpr SortProperty kSortProperties[] = {
    {"ID", "a.procid"},
    {"NAME", "a.name"},
    {"CreationDate", "a.creationdtime"},
    {"InitiatorName", "a.creatorname"},
    {"DeadlineDTime", "a.deadlinedtime"},
    {"State", "a.state"},
    {"Description", "a.dscpt"},
    {"AttachmentCount", "a.attachcnt"},
    {"PasswordFlag", "a.passwdflag"},
    {"CommentCount", "a.cmntcnt"},
    {"CustomID", "a.customid"},
    {"ModificationDate", "a.modifydtime"},
    {"ProcessDefinitionName", "a.preprocdefname"},
    {"ProcessDefinitionID", "a.preprocdefid"},
    {"SubProcessType", "a.subproctype"},
    {"Urgency", "a.urgent"},
    {"Version", "a.ver"},
    {"RevisionID", "a.revisionid"},
    {"Folderid", "a.instfldrid"},
    {"ArchiveFolderID", "a.archivefldrid"},
};

}  // namespace

std::uint32_t CPFQuery::FindFilterFeatures(CQZFilters& Filters) {
  std::uint32_t remembered = 0;

  const char* v = FeatureValue(Filters, SearchKey(PK::kISARCHIVE));
  m_IsArchive = EqualsNoCase(v, "TRUE");

  v = FeatureValue(Filters, SearchKey(PK::kEXTINFO));
  if (EqualsNoCase(v, "SELFCOMPLETEDARCH")) {
    m_IsArchive = true;
    m_fExtInfo = true;
  } else if (EqualsNoCase(v, "SELFCOMPLETEDINST")) {
    m_fExtInfo = true;
  }

  v = FeatureValue(Filters, SearchKey(PK::kDEFTOTYPE));
  if (EqualsNoCase(v, "ARCH")) {
    m_IsArchive = true;
    m_fDefToType = true;
  } else if (EqualsNoCase(v, "INST")) {
    m_fDefToType = true;
  }

  for (std::int32_t i = 0; i < Filters.GetCount(); ++i) {
    CQZFilter* f = Filters.GetAt(i);
    if (!EqualsNoCase(f->GetKey(), SearchKey(PK::kSTATE)) || f->GetOperator() == nullptr || f->GetValue() == nullptr)
      continue;
    const char* op = f->GetOperator();
    const char* value = f->GetValue();
    if (EqualsNoCase(op, "E") || EqualsNoCase(op, "EQUAL")) {
      if (IsArchiveState(value[0])) {
        m_IsArchive = true;
        m_fLocation = 'A';
      } else {
        m_IsArchive = false;
        m_fLocation = 'I';
      }
    } else if (EqualsNoCase(op, "IN")) {
      bool archive = false;
      bool instance = false;
      for (const char* q = std::strchr(value, '\''); q != nullptr;) {
        if (IsArchiveState(q[1])) {
          archive = true;
          m_fLocation = 'A';
        } else {
          instance = true;
          m_fLocation = 'I';
        }
        const char* comma = std::strchr(q + 1, ',');
        if (comma == nullptr) break;
        q = std::strchr(comma, '\'');
      }
      if (archive && instance) {
        QZ_LOG_CODE(E_INVALIDFILTERVALUE);
        remembered = E_INVALIDFILTERVALUE;
      } else if (archive) {
        m_IsArchive = true;
      }
    } else if (EqualsNoCase(op, "NE")) {
      // Only a state letter is written into the text.
      if (!qzquery::IsAsciiLetter(value[0])) {
        xERR(__FILE__, __LINE__, "STATE NE takes a state letter\n");
        QZ_LOG_CODE(E_INVALIDFILTERVALUE);
        remembered = E_INVALIDFILTERVALUE;
      } else {
        std::string cond = qzquery::Format("%s a.state <> '%c'", m_IsFirstAND ? "" : " AND", value[0]);
        if (std::uint32_t rc = AppendScript(cond.c_str()); rc != 0) return rc;
        m_IsArchive = false;
      }
    } else {
      QZ_LOG_CODE(E_INVALIDFILTEROPERATOR);
      remembered = E_INVALIDFILTEROPERATOR;
    }
  }

  v = FeatureValue(Filters, SearchKey(PK::kFILTERTYPE));
  if (EqualsNoCase(v, "QJMONITOR")) {
    m_ulQueryType = QZ_QUERYTYPE_MONITOR;
    const char* columns = FeatureValue(Filters, SearchKey(PK::kCOLUMNS));
    if (columns != nullptr) {
      if (!IsColumnList(columns) || std::strlen(columns) >= QZ_QUERY_TEXT_SIZE) {
        xERR(__FILE__, __LINE__, "COLUMNS takes column names separated by ',' or ';'\n");
        QZ_LOG_CODE(E_INVALIDFILTERVALUE);
        remembered = E_INVALIDFILTERVALUE;
      } else {
        std::snprintf(m_szColumns, sizeof m_szColumns, "%s", columns);
      }
    }
  } else if (EqualsNoCase(v, "CHANGEPROPAGATION")) {
    m_ulQueryType = QZ_QUERYTYPE_CHANGEPROPAGATION;
  }

  v = FeatureValue(Filters, SearchKey(PK::kMAXNUMOFROWS));
  if (EqualsNoCase(v, "HARDLIMIT")) {
    m_IsCheckRowCount = false;
    m_lMaxRowCount = 0;
  } else if (v != nullptr) {
    std::int32_t n = Filters.GetAt(SearchKey(PK::kMAXNUMOFROWS))->GetLongValue();
    if (n > 0) {
      m_IsCheckRowCount = true;
      m_lMaxRowCount = n;
    }
  }

  if (!m_IsArchive && FeatureValue(Filters, SearchKey(PK::kORARCHIVEFOLDERID)) != nullptr) m_IsArchive = true;
  return remembered;
}

std::uint32_t CPFQuery::AddOrderConditionToQuery(CQZFilters& Filters) {
  CQZFilter* sortKey = Filters.GetAt(SearchKey(PK::kSORTKEY));
  if (sortKey == nullptr) {
    m_lOrderByPos = m_lScriptLength;
    const char* order = m_fExtInfo ? " order by a.procid desc"
                        : m_IsArchive ? " order by a.cmpltdtime desc"
                                      : " order by a.creationdtime desc";
    return AppendScript(order);
  }
  const char* value = sortKey->GetValue();
  if (value == nullptr) return 0;

  std::string order = " order by";
  int written = 0;
  const char* p = value;
  const char* end = value + std::strlen(value);
  while (p < end) {
    while (p < end && !qzquery::IsAsciiLetter(*p)) ++p;
    if (p >= end) break;
    const char* comma = std::strchr(p, ',');
    const char* elementEnd = comma ? comma : end;
    const char* blank = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(elementEnd - p)));
    if (blank == nullptr) break;  // an element without a direction ends the list
    std::string property(p, blank);
    std::string direction(blank, elementEnd);
    if (direction.size() > 256) direction.resize(256);
    std::string bare = direction;
    while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t')) bare.erase(bare.begin());
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.pop_back();
    if (!EqualsNoCase(bare.c_str(), "asc") && !EqualsNoCase(bare.c_str(), "desc")) {
      xERR(__FILE__, __LINE__, "SORTKEY direction must be asc or desc\n");
      QZ_LOG_CODE(E_INVALIDFILTERVALUE);
      return E_INVALIDFILTERVALUE;
    }
    const char* column = nullptr;
    for (const SortProperty& s : kSortProperties) {
      if (EqualsNoCase(s.name, property.c_str())) {
        column = s.column;
        break;
      }
    }
    if (column == nullptr && !IsColumnReference(property)) {
      xERR(__FILE__, __LINE__, "SORTKEY property is no column\n");
      QZ_LOG_CODE(E_INVALIDFILTERVALUE);
      return E_INVALIDFILTERVALUE;
    }
    order += written == 0 ? " " : ", ";
    order += column ? column : property;
    order += direction;
    ++written;
    p = elementEnd;
  }
  if (written == 0) {
    // " order by" with no column would not run.
    xERR(__FILE__, __LINE__, "SORTKEY names no property with a direction\n");
    QZ_LOG_CODE(E_INVALIDFILTERVALUE);
    return E_INVALIDFILTERVALUE;
  }
  m_lOrderByPos = m_lScriptLength;
  return AppendScript(order.c_str());
}

const char* CPFQuery::GetFormattedQuery() {
  // qzStrcat leaves the text as it is for a null part.
  std::vector<const char*> parts;
  if (m_ulQueryType == QZ_QUERYTYPE_MONITOR) parts = {m_pszRlvntDataList, m_pszCustomAttributeList, "\v"};
  if (m_szFrom[0] != '\0' || m_pszScript != nullptr) {
    parts.push_back(m_szFrom);
    parts.push_back("\v");
    parts.push_back(m_pszScript);
  }
  for (const char* part : parts) {
    if (std::uint32_t rc = qzStrcat(&m_pszFormatted, &m_lFormattedLen, part); rc != 0) {
      QZ_LOG_CODE(rc);
      break;
    }
  }
  return m_pszFormatted ? m_pszFormatted : "";
}
