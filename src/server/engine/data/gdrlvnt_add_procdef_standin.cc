// Global and definition-wide variables of a new definition, as registration
// needs it until the process-data code of those scopes exists: the
// definition's own rows are all there is, nothing shared is created.
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wUpdateGDRlvntDataArrayItemByAddProcDef(CEXMLFc*, ULONG ulOrgProcDefID, ULONG ulProcDefID,
                                                             char bEnvType) {
  QZENG_TRACE(GetLogProcID(), "wUpdateGDRlvntDataArrayItemByAddProcDef(%lu, %lu, %c): no shared rows\n",
              ulOrgProcDefID, ulProcDefID, bEnvType);
  return 0;
}
