// The TCP operations that another server of the cluster hands over and
// that administer instances, definitions and applications, against the
// recording peer: 96501 and 96583 in golden bytes, the dump file under the
// command it names, state letters as numbers, the global-variable update
// of the first changed row, the application-definition move lists, and the
// refusals made before any connection. No "_qzsautil1" file outlives a case.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/qzsa.h"
#include "client/session_enums.h"
#include "client/session_tcp.h"
#include "client/session_tcp_engine.h"
#include "client/session_tcp_peer_test.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

// A reply whose outputs are a number and a file.
std::string NumberAndFile(std::uint32_t n, const std::string& body) {
  return U32(0) + PeerMessage(Str("UF") + U32(n) + U32(1)) + PeerPlainFile(body);
}
// A reply whose number is 0 and whose file output is absent.
const std::string kNoFile = U32(0) + PeerMessage(Str("UN") + U32(0));
std::string FileOnly(const std::string& body) { return U32(0) + PeerMessage(Str("F") + U32(1)) + PeerPlainFile(body); }

class AdminOps : public TcpOpsCase {
 protected:
  AdminOps() : TcpOpsCase(false) {}
};

// 96501 with both file lists: the session's server first, the flags as
// letters, the parent's items, then the comment, attachment and variable
// record-set files and the two lists; the reply's file goes to the caller.
TEST_F(AdminOps, SubprocessStartWithBothFileListsInGoldenBytes) {
  const std::string comment = File("comment", "comment-rs"), attach = File("attach", "attach-rs");
  const std::string vars = File("vars", "var-rs");
  const std::string a1 = File("a1", "att-1"), a2 = File("a2", "att-2"), v1 = File("v1", "val-1");
  RecordingPeer peer({{NumberAndFile(77, "<RESULT/>"), 6}});
  char* result = nullptr;
  EXPECT_EQ(tcp_.engineStartProcess(Session(peer.port()).c_str(), "http://parent/ws", "QZSVR00009", 51, 52, 3,
                                    "QZSVR00002", 53, "QZLM000007", "sub", true, false, 54, 55, "desc", "Begin",
                                    comment.c_str(), attach.c_str(), PathsXML({a1, a2}).c_str(), vars.c_str(),
                                    PathsXML({v1}).c_str(), &result),
            0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(TakeFile(result), "<RESULT/>");
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  const std::string items = kKeyUser + Str("QZSVR00001") + Str("QZSVR00002") + U32(53) + Str("sub") + U32('T') +
                            U32('F') + Str("http://parent/ws") + Str("QZSVR00009") + U32(51) + U32(52) + U32(3) +
                            U32(54) + U32(55) + Str("QZLM000007") + Str("desc") + Str("Begin") + U32(1) + U32(1) +
                            U32(2) + U32(1) + U32(1);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96501, items)));
  const std::vector<std::string> bodies = {"comment-rs", "attach-rs", "att-1", "att-2", "var-rs", "val-1"};
  ASSERT_EQ(r[0].bodies.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(r[0].bodies[i].content, bodies[i]) << i;
}

// Both lists empty: two counts of 0 and no files; a reply without a file
// gives a null result path.
TEST_F(AdminOps, SubprocessStartWithoutFilesAndWithoutResult) {
  RecordingPeer peer({{kEmptyReply, 0}});
  char* result = reinterpret_cast<char*>(1);
  EXPECT_EQ(tcp_.engineStartProcess(Session(peer.port()).c_str(), "", "", 0, 0, 0, "QZSVR00002", 9, "", "p", false,
                                    true, 0, 0, "", "", nullptr, "", "", nullptr, nullptr, &result),
            0);
  EXPECT_EQ(result, nullptr);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  const std::string items = kKeyUser + Str("QZSVR00001") + Str("QZSVR00002") + U32(9) + Str("p") + U32('F') +
                            U32('T') + Str("") + Str("") + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + Str("") +
                            Str("") + Str("") + U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96501, items)));
  EXPECT_TRUE(r[0].bodies.empty());
}

// 96583 with all its files: the three record-set files under the caller's
// names, each list's count and its files.
TEST_F(AdminOps, RemoteActivityCompletionWithAllFilesInGoldenBytes) {
  const std::string comment = File("comment", "c-rs"), attach = File("attach", "a-rs"), vars = File("vars", "v-rs");
  const std::string a1 = File("a1", "att-1"), d1 = File("d1", "data-1"), d2 = File("d2", "data-2");
  RecordingPeer peer({{kEmptyReply, 6}, {kEmptyReply, 0}});
  EXPECT_EQ(tcp_.engineCompleteActivity(Session(peer.port()).c_str(), "QZSVR00004", 61, 62, comment.c_str(),
                                        attach.c_str(), PathsXML({a1}).c_str(), vars.c_str(),
                                        PathsXML({d1, d2}).c_str()),
            0);
  EXPECT_EQ(tcp_.engineCompleteActivity(Session(peer.port()).c_str(), "QZSVR00004", 61, 62, nullptr, "", "", nullptr,
                                        ""),
            0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string head = kKeyUser + Str("QZSVR00004") + U32(61) + U32(62);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96583, head + U32(1) + U32(1) + U32(1) + U32(1) + U32(2))));
  const std::vector<std::string> bodies = {"c-rs", "a-rs", "att-1", "v-rs", "data-1", "data-2"};
  ASSERT_EQ(r[0].bodies.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(r[0].bodies[i].content, bodies[i]) << i;
  // No files at all: absent record sets and two empty lists.
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(Request(96583, head + U32(0) + U32(0) + U32(0) + U32(0) + U32(0))));
}

// The dump file goes under the command code it names; the reply's second
// output is the caller's file, a reply without one gives null.
TEST_F(AdminOps, DumpFileGoesUnderItsCommand) {
  const std::string dump = File("dump", "dumped-request");
  RecordingPeer peer({{NumberAndFile(0, "dumped-answer"), 1}, {kNoFile, 1}, {Ack(3001), 1}});
  char* result = nullptr;
  EXPECT_EQ(tcp_.engineSendDumpFile(Session(peer.port()).c_str(), "QZSVR00002", 55910, dump.c_str(), &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(TakeFile(result), "dumped-answer");
  result = reinterpret_cast<char*>(1);
  EXPECT_EQ(tcp_.engineSendDumpFile(Session(peer.port()).c_str(), "QZSVR00002", 96501, dump.c_str(), &result), 0);
  EXPECT_EQ(result, nullptr);
  result = nullptr;
  EXPECT_EQ(tcp_.engineSendDumpFile(Session(peer.port()).c_str(), "QZSVR00002", 96584, dump.c_str(), &result), 3001);
  EXPECT_EQ(result, nullptr);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  const std::uint32_t codes[] = {55910, 96501, 96584};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qztest::Hex(r[i].message), qztest::Hex(Request(codes[i], kKeyUser + Str("QZSVR00002") + U32(1))));
    ASSERT_EQ(r[i].bodies.size(), 1u);
    EXPECT_EQ(r[i].bodies[0].content, "dumped-request");
  }
  EXPECT_EQ(::access(dump.c_str(), F_OK), 0);  // the caller's file stays
}

// Arguments refused before any connection: codes for null result pointers,
// missing files, missing texts, paths too long for their slot, move lists
// that do not match their count or hold an item over 10 characters.
TEST_F(AdminOps, RefusalsBeforeAnyConnection) {
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  const std::string dump = File("dump", "d"), diagram = File("diagram", "g"), info = File("info", "i");
  const std::string missing = files_.file("missing");
  const std::string longPath = PathsXML({std::string(256, 'p')});
  const std::string fitPath = PathsXML({std::string(255, 'p')});
  const std::string badSession = "<SESSIONINFO KEY=\"" + std::string(60, 'k') + "\"/>";
  char* out = nullptr;
  const CodeCase cases[] = {
      {"start without session", 19852,
       [&] {
         return tcp_.engineStartProcess("", "", "", 0, 0, 0, "", 0, "", "", false, false, 0, 0, "", "", nullptr,
                                        nullptr, nullptr, nullptr, nullptr, &out);
       }},
      {"start without result pointer", 19000,
       [&] {
         return tcp_.engineStartProcess(s.c_str(), "", "", 0, 0, 0, "", 0, "", "", false, false, 0, 0, "", "", nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"start with a 256-character attachment path", 19000,
       [&] {
         return tcp_.engineStartProcess(s.c_str(), "", "", 0, 0, 0, "", 0, "", "", false, false, 0, 0, "", "", nullptr,
                                        nullptr, longPath.c_str(), nullptr, nullptr, &out);
       }},
      {"start with a 256-character variable path", 19000,
       [&] {
         return tcp_.engineStartProcess(s.c_str(), "", "", 0, 0, 0, "", 0, "", "", false, false, 0, 0, "", "", nullptr,
                                        nullptr, fitPath.c_str(), nullptr, longPath.c_str(), &out);
       }},
      {"complete with a 256-character data path", 19000,
       [&] {
         return tcp_.engineCompleteActivity(s.c_str(), "S", 1, 1, nullptr, nullptr, nullptr, nullptr, longPath.c_str());
       }},
      {"surrogates without result pointer", 19000, [&] { return tcp_.GetSurrogaters("", "u", nullptr); }},
      {"dump without session", 19852, [&] { return tcp_.engineSendDumpFile("", "S", 1, dump.c_str(), &out); }},
      {"dump path null", 19000, [&] { return tcp_.engineSendDumpFile(s.c_str(), "S", 1, nullptr, &out); }},
      {"dump path empty", 19000, [&] { return tcp_.engineSendDumpFile(s.c_str(), "S", 1, "", &out); }},
      {"dump file missing", 19000, [&] { return tcp_.engineSendDumpFile(s.c_str(), "S", 1, missing.c_str(), &out); }},
      {"dump without result pointer", 19000,
       [&] { return tcp_.engineSendDumpFile(s.c_str(), "S", 1, dump.c_str(), nullptr); }},
      {"dump with an unreadable session", 19000,
       [&] { return tcp_.engineSendDumpFile(badSession.c_str(), "S", 1, dump.c_str(), &out); }},
      {"global data without result pointer", 19000,
       [&] { return tcp_.UpdateGlobalRelevantData(s.c_str(), RS("<R DIRTY=\"M\"/>").c_str(), nullptr, nullptr); }},
      {"count without result pointer", 19000, [&] { return tcp_.GetWorkitemCount(s.c_str(), qzAllFolder, nullptr); }},
      {"count without session", 19852, [&] { return tcp_.GetWorkitemCount(nullptr, qzAllFolder, nullptr); }},
      {"definition without diagram", 19000,
       [&] { return tcp_.AddProcessDefinition(s.c_str(), "S", 1, "", info.c_str(), &out); }},
      {"definition with a missing diagram", 19000,
       [&] { return tcp_.AddProcessDefinition(s.c_str(), "S", 1, missing.c_str(), info.c_str(), &out); }},
      {"definition without information file", 19000,
       [&] { return tcp_.AddProcessDefinition(s.c_str(), "S", 1, diagram.c_str(), nullptr, &out); }},
      {"definition with a missing information file", 19000,
       [&] { return tcp_.AddProcessDefinition(s.c_str(), "S", 1, diagram.c_str(), missing.c_str(), &out); }},
      {"definition without result pointer", 19000,
       [&] { return tcp_.AddProcessDefinition(s.c_str(), "S", 1, diagram.c_str(), info.c_str(), nullptr); }},
      {"check without list file", 19000, [&] { return tcp_.CheckConsistencyOfProcDef(s.c_str(), nullptr, &out); }},
      {"check with a missing list file", 19000,
       [&] { return tcp_.CheckConsistencyOfProcDef(s.c_str(), missing.c_str(), &out); }},
      {"check without result pointer", 19000,
       [&] { return tcp_.CheckConsistencyOfProcDef(s.c_str(), info.c_str(), nullptr); }},
      {"move with a count of 3 for two entries", 19000,
       [&] { return tcp_.MoveAppDefinitions(s.c_str(), "MOVE", "S", 1, "S1;S1;", "1;2;", "F1;F1;", "3;4;", 3); }},
      {"move with a count of 0", 19033,
       [&] { return tcp_.MoveAppDefinitions(s.c_str(), "MOVE", "S", 1, "S1;", "1;", "F1;", "3;", 0); }},
      {"move with an 11-character server id", 19000,
       [&] { return tcp_.MoveAppDefinitions(s.c_str(), "MOVE", "S", 1, "QZSVR000001;", "1;", "F1;", "3;", 1); }},
      {"move with an 11-character folder id", 19000,
       [&] { return tcp_.MoveAppDefinitions(s.c_str(), "COPY", "S", 1, "S1;", "1;", "F1;", "12345678901;", 1); }},
      {"move in an unknown mode", 19000,
       [&] { return tcp_.MoveAppDefinitions(s.c_str(), "SHIFT", "S", 1, "S1;", "1;", "F1;", "3;", 1); }},
  };
  for (const CodeCase& c : cases) {
    out = nullptr;
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  EXPECT_EQ(peer.Connections(), 0);
}

// The four move lists taken in step: entries, the count they must match,
// a last entry without its ";" not counted, items of exactly 10 kept whole.
TEST(AppDefinitionLists, ParsedInStep) {
  struct Case {
    const char *svr, *ids, *fsvr, *fids;
    long count;
    std::uint32_t rc;
    std::size_t entries;
  } cases[] = {
      {"S1;S2;", "11;12;", "F1;F2;", "21;22;", 2, 0, 2},
      {"S1;S2;", "11;12;", "F1;F2;", "21;22;", 3, 19000, 0},
      {"S1;S2;", "11;12;", "F1;F2;", "21;22;", 1, 19000, 0},
      {"S1;S2", "11;12;", "F1;F2;", "21;22;", 2, 19000, 0},  // the last entry lacks its ";"
      {"S1;S2", "11;12;", "F1;F2;", "21;22;", 1, 0, 1},
      {"S1;", "11;12;", "F1;F2;", "21;22;", 1, 0, 1},  // the shortest list ends the walk
      {"QZSVR00001;", "4294967295;", "QZSVR00002;", "0000000007;", 1, 0, 1},
      {"QZSVR000011;", "1;", "F;", "2;", 1, 19000, 0},
      {"", "", "", "", 1, 19000, 0},
      {nullptr, nullptr, nullptr, nullptr, 1, 19000, 0},
      {"S1;", "1;", "F1;", "2;", -1, 19033, 0},
  };
  for (const Case& c : cases) {
    std::vector<VY_PRJOBJ> out;
    EXPECT_EQ(SAParseAppDefinitionLists(c.svr, c.ids, c.fsvr, c.fids, c.count, &out), c.rc)
        << (c.svr ? c.svr : "null") << " " << c.count;
    EXPECT_EQ(out.size(), c.entries) << (c.svr ? c.svr : "null") << " " << c.count;
  }
  std::vector<VY_PRJOBJ> out;
  ASSERT_EQ(SAParseAppDefinitionLists("QZSVR00001;S2;", "4294967295;12x;", "QZSVR00002;F2;", "0000000007;22;", 2, &out),
            0u);
  EXPECT_STREQ(out[0].szSvrID, "QZSVR00001");
  EXPECT_EQ(out[0].ulItemID, 4294967295u);
  EXPECT_STREQ(out[0].szFldrSvrID, "QZSVR00002");
  EXPECT_EQ(out[0].ulFldrID, 7u);
  EXPECT_EQ(out[1].ulItemID, 12u);
  EXPECT_STREQ(out[1].szPrjFldrSvrID, "");
  EXPECT_EQ(out[1].ulPrjFldrID, 0u);
}

// 55204: "move" in lower case is mode 'M', "Copy" 'C'; two records go.
TEST_F(AdminOps, MoveSendsTheRecordsAndTheMode) {
  const std::string moved = U32(0) + PeerMessage(Str("G") + U32(0));
  RecordingPeer peer({{moved, 0}, {moved, 0}});
  EXPECT_EQ(tcp_.MoveAppDefinitions(Session(peer.port()).c_str(), "move", "QZSVR00003", 8, "S1;S2;", "11;12;",
                                    "F1;F2;", "21;22;", 2),
            0);
  EXPECT_EQ(tcp_.MoveAppDefinitions(Session(peer.port()).c_str(), "Copy", "QZSVR00003", 8, "S1;", "11;", "F1;",
                                    "21;", 1),
            0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string head = kKeyUser + U32('M') + Str("QZSVR00003") + U32(8);
  ASSERT_GE(r[0].message.size(), 13 + head.size());
  EXPECT_EQ(r[0].message.substr(0, 5), "55204");
  EXPECT_EQ(qztest::Hex(r[0].message.substr(13, head.size())), qztest::Hex(head));
  EXPECT_NE(r[0].message.find(U32(11)), std::string::npos);
  EXPECT_NE(r[0].message.find(U32(22)), std::string::npos);
  EXPECT_NE(r[1].message.find(U32('C')), std::string::npos);
  EXPECT_GT(r[0].message.size(), r[1].message.size());
}

// State letters for every enumeration value as numbers; the server's
// refusal is returned unchanged.
TEST_F(AdminOps, StateLettersTravelAsTheirCodes) {
  const int process[] = {qzProcessNotStart, qzProcessRunning,        qzProcessSuspended, qzProcessAborted,
                         qzProcessTerminated, qzProcessComplete,     qzProcessDead,      qzProcessRejected,
                         qzProcessError,      qzProcessOverdueRunning, qzProcessDemolish};
  const char processLetters[] = "NRSATCDJEVM";
  const int publication[] = {qzPublicationStateEditing,   qzPublicationStateTesting,    qzPublicationStateResumed,
                             qzPublicationStateSuspended, qzPublicationStatePublishable, qzPublicationStatePublished};
  const char publicationLetters[] = "ETRSOP";
  std::vector<RecordingPeer::Answer> answers(17, {kEmptyReply, 0});
  answers.push_back({Ack(4046), 0});
  RecordingPeer peer(answers);
  const std::string s = Session(peer.port());
  for (int e : process) EXPECT_EQ(tcp_.ChangeProcessState(s.c_str(), "QZSVR00005", 71, e), 0);
  for (int e : publication) EXPECT_EQ(tcp_.ChangeProcessDefinitionState(s.c_str(), "QZSVR00006", 72, e), 0);
  EXPECT_EQ(tcp_.ChangeProcessState(s.c_str(), "QZSVR00005", 71, qzProcessComplete), 4046);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 18u);
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(qztest::Hex(r[i].message),
              qztest::Hex(Request(96109, kKeyUser + Str("QZSVR00005") + U32(71) +
                                             U32(static_cast<unsigned char>(processLetters[i])))))
        << processLetters[i];
  EXPECT_EQ(process[2], 83);  // suspended goes as 83
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(qztest::Hex(r[11 + i].message),
              qztest::Hex(Request(96152, kKeyUser + Str("QZSVR00006") + U32(72) +
                                             U32(static_cast<unsigned char>(publicationLetters[i])))))
        << publicationLetters[i];
}

// 96246 for the first changed row's instance, the file count before the
// record-set file; unchanged rows only: nothing sent, no result. A row as
// the global-variable list gives it names its server by SvrID and no
// instance; a row that names no server is refused (1225), nothing sent.
TEST_F(AdminOps, GlobalDataNamesTheFirstChangedRow) {
  const std::string v1 = File("v1", "value-1");
  RecordingPeer peer({{FileOnly("<DONE/>"), 2}, {Ack(3001), 1}});
  const std::string s = Session(peer.port());
  const std::string unchanged = RS("<R><SERVERID>A</SERVERID><PROCESSID>1</PROCESSID></R><R DIRTY=\"N\"/>");
  const std::string mixed = RS("<R><SERVERID>A</SERVERID><PROCESSID>1</PROCESSID></R>"
                               "<R DIRTY=\"M\"><SERVERID>QZSVR00007</SERVERID><PROCESSID>81</PROCESSID></R>"
                               "<R DIRTY=\"A\"><SERVERID>QZSVR00008</SERVERID><PROCESSID>82</PROCESSID></R>");
  char* result = nullptr;
  EXPECT_EQ(tcp_.UpdateGlobalRelevantData(s.c_str(), unchanged.c_str(), nullptr, &result), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(tcp_.UpdateGlobalRelevantData(s.c_str(), mixed.c_str(), PathsXML({v1}).c_str(), &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "<DONE/>");
  VyFree(result);
  result = nullptr;
  const std::string noIds = RS("<R DIRTY=\"D\"><NAME>x</NAME></R>");
  EXPECT_EQ(tcp_.UpdateGlobalRelevantData(s.c_str(), noIds.c_str(), nullptr, &result), static_cast<long>(QZ_INVALID_VALUE));
  EXPECT_EQ(result, nullptr);
  const std::string listed = RS("<R DIRTY=\"A\"><SvrID>QZSVR00009</SvrID><Name>x</Name></R>");
  EXPECT_EQ(tcp_.UpdateGlobalRelevantData(s.c_str(), listed.c_str(), nullptr, &result), 3001);
  EXPECT_EQ(result, nullptr);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96246, kKeyUser + Str("QZSVR00007") + U32(81) + U32(1) + U32(1))));
  ASSERT_EQ(r[0].bodies.size(), 2u);
  EXPECT_EQ(r[0].bodies[0].content, mixed);
  EXPECT_EQ(r[0].bodies[1].content, "value-1");
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(Request(96246, kKeyUser + Str("QZSVR00009") + U32(0) + U32(0) + U32(1))));
}

// The record-set commands send the caller's text as a file that is gone
// after the call, also when the server refuses (the fixture counts them).
TEST_F(AdminOps, RecordSetCommandsInGoldenBytesAndTheirFilesGone) {
  const std::string rs = RS("<R DIRTY=\"M\"><NAME>x</NAME></R>");
  const std::string app = File("app", "app-body"), meta = File("meta", "meta-body");
  const std::string newID = U32(0) + PeerMessage(Str("U") + U32(901));
  RecordingPeer peer({{kEmptyReply, 1}, {Ack(2409), 1}, {kEmptyReply, 1}, {kEmptyReply, 1}, {kEmptyReply, 1},
                      {newID, 3}, {newID, 2}, {Ack(2409), 2}, {kEmptyReply, 1}, {Ack(5004), 1}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.UpdateRecordSetProcess(s.c_str(), "qzt_custom", rs.c_str()), 0);
  EXPECT_EQ(tcp_.UpdateRecordSetProcess(s.c_str(), "vy_usr", rs.c_str()), 2409);
  EXPECT_EQ(tcp_.ModifyWorkitemInfo(s.c_str(), "QZSVR00002", 91, rs.c_str()), 0);
  EXPECT_EQ(tcp_.ModifyActivityInfo(s.c_str(), "QZSVR00002", 92, rs.c_str()), 0);
  EXPECT_EQ(tcp_.ModifyProcessInfo(s.c_str(), "QZSVR00002", 93, nullptr), 0);
  long id = 0;
  EXPECT_EQ(tcp_.AddAppDefinition(s.c_str(), rs.c_str(), app.c_str(), meta.c_str(), &id), 0);
  EXPECT_EQ(id, 901);
  id = 0;
  EXPECT_EQ(tcp_.ModifyAppDefinition(s.c_str(), 94, rs.c_str(), app.c_str(), "", &id), 0);
  EXPECT_EQ(id, 901);
  id = 5;
  EXPECT_EQ(tcp_.ModifyAppDefinition(s.c_str(), 94, rs.c_str(), app.c_str(), nullptr, &id), 2409);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(tcp_.DeleteAppDefinition(s.c_str(), false, rs.c_str()), 0);
  EXPECT_EQ(tcp_.DeleteAppDefinition(s.c_str(), true, rs.c_str()), 5004);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 10u);
  const std::string file = U32(1);
  const std::pair<std::uint32_t, std::string> expect[] = {
      {60102, kKeyUser + Str("qzt_custom") + file},
      {60102, kKeyUser + Str("vy_usr") + file},
      {96168, kKeyUser + Str("QZSVR00002") + U32(91) + file},
      {96201, kKeyUser + Str("QZSVR00002") + U32(92) + file},
      {96115, kKeyUser + Str("QZSVR00002") + U32(93) + file},
      {55200, kKeyUser + file + file + file},
      {55201, kKeyUser + Str("QZSVR00001") + U32(94) + file + file + U32(0)},
      {55201, kKeyUser + Str("QZSVR00001") + U32(94) + file + file + U32(0)},
      {55202, kKeyUser + file},
      {55203, kKeyUser + file},
  };
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(qztest::Hex(r[i].message), qztest::Hex(Request(expect[i].first, expect[i].second))) << i;
  EXPECT_EQ(r[0].bodies[0].content, rs);
  EXPECT_EQ(r[4].bodies[0].content, "");  // a missing text goes as an empty file
  ASSERT_EQ(r[5].bodies.size(), 3u);
  EXPECT_EQ(r[5].bodies[1].content, "app-body");
  EXPECT_EQ(r[5].bodies[2].content, "meta-body");
  EXPECT_EQ(r[6].bodies.size(), 2u);  // an empty meta path sends no meta file
}

// Check-in sends activity sequence 0 and mode 'I'; counts ask record set
// "X" "QZWorkitemCount"; instance deletion sends the archive flag first.
TEST_F(AdminOps, CheckInCountsAndDeletions) {
  const std::string holder = U32(0) + PeerMessage(Str("S") + Str("QZLM000003"));
  RecordingPeer peer({{holder, 0}, {FileOnly("<COUNTS/>"), 0}, {FileOnly(""), 0}, {kEmptyReply, 0},
                      {kEmptyReply, 0}, {kEmptyReply, 0}, {FileOnly("<SURR/>"), 0}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.CheckInApplication(s.c_str(), "QZSVR00002", 1, 2, 3, 4), 0);
  char* counts = nullptr;
  EXPECT_EQ(tcp_.GetWorkitemCount(s.c_str(), qzUrgentType, &counts), 0);
  ASSERT_NE(counts, nullptr);
  EXPECT_STREQ(counts, "<COUNTS/>");
  VyFree(counts);
  counts = nullptr;
  EXPECT_EQ(tcp_.GetWorkitemCount(s.c_str(), qzAllFolder, &counts), 19034);  // an empty result file
  EXPECT_EQ(counts, nullptr);
  EXPECT_EQ(tcp_.DeleteProcess(s.c_str(), 5, 1, 0), 0);
  EXPECT_EQ(tcp_.DeleteProcessDefinition(s.c_str(), "QZSVR00009", 6, 7), 0);
  EXPECT_EQ(tcp_.engineSetDeadMarkActivity(s.c_str(), "QZSVR00004", 8, 9), 0);
  char* surrogates = nullptr;
  EXPECT_EQ(tcp_.GetSurrogaters(s.c_str(), nullptr, &surrogates), 0);
  ASSERT_NE(surrogates, nullptr);
  EXPECT_STREQ(surrogates, "<SURR/>");
  VyFree(surrogates);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 7u);
  const std::pair<std::uint32_t, std::string> expect[] = {
      {96190, kKeyUser + Str("QZSVR00002") + U32(1) + U32(0) + U32(2) + U32(3) + U32(4) + U32('I')},
      {55400, kKeyUser + U32('U') + U32('X') + Str("QZWorkitemCount")},
      {55400, kKeyUser + U32('F') + U32('X') + Str("QZWorkitemCount")},
      {96105, kKeyUser + Str("QZSVR00001") + U32(5) + U32(0) + U32(1)},
      {96142, kKeyUser + Str("QZSVR00001") + Str("QZSVR00009") + U32(6) + U32(7)},
      {96584, kKeyUser + Str("QZSVR00004") + U32(8) + U32(9)},
      {60750, kKeyUser},
  };
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(qztest::Hex(r[i].message), qztest::Hex(Request(expect[i].first, expect[i].second))) << i;
}

// 96140 sends the definition-information file before the flow file, no
// variable record set, the file-id text and the meta-data files; a reply
// naming no existing file leaves the result untouched. 96150 hands back
// the result file's path.
TEST_F(AdminOps, DefinitionAddAndCheckInGoldenBytes) {
  const std::string diagram = File("diagram", "flow"), info = File("info", "definfo");
  const std::string m1 = File("m1", "meta-1"), list = File("list", "list-body");
  RecordingPeer peer({{NumberAndFile(501, "<DEF/>"), 3}, {kNoFile, 2},
                      {FileOnly("<CHECK/>"), 1}});
  const std::string s = Session(peer.port());
  char* def = nullptr;
  EXPECT_EQ(tcp_.AddProcessDefinitionEx(s.c_str(), "QZSVR00002", 3, diagram.c_str(), info.c_str(), "<IDS/>",
                                        PathsXML({m1}).c_str(), &def),
            0);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(def, "<DEF/>");
  VyFree(def);
  def = nullptr;
  EXPECT_EQ(tcp_.AddProcessDefinition(s.c_str(), "QZSVR00002", 3, diagram.c_str(), info.c_str(), &def), 0);
  EXPECT_EQ(def, nullptr);
  char* path = nullptr;
  EXPECT_EQ(tcp_.CheckConsistencyOfProcDef(s.c_str(), list.c_str(), &path), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(TakeFile(path), "<CHECK/>");
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  const std::string head = kKeyUser + Str("QZSVR00001") + Str("QZSVR00002") + U32(3) + U32(0) + U32('X') + U32(1) +
                           U32(1);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96140, head + Str("<IDS/>") + U32(1))));
  ASSERT_EQ(r[0].bodies.size(), 3u);
  EXPECT_EQ(r[0].bodies[0].content, "definfo");
  EXPECT_EQ(r[0].bodies[1].content, "flow");
  EXPECT_EQ(r[0].bodies[2].content, "meta-1");
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96140, head + Str("") + U32(0))));
  EXPECT_EQ(qztest::Hex(r[2].message), qztest::Hex(Request(96150, kKeyUser + Str("QZSVR00001") + U32(1))));
}

}  // namespace
