// The engine service of object code 96: the two entries, the three
// switches, the command table and the runners of the queued commands.
//
// Over a connection (svEngineThread with a socket) a code of the command
// table runs its handler, which reads the request and writes the reply;
// every other code, and the queued codes 96103, 96116 and 96162, are closed
// without a byte. In process, svEngineThread runs the queue file named by
// pszFileName (codes 96103, 96116, 96162) and svEngineThreadQDB a request
// rebuilt from a queue-table row (a VY_INSTDATA for 96103, a VY_WITEMCMPLT
// for 96162). The connection is closed exactly once, by the service.
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/net/netmng.h"
#include "common/runtime/qztypes.h"
#include "server/support/server_info.h"

// Queued commands: they have a runner and no connection handler.
inline constexpr ULONG QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC = 96103;
inline constexpr ULONG QZ_ENGCMD_ASYNC_START_INSTANCE_PROC = 96116;
inline constexpr ULONG QZ_ENGCMD_ASYNC_COMPLETE_WITEM_PROC = 96162;

// The service entry of object code 96 (QZSERVICEPROC). The ports and the
// server id are taken for the uniform signature and not used.
std::uint32_t svEngineThread(ULONG ulCommand, _jxsocket* socket, UWORD uwServerPort, UWORD uwISCPort,
                             SBYTE* szServerID, SBYTE* szClientIP, SBYTE* pszFileName);
// The entry of queue-table rows (QZENGINEQDBPROC): 96103 and 96162 run their
// row runner with the request; any other code goes to the connection
// switch (without a connection: 4006).
std::uint32_t svEngineThreadQDB(ULONG ulCommand, _jxsocket* socket, UWORD uwServerPort, UWORD uwISCPort,
                                SBYTE* szServerID, SBYTE* szClientIP, void* lphsParam);

namespace qzengsvc {

// A connection handler: reads the request through the framer made on the
// accepted connection, answers, and returns its result. It closes the
// connection only through the framer (a failed read or write, or on
// purpose); the switch closes it otherwise.
using EngHandler = std::uint32_t (*)(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP);

struct EngCommand {
  ULONG ulCode;
  const char* szName;     // debug name, "_Eng_..._"
  const char* szHandler;  // handler name for the log lines
  EngHandler fpHandler;   // null until the command is served: 4006
};

// The table entry of a connection code, or null (also for the queued codes).
const EngCommand* FindEngCommand(ULONG ulCode);
// The 59 connection commands, in code order.
const EngCommand* EngCommands(std::size_t* count);

// The three switches. The connection switch closes the connection whatever
// the result (once: not when the framer closed it already).
std::uint32_t uCommandSwitch(_jxsocket* socket, ULONG ulCommandID, SERVERINFO* lpServerInfo, const char* szClientIP);
std::uint32_t uAsyncCommandSwitch(const char* szDumpFileName, ULONG ulCommandID, SERVERINFO* lpServerInfo,
                                  const char* szClientIP);
std::uint32_t uAsyncCommandSwitchQDB(void* lphsParam, ULONG ulCommandID, SERVERINFO* lpServerInfo,
                                     const char* szClientIP);

}  // namespace qzengsvc

namespace qzengsvc {

// Starts the server's recovery of cut-off requests (CQZEng::RecoverCutRoads)
// on a thread of its own: one pass at once, then one every 30 seconds.
void StartRoadRecovery();

// A queued run that fails because its database session was lost (the
// adapter or the database went away in the middle) did nothing that
// stays: its one transaction rolled back. It is not the job's failure: the
// queue executor installs a handler that ends its worker process there, so
// that the job runs again as an interrupted one (up to its tries). Without
// a handler (qzserd) the failure is recorded as any other.
using LostDatabaseHandler = void (*)(const char* szJob, std::uint32_t rc);
void SetLostDatabaseHandler(LostDatabaseHandler fpHandler);
// Calls the handler (which does not return) when rc is the code of a lost
// database session (QZIsLostDatabaseCode).
void EndQueuedRunWhenDatabaseLost(const char* szJob, std::uint32_t rc);

}  // namespace qzengsvc
