#include "client/alternative_servers.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "client/sa_log.h"
#include "common/net/netmng.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"

namespace {

// The store: the list of alternatives, the failover map and its capacity,
// the watcher's flag and interval, all under one mutex. It is made once and
// never destroyed, so that a watcher still waiting when the process ends
// never meets a destroyed lock.
struct Store {
  std::mutex gSACriticalSection;
  std::condition_variable watchWake;  // wakes the watcher when the interval changes
  std::vector<SERVER> g_pAlternative;
  std::vector<SERVERMAP> g_pAlternativeMap;
  ULONG g_ulAlternativeMapCount = 0;
  bool g_bThreadRunning = false;
  long lWatchSeconds = 60;
};
std::once_flag g_csOnce;
Store* g_pStore = nullptr;
bool g_bCSInitialized = false;

Store& S() {
  std::call_once(g_csOnce, [] {
    g_pStore = new Store;
    g_bCSInitialized = true;
  });
  return *g_pStore;
}

bool Same(const SERVER& s, const char* ip, ULONG port) { return s.ulPort == port && std::strcmp(s.szIP, ip) == 0; }

SERVER Make(const char* ip, ULONG port) {
  SERVER s{};
  std::snprintf(s.szIP, sizeof s.szIP, "%s", ip);
  s.ulPort = port;
  return s;
}

// The connect failures after which the alternatives are tried: address not
// available, timed out, refused (in the protocol's numbering and in the
// system's, as the framer may give either).
bool FailsOver(std::uint32_t rc) {
  return rc == QZ_NET_ADDRESS_NOT_AVAILABLE || rc == QZ_NET_TIMED_OUT || rc == QZ_NET_CONNECTION_REFUSED ||
         rc == static_cast<std::uint32_t>(EADDRNOTAVAIL) || rc == static_cast<std::uint32_t>(ETIMEDOUT) ||
         rc == static_cast<std::uint32_t>(ECONNREFUSED);
}

// Whether a server answers: a connection opened and closed again.
bool Answers(const SERVER& s) {
  CNetMng net;
  if (net.SocketConnect(s.szIP, static_cast<std::uint32_t>(s.ulPort)) != 0) return false;
  net.SocketClose();
  return true;
}

bool AnyInForce() {
  for (const SERVERMAP& m : S().g_pAlternativeMap)
    if (m.bValid) return true;
  return false;
}

// The watcher: waits the interval, probes the original of every slot in
// force (outside the lock) and frees the slots of those that answer; ends,
// clearing the flag, once no slot is in force.
void Watch() {
  Store& st = S();
  std::unique_lock<std::mutex> lock(st.gSACriticalSection);
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(S().lWatchSeconds);
    long seconds = S().lWatchSeconds;
    while (std::chrono::steady_clock::now() < until && seconds == S().lWatchSeconds) {
      S().watchWake.wait_until(lock, until);
    }
    if (seconds != S().lWatchSeconds) continue;  // a new interval: wait it from now
    std::vector<SERVER> originals;
    for (const SERVERMAP& m : S().g_pAlternativeMap)
      if (m.bValid) originals.push_back(m.original);
    if (originals.empty()) break;
    lock.unlock();
    std::vector<bool> back(originals.size(), false);
    for (std::size_t i = 0; i < originals.size(); ++i) back[i] = Answers(originals[i]);
    lock.lock();
    for (std::size_t i = 0; i < originals.size(); ++i) {
      if (!back[i]) continue;
      for (SERVERMAP& m : S().g_pAlternativeMap)
        if (m.bValid && Same(m.original, originals[i].szIP, originals[i].ulPort)) m.bValid = 0;
      info("%s(%d): server %s:%lu answers again: its requests go back to it\n", QZSourceName(__FILE__), __LINE__,
           originals[i].szIP, static_cast<unsigned long>(originals[i].ulPort));
    }
    if (!AnyInForce()) break;
  }
  S().g_bThreadRunning = false;
}

// Records the alternative for the asked server (its slot in force, else
// the first free one; nothing when the map is full) and starts the watcher
// when a slot is in force and none runs. Under the lock.
void Record(const SERVER& asked, const SERVER& reached) {
  SERVERMAP* slot = nullptr;
  for (SERVERMAP& m : S().g_pAlternativeMap)
    if (m.bValid && Same(m.original, asked.szIP, asked.ulPort)) slot = &m;
  for (SERVERMAP& m : S().g_pAlternativeMap)
    if (slot == nullptr && !m.bValid) slot = &m;
  if (slot == nullptr) {
    error("%s(%d): failover map full: %s:%lu not recorded\n", QZSourceName(__FILE__), __LINE__, asked.szIP,
          static_cast<unsigned long>(asked.ulPort));
  } else {
    slot->original = asked;
    slot->alternative = reached;
    slot->bValid = 1;
  }
  if (AnyInForce() && !S().g_bThreadRunning) {
    try {
      std::thread(Watch).detach();
      S().g_bThreadRunning = true;
    } catch (const std::exception&) {
      error("%s(%d): the connection watcher cannot start\n", QZSourceName(__FILE__), __LINE__);
    }
  }
}

}  // namespace

extern "C" void SAInitializeCriticalSection() { (void)S(); }

extern "C" int SALockCriticalSection() {
  SAInitializeCriticalSection();
  S().gSACriticalSection.lock();
  return 0;
}

extern "C" int SAReleaseCriticalSection() {
  S().gSACriticalSection.unlock();
  return 0;
}

extern "C" void SASetAlternativeWatchInterval(long lSeconds) {
  if (lSeconds < 1) return;
  {
    std::lock_guard<std::mutex> lock(S().gSACriticalSection);
    S().lWatchSeconds = lSeconds;
  }
  S().watchWake.notify_all();
}

CCserver::CCserver() { SAInitializeCriticalSection(); }

CCserver::CCserver(ULONG ulAvailableCount) {
  SAInitializeCriticalSection();
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  if (S().g_ulAlternativeMapCount != 0 || ulAvailableCount == 0) return;
  try {
    S().g_pAlternativeMap.assign(ulAvailableCount, SERVERMAP{});
    S().g_ulAlternativeMapCount = ulAvailableCount;
  } catch (const std::exception&) {
    // No map: the store keeps a capacity of 0 slots.
    S().g_pAlternativeMap.clear();
    S().g_ulAlternativeMapCount = 0;
  }
}

std::uint32_t CCserver::setAlternative(const char* pszServerIPs, const char* pszServerPorts) {
  if (pszServerIPs == nullptr || pszServerPorts == nullptr) return 0;
  const char* ip = pszServerIPs;
  const char* port = pszServerPorts;
  for (;;) {
    const char* ipEnd = std::strchr(ip, ';');
    const char* portEnd = std::strchr(port, ';');
    if (ipEnd == nullptr || portEnd == nullptr) return 0;
    const std::size_t ipLen = static_cast<std::size_t>(ipEnd - ip);
    const std::size_t portLen = static_cast<std::size_t>(portEnd - port);
    if (ipLen >= sizeof(SERVER::szIP) || portLen >= 11) return QZ_NET_DATA_TOO_LONG;
    char address[256] = "";
    char number[11] = "";
    std::memcpy(address, ip, ipLen);
    std::memcpy(number, port, portLen);
    const std::uint32_t rc = setAlternative(address, static_cast<ULONG>(std::strtoul(number, nullptr, 10)));
    if (rc != 0) return rc;
    ip = ipEnd + 1;
    port = portEnd + 1;
  }
}

std::uint32_t CCserver::setAlternative(const char* pszServerIP, ULONG ulPort) {
  if (pszServerIP == nullptr) return 0;
  if (std::strlen(pszServerIP) >= sizeof(SERVER::szIP)) return QZ_NET_DATA_TOO_LONG;
  // The search and the append are one step under the lock: another thread
  // may grow the list at the same time.
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  for (const SERVER& s : S().g_pAlternative)
    if (Same(s, pszServerIP, ulPort)) return 0;
  try {
    S().g_pAlternative.push_back(Make(pszServerIP, ulPort));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

ULONG CCserver::getAlternativeCount() const {
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  return static_cast<ULONG>(S().g_pAlternative.size());
}

int CCserver::getAlternative(ULONG ulIndex, SERVER* pServer) const {
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  if (pServer == nullptr || ulIndex >= S().g_pAlternative.size()) return 0;
  *pServer = S().g_pAlternative[ulIndex];
  return 1;
}

ULONG CCserver::getMapCapacity() {
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  return S().g_ulAlternativeMapCount;
}

bool CCserver::getMapping(const char* pszIP, ULONG ulPort, SERVER* pAlternative) {
  if (pszIP == nullptr) return false;
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  for (const SERVERMAP& m : S().g_pAlternativeMap) {
    if (m.bValid && Same(m.original, pszIP, ulPort)) {
      if (pAlternative != nullptr) *pAlternative = m.alternative;
      return true;
    }
  }
  return false;
}

bool CCserver::watcherRunning() {
  std::lock_guard<std::mutex> lock(S().gSACriticalSection);
  return S().g_bThreadRunning;
}

std::uint32_t CCserver::Connect(CNetMng& net, const char* pszIP, ULONG ulPort, char* pszReached, ULONG* pulReached) {
  const SERVER asked = Make(pszIP, ulPort);
  SERVER target = asked;
  getMapping(pszIP, ulPort, &target);
  std::uint32_t rc = net.SocketConnect(target.szIP, static_cast<std::uint32_t>(target.ulPort));
  if (rc != 0 && FailsOver(rc)) {
    std::vector<SERVER> list;
    {
      std::lock_guard<std::mutex> lock(S().gSACriticalSection);
      list = S().g_pAlternative;
    }
    for (const SERVER& alt : list) {
      rc = net.SocketConnect(alt.szIP, static_cast<std::uint32_t>(alt.ulPort));
      if (rc != 0) continue;
      info("%s(%d): server %s:%lu cannot be reached: its requests go to %s:%lu\n", QZSourceName(__FILE__), __LINE__,
           asked.szIP, static_cast<unsigned long>(asked.ulPort), alt.szIP, static_cast<unsigned long>(alt.ulPort));
      std::lock_guard<std::mutex> lock(S().gSACriticalSection);
      Record(asked, alt);
      target = alt;
      break;
    }
  }
  if (rc != 0) return rc;
  std::memcpy(pszReached, target.szIP, sizeof target.szIP);
  *pulReached = target.ulPort;
  return 0;
}
