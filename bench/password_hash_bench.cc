// Cost of one password verification at today's hash cost, by outcome: the
// right password, a wrong one, and a login id that does not exist (no stored
// hash: the time of one verification is spent all the same). The three
// should take the same time, so that the answer's delay tells nothing; the
// hash of a new password is measured beside them.
#include <benchmark/benchmark.h>

#include <string>

#include "harness.h"
#include "common/runtime/password_hash.h"

namespace {

const std::string& Stored() {
  static const std::string stored = [] {
    std::string s;
    QZHashPassword("right password", &s);
    return s;
  }();
  return stored;
}

void BM_VerifyRightPassword(benchmark::State& state) {
  const std::string& stored = Stored();
  for (auto _ : state) benchmark::DoNotOptimize(QZVerifyPassword("right password", stored.c_str()));
}
BENCHMARK(BM_VerifyRightPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyWrongPassword(benchmark::State& state) {
  const std::string& stored = Stored();
  for (auto _ : state) benchmark::DoNotOptimize(QZVerifyPassword("wrong password", stored.c_str()));
}
BENCHMARK(BM_VerifyWrongPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefuseUnknownLoginId(benchmark::State& state) {
  for (auto _ : state) QZBurnPasswordCheck("any password");
}
BENCHMARK(BM_RefuseUnknownLoginId)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashNewPassword(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(QZHashPassword("new password", &out));
}
BENCHMARK(BM_HashNewPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QZ_BENCH_MAIN();
