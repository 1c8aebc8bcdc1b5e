// The resident memory of a real qzserd (its worker) and of the real adapter
// qzoraexe on PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR) around
// two floods of 10,000 logins from 120 client threads, each login on its own
// connection: failing logins (unknown names, answered 3100 and, past the
// address's first few a minute, delayed), then valid logins of 10,000
// members, each leaving a session that the ghost sweep ends later (the
// sessions' idle time-out and the sweep's interval are shortened to 30 and
// 15 seconds). Counters in kB, from /proc/<pid>/status: VmRSS of the worker
// and of the adapter's processes together, before each flood, the peak
// during it (sampled every 100 ms), 20 s after it, and for the valid logins
// once the sweep has ended every session; and errors (must be 0). A figure
// of memory, not of time: one iteration each (docs/performance.md).
// QZ_LOGIN_FLOOD sets another number of logins per flood (a short run).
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
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_launch.h"
#include "proc_status.h"
#include "serd_start.h"
#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"

namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 120;
// Logins per flood: QZ_LOGIN_FLOOD, else 10,000.
const int kLogins = [] {
  const char* text = std::getenv("QZ_LOGIN_FLOOD");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 10000;
}();
constexpr const char* kServerID = "QZLFSVR001";
constexpr const char* kPassword = "flood-pw";

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::atomic<std::int64_t> g_errors{0};
std::mutex g_firstErrorMutex;
std::string g_firstError;

void Fail(const std::string& what) {
  ++g_errors;
  std::lock_guard<std::mutex> lock(g_firstErrorMutex);
  if (g_firstError.empty()) g_firstError = what;
}

struct Figure {
  long worker = 0;   // qzserd's worker: the last qzserd below this process (the watchdog's child)
  long adapter = 0;  // every qzoraexe process together
};

Figure Measure() {
  Figure f;
  pid_t worker = -1;
  for (const auto& [pid, p] : qzbench::Descendants()) {
    if (p.comm == "qzserd") worker = std::max(worker, pid);
    if (p.comm == "qzoraexe") f.adapter += qzbench::StatusKB(pid, "VmRSS");
  }
  if (worker > 0) f.worker = qzbench::StatusKB(worker, "VmRSS");
  return f;
}

// The peaks of both while it lives.
class Sampler {
 public:
  Sampler() : peak_(Measure()), thread_([this] { Run(); }) {}
  ~Sampler() { Stop(); }
  Figure Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  void Run() {
    while (!done_) {
      const Figure now = Measure();
      peak_.worker = std::max(peak_.worker, now.worker);
      peak_.adapter = std::max(peak_.adapter, now.adapter);
      std::this_thread::sleep_for(100ms);
    }
  }
  Figure peak_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

bool Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = c.Execute(sql.c_str(), &n, &rs);
  delete rs;
  if (rc != 0) std::fprintf(stderr, "%.120s = %u\n", sql.c_str(), static_cast<unsigned>(rc));
  return rc == 0;
}

// The members of the valid logins, all with the one password (one hash of
// the standard cost, so that a login still verifies a password).
bool SeedMembers() {
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) return false;
  std::string hash;
  if (QZHashPassword(kPassword, &hash) != 0) return false;
  bool ok = Exec(c, "delete from usrsession where memberid like 'QZLF%'") &&
            Exec(c, "delete from member where memberid like 'QZLF%'") &&
            Exec(c, "delete from dept where deptid = 'QZLFD00000'") &&
            Exec(c, "insert into dept (deptid, name) values ('QZLFD00000', 'Flood')") &&
            Exec(c, std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, "
                                "passwdfailcnt, changepasswd, passwdneverexpire) select 'QZLF' || "
                                "lpad(g::text, 6, '0'), 'Flood ' || g, 'U', 'QZLFD00000', 'qzlf_' || g, 'N', '") +
                        kServerID + "', '" + hash + "', 0, 'F', 'T' from generate_series(0, " +
                        std::to_string(kLogins - 1) + ") g");
  c.CloseSession();
  return ok;
}

int SessionRows() {
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) return -1;
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  int rows = -1;
  if (c.Execute("select memberid from usrsession where memberid like 'QZLF%'", &n, &rs) == 0) {
    rows = rs != nullptr ? static_cast<int>(rs->GetRecordCount()) : 0;
  }
  delete rs;
  c.CloseSession();
  return rows;
}

// qzserd in the adapter's program directory, with the shortened session
// time-out and sweep interval in its [system] section, and a login's wait
// for its turn bounded just under the clients' 120 s reply time-out rather
// than 30 s: on a loaded machine 120 threads of valid logins behind a
// processor's count of turns wait longer than 30 s now and then, and their
// answer 1331 (server busy) would leave logins of the flood undone.
bool StartServer(std::string* why) {
  const std::string& dir = g_adapter.Dir();
  std::ifstream in(dir + "/server.ini");
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::string ini = text.str();
  const std::size_t at = ini.find("[system]\n");
  if (at == std::string::npos) {
    *why = "server.ini has no [system] section";
    return false;
  }
  ini.insert(at + 9, "LOGIN_TIMEOUT=0.5\nGHOST_POLLING_TIME=0.25\nLoginQueueTimeout=110\n");
  std::ofstream(dir + "/server.ini", std::ios::trunc) << ini;
  return qzbench::StartAnsweringServerd(dir, kServerID, "Flood", &g_port, why);
}

// 10100 of the login name: its acknowledgement (-1: not sent); the reply
// and its files are read to the end.
int Login(const std::string& login, const char* password, int client) {
  // The password as a client sends it: enciphered under the installation's
  // key (the launcher points this process at the key file).
  char secret[QZ_CRYPT_TEXT_SIZE] = "";
  if (EncryptLongString(password, secret) != 0) return -1;
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return -1;
  const bool sent = net.SendCommand(10100) == 0 && net.SendLPSBYTE("127.0.0.1") == 0 &&
                    net.SendULONG(g_port) == 0 && net.SendLPSBYTE(login.c_str()) == 0 &&
                    net.SendLPSBYTE(secret) == 0 && net.SendULONG(0) == 0 && net.RealSendData() == 0;
  const int ack = sent ? net.GetAck(0) : -1;
  if (ack == 0 && net.RealRecvData() == 0) {
    char protocol[16] = "";
    char text[1024] = "";
    bool ok = net.GetLPSBYTE(protocol, sizeof protocol) == 0 && net.GetLPSBYTE(text, sizeof text) == 0;
    for (const char* p = protocol; ok && *p; ++p) {
      if (*p != 'Y') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/tmp/qzlf_flood_%d_%ld", client, static_cast<long>(getpid()));
      ok = net.GetFileUnCompress(path) == 0;
      unlink(path);
    }
  }
  net.SocketClose();
  return ack;
}

// kLogins logins from kThreads threads at once; login(i) makes the i-th
// and says whether its answer was the expected one.
template <typename F>
void Flood(F login) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = next++; i < kLogins; i = next++) login(i, t);
    });
  }
  for (std::thread& t : threads) t.join();
}

void SetCounters(benchmark::State& state, const char* name, const Figure& f) {
  state.counters[std::string("serd_") + name + "_kB"] = static_cast<double>(f.worker);
  state.counters[std::string("oraexe_") + name + "_kB"] = static_cast<double>(f.adapter);
}

void Report(const char* what, const char* name, const Figure& f) {
  std::printf("%s: %-12s qzserd worker %8ld kB   qzoraexe %8ld kB\n", what, name, f.worker, f.adapter);
  std::fflush(stdout);
}

void BM_FailingLoginFlood(benchmark::State& state) {
  for (auto _ : state) {
    // One valid login first, so that the worker's caches are made before the start figure.
    if (Login("qzlf_0", kPassword, 0) != 0) Fail("the first valid login");
    const Figure before = Measure();
    Sampler sampler;
    Flood([](int i, int t) {
      const int ack = Login("qzlf_nobody_" + std::to_string(i), "guess", t);
      if (ack != static_cast<int>(QZ_INVALID_LOGIN)) Fail("failing login " + std::to_string(i) + " = " + std::to_string(ack));
    });
    const Figure peak = sampler.Stop();
    std::this_thread::sleep_for(20s);
    const Figure after = Measure();
    Report("failing logins", "before", before);
    Report("failing logins", "peak", peak);
    Report("failing logins", "after", after);
    SetCounters(state, "before", before);
    SetCounters(state, "peak", peak);
    SetCounters(state, "after", after);
  }
  state.counters["errors"] = static_cast<double>(g_errors.load());
}
BENCHMARK(BM_FailingLoginFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ValidLoginFloodAndSweep(benchmark::State& state) {
  for (auto _ : state) {
    const Figure before = Measure();
    Sampler sampler;
    Flood([](int i, int t) {
      const int ack = Login("qzlf_" + std::to_string(i), kPassword, t);
      if (ack != 0) Fail("valid login " + std::to_string(i) + " = " + std::to_string(ack));
    });
    const Figure peak = sampler.Stop();
    const int sessions = SessionRows();
    std::this_thread::sleep_for(20s);
    const Figure after = Measure();
    // The sweep ends the idle sessions (their rows go with them).
    const auto end = std::chrono::steady_clock::now() + 600s;
    int left = SessionRows();
    while (left != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2s);
      left = SessionRows();
    }
    if (left != 0) Fail(std::to_string(left) + " sessions were not swept");
    std::this_thread::sleep_for(20s);
    const Figure swept = Measure();
    std::printf("valid logins: %d session rows after the flood, %d after the sweep\n", sessions, left);
    Report("valid logins", "before", before);
    Report("valid logins", "peak", peak);
    Report("valid logins", "after", after);
    Report("valid logins", "after sweep", swept);
    SetCounters(state, "before", before);
    SetCounters(state, "peak", peak);
    SetCounters(state, "after", after);
    SetCounters(state, "swept", swept);
    state.counters["sessions"] = sessions;
  }
  state.counters["errors"] = static_cast<double>(g_errors.load());
}
BENCHMARK(BM_ValidLoginFloodAndSweep)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 40, &why, 200) || !SeedMembers() || !StartServer(&why)) {
    std::fprintf(stderr, "login_memory_bench: %s\n", why.empty() ? "members cannot be seeded" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  qzbench::RunBenchmarks();
  benchmark::Shutdown();
  g_adapter.Stop();
  if (g_errors.load() != 0) {
    std::fprintf(stderr, "login_memory_bench: %lld logins failed; the first: %s\n",
                 static_cast<long long>(g_errors.load()), g_firstError.c_str());
    return 1;
  }
  return 0;
}
