// The session check alone on a loaded table: 10,000 live desktop sessions
// spread over the 1000 buckets by their member ids (ten per bucket), checked
// from memory by one thread and by eight at once (one table lock for all).
// The miss is a member id of the wrong length, refused before any lookup;
// a well-formed key that is not in memory would cost a database query and
// is left out here. Counters: checks per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "server/login/loginshm.h"

namespace {

constexpr int kSessions = 10000;

struct Session {
  std::string member;
  std::string key;
};

const std::vector<Session>& Sessions() {
  static const std::vector<Session> sessions = [] {
    std::vector<Session> s;
    s.reserve(kSessions);
    for (int n = 0; n < kSessions; ++n) {
      char member[11], key[51];
      std::snprintf(member, sizeof member, "QZBN%06d", n);
      std::snprintf(key, sizeof key, "%08x%08x%08x%08x", n * 2654435761u, n, ~n, n * 40503u);
      s.push_back({member, key});
    }
    return s;
  }();
  return sessions;
}

void Load() {
  static const bool loaded = [] {
    InitEmptyLoginMemory();
    EnterCS();
    time_t now = time(nullptr);
    for (const Session& s : Sessions()) {
      char key[51], conf[256];
      std::snprintf(key, sizeof key, "%s", s.key.c_str());
      ULONG ref = 0;
      svAppendLoginInfo(key, s.member.c_str(), "10.0.0.1", "DESKTOP", conf, now, 1, &ref, nullptr);
    }
    LeaveCS();
    return true;
  }();
  (void)loaded;
}

void BM_CheckLoginInfoHit(benchmark::State& state) {
  Load();
  const std::vector<Session>& sessions = Sessions();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  char key[51];
  for (auto _ : state) {
    const Session& s = sessions[i++ % sessions.size()];
    std::snprintf(key, sizeof key, "%s", s.key.c_str());
    std::uint32_t rc = CheckLoginInfo(key, s.member.c_str(), "10.0.0.1");
    if (rc != 0) {
      state.SkipWithError("a loaded session was not valid");
      break;
    }
    benchmark::DoNotOptimize(rc);
  }
  state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckLoginInfoHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_CheckLoginInfoMalformedMiss(benchmark::State& state) {
  Load();
  char key[51] = "0123456789abcdef0123456789abcdef";
  for (auto _ : state) {
    std::uint32_t rc = CheckLoginInfo(key, "QZBN00001", "10.0.0.1");
    benchmark::DoNotOptimize(rc);
  }
  state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckLoginInfoMalformedMiss)->UseRealTime();

}  // namespace

QZ_BENCH_MAIN();
