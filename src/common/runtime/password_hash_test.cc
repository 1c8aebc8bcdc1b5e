#include "common/runtime/password_hash.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A computation as the routine and its cost, in failure messages.
void PrintTo(const QZPasswordHashRun& r, std::ostream* os) {
  *os << r.routine << " m=" << r.ulMemoryKiB << " t=" << r.ulPasses << " p=" << r.ulLanes << " i=" << r.ulIterations;
}

namespace {

// A stored value of the earlier form: PBKDF2-HMAC-SHA256 with a cheap
// iteration count, made here as it was stored.
std::string Pbkdf2Stored(const char* pw, unsigned iterations = 1000) {
  const unsigned char salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  unsigned char hash[32];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), salt, sizeof salt, static_cast<int>(iterations),
                              EVP_sha256(), sizeof hash, hash),
            1);
  auto hex = [](const unsigned char* p, std::size_t n) {
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(two, sizeof two, "%02x", p[i]);
      s += two;
    }
    return s;
  };
  return "$pbkdf2-sha256$" + std::to_string(iterations) + "$" + hex(salt, sizeof salt) + "$" + hex(hash, sizeof hash);
}

TEST(PasswordHash, HashIsArgon2idInThePhcFormAndVerifiesOnlyTheRightPassword) {
  std::string a, b;
  ASSERT_EQ(QZHashPassword("s3cret", &a), 0u);
  ASSERT_EQ(QZHashPassword("s3cret", &b), 0u);
  // 16 bytes of salt and 32 of hash in Base64 without padding.
  const std::string head = "$argon2id$v=19$m=19456,t=2,p=1$";
  ASSERT_EQ(a.rfind(head, 0), 0u) << a;
  EXPECT_EQ(a.size(), head.size() + 22 + 1 + 43) << a;
  EXPECT_EQ(a[head.size() + 22], '$') << a;
  EXPECT_LE(a.size(), QZ_PASSWORD_HASH_MAX);
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_NE(a, b) << "every hash has its own salt";
  EXPECT_TRUE(QZIsPasswordHash(a.c_str()));
  bool rehash = true;
  EXPECT_TRUE(QZVerifyPassword("s3cret", a.c_str(), &rehash));
  EXPECT_FALSE(rehash) << "a hash of today's cost stays";
  for (const char* wrong : {"s3cre", "s3cret ", "S3cret", ""}) EXPECT_FALSE(QZVerifyPassword(wrong, a.c_str()));
  EXPECT_FALSE(QZVerifyPassword(nullptr, a.c_str()));
  // A long password is hashed whole.
  const std::string longPw(768, 'p');
  std::string c;
  ASSERT_EQ(QZHashPassword(longPw.c_str(), &c), 0u);
  EXPECT_TRUE(QZVerifyPassword(longPw.c_str(), c.c_str()));
  EXPECT_FALSE(QZVerifyPassword(longPw.substr(0, 767).c_str(), c.c_str()));
}

TEST(PasswordHash, StoredArgon2idValuesVerifyAndOtherCostsAskForARehash) {
  // "password" with the salt 01 00 .. 00, as stored by an earlier run.
  const char* stored =
      "$argon2id$v=19$m=19456,t=2,p=1$AQAAAAAAAAAAAAAAAAAAAA$pknriHOlJzv0XkEtbatz6vkG87evVC/1hU61WI901QU";
  bool rehash = true;
  EXPECT_TRUE(QZVerifyPassword("password", stored, &rehash));
  EXPECT_FALSE(rehash);
  EXPECT_FALSE(QZVerifyPassword("passwore", stored, &rehash));
  // The same password under another cost verifies and is renewed.
  char cheaper[128];
  const unsigned char salt[16] = {1};
  ASSERT_EQ(argon2id_hash_encoded(1, 1024, 1, "pw", 2, salt, sizeof salt, 32, cheaper, sizeof cheaper), ARGON2_OK);
  EXPECT_TRUE(QZVerifyPassword("pw", cheaper, &rehash));
  EXPECT_TRUE(rehash) << cheaper;
}

TEST(PasswordHash, Pbkdf2StoredValuesStillVerifyAndAskForARehash) {
  const std::string stored = Pbkdf2Stored("old-pw");
  EXPECT_TRUE(QZIsPasswordHash(stored.c_str()));
  bool rehash = false;
  EXPECT_TRUE(QZVerifyPassword("old-pw", stored.c_str(), &rehash));
  EXPECT_TRUE(rehash);
  EXPECT_FALSE(QZVerifyPassword("old-pW", stored.c_str(), &rehash));
  EXPECT_FALSE(rehash);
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
  const std::string good = Pbkdf2Stored("pw");
  std::string tail = good.substr(std::strlen("$pbkdf2-sha256$1000"));
  const std::string salt = "AQAAAAAAAAAAAAAAAAAAAA";
  const std::string hash = "pknriHOlJzv0XkEtbatz6vkG87evVC/1hU61WI901QU";
  const std::string argon = "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash;
  ASSERT_TRUE(QZIsPasswordHash(argon.c_str()));
  for (std::string bad : {std::string("$pbkdf2-sha256$0") + tail, std::string("$pbkdf2-sha256$x") + tail,
                          std::string("$pbkdf2-sha256$999999999") + tail, good.substr(0, good.size() - 2),
                          good + "0", std::string("$pbkdf2-sha1$1000") + tail,
                          // Argon2: another variant or version, a cost out of bounds, a field
                          // missing, a salt or hash too short or not Base64, text after it.
                          "$argon2i$v=19$m=19456,t=2,p=1$" + salt + "$" + hash,
                          "$argon2id$v=16$m=19456,t=2,p=1$" + salt + "$" + hash,
                          "$argon2id$v=19$m=0,t=2,p=1$" + salt + "$" + hash,
                          "$argon2id$v=19$m=4194304,t=2,p=1$" + salt + "$" + hash,
                          "$argon2id$v=19$m=19456,t=1000,p=1$" + salt + "$" + hash,
                          "$argon2id$v=19$m=19456,t=2,p=99$" + salt + "$" + hash,
                          "$argon2id$v=19$m=019456,t=2,p=1$" + salt + "$" + hash,
                          "$argon2id$v=19$m=19456,p=1,t=2$" + salt + "$" + hash,
                          "$argon2id$v=19$m=19456,t=2,p=1$" + salt,
                          "$argon2id$v=19$m=19456,t=2,p=1$AQAA$" + hash,
                          "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash.substr(0, 20),
                          "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash + "=",
                          "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash + "$x"}) {
    EXPECT_FALSE(QZIsPasswordHash(bad.c_str())) << bad;
  }
}

// A refusal without a stored hash of its own (a login id that does not
// exist, a member without a password, an older plain value) runs the very
// computation a wrong password against a hash of today's form runs: one
// Argon2id verification at today's cost, against a stored hash made for
// nobody. What is compared is the computation that ran, not its time.
TEST(PasswordHash, ARefusalWithoutAStoredHashRunsTheVerificationOfAWrongPassword) {
  std::string today;
  ASSERT_EQ(QZHashPassword("right", &today), 0u);
  const QZPasswordHashRun verification{"argon2id_verify", QZ_PASSWORD_HASH_MEMORY_KIB, QZ_PASSWORD_HASH_PASSES,
                                       QZ_PASSWORD_HASH_LANES, 0};
  struct Case {
    const char* name;
    std::function<bool()> check;
  };
  const Case cases[] = {
      {"wrong password", [&] { return QZVerifyPassword("wrong", today.c_str()); }},
      {"unknown login id", [] { QZBurnPasswordCheck("wrong"); return false; }},
      {"unknown login id, no password given", [] { QZBurnPasswordCheck(nullptr); return false; }},
      {"no password given", [&] { return QZVerifyPassword(nullptr, today.c_str()); }},
      {"no stored password", [] { return QZVerifyPassword("wrong", nullptr); }},
      {"empty stored password", [] { return QZVerifyPassword("wrong", ""); }},
      {"older plain value", [] { return QZVerifyPassword("wrong", "older plain"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QZPasswordHashTrace before = QZGetPasswordHashTrace();
    EXPECT_FALSE(c.check());
    const QZPasswordHashTrace after = QZGetPasswordHashTrace();
    EXPECT_EQ(after.ullRuns - before.ullRuns, 1u);
    EXPECT_EQ(after.last, verification) << after.last.routine;
  }
  // The right password costs the same verification.
  const QZPasswordHashTrace before = QZGetPasswordHashTrace();
  EXPECT_TRUE(QZVerifyPassword("right", today.c_str()));
  EXPECT_EQ(QZGetPasswordHashTrace().ullRuns - before.ullRuns, 1u);
  EXPECT_EQ(QZGetPasswordHashTrace().last, verification);
}

// A stored hash of another form or cost costs its own (which is why a right
// password renews it): the trace names the routine and the stored cost.
TEST(PasswordHash, AStoredHashOfAnotherCostIsVerifiedAtItsOwnCost) {
  std::string other(256, '\0');
  const unsigned char salt[16] = {1};
  ASSERT_EQ(argon2id_hash_encoded(1, 4096, 1, "right", 5, salt, sizeof salt, 32, other.data(), other.size()),
            ARGON2_OK);
  other.resize(std::strlen(other.c_str()));
  struct Case {
    std::string stored;
    QZPasswordHashRun run;
  };
  const Case cases[] = {
      {Pbkdf2Stored("right", 1000), {"PKCS5_PBKDF2_HMAC", 0, 0, 0, 1000}},
      {Pbkdf2Stored("right", 2000), {"PKCS5_PBKDF2_HMAC", 0, 0, 0, 2000}},
      {other, {"argon2id_verify", 4096, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const QZPasswordHashTrace before = QZGetPasswordHashTrace();
    EXPECT_FALSE(QZVerifyPassword("wrong", c.stored.c_str()));
    EXPECT_EQ(QZGetPasswordHashTrace().ullRuns - before.ullRuns, 1u);
    EXPECT_EQ(QZGetPasswordHashTrace().last, c.run) << QZGetPasswordHashTrace().last.routine;
    bool rehash = false;
    EXPECT_TRUE(QZVerifyPassword("right", c.stored.c_str(), &rehash));
    EXPECT_TRUE(rehash);
  }
}

// Each thread keeps its own trace: checks racing on other threads neither
// count in it nor replace its last computation.
TEST(PasswordHash, EachThreadKeepsItsOwnTrace) {
  const std::string legacy = Pbkdf2Stored("pw", 1000);
  const QZPasswordHashTrace before = QZGetPasswordHashTrace();
  std::vector<std::thread> threads;
  std::atomic<int> wrongCounts{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const QZPasswordHashTrace start = QZGetPasswordHashTrace();
      for (int i = 0; i < 3; ++i) {
        if (t % 2 == 0) QZBurnPasswordCheck("x");
        else QZVerifyPassword("x", legacy.c_str());
      }
      const QZPasswordHashTrace end = QZGetPasswordHashTrace();
      const std::string want = t % 2 == 0 ? "argon2id_verify" : "PKCS5_PBKDF2_HMAC";
      if (start.ullRuns != 0 || end.ullRuns != 3 || end.last.routine != want) ++wrongCounts;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrongCounts.load(), 0);
  EXPECT_EQ(QZGetPasswordHashTrace().ullRuns, before.ullRuns);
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
