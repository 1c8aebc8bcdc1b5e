// The engine object against the real adapter: qzoraexe runs as a daemon on
// the test cluster with its channel debug lines on, so the DB-channel
// messages each engine object sends can be read back in order; the tables
// live in a schema of this test. After-commit work is checked on disk and,
// for notifications, by a TCP listener standing in for the users' clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "noty_listener.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Built on first use and shared by all tests of the process. Tests that expect an empty listener
// count on earlier tests having read the records they caused.
NotyListener& Listener() {
  static NotyListener l;
  return l;
}

constexpr const char* kSvrID = "0000001001";
constexpr const char* kCreator = "0000000041";
constexpr const char* kUser = "0000000042";
// Has a work item but no row in usrsession, so a notification addressed to this user finds no
// client to go to.
constexpr const char* kOffline = "0000000043";
constexpr ULONG kProcID = 258;

// Fixture that gives each test its own schema, query catalogue, server record and adapter daemon.
// SetUp writes all files before it launches the daemon. Tests build their engine objects from id_,
// whose user is kCreator, and look at the outcome from outside through the probe connection, the
// adapter output, the disk and the listener.
class EngineSessionTest : public AdapterDaemonTest {
 protected:
  EngineSessionTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // A skip returns from here, but TearDown still runs, which is why it checks the probe and the
    // schema name before dropping anything.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test programs running at the same time on one database out of each
    // other's tables.
    schema_ = "qzt_eng_" + std::to_string(getpid());
    // The adapter's sessions see this test's schema first.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    const std::string s = schema_ + ".";
    Exec("CREATE TABLE " + s + "t (id integer)");
    // The deferred constraint lets a duplicate insert succeed and fails the COMMIT instead, which
    // is how a test gets a failing commit on demand.
    Exec("CREATE TABLE " + s + "tu (id integer, CONSTRAINT tu_once UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)");
    Exec("CREATE TABLE " + s +
         "member (memberid char(10) PRIMARY KEY, name varchar(100), deptname varchar(100), jobtitlename varchar(100),"
         " isabsent char(1), absstartdtime char(19), absenddtime char(19), abssurrogater char(10), deptid char(10))");
    Exec("CREATE TABLE " + s + "procs (svrid char(10), procid integer, procauth integer, PRIMARY KEY (svrid, procid))");
    Exec("CREATE TABLE " + s + "act (svrid char(10), procid integer, actseq integer, name varchar(100), actauth integer)");
    Exec("CREATE TABLE " + s +
         "witem (svrid char(10), procid integer, actseq integer, witemseq integer, prtcptype char(1), prtcp char(10))");
    Exec("CREATE TABLE " + s + "usrsession (memberid char(10), device varchar(10), ipaddr varchar(255))");
    // Only the first four columns are filled. deptid stays null, so the department query finds no
    // members for 0000000077, the receiver of work item 9.
    Exec("INSERT INTO " + s + "member VALUES ('" + kCreator + "', 'Ada Creator', 'Finance', 'Clerk'), ('" + kUser +
         "', 'Bo User', 'Sales', 'Agent')");
    // 259 of another server has no option bits: this server's row answers.
    Exec("INSERT INTO " + s + "procs VALUES ('" + kSvrID + "', 258, 0), ('" + kSvrID + "', 259, 16), ('0000000002', " +
         "259, 0)");
    // Read in actseq order these are positions 0, 1 and 2, so position 1 is 'Approve order' and
    // position 2 is 'Silent', the one row with an option value in actauth.
    Exec("INSERT INTO " + s + "act VALUES ('" + kSvrID + "', 258, 1, 'Start', 0), ('" + kSvrID +
         "', 258, 2, 'Approve order', 0), ('" + kSvrID + "', 258, 3, 'Silent', 4096)");
    // Of the three items only number 7 can reach a client: 8 belongs to a user without a session
    // and 9 to a department without members. Queueing all three therefore yields one record at the
    // listener.
    Exec("INSERT INTO " + s + "witem VALUES ('" + kSvrID + "', 258, 2, 7, 'U', '" + kUser + "'), ('" + kSvrID +
         "', 258, 2, 8, 'U', '" + kOffline + "'), ('" + kSvrID + "', 258, 2, 9, 'D', '0000000077')");
    // The user is logged in from two clients; only the first gets it.
    Exec("INSERT INTO " + s + "usrsession VALUES ('" + kUser + "', 'D', '127.0.0.1'), ('" + kUser + "', 'W', '127.0.0.2')");

    // The catalogue: the engine's statements over this schema's tables, and
    // the session query as shipped.
    const std::string shipped = qztest::ReadFile(qztest::SourceDir() + "/db/query/700_engine_core.txt") + "\n" +
                                qztest::ReadFile(qztest::SourceDir() + "/db/query/850_workflow_notify.txt");
    ASSERT_NE(shipped.find("402800"), std::string::npos);
    // The statements name their tables without a schema, so they resolve through the search_path
    // written into the login entry. The two 900101 and 900102 queries are sorted because tests
    // address their rows by position.
    qztest::WriteFile(dir_.file("catalogue.txt"),
                      "#define Q_MEMBER 400000\n\"select memberid, name, deptname, jobtitlename from member"
                      " where memberid = %s\"\n"
                      "#define Q_DEPT 400004\n\"select memberid, isabsent, absstartdtime, absenddtime,"
                      " abssurrogater from member where deptid = %s\"\n"
                      "#define Q_PROCAUTH 1083\n\"select procauth from procs where svrid = %s and procid = %s\"\n"
                      "#define Q_WITEM 900101\n\"select svrid, procid, actseq, witemseq, prtcptype, prtcp from witem"
                      " where procid = %s order by witemseq\"\n"
                      "#define Q_ACT 900102\n\"select svrid, procid, actseq, name, actauth from act where procid = %s"
                      " order by actseq\"\n" +
                          shipped);
    ASSERT_EQ(file_compress(dir_.file("catalogue.txt").c_str(), dir_.file("dat/qzquery.dat").c_str()), 0u);

    // This server's record: its name and the base port of notifications.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Engine Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    // Notifications go to the port given in this record, so the listener must already have its
    // port when the record is written. This call creates the listener if no earlier test did.
    me.ulServerPort = Listener().base();
    me.Type = 'M';
    fs::create_directories(dir_.file("home/queue"));
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);

    // The adapter writes a debug line for every channel message.
    qztest::WriteFile(dir_.file("_DEBUG_QZORAEXE"), "");
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                 "\n[system]\nNUM_DB_CONNECTION=4\n[Notify]\nProtocol=TCP\n");
    // Zeroed first so that fields not set below hold no leftover bytes. The caller is the creator,
    // not the receiver of the work items, unless a test changes it.
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kCreator);
  }

  void TearDown() override {
    // Work handed over by End may still be running. It is finished first because it can need the
    // daemon and the program directory that the next steps take away.
    qzeng::DrainAfterCommitWork();
    // The daemon goes before the schema: a session it still held could keep locks on the tables
    // and make the DROP wait.
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) {
      Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
    LeaveProgramDir();
  }


  // The channel messages this thread's connections sent since the adapter
  // output had `from` bytes, as the adapter logged them.
  std::vector<std::string> Messages(std::size_t from) const {
    // Limits the result to calls made by the calling thread, so messages sent from other threads
    // do not disturb the expected order. The trailing space keeps thread 12 from matching a line
    // of thread 123.
    const std::string mark = "caller_t=" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + " ";
    std::vector<std::string> out;
    std::istringstream in(Output().substr(from));
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + mark.size());
      if (rest.rfind("RDB_", 0) != 0) continue;
      const std::string name = rest.substr(0, rest.find(':'));
      // Other messages are counted by their START line only, so one that logs further lines still
      // appears once. RDB_MOUNT is accepted without that marker.
      if (name == "RDB_MOUNT" || rest.find("] START") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // Waits until the messages since `from` are the expected ones.
  void ExpectMessages(std::size_t from, const std::vector<std::string>& expected) const {
    std::vector<std::string> got;
    // The daemon's output arrives some time after the call returns, hence the polling. The last
    // list read stays in got, so after a timeout the check below prints what was really sent.
    qztest::WaitFor([&] { return (got = Messages(from)) == expected; }, 5s);
    EXPECT_EQ(got, expected);
  }
  // Take the mark before the engine object starts its session. Waiting for the full list, up to
  // RDB_UNMOUNT, at the end of a loop pass keeps late lines of that pass out of the next one.
  std::size_t Mark() const { return Output().size(); }

  // Runs a statement on the engine object's session.
  static std::uint32_t Run(CEMisc& eng, const std::string& sql) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::uint32_t rc = eng.Execute(sql.c_str(), &n, &rs);
    // The caller owns the record set handed back. It stays null if the call sets none, and
    // deleting null does nothing.
    delete rs;
    return rc;
  }

  std::string schema_;
  VY_CONNDATA id_;
};

// The traffic of one session with one transaction and a single statement without parameters. A
// test that runs more statements has to spell out its own list.
const std::vector<std::string> kCommitted = {"RDB_MOUNT", "RDB_BEGIN_TRANSACTION", "RDB_EXEC_NO_PARAM",
                                             "RDB_COMMIT_TRANSACTION", "RDB_UNMOUNT"};
const std::vector<std::string> kRolledBack = {"RDB_MOUNT", "RDB_BEGIN_TRANSACTION", "RDB_EXEC_NO_PARAM",
                                              "RDB_ROLLBACK_TRANSACTION", "RDB_UNMOUNT"};

TEST_F(EngineSessionTest, StartToEndCommitsRollsBackAndPassesTheIgnoredCode) {
  struct Case {
    std::uint32_t outcome;
    std::vector<std::string> messages;
    // The total in the table after the case, not the rows the case added. The first case commits
    // one row and the two rollbacks leave it at 1.
    const char* rows;
  } cases[] = {
      {0, kCommitted, "1"},
      {QZ_INVALID_VALUE, kRolledBack, "1"},
      {QZ_ERROR_IGNORE_ERROR_CODE, kRolledBack, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    const std::size_t from = Mark();
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    ASSERT_EQ(Run(eng, "insert into t values (1)"), 0u);
    // The outcome passed in decides between commit and rollback, and End hands the same code back
    // when the ending itself succeeds. Any code other than 0 in these cases rolls back, the ignore
    // code included.
    EXPECT_EQ(eng.End(c.outcome, 1, 1, -1), c.outcome);
    EXPECT_EQ(eng.WaitThread(), 0u);
    ExpectMessages(from, c.messages);
    EXPECT_EQ(ProbeRows("select count(*) from " + schema_ + ".t"), c.rows);
  }
  // Read-only: a session without a transaction.
  const std::size_t from = Mark();
  // With 0 as the first argument Start opens the session but no transaction, so End has nothing to
  // commit and only the mount and unmount are seen.
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  ExpectMessages(from, {"RDB_MOUNT", "RDB_UNMOUNT"});
}

TEST_F(EngineSessionTest, SecondBeginIsRefusedAndTheFirstTransactionStillEnds) {
  for (std::uint32_t outcome : {0u, static_cast<std::uint32_t>(QZ_ERROR_REOPEN_TRANS)}) {
    const std::size_t from = Mark();
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    // The refusal is made without a channel message: the lists expected below hold a single
    // RDB_BEGIN_TRANSACTION. The open transaction stays usable, as the insert that follows shows.
    EXPECT_EQ(eng.BeginTrans(0, 0), QZ_ERROR_REOPEN_TRANS);
    ASSERT_EQ(Run(eng, "insert into t values (2)"), 0u);
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    ExpectMessages(from, outcome == 0 ? kCommitted : kRolledBack);
  }
  // Two inserts ran, but only the pass with outcome 0 committed its row.
  EXPECT_EQ(ProbeRows("select count(*) from " + schema_ + ".t"), "1");
}

TEST_F(EngineSessionTest, ForgottenTransactionIsRolledBackAtClose) {
  const std::string created = dir_.file("created.tmp");
  for (std::uint32_t given : {0u, 1225u}) {
    // Written again on each pass because the rollback of the pass before deleted it.
    qztest::WriteFile(created, "x");
    const std::size_t from = Mark();
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    ASSERT_EQ(Run(eng, "insert into t values (3)"), 0u);
    ASSERT_EQ(eng.InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, created.c_str()), 0u);
    // Closing without End rolls back whatever code is given, and the result is the code for the
    // unclosed transaction both for 0 and for 1225. Success cannot hide a lost transaction.
    EXPECT_EQ(eng.CloseSession(given, -1), QZ_ERROR_NOTCLOSE_TRANS);
    ExpectMessages(from, kRolledBack);
    qzeng::DrainAfterCommitWork();
    EXPECT_FALSE(fs::exists(created));
  }
  EXPECT_EQ(ProbeRows("select count(*) from " + schema_ + ".t"), "0");
}

TEST_F(EngineSessionTest, FailedCommitIsReturnedAndHandledAsARollback) {
  const std::string type1 = dir_.file("c1.tmp"), type2 = dir_.file("c2.tmp");
  qztest::WriteFile(type1, "x");
  qztest::WriteFile(type2, "x");
  const std::size_t from = Mark();
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  // The unique check is deferred to the commit, which then fails.
  ASSERT_EQ(Run(eng, "insert into tu values (5)"), 0u);
  ASSERT_EQ(Run(eng, "insert into tu values (5)"), 0u);
  ASSERT_EQ(eng.InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, type1.c_str()), 0u);
  ASSERT_EQ(eng.InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, type2.c_str()), 0u);
  // Everything a successful commit would release is queued here, for a receiver who has a session.
  // An engine that treated the failed commit as done would delete the second file and reach the
  // listener.
  ASSERT_EQ(eng.InsertWNotifyDataProcess(kProcID, "Order 258", kCreator, 'F'), 0u);
  CEData witem(&eng, "Witem");
  ASSERT_EQ(witem.GetRecord(900101, "258", nullptr), 0u);
  ASSERT_EQ(eng.InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, 1045, "2026/01/02 03:04:05", nullptr, &witem, "m"), 0u);
  const std::uint32_t rc = eng.End(0, 1, 1, -1);
  // The result must be the error of the commit itself. The code for a forgotten transaction would
  // mean that End had left the transaction open for the close to find.
  EXPECT_NE(rc, 0u);
  EXPECT_NE(rc, QZ_ERROR_NOTCLOSE_TRANS);
  // The two statements with parameters are the lookup of the creator's member row and the work
  // item query. The failed COMMIT is followed by an explicit ROLLBACK before the session is given
  // up.
  ExpectMessages(from, {"RDB_MOUNT", "RDB_BEGIN_TRANSACTION", "RDB_EXEC_NO_PARAM", "RDB_EXEC_NO_PARAM",
                        "RDB_EXEC_WITH_PARAM", "RDB_EXEC_WITH_PARAM", "RDB_COMMIT_TRANSACTION",
                        "RDB_ROLLBACK_TRANSACTION", "RDB_UNMOUNT"});
  qzeng::DrainAfterCommitWork();
  EXPECT_FALSE(fs::exists(type1));
  EXPECT_TRUE(fs::exists(type2));
  EXPECT_TRUE(Listener().Records(0).empty());
  EXPECT_EQ(ProbeRows("select count(*) from " + schema_ + ".tu"), "0");
}

TEST_F(EngineSessionTest, DeleteTypesOnDiskAfterCommitAndRollback) {
  struct Case {
    std::uint32_t outcome;
    // Indexed by delete type. After a commit types 2 and 3 are gone, after a rollback types 1 and
    // 3. Type 0 survives both, so registering a file under it deletes nothing.
    bool survives[4];  // types 0..3
  } cases[] = {{0, {true, true, false, false}}, {QZ_INVALID_VALUE, {true, false, true, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    for (UWORD t = 0; t <= 3; ++t) {
      const std::string f = dir_.file("del" + std::to_string(t));
      qztest::WriteFile(f, "x");
      ASSERT_EQ(eng.InsertDeleteFileName(t, f.c_str()), 0u);
    }
    char temp[257] = {0};
    // The call both makes up the name and registers it for deletion, so the test does not register
    // the file itself, yet expects it gone after either outcome.
    ASSERT_EQ(eng.GetTempFileName(temp, QZ_DELTYPE_ALWAYS), 0u);
    qztest::WriteFile(temp, "t");
    ASSERT_EQ(Run(eng, "insert into t values (4)"), 0u);
    EXPECT_EQ(eng.End(c.outcome, 1, 1, -1), c.outcome);
    // End may return before the files are deleted, so the disk is checked only after the queued
    // work has finished.
    qzeng::DrainAfterCommitWork();
    for (UWORD t = 0; t <= 3; ++t) {
      EXPECT_EQ(fs::exists(dir_.file("del" + std::to_string(t))), c.survives[t]) << "type " << t;
    }
    EXPECT_FALSE(fs::exists(temp));
  }
}

TEST_F(EngineSessionTest, CopyFileAndBackupUndoneByARollback) {
  const std::string form = dir_.file("store/form.xml"), fresh = dir_.file("store/new.xml");
  const std::string src = dir_.file("upload.xml");
  qztest::WriteFile(src, "<new/>");
  fs::create_directories(dir_.file("store"));
  for (std::uint32_t outcome : {static_cast<std::uint32_t>(QZ_INVALID_VALUE), 0u}) {
    SCOPED_TRACE(outcome);
    qztest::WriteFile(form, "<old/>");
    // Gives both passes the same start, a target that does not exist yet. Removing a missing file
    // is not an error.
    fs::remove(fresh);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    ASSERT_EQ(eng.CopyFileAndBackup(src.c_str(), form.c_str()), 0u);
    // There is no old content to put back for this target, so undoing the copy means deleting the
    // new file.
    ASSERT_EQ(eng.CopyFileAndBackup(src.c_str(), fresh.c_str()), 0u);
    char backup[257];
    eng.GetBackupFile(form.c_str(), backup);
    // The backup must exist while the transaction is open, since it is the only copy of the old
    // content once the target is overwritten.
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(qztest::ReadFile(form), "<new/>");
    ASSERT_EQ(Run(eng, "insert into t values (6)"), 0u);
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    // The file is back (or kept) and its backup gone before End returns.
    EXPECT_EQ(qztest::ReadFile(form), outcome == 0 ? "<new/>" : "<old/>");
    EXPECT_FALSE(fs::exists(backup));
    qzeng::DrainAfterCommitWork();
    // Unlike the restored form, the new file is removed by the after-commit work, so this check
    // has to come after the drain.
    EXPECT_EQ(fs::exists(fresh), outcome == 0);
  }
}

// Queues the notifications of the work items of activity 2 (users 0042 and
// 0043, and a department without members, which the delivery passes over).
void QueueWorkItems(CQZEng& eng, char passwd, const char* msg) {
  // Runs before the work items are queued and supplies the process and creator texts their records
  // carry. With the two queries below, one call of this helper sends three statements with
  // parameters, which the message lists of the split test rely on. A failed ASSERT leaves only
  // this helper, not the calling test.
  ASSERT_EQ(eng.InsertWNotifyDataProcess(kProcID, "Order 258", kCreator, passwd), 0u);
  CEData witem(&eng, "Witem");
  CEData act(&eng, "Act");
  ASSERT_EQ(witem.GetRecord(900101, "258", nullptr), 0u);
  ASSERT_EQ(act.GetRecord(900102, "258", nullptr), 0u);
  // MoveToPos returns a nonzero code past the last row, which ends the loop. Rows 0 to 2 are work
  // items 7, 8 and 9.
  for (ULONG row = 0; witem.MoveToPos(row) == 0; ++row) {
    ASSERT_EQ(eng.InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_NEW_WITEM, eng.GetSvrTime(), &act, &witem, msg),
              0u);
  }
}

TEST_F(EngineSessionTest, NotificationsOnlyAfterCommit) {
  NotyListener& l = Listener();
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    QueueWorkItems(eng, 'F', "Please approve");
    EXPECT_TRUE(l.Records(0).empty()) << "nothing before the outcome";
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    qzeng::DrainAfterCommitWork();
    const std::vector<VYNT_WORKFLOW> got = l.Records(1);
    ASSERT_EQ(got.size(), 1u) << "one user on line, at the first of two sessions";
    const VYNT_WORKFLOW& r = got[0];
    EXPECT_EQ(r.uwPersonType, QZ_NOTY_PERSON_TYPE);
    EXPECT_EQ(r.uwNotyType, QZ_NOTY_NEW_WITEM);
    EXPECT_STREQ(r.szSvrID, kSvrID);
    EXPECT_STREQ(r.szSvrName, "Engine Test");
    EXPECT_EQ(r.ulProcID, kProcID);
    EXPECT_EQ(r.ulActSeq, 2u);
    EXPECT_EQ(r.ulWitemSeq, 7u);
    EXPECT_STREQ(r.szProcName, "Order 258");
    EXPECT_STREQ(r.szCreator, kCreator);
    EXPECT_STREQ(r.szCreatorName, "Ada Creator");
    EXPECT_STREQ(r.szCreatorDeptName, "Finance");
    EXPECT_STREQ(r.szCreatorPosition, "Clerk");
    EXPECT_EQ(r.bReceiverType, 'U');
    EXPECT_STREQ(r.szReceiverID, kUser);
    // The helper does not position the activity record set. The name belongs to activity 2, the
    // number in the work item, so the engine has to find the row by that number.
    EXPECT_STREQ(r.szReceiverActName, "Approve order");
    EXPECT_STREQ(r.szUserNotyMsg, "Please approve");
    // The engine object returns the same time text after End as it did when the item was queued,
    // so the two can be compared exactly.
    EXPECT_STREQ(r.szDTime, eng.GetSvrTime());
  }
  // A rollback, and a failure without a transaction, deliver nothing.
  for (UWORD trans : {1, 0}) {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(trans, 1, 0), 0u);
    QueueWorkItems(eng, 'F', "x");
    EXPECT_EQ(eng.End(QZ_ERROR_IGNORE_ERROR_CODE, 1, 1, -1), QZ_ERROR_IGNORE_ERROR_CODE);
    qzeng::DrainAfterCommitWork();
    EXPECT_TRUE(l.Records(0).empty());
  }
  // A password-protected process; the caller's own notifications dropped.
  {
    CQZEng eng(&id_);
    // Makes the caller the receiver of item 7. The size 11 is the ten characters of an ID plus the
    // terminator.
    std::snprintf(eng.GetConnData()->szUsrID, 11, "%s", kUser);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    QueueWorkItems(eng, 'T', "x");
    // Set after the items were queued and still effective, so the choice is open until End. With
    // item 7 dropped, nothing deliverable is left of the three.
    eng.SetDelNotyMyID(1);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    qzeng::DrainAfterCommitWork();
    EXPECT_TRUE(l.Records(0).empty());
  }
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    QueueWorkItems(eng, 'T', "x");
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    qzeng::DrainAfterCommitWork();
    const std::vector<VYNT_WORKFLOW> got = l.Records(1);
    ASSERT_EQ(got.size(), 1u);
    // The items were queued as QZ_NOTY_NEW_WITEM. The 'T' given with the process data is what
    // turns them into the password variant.
    EXPECT_EQ(got[0].uwNotyType, QZ_NOTY_NEW_WITEM_PASSWD);
  }
}

TEST_F(EngineSessionTest, NotificationsOfACommittedPartSurviveALaterFailure) {
  NotyListener& l = Listener();
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  QueueWorkItems(eng, 'F', "first part");
  // A partial commit keeps the notifications for the final End.
  EXPECT_EQ(eng.EndTrans(0, 0, 1), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_TRUE(l.Records(0).empty());
  ASSERT_EQ(eng.BeginTrans(0, 0), 0u);
  // The second part offers the user another work item.
  Exec("INSERT INTO " + schema_ + ".witem VALUES ('" + kSvrID + "', 258, 2, 10, 'U', '" + kUser + "')");
  CEData witem(&eng, "Witem");
  ASSERT_EQ(witem.GetRecord(900101, "258", nullptr), 0u);
  // Item 10 sorts behind 7, 8 and 9 and so stands at position 3. The query is run again after the
  // insert because the row did not exist before.
  ASSERT_EQ(witem.MoveToPos(3), 0u);
  ASSERT_EQ(eng.InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, 1045, eng.GetSvrTime(), nullptr, &witem, "second part"),
            0u);
  EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  qzeng::DrainAfterCommitWork();
  const std::vector<VYNT_WORKFLOW> got = l.Records(1);
  // Both parts address a user with a session. One record shows that the failing End dropped only
  // what was queued after the partial commit.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].szUserNotyMsg, "first part");
}

// A split commits the first part: its notifications are delivered at the
// split when asked, else with the operation's end, also when a later part
// fails; those of the failed part never are.
TEST_F(EngineSessionTest, SplitDeliversTheNotificationsOfTheCommittedPart) {
  NotyListener& l = Listener();
  for (UWORD sendAtSplit : {1, 0}) {
    SCOPED_TRACE(sendAtSplit);
    const std::size_t from = Mark();
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    QueueWorkItems(eng, 'F', "first part");
    // Commits the current transaction and begins the next one within the same session: the message
    // list below shows COMMIT directly followed by BEGIN, without a new mount.
    ASSERT_EQ(eng.wSeparateDBTrans(0, sendAtSplit, 1), 0u);
    qzeng::DrainAfterCommitWork();
    // With 1 the record of the first part arrives here and none after End; with 0 it is the other
    // way round. Either way the first part is delivered exactly once.
    EXPECT_EQ(l.Records(sendAtSplit).size(), sendAtSplit);
    QueueWorkItems(eng, 'F', "second part");
    EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
    qzeng::DrainAfterCommitWork();
    const std::vector<VYNT_WORKFLOW> got = l.Records(1 - sendAtSplit);
    ASSERT_EQ(got.size(), 1u - sendAtSplit);
    if (!got.empty()) {
      EXPECT_STREQ(got[0].szUserNotyMsg, "first part");
    }
    // Each part shows the three statements sent by QueueWorkItems. Delivery at the split adds no
    // message to this thread's list, so it is the same for both values.
    ExpectMessages(from, {"RDB_MOUNT", "RDB_BEGIN_TRANSACTION", "RDB_EXEC_WITH_PARAM", "RDB_EXEC_WITH_PARAM",
                          "RDB_EXEC_WITH_PARAM", "RDB_COMMIT_TRANSACTION", "RDB_BEGIN_TRANSACTION",
                          "RDB_EXEC_WITH_PARAM", "RDB_EXEC_WITH_PARAM", "RDB_EXEC_WITH_PARAM",
                          "RDB_ROLLBACK_TRANSACTION", "RDB_UNMOUNT"});
  }
}

TEST_F(EngineSessionTest, NotifiableStepsAndMissingMembers) {
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  CEData act(&eng, "Act");
  ASSERT_EQ(act.GetRecord(900102, "258", nullptr), 0u);
  VY_PROCARG arg{};
  // The argument only points at the record set, so moving act in the loop changes the activity
  // that IsNotifiable judges.
  arg.lpcEDataAct = &act;
  struct Case {
    ULONG procID;
    ULONG actRow;
    UWORD notifiable;
  } cases[] = {{258, 1, 1}, {258, 2, 0}, {259, 1, 0}, {999, 1, 1}};
  for (const Case& c : cases) {
    arg.ulProcID = static_cast<std::uint32_t>(c.procID);
    ASSERT_EQ(act.MoveToPos(c.actRow), 0u);
    EXPECT_EQ(eng.IsNotifiable(&arg), c.notifiable) << c.procID << " row " << c.actRow;
  }
  // A creator without a member row leaves the creator's texts empty.
  ASSERT_EQ(eng.InsertWNotifyDataProcess(kProcID, "Order", "0000000099", 'F'), 0u);
  CEData witem(&eng, "Witem");
  ASSERT_EQ(witem.GetRecord(900101, "258", nullptr), 0u);
  // The row and the process data are valid here. The person type 1131 alone makes the call fail,
  // with a code of its own.
  EXPECT_EQ(eng.InsertWNotifyDataWitem(1131, 1045, eng.GetSvrTime(), nullptr, &witem, "x"), QZ_ERROR_INVALID_CASE_TAG);
  EXPECT_EQ(eng.End(0, 0, 1, -1), 0u);
}

}  // namespace
