#include "common/runtime/aes_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const unsigned char* b, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[b[i] >> 4]);
    s.push_back(d[b[i] & 15]);
  }
  return s;
}

char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

}  // namespace

TEST(AesBlock, EcbAddsOneToEveryCipherByte) {
  // FIPS-197 appendix C.1: plain 00112233..ff under key 000102..0f gives
  // 69c4e0d86a7b0430d8cdb78070b4c55a; the system's framing adds one to each
  // byte (0xff would wrap to 0x00).
  keyInstance ek, dk;
  cipherInstance ci;
  ASSERT_EQ(makeKey(&ek, DIR_ENCRYPT, 128, kKeyHex), 1);
  ASSERT_EQ(makeKey(&dk, DIR_DECRYPT, 128, kKeyHex), 1);
  ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), 1);
  unsigned char plain[32], out[32], back[32];
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<unsigned char>(i * 0x11);
  for (int i = 16; i < 32; ++i) plain[i] = static_cast<unsigned char>(i * 0x11);
  ASSERT_EQ(blockEncrypt(&ci, &ek, plain, 256, out), 32);
  EXPECT_EQ(Hex(out, 16), "6ac5e1d96b7c0531d9ceb88171b5c65b");

  unsigned char in[32];
  std::memcpy(in, out, 32);
  ASSERT_EQ(blockDecrypt(&ci, &dk, in, 256, back), 256);
  EXPECT_EQ(std::memcmp(back, plain, 32), 0);
  // The framing is removed in the caller's buffer.
  EXPECT_EQ(Hex(in, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");

  // A tail shorter than one block is ignored.
  EXPECT_EQ(blockEncrypt(&ci, &ek, plain, 255, out), 16);
  EXPECT_EQ(blockEncrypt(&ci, &ek, plain, 127, out), 0);
}

TEST(AesBlock, LongerKeysFollowThePublishedVectors) {
  struct Case {
    int bits;
    std::string key, cipher;
  } cases[] = {
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (auto& k : cases) {
    keyInstance ek;
    cipherInstance ci;
    ASSERT_EQ(makeKey(&ek, DIR_ENCRYPT, k.bits, k.key.data()), 1);
    ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), 1);
    unsigned char plain[16], out[16];
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<unsigned char>(i * 0x11);
    ASSERT_EQ(cipherUpdateRounds(&ci, &ek, plain, 128, out, k.bits / 32 + 6), 1);
    EXPECT_EQ(Hex(out, 16), k.cipher);
    ASSERT_EQ(blockEncrypt(&ci, &ek, plain, 128, out), 16);
    for (auto& b : out) b = static_cast<unsigned char>(b - 1);
    EXPECT_EQ(Hex(out, 16), k.cipher);
  }
}

TEST(AesBlock, RefusesBadArguments) {
  keyInstance k;
  cipherInstance ci;
  char bad[] = "000102030405060708090a0b0c0d0eZZ";
  EXPECT_EQ(makeKey(nullptr, DIR_ENCRYPT, 128, kKeyHex), BAD_KEY_INSTANCE);
  EXPECT_EQ(makeKey(&k, 2, 128, kKeyHex), BAD_KEY_DIR);
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 64, kKeyHex), BAD_KEY_MAT);
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 128, bad), BAD_KEY_MAT);
  ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), 1);
  unsigned char buf[16] = {}, out[16];
  // The refused key is unusable.
  EXPECT_EQ(blockEncrypt(&ci, &k, buf, 128, out), BAD_CIPHER_STATE);

  EXPECT_EQ(cipherInit(&ci, 4, nullptr), BAD_CIPHER_MODE);
  char badiv[] = "00112233445566778899aabbccddeeXX";
  EXPECT_EQ(cipherInit(&ci, MODE_CBC, badiv), BAD_CIPHER_INSTANCE);

  keyInstance dk, ek;
  ASSERT_EQ(makeKey(&dk, DIR_DECRYPT, 128, kKeyHex), 1);
  ASSERT_EQ(makeKey(&ek, DIR_ENCRYPT, 128, kKeyHex), 1);
  ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), 1);
  EXPECT_EQ(blockEncrypt(&ci, &dk, buf, 128, out), BAD_CIPHER_STATE);
  EXPECT_EQ(blockDecrypt(&ci, &ek, buf, 128, out), BAD_CIPHER_STATE);
  EXPECT_EQ(blockEncrypt(nullptr, &ek, buf, 128, out), BAD_CIPHER_STATE);
}

TEST(AesBlock, ChainedModesRoundTrip) {
  char iv[] = "0f0e0d0c0b0a09080706050403020100";
  for (unsigned char mode : {MODE_CBC, MODE_CFB1}) {
    keyInstance ek, dk;
    cipherInstance ci;
    ASSERT_EQ(makeKey(&ek, DIR_ENCRYPT, 128, kKeyHex), 1);
    // One-bit CFB decrypts with the encryption direction too.
    ASSERT_EQ(makeKey(&dk, mode == MODE_CFB1 ? DIR_ENCRYPT : DIR_DECRYPT, 128, kKeyHex), 1);
    ASSERT_EQ(cipherInit(&ci, mode, iv), 1);
    unsigned char plain[48], out[48], back[48];
    for (int i = 0; i < 48; ++i) plain[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(blockEncrypt(&ci, &ek, plain, 384, out), 48);
    EXPECT_NE(std::memcmp(out, out + 16, 16), 0);
    ASSERT_EQ(blockDecrypt(&ci, &dk, out, 384, back), 384);
    EXPECT_EQ(std::memcmp(back, plain, 48), 0) << int(mode);
  }
}

TEST(AesBlock, PartialRoundsInBothDirections) {
  keyInstance ek, dk;
  cipherInstance ci;
  ASSERT_EQ(makeKey(&ek, DIR_ENCRYPT, 128, kKeyHex), 1);
  ASSERT_EQ(makeKey(&dk, DIR_DECRYPT, 128, kKeyHex), 1);
  ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), 1);
  unsigned char plain[16], out[16], back[16];
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<unsigned char>(i * 0x11);
  // FIPS-197 appendix C.1: state after round 1 of encryption.
  ASSERT_EQ(cipherUpdateRounds(&ci, &ek, plain, 128, out, 1), 1);
  EXPECT_EQ(Hex(out, 16), "89d810e8855ace682d1843d8cb128fe4");
  ASSERT_EQ(cipherUpdateRounds(&ci, &ek, plain, 128, out, 10), 1);
  EXPECT_EQ(Hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  ASSERT_EQ(cipherUpdateRounds(&ci, &dk, out, 128, back, 10), 1);
  EXPECT_EQ(std::memcmp(back, plain, 16), 0);
  // Zero rounds is the first round key added alone.
  ASSERT_EQ(cipherUpdateRounds(&ci, &ek, plain, 128, out, 0), 1);
  EXPECT_EQ(Hex(out, 16), "00102030405060708090a0b0c0d0e0f0");
}
