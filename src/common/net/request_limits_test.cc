#include "common/net/request_limits.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/net/net_settings.h"
#include "common/net/net_testing.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/net/qznet.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using nettest::Pair;

std::string U32(std::uint32_t v) {
  unsigned char b[4];
  QZPutBE32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// What the peer of the pair reads until the other side closes.
std::string ReadAll(_jxsocket* s) {
  std::string out;
  char c;
  while (QNetReadStream(s, &c, 1) == 0) out.push_back(c);
  return out;
}

// The limits of a test, put back as they were afterwards.
class LimitsScope {
 public:
  explicit LimitsScope(const QNetRequestLimits& l) : saved_(QNetGetRequestLimits()) { QNetSetRequestLimits(l); }
  ~LimitsScope() { QNetSetRequestLimits(saved_); }

 private:
  QNetRequestLimits saved_;
};

TEST(RequestLimits, SettingsTheirDefaultsAndRanges) {
  qztest::TempDir dir;
  const std::string ini = dir.file("server.ini");
  qztest::WriteFile(ini, "");
  const QNetRequestLimits d = QNetReadRequestLimits(ini.c_str());
  EXPECT_EQ(d.ulMaxConnections, 1000u);
  EXPECT_EQ(d.ulMaxRequestBytes, 33554432u);
  EXPECT_EQ(d.ullMaxBufferedBytes, 268435456u);
  EXPECT_EQ(d.ullMaxFileBytes, 1073741824u);
  EXPECT_EQ(d.ulRequestTimeout, 600u);

  qztest::WriteFile(ini,
                    "[System]\nMaxConnections= 25 \nMaxRequestBytes=1000\nMaxBufferedRequestBytes=0\n"
                    "MaxReceivedFileBytes=12x\nRequestTimeout=99999999999999999999999\n");
  const QNetRequestLimits l = QNetReadRequestLimits(ini.c_str());
  EXPECT_EQ(l.ulMaxConnections, 25u);
  EXPECT_EQ(l.ulMaxRequestBytes, kQNetUnbudgetedRequestBytes) << "kept to the smallest allowed";
  EXPECT_EQ(l.ullMaxBufferedBytes, 0u);
  EXPECT_EQ(l.ullMaxFileBytes, 1073741824u) << "not a number: the default";
  EXPECT_EQ(l.ulRequestTimeout, 86400u) << "kept to the largest allowed";

  struct Case {
    const char* text;
    std::uint64_t want;
  } cases[] = {{"", 7}, {"  ", 7}, {"-3", 7}, {"+3", 7}, {"3 4", 7}, {"0", 1}, {"5", 5}, {"\t12\t", 12}, {"101", 100}};
  for (const Case& c : cases) EXPECT_EQ(qznet::NumberSetting(c.text, 7, 1, 100), c.want) << "[" << c.text << "]";
}

TEST(RequestLimits, TheSharedBudgetIsNeverPassed) {
  QNetRequestLimits l;
  l.ullMaxBufferedBytes = 1000;
  LimitsScope scope(l);
  const std::uint64_t before = QNetRequestBytesTaken();
  ASSERT_EQ(before, 0u);
  EXPECT_TRUE(QNetTakeRequestBytes(600));
  EXPECT_FALSE(QNetTakeRequestBytes(401));
  EXPECT_TRUE(QNetTakeRequestBytes(400));
  EXPECT_FALSE(QNetTakeRequestBytes(1));
  EXPECT_EQ(QNetRequestBytesTaken(), 1000u);
  QNetGiveRequestBytes(1000);
  EXPECT_FALSE(QNetTakeRequestBytes(1001));
  EXPECT_EQ(QNetRequestBytesTaken(), 0u);
}

// Inside a scope a server's reads of its connection share one waiting time:
// a peer that sends a byte now and then, each in time for one read, runs
// out of it. Outside a scope, or on another descriptor, nothing changes.
TEST(RequestLimits, TheConnectionsWaitingTimeRunsOut) {
  QNetRequestLimits l;
  l.ulRequestTimeout = 1;
  LimitsScope scope(l);
  Pair p;
  std::thread trickle([&] {
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (QNetWriteStream(&p.client, "x", 1) != 0) break;
    }
  });
  std::uint32_t rc = 0;
  int got = 0;
  {
    CQNetInboundScope inbound(p.server.s);
    EXPECT_TRUE(QNetIsInbound(p.server.s));
    EXPECT_FALSE(QNetIsInbound(p.client.s));
    char c;
    while ((rc = QNetReadStream(&p.server, &c, 1)) == 0) ++got;
  }
  EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_ERROR_TIMEOUT));
  // Cut off before the eight bytes (2.4 s of trickling) were through.
  EXPECT_LT(got, 8);
  EXPECT_FALSE(QNetIsInbound(p.server.s));
  trickle.join();
  QNetClose(&p.client);
  // Outside the scope the rest is read as before.
  char c;
  while (QNetReadStream(&p.server, &c, 1) == 0) ++got;
  EXPECT_EQ(got, 8);
}

// A descriptor number closed inside a scope is not bounded when the thread
// gets it again for a socket of its own.
TEST(RequestLimits, ClosingTheConnectionEndsItsBounds) {
  Pair p;
  const int fd = p.server.s;
  CQNetInboundScope inbound(fd);
  ASSERT_TRUE(QNetIsInbound(fd));
  QNetClose(&p.server);
  EXPECT_FALSE(QNetIsInbound(fd));
}

// A server's framer refuses a request longer than MaxRequestBytes before
// reading its body (acknowledgement 2111), and one that would pass the
// shared budget (1331); the connection is closed either way, and the budget
// holds nothing afterwards. A client's framer reads the same message.
TEST(RequestLimits, TheServersFramerBoundsTheRequest) {
  QNetRequestLimits l;
  l.ulMaxRequestBytes = 1 << 20;
  l.ullMaxBufferedBytes = 100000;
  LimitsScope scope(l);
  struct Case {
    std::uint32_t length;
    std::uint32_t sent;
    std::uint32_t rc;
  } cases[] = {
      {(1 << 20) + 1, 0, QZ_TOO_LARGE_PACKET},
      {1 << 20, 1 << 20, QZ_SERVER_BUSY},          // needs 1 MiB - 64 KiB of the budget
      {150000, 150000, 0},                          // 128 KiB + 22 KiB past the free 64 KiB
      {65536, 65536, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Pair p;
    std::thread sender([&] {
      std::string body = U32(c.length) + U32(0) + std::string(c.sent > 4 ? c.sent - 4 : 0, 'b');
      QNetWriteStream(&p.client, body.data(), static_cast<std::uint32_t>(body.size()));
    });
    std::uint32_t rc = 0;
    {
      CQNetInboundScope inbound(p.server.s);
      CNetMng m(&p.server);
      rc = m.RealRecvData();
      EXPECT_EQ(rc, c.rc);
      if (rc != 0) {
        EXPECT_EQ(m.m_pSocket->s, 0);
        p.server.s = 0;  // closed by the framer
      }
    }
    sender.join();
    if (c.rc != 0) {
      EXPECT_EQ(ReadAll(&p.client), U32(c.rc));
    }
    EXPECT_EQ(QNetRequestBytesTaken(), 0u);
  }
  // A client reads a message of any length up to the framer's own maximum.
  Pair p;
  std::thread sender([&] {
    std::string body = U32(2 << 20) + U32(0) + std::string((2 << 20) - 4, 'c');
    QNetWriteStream(&p.client, body.data(), static_cast<std::uint32_t>(body.size()));
  });
  CNetMng m(&p.server);
  EXPECT_EQ(m.RealRecvData(), 0u);
  sender.join();
}

// On a connection a server serves, a length word of 0 is a message without
// a body (the shutdown probe a client sends after a failed read is one):
// the read succeeds, the compress option stays, every item gives 1102 and
// the connection stays open for the answer. A length word of 1 to 3 leaves
// no room for the compress flag: the connection is closed without a byte.
TEST(RequestLimits, TheServersFramerReadsAMessageWithoutABody) {
  struct Case {
    std::string bytes;
    std::uint32_t rc;
  } cases[] = {
      {U32(0), 0},
      {U32(1) + "a", QZ_NET_SHORT_MESSAGE},
      {U32(3) + "abc", QZ_NET_SHORT_MESSAGE},
      {U32(4) + U32(1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qztest::Hex(c.bytes));
    Pair p;
    ASSERT_EQ(QNetWriteStream(&p.client, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), 0u);
    CQNetInboundScope inbound(p.server.s);
    CNetMng m(&p.server);
    m.SetCompressOption(7);
    EXPECT_EQ(m.RealRecvData(), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(m.m_pSocket->s, 0);
      p.server.s = 0;  // closed by the framer
      EXPECT_EQ(ReadAll(&p.client), "");
      continue;
    }
    EXPECT_EQ(m.m_bCompress, c.bytes.size() == 4 ? 7 : 1);
    std::uint32_t ul = 0;
    EXPECT_EQ(m.GetULONG(&ul), static_cast<std::uint32_t>(QZ_NET_SHORT_MESSAGE));
    EXPECT_NE(m.m_pSocket->s, 0);
  }
}

// Received files: new ones are 0600; a plain file over the limit is refused
// by its length, a segmented or packed one once it passes it (also what it
// unpacks to), with nothing left on disk; a sender that keeps restarting a
// file is not followed for ever.
TEST(RequestLimits, ReceivedFilesAreBoundedAndPrivate) {
  qztest::TempDir dir;
  const std::string out = dir.file("out");
  struct Case {
    const char* name;
    std::string wire;
    std::uint64_t limit;
    std::uint32_t rc;
  };
  std::string chunks;
  for (int i = 0; i < 3; ++i) chunks += "  100" + std::string(100, 'z');
  std::string restarts;
  // Each attempt: the mode word, then the abort.
  for (int i = 0; i <= kQNetMaxFileRestarts; ++i) restarts += U32(2) + "   -1";
  const Case cases[] = {
      {"plain within", U32(1) + U32(10) + std::string(10, 'a'), 10, 0},
      {"plain over", U32(1) + U32(11) + std::string(11, 'a'), 10, QZ_TOO_LARGE_PACKET},
      {"segments over", U32(1) + U32(kQNetSegmented) + U32(6) + "aaaaaa" + U32(6) + "aaaaaa" + U32(0), 10,
       QZ_TOO_LARGE_PACKET},
      {"chunks over", U32(2) + chunks + "    0", 250, QZ_TOO_LARGE_PACKET},
      {"chunks within", U32(2) + chunks + "    0", 300, 0},
      {"endless restarts", restarts, 1000, QZ_COMPRESS_FAILED},
      {"restarted once", U32(2) + "   -1" + U32(1) + U32(3) + "abc", 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(out.c_str());
    Pair p;
    ASSERT_EQ(QNetWriteStream(&p.client, c.wire.data(), static_cast<std::uint32_t>(c.wire.size())), 0u);
    EXPECT_EQ(QNetRecvFile(&p.server, out.c_str(), c.limit), c.rc);
    struct stat st;
    if (c.rc == 0) {
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_NE(stat(out.c_str(), &st), 0);
    }
  }

  // Packed: 1 MiB of zeros travels small and unpacks past a limit of 64 KiB.
  qztest::WriteFile(dir.file("zeros"), std::string(1 << 20, '\0'));
  for (std::uint64_t limit : {std::uint64_t{1} << 16, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(limit);
    unlink(out.c_str());
    Pair p;
    std::thread sender([&] { EXPECT_EQ(QNetSendFileWithCompress(&p.client, dir.file("zeros").c_str()), 0u); });
    const std::uint32_t rc = QNetRecvFileWithUnCompress(&p.server, out.c_str(), limit);
    sender.join();
    struct stat st;
    if (limit == (1 << 16)) {
      EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_TOO_LARGE_PACKET));
      EXPECT_NE(stat(out.c_str(), &st), 0);
    } else {
      EXPECT_EQ(rc, 0u);
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 1 << 20);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }

  // On a server's connection the framer holds files to MaxReceivedFileBytes
  // as well as to its caller's limit.
  QNetRequestLimits l;
  l.ullMaxFileBytes = 5;
  LimitsScope scope(l);
  for (std::uint64_t callers : {std::uint64_t{0}, std::uint64_t{100}}) {
    unlink(out.c_str());
    Pair p;
    const std::string wire = U32(1) + U32(6) + "abcdef";
    ASSERT_EQ(QNetWriteStream(&p.client, wire.data(), static_cast<std::uint32_t>(wire.size())), 0u);
    CQNetInboundScope inbound(p.server.s);
    CNetMng m(&p.server);
    EXPECT_EQ(m.GetFile(out.c_str(), callers), static_cast<std::uint32_t>(QZ_TOO_LARGE_PACKET));
  }
}

}  // namespace
