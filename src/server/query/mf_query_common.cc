// What the list builders share: the operator table, IN lists, value
// holders, the placement checks and the writing of outputs.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"
#include "server/query/pf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"

namespace qzquery::mf {

std::uint32_t Fail(std::uint32_t rc) {
  xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), QZErrorName(rc));
  return rc;
}

// Writes two log lines, the reason and then the code from Fail. The reason is cut at 1023
// characters and logged through "%s", so percent signs in it are not read as a format again.
std::uint32_t FailWhy(std::uint32_t rc, const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  xERR(__FILE__, __LINE__, "%s", line);
  return Fail(rc);
}

// strnlen stops at n, so a longer text is shortened without an error: QZSVR000012 at width 10
// gives QZSVR00001. Null gives an empty string.
std::string Cut(const char* value, std::size_t n) {
  if (value == nullptr) return std::string();
  return std::string(value, strnlen(value, n));
}

// Cuts a value that does not fit and ends it with a zero, unlike PutFixed, which refuses it. A
// null holder is skipped, so a caller can leave an output out.
void PutHolder(char* holder, std::size_t size, const std::string& value) {
  if (holder == nullptr || size == 0) return;
  const std::size_t n = value.size() < size ? value.size() : size - 1;
  std::memcpy(holder, value.data(), n);
  holder[n] = '\0';
}

std::string Unsigned(std::int32_t value) {
  return Format("%lu", static_cast<unsigned long>(static_cast<ULONG>(value)));
}

std::string Q(const std::string& value) { return Quoted(value.c_str()); }

bool IsDigits(const char* value) {
  if (IsEmpty(value)) return false;
  for (const char* p = value; *p; ++p) {
    if (!IsAsciiDigit(*p)) return false;
  }
  return true;
}

// The qualified name reaches the function of the outer namespace; unqualified, this one would call
// itself without end.
bool IsNumberList(const char* value) { return qzquery::IsNumberList(value); }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(const char*& p) {
  while (IsBlank(*p)) ++p;
}

bool IsNameChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '.'; }

}  // namespace

// Takes 'A', 'B' or, with bParens, ('A', 'B') with nothing but blanks after the closing
// parenthesis. An empty list, an unclosed literal and a trailing comma are refused. So is a
// doubled quote: in 'a''b' the literal ends after a, and the next quote is not a comma.
bool IsQuotedLiteralList(const char* value, bool bParens) {
  if (value == nullptr) return false;
  const char* p = value;
  SkipBlanks(p);
  if (bParens) {
    if (*p != '(') return false;
    ++p;
  }
  for (;;) {
    SkipBlanks(p);
    if (*p != '\'') return false;
    ++p;
    while (*p != '\0' && *p != '\'') ++p;
    if (*p != '\'') return false;
    ++p;
    SkipBlanks(p);
    if (bParens && *p == ')') {
      ++p;
      SkipBlanks(p);
      return *p == '\0';
    }
    if (!bParens && *p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

// With bOrderBy, "a.name desc, a.type" passes, as a name may be followed by ASC or DESC in either
// case. Without it the d of desc stands where a comma or the end is expected, and the list is
// refused.
bool IsColumnList(const char* value, bool bOrderBy) {
  if (IsEmpty(value)) return false;
  const char* p = value;
  for (;;) {
    SkipBlanks(p);
    const char* start = p;
    while (IsNameChar(*p)) ++p;
    if (p == start) return false;
    if (bOrderBy && IsBlank(*p)) {
      SkipBlanks(p);
      const char* word = p;
      while (IsAsciiLetter(*p)) ++p;
      const std::string w(word, p);
      if (!w.empty() && !EqualsNoCase(w.c_str(), "ASC") && !EqualsNoCase(w.c_str(), "DESC")) return false;
    }
    SkipBlanks(p);
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

bool FormsMarker(const std::string& text) { return CountValueMarkers(text.c_str()) != 0; }

// A value holding the separator would shift the values after it, so the whole call is refused and
// *out is left alone.
std::uint32_t Join(std::initializer_list<std::string> values, std::string* out) {
  std::string text;
  bool first = true;
  for (const std::string& v : values) {
    if (v.find(kVT) != std::string::npos) {
      return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A filter value holds character 11\n");
    }
    // The flag, not an empty text, marks the first value; otherwise an empty first value would
    // lose its separator and the second would take its place.
    if (!first) text += kVT;
    text += v;
    first = false;
  }
  *out = std::move(text);
  return 0;
}

std::uint32_t PutFixed(const std::string& text, char* buffer, ULONG size) {
  if (buffer == nullptr || size == 0) return Fail(E_INVALIDARGUMENT);
  if (text.size() >= size) {
    return FailWhy(E_INVALIDARGUMENT, "TOO_LONG_PARAM (%zu characters for %lu)\n", text.size(),
                   static_cast<unsigned long>(size - 1));
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// The id is written last, so a failed call leaves the caller's query id as it was.
std::uint32_t Put(ULONG id, std::initializer_list<std::string> values, ULONG* pulQueryID, char* szParams,
                  ULONG ulParamsSize) {
  std::string text;
  if (std::uint32_t rc = Join(values, &text); rc != 0) return rc;
  if (std::uint32_t rc = PutFixed(text, szParams, ulParamsSize); rc != 0) return rc;
  if (pulQueryID != nullptr) *pulQueryID = id;
  return 0;
}

// A key that comes twice keeps its last value, and keys not asked for are passed over. The seen
// flag tells an empty value from a missing key.
std::uint32_t TakeKeys(const CQZFilters& filters, std::initializer_list<NeededKey*> keys) {
  return Walk(filters, true, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
    for (NeededKey* k : keys) {
      if (qzquery::EqualsNoCase(key, k->key)) {
        k->value = Cut(f.GetValue(), k->width);
        k->seen = true;
        break;
      }
    }
    return 0;
  });
}

std::uint32_t PutHeap(const std::string& text, char** ppText, ULONG* pulLen) {
  if (ppText == nullptr || pulLen == nullptr) return Fail(E_INVALIDARGUMENT);
  if (text.empty()) return 0;
  if (std::uint32_t rc = qzStrcat(ppText, pulLen, text.c_str()); rc != 0) return Fail(rc);
  return 0;
}

void AppendColumns(std::string* columns, const char* value) {
  if (IsEmpty(value)) return;
  if (!columns->empty()) *columns += ",";
  *columns += value;
}

}  // namespace qzquery::mf

using namespace qzquery::mf;  // NOLINT

namespace {

struct OperatorRow {
  const char* filter;
  const char* sql;
};

// The spelling of the second column matters to callers: GetCustomAttributes compares it with
// "like" and "in" by strcmp.
constexpr OperatorRow kOperators[] = {
    {"E", "="},     {"EQUAL", "="},          {"NE", "<>"},   {"NOTEQUAL", "<>"},
    {"GT", ">"},    {"GREATERTHAN", ">"},    {"LT", "<"},    {"LESSTHAN", "<"},
    {"GTE", ">="},  {"GREATERTHANEQUAL", ">="}, {"LTE", "<="}, {"LESSTHANEQUAL", "<="},
    {"LIKE", "like"}, {"IN", "in"},          {"IS", "is"},   {"ISNOT", "is not"},
};

}  // namespace

// The text is written with QZ_MF_OPERATOR_SIZE as the limit, so the holder must be at least that
// large. With a null holder the call just checks the name.
std::uint32_t CMFQuery::GetOperator(const char* szOperator, int /*nFieldType*/, char* szOperatorText) {
  for (const OperatorRow& r : kOperators) {
    if (qzquery::EqualsNoCase(r.filter, szOperator)) {
      if (szOperatorText != nullptr) std::snprintf(szOperatorText, QZ_MF_OPERATOR_SIZE, "%s", r.sql);
      return 0;
    }
  }
  return Fail(E_INVALIDFILTEROPERATOR);
}

// Turns A,B into 'A','B' and doubles a quote inside an element. Empty input gives empty text, not
// an empty literal.
std::uint32_t CMFQuery::GetInParams(const char* szValue, char* szList, std::size_t ulListSize) {
  if (szValue == nullptr || szList == nullptr || ulListSize == 0) return Fail(E_INVALIDARGUMENT);
  if (szValue[0] == '\0') {
    szList[0] = '\0';
    return 0;
  }
  std::string out = "'";
  std::size_t element = 0;
  for (const char* p = szValue; *p; ++p) {
    if (*p == ',') {
      if (element > 10) return FailWhy(E_INVALIDARGUMENT, "IN element longer than 10 characters\n");
      out += "','";
      element = 0;
    } else {
      if (*p == '\'') out += '\'';
      out += *p;
      ++element;
    }
    // Keeps room for the closing quote and the ending zero, and stops a long value early. For A,B
    // a list size of 8 is just enough: seven characters and the zero.
    if (out.size() + 1 >= ulListSize) return FailWhy(E_INVALIDARGUMENT, "TOO_LONG_PARAM\n");
  }
  out += "'";
  if (out.size() >= ulListSize) return FailWhy(E_INVALIDARGUMENT, "TOO_LONG_PARAM\n");
  std::memcpy(szList, out.c_str(), out.size() + 1);
  return 0;
}

// D1,D2 becomes 'D1','D2'. The end is tested after an element is handled, so the last one is
// measured like the others, and an empty value still yields one quoted element, unlike in
// GetInParams.
std::uint32_t CMFQuery::GetDeptIDs(const char* szValue, char* szList, std::size_t ulListSize) {
  if (szValue == nullptr || szList == nullptr || ulListSize == 0) return Fail(E_INVALIDARGUMENT);
  std::string out;
  const char* p = szValue;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const std::string element = comma ? std::string(p, comma) : std::string(p);
    if (element.size() > 10) return FailWhy(E_INVALIDARGUMENT, "Department id longer than 10 characters\n");
    if (!out.empty()) out += ",";
    out += "'" + Q(element) + "'";
    if (out.size() >= ulListSize) return FailWhy(E_INVALIDARGUMENT, "TOO_LONG_PARAM\n");
    if (comma == nullptr) break;
    p = comma + 1;
  }
  std::memcpy(szList, out.c_str(), out.size() + 1);
  return 0;
}
