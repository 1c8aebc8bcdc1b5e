// The database adapter program qzoraexe: settings and command line, the FIFO
// directory tree, detaching, the restart watchdog, the daemon processes and
// the accept loop of each daemon.
#pragma once

#include <cstdint>

inline constexpr const char* kOraExeVersion = "12.4.0.0002.00";

// Process-wide values, set once at start-up.
extern std::uint32_t g_ulMaxDBConnection;
extern std::uint32_t g_ulMaxThreadCnt;
extern std::uint32_t g_ulMaxRecordCntPerRowSet;
extern std::uint32_t g_ulTotalMaxRecordCnt;
extern std::uint32_t g_ulHardMaxRecordCnt;
extern std::int32_t g_iDaemonCnt;
extern char g_szPipeName[129];
extern char g_szUniquePipeName[129];
extern char g_szPipePort[10];
extern std::uint32_t g_ulListenPortNo;
extern bool g_bIsPipe;
extern bool g_bIsParentProcess;
extern bool g_bServiceMode;
extern std::uint16_t g_uwIsPublicPipeDaemon;

// Reads server.ini [system] (NUM_DB_CONNECTION, NUM_THREAD_CONNECTION, the
// three row limits, NUM_DAEMON_COUNT), sets the defaults and applies the
// switches -c -d -k -m -p -s -v -w -x. With argc 1 service mode is set.
// szVersion receives kOraExeVersion when -v was given. Returns 0.
int CheckParam(int argc, char** argv, std::uint32_t* pulSessionCnt, std::uint32_t* pulThreadCnt,
               char* szUniquePipeName, std::uint32_t* pulPortNo, char* szPipeName, char* szVersion,
               bool* pbServiceMode, std::int32_t* piDaemonCnt);

// Forks daemons 1 to count-1; each child takes its FIFO name (pipe name,
// suffix, ".%d") or port (base + i) and returns at once; the parent returns
// after the last fork. Returns 0.
int SpawnNDaemonProcess(const char* programPath, std::int32_t daemonCount,
                        std::uint32_t sessionCount, std::uint32_t threadBound, const char* pipeName,
                        bool bIsPipe, std::uint32_t basePort);

// The accept loop of a daemon; never returns.
[[noreturn]] void MainThread();

// The whole program; returns only when start-up fails or the version was
// printed (the exit status).
int OraExeMain(int argc, char** argv);
