// Agent activities on the real adapter: programs of the agent directory
// started by execv with one argument per variable (blanks, quotes and shell
// characters never split a value or reach a shell), variables of type 'X'
// left out, program names that leave the directory or that cannot start
// refused, the time-out kill, programs not waited for reaped, the first
// failure as the result, and GET and POST to a loopback HTTP peer with the
// exact request line and body, with the commit setting on and off.
//
// The engine reads its settings once per process, so every engine call of
// a case runs in a child process (qztest::RunInChild) started after the
// case has written its settings; rows are written and checked from the
// test process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/net/http_testing.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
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
constexpr ULONG kProc = 900;

const char* const kTables[] = {"procs", "act", "trans", "actapp", "procapp", "param", "rlvntdata", "drlvntdataval",
                               "grlvntdata", "member", "id", "auditinfo", "witem", "attach", "event"};

struct Settings {
  bool post = false;
  bool commit = false;
};

class EngineAgentTest : public AdapterDaemonTest {
 protected:
  EngineAgentTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_agent_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    for (const char* d : {"home", "agent", "tlog"}) fs::remove_all(dir_.file(d));
    for (const char* d : {"agent", "tlog", "home/system", "tmp"}) fs::create_directories(dir_.file(d));
    agentDir_ = fs::canonical(dir_.file("agent")).string();
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Agent Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    me.Status = 'A';
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, instfldrid, archivefldrid, creator) VALUES ('" +
         kSvrID + "', " + N(kProc) + ", 'p', 'R', " + N(kFldrID) + ", " + N(kFldrID) + ", '" + kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) "
         "VALUES ('" + kSvrID + "', " + N(kProc) + ", 2, 'agent', 'G', 'R', 'R', 'A', 'N')");
    serverInfo_ = me;
  }

  void TearDown() override {
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // Starts the adapter with the settings of the case (time-out 2 seconds,
  // thread log on).
  void Launch(Settings s, const std::string& systemIni = "") {
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\n[AGENT]\nAgentDir=" +
                     dir_.file("agent") + "\n[System]\nTHREAD_LOG_DIR=" + dir_.file("tlog") +
                     "\n[system]\nNUM_DB_CONNECTION=6\nEXEC_AGENT_TIMEOUT=2\n[ACTIVITY]\n"
                     "CommitTransactionForExternalService=" + (s.commit ? "True" : "False") + "\n",
                 {"-c", "6"});
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"),
                      std::string("[AGENT]\nURLSubmitMethod=") + (s.post ? "post" : "GET") + "\n" + systemIni);
    ASSERT_EQ(WriteServerInfoToFile(1, &serverInfo_), 0u);
    qztest::WriteBlankRSFiles(kTables);
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }
  static std::string N(ULONG n) { return std::to_string(n); }
  static std::string Quoted(const std::string& v) {
    std::string q = "'";
    for (char c : v) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  }

  // An application of activity 2: sequence, type ('R' a web address), the
  // program name or address, the start option ('S' waits).
  void App(ULONG seq, char type, const std::string& method, char option) {
    Exec("INSERT INTO " + In("procapp") + " (svrid, procid, procappseq, type, appid, invokedmethod) VALUES ('" +
         kSvrID + "', " + N(kProc) + ", " + N(seq) + ", '" + type + "', " + N(seq) + ", " + Quoted(method) + ")");
    Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq, initoption, procappseq) VALUES ('" +
         kSvrID + "', " + N(kProc) + ", 2, " + N(seq) + ", '" + option + "', " + N(seq) + ")");
  }
  void NoApps() {
    Exec("DELETE FROM " + In("actapp"));
    Exec("DELETE FROM " + In("procapp"));
  }
  // A variable of the instance handed over by activity 2 (in/out type,
  // name, value), in the order of the calls.
  void Var(ULONG seq, char inout, const std::string& name, const std::string& value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, value, rlvntdataname) "
         "VALUES ('" + kSvrID + "', " + N(kProc) + ", " + N(seq) + ", 'I', 'S', " + Quoted(value) + ", '" + name + "')");
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, rlvntdataname, "
         "disporder) VALUES ('" + kSvrID + "', " + N(kProc) + ", 2, " + N(seq) + ", '" + inout + "', " + N(seq) +
         ", '" + name + "', " + N(seq) + ")");
  }
  // The probe program under a name of the agent directory (a copy: links
  // are refused).
  std::string Probe(const std::string& name) {
    const std::string path = agentDir_ + "/" + name;
    fs::copy_file(qztest::BinDir() + "/agent_probe", path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Runs the agent activity in an engine of its own with a transaction, as
  // routing does; commit false ends the transaction with a failure (what
  // the engine wrote in it is rolled back). An edit of the activity's name
  // made before the call stands for the caller's pending work.
  std::uint32_t Run(bool commit = true, bool editAct = false, ULONG actSeq = 2, ULONG appSeq = 0) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 2), 0u);
    CEData act(&eng, "Act");
    if (editAct) {
      EXPECT_EQ(act.GetRecord(("select * from act where procid = " + N(kProc) + " and actseq = 2").c_str()), 0u);
      EXPECT_EQ(act.MoveToPos(0), 0u);
      EXPECT_EQ(act.ModRecordByCurPos(0, "Name", "edited", nullptr), 0u);
    }
    const std::uint32_t rc = eng.wExecAgentApp(kProc, actSeq, appSeq, editAct ? &act : nullptr, nullptr);
    eng.End(commit ? rc : QZ_INVALID_VALUE, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  // The thread log's lines without their time stamps, in file order.
  std::string ThreadLog() {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir_.file("tlog"))) {
      const std::string text = qztest::ReadFile(e.path().string());
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        all += (line.size() > 20 ? line.substr(20) : line) + "\n";
        at = end + 1;
      }
    }
    return all;
  }

  static bool Gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

  VY_CONNDATA id_{};
  SERVERINFO serverInfo_{};
  std::string schema_;
  std::string agentDir_;
};

// Exactly one argument per variable not of type 'X', in order, each as
// given after substitution: a blank, an empty value, quotes and shell
// characters included; the program name is taken literally (a reserved
// word in it is not replaced); the thread log shows the parameter text.
TEST_F(EngineAgentTest, ProgramGetsOneArgumentPerValue) {
  Launch({});
  const std::string program = Probe("args$$ProcID");
  App(1, 'E', "args$$ProcID", 'S');
  Var(1, 'I', "first", "a b");
  Var(2, 'I', "empty", "");
  Var(3, 'X', "code", "0");
  Var(4, 'I', "shell", "x'; $(touch pwned) \"q\" & y");
  Var(5, 'I', "proc", "id $$ProcID");
  Var(6, 'I', "quoted", "\"as is\"");
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(), 0u) << Output(); }), 0);
  EXPECT_EQ(qztest::ReadFile(program + ".out"),
            program + "\n[a b]\n[]\n[x'; $(touch pwned) \"q\" & y]\n[id 900]\n[\"as is\"]\n");
  EXPECT_FALSE(fs::exists(agentDir_ + "/pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(ThreadLog(),
            "Engine will execute Agent Activity (processid=900, activity=2) Starts\n"
            "Agent Activity (processid=900, exeName=args$$ProcID, parameters= \"a b\" \"\" "
            "\"x'; $(touch pwned) \"q\" & y\" \"id 900\" \"as is\")\n"
            "Engine executed Agent Activity (processid=900, activity=2) ENDS 0\n");
}

// Names that leave the agent directory, links, files that are missing, not
// executable or not readable, and a program that cannot start (its
// interpreter is missing: reported over the close-on-exec pipe); no
// application at all.
TEST_F(EngineAgentTest, ProgramsOnlyFromTheAgentDirectory) {
  Launch({});
  Probe("args");
  fs::create_directories(agentDir_ + "/sub");
  Probe("sub/args");
  fs::copy_file(qztest::BinDir() + "/agent_probe", dir_.file("outside"), fs::copy_options::overwrite_existing);
  ::chmod(dir_.file("outside").c_str(), 0755);
  fs::create_symlink(agentDir_ + "/args", agentDir_ + "/link");
  fs::create_symlink(dir_.file("outside"), agentDir_ + "/outlink");
  qztest::WriteFile(agentDir_ + "/noexec", "#!/bin/sh\nexit 0\n");
  ::chmod((agentDir_ + "/noexec").c_str(), 0644);
  qztest::WriteFile(agentDir_ + "/unreadable", "#!/bin/sh\nexit 0\n");
  ::chmod((agentDir_ + "/unreadable").c_str(), 0111);
  qztest::WriteFile(agentDir_ + "/badinterp", "#!/no/such/interpreter\n");
  ::chmod((agentDir_ + "/badinterp").c_str(), 0755);
  fs::create_directories(agentDir_ + "/adir");
  struct Case {
    std::string method;
    std::uint32_t rc;
  };
  std::vector<Case> cases = {
      {"../outside", QZ_ERROR_AGENT_EXE_NAME},
      {dir_.file("outside"), QZ_ERROR_AGENT_EXE_NAME},
      {agentDir_ + "/args", QZ_ERROR_AGENT_EXE_NAME},
      {"sub/args", QZ_ERROR_AGENT_EXE_NAME},
      {"..", QZ_ERROR_AGENT_EXE_NAME},
      {".", QZ_ERROR_AGENT_EXE_NAME},
      {"", QZ_ERROR_AGENT_EXE_NAME},
      {"link", QZ_ERROR_AGENT_EXE_NAME},
      {"outlink", QZ_ERROR_AGENT_EXE_NAME},
      {"missing", QZ_ERROR_AGENT_EXE_NAME},
      {"noexec", QZ_ERROR_AGENT_EXECUTE},
      {"adir", QZ_ERROR_AGENT_EXECUTE},
      {"badinterp", QZ_ERROR_AGENT_EXECUTE},
      {"args", 0},
  };
  // The superuser reads every file.
  if (::geteuid() != 0) cases.push_back({"unreadable", QZ_CANNOT_READ_FILE});
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.method + "]");
    NoApps();
    App(1, 'E', c.method, 'S');
    EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(), c.rc); }), 0);
  }
  EXPECT_FALSE(fs::exists(dir_.file("outside.out")));
  EXPECT_FALSE(fs::exists(agentDir_ + "/sub/args.out"));
  EXPECT_TRUE(fs::exists(agentDir_ + "/args.out"));
  NoApps();
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(), QZ_ERROR_NOT_EXIST_PROCAPP); }), 0);
}

// A waited-for program past the time-out is killed and reaped when the
// call returns (1299); a program not waited for is reaped when it ends; a
// non-zero exit status is no failure; the later applications still run
// and the first failure stays the result.
TEST_F(EngineAgentTest, TimeOutKillsAndEveryChildIsReaped) {
  Launch({});
  const std::string sleeper = Probe("sleeper");
  const std::string quick = Probe("quick");
  const std::string fails = Probe("fails");
  const std::string last = Probe("args");
  App(1, 'E', "sleeper", 'S');
  App(2, 'E', "quick", 'N');
  App(3, 'E', "fails", 'S');
  App(4, 'E', "args", 'S');
  Var(1, 'I', "v", "x");
  const std::string log = dir_.file("agent.log");
  EXPECT_EQ(qztest::RunInChild([&] {
              // The engine's error lines, for the check below.
              std::fflush(stdout);
              const int saved = ::dup(STDOUT_FILENO);
              const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              ::dup2(fd, STDOUT_FILENO);
              ::close(fd);
              EXPECT_EQ(Run(), QZ_ERROR_TIMEOUT);
              std::fflush(stdout);
              ::dup2(saved, STDOUT_FILENO);
              ::close(saved);
              // Children of this process: the killed one is gone already,
              // the one not waited for as soon as it has ended.
              const pid_t slow = std::atoi(qztest::ReadFile(sleeper + ".pid").c_str());
              ASSERT_GT(slow, 0);
              EXPECT_TRUE(Gone(slow)) << "the timed-out program is still there";
              EXPECT_TRUE(qztest::WaitFor([&] { return fs::exists(quick + ".pid"); }, 30s));
              const pid_t bg = std::atoi(qztest::ReadFile(quick + ".pid").c_str());
              ASSERT_GT(bg, 0);
              EXPECT_TRUE(qztest::WaitFor([&] { return Gone(bg); }, 30s)) << "the program not waited for was not reaped";
            }),
            0);
  const std::string errors = qztest::ReadFile(log);
  EXPECT_NE(errors.find("ProcID [900] TimeOutError !!: szExeName = [" + sleeper + "], szParam = [ x], error[1299]\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Agent program [" + fails + "] ended with exit status 3\n"), std::string::npos) << errors;
  EXPECT_EQ(qztest::ReadFile(fails + ".out"), fails + "\n[x]\n");
  EXPECT_EQ(qztest::ReadFile(last + ".out"), last + "\n[x]\n");
  EXPECT_NE(ThreadLog().find("Engine executed Agent Activity (processid=900, activity=2) ENDS 1299\n"),
            std::string::npos)
      << ThreadLog();
}

// One application by its sequence: of the activity, or of the process
// (deadline processing, activity 0), which is always waited for and gets
// no variables.
TEST_F(EngineAgentTest, OneApplicationBySequence) {
  Launch({});
  const std::string first = Probe("args1");
  const std::string second = Probe("args2");
  App(1, 'E', "args1", 'N');
  App(2, 'E', "args2", 'S');
  Var(1, 'I', "v", "x");
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(true, false, 2, 2), 0u); }), 0);
  EXPECT_EQ(qztest::ReadFile(second + ".out"), second + "\n[x]\n");
  EXPECT_FALSE(fs::exists(first + ".out"));
  EXPECT_EQ(qztest::RunInChild([&] {
              EXPECT_EQ(Run(true, false, 0, 1), 0u);
              // Waited for although its row says otherwise.
              EXPECT_EQ(qztest::ReadFile(first + ".out"), first + "\n");
            }),
            0);
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(true, false, 2, 9), QZ_ERROR_NOT_EXIST_PROCAPP); }), 0);
}

// The first line of a raw request, and its body.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }
std::string Body(const std::string& request) {
  const std::size_t at = request.find("\r\n\r\n");
  return at == std::string::npos ? "" : request.substr(at + 4);
}

httptest::Reply Answer(const std::string& request) {
  if (RequestLine(request).find(" /down") != std::string::npos) {
    return {"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\ngone", false};
  }
  return {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok", false};
}

// GET: the form parameters after "?", or after "&" when the address has a
// query already, values percent-encoded (also those substituted into the
// address); a failed call is logged and the next application still runs,
// the failure being the result; with the commit setting off the caller's
// transaction stays whole (its failure drops the pending activity edit).
TEST_F(EngineAgentTest, GetAppendsTheFormParameters) {
  httptest::HttpPeer peer(Answer);
  Launch({}, "[FLOWSKETCH]\nBASE_URL=" + peer.url("") + "\n");
  App(1, 'R', peer.url("/down"), 'S');
  // The installation's base address is inserted as it is.
  App(2, 'R', "$$BaseURL/hook?src=$$ProcID&tag=$$Variable(tag)", 'S');
  App(3, 'R', peer.url("/plain"), 'S');
  Var(1, 'I', "who", "Ada Lovelace & co");
  Var(2, 'I', "n", "42");
  Var(3, 'X', "code", "0");
  Var(4, 'I', "tag", "a&x=1 /\r\nX: y");
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(false, true), 17900u + 500u); }), 0);
  const std::string params = "who=Ada%20Lovelace%20%26%20co&n=42&tag=a%26x%3d1%20%2f%0d%0aX%3a%20y";
  const std::vector<std::string> got = peer.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(RequestLine(got[0]), "GET /down?" + params + " HTTP/1.0");
  // $$Variable gives line breaks as blanks.
  EXPECT_EQ(RequestLine(got[1]), "GET /hook?src=900&tag=a%26x%3d1%20%2f%20%20X%3a%20y&" + params + " HTTP/1.0");
  EXPECT_EQ(RequestLine(got[2]), "GET /plain?" + params + " HTTP/1.0");
  EXPECT_EQ(ProbeRows("SELECT name FROM " + In("act") + " WHERE procid = 900"), "agent");

  // Without variables the address is called unchanged.
  Exec("DELETE FROM " + In("param"));
  NoApps();
  App(1, 'R', peer.url("/bare?k=v"), 'S');
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(), 0u); }), 0);
  const std::vector<std::string> all = peer.requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(RequestLine(all[3]), "GET /bare?k=v HTTP/1.0");
}

// POST ("post" in any case) with the commit setting on: the body carries
// the form parameters as a form; the activity edit made before the call is
// committed even when the call fails and the caller's work then rolls
// back.
TEST_F(EngineAgentTest, PostSendsAFormAndCommitsFirst) {
  Launch({true, true});
  httptest::HttpPeer peer(Answer);
  App(1, 'R', peer.url("/hook"), 'S');
  Var(1, 'I', "who", "a=b&c d");
  Var(2, 'I', "empty", "");
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_EQ(Run(), 0u); }), 0);
  const std::vector<std::string> got = peer.requests();
  ASSERT_EQ(got.size(), 1u);
  const std::string& req = got[0];
  EXPECT_EQ(RequestLine(req), "POST /hook HTTP/1.0");
  EXPECT_NE(req.find("\r\nContent-Type: application/x-www-form-urlencoded"), std::string::npos) << req;
  EXPECT_EQ(Body(req), "who=a%3db%26c%20d&empty=");

  NoApps();
  App(2, 'R', "http://127.0.0.1:" + std::to_string(qztest::FreeLoopbackPort()) + "/refused", 'S');
  EXPECT_EQ(qztest::RunInChild([&] { EXPECT_NE(Run(false, true), 0u); }), 0);
  EXPECT_EQ(ProbeRows("SELECT name FROM " + In("act") + " WHERE procid = 900"), "edited");
}

}  // namespace
