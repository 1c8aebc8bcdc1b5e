// Requests that change an instance in more than one commit (a synchronous
// work-item completion, the start of an instance) and the recovery of those
// that were cut off. Such a request takes the shared road lock of its
// instance on its own session, writes its row of table roadhold with its
// first commit and removes it with its last one. A server worker, adapter
// or database that dies in between ends the session and with it the lock,
// and leaves the row: the recovery takes the rows whose lock no session
// holds and ends each request as its own failure road would have ended it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

const char* Column(CDRecordSet& rs, const char* name) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  return v != nullptr ? v : "";
}

ULONG Number(CDRecordSet& rs, const char* name) {
  return static_cast<ULONG>(std::strtoul(Column(rs, name), nullptr, 10));
}

struct CutRoad {
  char road = 'W';
  // actSeq the activity to mark; recorded the activity sequence of the row.
  ULONG procID = 0, witemSeq = 0, actSeq = 0, recorded = 0;
  bool itemOpen = false;
  // The instance has finished or is no longer there: nothing is marked.
  bool procGone = false;
};

const char* RoadName(char road) {
  switch (road) {
    case 'W': return "a work-item completion";
    case 'S': return "a start";
    default: return "an activity completion";
  }
}

}  // namespace

std::uint32_t CQZEng::wHoldRoad(ULONG ulProcID) {
  const std::string proc = std::to_string(ulProcID);
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(this, qzq::QUERY_ENG_HOLD_ROAD, {GetSvrID(), proc.c_str()}, &rs);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "road lock = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wPutRoad(ULONG ulProcID, char cRoad, ULONG ulWitemSeq, ULONG ulActSeq) {
  const std::string proc = std::to_string(ulProcID), witem = std::to_string(ulWitemSeq),
                    act = std::to_string(ulActSeq);
  const char road[2] = {cRoad, '\0'};
  const std::uint32_t rc = RunCatalogueQuery(
      this, qzq::QUERY_ENG_PUT_ROAD, {GetSvrID(), proc.c_str(), road, witem.c_str(), act.c_str(), GetSvrTime()},
      nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "Exec(401725) = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wEndRoad(ULONG ulProcID, char cRoad, ULONG ulWitemSeq, ULONG ulActSeq) {
  const std::string proc = std::to_string(ulProcID), witem = std::to_string(ulWitemSeq),
                    act = std::to_string(ulActSeq);
  const char road[2] = {cRoad, '\0'};
  const std::uint32_t rc = RunCatalogueQuery(this, qzq::QUERY_ENG_END_ROAD,
                                             {GetSvrID(), proc.c_str(), road, witem.c_str(), act.c_str()}, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "Exec(401727) = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wEndRoadAlone(ULONG ulProcID, char cRoad, ULONG ulWitemSeq, ULONG ulActSeq) {
  std::uint32_t rc = BeginTrans(0, 0);
  if (rc == 0) rc = wEndRoad(ulProcID, cRoad, ulWitemSeq, ulActSeq);
  return EndTrans(rc, 0, 0);
}

void CQZEng::EndFailedStartRoad(ULONG ulProcID) {
  CQZEng last(GetConnData());
  std::uint32_t rc = last.Start(1, 1, 0);
  if (rc == 0) {
    const std::string proc = std::to_string(ulProcID);
    rc = RunCatalogueQuery(&last, qzq::QUERY_ENG_END_FAILED_ROAD, {GetSvrID(), proc.c_str()}, nullptr);
  }
  rc = last.End(rc, 0, 0, -1);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "Exec(401731) = %d\n", static_cast<int>(rc));
}

std::uint32_t CQZEng::RecoverCutRoads() {
  // The scan's transaction holds the road locks of the instances it found
  // until every one of them is ended: a request that begins on one of them
  // meanwhile waits and then finds the ended state.
  std::uint32_t rc = Start(1, 1, 1);
  std::vector<CutRoad> roads;
  if (rc == 0) {
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(this, qzq::QUERY_ENG_GET_CUT_ROADS, {GetSvrID()}, &rs);
    if (rc == 0 && rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) {
      while (!rs->GetEOF()) {
        CutRoad r;
        r.procID = Number(*rs, "procid");
        r.road = Column(*rs, "road")[0];
        r.witemSeq = Number(*rs, "witemseq");
        r.actSeq = Number(*rs, "actseq");
        r.recorded = Number(*rs, "recorded");
        const char* state = Column(*rs, "witemstate");
        r.itemOpen = r.road == 'W' && state[0] != '\0' && std::strchr("IRPV", state[0]) != nullptr;
        const char* proc = Column(*rs, "procstate");
        r.procGone = proc[0] == '\0' || std::strchr("CTA", proc[0]) != nullptr;
        // A start whose instance holds no start activity has nothing to mark.
        if (r.actSeq == 0) r.procGone = true;
        roads.push_back(r);
        if (rs->MoveNext() != 0) break;
      }
    }
    if (rc != 0) xERR(__FILE__, __LINE__, "Exec(401729) = %d\n", static_cast<int>(rc));
  }
  std::uint32_t failed = 0;
  for (const CutRoad& r : roads) {
    CQZEng fix(GetConnData());
    std::uint32_t done = fix.Start(0, 1, 0);
    // Cut off before the item's state committed (or its instance has
    // finished or is gone meanwhile): nothing of the request stands but the
    // user's data, so nothing is marked. Otherwise the activity, the item
    // and the instance are marked in error as the request's own failure
    // would have marked them.
    const bool mark = !(r.itemOpen || r.procGone);
    if (done == 0 && mark) {
      done = fix.wSetErrorOccured(r.procID, r.actSeq, r.road == 'W' ? r.witemSeq : 0, nullptr,
                                  static_cast<int>(QZ_ERROR_TIMEOUT));
    }
    // Then the completion's mark (the item is open again for its next
    // completion) and the record go together.
    if (done == 0) done = fix.BeginTrans(0, 0);
    if (done == 0 && r.road == 'W') {
      const std::string proc = std::to_string(r.procID), witem = std::to_string(r.witemSeq);
      done = RunCatalogueQuery(&fix, qzq::QUERY_ENG_CLEAR_WITEM_ONASYNC, {GetSvrID(), proc.c_str(), witem.c_str()},
                               nullptr);
    }
    if (done == 0) done = fix.wEndRoad(r.procID, r.road, r.witemSeq, r.recorded);
    done = fix.EndTrans(done, 0, 0);
    if (done == 0 && mark) {
      xINFO(__FILE__, __LINE__,
            "ProcID=%lu ActSeq=%lu WitemSeq=%lu: %s was cut off; the activity and the instance are marked in "
            "error (%d).\n",
            r.procID, r.actSeq, r.witemSeq, RoadName(r.road), static_cast<int>(QZ_ERROR_TIMEOUT));
    } else if (done == 0) {
      xINFO(__FILE__, __LINE__, "ProcID=%lu ActSeq=%lu WitemSeq=%lu: %s was cut off %s; %s.\n", r.procID,
            r.recorded, r.witemSeq, RoadName(r.road),
            r.itemOpen ? "before the work item completed" : "after its instance had finished",
            r.road == 'W' ? "the asynchronous-completion mark was cleared" : "nothing was left to mark");
    }
    fix.End(done, 0, 0, -1);
    if (done != 0) {
      xERR(__FILE__, __LINE__, "ProcID=%lu WitemSeq=%lu: recovery of a cut-off request = %d\n", r.procID, r.witemSeq,
           static_cast<int>(done));
      if (failed == 0) failed = done;
    }
  }
  rc = End(rc, 0, 0, -1);
  return rc != 0 ? rc : failed;
}
