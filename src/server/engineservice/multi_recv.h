// What the commands a fellow server of the cluster sends have in common:
// only the login of a fellow server's record may send them, they run with
// this server's own id, and their record sets arrive as files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/dbo/edata.h"
#include "server/engine/core/engine_types.h"
#include "server/engineservice/eng_frame.h"
#include "server/support/server_info.h"

namespace qzengsvc {

// 0 when the session's member is the login of a fellow server's record,
// else 2520 (logged by the lookup).
std::uint32_t CheckPeerLogin(const VY_CONNDATA& id);
// Puts this server's own id into the identity; 1296 without a record.
std::uint32_t OwnServer(VY_CONNDATA* id, const SERVERINFO* lpServerInfo);
// One entry per variable row that carries a data file, in row order: the
// source name and the target ("%c,%s" of ToScope and ToDataName).
std::vector<VY_WAPPDATA> DataFileEntries(CEData* vars);
// A received record set ('O') of the table, opened from its file.
std::uint32_t OpenReceived(CEngRequest& q, const char* table, std::unique_ptr<CEData>* out);

}  // namespace qzengsvc
