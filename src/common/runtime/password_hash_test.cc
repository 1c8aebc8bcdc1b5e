#include "common/runtime/password_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// A low cost keeps the cases quick; the form and the checks are the same.
constexpr std::uint32_t kCheap = 1000;

TEST(PasswordHash, HashHasTheStoredFormAndVerifiesOnlyTheRightPassword) {
  std::string a, b;
  ASSERT_EQ(QZHashPassword("s3cret", &a, kCheap), 0u);
  ASSERT_EQ(QZHashPassword("s3cret", &b, kCheap), 0u);
  EXPECT_EQ(a.rfind("$pbkdf2-sha256$1000$", 0), 0u) << a;
  EXPECT_LE(a.size(), QZ_PASSWORD_HASH_MAX);
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_NE(a, b) << "every hash has its own salt";
  EXPECT_TRUE(QZIsPasswordHash(a.c_str()));
  bool rehash = false;
  EXPECT_TRUE(QZVerifyPassword("s3cret", a.c_str(), &rehash));
  EXPECT_TRUE(rehash) << "a hash cheaper than today's cost is renewed";
  for (const char* wrong : {"s3cre", "s3cret ", "S3cret", ""}) EXPECT_FALSE(QZVerifyPassword(wrong, a.c_str()));
  EXPECT_FALSE(QZVerifyPassword(nullptr, a.c_str()));
}

TEST(PasswordHash, PlainStoredValuesMatchExactlyAndAskForARehash) {
  bool rehash = false;
  EXPECT_TRUE(QZVerifyPassword("old", "old", &rehash));
  EXPECT_TRUE(rehash);
  EXPECT_FALSE(QZVerifyPassword("old", "olD", &rehash));
  EXPECT_FALSE(rehash);
  EXPECT_FALSE(QZVerifyPassword("old", "old2"));
  EXPECT_FALSE(QZVerifyPassword("", ""));
  EXPECT_FALSE(QZVerifyPassword("x", nullptr));
}

TEST(PasswordHash, DamagedHashTextsAreNotHashes) {
  std::string good;
  ASSERT_EQ(QZHashPassword("pw", &good, kCheap), 0u);
  std::string tail = good.substr(std::strlen("$pbkdf2-sha256$1000"));
  for (std::string bad : {std::string("$pbkdf2-sha256$0") + tail, std::string("$pbkdf2-sha256$x") + tail,
                          std::string("$pbkdf2-sha256$999999999") + tail, good.substr(0, good.size() - 2),
                          good + "0", std::string("$pbkdf2-sha1$1000") + tail}) {
    EXPECT_FALSE(QZIsPasswordHash(bad.c_str())) << bad;
  }
}

TEST(PasswordHash, RandomKeysAreLongHexAndDistinct) {
  std::set<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    char key[51];
    ASSERT_EQ(QZNewRandomKey(key), 0u);
    ASSERT_EQ(std::strlen(key), 32u);
    ASSERT_EQ(std::strspn(key, "0123456789abcdef"), 32u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 200u);
  EXPECT_EQ(QZMaskSecret("0123456789abcdef"), "012345...");
  EXPECT_EQ(QZMaskSecret(""), "");
  EXPECT_EQ(QZMaskSecret(nullptr), "NULL");
}

}  // namespace
