// Installation secrets of the ciphers: the AES key of the string cipher, the
// IDEA key of the login data and the scrambling key of the values the engine
// places in links (uXOREncrypt). They are read from the key file
// "dat/qzcipher.key" under the program directory, which must be a regular
// file owned by the process's effective user and closed to group and others.
// Without the file the installation's defaults apply. Keys are never logged.
//
// Key file format (INI style, keys without regard to case):
//   [Cipher]
//   STRINGKEY=<32 hexadecimal digits>
//   LOGINKEY=<32 hexadecimal digits>
//   LINKKEY=<12 hexadecimal digits>
// A string or login key left out keeps its default. The link key has no
// default: without it the link scrambling refuses to work.
#pragma once

#include <cstdint>
#include <string>

struct QZCipherKeys {
  char szStringKey[33];          // AES-128 key as 32 hexadecimal digits
  unsigned char abLoginKey[16];  // IDEA key of the login data
  unsigned char abLinkKey[6];    // six-byte key of the link scrambling
  bool bHasLinkKey;              // false while the key file names no link key
};

// The process's keys, read on first use and kept. 0, or 8602 when the key
// file exists but is unsafe or malformed (the ciphers then refuse to work).
std::uint32_t QZGetCipherKeys(QZCipherKeys* keys);

// Reads a key file into keys (starting from the defaults). 0 also when the
// file does not exist; 8602 when it is not a regular file, not owned by the
// effective user, open to group or others, or holds a malformed key.
std::uint32_t QZReadCipherKeyFile(const char* path, QZCipherKeys* keys);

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
