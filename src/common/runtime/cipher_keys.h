// Installation secrets of the ciphers: the AES key of the string cipher, the
// IDEA key of the login data and the scrambling key of the values the engine
// places in links (uXOREncrypt). No key is written into the code: each
// installation has its own, made at random when it is set up
// (QZCreateCipherKeyFile), and every program of the installation reads them
// from the key file "dat/qzcipher.key" under the program directory. The file
// must be a regular file owned by the process's effective user, closed to
// group and others, and hold the string and login keys; without such a file
// the ciphers refuse to work (8602) and the servers refuse to start. Keys are
// never logged.
//
// Key file format (INI style, keys without regard to case):
//   [Cipher]
//   STRINGKEY=<32 hexadecimal digits>
//   LOGINKEY=<32 hexadecimal digits>
//   LINKKEY=<12 hexadecimal digits>
//   LINKMACKEY=<64 hexadecimal digits>
//   PROCFILEKEY=<14 capital letters>
// The link key and the link signing key (the HMAC-SHA256 key that signs the
// parameters of the links mails carry) may be missing from a file made
// before they existed: the link scrambling or signing alone then refuses to
// work (8602). So may the process-file key (the key an outside tool shares
// with the installation to fetch and replace definition and instance files):
// those transfers are then refused.
#pragma once

#include <cstdint>
#include <string>

struct QZCipherKeys {
  char szStringKey[33];          // AES-128 key as 32 hexadecimal digits
  unsigned char abLoginKey[16];  // IDEA key of the login data
  unsigned char abLinkKey[6];    // six-byte key of the link scrambling
  bool bHasLinkKey;              // false while the key file names no link key
  unsigned char abLinkMacKey[32];  // HMAC-SHA256 key of the link signatures
  bool bHasLinkMacKey;             // false while the key file names no signing key
  char szProcFileKey[15];          // access key of the process-file transfer
  bool bHasProcFileKey;            // false while the key file names no process-file key
};

// The process's keys, read on first use and kept once read. 0, or 8602 when
// the key file is missing or unusable (read again on the next call, so that
// a file installed later is found).
std::uint32_t QZGetCipherKeys(QZCipherKeys* keys);

// Reads a key file into keys. 0; 8602 when it does not exist, is not a
// regular file, not owned by the effective user, open to group or others,
// or lacks a key or holds a malformed one. *pWhy (may be null) then receives
// the reason as one line of text naming the file.
std::uint32_t QZReadCipherKeyFile(const char* path, QZCipherKeys* keys, std::string* pWhy = nullptr);

// Creates a new key file with mode 0600 holding fresh keys from the
// cryptographic random source. 0; QZ_CANNOT_CREATE_FILE when the file
// exists already or cannot be made (nothing is overwritten); 8602 when the
// random source fails.
std::uint32_t QZCreateCipherKeyFile(const char* path);

// The key file of an installation as its set-up makes it (the tests' and
// `make run`'s alike, through `qzlogindat -keys`): a missing file is created
// by QZCreateCipherKeyFile; an existing one that lacks the link key or the
// link signing key (made before they existed) gets the missing key lines
// appended with fresh keys, its other keys untouched. 0; the codes of
// QZCreateCipherKeyFile; 8602 when the existing file is not usable (not a
// regular file of the user with mode 0600, a malformed key) and is left as
// it is, *pWhy (may be null) naming why; QZ_CANNOT_WRITE_FILE when the
// lines cannot be appended.
std::uint32_t QZInstallCipherKeyFile(const char* path, std::string* pWhy = nullptr);

// The start-up check of a server: 0 when the process's key file is usable;
// otherwise 8602 after one line on standard error naming the program, the
// file and what is wrong with it.
std::uint32_t QZRequireCipherKeys(const char* program);

// Path of the key file: the one set with QZSetCipherKeyFile, else the
// program directory's "dat/qzcipher.key".
std::string QZCipherKeyFilePath();

// Makes the process read its keys from another file (a tool working on
// another installation, tests); null returns to the program directory's
// file. The keys are read again on next use.
void QZSetCipherKeyFile(const char* path);

// Forgets the cached keys so that the next use reads the key file again
// (after an installation changed it; used by tests).
void QZReloadCipherKeys();
