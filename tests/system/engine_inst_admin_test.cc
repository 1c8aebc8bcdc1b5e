// Administration of running instances on the real adapter and PostgreSQL:
// deletion (the rules as a table, the files of a final deletion removed
// after the commit, revision files kept while another instance uses the
// revision, the archive directory of an archived instance, a failure in
// sp_delete_proc leaving everything), purges by folder type, folder, dates
// and ids with the delete right checked first, moves between instance and
// archive folders item by item, attribute changes from a Procs record set,
// and copies with their direct sub-processes and files. The tables live in
// a schema of this test that the adapter's sessions see first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/daemon/blank_rs_files.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/login_data.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr const char* kOtherUsrID = "0000000042";
constexpr ULONG kInstFldr = 31;
constexpr ULONG kOtherInstFldr = 33;
constexpr ULONG kArchFldr = 32;
constexpr ULONG kOtherArchFldr = 35;
constexpr ULONG kNoRightFldr = 36;  // an instance folder without the delete right

const char* const kTables[] = {"procs",   "act",      "trans",  "procapp",  "actapp",      "cond",   "excpt",
                               "prtcp",   "param",    "rlvntdata", "mdata", "cp",          "respgrp", "resp",
                               "event",   "actloop",  "witem",  "witemapp", "witemti",     "cmnt",   "attach",
                               "deadline", "appcheckout", "procfileinfo", "cbdata", "fldrlist", "fldrmemberlist", "fldrmanagerlist",
                               "member",  "id",       "auditinfo"};

class EngineInstAdminTest : public AdapterDaemonTest {
 protected:
  EngineInstAdminTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_iadm_" + std::to_string(getpid());
    ASSERT_NO_FATAL_FAILURE(WriteSchemaLogins(schema_, kTables, separateArchive_));
    ASSERT_NO_FATAL_FAILURE(MakeSchemaTables(schema_, kTables));
    for (const char* m : {kUsrID, kOtherUsrID}) {
      Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptname) VALUES ('" + m +
           "', 'Member " + m + "', 'U', 'N', 'Sales')");
    }
    struct F {
      ULONG id;
      const char* type;
      const char* name;
      unsigned auth;
    } folders[] = {{kInstFldr, "I", "Inbox", 0x200 | 0x400 | 0x800 | 0x2 | 0x1000},
                   {kOtherInstFldr, "I", "Done", 0x200 | 0x400 | 0x800 | 0x2},
                   {kArchFldr, "S", "Archive", 0x200 | 0x400 | 0x800 | 0x2},
                   {kOtherArchFldr, "S", "Old", 0x200 | 0x400 | 0x2},
                   {kNoRightFldr, "I", "Closed", 0x2 | 0x800}};
    for (const F& f : folders) {
      Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
           std::to_string(f.id) + ", '" + f.type + "', '" + f.name + "', 0)");
      Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID +
           "', " + std::to_string(f.id) + ", '" + kUsrID + "', 'U', " + std::to_string(f.auth) + ")");
    }
    Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', 'ProcessID', 9000)");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    fs::remove_all(dir_.file("arch"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nArchivePath=" +
                     dir_.file("arch") + (separateArchive_ ? "\nArchivePipe=archivepipe" : "") +
                     "\n[system]\nNUM_DB_CONNECTION=6\n",
                 {"-c", "6"});
    if (separateArchive_) {
      ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter("4"));
    }
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("up"));
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    intoArchive_ = false;
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    if (separateArchive_ && !schema_.empty()) {
      qztest::Psql(ArchiveDsn(qztest::PgDsn()), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
    LeaveProgramDir();
  }

  // Statements of the fixture run on the archive database while
  // intoArchive_ is set.
  void Exec(const std::string& sql) {
    if (!intoArchive_) return AdapterDaemonTest::Exec(sql);
    EXPECT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()), sql), "") << sql;
  }
  // Rows of a query on the archive database, as ProbeRows gives them.
  std::string ArchiveRows(const std::string& sql) {
    std::string rows;
    EXPECT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()), sql, &rows), "") << sql;
    while (!rows.empty() && rows.back() == '\n') rows.pop_back();
    for (char& ch : rows) ch = ch == '\n' ? ';' : ch;
    return rows;
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }
  static std::string N(ULONG v) { return std::to_string(v); }

  struct Inst {
    const char* state = "R";
    ULONG instFldr = kInstFldr;
    ULONG archFldr = kArchFldr;
    ULONG revision = 0;
    const char* checkOut = nullptr;
    ULONG parent = 0;
    const char* cmplt = nullptr;
  };
  // An instance with two activities (1 completed, 2 a running person
  // activity), one transition, one open work item of activity 2, one
  // participant with a script, one condition with a script, one event, one
  // attachment, one form, one MData row and one application variable.
  void Insert(ULONG procID, const Inst& i) {
    const std::string key = "'" + std::string(kSvrID) + "', " + N(procID);
    Exec("INSERT INTO " + In("procs") +
         " (svrid, procid, name, state, orgprocdefid, revisionid, ver, urgent, creationdtime, creator, instfldrid, "
         "archivefldrid, checkoutusr, parentsvrid, parentprocid, deadlinetype, deadline, cmpltdtime) VALUES (" +
         key + ", 'p" + N(procID) + "', '" + i.state + "', 500, " + N(i.revision) + ", 3, 'F', '2026/01/01 00:00:00', '" +
         kUsrID + "', " + N(i.instFldr) + ", " + N(i.archFldr) + ", " +
         (i.checkOut ? "'" + std::string(i.checkOut) + "'" : std::string("NULL")) + ", " +
         (i.parent ? "'" + std::string(kSvrID) + "'" : std::string("NULL")) + ", " + N(i.parent) + ", 'U', 0, " +
         (i.cmplt ? "'" + std::string(i.cmplt) + "'" : std::string("NULL")) + ")");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, existinfofile) VALUES (" + key +
         ", 1, 'start', 'S', 'C', 'T'), (" + key + ", 2, 'work', 'P', 'R', 'T')");
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, fromnode, tonode, state) VALUES (" + key +
         ", 1, 1, 2, 'C')");
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, existinfofile) VALUES (" +
         key + ", 1, 2, 'I', '" + kUsrID + "', 'T')");
    Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, mapid, existscriptfile) VALUES (" + key +
         ", 2, 1, 4, 'T')");
    Exec("INSERT INTO " + In("cond") + " (svrid, procid, condseq, type) VALUES (" + key + ", 1, 'A')");
    Exec("INSERT INTO " + In("event") + " (svrid, procid, eventseq) VALUES (" + key + ", 1)");
    Exec("INSERT INTO " + In("attach") + " (svrid, procid, attachseq, mapid, type, dispname) VALUES (" + key +
         ", 1, 5, 'G', 'a')");
    Exec("INSERT INTO " + In("witemapp") + " (svrid, procid, witemseq, witemappseq, mapid) VALUES (" + key +
         ", 1, 1, 6)");
    Exec("INSERT INTO " + In("mdata") + " (svrid, procid, mdataseq, valuetype) VALUES (" + key + ", 1, 'F')");
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, rlvntdataname, valuetype, value) VALUES (" +
         key + ", 1, 'form', 'A', 'form.txt')");
    Exec("INSERT INTO " + In("deadline") + " (svrid, procid, deadlineseq, resptype, actseq) VALUES (" + key + ", 1, 'A', 2)");
  }

  std::string Stored(int kind, ULONG first, ULONG second) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, kSvrID, first, second, path);
    return path;
  }
  std::string Archived(int kind, ULONG first, ULONG second) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetArchiveFileNameByIndex(0, kind, kSvrID, first, second, path);
    return path;
  }
  std::string Put(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, text);
    return path;
  }
  // The stored files of an instance made by Insert (live or archived).
  std::vector<std::string> MakeFiles(ULONG procID, bool archive) {
    struct K {
      int live, arch;
      ULONG second;
    } kinds[] = {{eProc_DefXMLFile, eProc_DefXMLArchFile, procID},   {eProc_FlowDgrmFile, eProc_FlowDgrmArchFile, procID},
                 {eProc_RepSignFile, eProc_RepSignArchFile, procID}, {eWitem_InfoFile, eWitem_InfoArchFile, 1},
                 {eAct_InfoFile, eAct_InfoArchFile, 1},              {eAct_InfoFile, eAct_InfoArchFile, 2},
                 {eAttach_File, eAttach_ArchFile, 5},                {eWitemApp_File, eWitemApp_ArchFile, 6},
                 {ePrtcp_ScriptFile, ePrtcp_ScriptArchFile, 4},      {eCond_ScriptFile, eCond_ScriptArchFile, 1},
                 {eEvent_InfoFile, eEvent_InfoArchFile, 1},          {eMData_DataFile, eMData_DataArchFile, 1}};
    std::vector<std::string> out;
    for (const K& k : kinds) {
      out.push_back(Put(archive ? Archived(k.arch, procID, k.second) : Stored(k.live, procID, k.second)));
    }
    char var[QZ_PATH_BUFFER_SIZE] = "";
    if (archive) {
      CQZEng eng(&id_);
      eng.wGetRlvntDataArchFilePath(0, procID, 1, var);
    } else {
      GetFileNameByType(eRlvntData_AppDataFile, kSvrID, procID, 1, var);
    }
    out.push_back(Put(var));
    return out;
  }
  std::vector<std::string> RevisionFiles(ULONG revision) {
    return {Stored(eProc_DefXMLRevisionFile, revision, revision), Stored(eProc_FlowDgrmRevisionFile, revision, revision),
            Stored(eAct_InfoRevisionFile, revision, 1),           Stored(ePrtcp_ScriptRevisionFile, revision, 4),
            Stored(eCond_ScriptRevisionFile, revision, 1),        Stored(eEvent_InfoRevisionFile, revision, 1),
            Stored(eMData_DataRevisionFile, revision, 1)};
  }
  static int Existing(const std::vector<std::string>& files) {
    int n = 0;
    for (const std::string& f : files) n += fs::exists(f) ? 1 : 0;
    return n;
  }
  // Rows of the instance in every instance table, as "table=count " for
  // those that hold any.
  std::string RowsOf(ULONG procID) {
    std::string out;
    for (const char* t : {"procs", "act", "trans", "prtcp", "cond", "event", "attach", "witem", "witemapp", "mdata",
                          "rlvntdata", "deadline", "appcheckout"}) {
      const std::string n = ProbeRows("SELECT count(*) FROM " + In(t) + " WHERE procid = " + N(procID));
      if (n != "0") out += std::string(t) + "=" + n + " ";
    }
    return out;
  }
  std::uint32_t Delete(ULONG procID, ULONG archive, ULONG force, const VY_CONNDATA* who = nullptr) {
    CQZEng eng(who != nullptr ? who : &id_);
    const std::uint32_t rc = eng.DeleteProc(procID, archive, force);
    qzeng::DrainAfterCommitWork();
    return rc;
  }
  std::uint32_t Purge(const std::string& keys) {
    CQZEng eng(&id_);
    const std::string filter = keys.empty() ? "" : "<FILTER RECORD=\"QZPurge\">" + keys + "</FILTER>";
    const std::uint32_t rc = eng.PurgeFolder(filter.c_str());
    qzeng::DrainAfterCommitWork();
    return rc;
  }
  static std::string K(const char* key, const std::string& value) {
    std::string v;
    for (char ch : value) v += ch == '\'' ? std::string("&apos;") : std::string(1, ch);
    return std::string("<KEY NAME=\"") + key + "\" OPERATOR=\"E\" VALUE=\"" + v + "\"/>";
  }
  std::string Procs() {
    return ProbeRows("SELECT procid FROM " + In("procs") + " ORDER BY procid");
  }

  std::string schema_;
  VY_CONNDATA id_;
  bool separateArchive_ = false;  // set by a derived fixture's constructor
  bool intoArchive_ = false;
};

// The deletion rules as a table: force flag, the instance's state and what
// stands in the way; the code and whether the instance is gone.
TEST_F(EngineInstAdminTest, DeletionRules) {
  struct Case {
    const char* what;
    ULONG force;
    const char* state;
    const char* setup;  // SQL run after the insert (%p: the process id), or null
    const char* checkOut;
    ULONG folder;
    std::uint32_t rc;
  } cases[] = {
      {"running, nothing in the way", 0, "R", nullptr, nullptr, kInstFldr, 0},
      {"started work item", 0, "R", "UPDATE witem SET state = 'P' WHERE procid = %p", nullptr, kInstFldr,
       QZ_ERROR_EXIST_STARTED_WITEM},
      {"started work item, forced", 1, "R", "UPDATE witem SET state = 'P' WHERE procid = %p", nullptr, kInstFldr, 0},
      {"completed with a started work item", 0, "C", "UPDATE witem SET state = 'P' WHERE procid = %p", nullptr,
       kInstFldr, QZ_ERROR_EXIST_STARTED_WITEM},
      {"checked-out form", 0, "R",
       "INSERT INTO appcheckout (svrid, procid, mapid, state, prtcp) VALUES ('0000001001', %p, 6, 'O', "
       "'0000000042')",
       nullptr, kInstFldr, QZ_ERROR_EXIST_STARTED_WITEM},
      {"checked-out form, forced", 1, "R",
       "INSERT INTO appcheckout (svrid, procid, mapid, state, prtcp) VALUES ('0000001001', %p, 6, 'O', "
       "'0000000042')",
       nullptr, kInstFldr, 0},
      {"running sub-process", 0, "R", "UPDATE act SET subproctype = 'B' WHERE procid = %p AND actseq = 2", nullptr,
       kInstFldr, QZ_ERROR_EXIST_SUBPROC_IN_RUNNING},
      {"running sub-process, forced", 1, "R", "UPDATE act SET subproctype = 'B' WHERE procid = %p AND actseq = 2",
       nullptr, kInstFldr, QZ_ERROR_EXIST_SUBPROC_IN_RUNNING},
      {"terminated with a running sub-process activity", 0, "T",
       "UPDATE act SET subproctype = 'B' WHERE procid = %p AND actseq = 2", nullptr, kInstFldr, 0},
      {"another member's check-out", 0, "R", nullptr, kOtherUsrID, kInstFldr, QZ_ERROR_PROCESS_IN_MODIFY},
      {"another member's check-out, forced", 1, "R", nullptr, kOtherUsrID, kInstFldr, QZ_ERROR_PROCESS_IN_MODIFY},
      {"the caller's own check-out", 0, "R", nullptr, kUsrID, kInstFldr, 0},
      {"no delete right", 1, "R", nullptr, nullptr, kNoRightFldr, 2509},
  };
  ULONG procID = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++procID;
    Inst i;
    i.state = c.state;
    i.checkOut = c.checkOut;
    i.instFldr = c.folder;
    i.archFldr = c.folder == kNoRightFldr ? kNoRightFldr : kArchFldr;
    Insert(procID, i);
    if (c.setup != nullptr) {
      std::string sql = c.setup;
      sql.replace(sql.find("%p"), 2, N(procID));
      Exec("SET search_path = " + schema_ + ", public");
      Exec(sql);
      Exec("SET search_path = public");
    }
    EXPECT_EQ(Delete(procID, 0, c.force), c.rc) << Output();
    if (c.rc == 0) {
      EXPECT_EQ(RowsOf(procID), "");
      EXPECT_EQ(ProbeRows("SELECT objtype || event || actor FROM " + In("auditinfo") + " WHERE procid = " + N(procID)),
                std::string("PX") + kUsrID);
    } else {
      EXPECT_NE(RowsOf(procID).find("procs=1"), std::string::npos);
    }
  }
  EXPECT_EQ(Delete(4242, 0, 0), std::uint32_t{QZ_ERROR_INVALID_MSGID});
}

// A final deletion leaves no row and, after the commit, none of the
// instance's files; the revision's files go with the last instance of the
// revision only. An archived instance's files go from its archive
// directory. A failure in sp_delete_proc leaves rows and files.
TEST_F(EngineInstAdminTest, FinalDeletionRemovesFilesAfterCommit) {
  Inst rev;
  rev.revision = 77;
  Insert(201, rev);
  Insert(202, rev);
  const std::vector<std::string> files201 = MakeFiles(201, false), files202 = MakeFiles(202, false);
  std::vector<std::string> revFiles = RevisionFiles(77);
  for (const std::string& f : revFiles) Put(f);
  // A failure inside the procedure: nothing is deleted, every file stays.
  Exec("CREATE FUNCTION " + In("refuse") + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
       "'refused'; END $$");
  Exec("CREATE TRIGGER refuse BEFORE DELETE ON " + In("attach") + " FOR EACH ROW EXECUTE FUNCTION " + In("refuse") +
       "()");
  EXPECT_NE(Delete(201, 0, 0), 0u);
  EXPECT_NE(RowsOf(201).find("attach=1"), std::string::npos);
  EXPECT_NE(RowsOf(201).find("procs=1"), std::string::npos);
  EXPECT_EQ(Existing(files201), static_cast<int>(files201.size()));
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("auditinfo")), "0");
  Exec("DROP TRIGGER refuse ON " + In("attach"));

  // One of two instances of the revision: its own files go, the revision's
  // stay.
  ASSERT_EQ(Delete(201, 0, 0), 0u) << Output();
  EXPECT_EQ(RowsOf(201), "");
  EXPECT_EQ(Existing(files201), 0);
  EXPECT_EQ(Existing(files202), static_cast<int>(files202.size()));
  EXPECT_EQ(Existing(revFiles), static_cast<int>(revFiles.size()));
  // The last one: the revision's files go too.
  ASSERT_EQ(Delete(202, 0, 0), 0u) << Output();
  EXPECT_EQ(Existing(files202), 0);
  EXPECT_EQ(Existing(revFiles), 0);

  // An archived instance: its files in the archive directory.
  Inst done;
  done.state = "C";
  Insert(203, done);
  const std::vector<std::string> archived = MakeFiles(203, true);
  const std::vector<std::string> live = MakeFiles(203, false);
  ASSERT_EQ(Delete(203, 1, 0), 0u) << Output();
  EXPECT_EQ(RowsOf(203), "");
  EXPECT_EQ(Existing(archived), 0);
  // The live store is not touched for an archived instance.
  EXPECT_EQ(Existing(live), static_cast<int>(live.size()));
}

// Purges by folder type, folder, completion dates and ids; only instances
// in folders where the caller may delete go, the others stay; hostile
// values are refused.
TEST_F(EngineInstAdminTest, PurgeByFilter) {
  auto inst = [&](ULONG procID, const char* state, ULONG instFldr, ULONG archFldr, const char* cmplt) {
    Inst i;
    i.state = state;
    i.instFldr = instFldr;
    i.archFldr = archFldr;
    i.cmplt = cmplt;
    Insert(procID, i);
  };
  inst(301, "R", kInstFldr, kArchFldr, nullptr);
  inst(302, "R", kOtherInstFldr, kArchFldr, nullptr);
  inst(303, "C", kInstFldr, kArchFldr, "2026/02/01 10:00:00");
  inst(304, "T", kInstFldr, kOtherArchFldr, "2026/03/01 10:00:00");
  inst(305, "A", kInstFldr, kArchFldr, "2026/04/01 10:00:00");
  inst(306, "R", kNoRightFldr, kArchFldr, nullptr);
  const std::vector<std::string> files303 = MakeFiles(303, true);

  EXPECT_EQ(Purge(""), std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  EXPECT_EQ(Purge(K("FOLDERTYPE", "TEMP")), std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSINSTANCE") + K("PROCESSIDSTART", "1 or 1=1")),
            std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSARCHIVE") + K("COMPLETEDDATEEND", "2026' or '1'='1")),
            std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  EXPECT_EQ(Procs(), "301;302;303;304;305;306");
  // The folder without the delete right: nothing goes, and that is no
  // failure.
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSINSTANCE") + K("FOLDERID", N(kNoRightFldr))), 0u) << Output();
  EXPECT_EQ(Procs(), "301;302;303;304;305;306");
  // One instance folder.
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSINSTANCE") + K("FOLDERID", N(kOtherInstFldr))), 0u) << Output();
  EXPECT_EQ(Procs(), "301;303;304;305;306");
  // Finished instances by completion date and id bounds.
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSARCHIVE") + K("COMPLETEDDATESTART", "2026/02/15") +
                  K("COMPLETEDDATEEND", "2026/04/30 00:00:00") + K("PROCESSIDEND", "304")),
            0u)
      << Output();
  EXPECT_EQ(Procs(), "301;303;305;306");
  // By archive folder alone: the archived instances there, their archive
  // files with them.
  EXPECT_EQ(Purge(K("FOLDERID", N(kArchFldr)) + K("PROCESSIDSTART", "303")), 0u) << Output();
  EXPECT_EQ(Procs(), "301;306");
  EXPECT_EQ(Existing(files303), 0);
  // Unfinished instances of every instance folder: 301 goes, 306 in the
  // folder without the delete right stays.
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSINSTANCE")), 0u) << Output();
  EXPECT_EQ(Procs(), "306");
}

// Moves item by item: a partial move of several, a wrong current folder, a
// missing destination, archived instances, and two movers of one instance.
TEST_F(EngineInstAdminTest, MovesBetweenFolders) {
  Inst i;
  Insert(401, i);
  Insert(402, i);
  i.instFldr = kNoRightFldr;
  Insert(403, i);
  Inst done;
  done.state = "C";
  Insert(404, done);
  auto item = [](ULONG procID, ULONG fldr) {
    VY_PRJOBJ o;
    std::memset(&o, 0, sizeof o);
    std::snprintf(o.szSvrID, sizeof o.szSvrID, "%s", kSvrID);
    std::snprintf(o.szFldrSvrID, sizeof o.szFldrSvrID, "%s", kSvrID);
    o.ulItemID = procID;
    o.ulFldrID = fldr;
    return o;
  };
  auto move = [&](ULONG type, ULONG dest, std::vector<VY_PRJOBJ> items, std::string* moved) {
    CQZEng eng(&id_);
    VY_PRJOBJ* out = nullptr;
    ULONG n = 0;
    const std::uint32_t rc =
        eng.MoveProcToOtherFolder(type, kSvrID, dest, items.data(), static_cast<ULONG>(items.size()), &out, &n);
    moved->clear();
    for (ULONG k = 0; k < n; ++k) *moved += (k ? "," : "") + N(out[k].ulItemID);
    if (out != nullptr) VyFree(out);
    return rc;
  };
  std::string moved;
  // The second item's folder lacks the delete right: the first moves.
  EXPECT_EQ(move('I', kOtherInstFldr, {item(401, kInstFldr), item(403, kNoRightFldr)}, &moved),
            std::uint32_t{QZ_ERROR_ITEM_MOVE_NOT_SUCCESS});
  EXPECT_EQ(moved, "401");
  EXPECT_EQ(ProbeRows("SELECT procid, instfldrid FROM " + In("procs") + " WHERE procid IN (401, 403) ORDER BY 1"),
            "401|33;403|36");
  EXPECT_EQ(ProbeRows("SELECT objname, description FROM " + In("auditinfo") + " WHERE procid = 401"),
            "INSTANCE FOLDER|[Inbox,31] >> [Done,33]");
  // A wrong current folder: nothing moves, 4000.
  EXPECT_EQ(move('I', kOtherInstFldr, {item(402, kOtherInstFldr)}, &moved), std::uint32_t{QZ_ERROR_INVALID_MSGID});
  EXPECT_EQ(moved, "");
  // A destination that is no instance folder: 5908 before any item.
  EXPECT_EQ(move('I', kArchFldr, {item(402, kInstFldr)}, &moved), std::uint32_t{QZ_ERROR_INVALID_FOLDERID});
  // No create right on a folder that does not exist: refused before the
  // destination is looked at.
  EXPECT_EQ(move('I', 999, {item(402, kInstFldr)}, &moved), 2508u);
  EXPECT_EQ(ProbeRows("SELECT instfldrid FROM " + In("procs") + " WHERE procid = 402"), "31");
  // An archived instance between archive folders.
  EXPECT_EQ(move('S', kOtherArchFldr, {item(404, kArchFldr)}, &moved), 0u) << Output();
  EXPECT_EQ(moved, "404");
  EXPECT_EQ(ProbeRows("SELECT archivefldrid FROM " + In("procs") + " WHERE procid = 404"), "35");
  EXPECT_EQ(ProbeRows("SELECT objname, description FROM " + In("auditinfo") + " WHERE procid = 404"),
            "ARCHIVE FOLDER|[Archive,32] >> [Old,35]");
  // Two movers of one instance from one folder: it moves once.
  std::uint32_t rc[2] = {1, 1};
  std::string out[2];
  std::thread a([&] { rc[0] = move('I', kOtherInstFldr, {item(402, kInstFldr)}, &out[0]); });
  std::thread b([&] { rc[1] = move('I', kOtherInstFldr, {item(402, kInstFldr)}, &out[1]); });
  a.join();
  b.join();
  EXPECT_EQ((rc[0] == 0 ? 1 : 0) + (rc[1] == 0 ? 1 : 0), 1) << rc[0] << " " << rc[1];
  EXPECT_EQ(out[0] + out[1], "402");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = 402"), "1");
}

// Attribute changes from a Procs record set: a table of columns, values and
// codes, with the events of urgency and deadline.
TEST_F(EngineInstAdminTest, AttributesByRecordSet) {
  Inst i;
  Insert(501, i);
  Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID +
       "', 37, '" + kUsrID + "', 'U', 2)");
  // A record-set file of the stored row with the given columns changed.
  auto rsFile = [&](const std::vector<std::pair<std::string, std::string>>& cols) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(0, 1, 0), 0u);
    CEData rs(&eng, "Procs");
    EXPECT_EQ(rs.GetRecord(qzq::QUERY_ENG_GET_PROCS, kSvrID, "501", nullptr), 0u);
    EXPECT_EQ(rs.MoveToPos(0), 0u);
    for (const auto& c : cols) EXPECT_EQ(rs.FillData(c.first.c_str(), c.second.c_str(), 1), 0u) << c.first;
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs.GetDRecordSet()->Save(saved), 0u);
    eng.End(0, 1, 1, -1);
    return std::string(saved);
  };
  auto modify = [&](const std::vector<std::pair<std::string, std::string>>& cols, const VY_CONNDATA* who = nullptr) {
    const std::string file = rsFile(cols);
    CQZEng eng(who != nullptr ? who : &id_);
    const std::uint32_t rc = eng.ModifyProcByRS(501, file.c_str());
    qzeng::DrainAfterCommitWork();
    unlink(file.c_str());
    return rc;
  };
  auto col = [&](const char* c) { return ProbeRows("SELECT coalesce(" + std::string(c) + "::text, 'NULL') FROM " + In("procs") + " WHERE procid = 501"); };
  struct Case {
    const char* column;
    const char* value;
    std::uint32_t rc;
    const char* stored;  // the column afterwards
  } cases[] = {
      {"Name", "renamed", 0, "renamed"},
      {"Dscpt", "about it", 0, "about it"},
      {"CustomID", "K-1", 0, "K-1"},
      {"Urgent", "X", QZ_INVALID_VALUE, "F"},
      {"Urgent", "T", 0, "T"},
      {"PasswdFlag", "Y", QZ_INVALID_VALUE, "F"},
      {"PasswdFlag", "T", 0, "T"},
      {"DeadlineType", "Q", QZ_INVALID_VALUE, "U"},
      {"DeadlineType", "C", 0, "C"},
      {"InstFldrID", "37", 2508, "31"},
      {"InstFldrID", "33", 0, "33"},
      {"Creator", "0000000042", QZ_UNAUTHORIZED_ACCESS, kUsrID},
      {"CheckOutUsr", "", QZ_ERROR_INVALID_PRTCP, "NULL"},
      {"CheckOutUsr", "0000000099", QZ_ERROR_INVALID_PRTCP, "NULL"},
      {"CheckOutUsr", "0000000042", 0, kUsrID},  // to the caller
      {"Ver", "99", 0, "3"},                     // not changeable: ignored
      {"ModifyDTime", "2030/01/01 00:00:00", 0, "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + c.value);
    EXPECT_EQ(modify({{c.column, c.value}}), c.rc) << Output();
    EXPECT_EQ(col(c.column), c.stored);
  }
  EXPECT_EQ(ProbeRows("SELECT urgent FROM " + In("witem") + " WHERE procid = 501"), "T");
  // Another member holds the check-out now: a second one is refused.
  Exec("UPDATE " + In("procs") + " SET checkoutusr = '" + kOtherUsrID + "' WHERE procid = 501");
  EXPECT_EQ(modify({{"CheckOutUsr", kUsrID}}), std::uint32_t{QZ_ERROR_ALREADY_CHECKOUT});
  EXPECT_EQ(col("checkoutusr"), kOtherUsrID);
  // A deadline cleared: its rows go, the type becomes 'U', the event ends
  // with [NULL].
  Exec("UPDATE " + In("procs") + " SET deadlinedtime = '2026/05/01 00:00:00', deadline = 0 WHERE procid = 501");
  Exec("INSERT INTO " + In("deadline") + " (svrid, procid, deadlineseq, resptype, actseq) VALUES ('" + kSvrID + "', 501, 7, 'A', 1)");
  EXPECT_EQ(modify({{"Deadline", "0"}}), 0u) << Output();
  EXPECT_EQ(col("deadlinetype") + "/" + col("deadlinedtime"), "U/NULL");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("deadline") + " WHERE procid = 501 AND actseq = 1"), "0");
  EXPECT_EQ(ProbeRows("SELECT objname || ' ' || description FROM " + In("auditinfo") +
                      " WHERE procid = 501 AND objname IS NOT NULL ORDER BY execseq"),
            "URGENCY [F] >> [T];DEADLINE [2026/05/01 00:00:00] >> [NULL]");
}

// A copy with two direct sub-processes and files of every kind; a failure
// in the second sub-process copy leaves nothing of the copy, its files
// included.
TEST_F(EngineInstAdminTest, CopyWithSubProcessesAndFiles) {
  Inst i;
  Insert(601, i);
  Inst sub;
  sub.parent = 601;
  Insert(602, sub);
  Insert(603, sub);
  Inst grand;
  grand.parent = 602;
  Insert(604, grand);
  // A document kept in document management has no file of its own.
  Exec("INSERT INTO " + In("attach") + " (svrid, procid, attachseq, mapid, type, dmdocrtype, dispname) VALUES ('" +
       kSvrID + "', 601, 2, 8, 'G', 'L', 'dm')");
  std::vector<std::string> files = MakeFiles(601, false);
  fs::remove(Stored(eProc_RepSignFile, 601, 601));  // missing: copied without it
  MakeFiles(602, false);
  MakeFiles(603, false);
  Put(Stored(eAttach_File, 601, 8));
  auto copy = [&](ULONG* newID) {
    CQZEng eng(&id_);
    const std::uint32_t rc = eng.CopyInstance(601, "", 0, nullptr, newID);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  // The second sub-process copy fails: nothing stays, the ids stay used.
  Exec("CREATE FUNCTION " + In("refuse") + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.procid = 9003 "
       "THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + In("procs") + " FOR EACH ROW EXECUTE FUNCTION " + In("refuse") +
       "()");
  ULONG newID = 0;
  EXPECT_NE(copy(&newID), 0u);
  EXPECT_EQ(newID, 9001u);
  EXPECT_EQ(Procs(), "601;602;603;604");
  EXPECT_FALSE(fs::exists(Stored(eProc_DefXMLFile, 9001, 9001)));
  EXPECT_FALSE(fs::exists(Stored(eAct_InfoFile, 9001, 2)));
  EXPECT_FALSE(fs::exists(Stored(eProc_DefXMLFile, 9002, 9002)));
  Exec("DROP TRIGGER refuse ON " + In("procs"));

  ASSERT_EQ(copy(&newID), 0u) << Output();
  EXPECT_EQ(newID, 9004u);
  EXPECT_EQ(ProbeRows("SELECT procid, parentprocid, coalesce(checkoutusr, '-') FROM " + In("procs") +
                      " WHERE procid > 9000 ORDER BY procid"),
            "9004|0|-;9005|9004|-;9006|9004|-");
  EXPECT_EQ(RowsOf(9004), RowsOf(601));
  EXPECT_EQ(ProbeRows("SELECT actseq, state FROM " + In("act") + " WHERE procid = 9004 ORDER BY actseq"), "1|C;2|R");
  for (int kind : {eProc_DefXMLFile, eProc_FlowDgrmFile}) EXPECT_TRUE(fs::exists(Stored(kind, 9004, 9004))) << kind;
  EXPECT_FALSE(fs::exists(Stored(eProc_RepSignFile, 9004, 9004)));
  EXPECT_TRUE(fs::exists(Stored(eWitem_InfoFile, 9004, 1)));
  EXPECT_TRUE(fs::exists(Stored(eAct_InfoFile, 9004, 1)));
  EXPECT_TRUE(fs::exists(Stored(eAct_InfoFile, 9004, 2)));
  EXPECT_TRUE(fs::exists(Stored(eAttach_File, 9004, 5)));
  EXPECT_FALSE(fs::exists(Stored(eAttach_File, 9004, 8)));
  EXPECT_TRUE(fs::exists(Stored(eWitemApp_File, 9004, 6)));
  EXPECT_TRUE(fs::exists(Stored(ePrtcp_ScriptFile, 9004, 4)));
  EXPECT_TRUE(fs::exists(Stored(eCond_ScriptFile, 9004, 1)));
  EXPECT_TRUE(fs::exists(Stored(eProc_DefXMLFile, 9005, 9005)));
  EXPECT_TRUE(fs::exists(Stored(eProc_DefXMLFile, 9006, 9006)));
  // The grandchild is not copied; the source keeps its files.
  EXPECT_EQ(Existing(files), static_cast<int>(files.size()) - 1);
}

// A deletion and an attribute change of one instance at once are
// serialised by the activity lock: one of them sees the other's outcome.
TEST_F(EngineInstAdminTest, DeleteAndAttributeChangeAtOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const ULONG procID = 700 + round;
    Inst i;
    Insert(procID, i);
    CQZEng reader(&id_);
    ASSERT_EQ(reader.Start(0, 1, 0), 0u);
    CEData rs(&reader, "Procs");
    ASSERT_EQ(rs.GetRecord(qzq::QUERY_ENG_GET_PROCS, kSvrID, N(procID).c_str(), nullptr), 0u);
    ASSERT_EQ(rs.MoveToPos(0), 0u);
    ASSERT_EQ(rs.FillData("Name", "changed", 1), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rs.GetDRecordSet()->Save(saved), 0u);
    reader.End(0, 1, 1, -1);
    std::uint32_t rcDelete = 1, rcModify = 1;
    std::thread a([&] {
      CQZEng eng(&id_);
      rcDelete = eng.DeleteProc(procID, 0, 0);
    });
    std::thread b([&] {
      CQZEng eng(&id_);
      rcModify = eng.ModifyProcByRS(procID, saved);
    });
    a.join();
    b.join();
    qzeng::DrainAfterCommitWork();
    unlink(saved);
    EXPECT_EQ(rcDelete, 0u);
    // Either the change came first (and was deleted with the instance) or
    // it found no instance any more; never a half-deleted instance.
    EXPECT_TRUE(rcModify == 0 || rcModify == QZ_ERROR_INVALID_MSGID) << rcModify;
    EXPECT_EQ(RowsOf(procID), "");
  }
}

}  // namespace

namespace {

// Tracking links and the two forward walks as a table of small flow graphs.
class EngineTrackInfoTest : public EngineInstAdminTest {
 protected:
  void SetUp() override {
    EngineInstAdminTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    ASSERT_EQ(c.Execute("select * from witemti where 1 = 0", &n, &rs), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rs->Save(saved), 0u);
    delete rs;
    char blank[QZ_PATH_BUFFER_SIZE] = "";
    GetBlankRSFileName("witemti", blank);
    fs::create_directories(fs::path(blank).parent_path());
    fs::rename(saved, blank);
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  // Activities "seq:type:transtype:state:spcfromnode[:subproctype:jointype]"
  // and transitions "from>to:type:state" of instance procID.
  void Graph(ULONG procID, const std::vector<std::string>& acts, const std::vector<std::string>& trans) {
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, state) VALUES ('" + kSvrID + "', " + N(procID) + ", 'R')");
    for (const std::string& a : acts) {
      std::vector<std::string> f;
      for (std::size_t p = 0, q; p <= a.size(); p = q + 1) {
        q = a.find(':', p);
        if (q == std::string::npos) q = a.size();
        f.push_back(a.substr(p, q - p));
      }
      f.resize(7);
      Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, type, transtype, state, spcfromnode, subproctype, "
           "jointype, loopcnt) VALUES ('" + kSvrID + "', " + N(procID) + ", " + f[0] + ", '" + f[1] + "', '" + f[2] +
           "', '" + f[3] + "', " + f[4] + ", '" + f[5] + "', '" + f[6] + "', 3)");
    }
    int seq = 0;
    for (const std::string& t : trans) {
      const std::size_t gt = t.find('>'), c1 = t.find(':'), c2 = t.find(':', c1 + 1);
      Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, fromnode, tonode, type, state) VALUES ('" +
           kSvrID + "', " + N(procID) + ", " + N(++seq) + ", " + t.substr(0, gt) + ", " + t.substr(gt + 1, c1 - gt - 1) +
           ", '" + t.substr(c1 + 1, c2 - c1 - 1) + "', '" + t.substr(c2 + 1) + "')");
    }
  }
  void Witems(ULONG procID, ULONG act, std::vector<int> seqs) {
    for (int s : seqs) {
      Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state) VALUES ('" + kSvrID + "', " +
           N(procID) + ", " + N(s) + ", " + N(act) + ", 'I')");
    }
  }
};

TEST_F(EngineTrackInfoTest, LinksAndForwardWalks) {
  struct Case {
    const char* what;
    std::vector<std::string> acts, trans;
    std::vector<std::pair<ULONG, std::vector<int>>> earlier;  // activity, its items
    ULONG act;
    std::vector<int> fresh;
    const char* links;  // witemseq<fromseq, sorted
  } cases[] = {
      {"person after person", {"1:P:N:C:0", "2:P:N:R:0"}, {"1>2:N:C"}, {{1, {1, 2}}}, 2, {3, 4},
       "3<1;3<2;4<1;4<2"},
      {"through a mail activity", {"1:P:N:C:0", "2:M:N:C:0", "3:P:N:R:0"}, {"1>2:N:C", "2>3:N:C"}, {{1, {1}}}, 3, {2},
       "2<1"},
      {"through a connector of type S", {"1:R:N:C:0", "2:E:S:C:0", "3:P:N:R:0"}, {"1>2:N:C", "2>3:N:C"}, {{1, {1}}},
       3, {2}, "2<1"},
      {"entered through a loop", {"1:P:N:C:0", "2:P:N:C:0", "3:P:N:R:1"}, {"2>3:N:C"}, {{1, {1}}, {2, {2}}}, 3, {3},
       "3<1"},
      {"an end event ends the path", {"1:P:N:C:0", "2:E:N:C:0", "3:P:N:R:0"}, {"1>2:N:C", "2>3:N:C"}, {{1, {1}}}, 3,
       {2}, ""},
      {"two paths meet at one activity", {"1:P:N:C:0", "2:C:N:C:0", "3:C:N:C:0", "4:P:N:R:0"},
       {"1>2:N:C", "1>3:N:C", "2>4:N:C", "3>4:N:C"}, {{1, {1}}}, 4, {2}, "2<1"},
      {"a completed 'L' transition is not followed", {"1:P:N:C:0", "2:P:N:R:0"}, {"1>2:L:C"}, {{1, {1}}}, 2, {2}, ""},
      {"a transition not completed is not followed", {"1:P:N:C:0", "2:P:N:R:0"}, {"1>2:N:N"}, {{1, {1}}}, 2, {2}, ""},
      {"the first items", {"1:S:N:C:0", "2:P:N:R:0"}, {"1>2:N:C"}, {}, 2, {1}, ""},
  };
  ULONG procID = 800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++procID;
    Graph(procID, c.acts, c.trans);
    for (const auto& e : c.earlier) Witems(procID, e.first, e.second);
    Witems(procID, c.act, c.fresh);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    CEData act(&eng, "Act"), fresh(&eng, "Witem");
    ASSERT_EQ(act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, kSvrID, N(procID).c_str(), nullptr), 0u);
    ASSERT_EQ(fresh.GetRecord(("select witemseq, actseq from witem where procid = " + N(procID) + " and actseq = " +
                               N(c.act) + " order by witemseq").c_str()),
              0u);
    VY_PROCARG arg;
    std::memset(&arg, 0, sizeof arg);
    arg.ulProcID = procID;
    arg.ulActSeq = c.act;
    arg.lpcEDataAct = &act;
    const std::uint32_t rc = eng.wCreateWitemTIForNormalAct(&arg, &fresh);
    EXPECT_EQ(eng.End(rc, 1, 1, -1), 0u) << Output();
    EXPECT_EQ(ProbeRows("SELECT string_agg(witemseq || '<' || fromseq, ';' ORDER BY witemseq, fromseq) FROM " +
                        In("witemti") + " WHERE procid = " + N(procID) + " AND state = 'N'"),
              std::string(c.links).empty() ? "-" : c.links);
  }

  // Forward walks: a sub-process on the completed path ahead, and the loop
  // counts of completed merges ahead.
  struct Walk {
    const char* what;
    std::vector<std::string> acts, trans;
    std::uint32_t rc;
    const char* loops;  // loopcnt of every activity after the merge walk
  } walks[] = {
      {"completed sub-process ahead", {"1:P:N:C:0", "2:B:N:C:0:B:N", "3:P:N:R:0"}, {"1>2:N:C", "2>3:N:C"},
       QZ_ERROR_SUBPROC_EXISTS_IN_PATH, "3;3;3"},
      {"waiting sub-process of type T", {"1:P:N:C:0", "2:B:N:W:0:T:N", "3:P:N:R:0"}, {"1>2:N:C", "2>3:N:C"}, 0,
       "3;3;3"},
      {"sub-process behind a connector", {"1:P:N:C:0", "2:C:N:C:0", "3:B:N:C:0:B:N"}, {"1>2:N:C", "2>3:N:C"},
       QZ_ERROR_SUBPROC_EXISTS_IN_PATH, "3;3;3"},
      {"completed XOR merge ahead", {"1:P:N:C:0", "2:C:N:C:0::X", "3:C:N:R:0::D"}, {"1>2:N:C", "1>3:N:C"}, 0,
       "3;0;3"},
      {"a cycle ends", {"1:P:N:C:0", "2:C:D:C:0", "3:C:S:C:0"}, {"1>2:N:C", "2>3:N:C", "3>2:N:C"}, 0, "3;3;3"},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    ++procID;
    Graph(procID, w.acts, w.trans);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    CEData act(&eng, "Act"), trans(&eng, "Trans");
    ASSERT_EQ(act.GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, kSvrID, N(procID).c_str(), nullptr), 0u);
    ASSERT_EQ(trans.GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, kSvrID, N(procID).c_str(), nullptr), 0u);
    EXPECT_EQ(eng.uCheckIfThereIsSubProc(procID, 1, &act, &trans), w.rc);
    EXPECT_EQ(eng.uInitializeLoopCntXORMerge(procID, 1, &act, &trans), 0u);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    EXPECT_EQ(ProbeRows("SELECT loopcnt FROM " + In("act") + " WHERE procid = " + N(procID) + " ORDER BY actseq"),
              w.loops);
  }
}

}  // namespace

// Revisions of a running instance: a first modification carried into the
// instance and a list of three (one propagated, one at another revision,
// one checked out by someone else), a second one keeping the first
// revision's files while another instance uses them and a third removing
// them after the commit, the refusals, and a failure before the first
// commit leaving neither rows nor revision files.
class EngineModifyProcTest : public EngineInstAdminTest {
 protected:
  void SetUp() override {
    EngineInstAdminTest::SetUp();
    if (IsSkipped()) return;
    Exec("UPDATE " + In("fldrmemberlist") + " SET auth = auth | " + N(0x2000000) + " WHERE fldrid = " + N(kInstFldr));
    Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', 'RevisionID', 500)");
    // The blank record sets qzserd writes at its start.
    ASSERT_EQ(InitializeBlankRecordSetFiles(), 0u);
    // The server's own entry, which the worklist notifications of work
    // items made anew name.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Modify Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    me.Status = 'A';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
  }
  void TearDown() override {
    // The program directory is shared with the next fixtures: they run
    // without a server list.
    char name[QZ_PATH_BUFFER_SIZE] = "";
    GetServerInfoFileName(name);
    std::filesystem::remove(name);
    EngineInstAdminTest::TearDown();
  }
  // An instance of Insert whose person activity 2 has one user participant.
  void Make(ULONG procID, const Inst& i) {
    Insert(procID, i);
    Exec("UPDATE " + In("prtcp") + " SET type = 'U', prtcp = '" + kUsrID + "' WHERE procid = " + N(procID));
    MakeFiles(procID, false);
  }
  std::uint32_t Modify(ULONG procID, const std::string& mod, const char* list, std::string* reply = nullptr,
                       const std::string& def = "<ProcDef/>") {
    std::string xml = Put(dir_.file("up/def.xml"), def);
    std::string flow = Put(dir_.file("up/flow.dgm"), "flow");
    std::string modFile = Put(dir_.file("up/mod.xml"), mod);
    std::vector<char> listText;
    if (list != nullptr) listText.assign(list, list + std::strlen(list) + 1);
    char out[QZ_PATH_BUFFER_SIZE] = "x";
    CQZEng eng(&id_);
    const std::uint32_t rc = eng.ModifyProc(procID, xml.data(), flow.data(), modFile.data(),
                                            list != nullptr ? listText.data() : nullptr, 0, nullptr, out);
    qzeng::DrainAfterCommitWork();
    if (reply != nullptr) *reply = out[0] != '\0' ? qztest::ReadFile(out) : std::string();
    return rc;
  }
  std::string ProcRow(ULONG procID) {
    return ProbeRows("SELECT revisionid || ' ' || ver || ' ' || coalesce(modifier, '-') || ' ' || "
                     "coalesce(modifiername, '-') FROM " + In("procs") + " WHERE procid = " + N(procID));
  }
  std::string PrtcpName(ULONG procID) {
    return ProbeRows("SELECT coalesce(prtcpname, '-') FROM " + In("prtcp") + " WHERE procid = " + N(procID));
  }
  std::string Witems(ULONG procID) {
    return ProbeRows("SELECT state || ':' || coalesce(existinfofile, '-') FROM " + In("witem") + " WHERE procid = " + N(procID) +
                     " AND actseq = 2 ORDER BY witemseq");
  }
};

constexpr const char* kModPrtcp = "<Mod><Prtcp RecDirty=\"M\" ActSeq=\"2\" PrtcpSeq=\"1\" PrtcpName=\"new\"/></Mod>";

TEST_F(EngineModifyProcTest, RevisionsListsAndFiles) {
  Make(9101, {.checkOut = kUsrID});
  Make(9102, {});
  Make(9103, {.revision = 77});
  Make(9104, {.checkOut = kOtherUsrID});
  std::string reply;
  ASSERT_EQ(Modify(9101, kModPrtcp, "<List><ID>9102</ID><ID>9103</ID><ID>9104</ID></List>", &reply), 0u);
  EXPECT_EQ(ProcRow(9101), "501 4 " + std::string(kUsrID) + " Member " + kUsrID);
  EXPECT_EQ(PrtcpName(9101), "new");
  EXPECT_EQ(Existing(RevisionFiles(501)), 7);
  // The person activity's work item and deadline were deleted and the
  // work item made anew (without the old one's information file).
  EXPECT_EQ(Witems(9101), "I:F");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("deadline") + " WHERE procid = 9101"), "0");
  EXPECT_EQ(Witems(9103), "I:T");
  // The revision's event ('P', 'M'), then the activity entered again
  // ('A', 'R') and its new work item ('W', 'I').
  EXPECT_EQ(ProbeRows("SELECT string_agg(objtype || event, ' ' ORDER BY execseq) FROM " + In("auditinfo") +
                      " WHERE procid = 9101"),
            "PM AR WI");
  // The list: one propagated, one at another revision, one checked out by
  // another member, each answered in the reply document.
  EXPECT_EQ(reply,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><List><ID ErrCode=\"0\">9102</ID>"
            "<ID ErrCode=\"4090\">9103</ID><ID ErrCode=\"4030\">9104</ID></List>");
  EXPECT_EQ(ProcRow(9102).substr(0, 4), "501 ");
  EXPECT_EQ(PrtcpName(9102), "new");
  EXPECT_EQ(PrtcpName(9103), "-");
  EXPECT_EQ(PrtcpName(9104), "-");
  EXPECT_EQ(ProcRow(9103).substr(0, 3), "77 ");

  // A second modification: revision 501 is still 9102's, its files stay.
  ASSERT_EQ(Modify(9101, "<Modification></Modification>", nullptr, &reply), 0u);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(ProcRow(9101).substr(0, 6), "502 5 ");
  EXPECT_EQ(Existing(RevisionFiles(502)), 7);
  EXPECT_EQ(Existing(RevisionFiles(501)), 7);
  // The last user of revision 501 moves on: its files go after the commit.
  Exec("UPDATE " + In("procs") + " SET checkoutusr = '" + kUsrID + "' WHERE procid = 9102");
  ASSERT_EQ(Modify(9102, "<Modification></Modification>", nullptr), 0u);
  EXPECT_EQ(ProcRow(9102).substr(0, 4), "503 ");
  EXPECT_EQ(Existing(RevisionFiles(501)), 0);
  EXPECT_EQ(Existing(RevisionFiles(503)), 7);
}

TEST_F(EngineModifyProcTest, RefusalsAndFailureBeforeTheFirstCommit) {
  Make(9111, {.checkOut = kUsrID});
  Make(9112, {});
  Make(9113, {.checkOut = kOtherUsrID});
  struct Case {
    ULONG procID;
    const char* def;
    std::uint32_t code;
  } cases[] = {{9112, "<ProcDef/>", QZ_NOT_CHECKOUT_USER},
               {9113, "<ProcDef/>", QZ_ERROR_ALREADY_CHECKOUT},
               {9111, "", QZ_ERROR_XML_PARSE},
               {9999, "<ProcDef/>", QZ_ERROR_INVALID_MSGID}};
  ULONG revision = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procID);
    EXPECT_EQ(Modify(c.procID, kModPrtcp, nullptr, nullptr, c.def), c.code);
    if (c.procID != 9999) ++revision;  // the id is used up all the same
    EXPECT_EQ(Existing(RevisionFiles(revision)), 0);
  }
  EXPECT_EQ(ProcRow(9111).substr(0, 4), "0 3 ");
  // A participant row sent as new collides with the stored one: the write
  // fails before the first commit, nothing of the change is left.
  const std::uint32_t rc =
      Modify(9111, "<Mod><Prtcp ActSeq=\"2\" PrtcpSeq=\"1\" PrtcpName=\"dup\"/></Mod>", "<List><ID>9112</ID></List>");
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(ProcRow(9111).substr(0, 4), "0 3 ");
  EXPECT_EQ(PrtcpName(9111), "-");
  EXPECT_EQ(Witems(9111), "I:T");
  EXPECT_EQ(Existing(RevisionFiles(revision + 1)), 0);
  EXPECT_EQ(PrtcpName(9112), "-");
}

// Restarts after a change as one table. Activity 2 is a person activity
// with one work item, activity 3 a mail activity after it (running the mail
// activity again fails: the fixture stores no activity file for it, 1001).
// Which changed rows
// restart which activity in which state; a person activity gets its work
// items made anew (suspended again when it was suspended); an automatic
// activity is run again only from its error state, and a failed run marks
// it in error and rolls back what this restart loop did since the commit
// of the change, while the entries after it go on.
TEST_F(EngineModifyProcTest, RestartsOfTouchedActivities) {
  struct Case {
    const char* what;
    const char* person;  // state of activity 2 (its work item 'S' when 'S', else 'I')
    const char* automatic;  // state of activity 3
    const char* mod;
    const char* acts;      // states of activities 2 and 3 afterwards
    const char* witems;    // activity 2's work items "seq:state:file" (the old one has a file)
    const char* autoErrors;  // error events of activity 3 "code", or "-"
  } cases[] = {
      {"participant row, running person activity", "R", "R", kModPrtcp, "R R", "1:I:F", "-"},
      {"participant row, suspended person activity", "S", "R", kModPrtcp, "S R", "1:S:F", "-"},
      {"participant row, person activity in error", "E", "R", kModPrtcp, "R R", "1:I:F", "-"},
      {"only the description of an activity", "R", "R", "<Mod><Act RecDirty=\"M\" ActSeq=\"2\" Dscpt=\"d\"/></Mod>",
       "R R", "1:I:T", "-"},
      {"transition type set to S on a running person activity", "R", "R",
       "<Mod><Act RecDirty=\"M\" ActSeq=\"2\" Type=\"P\" TransType=\"S\"/></Mod>", "R R", "1:I:T", "-"},
      {"transition type set to N on a running person activity", "R", "R",
       "<Mod><Act RecDirty=\"M\" ActSeq=\"2\" Type=\"P\" TransType=\"N\"/></Mod>", "R R", "1:I:F", "-"},
      {"a transition row restarts nothing", "R", "R",
       "<Mod><Trans RecDirty=\"M\" TransSeq=\"1\" FromNode=\"2\" ToNode=\"3\" Name=\"t\"/></Mod>", "R R", "1:I:T", "-"},
      {"two rows of one activity", "R", "R",
       "<Mod><Act RecDirty=\"M\" ActSeq=\"2\" Type=\"P\" Name=\"w2\"/>"
       "<Prtcp RecDirty=\"M\" ActSeq=\"2\" PrtcpSeq=\"1\" PrtcpName=\"new\"/></Mod>",
       "R R", "1:I:F", "-"},
      {"running automatic activity left alone", "R", "R",
       "<Mod><Act RecDirty=\"M\" ActSeq=\"3\" Type=\"M\" Name=\"m2\"/></Mod>", "R R", "1:I:T", "-"},
      {"failed automatic activity run again fails, the person activity after it goes on", "R", "E",
       "<Mod><Act RecDirty=\"M\" ActSeq=\"3\" Type=\"M\" Name=\"m2\"/>"
       "<Prtcp RecDirty=\"M\" ActSeq=\"2\" PrtcpSeq=\"1\" PrtcpName=\"new\"/></Mod>",
       "R E", "1:I:F", "1001"},
      {"the failure rolls back the restart before it", "R", "E",
       "<Mod><Act RecDirty=\"M\" ActSeq=\"2\" Type=\"P\" Name=\"w2\"/>"
       "<Act RecDirty=\"M\" ActSeq=\"3\" Type=\"M\" Name=\"m2\"/></Mod>",
       "R E", "1:I:T", "1001"},
  };
  ULONG procID = 9200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++procID;
    Make(procID, {.checkOut = kUsrID});
    const std::string where = " WHERE procid = " + N(procID);
    Exec("UPDATE " + In("act") + " SET state = '" + c.person + "'" + where + " AND actseq = 2");
    Exec("UPDATE " + In("witem") + " SET state = '" + (std::string(c.person) == "S" ? "S" : "I") + "'" + where);
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state) VALUES ('" + kSvrID + "', " +
         N(procID) + ", 3, 'mail', 'M', '" + c.automatic + "')");
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, fromnode, tonode, state) VALUES ('" + kSvrID +
         "', " + N(procID) + ", 2, 2, 3, 'N')");
    EXPECT_EQ(Modify(procID, c.mod, nullptr), 0u) << Output();
    EXPECT_EQ(ProbeRows("SELECT string_agg(state, ' ' ORDER BY actseq) FROM " + In("act") + where +
                        " AND actseq IN (2, 3)"),
              c.acts);
    EXPECT_EQ(ProbeRows("SELECT string_agg(witemseq || ':' || state || ':' || existinfofile, ' ' ORDER BY witemseq) FROM " + In("witem") +
                        where),
              c.witems);
    EXPECT_EQ(ProbeRows("SELECT coalesce(string_agg(eventerrcode::text, ' ' ORDER BY execseq), '-') FROM " +
                        In("auditinfo") + where + " AND objtype = 'A' AND event = 'E' AND actseq = 3"),
              c.autoErrors);
  }
}

// A revision and a termination of one instance by two clients at once, in
// a child process per round with a time-out: whichever comes first, the
// instance ends terminated with no live activity, no open work item and no
// activity marked in error. The revision is in place when it came first;
// after the termination it is refused (a finished instance's folder grants
// the rights of the archive, which hold no revision) and changes nothing.
TEST_F(EngineModifyProcTest, ModifyRacingTermination) {
  // A round in a fixed order: another session holds the instance's work
  // items, so that the revision commits its change and then waits at its
  // first restart step; the termination is started there, and the hold is
  // let go a moment later.
  Make(9310, {.checkOut = kUsrID});
  const int held = qztest::RunInChild(
      [&] {
        qzdb::Session hold;
        qzdb::ConnectParams p;
        p.connect = qztest::PgDsn();
        ASSERT_EQ(hold.Open(p), qzdb::DbResult::kOk);
        auto run = [&](const std::string& sql) {
          qzdb::Statement st(hold);
          st.Prepare(sql);
          return st.Execute() == qzdb::DbResult::kOk;
        };
        auto revised = [&] {
          qzdb::Statement st(hold);
          st.Prepare("SELECT 1 FROM " + In("procs") + " WHERE procid = 9310 AND revisionid <> 0");
          qzdb::RowBatch b;
          return st.Execute() == qzdb::DbResult::kOk && st.Fetch(1, b) == qzdb::DbResult::kOk && b.rows() == 1;
        };
        ASSERT_TRUE(run("BEGIN"));
        ASSERT_TRUE(run("SELECT witemseq FROM " + In("witem") + " WHERE procid = 9310 FOR UPDATE"));
        std::uint32_t rcModify = 1, rcEnd = 1;
        std::thread a([&] { rcModify = Modify(9310, kModPrtcp, nullptr); });
        const bool committed = qztest::WaitFor(revised, std::chrono::seconds(30));
        std::thread b([&] {
          CQZEng eng(&id_);
          rcEnd = eng.SetProcState(9310, 'T');
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(run("COMMIT"));
        a.join();
        b.join();
        qzeng::DrainAfterCommitWork();
        EXPECT_TRUE(committed);
        EXPECT_EQ(rcModify, 0u);
        EXPECT_EQ(rcEnd, 0u);
      },
      90);
  ASSERT_EQ(held, 0) << Output();
  EXPECT_EQ(ProbeRows("SELECT state FROM " + In("procs") + " WHERE procid = 9310"), "T");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("act") + " WHERE procid = 9310 AND state IN ('E', 'R', 'S', 'V', "
                      "'W')"),
            "0");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("witem") + " WHERE procid = 9310 AND state IN ('I', 'S', 'R', 'P', "
                      "'V')"),
            "0");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = 9310 AND event = 'E'"), "0");
  EXPECT_EQ(PrtcpName(9310), "new");

  // A refused revision takes no revision id.
  ULONG revisions = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const ULONG procID = 9300 + static_cast<ULONG>(round);
    const std::string refusedFile = dir_.file("modify-refused");
    Make(procID, {.checkOut = kUsrID});
    const int child = qztest::RunInChild(
        [&] {
          std::uint32_t rcModify = 1, rcEnd = 1;
          std::thread a([&] { rcModify = Modify(procID, kModPrtcp, nullptr); });
          std::thread b([&] {
            if (round % 2 == 1) usleep(2000 * static_cast<useconds_t>(round));
            CQZEng eng(&id_);
            rcEnd = eng.SetProcState(procID, 'T');
          });
          a.join();
          b.join();
          qzeng::DrainAfterCommitWork();
          EXPECT_TRUE(rcModify == 0u || rcModify == QZ_UNAUTHORIZED_ACCESS) << rcModify;
          if (rcModify != 0u) qztest::WriteFile(refusedFile, "");
          EXPECT_EQ(rcEnd, 0u);
        },
        60);
    ASSERT_EQ(child, 0) << Output();
    const bool refused = std::filesystem::exists(refusedFile);
    std::filesystem::remove(refusedFile);
    const std::string where = " WHERE procid = " + N(procID);
    EXPECT_EQ(ProbeRows("SELECT state FROM " + In("procs") + where), "T");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("act") + where + " AND state IN ('E', 'R', 'S', 'V', 'W')"), "0");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("witem") + where + " AND state IN ('I', 'S', 'R', 'P', 'V')"),
              "0");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("auditinfo") + where + " AND event = 'E'"), "0");
    if (refused) {
      EXPECT_NE(PrtcpName(procID), "new");
      continue;
    }
    EXPECT_EQ(ProcRow(procID).substr(0, 6), N(502 + revisions++) + " 4 ");
    EXPECT_EQ(PrtcpName(procID), "new");
  }

  // The order a round may take, made certain: a revision after the
  // termination is refused and changes nothing.
  Make(9320, {.checkOut = kUsrID});
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.SetProcState(9320, 'T'), 0u);
  }
  qzeng::DrainAfterCommitWork();
  const std::string before = ProcRow(9320);
  EXPECT_EQ(Modify(9320, kModPrtcp, nullptr), QZ_UNAUTHORIZED_ACCESS);
  EXPECT_EQ(ProcRow(9320), before);
  EXPECT_NE(PrtcpName(9320), "new");
}

namespace {

// The archive database as a second database (the cluster's qzarch on its
// own adapter, named by [SERVER] ArchivePipe): an archived instance is
// deleted there with its archive-directory files, archived instances move
// between archive folders there item by item, and a purge of archive
// folders deletes there; the operational database is not touched.
class EngineArchiveDbTest : public EngineInstAdminTest {
 protected:
  EngineArchiveDbTest() { separateArchive_ = true; }
  std::string ArchiveCounts(ULONG procID) {
    std::string out;
    for (const char* t : {"procs", "act", "trans", "prtcp", "cond", "event", "attach", "witem", "mdata",
                          "rlvntdata"}) {
      out += ArchiveRows("SELECT count(*) FROM " + In(t) + " WHERE procid = " + N(procID));
    }
    return out;
  }
};

TEST_F(EngineArchiveDbTest, ArchivedInstancesOnTheArchiveDatabase) {
  Inst done;
  done.state = "C";
  done.cmplt = "2026/02/01 10:00:00";
  intoArchive_ = true;
  for (ULONG p : {1201, 1202, 1203, 1204}) Insert(p, done);
  intoArchive_ = false;
  // Operational rows: a running instance, and a live copy of 1204's id
  // that the archive purge must not reach.
  Insert(1205, Inst{});
  Insert(1204, Inst{});
  EXPECT_EQ(ArchiveCounts(1201), "1211111111");
  const std::vector<std::string> archived = MakeFiles(1201, true);
  const std::vector<std::string> live = MakeFiles(1201, false);

  // Deletion for good of an archived instance.
  ASSERT_EQ(Delete(1201, 1, 0), 0u) << Output();
  EXPECT_EQ(ArchiveCounts(1201), "0000000000");
  EXPECT_EQ(Existing(archived), 0);
  EXPECT_EQ(Existing(live), static_cast<int>(live.size()));
  EXPECT_EQ(Procs(), "1204;1205");
  // One not in the archive database.
  EXPECT_EQ(Delete(1205, 1, 0), std::uint32_t{QZ_ERROR_INVALID_MSGID});
  EXPECT_EQ(Procs(), "1204;1205");

  // Two archived instances moved to another archive folder, item by item.
  std::vector<VY_PRJOBJ> items(2);
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::memset(&items[k], 0, sizeof items[k]);
    std::snprintf(items[k].szSvrID, sizeof items[k].szSvrID, "%s", kSvrID);
    std::snprintf(items[k].szFldrSvrID, sizeof items[k].szFldrSvrID, "%s", kSvrID);
    items[k].ulItemID = static_cast<std::uint32_t>(1202 + k);
    items[k].ulFldrID = kArchFldr;
  }
  {
    CQZEng eng(&id_);
    VY_PRJOBJ* out = nullptr;
    ULONG n = 0;
    EXPECT_EQ(eng.MoveProcToOtherFolder('S', kSvrID, kOtherArchFldr, items.data(), 2, &out, &n), 0u) << Output();
    EXPECT_EQ(n, 2u);
    VyFree(out);
  }
  EXPECT_EQ(ArchiveRows("SELECT procid || ':' || archivefldrid FROM " + In("procs") + " ORDER BY procid"),
            "1202:35;1203:35;1204:32");
  EXPECT_EQ(ProbeRows("SELECT procid || ':' || archivefldrid FROM " + In("procs") + " ORDER BY procid"),
            "1204:32;1205:32");

  // A purge of archive folders by ids: in the archive database only.
  EXPECT_EQ(Purge(K("FOLDERTYPE", "PROCESSARCHIVE") + K("PROCESSIDSTART", "1204")), 0u) << Output();
  EXPECT_EQ(ArchiveRows("SELECT string_agg(procid::text, ';' ORDER BY procid) FROM " + In("procs")), "1202;1203");
  EXPECT_EQ(Procs(), "1204;1205");
}

}  // namespace
