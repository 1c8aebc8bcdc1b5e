// The client library's command entries against a real qzserd in a private
// program directory, with the real adapter on PostgreSQL behind it: one
// table of entries per service, each with the code it must return and the
// outputs it must hand back.
#include <fcntl.h>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "client/qzsa.h"
#include "client/sa_util.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/session.h"
#include "client/session_enums.h"
#include "client/session_tcp.h"
#include "client/xml_resultset.h"
#include "common/net/qzcomp.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/string_crypt.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutcdatetime.h"
#include "db_rows_lock.h"
#include "queuex_run.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server_row.h"
#include "sql_exec.h"
#include "support/login_member.h"
#include "support/peer_process.h"
#include "support/port_listening.h"
#include "support/qztest.h"
#include "support/user_log_lock.h"

namespace {

using namespace std::chrono_literals;

// The server id under which the fixture claims its svr row, stores its members and folders and
// creates its engine rows. DeleteRows clears the engine tables for this id as a whole, whatever
// process a row belongs to, so rows another test keeps under the same id would go with them.
constexpr const char* kServerID = "QZSVR00001";
// This id and the member ids below begin with QZCC, the pattern by which DeleteRows finds
// departments, members, sessions and single sign-on rows. A new fixture id needs the same
// beginning, or its rows survive the test and collide with the next run's inserts.
constexpr const char* kDept = "QZCCD00001";
constexpr const char* kAnn = "QZCCM00001";  // a user
constexpr const char* kSys = "QZCCM00002";  // a system user
constexpr const char* kBob = "QZCCM00003";  // absent; Ann is his surrogate
constexpr const char* kCat = "QZCCM00004";  // must change her password
// Dee is not among the members SetUp adds. The test of the refused logins inserts her itself,
// because her row needs a password date in the past; the QZCC pattern in DeleteRows still removes
// her afterwards.
constexpr const char* kDee = "QZCCM00005";  // her password has aged
// The client library's per-user log files (/tmp/<uid>/qzsa.log and
// qzsa-error.log), for a case that reads what the library logs: each file
// that does not exist is made, and removed again when the case ends, so
// that no later case or program finds the library's logging switched on;
// the files are this case's alone while it runs.
class UserLogFiles {
 public:
  // The lock is taken in the initializer list, before a log file is looked at or made. lock_ is
  // also the first member, so it is destroyed last: the destructor body unlinks the files made
  // here while the lock is still held, and another program cannot see them half removed.
  UserLogFiles() : lock_(qztest::LockUserLogs()) {
    char dir[64];
    // Without a temporary directory the object stays empty: nothing is made, nothing will be
    // removed and Starts() has no entries.
    if (_GetTempPath(sizeof dir, dir) <= 0) return;
    // The order of the two names is the order of Starts(). The facade login test puts two host
    // logs in front of these entries and then reads index 2 as qzsa.log, so swapping the names
    // here would make it search the error log instead.
    for (const char* f : {"/qzsa.log", "/qzsa-error.log"}) {
      const std::string path = std::string(dir) + f;
      // A file that already existed is left out of made_ and so outlives the case; a file made
      // here is noted for removal. Both kinds go into starts_, because either is written to while
      // the case runs.
      if (access(path.c_str(), F_OK) != 0) {
        qztest::WriteFile(path, "");
        made_.push_back(path);
      }
      // The size marks where this case's own text begins. A file just made gives 0; a file that
      // held 500 bytes gives 500, and a reader takes substr(500), so that lines of earlier
      // programs are not blamed on this case.
      starts_.emplace_back(path, qztest::ReadFile(path).size());
    }
  }
  ~UserLogFiles() {
    for (const std::string& path : made_) unlink(path.c_str());
  }
  UserLogFiles(const UserLogFiles&) = delete;
  UserLogFiles& operator=(const UserLogFiles&) = delete;
  // Each file with its size when the case began.
  const std::vector<std::pair<std::string, std::size_t>>& Starts() const { return starts_; }

 private:
  std::shared_ptr<DbRowsLock> lock_;
  std::vector<std::string> made_;
  std::vector<std::pair<std::string, std::size_t>> starts_;
};

// The server's system settings file: a login from a second address is
// refused while the first session lives.
constexpr const char* kSystemIni = "[System]\nCheckIPAddressWhenLogin=TRUE\n";

// A password as the command entries take it: enciphered under the
// installation's key, as the session layer hands it to them.
std::string Enc(const std::string& pw) { return qztest::EncipheredPassword(pw); }

// The fixture starts a private server for every test: SetUp takes the row lock, clears and writes
// the database rows, lays out a program directory and starts qzserd on a free port. TearDown stops
// the server, searches its output for sanitizer reports and removes the rows. The tests mostly
// hand tables of rows to RunTable, whose calls run in order and leave keys, ids and files for the
// calls after them.
class ClientCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    // A skip raised inside a called function ends that function alone, so SetUp has to ask for
    // itself whether to go on. Without the check it would lock, connect and write rows for an
    // environment that was found unusable.
    if (IsSkipped()) return;
    // The launcher of qzserd ends while its worker keeps running. As a subreaper this process
    // becomes the worker's new parent, in place of init, so the worker stays among the descendants
    // that StopServer searches. Without this call the worker would outlive the test.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Held from here until the fixture object is destroyed, which is after TearDown has deleted
    // the rows. The deletes and inserts below touch tables shared with other tests that take the
    // same lock.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    // The svr rows are taken only around the server's start (Claim), not
    // while this test writes its own rows: every server start of the suite
    // waits for them.
    svrRow_ = std::make_unique<ServerRow>(conn_, kServerID, 7000);
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    // A run that was broken off never reached TearDown, so its rows may still be there. They are
    // removed before the inserts below, which use the same ids again.
    DeleteRows();
    Exec(std::string("insert into dept (deptid, name, managerid) values ('") + kDept + "', 'Client desk', '" + kAnn +
         "')");
    // The last three arguments are the absence mark, the surrogate and the mark that the password
    // must be changed. Bob is absent with Ann as surrogate, which the surrogate lists look for;
    // Cat carries the change mark, which makes her logins answer QZ_CHANGE_PASSWORD.
    AddMember(kAnn, "Ann", "U", "qzcc_ann", "ann-pw", "F", "", "F");
    AddMember(kSys, "Sys", "S", "qzcc_sys", "sys-pw", "F", "", "F");
    AddMember(kBob, "Bob", "U", "qzcc_bob", "bob-pw", "T", kAnn, "F");
    AddMember(kCat, "Cat", "U", "qzcc_cat", "cat-pw", "F", "", "T");
    table_ = AdapterEnv::Table("qzcc_rs");
    Exec("drop table if exists " + table_);
    Exec("create table " + table_ + " (id integer primary key, name varchar(20) not null)");
    Exec("insert into " + table_ + " values (1, 'one'), (2, 'two')");
    // Two calendar days in 1902, one of type H and one of type W. The record-set updates rewrite
    // their texts and the calendar reads filter by their dates and types. DeleteRows removes
    // whatever begins with 1902/, so a further day a test adds in that year goes too.
    Exec("insert into cal values ('1902/01/01 00:00:00', 'H', 'one'), ('1902/01/02 00:00:00', 'W', 'two')");
    // Delete before insert keeps one allow-list entry per name even when an earlier run ended
    // without its TearDown. The table is entered under kind T and the stored routine under kind P.
    Exec("delete from dbprocallow where name = '" + table_ + "'");
    Exec("insert into dbprocallow values ('T', '" + table_ + "')");
    Exec("delete from dbprocallow where name = 'qzt_proc_inout'");
    Exec("insert into dbprocallow values ('P', 'qzt_proc_inout')");
    PrepareProgramDir();
    // The client library's files (settings, received files) go below the
    // test's directory.
    setenv("CORVANE_CACHE_TEMP", dir_.file("cache").c_str(), 1);
    setenv("CORVANE_CLIENT_TEMP", dir_.file("ctmp").c_str(), 1);
    // An ASSERT that fails inside StartServer leaves StartServer only. The wrapper turns that into
    // a return from SetUp, so no later step of SetUp can run on a server that did not come up.
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }

  // The server is stopped first, so that its output is complete when it is searched and nothing
  // still writes rows while they are deleted. Stopping comes before the skip check and does no
  // harm there: with no qzserd among the descendants there is nothing to kill.
  void TearDown() override {
    StopServer();
    // A skipped test has no session on conn_ and has written no rows, so neither the output search
    // nor the deletes below apply to it.
    if (IsSkipped()) return;
    const std::string out = Output();
    // A server built with sanitizers reports into serd.out. A report fails the test here even when
    // every client call returned the expected code. In a build without sanitizers the two searches
    // simply find nothing.
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    Exec("delete from dbprocallow where name = '" + table_ + "' or name = 'qzt_proc_inout'");
    Exec("drop table if exists " + table_);
    DeleteRows();
  }

  // Runs at both ends of a test: in SetUp against the remains of a broken run, in TearDown for the
  // rows of this one. A test that writes to a table not named here has to clean up after itself,
  // as the one with the numbered queries does for its job titles, signs and member calendar.
  void DeleteRows() {
    // The pattern covers more than the five members named above. The test of the paged lists adds
    // 250 users from QZCCU00001 on, and the test of the groups adds QZCCH00001 and QZCCG00001;
    // these rows are removed by the same statements.
    Exec("delete from usrsession where memberid like 'QZCC%'");
    Exec("delete from member where memberid like 'QZCC%'");
    Exec("delete from dept where deptid like 'QZCC%'");
    Exec("delete from sso where memberid like 'QZCC%'");
    Exec("delete from queueerrlog where svrid = 'QZCCQE0001'");
    Exec("delete from cal where caldtime like '1902/%'");
    Exec("delete from checkout where nodeid = 'QZCC01'");
    Exec("delete from ldapauditinfo where packageid = 'QZCCPK0001'");
    Exec("delete from va_svr where svrid = 'QZCCVA0001'");
    // The engine rows of the catalogue's table (folders 7801-7803).
    for (const char* t : {"procs", "rlvntdata", "procdef", "actdef", "transdef", "procappdef", "actappdef", "conddef",
                          "eventdef", "actloopdef", "excptdef", "prtcpdef", "paramdef", "rlvntdatadef", "respgrpdef",
                          "respdef", "mdatadef", "cpdef", "act", "trans", "procapp", "actapp", "cond", "excpt",
                          "prtcp", "param", "mdata", "cp", "respgrp", "resp", "event", "actloop", "witem", "witemapp",
                          "deadline", "attach", "cmnt", "queueprocs", "queuewitem", "grlvntdata", "grdauditinfo",
                          "appcheckout", "cbdata"})
      Exec(std::string("delete from ") + t + " where svrid = '" + kServerID + "'");
    // The folder tables are cleared for ids 7801 to 7808 only, unlike the engine tables above, so
    // other folders of the server keep their lists. A test that wants a further folder either
    // stays within this range or widens it in all three statements.
    Exec(std::string("delete from fldrmemberlist where svrid = '") + kServerID + "' and fldrid between 7801 and 7808");
    Exec(std::string("delete from fldrmanagerlist where svrid = '") + kServerID + "' and fldrid between 7801 and 7808");
    Exec(std::string("delete from fldrlist where svrid = '") + kServerID + "' and fldrid between 7801 and 7808");
    Exec(std::string("delete from checkout where memberid = '") + kAnn + "'");
  }

  // Hands one member to the shared helper, in the fixture's server and department. pw is the plain
  // password; the tests encipher the same text through Enc when they log the member in.
  void AddMember(const char* id, const char* name, const char* type, const char* login, const char* pw,
                 const char* absent, const char* surrogate, const char* change) {
    qztest::PutLoginMember(conn_, kServerID, kDept, {id, name, type, login, pw, absent, surrogate, change});
  }

  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }

  // Lays out the directory a qzserd needs to run: its settings, data files, key, home, queues and
  // a small web store. It has to be complete before StartServer, and directories are made before
  // the files that go into them.
  void PrepareProgramDir() {
    port_ = qztest::FreeLoopbackPort();
    // The adapter is already running for its own program directory, so its port is read from the
    // settings there. The length of "publicpipe=" is 11: from a line "publicpipe=5001" the text
    // from at + 11 up to the line end is "5001".
    std::string adapterIni = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = adapterIni.find("publicpipe=");
    const std::string adapterPort = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    const std::string& dir = dir_.path();
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir +
                                                   "/tmp\nQUEUE=" + dir + "/queue\nQUEUEATT=" + dir +
                                                   "/queueatt\n[BIS]\nRETRY_GET_CBDATA=0\n[DBIPC]\nUseSocket=TRUE\n"
                                                   "publicpipe=" + adapterPort +
                                                   "\n[System]\nALLOWED_OLEDB_PIPE=publicpipe\n[WAS]\nTrustedServer.0=127.0.0.1\n");
    mkdir(dir_.file("dat").c_str(), 0700);
    // Copied rather than referred to, because properties.dat is extended below and the build's own
    // file must stay as it is.
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    // The calendar table as an object of XML record sets.
    qztest::WriteFile(dir_.file("dat/properties.dat"),
                      qztest::ReadFile(dir_.file("dat/properties.dat")) +
                          "\n[QZCCCalendar]\nTable:cal\nRecord:Day\ncaldtime:CalDTime:S:19\ndaytype:DayType:S:1\n"
                          "dscpt:Dscpt:T:100\n");
    qztest::WriteFile(dir_.file("dat/login.dat"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/login.dat"));
    // The key is the adapter's own, so what one side enciphers the other can read. Tests that
    // encipher a text themselves point the library at this copy with QZSetCipherKeyFile.
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    // Narrowed to the owner after the write, since the file was made with whatever mode the write
    // helper gives it.
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    mkdir(dir_.file("home").c_str(), 0700);
    mkdir(dir_.file("queue").c_str(), 0700);
    mkdir(dir_.file("queueatt").c_str(), 0700);
    mkdir(dir_.file("home/system").c_str(), 0700);
    mkdir(dir_.file("home/userini").c_str(), 0700);
    // The same text is later compared byte for byte with the client's installed copy after Ann's
    // login, and so is her user file below. A change to either has to be made in the expectations
    // of the first login row as well.
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), kSystemIni);
    qztest::WriteFile(dir_.file("home/userini/") + kAnn + ".ini", "[User]\nColour=green\n");
    // The web store: two files and its version marker.
    std::filesystem::create_directories(dir_.file("home/webStore/data/dir"));
    qztest::WriteFile(dir_.file("home/webStore/data/a.txt"), "alpha");
    qztest::WriteFile(dir_.file("home/webStore/data/dir/b.txt"), "bravo!");
    // The content is empty on purpose: what counts is the file's modification time. The web-file
    // test reads it with stat and expects it back from the server as the store's version number.
    qztest::WriteFile(dir_.file("home/webStore/current.ver"), "");
  }

  // Runs a program in the test's directory and returns its status, with its output going to
  // serd.out, the file Output() reads. That is how the server's messages reach the failure texts
  // of the tests.
  int Run(std::vector<std::string> args) { return qztest::RunInProgramDir(dir_.path(), args, "serd.out"); }

  // The svr rows are claimed before the launcher runs and released only when the worker has
  // answered a probe. The facade login test calls this a second time, after StopServer and a
  // change to server.ini, so it must not rely on anything only SetUp does.
  void StartServer() {
    // If one of the assertions below fails, the function returns without the Release at its end.
    svrRow_->Claim();
    ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}), 0) << Output();
    // The worker listens a moment after the launcher ends: a probe before
    // that would wait the client's retry pause of two seconds (while this
    // test holds the svr rows every other server start waits for).
    ASSERT_TRUE(qztest::WaitFor([&] { return qztest::PortListening(port_); }, 30s)) << Output();
    // A listening port shows only that the socket is open. This probe goes through the client
    // library and asks for an answer, so when it returns 0 the server is handling commands and a
    // test's first login will not meet a half-started process.
    ASSERT_TRUE(qztest::WaitFor([&] { return SACheckShutdownProcess("127.0.0.1", port_) == 0; }, 30s)) << Output();
    svrRow_->Release();
  }
  // Looks the processes up afresh on each call of the lambda, so a worker that appears while
  // others are being ended is found too. Only descendants of this process count: a qzserd that
  // another test program runs at the same time is left alone.
  void StopServer() {
    qztest::KillUntilGone([] {
      std::vector<pid_t> out;
      // The comm file of a process ends in a line break, hence the "\n" in the comparison. Without
      // it no process would match and the server would stay up.
      for (pid_t p : qztest::Descendants())
        if (qztest::ReadFile("/proc/" + std::to_string(p) + "/comm") == "qzserd\n") out.push_back(p);
      return out;
    });
  }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")); }

  // A login of the member: the key from the session text.
  std::string Login(const char* login, const char* pw, std::string* session = nullptr) {
    // The three buffers receive the session text, the member id and the path of the user
    // record-set file. A refused login gives an empty key and leaves *session as it was; callers
    // therefore assert that the key is not empty, with the server's output in the message.
    char s[SA_SESSION_TEXT_SIZE] = "", m[SA_ID_SIZE] = "", r[SA_PATH_SIZE] = "";
    if (SALogin("127.0.0.1", port_, login, Enc(pw).c_str(), 0, 88, "QZUser", s, m, r) != 0) return "";
    // The login writes the user's record set to a file that then belongs to the caller. It is
    // removed here because callers want the key alone, and one test checks at its end that the
    // client's temporary directory holds no files.
    unlink(r);
    if (session != nullptr) *session = s;
    char key[51] = "";
    // The outputs that are not wanted are passed as null; the same call with the last two filled
    // gives the server's address and port, as the first login row shows.
    CSAUtil::GetSessionInfo(s, key, nullptr, nullptr, nullptr, nullptr);
    return key;
  }

  // One row of an entry table: its name, the call (its code), the code it
  // must return and the check of what it handed back.
  struct Row {
    // One row pairs a deferred call with its expected code. The lambdas capture by reference, so a
    // value stored by one row's check, such as a session key or a process id, is read when a later
    // row runs and not when the table is built. The default check does nothing, for rows whose
    // code says enough.
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t rc;
    std::function<void()> check = [] {};
  };
  // Runs the rows strictly in their order, which many tables need. A wrong code is an EXPECT, so
  // the row's check and the following rows still run; a row that depends on the failed one will
  // then fail as well, and the first failure is the one to read.
  void RunTable(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      // The size of the server's output before the call. A failure message then shows only what
      // the server wrote during this row, since substr(before) skips the lines of the rows before
      // it.
      const std::size_t before = Output().size();
      EXPECT_EQ(r.call(), r.rc) << Output().substr(before);
      r.check();
    }
  }

  // A record-set file of the table's columns with the added rows (column,
  // value pairs).
  std::string RowsFile(const char* table, const std::vector<std::vector<std::string>>& rows) {
    // Builds a file of new rows. The query with "where 1 = 0" returns no row but brings the
    // table's columns and their types, so the helper needs no column lists of its own and follows
    // the catalogue when that changes.
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute((std::string("select * from ") + table + " where 1 = 0").c_str(), &n, &rs), 0u);
    if (rs == nullptr) return "";
    CEData data(nullptr, table);
    data.SetDRecordSet(rs);
    for (const auto& row : rows) {
      EXPECT_EQ(rs->AddNew(), 0u);
      // Steps through name and value pairs: for {"SvrID", id, "ProcID", "5"} i takes 0 and 2. The
      // condition i + 1 < size keeps the value index inside the vector, so a last name without a
      // value is passed over.
      for (std::size_t i = 0; i + 1 < row.size(); i += 2)
        EXPECT_EQ(data.FillData(row[i].c_str(), row[i + 1].c_str(), 1), 0u) << row[i];
    }
    char saved[1024] = "";
    // Save chooses a file name itself and hands it back. The file is then moved into the test's
    // directory under the table's name and a running number, such as prtcp1.rs and then
    // attach2.rs; the number comes from one counter, so two files of one table do not overwrite
    // each other.
    EXPECT_EQ(rs->Save(saved), 0u);
    const std::string out = dir_.file(std::string(table) + std::to_string(++files_) + ".rs");
    std::filesystem::rename(saved, out);
    return out;
  }

  // A record-set file of one stored row with the given columns changed.
  std::string ChangedFile(const char* table, const std::string& where,
                          const std::vector<std::pair<std::string, std::string>>& changes) {
    // The counterpart of RowsFile for existing rows: it reads the row that the condition selects,
    // changes the named columns at the current position and saves the set. The condition should
    // pick exactly one row, since only the first is changed while every selected row is in the
    // file.
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute((std::string("select * from ") + table + " where " + where).c_str(), &n, &rs), 0u);
    if (rs == nullptr) return "";
    CEData data(nullptr, table);
    data.SetDRecordSet(rs);
    // The position has to stand on the stored row before the loop, because ModRecordByCurPos works
    // on the current record. With no row selected this expectation fails, which points to a wrong
    // condition.
    EXPECT_EQ(rs->MoveFirst(), 0u);
    for (const auto& [col, value] : changes)
      EXPECT_EQ(data.ModRecordByCurPos(0, col.c_str(), value.c_str(), nullptr), 0u) << col;
    char saved[1024] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    const std::string out = dir_.file(std::string(table) + std::to_string(++files_) + ".rs");
    std::filesystem::rename(saved, out);
    return out;
  }

  // dir_ is declared first and so destroyed last, after the lock, the row and the connection
  // declared below it. lock_ in turn outlives conn_, so the row lock is given up only after this
  // test's database session is gone.
  qztest::TempDir dir_;
  int files_ = 0;
  std::unique_ptr<DbRowsLock> lock_;
  std::unique_ptr<ServerRow> svrRow_;
  CDConnection conn_;
  std::uint32_t port_ = 0;
  std::string table_;
};

// The login service's entries: each login kind (password, web, device,
// Kerberos from a trusted web tier, a trusted web service's session
// look-up), the refusals with their outputs, the password commands, the
// probe, logout and the Kerberos ticket.
TEST_F(ClientCommandsTest, LoginEntries) {
  // One set of buffers serves all rows, so a check that receives a file unlinks it before the next
  // call overwrites the path. clear puts "untouched" into the session buffer: a call that must not
  // hand out a session is recognised by that text still standing there, which an empty buffer
  // could not show.
  char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE], u[SA_PATH_SIZE], y[SA_PATH_SIZE];
  std::string annKey;
  auto clear = [&] {
    std::strcpy(s, "untouched");
    m[0] = r[0] = u[0] = y[0] = '\0';
  };
  // Reads the settings file the client installed for this server address, port and member. The
  // library names the path itself, so the test does not repeat its layout.
  auto installed = [&](EWFileType t, const char* member) {
    char path[257];
    GetClientSettingsFileName(t, "127.0.0.1", port_, member, path);
    return qztest::ReadFile(path);
  };
  // The order carries the test. Ann's first login supplies annKey for the password checks;
  // SALogout ends that session, so the following web service look-up finds none; the Kerberos
  // login makes a new one and stores its key; the last look-up has to return exactly that session.
  const std::vector<Row> rows = {
      {"SALogin",
       [&] {
         clear();
         return SALogin("127.0.0.1", port_, "qzcc_ann", Enc("ann-pw").c_str(), 0, 88, "QZUser", s, m, r);
       },
       0,
       [&] {
         // The session text is taken apart with the library's own reader: address and port must be
         // those of the call, and the key is kept for later rows. The file at r must name the
         // login, and the two settings files must have been installed unchanged.
         char key[51] = "", ip[256] = "";
         long port = 0;
         EXPECT_EQ(CSAUtil::GetSessionInfo(s, key, nullptr, nullptr, ip, &port), 0u) << s;
         EXPECT_STREQ(ip, "127.0.0.1");
         EXPECT_EQ(port, static_cast<long>(port_));
         annKey = key;
         EXPECT_STREQ(m, kAnn);
         EXPECT_NE(qztest::ReadFile(r).find("qzcc_ann"), std::string::npos);
         unlink(r);
         EXPECT_EQ(installed(eUserIni_File, kAnn), "[User]\nColour=green\n");
         EXPECT_EQ(installed(eSysIni_File, kAnn), kSystemIni);
       }},
      {"SALogin, wrong password",
       [&] {
         clear();
         return SALogin("127.0.0.1", port_, "qzcc_bob", Enc("nope").c_str(), 0, 88, "", s, m, r);
       },
       QZ_INVALID_LOGIN, [&] { EXPECT_STREQ(m, ""); }},
      {"SALogin, password to be changed",
       [&] {
         // The right password, yet no session: the code asks for a change, the session buffer
         // stays "untouched", but the member id and the user's record-set file are handed out all
         // the same, so a client can show whose password it is about to change.
         clear();
         return SALogin("127.0.0.1", port_, "qzcc_cat", Enc("cat-pw").c_str(), 0, 88, "QZUser", s, m, r);
       },
       QZ_CHANGE_PASSWORD,
       [&] {
         EXPECT_STREQ(s, "untouched");
         EXPECT_STREQ(m, kCat);
         EXPECT_NE(qztest::ReadFile(r), "");
         unlink(r);
       }},
      {"SALoginWeb2",
       [&] {
         clear();
         return SALoginWeb2("127.0.0.1", port_, "10.1.2.3", "qzcc_bob", Enc("bob-pw").c_str(), 0, 88, "", s, m, u, y);
       },
       0,
       [&] {
         EXPECT_STREQ(m, kBob);
         EXPECT_NE(std::strstr(s, "KEY=\""), nullptr);
         EXPECT_STREQ(y, "") << "a web login sends no system settings file";
       }},
      {"SALoginWebDevice",
       [&] {
         clear();
         return SALoginWebDevice("127.0.0.1", port_, "10.1.2.4", "qzcc_sys", Enc("sys-pw").c_str(), "TABLET", 0, 88, "", s, m, r);
       },
       0,
       [&] {
         EXPECT_STREQ(m, kSys);
         unlink(r);
       }},
      {"SACheckPassword", [&] { return SACheckPassword("127.0.0.1", port_, annKey.c_str(), kAnn, Enc("ann-pw").c_str()); }, 0},
      {"SACheckPassword, wrong",
       [&] { return SACheckPassword("127.0.0.1", port_, annKey.c_str(), kAnn, Enc("nope").c_str()); }, QZ_INVALID_LOGIN},
      {"SAChangePassword",
       [&] { return SAChangePassword("127.0.0.1", port_, "qzcc_bob", Enc("bob-pw").c_str(), Enc("bob-new").c_str()); }, 0,
       [&] {
         // Bob has a web session elsewhere: the new password logs him in
         // by force, the old one no longer.
         char ss[SA_SESSION_TEXT_SIZE], mm[SA_ID_SIZE], rr[SA_PATH_SIZE] = "";
         // The argument after the password is 1 here, which forces the login past Bob's session at
         // the other address. Force does not replace the password: the old one is still refused,
         // and only the new one succeeds. The order shows that the change took effect before
         // either login.
         EXPECT_EQ(SALogin("127.0.0.1", port_, "qzcc_bob", Enc("bob-pw").c_str(), 1, 88, "", ss, mm, rr), QZ_INVALID_LOGIN);
         EXPECT_EQ(SALogin("127.0.0.1", port_, "qzcc_bob", Enc("bob-new").c_str(), 1, 88, "", ss, mm, rr), 0u);
         unlink(rr);
       }},
      {"SACheckShutdownProcess", [&] { return SACheckShutdownProcess("127.0.0.1", port_); }, 0},
      {"SALogout", [&] { return SALogout("127.0.0.1", port_, annKey.c_str(), kAnn); }, 0,
       [&] { EXPECT_NE(SACheckPassword("127.0.0.1", port_, annKey.c_str(), kAnn, Enc("ann-pw").c_str()), 0u); }},
      // A trusted web service asks for the desktop session of the member
      // its attribute names: Ann has none now.
      {"SALoginByWebService, no session",
       [&] {
         clear();
         // Two outputs behave differently in this refusal: the session is emptied, while the user
         // buffer is filled with the login name the attribute led to. Both start as "untouched",
         // so the check proves that the call wrote each of them.
         std::strcpy(u, "untouched");
         return SALoginByWebService("127.0.0.1", port_, "email", "ann@corp.example", s, u);
       },
       QZ_ERROR_NO_SESSION_INFO,
       [&] {
         EXPECT_STREQ(s, "");
         EXPECT_STREQ(u, "qzcc_ann");
       }},
      {"SALoginByWebService, nobody", [&] { return SALoginByWebService("127.0.0.1", port_, "email", "x@y", s, u); },
       QZ_INVALID_LOGIN},
      // Kerberos: the web tier (a trusted address) names the principal it
      // has verified; the member must have the Kerberos preference.
      {"SAGetKerberosSSOSessionXML, no Kerberos preference",
       [&] {
         char* bytes = nullptr;
         unsigned long count = 0, length = 0;
         clear();
         // Sys is refused because only Ann is given etcinfo 4, in the update just before the table
         // runs. The principal is written as domain and login name with a backslash between, and
         // the member is found by the login name.
         return SAGetKerberosSSOSessionXML("127.0.0.1", port_, "10.1.2.5", "CORP\\qzcc_sys", 0, 88, "QZUsers", &bytes,
                                           &count, &length, m, r);
       },
       QZ_NOT_KERBEROS_SSO_USER, [&] { EXPECT_STREQ(m, ""); }},
      {"SAGetKerberosSSOSessionXML",
       [&] {
         char* bytes = nullptr;
         unsigned long count = 0, length = 0;
         clear();
         const std::uint32_t rc = SAGetKerberosSSOSessionXML("127.0.0.1", port_, "10.1.2.5", "CORP\\qzcc_ann", 0, 88,
                                                             "QZUsers", &bytes, &count, &length, m, r);
         // The session arrives as a counted byte buffer, not as a fixed array. count must equal
         // length, meaning that everything announced was received, and the precision in "%.*s"
         // stops the copy at count bytes, so nothing depends on a closing zero. The buffer comes
         // from the library and goes back through VyFree.
         if (bytes != nullptr) {
           EXPECT_EQ(count, length);
           std::snprintf(s, sizeof s, "%.*s", static_cast<int>(count), bytes);
         }
         VyFree(bytes);
         return rc;
       },
       0,
       [&] {
         EXPECT_STREQ(m, kAnn);
         EXPECT_NE(qztest::ReadFile(r).find("qzcc_ann"), std::string::npos);
         unlink(r);
         char key[51] = "";
         // ASSERT leaves only this lambda, which is enough: without a readable session there is no
         // key to store. annKey now holds the Kerberos session's key, and the look-up row below
         // compares against it.
         ASSERT_EQ(CSAUtil::GetSessionInfo(s, key, nullptr, nullptr, nullptr, nullptr), 0u) << s;
         annKey = key;
         EXPECT_EQ(SACheckPassword("127.0.0.1", port_, key, kAnn, Enc("ann-pw").c_str()), 0u);
       }},
      {"SALoginByWebService",
       [&] {
         clear();
         // The attribute name is in capitals here and in small letters in the refused look-ups
         // above; both spellings reach the email column. The key must be the one stored by the
         // Kerberos row, which shows that a look-up returns the existing session and does not make
         // a new one.
         return SALoginByWebService("127.0.0.1", port_, "EMAIL", "ann@corp.example", s, u);
       },
       0,
       [&] {
         char key[51] = "";
         ASSERT_EQ(CSAUtil::GetSessionInfo(s, key, nullptr, nullptr, nullptr, nullptr), 0u) << s;
         EXPECT_EQ(key, annKey) << "the session the Kerberos login made";
         EXPECT_STREQ(u, "qzcc_ann");
       }},
      // No security package on this machine: the client sequence never
      // completes and no ticket is made.
      {"SAGetKerberosSSOTicket",
       [&] {
         char* ticket = nullptr;
         unsigned long length = 0;
         const std::uint32_t rc = SAGetKerberosSSOTicket("127.0.0.1", port_, "HTTP/web.corp", &ticket, &length);
         EXPECT_EQ(ticket, nullptr);
         return rc;
       },
       QZ_KERBEROS_INCOMPLETE},
  };
  // Placed after the table but before its run. Building the rows calls nothing, so the update is
  // in force for all of them, including the first look-up by email.
  Exec(std::string("update member set etcinfo = 4, email = 'ann@corp.example' where memberid = '") + kAnn + "'");
  RunTable(rows);
}

// The logins the server refuses with outputs (3108 with an aged password,
// 3104 from a second address), single sign-on, and the portal's SQL with
// its bound values.
TEST_F(ClientCommandsTest, RefusedLoginsSingleSignOnAndPortalSQL) {
  // The password policy is shared by every test on the database.
  DbRowsLock config("query_config_rows");
  std::string hash;
  // Dee is inserted by hand, with her password hashed here, because the row needs a password date
  // of the test's choosing. The hash is what the server compares with, so her login with the plain
  // text "dee-pw" is otherwise a correct one.
  ASSERT_EQ(QZHashPassword("dee-pw", &hash), 0u);
  // 100 days of 86400 seconds are 8,640,000 seconds before now. With the limit of 90 days set
  // below, the password is ten days too old. The suffix L makes the product a long, the type of
  // time arithmetic used here.
  const std::string aged = static_cast<const char*>(CUTCOleDateTime(time(nullptr) - 100L * 86400).FormatUTC());
  Exec(std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
                   "changepasswd, passwddtime, passwdneverexpire) values ('") +
       kDee + "', 'Dee', 'U', '" + kDept + "', 'qzcc_dee', 'N', '" + kServerID + "', '" + hash + "', 0, 'F', '" +
       aged + "', 'F')");
  // Any limit already stored is removed first, so that exactly one MAX_AGE entry is in force. It
  // is deleted again at the end of the test, while the local lock config is still held; left
  // behind, it would age the passwords of other tests' members.
  Exec("delete from qzconfig where section = 'PASSWORD' and entry = 'MAX_AGE'");
  Exec("insert into qzconfig (section, entry, value) values ('PASSWORD', 'MAX_AGE', '90')");
  Exec(std::string("insert into sso (svctype, publickey, memberid, svcsvrid) values ('QZCCCAT', 'ann-sso-key', '") +
       kAnn + "', 'ETC_SSOSVR')");
  char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
  auto clear = [&] {
    std::strcpy(s, "untouched");
    m[0] = r[0] = '\0';
  };
  const std::vector<Row> rows = {
      {"SALogin, password aged",
       [&] {
         clear();
         return SALogin("127.0.0.1", port_, "qzcc_dee", Enc("dee-pw").c_str(), 0, 88, "QZUser", s, m, r);
       },
       QZ_EXPIRED_PASSWORD,
       [&] {
         EXPECT_STREQ(s, "untouched");
         EXPECT_STREQ(m, kDee);
         EXPECT_NE(qztest::ReadFile(r), "");
         unlink(r);
       }},
      {"SALoginSSO",
       [&] {
         clear();
         return SALoginSSO("127.0.0.1", port_, "10.1.2.3", "QZCCCAT", "ann-sso-key", 0, "", s, m, r);
       },
       0,
       [&] {
         EXPECT_STREQ(m, kAnn);
         EXPECT_NE(std::strstr(s, "KEY=\""), nullptr);
         unlink(r);
       }},
      {"SALoginWeb from a second address",
       [&] {
         clear();
         return SALoginWeb("127.0.0.1", port_, "10.1.2.9", "qzcc_ann", Enc("ann-pw").c_str(), 0, 88, "", s, m, r);
       },
       QZ_ALREADY_LOGIN_OTHER_PLACE,
       [&] {
         // In this refusal the path buffer holds no path but the address of the session that
         // stands in the way. It must not be unlinked as a file, unlike in the other rows that
         // fill r.
         EXPECT_STREQ(r, "10.1.2.3") << "the address of the first session";
         EXPECT_STREQ(s, "untouched");
       }},
      {"SAProcessVistrelSQL",
       [&] {
         std::strcpy(r, "");
         std::string sessionKey;
         {
           char ss[SA_SESSION_TEXT_SIZE], mm[SA_ID_SIZE], rr[SA_PATH_SIZE] = "";
           if (SALogin("127.0.0.1", port_, "qzcc_sys", Enc("sys-pw").c_str(), 0, 88, "", ss, mm, rr) == 0) {
             unlink(rr);
             char k[51] = "";
             CSAUtil::GetSessionInfo(ss, k, nullptr, nullptr, nullptr, nullptr);
             sessionKey = k;
           }
         }
         // The statement has two %s places and the argument after it brings two values in one
         // text, parted by a vertical tab. The check looks only for the record-set name that was
         // asked for, because the role under which the statement runs sees no rows here.
         return SAProcessVistrelSQL("127.0.0.1", port_, sessionKey.c_str(), kSys, "QZUsers",
                                    "select cast(procid as varchar(10)) as memberid, name from procs where svrid = %s and name <> %s",
                                    "QZSVR00001\v$$MemberID", "",
                                    "", 1, r);
       },
       0,
       [&] {
         const std::string xml = qztest::ReadFile(r);
         // The statement runs under the search role, which sees the rows
         // of the member's folders only: none here, in the record set asked.
         EXPECT_NE(xml.find("QZUsers"), std::string::npos) << xml;
         unlink(r);
       }},
  };
  RunTable(rows);
  Exec("delete from qzconfig where section = 'PASSWORD' and entry = 'MAX_AGE'");
}

// The queue error log: rows marked deleted go with their queue files
// (60501), and a rerun of a row that names no queued command is refused
// (40100).
TEST_F(ClientCommandsTest, QueueErrorLogEntries) {
  const std::string key = Login("qzcc_ann", "ann-pw");
  ASSERT_FALSE(key.empty()) << Output();
  // The stored file names are relative to the server's home directory:
  // 'queue/QZCCQE0001/a_0_96103.qdf' is this directory's file of that name. Files and rows have to
  // match, because the test follows the deletion into the directory.
  const std::string queue = dir_.file("home/queue/QZCCQE0001");
  std::filesystem::create_directories(queue);
  for (const char* f : {"a_0_96103.qdf", "b_0_96103.qdf"}) qztest::WriteFile(queue + "/" + f, "T");
  Exec("delete from queueerrlog where svrid = 'QZCCQE0001'");
  Exec("insert into queueerrlog (svrid, execdtime, filename, cmd, errno) values "
       "('QZCCQE0001', '2026/01/01 00:00:01.000', 'queue/QZCCQE0001/a_0_96103.qdf', 96103, 1), "
       "('QZCCQE0001', '2026/01/01 00:00:02.000', 'queue/QZCCQE0001/b_0_96103.qdf', 96103, 1)");
  // Reads the table through psql and so not through the client library or the server under test.
  // Psql returns an error text, hence the comparison with the empty string, and gives the rows
  // with a line break after each; one row left reads "2026/01/01 00:00:02.000\n".
  auto remaining = [&] {
    std::string out;
    EXPECT_EQ(qztest::Psql(qztest::PgDsn(),
                           "select execdtime from queueerrlog where svrid = 'QZCCQE0001' order by execdtime", &out),
              "");
    return out;
  };
  std::string marked, rerun;
  const std::vector<Row> rows = {
      {"SADeleteQueueErrorLog",
       [&] {
         CDRecordSet* raw = nullptr;
         ULONG n = 0;
         EXPECT_EQ(conn_.Execute("select svrid, execdtime, filename from queueerrlog where svrid = 'QZCCQE0001' "
                                 "order by execdtime",
                                 &n, &raw),
                   0u);
         std::unique_ptr<CDRecordSet> rs(raw);
         // Set before moving and deleting, so that the row marked by Delete stays in the record
         // set and is written to the file with its mark. The file then carries both rows, and the
         // server has to act on the marked one only.
         rs->SetNavigateMode(0);
         EXPECT_EQ(rs->MoveFirst(), 0u);
         EXPECT_EQ(rs->Delete(), 0u);
         char path[257] = "";
         EXPECT_EQ(rs->Save(path), 0u);
         marked = path;
         // The path names a file made by Save, not by the server; the check removes it. Of the two
         // queue files the first must be gone and the second still there, which shows that an
         // unmarked row in the same record set is no order to delete.
         return SADeleteQueueErrorLog("127.0.0.1", port_, key.c_str(), kAnn, path);
       },
       0,
       [&] {
         unlink(marked.c_str());
         EXPECT_EQ(remaining(), "2026/01/01 00:00:02.000\n");
         EXPECT_FALSE(std::filesystem::exists(queue + "/a_0_96103.qdf"));
         EXPECT_TRUE(std::filesystem::exists(queue + "/b_0_96103.qdf"));
       }},
      {"SAErrorLogProcess, a row of no queued command",
       [&] {
         CDRecordSet* raw = nullptr;
         ULONG n = 0;
         // A row made of constants, with the column names the command reads, so nothing has to be
         // stored for it. Its file does not exist and no error row names it. The refusal must
         // leave the one remaining row of the table as it was.
         EXPECT_EQ(conn_.Execute("select cast('queue/QZCCQE0001/none.qdf' as varchar(256)) as FileName, "
                                 "cast('2026/01/01 00:00:09.000' as varchar(23)) as ExecDTime",
                                 &n, &raw),
                   0u);
         std::unique_ptr<CDRecordSet> rs(raw);
         char path[257] = "";
         EXPECT_EQ(rs->Save(path), 0u);
         rerun = path;
         return SAErrorLogProcess("127.0.0.1", port_, key.c_str(), kAnn, path);
       },
       QZ_INVALID_VALUE,
       [&] {
         unlink(rerun.c_str());
         EXPECT_EQ(remaining(), "2026/01/01 00:00:02.000\n") << "nothing else changed";
       }},
  };
  RunTable(rows);
  Exec("delete from queueerrlog where svrid = 'QZCCQE0001'");
}

// The web-file entries: every file for a trusted web tier, named files for
// a session (a missing one an empty entry), and a system user's additions
// and deletions.
TEST_F(ClientCommandsTest, WebFileEntries) {
  const std::string key = Login("qzcc_ann", "ann-pw");
  // Two sessions, because reading files is open to Ann as an ordinary user while adding and
  // deleting are done with the system user's key.
  const std::string sysKey = Login("qzcc_sys", "sys-pw");
  ASSERT_FALSE(key.empty()) << Output();
  ASSERT_FALSE(sysKey.empty()) << Output();
  struct stat marker {};
  ASSERT_EQ(stat(dir_.file("home/webStore/current.ver").c_str(), &marker), 0);
  unsigned long version = 0, n = 0;
  char* paths = nullptr;
  char* files = nullptr;
  // The command takes a name list as one block of slots, each SA_PATH_ENTRY bytes long. The string
  // starts as zero bytes and each name overwrites the start of its slot, so {"a.txt",
  // "missing.txt"} puts the second name at offset SA_PATH_ENTRY and every name ends in zeros.
  // Equal lengths in replace keep the block's size.
  auto entries = [](std::vector<std::string> names) {
    std::string out(names.size() * SA_PATH_ENTRY, '\0');
    for (std::size_t i = 0; i < names.size(); ++i) out.replace(i * SA_PATH_ENTRY, names[i].size(), names[i]);
    return out;
  };
  // The received files and their relative paths, "path=content;" in order.
  auto received = [&] {
    std::string out;
    for (unsigned long i = 0; i < n; ++i) {
      const char* file = files + i * SA_PATH_ENTRY;
      out += std::string(paths + i * SA_PATH_ENTRY) + "=" + (file[0] ? qztest::ReadFile(file) : "<none>") + ";";
      if (file[0]) unlink(file);
    }
    // Both blocks come from the library and are freed here, and the pointers are set to null for
    // the next row. received therefore works once per answer: a second call would walk blocks that
    // are gone, which is why the first check keeps its result in a variable.
    VyFree(paths);
    VyFree(files);
    paths = files = nullptr;
    return out;
  };
  const std::string wanted = entries({"a.txt", "missing.txt"});
  const std::string upload = dir_.file("upload.txt");
  qztest::WriteFile(upload, "charlie");
  const std::string added = entries({"new.txt"});
  const std::string local = entries({upload});
  const std::vector<Row> rows = {
      {"SAGetAllWebFiles", [&] { return SAGetAllWebFiles("127.0.0.1", port_, 0, &version, &n, &paths, &files); }, 0,
       [&] {
         // The version handed out is the modification time of current.ver, taken with stat before
         // the calls. The files of the full list are searched for one by one, because their order
         // in the answer is not part of what the test fixes.
         EXPECT_EQ(version, static_cast<unsigned long>(marker.st_mtime));
         const std::string got = received();
         EXPECT_NE(got.find("a.txt=alpha;"), std::string::npos) << got;
         EXPECT_NE(got.find("b.txt=bravo!;"), std::string::npos) << got;
       }},
      {"SAGetWebFiles",
       [&] { return SAGetWebFiles("127.0.0.1", port_, key.c_str(), kAnn, 2, wanted.data(), &n, &paths, &files); }, 0,
       [&] { EXPECT_EQ(received(), "a.txt=alpha;missing.txt=<none>;"); }},
      {"SAAddWebFiles",
       [&] {
         // The added name and the local file are two parallel lists of one slot each. The next row
         // deletes by the same name list, so it works only after this one, and it leaves the web
         // store as the fixture made it.
         return SAAddWebFiles("127.0.0.1", port_, sysKey.c_str(), kSys, 1, added.data(), local.data(), 0);
       },
       0, [&] { EXPECT_EQ(qztest::ReadFile(dir_.file("home/webStore/data/new.txt")), "charlie"); }},
      {"SADelWebFiles", [&] { return SADelWebFiles("127.0.0.1", port_, sysKey.c_str(), kSys, 1, added.data()); }, 0,
       [&] { EXPECT_NE(access(dir_.file("home/webStore/data/new.txt").c_str(), F_OK), 0); }},
  };
  RunTable(rows);
}

// The DB-procedure service's entries: a query by id, by filter kind, the
// count and pages of a paged list, a batch of queries with a column text,
// the surrogate list, a statement and a pipe test through the allowed pipe,
// a record-set update of an allowed table.
TEST_F(ClientCommandsTest, DBProcedureEntries) {
  const std::string key = Login("qzcc_ann", "ann-pw");
  const std::string sysKey = Login("qzcc_sys", "sys-pw");
  ASSERT_FALSE(key.empty()) << Output();
  ASSERT_FALSE(sysKey.empty()) << Output();
  const char* k = key.c_str();
  ULONG n = 0, page = 0, pages = 0, records = 0;
  char f[SA_PATH_SIZE] = "", handle[SA_HANDLE_SIZE] = "";
  const std::string users = "<FILTER RECORD=\"QZUser\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"Ann\"/></FILTER>";
  const std::string processes =
      "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"none\"/></FILTER>";
  MULTISQL q[2];
  // Cleared as a whole first, so that the fields not set below are zero or empty. The second query
  // asks in addition for one column's text, the member id, and the check finds Ann's id in the
  // file that query returns.
  std::memset(q, 0, sizeof q);
  q[0].ulSQLID = 1093;
  q[0].pszParam = kDept;
  q[0].ulRecordSetType = 82;
  q[1].ulSQLID = 1015;
  std::strcpy(q[1].szInputServerID, kServerID);
  q[1].pszParam = kAnn;
  q[1].ulRecordSetType = 88;
  std::strcpy(q[1].szRecordSetInfo, "QZUsers");
  q[1].pszColumnInfo = "memberid";
  std::string rsFile;
  // Rows that belong together stand in sequence: the first page supplies the handle with which the
  // next row fetches a page, and the record-set row at the end changes the calendar texts the
  // fixture wrote.
  const std::vector<Row> rows = {
      {"SASvrSqlProcess",
       [&] { return SASvrSqlProcess("127.0.0.1", port_, k, kAnn, "", 1093, kDept, "", 82, "", 0, &n, f); }, 0,
       [&] {
         EXPECT_EQ(n, 1u);
         EXPECT_NE(qztest::ReadFile(f).find("Client desk"), std::string::npos);
         unlink(f);
       }},
      {"SASvrSqlProcessByFilter",
       [&] {
         // A filter that matches no process is no error: the code is 0, the count is 0 and a file
         // still arrives, an empty record set under the name that was asked for. An empty filter
         // text, by contrast, is refused in the next row.
         return SASvrSqlProcessByFilter("127.0.0.1", port_, k, kAnn, 10, processes.c_str(), 88, "QZProcesses", &n, f);
       },
       0,
       [&] {
         EXPECT_EQ(n, 0u);
         EXPECT_NE(qztest::ReadFile(f).find("QZProcesses"), std::string::npos) << qztest::ReadFile(f);
         unlink(f);
       }},
      {"SASvrSqlProcessByFilter, empty filter",
       [&] { return SASvrSqlProcessByFilter("127.0.0.1", port_, k, kAnn, 30, "", 88, "X", &n, f); },
       QZ_ERROR_INVALID_FILTERXML},
      {"SASvrSqlProcessSetPaginationByFilter, count",
       [&] {
         // With the first flag set to 1 only the number of records is wanted, so the outputs for
         // handle, page, page count and file are null and nothing has to be unlinked. At least one
         // record is expected and not exactly one, since members of other programs may also be
         // named Ann.
         return SASvrSqlProcessSetPaginationByFilter("127.0.0.1", port_, k, kAnn, 1, 60, users.c_str(), 0, 0, 0, "",
                                                     nullptr, nullptr, nullptr, &records, nullptr);
       },
       0, [&] { EXPECT_GE(records, 1u); }},
      {"SASvrSqlProcessSetPaginationByFilter, first page",
       [&] {
         // The first page of at most ten rows opens a query on the server and returns a handle for
         // it. The handle buffer is shared with the next row, which passes it back instead of the
         // filter.
         return SASvrSqlProcessSetPaginationByFilter("127.0.0.1", port_, k, kAnn, 0, 60, users.c_str(), 10, 30, 82, "",
                                                     handle, &page, &pages, &records, f);
       },
       0,
       [&] {
         EXPECT_NE(handle[0], '\0');
         EXPECT_EQ(page, 1u);
         EXPECT_GE(pages, 1u);
         unlink(f);
       }},
      {"SASvrSqlProcessGetPagination",
       [&] {
         return SASvrSqlProcessGetPagination("127.0.0.1", port_, k, kAnn, handle, 1, 30, &page, &pages, &records, f);
       },
       0,
       [&] {
         // The answer's page count is the pages written so far, at least
         // the one asked for: every program's members named Ann are listed,
         // ten a page, so it is more than one whenever they are more than ten.
         EXPECT_GE(page, 1u);
         EXPECT_GE(records, 1u);
         EXPECT_LE(records, 10u);
         unlink(f);
       }},
      {"SADBProcMultiSQL, a column text", [&] { return SADBProcMultiSQL("127.0.0.1", port_, k, kAnn, 2, q); }, 0,
       [&] {
         EXPECT_NE(qztest::ReadFile(q[1].szFileName).find(kAnn), std::string::npos);
         EXPECT_NE(q[0].szFileName[0], '\0');
         unlink(q[0].szFileName);
         unlink(q[1].szFileName);
       }},
      {"SAGetSurrogaters", [&] { return SAGetSurrogaters("127.0.0.1", port_, k, kAnn, f); }, 0,
       [&] {
         EXPECT_NE(qztest::ReadFile(f).find(kBob), std::string::npos);
         unlink(f);
       }},
      {"SATestOleDBConnection", [&] { return SATestOleDBConnection("127.0.0.1", port_, k, kAnn, "publicpipe"); }, 0},
      {"SATestOleDBConnection, a pipe not allowed",
       [&] { return SATestOleDBConnection("127.0.0.1", port_, k, kAnn, "otherpipe"); }, QZ_DB_PIPE_BLOCKED},
      {"SAOleDBSqlProcess, an update",
       [&] {
         // An update returns the number of rows it changed, 1 here, and no record set. The output
         // buffer starts as "untouched" to prove that the call does not put a path there.
         std::strcpy(f, "untouched");
         const std::string sql = "update " + table_ + " set name = 'uno' where id = 1";
         return SAOleDBSqlProcess("127.0.0.1", port_, sysKey.c_str(), kSys, sql.c_str(), "publicpipe", 82, "", &n, f);
       },
       0,
       [&] {
         EXPECT_EQ(n, 1u);
         EXPECT_STREQ(f, "untouched");
       }},
      {"SAOleDBStoredProcess",
       [&] {
         // The test routine hands its count back one higher.
         CDCommand cmd;
         cmd.PutCommandText("qzt_proc_inout");
         cmd.PutCommandType(qgCmdStoredProc);
         std::int32_t count = 9;
         cmd.Parameters->Append(cmd.CreateParameter("N_COUNT", qgInteger, qgParamInputOutput, 0, &count));
         cmd.Parameters->Append(cmd.CreateParameter("S_TEXT", qgVarChar, qgParamInputOutput, 10, "abc"));
         cmd.Parameters->Append(cmd.CreateParameter("D_AT", qgDate, qgParamInputOutput, 19, "2024/03/01 00:30:00"));
         rsFile = dir_.file("proc.sp");
         EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(rsFile.c_str()), 0u);
         return SAOleDBStoredProcess("127.0.0.1", port_, sysKey.c_str(), kSys, "publicpipe", rsFile.c_str(), f);
       },
       0,
       [&] {
         CDCommand out;
         ASSERT_EQ(out.OpenSPData(f), 0u);
         std::int32_t v = 0;
         out.Parameters->GetItemByIndex(0)->GetValue(&v);
         EXPECT_EQ(v, 10);
         unlink(f);
       }},
      {"SAOleDBSqlProcess, not a system user",
       [&] { return SAOleDBSqlProcess("127.0.0.1", port_, k, kAnn, "select 1", "publicpipe", 82, "", &n, f); },
       QZ_UNAUTHORIZED_ACCESS},
      {"SARecordSetProcess",
       [&] {
         CDRecordSet* raw = nullptr;
         ULONG count = 0;
         EXPECT_EQ(conn_.Execute("select caldtime, daytype, dscpt from cal where caldtime like '1902/%' order by caldtime",
                                 &count, &raw),
                   0u);
         std::unique_ptr<CDRecordSet> rs(raw);
         // Moves to the second calendar day and changes its text there, so the saved set holds one
         // changed row and one that was only read. The table must afterwards show "one" unchanged
         // and "deux" in second place.
         rs->MoveFirst();
         rs->MoveNext();
         rs->GetFields()->GetItem("dscpt")->PutValue("deux", 1);
         char path[257] = "";
         EXPECT_EQ(rs->Save(path), 0u);
         rsFile = path;
         return SARecordSetProcess("127.0.0.1", port_, k, kAnn, "cal", path);
       },
       0,
       [&] {
         unlink(rsFile.c_str());
         std::string names;
         EXPECT_EQ(qztest::Psql(qztest::PgDsn(), "select dscpt from cal where caldtime like '1902/%' order by caldtime",
                                &names),
                   "");
         EXPECT_EQ(names, "one\ndeux\n");
       }},
  };
  RunTable(rows);
}

// The list operations of the TCP session object on the session text of a
// real login: each of the eighteen sends its kind and record-set name and
// hands back the XML text of the record set the server's list builder
// names (a builder may name another set for some filters).
TEST_F(ClientCommandsTest, ListOperations) {
  std::string session;
  ASSERT_FALSE(Login("qzcc_ann", "ann-pw", &session).empty()) << Output();
  // These two inserts give rows to the check-out list and to the import history. The other lists
  // are asked with filters that need not match anything, because for them the record-set name in
  // the answer is what counts.
  Exec(std::string("insert into checkout (svrid, type, nodeid, memberid, membername, prjid, dtime) values ('") +
       kServerID + "', 'P', 'QZCC01', '" + kAnn + "', 'Ann', 0, '2026/01/02 03:04:05')");
  Exec("insert into ldapauditinfo values ('QZCCPK0001', 1, '2026/01/02 03:04:05', 0, 'synchronised')");
  const std::string S = "<KEY NAME=\"SERVERID\" OPERATOR=\"E\" VALUE=\"QZSVR00001\"/>";
  // The two helpers build a filter from equality keys: key("FOLDERID", "10") gives one KEY
  // element, and filter wraps the joined keys with the record name. Values go in as they are, so
  // they must not contain characters that XML reserves.
  auto key = [](const char* name, const char* value) {
    return std::string("<KEY NAME=\"") + name + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
  };
  auto filter = [](const char* record, const std::string& keys) {
    return std::string("<FILTER RECORD=\"") + record + "\">" + keys + "</FILTER>";
  };
  using ListFn = long (CQZSessionTCP::*)(const char*, const char*, char**);
  // One list operation each, held as a pointer to member. The answer must carry recordSet as its
  // name, which sometimes differs for the same operation: asked with a definition id instead of a
  // process id, the response groups come back as QZResponseGroupDefs. count and column stay null
  // where no row is expected.
  struct Case {
    const char* name;
    ListFn fn;
    std::string filter;
    long rc;
    const char* recordSet;
    // Texts the result must hold where the list has rows: the record count
    // and a column under its property name.
    const char* count = nullptr;
    const char* column = nullptr;
  } cases[] = {
      {"GetProcesses", &CQZSessionTCP::GetProcesses, filter("QZPROCESS", key("NAME", "none")), 0, "QZProcesses"},
      {"GetResponseGroups", &CQZSessionTCP::GetResponseGroups, filter("QZResponseGroup", S + key("PROCESSID", "9101")),
       0, "QZResponseGroups"},
      {"GetResponseGroups of a definition", &CQZSessionTCP::GetResponseGroups,
       filter("QZResponseGroup", S + key("PROCESSDEFINITIONID", "9101")), 0, "QZResponseGroupDefs"},
      {"GetFolderMembersByFilter", &CQZSessionTCP::GetFolderMembersByFilter,
       filter("QZFolderMember", S + key("FOLDERID", "10")), 0, "QZFolderMembers"},
      {"GetGlobalRelevantDataCollection", &CQZSessionTCP::GetGlobalRelevantDataCollection,
       filter("QZGRelData", S + key("FOLDERID", "10")), 0, "QZGRelData"},
      {"GetGlobalRelevantDataHistory", &CQZSessionTCP::GetGlobalRelevantDataHistory,
       filter("QZGRelAudit", S + key("NAME", "none")), 0, "QZGRelAudits"},
      {"GetLDAPImportHistory", &CQZSessionTCP::GetLDAPImportHistory,
       filter("QZLDAPAudit", key("PACKAGEID", "QZCCPK0001")), 0, "QZLDAPAudits",
       "RECORDCOUNT=\"1\"", "<Message>synchronised</Message>"},
      {"GetParticipants", &CQZSessionTCP::GetParticipants,
       filter("QZParticipant", S + key("PROCESSID", "9101") + key("ACTIVITYSEQUENCE", "1")), 0, "QZParticipants"},
      {"GetParticipants of groups", &CQZSessionTCP::GetParticipants,
       filter("QZGroupParticipant", key("ID", kAnn)), 0, "QZGroupParticipants"},
      {"GetDependencyList", &CQZSessionTCP::GetDependencyList,
       filter("QZDependencyItem", key("ID", kAnn) + key("TYPE", "U")), 0, "QZDependencyItems"},
      {"GetCheckOutList", &CQZSessionTCP::GetCheckOutList,
       filter("QZCheckOutUser", key("TYPE", "P") + key("MEMBERID", kAnn)), 0, "QZCheckOutUsers",
       "RECORDCOUNT=\"1\"", "<NodeID>QZCC01</NodeID>"},
      {"GetActivities", &CQZSessionTCP::GetActivities, filter("QZActivity", S + key("PROCESSID", "9101")), 0,
       "QZActivities"},
      {"GetActivities of a definition", &CQZSessionTCP::GetActivities,
       filter("QZActivity", S + key("PROCESSDEFINITIONID", "9101")), 0, "QZActivityDefinitions"},
      {"GetComments", &CQZSessionTCP::GetComments, filter("QZComment", S + key("PROCESSID", "9101")), 0,
       "QZComments"},
      {"GetRelevantDataCollection", &CQZSessionTCP::GetRelevantDataCollection,
       filter("QZRelData", S + key("PROCESSID", "9101") + key("NAME", "Region")), 0, "QZRelData"},
      {"GetAttachments", &CQZSessionTCP::GetAttachments, filter("QZAttachment", S + key("PROCESSID", "9101")), 0,
       "QZAttachments"},
      {"GetVistrelList", &CQZSessionTCP::GetVistrelList, filter("QZVistrelList", key("TYPE", "M")), 0,
       "QZVistrelLists"},
      {"GetAppDefinitions", &CQZSessionTCP::GetAppDefinitions,
       filter("QZAppDefinition", key("FOLDERSERVERID", kServerID) + key("FOLDERID", "10")), 0, "QZAppDefinitions"},
      {"GetReportQuery", &CQZSessionTCP::GetReportQuery,
       "<REPORTFILTER><KEY QUERYID=\"1111\" VALUE=\"2000/01/01 00:00:00\"/></REPORTFILTER>", 0, "QZReports"},
      {"GetManageMembers", &CQZSessionTCP::GetManageMembers, filter("QZOrgManager", S + key("DEPARTMENTID", kDept)),
       0, "QZOrgManagers"},
      {"GetManageMembers of a folder", &CQZSessionTCP::GetManageMembers,
       filter("QZOrgManager", S + key("FOLDERID", "10")), 0, "QZFolderManagers"},
      {"GetDefinitionRelevantDataValueCollection", &CQZSessionTCP::GetDefinitionRelevantDataValueCollection,
       filter("QZDRelData", S + key("ID", "9101")), 0, "QZDRelData"},
  };
  CQZSessionTCP tcp;
  // The cases are independent of each other, so a failed one does not stop the loop. The answer
  // text is library memory and is freed at the end of each pass, whether or not it was looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* xml = nullptr;
    const std::size_t before = Output().size();
    EXPECT_EQ((tcp.*c.fn)(session.c_str(), c.filter.c_str(), &xml), c.rc) << Output().substr(before);
    if (c.recordSet != nullptr && xml != nullptr) {
      EXPECT_NE(std::string(xml).find(std::string("NAME=\"") + c.recordSet + "\""), std::string::npos) << xml;
      // Looks for the two optional texts; a null entry is passed over, so a case that names
      // neither is judged by code and record-set name.
      for (const char* text : {c.count, c.column}) {
        if (text != nullptr) {
          EXPECT_NE(std::string(xml).find(text), std::string::npos) << xml;
        }
      }
    }
    VyFree(xml);
  }
  // Two of these lists through the API entry: the adapters the function
  // table generates from its rows reach the facade, and the list comes back
  // as the one text output.
  struct ApiCase {
    // The second name is written entirely in small letters: the entry finds its function whatever
    // the case of the name. The expected text is the same column the direct calls above were
    // checked for.
    const char* name;
    std::string filter;
    const char* text;
  } api[] = {
      {"TavikGetCheckOutList", filter("QZCheckOutUser", key("TYPE", "P") + key("MEMBERID", kAnn)),
       "<NodeID>QZCC01</NodeID>"},
      {"tavikgetldapimporthistory", filter("QZLDAPAudit", key("PACKAGEID", "QZCCPK0001")),
       "<Message>synchronised</Message>"},
  };
  for (const ApiCase& c : api) {
    SCOPED_TRACE(c.name);
    // The inputs are given as plain texts in the order of the function's parameters. The structure
    // wants char*, hence the casts; the strings belong to the test and outlive the call. The
    // outputs are different: they are made by Dispatch and released with FreeParams.
    tagParamInfo in[2] = {{nullptr, const_cast<char*>(session.c_str()), 0},
                          {nullptr, const_cast<char*>(c.filter.c_str()), 0}};
    long n = 0;
    tagParamInfo* out = nullptr;
    ASSERT_EQ(Dispatch(c.name, 2, in, &n, &out, false), 0) << Output();
    ASSERT_EQ(n, 1);
    ASSERT_NE(out[0].szValue, nullptr);
    EXPECT_EQ(out[0].nType, CDispUtil::kText);
    EXPECT_NE(std::string(out[0].szValue).find(c.text), std::string::npos) << out[0].szValue;
    CDispUtil::FreeParams(out, n);
  }
  // The result files are gone: nothing received is left in the client's
  // temporary directory.
  EXPECT_EQ(qztest::RunAndWait({"/bin/sh", "-c", "find '" + dir_.file("ctmp") + "' -name '_qzsa1*' | grep -q ."},
                               dir_.file("find.out")),
            256);
}

// The catalogue's engine and folder entries on the real server: a
// definition registered by the entry and an instance created from it (at
// once, and queued for the real queue executor), their downloads,
// check-outs by the caller and by another member, states and deletion; an
// interface step that calls an EAI adapter (an outside system of its own
// process) and is completed by the adapter's report; the folder check-out
// the folder service serves (on a folder of type 'M'). One row per entry
// call.
TEST_F(ClientCommandsTest, EngineAndFolderEntries) {
  const std::string key = Login("qzcc_ann", "ann-pw");
  ASSERT_FALSE(key.empty()) << Output();
  const std::string bobKey = Login("qzcc_bob", "bob-pw");
  ASSERT_FALSE(bobKey.empty()) << Output();
  const std::string s = std::string("'") + kServerID + "'";
  // Each folder has a part to play: 7801 takes the instances, 7802 is the archive, 7803 takes the
  // definitions and 7804 the global variable. 7805, 7806 and 7808 are the targets of the three
  // moves, and 7807 carries a project id for the definition added to a project.
  for (const auto& [f, type] :
       {std::pair{7801, "I"}, std::pair{7802, "S"}, std::pair{7803, "D"}, std::pair{7804, "M"}, std::pair{7805, "I"},
        std::pair{7806, "D"}, std::pair{7807, "D"}, std::pair{7808, "M"}}) {
    // 7807 is a folder of a project.
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " +
         std::to_string(f) + ", '" + type + "', 'N', 'cc" + std::to_string(f) + "', " + (f == 7807 ? "7807" : "0") +
         ")");
    // Ann and Bob are both manager and member of every folder, with all 28 low bits of the rights
    // set (0xFFFFFFF is 268435455). Refusals in this test therefore come from check-outs and
    // states, not from folder rights.
    for (const char* m : {kAnn, kBob}) {
      Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " +
           std::to_string(f) + ", '" + m + "', 'U', " + std::to_string(0xFFFFFFFu) + ")");
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + std::to_string(f) +
           ", '" + m + "', 'U', " + std::to_string(0xFFFFFFFu) + ")");
    }
  }
  const std::string doc = dir_.file("def.xml"), flow = dir_.file("def.flow");
  // The smallest useful definition: start, one person step, end, joined by two transitions, with
  // Ann as the participant and a text variable "amount" of value 12. The three definitions after
  // it are made from this file by text replacement, so its spelling and spacing are part of what
  // they rely on.
  qztest::WriteFile(doc, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
                                     "  <ProcDef Name=\"Catalogue\" Urgent=\"F\" InstFldrID=\"7801\" "
                                     "ArchiveFldrID=\"7802\">\n"
                                     "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
                                     "    <ActDef ActDefSeq=\"2\" Name=\"Check\" Type=\"P\" TransType=\"N\"/>\n"
                                     "    <ActDef ActDefSeq=\"3\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
                                     "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" "
                                     "Type=\"N\" EvalOrder=\"1\"/>\n"
                                     "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" "
                                     "Type=\"N\" EvalOrder=\"1\"/>\n"
                                     "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"") +
                             kAnn +
                             "\"/>\n"
                             "    <RlvntDataDefList>\n"
                             "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"amount\" Scope=\"I\" "
                             "ValueType=\"S\" Value=\"12\"/>\n"
                             "    </RlvntDataDefList>\n  </ProcDef>\n</ProcessDefinition>\n");
  qztest::WriteFile(flow, "flow bytes");
  // A second definition: a second person step (4) between 2 and the end,
  // which may be rejected (option 2).
  const std::string twoSteps = dir_.file("two.xml");
  {
    std::string text = qztest::ReadFile(doc);
    // Replaces the first occurrence of a piece of the template. If the piece is not there, find
    // returns npos and replace throws, so an edit of the template that breaks a variant ends the
    // test at once instead of quietly testing the wrong definition.
    auto swap = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
    swap("Name=\"Catalogue\"", "Name=\"Recall\"");
    // Step 4 is put in front of step 3 in the file, but the path is set by the transitions: 2 now
    // leads to 4, and the added one leads from 4 to 3. An instance runs 1, 2, 4, 3, and Ann takes
    // part in both person steps.
    swap("<ActDef ActDefSeq=\"3\"",
         "<ActDef ActDefSeq=\"4\" Name=\"Review\" Type=\"P\" TransType=\"N\" ActInfo=\"2\"/>\n"
         "    <ActDef ActDefSeq=\"3\"");
    swap("FromNode=\"2\" ToNode=\"3\"", "FromNode=\"2\" ToNode=\"4\"");
    swap("<PrtcpDef ", std::string("<TransDef TransDefSeq=\"3\" Name=\"t3\" FromNode=\"4\" ToNode=\"3\" Type=\"N\" "
                                   "EvalOrder=\"1\"/>\n    <PrtcpDef ActDefSeq=\"4\" PrtcpDefSeq=\"2\" Type=\"U\" "
                                   "Prtcp=\"") +
                           kAnn + "\"/>\n    <PrtcpDef ");
    qztest::WriteFile(twoSteps, text);
  }
  // A third definition whose step 2 is an interface activity of an EAI
  // adapter (provider 170): its settings, with the schema of the values
  // the adapter reports, are the step's stored definition file; its
  // parameter fills the variable from the reported status.
  const std::string eaiDoc = dir_.file("eai.xml");
  {
    const std::string output =
        "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element name=\"parameters\">"
        "<xsd:complexType><xsd:sequence><xsd:element name=\"status\" type=\"xsd:string\"/></xsd:sequence>"
        "</xsd:complexType></xsd:element></xsd:schema>";
    // The schema is escaped twice. Here it becomes the value of the Parameters attribute, and the
    // finished text is escaped again below as the value of FileData1. Taking the definition apart
    // undoes one layer, reading the stored step settings the other.
    const std::string info = "<ActInfo><EAIInterface ServerName=\"cc-eai\" ServiceName=\"Check\" "
                             "CallbackAddress=\"http://127.0.0.1:1/callback\" Parameters=\"" +
                             qztest::XmlAttr("<inputparameters>" + output + "</inputparameters><outputparameters>" +
                                             output + "</outputparameters>") +
                             "\"/></ActInfo>";
    std::string text = qztest::ReadFile(doc);
    auto swap = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
    swap("Name=\"Catalogue\"", "Name=\"Interface\"");
    swap("Name=\"Check\" Type=\"P\" TransType=\"N\"/>",
         "Name=\"Check\" Type=\"I\" TransType=\"N\" ProviderID=\"170\" FileData1=\"" + qztest::XmlAttr(info) +
             "\"/>");
    // Binds the reported value to the variable: the element at parameters/status goes to relevant
    // data 1, "amount". This is why the adapter's report with the status "approved" is later found
    // as the value of that variable.
    swap("    <RlvntDataDefList>", "    <ParamDefList>\n      <ParamDef ActDefSeq=\"2\" ParamDefSeq=\"1\" "
                                 "InOutType=\"O\" RlvntDataDefSeq=\"1\" RlvntDataDefName=\"amount\" "
                                 "ToDataName=\"parameters/status\" DispOrder=\"1\"/>\n    </ParamDefList>\n"
                                 "    <RlvntDataDefList>");
    qztest::WriteFile(eaiDoc, text);
  }
  // The next operational version of the same definition.
  const std::string modDoc = dir_.file("mod.xml");
  {
    std::string text = qztest::ReadFile(doc);
    // A replacement of length 0 is an insertion, so the attribute is put in front of Urgent and
    // the rest of the definition stays the same. The file serves the modification row twice, as
    // definition and as change.
    text.replace(text.find("Urgent="), 0, "EnvType=\"O\" ");
    qztest::WriteFile(modDoc, text);
  }
  const char* k = key.c_str();
  const char* a = "127.0.0.1";
  // Declared outside the table so that the outside process started by one row still runs for a
  // later one. Its keys count on within that process: the first instance gets QZCCEAI-1, the
  // second QZCCEAI-2.
  std::unique_ptr<qztest::PeerProcess> eai;
  char rs[SA_PATH_SIZE] = "", x[SA_PATH_SIZE] = "", y[SA_PATH_SIZE] = "", holder[SA_ID_SIZE] = "";
  // The ids the server hands out, shared by the rows through capture by reference. proc is the
  // first instance, proc2 is started separately, proc3 is started through the queue, proc4 serves
  // participants and variables, and proc5 belongs to the definition with two person steps.
  unsigned long def = 0, def2 = 0, prjDef = 0, proc = 0, proc5 = 0, w5 = 0, w4 = 0, before = 0, queued = 0, witem = 0,
                proc2 = 0, proc3 = 0, proc4 = 0, eaiDef = 0, eaiProc = 0;
  // Participant rows of activity 2 of the fourth instance: Ann and Bob in
  // turn.
  auto prtcp = [&](int count) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i)
      rows.push_back({"SvrID", kServerID, "ProcID", std::to_string(proc4), "ActSeq", "2", "PrtcpSeq", "0", "Kind", "P",
                      "Type", "U", "AssignRule", "O", "Prtcp", i % 2 == 0 ? kAnn : kBob});
    return RowsFile("prtcp", rows);
  };
  // Creation without a start: the process id and no work-item file.
  auto createOnly = [&](const char* name, unsigned long* id) {
    rs[0] = 'x';
    rs[1] = '\0';
    const std::uint32_t rc = SACreateInstance(a, port_, key.c_str(), kAnn, 1, 1, kServerID, kServerID, def, name, 0, 0,
                                              "", 0, 0, 0, 7801, 7802, kAnn, "", "", "", 0, 1, nullptr, 0, nullptr,
                                              nullptr, nullptr, 0, nullptr, 'R', "", id, rs);
    EXPECT_STREQ(rs, "");
    return rc;
  };
  // The count comes back as text, ready to be compared with "0". Rows that need the number convert
  // it themselves.
  auto witems = [&](unsigned long id) {
    return qztest::One(conn_, "select count(*) from witem where svrid = " + s + " and procid = " + std::to_string(id));
  };
  auto itemState = [&](unsigned long id, unsigned long seq) {
    return qztest::One(conn_, "select state from witem where svrid = " + s + " and procid = " + std::to_string(id) +
                                  " and witemseq = " + std::to_string(seq));
  };
  // Completes one of Ann's items with none of the optional parts such as forms, attachments or
  // variables. The rows about recall and rejection use it three times and more, each time with the
  // item number they have just looked up.
  auto complete = [&](unsigned long id, unsigned long act, unsigned long seq) {
    return SAWitemCompleteSync(a, port_, key.c_str(), kAnn, 1, 1, kServerID, 0, 1, id, act, seq, 0, 1, nullptr, 0,
                               nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr,
                               0, nullptr);
  };
  char p7[7][SA_PATH_SIZE];
  // Removes a received file and empties the buffer. A later row that gets no path then finds an
  // empty text and not the name of a file already deleted, and calling it for an empty buffer does
  // nothing.
  auto gone = [](char* path) {
    if (path[0] != '\0') unlink(path);
    path[0] = '\0';
  };
  // One long sequence in which later rows live off earlier ones: a definition is added, checked
  // out, changed and published before an instance can be made of it; instances are used up by
  // completion, moves and purge. A new row has to stand after those whose ids and states it needs
  // and before those that delete them.
  const std::vector<Row> rows = {
      {"SAAddProcDef",
       [&] {
         return SAAddProcDef(a, port_, k, kAnn, kServerID, kServerID, 7803, nullptr, 'R', doc.c_str(), flow.c_str(), "",
                             0, nullptr, &def, rs);
       },
       0,
       [&] {
         EXPECT_GT(def, 0u);
         EXPECT_FALSE(qztest::ReadFile(rs).empty());
         gone(rs);
       }},
      {"SADownloadProcDef", [&] { return SADownloadProcDef(a, port_, k, kAnn, kServerID, def, 'O', def, 0, x, y); }, 0,
       [&] {
         const std::string xs = x, ys = y;
         // Both paths must share a stem: without the last four characters of the first and with
         // ".wgf" added, the second must result. The size is asserted first, because size() - 4 on
         // a shorter text would wrap round to a huge number.
         ASSERT_GT(xs.size(), 4u);
         EXPECT_EQ(ys, xs.substr(0, xs.size() - 4) + ".wgf");
         EXPECT_NE(qztest::ReadFile(xs).find("Catalogue"), std::string::npos);
         gone(x);
         gone(y);
       }},
      {"SACheckOutProcDef", [&] { return SACheckOutProcDef(a, port_, k, kAnn, kServerID, def, 'O', 'O', holder); }, 0},
      {"SACheckOutProcDef by another",
       [&] {
         // Being second to a check-out is no error in the code, which is 0; the holder's id in the
         // output tells that Ann has it. The buffer is emptied before the call, so the name cannot
         // be left over from the row before.
         holder[0] = '\0';
         return SACheckOutProcDef(a, port_, bobKey.c_str(), kBob, kServerID, def, 'O', 'O', holder);
       },
       0, [&] { EXPECT_STREQ(holder, kAnn); }},
      {"SAModifyProcDef",
       [&] {
         // Ann may do this because she holds the check-out from two rows above. The change is
         // stored as a further version with an id higher than def, while def stays the number
         // under which the definition is addressed from here on.
         unsigned long next = 0;
         const std::uint32_t rc = SAModifyProcDef(a, port_, k, kAnn, kServerID, kServerID, 7803, def, modDoc.c_str(),
                                                  flow.c_str(), modDoc.c_str(), "", 0, "", &next);
         EXPECT_GT(next, def);
         return rc;
       },
       0},
      {"SACheckOutProcDef, in", [&] { return SACheckOutProcDef(a, port_, k, kAnn, kServerID, def, 'O', 'I', holder); },
       0},
      {"SASetProcDefPublicationState",
       [&] { return SASetProcDefPublicationState(a, port_, k, kAnn, kServerID, def, 'P'); }, 0},
      {"SACheckConsistencyOfProcDef",
       [&] {
         // The list names one member who exists and one, QZCCM09999, for whom no row was made. The
         // server's answer is again a file, which has to mark the second.
         const std::string list = dir_.file("list.xml");
         qztest::WriteFile(list, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<List><Member ID=\"") +
                                     kAnn + "\"/><Member ID=\"QZCCM09999\"/></List>\n");
         return SACheckConsistencyOfProcDef(a, port_, k, kAnn, kServerID, list.c_str(), rs);
       },
       0,
       [&] {
         const std::string out = qztest::ReadFile(rs);
         EXPECT_NE(out.find("valid"), std::string::npos) << out;
         EXPECT_NE(out.find("invalid"), std::string::npos) << out;
         gone(rs);
       }},
      {"SAAddProcDef in a project folder",
       [&] {
         // A definition in the project folder 7807. The next two rows need both kinds: setting the
         // latest version works for this one and is refused for def, which lives in an ordinary
         // folder as an operational version.
         return SAAddProcDef(a, port_, k, kAnn, kServerID, kServerID, 7807, nullptr, 'R', doc.c_str(), flow.c_str(), "",
                             0, nullptr, &prjDef, rs);
       },
       0, [&] { gone(rs); }},
      {"SASetLastestProcDef",
       [&] { return SASetLastestProcDef(a, port_, k, kAnn, kServerID, prjDef, prjDef); }, 0},
      {"SASetLastestProcDef, an operational version",
       [&] { return SASetLastestProcDef(a, port_, k, kAnn, kServerID, def, def); }, QZ_ERROR_INVALID_MSGID},
      {"SACreateInstance",
       [&] {
         // Started at once, so the answer brings a file with the new work items. This instance is
         // the one the following rows download, check out, reassign, complete and change, until it
         // is deleted near the end.
         return SACreateInstance(a, port_, k, kAnn, 1, 1, kServerID, kServerID, def, "cc one", 0, 0, "", 0, 0, 0, 7801,
                                 7802, kAnn, "", "", "", 1, 1, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 'R',
                                 "QZWorkitems", &proc, rs);
       },
       0,
       [&] {
         EXPECT_GT(proc, 0u);
         EXPECT_FALSE(qztest::ReadFile(rs).empty());
         gone(rs);
       }},
      {"SAGetWorkitemInfoEx",
       [&] {
         // The call fills seven paths, one for each part of the work item. Which of them stay
         // empty depends on the instance, so the check removes those that name a file and asserts
         // nothing about the others.
         return SAGetWorkitemInfoEx(a, port_, k, kAnn, proc, 1, 0, 0, p7[0], p7[1], p7[2], p7[3], p7[4], p7[5], p7[6]);
       },
       0,
       [&] {
         for (char* p : p7) gone(p);
       }},
      {"SAGetRelevantDataValue",
       [&] {
         // Type and value are local, so they are compared inside the call, and only if it
         // succeeded. The value 12 was never written by the test itself: it has come from the
         // definition into the instance.
         char type = 0, value[SA_VALUE_SIZE] = "";
         const std::uint32_t rc =
             SAGetRelevantDataValue(a, port_, k, kAnn, kServerID, proc, "I", "amount", "", &type, value);
         if (rc == 0) {
           EXPECT_EQ(type, 'S');
           EXPECT_STREQ(value, "12");
         }
         return rc;
       },
       0},
      {"SADownloadProcInstance", [&] { return SADownloadProcInstance(a, port_, k, kAnn, kServerID, proc, 0, 0, x, y); },
       0,
       [&] {
         const std::string xs = x, ys = y;
         ASSERT_GT(xs.size(), 4u);
         EXPECT_EQ(ys, xs.substr(0, xs.size() - 4) + ".wgf");
         gone(x);
         gone(y);
       }},
      {"SACheckOutProcInstance",
       [&] { return SACheckOutProcInstance(a, port_, k, kAnn, kServerID, proc, 'O', holder); }, 0},
      {"SACheckOutProcInstance by another",
       [&] {
         holder[0] = '\0';
         return SACheckOutProcInstance(a, port_, bobKey.c_str(), kBob, kServerID, proc, 'O', holder);
       },
       0, [&] { EXPECT_STREQ(holder, kAnn); }},
      {"SACheckOutProcInstance, in",
       [&] { return SACheckOutProcInstance(a, port_, k, kAnn, kServerID, proc, 'I', holder); }, 0},
      {"SACheckOutWitem", [&] { return SACheckOutWitem(a, port_, k, kAnn, kServerID, proc, 1, 'O', holder); }, 0},
      {"SACheckOutWitem by another",
       [&] {
         holder[0] = '\0';
         return SACheckOutWitem(a, port_, bobKey.c_str(), kBob, kServerID, proc, 1, 'O', holder);
       },
       0, [&] { EXPECT_STREQ(holder, kAnn); }},
      {"SAGetWorkitemCheckOutUser",
       [&] { return SAGetWorkitemCheckOutUser(a, port_, k, kAnn, kServerID, proc, 1, 'R', "QZCheckOutUsers", rs); }, 0,
       [&] { gone(rs); }},
      {"SACheckOutWitem, in", [&] { return SACheckOutWitem(a, port_, k, kAnn, kServerID, proc, 1, 'I', holder); }, 0},
      {"SAReassignWitem", [&] { return SAReassignWitem(a, port_, k, kAnn, kServerID, proc, 2, 1, kBob); }, 0,
       [&] {
         // max over no rows gives an empty text, on which stoul would throw. The leading "0" turns
         // that into 0, and leaves real numbers alone: "0" + "7" is "07", read as 7. The
         // expectation after it then reports the absent item instead of an exception.
         witem = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                         " and procid = " + std::to_string(proc) + " and prtcp = '" +
                                                         kBob + "'"));
         EXPECT_GT(witem, 0u);
       }},
      {"SACheckOutWitem by the new holder",
       [&] { return SACheckOutWitem(a, port_, bobKey.c_str(), kBob, kServerID, proc, witem, 'O', holder); }, 0},
      {"SAWitemCompleteSync",
       [&] {
         // Bob completes what was reassigned to him, with the item number of his own row. He had
         // to check it out first, in the row above.
         return SAWitemCompleteSync(a, port_, bobKey.c_str(), kBob, 1, 1, kServerID, 0, 1, proc, 2, witem, 0, 0,
                                    nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, "", nullptr, 0, nullptr);
       },
       0},
      // A definition with a second person step: the completion of the first
      // leaves an item that nobody has started, so it can be recalled.
      {"SAAddProcDef with a second step",
       [&] {
         return SAAddProcDef(a, port_, k, kAnn, kServerID, kServerID, 7803, nullptr, 'R', twoSteps.c_str(),
                             flow.c_str(), "", 0, nullptr, &def2, rs);
       },
       0, [&] { gone(rs); }},
      {"SASetProcDefPublicationState of the second",
       [&] { return SASetProcDefPublicationState(a, port_, k, kAnn, kServerID, def2, 'P'); }, 0},
      {"SACreateInstance of the second",
       [&] {
         return SACreateInstance(a, port_, k, kAnn, 1, 1, kServerID, kServerID, def2, "cc five", 0, 0, "", 0, 0, 0,
                                 7801, 7802, kAnn, "", "", "", 1, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                 'R', "", &proc5, rs);
       },
       0},
      {"SAWitemCompleteSync, completed",
       [&] {
         // Looks up the item of step 2 when the row runs, as proc5 is known only then. After the
         // completion that item is in state C and step 4 has an item in state I, still unstarted,
         // which is the condition for the recall that follows.
         w5 = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                         " and procid = " + std::to_string(proc5) + " and actseq = 2"));
         // Completion mode 1 completes the item; any other mode only saves.
         return complete(proc5, 2, w5);
       },
       0,
       [&] {
         EXPECT_EQ(itemState(proc5, w5), "C");
         EXPECT_EQ(qztest::One(conn_, "select state from witem where svrid = " + s + " and procid = " +
                                          std::to_string(proc5) + " and actseq = 4"),
                   "I");
       }},
      {"SARecallWorkitem", [&] { return SARecallWorkitem(a, port_, k, kAnn, kServerID, proc5, 2, w5); }, 0,
       [&] {
         // The recall reverses both effects: the completed item is open again and the item of the
         // next step is withdrawn with state L. The row after this one recalls the same item again
         // and is refused, because it is no longer completed.
         EXPECT_EQ(itemState(proc5, w5), "I");
         EXPECT_EQ(qztest::One(conn_, "select state from witem where svrid = " + s + " and procid = " +
                                          std::to_string(proc5) + " and actseq = 4"),
                   "L");
       }},
      {"SARecallWorkitem, not completed",
       [&] { return SARecallWorkitem(a, port_, k, kAnn, kServerID, proc5, 2, w5); },
       QZ_ERROR_CANT_RECALL_NOTCOMPETED_WITEM},
      {"SAWitemCompleteSync, again", [&] { return complete(proc5, 2, w5); }, 0},
      {"SARejectWorkitem",
       [&] {
         w4 = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                      " and procid = " + std::to_string(proc5) +
                                                      " and actseq = 4 and state = 'I'"));
         return SARejectWorkitem(a, port_, k, kAnn, 1, 1, kServerID, proc5, 4, w4, nullptr, 0, nullptr, nullptr,
                                 nullptr, 0, nullptr, nullptr, nullptr);
       },
       0,
       [&] {
         // The rejected item ends in state J and the step before gets an open item again, whose
         // number is stored for the completion two rows on. Rejecting the same item a second time
         // is refused in the next row.
         EXPECT_EQ(itemState(proc5, w4), "J");
         w5 = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                      " and procid = " + std::to_string(proc5) +
                                                      " and actseq = 2 and state = 'I'"));
         EXPECT_GT(w5, 0u);
       }},
      {"SARejectWorkitem, rejected already",
       [&] {
         return SARejectWorkitem(a, port_, k, kAnn, 1, 1, kServerID, proc5, 4, w4, nullptr, 0, nullptr, nullptr,
                                 nullptr, 0, nullptr, nullptr, nullptr);
       },
       QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE},
      {"SAWitemCompleteSync after the rejection", [&] { return complete(proc5, 2, w5); }, 0},
      {"SAWitemCompleteSync, the last step",
       [&] {
         // By now step 4 has had a withdrawn, a rejected and a new item. The new one is the one in
         // state I. Completing it leads to the end, so the process itself goes to state C and can
         // no longer be recalled from.
         w5 = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                         " and procid = " + std::to_string(proc5) +
                                                         " and actseq = 4 and state = 'I'"));
         return complete(proc5, 4, w5);
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select state from procs where svrid = " + s +
                                          " and procid = " + std::to_string(proc5)),
                   "C");
       }},
      // The instance finished with that completion: its item stays completed.
      {"SARecallWorkitem, instance finished",
       [&] { return SARecallWorkitem(a, port_, k, kAnn, kServerID, proc5, 4, w5); },
       QZ_ERROR_ALREADY_FINISHED_PROCESS, [&] { EXPECT_EQ(itemState(proc5, w5), "C"); }},
      {"SAModifyWitemByRS",
       [&] {
         // The file is made inside the call, because it copies the stored row as it is at that
         // moment and changes the priority alone. witem still names Bob's item of the first
         // instance. The next two rows do the same for the activity and for the process.
         const std::string file = ChangedFile("witem", "svrid = " + s + " and procid = " + std::to_string(proc) +
                                                           " and witemseq = " + std::to_string(witem),
                                              {{"Priority", "3"}});
         return SAModifyWitemByRS(a, port_, k, kAnn, kServerID, proc, file.c_str());
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select priority from witem where svrid = " + s + " and procid = " +
                                          std::to_string(proc) + " and witemseq = " + std::to_string(witem)),
                   "3");
       }},
      {"SAModifyActByRS",
       [&] {
         const std::string file =
             ChangedFile("act", "svrid = " + s + " and procid = " + std::to_string(proc) + " and actseq = 2",
                         {{"Dscpt", "cc act"}});
         return SAModifyActByRS(a, port_, k, kAnn, kServerID, proc, file.c_str());
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select dscpt from act where svrid = " + s +
                                          " and procid = " + std::to_string(proc) + " and actseq = 2"),
                   "cc act");
       }},
      {"SAModifyProcByRS",
       [&] {
         const std::string file =
             ChangedFile("procs", "svrid = " + s + " and procid = " + std::to_string(proc), {{"Dscpt", "cc proc"}});
         return SAModifyProcByRS(a, port_, k, kAnn, kServerID, proc, file.c_str());
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select dscpt from procs where svrid = " + s + " and procid = " +
                                          std::to_string(proc)),
                   "cc proc");
       }},
      // An item whose queued completion never ran is free again.
      {"SARecoverWorkitem",
       [&] {
         // Sets the mark of a queued completion directly in the table, so that the situation
         // arises without queueing anything. Recovery must clear it; the repeated call in the next
         // row finds no mark and is refused.
         Exec("update witem set onasync = 'T' where svrid = " + s + " and procid = " + std::to_string(proc) +
              " and witemseq = " + std::to_string(witem));
         // Bob holds the item's check-out.
         return SARecoverWorkitem(a, port_, bobKey.c_str(), kBob, kServerID, proc, 2, witem);
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select onasync from witem where svrid = " + s + " and procid = " +
                                          std::to_string(proc) + " and witemseq = " + std::to_string(witem)),
                   "F");
       }},
      {"SARecoverWorkitem, nothing queued",
       [&] { return SARecoverWorkitem(a, port_, bobKey.c_str(), kBob, kServerID, proc, 2, witem); },
       QZ_ERROR_ALREADY_PROCESS_WITEM},
      {"SARecreateWitem",
       [&] {
         // The number of items before the call is kept in a shared variable, since the comparison
         // takes place in the check. More items afterwards is enough; how many the step gets is
         // left open.
         before = std::stoul(witems(proc));
         return SARecreateWitem(a, port_, k, kAnn, kServerID, proc, 2);
       },
       0, [&] { EXPECT_GT(std::stoul(witems(proc)), before); }},
      {"SACreateInstance without a start", [&] { return createOnly("cc two", &proc2); }, 0,
       [&] { EXPECT_EQ(witems(proc2), "0"); }},
      {"SAStartInstance",
       [&] {
         // The start command takes the instance as text, with a letter that says which kind of id
         // it is. The items that createOnly did not make must exist now, and their file must
         // arrive.
         const std::string id = std::to_string(proc2);
         return SAStartInstance(a, port_, k, kAnn, kServerID, id.c_str(), 'P', "", 1, 'R', "QZWorkitems", rs);
       },
       0,
       [&] {
         EXPECT_FALSE(qztest::ReadFile(rs).empty());
         gone(rs);
         EXPECT_NE(witems(proc2), "0");
       }},
      {"SAGetRelevantDataFile, no file",
       [&] {
         // The variable is a text and has no file, which is a success with an empty path. The old
         // content "old" proves that the call cleared the buffer.
         std::strcpy(x, "old");
         return SAGetRelevantDataFile(a, port_, k, kAnn, kServerID, proc2, "I", "amount", "", x);
       },
       0, [&] { EXPECT_STREQ(x, ""); }},
      {"SAMoveProcInstance, one of two",
       [&] {
         // Two objects are sent, the second with an id that does not exist. The command reports
         // failure as a whole and still moves what it can: one object is handed back, and it is
         // the real instance. That instance lies in folder 7805 from here on, where the purge near
         // the end finds it.
         VY_PRJOBJ items[2] = {};
         for (VY_PRJOBJ& o : items) {
           std::strcpy(o.szSvrID, kServerID);
           std::strcpy(o.szFldrSvrID, kServerID);
           o.ulFldrID = 7801;
         }
         items[0].ulItemID = static_cast<uint32_t>(proc2);
         items[1].ulItemID = 99999999;
         VY_PRJOBJ* moved = nullptr;
         unsigned long n = 0;
         const std::uint32_t rc = SAMoveProcInstance(a, port_, k, kAnn, 'I', kServerID, 7805, items, 2, &moved, &n);
         EXPECT_EQ(n, 1u);
         if (n == 1) {
           EXPECT_EQ(moved[0].ulItemID, proc2);
         }
         VyFree(moved);
         return rc;
       },
       QZ_ERROR_ITEM_MOVE_NOT_SUCCESS},
      {"SACreateInstance for a queued start", [&] { return createOnly("cc three", &proc3); }, 0},
      {"SAStartInstanceAsync",
       [&] {
         const std::string id = std::to_string(proc3);
         return SAStartInstanceAsync(a, port_, k, kAnn, kServerID, id.c_str(), 'P', "", 'R', "");
       },
       0,
       [&] {
         // The asynchronous start has only put a file into the queue. Running the executor here,
         // in the test's own time, makes the effect visible without waiting; an empty report would
         // mean that it found nothing to do.
         const std::string ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
         EXPECT_NE(ran, "") << qztest::ReadFile(dir_.file("queuex.out"));
         EXPECT_NE(witems(proc3), "0") << ran << qztest::ReadFile(dir_.file("queuex.out"));
       }},
      {"SACopyProcessInstance",
       [&] {
         unsigned long copy = 0;
         const std::uint32_t rc =
             SACopyProcessInstance(a, port_, k, kAnn, kServerID, proc2, nullptr, nullptr, 0, &copy);
         EXPECT_GT(copy, proc2);
         return rc;
       },
       0},
      {"SACheckOutWitem of the second instance",
       [&] {
         // witem changes its meaning from here on: it is now the newest item of the second
         // instance, and later that of the fourth. Rows about the first instance that use it have
         // to stand above this one.
         witem = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                         " and procid = " + std::to_string(proc2)));
         return SACheckOutWitem(a, port_, k, kAnn, kServerID, proc2, witem, 'O', holder);
       },
       0},
      {"SAWitemCompleteAsync",
       [&] {
         return SAWitemCompleteAsync(a, port_, k, kAnn, 1, 1, kServerID, 0, 1, proc2, 2, witem, 0, 0, nullptr, 0,
                                     nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "",
                                     nullptr, 0, nullptr);
       },
       0,
       [&] {
         // The executor's report has to contain a result of 0 between blanks, so here the queued
         // command must have succeeded and not merely have been picked up. The executor's own
         // output is added to the message for the case that it did not.
         const std::string ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
         EXPECT_NE(ran.find(" 0 "), std::string::npos) << ran << qztest::ReadFile(dir_.file("queuex.out"));
       }},
      {"SAActivityComplete",
       [&] { return SAActivityComplete(a, port_, k, kAnn, kServerID, proc3, 2, 0, nullptr, 0, nullptr, nullptr); }, 0},
      // The multi-server commands come from a peer server's login only.
      {"SAMultiSetDeadMarkActByWT, not a peer",
       [&] { return SAMultiSetDeadMarkActByWT(a, port_, k, kAnn, kServerID, proc3, 2); }, QZ_UNAUTHORIZED_ACCESS},
      {"SARecreateWitem, instance finished", [&] { return SARecreateWitem(a, port_, k, kAnn, kServerID, proc3, 2); },
       QZ_ERROR_ALREADY_FINISHED_PROCESS},
      {"SACreateInstance for participants and variables",
       [&] {
         return SACreateInstance(a, port_, k, kAnn, 1, 1, kServerID, kServerID, def, "cc four", 0, 0, "", 0, 0, 0, 7801,
                                 7802, kAnn, "", "", "", 1, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 'R',
                                 "", &proc4, rs);
       },
       0},
      {"SAResetParticipant",
       [&] {
         // The participants of the step are replaced by two rows, and the server returns the
         // sequence numbers it gave them as an array of the library's, freed here. The stored
         // count of 2 shows that the participant from the definition was replaced and not added
         // to.
         unsigned long n = 0, *seqs = nullptr;
         const std::string file = prtcp(2);
         const std::uint32_t rc = SAResetParticipant(a, port_, k, kAnn, kServerID, proc4, 2, file.c_str(), &n, &seqs);
         EXPECT_EQ(n, 2u);
         VyFree(seqs);
         return rc;
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select count(*) from prtcp where svrid = " + s +
                                          " and procid = " + std::to_string(proc4) + " and actseq = 2"),
                   "2");
       }},
      {"SAUpdateParticipant",
       [&] {
         // The argument 'A' is stored with the activity as its completion option, and that is what
         // the check reads; the one participant row is only the occasion for the call.
         const std::string file = prtcp(1);
         return SAUpdateParticipant(a, port_, k, kAnn, kServerID, proc4, 2, 'A', 0, file.c_str());
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select cmpltopt from act where svrid = " + s +
                                          " and procid = " + std::to_string(proc4) + " and actseq = 2"),
                   "A");
       }},
      {"SAUpdateRelevantData",
       [&] {
         unsigned long n = 0, *seqs = nullptr;
         // A row without server and process id: the instance is named by the call itself. The
         // variable is new, so the server returns one sequence number, and reading it back through
         // the value command shows it under its name.
         const std::string file =
             RowsFile("rlvntdata", {{"RlvntDataName", "first", "Scope", "I", "ValueType", "S", "Value", "one"}});
         const std::uint32_t rc =
             SAUpdateRelevantData(a, port_, k, kAnn, kServerID, proc4, file.c_str(), 0, nullptr, &n, &seqs);
         EXPECT_EQ(n, 1u);
         VyFree(seqs);
         return rc;
       },
       0,
       [&] {
         char type = 0, value[SA_VALUE_SIZE] = "";
         EXPECT_EQ(SAGetRelevantDataValue(a, port_, k, kAnn, kServerID, proc4, "I", "first", "", &type, value), 0u);
         EXPECT_STREQ(value, "one");
       }},
      {"SASetStartWitem",
       [&] {
         witem = std::stoul("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                         " and procid = " + std::to_string(proc4)));
         return SASetStartWitem(a, port_, k, kAnn, kServerID, proc4, 2, witem);
       },
       0},
      {"SACheckOutWitemApp",
       [&] {
         // The application row is written straight into the table, because the definition has no
         // application. Its map id 51 is what the check-out and check-in rows after it name.
         Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, mapid) values (" + s + ", " +
              std::to_string(proc4) + ", " + std::to_string(witem) + ", 1, 2, 51)");
         holder[0] = 'x';
         return SACheckOutWitemApp(a, port_, k, kAnn, kServerID, proc4, 2, witem, 1, 51, 'O', holder);
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select prtcp from appcheckout where svrid = " + s +
                                          " and procid = " + std::to_string(proc4) + " and mapid = 51"),
                   kAnn);
       }},
      {"SACheckOutWitemApp by another",
       [&] {
         holder[0] = '\0';
         return SACheckOutWitemApp(a, port_, bobKey.c_str(), kBob, kServerID, proc4, 2, witem, 1, 51, 'O', holder);
       },
       0, [&] { EXPECT_STREQ(holder, kAnn); }},
      {"SACheckOutWitemApp, in",
       [&] { return SACheckOutWitemApp(a, port_, k, kAnn, kServerID, proc4, 2, witem, 1, 51, 'I', holder); }, 0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select count(*) from appcheckout where svrid = " + s +
                                          " and procid = " + std::to_string(proc4)),
                   "0");
       }},
      {"SAModifyComment",
       [&] {
         // Sequence 0 marks the comment as new. It hangs on the work item through its WitemSeq,
         // and the command gets the same item number as an argument.
         const std::string file =
             RowsFile("cmnt", {{"SvrID", kServerID, "ProcID", std::to_string(proc4), "CmntSeq", "0", "WitemSeq",
                                std::to_string(witem), "GetType", "C", "Contents", "looks fine"}});
         return SAModifyComment(a, port_, k, kAnn, kServerID, proc4, witem, file.c_str());
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select contents from cmnt where svrid = " + s +
                                          " and procid = " + std::to_string(proc4)),
                   "looks fine");
       }},
      {"SAUpdateAttachments",
       [&] {
         const std::string file =
             RowsFile("attach", {{"SvrID", kServerID, "ProcID", std::to_string(proc4), "AttachSeq", "0", "MapID", "41",
                                  "Type", "F", "ActSeq", "2", "DispName", "note", "FileName", "note.txt"}});
         // The file goes by the map id of its row.
         char names[SA_PATH_ENTRY] = "";
         const std::string body = dir_.file("note.txt");
         qztest::WriteFile(body, "a note");
         // One uploaded file in one path slot, paired through the id list with the row whose MapID
         // is 41. The row and the file arrive separately, and this number is what joins them.
         std::strcpy(names, body.c_str());
         const unsigned long ids[] = {41};
         return SAUpdateAttachments(a, port_, k, kAnn, 1, 1, kServerID, proc4, 2, file.c_str(), 1, ids, names);
       },
       0,
       [&] {
         // A new row takes the server's own map id.
         EXPECT_EQ(qztest::One(conn_, "select type || ':' || dispname from attach where svrid = " + s +
                                          " and procid = " + std::to_string(proc4)),
                   "F:note");
       }},
      {"SAUpdateGlobalRelevantData",
       [&] {
         // A global variable in folder 7804, written directly so that the following command has
         // something to change. The same variable serves the move after it; neither belongs to a
         // process, which is why the process id in the call is 0.
         Exec("insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid) values (" + s +
              ", 7899, 'ccglobal', 'S', 'g1', 7804)");
         const std::string file =
             ChangedFile("grlvntdata", "svrid = " + s + " and grlvntdataid = 7899", {{"Value", "g2"}});
         return SAUpdateGlobalRelevantData(a, port_, k, kAnn, kServerID, 0, file.c_str(), 0, nullptr, rs);
       },
       0,
       [&] {
         EXPECT_FALSE(qztest::ReadFile(rs).empty());
         gone(rs);
         char type = 0, value[SA_VALUE_SIZE] = "";
         EXPECT_EQ(SAGetGlobalRelevantDataValue(a, port_, k, kAnn, kServerID, "ccglobal", "", &type, value), 0u);
         EXPECT_STREQ(value, "g2");
       }},
      {"SAMoveGlobalVariable",
       [&] {
         VY_PRJOBJ items[1] = {};
         for (VY_PRJOBJ& o : items) {
           std::strcpy(o.szSvrID, kServerID);
           std::strcpy(o.szFldrSvrID, kServerID);
           o.ulFldrID = 7804;
         }
         items[0].ulItemID = 7899;
         VY_PRJOBJ* moved = nullptr;
         unsigned long n = 0;
         // The counterpart of the two partly failing moves: one existing object, so the code is 0
         // and the object handed back is the one sent. The check reads the new folder from the
         // table itself.
         const std::uint32_t rc = SAMoveGlobalVariable(a, port_, k, kAnn, 'M', kServerID, 7808, items, 1, &moved, &n);
         EXPECT_EQ(n, 1u);
         if (n == 1) {
           EXPECT_EQ(moved[0].ulItemID, 7899u);
         }
         VyFree(moved);
         return rc;
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select fldrid from grlvntdata where svrid = " + s + " and grlvntdataid = 7899"),
                   "7808");
       }},
      {"SAGetGlobalRelevantDataValue, unknown name",
       [&] {
         // The value buffer starts as "kept" and must still hold it: an unknown name is an error
         // that leaves the caller's buffer alone. That differs from the variable without a file
         // above, where the call succeeds and empties the path.
         char type = 'x', value[SA_VALUE_SIZE] = "kept";
         const std::uint32_t rc =
             SAGetGlobalRelevantDataValue(a, port_, k, kAnn, kServerID, "nobody", "", &type, value);
         EXPECT_STREQ(value, "kept");
         return rc;
       },
       QZ_ERROR_NOT_FOUND_RLVNTDATA},
      {"SAActivityCompleteByOtherSystem, unknown callback",
       [&] {
         return SAActivityCompleteByOtherSystem(a, port_, k, kAnn, kServerID, 1, "QZCCNOCALL", 0, "", nullptr, 1,
                                                "amount", "13");
       },
       QZ_ERROR_INVALID_PROVIDERID},
      // The server looks for an unknown callback no longer than its setting
      // (none here).
      {"SAActivityCompleteByEAI, unknown callback",
       [&] { return SAActivityCompleteByEAI(a, port_, k, kAnn, kServerID, 1, "QZCCNOCALL", "<Response/>"); },
       QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY},
      // The adapter the step calls is an outside system of its own process,
      // reached with the account of its entry; the call leaves the callback
      // row of the key it answered.
      {"SACreateInstance with an interface step",
       [&] {
         const std::string portFile = dir_.file("eai.port");
         // Starts the outside system as a process of its own, which writes its port to a file. It
         // is given the account to expect and the beginning of the keys it answers with. The entry
         // in va_svr below has to carry the same name as the definition, the same account and this
         // port.
         eai = std::make_unique<qztest::PeerProcess>(
             "outside_system",
             std::vector<std::string>{portFile, dir_.file("eai.req"), "cc-eai-login", "cc-eai-pw", "QZCCEAI-"},
             portFile);
         EXPECT_NE(eai->port(), 0);
         // The password of the entry is stored enciphered, so this process has to use the same key
         // as the server. Without the key file set here the server could not read what
         // EncryptLongString produced.
         QZSetCipherKeyFile(dir_.file("dat/qzcipher.key").c_str());
         char cipher[QZ_CRYPT_TEXT_SIZE] = "";
         EXPECT_EQ(EncryptLongString("cc-eai-pw", cipher), 0u);
         Exec("insert into va_svr (svrid, name, svctype, url, loginid, passwd) values ('QZCCVA0001', 'cc-eai', 'EAI', "
              "'http://127.0.0.1:" + std::to_string(eai->port()) + "/eai', 'cc-eai-login', '" + cipher + "')");
         EXPECT_EQ(SAAddProcDef(a, port_, k, kAnn, kServerID, kServerID, 7803, nullptr, 'R', eaiDoc.c_str(),
                                flow.c_str(), "", 0, nullptr, &eaiDef, rs),
                   0u);
         gone(rs);
         EXPECT_EQ(SASetProcDefPublicationState(a, port_, k, kAnn, kServerID, eaiDef, 'P'), 0u);
         return SACreateInstance(a, port_, k, kAnn, 1, 1, kServerID, kServerID, eaiDef, "cc eai", 0, 0, "", 0, 0, 0,
                                 7801, 7802, kAnn, "", "", "", 1, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                 'R', "", &eaiProc, rs);
       },
       0,
       [&] {
         const std::string where = " where svrid = " + s + " and procid = " + std::to_string(eaiProc);
         // The step waits in state R after the adapter was called, and the callback row holds the
         // key the adapter gave in its answer, here the first one. Provider and key together are
         // what the report in the next row has to name.
         EXPECT_EQ(qztest::One(conn_, "select state from act" + where + " and actseq = 2"), "R");
         EXPECT_EQ(qztest::One(conn_, "select providerid || ':' || callbackid from cbdata" + where), "170:QZCCEAI-1");
       }},
      {"SAActivityCompleteByEAI",
       [&] {
         // The report is XML in which status matches the schema stored with the step, so its text
         // ends up in "amount". The callback row is used up, and because nothing but the end
         // follows the step, the process is completed too.
         return SAActivityCompleteByEAI(a, port_, k, kAnn, kServerID, 170, "QZCCEAI-1",
                                        "<r><status>approved</status></r>");
       },
       0,
       [&] {
         const std::string where = " where svrid = " + s + " and procid = " + std::to_string(eaiProc);
         EXPECT_EQ(qztest::One(conn_, "select state from act" + where + " and actseq = 2"), "C");
         EXPECT_EQ(qztest::One(conn_, "select value from rlvntdata" + where + " and rlvntdataname = 'amount'"),
                   "approved");
         EXPECT_EQ(qztest::One(conn_, "select count(*) from cbdata" + where), "0");
         EXPECT_EQ(qztest::One(conn_, "select state from procs" + where), "C");
       }},
      // A second instance waits on the adapter's next key; its report
      // arrives through the session facade (96262) and completes the step.
      {"CompleteActivityEAI on a waiting step",
       [&] {
         unsigned long waiting = 0;
         EXPECT_EQ(SACreateInstance(a, port_, k, kAnn, 1, 1, kServerID, kServerID, eaiDef, "cc eai 2", 0, 0, "", 0, 0,
                                    0, 7801, 7802, kAnn, "", "", "", 1, 0, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                    nullptr, 'R', "", &waiting, rs),
                   0u);
         gone(rs);
         // eaiProc is set to the second instance, so that the check below reads its rows and not
         // those of the finished first one.
         eaiProc = waiting;
         const std::string where = " where svrid = " + s + " and procid = " + std::to_string(eaiProc);
         EXPECT_EQ(qztest::One(conn_, "select state from act" + where + " and actseq = 2"), "R");
         EXPECT_EQ(qztest::One(conn_, "select providerid || ':' || callbackid from cbdata" + where), "170:QZCCEAI-2");
         std::string session;
         EXPECT_FALSE(Login("qzcc_ann", "ann-pw", &session).empty());
         // The facade chooses its transport by this setting, and 1 is TCP. The report goes in with
         // a session text, not with a bare key as in the commands above, which is why Ann logs in
         // again here.
         SetProtocol(1);
         CQZSession facade;
         return static_cast<std::uint32_t>(
             facade.CompleteActivityEAI(session.c_str(), 170, "QZCCEAI-2", "<r><status>declined</status></r>"));
       },
       0,
       [&] {
         const std::string where = " where svrid = " + s + " and procid = " + std::to_string(eaiProc);
         EXPECT_EQ(qztest::One(conn_, "select state from act" + where + " and actseq = 2"), "C");
         EXPECT_EQ(qztest::One(conn_, "select value from rlvntdata" + where + " and rlvntdataname = 'amount'"),
                   "declined");
         EXPECT_EQ(qztest::One(conn_, "select count(*) from cbdata" + where), "0");
       }},
      {"SAGetGlobalRelevantDataFile, unknown name",
       [&] {
         std::strcpy(x, "kept");
         const std::uint32_t rc = SAGetGlobalRelevantDataFile(a, port_, k, kAnn, kServerID, "nobody", "", x);
         EXPECT_STREQ(x, "kept");
         return rc;
       },
       QZ_ERROR_NOT_FOUND_RLVNTDATA},
      {"SAModifyProcInstance",
       [&] {
         // An instance can be changed only by the one who holds it, so the row checks it out,
         // changes it and, in its check, gives it back. The change file marks one participant row
         // with M and names it by a sequence number read just before, as earlier rows have
         // replaced the participants.
         EXPECT_EQ(SACheckOutProcInstance(a, port_, k, kAnn, kServerID, proc4, 'O', holder), 0u);
         const std::string def4 = dir_.file("inst.xml"), mod4 = dir_.file("instmod.xml");
         qztest::WriteFile(def4, "<ProcDef/>");
         const std::string seq = qztest::One(conn_, "select min(prtcpseq) from prtcp where svrid = " + s +
                                                        " and procid = " + std::to_string(proc4) + " and actseq = 2");
         qztest::WriteFile(mod4, "<Mod><Prtcp RecDirty=\"M\" ActSeq=\"2\" PrtcpSeq=\"" + seq +
                                     "\" PrtcpName=\"new\"/></Mod>");
         // The revision number before the change is kept in the shared variable. It has to be
         // higher afterwards, and the participant must carry the new name; together they show that
         // the change file was applied and counted as a revision.
         before = std::stoul("0" + qztest::One(conn_, "select revisionid from procs where svrid = " + s +
                                                          " and procid = " + std::to_string(proc4)));
         std::strcpy(rs, "x");
         return SAModifyProcInstance(a, port_, k, kAnn, kServerID, proc4, def4.c_str(), flow.c_str(), mod4.c_str(), "",
                                     "", 0, "", rs);
       },
       0,
       [&] {
         EXPECT_GT(std::stoul("0" + qztest::One(conn_, "select revisionid from procs where svrid = " + s +
                                                           " and procid = " + std::to_string(proc4))),
                   before);
         EXPECT_EQ(qztest::One(conn_, "select min(prtcpname) from prtcp where svrid = " + s +
                                          " and procid = " + std::to_string(proc4) + " and actseq = 2"),
                   "new");
         gone(rs);
         EXPECT_EQ(SACheckOutProcInstance(a, port_, k, kAnn, kServerID, proc4, 'I', holder), 0u);
       }},
      {"SACompleteActivityWS",
       [&] {
         return SACompleteActivityWS(a, port_, k, kAnn, 1, 1, kServerID, proc4, 2, "", nullptr, nullptr, 0, nullptr,
                                     nullptr, nullptr, 0, nullptr);
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select state from act where svrid = " + s +
                                          " and procid = " + std::to_string(proc4) + " and actseq = 2"),
                   "C");
       }},
      {"SAMultiActivityCompleteByWT, not a peer",
       [&] {
         return SAMultiActivityCompleteByWT(a, port_, k, kAnn, kServerID, proc4, 2, nullptr, nullptr, 0, nullptr,
                                            nullptr, 0, nullptr);
       },
       QZ_UNAUTHORIZED_ACCESS},
      {"SACreateInstanceAsync",
       [&] {
         // A queued creation returns no process id, so the instance is looked for by its name,
         // which no other row uses. The count 1 after the executor's run also shows that the
         // command was carried out once.
         return SACreateInstanceAsync(a, port_, k, kAnn, 1, 1, kServerID, kServerID, def, "cc queued", 0, 0, "", 0, 0,
                                      0, 7801, 7802, kAnn, "", "", "", nullptr, 0, nullptr, nullptr, nullptr, 0,
                                      nullptr);
       },
       0,
       [&] {
         const std::string ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
         EXPECT_NE(ran, "") << qztest::ReadFile(dir_.file("queuex.out"));
         queued = std::stoul(
             "0" + qztest::One(conn_, "select count(*) from procs where svrid = " + s + " and name = 'cc queued'"));
         EXPECT_EQ(queued, 1u) << ran << qztest::ReadFile(dir_.file("queuex.out"));
       }},
      {"SASetProcInstanceState", [&] { return SASetProcInstanceState(a, port_, k, kAnn, kServerID, proc, 'S'); }, 0},
      {"SADeleteProcInstance", [&] { return SADeleteProcInstance(a, port_, k, kAnn, kServerID, proc, 0, 1); }, 0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select count(*) from procs where svrid = " + s +
                                          " and procid = " + std::to_string(proc)),
                   "0");
       }},
      {"SAMoveProcDef, one of two",
       [&] {
         VY_PRJOBJ items[2] = {};
         for (VY_PRJOBJ& o : items) {
           std::strcpy(o.szSvrID, kServerID);
           std::strcpy(o.szFldrSvrID, kServerID);
           o.ulFldrID = 7803;
         }
         items[0].ulItemID = static_cast<uint32_t>(def);
         items[1].ulItemID = 99999999;
         VY_PRJOBJ* moved = nullptr;
         unsigned long n = 0;
         const std::uint32_t rc = SAMoveProcDef(a, port_, k, kAnn, 'M', kServerID, 7806, items, 2, &moved, &n);
         EXPECT_EQ(n, 1u);
         if (n == 1) {
           EXPECT_EQ(moved[0].ulItemID, def);
         }
         VyFree(moved);
         return rc;
       },
       QZ_ERROR_ITEM_MOVE_NOT_SUCCESS,
       [&] {
         // Reads the folder of every version that belongs to the definition. With distinct one
         // value is left only if all of them moved together, including the version added by the
         // modification. Deletion in the next row names folder 7806 for the same reason.
         EXPECT_EQ(qztest::One(conn_, "select distinct fldrid from procdef where svrid = " + s +
                                          " and orgprocdefid = " + std::to_string(def)),
                   "7806");
       }},
      {"SADeleteProcDef", [&] { return SADeleteProcDef(a, port_, k, kAnn, kServerID, kServerID, 7806, def); }, 0},
      {"SACheckOutFolder",
       [&] { return SACheckOutFolder(a, port_, k, kAnn, kServerID, 'R', "QZFolder", 'O', 7804, rs); }, 0,
       [&] { EXPECT_STREQ(rs, ""); }},
      {"SACheckOutFolder by another",
       [&] { return SACheckOutFolder(a, port_, bobKey.c_str(), kBob, kServerID, 'R', "QZFolder", 'O', 7804, rs); },
       QZ_ERROR_ALREADY_CHECKOUT,
       [&] {
         EXPECT_FALSE(qztest::ReadFile(rs).empty());
         gone(rs);
       }},
      {"SAPurgeFolder",
       [&] {
         // Folder 7805 has held the second instance since the move far above, so purging the
         // folder's process instances has to delete exactly that one. Without the earlier move
         // there would be nothing to purge and the check would fail.
         return SAPurgeFolder(a, port_, k, kAnn, kServerID,
                              "<FILTER RECORD=\"QZPurge\"><KEY NAME=\"FOLDERTYPE\" OPERATOR=\"E\" "
                              "VALUE=\"PROCESSINSTANCE\"/><KEY NAME=\"FOLDERID\" OPERATOR=\"E\" "
                              "VALUE=\"7805\"/></FILTER>");
       },
       0,
       [&] {
         EXPECT_EQ(qztest::One(conn_, "select count(*) from procs where svrid = " + s +
                                          " and procid = " + std::to_string(proc2)),
                   "0");
       }},
      {"SAPurgeFolder, no filter", [&] { return SAPurgeFolder(a, port_, k, kAnn, kServerID, ""); },
       QZ_ERROR_INVALID_FILTERXML},
  };
  RunTable(rows);
}

// Files below dir whose names begin with the prefix.
int CountPrefixedFiles(const std::string& dir, const char* prefix) {
  // Works with the overloads that report through ec and do not throw: a directory that does not
  // exist ends the loop before it begins and counts as 0 files.
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

// A record-set text of one object as a client writes it: the XML
// declaration (without it the server reads a record-set file as one of its
// own binary form and refuses it, 1225), each row a mark and its fields,
// every field marked changed.
using TextRow = std::pair<const char*, std::vector<std::pair<std::string, std::string>>>;
std::string RecordSetText(const char* name, const char* record, const std::vector<TextRow>& rows) {
  // A row {"M", {{"Value", "13"}}} of record RelData becomes <RelData DIRTY="M"><Value
  // DIRTY="T">13</Value></RelData>. The mark of the row tells the server whether to change or to
  // add. Values are put in unescaped, so the tests keep to texts without characters reserved in
  // XML.
  std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"") + name +
                  "\" RECORD=\"" + record + "\"><QZRECBODY>";
  for (const auto& [mark, fields] : rows) {
    x += std::string("<") + record + " DIRTY=\"" + mark + "\">";
    for (const auto& [field, value] : fields) x += "<" + field + " DIRTY=\"T\">" + value + "</" + field + ">";
    x += std::string("</") + record + ">";
  }
  return x + "</QZRECBODY></QZRECORDSET>";
}

// A file-path list of the paths.
std::string PathsText(const std::vector<std::string>& paths) {
  // For two paths this gives a FILES element with two FILE elements, in the order of the vector.
  // The order matters where several files go with several rows of a record set.
  std::string x = "<FILES>";
  for (const std::string& p : paths) x += "<FILE PATH=\"" + p + "\"/>";
  return x + "</FILES>";
}

// Files below dir holding exactly these bytes, as they are or compressed
// (as the server stores what it receives).
int CopiesBelow(const std::string& dir, const std::string& bytes) {
  // The scratch file lies beside dir and not in it, because the loop walks through dir and would
  // otherwise meet its own output. dir has to be given without a closing slash, or its parent path
  // would be dir itself.
  const std::string plain = (std::filesystem::path(dir).parent_path() / "copy.plain").string();
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // A file counts when its bytes, after unpacking, are exactly those asked for. Counting instead
    // of searching lets the tests demand one copy: 0 means that nothing was stored, 2 that
    // something was stored twice.
    if (file_uncompress(it->path().c_str(), plain.c_str()) == 0 && qztest::ReadFile(plain) == bytes) ++n;
    // Removed after each file, whether it matched or not. Otherwise a file that cannot be unpacked
    // could be judged by the text of the one before it.
    std::filesystem::remove(plain);
  }
  return n;
}

// The engine operations through the session facade over TCP: an instance
// of a definition with two person activities created and started, its
// first work item completed at once and its second through the queue
// executor, each with the record sets and files the server stores, a
// member without the right refused, instances created and started by
// process id and by alternate key, relevant data read back, changed and
// written, an instance copied with variables and a value file, an activity
// completed, re-created and reported done by an outside system; no
// temporary record-set file remains.
// A SOAP host started in the program directory (its port, or 0).
std::uint32_t StartSoapHost(const std::string& dir, const std::string& name, const std::vector<std::string>& extra);

TEST_F(ClientCommandsTest, EngineOperationsThroughTheFacade) {
  std::string annSession, bobSession;
  ASSERT_FALSE(Login("qzcc_ann", "ann-pw", &annSession).empty()) << Output();
  ASSERT_FALSE(Login("qzcc_bob", "bob-pw", &bobSession).empty()) << Output();
  const std::string s = std::string("'") + kServerID + "'";
  // Here only Ann gets rights on the folders. Bob has a session and no rights, and the refused
  // completion further down is built on that.
  for (const auto& [f, type] : {std::pair{7801, "I"}, std::pair{7802, "S"}, std::pair{7803, "D"}}) {
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " +
         std::to_string(f) + ", '" + type + "', 'N', 'cc" + std::to_string(f) + "', 0)");
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " +
         std::to_string(f) + ", '" + kAnn + "', 'U', " + std::to_string(0xFFFFFFFu) + ")");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + std::to_string(f) +
         ", '" + kAnn + "', 'U', " + std::to_string(0xFFFFFFFu) + ")");
  }
  const std::string doc = dir_.file("def2.xml"), flow = dir_.file("def2.flow");
  const std::string ann = kAnn;
  // A path of four activities, 1 to 2 to 3 to 4, with Ann on both person steps. Each completion
  // can therefore be seen by the next step's item appearing, and the second one finishes the
  // process.
  qztest::WriteFile(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
                         "  <ProcDef Name=\"Road\" Urgent=\"F\" InstFldrID=\"7801\" ArchiveFldrID=\"7802\">\n"
                         "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
                         "    <ActDef ActDefSeq=\"2\" Name=\"First\" Type=\"P\" TransType=\"N\"/>\n"
                         "    <ActDef ActDefSeq=\"3\" Name=\"Second\" Type=\"P\" TransType=\"N\"/>\n"
                         "    <ActDef ActDefSeq=\"4\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
                         "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" "
                         "EvalOrder=\"1\"/>\n"
                         "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" "
                         "EvalOrder=\"1\"/>\n"
                         "    <TransDef TransDefSeq=\"3\" Name=\"t3\" FromNode=\"3\" ToNode=\"4\" Type=\"N\" "
                         "EvalOrder=\"1\"/>\n"
                         "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + ann + "\"/>\n"
                         "    <PrtcpDef ActDefSeq=\"3\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + ann + "\"/>\n"
                         "    <RlvntDataDefList>\n"
                         "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"amount\" Scope=\"I\" "
                         "ValueType=\"S\" Value=\"12\"/>\n"
                         "    </RlvntDataDefList>\n  </ProcDef>\n</ProcessDefinition>\n");
  qztest::WriteFile(flow, "flow bytes");
  const char* a = "127.0.0.1";
  char rs[SA_PATH_SIZE] = "", holder[SA_ID_SIZE] = "";
  unsigned long def = 0;
  ASSERT_EQ(SAAddProcDef(a, port_, Login("qzcc_ann", "ann-pw").c_str(), kAnn, kServerID, kServerID, 7803, nullptr, 'R',
                         doc.c_str(), flow.c_str(), "", 0, nullptr, &def, rs),
            0u)
      << Output();
  if (rs[0] != '\0') unlink(rs);
  // GetSessionInfo writes into the string's own storage, 51 bytes with room for the closing zero.
  // The string keeps its length of 51 afterwards, so it is passed on with c_str() and not compared
  // as a whole.
  std::string key(51, '\0');
  CSAUtil::GetSessionInfo(annSession.c_str(), key.data(), nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(SASetProcDefPublicationState(a, port_, key.c_str(), kAnn, kServerID, def, 'P'), 0u);
  // Counts the items of one step as text. "0" before and "1" after an operation is the pattern by
  // which this test sees that a step was reached.
  auto items = [&](long proc, int act) {
    return qztest::One(conn_, "select count(*) from witem where svrid = " + s + " and procid = " +
                                  std::to_string(proc) + " and actseq = " + std::to_string(act));
  };
  auto lastItem = [&](long proc, int act) {
    return std::stol("0" + qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                   " and procid = " + std::to_string(proc) +
                                                   " and actseq = " + std::to_string(act)));
  };
  auto procState = [&](long proc) {
    return qztest::One(conn_, "select state from procs where svrid = " + s + " and procid = " + std::to_string(proc));
  };
  SetProtocol(1);
  // The facade takes the session text with each call, so one object serves Ann's calls and Bob's
  // refused one.
  CQZSession facade;
  const char* ss = annSession.c_str();
  long proc = 0, proc2 = 0, proc3 = 0;
  char* result = nullptr;

  // Created and started at once: the new work items come back as text.
  ASSERT_EQ(facade.CreateProcessInstance(ss, kServerID, static_cast<long>(def), "cc87 one", "road", false, false, 7801,
                                         7802, true, true, true, "cc87-one", "", nullptr, nullptr, nullptr, nullptr,
                                         &proc, &result),
            0)
      << Output();
  ASSERT_GT(proc, 0);
  ASSERT_NE(result, nullptr);
  {
    QZXML::CXMLResultSetImpl witems;
    witems.ParseMemory(result);
    EXPECT_GE(witems.GetRowCount(), 1) << result;
  }
  VyFree(result);
  result = nullptr;
  EXPECT_EQ(items(proc, 2), "1");
  long witem = lastItem(proc, 2);
  // Completion needs the item to be held, so it is checked out through the command library with
  // the key from the same session text. The facade and the commands thus work on one session.
  ASSERT_EQ(SACheckOutWitem(a, port_, key.c_str(), kAnn, kServerID, static_cast<unsigned long>(proc),
                            static_cast<unsigned long>(witem), 'O', holder),
            0u);
  // Bob holds no right on Ann's work item: refused by the server although
  // the request's authority-check item is 0.
  EXPECT_NE(facade.CompleteWorkitemBySync(bobSession.c_str(), kServerID, proc, 2, witem, 0, 1, 0, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(items(proc, 3), "0");
  // Completed at once with a changed form and its file, a new attachment
  // with its file, a sign file, a comment and a changed variable: each
  // reaches the server's rows and stored files; the next activity's work
  // item appears.
  const std::string p1 = std::to_string(proc), w1 = std::to_string(witem);
  // The form row has to be there first, since the record set below marks it M, a change.
  // Attachments and comments are marked A with sequence 0 and are created by the server.
  Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, mapid, type, state) values (" + s + ", " +
       p1 + ", " + w1 + ", 1, 2, 51, 'F', 'N')");
  const std::string formFile = dir_.file("form51.bin"), noteFile = dir_.file("note41.txt"),
                    signFile = dir_.file("sign.bin");
  qztest::WriteFile(formFile, "form bytes of the facade");
  qztest::WriteFile(noteFile, "an attachment of the facade");
  qztest::WriteFile(signFile, "a sign of the facade");
  const std::string apps = RecordSetText(
      "QZApplications", "Application",
      {{"M", {{"SvrID", kServerID}, {"ProcID", p1}, {"WitemSeq", w1}, {"WitemAppSeq", "1"}, {"MAPID", "51"},
              {"TYPE", "F"}, {"ExtName", "docx"}}}});
  // SIZE is the length of the file written above: "an attachment of the facade" has 27 characters.
  // MAPID 41 ties the row to its file. The queued attachment later has 19 for the same reason, so
  // text and number are changed together.
  const std::string attach = RecordSetText(
      "QZAttachments", "Attachment",
      {{"A", {{"SvrID", kServerID}, {"ProcID", p1}, {"AttachSeq", "0"}, {"MAPID", "41"}, {"Type", "F"},
              {"ActSeq", "2"}, {"WitemSeq", w1}, {"DispName", "facade note"}, {"FileName", "note41.txt"},
              {"DMDocRType", "N"}, {"SIZE", "27"}}}});
  const std::string comment = RecordSetText(
      "QZComments", "Comment",
      {{"A", {{"SvrID", kServerID}, {"ProcID", p1}, {"CmntSeq", "0"}, {"WitemSeq", w1}, {"GetType", "C"},
              {"Contents", "done through the facade"}}}});
  // Builds the change of one variable, by its sequence number and name, for whichever process and
  // value the caller gives. It is used once for the direct and once for the queued completion,
  // with 13 and then 14, so that neither can be mistaken for the other or for the 12 of the
  // definition.
  auto variable = [&](const std::string& procText, const char* value) {
    return RecordSetText("QZRelData", "RelData",
                         {{"M", {{"SvrID", kServerID}, {"ProcID", procText}, {"RlvntDataSeq", "1"},
                                 {"RlvntDataName", "amount"}, {"Scope", "I"}, {"ValueType", "S"}, {"Value", value}}}});
  };
  auto amount = [&](long id) {
    return qztest::One(conn_, "select value from rlvntdata where svrid = " + s + " and procid = " +
                                  std::to_string(id) + " and rlvntdataname = 'amount'");
  };
  // Everything goes in one call, and the checks below take the parts one after another: the form's
  // extension, the stored form file, the attachment row and its file, the sign, the comment and
  // the variable. Each file has to be found exactly once below the server's home directory.
  EXPECT_EQ(facade.CompleteWorkitemBySync(ss, kServerID, proc, 2, witem, 0, 1, 0, apps.c_str(),
                                          PathsText({formFile}).c_str(), attach.c_str(), PathsText({noteFile}).c_str(),
                                          nullptr, signFile.c_str(), comment.c_str(), nullptr,
                                          variable(p1, "13").c_str(), nullptr),
            0)
      << Output();
  EXPECT_EQ(items(proc, 3), "1");
  EXPECT_EQ(qztest::One(conn_, "select extname from witemapp where svrid = " + s + " and procid = " + p1 +
                                   " and witemseq = " + w1),
            "docx");
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "form bytes of the facade"), 1);
  EXPECT_EQ(qztest::One(conn_, "select type || ':' || dispname from attach where svrid = " + s + " and procid = " + p1),
            "F:facade note");
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "an attachment of the facade"), 1);
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "a sign of the facade"), 1);
  EXPECT_EQ(qztest::One(conn_, "select contents from cmnt where svrid = " + s + " and procid = " + p1),
            "done through the facade");
  EXPECT_EQ(amount(proc), "13");
  // The caller's files stay.
  for (const std::string& f : {formFile, noteFile, signFile}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  // The second through the queue executor, with a second attachment and
  // its file, a comment and the variable changed again: the executor
  // stores each.
  witem = lastItem(proc, 3);
  ASSERT_EQ(SACheckOutWitem(a, port_, key.c_str(), kAnn, kServerID, static_cast<unsigned long>(proc),
                            static_cast<unsigned long>(witem), 'O', holder),
            0u);
  const std::string w2 = std::to_string(witem), note2 = dir_.file("note42.txt");
  qztest::WriteFile(note2, "a queued attachment");
  const std::string attach2 = RecordSetText(
      "QZAttachments", "Attachment",
      {{"A", {{"SvrID", kServerID}, {"ProcID", p1}, {"AttachSeq", "0"}, {"MAPID", "42"}, {"Type", "F"},
              {"ActSeq", "3"}, {"WitemSeq", w2}, {"DispName", "queued note"}, {"FileName", "note42.txt"},
              {"DMDocRType", "N"}, {"SIZE", "19"}}}});
  const std::string comment2 = RecordSetText(
      "QZComments", "Comment",
      {{"A", {{"SvrID", kServerID}, {"ProcID", p1}, {"CmntSeq", "0"}, {"WitemSeq", w2}, {"GetType", "C"},
              {"Contents", "queued through the facade"}}}});
  // The call succeeds as soon as the command is queued, so the effects are checked only after the
  // executor has run. The attachment file has to travel with the queue entry, because the executor
  // and not the server's worker stores it.
  EXPECT_EQ(facade.CompleteWorkitem(ss, kServerID, proc, 3, witem, 0, 1, 0, nullptr, nullptr, attach2.c_str(),
                                    PathsText({note2}).c_str(), nullptr, nullptr, comment2.c_str(), nullptr,
                                    variable(p1, "14").c_str(), nullptr),
            0)
      << Output();
  {
    const std::string ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
    EXPECT_NE(ran.find(" 0 "), std::string::npos) << ran << qztest::ReadFile(dir_.file("queuex.out"));
  }
  // Step 3 leads to the end, so this completion closes the process. The list of attachments is
  // aggregated in the order of their numbers, which shows in one comparison that the first is
  // still there and the second came after it.
  EXPECT_EQ(procState(proc), "C");
  EXPECT_EQ(qztest::One(conn_, "select string_agg(dispname, '|' order by attachseq) from attach where svrid = " + s +
                                   " and procid = " + p1),
            "facade note|queued note");
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "a queued attachment"), 1);
  EXPECT_EQ(qztest::One(conn_, "select contents from cmnt where svrid = " + s + " and procid = " + p1 +
                                   " and witemseq = " + w2),
            "queued through the facade");
  EXPECT_EQ(amount(proc), "14");
  // Re-creating the work items of a finished instance is refused, once.
  EXPECT_EQ(facade.RestartActivity(ss, kServerID, proc, 2), static_cast<long>(QZ_ERROR_ALREADY_FINISHED_PROCESS));

  // Created without a start, then started by process id with work items.
  ASSERT_EQ(facade.CreateProcessInstance(ss, kServerID, static_cast<long>(def), "cc87 two", "", false, false, 7801,
                                         7802, true, false, false, "cc87-two", "", nullptr, nullptr, nullptr, nullptr,
                                         &proc2, nullptr),
            0);
  EXPECT_EQ(items(proc2, 2), "0");
  const std::string id2 = std::to_string(proc2);
  EXPECT_EQ(facade.StartProcessInstance(ss, kServerID, id2.c_str(), "PROCESSID", "", true, &result), 0) << Output();
  EXPECT_NE(result, nullptr);
  VyFree(result);
  result = nullptr;
  EXPECT_EQ(items(proc2, 2), "1");
  // By alternate key, queued.
  ASSERT_EQ(facade.CreateProcessInstance(ss, kServerID, static_cast<long>(def), "cc87 three", "", false, false, 7801,
                                         7802, true, false, false, "cc87-three", "", nullptr, nullptr, nullptr, nullptr,
                                         &proc3, nullptr),
            0);
  EXPECT_EQ(facade.StartProcessInstance(ss, kServerID, "cc87-three", "CUSTOMID", "", false, nullptr), 0) << Output();
  {
    const std::string ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
    EXPECT_NE(ran, "") << qztest::ReadFile(dir_.file("queuex.out"));
  }
  EXPECT_EQ(items(proc3, 2), "1");
  // Relevant data read back as the server hands it out, the row marked
  // changed by its caller and one value set: the row names the instance by
  // the server's own SvrID and ProcID, and is written back. A row that also
  // carries SERVERID and PROCESSID is written the same way.
  {
    const std::string filter = std::string("<FILTER RECORD=\"QZRelData\"><KEY NAME=\"SERVERID\" OPERATOR=\"E\" "
                                           "VALUE=\"") +
                               kServerID + "\"/><KEY NAME=\"PROCESSID\" OPERATOR=\"E\" VALUE=\"" + id2 +
                               "\"/></FILTER>";
    ASSERT_EQ(facade.GetRelevantDataCollection(ss, filter.c_str(), &result), 0) << Output();
    ASSERT_NE(result, nullptr);
    const std::string handedOut = result;
    VyFree(result);
    result = nullptr;
    // The replacement below cuts out the first 16 characters from this place: <RelData> has 9 and
    // <SvrID> has 7. The assertion makes sure the server's text still begins a row this way before
    // it is cut.
    ASSERT_NE(handedOut.find("<RelData><SvrID>"), std::string::npos) << handedOut;
    const std::string both = "<SERVERID>" + std::string(kServerID) + "</SERVERID><PROCESSID>" + id2 + "</PROCESSID>";
    // Runs twice, with the values 21 and 22: once with the row as it was handed out, once with
    // SERVERID and PROCESSID put in front of its fields. The different values prove that the
    // second pass wrote as well and did not just find the first one's result.
    for (const auto& [extra, value] : {std::pair{std::string(), "21"}, std::pair{both, "22"}}) {
      SCOPED_TRACE(value);
      std::string text = handedOut;
      text.replace(text.find("<RelData><SvrID>"), 16, "<RelData DIRTY=\"M\">" + extra + "<SvrID>");
      QZXML::CXMLResultSetImpl vars;
      vars.ParseMemory(text.c_str());
      ASSERT_EQ(vars.GetRowCount(), 1);
      // The last argument true marks the field as changed. The row's own mark was put into the
      // text above; serialising then yields a record set with a changed row and one changed field,
      // as a client would send it.
      EXPECT_EQ(vars.SetFieldValueAt(0, "Value", value, true), 0);
      char* changed = nullptr;
      ASSERT_EQ(vars.Serialize(&changed, "UTF-8"), 0);
      EXPECT_EQ(facade.UpdateRelevantData(ss, changed, nullptr), 0) << Output();
      VyFree(changed);
      EXPECT_EQ(amount(proc2), value);
    }
  }
  // Copied with a changed variable and a new file variable with its value
  // file: a new instance with both.
  long copy = 0;
  const std::string valueFile = dir_.file("doc.txt");
  qztest::WriteFile(valueFile, "a value file of the copy");
  // The first row changes a variable the instance already has, the second adds one of type F,
  // whose value is a file name. ExistDataFile announces the file, which the path list of the call
  // brings along.
  const std::string copyVars = RecordSetText(
      "QZRelData", "RelData",
      {{"M", {{"SvrID", kServerID}, {"ProcID", id2}, {"RlvntDataSeq", "1"}, {"RlvntDataName", "amount"},
              {"Scope", "I"}, {"ValueType", "S"}, {"Value", "31"}}},
       {"A", {{"SvrID", kServerID}, {"ProcID", id2}, {"RlvntDataSeq", "2"}, {"RlvntDataName", "doc"},
              {"Scope", "I"}, {"ValueType", "F"}, {"Value", "doc.txt"}, {"ExistDataFile", "T"}}}});
  EXPECT_EQ(facade.CopyProcessInstance(ss, kServerID, proc2, copyVars.c_str(), PathsText({valueFile}).c_str(), &copy),
            0)
      << Output();
  // The copy has a higher id and its own values: "31" for the changed variable, "doc.txt" for the
  // new one, and one stored copy of the file. The caller's file must still exist afterwards, since
  // the library sends it and does not take it over.
  EXPECT_GT(copy, proc2);
  EXPECT_EQ(amount(copy), "31");
  EXPECT_EQ(qztest::One(conn_, "select valuetype || ':' || value from rlvntdata where svrid = " + s +
                                   " and procid = " + std::to_string(copy) + " and rlvntdataname = 'doc'"),
            "F:doc.txt");
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "a value file of the copy"), 1);
  EXPECT_TRUE(std::filesystem::exists(valueFile));
  // The activity completed; the next activity's work item appears.
  EXPECT_EQ(facade.CompleteActivity(ss, kServerID, proc3, 2, nullptr, nullptr), 0) << Output();
  EXPECT_EQ(items(proc3, 3), "1");
  // An instance of a definition whose first step waits for an outside
  // system: the system's report through the facade stores the value for
  // the variable its parameter fills and completes the step; the next
  // step's work item appears.
  {
    const std::string waitDoc = dir_.file("wait.xml");
    std::string text = qztest::ReadFile(doc);
    auto swap = [&](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
    };
    // Only the name and the type of the first step are replaced, from P to W, so the rest of the
    // path is unchanged and step 3 is again what follows. The step's participant entry stays in
    // the text.
    swap("Name=\"Road\"", "Name=\"Outside\"");
    swap("Name=\"First\" Type=\"P\"", "Name=\"Report\" Type=\"W\"");
    qztest::WriteFile(waitDoc, text);
    unsigned long waitDef = 0;
    ASSERT_EQ(SAAddProcDef(a, port_, key.c_str(), kAnn, kServerID, kServerID, 7803, nullptr, 'R', waitDoc.c_str(),
                           flow.c_str(), "", 0, nullptr, &waitDef, rs),
              0u)
        << Output();
    if (rs[0] != '\0') unlink(rs);
    ASSERT_EQ(SASetProcDefPublicationState(a, port_, key.c_str(), kAnn, kServerID, waitDef, 'P'), 0u);
    long waiting = 0;
    ASSERT_EQ(facade.CreateProcessInstance(ss, kServerID, static_cast<long>(waitDef), "cc87 wait", "", false, false,
                                           7801, 7802, true, true, false, "cc87-wait", "", nullptr, nullptr, nullptr,
                                           nullptr, &waiting, nullptr),
              0)
        << Output();
    const std::string pw = std::to_string(waiting);
    auto actState = [&](int act) {
      return qztest::One(conn_, "select state from act where svrid = " + s + " and procid = " + pw +
                                    " and actseq = " + std::to_string(act));
    };
    ASSERT_EQ(actState(2), "R");
    // No outside system is called here, so the test itself writes the callback row that a report
    // refers to. The process number in its id keeps it apart from those of other runs. The
    // parameter row below says that the reported "amount" goes to variable 1.
    Exec("insert into cbdata (svrid, procid, actseq, providerid, mapid, callbackid) values (" + s + ", " + pw +
         ", 2, 120, 0, 'CB-cc87-" + pw + "')");
    Exec("insert into param (svrid, procid, actseq, paramseq, inouttype, toscope, rlvntdataseq, todataname) "
         "values (" + s + ", " + pw + ", 2, 1, 'O', 'I', 1, 'amount')");
    EXPECT_EQ(facade.CompleteActivityEx(ss, 120, ("CB-cc87-" + pw).c_str(), nullptr, nullptr, "amount", "77"), 0)
        << Output();
    EXPECT_EQ(amount(waiting), "77");
    EXPECT_EQ(actState(2), "C");
    EXPECT_EQ(items(waiting, 3), "1");
    // A second report finds the step done and changes nothing.
    EXPECT_EQ(facade.CompleteActivityEx(ss, 120, ("CB-cc87-" + pw).c_str(), nullptr, nullptr, "amount", "78"),
              static_cast<long>(QZ_ERROR_ALREADY_PROCESS_ACT));
    EXPECT_EQ(amount(waiting), "77");
  }
  // A record set of unchanged rows sends nothing and succeeds.
  EXPECT_EQ(facade.UpdateRelevantData(ss, "<QZRECORDSET NAME=\"QZRelData\" RECORD=\"R\"><QZRECBODY><R><SERVERID>x"
                                          "</SERVERID></R></QZRECBODY></QZRECORDSET>",
                                      nullptr),
            0);
  EXPECT_EQ(CountPrefixedFiles(dir_.file("ctmp"), "_qzsautil1"), 0);

  // The same rows through the SOAP host (protocol 2) beside TCP: the codes
  // and the server's effects equal; the attachment file reaches the server
  // as a part and no request copy stays in the client temporary directory.
  {
    const std::uint32_t hostPort = StartSoapHost(dir_.path(), "host98", {});
    ASSERT_NE(hostPort, 0u);
    SetURI(("http://127.0.0.1:" + std::to_string(hostPort) + "/soap").c_str());
    // Collects what each transport returned and what the server then held, under the number of the
    // protocol. The two lists are compared at the end, so a difference shows as a whole and not at
    // the first step.
    std::map<int, std::vector<std::string>> seen;
    for (int protocol : {1, 2}) {
      SCOPED_TRACE(protocol == 1 ? "TCP" : "SOAP");
      SetProtocol(protocol);
      const std::string n = std::to_string(protocol);
      // A reference into the map, which stays valid when the second protocol adds its entry. Nine
      // texts are pushed per pass, in a fixed order that the expected list below repeats.
      std::vector<std::string>& got = seen[protocol];
      long id = 0;
      got.push_back(std::to_string(facade.CreateProcessInstance(
          ss, kServerID, static_cast<long>(def), ("cc98 " + n).c_str(), "", false, false, 7801, 7802, true, false,
          false, ("cc98-" + n).c_str(), "", nullptr, nullptr, nullptr, nullptr, &id, nullptr)));
      ASSERT_GT(id, 0) << Output();
      got.push_back(items(id, 2));
      const std::string pid = std::to_string(id);
      got.push_back(std::to_string(facade.StartProcessInstance(ss, kServerID, pid.c_str(), "PROCESSID", "", true, &result)));
      got.push_back(result != nullptr ? "work items" : "none");
      VyFree(result);
      result = nullptr;
      got.push_back(items(id, 2));
      const long w = lastItem(id, 2);
      ASSERT_EQ(SACheckOutWitem(a, port_, key.c_str(), kAnn, kServerID, static_cast<unsigned long>(id),
                                static_cast<unsigned long>(w), 'O', holder),
                0u);
      const std::string text = "an attachment over protocol " + n, note = dir_.file("note98-" + n + ".txt");
      qztest::WriteFile(note, text);
      const std::string att = RecordSetText(
          "QZAttachments", "Attachment",
          {{"A", {{"SvrID", kServerID}, {"ProcID", pid}, {"AttachSeq", "0"}, {"MAPID", "98"}, {"Type", "F"},
                  {"ActSeq", "2"}, {"WitemSeq", std::to_string(w)}, {"DispName", "note " + n},
                  {"FileName", "note98-" + n + ".txt"}, {"DMDocRType", "N"}, {"SIZE", std::to_string(text.size())}}}});
      got.push_back(std::to_string(facade.CompleteWorkitemBySync(ss, kServerID, id, 2, w, 0, 1, 0, nullptr, nullptr,
                                                                 att.c_str(), PathsText({note}).c_str(), nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr, nullptr)));
      got.push_back(items(id, 3));
      got.push_back(qztest::One(conn_, "select dispname from attach where svrid = " + s + " and procid = " + pid));
      got.push_back(std::to_string(CopiesBelow(dir_.file("home"), text)));
      EXPECT_TRUE(std::filesystem::exists(note)) << "the caller's file stays";
    }
    // In order: the creation's code, no item yet, the start's code, a result present, one item for
    // step 2, the completion's code, one item for step 3, the attachment's name and one stored
    // copy of its file.
    EXPECT_EQ(seen[1], (std::vector<std::string>{"0", "0", "0", "work items", "1", "0", "1", "note 1", "1"}))
        << Output();
    // The attachment's name contains the protocol number on purpose and is the one entry, at index
    // 7, that must differ. It is mapped to the first pass's name, and only if it was right, so a
    // wrong name still breaks the comparison.
    seen[2][7] = seen[2][7] == "note 2" ? "note 1" : seen[2][7];
    EXPECT_EQ(seen[2], seen[1]) << Output();
    EXPECT_EQ(CountPrefixedFiles(dir_.file("ctmp"), "_qzsoap"), 0);
    // The host's record: each method with its parameter names in order.
    std::vector<std::string> record;
    {
      std::istringstream out(qztest::ReadFile(dir_.file("host98.out")));
      for (std::string line; std::getline(out, line);)
        if (line.rfind("host: ", 0) == 0) record.push_back(line);
    }
    // Three lines, although both passes made these calls: those over TCP go to qzserd directly and
    // leave no trace at the host. The check-out between them is a command of the library and does
    // not appear either.
    const std::vector<std::string> golden = {
        "host: TavikCreateProcessInstanceByEvent(SessionInfoXML, DefServerID, DefinitionID, ProcessName, Description, "
        "Urgent, UsePassword, InstanceFolderID, ArchiveFolderID, IsSynchronous, IsStartProcess, NeedWorkitem, "
        "CustomID, StartActivityName, VariableXML, VariableFileNames, AttachXML, AttachFileNames) = 0",
        "host: TavikStartProcessInstanceByEvent(SessionInfoXML, ProcServerID, UserDefineID, StartActivityName, IDType, "
        "NeedWorkitem) = 0",
        "host: TavikCompleteWorkitemBySync(SessionInfoXML, ServerID, ProcessID, ActivitySequence, WorkitemSequence, "
        "ResponseID, Completed, Priority, ApplicationXML, ApplicationFiles, AttachXML, AttachFiles, "
        "XMLSubProcInfoFile, SignFilePath, CommentXML, SQLParameters, VariablesXML, VariableFileNames) = 0"};
    EXPECT_EQ(record, golden);
    // The protocol is set through a free function and not on the facade object, so it would stay
    // in force beyond this block. TCP is what the rest of the suite expects.
    SetProtocol(1);
  }
}

}  // namespace

namespace {

// A SOAP host started in the program directory (its port, or 0).
std::uint32_t StartSoapHost(const std::string& dir, const std::string& name, const std::vector<std::string>& extra) {
  // The host reports that it is ready by writing its port to this file, whose name it gets as its
  // first argument. Different names let several hosts run in one program directory, as the login
  // test does with a plain and a TLS host.
  const std::string portFile = dir + "/" + name + ".port";
  const pid_t pid = fork();
  // The child sets its surroundings after the fork, so the variables do not reach the test
  // process. The host gets a cache directory of its own, but the same client temporary directory,
  // whereby the tests also see what the host's library leaves there.
  if (pid == 0) {
    setenv("CORVANE", dir.c_str(), 1);
    setenv("CORVANEDIR", dir.c_str(), 1);
    setenv("CORVANE_CLIENT_TEMP", (dir + "/ctmp").c_str(), 1);
    setenv("CORVANE_CACHE_TEMP", (dir + "/hostcache").c_str(), 1);
    // Both output streams go into one file named after the host. Tests read the lines beginning
    // "host: " from it, and the login test searches it for passwords and keys.
    const int log = open((dir + "/" + name + ".out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<std::string> args = {qztest::BinDir() + "/soap_host", portFile};
    args.insert(args.end(), extra.begin(), extra.end());
    // execv wants an array of char* that ends in null. The pointers refer to the strings in args,
    // which is not changed any more once they are taken.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit leaves without the clean-up of the copied test process,
    // which would otherwise flush its buffers and run its exit handlers a second time.
    _exit(127);
  }
  // Waits up to 30 seconds for the port file to have content. The 0 returned otherwise, which also
  // covers a child that could not start, is caught by the callers' assertions.
  if (!qztest::WaitFor([&] { return !qztest::ReadFile(portFile).empty(); }, 30s)) return 0;
  return static_cast<std::uint32_t>(std::stoul(qztest::ReadFile(portFile)));
}

// The value of a session text's attribute.
std::string Item(const std::string& session, const char* name) {
  char value[256] = "";
  CQZSACookie c;
  c.SetString(session.c_str());
  return c.GetValue(name, value, sizeof value) == 0 ? value : "<none>";
}

}  // namespace

// Administration through the session facade over TCP on the real server:
// a record set applied to a table of the allow-list, and the refusals for
// a table outside it and a server table; the session user's surrogates; a
// definition added from its files, checked, published and deleted; an
// instance's state changed and a refused change; process, activity and
// work-item data changed by record set (only the marked rows), a global
// variable written, an application checked in, and the instance deleted.
// No temporary record-set file remains.
TEST_F(ClientCommandsTest, AdministrationThroughTheFacade) {
  std::string annSession;
  ASSERT_FALSE(Login("qzcc_ann", "ann-pw", &annSession).empty()) << Output();
  const std::string s = std::string("'") + kServerID + "'";
  for (const auto& [f, type] : {std::pair{7801, "I"}, std::pair{7802, "S"}, std::pair{7803, "D"}, std::pair{7804, "M"},
                                std::pair{7805, "I"}}) {
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " +
         std::to_string(f) + ", '" + type + "', 'N', 'cc" + std::to_string(f) + "', 0)");
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " +
         std::to_string(f) + ", '" + kAnn + "', 'U', " + std::to_string(0xFFFFFFFu) + ")");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + std::to_string(f) +
         ", '" + kAnn + "', 'U', " + std::to_string(0xFFFFFFFu) + ")");
  }
  SetProtocol(1);
  CQZSession facade;
  const char* ss = annSession.c_str();

  // Record sets applied to tables: the marked row of a table a client may
  // write changed, the unmarked one not; a table outside the allow-list and
  // a server table are refused unchanged.
  const std::string other = AdapterEnv::Table("qzcc_rs_other");
  // A table that exists but has no entry in the allow-list, in contrast to cal. Since it exists
  // and the row sent is plausible, the refusal can only be one of permission, and the count of 0
  // confirms that nothing was written.
  Exec("drop table if exists " + other);
  Exec("create table " + other + " (id integer primary key, name varchar(20) not null)");
  // Two rows that both differ from what is stored, of which only the first carries a mark. The
  // result "uno,two" therefore shows the unmarked row's "dos" being ignored. The SOAP part at the
  // end sends that second day again, marked, and then gets "uno,dos".
  const std::string days =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"QZCCCalendar\" RECORD=\"Day\"><QZRECBODY>"
      "<Day DIRTY=\"M\"><CalDTime>1902/01/01 00:00:00</CalDTime><DayType>H</DayType><Dscpt DIRTY=\"T\">uno</Dscpt>"
      "</Day><Day><CalDTime>1902/01/02 00:00:00</CalDTime><DayType>W</DayType><Dscpt>dos</Dscpt></Day>"
      "</QZRECBODY></QZRECORDSET>";
  EXPECT_EQ(facade.UpdateRecordSetProcess(ss, "cal", days.c_str()), 0) << Output();
  EXPECT_EQ(qztest::One(conn_, "select string_agg(dscpt, ',' order by caldtime) from cal where caldtime like '1902/%'"),
            "uno,two");
  const std::string added = RecordSetText("QZCCCalendar", "Day", {{"A", {{"CalDTime", "1902/01/03 00:00:00"}}}});
  const long refusedOther = facade.UpdateRecordSetProcess(ss, other.c_str(), added.c_str());
  EXPECT_EQ(refusedOther, static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(qztest::One(conn_, "select count(*) from " + other), "0");
  const std::string memberRow = RecordSetText("QZUsers", "User", {{"A", {{"MemberID", "QZCCM00099"}, {"Name", "x"}}}});
  // The table member belongs to the server itself. The id QZCCM00099 is used nowhere else, so a
  // count of 0 proves the refusal; should a row appear after all, DeleteRows removes it by its
  // pattern.
  const long refusedMember = facade.UpdateRecordSetProcess(ss, "member", memberRow.c_str());
  EXPECT_EQ(refusedMember, static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(qztest::One(conn_, "select count(*) from member where memberid = 'QZCCM00099'"), "0");
  Exec("drop table if exists " + other);
  EXPECT_EQ(CountPrefixedFiles(dir_.file("ctmp"), "_qzsautil1"), 0);

  // The session user's surrogates, whatever user id is named.
  char* result = nullptr;
  // The user id is null here and kAnn in the SOAP part. Both have to list Bob, because the session
  // decides whose surrogates are meant.
  ASSERT_EQ(facade.GetSurrogaters(ss, nullptr, &result), 0) << Output();
  ASSERT_NE(result, nullptr);
  EXPECT_NE(std::string(result).find(kBob), std::string::npos) << result;
  VyFree(result);
  result = nullptr;

  // A definition from its flow diagram and definition file.
  const std::string doc = dir_.file("admin.xml"), flow = dir_.file("admin.flow");
  qztest::WriteFile(doc, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
                                     "  <ProcDef Name=\"Administered\" Urgent=\"F\" InstFldrID=\"7801\" "
                                     "ArchiveFldrID=\"7802\">\n"
                                     "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
                                     "    <ActDef ActDefSeq=\"2\" Name=\"Check\" Type=\"P\" TransType=\"N\"/>\n"
                                     "    <ActDef ActDefSeq=\"3\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
                                     "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" "
                                     "Type=\"N\" EvalOrder=\"1\"/>\n"
                                     "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" "
                                     "Type=\"N\" EvalOrder=\"1\"/>\n"
                                     "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"") +
                             kAnn + "\"/>\n  </ProcDef>\n</ProcessDefinition>\n");
  qztest::WriteFile(flow, "administered flow bytes");
  // The flow diagram comes before the definition file in this call, the other way round than in
  // SAAddProcDef. The result is a text that names the definition but is not taken apart here; its
  // id is read from the table by name.
  ASSERT_EQ(facade.AddProcessDefinition(ss, kServerID, 7803, flow.c_str(), doc.c_str(), &result), 0) << Output();
  ASSERT_NE(result, nullptr);
  EXPECT_NE(std::string(result).find("Administered"), std::string::npos) << result;
  VyFree(result);
  result = nullptr;
  const long def = std::stol("0" + qztest::One(conn_, "select max(procdefid) from procdef where svrid = " + s +
                                                     " and name = 'Administered'"));
  ASSERT_GT(def, 0);
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "administered flow bytes"), 1);
  // With a meta-data file and the list of its id.
  {
    std::string text = qztest::ReadFile(doc);
    // The piece Name="Administered" is 19 characters long, quotes included, and is replaced by a
    // longer name. The second definition thereby has a name of its own, and the id found above
    // remains that of the first.
    text.replace(text.find("Name=\"Administered\""), 19, "Name=\"Administered meta\"");
    const std::string metaDoc = dir_.file("admin-meta.xml"), meta = dir_.file("admin.meta");
    qztest::WriteFile(metaDoc, text);
    qztest::WriteFile(meta, "administered meta-data bytes");
    ASSERT_EQ(facade.AddProcessDefinitionEx(ss, kServerID, 7803, flow.c_str(), metaDoc.c_str(), "<IDS><ID>1</ID></IDS>",
                                            PathsText({meta}).c_str(), &result),
              0)
        << Output();
    ASSERT_NE(result, nullptr);
    EXPECT_NE(std::string(result).find("Administered meta"), std::string::npos) << result;
    VyFree(result);
    result = nullptr;
    EXPECT_EQ(CopiesBelow(dir_.file("home"), "administered meta-data bytes"), 1);
    EXPECT_TRUE(std::filesystem::exists(meta));
  }
  const std::string list = dir_.file("admin-list.xml");
  qztest::WriteFile(list, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<List><Member ID=\"") + kAnn +
                              "\"/><Member ID=\"QZCCM09999\"/></List>\n");
  char* checked = nullptr;
  ASSERT_EQ(facade.CheckConsistencyOfProcDef(ss, list.c_str(), &checked), 0) << Output();
  ASSERT_NE(checked, nullptr);
  {
    // The result is the path of a file, not the text itself. So there are two things to give back:
    // the file, removed with unlink, and the path's memory, freed with VyFree.
    const std::string out = qztest::ReadFile(checked);
    EXPECT_NE(out.find("invalid"), std::string::npos) << out;
    unlink(checked);
    VyFree(checked);
  }
  ASSERT_EQ(facade.ChangeProcessDefinitionState(ss, kServerID, def, qzPublicationStatePublished), 0) << Output();
  EXPECT_EQ(qztest::One(conn_, "select publicationstate from procdef where svrid = " + s +
                                   " and procdefid = " + std::to_string(def)),
            "P");

  // An instance: its state changed, a change the server refuses.
  long proc = 0;
  ASSERT_EQ(facade.CreateProcessInstance(ss, kServerID, def, "cc90 admin", "", false, false, 7801, 7802, true, true,
                                         false, "", "", nullptr, nullptr, nullptr, nullptr, &proc, nullptr),
            0)
      << Output();
  ASSERT_GT(proc, 0);
  const std::string p = std::to_string(proc);
  auto procState = [&] { return qztest::One(conn_, "select state from procs where svrid = " + s + " and procid = " + p); };
  // Suspended and running again, each confirmed in the table with S and R. The way back to "not
  // started" is refused for a running instance, and the state read afterwards has to be R as
  // before.
  EXPECT_EQ(facade.ChangeProcessState(ss, kServerID, proc, qzProcessSuspended), 0) << Output();
  EXPECT_EQ(procState(), "S");
  EXPECT_EQ(facade.ChangeProcessState(ss, kServerID, proc, qzProcessRunning), 0) << Output();
  EXPECT_EQ(procState(), "R");
  EXPECT_NE(facade.ChangeProcessState(ss, kServerID, proc, qzProcessNotStart), 0);
  EXPECT_EQ(procState(), "R");

  // Data by record set: each changes the marked row only.
  const std::string witem = qztest::One(conn_, "select max(witemseq) from witem where svrid = " + s +
                                                   " and procid = " + p);
  ASSERT_FALSE(witem.empty());
  // Three calls of one kind, for the process, the activity and the work item. Each sends one
  // marked row with its key fields and a single data field, so other columns are not part of the
  // request.
  EXPECT_EQ(facade.ModifyProcessInfo(ss, kServerID, proc,
                                     RecordSetText("QZProcesses", "Process",
                                                   {{"M", {{"SvrID", kServerID}, {"ProcID", p}, {"Dscpt", "cc90 proc"}}}})
                                         .c_str()),
            0)
      << Output();
  EXPECT_EQ(qztest::One(conn_, "select dscpt from procs where svrid = " + s + " and procid = " + p), "cc90 proc");
  EXPECT_EQ(facade.ModifyActivityInfo(
                ss, kServerID, proc,
                RecordSetText("QZActivities", "Activity",
                              {{"M", {{"SvrID", kServerID}, {"ProcID", p}, {"ActSeq", "2"}, {"Dscpt", "cc90 act"}}}})
                    .c_str()),
            0)
      << Output();
  // Joins number and text of all three activities, with an empty text in place of null, so that
  // the comparison also covers the rows that must not change: "1=,2=cc90 act,3=".
  EXPECT_EQ(qztest::One(conn_, "select string_agg(actseq || '=' || coalesce(dscpt, ''), ',' order by actseq) from act "
                               "where svrid = " + s + " and procid = " + p),
            "1=,2=cc90 act,3=");
  EXPECT_EQ(facade.ModifyWorkitemInfo(
                ss, kServerID, proc,
                RecordSetText("QZWorkitems", "witem",
                              {{"M", {{"SvrID", kServerID}, {"ProcID", p}, {"WitemSeq", witem}, {"Priority", "3"}}}})
                    .c_str()),
            0)
      << Output();
  EXPECT_EQ(qztest::One(conn_, "select priority from witem where svrid = " + s + " and procid = " + p +
                                   " and witemseq = " + witem),
            "3");

  // A global variable: the first changed row names the server.
  Exec("insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid) values (" + s +
       ", 7898, 'cc90global', 'S', 'g1', 7804)");
  // This record carries the server's id twice, as SERVERID for the facade, which learns from it
  // where to send the request, and as SvrID among the stored columns. PROCESSID is 0, since a
  // global variable belongs to no process.
  const std::string globals =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"QZGRelData\" RECORD=\"GRelData\"><QZRECBODY>"
      "<GRelData DIRTY=\"M\"><SERVERID>" + std::string(kServerID) + "</SERVERID><PROCESSID>0</PROCESSID><SvrID>" +
      kServerID + "</SvrID><GRlvntDataID>7898</GRlvntDataID><Name>cc90global</Name><ValueType>S</ValueType>"
      "<Value DIRTY=\"T\">g2</Value></GRelData></QZRECBODY></QZRECORDSET>";
  char* written = nullptr;
  EXPECT_EQ(facade.UpdateGlobalRelevantData(ss, globals.c_str(), nullptr, &written), 0) << Output();
  VyFree(written);
  EXPECT_EQ(qztest::One(conn_, "select value from grlvntdata where svrid = " + s + " and grlvntdataid = 7898"), "g2");
  Exec("delete from grlvntdata where svrid = " + s + " and grlvntdataid = 7898");

  // An application checked out by the command, checked in by the facade.
  Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, mapid) values (" + s + ", " + p + ", " +
       witem + ", 1, 2, 51)");
  std::string key(51, '\0');
  CSAUtil::GetSessionInfo(ss, key.data(), nullptr, nullptr, nullptr, nullptr);
  char holder[SA_ID_SIZE] = "";
  // The check-out is done with the command and the check-in with the facade, on the same session.
  // An empty appcheckout for the process shows that the facade gave back the very lock the command
  // had taken.
  ASSERT_EQ(SACheckOutWitemApp("127.0.0.1", port_, key.c_str(), kAnn, kServerID, static_cast<unsigned long>(proc), 2,
                               std::stoul(witem), 1, 51, 'O', holder),
            0u);
  EXPECT_EQ(facade.CheckInApplication(ss, kServerID, proc, std::stol(witem), 1, 51), 0) << Output();
  EXPECT_EQ(qztest::One(conn_, "select count(*) from appcheckout where svrid = " + s + " and procid = " + p), "0");

  // The definition's edit lock taken and given back; the running instance
  // moved to another folder by its record-set row; the locks above the
  // department as a record set.
  char* lockHolder = nullptr;
  EXPECT_EQ(facade.CheckOutObject(ss, kServerID, 'B', std::to_string(def).c_str(), false, &lockHolder), 0) << Output();
  EXPECT_STREQ(lockHolder, kAnn);
  VyFree(lockHolder);
  EXPECT_EQ(facade.CheckInObject(ss, kServerID, 'B', std::to_string(def).c_str()), 0) << Output();
  // The row is unmarked, because a move is not a change of data: it names server, id, state and
  // present folder of the object. The same text is used for the refused call after it.
  const std::string moveRows =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"QZProcesses\" RECORD=\"Process\"><QZRECBODY>"
      "<Process><SERVERID>" + std::string(kServerID) + "</SERVERID><ID>" + p +
      "</ID><STATE>R</STATE><FOLDERID>7801</FOLDERID></Process></QZRECBODY></QZRECORDSET>";
  EXPECT_EQ(facade.MoveObjects(ss, true, moveRows.c_str(), kServerID, 7805), 0) << Output();
  EXPECT_EQ(qztest::One(conn_, "select instfldrid from procs where svrid = " + s + " and procid = " + p), "7805");
  // With false as the second argument the operation is not offered over TCP. The folder is read
  // again to show that the instance stayed in 7805.
  EXPECT_EQ(facade.MoveObjects(ss, false, moveRows.c_str(), kServerID, 7801), static_cast<long>(E_NOT_AVAILABLE_OVER_TCP));
  EXPECT_EQ(qztest::One(conn_, "select instfldrid from procs where svrid = " + s + " and procid = " + p), "7805");
  char* parents = nullptr;
  EXPECT_EQ(facade.GetParentCheckoutXML(ss, kServerID, kDept, &parents), 0) << Output();
  // No locks above the department is a possible answer, so a null text is accepted; a text, if
  // there is one, must be the list of check-out holders.
  if (parents != nullptr) {
    EXPECT_NE(std::string(parents).find("QZCheckOutUsers"), std::string::npos) << parents;
  }
  VyFree(parents);

  // The instance, then the definition, deleted.
  EXPECT_EQ(facade.DeleteProcess(ss, proc, 1, 0), 0) << Output();
  EXPECT_EQ(qztest::One(conn_, "select count(*) from procs where svrid = " + s + " and procid = " + p), "0");
  EXPECT_EQ(facade.DeleteProcessDefinition(ss, kServerID, 7803, def), 0) << Output();
  EXPECT_EQ(CountPrefixedFiles(dir_.file("ctmp"), "_qzsautil1"), 0);

  // The same operations over SOAP: the host hands each to a library of its
  // own, which runs it over TCP on the server.
  const std::uint32_t hostPort = StartSoapHost(dir_.path(), "adminhost", {});
  ASSERT_NE(hostPort, 0u);
  SetURI(("http://127.0.0.1:" + std::to_string(hostPort) + "/soap").c_str());
  SetProtocol(2);
  ASSERT_EQ(facade.GetSurrogaters(ss, kAnn, &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(std::string(result).find(kBob), std::string::npos) << result;
  VyFree(result);
  result = nullptr;
  const std::string second =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"QZCCCalendar\" RECORD=\"Day\"><QZRECBODY>"
      "<Day DIRTY=\"M\"><CalDTime>1902/01/02 00:00:00</CalDTime><DayType>W</DayType><Dscpt DIRTY=\"T\">dos</Dscpt>"
      "</Day></QZRECBODY></QZRECORDSET>";
  EXPECT_EQ(facade.UpdateRecordSetProcess(ss, "cal", second.c_str()), 0);
  EXPECT_EQ(qztest::One(conn_, "select string_agg(dscpt, ',' order by caldtime) from cal where caldtime like '1902/%'"),
            "uno,dos");
  EXPECT_EQ(facade.UpdateRecordSetProcess(ss, "member", memberRow.c_str()), static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  checked = nullptr;
  ASSERT_EQ(facade.CheckConsistencyOfProcDef(ss, list.c_str(), &checked), 0);
  ASSERT_NE(checked, nullptr);
  EXPECT_NE(qztest::ReadFile(checked).find("invalid"), std::string::npos);
  unlink(checked);
  VyFree(checked);
  SetProtocol(1);
  // Read after the calls, so the record is complete. The result 2520 in the third line is the
  // refusal of the table member a few lines above, which passes through the host as a number; the
  // successful update has a line of its own.
  const std::string hostLog = qztest::ReadFile(dir_.file("adminhost.out"));
  for (const char* line : {"host: TavikGetSurrogaters(SessionInfoXML, UserID) = 0",
                           "host: TavikUpdateRecordSetProcess(SessionInfoXML, TableName, RecordSetXML) = 0",
                           "host: TavikUpdateRecordSetProcess(SessionInfoXML, TableName, RecordSetXML) = 2520",
                           "host: TavikCheckConsistencyOfProcDef(SessionInfoXML, ListFile) = 0"})
    EXPECT_NE(hostLog.find(line), std::string::npos) << line << "\n" << hostLog;
}

// Every login variant through the session facade over TCP and through the
// SOAP host relaying to the same qzserd: the code, the session text's
// attributes, the user record set on 3112 (as text or as a path), 3104 in
// mode 0 while another client holds the session and the takeover in mode 1,
// the logout that ends the session on the server; single sign-on from an
// address outside [WAS] TrustedServer refused. Afterwards no temporary file
// is left and no log line carries a password, a session key or cipher
// digits.
TEST_F(ClientCommandsTest, SessionFacadeLoginsOverTcpAndSoap) {
  // Points this process at the server's key file, because the end of the test enciphers a password
  // itself to look for the result in the logs. The setting is taken back in the last line, when
  // the directory is about to go.
  QZSetCipherKeyFile(dir_.file("dat/qzcipher.key").c_str());
  // Taken before the first facade call, so that the library logs while the test runs and the sizes
  // noted at the start separate its lines from older ones.
  const UserLogFiles userLogs;
  const auto& logs = userLogs.Starts();

  Exec(std::string("update member set etcinfo = 4, email = 'ann@corp.example' where memberid = '") + kAnn + "'");
  // Three keys for three kinds of login: an ordinary single sign-on key and a certificate entry
  // for Ann, and a domain account for Sys. Together with the email set above they cover every
  // login variant in the table.
  Exec(std::string("insert into sso (svctype, publickey, memberid, svcsvrid) values ('QZCCCAT', 'ann-sso-key', '") +
       kAnn + "', 'ETC_SSOSVR'), ('PKI', 'qzcc-pki-ann', '" + kAnn + "', 'ETC_SSOSVR'), ('NT', 'QZCC\\qzcc_sys', '" +
       kSys + "', 'ETC_SSOSVR')");
  Exec("insert into ldapauditinfo values ('QZCCPK0001', 1, '2026/01/02 03:04:05', 0, 'synchronised')");
  const std::uint32_t hostPort = StartSoapHost(dir_.path(), "host", {});
  ASSERT_NE(hostPort, 0u);
  SetURI(("http://127.0.0.1:" + std::to_string(hostPort) + "/soap").c_str());

  const long port = static_cast<long>(port_);
  // Collects each session key that was handed out, over both transports. At the end none of them
  // may appear in a log, so a login added to this test should go through keyOf or push its key
  // itself.
  std::vector<std::string> keys;
  // The session text by its key, as most facade calls want the text. It is also the list of what
  // to log out at the end of a pass.
  std::map<std::string, std::string> sessionOf;
  auto keyOf = [&](const std::string& session) {
    const std::string k = Item(session, "KEY");
    if (k != "<none>") keys.push_back(k);
    sessionOf[k] = session;
    return k;
  };
  // Asks the server directly with a command over TCP, whichever transport is being tested. It thus
  // tells whether the session really lives there, independent of what the facade or the host
  // report.
  auto alive = [&](const std::string& key, const char* member, const char* pw) {
    return SACheckPassword("127.0.0.1", port_, key.c_str(), member, Enc(pw).c_str()) == 0;
  };
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol == 1 ? "TCP" : "SOAP");
    SetProtocol(protocol);
    // The browser addresses differ by pass, 10.7.1.x and then 10.7.2.x, so that an address stored
    // by the first pass cannot help or hinder a login of the second.
    const std::string b = "10.7." + std::to_string(protocol) + ".";
    CQZSession facade;
    std::string annKey, bobKey, sysKey;
    // Takes over a returned text: copies it, frees it and sets the pointer to null for the next
    // step. A null comes out as "<null>" and an empty text as "", because some steps expect the
    // one and some the other.
    auto take = [](char*& text) {
      std::string s = text != nullptr ? text : "<null>";
      VyFree(text);
      text = nullptr;
      return s;
    };
    char* s = nullptr;
    char* login = nullptr;
    struct Step {
      const char* name;
      std::function<long()> call;
      long rc;
      std::function<void()> check = [] {};
    };
    // The order again matters: the look-up without a session precedes Ann's login, the look-up
    // with one follows it. Bob's login from the first address is what the mode 0 login runs into
    // and what the mode 1 login takes over. The logouts come last.
    const std::vector<Step> steps = {
        {"LoginByWebService, no session yet",
         [&] { return facade.LoginByWebService("127.0.0.1", port, "EMAIL", "ann@corp.example", &s, &login); },
         QZ_ERROR_NO_SESSION_INFO,
         [&] {
           EXPECT_EQ(take(login), "qzcc_ann");
           take(s);
         }},
        {"Login", [&] { return facade.Login("127.0.0.1", port, "qzcc_ann", "ann-pw", false, &s); }, 0,
         [&] {
           const std::string session = take(s);
           annKey = keyOf(session);
           EXPECT_EQ(annKey.size(), 32u) << session;
           EXPECT_EQ(Item(session, "USERID"), kAnn);
           EXPECT_EQ(Item(session, "SERVERID"), kServerID);
           EXPECT_EQ(Item(session, "IP"), "127.0.0.1");
           EXPECT_EQ(Item(session, "PORT"), std::to_string(port_));
           EXPECT_EQ(Item(session, "DEPTID"), kDept);
           EXPECT_TRUE(alive(annKey, kAnn, "ann-pw"));
         }},
        // A list whose result is a file over SOAP (a gzip part, kept
        // uncompressed) and text over TCP; its filter holds "<", "&" and
        // "]]>", which reach the server unchanged.
        {"GetLDAPImportHistory",
         [&] {
           const std::string filter = "<FILTER RECORD=\"QZLDAPAudit\"><KEY NAME=\"PACKAGEID\" OPERATOR=\"E\" "
                                      "VALUE=\"QZCCPK0001\"/><!-- a<b&c]]> --></FILTER>";
           return facade.GetLDAPImportHistory(sessionOf[annKey].c_str(), filter.c_str(), &s);
         },
         0,
         [&] {
           // What arrives differs by transport: over TCP the text itself, over SOAP the path of a
           // file that the caller has to remove. After that the same expectations hold for both.
           const std::string result = take(s);
           const std::string xml = protocol == 1 ? result : qztest::ReadFile(result);
           EXPECT_NE(xml.find("QZLDAPAudits"), std::string::npos) << result;
           EXPECT_NE(xml.find("synchronised"), std::string::npos) << xml;
           if (protocol == 2) unlink(result.c_str());
         }},
        {"LoginByWebService", [&] { return facade.LoginByWebService("127.0.0.1", port, "EMAIL", "ann@corp.example", &s, &login); },
         0,
         [&] {
           EXPECT_EQ(Item(take(s), "KEY"), annKey) << "the desktop session";
           EXPECT_EQ(take(login), "qzcc_ann");
         }},
        {"Login, wrong password", [&] { return facade.Login("127.0.0.1", port, "qzcc_bob", "nope", false, &s); },
         QZ_INVALID_LOGIN, [&] { EXPECT_EQ(take(s), "") << "the empty session result"; }},
        {"Login, password to be changed", [&] { return facade.Login("127.0.0.1", port, "qzcc_cat", "cat-pw", false, &s); },
         QZ_CHANGE_PASSWORD,
         [&] {
           const std::string rs = take(s);
           EXPECT_NE(rs.find("qzcc_cat"), std::string::npos) << "the user's record set as text: " << rs;
           EXPECT_NE(rs.find("QZUsers"), std::string::npos) << rs;
         }},
        {"LoginWeb, password to be changed",
         [&] { return facade.LoginWeb("127.0.0.1", port, (b + "1").c_str(), "qzcc_cat", "cat-pw", false, &s); },
         QZ_CHANGE_PASSWORD,
         [&] {
           const std::string path = take(s);
           if (protocol == 1) {
             EXPECT_NE(qztest::ReadFile(path).find("qzcc_cat"), std::string::npos) << "the record set's file: " << path;
             unlink(path.c_str());
           } else {
             // A MIME reply with a fault code carries no result.
             EXPECT_EQ(path, "<null>");
           }
         }},
        {"LoginWeb", [&] { return facade.LoginWeb("127.0.0.1", port, (b + "1").c_str(), "qzcc_bob", "bob-pw", false, &s); },
         0, [&] { bobKey = keyOf(take(s)); }},
        {"LoginWeb from a second client, mode 0",
         [&] { return facade.LoginWeb("127.0.0.1", port, (b + "2").c_str(), "qzcc_bob", "bob-pw", false, &s); },
         QZ_ALREADY_LOGIN_OTHER_PLACE, [&] { take(s); }},
        {"LoginWeb from a second client, mode 1",
         [&] { return facade.LoginWeb("127.0.0.1", port, (b + "2").c_str(), "qzcc_bob", "bob-pw", true, &s); }, 0,
         [&] {
           // The old key is kept before the variable is overwritten. Three things together make a
           // takeover: a new key, the old session dead on the server and the new one alive.
           const std::string old = bobKey;
           bobKey = keyOf(take(s));
           EXPECT_NE(bobKey, old);
           EXPECT_FALSE(alive(old, kBob, "bob-pw")) << "the session taken over";
           EXPECT_TRUE(alive(bobKey, kBob, "bob-pw"));
         }},
        {"LoginWebDevice",
         [&] {
           return facade.LoginWebDevice("127.0.0.1", port, (b + "3").c_str(), "qzcc_sys", "sys-pw", "TABLET", false, &s);
         },
         0, [&] { sysKey = keyOf(take(s)); }},
        {"LoginBySSO from a trusted tier",
         [&] { return facade.LoginBySSO("127.0.0.1", port, (b + "4").c_str(), "QZCCCAT", "ann-sso-key", true, &s); }, 0,
         [&] {
           const std::string session = take(s);
           annKey = keyOf(session);
           EXPECT_EQ(Item(session, "USERID"), kAnn);
         }},
        {"LoginBySSO, Kerberos", [&] { return facade.LoginBySSO("127.0.0.1", port, "", "Kerberos", "x", false, &s); },
         QZ_CANNOT_LOGIN_KERBEROS},
        {"LoginByPKIWeb",
         [&] { return facade.LoginByPKIWeb("127.0.0.1", port, (b + "5").c_str(), "qzcc_ann", "qzcc-pki-ann", true, &s); },
         protocol == 1 ? 0 : static_cast<long>(E_NOT_AVAILABLE_OVER_TCP),
         [&] {
           if (protocol == 1) {
             const std::string session = take(s);
             annKey = keyOf(session);
             EXPECT_EQ(Item(session, "USERID"), kAnn);
           }
         }},
        {"LoginByPKI", [&] { return facade.LoginByPKI("127.0.0.1", port, "qzcc_sys", "QZCC\\qzcc_sys", true, &s); },
         protocol == 1 ? 0 : static_cast<long>(E_NOT_AVAILABLE_OVER_TCP),
         [&] {
           if (protocol == 1) sysKey = keyOf(take(s));
         }},
        {"Logout", [&] { return facade.Logout(sessionOf[annKey].c_str()); }, 0,
         [&] { EXPECT_FALSE(alive(annKey, kAnn, "ann-pw")) << "the session ended on the server"; }},
        {"Logout, Bob", [&] { return facade.Logout(sessionOf[bobKey].c_str()); }, 0},
        {"Logout, Sys", [&] { return facade.Logout(sessionOf[sysKey].c_str()); }, 0},
        {"Logout, empty", [&] { return facade.Logout(""); }, protocol == 1 ? E_INVALIDSESSIONINFO : E_INVALIDSESSIONINFO},
    };
    // The same procedure as RunTable, for calls that return long. The expected codes depend on the
    // transport in some steps, which is why the table is built anew in each pass.
    for (const Step& st : steps) {
      SCOPED_TRACE(st.name);
      const std::size_t before = Output().size();
      EXPECT_EQ(st.call(), st.rc) << Output().substr(before);
      st.check();
    }
    // Steps without a check leave whatever they received in s and login, so these are freed after
    // the table.
    VyFree(s);
    VyFree(login);
    // Every session of the pass ends, so the next pass starts without one.
    for (const auto& [key, text] : sessionOf) facade.Logout(text.c_str());
    sessionOf.clear();
  }

  // The web tier's login with its settings files over TCP: the session and
  // the user's id on 0, the user settings path in place of the session on
  // 3112, the other browser's address on 3104.
  {
    SetProtocol(1);
    CQZSession facade;
    struct WebCase {
      const char* name;
      const char* login;
      const char* password;
      const char* browser;
      long rc;
    } webCases[] = {
        {"Bob", "qzcc_bob", "bob-pw", "10.7.8.1", 0},
        {"Bob from another browser", "qzcc_bob", "bob-pw", "10.7.8.2", QZ_ALREADY_LOGIN_OTHER_PLACE},
        {"Cat, password to be changed", "qzcc_cat", "cat-pw", "10.7.8.3", QZ_CHANGE_PASSWORD},
        {"Bob, wrong password", "qzcc_bob", "nope", "10.7.8.4", QZ_INVALID_LOGIN},
    };
    std::string bobSession;
    for (const WebCase& c : webCases) {
      SCOPED_TRACE(c.name);
      char *s = nullptr, *user = nullptr, *userIni = nullptr, *sysIni = nullptr;
      EXPECT_EQ(facade.LoginWebMIME("127.0.0.1", port, c.browser, c.login, c.password, false, &s, &user, &userIni,
                                    &sysIni),
                c.rc)
          << Output();
      const std::string session = s != nullptr ? s : "", userID = user != nullptr ? user : "<null>";
      const std::string userPath = userIni != nullptr ? userIni : "";
      if (c.rc == 0) {
        bobSession = session;
        EXPECT_EQ(Item(session, "USERID"), kBob);
        EXPECT_EQ(userID, kBob);
      } else if (c.rc == QZ_CHANGE_PASSWORD) {
        // For a password to be changed the first output holds the path of the user settings and
        // not a session, so both outputs are equal, and there is no user id. Code that takes the
        // first output for a session must look at the result first.
        EXPECT_EQ(session, userPath);
        EXPECT_EQ(userID, "<null>");
      } else if (c.rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
        EXPECT_EQ(userPath, "10.7.8.1");
      }
      for (char* p : {s, user, userIni, sysIni}) VyFree(p);
    }
    EXPECT_EQ(facade.Logout(bobSession.c_str()), 0);
    keys.push_back(Item(bobSession, "KEY"));
  }

  // Over verified TLS to the host's https address.
  const std::uint32_t tlsPort = StartSoapHost(dir_.path(), "tlshost", {"--tls", dir_.file("tlsca.pem")});
  ASSERT_NE(tlsPort, 0u);
  setenv("SSL_CERT_FILE", dir_.file("tlsca.pem").c_str(), 1);
  SetURI(("https://localhost:" + std::to_string(tlsPort) + "/soap").c_str());
  {
    CQZSession facade;
    char* s = nullptr;
    SetProtocol(2);
    EXPECT_EQ(facade.Login("127.0.0.1", port, "qzcc_ann", "ann-pw", false, &s), 0);
    const std::string session = s != nullptr ? s : "";
    VyFree(s);
    EXPECT_EQ(facade.Logout(session.c_str()), 0);
    keys.push_back(Item(session, "KEY"));
    // A host name the certificate does not name, and an authority the
    // client does not trust, are refused before anything is sent.
    SetURI(("https://127.0.0.1:" + std::to_string(tlsPort) + "/soap").c_str());
    s = nullptr;
    EXPECT_EQ(facade.Login("127.0.0.1", port, "qzcc_ann", "ann-pw", false, &s), static_cast<long>(WT_TLS_FAILED));
    EXPECT_EQ(s, nullptr);
    unsetenv("SSL_CERT_FILE");
    SetURI(("https://localhost:" + std::to_string(tlsPort) + "/soap").c_str());
    EXPECT_EQ(facade.Login("127.0.0.1", port, "qzcc_ann", "ann-pw", false, &s), static_cast<long>(WT_TLS_FAILED));
    EXPECT_EQ(s, nullptr);
    std::istringstream out(qztest::ReadFile(dir_.file("tlshost.out")));
    // Counts the logins the TLS host recorded. Of the three attempts only the first, with matching
    // name and known authority, may have arrived; 3 would mean that the client sent a password
    // before it had verified its peer.
    int served = 0;
    for (std::string line; std::getline(out, line);) served += line.rfind("host: TavikLogin(", 0) == 0 ? 1 : 0;
    EXPECT_EQ(served, 1) << "only the verified login reached the host";
  }
  unsetenv("SSL_CERT_FILE");
  SetURI(("http://127.0.0.1:" + std::to_string(hostPort) + "/soap").c_str());

  // From an address outside [WAS] TrustedServer the server refuses single
  // sign-on and certificate logins, through either transport.
  StopServer();
  Exec("delete from usrsession where memberid like 'QZCC%'");
  std::string ini = qztest::ReadFile(dir_.file("server.ini"));
  ini.replace(ini.find("TrustedServer.0=127.0.0.1"), 25, "TrustedServer.0=127.0.0.2");
  qztest::WriteFile(dir_.file("server.ini"), ini);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Indexed by the protocol number, 1 and 2, so the place 0 stays unused. The two codes have to be
  // equal, which shows that the host neither hides nor changes the refusal.
  long refusal[3] = {};
  for (int protocol : {1, 2}) {
    SetProtocol(protocol);
    CQZSession facade;
    char* s = nullptr;
    refusal[protocol] = facade.LoginBySSO("127.0.0.1", port, "10.7.9.1", "NT", "QZCC\\qzcc_sys", true, &s);
    VyFree(s);
    s = nullptr;
    if (protocol == 1) {
      EXPECT_EQ(facade.LoginByPKIWeb("127.0.0.1", port, "10.7.9.2", "qzcc_ann", "qzcc-pki-ann", true, &s),
                QZ_UNAUTHORIZED_ACCESS);
    }
    VyFree(s);
  }
  EXPECT_NE(refusal[1], 0) << Output();
  EXPECT_EQ(refusal[2], refusal[1]) << "the SOAP host passes the server's refusal on";
  SetProtocol(1);

  // Nothing left behind, nothing secret written.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("ctmp")))
    if (e.path().filename().string().find("_qzsautil1") != std::string::npos) left.push_back(e.path());
  // left.front() is evaluated only when the expectation fails, and then there is at least one name
  // to show. With an empty vector the message is never built.
  EXPECT_TRUE(left.empty()) << left.front();
  char digits[QZ_CRYPT_TEXT_SIZE] = "";
  ASSERT_EQ(EncryptLongString("ann-pw", digits), 0u);
  // The hosts' logs take positions 0 and 1, the library's two files 2 and 3. The expectations
  // below address them by number, first to make sure that logins were logged at all, because a
  // search for secrets in empty logs would prove nothing.
  std::vector<std::pair<std::string, std::string>> texts = {{"host", qztest::ReadFile(dir_.file("host.out"))},
                                                            {"tlshost", qztest::ReadFile(dir_.file("tlshost.out"))}};
  // Cuts off what was in the file before the test, so that texts of other programs are not
  // searched.
  for (const auto& [path, from] : logs) texts.emplace_back(path, qztest::ReadFile(path).substr(from));
  EXPECT_NE(texts[0].second.find("host: TavikLogin(ServerIP, ServerPort, LoginID, Password, ForceLogin) = 0"),
            std::string::npos)
      << texts[0].second;
  EXPECT_NE(texts[2].second.find("Login(127.0.0.1, " + std::to_string(port_) + ", qzcc_bob, 0) = "), std::string::npos)
      << texts[2].second;
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    for (const char* pw : {"ann-pw", "bob-pw", "sys-pw", "cat-pw", "ann-sso-key"})
      EXPECT_EQ(text.find(pw), std::string::npos) << pw;
    for (const std::string& k : keys) EXPECT_EQ(text.find(k), std::string::npos) << "a session key";
    EXPECT_EQ(text.find(digits), std::string::npos) << "cipher digits";
  }
  QZSetCipherKeyFile(nullptr);
}

// The client's paged lists, counts, numbered-query lists, lists by filter,
// calendar reads, queue errors, the password check and the server's time,
// over TCP against the real server and the catalogue on PostgreSQL.
namespace {

// The values of one element of a record-set text, in order.
std::vector<std::string> Values(const std::string& xml, const std::string& element) {
  // From "<ID>a</ID><ID>b</ID>" and the element ID come "a" and "b". The opening tag must match
  // exactly, so an element with attributes is not found. It is meant for the flat lists of these
  // tests, not for nested elements of the same name.
  std::vector<std::string> out;
  const std::string open = "<" + element + ">", close = "</" + element + ">";
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    out.push_back(xml.substr(from, xml.find(close, from) - from));
  }
  return out;
}

}  // namespace

TEST_F(ClientCommandsTest, PagedListsCountsAndNumberedQueries) {
  // 250 users of one name pattern, in the same order by name and by id.
  Exec(std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
                   "changepasswd, passwdneverexpire, isabsent) select 'QZCCU' || lpad(g::text, 5, '0'), "
                   "'pager ' || lpad(g::text, 3, '0'), 'U', '") +
       kDept + "', 'qzcc_pager' || g, 'N', '" + kServerID +
       "', 'x', 0, 'F', 'T', 'F' from generate_series(1, 250) g");
  std::string session;
  ASSERT_FALSE(Login("qzcc_ann", "ann-pw", &session).empty()) << Output();
  const std::string users =
      "<FILTER RECORD=\"QZUser\"><KEY NAME=\"NAME\" OPERATOR=\"LIKE\" VALUE=\"pager%\"/></FILTER>";
  std::string expected;
  // The expected order comes from the database and not from the client: the same selection, sorted
  // by name and id. The joined pages are compared with it as a whole, which reveals rows lost,
  // repeated or swapped at a page boundary.
  ASSERT_EQ(qztest::Psql(qztest::PgDsn(),
                         "select memberid from member where name like 'pager%' order by name, memberid", &expected),
            "");
  std::vector<std::string> want;
  // Splits the output into lines and copes with a last line that has no line break. That the
  // result has 250 entries is asserted, so that the paging is not compared with a list that is
  // itself too short.
  for (std::size_t at = 0; at < expected.size();) {
    const std::size_t nl = expected.find('\n', at);
    const std::string line = expected.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) want.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  ASSERT_EQ(want.size(), 250u);

  CQZSessionTCP tcp;
  // XML form: pages of 20 joined are the rows of the query, in order.
  char* handle = nullptr;
  long pages = 0, records = 0;
  std::vector<std::string> got;
  char* xml = nullptr;
  // A null handle and page 0 open the query; page 1 comes back at once. Only 20 records are known
  // at this point, the size of the page, because the count follows what the server has written so
  // far.
  ASSERT_EQ(tcp.GetUsersEx(session.c_str(), users.c_str(), &handle, 20, 0, &pages, &records, &xml), 0) << Output();
  ASSERT_NE(handle, nullptr);
  const std::string handleText = handle;
  // The total is known once the server has written every page.
  EXPECT_EQ(records, 20);
  for (const std::string& id : Values(xml, "MemberID")) got.push_back(id);
  VyFree(xml);
  // The bound is read again on each turn, since every call updates pages. In the end there are 13:
  // twelve full pages make 240 rows and the last one holds the remaining 10.
  for (long page = 2; page <= pages; ++page) {
    SCOPED_TRACE(page);
    char* before = handle;
    xml = nullptr;
    ASSERT_EQ(tcp.GetUsersEx(session.c_str(), users.c_str(), &handle, 20, page, &pages, &records, &xml), 0)
        << Output();
    // The library gives back a new buffer with the same text, so the pointer changes while the
    // handle's content does not. A caller must therefore go on with the returned pointer; one kept
    // from before is no longer its own to use or free.
    EXPECT_NE(handle, before);
    EXPECT_EQ(handleText, handle);
    for (const std::string& id : Values(xml, "MemberID")) got.push_back(id);
    VyFree(xml);
  }
  EXPECT_EQ(pages, 13);
  EXPECT_EQ(got, want);
  // Fifty more pages through the same handle, each replacing its buffer.
  for (int i = 0; i < 50; ++i) {
    xml = nullptr;
    ASSERT_EQ(tcp.GetUsersEx(session.c_str(), users.c_str(), &handle, 20, 1 + i % 13, &pages, &records, &xml), 0);
    VyFree(xml);
  }
  // A page past the last and an unknown handle: the server's codes, the
  // handle and the result as they were.
  char* kept = handle;
  xml = nullptr;
  EXPECT_NE(tcp.GetUsersEx(session.c_str(), users.c_str(), &handle, 20, 14, &pages, &records, &xml), 0);
  EXPECT_EQ(handle, kept);
  EXPECT_EQ(xml, nullptr);
  // Allocated with the library's own function, because GetUsersEx replaces handles it is given and
  // the buffer must fit its way of freeing. Here the call fails, so the buffer stays the test's
  // and is freed below.
  char* unknown = static_cast<char*>(VyMalloc(260));
  std::snprintf(unknown, 260, "%s", "no-such-handle");
  EXPECT_NE(tcp.GetUsersEx(session.c_str(), users.c_str(), &unknown, 20, 1, &pages, &records, &xml), 0);
  EXPECT_STREQ(unknown, "no-such-handle");
  VyFree(unknown);
  VyFree(handle);

  // File form, raw record set: the page file is the caller's.
  handle = nullptr;
  char* path = nullptr;
  ASSERT_EQ(tcp.GetUsersExFile(session.c_str(), users.c_str(), &handle, 20, 0, false, &pages, &records, &path), 0);
  ASSERT_NE(path, nullptr);
  // In the raw form the content is not examined further; that the file exists and is not empty is
  // enough. It belongs to the caller, who removes the file and frees its path.
  EXPECT_GT(qztest::ReadFile(path).size(), 0u);
  unlink(path);
  VyFree(path);
  VyFree(handle);

  // Counts alone, equal to the paged total; every name of the table answers.
  long count = -1;
  // The operation is named by the function whose list would be counted. count starts at -1, so
  // that a call which returns 0 without writing a number would not pass for an empty list.
  EXPECT_EQ(tcp.GetTotalRecordCount(session.c_str(), "TavikGetUsersExFile", users.c_str(), &count), 0) << Output();
  EXPECT_EQ(count, 250);
  const std::string S = "<KEY NAME=\"SERVERID\" OPERATOR=\"E\" VALUE=\"QZSVR00001\"/>";
  // Filters chosen to match nothing, so that each name has to be known and has to answer with 0.
  // An unknown name or an unreadable filter would show in the code instead.
  const std::vector<std::pair<const char*, std::string>> counted = {
      {"TavikGetProcessesExFile",
       "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"none\"/></FILTER>"},
      {"TavikGetGlobalRelevantDataCollectionExFile",
       "<FILTER RECORD=\"QZGRelData\">" + S + "<KEY NAME=\"FOLDERID\" OPERATOR=\"E\" VALUE=\"10\"/></FILTER>"},
      {"TavikGetGlobalRelevantDataHistoryExFile",
       "<FILTER RECORD=\"QZGRelAudit\">" + S + "<KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"none\"/></FILTER>"},
      {"TavikGetParticipantsEx",
       std::string("<FILTER RECORD=\"QZGroupParticipant\"><KEY NAME=\"ID\" OPERATOR=\"E\" VALUE=\"") + kAnn +
           "\"/></FILTER>"},
      {"TavikGetProcessDefinitionsExFile",
       "<FILTER RECORD=\"QZProcessDefinitions\">" + S +
           "<KEY NAME=\"PROCESSDEFINITIONID\" OPERATOR=\"E\" VALUE=\"7\"/></FILTER>"},
  };
  for (const auto& [name, filter] : counted) {
    count = -1;
    EXPECT_EQ(tcp.GetTotalRecordCount(session.c_str(), name, filter.c_str(), &count), 0) << name << Output();
    EXPECT_EQ(count, 0) << name;
  }

  // Numbered queries on fixture rows.
  Exec("delete from jobtitle where jobtitleid like 'QZCC%'");
  Exec("insert into jobtitle values ('QZCCJ00001', 'Pager clerk')");
  Exec(std::string("delete from sign where memberid = '") + kAnn + "'");
  Exec(std::string("insert into sign values ('") + kServerID + "', 990001, '" + kAnn + "', 'ann-sign')");
  Exec(std::string("delete from queueerrlog where svrid = '") + kServerID + "' and filename like 'queue/QZCCLS%'");
  // Two errors two days apart. The range asked for below ends on the second of January, so a.qdf
  // must be listed and b.qdf must not.
  Exec(std::string("insert into queueerrlog (svrid, execdtime, filename, cmd, errno) values ('") + kServerID +
       "', '1902/01/01 10:00:00.500', 'queue/QZCCLS/a.qdf', 96103, 7), ('" + kServerID +
       "', '1902/01/03 10:00:00.000', 'queue/QZCCLS/b.qdf', 96103, 8)");
  Exec("delete from membercal where memberid = 'QZCCM00001'");
  Exec("insert into membercal values ('QZCCM00001', '1902-01-05 00:00:00', 'H', 'ann off')");
  double from = 0, to = 0;
  // The calls take dates as double, made here by the library's own conversion. The end is the last
  // second of the second day, so that both calendar days of the fixture lie inside the range.
  ASSERT_EQ(CSAUtil::MakeDate("1902/01/01 00:00:00", &from), 0u);
  ASSERT_EQ(CSAUtil::MakeDate("1902/01/02 23:59:59", &to), 0u);
  // present lists texts the answer must contain and absent those it must not. The second list
  // shows that a filter took effect, for example that the second day is left out when only days of
  // type H are wanted.
  struct Case {
    const char* name;
    std::function<long(char**)> call;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"GetJobTitles", [&](char** o) { return tcp.GetJobTitles(session.c_str(), o); },
       {"<JobTitleID>QZCCJ00001</JobTitleID>", "<Name>Pager clerk</Name>"}, {}},
      // The server list reads table svr as it stands, which other tests
      // rewrite when their servers start: the row is this test's again
      // while the rows are held.
      {"GetServers",
       [&](char** o) {
         // Claimed only for this one call, because other server starts in the suite wait for the
         // rows. The result is kept in a variable, so that Release also runs when the call fails.
         svrRow_->Claim();
         const long rc = tcp.GetServers(session.c_str(), o);
         svrRow_->Release();
         return rc;
       },
       {"<ServerID>QZSVR00001</ServerID>"}, {"asswd", "LoginID"}},
      {"GetUserSigns", [&](char** o) { return tcp.GetUserSigns(session.c_str(), kAnn, o); },
       {"<SignID>990001</SignID>", "<Name>ann-sign</Name>"}, {}},
      {"GetCalendarHead", [&](char** o) { return tcp.GetCalendarHead(session.c_str(), "0000000000", o); },
       {"<DayOfWeek>2</DayOfWeek>", "RECORDCOUNT="}, {}},
      {"GetCalendars", [&](char** o) { return tcp.GetCalendars(session.c_str(), from, to, o); },
       {"RECORDCOUNT=\"2\"", "1902/01/01 00:00:00", "1902/01/02 00:00:00"}, {}},
      {"GetCalendars to only", [&](char** o) { return tcp.GetCalendars(session.c_str(), 0, from, o); },
       {"1902/01/01 00:00:00"}, {"1902/01/02"}},
      {"GetCalendarsWithDayType H",
       [&](char** o) { return tcp.GetCalendarsWithDayType(session.c_str(), from, to, 'H', o); },
       {"RECORDCOUNT=\"1\"", "<Description>one</Description>"}, {"<Description>two</Description>"}},
      {"GetCalendarsWithDayType any",
       [&](char** o) { return tcp.GetCalendarsWithDayType(session.c_str(), from, to, 0, o); },
       {"RECORDCOUNT=\"2\"", "<Description>two</Description>"}, {}},
      {"GetMemberCalendars", [&](char** o) { return tcp.GetMemberCalendars(session.c_str(), kAnn, 0, 0, o); },
       {"RECORDCOUNT=\"1\"", "<Description>ann off</Description>"}, {}},
      {"GetQueueErrors", [&](char** o) { return tcp.GetQueueErrors(session.c_str(), from, to, o); },
       {"<FileName>queue/QZCCLS/a.qdf</FileName>"}, {"b.qdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* out = nullptr;
    const std::size_t before = Output().size();
    ASSERT_EQ(c.call(&out), 0) << Output().substr(before);
    ASSERT_NE(out, nullptr);
    // The answer is copied and freed at once, before the expectations, so no later line has to
    // think of it.
    const std::string text = out;
    VyFree(out);
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
  Exec("delete from jobtitle where jobtitleid like 'QZCC%'");
  Exec(std::string("delete from sign where memberid = '") + kAnn + "'");
  Exec(std::string("delete from queueerrlog where svrid = '") + kServerID + "' and filename like 'queue/QZCCLS%'");
  Exec("delete from membercal where memberid = 'QZCCM00001'");

  // The password check against the login service, right and wrong; a
  // password over 256 characters never leaves the client.
  EXPECT_EQ(tcp.CheckUserPassword(session.c_str(), "ann-pw"), 0) << Output();
  EXPECT_EQ(tcp.CheckUserPassword(session.c_str(), "nope"), static_cast<long>(QZ_INVALID_LOGIN));
  // 300 characters are over the limit of 256. The code is one of the client's own, in contrast to
  // the server's refusal of the wrong password in the line above.
  EXPECT_EQ(tcp.CheckUserPassword(session.c_str(), std::string(300, 'p').c_str()), E_PASSWORD_TOO_LONG);

  // The lists by filter the folder service serves, for the system user.
  std::string sysSession;
  ASSERT_FALSE(Login("qzcc_sys", "sys-pw", &sysSession).empty()) << Output();
  char* folders = nullptr;
  EXPECT_EQ(tcp.GetFolders(sysSession.c_str(), nullptr, &folders), 0) << Output();
  // A null result is accepted beside the code 0, since the folders present depend on the database;
  // if there is a text it must be a list of folders. The definitions below are treated alike.
  if (folders != nullptr) {
    EXPECT_NE(std::string(folders).find("QZFolders"), std::string::npos) << folders;
  }
  VyFree(folders);
  char* defs = nullptr;
  EXPECT_EQ(tcp.GetProcessDefinitions(sysSession.c_str(),
                                      ("<FILTER RECORD=\"QZProcessDefinitions\">" + S + "</FILTER>").c_str(),
                                      &defs),
            0)
      << Output();
  if (defs != nullptr) {
    EXPECT_NE(std::string(defs).find("QZProcessDefinitions"), std::string::npos) << defs;
  }
  VyFree(defs);

  // The organisation lists by filter (55894): the users of a department
  // through its records query, one department by id; the MIME forms hand
  // back the received file, which is the caller's.
  auto key = [](const char* name, const std::string& value) {
    return std::string("<KEY NAME=\"") + name + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
  };
  const std::string deptUsers = "<FILTER RECORD=\"QZUsers\">" + key("DEPTID", kDept) + "</FILTER>";
  const std::string oneDept = "<FILTER RECORD=\"QZDepartments\">" + key("ID", kDept) + "</FILTER>";
  // path tells the two forms apart: the plain operations return the text, the MIME ones the path
  // of a received file. The loop turns the second into the first and then applies the same
  // expectations.
  struct OrgCase {
    const char* name;
    std::function<long(char**)> call;
    bool path;
    std::vector<std::string> present;
  } orgCases[] = {
      {"GetUsers", [&](char** o) { return tcp.GetUsers(session.c_str(), deptUsers.c_str(), o); }, false,
       {"QZCCU00001", "QZCCU00250", kAnn}},
      {"GetUsersMIME", [&](char** o) { return tcp.GetUsersMIME(session.c_str(), deptUsers.c_str(), false, o); },
       true, {"QZCCU00001", "QZCCU00250"}},
      {"GetDepartments", [&](char** o) { return tcp.GetDepartments(session.c_str(), oneDept.c_str(), o); }, false,
       {"RECORDCOUNT=\"1\"", "<Name>Client desk</Name>", std::string("<ManagerID>") + kAnn}},
      {"GetDepartmentsMIME",
       [&](char** o) { return tcp.GetDepartmentsMIME(session.c_str(), oneDept.c_str(), false, o); }, true,
       {"RECORDCOUNT=\"1\"", "<Name>Client desk</Name>"}},
  };
  for (const OrgCase& c : orgCases) {
    SCOPED_TRACE(c.name);
    char* out = nullptr;
    ASSERT_EQ(c.call(&out), 0) << Output();
    ASSERT_NE(out, nullptr);
    std::string text = out;
    VyFree(out);
    if (c.path) {
      const std::string file = text;
      text = qztest::ReadFile(file);
      // unlink must succeed, which proves that the path named an existing file and that the
      // library had not removed it already. The check of the temporary directory at the end of the
      // test depends on this, too.
      EXPECT_EQ(unlink(file.c_str()), 0) << file;
    }
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
  }

  // The work-item list (55605): the count alone equals the paged list's
  // total, for a member with work items or without.
  const std::string self = "<FILTER RECORD=\"QZWorkitems\">" + key("FILTERTYPE", "SELFWORKITEM") + "</FILTER>";
  // Ann may have work items and Sys may not, so both ways are tried with the same filter. count is
  // set to -1 again for each of them.
  for (const std::string* who : {&session, &sysSession}) {
    count = -1;
    ASSERT_EQ(tcp.GetTotalRecordCount(who->c_str(), "TavikGetWorkitemsExFile", self.c_str(), &count), 0) << Output();
    char* witemHandle = nullptr;
    char* witemXml = nullptr;
    long witemPages = -1, witemRecords = -1;
    ASSERT_EQ(tcp.GetWorkitemsEx(who->c_str(), self.c_str(), &witemHandle, 20, 0, &witemPages, &witemRecords,
                                 &witemXml),
              0)
        << Output();
    EXPECT_GE(count, 0);
    // The count gives the full number, the list's first page at most 20. With 35 items the two
    // would be 35 and 20, with 3 items 3 and 3, hence the minimum of both.
    EXPECT_EQ(witemRecords, std::min(count, 20L));
    if (witemXml != nullptr) {
      EXPECT_NE(std::string(witemXml).find("QZWorkitems"), std::string::npos) << witemXml;
    }
    VyFree(witemXml);
    VyFree(witemHandle);
  }

  // Through the API entry: the adapters generated from the function table
  // reach these operations (a count, a date range, a paged list's handle).
  {
    // The count is the one output, as text, so the expected total reads "250" and not 250.
    tagParamInfo in[3] = {{nullptr, const_cast<char*>(session.c_str()), 0},
                          {nullptr, const_cast<char*>("TavikGetUsersExFile"), 0},
                          {nullptr, const_cast<char*>(users.c_str()), 0}};
    long n = 0;
    tagParamInfo* out = nullptr;
    ASSERT_EQ(Dispatch("TavikGetTotalRecordCount", 3, in, &n, &out, false), 0) << Output();
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(out[0].szValue, "250");
    CDispUtil::FreeParams(out, n);
  }
  {
    tagParamInfo in[3] = {{nullptr, const_cast<char*>(session.c_str()), 0},
                          {nullptr, const_cast<char*>("1902/01/01 00:00:00"), 0},
                          {nullptr, const_cast<char*>("1902/01/02 23:59:59"), 0}};
    long n = 0;
    tagParamInfo* out = nullptr;
    ASSERT_EQ(Dispatch("TavikGetCalendars", 3, in, &n, &out, false), 0) << Output();
    ASSERT_EQ(n, 1);
    ASSERT_NE(out[0].szValue, nullptr);
    EXPECT_NE(std::string(out[0].szValue).find("1902/01/02 00:00:00"), std::string::npos) << out[0].szValue;
    CDispUtil::FreeParams(out, n);
  }
  {
    // Numbers go in as texts as well: 20 rows a page, page 1. The empty handle asks for a new
    // query. Of the four outputs the first is the handle and the last the page itself, with its 20
    // members.
    tagParamInfo in[5] = {{nullptr, const_cast<char*>(session.c_str()), 0},
                          {nullptr, const_cast<char*>(users.c_str()), 0},
                          {nullptr, const_cast<char*>(""), 0},
                          {nullptr, const_cast<char*>("20"), 0},
                          {nullptr, const_cast<char*>("1"), 0}};
    long n = 0;
    tagParamInfo* out = nullptr;
    ASSERT_EQ(Dispatch("TavikGetUsersEx", 5, in, &n, &out, false), 0) << Output();
    ASSERT_EQ(n, 4);
    ASSERT_NE(out[0].szValue, nullptr);
    EXPECT_NE(out[0].szValue[0], '\0') << "the new query handle";
    ASSERT_NE(out[3].szValue, nullptr);
    EXPECT_EQ(Values(out[3].szValue, "MemberID").size(), 20u);
    CDispUtil::FreeParams(out, n);
  }

  // Nothing received is left in the client's temporary directory.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("ctmp")))
    if (e.is_regular_file()) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Operations whose server commands are served now, against the real
// server: the groups of a hierarchy (55254), the server's time (55300), a
// calendar copied into the member's own and deleted (55829, 55828), the
// work-item counts (55400) and the member's settings file uploaded after
// its client copy (55281).
TEST_F(ClientCommandsTest, GroupsTimeCalendarsCountsAndSettingsUpload) {
  std::string session;
  ASSERT_FALSE(Login("qzcc_ann", "ann-pw", &session).empty()) << Output();
  CQZSessionTCP tcp;
  const std::string svr = std::string("'") + kServerID + "'";

  // Hierarchy and group are both rows of the member table, told apart by the types H and G. The
  // group hangs under the hierarchy through its deptid, by which the filter below finds it.
  Exec("insert into member (memberid, name, type, state, svrid) values ('QZCCH00001', 'cc tree', 'H', 'N', " + svr +
       ")");
  Exec("insert into member (memberid, name, type, state, svrid, deptid, disporder) values ('QZCCG00001', 'cc team', "
       "'G', 'N', " + svr + ", 'QZCCH00001', 1)");
  char* groups = nullptr;
  ASSERT_EQ(tcp.GetGroups(session.c_str(),
                          "<FILTER RECORD=\"QZUserGroup\"><KEY NAME=\"USERGROUPHIERARCHYID\" OPERATOR=\"E\" "
                          "VALUE=\"QZCCH00001\"/></FILTER>",
                          &groups),
            0)
      << Output();
  ASSERT_NE(groups, nullptr);
  EXPECT_NE(std::string(groups).find("<UsrGrpID>QZCCG00001</UsrGrpID>"), std::string::npos) << groups;
  VyFree(groups);

  double serverTime = 0, now = 0;
  ASSERT_EQ(tcp.GetCurrentServerTime(session.c_str(), &serverTime), 0) << Output();
  char text[32];
  // The client's clock is brought into the same form as the server's answer: local time, written
  // out and converted by the library. The values count in days, so 1.0 / 24 allows an hour of
  // difference, far more than the call can take, yet less than most mistakes of time zone.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  ASSERT_EQ(CSAUtil::MakeDate(text, &now), 0u);
  EXPECT_LT(std::abs(serverTime - now), 1.0 / 24) << serverTime << " " << now;

  Exec(std::string("delete from calhead where memberid in ('") + kAnn + "', '" + kBob + "')");
  // Eight rows, for the numbers 0 to 7, which is why the copy and the deletion are checked against
  // "8" and "0". Rows of both members were removed before, so leftovers cannot change the counts.
  for (int d = 0; d <= 7; ++d) {
    Exec(std::string("insert into calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1) values ('") +
         kBob + "', " + std::to_string(d) + ", 'W', 'UTC', 32400, 61200)");
  }
  auto days = [&](const char* member) {
    return qztest::One(conn_, std::string("select count(*) from calhead where memberid = '") + member + "'");
  };
  // Copies from Bob to Ann, the member of the session. After her copy is deleted Bob's eight rows
  // must still be there, and an attempt by Ann to delete his is refused and changes nothing.
  EXPECT_EQ(tcp.CopyCalendar(session.c_str(), kBob, kAnn), 0) << Output();
  EXPECT_EQ(days(kAnn), "8");
  EXPECT_EQ(tcp.DeleteCalendar(session.c_str(), kAnn), 0) << Output();
  EXPECT_EQ(days(kAnn), "0");
  EXPECT_EQ(days(kBob), "8");
  EXPECT_NE(tcp.DeleteCalendar(session.c_str(), kBob), 0) << "another member's calendar";
  EXPECT_EQ(days(kBob), "8");
  Exec(std::string("delete from calhead where memberid = '") + kBob + "'");

  char* counts = nullptr;
  ASSERT_EQ(tcp.GetWorkitemCount(session.c_str(), 'T', &counts), 0) << Output();
  ASSERT_NE(counts, nullptr);
  EXPECT_NE(std::string(counts).find("QZWorkitemCount"), std::string::npos) << counts;
  VyFree(counts);

  const std::string ini = dir_.file("edited-user.ini");
  // Differs from the file the fixture installed for Ann, so finding this text proves that the
  // upload reached both places. First the client's own copy is compared, then one copy is looked
  // for below the server's home directory.
  qztest::WriteFile(ini, "[GENERAL]\nTPD_TAVIKFORM_STYLE=html\n");
  ASSERT_EQ(tcp.UploadUserINIFileMIME(session.c_str(), ini.c_str()), 0) << Output();
  char copy[260] = "";
  GetClientSettingsFileName(eUserIni_File, "127.0.0.1", port_, kAnn, copy);
  EXPECT_EQ(qztest::ReadFile(copy), "[GENERAL]\nTPD_TAVIKFORM_STYLE=html\n");
  EXPECT_EQ(CopiesBelow(dir_.file("home"), "[GENERAL]\nTPD_TAVIKFORM_STYLE=html\n"), 1) << "the server's copy";
}
#include "client_witem_live.inc"
#include "client_webtier_live.inc"
#include "client_webtier_road_live.inc"
#include "client_webtier_table_live.inc"
#include "client_admin_live.inc"
#include "client_admin_locks_live.inc"
#include "client_admin_edits_live.inc"
#include "client_admin_groups_live.inc"
#include "client_witem_forms_live.inc"
#include "client_calendars_live.inc"
#include "client_edge_live.inc"
#include "client_numbered_apps_live.inc"
#include "client_soap_road_live.inc"
#include "client_fronts_live.inc"
#include "client_admin_org_live.inc"
#include "client_edge_servers_live.inc"
#include "client_soap_admin_live.inc"
#include "client_catalogue_live.inc"
#include "client_admin_dispatch_live.inc"
#include "client_edge_dispatch_live.inc"
#include "client_variables_live.inc"
#include "client_record_forms_live.inc"
