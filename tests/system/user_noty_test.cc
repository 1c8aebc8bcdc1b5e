// User notifications sent by a separate process to a TCP listener and a UDP
// listener on loopback: ports, sizes, header fields and payload bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "common/runtime/workflow_noty.h"
#include "server/support/server_info.h"
#include "server/support/user_noty.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;

// A TCP listener on 127.0.0.1:base+13 and a UDP socket on 127.0.0.1:base+12.
class Listeners {
 public:
  // The kernel picks the TCP port and the UDP socket must then get the port just below it. If TCP
  // gets 40013, UDP needs 40012 and base_ becomes 40000. When the lower port is taken, the TCP
  // socket is closed and a new pair is tried, up to 50 times.
  Listeners() {
    for (int attempt = 0; attempt < 50 && base_ == 0; ++attempt) {
      tcp_ = Bind(SOCK_STREAM, 0);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&a), &len);
      int port = ntohs(a.sin_port);
      // A port of 13 or less would leave no positive base, and base_ 0 is the mark for "no pair
      // yet" that keeps the loop going.
      if (port > 13) udp_ = Bind(SOCK_DGRAM, port - 1);
      if (udp_ >= 0) {
        base_ = static_cast<UWORD>(port - 13);
      } else {
        ::close(tcp_);
      }
    }
    EXPECT_NE(base_, 0);
    ::listen(tcp_, 16);
  }
  ~Listeners() {
    ::close(tcp_);
    ::close(udp_);
  }
  UWORD base() const { return base_; }

  // Bytes of each TCP connection: waits up to 20 seconds for the expected
  // number, then takes whatever else is already waiting.
  std::vector<std::string> TcpMessages(std::size_t expected) {
    std::vector<std::string> out;
    struct pollfd p {tcp_, POLLIN, 0};
    // The timeout holds for one wait, not for the whole call. With expected 2 the polls wait 20 s,
    // 20 s and then 100 ms, and the first quiet wait ends the loop. With expected 0 the call just
    // checks that nothing arrives for 100 ms.
    while (::poll(&p, 1, out.size() < expected ? 20000 : 100) == 1) {
      int fd = ::accept(tcp_, nullptr, nullptr);
      std::string data;
      char buf[8192];
      struct pollfd q {fd, POLLIN, 0};
      // TCP keeps no message bounds, so one message is everything up to the moment the peer closes
      // (recv gives 0), or until 5 seconds pass without data.
      while (::poll(&q, 1, 5000) == 1) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
      out.push_back(data);
    }
    return out;
  }
  // waitMs applies anew before each datagram. The socket is bound in the constructor, so datagrams
  // that came in earlier are still queued and this can be called after the sender has ended.
  std::vector<std::string> Datagrams(int waitMs = 1000) {
    std::vector<std::string> out;
    struct pollfd p {udp_, POLLIN, 0};
    // Larger than the biggest UDP payload, so recv cannot cut a datagram short and the size checks
    // see its true length.
    std::string buf(65536, '\0');
    while (::poll(&p, 1, waitMs) == 1) {
      ssize_t n = ::recv(udp_, buf.data(), buf.size(), 0);
      // Unlike in the TCP loop, 0 is no end mark here: an empty datagram is kept as an empty
      // string.
      if (n < 0) break;
      out.push_back(buf.substr(0, static_cast<std::size_t>(n)));
    }
    return out;
  }

 private:
  // Returns the bound socket, or -1 with the socket already closed. Port 0 leaves the choice to
  // the kernel, so the caller has to ask for the number with getsockname.
  static int Bind(int type, int port) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int tcp_ = -1;
  int udp_ = -1;
  UWORD base_ = 0;
};

// Runs the sender in a child process with the given [Notify] section.
class Sender {
 public:
  // notify is appended as it stands, so it brings its own line ends. An empty string leaves the
  // section without keys.
  explicit Sender(const std::string& notify) {
    std::filesystem::create_directories(dir_.file("home/system"));
    std::filesystem::create_directories(dir_.file("dat"));
    WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\n[Notify]\n" + notify);
  }
  // The child runs body while the caller's receive runs here.
  template <typename Receive>
  void Run(const std::function<void()>& body, Receive receive) {
    // RunInChild gets its own thread so that receive can accept connections while the child is
    // still sending. The lambda refers to body and to this object, so the thread has to be joined
    // before Run returns.
    std::thread child([&] {
      EXPECT_EQ(qztest::RunInChild([&] {
                  ::setenv("CORVANE", dir_.path().c_str(), 1);
                  // Sends the child's standard output to the file that Output() reads. On failure
                  // the ASSERT leaves this lambda, and body does not run.
                  ASSERT_NE(std::freopen(dir_.file("out.txt").c_str(), "w", stdout), nullptr);
                  body();
                  // Output to a file is buffered in full, so it is flushed here rather than left
                  // to depend on how the child ends.
                  std::fflush(stdout);
                }),
                0)
          << ReadFile(dir_.file("out.txt"));
    });
    receive();
    child.join();
  }
  // Complete once Run has returned; the tests read it after that.
  std::string Output() const { return ReadFile(dir_.file("out.txt")); }

 private:
  qztest::TempDir dir_;
};

// Builds the payload that the tests send and later compare byte for byte with what arrived. They
// compare it with itself, so they check the transport and not the layout of the record.
std::string Record() {
  VYNT_WORKFLOW r{};
  r.uwNotyType = 1;
  std::strcpy(r.szSvrID, "0000001001");
  r.ulProcID = 258;
  std::strcpy(r.szUserNotyMsg, "New work item");
  // The record is written through a bare pointer, so the string must have its full size
  // beforehand. Bytes that are not written stay zero.
  std::string bytes(VYNT_WORKFLOW_SIZE, '\0');
  csWorkflowNotyMakeString('W', &r, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// Reads four bytes, highest first: 00 00 0B C3 gives 11 * 256 + 195 = 3011. The index is not
// checked, so callers test the message size first.
std::uint32_t Number(const std::string& s, std::size_t at) {
  // The step through unsigned char prevents sign extension: where char is signed, C3 would
  // otherwise become FFFFFFC3 and spoil the higher bytes.
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The fixed parts of a header: magic, version "60", type "NT_WORKFLOW" and the
// payload length, byte for byte.
void ExpectHeader(const std::string& msg, std::uint32_t payload) {
  // Ends this function alone; the calling test goes on. Offsets used below: magic at 0, send time
  // at 3, count at 7, process id at 11, version at 19, type at 22, payload length at 39, payload
  // from 43.
  ASSERT_GE(msg.size(), 43u);
  // The length is given because the text holds a NUL, at which a plain conversion from the literal
  // would stop.
  EXPECT_EQ(msg.substr(0, 3), std::string("QZ\0", 3));
  // The 20 bytes are "60" with its NUL (3) and the type filled with NULs to 17. The length
  // follows, highest byte first, so 3011 is 00 00 0B C3.
  EXPECT_EQ(msg.substr(19, 24), std::string("60\0NT_WORKFLOW\0\0\0\0\0\0", 20) + std::string(
                                    {static_cast<char>(payload >> 24), static_cast<char>(payload >> 16),
                                     static_cast<char>(payload >> 8), static_cast<char>(payload)}));
  std::uint32_t sent = Number(msg, 3);
  // The difference is taken as signed, so a time slightly before or after the present both pass.
  EXPECT_LE(std::labs(static_cast<long>(sent) - static_cast<long>(std::time(nullptr))), 30);
  // This runs in the test process, so getpid gives the id of the sender's parent. Called inside
  // the child's body it would give the wrong id.
  EXPECT_EQ(Number(msg, 11), static_cast<std::uint32_t>(::getpid())) << "parent of the sending process";
}

// strcpy checks no length, so text and its NUL must fit in szUserIP.
VY_USERIP Ip(const char* text) {
  VY_USERIP ip{};
  std::strcpy(ip.szUserIP, text);
  return ip;
}

TEST(UserNotification, TcpToEveryTargetWithOneHeader) {
  Listeners l;
  Sender s("Protocol=tcp\n");
  const std::string record = Record();
  // 127.0.0.3 has no listener: it is tried twice, and the next targets are served.
  VY_USERIP targets[] = {Ip("127.0.0.3"), Ip("127.0.0.1"), Ip("127.0.0.1")};
  std::vector<std::string> got;
  s.Run(
      [&] {
        // The port passed is the base; the sender itself adds 13 for TCP, which is where the
        // listener waits.
        EXPECT_EQ(suSendNotyWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 3, targets, VYNT_WORKFLOW_SIZE,
                                     record.data()),
                  0u);
      },
      [&] { got = l.TcpMessages(2); });
  ASSERT_EQ(got.size(), 2u);
  for (const auto& m : got) {
    ASSERT_EQ(m.size(), 43u + 3011u);
    ExpectHeader(m, 3011);
    EXPECT_EQ(m.substr(43), record);
  }
  // The 43 bytes include the count and the time, so both targets share a single count. With UDP
  // the count goes up per datagram.
  EXPECT_EQ(got[0].substr(0, 43), got[1].substr(0, 43)) << "one header for all targets";
  EXPECT_EQ(Number(got[0], 7), 1u) << "first header of the process";
  // A target without a listener is no error: one information line.
  EXPECT_NE(s.Output().find("INFO No notification listener at [127.0.0.3]"), std::string::npos) << s.Output();
  EXPECT_EQ(s.Output().find(" ERR "), std::string::npos) << s.Output();
  EXPECT_TRUE(l.Datagrams(100).empty());
}

// A target without a listener costs its connect and retry once: the next
// notices to it within the interval fail at once, without a connect or a
// line, while other targets are still served. It is told once, as
// information, also when several notices to it fail at the same moment.
TEST(UserNotification, TcpTargetWithoutListenerIsTriedOncePerInterval) {
  Listeners l;
  Sender s("Protocol=tcp\n");
  const std::string record = Record();
  VY_USERIP silent[] = {Ip("127.0.0.3")};
  VY_USERIP served[] = {Ip("127.0.0.1")};
  std::vector<std::string> got;
  s.Run(
      [&] {
        // Four threads send to the silent target together, and sent counts the calls that return
        // 0. It is atomic because they may add to it at the same time.
        std::vector<std::thread> at_once;
        std::atomic<int> sent{0};
        for (int i = 0; i < 4; ++i) {
          at_once.emplace_back([&] {
            if (suSendNotyWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, silent, VYNT_WORKFLOW_SIZE,
                                   record.data()) == 0)
              ++sent;
          });
        }
        // The joins make sure the first failures are over before the three notices that follow one
        // by one.
        for (std::thread& t : at_once) t.join();
        EXPECT_EQ(sent.load(), 0);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NE(suSendNotyWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, silent, VYNT_WORKFLOW_SIZE,
                                       record.data()),
                    0u)
              << "notice " << i;
        }
        // Sent from the same process right after the failures, which shows that the pause applies
        // to the silent address and not to the port or to TCP as a whole.
        EXPECT_EQ(suSendNotyWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, served, VYNT_WORKFLOW_SIZE,
                                     record.data()),
                  0u);
      },
      [&] { got = l.TcpMessages(1); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(43), record);
  const std::string out = s.Output();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // Seven notices went to the silent target, four at once and three in turn, and together they may
  // leave one line.
  EXPECT_EQ(count("INFO No notification listener at [127.0.0.3]"), 1u) << out;
  EXPECT_EQ(count(" ERR "), 0u) << out;
}

// A target that does not answer (its listener's queue is full, so a
// connect waits until the 10-second bound) costs that one wait: it is not
// tried again at once, as a refusing target is.
TEST(UserNotification, TcpTargetThatDoesNotAnswerIsTriedOnce) {
  Listeners l;
  Sender s("Protocol=tcp\n");
  const std::string record = Record();
  // 127.0.0.4 on the notice port, its one queue place taken.
  const int stuck = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000004);
  // The same port number as the TCP listener's, but on another loopback address, so the two binds
  // do not collide.
  a.sin_port = htons(static_cast<uint16_t>(l.base() + 13));
  ASSERT_EQ(::bind(stuck, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(stuck, 0), 0);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  // Nobody accepts this connection, so it keeps the queue place. It has to stay open until Run has
  // returned, or the sender's connect could get through.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  VY_USERIP silent[] = {Ip("127.0.0.4")};
  s.Run(
      [&] {
        EXPECT_NE(suSendNotyWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, silent, VYNT_WORKFLOW_SIZE,
                                     record.data()),
                  0u);
      },
      [] {});
  ::close(filler);
  ::close(stuck);
  const std::string out = s.Output();
  EXPECT_EQ(out.find("Retry connection. [127.0.0.4]"), std::string::npos) << out;
  EXPECT_NE(out.find("Connection Error !! [127.0.0.4]"), std::string::npos) << out;
}

TEST(UserNotification, UdpDatagramPerTargetWithItsOwnCount) {
  Listeners l;
  Sender s("Protocol=Udp\n");
  const std::string record = Record();
  VY_USERIP targets[] = {Ip("127.0.0.1"), Ip("127.0.0.1")};
  s.Run(
      [&] {
        char protocol[128];
        uGetProtocolType(protocol);
        // The value comes back spelled as in server.ini, and the mixed case still selects UDP, as
        // the datagrams below show.
        EXPECT_STREQ(protocol, "Udp");
        EXPECT_EQ(suSendNotyWithPort(0, l.base(), "60", "FORCE_LOGOUT", 5, 2, targets, VYNT_WORKFLOW_SIZE,
                                     record.data()),
                  0u);
      },
      [] {});
  std::vector<std::string> got = l.Datagrams();
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), 3054u);
    EXPECT_EQ(got[i].substr(19, 20), std::string("60\0FORCE_LOGOUT\0\0\0\0\0", 20));
    // The child is a new process, so its counts start at 1 and the two datagrams carry 1 and 2.
    EXPECT_EQ(Number(got[i], 7), i + 1) << "each datagram carries its own count";
    EXPECT_EQ(Number(got[i], 39), 3011u);
    EXPECT_EQ(got[i].substr(43), record);
  }
  EXPECT_TRUE(l.TcpMessages(0).empty());
}

TEST(UserNotification, LimitsAndMissingTargets) {
  Listeners l;
  Sender s("Protocol=UDP\n");
  VY_USERIP one[] = {Ip("127.0.0.1")};
  // One buffer serves all the cases; the smaller sizes send just its first bytes.
  std::string big(4140, 'x');
  s.Run(
      [&] {
        struct Case {
          const char* name;
          std::function<std::uint32_t()> send;
          std::uint32_t rc;
        } cases[] = {
            {"payload of 4140 bytes", [&] { return suSendNotyByUDPWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, one, 4140, big.data()); }, 2111u},
            {"payload of 4139 bytes", [&] { return suSendNotyByUDPWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, one, 4139, big.data()); }, 0u},
            {"UDP without targets", [&] { return suSendNotyByUDPWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 0, nullptr, 10, big.data()); }, 0u},
            {"TCP without targets", [&] { return suSendNotyByTCPWithPort(0, l.base(), "60", "NT_WORKFLOW", 0, nullptr, 10, big.data()); }, 0u},
            {"count 0 with targets", [&] { return suSendNotyByUDPWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 0, one, 10, big.data()); }, 2113u},
            {"not an address", [&] { VY_USERIP bad[] = {Ip("host.example")}; return suSendNotyByUDPWithPort(0, l.base(), "60", "NT_WORKFLOW", 1, 1, bad, 10, big.data()); }, 2113u},
        };
        // The cases run in order in one child. The limit lies between 4139 and 4140 payload bytes.
        // A count of 0 gives 0 with a null target list but 2113 with a real one, so the pointer
        // matters as well as the count.
        for (const auto& c : cases) EXPECT_EQ(c.send(), c.rc) << c.name;
      },
      [] {});
  std::vector<std::string> got = l.Datagrams();
  ASSERT_EQ(got.size(), 1u) << "only the 4139-byte payload went out; nothing was broadcast";
  EXPECT_EQ(got[0].size(), 43u + 4139u);
  EXPECT_TRUE(l.TcpMessages(0).empty());
}

TEST(UserNotification, PortZeroTakesThisServersPort) {
  Listeners l;
  // No protocol is set, and the notice is expected on the TCP listener, so TCP is the default.
  Sender s("");
  const std::string record = Record();
  VY_USERIP targets[] = {Ip("127.0.0.1")};
  std::vector<std::string> got;
  s.Run(
      [&] {
        // Written inside the child, where CORVANE points to the temporary directory, and before
        // the send. The call with port 0 then takes ulServerPort as its base and reaches the
        // listener at base + 13.
        SERVERINFO me{};
        std::strcpy(me.szServerID, "0000001001");
        me.ulServerPort = l.base();
        me.Type = QZ_SERVER_TYPE_MASTER;
        ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
        EXPECT_EQ(suSendNotyWithPort(1, 0, "60", "NT_WORKFLOW", 1, 1, targets, VYNT_WORKFLOW_SIZE, record.data()), 0u);
      },
      [&] { got = l.TcpMessages(1); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 3054u);
}

}  // namespace
