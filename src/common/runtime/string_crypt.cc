/*
 * Turns texts into printable cipher text and back along two separate paths. The AES path runs
 * through StringCipher on fixed stack buffers and writes decimal digits, or the recovered text,
 * into a buffer the caller owns. The IDEA path cuts data into groups with ToIdeaText and
 * FromIdeaText and hands back a new buffer from NewResult; the login-data calls run it once, the
 * timestamp calls four times. Nothing is kept between calls: the installation's keys are fetched
 * for each AES or login-data call and wiped from the stack right after use.
 */
#include "common/runtime/string_crypt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/runtime/aes_block.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/idea_cipher.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

// Three digits make one byte, so 2304 digits fill 768 bytes. That leaves one byte of a
// QZ_CRYPT_TEXT_SIZE buffer for the terminator; raising this limit without raising that size would
// overrun the arrays in DecryptString.
constexpr int kMaxDigits = 2304;  // 48 blocks of 16 bytes

// Scrubs a string that held secret material before it is released.
void Wipe(std::string& s) {
  // OPENSSL_cleanse is used because a plain memset on memory that is about to be released may be
  // dropped by the optimiser. It must run before clear(), which sets the size to 0.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// AES in ECB over `blocks` 16-byte blocks of buf (in place via out) under
// the installation's string key. False when the key or cipher fails.
bool StringCipher(bool encrypt, unsigned char* in, int blocks, unsigned char* out) {
  QZCipherKeys keys;
  if (QZGetCipherKeys(&keys) != 0) {
    // The structure is wiped on failure too, as it may have been partly filled.
    OPENSSL_cleanse(&keys, sizeof keys);
    return false;
  }
  keyInstance key;
  int rc = makeKey(&key, encrypt ? DIR_ENCRYPT : DIR_DECRYPT, 128, keys.szStringKey);
  // makeKey has taken what it needs by now, so the raw keys go before its result is looked at;
  // both outcomes are covered by this one call.
  OPENSSL_cleanse(&keys, sizeof keys);
  if (rc != 1) {
    OPENSSL_cleanse(&key, sizeof key);
    return false;
  }
  cipherInstance cipher;
  std::memset(&cipher, 0, sizeof cipher);
  cipher.mode = MODE_ECB;
  // With no blocks the cipher is not called, but the key has already been loaded. An empty text
  // therefore still fails when the key is unusable.
  if (blocks > 0) {
    rc = encrypt ? blockEncrypt(&cipher, &key, in, 128 * blocks, out)
                 : blockDecrypt(&cipher, &key, in, 128 * blocks, out);
  }
  OPENSSL_cleanse(&key, sizeof key);
  if (blocks == 0) return true;
  // The two directions report success in different units: for 2 blocks encryption must return 32
  // (bytes) and decryption 256 (bits).
  return encrypt ? rc == 16 * blocks : rc == 128 * blocks;
}

// Prints the bytes exactly as they are, so the +1 framing is already in what blockEncrypt
// delivers. The buffer needs 3 * n + 1 bytes, since each snprintf also writes a terminator that
// the next group overwrites.
void WriteDigits(const unsigned char* bytes, int n, char* out) {
  for (int i = 0; i < n; ++i) std::snprintf(out + 3 * i, 4, "%03u", static_cast<unsigned>(bytes[i]));
  // Needed for n = 0, where the loop writes nothing and the result must still be the empty text.
  out[3 * n] = 0;
}

// One group of three digit characters as atoi would read it, modulo 256.
unsigned char GroupValue(const char* p) {
  // The copy gives atoi a terminator after three characters; without it the following groups would
  // be read as part of the same number.
  char g[4] = {p[0], p[1], p[2], 0};
  // "017" gives 17, "256" wraps to 0 and "300" to 44. Characters that are no digits end the number
  // and raise no error.
  return static_cast<unsigned char>(std::atoi(g) & 0xFF);
}

// Data to IDEA text: 11 characters per started group of 8 bytes (a group is
// taken up to its first zero byte and padded).
bool ToIdeaText(CCipher& c, const std::string& data, std::string* text) {
  // Rounds up: 19 bytes make 3 groups and 33 characters, 0 bytes make none.
  const size_t groups = (data.size() + 7) / 8;
  text->assign(groups * 11, '\0');
  for (size_t i = 0; i < groups; ++i) {
    char chunk[9] = {};
    // The last group may be short; the zeroed ninth byte keeps even a full group terminated.
    std::memcpy(chunk, data.data() + 8 * i, std::min<size_t>(8, data.size() - 8 * i));
    char out[12];
    c.encrypt(chunk, out);
    std::memcpy(text->data() + 11 * i, out, 11);
    OPENSSL_cleanse(chunk, sizeof chunk);
  }
  return true;
}

// IDEA text to data: whole groups of 11 characters, each giving the bytes
// before its first zero byte; characters after the last whole group are
// ignored.
void FromIdeaText(CCipher& c, const char* text, size_t length, std::string* data) {
  data->clear();
  // Room for the largest possible result up front, so that the appends do not move decrypted bytes
  // to a new buffer and leave a copy behind unwiped.
  data->reserve(length / 11 * 8);
  char group[12];
  char plain[9];
  // The bound is tested on the end of the group, so 21 characters give one group and a length of 0
  // never touches text, which may then be null.
  for (size_t i = 0; i + 11 <= length; i += 11) {
    std::memcpy(group, text + i, 11);
    group[11] = 0;
    int n = c.decrypt(group, plain);
    data->append(plain, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(plain, sizeof plain);
}

// A new zero-terminated copy of data for the caller; null when no memory.
char* NewResult(const std::string& data) {
  // The extra byte also makes the request non-zero for empty data, so an empty result is a real
  // buffer and null stands for lack of memory.
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(data.size()) + 1));
  if (p == nullptr) return nullptr;
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  p[data.size()] = 0;
  return p;
}

bool LoginCipher(CCipher& c) {
  QZCipherKeys keys;
  bool ok = QZGetCipherKeys(&keys) == 0;
  // The key is set only after a successful fetch; on false the cipher must not be used.
  if (ok) c.setKey(keys.abLoginKey);
  OPENSSL_cleanse(&keys, sizeof keys);
  return ok;
}

// Token sub-key p of a caller's key text.
void SubKey(const char* key, int p, unsigned char out[16]) {
  std::memset(out, 0, 16);
  size_t len = std::strlen(key);
  size_t from = 16 * static_cast<size_t>(p);
  // The test comes before the subtraction, which would wrap for a short key. With 40 characters, p
  // = 1 takes bytes 16 to 31 and p = 2 takes the 8 bytes from 32 on.
  if (len > from) std::memcpy(out, key + from, std::min<size_t>(16, len - from));
}

}  // namespace

namespace {

// The first n bytes of the text, zero-padded to the number of blocks, as
// the digits of their cipher text in pszNew ("" when it fails).
std::uint32_t EncryptBlocks(const char* pszText, size_t n, int blocks, char* pszNew) {
  // The caller must keep n and 16 * blocks within QZ_MAX_LONG_STRING, the size of both arrays. The
  // text is copied before pszNew is written.
  try {
    unsigned char plain[QZ_MAX_LONG_STRING] = {};
    std::memcpy(plain, pszText, n);
    unsigned char cipher[QZ_MAX_LONG_STRING];
    bool ok = StringCipher(true, plain, blocks, cipher);
    OPENSSL_cleanse(plain, sizeof plain);
    if (!ok) {
      pszNew[0] = 0;
      return QZ_ERROR_CIPHER_FAILURE;
    }
    WriteDigits(cipher, 16 * blocks, pszNew);
    return QZ_SUCCESS;
  } catch (...) {
    pszNew[0] = 0;
    return QZ_ERROR_CIPHER_FAILURE;
  }
}

}  // namespace

std::uint32_t EncryptString(const char* pszText, char* pszNew) {
  if (pszText == nullptr || pszNew == nullptr) return QZ_ERROR_FAILED;
  // One block whatever the length, so an empty text still gives 48 digits, unlike
  // EncryptLongString, which gives none.
  return EncryptBlocks(pszText, strnlen(pszText, 16), 1, pszNew);
}

std::uint32_t EncryptLongString(const char* pszText, char* pszNew) {
  if (pszText == nullptr || pszNew == nullptr) return QZ_ERROR_FAILED;
  // Looks one character past the limit: 257 is enough to tell that the text is too long without
  // scanning the rest.
  const size_t n = strnlen(pszText, QZ_MAX_LONG_STRING + 1);
  if (n > QZ_MAX_LONG_STRING) {
    // Every character given is encrypted or the text is refused whole.
    pszNew[0] = 0;
    return QZ_INVALID_VALUE;
  }
  return EncryptBlocks(pszText, n, static_cast<int>((n + 15) / 16), pszNew);
}

std::uint32_t DecryptString(const char* pszText, char* pszNew) {
  if (pszText == nullptr || pszNew == nullptr) return QZ_ERROR_FAILED;
  try {
    const int digits = static_cast<int>(strnlen(pszText, kMaxDigits));
    unsigned char cipher[QZ_CRYPT_TEXT_SIZE] = {};
    // Groups after the last whole block are converted as well but not used: 50 digits fill 16
    // bytes, and 50 / 48 passes one block on.
    for (int i = 0; i + 3 <= digits; i += 3) cipher[i / 3] = GroupValue(pszText + i);
    const int blocks = digits / 48;
    unsigned char plain[QZ_CRYPT_TEXT_SIZE] = {};
    if (!StringCipher(false, cipher, blocks, plain)) {
      pszNew[0] = 0;
      return QZ_ERROR_CIPHER_FAILURE;
    }
    // The limit matters when the plain text fills its last block and has no zero byte; at most 768
    // characters and the terminator are written.
    size_t n = strnlen(reinterpret_cast<const char*>(plain), 16 * static_cast<size_t>(blocks));
    std::memcpy(pszNew, plain, n);
    pszNew[n] = 0;
    OPENSSL_cleanse(plain, sizeof plain);
    return QZ_SUCCESS;
  } catch (...) {
    pszNew[0] = 0;
    return QZ_ERROR_CIPHER_FAILURE;
  }
}

std::uint32_t qzEncrypt(const char* pszContents, std::uint32_t ulContentsLen, char** ppszRetContents,
                        std::uint32_t* pulRetContentsLen, std::uint16_t uwIsBinary) {
  *ppszRetContents = nullptr;
  *pulRetContentsLen = 0;
  // A null pointer counts as empty contents whatever length came with it. Both result pointers
  // must be valid, since they are set before anything else.
  if (pszContents == nullptr) ulContentsLen = 0;
  std::string data, text;
  try {
    if (uwIsBinary != 0) {
      Base64Coder coder;
      coder.Encode(pszContents ? pszContents : "", static_cast<long>(ulContentsLen));
      // An empty encoding of non-empty contents is taken as the coder having run out of memory.
      if (coder.GetEncodedDataLength() == 0 && ulContentsLen != 0) return QZ_INSUFFICIENT_MEMORY;
      // Base64 text has no zero bytes, so no group is cut short by ToIdeaText; contents passed
      // without uwIsBinary have no such protection.
      data.assign(coder.EncodedMessage(), static_cast<size_t>(coder.GetEncodedDataLength()));
    } else if (ulContentsLen != 0) {
      data.assign(pszContents, ulContentsLen);
    }
    CCipher c;
    if (!LoginCipher(c)) {
      Wipe(data);
      return QZ_ERROR_CIPHER_FAILURE;
    }
    ToIdeaText(c, data, &text);
    Wipe(data);
    char* out = NewResult(text);
    if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
    *ppszRetContents = out;
    *pulRetContentsLen = static_cast<std::uint32_t>(text.size());
    return QZ_SUCCESS;
  } catch (const std::bad_alloc&) {
    Wipe(data);
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t qzDecrypt(const char* pszContents, std::uint32_t ulContentsLen, char** ppszRetContents,
                        std::uint32_t* pulRetContentsLen, std::uint16_t uwIsBinary) {
  *ppszRetContents = nullptr;
  *pulRetContentsLen = 0;
  if (pszContents == nullptr) ulContentsLen = 0;
  std::string data;
  try {
    CCipher c;
    if (!LoginCipher(c)) return QZ_ERROR_CIPHER_FAILURE;
    FromIdeaText(c, pszContents, ulContentsLen, &data);
    if (uwIsBinary != 0) {
      Base64Coder coder;
      coder.Decode(data.data(), static_cast<long>(data.size()));
      // The Base64 form is as secret as the contents and is scrubbed before the string is reused.
      Wipe(data);
      data.assign(coder.DecodedMessage(), static_cast<size_t>(coder.GetDecodedDataLength()));
    }
    char* out = NewResult(data);
    // The size is taken before Wipe sets it to 0. Callers need it for binary contents, where a
    // zero byte does not mark the end.
    const size_t n = data.size();
    Wipe(data);
    if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
    *ppszRetContents = out;
    *pulRetContentsLen = static_cast<std::uint32_t>(n);
    return QZ_SUCCESS;
  } catch (const std::bad_alloc&) {
    Wipe(data);
    return QZ_INSUFFICIENT_MEMORY;
  }
}

namespace {

// Four passes over the timestamp under the sub-keys of szKey: 0 to 3 to
// encrypt, 3 down to 0 to decrypt.
std::uint32_t TimestampPasses(const char* szInputTimestamp, std::uint32_t ulInputTimestampLen, const char* szKey,
                              char** ppszRetContents, std::uint32_t* pulRetContentsLen, bool bEncrypt) {
  // Returns before any output is touched, so the caller's pointer keeps its old value here; later
  // failures leave it null.
  if (szInputTimestamp == nullptr || szKey == nullptr || ppszRetContents == nullptr) return QZ_INVALID_VALUE;
  *ppszRetContents = nullptr;
  if (pulRetContentsLen) *pulRetContentsLen = 0;
  try {
    size_t len = ulInputTimestampLen ? ulInputTimestampLen : std::strlen(szInputTimestamp);
    std::string data(szInputTimestamp, len), next;
    CCipher c;
    for (int k = 0; k < 4; ++k) {
      unsigned char sub[16];
      // Decryption undoes the last pass first, so k = 0 uses sub-key 3.
      SubKey(szKey, bEncrypt ? k : 3 - k, sub);
      c.setKey(sub);
      OPENSSL_cleanse(sub, sizeof sub);
      if (bEncrypt) {
        ToIdeaText(c, data, &next);
      } else {
        FromIdeaText(c, data.data(), data.size(), &next);
      }
      // The output of one pass is the input of the next. A 19-byte stamp grows to 33, 55, 77 and
      // 110 characters; decryption walks the same sizes back, as the padding is dropped at each
      // step.
      data.swap(next);
    }
    char* out = NewResult(data);
    if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
    *ppszRetContents = out;
    if (pulRetContentsLen) *pulRetContentsLen = static_cast<std::uint32_t>(data.size());
    return QZ_SUCCESS;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

}  // namespace

std::uint32_t EncryptTimestampforAuthorization(const char* szInputTimestamp,
                                               std::uint32_t ulInputTimestampLen, const char* szKey,
                                               char** ppszRetContents, std::uint32_t* pulRetContentsLen) {
  return TimestampPasses(szInputTimestamp, ulInputTimestampLen, szKey, ppszRetContents, pulRetContentsLen, true);
}

std::uint32_t DecryptTimestampforAuthorization(const char* szInputTimestamp,
                                               std::uint32_t ulInputTimestampLen, const char* szKey,
                                               char** ppszRetContents, std::uint32_t* pulRetContentsLen) {
  return TimestampPasses(szInputTimestamp, ulInputTimestampLen, szKey, ppszRetContents, pulRetContentsLen, false);
}
