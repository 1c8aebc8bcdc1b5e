// The report of an outside system through the whole database path (an
// engine object per report, its own DB-channel sessions, the real qzoraexe
// daemon and PostgreSQL): CompleteActivityByOtherSystem of an interface
// activity with two reported values (the callback record looked up, the
// activity's variable rows read and stored, the activity completed under
// its row lock and the instance routed to the next wait activity), beside
// the same change written by one hand-written libpq transaction in the
// same run.
// Counters: ratio = engine time / libpq time, and per report the write
// transactions each path committed.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

std::string g_skip;
std::string g_svrid;
long g_procBase = 0;

using qzbench::PqConnect;
using qzbench::PqOk;
using qzbench::PqRun;
using qzbench::PqXid;

// A fresh instance waiting for an outside system: interface activity 1
// running with its callback record (key "B<proc>", provider 100), two
// variables it fills, wait activity 2 not started, one transition.
bool MakeInstance(PGconn* pq, long proc) {
  const std::string p = std::to_string(proc), key = "B" + p;
  const char* s = g_svrid.c_str();
  return PqRun(pq, "insert into procs (svrid, procid, state, orgprocdefid, creator) values ($1, $2, 'R', 0, $1)",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values "
               "($1, $2, 1, 'a', 'I', 'R', 'R', 'A', 'N'), ($1, $2, 2, 'b', 'W', 'N', 'N', 'A', 'N')",
               {s, p.c_str()}) &&
         PqRun(pq, "insert into trans (svrid, procid, transseq, type, state, fromnode, tonode) "
                   "values ($1, $2, 1, 'N', 'N', 1, 2)",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, value, rlvntdataname) values "
               "($1, $2, 1, 'I', 'S', 'open', 'status'), ($1, $2, 2, 'I', 'N', '0', 'score')",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into param (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname) values "
               "($1, $2, 1, 1, 'O', 1, 'status'), ($1, $2, 1, 2, 'O', 2, 'score')",
               {s, p.c_str()}) &&
         // The process id goes into an unsigned-id column and into the
         // integer mapid: typed once as bigint, it is assigned to both.
         PqRun(pq,
               "insert into cbdata (svrid, procid, actseq, providerid, mapid, callbackid) values "
               "($1, $2::bigint, 1, 100, $2::bigint, $3)",
               {s, p.c_str(), key.c_str()});
}

void BM_ReportOfOtherSystem(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid);
  qzbench::Comparison cmp(state);
  long long engineXacts = 0, pqXacts = 0;
  static long proc = g_procBase;
  VY_RLVNTDATA values[2];
  std::memset(values, 0, sizeof values);
  std::snprintf(values[0].szName, sizeof values[0].szName, "status");
  std::snprintf(values[0].szValue, sizeof values[0].szValue, "approved");
  std::snprintf(values[1].szName, sizeof values[1].szName, "score");
  std::snprintf(values[1].szValue, sizeof values[1].szValue, "87");
  for (auto _ : state) {
    proc += 2;
    if (!MakeInstance(pq, proc) || !MakeInstance(pq, proc + 1)) {
      state.SkipWithError(("cannot make the instances: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    std::string key = "B" + std::to_string(proc);
    const long long x0 = PqXid(pq);
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    const std::uint32_t rc = eng.CompleteActivityByOtherSystem(100, key.data(), 0, nullptr, 2, values);
    const auto t1 = Clock::now();
    const long long x1 = PqXid(pq);
    if (rc != 0) {
      state.SkipWithError(("engine completion failed: " + std::to_string(rc)).c_str());
      break;
    }
    // The same change by hand: find the callback, read and write the
    // variables, lock and complete the activity with its event, take the
    // transition, check the join, start the next one with its event.
    const std::string p = std::to_string(proc + 1), k = "B" + p;
    const char* s = g_svrid.c_str();
    const auto t2 = Clock::now();
    bool ok = PqOk(PQexec(pq, "begin"));
    ok = ok && PqRun(pq, "select procid, actseq, providerid from cbdata where callbackid = $1", {k.c_str()});
    ok = ok && PqRun(pq,
                     "select r.*, p.todataname from rlvntdata r join param p on p.svrid = r.svrid and p.procid = "
                     "r.procid and p.rlvntdataseq = r.rlvntdataseq where p.svrid = $1 and p.procid = $2 and "
                     "p.actseq = 1 order by p.paramseq",
                     {s, p.c_str()});
    ok = ok && PqRun(pq, "update rlvntdata set value = 'approved' where svrid = $1 and procid = $2 and rlvntdataseq = 1",
                     {s, p.c_str()});
    ok = ok && PqRun(pq, "update rlvntdata set value = '87' where svrid = $1 and procid = $2 and rlvntdataseq = 2",
                     {s, p.c_str()});
    ok = ok && qzbench::PqRouteFirstToSecond(pq, s, p);
    ok = ok && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    const long long x2 = PqXid(pq);
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
    engineXacts += x1 - x0;
    pqXacts += x2 - x1;
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  const std::string xacts = qzbench::XactCounters(state, engineXacts, pqXacts);
  cmp.Finish("report_of_other_system", 0, qzbench::Comparison::kNone, xacts);
}

void DropRows() {
  qzbench::PqDeleteRows(g_svrid,
                        {"procs", "act", "trans", "actloop", "witem", "rlvntdata", "param", "cbdata", "auditinfo"});
  qzbench::PqDeleteRows(g_svrid, {"member"}, "memberid");
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZI");
  // The callback table is keyed by process and activity alone: process ids
  // of this run's own range.
  g_procBase = 1000000000L + (static_cast<long>(getpid()) % 100000) * 10000;
  if (launcher.StartForEngine(4, &g_skip)) {
    DropRows();
    qzbench::PqAddUser(g_svrid, "bench", &g_skip);
  }
  benchmark::RegisterBenchmark("report_of_other_system", BM_ReportOfOtherSystem)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
