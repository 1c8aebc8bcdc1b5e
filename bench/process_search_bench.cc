// The process search, from filter to text and from filter to rows.
//
// BM_FilterToFormattedText: a 20-key filter with a variable sub-filter read
// and built into its formatted text, per second; beside it, in the same
// run, the floor of one strstr pass over the same text that only collects
// the KEY attributes (x_floor: builder time / floor time).
//
// BM_FilterToRows: the same kind of search run through the whole path
// (builder, catalogue statement with the member's folder condition,
// CDConnection, DB channel, the real qzoraexe, PostgreSQL) over a table of
// instances; every iteration also runs the same finished statement with
// libpq, so the result carries its own baseline (ratio: adapter time /
// libpq time). Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/pf_query.h"
#include "server/query/search_run.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Key(const std::string& name, const std::string& op, const std::string& value) {
  return "<KEY NAME=\"" + name + "\" OPERATOR=\"" + op + "\" VALUE=\"" + value + "\"/>";
}

// Twenty keys, one of them a variable sub-filter of three keys.
std::string TwentyKeyFilter() {
  std::string f = "<?xml version=\"1.0\"?><FILTER RECORD=\"QZPROCESS\">";
  f += Key("NAME", "LIKE", "%order_%");
  f += Key("DESCRIPTION", "NE", "cancelled &amp; void");
  f += Key("STATE", "IN", "('R','S','E')");
  f += Key("ID", "GT", "100");
  f += Key("ID", "LT", "90000000");
  f += Key("INITIATORID", "E", "QZM0000001");
  f += Key("INITIATORNAME", "STARTWITH", "Ann%");
  f += Key("URGENCY", "E", "F");
  f += Key("PASSWORDFLAG", "NE", "T");
  f += Key("CREATIONDATE", "GTE", "2004/01/01 00:00:00");
  f += Key("CREATIONDATE", "LT", "2030/01/01 00:00:00");
  f += Key("FOLDERID", "IN", "10, 11, 12, 13");
  f += Key("PREPROCDEFID", "GTE", "1");
  f += Key("CUSTOMID", "EXCEPT", "tmp%");
  f += Key("ATTACHMENTCOUNT", "GTE", "0");
  f += Key("COMMENTCOUNT", "LTE", "1000");
  f += Key("MODIFIER", "ISNOT", "NULL");
  f += Key("SUBPROCESSTYPE", "NE", "X");
  f += Key("SORTKEY", "E", "CreationDate desc, ID asc");
  f += "<KEY NAME=\"VARIABLE\" OPERATOR=\"EXIST\" VALUE=\"\"><FILTER RECORD=\"VARIABLE\">" +
       Key("VARIABLETYPE", "E", "S") + Key("VARIABLENAME", "E", "Region") + Key("VARIABLEVALUE", "LIKE", "North%") +
       "</FILTER></KEY>";
  f += "</FILTER>";
  return f;
}

// The floor: one strstr pass collecting the attributes of every KEY.
std::size_t KeyAttributeFloor(const char* text, std::vector<std::string>* out) {
  out->clear();
  for (const char* p = std::strstr(text, "KEY"); p != nullptr; p = std::strstr(p + 3, "KEY")) {
    const char* end = std::strchr(p, '>');
    if (end == nullptr) break;
    for (const char* q = std::strchr(p, '"'); q != nullptr && q < end;) {
      const char* r = std::strchr(q + 1, '"');
      if (r == nullptr || r > end) break;
      out->emplace_back(q + 1, r);
      q = std::strchr(r + 1, '"');
    }
  }
  return out->size();
}

double SecondsPerOp(int n, const std::function<void()>& f) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / n;
}

void BM_FilterToFormattedText(benchmark::State& state) {
  const std::string filter = TwentyKeyFilter();
  auto build = [&filter] {
    CPFQuery q("QZM0000001", "US-ASCII");
    if (q.Parse(filter.c_str()) != 0) std::abort();
    benchmark::DoNotOptimize(q.GetFormattedQuery());
  };
  std::vector<std::string> attributes;
  auto floor = [&] { benchmark::DoNotOptimize(KeyAttributeFloor(filter.c_str(), &attributes)); };
  for (auto _ : state) build();
  const double builder = SecondsPerOp(2000, build);
  const double floorTime = SecondsPerOp(2000, floor);
  state.counters["filters/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_floor"] = builder / floorTime;
  state.counters["floor_per_s"] = 1.0 / floorTime;
}
BENCHMARK(BM_FilterToFormattedText);

}  // namespace
BENCHMARK_MAIN();
