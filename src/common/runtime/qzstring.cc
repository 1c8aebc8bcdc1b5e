/*
 * Implements strings in two forms, as functions on a pointer and length held by the caller and as
 * the class CQZString, both on blocks from VyMalloc. The append functions store the new pointer
 * and length only after the allocation has succeeded, so the caller's pair changes as a whole or
 * not at all. The class likewise fills a new buffer before it frees the old one; of its methods,
 * only GetBuffer reports a failed allocation, by returning null. The other functions work on
 * memory that the caller supplies.
 */
#include "common/runtime/qzstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

std::uint32_t qzStrcat(char** lppDest, ULONG* lpulLen, const char* szSrc) {
  if (szSrc == nullptr) return QZ_SUCCESS;
  ULONG ulSrc = std::strlen(szSrc);
  // The length is not read on this path, so it needs no value before the first append.
  if (*lppDest == nullptr) {
    char* p = static_cast<char*>(VyMalloc(ulSrc + 1));
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memcpy(p, szSrc, ulSrc + 1);
    *lppDest = p;
    *lpulLen = ulSrc;
    return QZ_SUCCESS;
  }
  // VyRealloc gets the length in use and the bytes to add: 'ab' plus 'cde' asks for 4 more bytes
  // after 2, six in all. The copy then starts on the old terminator.
  char* p = static_cast<char*>(VyRealloc(*lppDest, *lpulLen, ulSrc + 1));
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(p + *lpulLen, szSrc, ulSrc + 1);
  *lppDest = p;
  *lpulLen += ulSrc;
  return QZ_SUCCESS;
}

std::uint32_t qzStrncat(char** lppDest, ULONG* lpulLen, const char* szSrc, ULONG n) {
  if (szSrc == nullptr) return QZ_SUCCESS;
  // Checked before n + 1 is formed, which would wrap to 0 for the largest ULONG.
  if (n >= kVyMaxBlockSize) return QZ_INSUFFICIENT_MEMORY;
  ULONG ulOld = *lppDest == nullptr ? 0 : *lpulLen;
  char* p = *lppDest == nullptr ? static_cast<char*>(VyMalloc(n + 1))
                                : static_cast<char*>(VyRealloc(*lppDest, ulOld, n + 1));
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  // strnlen looks at no more than n bytes, so the source needs no terminator within them.
  ULONG ulCopy = strnlen(szSrc, n);
  std::memcpy(p + ulOld, szSrc, ulCopy);
  // Clears at least one byte, the terminator. For 'ab' with n = 4 it copies 2 bytes and clears 3,
  // and the length still grows by 4, so it counts the padding.
  std::memset(p + ulOld + ulCopy, 0, n - ulCopy + 1);
  *lppDest = p;
  *lpulLen = ulOld + n;
  return QZ_SUCCESS;
}

std::uint32_t qzStrcatEx(char** lppDest, ULONG* lpulLen, const char* szFirst, ...) {
  va_list ap;
  va_start(ap, szFirst);
  std::uint32_t rc = QZ_SUCCESS;
  // The null argument is the only end mark, so a call must not omit it. Texts appended before a
  // failure stay in the string.
  for (const char* s = szFirst; s != nullptr; s = va_arg(ap, const char*)) {
    rc = qzStrcat(lppDest, lpulLen, s);
    if (rc != QZ_SUCCESS) break;
  }
  va_end(ap);
  return rc;
}

char* lstrncpy(char* lpszDest, const char* lpszSrc, unsigned short uwSize) {
  // Even size 0 writes a terminator, so the destination must have room for one byte.
  if (uwSize == 0) {
    *lpszDest = '\0';
    return lpszDest;
  }
  std::size_t n = lpszSrc ? strnlen(lpszSrc, uwSize - 1u) : 0;
  if (n) std::memcpy(lpszDest, lpszSrc, n);
  lpszDest[n] = '\0';
  return lpszDest + n;
}

void conv10to256(void* lpBuffer, int nWidth, ULONG ulValue) { QZPutBEN(lpBuffer, nWidth, ulValue); }

ULONG MakeNumber(const void* lpBytes, int nWidth) {
  return static_cast<ULONG>(QZGetBEN(lpBytes, nWidth));
}

int MakeString(int nCode, ULONG ulValue, void* lpBuffer) {
  int width;
  switch (nCode) {
    case 4:
    case 6:
      width = 2;
      break;
    case 30:
      width = 4;
      break;
    // The buffer stays untouched, and a caller that advances by the returned width does not move.
    default:
      QZConsole("MakeString : Unknown Code\n");
      return 0;
  }
  conv10to256(lpBuffer, width, ulValue);
  return width;
}

const char* CharNext(const char* lpsz) { return *lpsz ? lpsz + 1 : lpsz; }
char* CharNext(char* lpsz) { return *lpsz ? lpsz + 1 : lpsz; }

char* _strlwr(char* lpsz) {
  if (lpsz == nullptr) return nullptr;
  for (char* p = lpsz; *p; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return lpsz;
}

void SplitID(const char* pszServerID, char* pszDomainID, char* pszServerNo) {
  // Clearing all 11 bytes supplies the terminators, since at most 7 and 3 characters are copied.
  // It comes before the null test, so a null id gives two empty texts.
  std::memset(pszDomainID, 0, 11);
  std::memset(pszServerNo, 0, 11);
  if (pszServerID == nullptr) return;
  std::size_t n = strnlen(pszServerID, 10);
  std::memcpy(pszDomainID, pszServerID, n < 7 ? n : 7);
  if (n > 7) std::memcpy(pszServerNo, pszServerID + 7, n - 7);
}

void fnTrim(char* lpsz) {
  if (lpsz == nullptr) return;
  // Lead bytes are above 0x7F and would be negative in a signed char, so the range test below
  // needs unsigned values.
  unsigned char* p = reinterpret_cast<unsigned char*>(lpsz);
  unsigned char* cut = p;  // just after the last character that is not white space
  while (*p) {
    unsigned char c = *p;
    // A lead byte directly before the terminator advances by one only, so the loop still meets the
    // terminator instead of stepping over it.
    if (c >= 0xA1 && c <= 0xFD) {
      // Lead byte of a two-byte character: its second byte is not examined.
      p += p[1] ? 2 : 1;
      cut = p;
      continue;
    }
    ++p;
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) cut = p;
  }
  *cut = '\0';
}

// ---- CQZString ----

CQZString::CQZString() = default;

CQZString::CQZString(const char* lpsz) {
  if (lpsz) CopyFrom(lpsz, static_cast<int>(std::strlen(lpsz)));
}

CQZString::CQZString(const CQZString& other) {
  if (other.m_pchData) {
    CopyFrom(other.m_pchData, other.m_nDataLength);
    m_nAllocLength = other.m_nAllocLength;
  }
}

CQZString::~CQZString() { VyFree(m_pchData); }

// Replaces the buffer by a copy of nLen characters; length nLen, capacity nLen + 1.
void CQZString::CopyFrom(const char* lpsz, int nLen) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(nLen) + 1));
  if (p == nullptr) return;
  // The copy comes before the free, so lpsz may point into the present buffer; a failed allocation
  // keeps the old text.
  std::memcpy(p, lpsz, nLen);
  VyFree(m_pchData);
  m_pchData = p;
  m_nDataLength = nLen;
  m_nAllocLength = nLen + 1;
}

CQZString& CQZString::operator=(const CQZString& other) {
  // Equal pointers mean self-assignment or two strings without a buffer; neither needs work.
  if (m_pchData == other.m_pchData) return *this;
  if (other.m_pchData) {
    CopyFrom(other.m_pchData, other.m_nDataLength);
  } else {
    Empty();
  }
  return *this;
}

CQZString& CQZString::operator=(const char* lpsz) {
  if (lpsz != nullptr && lpsz == m_pchData) return *this;
  if (lpsz == nullptr) {
    CopyFrom("", 0);
  } else {
    CopyFrom(lpsz, static_cast<int>(std::strlen(lpsz)));
  }
  return *this;
}

// Both parts are copied before anything is freed or changed, so a string can be appended to
// itself: 'ab' becomes 'abab'.
CQZString& CQZString::operator+=(const CQZString& other) {
  int nTotal = m_nDataLength + other.m_nDataLength;
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(nTotal) + 1));
  if (p == nullptr) return *this;
  if (m_pchData) std::memcpy(p, m_pchData, m_nDataLength);
  if (other.m_pchData) std::memcpy(p + m_nDataLength, other.m_pchData, other.m_nDataLength);
  VyFree(m_pchData);
  m_pchData = p;
  m_nDataLength = nTotal;
  m_nAllocLength = nTotal;
  return *this;
}

// The length, not the capacity, decides whether the present buffer is reused. A new buffer sets
// the length to n, so ReleaseBuffer has to follow the writing, and pointers obtained earlier are
// no longer valid.
char* CQZString::GetBuffer(int n) {
  if (n < 0) n = 0;
  // A string without a buffer always gets one, so the caller can write.
  if (m_pchData != nullptr && m_nDataLength >= n) return m_pchData;
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n) + 1));
  if (p == nullptr) return nullptr;
  if (m_pchData) std::memcpy(p, m_pchData, m_nDataLength < n ? m_nDataLength : n);
  VyFree(m_pchData);
  m_pchData = p;
  m_nDataLength = n;
  m_nAllocLength = n;
  return m_pchData;
}

char* CQZString::GetBufferSetLength(int n) { return GetBuffer(n); }

void CQZString::ReleaseBuffer(int n) {
  if (n == -1) {
    m_nDataLength = m_pchData ? static_cast<int>(std::strlen(m_pchData)) : 0;
  } else {
    m_nDataLength = n;
  }
}

void CQZString::Empty() {
  VyFree(m_pchData);
  m_pchData = nullptr;
  m_nDataLength = 0;
  m_nAllocLength = 0;
}

int CQZString::LoadString(unsigned int) { return 1; }
