// Sessions across a cluster of servers and the ghost-session sweep.
//
// Two peer lists, configured separately:
//  - qzsystem.ini [CORVANESERVER] NumCorvaneServers and CorvaneServer.1 ...
//    ("host:port"), read anew at every sweep: the sweep pulls each one's
//    live sessions with command 10153, which this server answers only for
//    callers among these hosts;
//  - server.ini [Server] RemoteCorvaneServersInCluster ("host[:port],...",
//    port 7201 when none), loaded once per process: a forced desktop login
//    tells each one with command 10155 to end the member's desktop session,
//    which this server accepts only from these hosts.
// Host names compare with a caller's address by the IPv4 addresses they
// resolve to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"
#include "server/login/ghost_sweep.h"
#include "server/login/loginshm.h"

class CNetMng;

// One peer of server.ini RemoteCorvaneServersInCluster.
typedef struct _SERVER {
  char szIP[256];
  ULONG ulPort;
} SERVER;

// One host:port of the sweep's list.
struct QZSweepPeer {
  std::string host;
  ULONG ulPort = 0;
};

// --- the ghost sweep ------------------------------------------------------

// DeleteGhost (ghost_sweep.h) merges the live sessions of the sweep's peers,
// then ends the sessions idle for longer than the time-out, reconciling each
// with its usrsession row (Cases 1-6): picked under the table lock,
// reconciled outside it, and ended (or kept) only when the slot was not
// touched meanwhile. Rows of ended sessions are deleted; ended desktop
// sessions get a FORCE_LOGOUT datagram. 0, or the last failure
// (QZ_INSUFFICIENT_MEMORY before anything is ended).

// The sweep's list from qzsystem.ini; entries without ':' are logged and
// skipped.
std::vector<QZSweepPeer> LoadSweepPeers();

// The live sessions: their number and the session list text (six
// comma-terminated fields per session: address, member id, key, device,
// last access, count). 0 or QZ_INSUFFICIENT_MEMORY.
std::uint32_t GetLiveLoginInfo(ULONG* pulCount, std::string* pText);
// Splits a session list text into sessions (at most ulMaxCount).
std::vector<LOGININFO> ParseLoginInfoText(const std::string& text, ULONG ulMaxCount);
// Asks one server for its live sessions (10153). 0 or the exchange's code;
// *pRecords is empty on failure.
std::uint32_t GetLoginInfoFromServer(const char* lpszHost, ULONG ulPort, std::vector<LOGININFO>* pRecords);
// Handler of 10153 on an accepted connection.
std::uint32_t WFLNGetLoginInfo(CNetMng& net, const char* lpszClientIP);

// The scheduler's request-list clean-up: forever, every [qzschd]
// SchedulerPolling minutes, one pass.
[[noreturn]] void CleanupRequestList();
// The period of that clean-up for a SchedulerPolling text: the value as
// minutes in seconds (C rules of strtol), capped at 86,400; 60 for 0.
long RequestListCleanupSeconds(const char* lpszSchedulerPolling);
// One pass: sp_cleanup_reqlist in a transaction of its own, committed, or
// rolled back on failure. 0 or the failing step's code.
std::uint32_t CleanupRequestListOnce();

// --- the session update on remote servers --------------------------------

// Parses a RemoteCorvaneServersInCluster value.
std::vector<SERVER> ParseRemoteCorvaneServers(const std::string& value);
// The process-wide list (loaded on first use, under a guard).
const std::vector<SERVER>& LoadRemoteCorvaneServers();
// Tells every peer, one after another; failures are logged.
void UpdateUserSessionOnAllRemoteServers(const char* lpszMemberID, const char* lpszDevice, ULONG ulLoginCount,
                                         const char* lpszLastLoginIP);
// Tells one peer: the peer's acknowledgement or a transport error.
std::uint32_t UpdateUserSessionOnRemoteServer(const char* lpszHost, ULONG ulPort, const char* lpszMemberID,
                                              const char* lpszDevice, ULONG ulLoginCount,
                                              const char* lpszLastLoginIP);
// Handler of 10155 on an accepted connection.
std::uint32_t WFLNUpdateUserSessionOnRemoteServer(CNetMng& net, const char* lpszClientIP);

// The sender of one peer command: the client command layer's request
// object, which lives in a module above this one; the program installs it
// (qzserd_main). Items are strings and numbers in order. Returns the peer's
// acknowledgement or the transport's code; *pbConnected tells whether the
// connection was made.
struct QZPeerItem {
  bool bNumber = false;
  std::string text;
  ULONG ulValue = 0;
};
using QZPeerCommandSender = std::uint32_t (*)(const char* lpszHost, ULONG ulPort, ULONG ulCommand,
                                              const std::vector<QZPeerItem>& items, bool* pbConnected);
void SetPeerCommandSender(QZPeerCommandSender sender);

// True when one of the hosts resolves to the address (dotted IPv4).
bool IsAddressOfHosts(const std::vector<std::string>& hosts, const char* lpszAddress);
