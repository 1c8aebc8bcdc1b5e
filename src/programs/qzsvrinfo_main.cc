// qzsvrinfo: writes dat/svrinfo.dat of the program directory ($CORVANE, else
// the current directory) with this server's own record (type 'M') alone, for
// setting up a program directory by script (scripts/rundaemons.sh) until the
// server initialisation writes the file from the database's server table.
//
//   qzsvrinfo SERVERID ADDRESS PORT [ISCPORT]
//
// SERVERID is the ten-character server id that members' svrid names.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzpath.h"
#include "server/support/server_info.h"

namespace {

bool Fits(const char* text, std::size_t field) { return std::strlen(text) < field; }

bool Port(const char* text, std::uint32_t* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > 65535) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: qzsvrinfo SERVERID ADDRESS PORT [ISCPORT]\n");
    return 2;
  }
  SERVERINFO me;
  std::memset(&me, 0, sizeof me);
  if (!Fits(argv[1], sizeof me.szServerID) || !Fits(argv[2], sizeof me.szIPAddress) ||
      !Port(argv[3], &me.ulServerPort) || (argc == 5 && !Port(argv[4], &me.ulISCPort))) {
    std::fprintf(stderr, "qzsvrinfo: server id, address or port out of range\n");
    return 2;
  }
  // Both lengths were checked above; the record was zeroed.
  std::memcpy(me.szServerID, argv[1], std::strlen(argv[1]));
  std::memcpy(me.szUniqueServerID, argv[1], std::strlen(argv[1]));
  std::memcpy(me.szIPAddress, argv[2], std::strlen(argv[2]));
  me.Type = QZ_SERVER_TYPE_MASTER;
  me.Status = QZ_SERVER_STATUS_ALIVE;
  mkdir((std::string(GetBinDir()) + "/dat").c_str(), 0700);
  std::uint32_t rc = WriteServerInfoToFile(1, &me);
  if (rc != 0) {
    std::fprintf(stderr, "qzsvrinfo: WriteServerInfoToFile() = %u\n", static_cast<unsigned>(rc));
    return 1;
  }
  return 0;
}
