// Starting the qzserd of a benchmark that talks to it over the command
// protocol: in the program directory of the benchmark's adapter, with the
// shipped catalogues, its own row of table svr and a free port, and waited
// on until it answers a command (a daemon that listens may still be
// reading its settings and the database).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/net/netmng.h"
#include "harness.h"

namespace qzbench {

// qzserd of server id `id` (row name `name`) in dir on a free port (*port);
// true once it has answered 10130 (within 30 s), else false with the reason.
inline bool StartAnsweringServerd(const std::string& dir, const std::string& id, const char* name,
                                  std::uint16_t* port, std::string* why) {
  if (!CopyShipped(dir, {"dat/qzquery.dat", "dat/properties.dat"}, why)) return false;
  *port = FreePort();
  if (!PqWriteServerRow(id, name, *port, why) ||
      !StartDaemon(dir, std::string(BinDir()) + "/qzserd", {"-s", std::to_string(*port)}, *port, why)) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    CNetMng net;
    if (net.SocketConnect("127.0.0.1", *port) == 0) {
      const bool ok = net.SendCommand(10130) == 0 && net.RealSendData() == 0 && net.GetAck(0) == 0;
      net.SocketClose();
      if (ok) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *why = "qzserd did not answer (see " + dir + "/serd.out)";
  return false;
}

}  // namespace qzbench
