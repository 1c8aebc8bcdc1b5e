// The administration operations at the edge against the recording peer:
// requests in golden bytes with their results; the servers record set
// with its passwords (row mark x PASSWORD mark x value) as sent; external
// servers read deciphered and written back enciphered; the argument checks
// as one table (code, nothing sent); no password in the client log.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/sa_log.h"
#include "client/session_tcp.h"
#include "client/session_tcp_peer_test.h"
#include "client/xml_resultset.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

const std::string kEmpty = U32(0) + PeerMessage(Str(""));
std::string FileReply(const std::string& body, std::uint32_t ack = 0) {
  return U32(ack) + PeerMessage(Str("F") + U32(1)) + PeerPlainFile(body);
}
std::string NumberReply(std::uint32_t n) { return U32(0) + PeerMessage(Str("U") + U32(n)); }
const char* kSecret = "Pw-0f-The-Peer-Server";

std::string Deciphered(const std::string& text) {
  char out[QZ_CRYPT_TEXT_SIZE] = "";
  EXPECT_EQ(DecryptString(text.c_str(), out), 0u);
  return out;
}

// The field of each row (all rows, in order) of a record-set text, and
// the field's changed mark.
struct Cell {
  std::string value;
  long dirty;
};
std::vector<Cell> Column(const std::string& xml, const char* field) {
  QZXML::CXMLResultSetImpl rs;
  rs.SetFilter(15);
  rs.ParseMemory(xml.c_str());
  std::vector<Cell> out;
  for (long i = 0; i < rs.GetRowCount(); ++i) {
    char* v = nullptr;
    rs.GetFieldValueAt(i, field, &v);
    out.push_back({v != nullptr ? v : "", rs.GetFieldDirty(i, field)});
    VyFree(v);
  }
  return out;
}

class EdgeOpsTCP : public KeyedTcpCase {};

TEST_F(EdgeOpsTCP, RequestsInGoldenBytesAndTheirResults) {
  const std::string rs = "<QZRECORDSET NAME=\"QZT\"><QZRECBODY/></QZRECORDSET>";
  const std::string meta = File("meta.xml", "<META/>");
  const std::string sql = File("run.sql", "select 1;");
  char* out = nullptr;
  char* second = nullptr;
  long number = -1;
  bool flag = false;
  const std::string pw256(256, 'p');
  const std::vector<GoldenCall> rows = {
      {"TestExtServer: the password passed on, the result number back", NumberReply(7), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.TestExtServer(s.c_str(), "EDMS", "http://dm", nullptr, 0, "dmuser", "enc-pw", &number);
       },
       0, 55729,
       kKeyUser + Str("EDMS") + Str("http://dm") + Str("") + U32(0) + Str("dmuser") + Str("enc-pw"), {},
       [&] { EXPECT_EQ(number, 7); }},
      {"UpdateExtServers: a null record set goes as an empty file", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateExtServers(s.c_str(), "LDAP", nullptr); }, 0, 55728,
       kKeyUser + Str("LDAP") + U32(1), {""}},
      {"IsObjectPublished: no session block, the type as a number", NumberReply(1), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.IsObjectPublished(s.c_str(), 'D', 12, nullptr, &flag);
       },
       0, 55371,
       U32('D') + U32(12) + Str(""), {}, [&] { EXPECT_TRUE(flag); }},
      {"IsFeatureEnabled without a session: the caller's user", NumberReply(0), 0,
       [&](const std::string&, std::uint32_t port) {
         flag = true;
         return tcp_.IsFeatureEnabled("", "127.0.0.1", static_cast<long>(port), "QZLM000009", "KERBEROS", &flag);
       },
       0, 55370, Str("QZLM000009") + Str("KERBEROS"), {}, [&] { EXPECT_FALSE(flag); }},
      {"IsFeatureEnabled with a session: its user, the argument ignored", NumberReply(1), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.IsFeatureEnabled(s.c_str(), nullptr, 0, "OTHER", "SPNEGO", &flag);
       },
       0, 55370, Str("QZLM000001") + Str("SPNEGO"), {}, [&] { EXPECT_TRUE(flag); }},
      {"PKIEnabled: an empty user, PKI", NumberReply(5), 0,
       [&](const std::string&, std::uint32_t port) {
         return tcp_.PKIEnabled(nullptr, "127.0.0.1", static_cast<long>(port), &flag);
       },
       0, 55370, Str("") + Str("PKI"), {}, [&] { EXPECT_TRUE(flag); }},
      {"DeleteQueueError: one deleted row sends the whole record set", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.DeleteQueueError(s.c_str(), "<QZRECORDSET NAME=\"Q\" RECORD=\"R\"><QZRECBODY><R><ID>1</ID></R>"
                                                 "<R DIRTY=\"D\"><ID>2</ID></R></QZRECBODY></QZRECORDSET>");
       },
       0, 60501, kKeyUser + U32(1), {}},
      {"ResubmitQueueError", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.ResubmitQueueError(s.c_str(), "<QZRECORDSET NAME=\"Q\" RECORD=\"R\"><QZRECBODY><R><ID>1</ID></R>"
                                                   "</QZRECBODY></QZRECORDSET>");
       },
       0, 40100, kKeyUser + U32(1), {}},
      {"UpdateSSO edms in lower case: both passwords enciphered, the session's user", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.UpdateSSO(s.c_str(), "edms", "QZDMS00001", "dmuser", "old", kSecret);
       },
       0, 55801,
       kKeyUser + Str("QZDMS00001") + Str("edms") + Str("dmuser") + Str(Enciphered("old")) +
           Str(Enciphered(kSecret)),
       {}},
      {"UpdateSSO MASTER: the master member, the new password only", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.UpdateSSO(s.c_str(), "MASTER", "", "root", "old", kSecret);
       },
       0,
       55801,
       Str("key-1") + Str("UribupSwmc") + Str("") + Str("MASTER") + Str("root") + Str("") + Str(Enciphered(kSecret)),
       {}},
      {"UpdateSSO master in lower case: the session's user", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.UpdateSSO(s.c_str(), "master", "", "root", nullptr, pw256.c_str());
       },
       0, 55801, kKeyUser + Str("") + Str("master") + Str("root") + Str("") + Str(Enciphered(pw256.c_str())), {}},
      {"UpdateSSO NT: a password given is not sent", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.UpdateSSO(s.c_str(), "NT", "", "", "old", kSecret);
       },
       0, 55801,
       kKeyUser + Str("") + Str("NT") + Str("") + Str("") + Str(""), {}},
      {"UpdateNTSID: the SID in clear", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateNTSID(s.c_str(), "S-1-5-21"); }, 0, 55801,
       kKeyUser + Str("") + Str("NT") + Str("") + Str("") + Str("S-1-5-21"), {}},
      {"UpdatePublicKey", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.UpdatePublicKey(s.c_str(), "KEY==");
       },
       0, 55801, kKeyUser + Str("") + Str("PKI") + Str("") + Str("") + Str("KEY=="), {}},
      {"GetSSOLists MASTER", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetSSOLists(s.c_str(), "MASTER", &out); }, 0, 55802,
       Str("key-1") + Str("UribupSwmc") + Str("MASTER") + U32('X') + Str("QZSSOLists"), {},
       [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetScriptUser: the first row's login id", FileReply("<QZRECORDSET NAME=\"QZSSOLists\" RECORD=\"R\"><QZRECBODY>"
                                                            "<R><LOGINID>scripter</LOGINID></R></QZRECBODY>"
                                                            "</QZRECORDSET>"),
       0, [&](const std::string& s, std::uint32_t) { return tcp_.GetScriptUser(s.c_str(), &out); }, 0, 55802,
       kKeyUser + Str("SCRIPT") + U32('X') + Str("QZSSOLists"), {}, [&] { EXPECT_EQ(Take(out), "scripter"); }},
      {"OleDBSqlProcess: the RAW type, the count and the file",
       U32(0) + PeerMessage(Str("UF") + U32(3) + U32(1)) + PeerPlainFile("RAW"), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.OleDBSqlProcess(s.c_str(), "ORDERS", "select 1", &number, &out);
       },
       0,
       60200, kKeyUser + Str("select 1") + Str("ORDERS") + U32('R') + Str(""), {},
       [&] {
         EXPECT_EQ(number, 3);
         EXPECT_EQ(TakeFile(out), "RAW");
       }},
      {"OleDBStoredProcess: the SQL file sent", FileReply("OUT"), 1,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.OleDBStoredProcess(s.c_str(), "ORDERS", sql.c_str(), &out);
       },
       0,
       60203, kKeyUser + Str("ORDERS") + U32(1), {"select 1;"}, [&] { EXPECT_EQ(TakeFile(out), "OUT"); }},
      {"TestOleDBConnection", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.TestOleDBConnection(s.c_str(), "ORDERS"); }, 0, 60500,
       kKeyUser + Str("ORDERS"), {}},
      {"GetDMFolders: kind 210", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetDMFolders(s.c_str(), "<FILTER/>", &out); }, 0, 55727,
       kKeyUser + U32(210) + Str("<FILTER/>") + U32('X') + Str("QZDMFolders"), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetDMDocKindListsMIME: the file stays, its path back", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetDMDocKindListsMIME(s.c_str(), "<FILTER/>", &out);
       },
       0, 55727,
       kKeyUser + U32(240) + Str("<FILTER/>") + U32('X') + Str("QZDMDocKindLists"), {},
       [&] { EXPECT_EQ(TakeFile(out), rs); }},
      {"GetDMColumns: kind 280", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetDMColumns(s.c_str(), "<FILTER/>", &out); }, 0, 55727,
       kKeyUser + U32(280) + Str("<FILTER/>") + U32('X') + Str("QZDMColumns"), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetDMDocumentHistory", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetDMDocumentHistory(s.c_str(), "QZSVR00001", "QZDMS00001", "D1", "2", &out);
       },
       0, 55702,
       kKeyUser + Str("QZSVR00001") + Str("QZDMS00001") + Str("D1") + Str("2") + U32('X') +
           Str("QZDMProcDocumentHistory"),
       {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"DownloadDMDocument: byte for byte", FileReply(std::string("PDF\0\x01\xff", 6)), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.DownloadDMDocument(s.c_str(), "QZSVR00001", "QZDMS00001", "D1", "2", "pdf", &out);
       },
       0, 55719, kKeyUser + Str("QZSVR00001") + Str("QZDMS00001") + Str("D1") + Str("2"), {},
       [&] { EXPECT_EQ(TakeFile(out), std::string("PDF\0\x01\xff", 6)); }},
      {"GetDMDocumentURL: the meta-data file sent", U32(0) + PeerMessage(Str("S") + Str("http://dm/doc/1")), 1,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetDMDocumentURL(s.c_str(), "QZDMS00001", meta.c_str(), &out);
       },
       0,
       55734, kKeyUser + Str("QZDMS00001") + U32(1), {"<META/>"},
       [&] { EXPECT_EQ(Take(out), "http://dm/doc/1"); }},
      {"GetCustomAttributes", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetCustomAttributes(s.c_str(), "<FILTER/>", &out);
       },
       0, 55864,
       kKeyUser + U32('X') + Str("QZMDataDefinitions") + Str("<FILTER/>"), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetCustomAttributeDefinition: the name without a type", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetCustomAttributeDefinition(s.c_str(), "QZSVR00003", 8, &out);
       },
       0,
       55860, kKeyUser + Str("QZSVR00003") + U32(8) + Str("QZMDItems"), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetUserCustomAttributes: 55854", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetUserCustomAttributes(s.c_str(), "QZSVR00003", "<FILTER/>", &out);
       },
       0, 55854, kKeyUser + Str("QZSVR00003") + U32('X') + Str("QZMDataMembers") + Str("<FILTER/>"), {},
       [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetUserCustomAttributeTemplates: 55850", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.GetUserCustomAttributeTemplates(s.c_str(), "QZSVR00003", "<FILTER/>", &out);
       },
       0, 55850, kKeyUser + Str("QZSVR00003") + U32('X') + Str("QZMDTemplates") + Str("<FILTER/>"), {},
       [&] { EXPECT_EQ(Take(out), rs); }},
      {"CopyCustomAttributeTemplate: the new id", NumberReply(77), 0,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.CopyCustomAttributeTemplate(s.c_str(), "QZSVR00003", 8, "copy", 4, &number);
       },
       0, 55862, kKeyUser + Str("QZSVR00003") + U32(8) + Str("copy") + U32(4), {}, [&] { EXPECT_EQ(number, 77); }},
      {"UpdateCustomAttributeTemplates answered 4093: the result comes",
       U32(4093) + PeerMessage(Str("Y")) + PeerPlainFile("<DUPS/>"), 1,
       [&](const std::string& s, std::uint32_t) {
         return tcp_.UpdateCustomAttributeTemplates(s.c_str(), "QZSVR00003", nullptr, nullptr, nullptr, rs.c_str(),
                                                    nullptr, &out);
       },
       4093, 55856, kKeyUser + Str("QZSVR00003") + U32(0) + U32(0) + U32(0) + U32(1) + U32(0), {rs},
       [&] { EXPECT_EQ(Take(out), "<DUPS/>"); }},
      {"UpdateKerberosPreference", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateKerberosPreference(s.c_str(), "ann"); }, 0, 55882,
       kKeyUser + Str("ann"), {}},
  };
  (void)second;
  ExpectGoldenCalls(rows, true, [](const GoldenCall&, const std::string& message) {
    EXPECT_EQ(message.find(kSecret), std::string::npos) << "a password never goes in clear";
  });
}

// Row mark x PASSWORD mark x value: marked passwords of added and modified
// rows are sent enciphered, every other value byte-identical.
TEST_F(EdgeOpsTCP, UpdateServersEnciphersMarkedPasswordsOnly) {
  const std::string stored = Enciphered("stored-one");
  const std::string xml =
      "<QZRECORDSET NAME=\"QZServers\" RECORD=\"SVR\"><QZRECBODY>"
      "<SVR DIRTY=\"A\"><ID>QZSVR00011</ID><PASSWORD DIRTY=\"T\">" + std::string(kSecret) + "</PASSWORD></SVR>"
      "<SVR DIRTY=\"M\"><ID>QZSVR00012</ID><PASSWORD DIRTY=\"T\"></PASSWORD></SVR>"
      "<SVR DIRTY=\"M\"><ID DIRTY=\"T\">QZSVR00013</ID><PASSWORD>" + stored + "</PASSWORD></SVR>"
      "<SVR DIRTY=\"D\"><ID>QZSVR00014</ID><PASSWORD DIRTY=\"T\">" + stored + "</PASSWORD></SVR>"
      "<SVR DIRTY=\"N\"><ID>QZSVR00015</ID><PASSWORD DIRTY=\"T\">" + stored + "</PASSWORD></SVR>"
      "<SVR DIRTY=\"M\"><ID>QZSVR00016</ID><PASSWORD DIRTY=\"T\">second</PASSWORD></SVR>"
      "</QZRECBODY></QZRECORDSET>";
  RecordingPeer peer({{kEmpty, 1}});
  const std::string s = qztest::PeerSession(peer.port());
  ASSERT_EQ(tcp_.UpdateServers(s.c_str(), xml.c_str()), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(55350, kKeyUser + U32(1))));
  ASSERT_EQ(r[0].bodies.size(), 1u);
  const std::string sent = r[0].bodies[0].content;
  EXPECT_EQ(sent.find(kSecret), std::string::npos);
  const auto pw = Column(sent, "PASSWORD");
  ASSERT_EQ(pw.size(), 6u);
  EXPECT_EQ(Deciphered(pw[0].value), kSecret);
  EXPECT_EQ(pw[0].dirty, 'T');
  EXPECT_EQ(pw[1].value, "") << "a marked empty password stays empty";
  EXPECT_EQ(pw[2].value, stored) << "an unmarked password is not enciphered again";
  EXPECT_EQ(pw[3].value, stored) << "a deleted row keeps its value";
  EXPECT_EQ(pw[4].value, stored) << "an unchanged row keeps its value";
  EXPECT_EQ(Deciphered(pw[5].value), "second");
  const auto ids = Column(sent, "ID");
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[2].value, "QZSVR00013");
  EXPECT_EQ(ids[2].dirty, 'T');
}

// A list read deciphered is marked changed and goes back enciphered.
TEST_F(EdgeOpsTCP, ExternalServersReadAndWrittenBackStayEnciphered) {
  const std::string stored = Enciphered(kSecret);
  const std::string list = "<QZRECORDSET NAME=\"QZDMServers\" RECORD=\"SVR\"><QZRECBODY>"
                           "<SVR><ID>QZDMS00001</ID><ADDR>10.0.0.1</ADDR><PASSWORD>" + stored + "</PASSWORD></SVR>"
                           "<SVR><ID>QZDMS00002</ID><ADDR>10.0.0.2</ADDR><PASSWORD></PASSWORD></SVR>"
                           "</QZRECBODY></QZRECORDSET>";
  const std::string queryReply = U32(0) + PeerMessage(Str("UF") + U32(1) + U32(1)) + PeerPlainFile(list);
  RecordingPeer peer({{queryReply, 0}, {kEmpty, 1}, {FileReply(list), 0}});
  const std::string s = qztest::PeerSession(peer.port());
  char* out = nullptr;
  ASSERT_EQ(tcp_.GetDMServerList(s.c_str(), &out), 0);
  const std::string read = Take(out);
  auto pw = Column(read, "PASSWORD");
  ASSERT_EQ(pw.size(), 2u);
  EXPECT_EQ(pw[0].value, kSecret);
  EXPECT_EQ(pw[0].dirty, 'T');
  EXPECT_EQ(pw[1].value, "");
  EXPECT_NE(pw[1].dirty, 'T') << "an empty password is left as it came";
  // The caller changes an address and writes the list back.
  QZXML::CXMLResultSetImpl rs;
  rs.ParseMemory(read.c_str());
  rs.SetFieldValueAt(0, "ADDR", "10.0.0.9", true);
  char* edited = nullptr;
  rs.Serialize(&edited, "UTF-8");
  const std::string edit = Take(edited);
  // GetExtServers rows carry no row mark: the caller marks the row modified.
  std::string marked = edit;
  const auto at = marked.find("<SVR");
  ASSERT_NE(at, std::string::npos);
  marked.insert(at + 4, " DIRTY=\"M\"");
  ASSERT_EQ(tcp_.UpdateDMServer(s.c_str(), marked.c_str()), 0);
  ASSERT_EQ(tcp_.GetSSOLists(s.c_str(), "EDMS", &out), 0);
  const std::string sso = Take(out);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].message.substr(0, 5), "60752");
  EXPECT_NE(r[0].message.find(Str("EDMS")), std::string::npos);
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(qztest::PeerRequest(55728, kKeyUser + Str("EDMS") + U32(1))));
  ASSERT_EQ(r[1].bodies.size(), 1u);
  EXPECT_EQ(r[1].bodies[0].content.find(kSecret), std::string::npos);
  pw = Column(r[1].bodies[0].content, "PASSWORD");
  ASSERT_EQ(pw.size(), 2u);
  EXPECT_EQ(Deciphered(pw[0].value), kSecret);
  EXPECT_EQ(Column(r[1].bodies[0].content, "ADDR")[0].value, "10.0.0.9");
  // The SSO list of EDMS: every password deciphered and marked changed.
  pw = Column(sso, "PASSWORD");
  ASSERT_EQ(pw.size(), 2u);
  EXPECT_EQ(pw[0].value, kSecret);
  EXPECT_EQ(pw[1].dirty, 'T');
}

TEST_F(EdgeOpsTCP, ArgumentChecksSendNothingAndLogNoPassword) {
  qztest::TempDir logDir;
  // A log that exists already is only read from its present end.
  qztest::UserLogMark errorLog;
  ASSERT_NO_FATAL_FAILURE(qztest::MarkUserLog("qzsa-error.log", &errorLog));
  ASSERT_EQ(qztest::RunInChild([&] {
              SASetLogPath(logDir.path().c_str());
              RecordingPeer peer({});
              const std::string s = qztest::PeerSession(peer.port());
              const char* ss = s.c_str();
              const std::string pw257(257, 'q');
              const char* unreadable = "<SESSIONINFO USERID=\"QZLM0000011111\"/>";
              const std::string longServers =
                  "<QZRECORDSET NAME=\"S\" RECORD=\"SVR\"><QZRECBODY><SVR DIRTY=\"A\"><PASSWORD DIRTY=\"T\">" + pw257 +
                  "</PASSWORD></SVR></QZRECBODY></QZRECORDSET>";
              const std::string allDeleted =
                  "<QZRECORDSET NAME=\"Q\" RECORD=\"R\"><QZRECBODY><R DIRTY=\"D\"><ID>1</ID></R></QZRECBODY>"
                  "</QZRECORDSET>";
              const std::string noneDeleted =
                  "<QZRECORDSET NAME=\"Q\" RECORD=\"R\"><QZRECBODY><R><ID>1</ID></R></QZRECBODY></QZRECORDSET>";
              char* out = reinterpret_cast<char*>(0x1);
              char* untouched = out;
              char* out2 = untouched;
              long number = 5;
              bool flag = true;
              const CodeCase cases[] = {
                  {"UpdateServers: a password over 256 characters", 19036,
                   [&] { return tcp_.UpdateServers(ss, longServers.c_str()); }},
                  {"UpdateExtServers: the same", 19036,
                   [&] { return tcp_.UpdateExtServers(ss, "EDMS", longServers.c_str()); }},
                  {"UpdateSSO: a password over 256 characters", 19036,
                   [&] { return tcp_.UpdateSSO(ss, "EDMS", "S", "id", nullptr, pw257.c_str()); }},
                  {"UpdateSSO: a login id over 256 characters", 19036,
                   [&] { return tcp_.UpdateSSO(ss, "EDMS", "S", pw257.c_str(), nullptr, "pw"); }},
                  {"UpdateDMServer without session", 19852, [&] { return tcp_.UpdateDMServer("", "<X/>"); }},
                  {"TestExtServer without URI and port", 19000,
                   [&] { return tcp_.TestExtServer(ss, "EDMS", nullptr, "10.0.0.1", 0, "u", kSecret, &number); }},
                  {"TestExtServer with an unreadable session", 19852,
                   [&] { return tcp_.TestExtServer(unreadable, "EDMS", "uri", nullptr, 0, "u", kSecret, &number); }},
                  {"IsObjectPublished V without a name", 19000,
                   [&] { return tcp_.IsObjectPublished(ss, 'V', 3, nullptr, &flag); }},
                  {"IsObjectPublished without type", 19000,
                   [&] { return tcp_.IsObjectPublished(ss, 0, 3, "n", &flag); }},
                  {"IsObjectPublished null result", 19000,
                   [&] { return tcp_.IsObjectPublished(ss, 'D', 3, "n", nullptr); }},
                  {"IsFeatureEnabled: port 0", 19000,
                   [&] { return tcp_.IsFeatureEnabled("", "10.0.0.1", 0, "u", "PKI", &flag); }},
                  {"PKIEnabled null result", 19000, [&] { return tcp_.PKIEnabled(ss, nullptr, 0, nullptr); }},
                  {"DeleteQueueError: no deleted row", 0,
                   [&] { return tcp_.DeleteQueueError(ss, noneDeleted.c_str()); }},
                  {"ResubmitQueueError: every row deleted", 0,
                   [&] { return tcp_.ResubmitQueueError(ss, allDeleted.c_str()); }},
                  {"ResubmitQueueError: bad XML", 19994, [&] { return tcp_.ResubmitQueueError(ss, "<not-xml"); }},
                  {"GetScriptUser null", 19000, [&] { return tcp_.GetScriptUser(ss, nullptr); }},
                  {"GetSSOLists null", 19000, [&] { return tcp_.GetSSOLists(ss, "EDMS", nullptr); }},
                  {"GetExtServers: a separator in the service type", 19000,
                   [&] { return tcp_.GetExtServers(ss, "EDMS\vX", &out); }},
                  {"OleDBSqlProcess null path", 19000,
                   [&] { return tcp_.OleDBSqlProcess(ss, "P", "select 1", &number, nullptr); }},
                  {"TestOleDBConnection unreadable session", 19852,
                   [&] { return tcp_.TestOleDBConnection(unreadable, "P"); }},
                  {"GetDMFolders empty filter before the null result", 19853,
                   [&] { return tcp_.GetDMFolders(ss, "", nullptr); }},
                  {"GetDMDocumentURL without DM server", 19852,
                   [&] { return tcp_.GetDMDocumentURL(ss, "", "/no/file", &out); }},
                  {"GetDMDocumentURL missing meta file", 19000,
                   [&] { return tcp_.GetDMDocumentURL(ss, "QZDMS00001", "/no/such/meta", &out); }},
                  {"DownloadDMDocument null path", 19000,
                   [&] { return tcp_.DownloadDMDocument(ss, "S", "D", "1", "1", "pdf", nullptr); }},
                  {"GetDMServer null result", 19000,
                   [&] { return tcp_.GetDMServer(ss, "S", 1, "D", 1, 1, &out, nullptr); }},
                  {"GetCustomAttributes empty filter", 19853, [&] { return tcp_.GetCustomAttributes(ss, "", &out); }},
                  {"GetUserCustomAttributeDefinition null result", 19000,
                   [&] { return tcp_.GetUserCustomAttributeDefinition(ss, "S", 1, nullptr); }},
                  {"UpdateUserCustomAttributeTemplate: every row deleted, no data", 19000,
                   [&] { return tcp_.UpdateUserCustomAttributeTemplate(ss, "S", allDeleted.c_str(), nullptr); }},
                  {"UpdateCustomAttributeTemplates null result", 19000,
                   [&] {
                     return tcp_.UpdateCustomAttributeTemplates(ss, "S", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                nullptr);
                   }},
                  {"CopyCustomAttributeTemplate null id", 19000,
                   [&] { return tcp_.CopyCustomAttributeTemplate(ss, "S", 1, "n", 1, nullptr); }},
                  {"GetUserIniFilePath: a user id with ..", 19000,
                   [&] { return tcp_.GetUserIniFilePath(ss, "..", &out); }},
                  {"GetUserIniFilePath: a user id with /", 19000,
                   [&] { return tcp_.GetUserIniFilePath(ss, "a/b", &out); }},
                  {"GetSystemFilePathEx: a user id with \\", 19000,
                   [&] { return tcp_.GetSystemFilePathEx("a\\b", &out, &out2); }},
                  {"GetSystemFilePathEx: over 10 characters", 19000,
                   [&] { return tcp_.GetSystemFilePathEx("QZLM0000011", &out, &out2); }},
                  {"GetSystemFilePathEx: empty", 19000, [&] { return tcp_.GetSystemFilePathEx("", &out, &out2); }},
                  {"DownloadSystemIniFile null", 19000,
                   [&] { return tcp_.DownloadSystemIniFile("127.0.0.1", 1, nullptr); }},
              };
              for (const CodeCase& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
              EXPECT_EQ(peer.Connections(), 0);
              EXPECT_EQ(out, untouched);
              EXPECT_EQ(out2, untouched);
              EXPECT_EQ(number, 5);
              // Failures past the checks: the error lines mask every password.
              const std::string servers =
                  "<QZRECORDSET NAME=\"S\" RECORD=\"SVR\"><QZRECBODY><SVR DIRTY=\"A\"><PASSWORD DIRTY=\"T\">" +
                  std::string(kSecret) + "</PASSWORD></SVR></QZRECBODY></QZRECORDSET>";
              RecordingPeer refusing({{Ack(3101), 0}, {Ack(3101), 0}, {Ack(3101), 0}, {Ack(3101), 0}});
              const std::string rs = qztest::PeerSession(refusing.port());
              EXPECT_EQ(tcp_.UpdateServers(rs.c_str(), servers.c_str()), 3101);
              EXPECT_EQ(tcp_.UpdateDMServer(rs.c_str(), servers.c_str()), 3101);
              EXPECT_EQ(tcp_.UpdateSSO(rs.c_str(), "EDMS", "S", "id", kSecret, kSecret), 3101);
              EXPECT_EQ(tcp_.TestExtServer(rs.c_str(), "EDMS", "uri", nullptr, 0, "u", kSecret, &number), 3101);
              const std::string log = qztest::ReadFile(logDir.file("qzsa.log"));
              EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
              EXPECT_EQ(log.find("key-1"), std::string::npos);
            }),
            0);
  const std::string lines = qztest::ReadFile(errorLog.path).substr(errorLog.from);
  if (errorLog.made) ::unlink(errorLog.path.c_str());
  for (const char* want : {"UpdateServers(NOT NULL, ", "NOT NULL</PASSWORD>", "UpdateDMServer(NOT NULL) = 3101",
                           "UpdateSSO(NOT NULL, EDMS, S, id, NOT NULL, NOT NULL) = 3101",
                           "TestExtServer(NOT NULL, EDMS, uri, NIL, 0, u) = 3101"})
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  EXPECT_EQ(lines.find(kSecret), std::string::npos) << lines;
  EXPECT_EQ(lines.find("key-1"), std::string::npos) << lines;
}

}  // namespace
