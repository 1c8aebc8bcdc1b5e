// Conditions on the real adapter and PostgreSQL: expressions with every
// term form against fixture rows (variables of each scope and type, array
// defaults, work items and responses, deadlines, transitions, members of
// groups and departments), the split expressions of complex gateways,
// condition rows of each type, post conditions, and an agent made dead by
// its post condition in routing. Each instance is written row by row into a
// schema of this test that the adapter's sessions see first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "engine_condition_fixture.h"

namespace {

using qzcondtest::kProc;
using EngineConditionTest = qzcondtest::EngineConditionTest;

// Expressions with variables and database terms, each a condition row
// evaluated for step activity 2 with response 5.
TEST_F(EngineConditionTest, ExpressionTable) {
  Fixture();
  struct Case {
    const char* expr;
    std::uint32_t rc;
    UWORD value;
  } cases[] = {
      // variables and their types
      {"n == - 2.5", 0, 1},
      {"[PV:n] * 2 == -5", 0, 1},
      {"big > 4294967296", 0, 1},
      {"s == \"abc\"", 0, 1},
      {"[IV:s] >= \"abb\"", 0, 1},
      {"\"b\" in s", 0, 1},
      {"[PV:s] == 5", QZ_ERROR_TYPE_MISMATCH, 0},
      {"[IV:with blank] == 1", 0, 1},
      {"[DV:dv] == \"shared\"", 0, 1},
      {"[GV:gv] == 3", 0, 1},
      {"[PV:dv] == 1", QZ_ERROR_NOT_FOUND_RLVNTDATA, 0},  // dv has scope D only
      {"nosuch == 1", QZ_ERROR_NOT_FOUND_RLVNTDATA, 0},
      {"x == 1", QZ_ERROR_TYPE_MISMATCH, 0},
      {"list == 1", QZ_ERROR_TYPE_MISMATCH, 0},  // an array only gives item defaults
      // array items: the own value, else the array's default
      {"#list.x == \"dflt\"", 0, 1},
      {"#list.y == \"dflt\"", 0, 1},
      {"#list.z == \"own\"", 0, 1},
      {"#nums.k == 7", 0, 1},
      {"#nolist.k == 7", QZ_ERROR_NOT_FOUND_RLVNTDATA, 0},
      {"#list == 1", QZ_ERROR_NOT_VALID_CHAR, 0},
      // participants: equality on 13 characters, "in" against a group and a department
      {"p == \"[U]0000000042\"", 0, 1},
      {"\"[U]0000000042 Ada\" == p", 0, 1},
      {"\"[G]GRP0000001\" in p", 0, 1},
      {"grp in p", 0, 1},
      {"grp in q", 0, 0},
      {"dep in p", 0, 1},
      {"dep in q", 0, 0},
      {"p in p", 0, 1},
      {"p in q", 0, 0},
      // a variable's type belongs to its own comparison only
      {"p == \"[U]0000000042\" && \"[U]0000000042 Ada\" == \"[U]0000000042\"", 0, 0},
      // work items and responses of activity 3, the step's response 5
      {"[AT:3][RC:1] == 1", 0, 1},
      {"[AT:3][RC:9] == 0", 0, 1},
      {"[AT:3][RP:1] == 50", 0, 1},
      {"[AT:3][CC] == 2", 0, 1},
      {"[AT:3][CP] > 66.6 && [AT:3][CP] < 66.7", 0, 1},
      {"[AT:9][CP] == 0", 0, 1},  // no items: 0
      {"[AT:3][RA:2]", 0, 1},     // the latest answer
      {"[AT:3][RA:1]", 0, 0},
      {"[AT:2][RA:5]", 0, 1},     // the step's own activity: the step's response
      {"[at:2][ra:5] && [RA:5]", 0, 1},
      // deadlines: the step's activity against now, others by their completion
      {"[AT:2][Deadline]", 0, 1},
      {"[AT:4][Deadline]", 0, 1},
      {"[AT:5][Deadline]", 0, 0},
      {"[AT:3][Deadline]", 0, 0},  // no deadline
      {"[AT:99][Deadline]", QZ_ERROR_INVALID_ACTSEQ, 0},
      // transitions
      {"[TR:4] == [TS:D]", 0, 1},
      {"[TR:5] == [TS:C]", 0, 1},
      {"[TR:5] == [TS:D]", 0, 0},
      {"[TR:99] == 1", QZ_ERROR_INVALID_TRANSSEQ, 0},
      {"[TR:12345678901] == 1", QZ_ERROR_NOT_VALID_CHAR, 0},
  };
  ULONG seq = 100;
  for (const Case& c : cases) Cond(kProc, ++seq, "S", c.expr);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  seq = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    UWORD isTrue = 7;
    EXPECT_EQ(eng.wInterpretCondition('T', kProc, 2, 0, 5, ++seq, &isTrue), c.rc);
    // A failure leaves the preset of the call (1).
    EXPECT_EQ(isTrue, c.rc == 0 ? c.value : 1);
  }
  eng.End(0, 1, 1, -1);
}

// Condition rows of each type as a condition, as a post condition and as a
// split condition.
TEST_F(EngineConditionTest, ConditionRowsByType) {
  Fixture();
  Cond(kProc, 1, "S", "a == 2");
  Cond(kProc, 2, "J", "");
  Cond(kProc, 3, "Z", "");
  Cond(kProc, 4, "B", "");
  Exec("UPDATE " + In("act") + " SET postcondseq = 1 WHERE actseq = 3");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  struct Case {
    ULONG cond;
    std::uint32_t rc;
    UWORD value;
  } conds[] = {
      {1, 0, 0},
      {2, QZ_ERROR_NOT_SUPPORTED, 1},  // script conditions are off: no verdict on a guess
      {3, 0, 1},                       // another type is true
      {4, 0, 1},
      {77, QZ_ERROR_INVLAID_CONDSEQ, 1},
  };
  for (const auto& c : conds) {
    SCOPED_TRACE(c.cond);
    UWORD isTrue = 0;
    EXPECT_EQ(eng.wInterpretCondition('P', kProc, 2, 0, 0, c.cond, &isTrue), c.rc);
    EXPECT_EQ(isTrue, c.value);
  }
  // Post conditions: the preset stays without one.
  struct Post {
    ULONG act;
    UWORD preset;
    std::uint32_t rc;
    UWORD value;
  } posts[] = {{3, 1, 0, 0}, {2, 0, 0, 0}, {2, 1, 0, 1}, {99, 1, QZ_ERROR_INVALID_ACTSEQ, 1}};
  for (const auto& p : posts) {
    SCOPED_TRACE(p.act);
    UWORD isTrue = p.preset;
    EXPECT_EQ(eng.wInterpretActCond('P', kProc, p.act, 0, 0, &isTrue), p.rc);
    EXPECT_EQ(isTrue, p.value);
  }
  // Split conditions by type.
  struct Split {
    ULONG cond;
    std::uint32_t rc;
  } splits[] = {{2, QZ_ERROR_NOT_SUPPORTED}, {3, 0}, {4, QZ_ERROR_NOT_SUPPORTED}, {77, QZ_ERROR_INVLAID_CONDSEQ}};
  VY_PROCARG arg{};
  arg.ulProcID = kProc;
  arg.ulActSeq = 2;
  for (const auto& s : splits) {
    SCOPED_TRACE(s.cond);
    std::vector<std::vector<ULONG>> out = {{99}};
    EXPECT_EQ(eng.wGetNewTransitionStateFromComplexCond(&arg, s.cond, &out), s.rc);
    EXPECT_TRUE(out.empty());
  }
  eng.End(0, 1, 1, -1);
}

// Split expressions of complex gateways (variable a is 1): the transition
// lists of the true groups, and what is handed back on a failure.
TEST_F(EngineConditionTest, SplitExpressionTable) {
  Fixture();
  struct Case {
    const char* expr;
    std::uint32_t rc;
    std::vector<std::vector<ULONG>> lists;
  } cases[] = {
      {"(a == 1)(3,4)(a == 2)(5)", 0, {{3, 4}}},
      {"(a == 1)(3)(a == 1)(4)", 0, {{3}, {4}}},
      {"(a == 1)", 0, {}},
      {"(a == 1)(3", QZ_ERROR_INVALID_EXPRESSION, {}},
      {" ((a == 1) && (1 == 1))\r\n\t( 6 , 7 ) or (0)(8)", 0, {{6, 7}}},
      {"(a == 1)(6)(a == 1)(x)", QZ_ERROR_INVALID_TRANSSEQ, {{6}}},
      {"(a == 1)(6)(nosuch == 1)(7)", QZ_ERROR_NOT_FOUND_RLVNTDATA, {{6}}},
      {"(a == 1)(6)(a == 1)(0)", QZ_ERROR_INVALID_TRANSSEQ, {{6}}},
      {"(a == 1 (3)", QZ_ERROR_INVALID_EXPRESSION, {}},
      {"", 0, {}},
  };
  ULONG seq = 200;
  for (const Case& c : cases) Cond(kProc, ++seq, "S", c.expr);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  VY_PROCARG arg{};
  arg.ulProcID = kProc;
  arg.ulActSeq = 2;
  seq = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    std::vector<std::vector<ULONG>> out;
    EXPECT_EQ(eng.wGetNewTransitionStateFromComplexCond(&arg, ++seq, &out), c.rc);
    EXPECT_EQ(out, c.lists);
  }
  eng.End(0, 1, 1, -1);
}

// An agent completed with its post condition false becomes dead and the
// dead path runs on to the activities after it, through a parallel join
// whose other branch is dead as well; with the condition true it completes
// and routing reaches the next activity.
TEST_F(EngineConditionTest, AgentPostConditionDecidesItsPath) {
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post);
    const ULONG proc = post ? 601 : 600;
    Proc(proc);
    Cond(proc, 9, "S", post ? "[AT:1][Deadline] == 0" : "[AT:1][Deadline] == 1");
    Act(proc, 1, "G", "R", "postcondseq = 9");
    Act(proc, 2, "C", "N", "jointype = 'P'");
    Act(proc, 3, "W", "D");
    Act(proc, 4, "W", "N");
    Trans(proc, 1, 1, 2);
    Trans(proc, 2, 3, 2, "D", "loopcnt = 1");
    Trans(proc, 3, 2, 4);
    VY_ACTCMPLT c;
    std::memset(&c, 0, sizeof c);
    c.uwCmpltBy = 2;
    c.ulProcID = proc;
    c.ulActSeq = 1;
    {
      CQZEng eng(&id_);
      ASSERT_EQ(eng.Start(1, 1, 2), 0u);
      const std::uint32_t rc = eng.wCompleteActivity(&c, nullptr, nullptr, 1, nullptr);
      EXPECT_EQ(rc, 0u) << Output();
      eng.End(rc, 1, 1, -1);
    }
    qzeng::DrainAfterCommitWork();
    EXPECT_EQ(ProbeRows("SELECT actseq, state FROM " + In("act") + " WHERE procid = " + std::to_string(proc) +
                        " ORDER BY actseq"),
              post ? "1|C;2|C;3|D;4|R" : "1|D;2|D;3|D;4|D");
    EXPECT_EQ(ProbeRows("SELECT transseq, state FROM " + In("trans") + " WHERE procid = " + std::to_string(proc) +
                        " ORDER BY transseq"),
              post ? "1|C;2|D;3|C" : "1|D;2|D;3|D");
  }
}

}  // namespace
