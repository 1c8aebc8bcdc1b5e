// Protection of secrets with the system's ciphers:
//  - EncryptString / EncryptLongString / DecryptString: AES (ECB with the
//    system's +1 framing) under the installation's string key; the cipher
//    bytes travel as three decimal digits each ("%03u").
//  - qzEncrypt / qzDecrypt: IDEA text form under the installation's
//    login-data key, optionally over Base64 for binary contents.
//  - EncryptTimestampforAuthorization / DecryptTimestampforAuthorization:
//    four IDEA text passes under sub-keys cut from a caller's key.
// Nothing here logs plain texts or keys.
#pragma once

#include <cstdint>

// Longest text EncryptLongString accepts: 16 blocks, 768 digits.
constexpr std::uint32_t QZ_MAX_LONG_STRING = 256;
// Output room of EncryptLongString and DecryptString (768 + terminator).
constexpr std::uint32_t QZ_CRYPT_TEXT_SIZE = 769;

// First 16 bytes of pszText (zero-padded) to 48 digits in pszNew (>= 49
// bytes). 0; 3000 for a null pointer; 8602 when the cipher cannot run.
std::uint32_t EncryptString(const char* pszText, char* pszNew);

// The whole text, 48 digits per started 16 bytes, into pszNew (at least
// 3 x 16 x ceil(length / 16) + 1 bytes; QZ_CRYPT_TEXT_SIZE always suffices).
// A text longer than QZ_MAX_LONG_STRING is refused with 1225 and pszNew is
// set to the empty text. Otherwise as EncryptString.
std::uint32_t EncryptLongString(const char* pszText, char* pszNew);

// Digits back to the plain text (up to its first zero byte) in pszNew
// (QZ_CRYPT_TEXT_SIZE bytes). Reads at most 2304 digits; digits beyond the
// last whole block of 48 are ignored. As EncryptString.
std::uint32_t DecryptString(const char* pszText, char* pszNew);

// Login-data cipher. The result is a new buffer (free it with VyFree),
// zero-terminated, with its length. 0; 2000 when memory runs out; 8602 when
// the installation key file is unusable. Nothing is returned on failure.
std::uint32_t qzEncrypt(const char* pszContents, std::uint32_t ulContentsLen, char** ppszRetContents,
                        std::uint32_t* pulRetContentsLen, std::uint16_t uwIsBinary);
std::uint32_t qzDecrypt(const char* pszContents, std::uint32_t ulContentsLen, char** ppszRetContents,
                        std::uint32_t* pulRetContentsLen, std::uint16_t uwIsBinary);

// Authorisation tokens. ulInputTimestampLen 0 takes the text's length;
// pulRetContentsLen may be null. The result is a new zero-terminated buffer
// (free it with VyFree). 0; 1225 for a null timestamp or key; 2000.
std::uint32_t EncryptTimestampforAuthorization(const char* szInputTimestamp,
                                               std::uint32_t ulInputTimestampLen, const char* szKey,
                                               char** ppszRetContents, std::uint32_t* pulRetContentsLen);
std::uint32_t DecryptTimestampforAuthorization(const char* szInputTimestamp,
                                               std::uint32_t ulInputTimestampLen, const char* szKey,
                                               char** ppszRetContents, std::uint32_t* pulRetContentsLen);
