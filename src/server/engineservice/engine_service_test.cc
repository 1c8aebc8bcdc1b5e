// The engine service without a database: the command table, the reply
// shapes of the frame as bytes on a real socket, what is closed without a
// byte, the queue-table names and the extra-statement check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/engineservice/engine_service.h"
#include "server/engineservice/prjobj_wire.h"
#include "support/qztest.h"

// The handler of 96117 as the command table reaches it in this program
// (linked with --wrap, see CMakeLists.txt): while g_throwInStart is set it
// reads the request and throws, else the real handler runs.
std::atomic<bool> g_throwInStart{false};
std::uint32_t RealStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP)
    __asm__("__real__ZN8qzengsvc15svStartInstanceER7CNetMngmP11_SERVERINFOPKc");
std::uint32_t ThrowingStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP)
    __asm__("__wrap__ZN8qzengsvc15svStartInstanceER7CNetMngmP11_SERVERINFOPKc");
std::uint32_t ThrowingStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP) {
  if (!g_throwInStart.load()) return RealStartInstance(net, ulCommand, lpServerInfo, szClientIP);
  (void)net.RealRecvData();
  throw std::runtime_error("test exception");
}

namespace {

using namespace qzengsvc;

// A connected pair: the service's end (an accepted connection) and the
// client's end.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Everything the service wrote until it closed its end.
  std::string Drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd[1], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

using qztest::Hex;

TEST(EngineCommandTable, FiftyNineLiveCodesAndNoQueuedCode) {
  std::size_t n = 0;
  const EngCommand* all = EngCommands(&n);
  ASSERT_EQ(n, 59u);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(FindEngCommand(all[i].ulCode), &all[i]) << all[i].ulCode;
    const std::string name = all[i].szName;
    EXPECT_TRUE(name.rfind("_Eng_", 0) == 0 || name.rfind("_EngMulti_", 0) == 0) << name;
    EXPECT_EQ(name.back(), '_');
  }
  struct Case {
    ULONG code;
    const char* name;  // nullptr: not in the table
    bool served;
  } const cases[] = {
      {96100, "_Eng_CreateInstance_", true},       {96101, "_Eng_AsyncCreateInstance_", true},
      {96117, "_Eng_StartInstance_", true},        {96118, "_Eng_AsyncStartInstance_", true},
      {96105, "_Eng_DeleteProc_", true},           {96121, "_Eng_CopyInstance_", true},
      {96160, "_Eng_SyncCompleteWitem_", true},    {96161, "_Eng_AsyncCompleteWitem_", true},
      {96174, "_Eng_GetWorkItemInfoEx_", true},    {96150, "_Eng_CheckConsistencyOfProcDef_", true},
      {96190, "_Eng_CheckOutWitemApp_", true},     {96191, "_Eng_CheckOutWitem_", true},
      {96192, "_Eng_CheckOutProc_", true},         {96193, "_Eng_CheckOutProcDef_", true},
      {96194, "_Eng_GetWitemCheckOutUsrInfo_", true}, {96195, "_Eng_GetProcCheckOutUsrInfo_", true},
      {96657, "_EngMulti_DownloadProcDefByWT_", true},
      {96163, "_Eng_ForwardWitem_", true},         {96167, "_Eng_RecoverWitem_", true},
      {96168, "_Eng_ModifyWitemByRS_", true},      {96172, "_Eng_RejectWitem_", true},
      {96240, "_Eng_ModifyRlvntData_", true},      {96244, "_Eng_GetRlvntDataFile_", true},
      {96252, "_Eng_GetGlobalRlvntDataHistory_", true}, {96254, "_Eng_MoveGlobalRlvntData_", true},
      {96583, "_EngMulti_CompleteActivityByWT_", true}, {96584, "_EngMulti_SetDeadMarkActByWT_", true},
      {96103, nullptr, false},  {96116, nullptr, false}, {96162, nullptr, false},
      {96151, nullptr, false},  {96099, nullptr, false}, {96658, nullptr, false}, {97100, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const EngCommand* cmd = FindEngCommand(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(cmd, nullptr);
      continue;
    }
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(cmd->szName, c.name);
    EXPECT_EQ(cmd->fpHandler != nullptr, c.served);
  }
}

// Codes without a handler and the queued codes over a connection: no byte
// is written and the service's end is closed once (the client reads the end
// of the stream; the record no longer names the descriptor).
TEST(EngineCommandSwitch, UnservedAndQueuedCodesAreClosedWithoutAByte) {
  for (ULONG code : {96151ul, 96103ul, 96116ul, 96162ul, 96700ul}) {
    SCOPED_TRACE(code);
    Pair p;
    _jxsocket sock;
    sock.s = p.fd[0];
    EXPECT_EQ(uCommandSwitch(&sock, code, nullptr, "127.0.0.1"), static_cast<std::uint32_t>(QZ_ERROR_INVALID_CASE_TAG));
    EXPECT_EQ(sock.s, 0);
    // The descriptor was closed by the service: closing it again fails.
    EXPECT_EQ(close(p.fd[0]), -1);
    EXPECT_EQ(errno, EBADF);
    p.fd[0] = -1;
    EXPECT_EQ(p.Drain(), "");
  }
  // Without a connection there is nothing to close.
  EXPECT_EQ(uCommandSwitch(nullptr, 96116, nullptr, nullptr), static_cast<std::uint32_t>(QZ_ERROR_INVALID_CASE_TAG));
  EXPECT_EQ(uAsyncCommandSwitch("x", 96100, nullptr, nullptr), static_cast<std::uint32_t>(QZ_ERROR_INVALID_CASE_TAG));
  EXPECT_EQ(uAsyncCommandSwitchQDB(nullptr, 96116, nullptr, nullptr),
            static_cast<std::uint32_t>(QZ_ERROR_INVALID_CASE_TAG));
}

// A handler that throws after reading its request: the switch closes the
// connection without a byte and lets the exception go on to the entry's
// guard, which finds the record no longer naming a descriptor and closes
// nothing more.
TEST(EngineCommandSwitch, HandlerExceptionClosesOnceWithoutAByte) {
  Pair p;
  _jxsocket sock;
  sock.s = p.fd[0];
  const std::string request = std::string("\0\0\0\x04\0\0\0\0", 8);
  ASSERT_EQ(write(p.fd[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  g_throwInStart = true;
  EXPECT_THROW(uCommandSwitch(&sock, 96117, nullptr, "127.0.0.1"), std::runtime_error);
  g_throwInStart = false;
  EXPECT_EQ(sock.s, 0);
  EXPECT_EQ(close(p.fd[0]), -1);
  EXPECT_EQ(errno, EBADF);
  p.fd[0] = -1;
  EXPECT_EQ(p.Drain(), "");
}

// The reply shapes of the frame, byte for byte, as the client reads them.
TEST(EngineFrame, ReplyShapesGoldenBytes) {
  qztest::TempDir dir;
  std::vector<std::string> seven;
  for (int i = 0; i < 7; ++i) {
    seven.push_back(dir.file("f" + std::to_string(i)));
    qztest::WriteFile(seven.back(), i < 2 ? "<x/>" : " ");
  }
  struct Case {
    const char* what;
    std::function<void(CEngRequest&)> reply;
    const char* hex;
  } const cases[] = {
      {"success without outputs", [](CEngRequest& q) { q.Answer(0); },
       // ack 0; length 8, compress flag 0, empty protocol string
       "00000000" "00000008" "00000000" "00000000"},
      {"failure before the engine", [](CEngRequest& q) { q.Fail(3101); },
       "00000c1d" "00000008" "00000000" "00000000"},
      {"engine failure: the acknowledgement alone", [](CEngRequest& q) { q.Answer(4005, "UN"); }, "00000fa5"},
      {"96100 UN", [](CEngRequest& q) { q.Answer(0, "UN", [](CNetMng& n) { n.SendULONG(1234); }); },
       // ack, length 15, flag, "UN\0" (length 3), process id 1234
       "00000000" "0000000f" "00000000" "00000003" "554e00" "000004d2"},
      {"96254 G after 5904: the code, then the moved records",
       [](CEngRequest& q) {
         q.AnswerAlsoOn(5904, 5904, "G", [](CNetMng& n) {
           VY_PRJOBJ o{};
           std::memcpy(o.szSvrID, "QZSVR00001", 10);
           o.ulItemID = 900;
           SendPrjObjs(n, &o, 1);
         });
       },
       // ack 5904; length 66, flag, "G\0", count 1, size 48, the record
       "00001710" "00000042" "00000000" "00000002" "4700" "00000001" "00000030"
       "515a535652303030303100" "00" "00000384" "000000000000000000000000" "00000000"
       "000000000000000000000000" "00000000"},
      {"96254 another failure: the acknowledgement alone",
       [](CEngRequest& q) { q.AnswerAlsoOn(1225, 5904, "G", [](CNetMng& n) { n.SendULONG(0); }); }, "000004c9"},
      {"96254 G after 0 with no record", [](CEngRequest& q) {
         q.AnswerAlsoOn(0, 5904, "G", [](CNetMng& n) { SendPrjObjs(n, nullptr, 0); });
       },
       "00000000" "0000000e" "00000000" "00000002" "4700" "00000000"},
      {"96192 S and the holder",
       [](CEngRequest& q) { q.Answer(0, "S", [](CNetMng& n) { n.SendLPSBYTE("ANN0000001"); }); },
       // ack, length 25, flag, "S\0", holder "ANN0000001\0" (length 11)
       "00000000" "00000019" "00000000" "00000002" "5300" "0000000b" "414e4e3030303030303100"},
      {"96191 S and the holder also after 2520",
       [](CEngRequest& q) {
         q.AnswerAlsoOn(QZ_UNAUTHORIZED_ACCESS, QZ_UNAUTHORIZED_ACCESS, "S",
                        [](CNetMng& n) { n.SendLPSBYTE("ANN0000001"); });
       },
       "000009d8" "00000019" "00000000" "00000002" "5300" "0000000b" "414e4e3030303030303100"},
      {"96191 empty holder", [](CEngRequest& q) { q.AnswerAlsoOn(0, 2520, "S", [](CNetMng& n) { n.SendLPSBYTE(""); }); },
       "00000000" "0000000e" "00000000" "00000002" "5300" "00000000"},
      {"96191 other failure: the acknowledgement alone",
       [](CEngRequest& q) { q.AnswerAlsoOn(1280, 2520, "S", [](CNetMng& n) { n.SendLPSBYTE("x"); }); }, "00000500"},
      {"96117 N", [](CEngRequest& q) { q.Answer(0, "N"); },
       "00000000" "0000000a" "00000000" "00000002" "4e00"},
      {"96117 C with its file (plain here)",
       [&](CEngRequest& q) { q.Answer(0, "C", nullptr, {{'R', seven[0]}}); },
       "00000000" "0000000a" "00000000" "00000002" "4300" "00000001" "00000004" "3c782f3e"},
      {"96174: seven Y and seven plain files",
       [&](CEngRequest& q) {
         std::vector<std::pair<char, std::string>> files;
         for (const std::string& f : seven) files.emplace_back('R', f);
         q.Answer(0, "YYYYYYY", nullptr, files);
       },
       "00000000" "00000010" "00000000" "00000008" "5959595959595900"
       "00000001" "00000004" "3c782f3e" "00000001" "00000004" "3c782f3e"
       "00000001" "00000001" "20" "00000001" "00000001" "20" "00000001" "00000001" "20"
       "00000001" "00000001" "20" "00000001" "00000001" "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    {
      _jxsocket sock;
      sock.s = p.fd[0];
      CNetMng net(&sock);
      CEngRequest q(net, "test", 96100, "127.0.0.1");
      c.reply(q);
      EXPECT_TRUE(q.Acknowledged());
      net.SocketClose();
      p.fd[0] = -1;
    }
    EXPECT_EQ(Hex(p.Drain()), c.hex);
  }
}

// The compressed file of "UC" and "C" decodes to the file's bytes.
TEST(EngineFrame, CompressedOutputFileRoundTrips) {
  qztest::TempDir dir;
  const std::string file = dir.file("witems");
  qztest::WriteFile(file, std::string(5000, 'w') + "work items");
  Pair p;
  {
    _jxsocket sock;
    sock.s = p.fd[0];
    CNetMng net(&sock);
    CEngRequest q(net, "test", 96100, "127.0.0.1");
    ASSERT_EQ(q.Answer(0, "UC", [](CNetMng& n) { n.SendULONG(7); }, {{'O', file}}), 0u);
    net.SocketClose();
    p.fd[0] = -1;
  }
  _jxsocket client;
  client.s = p.fd[1];
  CNetMng in(&client);
  EXPECT_EQ(in.GetAck(0), 0);
  ASSERT_EQ(in.RealRecvData(), 0u);
  char proto[8] = "";
  ASSERT_EQ(in.GetLPSBYTE(proto, sizeof proto), 0u);
  EXPECT_STREQ(proto, "UC");
  std::uint32_t id = 0;
  ASSERT_EQ(in.GetULONG(&id), 0u);
  EXPECT_EQ(id, 7u);
  ASSERT_EQ(in.GetFileUnCompress(dir.file("got").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("got")), qztest::ReadFile(file));
  p.fd[1] = -1;  // closed by the framer's record
  close(client.s);
}

TEST(EngineQueueNames, BucketsNamesAndMapIds) {
  EXPECT_EQ(QueueBucketDir("/q", "SVR1", "QID0", 1234), "/q/SVR1/QID0/234");
  EXPECT_EQ(QueueBucketDir("/q", "SVR1", "QID0", 499), "/q/SVR1/QID0/499");
  EXPECT_EQ(QueueBucketDir("/q", "SVR1", "QID0", 500), "/q/SVR1/QID0/0");
  EXPECT_EQ(MapIdName("app", 1500, {11, 12}), "app1500_11.12");
  EXPECT_EQ(MapIdName("appd", 7, {}), "appd7_");
  EXPECT_EQ(MapIdName("att", 1234, {5}), "att1234_5");
  struct Case {
    const char* path;
    ULONG count;
    bool ok;
    std::vector<std::uint32_t> ids;
  } const cases[] = {
      {"/q/a_b/app1500_11.12", 2, true, {11, 12}},
      {"/q/att7_5", 1, true, {5}},
      {"/q/appd7_", 0, true, {}},
      {"/q/app1500_11.12", 3, false, {}},   // fewer ids than files
      {"/q/app1500_11.12", 1, false, {}},   // more ids than files
      {"/q/app1500_11x12", 2, false, {}},
      {"/q/app1500_99999999999", 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint32_t> ids;
    EXPECT_EQ(MapIdsOfName(c.path, c.count, &ids), c.ok);
    if (c.ok) {
      EXPECT_EQ(ids, c.ids);
    }
  }
}

TEST(EngineFrame, PlainServerNames) {
  for (const char* bad : {"", ".", "..", "a/b", "/", "a\\b"}) EXPECT_FALSE(IsPlainName(bad)) << bad;
  for (const char* good : {"QZSVR00001", "a.b", "..a"}) EXPECT_TRUE(IsPlainName(good)) << good;
}

TEST(EngineExecSql, OnlyStatementsAClientMayRun) {
  EXPECT_EQ(CheckExecSqlList(""), 0u);
  EXPECT_EQ(CheckExecSqlList("trailing text without its end"), 0u);  // not run
  EXPECT_EQ(CheckExecSqlList("\v\v"), 0u);                          // empty entries
  // 1041 (the comments of an instance) is marked for clients; 401722 and
  // text are not.
  EXPECT_EQ(CheckExecSqlList("1041\fA\f1\v"), 0u);
  EXPECT_EQ(CheckExecSqlList("401722\fA\v"), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(CheckExecSqlList("delete from procs\v"), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(CheckExecSqlList("1041\v401722\v"), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
}

}  // namespace
