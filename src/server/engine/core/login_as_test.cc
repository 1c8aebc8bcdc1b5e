// Acting for another user against the scripted adapter: what is read, in
// which order the identity changes, and the list of logins allowed to act
// for others. Settings and the list are kept once per process: each case
// runs in a child process that writes its settings files first.
#include "server/engine/core/login_as.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

namespace fs = std::filesystem;

// The shipped catalogue in the test program's directory, before anything
// loads it.
const bool kCatalogueInstalled = qzeng_test::InstallCatalogue();

VY_CONNDATA Identity(const char* session) {
  VY_CONNDATA c{};
  std::strcpy(c.szSvrID, "0000001001");
  std::strcpy(c.szUsrID, "0000000007");
  std::snprintf(c.szSessionInfo, sizeof c.szSessionInfo, "%s", session);
  return c;
}

// A result stream of text columns with the rows given.
std::string Rows(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  return qzeng_test::TextRows(names, rows);
}

std::vector<DBStatementRequest> Statements(qztest::ScriptedAdapter& a) {
  std::vector<DBStatementRequest> out;
  for (const qztest::AdapterMessage& m : a.Messages()) {
    if (m.code == RDB_EXEC_WITH_PARAM || m.code == RDB_EXEC_NO_PARAM) out.push_back(m.statement);
  }
  return out;
}

qztest::ScriptedAdapter::Options Channels(int n) {
  qztest::ScriptedAdapter::Options o;
  o.channels = n;
  return o;
}

std::string Who(CQZEng& eng) {
  return std::string(eng.GetUsrID()) + "|" + eng.GetEffectiveUsrLoginID() + "|" + eng.GetRealUsrLoginID();
}

// ---- the switch -----------------------------------------------------------------

TEST(LoginAs, TheSwitchReadsBothMembersAndKeepsTheRealLogin) {
  qzeng_test::RunWithSettings("", "[Login]\nLoginAsAllowed=portal\n", [] {
    // One channel per engine object.
    qztest::ScriptedAdapter adapter(Channels(8));
    adapter.UseAsDefault();
    const std::vector<std::string> cols = {"memberid", "loginid"};

    // Without a comma nothing is read and nothing changes.
    VY_CONNDATA who = Identity("key");
    CQZEng plain(&who);
    ASSERT_EQ(plain.Start(0, 1, 0), 0u);
    EXPECT_EQ(plain.SetEffectUserInfo(), 0u);
    EXPECT_EQ(Who(plain), "0000000007||");
    EXPECT_TRUE(Statements(adapter).empty());
    EXPECT_EQ(plain.End(0, 1, 1, -1), 0u);

    struct Case {
      const char* what;
      const char* session;
      std::vector<std::vector<std::string>> rows;  // nothing pushed when empty and answer is 0
      std::uint32_t answer;                        // the adapter's code for the select
      std::uint32_t rc;
      const char* who;
      const char* params;  // "" when nothing is read
    } cases[] = {
        {"switched",
         "key,alice",
         {{"0000000007", "portal"}, {"0000000042", "alice"}},
         0,
         0,
         "0000000042|alice|portal",
         "0000000007\valice"},
        {"not allowed: switched, refused",
         "key,bob",
         {{"0000000007", "clerk"}, {"0000000043", "bob"}},
         0,
         QZ_UNAUTHORIZED_ACCESS,
         "0000000043|bob|clerk",
         "0000000007\vbob"},
        {"no member of the login", "key,nobody", {}, 0, QZ_NO_SUCH_SESSION, "0000000007|nobody|", "0000000007\vnobody"},
        {"one row only",
         "key,alice",
         {{"0000000007", "portal"}},
         0,
         QZ_DB_NO_RECORD,
         "0000000007|alice|",
         "0000000007\valice"},
        {"the read fails", "key,alice", {}, QZ_DB_SQL_ERROR, QZ_DB_SQL_ERROR, "0000000007|alice|", "0000000007\valice"},
        {"nothing after the comma", "key,", {}, 0, QZ_NO_SUCH_SESSION, "0000000007||", ""},
        {"the login id is the whole rest",
         "key,alice,x",
         {},
         0,
         QZ_NO_SUCH_SESSION,
         "0000000007|alice,x|",
         "0000000007\valice,x"},
    };
    CQZQuery catalogue;
    for (const Case& c : cases) {
      const std::size_t before = Statements(adapter).size();
      who = Identity(c.session);
      CQZEng eng(&who);
      ASSERT_EQ(eng.Start(0, 1, 0), 0u);
      adapter.Answer(RDB_EXEC_WITH_PARAM, c.answer);
      if (c.answer == 0 && *c.params != '\0') adapter.Push(Rows(cols, c.rows));
      EXPECT_EQ(eng.SetEffectUserInfo(), c.rc) << c.what;
      EXPECT_EQ(Who(eng), c.who) << c.what;
      EXPECT_STREQ(eng.GetSessionInfo(), c.session) << "the session info stays as it came";
      const std::vector<DBStatementRequest> sent = Statements(adapter);
      if (*c.params == '\0') {
        EXPECT_EQ(sent.size(), before) << c.what;
      } else {
        ASSERT_EQ(sent.size(), before + 1) << c.what;
        EXPECT_EQ(sent.back().sql, catalogue.GetQuery(qzq::QUERY_ENG_GET_LOGINAS_MEMBERS)) << c.what;
        EXPECT_EQ(sent.back().params, c.params) << c.what;
      }
      eng.End(c.rc, 1, 1, -1);
      adapter.Answer(RDB_EXEC_WITH_PARAM, 0);
    }
  });
}

TEST(LoginAs, SwitchedOffRefusesBeforeAnyRead) {
  qzeng_test::RunWithSettings("", "[Login]\nUseLoginAs=false\nLoginAsAllowed=portal\n", [] {
    qztest::ScriptedAdapter adapter(Channels(3));
    adapter.UseAsDefault();
    for (const char* session : {"key,alice", "key,"}) {
      VY_CONNDATA who = Identity(session);
      CQZEng eng(&who);
      ASSERT_EQ(eng.Start(0, 1, 0), 0u);
      EXPECT_EQ(eng.SetEffectUserInfo(), QZ_UNAUTHORIZED_ACCESS) << session;
      EXPECT_EQ(Who(eng), "0000000007||");
      eng.End(QZ_UNAUTHORIZED_ACCESS, 1, 1, -1);
    }
    VY_CONNDATA who = Identity("key");
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    EXPECT_EQ(eng.SetEffectUserInfo(), 0u);
    eng.End(0, 1, 1, -1);
    EXPECT_TRUE(Statements(adapter).empty());
  });
}

// ---- the list of logins allowed ---------------------------------------------------

std::string Entries(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? "," : "") + ("u" + std::to_string(i));
  return out;
}

TEST(LoginAs, TheListOfLoginsAllowed) {
  const std::string long100(100, 'L');
  const std::string long101(101, 'M');
  struct Case {
    std::string systemIni;
    std::vector<std::pair<std::string, int>> logins;
  } cases[] = {
      {"", {{"system", 1}, {"SYSTEM", 1}, {"", 0}, {"portal", 0}}},
      {"[Login]\nSystemLoginAsAllowed=False\n", {{"system", 0}, {"System", 0}}},
      {"[Login]\nSystemLoginAsAllowed=False\nLoginAsAllowed=SYSTEM\n", {{"system", 1}}},
      {"[Login]\nLoginAsAllowed=portal,Gateway\n", {{"PORTAL", 1}, {"gateway", 1}, {"portal2", 0}, {"porta", 0}}},
      {"[Login]\nLoginAsAllowed=portal, gateway\n", {{"portal", 1}, {"gateway", 0}, {" gateway", 1}}},
      {"[Login]\nLoginAsAllowed=portal \t,gateway\t\n", {{"portal", 1}, {"gateway", 1}, {"portal ", 0}}},
      {"[Login]\nLoginAsAllowed=a,,b,\n", {{"a", 1}, {"b", 1}, {"", 0}}},
      {"[Login]\nLoginAsAllowed=,\n", {{"", 0}, {"a", 0}}},
      {"[Login]\nLoginAsAllowed=" + Entries(1, 51) + "\n", {{"u1", 1}, {"u50", 1}, {"u51", 0}}},
      {"[Login]\nLoginAsAllowed=" + long101 + "," + long100 + ",x\n",
       {{long100, 1}, {"x", 1}, {long101, 0}, {long101.substr(0, 100), 0}}},
  };
  for (const Case& c : cases) {
    const std::string out = qzeng_test::RunWithSettings("", c.systemIni.c_str(), [&] {
      for (const auto& [login, allowed] : c.logins) {
        EXPECT_EQ(IsLoginAsAllowed(login.c_str()), allowed) << "[" << login << "]";
      }
      EXPECT_EQ(IsLoginAsAllowed(nullptr), 0);
    });
    EXPECT_NE(out.find("Invalid login ID."), std::string::npos) << c.systemIni;
  }
}

// The list is read again while it is empty or missing, and kept from its
// first non-empty read on.
TEST(LoginAs, AnEmptyListIsReadAgainAFilledOneIsKept) {
  qzeng_test::RunWithSettings("", nullptr, [] {
    const std::string ini = qzeng_test::ProgramDir().file("home/system/qzsystem.ini");
    EXPECT_EQ(IsLoginAsAllowed("portal"), 0);
    qztest::WriteFile(ini, "[Login]\nLoginAsAllowed=\n");
    EXPECT_EQ(IsLoginAsAllowed("portal"), 0);
    qztest::WriteFile(ini, "[Login]\nLoginAsAllowed=portal\n");
    EXPECT_EQ(IsLoginAsAllowed("portal"), 1);
    qztest::WriteFile(ini, "[Login]\nLoginAsAllowed=gateway\n");
    EXPECT_EQ(IsLoginAsAllowed("portal"), 1);
    EXPECT_EQ(IsLoginAsAllowed("gateway"), 0);
  });
}

// ---- the session check ----------------------------------------------------------

// Without the session table (every program but qzserd) every session
// passes; a missing identity does not.
TEST(LoginAs, SessionCheckWithoutTheSessionTable) {
  VY_CONNDATA who = Identity("key,alice");
  EXPECT_EQ(uCheckLoginInfo(96001, &who, "10.0.0.1"), 0u);
  EXPECT_STREQ(who.szSessionInfo, "key,alice");
  EXPECT_EQ(uCheckLoginInfo(96001, nullptr, "10.0.0.1"), QZ_NO_SUCH_SESSION);
}

}  // namespace
