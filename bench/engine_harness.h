// What the benchmarks of the engine share beside the harness: the identity
// an engine object of this process acts with, and the member rows the
// instances need.
#pragma once

#include <cstdio>
#include <string>

#include "harness.h"
#include "server/engine/core/qzeng.h"

namespace qzbench {

// The user `usr` on the server `svrid` (with a login name when one is given).
inline VY_CONNDATA EngineIdentity(const std::string& svrid, const char* usr = "0000000042",
                                  const char* realLogin = nullptr) {
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", svrid.c_str());
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", usr);
  if (realLogin != nullptr) std::snprintf(id.szRealUsrLoginID, sizeof id.szRealUsrLoginID, "%s", realLogin);
  return id;
}

// One iteration of an engine comparison: the figure from t0 to t1 and the
// floor from t2 to t3 added when the floor's libpq work succeeded (ok);
// otherwise the run is skipped with the connection's message and false
// returned, and the caller leaves its loop.
inline bool AddOrSkip(Comparison& cmp, benchmark::State& state, bool ok, PGconn* pq, Clock::time_point t0,
                      Clock::time_point t1, Clock::time_point t2, Clock::time_point t3) {
  if (!ok) {
    state.SkipWithError(("libpq transaction failed: " + std::string(PQerrorMessage(pq))).c_str());
    return false;
  }
  cmp.Add(Seconds(t0, t1), Seconds(t2, t3));
  return true;
}

// A user member `id` named `name`; false with the reason otherwise.
inline bool PqAddUser(const std::string& id, const char* name, std::string* why) {
  PGconn* pq = PqConnect();
  const bool ok = PQstatus(pq) == CONNECTION_OK &&
                  PqRun(pq, "insert into member (memberid, name, type, state) values ($1, $2, 'U', 'N')",
                        {id.c_str(), name});
  if (!ok) *why = "cannot add the member: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

// By hand over libpq, inside the caller's transaction, what routing from
// activity 1 of an instance to the wait activity 2 writes: activity 1
// locked and completed with its event, its transition taken, the join
// checked, activity 2 started with its event.
inline bool PqRouteFirstToSecond(PGconn* pq, const char* s, const std::string& p) {
  bool ok = true;
  ok = ok && PqRun(pq, "select state from act where svrid = $1 and procid = $2 and actseq = 1 for update",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "update act set state = 'C', prestate = orgstate, orgstate = 'C', cmpltdtime = '2024/01/01 "
                   "00:00:00', loopcnt = loopcnt + 1, cmpltcnt = cmpltcnt + 1 where svrid = $1 and procid = $2 and "
                   "actseq = 1",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, witemappseq, "
                   "eventerrcode) values ($1, 'A', 'C', '2024/01/01 00:00:00', '0000000000', $2, 1, 0, 0, 0)",
                   {p.c_str(), s});
  ok = ok && PqRun(pq, "update trans set state = 'C', loopcnt = 1 where svrid = $1 and procid = $2 and fromnode = 1",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "select count(*) from trans where svrid = $1 and procid = $2 and tonode = 2 and state <> 'C'",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "update act set state = 'R', prestate = orgstate, orgstate = 'R', startdtime = '2024/01/01 "
                   "00:00:00' where svrid = $1 and procid = $2 and actseq = 2 and loopcnt = 0 and orgstate = 'N'",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, witemappseq, "
                   "eventerrcode) values ($1, 'A', 'W', '2024/01/01 00:00:00', '0000000000', $2, 2, 0, 0, 0)",
                   {p.c_str(), s});
  return ok;
}

}  // namespace qzbench
