// The engine operations of the TCP session object against the recording
// peer: the requests of 96161 and 96100 in golden bytes, the identifier
// lists built from record-set rows, the completion flag, the choice of the
// synchronous and queued commands, the retry with a peer answering per
// attempt, and no temporary record-set file left after any case.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/dispatcher/sa_settings.h"
#include "client/session.h"
#include "client/session_soap.h"
#include "client/session_tcp.h"
#include "client/session_tcp_engine.h"
#include "client/session_tcp_peer_test.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

std::string RS(const std::string& record, const std::string& rows) {
  return "<QZRECORDSET NAME=\"QZT\" RECORD=\"" + record + "\"><QZRECBODY>" + rows + "</QZRECBODY></QZRECORDSET>";
}

// The client temporary root (read once per process) is found from a
// temporary name; no case may leave a "_qzsautil1" file below it.
class EngineOps : public TcpOpsCase {
 protected:
  EngineOps() : TcpOpsCase(false) {}
};

// 96161 with every input: two application rows give their MAPIDs (a client
// application row none), one attachment row with a changed SIZE gives its
// MAPID and a 0 for its "O" document type; the record sets go as the
// caller's texts, the files in order, the completion flag mapped.
TEST_F(EngineOps, QueuedCompletionCarriesEveryInputInGoldenBytes) {
  const std::string app = RS("APP",
                             "<APP DIRTY=\"M\"><MAPID>11</MAPID><TYPE>F</TYPE></APP>"
                             "<APP DIRTY=\"A\"><MAPID>12</MAPID><TYPE>A</TYPE></APP>"
                             "<APP DIRTY=\"D\"><MAPID>13</MAPID><TYPE>D</TYPE></APP>"
                             "<APP><MAPID>14</MAPID><TYPE>F</TYPE></APP>");
  const std::string att = RS("ATT",
                             "<ATT DIRTY=\"A\"><MAPID>21</MAPID><SIZE DIRTY=\"T\">3</SIZE>"
                             "<DMDOCRTYPE>O</DMDOCRTYPE></ATT>");
  const std::string comment = RS("C", "<C DIRTY=\"A\"><TEXT>c</TEXT></C>");
  const std::string vars = RS("V", "<V DIRTY=\"M\"><NAME>x</NAME></V>");
  const std::string a1 = File("a1", "app-1"), a2 = File("a2", "app-2");
  const std::string t1 = File("t1", "att-1"), t2 = File("t2", "att-2");
  const std::string sub = File("sub", "subproc"), sign = File("sign", "signature");
  const std::string v1 = File("v1", "value-1");
  RecordingPeer peer({{kEmptyReply, 11}});
  EXPECT_EQ(tcp_.CompleteWorkitem(Session(peer.port()).c_str(), "QZSVR00002", 31, 32, 33, 34, 0, 35, app.c_str(),
                                  PathsXML({a1, a2}).c_str(), att.c_str(), PathsXML({t1, t2}).c_str(), sub.c_str(),
                                  sign.c_str(), comment.c_str(), "SQL;", vars.c_str(), PathsXML({v1}).c_str()),
            0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  const std::string items = Str("key-1") + Str("QZLM000001") + Str("QZSVR00002") + U32(35) + U32(0) + U32(31) +
                            U32(32) + U32(33) + U32(34) + U32(2) +      // partial completion
                            U32(1) + U32(2) + U32(2) + U32(8) + U32(11) + U32(13) +  // app file, 2 files, ids 11 13
                            U32(1) + U32(2) + U32(2) + U32(8) + U32(21) + U32(0) +  // attachment file, ids 21 0
                            U32(1) + U32(1) + U32(1) + Str("SQL;") + U32(1) + U32(1);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96161, items)));
  const std::vector<std::string> bodies = {app,  "app-1",     "app-2", att,  "att-1", "att-2",
                                           "subproc", "signature", comment, vars};
  ASSERT_EQ(r[0].bodies.size(), bodies.size() + 1);
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(r[0].bodies[i].content, bodies[i]) << i;
  EXPECT_EQ(r[0].bodies[10].content, "value-1");
  // The caller's files stay.
  for (const std::string& p : {a1, a2, t1, t2, sub, sign, v1}) EXPECT_EQ(::access(p.c_str(), F_OK), 0) << p;
}

// 96100 with attachments and value files: as many all-zero ids as files
// (three paths for two rows), the creator the session's user, the work
// items asked as record set "X" "QZWorkitems"; the answer's process id and
// work-item text come back, the received file deleted.
TEST_F(EngineOps, CreationWithAttachmentsAndValueFilesInGoldenBytes) {
  const std::string att = RS("ATT", "<ATT><NAME>a</NAME></ATT><ATT DIRTY=\"A\"><NAME>b</NAME></ATT>");
  const std::string vars = RS("V", "<V><NAME>x</NAME></V>");
  const std::string t1 = File("t1", "att-1"), t2 = File("t2", "att-2"), t3 = File("t3", "att-3");
  const std::string v1 = File("v1", "value-1");
  RecordingPeer peer({{U32(0) + PeerMessage(Str("UF") + U32(4711) + U32(1)) + PeerPlainFile("<WITEMS/>"), 6}});
  long id = -1;
  char* result = nullptr;
  EXPECT_EQ(tcp_.CreateProcessInstance(Session(peer.port()).c_str(), "QZSVR00003", 41, "name", "desc", true, false,
                                       42, 43, true, true, true, "alt", "Start", 5, vars.c_str(),
                                       PathsXML({v1}).c_str(), att.c_str(), PathsXML({t1, t2, t3}).c_str(), &id,
                                       &result),
            0);
  EXPECT_EQ(id, 4711);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result), "<WITEMS/>");
  VyFree(result);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  const std::string items = Str("key-1") + Str("QZLM000001") + Str("QZSVR00001") + Str("QZSVR00003") + U32(41) +
                            Str("name") + U32('T') + U32('F') + Str("QZSVR00003") + U32(5) + U32(0) + U32(0) +
                            U32(42) + U32(43) + Str("QZLM000001") + Str("desc") + Str("alt") + Str("Start") +
                            U32(1) + U32(1) + U32(1) + U32(3) + U32(3) + U32(12) + U32(0) + U32(0) + U32(0) + U32(1) +
                            U32(1) + U32('X') + Str("QZWorkitems");
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96100, items)));
  const std::vector<std::string> bodies = {att, "att-1", "att-2", "att-3", vars, "value-1"};
  ASSERT_EQ(r[0].bodies.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(r[0].bodies[i].content, bodies[i]) << i;
}

// Identifier lists: rows (type, row mark, SIZE mark, MAPID, DMDOCRTYPE) to
// entries, in completion (SIZE must change) and activity completion.
TEST(EngineIDLists, RowsGiveEntries) {
  struct Case {
    const char* rows;
    std::vector<unsigned long> workitem, activity;
  } att[] = {
      {"<R DIRTY=\"A\"><MAPID>5</MAPID><SIZE DIRTY=\"T\"/></R>", {5}, {5}},
      {"<R DIRTY=\"M\"><MAPID>5</MAPID><SIZE/></R>", {}, {5}},
      {"<R DIRTY=\"D\"><MAPID>5</MAPID><SIZE DIRTY=\"T\"/></R>", {}, {}},
      {"<R><MAPID>5</MAPID><SIZE DIRTY=\"T\"/></R>", {}, {}},
      {"<R DIRTY=\"A\"><MAPID/><SIZE DIRTY=\"T\"/><DMDOCRTYPE>Ox</DMDOCRTYPE></R>", {0, 0}, {0, 0}},
      {"<R DIRTY=\"M\"><MAPID> 7x</MAPID><SIZE DIRTY=\"T\"/><DMDOCRTYPE>N</DMDOCRTYPE></R>", {7}, {7}},
      {"<R DIRTY=\"M\"><MAPID>8</MAPID><SIZE DIRTY=\"T\"/><DMDOCRTYPE/></R>", {8}, {8}},
      // Rows as the attachment list gives them: MapID, AttachSize, DMDocRType.
      {"<R DIRTY=\"M\"><MapID>9</MapID><AttachSize DIRTY=\"T\">4</AttachSize><DMDocRType>O</DMDocRType></R>",
       {9, 0}, {9, 0}},
      {"<R DIRTY=\"M\"><MapID>9</MapID><AttachSize>4</AttachSize></R>", {}, {9}},
  };
  for (const Case& c : att) {
    QZXML::CXMLResultSetImpl rs;
    rs.SetFilter(14);
    rs.ParseMemory(RS("R", c.rows).c_str());
    EXPECT_EQ(SAAttachmentIDs(rs, true), c.workitem) << c.rows;
    EXPECT_EQ(SAAttachmentIDs(rs, false), c.activity) << c.rows;
  }
  struct AppCase {
    const char* rows;
    std::vector<unsigned long> ids;
  } app[] = {
      {"<R DIRTY=\"D\"><MAPID>1</MAPID><TYPE>F</TYPE></R>", {1}},
      {"<R DIRTY=\"A\"><MAPID>2</MAPID><TYPE>B</TYPE></R><R DIRTY=\"M\"><MAPID>3</MAPID><TYPE>D</TYPE></R>", {2, 3}},
      {"<R DIRTY=\"A\"><MAPID>4</MAPID><TYPE>A</TYPE></R>", {}},
      {"<R DIRTY=\"A\"><MAPID/><TYPE>F</TYPE></R>", {}},
      {"<R><MAPID>5</MAPID><TYPE>F</TYPE></R>", {}},  // unchanged rows are hidden
      {"<R DIRTY=\"M\"><MapID>6</MapID><Type>F</Type></R>", {6}},  // as the application list gives them
  };
  for (const AppCase& c : app) {
    QZXML::CXMLResultSetImpl rs;
    rs.SetFilter(14);
    rs.ParseMemory(RS("R", c.rows).c_str());
    EXPECT_EQ(SAApplicationIDs(rs), c.ids) << c.rows;
  }
  // Lists fitted to the file count: missing ids go as 0, surplus ones are cut.
  EXPECT_EQ(SAFitIDList({1, 2}, 3), (std::vector<unsigned long>{1, 2, 0}));
  EXPECT_EQ(SAFitIDList({1, 2, 3}, 1), (std::vector<unsigned long>{1}));
  EXPECT_EQ(SAFitIDList({}, 0), (std::vector<unsigned long>{}));
}

TEST(EngineFlags, CompletionFlagAndListCounts) {
  const std::pair<long, unsigned long> flags[] = {{0, 2}, {1, 1}, {2, 3}, {9, 3}, {-1, 0xFFFFFFFFul}};
  for (auto [in, out] : flags) EXPECT_EQ(SACompletionFlag(in) & 0xFFFFFFFFul, out) << in;
  EXPECT_EQ(SAListItemCount(nullptr), 0u);
  EXPECT_EQ(SAListItemCount(""), 1u);
  EXPECT_EQ(SAListItemCount("a\vb"), 2u);
}

// Surplus attachment ids are not sent, missing ones go as 0: the list is
// as long as the file list.
TEST_F(EngineOps, IdentifierListFollowsTheFileList) {
  const std::string att = RS("ATT",
                             "<ATT DIRTY=\"A\"><MAPID>1</MAPID></ATT><ATT DIRTY=\"A\"><MAPID>2</MAPID></ATT>"
                             "<ATT DIRTY=\"M\"><MAPID>3</MAPID></ATT>");
  const std::string t1 = File("t1", "att-1");
  RecordingPeer peer({{kEmptyReply, 2}, {kEmptyReply, 1}});
  EXPECT_EQ(tcp_.CompleteActivity(Session(peer.port()).c_str(), "S2", 7, 8, att.c_str(), PathsXML({t1}).c_str()), 0);
  // An attachment record set with only unchanged rows still goes, without ids.
  EXPECT_EQ(tcp_.CompleteActivity(Session(peer.port()).c_str(), "S2", 7, 8, RS("ATT", "<ATT/>").c_str(), nullptr),
            0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96200, Str("key-1") + Str("QZLM000001") + Str("S2") + U32(7) + U32(8) + U32(0) +
                                           U32(1) + U32(1) + U32(1) + U32(4) + U32(1))));
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(Request(96200, Str("key-1") + Str("QZLM000001") + Str("S2") + U32(7) + U32(8) + U32(0) +
                                           U32(1) + U32(0) + U32(0))));
}

// Which command goes: creation at once (96100) or queued (96101) or none
// (19054, no connection); start with work items (96117) or without (96118),
// and the id type.
TEST_F(EngineOps, SynchronousOrQueuedCommandIsChosen) {
  struct Case {
    bool fSync, fStart;
    long rc;
    const char* code;  // null: nothing sent
  } cases[] = {{true, false, 0, "96100"}, {true, true, 0, "96100"}, {false, true, 0, "96101"},
               {false, false, 19054, nullptr}};
  for (const Case& c : cases) {
    std::vector<RecordingPeer::Answer> answers;
    if (c.code != nullptr) answers.push_back({U32(0) + PeerMessage(Str("UN") + U32(9)), 0});
    RecordingPeer peer(answers);
    long id = -1;
    char* result = nullptr;
    const std::string vars = RS("V", "<V><N>1</N></V>");
    EXPECT_EQ(tcp_.CreateProcessInstance(Session(peer.port()).c_str(), "D", 1, "n", "d", false, true, 0, 0, c.fSync,
                                         c.fStart, false, "", "", vars.c_str(), nullptr, nullptr, nullptr, &id,
                                         &result),
              c.rc);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(id, c.fSync ? 9 : 0);
    if (c.code != nullptr) {
      auto r = peer.Requests();
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].message.substr(0, 5), c.code);
    } else {
      EXPECT_EQ(peer.Connections(), 0);
    }
  }
  // Lengths: 100 and 255 bytes pass, one more gives 19026 before anything.
  const std::string n100(100, 'n'), d255(255, 'd');
  long id = 0;
  EXPECT_EQ(tcp_.CreateProcessInstance(Session(1).c_str(), "D", 1, (n100 + "x").c_str(), "", false, false, 0, 0, true,
                                       true, false, "", "", nullptr, nullptr, nullptr, nullptr, &id, nullptr),
            19026);
  EXPECT_EQ(tcp_.CreateProcessInstance(Session(1).c_str(), "D", 1, "", (d255 + "x").c_str(), false, false, 0, 0, true,
                                       true, false, "", "", nullptr, nullptr, nullptr, nullptr, &id, nullptr),
            19026);
  EXPECT_EQ(tcp_.CreateProcessInstance(Session(1).c_str(), "D", 1, n100.c_str(), d255.c_str(), false, false, 0, 0,
                                       false, false, false, "", "", nullptr, nullptr, nullptr, nullptr, &id, nullptr),
            19054);

  struct Start {
    const char* type;
    bool need;
    const char* code;
    std::uint32_t idType;
  } starts[] = {{"processid", true, "96117", 'P'}, {"PROCESSID", false, "96118", 'P'}, {"CUSTOM", false, "96118", 'C'},
                {nullptr, true, "96117", 'C'}};
  for (const Start& s : starts) {
    RecordingPeer peer({{U32(0) + PeerMessage(Str("F") + U32(1)) + PeerPlainFile("<W/>"), 0}});
    char* result = nullptr;
    EXPECT_EQ(tcp_.StartProcessInstance(Session(peer.port()).c_str(), "S", "77", s.type, "Act", s.need, &result), 0);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message.substr(0, 5), s.code);
    const std::string tail = s.need ? U32(s.idType) + Str("Act") + U32(1) + U32('X') + Str("QZWorkitems")
                                    : U32(s.idType) + Str("Act") + U32('X') + Str("QZWorkitems");
    EXPECT_EQ(qztest::Hex(r[0].message),
              qztest::Hex(Request(std::atoi(s.code), Str("key-1") + Str("QZLM000001") + Str("S") + Str("77") + tail)));
    if (s.need) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(std::string(result), "<W/>");
    }
    VyFree(result);
  }
}

// Record-set texts come from memory only: a text that is not XML is never
// opened as a path and fails as any malformed record set (19851), nothing
// sent, nothing left behind.
TEST_F(EngineOps, RecordSetTextsAreNeverPaths) {
  const std::string path = File("rs.xml", RS("R", "<R DIRTY=\"A\"><MAPID>1</MAPID><TYPE>F</TYPE></R>"));
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.CompleteWorkitemBySync(s.c_str(), "S", 1, 1, 1, 0, 1, 0, path.c_str(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_SA_EXCEPTION);
  EXPECT_EQ(tcp_.CompleteWorkitem(s.c_str(), "S", 1, 1, 1, 0, 1, 0, RS("R", "<R>").c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_SA_EXCEPTION);
  long id = 0;
  EXPECT_EQ(tcp_.CopyProcessInstance(s.c_str(), "S", 1, "not xml", nullptr, &id), E_SA_EXCEPTION);
  EXPECT_EQ(tcp_.CompleteWorkitem("", "S", 1, 1, 1, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
            E_INVALIDSESSIONINFO);
  const std::string longKey = "<SESSIONINFO KEY=\"" + std::string(60, 'k') + "\" USERID=\"U\" IP=\"127.0.0.1\" PORT=\"1\"/>";
  EXPECT_EQ(tcp_.CompleteWorkitem(longKey.c_str(), "S", 1, 1, 1, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDSESSIONINFO);
  // A file already written when a later record set fails to parse is
  // deleted on the exception's path (the fixture counts what remains).
  EXPECT_EQ(tcp_.CompleteWorkitem(s.c_str(), "S", 1, 1, 1, 0, 1, 0, RS("R", "<R DIRTY=\"A\"/>").c_str(), nullptr,
                                  "<broken", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_SA_EXCEPTION);
  // Unchanged rows only: nothing to write, no connection.
  EXPECT_EQ(tcp_.UpdateRelevantData(s.c_str(), RS("R", "<R><SERVERID>S</SERVERID></R>").c_str(), nullptr), 0);
  EXPECT_EQ(peer.Connections(), 0);
}

// 96240 names the instance of the first changed row: SERVERID and
// PROCESSID, else SvrID and ProcID as the server writes its "QZRelData"
// rows; the caller's text goes as the record-set file. A row that names no
// server or no instance is refused (1225) and nothing is sent.
TEST_F(EngineOps, RelevantDataNamesTheInstanceOfTheFirstChangedRow) {
  struct Case {
    const char* ids;
    const char* server;
    std::uint32_t proc;
    long rc;
  } cases[] = {
      {"<SERVERID>S1</SERVERID><PROCESSID>5</PROCESSID>", "S1", 5, 0},
      {"<SvrID>S2</SvrID><ProcID>6</ProcID>", "S2", 6, 0},
      {"<SvrID>S2</SvrID><ProcID>6</ProcID><SERVERID>S1</SERVERID><PROCESSID>5</PROCESSID>", "S1", 5, 0},
      {"<SERVERID/><SvrID>S2</SvrID><ProcID>6</ProcID>", "S2", 6, 0},
      {"<Value>x</Value>", "", 0, QZ_INVALID_VALUE},
      {"<SvrID>S2</SvrID>", "", 0, QZ_INVALID_VALUE},
      {"<SERVERID></SERVERID><PROCESSID>5</PROCESSID>", "", 0, QZ_INVALID_VALUE},
  };
  const std::string value = File("v1", "value-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    // A refused call connects to nobody: its peer expects no request.
    RecordingPeer peer(c.rc == 0 ? std::vector<RecordingPeer::Answer>{{U32(0) + PeerMessage(Str("A") + U32(0)), 2}}
                                 : std::vector<RecordingPeer::Answer>{});
    const std::string s = Session(peer.port());
    const std::string text = RS("R", std::string("<R><SvrID>N</SvrID></R><R DIRTY=\"M\">") + c.ids + "</R>");
    EXPECT_EQ(tcp_.UpdateRelevantData(s.c_str(), text.c_str(), PathsXML({value}).c_str()), c.rc);
    auto r = peer.Requests();
    if (c.rc != 0) {
      EXPECT_EQ(r.size(), 0u);
      continue;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96240, Str("key-1") + Str("QZLM000001") + Str(c.server) +
                                                                         U32(c.proc) + U32(1) + U32(1))));
    ASSERT_EQ(r[0].bodies.size(), 2u);
    EXPECT_EQ(r[0].bodies[0].content, text);
    EXPECT_EQ(r[0].bodies[1].content, "value-1");
  }
}

// A record-set file that cannot be written ends the call with the write's
// code before anything is sent: a fresh process of this program whose
// client temporary root is a plain file runs the body below.
TEST(EngineTempFiles, UnwritableRecordSetFileSendsNothing) {
  qztest::TempDir dir;
  const std::string notADir = dir.file("plain");
  qztest::WriteFile(notADir, "x");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("CORVANE_CLIENT_TEMP", notADir.c_str(), 1);
    ::setenv("QZ_TEST_UNWRITABLE_CHILD", "1", 1);
    ::execl("/proc/self/exe", "qz_client_test", "--gtest_filter=EngineTempFiles.ChildCannotWriteItsRecordSets",
            nullptr);
    std::_Exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(EngineTempFiles, ChildCannotWriteItsRecordSets) {
  if (std::getenv("QZ_TEST_UNWRITABLE_CHILD") == nullptr) GTEST_SKIP() << "runs in the child of the case above";
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  const std::string app = RS("R", "<R DIRTY=\"A\"><MAPID>1</MAPID><TYPE>F</TYPE></R>");
  CQZSessionTCP tcp;
  EXPECT_EQ(tcp.CompleteWorkitemBySync(s.c_str(), "S", 1, 1, 1, 0, 1, 0, app.c_str(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            static_cast<long>(QZ_CANNOT_CREATE_FILE));
  long id = 0;
  EXPECT_EQ(tcp.CopyProcessInstance(s.c_str(), "S", 1, app.c_str(), nullptr, &id),
            static_cast<long>(QZ_CANNOT_CREATE_FILE));
  EXPECT_EQ(peer.Connections(), 0);
}

// More names than application-data files would announce files that are
// not sent: refused before connecting.
TEST_F(EngineOps, OutsideCompletionNeverAnnouncesMissingFiles) {
  const std::string f1 = File("d1", "data-1");
  RecordingPeer peer({{kEmptyReply, 1}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.CompleteActivityEx(s.c_str(), 3, "cb", "a\vb", PathsXML({f1}).c_str(), "x", "1"), E_INVALIDARGUMENT);
  EXPECT_EQ(peer.Connections(), 0);
  EXPECT_EQ(tcp_.CompleteActivityEx(s.c_str(), 3, "cb", "a", PathsXML({f1}).c_str(), "x\vy", "1\v2"), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96260, Str("key-1") + Str("QZLM000001") + Str("QZSVR00001") + U32(3) + Str("cb") +
                                           U32(1) + Str("a") + U32(2) + Str("x\vy") + Str("1\v2"))));
  ASSERT_EQ(r[0].bodies.size(), 1u);
  EXPECT_EQ(r[0].bodies[0].content, "data-1");
}

// The facade runs the operation of the TCP transport under protocol 1:
// the same 96160 request as the transport's own; the parent form of the
// creation is not offered over SOAP (19996, nothing sent).
TEST_F(EngineOps, FacadeRunsTheEngineOperations) {
  SetProtocol(1);
  RecordingPeer peer({{kEmptyReply, 0}, {U32(0) + PeerMessage(Str("U") + U32(12)), 0}});
  const std::string s = Session(peer.port());
  CQZSession facade;
  EXPECT_EQ(facade.CompleteWorkitemBySync(s.c_str(), "S", 1, 2, 3, 4, 1, 5, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  long id = 0;
  EXPECT_EQ(facade.CopyProcessInstance(s.c_str(), "S", 9, nullptr, nullptr, &id), 0);
  EXPECT_EQ(id, 12);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96160, Str("key-1") + Str("QZLM000001") + Str("S") + U32(5) + U32(0) + U32(1) +
                                           U32(2) + U32(3) + U32(4) + U32(1) +
                                           U32(0) + U32(0) + U32(0) +  // no application record set, no ids
                                           U32(0) + U32(0) + U32(0) +  // no attachments
                                           U32(0) + U32(0) + U32(0) + Str("") + U32(0) + U32(0))));
  EXPECT_EQ(r[1].message.substr(0, 5), "96121");
  CQZSessionSOAP soap;
  EXPECT_EQ(soap.CreateProcessInstanceWithParent(s.c_str(), "D", 1, "n", "d", false, false, 0, 0, true, true, false,
                                                 "", "", 5, nullptr, nullptr, nullptr, nullptr, &id, nullptr),
            19996);
}

TEST(EngineRetry, CountFromTheEnvironmentText) {
  const std::pair<const char*, int> cases[] = {{nullptr, 0}, {"", 0}, {"abc", 0}, {"2", 2},   {" 3x", 3},
                                               {"-3", 0},    {"+4", 4}, {"0", 0}};
  for (auto [text, count] : cases) EXPECT_EQ(SAParseRetryCount(text), count) << (text ? text : "(unset)");
}

// A peer answering per attempt: the attempts made and the result for each
// count; pauses counted, never timed.
TEST(EngineRetry, ResendsOnlyWhatTheServerRefusedOrNeverTook) {
  struct Case {
    int count;
    std::vector<std::uint32_t> acks;
    int attempts;
    std::uint32_t rc;
  } cases[] = {
      {0, {6003}, 1, 6003},          {2, {1001, 1001, 1001}, 3, 1001}, {2, {1001, 0}, 2, 0},
      {2, {1002}, 1, 1002},          {2, {6003, 1001, 0}, 3, 0},       {1, {6003, 6003}, 2, 6003},
  };
  for (const Case& c : cases) {
    std::vector<RecordingPeer::Answer> answers;
    for (std::uint32_t a : c.acks) answers.push_back({a == 0 ? kEmptyReply : U32(a), 0});
    RecordingPeer peer(answers);
    int pauses = 0;
    const std::uint32_t rc = SARetryEngineCommand(
        c.count, [&] { return SARecreateWitem("127.0.0.1", peer.port(), "K", "U", "S", 1, 2); },
        [&] { ++pauses; });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(static_cast<int>(peer.Requests().size()), c.attempts);
    EXPECT_EQ(pauses, c.attempts - 1);
  }
  // After the server acknowledged 0 a failure while reading the answer is
  // returned as it is, never resent.
  {
    RecordingPeer peer({{kEmptyReply, 0}});
    int attempts = 0;
    EXPECT_EQ(SARetryEngineCommand(
                  3,
                  [&]() -> std::uint32_t {
                    ++attempts;
                    SARecreateWitem("127.0.0.1", peer.port(), "K", "U", "S", 1, 2);
                    return 1001;  // as when the answer's file could not be stored
                  },
                  [] {}),
              1001u);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(CCapi::LastAckOnThread(), 0);
  }
}

// The count is read once per process: a fresh process of this program
// (the body below) sets the variable, reads it, changes it and reads the
// first value again; one operation there retries once (one real pause)
// and succeeds on the second attempt.
TEST(EngineRetry, CountIsReadOncePerProcessAndUsedByTheOperations) {
  RecordingPeer peer({{U32(1001), 0}, {U32(0) + PeerMessage(Str("U") + U32(99)), 0}});
  const std::string port = std::to_string(peer.port());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("QZ_TEST_RETRY_CHILD_PORT", port.c_str(), 1);
    ::unsetenv("QZSA_RETRY_ERROR_1001");
    ::execl("/proc/self/exe", "qz_client_test", "--gtest_filter=EngineRetry.ChildReadsTheCountOnce", nullptr);
    std::_Exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST(EngineRetry, ChildReadsTheCountOnce) {
  const char* port = std::getenv("QZ_TEST_RETRY_CHILD_PORT");
  if (port == nullptr) GTEST_SKIP() << "runs in the child of CountIsReadOncePerProcessAndUsedByTheOperations";
  ::setenv("QZSA_RETRY_ERROR_1001", "1", 1);
  EXPECT_EQ(CQZSessionTCP::GetRetryErrorCount(), 1);
  ::setenv("QZSA_RETRY_ERROR_1001", "7", 1);
  EXPECT_EQ(CQZSessionTCP::GetRetryErrorCount(), 1);
  CQZSessionTCP tcp;
  long id = 0;
  EXPECT_EQ(tcp.CopyProcessInstance(Session(static_cast<std::uint32_t>(std::atoi(port))).c_str(), "S", 5, nullptr,
                                    nullptr, &id),
            0);
  EXPECT_EQ(id, 99);
}

}  // namespace
