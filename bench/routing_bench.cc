// Activity completion through the whole database path (an engine object
// per request, its own DB-channel session, the real qzoraexe daemon and
// PostgreSQL): wCompleteActivity of a wait activity that routes to another
// wait activity (the row lock and re-check, the routing records read, the
// state, counters and event of the completed activity, its transition
// decided, the join checked by the database, the guarded arrival, the next
// activity started with its event, the restart and dead-process checks),
// beside the same state change written by one hand-written libpq
// transaction in the same run.
// Counters: ratio = engine time / libpq time (goal <= 3), and per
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
#include "common/runtime/qzerror.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"

namespace {

using Clock = std::chrono::steady_clock;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;
std::string g_svrid;
double g_ratio = 0, g_engineXacts = 0, g_pqXacts = 0;
constexpr int kPqStatements = 9;

PGconn* PqConnect() {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  PQsetNoticeProcessor(pq, [](void*, const char*) {}, nullptr);
  return pq;
}

bool PqOk(PGresult* res) {
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  PQclear(res);
  return ok;
}

bool PqRun(PGconn* pq, const char* sql, std::initializer_list<const char*> values) {
  return PqOk(PQexecParams(pq, sql, static_cast<int>(values.size()), nullptr, std::data(values), nullptr, nullptr, 0));
}

long long Xid(PGconn* pq) {
  PGresult* res = PQexec(pq, "select txid_current_snapshot()::text");
  long long x = 0;
  if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) x = std::atoll(PQgetvalue(res, 0, 0));
  PQclear(res);
  return x;
}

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

VY_CONNDATA Identity() {
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", g_svrid.c_str());
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", "0000000042");
  return id;
}

void BM_CompleteWaitToWait(benchmark::State& state) {
  if (!g_skip.empty()) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = Identity();
  double engineSec = 0, pqSec = 0;
  long long engineXacts = 0, pqXacts = 0;
  static long proc = 0;
  for (auto _ : state) {
    proc += 2;
    if (!MakeInstance(pq, proc) || !MakeInstance(pq, proc + 1)) {
      state.SkipWithError(("cannot make the instances: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    const long long x0 = Xid(pq);
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(1, 1, 0);
    VY_ACTCMPLT c;
    std::memset(&c, 0, sizeof c);
    c.uwCmpltBy = 3;
    c.ulProcID = static_cast<std::uint32_t>(proc);
    c.ulActSeq = 1;
    if (rc == 0) rc = eng.wCompleteActivity(&c, nullptr, nullptr, 1, nullptr);
    rc = eng.End(rc, 1, 1, -1);
    const auto t1 = Clock::now();
    const long long x1 = Xid(pq);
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
    ok = ok && PqRun(pq, "select state from act where svrid = $1 and procid = $2 and actseq = 1 for update", {s, p.c_str()});
    ok = ok && PqRun(pq,
                     "update act set state = 'C', prestate = orgstate, orgstate = 'C', cmpltdtime = '2024/01/01 00:00:00', "
                     "loopcnt = loopcnt + 1, cmpltcnt = cmpltcnt + 1 where svrid = $1 and procid = $2 and actseq = 1",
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
                     "update act set state = 'R', prestate = orgstate, orgstate = 'R', startdtime = '2024/01/01 00:00:00' "
                     "where svrid = $1 and procid = $2 and actseq = 2 and loopcnt = 0 and orgstate = 'N'",
                     {s, p.c_str()});
    ok = ok && PqRun(pq,
                     "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, witemappseq, "
                     "eventerrcode) values ($1, 'A', 'W', '2024/01/01 00:00:00', '0000000000', $2, 2, 0, 0, 0)",
                     {p.c_str(), s});
    ok = ok && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    const long long x2 = Xid(pq);
    if (!ok) {
      state.SkipWithError(("libpq transaction failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    const double e = std::chrono::duration<double>(t1 - t0).count();
    engineSec += e;
    pqSec += std::chrono::duration<double>(t3 - t2).count();
    engineXacts += x1 - x0;
    pqXacts += x2 - x1;
    state.SetIterationTime(e);
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  if (state.iterations() == 0 || engineSec <= 0 || pqSec <= 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = engineSec / pqSec;
  state.counters["engine_xacts"] = static_cast<double>(engineXacts) / n;
  state.counters["libpq_xacts"] = static_cast<double>(pqXacts) / n;
  g_ratio = engineSec / pqSec;
  g_engineXacts = static_cast<double>(engineXacts) / n;
  g_pqXacts = static_cast<double>(pqXacts) / n;
}

const char* const kTables[] = {"procs", "act", "trans", "actloop", "witem", "deadline"};

void DropRows() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    for (const char* t : kTables) {
      PqRun(pq, (std::string("delete from ") + t + " where svrid = $1").c_str(), {g_svrid.c_str()});
    }
    PqRun(pq, "delete from auditinfo where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from member where memberid = $1", {g_svrid.c_str()});
  }
  PQfinish(pq);
}

// The instances' creator: a member of its own.
bool AddCreator() {
  PGconn* pq = PqConnect();
  const bool ok = PQstatus(pq) == CONNECTION_OK &&
                  PqRun(pq, "insert into member (memberid, name, type, state) values ($1, 'bench', 'U', 'N')",
                        {g_svrid.c_str()});
  if (!ok) g_skip = "cannot add the creator: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  char id[16];
  std::snprintf(id, sizeof id, "QZR%07ld", static_cast<long>(getpid() % 10000000));
  g_svrid = id;
  if (!qzbench::PgDsn() || !qzbench::BinDir()) {
    g_skip = "QZ_TEST_PGDSN and QZ_BIN_DIR must be set";
  } else if (!launcher.Start(true, 4, &g_skip)) {
    std::fprintf(stderr, "routing_bench: %s\n", g_skip.c_str());
  } else {
    std::filesystem::create_directories(launcher.Dir() + "/tmp");
    std::filesystem::copy_file(std::string(qzbench::BinDir()) + "/dat/qzquery.dat",
                               launcher.Dir() + "/dat/qzquery.dat",
                               std::filesystem::copy_options::overwrite_existing);
    DropRows();
    AddCreator();
  }
  benchmark::RegisterBenchmark("complete_wait_to_wait", BM_CompleteWaitToWait)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  if (g_ratio > 0) {
    std::printf("ratio complete_wait_to_wait: %.2f (goal <= 3)\n", g_ratio);
    std::printf("write transactions per completion: engine %.2f, libpq %.2f; libpq statements %d\n", g_engineXacts,
                g_pqXacts, kPqStatements);
  }
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
