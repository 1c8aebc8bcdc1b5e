// Routing on the real adapter and PostgreSQL: the routing step's decision
// table, the transition decisions, completion by a client (kind 4) and by
// the engine's kinds, joins decided by the database (also by two
// completions at the same moment), dead paths, TransDiv on and off, the
// endless-loop guard, the restart of stopped routes, and the modification
// of an activity from a record-set file. Each instance is written row by
// row into a schema of this test that the adapter's sessions see first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr ULONG kFldrID = 31;

const char* const kTables[] = {"witemti", "procs", "act",    "trans", "actloop",  "prtcp",    "witem",       "event",
                               "deadline", "member", "fldrlist",  "fldrmemberlist", "fldrmanagerlist", "id",          "rlvntdata",
                               "attach",   "cond",   "excpt", "usrgrpprtcp", "auditinfo"};

// An engine object whose TransDiv switch the test sets.
class TestEng : public CQZEng {
 public:
  explicit TestEng(const VY_CONNDATA* id, UWORD transDiv) : CQZEng(id) { m_uwTransDivFlag = transDiv; }
};

class EngineFlowTest : public AdapterDaemonTest {
 protected:
  EngineFlowTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_flow_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptid) VALUES ('" + kUsrID +
         "', 'Ada', 'U', 'N', 'D1'), ('0000000042', 'Bob', 'U', 'N', 'D1')");
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", 'F', 'f', 0)");
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", '" + kUsrID + "', 'U', " + std::to_string(0x8000 | 0x800 | 0x100) + ")");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=8\n",
                 {"-c", "8"});
    fs::create_directories(dir_.file("tmp"));
    // This server's record: new work items queue their notifications.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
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

  void WriteBlankFiles() { qztest::WriteBlankRSFiles(kTables); }
  // ---- instance builders ----
  void Proc(ULONG proc, const char* state = "R") {
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, instfldrid, archivefldrid, creator) VALUES ('" +
         kSvrID + "', " + std::to_string(proc) + ", 'p', '" + state + "', " + std::to_string(kFldrID) + ", " +
         std::to_string(kFldrID) + ", '" + kUsrID + "')");
  }
  // One activity; more: further "column = value" pairs of an update.
  void Act(ULONG proc, ULONG seq, const char* type, const char* state, const char* join = "A",
           const std::string& more = "") {
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) " +
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'a" +
         std::to_string(seq) + "', '" + type + "', '" + state + "', '" + state + "', '" + join + "', 'N')");
    if (!more.empty()) {
      Exec("UPDATE " + In("act") + " SET " + more + " WHERE procid = " + std::to_string(proc) +
           " AND actseq = " + std::to_string(seq));
    }
  }
  void Trans(ULONG proc, ULONG seq, ULONG from, ULONG to, const char* type = "N", const char* state = "N",
             const std::string& more = "") {
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) " +
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", '" + type + "', '" +
         state + "', " + std::to_string(from) + ", " + std::to_string(to) + ", " +
         (std::string(state) == "C" || std::string(state) == "D" ? "1" : "0") + ")");
    if (!more.empty()) {
      Exec("UPDATE " + In("trans") + " SET " + more + " WHERE procid = " + std::to_string(proc) +
           " AND transseq = " + std::to_string(seq));
    }
  }
  // One expression condition of the instance.
  void Cond(ULONG proc, ULONG seq, const std::string& expr) {
    Exec("INSERT INTO " + In("cond") + " (svrid, procid, condseq, type, expr) VALUES ('" + kSvrID + "', " +
         std::to_string(proc) + ", " + std::to_string(seq) + ", 'S', '" + expr + "')");
  }
  // Condition 7 is false, condition 8 true.
  void FalseAndTrueConds(ULONG proc) {
    Cond(proc, 7, "1 == 2");
    Cond(proc, 8, "2 - 1 == 1");
  }
  void Person(ULONG proc, ULONG seq, const char* who = kUsrID) {
    Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp) VALUES ('" +
         kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 1, 'U', 'O', '" + who + "')");
  }

  std::string Acts(ULONG proc) {
    return ProbeRows("SELECT actseq, state FROM " + In("act") + " WHERE procid = " + std::to_string(proc) +
                     " ORDER BY actseq");
  }
  std::string Transs(ULONG proc) {
    return ProbeRows("SELECT transseq, state, loopcnt FROM " + In("trans") + " WHERE procid = " +
                     std::to_string(proc) + " ORDER BY transseq");
  }
  std::string Of(const std::string& sql) { return ProbeRows(sql); }

  // A completion: kind 4 through the client command, other kinds through
  // wCompleteActivity in a unit of work of the test's own.
  std::uint32_t Complete(ULONG proc, ULONG act, UWORD kind = 4, UWORD transDiv = 1) {
    TestEng eng(&id_, transDiv);
    VY_ACTCMPLT c;
    std::memset(&c, 0, sizeof c);
    c.uwCmpltBy = kind;
    c.ulProcID = proc;
    c.ulActSeq = act;
    std::uint32_t rc = 0;
    if (kind == 4) {
      rc = eng.CompleteActivity(&c);
    } else {
      EXPECT_EQ(eng.Start(1, 1, 2), 0u);
      rc = eng.wCompleteActivity(&c, nullptr, nullptr, 1, nullptr);
      eng.End(rc, 1, 1, -1);
    }
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  std::string schema_;
  VY_CONNDATA id_;
};

// ---- completion and the main road -----------------------------------------------

// A wait activity completed by a client routes to a person (work item,
// running event, transitions of a running activity carry its letter) and,
// through a connector, to an end event that finishes the instance. The
// completion event of the client's activity names the client; the ones
// routing completes name the system member.
TEST_F(EngineFlowTest, ClientCompletionRoutesToPersonAndToTheEnd) {
  Proc(100);
  Act(100, 1, "W", "R");
  Act(100, 2, "P", "N");
  Act(100, 3, "E", "N");
  Trans(100, 1, 1, 2);
  Trans(100, 2, 2, 3);
  Person(100, 2);
  ASSERT_EQ(Complete(100, 1), 0u) << Output();
  EXPECT_EQ(Acts(100), "1|C;2|R;3|N");
  EXPECT_EQ(Transs(100), "1|C|1;2|R|0");
  EXPECT_EQ(Of("SELECT actseq, state, prtcp FROM " + In("witem") + " WHERE procid = 100"), std::string("2|I|") + kUsrID);
  EXPECT_EQ(Of("SELECT objtype, event, actor, actseq FROM " + In("auditinfo") + " WHERE procid = 100 ORDER BY execseq"),
            std::string("A|C|") + kUsrID + "|1;A|R|0000000000|2;W|I|" + kUsrID + "|0");

  Proc(101);
  Act(101, 1, "W", "R");
  Act(101, 2, "C", "N");
  Act(101, 3, "E", "N");
  Trans(101, 1, 1, 2);
  Trans(101, 2, 2, 3);
  ASSERT_EQ(Complete(101, 1), 0u) << Output();
  EXPECT_EQ(Acts(101), "1|C;2|C;3|C");
  EXPECT_EQ(Of("SELECT state FROM " + In("procs") + " WHERE procid = 101"), "C");
  EXPECT_EQ(Of("SELECT actor FROM " + In("auditinfo") + " WHERE procid = 101 AND objtype = 'A' ORDER BY execseq"),
            std::string(kUsrID) + ";0000000000");
}

// The re-check of a completion: states refused with their codes (nothing
// recorded on the activity for 4003 and 4005), a finished instance 4014,
// kind 4 only on running or failed activities, rights.
TEST_F(EngineFlowTest, CompletionRefusals) {
  struct Case {
    const char* state;
    const char* procState;
    UWORD kind;
    std::uint32_t rc;
    const char* after;  // the activity's state afterwards
  } cases[] = {
      {"C", "R", 4, QZ_ERROR_ALREADY_PROCESS_ACT, "C"}, {"J", "R", 4, QZ_ERROR_ALREADY_PROCESS_ACT, "J"},
      {"N", "R", 4, QZ_ERROR_INVALID_ACTSEQ, "N"},      {"5", "R", 4, QZ_ERROR_INVALID_ACTSEQ, "5"},
      {"D", "R", 3, QZ_ERROR_DEAD_ACT, "D"},            {"A", "R", 3, QZ_ERROR_ABORTED_ACT, "A"},
      {"S", "R", 3, QZ_ERROR_SUSPENDED_ACT, "S"},       {"T", "R", 3, QZ_ERROR_TERMINATED_ACT, "T"},
      {"R", "A", 3, QZ_ERROR_ALREADY_FINISHED_PROCESS, "R"}, {"R", "C", 5, QZ_ERROR_ALREADY_FINISHED_PROCESS, "R"},
      {"W", "R", 4, QZ_ERROR_INVALID_ACTSEQ, "W"},
  };
  ULONG proc = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + "/" + c.procState + "/" + std::to_string(c.kind));
    ++proc;
    Proc(proc, c.procState);
    Act(proc, 1, "W", c.state);
    Act(proc, 2, "W", "N");
    Trans(proc, 1, 1, 2);
    EXPECT_EQ(Complete(proc, 1, c.kind), c.rc) << Output();
    EXPECT_EQ(Acts(proc), std::string("1|") + c.after + ";2|N");
  }
  // No right on the folder: 2514, nothing recorded.
  ++proc;
  Proc(proc);
  Exec("UPDATE " + In("procs") + " SET instfldrid = 99 WHERE procid = " + std::to_string(proc));
  Act(proc, 1, "W", "R");
  EXPECT_EQ(Complete(proc, 1), QZ_UNAUTHORIZED_ITEM_COMPLETE);
  EXPECT_EQ(Acts(proc), "1|R");
}

// The open work items of a person activity end with it when it is
// completed or dead while they are open: a deadline's completion (kinds 3
// and 5), a client's (4), a true post condition on the first item (the
// completion decision writes the items' events), the dead case and the
// dead mark; each becomes "D" with one work-item event. An item already
// completed keeps its state. An activity that progresses per work item
// ("G") and goes on running keeps its open items.
TEST_F(EngineFlowTest, OpenWorkItemsEndWithTheirActivity) {
  enum How { kKind, kProgress, kPostCondition, kDeadCase, kDeadMark };
  struct Case {
    const char* name;
    How how;
    UWORD kind;
    const char* transType;  // of the transition to the wait activity 3
    const char* acts;       // activities afterwards
    const char* items;      // witemseq|state afterwards
  } cases[] = {
      {"deadline, complete", kKind, 3, "N", "1|C;2|C;3|R", "1|D;2|D;3|C"},
      {"client", kKind, 4, "N", "1|C;2|C;3|R", "1|D;2|D;3|C"},
      {"deadline, exception path", kKind, 5, "E", "1|C;2|C;3|R", "1|D;2|D;3|C"},
      {"progress per work item", kProgress, 2, "N", "1|C;2|R;3|R", "1|I;2|V;3|C"},
      {"post condition", kPostCondition, 2, "N", "1|C;2|C;3|R", "1|D;2|D;3|C"},
      {"dead case", kDeadCase, 1, "N", "1|C;2|D;3|D", "1|D;2|D;3|C"},
      {"dead mark", kDeadMark, 1, "N", "1|C;2|D;3|D", "1|D;2|D;3|C"},
  };
  ULONG proc = 1400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++proc;
    const std::string p = std::to_string(proc);
    Proc(proc);
    Act(proc, 1, "W", "C");
    Act(proc, 2, "P", "R", "A", c.how == kPostCondition ? "postcondseq = 8" : "");
    Act(proc, 3, "W", "N");
    Trans(proc, 1, 1, 2, "N", "C");
    Trans(proc, 2, 2, 3, c.transType);
    FalseAndTrueConds(proc);
    for (const char* item : {"1, 2, 'I'", "2, 2, 'V'", "3, 2, 'C'"}) {
      Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) VALUES ('" +
           kSvrID + "', " + p + ", " + item + ", '" + kUsrID + "', 'U')");
    }
    std::uint32_t rc = 0;
    if (c.how == kKind) {
      rc = Complete(proc, 2, c.kind);
    } else {
      TestEng eng(&id_, 1);
      ASSERT_EQ(eng.Start(1, 1, 2), 0u);
      VY_ACTCMPLT a;
      std::memset(&a, 0, sizeof a);
      a.uwCmpltBy = c.kind;
      a.ulProcID = proc;
      a.ulActSeq = 2;
      a.ulWitemSeq = 3;
      VY_WITEMSET set{'G', 2};
      VY_WITEMCMPLT w;
      std::memset(&w, 0, sizeof w);
      w.ulProcID = proc;
      w.ulActSeq = 2;
      w.ulWitemSeq = 3;
      switch (c.how) {
        case kProgress:
          rc = eng.wCompleteActivity(&a, nullptr, reinterpret_cast<CEData*>(&set), 1, nullptr);
          break;
        case kPostCondition:
          rc = eng.wCallActivityComplete(&w, 'N', 'T');
          break;
        case kDeadCase:
          rc = eng.wCompleteActivity(&a, nullptr, nullptr, 0, nullptr);
          break;
        default:
          rc = eng.wSetDeadMarkAct(proc, 2);
          break;
      }
      eng.End(rc, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
    }
    ASSERT_EQ(rc, 0u) << Output();
    EXPECT_EQ(Acts(proc), c.acts);
    EXPECT_EQ(Of("SELECT witemseq, state FROM " + In("witem") + " WHERE procid = " + p + " ORDER BY witemseq"),
              c.items);
    // One event per item that died, by the member of the request.
    const bool died = std::string(c.items).find("|D") != std::string::npos;
    EXPECT_EQ(Of("SELECT witemseq, actor FROM " + In("auditinfo") + " WHERE procid = " + p +
                 " AND objtype = 'W' AND event = 'D' ORDER BY execseq"),
              died ? std::string("1|") + kUsrID + ";2|" + kUsrID : "");
  }
}

// The routing step's decision table: type x state x start of the run or
// walk x kind, through wSetStateofAct on one activity.
TEST_F(EngineFlowTest, RoutingStepDecisionTable) {
  struct Case {
    const char* type;
    const char* state;
    ULONG depth;
    UWORD kind;
    char expect;
    const char* stored;  // the stored state afterwards
  } cases[] = {
      {"P", "N", 1, 1, 'R', "R"}, {"P", "C", 1, 1, 'R', "R"}, {"P", "R", 1, 1, 'R', "R"},
      {"P", "R", 0, 4, 'C', "C"}, {"P", "R", 1, 6, 'C', "C"}, {"W", "R", 1, 1, 'N', "R"},
      {"W", "N", 1, 1, 'R', "R"}, {"B", "N", 1, 1, 'W', "W"}, {"B", "W", 1, 1, 'W', "W"},
      {"B", "W", 0, 1, 'R', "R"}, {"P", "S", 1, 1, 'R', "R"}, {"C", "N", 1, 1, 'C', "C"},
      {"E", "R", 0, 1, 'C', "C"}, {"M", "N", 1, 1, 'R', "R"}, {"M", "R", 1, 1, 'C', "C"},
      {"G", "R", 1, 1, 'C', "C"}, {"V", "N", 1, 1, 'R', "R"}, {"V", "R", 1, 1, 'C', "C"},
      {"Z", "R", 1, 1, 'N', "N"},
  };
  ULONG proc = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.state + "/" + std::to_string(c.depth) + "/" + std::to_string(c.kind));
    ++proc;
    Proc(proc);
    Act(proc, 1, "W", "C");
    Act(proc, 2, c.type, c.state, "A", std::string("subproctype = '") + (std::string(c.type) == "B" ? "B" : "A") + "'");
    Trans(proc, 1, 2, 1);
    TestEng eng(&id_, 1);
    ASSERT_EQ(eng.Start(1, 1, 2), 0u);
    CEData act(&eng, "Act"), trans(&eng, "Trans"), loops(&eng, "ActLoop");
    ASSERT_EQ(act.GetRecord(("select * from act where procid = " + std::to_string(proc) + " order by actseq").c_str()), 0u);
    ASSERT_EQ(trans.GetRecord(("select * from trans where procid = " + std::to_string(proc)).c_str()), 0u);
    ASSERT_EQ(loops.GetRecord(("select * from actloop where procid = " + std::to_string(proc)).c_str()), 0u);
    VY_PROCARG arg;
    std::memset(&arg, 0, sizeof arg);
    arg.uwCmpltBy = c.kind;
    arg.ulProcID = proc;
    arg.ulActSeq = 2;
    arg.lpcEDataAct = &act;
    arg.lpcEDataTrans = &trans;
    arg.lpcEDataActLoop = &loops;
    VY_VISITACT visits[4] = {};
    VY_FLOWCTLDATA flow;
    std::memset(&flow, 0, sizeof flow);
    flow.ulDepth = c.depth;
    flow.ulStartActSeq = 1;
    flow.ulMaxTraverseCnt = 1;
    flow.lpVisitAct = visits;
    flow.ulVisitActMax = 4;
    char state = 0;
    EXPECT_EQ(eng.wSetStateofAct(&flow, &arg, 'N', 'N', &state, 0), 0u) << Output();
    EXPECT_EQ(state, c.expect);
    eng.End(0, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    EXPECT_EQ(Of("SELECT state FROM " + In("act") + " WHERE procid = " + std::to_string(proc) + " AND actseq = 2"),
              c.stored);
  }
}

// The transition decisions of a completed activity: ordinary and exception
// steps, skip, default transitions, conditions, loop-only and normal mode,
// gateways "P" and "D".
TEST_F(EngineFlowTest, TransitionDecisionTable) {
  struct Case {
    const char* what;
    const char* actType;
    const char* join;
    const char* transType;  // the activity's TransType
    UWORD kind;
    std::vector<std::string> trans;  // "type:cond:evalorder" per transition
    const char* states;              // transseq|state|loopcnt
  } cases[] = {
      {"plain", "W", "A", "N", 1, {"N:0:0", "N:0:0"}, "1|C|1;2|C|1"},
      {"false condition and default", "W", "A", "N", 1, {"N:7:0", "D:0:0"}, "1|D|1;2|C|1"},
      {"true condition, default dead", "W", "A", "N", 1, {"N:8:0", "D:0:0"}, "1|C|1;2|D|1"},
      {"all default", "W", "A", "N", 1, {"D:0:0", "D:0:0"}, "1|C|1;2|C|1"},
      {"exception step", "W", "A", "N", 5, {"N:0:0", "E:0:0"}, "1|D|1;2|C|1"},
      {"ordinary step, exception dead", "W", "A", "N", 1, {"N:0:0", "E:0:0", "Y:0:0"}, "1|C|1;2|D|1;3|D|1"},
      {"skip", "W", "A", "S", 1, {"N:7:0", "E:0:0"}, "1|C|1;2|D|1"},
      {"normal mode with loop", "W", "A", "N", 1, {"N:0:0", "L:0:0"}, "1|C|1;2|C|1"},
      {"parallel gateway", "C", "P", "N", 1, {"N:7:0", "N:7:0"}, "1|C|1;2|C|1"},
      {"decision gateway", "C", "D", "N", 1, {"N:0:5", "N:0:3", "N:0:3"}, "1|D|1;2|C|1;3|D|1"},
      {"R left alone", "W", "A", "N", 1, {"R:0:0", "N:0:0"}, "1|N|0;2|C|1"},
  };
  ULONG proc = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++proc;
    Proc(proc);
    FalseAndTrueConds(proc);
    Act(proc, 1, c.actType, "R", c.join, std::string("transtype = '") + c.transType + "'");
    ULONG seq = 0;
    for (const std::string& t : c.trans) {
      ++seq;
      Act(proc, 10 + seq, "W", "N");
      const std::string cond = t.substr(2, t.find(':', 2) - 2), order = t.substr(t.rfind(':') + 1);
      Trans(proc, seq, 1, 10 + seq, t.substr(0, 1).c_str(), "N", "condseq = " + cond + ", evalorder = " + order);
    }
    TestEng eng(&id_, 1);
    ASSERT_EQ(eng.Start(1, 1, 2), 0u);
    CEData act(&eng, "Act"), trans(&eng, "Trans");
    ASSERT_EQ(act.GetRecord(("select * from act where procid = " + std::to_string(proc) + " order by actseq").c_str()), 0u);
    ASSERT_EQ(trans.GetRecord(("select * from trans where procid = " + std::to_string(proc) + " order by transseq").c_str()),
              0u);
    VY_PROCARG arg;
    std::memset(&arg, 0, sizeof arg);
    arg.uwCmpltBy = c.kind;
    arg.ulProcID = proc;
    arg.ulActSeq = 1;
    arg.lpcEDataAct = &act;
    arg.lpcEDataTrans = &trans;
    EXPECT_EQ(eng.wSetStateofTrans(&arg, 'N', 'C'), 0u) << Output();
    EXPECT_EQ(eng.wUpdateActAndTrans(&act, &trans), 0u);
    eng.End(0, 1, 1, -1);
    EXPECT_EQ(Transs(proc), c.states);
  }
}

// ---- joins ------------------------------------------------------------------------

// An AND join steps only when its last branch arrives; an XOR join on the
// first taken arrival, never over dead transitions; an OR join once every
// branch that can still arrive has arrived.
TEST_F(EngineFlowTest, JoinsOneAfterTheOther) {
  struct Case {
    const char* join;
    const char* first;   // acts after the first branch completed
    const char* second;  // after the second
  } cases[] = {
      {"A", "1|C;2|R;3|N;4|N", "1|C;2|C;3|C;4|R"},
      {"X", "1|C;2|R;3|C;4|R", "1|C;2|C;3|C;4|R"},
      {"R", "1|C;2|R;3|N;4|N", "1|C;2|C;3|C;4|R"},
  };
  ULONG proc = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.join);
    ++proc;
    Proc(proc);
    Act(proc, 1, "W", "R");
    Act(proc, 2, "W", "R");
    Act(proc, 3, "C", "N", c.join);
    Act(proc, 4, "W", "N");
    Trans(proc, 1, 1, 3);
    Trans(proc, 2, 2, 3);
    Trans(proc, 3, 3, 4);
    ASSERT_EQ(Complete(proc, 1), 0u) << Output();
    EXPECT_EQ(Acts(proc), c.first);
    ASSERT_EQ(Complete(proc, 2), 0u) << Output();
    EXPECT_EQ(Acts(proc), c.second);
    EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + std::to_string(proc) +
                 " AND actseq = 4 AND event = 'W'"),
              "1");
  }
}

// Two completions of the incoming branches of a join at the same moment,
// a few hundred rounds: the join steps exactly once and no round hangs.
TEST_F(EngineFlowTest, JoinsUnderConcurrency) {
  const int rounds = 150;
  for (const char* join : {"A", "R", "X"}) {
    SCOPED_TRACE(join);
    const ULONG base = std::string(join) == "A" ? 1000 : std::string(join) == "R" ? 2000 : 3000;
    for (int r = 0; r < rounds; ++r) {
      const ULONG proc = base + static_cast<ULONG>(r);
      Proc(proc);
      Act(proc, 1, "W", "R");
      Act(proc, 2, "W", "R");
      Act(proc, 3, "C", "N", join);
      Act(proc, 4, "W", "N");
      Trans(proc, 1, 1, 3);
      Trans(proc, 2, 2, 3);
      Trans(proc, 3, 3, 4);
      std::promise<void> go;
      std::shared_future<void> start = go.get_future().share();
      auto branch = [&](ULONG act) {
        start.wait();
        return Complete(proc, act);
      };
      auto a = std::async(std::launch::async, branch, 1);
      auto b = std::async(std::launch::async, branch, 2);
      go.set_value();
      ASSERT_EQ(a.wait_for(30s), std::future_status::ready) << "round " << r << " hangs";
      ASSERT_EQ(b.wait_for(30s), std::future_status::ready) << "round " << r << " hangs";
      EXPECT_EQ(a.get(), 0u);
      EXPECT_EQ(b.get(), 0u);
    }
    const ULONG last = base + rounds - 1;
    EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid BETWEEN " + std::to_string(base) +
                 " AND " + std::to_string(last) + " AND actseq = 4 AND event = 'W'"),
              std::to_string(rounds));
    EXPECT_EQ(Of("SELECT count(*) FROM " + In("act") + " WHERE procid BETWEEN " + std::to_string(base) + " AND " +
                 std::to_string(last) + " AND actseq = 4 AND state = 'R'"),
              std::to_string(rounds));
  }
}

// Two completions of one activity at once: one routes, the other gets 4003
// and changes nothing.
TEST_F(EngineFlowTest, TwoCompletionsOfOneActivity) {
  for (int r = 0; r < 40; ++r) {
    const ULONG proc = 4000 + static_cast<ULONG>(r);
    Proc(proc);
    Act(proc, 1, "W", "R");
    Act(proc, 2, "W", "N");
    Trans(proc, 1, 1, 2);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto once = [&]() {
      start.wait();
      return Complete(proc, 1);
    };
    auto a = std::async(std::launch::async, once);
    auto b = std::async(std::launch::async, once);
    go.set_value();
    ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
    const std::uint32_t ra = a.get(), rb = b.get();
    EXPECT_TRUE((ra == 0 && rb == QZ_ERROR_ALREADY_PROCESS_ACT) || (rb == 0 && ra == QZ_ERROR_ALREADY_PROCESS_ACT))
        << ra << " " << rb;
    EXPECT_EQ(Acts(proc), "1|C;2|R");
    EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + std::to_string(proc) +
                 " AND event = 'W'"),
              "1");
  }
}

// ---- dead paths ---------------------------------------------------------------------

// A -> B -> C with B reported dead and C not: B dead with its event, B -> C
// dead, C untouched. A "P" join on a dead path becomes dead and is not run;
// an XOR join reached only over dead transitions is not run.
TEST_F(EngineFlowTest, DeadPaths) {
  Proc(600);
  Act(600, 1, "W", "C");
  Act(600, 2, "W", "N");
  Act(600, 3, "W", "N");
  Act(600, 4, "W", "R");
  Trans(600, 1, 1, 2, "N", "D");
  Trans(600, 2, 2, 3);
  Trans(600, 3, 4, 3);
  {
    TestEng eng(&id_, 1);
    ASSERT_EQ(eng.Start(1, 1, 2), 0u);
    CEData act(&eng, "Act"), trans(&eng, "Trans");
    ASSERT_EQ(act.GetRecord("select * from act where procid = 600 order by actseq"), 0u);
    ASSERT_EQ(trans.GetRecord("select * from trans where procid = 600 order by transseq"), 0u);
    VY_PROCARG arg;
    std::memset(&arg, 0, sizeof arg);
    arg.uwCmpltBy = 1;
    arg.ulProcID = 600;
    arg.ulActSeq = 2;
    arg.lpcEDataAct = &act;
    arg.lpcEDataTrans = &trans;
    ASSERT_EQ(eng.wDeadMarkActBySP(&arg), 0u) << Output();
    ASSERT_EQ(eng.wUpdateActAndTrans(&act, &trans), 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(Acts(600), "1|C;2|D;3|N;4|R");
  EXPECT_EQ(Transs(600), "1|D|1;2|D|1;3|N|0");
  EXPECT_EQ(Of("SELECT objtype, event, actor, actseq FROM " + In("auditinfo") + " WHERE procid = 600"),
            "A|D|0000000000|2");

  // An XOR join over a dead transition only: not run; the walk goes on
  // past it when the dead check marks it.
  Proc(601);
  Act(601, 1, "W", "R");
  Act(601, 2, "C", "N", "X");
  Act(601, 3, "W", "N");
  Act(601, 4, "W", "N");
  Trans(601, 1, 1, 2, "N", "N", "condseq = 7");
  Trans(601, 2, 1, 4);
  Trans(601, 3, 2, 3);
  FalseAndTrueConds(601);
  ASSERT_EQ(Complete(601, 1), 0u) << Output();
  EXPECT_EQ(Acts(601), "1|C;2|D;3|D;4|R");

  // A parallel ("P") join whose other branch is dead: complete by the join
  // check, then found on a dead path? No: one branch is taken, so it runs.
  // With both arrivals dead it is marked dead by the dead check.
  Proc(602);
  Act(602, 1, "W", "R");
  Act(602, 2, "W", "N");
  Act(602, 3, "C", "N", "P");
  Act(602, 4, "W", "N");
  Trans(602, 1, 1, 3, "N", "N", "condseq = 7");
  Trans(602, 2, 2, 3, "N", "D");
  FalseAndTrueConds(602);
  Trans(602, 3, 3, 4);
  ASSERT_EQ(Complete(602, 1), 0u) << Output();
  EXPECT_EQ(Acts(602), "1|C;2|N;3|D;4|D");
  EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = 602 AND event = 'D'"), "2");
}

// ---- failures ---------------------------------------------------------------------

// TransDiv on: a next activity that fails (interface of an unknown
// provider, 4006) is rolled back alone and marked 'E', its sibling routes,
// the request answers 0. Off: 4006 comes back and the sibling is never
// reached.
TEST_F(EngineFlowTest, TransDivContainsAFailingBranch) {
  for (UWORD div : {1, 0}) {
    SCOPED_TRACE(div);
    const ULONG proc = 700 + div;
    Proc(proc);
    Act(proc, 1, "W", "R");
    Act(proc, 2, "I", "N", "A", "providerid = 999");
    Act(proc, 3, "W", "N");
    Trans(proc, 1, 1, 2);
    Trans(proc, 2, 1, 3);
    const std::uint32_t rc = Complete(proc, 1, 3, div);
    if (div == 1) {
      EXPECT_EQ(rc, 0u) << Output();
      EXPECT_EQ(Acts(proc), "1|C;2|E;3|R");
      EXPECT_EQ(Of("SELECT state FROM " + In("procs") + " WHERE procid = " + std::to_string(proc)), "E");
    } else {
      EXPECT_EQ(rc, QZ_ERROR_INVALID_CASE_TAG);
      EXPECT_EQ(Acts(proc), "1|C;2|R;3|N");
    }
  }
}

// A start event reached by routing fails with 4006; a loop transition back
// into the connector that started the run fails with 4048 (TransDiv off,
// so the code comes back).
TEST_F(EngineFlowTest, StartEventAndEndlessLoop) {
  Proc(800);
  Act(800, 1, "W", "R");
  Act(800, 2, "S", "N");
  Trans(800, 1, 1, 2);
  EXPECT_EQ(Complete(800, 1, 3, 0), QZ_ERROR_INVALID_CASE_TAG);

  Proc(801);
  Act(801, 1, "C", "R");
  Act(801, 2, "C", "N");
  Trans(801, 1, 1, 2);
  Trans(801, 2, 2, 1, "L");
  EXPECT_EQ(Complete(801, 1, 3, 0), QZ_ERROR_INFINITE_LOOP) << Output();
}

// Demolition goes down the stored parent links, depth first: a tree of
// sub-processes ends demolished as a whole (each stored terminated); links
// that lead back to an instance already being demolished (its own parent,
// or a pair that are each other's) end in 4048, not in a descent without
// end, and leave every state as it was.
TEST_F(EngineFlowTest, DemolitionFollowsParentLinksAndRefusesCycles) {
  const auto child = [&](ULONG proc, ULONG parent, ULONG parentAct) {
    Proc(proc);
    Exec("UPDATE " + In("procs") + " SET parentprocid = " + std::to_string(parent) +
         ", parentactseq = " + std::to_string(parentAct) + " WHERE procid = " + std::to_string(proc));
  };
  const auto states = [&](const std::string& ids) {
    return Of("SELECT procid, state FROM " + In("procs") + " WHERE procid IN (" + ids + ") ORDER BY procid");
  };
  const auto demolish = [&](ULONG proc) {
    TestEng eng(&id_, 0);
    EXPECT_EQ(eng.Start(1, 1, 2), 0u);
    const std::uint32_t rc = eng.wDemolishProc(proc);
    eng.End(rc, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  // 900 starts 901 (activity 2), which starts 902 (activity 1).
  Proc(900);
  Act(900, 2, "B", "R");
  child(901, 900, 2);
  Act(901, 1, "B", "R");
  child(902, 901, 1);
  // 910 is its own sub-process; 920 and 921 are each other's.
  child(910, 910, 1);
  Act(910, 1, "B", "R");
  child(920, 921, 1);
  Act(920, 1, "B", "R");
  child(921, 920, 1);
  Act(921, 1, "B", "R");

  struct Case {
    ULONG proc;
    std::uint32_t rc;
    const char* ids;
    const char* after;
  } cases[] = {
      {900, 0, "900, 901, 902", "900|T;901|T;902|T"},
      {910, QZ_ERROR_INFINITE_LOOP, "910", "910|R"},
      {920, QZ_ERROR_INFINITE_LOOP, "920, 921", "920|R;921|R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    EXPECT_EQ(demolish(c.proc), c.rc) << Output();
    EXPECT_EQ(states(c.ids), c.after);
  }
}

// The restart of stopped routes: a taken transition into an activity never
// started while nothing of the instance is open is walked again after a
// completion.
TEST_F(EngineFlowTest, RestartOfStoppedRoutes) {
  Proc(900);
  Act(900, 1, "W", "C");
  Act(900, 2, "W", "N");
  Act(900, 3, "W", "R");
  Trans(900, 1, 1, 2, "N", "C");
  Exec("UPDATE " + In("trans") + " SET loopcnt = 1 WHERE procid = 900");
  ASSERT_EQ(Complete(900, 3, 3), 0u) << Output();
  EXPECT_EQ(Acts(900), "1|C;2|R;3|C");
}

// ---- deadlines, loops, participants --------------------------------------------------

// An activity that routing starts gets its deadline by its type (clock
// time, routing passes no calendar) and one row per deadline exception:
// response 'C' acts once (next alert one second after the first, which is
// the deadline itself). "U" and a missing type R variable give no
// deadline: no row, no DeadlineDTime.
TEST_F(EngineFlowTest, DeadlinesOfActivitiesRoutingStarts) {
  const std::string due = "to_timestamp(d.startdtime || ' +00', 'YYYY/MM/DD HH24:MI:SS TZH')";
  struct Case {
    const char* type;
    long deadline;
    std::string check;  // true of the row's due time
  } cases[] = {
      {"C", 7200, "abs(extract(epoch FROM " + due + " - now()) - 7200) < 300"},
      {"H", 1800, "substr(d.startdtime, 15, 5) = '30:00' AND " + due + " BETWEEN now() - interval '5 minutes' AND "
                  "now() + interval '65 minutes'"},
      {"T", 1999999999, "d.startdtime = '2033/05/18 03:33:19'"},
      {"U", 5, ""},
      {"R", 77, ""},
  };
  ULONG proc = 1100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + std::to_string(c.deadline));
    ++proc;
    const std::string p = std::to_string(proc);
    Proc(proc);
    Act(proc, 1, "W", "R");
    Act(proc, 2, "W", "N", "A",
        std::string("deadlinetype = '") + c.type + "', deadline = " + std::to_string(c.deadline));
    Trans(proc, 1, 1, 2);
    Exec("INSERT INTO " + In("excpt") + " (svrid, procid, excptseq, actseq, type, resptype) VALUES ('" + kSvrID +
         "', " + p + ", 1, 2, 'D', 'C')");
    ASSERT_EQ(Complete(proc, 1), 0u) << Output();
    EXPECT_EQ(Acts(proc), "1|C;2|R");
    const std::string row =
        Of("SELECT d.deadlinetype || '|' || d.deadline || '|' || d.interval || '|' || (" +
           (c.check.empty() ? std::string("true") : c.check) +
           ") || '|' || (to_timestamp(d.nextdtime, 'YYYY/MM/DD HH24:MI:SS') - to_timestamp(d.startdtime, "
           "'YYYY/MM/DD HH24:MI:SS') = interval '1 second') || '|' || (a.deadlinedtime = d.startdtime) FROM " +
           In("deadline") + " d JOIN " + In("act") + " a ON a.procid = d.procid AND a.actseq = d.actseq WHERE "
           "d.procid = " + p + " AND d.actseq = 2");
    EXPECT_EQ(row, c.check.empty() ? "" : std::string(c.type) + "|" + std::to_string(c.deadline) + "|1|true|true|true");
    if (c.check.empty()) {
      EXPECT_EQ(Of("SELECT coalesce(deadlinedtime, '') FROM " + In("act") + " WHERE procid = " + p + " AND actseq = 2"),
                "");
    }
  }
}

// A changed Deadline through ModifyActByRS replaces the activity's deadline
// rows: the old ones go, a new one per deadline exception when the
// (changed or stored) type has a deadline, the time into DeadlineDTime. A
// person activity keeps its rows; a change to 0 leaves them.
TEST_F(EngineFlowTest, ModifyActByRecordSetDeadlines) {
  struct Case {
    const char* actType;
    const char* storedType;
    std::vector<std::pair<std::string, std::string>> changes;
    const char* rows;  // the activity's deadline rows: type|deadline, or "old"
  } cases[] = {
      {"W", "H", {{"Deadline", "1800"}}, "H|1800"},
      {"W", "H", {{"DeadlineType", "C"}, {"Deadline", "3600"}}, "C|3600"},
      {"W", "H", {{"DeadlineType", "U"}, {"Deadline", "2"}}, ""},
      {"W", "U", {{"Deadline", "2"}}, ""},
      {"W", "H", {{"Deadline", "0"}}, "old"},
      {"P", "H", {{"Deadline", "4"}}, "old"},
  };
  ULONG proc = 1200;
  for (const Case& c : cases) {
    ++proc;
    SCOPED_TRACE(proc);
    const std::string p = std::to_string(proc);
    Proc(proc);
    Act(proc, 1, c.actType, "R", "A", std::string("deadlinetype = '") + c.storedType + "', deadline = 9");
    Exec("INSERT INTO " + In("deadline") + " (svrid, procid, deadlineseq, deadlinetype, resptype, actseq, deadline, "
         "startdtime, nextdtime) VALUES ('" + kSvrID + "', " + p + ", 90, 'H', 'N', 1, 9, '2026/01/01 00:00:00', "
         "'2026/01/01 09:00:00')");
    Exec("INSERT INTO " + In("excpt") + " (svrid, procid, excptseq, actseq, type, resptype) VALUES ('" + kSvrID +
         "', " + p + ", 1, 1, 'D', 'C')");
    std::string file;
    {
      TestEng eng(&id_, 1);
      ASSERT_EQ(eng.Start(0, 1, 0), 0u);
      CEData act(&eng, "Act");
      ASSERT_EQ(act.GetRecord(("select * from act where procid = " + p).c_str()), 0u);
      ASSERT_EQ(act.MoveToPos(0), 0u);
      for (const auto& [field, value] : c.changes) {
        ASSERT_EQ(act.ModRecordByCurPos(0, field.c_str(), value.c_str(), nullptr), 0u);
      }
      char saved[QZ_PATH_BUFFER_SIZE] = "";
      ASSERT_EQ(act.GetDRecordSet()->Save(saved), 0u);
      file = saved;
      eng.End(0, 1, 1, -1);
    }
    TestEng eng(&id_, 1);
    EXPECT_EQ(eng.ModifyActByRS(proc, file.c_str()), 0u) << Output();
    unlink(file.c_str());
    const std::string rows = Of("SELECT CASE WHEN d.deadlineseq = 90 THEN 'old' ELSE d.deadlinetype || '|' || "
                                "d.deadline END FROM " + In("deadline") + " d WHERE d.procid = " + p);
    EXPECT_EQ(rows, c.rows);
    if (rows != "old" && !rows.empty()) {
      EXPECT_EQ(Of("SELECT count(*) FROM " + In("act") + " a JOIN " + In("deadline") +
                   " d ON d.procid = a.procid AND d.startdtime = a.deadlinedtime WHERE a.procid = " + p),
                "1");
    }
  }
}

// A looping person activity (test time "A" or "B", loop condition true)
// runs exactly LoopMaxCnt times: each completion but the last starts it
// again with a new work item, the last one routes on; the loop count is
// reset when the loop ends.
TEST_F(EngineFlowTest, LoopsRunExactlyLoopMaxCntTimes) {
  ULONG proc = 1300;
  for (const char* testTime : {"A", "B"}) {
    for (int max : {1, 3}) {
      SCOPED_TRACE(std::string(testTime) + "/" + std::to_string(max));
      ++proc;
      const std::string p = std::to_string(proc);
      Proc(proc);
      Cond(proc, 9, "1 == 1");
      Act(proc, 1, "W", "R");
      Act(proc, 2, "P", "N", "A", "actlooptype = 'S'");
      Act(proc, 3, "W", "N");
      Trans(proc, 1, 1, 2);
      Trans(proc, 2, 2, 3);
      Person(proc, 2);
      Exec("INSERT INTO " + In("actloop") + " (svrid, procid, actseq, condseq, testtime, loopcnt, loopmaxcnt) VALUES ('" +
           kSvrID + "', " + p + ", 2, 9, '" + testTime + "', 0, " + std::to_string(max) + ")");
      ASSERT_EQ(Complete(proc, 1), 0u) << Output();
      for (int run = 1; run <= max; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Acts(proc), "1|C;2|R;3|N");
        EXPECT_EQ(Of("SELECT count(*) FROM " + In("witem") + " WHERE procid = " + p), std::to_string(run));
        ASSERT_EQ(Complete(proc, 2), 0u) << Output();
      }
      EXPECT_EQ(Acts(proc), "1|C;2|C;3|R");
      EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + p +
                   " AND actseq = 2 AND event = 'C'"),
                std::to_string(max));
      EXPECT_EQ(Of("SELECT loopcnt FROM " + In("actloop") + " WHERE procid = " + p), "0");
      EXPECT_EQ(Complete(proc, 2), QZ_ERROR_ALREADY_PROCESS_ACT);
    }
  }
}

// Participants of a person activity that routing starts, one work item per
// resolved participant: a department or group by its assign rule ("A"
// every member, "O" the unit itself), a process variable (the row names its
// sequence) holding a typed member id. A variable naming nobody known fails
// the activity, contained.
TEST_F(EngineFlowTest, ParticipantRowsReachedByRouting) {
  Exec("INSERT INTO " + In("usrgrpprtcp") + " (usrgrpid, prtcp, prtcptype) VALUES ('G1', '0000000042', 'U')");
  // The department and the group are members of their own type.
  Exec("INSERT INTO " + In("member") + " (memberid, name, type, state) VALUES ('D1', 'Sales', 'D', 'N'), "
       "('G1', 'Buyers', 'G', 'N')");
  struct Case {
    const char* type;
    const char* rule;
    const char* prtcp;
    const char* variable;  // value of the variable "approver"
    const char* witems;    // prtcp|prtcptype in order
    const char* act2;
  } cases[] = {
      {"D", "A", "D1", "", "0000000041|U;0000000042|U", "R"},
      {"D", "O", "D1", "", "D1        |D", "R"},
      {"G", "A", "G1", "", "0000000042|U", "R"},
      {"G", "O", "G1", "", "G1        |G", "R"},
      {"V", "O", "1", "[U]0000000042", "0000000042|U", "R"},
      {"V", "O", "1", "[U]0000000099", "", "E"},
  };
  ULONG proc = 1400;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + c.rule + c.variable);
    ++proc;
    const std::string p = std::to_string(proc);
    Proc(proc);
    Act(proc, 1, "W", "R");
    Act(proc, 2, "P", "N");
    Trans(proc, 1, 1, 2);
    Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp, expr) VALUES ('" +
         kSvrID + "', " + p + ", 2, 1, '" + c.type + "', '" + c.rule + "', " +
         (c.prtcp[0] != '\0' ? "'" + std::string(c.prtcp) + "'" : std::string("NULL")) + ", 'approver')");
    if (c.variable[0] != '\0') {
      Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
           "VALUES ('" + kSvrID + "', " + p + ", 1, 'I', 'S', 'approver', '" + c.variable + "')");
    }
    ASSERT_EQ(Complete(proc, 1), 0u) << Output();
    EXPECT_EQ(Acts(proc), std::string("1|C;2|") + c.act2);
    EXPECT_EQ(Of("SELECT prtcp, prtcptype FROM " + In("witem") + " WHERE procid = " + p + " ORDER BY prtcp"),
              c.witems);
  }
}

// ---- failures inside a step ----------------------------------------------------------

// A deadlock met while a next activity is stepped is no error of that
// activity: the step is rolled back and runs again, with TransDiv on or
// off. A trigger of this test's schema fails the first save of activity 2
// as running with the database's deadlock error.
TEST_F(EngineFlowTest, DeadlockAtAnArrivalIsRetried) {
  Exec("CREATE SEQUENCE " + In("faults"));
  Exec("CREATE FUNCTION " + In("deadlock_once") + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "IF NEW.actseq = 2 AND NEW.state = 'R' AND OLD.state = 'N' THEN "
       "IF nextval('" + In("faults") + "') % 2 = 1 THEN "
       "RAISE EXCEPTION 'injected deadlock' USING ERRCODE = '40P01'; END IF; END IF; RETURN NEW; END $$");
  Exec("CREATE TRIGGER deadlock_once BEFORE UPDATE ON " + In("act") + " FOR EACH ROW EXECUTE FUNCTION " +
       In("deadlock_once") + "()");
  for (UWORD div : {1, 0}) {
    SCOPED_TRACE(div);
    const ULONG proc = 1500 + div;
    const std::string p = std::to_string(proc);
    Proc(proc);
    Act(proc, 1, "W", "R");
    Act(proc, 2, "W", "N");
    Trans(proc, 1, 1, 2);
    EXPECT_EQ(Complete(proc, 1, 3, div), 0u) << Output();
    EXPECT_EQ(Acts(proc), "1|C;2|R");
    EXPECT_EQ(Of("SELECT state FROM " + In("procs") + " WHERE procid = " + p), "R");
    EXPECT_EQ(Of("SELECT string_agg(actseq || event, ';' ORDER BY execseq) FROM " + In("auditinfo") +
                 " WHERE procid = " + p),
              "1C;2W");
  }
  EXPECT_EQ(Of("SELECT last_value FROM " + In("faults")), "4");
}

// A failure while the outgoing transitions of an activity are decided,
// after its completion was committed, leaves the activity in error with its
// transitions undecided, never 'C' with undecided transitions; a repeated
// completion then decides them and routes on.
TEST_F(EngineFlowTest, UndecidedCompletionIsMarkedInError) {
  Proc(1600);
  Cond(1600, 11, "1 / 0 == 1");
  Act(1600, 1, "W", "R");
  Act(1600, 2, "W", "N");
  Trans(1600, 1, 1, 2, "N", "N", "condseq = 11");
  EXPECT_EQ(Complete(1600, 1), QZ_ERROR_INVALID_EXPRESSION);
  EXPECT_EQ(Acts(1600), "1|E;2|N");
  EXPECT_EQ(Transs(1600), "1|N|0");
  Exec("UPDATE " + In("cond") + " SET expr = '1 == 1' WHERE procid = 1600 AND condseq = 11");
  ASSERT_EQ(Complete(1600, 1), 0u) << Output();
  EXPECT_EQ(Acts(1600), "1|C;2|R");
  EXPECT_EQ(Transs(1600), "1|C|1");
}

// ---- activity modification --------------------------------------------------------

TEST_F(EngineFlowTest, ModifyActByRecordSetFile) {
  Proc(950);
  Act(950, 1, "W", "R");
  Act(950, 2, "W", "N");
  struct Case {
    const char* field;
    const char* value;
    std::uint32_t rc;
    const char* stored;  // priority|transtype|jointype|cmpltopt afterwards
  } cases[] = {
      {"Priority", "100", 0, "100|N|A|"},        {"Priority", "101", QZ_OUT_OF_RANGE, "0|N|A|"},
      {"TransType", "S", 0, "0|S|A|"},           {"TransType", "Q", QZ_INVALID_VALUE, "0|N|A|"},
      {"JoinType", "C", 0, "0|N|C|"},            {"JoinType", "Z", QZ_INVALID_VALUE, "0|N|A|"},
      {"CmpltOpt", "R", 0, "0|N|A|R"},           {"CmpltOpt", "X", QZ_INVALID_VALUE, "0|N|A|"},
      {"PlanStartDTime", "2026/01/02 03:04:05", 0, "0|N|A|"},
      {"PlanStartDTime", "2026/13/02", QZ_ERROR_TYPE_MISMATCH, "0|N|A|"},
      {"ActAuth", "32", QZ_INVALID_VALUE, "0|N|A|"}, {"ActAuth", "16", 0, "0|N|A|"},
      {"State", "C", 0, "0|N|A|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    Exec("UPDATE " + In("act") +
         " SET priority = 0, transtype = 'N', jointype = 'A', cmpltopt = NULL, state = 'R' WHERE procid = 950");
    std::string file;
    {
      TestEng eng(&id_, 1);
      ASSERT_EQ(eng.Start(0, 1, 0), 0u);
      CEData act(&eng, "Act");
      ASSERT_EQ(act.GetRecord("select * from act where procid = 950 and actseq = 1"), 0u);
      ASSERT_EQ(act.MoveToPos(0), 0u);
      ASSERT_EQ(act.ModRecordByCurPos(0, c.field, c.value, nullptr), 0u);
      char saved[QZ_PATH_BUFFER_SIZE] = "";
      ASSERT_EQ(act.GetDRecordSet()->Save(saved), 0u);
      file = saved;
      eng.End(0, 1, 1, -1);
    }
    TestEng eng(&id_, 1);
    EXPECT_EQ(eng.ModifyActByRS(950, file.c_str()), c.rc) << Output();
    EXPECT_EQ(Of("SELECT priority, transtype, jointype, coalesce(cmpltopt, '') FROM " + In("act") +
                 " WHERE procid = 950 AND actseq = 1"),
              c.stored);
    EXPECT_EQ(Of("SELECT state FROM " + In("act") + " WHERE procid = 950 AND actseq = 1"), "R");
    unlink(file.c_str());
  }
  // A record of another process: 1225, nothing written.
  Proc(951);
  Act(951, 1, "W", "R");
  std::string file;
  {
    TestEng eng(&id_, 1);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    CEData act(&eng, "Act");
    ASSERT_EQ(act.GetRecord("select * from act where procid = 951"), 0u);
    ASSERT_EQ(act.MoveToPos(0), 0u);
    ASSERT_EQ(act.ModRecordByCurPos(0, "Priority", "7", nullptr), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(act.GetDRecordSet()->Save(saved), 0u);
    file = saved;
    eng.End(0, 1, 1, -1);
  }
  TestEng eng(&id_, 1);
  EXPECT_EQ(eng.ModifyActByRS(950, file.c_str()), QZ_INVALID_VALUE);
  EXPECT_EQ(Of("SELECT priority FROM " + In("act") + " WHERE procid = 951"), "0");
  unlink(file.c_str());
}

// The web-service completion runs no client SQL: an entry that is not a
// client-runnable catalogue id is refused with 1225 before anything runs;
// a good request completes the activity (kind 8).
TEST_F(EngineFlowTest, WebServiceCompletionStatements) {
  Proc(960);
  Act(960, 1, "W", "R");
  Act(960, 2, "W", "N");
  Trans(960, 1, 1, 2);
  for (const char* bad : {"delete from act\x0b", "401104\x0c" "1\x0b", "abc\x0b", "12345678901\x0b"}) {
    TestEng eng(&id_, 1);
    EXPECT_EQ(eng.CompleteActivityWS(960, 1, bad, "", "", nullptr, 0, "", nullptr, 0), QZ_INVALID_VALUE) << bad;
    EXPECT_EQ(Acts(960), "1|R;2|N");
  }
  TestEng eng(&id_, 1);
  EXPECT_EQ(eng.CompleteActivityWS(960, 1, "\x0b\x0b", "", "", nullptr, 0, "", nullptr, 0), 0u) << Output();
  EXPECT_EQ(Acts(960), "1|C;2|R");
  TestEng again(&id_, 1);
  EXPECT_EQ(again.CompleteActivityWS(960, 1, nullptr, "", "", nullptr, 0, "", nullptr, 0),
            QZ_ERROR_ALREADY_PROCESS_ACT);
}

}  // namespace
