// The scheduled LDAP jobs across real processes: qzschd workers on the real
// adapter qzoraexe and PostgreSQL, the LDAP-service stand-in
// (tests/peers/ldap_service in its directory mode) and the SMTP sink. The
// rows are those the LDAP schedule writes: server id "SLDAPSvrID", the
// package id as process id, response type 'L'.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "blank_rs_fixture.h"
#include "common/runtime/base64_coder.h"
#include "db_rows_lock.h"
#include "server/support/server_info.h"
#include "smtp_sink_fixture.h"
#include "sql_exec.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;
namespace rec = qztest::rec;

constexpr const char* kLdapSvr = "SLDAPSvrID";

std::string UTC(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::time_t Parse(const std::string& text) {
  std::tm t{};
  if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6) {
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return timegm(&t);
}

// The base64 body part of a mail of CQZMail, decoded.
std::string MailBody(const std::string& message) {
  const std::string mark = "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t at = message.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t end = message.find("\r\n--", at + mark.size());
  std::string b64;
  for (std::size_t i = at + mark.size(); i < end && i < message.size(); ++i) {
    if (message[i] != '\r' && message[i] != '\n') b64 += message[i];
  }
  Base64Coder coder;
  coder.Decode(b64.c_str());
  return coder.DecodedMessage();
}

class SchdLDAP : public testing::Test {
 protected:
  // Package ids of this process.
  static unsigned long Pkg(int n) { return 3000000UL + static_cast<unsigned long>(getpid() % 100000) * 100UL + n; }

  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    // No other scheduler of this program runs beside these cases.
    lock_ = std::make_unique<DbRowsLock>("qzschd_rows");
    lock2_ = std::make_unique<DbRowsLock>("qzschd_housekeeping_rows");
    dir_ = AdapterEnv::ProgramDir();
    static const std::string ini = qztest::ReadFile(dir_ + "/server.ini");
    baseIni_ = ini;
    SERVERINFO info;
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.szServerID, sizeof info.szServerID, "%s", "QZTSCHL001");
    std::snprintf(info.szServerName, sizeof info.szServerName, "%s", "ldap jobs test");
    std::snprintf(info.szIPAddress, sizeof info.szIPAddress, "%s", "127.0.0.1");
    info.Type = QZ_SERVER_TYPE_MASTER;
    info.Status = 'R';
    ASSERT_EQ(WriteServerInfoToFile(1, &info), 0u);
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    static const char* const kBlank[] = {"witem", "act", "trans", "procs", "auditinfo", "deadline", "member"};
    ASSERT_NO_FATAL_FAILURE(qztest::WriteBlankRSFiles(kBlank));
    ldap_ = std::make_unique<qztest::DirPeer>("ldap_service");
    ASSERT_NE(ldap_->port(), 0);
    Clean();
  }
  void TearDown() override {
    for (pid_t p : workers_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    workers_.clear();
    if (lock_) Clean();
    if (!baseIni_.empty()) qztest::WriteFile(dir_ + "/server.ini", baseIni_);
    fs::remove(dir_ + "/_DEBUG_QZENG");
    fs::remove(dir_ + "/_DEBUG_QZSCHD");
  }
  void Clean() {
    Exec("delete from deadline where svrid = '" + std::string(kLdapSvr) + "' and procid between " +
         std::to_string(Pkg(0)) + " and " + std::to_string(Pkg(99)));
    Exec("delete from deadlinerun where svrid = '" + std::string(kLdapSvr) + "' and procid between " +
         std::to_string(Pkg(0)) + " and " + std::to_string(Pkg(99)));
  }
  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }

  void Settings(const std::string& more) {
    qztest::WriteFile(dir_ + "/server.ini",
                      baseIni_ + "[qzschd]\nSchedulerPolling=3600\nJobStartDelaySeconds=0\nSchedulerLDAPPolling=1\n" +
                          "ScheduledLDAPRetryInterval=1\n" + more + "[QZLDPEXE]\nServerIP=127.0.0.1\nServerPort=" +
                          std::to_string(ldap_->port()) + "\n");
  }
  void StartWorker(const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      const std::string bin = qztest::BinDir() + "/qzschd";
      execl(bin.c_str(), bin.c_str(), "-w", static_cast<char*>(nullptr));
      _exit(127);
    }
    workers_.push_back(pid);
  }
  // A row as the LDAP schedule writes it.
  void Row(unsigned long pkg, long deadline, const std::string& start, const std::string& next,
           const std::string& end) {
    Exec("insert into deadline (svrid, procid, deadlineseq, deadlinetype, resptype, actseq, actappseq, witemseq, "
         "excptseq, incvalue, startdtime, nextdtime, enddtime, deadline, interval, calmemberid) values ('" +
         std::string(kLdapSvr) + "', " + std::to_string(pkg) + ", 0, 'S', 'L', 0, 0, 0, 0, 0, '" + start + "', '" +
         next + "', '" + end + "', " + std::to_string(deadline) + ", 0, 'NoCalendar')");
  }
  std::string Col(unsigned long pkg, const char* col) {
    return One("select coalesce(max(" + std::string(col) + "::text), '-') from deadline where svrid = '" + kLdapSvr +
               "' and procid = " + std::to_string(pkg));
  }
  // The package ids of the 70609 requests recorded so far, in order.
  std::vector<unsigned long> Runs() {
    std::vector<unsigned long> out;
    const std::string prefix = "REQ " + qztest::Hex("70609");
    for (const std::string& l : ldap_->Taken()) {
      if (l.rfind(prefix, 0) == 0 && l.size() >= prefix.size() + 24) {
        out.push_back(std::stoul(l.substr(l.size() - 8), nullptr, 16));
      }
    }
    return out;
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_, lock2_;
  std::unique_ptr<qztest::DirPeer> ldap_;
  std::string dir_, baseIni_;
  std::vector<pid_t> workers_;
};

// One-time and recurring jobs, the first due time of a recurring job,
// retries against a refusing stand-in with the error mail (template file).
// A run whose every attempt failed counts as done: it is mailed, no row
// keeps its error, the one-time job's row goes (also one an earlier run
// left with an error) and the recurring job's gets its next time.
TEST_F(SchdLDAP, JobsRunRescheduleAndRetry) {
  qztest::SmtpSinkProcess sink(4);
  ASSERT_GT(sink.port(), 0);
  const std::string tmpl = dir_ + "/ldap_mail.txt";
  qztest::WriteFile(tmpl, "package ${deadline.procid} failed with ${deadline.errno} on ${ipaddr}");
  Settings("ScheduledLDAPRetryMaxCount=2\nScheduledLDAPErrLogEmailTo=admin@example.com\n"
           "ScheduledLDAPErrLogEmailBodyFile=" + tmpl + "\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" +
           std::to_string(sink.port()) + "\n");
  const std::time_t now = std::time(nullptr);
  const std::string past = UTC(now - 120);
  Row(Pkg(1), 0, past, past, past);                       // one-time
  Row(Pkg(2), 3600, past, past, past);                    // recurring, due for the first time
  Row(Pkg(3), 3600, UTC(now - 7200), past, UTC(now - 119));  // recurring, set up already
  ldap_->Set("ack.70609." + std::to_string(Pkg(4)), "18300");
  Row(Pkg(4), 0, past, past, past);                       // one-time, refused at every attempt
  ldap_->Set("ack.70609." + std::to_string(Pkg(5)), "18300");
  Row(Pkg(5), 3600, UTC(now - 7200), past, UTC(now - 119));  // recurring, refused at every attempt
  // One-time, left with an error by an earlier run, refused again.
  ldap_->Set("ack.70609." + std::to_string(Pkg(6)), "18259");
  Row(Pkg(6), 0, past, past, past);
  Exec("update deadline set errno = '18259', failcount = 2, retrydtime = '" + past + "' where svrid = '" +
       kLdapSvr + "' and procid = " + std::to_string(Pkg(6)));
  StartWorker(dir_ + "/ldap_a.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return Col(Pkg(1), "procid") == "-" && Col(Pkg(4), "procid") == "-" &&
                                           Col(Pkg(6), "procid") == "-" && Col(Pkg(5), "nextdtime") != past &&
                                           Col(Pkg(3), "nextdtime") != past && Col(Pkg(2), "nextdtime") != past; },
                              std::chrono::seconds(90)))
      << qztest::ReadFile(dir_ + "/ldap_a.out");
  std::vector<unsigned long> runs = Runs();
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<unsigned long>{Pkg(1), Pkg(3), Pkg(4), Pkg(4), Pkg(5), Pkg(5), Pkg(6), Pkg(6)}));
  // The first due time of a recurring job counts from the start of the
  // current UTC hour; a run, failed or not, counts from the moment after it.
  std::tm hour{};
  gmtime_r(&now, &hour);
  hour.tm_min = hour.tm_sec = 0;
  const std::time_t h = timegm(&hour);
  const std::string first = Col(Pkg(2), "nextdtime");
  EXPECT_TRUE(first == UTC(h + 3600) || first == UTC(h + 7200)) << first;
  EXPECT_EQ(Col(Pkg(2), "enddtime"), UTC(Parse(first) + 1));
  EXPECT_GE(Col(Pkg(3), "nextdtime"), UTC(now + 3600));
  EXPECT_GE(Col(Pkg(5), "nextdtime"), UTC(now + 3600));
  EXPECT_EQ(Col(Pkg(5), "enddtime"), UTC(Parse(Col(Pkg(5), "nextdtime")) + 1));
  // No row of the test keeps an error.
  EXPECT_EQ(One("select count(*) from deadline where svrid = '" + std::string(kLdapSvr) + "' and procid between " +
                std::to_string(Pkg(0)) + " and " + std::to_string(Pkg(99)) +
                " and (errno is not null or failcount <> 0 or retrydtime is not null)"),
            "0");
  EXPECT_EQ(Col(Pkg(5), "failcount"), "0");
  // One mail per failed run, whatever the number of attempts.
  ASSERT_TRUE(qztest::WaitFor([&] { return !sink.Message(3).empty(); }, std::chrono::seconds(30)));
  std::vector<std::string> subjects;
  for (int i = 1; i <= 3; ++i) {
    const std::string mail = sink.Message(i);
    EXPECT_NE(mail.find("admin@example.com"), std::string::npos) << mail;
    const std::size_t at = mail.find("Subject: ");
    ASSERT_NE(at, std::string::npos) << mail;
    const std::string subject = mail.substr(at + 9, mail.find(" (from ", at) - at - 9);
    subjects.push_back(subject);
    const std::string pkg = subject.substr(subject.rfind(' ') + 1);
    const std::string code = subject.substr(6, 5);
    EXPECT_EQ(MailBody(mail).rfind("package " + pkg + " failed with " + code + " on ", 0), 0u) << MailBody(mail);
  }
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{
                          "Error 18259 occurred on Corvane LDAP package " + std::to_string(Pkg(6)),
                          "Error 18300 occurred on Corvane LDAP package " + std::to_string(Pkg(4)),
                          "Error 18300 occurred on Corvane LDAP package " + std::to_string(Pkg(5))}));
  EXPECT_TRUE(sink.Message(4).empty());
}

// With the lock on, two schedulers send one 70609 per due run; with it off
// each scheduler has one worker whatever ScheduledLDAPThreadCount says, and
// the default body goes out when no template is set.
TEST_F(SchdLDAP, LockOnTwoSchedulersAndOneWorkerWithout) {
  const std::string past = UTC(std::time(nullptr) - 60);
  for (int i = 10; i < 16; ++i) Row(Pkg(i), 0, past, past, past);
  Settings("ScheduledLDAPRetryMaxCount=1\nScheduledLDAPThreadCount=3\n");
  qztest::WriteFile(dir_ + "/_DEBUG_QZENG", "");
  StartWorker(dir_ + "/ldap_b.out");
  StartWorker(dir_ + "/ldap_c.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return One("select count(*) from deadline where svrid = 'SLDAPSvrID' and procid "
                                               "between " + std::to_string(Pkg(10)) + " and " +
                                               std::to_string(Pkg(15))) == "0"; },
                              std::chrono::seconds(90)));
  std::vector<unsigned long> runs = Runs();
  std::sort(runs.begin(), runs.end());
  std::vector<unsigned long> want;
  for (int i = 10; i < 16; ++i) want.push_back(Pkg(i));
  EXPECT_EQ(runs, want);
  for (pid_t p : workers_) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  workers_.clear();

  // Off: one worker per scheduler (only thread 0 starts).
  qztest::SmtpSinkProcess sink(1);
  ASSERT_GT(sink.port(), 0);
  Settings("ScheduledLDAPRetryMaxCount=1\nScheduledLDAPThreadCount=5\nScheduledLDAPUseLock=false\n"
           "ScheduledLDAPErrLogEmailTo=admin@example.com\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" +
           std::to_string(sink.port()) + "\n");
  for (int i = 20; i < 23; ++i) Row(Pkg(i), 0, past, past, past);
  ldap_->Set("ack.70609." + std::to_string(Pkg(22)), "18256");
  fs::remove(dir_ + "/ldap_d.out");
  StartWorker(dir_ + "/ldap_d.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return Col(Pkg(20), "procid") == "-" && Col(Pkg(21), "procid") == "-" &&
                                           Col(Pkg(22), "procid") == "-"; },
                              std::chrono::seconds(90)))
      << qztest::ReadFile(dir_ + "/ldap_d.out");
  const std::string out = qztest::ReadFile(dir_ + "/ldap_d.out");
  EXPECT_NE(out.find("Start thread[0]"), std::string::npos);
  EXPECT_EQ(out.find("Start thread[1]"), std::string::npos);
  ASSERT_TRUE(qztest::WaitFor([&] { return !sink.Message(1).empty(); }, std::chrono::seconds(30)));
  EXPECT_NE(sink.Message(1).find("Subject: Error 18256 occurred on Corvane LDAP package " + std::to_string(Pkg(22))),
            std::string::npos);
  // Without a template the default body, with its final period.
  const std::string body = MailBody(sink.Message(1));
  EXPECT_EQ(body.rfind("Error 18256 occurred on Corvane LDAP package " + std::to_string(Pkg(22)) + " (from ", 0), 0u)
      << body;
  EXPECT_EQ(body.empty() ? ' ' : body.back(), '.');
}

}  // namespace
