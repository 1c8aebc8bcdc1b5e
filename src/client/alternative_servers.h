// The process-wide store of alternative servers and the connect step of a
// request that carries it.
//
// The host hands the library a list of alternative servers (addresses and
// ports, in order, without duplicates) and the capacity of the failover map
// (fixed by the first store made with a capacity above 0). A request that
// carries a CCserver (CCapi::setAlternative) connects through Connect: to
// the alternative the map holds for the asked server, else to the asked
// server; when that connect fails as "address not available", "timed out"
// or "refused" (10049, 10060, 10061) each alternative is tried in list
// order and the first that answers is recorded in the map for the asked
// server. One watcher thread then probes the originals of the slots in
// force, every SASetAlternativeWatchInterval seconds (60 by default), and
// frees the slot of each original that answers, so that its requests go
// back to it; it ends when no slot is in force.
//
// The list, the map and the watcher's flag are read and changed only under
// the store's one mutex (initialised once); no connect is made while it is
// held. Command functions make their requests without the store.
#pragma once

#include <cstdint>
#include <vector>

#include "common/runtime/qztypes.h"

class CNetMng;

struct SERVER {
  char szIP[256];  // zero-terminated, at most 255 characters
  ULONG ulPort;
};

struct SERVERMAP {
  SERVER original;     // the server a request asked for
  SERVER alternative;  // where its requests go instead
  int bValid;          // the slot is in force; 0: a free slot
};

class CCserver {
 public:
  // Initialises the store's mutex (once per process).
  CCserver();
  // The same; when no failover map exists yet and the capacity is above 0,
  // makes the map with that many free slots. Later capacities are ignored.
  explicit CCserver(ULONG ulAvailableCount);
  virtual ~CCserver() = default;
  CCserver(const CCserver&) = delete;
  CCserver& operator=(const CCserver&) = delete;

  // Two texts of items each ended by ';', the n-th port (decimal; non-digits
  // give 0) belonging to the n-th address; an item without its closing ';'
  // and the longer list's extra items are ignored. 0 when either is null;
  // the first failing append's code. An address item of 256 characters or
  // more, or a port item of 11 or more, is refused with 1105 (the items
  // before it stay stored), never cut.
  std::uint32_t setAlternative(const char* pszServerIPs, const char* pszServerPorts);
  // Appends one alternative unless the same address and port are listed; 0
  // also for a null address or a duplicate; 1105 for an address of 256
  // characters or more; 2000 when the list cannot grow.
  std::uint32_t setAlternative(const char* pszServerIP, ULONG ulPort);
  ULONG getAlternativeCount() const;
  // Copies the alternative at the position and returns 1; 0 past the end.
  int getAlternative(ULONG ulIndex, SERVER* pServer) const;

  // The failover map's capacity (0 while none exists).
  static ULONG getMapCapacity();
  // The alternative the map holds in force for the server; false when none.
  static bool getMapping(const char* pszIP, ULONG ulPort, SERVER* pAlternative);
  // Whether a watcher thread runs.
  static bool watcherRunning();

  // The connect step of a request carrying the store: connects the framer
  // as above and writes the server reached (256 bytes) and its port. The
  // asked address is at most 255 characters (checked by the caller).
  std::uint32_t Connect(CNetMng& net, const char* pszIP, ULONG ulPort, char* pszReached, ULONG* pulReached);
};

// The store's mutex: initialised the first time (later calls do nothing);
// lock and release return 0.
extern "C" {
void SAInitializeCriticalSection();
int SALockCriticalSection();
int SAReleaseCriticalSection();
// Seconds between two probes of the watcher; values below 1 are ignored.
// 60 until set; a running watcher takes the new value at its next wait.
void SASetAlternativeWatchInterval(long lSeconds);
}
