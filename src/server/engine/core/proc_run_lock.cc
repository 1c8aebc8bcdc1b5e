// The run lock of an instance on a session of its own (proc_run_lock.h).
#include "server/engine/core/proc_run_lock.h"

#include <memory>
#include <string>

#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzeng {

std::uint32_t CProcRunLock::Take(const char* szSvrID, unsigned long ulProcID) {
  std::uint32_t rc = side_.Open();
  if (rc == 0) rc = side_.Begin();
  if (rc == 0) {
    const std::string proc = std::to_string(ulProcID);
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(side_.get(), qzq::QUERY_ENG_LOCK_PROC_RUN, {szSvrID, proc.c_str()}, &rs);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "procid=%lu run lock = %d\n", ulProcID, static_cast<int>(rc));
  return rc;
}

void CProcRunLock::Release() {
  if (side_.InTransaction()) side_.Rollback();
}

}  // namespace qzeng
