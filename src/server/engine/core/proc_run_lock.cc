// The run lock of an instance on a completion's own session (proc_run_lock.h).
#include "server/engine/core/proc_run_lock.h"

#include <memory>
#include <string>

#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzeng {

std::uint32_t TakeProcRunLock(CDConnection* own, const char* szSvrID, unsigned long ulProcID) {
  const std::string proc = std::to_string(ulProcID);
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(own, qzq::QUERY_ENG_HOLD_PROC_RUN, {szSvrID, proc.c_str()}, &rs);
  if (rc != 0) xERR(__FILE__, __LINE__, "procid=%lu run lock = %d\n", ulProcID, static_cast<int>(rc));
  return rc;
}

}  // namespace qzeng
