// qzschd: the scheduler daemon.
#include <strings.h>

#include "common/runtime/cipher_keys.h"
#include "server/scheduler/qzschd.h"

int main(int argc, char** argv) {
  // The engine's logins and transported passwords use the installation's
  // cipher keys: without them the scheduler does not start.
  const bool bVersionOnly = argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0;
  if (!bVersionOnly && QZRequireCipherKeys("qzschd") != 0) return 1;
  return qzsched::QzschdMain(argc, argv);
}
