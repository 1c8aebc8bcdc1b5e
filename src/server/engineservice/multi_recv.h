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
// The start of every command a fellow server sends: the request message,
// the session block and the server id (CEngRequest::Begin), then the check
// that the session's member is a fellow server's login. A refusal is
// answered (2520) before anything else of the request is read.
std::uint32_t BeginFromPeer(CEngRequest& q, VY_CONNDATA* id);
// Puts this server's own id into the identity; 1296 without a record.
std::uint32_t OwnServer(VY_CONNDATA* id, const SERVERINFO* lpServerInfo);
// One entry per variable row that carries a data file, in row order: the
// source name and the target ("%c,%s" of ToScope and ToDataName).
std::vector<VY_WAPPDATA> DataFileEntries(CEData* vars);
// A received record set ('O') of the table, opened from its file.
std::uint32_t OpenReceived(CEngRequest& q, const char* table, std::unique_ptr<CEData>* out);

// What a fellow server sends with a sub-process it creates here or
// completes: the comment record set, the attachment record set and its
// files, the variable record set and its data files, each as its flag and
// count announce it.
struct PeerSubProcFiles {
  std::uint32_t cmntFlag = 0, attFlag = 0, attCnt = 0, varFlag = 0, appCnt = 0;
  std::unique_ptr<CEData> cmnt, attach, vars;
  std::vector<VY_WFILE> attFiles;
  std::vector<VY_WAPPDATA> appFiles;

  // The five flag and count items of the message; counts beyond their
  // limit give 1230 before any file is received.
  std::uint32_t RecvItems(CEngRequest& q);
  // The announced record sets and files, after the message. Each data file
  // belongs to the variable row at its position: rows and files that
  // differ in number give 1230 (logged for ulProcID) before any data file.
  std::uint32_t RecvFiles(CEngRequest& q, ULONG ulProcID);
  // The engine's view of what was received; valid while this lives.
  VY_SPROCDATA SubProcData();
};

}  // namespace qzengsvc
