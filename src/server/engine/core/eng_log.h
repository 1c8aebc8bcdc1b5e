// Trace and error lines of the engine. Trace lines go to the debug channel
// while the engine debug switch (g_uwEngDBG, "_DEBUG_QZENG") is on, with the
// process-instance id the work is done for.
#pragma once

#include <cstdint>
#include <source_location>

#include "common/runtime/qzerror.h"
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

namespace qzeng {

// The name of a code for the log lines ("QZ_..." or "").
inline const char* LoggedCodeName(std::uint32_t rc) {
  const char* name = QZErrorName(rc);
  return name != nullptr ? name : "";
}

// Logs a call that failed (rc non-zero) in the work for an instance, at the
// caller's file and line, with the call's name and the code's; rc.
inline std::uint32_t Logged(ULONG procID, const char* call, std::uint32_t rc,
                            std::source_location at = std::source_location::current()) {
  if (rc != 0) {
    xERREX(at.file_name(), static_cast<int>(at.line()), procID, "%s() = %d = %s\n", call, static_cast<int>(rc),
           LoggedCodeName(rc));
  }
  return rc;
}

// Logs a refusal the engine itself decides, by code and name, at the
// caller's file and line; rc.
inline std::uint32_t Named(ULONG procID, std::uint32_t rc, std::source_location at = std::source_location::current()) {
  xERREX(at.file_name(), static_cast<int>(at.line()), procID, "%d = %s\n", static_cast<int>(rc), LoggedCodeName(rc));
  return rc;
}

}  // namespace qzeng
