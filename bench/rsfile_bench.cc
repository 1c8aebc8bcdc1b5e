// Rows per second written to and read back from RAW record-set files (a
// record set of integer, variable-character, timestamp and numeric columns
// over pages of 200 rows), beside the same rows fetched with a plain libpq
// loop when QZ_TEST_PGDSN names a PostgreSQL cluster.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "harness.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_recordset.h"
#include "server/support/server_files.h"
#include "pg_fetch.h"

namespace {

// The values given to EncodeRow in BuildSet follow this column order, so a column added or moved
// here needs the same change there.
const std::vector<FIELDINFO> kCols = {
    MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false),
    MakeFieldInfo("name", DBFT_VARCHAR, 20, 0, true),
    MakeFieldInfo("ts", DBFT_TIMESTAMP, 23, 0, true),
    MakeFieldInfo("r", DBFT_FLOAT, 14, 2, true),
};

// A record set of n rows laid out page by page as a query leaves it.
std::unique_ptr<CDRecordSet> BuildSet(std::uint32_t n) {
  auto rs = MakeEmptyResult(kCols);
  rs->ulPageSize = 200;
  char base[QZ_TEMP_NAME_SIZE] = {0};
  CDUtil::MakeTempFileName(base, kPageFilePrefix);
  // Set before the loop, because PageFileName is given this record set to name each page's file.
  lstrncpy(rs->szFileName, base, sizeof rs->szFileName);
  std::uint32_t pages = (n + 199) / 200;
  for (std::uint32_t k = pages; k >= 1; --k) {
    std::uint32_t first = (k - 1) * 200 + 1, rows = std::min<std::uint32_t>(200, n - first + 1);
    std::string bytes;
    for (std::uint32_t i = first; i < first + rows; ++i) {
      char ts[24], r[16];
      // Row 3661 gives 00:01:01; the times repeat after 3600 rows.
      std::snprintf(ts, sizeof ts, "2024/01/01 00:%02u:%02u", (i / 60) % 60, i % 60);
      std::snprintf(r, sizeof r, "%.2f", i / 7.0);
      EncodeRow(kCols,
                {DBValue::Number(std::int32_t(i)), DBValue::Text("name " + std::to_string(i)),
                 DBValue::Text(ts), DBValue::Text(r)},
                &bytes);
    }
    // The buffer is sized for a full page even when the last page has fewer rows; ulRecordCnt
    // carries the real number.
    ResizeRows(rs.get(), 200);
    std::memcpy(rs->lpszCurrentBuff.data(), bytes.data(), bytes.size());
    rs->ulRecordCnt = rows;
    if (k > 1) {
      char name[300];
      PageFileName(rs.get(), k, name, sizeof name);
      FILE* f = std::fopen(name, "wb");
      if (f) {
        // Saves the page rs holds at this moment, so the buffer and the count are filled in first.
        CDUtil::SaveWithCompress(fileno(f), rs.get());
        std::fclose(f);
      }
    }
  }
  rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = n;
  rs->ulTotalPageCnt = pages;
  // The count here is that of page 1, so for 50000 rows the end record is 200.
  rs->ulEndRecordNo = rs->ulRecordCnt;
  rs->bDirtyPage = true;
  return std::make_unique<CDRecordSet>(nullptr, rs.release());
}

void ReadEveryValue(CDRecordSet& r, benchmark::State& state) {
  CDFields* f = r.GetFields();
  for (r.MoveFirst(); !r.GetEOF(); r.MoveNext()) {
    for (unsigned long c = 0; c < f->GetItemCount(); ++c) {
      // Keeps the compiler from dropping reads whose result is not used.
      benchmark::DoNotOptimize(f->GetItemByIndex(c)->GetValue());
    }
  }
  (void)state;
}

void BM_RawWrite(benchmark::State& state) {
  auto n = static_cast<std::uint32_t>(state.range(0));
  auto r = BuildSet(n);
  // The set is built once outside the timing; each pass times one Save and the removal of its
  // file.
  for (auto _ : state) {
    char name[QZ_TEMP_NAME_SIZE];
    if (r->Save(name) != 0) state.SkipWithError("Save failed");
    unlink(name);
  }
  // Rows of all passes over the CPU time, as UseRealTime is not set; time spent waiting for the
  // disk is not counted.
  state.counters["rows/s"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_RawOpenAndRead(benchmark::State& state) {
  auto n = static_cast<std::uint32_t>(state.range(0));
  auto r = BuildSet(n);
  char name[QZ_TEMP_NAME_SIZE];
  if (r->Save(name) != 0) {
    state.SkipWithError("Save failed");
    return;
  }
  for (auto _ : state) {
    // A new object for each pass, so its construction and destruction are timed with the reading.
    CDRecordSet back;
    if (back.Open(name) != 0) state.SkipWithError("Open failed");
    ReadEveryValue(back, state);
  }
  unlink(name);
  state.counters["rows/s"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}


// All three take the same row count, 250 pages of 200, so their times can be compared directly.
BENCHMARK(BM_PgFetch)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpenAndRead)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCH_MAIN();
