// Log lines of the statement and procedure handlers and of the substitution
// table, through the system's log writer.
#pragma once

#include <string>

#include "common/runtime/qzpath.h"
#include "server/support/qzlog.h"

#define RDB_ERR(...) xERR(__FILE__, __LINE__, __VA_ARGS__)
#define RDB_INFO(...) xINFO(__FILE__, __LINE__, __VA_ARGS__)
#define RDB_DBG(...) xDBG(1, __FILE__, __LINE__, __VA_ARGS__)
// Lines written for a channel carry its client's log process-instance id.
#define RDB_ERREX(procid, ...) xERREX(__FILE__, __LINE__, procid, __VA_ARGS__)
#define RDB_DBGEX(procid, ...) xDBGEX(1, __FILE__, __LINE__, procid, __VA_ARGS__)

// The program directory ($CORVANE, else the working directory), no trailing '/'.
inline std::string AdapterBinDir() { return GetBinDir(); }
