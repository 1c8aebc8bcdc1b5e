// The TCP session object's list operations against the recording peer:
// each sends 60754 with its filter kind and record-set name and hands back
// the result file's text (the file gone); the argument checks as one table
// (code, log message, nothing sent); the error line of a failed operation.
#include "client/session_tcp.h"
#include "client/session_tcp_peer_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/sa_log.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/client_temp_test.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

using ListFn = long (CQZSessionTCP::*)(const char*, const char*, char**);
struct ListOp {
  const char* name;
  ListFn fn;
  std::uint32_t kind;
  const char* recordSet;
};
const ListOp kOps[] = {
    {"GetProcesses", &CQZSessionTCP::GetProcesses, 10, "QZProcesses"},
    {"GetResponseGroups", &CQZSessionTCP::GetResponseGroups, 20, "QZResponseGroups"},
    {"GetFolderMembersByFilter", &CQZSessionTCP::GetFolderMembersByFilter, 30, "QZFolderMembers"},
    {"GetGlobalRelevantDataCollection", &CQZSessionTCP::GetGlobalRelevantDataCollection, 80, "QZGRelData"},
    {"GetGlobalRelevantDataHistory", &CQZSessionTCP::GetGlobalRelevantDataHistory, 90, "QZGRelAudits"},
    {"GetLDAPImportHistory", &CQZSessionTCP::GetLDAPImportHistory, 100, "QZLDAPAudits"},
    {"GetParticipants", &CQZSessionTCP::GetParticipants, 110, "QZParticipants"},
    {"GetDependencyList", &CQZSessionTCP::GetDependencyList, 120, "QZDependencyItems"},
    {"GetCheckOutList", &CQZSessionTCP::GetCheckOutList, 130, "QZCheckOutUsers"},
    {"GetActivities", &CQZSessionTCP::GetActivities, 140, "QZActivities"},
    {"GetComments", &CQZSessionTCP::GetComments, 150, "QZComments"},
    {"GetRelevantDataCollection", &CQZSessionTCP::GetRelevantDataCollection, 160, "QZRelData"},
    {"GetAttachments", &CQZSessionTCP::GetAttachments, 170, "QZAttachments"},
    {"GetVistrelList", &CQZSessionTCP::GetVistrelList, 180, "QZVistrelLists"},
    {"GetAppDefinitions", &CQZSessionTCP::GetAppDefinitions, 190, "QZAppDefinitions"},
    {"GetReportQuery", &CQZSessionTCP::GetReportQuery, 200, "QZReports"},
    {"GetManageMembers", &CQZSessionTCP::GetManageMembers, 260, "QZOrgManagers"},
    {"GetDefinitionRelevantDataValueCollection", &CQZSessionTCP::GetDefinitionRelevantDataValueCollection, 270,
     "QZDRelData"},
};

std::string Session(std::uint32_t port) {
  return "<SESSIONINFO KEY=\"key-1\" USERID=\"QZLM000001\" SERVERID=\"QZSVR00001\" IP=\"127.0.0.1\" PORT=\"" +
         std::to_string(port) + "\"/>";
}

// Every list operation: 60754 with the session's key and user, its kind,
// the filter as given, type 'X' and its record-set name; the result file's
// text comes back and the file is gone.
TEST(SessionTCP, ListOperationsSendTheirKindAndRecordSet) {
  for (const ListOp& op : kOps) {
    SCOPED_TRACE(op.name);
    const std::string xml = std::string("<RECORDSET NAME=\"") + op.recordSet + "\"/>";
    RecordingPeer peer({{PeerU32(0) + PeerMessage(PeerStr("UY") + PeerU32(0)) + PeerPlainFile(xml), 0}});
    CQZSessionTCP tcp;
    char* result = nullptr;
    const std::string session = Session(peer.port());
    ASSERT_EQ((tcp.*op.fn)(session.c_str(), "<FILTER/>", &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), xml);
    VyFree(result);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    const std::string items = PeerStr("key-1") + PeerStr("QZLM000001") + PeerU32(op.kind) + PeerStr("<FILTER/>") +
                              PeerU32('X') + PeerStr(op.recordSet);
    EXPECT_EQ(qztest::Hex(r[0].message.substr(13)), qztest::Hex(items));
    EXPECT_EQ(r[0].message.substr(0, 5), "60754");
  }
}

// The argument checks: the code, the log message, nothing sent; the error
// line names the operation and hides the session text.
TEST(SessionTCP, ArgumentChecksAndErrorLine) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir dir;
              SASetLogPath(dir.path().c_str());
              qztest::UserLogMark errorLog;
              ASSERT_NO_FATAL_FAILURE(qztest::MarkUserLog("qzsa-error.log", &errorLog));
              RecordingPeer peer({{PeerU32(0) + PeerMessage(PeerStr("")), 0},
                                  {PeerU32(0) + PeerMessage(PeerStr("UY") + PeerU32(0)) + PeerPlainFile(""), 0}});
              const std::string session = Session(peer.port());
              CQZSessionTCP tcp;
              char* out = nullptr;
              struct Case {
                ListFn fn;
                const char* session;
                const char* filter;
                char** out;
                long rc;
                const char* message;
              } cases[] = {
                  {&CQZSessionTCP::GetProcesses, "", "<F/>", &out, E_INVALIDSESSIONINFO,
                   "szSessionInfoXML = NULL or empty\n"},
                  {&CQZSessionTCP::GetProcesses, nullptr, "<F/>", &out, E_INVALIDSESSIONINFO,
                   "szSessionInfoXML = NULL or empty\n"},
                  {&CQZSessionTCP::GetProcesses, session.c_str(), "", &out, E_INVALIDFILTERXML,
                   "szFilterXML = NULL or empty\n"},
                  {&CQZSessionTCP::GetAppDefinitions, session.c_str(), nullptr, &out, E_INVALIDARGUMENT,
                   "szFilterXML = NULL\n"},
                  {&CQZSessionTCP::GetComments, session.c_str(), "<F/>", nullptr, E_INVALIDARGUMENT,
                   "pszResult = NULL\n"},
                  {&CQZSessionTCP::GetComments, "<S KEY=\"k\" IP=\"127.0.0.1\" PORT=\"1\" USERID=\"QZLM0000011\"/>",
                   "<F/>", &out, E_INVALIDSESSIONINFO, "CSAUtil::GetSessionInfo() = 19852\n"},
              };
              for (const Case& c : cases) {
                EXPECT_EQ((tcp.*c.fn)(c.session, c.filter, c.out), c.rc) << c.message;
                const std::string log = qztest::ReadFile(dir.file("qzsa.log"));
                EXPECT_NE(log.find(std::string("session_tcp.cc(")), std::string::npos) << log;
                EXPECT_EQ(log.substr(log.size() - std::strlen(c.message)), c.message);
              }
              EXPECT_EQ(peer.Connections(), 0) << "nothing is sent after a failed check";
              // An empty filter is sent by the folder-member list and by the
              // definitions list.
              EXPECT_EQ(tcp.GetFolderMembersByFilter(session.c_str(), "", &out), QZ_OUT_OF_RANGE);
              // An empty result file: 19034, no text, the file gone.
              EXPECT_EQ(tcp.GetProcesses(session.c_str(), "<FILTER/>", &out), E_INVALIDFILESIZE);
              EXPECT_EQ(out, nullptr);
              const std::string lines = qztest::ReadFile(errorLog.path).substr(errorLog.from);
              EXPECT_NE(lines.find(" E "), std::string::npos) << lines;
              EXPECT_NE(lines.find("GetProcesses(NOT NULL, ) = 19853"), std::string::npos) << lines;
              EXPECT_NE(lines.find("GetProcesses(NULL, <F/>) = 19852"), std::string::npos) << lines;
              EXPECT_NE(lines.find("GetAppDefinitions(NOT NULL, NIL) = 19000"), std::string::npos) << lines;
              EXPECT_NE(lines.find("GetProcesses(NOT NULL, <FILTER/>) = 19034"), std::string::npos) << lines;
              EXPECT_EQ(lines.find("key-1"), std::string::npos) << "the session text stays out";
              if (errorLog.made) unlink(errorLog.path.c_str());
            }),
            0);
}

// Over TCP these two do nothing or nothing possible.
TEST(SessionTCP, EnvironmentAndSoapMessage) {
  CQZSessionTCP tcp;
  EXPECT_EQ(tcp.SetEnvironment(nullptr, 0), 0);
  char* out = reinterpret_cast<char*>(&tcp);
  EXPECT_EQ(tcp.CreateSoapMessageFromWSDL("s", "u", "n", 1, &out), E_NOT_AVAILABLE_OVER_TCP);
  EXPECT_EQ(out, reinterpret_cast<char*>(&tcp));
}

}  // namespace
