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

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr ULONG kFldrID = 31;
constexpr ULONG kProc = 500;

const char* const kTables[] = {"procs",    "act",      "trans",       "actloop",   "prtcp",   "witem",
                               "event",    "deadline", "member",      "fldr",      "fldrauth", "fldrmngr",
                               "id",       "rlvntdata", "attach",     "cond",      "excpt",   "usrgrp",
                               "usrgrpprtcp", "auditinfo", "dept",    "drlvntdataval", "grlvntdata"};

class EngineConditionTest : public AdapterDaemonTest {
 protected:
  EngineConditionTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_cond_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptid) VALUES ('" + kUsrID +
         "', 'Ada', 'U', 'N', 'D1')");
    Exec("INSERT INTO " + In("fldr") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", 'F', 'f', 0)");
    Exec("INSERT INTO " + In("fldrauth") + " (svrid, fldrid, prtcpid, prtcptype, auth) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", '" + kUsrID + "', 'U', " + std::to_string(0x8000 | 0x800 | 0x100) + ")");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=8\n",
                 {"-c", "8"});
    fs::create_directories(dir_.file("tmp"));
    WriteBlankFiles();
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  void WriteBlankFiles() {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    for (const char* t : kTables) {
      ULONG n = 0;
      CDRecordSet* rs = nullptr;
      ASSERT_EQ(c.Execute((std::string("select * from ") + t + " where 1 = 0").c_str(), &n, &rs), 0u) << t;
      char saved[QZ_PATH_BUFFER_SIZE] = "";
      ASSERT_EQ(rs->Save(saved), 0u);
      delete rs;
      char blank[QZ_PATH_BUFFER_SIZE] = "";
      GetBlankRSFileName(t, blank);
      fs::create_directories(fs::path(blank).parent_path());
      fs::rename(saved, blank);
    }
    EXPECT_EQ(c.CloseSession(), 0u);
  }

  static std::string Q(const std::string& v) {
    std::string out = "'";
    for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  void Ins(const std::string& table, const std::string& cols, const std::string& values) {
    Exec("INSERT INTO " + In(table) + " (" + cols + ") VALUES (" + values + ")");
  }
  void Proc(ULONG proc) {
    Ins("procs", "svrid, procid, name, state, instfldrid, archivefldrid, creator, orgprocdefid",
        Q(kSvrID) + ", " + std::to_string(proc) + ", 'p', 'R', " + std::to_string(kFldrID) + ", " +
            std::to_string(kFldrID) + ", " + Q(kUsrID) + ", 77");
  }
  void Act(ULONG proc, ULONG seq, const char* type, const char* state, const std::string& more = "") {
    Ins("act", "svrid, procid, actseq, name, type, state, orgstate, jointype, transtype",
        Q(kSvrID) + ", " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'a', " + Q(type) + ", " +
            Q(state) + ", " + Q(state) + ", 'A', 'N'");
    if (!more.empty()) {
      Exec("UPDATE " + In("act") + " SET " + more + " WHERE procid = " + std::to_string(proc) +
           " AND actseq = " + std::to_string(seq));
    }
  }
  void Trans(ULONG proc, ULONG seq, ULONG from, ULONG to, const char* state = "N", const std::string& more = "") {
    Ins("trans", "svrid, procid, transseq, type, state, fromnode, tonode, loopcnt",
        Q(kSvrID) + ", " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'N', " + Q(state) + ", " +
            std::to_string(from) + ", " + std::to_string(to) + ", 0");
    if (!more.empty()) {
      Exec("UPDATE " + In("trans") + " SET " + more + " WHERE procid = " + std::to_string(proc) +
           " AND transseq = " + std::to_string(seq));
    }
  }
  void Cond(ULONG proc, ULONG seq, const char* type, const std::string& expr) {
    Ins("cond", "svrid, procid, condseq, type, expr",
        Q(kSvrID) + ", " + std::to_string(proc) + ", " + std::to_string(seq) + ", " + Q(type) + ", " + Q(expr));
  }
  void Var(ULONG seq, const char* name, const char* type, const std::string& value, const char* scope = "I") {
    Ins("rlvntdata", "svrid, procid, rlvntdataseq, rlvntdataname, valuetype, value, scope",
        Q(kSvrID) + ", " + std::to_string(kProc) + ", " + std::to_string(seq) + ", " + Q(name) + ", " + Q(type) +
            ", " + Q(value) + ", " + Q(scope));
  }
  void Witem(ULONG seq, ULONG act, const char* state, ULONG resp, const char* cmplt) {
    Ins("witem", "svrid, procid, witemseq, actseq, state, respseq, cmpltdtime",
        Q(kSvrID) + ", " + std::to_string(kProc) + ", " + std::to_string(seq) + ", " + std::to_string(act) + ", " +
            Q(state) + ", " + std::to_string(resp) + ", " + (cmplt[0] != 0 ? Q(cmplt) : std::string("NULL")));
  }
  void Member(const char* id, const char* type, const char* dept) {
    Ins("member", "memberid, name, type, state, deptid", Q(id) + ", 'm', " + Q(type) + ", 'N', " + Q(dept));
  }

  // The instance kProc: step activity 2 (deadline passed), activity 3 with
  // three work items (answers 1 and 2, one open), activities 4 and 5
  // finished after and before their deadlines, transition 4 dead, and
  // variables of every scope and type.
  void Fixture() {
    Proc(kProc);
    Act(kProc, 2, "P", "R", "deadlinedtime = '2000/01/01 00:00:00'");
    Act(kProc, 3, "P", "C");
    Act(kProc, 4, "P", "C", "deadlinedtime = '2026/01/01 00:00:00', cmpltdtime = '2026/01/02 00:00:00'");
    Act(kProc, 5, "P", "C", "deadlinedtime = '2026/01/01 00:00:00', cmpltdtime = '2025/12/31 00:00:00'");
    Trans(kProc, 4, 2, 3, "D");
    Trans(kProc, 5, 2, 4, "C");
    Witem(1, 3, "C", 1, "2026/01/01 10:00:00");
    Witem(2, 3, "C", 2, "2026/01/01 11:00:00");
    Witem(3, 3, "I", 0, "");
    Member("0000000042", "U", "DEP0000001");
    Member("0000000043", "U", "DEP0000002");
    Member("GRP0000001", "G", "");
    Member("DEP0000001", "D", "");
    Ins("usrgrpprtcp", "usrgrpid, prtcp, prtcptype", "'GRP0000001', '0000000042', 'U'");
    Var(1, "n", "N", "-2.5");
    Var(2, "s", "S", "abc");
    Var(3, "p", "P", "[U]0000000042");
    Var(4, "q", "P", "[U]0000000043");
    Var(5, "grp", "P", "[G]GRP0000001");
    Var(6, "dep", "P", "[D]DEP0000001");
    Var(7, "list", "T", "(2)=[dflt]");
    Var(8, "#list.y", "S", "");
    Var(9, "#list.z", "S", "own");
    Var(10, "nums", "O", "(3)=[7]");
    Var(11, "x", "X", "1");
    Var(12, "with blank", "N", "1");
    Var(13, "dv", "S", "", "D");
    Var(14, "gv", "N", "", "G");
    Var(15, "a", "N", "1");
    Var(16, "big", "N", "4294967297");
    Ins("drlvntdataval", "svrid, orgprocdefid, rlvntdatadefname, valuetype, value", Q(kSvrID) + ", 77, 'dv', 'S', 'shared'");
    Ins("grlvntdata", "svrid, grlvntdataid, name, valuetype, value", Q(kSvrID) + ", 5, 'gv', 'N', '3'");
  }

  std::string schema_;
  VY_CONNDATA id_;
};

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
