// Demolition of an instance with its sub-processes, and the dead mark of a
// parent activity on another server, as instance state changes need them
// until the process-completion and cross-server parts of flow execution
// land.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::flow {
namespace {

std::string Text(CEData& data, const char* name) {
  char* value = nullptr;
  if (data.GetFData(name, &value) != 0) return "";
  std::string out = value != nullptr ? value : "";
  VyFree(value);
  return out;
}

}  // namespace
}  // namespace qzeng::flow

std::uint32_t CQZEng::wMultiSendSetDeadMarkActByWT(const char* szParentSvrID, const void*, ULONG ulParentProcID,
                                                   ULONG ulParentActSeq) {
  // Servers of a cluster are not reached yet: the request is recorded in
  // the log and the parent's activity is left to its server.
  xINFOEX(__FILE__, __LINE__, ulParentProcID, "engineSetDeadMarkActivity to [%s] for activity %lu not sent\n",
          szParentSvrID != nullptr ? szParentSvrID : "", ulParentActSeq);
  return 0;
}

std::uint32_t CQZEng::wDemolishProc(ULONG ulProcID) {
  using namespace qzeng::flow;
  const CN2S proc(ulProcID);
  CEData act(this, "Act");
  std::uint32_t rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
  if (rc != 0) return rc;
  CDRecordSet* rs = act.GetDRecordSet();
  const ULONG n = rs != nullptr ? rs->GetRecordCount() : 0;
  for (ULONG i = 0; i < n; ++i) {
    if (act.MoveToPos(i) != 0) continue;
    const std::string sub = Text(act, "SubProcType");
    if (Text(act, "State") != "R" || sub.empty() || sub == "N") continue;
    const std::string subSvr = Text(act, "SubSvrID");
    if (!subSvr.empty() && subSvr != GetSvrID()) {
      // Demolition on another server is not sent yet.
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
      return QZ_ERROR_NOT_SUPPORTED;
    }
    const std::string seq = Text(act, "ActSeq");
    CEData subs(this, "Procs");
    if ((rc = subs.GetRecord(qzq::QUERY_ENG_GET_SUBPROC_OF_ACT, GetSvrID(), proc.GetStr(), seq.c_str(), nullptr)) != 0) {
      return rc;
    }
    CDRecordSet* srs = subs.GetDRecordSet();
    const ULONG m = srs != nullptr ? srs->GetRecordCount() : 0;
    for (ULONG j = 0; j < m; ++j) {
      if (subs.MoveToPos(j) != 0) continue;
      if ((rc = wDemolishProc(std::strtoul(Text(subs, "ProcID").c_str(), nullptr, 10))) != 0) return rc;
    }
  }
  return wSetProcState(ulProcID, 'M');
}
