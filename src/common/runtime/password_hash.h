// Stored form of member passwords: a salted PBKDF2-HMAC-SHA256 hash, never
// the password itself.
//
//   "$pbkdf2-sha256$<iterations>$<salt: 32 hex digits>$<hash: 64 hex digits>"
//
// The iteration count travels with each hash, so raising the cost for new
// passwords leaves the stored ones verifiable. Comparisons take the same
// time whatever the bytes, so a caller learns nothing from how long a wrong
// password takes to refuse.
#pragma once

#include <cstdint>
#include <string>

// Cost of a new hash.
constexpr std::uint32_t QZ_PASSWORD_HASH_ITERATIONS = 600000;
// Longest stored form (the member table holds 256 characters).
constexpr std::size_t QZ_PASSWORD_HASH_MAX = 160;

// Hashes the password with a new random salt into *pStored. 0, or
// QZ_ERROR_CIPHER_FAILURE when the random source or the hash fails, or
// QZ_INVALID_VALUE for an iteration count of 0.
std::uint32_t QZHashPassword(const char* pszPassword, std::string* pStored,
                             std::uint32_t ulIterations = QZ_PASSWORD_HASH_ITERATIONS);

// True when the stored text has the hash form above.
bool QZIsPasswordHash(const char* pszStored);

// True when the given password matches the stored text. A stored text in
// the hash form is verified by recomputing the hash; any other stored text
// is an older plain value, compared in constant time (*pbNeedsRehash is then
// set, so that the caller replaces it by a hash after a successful login).
// An absent password or stored text never matches.
bool QZVerifyPassword(const char* pszGiven, const char* pszStored, bool* pbNeedsRehash = nullptr);

// Spends the time of one verification without a stored hash, so that a
// login id that does not exist is refused as slowly as a wrong password.
void QZBurnPasswordCheck(const char* pszGiven);

// A new session key: 32 lowercase hex digits from the cryptographic random
// source (128 bits) into a buffer of at least 51 bytes. 0 or
// QZ_ERROR_CIPHER_FAILURE.
std::uint32_t QZNewRandomKey(char* pszKey);

// The text of a secret for a log line: its first 6 characters and "...", so
// that a log never holds a usable session key.
std::string QZMaskSecret(const char* pszSecret);
