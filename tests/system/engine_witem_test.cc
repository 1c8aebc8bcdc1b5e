// Work items on the real adapter and PostgreSQL: the guard, creation with
// participants, forms, deadlines and creation mail, completion at once,
// partially and through the queue, the activity decision and comments.
// Each instance is written row by row into a schema of this test that the
// adapter's sessions see first.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/queue_file.h"
#include "server/engine/workitem/witem_util.h"
#include "server/engineservice/eng_handlers.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"
#include "engine_racers.h"
#include "smtp_sink_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";  // Ada
constexpr const char* kBob = "0000000042";
constexpr const char* kCy = "0000000043";
constexpr ULONG kFldrID = 31;

const char* const kTables[] = {"procs",   "act",      "trans",    "actloop", "prtcp",     "witem",     "witemapp",
                               "witemti", "event",    "deadline", "member",  "fldrlist",      "fldrmemberlist",  "fldrmanagerlist",
                               "id",      "rlvntdata", "attach",  "cmnt",    "cond",      "excpt",     "usrgrpprtcp", "auditinfo", "actapp", "procapp",   "mdata",     "queuewitem"};

// An engine object whose TransDiv switch the test sets.
class TestEng : public CQZEng {
 public:
  explicit TestEng(const VY_CONNDATA* id, UWORD transDiv = 1) : CQZEng(id) { m_uwTransDivFlag = transDiv; }
};

// The SMTP sink as a child process; its port is read from its first line.
class SmtpSink {
 public:
  explicit SmtpSink(int count) {
    pid_ = qztest::StartSmtpSink(dir_.path(), {"--count", std::to_string(count)}, &port_);
  }
  ~SmtpSink() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  // The message of session n once it is complete ("" when none came).
  std::string Message(int n, std::chrono::milliseconds wait) const {
    const std::string f = dir_.file("message-" + std::to_string(n) + ".eml");
    qztest::WaitFor([&] { return fs::exists(f); }, wait);
    return fs::exists(f) ? qztest::ReadFile(f) : "";
  }

 private:
  qztest::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A field of the current row as text (trailing blanks dropped).
std::string Str(CEData& d, const char* field) {
  char* v = nullptr;
  if (d.GetFData(field, &v) != 0) return "<none>";
  std::string s = v != nullptr ? v : "";
  VyFree(v);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class EngineWitemTest : public AdapterDaemonTest {
 protected:
  EngineWitemTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    Launch("");
  }

  // The schema, the daemon (server.ini gets extraIni) and the blank files.
  void Launch(const std::string& extraIni) {
    EnterProgramDir();
    schema_ = "qzt_witem_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptid, email) VALUES ('" + kUsrID +
         "', 'Ada', 'U', 'N', 'D1', 'Ada@Example.com'), ('" + kBob + "', 'Bob', 'U', 'N', 'D1', ''), ('" + kCy +
         "', 'Cy', 'U', 'N', 'D2', 'cy@example.com')");
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", 'F', 'f', 0)");
    for (const char* who : {kUsrID, kBob}) {
      Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID +
           "', " + std::to_string(kFldrID) + ", '" + who + "', 'U', " +
           std::to_string(who == kUsrID ? (0x8000 | 0x800 | 0x100) : 0x8000) + ")");
    }
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" + dir_.file("queue") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=12\n" + extraIni,
                 {"-c", "12"});
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("home/queue"));
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Witem Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    me.Status = 'A';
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
  static std::string N(ULONG n) { return std::to_string(n); }
  void Proc(ULONG proc, const char* state = "R") {
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, instfldrid, archivefldrid, creator, urgent) " +
         "VALUES ('" + kSvrID + "', " + N(proc) + ", 'p', '" + state + "', " + N(kFldrID) + ", " + N(kFldrID) +
         ", '" + kUsrID + "', 'T')");
  }
  // One activity; more: further "column = value" pairs of an update.
  void Act(ULONG proc, ULONG seq, const char* type, const char* state, const std::string& more = "") {
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) " +
         "VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", 'a" + N(seq) + "', '" + type + "', '" + state +
         "', '" + state + "', 'A', 'N')");
    if (!more.empty()) {
      Exec("UPDATE " + In("act") + " SET " + more + " WHERE procid = " + N(proc) + " AND actseq = " + N(seq));
    }
  }
  void Trans(ULONG proc, ULONG seq, ULONG from, ULONG to) {
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) " +
         "VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", 'N', 'N', " + N(from) + ", " + N(to) + ", 0)");
  }
  // A participant definition row.
  void Prtcp(ULONG proc, ULONG act, ULONG seq, const char* type, const std::string& who, const char* rule = "O",
             ULONG dispOrder = 0, const char* useFlag = "F") {
    Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp, disporder, " +
         "useflag) VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(act) + ", " + N(seq) + ", '" + type + "', '" +
         rule + "', '" + who + "', " + N(dispOrder) + ", '" + useFlag + "')");
  }
  // A work item; more as for Act.
  void Witem(ULONG proc, ULONG seq, ULONG act, const char* state, const std::string& more = "") {
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) " +
         "VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", " + N(act) + ", '" + state + "', '" + kUsrID +
         "', 'U', '0000000000')");
    if (!more.empty()) {
      Exec("UPDATE " + In("witem") + " SET " + more + " WHERE procid = " + N(proc) + " AND witemseq = " + N(seq));
    }
  }
  void App(ULONG proc, ULONG act, ULONG seq, const char* option, ULONG procAppSeq, ULONG appID) {
    Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq, initoption, procappseq, appver, " +
         "appsvrid, appid) VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(act) + ", " + N(seq) + ", '" + option +
         "', " + N(procAppSeq) + ", 3, '" + kSvrID + "', " + N(appID) + ")");
  }
  // An earlier form of the process.
  void Form(ULONG proc, ULONG witem, ULONG seq, ULONG mapID, ULONG procAppSeq, ULONG appID, const char* prtcp) {
    Exec("INSERT INTO " + In("witemapp") + " (svrid, procid, witemseq, witemappseq, mapid, procappseq, appsvrid, " +
         "appid, appver, prtcp, prtcpname, pkitype) VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(witem) + ", " +
         N(seq) + ", " + N(mapID) + ", " + N(procAppSeq) + ", '" + kSvrID + "', " + N(appID) + ", 9, '" + prtcp +
         "', 'n" + prtcp + "', 'S')");
  }
  std::string Of(const std::string& sql) { return ProbeRows(sql); }
  std::string Items(ULONG proc, const std::string& cols = "witemseq, actseq, state, prtcp") {
    return Of("SELECT " + cols + " FROM " + In("witem") + " WHERE procid = " + N(proc) + " ORDER BY witemseq");
  }

  // The guard in a transaction of its own (rolled back).
  std::uint32_t Guard(ULONG proc, ULONG witem) {
    TestEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u);
    const std::uint32_t rc = eng.wCheckWitemState(proc, 0, witem, nullptr);
    eng.End(QZ_ERROR_IGNORE_ERROR_CODE, 0, 1, -1);
    return rc;
  }

  // wCreateWitem on the activity in a unit of its own; endCode 0 commits,
  // another code rolls back after a successful creation.
  std::uint32_t Create(ULONG proc, ULONG act, char kind, std::uint32_t endCode = 0) {
    TestEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 2), 0u);
    CEData procRS(&eng, "Procs"), actRS(&eng, "Act");
    EXPECT_EQ(procRS.GetRecord(qzq::QUERY_ENG_GET_PROCS, kSvrID, N(proc).c_str(), nullptr), 0u);
    EXPECT_EQ(actRS.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, kSvrID, N(proc).c_str(), nullptr), 0u);
    VY_PROCARG arg{};
    arg.uwCmpltBy = 1;
    arg.ulProcID = proc;
    arg.ulActSeq = act;
    arg.lpcEDataProc = &procRS;
    arg.lpcEDataAct = &actRS;
    std::uint32_t rc = eng.wCreateWitem(&arg, kind);
    eng.End(rc != 0 ? rc : endCode, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  // A completion request of one work item.
  static VY_WITEMCMPLT Request(ULONG proc, ULONG act, ULONG witem, std::uint32_t mode = ID_WITEM_CMPLT,
                               ULONG response = 0) {
    VY_WITEMCMPLT r{};
    r.ulProcID = proc;
    r.ulActSeq = act;
    r.ulWitemSeq = witem;
    r.ulCmpltMode = mode;
    r.ulResponse = response;
    return r;
  }
  // The client command as a member (Ada unless named).
  std::uint32_t Complete(VY_WITEMCMPLT r, const char* member = kUsrID, UWORD transDiv = 1) {
    VY_CONNDATA id = id_;
    std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", member);
    TestEng eng(&id, transDiv);
    const std::uint32_t rc = eng.CompleteWitem(&r);
    qzeng::DrainAfterCommitWork();
    return rc;
  }
  // The mark a command layer sets before a synchronous completion.
  std::uint32_t Mark(ULONG proc, ULONG act, ULONG witem) {
    TestEng eng(&id_);
    VY_WITEMCMPLT r = Request(proc, act, witem);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u);
    return eng.End(eng.wAsyncCompleteWitem(&r), 1, 1, -1);
  }
  // A person activity 'seq' with one open item per member.
  void PersonWithItems(ULONG proc, ULONG act, std::initializer_list<const char*> members, const std::string& more = "") {
    Act(proc, act, "P", "R", more);
    ULONG seq = act * 10;
    ULONG prtcp = 0;
    for (const char* m : members) {
      Prtcp(proc, act, ++prtcp, "U", m);
      Witem(proc, ++seq, act, "I", std::string("prtcp = '") + m + "'");
    }
  }

  // A record-set file of the table with rows of column, value pairs (status
  // add; a row ending in "!update" is a changed row), under the test
  // directory.
  std::string RowsFile(const char* table, const std::vector<std::vector<std::string>>& rows, const std::string& name) {
    CDConnection c;
    EXPECT_EQ(c.OpenSession(nullptr), 0u);
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(c.Execute((std::string("select * from ") + table + " where 1 = 0").c_str(), &n, &rs), 0u);
    CEData data(nullptr, table);
    data.SetDRecordSet(rs);
    for (const auto& row : rows) {
      EXPECT_EQ(rs->AddNew(), 0u);
      for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
        EXPECT_EQ(data.ModRecordByCurPos(0, row[i].c_str(), row[i + 1].c_str(), nullptr), 0u) << row[i];
      }
      if (row.size() % 2 == 1) {
        EXPECT_EQ(rs->SetCurrentStatus(qgEditUpdate), 0u);  // "!update"
      }
    }
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    c.CloseSession();
    const std::string out = dir_.file(name);
    fs::rename(saved, out);
    return out;
  }
  std::string Text(const std::string& name, const std::string& body) {
    const std::string path = dir_.file(name);
    qztest::WriteFile(path, body);
    return path;
  }
  // The request of a work-item queue row's 23 values, as the queue-table
  // worker rebuilds it (the statement list points into the values).
  static VY_WITEMCMPLT RowRequest(std::vector<std::string>& v) {
    VY_WITEMCMPLT r{};
    auto put = [](char* field, std::size_t width, const std::string& s) { std::snprintf(field, width, "%s", s.c_str()); };
    auto num = [](const std::string& s) { return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); };
    put(r.szQID, sizeof r.szQID, v[0]);
    r.ulQueueSeq = num(v[1]);
    put(r.szSvrTime, sizeof r.szSvrTime, v[3]);
    put(r.szSessionInfo, sizeof r.szSessionInfo, v[4]);
    put(r.szUsrID, sizeof r.szUsrID, v[5]);
    put(r.szSvrID, sizeof r.szSvrID, v[6]);
    r.ulProcID = num(v[7]);
    r.ulActSeq = num(v[8]);
    r.ulWitemSeq = num(v[9]);
    r.ulResponse = num(v[10]);
    r.ulCmpltMode = num(v[11]);
    r.ulWitemAppFileCnt = num(v[12]);
    put(r.szRSWitemAppFile, sizeof r.szRSWitemAppFile, v[13]);
    r.ulAttachFileCnt = num(v[14]);
    put(r.szRSAttachFile, sizeof r.szRSAttachFile, v[15]);
    put(r.szSubProcFile, sizeof r.szSubProcFile, v[16]);
    put(r.szRepSignFile, sizeof r.szRepSignFile, v[17]);
    put(r.szRSCmntFile, sizeof r.szRSCmntFile, v[18]);
    r.szExecSql = v[20].empty() ? nullptr : v[20].data();
    r.ulWFileNameCnt = num(v[21]);
    put(r.szRSRlvntDataFile, sizeof r.szRSRlvntDataFile, v[22]);
    return r;
  }
  std::vector<std::string> QueueFiles() {
    std::vector<std::string> files;
    if (!fs::exists(dir_.file("queue"))) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file("queue"))) {
      if (e.path().extension() == ".qdf") files.push_back(e.path().string());
    }
    return files;
  }

  std::string schema_;
  VY_CONNDATA id_;
};

// ---- the guard ---------------------------------------------------------------------

// State x check-out holder -> code; a refusal changes nothing.
TEST_F(EngineWitemTest, GuardTable) {
  struct Case {
    const char* state;
    const char* holder;  // "" free
    std::uint32_t rc;
  } cases[] = {
      {"I", "", 0},
      {"R", kUsrID, 0},
      {"P", "", 0},
      {"V", kBob, QZ_ERROR_ALREADY_CHECKOUT},
      {"I", "0000000099", QZ_ERROR_INVALID_PRTCP},  // holder without a member row: its lookup's code
      {"C", kBob, QZ_ERROR_ALREADY_PROCESS_WITEM},  // the state test comes first
      {"W", "", QZ_ERROR_ALREADY_PROCESS_WITEM},
      {"L", "", QZ_ERROR_ALREADY_PROCESS_WITEM},
      {"J", "", QZ_ERROR_ALREADY_PROCESS_WITEM},
      {"A", "", QZ_ERROR_ABORTED_WITEM},
      {"T", "", QZ_ERROR_TERMINATED_WITEM},
      {"S", kBob, QZ_ERROR_SUSPENDED_WITEM},
      {"D", "", QZ_ERROR_DEAD_WITEM},
      {"3", "", QZ_ERROR_INVALID_WITEMSEQ},
      {"*", "", QZ_ERROR_INVALID_WITEMSEQ},
      {"-", "", QZ_ERROR_INVALID_WITEMSEQ},
      {"Y", kBob, QZ_ERROR_ALREADY_CHECKOUT},  // another letter passes the state test
  };
  Proc(100);
  Act(100, 1, "P", "R");
  ULONG seq = 0;
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + "/" + c.holder);
    ++seq;
    Witem(100, seq, 1, c.state, c.holder[0] != '\0' ? std::string("checkoutusr = '") + c.holder + "'" : "");
    EXPECT_EQ(Guard(100, seq), c.rc) << Output();
  }
  EXPECT_EQ(Guard(100, 999), QZ_ERROR_INVALID_WITEMSEQ);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ulWitemSeq => [999]"), std::string::npos);
  EXPECT_NE(log.find("cannot perform an action on a suspended work item {procid=100, witemseq=12, state=S}, "
                     "error = 4046"),
            std::string::npos);
  EXPECT_NE(log.find("Ask administrator to resume process 100"), std::string::npos);
  EXPECT_NE(log.find("QZ_ERROR_ALREADY_CHECKOUT => UsrID[0000000042], Name[Bob]"), std::string::npos);
}

// The guard's lock holds until the transaction ends: a second engine waits
// and then sees what the first left.
TEST_F(EngineWitemTest, GuardLocksTheRowUntilTheTransactionEnds) {
  Proc(101);
  Act(101, 1, "P", "R");
  Witem(101, 1, 1, "I");
  TestEng first(&id_);
  ASSERT_EQ(first.Start(1, 1, 0), 0u);
  CEData row(&first, "Witem");
  ASSERT_EQ(first.wCheckWitemState(101, 0, 1, &row), 0u);
  EXPECT_EQ(Str(row, "type"), "P");
  std::uint32_t second = 1;
  std::thread t([&] { second = Guard(101, 1); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(row.ModRecordByCurPos(1, "State", "C", nullptr), 0u);
  EXPECT_EQ(first.End(0, 1, 1, -1), 0u);
  t.join();
  EXPECT_EQ(second, QZ_ERROR_ALREADY_PROCESS_WITEM);
}

// ---- creation ----------------------------------------------------------------------

// Kind 'N': one item per resolved member, a definition resolving to nobody
// skipped, the same member once (the skipped entry still uses its number);
// the item's columns from the process and the activity; events 'W'/'I' by
// the participant.
TEST_F(EngineWitemTest, CreationOfAPersonActivity) {
  Proc(110);
  Act(110, 2, "P", "R", "priority = 4, checkpostcond = 'T', respgrpseq = 7, respseq = 3, deadline = 0");
  Prtcp(110, 2, 1, "U", kUsrID);
  Prtcp(110, 2, 2, "Z", "nobody");  // resolves to nobody: ignored
  Prtcp(110, 2, 3, "U", kUsrID);    // the same member again
  Prtcp(110, 2, 4, "U", kBob);
  ASSERT_EQ(Create(110, 2, 'N'), 0u) << Output();
  const std::string rows = Items(110, "witemseq, state, prtcp, prtcpname, prtcptype, urgent, priority, checkpostcond, "
                                      "respgrpseq, respseq, loopcnt, cmpltusr, onasync, calmemberid");
  EXPECT_EQ(rows, std::string("1|I|") + kUsrID + "|Ada|U|T|4|T|7|3|0|0000000000|F|" + kUsrID + ";3|I|" + kBob +
                      "|Bob|U|T|4|T|7|3|0|0000000000|F|" + kBob);
  EXPECT_EQ(Of("SELECT objtype, event, actor, actseq, witemseq FROM " + In("auditinfo") +
               " WHERE procid = 110 ORDER BY execseq"),
            std::string("W|I|") + kUsrID + "|0|1;W|I|" + kBob + "|0|3");
}

// Nobody at all: 4338 and nothing written.
TEST_F(EngineWitemTest, CreationWithoutAnyParticipantFails) {
  Proc(111);
  Act(111, 2, "P", "R");
  Prtcp(111, 2, 1, "Z", "nobody");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Create(111, 2, 'N'), QZ_ERROR_NO_MORE_VALID_PRTCP);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Items(111), "");
  EXPECT_NE(log.find("There is no more valid participant. [ProcID = 111] [ActSeq = 2]"), std::string::npos);
}

// Ad hoc: only the first remaining row, and with RBackOpt "B" the second
// too when its order is the distance to the last; kind 'X' resets or cuts
// the response by the rows left.
TEST_F(EngineWitemTest, CreationOfAdHocAndSequentialKinds) {
  struct Case {
    char kind;
    const char* rbackopt;
    ULONG orders[3];
    ULONG rows;
    const char* useFlags;  // afterwards, by prtcpseq
    const char* resp;      // respgrpseq|respseq of the item
  } cases[] = {
      {'A', "B", {1, 2, 3}, 3, "T;T;F", "7|1005"},
      {'A', "B", {1, 2, 4}, 3, "T;F;F", "7|1005"},
      {'A', "N", {1, 2, 3}, 3, "T;F;F", "7|1005"},
      {'X', "B", {1, 2, 0}, 2, "T;F", "0|0"},
      {'X', "N", {1, 0, 0}, 1, "T", "7|5"},
  };
  ULONG proc = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + c.rbackopt + std::to_string(c.orders[1]));
    ++proc;
    Proc(proc);
    Act(proc, 2, c.kind == 'A' ? "R" : "B", "R",
        std::string("rbackopt = '") + c.rbackopt + "', respgrpseq = 7, respseq = 1005");
    const char* who[3] = {kBob, kUsrID, kCy};
    for (ULONG i = 0; i < c.rows; ++i) Prtcp(proc, 2, i + 1, "U", who[i], "O", c.orders[i]);
    ASSERT_EQ(Create(proc, 2, c.kind), 0u) << Output();
    EXPECT_EQ(Items(proc, "prtcp, respgrpseq, respseq"), std::string(kBob) + "|" + c.resp);
    EXPECT_EQ(Of("SELECT useflag FROM " + In("prtcp") + " WHERE procid = " + N(proc) + " ORDER BY prtcpseq"),
              c.useFlags);
  }
}

// Deadline types: "D" times every item from the server time (calendar
// member "NoCalendar" with CalType "N"), "U" leaves it empty; the activity
// keeps the nearest.
TEST_F(EngineWitemTest, CreationDeadlines) {
  struct Case {
    const char* type;
    const char* calType;
    bool timed;
    const char* cal;
  } cases[] = {{"D", "N", true, "NoCalendar"}, {"U", "P", false, kUsrID}, {"H", "P", true, kUsrID}};
  ULONG proc = 130;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ++proc;
    Proc(proc);
    Act(proc, 2, "P", "R", std::string("deadlinetype = '") + c.type + "', caltype = '" + c.calType + "', deadline = 2");
    Prtcp(proc, 2, 1, "U", kUsrID);
    ASSERT_EQ(Create(proc, 2, 'N'), 0u) << Output();
    const std::string d = Of("SELECT coalesce(deadlinedtime, '') FROM " + In("witem") + " WHERE procid = " + N(proc));
    const std::string created = Of("SELECT creationdtime FROM " + In("witem") + " WHERE procid = " + N(proc));
    EXPECT_EQ(!d.empty(), c.timed) << d;
    if (c.timed) {
      EXPECT_GT(d, created);
    }
    EXPECT_EQ(Of("SELECT calmemberid, deadline FROM " + In("witem") + " WHERE procid = " + N(proc)),
              std::string(c.cal) + "|2");
    EXPECT_EQ(Of("SELECT coalesce(deadlinedtime, '') FROM " + In("act") + " WHERE procid = " + N(proc)), d);
  }
}

// ---- forms ---------------------------------------------------------------------------

// Two applications and three items: six forms, two per item in item order,
// numbered in one block, each its own MapID.
TEST_F(EngineWitemTest, FormsNewForEveryItem) {
  Proc(140);
  Act(140, 2, "P", "R");
  for (const char* w : {kUsrID, kBob, kCy}) Prtcp(140, 2, w == kUsrID ? 1 : w == kBob ? 2 : 3, "U", w);
  App(140, 2, 1, "N", 11, 5);
  App(140, 2, 2, "N", 12, 6);
  ASSERT_EQ(Create(140, 2, 'N'), 0u) << Output();
  EXPECT_EQ(Of("SELECT witemseq, witemappseq, mapid, state, procappseq, appid, appver, pkitype, actseq FROM " +
               In("witemapp") + " WHERE procid = 140 ORDER BY witemappseq"),
            "1|4|4|N|11|5|3|N|2;1|5|5|N|12|6|3|N|2;2|6|6|N|11|5|3|N|2;2|7|7|N|12|6|3|N|2;"
            "3|8|8|N|11|5|3|N|2;3|9|9|N|12|6|3|N|2");
}

// Open mode shares the first matching earlier form; new-loop mode takes
// the earlier forms over one per item, then a new form.
TEST_F(EngineWitemTest, FormsOpenAndNewLoop) {
  struct Case {
    const char* option;
    const char* expected;  // witemseq, mapid, prtcp, appver, pkitype of the new forms
  } cases[] = {
      {"O", "101|40|0000000042|3|S;102|40|0000000042|3|S;103|40|0000000042|3|S"},
      {"L", "101|40|0000000042|9|S;102|41|0000000043|9|S;103|NEW||3|N"},
  };
  ULONG proc = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ++proc;
    Proc(proc);
    Act(proc, 2, "P", "R");
    Prtcp(proc, 2, 1, "U", kUsrID);
    Prtcp(proc, 2, 2, "U", kBob);
    Prtcp(proc, 2, 3, "U", kCy);
    Form(proc, 90, 1, 40, 11, 5, kBob);
    Form(proc, 91, 2, 41, 11, 5, kCy);
    App(proc, 2, 1, c.option, 11, 5);
    // The process's counter stands above the earlier forms.
    Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '" + N(proc) + "', 100)");
    ASSERT_EQ(Create(proc, 2, 'N'), 0u) << Output();
    EXPECT_EQ(Of("SELECT witemseq, CASE WHEN mapid = witemappseq THEN 'NEW' ELSE mapid::text END, "
                 "coalesce(prtcp, ''), appver, pkitype FROM " + In("witemapp") + " WHERE procid = " + N(proc) +
                 " AND witemseq > 100 ORDER BY witemseq"),
              c.expected);
    // Each new form has a number of its own from the block after the items.
    EXPECT_EQ(Of("SELECT string_agg(witemappseq::text, ',' ORDER BY witemseq) FROM " + In("witemapp") +
                 " WHERE procid = " + N(proc) + " AND witemseq > 100"),
              "104,105,106");
  }
}

// ---- completion ----------------------------------------------------------------------

// The main road: the item completes (state, member, time, event), the
// activity completes and routing reaches the next person activity, whose
// item is created; with TransDiv off the same.
TEST_F(EngineWitemTest, CompletionRoutesToTheNextPerson) {
  for (UWORD transDiv : {1, 0}) {
    SCOPED_TRACE(transDiv);
    const ULONG proc = 300 + transDiv;
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID});
    Act(proc, 2, "P", "N");
    Prtcp(proc, 2, 1, "U", kBob);
    Trans(proc, 1, 1, 2);
    ASSERT_EQ(Mark(proc, 1, 11), 0u);
    CDConnection::ResetThreadSessionsHighWater();
    ASSERT_EQ(Complete(Request(proc, 1, 11, ID_WITEM_CMPLT, 3), kUsrID, transDiv), 0u) << Output();
    // Its own session and one more at a time (the new item's id), which the
    // spare sessions of its mount leave room for: never a third, which
    // enough completions at once would wait for on each other.
    EXPECT_EQ(CDConnection::ThreadSessionsHighWater(), 2u);
    EXPECT_EQ(Items(proc, "witemseq, actseq, state, prtcp, respseq, cmpltusr, cmpltusrname, onasync"),
              std::string("1|2|I|") + kBob + "|0|0000000000|-|F;11|1|C|" + kUsrID + "|3|" + kUsrID + "|Ada|F");
    EXPECT_EQ(Of("SELECT actseq, state FROM " + In("act") + " WHERE procid = " + N(proc) + " ORDER BY actseq"),
              "1|C;2|R");
    EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + N(proc) +
                 " AND objtype = 'W' AND event = 'C' AND witemseq = 11 AND actor = '" + kUsrID + "'"),
              "1");
  }
}

// The activity decision: "N" waits for every open item, "G" routes with
// every completion; an ad hoc activity routes to its next participant
// until nobody is left, mode 3 completes it at once.
TEST_F(EngineWitemTest, ActivityDecisionTable) {
  struct Case {
    const char* name;
    const char* type;
    const char* transType;
    std::uint32_t mode;
    const char* after;  // activity 1 | items of activity 2 after each completion
  } cases[] = {
      {"N waits", "P", "N", ID_WITEM_CMPLT, "R|0;R|0;C|1"},
      {"G routes", "P", "G", ID_WITEM_CMPLT, "R|1;R|2;C|3"},
  };
  ULONG proc = 310;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++proc;
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID, kUsrID, kUsrID}, std::string("transtype = '") + c.transType + "'");
    Act(proc, 2, "P", "N");
    Prtcp(proc, 2, 1, "U", kBob);
    Trans(proc, 1, 1, 2);
    std::string got;
    for (ULONG item = 11; item <= 13; ++item) {
      ASSERT_EQ(Mark(proc, 1, item), 0u);
      ASSERT_EQ(Complete(Request(proc, 1, item, c.mode)), 0u) << Output();
      if (!got.empty()) got += ";";
      got += Of("SELECT state FROM " + In("act") + " WHERE procid = " + N(proc) + " AND actseq = 1") + "|" +
             Of("SELECT count(*) FROM " + In("witem") + " WHERE procid = " + N(proc) + " AND actseq = 2");
    }
    EXPECT_EQ(got, c.after);
    EXPECT_EQ(Of("SELECT state FROM " + In("procs") + " WHERE procid = " + N(proc)), "R");
  }
}

// Ad hoc: the next participant's item while rows are left, then the
// activity completes; mode 3 completes it at once.
TEST_F(EngineWitemTest, AdHocRouting) {
  for (std::uint32_t mode : {ID_WITEM_CMPLT, ID_WITEM_CMPLT_ADHOCACT}) {
    SCOPED_TRACE(mode);
    const ULONG proc = 320 + mode;
    Proc(proc);
    Act(proc, 1, "R", "R");
    Prtcp(proc, 1, 1, "U", kUsrID, "O", 1, "T");
    Prtcp(proc, 1, 2, "U", kBob, "O", 2);
    Witem(proc, 11, 1, "I");
    Act(proc, 2, "W", "N");
    Trans(proc, 1, 1, 2);
    ASSERT_EQ(Mark(proc, 1, 11), 0u);
    ASSERT_EQ(Complete(Request(proc, 1, 11, mode)), 0u) << Output();
    if (mode == ID_WITEM_CMPLT) {
      EXPECT_EQ(Items(proc, "actseq, state, prtcp"), std::string("1|I|") + kBob + ";1|C|" + kUsrID);
      EXPECT_EQ(Of("SELECT state FROM " + In("act") + " WHERE procid = " + N(proc) + " AND actseq = 1"), "R");
      const std::string next = Of("SELECT witemseq FROM " + In("witem") + " WHERE procid = " + N(proc) +
                                  " AND state = 'I'");
      ASSERT_EQ(Mark(proc, 1, std::stoul(next)), 0u);
      ASSERT_EQ(Complete(Request(proc, 1, std::stoul(next)), kBob), 0u) << Output();
    }
    EXPECT_EQ(Of("SELECT actseq, state FROM " + In("act") + " WHERE procid = " + N(proc) + " ORDER BY actseq"),
              "1|C;2|R");
  }
}

// The failure policy of the client command: 4030 clears the mark, the
// state refusals leave everything, any other code marks the item and its
// process in error; nothing of the failed unit stays.
TEST_F(EngineWitemTest, CompleteWitemFailurePolicy) {
  struct Case {
    const char* name;
    const char* state;
    const char* more;        // update of the item
    const char* statements;  // the request's statement list (null none)
    std::uint32_t rc;
    const char* after;  // onasync|errflag of the item
  } cases[] = {
      {"checked out by another", "I", "checkoutusr = '0000000042'", nullptr, QZ_ERROR_ALREADY_CHECKOUT, "F|F"},
      {"completed already", "C", "", nullptr, QZ_ERROR_ALREADY_PROCESS_WITEM, "T|F"},
      {"suspended", "S", "", nullptr, QZ_ERROR_SUSPENDED_WITEM, "T|F"},
      {"raw SQL text", "I", "", "delete from witem\v", QZ_INVALID_VALUE, "T|T"},
      {"statement not runnable", "I", "", "401750\v", QZ_INVALID_VALUE, "T|T"},
  };
  ULONG proc = 330;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++proc;
    Proc(proc);
    Act(proc, 1, "P", "R");
    Prtcp(proc, 1, 1, "U", kUsrID);
    Witem(proc, 11, 1, c.state, std::string("onasync = 'T'") + (c.more[0] != '\0' ? std::string(", ") + c.more : ""));
    VY_WITEMCMPLT r = Request(proc, 1, 11);
    std::string sql = c.statements != nullptr ? c.statements : "";
    r.szExecSql = c.statements != nullptr ? sql.data() : nullptr;
    EXPECT_EQ(Complete(r), c.rc) << Output();
    EXPECT_EQ(Items(proc, "onasync, errflag"), c.after);
    EXPECT_EQ(Of("SELECT state FROM " + In("witem") + " WHERE procid = " + N(proc)), c.state);
  }
}

// Partial completion records the response and the member and clears the
// mark; without the mark it fails with 4031 and nothing stays.
TEST_F(EngineWitemTest, PartialCompletion) {
  Proc(340);
  PersonWithItems(340, 1, {kUsrID});
  ASSERT_EQ(Mark(340, 1, 11), 0u);
  ASSERT_EQ(Complete(Request(340, 1, 11, ID_WITEM_CMPLT_PARTIAL, 7)), 0u) << Output();
  EXPECT_EQ(Items(340, "state, respseq, cmpltusr, cmpltusrname, onasync"), std::string("I|7|") + kUsrID + "|Ada|F");
  EXPECT_EQ(Complete(Request(340, 1, 11, ID_WITEM_CMPLT_PARTIAL, 9)), QZ_ERROR_ALREADY_PROCESS_WITEM);
  EXPECT_EQ(Items(340, "state, respseq"), "I|7");
}

// A member who is no participant of the item, or lacks the complete right,
// is refused before anything changes.
TEST_F(EngineWitemTest, CompletionNeedsParticipantAndRight) {
  Proc(350);
  PersonWithItems(350, 1, {kUsrID});
  ASSERT_EQ(Mark(350, 1, 11), 0u);
  EXPECT_EQ(Complete(Request(350, 1, 11), kBob), QZ_UNAUTHORIZED_ITEM_COMPLETE);
  EXPECT_EQ(Complete(Request(350, 1, 11), kCy), QZ_UNAUTHORIZED_ITEM_COMPLETE);
  EXPECT_EQ(Items(350, "state, errflag"), "I|F");
  EXPECT_EQ(Complete(Request(350, 1, 11), kUsrID), 0u) << Output();
}

// ---- comments -------------------------------------------------------------------------

// ModifyComment as a table of rows: an added comment takes a number of the
// process's counter, its item, author and time ("I", "[text]"); a change
// writes "M" with "[before] >> [after]" ("NULL" for an empty text); a
// deletion "X" with the text the row carried.
TEST_F(EngineWitemTest, CommentEvents) {
  Proc(400);
  Act(400, 1, "P", "R");
  Witem(400, 11, 1, "I");
  Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '400', 200)");
  Exec("INSERT INTO " + In("cmnt") + " (svrid, procid, cmntseq, witemseq, gettype, creator, contents) VALUES ('" +
       kSvrID + "', 400, 150, 11, 'C', '" + kUsrID + "', 'old text'), ('" + kSvrID + "', 400, 151, 11, 'C', '" +
       kUsrID + "', ''), ('" + kSvrID + "', 400, 152, 11, 'C', '" + kUsrID + "', 'going')");
  const std::string file = RowsFile("cmnt",
                                    {{"CmntSeq", "1", "GetType", "C", "Contents", "new one"},
                                     {"CmntSeq", "150", "GetType", "C", "Contents", "new text", "!update"},
                                     {"CmntSeq", "151", "GetType", "C", "Contents", "filled", "!update"}},
                                    "events.rs");
  TestEng eng(&id_);
  ASSERT_EQ(eng.ModifyComment(400, 11, file.c_str()), 0u) << Output();
  EXPECT_EQ(Of("SELECT cmntseq, witemseq, contents, creator FROM " + In("cmnt") + " WHERE procid = 400 ORDER BY cmntseq"),
            std::string("150|11|new text|") + kUsrID + ";151|11|filled|" + kUsrID + ";152|11|going|" + kUsrID +
                ";201|11|new one|" + kUsrID);
  // The deletion: a file whose one row is marked deleted.
  const std::string del = RowsFile("cmnt", {{"CmntSeq", "152", "GetType", "C", "Contents", "going"}}, "del.rs");
  {
    CEData rows(nullptr, "Cmnt");
    ASSERT_EQ(rows.OpenRSFile(del.c_str()), 0u);
    ASSERT_EQ(rows.MoveToPos(0), 0u);
    ASSERT_EQ(rows.GetDRecordSet()->SetCurrentStatus(qgEditDelete), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rows.GetDRecordSet()->Save(saved), 0u);
    fs::rename(saved, del);
  }
  TestEng again(&id_);
  ASSERT_EQ(again.ModifyComment(400, 11, del.c_str()), 0u) << Output();
  EXPECT_EQ(Of("SELECT count(*) FROM " + In("cmnt") + " WHERE procid = 400 AND cmntseq = 152"), "0");
  EXPECT_EQ(Of("SELECT event, actor, witemseq, description FROM " + In("auditinfo") +
               " WHERE procid = 400 AND objtype = 'C' ORDER BY execseq"),
            std::string("I|") + kUsrID + "|11|[new one];M|" + kUsrID + "|11|[old text] >> [new text];M|" + kUsrID +
                "|11|[NULL] >> [filled];X|" + kUsrID + "|11|[going]");
}

// A comment file naming another process: added, changed and deleted rows
// all land on the called process only; the other process's comment of the
// same number is left as it was.
TEST_F(EngineWitemTest, CommentRowsStayInTheirProcess) {
  for (ULONG proc : {410, 411}) {
    Proc(proc);
    Act(proc, 1, "P", "R");
    Witem(proc, 11, 1, "I");
    Exec("INSERT INTO " + In("cmnt") + " (svrid, procid, cmntseq, witemseq, gettype, creator, contents) VALUES ('" +
         kSvrID + "', " + N(proc) + ", 150, 11, 'C', '" + kUsrID + "', 'mine " + N(proc) + "'), ('" + kSvrID + "', " +
         N(proc) + ", 151, 11, 'C', '" + kUsrID + "', 'kept " + N(proc) + "')");
  }
  const std::string changed = RowsFile(
      "cmnt", {{"SvrID", kSvrID, "ProcID", "411", "CmntSeq", "150", "GetType", "C", "Contents", "changed", "!update"}},
      "other.rs");
  TestEng eng(&id_);
  ASSERT_EQ(eng.ModifyComment(410, 11, changed.c_str()), 0u) << Output();
  const std::string gone = RowsFile("cmnt", {{"SvrID", "QZOTHER001", "ProcID", "411", "CmntSeq", "151"}}, "gone.rs");
  {
    CEData rows(nullptr, "Cmnt");
    ASSERT_EQ(rows.OpenRSFile(gone.c_str()), 0u);
    ASSERT_EQ(rows.MoveToPos(0), 0u);
    ASSERT_EQ(rows.GetDRecordSet()->SetCurrentStatus(qgEditDelete), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rows.GetDRecordSet()->Save(saved), 0u);
    fs::rename(saved, gone);
  }
  TestEng again(&id_);
  ASSERT_EQ(again.ModifyComment(410, 11, gone.c_str()), 0u) << Output();
  EXPECT_EQ(Of("SELECT procid, cmntseq, contents FROM " + In("cmnt") + " ORDER BY procid, cmntseq"),
            "410|150|changed;411|150|mine 411;411|151|kept 411");
}

// The form rows of a completion naming another process (a changed row and
// an unchanged one): both are written to the completed item's forms; the
// other processes' forms of the same numbers are left as they were.
TEST_F(EngineWitemTest, FormRowsStayInTheirProcess) {
  for (ULONG proc : {415, 416, 417}) {
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID});
    Form(proc, 11, 5, 5, 11, 7, kBob);
    Form(proc, 11, 6, 6, 11, 7, kBob);
  }
  Act(415, 2, "W", "N");
  Trans(415, 1, 1, 2);
  const std::string file = RowsFile("witemapp",
                                    {{"SvrID", kSvrID, "ProcID", "416", "WitemSeq", "11", "WitemAppSeq", "5", "MapID",
                                      "5", "State", "C", "!update"},
                                     {"SvrID", kSvrID, "ProcID", "417", "WitemSeq", "11", "WitemAppSeq", "6", "MapID",
                                      "6", "State", "C"}},
                                    "forms.rs");
  {
    CEData rows(nullptr, "WitemApp");
    ASSERT_EQ(rows.OpenRSFile(file.c_str()), 0u);
    ASSERT_EQ(rows.MoveToPos(1), 0u);
    ASSERT_EQ(rows.GetDRecordSet()->SetCurrentStatus(qgEditNone), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rows.GetDRecordSet()->Save(saved), 0u);
    fs::rename(saved, file);
  }
  ASSERT_EQ(Mark(415, 1, 11), 0u);
  VY_WITEMCMPLT r = Request(415, 1, 11);
  std::snprintf(r.szRSWitemAppFile, sizeof r.szRSWitemAppFile, "%s", file.c_str());
  ASSERT_EQ(Complete(r), 0u) << Output();
  EXPECT_EQ(Of("SELECT procid, witemappseq, state, prtcp FROM " + In("witemapp") +
               " ORDER BY procid, witemappseq"),
            std::string("415|5|C|") + kUsrID + ";415|6|C|" + kUsrID + ";416|5|N|" + kBob + ";416|6|N|" + kBob +
                ";417|5|N|" + kBob + ";417|6|N|" + kBob);
}

// A form row whose changed view type holds characters 11 (which would move
// the statement's values onto another process's ids; the column has room
// for 4 bytes): refused with 1225 before any statement binds it; the other
// process's application keeps its view type.
TEST_F(EngineWitemTest, FormViewTypeCannotNameAnotherProcess) {
  for (ULONG proc : {418, 419}) {
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID});
    App(proc, 1, 1, "N", 11, 7);
    Form(proc, 11, 5, 5, 11, 7, kBob);
  }
  Act(418, 2, "W", "N");
  Trans(418, 1, 1, 2);
  const std::string shifted = "A\v4\v";
  const std::string file = RowsFile(
      "witemapp", {{"WitemAppSeq", "5", "MapID", "5", "State", "C", "ViewType", shifted, "ActAppSeq", "1", "!update"}},
      "forms.rs");
  const std::string before = Of("SELECT procid, coalesce(viewtype, '-') FROM " + In("actapp") + " ORDER BY procid");
  ASSERT_EQ(Mark(418, 1, 11), 0u);
  VY_WITEMCMPLT r = Request(418, 1, 11);
  std::snprintf(r.szRSWitemAppFile, sizeof r.szRSWitemAppFile, "%s", file.c_str());
  EXPECT_EQ(Complete(r), std::uint32_t{QZ_INVALID_VALUE}) << Output();
  EXPECT_EQ(Of("SELECT procid, coalesce(viewtype, '-') FROM " + In("actapp") + " ORDER BY procid"), before);
  EXPECT_EQ(Items(418, "witemseq, state"), "11|I");
}

// Another member's comment: ModifyComment itself needs the modify right
// (Bob lacks it), and so does a completion by Bob whose comment file
// changes Ada's comment; the completion fails and nothing of it stays.
TEST_F(EngineWitemTest, AnotherMembersCommentNeedsTheModifyRight) {
  Proc(420);
  PersonWithItems(420, 1, {kBob});
  Exec("INSERT INTO " + In("cmnt") + " (svrid, procid, cmntseq, witemseq, gettype, creator, contents) VALUES ('" +
       kSvrID + "', 420, 150, 11, 'C', '" + kUsrID + "', 'by Ada')");
  const std::string file =
      RowsFile("cmnt", {{"CmntSeq", "150", "GetType", "C", "Contents", "by Bob", "!update"}}, "bob.rs");
  VY_CONNDATA bob = id_;
  std::snprintf(bob.szUsrID, sizeof bob.szUsrID, "%s", kBob);
  {
    TestEng eng(&bob);
    EXPECT_EQ(eng.ModifyComment(420, 11, file.c_str()), QZ_UNAUTHORIZED_ITEM_MODIFY);
  }
  ASSERT_EQ(Mark(420, 1, 11), 0u);
  VY_WITEMCMPLT r = Request(420, 1, 11);
  std::snprintf(r.szRSCmntFile, sizeof r.szRSCmntFile, "%s", file.c_str());
  EXPECT_EQ(Complete(r, kBob), QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_EQ(Of("SELECT contents FROM " + In("cmnt") + " WHERE procid = 420"), "by Ada");
  EXPECT_EQ(Items(420, "state"), "I");
  EXPECT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = 420 AND objtype = 'C'"), "0");
}

// ---- forms from a variable and the sequential sub-process --------------------------------

// Option "N" with a form-valued variable whose value names the
// application: the new item's form is a copy of the variable's file under
// a number of its own, open ("I"), its PKI type read from the file.
TEST_F(EngineWitemTest, FormFromAVariable) {
  Proc(430);
  Act(430, 2, "P", "R");
  Prtcp(430, 2, 1, "U", kUsrID);
  App(430, 2, 1, "N", 11, 5);
  Exec("UPDATE " + In("actapp") + " SET rlvntdataseq = 3, orgappid = 77 WHERE procid = 430");
  Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) " +
       "VALUES ('" + kSvrID + "', 430, 3, 'I', 'F', 'form', '" + kSvrID + ".77')");
  Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '430', 100)");
  char valueFile[QZ_PATH_BUFFER_SIZE] = "";
  {
    TestEng eng(&id_);
    eng.wGetRlvntDataFilePath(430, 3, valueFile);
  }
  fs::create_directories(fs::path(valueFile).parent_path());
  qztest::WriteFile(valueFile, "filled form");
  ASSERT_EQ(Create(430, 2, 'N'), 0u) << Output();
  const std::string form = Of("SELECT witemseq, witemappseq, mapid, state, pkitype, procappseq FROM " +
                              In("witemapp") + " WHERE procid = 430");
  EXPECT_EQ(form, "101|102|102|I|N|11");
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eWitemApp_File, kSvrID, 430, 102, stored);
  EXPECT_EQ(qztest::ReadFile(stored), "filled form");
}

// The sequential sub-process activity ("B" with its two participant rows):
// after the item commits, Bob's round item is created and the round's
// sub-process start is reached. The fixture gives the activity no
// sub-process file, so that start fails (1001): its code comes back
// unchanged, the item stays completed with its error mark and the rest of
// the decision's unit, Bob's item too, is rolled back.
TEST_F(EngineWitemTest, SequentialSubProcessRound) {
  Proc(440);
  Act(440, 1, "B", "R");
  Prtcp(440, 1, 1, "U", kUsrID, "O", 1, "T");
  Prtcp(440, 1, 2, "U", kBob, "O", 2);
  Witem(440, 11, 1, "I");
  Act(440, 2, "W", "N");
  Trans(440, 1, 1, 2);
  ASSERT_EQ(Mark(440, 1, 11), 0u);
  testing::internal::CaptureStdout();
  const std::uint32_t rc = Complete(Request(440, 1, 11));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE)) << log;
  EXPECT_EQ(Items(440, "witemseq, state, errflag"), "11|C|T");
  EXPECT_EQ(Of("SELECT actseq, state FROM " + In("act") + " WHERE procid = 440 ORDER BY actseq"), "1|E;2|N");
  EXPECT_NE(log.find("wCreateSubProcessByAct() = 1001"), std::string::npos) << log;
}

// ---- a failure in each unit ---------------------------------------------------------------

// What a unit of a completion or creation can leave: the instance's rows and
// its stored form files, as text per part.
struct Snapshot {
  std::string items, acts, comments, forms, files;
  bool operator==(const Snapshot&) const = default;
};
void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "items[" << s.items << "] acts[" << s.acts << "] comments[" << s.comments << "] forms[" << s.forms
      << "] files[" << s.files << "]";
}

// A failure injected in each unit by a trigger of the test's schema (or, for
// the creation mail, a body file that is missing): the rows and files are
// as the last committed unit left them. Completion: the user's data (the
// form rows' write fails after the form file was replaced: the old file is
// back), the item's state, the activity decision (the next activity's item
// cannot be inserted: activity 1 completes, the routing marks the activity
// it reached in error and the completion answers 0); creation:
// the forms (their insert fails after a form was copied from a variable)
// and the mail (its body cannot be read).
TEST_F(EngineWitemTest, FailureInEachUnitLeavesTheLastCommittedState) {
  struct Case {
    const char* unit;
    const char* trigger;  // "<table> <timing> <event> WHEN (...)" or "" none
    bool creation;
    bool mailFails;
    std::uint32_t rc;  // 0, or 1 for any failure
    // The parts that differ from the snapshot before ("" unchanged).
    const char* items;
    const char* acts;
    const char* comments;
    const char* forms;
    const char* files;
  } cases[] = {
      {"user data", "witemapp BEFORE UPDATE", false, false, 1, "11|1|I|T|T", "1|E;2|N", "", "", ""},
      {"item state", "witem BEFORE UPDATE WHEN (NEW.state = 'C')", false, false, 1, "11|1|I|T|T", "1|E;2|N",
       "501|11|new comment", "11|5|C", "new form"},
      {"decision", "witem BEFORE INSERT", false, false, 0, "11|1|C|F|F", "1|C;2|E", "501|11|new comment", "11|5|C",
       "new form"},
      {"forms", "witemapp BEFORE INSERT", true, false, 1, "", "", "", "", ""},
      {"mail", "", true, true, 1, "", "", "", "", ""},
  };
  ULONG proc = 450;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    ++proc;
    Proc(proc);
    Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '" + N(proc) + "', 500)");
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    if (c.creation) {
      // Activity 2 gets Ada's item with a form copied from a variable.
      Act(proc, 2, "P", "R");
      Prtcp(proc, 2, 1, "U", kUsrID);
      App(proc, 2, 1, "N", 11, 5);
      Exec("UPDATE " + In("actapp") + " SET rlvntdataseq = 3, orgappid = 77 WHERE procid = " + N(proc));
      Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, " +
           "value) VALUES ('" + kSvrID + "', " + N(proc) + ", 3, 'I', 'F', 'form', '" + kSvrID + ".77')");
      char valueFile[QZ_PATH_BUFFER_SIZE] = "";
      TestEng eng(&id_);
      eng.wGetRlvntDataFilePath(proc, 3, valueFile);
      fs::create_directories(fs::path(valueFile).parent_path());
      qztest::WriteFile(valueFile, "filled form");
      GetFileNameByType(eWitemApp_File, kSvrID, proc, 502, stored);  // the form's number: item 501, form 502
      if (c.mailFails) {
        Exec("INSERT INTO " + In("mdata") + " (svrid, procid, mdataseq, objtype, objseq, valuetype, name, value) " +
             "VALUES ('" + kSvrID + "', " + N(proc) + ", 1, 'A', 2, 'S', '_oncreated_sendemail', 'true'), ('" +
             kSvrID + "', " + N(proc) + ", 2, 'A', 2, 'F', '_oncreated_emailbody', 'body.txt')");
      }
    } else {
      // Ada's item 11 with its form 5, a person activity 2 of Bob after it.
      PersonWithItems(proc, 1, {kUsrID});
      Act(proc, 2, "P", "N");
      Prtcp(proc, 2, 1, "U", kBob);
      Trans(proc, 1, 1, 2);
      Form(proc, 11, 5, 5, 11, 7, kUsrID);
      GetFileNameByType(eWitemApp_File, kSvrID, proc, 5, stored);
      fs::create_directories(fs::path(stored).parent_path());
      qztest::WriteFile(stored, "old form");
      ASSERT_EQ(Mark(proc, 1, 11), 0u);
    }
    const auto snap = [&] {
      const std::string w = " WHERE procid = " + N(proc);
      return Snapshot{Of("SELECT witemseq, actseq, state, onasync, errflag FROM " + In("witem") + w + " ORDER BY 1"),
                      Of("SELECT actseq, state FROM " + In("act") + w + " ORDER BY 1"),
                      Of("SELECT cmntseq, witemseq, contents FROM " + In("cmnt") + w + " ORDER BY 1"),
                      Of("SELECT witemseq, mapid, state FROM " + In("witemapp") + w + " ORDER BY 1, 2"),
                      fs::exists(stored) ? qztest::ReadFile(stored) : "<none>"};
    };
    const Snapshot before = snap();
    std::string trigger = c.trigger;
    if (!trigger.empty()) {
      const std::string table = trigger.substr(0, trigger.find(' '));
      Exec("CREATE FUNCTION " + In("fail_" + N(proc)) + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
           "RAISE EXCEPTION 'injected failure'; END $$");
      Exec("CREATE TRIGGER fail_" + N(proc) + " " + trigger.substr(trigger.find(' ') + 1, trigger.find(" WHEN") -
           trigger.find(' ') - 1) + " ON " + In(table) + " FOR EACH ROW " +
           (trigger.find(" WHEN") != std::string::npos ? trigger.substr(trigger.find(" WHEN") + 1) : "") +
           " EXECUTE FUNCTION " + In("fail_" + N(proc)) + "()");
    }
    std::uint32_t rc = 0;
    if (c.creation) {
      rc = Create(proc, 2, 'N');
    } else {
      VY_WITEMCMPLT r = Request(proc, 1, 11);
      std::vector<VY_WFILE> files(1);
      files[0].eFileType = eWitemApp_File;
      files[0].ulFileID = 5;
      std::snprintf(files[0].szFileName, sizeof files[0].szFileName, "%s",
                    Text("form_" + N(proc), "new form").c_str());
      r.ulWitemAppFileCnt = 1;
      r.lpWitemAppFile = files.data();
      std::snprintf(r.szRSCmntFile, sizeof r.szRSCmntFile, "%s",
                    RowsFile("cmnt", {{"CmntSeq", "1", "GetType", "C", "Contents", "new comment"}},
                             "c_" + N(proc)).c_str());
      std::snprintf(r.szRSWitemAppFile, sizeof r.szRSWitemAppFile, "%s",
                    RowsFile("witemapp", {{"WitemAppSeq", "5", "MapID", "5", "State", "C", "!update"}},
                             "f_" + N(proc)).c_str());
      rc = Complete(r);
    }
    if (!trigger.empty()) Exec("DROP TRIGGER fail_" + N(proc) + " ON " + In(trigger.substr(0, trigger.find(' '))));
    EXPECT_EQ(rc != 0, c.rc != 0) << rc << Output();
    Snapshot expected = before;
    for (auto [part, value] : {std::pair{&expected.items, c.items}, std::pair{&expected.acts, c.acts},
                               std::pair{&expected.comments, c.comments}, std::pair{&expected.forms, c.forms},
                               std::pair{&expected.files, c.files}}) {
      if (value[0] != '\0') *part = value;
    }
    EXPECT_EQ(snap(), expected);
  }
}

// ---- asynchronous completion -----------------------------------------------------------

// A request carrying every item: the 96162 queue file byte for byte (the
// server time masked; the session key's slot empty), a second request
// refused with 4031 and nothing queued, and the file run by the engine
// service's runner completes the item as the requesting member with the
// request's time and goes.
TEST_F(EngineWitemTest, QueueFileGoldenBytesAndReplay) {
  ASSERT_EQ(SetupEventHandle(), 0u);
  std::snprintf(id_.szSessionInfo, sizeof id_.szSessionInfo, "%s", "QZTSECRETKEY02");
  Proc(360);
  PersonWithItems(360, 1, {kUsrID});
  Act(360, 2, "W", "N");
  Trans(360, 1, 1, 2);
  Form(360, 11, 5, 5, 11, 7, kUsrID);
  std::vector<VY_WFILE> forms(1), attachments(1);
  forms[0].eFileType = eWitemApp_File;
  forms[0].ulFileID = 5;
  std::snprintf(forms[0].szFileName, sizeof forms[0].szFileName, "%s", Text("form.bin", "form-data").c_str());
  attachments[0].eFileType = eAttach_File;
  attachments[0].ulFileID = 9;
  std::snprintf(attachments[0].szFileName, sizeof attachments[0].szFileName, "%s",
                Text("att.bin", "attachment").c_str());
  std::vector<VY_WFILENAME> names(1);
  std::snprintf(names[0].szFileName, sizeof names[0].szFileName, "%s", Text("var.bin", "variable").c_str());
  VY_WITEMCMPLT r = Request(360, 1, 11, ID_WITEM_CMPLT, 4);
  const auto copy = [](char* dest, const std::string& v) { std::snprintf(dest, 257, "%s", v.c_str()); };
  copy(r.szRSWitemAppFile, RowsFile("witemapp", {{"State", "C", "MapID", "5", "WitemAppSeq", "5", "!update"}}, "forms.rs"));
  r.ulWitemAppFileCnt = 1;
  r.lpWitemAppFile = forms.data();
  copy(r.szRSAttachFile, RowsFile("attach", {}, "attach.rs"));
  r.ulAttachFileCnt = 1;
  r.lpAttachFile = attachments.data();
  copy(r.szSubProcFile, Text("sub.bin", "sub-process"));
  copy(r.szRepSignFile, Text("sign.bin", "signature"));
  copy(r.szRSCmntFile, RowsFile("cmnt", {{"CmntSeq", "1", "GetType", "C", "Contents", "hello"}}, "cmnt.rs"));
  std::string sql = std::string("1071\x0c") + kSvrID + "\x0c" "501\x0b";
  r.szExecSql = sql.data();
  copy(r.szRSRlvntDataFile, RowsFile("rlvntdata", {}, "vars.rs"));
  r.ulWFileNameCnt = 1;
  r.lpWFileName = names.data();

  std::string time;
  {
    TestEng eng(&id_);
    time = eng.GetSvrTime();
    ASSERT_EQ(eng.AsyncCompleteWitem(kSvrID, "10.0.0.9", 50, 1, &r), 0u) << Output();
  }
  {
    TestEng again(&id_);
    EXPECT_EQ(again.AsyncCompleteWitem(kSvrID, "10.0.0.9", 50, 1, &r), QZ_ERROR_ALREADY_PROCESS_WITEM);
  }
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Items(360, "state, onasync"), "I|T");
  // The bytes: flag, then the items; the server time (item 2) masked.
  std::string raw = qztest::ReadFile(files[0]);
  ASSERT_GT(raw.size(), 9u);
  const std::size_t timeAt = 1 + 4 + 8 + 4;  // flag, "10.0.0.9", the time's length
  ASSERT_EQ(raw.substr(timeAt, time.size()), time);
  raw.replace(timeAt, time.size(), std::string(time.size(), 'X'));
  EXPECT_EQ(raw.find("QZTSECRETKEY02"), std::string::npos);
  const std::string golden = qztest::SourceDir() + "/tests/golden/queue/witem_complete_96162.qdf";
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(golden, raw);
  EXPECT_EQ(raw, qztest::ReadFile(golden));

  EXPECT_EQ(qzengsvc::svAsyncCompleteWitemProc(files[0].c_str()), 0u) << Output();
  qzeng::DrainAfterCommitWork();
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_EQ(Items(360, "state, onasync, cmpltusr, cmpltdtime, respseq"),
            std::string("C|F|") + kUsrID + "|" + time + "|4");
  EXPECT_EQ(Of("SELECT contents, creator, creationdtime FROM " + In("cmnt") + " WHERE procid = 360"),
            std::string("hello|") + kUsrID + "|" + time);
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eWitemApp_File, kSvrID, 360, 5, stored);
  EXPECT_EQ(qztest::ReadFile(stored), "form-data");
  GetFileNameByType(eProc_RepSignFile, kSvrID, 360, 360, stored);
  EXPECT_EQ(qztest::ReadFile(stored), "signature");
}

// The 23-value queue-table row: its values as stored (the session key's
// value empty), a second request refused with 4031 and no second row, and
// the row run by the engine service's row runner, which deletes it.
TEST_F(EngineWitemTest, QueueTableRowAndReplay) {
  std::snprintf(id_.szSessionInfo, sizeof id_.szSessionInfo, "%s", "QZTSECRETKEY03");
  Proc(370);
  PersonWithItems(370, 1, {kUsrID});
  Act(370, 2, "W", "N");
  Trans(370, 1, 1, 2);
  VY_WITEMCMPLT r = Request(370, 1, 11, ID_WITEM_CMPLT, 2);
  std::snprintf(r.szQID, sizeof r.szQID, "%s", "Q1");
  r.ulQueueSeq = 77;
  const std::string cmnt = RowsFile("cmnt", {{"CmntSeq", "1", "GetType", "C", "Contents", "queued"}}, "c.rs");
  std::snprintf(r.szRSCmntFile, sizeof r.szRSCmntFile, "%s", cmnt.c_str());
  std::string sql = std::string("1071\x0c") + kSvrID + "\x0c" "501\x0b";
  r.szExecSql = sql.data();
  std::string time;
  {
    TestEng eng(&id_);
    time = eng.GetSvrTime();
    ASSERT_EQ(eng.AsyncCompleteWitemQDB(kSvrID, "10.0.0.9", 0, 1, &r), 0u) << Output();
  }
  {
    TestEng again(&id_);
    EXPECT_EQ(again.AsyncCompleteWitemQDB(kSvrID, "10.0.0.9", 0, 1, &r), QZ_ERROR_ALREADY_PROCESS_WITEM);
  }
  const char* cols[] = {"qid", "queueseq", "clientip", "creationdtime", "sessioninfo", "userid", "svrid", "procid",
                        "actseq", "witemseq", "response", "cmpltmode", "witemappfilecnt", "witemappfile",
                        "attachfilecnt", "attachfile", "subprocfile", "repsignfile", "rscmntfile", "execsqllen",
                        "execsql", "wfilenamecnt", "wfilename"};
  std::vector<std::string> values;
  for (const char* c : cols) {
    values.push_back(Of(std::string("SELECT coalesce(") + c + "::text, '') FROM " + In("queuewitem") +
                        " WHERE qid = 'Q1' AND queueseq = 77"));
  }
  EXPECT_EQ(Of("SELECT count(*) FROM " + In("queuewitem")), "1");
  const std::vector<std::string> expected = {"Q1", "77", "10.0.0.9", time, "", kUsrID, kSvrID, "370", "1", "11", "2",
                                             "1", "0", "", "0", "", "", "", cmnt, std::to_string(sql.size()), sql,
                                             "0", ""};
  EXPECT_EQ(values, expected);
  // The request as the queue-table worker rebuilds it from the row.
  VY_WITEMCMPLT row = RowRequest(values);
  EXPECT_EQ(qzengsvc::svAsyncCompleteWitemProcQDB(&row), 0u) << Output();
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Items(370, "state, cmpltusr, cmpltdtime, respseq"), std::string("C|") + kUsrID + "|" + time + "|2");
  EXPECT_EQ(Of("SELECT contents FROM " + In("cmnt") + " WHERE procid = 370"), "queued");
  EXPECT_EQ(Of("SELECT count(*) FROM " + In("queuewitem")), "0");
  EXPECT_FALSE(fs::exists(cmnt));
}

// A queue-table row whose file counts are far beyond what a request may
// carry: the row runner reads at most its limit of companions, the
// completion fails (the files are missing) and the row is marked failed.
TEST_F(EngineWitemTest, RowCountsBeyondTheLimitFailTheRow) {
  Proc(380);
  PersonWithItems(380, 1, {kUsrID});
  Act(380, 2, "W", "N");
  Trans(380, 1, 1, 2);
  const std::size_t columns[] = {12, 14, 21};
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    SCOPED_TRACE(columns[i]);
    std::vector<std::string> values = {"Q2", std::to_string(80 + i), "10.0.0.9", "2026/01/01 00:00:00", "", kUsrID,
                                       kSvrID, "380", "1", "11", "2", "1", "0", dir_.file("none_app_5"), "0",
                                       dir_.file("none_att_9"), "", "", "", "0", "", "0", dir_.file("none_var")};
    values[columns[i]] = "4294967295";
    Exec("INSERT INTO " + In("queuewitem") + " (qid, queueseq, svrid, userid, procid, qstate) VALUES ('Q2', " +
         values[1] + ", '" + kSvrID + "', '" + kUsrID + "', 380, 'R')");
    VY_WITEMCMPLT row = RowRequest(values);
    EXPECT_EQ(qzengsvc::svAsyncCompleteWitemProcQDB(&row), 0u) << Output();
    qzeng::DrainAfterCommitWork();
    EXPECT_EQ(Of("SELECT qstate || '|' || (errcode <> 0)::text FROM " + In("queuewitem") +
                 " WHERE qid = 'Q2' AND queueseq = " + values[1]),
              "E|true");
  }
  EXPECT_EQ(Items(380, "state"), "I");
}

// ---- concurrency across processes ------------------------------------------------------

// Two clients complete one work item at once, many rounds: exactly one
// wins, the other gets the guard's 4031; the activity completes once.
TEST_F(EngineWitemTest, TwoProcessesCompleteOneItem) {
  auto job = [&](ULONG proc) { return Complete(Request(proc, 1, 11)); };
  qztest::RaceChildren race = EngineRacers({job, job});
  for (ULONG round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const ULONG proc = 1000 + round;
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID});
    Act(proc, 2, "W", "N");
    Trans(proc, 1, 1, 2);
    ASSERT_EQ(Mark(proc, 1, 11), 0u);
    std::vector<std::uint32_t> codes = race.Round(proc);
    std::sort(codes.begin(), codes.end());
    ASSERT_EQ(codes, (std::vector<std::uint32_t>{0u, static_cast<std::uint32_t>(QZ_ERROR_ALREADY_PROCESS_WITEM)}));
    ASSERT_EQ(Items(proc, "state, errflag"), "C|F");
    ASSERT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + N(proc) +
                 " AND objtype = 'A' AND event = 'C'"),
              "1");
  }
}

// Two asynchronous completions of one item at once: one queue row, the
// other request refused with 4031.
TEST_F(EngineWitemTest, TwoProcessesQueueOneItem) {
  auto job = [&](ULONG seq) {
    return [this, seq](ULONG proc) {
      VY_WITEMCMPLT r = Request(proc, 1, 11);
      std::snprintf(r.szQID, sizeof r.szQID, "%s", "Q");
      r.ulQueueSeq = static_cast<std::uint32_t>(proc * 10 + seq);
      TestEng eng(&id_);
      return eng.AsyncCompleteWitemQDB(kSvrID, "127.0.0.1", 0, 1, &r);
    };
  };
  qztest::RaceChildren race = EngineRacers({job(1), job(2)});
  for (ULONG round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const ULONG proc = 2000 + round;
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID});
    std::vector<std::uint32_t> codes = race.Round(proc);
    std::sort(codes.begin(), codes.end());
    ASSERT_EQ(codes, (std::vector<std::uint32_t>{0u, static_cast<std::uint32_t>(QZ_ERROR_ALREADY_PROCESS_WITEM)}));
    ASSERT_EQ(Of("SELECT count(*) FROM " + In("queuewitem") + " WHERE procid = " + N(proc)), "1");
    ASSERT_EQ(Items(proc, "onasync"), "T");
  }
}

// The last two open items of one activity completed at once by two
// members: the activity completes exactly once and is not marked in error.
TEST_F(EngineWitemTest, LastTwoItemsCompletedAtOnce) {
  qztest::RaceChildren race = EngineRacers({[&](ULONG proc) { return Complete(Request(proc, 1, 11), kUsrID); },
                                            [&](ULONG proc) { return Complete(Request(proc, 1, 12), kBob); }});
  for (ULONG round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const ULONG proc = 3000 + round;
    Proc(proc);
    PersonWithItems(proc, 1, {kUsrID, kBob});
    Act(proc, 2, "W", "N");
    Trans(proc, 1, 1, 2);
    ASSERT_EQ(Mark(proc, 1, 11), 0u);
    ASSERT_EQ(Mark(proc, 1, 12), 0u);
    std::vector<std::uint32_t> codes = race.Round(proc);
    ASSERT_EQ(codes, (std::vector<std::uint32_t>{0u, 0u}));
    ASSERT_EQ(Of("SELECT actseq, state FROM " + In("act") + " WHERE procid = " + N(proc) + " ORDER BY actseq"),
              "1|C;2|R");
    ASSERT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + N(proc) +
                 " AND objtype = 'A' AND event = 'C' AND actseq = 1"),
              "1");
    ASSERT_EQ(Of("SELECT state FROM " + In("procs") + " WHERE procid = " + N(proc)), "R");
  }
}

// ---- creation mail -----------------------------------------------------------------

class EngineWitemMailTest : public EngineWitemTest {
 protected:
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    sink_ = std::make_unique<SmtpSink>(2);
    ASSERT_GT(sink_->port(), 0);
    Launch("[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink_->port()) + "\n");
  }
  std::unique_ptr<SmtpSink> sink_;
};

// With the switch on, each new item's participant with an address gets the
// subject once the creation commits (address lower-cased); a creation
// rolled back afterwards sends nothing.
TEST_F(EngineWitemMailTest, CreationMailAfterCommitOnly) {
  for (ULONG proc : {380, 381}) {
    Proc(proc);
    Act(proc, 2, "P", "R");
    Prtcp(proc, 2, 1, "U", kUsrID);
    Prtcp(proc, 2, 2, "U", kBob);  // no address: no mail
    Exec("INSERT INTO " + In("mdata") + " (svrid, procid, mdataseq, objtype, objseq, valuetype, name, value) VALUES ('" +
         kSvrID + "', " + N(proc) + ", 1, 'A', 2, 'S', '_OnCreated_SendEmail', 'true'), ('" + kSvrID + "', " +
         N(proc) + ", 2, 'A', 2, 'S', '_oncreated_emailsubject', 'New item " + N(proc) + "')");
  }
  ASSERT_EQ(Create(381, 2, 'N', QZ_ERROR_IGNORE_ERROR_CODE), 0u) << Output();
  EXPECT_EQ(Items(381), "");
  ASSERT_EQ(Create(380, 2, 'N'), 0u) << Output();
  const std::string first = sink_->Message(1, 10s);
  EXPECT_NE(first.find("Subject: =?UTF-8?B?TmV3IGl0ZW0gMzgw?="), std::string::npos) << first;  // "New item 380"
  EXPECT_NE(first.find("ada@example.com"), std::string::npos) << first;
  EXPECT_EQ(sink_->Message(2, 1500ms), "");
}

}  // namespace
