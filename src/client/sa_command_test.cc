// Golden bytes of the command exchange against the recording peer: the
// request header and every input letter, file bodies after the message in
// item order and mode, every output letter from scripted replies, the
// acknowledgements that carry outputs, received-file names, and the
// command table's letters.
#include "client/sa_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/capi.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztest::peer_cases;

std::string Text(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, width - 1);
  out.resize(width, '\0');
  return out;
}

// Every input letter in one request: the message's bytes as the framer
// writes them, nothing for L, the F and L bodies after the message in item
// order (F in the object's mode, L always compressed), a null F path sending
// 0 and no body.
TEST(CommandExchange, InputLettersAndFileBodiesInItemOrder) {
  qztest::TempDir dir;
  const std::string f1 = dir.file("one.txt"), f2 = dir.file("two.txt"), l1 = dir.file("l1"), l2 = dir.file("l2");
  qztest::WriteFile(f1, "first file");
  qztest::WriteFile(f2, "second");
  qztest::WriteFile(l1, "list one");
  qztest::WriteFile(l2, std::string(20000, 'z'));
  char entries[2 * SA_PATH_ENTRY] = {};
  std::snprintf(entries, SA_PATH_ENTRY, "%s", l1.c_str());
  std::snprintf(entries + SA_PATH_ENTRY, SA_PATH_ENTRY, "%s", l2.c_str());
  VY_MIXED_ID mixed[2] = {{"SVR0000001", 0, 7}, {"ABCDEFGHIJ", 0, 0x01020304}};
  VY_PRJOBJ obj{"S1", 0, 1, "S2", 0, 2, "S3", 0, 3};
  const ULONG values[3] = {1, 2, 0xfffffffe};
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    RecordingPeer peer({{U32(0) + PeerMessage(Str("")), 4}});
    CCapi capi(compress, true);
    ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
    capi.setCommand(60102);
    ASSERT_EQ(capi.addInputParam("key", 0), 0u);
    ASSERT_EQ(capi.addInputParam(static_cast<const char*>(nullptr), 0), 0u);
    ASSERT_EQ(capi.addInputParam("", 0), 0u);
    ASSERT_EQ(capi.addInputParam(static_cast<ULONG>(0x0a0b0c0d)), 0u);
    ASSERT_EQ(capi.addInputParam(values, 3), 0u);
    ASSERT_EQ(capi.addInputParam(static_cast<const ULONG*>(nullptr), 0), 0u);
    ASSERT_EQ(capi.addInputParam("xyz", static_cast<ULONG>(3)), 0u);
    ASSERT_EQ(capi.addInputParam(mixed, 2), 0u);
    ASSERT_EQ(capi.addInputParam(&obj, 1), 0u);
    ASSERT_EQ(capi.addInputParam(f1.c_str(), 1), 0u);
    ASSERT_EQ(capi.addInputParam(static_cast<const char*>(nullptr), 1), 0u);
    ASSERT_EQ(capi.addInputParam(entries, 1, 2), 0u);
    ASSERT_EQ(capi.addInputParam(f2.c_str(), 1), 0u);
    EXPECT_EQ(capi.sendAndRecv(), 0u);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string d = U32(2) + U32(32) + Text("SVR0000001", 12) + U32(7) + Text("ABCDEFGHIJ", 12) + U32(0x01020304);
    const std::string g = U32(1) + U32(48) + Text("S1", 12) + U32(1) + Text("S2", 12) + U32(2) + Text("S3", 12) + U32(3);
    const std::string items = Str("key") + U32(0) + U32(0) + U32(0x0a0b0c0d) + U32(3) + U32(12) + U32(1) + U32(2) +
                              U32(0xfffffffe) + U32(0) + U32(3) + U32(3) + "xyz" + d + g + U32(1) + U32(0) + U32(1);
    EXPECT_EQ(qztest::Hex(requests[0].message), qztest::Hex(Request(60102, items)));
    // Bodies: F one, then the list's two, then F two.
    ASSERT_EQ(requests[0].bodies.size(), 4u);
    const std::vector<std::string> contents{"first file", "list one", std::string(20000, 'z'), "second"};
    const std::vector<std::uint32_t> modes{compress ? 2u : 1u, 2u, 2u, compress ? 2u : 1u};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(requests[0].bodies[i].mode, modes[i]) << i;
      EXPECT_EQ(requests[0].bodies[i].content, contents[i]) << i;
    }
    if (!compress) {
      EXPECT_EQ(requests[0].bodies[0].raw, U32(10) + "first file");
    }
  }
}

// A command without inputs sends a length word of 4; the five characters
// of the code are blank-padded.
TEST(CommandExchange, EmptyRequestAndShortCode) {
  RecordingPeer peer({{U32(0) + PeerMessage(Str("")), 0}});
  CCapi capi;
  ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
  capi.setCommand(123);
  EXPECT_EQ(capi.sendAndRecv(), 0u);
  EXPECT_EQ(qztest::Hex(peer.Requests()[0].message), qztest::Hex("  123" + U32(4) + U32(1)));
}

// Every output letter from one scripted reply; letters the request object
// does not read are skipped without reading.
TEST(CommandExchange, OutputLettersFromAScriptedReply) {
  const std::string g = U32(1) + U32(48) + Text("S1", 12) + U32(1) + Text("S2", 12) + U32(2) + Text("S3", 12) + U32(3);
  const std::string i = U32(2) + U32(44) + Text("T1", 11) + Text("0000000009", 11) + Text("T2", 11) + Text("X", 11);
  const std::string e = U32(1) + U32(8) + U32(5) + U32(500);
  const std::string payload = Str("SZUADBEGINSY") + Str("text") + U32(42) + U32(2) + U32(8) + U32(3) + U32(4) +
                              U32(3) + U32(3) + "abc" + e + g + i + Str("");
  RecordingPeer peer({{U32(0) + PeerMessage(payload) + PeerPlainFile("file body"), 0}});
  CCapi capi(true, false);
  ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
  capi.setCommand(60754);
  ASSERT_EQ(capi.sendAndRecv(), 0u);
  ASSERT_EQ(capi.getOutParamCount(), 10u);
  char buf[32];
  ASSERT_EQ(capi.getOutParamValue(0, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "text");
  ULONG n = 0;
  ASSERT_EQ(capi.getOutParamValue(1, &n), 0u);
  EXPECT_EQ(n, 42u);
  ULONG* values = nullptr;
  ULONG count = 0;
  ASSERT_EQ(capi.getOutParamValue(2, &values, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0], 3u);
  EXPECT_EQ(values[1], 4u);
  VyFree(values);
  char* bytes = nullptr;
  ASSERT_EQ(capi.getOutParamValue(3, &bytes, &count), 0u);
  EXPECT_EQ(std::string(bytes, count), "abc");
  VyFree(bytes);
  VY_DUAL_IDNUM* nums = nullptr;
  ASSERT_EQ(capi.getOutParamValue(4, &nums, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(nums[0].ulOldID, 5u);
  EXPECT_EQ(nums[0].ulNewID, 500u);
  VyFree(nums);
  VY_PRJOBJ* objs = nullptr;
  ASSERT_EQ(capi.getOutParamValue(5, &objs, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(objs[0].szFldrSvrID, "S3");
  EXPECT_EQ(objs[0].ulPrjFldrID, 2u);
  VyFree(objs);
  VY_DUAL_IDSTR* strs = nullptr;
  ASSERT_EQ(capi.getOutParamValue(6, &strs, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(strs[0].szNewID, "0000000009");
  EXPECT_STREQ(strs[1].szOldID, "T2");
  VyFree(strs);
  // N: an F entry without a path; an empty S: an entry without text; Y:
  // the received file.
  EXPECT_EQ(capi.getOutParam(7)->cType, 'F');
  EXPECT_FALSE(capi.getOutParam(7)->bHasValue);
  char* none = reinterpret_cast<char*>(&n);
  ASSERT_EQ(capi.getOutParamValue(8, &none), 0u);
  EXPECT_EQ(none, nullptr);
  char* path = nullptr;
  ASSERT_EQ(capi.getOutParamValue(9, &path), 0u);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(qztest::ReadFile(path), "file body");
  EXPECT_NE(std::strstr(path, "_qzsa1"), nullptr);
  unlink(path);
  VyFree(path);
  // An array getter on another letter leaves its outputs alone.
  values = reinterpret_cast<ULONG*>(&n);
  count = 77;
  EXPECT_EQ(capi.getOutParamValue(0, &values, &count), 0u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(capi.getOutParamValue(10, buf, sizeof buf), QZ_OUT_OF_RANGE);
}

// Acknowledgements: the ones that carry outputs, one that does not (no
// output read), an error acknowledgement leaving the outputs empty.
TEST(CommandExchange, AcknowledgementsThatCarryOutputs) {
  struct Case {
    std::uint32_t command, ack;
    bool outputs;
  } cases[] = {{10100, 3108, true}, {10100, 3112, true}, {10100, 3104, true}, {55100, 4030, true},
               {10114, 3103, true}, {10100, 3103, false}, {10106, 3101, false}, {60754, 2520, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + "/" + std::to_string(c.ack));
    RecordingPeer peer({{U32(c.ack) + PeerMessage(Str("S") + Str("QZLM000001")), 0}});
    CCapi capi;
    ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
    capi.setCommand(c.command);
    EXPECT_EQ(capi.sendAndRecv(), c.ack);
    EXPECT_EQ(capi.getOutParamCount(), c.outputs ? 1u : 0u);
  }
}

// Counts and sizes are checked before anything is allocated: a record block
// that is not count times the record size, or larger than what arrived, is
// 1102; a block count of zero is an empty entry.
TEST(CommandExchange, RecordBlocksAreCheckedBeforeAllocation) {
  struct Case {
    std::string block;
    std::uint32_t rc;
  } cases[] = {{U32(2) + U32(44) + std::string(43, 'x'), QZ_NET_SHORT_MESSAGE},
               {U32(2) + U32(40) + std::string(40, 'x'), QZ_NET_SHORT_MESSAGE},
               {U32(0x40000000) + U32(0) , QZ_NET_SHORT_MESSAGE},
               {U32(100000000) + U32(2200000000u) + std::string(22, 'x'), QZ_NET_SHORT_MESSAGE},
               {U32(0), 0}};
  for (const Case& c : cases) {
    RecordingPeer peer({{U32(0) + PeerMessage(Str("I") + c.block), 0}});
    CCapi capi;
    ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
    capi.setCommand(55100);
    EXPECT_EQ(capi.sendAndRecv(), c.rc) << qztest::Hex(c.block);
    EXPECT_EQ(capi.getOutParamCount(), c.rc == 0 ? 1u : 0u);
  }
}

// Received-file names: with extensions, later files share the first one's
// base name; without, each has its own; a name that would land on an
// earlier file of the exchange takes a new one instead.
TEST(CommandExchange, ReceivedFileNames) {
  struct Case {
    std::vector<const char*> exts;
    std::vector<std::string> suffixes;  // of each received name
    bool sameBase;
  } cases[] = {
      {{".wdl", ".wgf"}, {".wdl", ".wgf"}, true},
      {{}, {"", ""}, false},
      {{"wdl"}, {".wdl", ""}, true},
      // Empty first extension: no dot to replace, so the second is a new
      // name with its extension rather than the first file overwritten.
      {{"", ".x", ""}, {"", ".x", ""}, false},
  };
  for (const Case& c : cases) {
    const std::size_t files = c.suffixes.size();
    std::string payload = Str(std::string(files, 'Y'));
    std::string tail;
    for (std::size_t i = 0; i < files; ++i) tail += PeerPlainFile("body" + std::to_string(i));
    RecordingPeer peer({{U32(0) + PeerMessage(payload) + tail, 0}});
    CCapi capi(true, false);
    for (const char* e : c.exts) ASSERT_EQ(capi.setExtName(e), 0u);
    ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
    capi.setCommand(55200);
    ASSERT_EQ(capi.sendAndRecv(), 0u);
    ASSERT_EQ(capi.getOutParamCount(), files);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files; ++i) names.push_back(capi.getOutParam(static_cast<ULONG>(i))->value);
    for (std::size_t i = 0; i < files; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(qztest::ReadFile(names[i]), "body" + std::to_string(i)) << "overwritten";
      const std::string base = names[i].substr(names[i].rfind('/'));
      if (c.suffixes[i].empty()) {
        EXPECT_EQ(base.find('.'), std::string::npos);
      } else {
        EXPECT_EQ(base.substr(base.size() - c.suffixes[i].size()), c.suffixes[i]);
      }
    }
    auto stem = [](const std::string& s) { return s.substr(0, s.rfind('.') > s.rfind('/') ? s.rfind('.') : s.size()); };
    EXPECT_EQ(stem(names[0]) == stem(names[1]), c.sameBase);
    for (const std::string& n : names) unlink(n.c_str());
  }
}

// Copies into a caller's buffer are bounded: a value that does not fit is
// 1105 with the buffer untouched, never cut.
TEST(CommandExchange, BoundedCopiesNeverCut) {
  RecordingPeer peer({{U32(0) + PeerMessage(Str("SS") + Str("0123456789") + Str("")), 0}});
  CCapi capi;
  ASSERT_EQ(capi.setConnInfo("127.0.0.1", peer.port()), 0u);
  capi.setCommand(10100);
  ASSERT_EQ(capi.sendAndRecv(), 0u);
  char id[11] = "untouched";
  EXPECT_EQ(capi.getOutParamValue(0, id, 10), QZ_NET_DATA_TOO_LONG);
  EXPECT_STREQ(id, "untouched");
  EXPECT_EQ(capi.getOutParamValue(0, id, sizeof id), 0u);
  EXPECT_STREQ(id, "0123456789");
  EXPECT_EQ(capi.getOutParamValue(1, id, sizeof id), 0u);
  EXPECT_STREQ(id, "");
  EXPECT_EQ(capi.setExtName(std::string(256, 'e').c_str()), QZ_NET_DATA_TOO_LONG);
  EXPECT_EQ(capi.setConnInfo(std::string(256, '1').c_str(), 7201), QZ_NET_DATA_TOO_LONG);
}

// The letter patterns of the table: groups repeat by the last number,
// optional texts follow a non-zero number, and nothing else matches.
TEST(CommandTable, InputPatterns) {
  const char* k = "k";
  const ULONG one[1] = {7};
  char slot[SA_PATH_ENTRY] = "/tmp/x";
  char open[SA_PATH_ENTRY];
  std::memset(open, 'x', sizeof open);
  struct Case {
    const char* letters;
    std::vector<SAInput> inputs;
    bool match;
  } cases[] = {
      {"SSU(S)(F)", {SAText(k), SAText(k), SANumber(2), SAText(k), SAText(k), SAFile(k), SAFile(k)}, true},
      {"SSU(S)(F)", {SAText(k), SAText(k), SANumber(0)}, true},
      {"SSU(S)(F)", {SAText(k), SAText(k), SANumber(2), SAText(k), SAFile(k), SAFile(k)}, false},
      {"SSU(SUSUUSUs)",
       {SAText(k), SAText(k), SANumber(2), SAText(k), SANumber(1), SAText(k), SANumber(0), SANumber(88), SAText(k),
        SANumber(0), SAText(k), SANumber(1), SAText(k), SANumber(0), SANumber(88), SAText(k), SANumber(3), SAText(k)},
       true},
      {"SSU(SUSUUSUs)",
       {SAText(k), SAText(k), SANumber(1), SAText(k), SANumber(1), SAText(k), SANumber(0), SANumber(88), SAText(k),
        SANumber(0), SAText(k)},
       false},
      {"SUS", {SAText(k), SANumber(1)}, false},
      {"SUS", {SAText(k), SANumber(1), SAText(k), SAText(k)}, false},
      {"S", {SANumber(1)}, false},
      // A required file, and counted items against the U before them.
      {"SR", {SAText(k), SAFile("/tmp/x")}, true},
      {"SR", {SAText(k), SAFile(nullptr)}, false},
      {"SR", {SAText(k), SAFile("")}, false},
      {"UAL", {SANumber(1), SANumbers(one, 1), SAFiles(slot, 1)}, true},
      {"UAL", {SANumber(0), SANumbers(nullptr, 0), SAFiles(nullptr, 0)}, true},
      {"UA", {SANumber(2), SANumbers(one, 1)}, false},
      {"UA", {SANumber(1), SANumbers(nullptr, 1)}, false},
      {"UL", {SANumber(1), SAFiles(nullptr, 1)}, false},
      {"UL", {SANumber(1), SAFiles(open, 1)}, false},
      {"G", {SAObjLocs(nullptr, 2)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SAInputsMatch(c.letters, c.inputs), c.match) << c.letters;
  // Every row names a distinct entry and its letters are well formed.
  for (const SACommandRow& row : SACommandTable()) {
    EXPECT_EQ(SAFindCommand(row.pszEntry), &row) << row.pszEntry;
    int depth = 0;
    for (const char* c = row.pszInputs; *c != '\0'; ++c) {
      depth += *c == '(' ? 1 : *c == ')' ? -1 : 0;
      EXPECT_NE(std::strchr("SUABDGFLRs()", *c), nullptr) << row.pszEntry;
    }
    EXPECT_EQ(depth, 0) << row.pszEntry;
  }
}

// The exchange checks the items against its row before it connects, and a
// connect failure sends nothing; received files the entry does not keep
// are gone with the exchange.
TEST(CommandTable, ExchangeChecksConnectsAndCleansUp) {
  const SACommandRow* row = SAFindCommand("SAOleDBStoredProcess");
  ASSERT_NE(row, nullptr);
  {
    SAExchange x(*row);
    const SAInput wrong[] = {SAText("k"), SAText("u"), SAText("pipe")};
    EXPECT_EQ(x.Run("127.0.0.1", 1, wrong), E_INVALIDARGUMENT);
    EXPECT_EQ(x.Run("127.0.0.1", 0, wrong), E_INVALIDARGUMENT);
  }
  qztest::TempDir dir;
  const std::string in = dir.file("in.xml");
  qztest::WriteFile(in, "<in/>");
  const SAInput items[] = {SAText("k"), SAText("u"), SAText("pipe"), SAFile(in.c_str())};
  {
    SAExchange x(*row);
    EXPECT_EQ(x.Run("127.0.0.1", 0, items), E_NO_SERVER_PORT);
    EXPECT_FALSE(x.Copy());
  }
  std::string kept, dropped;
  {
    RecordingPeer peer({{U32(0) + PeerMessage(Str("FF")) + PeerPlainFile("a") + PeerPlainFile("b"), 1}});
    SAExchange x(*row);
    ASSERT_EQ(x.Run("127.0.0.1", peer.port(), items), 0u);
    EXPECT_TRUE(x.Copy());
    kept = x.Path(0);
    dropped = x.Path(1);
    x.Keep(0);
    auto r = peer.Requests();
    EXPECT_EQ(qztest::Hex(r[0].message),
              qztest::Hex(Request(60203, Str("k") + Str("u") + Str("pipe") + U32(1))));
    EXPECT_EQ(r[0].bodies[0].content, "<in/>");
  }
  EXPECT_EQ(qztest::ReadFile(kept), "a");
  EXPECT_NE(access(kept.c_str(), F_OK), -1);
  EXPECT_EQ(access(dropped.c_str(), F_OK), -1);
  unlink(kept.c_str());
}

}  // namespace
