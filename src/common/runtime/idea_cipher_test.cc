#include "common/runtime/idea_cipher.h"

#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>

namespace {

// Standard IDEA (big-endian words) from libgcrypt, an independent
// implementation.
std::string GcryptIdea(const unsigned char key[16], const unsigned char in[8]) {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key, 16), 0u);
  unsigned char out[8] = {};
  EXPECT_EQ(gcry_cipher_encrypt(h, out, 8, in, 8), 0u);
  gcry_cipher_close(h);
  return std::string(reinterpret_cast<char*>(out), 8);
}

std::string SwapPairs(std::string b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

std::string TextOf(const std::string& block) {
  char t[12];
  CCipher::EncodeBlock(reinterpret_cast<const unsigned char*>(block.data()), t);
  return t;
}

// The constructor installs the installation's login-data key: point the
// process at a private (absent) key file; the cases set their own keys.
class CCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { QZSetCipherKeyFile(dir_.file("none.key").c_str()); }
  void TearDown() override { QZSetCipherKeyFile(nullptr); }
  qztest::TempDir dir_;
};

}  // namespace

TEST(CCipher, IndependentImplementationIsStandardIdea) {
  // Published vector: key 0001 0002 ... 0008, plain 0000 0001 0002 0003,
  // cipher 11FB ED2B 0198 6DE5.
  const unsigned char key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
  const unsigned char plain[8] = {0, 0, 0, 1, 0, 2, 0, 3};
  EXPECT_EQ(GcryptIdea(key, plain), std::string("\x11\xFB\xED\x2B\x01\x98\x6D\xE5", 8));
}

// Our blocks pack words low byte first: the cipher bytes equal a standard
// encryption of the pair-swapped block, swapped back.
TEST_F(CCipherTest, MatchesStandardIdeaOnPairSwappedBlocks) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 200; ++round) {
    unsigned char key[16];
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    CCipher c;
    c.setKey(key);
    // 1 to 8 non-zero bytes; shorter texts are padded with zero bytes.
    size_t len = 1 + rng() % 8;
    std::string text;
    for (size_t i = 0; i < len; ++i) text.push_back(static_cast<char>(1 + rng() % 255));
    std::string block = text + std::string(8 - len, '\0');

    std::string expected = SwapPairs(GcryptIdea(key, reinterpret_cast<const unsigned char*>(SwapPairs(block).data())));
    char out[12];
    ASSERT_EQ(c.encrypt(text.c_str(), out), 11);
    EXPECT_EQ(std::string(out), TextOf(expected)) << round;

    char back[9];
    EXPECT_EQ(c.decrypt(out, back), static_cast<int>(len));
    EXPECT_EQ(std::string(back), text);
  }
}

TEST_F(CCipherTest, TextFormGoldenCharacters) {
  struct Case {
    std::string block, text;
  } cases[] = {
      {std::string(8, '\0'), "00000000000"},
      {std::string(8, '\xff'), "ooooooooool"},
      {std::string("\x80\0\0\0\0\0\0\x01", 8), "P0000000004"},
      {"ABCDEFGH", "@D93A4E6AdP"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TextOf(k.block), k.text);
    unsigned char back[8];
    CCipher::DecodeBlock(k.text.c_str(), back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), k.block);

    CCipher c;
    char out[12];
    EXPECT_EQ(c.encoding(reinterpret_cast<const unsigned char*>(k.block.data()), out), 11);
    EXPECT_STREQ(out, k.text.c_str());
    unsigned char* block = nullptr;
    c.decoding(out, &block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), k.block);
    VyFree(block);
  }
}

TEST_F(CCipherTest, ShortTextsAndEarlyZeros) {
  const unsigned char key[16] = {'k', 'e', 'y', '-', 'f', 'o', 'r', '-', 't', 'e', 's', 't', 's', '!', '!', '!'};
  CCipher c;
  c.setKey(key);
  char out[12], back[9];
  // Three characters encrypt as those bytes and five zero bytes.
  c.encrypt("abc", out);
  char padded[12];
  c.encrypt(std::string("abc\0xyzw", 8).c_str(), padded);
  EXPECT_STREQ(out, padded);
  EXPECT_EQ(c.decrypt(out, back), 3);
  EXPECT_STREQ(back, "abc");

  // Only the first 8 bytes of a longer text are taken.
  c.encrypt("abcdefghIJKL", out);
  EXPECT_EQ(c.decrypt(out, back), 8);
  EXPECT_STREQ(back, "abcdefgh");

  // The empty text is a block of zeros and decrypts to the empty text.
  c.encrypt("", out);
  EXPECT_EQ(c.decrypt(out, back), 0);
  EXPECT_STREQ(back, "");

  unsigned char* block = nullptr;
  c.makeCipherBlockBytes("xy", &block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), std::string("xy\0\0\0\0\0\0", 8));
  VyFree(block);
}

TEST(CCipher, MultiplicationModulo65537) {
  struct Case {
    std::int32_t a, b, product;
  } cases[] = {
      {0, 0, 1},          // 65536 * 65536 = 1 (mod 65537)
      {0, 1, 0},          // 65536 * 1 = 65536, written 0
      {2, 32768, 0},      // 65536
      {3, 21846, 1},      // 65538 = 1
      {65535, 65535, 4},  // (-2)(-2)
  };
  for (const auto& k : cases) EXPECT_EQ(CCipher::mul(k.a, k.b), k.product) << k.a << "*" << k.b;
  for (std::int32_t x : {0, 1, 2, 3, 255, 4096, 65535, 40000}) {
    EXPECT_EQ(CCipher::mul(x, CCipher::mulinv(x)), 1) << x;
  }
}
