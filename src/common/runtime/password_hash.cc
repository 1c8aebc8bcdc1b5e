#include "common/runtime/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"

namespace {

constexpr const char* kPbkdf2Prefix = "$pbkdf2-sha256$";
constexpr const char* kArgon2Prefix = "$argon2id$v=19$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Refuse absurd costs from a damaged row rather than spin for hours or
// allocate without bound.
constexpr unsigned long kMaxIterations = 100000000ul;
constexpr unsigned long kMaxMemoryKiB = 262144;  // 256 MiB
constexpr unsigned long kMaxPasses = 64;
constexpr unsigned long kMaxLanes = 16;

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unhex(const char* p, std::size_t len, std::vector<unsigned char>* out) {
  if (len % 2 != 0) return false;
  out->assign(len / 2, 0);
  for (std::size_t i = 0; i < len / 2; ++i) {
    int hi = HexDigit(p[2 * i]);
    int lo = HexDigit(p[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

thread_local QZPasswordHashTrace t_trace;

void Trace(const char* routine, std::uint32_t memoryKiB, std::uint32_t passes, std::uint32_t lanes,
           std::uint32_t iterations) {
  ++t_trace.ullRuns;
  t_trace.last = QZPasswordHashRun{routine, memoryKiB, passes, lanes, iterations};
}

bool Derive(const char* pw, const unsigned char* salt, std::size_t saltLen, unsigned long iterations,
            unsigned char* out, std::size_t outLen) {
  Trace("PKCS5_PBKDF2_HMAC", 0, 0, 0, static_cast<std::uint32_t>(iterations));
  return PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), salt, static_cast<int>(saltLen),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outLen), out) == 1;
}

// A decimal number without leading zeros up to max; *pp moves past it.
bool Number(const char** pp, unsigned long max, unsigned long* out) {
  const char* s = *pp;
  if (*s < '1' || *s > '9') return false;
  unsigned long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<unsigned long>(*s - '0');
    if (v > max) return false;
  }
  *out = v;
  *pp = s;
  return true;
}

bool Expect(const char** pp, const char* text) {
  std::size_t n = std::strlen(text);
  if (std::strncmp(*pp, text, n) != 0) return false;
  *pp += n;
  return true;
}

// Base64 without padding of at least minBytes bytes, up to the end or to a
// '$' (not consumed).
bool Base64Field(const char** pp, std::size_t minBytes) {
  const char* s = *pp;
  std::size_t n = std::strspn(s, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  if (n % 4 == 1 || n * 3 / 4 < minBytes) return false;
  *pp = s + n;
  return true;
}

struct Pbkdf2 {
  unsigned long iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

bool ParsePbkdf2(const char* stored, Pbkdf2* p) {
  const char* s = stored;
  if (s == nullptr || !Expect(&s, kPbkdf2Prefix)) return false;
  if (!Number(&s, kMaxIterations, &p->iterations) || *s != '$') return false;
  const char* salt = s + 1;
  const char* dollar = std::strchr(salt, '$');
  if (dollar == nullptr) return false;
  const char* hash = dollar + 1;
  return Unhex(salt, static_cast<std::size_t>(dollar - salt), &p->salt) && !p->salt.empty() &&
         Unhex(hash, std::strlen(hash), &p->hash) && p->hash.size() == kHashBytes;
}

struct Argon2 {
  unsigned long memory = 0, passes = 0, lanes = 0;
};

// "$argon2id$v=19$m=M,t=T,p=P$salt$hash" with a cost within bounds, a salt
// of at least 8 bytes and a hash of at least 16.
bool ParseArgon2(const char* stored, Argon2* a) {
  const char* s = stored;
  if (s == nullptr || !Expect(&s, kArgon2Prefix)) return false;
  if (!Expect(&s, "m=") || !Number(&s, kMaxMemoryKiB, &a->memory)) return false;
  if (!Expect(&s, ",t=") || !Number(&s, kMaxPasses, &a->passes)) return false;
  if (!Expect(&s, ",p=") || !Number(&s, kMaxLanes, &a->lanes)) return false;
  if (a->memory < 8 * a->lanes) return false;
  return Expect(&s, "$") && Base64Field(&s, 8) && Expect(&s, "$") && Base64Field(&s, 16) && *s == '\0';
}

bool IsTodaysCost(const Argon2& a) {
  return a.memory == QZ_PASSWORD_HASH_MEMORY_KIB && a.passes == QZ_PASSWORD_HASH_PASSES &&
         a.lanes == QZ_PASSWORD_HASH_LANES;
}

// One Argon2id verification of the given password against a parsed stored
// hash, recorded in the calling thread's trace.
bool VerifyArgon2(const char* pszGiven, const char* pszStored, const Argon2& a) {
  Trace("argon2id_verify", static_cast<std::uint32_t>(a.memory), static_cast<std::uint32_t>(a.passes),
        static_cast<std::uint32_t>(a.lanes), 0);
  return argon2id_verify(pszStored, pszGiven, std::strlen(pszGiven)) == ARGON2_OK;
}

// A stored hash of today's form and cost whose salt and hash are all zero
// bytes: no known password hashes to it, so verifying against it refuses
// every password at the cost of verifying a real one.
std::string DummyStoredHash() {
  char text[160];
  std::snprintf(text, sizeof text, "%sm=%u,t=%u,p=%u$%s$%s", kArgon2Prefix,
                static_cast<unsigned>(QZ_PASSWORD_HASH_MEMORY_KIB), static_cast<unsigned>(QZ_PASSWORD_HASH_PASSES),
                static_cast<unsigned>(QZ_PASSWORD_HASH_LANES), std::string((kSaltBytes * 4 + 2) / 3, 'A').c_str(),
                std::string((kHashBytes * 4 + 2) / 3, 'A').c_str());
  return text;
}

}  // namespace

std::uint32_t QZHashPassword(const char* pszPassword, std::string* pStored) {
  const char* pw = pszPassword ? pszPassword : "";
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) return QZ_ERROR_CIPHER_FAILURE;
  const std::size_t room = argon2_encodedlen(QZ_PASSWORD_HASH_PASSES, QZ_PASSWORD_HASH_MEMORY_KIB,
                                             QZ_PASSWORD_HASH_LANES, kSaltBytes, kHashBytes, Argon2_id);
  std::vector<char> encoded(room + 1, '\0');
  Trace("argon2id_hash_encoded", QZ_PASSWORD_HASH_MEMORY_KIB, QZ_PASSWORD_HASH_PASSES, QZ_PASSWORD_HASH_LANES, 0);
  int rc = argon2id_hash_encoded(QZ_PASSWORD_HASH_PASSES, QZ_PASSWORD_HASH_MEMORY_KIB, QZ_PASSWORD_HASH_LANES, pw,
                                 std::strlen(pw), salt, sizeof salt, kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return QZ_ERROR_CIPHER_FAILURE;
  *pStored = encoded.data();
  return 0;
}

bool QZIsPasswordHash(const char* pszStored) {
  Argon2 a;
  Pbkdf2 p;
  return ParseArgon2(pszStored, &a) || ParsePbkdf2(pszStored, &p);
}

bool QZVerifyPassword(const char* pszGiven, const char* pszStored, bool* pbNeedsRehash) {
  if (pbNeedsRehash) *pbNeedsRehash = false;
  if (pszGiven == nullptr || pszStored == nullptr || pszStored[0] == '\0') {
    QZBurnPasswordCheck(pszGiven);
    return false;
  }
  Argon2 a;
  if (ParseArgon2(pszStored, &a)) {
    bool same = VerifyArgon2(pszGiven, pszStored, a);
    if (same && pbNeedsRehash && !IsTodaysCost(a)) *pbNeedsRehash = true;
    return same;
  }
  Pbkdf2 p;
  if (ParsePbkdf2(pszStored, &p)) {
    std::vector<unsigned char> got(p.hash.size());
    if (!Derive(pszGiven, p.salt.data(), p.salt.size(), p.iterations, got.data(), got.size())) return false;
    bool same = CRYPTO_memcmp(got.data(), p.hash.data(), got.size()) == 0;
    OPENSSL_cleanse(got.data(), got.size());
    if (same && pbNeedsRehash) *pbNeedsRehash = true;
    return same;
  }
  // An older plain value: compare in constant time over the longer length.
  std::size_t la = std::strlen(pszGiven);
  std::size_t lb = std::strlen(pszStored);
  std::size_t n = la > lb ? la : lb;
  std::vector<unsigned char> x(n + 1, 0), y(n + 1, 0);
  std::memcpy(x.data(), pszGiven, la);
  std::memcpy(y.data(), pszStored, lb);
  QZBurnPasswordCheck(pszGiven);
  bool same = CRYPTO_memcmp(x.data(), y.data(), n + 1) == 0;
  OPENSSL_cleanse(x.data(), x.size());
  if (same && pbNeedsRehash) *pbNeedsRehash = true;
  return same;
}

void QZBurnPasswordCheck(const char* pszGiven) {
  // The verification a wrong password against a stored hash of today's form
  // runs, against a stored hash of that form that no password matches: the
  // same routine, the same cost, the same decoding of the stored text.
  static const std::string dummy = DummyStoredHash();
  Argon2 a;
  if (!ParseArgon2(dummy.c_str(), &a)) return;
  (void)VerifyArgon2(pszGiven ? pszGiven : "", dummy.c_str(), a);
}

QZPasswordHashTrace QZGetPasswordHashTrace() { return t_trace; }

std::uint32_t QZNewRandomKey(char* pszKey) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    pszKey[0] = '\0';
    return QZ_ERROR_CIPHER_FAILURE;
  }
  std::string hex = Hex(bytes, sizeof bytes);
  std::snprintf(pszKey, 51, "%s", hex.c_str());
  return 0;
}

std::string QZMaskSecret(const char* pszSecret) {
  if (pszSecret == nullptr) return "NULL";
  std::size_t n = std::strlen(pszSecret);
  if (n == 0) return "";
  return std::string(pszSecret, n < 6 ? n / 2 : 6) + "...";
}
