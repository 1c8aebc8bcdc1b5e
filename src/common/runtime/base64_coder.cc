/*
 * Turns bytes into Base64 text and back through two growing buffers owned by each coder object.
 * Encode first copies its input into the decode buffer and writes the text to the encode buffer;
 * Decode puts the filtered text into the encode buffer and writes the bytes to the decode buffer.
 * A conversion therefore replaces the contents of both. Groups travel in a TempBucket through the
 * ToBuffer methods, which leave the bit shifting to the Raw methods. The decode table is shared by
 * all coders and is built on the first Decode.
 */
#include "common/runtime/base64_coder.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/runtime/qzmemory.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Capacities above this are refused (the result is then empty).
constexpr long kMaxBuffer = 100000000;

std::once_flag g_table_once;

// Grows *buf to at least size bytes (in steps of 4096, plus a terminator
// byte), zero-filled; a buffer is never shrunk. False when no memory.
bool Grow(unsigned char** buf, long* capacity, long size) {
  if (size < 0) size = 0;
  if (*capacity >= size && *buf != nullptr) return true;
  // Rounds up past size: 4095 gives 4096, and 4096 gives 8192. The terminator byte comes on top
  // and is not counted in *capacity.
  long cap = (size / 4096) * 4096 + 4096;
  if (cap + 1 > kMaxBuffer) return false;
  // The old contents are not carried over, so a caller must load the buffer after growing it, not
  // before. If the allocation then fails, the buffer is null with capacity 0.
  VyFree(*buf);
  *buf = static_cast<unsigned char*>(VyMalloc(static_cast<ULONG>(cap) + 1));
  *capacity = *buf ? cap : 0;
  return *buf != nullptr;
}

}  // namespace

unsigned char Base64Coder::m_DecodeTable[256];
bool Base64Coder::m_Init = false;

Base64Coder::Base64Coder() = default;

Base64Coder::~Base64Coder() {
  VyFree(m_pDBuffer);
  VyFree(m_pEBuffer);
}

void Base64Coder::Init() {
  std::call_once(g_table_once, [] {
    // Characters outside the alphabet get 254, whose low six bits are 62, so they decode like '+'
    // instead of being reported.
    std::memset(m_DecodeTable, 254, sizeof m_DecodeTable);
    for (int i = 0; i < 64; ++i) {
      unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
      m_DecodeTable[c] = static_cast<unsigned char>(i);
      m_DecodeTable[c | 0x80] = static_cast<unsigned char>(i);
    }
    // 255 lies outside the digits 0 to 63, so Decode can tell '=' from a real digit.
    m_DecodeTable['='] = 255;
    m_DecodeTable['=' | 0x80] = 255;
    m_Init = true;
  });
}

void Base64Coder::AllocEncode(long size) {
  // A size over the limit leaves the old, smaller buffer in place, so callers compare the capacity
  // with their need as well as checking for null.
  if (!Grow(&m_pEBuffer, &m_nEBufLen, size) && m_pEBuffer) m_pEBuffer[0] = 0;
  m_nEDataLen = 0;
}

void Base64Coder::AllocDecode(long size) {
  if (!Grow(&m_pDBuffer, &m_nDBufLen, size) && m_pDBuffer) m_pDBuffer[0] = 0;
  m_nDDataLen = 0;
}

void Base64Coder::SetEncodeBuffer(const char* text, long length) {
  AllocEncode(length);
  if (m_pEBuffer == nullptr || m_nEBufLen < length || text == nullptr) return;
  long n = 0;
  for (long i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // n advances only for kept characters, so it never passes i and the result fits a buffer sized
    // for length.
    if (!_IsBadMimeChar(c)) m_pEBuffer[n++] = c;
  }
  m_pEBuffer[n] = 0;
  m_nEDataLen = n;
}

void Base64Coder::SetDecodeBuffer(const char* data, long length) {
  AllocDecode(length);
  if (m_pDBuffer == nullptr || m_nDBufLen < length || data == nullptr) return;
  if (length > 0) std::memcpy(m_pDBuffer, data, static_cast<size_t>(length));
  m_pDBuffer[length] = 0;
  m_nDDataLen = length;
}

bool Base64Coder::_IsBadMimeChar(unsigned char c) { return (c >= 7 && c <= 13) || c == 32; }

void Base64Coder::_EncodeRaw(TempBucket& out, const TempBucket& in) {
  // Splits 24 bits into four 6-bit digits: the bytes 77, 97, 110 of "Man" become 19, 22, 5, 46,
  // which the alphabet turns into "TWFu".
  out.nData[0] = static_cast<unsigned char>(in.nData[0] >> 2);
  out.nData[1] = static_cast<unsigned char>(((in.nData[0] & 0x03) << 4) | (in.nData[1] >> 4));
  out.nData[2] = static_cast<unsigned char>(((in.nData[1] & 0x0F) << 2) | (in.nData[2] >> 6));
  out.nData[3] = static_cast<unsigned char>(in.nData[2] & 0x3F);
  out.nSize = 4;
}

void Base64Coder::_EncodeToBuffer(const TempBucket& data, unsigned char* out) {
  TempBucket raw;
  raw.Clear();
  _EncodeRaw(raw, data);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(kAlphabet[raw.nData[i]]);
  // Missing input bytes are zero, so their digits came out as 'A' and are overwritten here. The
  // single byte 77 gives the digits 19, 16, 0, 0 and so "TQ==".
  if (data.nSize == 1) {
    out[2] = '=';
    out[3] = '=';
  } else if (data.nSize == 2) {
    out[3] = '=';
  }
}

void Base64Coder::_DecodeRaw(TempBucket& out, const TempBucket& in) {
  // The casts and masks drop bits above each six-bit digit, which is why the table values 254 and
  // 255 act as 62 and 63 here.
  out.nData[0] = static_cast<unsigned char>((in.nData[0] << 2) | ((in.nData[1] >> 4) & 0x03));
  out.nData[1] = static_cast<unsigned char>((in.nData[1] << 4) | ((in.nData[2] >> 2) & 0x0F));
  out.nData[2] = static_cast<unsigned char>((in.nData[2] << 6) | (in.nData[3] & 0x3F));
  out.nData[3] = 0;
  out.nSize = 3;
}

void Base64Coder::_DecodeToBuffer(const TempBucket& data, unsigned char* out) {
  TempBucket raw;
  raw.Clear();
  _DecodeRaw(raw, data);
  out[0] = raw.nData[0];
  out[1] = raw.nData[1];
  out[2] = raw.nData[2];
}

void Base64Coder::Encode(const char* data, long length) {
  if (length < 0) length = 0;
  SetDecodeBuffer(data, length);
  // 4 characters per started group of 3; 2 x length covers it from 3 bytes
  // on, and the 4096-byte step covers shorter inputs.
  AllocEncode(2 * length);
  // m_nDDataLen stays 0 when SetDecodeBuffer could not copy, for instance for null data with a
  // positive length, so comparing it with length catches that case.
  if (m_pEBuffer == nullptr || m_nDDataLen != length || m_nEBufLen < (length + 2) / 3 * 4) {
    if (m_pEBuffer) m_pEBuffer[0] = 0;
    m_nEDataLen = 0;
    return;
  }
  TempBucket raw;
  long i = 0;
  for (; i + 3 <= length; i += 3) {
    raw.Clear();
    std::memcpy(raw.nData, m_pDBuffer + i, 3);
    raw.nSize = 3;
    _EncodeToBuffer(raw, m_pEBuffer + m_nEDataLen);
    m_nEDataLen += 4;
  }
  if (i < length) {
    raw.Clear();
    raw.nSize = static_cast<unsigned char>(length - i);
    std::memcpy(raw.nData, m_pDBuffer + i, raw.nSize);
    _EncodeToBuffer(raw, m_pEBuffer + m_nEDataLen);
    m_nEDataLen += 4;
  }
  m_pEBuffer[m_nEDataLen] = 0;
}

void Base64Coder::Decode(const char* text, long length) {
  if (!m_Init) Init();
  if (length < 0) length = 0;
  SetEncodeBuffer(text, length);
  AllocDecode(length);
  if (m_pDBuffer == nullptr || m_pEBuffer == nullptr || m_nDBufLen < length) {
    m_nDDataLen = 0;
    if (m_pDBuffer) m_pDBuffer[0] = 0;
    return;
  }
  // Every group of up to four characters gives at most three bytes, so the
  // decoded length stays below the encoded one (+2 for a short tail).
  const long n = m_nEDataLen;
  TempBucket raw;
  long i = 0;
  for (; i + 4 <= n; i += 4) {
    raw.Clear();
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char v = m_DecodeTable[m_pEBuffer[i + k]];
      // '=' is padding only in the last two places of a group. For "TQ==" pad is 2: three bytes
      // are written, but m_nDDataLen grows by 1 and the next group overwrites the rest.
      if (k >= 2 && v == 255) {
        v = 0;
        ++pad;
      }
      raw.nData[k] = v;
    }
    raw.nSize = 4;
    _DecodeToBuffer(raw, m_pDBuffer + m_nDDataLen);
    m_nDDataLen += 3 - pad;
  }
  if (i < n) {
    raw.Clear();
    int chars = 0;
    for (long k = 0; i + k < n; ++k) {
      unsigned char v = m_DecodeTable[m_pEBuffer[i + k]];
      // In a short tail '=' adds no digit in any place. Two digits carry 12 bits, enough for one
      // byte, and three carry 18, enough for two, hence chars - 1 below.
      if (v == 255) {
        v = 0;
      } else {
        ++chars;
      }
      raw.nData[k] = v;
    }
    raw.nSize = static_cast<unsigned char>(n - i);
    _DecodeToBuffer(raw, m_pDBuffer + m_nDDataLen);
    if (chars - 1 > 0) m_nDDataLen += chars - 1;
  }
  m_pDBuffer[m_nDDataLen] = 0;
}

void Base64Coder::Encode(const char* text) {
  if (text) Encode(text, static_cast<long>(std::strlen(text)));
}

void Base64Coder::Decode(const char* text) {
  if (text) Decode(text, static_cast<long>(std::strlen(text)));
}

const char* Base64Coder::DecodedMessage() const {
  return m_pDBuffer ? reinterpret_cast<const char*>(m_pDBuffer) : "";
}

const char* Base64Coder::EncodedMessage() const {
  return m_pEBuffer ? reinterpret_cast<const char*>(m_pEBuffer) : "";
}
