// The administration operations of the TCP transport against the recording
// peer: each operation's request in golden bytes with the files it sends
// and the result it makes of the reply; the argument checks of every
// family as one table (code, message, nothing sent); the password limits
// at and past their bounds; no "_qzsautil1" file outlives a case, and the
// client log holds neither a password nor a session text.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/dispatcher/disp_param.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/sa_settings.h"
#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/session_tcp.h"
#include "client/session_tcp_peer_test.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "support/own_process.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

// The least successful answer: an acknowledgement of 0 followed by a message with one empty
// string. It serves the operations that return nothing but their code.
const std::string kEmpty = U32(0) + PeerMessage(Str(""));
// The acknowledgement stands before the message, and the file body follows after it. A nonzero ack
// gives an answer that carries an error code and a file together, as the rows for 4092 and 17103
// need.
std::string FileReply(const std::string& body, std::uint32_t ack = 0) {
  return U32(ack) + PeerMessage(Str("F") + U32(1)) + PeerPlainFile(body);
}
// A successful answer that brings no file. The rows that use it expect 0 and an output pointer
// that was not written.
const std::string kNoFileReply = U32(0) + PeerMessage(Str("N"));
std::string TextReply(const std::string& text) { return U32(0) + PeerMessage(Str("S") + Str(text)); }
std::string NumberReply(std::uint32_t n) { return U32(0) + PeerMessage(Str("U") + U32(n)); }
// One recognisable password for all the cases, so that a single search finds it in a request or in
// a log, wherever it might have leaked.
const char* kSecret = "Pw-0f-The-Directory";

// Counts this process's temporary input files before and after each case. A file that an operation
// failed to delete, on success or on any error path the case takes, shows up as a difference in
// TearDown.
class AdminOpsTCP : public KeyedTcpCase {
 protected:
  void SetUp() override {
    KeyedTcpCase::SetUp();
    char probe[260] = "";
    // The probe is asked for only to learn where client temporary files go. It is an ASSERT
    // because the directory cuts below need a real path.
    ASSERT_EQ(GetClientTempFileName("_qzprobe", nullptr, probe), 0u);
    std::string dir = probe;
    dir = dir.substr(0, dir.rfind('/'));
    // The second cut goes one directory higher: a probe of /a/b/file gives dir /a/b and root_ /a.
    // The count is taken from there.
    root_ = dir.substr(0, dir.rfind('/'));
    // Only this process's files: the test programs' shards share the root.
    char own[64];
    // The process id is written in hexadecimal, so process 255 looks for names that begin with
    // _qzsautil1_ff_. The final underscore keeps process 255 from also matching the files of a
    // process whose id begins with the same digits.
    std::snprintf(own, sizeof own, "_qzsautil1_%lx_", static_cast<unsigned long>(getpid()));
    prefix_ = own;
    // Taken as a starting value and not assumed to be 0, so files left from earlier under the same
    // prefix do not fail the case.
    before_ = qztest::CountFilesWithPrefix(root_, prefix_.c_str());
  }
  void TearDown() override {
    // The base class is torn down first, and the files are counted only after that.
    KeyedTcpCase::TearDown();
    EXPECT_EQ(qztest::CountFilesWithPrefix(root_, prefix_.c_str()), before_);
  }

  std::string root_, prefix_;
  int before_ = 0;
};

// Each row gives a name, the peer's reply, the number of files sent, the call, the expected return
// code, the command number, the expected request fields and the bodies of the files in order. The
// last entry, where present, checks the outputs. Adding an operation means adding a row with all
// of these, the file count and the list of bodies agreeing.
TEST_F(AdminOpsTCP, RequestsInGoldenBytesAndTheirResults) {
  const std::string rs = "<QZRECORDSET NAME=\"QZT\"><QZRECBODY/></QZRECORDSET>";
  // A real file that several rows pass as their input document. It has to survive each call,
  // because it is the caller's and not a temporary one.
  const std::string input = File("policy-in", "<POLICY/>");
  const std::string total = File("total.wdl", "total"), graph = File("graph.wgf", "graph");
  const std::string modified = File("mod.wdl", "modified"), meta = File("meta", "meta-1");
  // Exactly the longest password that is accepted. The refused length, 257, is tried in
  // ArgumentChecksSendNothing.
  const std::string pw256(256, 'd');
  // The rows share these outputs. A row that wants to show that the output was not written
  // therefore sets it to null itself just before its call.
  char* out = nullptr;
  long number = -1;
  bool exists = false;
  const std::vector<GoldenCall> rows = {
      {"GetWSDLListWSA: the caller's server id", FileReply("<WSDLS/>"), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetWSDLListWSA(s.c_str(), "QZSVR00009", &out); }, 0,
       55970, kKeyUser + Str("QZSVR00009"), {}, [&] { EXPECT_EQ(TakeFile(out), "<WSDLS/>"); }},
      {"GetWSPolicyTemplateWSA", FileReply("<TEMPLATE/>"), 1,
       [&](const std::string& s, std::uint32_t) {
         // The path of an existing file is passed here, not the text of the document. The request
         // carries a flag of 1, and the contents of the file follow as a body.
         return tcp_.GetWSPolicyTemplateWSA(s.c_str(), "QZSVR00009", input.c_str(), &out);
       },
       0, 55971, kKeyUser + Str("QZSVR00009") + U32(1), {"<POLICY/>"},
       [&] {
         EXPECT_EQ(TakeFile(out), "<TEMPLATE/>");
         // Tells the caller's document from a TempInput: the operation may read it but must not
         // delete it, and later rows still need it.
         EXPECT_EQ(::access(input.c_str(), F_OK), 0) << "the caller's document stays";
       }},
      {"GetChangedWSDLInfoWSA", FileReply("<CHANGED/>"), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetChangedWSDLInfoWSA(s.c_str(), "QZSVR00002", 12, &out); },
       0, 55972, kKeyUser + Str("QZSVR00002") + U32(12), {}, [&] { EXPECT_EQ(TakeFile(out), "<CHANGED/>"); }},
      {"GetComplexTypeListWSA fails: output untouched", Ack(3101), 0,
       [&](const std::string& s, std::uint32_t) {
         // Clears what an earlier row may have left, so that the null check afterwards speaks
         // about this call alone.
         out = nullptr;
         return tcp_.GetComplexTypeListWSA(s.c_str(), "QZSVR00002", 13, &out);
       },
       3101, 55973, kKeyUser + Str("QZSVR00002") + U32(13), {}, [&] { EXPECT_EQ(out, nullptr); }},
      {"UpdateWSDLDataWSA", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateWSDLDataWSA(s.c_str(), "QZSVR00002", 14, input.c_str()); },
       0, 55974, kKeyUser + Str("QZSVR00002") + U32(14) + U32(1), {"<POLICY/>"}},
      {"GetTabDefinitions: the record set as text", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetTabDefinitions(s.c_str(), "<FILTER/>", &out); }, 0,
       55940, kKeyUser + Str("<FILTER/>"), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetTabParamDefinitions: an empty filter is sent", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetTabParamDefinitions(s.c_str(), "", &out); }, 0,
       55944, kKeyUser + Str(""), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetProcessTabDefinition: an empty file is 19034", FileReply(""), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetProcessTabDefinition(s.c_str(), nullptr, &out); },
       19034, 55946, kKeyUser + Str(""), {}, [&] { EXPECT_EQ(out, nullptr); }},
      {"UpdateTabDefinition: both record sets as files, the new ids back", TextReply("<IDLIST/>"), 2,
       [&](const std::string& s, std::uint32_t) {
         // Both texts become files, so the request holds two flags of 1 and the bodies follow in
         // parameter order. The next two rows drop one text each and show that the flags keep
         // their positions: 1 and 0, then 0 and 1.
         return tcp_.UpdateTabDefinition(s.c_str(), "<TAB/>", "<PARAM/>", &out);
       },
       0, 55948, kKeyUser + U32(1) + U32(1), {"<TAB/>", "<PARAM/>"}, [&] { EXPECT_EQ(Take(out), "<IDLIST/>"); }},
      {"UpdateTabDefinition: a null parameter record set is no file (flag 0)", TextReply("<IDLIST/>"), 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateTabDefinition(s.c_str(), "<TAB/>", nullptr, &out); },
       0, 55948, kKeyUser + U32(1) + U32(0), {"<TAB/>"}, [&] { EXPECT_EQ(Take(out), "<IDLIST/>"); }},
      {"UpdateTabDefinition: an empty tab record set is no file, the parameters go alone", TextReply("<IDLIST/>"), 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateTabDefinition(s.c_str(), "", "<PARAM/>", &out); },
       0, 55948, kKeyUser + U32(0) + U32(1), {"<PARAM/>"}, [&] { EXPECT_EQ(Take(out), "<IDLIST/>"); }},
      {"UpdateProcessTabDefinition", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateProcessTabDefinition(s.c_str(), "<PTAB/>"); }, 0,
       55950, kKeyUser + U32(1), {"<PTAB/>"}},
      {"GetLDAPPreviewResult: an entry limit of 0 unchanged", FileReply("<PREVIEW/>"), 0,
       [&](const std::string& s, std::uint32_t) {
         // The limit of 0 must arrive as the number 0. The dispatcher case further down sends 5
         // through the same operation.
         return tcp_.GetLDAPPreviewResult(s.c_str(), "QZLDAP0001", "dc=corp", "cn,mail", "(uid=*)", 0, &out);
       },
       0, 55936, kKeyUser + Str("QZLDAP0001") + Str("dc=corp") + Str("cn,mail") + Str("(uid=*)") + U32(0), {},
       [&] { EXPECT_EQ(TakeFile(out), "<PREVIEW/>"); }},
      {"GetLDAPObjects: the bind password enciphered, the file as .xml", FileReply("<ENTRIES/>"), 0,
       [&](const std::string& s, std::uint32_t) {
         // The expected field is built with Enciphered from the same password, so the row fails if
         // the operation sends it in clear or enciphers it differently.
         return tcp_.GetLDAPObjects(s.c_str(), "ldap.corp", 389, "cn=reader", kSecret, "dc=corp", &out);
       },
       0, 55906, kKeyUser + Str("ldap.corp") + U32(389) + Str("cn=reader") + Str(Enciphered(kSecret)) + Str("dc=corp"),
       {},
       [&] {
         // Stops this check before a null pointer is turned into a std::string, which is undefined
         // behaviour.
         ASSERT_NE(out, nullptr);
         const std::string path = out;
         // Takes the last four characters. A path shorter than that would wrap the unsigned
         // subtraction and make substr throw.
         EXPECT_EQ(path.substr(path.size() - 4), ".xml");
         EXPECT_EQ(TakeFile(out), "<ENTRIES/>");
       }},
      {"GetLDAPObjects: an empty bind password goes empty", FileReply("<ENTRIES/>"), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetLDAPObjects(s.c_str(), "ldap.corp", 389, "", "", "", &out); },
       0, 55906, kKeyUser + Str("ldap.corp") + U32(389) + Str("") + Str("") + Str(""), {},
       [&] { TakeFile(out); }},
      {"DeleteLDAPImportHistory: a null record set is an empty file", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.DeleteLDAPImportHistory(s.c_str(), nullptr); }, 0, 55430,
       kKeyUser + U32(1), {""}},
      {"AddProject: a null text no file, an empty one an empty file", FileReply(rs), 2,
       [&](const std::string& s, std::uint32_t) { return tcp_.AddProject(s.c_str(), "<PRJ/>", nullptr, "", &out); }, 0,
       55916, kKeyUser + U32(1) + U32(0) + U32(1), {"<PRJ/>", ""}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"ModifyProject without managers", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.ModifyProject(s.c_str(), "<PRJ/>", nullptr); }, 0,
       55918, kKeyUser + U32(1) + U32(0), {"<PRJ/>"}},
      {"ModifyProject with empty managers", kEmpty, 2,
       [&](const std::string& s, std::uint32_t) { return tcp_.ModifyProject(s.c_str(), "<PRJ/>", ""); }, 0, 55918,
       kKeyUser + U32(1) + U32(1), {"<PRJ/>", ""}},
      {"DeleteProject", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.DeleteProject(s.c_str(), "<PRJ/>"); }, 0, 55920,
       kKeyUser + U32(1), {"<PRJ/>"}},
      {"GetProject", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetProject(s.c_str(), "<FILTER/>", &out); }, 0, 55914,
       kKeyUser + Str("<FILTER/>") + U32('X') + Str("QZFolders"), {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetPublicationFolders: the session's server id", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetPublicationFolders(s.c_str(), "<FILTER/>", &out); },
       0, 55879, kKeyUser + Str("QZSVR00001") + Str("<FILTER/>") + U32('X') + Str("QZFolders"), {},
       [&] { EXPECT_EQ(Take(out), rs); }},
      {"UpdateProjectPublicationFolder: a null text is an empty file", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateProjectPublicationFolder(s.c_str(), 5, nullptr); },
       0, 55866, kKeyUser + U32(5) + U32(1), {""}},
      {"CheckPublishConstraints without a check file: 0, output untouched", kNoFileReply, 1,
       [&](const std::string& s, std::uint32_t) {
         // The reply brings no file, so the operation has nothing to hand out. The null set here
         // would be replaced if it stored an empty result instead.
         out = nullptr;
         return tcp_.CheckPublishConstraints(s.c_str(), 5, "<OBJS/>", &out);
       },
       0, 55877, kKeyUser + U32(5) + U32(1), {"<OBJS/>"}, [&] { EXPECT_EQ(out, nullptr); }},
      {"CheckPublishConstraints with a check file", FileReply("<CHECK/>"), 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.CheckPublishConstraints(s.c_str(), 5, "<OBJS/>", &out); },
       0, 55877, kKeyUser + U32(5) + U32(1), {"<OBJS/>"}, [&] { EXPECT_EQ(Take(out), "<CHECK/>"); }},
      {"PublishObjects answered 4092: the code and the check result", FileReply("<BLOCKED/>", 4092), 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.PublishObjects(s.c_str(), 6, "<OBJS/>", &out); }, 4092,
       55878, kKeyUser + U32(6) + U32(1), {"<OBJS/>"}, [&] { EXPECT_EQ(Take(out), "<BLOCKED/>"); }},
      {"ImportObjectFromOperationalEnv", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.ImportObjectFromOperationalEnv(s.c_str(), 7, "<OBJ/>"); },
       0, 55932, kKeyUser + U32(7) + U32(1), {"<OBJ/>"}},
      {"ConnectDMServer answered 17103: the code and the result", FileReply("<DM/>", 17103), 0,
       [&](const std::string& s, std::uint32_t) {
         // This operation sends the password as plain text in the request, which is why the search
         // after the table makes an exception for its name. The answer has a nonzero code and a
         // file, and both must reach the caller.
         return tcp_.ConnectDMServer(s.c_str(), "10.0.0.5", 7001, "dmuser", kSecret, &out);
       },
       17103, 55733, kKeyUser + Str("10.0.0.5") + U32(7001) + Str("dmuser") + Str(kSecret), {},
       [&] { EXPECT_EQ(Take(out), "<DM/>"); }},
      {"ConnectDMServer refused: output untouched", Ack(17100), 0,
       [&](const std::string& s, std::uint32_t) {
         out = nullptr;
         // Port 0 goes out as the number 0 here, while GetLDAPObjects refuses it before sending.
         return tcp_.ConnectDMServer(s.c_str(), "10.0.0.5", 0, "dmuser", kSecret, &out);
       },
       17100, 55733, kKeyUser + Str("10.0.0.5") + U32(0) + Str("dmuser") + Str(kSecret), {},
       [&] { EXPECT_EQ(out, nullptr); }},
      {"GetServerVersion: SERVER_VERSION of the session's server", TextReply("9.4.1"), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetServerVersion(s.c_str(), &out); }, 0, 55980,
       kKeyUser + Str("QZSVR00001") + Str("SERVER_VERSION"), {}, [&] { EXPECT_EQ(Take(out), "9.4.1"); }},
      {"GetWorkitemContext", TextReply("<CONTEXT/>"), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetWorkitemContext(s.c_str(), 71, 72, 73, true, &out); },
       0, 55960, kKeyUser + Str("QZSVR00001") + U32(71) + U32(72) + U32(73) + U32(1), {},
       [&] { EXPECT_EQ(Take(out), "<CONTEXT/>"); }},
      {"SetLastestProcessDefinition: the caller's server id", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.SetLastestProcessDefinition(s.c_str(), "QZSVR00005", 21, 3); },
       0, 96153, kKeyUser + Str("QZSVR00005") + U32(21) + U32(3), {}},
      {"ProcessVistrelSQL: empty parameters sent empty", FileReply("<ROWS/>"), 0,
       [&](const std::string& s, std::uint32_t) {
         // The empty text and the null one both arrive as empty strings, so the fields after them
         // keep their places. The false argument adds no field to the expected request.
         return tcp_.ProcessVistrelSQL(s.c_str(), "QZV", "select 1", "", "c1", nullptr, false, &out);
       },
       0, 60810, kKeyUser + Str("QZV") + Str("select 1") + Str("") + Str("c1") + Str(""), {},
       [&] { EXPECT_EQ(TakeFile(out), "<ROWS/>"); }},
      {"UpdateUserGroup with only the group: one file, three absent", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) {
         // Null and empty lists give the same flag of 0, which is the effect of the Given test in
         // GroupUpdate. Had the empty text been saved, there would be two files and not one.
         return tcp_.UpdateUserGroup(s.c_str(), "QZSVR00002", "<GROUP/>", nullptr, "", nullptr);
       },
       0, 55257, kKeyUser + Str("QZSVR00002") + U32(1) + U32(0) + U32(0) + U32(0), {"<GROUP/>"}},
      {"UpdateUserGroupHierarchy", kEmpty, 3,
       [&](const std::string& s, std::uint32_t) {
         // All three lists are given, so this row pins their order: a swapped index in the
         // operation would change the order of the bodies.
         return tcp_.UpdateUserGroupHierarchy(s.c_str(), "QZSVR00002", "<H/>", "<A/>", "<M/>");
       },
       0, 55255, kKeyUser + Str("QZSVR00002") + U32(1) + U32(1) + U32(1), {"<H/>", "<A/>", "<M/>"}},
      {"CopyUserGroupHierarchy", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) {
         // No list is involved, so the request has only strings and the expected number of files
         // is 0.
         return tcp_.CopyUserGroupHierarchy(s.c_str(), "QZSVR00002", "QZUGH00001", "Copy of sales");
       },
       0, 55256, kKeyUser + Str("QZSVR00002") + Str("QZUGH00001") + Str("Copy of sales"), {}},
      {"UpdateSystemUser: an empty text is an empty file", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.UpdateSystemUser(s.c_str(), ""); }, 0, 55888,
       kKeyUser + Str("QZSVR00001") + U32(1), {""}},
      {"SynchronizeLDAP: a 256-character password as 768 enciphered digits", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.SynchronizeLDAP(s.c_str(), "12", pw256.c_str()); }, 0,
       55900, kKeyUser + Str("QZSVR00001") + Str("12") + Str(Enciphered(pw256.c_str())), {},
       [&] { EXPECT_EQ(Enciphered(pw256.c_str()).size(), 768u); }},
      {"SynchronizeLDAP without a password sends an empty one", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.SynchronizeLDAP(s.c_str(), "12", nullptr); }, 0, 55900,
       kKeyUser + Str("QZSVR00001") + Str("12") + Str(""), {}},
      {"DeleteLDAPSupportFiles", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.DeleteLDAPSupportFiles(s.c_str(), "12"); }, 0, 55902,
       kKeyUser + Str("QZSVR00001") + Str("12"), {}},
      {"CheckShutdownProcess: the server's answer code", Ack(1330), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.CheckShutdownProcess(s.c_str()); }, 1330, 10130,
       Str("DummyData"), {}},
      {"GetMaxRecordsetSize", NumberReply(500), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetMaxRecordsetSize(s.c_str(), &number); }, 0, 55908,
       kKeyUser, {}, [&] { EXPECT_EQ(number, 500); }},
      {"GetMaxRecordsetSize failing sets 0", Ack(3101), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetMaxRecordsetSize(s.c_str(), &number); }, 3101, 55908,
       kKeyUser, {}, [&] { EXPECT_EQ(number, 0); }},
      {"GetDBAliases", FileReply(rs), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetDBAliases(s.c_str(), &out); }, 0, 55904, kKeyUser,
       {}, [&] { EXPECT_EQ(Take(out), rs); }},
      {"GetSupportedEJBContainers", FileReply("<CONTAINERS/>"), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.GetSupportedEJBContainers(s.c_str(), &out); }, 0, 55840,
       kKeyUser, {}, [&] { EXPECT_EQ(Take(out), "<CONTAINERS/>"); }},
      {"GetEJBMethods without a file: 0, output untouched", kNoFileReply, 0,
       [&](const std::string& s, std::uint32_t) {
         // The same reply without a file as for CheckPublishConstraints, and the same rule: the
         // code is 0 and the pointer keeps its value.
         out = nullptr;
         return tcp_.GetEJBMethods(s.c_str(), "QZEJB00001", "ejb/Orders", &out);
       },
       0, 55846, kKeyUser + Str("QZEJB00001") + Str("ejb/Orders"), {}, [&] { EXPECT_EQ(out, nullptr); }},
      {"SetTerminology: a null record set is an empty file", kEmpty, 1,
       [&](const std::string& s, std::uint32_t) { return tcp_.SetTerminology(s.c_str(), "ko", nullptr); }, 0, 55820,
       kKeyUser + Str("ko") + U32(1), {""}},
      {"PurgeFolder", kEmpty, 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.PurgeFolder(s.c_str(), "<FILTER/>"); }, 0, 96119,
       kKeyUser + Str("QZSVR00001") + Str("<FILTER/>"), {}},
      {"IsObjectPresent", NumberReply(3), 0,
       [&](const std::string& s, std::uint32_t) { return tcp_.IsObjectPresent(s.c_str(), "<FILTER/>", &exists); }, 0,
       55825, kKeyUser + Str("<FILTER/>"), {}, [&] { EXPECT_TRUE(exists); }},
      {"ModifyProcessDefinition: three files, the file ids, one metadata file", NumberReply(42), 4,
       [&](const std::string& s, std::uint32_t) {
         // The request holds two server ids, first QZSVR00001 from the session and then QZSVR00003
         // from the caller. Three flags of 1 stand for the definition files, and the last number,
         // 1, is the count of metadata files. Four bodies follow in that order.
         return tcp_.ModifyProcessDefinition(s.c_str(), "QZSVR00003", 40, 41, total.c_str(), graph.c_str(),
                                             modified.c_str(), "<IDS/>", qztest::PeerPathsXML({meta}).c_str(), &number);
       },
       0, 96143,
       kKeyUser + Str("QZSVR00001") + Str("QZSVR00003") + U32(40) + U32(41) + U32(1) + U32(1) + U32(1) +
           Str("<IDS/>") + U32(1),
       {"total", "graph", "modified", "meta-1"}, [&] { EXPECT_EQ(number, 42); }},
  };
  // The extra check compares two truths for a request: whether the clear password is in it, and
  // whether the row's name begins with ConnectDMServer. Both must agree, so a leak elsewhere
  // fails, and so does a bridge call without its password. The rows for that operation must keep
  // this beginning of their names.
  ExpectGoldenCalls(rows, false, [](const GoldenCall& g, const std::string& message) {
    EXPECT_EQ(message.find(kSecret) != std::string::npos, std::string(g.name).rfind("ConnectDMServer", 0) == 0)
        << "a password goes in clear only to the EDMS bridge";
  });
}

// The terminology of a language: the locales, the list of the received
// files, and "<FILES></FILES>" when none came; no session block.
TEST_F(AdminOpsTCP, TerminologyFilesAsAList) {
  // One reply for each of the three calls below, in order: two files, no file, and a refusal with
  // 3101.
  RecordingPeer peer(
      {{U32(0) + PeerMessage(Str("USCC") + U32(2) + Str("ko,en")) + PeerPlainFile("ko-terms") + PeerPlainFile("en-terms"),
        0},
       {U32(0) + PeerMessage(Str("US") + U32(0) + Str("ko")), 0},
       {Ack(3101), 0}});
  char* locales = nullptr;
  char* list = nullptr;
  ASSERT_EQ(tcp_.GetTerminology("127.0.0.1", static_cast<long>(peer.port()), "ko", &locales, &list), 0);
  EXPECT_EQ(Take(locales), "ko,en");
  ASSERT_NE(list, nullptr);
  const std::string files = Take(list);
  std::vector<std::string> paths;
  // Collects the paths from the list. The 12 is the length of the text searched for, so at then
  // stands on the first character of the path, and the path runs up to the next quotation mark.
  // The search goes on from there and ends when no further entry is found.
  for (std::size_t at = 0; (at = files.find("<FILE PATH=\"", at)) != std::string::npos;) {
    at += 12;
    paths.push_back(files.substr(at, files.find('"', at) - at));
  }
  // Has to stop the case, because paths[0] and paths[1] are used next.
  ASSERT_EQ(paths.size(), 2u) << files;
  // Rebuilds the whole list from the two paths, which also rules out any text between or around
  // the entries that the loop would have skipped.
  EXPECT_EQ(files, "<FILES><FILE PATH=\"" + paths[0] + "\"/><FILE PATH=\"" + paths[1] + "\"/></FILES>");
  // The contents show that the list keeps the order in which the files were received.
  EXPECT_EQ(qztest::ReadFile(paths[0]), "ko-terms");
  EXPECT_EQ(qztest::ReadFile(paths[1]), "en-terms");
  // The files were handed over with the list, so deleting them falls to the caller, here the test.
  for (const auto& p : paths) ::unlink(p.c_str());
  ASSERT_EQ(tcp_.GetTerminology("127.0.0.1", static_cast<long>(peer.port()), "ko", &locales, &list), 0);
  EXPECT_EQ(Take(locales), "ko");
  EXPECT_EQ(Take(list), "<FILES></FILES>");
  // Any address that is not null will do, as it is never read. It shows that a failed call sets
  // the list to null, where many other operations leave their output as it was.
  list = reinterpret_cast<char*>(&peer);
  EXPECT_EQ(tcp_.GetTerminology("127.0.0.1", static_cast<long>(peer.port()), "ko", &locales, &list), 3101);
  EXPECT_EQ(list, nullptr);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);
  // Only the first request is compared. It has the language as its single field, so an added
  // session or user field would show at once.
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(55818, Str("ko"))));
}

// Kerberos before any session: 10134 with the record set asked for, the
// session bytes with their lengths, the user id and the record-set path
// into the caller's buffers only when they fit (1105 otherwise); 10132
// with the ticket bytes whole.
TEST_F(AdminOpsTCP, KerberosSignOnIntoSizedBuffers) {
  // The environment is changed inside, so the body runs in a child process and the change ends
  // with it. A failed ASSERT in the lambda leaves only the lambda, and the comparison with 0
  // carries the outcome back to this case.
  EXPECT_EQ(qztest::RunInChild([&] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              // The explicit length is needed because of the zero byte in the middle. Built from
              // the literal alone, the string would end after two characters.
              const std::string session("<S\0K/>", 6);
              // The length 6 is sent twice before the six bytes, and 40 follows them as a value of
              // its own. The user id at the end has exactly 10 characters, which the second call
              // depends on.
              const std::string ok = Str("BUSYNY") + U32(6) + U32(6) + session + U32(40) + Str("QZLM000001");
              // Two files follow the message. The path that comes back in rsFile must be that of
              // the second, which is checked through its contents.
              auto reply = [&] { return U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\n") + PeerPlainFile("<rs/>"); };
              const std::string ticket("t\0k", 3);
              // The replies are used in order: two for the session calls, of which the second is
              // refused by the client itself, and one for the ticket.
              RecordingPeer peer({{reply(), 0}, {reply(), 0}, {U32(0) + PeerMessage(Str("B") + U32(3) + U32(3) + ticket), 0}});
              const long port = static_cast<long>(peer.port());
              char* bytes = nullptr;
              long total = 0, length = 0;
              // Both buffers have room to spare, so the first call shows the case in which
              // everything fits.
              char user[260] = "", rsFile[260] = "";
              ASSERT_EQ(tcp_.GetKerberosSSOSessionXML("127.0.0.1", port, "10.1.1.1", 1, "ann@CORP", &bytes, &total,
                                                      &length, user, sizeof user, rsFile, sizeof rsFile),
                        0);
              // Compared with an explicit length, since the bytes contain a zero and do not form
              // an ordinary C string.
              EXPECT_EQ(std::string(bytes, 6), session);
              VyFree(bytes);
              EXPECT_EQ(total, 6);
              EXPECT_EQ(length, 40);
              EXPECT_STREQ(user, "QZLM000001");
              // Reading the file after the call proves that Received let go of it. If the path had
              // not been cleared after the copy, the file would be gone by now.
              EXPECT_EQ(qztest::ReadFile(rsFile), "<rs/>");
              ::unlink(rsFile);
              // A user-id buffer of 10 bytes cannot hold 10 characters.
              bytes = nullptr;
              // A known text makes it visible that a refused copy writes nothing at all, not even
              // a shortened id or a terminator.
              std::strcpy(user, "keep");
              // The server's answer is again a success, and 1105 comes from the client. The id
              // needs 11 bytes with its terminator and gets 10, so the test n >= size in
              // CopyBounded is met with 10 >= 10.
              EXPECT_EQ(tcp_.GetKerberosSSOSessionXML("127.0.0.1", port, "10.1.1.1", 0, "ann@CORP", &bytes, &total,
                                                      &length, user, 10, rsFile, sizeof rsFile),
                        static_cast<long>(QZ_NET_DATA_TOO_LONG));
              EXPECT_STREQ(user, "keep");
              // The session bytes had been received but must not be handed out, as the caller gets
              // them only together with the other results.
              EXPECT_EQ(bytes, nullptr);
              char* t = nullptr;
              long n = 0;
              ASSERT_EQ(tcp_.GetKerberosSSOTicket("127.0.0.1", port, "ann@CORP", &t, &n), 0);
              EXPECT_EQ(n, 3);
              // The ticket has a zero as its second byte. A copy made with string functions would
              // lose the last character and fail here.
              EXPECT_EQ(std::string(t, 3), ticket);
              VyFree(t);
              auto r = peer.Requests();
              ASSERT_EQ(r.size(), 3u);
              // The address and the port are also fields of the message, and the principal name
              // comes before the mode. There is no kKeyUser at the front, because no session
              // exists yet.
              EXPECT_EQ(qztest::Hex(r[0].message),
                        qztest::Hex(qztest::PeerRequest(10134, Str("127.0.0.1") + U32(peer.port()) + Str("10.1.1.1") +
                                                                   Str("ann@CORP") + U32(1) + U32('X') +
                                                                   Str("QZUsers"))));
              // Index 2, as index 1 is the session call whose result did not fit.
              EXPECT_EQ(qztest::Hex(r[2].message),
                        qztest::Hex(qztest::PeerRequest(10132, Str("127.0.0.1") + U32(peer.port()) + Str("ann@CORP"))));
            }),
            0);
}

// Every family's argument checks, in order: the code, the client-log
// message, nothing sent; then the client log holds no password and no
// session text.
TEST_F(AdminOpsTCP, ArgumentChecksSendNothing) {
  // Made outside the child process, so the parent owns the directory and the child only writes its
  // log into it.
  qztest::TempDir logDir;
  ASSERT_EQ(qztest::RunInChild([&] {
              // The log path is a setting of the process, and the child keeps the change away from
              // the other cases.
              SASetLogPath(logDir.path().c_str());
              // Has no replies prepared, since no call in the table may reach it. The number of
              // connections is checked after the table.
              RecordingPeer peer({});
              const long port = static_cast<long>(peer.port());
              // Carries the port of the peer above, so a call that wrongly passed its checks would
              // connect there and be counted.
              const std::string s = qztest::PeerSession(peer.port());
              const char* ss = s.c_str();
              // A path that is not empty but has no file behind it. One row needs this difference,
              // because the operation treats such a path as not given.
              const std::string missing = files_.file("missing.wgf");
              const std::string total = File("t.wdl", "t"), graph = File("g.wgf", "g"), mod = File("m.wdl", "m");
              // One character past the limit. It must be refused and not shortened to 256, which
              // could otherwise be sent as a wrong password.
              const std::string pw257(257, 'q');
              // An address that is never read, only compared. All rows share it, so one comparison
              // after the table shows whether any of them wrote to the output.
              char* out = reinterpret_cast<char*>(0x1);
              char* untouched = out;
              long number = 0;
              bool exists = true;
              // A failed terminology call sets its list output to null.
              char* list = out;
              // An empty message means that only the code is checked. The rows run in the order
              // given and build on nothing from each other except the shared outputs.
              struct Case {
                const char* what;
                long rc;
                const char* message;
                std::function<long()> call;
              } cases[] = {
                  {"WSA without session", 19852, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.GetWSDLListWSA("", "S", &out); }},
                  {"WSA without input document", 19852, "pszInputDocument = NULL or empty\n",
                   [&] { return tcp_.UpdateWSDLDataWSA(ss, "S", 1, ""); }},
                  {"WSA without output", 19000, "ppszReturnDocument = NULL\n",
                   [&] { return tcp_.GetChangedWSDLInfoWSA(ss, "S", 1, nullptr); }},
                  {"tab reader without session", 19852, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.GetTabDefinitions(nullptr, "<F/>", &out); }},
                  {"tab reader without output", 19000, "ppszResultXML = NULL\n",
                   [&] { return tcp_.GetTabParamDefinitions(ss, "<F/>", nullptr); }},
                  {"tab writer without new-id output", 19000, "ppszNewIDXML = NULL\n",
                   [&] { return tcp_.UpdateTabDefinition(ss, "<T/>", "<P/>", nullptr); }},
                  {"process tab writer without record set", 19000, "",
                   [&] { return tcp_.UpdateProcessTabDefinition(ss, nullptr); }},
                  {"LDAP preview without output", 19000, "pszFilePath = NULL\n",
                   [&] { return tcp_.GetLDAPPreviewResult(ss, "", "", "", "", 0, nullptr); }},
                  {"LDAP objects without host", 19000, "szIP = NULL or empty\n",
                   [&] { return tcp_.GetLDAPObjects(ss, "", 389, "id", kSecret, "dc", &out); }},
                  {"LDAP objects on port 0", 19000, "lPort = 0\n",
                   [&] { return tcp_.GetLDAPObjects(ss, "ldap", 0, "id", kSecret, "dc", &out); }},
                  {"LDAP objects with a 257-character password", 19036,
                   "Password length is more than allowed length(256)\n",
                   [&] { return tcp_.GetLDAPObjects(ss, "ldap", 389, "id", pw257.c_str(), "dc", &out); }},
                  {"history deletion without session", 19852, "szSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.DeleteLDAPImportHistory("", "<H/>"); }},
                  {"Kerberos session without address", 19000, "pszAddress = NULL or empty\n",
                   [&] {
                     // The port is a good one here, so the empty address is the only reason for
                     // the refusal. The null buffers at the end do no harm, as the checks end the
                     // call before they matter.
                     return tcp_.GetKerberosSSOSessionXML("", port, "b", 0, "p", &out, &number, &number, nullptr, 0,
                                                          nullptr, 0);
                   }},
                  {"Kerberos session without browser", 19000, "pszBrowserIP = NULL or empty\n",
                   [&] {
                     // The port is 0 as well, yet the message must name the browser address. This
                     // fixes the order of the two checks.
                     return tcp_.GetKerberosSSOSessionXML("127.0.0.1", 0, "", 0, "p", &out, &number, &number, nullptr,
                                                          0, nullptr, 0);
                   }},
                  {"Kerberos session on port 0", 19000, "ulPort = 0\n",
                   [&] {
                     // The same call with a browser address, so that the check of the port is now
                     // the first to fail.
                     return tcp_.GetKerberosSSOSessionXML("127.0.0.1", 0, "b", 0, "p", &out, &number, &number, nullptr,
                                                          0, nullptr, 0);
                   }},
                  {"Kerberos ticket without principal", 19000, "pszKerberosPrincipalName = NULL or empty\n",
                   [&] { return tcp_.GetKerberosSSOTicket("127.0.0.1", port, "", &out, &number); }},
                  {"project writer without session", 19852, "szSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.DeleteProject("", "<P/>"); }},
                  {"project add without result", 19000, "pszResultXML = NULL\n",
                   [&] { return tcp_.AddProject(ss, "<P/>", "", "", nullptr); }},
                  {"project reader without filter", 19853, "szFilterXML = NULL or empty\n",
                   [&] { return tcp_.GetProject(ss, "", &out); }},
                  {"publication without session is 19000", 19000, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.UpdateProjectPublicationFolder("", 1, "<F/>"); }},
                  {"publish without check output", 19000, "ppszCheckResultXML = NULL\n",
                   [&] { return tcp_.PublishObjects(ss, 1, "<O/>", nullptr); }},
                  {"import without session is 19852", 19852, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.ImportObjectFromOperationalEnv("", 1, "<O/>"); }},
                  {"EDMS account without password", 19000, "pszPassword = NULL or empty\n",
                   [&] { return tcp_.ConnectDMServer(ss, "10.0.0.5", 1, "dmuser", "", &out); }},
                  {"EDMS account without result", 19000, "ppszResult = NULL\n",
                   [&] { return tcp_.ConnectDMServer(ss, "10.0.0.5", 1, "dmuser", kSecret, nullptr); }},
                  {"server version without output", 19000, "ppszResult = NULL\n",
                   [&] { return tcp_.GetServerVersion(ss, nullptr); }},
                  {"portal SQL without column information", 19000, "szColumnInfo = NULL or empty\n",
                   [&] { return tcp_.ProcessVistrelSQL(ss, "QZV", "select 1", "", "", "", false, &out); }},
                  {"user group without session is 19000", 19000, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.UpdateUserGroup("", "S", "<G/>", nullptr, nullptr, nullptr); }},
                  {"hierarchy copy without session is 19000", 19000, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.CopyUserGroupHierarchy(nullptr, "S", "H", "N"); }},
                  {"system user without session", 19852, "szSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.UpdateSystemUser("", "<U/>"); }},
                  {"synchronisation with a 257-character password", 19036,
                   "Password length is more than allowed length(256)\n",
                   [&] { return tcp_.SynchronizeLDAP(ss, "12", pw257.c_str()); }},
                  {"shutdown probe without session", 19852, "pszSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.CheckShutdownProcess(""); }},
                  {"record-set size without output", 19000, "plMaxRecordsetSize = NULL\n",
                   [&] { return tcp_.GetMaxRecordsetSize(ss, nullptr); }},
                  {"aliases without output", 19000, "pszResultXML = NULL or empty\n",
                   [&] { return tcp_.GetDBAliases(ss, nullptr); }},
                  {"EJB containers without session is 19000", 19000, "szSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.GetSupportedEJBContainers("", &out); }},
                  {"EJB methods without session is 19852", 19852, "szSessionInfoXML = NULL or empty\n",
                   [&] { return tcp_.GetEJBMethods("", "s", "j", &out); }},
                  {"terminology without locales output", 19000, "ppszLocales = NULL\n",
                   [&] { return tcp_.GetTerminology("127.0.0.1", port, "ko", nullptr, &list); }},
                  {"terminology without files output", 19000, "ppszFilesXML = NULL\n",
                   [&] { return tcp_.GetTerminology("127.0.0.1", port, "ko", &out, nullptr); }},
                  {"purge without filter", 19853, "szFilterXML = NULL or empty\n",
                   [&] { return tcp_.PurgeFolder(ss, ""); }},
                  {"presence without filter, flag untouched", 19853, "szFilterXML = NULL or empty\n",
                   [&] { return tcp_.IsObjectPresent(ss, nullptr, &exists); }},
                  {"definition change naming a missing graph file", 19000, "szGraphFile = NULL or empty\n",
                   [&] {
                     // The total and the modified file exist, which leaves the graph file as the
                     // only one missing. The message says "NULL or empty" although the path itself
                     // has text.
                     return tcp_.ModifyProcessDefinition(ss, "S", 1, 2, total.c_str(), missing.c_str(), mod.c_str(),
                                                         "", "", &number);
                   }},
                  {"definition change without new-id output", 19000, "plNewProcessDefinitionID = NULL\n",
                   [&] {
                     // All three files exist this time, so the call gets as far as the check of
                     // its output pointer.
                     return tcp_.ModifyProcessDefinition(ss, "S", 1, 2, total.c_str(), graph.c_str(), mod.c_str(), "",
                                                         "", nullptr);
                   }},
              };
              for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                // Several rows expect the same message. Searching only from the present end of the
                // log keeps a line of an earlier row from satisfying a later one.
                const std::size_t before = qztest::ReadFile(logDir.file("qzsa.log")).size();
                EXPECT_EQ(c.call(), c.rc);
                if (c.message[0] != '\0') {
                  EXPECT_NE(qztest::ReadFile(logDir.file("qzsa.log")).find(c.message, before), std::string::npos);
                }
              }
              // Covers all the rows at once, including the terminology row that passes out as its
              // locales output.
              EXPECT_EQ(out, untouched);
              // Unlike out, this pointer was changed: the terminology row without a locales output
              // had to set the list to null although its arguments were refused.
              EXPECT_EQ(list, nullptr);
              // Began as true, so a failed call that reported "not present" by setting the flag
              // would be noticed.
              EXPECT_TRUE(exists);
              // Without a usable key file the password operations stop unsent.
              QZSetCipherKeyFile(files_.file("no-such.key").c_str());
              // All arguments are good and the password is short enough, so the call fails in the
              // cipher. GetLDAPObjects enciphers before it reads the session or connects, which is
              // why the peer still sees nothing.
              EXPECT_EQ(tcp_.GetLDAPObjects(ss, "ldap", 389, "id", kSecret, "dc", &out),
                        static_cast<long>(QZ_ERROR_CIPHER_FAILURE));
              EXPECT_EQ(tcp_.SynchronizeLDAP(ss, "12", kSecret), static_cast<long>(QZ_ERROR_CIPHER_FAILURE));
              // Placed after the two cipher failures so that it covers them together with the
              // table.
              EXPECT_EQ(peer.Connections(), 0);
              // Failures past the checks: the server answers with an error.
              RecordingPeer refusing({{Ack(3101), 0}, {Ack(3101), 0}, {Ack(3101), 0}});
              // A new session text is needed because the port of the peer is part of it, and the
              // first peer has no replies.
              const std::string rs = qztest::PeerSession(refusing.port());
              // The usable key file is set again. Otherwise the two LDAP operations would stop
              // with the cipher's code and never get the server's 3101.
              QZSetCipherKeyFile(keyFile_.c_str());
              EXPECT_EQ(tcp_.GetLDAPObjects(rs.c_str(), "ldap", 389, "id", kSecret, "dc", &out), 3101);
              EXPECT_EQ(tcp_.SynchronizeLDAP(rs.c_str(), "12", kSecret), 3101);
              EXPECT_EQ(tcp_.ConnectDMServer(rs.c_str(), "10.0.0.5", 1, "dmuser", kSecret, &out), 3101);
              // Read once, after the refused arguments, the cipher failures and the server's
              // errors, so that the three searches cover the log lines of all of them.
              const std::string log = qztest::ReadFile(logDir.file("qzsa.log"));
              EXPECT_EQ(log.find(kSecret), std::string::npos);
              EXPECT_EQ(log.find("key-1"), std::string::npos);
              EXPECT_EQ(log.find("SESSIONINFO"), std::string::npos);
            }),
            0);
}

// Through the dispatcher: the LDAP preview's path over TCP, the Kerberos
// ticket as Base64 with its raw length, and the Kerberos session's six
// outputs into the dispatcher's 260-byte buffers.
TEST_F(AdminOpsTCP, DispatcherRowsOfPreviewAndKerberos) {
  // The environment and the protocol are settings of the whole process, so the case runs in a
  // child and leaves neither changed for others.
  EXPECT_EQ(qztest::RunInChild([&] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              SetProtocol(1);
              const std::string ticket("t\0k", 3);
              const std::string sessionBytes("<S\0K/>", 6);
              // The same reply as in the direct Kerberos case, so any difference seen here comes
              // from the dispatcher's own conversion of the outputs.
              const std::string ok = Str("BUSYNY") + U32(6) + U32(6) + sessionBytes + U32(40) + Str("QZLM000001");
              // The three replies stand in the order of the three Dispatch calls below.
              RecordingPeer peer({{FileReply("<PREVIEW/>"), 0},
                                  {U32(0) + PeerMessage(Str("B") + U32(3) + U32(3) + ticket), 0},
                                  {U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\n") + PeerPlainFile("<rs/>"), 0}});
              const std::string session = qztest::PeerSession(peer.port());
              const std::string port = std::to_string(peer.port());
              // The parameter takes a pointer that is not const, hence the cast. It only points at
              // the text, so the string behind it must live until Dispatch has returned.
              auto param = [](const char* v) { return tagParamInfo{nullptr, const_cast<char*>(v), 8}; };
              long n = 0;
              tagParamInfo* out = nullptr;
              {
                const std::string limit = "5";
                // Only the inputs are listed, numbers as decimal text. The output pointer of the
                // C++ method has no entry, as results come back in a new array through out, with
                // their number in n.
                tagParamInfo in[] = {param(session.c_str()), param("QZLDAP0001"), param("dc=corp"),
                                     param("cn"),    param("(uid=*)"),    param(limit.c_str())};
                // Has to stop on failure, because the entries of out are read next.
                ASSERT_EQ(Dispatch("TavikGetLDAPPreviewResult", 6, in, &n, &out, false), 0);
                ASSERT_EQ(n, 1);
                EXPECT_EQ(qztest::ReadFile(out[0].szValue), "<PREVIEW/>");
                ::unlink(out[0].szValue);
                // Comes after the reading and the deletion of the file, since the path is held in
                // the array that is released here.
                CDispUtil::FreeParams(out, n);
              }
              {
                tagParamInfo in[] = {param("127.0.0.1"), param(port.c_str()), param("ann@CORP")};
                // Two outputs instead of one: the ticket and its length. Base64 lets the zero byte
                // travel in a text parameter.
                ASSERT_EQ(Dispatch("TavikGetKerberosTicket", 3, in, &n, &out, false), 0);
                ASSERT_EQ(n, 2);
                Base64Coder coder;
                // The expected text is made from the raw three bytes with the project's own coder.
                // The length output must then be 3, the number of raw bytes and not of Base64
                // characters.
                coder.Encode(ticket.data(), 3);
                EXPECT_STREQ(out[0].szValue, coder.EncodedMessage());
                EXPECT_STREQ(out[1].szValue, "3");
                CDispUtil::FreeParams(out, n);
              }
              {
                tagParamInfo in[] = {param("127.0.0.1"), param(port.c_str()), param("10.1.1.1"), param("TRUE"),
                                     param("ann@CORP")};
                // The mode is given as the word TRUE at this level, and the outputs include the
                // two lengths as decimal text.
                ASSERT_EQ(Dispatch("TavikGetKerberosSessionXML", 5, in, &n, &out, false), 0);
                // Has to hold before the entries up to index 5 are read.
                ASSERT_EQ(n, 6);
                EXPECT_STREQ(out[0].szValue, "0");
                EXPECT_STREQ(out[2].szValue, "6");
                EXPECT_STREQ(out[3].szValue, "40");
                EXPECT_STREQ(out[4].szValue, "QZLM000001");
                // The path came through a fixed buffer of the dispatcher. That the file can still
                // be read shows that it was handed over whole and not deleted with the call.
                EXPECT_EQ(qztest::ReadFile(out[5].szValue), "<rs/>");
                ::unlink(out[5].szValue);
                CDispUtil::FreeParams(out, n);
              }
              auto r = peer.Requests();
              ASSERT_EQ(r.size(), 3u);
              // Only the preview's request is compared. The text "5" must have become the number
              // 5, and the other fields must follow the order of the inputs.
              EXPECT_EQ(qztest::Hex(r[0].message),
                        qztest::Hex(qztest::PeerRequest(55936, kKeyUser + Str("QZLDAP0001") + Str("dc=corp") +
                                                                   Str("cn") + Str("(uid=*)") + U32(5))));
            }),
            0);
}

// Failures of the password operations and of the session-text families, in
// a process of their own whose error lines go to the per-user error log.
TEST_F(AdminOpsTCP, DISABLED_FailuresWithSecrets) {
  // GoogleTest skips a case with this prefix in a normal run.
  // ErrorLinesHoldNoPasswordAndNoSessionText starts it by name in another process. Five refusals
  // are enough for six calls, because the last one stops at the missing session text.
  RecordingPeer peer({{Ack(3101), 0}, {Ack(3101), 0}, {Ack(3101), 0}, {Ack(3101), 0}, {Ack(3101), 0}});
  const std::string s = qztest::PeerSession(peer.port());
  char* out = nullptr;
  // The arguments of these calls appear word for word in the lines expected by the case below, so
  // the two must be changed together.
  EXPECT_EQ(tcp_.GetLDAPObjects(s.c_str(), "ldap.corp", 389, "cn=reader", kSecret, "dc=corp", &out), 3101);
  EXPECT_EQ(tcp_.SynchronizeLDAP(s.c_str(), "12", kSecret), 3101);
  EXPECT_EQ(tcp_.ConnectDMServer(s.c_str(), "10.0.0.5", 7001, "dmuser", kSecret, &out), 3101);
  EXPECT_EQ(tcp_.GetTabDefinitions(s.c_str(), "<FILTER/>", &out), 3101);
  EXPECT_EQ(tcp_.UpdateUserGroup(s.c_str(), "QZSVR00002", "<G/>", nullptr, nullptr, nullptr), 3101);
  // The session check comes first, so even with a good password nothing is enciphered or sent.
  // This gives the one line in which the session is shown as NULL.
  EXPECT_EQ(tcp_.GetLDAPObjects("", "ldap.corp", 389, "cn=reader", kSecret, "dc=corp", &out), 19852);
}

// The error lines of failed operations name them with their arguments, the
// session text as NOT NULL or NULL and no password.
TEST_F(AdminOpsTCP, ErrorLinesHoldNoPasswordAndNoSessionText) {
  // A log that exists already is only read (from its present end); one
  // made here goes again.
  qztest::UserLogMark errorLog;
  // Remembers the present end of the log and whether the file had to be made. The macro is needed
  // because a fatal failure inside the helper leaves only the helper, and the case would go on
  // with an unset mark.
  ASSERT_NO_FATAL_FAILURE(qztest::MarkUserLog("qzsa-error.log", &errorLog));
  int status = 0;
  // The name is a plain string, so renaming the fixture or the disabled case means changing it
  // here as well.
  ASSERT_NO_FATAL_FAILURE(qztest::RunDisabledCase("AdminOpsTCP.DISABLED_FailuresWithSecrets", &status));
  // Everything before the mark belongs to earlier runs and is cut off, so old lines can neither
  // satisfy nor spoil the searches.
  const std::string lines = qztest::ReadFile(errorLog.path).substr(errorLog.from);
  // The lines are already in memory, and deleting before the checks removes the file even when
  // they fail.
  if (errorLog.made) ::unlink(errorLog.path.c_str());
  // The exit code has a meaning only for a process that ended normally, so WIFEXITED is tested
  // first. A crash counts as a failure as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One line for each call of the disabled case. GetLDAPObjects and SynchronizeLDAP leave the
  // password out altogether, while ConnectDMServer shows only that one was given. An empty session
  // text is written as NULL, just like a null one.
  for (const char* want : {"GetLDAPObjects(NOT NULL, ldap.corp, 389, cn=reader, dc=corp) = 3101",
                           "SynchronizeLDAP(NOT NULL, 12) = 3101",
                           "ConnectDMServer(NOT NULL, 10.0.0.5, 7001, dmuser, NOT NULL) = 3101",
                           "GetTabDefinitions(NOT NULL, <FILTER/>) = 3101",
                           "UpdateUserGroup(NOT NULL, QZSVR00002, <G/>) = 3101",
                           "GetLDAPObjects(NULL, ldap.corp, 389, cn=reader, dc=corp) = 19852"})
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  // Searches all the new lines and not just the expected ones, so a secret in some additional
  // message would be found too.
  EXPECT_EQ(lines.find(kSecret), std::string::npos) << lines;
  EXPECT_EQ(lines.find("key-1"), std::string::npos) << lines;
}

}  // namespace
