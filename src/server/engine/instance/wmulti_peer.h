// Requests relayed from another server of the cluster arrive under the
// session of the login that server obtained here with the account of its
// server record. The receivers accept them only from such a login.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CQZEng;

namespace qzeng::instance {

// The ids of the peer servers whose account is the login of the engine's
// member (never this server's own record; servers of the cluster may share
// one account). 2520 when the member's login is no peer server's account.
std::uint32_t PeerServersOfCaller(CQZEng* lpcEng, std::vector<std::string>* lpIDs);

// Dump files of relayed requests carry sessions and documents: readable by
// the server's account alone (0600).
void MakePrivate(const char* szFileName);

// Whether the id is one of them.
bool IsOneOf(const std::vector<std::string>& ids, const std::string& id);

}  // namespace qzeng::instance
