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
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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
#include "server/admin/admin_commands.h"
#include "server/coreservice/dbproc_service.h"
#include "server/dbo/db_connection.h"
#include "server/engineservice/engine_service.h"
#include "server/folder/folder_service.h"
#include "server/project/project_commands.h"
#include "server_row.h"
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

// A loopback connection from the given source address of 127/8: each
// source is a client address of its own to the server. -1 when refused.
int DialFrom(std::uint16_t port, const char* source, int readSeconds = 30) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, source, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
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
  return Request(10100, Str("127.0.0.1") + U32(7000) + Str(login) + Str(qztest::EncipheredPassword(pw)) + U32(0));
}

// Sends the request a byte every half second until the server closes the
// connection (it writes nothing before: readable means closed), 30 bytes at
// most; the bytes sent, -1 when no connection could be made.
long TrickledBytes(std::uint16_t port, const std::string& request) {
  const int s = Dial(port, 20);
  if (s < 0) return -1;
  long sent = 0;
  bool closed = false;
  while (sent < 30 && !closed) {
    if (!SendAll(s, request.substr(static_cast<std::size_t>(sent), 1))) break;
    ++sent;
    pollfd p{s, POLLIN, 0};
    closed = poll(&p, 1, 500) == 1;
  }
  close(s);
  return sent;
}

// Kilobytes of a /proc/<pid>/status field, -1 when missing.
long StatusKB(pid_t pid, const char* field) {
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
    // This server's row of table svr: the lock "svr_rows" is taken before
    // the session is opened and held until the first start answers.
    svrRow_ = std::make_unique<ServerRow>(conn_, kServerID, 7000);
    svrRow_->Lock();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Exec(std::string("insert into member (memberid, name, type) values ('") + kDept + "', 'Stranger desk', 'D')");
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
    Exec("delete from member where memberid like 'QZXD%'");
  }
  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }

  // The program directory: the query catalogue, the login data and keys of
  // the adapter's installation, this server's row of table svr.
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
      if (!asanOptions_.empty()) {
        const char* was = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", ((was != nullptr ? std::string(was) + ":" : std::string()) + asanOptions_).c_str(), 1);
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
    svrRow_->Claim();
    ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}, files), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
    svrRow_->Release();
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

  // Logs in the valid member: its session key, "" when refused.
  std::string LoginKey() {
    auto net = std::make_unique<CNetMng>();
    if (net->SocketConnect("127.0.0.1", port_) != 0) return "";
    net->SendCommand(10100);
    net->SendLPSBYTE("127.0.0.1");
    net->SendULONG(port_);
    net->SendLPSBYTE("qzxm_val");
    net->SendLPSBYTE(qztest::EncipheredPassword("val-pw").c_str());
    net->SendULONG(0);
    net->RealSendData();
    if (net->GetAck(0) != 0 || net->RealRecvData() != 0) return "";
    char* protocol = nullptr;
    char* text = nullptr;
    net->GetLPSBYTE(&protocol);
    net->GetLPSBYTE(&text);
    std::string t = text != nullptr ? text : "";
    VyFree(protocol);
    VyFree(text);
    net->SocketClose();
    const std::size_t at = t.find(" KEY=\"");
    return at == std::string::npos ? "" : t.substr(at + 6, 32);
  }

  // Resident kilobytes of the worker.
  long WorkerRSS() { return StatusKB(Worker(), "VmRSS"); }

  // True when a socket listens on the server's port (/proc/net/tcp, state 0A).
  bool Listening() {
    std::istringstream in(qztest::ReadFile("/proc/net/tcp"));
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port_));
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state;
      f >> sl >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
    }
    return false;
  }

  // How often the text stands in the server's output.
  int Count(const std::string& text) {
    const std::string out = Output();
    int n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  std::unique_ptr<ServerRow> svrRow_;
  CDConnection conn_;
  std::uint16_t port_ = 0;
  // Added to the sanitizer options of the server's processes.
  std::string asanOptions_;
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

// Forty clients each announce a request of 15,000,000 bytes and send it,
// holding their connections: the worker buffers at most the shared budget
// (32 MiB here) beyond the first 64 KiB of each, the clients past the
// budget are told 1331 and closed, and a request longer than
// MaxRequestBytes is told 2111 before any of it is read. The worker's
// resident memory grows by far less than the 600 MB sent. (The sanitizer
// keeps freed memory for a while; its quarantine is made small so that the
// worker's own holding shows.)
TEST_F(StrangerTest, BodiesOfClientsWithoutASessionStayWithinTheBudget) {
  asanOptions_ = "quarantine_size_mb=4";
  ASSERT_NO_FATAL_FAILURE(StartServer("MaxRequestBytes=16777216\nMaxBufferedRequestBytes=33554432\n"));
  const long before = WorkerRSS();
  ASSERT_GT(before, 0);

  // Too long for one request: answered at once.
  {
    int s = Dial(port_);
    ASSERT_GE(s, 0);
    SendAll(s, std::string("10100") + U32(100000000) + U32(0) + std::string(4096, 'x'));
    EXPECT_EQ(AckOf(ReadToEnd(s)), static_cast<int>(QZ_TOO_LARGE_PACKET));
    close(s);
  }

  constexpr int kClients = 40;
  constexpr std::uint32_t kBody = 15000000;
  std::vector<int> socks(kClients, -1);
  std::atomic<int> done{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      int s = Dial(port_, 60);
      socks[i] = s;
      if (s < 0) {
        ++done;
        return;
      }
      // All of the body but its last bytes: a request let in is held.
      const std::string chunk(1 << 20, 'b');
      bool sent = SendAll(s, std::string("10100") + U32(kBody) + U32(0));
      for (std::uint32_t n = 4; sent && n < kBody - 100; n += static_cast<std::uint32_t>(chunk.size())) {
        sent = SendAll(s, chunk.substr(0, std::min<std::size_t>(chunk.size(), kBody - 100 - n)));
      }
      // A refused client reads its acknowledgement, then the close.
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 3000) == 1 && AckOf(ReadToEnd(s)) == static_cast<int>(QZ_SERVER_BUSY)) ++refused;
      ++done;
    });
  }
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(done.load(), kClients);
  // Every body has come or been refused; the ones let in are held (their
  // last bytes are still awaited by a login that never completes).
  const long during = WorkerRSS();
  EXPECT_LT(during - before, 160 * 1024) << "worker RSS grew from " << before << " kB to " << during << " kB";
  EXPECT_GE(refused.load(), kClients / 2);
  for (int s : socks)
    if (s >= 0) close(s);
  // The server still serves.
  EXPECT_EQ(Ack(LoginRequest("qzxm_val", "val-pw")), 0) << Output();
}

// Past MaxConnections a connection is told 1331 at once and closed; the
// connections being served are not disturbed, and once they end others are
// served again.
TEST_F(StrangerTest, ConnectionsPastTheLimitAreToldTheServerIsBusy) {
  ASSERT_NO_FATAL_FAILURE(StartServer("MaxConnections=20\n"));
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    int s = Dial(port_, 20);
    ASSERT_GE(s, 0);
    SendAll(s, "1");  // inside a command, waiting for the rest
    idle.push_back(s);
  }
  // The accept loop has counted them all once the next one is refused.
  ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == static_cast<int>(QZ_SERVER_BUSY); }, 20s)) << Output();
  EXPECT_EQ(Count("(server.ini [System] MaxConnections)"), 1) << Output();
  // One of the held connections still completes its command.
  SendAll(idle[0], std::string("0130") + U32(4) + U32(0));
  EXPECT_EQ(AckOf(ReadToEnd(idle[0])), 0);
  for (int s : idle) close(s);
  EXPECT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 20s)) << Output();
}

// A logout's settings file comes only after its session has been checked:
// with a key nobody has, the refusal comes at once, the file (announced as
// 50 MB, of which 1 MB is sent) left unread. With a valid session a file is
// stored with mode 0600 in a directory closed to others; one larger than a
// settings file may be, sent plain or packed (unpacking to more), is refused
// with 2111 and not stored.
TEST_F(StrangerTest, LogoutTakesAFileOnlyAfterItsSessionAndOfBoundedSize) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string userFile = dir_.file("home/userini/") + kVal + ".ini";
  {
    int s = Dial(port_, 20);
    ASSERT_GE(s, 0);
    SendAll(s, Request(10101, Str("0123456789abcdef0123456789abcdef") + Str(kVal) + U32(1)) + U32(1) +
                   U32(50000000) + std::string(1 << 20, 'f'));
    EXPECT_EQ(AckOf(ReadToEnd(s)), static_cast<int>(QZ_NO_SUCH_SESSION)) << "the file was read first";
    close(s);
  }
  EXPECT_NE(access(userFile.c_str(), F_OK), 0);

  auto logout = [&](const std::string& key, const std::string& content, bool packed) {
    qztest::WriteFile(dir_.file("upload.ini"), content);
    CNetMng net;
    if (net.SocketConnect("127.0.0.1", port_) != 0) return -1;
    net.SetCompressOption(packed ? 1 : 0);
    net.SendCommand(10101);
    net.SendLPSBYTE(key.c_str());
    net.SendLPSBYTE(kVal);
    net.SendULONG(1);
    net.RealSendData();
    packed ? net.SendFileCompress(dir_.file("upload.ini").c_str()) : net.SendFile(dir_.file("upload.ini").c_str());
    int ack = net.GetAck(0);
    net.SocketClose();
    return ack;
  };
  std::string key = LoginKey();
  ASSERT_EQ(key.size(), 32u) << Output();
  {
    // A plain file of 2 MiB is refused by its length, before its bytes.
    int s = Dial(port_, 20);
    ASSERT_GE(s, 0);
    SendAll(s, Request(10101, Str(key) + Str(kVal) + U32(1)) + U32(1) + U32(2 << 20) + std::string(1024, 'p'));
    EXPECT_EQ(AckOf(ReadToEnd(s)), static_cast<int>(QZ_TOO_LARGE_PACKET));
    close(s);
  }
  // Packed, 8 MiB of zeros travel in a few kilobytes.
  EXPECT_EQ(logout(key, std::string(8 << 20, '\0'), true), static_cast<int>(QZ_TOO_LARGE_PACKET));
  EXPECT_NE(access(userFile.c_str(), F_OK), 0);

  const std::string settings = "[User]\nColour=blue\n";
  EXPECT_EQ(logout(key, settings, false), 0) << Output();
  ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(userFile) == settings; })) << Output();
  struct stat st;
  ASSERT_EQ(stat(userFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir_.file("home/userini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
  // Nothing received is left in the temporary directory.
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("tmp"), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) left.push_back(it->path().string());
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

// A client that sends its request a byte at a time, each well within the
// time-out of one read, is cut off once its connection has kept the thread
// waiting for RequestTimeout seconds in all.
TEST_F(StrangerTest, ATricklingClientIsCutOffAtTheRequestDeadline) {
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeout=2\n"));
  const std::string request = LoginRequest("qzxm_val", "val-pw");
  const long sent = TrickledBytes(port_, request);
  ASSERT_GE(sent, 0);
  EXPECT_LT(sent, 15) << "the connection was held for " << sent << " bytes at two a second";
  EXPECT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }));
}

// At the open-file limit the accept loop keeps its listening socket, says
// so once, and pauses instead of spinning; connections wait in the backlog
// and are served once descriptors come back.
TEST_F(StrangerTest, AtTheOpenFileLimitTheListenerStaysAndWaitingClientsAreServed) {
  ASSERT_NO_FATAL_FAILURE(StartServer("", 64));
  std::vector<int> idle;
  for (int i = 0; i < 80; ++i) {
    int s = Dial(port_, 30);
    ASSERT_GE(s, 0) << i;
    idle.push_back(s);
  }
  // The worker holds every descriptor it may have.
  const auto open = [&] {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(Worker()) + "/fd", ec);
    return ec ? 0 : static_cast<int>(std::distance(it, std::filesystem::directory_iterator()));
  };
  ASSERT_TRUE(qztest::WaitFor([&] { return open() >= 64; }, 30s)) << open() << Output();
  // A client that comes now waits for its turn.
  int waiting = Dial(port_, 60);
  ASSERT_GE(waiting, 0);
  SendAll(waiting, Request(10130, U32(0)));
  const auto cpu = [&] {
    std::istringstream in(qztest::ReadFile("/proc/" + std::to_string(Worker()) + "/stat"));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && in >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return ticks;
  };
  const long cpuBefore = cpu();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(Listening()) << "sample " << i;
    std::this_thread::sleep_for(100ms);
  }
  // Two seconds at the limit cost the worker well under one second of CPU.
  EXPECT_LT(cpu() - cpuBefore, sysconf(_SC_CLK_TCK)) << "the accept loop spins";
  EXPECT_EQ(Count("accept() failed"), 1) << Output();
  for (int s : idle) close(s);
  EXPECT_EQ(AckOf(ReadToEnd(waiting)), 0) << Output();
  close(waiting);
  EXPECT_TRUE(qztest::WaitFor([&] { return Count("accept() works again") == 1; })) << Output();
}

// The daily log is made 0640, and one an older version left open to others
// is closed to them; neither the log nor a member's settings are readable by
// other users.
TEST_F(StrangerTest, LogsAreNotReadableByOthers) {
  mkdir(dir_.file("logs").c_str(), 0750);
  ASSERT_NO_FATAL_FAILURE(StartServer("LEAVE_LOG_FILE=" + dir_.file("logs/qz.log") + "\n"));
  // A refused login writes to the log.
  EXPECT_EQ(Ack(LoginRequest("qzxm_nobody", "guess")), static_cast<int>(QZ_INVALID_LOGIN));
  auto logs = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("logs"))) out.push_back(e.path().string());
    return out;
  };
  ASSERT_TRUE(qztest::WaitFor([&] { return !logs().empty(); })) << Output();
  for (const std::string& log : logs()) {
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << log;
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  }
  EXPECT_EQ(Ack(LoginRequest("qzxm_nobody", "guess")), static_cast<int>(QZ_INVALID_LOGIN));
  for (const std::string& log : logs()) {
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << log;
  }
}

// Files of requests whose session is refused never reach the disk: each
// command that receives a file (record set, stored procedure, error-log
// deletion, error-log rerun, forwarded query) checks the session first and
// answers with the file unread. The server's temporary directory is
// watched all along for any file of theirs. With a valid session the
// forwarded query's packed dump file is unpacked only up to what its six
// items can take: 64 MiB of zeros, a few kilobytes packed, are refused
// with 2111.
TEST_F(StrangerTest, FilesOfRefusedRequestsNeverReachTheDisk) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Names of received files seen in the temporary directory, and the
  // largest size seen of any file there.
  std::atomic<bool> stop{false};
  std::mutex seenMutex;
  std::vector<std::string> seen;
  std::uintmax_t largest = 0;
  auto watch = [&] {
    while (!stop) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("tmp"), ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        const std::uintmax_t size = it->is_regular_file(sec) ? it->file_size(sec) : 0;
        std::lock_guard<std::mutex> hold(seenMutex);
        if (!sec) largest = std::max(largest, size);
        if ((name.rfind("_qzdbpr", 0) == 0 || name.rfind("_qzqueue", 0) == 0) &&
            std::find(seen.begin(), seen.end(), name) == seen.end())
          seen.push_back(name);
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  std::thread watcher(watch);
  const std::string nobody = Str("0123456789abcdef0123456789abcdef") + Str(kVal);
  // A file announced as 64 MiB of which 1 MiB is sent: a server that
  // reads it first waits for the rest and never answers in time.
  const std::string file = U32(1) + U32(64u << 20) + std::string(1 << 20, 'f');
  struct Case {
    std::uint32_t code;
    std::string items;
  };
  const Case cases[] = {
      {60102, nobody + Str("qzerrlog")},
      {60103, nobody},
      {60501, nobody},
      {40100, nobody},
      {60800, nobody + Str(kServerID)},
  };
  for (const Case& c : cases) {
    int s = Dial(port_, 20);
    ASSERT_GE(s, 0);
    SendAll(s, Request(c.code, c.items) + file);
    EXPECT_EQ(AckOf(ReadToEnd(s)), static_cast<int>(QZ_NO_SUCH_SESSION)) << c.code << " read the file first";
    close(s);
  }
  stop = true;
  watcher.join();
  EXPECT_TRUE(seen.empty()) << testing::PrintToString(seen);

  // With a valid session: 64 MiB of zeros packed into a few kilobytes are
  // refused, never unpacked beyond the dump file's bound.
  const std::string key = LoginKey();
  ASSERT_EQ(key.size(), 32u) << Output();
  qztest::WriteFile(dir_.file("zeros.bin"), std::string(64u << 20, '\0'));
  stop = false;
  largest = 0;
  watcher = std::thread(watch);
  {
    CNetMng net;
    ASSERT_EQ(net.SocketConnect("127.0.0.1", port_), 0u);
    net.SendCommand(60800);
    net.SendLPSBYTE(key.c_str());
    net.SendLPSBYTE(kVal);
    net.SendLPSBYTE(kServerID);
    net.RealSendData();
    net.SendFileCompress(dir_.file("zeros.bin").c_str());
    // Refused (2111), or closed while the client still sends.
    EXPECT_NE(net.GetAck(0), 0);
    net.SocketClose();
  }
  EXPECT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; })) << Output();
  stop = true;
  watcher.join();
  EXPECT_LT(largest, std::uintmax_t{1} << 20) << "a received file grew to " << largest << " bytes";
  // Nothing received is left.
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("tmp"), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) left.push_back(it->path().string());
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

// Every command of the folder, engine and DB-procedure services, taken from
// their command tables (a command added later is walked too), with a
// session nobody holds, items that announce files (every number 1) and the
// start of a file of 64 MiB that never comes whole: each answers (or, as
// the two commands without a session whose first item is a member id do,
// closes on the item it cannot read) while the client still holds the
// connection, and no received file ever appears in the temporary
// directory. A command that took its files before the session would wait
// for the rest and never answer in time.
TEST_F(StrangerTest, EveryFileTakingCommandChecksTheSessionBeforeItsFiles) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::vector<std::uint32_t> codes;
  std::size_t n = 0;
  qzfolder::InstallProjectCommands();
  qzfolder::InstallAdminCommands();
  const qzfolder::FolderCommand* folder = qzfolder::FolderCommands(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (qzfolder::IsServed(folder[i])) codes.push_back(folder[i].ulCode);
  }
  const qzengsvc::EngCommand* engine = qzengsvc::EngCommands(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (engine[i].fpHandler != nullptr) codes.push_back(engine[i].ulCode);
  }
  const ULONG* dbproc = DBProcCommandCodes(&n);
  codes.insert(codes.end(), dbproc, dbproc + n);
  // The three tables are there: the calendar update, a record-set update
  // of the DB procedures and the engine's instance creation.
  for (std::uint32_t code : {55827u, 60102u, 96101u}) {
    ASSERT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }

  // Received files have these prefixes (the folder's, its forwarded
  // requests', the DB procedures', the engine's).
  std::atomic<bool> stop{false};
  std::mutex seenMutex;
  std::vector<std::string> seen;
  std::thread watcher([&] {
    while (!stop) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("tmp"), ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::lock_guard<std::mutex> hold(seenMutex);
        for (const char* prefix : {"_qzsfldr", "_qzrs", "_qzdbpr", "_qzsut2"}) {
          if (name.rfind(prefix, 0) == 0 && std::find(seen.begin(), seen.end(), name) == seen.end())
            seen.push_back(name);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  std::string items = Str("0123456789abcdef0123456789abcdef") + Str(kVal);
  for (int i = 0; i < 32; ++i) items += U32(1);
  const std::string file = U32(1) + U32(64u << 20) + std::string(1024, 'f');
  std::vector<std::uint32_t> silent;
  for (std::uint32_t code : codes) {
    const int s = Dial(port_, 20);
    ASSERT_GE(s, 0) << code;
    SendAll(s, Request(code, items) + file);
    // The reply comes while the connection is held: read the
    // acknowledgement alone, then let go.
    char ack[4];
    std::size_t got = 0;
    bool waited = false;
    while (got < sizeof ack) {
      const ssize_t r = read(s, ack + got, sizeof ack - got);
      if (r < 0 && errno != ECONNRESET) waited = true;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (waited) silent.push_back(code);
    close(s);
  }
  stop = true;
  watcher.join();
  EXPECT_TRUE(silent.empty()) << "no answer from " << testing::PrintToString(silent);
  EXPECT_TRUE(seen.empty()) << testing::PrintToString(seen);
  // The server is still there.
  EXPECT_EQ(ProbeAck(), 0) << Output();
}

// 120 clients of one address (127.0.0.2) log in with login ids nobody has,
// as fast as they are answered. Once the address has failed a few times
// its failures are answered late (logged once) and its logins wait for
// their turns behind those of other addresses: 20 valid logins that come
// at once from 127.0.0.1 are each served.
TEST_F(StrangerTest, ValidLoginsOfOtherAddressesAreServedDuringAFloodOfFailingLogins) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr int kFlood = 120;
  constexpr int kValid = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < kFlood; ++t) {
    flood.emplace_back([&, t] {
      const auto until = std::chrono::steady_clock::now() + 240s;
      for (int n = 0; !stop && std::chrono::steady_clock::now() < until; ++n) {
        int s = DialFrom(port_, "127.0.0.2", 60);
        if (s < 0) continue;
        SendAll(s, LoginRequest("qzxm_nobody_" + std::to_string(t) + "_" + std::to_string(n), "guess"));
        if (AckOf(ReadToEnd(s)) >= 0) ++refused;
        close(s);
      }
    });
  }
  // The flood is under way and its address slowed before the valid logins come.
  bool slowed = qztest::WaitFor(
      [&] { return refused.load() >= kFlood && Count("failed logins from [127.0.0.2] within a minute") > 0; }, 180s);
  // Requests of the flood that queued before its address was slowed still
  // wait in the normal lane; the claim is about the slowed flood, so the
  // valid logins come once as many flood requests again have been answered.
  const int atSlowing = refused.load();
  slowed = slowed && qztest::WaitFor([&] { return refused.load() >= atSlowing + kFlood; }, 180s);
  std::vector<int> acks(kValid, -1);
  std::vector<std::thread> valid;
  for (int i = 0; slowed && i < kValid; ++i)
    valid.emplace_back([&, i] { acks[i] = Ack(LoginRequest("qzxm_val", "val-pw")); });
  for (std::thread& t : valid) t.join();
  stop = true;
  for (std::thread& t : flood) t.join();
  ASSERT_TRUE(slowed) << refused.load() << Output();
  EXPECT_EQ(acks, std::vector<int>(kValid, 0)) << Output();
  EXPECT_EQ(Count("failed logins from [127.0.0.1]"), 0);
}

// Slow clients of a few addresses cannot take the connections of others.
// Sixty connections from two addresses (127.0.0.2 and 127.0.0.3) each send
// a login a byte a second, more than MaxConnections (40): each address is
// held to MaxConnectionsPerAddress (15) and its refusals are logged once,
// each slow connection is closed when its request has not come whole
// within RequestArrivalTimeout (3 s) and the client comes back at once.
// Meanwhile valid logins from 127.0.0.1 are served, every one.
TEST_F(StrangerTest, ValidLoginsAreServedDuringASlowClientStorm) {
  ASSERT_NO_FATAL_FAILURE(StartServer("MaxConnections=40\nMaxConnectionsPerAddress=15\nRequestArrivalTimeout=3\n"));
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::atomic<int> cutOff{0};
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> storm;
  const std::string request = LoginRequest("qzxm_val", "val-pw");
  for (int t = 0; t < 60; ++t) {
    storm.emplace_back([&, t] {
      const char* source = t % 2 == 0 ? "127.0.0.2" : "127.0.0.3";
      // Bounded: at most two minutes of connections, however they end.
      const auto until = std::chrono::steady_clock::now() + 120s;
      while (!stop && std::chrono::steady_clock::now() < until) {
        int s = DialFrom(port_, source, 10);
        if (s < 0) {
          std::this_thread::sleep_for(100ms);
          continue;
        }
        bool closed = false;
        for (std::size_t sent = 0; !stop && !closed && sent < request.size(); ++sent) {
          if (!SendAll(s, request.substr(sent, 1))) break;
          pollfd p{s, POLLIN, 0};
          closed = poll(&p, 1, 1000) == 1;
        }
        if (closed) (AckOf(ReadToEnd(s)) == static_cast<int>(QZ_SERVER_BUSY) ? refused : cutOff)++;
        close(s);
      }
    });
  }
  // The storm is at its limits: refused by address, and cut off at the deadline.
  const bool saturated = qztest::WaitFor([&] { return refused.load() > 0 && cutOff.load() > 0; }, 60s);
  std::vector<int> acks;
  for (int i = 0; saturated && i < 10; ++i) acks.push_back(Ack(LoginRequest("qzxm_val", "val-pw")));
  stop = true;
  for (std::thread& t : storm) t.join();
  ASSERT_TRUE(saturated) << refused.load() << " " << cutOff.load() << Output();
  EXPECT_EQ(acks, std::vector<int>(10, 0)) << Output();
  // Once per address and minute, however many were refused.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began);
  const int logged = Count("(server.ini [System] MaxConnectionsPerAddress)");
  EXPECT_GE(logged, 2) << Output();
  EXPECT_LE(logged, 2 * (1 + static_cast<int>(minutes.count()))) << Output();
}

// A client that trickles its request is cut off at RequestArrivalTimeout,
// long before RequestTimeout (600 s by default) would end it; a request
// sent at once is served as before.
TEST_F(StrangerTest, ATricklingClientIsCutOffAtTheArrivalDeadline) {
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestArrivalTimeout=2\n"));
  const std::string request = LoginRequest("qzxm_val", "val-pw");
  const long sent = TrickledBytes(port_, request);
  ASSERT_GE(sent, 0);
  EXPECT_LT(sent, 15) << "the connection was held for " << sent << " bytes at two a second";
  EXPECT_EQ(Ack(request), 0) << Output();
}

// After 240 failing logins from 120 threads at once (each a password check
// under the sanitizers) the worker's resident memory
// comes back to within the bound of docs/performance.md of what it was
// before the flood (the sanitizer's quarantine made small, so that the
// worker's own holding shows), and the address of the flood is logged once
// as slowed.
TEST_F(StrangerTest, WorkerMemoryComesBackAfterAFloodOfFailingLogins) {
  asanOptions_ = "quarantine_size_mb=4";
  // The delay is shortened to keep the test short; its logging is the same.
  ASSERT_NO_FATAL_FAILURE(StartServer("FailedLoginDelayMs=20\n"));
  // One login first, so that the worker's caches are made before the start figure.
  ASSERT_EQ(Ack(LoginRequest("qzxm_val", "val-pw")), 0) << Output();
  const long before = WorkerRSS();
  ASSERT_GT(before, 0);
  constexpr int kThreads = 120;
  constexpr int kEach = 2;
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < kThreads; ++t) {
    flood.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        const int ack = Ack(LoginRequest("qzxm_nobody_" + std::to_string(t) + "_" + std::to_string(n), "guess"));
        if (ack == static_cast<int>(QZ_INVALID_LOGIN) || ack == static_cast<int>(QZ_SERVER_BUSY)) ++refused;
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  long peak = before;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, WorkerRSS());
      std::this_thread::sleep_for(200ms);
    }
  });
  for (std::thread& t : flood) t.join();
  done = true;
  sampler.join();
  EXPECT_EQ(refused.load(), kThreads * kEach);
  // The bound of docs/performance.md: 64 MiB over the start.
  constexpr long kBoundKB = 64 * 1024;
  long after = WorkerRSS();
  EXPECT_TRUE(qztest::WaitFor([&] { return (after = WorkerRSS()) - before < kBoundKB; }, 60s))
      << "worker RSS " << before << " kB before, " << peak << " kB at the peak, " << after << " kB after";
  // Logged once a minute, however many failed.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began);
  const int logged = Count("failed logins from [127.0.0.1] within a minute");
  EXPECT_GE(logged, 1) << Output();
  EXPECT_LE(logged, 1 + static_cast<int>(minutes.count())) << Output();
  std::printf("worker RSS: %ld kB before, %ld kB at the peak, %ld kB after\n", before, peak, after);
  EXPECT_EQ(Ack(LoginRequest("qzxm_val", "val-pw")), 0) << Output();
}

}  // namespace
