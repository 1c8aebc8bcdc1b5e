// Requests relayed from another server of the cluster arrive under the
// session of the login that server obtained here with the account of its
// server record. The receivers accept them only from such a login.
#pragma once

#include <cstdint>

#include "server/support/server_info.h"

class CQZEng;

namespace qzeng::instance {

// The record of the peer server whose account is the login of the engine's
// member (never this server's own record). 2520 when the member's login is
// no peer server's account.
std::uint32_t PeerServerOfCaller(CQZEng* lpcEng, SERVERINFO* lpServerInfo);

}  // namespace qzeng::instance
