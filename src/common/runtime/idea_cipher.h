// IDEA block cipher with the system's text form: one 8-byte block becomes
// 11 printable characters ('0' to 'o'). Bytes are packed into the cipher's
// 16-bit words low byte first; stored login data depends on that order.
#pragma once

#include <cstdint>

class CCipher {
 public:
  // Installs the installation's login-data key (see cipher_keys.h); callers
  // set their own key with setKey before encrypting.
  CCipher();
  ~CCipher() {}

  // Derives the encryption and decryption subkeys from a 16-byte key.
  void setKey(const unsigned char* key);

  // Encrypts the first 8 bytes of the text source (shorter texts padded with
  // zero bytes) into 11 characters and a terminator in dest; returns 11.
  int encrypt(const char* source, char* dest);
  // Decrypts the first 11 characters of source into the bytes before the
  // first zero byte (at most 8) and a terminator in dest; returns their count.
  int decrypt(const char* source, char* dest);

  // A new zero-filled 8-byte block holding the first min(strlen, 8) bytes of
  // source; the caller frees it with VyFree. Null when out of memory.
  void makeCipherBlockBytes(const char* source, unsigned char** block);
  // 8 bytes to 11 characters '0'..'o' and a terminator; returns 11.
  int encoding(const unsigned char* block, char* dest);
  // 11 characters to a new 8-byte block (caller frees it with VyFree).
  void decoding(char* source, unsigned char** block);

  // count 16-bit words from byte pairs, low byte first, and back.
  static void squashBytesToShorts(const unsigned char* bytes, int inOffset, std::int32_t* words,
                                  int outOffset, int count);
  static void spreadShortsToBytes(const std::int32_t* words, int inOffset, unsigned char* bytes,
                                  int outOffset, int count);

  // One IDEA block operation on four 16-bit words with a subkey table.
  static void idea(const std::int32_t* in, std::int32_t* out, const std::int32_t* keys);
  // Multiplication modulo 65537 (0 stands for 65536) and its inverse.
  static std::int32_t mul(std::int32_t a, std::int32_t b);
  static std::int32_t mulinv(std::int32_t x);

  // 8 bytes to 11 characters / 11 characters to 8 bytes, without allocating.
  static void EncodeBlock(const unsigned char block[8], char dest[12]);
  static void DecodeBlock(const char* source, unsigned char block[8]);

 private:
  void CryptBlock(const unsigned char in[8], unsigned char out[8], const std::int32_t* keys);

  std::int32_t encryptKeys[53];
  std::int32_t decryptKeys[53];
  std::int32_t tempShorts[5];
};
