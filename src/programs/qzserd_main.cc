// qzserd: the server daemon.
#include <strings.h>

#include <cstdint>
#include <vector>

#include "client/capi.h"
#include "common/runtime/cipher_keys.h"

#include "server/admin/admin_commands.h"
#include "server/coreservice/dbproc_service.h"
#include "server/coreservice/init_service.h"
#include "server/coreservice/queue_service.h"
#include "server/coreservice/server_init.h"
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"
#include "server/engineservice/engine_service.h"
#include "server/folder/folder_service.h"
#include "server/login/login_cluster.h"
#include "server/login/login_service.h"
#include "server/project/project_commands.h"

namespace {

// A command to a peer server through the client command layer's request
// object: the login service sits below the client layer in the layer order
// and gets it from here.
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

// The server's initialisation, then the recovery of the requests a dead
// worker, adapter or database cut off.
std::uint32_t ServerInit() {
  const std::uint32_t rc = QZInit();
  if (rc == 0) {
    // What the worker works on, after the build line of the start.
    LogDatabaseSchemaVersion();
    qzengsvc::StartRoadRecovery();
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong command line is answered with its usage before anything of the
  // installation is looked at.
  if (!QzserdCommandLineIsValid(argc, argv)) return 1;
  // Logins, the login data and every transported password use the
  // installation's cipher keys: without them the server does not start.
  const bool bVersionOnly = argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0;
  if (!bVersionOnly && QZRequireCipherKeys("qzserd") != 0) return 1;
  // The services of the object codes are installed here with
  // SetServiceEntry; a code without a service is closed without a reply. The engine
  // service also runs the queued engine commands: queue files through its
  // service entry, queue-table rows through its row entry.
  SetPeerCommandSender(SendPeerCommand);
  SetServiceEntry(kObjCodeLogin, svLoginThread);
  SetServiceEntry(kObjCodeInit, svInitThread);
  SetServiceEntry(kObjCodeQueue, svQueueThread);
  SetServiceEntry(kObjCodeDBProc, svDBProcThread);
  // A command code in two families would leave one row unreachable: the
  // server does not start with such a table.
  if (qzfolder::InstallProjectCommands() != 0 || qzfolder::InstallAdminCommands() != 0) return 1;
  SetServiceEntry(kObjCodeFolder, svFolderThread);
  SetServiceEntry(kObjCodeEngine, svEngineThread);
  SetEngineQDBEntry(svEngineThreadQDB);
  return QzserdMain(argc, argv, ServerInit);
}
