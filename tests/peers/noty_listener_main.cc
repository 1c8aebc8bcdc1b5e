// The client side of user notifications for the system tests: listens as the
// desktop programs of logged-in users do, on UDP (base port + 12) and TCP
// (base port + 13), on each loopback address given, and records every
// arrival as a file.
//
// Usage: noty_listener --out DIR [address...]   (default address 127.0.0.1)
//
// It picks a base port whose two ports are free on every address, prints the
// base port as its first line of standard output once it listens, and runs
// until its standard input ends. Each byte read from standard input asks it
// to record everything that is waiting on its sockets and then to print the
// number of arrivals recorded so far as one line: once a sender's sends have
// returned, what they sent is recorded when that line comes. Arrival N (from 1, in the order they
// arrive) is written, whole and at once (a rename), as
//   DIR/<N, six digits>-<udp|tcp>-<address it arrived at>
// holding the datagram, or every byte of the connection up to its end (a
// connection that stays silent for five seconds is cut).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kUdpOffset = 12;
constexpr int kTcpOffset = 13;
constexpr std::size_t kMaxArrival = 1 << 20;

struct Endpoint {
  std::string address;
  int udp = -1;
  int tcp = -1;
};

int Bound(int type, const std::string& address, int port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void CloseAll(std::vector<Endpoint>* eps) {
  for (Endpoint& e : *eps) {
    if (e.udp >= 0) ::close(e.udp);
    if (e.tcp >= 0) ::close(e.tcp);
    e.udp = e.tcp = -1;
  }
}

// Binds both ports of a base on every address: the base, or 0.
int Listen(std::vector<Endpoint>* eps) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // An ephemeral UDP port of the first address decides the base.
    Endpoint& first = eps->front();
    first.udp = Bound(SOCK_DGRAM, first.address, 0);
    if (first.udp < 0) return 0;
    const int base = LocalPort(first.udp) - kUdpOffset;
    bool ok = base > 0 && base + kTcpOffset < 65536;
    for (std::size_t i = 0; ok && i < eps->size(); ++i) {
      Endpoint& e = (*eps)[i];
      if (e.udp < 0) e.udp = Bound(SOCK_DGRAM, e.address, base + kUdpOffset);
      e.tcp = Bound(SOCK_STREAM, e.address, base + kTcpOffset);
      ok = e.udp >= 0 && e.tcp >= 0;
    }
    if (ok) return base;
    CloseAll(eps);
  }
  return 0;
}

class Recorder {
 public:
  explicit Recorder(std::string dir) : dir_(std::move(dir)) {}
  void Record(const char* protocol, const std::string& address, const std::string& data) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d", ++count_);
    const std::string final = dir_ + "/" + name + "-" + protocol + "-" + address;
    const std::string partial = dir_ + "/." + name;
    {
      std::ofstream out(partial, std::ios::binary);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::rename(partial.c_str(), final.c_str());
  }
  int count() const { return count_; }

 private:
  std::string dir_;
  int count_ = 0;
};

std::string ReadConnection(int c) {
  std::string data;
  char buf[8192];
  struct pollfd p {c, POLLIN, 0};
  while (data.size() < kMaxArrival && ::poll(&p, 1, 5000) == 1) {
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::vector<Endpoint> eps;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else {
      eps.push_back(Endpoint{argv[i]});
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: noty_listener --out DIR [address...]\n");
    return 2;
  }
  if (eps.empty()) eps.push_back(Endpoint{"127.0.0.1"});
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int base = Listen(&eps);
  if (base == 0) {
    std::fprintf(stderr, "noty_listener: no free base port\n");
    return 1;
  }
  std::printf("%d\n", base);
  std::fflush(stdout);

  Recorder recorder(out);
  // Records everything waiting on the endpoint's sockets.
  auto drain = [&recorder](const Endpoint& e) {
    std::string data(65536, '\0');
    for (ssize_t n; (n = ::recv(e.udp, data.data(), data.size(), 0)) >= 0;) {
      recorder.Record("udp", e.address, data.substr(0, static_cast<std::size_t>(n)));
    }
    for (int c; (c = ::accept4(e.tcp, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      recorder.Record("tcp", e.address, ReadConnection(c));
      ::close(c);
    }
  };
  std::vector<struct pollfd> fds;
  fds.push_back({0, POLLIN, 0});
  for (const Endpoint& e : eps) {
    fds.push_back({e.udp, POLLIN, 0});
    fds.push_back({e.tcp, POLLIN, 0});
  }
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < eps.size(); ++i) {
      if ((fds[1 + 2 * i].revents | fds[2 + 2 * i].revents) != 0) drain(eps[i]);
    }
    if (fds[0].revents != 0) {
      char c;
      if (::read(0, &c, 1) <= 0) break;  // the test is done
      for (const Endpoint& e : eps) drain(e);
      std::printf("%d\n", recorder.count());
      std::fflush(stdout);
    }
  }
  CloseAll(&eps);
  return 0;
}
