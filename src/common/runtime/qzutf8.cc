#include "common/runtime/qzutf8.h"

#include <cstring>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

// Lead-byte marks and value masks by sequence length (index 1 to 6).
constexpr unsigned char kLeadMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
constexpr unsigned char kLeadMask[7] = {0x00, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

int SequenceLength(unsigned char lead) {
  if (lead >= 0xFC) return 6;
  if (lead >= 0xF8) return 5;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Decodes one sequence of at most `avail` bytes. Returns the bytes consumed
// and whether the sequence was complete.
int DecodeOne(const unsigned char* p, ULONG avail, UWORD* unit, bool* complete) {
  const int len = SequenceLength(p[0]);
  unsigned long value = p[0] & kLeadMask[len];
  int i = 1;
  for (; i < len; ++i) {
    if (static_cast<ULONG>(i) >= avail || p[i] == 0) break;
    value = (value << 6) | (p[i] & 0x3F);
  }
  *complete = (i == len);
  *unit = static_cast<UWORD>(value & 0xFFFF);
  return i;
}

}  // namespace

ULONG UniLength(const UWORD* puwText) {
  if (puwText == nullptr) return 0;
  ULONG n = 0;
  while (puwText[n] != 0) ++n;
  return n;
}

int UniToUTF8(UWORD uwUnit, char* pszOut) {
  unsigned char* out = reinterpret_cast<unsigned char*>(pszOut);
  int len;
  if (uwUnit < 0x80) {
    out[0] = static_cast<unsigned char>(uwUnit);
    len = 1;
  } else if (uwUnit < 0x800) {
    out[0] = static_cast<unsigned char>(kLeadMark[2] | (uwUnit >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (uwUnit & 0x3F));
    len = 2;
  } else {
    out[0] = static_cast<unsigned char>(kLeadMark[3] | (uwUnit >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((uwUnit >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (uwUnit & 0x3F));
    len = 3;
  }
  out[len] = 0;
  return len;
}

int UTF8ToUni(const char* pszBytes, const char** ppszNext, UWORD* puwUnit) {
  bool complete = false;
  UWORD unit = 0;
  const int used = DecodeOne(reinterpret_cast<const unsigned char*>(pszBytes), ~0UL, &unit, &complete);
  if (puwUnit) *puwUnit = unit;
  if (ppszNext) *ppszNext = pszBytes + used;
  return used;
}

std::uint32_t UTF8ToUni(const char* pszText, ULONG ulLength, UWORD** ppuwText) {
  *ppuwText = nullptr;
  if (pszText == nullptr) return 0;
  if (pszText[0] == '\0' || ulLength == 0) {
    *ppuwText = static_cast<UWORD*>(VyMalloc(sizeof(UWORD)));
    return *ppuwText ? 0u : static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY);
  }
  // One unit per byte at most, plus the terminator; the block is zero-filled.
  if (ulLength > (kVyMaxBlockSize - 2) / 2) return QZ_INSUFFICIENT_MEMORY;
  UWORD* out = static_cast<UWORD*>(VyMalloc(2 * ulLength + 2));
  if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
  ULONG pos = 0, n = 0;
  while (pos < ulLength && p[pos] != 0) {
    bool complete = false;
    UWORD unit = 0;
    const int used = DecodeOne(p + pos, ulLength - pos, &unit, &complete);
    if (!complete) break;
    out[n++] = unit;
    pos += used;
  }
  out[n] = 0;
  *ppuwText = out;
  return 0;
}

std::uint32_t UTF8ToUni(const char* pszText, UWORD** ppuwText) {
  if (pszText == nullptr) {
    *ppuwText = nullptr;
    return 0;
  }
  return UTF8ToUni(pszText, static_cast<ULONG>(std::strlen(pszText)), ppuwText);
}

std::uint32_t UniToUTF8(const UWORD* puwText, char** ppszText) {
  *ppszText = nullptr;
  if (puwText == nullptr) return 0;
  const ULONG units = UniLength(puwText);
  if (units > (kVyMaxBlockSize - 1) / 3) return QZ_INSUFFICIENT_MEMORY;
  char* out = static_cast<char*>(VyMalloc(3 * units + 1));
  if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
  ULONG n = 0;
  for (ULONG i = 0; i < units; ++i) n += UniToUTF8(puwText[i], out + n);
  out[n] = '\0';
  *ppszText = out;
  return 0;
}

ULONG UniToUTF8Buf(const UWORD* puwText, char* pszBuffer, ULONG ulSize) {
  if (pszBuffer == nullptr || ulSize == 0) return 0;
  pszBuffer[0] = '\0';
  if (puwText == nullptr) return 0;
  ULONG n = 0;
  for (ULONG i = 0; puwText[i] != 0; ++i) {
    char seq[4];
    const int len = UniToUTF8(puwText[i], seq);
    if (n + len + 1 > ulSize) break;
    std::memcpy(pszBuffer + n, seq, len);
    n += len;
  }
  pszBuffer[n] = '\0';
  return n;
}
