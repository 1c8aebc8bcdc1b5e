// A real qzserd (launcher, watchdog, worker) in a private program directory
// of its own, with the adapter it names behind it, and framer clients that
// reach it from a chosen loopback address.
//
//   SerdServer a;
//   a.Prepare(adapterPort, "QZASVR0001", "[WAS]\nTrustedServer.0=127.0.0.2\n", "[System]\n...");
//   ASSERT_NO_FATAL_FAILURE(a.Start());
//   auto net = serdtest::Connect(a.port(), "127.0.0.2");
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace serdtest {

using namespace std::chrono_literals;

// A client framer whose connection comes from the given loopback address;
// a read waits at most recvTimeoutSec seconds.
inline std::unique_ptr<CNetMng> Connect(std::uint32_t port, const char* from = "127.0.0.1", long recvTimeoutSec = 30) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(s);
    return nullptr;
  }
  timeval tv{recvTimeoutSec, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  _jxsocket rec;
  rec.s = s;
  return std::make_unique<CNetMng>(&rec);
}

// Everything the server writes for the bytes sent, up to its close.
inline std::string Exchange(std::uint32_t port, const std::string& bytes, const char* from = "127.0.0.1") {
  auto net = Connect(port, from);
  if (!net) return "refused";
  int s = net->m_pSocket->s;
  if (!bytes.empty()) (void)!write(s, bytes.data(), bytes.size());
  shutdown(s, SHUT_WR);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(s, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != ECONNRESET) out = "timeout";
    break;
  }
  net->SocketClose();
  return out;
}

inline std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
// A length-prefixed string item with its terminator ("" is the length 0).
inline std::string Str(const std::string& s) {
  if (s.empty()) return U32(0);
  return U32(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0';
}
// A request: command code, length, compress flag 0, payload.
inline std::string Request(std::uint32_t code, const std::string& payload) {
  return std::to_string(code) + U32(static_cast<std::uint32_t>(4 + payload.size())) + U32(0) + payload;
}

// One item of a request.
struct Item {
  std::string s;
  std::uint32_t u = 0;
  bool isNumber = false;
};
inline Item N(std::uint32_t v) { return Item{"", v, true}; }
inline Item T(const std::string& v) { return Item{v, 0, false}; }

// A reply: acknowledgement, the protocol string's items and its files.
struct Reply {
  int ack = -1;
  std::string protocol;
  std::vector<std::string> strings;
  std::vector<std::uint32_t> numbers;
  std::vector<std::string> blocks;
  std::vector<std::string> files;
  std::string error;
};

// Reads a reply whose files come compressed (bCompressedFiles) or plain.
inline Reply ReadReply(CNetMng& net, const std::string& scratchDir, bool bCompressedFiles) {
  static int received = 0;
  Reply r;
  r.ack = net.GetAck(0);
  if (net.RealRecvData() != 0) {
    r.error = "no message";
    return r;
  }
  char* text = nullptr;
  if (net.GetLPSBYTE(&text) != 0) {
    r.error = "no protocol string";
    return r;
  }
  r.protocol = text ? text : "";
  VyFree(text);
  int files = 0;
  for (char c : r.protocol) {
    if (c == 'S') {
      char* s = nullptr;
      if (net.GetLPSBYTE(&s) != 0) r.error = "short string";
      r.strings.push_back(s ? s : "");
      VyFree(s);
    } else if (c == 'U') {
      std::uint32_t v = 0;
      if (net.GetULONG(&v) != 0) r.error = "short number";
      r.numbers.push_back(v);
    } else if (c == 'B') {
      void* b = nullptr;
      std::uint32_t n = 0;
      if (net.GetData(&b, &n) != 0) r.error = "short block";
      r.blocks.push_back(b ? std::string(static_cast<char*>(b), n) : "");
      VyFree(b);
    } else if (c == 'Y') {
      ++files;
    }
  }
  for (int i = 0; i < files && r.error.empty(); ++i) {
    std::string path = scratchDir + "/received_" + std::to_string(getpid()) + "_" + std::to_string(received++);
    std::uint32_t rc = bCompressedFiles ? net.GetFileUnCompress(path.c_str()) : net.GetFile(path.c_str());
    r.files.push_back(rc != 0 ? "<file error " + std::to_string(rc) + ">" : qztest::ReadFile(path));
    unlink(path.c_str());
  }
  return r;
}

// Sends a request of items and reads its reply.
inline Reply Call(std::uint32_t port, std::uint32_t code, const std::vector<Item>& items, const std::string& scratch,
                  const char* from = "127.0.0.1", bool bCompressedFiles = true) {
  auto net = Connect(port, from);
  if (!net) return Reply{.error = "refused"};
  net->SendCommand(code);
  for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
  net->RealSendData();
  Reply r = ReadReply(*net, scratch, bCompressedFiles);
  net->SocketClose();
  return r;
}

// The value of an attribute of a session text.
inline std::string Attr(const std::string& text, const std::string& name) {
  std::size_t at = text.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

// The DB-channel port of an adapter's program directory.
inline std::string AdapterPortOf(const std::string& programDir) {
  std::string ini = qztest::ReadFile(programDir + "/server.ini");
  std::size_t at = ini.find("publicpipe=");
  return ini.substr(at + 11, ini.find('\n', at) - at - 11);
}

// A test program's own server id and two members with their session
// keys (and a third member), made from the program's letter and its process id so that programs
// running beside each other never share rows: "QZ" L and seven digits, L,
// six digits and "A01" or "B01", L "K", the process id and "annsession" or
// "bobsession".
struct MemberNames {
  std::string svr, ann, bob, annKey, bobKey, cy, cyKey;
};
inline MemberNames MakeMemberNames(char letter) {
  MemberNames x;
  char buf[32];
  const long pid = static_cast<long>(getpid() % 1000000);
  std::snprintf(buf, sizeof buf, "QZ%c%07ld", letter, pid);
  x.svr = buf;
  std::snprintf(buf, sizeof buf, "%c%06ldA01", letter, pid);
  x.ann = buf;
  std::snprintf(buf, sizeof buf, "%c%06ldB01", letter, pid);
  x.bob = buf;
  x.annKey = std::string(1, letter) + "K" + std::to_string(pid) + "annsession";
  x.bobKey = std::string(1, letter) + "K" + std::to_string(pid) + "bobsession";
  std::snprintf(buf, sizeof buf, "%c%06ldC01", letter, pid);
  x.cy = buf;
  x.cyKey = std::string(1, letter) + "K" + std::to_string(pid) + "cysession";
  return x;
}

// One moved-item record (server id, item id, project folder's server id and
// id, folder's server id and id) and its 48 bytes: each text in 11
// zero-filled bytes and a zero pad, the numbers big-endian.
struct Obj {
  std::string svr;
  std::uint32_t item;
  std::string prjSvr;
  std::uint32_t prj;
  std::string fldrSvr;
  std::uint32_t fldr;
};
inline std::string ObjBytes(const Obj& o) {
  auto text = [](const std::string& s) { return s + std::string(12 - s.size(), '\0'); };
  return text(o.svr) + U32(o.item) + text(o.prjSvr) + U32(o.prj) + text(o.fldrSvr) + U32(o.fldr);
}

// Runs a program (args[0], with its arguments) in the program directory
// (CORVANE, CORVANEDIR, the working directory; QZ_TESTSVC_ENGINE set when
// testService), its output appended to serd.out there, and waits for it:
// its exit status, -1 when it did not exit.
inline int RunInProgramDir(const qztest::TempDir& dir, std::vector<std::string> args, bool testService = false) {
  std::vector<std::pair<std::string, std::string>> env;
  if (testService) env.emplace_back("QZ_TESTSVC_ENGINE", "1");
  return qztest::RunInProgramDir(dir.path(), args, "serd.out", env);
}

}  // namespace serdtest

// One qzserd in a program directory of its own.
class SerdServer {
 public:
  SerdServer() = default;
  ~SerdServer() { Stop(); }
  SerdServer(const SerdServer&) = delete;
  SerdServer& operator=(const SerdServer&) = delete;

  // server.ini (the adapter's channel on adapterPort, HOME and TEMP in the
  // directory, plus extraServerIni), the catalogues and keys of the adapter's
  // program directory adapterDir and qzsystem.ini. This server's record
  // comes from its row of table svr (type 'M', port notyPort() - 13), which
  // the worker reads while it initialises: see Start.
  // serverSection: further lines of server.ini's [SERVER] section (a
  // section is read only up to the next header, so it appears once).
  void Prepare(const std::string& adapterDir, const std::string& serverID, const std::string& extraServerIni,
               const std::string& systemIni, const std::string& serverSection = "") {
    notyPort_ = qztest::FreeLoopbackPort();
    const std::string& dir = dir_.path();
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir + "/tmp\n" +
                                                   serverSection + "[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                                                   serdtest::AdapterPortOf(adapterDir) + "\n" + extraServerIni);
    mkdir(dir_.file("dat").c_str(), 0700);
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    qztest::WriteFile(dir_.file("dat/login.dat"), qztest::ReadFile(adapterDir + "/dat/login.dat"));
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(adapterDir + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    for (const char* d : {"home", "home/system", "home/userini", "tmp"}) mkdir(dir_.file(d).c_str(), 0700);
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), systemIni);
    serverID_ = serverID;
  }

  // Starts the server: claimRow puts this server's row into table svr of its
  // database before the worker starts, releaseRow lets others have the table
  // once it answers (server_row.h).
  void Start(const std::function<void()>& claimRow, const std::function<void()>& releaseRow) {
    claimRow();
    // The command port, chosen as late as possible (unless peers had to
    // know it before): other tests pick free ports at the same time.
    if (port_ == 0) port_ = qztest::FreeLoopbackPort();
    struct Release {
      const std::function<void()>& f;
      ~Release() { f(); }
    } release{releaseRow};
    const std::string exe = qztest::BinDir() + (testService_ ? "/testsvc/qzserd" : "/qzserd");
    ASSERT_EQ(Run({exe, "-s", std::to_string(port_), "-m", "7100"}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, std::chrono::seconds(30))) << Output();
  }
  const std::string& serverID() const { return serverID_; }
  // Runs the test build of qzserd (bin/testsvc) as the whole daemon with
  // object code 97 serving engine commands; call before Start.
  void UseTestService() { testService_ = true; }

  void Stop() {
    if (!started_) return;
    qztest::KillUntilGone([this] { return Processes(); });
    started_ = false;
  }

  int ProbeAck() {
    std::string r = serdtest::Exchange(port_, "10130" + serdtest::U32(4) + serdtest::U32(0));
    if (r.size() < 4) return -1;
    return static_cast<int>(static_cast<unsigned char>(r[3]));
  }

  std::string Output() const { return qztest::ReadFile(dir_.file("serd.out")); }
  std::uint32_t port() const { return port_; }
  // Chooses the command port before Prepare (peers name each other).
  std::uint32_t ReservePort() {
    if (port_ == 0) port_ = qztest::FreeLoopbackPort();
    return port_;
  }
  // FORCE_LOGOUT notifications: by TCP to notyPort(), by UDP to
  // notyPort() - 1.
  std::uint32_t notyPort() const { return notyPort_; }
  const qztest::TempDir& dir() const { return dir_; }
  std::string Home() const { return dir_.file("home"); }

 private:
  int Run(std::vector<std::string> args) {
    started_ = true;
    return serdtest::RunInProgramDir(dir_, std::move(args), testService_);
  }

  // This server's processes: the qzserd processes whose program directory
  // (CORVANE) is its own.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> out;
    const std::string mine = std::string("CORVANE=") + dir_.path() + '\0';
    for (pid_t p : qztest::Descendants()) {
      std::string name = qztest::ReadFile("/proc/" + std::to_string(p) + "/comm");
      if (name != "qzserd\n") continue;
      std::string env = qztest::ReadFile("/proc/" + std::to_string(p) + "/environ");
      if (env.find(mine) != std::string::npos) out.push_back(p);
    }
    return out;
  }

  qztest::TempDir dir_;
  std::string serverID_;
  std::uint32_t port_ = 0;
  std::uint32_t notyPort_ = 0;
  bool started_ = false;
  bool testService_ = false;
};
