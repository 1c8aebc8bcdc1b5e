// The SOAP host of the tests (tests/peers/soap_host) under slow and
// oversized clients, over real loopback sockets: a hundred clients that
// announce a body and send three bytes of it hold only themselves while
// ordinary requests are answered beside them; a request that does not
// arrive whole within the read time, or is larger than the host takes, is
// answered "400" and closed; connections beyond the host's limit are
// answered "503" at once. Every wait is bounded and polls.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "peers/soap_frame.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

// The host in a directory of its own, killed with the object.
class Host {
 public:
  Host(const qztest::TempDir& dir, int readSeconds) {
    const std::string portFile = dir.file("host.port");
    pid_ = fork();
    if (pid_ == 0) {
      setenv("CORVANE", dir.path().c_str(), 1);
      setenv("CORVANEDIR", dir.path().c_str(), 1);
      setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
      const int log = open(dir.file("host.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const std::string exe = qztest::BinDir() + "/soap_host", secs = std::to_string(readSeconds);
      execl(exe.c_str(), exe.c_str(), portFile.c_str(), "--read-seconds", secs.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (qztest::WaitFor([&] { return !qztest::ReadFile(portFile).empty(); }, 30s)) {
      port_ = static_cast<std::uint16_t>(std::stoul(qztest::ReadFile(portFile)));
    }
  }
  ~Host() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A connected client socket, closed with the object.
struct Client {
  int fd = -1;
  explicit Client(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  Client(Client&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  bool Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything the host writes until it closes, waiting at most `limit`
  // for each piece; "<no answer>" when the wait ran out.
  std::string Answer(std::chrono::milliseconds limit = 30s) const {
    std::string out;
    char buf[4096];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return "<no answer>" + out;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Nothing to read and not closed: the host still waits for the request.
  bool Waiting() const {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
};

std::string Post(const std::string& body, std::size_t announced) {
  return "POST /services HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(announced) + "\r\n\r\n" + body;
}
std::string Post(const std::string& body) { return Post(body, body.size()); }

// An ordinary request: a method no catalogue row names, answered with its
// fault without any server behind the host.
std::string Ordinary() { return Post(qzpeer::Envelope("<qztNoSuchMethod/>")); }

bool Answered(const std::string& a) { return a.rfind("HTTP/1.", 0) == 0 && a.find("faultcode") != std::string::npos; }

TEST(SoapHost, SlowClientsHoldOnlyThemselves) {
  qztest::TempDir dir;
  Host host(dir, 600);
  ASSERT_NE(host.port(), 0) << qztest::ReadFile(dir.file("host.out"));
  std::vector<Client> slow;
  for (int i = 0; i < 100; ++i) {
    slow.emplace_back(host.port());
    ASSERT_GE(slow.back().fd, 0);
    ASSERT_TRUE(slow.back().Send(Post("<SO", 100)));
  }
  // Ordinary requests beside them, one after another and a few at once.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Client c(host.port());
    ASSERT_TRUE(c.Send(Ordinary()));
    EXPECT_TRUE(Answered(c.Answer(20s)));
  }
  {
    std::vector<Client> together;
    for (int i = 0; i < 10; ++i) {
      together.emplace_back(host.port());
      ASSERT_TRUE(together.back().Send(Ordinary()));
    }
    for (const Client& c : together) EXPECT_TRUE(Answered(c.Answer(20s)));
  }
  // The slow ones are still waited for, each on its own.
  for (const Client& c : slow) EXPECT_TRUE(c.Waiting());
  // Beyond the host's 256 connections at once, the rest are turned away at
  // once; the slow hundred and 156 more fill it.
  std::vector<Client> more;
  int busy = 0;
  for (int i = 0; i < 200; ++i) {
    more.emplace_back(host.port());
    ASSERT_GE(more.back().fd, 0);
  }
  // The turned-away ones are answered at once; wait for the last of them.
  qztest::WaitFor(
      [&] {
        int n = 0;
        for (const Client& c : more) n += c.Waiting() ? 0 : 1;
        return n >= 44;
      },
      20s);
  for (const Client& c : more) {
    if (!c.Waiting() && c.Answer(1s).rfind("HTTP/1.0 503", 0) == 0) ++busy;
  }
  EXPECT_GE(busy, 44);
  more.clear();
  slow.clear();
  // Freed, the host answers again.
  EXPECT_TRUE(qztest::WaitFor(
      [&] {
        Client c(host.port());
        return c.Send(Ordinary()) && Answered(c.Answer(20s));
      },
      30s));
}

// (request) -> the host's answer: within the read time, in bounds.
TEST(SoapHost, RequestsOutOfTimeOrSizeAreRefused) {
  qztest::TempDir dir;
  Host host(dir, 1);
  ASSERT_NE(host.port(), 0) << qztest::ReadFile(dir.file("host.out"));
  struct Case {
    const char* what;
    std::string bytes;
    bool ordinary;  // answered as an ordinary request; else "400"
  };
  const std::vector<Case> cases = {
      {"an ordinary request", Ordinary(), true},
      {"three of a hundred announced bytes", Post("<SO", 100), false},
      {"a header that never ends", "POST /services HTTP/1.1\r\nHost: localhost\r\n", false},
      {"a header over 64 KiB", "POST /services HTTP/1.1\r\nX-Long: " + std::string(70000, 'a'), false},
      {"a body over 16 MiB announced", Post("", 17u << 20), false},
      {"no length", "POST /services HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(host.port());
    ASSERT_TRUE(client.Send(c.bytes));
    const std::string a = client.Answer(30s);
    if (c.ordinary) {
      EXPECT_TRUE(Answered(a)) << a;
    } else {
      EXPECT_EQ(a, "HTTP/1.0 400 Bad Request\r\n\r\n");
    }
  }
}

}  // namespace
