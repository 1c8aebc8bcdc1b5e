// The resident size of the real adapter qzoraexe and of a real qzserd over a
// long run of work, on PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR),
// the adapter in socket mode with the sessions and channels of `make run`
// (10 and 100). A figure of memory, not of time: one iteration each.
//
// BM_AdapterSoak: 8 client threads send DB-channel requests straight to the
// adapter, at least QZ_SOAK_REQUESTS (default 1,000,000) of them, in the
// kinds a qzserd sends under a client load, in turns: two queries by id; a
// first page with its total and a second page; a stored function in a
// transaction and its commit; an update by id in a transaction and its
// commit or rollback; a record set read and its row's change written back
// by key in a transaction and committed; a list whose filter's values are
// written into the statement (as the list builders send them: a text of
// its own nearly every time); each turn on a channel of its own (mount and
// unmount). A request is one message the adapter answers (mount and
// unmount included).
//
// BM_ServerdSoak: 8 clients of a qzserd on the same adapter, each logged in
// once, send session checks (10106, each a command on its own connection
// and a statement of qzserd's on the adapter), QZ_SOAK_SERD_REQUESTS of them
// (default 500,000): a request is one command.
//
// BM_EngineSoak: the engine's road through qzserd over TCP with the stack of
// `make run` (qzserd's thread pool, the archive adapter, qzschd archiving
// every 5 s): 8 clients, each with a definition of its own (Start, two
// person activities of its member, End), create and start an instance
// (96100) and complete its two work items (96160), QZ_SOAK_ENGINE_REQUESTS
// commands in all (default 90,000); every instance must finish and be
// archived. The slopes of the workers of qzserd, qzschd, the adapter and the
// archive adapter, per qzserd command.
//
// All sample /proc/<pid>/status of the serving process (the adapter's and
// qzserd's worker: the child of the watchdog) four times a second: VmRSS and
// its part RssAnon, the process's own memory (VmRSS less the pages of its
// program's and libraries' files, which the machine takes back and gives
// again as other programs load it). The slope in kB per 1,000 requests is
// that of RssAnon after a warm-up (the first 40% of the requests, at least
// 20,000; BM_EngineSoak's: the first half), by least squares over the least sample
// of each period of the workers' heap trim (20 samples, 5 s): what the heap
// holds once freed memory went back, not where in the period a sample fell.
// The result rows: that slope in B per 1,000 requests as the figure and, in
// the ratio column, in kB per 1,000 requests, judged against the goal 0.1
// (the slope is an absolute figure: it has no floor). Counters also give
// RssAnon and VmRSS after the warm-up and at the end, VmRSS's slope over
// every sample, the requests per second, and errors (must be 0; the
// program then exits with status 1).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_launch.h"
#include "engine_commands.h"
#include "proc_status.h"
#include "serd_start.h"
#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClients = 8;
constexpr int kRows = 1000;
constexpr double kGoalKBPer1000 = 0.1;
constexpr const char* kServerID = "QZSKSVR001";
constexpr const char* kPassword = "soak-pw";
constexpr char kSep = 11;  // parameter separator of the DB channel

std::int64_t Setting(const char* name, std::int64_t dflt) {
  const char* text = std::getenv(name);
  const long long n = text != nullptr ? std::atoll(text) : 0;
  return n > 0 ? n : dflt;
}
const std::int64_t kAdapterRequests = Setting("QZ_SOAK_REQUESTS", 1000000);
const std::int64_t kServerdRequests = Setting("QZ_SOAK_SERD_REQUESTS", 500000);
const std::int64_t kEngineRequests = Setting("QZ_SOAK_ENGINE_REQUESTS", 90000);

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::string g_table;     // the scratch table of this run
std::string g_function;  // its stored function
std::atomic<std::int64_t> g_errors{0};
std::mutex g_firstErrorMutex;
std::string g_firstError;

bool Fail(const std::string& what) {
  ++g_errors;
  std::lock_guard<std::mutex> lock(g_firstErrorMutex);
  if (g_firstError.empty()) g_firstError = what;
  return false;
}

// ---- the serving processes --------------------------------------------------------------

// Whether the command line of a process holds `arg` as one of its words.
bool HasArgument(pid_t pid, const std::string& arg) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  for (std::string word; std::getline(f, word, '\0');) {
    if (word == arg) return true;
  }
  return false;
}

// The process below this one named `comm` whose parent has the same name
// (the worker a watchdog forked), the newest of them; -1 when there is none.
// With `arg`, only a worker whose command line holds it (the archive
// adapter's "archivepipe"); without it, only one whose command line holds
// no "archivepipe".
pid_t Worker(const char* comm, const char* arg = nullptr) {
  const std::map<pid_t, qzbench::ProcEntry> procs = qzbench::Descendants();
  pid_t found = -1;
  for (const auto& [pid, p] : procs) {
    if (p.comm != comm || HasArgument(pid, arg != nullptr ? arg : "archivepipe") != (arg != nullptr)) continue;
    auto parent = procs.find(p.ppid);
    if (parent != procs.end() && parent->second.comm == comm) found = std::max(found, pid);
  }
  return found;
}

// Samples of one process, four a second while it lives: the requests done,
// its resident size (VmRSS) and the part of it that is its own memory
// (RssAnon: heap, stacks, anonymous mappings). The rest of the resident
// size (RssFile) is the pages of the program's and libraries' files: they
// come in as code first runs and go when the machine reclaims them under
// other programs' load (every process of a run loses some at once), so
// they say nothing of what the process keeps of its work.
class RssSampler {
 public:
  struct Sample {
    std::int64_t requests;
    long rss;   // kB
    long anon;  // kB
  };
  // The samples of one period of the workers' heap trim (5 s).
  static constexpr std::size_t kTrimPeriod = 20;

  RssSampler(pid_t pid, const std::atomic<std::int64_t>& done) : pid_(pid), done_(done), thread_([this] { Run(); }) {}
  ~RssSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The slope in kB per 1,000 requests of the process's own memory from
  // `from` requests on, by least squares over the least sample of each
  // trim period: what the heap holds once freed memory has been given
  // back, not where in its period a sample fell. *n the points it used.
  double Slope(std::int64_t from, int* n) const {
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = First(from); i < samples_.size(); i += kTrimPeriod) {
      const auto end = samples_.begin() + static_cast<std::ptrdiff_t>(std::min(samples_.size(), i + kTrimPeriod));
      const Sample& low = *std::min_element(samples_.begin() + static_cast<std::ptrdiff_t>(i), end,
                                            [](const Sample& a, const Sample& b) { return a.anon < b.anon; });
      points.emplace_back(static_cast<double>(low.requests), static_cast<double>(low.anon));
    }
    return Fit(points, n);
  }
  // The slope of the whole resident size over every sample from `from`
  // requests on, as the resident size is usually read.
  double RssSlope(std::int64_t from) const {
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = First(from); i < samples_.size(); ++i) {
      points.emplace_back(static_cast<double>(samples_[i].requests), static_cast<double>(samples_[i].rss));
    }
    int n = 0;
    return Fit(points, &n);
  }
  // The first sample from `from` requests on, and the last.
  Sample At(std::int64_t from) const {
    const std::size_t i = First(from);
    return i < samples_.size() ? samples_[i] : Sample{0, 0, 0};
  }
  Sample Last() const { return samples_.empty() ? Sample{0, 0, 0} : samples_.back(); }
  // Every sample as "requests VmRSS RssAnon" lines on stderr (QZ_SOAK_TRACE set).
  void Trace(const char* what) const {
    if (std::getenv("QZ_SOAK_TRACE") == nullptr) return;
    for (const Sample& x : samples_) {
      std::fprintf(stderr, "%s %lld %ld %ld\n", what, static_cast<long long>(x.requests), x.rss, x.anon);
    }
  }

 private:
  std::size_t First(std::int64_t from) const {
    std::size_t i = 0;
    while (i < samples_.size() && samples_[i].requests < from) ++i;
    return i;
  }
  // Least squares over (requests, kB): kB per 1,000 requests; *n the points.
  static double Fit(const std::vector<std::pair<double, double>>& points, int* n) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    *n = static_cast<int>(points.size());
    for (const auto& [req, kb] : points) {
      const double x = req / 1000.0;
      sx += x;
      sy += kb;
      sxx += x * x;
      sxy += x * kb;
    }
    const double d = *n * sxx - sx * sx;
    return *n >= 3 && d > 0 ? (*n * sxy - sx * sy) / d : 0;
  }
  // Only while the load runs: the last sample is the last one before Stop.
  void Run() {
    while (!stop_) {
      Take();
      std::this_thread::sleep_for(250ms);
    }
  }
  void Take() {
    const std::int64_t req = done_.load();
    const long rss = qzbench::StatusKB(pid_, "VmRSS"), anon = qzbench::StatusKB(pid_, "RssAnon");
    if (rss > 0 && anon > 0) samples_.push_back({req, rss, anon});
  }
  pid_t pid_;
  const std::atomic<std::int64_t>& done_;
  std::atomic<bool> stop_{false};
  std::vector<Sample> samples_;
  std::thread thread_;
};

// The counters and the result row of one soak.
// The counters of a process are named with `prefix` where one benchmark
// samples several.
void Report(benchmark::State& state, const std::string& row, const RssSampler& s, std::int64_t warmup,
            std::int64_t done, double seconds, const std::string& what, const std::string& prefix = "") {
  s.Trace(row.c_str());
  int n = 0;
  const double slope = s.Slope(warmup, &n), rssSlope = s.RssSlope(warmup);
  const RssSampler::Sample after = s.At(warmup), end = s.Last();
  state.counters[prefix + "slope_kB_per_1000"] = slope;
  state.counters[prefix + "rss_slope_kB_per_1000"] = rssSlope;
  state.counters[prefix + "anon_after_warmup_kB"] = static_cast<double>(after.anon);
  state.counters[prefix + "anon_end_kB"] = static_cast<double>(end.anon);
  state.counters[prefix + "rss_after_warmup_kB"] = static_cast<double>(after.rss);
  state.counters[prefix + "rss_end_kB"] = static_cast<double>(end.rss);
  state.counters["requests"] = static_cast<double>(done);
  state.counters["requests_per_s"] = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  state.counters[prefix + "points"] = n;
  state.counters["errors"] = static_cast<double>(g_errors.load());
  std::printf("%s: %lld requests in %.0f s; own memory (RssAnon) %ld kB after %lld warm-up requests, %ld kB at "
              "the end, slope %.4f kB per 1,000 requests (%d trim periods); resident size (VmRSS) %ld kB and "
              "%ld kB, slope %.4f over every sample\n",
              row.c_str(), static_cast<long long>(done), seconds, after.anon, static_cast<long long>(warmup),
              end.anon, slope, n, after.rss, end.rss, rssSlope);
  std::fflush(stdout);
  qzbench::Result r;
  r.name = row;
  r.figure = slope * 1000.0;
  r.unit = "B/1k req";
  r.ratio = slope;
  r.goal = kGoalKBPer1000;
  r.note = "ratio: own memory (RssAnon) in kB per 1,000 " + what +
           " after the warm-up, over each trim period's least sample; no floor, the goal is absolute";
  qzbench::Record(r);
}

// The warm-up: the first 40% of the requests (at least 20,000), in which
// the adapter's bounded memory fills: each session's remembered texts (its
// last 1,024 texts run once, its prepared ones), the worker threads, the
// buffers of the allocator's arenas. Over 2,000,000 requests of this mix the
// adapter's resident size stops growing after some 350,000.
std::int64_t Warmup(std::int64_t total) { return std::max<std::int64_t>(total * 4 / 10, 20000); }

// ---- the adapter's requests -------------------------------------------------------------

bool Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = c.Execute(sql.c_str(), &n, &rs);
  delete rs;
  if (rc != 0) std::fprintf(stderr, "%.160s = %u\n", sql.c_str(), static_cast<unsigned>(rc));
  return rc == 0;
}

// The scratch table of this run and its stored function, made and dropped
// over libpq.
bool MakeTable(std::string* why) {
  g_table = "qzsoak_" + std::to_string(getpid());
  g_function = g_table + "_add";
  PGconn* pq = qzbench::PqConnect();
  const bool ok =
      pq != nullptr &&
      qzbench::PqExec(pq, "create table " + g_table +
                              " (id integer primary key, name varchar(40) not null, amount integer not null, "
                              "memo varchar(200))", why) &&
      qzbench::PqExec(pq, "insert into " + g_table + " select g, 'row ' || g, g, repeat('m', 100) from "
                              "generate_series(1, " + std::to_string(kRows) + ") g", why) &&
      qzbench::PqExec(pq, "create function " + g_function + "(p_id integer, p_delta integer, out o_amount integer) "
                              "language sql as $$ update " + g_table + " set amount = amount + p_delta "
                              "where id = p_id returning amount $$", why);
  if (pq != nullptr) PQfinish(pq);
  return ok;
}

void DropTable() {
  PGconn* pq = qzbench::PqConnect();
  if (pq == nullptr) return;
  std::string why;
  qzbench::PqExec(pq, "drop function if exists " + g_function + "(integer, integer)", &why);
  qzbench::PqExec(pq, "drop table if exists " + g_table, &why);
  PQfinish(pq);
}

// One turn of a client: the requests it made (counted as the adapter
// answers them), or -1 when one failed.
class Turns {
 public:
  explicit Turns(int client) : client_(client) {}

  int Next(std::int64_t turn) {
    CDConnection c;
    if (c.OpenSession(nullptr) != 0) return Failed("mount", c);
    int n = 1;
    const int id = static_cast<int>((turn * 7 + client_ * 131) % kRows) + 1;
    bool ok = true;
    switch (turn % 6) {
      case 0:  // two queries by id
        ok = ById(c, id) && ById(c, id % kRows + 1);
        n += 2;
        break;
      case 1:  // a first page with its total, then a second page
        ok = Page(c, 1) && Page(c, 2);
        n += 2;
        break;
      case 2:  // a stored function in a transaction
        ok = c.BeginTransaction() == 0 && Call(c, id) && c.CommitTransaction() == 0;
        n += 3;
        break;
      case 3: {  // an update by id, committed or rolled back
        ULONG affected = 0;
        const std::string params = "u" + std::to_string(turn) + kSep + std::to_string(id);
        const std::uint32_t b = c.BeginTransaction();
        const std::uint32_t e = c.Execute(("update " + g_table + " set name = %s where id = %s").c_str(), params.c_str(), &affected,
                       nullptr);
        const std::uint32_t x = ((turn / 5) % 2 == 0 ? c.CommitTransaction() : c.RollbackTransaction());
        ok = b == 0 && e == 0 && x == 0;
        n += 3;
        break;
      }
      case 4:  // a record set read, one row changed and written back
        ok = EditRow(c, id, turn);
        n += 4;
        break;
      default:  // a list with its filter written into the statement
        ok = List(c, turn);
        n += 1;
        break;
    }
    if (!ok) return Failed("turn " + std::to_string(turn % 6), c);
    if (c.CloseSession() != 0) return Failed("unmount", c);
    return n + 1;
  }

 private:
  int Failed(const std::string& what, CDConnection& c) {
    Fail(what + ": " + (c.GetErrorMsg() ? c.GetErrorMsg() : "(no message)"));
    return -1;
  }

  bool ById(CDConnection& c, int id) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::string param = std::to_string(id);
    const std::uint32_t rc =
        c.Execute(("select id, name, amount, memo from " + g_table + " where id = %s").c_str(), param.c_str(), &n, &rs);
    std::unique_ptr<CDRecordSet> hold(rs);
    return rc == 0 && rs != nullptr && rs->GetRecordCount() == 1;
  }

  bool Page(CDConnection& c, ULONG page) {
    ULONG total = 0;
    CDRecordSet* rs = nullptr;
    const std::string param = std::to_string(client_ * 100);
    const std::uint32_t rc =
        c.Execute(("select id, name, amount from " + g_table + " where id > %s order by id").c_str(), param.c_str(), 0,
                  20, page, &total, &rs, false, false, true);
    std::unique_ptr<CDRecordSet> hold(rs);
    return rc == 0 && rs != nullptr && rs->GetRecordCount() == 20;
  }

  // A list as the list builders make it: the filter's values are part of
  // the statement's text, so that nearly every list is a text of its own.
  bool List(CDConnection& c, std::int64_t turn) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::string at = std::to_string(turn);
    const std::string sql = "select t.id, t.name, t.amount, t.memo from " + g_table +
                            " t where t.id > 0 and (t.name like 'row " + at + "%' or t.name = 'soak " + at +
                            "') and t.amount between " + std::to_string(turn % kRows) + " and " +
                            std::to_string(turn % kRows + 50) + " and t.memo not like 'filtered " + at +
                            "%' order by t.amount desc, t.id";
    const std::uint32_t rc = c.Execute(sql.c_str(), &n, &rs);
    delete rs;
    return rc == 0;
  }

  bool Call(CDConnection& c, int id) {
    CDCommand cmd;
    cmd.PutRefActiveConnection(&c);
    cmd.PutCommandText(g_function.c_str());
    cmd.PutCommandType(qgCmdStoredProc);
    std::int32_t key = id, delta = (id % 2) != 0 ? 1 : -1, out = 0;
    CDParameters* p = cmd.Parameters;
    p->Append(cmd.CreateParameter("P_ID", qgInteger, qgParamInput, 0, &key));
    p->Append(cmd.CreateParameter("P_DELTA", qgInteger, qgParamInput, 0, &delta));
    p->Append(cmd.CreateParameter("O_AMOUNT", qgInteger, qgParamOutput, 0, &out));
    ULONG n = 0;
    return cmd.Execute(&n, nullptr) == 0;
  }

  bool EditRow(CDConnection& c, int id, std::int64_t turn) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::string param = std::to_string(id);
    if (c.Execute(("select id, name, amount, memo from " + g_table + " where id = %s").c_str(), param.c_str(), &n,
                  &rs) != 0 ||
        rs == nullptr) {
      delete rs;
      return false;
    }
    std::unique_ptr<CDRecordSet> hold(rs);
    if (rs->MoveFirst() != 0 || rs->GetEOF()) return false;
    // The row's change as the record set's write-back sends it: an update
    // by key with the values as parameters.
    const char* was = rs->GetFields()->GetItem("memo")->GetValue();
    const std::string params = "edited " + std::to_string(turn) + kSep + param + kSep + (was ? was : "");
    ULONG affected = 0;
    return c.BeginTransaction() == 0 &&
           c.Execute(("update " + g_table + " set memo = %s where id = %s and memo = %s").c_str(), params.c_str(),
                     &affected, nullptr) == 0 &&
           c.CommitTransaction() == 0;
  }

  int client_;
};

void BM_AdapterSoak(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t worker = Worker("qzoraexe");
    if (worker <= 0) {
      state.SkipWithError("no adapter worker");
      break;
    }
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> nextTurn{0};
    RssSampler sampler(worker, done);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&, t] {
        Turns turns(t);
        while (done.load() < kAdapterRequests && g_errors.load() == 0) {
          const int n = turns.Next(nextTurn++);
          if (n < 0) break;
          done += n;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = qzbench::Seconds(start, std::chrono::steady_clock::now());
    sampler.Stop();
    if (Worker("qzoraexe") != worker) Fail("the adapter's worker was started again during the run");
    Report(state, "adapter RSS slope", sampler, Warmup(kAdapterRequests), done.load(), seconds, "DB-channel requests");
  }
  if (g_errors.load() != 0) state.SkipWithError(g_firstError.c_str());
}
BENCHMARK(BM_AdapterSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- qzserd's requests ------------------------------------------------------------------

std::string MemberID(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "QZSK9%05d", i);
  return id;
}

bool SeedMembers() {
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) return false;
  std::string hash;
  if (QZHashPassword(kPassword, &hash) != 0) return false;
  bool ok = Exec(c, "delete from usrsession where memberid like 'QZSK9%'") &&
            Exec(c, "delete from member where memberid like 'QZSK9%'") &&
            Exec(c, "delete from member where memberid = 'QZSKD00000'") &&
            Exec(c, "insert into member (memberid, name, type) values ('QZSKD00000', 'Soak', 'D')");
  for (int i = 0; ok && i < kClients; ++i) {
    ok = Exec(c, "insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
                 "changepasswd, passwdneverexpire) values ('" + MemberID(i) + "', 'Soak " + std::to_string(i) +
                     "', 'U', 'QZSKD00000', 'qzsk_soak_" + std::to_string(i) + "', 'N', '" + kServerID + "', '" +
                     hash + "', 0, 'F', 'T')");
  }
  c.CloseSession();
  return ok;
}

void RemoveMembers() {
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) return;
  Exec(c, "delete from usrsession where memberid like 'QZSK9%'");
  Exec(c, "delete from member where memberid like 'QZSK9%' or memberid = 'QZSKD00000'");
  c.CloseSession();
}

bool StartServer(std::string* why) {
  return qzbench::StartAnsweringServerd(g_adapter.Dir(), kServerID, "Soak", &g_port, why);
}

// 10100: the session key, or "" (the failure kept).
std::string Login(int client) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return Fail("connect"), "";
  const std::string login = "qzsk_soak_" + std::to_string(client);
  char secret[QZ_CRYPT_TEXT_SIZE] = "";
  if (EncryptLongString(kPassword, secret) != 0) return Fail("no key file to encipher the password"), "";
  bool ok = net.SendCommand(10100) == 0 && net.SendLPSBYTE("127.0.0.1") == 0 && net.SendULONG(g_port) == 0 &&
            net.SendLPSBYTE(login.c_str()) == 0 && net.SendLPSBYTE(secret) == 0 && net.SendULONG(0) == 0 &&
            net.RealSendData() == 0;
  const int ack = ok ? net.GetAck(0) : -1;
  if (ack != 0) return Fail("10100 of " + login + " = " + std::to_string(ack)), "";
  char protocol[16] = "";
  char text[1024] = "";
  ok = net.RealRecvData() == 0 && net.GetLPSBYTE(protocol, sizeof protocol) == 0 &&
       net.GetLPSBYTE(text, sizeof text) == 0;
  for (const char* p = protocol; ok && *p; ++p) {
    if (*p != 'Y') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/qzsk_soak_%d_%ld", client, static_cast<long>(getpid()));
    ok = net.GetFileUnCompress(path) == 0;
    unlink(path);
  }
  net.SocketClose();
  const char* at = std::strstr(text, "KEY=\"");
  if (!ok || at == nullptr) return Fail("10100 reply of " + login), "";
  at += 5;
  return std::string(at, std::strcspn(at, "\""));
}

bool Attach(const std::string& key, const std::string& member) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return Fail("connect");
  std::uint32_t user = 1, sys = 1;
  bool ok = net.SendCommand(10106) == 0 && net.SendSessionInfo(key.c_str(), member.c_str()) == 0 &&
            net.RealSendData() == 0;
  const int ack = ok ? net.GetAck(0) : -1;
  ok = ack == 0 && net.RealRecvData() == 0 && net.GetULONG(&user) == 0 && net.GetULONG(&sys) == 0 && user == 0 &&
       sys == 0;
  net.SocketClose();
  return ok || Fail("10106 of " + member + " = " + std::to_string(ack));
}

void BM_ServerdSoak(benchmark::State& state) {
  for (auto _ : state) {
    std::string why;
    if (!SeedMembers() || !StartServer(&why)) {
      Fail(why.empty() ? "members cannot be seeded" : why);
      break;
    }
    std::vector<std::string> keys;
    for (int t = 0; t < kClients; ++t) keys.push_back(Login(t));
    const pid_t serd = Worker("qzserd");
    const pid_t adapter = Worker("qzoraexe");
    if (serd <= 0 || adapter <= 0 || g_errors.load() != 0) {
      Fail("no qzserd worker, or a login failed");
      break;
    }
    std::atomic<std::int64_t> done{0};
    RssSampler serdSampler(serd, done);
    RssSampler adapterSampler(adapter, done);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&, t] {
        const std::string member = MemberID(t);
        while (done.load() < kServerdRequests && g_errors.load() == 0) {
          if (!Attach(keys[static_cast<std::size_t>(t)], member)) break;
          ++done;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = qzbench::Seconds(start, std::chrono::steady_clock::now());
    serdSampler.Stop();
    adapterSampler.Stop();
    if (Worker("qzserd") != serd) Fail("qzserd's worker was started again during the run");
    const std::int64_t warmup = Warmup(kServerdRequests);
    Report(state, "qzserd RSS slope", serdSampler, warmup, done.load(), seconds, "qzserd commands");
    int n = 0;
    const double adapterSlope = adapterSampler.Slope(warmup, &n);
    state.counters["adapter_slope_kB_per_1000"] = adapterSlope;
    std::printf("the adapter under it: own memory %ld kB after the warm-up, %ld kB at the end, slope %.4f kB per "
                "1,000 qzserd commands\n",
                adapterSampler.At(warmup).anon, adapterSampler.Last().anon, adapterSlope);
  }
  if (g_errors.load() != 0) state.SkipWithError(g_firstError.c_str());
}
BENCHMARK(BM_ServerdSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- the engine's road ------------------------------------------------------------------

constexpr std::uint32_t kEngineFolder = 71;

std::string EngineMember(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "QZSKE%05d", i);
  return id;
}
std::string EngineKey(int i) { return "QZSKENGKEY" + std::to_string(i); }
std::uint32_t EngineDef(int i) { return 7100 + static_cast<std::uint32_t>(i); }

// The rows of this server's instances and definitions, in the instance
// database and in the archive database.
const std::initializer_list<const char*> kEngineTables = {
    "procs", "act", "trans", "prtcp", "rlvntdata", "witem", "witemapp", "deadline", "id", "event", "procdef",
    "actdef", "transdef", "prtcpdef", "rlvntdatadef", "fldrlist", "fldrmemberlist", "auditinfo", "cbdata"};

void DropEngineRows() {
  qzbench::PqDeleteRows(kServerID, kEngineTables);
  PGconn* pq = qzbench::PqConnect();
  std::string why;
  qzbench::PqExec(pq, "delete from usrsession where memberid like 'QZSKE%'", &why);
  qzbench::PqExec(pq, "delete from member where memberid like 'QZSKE%'", &why);
  PQfinish(pq);
  PGconn* arch = PQconnectdb(qzbench::ArchiveDsn().c_str());
  PQsetNoticeProcessor(arch, [](void*, const char*) {}, nullptr);
  for (const char* t : kEngineTables) {
    if (PQstatus(arch) == CONNECTION_OK) qzbench::PqRun(arch, (std::string("delete from ") + t + " where svrid = $1").c_str(), {kServerID});
  }
  PQfinish(arch);
}

// Per client a member with a session row, its rights on the instance
// folder, and a published definition of its own: Start, two person
// activities of the member, End.
bool SeedEngineRows(std::string* why) {
  DropEngineRows();
  PGconn* pq = qzbench::PqConnect();
  const std::string s = std::string("'") + kServerID + "'", f = std::to_string(kEngineFolder);
  bool ok = qzbench::PqExec(pq, "insert into fldrlist (svrid, fldrid, type, name) values (" + s + ", " + f +
                                    ", 'F', 'soak')", why) &&
            qzbench::PqExec(pq, "insert into id (svrid, keystr, lastid) values (" + s + ", 'ProcessID', 0)", why);
  for (int i = 0; ok && i < kClients; ++i) {
    const std::string m = EngineMember(i), d = std::to_string(EngineDef(i));
    ok = qzbench::PqExec(pq, "insert into member (memberid, name, type, state, svrid, loginid) values ('" + m +
                                 "', 'Soak', 'U', 'N', " + s + ", 'qzsk_engine_" + std::to_string(i) + "')", why) &&
         qzbench::PqExec(pq, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) "
                             "values ('" + m + "', 'DESKTOP', '" + EngineKey(i) +
                                 "', '127.0.0.1', 1, '2024/05/01 10:00:00')", why) &&
         // create, initiate, modify, view and complete
         qzbench::PqExec(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
                                 f + ", '" + m + "', 'U', 2147483647)", why) &&
         qzbench::PqExec(pq, "insert into procdef (svrid, procdefid, orgprocdefid, name, isfinal, envtype, "
                             "publicationstate, fldrsvrid, fldrid, instfldrid) values (" + s + ", " + d + ", " + d +
                                 ", 'soak', 'T', 'O', 'P', " + s + ", " + f + ", " + f + ")", why);
    const char* types = "SPPE";
    for (int a = 1; ok && a <= 4; ++a) {
      const std::string at = std::to_string(a);
      ok = qzbench::PqExec(pq, "insert into actdef (svrid, procdefid, actdefseq, name, type, transtype) values (" + s +
                                   ", " + d + ", " + at + ", 'a" + at + "', '" + types[a - 1] + "', 'N')", why) &&
           (a == 4 || qzbench::PqExec(pq, "insert into transdef (svrid, procdefid, transdefseq, fromnode, tonode, "
                                          "type) values (" + s + ", " + d + ", " + at + ", " + at + ", " +
                                              std::to_string(a + 1) + ", 'N')", why)) &&
           (types[a - 1] != 'P' ||
            qzbench::PqExec(pq, "insert into prtcpdef (svrid, procdefid, actdefseq, prtcpdefseq, type, prtcp) "
                                "values (" + s + ", " + d + ", " + at + ", 1, 'U', '" + m + "')", why));
    }
  }
  PQfinish(pq);
  return ok;
}

// The stack of `make run` for the engine's road: qzserd started again with
// its thread pool, process-id block and archive pipe, the archive adapter
// on the cluster's archive database, and qzschd archiving the finished
// instances every 5 s (its archiving poll; the deadline poll as `make run`
// has it).
bool StartEngineStack(std::string* why) {
  const std::string dir = g_adapter.Dir(), ini = dir + "/server.ini";
  qzbench::KillDaemon(dir, "qzserd.pid");
  return qzbench::IniInsert(ini, "SERVER", "ProcessIDBlock=100\n", why) &&
         qzbench::IniInsert(ini, "system", "UseThreadPool=TRUE\nThreadPoolSize=200\nTCP_NODELAY=1\n", why) &&
         qzbench::IniInsert(ini, "qzschd", "SchedulerArchivePolling=5\n", why) && g_adapter.StartArchive(10, why) &&
         StartServer(why) &&
         qzbench::StartDetached(dir, std::string(qzbench::BinDir()) + "/qzschd", {"-d", "-s", std::to_string(g_port)},
                                "schd.out", "qzschd.pid", why);
}

// One instance of a client's definition through qzserd: created and
// started, then each of its two work items completed; false (the failure
// kept) when a command was refused or the instance did not go as its
// definition says. *done counts the commands answered.
bool EngineTurn(PGconn* pq, const qzbench::EngineCaller& c, std::uint32_t def, std::atomic<std::int64_t>* done) {
  std::uint32_t proc = 0;
  int ack = qzbench::CreateStarted(c, def, kEngineFolder, "soak", &proc);
  if (ack != 0) return Fail("96100 of " + c.member + " = " + std::to_string(ack));
  ++*done;
  for (int step = 1; step <= 2; ++step) {
    const auto items = qzbench::OpenWorkItems(pq, kServerID, proc);
    if (items.size() != 1) {
      return Fail("instance " + std::to_string(proc) + " has " + std::to_string(items.size()) +
                  " open work items before step " + std::to_string(step));
    }
    ack = qzbench::CompleteWorkItem(c, 96160, proc, items[0].first, items[0].second);
    if (ack != 0) return Fail("96160 of instance " + std::to_string(proc) + " = " + std::to_string(ack));
    ++*done;
  }
  return true;
}

// This server's finished instances (state C) in a database.
long FinishedInstances(PGconn* pq) {
  const std::string n = qzbench::PqValue(
      pq, std::string("select count(*) from procs where svrid = '") + kServerID + "' and state = 'C'");
  return n.empty() ? -1 : std::atol(n.c_str());
}

void BM_EngineSoak(benchmark::State& state) {
  for (auto _ : state) {
    std::string why;
    if (!SeedEngineRows(&why) || !StartEngineStack(&why)) {
      Fail(why.empty() ? "the engine's rows cannot be seeded" : why);
      break;
    }
    const pid_t serd = Worker("qzserd"), schd = Worker("qzschd"), adapter = Worker("qzoraexe"),
                archive = Worker("qzoraexe", "archivepipe");
    if (serd <= 0 || schd <= 0 || adapter <= 0 || archive <= 0) {
      Fail("no worker of qzserd, qzschd, the adapter or the archive adapter");
      break;
    }
    std::atomic<std::int64_t> done{0};
    RssSampler serdSampler(serd, done), schdSampler(schd, done), adapterSampler(adapter, done),
        archiveSampler(archive, done);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&, t] {
        PGconn* pq = qzbench::PqConnect();
        const qzbench::EngineCaller c{g_port, EngineKey(t), EngineMember(t), kServerID};
        while (done.load() < kEngineRequests && g_errors.load() == 0) {
          if (!EngineTurn(pq, c, EngineDef(t), &done)) break;
        }
        PQfinish(pq);
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = qzbench::Seconds(start, std::chrono::steady_clock::now());
    for (RssSampler* s : {&serdSampler, &schdSampler, &adapterSampler, &archiveSampler}) s->Stop();
    if (Worker("qzserd") != serd || Worker("qzschd") != schd || Worker("qzoraexe") != adapter ||
        Worker("qzoraexe", "archivepipe") != archive) {
      Fail("a worker was started again during the run");
    }
    // Every instance ran to its end, and the scheduler archived them: what
    // is left after the load (a backlog when the clients finish instances
    // faster than its archiving threads move them) is archived, no minute
    // passing without one moved.
    PGconn* pq = qzbench::PqConnect();
    PGconn* arch = PQconnectdb(qzbench::ArchiveDsn().c_str());
    // In one statement: the scheduler archives (and removes) finished
    // instances between two.
    const std::string unfinished = qzbench::PqValue(
        pq, std::string("select count(*) from procs where svrid = '") + kServerID + "' and state <> 'C'");
    if (unfinished != "0") Fail(unfinished + " instances did not finish");
    long waiting = FinishedInstances(pq);
    const long backlog = waiting;
    for (int idle = 0; idle < 600 && waiting > 0; ++idle) {
      std::this_thread::sleep_for(100ms);
      const long now = FinishedInstances(pq);
      if (now < waiting) idle = 0;
      waiting = now;
    }
    const long archived = FinishedInstances(arch), left = FinishedInstances(pq);
    PQfinish(pq);
    PQfinish(arch);
    if (left != 0 || archived <= 0) {
      Fail("the scheduler archived " + std::to_string(archived) + " instances; " + std::to_string(left) + " left");
    }
    state.counters["archived"] = static_cast<double>(archived);
    state.counters["archive_backlog"] = static_cast<double>(backlog);
    std::printf("engine road: %ld instances archived by qzschd, %ld of them waiting when the load ended\n", archived,
                backlog);
    // qzserd's 200 pool threads and the adapter's sessions fill what they
    // keep over some 40,000 commands of this road: the first half.
    const std::int64_t warmup = kEngineRequests / 2;
    const char* what = "qzserd commands";
    Report(state, "engine road: qzserd RSS slope", serdSampler, warmup, done.load(), seconds, what, "serd_");
    Report(state, "engine road: qzschd RSS slope", schdSampler, warmup, done.load(), seconds, what, "schd_");
    Report(state, "engine road: adapter RSS slope", adapterSampler, warmup, done.load(), seconds, what, "adapter_");
    Report(state, "engine road: archive adapter RSS slope", archiveSampler, warmup, done.load(), seconds, what,
           "archive_");
  }
  if (g_errors.load() != 0) state.SkipWithError(g_firstError.c_str());
}
BENCHMARK(BM_EngineSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  // The sessions and channels of `make run`.
  if (!g_adapter.Start(false, 10, &why, 100) || !MakeTable(&why)) {
    std::fprintf(stderr, "adapter_soak_bench: %s\n", why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  qzbench::RunBenchmarks();
  benchmark::Shutdown();
  DropTable();
  RemoveMembers();
  DropEngineRows();
  g_adapter.Stop();
  if (g_errors.load() != 0) {
    std::fprintf(stderr, "adapter_soak_bench: %lld requests failed; the first: %s\n",
                 static_cast<long long>(g_errors.load()), g_firstError.c_str());
    return 1;
  }
  return 0;
}
