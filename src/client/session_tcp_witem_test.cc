// The work-item operations of the TCP transport against the recording
// peer: 60802 with seven entries and 96172 with both file lists in golden
// bytes, the start mark and what a failed one leaves, check-out refusals
// with their holders and reasons, the seven files of 96174, comments,
// variable values and files, instance check-out and downloads, and the
// refusals made before any connection. No "_qzsautil1" file outlives a
// case.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/qzsa.h"
#include "client/session_tcp.h"
#include "client/session_tcp_witem.h"
#include "client/session_tcp_peer_test.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

// A reply of n files with the bodies given.
std::string Files(std::uint32_t code, const std::vector<std::string>& bodies) {
  std::string kinds, values, files;
  for (const std::string& b : bodies) {
    kinds += "F";
    values += U32(1);
    files += PeerPlainFile(b);
  }
  return U32(code) + PeerMessage(Str(kinds) + values) + files;
}
std::string Holder(std::uint32_t code, const std::string& id) { return U32(code) + PeerMessage(Str("S") + Str(id)); }
std::string Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? "yes" : "no";
}
// A text handed back, freed ("" for none).
std::string TakeText(char*& p) {
  std::string s = p != nullptr ? p : "";
  VyFree(p);
  p = nullptr;
  return s;
}

// Neither a temporary record-set file nor a received file outlives a case.
class WitemOps : public TcpOpsCase {
 protected:
  WitemOps() : TcpOpsCase(true) {}
  int Received() { return qztest::CountOwnFilesWithPrefix(root_, "_qzsa1"); }
};

std::string Entry(const std::string& server, std::uint32_t id, const std::string& param, std::uint32_t archive,
                  const std::string& name) {
  return Str(server) + U32(id) + Str(param) + U32(archive) + U32('X') + Str(name) + U32(0);
}

// 60802 with seven entries (group 1), then the start mark 96164 on a new
// connection; every received file goes to the caller by path.
TEST_F(WitemOps, WorkitemInfoSevenEntriesAndStartMarkInGoldenBytes) {
  const std::vector<std::string> bodies = {"act", "proc", "apps", "cmnt", "att", "rel", "resp"};
  RecordingPeer peer({{Files(0, bodies), 0}, {Ack(0), 0}});
  char* p[7] = {};
  ASSERT_EQ(tcp_.TPDGetWorkitemInfo(Session(peer.port()).c_str(), "QZSVR00002", 71, 3, 4, 1, true, false, &p[0],
                                    &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]),
            0);
  for (int i = 0; i < 7; ++i) {
    ASSERT_NE(p[i], nullptr) << i;
    EXPECT_EQ(qztest::ReadFile(p[i]), bodies[i]) << i;
    ::unlink(p[i]);
    VyFree(p[i]);
  }
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string vt(1, '\v');
  const std::string s = "QZSVR00001";
  const std::string items = kKeyUser + U32(7) + Entry("QZSVR00002", 1023, s + vt + "71" + vt + "3", 0, "QZActivities") +
                            Entry("QZSVR00002", kSAQueryProcessOfWorkitem, s + vt + "71", 0, "QZProcesses") +
                            Entry("QZSVR00002", 1523, s + vt + "71" + vt + "4" + vt + "QZLM000001", 0,
                                  "QZApplications") +
                            Entry("QZSVR00002", 1041, s + vt + "71", 0, "QZComments") +
                            Entry("QZSVR00002", 1027, s + vt + "71", 0, "QZAttachments") +
                            Entry("QZSVR00002", 1504, s + vt + "71" + vt + " ", 0, "QZRelData") +
                            Entry("QZSVR00002", 1026, s + vt + "71" + vt + "1", 0, "QZResponses");
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(60802, items)));
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(Request(96164, kKeyUser + Str("QZSVR00002") + U32(71) + U32(3) + U32(4))));
}

// The entries as a table: archive picks 1524 and flags every entry, the
// session's server leads every parameter text, a negative number goes as
// its unsigned 32-bit value, the group id is the responses' last value.
TEST(WitemQueries, ParameterTextsAndIds) {
  const std::string vt(1, '\v');
  struct Case {
    bool archive;
    long proc;
    std::uint32_t appsID;
    std::string proc_text;
  } cases[] = {{false, 5, 1523, "5"}, {true, 5, 1524, "5"}, {false, -1, 1523, "4294967295"}};
  for (const Case& c : cases) {
    const auto q = SAWorkitemInfoQueries("SVR'1", "QZLM000009", c.proc, 2, 3, -2, c.archive);
    ASSERT_EQ(q.size(), 7u);
    const std::string sp = "SVR'1" + vt + c.proc_text;
    const std::vector<std::pair<std::uint32_t, std::string>> want = {
        {1023, sp + vt + "2"}, {kSAQueryProcessOfWorkitem, sp}, {c.appsID, sp + vt + "3" + vt + "QZLM000009"},
        {1041, sp},            {1027, sp},                      {1504, sp + vt + " "},
        {1026, sp + vt + "4294967294"}};
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(q[i].ulSQLID, want[i].first) << i;
      EXPECT_EQ(q[i].param, want[i].second) << i;
    }
  }
  EXPECT_EQ(SAEscapeSQLText("a'b''"), "a''b''''");
}

// Group 0 sends six entries and leaves the responses path null; a failed
// start mark hands back no path and leaves none of the received files.
TEST_F(WitemOps, WorkitemInfoWithoutGroupAndFailedStartMark) {
  {
    RecordingPeer peer({{Files(0, {"1", "2", "3", "4", "5", "6"}), 0}});
    char* p[7] = {};
    p[6] = reinterpret_cast<char*>(1);
    ASSERT_EQ(tcp_.TPDGetWorkitemInfo(Session(peer.port()).c_str(), "QZSVR00001", 8, 1, 1, 0, false, true, &p[0],
                                      &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]),
              0);
    EXPECT_EQ(p[6], nullptr);
    for (int i = 0; i < 6; ++i) {
      ::unlink(p[i]);
      VyFree(p[i]);
    }
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message.substr(0, 5), "60802");
    EXPECT_EQ(r[0].message.substr(13, kKeyUser.size() + 4), kKeyUser + U32(6));
  }
  const int before = Received();
  RecordingPeer peer({{Files(0, {"1", "2", "3", "4", "5", "6", "7"}), 0}, {Ack(4030), 0}});
  char* p[7] = {};
  EXPECT_EQ(tcp_.TPDGetWorkitemInfo(Session(peer.port()).c_str(), "QZSVR00001", 8, 1, 1, 2, true, false, &p[0],
                                    &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]),
            4030);
  for (char* q : p) EXPECT_EQ(q, nullptr);
  EXPECT_EQ(peer.Requests().size(), 2u);
  EXPECT_EQ(Received(), before);
}

// Department check-out: a refusal with the record set is 0 with the reason,
// one without it the code itself; a granted one clears the reason.
TEST_F(WitemOps, DepartmentCheckOutReasons) {
  struct Case {
    std::string reply;
    long rc, reason;
    std::string text;
    bool force;
  } cases[] = {
      {Files(4030, {"<RS held/>"}), 0, 4030, "<RS held/>", false},
      {Ack(4031), 4031, 4031, "", false},
      {Files(0, {"<RS mine/>"}), 0, 0, "<RS mine/>", true},
  };
  for (const Case& c : cases) {
    RecordingPeer peer({{c.reply, 0}});
    char* text = nullptr;
    long reason = 77;
    EXPECT_EQ(tcp_.CheckOutOrg(Session(peer.port()).c_str(), c.force, "D0001", &text, &reason), c.rc);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(TakeText(text), c.text);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message),
              qztest::Hex(Request(55170, kKeyUser + Str("QZSVR00001") + U32(c.force ? 'F' : 'O') + Str("D0001") +
                                             U32('X') + Str("QZDepartments"))));
  }
}

// Work-item check-out: a refusal hands back the holder; an empty holder on
// success leaves the caller's pointer alone; check-in sends "I".
TEST_F(WitemOps, WorkitemCheckOutHolder) {
  RecordingPeer peer({{Holder(4030, "QZLM000002"), 0}, {Holder(0, ""), 0}, {Holder(0, ""), 0}});
  const std::string s = Session(peer.port());
  char* holder = nullptr;
  EXPECT_EQ(tcp_.CheckOutWorkitem(s.c_str(), "QZSVR00001", 9, 2, false, &holder), 4030);
  EXPECT_EQ(TakeText(holder), "QZLM000002");
  char mark = 0;
  holder = &mark;
  EXPECT_EQ(tcp_.CheckOutWorkitem(s.c_str(), "QZSVR00001", 9, 2, true, &holder), 0);
  EXPECT_EQ(holder, &mark);
  EXPECT_EQ(tcp_.CheckInWorkitem(s.c_str(), "QZSVR00001", 9, 2), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  const std::string base = kKeyUser + Str("QZSVR00001") + U32(9) + U32(2);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96191, base + U32('O'))));
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96191, base + U32('F'))));
  EXPECT_EQ(qztest::Hex(r[2].message), qztest::Hex(Request(96191, base + U32('I'))));
}

// 96174 without the attachment file: 1001, the five paths before it handed
// out, the comment file after it gone.
TEST_F(WitemOps, WorkitemInfoExLacksAFile) {
  const std::string reply = U32(0) +
                            PeerMessage(Str("FFFFFNF") + U32(1) + U32(1) + U32(1) + U32(1) + U32(1) + U32(1)) +
                            PeerPlainFile("p") + PeerPlainFile("w") + PeerPlainFile("r") + PeerPlainFile("s") +
                            PeerPlainFile("a") + PeerPlainFile("c");
  const int before = Received();
  RecordingPeer peer({{reply, 0}});
  char* p[7] = {};
  EXPECT_EQ(tcp_.GetWorkitemInfoEx(Session(peer.port()).c_str(), 5, 6, true, 2, &p[0], &p[1], &p[2], &p[3], &p[4],
                                   &p[5], &p[6]),
            QZ_CANNOT_OPEN_FILE);
  const char* want[] = {"p", "w", "r", "s", "a"};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(p[i], nullptr) << i;
    EXPECT_EQ(qztest::ReadFile(p[i]), want[i]);
    ::unlink(p[i]);
    VyFree(p[i]);
  }
  EXPECT_EQ(p[5], nullptr);
  EXPECT_EQ(p[6], nullptr);
  EXPECT_EQ(Received(), before);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96174, kKeyUser + U32(5) + U32(6) + U32(1) + U32(2))));
}

// 96172 with both file lists: the application ids of form rows (a deleted
// one too), the attachment ids of added and modified rows ("O" two), each
// list as long as its files; the record sets go unchanged.
TEST_F(WitemOps, RejectWithBothFileListsInGoldenBytes) {
  const std::string apps = RS(
      "<R DIRTY=\"M\"><MAPID>11</MAPID><TYPE>F</TYPE></R><R DIRTY=\"A\"><MAPID>12</MAPID><TYPE>A</TYPE></R>"
      "<R DIRTY=\"D\"><MAPID>13</MAPID><TYPE>F</TYPE></R><R><MAPID>14</MAPID><TYPE>F</TYPE></R>");
  const std::string atts = RS(
      "<R DIRTY=\"A\"><MAPID>12</MAPID><DMDOCRTYPE>O</DMDOCRTYPE></R><R DIRTY=\"D\"><MAPID>15</MAPID></R>"
      "<R DIRTY=\"A\"></R>");
  const std::string cmnt = RS("<R DIRTY=\"A\"><TEXT>no</TEXT></R>");
  const std::string f1 = File("f1", "form-1"), f2 = File("f2", "form-2"), a1 = File("a1", "att-1"),
                    a2 = File("a2", "att-2"), a3 = File("a3", "att-3");
  RecordingPeer peer({{Ack(0), 8}});
  EXPECT_EQ(tcp_.RejectWorkitem(Session(peer.port()).c_str(), "QZSVR00003", 21, 2, 3, apps.c_str(),
                                PathsXML({f1, f2}).c_str(), atts.c_str(), PathsXML({a1, a2, a3}).c_str(),
                                cmnt.c_str()),
            0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  // Each id list goes as its count, its length in bytes and its numbers.
  const std::string items = kKeyUser + Str("QZSVR00003") + U32(21) + U32(2) + U32(3) + U32(1) + U32(2) + U32(2) +
                            U32(8) + U32(11) + U32(13) + U32(1) + U32(3) + U32(3) + U32(12) + U32(12) + U32(0) +
                            U32(0) + U32(1);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96172, items)));
  const std::vector<std::string> bodies = {apps, "form-1", "form-2", atts, "att-1", "att-2", "att-3", cmnt};
  ASSERT_EQ(r[0].bodies.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(r[0].bodies[i].content, bodies[i]) << i;
}

// Recall sends the session's server, recover swaps the sequences.
TEST_F(WitemOps, RecallAndRecover) {
  RecordingPeer peer({{Ack(0), 0}, {Ack(0), 0}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.RecallWorkitem(s.c_str(), "QZSVR00007", 100, 7, 3), 0);
  EXPECT_EQ(tcp_.RecoverWorkitem(s.c_str(), 100, 3, 7), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string items = kKeyUser + Str("QZSVR00001") + U32(100) + U32(7) + U32(3);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96170, items)));
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96167, items)));
}

// Comments: the first changed row names the work item, by SERVERID,
// PROCESSID and WORKITEMSEQUENCE or as the comment list gives them (SvrID,
// ProcID, WitemSeq); no rows sends nothing (0), rows but none changed
// 19854 unsent, a changed row without its server or instance 1225 unsent.
TEST_F(WitemOps, CommentNamedByFirstChangedRow) {
  const std::string two = RS(
      "<R><SERVERID>S1</SERVERID><PROCESSID>1</PROCESSID><WORKITEMSEQUENCE>1</WORKITEMSEQUENCE></R>"
      "<R DIRTY=\"M\"><SERVERID>S2</SERVERID><PROCESSID>42</PROCESSID><WORKITEMSEQUENCE>5</WORKITEMSEQUENCE></R>");
  const std::string listed = RS("<R DIRTY=\"A\"><SvrID>S3</SvrID><ProcID>43</ProcID><WitemSeq>6</WitemSeq></R>");
  const std::string ofInstance = RS("<R DIRTY=\"D\"><SvrID>S3</SvrID><ProcID>44</ProcID></R>");
  RecordingPeer peer({{Ack(0), 1}, {Ack(0), 1}, {Ack(0), 1}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.UpdateComment(s.c_str(), two.c_str()), 0);
  EXPECT_EQ(tcp_.UpdateComment(s.c_str(), listed.c_str()), 0);
  EXPECT_EQ(tcp_.UpdateComment(s.c_str(), ofInstance.c_str()), 0);
  EXPECT_EQ(tcp_.UpdateComment(s.c_str(), ""), 0);
  EXPECT_EQ(tcp_.UpdateComment(s.c_str(), RS("<R><PROCESSID>1</PROCESSID></R>").c_str()), 19854);
  for (const char* rows : {"<R DIRTY=\"M\"><PROCESSID>1</PROCESSID></R>", "<R DIRTY=\"A\"><SvrID>S3</SvrID></R>"})
    EXPECT_EQ(tcp_.UpdateComment(s.c_str(), RS(rows).c_str()), static_cast<long>(QZ_INVALID_VALUE)) << rows;
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96220, kKeyUser + Str("S2") + U32(42) + U32(5) + U32(1))));
  ASSERT_EQ(r[0].bodies.size(), 1u);
  EXPECT_EQ(r[0].bodies[0].content, two);
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96220, kKeyUser + Str("S3") + U32(43) + U32(6) + U32(1))));
  EXPECT_EQ(qztest::Hex(r[2].message), qztest::Hex(Request(96220, kKeyUser + Str("S3") + U32(44) + U32(0) + U32(1))));
}

// Values up to the longest the command carries; one longer is refused with
// 1105, never cut; a variable without a stored file gives a new empty file.
TEST_F(WitemOps, VariableValuesAndFiles) {
  const std::string longest(6000, 'v'), over(6001, 'v');
  auto value = [](const std::string& v) { return U32(0) + PeerMessage(Str("US") + U32('S') + Str(v)); };
  RecordingPeer peer({{value(longest), 0},
                      {value(over), 0},
                      {U32(0) + PeerMessage(Str("US") + U32('N') + Str("12")), 0},
                      {U32(0) + PeerMessage(Str("UN") + U32(0)), 0}});
  const std::string s = Session(peer.port());
  char *type = nullptr, *val = nullptr;
  EXPECT_EQ(tcp_.GetRelevantDataValue(s.c_str(), "QZSVR00001", 3, "name", "", &type, &val), 0);
  EXPECT_EQ(TakeText(type), "S");
  EXPECT_EQ(TakeText(val), longest);
  EXPECT_EQ(tcp_.GetRelevantDataValueWithScope(s.c_str(), "QZSVR00001", 3, "I", "name", "", &type, &val),
            QZ_NET_DATA_TOO_LONG);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(val, nullptr);
  EXPECT_EQ(tcp_.GetGlobalRelevantDataValue(s.c_str(), "QZSVR00001", "g", "2", &type, &val), 0);
  EXPECT_EQ(TakeText(type), "N");
  EXPECT_EQ(TakeText(val), "12");
  char* path = nullptr;
  EXPECT_EQ(tcp_.GetRelevantDataFile(s.c_str(), "QZSVR00001", 3, "file", "", &path), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(Exists(path), "yes");
  EXPECT_EQ(qztest::ReadFile(path), "");
  ::unlink(path);
  VyFree(path);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 4u);
  // The short form sends the scope "I" last, as the scoped form does.
  const std::string scoped = kKeyUser + Str("QZSVR00001") + U32(3) + Str("name") + Str("") + Str("I");
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(96242, scoped)));
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96242, scoped)));
  EXPECT_EQ(qztest::Hex(r[2].message), qztest::Hex(Request(96248, kKeyUser + Str("QZSVR00001") + Str("g") + Str("2"))));
}

// Instance check-out: the own member's id stands with the command's code,
// another member's is 4030 even after 0.
TEST_F(WitemOps, ProcessCheckOutHolder) {
  RecordingPeer peer({{Holder(0, "QZLM000001"), 0}, {Holder(0, "QZLM000002"), 0}});
  const std::string s = Session(peer.port());
  char* holder = nullptr;
  EXPECT_EQ(tcp_.CheckOutProcess(s.c_str(), "QZSVR00001", 4, false, &holder), 0);
  EXPECT_EQ(TakeText(holder), "QZLM000001");
  EXPECT_EQ(tcp_.CheckOutProcess(s.c_str(), "QZSVR00001", 4, true, &holder), 4030);
  EXPECT_EQ(TakeText(holder), "QZLM000002");
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96192, kKeyUser + Str("QZSVR00001") + U32(4) + U32('F'))));
}

// Definition downloads: "O" and the version through; the instance download
// never sends its version; both files go to the caller.
TEST_F(WitemOps, DefinitionAndInstanceDownloads) {
  RecordingPeer peer({{Files(0, {"<WDL/>", "graph"}), 0}, {Files(0, {"<I/>", "g2"}), 0}});
  const std::string s = Session(peer.port());
  char *xml = nullptr, *flow = nullptr;
  ASSERT_EQ(tcp_.DownloadProcessDefinition(s.c_str(), "QZSVR00001", 31, 2, 1, &xml, &flow), 0);
  EXPECT_EQ(qztest::ReadFile(xml), "<WDL/>");
  EXPECT_EQ(qztest::ReadFile(flow), "graph");
  EXPECT_NE(std::string(xml).find(".wdl"), std::string::npos);
  EXPECT_NE(std::string(flow).find(".wgf"), std::string::npos);
  ::unlink(xml);
  ::unlink(flow);
  TakeText(xml);
  TakeText(flow);
  ASSERT_EQ(tcp_.DownloadProcess(s.c_str(), "QZSVR00001", 32, 99, true, 0, &xml, &flow), 0);
  ::unlink(xml);
  ::unlink(flow);
  TakeText(xml);
  TakeText(flow);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96145, kKeyUser + Str("QZSVR00001") + U32(31) + U32('O') + U32(2) + U32(1))));
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(Request(96111, kKeyUser + Str("QZSVR00001") + U32(32) + U32(1) + U32(0))));
}

// Form downloads: extension -> requested extensions -> FILES list, with and
// without the companion file.
TEST_F(WitemOps, FormDownloadExtensionsAndFileLists) {
  EXPECT_EQ(SAFormExtensions(".QJF.XML"), std::make_pair(std::string(".qjf"), std::string(".xml")));
  EXPECT_EQ(SAFormExtensions(".doc"), std::make_pair(std::string(".doc"), std::string(".fmx")));
  const std::string form = File("f.fom", "form");
  const std::string qjf = File("q.qjf", "q");
  struct Case {
    std::string path, ext, companion;
    bool withCompanion;
  } cases[] = {{form, ".fom", "", false},        {form, ".FOM", files_.file("f.fmx"), true},
               {qjf, ".qjf.xml", files_.file("q.xml"), true}, {form, ".doc", "", false}};
  for (const Case& c : cases) {
    if (c.withCompanion) qztest::WriteFile(c.companion, "c");
    std::string want = "<FILES><FILE PATH=\"" + c.path + "\"/>";
    if (c.withCompanion) want += "<FILE PATH=\"" + c.companion + "\"/>";
    EXPECT_EQ(SAFormFilesXML(c.path.c_str(), c.ext.c_str()), want + "</FILES>") << c.ext;
  }
  // ".doc" lists the form alone even with an ".fmx" beside it.
  qztest::WriteFile(files_.file("f.fmx"), "c");
  EXPECT_EQ(SAFormFilesXML(form.c_str(), ".doc"), "<FILES><FILE PATH=\"" + form + "\"/></FILES>");

  const std::string reply = U32(0) + PeerMessage(Str("SFF") + Str("QZLM000001") + U32(1) + U32(1)) +
                            PeerPlainFile("form") + PeerPlainFile("companion");
  RecordingPeer peer({{reply, 0}});
  char *list = nullptr, *holder = nullptr;
  ASSERT_EQ(tcp_.DownloadApplicationEx(Session(peer.port()).c_str(), "QZSVR00001", 5, 6, 7, true, false, ".fom",
                                       &list, &holder),
            0);
  EXPECT_EQ(TakeText(holder), "QZLM000001");
  const std::string files = TakeText(list);
  EXPECT_EQ(files.rfind("<FILES><FILE PATH=\"", 0), 0u) << files;
  EXPECT_NE(files.find(".fmx\"/></FILES>"), std::string::npos) << files;
  // Both received files are the caller's: the form and its companion.
  std::vector<std::string> paths;
  for (std::size_t at = files.find("PATH=\""); at != std::string::npos; at = files.find("PATH=\"", at + 1))
    paths.push_back(files.substr(at + 6, files.find('"', at + 6) - at - 6));
  ASSERT_EQ(paths.size(), 2u) << files;
  EXPECT_EQ(qztest::ReadFile(paths[0]), "form");
  EXPECT_EQ(qztest::ReadFile(paths[1]), "companion");
  for (const std::string& p : paths) ::unlink(p.c_str());
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(55102, kKeyUser + Str("QZSVR00001") + U32(5) + U32(6) + U32(7) + U32(1) + U32('O'))));
}

// Files without their record set are never sent: attachment files without
// the attachment text, variable files without the variable text; the SQL
// parameter text goes empty when not given; an empty identifier list is
// its count 0 alone.
TEST_F(WitemOps, CompletionByWebServiceAndAttachmentsWithoutRecordSets) {
  const std::string a1 = File("a1", "att-1"), v1 = File("v1", "var-1");
  const std::string cmnt = RS("<R DIRTY=\"A\"><TEXT>ok</TEXT></R>");
  RecordingPeer peer({{Ack(0), 1}, {Ack(0), 0}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.CompleteActivityWS(s.c_str(), "QZSVR00004", 41, 2, nullptr, cmnt.c_str(), "",
                                    PathsXML({a1}).c_str(), nullptr, PathsXML({v1}).c_str()),
            0);
  EXPECT_EQ(tcp_.UpdateAttachments(s.c_str(), "QZSVR00004", 41, 2, nullptr, PathsXML({a1}).c_str()), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string head = kKeyUser + Str("QZSVR00004") + U32(41) + U32(2);
  EXPECT_EQ(qztest::Hex(r[0].message),
            qztest::Hex(Request(96202, head + Str("") + U32(1) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0))));
  ASSERT_EQ(r[0].bodies.size(), 1u);
  EXPECT_EQ(r[0].bodies[0].content, cmnt);
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(96210, head + U32(0) + U32(0) + U32(0))));
  EXPECT_TRUE(r[1].bodies.empty());
}

// The work-item list with its record-set request, forwarding without the
// new user's server, the application definition's environment "O" and
// version 0, the form server's list file handed to the caller.
TEST_F(WitemOps, ListsForwardingAndDefinitionDownloads) {
  RecordingPeer peer({{Files(0, {"<WITEMS/>"}), 0},
                      {Ack(0), 0},
                      {Files(0, {"app-bytes"}), 0},
                      {Files(0, {"<WSDL/>"}), 0}});
  const std::string s = Session(peer.port());
  char* out = nullptr;
  ASSERT_EQ(tcp_.GetWorkitems(s.c_str(), nullptr, &out), 0);
  EXPECT_EQ(TakeText(out), "<WITEMS/>");
  EXPECT_EQ(tcp_.ForwardWorkitem(s.c_str(), "QZSVR00001", 7, 2, 3, nullptr, "QZLM000005"), 0);
  ASSERT_EQ(tcp_.DownloadAppDefinition(s.c_str(), "QZSVR00001", 12, ".fom", &out), 0);
  EXPECT_EQ(qztest::ReadFile(out), "app-bytes");
  ::unlink(out);
  TakeText(out);
  ASSERT_EQ(tcp_.GetWSDLListFormServer(s.c_str(), "QZSVR00001", &out), 0);
  EXPECT_EQ(qztest::ReadFile(out), "<WSDL/>");
  ::unlink(out);
  TakeText(out);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(55402, kKeyUser + Str("") + U32('X') + Str("QZWorkitems"))));
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(Request(96163, kKeyUser + Str("QZSVR00001") + U32(7) + U32(2) + U32(3) + Str("QZLM000005"))));
  EXPECT_EQ(qztest::Hex(r[2].message),
            qztest::Hex(Request(55101, kKeyUser + Str("QZSVR00001") + U32(12) + U32('O') + U32(0) + U32(1))));
  EXPECT_EQ(qztest::Hex(r[3].message), qztest::Hex(Request(55834, kKeyUser + Str("QZSVR00001"))));
}

// Missing local files, null result pointers and missing arguments: a code
// each, none connecting.
TEST_F(WitemOps, RefusalsBeforeAnyConnection) {
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  const std::string graph = File("graph", "g");
  const std::string missing = files_.file("none");
  char* out = nullptr;
  long reason = 0;
  char* p[7] = {};
  const CodeCase cases[] = {
      {"TPD empty session", 19000,
       [&] {
         return tcp_.TPDGetWorkitemInfo("", "S", 1, 1, 1, 1, false, false, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5],
                                        &p[6]);
       }},
      {"TPD null path", 19000,
       [&] {
         return tcp_.TPDGetWorkitemInfo(s.c_str(), "S", 1, 1, 1, 1, false, false, &p[0], nullptr, &p[2], &p[3], &p[4],
                                        &p[5], &p[6]);
       }},
      {"CheckOutOrg null reason", 19000, [&] { return tcp_.CheckOutOrg(s.c_str(), false, "D", &out, nullptr); }},
      {"CheckOutOrg null text", 19000, [&] { return tcp_.CheckOutOrg(s.c_str(), false, "D", nullptr, &reason); }},
      {"GetWorkitemCheckOutUser null", 19000,
       [&] { return tcp_.GetWorkitemCheckOutUser(s.c_str(), "S", 1, 1, nullptr); }},
      {"GetWorkitemInfoEx null", 19000,
       [&] {
         return tcp_.GetWorkitemInfoEx(s.c_str(), 1, 1, false, 0, &p[0], &p[1], &p[2], &p[3], &p[4], nullptr, &p[6]);
       }},
      {"GetWorkitems null", 19000, [&] { return tcp_.GetWorkitems(nullptr, "", nullptr); }},
      {"Reject empty session", 19852, [&] { return tcp_.RejectWorkitem("", "S", 1, 1, 1, "", "", "", "", ""); }},
      {"value null type", 19000,
       [&] { return tcp_.GetRelevantDataValue(s.c_str(), "S", 1, "n", "", nullptr, nullptr); }},
      {"file null path", 19000, [&] { return tcp_.GetGlobalRelevantDataFile(s.c_str(), "S", "n", "", nullptr); }},
      {"modify missing total flow", 19000,
       [&] {
         return tcp_.ModifyProcess(s.c_str(), "S", 1, graph.c_str(), missing.c_str(), graph.c_str(), "", "", "", &out);
       }},
      {"modify empty graph", 19000,
       [&] { return tcp_.ModifyProcess(s.c_str(), "S", 1, "", graph.c_str(), graph.c_str(), "", "", "", &out); }},
      {"check-in process 0", 19000, [&] { return tcp_.CheckInProcess(s.c_str(), "S", 0); }},
      {"check-out process null", 19000, [&] { return tcp_.CheckOutProcess(s.c_str(), "S", 1, false, nullptr); }},
      {"download null flow", 19000,
       [&] { return tcp_.DownloadProcess(s.c_str(), "S", 1, 1, false, 0, &out, nullptr); }},
      {"application no extension", 19000,
       [&] { return tcp_.DownloadApplication(s.c_str(), "S", 1, 1, 1, false, false, nullptr, &out, &out); }},
      {"application null holder", 19000,
       [&] { return tcp_.DownloadApplication(s.c_str(), "S", 1, 1, 1, false, false, ".fom", &out, nullptr); }},
      {"form data empty", 19000, [&] { return tcp_.UpdateFormWSDLData(s.c_str(), ""); }},
      {"app definition null", 19000, [&] { return tcp_.DownloadAppDefinition(s.c_str(), "S", 1, ".x", nullptr); }},
      {"check-out workitem null", 19000, [&] { return tcp_.CheckOutWorkitem(s.c_str(), "S", 1, 1, false, nullptr); }},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
