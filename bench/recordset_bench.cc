// Rows per second read into a record set and written back through a real
// qzoraexe daemon (a select into a paged record set, one value of every row
// changed through its field, then one write-back batch of bound update
// statements in one transaction) beside a plain libpq loop doing the same to
// the same rows (a select, then the updates in one transaction), on the
// PostgreSQL cluster named by QZ_TEST_PGDSN. The adapter program is taken
// from QZ_BIN_DIR (scripts/bench.sh sets it). Every iteration does both, on
// a freshly filled table each (the filling is not timed), and the same
// channel exchanges (the select, begin, one update per row, commit) with a
// bare echo process over a loopback socket of its own (echo_floor.h):
//   ratio        record-set time / libpq time for the same rows
//   floor        (libpq time + echo time) / libpq time: the best ratio the
//                extra process hop allows
//   echo_us      the echo's time per iteration
//   libpq_per_s  rows per second of the libpq loop
// Rates are per wall-clock second (manual time, the record set's): most of
// the work happens in the adapter and the database.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapter_launch.h"
#include "echo_floor.h"
#include "pg_admin.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"

namespace {

std::string Schema() { return "qzt_bench_" + std::to_string(static_cast<long>(getpid())); }

std::string g_skip;
qzbench::AdapterLauncher* g_launcher = nullptr;

bool Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  return c.Execute(sql.c_str(), &n, nullptr) == 0;
}

// n rows in the bench table, memo "m<i>".
bool Fill(CDConnection& c, std::int64_t n) {
  return Exec(c, "truncate table sample") &&
         Exec(c, "insert into sample select 'k' || g, g, 'm' || g from generate_series(1, " +
                     std::to_string(n) + ") g");
}

using qzbench::Clock;

// The record-set way: select into a record set, change every row's memo
// through its field, write the batch back. 0 or what failed.
const char* RecordSetWay(CDConnection& c, const std::string& memo, std::int64_t n) {
  CDRecordSet* raw = nullptr;
  if (c.Execute("select field1, field2, memo from sample", static_cast<ULONG*>(nullptr), &raw) != 0 ||
      raw == nullptr) {
    return "select failed";
  }
  std::unique_ptr<CDRecordSet> rs(raw);
  CDField* f = rs->GetFields()->GetItem("memo");
  for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
    f->PutValue(memo.c_str(), 1);
  }
  unsigned long affected = 0;
  if (rs->UpdateBatch(qgAffectAll, "sample", &affected, 1) != 0 || affected != static_cast<unsigned long>(n)) {
    return "write-back failed";
  }
  return nullptr;
}

// The libpq way: the same select, then one bound update per row in one
// transaction.
const char* LibpqWay(PGconn* conn, const std::string& table, const std::string& memo, std::int64_t n) {
  PGresult* res = PQexec(conn, ("select field1, field2, memo from " + table).c_str());
  std::vector<std::string> keys;
  for (int r = 0; r < PQntuples(res); ++r) keys.emplace_back(PQgetvalue(res, r, 0));
  PQclear(res);
  PQclear(PQexec(conn, "begin"));
  const std::string update = "update " + table + " set memo = $1 where field1 = $2";
  std::int64_t done = 0;
  for (const std::string& k : keys) {
    const char* values[2] = {memo.c_str(), k.c_str()};
    res = PQexecParams(conn, update.c_str(), 2, nullptr, values, nullptr, nullptr, 0);
    done += PQresultStatus(res) == PGRES_COMMAND_OK ? std::atoll(PQcmdTuples(res)) : 0;
    PQclear(res);
  }
  res = PQexec(conn, "commit");
  const bool committed = PQresultStatus(res) == PGRES_COMMAND_OK;
  PQclear(res);
  return committed && done == n ? nullptr : "libpq write-back failed";
}

// The channel exchanges of one iteration as (request, reply) bytes: the
// select (rows of 220 bytes: field1 40 + 5, field2 9, memo 160 + 5, status),
// begin, one bound update per row, commit.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Exchanges(std::int64_t n, const std::string& memo) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  DBStatementRequest select;
  select.sql = "select field1, field2, memo from sample";
  const auto rows = static_cast<std::uint32_t>(n);
  out.emplace_back(static_cast<std::uint32_t>(EncodeStatement(select).size()),
                   4 + 2 + 4 + 3 * 14 + 16 + 4 + 4 * ((rows + 499) / 500) + rows * 220 + 4);
  out.emplace_back(static_cast<std::uint32_t>(EncodeBeginTransaction(0).size()), 4);
  DBStatementRequest update;
  update.ulCode = RDB_EXEC_WITH_PARAM;
  update.sql = "update sample set memo = '%s'  where field1 = '%s' ";
  update.params = memo + kDBParamSeparator + "k" + std::to_string(n);
  for (std::int64_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::uint32_t>(EncodeStatement(update).size()), 8);
  out.emplace_back(static_cast<std::uint32_t>(EncodeEndTransaction(0, true).size()), 4);
  return out;
}

void BM_RecordSetReadAndWriteBack(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  CDConnection c;
  if (c.OpenSession(nullptr) != 0 || !Exec(c, "set search_path to " + Schema() + ", public")) {
    state.SkipWithError("cannot mount");
    return;
  }
  PGconn* conn = PQconnectdb(qzbench::PgDsn());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect");
    return;
  }
  qzbench::EchoPeer echo;
  std::string why;
  if (!echo.Start(false, g_launcher->Dir(), &why)) {
    PQfinish(conn);
    state.SkipWithError(why.c_str());
    return;
  }
  const std::string table = Schema() + ".sample";
  const std::int64_t n = state.range(0);
  int round = 0;
  qzbench::Comparison cmp(state);
  double echoSec = 0;
  for (auto _ : state) {
    std::string memo("w");
    memo += std::to_string(++round);
    if (!Fill(c, n)) {
      state.SkipWithError("cannot fill the table");
      break;
    }
    auto t0 = Clock::now();
    const char* failed = RecordSetWay(c, memo, n);
    auto t1 = Clock::now();
    if (failed == nullptr && !Fill(c, n)) failed = "cannot fill the table";
    auto t2 = Clock::now();
    if (failed == nullptr) failed = LibpqWay(conn, table, memo, n);
    auto t3 = Clock::now();
    bool echoed = true;
    for (const auto& [request, reply] : Exchanges(n, memo)) echoed = echoed && echo.RoundTrip(request, reply);
    auto t4 = Clock::now();
    if (failed == nullptr && !echoed) failed = "the echo failed";
    if (failed != nullptr) {
      state.SkipWithError(failed);
      break;
    }
    echoSec += qzbench::Seconds(t3, t4);
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(conn);
  const double pqSec = cmp.FloorSeconds();
  if (state.iterations() == 0 || pqSec <= 0) return;
  char note[48];
  std::snprintf(note, sizeof note, "floor with the hop %.2f", (pqSec + echoSec) / pqSec);
  if (!cmp.Finish("BM_RecordSetReadAndWriteBack/" + std::to_string(n), 0, qzbench::Comparison::kNone, note)) return;
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["floor"] = (pqSec + echoSec) / pqSec;
  state.counters["echo_us"] = echoSec / static_cast<double>(state.iterations()) * 1e6;
  state.counters["libpq_per_s"] = static_cast<double>(state.iterations() * n) / pqSec;
}

BENCHMARK(BM_RecordSetReadAndWriteBack)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher adapter;
  g_launcher = &adapter;
  if (!adapter.Start(false, 2, &g_skip)) {
    qzbench::Complain(g_skip);
  } else {
    CDConnection c;
    std::string why;
    if (!qzbench::PgCreateSchema(Schema(), &why)) {
      g_skip = why;
    } else if (c.OpenSession(nullptr) != 0 ||
        !Exec(c, "create table " + Schema() +
                     ".sample (field1 varchar(10) primary key, field2 integer, memo varchar(40))")) {
      g_skip = "cannot create the bench table";
    }
  }
  qzbench::RunBenchmarks();
  if (g_skip.empty()) {
    CDConnection c;
    if (c.OpenSession(nullptr) == 0) Exec(c, "drop schema if exists " + Schema() + " cascade");
  }
  benchmark::Shutdown();
  return 0;
}
