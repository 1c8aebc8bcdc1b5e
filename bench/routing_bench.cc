// Activity completion through the whole database path (an engine object
// per request, its own DB-channel session, the real qzoraexe daemon and
// PostgreSQL): wCompleteActivity of a wait activity that routes to another
// wait activity (the row lock and re-check, the routing records read, the
// state, counters and event of the completed activity, its transition
// decided, the join checked by the database, the guarded arrival, the next
// activity started with its event, the restart and dead-process checks),
// beside the same state change written by one hand-written libpq
// transaction in the same run.
// The road's own statements in its own transactions (recorded from one
// completion's statement log, bench/recorded_road.h) and its shape
// (kRoadShape) on a scratch table are replayed over libpq in the same run
// as well.
// Counters: ratio = engine time / libpq time of the one transaction;
// road_ratio = engine time / time of the road's statements (goal <= 1.5);
// shape_ratio = engine time / time of the shape;
// and per
// completion the write transactions each path committed (transaction ids
// the database handed out; on the engine path these include one
// subtransaction per writing statement, from the adapter's savepoint
// around each statement) and the statements of the libpq path.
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
#include "recorded_road.h"
#include "common/runtime/qzerror.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"

namespace {

using qzbench::Clock;

std::string g_skip;
std::string g_svrid;
constexpr int kPqStatements = 9;
// The completion's statements in its transactions, as the database's
// statement log of the steady completions counts them (bench/road_shape.sh):
// the activity locked and read with its instance, the activities, loops and
// transitions, completed with its event and its transition taken; the
// activity's open work items looked for, the arrival guarded, the join
// checked by the database and the next activity started with its event;
// the transitions read on their own. 16 statements (8 selects, 8 writes or
// calls) in 3 transactions, 2 writing.
constexpr const char* kRoadShape = "6s4w 1s4w 1s0w";

using qzbench::PqConnect;
using qzbench::PqOk;
using qzbench::PqRun;
using qzbench::PqXid;

// A fresh instance: wait activity 1 running, wait activity 2 not started,
// one transition between them.
bool MakeInstance(PGconn* pq, long proc) {
  const std::string p = std::to_string(proc);
  return PqRun(pq, "insert into procs (svrid, procid, state, orgprocdefid, creator) values ($1, $2, 'R', 0, $1)",
               {g_svrid.c_str(), p.c_str()}) &&
         PqRun(pq,
               "insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values "
               "($1, $2, 1, 'a', 'W', 'R', 'R', 'A', 'N'), ($1, $2, 2, 'b', 'W', 'N', 'N', 'A', 'N')",
               {g_svrid.c_str(), p.c_str()}) &&
         PqRun(pq, "insert into trans (svrid, procid, transseq, type, state, fromnode, tonode) "
                   "values ($1, $2, 1, 'N', 'N', 1, 2)",
               {g_svrid.c_str(), p.c_str()});
}

// The engine's completion of the instance's first wait activity, in one
// engine transaction of its own.
std::uint32_t CompleteFirst(const VY_CONNDATA& who, long proc) {
  CQZEng eng(&who);
  std::uint32_t rc = eng.Start(1, 1, 0);
  VY_ACTCMPLT c;
  std::memset(&c, 0, sizeof c);
  c.uwCmpltBy = 3;
  c.ulProcID = static_cast<std::uint32_t>(proc);
  c.ulActSeq = 1;
  if (rc == 0) rc = eng.wCompleteActivity(&c, nullptr, nullptr, 1, nullptr);
  return eng.End(rc, 1, 1, -1);
}

void BM_CompleteWaitToWait(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid);
  qzbench::RoadStatements shape(kRoadShape);
  if (!qzbench::PrepareRoadOrSkip(state, shape)) {
    PQfinish(pq);
    return;
  }
  // One completion recorded from the statement log; each iteration replays
  // its statements on an instance of its own made alike.
  long recorded = 0;
  qzbench::RecordedRoad road;
  auto run = [&] {
    recorded = qzbench::RecordedInstanceId();
    return MakeInstance(pq, recorded) && CompleteFirst(who, recorded) == 0;
  };
  if (!qzbench::RecordOrSkip(state, road, run, kRoadShape)) {
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  long long engineXacts = 0, pqXacts = 0;
  static long proc = 0;
  for (auto _ : state) {
    proc += 2;
    const long replay = qzbench::RecordedInstanceId();
    if (!MakeInstance(pq, proc) || !MakeInstance(pq, proc + 1) || !MakeInstance(pq, replay)) {
      state.SkipWithError(("cannot make the instances: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    const long long x0 = PqXid(pq);
    const auto t0 = Clock::now();
    const std::uint32_t rc = CompleteFirst(who, proc);
    const auto t1 = Clock::now();
    const long long x1 = PqXid(pq);
    if (rc != 0) {
      state.SkipWithError(("engine completion failed: " + std::to_string(rc)).c_str());
      break;
    }
    // The same change by hand: lock and read the activity, complete it with
    // its event, take the transition, check the join, start the next one
    // with its event.
    const std::string p = std::to_string(proc + 1);
    const char* s = g_svrid.c_str();
    const auto t2 = Clock::now();
    bool ok = PqOk(PQexec(pq, "begin"));
    ok = ok && qzbench::PqRouteFirstToSecond(pq, s, p);
    ok = ok && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    const long long x2 = PqXid(pq);
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
    engineXacts += x1 - x0;
    pqXacts += x2 - x1;
    if (!qzbench::AddRecordedOrSkip(cmp, state, road, {{std::to_string(recorded), std::to_string(replay)}}) ||
        !qzbench::AddShapeOrSkip(cmp, state, shape))
      break;
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  const std::string xacts = qzbench::XactCounters(state, engineXacts, pqXacts);
  cmp.Finish("complete_wait_to_wait", 1.5, qzbench::Comparison::kNone,
             xacts + "; libpq statements " + std::to_string(kPqStatements) + "; " + shape.Describe());
}

void DropRows() {
  qzbench::PqDeleteRows(g_svrid, {"procs", "act", "trans", "actloop", "witem", "deadline", "auditinfo"});
  qzbench::PqDeleteRows(g_svrid, {"member"}, "memberid");
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZR");
  if (launcher.StartForEngine(4, &g_skip)) {
    DropRows();
    qzbench::PqAddUser(g_svrid, "bench", &g_skip);
  }
  benchmark::RegisterBenchmark("complete_wait_to_wait", BM_CompleteWaitToWait)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
