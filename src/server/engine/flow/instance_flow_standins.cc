// The dead mark of a parent activity on another server, as instance state
// changes need it until the cross-server part of flow execution lands.
#include <cstdint>

#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wMultiSendSetDeadMarkActByWT(const char* szParentSvrID, const void*, ULONG ulParentProcID,
                                                   ULONG ulParentActSeq) {
  // Servers of a cluster are not reached yet: the request is recorded in
  // the log and the parent's activity is left to its server.
  xINFOEX(__FILE__, __LINE__, ulParentProcID, "engineSetDeadMarkActivity to [%s] for activity %lu not sent\n",
          szParentSvrID != nullptr ? szParentSvrID : "", ulParentActSeq);
  return 0;
}
