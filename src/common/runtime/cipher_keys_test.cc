#include "common/runtime/cipher_keys.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/qzchild_testutil.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

std::string WriteKeyFile(const qztest::TempDir& dir, const std::string& text, mode_t mode) {
  std::string path = dir.file("qzcipher.key");
  qztest::WriteFile(path, text);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

}  // namespace

TEST(CipherKeys, AbsentFileGivesTheDefaults) {
  qztest::TempDir dir;
  QZCipherKeys a, b;
  EXPECT_EQ(QZReadCipherKeyFile(dir.file("none.key").c_str(), &a), 0u);
  EXPECT_EQ(std::strlen(a.szStringKey), 32u);
  // A file that names neither key keeps both defaults as well.
  std::string path = WriteKeyFile(dir, "[Cipher]\n; nothing\n", 0600);
  EXPECT_EQ(QZReadCipherKeyFile(path.c_str(), &b), 0u);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(CipherKeys, ProtectedFileSuppliesBothKeys) {
  qztest::TempDir dir;
  std::string path = WriteKeyFile(dir,
                                  "[Cipher]\r\n StringKey = 00112233445566778899AABBCCDDEEFF\r\n"
                                  "loginkey=0102030405060708090a0b0c0d0e0f10\n",
                                  0600);
  QZCipherKeys k;
  ASSERT_EQ(QZReadCipherKeyFile(path.c_str(), &k), 0u);
  EXPECT_STREQ(k.szStringKey, "00112233445566778899AABBCCDDEEFF");
  const unsigned char login[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(std::memcmp(k.abLoginKey, login, 16), 0);
  EXPECT_FALSE(k.bHasLinkKey) << "the link key has no default";
}

TEST(CipherKeys, LinkKeyOnlyFromTheFile) {
  qztest::TempDir dir;
  QZCipherKeys none;
  ASSERT_EQ(QZReadCipherKeyFile(dir.file("none.key").c_str(), &none), 0u);
  EXPECT_FALSE(none.bHasLinkKey);
  std::string path = WriteKeyFile(dir, "[Cipher]\nLinkKey=a1B2c3D4e5F6\n", 0600);
  QZCipherKeys k;
  ASSERT_EQ(QZReadCipherKeyFile(path.c_str(), &k), 0u);
  ASSERT_TRUE(k.bHasLinkKey);
  const unsigned char link[6] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  EXPECT_EQ(std::memcmp(k.abLinkKey, link, 6), 0);
  for (const char* bad : {"LINKKEY=a1b2c3d4e5\n", "LINKKEY=a1b2c3d4e5f6a7\n", "LINKKEY=a1b2c3d4e5fg\n"}) {
    qztest::TempDir d;
    QZCipherKeys b;
    EXPECT_EQ(QZReadCipherKeyFile(WriteKeyFile(d, bad, 0600).c_str(), &b), QZ_ERROR_CIPHER_FAILURE) << bad;
  }
}

TEST(CipherKeys, RefusesUnsafeOrMalformedFiles) {
  struct Case {
    const char* text;
    mode_t mode;
  } cases[] = {
      {"STRINGKEY=00112233445566778899AABBCCDDEEFF\n", 0640},  // group may read
      {"STRINGKEY=00112233445566778899AABBCCDDEEFF\n", 0604},  // others may read
      {"STRINGKEY=00112233445566778899AABBCCDDEEF\n", 0600},   // 31 digits
      {"LOGINKEY=0102030405060708090a0b0c0d0e0fXY\n", 0600},   // not hexadecimal
  };
  for (const auto& k : cases) {
    qztest::TempDir dir;
    std::string path = WriteKeyFile(dir, k.text, k.mode);
    QZCipherKeys keys;
    EXPECT_EQ(QZReadCipherKeyFile(path.c_str(), &keys), QZ_ERROR_CIPHER_FAILURE) << k.text << k.mode;
  }
  qztest::TempDir dir;
  // A directory in place of the file.
  ASSERT_EQ(mkdir(dir.file("d.key").c_str(), 0700), 0);
  QZCipherKeys keys;
  EXPECT_EQ(QZReadCipherKeyFile(dir.file("d.key").c_str(), &keys), QZ_ERROR_CIPHER_FAILURE);
}

TEST(CipherKeys, ProcessKeysComeFromTheProgramDirectory) {
  qztest::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("dat").c_str(), 0700), 0);
  const std::string key = dir.path() + "/dat/qzcipher.key";
  qztest::WriteFile(key, "STRINGKEY=ffeeddccbbaa99887766554433221100\n");
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  // The program directory is settled once per process: look in a child.
  std::string seen = qztest::InChild([&] {
    setenv("CORVANE", (dir.path() + "/").c_str(), 1);
    QZCipherKeys k;
    std::string out = QZCipherKeyFilePath() + "|" + std::to_string(QZGetCipherKeys(&k)) + "|" + k.szStringKey;
    chmod(key.c_str(), 0644);
    QZReloadCipherKeys();
    return out + "|" + std::to_string(QZGetCipherKeys(&k));
  });
  EXPECT_EQ(seen, key + "|0|ffeeddccbbaa99887766554433221100|8602");
}

TEST(CipherKeys, AnotherKeyFileForTheProcess) {
  qztest::TempDir dir;
  std::string path = WriteKeyFile(dir, "STRINGKEY=0123456789abcdef0123456789ABCDEF\n", 0400);
  QZSetCipherKeyFile(path.c_str());
  EXPECT_EQ(QZCipherKeyFilePath(), path);
  QZCipherKeys k;
  EXPECT_EQ(QZGetCipherKeys(&k), 0u);
  EXPECT_STREQ(k.szStringKey, "0123456789abcdef0123456789ABCDEF");
  QZSetCipherKeyFile(nullptr);
}
