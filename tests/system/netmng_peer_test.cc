// The framer against peers in other processes: a well-behaved server, and
// hostile peers that send lying length words, stall, or send noise. A hostile
// peer must only ever produce an error code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "common/net/net_testing.h"
#include "common/net/netmng.h"
#include "common/net/qznet.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

using nettest::Bytes;

// Runs body in a child process; the child exits when it returns.
class Peer {
 public:
  explicit Peer(const std::function<void()>& body) {
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      body();
      _exit(0);
    }
  }
  ~Peer() { Wait(); }
  // The child's exit status; kills it when it has not ended within 30 s.
  int Wait() {
    if (pid_ <= 0) return status_;
    for (int i = 0; i < 300; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = 0;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    status_ = 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A client process that connects and writes the given bytes, then waits
// stallMs before closing.
void SendAndStall(std::uint32_t port, const std::string& bytes, int stallMs) {
  _jxsocket s;
  if (QNetOpen("127.0.0.1", port, &s) != 0) _exit(2);
  if (!bytes.empty() && QNetWriteStream(&s, bytes.data(), bytes.size()) != 0) _exit(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
  QNetClose(&s);
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTimeout_ = QNetGetTimeout();
    QNetSetTimeout(2);
  }
  void TearDown() override { QNetSetTimeout(oldTimeout_); }
  int oldTimeout_ = -1;
};

TEST_F(PeerTest, HostileRequestsGiveErrorCodes) {
  struct Case {
    const char* name;
    std::string bytes;  // after the five-character command code
    int stallMs;
    std::uint32_t rc;
  };
  const Case cases[] = {
      {"length all ones", Bytes({0xff, 0xff, 0xff, 0xff}), 500, 2000},
      {"length just above the limit", Bytes({0x05, 0xf5, 0xe1, 0x01}), 500, 2000},
      // 99,999,999 bytes announced, 3 sent, then silence: a time-out, and
      // only what arrived is held in memory meanwhile.
      {"long body never sent", Bytes({0x05, 0xf5, 0xe0, 0xff, 0, 0, 0, 0}) + "abc", 4000, 1299},
      {"long body, peer leaves", Bytes({0x05, 0xf5, 0xe0, 0xff, 0, 0, 0, 0}) + "abc", 0, 1101},
      {"nothing after the code", "", 4000, 1299},
  };
  for (const Case& c : cases) {
    nettest::Listener listener;
    Peer peer([&] { SendAndStall(listener.port(), "20001" + c.bytes, c.stallMs); });
    _jxsocket s = listener.Accept();
    ASSERT_GT(s.s, 0) << c.name;
    char code[5];
    ASSERT_EQ(QNetReadStream(&s, code, 5), 0u) << c.name;
    CNetMng m(&s);
    EXPECT_EQ(m.RealRecvData(), c.rc) << c.name;
    std::uint32_t ul;
    EXPECT_EQ(m.GetULONG(&ul), 1102u) << c.name;
    m.SocketClose();
    EXPECT_EQ(peer.Wait(), 0) << c.name;
  }
}

TEST_F(PeerTest, HostileFileStreamsGiveErrorCodes) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t rc;
  };
  const Case cases[] = {
      {"chunk length above 16384", Bytes({0, 0, 0, 2}) + "99999", 6012},
      {"chunk length not a number", Bytes({0, 0, 0, 2}) + "1e3  ", 6012},
      {"plain length larger than what comes", Bytes({0, 0, 0, 1, 0x7f, 0xff, 0xff, 0xff}) + "ab",
       1101},
      {"segment larger than what comes", Bytes({0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe, 0x7f, 0, 0, 0}),
       1101},
  };
  for (const Case& c : cases) {
    nettest::Listener listener;
    Peer peer([&] { SendAndStall(listener.port(), c.bytes, 0); });
    _jxsocket s = listener.Accept();
    CNetMng m(&s);
    std::string out = dir.file("out");
    EXPECT_EQ(m.GetFile(out.c_str()), c.rc) << c.name;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name << ": partial file left";
    m.SocketClose();
    EXPECT_EQ(peer.Wait(), 0) << c.name;
  }
}

// Noise that passes the length check: every item read and file receive
// must end in a code, whatever the bytes say.
TEST_F(PeerTest, NoiseBodiesNeverCrash) {
  qztest::TempDir dir;
  constexpr int kRounds = 60;
  nettest::Listener listener;
  Peer peer([&] {
    std::mt19937 rng(12345);
    for (int i = 0; i < kRounds; ++i) {
      std::uint32_t len = 4 + rng() % 200;
      std::string body = Bytes({0, 0, 0, 0});  // length word filled below
      body[0] = static_cast<char>(len >> 24);
      body[1] = static_cast<char>(len >> 16);
      body[2] = static_cast<char>(len >> 8);
      body[3] = static_cast<char>(len);
      for (std::uint32_t k = 0; k < len + 64; ++k) {
        // Mostly small numbers so that length words look plausible.
        body.push_back(static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 3));
      }
      SendAndStall(listener.port(), body, 0);
    }
  });
  std::mt19937 rng(777);
  for (int i = 0; i < kRounds; ++i) {
    _jxsocket s = listener.Accept();
    ASSERT_GT(s.s, 0);
    CNetMng m(&s);
    if (m.RealRecvData() == 0) {
      for (int k = 0; k < 12; ++k) {
        void* v = nullptr;
        std::uint32_t count = 0;
        char key[kSessionKeySize];
        char user[kSessionUserSize];
        char buf[16];
        char* str = nullptr;
        switch (rng() % 7) {
          case 0: m.GetLPSBYTE(&str); break;
          case 1: m.GetLPSBYTE(buf, sizeof buf); break;
          case 2: m.GetData(&v, &count); break;
          case 3: m.GetLPULONG(reinterpret_cast<std::uint32_t**>(&v), &count); break;
          case 4: m.GetLPUWORD(reinterpret_cast<std::uint16_t**>(&v), &count); break;
          case 5: m.GetSessionInfo(key, user); break;
          default: m.GetSASessionInfo(key, user); break;
        }
        VyFree(v);
        VyFree(str);
      }
      // What follows the message is taken as a file.
      std::uint32_t rc = m.GetFile(dir.file("noise").c_str());
      (void)rc;
    }
    m.SocketClose();
  }
  EXPECT_EQ(peer.Wait(), 0);
}

// A server process answering requests with an acknowledgement, a reply and
// a file in gzip mode; then shutting down, which the probe reports.
TEST_F(PeerTest, ServerProcessExchangeAndShutdownProbe) {
  qztest::TempDir dir;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "record " + std::to_string(i) + "\n";
  qztest::WriteFile(dir.file("served"), content);
  nettest::Listener listener;
  Peer server([&] {
    // First connection: a normal request.
    _jxsocket s = listener.Accept();
    char code[5];
    if (QNetReadStream(&s, code, 5) != 0) _exit(2);
    {
      CNetMng m(&s);
      char key[kSessionKeySize];
      char user[kSessionUserSize];
      if (m.RealRecvData() != 0 || m.GetSASessionInfo(key, user) != 0) _exit(3);
      m.SendAck(0);
      m.SendLPSBYTE(user);
      m.SendULONG(static_cast<std::uint32_t>(content.size()));
      if (m.RealSendData() != 0) _exit(4);
      if (m.SendFileWithOption(dir.file("served").c_str()) != 0) _exit(5);
      m.SocketClose();
    }
    // Second connection: the request is dropped while shutting down; the
    // probe on the third connection is answered with 1330.
    s = listener.Accept();
    QNetClose(&s);
    s = listener.Accept();
    char probe[9];
    if (QNetReadStream(&s, probe, 9) != 0) _exit(6);
    if (std::string(probe, 9) != "10130" + Bytes({0, 0, 0, 0})) _exit(7);
    CNetMng m(&s);
    m.SendAck(1330);
    m.SendLPSBYTE(nullptr);
    m.RealSendData();
    m.SocketClose();
  });

  {
    CNetMng c;
    ASSERT_EQ(c.SocketConnect("127.0.0.1", listener.port()), 0u);
    c.SetCompressOption(1);
    ASSERT_EQ(c.SendCommand(20001), 0u);
    ASSERT_EQ(c.SendLPSBYTE("session-key"), 0u);
    ASSERT_EQ(c.SendLPSBYTE("member01"), 0u);
    ASSERT_EQ(c.RealSendData(), 0u);
    ASSERT_EQ(c.GetAck(1), 0);
    ASSERT_EQ(c.RealRecvData(), 0u);
    char user[kSessionUserSize];
    ASSERT_EQ(c.GetLPSBYTE(user, sizeof user), 0u);
    EXPECT_STREQ(user, "member01");
    std::uint32_t size = 0;
    ASSERT_EQ(c.GetULONG(&size), 0u);
    EXPECT_EQ(size, content.size());
    ASSERT_EQ(c.GetFileWithOption(dir.file("got").c_str()), 0u);
    EXPECT_EQ(qztest::ReadFile(dir.file("got")), content);
    c.SocketClose();
  }
  {
    CNetMng c;
    ASSERT_EQ(c.SocketConnect("127.0.0.1", listener.port()), 0u);
    ASSERT_EQ(c.SendCommand(20001), 0u);
    ASSERT_EQ(c.RealSendData(), 0u);
    EXPECT_EQ(c.GetAck(1), 1330);
    c.SocketClose();
  }
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
