// The store of alternative servers: loading the ';' lists, duplicates and
// the map's capacity; a request carrying the store that fails over from a
// refused server to an alternative and returns once the watcher finds the
// original answering; threads loading and reading the store while such
// requests run. The store is process-wide: each case runs in a process of
// its own (a death-test child), so that it starts from an empty store.
#include "client/alternative_servers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/capi.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using qztest::PeerMessage;
using qztest::RecordingPeer;

// A failed check in the child: the message, exit code 1.
#define CHILD_CHECK(cond)                                                     \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::_Exit(1);                                                          \
    }                                                                         \
  } while (0)

std::vector<std::string> List(const CCserver& s) {
  std::vector<std::string> out;
  SERVER e{};
  for (ULONG i = 0; s.getAlternative(i, &e) == 1; ++i) out.push_back(std::string(e.szIP) + ":" + std::to_string(e.ulPort));
  return out;
}

void LoadingCases() {
  struct Case {
    const char* ips;
    const char* ports;
    std::uint32_t rc;
    std::vector<std::string> after;  // the whole list after the load
  } cases[] = {
      {"10.0.0.1;10.0.0.2;", "7001;7002;", 0, {"10.0.0.1:7001", "10.0.0.2:7002"}},
      {"10.0.0.1;10.0.0.3", "7001;7003;", 0, {"10.0.0.1:7001", "10.0.0.2:7002"}},  // no closing ';'; duplicate
      {"", "", 0, {"10.0.0.1:7001", "10.0.0.2:7002"}},
      {nullptr, "1;", 0, {"10.0.0.1:7001", "10.0.0.2:7002"}},
      {"10.0.0.4;10.0.0.5;", "x9;", 0, {"10.0.0.1:7001", "10.0.0.2:7002", "10.0.0.4:0"}},  // longer list cut
      {";", ";", 0, {"10.0.0.1:7001", "10.0.0.2:7002", "10.0.0.4:0", ":0"}},
      {"10.0.0.1;", "7001;", 0, {"10.0.0.1:7001", "10.0.0.2:7002", "10.0.0.4:0", ":0"}},
  };
  CCserver store(2);
  for (const Case& c : cases) {
    CHILD_CHECK(store.setAlternative(c.ips, c.ports) == c.rc);
    CHILD_CHECK(List(store) == c.after);
  }
  // Too long to fit: refused, never cut; earlier pairs of the load stay.
  const std::string longIPs = "10.0.0.6;" + std::string(256, 'h') + ";";
  CHILD_CHECK(store.setAlternative(longIPs.c_str(), "1;2;") == QZ_NET_DATA_TOO_LONG);
  CHILD_CHECK(store.setAlternative("10.0.0.7;", "12345678901;") == QZ_NET_DATA_TOO_LONG);
  CHILD_CHECK(store.getAlternativeCount() == 5);
  CHILD_CHECK(store.setAlternative(nullptr, 5UL) == 0);
  SERVER e{};
  CHILD_CHECK(store.getAlternative(5, &e) == 0);
  // The first capacity above 0 holds.
  CCserver later(9);
  CHILD_CHECK(CCserver::getMapCapacity() == 2);
  CHILD_CHECK(later.getAlternativeCount() == 5);
  std::_Exit(0);
}

TEST(AlternativeServers, LoadingListsDuplicatesAndCapacity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadingCases(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        CCserver none(0);
        CHILD_CHECK(CCserver::getMapCapacity() == 0);
        CCserver four(4);
        CHILD_CHECK(CCserver::getMapCapacity() == 4);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A loopback port that refuses connections now.
std::uint32_t RefusingPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One 10130 request carrying the store; the server reached.
std::string Probe(std::uint32_t port, const std::string& ips, const std::string& ports) {
  CCapi capi;
  if (capi.setAlternative(4, ips.c_str(), ports.c_str()) != 0) return "load failed";
  const std::uint32_t rc = capi.setConnInfo("127.0.0.1", port);
  if (rc != 0) return "connect " + std::to_string(rc);
  capi.setCommand(10130);
  capi.addInputParam("DummyData", 0);
  if (capi.sendAndRecv() != 0) return "exchange failed";
  char address[256] = "";
  ULONG reached = 0;
  CCapi::GetLastServer(address, sizeof address, &reached);
  return std::string(address) + ":" + std::to_string(reached);
}

// A server on a given loopback port that answers every request with
// acknowledgement 0 and no outputs, until destroyed.
class AnsweringServer {
 public:
  explicit AnsweringServer(std::uint32_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~AnsweringServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char head[9];
      if (::recv(c, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) {
        std::string rest((static_cast<unsigned char>(head[5]) << 24) | (static_cast<unsigned char>(head[6]) << 16) |
                             (static_cast<unsigned char>(head[7]) << 8) | static_cast<unsigned char>(head[8]),
                         '\0');
        if (!rest.empty()) ::recv(c, rest.data(), rest.size(), MSG_WAITALL);
        const std::string answer = qztest::PeerU32(0) + PeerMessage(qztest::PeerStr(""));
        (void)!::write(c, answer.data(), answer.size());
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void FailOverAndBack() {
  const std::uint32_t original = RefusingPort();
  RecordingPeer alternative({{qztest::PeerU32(0) + PeerMessage(qztest::PeerStr("")), 0},
                             {qztest::PeerU32(0) + PeerMessage(qztest::PeerStr("")), 0}});
  RecordingPeer second({});  // listed after the first: never asked
  const std::string alt = "127.0.0.1:" + std::to_string(alternative.port());
  const std::string ports = std::to_string(alternative.port()) + ";" + std::to_string(second.port()) + ";";
  // The original refuses: the first alternative in list order answers and
  // is recorded; the next request goes straight to it.
  CHILD_CHECK(Probe(original, "127.0.0.1;127.0.0.1;", ports) == alt);
  SERVER mapped{};
  CHILD_CHECK(CCserver::getMapping("127.0.0.1", original, &mapped));
  CHILD_CHECK(mapped.ulPort == alternative.port());
  CHILD_CHECK(CCserver::watcherRunning());
  CHILD_CHECK(Probe(original, "", "") == alt);
  CHILD_CHECK(second.Connections() == 0);
  // The original answers again: the watcher's next probe frees its slot
  // and the watcher ends; requests go back to the original.
  AnsweringServer back(original);
  CHILD_CHECK(back.bound());
  SASetAlternativeWatchInterval(1);
  CHILD_CHECK(qztest::WaitFor([&] { return !CCserver::getMapping("127.0.0.1", original, nullptr); },
                              std::chrono::seconds(60)));
  CHILD_CHECK(qztest::WaitFor([] { return !CCserver::watcherRunning(); }, std::chrono::seconds(30)));
  CHILD_CHECK(Probe(original, "", "") == "127.0.0.1:" + std::to_string(original));
  std::_Exit(0);
}

TEST(AlternativeServers, FailOverToAnAlternativeAndBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FailOverAndBack(), testing::ExitedWithCode(0), "");
}

// Threads loading and reading the store while requests carrying it run.
void LoadWhileRequestsRun() {
  std::vector<RecordingPeer::Answer> answers(8, {qztest::PeerU32(0) + PeerMessage(qztest::PeerStr("")), 0});
  RecordingPeer peer(answers);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t, &stop] {
      CCserver store(4);
      for (int i = 0; i < 200 || !stop.load(); ++i) {
        const std::string ip = "10.1." + std::to_string(t) + "." + std::to_string(i % 50) + ";";
        store.setAlternative(ip.c_str(), "9;");
        SERVER e{};
        store.getAlternative(static_cast<ULONG>(i % 7), &e);
        (void)store.getAlternativeCount();
        (void)CCserver::getMapping("127.0.0.1", 1, nullptr);
      }
    });
  }
  std::vector<std::thread> requests;
  std::atomic<int> ok{0};
  for (int r = 0; r < 8; ++r)
    requests.emplace_back([&] {
      if (Probe(peer.port(), "10.2.0.1;", "9;") == "127.0.0.1:" + std::to_string(peer.port())) ++ok;
    });
  for (std::thread& r : requests) r.join();
  stop = true;
  for (std::thread& t : threads) t.join();
  CHILD_CHECK(ok.load() == 8);
  CCserver store;
  CHILD_CHECK(store.getAlternativeCount() == 151);  // 3 x 50 and the requests' one
  std::_Exit(0);
}

TEST(AlternativeServers, ThreadsLoadAndReadWhileRequestsRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadWhileRequestsRun(), testing::ExitedWithCode(0), "");
}

}  // namespace
