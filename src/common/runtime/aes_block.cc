#include "common/runtime/aes_block.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Round functions for cipherUpdateRounds and the key schedule ----

struct Tables {
  unsigned char sbox[256];
  unsigned char inv[256];
  Tables() {
    // S-box from the multiplicative inverse in GF(2^8) and the affine map.
    unsigned char p = 1, q = 1;
    do {
      p = static_cast<unsigned char>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q = static_cast<unsigned char>(q ^ (q << 1));
      q = static_cast<unsigned char>(q ^ (q << 2));
      q = static_cast<unsigned char>(q ^ (q << 4));
      if (q & 0x80) q ^= 0x09;
      unsigned char x = static_cast<unsigned char>(q ^ Rotl(q, 1) ^ Rotl(q, 2) ^ Rotl(q, 3) ^ Rotl(q, 4));
      sbox[p] = static_cast<unsigned char>(x ^ 0x63);
    } while (p != 1);
    sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<unsigned char>(i);
  }
  static unsigned char Rotl(unsigned char v, int s) {
    return static_cast<unsigned char>((v << s) | (v >> (8 - s)));
  }
};

const Tables& T() {
  static const Tables t;
  return t;
}

unsigned char Xtime(unsigned char v) {
  return static_cast<unsigned char>((v << 1) ^ ((v & 0x80) ? 0x1B : 0));
}

unsigned char Mul(unsigned char a, unsigned char b) {
  unsigned char r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

// The state is kept column by column, as the bytes of the block.
void AddRoundKey(unsigned char* s, const unsigned char* rk) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

void SubBytes(unsigned char* s, const unsigned char* box) {
  for (int i = 0; i < 16; ++i) s[i] = box[s[i]];
}

void ShiftRows(unsigned char* s, bool inverse) {
  unsigned char t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      int from = inverse ? ((c - r + 4) % 4) : ((c + r) % 4);
      t[4 * c + r] = s[4 * from + r];
    }
  }
  std::memcpy(s, t, 16);
}

void MixColumns(unsigned char* s, bool inverse) {
  static const unsigned char fwd[4] = {2, 3, 1, 1};
  static const unsigned char inv[4] = {14, 11, 13, 9};
  const unsigned char* m = inverse ? inv : fwd;
  for (int c = 0; c < 4; ++c) {
    unsigned char col[4];
    std::memcpy(col, s + 4 * c, 4);
    for (int r = 0; r < 4; ++r) {
      s[4 * c + r] = static_cast<unsigned char>(Mul(col[0], m[(4 - r) % 4]) ^ Mul(col[1], m[(5 - r) % 4]) ^
                                                Mul(col[2], m[(6 - r) % 4]) ^ Mul(col[3], m[(7 - r) % 4]));
    }
  }
}

void ExpandKey(const unsigned char* k, int keyLen, unsigned char* sched) {
  const int nk = keyLen / 32;
  const int total = 4 * (nk + 7);  // words of (rounds + 1) round keys
  std::memcpy(sched, k, static_cast<size_t>(4 * nk));
  unsigned char rcon = 1;
  for (int i = nk; i < total; ++i) {
    unsigned char t[4];
    std::memcpy(t, sched + 4 * (i - 1), 4);
    if (i % nk == 0) {
      unsigned char f = t[0];
      t[0] = static_cast<unsigned char>(T().sbox[t[1]] ^ rcon);
      t[1] = T().sbox[t[2]];
      t[2] = T().sbox[t[3]];
      t[3] = T().sbox[f];
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (auto& b : t) b = T().sbox[b];
    }
    for (int j = 0; j < 4; ++j) sched[4 * i + j] = static_cast<unsigned char>(sched[4 * (i - nk) + j] ^ t[j]);
  }
}

const EVP_CIPHER* CipherFor(int keyLen, unsigned char mode) {
  switch (mode) {
    case MODE_ECB:
      return keyLen == 128 ? EVP_aes_128_ecb() : keyLen == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case MODE_CBC:
      return keyLen == 128 ? EVP_aes_128_cbc() : keyLen == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    default:
      return keyLen == 128 ? EVP_aes_128_cfb1() : keyLen == 192 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
  }
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs the platform cipher over `bytes` bytes; false on any failure.
bool Run(const cipherInstance* cipher, const keyInstance* key, bool encrypt, const unsigned char* in,
         int bytes, unsigned char* out) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const unsigned char* k = &key->keySched[0][0][0];
  const unsigned char* iv = cipher->mode == MODE_ECB ? nullptr : cipher->IV;
  if (EVP_CipherInit_ex(ctx.get(), CipherFor(key->keyLen, cipher->mode), nullptr, k, iv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int outl = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &outl, in, bytes) != 1 || outl != bytes) return false;
  int fin = 0;
  return EVP_CipherFinal_ex(ctx.get(), out + outl, &fin) == 1 && fin == 0;
}

bool KeyReady(const keyInstance* key) {
  return key->keyLen == 128 || key->keyLen == 192 || key->keyLen == 256;
}

bool ModeKnown(unsigned char mode) { return mode == MODE_ECB || mode == MODE_CBC || mode == MODE_CFB1; }

}  // namespace

int makeKey(keyInstance* key, unsigned char direction, int keyLen, char* keyMaterial) {
  if (key == nullptr) return BAD_KEY_INSTANCE;
  key->keyLen = 0;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  key->direction = direction;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return BAD_KEY_MAT;
  std::memset(key->keyMaterial, 0, sizeof key->keyMaterial);
  if (keyMaterial != nullptr) {
    std::memcpy(key->keyMaterial, keyMaterial, strnlen(keyMaterial, static_cast<size_t>(keyLen / 4)));
  }
  unsigned char k[32];
  for (int i = 0; i < keyLen / 8; ++i) {
    int hi = HexValue(key->keyMaterial[2 * i]);
    int lo = HexValue(key->keyMaterial[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      std::memset(k, 0, sizeof k);
      return BAD_KEY_MAT;
    }
    k[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  std::memset(key->keySched, 0, sizeof key->keySched);
  ExpandKey(k, keyLen, &key->keySched[0][0][0]);
  std::memset(k, 0, sizeof k);
  key->keyLen = keyLen;
  return 1;
}

int cipherInit(cipherInstance* cipher, unsigned char mode, char* IV) {
  if (cipher == nullptr) return BAD_CIPHER_INSTANCE;
  if (!ModeKnown(mode)) return BAD_CIPHER_MODE;
  cipher->mode = mode;
  if (IV != nullptr) {
    for (int i = 0; i < 16; ++i) {
      int hi = HexValue(IV[2 * i]);
      if (hi < 0) return BAD_CIPHER_INSTANCE;
      int lo = HexValue(IV[2 * i + 1]);
      if (lo < 0) return BAD_CIPHER_INSTANCE;
      cipher->IV[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
  } else {
    std::memset(cipher->IV, 0, sizeof cipher->IV);
  }
  return 1;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, unsigned char* input, int inputLen,
                 unsigned char* output) {
  if (cipher == nullptr || key == nullptr || key->direction == DIR_DECRYPT || !KeyReady(key)) {
    return BAD_CIPHER_STATE;
  }
  if (!ModeKnown(cipher->mode)) return BAD_CIPHER_MODE;
  if (input == nullptr || inputLen <= 0) return 0;
  const int blocks = inputLen / 128;
  if (blocks == 0) return 0;
  if (!Run(cipher, key, true, input, 16 * blocks, output)) return BAD_CIPHER_STATE;
  if (cipher->mode == MODE_ECB) {
    for (int i = 0; i < 16 * blocks; ++i) output[i] = static_cast<unsigned char>(output[i] + 1);
  }
  return 16 * blocks;
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, unsigned char* input, int inputLen,
                 unsigned char* output) {
  if (cipher == nullptr || key == nullptr || !KeyReady(key) ||
      (cipher->mode != MODE_CFB1 && key->direction == DIR_ENCRYPT)) {
    return BAD_CIPHER_STATE;
  }
  if (!ModeKnown(cipher->mode)) return BAD_CIPHER_MODE;
  if (input == nullptr || inputLen <= 0) return 0;
  const int blocks = inputLen / 128;
  if (blocks == 0) return 0;
  if (cipher->mode == MODE_ECB) {
    for (int i = 0; i < 16 * blocks; ++i) input[i] = static_cast<unsigned char>(input[i] - 1);
  }
  if (!Run(cipher, key, false, input, 16 * blocks, output)) return BAD_CIPHER_STATE;
  return 128 * blocks;
}

int cipherUpdateRounds(cipherInstance* cipher, keyInstance* key, unsigned char* input, int inputLen,
                       unsigned char* output, int rounds) {
  if (cipher == nullptr || key == nullptr || !KeyReady(key)) return BAD_CIPHER_STATE;
  if (key->direction != DIR_ENCRYPT && key->direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (input == nullptr || output == nullptr || inputLen < 128) return BAD_CIPHER_STATE;
  const int nr = key->keyLen / 32 + 6;
  if (rounds < 0) rounds = 0;
  if (rounds > nr) rounds = nr;
  const unsigned char* rk = &key->keySched[0][0][0];
  unsigned char s[16];
  std::memcpy(s, input, 16);
  if (key->direction == DIR_ENCRYPT) {
    AddRoundKey(s, rk);
    for (int r = 1; r <= rounds; ++r) {
      SubBytes(s, T().sbox);
      ShiftRows(s, false);
      if (r != nr) MixColumns(s, false);
      AddRoundKey(s, rk + 16 * r);
    }
  } else {
    AddRoundKey(s, rk + 16 * nr);
    for (int r = nr - 1; r >= nr - rounds; --r) {
      ShiftRows(s, true);
      SubBytes(s, T().inv);
      AddRoundKey(s, rk + 16 * r);
      if (r != 0) MixColumns(s, true);
    }
  }
  std::memcpy(output, s, 16);
  return 1;
}
