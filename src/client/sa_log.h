// The client library's logs. The message log: one process-wide sink chosen
// under one lock while none is open: "/tmp/qzsa.log" when it is a regular
// file of this process's user (opened without following a link, emptied),
// else "qzsa.log" in the log directory the host set (g_szSALogPath), else
// standard output. Every message goes out as whole lines: a prefix written
// by one call and the text by the next are one line. The line writers
// info, error and debug append dated lines to the per-user files
// "/tmp/<uid>/qzsa.log" (debug; info and error too) and
// "/tmp/<uid>/qzsa-error.log" (info and error), decided once per writer
// and process whether they exist (a child made by fork decides anew at its
// first line); the per-user directory is used only when it is the user's
// and closed to others (it is made 0700).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/runtime/qzconsole.h"

// The log directory the host sets (256 bytes, empty until set); read and
// written only under its lock through the two functions below.
extern "C" void SASetLogPath(const char* pszPath);
// Copies the log directory into a buffer of ulSize bytes.
void SAGetLogPath(char* pszPath, std::size_t ulSize);

// The message log. A null format only makes the sink choice.
void SA_LOGErr(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void SA_LOGPrint(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void SA_LOGErrV(const char* pszFormat, va_list ap);
// The sink of the shared layers' console messages (the runtime's, the
// network layer's, the support library's) in the library's process: they
// are messages of the message log, like the library's own.
void SAConsoleToLog(QZConsoleKind kind, const char* fmt, va_list ap);
// The log directory, '/' and "qzsa.log" when a directory is set, else "".
void SAUTIL_GetLogFile(char* szFileName, std::size_t ulSize);

// The line writers (letters I, E, D).
void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The per-user directory "/tmp/<uid>" into the buffer, made 0700 when
// missing; its length, or 0 when it is missing, not the user's, or open to
// others.
int _GetTempPath(std::size_t nBufferLen, char* pszBuffer);
// "<per-user directory>/<base><additional>.log" into the buffer; 1 when
// that file exists, else 0.
int getLogFileNameIfExists(const char* baseName, const char* additionalName, char* pszLogFileName,
                           std::size_t ulSize);
// The local time as "%04d-%02d-%02d %02d:%02d:%02d", in a buffer of the
// calling thread (valid until its next call).
const char* timestamp();

// Two-piece error messages of the library: the prefix "ERR  %lu %s(%d): "
// (thread id, source file, line) and the message.
#define SA_ERR(...)                                                                 \
  do {                                                                              \
    SA_LOGErr("ERR  %lu %s(%d): ", SAThreadId(), QZSourceName(__FILE__), __LINE__); \
    SA_LOGErr(__VA_ARGS__);                                                         \
  } while (0)
unsigned long SAThreadId();
