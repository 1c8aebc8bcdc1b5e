// Session checks while the ghost sweep reconciles 10,000 idle sessions with
// their usrsession rows (real qzoraexe on PostgreSQL), beside the same
// checks without a sweep, in the same run. The sweep picks the idle slots
// under the table lock, reads and writes their rows without it (every row
// older than its session: Case 4, one read and one write each), and takes
// the lock again only to apply the outcome; the checks of 10,000 live
// sessions go on meanwhile. Counters: checks per second, and the sweeps
// that ran during the measurement.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_launch.h"
#include "server/login/login_cluster.h"
#include "server/login/loginshm.h"

namespace {

constexpr int kSessions = 10000;
// The sweep's login time-out. The short runs that size a measurement check
// only a few live sessions, and each run's end waits for the sweep under
// way (30 s to several minutes for 10,000 row writes on a loaded durable
// cluster): every run therefore begins with all live sessions used just
// now (ReUse), else one left unchecked past the time-out is idle and the
// sweep ends it. Shorter than the idle sessions' hour.
constexpr ULONG kTimeout = 1800;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;

struct Session {
  std::string member;
  std::string key;
};

std::vector<Session> MakeSessions(const char* prefix) {
  std::vector<Session> s;
  s.reserve(kSessions);
  for (int n = 0; n < kSessions; ++n) {
    char member[11], key[51];
    std::snprintf(member, sizeof member, "%s%06d", prefix, n);
    std::snprintf(key, sizeof key, "%08x%08x%08x%08x", n * 2654435761u, n, ~n, n * 40503u);
    s.push_back({member, key});
  }
  return s;
}

const std::vector<Session>& Live() {
  static const std::vector<Session> s = MakeSessions("QZSL");
  return s;
}
const std::vector<Session>& Idle() {
  static const std::vector<Session> s = MakeSessions("QZSI");
  return s;
}

bool Pq(const std::string& sql, std::string* why) {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  PGresult* r = PQexec(pq, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok && why != nullptr) *why = PQerrorMessage(pq);
  PQclear(r);
  PQfinish(pq);
  return ok;
}

// The idle sessions' rows, each older than its session.
bool AgeRows(std::string* why) {
  return Pq("update usrsession set logindtime = '2000/01/01 00:00:00' where memberid like 'QZSI%'", why);
}

// Live sessions now; idle ones an hour ago, never reconciled.
void LoadTable() {
  InitEmptyLoginMemory();
  EnterCS();
  const time_t now = time(nullptr);
  for (const Session& s : Live()) {
    char key[51], conf[256];
    std::snprintf(key, sizeof key, "%s", s.key.c_str());
    ULONG ref = 0;
    svAppendLoginInfo(key, s.member.c_str(), "10.0.0.1", "DESKTOP", conf, now, 1, &ref, nullptr);
  }
  for (const Session& s : Idle()) {
    char key[51], conf[256];
    std::snprintf(key, sizeof key, "%s", s.key.c_str());
    ULONG ref = 0;
    svAppendLoginInfo(key, s.member.c_str(), "10.0.0.2", "DESKTOP", conf, now - 3600, 1, &ref, nullptr);
  }
  LeaveCS();
}

// Makes the idle sessions idle and unreconciled again for the next sweep.
void ReIdle() {
  EnterCS();
  const time_t old = time(nullptr) - 3600;
  for (LOGININFO_BUCKET& b : g_bucket) {
    for (ULONG i = 0; i < b.ulIndex; ++i) {
      LOGININFO& s = b.pLoginInfo[i];
      if (s.szMemberID[2] == 'S' && s.szMemberID[3] == 'I') {
        s.tLastAccessed = old;
        s.tLastSyncTime = 0;
        s.bDeleted = 0;
      }
    }
  }
  LeaveCS();
}

// The live sessions used just now, as their users' requests keep them:
// a run checks only some of them (the short runs that size a measurement a
// few), and a session left unchecked for longer than the time-out is idle,
// which the sweep rightly ends (these sessions have no rows).
void ReUse() {
  EnterCS();
  const time_t now = time(nullptr);
  for (LOGININFO_BUCKET& b : g_bucket) {
    for (ULONG i = 0; i < b.ulIndex; ++i) {
      LOGININFO& s = b.pLoginInfo[i];
      if (s.szMemberID[2] == 'S' && s.szMemberID[3] == 'L') s.tLastAccessed = now;
    }
  }
  LeaveCS();
}

bool SetUp(std::string* why) {
  if (!g_launcher->Start(false, 8, why, 16)) return false;
  // The query catalogue of the programs.
  if (!qzbench::CopyShipped(g_launcher->Dir(), {"dat/qzquery.dat"}, why)) return false;
  if (!Pq("delete from usrsession where memberid like 'QZSI%' or memberid like 'QZSL%'", why)) return false;
  std::string values;
  for (const Session& s : Idle()) {
    if (!values.empty()) values += ",";
    values += "('" + s.member + "', 'DESKTOP', '" + s.key + "', '10.0.0.2', 1, '2000/01/01 00:00:00')";
  }
  if (!Pq("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values " + values,
          why))
    return false;
  LoadTable();
  return true;
}

void BM_SessionChecks(benchmark::State& state, bool bSweep) {
  if (qzbench::Skip(state, g_skip)) return;
  std::atomic<bool> stop{false};
  std::atomic<int> sweeps{0};
  std::thread sweeper;
  if (state.thread_index() == 0) ReUse();
  if (bSweep && state.thread_index() == 0) {
    sweeper = std::thread([&] {
      while (!stop.load()) {
        ReIdle();
        std::string why;
        if (!AgeRows(&why)) break;
        DeleteGhost(kTimeout);
        sweeps.fetch_add(1);
      }
    });
  }
  const std::vector<Session>& live = Live();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  char key[51];
  for (auto _ : state) {
    const Session& s = live[i++ % live.size()];
    std::snprintf(key, sizeof key, "%s", s.key.c_str());
    std::uint32_t rc = CheckLoginInfo(key, s.member.c_str(), "10.0.0.1");
    if (rc != 0) {
      state.SkipWithError("a live session was not valid");
      break;
    }
    benchmark::DoNotOptimize(rc);
  }
  if (sweeper.joinable()) {
    stop.store(true);
    sweeper.join();
    state.counters["sweeps"] = sweeps.load();
  }
  state.counters["checks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  if (qzbench::HaveEnvironment(&g_skip) && !SetUp(&g_skip)) qzbench::Complain(g_skip);
  for (bool bSweep : {false, true}) {
    benchmark::RegisterBenchmark(bSweep ? "session_check/with_sweep_of_10000_idle" : "session_check/no_sweep",
                                 [bSweep](benchmark::State& s) { BM_SessionChecks(s, bSweep); })
        ->Threads(1)
        ->Threads(4)
        ->MinTime(3.0)
        ->UseRealTime();
  }
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) Pq("delete from usrsession where memberid like 'QZSI%' or memberid like 'QZSL%'", nullptr);
  DestroyLoginMemory();
  benchmark::Shutdown();
  return 0;
}
