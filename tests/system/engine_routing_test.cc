// The engine's routing bookkeeping on the real adapter and the process
// database: loop counters, error marks, ad-hoc participant flags, change
// propagation, versions, the activity lock and the overdue state. qzoraexe
// runs as a daemon with its channel debug lines on, and every statement of
// the catalogue this test installs carries its id in a comment, so the
// statements each engine object runs can be read back in order (by id);
// rows are checked through a session of this process beside the adapter.
// Each test process works under a server id and process ids of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "db_rows_lock.h"
#include "noty_listener.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

NotyListener& Listener() {
  static NotyListener l;
  return l;
}

// The shipped catalogue (every db/query file in name order), each statement
// followed by the comment "/*Q<id>*/" so that the adapter's debug lines name
// the query that ran.
std::string TaggedCatalogue() {
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(qztest::SourceDir() + "/db/query")) {
    if (f.path().extension() == ".txt") files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  std::string out;
  for (const fs::path& f : files) {
    const std::string text = qztest::ReadFile(f.string());
    std::string id;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 8, "#define ") == 0 && (i == 0 || text[i - 1] == '\n')) {
        const std::size_t eol = text.find('\n', i);
        const std::string line = text.substr(i, eol - i);
        id = line.substr(line.find_last_of(' ') + 1);
      }
      if (text[i] == '"' && !id.empty() && (i == 0 || text[i - 1] == '\n')) {
        // The statement runs to the next quote that is not escaped.
        std::size_t j = i + 1;
        while (j < text.size() && !(text[j] == '"' && text[j - 1] != '\\')) ++j;
        out += text.substr(i, j - i) + " /*Q" + id + "*/\"";
        i = j;
        id.clear();
        continue;
      }
      out += text[i];
    }
    out += "\n";
  }
  return out;
}

std::string Decimal(ULONG n) { return std::to_string(n); }

class EngineRouting : public AdapterDaemonTest {
 protected:
  EngineRouting() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    // Other tests empty procs, witem, member and usrsession whole while
    // they hold this lock.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    EnterProgramDir();
    WriteLogin(LoginEntry());
    CopyFunctionFile();
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), TaggedCatalogue());
    // This server's record: its name and the base port of notifications.
    char svr[16];
    std::snprintf(svr, sizeof svr, "QZR%07ld", static_cast<long>(getpid() % 10000000));
    s_ = svr;
    p_ = static_cast<ULONG>(getpid()) * 16;
    std::snprintf(svr, sizeof svr, "U%09ld", static_cast<long>(getpid() % 1000000000));
    user_ = svr;
    std::snprintf(svr, sizeof svr, "P%09ld", static_cast<long>(getpid() % 1000000000));
    resp_ = svr;
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", s_.c_str());
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Routing Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = Listener().base();
    me.Type = 'M';
    fs::create_directories(dir_.file("home/queue"));
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    qztest::WriteFile(dir_.file("_DEBUG_QZORAEXE"), "");
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                 "\n[system]\nNUM_DB_CONNECTION=6\n[Notify]\nProtocol=TCP\n",
                 {"-c", "6"});
    OpenProbe();
    WriteBlankWitem();
    Clean();
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", s_.c_str());
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", user_.c_str());
    std::snprintf(id_.szRealUsrLoginID, sizeof id_.szRealUsrLoginID, "%s", "router");
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    if (probe_.IsOpen() && !s_.empty()) Clean();
    StopDaemons();
    LeaveProgramDir();
    lock_.reset();
  }

  // The blank Witem record-set file, as qzserd writes it at its start.
  void WriteBlankWitem() {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    ASSERT_EQ(c.Execute("select * from witem where 1 = 0", &n, &raw), 0u);
    std::unique_ptr<CDRecordSet> rs(raw);
    char saved[512] = {0};
    ASSERT_EQ(rs->Save(saved), 0u);
    char blank[QZ_PATH_BUFFER_SIZE] = {0};
    GetBlankRSFileName("witem", blank);
    fs::create_directories(fs::path(blank).parent_path());
    fs::rename(saved, blank);
  }

  void Clean() {
    for (const char* t : {"procs", "act", "witem", "actloop", "prtcp", "rlvntdata", "event", "auditinfo", "procdef",
                          "trans", "actapp", "param", "excpt", "cond"}) {
      Exec(std::string("delete from ") + t + " where svrid = '" + s_ + "'");
    }
    Exec("delete from usrsession where memberid = '" + resp_ + "'");
    Exec("delete from member where memberid in ('" + resp_ + "', '" + user_ + "')");
  }

  // Rows of a table of this server's process p: "select <cols> from <t>
  // where svrid = .. and procid = p <rest>".
  std::string Of(const std::string& cols, const std::string& table, ULONG p, const std::string& rest = "") {
    return ProbeRows("select " + cols + " from " + table + " where svrid = '" + s_ + "' and procid = " + Decimal(p) + " " +
                rest);
  }

  // What this thread's connections did since the adapter output had `from`
  // bytes: "BEGIN", "COMMIT", "ROLLBACK", "Q<id>" per catalogue statement,
  // "SQL" for other statements, "SP:<name>" per stored procedure.
  std::vector<std::string> Steps(std::size_t from) const {
    const std::string mark = "caller_t=" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + " ";
    std::vector<std::string> out;
    // One record per log line, with the lines a statement text continues on.
    std::vector<std::string> records;
    std::istringstream in(Output().substr(from));
    std::string text;
    while (std::getline(in, text)) {
      if (text.rfind("p=", 0) == 0 || records.empty()) {
        records.push_back(text);
      } else {
        records.back() += "\n" + text;
      }
    }
    for (const std::string& line : records) {
      const std::size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + mark.size());
      if (rest.find("] START") != std::string::npos) {
        if (rest.rfind("RDB_BEGIN_TRANSACTION", 0) == 0) out.push_back("BEGIN");
        if (rest.rfind("RDB_COMMIT_TRANSACTION", 0) == 0) out.push_back("COMMIT");
        if (rest.rfind("RDB_ROLLBACK_TRANSACTION", 0) == 0) out.push_back("ROLLBACK");
        continue;
      }
      const std::size_t sp = rest.find("Stored procedure: [");
      if (sp != std::string::npos) {
        out.push_back("SP:" + rest.substr(sp + 19, rest.find(']', sp) - sp - 19));
        continue;
      }
      if (rest.find("SQL => [") == std::string::npos) continue;
      const std::size_t tag = rest.find("/*Q");
      out.push_back(tag == std::string::npos ? "SQL" : "Q" + rest.substr(tag + 3, rest.find("*/", tag) - tag - 3));
    }
    return out;
  }
  // Waits until the steps since `from` are the expected ones.
  void ExpectSteps(std::size_t from, const std::vector<std::string>& expected) const {
    std::vector<std::string> got;
    qztest::WaitFor([&] { return (got = Steps(from)) == expected; }, 5s);
    EXPECT_EQ(got, expected);
  }
  std::size_t Mark() const { return Output().size(); }
  // Waits until a session of the database waits for a lock in the
  // catalogue statement of the id.
  bool WaitsForALock(ULONG queryID) {
    const std::string sql = "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and query like "
                            "'%/*Q" + Decimal(queryID) + "*/%'";
    return qztest::WaitFor([&] { return ProbeRows(sql) != "0"; }, 20s);
  }

  // Runs a statement on an engine object's session (an unchecked failure
  // leaves the database's error text on the connection).
  static std::uint32_t Run(CEMisc& eng, const std::string& sql) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::uint32_t rc = eng.Execute(sql.c_str(), &n, &rs);
    delete rs;
    return rc;
  }
  // Rows of this test's tables on an engine object's session.
  static std::unique_ptr<CEData> Read(CEMisc& eng, const char* table, const std::string& sql) {
    auto data = std::make_unique<CEData>(&eng, table);
    EXPECT_EQ(data->GetRecord(sql.c_str()), 0u) << sql;
    return data;
  }
  std::string Where(ULONG p) const { return " where svrid = '" + s_ + "' and procid = " + Decimal(p); }
  std::string Quoted(const std::string& v) const { return "'" + v + "'"; }

  // Inserts a row of process p: "insert into <t> (svrid, procid, <cols>)".
  void Ins(const std::string& table, ULONG p, const std::string& cols, const std::string& values) {
    Exec("insert into " + table + " (svrid, procid, " + cols + ") values ('" + s_ + "', " + Decimal(p) + ", " +
         values + ")");
  }

  std::string user_, resp_;

  std::unique_ptr<DbRowsLock> lock_;
  std::string s_;
  ULONG p_ = 0;
  VY_CONNDATA id_{};
};

// ---- loops -----------------------------------------------------------------------

// The loop decision for counts at, below and above the maximum, loop types
// 'A', 'B' and others, and the caller's preset: the outcome, whether the
// condition was read (query 401500) and evaluated for the step (its
// expression asks the step's response), and the pass count stored
// afterwards (reset to 0 when the loop ends after passes) after a rollback
// and after a commit.
TEST_F(EngineRouting, LoopDecisionTable) {
  struct Case {
    ULONG loopCnt, loopMaxCnt;
    char type;
    UWORD preset;
    int condition;  // -1 no condition row, 0/1 its value, else its failure code
    std::uint32_t rc;
    UWORD outcome;
    bool asked;
    ULONG stored;  // LoopCnt after a commit
  } cases[] = {
      {3, 3, 'B', 1, 1, 0, 0, false, 0},      // at the maximum: ends whatever the condition
      {0, 0, 'A', 1, 1, 0, 0, false, 0},      // 0 of 0: ends, nothing written
      {6, 5, 'A', 1, 1, 0, 0, false, 0},      // above the maximum
      {1, 5, 'B', 0, 0, 0, 0, true, 0},       // below, condition false: ends, reset
      {1, 5, 'B', 0, 1, 0, 1, true, 1},       // below, condition true: again
      {2, 5, 'A', 0, 1, 0, 1, true, 2},
      {2, 5, 'N', 1, 1, 0, 1, false, 2},      // another type: the preset stands
      {2, 5, 'S', 0, 1, 0, 0, false, 0},      // ... also when it ends the loop
      {0, 5, 'X', 0, -1, 0, 0, false, 0},     // ends with no pass: nothing written
      {1, 5, 'A', 1, QZ_ERROR_INVALID_EXPRESSION, QZ_ERROR_INVALID_EXPRESSION, 1, true, 1},  // the condition fails: its code, nothing written
  };
  const ULONG p = p_;
  Ins("procs", p, "state", "'R'");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string seq = Decimal(i + 1);
    Ins("actloop", p, "actseq, condseq, loopcnt, loopmaxcnt",
        seq + ", " + Decimal(100 + i) + ", " + Decimal(c.loopCnt) + ", " + Decimal(c.loopMaxCnt));
    // True only for the step's response 2; a failure divides by zero.
    const char* expr = c.condition == 1 ? "[RA:2]" : c.condition == 0 ? "[RA:2] && [RA:3]" : "1 / 0";
    if (c.condition >= 0) Ins("cond", p, "condseq, type, expr", Decimal(100 + i) + ", 'S', " + Quoted(expr));
  }
  for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    std::unique_ptr<CEData> loops = Read(eng, "ActLoop", "select * from actloop" + Where(p) + " order by actseq");
    VY_PROCARG arg{};
    arg.ulProcID = static_cast<std::uint32_t>(p);
    arg.ulWitemSeq = 7;
    arg.ulResponse = 2;
    arg.lpcEDataActLoop = loops.get();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(i);
      arg.ulActSeq = static_cast<std::uint32_t>(i + 1);
      UWORD cond = c.preset;
      const std::size_t from = Mark();
      EXPECT_EQ(eng.wCheckLoopCondofAct(&arg, c.type, &cond), c.rc);
      EXPECT_EQ(cond, c.outcome);
      const bool writes = c.rc == 0 && c.outcome == 0 && c.loopCnt != 0;
      std::vector<std::string> steps;
      if (c.asked) steps.push_back("Q401500");
      if (writes) steps.push_back("SQL");
      ExpectSteps(from, steps);
    }
    // An activity without a loop row: the loop is over.
    arg.ulActSeq = 99;
    UWORD cond = 1;
    EXPECT_EQ(eng.wCheckLoopCondofAct(&arg, 'A', &cond), QZ_ERROR_RECORD_NOT_FOUND);
    EXPECT_EQ(cond, 0);
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    std::string want;
    for (const Case& c : cases) want += (want.empty() ? "" : ";") + Decimal(outcome == 0 ? c.stored : c.loopCnt);
    EXPECT_EQ(Of("loopcnt", "actloop", p, "order by actseq"), want) << "outcome " << outcome;
  }
}

// The counters of an activity (in the record set only, or written at once),
// the pass count of its loop, and the loop count of its open work items.
TEST_F(EngineRouting, CountersAndWorkItemLoopCount) {
  const ULONG p = p_ + 1;
  Ins("act", p, "actseq, type, state, loopcnt, cmpltcnt", "1, 'P', 'R', 2, 5");
  Ins("actloop", p, "actseq, loopcnt, loopmaxcnt", "1, 1, 9");
  Ins("witem", p, "witemseq, actseq, state, loopcnt", "7, 1, 'I', 0");
  Ins("witem", p, "witemseq, actseq, state, loopcnt", "8, 1, 'V', 0");
  Ins("witem", p, "witemseq, actseq, state, loopcnt", "9, 1, 'C', 0");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  std::unique_ptr<CEData> act = Read(eng, "Act", "select * from act" + Where(p));
  ASSERT_EQ(act->MoveToPos(0), 0u);
  std::size_t from = Mark();
  EXPECT_EQ(eng.wIncrementLoopAndCmpltCnt(act.get(), 0), 0u);
  ExpectSteps(from, {});
  EXPECT_STREQ(act->GetDRecordSet()->GetFields()->GetItem("LoopCnt")->GetValue(), "3");
  EXPECT_STREQ(act->GetDRecordSet()->GetFields()->GetItem("CmpltCnt")->GetValue(), "6");
  from = Mark();
  EXPECT_EQ(eng.wIncrementLoopAndCmpltCnt(act.get(), 1), 0u);
  ExpectSteps(from, {"SQL"});
  std::unique_ptr<CEData> loop = Read(eng, "ActLoop", "select * from actloop" + Where(p));
  ASSERT_EQ(loop->MoveToPos(0), 0u);
  from = Mark();
  EXPECT_EQ(eng.wIncrementActLoopLoopCnt(loop.get(), 0), 0u);
  ExpectSteps(from, {"SQL"});
  from = Mark();
  EXPECT_EQ(eng.wSyncWitemLoopCnt(p, 1), 0u);
  ExpectSteps(from, {"Q401766"});
  // Nothing is visible to another session before the commit.
  EXPECT_EQ(Of("loopcnt, cmpltcnt", "act", p), "2|5");
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(Of("loopcnt, cmpltcnt", "act", p), "4|7");
  EXPECT_EQ(Of("loopcnt", "actloop", p), "2");
  EXPECT_EQ(Of("witemseq, loopcnt", "witem", p, "order by witemseq"), "7|4;8|4;9|0");
}

// ---- error marks -----------------------------------------------------------------

// The error tests' instance: process p running, activity 2 (a person
// activity, running since a time) with work items 7 and 8 open and 9
// completed, activity 3 not started, activity 4 (an agent) running without
// a start time.
class RoutingErrors : public EngineRouting {
 protected:
  void ErrorFixture(ULONG p) {
    Ins("procs", p, "state, name", "'R', 'Order'");
    Ins("act", p, "actseq, type, state, orgstate, prestate, startdtime, name",
        "2, 'P', 'R', 'R', 'N', '2026/01/02 03:04:05', 'Approve'");
    Ins("act", p, "actseq, type, state, orgstate, name", "3, 'P', 'N', 'N', 'Later'");
    Ins("act", p, "actseq, type, state, orgstate, name", "4, 'G', 'R', 'R', 'Agent'");
    Ins("witem", p, "witemseq, actseq, state", "7, 2, 'I'");
    Ins("witem", p, "witemseq, actseq, state", "8, 2, 'I'");
    Ins("witem", p, "witemseq, actseq, state", "9, 2, 'C'");
  }
};

// The statements of the marks, after the work item's mark when there is one.
std::vector<std::string> MarkSteps(bool witem) {
  std::vector<std::string> s = {"BEGIN"};
  if (witem) s.push_back("Q401758");
  for (const char* q : {"Q401100", "Q401018", "Q401108", "Q401208", "SP:sp_create_audit", "COMMIT"}) s.push_back(q);
  return s;
}

// Marks of a work item and of an activity (with the start time stamped when
// it had none), each in a committed transaction of its own with its audit
// event; an activity without a row marks nothing.
TEST_F(RoutingErrors, ErrorMarksOfWorkItemsAndActivities) {
  const ULONG p = p_;
  ErrorFixture(p);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  std::size_t from = Mark();
  EXPECT_EQ(eng.wSetErrorOccured(p, 2, 7, nullptr, 4711), 0u);
  ExpectSteps(from, MarkSteps(true));
  EXPECT_EQ(Of("state, preerrstate", "procs", p), "E|R");
  EXPECT_EQ(Of("state, preerrstate, orgstate, prestate, startdtime", "act", p, "and actseq = 2"),
            "E|R|E|R|2026/01/02 03:04:05");
  EXPECT_EQ(Of("witemseq, state, errflag", "witem", p, "order by witemseq"), "7|I|T;8|I|F;9|C|F");
  EXPECT_EQ(Of("objtype, event, actor, actseq, witemseq, eventerrcode, realusrloginid", "auditinfo", p),
            "W|E|" + user_ + "|0|7|4711|router");

  // The activity without a start time gets the request's time; the process
  // stays marked with the state it had before its first mark.
  from = Mark();
  EXPECT_EQ(eng.wSetErrorOccured(p, 4, 0, nullptr, 4712), 0u);
  ExpectSteps(from, {"BEGIN", "Q401100", "SQL", "Q401018", "Q401108", "Q401208", "SP:sp_create_audit", "COMMIT"});
  EXPECT_EQ(Of("state, preerrstate, startdtime", "act", p, "and actseq = 4"),
            std::string("E|R|") + eng.GetSvrTime());
  EXPECT_EQ(Of("state, preerrstate", "procs", p), "E|R");
  EXPECT_EQ(Of("objtype, event, actseq, witemseq, eventerrcode", "auditinfo", p, "and event = 'E' order by execseq"),
            "W|E|0|7|4711;A|E|4|0|4712");

  // No such activity: 1210, logged, rolled back.
  testing::internal::CaptureStdout();
  from = Mark();
  EXPECT_EQ(eng.wSetErrorOccured(p, 55, 8, nullptr, 4713), QZ_NO_SUCH_ENTRY);
  const std::string log = testing::internal::GetCapturedStdout();
  ExpectSteps(from, {"BEGIN", "Q401758", "Q401100", "ROLLBACK"});
  EXPECT_NE(log.find("1210 = QZ_NO_SUCH_ENTRY"), std::string::npos) << log;
  EXPECT_NE(log.find("ulProcID=[" + Decimal(p) + "], ulActSeq=[55]"), std::string::npos) << log;
  EXPECT_EQ(Of("errflag", "witem", p, "and witemseq = 8"), "F");
  EXPECT_EQ(Of("count(*)", "auditinfo", p), "2");
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
}

// Called while the caller's transaction is still open: that transaction is
// rolled back with the refusal (4405) and nothing is marked.
TEST_F(RoutingErrors, ErrorMarkRefusedWhileATransactionIsOpen) {
  const ULONG p = p_;
  ErrorFixture(p);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  ASSERT_EQ(Run(eng, "update act set name = 'changed'" + Where(p)), 0u);
  const std::size_t from = Mark();
  EXPECT_EQ(eng.wSetErrorOccured(p, 2, 0, nullptr, 4711), QZ_ERROR_REOPEN_TRANS);
  ExpectSteps(from, {"ROLLBACK"});
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(Of("name, state", "act", p, "and actseq = 2"), "Approve|R");
  EXPECT_EQ(Of("state", "procs", p), "R");
  EXPECT_EQ(Of("count(*)", "auditinfo", p), "0");
}

// The caller rolls its failed step back, the marks are committed on their
// own, and a later rollback of the caller's next step leaves them: another
// session sees them as soon as the mark returns.
TEST_F(RoutingErrors, ErrorMarksStayAfterTheCallersRollback) {
  const ULONG p = p_;
  ErrorFixture(p);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  ASSERT_EQ(Run(eng, "update act set state = 'C'" + Where(p) + " and actseq = 2"), 0u);
  ASSERT_EQ(eng.EndTrans(QZ_INVALID_VALUE, 0, 0), QZ_INVALID_VALUE);
  ASSERT_EQ(eng.wSetErrorOccured(p, 2, 0, nullptr, 4711), 0u);
  EXPECT_EQ(Of("state", "act", p, "and actseq = 2"), "E");
  EXPECT_EQ(Of("state", "procs", p), "E");
  ASSERT_EQ(eng.BeginTrans(0, 0), 0u);
  ASSERT_EQ(Run(eng, "update act set state = 'C'" + Where(p) + " and actseq = 2"), 0u);
  ASSERT_EQ(Run(eng, "update procs set state = 'R'" + Where(p)), 0u);
  EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  EXPECT_EQ(Of("state, preerrstate", "act", p, "and actseq = 2"), "E|R");
  EXPECT_EQ(Of("state, preerrstate", "procs", p), "E|R");
  EXPECT_EQ(Of("objtype, event, actseq, eventerrcode", "auditinfo", p), "A|E|2|4711");
}

// Clearing: an activity stays marked while another of its open work items
// is in error, and the process while one of its activities is; once none
// is, both return to the states the marks replaced, within the caller's
// transaction (gone with its rollback).
TEST_F(RoutingErrors, RecoveryClearsWhatNoLongerApplies) {
  const ULONG p = p_;
  ErrorFixture(p);
  {
    CQZEng marker(&id_);
    ASSERT_EQ(marker.Start(0, 1, 0), 0u);
    ASSERT_EQ(marker.wSetErrorOccured(p, 2, 7, nullptr, 1), 0u);
    ASSERT_EQ(marker.wSetErrorOccured(p, 2, 8, nullptr, 2), 0u);
    ASSERT_EQ(marker.wSetErrorOccured(p, 4, 0, nullptr, 3), 0u);
    EXPECT_EQ(marker.End(0, 1, 1, -1), 0u);
  }
  struct Step {
    const char* change;  // done on the probe before the recovery
    ULONG actSeq;
    std::vector<std::string> steps;
    const char* act2;
    const char* act4;
    const char* proc;
  } steps[] = {
      // Work item 8 is still open and in error: everything stays.
      {"update witem set state = 'C' where witemseq = 7", 2, {"BEGIN", "Q401760", "Q401112"}, "E|R", "E|R", "E|R"},
      // Activity 2 has no open item in error: its mark goes; activity 4
      // keeps the process marked.
      {"update witem set state = 'D' where witemseq = 8", 2, {"BEGIN", "Q401760", "Q401110", "Q401112"}, "R|-",
       "E|R", "E|R"},
      // The last activity: the process follows in the same transaction.
      {nullptr, 4, {"BEGIN", "Q401760", "Q401110", "Q401112", "Q401020"}, "R|-", "R|-", "R|-"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.actSeq);
    if (st.change != nullptr) Exec(std::string(st.change) + " and svrid = '" + s_ + "' and procid = " + Decimal(p));
    for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
      const std::string act2 = Of("state, preerrstate", "act", p, "and actseq = 2");
      const std::string act4 = Of("state, preerrstate", "act", p, "and actseq = 4");
      const std::string proc = Of("state, preerrstate", "procs", p);
      CQZEng eng(&id_);
      const std::size_t from = Mark();
      ASSERT_EQ(eng.Start(1, 1, 0), 0u);
      EXPECT_EQ(eng.wRecoverErrorOccured(p, st.actSeq, 0), 0u);
      EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
      std::vector<std::string> want = st.steps;
      want.push_back(outcome == 0 ? "COMMIT" : "ROLLBACK");
      ExpectSteps(from, want);
      if (outcome != 0) {
        EXPECT_EQ(Of("state, preerrstate", "act", p, "and actseq = 2"), act2);
        EXPECT_EQ(Of("state, preerrstate", "act", p, "and actseq = 4"), act4);
        EXPECT_EQ(Of("state, preerrstate", "procs", p), proc);
      }
    }
    EXPECT_EQ(Of("state, preerrstate", "act", p, "and actseq = 2"), st.act2);
    EXPECT_EQ(Of("state, preerrstate", "act", p, "and actseq = 4"), st.act4);
    EXPECT_EQ(Of("state, preerrstate", "procs", p), st.proc);
  }
  // The state of the last save follows the state the clear brought back.
  EXPECT_EQ(Of("orgstate, prestate", "act", p, "and actseq = 2"), "R|R");
}

// With the process's mark cleared on its own: the clear waits for the
// caller's commit and runs, counted again, in a committed transaction of
// its own; a rollback of the caller leaves process and activity marked.
// Without an open transaction it runs at once.
TEST_F(RoutingErrors, SeparateProcessClearFollowsTheCallersCommit) {
  const ULONG p = p_;
  ErrorFixture(p);
  CQZEng marker(&id_);
  ASSERT_EQ(marker.Start(0, 1, 0), 0u);
  ASSERT_EQ(marker.wSetErrorOccured(p, 2, 0, nullptr, 1), 0u);
  for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    SCOPED_TRACE(outcome);
    CQZEng eng(&id_);
    const std::size_t from = Mark();
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    EXPECT_EQ(eng.wRecoverErrorOccured(p, 2, 1), 0u);
    ExpectSteps(from, {"BEGIN", "Q401760", "Q401110", "Q401112"});
    // Another session still sees both marks.
    EXPECT_EQ(Of("state", "act", p, "and actseq = 2"), "E");
    EXPECT_EQ(Of("state", "procs", p), "E");
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    if (outcome != 0) {
      ExpectSteps(from, {"BEGIN", "Q401760", "Q401110", "Q401112", "ROLLBACK"});
      EXPECT_EQ(Of("state", "act", p, "and actseq = 2"), "E");
      EXPECT_EQ(Of("state", "procs", p), "E");
    } else {
      ExpectSteps(from, {"BEGIN", "Q401760", "Q401110", "Q401112", "COMMIT", "BEGIN", "Q401112", "Q401020", "COMMIT"});
      EXPECT_EQ(Of("state, preerrstate", "act", p, "and actseq = 2"), "R|-");
      EXPECT_EQ(Of("state, preerrstate", "procs", p), "R|-");
    }
  }
  // Counted again after the commit: an activity marked meanwhile keeps the
  // process marked.
  ASSERT_EQ(marker.wSetErrorOccured(p, 2, 0, nullptr, 1), 0u);
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    EXPECT_EQ(eng.wRecoverErrorOccured(p, 2, 1), 0u);
    ASSERT_EQ(marker.wSetErrorOccured(p, 4, 0, nullptr, 1), 0u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    EXPECT_EQ(Of("actseq, state", "act", p, "and actseq in (2, 4) order by actseq"), "2|R;4|E");
    EXPECT_EQ(Of("state", "procs", p), "E");
  }
  // No transaction open: the process's clear runs at once.
  Exec("update act set state = 'R', preerrstate = null" + Where(p) + " and actseq = 4");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    const std::size_t from = Mark();
    EXPECT_EQ(eng.wRecoverErrorOccured(p, 2, 1), 0u);
    // (A statement outside a transaction is committed at once.)
    ExpectSteps(from, {"Q401760", "Q401110", "COMMIT", "Q401112", "BEGIN", "Q401112", "Q401020", "COMMIT"});
    EXPECT_EQ(Of("state, preerrstate", "procs", p), "R|-");
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  }
  EXPECT_EQ(marker.End(0, 1, 1, -1), 0u);
}

// The error of a failed step: the marks in a transaction of their own, then
// the error boundary event (found by bit 0x100 of the activity's info, or
// without it by counting the activity's error events) in another: the
// event's transition taken into its target, the attached activity's other
// transitions dead; a failing event is rolled back and its code returned
// while the marks stay.
TEST_F(RoutingErrors, ProcessingErrorAndTheBoundaryEvent) {
  const ULONG p = p_;
  ErrorFixture(p);
  Exec("update procs set creator = '" + user_ + "'" + Where(p));
  Ins("act", p, "actseq, type, state, orgstate, name", "5, 'W', 'N', 'N', 'Handler'");
  Ins("trans", p, "transseq, type, state, fromnode, tonode, loopcnt", "20, 'N', 'N', 2, 5, 0");
  Ins("trans", p, "transseq, type, state, fromnode, tonode, loopcnt", "21, 'N', 'N', 2, 3, 0");
  Ins("event", p, "eventseq, actseq, eventtype, tonode, transseq", "1, 2, 'E', 5, 20");
  Ins("event", p, "eventseq, actseq, eventtype", "2, 4, 'T'");
  const std::vector<std::string> marks = MarkSteps(false);
  struct Case {
    ULONG actSeq;
    ULONG* actInfo;
    ULONG target;       // the event's target (99: none such, the event fails)
    bool fails;
    bool taken;         // the event's flow was taken
    const char* trans;  // transitions 20 and 21 afterwards
    const char* acts;   // activities 3 and 5 afterwards
  };
  ULONG withEvent = 0x100 | 0x2, without = 0x200;
  const Case cases[] = {
      // the dead path is committed as it is marked; the failure afterwards
      // undoes the rest
      {2, &withEvent, 99, true, false, "C,D", "N,N"},
      {2, &withEvent, 5, false, true, "C,D", "D,R"},
      {2, &without, 5, false, false, "N,N", "N,N"},
      {2, nullptr, 5, false, true, "C,D", "D,R"},    // an 'E' event row counted
      {4, nullptr, 5, false, false, "N,N", "N,N"},  // a timer event only
  };
  Exec("update act set startdtime = '2026/01/01 00:00:00'" + Where(p));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Exec("update act set state = 'R', preerrstate = null" + Where(p) + " and actseq in (2, 4)");
    Exec("update act set state = 'N'" + Where(p) + " and actseq in (3, 5)");
    Exec("update trans set state = 'N', loopcnt = 0" + Where(p));
    Exec("update procs set state = 'R', preerrstate = null" + Where(p));
    Exec("update event set tonode = " + Decimal(c.target) + Where(p) + " and eventseq = 1");
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    UWORD finished = 0;
    testing::internal::CaptureStdout();
    const std::size_t from = Mark();
    const std::uint32_t rc = eng.wManageProcessingErrorOnActivity(p, c.actSeq, 4711, c.actInfo, &finished);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc != 0, c.fails) << rc;
    std::vector<std::string> want = c.actInfo == nullptr ? std::vector<std::string>{"Q403812"}
                                                         : std::vector<std::string>{};
    want.insert(want.end(), marks.begin(), marks.end());
    if (!c.taken && !c.fails && c.actInfo != nullptr) {
      ExpectSteps(from, want);
    } else {
      std::vector<std::string> got;
      qztest::WaitFor([&] { return (got = Steps(from)).size() > want.size(); }, 5s);
      got.resize(std::min(got.size(), want.size()));
      EXPECT_EQ(got, want);
    }
    // The marks are committed whatever became of the event; an activity in
    // error keeps its state and work items under its event.
    EXPECT_EQ(Of("state", "act", p, "and actseq = " + Decimal(c.actSeq)), "E");
    EXPECT_EQ(Of("state", "procs", p), "E");
    EXPECT_EQ(Of("string_agg(state, ',' order by witemseq)", "witem", p), "I,I,C");
    EXPECT_EQ(Of("string_agg(state, ',' order by transseq)", "trans", p), c.trans);
    EXPECT_EQ(Of("string_agg(state, ',' order by actseq)", "act", p, "and actseq in (3, 5)"), c.acts);
    if (c.fails) {
      EXPECT_NE(log.find("wProcessEventOnTheBorder() = " + Decimal(rc)), std::string::npos) << log;
    }
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  }
  // Marks that cannot be written (no such activity) are the result without
  // an event; with one the event is still tried (and finds no activity).
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  ULONG none = 0;
  EXPECT_EQ(eng.wManageProcessingErrorOnActivity(p, 55, 1, &none, nullptr), QZ_NO_SUCH_ENTRY);
  testing::internal::CaptureStdout();
  EXPECT_NE(eng.wManageProcessingErrorOnActivity(p, 55, 1, &withEvent, nullptr), 0u);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot find the next activity"), std::string::npos);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
}

// The variable that receives an activity's error: the database's error
// text of the connection when there is one, else the code; saved with the
// old-data check, which records the change.
TEST_F(RoutingErrors, ErrorStoredIntoTheEventsVariable) {
  const ULONG p = p_;
  ErrorFixture(p);
  Ins("event", p, "eventseq, actseq, eventtype, rlvntdataseq", "1, 2, 'E', 5");
  Ins("rlvntdata", p, "rlvntdataseq, valuetype, rlvntdataname, value", "4, 'S', 'other', 'x'");
  Ins("rlvntdata", p, "rlvntdataseq, valuetype, rlvntdataname, value", "5, 'S', 'errcode', 'none'");
  Ins("rlvntdata", p, "rlvntdataseq, valuetype, rlvntdataname, value", "6, 'S', 'errtext', 'none'");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  std::size_t from = Mark();
  EXPECT_EQ(eng.wSaveErrorToErrorEvent(p, 2, 5, 4711), 0u);
  ExpectSteps(from, {"Q402238", "Q401016", "Q402200", "SP:sp_create_audit", "SQL"});
  // After a failure of the database the connection holds its text.
  EXPECT_NE(Run(eng, "select no_such_column from procs"), 0u);
  ASSERT_NE(eng.GetErrorMsg(), nullptr);
  EXPECT_EQ(eng.wSaveErrorToErrorEvent(p, 2, 6, 4712), 0u);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(Of("rlvntdataseq, value", "rlvntdata", p, "and rlvntdataseq < 6 order by rlvntdataseq"), "4|x;5|4711");
  const std::string text = Of("value", "rlvntdata", p, "and rlvntdataseq = 6");
  EXPECT_NE(text.find("no_such_column"), std::string::npos) << text;
  EXPECT_EQ(Of("objtype, event, objname, description", "auditinfo", p, "and objname = 'errcode'"),
            "R|M|errcode|[none] >> [4711]");
}

// ---- ad-hoc participant lists ----------------------------------------------------

// After a reject or recall: the flags of the list in query order (largest
// display order first) before and after, with and without option 'B'.
TEST_F(EngineRouting, AdHocUseFlagsAfterRejectOrRecall) {
  struct Row {
    ULONG dispOrder;
    char flag;
  };
  struct Case {
    char rbackOpt;
    std::vector<Row> rows;
    const char* after;
  } cases[] = {
      {'N', {{4, 'T'}, {3, 'T'}, {2, 'F'}, {1, 'F'}}, "FTFF"},  // the first used row is cleared
      {'N', {{4, 'F'}, {3, 'F'}, {2, 'F'}, {1, 'T'}}, "TTTT"},  // the last: the list starts over
      {'N', {{4, 'F'}, {3, 'F'}, {2, 'F'}}, "FFF"},             // none used: nothing changes
      {'B', {{4, 'F'}, {3, 'T'}, {1, 'T'}}, "FFF"},             // 4 - 3 = 1: the next goes too
      {'B', {{4, 'F'}, {3, 'T'}, {2, 'T'}}, "FFT"},             // 4 - 3 != 2
      {'B', {{1, 'T'}}, "T"},                                   // one row: the option does nothing
      {'B', {{4, 'F'}, {3, 'F'}, {1, 'T'}}, "TTT"},             // cleared on the last row: no next row
      {'B', {{4, 'F'}, {3, 'F'}, {1, 'F'}}, "FFF"},             // none used, ends on the last row
  };
  const ULONG p = p_;
  Ins("procs", p, "state", "'R'");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ULONG act = 10 + i;
    Ins("act", p, "actseq, type, state, rbackopt", Decimal(act) + ", 'R', 'R', '" + cases[i].rbackOpt + "'");
    ULONG seq = 1;
    for (const Row& r : cases[i].rows) {
      Ins("prtcp", p, "actseq, prtcpseq, type, prtcp, disporder, useflag",
          Decimal(act) + ", " + Decimal(seq++) + ", 'U', '" + user_ + "', " + Decimal(r.dispOrder) + ", '" + r.flag +
              "'");
    }
  }
  auto flags = [&](ULONG act) {
    std::string out;
    for (char c : Of("useflag", "prtcp", p, "and actseq = " + Decimal(act) + " order by disporder desc")) {
      if (c != ';') out += c;
    }
    return out;
  };
  for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      const ULONG act = 10 + i;
      CEData actRow(&eng, "Act");
      ASSERT_EQ(actRow.GetRecord(401100, s_.c_str(), Decimal(p).c_str(), Decimal(act).c_str(), nullptr), 0u);
      ASSERT_EQ(actRow.MoveToPos(0), 0u);
      const std::size_t from = Mark();
      EXPECT_EQ(eng.wResetAdHocLastCmpltPrtcpUseFlag(p, act, &actRow), 0u);
      const std::vector<std::string> steps = Steps(from);
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps[0], "Q401626");
    }
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      std::string before;
      for (const Row& r : cases[i].rows) before += r.flag;
      EXPECT_EQ(flags(10 + i), outcome == 0 ? cases[i].after : before) << "case " << i;
    }
  }
}

// The completing member (the latest used participant, with option 'B' the
// two latest), the initiator's rows and the reset of the list.
TEST_F(EngineRouting, AdHocCompletingUserInitiatorAndReset) {
  const ULONG p = p_;
  Ins("procs", p, "state, creator, creatorname", "'R', '" + resp_ + "', 'Ivy Initiator'");
  for (ULONG act : {1, 2}) {
    Ins("prtcp", p, "actseq, prtcpseq, type, prtcp, disporder, useflag",
        Decimal(act) + ", 1, 'U', 'A000000001', 1, 'T'");
    Ins("prtcp", p, "actseq, prtcpseq, type, prtcp, disporder, useflag",
        Decimal(act) + ", 2, 'U', 'A000000002', 2, 'T'");
    Ins("prtcp", p, "actseq, prtcpseq, type, prtcp, disporder, useflag", Decimal(act) + ", 3, 'U', null, 3, 'F'");
    Ins("prtcp", p, "actseq, prtcpseq, type, prtcp, disporder, useflag", Decimal(act) + ", 4, 'D', null, 4, 'F'");
  }
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  std::size_t from = Mark();
  EXPECT_EQ(eng.wSetAdHocCmpltUsr(p, 1, 'N'), 0u);
  EXPECT_EQ(eng.wSetAdHocCmpltUsr(p, 2, 'B'), 0u);
  EXPECT_EQ(eng.wSetAdHocInitiatorToUser(p, 1), 0u);
  ExpectSteps(from, {"SP:sp_set_adhoc_cmpltusr", "SP:sp_set_adhoc_cmpltusr", "Q401612"});
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  const std::string u = user_;
  EXPECT_EQ(Of("actseq, prtcpseq, type, prtcp, prtcpname, useflag, cmpltusr", "prtcp", p, "order by actseq, prtcpseq"),
            "1|1|U|A000000001|-|T|-;1|2|U|A000000002|-|T|" + u + ";1|3|U|" + resp_ + "|Ivy Initiator|F|-;1|4|D|-|-|F|-;" +
                "2|1|U|A000000001|-|T|" + u + ";2|2|U|A000000002|-|T|" + u + ";2|3|U|-|-|F|-;2|4|D|-|-|F|-");
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  from = Mark();
  EXPECT_EQ(eng.wResetAdHocPrtcpUseFlag(p, 2), 0u);
  ExpectSteps(from, {"Q401614"});
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(Of("actseq, useflag, cmpltusr", "prtcp", p, "and actseq = 2 order by prtcpseq"),
            "2|F|-;2|F|-;2|F|-;2|F|-");
  EXPECT_EQ(Of("count(*)", "prtcp", p, "and actseq = 1 and useflag = 'T'"), "2");
}

// ---- versions, the activity lock, the overdue state --------------------------------

// An engine test driver running in a process of its own (its output in a
// file), waited for with a time-out and killed when it runs beyond it.
class Driver {
 public:
  Driver(const std::string& dir, const std::vector<std::string>& args) : out_(dir + "/driver." + Decimal(++n_) + ".out") {
    std::vector<std::string> argv = {qztest::BinDir() + "/engine_driver"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      ::execv(v[0], v.data());
      ::_exit(127);
    }
  }
  ~Driver() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Whether it ended within the limit (then its exit status is kept).
  bool Ended(std::chrono::milliseconds limit) {
    qztest::WaitFor([&] { return done_ || (done_ = ::waitpid(pid_, &status_, WNOHANG) == pid_); }, limit);
    return done_;
  }
  std::string Output() const { return qztest::ReadFile(out_); }
  // The codes of its "call" and "end" lines, e.g. "call 0;end 0".
  std::string Results() const {
    std::istringstream in(Output());
    std::string line, out;
    while (std::getline(in, line)) {
      if (line.rfind("call ", 0) == 0 || line.rfind("end ", 0) == 0) out += (out.empty() ? "" : ";") + line;
    }
    return out;
  }

 private:
  static inline int n_ = 0;
  std::string out_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// Version checks (0 switches them off), the raise of an instance's version
// committed at once, and the codes and lines of a conflict.
TEST_F(EngineRouting, VersionChecksAndRaise) {
  const ULONG p = p_, d = p_ + 1;
  Ins("procs", p, "state, ver", "'R', 3");
  Exec("insert into procdef (svrid, procdefid, ver) values ('" + s_ + "', " + Decimal(d) + ", 5)");
  struct Case {
    bool def;
    ULONG ver;
    std::uint32_t rc;
    std::vector<std::string> steps;
  } cases[] = {
      {false, 0, 0, {}},
      {false, 2, QZ_ERROR_PROCESS_MODIFY_CONFLICT, {"Q401026"}},
      {false, 4, QZ_ERROR_PROCESS_MODIFY_CONFLICT, {"Q401026"}},
      {false, 3, 0, {"Q401026"}},
      {true, 0, 0, {}},
      {true, 4, QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT, {"Q400208"}},
      {true, 5, 0, {"Q400208"}},
  };
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.def) + " " + Decimal(c.ver));
    testing::internal::CaptureStdout();
    const std::size_t from = Mark();
    EXPECT_EQ(c.def ? eng.wCheckProcDefVer(d, c.ver) : eng.wCheckProcVer(p, c.ver), c.rc);
    const std::string log = testing::internal::GetCapturedStdout();
    ExpectSteps(from, c.steps);
    if (c.rc != 0) {
      EXPECT_NE(log.find(Decimal(c.rc) + " = " + QZErrorName(c.rc)), std::string::npos) << log;
    }
  }
  // The raise commits at once and the caller's transaction goes on: the
  // raise stays whether the caller then rolls back or commits.
  for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    if (outcome == 0) {
      ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    }
    const std::size_t from = Mark();
    EXPECT_EQ(eng.wIncrementProcVer(p), 0u);
    ExpectSteps(from, {"Q401002", "COMMIT", "BEGIN"});
    EXPECT_EQ(Of("ver", "procs", p), outcome != 0 ? "4" : "5");
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
  }
  EXPECT_EQ(Of("ver, modifydtime", "procs", p), std::string("5|") + eng.GetSvrTime());
  EXPECT_EQ(ProbeRows("select ver from procdef where svrid = '" + s_ + "' and procdefid = " + Decimal(d)), "5");
}

// Across two sessions: the raise is committed when it returns, so another
// writer's check with the version read before is refused at once (it does
// not wait for the caller's transaction), the new version passes, and the
// caller's rollback keeps the raise.
TEST_F(EngineRouting, StaleVersionRefusedAcrossSessions) {
  const ULONG p = p_;
  Ins("procs", p, "state, ver", "'R', 3");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  ASSERT_EQ(eng.wIncrementProcVer(p), 0u);
  Driver stale(dir_.path(), {"-s", s_, "-u", user_, "CheckProcVer", Decimal(p), "3"});
  ASSERT_TRUE(stale.Ended(30s)) << stale.Output();
  EXPECT_EQ(stale.Results(), "call 4009;end 4009") << stale.Output();
  EXPECT_NE(stale.Output().find("4009 = QZ_ERROR_PROCESS_MODIFY_CONFLICT"), std::string::npos);
  EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  Driver current(dir_.path(), {"-s", s_, "-u", user_, "CheckProcVer", Decimal(p), "4"});
  ASSERT_TRUE(current.Ended(30s)) << current.Output();
  EXPECT_EQ(current.Results(), "call 0;end 0") << current.Output();
}

// The lock of all activities holds a second transaction until the first
// ends (the test gives up, and kills the second, after a time-out).
TEST_F(EngineRouting, ActivityLockHoldsASecondTransaction) {
  const ULONG p = p_;
  Ins("procs", p, "state", "'R'");
  Ins("act", p, "actseq, type, state", "1, 'P', 'R'");
  Ins("act", p, "actseq, type, state", "2, 'P', 'N'");
  for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    SCOPED_TRACE(outcome);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    const std::size_t from = Mark();
    ASSERT_EQ(eng.wLockAllAct(p), 0u);
    ExpectSteps(from, {"Q401106"});
    Driver second(dir_.path(), {"-s", s_, "-u", user_, "LockAllAct", Decimal(p)});
    EXPECT_TRUE(WaitsForALock(401106)) << second.Output();
    EXPECT_FALSE(second.Ended(0ms)) << second.Output();
    EXPECT_EQ(second.Results(), "") << second.Output();
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    ASSERT_TRUE(second.Ended(30s)) << second.Output();
    EXPECT_EQ(second.Results(), "call 0;end 0") << second.Output();
  }
  // The lock changes nothing.
  EXPECT_EQ(Of("actseq, state", "act", p, "order by actseq"), "1|R;2|N");
}

// The overdue state set up afresh from the deadline times as they stand:
// running activities and open work items past their deadline become 'V',
// overdue ones no longer past it run again; other states and other
// instances stay.
TEST_F(EngineRouting, OverdueStateFromTheDeadlines) {
  const ULONG p = p_, other = p_ + 1;
  const std::string past = "'2001/01/01 00:00:00'", ahead = "'2999/01/01 00:00:00'";
  struct Row {
    const char* table;
    const char* state;
    std::string deadline;
    const char* started;
    const char* after;
  } rows[] = {
      {"act", "R", past, nullptr, "V"},   {"act", "R", ahead, nullptr, "R"},  {"act", "R", "null", nullptr, "R"},
      {"act", "V", "null", nullptr, "R"}, {"act", "V", ahead, nullptr, "R"},  {"act", "V", past, nullptr, "V"},
      {"act", "C", past, nullptr, "C"},   {"act", "W", past, nullptr, "W"},   {"witem", "I", past, nullptr, "V"},
      {"witem", "P", past, nullptr, "V"}, {"witem", "R", ahead, nullptr, "R"}, {"witem", "V", ahead, "'x'", "R"},
      {"witem", "V", "null", nullptr, "I"}, {"witem", "V", past, nullptr, "V"}, {"witem", "C", past, nullptr, "C"},
  };
  for (ULONG proc : {p, other}) {
    Ins("procs", proc, "state", "'R'");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const Row& r = rows[i];
      const std::string values = Decimal(i + 1) + ", '" + r.state + "', " + r.deadline;
      if (std::strcmp(r.table, "act") == 0) {
        Ins("act", proc, "actseq, type, state, deadlinedtime", Decimal(i + 1) + ", 'P', '" + r.state + "', " + r.deadline);
      } else {
        Ins("witem", proc, "witemseq, state, deadlinedtime, startdtime",
            values + ", " + (r.started != nullptr ? "'2001/01/01 00:00:00'" : "null"));
      }
    }
  }
  auto states = [&](ULONG proc) {
    return Of("state", "act", proc, "order by actseq") + "/" + Of("state", "witem", proc, "order by witemseq");
  };
  const std::string before = states(other);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  const std::size_t from = Mark();
  EXPECT_EQ(eng.wInitOverdueState(p), 0u);
  ExpectSteps(from, {"SP:sp_init_overdue"});
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  std::string want, wantItems;
  for (const Row& r : rows) {
    std::string& w = std::strcmp(r.table, "act") == 0 ? want : wantItems;
    w += (w.empty() ? "" : ";") + std::string(r.after);
  }
  EXPECT_EQ(states(p), want + "/" + wantItems);
  EXPECT_EQ(states(other), before);
}

// ---- change propagation ------------------------------------------------------------

// Which changed rows restart which live activities: by table, changed
// field and the activity's state in the instance; entries accumulate over
// the tables and an activity is listed once.
TEST_F(EngineRouting, RestartRulesOfChangePropagation) {
  const ULONG p = p_;
  Ins("procs", p, "state", "'R'");
  // The instance's activities: sequence, type, state.
  const char* acts[][3] = {{"1", "P", "R"}, {"2", "B", "W"}, {"3", "P", "C"}, {"4", "P", "N"},
                           {"5", "R", "E"}, {"6", "P", "S"}, {"7", "P", "V"}};
  for (const auto& a : acts) {
    Ins("act", p, "actseq, type, state, transtype, respseq, dscpt, name",
        std::string(a[0]) + ", '" + a[1] + "', '" + a[2] + "', 'N', 0, 'd', 'n'");
  }
  Ins("trans", p, "transseq, fromnode, tonode", "1, 1, 2");
  Ins("actapp", p, "actseq, actappseq", "1, 1");
  Ins("prtcp", p, "actseq, prtcpseq, type", "1, 1, 'U'");
  Ins("event", p, "eventseq, actseq, eventtype", "1, 5, 'E'");
  Ins("actloop", p, "actseq", "7");
  Ins("param", p, "actseq, paramseq", "6, 1");
  Ins("excpt", p, "excptseq, actseq", "1, 6");
  Ins("event", p, "eventseq, actseq, eventtype", "2, 99, 'T'");  // an activity the instance lacks
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  std::unique_ptr<CEData> instance = Read(eng, "Act", "select * from act" + Where(p) + " order by actseq");
  // The changed copy of the Act rows, edited in memory.
  std::unique_ptr<CEData> changed = Read(eng, "Act", "select * from act" + Where(p) + " order by actseq");
  auto row = [&](ULONG actSeq) {
    EXPECT_EQ(changed->MoveToPos(actSeq - 1), 0u);
    return changed.get();
  };
  row(1)->ModRecordByCurPos(0, "Dscpt", "only the description", nullptr);  // 1: no restart
  // 2: a new transition type; its row carries 'N' as the definition has it.
  row(2)->FillData("State", "N", 0);
  row(2)->ModRecordByCurPos(0, "TransType", "S", nullptr);
  row(3)->ModRecordByCurPos(0, "Name", "done already", nullptr);  // 3: completed
  row(4)->ModRecordByCurPos(0, "Name", "not started", nullptr);   // 4: not started
  // 7: a new responsible participant; the copy's state and type are taken
  // from the instance.
  row(7)->FillData("State", "N", 0);
  row(7)->FillData("Type", "X", 0);
  row(7)->ModRecordByCurPos(0, "RespSeq", "3", nullptr);
  // A new activity 9, judged by its own row.
  ASSERT_EQ(changed->GetDRecordSet()->AddNew(), 0u);
  ASSERT_EQ(changed->ModRecordByCurPos(0, "ActSeq", "9", "Type", "G", "State", "R", "Name", "new", nullptr), 0u);

  VY_RESTART_ACT* list = nullptr;
  ULONG count = 0;
  auto listed = [&]() {
    std::string out;
    for (ULONG i = 0; i < count; ++i) {
      out += (out.empty() ? "" : ";") + Decimal(list[i].ulActSeq) + list[i].bType + list[i].bState + list[i].bTransType;
    }
    return out;
  };
  struct Step {
    const char* table;
    const char* sql;  // the changed rows (null: the edited Act rows)
    std::uint32_t rc;
    const char* list;  // the whole list after the step
  } steps[] = {
      {"Act", nullptr, 0, "2BWS;7PVN;9GRN"},
      {"Trans", "select * from trans", 0, "2BWS;7PVN;9GRN"},    // its FromNode 1 runs: no check
      {"Prtcp", "select * from prtcp", 0, "2BWS;7PVN;9GRN;1PRN"},
      {"ActApp", "select * from actapp", 0, "2BWS;7PVN;9GRN;1PRN"},  // activity 1 once
      {"Param", "select * from param", 0, "2BWS;7PVN;9GRN;1PRN"},
      {"Excpt", "select * from excpt", 0, "2BWS;7PVN;9GRN;1PRN"},
      {"Event", "select * from event", 0, "2BWS;7PVN;9GRN;1PRN;5REN"},  // 99 skipped
      {"ActLoop", "select * from actloop", 0, "2BWS;7PVN;9GRN;1PRN;5REN"},
      // A table whose rows name no activity: the failed read ends the call,
      // the entries before it stay.
      {"Cond", "select 1 as condseq", QZ_ERROR_INVALID_FIELD_NAME, "2BWS;7PVN;9GRN;1PRN;5REN"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.table);
    std::unique_ptr<CEData> rows;
    CEData* set = changed.get();
    if (st.sql != nullptr) {
      std::string sql = st.sql;
      if (std::strstr(st.sql, " from ") != nullptr) sql += Where(p);
      rows = Read(eng, st.table, sql);
      set = rows.get();
    }
    EXPECT_EQ(eng.wCheckIfChangePropagationIsPossible(nullptr, p, instance.get(), set, &list, &count), st.rc);
    EXPECT_EQ(listed(), st.list);
  }
  // The row with the new responsible participant carries the instance's
  // state and type; the others keep theirs.
  EXPECT_STREQ(row(7)->GetDRecordSet()->GetFields()->GetItem("State")->GetValue(), "V");
  EXPECT_STREQ(row(7)->GetDRecordSet()->GetFields()->GetItem("Type")->GetValue(), "P");
  EXPECT_STREQ(row(2)->GetDRecordSet()->GetFields()->GetItem("State")->GetValue(), "N");
  VyFree(list);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
}

// The notice to the responsible participant (the first user of activity
// 1) reaches a logged-in receiver only after a commit; an instance without
// one queues nothing.
TEST_F(EngineRouting, ResponsibleParticipantNoticeAfterCommit) {
  NotyListener& l = Listener();
  const ULONG p = p_, nobody = p_ + 1, group = p_ + 2;
  Exec("insert into member (memberid, name, deptname, jobtitlename) values ('" + user_ +
       "', 'Cy Creator', 'Ops', 'Lead')");
  Exec("insert into usrsession (memberid, device, sessionkey, ipaddr) values ('" + resp_ + "', 'D', 'k" + resp_ +
       "', '127.0.0.1')");
  for (ULONG proc : {p, nobody, group}) {
    Ins("procs", proc, "state, name, creator", "'R', 'Order " + Decimal(proc) + "', '" + user_ + "'");
  }
  Exec("insert into member (memberid, name, type, state) values ('" + resp_ + "', 'Rae Responsible', 'U', 'N')");
  // The first participant row of activity 1 names the responsible
  // participant; later rows and other activities do not count.
  Ins("prtcp", p, "actseq, prtcpseq, type, assignrule, prtcp, disporder", "1, 1, 'U', 'O', '" + resp_ + "', 1");
  Ins("prtcp", p, "actseq, prtcpseq, type, assignrule, prtcp, disporder", "1, 2, 'D', 'A', 'D000000001', 2");
  Ins("prtcp", p, "actseq, prtcpseq, type, assignrule, prtcp, disporder", "2, 1, 'U', 'O', 'A000000001', 0");
  // A group without members resolves to nobody.
  Ins("prtcp", group, "actseq, prtcpseq, type, assignrule, prtcp", "1, 1, 'G', 'A', 'N" + resp_.substr(1) + "'");
  for (const std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    SCOPED_TRACE(outcome);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    const std::size_t from = Mark();
    EXPECT_EQ(eng.wSendNotifyToResponsiblePrtcp(p), 0u);
    // The process, the participant rows, the responsible member's fill,
    // then the notice's member read.
    ExpectSteps(from, {"Q401000", "Q401601", "Q400000", "Q400000"});
    EXPECT_TRUE(l.Records(0).empty()) << "nothing before the outcome";
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    qzeng::DrainAfterCommitWork();
    const std::vector<VYNT_WORKFLOW> got = l.Records(outcome == 0 ? 1 : 0);
    ASSERT_EQ(got.size(), outcome == 0 ? 1u : 0u);
    if (outcome == 0) {
      const VYNT_WORKFLOW& r = got[0];
      EXPECT_EQ(r.uwPersonType, QZ_NOTY_PERSON_TYPE);
      EXPECT_EQ(r.uwNotyType, 1092);
      EXPECT_STREQ(r.szSvrID, s_.c_str());
      EXPECT_STREQ(r.szSvrName, "Routing Test");
      EXPECT_EQ(r.ulProcID, p);
      EXPECT_EQ(r.ulActSeq, 0u);
      EXPECT_EQ(r.ulWitemSeq, 0u);
      EXPECT_STREQ(r.szProcName, ("Order " + Decimal(p)).c_str());
      EXPECT_STREQ(r.szCreatorName, "Cy Creator");
      EXPECT_EQ(r.bReceiverType, 'U');
      EXPECT_STREQ(r.szReceiverID, resp_.c_str());
      EXPECT_STREQ(r.szDTime, eng.GetSvrTime());
    }
  }
  // Nobody responsible (no row; a group without members):
  // 0 and nothing queued. No such process: 4000.
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  EXPECT_EQ(eng.wSendNotifyToResponsiblePrtcp(nobody), 0u);
  EXPECT_EQ(eng.wSendNotifyToResponsiblePrtcp(group), 0u);
  EXPECT_EQ(eng.wSendNotifyToResponsiblePrtcp(p_ + 9), QZ_ERROR_INVALID_MSGID);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_TRUE(l.Records(0).empty());
}

}  // namespace
