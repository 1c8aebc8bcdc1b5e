// The floor that record-set file benchmarks are measured against: the same
// rows fetched straight from PostgreSQL with libpq (QZ_TEST_PGDSN), every
// value read as text.
#pragma once

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <string>

#include "harness.h"

namespace {

// The same rows straight from PostgreSQL, every value read as text.
inline void BM_PgFetch(benchmark::State& state) {
  if (qzbench::PgDsn() == nullptr) {
    state.SkipWithError("QZ_TEST_PGDSN not set");
    return;
  }
  PGconn* conn = qzbench::PqConnect();
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect");
    return;
  }
  std::string sql =
      "select g as id, ('name ' || g)::varchar(20) as name, timestamp '2024-01-01' + g * "
      "interval '1 second' as ts, (g / 7.0)::numeric(12,2) as r from generate_series(1, " +
      std::to_string(state.range(0)) + ") g";
  for (auto _ : state) {
    PGresult* res = PQexec(conn, sql.c_str());
    int rows = PQntuples(res), cols = PQnfields(res);
    for (int i = 0; i < rows; ++i) {
      for (int c = 0; c < cols; ++c) benchmark::DoNotOptimize(PQgetvalue(res, i, c));
    }
    PQclear(res);
  }
  PQfinish(conn);
  state.counters["rows/s"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

}  // namespace
