// The ghost-session sweep: ends the in-memory sessions whose users left
// without logging out, after taking in the live sessions of the cluster's
// other servers. The server's housekeeping thread runs it every [System]
// GHOST_POLLING_TIME minutes with the login time-out in seconds.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// One sweep; 0 or the last failure's code (the caller ignores it). A
// time-out of 0 returns 0 at once. The sweep and the peer exchanges of the
// cluster: login_cluster.h.
std::uint32_t DeleteGhost(ULONG ulLoginTimeoutSeconds);
