// Rows per second read into a record set and written back through a real
// qzoraexe daemon (a select into a paged record set, one value of every row
// changed through its field, then one write-back batch of bound update
// statements in one transaction) beside a plain libpq loop doing the same to
// the same rows (a select, then the updates in one transaction), on the
// PostgreSQL cluster named by QZ_TEST_PGDSN. The adapter program is taken
// from QZ_BIN_DIR (scripts/bench.sh sets it). Rates are per wall-clock
// second: most of the work happens in the adapter and the database.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "pg_admin.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"

namespace {

const char* Dsn() { return qzbench::PgDsn(); }

std::string Schema() { return "qzt_bench_" + std::to_string(static_cast<long>(getpid())); }

std::string g_skip;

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

void BM_RecordSetReadAndWriteBack(benchmark::State& state) {
  if (!g_skip.empty()) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  CDConnection c;
  if (c.OpenSession(nullptr) != 0 || !Exec(c, "set search_path to " + Schema() + ", public")) {
    state.SkipWithError("cannot mount");
    return;
  }
  const std::int64_t n = state.range(0);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fill(c, n)) {
      state.SkipWithError("cannot fill the table");
      return;
    }
    std::string memo("w");
    memo += std::to_string(++round);
    state.ResumeTiming();

    CDRecordSet* raw = nullptr;
    if (c.Execute("select field1, field2, memo from sample", static_cast<ULONG*>(nullptr), &raw) != 0 ||
        raw == nullptr) {
      state.SkipWithError("select failed");
      return;
    }
    std::unique_ptr<CDRecordSet> rs(raw);
    CDField* f = rs->GetFields()->GetItem("memo");
    for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
      f->PutValue(memo.c_str(), 1);
    }
    unsigned long affected = 0;
    if (rs->UpdateBatch(qgAffectAll, "sample", &affected, 1) != 0 ||
        affected != static_cast<unsigned long>(n)) {
      state.SkipWithError("write-back failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LibpqReadAndWriteBack(benchmark::State& state) {
  if (!g_skip.empty()) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  CDConnection filler;
  if (filler.OpenSession(nullptr) != 0 ||
      !Exec(filler, "set search_path to " + Schema() + ", public")) {
    state.SkipWithError("cannot mount");
    return;
  }
  PGconn* conn = PQconnectdb(Dsn());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect");
    return;
  }
  const std::string table = Schema() + ".sample";
  const std::int64_t n = state.range(0);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fill(filler, n)) {
      state.SkipWithError("cannot fill the table");
      break;
    }
    std::string memo("w");
    memo += std::to_string(++round);
    state.ResumeTiming();

    PGresult* res = PQexec(conn, ("select field1, field2, memo from " + table).c_str());
    std::vector<std::string> keys;
    for (int r = 0; r < PQntuples(res); ++r) keys.emplace_back(PQgetvalue(res, r, 0));
    PQclear(res);
    PQclear(PQexec(conn, "begin"));
    const std::string update = "update " + table + " set memo = $1 where field1 = $2";
    for (const std::string& k : keys) {
      const char* values[2] = {memo.c_str(), k.c_str()};
      PQclear(PQexecParams(conn, update.c_str(), 2, nullptr, values, nullptr, nullptr, 0));
    }
    PQclear(PQexec(conn, "commit"));
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_RecordSetReadAndWriteBack)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqReadAndWriteBack)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qzbench::AdapterLauncher adapter;
  if (!adapter.Start(false, 2, &g_skip)) {
    std::fprintf(stderr, "recordset_bench: %s\n", g_skip.c_str());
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
  benchmark::RunSpecifiedBenchmarks();
  if (g_skip.empty()) {
    CDConnection c;
    if (c.OpenSession(nullptr) == 0) Exec(c, "drop schema if exists " + Schema() + " cascade");
  }
  benchmark::Shutdown();
  return 0;
}
