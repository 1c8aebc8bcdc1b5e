// Diagnostics of every program: categorised lines ("INFO", "ERR", "DBG") with
// process, thread, time stamp, module text and source position; raw lines;
// the per-process log; the restart history; per-module debug switches.
//
// Lines go to the daily log named by server.ini [system] LEAVE_LOG_FILE (the
// local date inserted before the extension), or to standard output when that
// setting is empty. Each line is formatted whole and written with one append
// write, so lines of threads and processes sharing a log never mix. Logging
// never fails its caller. Secrets (passwords, keys) must never be passed here.
#pragma once

#include <sys/time.h>

#include <cstdarg>

#include "common/runtime/qztypes.h"

#define QZ_LOG_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

// Size of the message buffer used when the caller gives no maximum length.
constexpr int QZ_LOG_MESSAGE_BUFFER = 12288;
// Version shown by DisplayVersionString when the caller gives none.
constexpr const char* QZ_PRODUCT_VERSION = "12.4.0.0002.00";

// Categorised lines. The EX forms carry a process-instance id ("procid=%lu");
// the forms with nMaxBufferLen allow messages longer than the standard buffer.
int xINFO(const char* szSourceFileName, int nSourceLineNo, const char* lpszFormat, ...) QZ_LOG_PRINTF(3, 4);
int xINFO(const char* szSourceFileName, int nSourceLineNo, int nMaxBufferLen, const char* lpszFormat, ...)
    QZ_LOG_PRINTF(4, 5);
int xERR(const char* szSourceFileName, int nSourceLineNo, const char* lpszFormat, ...) QZ_LOG_PRINTF(3, 4);
int xERR(const char* szSourceFileName, int nSourceLineNo, int nMaxBufferLen, const char* lpszFormat, ...)
    QZ_LOG_PRINTF(4, 5);
int xDBG(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, const char* lpszFormat, ...)
    QZ_LOG_PRINTF(4, 5);
int xDBG(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, int nMaxBufferLen,
         const char* lpszFormat, ...) QZ_LOG_PRINTF(5, 6);

int xINFOEX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, const char* lpszFormat, ...)
    QZ_LOG_PRINTF(4, 5);
int xINFOEX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, int nMaxBufferLen,
            const char* lpszFormat, ...) QZ_LOG_PRINTF(5, 6);
int xERREX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, const char* lpszFormat, ...)
    QZ_LOG_PRINTF(4, 5);
int xERREX(const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, int nMaxBufferLen,
           const char* lpszFormat, ...) QZ_LOG_PRINTF(5, 6);
int xDBGEX(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID,
           const char* lpszFormat, ...) QZ_LOG_PRINTF(5, 6);
int xDBGEX(UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo, ULONG ulProcID, int nMaxBufferLen,
           const char* lpszFormat, ...) QZ_LOG_PRINTF(6, 7);

// A debug line is written only at a level above 0: callers pass their debug
// level (0 while their switch is off) or test it first and pass 1. Called by
// name, the two forms test the level before anything else is evaluated, so
// the arguments of a line that is not written (texts built, getpid, a
// switch looked up) cost nothing; (xDBG)(...) calls the function itself.
#define xDBG(uwLogLevel, ...) ((uwLogLevel) ? (xDBG)(static_cast<UWORD>(uwLogLevel), __VA_ARGS__) : 0)
#define xDBGEX(uwLogLevel, ...) ((uwLogLevel) ? (xDBGEX)(static_cast<UWORD>(uwLogLevel), __VA_ARGS__) : 0)

// The general form: any category text. ulProcID 0 means none given.
int xLOG(const char* lpszCategory, UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo,
         ULONG ulProcID, const char* lpszFormat, ...) QZ_LOG_PRINTF(6, 7);
int xLOG(const char* lpszCategory, UWORD uwLogLevel, const char* szSourceFileName, int nSourceLineNo,
         ULONG ulProcID, int nMaxBufferLen, const char* lpszFormat, ...) QZ_LOG_PRINTF(7, 8);

// Raw lines: the formatted text alone, to the daily log or standard output.
// LOGFixed returns 1 when written, 0 for a null format or an unopenable log.
int LOGFixed(ULONG ulCategory, UWORD uwLogLevel, const char* lpszFormat, va_list marker);
int LOGPrint(ULONG ulCategory, const char* lpszFormat, ...) QZ_LOG_PRINTF(2, 3);
int LOGPrint(const char* lpszFormat, ...) QZ_LOG_PRINTF(1, 2);
int LOGErr(ULONG ulCategory, const char* lpszFormat, ...) QZ_LOG_PRINTF(2, 3);
int LOGErr(const char* lpszFormat, ...) QZ_LOG_PRINTF(1, 2);
// Written only while server.ini [system] LOG_MESSAGE is not "FALSE"; else 1.
int LOGMsg(ULONG ulCategory, const char* lpszFormat, ...) QZ_LOG_PRINTF(2, 3);
int LOGMsg(const char* lpszFormat, ...) QZ_LOG_PRINTF(1, 2);
// Written only while server.ini [system] LOG_PERFORMANCE is "TRUE"; else 1.
int LOGPerformance(ULONG ulCategory, const char* lpszFormat, ...) QZ_LOG_PRINTF(2, 3);
int LOGPerformance(const char* lpszFormat, ...) QZ_LOG_PRINTF(1, 2);
int GetLOGMsgFlag();
int GetLOGPerformanceFlag();

// Per-process log "<program dir>/../logs/process.log"; 1 written, 0 not.
int ProcessLOGFixed(ULONG ulCategory, UWORD uwLogLevel, const char* lpszFormat, va_list marker);
int ProcessLOGPrint(const char* lpszFormat, ...) QZ_LOG_PRINTF(1, 2);

// Appends "<module> restarted <ctime text>\n" to "<program dir>/runhistory.log".
void SaveRestartLog(const char* lpszModuleName);

// Module text carried by log-file lines: "name " or "name info " where info
// is the part of pszAdditionalInfo after its last backslash.
void SetMainModuleString(const char* pszMainModuleString);
void SetMainModuleString(const char* pszMainModuleString, const char* pszAdditionalInfo);
const char* GetMainModuleString();

// The first line of "<program dir>/../VERSION.txt" and a blank, for the
// category "ERR" only; "" otherwise.
const char* GetProductVersionString(const char* lpszCategory);
// Today's daily log path into a 257-character buffer; "" without a daily log.
char* GetLogFile(char* lpszFileName);
// Raw line "<module>: <version>\n".
void DisplayVersionString(const char* pszModule, const char* pszVersion);

// 1 while the file <program dir>/<s> exists, tested at every call (a file
// made or removed is seen by the next call); 0 otherwise.
int GetDebugFlag(const char* s);

// Elapsed-time text of the START/END debug lines: "%3d.%06d", "over 999"
// from 1000 seconds, "under 0" when the clock went back. buf holds 32 bytes.
char* GetElapsedTimeText(const struct timeval& start, const struct timeval& end, char* buf);

void SetThreadLocalProcID(ULONG ulProcID);
ULONG GetThreadLocalProcID();
void SetServiceMode(int bMode);
void SetLogLevel(UWORD uwLogLevel);
