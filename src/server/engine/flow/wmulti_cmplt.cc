// Completion of a waiting parent activity on another server.
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wMultiSendCompleteActivityByWT(const char* szParentSvrID, SERVERINFO*, VY_ACTCMPLT* lpActCmplt,
                                                     VY_SPROCDATA*) {
  // Not reached yet: the parent's server is not told.
  xERREX(__FILE__, __LINE__, lpActCmplt->ulProcID, "engineCompleteActivity to [%s]: %d = %s\n",
         szParentSvrID != nullptr ? szParentSvrID : "", QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
  return QZ_ERROR_NOT_SUPPORTED;
}
