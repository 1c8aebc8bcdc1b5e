// The system's block-cipher interface over AES (FIPS-197 block cipher from
// OpenSSL's libcrypto). In ECB mode every cipher byte is increased by one on
// encryption and decreased by one before decryption; texts stored and sent by
// the system depend on that framing.
#pragma once

// Key directions.
constexpr unsigned char DIR_ENCRYPT = 0;
constexpr unsigned char DIR_DECRYPT = 1;
// Cipher modes.
constexpr unsigned char MODE_ECB = 1;
constexpr unsigned char MODE_CBC = 2;
constexpr unsigned char MODE_CFB1 = 3;

// Results: 1 success, negative failures.
constexpr int BAD_KEY_DIR = -1;
constexpr int BAD_KEY_MAT = -2;
constexpr int BAD_KEY_INSTANCE = -3;
constexpr int BAD_CIPHER_MODE = -4;
constexpr int BAD_CIPHER_STATE = -5;
constexpr int BAD_CIPHER_INSTANCE = -7;

constexpr int MAX_KEY_SIZE = 64;  // hexadecimal digits of a 256-bit key
constexpr int MAX_IV_SIZE = 32;
constexpr int MAXROUNDS = 14;

struct keyInstance {
  unsigned char direction;             // DIR_ENCRYPT or DIR_DECRYPT
  int keyLen;                          // 128, 192 or 256 bits; 0 until makeKey succeeds
  char keyMaterial[MAX_KEY_SIZE + 1];  // the key as hexadecimal text
  int blockLen;                        // not used
  // Expanded round keys in encryption order (the first keyLen / 8 bytes are
  // the key itself); the direction decides how they are applied.
  unsigned char keySched[MAXROUNDS + 1][4][4];
};

struct cipherInstance {
  unsigned char mode;             // MODE_ECB, MODE_CBC or MODE_CFB1
  unsigned char IV[MAX_IV_SIZE];  // the first 16 bytes are used
  int blockLen;                   // not used
};

// Prepares a key from keyLen / 4 hexadecimal digits.
int makeKey(keyInstance* key, unsigned char direction, int keyLen, char* keyMaterial);
// Sets the mode and, when IV is given, the initial vector from 32 hex digits.
int cipherInit(cipherInstance* cipher, unsigned char mode, char* IV);
// inputLen counts bits; whole 16-byte blocks are processed, a shorter tail is
// ignored. blockEncrypt returns the bytes written, blockDecrypt the bits.
// In ECB mode blockDecrypt first decreases the input bytes in place.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, unsigned char* input, int inputLen,
                 unsigned char* output);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, unsigned char* input, int inputLen,
                 unsigned char* output);
// Runs only the first `rounds` rounds of one 16-byte block in the key's
// direction, without the ECB framing (a diagnostic aid). With rounds equal
// to the key's round count this is the whole block cipher.
int cipherUpdateRounds(cipherInstance* cipher, keyInstance* key, unsigned char* input, int inputLen,
                       unsigned char* output, int rounds);
