// The queue service (object code 40) and the queued-command runner.
//
// Asynchronous engine commands are written as queue files (or queue-table
// rows) and run later: DoProcCommand runs one queue file, DoProcCommandQDB
// one queue-table row, both through the engine (the service entry of
// object code 96, and the engine's row entry, of server/support's service
// table). The queue executor runs its queues through the same two
// functions. Command 40100 QUEUE_PROCESS_ERRORLOG lets an administrator run
// the queue file of a logged failure again:
//   request  LPSBYTE session key, LPSBYTE user id; file: a queue-error-log
//            record-set file (columns FileName and ExecDTime; the first row
//            is used)
//   reply    acknowledgement (the rerun's own result, or the refusal), an
//            empty LPSBYTE
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"
#include "server/support/server_info.h"
#include "server/support/service_entry.h"

inline constexpr ULONG QUEUE_PROCESS_ERRORLOG = 40100;

// Queued engine commands.
inline constexpr ULONG QZ_ENG_ASYNC_CREATE_INSTANCE = 96103;
inline constexpr ULONG QZ_ENG_ASYNC_START_INSTANCE = 96116;
inline constexpr ULONG QZ_ENG_ASYNC_COMPLETE_WITEM = 96162;

// Longest wait for the writer of a queue file to release its lock.
inline constexpr unsigned kQueueFileLockWaitSeconds = 600;

// One job of the file runner, made by the caller with VyMalloc and
// released by DoProcCommand.
typedef struct _QUEUECOM_STR {
  SBYTE szFileName[257];   // full path of the queue file
  SBYTE szDate[24];        // execution time of the logged failure
  SERVERINFO MyServerInfo; // this server's record
} QUEUECOM_STR, *LPQUEUECOM_STR;

// The service entry (QZSERVICEPROC): 40100 only; any other command is
// closed without a reply.
std::uint32_t svQueueThread(ULONG ulCommand, _jxsocket* msgSocket, UWORD uwServerPort, UWORD uwISCPort,
                            SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* pszFileName);
// 40100 on a connection (bSAFunction 1: the session as two strings and an
// empty string after the acknowledgement; else the fixed session block and
// the acknowledgement alone).
std::uint32_t svQueueProcErrorLog(_jxsocket* msgSocket, int bSAFunction, const char* pszServerID,
                                  const char* pszClientIP);

// Runs the queue file named by the first row of a queue-error-log
// record-set file again. The name (absolute as it is, relative joined to
// the home directory) must lead to a file inside the queue directory, with
// no link out of it, and end in an engine command code ("..._96103.qdf"),
// else 1225; without an installed engine 4207. Only then does the log row
// go (query 70013; none: 3501) and the file run. 5711 when a column is
// missing; else the run's result.
std::uint32_t DBProcQueue(const char* lpszRSFile);

// Runs one queue file (an LPQUEUECOM_STR, released here): waits until no
// other process holds the lock on the file's first byte (at most
// kQueueFileLockWaitSeconds), then hands the engine commands 96103, 96116
// and 96162 to the engine. Returns the engine's result: 0 for other
// commands, 4207 without an installed engine, 1299 when the lock stays.
std::uint32_t DoProcCommand(void* lpQStr);
// The command of a queue file's name (the five characters before its
// four-character extension) into *lpulCommand, after the wait for the
// writer's lock. 0, 1225 for a name without a command or an entry that is
// not a regular file (never read), 1299 when the lock stays.
std::uint32_t GetCommandFromFile(ULONG* lpulCommand, const char* lpszFileName);
// Runs one queue-table row (96103, 96162) through the engine's row entry;
// other commands are not run. Returns null.
void* DoProcCommandQDB(ULONG ulCommand, void* lphsParam);
