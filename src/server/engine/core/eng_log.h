// Trace and error lines of the engine. Trace lines go to the debug channel
// while the engine debug switch (g_uwEngDBG, "_DEBUG_QZENG") is on, with the
// process-instance id the work is done for.
#pragma once

#include "server/dbo/server_util.h"
#include "server/support/qzlog.h"

#define QZENG_TRACE(procID, ...)                                                 \
  do {                                                                           \
    if (g_uwEngDBG) xDBGEX(g_uwEngDBG, __FILE__, __LINE__, (procID), __VA_ARGS__); \
  } while (0)

#define QZENG_DBG(...)                                            \
  do {                                                            \
    if (g_uwEngDBG) xDBG(g_uwEngDBG, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
