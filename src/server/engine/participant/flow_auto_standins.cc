// Automatic activities that routing runs, as routing needs them until the
// participant and automatic-activity part lands: agent activities answer
// 4207 (QZ_ERROR_NOT_SUPPORTED) with a log line.
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"

namespace {

std::uint32_t NotYet(ULONG procID, const char* call) {
  xERREX(__FILE__, __LINE__, procID, "%s: %d = %s\n", call, QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
  return QZ_ERROR_NOT_SUPPORTED;
}

}  // namespace

std::uint32_t CQZEng::wExecAgentApp(ULONG ulProcID, ULONG, ULONG, CEData*, CEData*) {
  return NotYet(ulProcID, "wExecAgentApp()");
}
