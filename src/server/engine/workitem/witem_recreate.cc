// Re-creation of an activity's work items: its open items end as dead,
// then the activity is entered again as routing enters it (running, error marks cleared, the loop counts of
// the transitions onward reset) and its work items are made anew for the
// current participant definitions. Runs in the caller's transaction.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;
using qzeng::data::ReadRows;

namespace {

using qzeng::Logged;

}  // namespace

std::uint32_t CQZEng::wRecreateWitem(ULONG ulProcID, ULONG ulActSeq) {
  QZENG_TRACE(ulProcID, "wRecreateWitem(%lu) START\n", ulActSeq);
  const std::string svr = GetSvrID(), proc = std::to_string(ulProcID), seq = std::to_string(ulActSeq);
  CEData procs(this, "Procs"), act(this, "Act"), trans(this, "Trans");
  VY_PROCARG arg{};
  arg.uwCmpltBy = 1;
  arg.uwIsCreateInstance = 0;
  arg.ulProcID = ulProcID;
  arg.ulActSeq = ulActSeq;
  arg.lpcEDataProc = &procs;
  arg.lpcEDataAct = &act;
  arg.lpcEDataTrans = &trans;
  std::uint32_t rc = ReadRows(this, &procs, qzq::QUERY_ENG_GET_PROCS, {svr, proc});
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401000)", rc);
  if (Rows(&procs) == 0 || procs.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID => [%lu]\n", ulProcID);
    return QZ_ERROR_INVALID_MSGID;
  }
  const char procState = Ch(&procs, "State");
  if (procState == 'C' || procState == 'T' || procState == 'A') {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID => [%lu]\n", ulProcID);
    return QZ_ERROR_ALREADY_FINISHED_PROCESS;
  }
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_PROC, {svr, proc})) != 0) {
    return Logged(ulProcID, "CEData::GetRecord(401103)", rc);
  }
  if (FindAct(&act, ulActSeq) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID = [%lu], ulActSeq = [%lu]\n", ulProcID, ulActSeq);
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  // The open items made before end as dead, without their deadlines, so
  // no member holds an old item beside the new one.
  if ((rc = EndOpenWitems(this, ulProcID, ulActSeq, true, true)) != 0) return rc;
  const char type = Ch(&act, "Type");
  const char state = Ch(&act, "State");
  if (state == 'E' || state == 'R' || state == 'V') {
    if ((rc = act.ModRecordByCurPos(1, "State", "N", nullptr)) != 0) {
      return Logged(ulProcID, "CEData::ModRecordByCurPos(Act)", rc);
    }
  }
  if ((rc = wRecoverErrorOccured(ulProcID, ulActSeq, 0)) != 0) return Logged(ulProcID, "wRecoverErrorOccured", rc);
  if ((rc = ReadRows(this, &trans, qzq::QUERY_ENG_GET_TRANS_OF_PROC, {svr, proc})) != 0) {
    return Logged(ulProcID, "CEData::GetRecord(401200)", rc);
  }
  procs.MoveToPos(0);
  if ((rc = InsertWNotifyDataProcess(&procs)) != 0) return Logged(ulProcID, "InsertWNotifyDataProcess", rc);
  // One routing step on the activity alone, with a visited slot per row.
  auto flow = std::make_unique<VY_FLOWCTLDATA>();
  std::memset(flow.get(), 0, sizeof(VY_FLOWCTLDATA));
  std::vector<VY_VISITACT> visits(Rows(&act) > 0 ? Rows(&act) : 1, VY_VISITACT{});
  flow->ulStartActSeq = ulActSeq;
  flow->ulMaxTraverseCnt = 1;
  flow->lpVisitAct = visits.data();
  flow->ulVisitActMax = static_cast<std::uint32_t>(visits.size());
  if ((rc = FindAct(&act, ulActSeq)) != 0) return Logged(ulProcID, "FindAct", QZ_ERROR_INVALID_ACTSEQ);
  char now = Ch(&act, "State", 'N');
  if ((rc = wSetStateofAct(flow.get(), &arg, 'N', 'N', &now, 1)) != 0) return Logged(ulProcID, "wSetStateofAct", rc);
  // The rest of the request stays in one transaction.
  m_uwTransDivFlag = 0;
  if ((rc = wInitializeTransLoopCnt(ulProcID, ulActSeq, 0, &act, &trans)) != 0) {
    return Logged(ulProcID, "wInitializeTransLoopCnt", rc);
  }
  if ((rc = wUpdateActAndTrans(&act, &trans)) != 0) return Logged(ulProcID, "wUpdateActAndTrans", rc);
  if ((rc = FindAct(&act, ulActSeq)) != 0) return Logged(ulProcID, "FindAct", QZ_ERROR_INVALID_ACTSEQ);
  if ((rc = wCreateWitem(&arg, type == 'R' ? ID_ACT_DOAPP_ADHOC : ID_ACT_DOAPP, nullptr)) != 0) {
    return Logged(ulProcID, "wCreateWitem", rc);
  }
  QZENG_TRACE(ulProcID, "wRecreateWitem() = 0 END\n");
  return 0;
}
