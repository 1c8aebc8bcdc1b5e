// Stored form of member passwords: a salted hash, never the password itself.
//
// New hashes are Argon2id (libargon2) in the PHC string form:
//
//   "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>"
//
// with 19 MiB of memory, 2 passes and 1 lane, a random 16-byte salt and a
// 32-byte hash, both in Base64 without padding. The cost travels with each
// hash, so changing it for new passwords leaves the stored ones verifiable.
//
// Stored values of the earlier form still verify:
//
//   "$pbkdf2-sha256$<iterations>$<salt: hex digits>$<hash: 64 hex digits>"
//
// and so do older plain values; either is replaced by a hash of today's form
// the next time its password is given right (*pbNeedsRehash). Comparisons
// take the same time whatever the bytes, and a refusal without a stored hash
// runs the verification against a hash of today's form, so a caller learns
// nothing from how long a wrong password or an unknown login id takes to
// refuse. A stored hash of another cost costs its own until it is renewed:
// an earlier PBKDF2 hash of 600000 iterations costs several times one
// Argon2id verification of today's cost.
#pragma once

#include <cstdint>
#include <string>

// Cost of a new hash: memory in KiB, passes, lanes.
constexpr std::uint32_t QZ_PASSWORD_HASH_MEMORY_KIB = 19456;
constexpr std::uint32_t QZ_PASSWORD_HASH_PASSES = 2;
constexpr std::uint32_t QZ_PASSWORD_HASH_LANES = 1;
// Longest stored form (the member table holds 256 characters).
constexpr std::size_t QZ_PASSWORD_HASH_MAX = 160;

// Hashes the password with a new random salt into *pStored. 0, or
// QZ_ERROR_CIPHER_FAILURE when the random source or the hash fails.
std::uint32_t QZHashPassword(const char* pszPassword, std::string* pStored);

// True when the stored text has one of the hash forms above.
bool QZIsPasswordHash(const char* pszStored);

// True when the given password matches the stored text. A stored hash is
// verified by recomputing it; any other stored text is an older plain value,
// compared in constant time. *pbNeedsRehash is set when the password matched
// a stored value that is not a hash of today's form and cost, so that the
// caller replaces it. An absent password or stored text never matches.
bool QZVerifyPassword(const char* pszGiven, const char* pszStored, bool* pbNeedsRehash = nullptr);

// Runs the verification of a wrong password against a stored hash of
// today's form and cost (against a stored hash no password matches), so
// that a login id that does not exist, or has no stored password, is
// refused by the same computation as a wrong password.
void QZBurnPasswordCheck(const char* pszGiven);

// One password hash computation: the routine that ran and its cost (the
// Argon2id memory in KiB, passes and lanes, or the PBKDF2 iterations).
struct QZPasswordHashRun {
  std::string routine;  // "argon2id_verify", "argon2id_hash_encoded" or "PKCS5_PBKDF2_HMAC"
  std::uint32_t ulMemoryKiB = 0;
  std::uint32_t ulPasses = 0;
  std::uint32_t ulLanes = 0;
  std::uint32_t ulIterations = 0;
  bool operator==(const QZPasswordHashRun&) const = default;
};

// The hash computations the calling thread has run: how many, and the last
// (each thread keeps its own). It tells which computation a password check
// made, and at what cost, without timing it: the login's debug output
// writes it after each check.
struct QZPasswordHashTrace {
  std::uint64_t ullRuns = 0;
  QZPasswordHashRun last;
};
QZPasswordHashTrace QZGetPasswordHashTrace();

// A new session key: 32 lowercase hex digits from the cryptographic random
// source (128 bits) into a buffer of at least 51 bytes. 0 or
// QZ_ERROR_CIPHER_FAILURE.
std::uint32_t QZNewRandomKey(char* pszKey);

// The text of a secret for a log line: its first 6 characters and "...", so
// that a log never holds a usable session key.
std::string QZMaskSecret(const char* pszSecret);
