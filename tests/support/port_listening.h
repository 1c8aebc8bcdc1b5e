// Whether a daemon a test started listens yet, without connecting to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "support/qztest.h"

namespace qztest {

// True when a socket listens on the TCP port (the kernel's tables
// /proc/net/tcp and /proc/net/tcp6, state LISTEN). A client of the product's
// network layer that finds the port closed waits its retry pause (two
// seconds) before its next try, so a test that has just started a daemon
// waits for the listener first and then probes the daemon.
inline bool PortListening(std::uint32_t port) {
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFile(table));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state;
      f >> sl >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
  }
  return false;
}

}  // namespace qztest
