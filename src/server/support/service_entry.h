// The services of a server program by object code (the first two digits of
// a five-digit command code), shared by the program's accept loop and by
// the code that calls a service in process: the queue command runner hands
// queued engine commands to the service of object code 96 with a queue file
// instead of a socket, and queue-table rows to the engine's row entry.
// Programs install what they are built with before they serve; a code
// without a service has none (null).
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"

// Entry of a service: (command, socket, server port, ISC port, server id,
// client address, file name). Called over a connection, the service reads
// the rest of the request from the socket, answers and closes the
// connection; called in process, the socket is null and the file name
// names its input (a queue file). Returns the result code.
typedef std::uint32_t (*QZSERVICEPROC)(ULONG ulCommand, _jxsocket* pSocket, UWORD uwServerPort,
                                       UWORD uwISCPort, SBYTE* pszServerID, SBYTE* pszClientAddr,
                                       SBYTE* pszFileName);

// The engine's entry for commands of queue-table rows (96103, 96162):
// (command, null, 0, 0, null, null, the request rebuilt from the row: the
// engine's VY_INSTDATA for 96103, its VY_WITEMCMPLT for 96162). Returns the
// command's result.
typedef std::uint32_t (*QZENGINEQDBPROC)(ULONG ulCommand, _jxsocket* pSocket, UWORD uwServerPort,
                                         UWORD uwISCPort, SBYTE* pszServerID, SBYTE* pszClientAddr,
                                         void* lphsParam);

// Object codes of the services.
inline constexpr UWORD kObjCodeLogin = 10;    // svLoginThread
inline constexpr UWORD kObjCodeInit = 20;     // svInitThread
inline constexpr UWORD kObjCodeQueue = 40;    // svQueueThread
inline constexpr UWORD kObjCodeFolder = 55;   // svFolderThread
inline constexpr UWORD kObjCodeDBProc = 60;   // svDBProcThread
inline constexpr UWORD kObjCodeEngine = 96;   // svEngineThread

// Installs the service of an object code (0 to 99); null removes it; other
// codes are ignored.
void SetServiceEntry(UWORD uwObjCode, QZSERVICEPROC fpService);
// The installed service, or null.
QZSERVICEPROC GetServiceEntry(UWORD uwObjCode);

// Installs (null removes) the engine's entry for queue-table rows
// (svEngineThreadQDB).
void SetEngineQDBEntry(QZENGINEQDBPROC fpEntry);
QZENGINEQDBPROC GetEngineQDBEntry();
