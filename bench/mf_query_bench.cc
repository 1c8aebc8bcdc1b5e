// The list builders, from filter text to query id and parameter text.
//
// BM_ListBuilders: one builder call (filter read, keys walked, checks,
// outputs written) per iteration, round robin over the typical filters of
// tests/support/mf_query_cases.h (every builder that chooses a stored
// query; the tab builders, which read the catalogue file, left out);
// items_per_second is builder calls per second.
//
// BM_XercesParse: in the same run, a bare Xerces DOM parse of the same
// texts, round robin the same way: the cost of reading the filter with a
// general XML parser and doing nothing else.
#include <benchmark/benchmark.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <string>
#include <vector>

#include "harness.h"
#include "support/mf_query_cases.h"

namespace {

std::vector<mfcases::Case> BenchCases() {
  std::vector<mfcases::Case> out;
  for (const mfcases::Case& c : mfcases::TypicalCases()) {
    if (c.builder == mfcases::B::TabDefs || c.builder == mfcases::B::TabParamDefs ||
        c.builder == mfcases::B::ProcTabDef) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

void BM_ListBuilders(benchmark::State& state) {
  const std::vector<mfcases::Case> cases = BenchCases();
  std::size_t i = 0;
  std::size_t failed = 0;
  for (auto _ : state) {
    const mfcases::Case& c = cases[i];
    mfcases::Out o = mfcases::RunBuilder(c.builder, c.filter);
    if (o.rc != 0 || o.id != c.id) ++failed;
    benchmark::DoNotOptimize(o);
    if (++i == cases.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["filters"] = static_cast<double>(cases.size());
  if (failed != 0) state.SkipWithError("a builder did not give its case's query");
}
BENCHMARK(BM_ListBuilders);

void BM_XercesParse(benchmark::State& state) {
  xercesc::XMLPlatformUtils::Initialize();
  {
    const std::vector<mfcases::Case> cases = BenchCases();
    xercesc::XercesDOMParser parser;
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    std::size_t i = 0;
    for (auto _ : state) {
      const std::string& text = cases[i].filter;
      xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "filter");
      parser.parse(source);
      benchmark::DoNotOptimize(parser.getDocument());
      parser.resetDocumentPool();
      if (++i == cases.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["filters"] = static_cast<double>(cases.size());
  }
  xercesc::XMLPlatformUtils::Terminate();
}
BENCHMARK(BM_XercesParse);

}  // namespace

QZ_BENCH_MAIN();
