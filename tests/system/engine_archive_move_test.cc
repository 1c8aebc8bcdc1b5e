// The move of finished instances into the archive database, on the real
// adapter with two databases: the instance database on the public pipe and
// the archive database (the cluster's qzarch) on the archive pipe, each
// with the tables in a schema of this test that the adapter's sessions see
// first. A moved instance (every table's rows, its files, its completed
// tasks and task plan) is in the archive and gone from the instance
// database; a running one is refused; a failure in the middle leaves both
// databases and every file as they were, and a later run after a failure
// that followed a committed part updates instead of duplicating; the
// scheduler's pass picks the finished instances by its setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_daemon_fixture.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/scheduler/archive_job.h"
#include "server/support/file_store.h"
#include "server/support/login_data.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001034";
constexpr const char* kUsrID = "0000000341";
constexpr ULONG kDefID = 3400;
constexpr ULONG kAppID = 3410;

// Every table the move reads or writes, made in the test's schema of both
// databases.
const char* const kTables[] = {
    "procs",      "act",          "trans",      "rlvntdata",  "cond",        "procapp",
    "actapp",     "witemapp",     "param",      "excpt",      "cbdata",      "prtcp",
    "witem",      "cmnt",         "attach",     "auditinfo",  "respgrp",     "resp",
    "va_appmap",  "va_appvermap", "va_verlink", "grdauditinfo", "mdata",     "event",
    "correspondence", "procslink", "procdef",   "mdatadef",   "qzconfig",    "cp",
    "actloop",    "witemti",      "deadline",   "appcheckout", "procfileinfo", "completetasks",
    "completesubtasks", "completeresponses", "completedtaskeraudit", "completetaskassociation",
    "completetaskprtcp", "completetaskapprovers", "completetasksaux", "completesubtasksaux",
    "plantask",   "plangoal",     "plantasklimitedassignee", "planprtcp", "planreminder", "plantaskaux",
    "plansubtask", "plansubtaskaux", "plansubtaskprtcp"};

// The tables of an instance that the move carries, with the rows Insert
// gives each (the rows by process id; the completed-task tables by the
// instance's task id).
struct Expect {
  const char* table;
  const char* key;  // "procid" or "taskid"
  int rows;
};
const Expect kMoved[] = {
    {"procs", "procid", 1},        {"act", "procid", 2},          {"trans", "procid", 1},
    {"rlvntdata", "procid", 2},    {"cond", "procid", 1},         {"procapp", "procid", 1},
    {"actapp", "procid", 1},       {"witemapp", "procid", 2},     {"param", "procid", 1},
    {"excpt", "procid", 1},        {"cbdata", "procid", 1},       {"prtcp", "procid", 1},
    {"witem", "procid", 1},        {"cmnt", "procid", 1},         {"attach", "procid", 1},
    {"auditinfo", "procid", 1},    {"respgrp", "procid", 1},      {"resp", "procid", 1},
    {"va_appmap", "procid", 1},    {"va_appvermap", "procid", 1}, {"va_verlink", "procid", 1},
    {"mdata", "procid", 1},        {"event", "procid", 1},        {"correspondence", "procid", 1},
    {"procslink", "procid", 1},    {"completetasks", "taskid", 1}, {"completesubtasks", "taskid", 2},
    {"completeresponses", "taskid", 1}, {"completedtaskeraudit", "taskid", 1},
    {"completetaskassociation", "taskid", 1}, {"completetaskprtcp", "taskid", 1},
    {"completetaskapprovers", "taskid", 1}, {"completetasksaux", "taskid", 1},
    {"completesubtasksaux", "taskid", 1}, {"plantask", "procid", 1}, {"plangoal", "procid", 1},
    {"plantasklimitedassignee", "procid", 1}, {"planprtcp", "procid", 1}, {"planreminder", "procid", 1},
    {"plantaskaux", "procid", 1},  {"plansubtask", "procid", 1},  {"plansubtaskaux", "procid", 1},
    {"plansubtaskprtcp", "procid", 1}};

class EngineArchiveMoveTest : public AdapterDaemonTest {
 protected:
  EngineArchiveMoveTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_arcm_" + std::to_string(getpid());
    ASSERT_NO_FATAL_FAILURE(WriteSchemaLogins(schema_, kTables, true));
    ASSERT_NO_FATAL_FAILURE(MakeSchemaTables(schema_, kTables));
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    fs::remove_all(dir_.file("arch"));
    fs::create_directories(dir_.file("home/system"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nArchivePath=" +
                     dir_.file("arch") + "\n" + ExtraServerIni() +
                     "[system]\nNUM_DB_CONNECTION=6\n",
                 {"-c", "6"});
    ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter("6"));
    fs::create_directories(dir_.file("tmp"));
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    if (!schema_.empty()) qztest::Psql(ArchiveDsn(qztest::PgDsn()), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // server.ini [SERVER] lines of the archive settings.
  virtual std::string ExtraServerIni() { return "ArchivePipe=archivepipe\n"; }

  void ArchiveExec(const std::string& sql) { EXPECT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()), sql), "") << sql; }
  std::string ArchiveRows(const std::string& sql) {
    std::string rows;
    EXPECT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()), sql, &rows), "") << sql;
    while (!rows.empty() && rows.back() == '\n') rows.pop_back();
    for (char& ch : rows) ch = ch == '\n' ? ';' : ch;
    return rows;
  }
  std::string In(const std::string& table) { return schema_ + "." + table; }
  static std::string N(ULONG v) { return std::to_string(v); }
  static ULONG TaskOf(ULONG procID) { return procID * 10; }

  // "table=rows " of every moved table holding rows of the instance, in
  // the instance database or (archive) the archive database.
  std::string Counts(ULONG procID, bool archive) {
    std::string sql;
    for (const Expect& e : kMoved) {
      const std::string key = std::string(e.key) == "taskid" ? N(TaskOf(procID)) : N(procID);
      if (!sql.empty()) sql += " UNION ALL ";
      sql += "SELECT '" + std::string(e.table) + "=' || count(*) FROM " + In(e.table) + " WHERE " + e.key + " = " + key +
             " HAVING count(*) > 0";
    }
    std::string rows = archive ? ArchiveRows(sql) : ProbeRows(sql);
    // One line per table with rows, in the order of the list.
    std::string out;
    for (char ch : rows) out += ch == ';' ? ' ' : ch;
    if (!out.empty()) out += ' ';
    return out;
  }
  std::string Expected() {
    std::string out;
    for (const Expect& e : kMoved) out += std::string(e.table) + "=" + std::to_string(e.rows) + " ";
    return out;
  }

  // A finished instance with rows in every moved table, its definition
  // rows, a completed task and a task plan.
  void Insert(ULONG procID, const char* state = "C", ULONG parent = 0) {
    const std::string k = "'" + std::string(kSvrID) + "', " + N(procID);
    const std::string t = N(TaskOf(procID));
    Exec("INSERT INTO " + In("procs") +
         " (svrid, procid, name, state, orgprocdefid, preprocdefid, revisionid, creator, cmpltdtime, internalid, "
         "parentprocid) VALUES (" + k + ", 'arc" + N(procID) + "', '" + state + "', " + N(kDefID) + ", " + N(kDefID) +
         ", 0, '" + kUsrID + "', '2026/03/01 10:00:00', " + N(procID + 7) + ", " + N(parent) + ")");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, existinfofile) VALUES (" + k +
         ", 1, 'start', 'S', 'C', 'T'), (" + k + ", 2, 'end', 'E', 'C', 'T')");
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, fromnode, tonode, state) VALUES (" + k +
         ", 1, 1, 2, 'C')");
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, rlvntdataname, valuetype, value) VALUES (" +
         k + ", 1, 'form', 'A', 'form.txt'), (" + k + ", 2, 'count', 'N', '7')");
    Exec("INSERT INTO " + In("cond") + " (svrid, procid, condseq, type) VALUES (" + k + ", 1, 'A')");
    Exec("INSERT INTO " + In("procapp") + " (svrid, procid, procappseq, appid) VALUES (" + k + ", 1, " + N(kAppID) +
         ")");
    Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq) VALUES (" + k + ", 1, 1)");
    Exec("INSERT INTO " + In("witemapp") + " (svrid, procid, witemseq, witemappseq, mapid) VALUES (" + k +
         ", 1, 1, 6), (" + k + ", 1, 2, 6)");
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq) VALUES (" + k + ", 1, 1)");
    Exec("INSERT INTO " + In("excpt") + " (svrid, procid, excptseq) VALUES (" + k + ", 1)");
    Exec("INSERT INTO " + In("cbdata") + " (svrid, procid, actseq) VALUES (" + k + ", 2)");
    Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, mapid, existscriptfile) VALUES (" + k +
         ", 1, 1, 4, 'T')");
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, existinfofile) VALUES (" + k +
         ", 1, 1, 'C', '" + kUsrID + "', 'T')");
    Exec("INSERT INTO " + In("cmnt") + " (svrid, procid, cmntseq) VALUES (" + k + ", 1)");
    Exec("INSERT INTO " + In("attach") + " (svrid, procid, attachseq, mapid, type, dispname) VALUES (" + k +
         ", 1, 5, 'G', 'a')");
    Exec("INSERT INTO " + In("auditinfo") + " (procid, objtype, event, svrid) VALUES (" + N(procID) + ", 'P', 'C', '" +
         kSvrID + "')");
    Exec("INSERT INTO " + In("respgrp") + " (svrid, procid, respgrpseq) VALUES (" + k + ", 1)");
    Exec("INSERT INTO " + In("resp") + " (svrid, procid, respgrpseq, respseq) VALUES (" + k + ", 1, 1)");
    Exec("INSERT INTO " + In("va_appmap") + " (svrid, procid, appinstid) VALUES (" + k + ", 1)");
    Exec("INSERT INTO " + In("va_appvermap") + " (svrid, procid, appinstid, appverseq) VALUES (" + k + ", 1, 1)");
    Exec("INSERT INTO " + In("va_verlink") +
         " (svrid, procid, appinstid, appverseqfrom, appverseqto) VALUES (" + k + ", 1, 1, 2)");
    Exec("INSERT INTO " + In("mdata") + " (svrid, procid, mdataseq, valuetype) VALUES (" + k + ", 1, 'F')");
    Exec("INSERT INTO " + In("event") + " (svrid, procid, eventseq) VALUES (" + k + ", 1)");
    Exec("INSERT INTO " + In("correspondence") + " (svrid, procid, correspondenceseq, subject) VALUES (" + k +
         ", 1, 'letter')");
    Exec("INSERT INTO " + In("procslink") + " (svrid, procid, linkseq, linkedprocid) VALUES (" + k + ", 1, 99)");
    Exec("INSERT INTO " + In("completetasks") + " (taskid, svrid, procid, subject) VALUES (" + t + ", '" + kSvrID +
         "', " + N(procID) + ", 'task')");
    Exec("INSERT INTO " + In("completesubtasks") + " (taskid, subtaskid) VALUES (" + t + ", 1), (" + t + ", 2)");
    for (const char* tt : {"completeresponses", "completedtaskeraudit", "completetaskassociation",
                           "completesubtasksaux"}) {
      Exec("INSERT INTO " + In(tt) + " (taskid, subtaskid) VALUES (" + t + ", 1)");
    }
    Exec("INSERT INTO " + In("completetaskprtcp") + " (taskid, subtaskid, prtcp, kind) VALUES (" + t + ", 1, '" +
         kUsrID + "', 'A')");
    Exec("INSERT INTO " + In("completetaskapprovers") + " (taskid, seq) VALUES (" + t + ", 1)");
    Exec("INSERT INTO " + In("completetasksaux") + " (taskid, auxdata) VALUES (" + t + ", 'aux')");
    const std::string p = N(procID);
    Exec("INSERT INTO " + In("plantask") + " (procid, taskid, name) VALUES (" + p + ", 1, 'plan')");
    Exec("INSERT INTO " + In("plangoal") + " (procid, goalid) VALUES (" + p + ", 1)");
    Exec("INSERT INTO " + In("plantasklimitedassignee") + " VALUES (" + p + ", 1, '" + kUsrID + "')");
    Exec("INSERT INTO " + In("planprtcp") + " (procid, prtcpkind, prtcpid) VALUES (" + p + ", 'O', '" + kUsrID + "')");
    Exec("INSERT INTO " + In("planreminder") + " (procid, prtcpkind, prtcpid, taskid, reminderid) VALUES (" + p +
         ", 'O', '" + kUsrID + "', 1, 1)");
    Exec("INSERT INTO " + In("plantaskaux") + " (procid, taskid) VALUES (" + p + ", 1)");
    Exec("INSERT INTO " + In("plansubtask") + " (procid, taskid, subtaskid) VALUES (" + p + ", 1, 1)");
    Exec("INSERT INTO " + In("plansubtaskaux") + " (procid, taskid, subtaskid) VALUES (" + p + ", 1, 1)");
    Exec("INSERT INTO " + In("plansubtaskprtcp") + " VALUES (" + p + ", 1, 1, '" + kUsrID + "')");
  }
  void InsertDefinition() {
    Exec("INSERT INTO " + In("procdef") + " (svrid, procdefid, name) VALUES ('" + std::string(kSvrID) + "', " +
         N(kDefID) + ", 'def')");
    Exec("INSERT INTO " + In("mdatadef") + " (svrid, procdefid, mdatadefseq) VALUES ('" + std::string(kSvrID) + "', " +
         N(kDefID) + ", 1)");
  }

  std::string Stored(int kind, ULONG first, ULONG second) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, kSvrID, first, second, path);
    return path;
  }
  std::string Archived(int kind, ULONG first, ULONG second) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetPrimaryArchiveFileNameByType(kind, kSvrID, first, second, path);
    return path;
  }
  static std::string Put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, text);
    return path;
  }
  struct Files {
    std::vector<std::string> instance, instanceArchived;  // moved: gone here, there in the archive
    std::vector<std::string> definition, definitionArchived;  // copied: stay here
  };
  // The files of an instance made by Insert, each holding its own name.
  Files MakeFiles(ULONG procID) {
    struct K {
      int live, arch;
      ULONG first, second;
    } moved[] = {{eProc_RepSignFile, eProc_RepSignArchFile, procID, procID},
                 {eAct_InfoFile, eAct_InfoArchFile, procID, 1},
                 {eAttach_File, eAttach_ArchFile, procID, 5},
                 {eWitemApp_File, eWitemApp_ArchFile, procID, 6},
                 {eProcApp_File, eProcApp_ArchFile, procID, 1},
                 {eWitem_InfoFile, eWitem_InfoArchFile, procID, 1},
                 {eMData_DataFile, eMData_DataArchFile, procID, 1}},
      copied[] = {{eProcDef_DefXMLFile, eProcDef_DefXMLArchFile, kDefID, kDefID},
                  {eProcDef_FlowDgrmFile, eProcDef_FlowDgrmArchFile, kDefID, kDefID},
                  {eActDef_InfoFile, eActDef_InfoArchFile, kDefID, 2},  // activity 2 has no instance file
                  {ePrtcpDef_ScriptFile, ePrtcpDef_ScriptArchFile, kDefID, 4},
                  {eCondDef_ScriptFile, eCondDef_ScriptArchFile, kDefID, 1},
                  {eApp_File, eApp_ArchFile, kAppID, kAppID}};
    Files f;
    for (const K& k : moved) {
      f.instance.push_back(Put(Stored(k.live, k.first, k.second), "file " + N(k.live)));
      f.instanceArchived.push_back(Archived(k.arch, k.first, k.second));
    }
    for (const K& k : copied) {
      f.definition.push_back(Put(Stored(k.live, k.first, k.second), "def " + N(k.live)));
      f.definitionArchived.push_back(Archived(k.arch, k.first, k.second));
    }
    char var[QZ_PATH_BUFFER_SIZE] = "", varArch[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eRlvntData_AppDataFile, kSvrID, procID, 1, var);
    CQZEng eng(&id_);
    eng.wGetRlvntDataArchFilePath(0, procID, 1, varArch);
    f.instance.push_back(Put(var, "variable"));
    f.instanceArchived.push_back(varArch);
    return f;
  }
  static int Existing(const std::vector<std::string>& files) {
    int n = 0;
    for (const std::string& f : files) n += fs::exists(f) ? 1 : 0;
    return n;
  }

  // The scheduler's frame around one move: a transaction, the move, commit
  // or roll back by its result, then the work that follows.
  std::uint32_t Move(ULONG procID) {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, nullptr);
    if (rc == 0) {
      VY_PROCARG arg;
      std::memset(&arg, 0, sizeof arg);
      arg.ulProcID = procID;
      rc = eng.wMoveToAnotherDB(&arg);
    }
    rc = eng.End(rc, 0, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  std::string schema_;
  VY_CONNDATA id_;
};

TEST_F(EngineArchiveMoveTest, FinishedInstanceMovesWithRowsFilesAndTaskData) {
  Insert(3401);
  InsertDefinition();
  const Files files = MakeFiles(3401);
  // The archive has the application template already: it stays as it is.
  Put(files.definitionArchived.back(), "archived template");
  ASSERT_EQ(Counts(3401, false), Expected());

  ASSERT_EQ(Move(3401), 0u) << Output();
  EXPECT_EQ(Counts(3401, true), Expected());
  EXPECT_EQ(Counts(3401, false), "");
  // Values arrive as they were; the definition rows went along.
  EXPECT_EQ(ArchiveRows("SELECT name || ':' || state || ':' || internalid FROM " + In("procs")), "arc3401:C:3408");
  EXPECT_EQ(ArchiveRows("SELECT rlvntdataname || '=' || value FROM " + In("rlvntdata") + " ORDER BY rlvntdataseq"),
            "form=form.txt;count=7");
  EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("procdef")) + ArchiveRows("SELECT count(*) FROM " + In("mdatadef")),
            "11");
  EXPECT_EQ(ArchiveRows("SELECT auxdata FROM " + In("completetasksaux")), "aux");
  EXPECT_EQ(ArchiveRows("SELECT name FROM " + In("plantask")), "plan");

  // Instance files moved (the shared form file once), definition files copied.
  for (std::size_t i = 0; i < files.instance.size(); ++i) {
    EXPECT_FALSE(fs::exists(files.instance[i])) << files.instance[i];
    ASSERT_TRUE(fs::exists(files.instanceArchived[i])) << files.instanceArchived[i];
  }
  EXPECT_EQ(qztest::ReadFile(files.instanceArchived.back()), "variable");
  EXPECT_EQ(Existing(files.definition), static_cast<int>(files.definition.size()));
  EXPECT_EQ(Existing(files.definitionArchived), static_cast<int>(files.definitionArchived.size()));
  EXPECT_EQ(qztest::ReadFile(files.definitionArchived.back()), "archived template");
}

// Instances of a revision: its files go to the revision archive kinds,
// and stay in the store while another instance uses the revision; the
// representative signature of such an instance stays where it is.
TEST_F(EngineArchiveMoveTest, RevisionFilesStayWhileTheRevisionIsInUse) {
  constexpr ULONG kRev = 3460;
  Insert(3461);
  Insert(3462);
  Exec("UPDATE " + In("procs") + " SET revisionid = " + N(kRev) + " WHERE procid IN (3461, 3462)");
  struct K {
    int live, arch;
    ULONG second;
  } kinds[] = {{eProc_DefXMLRevisionFile, eProc_DefXMLRevArchFile, kRev},
               {eProc_FlowDgrmRevisionFile, eProc_FlowDgrmRevArchFile, kRev},
               {eAct_InfoRevisionFile, eAct_InfoRevArchFile, 2},
               {ePrtcp_ScriptRevisionFile, ePrtcp_ScriptRevArchFile, 4},
               {eCond_ScriptRevisionFile, eCond_ScriptRevArchFile, 1}};
  std::vector<std::string> live, archived;
  for (const K& k : kinds) {
    live.push_back(Put(Stored(k.live, kRev, k.second), "rev " + N(k.live)));
    archived.push_back(Archived(k.arch, kRev, k.second));
  }
  const std::string sign = Put(Stored(eProc_RepSignFile, 3461, 3461), "sign");

  ASSERT_EQ(Move(3461), 0u) << Output();
  EXPECT_EQ(Existing(archived), static_cast<int>(archived.size()));
  EXPECT_EQ(Existing(live), static_cast<int>(live.size()));
  EXPECT_TRUE(fs::exists(sign));
  EXPECT_FALSE(fs::exists(Archived(eProc_RepSignArchFile, 3461, 3461)));

  // The last instance of the revision takes its files along.
  for (const std::string& a : archived) fs::remove(a);
  ASSERT_EQ(Move(3462), 0u) << Output();
  EXPECT_EQ(Existing(archived), static_cast<int>(archived.size()));
  EXPECT_EQ(Existing(live), 0);
}

TEST_F(EngineArchiveMoveTest, InstanceNotFinishedIsRefused) {
  struct Case {
    const char* state;
    std::uint32_t rc;
  } cases[] = {{"R", QZ_ERROR_PROCESS_NOT_FINISHED}, {"S", QZ_ERROR_PROCESS_NOT_FINISHED},
               {"E", QZ_ERROR_PROCESS_NOT_FINISHED}, {"T", 0}, {"A", 0}};
  ULONG procID = 3420;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Insert(++procID, c.state);
    const std::vector<std::string> own = MakeFiles(procID).instance;
    EXPECT_EQ(Move(procID), c.rc) << Output();
    if (c.rc != 0) {
      EXPECT_EQ(Counts(procID, false), Expected());
      EXPECT_EQ(Counts(procID, true), "");
      EXPECT_EQ(Existing(own), static_cast<int>(own.size()));
    } else {
      EXPECT_EQ(Counts(procID, false), "");
      EXPECT_EQ(Counts(procID, true), Expected());
    }
  }
  // An instance that is not there.
  EXPECT_EQ(Move(3499), std::uint32_t{QZ_ERROR_INVALID_MSGID});
}

// A write that fails in the archive in the middle of the tables rolls both
// databases back and removes only the archive copies of this run; once the
// archive is mended, a second run moves the instance.
TEST_F(EngineArchiveMoveTest, FailureInTheMiddleLeavesBothDatabases) {
  Insert(3402);
  const Files files = MakeFiles(3402);
  // The archive's Cmnt table refuses the row (after Act, Attach's files
  // and the rest of the earlier tables were written).
  ArchiveExec("ALTER TABLE " + In("cmnt") + " ADD CONSTRAINT no_rows CHECK (cmntseq < 0)");

  EXPECT_NE(Move(3402), 0u);
  EXPECT_EQ(Counts(3402, false), Expected());
  EXPECT_EQ(Counts(3402, true), "");
  EXPECT_EQ(Existing(files.instance), static_cast<int>(files.instance.size()));
  EXPECT_EQ(Existing(files.instanceArchived), 0);
  // Of the definition copies only the application template stays: it is
  // shared by every instance of the application and never removed.
  EXPECT_EQ(Existing(files.definitionArchived), 1);
  EXPECT_TRUE(fs::exists(files.definitionArchived.back()));
  EXPECT_EQ(qztest::ReadFile(files.instance.front()), "file " + N(eProc_RepSignFile));

  ArchiveExec("ALTER TABLE " + In("cmnt") + " DROP CONSTRAINT no_rows");
  ASSERT_EQ(Move(3402), 0u) << Output();
  EXPECT_EQ(Counts(3402, true), Expected());
  EXPECT_EQ(Counts(3402, false), "");
  EXPECT_EQ(Existing(files.instance), 0);
}

// The task data goes in the archive transaction: when the task plan fails,
// nothing of the instance stays in the archive (the completed tasks copied
// before it included) and the instance stays here. A later run that finds
// rows of a committed earlier run in the archive brings them up to date by
// their keys and adds the missing ones, without an insert meeting a row
// that is there.
TEST_F(EngineArchiveMoveTest, RunAfterAFailureFollowingACommitUpdates) {
  Insert(3403);
  ArchiveExec("ALTER TABLE " + In("plansubtaskprtcp") + " ADD CONSTRAINT no_rows CHECK (taskid < 0)");
  EXPECT_NE(Move(3403), 0u);
  EXPECT_EQ(Counts(3403, false), Expected());
  EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("completetasks")), "0");
  EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("procs")), "0");
  EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("plantask")), "0");

  // Rows of an earlier committed run, with values since changed here.
  ArchiveExec("INSERT INTO " + In("procs") + " (svrid, procid, name, state) VALUES ('" + std::string(kSvrID) +
              "', 3403, 'old', 'R')");
  ArchiveExec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state) VALUES ('" +
              std::string(kSvrID) + "', 3403, 1, 'old', 'S', 'R')");
  Exec("UPDATE " + In("completetasks") + " SET subject = 'renamed' WHERE procid = 3403");
  ArchiveExec("ALTER TABLE " + In("plansubtaskprtcp") + " DROP CONSTRAINT no_rows");

  testing::internal::CaptureStdout();
  const std::uint32_t again = Move(3403);
  const std::string out = testing::internal::GetCapturedStdout() + Output();
  ASSERT_EQ(again, 0u) << out;
  EXPECT_EQ(out.find("duplicate key"), std::string::npos) << out;
  EXPECT_EQ(Counts(3403, true), Expected());
  EXPECT_EQ(Counts(3403, false), "");
  EXPECT_EQ(ArchiveRows("SELECT name || ':' || state FROM " + In("procs")), "arc3403:C");
  EXPECT_EQ(ArchiveRows("SELECT name || ':' || state FROM " + In("act") + " ORDER BY actseq"), "start:C;end:C");
  EXPECT_EQ(ArchiveRows("SELECT subject FROM " + In("completetasks")), "renamed");
}

// The scheduler's pass: the finished instances of this server, all of
// them, or with ARCHIVEIFNOPARENT only those that are no sub-process; a
// running one stays, and one another run holds is skipped (4444).
TEST_F(EngineArchiveMoveTest, SchedulerPassPicksFinishedInstancesBySetting) {
  Insert(3411, "C");
  Insert(3412, "T");
  Insert(3413, "R");
  Insert(3414, "C", 3411);  // a sub-process
  const auto procs = [&](bool archive) {
    const std::string sql = "SELECT string_agg(procid::text, ';' ORDER BY procid) FROM " + In("procs");
    return archive ? ArchiveRows(sql) : ProbeRows(sql);
  };

  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[SYSTEM]\nARCHIVEIFNOPARENT=true\n");
  EXPECT_EQ(qzsched::GetArchiveIfNoParent(), 1);
  ULONG moved = 0;
  ASSERT_EQ(qzsched::ProcessArchive(kSvrID, &moved), 0u) << Output();
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(procs(true), "3411;3412");
  EXPECT_EQ(procs(false), "3413;3414");

  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[SYSTEM]\nARCHIVEIFNOPARENT=FALSE\n");
  Insert(3415, "A");
  ASSERT_EQ(qzsched::ProcessArchive(kSvrID, &moved), 0u) << Output();
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(procs(true), "3411;3412;3414;3415");
  EXPECT_EQ(procs(false), "3413");
  EXPECT_EQ(Counts(3414, true), Expected());

  // Held by another run: the frame answers 4444 and moves nothing.
  Insert(3416, "C");
  Exec("UPDATE " + In("procs") + " SET archiving = 'T' WHERE procid = 3416");
  CQZEng eng(&id_);
  CEData rows(&eng, "Procs");
  ASSERT_EQ(eng.Start(0, nullptr), 0u);
  const std::string sql = "SELECT svrid, procid, internalid FROM " + In("procs") + " WHERE procid = 3416";
  ASSERT_EQ(rows.GetRecord(sql.c_str()), 0u);
  eng.End(0, 0, 0, -1);
  rows.MoveToPos(0);
  EXPECT_EQ(qzsched::MoveArchive(&eng, &rows), std::uint32_t{QZ_ERROR_IGNORE_ERROR_CODE});
  EXPECT_EQ(procs(false), "3413;3416");
}

// A pass reads its candidates a batch at a time, each batch after the last
// candidate of the one before (here 2 at a time over 5 that finished at one
// moment, so the key's process id tells them apart): every one is offered
// once, a candidate whose move fails is not read again by the same pass
// (the pass ends), and a later pass offers it again.
TEST_F(EngineArchiveMoveTest, SchedulerPassReadsItsCandidatesInBatches) {
  for (ULONG p = 3421; p <= 3425; ++p) Insert(p);
  ArchiveExec("ALTER TABLE " + In("procs") + " ADD CONSTRAINT not_3423 CHECK (procid <> 3423)");
  const auto procs = [&](bool archive) {
    const std::string sql = "SELECT string_agg(procid::text, ';' ORDER BY procid) FROM " + In("procs");
    return archive ? ArchiveRows(sql) : ProbeRows(sql);
  };
  ULONG moved = 0;
  ASSERT_EQ(qzsched::ProcessArchive(kSvrID, &moved, 2), 0u) << Output();
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(procs(true), "3421;3422;3424;3425");
  EXPECT_EQ(procs(false), "3423");

  ArchiveExec("ALTER TABLE " + In("procs") + " DROP CONSTRAINT not_3423");
  ASSERT_EQ(qzsched::ProcessArchive(kSvrID, &moved, 2), 0u) << Output();
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), "0");
  EXPECT_EQ(Counts(3423, true), Expected());
}

// Several archiving threads of one pass move instances of one definition
// at once: the definition's rows reach the archive once, and no insert of
// one thread meets the row of another (no duplicate-key failure logged).
class EngineArchiveThreadsTest : public EngineArchiveMoveTest {
 protected:
  std::string ExtraServerIni() override { return "ArchivePipe=archivepipe\n[QZSCHD]\nArchiveThreadCount=4\n"; }
};

TEST_F(EngineArchiveThreadsTest, InstancesOfOneDefinitionCopyItOnce) {
  ULONG procID = 3500;
  // This process's log (the engine's lines) goes to its standard output.
  testing::internal::CaptureStdout();
  for (ULONG def = 3601; def <= 3605; ++def) {
    SCOPED_TRACE(def);
    Exec("INSERT INTO " + In("procdef") + " (svrid, procdefid, name) VALUES ('" + std::string(kSvrID) + "', " + N(def) +
         ", 'def')");
    Exec("INSERT INTO " + In("mdatadef") + " (svrid, procdefid, mdatadefseq) VALUES ('" + std::string(kSvrID) +
         "', " + N(def) + ", 1), ('" + kSvrID + "', " + N(def) + ", 2)");
    for (int i = 0; i < 4; ++i) {
      Insert(++procID);
      Exec("UPDATE " + In("procs") + " SET preprocdefid = " + N(def) + " WHERE procid = " + N(procID));
    }
    ULONG moved = 0;
    ASSERT_EQ(qzsched::ProcessArchive(kSvrID, &moved), 0u) << Output();
    EXPECT_EQ(moved, 4u) << Output();
    EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("procdef") + " WHERE procdefid = " + N(def)), "1");
    EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("mdatadef") + " WHERE procdefid = " + N(def)), "2");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), "0");
  }
  const std::string out = testing::internal::GetCapturedStdout() + Output();
  EXPECT_EQ(out.find("duplicate key"), std::string::npos) << out;
  EXPECT_EQ(out.find("UpdateCurrentRecord() ="), std::string::npos) << out;
}

// Without an archive database nothing is moved and the answer is 0.
class EngineArchiveNotUsedTest : public EngineArchiveMoveTest {
 protected:
  std::string ExtraServerIni() override { return "ArchivePipe=NotUse\n"; }
};

TEST_F(EngineArchiveNotUsedTest, NothingMovedWithoutAnArchiveDatabase) {
  Insert(3431);
  ASSERT_EQ(Move(3431), 0u) << Output();
  EXPECT_EQ(Counts(3431, false), Expected());
  EXPECT_EQ(Counts(3431, true), "");
  ULONG moved = 7;
  EXPECT_EQ(qzsched::ProcessArchive(kSvrID, &moved), 0u);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(Counts(3431, false), Expected());
}

// Stored-procedure mode: without DATABASE / LINK_TO_ARCHIVE 5783 and
// nothing moved.
class EngineArchiveByLinkTest : public EngineArchiveMoveTest {
 protected:
  std::string ExtraServerIni() override { return "ArchivePipe=archivepipe\nUseStoredProcedureForArchive=TRUE\n"; }
};

TEST_F(EngineArchiveByLinkTest, NoLinkConfiguredGives5783) {
  Insert(3441);
  const std::vector<std::string> own = MakeFiles(3441).instance;
  EXPECT_EQ(Move(3441), std::uint32_t{QZ_DB_NO_ARCHIVE_LINK});
  EXPECT_EQ(Counts(3441, false), Expected());
  EXPECT_EQ(Counts(3441, true), "");
  EXPECT_EQ(Existing(own), static_cast<int>(own.size()));
}

// Stored-procedure mode through a real link: a foreign server of the
// archive database (postgres_fdw) whose tables the link schema holds. The
// rows go with the caller's transaction: a failure inside the procedure
// leaves both databases and every file as they were.
class EngineArchiveThroughLinkTest : public EngineArchiveByLinkTest {
 protected:
  void SetUp() override {
    EngineArchiveByLinkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    link_ = "qzt_arcl_" + std::to_string(getpid());
    const std::string dsn = qztest::PgDsn();
    const std::size_t h = dsn.find("host=");
    ASSERT_NE(h, std::string::npos);
    const std::string host = dsn.substr(h + 5, dsn.find(' ', h) - h - 5);
    ASSERT_EQ(qztest::Psql(qztest::PgAdminDsn(),
                           // Entries beside this one make the extension too: IF NOT EXISTS
                           // alone lets two at once collide on its catalogue row, so the
                           // makers take turns (the lock lasts to the end of the statements'
                           // one transaction).
                           "DO $$ BEGIN PERFORM pg_advisory_xact_lock(hashtext('qz_test_postgres_fdw')); END $$; "
                           "CREATE EXTENSION IF NOT EXISTS postgres_fdw; DROP SERVER IF EXISTS " + link_ +
                               " CASCADE; CREATE SERVER " + link_ + " FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '" +
                               host + "', port '5432', dbname 'qzarch'); CREATE USER MAPPING FOR " + qztest::PgUser() +
                               " SERVER " + link_ + " OPTIONS (user 'postgres', password_required 'false'); GRANT USAGE ON FOREIGN SERVER " +
                               link_ + " TO " + qztest::PgUser()),
              "");
    ASSERT_EQ(qztest::PgCreateSchema(link_), "");
    Exec("IMPORT FOREIGN SCHEMA " + schema_ + " FROM SERVER " + link_ + " INTO " + link_);
    Exec("INSERT INTO " + In("qzconfig") + " (section, entry, value) VALUES ('DATABASE', 'LINK_TO_ARCHIVE', '" + link_ +
         "')");
  }
  void TearDown() override {
    if (!link_.empty()) {
      Exec("DROP SCHEMA IF EXISTS " + link_ + " CASCADE");
      qztest::Psql(qztest::PgAdminDsn(), "DROP SERVER IF EXISTS " + link_ + " CASCADE");
    }
    EngineArchiveByLinkTest::TearDown();
  }
  std::string link_;
};

TEST_F(EngineArchiveThroughLinkTest, RowsGoThroughTheLinkWithTheCallersCommit) {
  Insert(3451);
  Insert(3452);
  InsertDefinition();
  const Files files = MakeFiles(3451);
  ASSERT_EQ(Move(3451), 0u) << Output();
  EXPECT_EQ(Counts(3451, true), Expected());
  EXPECT_EQ(Counts(3451, false), "");
  EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("procdef")), "1");
  EXPECT_EQ(Existing(files.instance), 0);
  EXPECT_EQ(Existing(files.instanceArchived), static_cast<int>(files.instanceArchived.size()));

  // A row the archive refuses: the procedure fails, nothing of it stays.
  const Files other = MakeFiles(3452);
  ArchiveExec("ALTER TABLE " + In("cmnt") + " ADD CONSTRAINT no_rows CHECK (cmntseq < 0) NOT VALID");
  EXPECT_NE(Move(3452), 0u);
  EXPECT_EQ(Counts(3452, false), Expected());
  EXPECT_EQ(Counts(3452, true), "");
  EXPECT_EQ(Existing(other.instance), static_cast<int>(other.instance.size()));
  EXPECT_EQ(Existing(other.instanceArchived), 0);

  // A link name is only ever an identifier.
  Exec("UPDATE " + In("qzconfig") + " SET value = 'x\"; DROP TABLE procs; --' WHERE entry = 'LINK_TO_ARCHIVE'");
  EXPECT_NE(Move(3452), 0u);
  EXPECT_EQ(Counts(3452, false), Expected());
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), "1");
}

// Through the link, several archiving threads of one pass move instances
// of one definition at once: the definition reaches the archive once and
// every instance is moved in that pass (none fails on a duplicate key).
class EngineArchiveThroughLinkThreadsTest : public EngineArchiveThroughLinkTest {
 protected:
  std::string ExtraServerIni() override {
    return "ArchivePipe=archivepipe\nUseStoredProcedureForArchive=TRUE\n[QZSCHD]\nArchiveThreadCount=4\n";
  }
};

TEST_F(EngineArchiveThroughLinkThreadsTest, InstancesOfOneDefinitionCopyItOnce) {
  ULONG procID = 3700;
  testing::internal::CaptureStdout();
  for (ULONG def = 3801; def <= 3804; ++def) {
    SCOPED_TRACE(def);
    Exec("INSERT INTO " + In("procdef") + " (svrid, procdefid, name) VALUES ('" + std::string(kSvrID) + "', " + N(def) +
         ", 'def')");
    Exec("INSERT INTO " + In("mdatadef") + " (svrid, procdefid, mdatadefseq) VALUES ('" + std::string(kSvrID) +
         "', " + N(def) + ", 1)");
    for (int i = 0; i < 4; ++i) {
      Insert(++procID);
      Exec("UPDATE " + In("procs") + " SET preprocdefid = " + N(def) + " WHERE procid = " + N(procID));
    }
    ULONG moved = 0;
    ASSERT_EQ(qzsched::ProcessArchive(kSvrID, &moved), 0u) << Output();
    EXPECT_EQ(moved, 4u) << Output();
    EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("procdef") + " WHERE procdefid = " + N(def)), "1");
    EXPECT_EQ(ArchiveRows("SELECT count(*) FROM " + In("mdatadef") + " WHERE procdefid = " + N(def)), "1");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), "0");
  }
  const std::string out = testing::internal::GetCapturedStdout() + Output();
  EXPECT_EQ(out.find("duplicate key"), std::string::npos) << out;
}

}  // namespace
