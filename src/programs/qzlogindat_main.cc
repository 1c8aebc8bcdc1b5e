// qzlogindat: writes the entry of one DB channel into dat/login.dat of the
// program directory ($CORVANE, else the current directory), for setting up a
// program directory by script (scripts/rundaemons.sh).
//
//   qzlogindat [PIPENAME] < connection-string
//   qzlogindat -keys
//   qzlogindat -hash < password
//
// The connection string (libpq form; it may carry a password) is read from
// standard input so that it never shows in a process listing. PIPENAME is
// the DB-channel name of the entry, "publicpipe" by default. The entries of
// other channels already in the file are kept; an entry of the same name
// (compared without regard to case) is replaced.
//
// -keys makes the installation's cipher key file dat/qzcipher.key as every
// installation gets it (QZInstallCipherKeyFile): a new file with all keys,
// or the link keys added to a file that lacks them; nothing else is done.
//
// -hash prints the stored form of the password read from standard input
// (one line, at most 256 characters) as the login checks it: a salted hash,
// never the password. The installation sets the administrator's first
// password with it.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

#include "common/runtime/cipher_keys.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzpath.h"
#include "server/support/login_data.h"

namespace {

// -hash: the hash of the password on standard input, or 1/2 and a message.
int PrintPasswordHash() {
  char line[258] = "";
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    std::fprintf(stderr, "qzlogindat: no password on standard input\n");
    return 2;
  }
  const std::size_t n = std::strcspn(line, "\r\n");
  const bool whole = line[n] != '\0' || std::feof(stdin);
  line[n] = '\0';
  if (!whole || n == 0) {
    std::memset(line, 0, sizeof line);
    std::fprintf(stderr, "qzlogindat: the password must be 1 to 256 characters\n");
    return 2;
  }
  std::string stored;
  const std::uint32_t rc = QZHashPassword(line, &stored);
  std::memset(line, 0, sizeof line);
  if (rc != 0) {
    std::fprintf(stderr, "qzlogindat: QZHashPassword() = %u\n", static_cast<unsigned>(rc));
    return 1;
  }
  std::printf("%s\n", stored.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-hash") == 0) return PrintPasswordHash();
  if (argc > 1 && std::strcmp(argv[1], "-keys") == 0) {
    mkdir((std::string(GetBinDir()) + "/dat").c_str(), 0700);
    const std::string path = QZCipherKeyFilePath();
    std::string why;
    const std::uint32_t rc = QZInstallCipherKeyFile(path.c_str(), &why);
    if (rc != 0) {
      std::fprintf(stderr, "qzlogindat: %s (%u)\n", why.c_str(), static_cast<unsigned>(rc));
      return 1;
    }
    return 0;
  }
  // The entry is enciphered under the installation's keys.
  if (QZRequireCipherKeys("qzlogindat") != 0) return 1;
  const char* pipe = argc > 1 ? argv[1] : "publicpipe";
  char line[512] = "";
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    std::fprintf(stderr, "qzlogindat: no connection string on standard input\n");
    return 2;
  }
  line[std::strcspn(line, "\r\n")] = '\0';
  DBLOGINDATA entry;
  std::memset(&entry, 0, sizeof entry);
  if (std::strlen(line) >= sizeof entry.szConnStr || std::strlen(pipe) >= sizeof entry.szPipeName) {
    std::fprintf(stderr, "qzlogindat: connection string or pipe name too long\n");
    return 2;
  }
  // Both lengths were checked above; the entry was zeroed.
  std::memcpy(entry.szConnStr, line, std::strlen(line));
  std::memcpy(entry.szPipeName, pipe, std::strlen(pipe));
  mkdir((std::string(GetBinDir()) + "/dat").c_str(), 0700);
  // The other channels' entries of an existing file (none when there is no
  // file yet).
  std::vector<DBLOGINDATA> entries;
  char version[16] = "";
  DBLOGINDATA* old = nullptr;
  ULONG oldCount = 0;
  // The first entry of a new program directory has no file to keep entries
  // of (reading one that is not there would log an error).
  const std::string file = std::string(GetBinDir()) + "/dat/login.dat";
  struct stat st;
  std::uint32_t rc = ::stat(file.c_str(), &st) == 0 ? GetLoginDataList(version, &old, &oldCount)
                                                     : std::uint32_t{QZ_NO_SUCH_FILE};
  for (ULONG i = 0; rc == 0 && i < oldCount; ++i) {
    if (strcasecmp(old[i].szPipeName, entry.szPipeName) != 0) entries.push_back(old[i]);
  }
  if (old != nullptr) {
    std::memset(old, 0, sizeof(DBLOGINDATA) * oldCount);
    VyFree(old);
  }
  // A file that exists but cannot be read is left alone rather than
  // replaced by this one entry.
  if (rc != 0 && rc != QZ_NO_SUCH_FILE) {
    std::memset(&entry, 0, sizeof entry);
    for (DBLOGINDATA& e : entries) std::memset(&e, 0, sizeof e);
    std::fprintf(stderr, "qzlogindat: cannot read the existing login file: GetLoginDataList() = %u\n",
                 static_cast<unsigned>(rc));
    return 1;
  }
  entries.push_back(entry);
  rc = WriteLoginDataList(entries.data(), static_cast<ULONG>(entries.size()));
  std::memset(&entry, 0, sizeof entry);
  for (DBLOGINDATA& e : entries) std::memset(&e, 0, sizeof e);
  if (rc != 0) {
    std::fprintf(stderr, "qzlogindat: WriteLoginDataList() = %u\n", static_cast<unsigned>(rc));
    return 1;
  }
  return 0;
}
