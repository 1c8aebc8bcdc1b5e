// The expansion of queued workflow notifications against the scripted
// adapter: which receivers reach the session look-up, in which batches, and
// what stops the delivery. Each test runs in a child process (the catalogue
// and the settings are kept once per process). Nobody has a session here,
// so nothing is sent; the sending is tested across processes in
// tests/system/workflow_notify_test.cc.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/engine_testing.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

// The shipped catalogue in the test program's directory, before anything
// loads it.
const bool kCatalogueInstalled = qzeng_test::InstallCatalogue();

using qzeng_test::Identity;

// An engine object whose queue the test fills.
class Queued : public CEMisc {
 public:
  explicit Queued(const VY_CONNDATA* who) : CEMisc(who) {}
  void Add(char type, const std::string& receiver, ULONG witemSeq = 1) {
    ASSERT_EQ(qxPtrIncrement(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(&m_lpNTWorkflow), &m_ulNTWorkflowCnt),
              0u);
    VYNT_WORKFLOW& n = m_lpNTWorkflow[m_ulNTWorkflowCnt - 1];
    std::memset(&n, 0, sizeof n);
    n.ulProcID = 500;
    n.ulActSeq = 2;
    n.ulWitemSeq = witemSeq;
    n.bReceiverType = type;
    std::snprintf(n.szReceiverID, sizeof n.szReceiverID, "%s", receiver.c_str());
  }
};

// A result stream of text columns with the rows given.
constexpr auto* Rows = &qzeng_test::TextRows;

bool Has(const std::string& sql, const char* part) { return sql.find(part) != std::string::npos; }

// The values of the session look-ups, one list per statement.
std::vector<std::vector<std::string>> SessionLookups(qztest::ScriptedAdapter& a) {
  std::vector<std::vector<std::string>> out;
  for (const qztest::AdapterMessage& m : a.Messages()) {
    if ((m.code == RDB_EXEC_WITH_PARAM || m.code == RDB_EXEC_NO_PARAM) && Has(m.statement.sql, "from usrsession")) {
      out.push_back(SplitParams(m.statement.params));
    }
  }
  return out;
}

std::vector<std::string> Ids(const char* stem, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%s%03d", stem, i);
    out.push_back(id);
  }
  return out;
}

// Twenty-three users are looked up ten at a time, the last batch filled with
// "x"; a notification queued twice for one work item counts once, the same
// user for another work item again.
TEST(WorkflowNotify, SessionsLookedUpTenAtATimeWithoutDuplicates) {
  qzeng_test::RunWithSettings("", nullptr, [] {
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    const VY_CONNDATA who = Identity();
    Queued eng(&who);
    const std::vector<std::string> users = Ids("USER000", 1, 22);
    for (const std::string& u : users) eng.Add('U', u);
    eng.Add('U', users[4]);     // the same again
    eng.Add('U', users[4], 2);  // another work item
    EXPECT_EQ(eng.SendWorkflowNotify(1, 40000), 0u);
    const auto lookups = SessionLookups(adapter);
    ASSERT_EQ(lookups.size(), 3u);
    std::vector<std::string> last = {"USER000021", "USER000022", "USER000005"};
    last.resize(10, "x");
    EXPECT_EQ(lookups[0], std::vector<std::string>(users.begin(), users.begin() + 10));
    EXPECT_EQ(lookups[1], std::vector<std::string>(users.begin() + 10, users.begin() + 20));
    EXPECT_EQ(lookups[2], last);
  });
}

// Groups and roles expand to their users and the members of their
// departments, absent members to their surrogates (the entry is compared on
// the user it goes to); a group without entries is passed over; a receiver
// type that is none of 'U', 'D', 'G', 'R' stops the delivery before any
// look-up of sessions.
TEST(WorkflowNotify, ExpansionOfGroupsDepartmentsAndSurrogates) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, std::string>> queue;
    std::uint32_t result;
    std::vector<std::string> looked;  // the first look-up's ids before "x"
  } const cases[] = {
      {"group, then a user",
       {{'G', "GFULL"}, {'U', "USERB"}},
       0,
       {"DMEMBER1", "SURR1", "DMEMBER3", "USERA", "USERB"}},
      {"a role like a group", {{'R', "GFULL"}}, 0, {"DMEMBER1", "SURR1", "DMEMBER3", "USERA"}},
      {"empty group passed over", {{'G', "GEMPTY"}, {'U', "USERB"}}, 0, {"USERB"}},
      {"department; its surrogate queued too", {{'D', "DEPT1"}, {'U', "SURR1"}}, 0, {"DMEMBER1", "SURR1", "DMEMBER3"}},
      {"absent user to surrogate", {{'U', "ABSENT1"}}, 0, {"SURR1"}},
      {"unknown type", {{'U', "USERB"}, {'X', "USERC"}}, QZ_ERROR_INVALID_CASE_TAG, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qzeng_test::RunWithSettings("", nullptr, [&c] {
      qztest::ScriptedAdapter adapter;
      adapter.UseAsDefault();
      adapter.SetHandler([](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
        if (m.code != RDB_EXEC_WITH_PARAM) return false;
        const std::string& sql = m.statement.sql;
        const std::vector<std::string> v = SplitParams(m.statement.params);
        std::string answer;
        if (Has(sql, "from usrgrpprtcp")) {
          std::vector<std::vector<std::string>> rows;
          if (v[0] == "GFULL") rows = {{"GFULL", "D", "DEPT1"}, {"GFULL", "U", "USERA"}, {"GFULL", "Z", "OTHER"}};
          answer = Rows({"usrgrpid", "prtcptype", "prtcp"}, rows);
        } else if (Has(sql, "m.deptid = ")) {
          // DMEMBER2 is absent from yesterday to tomorrow; SURR1 acts for it.
          answer = Rows({"memberid", "isabsent", "absstartdtime", "absenddtime", "abssurrogater"},
                        {{"DMEMBER1", "F", "", "", ""},
                         {"DMEMBER2", "T", "2000/01/01 00:00:00", "2999/12/31 00:00:00", "SURR1"},
                         {"DMEMBER3", "T", "2999/01/01 00:00:00", "2999/12/31 00:00:00", "SURR1"}});
        } else if (Has(sql, "m.isabsent = 'T'")) {
          std::vector<std::vector<std::string>> rows;
          if (v[0] == "ABSENT1") rows = {{"ABSENT1", "SURR1"}};
          answer = Rows({"memberid", "abssurrogater"}, rows);
        } else {
          return false;
        }
        write(answer.data(), static_cast<std::uint32_t>(answer.size()));
        return true;
      });
      const VY_CONNDATA who = Identity();
      Queued eng(&who);
      for (const auto& [type, id] : c.queue) eng.Add(type, id);
      EXPECT_EQ(eng.SendWorkflowNotify(1, 40000), c.result);
      const auto lookups = SessionLookups(adapter);
      if (c.looked.empty()) {
        EXPECT_TRUE(lookups.empty());
        return;
      }
      ASSERT_EQ(lookups.size(), 1u);
      std::vector<std::string> want = c.looked;
      want.resize(10, "x");
      EXPECT_EQ(lookups[0], want);
    });
  }
}

}  // namespace
