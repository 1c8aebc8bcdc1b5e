// Stand-in of the outside LDAP service for the login tests: answers the
// login service's command 70600 (distinguished name S, password S) by a
// simple bind against a real LDAP server.
//
//   ldap_service PORT LDAP_URI [DN=CODE ...]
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

#include "common/net/netmng.h"
#include "common/runtime/qzmemory.h"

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

}  // namespace

int main(int argc, char** argv) {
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
