// One deadline pass of the scheduler over 1,000, 10,000 and 100,000 due
// rows of response 'E' (read, claim, next time, saved: one transaction per
// row, through the engine, the real qzoraexe daemon and PostgreSQL), beside
// the same reads, claims and updates written by hand over one libpq
// connection, one transaction per row, in the same run.
// Counters: rows_per_s of the pass, ratio = pass time / libpq time,
// peak_rss_mb = the process's peak resident memory after the pass (the
// passes run from the smallest size up, so each figure is the peak up to
// that size). The plans of the due-row query (402100), of the claim
// (402116) and of the row's other statements over 100,000 rows are printed
// before the passes.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "server/scheduler/deadline_pass.h"
#include "server/support/server_info.h"

namespace {

using qzbench::Clock;
using qzbench::PqConnect;
using qzbench::PqRun;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;
std::string g_svrid;
std::string g_plans;

const char* const kDue =
    "select svrid, procid, deadlineseq, chkoutid, actseq, actappseq, witemseq, excptseq, deadlinetype, resptype, "
    "startdtime, nextdtime, enddtime, deadline, interval, receiver, email, exename, subject, msg, calmemberid, "
    "incvalue, errno, failcount from deadline where svrid = $1 and nextdtime <= $2 and suspended <> 'T' and "
    "(errno is null or retrydtime is null or retrydtime <= $3) order by nextdtime, procid, deadlineseq";

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// n due rows of one process (window to the end of the century).
bool MakeRows(PGconn* pq, long n) {
  return PqRun(pq, "delete from deadline where svrid = $1", {g_svrid.c_str()}) &&
         PqRun(pq,
               "insert into deadline (svrid, procid, deadlineseq, deadlinetype, resptype, actseq, startdtime, "
               "nextdtime, enddtime, interval, calmemberid) select $1, 1, g, 'P', 'E', 2, '2020/01/01 00:00:00', "
               "'2020/01/01 00:00:00', '2099/12/31 00:00:00', 3600, 'NoCalendar' from generate_series(1, $2::int) g",
               {g_svrid.c_str(), std::to_string(n).c_str()});
}

// The floor: the due rows read, then per row one transaction of the claim
// and the new next time.
bool ByHand(PGconn* pq, long* lpRows) {
  const std::string now = NowText();
  const char* v[] = {g_svrid.c_str(), now.c_str(), now.c_str()};
  PGresult* res = PQexecParams(pq, kDue, 3, nullptr, v, nullptr, nullptr, 0);
  if (PQresultStatus(res) != PGRES_TUPLES_OK) {
    PQclear(res);
    return false;
  }
  const int n = PQntuples(res);
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    const char* proc = PQgetvalue(res, i, 1);
    const char* seq = PQgetvalue(res, i, 2);
    const char* stamp = PQgetvalue(res, i, 3);
    ok = qzbench::PqOk(PQexec(pq, "begin")) &&
         PqRun(pq,
               "update deadline set chkoutid = chkoutid + 1 where svrid = $1 and procid = $2 and deadlineseq = $3 "
               "and chkoutid = $4",
               {g_svrid.c_str(), proc, seq, stamp}) &&
         PqRun(pq,
               "update deadline set nextdtime = $1, startdtime = startdtime, enddtime = enddtime, errno = null, "
               "failcount = 0, retrydtime = null where svrid = $2 and procid = $3 and deadlineseq = $4",
               {"2099/01/01 00:00:00", g_svrid.c_str(), proc, seq}) &&
         qzbench::PqOk(PQexec(pq, "commit"));
  }
  PQclear(res);
  *lpRows = n;
  return ok;
}

long PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

std::string Plan(PGconn* pq, const std::string& sql) {
  PGresult* res = PQexec(pq, ("explain " + sql).c_str());
  std::string out;
  for (int i = 0; PQresultStatus(res) == PGRES_TUPLES_OK && i < PQntuples(res); ++i) {
    out += std::string("  ") + PQgetvalue(res, i, 0) + "\n";
  }
  PQclear(res);
  return out;
}

void BM_Pass(benchmark::State& state) {
  const long n = state.range(0);
  if (!g_skip.empty()) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  qzbench::Comparison cmp(state);
  long rows = 0;
  for (auto _ : state) {
    if (!MakeRows(pq, n)) {
      state.SkipWithError("cannot make the rows");
      break;
    }
    PqRun(pq, "analyze deadline", {});
    const auto t0 = Clock::now();
    ULONG read = 0;
    qzsched::ProcessDeadline(&read);
    const auto t1 = Clock::now();
    char left[32] = "";
    {
      const char* v[] = {g_svrid.c_str()};
      PGresult* res = PQexecParams(pq, "select count(*) from deadline where svrid = $1 and chkoutid = 0", 1,
                                   nullptr, v, nullptr, nullptr, 0);
      if (PQresultStatus(res) == PGRES_TUPLES_OK) std::snprintf(left, sizeof left, "%s", PQgetvalue(res, 0, 0));
      PQclear(res);
    }
    if (static_cast<long>(read) != n || std::strcmp(left, "0") != 0) {
      state.SkipWithError(("the pass read " + std::to_string(read) + " rows and left " + left + " unclaimed").c_str());
      break;
    }
    if (!MakeRows(pq, n)) {
      state.SkipWithError("cannot make the rows");
      break;
    }
    const auto t2 = Clock::now();
    const bool ok = ByHand(pq, &rows);
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok && rows == n, pq, t0, t1, t2, t3)) break;
  }
  PqRun(pq, "delete from deadline where svrid = $1", {g_svrid.c_str()});
  PQfinish(pq);
  if (cmp.FigureSeconds() > 0) state.counters["rows_per_s"] = static_cast<double>(n) / cmp.FigureSeconds();
  state.counters["peak_rss_mb"] = static_cast<double>(PeakRssMb());
  cmp.Finish("deadline_pass/" + std::to_string(n));
}

bool SetUp(std::string* why) {
  // Each worker holds its row's session and, while it counts the start of
  // the row's response, a second one.
  if (!g_launcher->Start(true, 8, why, 16)) return false;
  std::error_code ec;
  std::filesystem::create_directories(g_launcher->Dir() + "/tmp", ec);
  std::filesystem::copy_file(std::string(qzbench::BinDir()) + "/dat/qzquery.dat",
                             g_launcher->Dir() + "/dat/qzquery.dat", std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    *why = "cannot copy the query catalogue: " + ec.message();
    return false;
  }
  SERVERINFO me{};
  std::snprintf(me.szServerID, sizeof me.szServerID, "%s", g_svrid.c_str());
  std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
  me.Type = QZ_SERVER_TYPE_MASTER;
  me.Status = 'A';
  if (WriteServerInfoToFile(1, &me) != 0) {
    *why = "cannot write svrinfo.dat";
    return false;
  }
  PGconn* pq = PqConnect();
  const bool ok = qzbench::PqDeleteRows(g_svrid, {"procs", "deadline", "deadlinerun"}) &&
                  PQstatus(pq) == CONNECTION_OK &&
                  PqRun(pq, "insert into procs (svrid, procid, state) values ($1, 1, 'R')", {g_svrid.c_str()});
  if (!ok) *why = "cannot prepare the bench rows: " + std::string(PQerrorMessage(pq));
  // The plans of the due-row query and of the claim over 100,000 rows.
  if (ok && MakeRows(pq, 100000) && PqRun(pq, "analyze deadline", {})) {
    const std::string now = NowText();
    g_plans = "402100 (due rows):\n" +
              Plan(pq, "select * from deadline where svrid = '" + g_svrid + "' and nextdtime <= '" + now +
                           "' and suspended <> 'T' and (errno is null or retrydtime is null or retrydtime <= '" + now +
                           "') order by nextdtime, procid, deadlineseq") +
              "402116 (claim):\n" +
              Plan(pq, "update deadline set chkoutid = chkoutid + 1 where svrid = '" + g_svrid +
                           "' and procid = 1 and deadlineseq = 50000 and chkoutid = 0") +
              "402117 (next time):\n" +
              Plan(pq, "update deadline set nextdtime = '2099/01/01 00:00:00', startdtime = startdtime, enddtime = "
                       "enddtime, errno = null, failcount = 0, retrydtime = null where svrid = '" + g_svrid +
                           "' and procid = 1 and deadlineseq = 50000") +
              "402119 (failure):\n" +
              Plan(pq, "update deadline set errno = '1299', failcount = 1, retrydtime = '" + now +
                           "', chkoutid = chkoutid + 1 where svrid = '" + g_svrid +
                           "' and procid = 1 and deadlineseq = 50000 and chkoutid = 0") +
              "402118 (removal):\n" +
              Plan(pq, "delete from deadline where svrid = '" + g_svrid + "' and procid = 1 and deadlineseq = 50000") +
              "402123 (start count):\n" +
              Plan(pq, "select starts from deadlinerun where svrid = '" + g_svrid +
                           "' and procid = 1 and deadlineseq = 50000");
    std::printf("plans at 100000 rows:\n%s", g_plans.c_str());
    std::fflush(stdout);
  }
  PQfinish(pq);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  g_svrid = qzbench::RunId("QZD");
  if (qzbench::HaveEnvironment(&g_skip) && !SetUp(&g_skip)) qzbench::Complain(g_skip);
  for (long n : {1000L, 10000L, 100000L}) {
    benchmark::RegisterBenchmark(("deadline_pass/" + std::to_string(n)).c_str(), BM_Pass)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  qzbench::RunBenchmarks();
  qzbench::PqDeleteRows(g_svrid, {"procs", "deadline", "deadlinerun"});
  return 0;
}
