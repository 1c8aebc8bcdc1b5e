// Test helpers: a listening loopback socket on an ephemeral port and
// connected socket pairs over it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/net/jxsocket.h"
#include "common/net/qznet.h"

namespace nettest {

// Listens on 127.0.0.1 on a port the system picks.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    listen(fd_, 16);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<struct sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint32_t port() const { return port_; }
  int fd() const { return fd_; }
  // Accepts one connection into a record (s = 0 on failure).
  _jxsocket Accept() {
    _jxsocket r;
    int s = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    r.s = s > 0 ? s : 0;
    return r;
  }
  void Close() {
    if (fd_ > 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint32_t port_ = 0;
};

// A connected pair: client opened with QNetOpen, server accepted.
struct Pair {
  Listener listener;
  _jxsocket client;
  _jxsocket server;
  Pair() {
    QNetOpen("127.0.0.1", listener.port(), &client);
    server = listener.Accept();
  }
  ~Pair() {
    QNetClose(&client);
    QNetClose(&server);
  }
};

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace nettest
