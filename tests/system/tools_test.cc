// The administration tools across real processes: qzsvinst's administrator
// check against a real qzserd with qzoraexe on PostgreSQL, answered through
// a pty; the registration script of the db2 form run through psql into a
// scratch schema; qzshdnmon with stand-in daemons (the shutdown-file bytes
// of each option), with qzserd, qzqueuex and qzschd started in a program
// directory, and with the form-server stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/password_hash.h"
#include "db_rows_lock.h"
#include "queuex_run.h"
#include "serd_fixture.h"
#include "server_row.h"
#include "sql_exec.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kServerID = "QZTOOLS001";
constexpr const char* kAdminID = "QZTA000001";
constexpr const char* kDeptID = "QZTD000001";

std::string Tool(const char* name) { return qztest::BinDir() + "/" + name; }

// A program run on a pty: each prompt awaited in turn is answered with its
// line; the transcript (everything the terminal showed) and the exit
// status. Bounded: a run that does not end within a minute is killed.
struct PtyResult {
  std::string transcript;
  int status = -1;
};
PtyResult RunOnPty(const std::string& dir, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& dialogue) {
  PtyResult r;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("CORVANE", dir.c_str(), 1);
    setenv("CORVANEDIR", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  std::size_t next = 0, from = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    if (next < dialogue.size()) {
      const std::size_t at = r.transcript.find(dialogue[next].first, from);
      if (at != std::string::npos) {
        from = at + dialogue[next].first.size();
        const std::string line = dialogue[next].second + "\n";
        (void)!write(master, line.data(), line.size());
        ++next;
        continue;
      }
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the program has ended
    r.transcript.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  close(master);
  return r;
}

// The one qzserd of the program, started by the first case that needs it,
// with the administrator's member row.
class ToolsServer : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("administrator_row");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    std::string hash;
    ASSERT_EQ(QZHashPassword("adm-pw", &hash), 0u);
    Exec(std::string("insert into member (memberid, name, type) values ('") + kDeptID + "', 'Tools desk', 'D')");
    Exec(std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
                     "changepasswd, passwdneverexpire) values ('") +
         kAdminID + "', 'Administrator', 'U', '" + kDeptID + "', 'administrator', 'N', '" + kServerID + "', '" + hash +
         "', 0, 'F', 'T')");
  }
  void TearDown() override {
    if (lock_ == nullptr) return;
    DeleteRows();
  }
  void DeleteRows() {
    Exec(std::string("delete from usrsession where memberid = '") + kAdminID + "'");
    Exec("delete from member where loginid = 'administrator' or memberid in ('" + std::string(kAdminID) + "', '" +
         kDeptID + "')");
  }
  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }
  std::vector<std::string> SessionRows() {
    std::string rows;
    const std::string err = qztest::Psql(qztest::PgDsn(),
                                         std::string("select device, ipaddr, logincnt, sessionkey from usrsession "
                                                     "where memberid = '") +
                                             kAdminID + "' order by device",
                                         &rows);
    EXPECT_EQ(err, "");
    std::vector<std::string> out;
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t nl = rows.find('\n', at);
      out.push_back(rows.substr(at, nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }

  // The shared server (its program directory holds the adapter's login.dat).
  static SerdServer& Serd() {
    static SerdServer* s = nullptr;
    if (s == nullptr) {
      s = new SerdServer;
      s->Prepare(AdapterEnv::ProgramDir(), kServerID, "", "[System]\n");
    }
    return *s;
  }
  void StartSerd() {
    SerdServer& s = Serd();
    if (s.ProbeAck() == 0) return;
    ServerRow row(conn_, kServerID, 0);
    s.Start([&] { row.Claim(); }, [&] { row.Release(); });
  }

  // 10100: a password login of the administrator from 127.0.0.2; the
  // session key.
  std::string LoginElsewhere() {
    auto net = serdtest::Connect(Serd().port(), "127.0.0.2");
    if (!net) return "refused";
    net->SendCommand(10100);
    net->SendLPSBYTE("127.0.0.2");
    net->SendULONG(Serd().port());
    net->SendLPSBYTE("administrator");
    net->SendLPSBYTE(qztest::EncipheredPassword("adm-pw").c_str());
    net->SendULONG(0);
    net->RealSendData();
    serdtest::Reply r = serdtest::ReadReply(*net, Serd().dir().path(), true);
    net->SocketClose();
    if (r.ack != 0 || r.strings.empty()) return "ack " + std::to_string(r.ack);
    return serdtest::Attr(r.strings[0], "KEY");
  }

  CDConnection conn_;
  std::unique_ptr<DbRowsLock> lock_;
};

// The administrator check through the pty: the right password lists the
// entries with their passwords, a wrong one fails; the password is never
// shown, an administrator logged in elsewhere stays logged in and the
// check leaves no session.
TEST_F(ToolsServer, AdministratorCheckAgainstTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartSerd());
  const std::string key = LoginElsewhere();
  ASSERT_EQ(key.size(), 32u) << key << Serd().Output();
  const std::vector<std::string> before = SessionRows();
  ASSERT_EQ(before, (std::vector<std::string>{"DESKTOP|127.0.0.2|1|" + key}));
  const std::string port = std::to_string(Serd().port());

  PtyResult right = RunOnPty(Serd().dir().path(), {Tool("qzsvinst"), "-x"},
                             {{"Server's port : ", port}, {"Enter password: ", "adm-pw"}});
  EXPECT_EQ(right.status, 0) << right.transcript;
  EXPECT_NE(right.transcript.find("Login ID      : administrator"), std::string::npos) << right.transcript;
  EXPECT_NE(right.transcript.find("PipeName         = publicpipe"), std::string::npos) << right.transcript;
  EXPECT_NE(right.transcript.find("Password         = "), std::string::npos) << right.transcript;
  EXPECT_EQ(right.transcript.find("adm-pw"), std::string::npos) << right.transcript;

  PtyResult wrong = RunOnPty(Serd().dir().path(), {Tool("qzsvinst"), "-x"},
                             {{"Server's port : ", port}, {"Enter password: ", "not-it"}});
  EXPECT_EQ(wrong.status, 1) << wrong.transcript;
  EXPECT_NE(wrong.transcript.find("Login failed(3121)."), std::string::npos) << wrong.transcript;
  EXPECT_EQ(wrong.transcript.find("not-it"), std::string::npos) << wrong.transcript;
  EXPECT_EQ(wrong.transcript.find("Password         ="), std::string::npos) << wrong.transcript;

  // Delete is behind the same check: a wrong password asks for no pipe name.
  PtyResult del = RunOnPty(Serd().dir().path(), {Tool("qzsvinst"), "-d"},
                           {{"Server's port : ", port}, {"Enter password: ", "not-it"}});
  EXPECT_EQ(del.status, 1) << del.transcript;
  EXPECT_EQ(del.transcript.find("Enter the pipename"), std::string::npos) << del.transcript;

  EXPECT_EQ(SessionRows(), before);
  // The server still knows the session of the other login: a second login
  // from the same address shares it.
  EXPECT_EQ(LoginElsewhere(), key);
  // No password reached the server's or the tool's log lines.
  EXPECT_EQ(Serd().Output().find("adm-pw"), std::string::npos);
}

// -u without -p asks for the password on the terminal without echo.
TEST(Tools, PasswordPromptWithoutEcho) {
  qztest::TempDir dir;
  qztest::InstallCipherKeys(dir.path());
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\nTEMP=" + dir.file("tmp") + "\n");
  PtyResult r = RunOnPty(dir.path(), {Tool("qzsvinst"), "-u", "ann", "-n", "annpipe"}, {{"Enter password: ", "s3cret-pw"}});
  EXPECT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(r.transcript.find("s3cret-pw"), std::string::npos) << r.transcript;
  EXPECT_NE(r.transcript.find("*** Added ***"), std::string::npos) << r.transcript;
  // The stored password is the typed one (listed by the tool itself: a
  // right password of the list needs the administrator check, so the
  // entry is read back through -l and the file's mode).
  struct stat st;
  ASSERT_EQ(stat(dir.file("dat/login.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  PtyResult list = RunOnPty(dir.path(), {Tool("qzsvinst"), "-l"}, {});
  EXPECT_EQ(list.status, 0) << list.transcript;
  EXPECT_NE(list.transcript.find("PipeName         = annpipe"), std::string::npos) << list.transcript;
}

// The db2 form of the script, split at its end marks, runs through psql
// into a scratch schema with empty copies of svr, calhead and cal.
TEST(Tools, Db2ScriptRunsOnPostgres) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN is not set";
  qztest::TempDir dir;
  mkdir(dir.file("dat").c_str(), 0700);
  mkdir(dir.file("sql").c_str(), 0700);
  qztest::WriteFile(dir.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\nTEMP=" + dir.file("tmp") + "\n");
  const int status = qztest::RunInProgramDir(
      dir.path(), {Tool("qzsvinst"), "-c", "-i", "QZT_SVR01", "-h", "7201", "-m", "7100", "-db", "db2"}, "out.txt");
  ASSERT_EQ(status, 0) << qztest::ReadFile(dir.file("out.txt"));
  const std::string script = qztest::ReadFile(dir.file("sql/qzsvinst.sql"));
  ASSERT_GT(script.size(), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), "@\n");

  const std::string schema = "qzt_tools_" + std::to_string(getpid());
  ASSERT_EQ(qztest::PgCreateSchema(schema), "");
  std::string sql = "set search_path to " + schema + ";\n";
  for (const char* t : {"svr", "calhead", "cal"})
    sql += std::string("create table ") + t + " (like public." + t + " including all);\n";
  int statements = 0;
  for (std::size_t at = 0; at < script.size();) {
    const std::size_t mark = script.find("@\n", at);
    ASSERT_NE(mark, std::string::npos);
    sql += script.substr(at, mark - at) + ";\n";
    ++statements;
    at = mark + 2;
  }
  // Through a file: the statements are longer than one argument may be.
  qztest::WriteFile(dir.file("run.sql"), sql);
  ASSERT_EQ(qztest::Psql(qztest::PgDsn(), "\\i " + dir.file("run.sql")), "");
  const int year = [] {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return t.tm_year + 1900;
  }();
  int days = 0;
  for (int y = year - 1; y <= year + 9; ++y) days += (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365;
  EXPECT_EQ(statements, 1 + 8 + days);
  std::string rows;
  ASSERT_EQ(qztest::Psql(qztest::PgDsn(),
                         "set search_path to " + schema +
                             ";\nselect svrid, type, svrport, iscport, uniquesvrid, name <> '' from svr;\n"
                             "select count(*), count(*) filter (where daytype = 'H') from calhead where memberid = "
                             "'0000000000';\n"
                             "select count(*), min(caldtime), max(caldtime), count(*) filter (where dayofweek <> "
                             "(extract(dow from cast(caldtime as date)) + 1)::text) from cal where svrid = 'QZT_SVR01';\n",
                         &rows),
            "");
  char want[300];
  std::snprintf(want, sizeof want,
                "QZT_SVR01 |M|7201|7100|QZT_SVR01 |t\n8|2\n%d|%d-01-01 00:00:00|%d-12-31 00:00:00|0\n", days, year - 1,
                year + 9);
  EXPECT_EQ(rows, want);
  EXPECT_EQ(qztest::Psql(qztest::PgDsn(), "drop schema " + schema + " cascade"), "");
}

// ---- qzshdnmon ----

// A stand-in daemon: a copy of sleep named like the daemon, so that the
// kernel's name of the process is the daemon's.
class StandIns {
 public:
  StandIns() {
    for (const char* name : {"qzserd", "qzqueuex", "qzschd"}) {
      std::filesystem::copy_file("/bin/sleep", bin_.file(name));
      chmod(bin_.file(name).c_str(), 0755);
    }
  }
  pid_t Start(const char* name) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string exe = bin_.file(name);
      execl(exe.c_str(), name, "300", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The program name is the daemon's once exec is done.
    EXPECT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == std::string(name) + "\n"; }));
    return pid;
  }

 private:
  qztest::TempDir bin_;
};

void WritePIDFile(const std::string& path, pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10u", static_cast<unsigned>(pid));
  qztest::WriteFile(path, text);
}

bool Alive(pid_t pid) {
  std::string stat = qztest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Starts qzshdnmon with the program directory in CORVANE from another
// working directory; its pid. Output goes to out.
pid_t StartMonitor(const std::string& programDir, const std::vector<std::string>& options, const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("CORVANE", programDir.c_str(), 1);
    if (chdir("/") != 0) _exit(126);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> args = {Tool("qzshdnmon")};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The monitor's output without the line that names the program directory
// (every program prints it when CORVANE is set).
std::string MonitorOutput(const std::string& file) {
  std::string out = qztest::ReadFile(file);
  if (out.rfind("SERVER: getenv('CORVANE')", 0) == 0) out.erase(0, out.find('\n') + 1);
  return out;
}

// The monitor's exit status once it has ended (-1 after a minute).
int WaitMonitor(pid_t pid) {
  int status = 0;
  if (!qztest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kMonitorUsage =
    "Usage   : down\n        : down -immediate grace-period\n        : down -abort\n        : down -form\n"
    "        : down -help\n";

// Each option: the bytes of the three shutdown files, whether the
// processes are killed, the output and the exit status.
TEST(Shdnmon, OptionsWithStandInDaemons) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  StandIns standIns;
  struct Case {
    std::vector<std::string> options;
    const char* bytes;  // of each shutdown file; null: none is written
    bool killed;        // the monitor kills the stand-ins
    int status;
    std::string out;
  } cases[] = {
      {{}, "infinite", false, 2, ""},
      {{"-immediate", "30"}, "        30", false, 2, ""},
      {{"-IMMEDIATE"}, "         0", false, 2, ""},
      {{"-abort", "-immediate", "3"}, "         3", false, 2, ""},
      {{"-abort"}, nullptr, true, 2, ""},
      {{"-immediate", "-abort"}, nullptr, false, 1, kMonitorUsage},
      {{"-immediate", "5x"}, nullptr, false, 1, kMonitorUsage},
      {{"-help"}, nullptr, false, 1, kMonitorUsage},
      {{"-stop"}, nullptr, false, 1, kMonitorUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    qztest::TempDir dir;
    std::vector<pid_t> daemons;
    for (const char* name : {"qzserd", "qzqueuex", "qzschd"}) {
      daemons.push_back(standIns.Start(name));
      WritePIDFile(dir.file(std::string(name) + ".pid"), daemons.back());
    }
    const pid_t monitor = StartMonitor(dir.path(), c.options, dir.file("monitor.out"));
    if (c.bytes != nullptr) {
      // The monitor waits for the daemons while their requests lie there.
      for (const char* f : {"qzserd.shutdown", "qzqueuex.shutdown", "qzschd.shutdown"}) {
        ASSERT_TRUE(qztest::WaitFor([&] { return std::filesystem::exists(dir.file(f)); })) << f;
        EXPECT_EQ(qztest::ReadFile(dir.file(f)), c.bytes) << f;
      }
      int status = 0;
      EXPECT_EQ(waitpid(monitor, &status, WNOHANG), 0) << "ended before its daemons";
      for (pid_t p : daemons) kill(p, SIGKILL);
    }
    EXPECT_EQ(WaitMonitor(monitor), c.status);
    EXPECT_EQ(MonitorOutput(dir.file("monitor.out")), c.out);
    for (pid_t p : daemons) {
      if (c.bytes == nullptr) {
        EXPECT_EQ(Alive(p), !c.killed) << p;
      }
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    if (c.bytes == nullptr) {
      for (const char* f : {"qzserd.shutdown", "qzqueuex.shutdown", "qzschd.shutdown"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
    }
    // No temporary file is left beside the requests.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// PID files that do not name their daemon: a process of another program, a
// process that started after its PID file, an ended process, and a missing
// file. None is waited for, killed or sent a request.
TEST(Shdnmon, PIDFilesOfOtherProcesses) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  StandIns standIns;
  qztest::TempDir dir;
  const pid_t other = fork();
  if (other == 0) {
    execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile("/proc/" + std::to_string(other) + "/comm") == "sleep\n"; }));
  WritePIDFile(dir.file("qzserd.pid"), other);
  const pid_t later = standIns.Start("qzqueuex");
  WritePIDFile(dir.file("qzqueuex.pid"), later);
  struct timeval old[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
  ASSERT_EQ(utimes(dir.file("qzqueuex.pid").c_str(), old), 0);
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-abort"}}) {
    const pid_t monitor = StartMonitor(dir.path(), options, dir.file("monitor.out"));
    EXPECT_EQ(WaitMonitor(monitor), 2);
    EXPECT_TRUE(Alive(other));
    EXPECT_TRUE(Alive(later));
    for (const char* f : {"qzserd.shutdown", "qzqueuex.shutdown", "qzschd.shutdown"})
      EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
  }
  kill(other, SIGKILL);
  kill(later, SIGKILL);
  waitpid(other, nullptr, 0);
  waitpid(later, nullptr, 0);
  // The ended processes: the wait ends at once.
  const pid_t monitor = StartMonitor(dir.path(), {}, dir.file("monitor.out"));
  EXPECT_EQ(WaitMonitor(monitor), 2);
}

// A daemon the monitor may not signal (a process of another user: kill
// answers EPERM) is alive: the monitor waits for it until it is gone.
TEST(Shdnmon, ProcessOfAnotherUserCountsAsAlive) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the monitor as another user";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  StandIns standIns;
  qztest::TempDir dir;
  // The monitor's user writes its request here.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const pid_t serd = standIns.Start("qzserd");
  WritePIDFile(dir.file("qzserd.pid"), serd);
  qztest::WriteFile(dir.file("_DEBUG_QZSHDNMON"), "");
  const pid_t monitor = fork();
  if (monitor == 0) {
    setenv("CORVANE", dir.path().c_str(), 1);
    const int fd = open(dir.file("monitor.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir("/") != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    const std::string exe = Tool("qzshdnmon");
    execl(exe.c_str(), exe.c_str(), "-immediate", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(qztest::WaitFor([&] { return std::filesystem::exists(dir.file("qzserd.shutdown")); }))
      << qztest::ReadFile(dir.file("monitor.out"));
  EXPECT_EQ(qztest::ReadFile(dir.file("qzserd.shutdown")), "         0");
  // The monitor's debug lines tell each look: it has seen the process
  // alive and waits.
  const std::string alive = "Process " + std::to_string(serd) + " still alive";
  ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(dir.file("monitor.out")).find(alive) != std::string::npos; }))
      << qztest::ReadFile(dir.file("monitor.out"));
  int status = 0;
  EXPECT_EQ(waitpid(monitor, &status, WNOHANG), 0);
  kill(serd, SIGKILL);
  EXPECT_EQ(WaitMonitor(monitor), 2);
  waitpid(serd, nullptr, 0);
}

// The form-server stand-in: its information file names its port; the
// monitor's request reaches it and the monitor waits until the port
// refuses.
TEST(Shdnmon, FormServer) {
  struct Case {
    std::vector<std::string> options;
    std::string bytes;
  } cases[] = {
      {{"-form"}, "infinite"},
      {{"-abort", "-form"}, "         0"},
      {{"-form", "-immediate", "5"}, "         5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    qztest::DirPeer form("companion_server", {"form"});
    ASSERT_TRUE(qztest::WaitFor([&] { return form.Has(".bas.port"); }));
    EXPECT_EQ(qztest::ReadFile(form.file(".bas.port")), "IP=127.0.0.1\nPORT=" + std::to_string(form.port()) + "\n");
    const pid_t monitor = StartMonitor(form.dir().path(), c.options, form.file("monitor.out"));
    EXPECT_EQ(WaitMonitor(monitor), 0);
    EXPECT_NE(form.Record().find("SHUTDOWN " + qztest::Hex(c.bytes)), std::string::npos) << form.Record();
    _jxsocket s;
    EXPECT_NE(_QNetOpen("127.0.0.1", static_cast<std::uint32_t>(form.port()), &s), 0u);
  }
  // Without an information file the form server is left alone.
  qztest::TempDir empty;
  EXPECT_EQ(WaitMonitor(StartMonitor(empty.path(), {"-form"}, empty.file("monitor.out"))), 0);
  EXPECT_FALSE(std::filesystem::exists(empty.file(".bas.shutdown")));
}

// The whole acknowledgement of the shutdown probe 10130, -1 without one.
int ProbeAck(std::uint32_t port) {
  const std::string r = serdtest::Exchange(port, "10130" + serdtest::U32(4) + serdtest::U32(0));
  if (r.size() < 4) return -1;
  const auto* b = reinterpret_cast<const unsigned char*>(r.data());
  return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// The three real daemons of a program directory.
class RealDaemons : public ToolsServer {
 protected:
  void StartAll(SerdServer& s) {
    ServerRow row(conn_, kServerID, 0);
    // A request that does not arrive whole may hold its thread for long.
    s.Prepare(AdapterEnv::ProgramDir(), kServerID, "[System]\nRequestArrivalTimeout=300\n", "[System]\n");
    ASSERT_NO_FATAL_FAILURE(s.Start([&] { row.Claim(); }, [&] { row.Release(); }));
    ASSERT_TRUE(qztest::WaitFor([&] { return std::filesystem::exists(s.dir().file("dat/svrinfo.dat")); }, 30s));
    ASSERT_TRUE(queuextest::StartDaemon(s.dir())) << qztest::ReadFile(s.dir().file("queuex.out"));
    ASSERT_EQ(qztest::RunInProgramDir(s.dir().path(), {Tool("qzschd"), "-d", "-s", std::to_string(s.port())},
                                      "schd.out"),
              0)
        << qztest::ReadFile(s.dir().file("schd.out"));
    ASSERT_TRUE(qztest::WaitFor([&] { return std::filesystem::exists(s.dir().file("qzschd.pid")); }, 30s));
  }
  // The daemon processes whose program directory is the server's.
  static std::vector<pid_t> Processes(const SerdServer& s) {
    std::vector<pid_t> out;
    const std::string mine = std::string("CORVANE=") + s.dir().path() + '\0';
    for (pid_t p : qztest::Descendants()) {
      const std::string name = qztest::ReadFile("/proc/" + std::to_string(p) + "/comm");
      if (name != "qzserd\n" && name != "qzqueuex\n" && name != "qzschd\n") continue;
      if (qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find(mine) != std::string::npos) out.push_back(p);
    }
    return out;
  }
  static pid_t PIDOf(const SerdServer& s, const char* file) {
    return static_cast<pid_t>(std::strtol(qztest::ReadFile(s.dir().file(file)).c_str(), nullptr, 10));
  }
};

// A graceful shutdown without limit: qzqueuex and qzschd end at once,
// qzserd takes its time while a request is busy, and the monitor waits for
// it; then every process of the three is gone.
TEST_F(RealDaemons, GracefulShutdownWaitsForABusyServer) {
  SerdServer s;
  ASSERT_NO_FATAL_FAILURE(StartAll(s));
  const pid_t serd = PIDOf(s, "qzserd.pid");
  // A request that has not arrived whole keeps a worker thread busy.
  auto busy = serdtest::Connect(s.port());
  ASSERT_TRUE(busy != nullptr);
  ASSERT_EQ(write(busy->m_pSocket->s, "10100", 5), 5);
  ASSERT_TRUE(qztest::WaitFor([&] { return s.ProbeAck() == 0; }));
  const pid_t monitor = StartMonitor(s.dir().path(), {}, s.dir().file("monitor.out"));
  ASSERT_TRUE(qztest::WaitFor([&] {
    return !Alive(PIDOf(s, "qzqueuex.pid")) && !Alive(PIDOf(s, "qzschd.pid")) &&
           !std::filesystem::exists(s.dir().file("qzserd.shutdown"));
  }, 60s));
  // qzserd has read its request and waits for the busy request.
  EXPECT_TRUE(qztest::WaitFor([&] { return ProbeAck(s.port()) == static_cast<int>(QZ_SERVER_SHUTTING_DOWN); }));
  EXPECT_TRUE(Alive(serd));
  int status = 0;
  EXPECT_EQ(waitpid(monitor, &status, WNOHANG), 0) << "ended before qzserd";
  busy->SocketClose();
  EXPECT_EQ(WaitMonitor(monitor), 2) << qztest::ReadFile(s.dir().file("monitor.out"));
  EXPECT_TRUE(qztest::WaitFor([&] { return Processes(s).empty(); }, 30s));
  qztest::KillUntilGone([&] { return Processes(s); });
}

// -abort kills the three daemons without a request file.
TEST_F(RealDaemons, AbortKillsTheDaemons) {
  SerdServer s;
  ASSERT_NO_FATAL_FAILURE(StartAll(s));
  const pid_t monitor = StartMonitor(s.dir().path(), {"-abort"}, s.dir().file("monitor.out"));
  EXPECT_EQ(WaitMonitor(monitor), 2) << qztest::ReadFile(s.dir().file("monitor.out"));
  EXPECT_TRUE(qztest::WaitFor([&] { return Processes(s).empty(); }, 30s));
  for (const char* f : {"qzserd.shutdown", "qzqueuex.shutdown", "qzschd.shutdown"})
    EXPECT_FALSE(std::filesystem::exists(s.dir().file(f))) << f;
  qztest::KillUntilGone([&] { return Processes(s); });
}

}  // namespace
