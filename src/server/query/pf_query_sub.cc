// Sub-filters (process variables, applications, custom attributes): each
// becomes one exists (select ...) condition on the process. Extra columns
// of a process variable or custom attribute for the portal monitor and the
// work-item lists.
//
// Every key of a sub-filter must hold: a key that fails fails the whole
// sub-filter with its code, so that a search is never widened by a key that
// was dropped.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/query/pf_query.h"
#include "server/query/pf_query_util.h"
#include "server/query/qzfilter.h"

using qzquery::EqualsNoCase;
using qzquery::Format;
using qzquery::Quoted;

namespace {

// Logs the reason, then the code, and hands the code back, so a check can refuse and return in one
// statement. The file and line logged are those of this helper, so the reason text is what tells
// one check from another.
std::uint32_t Refuse(std::uint32_t rc, const char* why) {
  xERR(__FILE__, __LINE__, "%s\n", why);
  QZ_LOG_CODE(rc);
  return rc;
}

// The value of a descriptive key, null when absent or without value.
const char* KeyValue(CQZFilters& filters, const char* name) {
  CQZFilter* f = filters.GetAt(name);
  // A missing key and a key without value look the same to the caller: MakeVariableQuery falls
  // back to its defaults for both, MakeCustomAttributeQuery refuses both for its two type keys.
  return f ? f->GetValue() : nullptr;
}

// Date values: '-' becomes '/' within the first 19 characters.
std::string DateValue(const char* value) {
  std::string v = value;
  // Nineteen characters are the length of a stamp such as 2004/01/05 14:59:59, so "2004-01-05"
  // becomes "2004/01/05" while a '-' behind the stamp stays.
  for (std::size_t i = 0; i < v.size() && i < 19; ++i) {
    if (v[i] == '-') v[i] = '/';
  }
  return v;
}

// Expects the SQL spelling that GetOperator writes, not the filter's own GT or LE. Equality and
// inequality are left out because the callers compare those as text and convert to a number only
// for a range.
bool IsRange(const std::string& op) { return op == ">" || op == "<" || op == ">=" || op == "<="; }

// The common head of a sub-filter key: its field, operator and value.
struct KeyParts {
  const _FieldInfo* field = nullptr;
  std::string op;
  std::string value;
};

// An extra column's alias may hold letters, digits and underscores only.
bool IsAlias(const std::string& s) {
  if (s.empty()) return false;
  // The alias is written bare behind "as" in the select list, where a blank or a quote would end
  // it and change the statement.
  for (char c : s) {
    if (!qzquery::IsAsciiLetter(c) && !qzquery::IsAsciiDigit(c) && c != '_') return false;
  }
  return true;
}

}  // namespace

// Looks at the characters only, not at the shape or the calendar: "2004/01/05" gives 1 and
// "2004-01-05" gives 0, so DateValue has to run first. "2004/01" also gives 1 and is turned down
// later by GetDayTimeString.
int CPFQuery::CheckDateValue(const char* szValue) {
  if (szValue == nullptr || szValue[0] == '\0') return 0;
  for (const char* p = szValue; *p; ++p) {
    if (!qzquery::IsAsciiDigit(*p) && *p != '/') return 0;
  }
  return 1;
}

namespace {

// The condition of a NED value (year/month/day): the column outside that
// day, followed by trailer.
std::uint32_t NedCondition(const std::string& value, const char* column, const char* trailer, std::string* pText) {
  // A time part fails here too, since a blank and ':' are neither digits nor '/'.
  if (!CPFQuery::CheckDateValue(value.c_str())) return Refuse(E_INVALIDFILTERVALUE, "NED takes year/month/day");
  // Room for the 19 characters of a stamp and the closing zero, which is the size GetDayTimeString
  // writes.
  char from[20] = {0};
  char to[20] = {0};
  // With local time at UTC+9, 2004/1/5 gives the bounds 2004/01/04 15:00:00 and 2004/01/05
  // 14:59:59, and the condition takes what lies before the first or after the second. A failure is
  // already logged, so the code is only passed on.
  if (std::uint32_t rc = CPFQuery::GetDayTimeString(value.c_str(), from, to); rc != 0) return rc;
  *pText = Format(" AND (%s < '%s' OR %s > '%s')%s", column, from, column, to, trailer);
  return 0;
}

}  // namespace

// Takes the date as a day in local time and writes its first and last second in UTC. Both buffers
// must hold 20 bytes; they are written only after every check has passed, so a refusal leaves them
// as they were.
std::uint32_t CPFQuery::GetDayTimeString(const char* szDate, char* szStart, char* szEnd) {
  if (szDate == nullptr || szDate[0] == '\0') return Refuse(E_INVALIDFILTERVALUE, "Date value is empty");
  const char* first = std::strchr(szDate, '/');
  const char* second = first ? std::strchr(first + 1, '/') : nullptr;
  // Both slashes must be there before the parts are read, because first + 1 and second + 1 are
  // dereferenced below.
  if (second == nullptr) return Refuse(E_INVALIDFILTERVALUE, "Date value is not year/month/day");
  try {
    // atoi stops at the first character that is no digit, so each call reads just its own part and
    // leading zeros are optional: "2004/1/5" and "2004/01/05" name the same day.
    const int year = std::atoi(szDate);
    const int month = std::atoi(first + 1);
    const int day = std::atoi(second + 1);
    CUTCOleDateTime from(year, month, day, 0, 0, 0);
    CUTCOleDateTime to(year, month, day, 23, 59, 59);
    CQZString a = from.FormatUTC();
    CQZString b = to.FormatUTC();
    // A day outside the calendar shows up as an empty text: "2004/13/45" has the right shape and
    // is refused only at this point.
    if (a.GetLength() == 0 || b.GetLength() == 0) return Refuse(E_INVALIDFILTERVALUE, "Date value names no day");
    std::snprintf(szStart, 20, "%.19s", static_cast<const char*>(a));
    std::snprintf(szEnd, 20, "%.19s", static_cast<const char*>(b));
    return 0;
  } catch (...) {
    // The callers look at return codes only, so an exception from the date classes is turned into
    // a code here and does not travel through the building of the query.
    QZ_LOG_CODE(E_EXCEPTIONERROR);
    return E_EXCEPTIONERROR;
  }
}

// ---- process variables -------------------------------------------------------

std::uint32_t CPFQuery::VariableKeyCondition(char cScope, char cValueType, CQZFilter* pKey, std::string* pText) {
  const char* name = pKey->GetKey();
  // Must come first, as the value is made into a std::string below, which a null pointer would
  // break. Each return before the text is assigned leaves pText alone, and the caller drops the
  // whole sub-filter on a code other than 0.
  std::uint32_t rc = CheckFilterInformation(name, pKey->GetOperator(), pKey->GetValue());
  if (rc != 0) return rc;
  const bool isName = EqualsNoCase(name, "VARIABLENAME");
  const _FieldInfo* field = nullptr;
  // The same key VARIABLENAME stands for another column when the definition's variables are
  // searched, so scope D looks it up under a second name. The field found also supplies the type
  // that decides on quoting and case below.
  if (GetProcsFieldName(cScope == 'D' && isName ? "DEFVARIABLENAME" : name, &field) != 0) {
    xERR(__FILE__, __LINE__, "szPropertiesName [%s] is NOT found from the field list\n", name);
    QZ_LOG_CODE(E_INVALIDFIELDNAME);
    return E_INVALIDFIELDNAME;
  }
  // A global variable is named by its own row.
  const char* column = cScope == 'G' && isName ? "c.name" : field->szSQLFieldName;
  char opBuf[32] = {0};
  // The result is SQL text such as "not like" for EXCEPT, with one exception: NED gives the marker
  // NOTEQUALDATE, which is no SQL and has to be handled before an operator is written into a
  // condition.
  if ((rc = GetOperator(pKey->GetOperator(), opBuf)) != 0) return rc;
  const std::string op = opBuf;
  const std::string value = cValueType == 'D' ? DateValue(pKey->GetValue()) : std::string(pKey->GetValue());
  const std::string quoted = Quoted(value.c_str());
  // Measured after quoting, because each single quote in the value is doubled (o'x becomes o''x)
  // and the text grows.
  if (quoted.size() > QZ_SUBQUERY_MAX) return Refuse(E_INVALIDFILTERVALUE, "Filter value too long");
  const bool textField = field->nFieldType == QZ_FIELD_TEXT;

  // Placed ahead of the branches by value type, so a null test works for a variable of whatever
  // type.
  if (op == "is" || op == "is not") {
    if (!EqualsNoCase(value.c_str(), "NULL")) return Refuse(E_INVALIDFILTERVALUE, "IS and ISNOT take only NULL");
    *pText = Format(" AND %s %s NULL", column, op.c_str());
    return 0;
  }
  // Keeps the marker out of the branches below, which would print it as if it were an operator.
  if (op == "NOTEQUALDATE" && cValueType != 'D') {
    return Refuse(E_INVALIDFILTEROPERATOR, "NED is for date values");
  }
  if (cValueType == 'N') {
    // Equality and inequality compare the stored text with a quoted literal and need no
    // conversion. Only a range has to convert, since as text '10' sorts before '9'.
    if (op == "<>") {
      *pText = Format(" AND (%s <> '%s' OR %s is null)", column, quoted.c_str(), column);
    } else if (op == "=") {
      *pText = Format(" AND %s = '%s'", column, quoted.c_str());
    } else if (IsRange(op)) {
      // The number is written without quotes, so it must be a number and nothing more; "1 or 1=1"
      // stops here. GT with 5 on c.value gives "c.value is not null AND $$QZ_TO_NUMBER(c.value
      // $$QZ_AS_INT) > 5".
      if (!qzquery::IsDecimalNumber(value.c_str())) return Refuse(E_INVALIDFILTERVALUE, "Value is no number");
      *pText = Format(" AND %s is not null AND $$QZ_TO_NUMBER(%s $$QZ_AS_INT) %s %s", column, column, op.c_str(),
                      value.c_str());
      // Records that the text now holds a $$QZ word; IsReservedWord() passes this on to whoever
      // uses the query.
      m_IsReservedWord = true;
    } else {
      // Reached by like, not like and in, which have no numeric form here.
      return Refuse(E_INVALIDFILTERVALUE, "Operator does not compare numbers");
    }
    return 0;
  }
  // Only date variables get this far with the marker, as the other types were refused above.
  if (op == "NOTEQUALDATE") {
    return NedCondition(value, column, "", pText);
  }

  char* upper = nullptr;
  // A non-zero mode means comparing in upper case, and upper then receives an allocated copy of
  // the value that this method has to free. A mode without a copy can only be a failed allocation.
  const int ci = GetCaseInsensitiveMode(field->nFieldType, name, value.c_str(), &upper);
  if (ci && upper == nullptr) {
    xERR(__FILE__, __LINE__, "Error allocating name[%s] value [%s] %d memory.\n", name, value.c_str(),
         static_cast<int>(value.size()));
    return QZ_INSUFFICIENT_MEMORY;
  }
  const std::string upperValue = ci ? upper : "";
  // Freed as soon as the copy is held in a std::string, so that the returns further down need no
  // cleanup of their own.
  VyFree(upper);
  // The list branch uses upperValue itself, because a list brings its own quotes and doubling them
  // would break it; the other branches put this quoted form between quotes.
  const std::string upperQuoted = Quoted(upperValue.c_str());

  if (op == "in") {
    // The list goes into the condition as it was given, without Quoted, so its form is checked
    // here and is the only guard on that text.
    if (!qzquery::IsQuotedList(value.c_str(), true)) return Refuse(E_INVALIDFILTERVALUE, "IN takes a list");
    *pText = ci ? Format(" AND /* type 5 */ upper(%s) in %s", column, upperValue.c_str())
                : Format(" AND %s in %s", column, value.c_str());
  } else if (op == "not like") {
    *pText = ci ? Format(" AND ( /* type 6 */ upper(%s) %s '%s' OR %s is null)", column, op.c_str(),
                         upperQuoted.c_str(), column)
                : Format(" AND (%s %s /* type 5 - no upper */ '%s' OR %s is null)", column, op.c_str(),
                         quoted.c_str(), column);
  } else if (op == "<>") {
    // In SQL a null is neither equal nor unequal to a value, so for text fields the branches below
    // add "is null" to count an empty column as different. Fields of other types go without that
    // addition.
    if (!textField) {
      *pText = Format(" AND %s <> '%s'", column, quoted.c_str());
    } else if (ci) {
      *pText = Format(" AND ( /* type 7 */ upper(%s) <> '%s' OR %s is null)", column, upperQuoted.c_str(), column);
    } else {
      *pText = Format(" AND (%s <> '%s' OR %s is null)", column, quoted.c_str(), column);
    }
  } else if (cValueType == 'P') {
    // Tested before the case-insensitive branches, so an equality or range on a type P variable
    // keeps the case of the value even when the option is on.
    if (op == "=" && std::strcmp(column, "c.value") == 0) {
      // The stored value is matched from the filter value's fourth character on.
      if (value.size() < 3) return Refuse(E_INVALIDFILTERVALUE, "A type P value has at least three characters");
      *pText = Format(" AND %s LIKE '%%%s%%'", column, Quoted(value.c_str() + 3).c_str());
    } else if (op == "=") {
      *pText = Format(" AND %s = '%s'", column, quoted.c_str());
    } else {
      *pText = Format(" AND %s %s '%s'", column, op.c_str(), quoted.c_str());
    }
  } else if (!textField) {
    *pText = Format(" AND %s %s '%s'", column, op.c_str(), quoted.c_str());
  } else if (ci) {
    *pText = Format(" AND /* type 8 */ upper(%s) %s '%s'", column, op.c_str(), upperQuoted.c_str());
  } else {
    *pText = Format(" AND %s %s '%s'", column, op.c_str(), quoted.c_str());
  }
  return 0;
}

// Reads scope and type first, wherever they stand among the keys, opens the matching exists
// (select ...) and appends one " AND ..." for each remaining key. AppendScript comes last, so a
// refusal on the way leaves the script as it was.
std::uint32_t CPFQuery::MakeVariableQuery(const char* szSubFilterXML) {
  CQZFilters filters(szSubFilterXML);
  // VARIABLETYPE or VARIABLESCOPE alone would test nothing, so a sub-filter must bring at least
  // two keys.
  if (filters.GetCount() < 2) {
    QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  const char* scopeValue = KeyValue(filters, "VARIABLESCOPE");
  const char* typeValue = KeyValue(filters, "VARIABLETYPE");
  const char scope = scopeValue ? scopeValue[0] : 'I';
  // Without VARIABLETYPE the values are compared as type S, but the select gets no valuetype
  // condition: typeValue, not type, decides that below. Only the first letter of each value
  // counts.
  const char type = typeValue ? typeValue[0] : 'S';
  if (scope != 'G' && scope != 'I' && scope != 'D') {
    return Refuse(E_INVALIDFILTERVALUE, "VARIABLESCOPE is G, I or D");
  }
  // The letter is set between quotes by '%c', and a quote character in its place would end the
  // literal.
  if (!qzquery::IsAsciiLetter(type)) return Refuse(E_INVALIDFILTERVALUE, "VARIABLETYPE is a value type letter");

  // The caller may already have conditions in front, in which case the first one here needs its
  // AND too. The blank before %s stays in both cases, so an opening sub-filter starts with two
  // blanks.
  const char* andText = m_IsFirstAND ? "" : "AND";
  std::string cond;
  switch (scope) {
    // Here t carries the valuetype and ties the row to the process, while c holds the global value
    // under the same name. Each case leaves its parenthesis open for the key conditions, which
    // refer to c.
    case 'G':
      // The instance's variable t names the global variable c.
      cond = typeValue ? Format(" %s exists (select 1 from grlvntdata c, rlvntdata t where t.valuetype = '%c' AND "
                                "t.scope = 'G' AND c.name = t.rlvntdataname",
                                andText, type)
                       : Format(" %s exists (select 1 from grlvntdata c, rlvntdata t where t.scope = 'G' AND "
                                "c.name = t.rlvntdataname",
                                andText);
      cond += " AND a.procid = t.procid";
      break;
    case 'I':
      cond = typeValue ? Format(" %s exists (select 1 from (select * from rlvntdata where valuetype = '%c' AND "
                                "scope = 'I') c where a.procid = c.procid",
                                andText, type)
                       : Format(" %s exists (select 1 from (select * from rlvntdata where scope = 'I') c where "
                                "a.procid = c.procid",
                                andText);
      break;
    default:
      // These rows belong to a definition and not to a running process, so the join is on
      // orgprocdefid, where the other scopes use procid.
      cond = typeValue ? Format(" %s exists (select 1 from drlvntdataval c where c.valuetype = '%c' AND "
                                "a.orgprocdefid = c.orgprocdefid",
                                andText, type)
                       : Format(" %s exists (select 1 from drlvntdataval c where a.orgprocdefid = c.orgprocdefid",
                                andText);
      break;
  }
  // The two keys used above are passed over, as they describe the select and are no conditions on
  // a column.
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* key = filters.GetAt(i);
    if (EqualsNoCase(key->GetKey(), "VARIABLETYPE") || EqualsNoCase(key->GetKey(), "VARIABLESCOPE")) continue;
    std::string text;
    if (std::uint32_t rc = VariableKeyCondition(scope, type, key, &text); rc != 0) return rc;
    cond += text;
  }
  cond += ")";
  if (cond.size() > QZ_SUBQUERY_MAX) return Refuse(E_INVALIDFILTERVALUE, "Variable sub-filter too long");
  return AppendScript(cond.c_str());
}

// ---- applications ------------------------------------------------------------

// The checked entry of a sub-filter on the process columns: its field and
// its SQL operator; a name of no column is logged (E_INVALIDFIELDNAME).
std::uint32_t CPFQuery::ProcsKey(CQZFilter* pKey, const _FieldInfo** ppField, std::string* pOp) {
  const char* name = pKey->GetKey();
  // Shared by the application and custom attribute keys. It vouches for operator and value before
  // the callers build strings from them.
  std::uint32_t rc = CheckFilterInformation(name, pKey->GetOperator(), pKey->GetValue());
  if (rc != 0) return rc;
  // The pointer handed out is an entry of the field table itself, so the caller may keep it and
  // must not free it.
  if (GetProcsFieldName(name, ppField) != 0) {
    xERR(__FILE__, __LINE__, "szPropertiesName [%s] is NOT found from the field list\n", name);
    QZ_LOG_CODE(E_INVALIDFIELDNAME);
    return E_INVALIDFIELDNAME;
  }
  char opBuf[32] = {0};
  if ((rc = GetOperator(pKey->GetOperator(), opBuf)) != 0) return rc;
  *pOp = opBuf;
  return 0;
}

// The type of the field decides the form here, as an application key has no value type of its own:
// numbers go in bare, text goes in quoted. The case-insensitive option is not applied.
std::uint32_t CPFQuery::AppKeyCondition(CQZFilter* pKey, std::string* pText) {
  const _FieldInfo* field = nullptr;
  std::string op;
  if (std::uint32_t rc = ProcsKey(pKey, &field, &op); rc != 0) return rc;
  const char* column = field->szSQLFieldName;
  const char* value = pKey->GetValue();
  if (op == "NOTEQUALDATE") return Refuse(E_INVALIDFILTEROPERATOR, "NED is for date values");
  if (op == "is" || op == "is not") {
    if (!EqualsNoCase(value, "NULL")) return Refuse(E_INVALIDFILTERVALUE, "IS and ISNOT take only NULL");
    *pText = Format(" AND %s %s NULL", column, op.c_str());
  } else if (op == "in") {
    // Refused before the list is looked at, since the list form taken below consists of quoted
    // items; (1,2) on APPDEFINITIONID ends here.
    if (field->nFieldType == QZ_FIELD_NUMBER) return Refuse(E_INVALIDFILTERVALUE, "IN on a number field");
    if (!qzquery::IsQuotedList(value, false)) return Refuse(E_INVALIDFILTERVALUE, "IN takes ('item', ...)");
    *pText = Format(" AND %s in %s", column, value);
  } else if (field->nFieldType == QZ_FIELD_NUMBER) {
    // Written without quotes below, so it must be a plain number.
    if (!qzquery::IsDecimalNumber(value)) return Refuse(E_INVALIDFILTERVALUE, "Value is no number");
    *pText = Format(" AND %s %s %s", column, op.c_str(), value);
  } else {
    *pText = Format(" AND %s %s '%s'", column, op.c_str(), Quoted(value).c_str());
  }
  return 0;
}

// Each key narrows the same row of procapp, so all of them must hold for one application. With no
// keys the loop adds nothing and the condition only asks whether the process has a row with
// rlvntdataseq 0.
std::uint32_t CPFQuery::MakeAppDefinitionQuery(const char* szSubFilterXML) {
  CQZFilters filters(szSubFilterXML);
  std::string cond = Format(" %s exists (select * from procapp b where a.procid = b.procid AND b.rlvntdataseq = 0",
                            m_IsFirstAND ? "" : "AND");
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    std::string text;
    if (std::uint32_t rc = AppKeyCondition(filters.GetAt(i), &text); rc != 0) return rc;
    cond += text;
  }
  cond += ")";
  if (cond.size() > QZ_CONDITION_MAX) return Refuse(E_INVALIDFILTERVALUE, "Application sub-filter too long");
  return AppendScript(cond.c_str());
}

// ---- custom attributes -------------------------------------------------------

std::uint32_t CPFQuery::CustomAttributeKeyCondition(char cValueType, CQZFilter* pKey, std::string* pText) {
  const _FieldInfo* field = nullptr;
  std::string op;
  // The key must name a known column, yet the texts below always compare m.value; the lookup
  // serves as a check of the name and yields the operator.
  std::uint32_t rc = ProcsKey(pKey, &field, &op);
  if (rc != 0) return rc;
  const std::string value = cValueType == 'D' ? DateValue(pKey->GetValue()) : std::string(pKey->GetValue());
  const std::string quoted = Quoted(value.c_str());
  if (quoted.size() > QZ_SUBQUERY_MAX) return Refuse(E_INVALIDFILTERVALUE, "Filter value too long");

  if (op == "is" || op == "is not") {
    if (!EqualsNoCase(value.c_str(), "NULL")) return Refuse(E_INVALIDFILTERVALUE, "IS and ISNOT take only NULL");
    *pText = Format(" AND m.value %s NULL", op.c_str());
    return 0;
  }
  if (op == "NOTEQUALDATE" && cValueType != 'D') return Refuse(E_INVALIDFILTEROPERATOR, "NED is for date values");
  if (cValueType == 'N') {
    if (op == "<>") {
      *pText = Format(" AND (m.value <> '%s' OR m.value is null)", quoted.c_str());
    } else if (op == "=") {
      *pText = Format(" AND m.value = '%s'", quoted.c_str());
    } else if (IsRange(op)) {
      // The $$QZ word takes the place of the converted column and the number follows without
      // quotes, hence the check.
      if (!qzquery::IsDecimalNumber(value.c_str())) return Refuse(E_INVALIDFILTERVALUE, "Value is no number");
      *pText = Format(" AND m.value is not null AND $$QZ_DECODE_VALUETYPE %s %s", op.c_str(), value.c_str());
      m_IsReservedWord = true;
    } else {
      return Refuse(E_INVALIDFILTERVALUE, "Operator does not compare numbers");
    }
    return 0;
  }
  if (op == "NOTEQUALDATE") {
    // The blank handed over as trailer only ends the text; the variable side passes an empty one.
    if ((rc = NedCondition(value, "m.value", " ", pText)) != 0) return rc;
  } else if (op == "in") {
    if (!qzquery::IsQuotedList(value.c_str(), true)) return Refuse(E_INVALIDFILTERVALUE, "IN takes a list");
    *pText = Format(" AND m.value in %s ", value.c_str());
  } else if (op == "not like") {
    *pText = Format(" AND (m.value %s '%s' OR m.value is null)", op.c_str(), quoted.c_str());
  } else if (op == "<>") {
    *pText = cValueType == 'S' ? Format(" AND (m.value <> '%s' OR m.value is null)", quoted.c_str())
                               : Format(" AND m.value <> '%s' ", quoted.c_str());
  } else if (cValueType == 'I') {
    // Yes/no values are stored as words: "t" or "true" in either case is compared with 'TRUE', and
    // everything else, "1" included, with 'FALSE'.
    const bool yes = EqualsNoCase(value.c_str(), "T") || EqualsNoCase(value.c_str(), "True");
    *pText = Format(" AND m.value %s '%s' ", op.c_str(), yes ? "TRUE" : "FALSE");
  } else {
    *pText = Format(" AND m.value %s '%s' ", op.c_str(), quoted.c_str());
  }
  return 0;
}

// Builds the key conditions once and uses them in both halves of a union all: definition
// attributes for processes with revisionid 0, the process's own attributes for the rest. A
// condition may therefore only use names that exist in both halves, such as a and m.
std::uint32_t CPFQuery::MakeCustomAttributeQuery(const char* szSubFilterXML) {
  CQZFilters filters(szSubFilterXML);
  // The two type keys are required and only choose the rows, so at least a third key is needed.
  if (filters.GetCount() <= 2) {
    QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  const char* objectType = KeyValue(filters, "OBJECTTYPE");
  if (objectType == nullptr) {
    xERR(__FILE__, __LINE__, "Object Type missing %d\n", QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  const char* valueType = KeyValue(filters, "VALUETYPE");
  if (valueType == nullptr) {
    xERR(__FILE__, __LINE__, "Value Type missing %d\n", QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  const char o = objectType[0];
  const char vt = valueType[0];
  // Both letters are printed between quotes in each half of the union.
  if (!qzquery::IsAsciiLetter(o) || !qzquery::IsAsciiLetter(vt)) {
    return Refuse(E_INVALIDFILTERVALUE, "OBJECTTYPE and VALUETYPE are letters");
  }

  std::string conds;
  if (const char* objectName = KeyValue(filters, "OBJECTNAME"); objectName != nullptr) {
    // The object type selects the column that holds the object's name; the names here are looked
    // up in the field list like keys of a filter.
    const char* fieldName = o == 'D' ? "NAME" : o == 'A' ? "ACTIVITY" : o == 'T' ? "TRANSITION" : nullptr;
    if (fieldName == nullptr) return Refuse(E_INVALIDFILTERVALUE, "OBJECTNAME needs object type D, A or T");
    const _FieldInfo* field = nullptr;
    if (std::uint32_t rc = GetProcsFieldName(fieldName, &field); rc != 0) {
      xERR(__FILE__, __LINE__, "GetProcsFieldName error = %d\n", static_cast<int>(rc));
      return rc;
    }
    // That column is in neither a nor m, so its table has to join the FROM entries of the search.
    // A negative result means there is no room left.
    if (AddTable(field->szTable) < 0) return Refuse(E_INVALIDFILTERVALUE, "FROM entries full");
    conds += Format(" AND %s = '%s'", field->szSQLFieldName, Quoted(objectName).c_str());
  }
  if (const char* valueName = KeyValue(filters, "VALUENAME"); valueName != nullptr) {
    conds += Format(" AND m.name = '%s'", Quoted(valueName).c_str());
  }
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* key = filters.GetAt(i);
    const char* name = key->GetKey();
    if (EqualsNoCase(name, "OBJECTTYPE") || EqualsNoCase(name, "OBJECTNAME") || EqualsNoCase(name, "VALUETYPE") ||
        EqualsNoCase(name, "VALUENAME")) {
      continue;
    }
    std::string text;
    if (std::uint32_t rc = CustomAttributeKeyCondition(vt, key, &text); rc != 0) return rc;
    conds += text;
  }
  std::string cond =
      Format(" %s exists (select a.procid from (select * from mdatadef where objtype = '%c' and valuetype = '%c') m "
             "where a.preprocdefid = m.procdefid AND a.revisionid = 0",
             m_IsFirstAND ? "" : "AND", o, vt) +
      conds +
      Format(" union all select a.procid from (select * from mdata where objtype = '%c' and valuetype = '%c') m "
             "where a.procid = m.procid AND a.revisionid <> 0",
             o, vt) +
      conds + ")";
  // Checked on the finished text, where the conditions count twice because both halves carry them.
  if (cond.size() > QZ_SUBQUERY_MAX) return Refuse(E_INVALIDFILTERVALUE, "Custom attribute sub-filter too long");
  return AppendScript(cond.c_str());
}

// ---- extra columns -----------------------------------------------------------

std::uint32_t CPFQuery::MakeRlvntDataList(const char* szRlvntDataName, char** ppszRlvntDataList,
                                          ULONG* lpulRlvntDataListCnt) {
  // Unlike a condition, a column that cannot be built is logged and left out with code 0, as it
  // changes what is shown and not which processes are found. "isAmount" splits into scope I, type
  // S and the name Amount.
  if (szRlvntDataName == nullptr || szRlvntDataName[0] == '\0') return 0;
  const std::size_t len = std::strlen(szRlvntDataName);
  const std::string rest = len > 2 ? szRlvntDataName + 2 : "";
  const char scope = qzquery::UpperLetter(szRlvntDataName[0]);
  const char type = len > 1 ? qzquery::UpperLetter(szRlvntDataName[1]) : '\0';
  std::string alias = rest;
  // "IS#arr.1" keeps the name '#arr.1' for the lookup but becomes the alias IS_arr_1. Without the
  // leading '#' a '.' stays in the alias and the entry is refused below.
  if (!alias.empty() && alias[0] == '#') {
    alias[0] = '_';
    for (char& c : alias) {
      if (c == '.') c = '_';
    }
  }
  // Scope and type are checked together with the alias, because they form its first two letters.
  // For a single character the type is a zero byte, which is no letter and fails as well.
  if (len > 256 || rest.empty() || rest.size() > 100 || std::strchr(szRlvntDataName, '\'') != nullptr ||
      !IsAlias(std::string{scope, type} + alias)) {
    xERR(__FILE__, __LINE__, "RLVNTDATALIST [%.256s] adds no column\n", szRlvntDataName);
    return 0;
  }
  std::string text = Format(", $$QZ_GET_RLVNTDATAVALUE%s(a.procid, '%c', '%c', '%s') as %c%c%s\n",
                            type == 'N' ? "N" : "", scope, type, rest.c_str(), scope, type, alias.c_str());
  // The list grows through the caller's pointer and length, so several columns can be added one
  // after another; the caller frees it with VyFree.
  std::uint32_t rc = qzStrcat(ppszRlvntDataList, lpulRlvntDataListCnt, text.c_str());
  // Set only once the text is in the list, since a failed append has added no $$QZ word.
  if (rc == 0) m_IsReservedWord = true;
  return rc;
}

std::uint32_t CPFQuery::MakeCustomAttributeList(bool bWorkList, const char* szCustomAttributeName,
                                                char** ppszCustomAttributeList, ULONG* lpulCustomAttributeListCnt) {
  if (szCustomAttributeName == nullptr || szCustomAttributeName[0] == '\0') return 0;
  const std::size_t len = std::strlen(szCustomAttributeName);
  const std::string rest = len > 2 ? szCustomAttributeName + 2 : "";
  const char objectType = qzquery::UpperLetter(szCustomAttributeName[0]);
  const char valueType = len > 1 ? qzquery::UpperLetter(szCustomAttributeName[1]) : '\0';
  // There is no '#' rule here: the name itself is used as alias, so "DS Bad" is left out for its
  // blank.
  if (len > 256 || rest.empty() || rest.size() > 100 || !IsAlias(std::string{objectType, valueType} + rest)) {
    xERR(__FILE__, __LINE__, "CUSTOMATTRIBUTELIST [%.256s] adds no column\n", szCustomAttributeName);
    return 0;
  }
  // Work-item lists have an activity in each row and pass c.actseq; the process lists pass 0. With
  // bWorkList, "as_Due" ends as "'A', 'S', '_Due') as AS_Due".
  std::string text = Format(", $$QZ_GET_CUSTOMATTRVALUE(a.procid, %s, '%c', '%c', '%s') as %c%c%s\n",
                            bWorkList ? "c.actseq" : "0", objectType, valueType, rest.c_str(), objectType, valueType,
                            rest.c_str());
  std::uint32_t rc = qzStrcat(ppszCustomAttributeList, lpulCustomAttributeListCnt, text.c_str());
  if (rc == 0) m_IsReservedWord = true;
  return rc;
}
