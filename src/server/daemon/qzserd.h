// The server daemon qzserd: command line, process-wide start values, the PID
// file, detaching and the restart watchdog. The launcher prepares everything
// its workers inherit, detaches and becomes the watchdog; the watchdog forks
// one worker at a time and replaces it one second after it ends. Only the
// worker starts threads (the accept loop of jxdev_service.h).
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"  // g_szServerID: this server's id, set by the initialisation

// The version switch prints the product version that 55980 also answers.
inline constexpr const char* kQzserdVersion = QZ_PRODUCT_VERSION;
inline constexpr const char* kQzserdPIDFile = "qzserd.pid";
inline constexpr const char* kQzserdShutdownFile = "qzserd.shutdown";
inline constexpr const char* kQzserdDebugSwitch = "_DEBUG_QZSERD";
inline constexpr const char* kQzserdUsage = "Usage : qzserd -s <qzserdport> -m <iscport>\n";

// Start modes (-c, -d, -w, -x, -x...). Only 0 changes what the worker does:
// it initialises and exits.
inline constexpr UWORD kQzserdModeInitOnly = 0;
inline constexpr UWORD kQzserdModeDefault = 100;

// Process-wide values set at start-up and read by the whole daemon.
extern UWORD g_uwServerPort;   // -s; 0 lets the system choose the port
extern UWORD g_uwISCPort;      // -m
extern int fDebug;             // 1 while "_DEBUG_QZSERD" exists at start-up
extern UWORD g_uwClearTmpMode; // server.ini [System] ClearTemp is "TRUE" (no part of the server acts on it)

// Parses the switches of argv[1..count-1] into the ports and *mode (100
// unless a switch says otherwise). An unknown switch prints
// "Unknown mode: %s\n" and ends the process with status 1; -s or -m without
// a value prints the usage line and ends it with status 1. Returns 0.
std::uint32_t GetPort(UWORD count, char** argv, UWORD* mode);

// The command line's check that comes before anything of the installation
// is read (the cipher keys, server.ini): true for "-ver..." as the first
// argument or switches GetPort accepts; otherwise false after printing what
// GetPort prints for them (the usage line or "Unknown mode: ...").
bool QzserdCommandLineIsValid(int argc, char** argv);

// Writes "qzserd.pid" in the program directory anew (mode 0644): the calling
// process's id as "%10u", exactly 10 bytes. 0, or 1000 when it cannot be
// created or written.
std::uint32_t WriteJxserdPID();

// Start values and the busy-request count of the worker. Returns 0.
std::uint32_t InitQzserd();
// Reads server.ini [System] ClearTemp (default "False"). Returns 0.
std::uint32_t GetInitValue();

// The daemon is built without SSL: every socket record carries SSL flag 0.
std::uint32_t CheckSSL(_jxsocket* pSocket);
std::uint32_t SSLInit(_jxsocket* pSocket);
std::uint32_t SSLExit(_jxsocket* pSocket);

// The server initialisation a program runs in each worker before the
// accept loop (QZInit of the program's services): it learns g_szServerID;
// a non-zero result ends the worker with status 1.
typedef std::uint32_t (*QZINITPROC)();

// The whole program with its server initialisation fpQZInit (null: none,
// for test builds of the frame alone). Returns 0 after the version switch;
// every other path ends the process (exit) or serves for ever.
int QzserdMain(int argc, char** argv, QZINITPROC fpQZInit);
