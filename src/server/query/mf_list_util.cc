/*
 * Checks filter texts before they go into SQL or a parameter text, and converts, copies or appends
 * values. The checks scan the text and answer only yes or no, changing nothing. The remaining
 * helpers turn texts into numbers, fill caller buffers or heap texts, and log a refused filter and
 * return its code. Nothing here keeps state between calls.
 */
#include "server/query/mf_list_util.h"

#include <strings.h>

#include <cstring>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/query/qzfilter.h"

namespace qzquery {

namespace {

bool IsNameChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '.'; }

void SkipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

bool IsColumnNames(const char* szValue, bool bOrder) {
  if (szValue == nullptr) return false;
  const char* p = szValue;
  SkipBlanks(p);
  if (*p == '\0') return true;
  for (;;) {
    SkipBlanks(p);
    const char* start = p;
    while (IsNameChar(*p)) ++p;
    // An empty name fails, so "a,,b" and "a," are refused although a wholly blank text has already
    // passed.
    if (p == start) return false;
    SkipBlanks(p);
    if (bOrder && IsAsciiLetter(*p)) {
      const char* word = p;
      while (IsAsciiLetter(*p)) ++p;
      const std::size_t n = static_cast<std::size_t>(p - word);
      const bool direction = (n == 3 && strncasecmp(word, "ASC", 3) == 0) || (n == 4 && strncasecmp(word, "DESC", 4) == 0);
      // The word ended at a non-letter; a digit, '_' or '.' there means it goes on, so "a DESC2"
      // is refused.
      if (!direction || IsNameChar(*p)) return false;
      SkipBlanks(p);
    }
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

bool IsQuotedLetterList(const char* szValue) {
  if (szValue == nullptr) return false;
  const char* p = szValue;
  for (;;) {
    SkipBlanks(p);
    // The tests run left to right and stop at the terminator, so a short text such as "'A" is not
    // read past its end.
    if (p[0] != '\'' || !IsAsciiLetter(p[1]) || p[2] != '\'') return false;
    p += 3;
    SkipBlanks(p);
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

bool IsParenNumberList(const char* szValue) {
  if (szValue == nullptr) return false;
  std::string s = szValue;
  std::size_t a = s.find_first_not_of(" \t");
  std::size_t b = s.find_last_not_of(" \t");
  if (a == std::string::npos || s[a] != '(' || s[b] != ')' || b == a) return false;
  return IsNumberList(s.substr(a + 1, b - a - 1).c_str());
}

// Null passes here, while the list checks above refuse it.
bool IsParamValue(const char* szValue) {
  if (szValue == nullptr) return true;
  return std::strchr(szValue, '\v') == nullptr && std::strchr(szValue, '\x01') == nullptr;
}

ULONG LongValue(const char* szValue) {
  if (szValue == nullptr) return 0;
  const char* p = szValue;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned long long v = 0;
  while (IsAsciiDigit(*p)) {
    v = v * 10 + static_cast<unsigned long long>(*p++ - '0');
    // Keeps the value modulo 2^32, so the next multiplication cannot overflow 64 bits:
    // "4294967297" gives 1.
    if (v > 0xFFFFFFFFull) v &= 0xFFFFFFFFull;
  }
  ULONG out = static_cast<ULONG>(v & 0xFFFFFFFFull);
  // Negative values wrap: "-1" gives 4294967295. The mask brings "-0" back to 0.
  return negative ? static_cast<ULONG>((0x100000000ull - out) & 0xFFFFFFFFull) : out;
}

std::uint32_t AppendHeap(char** ppszText, ULONG* pulLen, const std::string& text) {
  std::uint32_t rc = qzStrcat(ppszText, pulLen, text.c_str());
  if (rc != 0) QZ_LOG_CODE(rc);
  return rc;
}

bool CopyFits(char* pszOut, std::size_t nSize, const std::string& value) {
  // Equal sizes fail because the terminator needs a byte: 11 bytes hold at most 10 characters.
  if (pszOut == nullptr || value.size() >= nSize) return false;
  std::memcpy(pszOut, value.c_str(), value.size() + 1);
  return true;
}

std::string PublicationStateLike(char cState) {
  return std::string("coalesce(a.publicationstate, '') like '") + cState + "'";
}

std::uint32_t RefuseFilter(const char* szWhy) {
  xERR(__FILE__, __LINE__, "%s\n", szWhy);
  QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
  return QZ_ERROR_INVALID_FILTERXML;
}

// Only one output is touched: *pID without IN, *pList with it.
std::uint32_t IdOrList(const char* name, bool in, const CQZFilter& f, std::string* pList, ULONG* pID,
                       bool (*take)(std::string* pList, const char* szValue)) {
  if (!in) {
    *pID = static_cast<std::uint32_t>(f.GetLongValue());
    return 0;
  }
  if (!take(pList, f.GetValue())) return RefuseFilter((std::string(name) + " IN takes a list of numbers").c_str());
  return 0;
}

}  // namespace qzquery
