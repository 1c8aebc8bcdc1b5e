// The API dispatcher: FindFunction over every name of the table beside a
// std::unordered_map of the same rows (goal: within 2x), and Dispatch of a
// row that needs no server beside calling its adapter directly (goal:
// within 1.1x; the START and END lines go to a log file). Ratios are
// printed after the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/sa_log.h"

namespace {

std::map<std::string, double> g_ns;
std::set<std::string> g_median;

void BM_FindFunction(benchmark::State& state) {
  for (auto _ : state) {
    for (const tagFunctionName2Function& row : g_FunctionTable) benchmark::DoNotOptimize(FindFunction(row.szFunctionName));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kSAFunctionCount));
}

void BM_UnorderedMap(benchmark::State& state) {
  std::unordered_map<std::string, DispatchFunction> map;
  for (const tagFunctionName2Function& row : g_FunctionTable) map.emplace(row.szFunctionName, row.pFunctionPointer);
  for (auto _ : state) {
    for (const tagFunctionName2Function& row : g_FunctionTable)
      benchmark::DoNotOptimize(map.find(row.szFunctionName));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kSAFunctionCount));
}

void BM_Dispatch(benchmark::State& state) {
  for (auto _ : state) {
    long n = 0;
    tagParamInfo* out = nullptr;
    benchmark::DoNotOptimize(Dispatch("TavikCheckOutFolders", 0, nullptr, &n, &out, false));
  }
}

// The same work without the dispatcher: the adapter and the two log lines.
void BM_AdapterDirect(benchmark::State& state) {
  for (auto _ : state) {
    long n = 0;
    tagParamInfo* out = nullptr;
    const unsigned long tid = SAThreadId();
    SA_LOGPrint("%s SOAP %lu [%s] START\n", "2016/08/05 07:29:21.000", tid, "TavikCheckOutFolders");
    benchmark::DoNotOptimize(DF_CheckOutFolders(0, nullptr, &n, &out));
    SA_LOGPrint("%s SOAP %lu [%s] END = %d (%s sec.)\n", "2016/08/05 07:29:21.000", tid, "TavikCheckOutFolders",
                19992, "  0.000001");
  }
}

BENCHMARK(BM_FindFunction);
BENCHMARK(BM_UnorderedMap);
BENCHMARK(BM_Dispatch);
BENCHMARK(BM_AdapterDirect);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // One time per benchmark: the median when repetitions were asked for.
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          g_ns[name] = r.GetAdjustedRealTime();
          g_median.insert(name);
        }
      } else if (g_median.count(name) == 0) {
        g_ns[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/qzdispatch_benchXXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  SASetLogPath(dir);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [](const char* a, const char* b) {
    return g_ns.count(a) && g_ns.count(b) && g_ns[b] > 0 ? g_ns[a] / g_ns[b] : 0.0;
  };
  std::printf("FindFunction / unordered_map: %.2f (goal 2.00)\n", ratio("BM_FindFunction", "BM_UnorderedMap"));
  std::printf("Dispatch / adapter direct: %.2f (goal 1.10)\n", ratio("BM_Dispatch", "BM_AdapterDirect"));
  const std::string log = std::string(dir) + "/qzsa.log";
  std::remove(log.c_str());
  rmdir(dir);
  return 0;
}
