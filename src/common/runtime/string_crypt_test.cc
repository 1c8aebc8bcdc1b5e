/*
 * Checks the string, login-data and token ciphers through their public calls, with a key file
 * written into a temporary directory for each test. Known answers pin the stored formats, round
 * trips and length tables pin the block rules, and removed or readable-by-others key files pin the
 * refusals. The small helpers assert success themselves and return strings, so tests of failures
 * call the functions directly. The token test also rebuilds the four passes by hand with CCipher
 * and compares the result.
 */
#include "common/runtime/string_crypt.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/idea_cipher.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

// Points the process at a private program directory holding a key file.
class StringCrypt : public ::testing::Test {
 protected:
  void UseKeyFile(const std::string& text, mode_t mode = 0600) {
    // A test may call this again after SetUp, so an existing directory is accepted.
    ASSERT_EQ(mkdir(dir_.file("dat").c_str(), 0700) == 0 || errno == EEXIST, true);
    std::string path = dir_.file("dat/qzcipher.key");
    qztest::WriteFile(path, text);
    // chmod sets the exact mode, which the process's umask could otherwise narrow at creation. The
    // path is handed over last, when content and mode are final.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    QZSetCipherKeyFile(path.c_str());
  }
  void SetUp() override {
    // The two keys differ, so a cipher that took the wrong one would miss its golden text.
    UseKeyFile("[Cipher]\nSTRINGKEY=000102030405060708090a0b0c0d0e0f\n"
               "LOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
  }
  // Takes the path back before dir_ is destroyed, so later tests do not inherit it.
  void TearDown() override { QZSetCipherKeyFile(nullptr); }
  qztest::TempDir dir_;
};

// The result buffers must go back through VyFree; the default deleter of unique_ptr would use
// delete.
struct Freer {
  void operator()(char* p) const { VyFree(p); }
};
using Buffer = std::unique_ptr<char, Freer>;

// Passes c_str(), so a text with a zero byte inside would be encrypted only up to it.
std::string Encrypted(const std::string& text) {
  char out[QZ_CRYPT_TEXT_SIZE];
  EXPECT_EQ(EncryptLongString(text.c_str(), out), 0u);
  return out;
}

std::string Decrypted(const std::string& digits) {
  char out[QZ_CRYPT_TEXT_SIZE];
  EXPECT_EQ(DecryptString(digits.c_str(), out), 0u);
  return out;
}

std::string QzEncrypt(const std::string& in, bool binary) {
  char* out = nullptr;
  std::uint32_t len = 0;
  EXPECT_EQ(qzEncrypt(in.data(), static_cast<std::uint32_t>(in.size()), &out, &len, binary), 0u);
  Buffer hold(out);
  // The strlen check shows that the cipher text has no zero byte and can be stored as an ordinary
  // string.
  EXPECT_EQ(std::strlen(out), len);
  return std::string(out, len);
}

std::string QzDecrypt(const std::string& in, bool binary) {
  char* out = nullptr;
  std::uint32_t len = 0;
  EXPECT_EQ(qzDecrypt(in.data(), static_cast<std::uint32_t>(in.size()), &out, &len, binary), 0u);
  Buffer hold(out);
  // Here only the terminator is checked, because decrypted binary contents may hold zero bytes
  // before the end.
  EXPECT_EQ(out[len], 0);
  return std::string(out, len);
}

}  // namespace

TEST_F(StringCrypt, DigitTextGoldenBytes) {
  // AES-128 of "password" + 8 zero bytes under key 000102..0f is
  // 106788feba38639057bde65584e37120; each byte + 1 as "%03u".
  char out[49];
  // The array has the smallest size allowed, 48 digits and the terminator. The first cipher byte
  // 0x10 is 16, plus 1 is 17, hence "017"; 0x67 is 103 and gives "104".
  ASSERT_EQ(EncryptString("password", out), 0u);
  EXPECT_STREQ(out, "017104137255187057100145088190231086133228114033");
  // For texts of 1 to 16 characters both encrypting calls use one block and must agree.
  EXPECT_EQ(Encrypted("password"), out);
  EXPECT_EQ(Decrypted(out), "password");
}

// No key is built in: without the installation's key file every cipher
// refuses (8602) and returns nothing.
TEST_F(StringCrypt, NothingIsEncipheredWithoutTheKeyFile) {
  ASSERT_EQ(unlink(dir_.file("dat/qzcipher.key").c_str()), 0);
  // The reload comes after the unlink, so it can no longer find the file.
  QZReloadCipherKeys();
  // The buffer starts non-empty, and is refilled before each call, so that an empty text
  // afterwards proves the failing call wrote it.
  char out[QZ_CRYPT_TEXT_SIZE] = "x";
  EXPECT_EQ(EncryptString("password", out), QZ_ERROR_CIPHER_FAILURE);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "x");
  EXPECT_EQ(EncryptLongString("password", out), QZ_ERROR_CIPHER_FAILURE);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "x");
  EXPECT_EQ(DecryptString("017104137255187057100145088190231086133228114033", out), QZ_ERROR_CIPHER_FAILURE);
  EXPECT_STREQ(out, "");
  for (std::uint16_t binary : {0, 1}) {
    // A pointer and length that are clearly not results show that both are reset on failure; the
    // pointer is never followed.
    char* enc = reinterpret_cast<char*>(1);
    std::uint32_t len = 9;
    EXPECT_EQ(qzEncrypt("secret", 6, &enc, &len, binary), QZ_ERROR_CIPHER_FAILURE);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(len, 0u);
    // Eleven characters are one whole group, so the refusal comes from the key and not from the
    // length.
    EXPECT_EQ(qzDecrypt("0123456789a", 11, &enc, &len, binary), QZ_ERROR_CIPHER_FAILURE);
    EXPECT_EQ(enc, nullptr);
  }
  // The file installed later is found without a restart.
  UseKeyFile("[Cipher]\nSTRINGKEY=000102030405060708090a0b0c0d0e0f\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
  ASSERT_EQ(EncryptString("password", out), 0u);
  EXPECT_STREQ(out, "017104137255187057100145088190231086133228114033");
}

TEST_F(StringCrypt, EncryptStringTakesTheFirstSixteenCharacters) {
  char a[49], b[49], c[49], plain[QZ_CRYPT_TEXT_SIZE];
  ASSERT_EQ(EncryptString("0123456789abcdefXYZ", a), 0u);
  ASSERT_EQ(EncryptString("0123456789abcdef", b), 0u);
  // The empty text still takes a block, so c also has 48 digits.
  ASSERT_EQ(EncryptString("", c), 0u);
  EXPECT_EQ(std::strlen(a), 48u);
  EXPECT_EQ(std::strlen(c), 48u);
  // "XYZ" lies beyond the sixteenth character and leaves no trace in the digits.
  EXPECT_STREQ(a, b);
  ASSERT_EQ(DecryptString(a, plain), 0u);
  // All 16 characters are in use, so the block has no zero byte and the end comes from the length
  // limit in DecryptString.
  EXPECT_STREQ(plain, "0123456789abcdef");
}

TEST_F(StringCrypt, LongStringsEncryptWhollyOrAreRefused) {
  struct Case {
    size_t length;
    size_t digits;
  } cases[] = {{0, 0}, {1, 48}, {16, 48}, {17, 96}, {255, 768}, {256, 768}};
  for (const auto& k : cases) {
    std::string text;
    // Runs through '!' to 'z', so there is no zero byte to end the text early, and changing
    // characters would expose swapped blocks.
    for (size_t i = 0; i < k.length; ++i) text.push_back(static_cast<char>('!' + i % 90));
    std::string digits = Encrypted(text);
    EXPECT_EQ(digits.size(), k.digits) << k.length;
    EXPECT_EQ(Decrypted(digits), text) << k.length;
  }
  // Longer texts cannot be carried in 768 digits: refused, not cut.
  char out[QZ_CRYPT_TEXT_SIZE];
  std::memset(out, 'x', sizeof out);
  // 257 is the first length refused, one past QZ_MAX_LONG_STRING.
  EXPECT_EQ(EncryptLongString(std::string(257, 'a').c_str(), out), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_STREQ(out, "");
}

TEST_F(StringCrypt, DecryptReadsWholeBlocksOnly) {
  std::string digits = Encrypted("secret");
  EXPECT_EQ(Decrypted(digits + "12"), "secret");          // 50 digits: one block
  // 48 + 47 = 95 digits, one short of a second block.
  EXPECT_EQ(Decrypted(digits + std::string(47, '1')), "secret");
  EXPECT_EQ(Decrypted(digits.substr(0, 47)), "");         // no whole block
  // Longest accepted digit text: 2304 digits, 48 blocks.
  std::string many;
  for (int i = 0; i < 48; ++i) many += digits;
  char out[QZ_CRYPT_TEXT_SIZE];
  // The 49th copy lies past the 2304 digits that are read. Each block holds "secret" and ten zero
  // bytes, so the result ends after the first.
  EXPECT_EQ(DecryptString((many + digits).c_str(), out), 0u);
  EXPECT_STREQ(out, "secret");
}

TEST_F(StringCrypt, NullArgumentsAndUnusableKeys) {
  char out[QZ_CRYPT_TEXT_SIZE];
  // The key file from SetUp is still good here, so these results come from the null checks alone.
  EXPECT_EQ(EncryptString(nullptr, out), static_cast<std::uint32_t>(QZ_ERROR_FAILED));
  EXPECT_EQ(EncryptLongString("a", nullptr), static_cast<std::uint32_t>(QZ_ERROR_FAILED));
  EXPECT_EQ(DecryptString(nullptr, out), static_cast<std::uint32_t>(QZ_ERROR_FAILED));

  // A key file others can read is not used: nothing is enciphered with a
  // key other than the installation's.
  UseKeyFile("STRINGKEY=000102030405060708090a0b0c0d0e0f\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n", 0644);
  EXPECT_EQ(EncryptString("a", out), static_cast<std::uint32_t>(QZ_ERROR_CIPHER_FAILURE));
  EXPECT_EQ(EncryptLongString("a", out), static_cast<std::uint32_t>(QZ_ERROR_CIPHER_FAILURE));
  // 48 digits make one whole block, so the input itself is acceptable and only the key can cause
  // the refusal.
  EXPECT_EQ(DecryptString(std::string(48, '1').c_str(), out), static_cast<std::uint32_t>(QZ_ERROR_CIPHER_FAILURE));
  char* buf = nullptr;
  std::uint32_t len = 7;
  EXPECT_EQ(qzEncrypt("a", 1, &buf, &len, 0), static_cast<std::uint32_t>(QZ_ERROR_CIPHER_FAILURE));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST_F(StringCrypt, LoginDataCipherGoldenText) {
  // IDEA text under the login key 0102..10; each group of 8 bytes gives 11
  // characters between '0' and 'o'.
  std::string abc = QzEncrypt("abc", false);
  std::string sixteen = QzEncrypt("0123456789abcdef", false);
  EXPECT_EQ(abc.size(), 11u);
  EXPECT_EQ(sixteen.size(), 22u);
  EXPECT_EQ(QzDecrypt(abc, false), "abc");
  EXPECT_EQ(QzDecrypt(sixteen, false), "0123456789abcdef");
  // 22 + 10 characters hold two whole groups of 11; the last 10 are dropped.
  EXPECT_EQ(QzDecrypt(sixteen + "0123456789", false), "0123456789abcdef");  // partial group ignored

  // "abc" and five zero bytes; the IDEA layer itself is checked against an
  // independent implementation.
  EXPECT_EQ(abc, "D5IB>J`5C:D");
}

TEST_F(StringCrypt, LoginDataCipherBinaryMode) {
  // The length is given because the literal holds zero bytes and would otherwise end at the first
  // one.
  const std::string bytes("\x00\x01\xff\x00zero\x00", 9);
  std::string text = QzEncrypt(bytes, true);
  // Base64 of 9 bytes is 12 characters: two groups of IDEA text.
  EXPECT_EQ(text.size(), 22u);
  EXPECT_EQ(QzDecrypt(text, true), bytes);
  // Empty contents give no groups, but still a terminated buffer that the helper can read and
  // free.
  EXPECT_EQ(QzEncrypt("", true), "");
  EXPECT_EQ(QzDecrypt("", true), "");
}

TEST_F(StringCrypt, AuthorizationTokens) {
  const std::string stamp = "2026/12/16 19:21:17";
  // 40 characters: two full sub-keys and half of a third.
  const std::string key40 = "0123456789ABCDEFghijklmnopqrstuvWXYZ!@#$";
  char* token = nullptr;
  std::uint32_t len = 0;
  // The length 0 makes the call measure the stamp itself, 19 characters.
  ASSERT_EQ(EncryptTimestampforAuthorization(stamp.c_str(), 0, key40.c_str(), &token, &len), 0u);
  Buffer hold(token);
  EXPECT_EQ(len, 110u);  // 19 -> 33 -> 55 -> 77 -> 110
  EXPECT_EQ(std::strlen(token), 110u);

  // The four sub-keys: 16, 16, then 8 characters padded, then all zero.
  std::string data = stamp;
  CCipher c;
  for (int p = 0; p < 4; ++p) {
    unsigned char sub[16] = {};
    if (p < 2) std::memcpy(sub, key40.data() + 16 * p, 16);
    if (p == 2) std::memcpy(sub, key40.data() + 32, 8);
    c.setKey(sub);
    std::string next;
    // Repeats the grouping of one pass independently of the code under test: 8 bytes in, the last
    // group padded with zeros, 11 characters out.
    for (size_t i = 0; i < data.size(); i += 8) {
      char chunk[9] = {};
      std::memcpy(chunk, data.data() + i, std::min<size_t>(8, data.size() - i));
      char out[12];
      c.encrypt(chunk, out);
      next += out;
    }
    data = next;
  }
  EXPECT_EQ(std::string(token, len), data);

  char* plain = nullptr;
  // len is passed both as input and as the place for the result. That works because its value is
  // copied before the call sets it to 0.
  ASSERT_EQ(DecryptTimestampforAuthorization(token, len, key40.c_str(), &plain, &len), 0u);
  Buffer hold2(plain);
  EXPECT_EQ(std::string(plain, len), stamp);

  // A wrong key is not reported: it gives another text.
  char* other = nullptr;
  // Also covers the optional length pointer, and the length 0 on a token, which has no zero byte
  // inside.
  ASSERT_EQ(DecryptTimestampforAuthorization(token, 0, "0123456789", &other, nullptr), 0u);
  Buffer hold3(other);
  EXPECT_NE(std::string(other), stamp);

  // token still points to the buffer owned by hold. The null check returns before the output is
  // written, so neither call disturbs it.
  EXPECT_EQ(EncryptTimestampforAuthorization(nullptr, 0, "k", &token, &len), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(DecryptTimestampforAuthorization("x", 0, nullptr, &token, &len), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
}
