// The administration and integration names at the edge through their
// adapters against a recording facade: servers and external servers,
// queue errors, the system configuration, settings files, terminology,
// database pipes; objects, portal lists and web files; web services, EJB
// and form data; LDAP; tabs and publication; document management. One
// golden table of the facade (or TCP transport) call each name makes and
// the outputs it hands back, with one input fewer and a failing operation
// for each; then the answers that still carry outputs (holders, the test
// result, a partial publication, the bridge's warning), the optional
// compression flag, the unread fourth input and the default server of the
// system settings file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/edge_adapters.h"
#include "client/recording_facade_test.h"
#include "client/recording_specials_test.h"
#include "support/qztest.h"

namespace {

namespace edge {

using namespace qzrec;

const std::map<std::string, DispatchFunction>& SpecialOf() { return qzrec::EdgeSpecials(); }

// The names whose family adapter calls the TCP transport itself (not a
// template): their own tests and the live table cover them.
bool DirectTcp(const std::string& name) {
  return name == "TavikGetFormWSDLData" || name == "TavikUpdateFormWSDLData" || name == "TavikGetFormWebAppData" ||
         name == "TavikGetLDAPPreviewResult";
}

// The names that answer their outputs whatever the operation returned.
bool OutputsOnFailure(const std::string& name) {
  return name == "TavikCheckOutSystemConfiguration" || name == "TavikCheckOutLDAP" ||
         name == "TavikCheckOutObject" || name == "TavikTestExtServer";
}

std::string Line(const Answer& a) { return std::to_string(a.rc) + " " + std::to_string(a.count) + " " + a.outputs; }

}  // namespace edge

std::vector<std::string> EdgeNames() { return qzrec::GoldenNames("edge_calls.txt"); }

// Each name with a full set of inputs: the call it makes (operation and
// arguments in order, "&" for an output) and its answer (code, output count
// or -1 for untouched, "type:value" outputs), one line per name against the
// golden table. One input below the row's minimum gives 19000 with no call;
// a failing operation's code comes back with the caller's outputs
// untouched, except for the names that always answer their one output.
TEST(EdgeDispatch, EveryNameAsOneGoldenTable) {
  const std::map<std::string, qzrec::Row> rows = qzrec::Rows(edge::SpecialOf());
  const std::string goldenPath = qztest::SourceDir() + "/tests/golden/client/edge_calls.txt";
  const std::string golden = qztest::ReadFile(goldenPath);
  const std::vector<std::string> names = EdgeNames();
  // The 87 names of the six families and the published-object test.
  ASSERT_EQ(names.size(), 88u);
  std::string printed;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto it = rows.find(name);
    ASSERT_NE(it, rows.end());
    const qzrec::Row& row = it->second;
    EXPECT_NE(FindFunction(name.c_str()), nullptr);
    if (edge::DirectTcp(name)) {
      printed += name + " | tcp\n";
      continue;
    }
    ASSERT_NE(row.fake, nullptr) << "no adapter against the facade";
    const std::vector<const char*> values = edge::FullInputs(row);
    qzrec::Reset();
    const qzrec::Answer a = qzrec::Call(row.fake, values);
    const std::string calls = edge::CallsText();
    printed += name + " | " + calls + " | " + edge::Line(a) + "\n";

    qzrec::Reset();
    const std::vector<const char*> fewer(values.begin(), values.begin() + (row.d->min - 1));
    EXPECT_EQ(qzrec::Call(row.fake, fewer).rc, 19000);
    EXPECT_TRUE(qzrec::g_calls.empty());

    ASSERT_FALSE(calls.empty());
    const std::string op = calls.substr(0, calls.find(' '));
    qzrec::Reset();
    qzrec::g_answers[op] = {1234};
    const qzrec::Answer failed = qzrec::Call(row.fake, values);
    EXPECT_EQ(failed.rc, 1234);
    EXPECT_EQ(failed.count, edge::OutputsOnFailure(name) ? 1 : -1);
  }
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(goldenPath, printed);
  EXPECT_EQ(printed, golden);
}

// The answers that carry outputs beyond success, as one table: the holder
// of a configuration held by another (4030 returned as 0, the form hosts
// rely on) and of an object (4030 kept); the test result of a failed
// external-server test; a partial publication (4092: outputs and 0) and a
// refused one (no outputs); the bridge's warning (17103 returned with the
// result text) and a refused connection (no outputs).
TEST(EdgeDispatch, AnswersThatCarryOutputs) {
  const std::map<std::string, qzrec::Row> rows = qzrec::Rows(edge::SpecialOf());
  struct Case {
    const char* name;
    const char* op;
    long answer;
    const char* text;  // the operation's text output; null: "out-<op>"
    std::string expected;
  } cases[] = {
      {"TavikCheckOutSystemConfiguration", "CheckOutSystemConfiguration", 4030, "QZADMIN02", "0 1 8:QZADMIN02"},
      {"TavikCheckOutSystemConfiguration", "CheckOutSystemConfiguration", 0, "(null)", "0 1 8:-"},
      {"TavikCheckOutSystemConfiguration", "CheckOutSystemConfiguration", 19852, "(null)", "19852 1 8:-"},
      {"TavikCheckOutLDAP", "CheckOutLDAP", 4030, "QZADMIN02", "0 1 8:QZADMIN02"},
      {"TavikCheckOutLDAP", "CheckOutLDAP", 2520, "(null)", "2520 1 8:-"},
      {"TavikCheckOutObject", "CheckOutObject", 4030, "QZADMIN02", "4030 1 8:QZADMIN02"},
      {"TavikTestExtServer", "TestExtServer", 17101, nullptr, "17101 1 3:7"},
      {"TavikPublishObjects", "PublishObjects", 4092, "<CHECK ID=\"12\"/>", "0 2 3:4092,8:<CHECK ID=\"12\"/>"},
      {"TavikPublishObjects", "PublishObjects", 4092, "(null)", "0 2 3:4092,8:-"},
      {"TavikPublishObjects", "PublishObjects", 4093, "<CHECK/>", "4093 -1 "},
      {"TavikConnectDMServer", "ConnectDMServer", 17103, "warned", "17103 1 8:warned"},
      {"TavikConnectDMServer", "ConnectDMServer", 17100, "refused", "17100 -1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.answer));
    const qzrec::Row& row = rows.at(c.name);
    qzrec::Reset();
    qzrec::g_answers[c.op] = {c.answer};
    if (c.text != nullptr) qzrec::g_texts[c.op] = c.text;
    EXPECT_EQ(edge::Line(qzrec::Call(row.fake, edge::FullInputs(row))), c.expected);
  }
}

// The optional fourth input of the web-file upload (absent: compressed;
// "FALSE": uncompressed; empty: 19000, nothing sent), the unread fourth
// input of the web-service download (three inputs: 19000; an absent fourth
// is never read), the portal statements' fixed compression, and the
// published flag written as a boolean.
TEST(EdgeDispatch, OptionalAndUnreadInputs) {
  const std::map<std::string, qzrec::Row> rows = qzrec::Rows(edge::SpecialOf());
  struct Case {
    const char* name;
    std::vector<const char*> inputs;
    const char* call;  // null: no call
    std::string answer;
  } cases[] = {
      {"TavikAddWebFiles", {"s0", "base", "<FILES/>"}, "AddWebFiles s0 base <FILES/> 1", "0 0 "},
      {"TavikAddWebFiles", {"s0", "base", "<FILES/>", "FALSE"}, "AddWebFiles s0 base <FILES/> 0", "0 0 "},
      {"TavikAddWebFiles", {"s0", "base", "<FILES/>", ""}, nullptr, "19000 -1 "},
      {"TavikAddWebFiles", {"s0", "base"}, nullptr, "19000 -1 "},
      {"TavikDownloadWebService", {"s0", "SVR1", "12"}, nullptr, "19000 -1 "},
      {"TavikDownloadWebService", {"s0", "SVR1", "12", nullptr}, "DownloadWebService s0 SVR1 12 &",
       "0 1 8:out-DownloadWebService"},
      {"TavikProcessVistrelSQL", {"s0", "RS", "SELECT 1", "", "", ""}, "ProcessVistrelSQL s0 RS SELECT 1    0 &",
       "0 1 8:out-ProcessVistrelSQL"},
      {"TavikProcessVistrelSQLMIME", {"s0", "RS", "SELECT 1", "", "", ""}, "ProcessVistrelSQL s0 RS SELECT 1    1 &",
       "0 1 8:out-ProcessVistrelSQL"},
      {"TavikIsObjectPublished", {"s0", "D", "5", ""}, "IsObjectPublished s0 D 5  &", "0 1 11:true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qzrec::Reset();
    const qzrec::Answer a = qzrec::Call(rows.at(c.name).fake, c.inputs);
    EXPECT_EQ(edge::Line(a), c.answer);
    EXPECT_EQ(edge::CallsText(), c.call != nullptr ? c.call : "");
  }
}


// The system settings file from the server given, and from the last server
// reached for an empty address or a port of 0; a given address is cut to
// 255 characters. (The pair read under many threads: WebTierDispatch.
// LastServerReadAsOnePair.)
TEST(EdgeDispatch, SystemSettingsFileFromGivenOrLastServer) {
  qzrec::LastServer last;
  ASSERT_GT(last.port, 0);
  const DispatchFunction fn = &SAEdgeDownloadSystemIniFile<qzrec::Recording>;
  const std::string longAddress(300, 'a');
  const std::string lastCall = "DownloadSystemIniFile 127.0.0.1 " + std::to_string(last.port) + " &";
  struct Case {
    std::vector<const char*> inputs;
    std::string call;
  } cases[] = {
      {{"10.1.2.3", "7201"}, "DownloadSystemIniFile 10.1.2.3 7201 &"},
      {{"", "7201"}, lastCall},
      {{nullptr, "7201"}, lastCall},
      {{"10.1.2.3", "0"}, lastCall},
      {{"10.1.2.3", "-4"}, lastCall},
      {{longAddress.c_str(), "7201"}, "DownloadSystemIniFile " + std::string(255, 'a') + " 7201 &"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    qzrec::Reset();
    EXPECT_EQ(edge::Line(qzrec::Call(fn, c.inputs)), "0 1 8:out-DownloadSystemIniFile");
    EXPECT_EQ(edge::CallsText(), c.call);
  }
  qzrec::Reset();
  EXPECT_EQ(qzrec::Call(fn, {"10.1.2.3", ""}).rc, 19000);
  EXPECT_EQ(qzrec::Call(fn, {"10.1.2.3"}).rc, 19000);
  EXPECT_TRUE(qzrec::g_calls.empty());
}

}  // namespace
