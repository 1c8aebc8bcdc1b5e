// Stand-in of the work-item lifecycle for the change propagation of running
// instances: making an activity's work items anew for the current
// definition (one open work item per user participant row).
// Replaced when the work-item lifecycle lands.
#include <cstdint>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::data;

// The steps run in a fixed order: the process is checked, the activity is set running again, its
// error is cleared, and then the new rows are built from its participants. A failure ends the
// method at once with the failing step's code.
std::uint32_t CQZEng::wRecreateWitem(ULONG ulProcID, ULONG ulActSeq) {
  QZENG_TRACE(ulProcID, "wRecreateWitem(%lu) START\n", ulActSeq);
  const CN2S proc(ulProcID), actSeq(ulActSeq);
  std::uint32_t rc = 0;
  // The lambda holds rc by reference and logs and returns whatever it contains, so rc must be set
  // before each call. Where a check refuses although the call itself succeeded, the code is
  // assigned by hand first.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  CEData procRow(this, "Procs");
  if ((rc = ReadRows(this, &procRow, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), proc.GetStr()})) != 0) {
    return fail("ReadRows(Procs)");
  }
  if (RowCount(&procRow) == 0 || !MoveTo(&procRow, 0)) {
    rc = QZ_ERROR_INVALID_MSGID;
    return fail("wGetProcRS");
  }
  // A process in one of these three states gets no new work items; the test comes before the
  // activity is touched.
  const std::string state = TextOf(&procRow, "State");
  if (state == "C" || state == "T" || state == "A") {
    rc = QZ_ERROR_ALREADY_FINISHED_PROCESS;
    return fail("wRecreateWitem");
  }
  CEData act(this, "Act");
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_PROC, {GetSvrID(), proc.GetStr()})) != 0) {
    return fail("ReadRows(Act)");
  }
  // The query is keyed by the process alone, so the wanted activity has to be found among its
  // rows. The search also makes it the current row, which the change by current position below
  // depends on.
  if (act.SearchRecord("ActSeq", actSeq.GetStr(), nullptr) != 0) {
    rc = QZ_ERROR_INVALID_ACTSEQ;
    return fail("SearchRecord(ActSeq)");
  }
  // Taken before State is overwritten with "R" below; read later, it would be false and the error
  // recovery would be skipped.
  const bool inError = TextOf(&act, "State") == "E";
  // Entered again: running, without error, the loop count reset.
  if ((rc = act.ModRecordByCurPos(1, "State", "R", "StartDTime", GetSvrTime(), nullptr)) != 0) {
    return fail("CEData::ModRecordByCurPos(Act)");
  }
  CEData stmt(this, "Act");
  if ((rc = stmt.ModRecord(qzq::QUERY_ENG_INIT_ACT_LOOPCNT, GetSvrID(), proc.GetStr(), actSeq.GetStr(), nullptr)) != 0) {
    return fail("ModRecord(401212)");
  }
  if (inError && (rc = wRecoverErrorOccured(ulProcID, ulActSeq, 0)) != 0) return fail("wRecoverErrorOccured");
  CEData prtcp(this, "Prtcp");
  rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_PRTCP_OF_ACT, GetSvrID(), proc.GetStr(), actSeq.GetStr(), nullptr);
  if (rc != 0) return fail("CEData::GetRecord(Prtcp)");
  CEData witem(this, "Witem");
  if ((rc = witem.CreateBlankRSet()) != 0) return fail("CEData::CreateBlankRSet");
  bool any = false;
  const ULONG n = RowCount(&prtcp);
  for (ULONG i = 0; i < n; ++i) {
    // Rows of another type are passed over without an error: participant types U, D, U give two
    // work items.
    if (!MoveTo(&prtcp, i) || TextOf(&prtcp, "Type") != "U") continue;
    ULONG seq = 0;
    if ((rc = wGetNewID(&seq, proc.GetStr(), 1)) != 0) return fail("wGetNewID");
    if ((rc = witem.GetDRecordSet()->AddNew()) != 0) return fail("CDRecordSet::AddNew");
    const std::string who = TextOf(&prtcp, "Prtcp");
    rc = witem.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "WitemSeq", CN2S(seq).GetStr(),
                                 "ActSeq", actSeq.GetStr(), "State", "I", "Prtcp", who.c_str(), "PrtcpType", "U",
                                 "CreationDTime", GetSvrTime(), nullptr);
    if (rc != 0) return fail("CEData::ModRecordByCurPos(Witem)");
    any = true;
  }
  // The new rows are collected in witem and written together here. Without a user participant
  // there is nothing to write, and the result is still 0.
  if (any && (rc = witem.DBSync(1)) != 0) return fail("CEData::DBSync(Witem)");
  QZENG_TRACE(ulProcID, "wRecreateWitem() = 0 END\n");
  return 0;
}
