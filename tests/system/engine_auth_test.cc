// The engine's identity and authority on the real adapter: the session check
// of engine requests against the usrsession rows, acting for another user,
// the process and member rows kept per request (the archive database over a
// second adapter on the archive pipe), and folder rights on definitions and
// instances. Engine methods run in engine test driver processes
// (tests/peers/engine_driver_main.cc), each reading the settings files as
// they stand at its start, and on engine objects of this process. Every
// test process works under a server id, members and logins of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/query/folder_auth.h"
#include "server/support/login_data.h"
#include "sql_exec.h"

namespace {

namespace fs = std::filesystem;

// Names of this test process: server id, member ids, login ids, session key.
struct Names {
  std::string svr, portal, alice, bob, carol;
  std::string portalLogin, aliceLogin, bobLogin, carolLogin, key;
};

const Names& N() {
  static const Names n = [] {
    Names x;
    char buf[32];
    const long pid = static_cast<long>(getpid() % 1000000);
    std::snprintf(buf, sizeof buf, "QZA%07ld", pid);
    x.svr = buf;
    auto member = [&](char tag) {
      std::snprintf(buf, sizeof buf, "E%06ld%c01", pid, tag);
      return std::string(buf);
    };
    x.portal = member('P');
    x.alice = member('A');
    x.bob = member('B');
    x.carol = member('C');
    const std::string suffix = std::to_string(pid);
    x.portalLogin = "portal" + suffix;
    x.aliceLogin = "alice" + suffix;
    x.bobLogin = "bob" + suffix;
    x.carolLogin = "carol" + suffix;
    x.key = "K" + suffix + "portalsession";
    return x;
  }();
  return n;
}

// The connection string of the archive database of the test cluster.
std::string ArchiveDsn() {
  std::string dsn = qztest::PgDsn();
  const std::size_t at = dsn.find("dbname=qz ");
  if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
  return dsn;
}

std::string ServerIni() { return AdapterEnv::ProgramDir() + "/server.ini"; }
std::string SystemIni() { return AdapterEnv::ProgramDir() + "/home/system/qzsystem.ini"; }

// Sets [SERVER] ArchivePipe of server.ini (null: the key removed), read by
// the driver processes started afterwards.
void SetArchivePipe(const char* value) {
  ASSERT_EQ(jzWritePrivateProfileString("SERVER", "ArchivePipe", value, ServerIni().c_str()), 1);
}

// The qzsystem.ini the driver processes started afterwards read.
void SetSystemIni(const std::string& text) {
  fs::create_directories(AdapterEnv::ProgramDir() + "/home/system");
  qztest::WriteFile(SystemIni(), text);
}

// A second adapter on the archive pipe over the archive database, beside the
// public one of AdapterEnv; server.ini names it. Empty, or why it failed.
std::string StartArchiveAdapter() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    const std::string dir = AdapterEnv::ProgramDir();
    DBLOGINDATA entries[2] = {};
    std::snprintf(entries[0].szConnStr, sizeof entries[0].szConnStr, "%s", qztest::PgDsn().c_str());
    std::snprintf(entries[0].szPipeName, sizeof entries[0].szPipeName, "%s", "publicpipe");
    std::snprintf(entries[1].szConnStr, sizeof entries[1].szConnStr, "%s", ArchiveDsn().c_str());
    std::snprintf(entries[1].szPipeName, sizeof entries[1].szPipeName, "%s", "archivepipe");
    if (WriteLoginDataList(entries, 2) != 0) {
      failure = "login data cannot be written";
      return;
    }
    const std::string port = std::to_string(qztest::FreeLoopbackPort());
    jzWritePrivateProfileString("DBIPC", "archivepipe", port.c_str(), ServerIni().c_str());
    jzWritePrivateProfileString("SERVER", "ArchivePipe", "archivepipe", ServerIni().c_str());
    const int status = qztest::RunAndWait(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -p archivepipe -c 2 -d 1", dir, qztest::BinDir() + "/qzoraexe"},
        dir + "/archive-adapter.out");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failure = "the archive adapter did not start: " + qztest::ReadFile(dir + "/archive-adapter.out");
      return;
    }
    // This process's named endpoints come from the login entries and
    // server.ini as they stand now.
    AdapterEnv::Require();
    CDConnection probe;
    if (!qztest::WaitFor([&] { return probe.TestSession("archivepipe") == 0; }, std::chrono::seconds(30))) {
      failure = "the archive adapter does not answer: " + qztest::ReadFile(dir + "/archive-adapter.out");
    }
  });
  return failure;
}

// What one run of the engine driver printed.
struct DriverRun {
  int exitCode = -1;
  std::vector<std::string> effects;  // "rc usr=.. eff=.. real=.." with -a 1
  std::vector<std::string> calls;    // "rc[ result]" per call
  std::vector<std::string> ends;     // rc per request
  std::string output;
  std::string Call() const { return calls.empty() ? "<no call>" : calls[0]; }
};

DriverRun Driver(const std::vector<std::string>& args) {
  static int n = 0;
  const std::string file =
      AdapterEnv::ProgramDir() + "/driver." + std::to_string(getpid()) + "." + std::to_string(n++) + ".out";
  std::vector<std::string> argv = {qztest::BinDir() + "/engine_driver"};
  argv.insert(argv.end(), args.begin(), args.end());
  DriverRun r;
  const int status = qztest::RunAndWait(argv, file);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = qztest::ReadFile(file);
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("effect ", 0) == 0) r.effects.push_back(line.substr(7));
    if (line.rfind("call ", 0) == 0) r.calls.push_back(line.substr(5));
    if (line.rfind("end ", 0) == 0) r.ends.push_back(line.substr(4));
  }
  return r;
}

std::string Code(std::uint32_t code) { return std::to_string(code); }

class EngineAuth : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    // The folder-authority tests count and empty the folder table: one at
    // a time with them.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    const std::string failure = StartArchiveAdapter();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(a_.OpenSession("archivepipe"), 0u);
    Fixture();
    SetArchivePipe("archivepipe");
    SetSystemIni("[Login]\nLoginAsAllowed=" + N().portalLogin + "\n");
  }
  void TearDown() override { qzeng::DrainAfterCommitWork(); }

  // Members, their session, folders with rights, definitions and instances
  // of this process; the same every time, so that the members' authority
  // caches of the program directory stay true.
  void Fixture() {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (CDConnection* c : {&c_, &a_}) {
      for (const char* t : {"procs", "procdef", "fldrlist", "fldrmemberlist", "auditinfo"}) {
        qztest::Exec(*c, std::string("delete from ") + t + " where svrid = " + s);
      }
    }
    qztest::Exec(c_, "delete from usrsession where memberid in ('" + n.portal + "', '" + n.alice + "')");
    qztest::Exec(c_, "delete from member where memberid in ('" + n.portal + "', '" + n.alice + "', '" + n.bob + "', '" +
                         n.carol + "')");
    auto member = [&](const std::string& id, const std::string& login, const char* name) {
      qztest::Exec(c_, "insert into member (memberid, name, type, loginid, state, svrid) values ('" + id + "', '" +
                           name + "', 'U', '" + login + "', 'N', " + s + ")");
    };
    member(n.portal, n.portalLogin, "Portal");
    member(n.alice, n.aliceLogin, "Alice");
    member(n.bob, n.bobLogin, "Bob");
    member(n.carol, n.carolLogin, "Carol");
    qztest::Exec(c_, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" +
                         n.portal + "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    // Folders: 10-12 definitions, 20 a project, 30 instances, 40 and 41
    // archives; none inherits.
    for (const auto& [id, type] : std::vector<std::pair<int, const char*>>{
             {10, "D"}, {11, "D"}, {12, "D"}, {20, "P"}, {30, "I"}, {40, "S"}, {41, "S"}}) {
      qztest::Exec(c_, "insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " +
                           std::to_string(id) + ", '" + type + "', 'N', 'f" + std::to_string(id) + "')");
    }
    auto grant = [&](int folder, const std::string& who, ULONG auth) {
      qztest::Exec(c_, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
                           std::to_string(folder) + ", '" + who + "', 'U', " + std::to_string(auth) + ")");
    };
    grant(11, n.alice, AUTHID_ITEM_INITIATE | AUTHID_ITEM_VIEW);
    grant(20, n.alice, AUTHID_ITEM_VIEW);
    grant(30, n.alice, AUTHID_ITEM_COMPLETE | AUTHID_ITEM_VIEW | AUTHID_ITEM_CREATE);
    grant(40, n.alice, AUTHID_ITEM_VIEW);
    grant(41, n.alice, AUTHID_ITEM_VIEW);
    grant(11, n.portal, AUTHID_ITEM_INITIATE);
    grant(30, n.portal, AUTHID_ITEM_COMPLETE | AUTHID_ITEM_MODIFY);
    grant(40, n.portal, AUTHID_ITEM_VIEW | AUTHID_ITEM_MODIFY);
    grant(30, n.carol, AUTHID_ITEM_MODIFY);
    // Definitions of family 100: the first operational version (folder 10),
    // the latest operational one (folder 11) and a project version (folder
    // 12, project folder 20).
    auto def = [&](int id, const char* env, const char* final, int folder) {
      qztest::Exec(c_,
                   "insert into procdef (svrid, procdefid, name, orgprocdefid, envtype, isfinal, fldrsvrid, "
                   "fldrid, prjfldrid) values (" +
                       s + ", " + std::to_string(id) + ", 'd" + std::to_string(id) + "', 100, '" + env + "', '" +
                       final + "', " + s + ", " + std::to_string(folder) + ", 20)");
    };
    def(100, "O", "F", 10);
    def(101, "O", "T", 11);
    def(102, "P", "T", 12);
    // Instances: running and completed ones in the instance database; a
    // completed one and a running one only in the archive database.
    auto proc = [&](CDConnection& c, int id, const char* state, int archiveFolder) {
      qztest::Exec(c, "insert into procs (svrid, procid, name, state, instfldrid, archivefldrid) values (" + s + ", " +
                          std::to_string(id) + ", 'p" + std::to_string(id) + "', '" + state + "', 30, " +
                          std::to_string(archiveFolder) + ")");
    };
    proc(c_, 500, "R", 40);
    proc(c_, 501, "C", 40);
    proc(a_, 502, "C", 41);
    proc(a_, 503, "R", 41);
    proc(c_, 504, "T", 40);
  }

  // The driver's arguments with this process's server id and the member id.
  std::vector<std::string> As(const std::string& member, std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", N().svr, "-u", member});
    return args;
  }

  std::unique_ptr<DbRowsLock> lock_;
  CDConnection c_;
  CDConnection a_;
};

// ---- the session check --------------------------------------------------------

// The session key of a login-as identity is the text before its comma; the
// session table is loaded from the usrsession rows as in qzserd.
TEST_F(EngineAuth, SessionCheckTakesTheKeyBeforeTheComma) {
  const Names& n = N();
  struct Case {
    std::string member, session, code;
  } cases[] = {
      {n.portal, n.key, "0"},
      {n.portal, n.key + "," + n.aliceLogin, "0"},
      {n.portal, n.key + ",", "0"},
      {n.portal, n.key + "x", Code(QZ_NO_SUCH_SESSION)},
      {n.portal, "," + n.key, Code(QZ_NO_SUCH_SESSION)},
      {n.portal, "", Code(QZ_NO_SUCH_SESSION)},
      {n.alice, n.key, Code(QZ_NO_SUCH_SESSION)},
      {n.alice, n.key + "," + n.aliceLogin, Code(QZ_NO_SUCH_SESSION)},
  };
  for (const Case& c : cases) {
    for (const char* table : {"1", "0"}) {
      // Without the session table (programs other than qzserd) every
      // session passes.
      const DriverRun r = Driver(As(c.member, {"-t", table, "-i", c.session, "CheckSession", "127.0.0.1"}));
      const std::string want = std::string(table) == "1" ? c.code : "0";
      EXPECT_EQ(r.Call().substr(0, r.Call().find(' ')), want) << c.member << " [" << c.session << "]\n" << r.output;
    }
  }
}

// ---- acting for another user --------------------------------------------------

TEST_F(EngineAuth, ActingForAnotherUserOnTheSessionTable) {
  const Names& n = N();
  // The session check, then the switch, as an engine command and the
  // operation it calls do them.
  const std::string switched = " usr=" + n.alice + " eff=" + n.aliceLogin + " real=" + n.portalLogin;
  const std::string unchanged = " usr=" + n.portal + " eff= real=";
  const std::string nobody = "nobody" + n.key.substr(1, 6);
  struct Case {
    const char* what;
    std::string systemIni, session, call;
  } cases[] = {
      {"no comma", "[Login]\nUseLoginAs=False\n", n.key, "0 session=0" + unchanged},
      {"the setting off", "[Login]\nUseLoginAs=False\nLoginAsAllowed=" + n.portalLogin + "\n",
       n.key + "," + n.aliceLogin, Code(QZ_UNAUTHORIZED_ACCESS) + " session=0" + unchanged},
      {"no login id after the comma", "", n.key + ",", Code(QZ_NO_SUCH_SESSION) + " session=0" + unchanged},
      {"an unknown login id", "[Login]\nLoginAsAllowed=" + n.portalLogin + "\n", n.key + "," + nobody,
       Code(QZ_NO_SUCH_SESSION) + " session=0 usr=" + n.portal + " eff=" + nobody + " real="},
      {"not allowed", "[Login]\nLoginAsAllowed=" + n.bobLogin + "\n", n.key + "," + n.aliceLogin,
       Code(QZ_UNAUTHORIZED_ACCESS) + " session=0" + switched},
      {"allowed", "[Login]\nUseLoginAs=True\nLoginAsAllowed=" + n.bobLogin + "," + n.portalLogin + "\n",
       n.key + "," + n.aliceLogin, "0 session=0" + switched},
      {"allowed in any case", "[Login]\nLoginAsAllowed=" + n.bobLogin + ",PORTAL" + n.portalLogin.substr(6) + "\n",
       n.key + "," + n.aliceLogin, "0 session=0" + switched},
      {"an entry with trailing blanks", "[Login]\nLoginAsAllowed=" + n.portalLogin + "  ,x\n",
       n.key + "," + n.aliceLogin, "0 session=0" + switched},
      {"an entry after a comma and a blank", "[Login]\nLoginAsAllowed=" + n.bobLogin + ", " + n.portalLogin + "\n",
       n.key + "," + n.aliceLogin, Code(QZ_UNAUTHORIZED_ACCESS) + " session=0" + switched},
      {"an empty list", "[Login]\nLoginAsAllowed=\n", n.key + "," + n.aliceLogin,
       Code(QZ_UNAUTHORIZED_ACCESS) + " session=0" + switched},
      {"another session's key", "[Login]\nLoginAsAllowed=" + n.portalLogin + "\n", "K0," + n.aliceLogin,
       Code(QZ_NO_SUCH_SESSION) + " session=" + Code(QZ_NO_SUCH_SESSION) + unchanged},
  };
  for (const Case& c : cases) {
    SetSystemIni(c.systemIni);
    const DriverRun r = Driver(As(n.portal, {"-t", "1", "-i", c.session, "LoginAs"}));
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.what << "\n" << r.output;
    // A refusal rolls back.
    EXPECT_EQ(r.ends, std::vector<std::string>{c.call.substr(0, c.call.find(' '))}) << c.what;
    // The key never reaches the log; the login id acted for does.
    EXPECT_EQ(r.output.find(n.key), std::string::npos) << c.what << "\n" << r.output;
  }
}

// The work done for the user acted for carries the real login in its audit
// events.
TEST_F(EngineAuth, AuditEventsOfWorkDoneForAnotherUserKeepTheRealLogin) {
  const Names& n = N();
  const DriverRun r = Driver(As(n.portal, {"-a", "1", "-i", n.key + "," + n.aliceLogin, "AddEvent", "W", "C", n.alice,
                                           "500", "1", "1", "0", "0", "Approve", "done"}));
  ASSERT_EQ(r.ends, std::vector<std::string>{"0"}) << r.output;
  EXPECT_EQ(qztest::One(c_, "select actor || '|' || realusrloginid from auditinfo where svrid = '" + n.svr +
                                "' and procid = 500"),
            n.alice + "|" + n.portalLogin);
}

// The allowance of the login "system" (any case) is a setting, on by
// default; no database access is needed to decide it.
TEST_F(EngineAuth, TheSystemLoginIsAllowedUnlessSwitchedOff) {
  struct Case {
    const char* systemIni;
    const char* login;
    const char* allowed;
  } cases[] = {
      {"", "SYSTEM", "1"},
      {"[Login]\nLoginAsAllowed=admin\n", "System", "1"},
      {"[Login]\nSystemLoginAsAllowed=False\nLoginAsAllowed=admin\n", "system", "0"},
      {"[Login]\nSystemLoginAsAllowed=False\nLoginAsAllowed=admin,system\n", "SYSTEM", "1"},
      {"[Login]\nLoginAsAllowed=admin\n", "admin ", "0"},
  };
  for (const Case& c : cases) {
    SetSystemIni(c.systemIni);
    const DriverRun r = Driver(As(N().portal, {"IsLoginAsAllowed", c.login}));
    EXPECT_EQ(r.Call(), std::string("0 allowed=") + c.allowed) << c.systemIni << c.login << "\n" << r.output;
  }
}

// ---- rows kept per request -------------------------------------------------------

// The process row is read once per id, another id reads again; a member
// missing is not kept, the next existing one is read.
TEST_F(EngineAuth, RowsAreReadOncePerIdAndReadAgainForAnother) {
  const Names& n = N();
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", n.svr.c_str());
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", n.alice.c_str());
  CQZEng eng(&who);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  auto name = [](CEData* d) {
    const char* v = d->GetDRecordSet()->GetFields()->GetItem("Name")->GetValue();
    return std::string(v ? v : "");
  };
  CEData* p = nullptr;
  ASSERT_EQ(eng.wGetProcRS(500, &p), 0u);
  EXPECT_EQ(name(p), "p500");
  // Changed meanwhile: the kept row answers.
  qztest::Exec(c_, "update procs set name = 'renamed' where svrid = '" + n.svr + "' and procid = 500");
  CEData* again = nullptr;
  ASSERT_EQ(eng.wGetProcRS(500, &again), 0u);
  EXPECT_EQ(again, p);
  EXPECT_EQ(name(again), "p500");
  ASSERT_EQ(eng.wGetProcRS(501, &p), 0u);
  EXPECT_EQ(name(p), "p501");
  ASSERT_EQ(eng.wGetProcRS(500, &p), 0u);
  EXPECT_EQ(name(p), "renamed");
  // A process without a row: 4000, nothing kept, the output untouched.
  CEData* untouched = p;
  EXPECT_EQ(eng.wGetProcRS(999, &untouched), QZ_ERROR_INVALID_MSGID);
  EXPECT_EQ(untouched, p);

  CEData* m = nullptr;
  EXPECT_EQ(eng.wGetMemberUserRS("E999999X01", &m), QZ_NO_SUCH_ENTRY);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(eng.wGetMemberUserRS(n.alice.c_str(), &m), 0u);
  EXPECT_EQ(name(m), "Alice");
  // Another letter case is another key (and no member here).
  std::string lower = n.alice;
  lower[0] = 'e';
  EXPECT_EQ(eng.wGetMemberUserRS(lower.c_str(), &m), QZ_NO_SUCH_ENTRY);
  // The creator's row is a cache of its own.
  CEData* creator = nullptr;
  ASSERT_EQ(eng.wGetMemberCreatorRS(n.bob.c_str(), &creator), 0u);
  ASSERT_EQ(eng.wGetMemberUserRS(n.alice.c_str(), &m), 0u);
  EXPECT_NE(creator, m);
  EXPECT_EQ(name(creator), "Bob");
  EXPECT_EQ(name(m), "Alice");
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
}

// The archive flag in and out, with the archive database on its pipe and
// with none configured.
TEST_F(EngineAuth, ProcessRowsOfTheArchiveDatabase) {
  const Names& n = N();
  struct Case {
    const char* archivePipe;  // null: the key removed
    std::vector<std::string> args;
    std::vector<std::string> calls;
  } cases[] = {
      {"archivepipe", {"GetProcRS", "500", "1"}, {"0 flag=0 procid=500 state=R name=p500"}},
      {"archivepipe", {"GetProcRS", "502", "1"}, {"0 flag=1 procid=502 state=C name=p502"}},
      {"archivepipe", {"GetProcRS", "502", "0"}, {Code(QZ_ERROR_INVALID_MSGID) + " flag=0"}},
      {"archivepipe", {"GetProcRS", "502", "-"}, {Code(QZ_ERROR_INVALID_MSGID) + " flag=-"}},
      {"archivepipe", {"GetProcRS", "999", "1"}, {Code(QZ_ERROR_INVALID_MSGID) + " flag=1"}},
      // A kept row: the flag of the second call as it came in, unless it
      // asks where a row of the instance database is.
      {"archivepipe",
       {"-n", "2", "GetProcRS", "502", "1"},
       {"0 flag=1 procid=502 state=C name=p502", "0 flag=1 procid=502 state=C name=p502"}},
      {"archivepipe",
       {"-n", "2", "GetProcRS", "500", "1"},
       {"0 flag=0 procid=500 state=R name=p500", "0 flag=0 procid=500 state=R name=p500"}},
      {"NotUse", {"GetProcRS", "502", "1"}, {Code(QZ_ERROR_INVALID_MSGID) + " flag=1"}},
      {"notuse", {"GetProcRS", "500", "1"}, {"0 flag=0 procid=500 state=R name=p500"}},
      {"", {"GetProcRS", "502", "1"}, {Code(QZ_ERROR_INVALID_MSGID) + " flag=1"}},
      {nullptr, {"GetProcRS", "502", "1"}, {Code(QZ_ERROR_INVALID_MSGID) + " flag=1"}},
  };
  for (const Case& c : cases) {
    SetArchivePipe(c.archivePipe);
    const DriverRun r = Driver(As(n.alice, c.args));
    EXPECT_EQ(r.calls, c.calls) << (c.archivePipe ? c.archivePipe : "(none)") << "\n" << r.output;
  }
  SetArchivePipe("archivepipe");
  // An archive pipe nobody serves: the session's failure is returned.
  SetArchivePipe("nosuchpipe");
  jzWritePrivateProfileString("DBIPC", "nosuchpipe", std::to_string(qztest::FreeLoopbackPort()).c_str(),
                              ServerIni().c_str());
  const DriverRun r = Driver(As(n.alice, {"GetProcRS", "502", "1"}));
  ASSERT_EQ(r.calls.size(), 1u) << r.output;
  EXPECT_NE(r.Call().substr(0, r.Call().find(' ')), "0") << r.output;
  EXPECT_NE(r.Call().substr(0, r.Call().find(' ')), Code(QZ_ERROR_INVALID_MSGID)) << r.output;
  SetArchivePipe("archivepipe");
}

// ---- folder rights ----------------------------------------------------------------

// Definitions: a named folder, the definition's folder when none is named
// (folder 0 or no server id), by id and by original id, the project folder
// of environment 'P'.
TEST_F(EngineAuth, RightsOnDefinitions) {
  const Names& n = N();
  const std::string initiate = "0x1000", view = "0x100";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t code;
    const char* logged = "";  // a line the refusal writes: the id asked for
  } cases[] = {
      {"named folder", {"CheckUserAuthDef", "0", "100", "O", n.svr, "11", initiate}, 0},
      {"named folder without the right",
       {"CheckUserAuthDef", "0", "100", "O", n.svr, "10", initiate},
       QZ_UNAUTHORIZED_ITEM_INITIATE},
      {"folder 0: the latest operational version's folder 11",
       {"CheckUserAuthDef", "0", "100", "O", n.svr, "0", initiate},
       0},
      {"no server id: the same", {"CheckUserAuthDef", "0", "100", "O", "-", "10", initiate}, 0},
      {"by id: the first version's folder 10",
       {"CheckUserAuthDef", "100", "0", "O", "-", "0", view},
       QZ_UNAUTHORIZED_ITEM_VIEW},
      {"by original id in environment P: the project folder", {"CheckUserAuthDef", "0", "100", "P", "-", "0", view}, 0},
      {"the project folder without the right",
       {"CheckUserAuthDef", "0", "100", "P", "-", "0", initiate},
       QZ_UNAUTHORIZED_ITEM_INITIATE},
      {"short form by id: the stored environment P", {"CheckUserAuthDefShort", "102", "-", "0", view}, 0},
      {"short form by id: environment O", {"CheckUserAuthDefShort", "101", "-", "0", initiate}, 0},
      {"short form, no id", {"CheckUserAuthDefShort", "0", "-", "0", view}, QZ_ERROR_INVALID_MSGID},
      {"short form, named folder", {"CheckUserAuthDefShort", "0", n.svr, "20", view}, 0},
      {"no such definition",
       {"CheckUserAuthDef", "999", "0", "O", "-", "0", view},
       QZ_ERROR_INVALID_MSGID,
       "ulProcDefID => [999]"},
      {"no such family",
       {"CheckUserAuthDef", "0", "998", "O", "-", "0", view},
       QZ_ERROR_INVALID_MSGID,
       "ulOrgProcDefID => [998]"},
      {"every right missing",
       {"CheckUserAuthDef", "0", "0", "O", n.svr, "10", "0x7ff7ffff"},
       QZ_UNAUTHORIZED_FULL_ACCESS},
  };
  for (const Case& c : cases) {
    const DriverRun r = Driver(As(n.alice, c.args));
    EXPECT_EQ(r.calls, std::vector<std::string>{Code(c.code)}) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.logged), std::string::npos) << c.what << "\n" << r.output;
  }
}

// Instances: the instance folder, the archive folder of a finished one, the
// archive flag (waiving the item-modify right of a finished instance), an
// instance only in the archive database, a named folder.
TEST_F(EngineAuth, RightsOnInstances) {
  const Names& n = N();
  const std::string complete = "0x8000", modify = "0x800", view = "0x100";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string call;
  } cases[] = {
      {"running: instance folder", {"CheckUserAuthInst", "500", "-", "0", complete}, "0 flag=-"},
      {"running, right missing",
       {"CheckUserAuthInst", "500", "-", "0", modify},
       Code(QZ_UNAUTHORIZED_ITEM_MODIFY) + " flag=-"},
      {"running, archive check asked: still the instance folder",
       {"CheckUserAuthInst", "500", "-", "0", modify, "1"},
       Code(QZ_UNAUTHORIZED_ITEM_MODIFY) + " flag=0"},
      {"completed: archive folder", {"CheckUserAuthInst", "501", "-", "0", view, "0"}, "0 flag=2"},
      {"completed, modify without the flag",
       {"CheckUserAuthInst", "501", "-", "0", modify},
       Code(QZ_UNAUTHORIZED_ITEM_MODIFY) + " flag=-"},
      {"completed, modify waived by the flag", {"CheckUserAuthInst", "501", "-", "0", modify, "1"}, "0 flag=2"},
      {"terminated: archive folder",
       {"CheckUserAuthInst", "504", "-", "0", complete, "0"},
       Code(QZ_UNAUTHORIZED_ITEM_COMPLETE) + " flag=2"},
      {"only archived: its archive folder", {"CheckUserAuthInst", "502", "-", "0", view, "1"}, "0 flag=1"},
      {"only archived, modify waived", {"CheckUserAuthInst", "502", "-", "0", modify, "1"}, "0 flag=1"},
      {"only archived, running: instance folder",
       {"CheckUserAuthInst", "503", "-", "0", modify, "1"},
       Code(QZ_UNAUTHORIZED_ITEM_MODIFY) + " flag=1"},
      {"only archived, not looked for",
       {"CheckUserAuthInst", "502", "-", "0", view, "0"},
       Code(QZ_ERROR_INVALID_MSGID) + " flag=0"},
      {"no such instance", {"CheckUserAuthInst", "999", "-", "0", view}, Code(QZ_ERROR_INVALID_MSGID) + " flag=-"},
      {"named folder", {"CheckUserAuthInst", "999", n.svr, "30", "0x200"}, "0 flag=-"},
      {"named folder without the right",
       {"CheckUserAuthInst", "500", n.svr, "40", complete},
       Code(QZ_UNAUTHORIZED_ITEM_COMPLETE) + " flag=-"},
      {"folder 0 of a server: the instance's", {"CheckUserAuthInst", "500", n.svr, "0", complete}, "0 flag=-"},
  };
  for (const Case& c : cases) {
    const DriverRun r = Driver(As(n.alice, c.args));
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.what << "\n" << r.output;
  }
}

// Acting for another user: the privileged login and the user acted for both
// need the right, on a named folder and on the object's folder.
TEST_F(EngineAuth, RightsUnderLoginAsAreThoseOfBoth) {
  const Names& n = N();
  struct Case {
    const char* what;
    std::string member, realLogin;
    std::vector<std::string> args;
    std::string call;
  } cases[] = {
      {"both hold it", n.alice, n.portalLogin, {"CheckUserAuthInst", "500", "-", "0", "0x8000"}, "0 flag=-"},
      {"only the privileged login holds it",
       n.alice,
       n.portalLogin,
       {"CheckUserAuthInst", "500", "-", "0", "0x800"},
       Code(QZ_UNAUTHORIZED_ITEM_MODIFY) + " flag=-"},
      {"only the user acted for holds it",
       n.alice,
       n.portalLogin,
       {"CheckUserAuthInst", "500", "-", "0", "0x100"},
       Code(QZ_UNAUTHORIZED_ITEM_VIEW) + " flag=-"},
      {"both hold it: the login's own member",
       n.carol,
       n.portalLogin,
       {"CheckUserAuthInst", "500", "-", "0", "0x800"},
       "0 flag=-"},
      {"named folder, both", n.alice, n.portalLogin, {"CheckUserAuthInst", "0", n.svr, "30", "0x8000"}, "0 flag=-"},
      {"named folder, not the login",
       n.alice,
       n.bobLogin,
       {"CheckUserAuthInst", "0", n.svr, "30", "0x8000"},
       Code(QZ_UNAUTHORIZED_ITEM_COMPLETE) + " flag=-"},
      {"a login without a member",
       n.alice,
       "nobody" + n.key.substr(1, 6),
       {"CheckUserAuthInst", "500", "-", "0", "0x8000"},
       Code(QZ_UNAUTHORIZED_ITEM_COMPLETE) + " flag=-"},
      {"archived, modify waived for both",
       n.alice,
       n.portalLogin,
       {"CheckUserAuthInst", "501", "-", "0", "0x800", "1"},
       "0 flag=2"},
      {"definition, named folder, both",
       n.alice,
       n.portalLogin,
       {"CheckUserAuthDef", "0", "100", "O", n.svr, "11", "0x1000"},
       "0"},
      {"definition folder, not the user",
       n.bob,
       n.portalLogin,
       {"CheckUserAuthDef", "0", "100", "O", "-", "0", "0x1000"},
       Code(QZ_UNAUTHORIZED_ITEM_INITIATE)},
      {"definition folder, not the login",
       n.alice,
       n.carolLogin,
       {"CheckUserAuthDef", "0", "100", "O", "-", "0", "0x1000"},
       Code(QZ_UNAUTHORIZED_ITEM_INITIATE)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-l", c.realLogin};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const DriverRun r = Driver(As(c.member, args));
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.what << "\n" << r.output;
  }

  // The whole path of an operation: the switch, then the check.
  SetSystemIni("[Login]\nLoginAsAllowed=" + n.portalLogin + "\n");
  for (const auto& [right, call] : std::vector<std::pair<std::string, std::string>>{
           {"0x8000", "0 flag=-"}, {"0x800", Code(QZ_UNAUTHORIZED_ITEM_MODIFY) + " flag=-"}}) {
    const DriverRun r = Driver(
        As(n.portal, {"-a", "1", "-i", n.key + "," + n.aliceLogin, "CheckUserAuthInst", "500", "-", "0", right}));
    ASSERT_EQ(r.effects.size(), 1u) << r.output;
    EXPECT_EQ(r.effects[0], "0 usr=" + n.alice + " eff=" + n.aliceLogin + " real=" + n.portalLogin);
    EXPECT_EQ(r.calls, std::vector<std::string>{call}) << r.output;
  }
}

}  // namespace
