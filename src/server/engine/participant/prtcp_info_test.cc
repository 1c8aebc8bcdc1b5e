// A participant's details filled from its member row (wGetPrtcpInfo),
// against the scripted adapter: every column read, and a row without one of
// the columns the entry needs failing with GetFData's code and the line
// naming what was missing, while columns the entry does not need may be
// absent. Each case runs in a child process (the catalogue and the settings
// are kept once per process).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/participant/prtcp_util.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

const bool kCatalogueInstalled = qzeng_test::InstallCatalogue();

const std::vector<std::string> kColumns = {"memberid",    "name",         "state",         "isabsent",
                                           "absstartdtime", "absenddtime", "loginid",      "deptname",
                                           "email",       "jobtitlename", "abssurrogater", "carrier",
                                           "reminderdelivery", "cell"};

// One member row of every column but `without`, absent (IsAbsent 'T') over
// all time when absent is set.
std::string MemberRow(const std::string& without, bool absent) {
  std::vector<std::string> names, values;
  for (const std::string& c : kColumns) {
    if (c == without) continue;
    names.push_back(c);
    if (c == "memberid") {
      values.push_back("0000000042");
    } else if (c == "isabsent") {
      values.push_back(absent ? "T" : "F");
    } else if (c == "absstartdtime") {
      values.push_back("1900/01/01 00:00:00");
    } else if (c == "absenddtime") {
      values.push_back("2999/12/31 23:59:59");
    } else if (c == "state") {
      values.push_back("N");
    } else {
      values.push_back(c + " of 42");
    }
  }
  return qzeng_test::TextRows(names, {values});
}

TEST(PrtcpInfo, AMemberRowFillsTheEntryAndAMissingNeededColumnIsNamed) {
  struct Case {
    const char* without;  // the column the row lacks ("" for none)
    char type;            // the entry's type
    bool absent;
    std::uint32_t rc;
    const char* line;  // the line logged for the failure
  };
  const Case cases[] = {
      {"", 'U', true, 0, nullptr},
      {"name", 'U', false, QZ_ERROR_INVALID_FIELD_NAME, "GetFData() = "},
      {"isabsent", 'D', false, QZ_ERROR_INVALID_FIELD_NAME, "GetFData() = "},
      {"absenddtime", 'U', true, QZ_ERROR_INVALID_FIELD_NAME, "GetFData(AbsDTime) = "},
      {"absenddtime", 'U', false, 0, nullptr},
      {"email", 'U', false, QZ_ERROR_INVALID_FIELD_NAME, "GetFData(Email) = "},
      {"email", 'D', false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("without [") + c.without + "] type " + c.type);
    const std::string log = qzeng_test::RunWithEngine("", nullptr, [&](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
      adapter.Push(MemberRow(c.without, c.absent));
      VY_WPRTCP e = qzeng::participant::Entry(c.type, "0000000042");
      ASSERT_EQ(eng.wGetPrtcpInfo(nullptr, &e), c.rc);
      if (c.rc != 0) return;
      EXPECT_STREQ(e.szName, "name of 42");
      EXPECT_EQ(e.bState, 'N');
      EXPECT_EQ(e.bIsAbsent, c.absent ? 'T' : 'F');
      EXPECT_STREQ(e.szLoginID, c.type == 'U' ? "loginid of 42" : "");
      EXPECT_STREQ(e.szEmail, c.type == 'U' && std::strcmp(c.without, "email") != 0 ? "email of 42" : "");
      EXPECT_STREQ(e.szCell, c.type == 'U' ? "cell of 42" : "");
    });
    if (c.line != nullptr) {
      EXPECT_NE(log.find(std::string(c.line) + std::to_string(c.rc) + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("GetFData("), std::string::npos) << log;
    }
  }
}

}  // namespace
