#include "common/runtime/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/runtime/qzerror.h"

namespace {

constexpr const char* kPrefix = "$pbkdf2-sha256$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Refuse absurd counts from a damaged row rather than spin for hours.
constexpr unsigned long kMaxIterations = 100000000ul;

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

bool Derive(const char* pw, const unsigned char* salt, std::size_t saltLen, unsigned long iterations,
            unsigned char* out, std::size_t outLen) {
  return PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), salt, static_cast<int>(saltLen),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outLen), out) == 1;
}

struct Parsed {
  unsigned long iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

bool Parse(const char* stored, Parsed* p) {
  if (stored == nullptr || std::strncmp(stored, kPrefix, std::strlen(kPrefix)) != 0) return false;
  const char* s = stored + std::strlen(kPrefix);
  if (*s < '1' || *s > '9') return false;
  char* end = nullptr;
  p->iterations = std::strtoul(s, &end, 10);
  if (*end != '$' || p->iterations == 0 || p->iterations > kMaxIterations) return false;
  const char* salt = end + 1;
  const char* dollar = std::strchr(salt, '$');
  if (dollar == nullptr) return false;
  const char* hash = dollar + 1;
  return Unhex(salt, static_cast<std::size_t>(dollar - salt), &p->salt) && !p->salt.empty() &&
         Unhex(hash, std::strlen(hash), &p->hash) && p->hash.size() == kHashBytes;
}

}  // namespace

std::uint32_t QZHashPassword(const char* pszPassword, std::string* pStored, std::uint32_t ulIterations) {
  if (ulIterations == 0 || ulIterations > kMaxIterations) return QZ_INVALID_VALUE;
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) return QZ_ERROR_CIPHER_FAILURE;
  if (!Derive(pszPassword ? pszPassword : "", salt, sizeof salt, ulIterations, hash, sizeof hash)) {
    return QZ_ERROR_CIPHER_FAILURE;
  }
  *pStored = std::string(kPrefix) + std::to_string(ulIterations) + "$" + Hex(salt, sizeof salt) + "$" +
             Hex(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return 0;
}

bool QZIsPasswordHash(const char* pszStored) {
  Parsed p;
  return Parse(pszStored, &p);
}

bool QZVerifyPassword(const char* pszGiven, const char* pszStored, bool* pbNeedsRehash) {
  if (pbNeedsRehash) *pbNeedsRehash = false;
  if (pszGiven == nullptr || pszStored == nullptr || pszStored[0] == '\0') {
    QZBurnPasswordCheck(pszGiven);
    return false;
  }
  Parsed p;
  if (!Parse(pszStored, &p)) {
    // An older plain value: compare in constant time over the longer length.
    std::size_t a = std::strlen(pszGiven);
    std::size_t b = std::strlen(pszStored);
    std::size_t n = a > b ? a : b;
    std::vector<unsigned char> x(n + 1, 0), y(n + 1, 0);
    std::memcpy(x.data(), pszGiven, a);
    std::memcpy(y.data(), pszStored, b);
    QZBurnPasswordCheck(pszGiven);
    bool same = CRYPTO_memcmp(x.data(), y.data(), n + 1) == 0;
    if (same && pbNeedsRehash) *pbNeedsRehash = true;
    return same;
  }
  std::vector<unsigned char> got(p.hash.size());
  if (!Derive(pszGiven, p.salt.data(), p.salt.size(), p.iterations, got.data(), got.size())) return false;
  bool same = CRYPTO_memcmp(got.data(), p.hash.data(), got.size()) == 0;
  OPENSSL_cleanse(got.data(), got.size());
  if (same && pbNeedsRehash && p.iterations < QZ_PASSWORD_HASH_ITERATIONS) *pbNeedsRehash = true;
  return same;
}

void QZBurnPasswordCheck(const char* pszGiven) {
  static const unsigned char salt[kSaltBytes] = {0};
  unsigned char out[kHashBytes];
  Derive(pszGiven ? pszGiven : "", salt, sizeof salt, QZ_PASSWORD_HASH_ITERATIONS, out, sizeof out);
}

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
