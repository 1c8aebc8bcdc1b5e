// Working time through the whole database path: sp_get_enddate called by an
// engine object (wGetEndDateBySP: its own DB-channel session, the real
// qzoraexe daemon and PostgreSQL) beside the same CALL over libpq in the
// same run, for a step inside one working day and for a step of ten working
// days over weekends and a holiday; counter ratio = engine time / libpq
// time. Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"

namespace {

using qzbench::Clock;

std::string g_skip;
std::string g_cal;

using qzbench::PqConnect;
using qzbench::PqRun;

// The same call over libpq; its answer.
std::string PqEndDate(PGconn* pq, const char* from, const char* seconds) {
  const char* v[] = {g_cal.c_str(), from, seconds};
  PGresult* res = PQexecParams(pq, "CALL sp_get_enddate($1, $2, $3::integer, NULL)", 3, nullptr, v, nullptr, nullptr, 0);
  std::string out = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 ? PQgetvalue(res, 0, 0) : "";
  PQclear(res);
  return out;
}

void EndDate(benchmark::State& state, const char* name, const char* from, long seconds, const char* expected) {
  if (qzbench::Skip(state, g_skip)) return;
  const VY_CONNDATA who = qzbench::EngineIdentity("QZBCAL0001", "0000000000");
  CQZEng eng(&who);
  PGconn* pq = PqConnect();
  if (eng.Start(0, 1, 0) != 0 || PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError("no session");
    PQfinish(pq);
    return;
  }
  const std::string secondsText = std::to_string(seconds);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    char out[20] = "";
    const auto t0 = Clock::now();
    const std::uint32_t rc = eng.wGetEndDateBySP(g_cal.c_str(), from, seconds, out);
    const auto t1 = Clock::now();
    const std::string viaPq = PqEndDate(pq, from, secondsText.c_str());
    const auto t2 = Clock::now();
    if (rc != 0 || std::string(out) != expected || viaPq != expected) {
      state.SkipWithError(("unexpected answer: " + std::to_string(rc) + " " + out + " / " + viaPq).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  eng.End(0, 0, 0, -1);
  PQfinish(pq);
  cmp.Finish(name);
}

void BM_WithinADay(benchmark::State& state) {
  EndDate(state, "enddate_within_a_day", "2024/05/06 10:00:00", 3600, "2024/05/06 11:00:00");
}
// Ten working days of eight hours from Monday 2024-05-06 09:00 over two
// weekends and the holiday of Wednesday 2024-05-08.
void BM_TenDays(benchmark::State& state) {
  EndDate(state, "enddate_ten_days", "2024/05/06 09:00:00", 10 * 8 * 3600, "2024/05/20 18:00:00");
}

void DropRows() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    PqRun(pq, "delete from calhead where memberid = $1", {g_cal.c_str()});
    PqRun(pq, "delete from membercal where memberid = $1", {g_cal.c_str()});
  }
  PQfinish(pq);
}

bool AddRows() {
  PGconn* pq = PqConnect();
  bool ok = PQstatus(pq) == CONNECTION_OK;
  ok = ok && PqRun(pq,
                   "insert into calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1, sworktime2, "
                   "eworktime2) select $1, d::text, case when d in (1, 7) then 'H' else 'W' end, 'UTC', 32400, 43200, "
                   "46800, 64800 from generate_series(0, 7) d",
                   {g_cal.c_str()});
  ok = ok && PqRun(pq, "insert into membercal (memberid, caldtime, daytype) values ($1, '2024-05-08 00:00:00', 'H')",
                   {g_cal.c_str()});
  if (!ok) g_skip = "cannot add the rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_cal = qzbench::RunId("BC");
  if (!launcher.Start(true, 2, &g_skip)) {
    qzbench::Complain(g_skip);
  } else {
    std::filesystem::create_directories(launcher.Dir() + "/tmp");
    DropRows();
    AddRows();
  }
  benchmark::RegisterBenchmark("enddate_within_a_day", BM_WithinADay)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("enddate_ten_days", BM_TenDays)->UseManualTime()->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
