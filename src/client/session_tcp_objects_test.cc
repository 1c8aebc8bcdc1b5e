// The TCP operations on stored objects against the recording peer: the
// downloads by type, the edit locks of every object kind, the moves of each
// record-set kind and the settings-file uploads in golden request bytes,
// and the refusals that never connect.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session_tcp.h"
#include "client/session_tcp_peer_test.h"
#include "client/tcp_util.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

std::string FileReply(const std::string& body) { return U32(0) + PeerMessage(Str("C")) + PeerPlainFile(body); }
std::string TextReply(std::uint32_t ack, const std::string& text) {
  return U32(ack) + PeerMessage(Str("S") + Str(text));
}
const std::string kMovedNone = U32(0) + PeerMessage(Str("G") + U32(0));

// A reference as it travels: three (id in 11 bytes, pad, number) parts.
std::string Ref(const std::string& svr, std::uint32_t item, const std::string& prjSvr, std::uint32_t prj,
                const std::string& fldrSvr, std::uint32_t fldr) {
  std::string out;
  for (const auto& [id, n] : std::vector<std::pair<std::string, std::uint32_t>>{{svr, item}, {prjSvr, prj},
                                                                                {fldrSvr, fldr}}) {
    std::string field = id;
    field.resize(12, '\0');
    out += field + U32(n);
  }
  return out;
}
std::string Refs(const std::vector<std::string>& refs) {
  std::string body;
  for (const std::string& r : refs) body += r;
  return U32(static_cast<std::uint32_t>(refs.size())) + U32(static_cast<std::uint32_t>(body.size())) + body;
}

// A record set whose rows, written as <R> elements, are elements of the
// given row name, as its RECORD attribute names them.
std::string Rows(const char* name, std::string rows) {
  for (const char* tag : {"<R>", "</R>"}) {
    const std::string with = std::string(tag[1] == '/' ? "</" : "<") + name + ">";
    for (std::size_t at = rows.find(tag); at != std::string::npos; at = rows.find(tag, at + with.size()))
      rows.replace(at, std::strlen(tag), with);
  }
  return std::string("<QZRECORDSET NAME=\"QZList\" RECORD=\"") + name + "\"><QZRECBODY>" + rows +
         "</QZRECBODY></QZRECORDSET>";
}

class ObjectOps : public ::testing::Test {
 protected:
  CQZSessionTCP tcp_;
};

// Each download sends 55100 with its type, text and numbers and hands back
// the received file; the meta-data kind follows the location's first
// letter (case counts), the LDAP log names the session's server and the
// package id's leading number.
TEST_F(ObjectOps, DownloadsByTypeInGoldenBytes) {
  struct Case {
    const char* name;
    std::function<long(CQZSessionTCP&, const char*, char**)> call;
    std::uint32_t type;
    std::string text;
    std::uint32_t first, second;
  } cases[] = {
      {"GetWSDL", [](CQZSessionTCP& t, const char* s, char** o) { return t.GetWSDL(s, "QZSVR00002", 7, o); },
       eWS_Webservice_WSA_File, "QZSVR00002", 7, 0},
      {"DownloadWebService",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadWebService(s, "QZSVR00002", 8, o); },
       eWS_Webservice_File, "QZSVR00002", 8, 0},
      {"meta-data I",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadMetaDataFile(s, "S2", "Inst", 5, 6, "xml", o); },
       eMData_DataFile, "S2", 5, 6},
      {"meta-data M",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadMetaDataFile(s, "S2", "M", 5, 6, "", o); },
       eMDItem_DataFile, "S2", 5, 6},
      {"meta-data D",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadMetaDataFile(s, "S2", "D", 5, 6, "", o); },
       eMDataDef_DataFile, "S2", 5, 6},
      {"meta-data lower-case i",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadMetaDataFile(s, "S2", "i", 5, 6, "", o); },
       0, "S2", 5, 6},
      {"DownloadAttachment",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadAttachment(s, "S3", 11, 12, "doc", o); },
       eAttach_File, "S3", 11, 12},
      {"DownloadSign", [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadSign(s, "S3", 11, 13, o); },
       eAttach_File, "S3", 11, 13},
      {"DownloadActivity",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadActivity(s, "S4", 21, 3, o); },
       eAct_InfoFile, "S4", 21, 3},
      {"LDAP log 12",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadLDAPImportLogFile(s, " 12x", 4, o); },
       eLDAP_LogFile, "QZSVR00001", 12, 4},
      {"LDAP log without digits",
       [](CQZSessionTCP& t, const char* s, char** o) { return t.DownloadLDAPImportLogFile(s, "pkg", 4, o); },
       eLDAP_LogFile, "QZSVR00001", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{FileReply(std::string("body of ") + c.name), 0}});
    char* path = nullptr;
    ASSERT_EQ(c.call(tcp_, Session(peer.port()).c_str(), &path), 0);
    EXPECT_EQ(TakeFile(path), std::string("body of ") + c.name);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message),
              qztest::Hex(qztest::PeerRequest(55100, kKeyUser + U32(c.type) + Str(c.text) + U32(c.first) +
                                                         U32(c.second))));
  }
  // The server's refusal passes through; the output stays as it was.
  RecordingPeer peer({{U32(QZ_NO_SUCH_FILE) + PeerMessage(Str("")), 0}});
  char* untouched = reinterpret_cast<char*>(&peer);
  EXPECT_EQ(tcp_.DownloadSign(Session(peer.port()).c_str(), "S3", 1, 2, &untouched), static_cast<long>(QZ_NO_SUCH_FILE));
  EXPECT_EQ(untouched, reinterpret_cast<char*>(&peer));
}

// The edit locks: the command of each object type with its items, the
// holder handed back, a refused group lock read from the holder's record
// set, and the check-ins, which hand nothing back.
TEST_F(ObjectOps, LocksOfEveryObjectKindInGoldenBytes) {
  const std::string holderSet = "<QZRECORDSET><R><CHECKOUTUSERID>QZLM000009</CHECKOUTUSERID></R></QZRECORDSET>";
  struct Case {
    const char* name;
    std::string reply;
    std::function<long(CQZSessionTCP&, const char*, char**)> call;
    long rc;
    std::string out;
    std::uint32_t command;
    std::string items;
  } cases[] = {
      {"definition B", TextReply(0, "QZLM000001"),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutObject(s, "S2", 'B', "1234", false, o); }, 0,
       "QZLM000001", 96193, Str("S2") + U32(1234) + U32('O') + U32('O')},
      {"definition 1 forced", TextReply(0, "QZLM000001"),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutObject(s, "S2", '1', "77", true, o); }, 0,
       "QZLM000001", 96193, Str("S2") + U32(77) + U32('P') + U32('F')},
      {"group held by another", U32(QZ_ERROR_ALREADY_CHECKOUT) + PeerMessage(Str("C")) + PeerPlainFile(holderSet),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutObject(s, "S2", 'G', "QZG0000001", false, o); },
       0, "QZLM000009", 55258, Str("S2") + Str("QZG0000001") + U32('G') + U32('O') + U32('X') + Str("QZUserGroups")},
      {"hierarchy, set without holder", FileReply("<QZRECORDSET/>"),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutObject(s, "S2", 'H', "QZH0000001", true, o); },
       0, "<QZRECORDSET/>", 55258,
       Str("S2") + Str("QZH0000001") + U32('H') + U32('F') + U32('X') + Str("QZUserGroupHierarchies")},
      {"other object F", TextReply(0, "QZLM000001"),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutObject(s, "S2", 'F', "0000000042", false, o); },
       0, "QZLM000001", 55886, Str("S2") + U32('F') + Str("0000000042") + U32('O')},
      {"object check-in", TextReply(0, "QZLM000001"),
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInObject(s, "S2", 'F', "0000000042"); }, 0,
       "<null>", 55886, Str("S2") + U32('F') + Str("0000000042") + U32('I')},
      {"group check-in", U32(0) + PeerMessage(Str("")),
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInObject(s, "S2", 'G', "QZG0000001"); }, 0,
       "<null>", 55258, Str("S2") + Str("QZG0000001") + U32('G') + U32('I') + U32(0) + Str("")},
      {"LDAP held by another", TextReply(0, "QZLM000009"),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutLDAP(s, false, o); },
       static_cast<long>(QZ_ERROR_ALREADY_CHECKOUT), "QZLM000009", 55816, Str("QZSVR00001") + U32('O')},
      {"LDAP check-in", TextReply(0, ""),
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInLDAP(s); }, 0, "<null>", 55816,
       Str("QZSVR00001") + U32('I')},
      {"locks above a department", FileReply("<QZCheckOutUsers/>"),
       [](CQZSessionTCP& t, const char* s, char** o) { return t.GetParentCheckoutXML(s, "S2", "QZD0000001", o); }, 0,
       "<QZCheckOutUsers/>", 55890,
       U32('O') + Str("S2") + Str("QZD0000001") + U32('X') + Str("QZCheckOutUsers")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{c.reply, 0}});
    char* out = nullptr;
    EXPECT_EQ(c.call(tcp_, Session(peer.port()).c_str(), &out), c.rc);
    EXPECT_EQ(Take(out), c.out);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(c.command, kKeyUser + c.items)));
  }

  // The user-group pair: a refusal in *plReasonNumber with the holder's set
  // as the result; the reason untouched on success.
  RecordingPeer peer({{U32(QZ_ERROR_ALREADY_CHECKOUT) + PeerMessage(Str("C")) + PeerPlainFile(holderSet), 0},
                      {FileReply("<mine/>"), 0},
                      {U32(0) + PeerMessage(Str("")), 0}});
  const std::string s = Session(peer.port());
  char* xml = nullptr;
  long reason = -1;
  EXPECT_EQ(tcp_.CheckOutUserGroup(s.c_str(), "S2", "QZG0000001", "USERGROUP", false, &xml, &reason), 0);
  EXPECT_EQ(reason, static_cast<long>(QZ_ERROR_ALREADY_CHECKOUT));
  EXPECT_EQ(Take(xml), holderSet);
  reason = -1;
  xml = nullptr;
  EXPECT_EQ(tcp_.CheckOutUserGroup(s.c_str(), "S2", "QZH0000001", "USERGROUPHIERARCHY", true, &xml, &reason), 0);
  EXPECT_EQ(reason, -1);
  EXPECT_EQ(Take(xml), "<mine/>");
  EXPECT_EQ(tcp_.CheckInUserGroup(s.c_str(), "S2", "QZH0000001", "USERGROUPHIERARCHY"), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(qztest::Hex(r[1].message),
            qztest::Hex(qztest::PeerRequest(55258, kKeyUser + Str("S2") + Str("QZH0000001") + U32('H') + U32('F') +
                                                       U32('X') + Str("QZUserGroupHierarchies"))));
  EXPECT_EQ(qztest::Hex(r[2].message),
            qztest::Hex(qztest::PeerRequest(55258, kKeyUser + Str("S2") + Str("QZH0000001") + U32('H') + U32('I') +
                                                       U32(0) + Str(""))));
}

// Each record-set kind becomes its command, mode and references in row
// order; instances go running ('I', FOLDERID) or archived ('S',
// ARCHIVEFOLDERID); a partial move's 5904 passes through.
TEST_F(ObjectOps, MovesOfEachKindInGoldenBytes) {
  const std::string running = Rows("qzprocess",
                                   "<R><SERVERID>S1</SERVERID><ID>1</ID><STATE>R</STATE><FOLDERID>10</FOLDERID>"
                                   "<ARCHIVEFOLDERID>90</ARCHIVEFOLDERID></R>"
                                   "<R><SERVERID>S1</SERVERID><ID>2</ID><STATE>N</STATE><FOLDERID>11</FOLDERID></R>"
                                   "<R><SERVERID>S2</SERVERID><ID>3</ID><STATE>S</STATE><FOLDERID>12</FOLDERID></R>");
  const std::string archived = Rows("QZPROCESS",
                                    "<R><SERVERID>S1</SERVERID><ID>4</ID><STATE>C</STATE><FOLDERID>10</FOLDERID>"
                                    "<ARCHIVEFOLDERID>90</ARCHIVEFOLDERID></R>");
  const std::string defs = Rows("QZProcessDefinition",
                                "<R><SERVERID>S1</SERVERID><ID>5</ID><FOLDERSERVERID>F1</FOLDERSERVERID>"
                                "<PROJECTFOLDERID>7</PROJECTFOLDERID><FOLDERID>8</FOLDERID></R>");
  const std::string apps = Rows("AppDefinition", "<R><SERVERID>S1</SERVERID><ID>6</ID><FOLDERID>9</FOLDERID></R>");
  const std::string vars = Rows("QZGRelDatum",
                                "<R><SERVERID>S1</SERVERID><ID>7</ID><FOLDERSERVERID>F2</FOLDERSERVERID>"
                                "<PROJECTFOLDERID>3</PROJECTFOLDERID><FOLDERID>4</FOLDERID></R>");
  // The rows as the lists of each kind give them (db/properties.dat): the
  // instance's own folder is InstFldrID, not its definition's FldrID; a
  // definition and an application go by their family's id.
  const std::string listedRunning = Rows("Process",
                                         "<R><SvrID>S3</SvrID><ProcID>11</ProcID><State>R</State><FldrID>70</FldrID>"
                                         "<InstFldrID>71</InstFldrID><ArchiveFldrID>72</ArchiveFldrID></R>");
  const std::string listedArchived = Rows("Process",
                                          "<R><SvrID>S3</SvrID><ProcID>12</ProcID><State>T</State><FldrID>70</FldrID>"
                                          "<InstFldrID>71</InstFldrID><ArchiveFldrID>72</ArchiveFldrID></R>");
  const std::string listedDefs = Rows("procdef",
                                      "<R><SvrID>S3</SvrID><ProcDefID>14</ProcDefID><OrgProcDefID>13</OrgProcDefID>"
                                      "<FldrSvrID>F3</FldrSvrID><FldrID>73</FldrID><PrjFldrID>0</PrjFldrID></R>");
  const std::string listedApps = Rows("AppDefinition",
                                      "<R><SvrID>S3</SvrID><AppID>16</AppID><OrgAppID>15</OrgAppID>"
                                      "<FldrSvrID>F3</FldrSvrID><FldrID>74</FldrID><PrjFldrID>75</PrjFldrID></R>");
  const std::string listedVars = Rows("GRelData",
                                      "<R><SvrID>S3</SvrID><GRlvntDataID>17</GRlvntDataID><FldrID>76</FldrID></R>");
  struct Case {
    const char* name;
    bool move;
    const std::string* xml;
    std::uint32_t ack;
    std::uint32_t command;
    std::uint32_t mode;
    std::vector<std::string> refs;
  } cases[] = {
      {"running instances", true, &running, 0, 96113, 'I',
       {Ref("S1", 1, "", 0, "S1", 10), Ref("S1", 2, "", 0, "S1", 11), Ref("S2", 3, "", 0, "S2", 12)}},
      {"archived instances", true, &archived, 0, 96113, 'S', {Ref("S1", 4, "", 0, "S1", 90)}},
      {"definitions copied", false, &defs, 0, 96147, 'C', {Ref("S1", 5, "F1", 7, "F1", 8)}},
      {"applications moved in part", true, &apps, QZ_ERROR_ITEM_MOVE_NOT_SUCCESS, 55204, 'M',
       {Ref("S1", 6, "", 0, "", 9)}},
      {"global variables", true, &vars, 0, 96254, 'M', {Ref("S1", 7, "", 0, "F2", 4)}},
      {"listed running instance", true, &listedRunning, 0, 96113, 'I', {Ref("S3", 11, "", 0, "S3", 71)}},
      {"listed archived instance", true, &listedArchived, 0, 96113, 'S', {Ref("S3", 12, "", 0, "S3", 72)}},
      {"listed definition", true, &listedDefs, 0, 96147, 'M', {Ref("S3", 13, "F3", 0, "F3", 73)}},
      {"listed application copied", false, &listedApps, 0, 55204, 'C', {Ref("S3", 15, "F3", 75, "F3", 74)}},
      {"listed global variable", true, &listedVars, 0, 96254, 'M', {Ref("S3", 17, "", 0, "", 76)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{c.ack == 0 ? kMovedNone : U32(c.ack) + PeerMessage(Str("G") + U32(0)), 0}});
    EXPECT_EQ(tcp_.MoveObjects(Session(peer.port()).c_str(), c.move, c.xml->c_str(), "QZSVR00003", 44),
              static_cast<long>(c.ack));
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message),
              qztest::Hex(qztest::PeerRequest(c.command, kKeyUser + U32(c.mode) + Str("QZSVR00003") + U32(44) +
                                                             Refs(c.refs))));
  }
}

// Refusals decided before any connection, with their codes.
TEST_F(ObjectOps, RefusalsSendNothing) {
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  const char* sp = s.c_str();
  const std::string mixed = Rows("QZPROCESS",
                                 "<R><SERVERID>S1</SERVERID><ID>1</ID><STATE>R</STATE></R>"
                                 "<R><SERVERID>S1</SERVERID><ID>2</ID><STATE>C</STATE></R>");
  const std::string noState = Rows("QZPROCESS", "<R><SERVERID>S1</SERVERID><ID>1</ID></R>");
  const std::string longId = Rows("QZAPPDEFINITION", "<R><SERVERID>S123456789AB</SERVERID><ID>1</ID></R>");
  const std::string bigNumber = Rows("QZAPPDEFINITION", "<R><SERVERID>S1</SERVERID><ID>4294967296</ID></R>");
  const std::string users = Rows("QZUsers", "<R><ID>1</ID></R>");
  const std::string noServer = Rows("QZProcessDefinition", "<R><ID>1</ID></R><R><SvrID>S1</SvrID><ID>2</ID></R>");
  const std::string noID = Rows("Process", "<R><SvrID>S1</SvrID><State>R</State><InstFldrID>3</InstFldrID></R>");
  const std::string emptyDefs = Rows("QZProcessDefinition", "");
  char* out = nullptr;
  long reason = 0;
  const RefusalCase cases[] = {
      {"download without session", [&] { return tcp_.GetWSDL("", "S", 1, &out); }, E_INVALIDSESSIONINFO},
      {"download without output", [&] { return tcp_.DownloadActivity(sp, "S", 1, 2, nullptr); }, E_INVALIDARGUMENT},
      {"meta-data without location", [&] { return tcp_.DownloadMetaDataFile(sp, "S", nullptr, 1, 2, "", &out); },
       E_INVALIDARGUMENT},
      {"meta-data, session key too long",
       [&] {
         return tcp_.DownloadMetaDataFile(("<SESSIONINFO KEY=\"" + std::string(60, 'k') + "\"/>").c_str(), "S", "I",
                                          1, 2, "", &out);
       },
       E_INVALIDSESSIONINFO},
      {"LDAP log without package", [&] { return tcp_.DownloadLDAPImportLogFile(sp, nullptr, 1, &out); },
       E_INVALIDARGUMENT},
      {"LDAP log package over 32 bits", [&] { return tcp_.DownloadLDAPImportLogFile(sp, "4294967296", 1, &out); },
       E_INVALIDARGUMENT},
      {"check-out without session", [&] { return tcp_.CheckOutObject(nullptr, "S", 'F', "1", false, &out); },
       E_INVALIDSESSIONINFO},
      {"object id over 10", [&] { return tcp_.CheckOutObject(sp, "S", 'F', "12345678901", false, &out); },
       E_INVALIDARGUMENT},
      {"definition id over 32 bits", [&] { return tcp_.CheckOutObject(sp, "S", 'B', "4294967296", false, &out); },
       E_INVALIDARGUMENT},
      {"check-in object id over 10", [&] { return tcp_.CheckInObject(sp, "S", 'G', "12345678901"); },
       E_INVALIDARGUMENT},
      {"group type by case", [&] { return tcp_.CheckOutUserGroup(sp, "S", "G1", "UserGroup", false, &out, &reason); },
       E_INVALIDARGUMENT},
      {"group without session", [&] { return tcp_.CheckInUserGroup("", "S", "G1", "USERGROUP"); },
       E_INVALIDARGUMENT},
      {"LDAP without output", [&] { return tcp_.CheckOutLDAP(sp, false, nullptr); }, E_INVALIDARGUMENT},
      {"parent locks without output", [&] { return tcp_.GetParentCheckoutXML(sp, "S", "D", nullptr); },
       E_INVALIDARGUMENT},
      {"move without session", [&] { return tcp_.MoveObjects(nullptr, true, emptyDefs.c_str(), "S", 1); },
       E_INVALIDSESSIONINFO},
      {"move of no record set", [&] { return tcp_.MoveObjects(sp, true, "<X/>", "S", 1); }, E_INVALIDARGUMENT},
      {"move of users", [&] { return tcp_.MoveObjects(sp, true, users.c_str(), "S", 1); }, E_INVALIDARGUMENT},
      {"instances running and archived", [&] { return tcp_.MoveObjects(sp, true, mixed.c_str(), "S", 1); },
       E_INVALIDARGUMENT},
      {"instances without state", [&] { return tcp_.MoveObjects(sp, true, noState.c_str(), "S", 1); },
       E_INVALIDARGUMENT},
      {"instances copied", [&] { return tcp_.MoveObjects(sp, false, noState.c_str(), "S", 1); },
       E_NOT_AVAILABLE_OVER_TCP},
      {"row id over 10", [&] { return tcp_.MoveObjects(sp, true, longId.c_str(), "S", 1); }, E_INVALIDARGUMENT},
      {"row number over 32 bits", [&] { return tcp_.MoveObjects(sp, true, bigNumber.c_str(), "S", 1); },
       E_INVALIDARGUMENT},
      {"row without its server", [&] { return tcp_.MoveObjects(sp, true, noServer.c_str(), "S", 1); },
       QZ_INVALID_VALUE},
      {"row without its id", [&] { return tcp_.MoveObjects(sp, true, noID.c_str(), "S", 1); }, QZ_INVALID_VALUE},
      {"no rows", [&] { return tcp_.MoveObjects(sp, true, emptyDefs.c_str(), "S", 1); }, 0},
      {"upload without session", [&] { return tcp_.UploadUserINIFileMIME("", "/tmp/x"); }, E_INVALIDSESSIONINFO},
      {"upload without file", [&] { return tcp_.UploadSystemINIFileMIME(sp, ""); }, E_INVALIDARGUMENT},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    out = nullptr;
    EXPECT_EQ(c.call(), c.rc);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(peer.Connections(), 0);
}

// An upload refreshes the user's client copy from the given file, then
// sends it; the given file stays. A file that cannot be copied sends
// nothing.
TEST_F(ObjectOps, UploadsRefreshTheClientCopyFirst) {
  qztest::TempDir dir;
  const std::string ini = dir.file("edited.ini");
  qztest::WriteFile(ini, "[User]\nTheme=dark\n");
  RecordingPeer peer({{U32(0) + PeerMessage(Str("")), 1}, {U32(0) + PeerMessage(Str("")), 1}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.UploadUserINIFileMIME(s.c_str(), ini.c_str()), 0);
  EXPECT_EQ(tcp_.UploadSystemINIFileMIME(s.c_str(), ini.c_str()), 0);
  for (EWFileType type : {eUserIni_File, eSysIni_File}) {
    char copy[260] = "";
    GetClientSettingsFileName(type, "127.0.0.1", peer.port(), "QZLM000001", copy);
    EXPECT_EQ(qztest::ReadFile(copy), "[User]\nTheme=dark\n") << type;
    ::unlink(copy);
  }
  EXPECT_EQ(qztest::ReadFile(ini), "[User]\nTheme=dark\n");
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].message.substr(0, 5), "55281");
  EXPECT_EQ(r[1].message.substr(0, 5), "55280");
  ASSERT_EQ(r[0].bodies.size(), 1u);
  EXPECT_EQ(r[0].bodies[0].content, "[User]\nTheme=dark\n");

  RecordingPeer none({});
  EXPECT_NE(tcp_.UploadUserINIFileMIME(Session(none.port()).c_str(), dir.file("missing.ini").c_str()), 0);
  EXPECT_EQ(none.Connections(), 0);
}

// The row element name of a record set: the RECORD value trimmed, in a new
// buffer; 19000 and the caller's pointer untouched when the text has none.
TEST(TCPUtil, RecordSetNameAndInstanceClass) {
  const struct {
    const char* xml;
    std::uint32_t rc;
    const char* name;  // null: the pointer stays as it was
  } cases[] = {
      {"<QZRECORDSET NAME=\"QZUsers\" RECORD=\" USER \">", 0, "USER"},
      {"<QZRECORDSET NAME=\"QZUsers\" RECORD=\"\">", 0, ""},
      {"<QZRECORDSET RECORD=\"\t\r\n QZPROCESS\n\" NAME=\"QZList\">", 0, "QZPROCESS"},
      {"<?xml version='1.0'?><QZRECORDSET NAME=\"QZProcesses\" RECORD=\"Process\" RECORDCOUNT=\"2\">", 0,
       "Process"},
      {"<QZRECORDSET NAME=\"QZUsers\" RECORD=\"   \">", 0, ""},
      {"<QZUSERS NAME=\"QZUsers\" RECORD=\"USER\">", E_INVALIDARGUMENT, nullptr},
      {"<QZRECORDSET NAME=\"QZUsers\">", E_INVALIDARGUMENT, nullptr},
      {"<QZRECORDSET NAME=\"QZUsers\" RECORD=\"USER>", E_INVALIDARGUMENT, nullptr},
      {"", E_INVALIDARGUMENT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    char untouched = 0;
    char* name = &untouched;
    EXPECT_EQ(CTCPUtil::GetRecordSetName(c.xml, &name), c.rc);
    if (c.name == nullptr) {
      EXPECT_EQ(name, &untouched);
    } else {
      ASSERT_NE(name, &untouched);
      EXPECT_STREQ(name, c.name);
      VyFree(name);
    }
  }
  char* name = nullptr;
  EXPECT_EQ(CTCPUtil::GetRecordSetName(nullptr, &name), E_INVALIDARGUMENT);
  EXPECT_EQ(name, nullptr);
  for (const char* s : {"D", "E", "J", "N", "R", "S", "V", "Running"}) EXPECT_EQ(CTCPUtil::IsRunningInstance(s), 1) << s;
  for (const char* s : {"C", "T", "r", "X"}) EXPECT_EQ(CTCPUtil::IsRunningInstance(s), 2) << s;
  EXPECT_EQ(CTCPUtil::IsRunningInstance(""), 0);
  EXPECT_EQ(CTCPUtil::IsRunningInstance(nullptr), 0);
}

}  // namespace

namespace {

// The installation's key file for the web logins of this process.
class WebLoginMIME : public ::testing::Test {
 protected:
  void SetUp() override { QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str()); }
  void TearDown() override { QZSetCipherKeyFile(nullptr); }
  qztest::TempDir dir_;
  CQZSessionTCP tcp_;
};

// 10131 with the password enciphered (never in clear), the mode from the
// force flag and the user record set asked for; the session text, the user
// id and the installed settings paths come back.
TEST_F(WebLoginMIME, LoginInGoldenBytesAndItsOutputs) {
  EXPECT_EQ(qztest::RunInChild([&] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              const std::string ok = Str("SSYNY") + Str("<SESSIONINFO KEY=\"k\"/>") + Str("QZLM000007");
              RecordingPeer peer({{U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\nweb=1\n") + PeerPlainFile("r"), 0},
                                  {U32(QZ_CHANGE_PASSWORD) + PeerMessage(Str("SYNY") + Str("QZLM000007")) +
                                       PeerPlainFile("[User]\nweb=2\n") + PeerPlainFile("r"),
                                   0},
                                  {U32(QZ_ALREADY_LOGIN_OTHER_PLACE) + PeerMessage(Str("S") + Str("10.0.0.9")), 0}});
              char *s = nullptr, *u = nullptr, *user = nullptr, *sys = nullptr;
              ASSERT_EQ(tcp_.LoginWebMIME("127.0.0.1", peer.port(), "10.1.1.1", "ann", "pw-of-ann", true, &s, &user,
                                          &u, &sys),
                        0);
              EXPECT_EQ(Take(s), "<SESSIONINFO KEY=\"k\"/>");
              EXPECT_EQ(Take(user), "QZLM000007");
              EXPECT_EQ(qztest::ReadFile(u), "[User]\nweb=1\n");
              VyFree(u);
              VyFree(sys);
              // 3112: no session, the user id untouched, the session output
              // holding the user settings path.
              s = u = sys = nullptr;
              user = reinterpret_cast<char*>(&peer);
              ASSERT_EQ(tcp_.LoginWebMIME("127.0.0.1", peer.port(), "10.1.1.1", "ann", "pw-of-ann", false, &s, &user,
                                          &u, &sys),
                        static_cast<long>(QZ_CHANGE_PASSWORD));
              EXPECT_EQ(user, reinterpret_cast<char*>(&peer));
              ASSERT_NE(s, nullptr);
              ASSERT_NE(u, nullptr);
              EXPECT_STREQ(s, u);
              EXPECT_EQ(qztest::ReadFile(u), "[User]\nweb=2\n");
              VyFree(s);
              VyFree(u);
              VyFree(sys);
              // 3104: the other client's address in the user-settings output.
              s = u = sys = nullptr;
              ASSERT_EQ(tcp_.LoginWebMIME("127.0.0.1", peer.port(), "10.1.1.1", "ann", "pw-of-ann", false, &s, &user,
                                          &u, &sys),
                        static_cast<long>(QZ_ALREADY_LOGIN_OTHER_PLACE));
              EXPECT_EQ(Take(u), "10.0.0.9");
              VyFree(s);
              VyFree(sys);

              char enciphered[QZ_CRYPT_TEXT_SIZE] = "";
              ASSERT_EQ(EncryptLongString("pw-of-ann", enciphered), 0u);
              auto r = peer.Requests();
              ASSERT_EQ(r.size(), 3u);
              const std::string items = Str("127.0.0.1") + U32(peer.port()) + Str("10.1.1.1") + Str("ann") +
                                        Str(enciphered) + U32(1) + U32('X') + Str("QZUsers");
              EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(10131, items)));
              for (const auto& req : r) EXPECT_EQ(req.message.find("pw-of-ann"), std::string::npos);
            }),
            0);
}

// The checks in their order, the length limits at and past their bounds,
// "SCRIPT" in any case and a missing key file: nothing is sent.
TEST_F(WebLoginMIME, RefusalsSendNothing) {
  RecordingPeer peer({});
  const long port = static_cast<long>(peer.port());
  char *s = nullptr, *u = nullptr, *user = nullptr, *sys = nullptr;
  const std::string id100(100, 'i'), id101(101, 'i'), pw256(256, 'p'), pw257(257, 'p');
  struct Case {
    const char* name;
    long port;
    const char* server;
    const char* browser;
    const char* login;
    const char* password;
    char** session;
    long rc;
  } cases[] = {
      {"port 0 first", 0, nullptr, nullptr, nullptr, nullptr, &s, E_INVALIDARGUMENT},
      {"no server", port, "", "b", "ann", "pw", &s, E_INVALIDARGUMENT},
      {"no login id", port, "127.0.0.1", "b", nullptr, "pw", &s, E_INVALIDARGUMENT},
      {"no password", port, "127.0.0.1", "b", "ann", "", &s, E_INVALIDARGUMENT},
      {"no browser", port, "127.0.0.1", nullptr, "ann", "pw", &s, E_INVALIDARGUMENT},
      {"no session output", port, "127.0.0.1", "b", "ann", "pw", nullptr, E_INVALIDARGUMENT},
      {"login id 101", port, "127.0.0.1", "b", id101.c_str(), "pw", &s, E_LOGINID_TOO_LONG},
      {"password 257", port, "127.0.0.1", "b", "ann", pw257.c_str(), &s, E_PASSWORD_TOO_LONG},
      {"SCRIPT in lower case", port, "127.0.0.1", "b", "script", "pw", &s, QZ_NO_SUCH_USER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = u = user = sys = nullptr;
    EXPECT_EQ(tcp_.LoginWebMIME(c.server, c.port, c.browser, c.login, c.password, false, c.session, &user, &u, &sys),
              c.rc);
    EXPECT_EQ(user, nullptr);
    VyFree(s);
    VyFree(u);
    VyFree(sys);
  }
  // Without a usable key file the login stops before it connects.
  QZSetCipherKeyFile(dir_.file("no-such.key").c_str());
  s = u = user = sys = nullptr;
  EXPECT_EQ(tcp_.LoginWebMIME("127.0.0.1", port, "b", id100.c_str(), pw256.c_str(), false, &s, &user, &u, &sys),
            static_cast<long>(QZ_ERROR_CIPHER_FAILURE));
  VyFree(s);
  VyFree(u);
  VyFree(sys);
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
