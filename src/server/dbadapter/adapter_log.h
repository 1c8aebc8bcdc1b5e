// Log lines of the statement and procedure handlers and of the substitution
// table, through the system's log writer. Every line is masked before it is
// written (MaskSecretsInText): no whole session key or password hash reaches
// the log at any level, whatever the values, statements or database texts
// in it.
#pragma once

#include <string>

#include "common/runtime/qzpath.h"
#include "common/runtime/qztypes.h"
#include "server/support/qzlog.h"

// Formats one line and writes it masked under the category ("ERR", "INFO",
// "DBG"); procid 0 gives none. Returns what the log writer returns.
int RdbLogLine(const char* category, const char* file, int line, ULONG procid, const char* format, ...)
    QZ_LOG_PRINTF(5, 6);

#define RDB_ERR(...) RdbLogLine("ERR", __FILE__, __LINE__, 0, __VA_ARGS__)
#define RDB_INFO(...) RdbLogLine("INFO", __FILE__, __LINE__, 0, __VA_ARGS__)
#define RDB_DBG(...) RdbLogLine("DBG", __FILE__, __LINE__, 0, __VA_ARGS__)
// Lines written for a channel carry its client's log process-instance id.
#define RDB_ERREX(procid, ...) RdbLogLine("ERR", __FILE__, __LINE__, procid, __VA_ARGS__)
#define RDB_DBGEX(procid, ...) RdbLogLine("DBG", __FILE__, __LINE__, procid, __VA_ARGS__)

// The program directory ($CORVANE, else the working directory), no trailing '/'.
inline std::string AdapterBinDir() { return GetBinDir(); }
