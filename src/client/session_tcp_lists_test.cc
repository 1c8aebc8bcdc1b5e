// The TCP paged lists, record counts, numbered-query lists, lists by filter
// and the calendar, password and server-time operations against the
// recording peer: the request bytes of each, what is handed back, and the
// argument checks that send nothing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_peer_test.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

// The parts with the separator between them.
std::string Joined(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, separator) : "") + parts[i];
  return out;
}

const std::string kWho = PeerStr("key-1") + PeerStr("QZLM000001");

// The items of a request after its code, length and compress words.
std::string Items(const RecordingPeer::Request& r) { return r.message.substr(13); }

// A handle buffer as the paged operations take it: from VyMalloc.
char* Handle(const char* text) {
  char* p = static_cast<char*>(VyMalloc(260));
  std::snprintf(p, 260, "%s", text);
  return p;
}

// The files left in the client temporary directory.
int FilesIn(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class ListOps : public testing::Test {
 protected:
  void SetUp() override {
    char temp[512] = {};
    ASSERT_EQ(GetClientTempPath(sizeof temp, temp), 0u);
    temp_ = temp;
    base_ = FilesIn(temp_);
  }
  // The files this test added to the thread's client temporary directory.
  int TempFiles() { return FilesIn(temp_) - base_; }
  // The body in a child process: what it logs never chooses this process's
  // log sink, which later tests of the process choose for themselves.
  void InChild(const std::function<void()>& body) { EXPECT_EQ(qztest::RunInChild(body), 0); }
  std::string temp_;
  int base_ = 0;
  CQZSessionTCP tcp_;
};

// A first page: handle, current page, total pages, records, the page file.
std::string FirstPage(const std::string& handle, std::uint32_t total, std::uint32_t records, const std::string& xml) {
  return PeerU32(0) + PeerMessage(PeerStr("SUUUF") + PeerStr(handle) + PeerU32(1) + PeerU32(total) + PeerU32(records) +
                                  PeerU32(1)) +
         PeerPlainFile(xml);
}
std::string LaterPage(std::uint32_t total, std::uint32_t records, const std::string& xml) {
  return PeerU32(0) + PeerMessage(PeerStr("UUUF") + PeerU32(2) + PeerU32(total) + PeerU32(records) + PeerU32(1)) +
         PeerPlainFile(xml);
}
const std::string kRefused = PeerU32(4019) + PeerMessage(PeerStr(""));

using FileForm = long (CQZSessionTCP::*)(const char*, const char*, char**, long, long, bool, long*, long*, char**);
using XmlForm = long (CQZSessionTCP::*)(const char*, const char*, char**, long, long, long*, long*, char**);

// Every paged list: the first page by 60712 with its kind and record-set
// name, a later one by 60714 with the handle; the handle buffer replaced by
// a new one with the same text; File forms hand back the page file, XML
// forms its text with no file left.
TEST_F(ListOps, PagedListsSendTheirKindAndSwapTheHandle) {
  InChild([&] {
  struct Case {
    const char* name;
    FileForm file;
    XmlForm xml;
    std::uint32_t kind;
    const char* recordSet;
  } cases[] = {
      {"Processes", &CQZSessionTCP::GetProcessesExFile, &CQZSessionTCP::GetProcessesEx, 10, "QZProcesses"},
      {"Definitions", &CQZSessionTCP::GetProcessDefinitionsExFile, &CQZSessionTCP::GetProcessDefinitionsEx, 50,
       "QZProcessDefinitions"},
      {"Users", &CQZSessionTCP::GetUsersExFile, &CQZSessionTCP::GetUsersEx, 60, "QZUsers"},
      {"GRelData", &CQZSessionTCP::GetGlobalRelevantDataCollectionExFile,
       &CQZSessionTCP::GetGlobalRelevantDataCollectionEx, 80, "QZGRelData"},
      {"GRelAudits", &CQZSessionTCP::GetGlobalRelevantDataHistoryExFile,
       &CQZSessionTCP::GetGlobalRelevantDataHistoryEx, 90, "QZGRelAudits"},
      {"Participants", &CQZSessionTCP::GetParticipantsEx, &CQZSessionTCP::GetParticipantsEx, 110,
       "QZGroupParticipants"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{FirstPage("H-1", 7, 20, "<P1/>"), 0}, {LaterPage(7, 20, "<P2/>"), 0},
                        {FirstPage("H-2", 3, 5, "<X1/>"), 0}});
    const std::string s = Session(peer.port());
    char* handle = nullptr;
    long total = -1, records = -1;
    char* out = nullptr;
    // The File form (raw record set asked for) starts the query; the page
    // number is not sent.
    // The participants' own request hands back the page's text.
    const bool text = c.file == static_cast<FileForm>(&CQZSessionTCP::GetParticipantsEx);
    auto page = [&](const char* p) { return text ? std::string(p) : qztest::ReadFile(p); };
    ASSERT_EQ((tcp_.*c.file)(s.c_str(), "<F/>", &handle, 20, 9, false, &total, &records, &out), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle, "H-1");
    EXPECT_EQ(total, 7);
    EXPECT_EQ(records, 20);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(page(out), "<P1/>");
    if (!text) unlink(out);
    VyFree(out);
    out = nullptr;
    // The next page by the handle; a new buffer with the same text.
    char* first = handle;
    ASSERT_EQ((tcp_.*c.file)(s.c_str(), "<changed/>", &handle, 99, 2, true, &total, &records, &out), 0);
    EXPECT_STREQ(handle, "H-1");
    EXPECT_NE(handle, first) << "the handle buffer is replaced";
    EXPECT_EQ(page(out), "<P2/>");
    if (!text) unlink(out);
    VyFree(out);
    out = nullptr;
    VyFree(handle);
    // The XML form with an empty handle text starts again.
    handle = Handle("");
    ASSERT_EQ((tcp_.*c.xml)(s.c_str(), "<F/>", &handle, 5, 4, &total, &records, &out), 0);
    EXPECT_STREQ(handle, "H-2");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "<X1/>");
    VyFree(out);
    VyFree(handle);
    EXPECT_EQ(TempFiles(), 0) << "the XML form leaves no page file";
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].message.substr(0, 5), "60712");
    EXPECT_EQ(qztest::Hex(Items(r[0])),
              qztest::Hex(kWho + PeerU32(0) + PeerU32(c.kind) + PeerStr("<F/>") + PeerU32(20) + PeerU32(30) +
                          PeerU32('R') + PeerStr(c.recordSet)));
    EXPECT_EQ(r[1].message.substr(0, 5), "60714");
    EXPECT_EQ(qztest::Hex(Items(r[1])),
              qztest::Hex(kWho + PeerStr("H-1") + PeerU32(2) + PeerU32(30) + PeerU32(0)));
    EXPECT_EQ(qztest::Hex(Items(r[2])),
              qztest::Hex(kWho + PeerU32(0) + PeerU32(c.kind) + PeerStr("<F/>") + PeerU32(5) + PeerU32(30) +
                          PeerU32('X') + PeerStr(c.recordSet)));
  }
  });
}

// A refused page keeps the caller's handle buffer and result; the counts
// are 0 (the definitions' XML form leaves the record count alone).
TEST_F(ListOps, RefusedPageKeepsHandleAndResult) {
  InChild([&] {
  RecordingPeer peer({{kRefused, 0}, {kRefused, 0}, {kRefused, 0}});
  const std::string s = Session(peer.port());
  char* handle = Handle("H-9");
  char* const before = handle;
  char* out = reinterpret_cast<char*>(&peer);
  long total = 5, records = 5;
  EXPECT_EQ(tcp_.GetUsersExFile(s.c_str(), "<F/>", &handle, 20, 3, true, &total, &records, &out), 4019);
  EXPECT_EQ(handle, before);
  EXPECT_STREQ(handle, "H-9");
  EXPECT_EQ(out, reinterpret_cast<char*>(&peer));
  EXPECT_EQ(total, 0);
  EXPECT_EQ(records, 0);
  records = 5;
  EXPECT_EQ(tcp_.GetProcessDefinitionsEx(s.c_str(), "<F/>", &handle, 20, 3, &total, &records, &out), 4019);
  EXPECT_EQ(records, 5);
  EXPECT_EQ(handle, before);
  char* none = nullptr;
  EXPECT_EQ(tcp_.GetProcessesEx(s.c_str(), "<F/>", &none, 20, 3, nullptr, nullptr, &out), 4019);
  EXPECT_EQ(none, nullptr);
  VyFree(handle);
  EXPECT_EQ(peer.Requests().size(), 3u);
  });
}

// The argument checks of the paged operations and of the count: code,
// nothing sent.
TEST_F(ListOps, PagedArgumentChecksSendNothing) {
  InChild([&] {
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  char* handle = nullptr;
  char* out = nullptr;
  long n = 0;
  const RefusalCase cases[] = {
      {"no session", [&] { return tcp_.GetProcessesExFile("", "<F/>", &handle, 1, 1, true, &n, &n, &out); },
       E_INVALIDSESSIONINFO},
      {"no filter", [&] { return tcp_.GetProcessesExFile(s.c_str(), "", &handle, 1, 1, true, &n, &n, &out); },
       E_INVALIDFILTERXML},
      {"no filter with a handle",
       [&] {
         char* h = Handle("H");
         const long rc = tcp_.GetUsersExFile(s.c_str(), nullptr, &h, 1, 1, true, &n, &n, &out);
         VyFree(h);
         return rc;
       },
       E_INVALIDFILTERXML},
      {"no handle address", [&] { return tcp_.GetUsersEx(s.c_str(), "<F/>", nullptr, 1, 1, &n, &n, &out); },
       E_INVALIDARGUMENT},
      {"no result address",
       [&] { return tcp_.GetGlobalRelevantDataHistoryExFile(s.c_str(), "<F/>", &handle, 1, 1, true, &n, &n, nullptr); },
       E_INVALIDARGUMENT},
      {"XML form without result", [&] { return tcp_.GetProcessesEx(s.c_str(), "<F/>", &handle, 1, 1, &n, &n, nullptr); },
       E_INVALIDARGUMENT},
      {"work items without handle address",
       [&] { return tcp_.GetWorkitemsEx(s.c_str(), "<F/>", nullptr, 1, 1, &n, &n, &out); }, E_INVALIDARGUMENT},
      {"count without name", [&] { return tcp_.GetTotalRecordCount(s.c_str(), "", "<F/>", &n); }, E_INVALIDARGUMENT},
      {"count without filter",
       [&] { return tcp_.GetTotalRecordCount(s.c_str(), "TavikGetUsersExFile", nullptr, &n); }, E_INVALIDFILTERXML},
      {"count without output",
       [&] { return tcp_.GetTotalRecordCount(s.c_str(), "TavikGetUsersExFile", "<F/>", nullptr); },
       E_INVALIDARGUMENT},
      {"count of a name without File",
       [&] { return tcp_.GetTotalRecordCount(s.c_str(), "TavikGetWorkitemsEx", "<F/>", &n); }, E_INVALIDARGUMENT},
      {"count of a name in another case",
       [&] { return tcp_.GetTotalRecordCount(s.c_str(), "tavikgetusersexfile", "<F/>", &n); }, E_INVALIDARGUMENT},
  };
  for (const RefusalCase& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(peer.Connections(), 0);
  });
}

// The count of every API name of the table: count-only 60712 with its kind,
// or 55605 for the work items; the count comes back, and 0 after a refusal.
TEST_F(ListOps, TotalRecordCountByApiName) {
  InChild([&] {
  struct Case {
    const char* name;
    const char* code;
    std::uint32_t kind;  // 0: none sent
  } cases[] = {{"TavikGetProcessesExFile", "60712", 10},
               {"TavikGetProcessDefinitionsExFile", "60712", 50},
               {"TavikGetGlobalRelevantDataCollectionExFile", "60712", 80},
               {"TavikGetGlobalRelevantDataHistoryExFile", "60712", 90},
               {"TavikGetWorkitemsExFile", "55605", 0},
               {"TavikGetUsersExFile", "60712", 60},
               {"TavikGetParticipantsEx", "60712", 110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{PeerU32(0) + PeerMessage(PeerStr("U") + PeerU32(321)), 0}, {kRefused, 0}});
    const std::string s = Session(peer.port());
    long n = -1;
    EXPECT_EQ(tcp_.GetTotalRecordCount(s.c_str(), c.name, "<F/>", &n), 0);
    EXPECT_EQ(n, 321);
    EXPECT_EQ(tcp_.GetTotalRecordCount(s.c_str(), c.name, "<F/>", &n), 4019);
    EXPECT_EQ(n, 0);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].message.substr(0, 5), c.code);
    const std::string items = kWho + PeerU32(1) + (c.kind != 0 ? PeerU32(c.kind) : std::string()) + PeerStr("<F/>");
    EXPECT_EQ(qztest::Hex(Items(r[0])), qztest::Hex(items));
  }
  });
}

// The work-item paging: 55605 without a filter kind for the first page,
// 60714 for later ones; a missing filter goes as an empty text.
TEST_F(ListOps, WorkitemPagesByTheFolderService) {
  InChild([&] {
  RecordingPeer peer({{FirstPage("W-1", 2, 20, "<W1/>"), 0}, {LaterPage(2, 4, "<W2/>"), 0}});
  const std::string s = Session(peer.port());
  char* handle = nullptr;
  char* out = nullptr;
  long total = 0, records = 0;
  ASSERT_EQ(tcp_.GetWorkitemsExFile(s.c_str(), nullptr, &handle, 20, 1, false, &total, &records, &out), 0);
  EXPECT_STREQ(handle, "W-1");
  EXPECT_EQ(qztest::ReadFile(out), "<W1/>");
  unlink(out);
  VyFree(out);
  out = nullptr;
  ASSERT_EQ(tcp_.GetWorkitemsEx(s.c_str(), "<F/>", &handle, 20, 2, &total, &records, &out), 0);
  EXPECT_STREQ(out, "<W2/>");
  EXPECT_EQ(records, 4);
  VyFree(out);
  VyFree(handle);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].message.substr(0, 5), "55605");
  EXPECT_EQ(qztest::Hex(Items(r[0])), qztest::Hex(kWho + PeerU32(0) + PeerStr("") + PeerU32(20) + PeerU32(30) +
                                                  PeerU32('R') + PeerStr("QZWorkitems")));
  EXPECT_EQ(r[1].message.substr(0, 5), "60714");
  EXPECT_EQ(qztest::Hex(Items(r[1])), qztest::Hex(kWho + PeerStr("W-1") + PeerU32(2) + PeerU32(30) + PeerU32(0)));
  });
}

const std::string kQueryReply = PeerU32(0) + PeerMessage(PeerStr("UF") + PeerU32(1) + PeerU32(1)) + PeerPlainFile("<Q/>");

// Every numbered-query operation: its query id, parameter text, target
// server, archive flag and record-set name; the text comes back, no file.
TEST_F(ListOps, NumberedQueriesAsOneTable) {
  InChild([&] {
  const char v = '\x0b';
  auto j = [&](const std::vector<std::string>& parts) { return Joined(parts, v); };
  struct Case {
    const char* name;
    std::function<long(const char*, char**)> call;
    std::uint32_t id;
    std::string params;
    const char* target;
    std::uint32_t archive;
    const char* recordSet;
  } cases[] = {
      {"GetSubProcesses", [&](const char* s, char** o) { return tcp_.GetSubProcesses(s, "SVRT", "SVRP", 12, 3, true, o); },
       1056, j({"SVRT", "12", "3"}), "SVRT", 1, "QZProcesses"},
      {"GetTransitions", [&](const char* s, char** o) { return tcp_.GetTransitions(s, "SVRX", 12, false, o); }, 1067,
       j({"QZSVR00001", "12"}), "SVRX", 0, "QZTransitions"},
      {"GetApplications by work item",
       [&](const char* s, char** o) { return tcp_.GetApplications(s, "SVRA", 12, 3, 4, false, o); }, 1523,
       j({"SVRA", "12", "4", "QZLM000001"}), "SVRA", 0, "QZApplications"},
      {"GetApplications by archived work item",
       [&](const char* s, char** o) { return tcp_.GetApplications(s, "SVRA", 12, 3, 4, true, o); }, 1524,
       j({"SVRA", "12", "4"}), "SVRA", 1, "QZApplications"},
      {"GetApplications by activity",
       [&](const char* s, char** o) { return tcp_.GetApplications(s, "SVRA", 12, 3, 0, false, o); }, 1038,
       j({"SVRA", "12", "3"}), "SVRA", 0, "QZApplications"},
      {"GetApplications by instance",
       [&](const char* s, char** o) { return tcp_.GetApplications(s, "SVRA123456789", 12, 0, 0, true, o); }, 1070,
       j({"SVRA123456", "12"}), "", 1, "QZApplications"},
      {"GetFormWebAppData", [&](const char* s, char** o) { return tcp_.GetFormWebAppData(s, "SVRF", o); }, 1522, "",
       "", 0, "QZFORMWebAppData"},
      {"GetFormWSDLData", [&](const char* s, char** o) { return tcp_.GetFormWSDLData(s, "SVRF", o); }, 1520, "", "", 0,
       "QZFORMWSDLData"},
      {"GetUserSigns", [&](const char* s, char** o) { return tcp_.GetUserSigns(s, "QZLM000009", o); }, 1081,
       "QZLM000009", "", 0, "QZUserSigns"},
      {"GetUserSigns without id", [&](const char* s, char** o) { return tcp_.GetUserSigns(s, nullptr, o); }, 1081, "",
       "", 0, "QZUserSigns"},
      {"GetAudits", [&](const char* s, char** o) { return tcp_.GetAudits(s, "SVRU", 12, true, o); }, 1048,
       j({"SVRU", "12", "SVRU", "12"}), "SVRU", 1, "QZAudits"},
      {"GetWorkitemSigns", [&](const char* s, char** o) { return tcp_.GetWorkitemSigns(s, "SVRW", 12, 77, o); }, 1039,
       j({"SVRW", "12"}), "", 0, "QZSigns"},
      {"GetCalendarHead", [&](const char* s, char** o) { return tcp_.GetCalendarHead(s, "0000000000", o); }, 1158,
       "0000000000", "", 0, "QZCalHeads"},
      {"GetFolderMembers", [&](const char* s, char** o) { return tcp_.GetFolderMembers(s, "SVRM", 7801, o); }, 1042,
       j({"SVRM", "7801", "%"}), "", 0, "QZFolderMembers"},
      {"GetServers", [&](const char* s, char** o) { return tcp_.GetServers(s, o); }, 1036, "", "", 0, "QZServers"},
      {"GetJobTitles", [&](const char* s, char** o) { return tcp_.GetJobTitles(s, o); }, 1035, "", "", 0,
       "QZJobTitles"},
      {"GetWorkitemResponses",
       [&](const char* s, char** o) { return tcp_.GetWorkitemResponses(s, "SVRR", -1, 5, o); }, 1068,
       j({"SVRR", "4294967295", "5"}), "", 0, "QZResponses"},
      {"GetResponses", [&](const char* s, char** o) { return tcp_.GetResponses(s, "SVRR", 12, 2, o); }, 1026,
       j({"SVRR", "12", "2"}), "", 0, "QZResponses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{kQueryReply, 0}});
    const std::string s = Session(peer.port());
    char* out = nullptr;
    ASSERT_EQ(c.call(s.c_str(), &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "<Q/>");
    VyFree(out);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message.substr(0, 5), "60752");
    EXPECT_EQ(qztest::Hex(Items(r[0])), qztest::Hex(kWho + PeerStr(c.target) + PeerU32(c.id) + PeerStr(c.params) +
                                                    PeerStr("") + PeerU32('X') + PeerStr(c.recordSet) +
                                                    PeerU32(c.archive)));
  }
  EXPECT_EQ(TempFiles(), 0);
  });
}

// A separator (character 11) in a text that becomes a parameter is refused
// before anything is sent, as are null result addresses.
TEST_F(ListOps, NumberedQueryRefusals) {
  InChild([&] {
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  char* out = nullptr;
  EXPECT_EQ(tcp_.GetUserSigns(s.c_str(), "QZLM000001\x0b" "1=1", &out), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetCalendarHead(s.c_str(), "a\x0b" "b", &out), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetAudits(s.c_str(), "SVR\x0b", 1, false, &out), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetMemberCalendars(s.c_str(), "M\x0bX", 0, 0, &out), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetTransitions(s.c_str(), "SVR", 1, false, nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetServers(s.c_str(), nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetCalendars(s.c_str(), 0, 0, nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetServers("", &out), E_INVALIDSESSIONINFO);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(peer.Connections(), 0);
  });
}

// The lists by filter: command, kind, names and type; text forms read and
// delete the file, path forms hand it over.
TEST_F(ListOps, ListsByFilter) {
  InChild([&] {
  const std::string fileReply = PeerU32(0) + PeerMessage(PeerStr("F") + PeerU32(1)) + PeerPlainFile("<L/>");
  const std::string orgReply =
      PeerU32(0) + PeerMessage(PeerStr("UF") + PeerU32(0) + PeerU32(1)) + PeerPlainFile("<L/>");
  struct Case {
    const char* name;
    std::function<long(const char*, char**)> call;
    bool path;
    const char* code;
    std::string items;
    bool org;
  } cases[] = {
      {"GetGroups", [&](const char* s, char** o) { return tcp_.GetGroups(s, "<F/>", o); }, false, "55254",
       PeerStr("<F/>") + PeerU32('X'), false},
      {"GetDepartments", [&](const char* s, char** o) { return tcp_.GetDepartments(s, "<F/>", o); }, false, "55894",
       PeerU32(70) + PeerStr("<F/>") + PeerU32('X') + PeerStr("QZDepartments") + PeerU32(2) + PeerU32(0), true},
      {"GetDepartmentsMIME", [&](const char* s, char** o) { return tcp_.GetDepartmentsMIME(s, "<F/>", true, o); },
       true, "55894",
       PeerU32(70) + PeerStr("<F/>") + PeerU32('X') + PeerStr("QZDepartments") + PeerU32(2) + PeerU32(0), true},
      {"GetUsers", [&](const char* s, char** o) { return tcp_.GetUsers(s, "<F/>", o); }, false, "55894",
       PeerU32(60) + PeerStr("<F/>") + PeerU32('X') + PeerStr("QZUsers") + PeerU32(1) + PeerU32(0), true},
      {"GetUsersMIME", [&](const char* s, char** o) { return tcp_.GetUsersMIME(s, "<F/>", false, o); }, true,
       "55894", PeerU32(60) + PeerStr("<F/>") + PeerU32('X') + PeerStr("QZUsers") + PeerU32(1) + PeerU32(0), true},
      {"GetProcessDefinitions", [&](const char* s, char** o) { return tcp_.GetProcessDefinitions(s, "<F/>", o); },
       false, "55910",
       PeerU32(50) + PeerStr("<F/>") + PeerU32('X') + PeerStr("QZProcessDefinitions") +
           PeerStr("QZRelDataDefinitions"),
       false},
      {"GetFolders without filter", [&](const char* s, char** o) { return tcp_.GetFolders(s, nullptr, o); }, false,
       "55910", PeerU32(40) + PeerStr("") + PeerU32('X') + PeerStr("QZFolders") + PeerStr("QZProcessDefinitions"),
       false},
      {"GetFoldersMIME", [&](const char* s, char** o) { return tcp_.GetFoldersMIME(s, "<F/>", false, o); }, true,
       "55880", PeerStr("<F/>") + PeerU32('X') + PeerStr("QZFolders"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{c.org ? orgReply : fileReply, 0}});
    const std::string s = Session(peer.port());
    char* out = nullptr;
    ASSERT_EQ(c.call(s.c_str(), &out), 0);
    ASSERT_NE(out, nullptr);
    if (c.path) {
      EXPECT_EQ(qztest::ReadFile(out), "<L/>");
      unlink(out);
    } else {
      EXPECT_STREQ(out, "<L/>");
    }
    VyFree(out);
    EXPECT_EQ(TempFiles(), 0);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message.substr(0, 5), c.code);
    EXPECT_EQ(qztest::Hex(Items(r[0])), qztest::Hex(kWho + c.items));
  }
  // Every list but the folders' refuses a missing filter; null results are
  // refused; nothing is sent.
  RecordingPeer none({});
  const std::string s = Session(none.port());
  char* out = nullptr;
  EXPECT_EQ(tcp_.GetGroups(s.c_str(), "", &out), E_INVALIDFILTERXML);
  EXPECT_EQ(tcp_.GetFoldersMIME(s.c_str(), nullptr, true, &out), E_INVALIDFILTERXML);
  EXPECT_EQ(tcp_.GetUsers(s.c_str(), "<F/>", nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetFolders(s.c_str(), nullptr, nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.GetDepartmentsMIME(s.c_str(), "<F/>", false, nullptr), E_INVALIDARGUMENT);
  EXPECT_EQ(none.Connections(), 0);
  });
}

// Date bounds: 0 is open; the day type goes as its character or as "%%";
// the queue errors are those of the session's server.
TEST_F(ListOps, CalendarAndQueueErrorParameters) {
  InChild([&] {
  const char v = '\x0b';
  double when = 0;
  ASSERT_EQ(CSAUtil::MakeDate("2026/03/29 01:30:00", &when), 0u);
  char text[24] = {};
  ASSERT_EQ(CSAUtil::MakeDateString(when, text), 0u);
  ASSERT_STREQ(text, "2026/03/29 01:30:00");
  const std::string lo = "1900/01/01 00:00:00", hi = "9999/01/01 00:00:00", t = text;
  auto j = [&](const std::vector<std::string>& parts) { return Joined(parts, v); };
  struct Case {
    const char* name;
    std::function<long(const char*, char**)> call;
    std::uint32_t id;
    std::string params;
    const char* recordSet;
  } cases[] = {
      {"GetCalendars open", [&](const char* s, char** o) { return tcp_.GetCalendars(s, 0, 0, o); }, 1044, j({lo, hi}),
       "QZCalendars"},
      {"GetCalendars to only", [&](const char* s, char** o) { return tcp_.GetCalendars(s, 0, when, o); }, 1044,
       j({lo, t}), "QZCalendars"},
      {"GetCalendarsWithDayType H",
       [&](const char* s, char** o) { return tcp_.GetCalendarsWithDayType(s, when, 0, 'H', o); }, 1046,
       j({"0000000000", t, hi, "H", t, hi, "H"}), "QZCalendars"},
      {"GetCalendarsWithDayType any",
       [&](const char* s, char** o) { return tcp_.GetCalendarsWithDayType(s, 0, 0, 0, o); }, 1046,
       j({"0000000000", lo, hi, "%%", lo, hi, "%%"}), "QZCalendars"},
      {"GetMemberCalendars", [&](const char* s, char** o) { return tcp_.GetMemberCalendars(s, "QZM1", when, when, o); },
       1156, j({"QZM1", t, t}), "QZMemberCalendars"},
      {"GetQueueErrors", [&](const char* s, char** o) { return tcp_.GetQueueErrors(s, when, 0, o); }, 1040,
       j({"QZSVR00001", t, hi}), "QZQueueErrors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{kQueryReply, 0}});
    const std::string s = Session(peer.port());
    char* out = nullptr;
    ASSERT_EQ(c.call(s.c_str(), &out), 0);
    VyFree(out);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(Items(r[0])), qztest::Hex(kWho + PeerStr("") + PeerU32(c.id) + PeerStr(c.params) +
                                                    PeerStr("") + PeerU32('X') + PeerStr(c.recordSet) + PeerU32(0)));
  }
  });
}

// The calendar commands, the update's three files (none left after it, also
// when the server refuses), the password check and the server's time.
TEST_F(ListOps, CalendarCommandsPasswordAndServerTime) {
  InChild([&] {
  // The installation's key of the test: "secret" enciphers to 48 digits.
  qztest::TempDir keys;
  mkdir(keys.file("dat").c_str(), 0700);
  qztest::WriteFile(keys.file("dat/qzcipher.key"),
                    "[Cipher]\nSTRINGKEY=000102030405060708090a0b0c0d0e0f\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
  chmod(keys.file("dat/qzcipher.key").c_str(), 0600);
  QZSetCipherKeyFile(keys.file("dat/qzcipher.key").c_str());
  const std::string ok = PeerU32(0) + PeerMessage(PeerStr(""));
  RecordingPeer peer({{ok, 0},
                      {ok, 0},
                      {ok, 3},
                      {kRefused, 3},
                      {ok, 0},
                      {PeerU32(0) + PeerMessage(PeerStr("S") + PeerStr("2026/03/29 01:30:00")), 0},
                      {kRefused, 0}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.CopyCalendar(s.c_str(), "QZA", "QZB"), 0);
  EXPECT_EQ(tcp_.DeleteCalendar(s.c_str(), "QZB"), 0);
  EXPECT_EQ(tcp_.UpdateCalendars(s.c_str(), "<H/>", nullptr, "<M/>"), 0);
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_EQ(tcp_.UpdateCalendars(s.c_str(), "<H/>", "<C/>", "<M/>"), 4019);
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_EQ(tcp_.CheckUserPassword(s.c_str(), "secret"), 0);
  EXPECT_EQ(tcp_.CheckUserPassword(s.c_str(), std::string(257, 'p').c_str()), E_PASSWORD_TOO_LONG);
  EXPECT_EQ(tcp_.CheckUserPassword(s.c_str(), ""), E_INVALIDARGUMENT);
  EXPECT_EQ(tcp_.CheckUserPassword(s.c_str(), nullptr), E_INVALIDARGUMENT);
  double now = -1;
  EXPECT_EQ(tcp_.GetCurrentServerTime(s.c_str(), &now), 0);
  double expected = 0;
  ASSERT_EQ(CSAUtil::MakeDate("2026/03/29 01:30:00", &expected), 0u);
  EXPECT_EQ(now, expected);
  EXPECT_EQ(tcp_.GetCurrentServerTimeEx(s.c_str(), &now), 4019);
  EXPECT_EQ(now, 0) << "a failed command leaves the time at 0";
  EXPECT_EQ(tcp_.GetCurrentServerTimeEx(s.c_str(), nullptr), E_INVALIDARGUMENT);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].message.substr(0, 5), "55829");
  EXPECT_EQ(qztest::Hex(Items(r[0])), qztest::Hex(kWho + PeerStr("QZA") + PeerStr("QZB")));
  EXPECT_EQ(r[1].message.substr(0, 5), "55828");
  EXPECT_EQ(qztest::Hex(Items(r[1])), qztest::Hex(kWho + PeerStr("QZB")));
  EXPECT_EQ(r[2].message.substr(0, 5), "55827");
  ASSERT_EQ(r[2].bodies.size(), 3u);
  EXPECT_EQ(r[2].bodies[0].content, "<H/>");
  EXPECT_EQ(r[2].bodies[1].content, "");
  EXPECT_EQ(r[2].bodies[2].content, "<M/>");
  EXPECT_EQ(r[4].message.substr(0, 5), "10103");
  // The password as the logins send it: enciphered.
  EXPECT_EQ(qztest::Hex(Items(r[4])),
            qztest::Hex(kWho + PeerStr("011047236220164121096012030198215182044163054255")));
  EXPECT_EQ(r[5].message.substr(0, 5), "55300");
  EXPECT_EQ(qztest::Hex(Items(r[5])), qztest::Hex(kWho));
  });
}

// Local OLE dates as the UTC texts the range lists send, in three zones
// (each in a child process with its own TZ), across Berlin's change to and
// from summer time, open bounds included; the server's time text read back
// into the local date and out again unchanged.
TEST(ListDates, LocalDatesAsUTCTextsByZone) {
  struct Zone {
    const char* tz;
    const char* spring130;  // 2026-03-29 01:30 local
    const char* spring300;  // 2026-03-29 03:00 local
    const char* autumn1200;  // 2026-10-25 12:00 local
  } zones[] = {
      {"UTC", "2026/03/29 01:30:00", "2026/03/29 03:00:00", "2026/10/25 12:00:00"},
      {"Asia/Kolkata", "2026/03/28 20:00:00", "2026/03/28 21:30:00", "2026/10/25 06:30:00"},
      {"Europe/Berlin", "2026/03/29 00:30:00", "2026/03/29 01:00:00", "2026/10/25 11:00:00"},
  };
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    EXPECT_EQ(qztest::RunInChild([&] {
                qztest::ScopedTZ tz(z.tz);
                const double spring = 46110, autumn = 46320;
                struct Range {
                  double from, to;
                  std::string fromText, toText;
                } ranges[] = {
                    {spring + 0.0625, spring + 0.125, z.spring130, z.spring300},
                    {0, autumn + 0.5, "1900/01/01 00:00:00", z.autumn1200},
                    {autumn + 0.5, 0, z.autumn1200, "9999/01/01 00:00:00"},
                };
                std::vector<RecordingPeer::Answer> answers(3, {kQueryReply, 0});
                answers.push_back({PeerU32(0) + PeerMessage(PeerStr("S") + PeerStr(z.spring300)), 0});
                RecordingPeer peer(answers);
                const std::string s = Session(peer.port());
                CQZSessionTCP tcp;
                for (const Range& r : ranges) {
                  char* out = nullptr;
                  ASSERT_EQ(tcp.GetCalendars(s.c_str(), r.from, r.to, &out), 0);
                  VyFree(out);
                }
                double now = 0;
                ASSERT_EQ(tcp.GetCurrentServerTime(s.c_str(), &now), 0);
                EXPECT_DOUBLE_EQ(now, spring + 0.125) << "the server's UTC text as the local date";
                char back[24] = {};
                ASSERT_EQ(CSAUtil::MakeDateString(now, back), 0u);
                EXPECT_STREQ(back, z.spring300);
                auto req = peer.Requests();
                ASSERT_EQ(req.size(), 4u);
                for (std::size_t i = 0; i < 3; ++i)
                  EXPECT_EQ(qztest::Hex(Items(req[i])),
                            qztest::Hex(kWho + PeerStr("") + PeerU32(1044) +
                                        PeerStr(ranges[i].fromText + '\x0b' + ranges[i].toText) + PeerStr("") +
                                        PeerU32('X') + PeerStr("QZCalendars") + PeerU32(0)))
                      << i;
              }),
              0);
  }
}

// The text of the message log this process writes to: the file in the
// directory set for the test, or the log an earlier test of the process
// opened (the sink stays open once chosen).
std::string MessageLog(const std::string& dir) {
  std::string text = qztest::ReadFile(dir + "/qzsa.log");
  if (!text.empty()) return text;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[512] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (path.find("qzsa.log") != std::string::npos) text = qztest::ReadFile(link);
    }
    closedir(d);
  }
  return text;
}

// The refusals before anything is sent, as codes and the messages they
// log.
TEST(ListMessages, RefusalsLogTheirMessage) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir dir;
              SASetLogPath(dir.path().c_str());
              RecordingPeer peer({});
              const std::string s = Session(peer.port());
              CQZSessionTCP tcp;
              char* out = nullptr;
              char* handle = nullptr;
              long n = 0;
              double d = 0;
              struct Case {
                std::function<long()> call;
                long rc;
                const char* message;
              } cases[] = {
                  {[&] { return tcp.GetProcessesExFile(s.c_str(), "", &handle, 1, 1, true, &n, &n, &out); },
                   E_INVALIDFILTERXML, "szFilterXML = NULL or empty\n"},
                  {[&] {
                     return tcp.GetGlobalRelevantDataHistoryExFile(s.c_str(), "<F/>", nullptr, 1, 1, true, &n, &n, &out);
                   },
                   E_INVALIDARGUMENT, "pszQueryHandle = NULL\n"},
                  {[&] {
                     return tcp.GetGlobalRelevantDataCollectionExFile(s.c_str(), "<F/>", &handle, 1, 1, true, &n, &n,
                                                                      nullptr);
                   },
                   E_INVALIDARGUMENT, "ppszResultXMLFile = NULL\n"},
                  {[&] { return tcp.GetUsersExFile(s.c_str(), "<F/>", &handle, 1, 1, true, &n, &n, nullptr); },
                   E_INVALIDARGUMENT, "ppszResultXML = NULL\n"},
                  {[&] { return tcp.GetTotalRecordCount(s.c_str(), nullptr, "<F/>", &n); }, E_INVALIDARGUMENT,
                   "szFuncName = NULL or empty\n"},
                  {[&] { return tcp.GetTotalRecordCount(s.c_str(), "TavikX", "<F/>", &n); }, E_INVALIDARGUMENT,
                   "szFuncName = [TavikX]\n"},
                  {[&] { return tcp.GetTransitions(s.c_str(), "S", 1, false, nullptr); }, E_INVALIDARGUMENT,
                   "ppszXMLRecordSet = NULL\n"},
                  {[&] { return tcp.GetCalendarHead(s.c_str(), "M", nullptr); }, E_INVALIDARGUMENT,
                   "ppszCalHeadRSXML = NULL\n"},
                  {[&] { return tcp.GetMemberCalendars(s.c_str(), "M", 0, 0, nullptr); }, E_INVALIDARGUMENT,
                   "ppszMemberCalRSXML = NULL\n"},
                  {[&] { return tcp.GetCalendarsWithDayType(s.c_str(), 0, 0, 0, nullptr); }, E_INVALIDARGUMENT,
                   "ppszCalRSXML = NULL\n"},
                  {[&] { return tcp.GetQueueErrors(s.c_str(), 0, 0, nullptr); }, E_INVALIDARGUMENT,
                   "ppszResultXML = NULL\n"},
                  {[&] { return tcp.CheckUserPassword(s.c_str(), ""); }, E_INVALIDARGUMENT,
                   "szPassword = NULL or empty\n"},
                  {[&] { return tcp.GetCurrentServerTime(s.c_str(), nullptr); }, E_INVALIDARGUMENT,
                   "pdwCurrentServerTime = NULL\n"},
                  {[&] { return tcp.GetDepartmentsMIME(s.c_str(), "<F/>", true, nullptr); }, E_INVALIDARGUMENT,
                   "ppszFilePath = NULL\n"},
                  {[&] { return tcp.GetGroups(s.c_str(), nullptr, &out); }, E_INVALIDFILTERXML,
                   "szFilterXML = NULL or empty\n"},
                  {[&] { return tcp.GetCurrentServerTimeEx("", &d); }, E_INVALIDSESSIONINFO,
                   "szSessionInfoXML = NULL or empty\n"},
              };
              for (const Case& c : cases) {
                // Another test process of the machine may take or empty the
                // fixed log file meanwhile: a case runs again then.
                bool logged = false;
                for (int attempt = 0; attempt < 5 && !logged; ++attempt) {
                  EXPECT_EQ(c.call(), c.rc) << c.message;
                  const std::string log = MessageLog(dir.path());
                  const std::size_t m = std::strlen(c.message);
                  logged = log.size() >= m && log.compare(log.size() - m, m, c.message) == 0;
                }
                EXPECT_TRUE(logged) << c.message;
              }
              EXPECT_EQ(out, nullptr);
              EXPECT_EQ(handle, nullptr);
              EXPECT_EQ(peer.Connections(), 0);
            }),
            0);
}

}  // namespace
