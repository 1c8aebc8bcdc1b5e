#include "server/login/ghost_sweep.h"

#include "server/support/qzlog.h"

// The sweep itself is not built yet: a call only says so on the debug log of
// the login service.
std::uint32_t DeleteGhost(ULONG ulLoginTimeoutSeconds) {
  if (ulLoginTimeoutSeconds == 0) return 0;
  if (GetDebugFlag("_DEBUG_QZLOGIN")) xDBG(1, __FILE__, __LINE__,
       "DeleteGhost(%lu): the ghost-session sweep is not built; no session ended\n",
       static_cast<unsigned long>(ulLoginTimeoutSeconds));
  return 0;
}
