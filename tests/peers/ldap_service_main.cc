// Stand-in of the outside LDAP service: answers the login service's
// command 70600 (distinguished name S, password S) by a simple bind against
// a real LDAP server, and the directory requests of the folder service and
// the scheduler (70601-70611) from files of its directory.
//
//   ldap_service PORT LDAP_URI [DN=CODE ...]
//   ldap_service DIR [LDAP_URI]
//
// With a directory (an argument that is not a number) it listens on a port
// the system picks, written into DIR/port, records every request as a line
// "REQ <hex of code, length, flag and items>" and then "ACK <code>" in
// DIR/received, and answers by these files of DIR:
//   refuse             "N CODE": the next N requests get CODE alone
//   ack.<cmd>.<pkg>    the acknowledgement for the package (else ack.<cmd>,
//                      else 0); <pkg> is the package id of the request
//   unit.<pkg>         "UNITID KIND" of 70601 (KIND a letter or a number;
//                      default "9000000000 O")
//   file.70607, file.70611  the file returned (plain for 70607, compressed
//                      for 70611)
//   gate.70602         while it exists 70602 waits (at most a minute), with
//                      DIR/waiting.70602 present during the wait
//
// Listens on 127.0.0.1:PORT, one connection at a time per thread. The
// acknowledgement is 0 when the bind succeeds, 18252 for wrong credentials
// or an unknown name, 18256 when the LDAP server cannot be reached; a DN
// named on the command line gets its CODE instead (after a successful bind),
// so that a test can ask for the other codes of the service (18257 ...).
#include <arpa/inet.h>
#include <ldap.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <chrono>
#include <mutex>

#include "common/net/netmng.h"
#include "common/net/qznet.h"
#include "common/runtime/qzmemory.h"
#include "common/net/qzcomp.h"
#include "peer_frame.h"

namespace {

std::string g_uri;
std::map<std::string, int> g_answers;

int Bind(const char* dn, const char* password) {
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, g_uri.c_str()) != LDAP_SUCCESS) return 18256;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  struct timeval tv {10, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  berval cred;
  cred.bv_val = const_cast<char*>(password);
  cred.bv_len = std::strlen(password);
  int rc = ldap_sasl_bind_s(ld, dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  if (rc == LDAP_SUCCESS) {
    auto it = g_answers.find(dn);
    return it == g_answers.end() ? 0 : it->second;
  }
  if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) return 18256;
  return 18252;
}

void Serve(int fd) {
  _jxsocket rec;
  rec.s = fd;
  CNetMng net(&rec);
  char code[6] = "";
  if (read(fd, code, 5) != 5) {
    close(fd);
    return;
  }
  char* dn = nullptr;
  char* pw = nullptr;
  int ack = 1102;
  if (std::strncmp(code, "70600", 5) == 0 && net.RealRecvData() == 0 && net.GetLPSBYTE(&dn) == 0 &&
      net.GetLPSBYTE(&pw) == 0) {
    // An empty password would be an anonymous bind: never a login.
    ack = pw == nullptr || dn == nullptr ? 18252 : Bind(dn, pw);
  }
  VyFree(dn);
  VyFree(pw);
  net.SendAck(ack);
  net.SocketClose();
}

// ---- the directory requests ----------------------------------------------------

std::string g_dir;
std::mutex g_lock;

bool Exists(const std::string& name) { return access((g_dir + "/" + name).c_str(), F_OK) == 0; }
std::string Read(const std::string& name) { return qzpeer::ReadAll(g_dir + "/" + name); }

class DirConn : public qzpeer::FramedConn {
 public:
  using FramedConn::FramedConn;

  void Serve() {
    if (!ReadMessage()) return;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      Record("REQ " + qzpeer::Hex(msg_));
      int left = 0, code = 0;
      if (std::sscanf(Read("refuse").c_str(), "%d %d", &left, &code) == 2 && left > 0) {
        qzpeer::WriteAll(g_dir + "/refuse", std::to_string(left - 1) + " " + std::to_string(code));
        Ack(code);
        return;
      }
    }
    std::string key, user, ip, svr, pkg, t;
    std::uint32_t n = 0;
    switch (code_) {
      case 70600: {
        std::string dn, pw;
        int ack = 18252;
        if (Text(&dn) && Text(&pw) && !pw.empty() && !g_uri.empty()) ack = Bind(dn.c_str(), pw.c_str());
        Locked([&] { Ack(ack); });
        return;
      }
      case 70601:
      case 70602:
      case 70605:
        if (!(Text(&key) && Text(&user) && Text(&ip) && Text(&svr) && Text(&pkg))) return Bad();
        if (code_ == 70602) {
          if (!Text(&t)) return Bad();
          Gate();
        }
        break;
      case 70607:
        for (int i = 0; i < 8; ++i) {
          if (!(i == 4 ? Ulong(&n) : Text(&t))) return Bad();
        }
        break;
      case 70611:
        for (int i = 0; i < 12; ++i) {
          if (!(i == 4 || i == 11 ? Ulong(&n) : Text(&t))) return Bad();
        }
        break;
      case 70609:
        if (!Ulong(&n)) return Bad();
        pkg = std::to_string(n);
        break;
      default:
        return Bad();
    }
    const std::string cmd = std::to_string(code_);
    std::string ackText = Read("ack." + cmd + "." + pkg);
    if (ackText.empty()) ackText = Read("ack." + cmd);
    const int ack = std::atoi(ackText.c_str());
    Locked([&] { Ack(ack); });
    if (ack != 0 || code_ == 70609) return;
    if (code_ == 70601) {
      char unit[64] = "9000000000", kind[16] = "O";
      std::sscanf(Read("unit." + pkg).c_str(), "%63s %15s", unit, kind);
      net_->SendLPSBYTE(unit);
      const bool letter = kind[0] != '\0' && (kind[0] < '0' || kind[0] > '9');
      net_->SendULONG(letter ? static_cast<unsigned char>(kind[0]) : static_cast<std::uint32_t>(std::atol(kind)));
    }
    net_->RealSendData();
    if (code_ == 70607 || code_ == 70611) {
      const std::string path = g_dir + "/file." + cmd;
      if (code_ == 70607) {
        net_->SendFile(path.c_str());
      } else {
        net_->SendFileCompress(path.c_str());
      }
    }
  }

 private:
  template <class F>
  void Locked(F f) {
    std::lock_guard<std::mutex> guard(g_lock);
    f();
  }
  void Bad() { Locked([&] { Ack(1102); }); }
  void Gate() {
    if (!Exists("gate.70602")) return;
    qzpeer::WriteAll(g_dir + "/waiting.70602", "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Exists("gate.70602") && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unlink((g_dir + "/waiting.70602").c_str());
  }
};

int ServeDirectory(int argc, char** argv) {
  g_dir = argv[1];
  if (argc > 2) g_uri = argv[2];
  const int fd = qzpeer::ListenLoopback(g_dir, 0);
  if (fd < 0) return 1;
  for (;;) {
    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c] { DirConn(g_dir, c).Serve(); }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strspn(argv[1], "0123456789") != std::strlen(argv[1])) return ServeDirectory(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: ldap_service PORT LDAP_URI [DN=CODE ...]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  g_uri = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    std::size_t eq = a.rfind('=');
    if (eq != std::string::npos) g_answers[a.substr(0, eq)] = std::atoi(a.c_str() + eq + 1);
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
    std::perror("ldap_service: bind");
    return 1;
  }
  std::printf("ldap_service listening\n");
  std::fflush(stdout);
  for (;;) {
    int c = accept(s, nullptr, nullptr);
    if (c < 0) continue;
    std::thread(Serve, c).detach();
  }
}
