// qzserd: the server daemon.
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"

int main(int argc, char** argv) {
  // The services of the object codes (kObjCodeLogin, kObjCodeInit,
  // kObjCodeQueue, kObjCodeFolder, kObjCodeDBProc, kObjCodeEngine) are
  // installed here with SetServiceEntry as they are built; until then their
  // commands are closed without a reply like every unknown code.
  return QzserdMain(argc, argv);
}
