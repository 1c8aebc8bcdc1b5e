/*
 * Scans a filter text with plain string searches and turns each KEY it meets into a heap object.
 * Parse first takes the record name from the root tag, then calls FindKey again and again, each
 * call returning where the next one starts. FindKey cuts out the attributes and the content and
 * passes them to AddFilter, which builds a CQZFilter holding its own copies and the decoded value.
 * The set's encoding name must be stored before Parse runs, because a key receives it when it is
 * built. The set owns its keys until it is destroyed, and a text that cannot be copied becomes
 * null instead of an error.
 */
#include "server/query/qzfilter.h"

#include <strings.h>
#include <xercesc/util/XercesDefs.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutf8.h"
#include "server/support/settings.h"
#include "server/support/xml_util.h"

namespace {

// The source name the out-of-memory line carries.
constexpr const char* kSourceName = "server/qzsdbut/qzfilter";

void OutOfMemory(int line) {
  std::printf("%s(%d): ERR> out of memory\n", kSourceName, line);
  std::fflush(stdout);
}

// The cast is needed because isspace is undefined for negative values, and bytes of 0x80 and
// above, as in UTF-8 text, are negative where char is signed.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A new VyMalloc copy of n bytes of text, or null (also for n 0).
char* CopyBytes(const char* text, std::size_t n, int line) {
  if (text == nullptr || n == 0) return nullptr;
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (out == nullptr) {
    OutOfMemory(line);
    return nullptr;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// An empty text comes out as null too, since CopyBytes refuses zero bytes; readers of a key
// therefore cannot tell VALUE="" from a missing VALUE.
char* CopyText(const char* text, int line) { return text ? CopyBytes(text, std::strlen(text), line) : nullptr; }

// The decimal number at the start of a text as atol reads it, kept to 32
// bits: leading blanks, an optional sign, digits up to the first other
// character; 0 for null.
std::int32_t ReadLong(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  // Keeps the low 32 bits of the 64-bit result, so "4294967297" gives 1 and not the largest 32-bit
  // number.
  return static_cast<std::int32_t>(v);
}

}  // namespace

// CQZFilter -------------------------------------------------------------------

CQZFilter::CQZFilter() = default;

CQZFilter::CQZFilter(const char* szKey, const char* szOperator, const char* szValue, const char* szQueryID,
                     const char* szSubFilterXML) {
  Init(szKey, szOperator, szValue, szQueryID, szSubFilterXML, nullptr);
}

CQZFilter::CQZFilter(const char* szKey, const char* szOperator, const char* szValue, const char* szQueryID,
                     const char* szSubFilterXML, const char* pszEncoding) {
  Init(szKey, szOperator, szValue, szQueryID, szSubFilterXML, pszEncoding);
}

void CQZFilter::Init(const char* szKey, const char* szOperator, const char* szValue, const char* szQueryID,
                     const char* szSubFilterXML, const char* pszEncoding) {
  m_pszEncoding = CopyText(pszEncoding, __LINE__);
  m_szKey = CopyText(szKey, __LINE__);
  m_szOperator = CopyText(szOperator, __LINE__);
  m_szQueryID = CopyText(szQueryID, __LINE__);
  m_szSubFilterXML = CopyText(szSubFilterXML, __LINE__);
  // Must come after m_pszEncoding is set: GetUndecoratedString reads that member to choose between
  // a plain copy and the conversion from UTF-8.
  m_szValue = GetUndecoratedString(szValue);
}

CQZFilter::~CQZFilter() {
  VyFree(m_szKey);
  VyFree(m_szOperator);
  VyFree(m_szValue);
  VyFree(m_szSubFilterXML);
  VyFree(m_szQueryID);
  VyFree(m_pszEncoding);
}

std::int32_t CQZFilter::GetLongValue() const { return ReadLong(m_szValue); }

std::int32_t CQZFilter::GetQueryID() const { return ReadLong(m_szQueryID); }

// Works in two stages: first a narrow copy of the whole text, then a second buffer into which the
// entities are decoded. Conversion comes first so that the decoder compares plain narrow
// characters. Each early return frees whatever it has been given up to that point.
char* CQZFilter::GetUndecoratedString(const char* szDecorated) const {
  if (szDecorated == nullptr) return nullptr;
  char* converted = nullptr;
  if (m_pszEncoding != nullptr && strcasecmp(m_pszEncoding, "US-ASCII") == 0) {
    converted = CopyText(szDecorated, __LINE__);
  } else {
    UWORD* wide = nullptr;
    if (UTF8ToUni(szDecorated, &wide) != 0) return nullptr;
    // The local code page is reached through the XML library.
    if (CheckUseUTF8() == 0 && CXMLUtil::QZXMLInit() != 0) {
      VyFree(wide);
      return nullptr;
    }
    // The cast relies on UWORD and XMLCh having the same width. The wide text is freed before the
    // result code is examined, so the failure path has just the narrow text left to release.
    std::uint32_t rc = CXMLUtil::XMLCh2LPSBYTE(reinterpret_cast<const XMLCh*>(wide), &converted);
    VyFree(wide);
    if (rc != 0) {
      VyFree(converted);
      return nullptr;
    }
  }
  if (converted == nullptr) return nullptr;
  const std::size_t n = std::strlen(converted);
  if (n == 0) {
    VyFree(converted);
    return nullptr;
  }
  // The size of the undecoded text is enough, because a decoded entity shrinks from at least four
  // bytes to one and other bytes are copied one for one.
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (out == nullptr) {
    OutOfMemory(__LINE__);
    VyFree(converted);
    return nullptr;
  }
  const char* p = converted;
  const char* end = converted + n;
  char* w = out;
  while (p < end) {
    const std::ptrdiff_t left = end - p;
    if (*p == '&') {
      // The check on left requires the complete entity to be present. For "a&amp;lt;b" the five
      // bytes "&amp;" become '&' and p lands on the 'l', so "lt;" is copied as it stands and the
      // result is "a&lt;b". A trailing "&amp" has left equal to 4, fails the test for five bytes
      // and is copied unchanged.
      if (left > 3 && std::strncmp(p, "&lt;", 4) == 0) {
        *w++ = '<';
        p += 4;
        continue;
      }
      if (left > 3 && std::strncmp(p, "&gt;", 4) == 0) {
        *w++ = '>';
        p += 4;
        continue;
      }
      if (left > 4 && std::strncmp(p, "&amp;", 5) == 0) {
        *w++ = '&';
        p += 5;
        continue;
      }
      if (left > 5 && std::strncmp(p, "&quot;", 6) == 0) {
        *w++ = '"';
        p += 6;
        continue;
      }
    }
    *w++ = *p++;
  }
  *w = '\0';
  VyFree(converted);
  return out;
}

// CQZFilters ------------------------------------------------------------------

CQZFilters::CQZFilters() = default;

CQZFilters::CQZFilters(const char* szFilterXML) { Parse(szFilterXML, nullptr); }

CQZFilters::CQZFilters(const char* szFilterXML, const char* szTagName) { Parse(szFilterXML, szTagName); }

CQZFilters::CQZFilters(const char* szFilterXML, const char* szTagName, const char* pszEncoding) {
  // Stored before Parse, since AddFilter hands this name to the keys while the scan is running.
  if (pszEncoding != nullptr && pszEncoding[0] != '\0') m_pszEncoding = CopyText(pszEncoding, __LINE__);
  Parse(szFilterXML, szTagName);
}

CQZFilters::~CQZFilters() {
  Clear();
  VyFree(m_pszEncoding);
}

void CQZFilters::Clear() {
  VyFree(m_szRecordName);
  m_szRecordName = nullptr;
  // Keys are created with new and the pointer array with VyMalloc, so each must be released by its
  // own counterpart.
  for (std::int32_t i = 0; i < m_lFilterCount; ++i) delete m_pFilter[i];
  VyFree(m_pFilter);
  m_pFilter = nullptr;
  m_lFilterCount = 0;
  m_lAllocatedFilterCount = 0;
}

// Keys are appended, not replaced: a second call on the same set adds to those already there and
// continues from the present m_lLocation, while the record name is read afresh.
std::uint32_t CQZFilters::Parse(const char* szFilterXML, const char* szTagName) {
  if (szFilterXML == nullptr) return 0;
  if (szTagName == nullptr || szTagName[0] == '\0') szTagName = "FILTER";
  GetRecordName(szFilterXML, szTagName);
  const std::size_t len = std::strlen(szFilterXML);
  const std::size_t tagLen = std::strlen(szTagName);
  // Keys are read up to the tag-name length plus one before the end: the
  // first letter of the tag name in a closing root tag.
  if (len <= tagLen + 1) return 0;
  // The length test above keeps this unsigned subtraction from wrapping. For "<FILTER/><KEY/>" the
  // limit is 15 - 6 - 1 = 8; KEY stands at offset 10, beyond it, so no key is read.
  const char* limit = szFilterXML + (len - tagLen - 1);
  // The loop ends because a non-null result lies past the '>' of the element just read, so the
  // position moves forward every time.
  for (const char* p = szFilterXML; p != nullptr;) p = FindKey(p, limit);
  return 0;
}

CQZFilter* CQZFilters::GetAt(std::int32_t lIndex) const {
  if (lIndex < 0 || lIndex >= m_lFilterCount) return nullptr;
  return m_pFilter[lIndex];
}

CQZFilter* CQZFilters::GetAt(const char* szKey) const {
  if (szKey == nullptr) return nullptr;
  for (std::int32_t i = 0; i < m_lFilterCount; ++i) {
    const char* name = m_pFilter[i]->GetKey();
    if (name != nullptr && strcasecmp(name, szKey) == 0) return m_pFilter[i];
  }
  return nullptr;
}

std::int32_t CQZFilters::AddFilter(const char* szName, const char* szOperator, const char* szValue,
                                   const char* szQueryID, const char* szSubFilterXML) {
  // Both counts start at 0, so the first key allocates the array. It grows by 30 places at a time:
  // 65 keys pass through capacities 30, 60 and 90.
  if (m_lFilterCount == m_lAllocatedFilterCount) {
    const std::int32_t capacity = m_lAllocatedFilterCount + 30;
    auto** grown =
        static_cast<CQZFilter**>(VyMalloc(static_cast<ULONG>(sizeof(CQZFilter*) * static_cast<std::size_t>(capacity))));
    if (grown == nullptr) {
      OutOfMemory(__LINE__);
      // The old array is still in place here, so a failed growth loses the new key but none of the
      // earlier ones.
      return m_lFilterCount;
    }
    if (m_lFilterCount > 0) {
      // Pointers are moved, not the keys themselves, so a key obtained from GetAt stays valid when
      // the array grows.
      std::memcpy(grown, m_pFilter, sizeof(CQZFilter*) * static_cast<std::size_t>(m_lFilterCount));
    }
    VyFree(m_pFilter);
    m_pFilter = grown;
    m_lAllocatedFilterCount = capacity;
  }
  m_pFilter[m_lFilterCount++] = new CQZFilter(szName, szOperator, szValue, szQueryID, szSubFilterXML, m_pszEncoding);
  return m_lFilterCount;
}

void CQZFilters::GetRecordName(const char* szFilterXML, const char* szTagName) {
  VyFree(m_szRecordName);
  m_szRecordName = nullptr;
  // A plain substring search: the tag name also matches inside a longer element name, as FILTER
  // does in REPORTFILTER.
  const char* tag = std::strstr(szFilterXML, szTagName);
  if (tag == nullptr) return;
  const char* after = tag + std::strlen(szTagName);
  const char* end = std::strchr(after, '>');
  if (end == nullptr) return;
  const char* record = std::strstr(after, " RECORD");
  // A RECORD found behind the '>' belongs to a later element, such as a sub-filter, and must not
  // name this document.
  if (record == nullptr || record >= end) return;
  GetAttributeValue(record + 7, end, &m_szRecordName);
}

const char* CQZFilters::FindKey(const char* szFilter, const char* szEndTag) {
  // Matches the bare letters without asking for a '<' in front, so KEY inside another word or
  // inside a closing tag also starts an element.
  const char* key = std::strstr(szFilter, "KEY");
  if (key == nullptr || key >= szEndTag) return nullptr;
  const char* end = std::strchr(key + 3, '>');
  if (end == nullptr) return nullptr;

  char* name = nullptr;
  char* oper = nullptr;
  char* value = nullptr;
  char* queryID = nullptr;
  char* subFilter = nullptr;
  // Looks for one attribute between KEY and its '>'. A match behind the '>' belongs to a later
  // element and is ignored, leaving the output null. The names are case-sensitive, and the blank
  // in " NAME" keeps it from matching the end of a longer word.
  auto attribute = [&](const char* what, char** out) {
    const char* at = std::strstr(key + 3, what);
    if (at != nullptr && at < end) GetAttributeValue(at + std::strlen(what), end, out);
  };
  attribute(" NAME", &name);
  attribute(" OPERATOR", &oper);
  attribute(" VALUE", &value);
  attribute("QUERYID", &queryID);

  const char* next = nullptr;
  // A '/' directly before the '>' marks an element without content. With a blank between them the
  // element counts as open, and what follows is taken as its content.
  if (end[-1] == '/') {
    next = end + 1;
  } else {
    // Takes the first end tag and does not count nested KEY elements, so a sub-filter stays whole
    // when its own keys are self-closing. Without any end tag next remains null: this key is still
    // added, then the scan stops.
    const char* close = std::strstr(end + 1, "/KEY");
    if (close != nullptr) {
      const char* from = end + 1;
      const char* tagStart = (close > from && close[-1] == '<') ? close - 1 : close;
      // Blanks are trimmed at the front only; those before the end tag stay in the sub-filter
      // text. When nothing but blanks is found, from reaches tagStart and the sub-filter is null.
      SkipForward(&from, tagStart);
      if (from < tagStart) CopyString(from, tagStart - 1, &subFilter);
      // Steps over "/KEY" and the one character after it, normally '>', but not over the
      // terminator when the text ends there.
      next = close + (close[4] != '\0' ? 5 : 4);
    }
  }

  if (name != nullptr && strcasecmp(name, "ISARCHIVE") == 0) {
    // The first ISARCHIVE key chooses 2 for TRUE and 1 for anything else, including no value.
    // Another one makes it 3 whatever its value says.
    if (m_lLocation == 0) {
      m_lLocation = (value != nullptr && strcasecmp(value, "TRUE") == 0) ? 2 : 1;
    } else {
      m_lLocation = 3;
    }
  }
  AddFilter(name, oper, value, queryID, subFilter);
  // The new key holds its own copies, so the five local texts are released here.
  VyFree(name);
  VyFree(oper);
  VyFree(value);
  VyFree(queryID);
  VyFree(subFilter);
  return next;
}

// Leaves *pszBuffer untouched when no quoted, non-blank text lies before szEnd, so callers must
// set it to null beforehand. The text between the name and the first quote is not examined, not
// even for '='.
void CQZFilters::GetAttributeValue(const char* szStart, const char* szEnd, char** pszBuffer) {
  const char* open = std::strchr(szStart, '"');
  if (open == nullptr || open >= szEnd) return;
  const char* close = std::strchr(open + 1, '"');
  if (close == nullptr || close >= szEnd) return;
  const char* from = open + 1;
  SkipForward(&from, close);
  if (from >= close) return;
  const char* to = close - 1;
  // At this point from stands on a non-blank character, so the backward walk stops there at the
  // latest and the range keeps at least one character.
  SkipBackward(&to, from);
  CopyString(from, to, pszBuffer);
}

void CQZFilters::CopyString(const char* szFrom, const char* szTo, char** pszDestination) {
  if (szFrom == nullptr || szTo == nullptr || szTo < szFrom) return;
  char* copy = CopyBytes(szFrom, static_cast<std::size_t>(szTo - szFrom) + 1, __LINE__);
  if (copy != nullptr) *pszDestination = copy;
}

int CQZFilters::SkipForward(const char** p, const char* szLimit) {
  int n = 0;
  while (*p < szLimit && IsBlank(**p)) {
    ++*p;
    ++n;
  }
  return n;
}

int CQZFilters::SkipBackward(const char** p, const char* szLimit) {
  int n = 0;
  while (*p > szLimit && IsBlank(**p)) {
    --*p;
    ++n;
  }
  return n;
}
