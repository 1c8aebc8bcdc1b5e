// qzlogindat: writes dat/login.dat of the program directory ($CORVANE, else
// the current directory) with one entry, for setting up a program directory
// by script (scripts/rundaemons.sh).
//
//   qzlogindat [PIPENAME] < connection-string
//
// The connection string (libpq form; it may carry a password) is read from
// standard input so that it never shows in a process listing. PIPENAME is
// the DB-channel name of the entry, "publicpipe" by default.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzpath.h"
#include "server/support/login_data.h"

int main(int argc, char** argv) {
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
  std::uint32_t rc = WriteLoginDataList(&entry, 1);
  std::memset(&entry, 0, sizeof entry);
  if (rc != 0) {
    std::fprintf(stderr, "qzlogindat: WriteLoginDataList() = %u\n", static_cast<unsigned>(rc));
    return 1;
  }
  return 0;
}
