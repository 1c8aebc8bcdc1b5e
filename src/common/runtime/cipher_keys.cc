#include "common/runtime/cipher_keys.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"

namespace {

// Defaults of an installation without a key file. Every program and client
// of one installation must use the same values.
const char kDefaultStringKey[] = "5A3C9E17B2D4F60812A7C3E95B1D0F64";
const char kDefaultLoginKey[] = "7E21C4A98F3B6D05E1A2937C4B8D6F10";

constexpr size_t kMaxKeyFile = 64 * 1024;

std::mutex g_mutex;
bool g_loaded = false;
std::uint32_t g_result = 0;
QZCipherKeys g_keys;
std::string g_key_file;  // set by QZSetCipherKeyFile

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHexKey(const std::string& v, size_t digits = 32) {
  if (v.size() != digits) return false;
  for (char c : v) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

void HexToBytes(const char* hex, unsigned char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
  }
}

void SetDefaults(QZCipherKeys* keys) {
  std::memcpy(keys->szStringKey, kDefaultStringKey, 33);
  HexToBytes(kDefaultLoginKey, keys->abLoginKey, 16);
  std::memset(keys->abLinkKey, 0, sizeof keys->abLinkKey);
  keys->bHasLinkKey = false;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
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
  g_loaded = false;
}

std::uint32_t QZReadCipherKeyFile(const char* path, QZCipherKeys* keys) {
  SetDefaults(keys);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    std::fprintf(stderr, "Cipher key file %s cannot be opened (errno %d); ciphers disabled\n", path,
                 errno);
    return QZ_ERROR_CIPHER_FAILURE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(kMaxKeyFile)) {
    std::fprintf(stderr,
                 "Cipher key file %s must be a regular file of user %u with mode 0600 or "
                 "stricter; ciphers disabled\n",
                 path, static_cast<unsigned>(geteuid()));
    close(fd);
    return QZ_ERROR_CIPHER_FAILURE;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);

  std::uint32_t rc = 0;
  size_t pos = 0;
  while (pos < text.size() && rc == 0) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (strcasecmp(name.c_str(), "STRINGKEY") == 0) {
      if (IsHexKey(value)) {
        std::memcpy(keys->szStringKey, value.c_str(), 33);
      } else {
        rc = QZ_ERROR_CIPHER_FAILURE;
      }
    } else if (strcasecmp(name.c_str(), "LOGINKEY") == 0) {
      if (IsHexKey(value)) {
        HexToBytes(value.c_str(), keys->abLoginKey, 16);
      } else {
        rc = QZ_ERROR_CIPHER_FAILURE;
      }
    } else if (strcasecmp(name.c_str(), "LINKKEY") == 0) {
      if (IsHexKey(value, 2 * sizeof keys->abLinkKey)) {
        HexToBytes(value.c_str(), keys->abLinkKey, sizeof keys->abLinkKey);
        keys->bHasLinkKey = true;
      } else {
        rc = QZ_ERROR_CIPHER_FAILURE;
      }
    }
    Wipe(line);
    Wipe(value);
  }
  Wipe(text);
  if (rc != 0) {
    std::fprintf(stderr, "Cipher key file %s holds a malformed key; ciphers disabled\n", path);
  }
  return rc;
}

std::uint32_t QZGetCipherKeys(QZCipherKeys* keys) {
  const std::string path = QZCipherKeyFilePath();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) {
    g_result = QZReadCipherKeyFile(path.c_str(), &g_keys);
    g_loaded = true;
  }
  *keys = g_keys;
  return g_result;
}

void QZReloadCipherKeys() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = false;
}
