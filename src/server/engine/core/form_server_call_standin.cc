// Forms kept by the form server, as the work-item completion needs them
// until the form-server call of the engine lands: answered with 4207, so a
// completion carrying such a form fails and is rolled back whole.
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wCallFormServer(VY_WITEMCMPLT* lpWitemCmplt, ULONG, char, CEData*) {
  xERREX(__FILE__, __LINE__, lpWitemCmplt != nullptr ? lpWitemCmplt->ulProcID : 0UL, "wCallFormServer(): %d = %s\n",
         QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
  return QZ_ERROR_NOT_SUPPORTED;
}
