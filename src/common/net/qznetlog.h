// The network API's own error and debug logs, the URI splitter of the HTTP
// client and small string helpers that return new strings.
//
// Logs: "/tmp/<real uid>/qznetapi-error.log" receives __error and __info
// lines, "/tmp/<real uid>/qznetapi.log" receives __error, __info and __debug
// lines. A log is written only when its file already exists when the logging
// function is first called in the process.
#pragma once

#include <cstdint>

// Capacity of the buffers that hold a log file name or the temporary path.
constexpr int kQZNetLogPathMax = 512;
constexpr int kQZTempPathMax = 257;

// Lines "<thread id> <timestamp> <E|I|D> <message>". Callers ignore the result.
int __error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int __info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int __debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The current local time "YYYY-MM-DD hh:mm:ss" in the next of ten shared
// slots; valid while fewer than ten further calls happen.
const char* __timestamp();

// Appends one line to fileName when that file exists; nothing otherwise.
void _appendLog(const char* fileName, unsigned long threadId, const char* timeStamp, char cLogType,
                const char* message);

// "<temp path>/<baseName><additionalName>.log" into pszLogFileName
// (kQZNetLogPathMax bytes) and 1 when that file exists; else 0.
int getLogFileNameIfExists(const char* baseName, const char* additionalName, char* pszLogFileName);

// "/tmp/<real uid>" into pszBuffer (kQZTempPathMax bytes), created with mode
// 0700 when missing (and made 0700 when others may enter it). Its length, or
// 0 when it does not exist or is not the real user's directory (the logs are
// then not written).
int _GetTempPath(int nBufferLen, char* pszBuffer);

// Splits an http:// or https:// URI into host (port included) and path.
// 0 (also for a URI that is not HTTP: outputs untouched), 18525 when the URI
// has no path (both outputs null), 2000. The outputs are heap strings (VyFree).
std::uint32_t SplitURI(const char* szURI, int* pbSSL, char** ppszHost, char** ppszURL);

// Position just after the first occurrence of pLookFor[0] in pStart, or null.
const char* Tokenizer(const char* pStart, const char* pLookFor);
// A new copy of the source from the first match of szLookFor at or after
// nStartAt (both lower-cased unless bCaseSensitive), or null.
char* InStr(int nStartAt, const char* szSource, const char* szLookFor, int bCaseSensitive,
            int bInclude);
// A new copy; null for null.
char* QZStrDup(const char* szSource);
// A new copy of the first nPos characters; for nPos <= 0 szString itself.
char* Left(char* szString, int nPos);
// The value of the leading decimal digits; 0 when there are none.
long stol(const char* pBuf);
