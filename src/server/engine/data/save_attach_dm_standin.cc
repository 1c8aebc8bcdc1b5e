// Carrying attachment changes on to the document-management servers, as the
// attachment code needs it until the document-management save exists: the
// changes are logged and nothing is sent (the attachments stay local).
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wSaveAttachToDM(ULONG ulProcID, ULONG ulActSeq, VY_DMATTFILE*, ULONG ulDMAttFileCnt) {
  xINFOEX(__FILE__, __LINE__, GetLogProcID(), "wSaveAttachToDM(%lu, %lu): %lu change(s) not sent\n", ulProcID,
          ulActSeq, ulDMAttFileCnt);
  return 0;
}
