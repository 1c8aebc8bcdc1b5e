// Commands per second through the qzserd accept loop: every iteration is one
// new connection carrying one command (97001 with 0 ms, served by a bench
// service), from 16 client threads at once, against a pool of 32 threads and
// against one thread per connection. Counters: commands_per_s and errors
// (must be 0).
//
// Beside them the pool against the same pool with the allocator's per-thread
// caches (the daemon starts itself again without them unless GLIBC_TUNABLES
// sets them: here to the allocator's default): each iteration one command
// to each, in turns, so that both meet the same load of the machine. The
// summary's row: the time per command without the caches over the time
// with them (goal: at most 1.1).
//
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/net/netmng.h"
#include "harness.h"
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"

namespace {

std::uint32_t EchoService(ULONG, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t ms = 0;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetULONG(&ms);
  net.SendAck(static_cast<int>(rc));
  net.SendULONG(ms);
  net.RealSendData();
  net.SocketClose();
  return rc;
}

bool OneCommand(std::uint16_t port) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", port) != 0) return false;
  std::uint32_t echoed = 1;
  bool ok = net.SendCommand(97001) == 0 && net.SendULONG(0) == 0 && net.RealSendData() == 0 && net.GetAck(0) == 0 &&
            net.RealRecvData() == 0 && net.GetULONG(&echoed) == 0 && echoed == 0;
  net.SocketClose();
  return ok;
}

struct Daemon {
  std::string dir;
  std::uint16_t port = 0;
};
Daemon g_pool, g_cachedPool, g_perConnection;

Daemon StartDaemon(const char* self, const std::string& system,
                   std::initializer_list<std::pair<const char*, const char*>> env = {}) {
  Daemon d;
  char tmpl[] = "/tmp/qzserd-bench.XXXXXX";
  d.dir = mkdtemp(tmpl);
  d.port = qzbench::FreePort();
  std::ofstream(d.dir + "/server.ini") << "[SERVER]\nHOME=" << d.dir << "/home\nTEMP=" << d.dir
                                       << "/tmp\n[System]\n" << system;
  std::string why;
  if (!qzbench::StartDaemon(d.dir, self, {"--serve", d.dir, "-s", std::to_string(d.port)}, d.port, &why, env)) {
    qzbench::Complain(why);
  }
  for (int i = 0; i < 500 && !OneCommand(d.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return d;
}

void StopDaemon(const Daemon& d) { qzbench::StopServerdAndRemove(d.dir); }

void BM_OneCommandPerConnection(benchmark::State& state) {
  const Daemon& d = state.range(0) != 0 ? g_pool : g_perConnection;
  std::int64_t served = 0, errors = 0;
  for (auto _ : state) (OneCommand(d.port) ? served : errors)++;
  state.counters["commands_per_s"] = benchmark::Counter(static_cast<double>(served), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  state.SetLabel(state.range(0) != 0 ? "pool of 32" : "thread per connection");
}
BENCHMARK(BM_OneCommandPerConnection)->Arg(1)->Arg(0)->Threads(16)->UseRealTime()->MinTime(2.0);

// Seconds of the commands to the pool without the caches and to the one
// with them, over every thread of the last run.
std::mutex g_sidesMutex;
double g_withoutSec = 0, g_withSec = 0;

void BM_PoolBesideCachedPool(benchmark::State& state) {
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_sidesMutex);
    g_withoutSec = g_withSec = 0;
  }
  double without = 0, with = 0;
  std::int64_t errors = 0, turn = 0;
  for (auto _ : state) {
    // Which side goes first alternates.
    for (int side = 0; side < 2; ++side) {
      const bool cached = (side + turn) % 2 == 1;
      const auto t = std::chrono::steady_clock::now();
      if (!OneCommand(cached ? g_cachedPool.port : g_pool.port)) ++errors;
      (cached ? with : without) += qzbench::Seconds(t, std::chrono::steady_clock::now());
    }
    ++turn;
  }
  {
    std::lock_guard<std::mutex> lock(g_sidesMutex);
    g_withoutSec += without;
    g_withSec += with;
  }
  state.counters["ratio"] = benchmark::Counter(with > 0 ? without / with : 0, benchmark::Counter::kAvgThreads);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}
BENCHMARK(BM_PoolBesideCachedPool)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
    if (chdir(argv[2]) != 0) return 126;
    setenv("CORVANE", argv[2], 1);
    SetServiceEntry(97, EchoService);
    argv[2] = argv[0];
    return QzserdMain(argc - 2, argv + 2, nullptr);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  g_pool = StartDaemon(argv[0], "UseThreadPool=TRUE\nThreadPoolSize=32\n");
  g_cachedPool = StartDaemon(argv[0], "UseThreadPool=TRUE\nThreadPoolSize=32\n",
                             {{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=7"}});
  g_perConnection = StartDaemon(argv[0], "UseThreadPool=FALSE\n");
  qzbench::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_withoutSec > 0 && g_withSec > 0) {
    // The summary's rule is ratio <= goal.
    qzbench::Record({"pool without/with the per-thread caches", g_withoutSec, g_withSec, g_withoutSec / g_withSec, 1.1,
                     "s", "seconds of the pool's commands without the per-thread caches / with them, in turns"});
  }
  qzbench::ReportResults();
  StopDaemon(g_pool);
  StopDaemon(g_cachedPool);
  StopDaemon(g_perConnection);
  return 0;
}
