// Pieces of the MIME messages the mail sender renders: the boundary text,
// base64 body and attachment parts, the mail's own small Base64 codec, and
// the encoders that turn header texts (subjects, attachment names) into
// RFC 2047 encoded words.
//
// Base64 of mail parts uses the standard alphabet with '=' padding; lines
// hold 60 characters, each ended by CRLF, and one more CRLF follows the last
// line (also after a full last line).
#pragma once

#include <cstdio>

// "boundary.<seconds since the epoch>" in one process-wide buffer, valid until
// the next call. Callers within one second get the same text.
const char* KSE_GetBoundary();

// A base64 body part: "Content-Type: <type>", "Content-Transfer-Encoding:
// base64", an empty line, the text in base64 and one more CRLF. -1 when the
// encoding cannot be made, else 0. A null message is the empty text.
int KSE_WriteBodyMessage(const char* szMessage, const char* szcontenttype, FILE* outFP);
// An attachment part named lpszName, holding the file lpszFile in base64.
// -1 when the file cannot be opened (the part's headers are then written).
int KSE_WriteAttachFile(const char* lpszFile, const char* lpszName, FILE* outFP);
// A body part whose content is the file, in base64.
int KSE_WriteBodyFile(const char* lpszFile, const char* szcontenttype, FILE* outFP);
// The file in base64: pieces of 65535 bytes each encoded on its own, then one
// more CRLF. -1 when the file cannot be opened (nothing written), else 0.
int KSE_WriteFile2Base64(const char* lpszFile, FILE* outFP);

// Bytes to base64 lines (see above) in a new VyMalloc block, zero-terminated;
// the length without terminator goes to *lpOutlen. Null when memory runs out
// or nSrclen is negative. The caller frees the block with VyFree.
char* KBinToB64(const unsigned char* lpSrc, int nSrclen, int* lpOutlen);
// Base64 to bytes in a new VyMalloc block of nSrclen * 3 / 4 + 4 bytes (the
// decoded bytes are followed by at least one zero byte); the length goes to
// *lpOutlen. Characters outside the alphabet (line ends, blanks) are
// skipped. '=' may stand only in the third place of a group followed by a
// second '=', or in the fourth place; decoding ends after a padded group.
// Null for misplaced padding or no memory.
unsigned char* KB64ToBin(const char* lpSrc, int nSrclen, int* lpOutlen);
// A zero-terminated text to base64 without line breaks into the caller's
// buffer (at least 4 * ceil(len / 3) + 1 bytes), terminated.
void KStrToB64(const char* lpszInBuf, char* lpszOutBuf);
// Base64 four characters at a time to three bytes in the caller's buffer
// (at least 3 * ceil(len / 4) + 1 bytes); '=' and characters outside the
// alphabet count as zero bits; terminated.
void KB64ToStr(const char* lpszInBuf, char* lpszOutBuf);

// The charset a text is labelled with: lpszCharset, except that a text
// holding a byte above 0x7F is never called "us-ascii" (any case): it is
// called "UTF-8", the encoding the system's texts are in. A null charset is
// the empty name.
const char* KSE_TextCharset(const char* lpszText, const char* lpszCharset);

// RFC 2047 header encoders into the caller's buffer of nOutlen bytes, always
// terminated when nOutlen > 0. A null charset is the empty name; each names
// its words with KSE_TextCharset of the text.
//
// The automatic encoder copies a text that needs no encoding (no byte above
// 0x7F, no "=?") unchanged; otherwise it keeps a leading "re: " or "fwd: "
// outside the words and picks Q for "us-ascii" and "iso-8859*" charsets,
// else B when B is shorter.
void KRFC2047EncodeStr(const char* lpszIn, char* lpszOut, int nOutlen, const char* lpszCharset);
// B-encoded words; a new word begins once a word passes 70 characters, after
// the separator '?', '=', LF, ' '. Input bytes are taken three at a time.
void KRFC2047BEncodeStr(const char* lpszIn, char* lpszOut, int nOutlen, const char* lpszCharset);
// Q-encoded words. A blank is
// written '_'; bytes above 0x7F, tabs, '_' and the specials
// "@.,;<>[]\\\"()?/=" are written "=XX".
void KRFC2047QEncodeStr(const char* lpszIn, char* lpszOut, int nOutlen, const char* lpszCharset);
