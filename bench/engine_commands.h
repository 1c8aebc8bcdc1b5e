// The engine commands the benchmarks send to a qzserd over the command
// protocol as a client does, each on a connection of its own: an instance
// created and started (96100), a work item completed (96160, or queued with
// 96161), and the open work items of an instance read over libpq between
// them.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/net/netmng.h"

namespace qzbench {

// Who sends the commands, and to which qzserd.
struct EngineCaller {
  std::uint16_t port = 0;
  std::string key;     // the session key of a usrsession row
  std::string member;  // its member
  std::string server;  // the server id of the instances
};

// 96100 with start: an instance of definition `def` in folder `folder`,
// created and started; its process id in *procID. The acknowledgement (0
// done), or -1 when the connection failed or the answer was cut.
inline int CreateStarted(const EngineCaller& c, std::uint32_t def, std::uint32_t folder, const char* name,
                         std::uint32_t* procID) {
  CNetMng n;
  if (n.SocketConnect("127.0.0.1", c.port) != 0 || n.SendCommand(96100) != 0) {
    n.SocketClose();
    return -1;
  }
  n.SendLPSBYTE(c.key.c_str());
  n.SendLPSBYTE(c.member.c_str());
  n.SendLPSBYTE(c.server.c_str());
  n.SendLPSBYTE(c.server.c_str());
  n.SendULONG(def);
  n.SendLPSBYTE(name);
  n.SendULONG('F');
  n.SendULONG('F');
  n.SendLPSBYTE("");
  for (std::uint32_t v : {0u, 0u, 0u, folder, 0u}) n.SendULONG(v);
  for (int i = 0; i < 4; ++i) n.SendLPSBYTE("");
  for (std::uint32_t v : {1u, 0u, 0u, 0u}) n.SendULONG(v);
  n.SendLPULONG(0, nullptr);
  for (std::uint32_t v : {0u, 0u, 0u}) n.SendULONG(v);
  n.SendLPSBYTE("");
  int ack = n.RealSendData() == 0 ? n.GetAck(0) : -1;
  char proto[8] = "";
  if (ack == 0 && (n.RealRecvData() != 0 || n.GetLPSBYTE(proto, sizeof proto) != 0 || n.GetULONG(procID) != 0)) ack = -1;
  n.SocketClose();
  return ack;
}

// 96160 (done at once) or 96161 (queued) for work item `item` of activity
// `act`: the acknowledgement, or -1 when the connection failed.
inline int CompleteWorkItem(const EngineCaller& c, ULONG code, std::uint32_t procID, std::uint32_t act,
                            std::uint32_t item) {
  CNetMng n;
  if (n.SocketConnect("127.0.0.1", c.port) != 0 || n.SendCommand(code) != 0) {
    n.SocketClose();
    return -1;
  }
  n.SendLPSBYTE(c.key.c_str());
  n.SendLPSBYTE(c.member.c_str());
  n.SendLPSBYTE(c.server.c_str());
  for (std::uint32_t v : {100u, 0u, procID, act, item, 0u, 1u, 0u, 0u}) n.SendULONG(v);
  n.SendLPULONG(0, nullptr);
  n.SendULONG(0);
  n.SendULONG(0);
  n.SendLPULONG(0, nullptr);
  for (int i = 0; i < 3; ++i) n.SendULONG(0);
  n.SendLPSBYTE("");
  n.SendULONG(0);
  n.SendULONG(0);
  const int ack = n.RealSendData() == 0 ? n.GetAck(0) : -1;
  n.SocketClose();
  return ack;
}

// The open work items of an instance of server `server`: (activity, item)
// pairs.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> OpenWorkItems(PGconn* pq, const std::string& server,
                                                                          std::uint32_t procID) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  PGresult* r = PQexec(pq, ("select actseq, witemseq from witem where svrid = '" + server +
                            "' and procid = " + std::to_string(procID) + " and state = 'I'")
                               .c_str());
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
    out.emplace_back(std::strtoul(PQgetvalue(r, i, 0), nullptr, 10), std::strtoul(PQgetvalue(r, i, 1), nullptr, 10));
  }
  PQclear(r);
  return out;
}

}  // namespace qzbench
