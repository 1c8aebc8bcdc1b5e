// qzserd: the server daemon.
#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "client/capi.h"
#include "common/runtime/cipher_keys.h"
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"
#include "server/login/login_cluster.h"
#include "server/login/login_service.h"
#include "server/login/loginshm.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"

namespace {

// A command to a peer server through the client command layer's request
// object (the login service sits below the client layer and gets it from
// here).
std::uint32_t SendPeerCommand(const char* lpszHost, ULONG ulPort, ULONG ulCommand,
                              const std::vector<QZPeerItem>& items, bool* pbConnected) {
  *pbConnected = false;
  CCapi capi;
  std::uint32_t rc = capi.setConnInfo(lpszHost, ulPort);
  if (rc != 0) return rc;
  *pbConnected = true;
  capi.setCommand(ulCommand);
  for (const QZPeerItem& item : items) {
    rc = item.bNumber ? capi.addInputParam(item.ulValue) : capi.addInputParam(item.text.c_str(), 0);
    if (rc != 0) return rc;
  }
  return capi.sendAndRecv();
}

// The ghost sweep, every [System] GHOST_POLLING_TIME minutes with the
// login time-out, for the life of the worker.
void RemoveGhost() {
  (void)GetUserSessionSyncIntervalInSecond();
  for (;;) {
    const unsigned long polling = GetGhostCleanupPollingIntervalInSecond();
    const unsigned long timeout = GetLoginTimeoutInSecond();
    if (GetDebugFlag("_DEBUG_QZSERD"))
      xDBG(1, __FILE__, __LINE__, "GHOST_POLLING_TIME => %d secs, LOGIN_TIMEOUT => %d secs\n",
           static_cast<int>(polling), static_cast<int>(timeout));
    std::fflush(stdout);
    // At least a second between sweeps: a polling time of 0 would keep the
    // database and the peers busy without a pause.
    std::this_thread::sleep_for(std::chrono::seconds(polling > 0 ? polling : 1));
    (void)DeleteGhost(timeout);
  }
}

// The session table is loaded in the worker before it accepts. A failed
// load has been logged and leaves an empty table whose sessions come back
// from their rows on first use, so the worker starts either way. The ghost
// sweep starts with it.
std::uint32_t LoadSessionTable() {
  (void)InitLoginMemory();
  try {
    std::thread(RemoveGhost).detach();
  } catch (const std::system_error&) {
    xERR(__FILE__, __LINE__, "The ghost sweep's thread cannot be started\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Logins, the login data and every transported password use the
  // installation's cipher keys: without them the server does not start.
  const bool bVersionOnly = argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0;
  if (!bVersionOnly && QZRequireCipherKeys("qzserd") != 0) return 1;
  SetServerInitHook(LoadSessionTable);
  SetPeerCommandSender(SendPeerCommand);
  // The services of the object codes (kObjCodeInit, kObjCodeQueue,
  // kObjCodeFolder, kObjCodeDBProc, kObjCodeEngine) are installed here with
  // SetServiceEntry as they are built; until then their commands are closed
  // without a reply like every unknown code.
  SetServiceEntry(kObjCodeLogin, svLoginThread);
  return QzserdMain(argc, argv);
}
