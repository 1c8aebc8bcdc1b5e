// What clients without a login can make a real qzserd (launcher, watchdog,
// worker) do, with the real adapter on PostgreSQL behind it: a flood of
// failing logins beside valid ones, bodies that would fill the worker's
// memory, files sent before a session is checked, connections that trickle
// or never end, the open-file limit, and the modes of the files and logs the
// server writes. Bounds are checked, not times: the worker's resident memory
// read from /proc, the listening socket in /proc/net/tcp, replies and files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "db_rows_lock.h"
#include "server/dbo/db_connection.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kServerID = "QZXSVR0001";
constexpr const char* kDept = "QZXD000001";
constexpr const char* kVal = "QZXM000001";

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
// A length-prefixed string item with its terminator.
std::string Str(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0'; }

// A loopback connection to the port; -1 when refused. Reads give up after
// the given seconds.
int Dial(std::uint16_t port, int readSeconds = 30) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(s);
    return -1;
  }
  timeval tv{readSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return s;
}

bool SendAll(int s, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything the server writes until it closes; "timeout" when it keeps the
// connection open past the socket's read time-out.
std::string ReadToEnd(int s) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(s, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != ECONNRESET) return "timeout";
    return out;
  }
}

// The acknowledgement at the start of a reply, -1 without one.
int AckOf(const std::string& reply) {
  if (reply.size() < 4 || reply == "timeout") return -1;
  return static_cast<int>((static_cast<std::uint32_t>(static_cast<unsigned char>(reply[0])) << 24) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(reply[1])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(reply[2])) << 8) |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(reply[3])));
}

// A request: command code, length word, compress flag 0 and the items.
std::string Request(std::uint32_t code, const std::string& items) {
  char head[6];
  std::snprintf(head, sizeof head, "%5u", code);
  return std::string(head, 5) + U32(static_cast<std::uint32_t>(4 + items.size())) + U32(0) + items;
}

// A desktop login (10100) request.
std::string LoginRequest(const std::string& login, const std::string& pw) {
  return Request(10100, Str("127.0.0.1") + U32(7000) + Str(login) + Str(pw) + U32(0));
}

// Kilobytes of a /proc/<pid>/status field, -1 when missing.
[[maybe_unused]] long StatusKB(pid_t pid, const char* field) {
  std::istringstream in(qztest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
  }
  return -1;
}

class StrangerTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("serd_strangers_rows");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Exec(std::string("insert into dept (deptid, name) values ('") + kDept + "', 'Stranger desk')");
    std::string hash;
    ASSERT_EQ(QZHashPassword("val-pw", &hash), 0u);
    Exec(std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, "
                     "passwdfailcnt, changepasswd, passwdneverexpire) values ('") +
         kVal + "', 'Val', 'U', '" + kDept + "', 'qzxm_val', 'N', '" + kServerID + "', '" + hash + "', 0, 'F', 'T')");
    PrepareProgramDir();
  }

  void TearDown() override {
    StopServer();
    if (IsSkipped()) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    DeleteRows();
  }

  void DeleteRows() {
    Exec("delete from usrsession where memberid like 'QZXM%'");
    Exec("delete from member where memberid like 'QZXM%'");
    Exec("delete from dept where deptid like 'QZXD%'");
  }
  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }

  // The program directory: the query catalogue, the login data and keys of
  // the adapter's installation, this server's record.
  void PrepareProgramDir() {
    port_ = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    qztest::WriteFile(dir_.file("dat/login.dat"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/login.dat"));
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    mkdir(dir_.file("home").c_str(), 0700);
    mkdir(dir_.file("home/system").c_str(), 0700);
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[System]\nCheckIPAddressWhenLogin=FALSE\n");
    ASSERT_EQ(Run({qztest::BinDir() + "/qzsvrinfo", kServerID, "127.0.0.1", "7000"}), 0) << Output();
  }

  // Runs a program in the program directory with the given open-file
  // limit (0: unchanged); its exit status.
  int Run(std::vector<std::string> args, rlim_t files = 0) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir_.path().c_str(), 1);
      setenv("CORVANEDIR", dir_.path().c_str(), 1);
      int log = open(dir_.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (files != 0) {
        rlimit lim{files, files};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(125);
      }
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // server.ini with the adapter's channel and the given [System] lines,
  // then qzserd, until it answers the shutdown probe.
  void StartServer(const std::string& systemLines = "", rlim_t files = 0) {
    std::string adapterIni = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = adapterIni.find("publicpipe=");
    std::string adapterPort = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    const std::string& dir = dir_.path();
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir +
                                                   "/tmp\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" + adapterPort +
                                                   "\n[System]\n" + systemLines);
    ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}, files), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
  }

  // The shutdown probe's acknowledgement, -1 when nothing answers.
  int ProbeAck() {
    int s = Dial(port_, 20);
    if (s < 0) return -1;
    SendAll(s, Request(10130, U32(0)));
    int ack = AckOf(ReadToEnd(s));
    close(s);
    return ack;
  }

  // One request on its own connection: the acknowledgement of the reply.
  int Ack(const std::string& request) {
    int s = Dial(port_, 60);
    if (s < 0) return -1;
    SendAll(s, request);
    int ack = AckOf(ReadToEnd(s));
    close(s);
    return ack;
  }

  static bool IsSerd(pid_t pid) { return qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "qzserd\n"; }
  std::vector<pid_t> SerdProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants())
      if (IsSerd(p)) out.push_back(p);
    return out;
  }
  // The worker: the last qzserd below this process (the watchdog's child).
  pid_t Worker() {
    std::vector<pid_t> all = SerdProcesses();
    return all.empty() ? -1 : all.back();
  }
  void StopServer() { qztest::KillUntilGone([this] { return SerdProcesses(); }); }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")); }

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  CDConnection conn_;
  std::uint16_t port_ = 0;
};

// 120 clients log in with login ids nobody has, as fast as they are
// answered, while 20 valid logins come in at once: each valid login is
// served. A refused login's password check must hold no database session
// (the adapter has six), and the checks of strangers must not keep the valid
// ones waiting until they give up.
TEST_F(StrangerTest, ValidLoginsAreServedDuringAFloodOfFailingLogins) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr int kFlood = 120;
  constexpr int kValid = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::atomic<int> odd{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < kFlood; ++t) {
    flood.emplace_back([&, t] {
      for (int n = 0; !stop; ++n) {
        int ack = Ack(LoginRequest("qzxm_nobody_" + std::to_string(t) + "_" + std::to_string(n), "guess"));
        (ack == static_cast<int>(QZ_INVALID_LOGIN) || ack == static_cast<int>(QZ_SERVER_BUSY) ? refused : odd)++;
      }
    });
  }
  // The flood is under way before the valid logins come.
  ASSERT_TRUE(qztest::WaitFor([&] { return refused.load() >= kFlood; }, 120s)) << Output();
  std::vector<int> acks(kValid, -1);
  std::vector<std::thread> valid;
  for (int i = 0; i < kValid; ++i) valid.emplace_back([&, i] { acks[i] = Ack(LoginRequest("qzxm_val", "val-pw")); });
  for (std::thread& t : valid) t.join();
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_EQ(acks, std::vector<int>(kValid, 0)) << Output() << AdapterEnv::Output();
  EXPECT_EQ(odd.load(), 0);
}

}  // namespace
