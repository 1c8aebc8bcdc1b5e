#include "common/net/qznet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>

#include "common/net/net_testing.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using nettest::Bytes;
using nettest::Pair;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng());
  return s;
}

// Everything the peer sends until it closes (or the time-out passes).
std::string Drain(_jxsocket* s) {
  std::string out;
  char c;
  while (QNetReadStream(s, &c, 1) == 0) out.push_back(c);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(QNet, ExactReadsAndWrites) {
  Pair p;
  ASSERT_GT(p.client.s, 0);
  ASSERT_GT(p.server.s, 0);
  // Large transfer crosses many 4096-byte pieces.
  std::string data = RandomBytes(100000, 1);
  std::thread writer([&] { EXPECT_EQ(QNetWriteStream(&p.server, data.data(), data.size()), 0u); });
  std::string got(data.size(), '\0');
  EXPECT_EQ(QNetReadStream(&p.client, got.data(), got.size()), 0u);
  writer.join();
  EXPECT_EQ(got, data);

  char buf[10];
  EXPECT_EQ(QNetReadStream(&p.client, buf, 0), 1104u);
  EXPECT_EQ(QNetWriteStream(&p.client, buf, 0), 1103u);
  _jxsocket none;
  EXPECT_EQ(QNetReadStream(&none, buf, 1), 4007u);
  EXPECT_EQ(QNetWriteStream(&none, buf, 1), 4007u);

  // The peer sends 4 bytes of the 10 asked for and closes.
  ASSERT_EQ(QNetWriteStream(&p.server, "abcd", 4), 0u);
  QNetClose(&p.server);
  EXPECT_EQ(p.server.s, 0);
  EXPECT_EQ(QNetReadStream(&p.client, buf, 10), 1101u);
}

TEST(QNet, SilentPeerTimesOut) {
  Pair p;
  int old = QNetGetTimeout();
  QNetSetTimeout(1);
  char buf[4];
  EXPECT_EQ(QNetReadStream(&p.client, buf, 4), 1299u);
  // A peer that never reads: the send queue fills and the write gives up.
  std::string big(64 << 20, 'x');
  EXPECT_EQ(QNetWriteStream(&p.client, big.data(), big.size()), 1299u);
  QNetSetTimeout(old);
}

TEST(QNet, WriteToVanishedPeerIsAnErrorNotASignal) {
  Pair p;
  QNetClose(&p.server);
  std::string data(1 << 20, 'x');
  std::uint32_t rc = 0;
  for (int i = 0; i < 20 && rc == 0; ++i) rc = QNetWriteStream(&p.client, data.data(), data.size());
  EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
}

TEST(QNet, ModeOneGoldenBytes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("ten"), "0123456789");
  qztest::WriteFile(dir.file("empty"), "");
  Pair p;
  ASSERT_EQ(QNetSendFile(&p.client, dir.file("ten").c_str()), 0u);
  ASSERT_EQ(QNetSendFile(&p.client, dir.file("empty").c_str()), 0u);
  // The older form without a mode word.
  ASSERT_EQ(QNetSendFileCompress(&p.client, dir.file("ten").c_str()), 0u);
  // A missing file fails before anything is written.
  EXPECT_EQ(QNetSendFile(&p.client, dir.file("missing").c_str()), 6003u);
  EXPECT_EQ(QNetSendFileWithCompress(&p.client, dir.file("missing").c_str()), 6003u);
  EXPECT_EQ(QNetSendFileDontCareCompress(&p.client, dir.file("missing").c_str()), 6003u);
  QNetClose(&p.client);
  EXPECT_EQ(Drain(&p.server), Bytes({0, 0, 0, 1, 0, 0, 0, 10}) + "0123456789" +
                                  Bytes({0, 0, 0, 1, 0, 0, 0, 0}) + Bytes({0, 0, 0, 10}) +
                                  "0123456789");
}

// Receives one file from bytes a peer writes; returns the code and leaves
// the content in *out ("<none>" when no file is left).
std::uint32_t ReceiveFrom(const std::string& wire, std::string* out) {
  qztest::TempDir dir;
  Pair p;
  EXPECT_EQ(QNetWriteStream(&p.server, wire.data(), wire.size()), 0u);
  QNetClose(&p.server);
  std::string path = dir.file("got");
  std::uint32_t rc = QNetRecvFile(&p.client, path.c_str());
  *out = Exists(path) ? qztest::ReadFile(path) : "<none>";
  return rc;
}

TEST(QNet, ReceiveFileForms) {
  const std::string u1 = Bytes({0, 0, 0, 1});
  const std::string u2 = Bytes({0, 0, 0, 2});
  const std::string seg = Bytes({0xff, 0xff, 0xff, 0xfe});
  const std::string segAbort = Bytes({0xff, 0xff, 0xff, 0xff});
  const std::string z4 = Bytes({0, 0, 0, 0});
  struct Case {
    const char* name;
    std::string wire;
    std::uint32_t rc;
    std::string content;
  };
  const Case cases[] = {
      {"plain", u1 + Bytes({0, 0, 0, 3}) + "abc", 0, "abc"},
      {"plain empty", u1 + z4, 0, ""},
      {"mode 7 read as plain", Bytes({0, 0, 0, 7}) + Bytes({0, 0, 0, 2}) + "xy", 0, "xy"},
      {"segments 3 and 2", u1 + seg + Bytes({0, 0, 0, 3}) + "abc" + Bytes({0, 0, 0, 2}) + "de" + z4,
       0, "abcde"},
      {"segments abandoned, file again", u1 + seg + Bytes({0, 0, 0, 3}) + "abc" + segAbort + u1 +
           Bytes({0, 0, 0, 2}) + "ok",
       0, "ok"},
      {"chunks", u2 + "    3abc" + "    2de" + "    0", 0, "abcde"},
      {"chunks with leading zeros", u2 + "00003abc" + "    0", 0, "abc"},
      {"chunk abort falls back to mode 1", u2 + "    3abc" + "   -1" + u1 + Bytes({0, 0, 0, 4}) +
           "full",
       0, "full"},
      {"chunk too long", u2 + "    3abc" + "16385", 6012, "<none>"},
      {"chunk below -1", u2 + "   -2", 6012, "<none>"},
      {"chunk length not a number", u2 + "  a12", 6012, "<none>"},
      {"chunk length blank", u2 + "     ", 6012, "<none>"},
      {"plain cut short", u1 + Bytes({0, 0, 0, 9}) + "abc", 1101, "<none>"},
      {"chunk cut short", u2 + "    9abc", 1101, "<none>"},
      {"no end chunk", u2 + "    3abc", 1101, "<none>"},
      {"nothing", "", 1101, "<none>"},
  };
  for (const Case& c : cases) {
    std::string content;
    std::string wire = c.wire.empty() ? std::string() : c.wire;
    std::uint32_t rc;
    if (wire.empty()) {
      qztest::TempDir dir;
      Pair p;
      QNetClose(&p.server);
      rc = QNetRecvFile(&p.client, dir.file("got").c_str());
      content = Exists(dir.file("got")) ? qztest::ReadFile(dir.file("got")) : "<none>";
    } else {
      rc = ReceiveFrom(wire, &content);
    }
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(content, c.content) << c.name;
  }
}

TEST(QNet, FilesRoundTripInEveryMode) {
  qztest::TempDir dir;
  std::string plain = RandomBytes(50000, 7) + std::string(30000, 'a');
  qztest::WriteFile(dir.file("plain"), plain);
  ASSERT_EQ(QZCompressFile(dir.file("plain").c_str(), dir.file("plain.gz").c_str()), 0u);
  std::string gz = qztest::ReadFile(dir.file("plain.gz"));

  struct Case {
    const char* name;
    std::uint32_t (*send)(_jxsocket*, const char*);
    const char* source;
    bool uncompress;
    std::string expected;
  };
  const Case cases[] = {
      {"mode 1", QNetSendFile, "plain", false, plain},
      {"mode 1 through gunzip", QNetSendFile, "plain", true, plain},
      {"mode 2 stored as gzip", QNetSendFileWithCompress, "plain", false, "<gzip of plain>"},
      {"mode 2 through gunzip", QNetSendFileWithCompress, "plain", true, plain},
      {"gzip file unchanged", QNetSendFileDontCareCompress, "plain.gz", false, gz},
      {"plain file compressed", QNetSendFileDontCareCompress, "plain", true, plain},
  };
  for (const Case& c : cases) {
    Pair p;
    std::string src = dir.file(c.source);
    std::uint32_t sendRc = 99;
    std::thread sender([&] { sendRc = c.send(&p.client, src.c_str()); });
    std::string out = dir.file("out");
    std::uint32_t rc = c.uncompress ? QNetRecvFileWithUnCompress(&p.server, out.c_str())
                                    : QNetRecvFile(&p.server, out.c_str());
    sender.join();
    EXPECT_EQ(sendRc, 0u) << c.name;
    ASSERT_EQ(rc, 0u) << c.name;
    if (c.expected == "<gzip of plain>") {
      ASSERT_EQ(QZUncompressFile(out.c_str(), dir.file("check").c_str()), 0u);
      EXPECT_EQ(qztest::ReadFile(dir.file("check")), plain) << c.name;
    } else {
      EXPECT_EQ(qztest::ReadFile(out), c.expected) << c.name;
    }
  }
}

TEST(QNet, GunzipOfDamagedTransferFails) {
  qztest::TempDir dir;
  std::string gz = [&] {
    qztest::WriteFile(dir.file("p"), RandomBytes(20000, 9));
    EXPECT_EQ(QZCompressFile(dir.file("p").c_str(), dir.file("p.gz").c_str()), 0u);
    return qztest::ReadFile(dir.file("p.gz"));
  }();
  std::string cut = gz.substr(0, gz.size() - 20);
  Pair p;
  std::string wire = nettest::Bytes({0, 0, 0, 1}) +
                     nettest::Bytes({0, 0, static_cast<int>(cut.size() >> 8) & 0xff,
                                     static_cast<int>(cut.size()) & 0xff}) +
                     cut;
  ASSERT_EQ(QNetWriteStream(&p.server, wire.data(), wire.size()), 0u);
  EXPECT_EQ(QNetRecvFileWithUnCompress(&p.client, dir.file("out").c_str()), 6013u);
  EXPECT_FALSE(Exists(dir.file("out")));

  EXPECT_EQ(QZCompressFile(dir.file("missing").c_str(), dir.file("x").c_str()), 6003u);
  EXPECT_EQ(QZUncompressFile(dir.file("missing").c_str(), dir.file("x").c_str()), 6003u);
  qztest::WriteFile(dir.file("cut.gz"), cut);
  EXPECT_EQ(QZUncompressFile(dir.file("cut.gz").c_str(), dir.file("x").c_str()), 6013u);
  EXPECT_FALSE(Exists(dir.file("x")));
  EXPECT_EQ(MyFileLength(dir.file("cut.gz").c_str()), cut.size());
  EXPECT_EQ(MyFileLength(dir.file("missing").c_str()), 0u);
}

TEST(QNet, OpenFailures) {
  _jxsocket s;
  EXPECT_NE(_QNetOpen("1.2.3", 80, &s), 0u);  // malformed dotted address
  EXPECT_EQ(s.s, -1);
  // A port nobody listens on: refused after every retry.
  std::uint32_t port;
  {
    nettest::Listener l;
    port = l.port();
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNetOpen("127.0.0.1", port, &s), 111u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("QNetOpen(connect) : Connection refused."), std::string::npos) << out;
  // Six attempts, each reported.
  std::size_t count = 0;
  for (std::size_t pos = 0; (pos = out.find("Connection refused", pos)) != std::string::npos; ++pos) {
    ++count;
  }
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(QNetClose(&s), 0u);
}

TEST(QNet, SocketErrorMessages) {
  struct Case {
    int err;
    const char* line;
  };
  const Case cases[] = {
      {104, "lbl : Connection reset by peer.\n"},
      {111, "lbl : Connection refused.\n"},
      {97, "lbl :  The specified address family is not supported by the protocol family.\n"},
      {63, "lbl : There were insufficient STREAMSresources available to complete the operation.\n"},
      {5, "WINSOCK ERROR (#5) in lbl.\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    errno = c.err;
    EXPECT_EQ(SocketError("lbl"), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST(QNet, OneShotData) {
  // QNetGetData listens on port + 11: find a free port and step back.
  std::uint32_t free;
  {
    nettest::Listener l;
    free = l.port();
  }
  ASSERT_GT(free, 11u);
  std::uint32_t base = free - 11;
  char buf[16] = {};
  std::uint32_t len = sizeof buf;
  std::uint32_t rc = 99;
  std::thread getter([&] { rc = QNetGetData(base, buf, &len); });
  std::uint32_t putRc = 99;
  for (int i = 0; i < 50 && putRc != 0; ++i) {
    putRc = QNetPutData("127.0.0.1", base, "hello", 5);
    if (putRc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  getter.join();
  EXPECT_EQ(putRc, 0u);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(std::string(buf, len), "hello");

  // Data longer than the receiver's buffer.
  char small[2];
  std::uint32_t smallLen = sizeof small;
  std::thread getter2([&] { rc = QNetGetData(base, small, &smallLen); });
  EXPECT_EQ(QNetPutData("127.0.0.1", base, "hello", 5), 0u);
  getter2.join();
  EXPECT_EQ(rc, 1105u);
}

}  // namespace

namespace {

// Runs in a private working directory: the trace flag file and the net
// message log live in the current directory.
class CwdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_), 0);
  }
  qztest::TempDir dir_;
  char old_[4096] = {};
};

TEST_F(CwdTest, DebugFlagTracesEveryPieceOfAPlainFile) {
  qztest::WriteFile("big", std::string(10000, 'z'));
  Pair p;
  // Without the flag file nothing is traced.
  testing::internal::CaptureStdout();
  ASSERT_EQ(QNetWriteStream(&p.client, "x", 1), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  char x;
  ASSERT_EQ(QNetReadStream(&p.server, &x, 1), 0u);

  qztest::WriteFile("_DEBUG_QZNETAPI", "");
  std::thread receiver([&] {
    EXPECT_EQ(QNetRecvFile(&p.server, dir_.file("got").c_str()), 0u);
  });
  testing::internal::CaptureStdout();
  ASSERT_EQ(QNetSendFile(&p.client, "big"), 0u);
  receiver.join();
  std::string out = testing::internal::GetCapturedStdout();
  std::string sends;
  for (std::size_t pos = 0; (pos = out.find("SSL_write(ssl,buf,", pos)) != std::string::npos;) {
    pos += 18;
    sends += out.substr(pos, out.find(')', pos) - pos) + " ";
  }
  EXPECT_EQ(sends, "8 4096 4096 1808 ");
  EXPECT_NE(out.find("DBG1 "), std::string::npos);
  EXPECT_NE(out.find("SSL NOT COMPILED, recv(s = "), std::string::npos);
  EXPECT_EQ(qztest::ReadFile("got"), std::string(10000, 'z'));
}

TEST_F(CwdTest, NetMessageLogAppends) {
  DumpNetLog2("first ");
  DumpNetLog2("second\n");
  EXPECT_EQ(qztest::ReadFile("netmsg.log"), "first second\n");
  struct stat st;
  ASSERT_EQ(stat("netmsg.log", &st), 0);
  // A log: readable by the group, not by others.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0640u);
}

}  // namespace
