// Conversion between zero-terminated arrays of 16-bit code units (the XML
// parser's text form) and zero-terminated UTF-8 byte strings. One code unit
// is one character: each unit of a surrogate pair is encoded on its own, and
// sequences of 4 to 6 bytes decode to their low 16 bits.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Encodes one unit into out (at least 4 bytes): 1, 2 or 3 bytes followed by a
// zero byte. Returns the sequence length.
int UniToUTF8(UWORD uwUnit, char* pszOut);

// Decodes one sequence starting at pszBytes. The length comes from the lead
// byte (FC-FF 6, F8-FB 5, F0-F7 4, E0-EF 3, C0-DF 2, else 1); following bytes
// are taken without checking their form, but never beyond a zero byte. The
// next position is the sequence's start plus its length, or the zero byte
// that cut it short. Returns the number of bytes consumed.
int UTF8ToUni(const char* pszBytes, const char** ppszNext, UWORD* puwUnit);

// UTF-8 text (at most ulLength bytes, less when a zero byte comes first) to a
// new 16-bit text from VyMalloc (the caller frees it with VyFree). A null
// text gives null and 0; a sequence cut short by the end ends the conversion.
// 0 or QZ_INSUFFICIENT_MEMORY.
std::uint32_t UTF8ToUni(const char* pszText, ULONG ulLength, UWORD** ppuwText);
// The same over the text's own length.
std::uint32_t UTF8ToUni(const char* pszText, UWORD** ppuwText);

// 16-bit text to a new UTF-8 text from VyMalloc (3 bytes per unit at most).
// A null text gives null and 0. 0 or QZ_INSUFFICIENT_MEMORY.
std::uint32_t UniToUTF8(const UWORD* puwText, char** ppszText);

// Encodes into the caller's buffer of ulSize bytes, always terminated (for
// ulSize > 0): units are appended while their bytes and the terminator fit;
// the conversion stops at the first unit that does not. A null text leaves
// the buffer empty. Returns the number of bytes written before the terminator.
ULONG UniToUTF8Buf(const UWORD* puwText, char* pszBuffer, ULONG ulSize);

// Number of units before the terminating zero unit (0 for null).
ULONG UniLength(const UWORD* puwText);
