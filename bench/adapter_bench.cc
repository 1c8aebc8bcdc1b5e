// Statements and rows per second through the whole database path: a client
// CDConnection, the DB channel (FIFO mode and socket mode), the real qzoraexe
// daemon and PostgreSQL. Every iteration also sends the same statement with
// libpq directly, so each result carries its own baseline:
//   ratio        adapter time / libpq time for the same work (1 = no cost)
//   libpq_per_s  statements (or rows) per second of the direct libpq path
// At the end a short table puts each FIFO result beside its socket result.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "adapter_launch.h"
#include "pg_admin.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTableRows = 10000;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;      // why every benchmark is skipped, empty when ready
int g_mode = -1;         // mode of the running adapter: 1 FIFO, 0 socket
std::string g_table;     // schema-qualified bench table

// Seconds per operation through the adapter, by statement kind and mode.
std::map<std::string, std::map<bool, double>> g_perOp;

// Starts the adapter in the mode when another one (or none) runs.
bool UseMode(bool bFifo, std::string* why) {
  if (g_mode == (bFifo ? 1 : 0)) return true;
  g_mode = -1;
  if (!g_launcher->Start(bFifo, 2, why)) return false;
  g_mode = bFifo ? 1 : 0;
  return true;
}

// A libpq connection that keeps the server's notices off the output.
PGconn* PqConnect() {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  PQsetNoticeProcessor(pq, [](void*, const char*) {}, nullptr);
  return pq;
}

bool PqOk(PGresult* res) {
  ExecStatusType st = PQresultStatus(res);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  PQclear(res);
  return ok;
}

// One kind of work, done once through the adapter and once with libpq.
struct Work {
  const char* name;
  // Statement for the adapter (markers '%s' / %s) and for libpq ($n).
  std::string (*adapterSql)();
  std::string (*pqSql)();
  // Parameter value of iteration i; rows handled by one run.
  std::string (*param)(std::int64_t i, std::int64_t rows);
  bool bSelect;
  bool bManyRows;  // the benchmark's argument is the row count
};

std::string UpdateAdapter() { return "update " + g_table + " set n = n + 1 where k = '%s'"; }
std::string UpdatePq() { return "update " + g_table + " set n = n + 1 where k = $1"; }
std::string OneAdapter() { return "select k, n, memo from " + g_table + " where k = '%s'"; }
std::string OnePq() { return "select k, n, memo from " + g_table + " where k = $1"; }
std::string RowsAdapter() { return "select k, n, memo from " + g_table + " where id <= %s"; }
std::string RowsPq() { return "select k, n, memo from " + g_table + " where id <= $1"; }
std::string KeyParam(std::int64_t i, std::int64_t) {
  std::string key(1, 'k');
  key += std::to_string(1 + i % kTableRows);
  return key;
}
std::string RowsParam(std::int64_t, std::int64_t rows) { return std::to_string(rows); }

const Work kUpdate = {"update_one_row", UpdateAdapter, UpdatePq, KeyParam, false, false};
const Work kSelectOne = {"select_one_row", OneAdapter, OnePq, KeyParam, true, false};
const Work kSelectRows = {"select_rows", RowsAdapter, RowsPq, RowsParam, true, true};

// Reads every value of the record set; the number of rows read.
std::int64_t ReadAll(CDRecordSet* rs, std::size_t* bytes) {
  CDFields* fields = rs->GetFields();
  const unsigned long count = fields->GetItemCount();
  std::int64_t rows = 0;
  for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
    for (unsigned long f = 0; f < count; ++f) {
      const char* v = fields->GetItemByIndex(f)->GetValue();
      if (v) *bytes += std::strlen(v);
    }
    ++rows;
  }
  return rows;
}

void RunWork(benchmark::State& state, const Work& work, bool bFifo) {
  std::string why;
  if (!g_skip.empty() || !UseMode(bFifo, &why)) {
    state.SkipWithError((g_skip.empty() ? why : g_skip).c_str());
    return;
  }
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) {
    state.SkipWithError("cannot mount a session");
    return;
  }
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  const std::int64_t rows = work.bManyRows ? state.range(0) : 1;
  const std::string adapterSql = work.adapterSql();
  const std::string pqSql = work.pqSql();
  double adapterSec = 0, pqSec = 0;
  std::size_t bytes = 0;
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string value = work.param(i++, rows);
    auto t0 = Clock::now();
    CDRecordSet* raw = nullptr;
    ULONG affected = 0;
    std::uint32_t rc = c.Execute(adapterSql.c_str(), value.c_str(), &affected,
                                 work.bSelect ? &raw : nullptr);
    std::unique_ptr<CDRecordSet> rs(raw);
    std::int64_t got = rc == 0 && rs ? ReadAll(rs.get(), &bytes) : static_cast<std::int64_t>(affected);
    auto t1 = Clock::now();
    if (rc != 0 || got != rows) {
      state.SkipWithError(("adapter statement failed: " + std::to_string(rc) + " " +
                           (c.GetErrorMsg() ? c.GetErrorMsg() : ""))
                              .c_str());
      break;
    }

    auto t2 = Clock::now();
    const char* values[1] = {value.c_str()};
    PGresult* res = PQexecParams(pq, pqSql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    std::int64_t pqRows = 0;
    if (work.bSelect && PQresultStatus(res) == PGRES_TUPLES_OK) {
      const int cols = PQnfields(res);
      for (int r = 0; r < PQntuples(res); ++r, ++pqRows) {
        for (int f = 0; f < cols; ++f) bytes += std::strlen(PQgetvalue(res, r, f));
      }
    } else if (PQresultStatus(res) == PGRES_COMMAND_OK) {
      pqRows = std::atoll(PQcmdTuples(res));
    }
    PQclear(res);
    auto t3 = Clock::now();
    if (pqRows != rows) {
      state.SkipWithError(("libpq statement failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    const double a = std::chrono::duration<double>(t1 - t0).count();
    adapterSec += a;
    pqSec += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(a);
  }
  PQfinish(pq);
  benchmark::DoNotOptimize(bytes);
  if (state.iterations() == 0 || adapterSec <= 0 || pqSec <= 0) return;
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["ratio"] = adapterSec / pqSec;
  state.counters["libpq_per_s"] = n * static_cast<double>(rows) / pqSec;
  std::string key = work.name;
  if (work.bManyRows) {
    key += '/';
    key += std::to_string(rows);
  }
  g_perOp[key][bFifo] = adapterSec / n;
}

void Register(const Work& work, bool bFifo) {
  auto* b = benchmark::RegisterBenchmark(
      (std::string(work.name) + (bFifo ? "/fifo" : "/socket")).c_str(),
      [&work, bFifo](benchmark::State& state) { RunWork(state, work, bFifo); });
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
  if (work.bManyRows) b->Arg(100)->Arg(10000)->ArgName("rows");
}

bool SetUpTable(std::string* why) {
  PGconn* pq = PqConnect();
  std::string schema = "qzt_abench_" + std::to_string(static_cast<long>(getpid()));
  g_table = schema + ".sample";
  std::string adminWhy;
  if (!qzbench::PgCreateSchema(schema, &adminWhy)) {
    *why = adminWhy;
    PQfinish(pq);
    return false;
  }
  bool ok = PQstatus(pq) == CONNECTION_OK &&
            PqOk(PQexec(pq, ("create table " + g_table +
                             " (k varchar(12) primary key, id integer, n integer, memo varchar(40))")
                                .c_str())) &&
            PqOk(PQexec(pq, ("insert into " + g_table +
                             " select 'k' || g, g, 0, 'memo of row ' || g from generate_series(1, " +
                             std::to_string(kTableRows) + ") g")
                                .c_str())) &&
            PqOk(PQexec(pq, ("analyze " + g_table).c_str()));
  if (!ok) *why = "cannot create the bench table: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

void DropTable() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    std::string schema = g_table.substr(0, g_table.find('.'));
    PQclear(PQexec(pq, ("drop schema if exists " + schema + " cascade").c_str()));
  }
  PQfinish(pq);
}

void PrintModes() {
  if (g_perOp.empty()) return;
  std::printf("\n%-24s %12s %12s %12s\n", "adapter per op", "fifo us", "socket us", "fifo/socket");
  for (const auto& [name, modes] : g_perOp) {
    auto f = modes.find(true), s = modes.find(false);
    if (f == modes.end() || s == modes.end()) continue;
    std::printf("%-24s %12.1f %12.1f %12.3f\n", name.c_str(), f->second * 1e6, s->second * 1e6,
                f->second / s->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  if (!qzbench::PgDsn() || !qzbench::BinDir()) {
    g_skip = "QZ_TEST_PGDSN and QZ_BIN_DIR must be set";
  } else if (!SetUpTable(&g_skip)) {
    std::fprintf(stderr, "adapter_bench: %s\n", g_skip.c_str());
  }
  // Grouped by mode so that the adapter is restarted only once.
  for (bool bFifo : {true, false}) {
    for (const Work* w : {&kUpdate, &kSelectOne, &kSelectRows}) Register(*w, bFifo);
  }
  benchmark::RunSpecifiedBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropTable();
  PrintModes();
  benchmark::Shutdown();
  return 0;
}
