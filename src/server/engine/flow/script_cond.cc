// Script conditions: the condition file read and prepared, then sent to the
// script service.
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_settings.h"

std::uint32_t CQZEng::wRunScriptCondition(ULONG ulProcID, ULONG, ULONG, ULONG ulCondSeq, UWORD*,
                                          std::vector<std::vector<ULONG>>* lpConds) {
  if (lpConds != nullptr) lpConds->clear();
  if (GetScriptConditionsEnabled() == 0) {
    xERREX(__FILE__, __LINE__, ulProcID,
           "Script condition %lu met while script conditions are off (qzsystem.ini [SCRIPT] ENABLED): %d = %s\n",
           static_cast<unsigned long>(ulCondSeq), QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
    return QZ_ERROR_NOT_SUPPORTED;
  }
  xERREX(__FILE__, __LINE__, ulProcID, "Script condition %lu: %d = %s\n", static_cast<unsigned long>(ulCondSeq),
         QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
  return QZ_ERROR_NOT_SUPPORTED;
}
