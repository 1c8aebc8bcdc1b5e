#include "common/net/netmng.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/net/net_testing.h"
#include "common/net/qznet.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

using nettest::Bytes;
using nettest::Pair;

std::string Drain(_jxsocket* s) {
  std::string out;
  char c;
  while (QNetReadStream(s, &c, 1) == 0) out.push_back(c);
  return out;
}

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// Sends what compose() puts into a framer on the pair's client side and
// returns the bytes that arrive.
template <typename F>
std::string Wire(F compose) {
  Pair p;
  {
    CNetMng m(&p.client);
    compose(m);
  }
  QNetClose(&p.client);
  return Drain(&p.server);
}

TEST(NetMng, EmptyMessagesGolden) {
  EXPECT_EQ(Wire([](CNetMng& m) {
              ASSERT_EQ(m.SendCommand(10130), 0u);
              ASSERT_EQ(m.RealSendData(), 0u);
            }),
            "10130" + Bytes({0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Wire([](CNetMng& m) {
              m.SetCompressOption(1);
              ASSERT_EQ(m.SendCommand(9001), 0u);
              ASSERT_EQ(m.RealSendData(), 0u);
            }),
            " 9001" + Bytes({0, 0, 0, 4, 0, 0, 0, 1}));
  EXPECT_EQ(Wire([](CNetMng& m) {
              m.SetCompressOption(1);
              ASSERT_EQ(m.RealSendData(), 0u);
            }),
            Bytes({0, 0, 0, 4, 0, 0, 0, 1}));
  // A framer whose message was already sent writes a lone zero length, and
  // cannot become a request any more.
  EXPECT_EQ(Wire([](CNetMng& m) {
              ASSERT_EQ(m.RealSendData(), 0u);
              EXPECT_EQ(m.SendCommand(1), 2000u);
              EXPECT_EQ(m.SendSBYTE('x'), 2000u);
              EXPECT_EQ(m.SendLPSBYTE("abc"), 2000u);
              ASSERT_EQ(m.RealSendData(), 0u);
            }),
            Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Acknowledgements straight on the socket.
  EXPECT_EQ(Wire([](CNetMng& m) {
              EXPECT_EQ(m.SendAck(0), 0);
              EXPECT_EQ(m.SendAck(1330), 1330);
              EXPECT_EQ(m.SendAck(-1), -1);
            }),
            Bytes({0, 0, 0, 0, 0, 0, 5, 0x32, 0xff, 0xff, 0xff, 0xff}));
}

// Every item type once, in a request.
void ComposeAllItems(CNetMng& m, std::uint32_t* ulongs, std::uint16_t* uwords) {
  m.SetCompressOption(1);
  ASSERT_EQ(m.SendCommand(9001), 0u);
  ASSERT_EQ(m.SendSBYTE('A'), 0u);
  ASSERT_EQ(m.SendUWORD(0x0102), 0u);
  ASSERT_EQ(m.SendULONG(0x01020304), 0u);
  ASSERT_EQ(m.SendLPSBYTE("abc"), 0u);
  ASSERT_EQ(m.SendLPSBYTE(""), 0u);
  ASSERT_EQ(m.SendLPSBYTE(nullptr), 0u);
  ASSERT_EQ(m.SendData("xyz", 3, 1), 0u);
  ASSERT_EQ(m.SendData(nullptr, 3, 3), 0u);
  ASSERT_EQ(m.SendLPULONG(2, ulongs), 0u);
  ASSERT_EQ(m.SendLPUWORD(2, uwords), 0u);
  ASSERT_EQ(m.SendSessionInfo("KEY", "u1"), 0u);
  EXPECT_EQ(m.SendSAAck(77), 77u);
  ASSERT_EQ(m.RealSendData(), 0u);
}

const std::string kAllItemsWire =
    " 9001" + Bytes({0, 0, 0, 0x88}) + Bytes({0, 0, 0, 1}) +  // length 136, compressed
    "A" + Bytes({1, 2}) + Bytes({1, 2, 3, 4}) +                // SBYTE, UWORD, ULONG
    Bytes({0, 0, 0, 4}) + std::string("abc\0", 4) +            // "abc"
    Bytes({0, 0, 0, 0}) + Bytes({0, 0, 0, 0}) +                // "" and null
    Bytes({0, 0, 0, 1, 0, 0, 0, 3}) + "xyz" +                  // block of one 3-byte record
    Bytes({0, 0, 0, 0}) +                                      // block without data
    Bytes({0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 1, 0x0a, 0x0b, 0x0c, 0x0d}) +  // ULONG array
    Bytes({0, 0, 0, 2, 0, 0, 0, 4, 0, 1, 0xbe, 0xef}) +                    // UWORD array
    "KEY" + Zeros(48) + "u1" + Zeros(9) +                      // session block
    Bytes({0, 0, 0, 77});                                      // acknowledgement item

TEST(NetMng, RequestWithEveryItemGoldenAndReadBack) {
  std::uint32_t ulongs[2] = {1, 0x0A0B0C0D};
  std::uint16_t uwords[2] = {1, 0xBEEF};
  std::string wire = Wire([&](CNetMng& m) { ComposeAllItems(m, ulongs, uwords); });
  EXPECT_EQ(wire, kAllItemsWire);
  // The caller's arrays are left in wire order.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ulongs), 8),
            Bytes({0, 0, 0, 1, 0x0a, 0x0b, 0x0c, 0x0d}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uwords), 4), Bytes({0, 1, 0xbe, 0xef}));

  // The receiving side: code read by the dispatcher, the rest by the framer.
  Pair p;
  ASSERT_EQ(QNetWriteStream(&p.client, wire.data(), wire.size()), 0u);
  char code[6] = {};
  ASSERT_EQ(QNetReadStream(&p.server, code, 5), 0u);
  EXPECT_STREQ(code, " 9001");
  CNetMng m(&p.server);
  ASSERT_EQ(m.RealRecvData(), 0u);
  EXPECT_EQ(m.m_bCompress, 1);
  char c = 0;
  std::uint16_t uw = 0;
  std::uint32_t ul = 0;
  EXPECT_EQ(m.GetSBYTE(&c), 0u);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(m.GetUWORD(&uw), 0u);
  EXPECT_EQ(uw, 0x0102);
  EXPECT_EQ(m.GetULONG(&ul), 0u);
  EXPECT_EQ(ul, 0x01020304u);
  char* s = nullptr;
  EXPECT_EQ(m.GetLPSBYTE(&s), 0u);
  EXPECT_STREQ(s, "abc");
  VyFree(s);
  EXPECT_EQ(m.GetLPSBYTE(&s), 0u);
  EXPECT_EQ(s, nullptr);
  char buf[8] = "junk";
  EXPECT_EQ(m.GetLPSBYTE(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  void* data = nullptr;
  std::uint32_t count = 0;
  EXPECT_EQ(m.GetData(&data, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::memcmp(data, "xyz", 3), 0);
  VyFree(data);
  EXPECT_EQ(m.GetData(&data, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(data, nullptr);
  std::uint32_t* ua = nullptr;
  EXPECT_EQ(m.GetLPULONG(&ua, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ua[0], 1u);
  EXPECT_EQ(ua[1], 0x0A0B0C0Du);
  VyFree(ua);
  std::uint16_t* wa = nullptr;
  EXPECT_EQ(m.GetLPUWORD(&wa, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(wa[0], 1u);
  EXPECT_EQ(wa[1], 0xBEEFu);
  VyFree(wa);
  char key[kSessionKeySize];
  char user[kSessionUserSize];
  EXPECT_EQ(m.GetSessionInfo(key, user), 0u);
  EXPECT_EQ(std::string(key, sizeof key), "KEY" + Zeros(48));
  EXPECT_EQ(std::string(user, sizeof user), "u1" + Zeros(9));
  EXPECT_EQ(m.GetULONG(&ul), 0u);
  EXPECT_EQ(ul, 77u);
  EXPECT_EQ(m.GetSBYTE(&c), 1102u);  // nothing left
}

TEST(NetMng, SessionPairAndOversizedFields) {
  // A session key longer than its field is cut on the wire, never over-read.
  std::string longKey(80, 'k');
  std::string wire = Wire([&](CNetMng& m) {
    ASSERT_EQ(m.SendSessionInfo(longKey.c_str(), "user-name-too-long"), 0u);
    EXPECT_EQ(m.SendSessionInfo(nullptr, "u"), 1225u);
    EXPECT_EQ(m.SendSessionInfo("k", nullptr), 1225u);
    ASSERT_EQ(m.SendLPSBYTE(longKey.c_str()), 0u);
    ASSERT_EQ(m.SendLPSBYTE("me"), 0u);
    ASSERT_EQ(m.SendULONG(5), 0u);
    ASSERT_EQ(m.RealSendData(), 0u);
  });
  EXPECT_EQ(wire.substr(8, 62), std::string(51, 'k') + "user-name-t");

  Pair p;
  ASSERT_EQ(QNetWriteStream(&p.client, wire.data(), wire.size()), 0u);
  CNetMng m(&p.server);
  ASSERT_EQ(m.RealRecvData(), 0u);
  char key[kSessionKeySize];
  char user[kSessionUserSize];
  ASSERT_EQ(m.GetSessionInfo(key, user), 0u);
  // The string pair: a key longer than 51 bytes is cut to 50 characters and
  // the cursor still passes the whole item.
  ASSERT_EQ(m.GetSASessionInfo(key, user), 0u);
  EXPECT_EQ(std::string(key), std::string(50, 'k'));
  EXPECT_STREQ(user, "me");
  std::uint32_t ul = 0;
  EXPECT_EQ(m.GetULONG(&ul), 0u);
  EXPECT_EQ(ul, 5u);
}

TEST(NetMng, MalformedBodiesGiveErrorCodes) {
  const std::string one = Bytes({0, 0, 0, 1});
  struct Case {
    const char* name;
    std::string wire;  // length word, flag, payload
    std::uint32_t recvRc;
    std::uint32_t itemRc;  // of the item read named by 'item'
    char item;             // 's' string, 'b' buffer string, 'd' data, 'u' ULONG array,
                           // 'w' UWORD array, 'k' session block, 'l' ULONG
  };
  const Case cases[] = {
      {"string longer than message", Bytes({0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 9}) + "a", 0, 1102,
       's'},
      {"huge string length", Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}), 0, 1102, 'b'},
      {"block count with size 0", Bytes({0, 0, 0, 12, 0, 0, 0, 0}) + one + Bytes({0, 0, 0, 0}), 0,
       2000, 'd'},
      {"block size past the end", Bytes({0, 0, 0, 13, 0, 0, 0, 0}) + one +
           Bytes({0x7f, 0xff, 0xff, 0xff}) + "x",
       0, 1102, 'd'},
      {"block count without size", Bytes({0, 0, 0, 8, 0, 0, 0, 0}) + one, 0, 1102, 'd'},
      {"ULONG array size not 4 x count", Bytes({0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4}) +
           Bytes({0, 0, 0, 1}),
       0, 1102, 'u'},
      {"ULONG array count overflowing", Bytes({0, 0, 0, 16, 0, 0, 0, 0, 0x40, 0, 0, 1, 0, 0, 0, 4}) +
           Bytes({0, 0, 0, 1}),
       0, 1102, 'u'},
      {"UWORD array size odd", Bytes({0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3}) + "abc", 0,
       1102, 'w'},
      {"session block short", Bytes({0, 0, 0, 0x40, 0, 0, 0, 0}) + Zeros(60), 0, 1102, 'k'},
      {"body shorter than the flag", Bytes({0, 0, 0, 2, 0, 0}), 1102, 1102, 'l'},
      {"length 0", Bytes({0, 0, 0, 0}), 0, 1102, 'l'},
      {"length above the limit", Bytes({0x05, 0xf5, 0xe1, 0x01}), 2000, 1102, 'l'},
      {"length word all ones", Bytes({0xff, 0xff, 0xff, 0xff}), 2000, 1102, 'l'},
      {"body cut short", Bytes({0x05, 0xf5, 0xe1, 0x00, 0, 0, 0, 0}) + "abc", 1101, 1102, 'l'},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_EQ(QNetWriteStream(&p.client, c.wire.data(), c.wire.size()), 0u);
    QNetClose(&p.client);
    CNetMng m(&p.server);
    m.SetCompressOption(1);
    EXPECT_EQ(m.RealRecvData(), c.recvRc) << c.name;
    std::uint32_t rc = 0;
    void* v = nullptr;
    std::uint32_t count = 99;
    char buf[4];
    char key[kSessionKeySize];
    char user[kSessionUserSize];
    std::uint32_t ul = 0;
    switch (c.item) {
      case 's': {
        char* s = nullptr;
        rc = m.GetLPSBYTE(&s);
        EXPECT_EQ(s, nullptr) << c.name;
        break;
      }
      case 'b': rc = m.GetLPSBYTE(buf, sizeof buf); break;
      case 'd': rc = m.GetData(&v, &count); break;
      case 'u': rc = m.GetLPULONG(reinterpret_cast<std::uint32_t**>(&v), &count); break;
      case 'w': rc = m.GetLPUWORD(reinterpret_cast<std::uint16_t**>(&v), &count); break;
      case 'k': rc = m.GetSessionInfo(key, user); break;
      default: rc = m.GetULONG(&ul); break;
    }
    EXPECT_EQ(rc, c.itemRc) << c.name;
    EXPECT_EQ(v, nullptr) << c.name;
    if (std::string(c.name) == "length 0") {
      EXPECT_EQ(m.m_bCompress, 1) << "flag kept";
    }
    VyFree(v);
    p.server.s = 0;  // closed by the framer or by the pair's client side
    QNetClose(m.m_pSocket);
  }
}

TEST(NetMng, FilesInBothModes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("hello"), "hello");
  qztest::WriteFile(dir.file("empty"), "");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + "\n";
  qztest::WriteFile(dir.file("big"), big);

  // Mode 1 and mode 2 golden bytes; the option chooses the mode.
  std::string wire = Wire([&](CNetMng& m) {
    ASSERT_EQ(m.SendFile(dir.file("hello").c_str()), 0u);
    ASSERT_EQ(m.SendFileWithOption(dir.file("hello").c_str()), 0u);
    m.SetCompressOption(1);
    ASSERT_EQ(m.SendFileWithOption(dir.file("empty").c_str()), 0u);
    EXPECT_EQ(m.SendFile(dir.file("missing").c_str()), 6003u);
  });
  EXPECT_EQ(wire, Bytes({0, 0, 0, 1, 0, 0, 0, 5}) + "hello" + Bytes({0, 0, 0, 1, 0, 0, 0, 5}) +
                      "hello" + Bytes({0, 0, 0, 2}) +
                      std::string("   10\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
                                  "    2\x03\x00"
                                  "    8\x00\x00\x00\x00\x00\x00\x00\x00"
                                  "    0",
                                  40));

  // Mode 2 of a larger file: the chunks joined are a valid gzip file.
  wire = Wire([&](CNetMng& m) { ASSERT_EQ(m.SendFileCompress(dir.file("big").c_str()), 0u); });
  ASSERT_EQ(wire.substr(0, 4), Bytes({0, 0, 0, 2}));
  std::string joined;
  std::size_t pos = 4;
  for (;;) {
    ASSERT_LE(pos + 5, wire.size());
    long n = std::strtol(wire.substr(pos, 5).c_str(), nullptr, 10);
    pos += 5;
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 16384);
    if (n == 0) break;
    joined += wire.substr(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(pos, wire.size());
  qztest::WriteFile(dir.file("joined.gz"), joined);
  EXPECT_EQ(std::system(("gzip -t '" + dir.file("joined.gz") + "'").c_str()), 0);

  // Round trips through the receiving framer in both modes.
  for (int compress : {0, 1}) {
    Pair p;
    std::thread sender([&] {
      CNetMng m(&p.client);
      m.SetCompressOption(compress);
      EXPECT_EQ(m.SendFileWithOption(dir.file("big").c_str()), 0u);
      EXPECT_EQ(m.SendFileDontCareCompress(dir.file("joined.gz").c_str()), 0u);
    });
    CNetMng r(&p.server);
    r.SetCompressOption(compress);
    EXPECT_EQ(r.GetFileWithOption(dir.file("out").c_str()), 0u);
    EXPECT_EQ(r.GetFile(dir.file("out.gz").c_str()), 0u);
    sender.join();
    EXPECT_EQ(qztest::ReadFile(dir.file("out")), big) << compress;
    EXPECT_EQ(qztest::ReadFile(dir.file("out.gz")), joined) << compress;
  }
}

TEST(NetMng, ChunkAbortFallsBackAndOversizedChunkFails) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    std::string wire;
    std::uint32_t rc;
    std::string content;
  };
  const Case cases[] = {
      {"abort then mode 1", Bytes({0, 0, 0, 2}) + "    4gzip   -1" + Bytes({0, 0, 0, 1, 0, 0, 0, 4}) +
           "full",
       0, "full"},
      {"oversized chunk", Bytes({0, 0, 0, 2}) + "    4gzip16385", 6012, "<none>"},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_EQ(QNetWriteStream(&p.client, c.wire.data(), c.wire.size()), 0u);
    CNetMng m(&p.server);
    std::string out = dir.file("out");
    EXPECT_EQ(m.GetFile(out.c_str()), c.rc) << c.name;
    std::string got = qztest::ReadFile(out);
    if (c.content == "<none>") {
      EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name;
    } else {
      EXPECT_EQ(got, c.content) << c.name;
    }
  }
}

// A server that reads one request, and answers the shutdown probe on the
// next connection with the given acknowledgement.
struct ProbeServer {
  nettest::Listener listener;
  std::string probeBytes;
  std::thread thread;
  explicit ProbeServer(int ack) {
    thread = std::thread([this, ack] {
      _jxsocket first = listener.Accept();
      char req[13];
      QNetReadStream(&first, req, sizeof req);
      QNetClose(&first);  // drops the request without an answer
      _jxsocket second = listener.Accept();
      char probe[9];
      if (QNetReadStream(&second, probe, 9) == 0) probeBytes.assign(probe, 9);
      unsigned char answer[16] = {static_cast<unsigned char>(ack >> 24),
                                  static_cast<unsigned char>(ack >> 16),
                                  static_cast<unsigned char>(ack >> 8),
                                  static_cast<unsigned char>(ack), 0, 0, 0, 8};
      QNetWriteStream(&second, answer, 16);  // ack, then a reply of one empty string
      QNetClose(&second);
    });
  }
  ~ProbeServer() {
    if (thread.joinable()) thread.join();
  }
};

TEST(NetMng, ShutdownProbe) {
  for (int ack : {1330, 0}) {
    ProbeServer server(ack);
    CNetMng m;
    ASSERT_EQ(m.SocketConnect("127.0.0.1", server.listener.port()), 0u);
    EXPECT_STREQ(m.m_szServerIP, "127.0.0.1");
    EXPECT_EQ(m.m_ulServerPort, server.listener.port());
    ASSERT_EQ(m.SendCommand(9001), 0u);
    ASSERT_EQ(m.RealSendData(), 0u);
    // A failed read becomes 1330 only when the server says it shuts down.
    EXPECT_EQ(m.GetAck(1), ack == 1330 ? 1330 : 1101);
    EXPECT_EQ(m.SocketClose(), 0u);
    server.thread.join();
    EXPECT_EQ(server.probeBytes, "10130" + Bytes({0, 0, 0, 0}));
  }
  // A framer on an accepted socket has no server to ask.
  Pair p;
  QNetClose(&p.client);
  CNetMng m(&p.server);
  EXPECT_EQ(m.GetAck(1), 1101);
  EXPECT_EQ(m.m_pSocket->s, 0);
  p.server.s = 0;
  EXPECT_EQ(m.SSLFree(), 0);
}

TEST(NetMng, ClientRequestReplyExchange) {
  nettest::Listener listener;
  std::thread server([&] {
    _jxsocket s = listener.Accept();
    char code[5];
    ASSERT_EQ(QNetReadStream(&s, code, 5), 0u);
    CNetMng m(&s);
    ASSERT_EQ(m.RealRecvData(), 0u);
    char key[kSessionKeySize];
    char user[kSessionUserSize];
    ASSERT_EQ(m.GetSASessionInfo(key, user), 0u);
    std::uint32_t n = 0;
    ASSERT_EQ(m.GetULONG(&n), 0u);
    EXPECT_EQ(m.SendAck(0), 0);
    ASSERT_EQ(m.SendLPSBYTE((std::string(key) + "/" + user).c_str()), 0u);
    ASSERT_EQ(m.SendULONG(n + 1), 0u);
    ASSERT_EQ(m.RealSendData(), 0u);
    EXPECT_EQ(m.SocketClose(), 0u);
  });
  CNetMng c;
  ASSERT_EQ(c.SocketConnect("127.0.0.1", listener.port()), 0u);
  c.SetCompressOption(1);
  ASSERT_EQ(c.SendCommand(20001), 0u);
  ASSERT_EQ(c.SendLPSBYTE("session"), 0u);
  ASSERT_EQ(c.SendLPSBYTE("member"), 0u);
  ASSERT_EQ(c.SendULONG(41), 0u);
  ASSERT_EQ(c.RealSendData(), 0u);
  EXPECT_EQ(c.GetAck(1), 0);
  ASSERT_EQ(c.RealRecvData(), 0u);
  // The server's framer took the request's flag and wrote it into its reply.
  EXPECT_EQ(c.m_bCompress, 1);
  char* text = nullptr;
  ASSERT_EQ(c.GetLPSBYTE(&text), 0u);
  EXPECT_STREQ(text, "session/member");
  VyFree(text);
  std::uint32_t n = 0;
  ASSERT_EQ(c.GetULONG(&n), 0u);
  EXPECT_EQ(n, 42u);
  EXPECT_EQ(c.SocketClose(), 0u);
  server.join();
}

// Sends what send() writes on the client side of a pair and returns the
// bytes that arrive.
template <typename F>
std::string WireOf(F send) {
  Pair p;
  send(&p.client);
  QNetClose(&p.client);
  return Drain(&p.server);
}

TEST(NetMng, AnItemThatCannotGoInSpoilsTheMessage) {
  // A count no message can hold is refused before the array is touched; the
  // message it leaves out of is never sent.
  std::uint32_t few[1] = {7};
  std::uint16_t words[1] = {7};
  std::string big(16, 'b');
  struct Case {
    const char* name;
    std::uint32_t (*second)(CNetMng&, std::uint32_t*, std::uint16_t*);
  };
  const Case cases[] = {
      {"ULONG array", [](CNetMng& m, std::uint32_t* a, std::uint16_t*) {
         return m.SendLPULONG(kNetMngMaxMessage, a);
       }},
      {"UWORD array", [](CNetMng& m, std::uint32_t*, std::uint16_t* w) {
         return m.SendLPUWORD(kNetMngMaxMessage, w);
       }},
      {"data block", [](CNetMng& m, std::uint32_t* a, std::uint16_t*) {
         return m.SendData(a, kNetMngMaxMessage + 1, 1);
       }},
  };
  for (const Case& c : cases) {
    for (bool request : {true, false}) {
      std::string wire = Wire([&](CNetMng& m) {
        if (request) {
          ASSERT_EQ(m.SendCommand(9001), 0u);
        }
        ASSERT_EQ(m.SendULONG(1), 0u);
        EXPECT_EQ(c.second(m, few, words), 2000u) << c.name;
        // Later items append nothing and report the kept failure.
        EXPECT_EQ(m.SendULONG(3), 2000u);
        EXPECT_EQ(m.SendLPSBYTE(big.c_str()), 2000u);
        EXPECT_EQ(m.SendSBYTE('x'), 2000u);
        EXPECT_EQ(m.SendSAAck(5), 2000u);
        EXPECT_EQ(m.RealSendData(), 2000u) << c.name;
        EXPECT_EQ(m.RealSendData(), 2000u) << "and stays so";
        // The socket stays open: the caller decides what to tell the peer.
        EXPECT_NE(m.m_pSocket->s, 0);
      });
      EXPECT_EQ(wire, "") << c.name << (request ? " request" : " reply");
    }
  }
  EXPECT_EQ(few[0], 7u) << "the refused array was not touched";

  // A call refused for its arguments appends nothing and spoils nothing.
  std::string wire = Wire([&](CNetMng& m) {
    EXPECT_EQ(m.SendSessionInfo(nullptr, "u"), 1225u);
    ASSERT_EQ(m.SendULONG(9), 0u);
    ASSERT_EQ(m.RealSendData(), 0u);
  });
  EXPECT_EQ(wire, Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9}));
}

#ifdef QZ_FAULT_INJECTION

TEST(NetMng, SecondItemFailingToAppendReachesNoPeer) {
  nettest::Listener listener;
  std::uint32_t peerRc = 0;
  std::string peerGot;
  std::thread server([&] {
    _jxsocket s = listener.Accept();
    char c;
    while (QNetReadStream(&s, &c, 1) == 0) peerGot.push_back(c);
    s.s = 0;  // closed by the failed read
    CNetMng m(&s);
    peerRc = m.RealRecvData();
  });
  CNetMng c;
  ASSERT_EQ(c.SocketConnect("127.0.0.1", listener.port()), 0u);
  ASSERT_EQ(c.SendCommand(20001), 0u);
  ASSERT_EQ(c.SendULONG(1), 0u);
  {
    // The string's growth of the message is refused: neither its length nor
    // its text goes in, and nothing after it.
    QZFaultScope fault(QZFault::kAlloc, 1);
    EXPECT_EQ(c.SendLPSBYTE("second item"), 2000u);
    EXPECT_TRUE(fault.Fired());
  }
  EXPECT_EQ(c.SendULONG(3), 2000u);
  EXPECT_EQ(c.SendLPSBYTE("third"), 2000u);
  EXPECT_EQ(c.RealSendData(), 2000u);
  EXPECT_EQ(c.SocketClose(), 0u);
  server.join();
  EXPECT_EQ(peerGot, "");
  EXPECT_EQ(peerRc, static_cast<std::uint32_t>(QZ_ERROR_INVALID_SOCKET));
}

TEST(NetMng, EveryAllocationFailureWhileComposingSendsNothing) {
  // The allocations of building a framer and composing every item, failed
  // one after the other: each run returns 2000 and the peer gets nothing,
  // until the run that gets through sends the golden message.
  for (unsigned n = 1;; ++n) {
    ASSERT_LT(n, 100u);
    bool fired = false;
    std::uint32_t rc = 0;
    std::uint32_t ulongs[2] = {1, 0x0A0B0C0D};
    std::uint16_t uwords[2] = {1, 0xBEEF};
    std::string wire = WireOf([&](_jxsocket* s) {
      QZFaultScope fault(QZFault::kAlloc, n);
      CNetMng m(s);
      m.SetCompressOption(1);
      std::uint32_t rcs[] = {m.SendCommand(9001), m.SendSBYTE('A'), m.SendUWORD(0x0102),
                             m.SendULONG(0x01020304), m.SendLPSBYTE("abc"), m.SendLPSBYTE(""),
                             m.SendLPSBYTE(nullptr), m.SendData("xyz", 3, 1),
                             m.SendData(nullptr, 3, 3), m.SendLPULONG(2, ulongs),
                             m.SendLPUWORD(2, uwords), m.SendSessionInfo("KEY", "u1")};
      rc = m.SendSAAck(77);
      fired = fault.Fired();
      // Once one item failed, every later one reports the same failure.
      bool failed = false;
      for (std::uint32_t r : rcs) {
        if (failed) {
          EXPECT_EQ(r, 2000u) << n;
        }
        failed = failed || r != 0;
      }
      EXPECT_EQ(failed || rc == 2000u, fired) << n;
      rc = m.RealSendData();
    });
    if (!fired) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(wire, kAllItemsWire);
      EXPECT_GT(n, 10u) << "every item allocated";
      break;
    }
    EXPECT_EQ(rc, 2000u) << n;
    EXPECT_EQ(wire, "") << n;
  }
}

TEST(NetMng, ShortWriteOfTheMessageClosesTheConnection) {
  Pair p;
  CNetMng m(&p.client);
  ASSERT_EQ(m.SendLPSBYTE("a reply long enough to be cut in two"), 0u);
  ASSERT_EQ(m.SendULONG(42), 0u);
  std::uint32_t rc = 0;
  {
    QZFaultScope fault(QZFault::kWrite, 1);
    rc = m.RealSendData();
    EXPECT_TRUE(fault.Fired());
  }
  EXPECT_EQ(rc, static_cast<std::uint32_t>(EPIPE));
  EXPECT_EQ(m.m_pSocket->s, 0) << "the framer closed its connection";
  p.client.s = 0;
  // The peer sees a message cut short, never a whole one.
  CNetMng r(&p.server);
  EXPECT_EQ(r.RealRecvData(), static_cast<std::uint32_t>(QZ_NET_PEER_CLOSED));
  std::uint32_t ul = 0;
  EXPECT_EQ(r.GetULONG(&ul), static_cast<std::uint32_t>(QZ_NET_SHORT_MESSAGE));
  p.server.s = 0;
  QNetClose(r.m_pSocket);
  // The framer keeps its buffer; without a connection nothing more goes out.
  EXPECT_EQ(m.RealSendData(), static_cast<std::uint32_t>(QZ_ERROR_INVALID_SOCKET));
}

TEST(NetMng, OutOfMemoryWhileReceiving) {
  std::uint32_t ulongs[2] = {1, 2};
  std::uint16_t uwords[2] = {3, 4};
  const std::string wire = Wire([&](CNetMng& m) {
    ASSERT_EQ(m.SendLPSBYTE("text"), 0u);
    ASSERT_EQ(m.SendData("xyz", 3, 1), 0u);
    ASSERT_EQ(m.SendLPULONG(2, ulongs), 0u);
    ASSERT_EQ(m.SendLPUWORD(2, uwords), 0u);
    ASSERT_EQ(m.RealSendData(), 0u);
  });
  // Which read's allocation fails: 1 the body, 2 to 5 the items in turn.
  for (unsigned n = 1; n <= 5; ++n) {
    Pair p;
    ASSERT_EQ(QNetWriteStream(&p.client, wire.data(), wire.size()), 0u);
    CNetMng m(&p.server);
    QZFaultScope fault(QZFault::kAlloc, n);
    std::uint32_t rc = m.RealRecvData();
    if (n == 1) {
      EXPECT_EQ(rc, 2000u);
      EXPECT_EQ(m.m_pSocket->s, 0) << "the rest of the stream cannot be trusted";
      p.server.s = 0;
      continue;
    }
    ASSERT_EQ(rc, 0u);
    // The items before the failing one arrive; the failing one gives 2000
    // and no block (the caller stops there).
    char* s = nullptr;
    void* d = nullptr;
    std::uint32_t* ua = nullptr;
    std::uint16_t* wa = nullptr;
    std::uint32_t count = 0;
    const std::uint32_t want[] = {n == 2 ? 2000u : 0u, n == 3 ? 2000u : 0u, n == 4 ? 2000u : 0u,
                                  n == 5 ? 2000u : 0u};
    EXPECT_EQ(m.GetLPSBYTE(&s), want[0]);
    EXPECT_EQ(s == nullptr, n == 2);
    if (n > 2) {
      EXPECT_EQ(m.GetData(&d, &count), want[1]);
      EXPECT_EQ(d == nullptr, n == 3);
    }
    if (n > 3) {
      EXPECT_EQ(m.GetLPULONG(&ua, &count), want[2]);
      EXPECT_EQ(ua == nullptr, n == 4);
    }
    if (n > 4) {
      EXPECT_EQ(m.GetLPUWORD(&wa, &count), want[3]);
      EXPECT_EQ(wa, nullptr);
    }
    EXPECT_TRUE(fault.Fired());
    VyFree(s);
    VyFree(d);
    VyFree(ua);
    VyFree(wa);
  }
}

#endif

TEST(NetMng, ConnectRefusedIsReported) {
  std::uint32_t port;
  {
    nettest::Listener l;
    port = l.port();
  }
  CNetMng m;
  EXPECT_EQ(m.SocketConnect("127.0.0.1", port), 10061u);
  EXPECT_EQ(m.m_pSocket->s, 0);
  EXPECT_STREQ(m.m_szServerIP, "");
  EXPECT_EQ(m.RealSendData(), 4007u);
}

}  // namespace
