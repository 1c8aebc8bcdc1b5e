// The per-key conditions of the process search: the search-field table, the
// operator table, the case-insensitive option and the dispatch of each key.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/query/list_keys.h"
#include "server/query/pf_query.h"
#include "server/query/pf_query_util.h"
#include "server/query/qzfilter.h"

using qzquery::EqualsNoCase;
using qzquery::Format;
using qzquery::Quoted;

// The definition rows join the final operational version of the instance's
// definition family, so that a definition key alone never pairs an instance
// with another family's definition.
#define QZ_FIELD_INFO_ROW(Name, Sql, Type, Before, Table, Text) {Name, Sql, Type, Before, Table},
const _FieldInfo g_FieldInfo[QZ_FIELDINFO_COUNT] = {QZ_PROCESS_FIELDS(QZ_FIELD_INFO_ROW)};
#undef QZ_FIELD_INFO_ROW

namespace {

struct OperatorRow {
  const char* filter;
  const char* sql;
};

constexpr OperatorRow kOperators[] = {
    {"E", "="},          {"EQUAL", "="},          {"NE", "<>"},         {"NOTEQUAL", "<>"},
    {"GT", ">"},         {"GREATERTHAN", ">"},    {"LT", "<"},          {"LESSTHAN", "<"},
    {"GTE", ">="},       {"GREATERTHANEQUAL", ">="}, {"LTE", "<="},     {"LESSTHANEQUAL", "<="},
    {"LIKE", "like"},    {"EXCEPT", "not like"},  {"IN", "in"},         {"IS", "is"},
    {"ISNOT", "is not"}, {"NED", "NOTEQUALDATE"}, {"STARTWITH", "like"},
};

using PK = qzquery::keys::ProcessSearch::Key;
using qzquery::SearchKey;

// Keys that set flags (read by the feature scan) and add no condition.
const char* const kFeatureKeys[] = {SearchKey(PK::kISARCHIVE),   SearchKey(PK::kEXTINFO), SearchKey(PK::kDEFTOTYPE),
                                    SearchKey(PK::kFILTERTYPE),  SearchKey(PK::kCOLUMNS), SearchKey(PK::kSORTKEY),
                                    SearchKey(PK::kMAXNUMOFROWS)};

// Keys of the sub-filters that a search may not use at its top level.
constexpr const char* kSubFilterOnlyKeys[] = {"VARIABLENAME",      "VARIABLETYPE",    "VARIABLEVALUE",
                                              "APPDEFINITIONID",   "APPDEFINITIONTYPE", "DEFVARIABLENAME",
                                              "VALUE"};

constexpr const char* kCaseInsensitiveKeys[] = {"NAME", "INITIATORNAME", "DESCRIPTION", "VARIABLENAME",
                                                "VARIABLEVALUE"};

bool g_bCaseInsensitive = false;
std::once_flag g_caseOnce;

bool InList(const char* name, const char* const* list, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (EqualsNoCase(name, list[i])) return true;
  }
  return false;
}

template <std::size_t N>
bool InList(const char* name, const char* const (&list)[N]) {
  return InList(name, list, N);
}

// A parenthesised list of single-quoted one-letter states.
bool IsStateList(const std::string& s) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  blanks();
  if (i >= s.size() || s[i] != '(') return false;
  ++i;
  for (;;) {
    blanks();
    if (i + 2 >= s.size() || s[i] != '\'' || !qzquery::IsAsciiLetter(s[i + 1]) || s[i + 2] != '\'') return false;
    i += 3;
    blanks();
    if (i < s.size() && s[i] == ')') break;
    if (i >= s.size() || s[i] != ',') return false;
    ++i;
  }
  ++i;
  blanks();
  return i == s.size();
}

std::uint32_t Refuse(std::uint32_t rc, const char* why) {
  xERR(__FILE__, __LINE__, "%s\n", why);
  QZ_LOG_CODE(rc);
  return rc;
}

}  // namespace

bool CPFQuery::IsCaseInsensitiveSearch() {
  std::call_once(g_caseOnce, [] {
    char value[32] = {0};
    jzGetPrivateProfileString("SEARCH", "OracleCaseInsensitiveSearch", "FALSE", value, sizeof value,
                              GetSystemIniPath());
    g_bCaseInsensitive = EqualsNoCase(value, "TRUE");
    xINFO(__FILE__, __LINE__, "qzsystem.ini [SEARCH] OracleCaseInsensitiveSearch=%s\n",
          g_bCaseInsensitive ? "TRUE" : "FALSE");
  });
  return g_bCaseInsensitive;
}

int CPFQuery::GetCaseInsensitiveMode(int nFieldType, const char* pszFieldName, const char* pszValue,
                                     char** ppszReturnUpperValue) {
  if (nFieldType != QZ_FIELD_TEXT) return 0;
  if (pszFieldName != nullptr && !InList(pszFieldName, kCaseInsensitiveKeys)) return 0;
  if (!IsCaseInsensitiveSearch()) return 0;
  const char* v = pszValue ? pszValue : "";
  const std::size_t n = std::strlen(v);
  char* upper = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (upper != nullptr) {
    for (std::size_t i = 0; i < n; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(v[i])));
    upper[n] = '\0';
  }
  *ppszReturnUpperValue = upper;
  return 1;
}

std::uint32_t CPFQuery::GetProcsFieldName(const char* szPropertyName, const _FieldInfo** ppFieldInfo) const {
  for (std::int32_t i = 0; i < m_lFilterArraySize && i < QZ_FIELDINFO_COUNT; ++i) {
    if (EqualsNoCase(g_FieldInfo[i].szFieldName, szPropertyName)) {
      *ppFieldInfo = &g_FieldInfo[i];
      return 0;
    }
  }
  return E_INVALIDFIELDNAME;
}

std::uint32_t CPFQuery::GetOperator(const char* szOperator, char* szOperatorKey) {
  for (const OperatorRow& r : kOperators) {
    if (EqualsNoCase(r.filter, szOperator)) {
      std::snprintf(szOperatorKey, 32, "%s", r.sql);
      return 0;
    }
  }
  QZ_LOG_CODE(E_INVALIDFILTEROPERATOR);
  xERR(__FILE__, __LINE__, "szOperator = [%s], This must be one of 'E', 'GE', 'GT', ...\n",
       szOperator ? szOperator : "");
  return E_INVALIDFILTEROPERATOR;
}

std::uint32_t CPFQuery::CheckFilterInformation(const char* szName, const char* szOperator, const char* szValue) {
  std::uint32_t rc = 0;
  if (szName == nullptr || szName[0] == '\0') {
    rc = E_INVALIDFIELDNAME;
  } else if (szOperator == nullptr || szOperator[0] == '\0') {
    rc = E_INVALIDFILTEROPERATOR;
  } else if (szValue == nullptr || szValue[0] == '\0') {
    rc = E_INVALIDFILTERVALUE;
  }
  if (rc != 0) QZ_LOG_CODE(rc);
  return rc;
}

std::uint32_t CPFQuery::AddCondition(const std::string& condition) {
  std::string text = m_IsFirstAND ? condition : " AND\n " + condition;
  return AppendScript(text.c_str());
}

std::uint32_t CPFQuery::AddSearchConditionToQuery(CQZFilters& Filters) {
  const bool monitor = m_ulQueryType == QZ_QUERYTYPE_MONITOR;
  if (!monitor && fDebug) xDBG(static_cast<UWORD>(fDebug), __FILE__, __LINE__, "Not Vistrel Monitor query.\n");
  for (std::int32_t i = 0; i < Filters.GetCount(); ++i) {
    CQZFilter* f = Filters.GetAt(i);
    const char* name = f->GetKey();
    const char* op = f->GetOperator();
    const char* value = f->GetValue();
    std::uint32_t rc = 0;
    switch (qzquery::keys::KeyOf<qzquery::keys::ProcessSearch>(name)) {
      case PK::kVARIABLE:
        rc = MakeVariableQuery(f->GetSubFilterXML());
        break;
      case PK::kAPPDEFINITION:
        rc = MakeAppDefinitionQuery(f->GetSubFilterXML());
        break;
      case PK::kCUSTOMATTRIBUTE:
        rc = MakeCustomAttributeQuery(f->GetSubFilterXML());
        break;
      case PK::kORPROCESSDEFINITIONID:
        rc = monitor ? MakeProcessORQueryForVistrel(0, "PROCESSDEFINITIONID", op, value)
                     : MakeProcessQuery(name, op, value);
        break;
      case PK::kORPROCDEFFOLDERID:
        rc = monitor ? MakeProcessORQueryForVistrel('D', "PROCDEFFOLDERID", op, value)
                     : MakeProcessQuery(name, op, value);
        break;
      case PK::kORINSTFOLDERID:
        rc = monitor ? MakeProcessORQueryForVistrel('I', "FOLDERID", op, value) : MakeProcessQuery(name, op, value);
        break;
      case PK::kORARCHIVEFOLDERID:
        rc = monitor ? MakeProcessORQueryForVistrel('S', "ARCHIVEFOLDERID", op, value)
                     : MakeProcessQuery(name, op, value);
        break;
      case PK::kRLVNTDATALIST:
        rc = monitor ? MakeRlvntDataList(value, &m_pszRlvntDataList, &m_ulRlvntDataListCnt)
                     : MakeProcessQuery(name, op, value);
        break;
      case PK::kCUSTOMATTRIBUTELIST:
        rc = monitor ? MakeCustomAttributeList(false, value, &m_pszCustomAttributeList, &m_ulCustomAttributeListCnt)
                     : MakeProcessQuery(name, op, value);
        break;
      case PK::kACTIVITYSEQUENCE:
        rc = monitor ? MakeProcessQuery(name, op, value) : ActivitySequenceQuery(value);
        break;
      case PK::kSTATE:
      case PK::kISARCHIVE:
      case PK::kEXTINFO:
      case PK::kDEFTOTYPE:
      case PK::kFILTERTYPE:
      case PK::kSORTKEY:
      case PK::kMAXNUMOFROWS:
      case PK::kCOLUMNS:
      case PK::kSQL:
      case PK::kSQLPARAMETERS:
      case PK::kUnknown:
        // A process field, a flag of the feature scan, or no key of the search.
        if (!monitor && name != nullptr && InList(name, kSubFilterOnlyKeys)) {
          xERR(__FILE__, __LINE__,
               "You must use a sub-filter to search data related to a process variable or application.\n");
          QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
          rc = QZ_ERROR_INVALID_FILTERXML;
        } else {
          rc = MakeProcessQuery(name, op, value);
        }
        break;
    }
    if (rc != 0) return rc;
  }
  if (!m_IsFirstOR) {
    if (std::uint32_t rc = AppendScript(m_pszORScript); rc != 0) return rc;
    if (std::uint32_t rc = AppendScript(")"); rc != 0) return rc;
  }
  return 0;
}

std::uint32_t CPFQuery::ActivitySequenceQuery(const char* szValue) {
  const char* open = szValue ? std::strchr(szValue, '{') : nullptr;
  const char* comma = open ? std::strchr(open, ',') : nullptr;
  const char* close = comma ? std::strchr(comma, '}') : nullptr;
  if (close == nullptr) return Refuse(E_INVALIDFILTERVALUE, "ACTIVITYSEQUENCE takes {sequence,('state',...)}");
  std::string seq(open + 1, comma);
  while (!seq.empty() && seq.front() == ' ') seq.erase(seq.begin());
  while (!seq.empty() && seq.back() == ' ') seq.pop_back();
  std::string states(comma + 1, close);
  while (!states.empty() && std::isspace(static_cast<unsigned char>(states.back()))) states.pop_back();
  ULONG number = 0;
  if (!qzquery::ReadUnsigned(seq.c_str(), &number) || !IsStateList(states)) {
    return Refuse(E_INVALIDFILTERVALUE, "ACTIVITYSEQUENCE takes {sequence,('state',...)}");
  }
  if (AddTable("act at") < 0) return Refuse(E_INVALIDFILTERVALUE, "FROM entries full");
  std::string cond = Format("%s at.procid = a.procid AND at.actseq = %lu AND at.state in %s",
                            m_IsFirstAND ? "" : " AND", number, states.c_str());
  return AppendScript(cond.c_str());
}

std::uint32_t CPFQuery::MakeProcessQuery(const char* szName, const char* szOperator, const char* szValue) {
  std::uint32_t rc = CheckFilterInformation(szName, szOperator, szValue);
  if (rc != 0) return rc;
  if (InList(szName, kFeatureKeys)) return 0;

  const _FieldInfo* field = nullptr;
  if (GetProcsFieldName(szName, &field) != 0) {
    QZ_LOG_CODE(E_INVALIDFIELDNAME);
    xERR(__FILE__, __LINE__, "szPropertiesName [%s] is NOT found from the field list\n", szName);
    return E_INVALIDFIELDNAME;
  }
  char op[32] = {0};
  if ((rc = GetOperator(szOperator, op)) != 0) return rc;
  const std::string opText = op;
  if (opText == "NOTEQUALDATE") return Refuse(E_INVALIDFILTEROPERATOR, "NED is for date values of a sub-filter");
  if (AddTable(field->szTable) < 0) return Refuse(E_INVALIDFILTERVALUE, "FROM entries full");

  const char* column = field->szSQLFieldName;
  const int type = field->nFieldType;
  const bool custom = EqualsNoCase(szName, "CUSTOMCONDITION");
  if (Quoted(szValue).size() > QZ_SUBQUERY_MAX) return Refuse(E_INVALIDFILTERVALUE, "Filter value too long");

  std::string cond;
  if (custom) {
    if (opText == "in" || opText == "<>") {
      return Refuse(E_INVALIDFILTEROPERATOR, "CUSTOMCONDITION takes no IN or NE");
    }
    if ((rc = CheckClientSQL(szValue, false)) != 0) return rc;
    cond = std::string("(") + szValue + ")\n ";
    m_bClientSQL = true;
  } else if (opText == "is" || opText == "is not") {
    if (!EqualsNoCase(szValue, "NULL")) return Refuse(E_INVALIDFILTERVALUE, "IS and ISNOT take only NULL");
    cond = Format(" %s %s NULL", column, op);
  } else {
    char* upper = nullptr;
    const int ci = GetCaseInsensitiveMode(type, szName, szValue, &upper);
    if (ci && upper == nullptr) {
      xERR(__FILE__, __LINE__, "Error allocating name[%s] value [%s] %d memory.\n", szName, szValue,
           static_cast<int>(std::strlen(szValue)));
      return QZ_INSUFFICIENT_MEMORY;
    }
    const std::string value = ci ? upper : szValue;
    VyFree(upper);
    ULONG number = 0;
    if (opText == "in" && type == QZ_FIELD_NUMBER) {
      if (!qzquery::IsNumberList(szValue)) return Refuse(E_INVALIDFILTERVALUE, "IN takes a list of numbers");
      cond = Format(" %s in (%s)", column, szValue);
    } else if (opText == "in") {
      if (!qzquery::IsQuotedList(szValue, false)) {
        return Refuse(E_INVALIDFILTERVALUE, "IN takes ('item', ...) with inner quotes doubled");
      }
      cond = ci ? Format(" /* type 1 */ upper(%s) in %s", column, value.c_str())
                : Format(" %s in %s", column, value.c_str());
    } else if (opText == "<>") {
      if (type == QZ_FIELD_NUMBER) {
        if (!qzquery::ReadUnsigned(szValue, &number)) return Refuse(E_INVALIDFILTERVALUE, "Value is no number");
        cond = Format(" %s <> %lu", column, number);
      } else if (type == QZ_FIELD_DATE) {
        cond = Format(" %s <> '%s'", column, Quoted(szValue).c_str());
      } else if (ci) {
        cond = Format(" ( /* type 2 */ upper(%s) <> '%s' OR %s is null)", column, Quoted(value.c_str()).c_str(),
                      column);
      } else {
        cond = Format(" (%s <> '%s' OR %s is null)", column, Quoted(value.c_str()).c_str(), column);
      }
    } else if (type == QZ_FIELD_NUMBER) {
      if (!qzquery::ReadUnsigned(szValue, &number)) return Refuse(E_INVALIDFILTERVALUE, "Value is no number");
      cond = Format(" %s %s %lu", column, op, number);
    } else if (opText != "like") {
      cond = ci ? Format(" /* type 3 */ upper(%s) %s '%s'", column, op, Quoted(value.c_str()).c_str())
                : Format(" %s %s '%s'", column, op, Quoted(value.c_str()).c_str());
    } else {
      const std::string quoted = Quoted(value.c_str());
      std::string scanned;
      bool escaped = false;
      for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if ((c == '%' || c == '_' || c == '!') && i != 0 && i + 1 != quoted.size()) {
          scanned += '!';
          escaped = true;
        }
        scanned += c;
      }
      cond = ci ? Format(" /* type 4 */ upper(%s) %s '", column, op) : Format(" %s %s '", column, op);
      cond += scanned;
      cond += escaped ? "' escape '!'" : "'";
    }
  }
  if (cond.size() > QZ_CONDITION_MAX) return Refuse(E_INVALIDFILTERVALUE, "Condition too long");
  return AddCondition(cond);
}
