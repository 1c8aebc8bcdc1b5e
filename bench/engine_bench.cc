// Engine requests per second through the whole database path (an engine
// object per request, its own DB-channel session and transaction, the real
// qzoraexe daemon and PostgreSQL), each beside the same work done with
// libpq directly in the same run:
//   request        Start, one new id, one catalogue update, one audit
//                  event, End (commit); beside one hand-written SQL
//                  transaction of the same state change on one libpq
//                  connection
//   id_other_conn  one id reserved on another connection in a transaction
//                  of its own (wGetNewIDByOtherConn); beside a direct call
//                  of sp_get_id
//   queue_seq      one queue sequence number (a reservation of 1000 on
//                  another connection for every 1000th); beside a direct
//                  call of sp_get_id
// Counters: ratio = engine time / libpq time for the same work (1 = no
// cost), libpq_per_s = operations per second of the libpq path. Both DB
// channel modes (FIFO, socket) are measured.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "common/runtime/qzerror.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"

namespace {

using qzbench::Clock;

// The bench's catalogue statement: the process row's last change.
constexpr ULONG kUpdateProc = 990001;
constexpr ULONG kProcID = 1;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;  // why every benchmark is skipped, empty when ready
int g_mode = -1;     // mode of the running adapter: 1 FIFO, 0 socket
std::string g_svrid;

using qzbench::PqConnect;
using qzbench::PqOk;
using qzbench::PqRun;

// Starts the adapter in the mode when another one (or none) runs, with the
// bench's catalogue in its program directory.
bool UseMode(bool bFifo, std::string* why) {
  if (g_mode == (bFifo ? 1 : 0)) return true;
  g_mode = -1;
  if (!g_launcher->Start(bFifo, 4, why, 8)) return false;
  std::ofstream cat(g_launcher->Dir() + "/dat/qzquery.dat", std::ios::trunc);
  cat << "#define QB_UPDATE_PROC " << kUpdateProc
      << "\n\"update procs set modifydtime = %s, modifier = %s, revisionid = %s where svrid = %s and procid = %s\"\n";
  cat.close();
  g_mode = bFifo ? 1 : 0;
  return true;
}

// One engine request beside one libpq transaction of the same change.
void BM_Request(benchmark::State& state, const std::string& name, bool bFifo) {
  std::string why;
  if (!g_skip.empty() || !UseMode(bFifo, &why)) {
    state.SkipWithError((g_skip.empty() ? why : g_skip).c_str());
    return;
  }
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, "0000000042", "bench");
  const std::string procID = std::to_string(kProcID);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(1, 1, 0);
    ULONG id = 0;
    if (rc == 0) rc = eng.wGetNewID(&id, "RevisionID", 1);
    if (rc == 0) {
      const std::string param = std::string(eng.GetSvrTime()) + '\v' + who.szUsrID + '\v' + std::to_string(id) +
                                '\v' + g_svrid + '\v' + procID;
      ULONG affected = 0;
      rc = eng.wDBExecute(kUpdateProc, param.c_str(), &affected, nullptr);
      if (rc == 0 && affected != 1) rc = QZ_INVALID_VALUE;
    }
    if (rc == 0) rc = eng.wAddEvent('P', 'M', who.szUsrID, kProcID, 0, 0, 0, 0, "URGENCY", "bench");
    rc = eng.End(rc, 1, 1, -1);
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("engine request failed: " + std::to_string(rc)).c_str());
      break;
    }

    const auto t2 = Clock::now();
    const std::string time = eng.GetSvrTime();
    bool ok = PqOk(PQexec(pq, "begin"));
    PGresult* res = nullptr;
    if (ok) {
      const char* v[] = {g_svrid.c_str()};
      res = PQexecParams(pq,
                         "insert into id as t (svrid, keystr, lastid) values ($1, 'RevisionID', 1) "
                         "on conflict (svrid, keystr) do update set lastid = t.lastid + 1 returning t.lastid",
                         1, nullptr, v, nullptr, nullptr, 0);
      ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    }
    const std::string newID = ok ? PQgetvalue(res, 0, 0) : "";
    PQclear(res);
    ok = ok && PqRun(pq,
                     "update procs set modifydtime = $1, modifier = $2, revisionid = $3 where svrid = $4 and "
                     "procid = $5",
                     {time.c_str(), who.szUsrID, newID.c_str(), g_svrid.c_str(), procID.c_str()});
    ok = ok && PqRun(pq,
                     "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, "
                     "witemappseq, eventerrcode, realusrloginid, objname, description) "
                     "values ($1, 'P', 'M', $2, $3, $4, 0, 0, 0, 0, $5, 'URGENCY', 'bench')",
                     {procID.c_str(), time.c_str(), who.szUsrID, g_svrid.c_str(), who.szRealUsrLoginID});
    ok = ok && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  cmp.Finish(name, 0, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

// One number from the engine (kind 0: an id on another connection, 1: a
// queue sequence number) beside one direct call of sp_get_id.
void BM_Number(benchmark::State& state, const std::string& name, bool bFifo, int kind) {
  std::string why;
  if (!g_skip.empty() || !UseMode(bFifo, &why)) {
    state.SkipWithError((g_skip.empty() ? why : g_skip).c_str());
    return;
  }
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, "0000000042", "bench");
  CQZEng eng(&who);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ULONG id = 0;
    const std::uint32_t rc =
        kind == 0 ? eng.wGetNewIDByOtherConn(&id, "BenchOtherConn", 1, 0) : eng.wGetNewQueueSeq(&id);
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("engine call failed: " + std::to_string(rc)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    const bool ok = PqRun(pq, "call sp_get_id($1, 'BenchDirect', 1, null)", {g_svrid.c_str()});
    const auto t3 = Clock::now();
    if (!ok) {
      state.SkipWithError(("libpq call failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(pq);
  cmp.Finish(name, 0, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

// The bench's process row, and nothing left of earlier runs of this id.
bool SetUpRows(std::string* why) {
  PGconn* pq = PqConnect();
  const bool ok = qzbench::PqDeleteRows(g_svrid, {"procs", "id", "auditinfo"}) && PQstatus(pq) == CONNECTION_OK &&
                  PqRun(pq, "insert into procs (svrid, procid, state) values ($1, 1, 'R')", {g_svrid.c_str()});
  if (!ok) *why = "cannot prepare the bench rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

void DropRows() { qzbench::PqDeleteRows(g_svrid, {"procs", "id", "auditinfo"}); }

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  g_svrid = qzbench::RunId("QZB");
  if (qzbench::HaveEnvironment(&g_skip) && !SetUpRows(&g_skip)) qzbench::Complain(g_skip);
  // Grouped by mode so that the adapter is restarted only once.
  for (bool bFifo : {true, false}) {
    const std::string mode = bFifo ? "/fifo" : "/socket";
    benchmark::RegisterBenchmark(("request" + mode).c_str(),
                                 [bFifo, mode](benchmark::State& s) { BM_Request(s, "request" + mode, bFifo); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("id_other_conn" + mode).c_str(),
                                 [bFifo, mode](benchmark::State& s) { BM_Number(s, "id_other_conn" + mode, bFifo, 0); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("queue_seq" + mode).c_str(),
                                 [bFifo, mode](benchmark::State& s) { BM_Number(s, "queue_seq" + mode, bFifo, 1); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
