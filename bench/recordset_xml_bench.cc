// Rows per second written to and read from XML record-set files (legacy
// form) for a record set of the given number of rows, built in memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "pg_fetch.h"

namespace {

// A private program directory with the catalogue of the bench's object.
const std::string& BenchDir() {
  // Kept for the whole run and removed at exit.
  static const std::string* dir = new std::string([] {
    char tmpl[] = "/tmp/qzxmlbench.XXXXXX";
    std::string d = mkdtemp(tmpl);
    mkdir((d + "/dat").c_str(), 0700);
    FILE* fp = std::fopen((d + "/dat/properties.dat").c_str(), "w");
    std::fputs("[row]\nTable:rows\nRecord:r\nid:ID:N\nname:Name:T:20\nts:TS:D\n", fp);
    std::fclose(fp);
    setenv("CORVANE", d.c_str(), 1);
    SetEncodingType("UTF-8");
    return d;
  }());
  static const int cleanup = std::atexit([] { std::filesystem::remove_all(*dir); });
  (void)cleanup;
  return *dir;
}

std::string Struct() {
  char buf[128];
  std::string s;
  std::snprintf(buf, sizeof buf, "%10d", 3);
  s += buf;
  const struct {
    const char* name;
    int type;
    int len;
  } cols[] = {{"id", 4, 4}, {"name", 12, 20}, {"ts", 93, 23}};
  for (const auto& c : cols) {
    std::snprintf(buf, sizeof buf, "%10d%s%10d%10d%1d", static_cast<int>(std::string(c.name).size()), c.name, c.type,
                  c.len, 1);
    s += buf;
  }
  return s;
}

void Fill(CDRecordSet& rs, long rows) {
  char name[32];
  for (long i = 0; i < rows; ++i) {
    rs.AddNew();
    std::snprintf(name, sizeof name, "name %ld", i);
    rs.GetFields()->GetItemByIndex(0)->PutValue(static_cast<int>(i), 0);
    rs.GetFields()->GetItemByIndex(1)->PutValue(name, 0);
    rs.GetFields()->GetItemByIndex(2)->PutValue("2024/01/01 00:00:00", 0);
    rs.CleanCurrentStatus();
  }
}

void BM_XmlWrite(benchmark::State& state) {
  const std::string file = BenchDir() + "/w.xml";
  for (auto _ : state) {
    state.PauseTiming();
    CDRecordSet rs(Struct().c_str());
    Fill(rs, state.range(0));
    state.ResumeTiming();
    if (xWriteRS("row", &rs, file.c_str(), 0) != 0) state.SkipWithError("write failed");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_XmlRead(benchmark::State& state) {
  const std::string file = BenchDir() + "/r.xml";
  {
    CDRecordSet rs(Struct().c_str());
    Fill(rs, state.range(0));
    if (xWriteRS("row", &rs, file.c_str(), 0) != 0) state.SkipWithError("write failed");
  }
  for (auto _ : state) {
    CDRecordSet rs;
    if (xReadRS(file.c_str(), &rs) != 0) state.SkipWithError("read failed");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PgFetch)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWrite)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlRead)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCH_MAIN();
