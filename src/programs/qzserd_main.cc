// qzserd: the server daemon.
#include <strings.h>

#include <cstdint>

#include "common/runtime/cipher_keys.h"

#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"
#include "server/login/login_service.h"
#include "server/login/loginshm.h"

namespace {

// The session table is loaded in the worker before it accepts. A failed
// load has been logged and leaves an empty table whose sessions come back
// from their rows on first use, so the worker starts either way.
std::uint32_t LoadSessionTable() {
  (void)InitLoginMemory();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Logins, the login data and every transported password use the
  // installation's cipher keys: without them the server does not start.
  const bool bVersionOnly = argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0;
  if (!bVersionOnly && QZRequireCipherKeys("qzserd") != 0) return 1;
  SetServerInitHook(LoadSessionTable);
  // The services of the object codes (kObjCodeInit, kObjCodeQueue,
  // kObjCodeFolder, kObjCodeDBProc, kObjCodeEngine) are installed here with
  // SetServiceEntry as they are built; until then their commands are closed
  // without a reply like every unknown code.
  SetServiceEntry(kObjCodeLogin, svLoginThread);
  return QzserdMain(argc, argv);
}
