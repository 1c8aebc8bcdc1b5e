#include "server/support/mime_parts.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/runtime/qzmemory.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kCharsPerLine = 60;
constexpr std::size_t kFilePiece = 65535;
constexpr char kQSpecials[] = "@.,;<>[]\\\"()?/=";
// Separator between two encoded words: closes one, folds the header line.
constexpr char kWordSeparator[] = "?=\n ";

// Value of a base64 character, -1 for '=', -2 for any other character.
int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  return -2;
}

// Four characters of up to three bytes (n = 1..3), padded with '='.
void EncodeGroup(const unsigned char* in, int n, char* out) {
  std::uint32_t v = static_cast<std::uint32_t>(in[0]) << 16;
  if (n > 1) v |= static_cast<std::uint32_t>(in[1]) << 8;
  if (n > 2) v |= in[2];
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

std::mutex g_boundaryMutex;
char g_szBoundary[64];

// Writes a buffer from KBinToB64 and frees it; -1 when it is null.
int WriteEncoded(char* encoded, int len, FILE* outFP) {
  if (encoded == nullptr) return -1;
  std::fwrite(encoded, 1, static_cast<std::size_t>(len), outFP);
  VyFree(encoded);
  return 0;
}

// Starts an encoded word: writes the prefix, returns its length, or -1 when
// the buffer cannot hold the prefix and the closing "?=" with terminator.
int StartWord(char* out, int outlen, const char* prefix) {
  int plen = static_cast<int>(std::strlen(prefix));
  if (outlen < plen + 3) {
    if (outlen > 0) out[0] = '\0';
    return -1;
  }
  std::memcpy(out, prefix, static_cast<std::size_t>(plen));
  return plen;
}

}  // namespace

const char* KSE_GetBoundary() {
  std::lock_guard<std::mutex> lock(g_boundaryMutex);
  std::snprintf(g_szBoundary, sizeof g_szBoundary, "boundary.%d", static_cast<int>(std::time(nullptr)));
  return g_szBoundary;
}

char* KBinToB64(const unsigned char* lpSrc, int nSrclen, int* lpOutlen) {
  if (nSrclen < 0 || (lpSrc == nullptr && nSrclen > 0)) return nullptr;
  long groups = (static_cast<long>(nSrclen) + 2) / 3;
  long chars = groups * 4;
  long lines = chars / kCharsPerLine;  // full lines, each with its CRLF
  long total = chars + lines * 2 + 2;
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(total + 1)));
  if (out == nullptr) return nullptr;
  long pos = 0;
  int lineChars = 0;
  for (int i = 0; i < nSrclen; i += 3) {
    int n = nSrclen - i < 3 ? nSrclen - i : 3;
    EncodeGroup(lpSrc + i, n, out + pos);
    pos += 4;
    lineChars += 4;
    if (lineChars == kCharsPerLine) {
      out[pos++] = '\r';
      out[pos++] = '\n';
      lineChars = 0;
    }
  }
  out[pos++] = '\r';
  out[pos++] = '\n';
  out[pos] = '\0';
  if (lpOutlen) *lpOutlen = static_cast<int>(pos);
  return out;
}

unsigned char* KB64ToBin(const char* lpSrc, int nSrclen, int* lpOutlen) {
  if (nSrclen < 0 || (lpSrc == nullptr && nSrclen > 0)) return nullptr;
  ULONG size = static_cast<ULONG>(nSrclen) * 3 / 4 + 4;
  unsigned char* out = static_cast<unsigned char*>(VyMalloc(size));
  if (out == nullptr) return nullptr;
  int vals[4];
  int nVals = 0;
  ULONG pos = 0;
  bool padded = false;
  for (int i = 0; i < nSrclen && !padded; ++i) {
    int v = B64Value(static_cast<unsigned char>(lpSrc[i]));
    if (v == -2) continue;
    if (v == -1) {
      // Padding: third place only before a second '=', or fourth place.
      if (nVals == 2) {
        int j = i + 1;
        while (j < nSrclen && B64Value(static_cast<unsigned char>(lpSrc[j])) == -2) ++j;
        if (j >= nSrclen || lpSrc[j] != '=') {
          VyFree(out);
          return nullptr;
        }
        out[pos++] = static_cast<unsigned char>((vals[0] << 2) | (vals[1] >> 4));
      } else if (nVals == 3) {
        out[pos++] = static_cast<unsigned char>((vals[0] << 2) | (vals[1] >> 4));
        out[pos++] = static_cast<unsigned char>(((vals[1] & 15) << 4) | (vals[2] >> 2));
      } else {
        VyFree(out);
        return nullptr;
      }
      padded = true;
      break;
    }
    vals[nVals++] = v;
    if (nVals == 4) {
      out[pos++] = static_cast<unsigned char>((vals[0] << 2) | (vals[1] >> 4));
      out[pos++] = static_cast<unsigned char>(((vals[1] & 15) << 4) | (vals[2] >> 2));
      out[pos++] = static_cast<unsigned char>(((vals[2] & 3) << 6) | vals[3]);
      nVals = 0;
    }
  }
  if (!padded && nVals >= 2) {
    // Unpadded tail: the whole bytes it carries.
    out[pos++] = static_cast<unsigned char>((vals[0] << 2) | (vals[1] >> 4));
    if (nVals == 3) out[pos++] = static_cast<unsigned char>(((vals[1] & 15) << 4) | (vals[2] >> 2));
  }
  if (lpOutlen) *lpOutlen = static_cast<int>(pos);
  return out;
}

void KStrToB64(const char* lpszInBuf, char* lpszOutBuf) {
  if (lpszOutBuf == nullptr) return;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(lpszInBuf ? lpszInBuf : "");
  std::size_t len = std::strlen(reinterpret_cast<const char*>(in));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < len; i += 3) {
    int n = len - i < 3 ? static_cast<int>(len - i) : 3;
    EncodeGroup(in + i, n, lpszOutBuf + pos);
    pos += 4;
  }
  lpszOutBuf[pos] = '\0';
}

void KB64ToStr(const char* lpszInBuf, char* lpszOutBuf) {
  if (lpszOutBuf == nullptr) return;
  const char* in = lpszInBuf ? lpszInBuf : "";
  std::size_t len = std::strlen(in);
  std::size_t pos = 0;
  for (std::size_t i = 0; i + 4 <= len; i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = B64Value(static_cast<unsigned char>(in[i + k]));
      v = (v << 6) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    lpszOutBuf[pos++] = static_cast<char>((v >> 16) & 0xFF);
    lpszOutBuf[pos++] = static_cast<char>((v >> 8) & 0xFF);
    lpszOutBuf[pos++] = static_cast<char>(v & 0xFF);
  }
  lpszOutBuf[pos] = '\0';
}

int KSE_WriteBodyMessage(const char* szMessage, const char* szcontenttype, FILE* outFP) {
  const char* msg = szMessage ? szMessage : "";
  int len = 0;
  char* encoded = KBinToB64(reinterpret_cast<const unsigned char*>(msg), static_cast<int>(std::strlen(msg)), &len);
  if (encoded == nullptr) return -1;
  std::fprintf(outFP, "Content-Type: %s\r\n", szcontenttype ? szcontenttype : "");
  std::fprintf(outFP, "Content-Transfer-Encoding: base64\r\n");
  std::fprintf(outFP, "\r\n");
  WriteEncoded(encoded, len, outFP);
  std::fprintf(outFP, "\r\n");
  return 0;
}

int KSE_WriteFile2Base64(const char* lpszFile, FILE* outFP) {
  FILE* in = lpszFile ? std::fopen(lpszFile, "rb") : nullptr;
  if (in == nullptr) return -1;
  unsigned char* piece = static_cast<unsigned char*>(VyMalloc(kFilePiece));
  if (piece == nullptr) {
    std::fclose(in);
    return -1;
  }
  int rc = 0;
  std::size_t n;
  while ((n = std::fread(piece, 1, kFilePiece, in)) > 0) {
    int len = 0;
    char* encoded = KBinToB64(piece, static_cast<int>(n), &len);
    if (encoded == nullptr) {
      rc = -1;
      break;
    }
    WriteEncoded(encoded, len, outFP);
  }
  VyFree(piece);
  std::fclose(in);
  std::fprintf(outFP, "\r\n");
  return rc;
}

int KSE_WriteAttachFile(const char* lpszFile, const char* lpszName, FILE* outFP) {
  // Display names come from stored rows (attachment and application
  // names): a quote or a control character would end the quoted value or
  // the header line, so each becomes '_'.
  std::string name = lpszName ? lpszName : "";
  for (char& c : name) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  std::fprintf(outFP, "Content-Type: application/octet-stream; name=\"%s\"\r\n", name.c_str());
  std::fprintf(outFP, "Content-Disposition: attachment; filename=\"%s\"\r\n", name.c_str());
  std::fprintf(outFP, "Content-Transfer-Encoding: base64\r\n");
  std::fprintf(outFP, "\r\n");
  return KSE_WriteFile2Base64(lpszFile, outFP);
}

int KSE_WriteBodyFile(const char* lpszFile, const char* szcontenttype, FILE* outFP) {
  std::fprintf(outFP, "Content-Type: %s\r\n", szcontenttype ? szcontenttype : "");
  std::fprintf(outFP, "Content-Transfer-Encoding: base64\r\n");
  std::fprintf(outFP, "\r\n");
  return KSE_WriteFile2Base64(lpszFile, outFP);
}

const char* KSE_TextCharset(const char* lpszText, const char* lpszCharset) {
  const char* cs = lpszCharset ? lpszCharset : "";
  if (strcasecmp(cs, "us-ascii") != 0 || lpszText == nullptr) return cs;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszText); *p; ++p) {
    if (*p & 0x80) return "UTF-8";
  }
  return cs;
}

void KRFC2047BEncodeStr(const char* lpszIn, char* lpszOut, int nOutlen, const char* lpszCharset) {
  if (lpszOut == nullptr) return;
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "=?%s?B?", KSE_TextCharset(lpszIn, lpszCharset));
  int plen = StartWord(lpszOut, nOutlen, prefix);
  if (plen < 0) return;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(lpszIn ? lpszIn : "");
  int len = static_cast<int>(std::strlen(reinterpret_cast<const char*>(in)));
  int pos = plen;
  int wordLen = plen;
  int space = nOutlen - plen - 3;
  int i = 0;
  while (i < len && space > 3) {
    if (wordLen > 70) {
      if (space < plen + 4 + 4) break;
      std::memcpy(lpszOut + pos, kWordSeparator, 4);
      std::memcpy(lpszOut + pos + 4, prefix, static_cast<std::size_t>(plen));
      pos += 4 + plen;
      space -= 4 + plen;
      wordLen = plen;
    }
    int n = len - i < 3 ? len - i : 3;
    EncodeGroup(in + i, n, lpszOut + pos);
    i += n;
    pos += 4;
    space -= 4;
    wordLen += 4;
  }
  lpszOut[pos++] = '?';
  lpszOut[pos++] = '=';
  lpszOut[pos] = '\0';
}

void KRFC2047QEncodeStr(const char* lpszIn, char* lpszOut, int nOutlen, const char* lpszCharset) {
  if (lpszOut == nullptr) return;
  const char* cs = KSE_TextCharset(lpszIn, lpszCharset);
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "=?%s?Q?", cs);
  int plen = StartWord(lpszOut, nOutlen, prefix);
  if (plen < 0) return;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(lpszIn ? lpszIn : "");
  int pos = plen;
  int wordLen = plen;
  int space = nOutlen - plen - 3;
  auto newWord = [&]() {
    // The new word must also hold the character that asked for it.
    if (space < plen + 4 + 3) return false;
    std::memcpy(lpszOut + pos, kWordSeparator, 4);
    std::memcpy(lpszOut + pos + 4, prefix, static_cast<std::size_t>(plen));
    pos += 4 + plen;
    space -= 4 + plen;
    wordLen = plen;
    return true;
  };
  for (; *in && space > 0; ++in) {
    unsigned char c = *in;
    if (wordLen > 71 && !newWord()) break;
    if (c == ' ') {
      lpszOut[pos++] = '_';
      --space;
      ++wordLen;
    } else if ((c & 0x80) || c == '\t' || c == '_' || std::strchr(kQSpecials, c)) {
      // '_' stands for a blank in Q words, so a real one is written encoded.
      if (wordLen >= 70 && !newWord()) break;
      if (space < 3) break;
      std::snprintf(lpszOut + pos, 4, "=%02X", c);
      pos += 3;
      space -= 3;
      wordLen += 3;
    } else {
      lpszOut[pos++] = static_cast<char>(c);
      --space;
      ++wordLen;
    }
  }
  lpszOut[pos++] = '?';
  lpszOut[pos++] = '=';
  lpszOut[pos] = '\0';
}

void KRFC2047EncodeStr(const char* lpszIn, char* lpszOut, int nOutlen, const char* lpszCharset) {
  if (lpszOut == nullptr || nOutlen <= 0) return;
  const char* in = lpszIn ? lpszIn : "";
  const char* cs = KSE_TextCharset(in, lpszCharset);
  int count = 0;
  for (const char* p = in; *p; ++p) {
    if (static_cast<unsigned char>(*p) & 0x80) ++count;
    if (p[0] == '=' && p[1] == '?') count += 2;
  }
  int len = static_cast<int>(std::strlen(in));
  if (count == 0) {
    std::snprintf(lpszOut, static_cast<std::size_t>(nOutlen), "%s", in);
    return;
  }
  bool useQ;
  if (strcasecmp(cs, "us-ascii") == 0 || strncasecmp(cs, "iso-8859", 8) == 0)
    useQ = true;
  else
    useQ = !(2 * count + len > (4 * len) / 3);
  int keep = 0;
  if (strncasecmp(in, "re: ", 4) == 0)
    keep = 4;
  else if (strncasecmp(in, "fwd: ", 5) == 0)
    keep = 5;
  if (keep >= nOutlen) keep = nOutlen - 1;
  std::memcpy(lpszOut, in, static_cast<std::size_t>(keep));
  lpszOut[keep] = '\0';
  if (useQ)
    KRFC2047QEncodeStr(in + keep, lpszOut + keep, nOutlen - keep, cs);
  else
    KRFC2047BEncodeStr(in + keep, lpszOut + keep, nOutlen - keep, cs);
}
