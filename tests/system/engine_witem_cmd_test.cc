// Work-item commands on the real adapter and PostgreSQL: the one-call read
// of a work item from the instance and the archive database, forward, set
// start, delete, record-set modification, check-out, reject, recall and
// re-creation, with their refusals, and two processes acting on one work
// item at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/login/loginshm.h"
#include "server/support/file_store.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"
#include "engine_racers.h"

namespace {

namespace fs = std::filesystem;

// Member ids are ten characters long, so a holder buffer of char[11] takes one id and its
// terminator.
constexpr const char* kSvrID = "0000001001";
constexpr const char* kAda = "0000000041";
constexpr const char* kBob = "0000000042";
constexpr const char* kCy = "0000000043";
constexpr ULONG kFldrID = 31;
// Only Ada and Bob get a login session in SetUp, so a read through Info that should pass the
// session check must come from one of them. Cy exists as a member without a key.
constexpr const char* kAdaKey = "KEY-ADA-1";
constexpr const char* kBobKey = "KEY-BOB-1";

// One list drives the schema logins, the tables made in the test's schema and the blank record-set
// files. A command that starts to use another table needs that table here, or the tests run
// without it.
const char* const kTables[] = {"procs",  "act",     "trans",    "actloop", "prtcp",    "witem",    "witemapp",
                               "witemti", "event",  "deadline", "member",  "fldrlist",     "fldrmemberlist", "fldrmanagerlist",
                               "id",     "rlvntdata", "attach", "cmnt",    "cond",     "excpt",    "usrgrpprtcp", "auditinfo", "actapp", "procapp", "mdata",   "queuewitem",
                               "resp",   "respgrp", "appcheckout"};

// Writes a number in decimal for SQL text. The folder rights go through it too: 0x10000 | 0x8000 |
// 0x800 | 0x100 is 0x18900 and reaches the database as 100608.
std::string N(ULONG n) { return std::to_string(n); }

class EngineWitemCmdTest : public AdapterDaemonTest {
 protected:
  // The program directory is shared between tests, so SetUp has to replace or remove what an
  // earlier test may have left in it.
  EngineWitemCmdTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // gtest still calls TearDown after a skip in SetUp. At this point schema_ is empty, and that
    // is what TearDown tests before it drops anything.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test processes that run at the same time apart in one database. The
    // child that the tracking-off test starts has another id and so builds a schema of its own.
    schema_ = "qzt_wcmd_" + std::to_string(getpid());
    // A failed ASSERT inside a helper returns from that helper alone. The wrapper makes SetUp stop
    // too, so no test body runs on half-made tables.
    ASSERT_NO_FATAL_FAILURE(WriteSchemaLogins(schema_, kTables, archive_));
    ASSERT_NO_FATAL_FAILURE(MakeSchemaTables(schema_, kTables));
    // The member states carry the forward cases: 'D' is refused as a target and 'L' is accepted.
    // For a group, deptid holds the id of its head, so G000000001 has an active head (H000000001,
    // 'A') and G000000002 an inactive one ('I'). Ada and Bob share department D1, which lets one
    // item assigned to D1 belong to both.
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptid) VALUES ('" + kAda +
         "', 'Ada', 'U', 'N', 'D1'), ('" + kBob + "', 'Bob', 'U', 'N', 'D1'), ('" + kCy +
         "', 'Cy', 'U', 'N', 'D2'), ('0000000044', 'Gone', 'U', 'D', 'D2'), ('0000000045', 'Locked', 'U', 'L', 'D2'),"
         " ('G000000001', 'Team', 'G', 'N', 'H000000001'), ('H000000001', 'Head', 'U', 'A', ''),"
         " ('G000000002', 'Idle team', 'G', 'N', 'H000000002'), ('H000000002', 'Idle head', 'U', 'I', '')");
    // The builders put the processes of these tests in this folder, so the rights granted on it
    // below decide who may view, modify or forward their items.
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         N(kFldrID) + ", 'F', 'f', 0)");
    // Ada: view, modify, complete and forward; Bob: complete only.
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID + "', " +
         N(kFldrID) + ", '" + kAda + "', 'U', " + N(0x10000 | 0x8000 | 0x800 | 0x100) + "), ('" + kSvrID + "', " +
         N(kFldrID) + ", '" + kBob + "', 'U', " + N(0x8000) + ")");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    // The tracking-off test writes home/system/qzsystem.ini with the feature disabled. Removing
    // home before the start keeps such a setting from reaching another test that uses the same
    // directory.
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" +
                     dir_.file("queue") + (archive_ ? "\nArchivePipe=archivepipe" : "") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=12\n",
                 {"-c", "12"});
    // archive_ must already have its value here, since it decided the schema logins and the
    // ArchivePipe entry above. The archive fixture therefore sets it in its constructor, which
    // runs before SetUp.
    if (archive_) {
      ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter("4"));
    }
    fs::create_directories(dir_.file("tmp"));
    // The record is zeroed first, so fields not filled in below stay zero. The server id is the
    // svrid that the builders write into their rows.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Witem Cmd Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    me.Status = 'A';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    qztest::WriteBlankRSFiles(kTables);
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kAda);
    ASSERT_EQ(InitEmptyLoginMemory(), 0u);
    // The key is copied into a local buffer of 51 characters, enough for 50 and the terminator.
    // Info passes the same key and member together; the unknown-session case passes a key that is
    // not entered here.
    for (auto [member, key] : {std::pair{kAda, kAdaKey}, std::pair{kBob, kBobKey}}) {
      char k[51];
      std::snprintf(k, sizeof k, "%s", key);
      char conf[256] = "";
      ULONG ref = 0;
      EnterCS();
      ASSERT_EQ(svAppendLoginInfo(k, member, "127.0.0.1", "DESKTOP", conf, std::time(nullptr), 1, &ref, nullptr), 0u);
      LeaveCS();
    }
  }

  void TearDown() override {
    // Work queued to run after a commit still needs the daemons and the login memory, so it is
    // finished before either goes away.
    qzeng::DrainAfterCommitWork();
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", qztest::ReadFile(dir_.file("logs/process.log")).c_str());
    DestroyLoginMemory();
    StopDaemons();
    // The daemons are stopped by now. DROP SCHEMA needs exclusive locks on the tables, and a
    // session of theirs with an open transaction would make it wait.
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    // The archive database holds a schema of the same name, which the drop on the instance
    // database does not reach.
    if (archive_ && !schema_.empty()) {
      qztest::Psql(ArchiveDsn(qztest::PgDsn()), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }
  // Returns a result as one string: columns are joined by "|", rows by ";", and NULL shows as "-".
  // A boolean column prints as t or f, but one joined into text with || in the SQL prints as true
  // or false, so the expected strings of Items and Acts differ in this.
  std::string Of(const std::string& sql) { return ProbeRows(sql); }

  // ---- instance builders (into the archive database while intoArchive_) ----
  void Run(const std::string& sql) {
    // The builders go through here, so one flag sends a whole instance to the archive database.
    // Psql answers an empty string on success.
    if (intoArchive_) {
      ASSERT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()), sql), "");
    } else {
      Exec(sql);
    }
  }
  // Instance folder and archive folder are the same, so the folder rights from SetUp apply to a
  // process in either database. The text in more is put unchanged after SET in a second statement
  // and may override any column of the insert.
  void Proc(ULONG proc, const char* state = "R", const std::string& more = "") {
    Run("INSERT INTO " + In("procs") + " (svrid, procid, name, state, instfldrid, archivefldrid, creator, urgent) " +
        "VALUES ('" + kSvrID + "', " + N(proc) + ", 'p', '" + state + "', " + N(kFldrID) + ", " + N(kFldrID) + ", '" +
        kAda + "', 'T')");
    if (!more.empty()) Run("UPDATE " + In("procs") + " SET " + more + " WHERE procid = " + N(proc));
  }
  // The state is also stored as orgstate, and the type is 'P' unless more changes it, as the ad
  // hoc test does with type = 'R'. The name comes from the sequence: activity 2 is 'a2'.
  void Act(ULONG proc, ULONG seq, const char* state = "R", const std::string& more = "") {
    Run("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) " +
        "VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", 'a" + N(seq) + "', 'P', '" + state + "', '" +
        state + "', 'A', 'N')");
    if (!more.empty()) {
      Run("UPDATE " + In("act") + " SET " + more + " WHERE procid = " + N(proc) + " AND actseq = " + N(seq));
    }
  }
  // The fixed values turn up in expected results: priority 7 and creation time 2026/01/02 03:04:05
  // show what a command copied or left alone, and cmpltusr 0000000000 stands for nobody. The
  // arguments are process, item, activity in that order, so Witem(100, 12, 1) is item 12 of
  // activity 1.
  void Witem(ULONG proc, ULONG seq, ULONG act, const char* state = "I", const char* prtcp = kAda,
             const std::string& more = "") {
    Run("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr, " +
        "creationdtime, priority) VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(seq) + ", " + N(act) + ", '" +
        state + "', '" + prtcp + "', 'U', '0000000000', '2026/01/02 03:04:05', 7)");
    if (!more.empty()) {
      Run("UPDATE " + In("witem") + " SET " + more + " WHERE procid = " + N(proc) + " AND witemseq = " + N(seq));
    }
  }
  // seq numbers the form within the item, while mapID is the number under which a sent form file
  // refers to it. The reject test with form files depends on the two being different.
  void Form(ULONG proc, ULONG witem, ULONG seq, ULONG mapID) {
    Run("INSERT INTO " + In("witemapp") + " (svrid, procid, witemseq, witemappseq, mapid, procappseq, appsvrid, " +
        "appid, appver, prtcp, pkitype) VALUES ('" + kSvrID + "', " + N(proc) + ", " + N(witem) + ", " + N(seq) +
        ", " + N(mapID) + ", 1, '" + kSvrID + "', 5, 1, '" + kAda + "', 'N')");
  }
  // A running process with one person activity and one open item of Ada.
  void Basic(ULONG proc) {
    Proc(proc);
    Act(proc, 1);
    Witem(proc, 11, 1);
  }
  // Sorting by witemseq makes the string comparable as a whole. Basic(100) followed by Witem(100,
  // 12, 1) gives "11|I|0000000041;12|I|0000000041" with the default columns.
  std::string Items(ULONG proc, const std::string& cols = "witemseq, state, prtcp") {
    return Of("SELECT " + cols + " FROM " + In("witem") + " WHERE procid = " + N(proc) + " ORDER BY witemseq");
  }
  // One entry per audit row in the order of execseq, such as "WR:11:0000000041" for the opening of
  // item 11 by Ada. The coalesce calls are needed because || with a NULL operand would turn the
  // whole entry into NULL.
  std::string Events(ULONG proc) {
    return Of("SELECT objtype || event || ':' || coalesce(witemseq, 0) || ':' || coalesce(actor, '') FROM " +
              In("auditinfo") + " WHERE procid = " + N(proc) + " ORDER BY execseq");
  }
  // Everything a refused command must leave as it was.
  std::string Snapshot(ULONG proc) {
    std::string out;
    // The counts show rows added or removed in tables whose contents are not compared. After Basic
    // they read "1,0,0,0,0,": one item and no form, tracking, deadline or audit row.
    for (const char* t : {"witem", "witemapp", "witemti", "deadline", "auditinfo"}) {
      out += Of("SELECT count(*) FROM " + In(t) + " WHERE procid = " + N(proc)) + ",";
    }
    // The item columns are compared by value, so a refused command that changed a state,
    // participant, priority, start or check-out is noticed even though the counts are equal.
    return out + Items(proc, "witemseq, state, prtcp, priority, urgent, startdtime, checkoutusr");
  }

  // Works on a copy, so id_ keeps naming Ada for the tests that pass it to an engine directly.
  VY_CONNDATA As(const char* member) {
    VY_CONNDATA id = id_;
    std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", member);
    return id;
  }
  template <typename F>
  std::uint32_t Cmd(const char* member, F f) {
    // Each command gets a fresh engine and identity, so nothing an earlier command kept in its
    // engine can influence the next one.
    VY_CONNDATA id = As(member);
    CQZEng eng(&id);
    const std::uint32_t rc = f(eng);
    // The queued after-commit work is finished while the engine and its identity still exist and
    // before the caller reads rows, so an assertion does not depend on its timing.
    qzeng::DrainAfterCommitWork();
    return rc;
  }
  // The activity is fixed at 1, so an item forwarded through this helper must belong to activity
  // 1. Ada is the default caller because she holds the forward right.
  std::uint32_t Forward(ULONG proc, ULONG witem, const char* to, const char* by = kAda) {
    return Cmd(by, [&](CQZEng& e) { return e.ForwardWitem(proc, 1, witem, to); });
  }

  // A Witem record-set file holding the stored row of the item with the
  // columns changed (a NULL value for "<null>").
  std::string WitemFile(ULONG proc, ULONG witem, const std::vector<std::pair<std::string, std::string>>& changes,
                        const std::string& name) {
    // EXPECT is used throughout this helper, since a gtest ASSERT returns without a value and
    // cannot stand in a function that returns a string. The query names witem without a schema and
    // so relies on the login to lead to the test's own tables.
    CDConnection c;
    EXPECT_EQ(c.OpenSession(nullptr), 0u);
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(c.Execute(("select * from witem where svrid = '" + std::string(kSvrID) + "' and procid = " + N(proc) +
                         " and witemseq = " + N(witem))
                            .c_str(),
                        &n, &rs),
              0u);
    CEData data(nullptr, "witem");
    data.SetDRecordSet(rs);
    // The record set must stand on its row before values are put into it. The caller must name an
    // existing item, as the changes apply to that one row.
    EXPECT_EQ(rs->MoveFirst(), 0u);
    for (const auto& [col, value] : changes) {
      // A missing value cannot be written as text, so the marker takes another path: a null
      // pointer is put straight into the field. Other values, empty strings included, go through
      // ModRecordByCurPos.
      if (value == "<null>") {
        CDField* f = rs->GetFields()->GetItem(col.c_str());
        EXPECT_NE(f, nullptr) << col;
        // A failed EXPECT does not stop the helper, so a misspelled column would otherwise lead to
        // a call through a null pointer.
        if (f != nullptr) {
          EXPECT_EQ(f->PutValue(static_cast<const char*>(nullptr), 1), 0u);
        }
      } else {
        EXPECT_EQ(data.ModRecordByCurPos(0, col.c_str(), value.c_str(), nullptr), 0u) << col;
      }
    }
    // Save reports the name it chose in this buffer. The file is then moved to the caller's name,
    // and fs::rename throws if the move fails, which gtest reports as a failure of the test.
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    c.CloseSession();
    const std::string out = dir_.file(name);
    fs::rename(saved, out);
    return out;
  }

  // files must have room for seven paths, one per slot. An archive value of 1 reads the archive
  // database and 0 the instance; an options value of 1 also records the first opening of the item,
  // which 0 leaves out.
  std::uint32_t Info(const char* member, const char* key, ULONG proc, ULONG witem, ULONG archive, ULONG options,
                     char (*files)[256]) {
    char k[51];
    std::snprintf(k, sizeof k, "%s", key);
    return Cmd(member, [&](CQZEng& e) {
      return e.GetWorkitemInfoEx(k, member, "127.0.0.1", kSvrID, proc, witem, archive, options, files);
    });
  }

  // Read during SetUp, so changing it in a test body is too late to get an archive adapter.
  bool archive_ = false;
  // Switched on while a test builds archive rows and off again before the commands run. It affects
  // the builders that use Run; Exec and Of keep working on the instance database.
  bool intoArchive_ = false;
  // Stays empty until SetUp is past the skip check, and TearDown takes an empty name to mean that
  // there is no schema to drop.
  std::string schema_;
  VY_CONNDATA id_;
};

// ---- the one-call read ------------------------------------------------------------

// The seven files by slot and record-set name; empty lists as one-space
// files; the first opening by the participant recorded once.
TEST_F(EngineWitemCmdTest, InfoFilesAndStartOnce) {
  Basic(100);
  // Item 12 is read later with options 0. It shows that a read alone sets no start time, next to
  // item 11, which gets one.
  Witem(100, 12, 1);
  Exec("INSERT INTO " + In("cmnt") + " (svrid, procid, cmntseq, witemseq, creator) VALUES ('" + kSvrID +
       "', 100, 1, 11, '" + kAda + "')");
  Form(100, 11, 1, 1);
  char files[7][256] = {};
  ASSERT_EQ(Info(kAda, kAdaKey, 100, 11, 0, 1, files), 0u);
  // A null entry marks a list that is empty for this item: slots 2, 3 and 5. Their files still
  // exist and hold a single space, so a reader finds a file in each of the seven slots.
  const char* headers[] = {"QZProcesses", "QZWorkitems", nullptr, nullptr, "QZApplications", nullptr, "QZComments"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(fs::exists(files[i])) << files[i];
    const std::string body = qztest::ReadFile(files[i]);
    if (headers[i] != nullptr) {
      EXPECT_NE(body.find(headers[i]), std::string::npos) << body.substr(0, 200);
      EXPECT_NE(fs::path(files[i]).filename().string().find("_qzdbor"), std::string::npos);
    } else {
      EXPECT_EQ(body, " ");
    }
  }
  EXPECT_NE(fs::path(files[2]).filename().string().find("qzsfldr_reldata"), std::string::npos);
  EXPECT_NE(fs::path(files[3]).filename().string().find("qzsfldr_resp"), std::string::npos);
  EXPECT_NE(fs::path(files[5]).filename().string().find("qzsfldr_att"), std::string::npos);
  // The coalesce matters: a NULL start time would print as "-", which is not empty either, and the
  // check would pass without a start.
  EXPECT_NE(Of("SELECT coalesce(startdtime, '') FROM " + In("witem") + " WHERE procid = 100 AND witemseq = 11"), "");
  EXPECT_EQ(Events(100), std::string("WR:11:") + kAda);
  // Opened again: no second start; without option 1 nothing is recorded.
  char again[7][256] = {};
  ASSERT_EQ(Info(kAda, kAdaKey, 100, 11, 0, 1, again), 0u);
  ASSERT_EQ(Info(kAda, kAdaKey, 100, 12, 0, 0, again), 0u);
  EXPECT_EQ(Events(100), std::string("WR:11:") + kAda);
  // The second column asks whether the start time is missing: f for item 11, which was opened, and
  // t for item 12, which was read without option 1.
  EXPECT_EQ(Items(100, "witemseq, coalesce(startdtime, '') = ''"), "11|f;12|t");
}

// Refusals: an unknown session, a member who neither takes part nor sees
// the folder; and the first opening of a work item that does not exist,
// answered by the start with its not-found code. No names, no start.
TEST_F(EngineWitemCmdTest, InfoRefusals) {
  Basic(101);
  const std::string before = Snapshot(101);
  // Counts regular files at any depth below the temporary directory. The comparison is with the
  // count before the refusals, as SetUp does not empty that directory and earlier files may remain
  // there.
  auto tempFiles = [&] {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file("tmp"))) n += e.is_regular_file() ? 1 : 0;
    return n;
  };
  const int filesBefore = tempFiles();
  // The cases pass one check more each time. The first key has no session. Bob has a session but
  // neither an item in process 101 nor the view right. Ada passes both checks and names item 99,
  // which does not exist.
  struct Case {
    const char* member;
    const char* key;
    ULONG witem;
    std::uint32_t code;
  } cases[] = {
      {kAda, "NO-SUCH-KEY", 11, QZ_NO_SUCH_SESSION},
      {kBob, kBobKey, 11, QZ_UNAUTHORIZED_ACCESS},
      {kAda, kAdaKey, 99, QZ_ERROR_INVALID_WITEMSEQ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    char files[7][256] = {};
    EXPECT_EQ(Info(c.member, c.key, 101, c.witem, 0, 1, files), c.code);
    // A refused call must leave the seven names empty, so that a caller does not go on to open or
    // delete a file that was not made for it.
    for (auto& f : files) EXPECT_EQ(f[0], '\0');
  }
  EXPECT_EQ(Snapshot(101), before);
  // Nothing is left behind in the temporary directory.
  EXPECT_EQ(tempFiles(), filesBefore);
}

// The overdue item of an activity for the deadline mail.
TEST_F(EngineWitemCmdTest, MaxOverdueWitemSeq) {
  // The states decide the answer, not the number alone. In activity 1, item 5 in state 'V' is
  // expected although item 7 is higher. Activity 2 has no 'V' item, so the highest of its items
  // wins, 17 over 13. Activity 3 has just a completed item and counts as having none.
  Proc(102);
  Act(102, 1);
  Act(102, 2);
  Act(102, 3);
  Witem(102, 3, 1, "I");
  Witem(102, 5, 1, "V");
  Witem(102, 7, 1, "R");
  Witem(102, 13, 2, "I");
  Witem(102, 17, 2, "R");
  Witem(102, 23, 3, "C");
  CQZEng eng(&id_);
  // wGetMaxOverdueWitemSeq is called on an engine that the test starts and ends itself, unlike the
  // commands run through Cmd.
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  for (auto [act, expected] : {std::pair{1UL, 5UL}, std::pair{2UL, 17UL}, std::pair{3UL, 0UL}, std::pair{9UL, 0UL}}) {
    // Starting at 99 proves that the call writes its answer. For activity 3 and for the unknown
    // activity 9 it must store 0 and still return success.
    ULONG seq = 99;
    EXPECT_EQ(eng.wGetMaxOverdueWitemSeq(102, act, &seq), 0u);
    EXPECT_EQ(seq, expected) << act;
  }
  eng.End(QZ_ERROR_IGNORE_ERROR_CODE, 0, 1, -1);
}

// ---- forward ----------------------------------------------------------------------

// The new item is a copy of the old one for the new member, with its
// forms, tracking row and events; the old one is forwarded ("W").
TEST_F(EngineWitemCmdTest, ForwardCopiesTheItem) {
  Basic(110);
  // A sibling in the same activity, with a form and a deadline row of its own. It shows that
  // forwarding item 11 leaves the rows of item 12 alone.
  Witem(110, 12, 1, "I", kBob, "deadlinedtime = '2030/01/01 00:00:00'");
  // These values differ from the builder's defaults, so a column missing from the copy shows up.
  // The check-out is set for the opposite reason: it must stay with item 11 and not reach the new
  // item.
  Exec("UPDATE " + In("witem") + " SET checkoutusr = '" + kBob +
       "', startdtime = '2026/01/03 00:00:00', urgent = 'T', respgrpseq = 4 WHERE procid = 110 AND witemseq = 11");
  Exec("INSERT INTO " + In("deadline") + " (svrid, procid, deadlineseq, resptype, actseq, witemseq) VALUES ('" + kSvrID +
       "', 110, 1, 'N', 1, 11), ('" + kSvrID + "', 110, 2, 'N', 1, 12)");
  // Fixes the number of the new item: the last id handed out for process 110 is 40, so the forward
  // takes 41.
  Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '110', 40)");
  Form(110, 11, 1, 1);
  Form(110, 11, 2, 2);
  Form(110, 12, 3, 3);
  ASSERT_EQ(Forward(110, 11, kCy), 0u) << Output();
  const std::string copied = "actseq, priority, urgent, respgrpseq, creationdtime, startdtime";
  // Item 11 changes its state and nothing else listed here. Item 41 names Cy as participant,
  // points back to 11 in fwdfromwitemseq, has no check-out, and takes over priority 7, urgent T,
  // response group 4 and both times.
  EXPECT_EQ(Items(110, "witemseq, state, prtcp, prtcptype, prtcpname, coalesce(checkoutusr, ''), fwdfromwitemseq, " +
                           copied),
            std::string("11|W|") + kAda + "|U|-|" + kBob + "|0|1|7|T|4|2026/01/02 03:04:05|2026/01/03 00:00:00;" +
                "12|I|" + kBob + "|U|-||0|1|7|F|0|2026/01/02 03:04:05|-;" +
                "41|I|" + kCy + "|U|Cy||11|1|7|T|4|2026/01/02 03:04:05|2026/01/03 00:00:00");
  // The forms move rather than being copied: forms 1 and 2 are now listed under item 41, item 11
  // has none left, and form 3 stays with item 12.
  EXPECT_EQ(Of("SELECT witemseq || ':' || witemappseq FROM " + In("witemapp") +
               " WHERE procid = 110 ORDER BY witemseq, witemappseq"),
            "12:3;41:1;41:2");
  // Two events in this order: the forward of item 11 with Ada as actor, then the new item 41,
  // whose event names the receiving member Cy and not the one who forwarded.
  EXPECT_EQ(Events(110), std::string("WW:11:") + kAda + ";WI:41:" + kCy);
  // The sibling keeps its deadline row; the forwarded item's row is gone.
  EXPECT_EQ(Of("SELECT string_agg(witemseq::text, ',' ORDER BY witemseq) FROM " + In("deadline") +
               " WHERE procid = 110"),
            "12");
  // A forwarded item is closed: a second forward is refused.
  EXPECT_EQ(Forward(110, 11, kBob), std::uint32_t{QZ_ERROR_ALREADY_PROCESS_WITEM});
}

// Refusals of forward, each leaving the rows as they were.
TEST_F(EngineWitemCmdTest, ForwardRefusals) {
  // procMore is an SQL assignment for the process row, and an empty text leaves the row as built.
  // Bob fails the last case on rights alone, since process and target are valid there.
  struct Case {
    const char* name;
    const char* procState;
    const char* procMore;
    const char* target;
    const char* by;
    std::uint32_t code;
  } cases[] = {
      {"process checked out", "R", "checkoutusr = '0000000042'", kCy, kAda, QZ_ERROR_PROCESS_IN_MODIFY},
      {"process in error", "E", "", kCy, kAda, QZ_ERROR_PROCESS_ERROR_STATE},
      {"unknown member", "R", "", "0000000099", kAda, QZ_ERROR_INVALID_PRTCP},
      {"member deleted", "R", "", "0000000044", kAda, QZ_ERROR_INVALID_PRTCP},
      {"group head inactive", "R", "", "G000000002", kAda, QZ_ERROR_INVALID_USRGRP},
      {"no forward right", "R", "", kCy, kBob, QZ_UNAUTHORIZED_ITEM_FORWARD},
  };
  // Each case builds a process of its own, so the counts in a snapshot are not mixed with those of
  // another case. Six cases use 120 to 125 and stay clear of 130 and 131 below.
  ULONG proc = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Proc(proc, c.procState, c.procMore);
    Act(proc, 1);
    Witem(proc, 11, 1);
    // Taken after the case has been set up and before the command, so a difference can come from
    // the forward alone.
    const std::string before = Snapshot(proc);
    EXPECT_EQ(Forward(proc, 11, c.target, c.by), c.code);
    EXPECT_EQ(Snapshot(proc), before);
    ++proc;
  }
  // A locked member and a group whose head is active are valid targets.
  Basic(130);
  EXPECT_EQ(Forward(130, 11, "0000000045"), 0u);
  Basic(131);
  EXPECT_EQ(Forward(131, 11, "G000000001"), 0u);
  // The old item is in state 'W' by now, so the filter on 'I' leaves the new one. The text is the
  // type 'G' followed by the group id G000000001.
  EXPECT_EQ(Of("SELECT prtcptype || prtcp FROM " + In("witem") + " WHERE procid = 131 AND state = 'I'"),
            "GG000000001");
}

// ---- set start, delete, modify ------------------------------------------------------

TEST_F(EngineWitemCmdTest, SetStartOnceByAParticipant) {
  Basic(140);
  // Deadline type 'V' together with a deadline of 3 on item 21 makes an item whose deadline counts
  // from its start. Item 11 has neither, so both kinds are opened in this test.
  Act(140, 2, "R", "deadlinetype = 'V'");
  Witem(140, 21, 2, "I", kAda, "deadline = 3");
  // Not a participant: refused, nothing recorded.
  EXPECT_EQ(Cmd(kBob, [](CQZEng& e) { return e.SetStartWitem(140, 0, 11); }), std::uint32_t{QZ_UNAUTHORIZED_ACCESS});
  EXPECT_EQ(Events(140), "");
  EXPECT_EQ(Cmd(kAda, [](CQZEng& e) { return e.SetStartWitem(140, 0, 11); }), 0u);
  // Opening an item again is a success and not an error. The event list below still holds one
  // entry, so a repeated call must not write a second start.
  EXPECT_EQ(Cmd(kAda, [](CQZEng& e) { return e.SetStartWitem(140, 0, 11); }), 0u);
  EXPECT_EQ(Events(140), std::string("WR:11:") + kAda);
  // Start-relative deadline type: the item is started all the same.
  EXPECT_EQ(Cmd(kAda, [](CQZEng& e) { return e.SetStartWitem(140, 0, 21); }), 0u);
  EXPECT_EQ(Items(140, "witemseq, startdtime is not null, state"), "11|t|I;21|t|I");
  // An item that is not there is no refusal.
  EXPECT_EQ(Cmd(kAda, [](CQZEng& e) { return e.SetStartWitem(140, 0, 99); }),
            std::uint32_t{QZ_ERROR_INVALID_WITEMSEQ});
}

// DeleteWitem takes a process and an activity and removes the items of that activity, whoever they
// belong to. Bob has an item in activity 1 himself and is still refused, because the modify right
// on the folder decides and not taking part.
TEST_F(EngineWitemCmdTest, DeleteNeedsTheModifyRight) {
  Basic(150);
  Witem(150, 12, 1, "I", kBob);
  Act(150, 2);
  Witem(150, 21, 2);
  // One deadline row for each activity. After activity 1 is deleted, the row of activity 2 must be
  // the one that remains.
  Exec("INSERT INTO " + In("deadline") + " (svrid, procid, deadlineseq, resptype, actseq, witemseq) VALUES ('" + kSvrID +
       "', 150, 1, 'N', 1, 11), ('" + kSvrID + "', 150, 2, 'N', 2, 21)");
  const std::string before = Snapshot(150);
  // The test asks for some refusal code without fixing which one; the unchanged snapshot carries
  // the rest of the check.
  EXPECT_NE(Cmd(kBob, [](CQZEng& e) { return e.DeleteWitem(150, 1); }), 0u);
  EXPECT_EQ(Snapshot(150), before);
  EXPECT_EQ(Cmd(kAda, [](CQZEng& e) { return e.DeleteWitem(150, 1); }), 0u);
  EXPECT_EQ(Items(150, "witemseq"), "21");
  EXPECT_EQ(Of("SELECT string_agg(actseq::text, ',') FROM " + In("deadline") + " WHERE procid = 150"), "2");
  EXPECT_EQ(Cmd(kAda, [](CQZEng& e) { return e.DeleteWitem(150, 7); }), 0u);  // no items: nothing to do
  // Deleting items leaves no audit event, neither for items 11 and 12 nor for the activity without
  // items.
  EXPECT_EQ(Events(150), "");
}

// Columns and values to codes; unlisted columns are silently not written.
TEST_F(EngineWitemCmdTest, ModifyTable) {
  Basic(160);
  // Makes response 5 of group 2 the one valid pair. Group 3 and response 6 in the cases below fail
  // because no such rows exist.
  Exec("INSERT INTO " + In("respgrp") + " (svrid, procid, respgrpseq) VALUES ('" + kSvrID + "', 160, 2)");
  Exec("INSERT INTO " + In("resp") + " (svrid, procid, respgrpseq, respseq) VALUES ('" + kSvrID + "', 160, 2, 5)");
  // A null after means that the row must stay as it was. The cases run in order on one item and
  // build on each other: the first sets priority 100, and the later expected rows still show it.
  // Moving or removing a case changes what those after it expect.
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    std::uint32_t code;
    const char* after;  // priority|urgent|prtcp|respgrpseq|respseq|state|cmpltusr
  } cases[] = {
      {{{"Priority", "100"}}, 0, "100|F|0000000041|0|0|I|0000000000"},
      {{{"Priority", "101"}}, QZ_OUT_OF_RANGE, nullptr},
      {{{"Urgent", "t"}}, QZ_INVALID_VALUE, nullptr},
      {{{"Urgent", "T"}, {"State", "C"}, {"CmpltUsr", kBob}}, 0, "100|T|0000000041|0|0|I|0000000000"},
      {{{"PrtcpType", "X"}}, QZ_INVALID_VALUE, nullptr},
      {{{"Prtcp", "0000000099"}}, QZ_ERROR_INVALID_PRTCP, nullptr},
      {{{"Prtcp", kCy}}, 0, "100|T|0000000043|0|0|I|0000000000"},
      {{{"RespGrpSeq", "3"}}, QZ_INVALID_VALUE, nullptr},
      {{{"RespGrpSeq", "2"}, {"RespSeq", "6"}}, QZ_INVALID_VALUE, nullptr},
      {{{"Prtcp", std::string(kCy) + "\v"}}, QZ_INVALID_VALUE, nullptr},
      {{{"RespGrpSeq", "2"}, {"RespSeq", "5"}}, 0, "100|T|0000000043|2|5|I|0000000000"},
      {{{"PrtcpName", "<null>"}}, QZ_DB_NO_FIELD_VALUE, nullptr},
      {{{"Deadline", "<null>"}, {"DeadlineDTime", "<null>"}}, 0, "100|T|0000000043|2|5|I|0000000000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // The file is made from the row as it is now, so it carries the results of the earlier cases,
    // and the listed columns are what differs from the stored row.
    const std::string file = WitemFile(160, 11, c.changes, "modify" + std::to_string(n++) + ".rs");
    const std::string before = Snapshot(160);
    EXPECT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.ModifyWitemByRS(160, file.c_str()); }), c.code);
    if (c.after == nullptr) {
      EXPECT_EQ(Snapshot(160), before);
    } else {
      // State and cmpltusr are read back on purpose. The case that sends State C and Bob as
      // CmpltUsr succeeds, yet the item must still be open with no completing member.
      EXPECT_EQ(Items(160, "priority, urgent, prtcp, respgrpseq, respseq, state, cmpltusr"), c.after);
    }
  }
  // Without the modify right nothing is written.
  const std::string file = WitemFile(160, 11, {{"Priority", "1"}}, "modify-bob.rs");
  // Ada's last successful case left the priority at 100, so a 1 in the check below would mean that
  // Bob's change was written.
  EXPECT_NE(Cmd(kBob, [&](CQZEng& e) { return e.ModifyWitemByRS(160, file.c_str()); }), 0u);
  EXPECT_EQ(Items(160, "priority"), "100");
  // A row of another process is refused.
  Basic(161);
  // The file holds a row of process 161 while the command names 160. The ids inside the file are
  // compared with the call, so one process cannot be changed through another.
  const std::string other = WitemFile(161, 11, {{"Priority", "1"}}, "modify-other.rs");
  EXPECT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.ModifyWitemByRS(160, other.c_str()); }),
            std::uint32_t{QZ_INVALID_VALUE});
  EXPECT_EQ(Items(161, "priority"), "7");
}

// ---- check-out ----------------------------------------------------------------------

TEST_F(EngineWitemCmdTest, CheckOutHolders) {
  Basic(170);
  Witem(170, 12, 1, "I", kBob);
  // Assigning item 11 to department D1 makes both Ada and Bob participants. Bob's attempt then
  // meets Ada's check-out and not a missing right.
  Exec("UPDATE " + In("witem") + " SET prtcptype = 'D', prtcp = 'D1' WHERE procid = 170 AND witemseq = 11");
  char holder[11] = "";
  // The buffer is cleared before each call, so an id left from the previous call cannot pass for
  // an answer. Mode 'O' checks out and 'I' checks in, passed as the numeric value of the
  // character.
  auto out = [&](const char* who, ULONG witem, char mode) {
    std::memset(holder, 0, sizeof holder);
    return Cmd(who, [&](CQZEng& e) { return e.CheckOutWitem(170, witem, static_cast<ULONG>(mode), holder); });
  };
  ASSERT_EQ(out(kAda, 11, 'O'), 0u);
  EXPECT_STREQ(holder, kAda);
  // Bob is refused by Ada's check-out: success with Ada as the holder.
  ASSERT_EQ(out(kBob, 11, 'O'), 0u);
  EXPECT_STREQ(holder, kAda);
  // The refused attempt leaves Ada in the row, and item 12, which nobody checked out, is
  // untouched. A caller has to compare the returned holder with itself, since the return code is 0
  // for both members.
  EXPECT_EQ(Items(170, "witemseq, coalesce(checkoutusr, '')"), std::string("11|") + kAda + ";12|");
  // The holder's Member row; 4058 for an item nobody holds.
  char file[QZ_PATH_BUFFER_SIZE] = "";
  ASSERT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.GetWitemCheckOutUsrInfo(170, 11, 'X', file); }), 0u);
  EXPECT_NE(qztest::ReadFile(file).find("QZUsers"), std::string::npos);
  EXPECT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.GetWitemCheckOutUsrInfo(170, 12, 'X', file); }),
            std::uint32_t{QZ_ERROR_NOT_CHECKOUT_STATE});
  // Item 11 is checked out at this moment, but the process is not. The two check-outs are kept
  // apart.
  EXPECT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.GetProcCheckOutUsrInfo(170, 'X', file); }),
            std::uint32_t{QZ_ERROR_NOT_CHECKOUT_STATE});
  // Check-in by the holder frees the item.
  ASSERT_EQ(out(kAda, 11, 'I'), 0u);
  EXPECT_STREQ(holder, kAda);
  EXPECT_EQ(Items(170, "witemseq, coalesce(checkoutusr, '')"), "11|;12|");
  // The process: out, refused for another member, in.
  auto proc = [&](const char* who, char mode) {
    std::memset(holder, 0, sizeof holder);
    return Cmd(who, [&](CQZEng& e) { return e.CheckOutProc(170, static_cast<ULONG>(mode), holder); });
  };
  ASSERT_EQ(proc(kAda, 'O'), 0u);
  EXPECT_STREQ(holder, kAda);
  ASSERT_EQ(proc(kBob, 'O'), 0u);
  EXPECT_STREQ(holder, kAda);
  ASSERT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.GetProcCheckOutUsrInfo(170, 'X', file); }), 0u);
  ASSERT_EQ(proc(kAda, 'I'), 0u);
  EXPECT_EQ(Of("SELECT coalesce(checkoutusr, '') FROM " + In("procs") + " WHERE procid = 170"), "");
  // A mode other than check-out or check-in is reported as an error, and unlike a busy holder it
  // does not return 0.
  EXPECT_EQ(proc(kAda, 'Z'), std::uint32_t{QZ_ERROR_INVALID_CASE_TAG});
}

// ---- two processes on one work item --------------------------------------------------

// A round's codes as small numbers in job order: 0 for success, i + 1 for
// known[i], 99 for any other code and 98 for a child that gave none.
std::vector<int> Codes(qztest::RaceChildren& race, ULONG proc, const std::vector<std::uint32_t>& known) {
  std::vector<int> out;
  // Round hands one process id to the children and gives back their codes in the order of the
  // jobs, which is why the callers may read codes[0] as the first job's answer.
  for (std::uint32_t rc : race.Round(proc)) {
    int code = rc == qztest::RaceChildren::kNoAnswer ? 98 : 99;
    if (rc == 0) code = 0;
    // Runs last, so a code listed in known replaces the 99 set above. If the first job answers 0
    // and the second the one known code, the result is {0, 1}.
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (rc == known[i]) code = static_cast<int>(i) + 1;
    }
    out.push_back(code);
  }
  return out;
}

// Two forwards of one item at once: one wins, the other finds it
// forwarded (4031); exactly one new item, for the winner's target.
TEST_F(EngineWitemCmdTest, TwoProcessesForwardOneItem) {
  // The children are set up once and used for all rounds. The process id arrives as an argument
  // because the rows of a round are built after the children exist.
  qztest::RaceChildren race = EngineRacers(
      {[&](ULONG proc) { return Forward(proc, 11, kCy); }, [&](ULONG proc) { return Forward(proc, 11, kBob); }});
  for (ULONG round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // A fresh id per round, 1000 to 1199 here. The other races start at 2000, 3000 and 4000, so
    // their ranges do not overlap.
    const ULONG proc = 1000 + round;
    Basic(proc);
    std::vector<int> codes = Codes(race, proc, {QZ_ERROR_ALREADY_PROCESS_WITEM});
    // Either job may win, so the codes are compared in sorted order. The unsorted list is kept,
    // because the position of the 0 tells who won.
    const std::vector<int> sorted = [&] {
      auto s = codes;
      std::sort(s.begin(), s.end());
      return s;
    }();
    ASSERT_EQ(sorted, (std::vector<int>{0, 1}));
    // The jobs were given as Cy first and Bob second, so a 0 in the first place means that the
    // open item must belong to Cy.
    const std::string winner = codes[0] == 0 ? kCy : kBob;
    ASSERT_EQ(Of("SELECT count(*) || ':' || max(prtcp) FROM " + In("witem") + " WHERE procid = " + N(proc) +
                 " AND state = 'I'"),
              "1:" + winner);
    // Two events are the forward and the new item of the winner. Four would mean that the loser
    // had written its events as well.
    ASSERT_EQ(Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + N(proc)), "2");
  }
}

// Two members check one item out at once: both answer 0 and both see the
// one holder, which is the row's.
TEST_F(EngineWitemCmdTest, TwoProcessesCheckOutOneItem) {
  // Each child writes the holder it was told into a file of its own.
  auto job = [&](const char* who, const std::string& file) {
    // The job runs long after this lambda has returned, so who and file are captured by value.
    // References to these parameters would be dangling by then.
    return [=, this](ULONG proc) {
      char holder[11] = "";
      const std::uint32_t rc =
          Cmd(who, [&](CQZEng& e) { return e.CheckOutWitem(proc, 11, static_cast<ULONG>('O'), holder); });
      // A variable set in a child process is not visible to the parent, so the holder travels
      // through a file. It is written before the code is returned, so it is complete when the
      // parent has the round's answers.
      qztest::WriteFile(file, holder);
      return rc;
    };
  };
  const std::string fa = dir_.file("holder-a"), fb = dir_.file("holder-b");
  qztest::RaceChildren race = EngineRacers({job(kAda, fa), job(kBob, fb)});
  for (ULONG round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const ULONG proc = 2000 + round;
    Basic(proc);
    // As in the single-process test, the item goes to department D1 so that both members may check
    // it out.
    Exec("UPDATE " + In("witem") + " SET prtcptype = 'D', prtcp = 'D1' WHERE procid = " + N(proc));
    std::vector<int> codes = Codes(race, proc, {});
    ASSERT_EQ(codes, (std::vector<int>{0, 0}));
    const std::string holder = Of("SELECT checkoutusr FROM " + In("witem") + " WHERE procid = " + N(proc));
    ASSERT_TRUE(holder == kAda || holder == kBob) << holder;
    // Both files are compared with the stored row and not just with each other. Two children that
    // each claimed the item for themselves would differ in one of the two checks.
    ASSERT_EQ(qztest::ReadFile(fa), holder);
    ASSERT_EQ(qztest::ReadFile(fb), holder);
  }
}

// ---- reject and recall ----------------------------------------------------------------

class EngineWitemUndoTest : public EngineWitemCmdTest {
 protected:
  // Says that item from led to item witem in activity act. Track(proc, 21, 11, 2) reads back as
  // "21<11:N", and an undo follows these rows to find what a completion made.
  void Track(ULONG proc, ULONG witem, ULONG from, ULONG act, const char* state = "N") {
    Exec("INSERT INTO " + In("witemti") + " (svrid, procid, witemseq, fromseq, state, actseq, dtime) VALUES ('" +
         kSvrID + "', " + N(proc) + ", " + N(witem) + ", " + N(from) + ", '" + state + "', " + N(act) +
         ", '2026/01/02 03:04:05')");
  }
  // A transition from one activity to another; state 'C' is the default that the fixtures use for
  // a path already taken.
  void Trans(ULONG proc, ULONG seq, ULONG from, ULONG to, const char* state = "C") {
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, type, state, fromnode, tonode) VALUES ('" + kSvrID +
         "', " + N(proc) + ", " + N(seq) + ", 'N', '" + state + "', " + N(from) + ", " + N(to) + ")");
  }
  void Deadline(ULONG proc, ULONG seq, ULONG act, ULONG witem) {
    Exec("INSERT INTO " + In("deadline") + " (svrid, procid, deadlineseq, resptype, actseq, witemseq) VALUES ('" +
         kSvrID + "', " + N(proc) + ", " + N(seq) + ", 'N', " + N(act) + ", " + N(witem) + ")");
  }
  void Sql(ULONG proc, const std::string& sql) {
    // Turns a case's text into statements for this process and schema. "$S.witem ... procid = $P"
    // for process 310 becomes the schema-qualified table and "procid = 310". The replaced text
    // contains no placeholder, so both loops come to an end.
    std::string text = sql;
    for (std::size_t at = text.find("$P"); at != std::string::npos; at = text.find("$P")) text.replace(at, 2, N(proc));
    for (std::size_t at = text.find("$S."); at != std::string::npos; at = text.find("$S.")) {
      text.replace(at, 3, schema_ + ".");
    }
    // Statements are run one by one, cut at each semicolon. The cut does not look at quotes, so a
    // semicolon inside a string literal would split the statement.
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find(';', from);
      if (end == std::string::npos) end = text.size();
      Exec(text.substr(from, end - from));
      from = end + 1;
    }
  }
  // The fields are activity, state, prestate, orgstate, loop count, completion count and whether
  // it has started. "1|R|C|R|0|1|true" is activity 1 running again after 'C', with loop count 0
  // and one completion.
  std::string Acts(ULONG proc) {
    return Of("SELECT actseq || '|' || state || '|' || coalesce(prestate, '') || '|' || coalesce(orgstate, '') || '|' || "
              "loopcnt || '|' || cmpltcnt || '|' || (startdtime IS NOT NULL) FROM " +
              In("act") + " WHERE procid = " + N(proc) + " ORDER BY actseq");
  }
  std::string Tracks(ULONG proc) {
    return Of("SELECT witemseq || '<' || fromseq || ':' || state FROM " + In("witemti") + " WHERE procid = " + N(proc) +
              " ORDER BY witemseq, fromseq");
  }
  // Events as category, kind, activity, work item and actor.
  std::string Trail(ULONG proc) {
    return Of("SELECT objtype || event || ':' || coalesce(actseq, 0) || ':' || coalesce(witemseq, 0) || ':' || "
              "coalesce(actor, '') FROM " + In("auditinfo") + " WHERE procid = " + N(proc) + " ORDER BY execseq");
  }
  // Everything an undo changes, for the refusals.
  std::string Rows(ULONG proc) {
    // Snapshot looks at items and row counts; an undo also changes activities, tracking states,
    // completing members, loop counts and deadlines. The last part counts loop counters that are
    // not 0, so a reset from 3 to 0 changes it from 1 to 0.
    return Snapshot(proc) + "/" + Acts(proc) + "/" + Tracks(proc) + "/" +
           Items(proc, "witemseq, state, prtcp, coalesce(cmpltusr, ''), loopcnt, coalesce(deadlinedtime, '')") + "/" +
           Of("SELECT count(*) FROM " + In("actloop") + " WHERE procid = " + N(proc) + " AND loopcnt <> 0");
  }

  // Bob completed 11 (activity 1), which made 21 for Ada (activity 2) and
  // 31 for Cy (activity 3); both may be rejected.
  void RejectFixture(ULONG proc) {
    Proc(proc);
    // The loop count of 1 lets the test see the reject take it back to 0. The deadline settings
    // here and on item 11 let the reopened item get a new deadline time.
    Act(proc, 1, "C", "loopcnt = 1, cmpltcnt = 1, deadlinetype = 'H', deadline = 2");
    // actinfo = 2 is what allows a reject here; the refusal case sets it to 1 on activity 3. The
    // 'X' join makes activity 2 differ from activity 3: its loop count of 2 goes to 0, while the 1
    // of activity 3 stays.
    Act(proc, 2, "R", "actinfo = 2, jointype = 'X', loopcnt = 2, startdtime = '2026/01/02 03:04:05'");
    Act(proc, 3, "R", "actinfo = 2, loopcnt = 1");
    Trans(proc, 1, 1, 2);
    Trans(proc, 2, 1, 3);
    Witem(proc, 11, 1, "C", kBob,
          std::string("cmpltusr = '") + kBob + "', cmpltusrname = 'Bob', loopcnt = 1, calmemberid = 'NoCalendar', "
          "deadline = 2");
    Witem(proc, 21, 2, "I", kAda, "loopcnt = 2");
    Witem(proc, 31, 3, "I", kCy);
    // Both rows name 11 as the source, which makes 31 a sibling of 21. Rejecting 21 therefore has
    // to deal with 31 as well, though it lies in another activity.
    Track(proc, 21, 11, 2);
    Track(proc, 31, 11, 3);
    Deadline(proc, 1, 2, 21);
    Deadline(proc, 2, 3, 31);
    // A counter other than 0 for the activity that will be reopened, so that its reset can be
    // seen.
    Exec("INSERT INTO " + In("actloop") + " (svrid, procid, actseq, loopcnt) VALUES ('" + kSvrID + "', " + N(proc) +
         ", 1, 3)");
    Exec("INSERT INTO " + In("excpt") + " (svrid, procid, excptseq, actseq, type, resptype) VALUES ('" + kSvrID +
         "', " + N(proc) + ", 1, 1, 'D', 'N')");
  }
  std::uint32_t Reject(ULONG proc, ULONG act, ULONG witem, const char* by = kAda) {
    // The request starts zeroed, which means no form files are sent. The test for form files fills
    // in its own request.
    VY_WITEMCMPLT r{};
    r.ulProcID = proc;
    r.ulActSeq = act;
    r.ulWitemSeq = witem;
    return Cmd(by, [&](CQZEng& e) { return e.RejectWitem(&r); });
  }

  // Ada completed 11 and Bob 12 (activity 1); 11's completion made 21 for
  // Bob (activity 2, which was 'N' before).
  void RecallFixture(ULONG proc) {
    Proc(proc);
    Act(proc, 1, "C", "loopcnt = 1, cmpltcnt = 1, deadlinetype = 'H', deadline = 2");
    // Recall puts the activity back to the state in prestate, so 'N' here is what the test later
    // expects as its state.
    Act(proc, 2, "R", "prestate = 'N'");
    Trans(proc, 1, 1, 2);
    Witem(proc, 11, 1, "C", kAda,
          std::string("cmpltusr = '") + kAda + "', cmpltusrname = 'Ada', loopcnt = 1, calmemberid = 'NoCalendar', "
          "deadline = 2");
    // Bob's completed item lies in the same activity but has no tracking row to 21. Recalling item
    // 11 must leave it completed.
    Witem(proc, 12, 1, "C", kBob, std::string("cmpltusr = '") + kBob + "', loopcnt = 1");
    Witem(proc, 21, 2, "I", kBob);
    // Item 21 is still open and has no start time, the condition under which a recall is allowed.
    // The refusal cases break one such condition each.
    Track(proc, 21, 11, 2);
    Deadline(proc, 1, 2, 21);
    Exec("INSERT INTO " + In("excpt") + " (svrid, procid, excptseq, actseq, type, resptype) VALUES ('" + kSvrID +
         "', " + N(proc) + ", 1, 1, 'D', 'N')");
  }
  std::uint32_t Recall(ULONG proc, ULONG act, ULONG witem, const char* by = kAda) {
    return Cmd(by, [&](CQZEng& e) { return e.RecallWitem(proc, act, witem); });
  }
};

// The previous step runs again and its item goes back to the member who
// completed it; the rejected item and its sibling end as rejected.
TEST_F(EngineWitemUndoTest, RejectReopensThePreviousStep) {
  RejectFixture(300);
  ASSERT_EQ(Reject(300, 2, 21), 0u) << Output();
  // Item 11 is open for Bob, with his name taken from the completion, its loop count back from 1
  // to 0 and a new deadline time. Items 21 and 31 both show Ada as the member who closed them,
  // although 31 belonged to Cy.
  EXPECT_EQ(Items(300, "witemseq, state, prtcp, coalesce(prtcpname, ''), coalesce(cmpltusr, ''), "
                       "coalesce(cmpltusrname, ''), loopcnt, deadlinedtime IS NOT NULL"),
            std::string("11|I|") + kBob + "|Bob|" + kBob + "|Bob|0|t;" +
                "21|J|" + kAda + "||" + kAda + "|Ada|0|f;" +
                "31|J|" + kCy + "||" + kAda + "|Ada|0|f");
  // Activity 1 runs again one loop back; 2 (an XOR join) and 3 end; each
  // state saved as routing saves it.
  EXPECT_EQ(Acts(300), "1|R|C|R|0|1|true;2|J|R|J|0|0|true;3|J|R|J|1|0|false");
  // The tracking rows are kept and marked 'J', for the rejected item and its sibling alike, so the
  // trace back to item 11 remains.
  EXPECT_EQ(Tracks(300), "21<11:J;31<11:J");
  // The activity events name the activity that changed.
  EXPECT_EQ(Trail(300), std::string("AR:1:0:0000000000;AJ:2:0:0000000000;AJ:3:0:0000000000;") +
                            "WI:0:11:" + kAda + ";WJ:0:21:" + kAda + ";WJ:0:31:" + kAda);
  // The rejected step's deadline rows are gone; the reopened item has its own.
  EXPECT_EQ(Of("SELECT string_agg(actseq || ':' || witemseq, ',' ORDER BY actseq, witemseq) FROM " + In("deadline") +
               " WHERE procid = 300 AND witemseq <> 0"),
            "1:11");
  // The loop counter of the reopened activity started at 3 in the fixture and is cleared.
  EXPECT_EQ(Of("SELECT loopcnt FROM " + In("actloop") + " WHERE procid = 300"), "0");
  // Rejected once: the rejected item is closed.
  EXPECT_EQ(Reject(300, 2, 21), std::uint32_t{QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE});
}

// Refusals of reject, each leaving every row as it was.
TEST_F(EngineWitemUndoTest, RejectRefusals) {
  // A case changes one thing in a fixture that could otherwise be rejected, so its code points to
  // that change. The item is 21 in each case; just the activity and the caller vary.
  struct Case {
    const char* name;
    const char* change;  // SQL on the fixture ($P process id, $S. schema)
    ULONG act;
    const char* by;
    std::uint32_t code;
  } cases[] = {
      {"item completed", "UPDATE $S.witem SET state = 'C' WHERE procid = $P AND witemseq = 21", 2, kAda,
       QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE},
      {"item rejected", "UPDATE $S.witem SET state = 'J' WHERE procid = $P AND witemseq = 21", 2, kAda,
       QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE},
      {"item recalled", "UPDATE $S.witem SET state = 'L' WHERE procid = $P AND witemseq = 21", 2, kAda,
       QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE},
      {"item forwarded", "UPDATE $S.witem SET state = 'W' WHERE procid = $P AND witemseq = 21", 2, kAda,
       QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE},
      {"no tracking rows", "DELETE FROM $S.witemti WHERE procid = $P", 2, kAda, QZ_ERROR_CANT_REJECT_WORKITEM},
      {"sibling completed", "UPDATE $S.act SET state = 'C' WHERE procid = $P AND actseq = 3", 2, kAda,
       QZ_ERROR_CANT_REJECT_COMPLETED_SIBLING},
      {"sibling not rejectable", "UPDATE $S.act SET actinfo = 1 WHERE procid = $P AND actseq = 3", 2, kAda,
       QZ_ERROR_CANT_REJECT_NOT_ALLOWED},
      {"sub-process ahead",
       "INSERT INTO $S.act (svrid, procid, actseq, type, state, transtype) VALUES ('0000001001', $P, 4, 'B', 'R', 'N');"
       "INSERT INTO $S.trans (svrid, procid, transseq, state, fromnode, tonode) VALUES ('0000001001', $P, 3, 'C', 1, 4)",
       2, kAda, QZ_ERROR_CANT_REJECT_SUBPROC_EXISTS},
      {"no such activity", "", 9, kAda, QZ_ERROR_INVALID_MSGID},
      {"not a participant", "", 2, kBob, QZ_UNAUTHORIZED_ACCESS},
  };
  ULONG proc = 310;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RejectFixture(proc);
    if (c.change[0] != '\0') Sql(proc, c.change);
    // Read after the case's own change, so that change is part of the expected rows and not
    // mistaken for an effect of the command.
    const std::string before = Rows(proc);
    EXPECT_EQ(Reject(proc, c.act, 21, c.by), c.code);
    EXPECT_EQ(Rows(proc), before);
    ++proc;
  }
}

// The completed item comes back to its member; what its completion made is
// recalled and the activity moved on returns to its state before.
TEST_F(EngineWitemUndoTest, RecallReopensTheCompletedItem) {
  RecallFixture(400);
  ASSERT_EQ(Recall(400, 1, 11), 0u) << Output();
  // Item 21 ends as recalled, with Ada as the closing member even though it was Bob's. Item 12
  // stays completed, but its loop count goes from 1 to 0 along with that of item 11, since both
  // belong to the reopened activity.
  EXPECT_EQ(Items(400, "witemseq, state, prtcp, coalesce(prtcpname, ''), coalesce(cmpltusr, ''), loopcnt, "
                       "deadlinedtime IS NOT NULL"),
            std::string("11|I|") + kAda + "|Ada|" + kAda + "|0|t;" +
                "12|C|" + kBob + "||" + kBob + "|0|f;" +
                "21|L|" + kBob + "||" + kAda + "|0|f");
  // Activity 2 is back at 'N', its state before the completion, with 'R' kept as prestate. The
  // completion count of activity 1 drops from 1 to 0, where a reject leaves it at 1.
  EXPECT_EQ(Acts(400), "1|R|C|R|0|0|true;2|N|R|N|0|0|false");
  EXPECT_EQ(Tracks(400), "21<11:L");
  EXPECT_EQ(Trail(400), std::string("AR:1:0:0000000000;AN:2:0:0000000000;WI:0:11:") + kAda + ";WL:0:21:" + kAda);
  // The deadline row of item 21 is gone and item 11 has one again. Rows with witemseq 0 belong to
  // no item and are left out of the comparison.
  EXPECT_EQ(Of("SELECT string_agg(actseq || ':' || witemseq, ',' ORDER BY actseq, witemseq) FROM " + In("deadline") +
               " WHERE procid = 400 AND witemseq <> 0"),
            "1:11");
  // The item is open again: a second recall is refused.
  EXPECT_EQ(Recall(400, 1, 11), std::uint32_t{QZ_ERROR_CANT_RECALL_NOTCOMPETED_WITEM});
}

// Refusals of recall, each leaving every row as it was.
TEST_F(EngineWitemUndoTest, RecallRefusals) {
  // As with reject, one change per case on a fixture that could be recalled. Several different
  // causes share QZ_ERROR_CANT_RECALL_PROCESSED_WITEM, so the name in the trace is what tells them
  // apart.
  struct Case {
    const char* name;
    const char* change;
    ULONG act;
    const char* by;
    std::uint32_t code;
  } cases[] = {
      {"item still open", "UPDATE $S.witem SET state = 'I' WHERE procid = $P AND witemseq = 11", 1, kAda,
       QZ_ERROR_CANT_RECALL_NOTCOMPETED_WITEM},
      {"rejected item under a loop condition",
       "INSERT INTO $S.act (svrid, procid, actseq, type, state) VALUES ('0000001001', $P, 5, 'P', 'J');"
       "INSERT INTO $S.witem (svrid, procid, witemseq, actseq, state) VALUES ('0000001001', $P, 51, 5, 'J');"
       "INSERT INTO $S.actloop (svrid, procid, actseq, condseq) VALUES ('0000001001', $P, 5, 1)",
       1, kAda, QZ_ERROR_CANT_RECALL_WORKITEM},
      {"own step undone", "INSERT INTO $S.witemti (svrid, procid, witemseq, fromseq, state, actseq) VALUES "
       "('0000001001', $P, 11, 5, 'J', 1)", 1, kAda, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM},
      {"follower tracked otherwise", "UPDATE $S.witemti SET state = 'W' WHERE procid = $P", 1, kAda,
       QZ_ERROR_CANT_RECALL_PROCESSED_WITEM},
      {"follower completed", "UPDATE $S.witem SET state = 'C' WHERE procid = $P AND witemseq = 21", 1, kAda,
       QZ_ERROR_CANT_RECALL_PROCESSED_WITEM},
      {"follower started", "UPDATE $S.witem SET startdtime = '2026/01/03 00:00:00' WHERE procid = $P AND witemseq = 21",
       1, kAda, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM},
      {"automatic activity still runs",
       "DELETE FROM $S.witemti WHERE procid = $P; UPDATE $S.act SET type = 'G' WHERE procid = $P AND actseq = 2", 1,
       kAda, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM},
      {"sub-process activity", "UPDATE $S.act SET type = 'B' WHERE procid = $P AND actseq = 1", 1, kAda,
       QZ_ERROR_CANT_RECALL_SUBPROC},
      {"sub-process ahead",
       "INSERT INTO $S.act (svrid, procid, actseq, type, state, transtype) VALUES ('0000001001', $P, 4, 'B', 'R', 'N');"
       "INSERT INTO $S.trans (svrid, procid, transseq, state, fromnode, tonode) VALUES ('0000001001', $P, 3, 'C', 1, 4)",
       1, kAda, QZ_ERROR_CANT_RECALL_SUBPROC_EXISTS},
      {"no such activity", "", 9, kAda, QZ_ERROR_INVALID_MSGID},
      {"completed by another member", "", 1, kBob, QZ_UNAUTHORIZED_ACCESS},
      {"instance finished", "UPDATE $S.procs SET state = 'C' WHERE procid = $P", 1, kAda,
       QZ_ERROR_ALREADY_FINISHED_PROCESS},
      {"instance ended", "UPDATE $S.procs SET state = 'T' WHERE procid = $P", 1, kAda,
       QZ_ERROR_ALREADY_FINISHED_PROCESS},
  };
  ULONG proc = 410;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecallFixture(proc);
    // Cases without a change vary the activity or the caller instead. Bob completed item 12 of the
    // same activity and is still refused, since item 11 was completed by Ada.
    if (c.change[0] != '\0') Sql(proc, c.change);
    const std::string before = Rows(proc);
    EXPECT_EQ(Recall(proc, c.act, 11, c.by), c.code);
    EXPECT_EQ(Rows(proc), before);
    ++proc;
  }
}

// Re-creation: an activity in error runs again with work items for its
// participant rows; a finished process and unknown ids are refused, and
// only a member with the modify right may ask.
TEST_F(EngineWitemUndoTest, RecreateWitems) {
  Proc(500);
  // The activity stands in error, and preerrstate records that it was running before.
  Act(500, 1, "E", "preerrstate = 'R'");
  // The participant rows from which the items are made: Bob with display order 1 and Cy with 2.
  // There is no work item yet, so what the test finds later was made by the command.
  Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, type, prtcp, disporder) VALUES ('" + kSvrID +
       "', 500, 1, 1, 'U', '" + kBob + "', 1), ('" + kSvrID + "', 500, 1, 2, 'U', '" + kCy + "', 2)");
  Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '500', 60)");
  const std::string before = Snapshot(500) + Acts(500);
  // Bob is listed as a participant of this very activity, and that does not help him: the modify
  // right on the folder is required.
  EXPECT_EQ(Cmd(kBob, [](CQZEng& e) { return e.RecreateWitem(500, 1); }), std::uint32_t{QZ_UNAUTHORIZED_ITEM_MODIFY});
  EXPECT_EQ(Snapshot(500) + Acts(500), before);
  ASSERT_EQ(Cmd(kAda, [](CQZEng& e) { return e.RecreateWitem(500, 1); }), 0u) << Output();
  EXPECT_EQ(Of("SELECT state FROM " + In("act") + " WHERE procid = 500"), "R");
  EXPECT_EQ(Items(500, "state, prtcp"), std::string("I|") + kBob + ";I|" + kCy);
  struct Case {
    ULONG proc;
    ULONG act;
    std::uint32_t code;
  } cases[] = {{500, 9, QZ_ERROR_INVALID_ACTSEQ}, {501, 1, QZ_ERROR_ALREADY_FINISHED_PROCESS}};
  // The second refusal needs a process that has ended, while the first uses process 500, which
  // exists but has no activity 9.
  Proc(501, "C");
  Act(501, 1, "C");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    const std::string was = Snapshot(c.proc) + Acts(c.proc);
    EXPECT_EQ(Cmd(kAda, [&](CQZEng& e) { return e.RecreateWitem(c.proc, c.act); }), c.code);
    EXPECT_EQ(Snapshot(c.proc) + Acts(c.proc), was);
  }
  // For a process that does not exist, the inner method is called on an engine that the test
  // starts itself, and its own code is checked there.
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  EXPECT_EQ(eng.wRecreateWitem(599, 1), std::uint32_t{QZ_ERROR_INVALID_MSGID});
  eng.End(QZ_ERROR_IGNORE_ERROR_CODE, 0, 1, -1);
}

// An engine whose queued notifications can be read before the commit.
class NotyEng : public CQZEng {
 public:
  using CQZEng::CQZEng;
  // type:receiver:work item[:rejector|name] per queued notification.
  std::string Queued() const {
    std::string out;
    // Reads the queue from its first entry up to the engine's counter, so the string shows the
    // order in which the command queued the messages. An empty queue gives an empty string.
    for (ULONG i = 0; i < m_ulNTWorkflowCnt; ++i) {
      const VYNT_WORKFLOW& n = m_lpNTWorkflow[i];
      if (!out.empty()) out += ";";
      out += std::to_string(n.uwNotyType) + ":" + n.szReceiverID + ":" + std::to_string(n.ulWitemSeq);
      // The rejecting member is added when it is set, so a reject message to Cy reads
      // "1045:0000000043:31:0000000041|Ada" and one for a reopened item ends after the item
      // number.
      if (n.szRejector[0] != '\0') out += std::string(":") + n.szRejector + "|" + n.szRejectorName;
    }
    return out;
  }
};

// Reject tells the member of the reopened item (1040) and the members of
// the siblings it closed (1045, with the rejecting member), never the
// rejecting member about the item it rejected; recall tells only the
// member of the reopened item.
TEST_F(EngineWitemUndoTest, NotificationsOfRejectAndRecall) {
  RejectFixture(700);
  RecallFixture(701);
  VY_CONNDATA id = As(kAda);
  {
    // The engine lives in a block of its own, so the reject is ended and its engine gone before
    // the recall starts with an empty queue.
    NotyEng eng(&id);
    ASSERT_EQ(eng.Start(1, 1, 1), 0u);
    VY_WITEMCMPLT r{};
    r.ulProcID = 700;
    r.ulActSeq = 2;
    r.ulWitemSeq = 21;
    // The inner method leaves the transaction open, so the messages are still in the engine and
    // can be read before End.
    ASSERT_EQ(eng.wRejectWitem(&r), 0u);
    // Bob hears of the reopened item 11 and Cy of the closed sibling 31. There is no entry for
    // item 21, whose rejecting member already knows.
    EXPECT_EQ(eng.Queued(), std::string("1040:") + kBob + ":11;1045:" + kCy + ":31:" + kAda + "|Ada");
    // Ends without keeping the changes; the item states checked after both blocks are those of the
    // fixtures.
    eng.End(QZ_ERROR_IGNORE_ERROR_CODE, 0, 1, -1);
  }
  {
    NotyEng eng(&id);
    ASSERT_EQ(eng.Start(1, 1, 1), 0u);
    ASSERT_EQ(eng.wRecallWitem(701, 1, 11), 0u);
    EXPECT_EQ(eng.Queued(), std::string("1040:") + kAda + ":11");
    eng.End(QZ_ERROR_IGNORE_ERROR_CODE, 0, 1, -1);
  }
  // Both rolled back.
  EXPECT_EQ(Items(700, "state"), "C;I;I");
  EXPECT_EQ(Items(701, "state"), "C;C;I");
}

// A sequential ad hoc activity: the next member rejects the item the
// previous member's completion made in the same activity. The activity
// keeps running, only the items change, the last use of the participant
// list is taken back and the activity-loop counter stays.
TEST_F(EngineWitemUndoTest, RejectWithinARunningAdHocActivity) {
  Proc(710);
  // The type 'R' set here replaces the builder's 'P', and actinfo = 2 permits the reject as in the
  // other fixture. The loop count of 1 is there to show that it is not taken back.
  Act(710, 1, "R", "type = 'R', actinfo = 2, loopcnt = 1");
  // Bob and Ada have had their turn ('T') and Cy has not ('F'). The reject must undo the latest
  // use, which is Ada's.
  Exec("INSERT INTO " + In("prtcp") + " (svrid, procid, actseq, prtcpseq, type, prtcp, disporder, useflag) VALUES ('" +
       kSvrID + "', 710, 1, 1, 'U', '" + kBob + "', 1, 'T'), ('" + kSvrID + "', 710, 1, 2, 'U', '" + kAda +
       "', 2, 'T'), ('" + kSvrID + "', 710, 1, 3, 'U', '" + kCy + "', 3, 'F')");
  Witem(710, 11, 1, "C", kBob, std::string("cmpltusr = '") + kBob + "', cmpltusrname = 'Bob'");
  Witem(710, 12, 1, "I", kAda);
  // Source and follower lie in the same activity 1, and that is what sets this reject apart from
  // one that goes back to an earlier activity.
  Track(710, 12, 11, 1);
  Exec("INSERT INTO " + In("actloop") + " (svrid, procid, actseq, loopcnt) VALUES ('" + kSvrID + "', 710, 1, 3)");
  ASSERT_EQ(Reject(710, 1, 12), 0u) << Output();
  EXPECT_EQ(Items(710, "witemseq, state, prtcp"), std::string("11|I|") + kBob + ";12|J|" + kAda);
  // The activity is as the fixture left it: still running, with no earlier state saved and its
  // loop count at 1. The events below accordingly name items and no activity.
  EXPECT_EQ(Acts(710), "1|R||R|1|0|false");
  EXPECT_EQ(Trail(710), std::string("WI:0:11:") + kAda + ";WJ:0:12:" + kAda);
  EXPECT_EQ(Of("SELECT string_agg(prtcpseq || coalesce(useflag, '-'), ',' ORDER BY prtcpseq) FROM " + In("prtcp") +
               " WHERE procid = 710"),
            "1T,2F,3F");
  // Here the counter keeps its 3, in contrast to the reject that reopens a previous activity and
  // sets it to 0.
  EXPECT_EQ(Of("SELECT loopcnt FROM " + In("actloop") + " WHERE procid = 710"), "3");
}

// Form files sent with a reject reach only the stored files of the
// rejected item's own forms; another item's form refuses the whole reject.
TEST_F(EngineWitemUndoTest, RejectStoresOnlyTheItemsForms) {
  RejectFixture(720);
  // Map id 5 belongs to the item that is rejected and 6 to its sibling, so sending a file for 6
  // tries to reach a form outside item 21.
  Form(720, 21, 1, 5);
  Form(720, 31, 1, 6);
  const std::string sent = dir_.file("form-sent.bin");
  qztest::WriteFile(sent, "form body");
  auto reject = [&](ULONG mapID) {
    // The file is named by map id and not by its place in the item; both forms have sequence 1.
    // The request points to this local record, which lives until the command has returned.
    VY_WFILE f{};
    f.eFileType = eWitemApp_File;
    f.ulFileID = static_cast<std::uint32_t>(mapID);
    std::snprintf(f.szFileName, sizeof f.szFileName, "%s", sent.c_str());
    VY_WITEMCMPLT r{};
    r.ulProcID = 720;
    r.ulActSeq = 2;
    r.ulWitemSeq = 21;
    r.ulWitemAppFileCnt = 1;
    r.lpWitemAppFile = &f;
    return Cmd(kAda, [&](CQZEng& e) { return e.RejectWitem(&r); });
  };
  // Asks for the path at which the server stores a form file, so the test looks where a reject
  // would write.
  auto stored = [&](ULONG mapID) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eWitemApp_File, kSvrID, 720, mapID, path);
    return std::string(path);
  };
  const std::string before = Rows(720);
  // The refusal is tried first, because a successful reject closes item 21 and a second one would
  // then fail for that reason.
  EXPECT_EQ(reject(6), std::uint32_t{QZ_INVALID_VALUE});
  EXPECT_EQ(Rows(720), before);
  EXPECT_FALSE(fs::exists(stored(6)));
  ASSERT_EQ(reject(5), 0u) << Output();
  EXPECT_EQ(qztest::ReadFile(stored(5)), "form body");
  EXPECT_EQ(Items(720, "state"), "I;J;J");
}

// With tracking not on ("FALSE" in qzsystem.ini, read once per process)
// reject and recall are refused before anything is read. The setting is
// read once per process, so the case runs in a test process of its own.
TEST_F(EngineWitemUndoTest, TrackingOffRefusesRejectAndRecall) {
  const char* const kChild = "QZ_WCMD_TRACKING_OFF";
  // The variable tells the two roles apart. Without it the process starts itself again with the
  // variable set and judges the exit code; with it the process runs the case below.
  if (std::getenv(kChild) == nullptr) {
    // Names exactly this test, so the new process does not run the rest of the program.
    const std::string filter =
        "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Writes out buffered text before the fork, so the output of this process comes ahead of what
    // the child prints.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child replaces itself with a new run of the same program and thus starts with no setting
    // read. If that fails, _exit leaves at once with 127, without running the parent's cleanup in
    // the copy.
    if (pid == 0) {
      ::setenv(kChild, "1", 1);
      ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A passing run exits with 0. A failed assertion in the child or the 127 of a failed start
    // both show up here.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return;
  }
  // The file lies under the HOME directory given in SetUp and has to be there before the first
  // reject or recall, as a value read earlier would stay for the life of the process.
  fs::create_directories(dir_.file("home/system"));
  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[WorkitemRecallRejection]\nEnabled=FALSE\n");
  RejectFixture(600);
  RecallFixture(601);
  const std::string before = Rows(600) + Rows(601);
  // Both fixtures could be undone with tracking on, as the tests above show, so the code comes
  // from the setting alone.
  EXPECT_EQ(Reject(600, 2, 21), std::uint32_t{QZ_ERROR_RECALL_REJECTION_DISABLED});
  EXPECT_EQ(Recall(601, 1, 11), std::uint32_t{QZ_ERROR_RECALL_REJECTION_DISABLED});
  EXPECT_EQ(Rows(600) + Rows(601), before);
}

// A recall and the opening of the item its completion made, at once: the
// opening waits for the recall or the recall finds the item opened (4072);
// the rows are those of the winner alone.
TEST_F(EngineWitemUndoTest, TwoProcessesRecallAgainstOpeningOfTheFollower) {
  qztest::RaceChildren race =
      EngineRacers({[&](ULONG proc) { return Recall(proc, 1, 11); },
                    [&](ULONG proc) { return Cmd(kBob, [&](CQZEng& e) { return e.SetStartWitem(proc, 0, 21); }); }});
  for (ULONG round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const ULONG proc = 3000 + round;
    RecallFixture(proc);
    const std::vector<int> codes = Codes(race, proc, {QZ_ERROR_CANT_RECALL_PROCESSED_WITEM});
    // The opening answers 0 in either order. When the recall was first, Bob's call finds item 21
    // already recalled and still succeeds without recording a start.
    ASSERT_EQ(codes[1], 0);
    ASSERT_TRUE(codes[0] == 0 || codes[0] == 1) << codes[0];
    const std::string items = Items(proc, "witemseq, state, startdtime IS NOT NULL");
    // Counts openings of work items alone, since the recall writes events of its own into the same
    // table.
    const std::string starts =
        Of("SELECT count(*) FROM " + In("auditinfo") + " WHERE procid = " + N(proc) + " AND event = 'R' AND objtype = 'W'");
    if (codes[0] == 0) {
      // The recall won: item 11 is open, 21 is recalled and has no start time, so the late opening
      // left no trace.
      ASSERT_EQ(items, "11|I|f;12|C|f;21|L|f");
      ASSERT_EQ(starts, "0");
    } else {
      // The opening won: item 21 is open and started, item 11 stays completed, and the tracking
      // row is still 'N', so the refused recall changed nothing.
      ASSERT_EQ(items, "11|C|f;12|C|f;21|I|t");
      ASSERT_EQ(starts, "1");
      ASSERT_EQ(Tracks(proc), "21<11:N");
    }
  }
}

// A reject and the completion of the same item, at once: one waits for
// the other's row lock and then finds the item closed.
TEST_F(EngineWitemUndoTest, TwoProcessesRejectAgainstCompletion) {
  // Both jobs act as Ada on item 21, so rights do not decide the outcome, only which of them comes
  // first.
  qztest::RaceChildren race = EngineRacers({[&](ULONG proc) { return Reject(proc, 2, 21); },
                                            [&](ULONG proc) {
                                              VY_WITEMCMPLT r{};
                                              r.ulProcID = proc;
                                              r.ulActSeq = 2;
                                              r.ulWitemSeq = 21;
                                              r.ulCmpltMode = ID_WITEM_CMPLT;
                                              return Cmd(kAda, [&](CQZEng& e) { return e.CompleteWitem(&r); });
                                            }});
  for (ULONG round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const ULONG proc = 4000 + round;
    RejectFixture(proc);
    // The two refusals have separate numbers: 1 is the reject finding the item closed, 2 the
    // completion finding it closed. The valid results are therefore {0, 2} and {1, 0}.
    const std::vector<int> codes =
        Codes(race, proc, {QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE, QZ_ERROR_ALREADY_PROCESS_WITEM});
    const std::string items = Items(proc, "witemseq, state");
    if (codes[0] == 0) {
      ASSERT_EQ(codes[1], 2) << Output();
      ASSERT_EQ(items, "11|I;21|J;31|J");
    } else {
      // The completion won. Item 21 is completed, the sibling 31 is still open and item 11 was not
      // reopened.
      ASSERT_EQ(codes, (std::vector<int>{1, 0})) << Output();
      ASSERT_EQ(items, "11|C;21|C;31|I");
      ASSERT_EQ(Tracks(proc), "21<11:N;31<11:N");
    }
  }
}

// ---- the archive database ------------------------------------------------------------

class EngineWitemCmdArchiveTest : public EngineWitemCmdTest {
 protected:
  // Set in the constructor because SetUp already needs it for the logins, the pipe name and the
  // second adapter.
  EngineWitemCmdArchiveTest() { archive_ = true; }
};

// Archive flag 1 with an archive connection reads the archive database and
// never records a start; flag 0 reads the instance database.
TEST_F(EngineWitemCmdArchiveTest, InfoFromTheArchive) {
  // From here to the reset below, Proc, Act, Witem and Run write to the archive database, so
  // process 200 exists there and not in the instance.
  intoArchive_ = true;
  Proc(200, "C");
  Act(200, 1, "C");
  Witem(200, 11, 1, "C");
  Run("INSERT INTO " + In("witemapp") + " (svrid, procid, witemseq, witemappseq, mapid, procappseq, appsvrid, appid, " +
      "appver, pkitype) VALUES ('" + kSvrID + "', 200, 11, 1, 1, 1, '" + kSvrID + "', 5, 1, 'N')");
  intoArchive_ = false;
  char files[7][256] = {};
  // Option 1 is passed on purpose: for the instance database it would record an opening, and the
  // checks below show that with the archive flag it does not.
  ASSERT_EQ(Info(kAda, kAdaKey, 200, 11, 1, 1, files), 0u) << Output();
  EXPECT_NE(qztest::ReadFile(files[1]).find("QZWorkitems"), std::string::npos);
  EXPECT_NE(qztest::ReadFile(files[4]).find("QZApplications"), std::string::npos);
  // Looks at the audit table of the instance database, where a start recorded for the wrong
  // database would appear.
  EXPECT_EQ(Events(200), "");
  std::string started;
  EXPECT_EQ(qztest::Psql(ArchiveDsn(qztest::PgDsn()),
                         "SELECT count(*) FROM " + In("witem") + " WHERE startdtime IS NOT NULL", &started),
            "");
  // The output ends with more than the number, so its first character is compared. A count printed
  // without leading zeros begins with 0 just when it is 0.
  EXPECT_EQ(started.substr(0, 1), "0");
  // The same ids are not in the instance database: with flag 0 the files
  // hold no rows, and the first opening answers the start's not-found code.
  char live[7][256] = {};
  ASSERT_EQ(Info(kAda, kAdaKey, 200, 11, 0, 0, live), 0u) << Output();
  EXPECT_NE(qztest::ReadFile(live[0]).find("QZProcesses"), std::string::npos);
  // A stored process or item row would bring a State element with it. The header alone shows that
  // the file was made from an empty result.
  EXPECT_EQ(qztest::ReadFile(live[0]).find("<State>"), std::string::npos);
  EXPECT_EQ(qztest::ReadFile(live[1]).find("<State>"), std::string::npos);
  char opened[7][256] = {};
  EXPECT_EQ(Info(kAda, kAdaKey, 200, 11, 0, 1, opened), std::uint32_t{QZ_ERROR_INVALID_WITEMSEQ});
  for (auto& f : opened) EXPECT_EQ(f[0], '\0');
}

}  // namespace
