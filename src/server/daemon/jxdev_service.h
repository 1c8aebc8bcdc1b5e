// The accept loop of the qzserd worker: every TCP connection carries one
// command whose first five characters are its code; the first two digits
// (the object code) choose the service that reads the rest of the request,
// works and answers. Connections are served by one detached thread each or,
// with server.ini [System] UseThreadPool "TRUE", by a fixed pool of
// [System] ThreadPoolSize threads. While a graceful shutdown is in progress
// only the shutdown probe 10130 is answered (with 1330); every other
// connection is closed unread.
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"
#include "server/support/service_entry.h"

// Pool size when the setting is missing, 0 or not a number, and the largest
// pool made whatever the setting says.
inline constexpr ULONG kDefaultPoolThreads = 200;
inline constexpr ULONG kMaxPoolThreads = 5000;

// The services are installed with SetServiceEntry (server/support/service_entry.h)
// before the accept loop starts; an object code without a service is closed
// without a reply.

// The accept loop over the listening record; never returns.
[[noreturn]] void JxdevServiceProcess(_jxsocket* pSocket);
// Serves one connection (a VyMalloc'ed _jxsocket*, freed here); returns null.
void* Branch_ByCommand(void* _pSocket);
// Body of a pool thread; vyTh is its VY_THREAD slot. Never returns.
void* Branch_ByCommandWithThreadPool(void* vyTh);
// Creates the pool once per process, each thread running fpCallBack with its
// slot. 0, or 2000 when the array or a thread could not be made; the threads
// made before a failure serve (g_ulThreadPoolCnt counts only them).
std::uint32_t InitializeThreadPool(void* (*fpCallBack)(void*));
// Sets g_ulThreadPoolCnt from [System] ThreadPoolSize (default 200): 0, a
// text that is not a whole decimal number, or a count above kMaxPoolThreads
// gives a logged fall-back (200, or kMaxPoolThreads). Returns the count.
ULONG GetNumberOfPoolThread();
// Pool size for a ThreadPoolSize text, with the fall-backs above.
ULONG PoolSizeFromSetting(const char* pszValue);

// The first two characters of the command as a decimal number (0 when they
// are not digits).
UWORD GetObjCode(const char* szCommand);
// The five-character command as a number; false unless all five are digits.
bool ParseCommandCode(const char* szCommand, ULONG* pulCommand);

// Kept for callers of the older frame; they do nothing.
std::uint32_t CacheProcess();
void svrjxfGetServerInfoList();
void AllDownProcess();
