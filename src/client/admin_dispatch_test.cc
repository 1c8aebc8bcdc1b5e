// The design and administration names (definitions and applications;
// folders, organisation, groups and users; calendars, custom attributes,
// projects and authorities) through their adapters against a recording
// facade: every name as one golden table of the facade call it makes and
// the outputs it hands back; the input counts that are special; the letter
// and keyword inputs as the facade receives them; the check-outs that
// answer the holder; the paged lists' handle copy. Then through Dispatch
// and the real facade against a recording peer: the five user-group names
// over TCP whatever the protocol, the refusals made before anything is
// sent, the archive flag by input count, and the calendar date ranges in
// several time zones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/admin_adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/sa_settings.h"
#include "client/recording_facade_test.h"
#include "client/recording_specials_test.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

namespace adm {

using namespace qzrec;

const std::map<std::string, DispatchFunction>& SpecialOf() { return qzrec::AdminSpecials(); }

std::map<std::string, Row> Rows() { return qzrec::Rows(SpecialOf()); }

// The names whose adapters call the session facade itself (no template):
// the archive-flag lists and the result-file lists have peer tests of their
// own (list_form_adapters_test.cc and below); the publication question
// belongs to the edge names.
bool Local(const std::string& name) {
  return name == "TavikGetApplications" || name == "TavikGetApplicationsEx" || name == "TavikGetFoldersMIME" ||
         name == "TavikGetUsersMIME" || name == "TavikGetDepartmentsMIME" || name == "TavikIsObjectPublished";
}

// The adapter of a name against the recording facade.
DispatchFunction Fake(const std::string& name) {
  static const std::map<std::string, Row> rows = Rows();
  const auto it = rows.find(name);
  return it == rows.end() ? nullptr : it->second.fake;
}

}  // namespace adm

std::vector<std::string> AdminNames() { return qzrec::GoldenNames("admin_calls.txt"); }

// Each name with a full set of inputs: the facade call (operation and
// arguments in order, "&" for an output) and the answer (code, output count
// or -1 for untouched, "type:value" outputs), one line per name against the
// golden table; then one input fewer gives 19000 with no call, and a failing
// operation's code comes back with the caller's outputs untouched (the names
// that answer outputs whatever the result still give them).
TEST(AdminDispatch, EveryNameAsOneGoldenTable) {
  const std::map<std::string, adm::Row> rows = adm::Rows();
  const std::string goldenPath = qztest::SourceDir() + "/tests/golden/client/admin_calls.txt";
  const std::string golden = qztest::ReadFile(goldenPath);
  const std::vector<std::string> names = AdminNames();
  ASSERT_EQ(names.size(), 103u);
  const std::map<std::string, long> outputsOnFailure = {
      {"TavikCheckOutGroups", 1}, {"TavikDownloadApplication", 2}, {"TavikDownloadApplicationEx", 2}};
  std::string printed;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto it = rows.find(name);
    ASSERT_NE(it, rows.end());
    const adm::Row& row = it->second;
    if (adm::Local(name)) {
      printed += name + " | local\n";
      continue;
    }
    ASSERT_NE(row.fake, nullptr) << "no adapter against the facade";
    const std::vector<const char*> values = adm::FullInputs(row);
    adm::Reset();
    const adm::Answer a = adm::Call(row.fake, values);
    const std::string calls = adm::CallsText();
    printed += name + " | " + calls + " | " + std::to_string(a.rc) + " " + std::to_string(a.count) + " " +
               a.outputs + "\n";
    // The table's own row: its output kinds are those handed back.
    if (a.count > 0) {
      EXPECT_EQ(static_cast<std::size_t>(a.count), row.d->out.size());
    }

    adm::Reset();
    std::vector<const char*> fewer(values.begin(), values.end() - 1);
    EXPECT_EQ(adm::Call(row.fake, fewer).rc, 19000);
    EXPECT_TRUE(adm::g_calls.empty());

    const std::string op = calls.substr(0, calls.find(' '));
    adm::Reset();
    adm::g_answers[op] = {1234};
    const adm::Answer failed = adm::Call(row.fake, values);
    EXPECT_EQ(failed.rc, 1234);
    const auto holder = outputsOnFailure.find(name);
    EXPECT_EQ(failed.count, holder != outputsOnFailure.end() ? holder->second : -1);
  }
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(goldenPath, printed);
  EXPECT_EQ(printed, golden);
}

// The names whose input count is special (optional, ignored or above the
// inputs they read), and empty or unreadable values: the code, and the call
// made ("" none).
TEST(AdminDispatch, SpecialInputCounts) {
  struct Case {
    const char* name;
    std::vector<const char*> in;
    long rc;
    const char* call;
  };
  const std::vector<Case> cases = {
      {"TavikUpdateOrg", {"s", "d", "u", "a", "m"}, 0, "UpdateOrg s d u a m (null) &"},
      {"TavikUpdateOrg", {"s", "d", "u", "a", "m", "g"}, 0, "UpdateOrg s d u a m (null) &"},
      {"TavikUpdateOrg", {"s", "d", "u", "a"}, 19000, ""},
      {"TavikUpdateOrgEx", {"s", "d", "u", "a", "m"}, 19000, ""},
      {"TavikUpdateOrgEx", {"s", "d", "u", "a", "m", "g"}, 0, "UpdateOrg s d u a m g &"},
      {"TavikDeleteCalendar", {"s"}, 19000, ""},
      {"TavikDeleteCalendar", {"s", "m", "x"}, 0, "DeleteCalendar s m"},
      {"TavikCopyCalendar", {"s", "m"}, 19000, ""},
      {"TavikCopyCalendar", {"s", "m", "n"}, 0, "CopyCalendar s m n"},
      {"TavikDeleteProjectRole", {"s"}, 19000, ""},
      {"TavikDeleteProjectRole", {"s", "rs", "ROLEGROUP"}, 0, "DeleteGroups s AUTHORITYGROUP rs"},
      {"TavikUpdateCustomAttributeTemplates", {"s", "v", "t", "d", "e", "f"}, 19000, ""},
      {"TavikGetUsersEx", {"s", "f", "", "10"}, 19000, ""},
      {"TavikGetUsersExFile", {"s", "f", "", "10", "1"}, 19000, ""},
      {"TavikCheckOutFolder", {"s", "F", "v", ""}, 19000, ""},
      {"TavikCheckOutFolder", {"s", "", "v", "7"}, 19000, ""},
      {"TavikCheckOutUserGroup", {"s", "v", "g", "USERGROUP", ""}, 19000, ""},
      {"TavikDownloadApplication",
       {"s", "v", "1", "2", "3", "4", "5", "6", "R", "F", "O", "", "F", "F", "ext"}, 19000, ""},
      {"TavikDownloadApplication",
       {"s", "v", "1", "2", "3", "4", "5", "6", "R", "F", "O", "0", "F", "F", "ext", "more"}, 0,
       "DownloadApplication s v 1 2 3 4 5 6 R F O 0 0 0 ext & &"},
      {"TavikGetCalendars", {"s", "2016/08/05 07:29:21", ""}, 19000, ""},
      {"TavikGetCalendars", {"s", "not a date", "2016/08/05 07:29:21"}, 19851, ""},
      {"TavikGetMemberCalendars", {"s", "m", "2016/08/05 07:29:21"}, 19000, ""},
      {"TavikGetAuthorities", {"s", "v;", "1;", ""}, 19000, ""},
      {"TavikMoveAppDefinitions", {"s", "MOVE", "v", "7", "v;", "1;", "v;", "2;"}, 19000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.in.size()));
    adm::Reset();
    EXPECT_EQ(adm::Call(adm::Fake(c.name), c.in).rc, c.rc);
    EXPECT_EQ(adm::CallsText(), c.call);
  }
}

// Letters and keywords: what the facade receives for each input text (the
// first character of a letter; keywords passed through unchanged, the
// operation refuses what it does not know).
TEST(AdminDispatch, LettersAndKeywordsAsTheFacadeReceivesThem) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<const char*> in;
    const char* call;
  };
  const std::vector<Case> cases = {
      {"publication state", "TavikChangeProcessDefinitionState", {"s", "v", "7", "Published"},
       "ChangeProcessDefinitionState s v 7 80"},
      {"publication state editing", "TavikChangeProcessDefinitionState", {"s", "v", "7", "E"},
       "ChangeProcessDefinitionState s v 7 69"},
      {"publication state publishable", "TavikChangeProcessDefinitionState", {"s", "v", "7", "O"},
       "ChangeProcessDefinitionState s v 7 79"},
      {"publication state empty", "TavikChangeProcessDefinitionState", {"s", "v", "7", ""},
       "ChangeProcessDefinitionState s v 7 0"},
      {"application state, type, option", "TavikDownloadApplication",
       {"s", "v", "1", "2", "3", "4", "5", "6", "Running", "Form", "New", "0", "TRUE", "F", "ext"},
       "DownloadApplication s v 1 2 3 4 5 6 R F N 0 1 0 ext & &"},
      {"script, loop, init data", "TavikDownloadApplicationEx",
       {"s", "v", "1", "2", "3", "4", "5", "6", "I", "S", "L", "0", "F", "TRUE", "ext"},
       "DownloadApplicationEx s v 1 2 3 4 5 6 I S L 0 0 1 ext & &"},
      {"ended, server URL, asynchronous", "TavikDownloadApplication",
       {"s", "v", "1", "2", "3", "4", "5", "6", "C", "R", "A", "0", "F", "F", "ext"},
       "DownloadApplication s v 1 2 3 4 5 6 C R A 0 0 0 ext & &"},
      {"environment letter", "TavikDownloadProcessDefinitionEx", {"s", "v", "7", "Test", "2", "0"},
       "DownloadProcessDefinitionEx s v 7 T 2 0 & &"},
      {"environment letter of an application", "TavikDownloadAppDefinitionEx", {"s", "v", "7", "O", "2", "x"},
       "DownloadAppDefinitionEx s v 7 O 2 x &"},
      {"move mode in any case", "TavikMoveAppDefinitions", {"s", "move", "v", "7", "v;", "1;", "v;", "2;", "1"},
       "MoveAppDefinitions s move v 7 v; 1; v; 2; 1"},
      {"role group", "TavikAddGroup", {"s", "ROLEGROUP", "g", "p"}, "AddGroup s ROLEGROUP g p &"},
      {"authority group", "TavikDeleteGroups", {"s", "AUTHORITYGROUP", "g"}, "DeleteGroups s AUTHORITYGROUP g"},
      {"hierarchy check-out", "TavikCheckOutGroups", {"s", "USERGROUPHIERARCHY", "g", "F"},
       "CheckOutGroups s USERGROUPHIERARCHY g 0 &"},
      {"lower-case keyword unchanged", "TavikCheckInGroups", {"s", "usergroup", "g"}, "CheckInGroups s usergroup g"},
      {"user group check-out", "TavikCheckOutUserGroup", {"s", "v", "g", "USERGROUPHIERARCHY", "1"},
       "CheckOutUserGroup s v g USERGROUPHIERARCHY 1 & &"},
      {"day type", "TavikGetCalendarsWithDayType", {"s", "2016/08/05 07:29:21", "2016/08/06 00:00:00", "72"},
       "GetCalendarsWithDayType s date date 72 &"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    adm::Reset();
    EXPECT_EQ(adm::Call(adm::Fake(c.name), c.in).rc, 0);
    EXPECT_EQ(adm::CallsText(), c.call);
  }
  // An authority mask with its highest bit set is handed back unsigned.
  adm::Reset();
  adm::g_numbers["GetAuthority"] = -2147483647L;
  EXPECT_EQ(adm::Call(adm::Fake("TavikGetAuthority"), {"s", "v", "7"}).outputs, "3:2147483649");
}

// The check-outs that answer the holder: each with the object free, held by
// another member and forced, and a failure. A conflict answered as 0 keeps
// the holder in its output: that output is the host's only sign of it.
TEST(AdminDispatch, CheckOutsFreeHeldForcedAndFailing) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<const char*> in;
    long answer;      // the operation's result
    long reason;      // its reason number (-1: none)
    const char* text;  // what its text output gets ("(null)" nothing)
    long rc;
    long count;
    const char* outputs;
  };
  const char* ug[] = {"s", "v", "g", "USERGROUP"};
  const std::vector<Case> cases = {
      {"folder free", "TavikCheckOutFolder", {"s", "F", "v", "7"}, 0, -1, "(null)", 0, 2, "3:0,8:-"},
      {"folder held", "TavikCheckOutFolder", {"s", "F", "v", "7"}, 4030, -1, "<RS>bob</RS>", 0, 2,
       "3:4030,8:<RS>bob</RS>"},
      {"folder forced", "TavikCheckOutFolder", {"s", "TRUE", "v", "7"}, 0, -1, "(null)", 0, 2, "3:0,8:-"},
      {"folder failing", "TavikCheckOutFolder", {"s", "F", "v", "7"}, 19852, -1, "x", 19852, -1, ""},
      {"groups free", "TavikCheckOutGroups", {"s", "USERGROUP", "g", "F"}, 0, -1, "(null)", 0, 1, "8:-"},
      {"groups held", "TavikCheckOutGroups", {"s", "USERGROUP", "g", "F"}, 4030, -1, "<RS>bob</RS>", 4030, 1,
       "8:<RS>bob</RS>"},
      {"groups forced", "TavikCheckOutGroups", {"s", "USERGROUP", "g", "TRUE"}, 0, -1, "(null)", 0, 1, "8:-"},
      {"groups unknown type", "TavikCheckOutGroups", {"s", "X", "g", "F"}, 19000, -1, "(null)", 19000, 1, "8:-"},
      {"department free", "TavikCheckOutOrg", {"s", "F", "d"}, 0, 0, "<RS/>", 0, 2, "8:<RS/>,3:0"},
      {"department held", "TavikCheckOutOrg", {"s", "F", "d"}, 0, 4030, "<RS>bob</RS>", 0, 2,
       "8:<RS>bob</RS>,3:4030"},
      {"department forced", "TavikCheckOutOrg", {"s", "TRUE", "d"}, 0, 0, "<RS/>", 0, 2, "8:<RS/>,3:0"},
      {"department failing", "TavikCheckOutOrg", {"s", "F", "d"}, 4030, 4030, "x", 4030, -1, ""},
      {"user group free", "TavikCheckOutUserGroup", {ug[0], ug[1], ug[2], ug[3], "F"}, 0, 0, "<RS/>", 0, 2,
       "8:<RS/>,3:0"},
      {"user group held", "TavikCheckOutUserGroup", {ug[0], ug[1], ug[2], ug[3], "F"}, 0, 4030, "<RS>bob</RS>", 0, 2,
       "8:<RS>bob</RS>,3:4030"},
      {"user group forced", "TavikCheckOutUserGroup", {ug[0], ug[1], ug[2], ug[3], "TRUE"}, 0, 0, "<RS/>", 0, 2,
       "8:<RS/>,3:0"},
      {"application free", "TavikDownloadApplication",
       {"s", "v", "1", "2", "3", "4", "5", "6", "R", "F", "O", "0", "F", "F", "ext"}, 0, -1, "p", 0, 2, "8:p,8:p"},
      {"application held", "TavikDownloadApplication",
       {"s", "v", "1", "2", "3", "4", "5", "6", "R", "F", "O", "0", "F", "F", "ext"}, 4030, -1, "bob", 0, 2,
       "8:bob,8:bob"},
      {"application forced", "TavikDownloadApplicationEx",
       {"s", "v", "1", "2", "3", "4", "5", "6", "R", "F", "O", "0", "F", "TRUE", "ext"}, 0, -1, "p", 0, 2, "8:p,8:p"},
      {"application failing", "TavikDownloadApplicationEx",
       {"s", "v", "1", "2", "3", "4", "5", "6", "R", "F", "O", "0", "F", "F", "ext"}, 19000, -1, "(null)", 19000, 2,
       "8:-,8:-"},
      {"templates with repeated names", "TavikUpdateCustomAttributeTemplates", {"s", "v", "t", "d", "e", "f", "l"},
       4093, -1, "<DUP>a</DUP>", 4093, 1, "8:<DUP>a</DUP>"},
      {"templates refused", "TavikUpdateCustomAttributeTemplates", {"s", "v", "t", "d", "e", "f", "l"}, 19000, -1,
       "x", 19000, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    adm::Reset();
    const std::string op = std::string(c.name).substr(5);
    adm::g_answers[op] = {c.answer};
    adm::g_texts[op] = c.text;
    if (c.reason >= 0) adm::g_numbers[op] = c.reason;
    const adm::Answer a = adm::Call(adm::Fake(c.name), c.in);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.count, c.count);
    EXPECT_EQ(a.outputs, c.outputs);
    ASSERT_EQ(adm::g_calls.size(), 1u);
    // The force flag reaches the operation as given.
    if (op.rfind("CheckOut", 0) == 0) {
      const bool forced = std::string(c.what).find("forced") != std::string::npos;
      EXPECT_NE(adm::g_calls[0].find(forced ? " 1 " : " 0 "), std::string::npos) << adm::g_calls[0];
    }
  }
}

// The paged lists copy the caller's handle: a first page from an empty
// handle, later pages with the handle handed back; a failing page frees
// the copy and leaves the caller's handle and outputs as they were (ASan
// sees any copy left behind).
TEST(AdminDispatch, PagedListsCopyTheHandle) {
  for (const char* name : {"TavikGetUsersEx", "TavikGetUsersExFile", "TavikGetProcessDefinitionsEx",
                           "TavikGetProcessDefinitionsExFile", "TavikGetProcessDefinitionsExFileMIME"}) {
    SCOPED_TRACE(name);
    const bool file = std::string(name).find("File") != std::string::npos;
    std::string op = std::string(name).substr(5);
    if (op == "GetProcessDefinitionsExFileMIME") op = "GetProcessDefinitionsExFile";
    std::string handle;
    for (int page = 1; page <= 4; ++page) {
      adm::Reset();
      adm::g_texts[op] = "h-" + std::to_string(page);
      const std::string index = std::to_string(page);
      std::vector<const char*> in = {"s", "f", handle.c_str(), "10", index.c_str()};
      if (file) in.push_back("TRUE");
      const adm::Answer a = adm::Call(adm::Fake(name), in);
      ASSERT_EQ(a.rc, 0);
      ASSERT_EQ(adm::g_calls.size(), 1u);
      // The operation received the copy of the handle given ("&" alone for
      // none) and its answer is handed back as the first output.
      EXPECT_NE(adm::g_calls[0].find(handle.empty() ? " f & 10 " : " f &" + handle + " 10 "), std::string::npos)
          << adm::g_calls[0];
      EXPECT_EQ(a.outputs.substr(0, a.outputs.find(',')), "8:h-" + index);
      handle = "h-" + index;
    }
    adm::Reset();
    adm::g_answers[op] = {1234};
    std::vector<char> caller(handle.begin(), handle.end());
    caller.push_back('\0');
    std::vector<const char*> in = {"s", "f", caller.data(), "10", "5"};
    if (file) in.push_back("TRUE");
    const adm::Answer failed = adm::Call(adm::Fake(name), in);
    EXPECT_EQ(failed.rc, 1234);
    EXPECT_EQ(failed.count, -1);
    EXPECT_STREQ(caller.data(), handle.c_str());
  }
}

// A transport whose operations throw: the user-group adapters end the call
// with their own 19993, the caller's outputs untouched.
struct ThrowingTransport {
  long UpdateUserGroupHierarchy(const char*, const char*, const char*, const char*, const char*) { throw 1; }
  long CopyUserGroupHierarchy(const char*, const char*, const char*, const char*) { throw 1; }
  long UpdateUserGroup(const char*, const char*, const char*, const char*, const char*, const char*) { throw 1; }
  long CheckOutUserGroup(const char*, const char*, const char*, const char*, bool, char**, long*) { throw 1; }
  long CheckInUserGroup(const char*, const char*, const char*, const char*) { throw 1; }
};

TEST(AdminDispatch, UserGroupNamesAnswerTheirOwn19993) {
  const std::vector<std::pair<DispatchFunction, std::vector<const char*>>> calls = {
      {&SAAdminUpdateUserGroupHierarchy<ThrowingTransport>, {"s", "v", "h", "a", "m"}},
      {&SAAdminCopyUserGroupHierarchy<ThrowingTransport>, {"s", "v", "h", "n"}},
      {&SAAdminUpdateUserGroup<ThrowingTransport>, {"s", "v", "g", "p", "a", "m"}},
      {&SAAdminCheckOutUserGroup<ThrowingTransport>, {"s", "v", "g", "USERGROUP", "F"}},
      {&SAAdminCheckInUserGroup<ThrowingTransport>, {"s", "v", "g", "USERGROUP"}},
  };
  for (const auto& [fn, in] : calls) {
    const adm::Answer a = adm::Call(fn, in);
    EXPECT_EQ(a.rc, 19993);
    EXPECT_EQ(a.count, -1);
  }
}

// ---- through Dispatch and the real facade, against a recording peer -------

using qztest::PeerMessage;
using qztest::PeerStr;
using qztest::PeerU32;
using qztest::RecordingPeer;

std::string Ack(std::uint32_t code) { return PeerU32(code) + PeerMessage(PeerStr("")); }

struct Dispatched {
  long rc = 0;
  long count = -1;
  std::string outputs;
};

Dispatched DispatchCall(const char* name, const std::vector<std::string>& values) {
  std::vector<tagParamInfo> in;
  for (const std::string& v : values) in.push_back({nullptr, const_cast<char*>(v.c_str()), 0});
  tagParamInfo keep{};
  long n = 5;
  tagParamInfo* out = &keep;
  Dispatched d;
  d.rc = Dispatch(name, static_cast<long>(in.size()), in.empty() ? nullptr : in.data(), &n, &out, false);
  if (out == &keep) return d;
  d.count = n;
  d.outputs = qzrec::Shown(n, out);
  CDispUtil::FreeParams(out, n);
  return d;
}

// The five user-group names under the SOAP protocol: each reaches the peer
// as a TCP command of the folder service (the SOAP form would be an HTTP
// request), and the peer's refusal comes back unchanged.
TEST(AdminDispatchPeer, UserGroupNamesOverTcpUnderSoap) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({{Ack(0), 0}, {Ack(0), 0}, {Ack(0), 0}, {Ack(4444), 0}, {Ack(0), 0}});
              const std::string s = qztest::PeerSession(peer.port());
              SetProtocol(2);
              const std::string rs = "<QZRECORDSET NAME=\"QZUserGroups\" RECORD=\"R\"><QZRECBODY><R><USRGRPID>"
                                     "7912000002</USRGRPID></R></QZRECBODY></QZRECORDSET>";
              struct Case {
                const char* name;
                std::vector<std::string> in;
                long rc;
              };
              const std::vector<Case> cases = {
                  {"TavikUpdateUserGroupHierarchy", {s, "QZSVR00001", rs, rs, rs}, 0},
                  {"TavikCopyUserGroupHierarchy", {s, "QZSVR00001", "7912000001", "copy"}, 0},
                  {"TavikUpdateUserGroup", {s, "QZSVR00001", rs, rs, rs, rs}, 0},
                  {"TavikCheckOutUserGroup", {s, "QZSVR00001", "7912000002", "USERGROUP", "F"}, 4444},
                  {"TavikCheckInUserGroup", {s, "QZSVR00001", "7912000002", "USERGROUP"}, 0},
              };
              for (const Case& c : cases) EXPECT_EQ(DispatchCall(c.name, c.in).rc, c.rc) << c.name;
              const auto requests = peer.Requests();
              ASSERT_EQ(requests.size(), cases.size());
              for (const auto& q : requests) {
                EXPECT_EQ(q.message.substr(0, 2), "55") << q.message.substr(0, 8);
                EXPECT_EQ(q.message.find("HTTP"), std::string::npos);
              }
              SetProtocol(1);
            }),
            0);
}

// Ids and lists the operations refuse reach the caller as the operation's
// code before anything is sent, the caller's outputs untouched; a record
// that is not the session user's own is refused before it is sent.
TEST(AdminDispatchPeer, RefusalsBeforeAnythingIsSent) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({});
              const std::string s = qztest::PeerSession(peer.port());
              SetProtocol(1);
              auto users = [](const std::string& rows) {
                return "<QZRECORDSET NAME=\"QZUsers\" RECORD=\"R\"><QZRECBODY>" + rows + "</QZRECBODY></QZRECORDSET>";
              };
              struct Case {
                const char* what;
                const char* name;
                std::vector<std::string> in;
                long rc;
                long count;
              };
              const std::vector<Case> cases = {
                  {"another user's record", "TavikUpdateUserInfo", {s, users("<R><ID>QZLM000002</ID></R>")},
                   E_XMLRS_EXCEPTIONERROR, -1},
                  {"two records", "TavikUpdateUserInfo",
                   {s, users("<R><ID>QZLM000001</ID></R><R><ID>QZLM000001</ID></R>")}, E_XMLRS_EXCEPTIONERROR, -1},
                  {"user id with a slash", "TavikGetUserIniFilePath", {s, "a/b"}, E_INVALIDARGUMENT, -1},
                  {"user id with a backslash", "TavikGetUserInitFilePath", {s, "a\\b"}, E_INVALIDARGUMENT, -1},
                  {"user id with dots", "TavikGetUserIniFilePath", {s, ".."}, E_INVALIDARGUMENT, -1},
                  {"folder lists shorter than the count", "TavikGetAuthorities",
                   {s, "QZSVR00001;QZSVR00001;", "1;2;", "3"}, E_INVALIDARGUMENT, -1},
                  {"move lists longer than the count", "TavikMoveAppDefinitions",
                   {s, "MOVE", "QZSVR00001", "7", "QZSVR00001;QZSVR00001;QZSVR00001;", "1;2;3;",
                    "QZSVR00001;QZSVR00001;QZSVR00001;", "4;5;6;", "2"},
                   E_INVALIDARGUMENT, -1},
                  {"move mode unknown", "TavikMoveAppDefinitions",
                   {s, "SWAP", "QZSVR00001", "7", "QZSVR00001;", "1;", "QZSVR00001;", "4;", "1"}, E_INVALIDARGUMENT,
                   -1},
                  {"group type unknown", "TavikCheckOutGroups", {s, "usergroup", "<RS/>", "F"}, E_INVALIDARGUMENT,
                   1},
                  {"user group type unknown", "TavikCheckOutUserGroup",
                   {s, "QZSVR00001", "7912000002", "ROLEGROUP", "F"}, E_INVALIDARGUMENT, -1},
                  {"no session", "TavikCheckOutFolder", {"", "F", "QZSVR00001", "7"}, E_INVALIDSESSIONINFO, -1},
              };
              for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                const Dispatched d = DispatchCall(c.name, c.in);
                EXPECT_EQ(d.rc, c.rc);
                EXPECT_EQ(d.count, c.count);
                if (c.count == 1) {
                  EXPECT_EQ(d.outputs, "8:-");
                }
              }
              EXPECT_EQ(peer.Connections(), 0);
            }),
            0);
}

// TavikDeleteProjectRole sends what TavikDeleteGroups sends for the type
// "AUTHORITYGROUP", and leaves the caller's outputs as they were.
TEST(AdminDispatchPeer, ProjectRolesDeletedAsAuthorityGroups) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({{Ack(0), 1}, {Ack(0), 1}});
              const std::string s = qztest::PeerSession(peer.port());
              SetProtocol(1);
              const std::string roles = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"QZGroups\" "
                                        "RECORD=\"R\"><QZRECBODY><R DIRTY=\"D\"><ID DIRTY=\"T\">7993000009</ID>"
                                        "</R></QZRECBODY></QZRECORDSET>";
              const Dispatched role = DispatchCall("TavikDeleteProjectRole", {s, roles});
              const Dispatched groups = DispatchCall("TavikDeleteGroups", {s, "AUTHORITYGROUP", roles});
              EXPECT_EQ(role.rc, groups.rc);
              EXPECT_EQ(role.count, -1);
              EXPECT_EQ(groups.count, -1);
              const auto q = peer.Requests();
              ASSERT_EQ(q.size(), 2u);
              EXPECT_EQ(q[0].message, q[1].message);
              ASSERT_EQ(q[0].bodies.size(), q[1].bodies.size());
              for (std::size_t i = 0; i < q[0].bodies.size(); ++i)
                EXPECT_EQ(q[0].bodies[i].content, q[1].bodies[i].content);
            }),
            0);
}

// TavikGetApplications reads its archive flag only with exactly six inputs:
// seven send what five send.
TEST(AdminDispatchPeer, ApplicationsArchiveFlagByInputCount) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({{Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0}});
              const std::string s = qztest::PeerSession(peer.port());
              SetProtocol(1);
              for (const char* name : {"TavikGetApplications", "TavikGetApplicationsEx"}) {
                EXPECT_EQ(DispatchCall(name, {s, "QZSVR00001", "7", "2", "1"}).rc, 1001);
                EXPECT_EQ(DispatchCall(name, {s, "QZSVR00001", "7", "2", "1", "TRUE", "x"}).rc, 1001);
              }
              EXPECT_EQ(DispatchCall("TavikGetApplications", {s, "QZSVR00001", "7", "2"}).rc, 19000);
              const auto q = peer.Requests();
              ASSERT_EQ(q.size(), 4u);
              EXPECT_EQ(q[0].message, q[1].message);
              EXPECT_EQ(q[2].message, q[3].message);
            }),
            0);
}

// The calendar names in several time zones (daylight-saving changes among
// them): a date text reaches the server as the same UTC text in every zone;
// under UTC the day the date values count from is the zero date, sent as
// the open ends of the range.
TEST(AdminDispatchPeer, CalendarDateRangesInSeveralZones) {
  for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Tokyo", "America/New_York", "Pacific/Chatham", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(qztest::RunInChild([zone] {
                setenv("TZ", zone, 1);
                tzset();
                RecordingPeer peer({{Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0}});
                const std::string s = qztest::PeerSession(peer.port());
                SetProtocol(1);
                const std::string from = "2016/03/27 02:30:00", to = "2016/10/30 02:30:00",
                                  zero = "1899/12/30 00:00:00";
                const bool utc = std::string(zone) == "UTC";
                EXPECT_EQ(DispatchCall("TavikGetCalendars", {s, from, to}).rc, 1001);
                EXPECT_EQ(DispatchCall("TavikGetCalendarsWithDayType", {s, utc ? zero : from, to, "72"}).rc, 1001);
                EXPECT_EQ(DispatchCall("TavikGetMemberCalendars", {s, "QZM1", from, utc ? zero : to}).rc, 1001);
                const auto q = peer.Requests();
                ASSERT_EQ(q.size(), 3u);
                EXPECT_NE(q[0].message.find(from + "\x0b" + to), std::string::npos);
                EXPECT_NE(q[1].message.find((utc ? "1900/01/01 00:00:00" : from) + std::string("\x0b") + to + "\x0bH"),
                          std::string::npos);
                EXPECT_NE(q[2].message.find("QZM1\x0b" + from + "\x0b" + (utc ? "9999/01/01 00:00:00" : to)),
                          std::string::npos);
              }),
              0);
  }
}

}  // namespace
