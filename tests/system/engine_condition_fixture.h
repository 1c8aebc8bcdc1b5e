// The instance fixture of the condition tests: a schema of the test's own
// that the adapter's sessions see first, with builders of the rows
// conditions read (engine_condition_test.cc, engine_script_condition_test.cc).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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
#include "blank_rs_fixture.h"

namespace qzcondtest {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr ULONG kFldrID = 31;
constexpr ULONG kProc = 500;

// SetUp copies each of these from public, so a name that doesn't exist there fails the setup. A
// table left out would be found in public through the search path, and rows the adapter writes to
// it would outlive the test.
const char* const kTables[] = {"procs",    "act",      "trans",       "actloop",   "prtcp",   "witem",
                               "event",    "deadline", "member",      "fldrlist",      "fldrmemberlist", "fldrmanagerlist",
                               "id",       "rlvntdata", "attach",     "cond",      "excpt",   "usrgrpprtcp", "auditinfo", "drlvntdataval", "grlvntdata", "sso"};

class EngineConditionTest : public AdapterDaemonTest {
 protected:
  EngineConditionTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // The skip returns before schema_ is set, yet TearDown still runs, which is why the drop there
    // checks for an open probe and a schema name.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the name, so each relies on the drop in TearDown.
    schema_ = "qzt_cond_" + std::to_string(getpid());
    // Unqualified names resolve in the test schema first and fall back to public for whatever
    // isn't copied.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // LIKE with INCLUDING ALL brings over defaults, checks and indexes but no rows and no foreign
    // keys, so tests may insert rows in any order, such as a condition before its activity.
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptid) VALUES ('" + kUsrID +
         "', 'Ada', 'U', 'N', 'D1')");
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", 'F', 'f', 0)");
    // The rights are joined as bits and written in decimal: 0x8000, 0x800 and 0x100 give 35072.
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", '" + kUsrID + "', 'U', " + std::to_string(0x8000 | 0x800 | 0x100) + ")");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    // The hook comes after home is removed and before the launch, so files an override puts under
    // home are there when the adapter starts.
    BeforeLaunch();
    // MoreIni is appended last: bare lines from it fall under [system], and other settings need
    // their own section header first.
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[XMLEncoding]\nENCODING_MODE=" + EncodingMode() + "\n[system]\nNUM_DB_CONNECTION=8\n" + MoreIni(),
                 {"-c", "8"});
    fs::create_directories(dir_.file("tmp"));
    WriteBlankFiles();
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    // Work queued by commits is finished while the adapter and the tables still exist. The drop
    // comes after the daemons stop, because it needs exclusive locks that an open session could
    // hold up.
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // What a test adds before the adapter starts, and to server.ini.
  virtual void BeforeLaunch() {}
  virtual std::string MoreIni() { return ""; }
  // server.ini [XMLEncoding] ENCODING_MODE of the installation.
  virtual std::string EncodingMode() { return "UTF-8"; }

  // Statements of the fixture name the schema outright and so don't depend on the search path of
  // the probe connection.
  std::string In(const std::string& table) { return schema_ + "." + table; }

  void WriteBlankFiles() { qztest::WriteBlankRSFiles(kTables); }
  // Makes an SQL literal by doubling single quotes: it's becomes 'it''s'.
  static std::string Q(const std::string& v) {
    std::string out = "'";
    for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  // The values go in as raw SQL, so callers quote text with Q and keep the order of the columns.
  void Ins(const std::string& table, const std::string& cols, const std::string& values) {
    Exec("INSERT INTO " + In(table) + " (" + cols + ") VALUES (" + values + ")");
  }
  // The 77 ties the instance to the drlvntdataval row that Fixture writes, so both must change
  // together.
  void Proc(ULONG proc) {
    Ins("procs", "svrid, procid, name, state, instfldrid, archivefldrid, creator, orgprocdefid",
        Q(kSvrID) + ", " + std::to_string(proc) + ", 'p', 'R', " + std::to_string(kFldrID) + ", " +
            std::to_string(kFldrID) + ", " + Q(kUsrID) + ", 77");
  }
  // The state fills both state and orgstate. The text in more is a raw SET list run as a second
  // statement, so it can also replace inserted defaults, as "jointype = 'P'" does with 'A'.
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
  // Variables and work items always go to kProc, unlike activities, transitions and conditions,
  // which take the instance as a parameter.
  void Var(ULONG seq, const char* name, const char* type, const std::string& value, const char* scope = "I") {
    Ins("rlvntdata", "svrid, procid, rlvntdataseq, rlvntdataname, valuetype, value, scope",
        Q(kSvrID) + ", " + std::to_string(kProc) + ", " + std::to_string(seq) + ", " + Q(name) + ", " + Q(type) +
            ", " + Q(value) + ", " + Q(scope));
  }
  // An empty completion time is stored as NULL. A null pointer isn't allowed, as the first
  // character is read.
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
    // For activities 4 and 5 both times are stored, one day apart either way, so the expected
    // results don't depend on the day of the run.
    Act(kProc, 4, "P", "C", "deadlinedtime = '2026/01/01 00:00:00', cmpltdtime = '2026/01/02 00:00:00'");
    Act(kProc, 5, "P", "C", "deadlinedtime = '2026/01/01 00:00:00', cmpltdtime = '2025/12/31 00:00:00'");
    Trans(kProc, 4, 2, 3, "D");
    Trans(kProc, 5, 2, 4, "C");
    // The tests count on these rows: two of three items complete gives 66.67 percent, one of two
    // answers being 1 gives 50, and the later time makes 2 the latest answer.
    Witem(1, 3, "C", 1, "2026/01/01 10:00:00");
    Witem(2, 3, "C", 2, "2026/01/01 11:00:00");
    Witem(3, 3, "I", 0, "");
    // User 42 is in both the department and the group used below and user 43 in neither, which
    // gives the "in" tests a true and a false case.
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
    // Items of list show three cases: x has no row and y an empty value, so both take dflt, while
    // z keeps its own value.
    Var(7, "list", "T", "(2)=[dflt]");
    Var(8, "#list.y", "S", "");
    Var(9, "#list.z", "S", "own");
    Var(10, "nums", "O", "(3)=[7]");
    Var(11, "x", "X", "1");
    Var(12, "with blank", "N", "1");
    Var(13, "dv", "S", "", "D");
    // The rows of dv and gv carry no value; the expected "shared" and 3 are in the two tables
    // filled at the end.
    Var(14, "gv", "N", "", "G");
    Var(15, "a", "N", "1");
    // This is 2 to the power 32 plus 1. Cut to 32 bits it would be 1, and the test that it exceeds
    // 4294967296 would fail.
    Var(16, "big", "N", "4294967297");
    Ins("drlvntdataval", "svrid, orgprocdefid, rlvntdatadefname, valuetype, value", Q(kSvrID) + ", 77, 'dv', 'S', 'shared'");
    Ins("grlvntdata", "svrid, grlvntdataid, name, valuetype, value", Q(kSvrID) + ", 5, 'gv', 'N', '3'");
  }

  std::string schema_;
  // Tests hand its address to CQZEng; the server and user in it match the rows SetUp inserts.
  VY_CONNDATA id_;
};

}  // namespace qzcondtest
