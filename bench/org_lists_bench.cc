// The organisation lists of a real qzserd (55894) with the real adapter on
// PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR), 10,000 users in the
// member table, every command on its own connection:
//   - round trips per second of 10106 (a session check by attach), of 55894
//     for the full users list with the current version (no file) and with
//     an old version (the cache file sent) on the same daemon in the same
//     run; the ratios to the attach are printed at the end;
//   - cache_rebuild/N: 55894 after the cache file was removed (the list
//     read, saved, gzipped and renamed into place, then sent) with N
//     users (100, 1,000, 10,000 and 100,000) beside the same rows read over
//     libpq, in the same run; ratio = rebuild / libpq, us_per_member the
//     rebuild's time per user, and its growth from 1,000 to 100,000 users.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "adapter_launch.h"
#include "common/net/netmng.h"

namespace {

// Seeds rows over libpq, starts the daemon, then drives it as a client through CNetMng, timing
// whole commands. Attach and FullUsers each open a Conn to g_port and report success as a bool,
// which the BM_ functions count and time. Results leave the BM_ functions through globals (g_rate,
// g_perMember, g_errors), because main prints and records the ratios after the framework has
// finished. The adapter must run before the rows are seeded and the server started, and g_port
// must be set before the first Conn.
constexpr const char* kServerID = "QZOBSVR900";
constexpr const char* kMember = "QZOBS00001";
constexpr const char* kKey = "QZOBBENCHKEY";
constexpr int kUsers = 10000;

qzbench::AdapterLauncher g_adapter;
// Zero until StartServer has filled it in; each Conn connects to it on the loopback address.
std::uint16_t g_port = 0;
// Summed over all calls of the benchmark functions, the framework's shorter trial runs included,
// so one failed command there also makes the exit status 1.
std::atomic<std::int64_t> g_errors{0};
std::string g_first;
// Successful commands per second: index 0 the attach, 1 the list unchanged, 2 the list sent. The
// framework may call a benchmark several times with growing iteration counts; each call overwrites
// its entry, so the last one stays.
double g_rate[3] = {0, 0, 0};
std::uint32_t g_version = 0;
int g_users = kUsers;  // the bench users in the member table
std::map<int, double> g_perMember;  // the rebuild's seconds per user, by users

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Keeps only the first failure's text and returns false, so that a caller can end with "return ok
// || Fail(...)".
bool Fail(const std::string& what) {
  if (g_first.empty()) g_first = what;
  return false;
}

// Takes statements with and without result rows, since both statuses count as success; an error is
// printed here with its SQL, so callers only pass the bool on.
bool Run(PGconn* pq, const std::string& sql) {
  PGresult* r = PQexec(pq, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "org_lists_bench: %s: %s", sql.c_str(), PQerrorMessage(pq));
  PQclear(r);
  return ok;
}

// The pattern covers the numbered users (QZOB000042) as well as the reader QZOBS00001. Used before
// seeding and again at the end of main.
void DropRows(PGconn* pq) {
  Run(pq, "delete from usrsession where memberid like 'QZOB%'");
  Run(pq, "delete from member where memberid like 'QZOB%'");
  Run(pq, std::string("delete from orglistver where svrid = '") + kServerID + "'");
}

bool SeedRows() {
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  if (PQstatus(pq) != CONNECTION_OK) return false;
  // A run that was cut short leaves its rows behind; they go first so that the inserts start from
  // none.
  DropRows(pq);
  const std::string s = std::string("'") + kServerID + "'";
  // lpad gives fixed-width ids: i = 42 becomes QZOB000042 with login id qzob42. The reader is a
  // separate member whose session row holds the same key and member id that Attach and FullUsers
  // present.
  bool ok = Run(pq, "insert into member (memberid, name, type, state, svrid, loginid, deptid, email) select 'QZOB' || "
                    "lpad(i::text, 6, '0'), 'Bench user ' || i, 'U', 'N', " + s + ", 'qzob' || i, '9000000000', "
                    "'user' || i || '@example.com' from generate_series(0, " + std::to_string(kUsers - 1) + ") i") &&
            Run(pq, std::string("insert into member (memberid, name, type, state, svrid, loginid) values ('") +
                        kMember + "', 'Bench', 'U', 'N', " + s + ", 'qzob_reader')") &&
            Run(pq, std::string("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) "
                                "values ('") + kMember + "', 'DESKTOP', '" + kKey +
                        "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
  PQfinish(pq);
  return ok;
}

// Exactly n bench users (ids QZOB and six digits) beside the reader.
bool SetUsers(int n) {
  // The framework can call one size several times; the rows are then loaded only once.
  if (g_users == n) return true;
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  // Six digits hold every number up to 99,999 with a leading zero, so QZOB0% matches all numbered
  // users, and the reader, with an S in that place, keeps its row and session. Sizes above 100,000
  // would produce ids such as QZOB100000 that this pattern misses.
  bool ok = PQstatus(pq) == CONNECTION_OK && Run(pq, "delete from member where memberid like 'QZOB0%'") &&
            Run(pq, std::string("insert into member (memberid, name, type, state, svrid, loginid, deptid, email) "
                                "select 'QZOB' || lpad(i::text, 6, '0'), 'Bench user ' || i, 'U', 'N', '") +
                        kServerID + "', 'qzob' || i, '9000000000', 'user' || i || '@example.com' "
                        "from generate_series(0, " + std::to_string(n - 1) + ") i") &&
            Run(pq, "analyze member");
  PQfinish(pq);
  if (ok) g_users = n;
  return ok;
}

bool StartServer(std::string* why) { return qzbench::StartServerd(g_adapter.Dir(), kServerID, &g_port, why); }

// Removing this file is how BM_CacheRebuild forces the next list request to build it anew.
std::string CachePath() { return g_adapter.Dir() + "/home/system/users"; }

// One connection for one command: ok holds only if both the connect and the command code went
// through, and the destructor closes the socket on every return path.
struct Conn {
  CNetMng net;
  bool ok = false;
  explicit Conn(ULONG code) { ok = net.SocketConnect("127.0.0.1", g_port) == 0 && net.SendCommand(code) == 0; }
  ~Conn() { net.SocketClose(); }
};

bool Attach() {
  Conn k(10106);
  bool ok = k.ok && k.net.SendSessionInfo(kKey, kMember) == 0 && k.net.RealSendData() == 0;
  // -1 stands for a request that never got to its answer. "10106 = -1" thus means connecting or
  // sending failed, and "10106 = 0" that the ack was good but the values after it could not be
  // read.
  const int ack = ok ? k.net.GetAck(0) : -1;
  std::uint32_t user = 1, sys = 1;
  ok = ack == 0 && k.net.RealRecvData() == 0 && k.net.GetULONG(&user) == 0 && k.net.GetULONG(&sys) == 0;
  return ok || Fail("10106 = " + std::to_string(ack));
}

// 55894 for the full users list; *pulVersion in: the client's, out: the
// server's; *pbFile whether a file came.
bool FullUsers(std::uint32_t* pulVersion, bool* pbFile) {
  Conn k(55894);
  CNetMng& n = k.net;
  if (!k.ok) return Fail("connect");
  // The results of the single Send calls are not looked at; RealSendData and the ack decide. The
  // values go out without names, so their order is part of the request.
  n.SendLPSBYTE(kKey);
  n.SendLPSBYTE(kMember);
  n.SendULONG('<');
  n.SendLPSBYTE("<FILTER RECORD=\"QZUsers\"><KEY NAME=\"COLUMNS\" OPERATOR=\"E\" VALUE=\"memberid,name\"/></FILTER>");
  n.SendULONG('R');
  n.SendLPSBYTE("QZUsers");
  n.SendULONG(1);
  n.SendULONG(*pulVersion);
  const int ack = n.RealSendData() == 0 ? n.GetAck(0) : -1;
  char proto[8] = "";
  // GetULONG overwrites *pulVersion, so the version asked with is kept for the comparison. Asked
  // with 7 and answered 7, no file is read; asked with 0 and answered 7, one is.
  const std::uint32_t sent = *pulVersion;
  bool ok = ack == 0 && n.RealRecvData() == 0 && n.GetLPSBYTE(proto, sizeof proto) == 0 && n.GetULONG(pulVersion) == 0;
  *pbFile = ok && *pulVersion != sent;
  if (ok && *pbFile) {
    char path[96];
    // The process id keeps two runs on one machine from writing the same file. Receiving and
    // removing it fall within the time the callers measure.
    std::snprintf(path, sizeof path, "/tmp/qzobbench_%ld", static_cast<long>(getpid()));
    ok = n.GetFile(path) == 0;
    unlink(path);
  }
  return ok || Fail("55894 = " + std::to_string(ack));
}

void BM_Attach(benchmark::State& state) {
  std::int64_t n = 0, errors = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    (Attach() ? n : errors)++;
    spent += Seconds(t);
  }
  g_errors += errors;
  if (spent > 0) g_rate[0] = static_cast<double>(n) / spent;
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

// bSend false: the client's copy is current, no file; true: an old copy,
// the cache file is sent.
void BM_FullList(benchmark::State& state, bool bSend) {
  std::int64_t n = 0, errors = 0;
  double spent = 0;
  bool file = false;
  std::uint32_t v = 0;
  // Outside the timed loop, so building the cache does not count in the rate; the version it
  // returns is what the unchanged case asks with.
  if (!FullUsers(&v, &file)) ++errors;  // builds the cache once
  g_version = v;
  for (auto _ : state) {
    // Set anew in each iteration because FullUsers replaces it with the server's version.
    std::uint32_t asked = bSend ? 0 : g_version;
    const auto t = std::chrono::steady_clock::now();
    // A good answer of the wrong kind is an error too: a file in the unchanged case, or none in
    // the sent case.
    const bool ok = FullUsers(&asked, &file) && file == bSend;
    spent += Seconds(t);
    (ok ? n : errors)++;
  }
  g_errors += errors;
  if (spent > 0) g_rate[bSend ? 2 : 1] = static_cast<double>(n) / spent;
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
}

void BM_CacheRebuild(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  if (!SetUsers(users)) {
    state.SkipWithError("cannot set the users");
    return;
  }
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  std::int64_t errors = 0;
  qzbench::Comparison cmp(state);
  const std::string list = "select m.memberid, m.name, m.type, m.deptid, m.deptname, m.jobtitleid, m.jobtitlename, "
                           "m.loginid, m.state, m.svrid, m.email, m.isabsent, m.absstartdtime, m.absenddtime, "
                           "m.abssurrogater, m.shortname, m.namea, m.nameb, m.empno, m.customa, m.customb, m.customc, "
                           "m.customd, m.custome, m.etcinfo, m.managerid, m.disporder, m.memberinfoid, m.cell, "
                           "m.carrier, m.reminderdelivery from member m where m.type = 'U' order by m.memberid";
  for (auto _ : state) {
    // Done before the clock starts. A file that is already absent is no problem, so the result is
    // ignored.
    unlink(CachePath().c_str());
    std::uint32_t v = 0;
    bool file = false;
    auto t = std::chrono::steady_clock::now();
    const bool ok = FullUsers(&v, &file) && file;
    const double rebuild = Seconds(t);
    t = std::chrono::steady_clock::now();
    // The connection was opened before the loop, so this side times the select alone, while the
    // rebuild's time includes its own connect.
    const int rows = qzbench::PqReadAll(pq, list);
    const double floor = Seconds(t);
    // The select takes all members of type U, the reader among them, so more rows than users is
    // normal and only fewer is an error.
    if (!ok || rows < users) {
      ++errors;
      continue;
    }
    cmp.Add(rebuild, floor);
  }
  PQfinish(pq);
  g_errors += errors;
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  if (state.iterations() > 0 && cmp.FigureSeconds() > 0) {
    // Example: 3 seconds over 10 iterations with 1,000 users is 0.0003 seconds, shown as 300 us
    // per member.
    const double perMember = cmp.FigureSeconds() / static_cast<double>(state.iterations()) / users;
    state.counters["us_per_member"] = perMember * 1e6;
    g_perMember[users] = perMember;
  }
  cmp.Finish("cache_rebuild_" + std::to_string(users), 2.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 8, &why, 8) || !SeedRows() || !StartServer(&why)) {
    // SeedRows gives no reason, so an empty text here points to it.
    std::fprintf(stderr, "org_lists_bench: %s\n", why.empty() ? "rows cannot be seeded" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("attach_10106", BM_Attach)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("full_list_unchanged_55894", BM_FullList, false)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("full_list_sent_55894", BM_FullList, true)->UseRealTime()->MinTime(2.0);
  // Registered last because it changes the number of users; in the default order the benchmarks
  // above still see the 10,000 seeded ones.
  benchmark::RegisterBenchmark("cache_rebuild", BM_CacheRebuild)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(100000)
      ->UseManualTime()
      ->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stays 0 when a benchmark filter left the attach out or no attach succeeded; the ratios would
  // then divide by zero.
  if (g_rate[0] > 0) {
    std::printf("round trips per second: 10106 %.1f, 55894 unchanged %.1f, 55894 sent %.1f\n", g_rate[0], g_rate[1],
                g_rate[2]);
    qzbench::Record({"55894 unchanged/10106", g_rate[1], g_rate[0], g_rate[1] / g_rate[0], 0, "per s",
                     "round trips per second"});
    qzbench::Record({"55894 sent/10106", g_rate[2], g_rate[0], g_rate[2] / g_rate[0], 0, "per s",
                     "round trips per second"});
  }
  // Both sizes must have run: operator[] on a missing size would insert a zero. With 12 us at
  // 100,000 users and 10 us at 1,000 the recorded ratio is 1.2.
  if (g_perMember.count(1000) != 0 && g_perMember.count(100000) != 0 && g_perMember[1000] > 0) {
    qzbench::Record({"cache_rebuild per member 100000/1000", g_perMember[100000] * 1e6, g_perMember[1000] * 1e6,
                     g_perMember[100000] / g_perMember[1000], 1.3, "us", "time per member at 100,000 / at 1,000"});
  }
  qzbench::ReportResults();
  PGconn* pq = PQconnectdb(qzbench::PgDsn());
  if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
  PQfinish(pq);
  g_adapter.Stop();
  if (g_errors.load() != 0) {
    std::fprintf(stderr, "org_lists_bench: %lld commands failed; the first: %s\n",
                 static_cast<long long>(g_errors.load()), g_first.c_str());
    return 1;
  }
  return 0;
}
