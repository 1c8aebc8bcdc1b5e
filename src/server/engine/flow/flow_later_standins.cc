// What routing calls of the engine parts that are not there yet: each
// answers 4207 (QZ_ERROR_NOT_SUPPORTED) with a log line naming the call.
// Each is replaced where its part lands.
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"

using namespace qzeng::flow;

namespace {

std::uint32_t NotYet(ULONG procID, const char* call) {
  xERREX(__FILE__, __LINE__, procID, "%s: %d = %s\n", call, QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
  return QZ_ERROR_NOT_SUPPORTED;
}

}  // namespace

std::uint32_t CQZEng::wCallQInterfaceForOut(ULONG, VY_PROCARG* lpProcArg, UWORD*) {
  return NotYet(lpProcArg->ulProcID, "wCallQInterfaceForOut()");
}
