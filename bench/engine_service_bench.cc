// The engine service of a real qzserd with the real adapter on PostgreSQL
// (QZ_TEST_PGDSN, programs from QZ_BIN_DIR), every command on its own
// connection:
//   - round trips per second of 10106 (a session check by attach), 96174 (the
//     one-call work-item read) and 96161 (a queued completion) on the same
//     daemon in the same run; the ratios of the two engine commands to the
//     attach are printed at the end;
//   - thread_caches: 10106 and 96174 on this qzserd, which starts itself
//     again without the allocator's per-thread caches, beside a second
//     qzserd in a program directory of its own started with them
//     (GLIBC_TUNABLES=glibc.malloc.tcache_count=7, the allocator's default,
//     which qzserd leaves as the operator set it), each iteration one
//     command to each in turns; ratio = time without / time with (goal: at
//     most 1.1);
//   - the load driver: N clients at once (--clients=N, default 16), each
//     iteration one instance created and started (96100), every work item
//     it gave completed (96160), and the instance seen finished. Counters:
//     instances_per_s, witems_per_s and errors (must be 0). Completions are
//     synchronous (96160) here; load_queued below queues them. Beside it:
//     the commits per instance (load_commits, untimed: 16 instances a
//     client, xact_commit of pg_stat_database before and after once the
//     backends' statistics have settled, less the driver's own reads), and
//     the disk's commit rate at the same concurrency (disk_commit_rate: as
//     many libpq connections, each committing an update of one row of its
//     own in a loop). Printed at the end per client count: instances per second,
//     commits per instance, the commit rate, and instances/s x commits per
//     instance over the commit rate (goal: at least 0.7, the road bound by
//     the disk). --load-clients=1,2,4,8,16,32 runs the load at each count
//     (default: --clients alone); --procid-block=N sets qzserd's server.ini
//     [SERVER] ProcessIDBlock (default 100, as `make run` writes it); qzserd
//     serves with `make run`'s thread pool (UseThreadPool=TRUE);
//   - full_run: one instance's whole run over TCP (96100 with start, 96160
//     for its work item, finished) beside the same state changes written
//     by hand over libpq in as many writing transactions as qzserd commits
//     for it, and beside the road's own statements in its own
//     transactions (recorded from one run's statement log and replayed
//     for an instance id of their own, bench/recorded_road.h) and its
//     shape (kFullRunShape) on a scratch table, over libpq in the same run;
//     ratio = TCP time / libpq time, road_ratio = TCP time / time of the
//     road's statements (goal: at most 1.5), shape_ratio = TCP time / time
//     of the shape, printed at the end with the
//     round-trip ratios;
//   - queued completions per second, in directory and in table mode: a
//     batch of work items completed with 96161 and run by the queue
//     executor qzqueuex (from the first request until every instance has
//     finished) beside a batch completed directly with 96160, on the same
//     qzserd in the same run; ratio = queued time / direct time. The table
//     mode restarts qzserd with [Queue] UseQueueDB=True (read once by a
//     process);
//   - load_queued: the load driver with every completion queued (96161),
//     each client waiting for its instance to finish, in the classic
//     directory mode with one worker a priority; load_queued_new the same
//     in the new directory mode with a worker a client (at most 16), and
//     load_queued_new_table in the new table mode, at the load's client
//     counts, printed at the end beside the direct load at as many clients
//     (goal: at least 0.5 of its instances per second);
//   - queue_workers/<mode>/<N>: every queue mode (classic and new,
//     directory and table) with N = 1, 2, 4, 8, 16 workers a priority
//     (--queue-workers=...): N clients each complete 8 fresh work items
//     directly (96160), then N clients each queue 8 completions (96161)
//     and wait until their instances have finished; ratio = queued time /
//     direct time (goal for the new modes at 4 and 8: at most 1 / 0.7,
//     queued completions per second at least 0.7 of direct ones);
//   - growth (--growth=1000,10000,100000,1000000): before each load at one
//     client the database is filled by SQL with that many other instances
//     (growth_fill, untimed); printed at the end: instances per second by
//     size and the time per instance over the one at the first size (goal:
//     at most 1.3).
// Each client has a member, a session row and a definition of its own whose
// one person activity names that member.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_launch.h"
#include "engine_commands.h"
#include "recorded_road.h"
#include "common/net/netmng.h"

namespace {

constexpr const char* kServerID = "QZESVR0900";
constexpr int kFolder = 90;
constexpr int kMaxClients = 64;
int g_clients = 16;
std::vector<int> g_loadClients;
int g_procIDBlock = 100;
// The workers a priority of the queue runs (--queue-workers=...).
std::vector<int> g_queueWorkers = {1, 2, 4, 8, 16};

// One load run per client count: its figures and the disk's commit rate
// measured after it with as many connections.
struct LoadFigures {
  double instancesPerSec = 0;
  double commitsPerInstance = 0;
  double diskCommitsPerSec = 0;
};
std::mutex g_loadMutex;
std::map<int, LoadFigures> g_loads;

// The growth runs (--growth=1000,10000,...): before each, the database holds
// that many other instances of the same server id (process ids from
// kGrowthBase, filled by SQL: a procs row, three act rows and an open work
// item of a member of no client each); the load at one client then runs
// beside them. Instances per second by the count of other instances.
constexpr long kGrowthBase = 500000000;
std::vector<long> g_growth;
long g_growthFilled = 0;  // other instances in the database now
long g_growthNow = 0;     // the size the next load runs beside (0: none)
std::map<long, double> g_growthRates;

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::atomic<std::int64_t> g_errors{0};
std::mutex g_firstMutex;
std::string g_first;
// Round trips per second of the attach, the read and the queued
// completion, measured around the timed calls alone.
double g_rate[3] = {0, 0, 0};
// Seconds of the attach and the read in turns on qzserd (without the
// allocator's per-thread caches) and on the second one (with them).
double g_cacheSeconds[2][2] = {{0, 0}, {0, 0}};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_firstMutex);
  if (g_first.empty()) g_first = what;
  return false;
}

std::string Member(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "QZEM9%05d", i);
  return id;
}
std::string Key(int i) { return "QZEBENCHKEY" + std::to_string(i); }
int DefID(int i) { return 900 + i; }

bool Run(PGconn* pq, const std::string& sql) {
  PGresult* r = PQexec(pq, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "engine_service_bench: %s: %s", sql.c_str(), PQerrorMessage(pq));
  PQclear(r);
  return ok;
}

// The other instances of the growth runs, from the ones already there up to
// `size` (untimed), analysed once filled.
void BM_GrowthFill(benchmark::State& state, long size) {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  bool ok = PQstatus(pq) == CONNECTION_OK;
  for (auto _ : state) {
    if (!ok || size <= g_growthFilled) continue;
    const std::string s = std::string("'") + kServerID + "'";
    const std::string range = "generate_series(" + std::to_string(kGrowthBase + g_growthFilled + 1) + ", " +
                              std::to_string(kGrowthBase + size) + ") g";
    ok = Run(pq, "insert into procs (svrid, procid, name, state, creationdtime) select " + s +
                     ", g, 'growth', 'R', '2026/01/01 00:00:00' from " + range) &&
         Run(pq, "insert into act (svrid, procid, actseq, name, type, state) select " + s + ", g, k, 'a', 'P', "
                 "case when k = 2 then 'R' else 'N' end from " + range + ", generate_series(1, 3) k") &&
         Run(pq, "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, creationdtime) "
                 "select " + s + ", g, 1, 2, 'I', 'QZGROW' || (g % 997)::text, 'U', '2026/01/01 00:00:00' from " +
                 range) &&
         Run(pq, "analyze procs") && Run(pq, "analyze act") && Run(pq, "analyze witem");
    if (ok) g_growthFilled = size;
  }
  PQfinish(pq);
  if (!ok) {
    Fail("the growth rows for " + std::to_string(size) + " instances cannot be written");
    state.SkipWithError("growth rows not written");
    return;
  }
  // Size 0: the warm-up before the first size, recorded nowhere.
  g_growthNow = size > 0 ? size : -1;
  state.counters["instances"] = static_cast<double>(g_growthFilled);
}

void DropGrowthRows() {
  if (g_growthFilled == 0) return;
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  const std::string where = std::string(" where svrid = '") + kServerID + "' and procid > " + std::to_string(kGrowthBase);
  for (const char* t : {"witem", "act", "procs"}) Run(pq, std::string("delete from ") + t + where);
  PQfinish(pq);
}

void DropRows(PGconn* pq) {
  const std::string s = std::string("'") + kServerID + "'";
  for (const char* t : {"procs", "act", "trans", "prtcp", "rlvntdata", "witem", "witemapp", "deadline", "id", "event",
                        "procdef", "actdef", "transdef", "prtcpdef", "rlvntdatadef", "fldrlist", "fldrmemberlist", "auditinfo",
                        "queuewitem", "queueerrlog"}) {
    Run(pq, std::string("delete from ") + t + " where svrid = " + s);
  }
  Run(pq, "delete from usrsession where memberid like 'QZEM9%'");
  Run(pq, "delete from member where memberid like 'QZEM9%'");
}

bool SeedRows() {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  if (PQstatus(pq) != CONNECTION_OK) return false;
  DropRows(pq);
  const std::string s = std::string("'") + kServerID + "'", f = std::to_string(kFolder);
  // The rows of the disk's commit rate, one a connection.
  bool ok = Run(pq, "create table if not exists qzbench_commit_rate (id integer primary key, n bigint not null)");
  ok = ok && Run(pq, "insert into fldrlist (svrid, fldrid, type, name) values (" + s + ", " + f + ", 'F', 'bench')");
  // The server's process ids start at 800,000,001, far from the small
  // numbers of activities, transitions and items, so that the id of the
  // recorded full run is no other value of its statements.
  ok = ok && Run(pq, "insert into id (svrid, keystr, lastid) values (" + s + ", 'ProcessID', 800000000)");
  for (int i = 0; ok && i < g_clients; ++i) {
    const std::string m = Member(i), d = std::to_string(DefID(i));
    ok = Run(pq, "insert into member (memberid, name, type, state, svrid, loginid) values ('" + m + "', 'Bench', 'U', "
                 "'N', " + s + ", 'qzem_" + std::to_string(i) + "')") &&
         Run(pq, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + m +
                     "', 'DESKTOP', '" + Key(i) + "', '127.0.0.1', 1, '2024/05/01 10:00:00')") &&
         // create, initiate, modify, view and complete
         Run(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + f + ", '" + m +
                     "', 'U', 2147483647)") &&
         Run(pq, "insert into procdef (svrid, procdefid, orgprocdefid, name, isfinal, envtype, publicationstate, "
                 "fldrsvrid, fldrid, instfldrid) values (" + s + ", " + d + ", " + d + ", 'bench', 'T', 'O', 'P', " + s +
                     ", " + f + ", " + f + ")");
    const char* types = "SPE";
    for (int a = 1; ok && a <= 3; ++a) {
      ok = Run(pq, "insert into actdef (svrid, procdefid, actdefseq, name, type, transtype) values (" + s + ", " + d +
                       ", " + std::to_string(a) + ", 'a" + std::to_string(a) + "', '" + types[a - 1] + "', 'N')");
      if (ok && a < 3) {
        ok = Run(pq, "insert into transdef (svrid, procdefid, transdefseq, fromnode, tonode, type) values (" + s +
                         ", " + d + ", " + std::to_string(a) + ", " + std::to_string(a) + ", " +
                         std::to_string(a + 1) + ", 'N')");
      }
    }
    ok = ok && Run(pq, "insert into prtcpdef (svrid, procdefid, actdefseq, prtcpdefseq, type, prtcp) values (" + s +
                           ", " + d + ", 2, 1, 'U', '" + m + "')");
  }
  PQfinish(pq);
  return ok;
}

bool StartServer(std::string* why) { return qzbench::StartServerd(g_adapter.Dir(), kServerID, &g_port, why); }

// qzserd starts once more without the allocator's per-thread caches
// (server/support/heap_retention.h) unless the operator's GLIBC_TUNABLES
// sets them: given the allocator's own default, it serves with them. The
// second qzserd runs so in a program directory of its own (the settings
// and keys of the adapter's copied in) on port g_cachedPort.
constexpr const char* kThreadCaches = "glibc.malloc.tcache_count=7";
std::string g_cachedDir;
std::uint16_t g_cachedPort = 0;

bool StartCachedServer(std::string* why) {
  char tmpl[] = "/tmp/qzbench-caches.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    *why = "no directory for the second qzserd";
    return false;
  }
  g_cachedDir = tmpl;
  std::error_code ec;
  std::filesystem::copy(g_adapter.Dir() + "/server.ini", g_cachedDir + "/server.ini", ec);
  if (!ec) std::filesystem::copy(g_adapter.Dir() + "/dat", g_cachedDir + "/dat", std::filesystem::copy_options::recursive, ec);
  if (ec) {
    *why = "the second qzserd's directory: " + ec.message();
    return false;
  }
  // It writes this server's row with its own port: qzserd's goes back after.
  const bool ok = qzbench::StartServerd(g_cachedDir, kServerID, &g_cachedPort, why,
                                        {{"CORVANE", g_cachedDir.c_str()}, {"GLIBC_TUNABLES", kThreadCaches}});
  return qzbench::PqWriteServerRow(kServerID, "Bench", g_port, why) && ok;
}

struct Conn {
  CNetMng net;
  bool ok = false;
  explicit Conn(ULONG code) { ok = net.SocketConnect("127.0.0.1", g_port) == 0 && net.SendCommand(code) == 0; }
  ~Conn() { net.SocketClose(); }
};

bool Attach(int c) {
  Conn k(10106);
  bool ok = k.ok && k.net.SendSessionInfo(Key(c).c_str(), Member(c).c_str()) == 0 && k.net.RealSendData() == 0;
  const int ack = ok ? k.net.GetAck(0) : -1;
  std::uint32_t user = 1, sys = 1;
  ok = ack == 0 && k.net.RealRecvData() == 0 && k.net.GetULONG(&user) == 0 && k.net.GetULONG(&sys) == 0;
  return ok || Fail("10106 = " + std::to_string(ack));
}

qzbench::EngineCaller Caller(int c) { return {g_port, Key(c), Member(c), kServerID}; }

// 96100 with start: the process id.
bool Create(int c, std::uint32_t* procID) {
  const int ack = qzbench::CreateStarted(Caller(c), static_cast<std::uint32_t>(DefID(c)), kFolder, "bench", procID);
  return ack == 0 || Fail("96100 = " + std::to_string(ack));
}

bool Complete(int c, ULONG code, std::uint32_t procID, std::uint32_t act, std::uint32_t item) {
  const int ack = qzbench::CompleteWorkItem(Caller(c), code, procID, act, item);
  return ack == 0 || Fail(std::to_string(code) + " = " + std::to_string(ack));
}

bool Info(int c, std::uint32_t procID, std::uint32_t item) {
  Conn k(96174);
  CNetMng& n = k.net;
  if (!k.ok) return Fail("connect");
  n.SendLPSBYTE(Key(c).c_str());
  n.SendLPSBYTE(Member(c).c_str());
  for (std::uint32_t v : {procID, item, 0u, 0u}) n.SendULONG(v);
  const int ack = n.RealSendData() == 0 ? n.GetAck(0) : -1;
  char proto[16] = "";
  bool ok = ack == 0 && n.RealRecvData() == 0 && n.GetLPSBYTE(proto, sizeof proto) == 0;
  char path[96];
  std::snprintf(path, sizeof path, "/tmp/qzebench_%ld_%d", static_cast<long>(getpid()), c);
  for (int i = 0; ok && i < 7; ++i) ok = n.GetFile(path) == 0;
  unlink(path);
  return ok || Fail("96174 = " + std::to_string(ack));
}

// The open work items of an instance: (activity, item) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> OpenItems(PGconn* pq, std::uint32_t procID) {
  return qzbench::OpenWorkItems(pq, kServerID, procID);
}

void BM_Attach(benchmark::State& state) {
  std::int64_t n = 0, errors = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    (Attach(0) ? n : errors)++;
    spent += Seconds(t);
  }
  g_errors += errors;
  if (spent > 0) g_rate[0] = static_cast<double>(n) / spent;
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

void BM_WorkItemRead(benchmark::State& state) {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::uint32_t procID = 0;
  std::int64_t n = 0, errors = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
  if (Create(1, &procID)) items = OpenItems(pq, procID);
  if (items.empty()) {
    ++errors;
    state.SkipWithError("no work item to read");
  }
  double spent = 0;
  for (auto _ : state) {
    if (items.empty()) break;
    const auto t = std::chrono::steady_clock::now();
    (Info(1, procID, items[0].second) ? n : errors)++;
    spent += Seconds(t);
  }
  PQfinish(pq);
  g_errors += errors;
  if (spent > 0) g_rate[1] = static_cast<double>(n) / spent;
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

// 10106 (command 0) or 96174 (command 1) to qzserd and to the second qzserd
// in turns, which goes first alternating; the seconds of each side.
void BM_ThreadCaches(benchmark::State& state, int command) {
  const std::uint16_t port = g_port;
  std::string why;
  if (g_cachedPort == 0 && !StartCachedServer(&why)) {
    qzbench::Skip(state, why);
    return;
  }
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::uint32_t procID = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
  if (command == 0 || Create(1, &procID)) items = command == 0 ? decltype(items){{0, 0}} : OpenItems(pq, procID);
  PQfinish(pq);
  if (items.empty()) {
    qzbench::Skip(state, "no work item to read");
    return;
  }
  double seconds[2] = {0, 0};
  std::int64_t errors = 0, turn = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const int cached = static_cast<int>((side + turn) % 2);
      g_port = cached != 0 ? g_cachedPort : port;
      const auto t = std::chrono::steady_clock::now();
      if (!(command == 0 ? Attach(0) : Info(1, procID, items[0].second))) ++errors;
      seconds[cached] += Seconds(t);
    }
    ++turn;
  }
  g_port = port;
  g_errors += errors;
  g_cacheSeconds[command][0] = seconds[0];
  g_cacheSeconds[command][1] = seconds[1];
  state.counters["ratio"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

// Each iteration queues the completion of a fresh work item; the instances
// are made before the timing.
void BM_QueuedCompletion(benchmark::State& state) {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::int64_t n = 0, errors = 0;
  double spent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::uint32_t procID = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
    if (Create(2, &procID)) items = OpenItems(pq, procID);
    state.ResumeTiming();
    if (items.empty()) {
      ++errors;
      continue;
    }
    const auto t = std::chrono::steady_clock::now();
    (Complete(2, 96161, procID, items[0].first, items[0].second) ? n : errors)++;
    spent += Seconds(t);
  }
  PQfinish(pq);
  g_errors += errors;
  if (spent > 0) g_rate[2] = static_cast<double>(n) / spent;
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

// The instance's state once it has left 'R' (queued work runs later), or
// "" after a minute.
std::string FinishedState(PGconn* pq, std::uint32_t procID) {
  const std::string sql = "select state from procs where svrid = '" + std::string(kServerID) +
                          "' and procid = " + std::to_string(procID);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::string st = qzbench::PqValue(pq, sql);
    if (st != "R" || std::chrono::steady_clock::now() > end) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---- the queue executor ----

bool g_tableMode = false;
bool g_queuexRuns = false;

// Ends the daemon of a PID file in the program directory.
void KillDaemon(const char* pidFile) { qzbench::KillDaemon(g_adapter.Dir(), pidFile); }

// Starts "qzqueuex -daemon" in the program directory (it reads the server
// list qzserd wrote) and waits for its PID file.
bool StartQueuex(std::string* why) {
  if (!qzbench::StartDetached(g_adapter.Dir(), std::string(qzbench::BinDir()) + "/qzqueuex", {"-daemon"}, "queuex.out",
                              "qzqueuex.pid", why))
    return false;
  g_queuexRuns = true;
  return true;
}

// The queue executor's settings of a run: the mode and the workers of
// every priority.
struct QueueSetup {
  bool isNew = false;  // [Queue] QueueMode=NEW
  bool table = false;  // [Queue] UseQueueDB=True
  int workers = 1;     // [Queue] LocalQueueThreadCnt0..2
  bool operator==(const QueueSetup&) const = default;
};
QueueSetup g_setup;
// server.ini as the adapter launcher wrote it, before any queue keys.
std::string g_baseIni;

// qzserd and qzqueuex with the queue settings asked for: qzqueuex is
// started again with them, qzserd too when the table mode changes (it
// reads UseQueueDB once).
bool UseQueueSetup(const QueueSetup& s, std::string* why) {
  if (g_queuexRuns && g_setup == s) return true;
  if (g_queuexRuns) KillDaemon("qzqueuex.pid");
  g_queuexRuns = false;
  const bool restartServer = g_tableMode != s.table;
  if (restartServer) KillDaemon("qzserd.pid");
  {
    std::ofstream ini(g_adapter.Dir() + "/server.ini", std::ios::trunc);
    ini << g_baseIni << "\n[Queue]\nQueueMode=" << (s.isNew ? "NEW" : "Old")
        << "\nUseQueueDB=" << (s.table ? "True" : "False") << "\n";
    for (int p = 0; p < 3; ++p) ini << "LocalQueueThreadCnt" << p << "=" << s.workers << "\n";
  }
  g_setup = s;
  g_tableMode = s.table;
  if (restartServer && !StartServer(why)) return false;
  if (!StartQueuex(why)) return false;
  // The executor's first job after its start (the worker process is still
  // starting), untimed.
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::uint32_t procID = 0;
  const auto items = Create(0, &procID) ? OpenItems(pq, procID) : decltype(OpenItems(pq, 0)){};
  const bool ran = !items.empty() && Complete(0, 96161, procID, items[0].first, items[0].second) &&
                   FinishedState(pq, procID) == "C";
  PQfinish(pq);
  if (!ran) *why = "the queue executor ran no first job (see " + g_adapter.Dir() + "/queuex.out)";
  return ran;
}

// The classic modes with one worker a priority (no queue keys written).
bool UseQueueMode(bool table, std::string* why) {
  QueueSetup s;
  s.table = table;
  return UseQueueSetup(s, why);
}

// Per iteration a batch of work items completed directly (96160) and
// another completed through the queue (96161, until every instance has
// finished); the instances are made before the timing.
void BM_QueuedBesideDirect(benchmark::State& state, bool table) {
  std::string why;
  if (!UseQueueMode(table, &why)) {
    qzbench::Skip(state, why);
    return;
  }
  constexpr int kBatch = 20;
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::int64_t errors = 0, done = 0;
  qzbench::Comparison cmp(state);
  struct Item {
    std::uint32_t proc = 0, act = 0, item = 0;
  };
  auto make = [&](std::vector<Item>* out) {
    out->clear();
    for (int i = 0; i < kBatch; ++i) {
      Item it;
      if (!Create(2, &it.proc)) return false;
      const auto items = OpenItems(pq, it.proc);
      if (items.empty()) return Fail("no work item");
      it.act = items[0].first;
      it.item = items[0].second;
      out->push_back(it);
    }
    return true;
  };
  for (auto _ : state) {
    std::vector<Item> direct, queued;
    if (!make(&direct) || !make(&queued)) {
      ++errors;
      continue;
    }
    bool ok = true;
    auto t = std::chrono::steady_clock::now();
    for (const Item& it : direct) ok = Complete(2, 96160, it.proc, it.act, it.item) && ok;
    const double directSec = Seconds(t);
    t = std::chrono::steady_clock::now();
    for (const Item& it : queued) ok = Complete(2, 96161, it.proc, it.act, it.item) && ok;
    for (const Item& it : queued) {
      const std::string st = FinishedState(pq, it.proc);
      if (st != "C") ok = Fail("queued completion: instance " + std::to_string(it.proc) + " in state " + st);
    }
    const double queuedSec = Seconds(t);
    if (!ok) {
      ++errors;
      continue;
    }
    done += kBatch;
    cmp.Add(queuedSec, directSec);
  }
  PQfinish(pq);
  g_errors += errors;
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  const std::string name = std::string("queued_96161_") + (table ? "table" : "directory") + "/direct_96160";
  if (cmp.Finish(name, 0, qzbench::Comparison::kNone, "time of a batch queued / completed directly")) {
    state.counters["queued_per_s"] = static_cast<double>(done) / cmp.FigureSeconds();
    state.counters["direct_per_s"] = static_cast<double>(done) / cmp.FloorSeconds();
  }
}

// Per iteration N clients at once (N = the workers of the queue
// executor's priorities) each complete kPerClient fresh work items
// directly (96160), one after the other; then N clients each queue the
// completions of as many other items (96161) and wait until their
// instances have finished. The instances are made before the timing, by
// the N clients at once. Ratio = queued time / direct time: the goal of
// queued completions per second at least 0.7 of direct ones is a ratio of
// at most 1 / 0.7.
constexpr int kPerClient = 8;

struct QueueItem {
  std::uint32_t proc = 0, act = 0, item = 0;
};

// Runs fn(client) on n threads at once; true when every call returned true.
template <typename Fn>
bool OnClients(int n, Fn fn) {
  std::vector<std::thread> threads;
  std::atomic<bool> ok{true};
  for (int c = 0; c < n; ++c) {
    threads.emplace_back([&, c] {
      if (!fn(c)) ok = false;
    });
  }
  for (std::thread& t : threads) t.join();
  return ok.load();
}

void BM_QueueWorkers(benchmark::State& state, QueueSetup setup) {
  std::string why;
  if (!UseQueueSetup(setup, &why)) {
    qzbench::Skip(state, why);
    return;
  }
  const int n = setup.workers;
  std::vector<PGconn*> pq(static_cast<std::size_t>(n));
  for (PGconn*& c : pq) c = PQconnectdb(qzbench::PgDsn());
  auto make = [&](int c, std::vector<QueueItem>* out) {
    out->clear();
    for (int i = 0; i < kPerClient; ++i) {
      QueueItem it;
      if (!Create(c, &it.proc)) return false;
      const auto items = OpenItems(pq[c], it.proc);
      if (items.empty()) return Fail("no work item");
      it.act = items[0].first;
      it.item = items[0].second;
      out->push_back(it);
    }
    return true;
  };
  auto queue = [&](int c, const std::vector<QueueItem>& items) {
    bool ok = true;
    for (const QueueItem& it : items) ok = Complete(c, 96161, it.proc, it.act, it.item) && ok;
    for (const QueueItem& it : items) {
      const std::string st = FinishedState(pq[c], it.proc);
      if (st != "C") ok = Fail("queued completion: instance " + std::to_string(it.proc) + " in state " + st);
    }
    return ok;
  };
  std::vector<std::vector<QueueItem>> direct(static_cast<std::size_t>(n)), queued(direct);
  std::int64_t errors = 0, done = 0;
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    if (!OnClients(n, [&](int c) { return make(c, &direct[c]) && make(c, &queued[c]); })) {
      ++errors;
      continue;
    }
    auto t = std::chrono::steady_clock::now();
    bool ok = OnClients(n, [&](int c) {
      bool good = true;
      for (const QueueItem& it : direct[c]) good = Complete(c, 96160, it.proc, it.act, it.item) && good;
      return good;
    });
    const double directSec = Seconds(t);
    t = std::chrono::steady_clock::now();
    ok = OnClients(n, [&](int c) { return queue(c, queued[c]); }) && ok;
    const double queuedSec = Seconds(t);
    if (!ok) {
      ++errors;
      continue;
    }
    done += static_cast<std::int64_t>(n) * kPerClient;
    cmp.Add(queuedSec, directSec);
  }
  for (PGconn* c : pq) PQfinish(c);
  g_errors += errors;
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  const std::string mode = std::string(setup.isNew ? "new_" : "classic_") + (setup.table ? "table" : "directory");
  const std::string name = "queued_" + mode + "_" + std::to_string(n) + "w/direct_" + std::to_string(n) + "c";
  const double goal = setup.isNew && (n == 4 || n == 8) ? 1 / 0.7 : 0;
  if (cmp.Finish(name, goal, qzbench::Comparison::kNone,
                 "time of queued completions / direct ones, " + std::to_string(n) + " clients")) {
    state.counters["queued_per_s"] = static_cast<double>(done) / cmp.FigureSeconds();
    state.counters["direct_per_s"] = static_cast<double>(done) / cmp.FloorSeconds();
  }
}

// The load driver: create and start, complete every work item, see the
// instance finished. With 96161 the queue executor runs the completions
// and each client waits for its instance to finish.
// The transactions the cluster has committed, as its statistics show
// them. A backend reports its counts at a transaction's end at most once
// a second, and an idle one within ten seconds: read every 2 s until only
// these reads have added to the figure for 11 s (at most 40 s). *reads
// gets the reads made, each one transaction of its own.
std::int64_t CommitsSettled(PGconn* pq, std::int64_t* reads) {
  const std::string q = "select xact_commit from pg_stat_database where datname = current_database()";
  std::int64_t last = -1;
  *reads = 0;
  auto still = std::chrono::steady_clock::now();
  const auto end = still + std::chrono::seconds(40);
  for (;;) {
    const std::string v = qzbench::PqValue(pq, q);
    ++*reads;
    const std::int64_t now = v.empty() ? -1 : std::stoll(v);
    const auto t = std::chrono::steady_clock::now();
    if (last < 0 || now > last + 1) still = t;
    if (t - still >= std::chrono::seconds(11) || t > end) return now;
    last = now;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// Instances finished in the current load run, of every client, and the
// driver's own transactions (its reads of items and states).
std::atomic<std::int64_t> g_runInstances{0};
std::atomic<std::int64_t> g_runDriverTxns{0};
std::int64_t g_runCommits = 0;
// The same of the timed run, for its instances per second.
std::atomic<std::int64_t> g_loadInstances{0};
std::chrono::steady_clock::time_point g_loadStart;
std::chrono::steady_clock::time_point g_runStart;

// count: the run counts the cluster's commits (an untimed run of a fixed
// number of instances, load_commits).
// Instances per second of the load driver with queued completions, by
// client count (the new modes with a worker a client): [0] the directory
// mode, [1] the table mode.
std::map<int, double> g_queuedLoads[2];

void BM_LoadRun(benchmark::State& state, ULONG code, bool count, bool newQueue, bool table = false) {
  if (code == 96161) {
    std::string why;
    QueueSetup setup;
    if (newQueue) {
      setup.isNew = true;
      setup.table = table;
      setup.workers = std::min(state.threads(), 16);
    }
    if (state.thread_index() == 0 && !UseQueueSetup(setup, &why)) Fail(why);
  }
  const int c = state.thread_index();
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  // Every thread has done this before the first iteration of any.
  if (c == 0) {
    g_loadInstances = 0;
    g_loadStart = std::chrono::steady_clock::now();
  }
  if (c == 0 && count) {
    g_runInstances = 0;
    g_runDriverTxns = 0;
    std::int64_t reads = 0;
    g_runCommits = CommitsSettled(pq, &reads);
    g_runStart = std::chrono::steady_clock::now();
  }
  std::int64_t instances = 0, witems = 0, errors = 0;
  for (auto _ : state) {
    std::uint32_t procID = 0;
    if (!Create(c, &procID)) {
      ++errors;
      continue;
    }
    bool ok = true;
    for (int round = 0; ok && round < 16; ++round) {
      const auto items = OpenItems(pq, procID);
      ++g_runDriverTxns;
      if (items.empty()) break;
      for (const auto& [act, item] : items) {
        ok = Complete(c, code, procID, act, item);
        if (ok) ++witems;
      }
      if (code == 96161) FinishedState(pq, procID);
    }
    ++g_runDriverTxns;
    const std::string state2 = qzbench::PqValue(pq, "select state from procs where svrid = '" + std::string(kServerID) +
                                           "' and procid = " + std::to_string(procID));
    if (!ok || state2 != "C") {
      Fail("instance " + std::to_string(procID) + " in state " + state2);
      ++errors;
      continue;
    }
    ++instances;
    ++g_runInstances;
    ++g_loadInstances;
  }
  // Every thread has ended its iterations when the loop ends.
  if (c == 0 && count) {
    const double sec = Seconds(g_runStart);
    std::int64_t reads = 0;
    const std::int64_t commits = CommitsSettled(pq, &reads);
    const std::int64_t done = g_runInstances.load();
    // Less the driver's reads, the first read's own commit and those of
    // the reads before the last.
    const std::int64_t road = commits - g_runCommits - g_runDriverTxns.load() - 1 - (reads - 1);
    if (done > 0 && sec > 0 && road > 0) {
      const double perInstance = static_cast<double>(road) / static_cast<double>(done);
      state.counters["commits_per_instance"] = perInstance;
      std::lock_guard<std::mutex> lock(g_loadMutex);
      LoadFigures& f = g_loads[state.threads()];
      f.commitsPerInstance = perInstance;
    }
  }
  if (c == 0 && newQueue) {
    // Every thread has ended its iterations when the loop ends.
    const double sec = Seconds(g_loadStart);
    const std::int64_t done = g_loadInstances.load();
    if (done > 0 && sec > 0) {
      std::lock_guard<std::mutex> lock(g_loadMutex);
      g_queuedLoads[table ? 1 : 0][state.threads()] = static_cast<double>(done) / sec;
    }
  }
  if (c == 0 && !count && code == 96160) {
    // Every thread has ended its iterations when the loop ends.
    const double sec = Seconds(g_loadStart);
    const std::int64_t done = g_loadInstances.load();
    if (done > 0 && sec > 0) {
      std::lock_guard<std::mutex> lock(g_loadMutex);
      if (g_growthNow > 0) {
        g_growthRates[g_growthNow] = static_cast<double>(done) / sec;
      } else if (g_growthNow == 0) {
        g_loads[state.threads()].instancesPerSec = static_cast<double>(done) / sec;
      }
    }
  }
  PQfinish(pq);
  g_errors += errors;
  state.counters["instances_per_s"] = benchmark::Counter(static_cast<double>(instances), benchmark::Counter::kIsRate);
  state.counters["witems_per_s"] = benchmark::Counter(static_cast<double>(witems), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

void BM_LoadWith(benchmark::State& state, ULONG code, bool count) { BM_LoadRun(state, code, count, false); }
void BM_LoadQueuedNew(benchmark::State& state) { BM_LoadRun(state, 96161, false, true); }
void BM_LoadQueuedNewTable(benchmark::State& state) { BM_LoadRun(state, 96161, false, true, true); }

// The disk's commit rate at the load's concurrency: each connection
// commits an update of one row of its own, one statement a transaction.
std::atomic<std::int64_t> g_rateCommits{0};
std::chrono::steady_clock::time_point g_rateStart;

void BM_DiskCommitRate(benchmark::State& state) {
  const int c = state.thread_index();
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  const std::string row = std::to_string(c);
  const char* values[] = {row.c_str()};
  bool ok = PQstatus(pq) == CONNECTION_OK &&
            Run(pq, "insert into qzbench_commit_rate (id, n) values (" + row + ", 0) on conflict (id) do nothing");
  if (ok) {
    PGresult* r = PQprepare(pq, "bump", "update qzbench_commit_rate set n = n + 1 where id = $1", 1, nullptr);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  if (c == 0) {
    g_rateCommits = 0;
    g_rateStart = std::chrono::steady_clock::now();
  }
  std::int64_t errors = 0;
  for (auto _ : state) {
    PGresult* r = ok ? PQexecPrepared(pq, "bump", 1, values, nullptr, nullptr, 0) : nullptr;
    if (r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK) {
      ++g_rateCommits;
    } else {
      ++errors;
    }
    PQclear(r);
  }
  if (c == 0) {
    const double sec = Seconds(g_rateStart);
    if (sec > 0) {
      std::lock_guard<std::mutex> lock(g_loadMutex);
      g_loads[state.threads()].diskCommitsPerSec = static_cast<double>(g_rateCommits.load()) / sec;
    }
  }
  PQfinish(pq);
  if (errors != 0) Fail("disk commit rate: " + std::to_string(errors) + " updates failed");
  g_errors += errors;
  state.counters["commits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

// qzserd's process-id block: server.ini [SERVER] ProcessIDBlock, in the
// first [SERVER] section (the one read), and the thread pool and
// TCP_NODELAY of `make run` in [system].
bool SetProcIDBlock(std::string* why) {
  const std::string path = g_adapter.Dir() + "/server.ini";
  // qzserd's own settings as `make run` writes them (scripts/rundaemons.sh):
  // a pool of threads serves the commands (the default is a thread per
  // connection), replies without Nagle's delay.
  return qzbench::IniInsert(path, "SERVER", "ProcessIDBlock=" + std::to_string(g_procIDBlock) + "\n", why) &&
         qzbench::IniInsert(path, "system", "UseThreadPool=TRUE\nThreadPoolSize=200\nTCP_NODELAY=1\n", why);
}

bool PqRun(PGconn* pq, const char* sql, std::initializer_list<const char*> values) {
  PGresult* r =
      PQexecParams(pq, sql, static_cast<int>(values.size()), nullptr, std::data(values), nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

// One transaction of the hand-written run: its statements, then commit (or
// rollback after the first failure).
bool PqTrans(PGconn* pq, const std::vector<std::pair<const char*, std::vector<const char*>>>& stmts) {
  bool ok = PqRun(pq, "begin", {});
  for (const auto& [sql, values] : stmts) {
    if (!ok) break;
    PGresult* r = PQexecParams(pq, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
  }
  return PqRun(pq, ok ? "commit" : "rollback", {}) && ok;
}

// The same state changes as one full run of client c's instance, written by
// hand over libpq in as many writing transactions as qzserd commits for it
// (each id reservation committed on its own): 96100 reserves the process
// id; makes the instance rows with the creation event; completes the start
// activity; takes the transition and starts the person activity with its
// event; reserves the work-item number and makes the item with its event.
// 96160 marks the item taken (the process's version and the item's queue
// mark); locks the item; completes it with its event; completes the person
// activity with its event and takes the transition; completes the end
// activity; finishes the instance with its event (deadlines, call-back
// rows and id counters of the instance gone). Process ids of a key of
// their own, above the server's.
bool PqFullRun(PGconn* pq, int c) {
  const std::string m = Member(c), def = std::to_string(DefID(c)), fldr = std::to_string(kFolder);
  const std::string got = qzbench::PqValue(pq, "call sp_get_id('" + std::string(kServerID) + "', 'ProcessIDFloor', 1, null)");
  if (got.empty()) return false;
  const std::string p = std::to_string(1000000 + std::stol(got));
  const char* s = kServerID;
  const char* now = "2026/01/01 00:00:00";
  const char* pc = p.c_str();
  const char* mc = m.c_str();
  bool ok = PqTrans(
      pq,
      {{"insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, preprocdefname, presvrid, envtype, "
        "urgent, passwdflag, creationdtime, creator, creatorname, fldrsvrid, fldrid, instfldrid) values ($1, $2, "
        "'bench', 'R', $3, $3, 'bench', $1, 'O', 'F', 'F', $4, $5, 'Bench', $1, $6, $6)",
        {s, pc, def.c_str(), now, mc, fldr.c_str()}},
       {"insert into act (svrid, procid, actseq, name, type, state, transtype) values ($1, $2, 1, 'a1', 'S', 'N', "
        "'N'), ($1, $2, 2, 'a2', 'P', 'N', 'N'), ($1, $2, 3, 'a3', 'E', 'N', 'N')",
        {s, pc}},
       {"insert into trans (svrid, procid, transseq, fromnode, tonode, type) values ($1, $2, 1, 1, 2, 'N'), "
        "($1, $2, 2, 2, 3, 'N')",
        {s, pc}},
       {"insert into prtcp (svrid, procid, actseq, prtcpseq, type, prtcp) values ($1, $2, 2, 1, 'U', $3)",
        {s, pc, mc}},
       {"insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) values ($1, 'P', 'R', "
        "$2, $3, $4, 0, 0)",
        {pc, now, mc, s}}});
  ok = ok && PqTrans(pq, {{"update act set state = 'C', orgstate = 'C', startdtime = $3, cmpltdtime = $3, cmpltcnt = "
                           "cmpltcnt + 1 where svrid = $1 and procid = $2 and actseq = 1",
                           {s, pc, now}},
                          {"update trans set state = 'C', loopcnt = 1 where svrid = $1 and procid = $2 and transseq = 1",
                           {s, pc}}});
  ok = ok && PqTrans(pq, {{"insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                           "values ($1, 'A', 'C', $2, '0000000000', $3, 1, 0)",
                           {pc, now, s}},
                          {"update act set state = 'R', orgstate = 'R', startdtime = $3 where svrid = $1 and procid = "
                           "$2 and actseq = 2",
                           {s, pc, now}},
                          {"update trans set state = 'C' where svrid = $1 and procid = $2 and transseq = 1", {s, pc}}});
  ok = ok && PqRun(pq, "call sp_get_id($1, $2, 1, null)", {s, pc});
  ok = ok && PqTrans(pq, {{"insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcpname, prtcptype, "
                           "creationdtime, cmpltusr) values ($1, $2, 1, 2, 'I', $3, 'Bench', 'U', $4, '0000000000')",
                           {s, pc, mc, now}},
                          {"insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                           "values ($1, 'W', 'I', $2, $3, $4, 2, 1)",
                           {pc, now, mc, s}}});
  ok = ok && PqTrans(pq, {{"update procs set ver = ver + 1, modifydtime = $3 where svrid = $1 and procid = $2",
                           {s, pc, now}},
                          {"update witem set onasync = 'T' where svrid = $1 and procid = $2 and actseq = 2 and "
                           "witemseq = 1",
                           {s, pc}}});
  ok = ok && PqTrans(pq, {{"select state from witem where svrid = $1 and procid = $2 and witemseq = 1 for update",
                           {s, pc}}});
  ok = ok && PqTrans(pq, {{"update witem set state = 'C', cmpltdtime = $3, cmpltusr = $4, cmpltusrname = 'Bench', "
                           "onasync = 'F', checkoutusr = null where svrid = $1 and procid = $2 and witemseq = 1",
                           {s, pc, now, mc}},
                          {"insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                           "values ($1, 'W', 'C', $2, $3, $4, 2, 1)",
                           {pc, now, mc, s}}});
  ok = ok && PqTrans(pq, {{"insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                           "values ($1, 'A', 'C', $2, $3, $4, 2, 0)",
                           {pc, now, mc, s}},
                          {"update act set state = 'C', orgstate = 'C', cmpltdtime = $3, cmpltcnt = cmpltcnt + 1 "
                           "where svrid = $1 and procid = $2 and actseq = 2",
                           {s, pc, now}},
                          {"delete from deadline where svrid = $1 and procid = $2 and actseq = 2", {s, pc}},
                          {"update trans set state = 'C', loopcnt = 1 where svrid = $1 and procid = $2 and transseq = 2",
                           {s, pc}}});
  ok = ok && PqTrans(pq, {{"update act set state = 'C', orgstate = 'C', startdtime = $3, cmpltdtime = $3, cmpltcnt = "
                           "cmpltcnt + 1 where svrid = $1 and procid = $2 and actseq = 3",
                           {s, pc, now}},
                          {"delete from deadline where svrid = $1 and procid = $2 and actseq = 3", {s, pc}}});
  ok = ok && PqTrans(pq, {{"delete from deadline where svrid = $1 and procid = $2", {s, pc}},
                          {"update witem set checkoutusr = null, checkoutdtime = null where svrid = $1 and procid = $2",
                           {s, pc}},
                          {"delete from cbdata where svrid = $1 and procid = $2", {s, pc}},
                          {"insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                           "values ($1, 'P', 'C', $2, $3, $4, 0, 0)",
                           {pc, now, mc, s}},
                          {"delete from id where svrid = $1 and keystr = $2", {s, pc}},
                          {"update procs set state = 'C', cmpltdtime = $3 where svrid = $1 and procid = $2",
                           {s, pc, now}}});
  return ok && qzbench::PqValue(pq, "select state from procs where svrid = '" + std::string(kServerID) + "' and procid = " + p) ==
                   "C";
}

// One instance's full run in its statements and transactions, as the
// database's statement log of the steady runs counts them
// (bench/road_shape.sh): 96160's completion (the process's version, the
// item's mark, the run lock with the item, the item, the activity and its
// transition, the end activity, the instance finished, the transitions
// read) and 96100's creation with start (the instance made, the start
// activity completed, the next one started, its work item made, the
// transitions read) on the adapter's connection, and on its second
// connection the work item's number and the members' absence and sessions
// read. 78 statements (40 selects, 38 writes or calls) in 16 transactions,
// 12 writing.
constexpr const char* kFullRunShape =
    "0s1w 2s1w 5s1w 1s3w 7s6w 0s4w 4s8w 1s0w 3s2w 8s3w 0s5w 6s3w 1s0w 0s1w 1s0w 1s0w";

// One instance's full run over TCP: 96100 with start, then 96160 for every
// open work item (the items are looked up over libpq between the calls,
// outside the timing), the instance seen finished.
bool TcpFullRun(PGconn* pq, int c, double* spent, std::uint32_t* made = nullptr) {
  std::uint32_t procID = 0;
  auto t = std::chrono::steady_clock::now();
  bool ok = Create(c, &procID);
  *spent += Seconds(t);
  if (made != nullptr) *made = procID;
  for (int round = 0; ok && round < 16; ++round) {
    const auto items = OpenItems(pq, procID);
    if (items.empty()) break;
    for (const auto& [act, item] : items) {
      t = std::chrono::steady_clock::now();
      ok = ok && Complete(c, 96160, procID, act, item);
      *spent += Seconds(t);
    }
  }
  const std::string st = ok ? qzbench::PqValue(pq, "select state from procs where svrid = '" + std::string(kServerID) +
                                          "' and procid = " + std::to_string(procID))
                            : "";
  return (ok && st == "C") || Fail("full run: instance " + std::to_string(procID) + " in state " + st);
}

void BM_FullRun(benchmark::State& state) {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::int64_t errors = 0;
  qzbench::RoadStatements shape(kFullRunShape);
  if (!qzbench::PrepareRoadOrSkip(state, shape)) {
    PQfinish(pq);
    return;
  }
  // One full run recorded from the statement log (after one untimed run, so
  // that the recorded one is a steady one); each iteration replays its
  // statements for an instance id of its own.
  std::uint32_t recorded = 0;
  double untimed = 0;
  qzbench::RecordedRoad road;
  if (!TcpFullRun(pq, 0, &untimed)) {
    state.SkipWithError("the untimed full run failed");
    PQfinish(pq);
    return;
  }
  if (!qzbench::RecordOrSkip(state, road, [&] { return TcpFullRun(pq, 0, &untimed, &recorded); }, kFullRunShape)) {
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  // The first replay's effect is checked once.
  bool replayChecked = false;
  for (auto _ : state) {
    double spent = 0;
    const bool tcpOk = TcpFullRun(pq, 0, &spent);
    const auto t = std::chrono::steady_clock::now();
    const bool pqOk = PqFullRun(pq, 0);
    const double p = Seconds(t);
    if (!tcpOk || !pqOk) {
      if (!pqOk) Fail(std::string("full run over libpq: ") + PQerrorMessage(pq));
      ++errors;
      continue;
    }
    cmp.Add(spent, p);
    const std::string replay = std::to_string(qzbench::RecordedInstanceId());
    if (!qzbench::AddRecordedOrSkip(cmp, state, road, {{std::to_string(recorded), replay}}) ||
        !qzbench::AddShapeOrSkip(cmp, state, shape))
      break;
    if (!replayChecked && qzbench::PqValue(pq, "select state from procs where svrid = '" + std::string(kServerID) +
                                              "' and procid = " + replay) != "C") {
      state.SkipWithError("the replay of the road's statements did not finish an instance");
      break;
    }
    replayChecked = true;
  }
  PQfinish(pq);
  g_errors += errors;
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  if (cmp.Finish("full_run", 1.5, qzbench::Comparison::kNone, shape.Describe())) {
    state.counters["libpq_per_s"] = static_cast<double>(state.iterations() - errors) / cmp.FloorSeconds();
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--clients=", 10) == 0) g_clients = std::atoi(argv[i] + 10);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--load-clients=", 15) == 0) {
      std::stringstream list(argv[i] + 15);
      std::string n;
      while (std::getline(list, n, ',')) {
        const int v = std::atoi(n.c_str());
        if (v >= 1 && v <= kMaxClients) g_loadClients.push_back(v);
      }
    }
    if (std::strncmp(argv[i], "--queue-workers=", 16) == 0) {
      g_queueWorkers.clear();
      std::stringstream list(argv[i] + 16);
      std::string n;
      while (std::getline(list, n, ',')) {
        const int v = std::atoi(n.c_str());
        if (v >= 1 && v <= 16) g_queueWorkers.push_back(v);
      }
    }
    if (std::strncmp(argv[i], "--procid-block=", 15) == 0) g_procIDBlock = std::atoi(argv[i] + 15);
    if (std::strncmp(argv[i], "--growth=", 9) == 0) {
      std::stringstream list(argv[i] + 9);
      std::string n;
      while (std::getline(list, n, ',')) {
        const long v = std::atol(n.c_str());
        if (v >= 1 && v <= 10000000 && (g_growth.empty() || v > g_growth.back())) g_growth.push_back(v);
      }
    }
  }
  if (g_clients < 3) g_clients = 3;
  if (g_clients > kMaxClients) g_clients = kMaxClients;
  if (g_loadClients.empty()) g_loadClients.push_back(g_clients);
  for (int n : g_loadClients) g_clients = std::max(g_clients, n);
  std::string why;
  if (!g_adapter.Start(false, 2 * static_cast<std::uint32_t>(g_clients) + 8, &why, 200) || !SeedRows() ||
      !SetProcIDBlock(&why) || !StartServer(&why)) {
    std::fprintf(stderr, "engine_service_bench: %s\n", why.empty() ? "rows cannot be seeded" : why.c_str());
    return 1;
  }
  {
    std::ifstream ini(g_adapter.Dir() + "/server.ini");
    g_baseIni.assign(std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>());
  }
  qzbench::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("attach_10106", BM_Attach)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("workitem_read_96174", BM_WorkItemRead)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("queued_completion_96161", BM_QueuedCompletion)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("full_run", BM_FullRun)->UseManualTime()->MinTime(2.0);
  for (int n : g_loadClients) {
    benchmark::RegisterBenchmark("load", BM_LoadWith, 96160ul, false)->Threads(n)->UseRealTime()->MinTime(3.0);
    // 16 instances a client, their commits counted (not timed).
    benchmark::RegisterBenchmark("load_commits", BM_LoadWith, 96160ul, true)->Threads(n)->Iterations(16)->UseRealTime();
    benchmark::RegisterBenchmark("disk_commit_rate", BM_DiskCommitRate)->Threads(n)->UseRealTime()->MinTime(2.0);
  }
  // The growth runs: a warm-up load (the first instances of a qzserd and of
  // the adapter's sessions cost more), then per size the rows filled and
  // the load at one client.
  if (!g_growth.empty()) {
    benchmark::RegisterBenchmark("growth_fill/0", BM_GrowthFill, 0L)->Iterations(1);
    benchmark::RegisterBenchmark("growth_load/warmup", BM_LoadWith, 96160ul, false)
        ->Threads(1)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  for (long n : g_growth) {
    benchmark::RegisterBenchmark(("growth_fill/" + std::to_string(n)).c_str(), BM_GrowthFill, n)->Iterations(1);
    benchmark::RegisterBenchmark(("growth_load/" + std::to_string(n)).c_str(), BM_LoadWith, 96160ul, false)
        ->Threads(1)
        ->UseRealTime()
        ->MinTime(3.0);
  }
  // Queued: the directory mode first (qzserd as started), then the table
  // mode (qzserd started again).
  benchmark::RegisterBenchmark("queued_beside_direct/directory", BM_QueuedBesideDirect, false)
      ->UseManualTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("load_queued", BM_LoadWith, 96161ul, false)->Threads(g_clients)->UseRealTime()->MinTime(3.0);
  // The load driver with queued completions in the new directory mode, a
  // worker a client, at the load's client counts.
  for (int n : g_loadClients) {
    benchmark::RegisterBenchmark("load_queued_new", BM_LoadQueuedNew)
        ->Threads(n)
        ->UseRealTime()
        ->MinTime(3.0);
  }
  benchmark::RegisterBenchmark("queued_beside_direct/table", BM_QueuedBesideDirect, true)
      ->UseManualTime()
      ->MinTime(3.0);
  // The same load in the new table mode.
  for (int n : g_loadClients) {
    benchmark::RegisterBenchmark("load_queued_new_table", BM_LoadQueuedNewTable)
        ->Threads(n)
        ->UseRealTime()
        ->MinTime(3.0);
  }
  // Every mode at 1 to 16 workers a priority, beside direct completions
  // at as many clients (--queue-workers=1,4 picks the counts).
  for (const bool table : {false, true}) {
    for (const bool isNew : {false, true}) {
      for (const int w : g_queueWorkers) {
        if (w > g_clients) continue;  // one seeded client a worker
        QueueSetup s;
        s.isNew = isNew;
        s.table = table;
        s.workers = w;
        const std::string name = std::string("queue_workers/") + (isNew ? "new_" : "classic_") +
                                 (table ? "table/" : "directory/") + std::to_string(w);
        benchmark::RegisterBenchmark(name.c_str(), BM_QueueWorkers, s)->UseManualTime()->Iterations(2);
      }
    }
  }
  // Beside a second qzserd with the allocator's per-thread caches.
  benchmark::RegisterBenchmark("thread_caches/attach_10106", BM_ThreadCaches, 0)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("thread_caches/workitem_read_96174", BM_ThreadCaches, 1)->UseRealTime()->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_cachedDir.empty()) qzbench::StopServerdAndRemove(g_cachedDir);
  for (int i : {0, 1}) {
    const double without = g_cacheSeconds[i][0], with = g_cacheSeconds[i][1];
    if (without <= 0 || with <= 0) continue;
    const char* command = i == 0 ? "10106" : "96174";
    std::printf("%s without the allocator's per-thread caches: %.1f s, with them %.1f s, in turns: %.2f\n", command,
                without, with, without / with);
    // The summary's rule is ratio <= goal: at most 1.1.
    qzbench::Record({std::string("thread_caches/") + command + " without/with", without, with, without / with, 1.1,
                     "s", "seconds of the commands without the per-thread caches / with them, in turns"});
  }
  if (g_rate[0] > 0) {
    // Round trips per second of each command beside those of 10106, the
    // lightest one.
    std::printf("round trips per second: 10106 %.1f, 96174 %.1f, 96161 %.1f\n", g_rate[0], g_rate[1], g_rate[2]);
    for (int i : {1, 2}) {
      qzbench::Record({i == 1 ? "96174/10106" : "96161/10106", g_rate[i], g_rate[0], g_rate[i] / g_rate[0], 0,
                       "per s", "round trips per second"});
    }
  }
  if (!g_loads.empty()) {
    std::printf("load: clients, instances/s, commits per instance, disk commits/s at as many connections, "
                "instances/s x commits per instance / disk commits/s (goal >= 0.7)\n");
  }
  for (const auto& [n, f] : g_loads) {
    if (f.instancesPerSec <= 0 || f.diskCommitsPerSec <= 0) continue;
    const double road = f.instancesPerSec * f.commitsPerInstance;
    std::printf("load %d clients: %.1f inst/s, %.2f commits/inst, disk %.1f commits/s, %.2f of the disk\n", n,
                f.instancesPerSec, f.commitsPerInstance, f.diskCommitsPerSec, road / f.diskCommitsPerSec);
    // The summary's rule is ratio <= goal: the disk's rate over the
    // road's commits per second, at most 1 / 0.7.
    qzbench::Record({"load_" + std::to_string(n) + "_clients/disk_commit_rate", road, f.diskCommitsPerSec,
                     f.diskCommitsPerSec / road, 1 / 0.7, "commits/s",
                     "disk commit rate / (instances/s x " + std::to_string(f.commitsPerInstance).substr(0, 5) +
                         " commits per instance)"});
  }
  for (const bool table : {false, true}) {
    for (const auto& [n, queued] : g_queuedLoads[table ? 1 : 0]) {
      const auto it = g_loads.find(n);
      if (it == g_loads.end() || it->second.instancesPerSec <= 0 || queued <= 0) continue;
      const double direct = it->second.instancesPerSec;
      std::printf("load %d clients: %.1f inst/s with completions queued (new %s mode, %d workers), %.1f direct, "
                  "%.2f of direct\n",
                  n, queued, table ? "table" : "directory", std::min(n, 16), direct, queued / direct);
      // The summary's rule is ratio <= goal: direct over queued, at most 2.
      qzbench::Record({std::string("load_queued_new_") + (table ? "table_" : "") + std::to_string(n) +
                           "_clients/load_" + std::to_string(n) + "_clients",
                       queued, direct, direct / queued, 2, "inst/s",
                       "direct instances/s / instances/s with completions queued"});
    }
  }
  if (!g_growthRates.empty()) {
    // An instance's time beside N other instances over its time beside the
    // fewest (goal: at most 1.3).
    const auto& [first, firstRate] = *g_growthRates.begin();
    std::printf("growth: other instances, instances/s at one client, time per instance over the one beside %ld\n",
                first);
    for (const auto& [n, rate] : g_growthRates) {
      std::printf("growth %ld: %.1f inst/s, %.2f\n", n, rate, firstRate / rate);
      qzbench::Record({"growth_" + std::to_string(n) + "/growth_" + std::to_string(first), 1000 / rate,
                       1000 / firstRate, firstRate / rate, 1.3, "ms",
                       "time per instance beside " + std::to_string(n) + " other instances"});
    }
  }
  DropGrowthRows();
  qzbench::ReportResults();
  if (g_queuexRuns) KillDaemon("qzqueuex.pid");
  g_adapter.Stop();
  if (g_errors.load() != 0) {
    std::fprintf(stderr, "engine_service_bench: %lld commands failed; the first: %s\n",
                 static_cast<long long>(g_errors.load()), g_first.c_str());
    return 1;
  }
  return 0;
}
