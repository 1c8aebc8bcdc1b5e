// Load on the login service of a real qzserd with the real adapter on
// PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR): many clients at once,
// each iteration one member's desktop login (10100), twenty session checks by
// attach (10106) and the logout (10101), every command on its own
// connection; and session checks alone, each client attaching to the
// session it logged in once. Counters: logins_per_s, checks_per_s and
// errors; the program exits with status 1 when any command failed.
//
// Each client thread logs in as a member of its own, so that its logins and
// logouts never meet another thread's session. The members' passwords are
// stored as hashes of the system's standard cost, so a login's time includes
// one password verification.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "adapter_launch.h"
#include "serd_start.h"
#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"

namespace {

constexpr int kClients = 16;
constexpr int kChecksPerLogin = 20;
constexpr const char* kServerID = "QZLSVR0900";
constexpr const char* kPassword = "load-pw";

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::atomic<std::int64_t> g_errors{0};
std::mutex g_firstErrorMutex;
std::string g_firstError;

// Keeps the first failure's description for the final message.
bool Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_firstErrorMutex);
  if (g_firstError.empty()) g_firstError = what;
  return false;
}

std::string MemberID(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "QZLM9%05d", i);
  return id;
}

bool Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = c.Execute(sql.c_str(), &n, &rs);
  delete rs;
  if (rc != 0) std::fprintf(stderr, "%s = %u\n", sql.c_str(), static_cast<unsigned>(rc));
  return rc == 0;
}

bool SeedMembers() {
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) return false;
  std::string hash;
  if (QZHashPassword(kPassword, &hash) != 0) return false;
  bool ok = Exec(c, "delete from usrsession where memberid like 'QZLM9%'") &&
            Exec(c, "delete from member where memberid like 'QZLM9%'") &&
            Exec(c, "delete from member where memberid = 'QZLD900000'") &&
            Exec(c, "insert into member (memberid, name, type) values ('QZLD900000', 'Load', 'D')");
  for (int i = 0; ok && i < kClients; ++i) {
    std::string id = MemberID(i);
    ok = Exec(c, "insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
                 "changepasswd, passwdneverexpire) values ('" + id + "', 'Load " + std::to_string(i) +
                     "', 'U', 'QZLD900000', 'qzlm_load_" + std::to_string(i) + "', 'N', '" + kServerID + "', '" +
                     hash + "', 0, 'F', 'T')");
  }
  c.CloseSession();
  return ok;
}

// qzserd in the adapter's program directory: the same server.ini names the
// DB channel; the catalogues are added and this server's row goes into
// table svr.
bool StartServer(std::string* why) {
  // qzserd writes svrinfo.dat from its row of table svr when it starts.
  return qzbench::StartAnsweringServerd(g_adapter.Dir(), kServerID, "Load", &g_port, why);
}

// 10100: the session key and member id of the session text, or false.
bool Login(int client, std::string* key) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return Fail("connect");
  const std::string login = "qzlm_load_" + std::to_string(client);
  // The password as a client sends it: enciphered under the installation's
  // key (the launcher points this process at the key file).
  char secret[QZ_CRYPT_TEXT_SIZE] = "";
  if (EncryptLongString(kPassword, secret) != 0) return Fail("no key file to encipher the password");
  bool ok = net.SendCommand(10100) == 0 && net.SendLPSBYTE("127.0.0.1") == 0 && net.SendULONG(g_port) == 0 &&
            net.SendLPSBYTE(login.c_str()) == 0 && net.SendLPSBYTE(secret) == 0 && net.SendULONG(0) == 0 &&
            net.RealSendData() == 0;
  int ack = ok ? net.GetAck(0) : -1;
  if (ack != 0) return Fail("10100 of " + login + " = " + std::to_string(ack));
  ok = net.RealRecvData() == 0;
  char protocol[16] = "";
  char text[1024] = "";
  ok = ok && net.GetLPSBYTE(protocol, sizeof protocol) == 0 && net.GetLPSBYTE(text, sizeof text) == 0;
  // Every announced file follows the message; read them so that the server
  // never writes into a closed connection.
  for (const char* p = protocol; ok && *p; ++p) {
    if (*p != 'Y') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/qzlm_load_%d_%ld", client, static_cast<long>(getpid()));
    ok = net.GetFileUnCompress(path) == 0;
    unlink(path);
  }
  net.SocketClose();
  const char* at = std::strstr(text, "KEY=\"");
  if (!ok || at == nullptr) return Fail("10100 reply of " + login);
  at += 5;
  *key = std::string(at, std::strcspn(at, "\""));
  return key->size() == 32;
}

bool Attach(const std::string& key, const std::string& member) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return Fail("connect");
  std::uint32_t user = 1, sys = 1;
  bool ok = net.SendCommand(10106) == 0 && net.SendSessionInfo(key.c_str(), member.c_str()) == 0 &&
            net.RealSendData() == 0;
  int ack = ok ? net.GetAck(0) : -1;
  ok = ack == 0 && net.RealRecvData() == 0 && net.GetULONG(&user) == 0 && net.GetULONG(&sys) == 0 && user == 0 &&
       sys == 0;
  net.SocketClose();
  return ok || Fail("10106 of " + member + " = " + std::to_string(ack));
}

bool Logout(const std::string& key, const std::string& member) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return Fail("connect");
  bool ok = net.SendCommand(10101) == 0 && net.SendLPSBYTE(key.c_str()) == 0 &&
            net.SendLPSBYTE(member.c_str()) == 0 && net.SendULONG(0) == 0 && net.RealSendData() == 0;
  int ack = ok ? net.GetAck(0) : -1;
  net.SocketClose();
  return ack == 0 || Fail("10101 of " + member + " = " + std::to_string(ack));
}

void BM_LoginCheckLogout(benchmark::State& state) {
  const int client = state.thread_index();
  const std::string member = MemberID(client);
  std::int64_t logins = 0, checks = 0, errors = 0;
  for (auto _ : state) {
    std::string key;
    if (!Login(client, &key)) {
      ++errors;
      continue;
    }
    ++logins;
    for (int i = 0; i < kChecksPerLogin; ++i) (Attach(key, member) ? checks : errors)++;
    if (!Logout(key, member)) ++errors;
  }
  g_errors += errors;
  state.counters["logins_per_s"] = benchmark::Counter(static_cast<double>(logins), benchmark::Counter::kIsRate);
  state.counters["checks_per_s"] = benchmark::Counter(static_cast<double>(checks), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  if (errors != 0) state.SkipWithError("a login command failed");
}
BENCHMARK(BM_LoginCheckLogout)->Threads(kClients)->UseRealTime()->MinTime(3.0);

// Session checks alone: each client logs in once, then every iteration is
// one attach (10106) of its session; the logout follows the loop.
void BM_SessionCheck(benchmark::State& state) {
  const int client = state.thread_index();
  const std::string member = MemberID(client);
  std::string key;
  std::int64_t checks = 0, errors = 0;
  if (!Login(client, &key)) {
    g_errors += 1;
    state.SkipWithError("login failed");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) (Attach(key, member) ? checks : errors)++;
  if (!Logout(key, member)) ++errors;
  g_errors += errors;
  state.counters["checks_per_s"] = benchmark::Counter(static_cast<double>(checks), benchmark::Counter::kIsRate);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors));
  if (errors != 0) state.SkipWithError("a session check failed");
}
BENCHMARK(BM_SessionCheck)->Threads(kClients)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 40, &why, 200) || !SeedMembers() || !StartServer(&why)) {
    std::fprintf(stderr, "login_load_bench: %s\n", why.empty() ? "members cannot be seeded" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  qzbench::RunBenchmarks();
  benchmark::Shutdown();
  g_adapter.Stop();
  if (g_errors.load() != 0) {
    std::fprintf(stderr, "login_load_bench: %lld commands failed; the first: %s\n",
                 static_cast<long long>(g_errors.load()), g_firstError.c_str());
    return 1;
  }
  return 0;
}
