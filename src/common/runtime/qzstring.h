// Growable heap strings, bounded copies, big-endian number packing and the
// string class CQZString. Heap strings are a (pointer, length) pair kept by
// the caller; the block comes from VyMalloc and holds length + 1 bytes; a
// null pointer is the empty string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/qztypes.h"

// The character classes and the lower case of ASCII, as the "C" locale the
// programs run in has them, inline for the scanners that look at every
// character of a statement.
constexpr bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// A copy of the text with its ASCII capitals made small.
inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

// Appends szSrc to the heap string (*lppDest, *lpulLen); null source changes nothing; 0 or 2000.
std::uint32_t qzStrcat(char** lppDest, ULONG* lpulLen, const char* szSrc);
// Appends exactly n characters: szSrc up to its end, then zero bytes up to n; 0 or 2000.
std::uint32_t qzStrncat(char** lppDest, ULONG* lpulLen, const char* szSrc, ULONG n);
// Appends each text up to a null argument with qzStrcat; returns the first failure or 0.
std::uint32_t qzStrcatEx(char** lppDest, ULONG* lpulLen, const char* szFirst, ...);

// Copies at most uwSize - 1 characters and always terminates; returns the terminator's address.
char* lstrncpy(char* lpszDest, const char* lpszSrc, unsigned short uwSize);
// Writes ulValue as nWidth big-endian bytes into lpBuffer.
void conv10to256(void* lpBuffer, int nWidth, ULONG ulValue);
// Reads an nWidth-byte big-endian unsigned number.
ULONG MakeNumber(const void* lpBytes, int nWidth);
// Packs ulValue by type code (4 and 6: 2 bytes, 30: 4 bytes); returns the width, 0 for other codes.
int MakeString(int nCode, ULONG ulValue, void* lpBuffer);
// The next character position; the terminator is returned unchanged.
const char* CharNext(const char* lpsz);
char* CharNext(char* lpsz);
// Lower-cases ASCII letters in place; returns the text (null gives null).
char* _strlwr(char* lpsz);
// Splits a ten-character server id into the 7-character domain id and 3-character server
// number; both outputs are 11-byte buffers.
void SplitID(const char* pszServerID, char* pszDomainID, char* pszServerNo);
// Removes trailing white space in place, keeping two-byte characters (lead 0xA1-0xFD) whole.
void fnTrim(char* lpsz);

// Heap string with an explicit length and recorded capacity.
class CQZString {
 public:
  // Empty: no buffer, length and capacity 0.
  CQZString();
  // A copy of the text (null gives the empty string).
  CQZString(const char* lpsz);
  // A copy of the other's text, length and capacity.
  CQZString(const CQZString& other);
  // Frees the buffer.
  virtual ~CQZString();

  // Length of the text.
  int GetLength() const { return m_nDataLength; }
  // The buffer; null for a string that has none.
  operator const char*() const { return m_pchData; }

  // Replaces the text by a copy of the other's (no change when both share the buffer).
  CQZString& operator=(const CQZString& other);
  // Replaces the text by a copy; null gives an empty one-byte buffer.
  CQZString& operator=(const char* lpsz);
  // Appends the other string's text.
  CQZString& operator+=(const CQZString& other);

  // A buffer of at least n characters plus terminator for the caller to write into.
  char* GetBuffer(int n);
  // Same as GetBuffer.
  char* GetBufferSetLength(int n);
  // Sets the length to n, or to the text's length when n is -1.
  void ReleaseBuffer(int n = -1);
  // Frees the buffer; length and capacity 0.
  void Empty();
  // No string resources on this platform: returns 1 and leaves the string unchanged.
  int LoadString(unsigned int nID);

 private:
  void CopyFrom(const char* lpsz, int nLen);

  char* m_pchData = nullptr;
  int m_nDataLength = 0;
  int m_nAllocLength = 0;
};
