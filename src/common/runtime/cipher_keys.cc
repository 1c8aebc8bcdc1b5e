/*
 * Keeps the secret keys of an installation: makes the key file, checks and parses it, and hands
 * out a cached copy. QZReadCipherKeyFile is the centre; the cached getter, the start-up check and
 * the installer all go through it, so they accept exactly the same files. The cache, its loaded
 * flag and the chosen path are shared by the process under one mutex. Temporary copies of keys are
 * overwritten once they have served.
 */
#include "common/runtime/cipher_keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"

namespace {

// Checked before the text buffer is allocated, so the file size can't force a large allocation.
constexpr size_t kMaxKeyFile = 64 * 1024;

// Guards the three variables below. It is not recursive, so code holding it must not call
// QZCipherKeyFilePath, which locks it too.
std::mutex g_mutex;
bool g_loaded = false;
QZCipherKeys g_keys;
std::string g_key_file;  // set by QZSetCipherKeyFile

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length must match exactly, so an empty or cut-off value fails. The default of 32 digits fits
// the string and login keys.
bool IsHexKey(const std::string& v, size_t digits = 32) {
  if (v.size() != digits) return false;
  for (char c : v) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

// Needs 2 * n digits already checked by IsHexKey, as HexValue's -1 is not tested here. "1F"
// becomes 1 * 16 + 15 = 31.
void HexToBytes(const char* hex, unsigned char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
  }
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again; clear alone would only reset the length.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

std::string QZCipherKeyFilePath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_key_file.empty()) return g_key_file;
  }
  return std::string(GetBinDir()) + "/dat/qzcipher.key";
}

void QZSetCipherKeyFile(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_key_file = path ? path : "";
  // Without this the keys cached from the previous file would stay in use.
  g_loaded = false;
}

std::uint32_t QZReadCipherKeyFile(const char* path, QZCipherKeys* keys, std::string* pWhy) {
  // Also sets the bHas flags to false, so an optional key counts as absent until its line has been
  // parsed.
  std::memset(keys, 0, sizeof *keys);
  auto refuse = [&](const std::string& why) {
    // Keys parsed before the fault are erased too, so a failed read never leaves a partial set
    // with the caller.
    OPENSSL_cleanse(keys, sizeof *keys);
    if (pWhy) *pWhy = "cipher key file " + std::string(path) + " " + why;
    return QZ_ERROR_CIPHER_FAILURE;
  };
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return refuse("is missing");
    return refuse(std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st;
  // fstat examines the opened file, so the checks hold for the very file that is read, even if the
  // path is replaced meanwhile. Mode 0640 fails because 0640 & 077 is 040; 0600 and 0400 pass.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size > static_cast<off_t>(kMaxKeyFile)) {
    close(fd);
    return refuse("must be a regular file of user " + std::to_string(geteuid()) + " with mode 0600 or stricter");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // read may deliver less than asked, so the loop goes on until the size is reached; an
  // interrupted call is repeated.
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);

  bool malformed = false, haveString = false, haveLogin = false;
  size_t pos = 0;
  while (pos < text.size() && !malformed) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    // Section headings are skipped like comments, so a key counts under whatever section it
    // stands. Lines without '=' and unknown names are passed over as well, and of a repeated key
    // the last one wins.
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (strcasecmp(name.c_str(), "STRINGKEY") == 0) {
      malformed = !IsHexKey(value);
      // 33 bytes take the 32 digits and the terminator; this key stays text, while the login key
      // is turned into bytes.
      if (!malformed) std::memcpy(keys->szStringKey, value.c_str(), 33);
      // Set even for a malformed value; that is harmless because the malformed check after the
      // loop comes first.
      haveString = true;
    } else if (strcasecmp(name.c_str(), "LOGINKEY") == 0) {
      malformed = !IsHexKey(value);
      if (!malformed) HexToBytes(value.c_str(), keys->abLoginKey, 16);
      haveLogin = true;
    } else if (strcasecmp(name.c_str(), "LINKMACKEY") == 0) {
      malformed = !IsHexKey(value, 2 * sizeof keys->abLinkMacKey);
      if (!malformed) {
        HexToBytes(value.c_str(), keys->abLinkMacKey, sizeof keys->abLinkMacKey);
        keys->bHasLinkMacKey = true;
      }
    } else if (strcasecmp(name.c_str(), "PROCFILEKEY") == 0) {
      malformed = value.size() != sizeof keys->szProcFileKey - 1 ||
                  value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
      if (!malformed) {
        std::memcpy(keys->szProcFileKey, value.c_str(), sizeof keys->szProcFileKey);
        keys->bHasProcFileKey = true;
      }
    } else if (strcasecmp(name.c_str(), "LINKKEY") == 0) {
      malformed = !IsHexKey(value, 2 * sizeof keys->abLinkKey);
      if (!malformed) {
        HexToBytes(value.c_str(), keys->abLinkKey, sizeof keys->abLinkKey);
        keys->bHasLinkKey = true;
      }
    }
    Wipe(line);
    Wipe(value);
  }
  // Done before either refusal below, so the file's text is erased on every way out.
  Wipe(text);
  if (malformed) return refuse("holds a malformed key (32 hexadecimal digits, 12 for LINKKEY, 64 for LINKMACKEY)");
  if (!haveString || !haveLogin) return refuse(std::string("lacks the ") + (haveString ? "LOGINKEY" : "STRINGKEY"));
  return 0;
}

std::uint32_t QZCreateCipherKeyFile(const char* path) {
  // 16 + 16 + 6 + 32 bytes for the string, login, link and link signing keys; the loop starts a
  // new line at the offsets 16, 32 and 38.
  unsigned char bytes[70];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return QZ_ERROR_CIPHER_FAILURE;
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "[Cipher]\nSTRINGKEY=";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 16) text += "\nLOGINKEY=";
    if (i == 32) text += "\nLINKKEY=";
    if (i == 38) text += "\nLINKMACKEY=";
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  text += "\nPROCFILEKEY=";
  unsigned char letters[14];
  if (RAND_bytes(letters, sizeof letters) != 1) {
    OPENSSL_cleanse(bytes, sizeof bytes);
    Wipe(text);
    return QZ_ERROR_CIPHER_FAILURE;
  }
  // Maps each byte to a letter: 27 % 26 is 1, which gives 'B'.
  for (unsigned char b : letters) text += static_cast<char>('A' + b % 26);
  OPENSSL_cleanse(letters, sizeof letters);
  text += "\n";
  OPENSSL_cleanse(bytes, sizeof bytes);
  // O_EXCL makes creation fail if the path exists, so the keys of a running installation can't be
  // overwritten.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Wipe(text);
    return QZ_CANNOT_CREATE_FILE;
  }
  // The umask may have taken bits away from the mode given to open; this sets exactly 0600.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The call stands before && ok so that fsync and close run even after a failed write and the
  // descriptor is released.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  Wipe(text);
  if (!ok) {
    // A partial file left here would make the next attempt fail on O_EXCL.
    unlink(path);
    return QZ_CANNOT_CREATE_FILE;
  }
  return 0;
}

std::uint32_t QZInstallCipherKeyFile(const char* path, std::string* pWhy) {
  if (access(path, F_OK) != 0 && errno == ENOENT) {
    const std::uint32_t made = QZCreateCipherKeyFile(path);
    if (made != 0) {
      if (pWhy) *pWhy = "cipher key file " + std::string(path) + " cannot be created";
      return made;
    }
    // The new file gains the keys that follow below.
  }
  QZCipherKeys keys;
  // Validates the file and shows which optional keys it lacks. A file just created above has them
  // all, so the function then returns without appending.
  std::uint32_t rc = QZReadCipherKeyFile(path, &keys, pWhy);
  const bool needLink = rc == 0 && !keys.bHasLinkKey;
  const bool needMac = rc == 0 && !keys.bHasLinkMacKey;
  const bool needProc = rc == 0 && !keys.bHasProcFileKey;
  OPENSSL_cleanse(&keys, sizeof keys);
  if (rc != 0 || (!needLink && !needMac && !needProc)) return rc;
  // Bytes 0 to 5 serve the link key, 6 to 37 the signing key and 38 to 51 the process-file key;
  // parts for keys already present go unused.
  unsigned char bytes[6 + 32 + 14];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return QZ_ERROR_CIPHER_FAILURE;
  static const char digits[] = "0123456789ABCDEF";
  auto hex = [&](std::size_t from, std::size_t n) {
    std::string t;
    for (std::size_t i = from; i < from + n; ++i) {
      t += digits[bytes[i] >> 4];
      t += digits[bytes[i] & 15];
    }
    return t;
  };
  // The file may end without a line end: the new lines start on their own.
  std::string text = "\n";
  if (needLink) text += "LINKKEY=" + hex(0, 6) + "\n";
  if (needMac) text += "LINKMACKEY=" + hex(6, 32) + "\n";
  if (needProc) {
    // 14 capital letters from the random bytes.
    std::string letters;
    for (std::size_t i = 38; i < sizeof bytes; ++i) letters += static_cast<char>('A' + bytes[i] % 26);
    text += "PROCFILEKEY=" + letters + "\n";
    OPENSSL_cleanse(letters.data(), letters.size());
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  // O_APPEND keeps the existing lines, and without O_CREAT a file that has vanished since the
  // check is an error, not a new file with only some keys.
  int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) {
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
  }
  Wipe(text);
  if (!ok) {
    if (pWhy) *pWhy = "cipher key file " + std::string(path) + " cannot take the link keys";
    return QZ_CANNOT_WRITE_FILE;
  }
  return 0;
}

std::uint32_t QZGetCipherKeys(QZCipherKeys* keys) {
  // Fetched before locking, since QZCipherKeyFilePath takes the same mutex and would deadlock
  // inside the lock.
  const std::string path = QZCipherKeyFilePath();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) {
    std::uint32_t rc = QZReadCipherKeyFile(path.c_str(), &g_keys);
    if (rc != 0) {
      // The caller gets zeroed keys, and g_loaded stays false so the next call tries the file
      // again.
      std::memset(keys, 0, sizeof *keys);
      return rc;
    }
    g_loaded = true;
  }
  *keys = g_keys;
  return 0;
}

std::uint32_t QZRequireCipherKeys(const char* program) {
  const std::string path = QZCipherKeyFilePath();
  QZCipherKeys keys;
  std::string why;
  // Reads the file directly and not through the cache, because only this call delivers the reason
  // to print.
  std::uint32_t rc = QZReadCipherKeyFile(path.c_str(), &keys, &why);
  OPENSSL_cleanse(&keys, sizeof keys);
  if (rc != 0) {
    QZConsoleErr("%s: %s; the installation creates it with the keys of this installation; not started\n", program,
                 why.c_str());
  }
  return rc;
}

void QZReloadCipherKeys() {
  // Waits for a QZGetCipherKeys call in progress, which thus finishes its copy before the flag
  // changes.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = false;
}
