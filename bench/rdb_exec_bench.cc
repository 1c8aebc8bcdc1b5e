// Rows per second of the adapter's statement handler (fetch, row encoding,
// the reply gathered for the channel) beside the same query read with libpq
// directly, on the PostgreSQL cluster named by QZ_TEST_PGDSN. Every
// iteration runs both, one after the other, on two connections to the same
// cluster:
//   ratio        handler time / libpq time for the same rows
//   libpq_per_s  rows per second of the direct libpq path
// The benchmark's own time is the handler's (manual time).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/rdb_exec.h"

namespace {

constexpr const char* kQuery =
    "select g, 'name ' || g as name, timestamp '2024-01-01' + g * interval '1 second' as ts, g / 7.0 as r"
    " from generate_series(1, %s) g";

class BenchHooks : public RdbSessionHooks {
 public:
  explicit BenchHooks(qzdb::Session* s) : s_(s) {}
  std::uint32_t CheckError(bool) override { return s_->ErrorNumber() ? QZ_DB_BASE_ERROR_VALUE + s_->ErrorNumber() : 0u; }
  void SetError(std::uint32_t, std::string_view) override {}
  std::string ErrorText() override { return s_->ErrorText(); }
  std::uint32_t Recover() override { return QZ_DB_END_OF_FILE; }
  void ClearLastSql() override {}
  void SetLastSql(std::string_view, std::string_view) override {}

 private:
  qzdb::Session* s_;
};

using qzbench::Clock;

void BM_AdapterStream(benchmark::State& state) {
  if (!qzbench::PgDsn()) {
    state.SkipWithError("QZ_TEST_PGDSN is not set");
    return;
  }
  qzdb::Session session;
  qzdb::ConnectParams p;
  p.connect = qzbench::PgDsn();
  if (session.Open(p) != qzdb::DbResult::kOk) {
    state.SkipWithError("cannot connect");
    return;
  }
  PGconn* conn = PQconnectdb(qzbench::PgDsn());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  BenchHooks hooks(&session);
  DBStatementRequest req;
  req.ulCode = RDB_EXEC_WITH_PARAM;
  req.ulCheckRowCount = 2;  // whole result
  req.ulReservedWord = 0;
  req.sql = kQuery;
  req.params = std::to_string(state.range(0));
  const std::string payload = EncodeStatement(req).substr(kDBFrameSize);
  std::string sql = kQuery;
  sql.replace(sql.find("%s"), 2, "$1");
  const char* values[1] = {req.params.c_str()};
  std::size_t bytes = 0;
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    auto t0 = Clock::now();
    DBBufferReader reader(payload);
    bytes = 0;
    RdbExecContext ctx;
    ctx.read = reader.Fn();
    ctx.write = [&bytes](const void*, std::uint32_t n) {
      bytes += n;
      return 0u;
    };
    ctx.session = &session;
    ctx.hooks = &hooks;
    const std::uint32_t rc = RDB_ExecuteDirectWithParam(ctx);
    auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError("statement failed");
      break;
    }

    auto t2 = Clock::now();
    PGresult* res = PQexecParams(conn, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    std::size_t total = 0;
    for (int r = 0; r < PQntuples(res); ++r) {
      for (int c = 0; c < PQnfields(res); ++c) total += static_cast<std::size_t>(PQgetlength(res, r, c));
    }
    benchmark::DoNotOptimize(total);
    const bool ok = PQntuples(res) == state.range(0);
    PQclear(res);
    auto t3 = Clock::now();
    if (!ok) {
      state.SkipWithError("libpq query failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(conn);
  if (!cmp.Finish("BM_AdapterStream/" + std::to_string(state.range(0)))) return;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["libpq_per_s"] = static_cast<double>(state.iterations() * state.range(0)) / cmp.FloorSeconds();
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_AdapterStream)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

QZ_BENCH_MAIN();
