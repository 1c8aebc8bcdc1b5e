// The scheduler daemon qzschd across real processes: its command line, the
// probe of the adapter, and deadline passes on real rows through the real
// adapter qzoraexe on PostgreSQL, with a polling interval of one second.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "blank_rs_fixture.h"
#include "db_rows_lock.h"
#include "noty_listener.h"
#include "common/net/qzcomp.h"
#include "server/support/file_store.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "smtp_sink_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

constexpr const char* kSvr = "QZTSCHD001";

std::string NowText(long plusSeconds = 0) {
  std::time_t t = std::time(nullptr) + plusSeconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// A program run in a directory with its output in a file; the exit status
// (-1 when it did not end within the limit, and it is then killed).
int RunToEnd(const std::vector<std::string>& args, const std::string& out, int limitSeconds = 120,
             const std::string& corvane = "") {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    if (!corvane.empty()) {
      setenv("CORVANE", corvane.c_str(), 1);
      setenv("CORVANEDIR", corvane.c_str(), 1);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  const bool ended = qztest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                     std::chrono::seconds(limitSeconds));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Qzschd : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    lock_ = std::make_unique<DbRowsLock>("qzschd_rows");
    static const std::string ini = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    baseIni_ = ini;
    SERVERINFO info;
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.szServerID, sizeof info.szServerID, "%s", kSvr);
    std::snprintf(info.szServerName, sizeof info.szServerName, "%s", "scheduler test");
    std::snprintf(info.szIPAddress, sizeof info.szIPAddress, "%s", "127.0.0.1");
    info.Type = QZ_SERVER_TYPE_MASTER;
    info.Status = 'R';
    ASSERT_EQ(WriteServerInfoToFile(1, &info), 0u);
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    // The blank record sets qzserd makes at its start, which the engine
    // loads where a query finds nothing.
    static const char* const kBlank[] = {"witem", "act", "trans", "procs", "auditinfo", "deadline", "member"};
    ASSERT_NO_FATAL_FAILURE(qztest::WriteBlankRSFiles(kBlank));
    Clean();
  }
  void TearDown() override {
    StopAll();
    if (lock_) Clean();
    if (!baseIni_.empty()) qztest::WriteFile(AdapterEnv::ProgramDir() + "/server.ini", baseIni_);
  }
  void Clean() {
    for (const char* t : {"deadline", "deadlinerun", "procs", "act", "witem", "trans", "auditinfo", "procapp", "actapp", "event", "excpt", "mdata", "cond"}) {
      Exec(std::string("delete from ") + t + " where svrid = '" + kSvr + "'");
    }
    // Only this program's own ids (QZTS0..., QZTSG..., QZTSCAL...): other
    // programs' members share the prefix QZTS (QZTSIM... of the server
    // start test), and their rows must survive this clean-up.
    const std::string mine = " similar to 'QZTS(0|G|CAL)%'";
    Exec("delete from usrgrpprtcp where usrgrpid" + mine);
    Exec("delete from member where memberid" + mine);
    Exec("delete from calhead where memberid" + mine);
    Exec("delete from usrsession where memberid" + mine);
  }
  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }

  // server.ini of the adapter with the scheduler's section after it: more
  // starts inside [qzschd] (the same section as [QZSCHD], which may appear
  // only once), and systemKeys go into the adapter's [system] section.
  void Settings(const std::string& more, const std::string& systemKeys = "") {
    std::string ini = baseIni_;
    const std::size_t at = ini.find("[system]\n");
    if (at != std::string::npos) ini.insert(at + 9, systemKeys);
    qztest::WriteFile(AdapterEnv::ProgramDir() + "/server.ini",
                      ini + "[qzschd]\nSchedulerPolling=1\nThreadCheckInterval=1\n" + more);
  }
  std::string Bin() const { return qztest::BinDir() + "/qzschd"; }

  // A worker in the foreground ("-w"), its output in out.
  pid_t StartWorker(const std::string& out, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {Bin(), "-w"};
    args.insert(args.end(), more.begin(), more.end());
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    workers_.push_back(pid);
    return pid;
  }
  void StopAll() {
    for (pid_t p : workers_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    workers_.clear();
  }

  void Proc(int procid, const char* state = "R") {
    Exec("insert into procs (svrid, procid, state, name, creator, orgprocdefid) values ('" + std::string(kSvr) +
         "', " + std::to_string(procid) + ", '" + state + "', 'p" + std::to_string(procid) + "', '0000000000', 77)");
  }
  void Act(int procid, int seq, const char* type, const char* state, const std::string& more = "") {
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values ('" +
         std::string(kSvr) + "', " + std::to_string(procid) + ", " + std::to_string(seq) + ", 'a" +
         std::to_string(seq) + "', '" + type + "', '" + state + "', '" + state + "', 'A', 'N')");
    if (!more.empty()) {
      Exec("update act set " + more + " where svrid = '" + kSvr + "' and procid = " + std::to_string(procid) +
           " and actseq = " + std::to_string(seq));
    }
  }
  void Trans(int procid, int seq, int from, int to) {
    Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) values ('" +
         std::string(kSvr) + "', " + std::to_string(procid) + ", " + std::to_string(seq) + ", 'N', 'N', " +
         std::to_string(from) + ", " + std::to_string(to) + ", 0)");
  }
  std::string ActState(int procid, int seq) {
    return One("select state from act where svrid = '" + std::string(kSvr) + "' and procid = " +
               std::to_string(procid) + " and actseq = " + std::to_string(seq));
  }
  // A deadline row of process procid; the columns given override the
  // defaults.
  void Row(int procid, int seq, char resp, const std::string& next, long interval, const std::string& end,
           char type = 'P', const std::string& extraCols = "", const std::string& extraVals = "") {
    Exec("insert into deadline (svrid, procid, deadlineseq, deadlinetype, resptype, actseq, startdtime, nextdtime, "
         "enddtime, interval, calmemberid" +
         extraCols + ") values ('" + kSvr + "', " + std::to_string(procid) + ", " + std::to_string(seq) + ", '" +
         type + "', '" + resp + "', 2, '2020/01/01 00:00:00', '" + next + "', '" + end + "', " +
         std::to_string(interval) + ", 'NoCalendar'" + extraVals + ")");
  }
  std::string Col(int procid, int seq, const std::string& col) {
    return One("select " + col + " from deadline where svrid = '" + kSvr + "' and procid = " +
               std::to_string(procid) + " and deadlineseq = " + std::to_string(seq));
  }
  bool WaitCol(int procid, int seq, const std::string& col, const std::string& differsFrom, int seconds = 60) {
    return qztest::WaitFor([&] { return Col(procid, seq, col) != differsFrom; }, std::chrono::seconds(seconds));
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
  std::string baseIni_;
  std::vector<pid_t> workers_;
};

// The switches: what each one does, its exit status and what it prints.
TEST_F(Qzschd, CommandLine) {
  Settings("");
  const std::string out = AdapterEnv::ProgramDir() + "/cmdline.out";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* printed;  // a text the output holds ("" for none)
  } cases[] = {
      {{"-ver"}, 0, "12.4.0.0002.00"},
      {{"-version"}, 0, "12.4.0.0002.00"},
      {{"-q"}, 1, "Unknown mode: -q"},
      {{"-w", "-z"}, 1, "Unknown mode: -z"},
      {{"-s"}, 1, "Usage : qzschd"},
      {{"-w", "-s"}, 1, "Usage : qzschd"},
      {{"-x"}, 0, ""},            // probe only
      {{"-s", "7700", "-x"}, 0, ""},
      {{"-w", "-x"}, 0, ""},      // a later mode switch wins
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {Bin()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunToEnd(args, out), c.status) << c.args[0] << " " << qztest::ReadFile(out);
    if (c.printed[0] != '\0') {
      EXPECT_NE(qztest::ReadFile(out).find(c.printed), std::string::npos) << c.args[0];
    }
  }
  EXPECT_FALSE(std::filesystem::exists(AdapterEnv::ProgramDir() + "/qzschd.pid"));
}

// Without an adapter the probe gives up after its tries and the program
// ends with a non-zero status, writing no PID file.
TEST_F(Qzschd, ProbeWithoutAdapter) {
  qztest::TempDir dir;
  qztest::InstallCipherKeys(dir.path());
  const std::uint32_t dead = qztest::FreeLoopbackPort();
  qztest::WriteFile(dir.file("server.ini"), "[DBIPC]\nUseSocket=TRUE\npublicpipe=" + std::to_string(dead) +
                                                "\n[qzschd]\nProbeRetrySeconds=0\n");
  const std::string out = dir.file("probe.out");
  const qztest::ShortNetRetries quick;  // each try's connection gives up at once
  EXPECT_EQ(RunToEnd({Bin(), "-d"}, out, 120, dir.path()), 1) << qztest::ReadFile(out);
  EXPECT_NE(qztest::ReadFile(out).find("Fail to connect QZSCHD to QZDBEXE"), std::string::npos)
      << qztest::ReadFile(out);
  EXPECT_FALSE(std::filesystem::exists(dir.file("qzschd.pid")));
}

// One pass end to end with response 'E': the row is claimed (its stamp
// advances) and rescheduled to the first whole interval after now.
TEST_F(Qzschd, UserAlertRowIsRescheduled) {
  Settings("");
  Proc(100);
  Row(100, 1, 'E', "2020/01/01 00:00:00", 3600, "2099/12/31 00:00:00");
  const std::string before = NowText();
  StartWorker(AdapterEnv::ProgramDir() + "/worker.out");
  ASSERT_TRUE(WaitCol(100, 1, "nextdtime", "2020/01/01 00:00:00"))
      << qztest::ReadFile(AdapterEnv::ProgramDir() + "/worker.out");
  const std::string next = Col(100, 1, "nextdtime");
  EXPECT_GE(next, before.substr(0, 13));
  EXPECT_LE(next, NowText(3600));
  EXPECT_EQ(next.substr(13), ":00:00");
  EXPECT_EQ(Col(100, 1, "chkoutid"), "1");
  EXPECT_EQ(Col(100, 1, "errno"), "<null>");
  EXPECT_EQ(One(std::string("select count(*) from deadlinerun where svrid = '") + kSvr + "'"), "0");
}

// Every response letter on real rows of one pass: what the response changes
// and the row's state after it (rescheduled, unchanged, failed with its
// error number and next try, or removed).
TEST_F(Qzschd, ResponsesAsATable) {
  Settings("");
  const std::string later = "2099/12/31 00:00:00";
  const std::string past = "2020/01/01 00:00:00";
  // 'C' and 'X': the activity completes; routing goes on along the normal
  // transition, which an exception completion ('X') leaves dead.
  for (int p : {201, 202}) {
    Proc(p);
    Act(p, 2, "P", "R");
    Act(p, 3, "W", "N");
    Trans(p, 1, 2, 3);
  }
  Row(201, 1, 'C', past, 60, later);
  Row(202, 1, 'X', past, 60, later);
  // 'A' on an activity without a post-condition: nothing completes and the
  // row stays as it was (it is evaluated again on every pass).
  Proc(203);
  Act(203, 2, "P", "R");
  Row(203, 1, 'A', past, 60, later);
  // 'A' with a post-condition that holds: the activity completes and
  // routing goes on; one that does not hold changes nothing.
  for (int p : {209, 210}) {
    Proc(p);
    Act(p, 2, "P", "R", "postcondseq = 1");
    Act(p, 3, "W", "N");
    Trans(p, 1, 2, 3);
    Exec("insert into cond (svrid, procid, condseq, type, expr) values ('" + std::string(kSvr) + "', " +
         std::to_string(p) + ", 1, 'S', '" + (p == 209 ? "1 == 1" : "1 == 2") + "')");
    Row(p, 1, 'A', past, 60, later);
  }
  // 'P' and 'W': the priority number goes down by the step, to 1 at least.
  Proc(204);
  Act(204, 2, "P", "R", "priority = 5");
  Row(204, 1, 'P', past, 60, later, 'P', ", incvalue", ", 3");
  Proc(205);
  Act(205, 2, "P", "R");
  Exec(std::string("insert into witem (svrid, procid, witemseq, actseq, state, priority) values ('") + kSvr +
       "', 205, 1, 2, 'I', 2)");
  Row(205, 1, 'W', past, 60, later, 'P', ", incvalue, witemseq", ", 7, 1");
  // An unknown letter: error 4006 on the row, which keeps its time.
  Proc(206);
  Row(206, 1, 'Z', past, 60, later);
  // The process is gone: the row is removed without an action.
  Row(207, 1, 'E', past, 60, later);
  // A type that renews no window, past its end: removed after its run.
  Proc(208);
  Row(208, 1, 'E', past, 3600, "2020/06/01 00:00:00");

  StartWorker(AdapterEnv::ProgramDir() + "/table.out");
  const auto settled = [&] {
    return Col(201, 1, "chkoutid") != "0" && Col(202, 1, "chkoutid") != "0" && Col(203, 1, "chkoutid") != "0" &&
           Col(209, 1, "chkoutid") != "0" && Col(210, 1, "chkoutid") != "0" &&
           Col(204, 1, "nextdtime") != past && Col(205, 1, "nextdtime") != past && Col(206, 1, "errno") != "<null>" &&
           Col(207, 1, "procid") == "<none>" && Col(208, 1, "procid") == "<none>";
  };
  ASSERT_TRUE(qztest::WaitFor(settled, std::chrono::seconds(90)))
      << qztest::ReadFile(AdapterEnv::ProgramDir() + "/table.out");

  const std::string out = qztest::ReadFile(AdapterEnv::ProgramDir() + "/table.out");
  EXPECT_EQ(ActState(201, 2), "C") << out;
  EXPECT_EQ(ActState(201, 3), "R") << out;
  EXPECT_EQ(ActState(202, 2), "C") << out;
  EXPECT_EQ(ActState(202, 3), "D") << out;
  EXPECT_EQ(ActState(203, 2), "R");
  EXPECT_EQ(Col(203, 1, "nextdtime"), past);
  EXPECT_EQ(Col(203, 1, "errno"), "<null>");
  EXPECT_EQ(ActState(209, 2), "C") << out;
  EXPECT_EQ(ActState(209, 3), "R") << out;
  EXPECT_EQ(ActState(210, 2), "R") << out;
  EXPECT_EQ(ActState(210, 3), "N") << out;
  EXPECT_EQ(Col(210, 1, "nextdtime"), past);
  EXPECT_EQ(Col(210, 1, "errno"), "<null>");
  EXPECT_EQ(One(std::string("select priority from act where svrid = '") + kSvr + "' and procid = 204 and actseq = 2"),
            "2");
  EXPECT_EQ(One(std::string("select priority from witem where svrid = '") + kSvr + "' and procid = 205"), "1");
  EXPECT_EQ(Col(206, 1, "errno"), "4006");
  EXPECT_NE(Col(206, 1, "failcount"), "0");  // tried again after each back-off
  EXPECT_EQ(Col(206, 1, "nextdtime"), past);
  EXPECT_GT(Col(206, 1, "retrydtime"), NowText(-5));
  EXPECT_NE(out.find("4006 = QZ_ERROR_INVALID_CASE_TAG"), std::string::npos) << out;
  // Every run closes its start count. Rows are due again while the worker
  // runs (203, 206 and 210 on every pass, 204 and 205 at each whole minute),
  // and one of them may be running at any moment: the rows are suspended so
  // that no run starts any more, and then every count must go (a start
  // count that stays behind never does).
  Exec(std::string("update deadline set suspended = 'T' where svrid = '") + kSvr + "'");
  const auto closed = [&] {
    return One(std::string("select count(*) from deadlinerun where svrid = '") + kSvr + "'") == "0";
  };
  EXPECT_TRUE(qztest::WaitFor(closed, std::chrono::seconds(60)))
      << One(std::string("select string_agg(procid || ':' || starts, ',') from deadlinerun where svrid = '") + kSvr +
             "'")
      << qztest::ReadFile(AdapterEnv::ProgramDir() + "/table.out");
}

// A custom attribute of process procid holding a stored file: its mdata
// row (objtype 'D' for the process, 'A' with objseq for an activity) and
// the text compressed where the file store keeps it.
void AttributeFile(CDConnection& c, int procid, int seq, const char* objtype, int objseq, const char* name,
                   const char* valuetype, const std::string& value, const std::string& text) {
  qztest::Exec(c, "insert into mdata (svrid, procid, mdataseq, objtype, objseq, valuetype, name, value) values ('" +
                      std::string(kSvr) + "', " + std::to_string(procid) + ", " + std::to_string(seq) + ", '" +
                      objtype + "', " + std::to_string(objseq) + ", '" + valuetype + "', '" + name + "', '" + value +
                      "')");
  if (text.empty()) return;
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eMData_DataFile, kSvr, static_cast<unsigned long>(procid), static_cast<unsigned long>(seq),
                    stored);
  ASSERT_EQ(MakeDirByType(eMData_DataFile, kSvr, static_cast<unsigned long>(procid)), 0u);
  qztest::TempDir tmp;
  qztest::WriteFile(tmp.file("plain"), text);
  ASSERT_EQ(file_compress(tmp.file("plain").c_str(), stored), 0u) << stored;
}

// Deadline mail through the SMTP sink as a table, one row after another
// (each row is removed after its run): the row's address, subject and
// body; a group receiver whose members all get it in "everyone" mode; the
// default subject and the built-in sender when the settings give none (a
// sender without '@' does not count); a body from the file of a custom
// attribute of the process and of the row's own activity ("$$ActName"),
// and the message itself for an attribute without a file. Every message is
// compared byte for byte. An attribute the instance does not have fails
// the row with 5807 and sends nothing.
TEST_F(Qzschd, DeadlineMail) {
  qztest::SmtpSinkProcess sink(8);
  ASSERT_GT(sink.port(), 0);
  Settings("ThreadCount=1\nDeadlineMailSender=no-at-sign\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" +
               std::to_string(sink.port()) + "\n",
           "OVERDUE_NOTIFICATION_TO_GROUP=everyone\n");
  Exec("insert into member (memberid, name, type, email) values ('QZTS000001', 'Ann', 'U', 'ann@example.com'), "
       "('QZTS000002', 'Bob', 'U', 'bob@example.com'), ('QZTS000003', 'Cy', 'U', NULL), "
       "('QZTSG00001', 'Team', 'G', NULL)");
  Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZTSG00001', 'QZTS000001', 'U'), "
       "('QZTSG00001', 'QZTS000002', 'U'), ('QZTSG00001', 'QZTS000003', 'U')");
  Proc(301);
  Act(301, 2, "P", "R");
  ASSERT_NO_FATAL_FAILURE(
      AttributeFile(c_, 301, 1, "D", 0, "Report", "F", "report.txt", "Report of $$ProcID\r\nall done"));
  ASSERT_NO_FATAL_FAILURE(AttributeFile(c_, 301, 2, "A", 2, "Note", "F", "note.txt", "Note of a2"));
  ASSERT_NO_FATAL_FAILURE(AttributeFile(c_, 301, 3, "D", 0, "Empty", "F", "", ""));
  ASSERT_NO_FATAL_FAILURE(AttributeFile(c_, 301, 4, "D", 0, "Code", "S", "A-17", ""));
  // The one form of every deadline mail: the sender, subject and receivers
  // of the row, the body in Base64.
  const auto mail = [](const std::string& subject, const std::string& to, const std::string& body64) {
    return "From: qzschd@localhost\r\nSubject: " + subject + "\r\nTo: " + to +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=BOUNDARY\r\n\r\n--BOUNDARY\r\n"
           "Content-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           body64 + "\r\n\r\n--BOUNDARY--\r\n\r\n";
  };
  struct Case {
    const char* cols;  // the row's own columns and their values
    const char* vals;
    std::string message;  // the whole message ("" for none), boundary replaced
    const char* rcpt;     // the SMTP recipients
  };
  const Case cases[] = {
      {", email, subject, msg", ", 'zed@example.com', 'Late: order 301', 'Please look at it.'",
       mail("Late: order 301", "zed@example.com", "UGxlYXNlIGxvb2sgYXQgaXQu"), "zed@example.com"},
      {", receiver, subject, msg", ", 'QZTSG00001', 'Team reminder', 'For the team.'",
       mail("Team reminder", "ann@example.com;bob@example.com", "Rm9yIHRoZSB0ZWFtLg=="),
       "ann@example.com;bob@example.com"},
      {", email, msg", ", 'dee@example.com', 'No subject.'",
       mail("Deadline System Mail", "dee@example.com", "Tm8gc3ViamVjdC4="), "dee@example.com"},
      // "Report of 301\r\nall done": the file's text, its words replaced.
      {", email, subject, msg", ", 'rep@example.com', 'Report', '$$CustomAttribute(Process.Attribute(Report))'",
       mail("Report", "rep@example.com", "UmVwb3J0IG9mIDMwMQ0KYWxsIGRvbmU="), "rep@example.com"},
      // "Note of a2", from the attribute of the row's activity a2.
      {", email, subject, msg",
       ", 'note@example.com', 'Note', '$$CustomAttribute(Activity($$ActName).Attribute(Note))'",
       mail("Note", "note@example.com", "Tm90ZSBvZiBhMg=="), "note@example.com"},
      // A file attribute without a file, and one that holds no file: the
      // message is the body, its words replaced (" is empty", "A-17 is the
      // code").
      {", email, subject, msg",
       ", 'empty@example.com', 'Empty', '$$CustomAttribute(Process.Attribute(Empty)) is empty'",
       mail("Empty", "empty@example.com", "IGlzIGVtcHR5"), "empty@example.com"},
      {", email, subject, msg",
       ", 'code@example.com', 'Code', '$$CustomAttribute(Process.Attribute(Code)) is the code'",
       mail("Code", "code@example.com", "QS0xNyBpcyB0aGUgY29kZQ=="), "code@example.com"},
      {", email, subject, msg", ", 'none@example.com', 'None', '$$CustomAttribute(Process.Attribute(Missing))'", "",
       ""},
  };
  const int mails = 7;
  int seq = 0;
  for (const Case& c : cases) {
    ++seq;
    // Due in the order of the table; the window ends at the row's time.
    const std::string at = "2020/01/01 00:00:0" + std::to_string(seq);
    Row(301, seq, 'M', at, 60, at, 'P', c.cols, c.vals);
  }
  StartWorker(AdapterEnv::ProgramDir() + "/mail.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return Col(301, mails + 1, "errno") != "<null>" && !sink.Message(mails).empty(); },
                              std::chrono::seconds(90)))
      << qztest::ReadFile(AdapterEnv::ProgramDir() + "/mail.out");
  for (int i = 1; i <= mails; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(qztest::WithoutBoundary(sink.Message(i)), cases[i - 1].message);
    EXPECT_EQ(sink.Recipients(i), cases[i - 1].rcpt) << sink.Session(i);
    EXPECT_TRUE(qztest::WaitFor([&] { return Col(301, i, "procid") == "<none>"; }, std::chrono::seconds(30)));
  }
  EXPECT_EQ(sink.Session(mails + 1), "");
  EXPECT_EQ(Col(301, mails + 1, "errno"), "5807");
  EXPECT_EQ(Col(301, mails + 1, "nextdtime"), "2020/01/01 00:00:08");
}

// Times as the rows hold them (UTC) and back.
std::string TimeText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// The test calendar QZTSCAL001 works 00:00-01:00 UTC every day: t plus that
// many seconds of its working time (0 seconds: the next working moment).
std::time_t CalendarPlus(std::time_t t, long seconds) {
  for (;;) {
    long tod = static_cast<long>(t % 86400);
    if (tod >= 3600) {
      t += 86400 - tod;
      tod = 0;
    }
    if (seconds == 0) return t;
    const long room = 3600 - tod;
    if (seconds <= room) return t + seconds;
    seconds -= room;
    t += room;
  }
}

// The next 08:00 of the local day at or after t (deadline type 'D' with
// 8 hours).
std::time_t NextLocalEight(std::time_t t) {
  std::tm l{};
  localtime_r(&t, &l);
  l.tm_hour = 8;
  l.tm_min = 0;
  l.tm_sec = 0;
  std::time_t at = mktime(&l);
  if (at < t) {
    ++l.tm_mday;
    l.tm_isdst = -1;
    at = mktime(&l);
  }
  return at;
}

// The next firing time of rows just due (response 'E', interval one hour),
// with and without a working calendar: rescheduled, removed past their
// window's end, or, for the types that renew their window, given the next
// window from their deadline definition (deadline type 'D' at 08:00, the
// alert from its start, every 10 minutes for 30 minutes).
TEST_F(Qzschd, NextTimeWindowAndDeletionWithAndWithoutCalendar) {
  Settings("");
  const std::string cal = "QZTSCAL001";
  for (int d = 0; d <= 7; ++d) {
    Exec("insert into calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1) values ('" + cal +
         "', '" + std::to_string(d) + "', 'W', " + (d == 0 ? "'UTC'" : "NULL") + ", 0, 3600)");
  }
  // Due 90 seconds ago, at half a minute (never at a day's start).
  std::time_t base = std::time(nullptr) - 90;
  base -= base % 60;
  base += 30;
  const std::string b = TimeText(base);
  struct Case {
    const char* what;
    bool calendar;
    char type;
    long endAfter;  // the window's end, seconds after the row's time
    // Expected: removed, or start, next and end of the row.
    bool removed;
    std::string start, next, end;
  };
  const std::time_t eight = NextLocalEight(std::time(nullptr));
  const std::time_t calEight = CalendarPlus(eight, 0);
  const std::string farEnd = "2099/12/31 00:00:00";
  const Case cases[] = {
      {"one interval on", false, 'P', 3600, false, "2020/01/01 00:00:00", TimeText(base + 3600),
       TimeText(base + 3600)},
      {"one working hour on, past the end", true, 'P', 3600, true, "", "", ""},
      {"one working hour on", true, 'P', -1, false, "2020/01/01 00:00:00", TimeText(CalendarPlus(base, 3600)),
       farEnd},
      {"past the end, renewed", false, 'D', 1800, false, TimeText(eight), TimeText(eight + 600),
       TimeText(eight + 1800)},
      {"past the end, renewed in working time", true, 'D', 1800, false, TimeText(calEight),
       TimeText(CalendarPlus(calEight, 600)), TimeText(CalendarPlus(calEight, 1800))},
      {"past the end, a type that renews nothing", false, 'T', 1800, true, "", "", ""},
  };
  int procid = 900;
  for (const Case& c : cases) {
    ++procid;
    Proc(procid);
    Exec(std::string("insert into excpt (svrid, procid, excptseq, type, resptype, alertstarttime, alertinterval, "
                     "alertduration) values ('") +
         kSvr + "', " + std::to_string(procid) + ", 1, '" + c.type + "', 'E', 0, 600, 1800)");
    Row(procid, 1, 'E', b, 3600, c.endAfter < 0 ? farEnd : TimeText(base + c.endAfter), c.type,
        ", excptseq, deadline", ", 1, 28800");
    if (c.calendar) {
      Exec("update deadline set calmemberid = '" + cal + "' where svrid = '" + kSvr + "' and procid = " +
           std::to_string(procid));
    }
  }
  StartWorker(AdapterEnv::ProgramDir() + "/next.out");
  procid = 900;
  for (const Case& c : cases) {
    ++procid;
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(qztest::WaitFor([&] { return Col(procid, 1, "chkoutid") != "0"; }, std::chrono::seconds(60)))
        << qztest::ReadFile(AdapterEnv::ProgramDir() + "/next.out");
    if (c.removed) {
      EXPECT_EQ(Col(procid, 1, "procid"), "<none>");
      continue;
    }
    EXPECT_EQ(Col(procid, 1, "startdtime"), c.start);
    EXPECT_EQ(Col(procid, 1, "nextdtime"), c.next);
    EXPECT_EQ(Col(procid, 1, "enddtime"), c.end);
    EXPECT_EQ(Col(procid, 1, "errno"), "<null>");
  }
}

// A pass marks what became overdue in its window (30 days back on the
// first pass) and sets the absence flags from the members' absence periods,
// also when there is no due row.
TEST_F(Qzschd, OverdueMarksAndAbsenceFlags) {
  Settings("");
  Proc(401);
  Act(401, 2, "P", "R", "deadlinedtime = '" + NowText(-86400) + "'");
  Act(401, 3, "P", "R", "deadlinedtime = '" + NowText(-40 * 86400) + "'");  // before the window
  Act(401, 4, "P", "R", "deadlinedtime = '" + NowText(86400) + "'");
  Act(401, 5, "P", "C", "deadlinedtime = '" + NowText(-86400) + "'");
  Exec(std::string("insert into witem (svrid, procid, witemseq, actseq, state, deadlinedtime) values ('") + kSvr +
       "', 401, 1, 2, 'I', '" + NowText(-3600) + "'), ('" + kSvr + "', 401, 2, 2, 'C', '" + NowText(-3600) +
       "'), ('" + kSvr + "', 401, 3, 2, 'R', '" + NowText(3600) + "')");
  Exec("insert into member (memberid, name, type, isabsent, absstartdtime, absenddtime) values "
       "('QZTS000011', 'away now', 'U', 'F', '" + NowText(-86400) + "', '" + NowText(86400) + "'), "
       "('QZTS000012', 'back again', 'U', 'T', '" + NowText(-2 * 86400) + "', '" + NowText(-86400) + "'), "
       "('QZTS000013', 'away later', 'U', 'F', '" + NowText(86400) + "', '" + NowText(2 * 86400) + "'), "
       "('QZTS000014', 'set by hand', 'U', 'T', NULL, NULL)");
  StartWorker(AdapterEnv::ProgramDir() + "/overdue.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return ActState(401, 2) == "V"; }, std::chrono::seconds(60)))
      << qztest::ReadFile(AdapterEnv::ProgramDir() + "/overdue.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return One("select isabsent from member where memberid = 'QZTS000011'") == "T"; },
                              std::chrono::seconds(60)));
  EXPECT_EQ(ActState(401, 3), "R");
  EXPECT_EQ(ActState(401, 4), "R");
  EXPECT_EQ(ActState(401, 5), "C");
  EXPECT_EQ(One(std::string("select string_agg(state, ',' order by witemseq) from witem where svrid = '") + kSvr +
                "' and procid = 401"),
            "V,C,R");
  EXPECT_EQ(One("select string_agg(isabsent, ',' order by memberid) from member where memberid like 'QZTS00001%'"),
            "T,F,F,T");
}

// Rows that each send one mail and are then removed (their window ends at
// their time): procid 500, deadline sequences 1..n, subject "row <seq>".
class QzschdMany : public Qzschd {
 protected:
  // n mail rows, due at once, or (due = false) next due in 2099 until
  // MakeDue() brings their time back.
  void MailRows(int n, bool due = true) {
    Proc(500);
    Exec(std::string("insert into deadline (svrid, procid, deadlineseq, deadlinetype, resptype, actseq, startdtime, "
                     "nextdtime, enddtime, interval, calmemberid, email, subject, msg) select '") +
         kSvr + "', 500, g, 'P', 'M', 2, '2020/01/01 00:00:00', '" +
         (due ? "2020/01/01 00:00:00" : "2099/12/31 00:00:00") +
         "', '2020/01/01 00:00:00', 60, "
         "'NoCalendar', 'many@example.com', 'row ' || g, 'one of many' from generate_series(1, " +
         std::to_string(n) + ") g");
  }
  void MakeDue() {
    Exec(std::string("update deadline set nextdtime = '2020/01/01 00:00:00' where svrid = '") + kSvr +
         "' and procid = 500");
  }
  std::string Left() { return One(std::string("select count(*) from deadline where svrid = '") + kSvr + "'"); }
  // The subjects of the sink's messages, counted by subject.
  std::map<std::string, int> Subjects(const qztest::SmtpSinkProcess& sink) {
    std::map<std::string, int> out;
    // A session cut off by a killed scheduler leaves no message: the
    // sessions are walked, not the messages.
    for (int i = 1; !sink.Session(i).empty(); ++i) {
      const std::string m = sink.Message(i);
      if (m.empty()) continue;
      const std::size_t at = m.find("\r\nSubject: ");
      const std::size_t end = at == std::string::npos ? at : m.find("\r\n", at + 2);
      ++out[at == std::string::npos ? std::string("?") : m.substr(at + 11, end - at - 11)];
    }
    return out;
  }
  std::string Ini(int port) {
    return "ThreadCount=2\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(port) + "\n";
  }
};

// The boundary timer of a running activity ('V', the row's ExcptSeq is the
// event): the activity ends, the event's transition is taken and the
// activity's other transition dies; and the agent application of an
// activity ('S'): the program of the agent directory runs once.
TEST_F(Qzschd, BoundaryEventAndAgentRun) {
  const std::string dir = AdapterEnv::ProgramDir();
  std::filesystem::create_directories(dir + "/agent");
  const std::string agent = dir + "/agent/args_schd";
  std::filesystem::copy_file(qztest::BinDir() + "/agent_probe", agent,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(agent.c_str(), 0755);
  std::filesystem::remove(agent + ".out");
  Settings("[AGENT]\nAgentDir=" + dir + "/agent\n");
  Proc(701);
  Act(701, 2, "P", "R", "actinfo = 512");
  Act(701, 3, "W", "N");
  Act(701, 4, "W", "N");
  Trans(701, 1, 2, 3);
  Trans(701, 2, 2, 4);
  Exec(std::string("insert into event (svrid, procid, eventseq, actseq, eventtype, tonode, transseq) values ('") +
       kSvr + "', 701, 1, 2, 'T', 3, 1)");
  Row(701, 1, 'V', "2020/01/01 00:00:00", 60, "2099/12/31 00:00:00", 'P', ", excptseq", ", 1");
  Proc(702);
  Act(702, 2, "G", "R");
  Exec(std::string("insert into procapp (svrid, procid, procappseq, type, appid, invokedmethod) values ('") + kSvr +
       "', 702, 1, 'E', 1, 'args_schd')");
  Exec(std::string("insert into actapp (svrid, procid, actseq, actappseq, initoption, procappseq) values ('") + kSvr +
       "', 702, 2, 1, 'S', 1)");
  Row(702, 1, 'S', "2020/01/01 00:00:00", 3600, "2099/12/31 00:00:00", 'P', ", actappseq", ", 1");
  StartWorker(dir + "/border.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return ActState(701, 2) == "T"; }, std::chrono::seconds(60)))
      << qztest::ReadFile(dir + "/border.out");
  EXPECT_TRUE(qztest::WaitFor([&] { return ActState(701, 3) == "R"; }, std::chrono::seconds(30)))
      << ActState(701, 3) << qztest::ReadFile(dir + "/border.out");
  EXPECT_EQ(ActState(701, 4), "D");
  ASSERT_TRUE(qztest::WaitFor([&] { return std::filesystem::exists(agent + ".out"); }, std::chrono::seconds(60)))
      << qztest::ReadFile(dir + "/border.out");
  EXPECT_EQ(qztest::ReadFile(agent + ".out").substr(0, agent.size()), agent);
  EXPECT_TRUE(WaitCol(702, 1, "nextdtime", "2020/01/01 00:00:00"));
  EXPECT_EQ(Col(702, 1, "errno"), "<null>");
}

// A worklist notification ('N') to the row's receiver, who is logged in:
// one record at the notice listener after the commit, for the activity of
// the row (event 1072: an activity, no work item), with the row's text and
// its "<BR>" turned into CR LF.
TEST_F(Qzschd, WorklistNotification) {
  NotyListener listener;
  ASSERT_GT(listener.base(), 0u);
  SERVERINFO info;
  std::memset(&info, 0, sizeof info);
  std::snprintf(info.szServerID, sizeof info.szServerID, "%s", kSvr);
  std::snprintf(info.szServerName, sizeof info.szServerName, "%s", "scheduler test");
  std::snprintf(info.szIPAddress, sizeof info.szIPAddress, "%s", "127.0.0.1");
  info.ulServerPort = listener.base();
  info.Type = QZ_SERVER_TYPE_MASTER;
  info.Status = 'R';
  ASSERT_EQ(WriteServerInfoToFile(1, &info), 0u);
  Settings("");
  Exec("insert into member (memberid, name, type, state) values ('QZTS000021', 'Dee', 'U', 'N')");
  Exec("insert into usrsession (memberid, device, sessionkey, ipaddr) values ('QZTS000021', 'D', 'kQZTS000021', "
       "'127.0.0.1')");
  Proc(801);
  Act(801, 2, "P", "R");
  Row(801, 1, 'N', "2020/01/01 00:00:00", 3600, "2099/12/31 00:00:00", 'P', ", receiver, msg",
      ", 'QZTS000021', 'Late<BR>now'");
  StartWorker(AdapterEnv::ProgramDir() + "/noty.out");
  const std::vector<VYNT_WORKFLOW> got = listener.Records(1);
  ASSERT_EQ(got.size(), 1u) << qztest::ReadFile(AdapterEnv::ProgramDir() + "/noty.out");
  EXPECT_EQ(got[0].ulProcID, 801u);
  EXPECT_EQ(got[0].ulActSeq, 2u);
  EXPECT_EQ(got[0].uwNotyType, 1072);
  EXPECT_STREQ(got[0].szReceiverID, "QZTS000021");
  EXPECT_STREQ(got[0].szUserNotyMsg, "Late\r\nnow");
}

// Under its watchdog ("-d"): the PID file names the watchdog; a worker
// killed with SIGKILL is replaced a second later with a runhistory.log
// line, and the new worker mails the markers of the jobs left behind. The
// request file "qzschd.shutdown" ends the daemon.
TEST_F(Qzschd, WatchdogRestartMailAndShutdown) {
  qztest::SmtpSinkProcess sink(2);
  ASSERT_GT(sink.port(), 0);
  Settings("AdminMailSender=qzschd@example.com\nAdminMailReceiver=admin@example.com\n[Mail]\nMTAHOST=127.0.0.1\n"
           "MTAPORT=" + std::to_string(sink.port()) + "\n");
  const std::string dir = AdapterEnv::ProgramDir();
  std::filesystem::remove(dir + "/runhistory.log");
  std::filesystem::remove(dir + "/qzschd.pid");
  const std::string jobs = dir + "/home/schd/" + GetQueueIDKey() + "/7791";
  std::filesystem::remove_all(jobs);
  ASSERT_EQ(RunToEnd({Bin(), "-d", "-s", "7791"}, dir + "/daemon.out"), 0) << qztest::ReadFile(dir + "/daemon.out");
  ULONG watchdog = 0;
  ASSERT_TRUE(qztest::WaitFor([&] { watchdog = std::strtoul(qztest::ReadFile(dir + "/qzschd.pid").c_str(), nullptr, 10);
    return watchdog > 0; },
                              std::chrono::seconds(30)));
  // The worker is the watchdog's child.
  const auto worker = [&] {
    for (pid_t p : qztest::Descendants()) {
      std::string stat = qztest::ReadFile("/proc/" + std::to_string(p) + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      if (std::atol(stat.c_str() + close + 4) == static_cast<long>(watchdog)) return p;
    }
    return pid_t{0};
  };
  pid_t first = 0;
  ASSERT_TRUE(qztest::WaitFor([&] { return (first = worker()) != 0; }, std::chrono::seconds(30)));
  ASSERT_TRUE(qztest::WaitFor([&] { return std::filesystem::is_directory(jobs); }, std::chrono::seconds(30)));
  qztest::WriteFile(jobs + "/" + std::string(kSvr) + "_777_2", "");
  qztest::WriteFile(jobs + "/" + std::string(kSvr) + "_778_3", "");
  kill(first, SIGKILL);
  pid_t second = 0;
  ASSERT_TRUE(qztest::WaitFor([&] { return (second = worker()) != 0 && second != first; }, std::chrono::seconds(30)));
  ASSERT_TRUE(qztest::WaitFor([&] { return !sink.Message(1).empty(); }, std::chrono::seconds(60)));
  const std::string m = sink.Message(1);
  EXPECT_NE(m.find("\r\nSubject: Corvane Qzschd Restarted...\r\n"), std::string::npos) << m;
  EXPECT_EQ(m.rfind("From: qzschd@example.com\r\n", 0), 0u) << m;
  EXPECT_EQ(sink.Recipients(1), "admin@example.com");
  // The body lists the markers, each with CR LF: "QZTSCHD001_777_2\r\nQZTSCHD001_778_3\r\n" in Base64.
  EXPECT_NE(m.find("\r\nUVpUU0NIRDAwMV83NzdfMg0KUVpUU0NIRDAwMV83NzhfMw0K\r\n"), std::string::npos) << m;
  EXPECT_NE(qztest::ReadFile(dir + "/runhistory.log").find("qzschd restarted "), std::string::npos);

  qztest::WriteFile(dir + "/qzschd.shutdown", "0");
  // Both processes come back to this one (their subreaper) when they end.
  const auto gone = [](pid_t p) {
    waitpid(p, nullptr, WNOHANG);
    return !std::filesystem::exists("/proc/" + std::to_string(p));
  };
  EXPECT_TRUE(qztest::WaitFor([&] { return gone(static_cast<pid_t>(watchdog)) && gone(second); },
                              std::chrono::seconds(60)));
  std::filesystem::remove(dir + "/qzschd.shutdown");
}

// A row whose agent program never ends: the monitor ends the worker (the
// row was on it longer than ThreadMaxWaitingTime); the row stays due, and
// the next worker marks it with 1299 and a next try instead of running it
// at once, while the other rows go on.
TEST_F(Qzschd, HangingRowEndsWithAnErrorAndNeverStopsTheOthers) {
  const std::string dir = AdapterEnv::ProgramDir();
  std::filesystem::create_directories(dir + "/agent");
  const std::string agent = dir + "/agent/sleeper_schd";
  std::filesystem::copy_file(qztest::BinDir() + "/agent_probe", agent,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(agent.c_str(), 0755);
  Settings("ThreadMaxWaitingTime=2\nThreadCount=2\n[AGENT]\nAgentDir=" + dir + "/agent\n",
           "EXEC_AGENT_TIMEOUT=120\n");
  Proc(601);
  Act(601, 2, "G", "R");
  Exec(std::string("insert into procapp (svrid, procid, procappseq, type, appid, invokedmethod) values ('") + kSvr +
       "', 601, 1, 'E', 1, 'sleeper_schd')");
  Exec(std::string("insert into actapp (svrid, procid, actseq, actappseq, initoption, procappseq) values ('") + kSvr +
       "', 601, 2, 1, 'S', 1)");
  Row(601, 1, 'S', "2020/01/01 00:00:00", 60, "2099/12/31 00:00:00", 'P', ", actappseq", ", 1");
  Proc(602);
  Row(602, 1, 'E', "2020/01/01 00:00:00", 1, "2099/12/31 00:00:00");

  const pid_t a = StartWorker(dir + "/hang-a.out");
  int status = 0;
  ASSERT_TRUE(qztest::WaitFor([&] { return waitpid(a, &status, WNOHANG) == a; }, std::chrono::seconds(90)))
      << qztest::ReadFile(dir + "/hang-a.out");
  workers_.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(qztest::ReadFile(dir + "/hang-a.out").find("Found a thread that's been suspended"), std::string::npos);
  EXPECT_EQ(Col(601, 1, "errno"), "<null>");  // still due, its run not finished
  EXPECT_EQ(Col(601, 1, "chkoutid"), "0");

  StartWorker(dir + "/hang-b.out");
  ASSERT_TRUE(WaitCol(601, 1, "errno", "<null>")) << qztest::ReadFile(dir + "/hang-b.out");
  EXPECT_EQ(Col(601, 1, "errno"), "1299");
  EXPECT_EQ(Col(601, 1, "failcount"), "1");
  EXPECT_EQ(Col(601, 1, "nextdtime"), "2020/01/01 00:00:00");
  // The other row keeps being run.
  const std::string before = Col(602, 1, "nextdtime");
  EXPECT_TRUE(WaitCol(602, 1, "nextdtime", before));
  // The sleepers of the agent runs end with the test.
  for (pid_t p : qztest::Descendants()) {
    const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(p) + "/exe").string();
    if (exe.find("sleeper_schd") != std::string::npos) kill(p, SIGKILL);
  }
}

// Instances whose activity 2 (a person activity with an open work item)
// has a due 'C' row; its completion routes on to activity 3.
class QzschdKilled : public Qzschd {
 protected:
  void Instance(int p) {
    Proc(p);
    Act(p, 2, "P", "R");
    Act(p, 3, "W", "N");
    Trans(p, 1, 2, 3);
    Exec(std::string("insert into witem (svrid, procid, witemseq, actseq, state) values ('") + kSvr + "', " +
         std::to_string(p) + ", 1, 2, 'I')");
    Row(p, 1, 'C', "2020/01/01 00:00:00", 60, "2099/12/31 00:00:00");
  }
  // What the instance holds: the states of its process, activities,
  // transitions and work items, and whether its row and a start count of
  // the row are left.
  std::string State(int p) {
    const std::string of = " where svrid = '" + std::string(kSvr) + "' and procid = " + std::to_string(p);
    return "procs " + One("select state from procs" + of) + "; act " +
           One("select string_agg(actseq || state, ',' order by actseq) from act" + of) + "; trans " +
           One("select string_agg(transseq || state, ',' order by transseq) from trans" + of) + "; witem " +
           One("select string_agg(witemseq || state, ',' order by witemseq) from witem" + of) + "; deadline " +
           One("select count(*) from deadline" + of) + "; deadlinerun " + One("select count(*) from deadlinerun" + of);
  }
  std::string Runs() { return One(std::string("select count(*) from deadlinerun where svrid = '") + kSvr + "'"); }
  std::string Rows() { return One(std::string("select count(*) from deadline where svrid = '") + kSvr + "'"); }
  // Waits for the worker to end; true when SIGKILL ended it.
  bool Killed(pid_t pid, const std::string& out) {
    int status = 0;
    if (!qztest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(90))) {
      ADD_FAILURE() << "the worker did not end\n" << qztest::ReadFile(out);
      return false;
    }
    workers_.erase(std::remove(workers_.begin(), workers_.end(), pid), workers_.end());
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // The state an uninterrupted run leaves, procid replaced.
  std::string Completed() {
    static std::string done;
    if (done.empty()) {
      Instance(1000);
      StartWorker(AdapterEnv::ProgramDir() + "/control.out");
      EXPECT_TRUE(qztest::WaitFor([&] { return Rows() == "0" && Runs() == "0"; }, std::chrono::seconds(60)))
          << qztest::ReadFile(AdapterEnv::ProgramDir() + "/control.out");
      StopAll();
      done = State(1000);
    }
    return done;
  }
};

// The worker killed (SIGKILL) in the middle of a 'C' run, between the parts
// the completion's routing ends on its way, and after the whole run before
// its commit: a fresh worker leaves the instance as an uninterrupted run
// does, its row gone and no start count left. A start count whose row no
// longer exists goes with the next pass.
TEST_F(QzschdKilled, KilledInTheMiddleOfARunLeavesNoHalfRoutedInstance) {
  Settings("ThreadCount=1\n");
  const std::string completed = Completed();
  ASSERT_NE(completed.find("act 2C,3R"), std::string::npos) << completed;
  ASSERT_NE(completed.find("deadline 0; deadlinerun 0"), std::string::npos) << completed;
  int p = 1010;
  for (const char* point : {"engine_split", "deadline_ran"}) {
    SCOPED_TRACE(point);
    ++p;
    Instance(p);
    const std::string stop = AdapterEnv::ProgramDir() + "/_QZSTOP_" + point;
    qztest::WriteFile(stop, "once");
    const std::string out = AdapterEnv::ProgramDir() + "/killed_" + point + ".out";
    std::filesystem::remove(out);
    EXPECT_TRUE(Killed(StartWorker(out), out)) << qztest::ReadFile(out);
    EXPECT_FALSE(std::filesystem::exists(stop)) << "the stop point was not reached";
    std::filesystem::remove(stop);
    // A count some earlier run left behind for a row that is gone.
    Exec(std::string("insert into deadlinerun (svrid, procid, deadlineseq, starts) values ('") + kSvr +
         "', 1099, 1, 1) on conflict do nothing");
    const std::string again = AdapterEnv::ProgramDir() + "/again_" + point + ".out";
    std::filesystem::remove(again);
    StartWorker(again);
    EXPECT_TRUE(qztest::WaitFor([&] { return Rows() == "0" && Runs() == "0"; }, std::chrono::seconds(60)))
        << State(p) << "\n" << Runs() << " start count(s) left\n" << qztest::ReadFile(again);
    std::string state = State(p);
    EXPECT_EQ(state, completed) << qztest::ReadFile(again);
    StopAll();
  }
}

// A 'C' completion whose routing fails on its way (the next activity is an
// SQL activity whose definition file is missing, found once its start has
// been written: 1001):
// nothing of the run stays, the activity and its process are marked in
// error, and the row keeps the error and stays due.
TEST_F(QzschdKilled, CompletionFailingOnItsWayLeavesNothingOfTheRun) {
  Settings("ThreadCount=1\n");
  Proc(1201);
  Act(1201, 2, "P", "R");
  Act(1201, 3, "Q", "N");
  Trans(1201, 1, 2, 3);
  Exec(std::string("insert into witem (svrid, procid, witemseq, actseq, state) values ('") + kSvr +
       "', 1201, 1, 2, 'I')");
  Row(1201, 1, 'C', "2020/01/01 00:00:00", 60, "2099/12/31 00:00:00");
  const std::string out = AdapterEnv::ProgramDir() + "/failing.out";
  std::filesystem::remove(out);
  StartWorker(out);
  ASSERT_TRUE(WaitCol(1201, 1, "errno", "<null>")) << qztest::ReadFile(out);
  StopAll();
  EXPECT_EQ(State(1201), "procs E; act 2E,3N; trans 1N; witem 1I; deadline 1; deadlinerun 0")
      << qztest::ReadFile(out);
  EXPECT_EQ(One(std::string("select preerrstate from act where svrid = '") + kSvr +
                "' and procid = 1201 and actseq = 2"),
            "R");
  EXPECT_EQ(Col(1201, 1, "errno"), "1001") << qztest::ReadFile(out);
  EXPECT_EQ(Col(1201, 1, "nextdtime"), "2020/01/01 00:00:00");
}

// Many due 'C' rows and two worker threads, the worker killed at a moment
// of the test's choosing, again and again: after each kill a fresh worker
// runs what is left, and in the end every instance is complete as after an
// uninterrupted run, with no row and no start count left.
TEST_F(QzschdKilled, KilledAgainAndAgainUnderLoadLeavesEveryInstanceComplete) {
  Settings("ThreadCount=2\n");
  const std::string completed = Completed();
  const int first = 1101, count = 48;
  for (int p = first; p < first + count; ++p) Instance(p);
  const auto done = [&] {
    return std::stoi(One(std::string("select count(*) from act where svrid = '") + kSvr +
                         "' and procid >= 1101 and actseq = 2 and state = 'C'"));
  };
  // Kills that cut a run off (its start count stays behind): rounds go on
  // until three did, or the rows run out.
  int cut = 0;
  for (int round = 0; round < 12 && cut < 3 && Rows() != "0"; ++round) {
    const std::string out = AdapterEnv::ProgramDir() + "/load_" + std::to_string(round) + ".out";
    std::filesystem::remove(out);
    const int before = done();
    const int counts = std::stoi(Runs());
    const pid_t pid = StartWorker(out);
    // Killed once a few more rows have run, in the middle of others.
    qztest::WaitFor([&] { return done() >= before + 2 || Rows() == "0"; }, std::chrono::seconds(60));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    workers_.erase(std::remove(workers_.begin(), workers_.end(), pid), workers_.end());
    if (std::stoi(Runs()) > counts) ++cut;
  }
  EXPECT_GT(cut, 0) << "no kill cut a run off";
  const std::string last = AdapterEnv::ProgramDir() + "/load_last.out";
  std::filesystem::remove(last);
  StartWorker(last);
  EXPECT_TRUE(qztest::WaitFor([&] { return Rows() == "0" && Runs() == "0"; }, std::chrono::seconds(120)))
      << Rows() << " row(s), " << Runs() << " start count(s) left\n" << qztest::ReadFile(last);
  StopAll();
  int differ = 0;
  for (int p = first; p < first + count; ++p) {
    const std::string state = State(p);
    if (state != completed && ++differ <= 5) ADD_FAILURE() << "instance " << p << ": " << state;
  }
  EXPECT_EQ(differ, 0) << "of " << count << " instances; complete: " << completed;
}

// Two schedulers on one database with a thousand due mail rows: every mail
// arrives exactly once and every row is gone.
TEST_F(QzschdMany, TwoSchedulersSendEachMailOnce) {
  qztest::SmtpSinkProcess sink(1100);
  ASSERT_GT(sink.port(), 0);
  Settings(Ini(sink.port()));
  MailRows(1000, false);
  // With the engine's debug lines each scheduler counts the rows it ran.
  const std::string debug = AdapterEnv::ProgramDir() + "/_DEBUG_QZENG";
  qztest::WriteFile(debug, "");
  StartWorker(AdapterEnv::ProgramDir() + "/a.out");
  StartWorker(AdapterEnv::ProgramDir() + "/b.out");
  // The rows become due only once both schedulers have read the table and
  // found nothing due, so neither can run them all before the other polls.
  for (const char* f : {"/a.out", "/b.out"}) {
    ASSERT_TRUE(qztest::WaitFor(
        [&] { return qztest::ReadFile(AdapterEnv::ProgramDir() + f).find("There is no data.") != std::string::npos; },
        std::chrono::seconds(120)))
        << f << ":\n" << qztest::ReadFile(AdapterEnv::ProgramDir() + f).substr(0, 20000);
  }
  MakeDue();
  ASSERT_TRUE(qztest::WaitFor([&] { return Left() == "0"; }, std::chrono::seconds(400)))
      << Left() << " rows left\n" << qztest::ReadFile(AdapterEnv::ProgramDir() + "/a.out");
  const std::map<std::string, int> seen = Subjects(sink);
  EXPECT_EQ(seen.size(), 1000u);
  int twice = 0;
  for (const auto& [subject, n] : seen) twice += n > 1 ? 1 : 0;
  EXPECT_EQ(twice, 0);
  // Both read the due rows and went on to claim them, so every row was
  // raced for. Which of the two wins a claim is not for the test to say:
  // the one that has just committed a row often takes the next one too,
  // and may take them all.
  for (const char* f : {"/a.out", "/b.out"}) {
    const std::string out = qztest::ReadFile(AdapterEnv::ProgramDir() + f);
    EXPECT_NE(out.find("Deadline Processing ..."), std::string::npos) << f << ":\n" << out.substr(0, 20000);
  }
  std::filesystem::remove(debug);
}

// One of two schedulers killed in the middle of its rows: no row is lost
// (the killed one's unfinished rows are run by the other).
TEST_F(QzschdMany, SchedulerKilledInTheMiddleLosesNoRow) {
  qztest::SmtpSinkProcess sink(400);
  ASSERT_GT(sink.port(), 0);
  Settings(Ini(sink.port()));
  MailRows(300);
  const pid_t a = StartWorker(AdapterEnv::ProgramDir() + "/a.out");
  StartWorker(AdapterEnv::ProgramDir() + "/b.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return !sink.Message(60).empty(); }, std::chrono::seconds(200)));
  kill(a, SIGKILL);
  ASSERT_TRUE(qztest::WaitFor([&] { return Left() == "0"; }, std::chrono::seconds(400)))
      << Left() << " rows left\n" << qztest::ReadFile(AdapterEnv::ProgramDir() + "/b.out");
  EXPECT_EQ(Subjects(sink).size(), 300u);
  EXPECT_EQ(One(std::string("select count(*) from deadlinerun where svrid = '") + kSvr + "'"), "0");
}

}  // namespace
