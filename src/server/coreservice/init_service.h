// The init service (object code 20) of the server daemons:
//   30100 CHECK_FILESYSTEM         (in process only) prepares the home, system
//                                  and queue directories, rewrites the
//                                  server information file from table svr
//                                  and removes leftover temporary files;
//   20100 MULTISVR_REGISTER_SERVER a new server of the cluster sends its svr
//                                  rows and gets back the members and the
//                                  servers; its rows are applied, the server
//                                  information file rewritten and the rows
//                                  queued (command 20103) for the other
//                                  servers;
//   any other code of object code 20 (MULTISVR_FORWARD_SERVER) is a peer's
//                                  queue-file body, stored as a local queue
//                                  file of this server.
// Over a connection the service answers only servers of the cluster: a
// caller whose address is neither a record of the server information file
// nor a configured cluster peer gets 2520 and nothing is read, written or
// queued; 30100 over a connection is closed unrun.
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"
#include "server/support/server_info.h"

inline constexpr ULONG MULTISVR_REGISTER_SERVER = 20100;
inline constexpr ULONG MULTISVR_FORWARD_TO_PEERS = 20103;
inline constexpr ULONG CHECK_FILESYSTEM = 30100;

// A record-set file and the table its rows belong to.
typedef struct _RSFile {
  char szFileName[256];
  char szTableName[80];
} RSFile;

// The service entry (QZSERVICEPROC); the ports and the file name are not
// used. Returns the command's result.
std::uint32_t svInitThread(ULONG ulCommand, _jxsocket* msgSocket, UWORD uwServerPort, UWORD uwISCPort,
                           SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* pszFileName);

// 20100 on an accepted connection: the exchange of the table below, then
// the connection is closed. The reply files are written first; the received
// rows are applied, the server information file rewritten and the rows
// queued for the other servers before the acknowledgement, so that a
// failure is acknowledged with its code and 0 means all of it was done.
//   request  LPSBYTE table name (only "svr" is taken; else 1225), file
//   reply    acknowledgement; after 0: LPSBYTE "member", LPSBYTE "svr",
//            the members file (no password hashes), the servers file (no
//            passwords)
std::uint32_t msvRegisterServer(_jxsocket* msgSocket, const char* szSvrID, const char* szClientIP);
// Any other code: request one file (a peer's queue-file body), stored as a
// local queue file of this server (reference 0, priority 100); reply the
// acknowledgement.
std::uint32_t msvForwardServer(_jxsocket* msgSocket, ULONG ulCommand, const char* szSvrID, const char* szClientIP);

// Creates the home directory, its directory system and the queue directory
// when missing (mode 0755). Always 0.
std::uint32_t CheckFileSystem();
void Check_SystemFileSystem();
// Rewrites the server information file (and each server's queue and error
// directories) from table svr. 0, 4321 for a table without the ten columns,
// or the failing step's code.
std::uint32_t WriteServerInfo();
// Every row of svr in id order: *pulCount records in a new VyMalloc array
// (*ppServerInfo, null for none) that the caller frees with VyFree.
std::uint32_t GetServerInfoFromDB(ULONG* pulCount, SERVERINFO** ppServerInfo);

// Logs the database's schema version (table qzschemaver) beside the one
// this build is made for: an information line when they agree, an error
// line when they differ or the version cannot be read (its code returned).
std::uint32_t LogDatabaseSchemaVersion();
// The members (first) and servers (second) record-set files sent to a
// registering server, in new server temporary files.
std::uint32_t GetGlobalDataFromDB(RSFile* lpRSFile1, RSFile* lpRSFile2);
// Writes the changed rows of a record-set file to its table in one
// transaction.
std::uint32_t UpdateRSFile(RSFile* lpRSFile);
