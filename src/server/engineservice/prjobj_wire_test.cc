// The 48-byte moved-item record and its counted block, both ways, as bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "server/engineservice/prjobj_wire.h"

namespace {

using namespace qzengsvc;

// The loop variable is unsigned so that a byte such as 0xee gives the indexes 14 and 14; as a
// signed char it could shift to a negative index.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Two digits make one byte, so "0060" gives 0x00 0x60. An odd last digit is dropped.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// snprintf cuts each text to 10 characters and terminates it, so a record built here is always
// well formed; a test that needs an unterminated field overwrites it afterwards.
VY_PRJOBJ Obj(const char* svr, std::uint32_t item, const char* prjSvr, std::uint32_t prj, const char* fldrSvr,
              std::uint32_t fldr) {
  VY_PRJOBJ o{};
  std::snprintf(o.szSvrID, sizeof o.szSvrID, "%s", svr);
  o.ulItemID = item;
  std::snprintf(o.szPrjFldrSvrID, sizeof o.szPrjFldrSvrID, "%s", prjSvr);
  o.ulPrjFldrID = prj;
  std::snprintf(o.szFldrSvrID, sizeof o.szFldrSvrID, "%s", fldrSvr);
  o.ulFldrID = fldr;
  return o;
}

// "QZSVR00001", item 0x01020304, "PRJ", project folder 7, "F1", folder
// 0x0a0b0c0d: texts zero-filled to 11 bytes plus a zero pad, numbers
// big-endian.
const char* const kGolden =
    "515a535652303030303100" "00" "01020304"
    "50524a0000000000000000" "00" "00000007"
    "463100000000000000000000" "0a0b0c0d";

// Compares the texts as strings, so bytes behind a terminator and any padding in the struct do not
// count.
void ExpectSame(const VY_PRJOBJ& a, const VY_PRJOBJ& b) {
  EXPECT_STREQ(a.szSvrID, b.szSvrID);
  EXPECT_EQ(a.ulItemID, b.ulItemID);
  EXPECT_STREQ(a.szPrjFldrSvrID, b.szPrjFldrSvrID);
  EXPECT_EQ(a.ulPrjFldrID, b.ulPrjFldrID);
  EXPECT_STREQ(a.szFldrSvrID, b.szFldrSvrID);
  EXPECT_EQ(a.ulFldrID, b.ulFldrID);
}

TEST(PrjObjWire, OneRecordBothWaysGoldenBytes) {
  const VY_PRJOBJ obj = Obj("QZSVR00001", 0x01020304, "PRJ", 7, "F1", 0x0a0b0c0d);
  unsigned char wire[kPrjObjWireSize];
  // The fill makes a byte that PackPrjObj skips show up as ee in the comparison, which matters
  // most for the pads at offsets 11, 27 and 43.
  std::memset(wire, 0xee, sizeof wire);
  PackPrjObj(obj, wire);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(wire), sizeof wire)), kGolden);

  const std::string in = Unhex(kGolden);
  // UnpackPrjObj takes no length and reads at fixed offsets, so the input must be the full 48
  // bytes.
  ASSERT_EQ(in.size(), kPrjObjWireSize);
  VY_PRJOBJ back{};
  ASSERT_EQ(UnpackPrjObj(reinterpret_cast<const unsigned char*>(in.data()), &back), 0u);
  ExpectSame(back, obj);
}

TEST(PrjObjWire, TextWithoutItsZeroIsRefusedAndNeverWrittenWhole) {
  // Each text field in turn filled with 11 letters: no terminator inside.
  for (std::size_t at : {0u, 16u, 32u}) {
    SCOPED_TRACE(at);
    std::string in = Unhex(kGolden);
    // Exactly the 11 field bytes are overwritten and the pad behind them stays zero. A search for
    // the terminator that ran one byte too far would find that pad and wrongly accept the record.
    std::memset(in.data() + at, 'A', 11);
    // Starts with values in every field so that the reset on failure can be seen.
    VY_PRJOBJ out = Obj("x", 1, "y", 2, "z", 3);
    EXPECT_EQ(UnpackPrjObj(reinterpret_cast<const unsigned char*>(in.data()), &out),
              static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    // With the bad text at 16 or 32 the first text has already been copied when the failure is
    // found, so an empty szSvrID proves that it was cleared again.
    EXPECT_STREQ(out.szSvrID, "");
    EXPECT_EQ(out.ulItemID, 0u);
  }
  // A record whose field was filled to the last byte goes out cut to its
  // ten characters, zero-terminated.
  VY_PRJOBJ full = Obj("", 1, "", 2, "", 3);
  std::memset(full.szSvrID, 'B', sizeof full.szSvrID);
  unsigned char wire[kPrjObjWireSize];
  PackPrjObj(full, wire);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(wire), 12)), "4242424242424242424200" "00");
}

// A server framer that has received one message of the given payload.
struct Received {
  // The framer reads from fd[0]; the payload is written into fd[1].
  int fd[2] = {-1, -1};
  std::unique_ptr<CNetMng> net;
  explicit Received(const std::string& payload) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
    auto u32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    // The length word counts the compress flag and the payload but not itself: a payload of 4
    // bytes is announced as 8. The flag 0 marks the message as plain.
    const std::string msg = u32(static_cast<std::uint32_t>(4 + payload.size())) + u32(0) + payload;
    EXPECT_EQ(write(fd[1], msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    _jxsocket s;
    s.s = fd[0];
    net = std::make_unique<CNetMng>(&s);
    // The whole message has to be received before GetPrjObjs can take items from it.
    EXPECT_EQ(net->RealRecvData(), 0u);
  }
  ~Received() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

TEST(PrjObjWire, CountedBlockFromTheMessage) {
  const std::string rec = Unhex(kGolden);
  // Hex position 24 is byte 12, the start of ulItemID, and its 8 digits are the 4 bytes of the
  // number; 0x63 is 99.
  const std::string second = Unhex(std::string(kGolden).replace(24, 8, "00000063"));  // item 99
  // In the good block 0x60 is 96, twice 48. The case with 0x61 carries an extra byte so that the
  // message really holds 97 bytes and only the size check can refuse it. The case of 0x10000000
  // records has size 0, which a 32-bit product would accept.
  struct Case {
    const char* what;
    std::string payload;
    std::uint32_t rc;
    std::vector<std::uint32_t> items;
  } const cases[] = {
      {"no records", Unhex("00000000"), 0, {}},
      {"two records", Unhex("00000002" "00000060") + rec + second, 0, {0x01020304, 99}},
      {"size one short of 48 x count", Unhex("00000002" "0000005f") + rec + second, QZ_OUT_OF_RANGE, {}},
      {"size one above 48 x count", Unhex("00000002" "00000061") + rec + second + "x", QZ_OUT_OF_RANGE, {}},
      {"a count whose 48 x passes 32 bits", Unhex("10000000" "00000000"), QZ_OUT_OF_RANGE, {}},
      {"the message ends inside the block", Unhex("00000002" "00000060") + rec, QZ_NET_SHORT_MESSAGE, {}},
      {"no size after the count", Unhex("00000001"), QZ_NET_SHORT_MESSAGE, {}},
      {"a text overrunning its field", Unhex("00000001" "00000030") + std::string(11, 'A') + rec.substr(11),
       QZ_INVALID_VALUE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Received r(c.payload);
    // The old record must be gone after every case, including the empty block and the failures.
    std::vector<VY_PRJOBJ> got{Obj("old", 1, "", 0, "", 0)};
    EXPECT_EQ(GetPrjObjs(*r.net, &got), c.rc);
    std::vector<std::uint32_t> ids;
    for (const VY_PRJOBJ& o : got) ids.push_back(o.ulItemID);
    EXPECT_EQ(ids, c.items);
    // Only the block of two records gets here. The fields behind the item id of the second record
    // show that reading stayed aligned past the first 48 bytes.
    if (c.rc == 0 && got.size() == 2) {
      EXPECT_STREQ(got[1].szFldrSvrID, "F1");
      EXPECT_EQ(got[1].ulPrjFldrID, 7u);
      EXPECT_EQ(got[1].ulFldrID, 0x0a0b0c0du);
    }
  }
}

TEST(PrjObjWire, CountedBlockIntoTheMessageGoldenBytes) {
  const VY_PRJOBJ two[] = {Obj("QZSVR00001", 0x01020304, "PRJ", 7, "F1", 0x0a0b0c0d),
                           Obj("QZSVR00001", 99, "PRJ", 7, "F1", 0x0a0b0c0d)};
  const std::string second = std::string(kGolden).replace(24, 8, "00000063");
  // A null list with count 2 must send the count 0, since a count of 2 without records would make
  // the reader expect a block.
  struct Case {
    const char* what;
    const VY_PRJOBJ* objs;
    std::uint32_t count;
    std::string hex;
  } const cases[] = {
      {"none", nullptr, 0, "00000000"},
      {"a count without records", nullptr, 2, "00000000"},
      {"two", two, 2, std::string("00000002" "00000060") + kGolden + second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
    {
      _jxsocket s;
      s.s = fd[0];
      CNetMng net(&s);
      ASSERT_EQ(SendPrjObjs(net, c.objs, c.count), 0u);
      // SendPrjObjs only adds to the message; this call puts it on the socket.
      ASSERT_EQ(net.RealSendData(), 0u);
    }
    // Closing the sending end lets the read loop below finish: the bytes already sent are still
    // delivered, then read returns 0. With this end open the loop would block.
    close(fd[0]);
    std::string out;
    char buf[1024];
    for (ssize_t n; (n = read(fd[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd[1]);
    // Length word and compress flag, then the block.
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(Hex(out.substr(8)), c.hex);
  }
}

}  // namespace
