/*
 * Encrypts and decrypts single 8-byte blocks with IDEA and carries the result as 11 printable
 * characters. setKey expands the key into two subkey tables, and the same idea routine runs in
 * either direction depending on which table it is given. Encrypting pads the text, runs the block
 * through CryptBlock and ends in EncodeBlock; decrypting starts with DecodeBlock and cuts the
 * result at its first zero byte. Both directions share the word buffer tempShorts, so calls on one
 * object must not overlap.
 */
#include "common/runtime/idea_cipher.h"

#include <cstdlib>
#include <cstring>

#include "common/runtime/byte_order.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzmemory.h"

CCipher::CCipher() {
  std::memset(encryptKeys, 0, sizeof encryptKeys);
  std::memset(decryptKeys, 0, sizeof decryptKeys);
  std::memset(tempShorts, 0, sizeof tempShorts);
  QZCipherKeys keys;
  if (QZGetCipherKeys(&keys) == 0) {
    setKey(keys.abLoginKey);
  } else {
    unsigned char zero[16] = {};
    setKey(zero);
  }
  std::memset(&keys, 0, sizeof keys);
}

std::int32_t CCipher::mul(std::int32_t a, std::int32_t b) {
  std::uint32_t x = static_cast<std::uint32_t>(a) & 0xFFFF;
  std::uint32_t y = static_cast<std::uint32_t>(b) & 0xFFFF;
  // Zero stands for 65536, which is -1 modulo 65537, so the product is -y, or 65537 - y. With y =
  // 0 the mask turns 65537 into 1.
  if (x == 0) return static_cast<std::int32_t>((65537 - y) & 0xFFFF);
  if (y == 0) return static_cast<std::int32_t>((65537 - x) & 0xFFFF);
  std::uint32_t p = x * y;
  std::uint32_t lo = p & 0xFFFF;
  std::uint32_t hi = p >> 16;
  // 65536 is -1 modulo 65537, so hi * 65536 + lo reduces to lo - hi, plus 65537 on a borrow, which
  // within 16 bits is plus 1. For 3 * 21846 = 65538, hi is 1 and lo is 2, giving 1.
  return static_cast<std::int32_t>((lo - hi + (lo < hi ? 1u : 0u)) & 0xFFFF);
}

std::int32_t CCipher::mulinv(std::int32_t xin) {
  std::int32_t x = xin & 0xFFFF;
  if (x <= 1) return x;  // 0 (65536) and 1 are their own inverses
  // Extended Euclid modulo 65537.
  std::int64_t t0 = 0, t1 = 1, r0 = 65537, r1 = x;
  // Each pass keeps t1 * x equal to r1 modulo 65537. As 65537 is prime, r0 ends at 1 and t0 is the
  // inverse; for x = 2 it is -32768, corrected below to 32769.
  while (r1 != 0) {
    std::int64_t q = r0 / r1;
    std::int64_t r = r0 - q * r1;
    r0 = r1;
    r1 = r;
    std::int64_t t = t0 - q * t1;
    t0 = t1;
    t1 = t;
  }
  if (t0 < 0) t0 += 65537;
  return static_cast<std::int32_t>(t0 & 0xFFFF);
}

void CCipher::setKey(const unsigned char* key) {
  // The 128-bit key as two 64-bit halves, first byte highest.
  std::uint64_t hi = QZGetBEN(key, 8);
  std::uint64_t lo = QZGetBEN(key + 8, 8);
  int n = 0;
  // Eight rounds of six subkeys and four for the final step make 52. Each pass yields eight words,
  // so the seventh stops after four.
  while (n < 52) {
    for (int w = 0; w < 8 && n < 52; ++w, ++n) {
      std::uint64_t half = w < 4 ? hi : lo;
      encryptKeys[n] = static_cast<std::int32_t>((half >> (48 - 16 * (w % 4))) & 0xFFFF);
    }
    // Rotate the 128-bit key left by 25 bits.
    std::uint64_t nhi = (hi << 25) | (lo >> 39);
    std::uint64_t nlo = (lo << 25) | (hi >> 39);
    hi = nhi;
    lo = nlo;
  }
  encryptKeys[52] = 0;

  const std::int32_t* z = encryptKeys;
  std::int32_t* d = decryptKeys;
  auto neg = [](std::int32_t v) { return static_cast<std::int32_t>((0x10000 - v) & 0xFFFF); };
  // Decryption walks the subkeys backwards: multiplied ones become inverses modulo 65537, added
  // ones negatives modulo 65536.
  d[0] = mulinv(z[48]);
  d[1] = neg(z[49]);
  d[2] = neg(z[50]);
  d[3] = mulinv(z[51]);
  for (int r = 1; r < 8; ++r) {
    int e = 48 - 6 * r;  // encryption subkeys of round 8 - r
    // These two feed the mixing step, which undoes itself by XOR, so they are copied unchanged.
    // For r = 1, e is 42: d[4] and d[5] take z[46] and z[47], and d[6] inverts z[42].
    d[6 * r - 2] = z[e + 4];
    d[6 * r - 1] = z[e + 5];
    d[6 * r + 0] = mulinv(z[e]);
    d[6 * r + 1] = neg(z[e + 2]);  // inner rounds swap the added subkeys
    d[6 * r + 2] = neg(z[e + 1]);
    d[6 * r + 3] = mulinv(z[e + 3]);
  }
  d[46] = z[4];
  d[47] = z[5];
  d[48] = mulinv(z[0]);
  d[49] = neg(z[1]);
  d[50] = neg(z[2]);
  d[51] = mulinv(z[3]);
  d[52] = 0;
}

void CCipher::idea(const std::int32_t* in, std::int32_t* out, const std::int32_t* keys) {
  std::int32_t x1 = in[0] & 0xFFFF, x2 = in[1] & 0xFFFF, x3 = in[2] & 0xFFFF, x4 = in[3] & 0xFFFF;
  const std::int32_t* k = keys;
  for (int r = 0; r < 8; ++r, k += 6) {
    x1 = mul(x1, k[0]);
    x2 = (x2 + k[1]) & 0xFFFF;
    x3 = (x3 + k[2]) & 0xFFFF;
    x4 = mul(x4, k[3]);
    // x1 ^ x3 and x2 ^ x4 survive the XORs below, because both words of a pair receive the same
    // value. Decryption can thus recompute t0 and t1 and cancel them.
    std::int32_t t0 = mul(k[4], x1 ^ x3);
    std::int32_t t1 = mul(k[5], (t0 + (x2 ^ x4)) & 0xFFFF);
    t0 = (t0 + t1) & 0xFFFF;
    x1 ^= t1;
    x4 ^= t0;
    std::int32_t t = x2 ^ t0;
    x2 = x3 ^ t1;
    x3 = t;
  }
  out[0] = mul(x1, k[0]);
  out[1] = (x3 + k[1]) & 0xFFFF;  // the last swap of the middle words undone
  out[2] = (x2 + k[2]) & 0xFFFF;
  out[3] = mul(x4, k[3]);
}

void CCipher::squashBytesToShorts(const unsigned char* bytes, int inOffset, std::int32_t* words,
                                  int outOffset, int count) {
  for (int i = 0; i < count; ++i) {
    words[outOffset + i] = QZGetLE16(bytes + inOffset + 2 * i);
  }
}

void CCipher::spreadShortsToBytes(const std::int32_t* words, int inOffset, unsigned char* bytes,
                                  int outOffset, int count) {
  for (int i = 0; i < count; ++i) {
    QZPutLE16(bytes + outOffset + 2 * i, static_cast<std::uint16_t>(words[inOffset + i] & 0xFFFF));
  }
}

void CCipher::EncodeBlock(const unsigned char block[8], char dest[12]) {
  std::uint64_t v = QZGetBEN(block, 8);
  for (int i = 0; i < 10; ++i) dest[i] = static_cast<char>(48 + ((v >> (58 - 6 * i)) & 63));
  // Ten groups use 60 bits; the last 4 are shifted to the top of the final group, so eight 0xFF
  // bytes end in 48 + 60, 'l'.
  dest[10] = static_cast<char>(48 + ((v & 15) << 2));
  dest[11] = 0;
}

void CCipher::DecodeBlock(const char* source, unsigned char block[8]) {
  // Characters past a terminator count as '0'; characters outside '0'..'o'
  // give other bits (each group is kept to 6 bits).
  std::uint64_t g[11] = {};
  for (int i = 0; i < 11; ++i) {
    if (source[i] == 0) break;
    g[i] = static_cast<std::uint64_t>(static_cast<unsigned char>(source[i]) - 48) & 63;
  }
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) v |= g[i] << (58 - 6 * i);
  // The low two bits of the last character are dropped, so '0' to '3' there decode alike.
  v |= (g[10] >> 2) & 15;
  QZPutBEN(block, 8, v);
}

int CCipher::encoding(const unsigned char* block, char* dest) {
  EncodeBlock(block, dest);
  return 11;
}

void CCipher::decoding(char* source, unsigned char** block) {
  *block = static_cast<unsigned char*>(VyMalloc(8));
  if (*block) DecodeBlock(source, *block);
}

void CCipher::makeCipherBlockBytes(const char* source, unsigned char** block) {
  *block = static_cast<unsigned char*>(VyMalloc(8));
  if (*block == nullptr) return;
  size_t n = strnlen(source, 8);
  // Only n bytes are written here; the zero fill after a shorter text has to come from VyMalloc.
  std::memcpy(*block, source, n);
}

void CCipher::CryptBlock(const unsigned char in[8], unsigned char out[8], const std::int32_t* keys) {
  std::int32_t words[4];
  squashBytesToShorts(in, 0, tempShorts, 0, 4);
  idea(tempShorts, words, keys);
  spreadShortsToBytes(words, 0, out, 0, 4);
}

int CCipher::encrypt(const char* source, char* dest) {
  unsigned char block[8] = {};
  std::memcpy(block, source, strnlen(source, 8));
  unsigned char out[8];
  CryptBlock(block, out, encryptKeys);
  EncodeBlock(out, dest);
  return 11;
}

int CCipher::decrypt(const char* source, char* dest) {
  unsigned char block[8];
  DecodeBlock(source, block);
  unsigned char out[8];
  CryptBlock(block, out, decryptKeys);
  int n = 0;
  // dest needs room for 9 bytes, as a block without a zero byte yields 8 characters and the
  // terminator.
  while (n < 8 && out[n] != 0) {
    dest[n] = static_cast<char>(out[n]);
    ++n;
  }
  dest[n] = 0;
  return n;
}
