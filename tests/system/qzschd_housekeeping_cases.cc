// The scheduler's housekeeping across real processes: qzschd workers on the
// real adapter qzoraexe and PostgreSQL, a second adapter on the archive
// database, and the SMTP sink. Local time and weekday come from the
// worker's TZ: a zone offset of whole minutes puts "now" at the local time
// a case needs, on whatever weekday that falls.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "blank_rs_fixture.h"
#include "common/runtime/base64_coder.h"
#include "db_rows_lock.h"
#include "server/support/login_data.h"
#include "server/support/server_info.h"
#include "smtp_sink_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHkSvr = "QZTSCHH001";
const char* const kWeekKeys[] = {"SunArchivingTime", "MonArchivingTime", "TueArchivingTime", "WedArchivingTime",
                                 "ThuArchivingTime", "FriArchivingTime", "SatArchivingTime"};

// A TZ value that makes the local time of now hh:mm (seconds as in UTC),
// and the local time it gives.
struct LocalClock {
  std::string tz;
  std::tm local{};
  long ahead = 0;  // seconds east of UTC (ClockSecondsAhead)
};
LocalClock ClockAt(int hh, int mm) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  long offset = (hh * 60L + mm) - (utc.tm_hour * 60L + utc.tm_min);  // minutes east of UTC
  if (offset > 12 * 60) offset -= 24 * 60;
  if (offset <= -12 * 60) offset += 24 * 60;
  LocalClock c;
  const long a = offset < 0 ? -offset : offset;
  char buf[32];
  // POSIX TZ counts hours west of UTC: east is written with '-'.
  std::snprintf(buf, sizeof buf, "QZT%c%02ld:%02ld", offset >= 0 ? '-' : '+', a / 60, a % 60);
  c.tz = buf;
  const std::time_t shifted = now + offset * 60;
  gmtime_r(&shifted, &c.local);
  return c;
}

// A local clock the given seconds (0 to 59) ahead of UTC: a POSIX TZ
// offset with seconds.
LocalClock ClockSecondsAhead(long seconds) {
  const std::time_t now = std::time(nullptr);
  LocalClock c;
  c.ahead = seconds;
  char buf[32];
  std::snprintf(buf, sizeof buf, "QZT-00:00:%02ld", seconds);
  c.tz = buf;
  const std::time_t shifted = now + seconds;
  gmtime_r(&shifted, &c.local);
  return c;
}

std::string Base64Decode(const std::string& text) {
  Base64Coder coder;
  coder.Decode(text.c_str());
  return coder.DecodedMessage();
}

// The body part of a mail of CQZMail: the base64 text after the part's
// header, decoded.
std::string MailBody(const std::string& message) {
  const std::string mark = "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t at = message.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t end = message.find("\r\n--", at + mark.size());
  std::string b64;
  for (std::size_t i = at + mark.size(); i < end && i < message.size(); ++i) {
    if (message[i] != '\r' && message[i] != '\n') b64 += message[i];
  }
  return Base64Decode(b64);
}

std::string HeaderLine(const std::string& message, const std::string& name) {
  std::size_t from = 0;
  if (message.rfind(name + ": ", 0) == 0) {
    from = name.size() + 2;
  } else {
    const std::size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    from = at + 2 + name.size() + 2;
  }
  return message.substr(from, message.find("\r\n", from) - from);
}

class SchdHousekeeping : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    lock_ = std::make_unique<DbRowsLock>("qzschd_housekeeping_rows");
    dir_ = AdapterEnv::ProgramDir();
    static const std::string ini = qztest::ReadFile(dir_ + "/server.ini");
    baseIni_ = ini;
    SERVERINFO info;
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.szServerID, sizeof info.szServerID, "%s", kHkSvr);
    std::snprintf(info.szServerName, sizeof info.szServerName, "%s", "housekeeping test");
    std::snprintf(info.szIPAddress, sizeof info.szIPAddress, "%s", "127.0.0.1");
    info.Type = QZ_SERVER_TYPE_MASTER;
    info.Status = 'R';
    ASSERT_EQ(WriteServerInfoToFile(1, &info), 0u);
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    static const char* const kBlank[] = {"witem", "act", "trans", "procs", "auditinfo", "deadline", "member"};
    ASSERT_NO_FATAL_FAILURE(qztest::WriteBlankRSFiles(kBlank));
    fs::create_directories(dir_ + "/home/system/templates");
    fs::create_directories(dir_ + "/arch");
    fs::create_directories(dir_ + "/tmp");
    Clean();
  }
  void TearDown() override {
    StopAll();
    if (lock_) Clean();
    if (!baseIni_.empty()) qztest::WriteFile(dir_ + "/server.ini", baseIni_);
    fs::remove(dir_ + "/home/system/qzsystem.ini");
    fs::remove(dir_ + "/_DEBUG_QZENG");
    fs::remove(dir_ + "/_DEBUG_CLEANUP_ID");
  }
  void Clean() {
    for (const char* t : {"procs", "act", "trans", "event", "auditinfo", "queueerrlog", "procdef", "id"}) {
      Exec(std::string("delete from ") + t + " where svrid = '" + kHkSvr + "'");
    }
    Exec("delete from member where memberid like 'QZTH%'");
    if (archivePort_ != 0) ArchiveExec(std::string("delete from procs where svrid = '") + kHkSvr + "'");
  }
  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }

  static std::string ArchiveDsn() {
    std::string dsn = qztest::PgDsn();
    const std::size_t at = dsn.find("dbname=qz ");
    if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
    return dsn;
  }
  void ArchiveExec(const std::string& sql) { EXPECT_EQ(qztest::Psql(ArchiveDsn(), sql), "") << sql; }
  std::string ArchiveOne(const std::string& sql) {
    std::string rows;
    EXPECT_EQ(qztest::Psql(ArchiveDsn(), sql, &rows), "") << sql;
    while (!rows.empty() && (rows.back() == '\n' || rows.back() == ' ')) rows.pop_back();
    return rows;
  }

  // The second adapter, on the archive database, behind "archivepipe".
  void StartArchiveAdapter() {
    archivePort_ = qztest::FreeLoopbackPort();
    DBLOGINDATA entries[2];
    std::memset(entries, 0, sizeof entries);
    std::snprintf(entries[0].szConnStr, sizeof entries[0].szConnStr, "%s", qztest::PgDsn().c_str());
    std::snprintf(entries[0].szPipeName, sizeof entries[0].szPipeName, "%s", "publicpipe");
    std::snprintf(entries[1].szConnStr, sizeof entries[1].szConnStr, "%s", ArchiveDsn().c_str());
    std::snprintf(entries[1].szPipeName, sizeof entries[1].szPipeName, "%s", "archivepipe");
    ASSERT_EQ(WriteLoginDataList(entries, 2), 0u);
    WriteIni("");
    const std::string exe = qztest::BinDir() + "/qzoraexe";
    pid_t pid = fork();
    if (pid == 0) {
      int log = open((dir_ + "/archive_adapter.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "-p", "archivepipe", "-c", "4", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << qztest::ReadFile(dir_ + "/archive_adapter.out");
    ArchiveExec(std::string("delete from procs where svrid = '") + kHkSvr + "'");
  }

  // server.ini: the adapter's with the archive pipe when started, the
  // scheduler's section with `more`, and systemKeys in the [system] section.
  void WriteIni(const std::string& more, const std::string& systemKeys = "") {
    std::string ini = baseIni_;
    std::size_t at = ini.find("[system]\n");
    if (at != std::string::npos) ini.insert(at + 9, systemKeys);
    if (archivePort_ != 0) {
      at = ini.find("[DBIPC]\n");
      if (at != std::string::npos) ini.insert(at + 8, "archivepipe=" + std::to_string(archivePort_) + "\n");
      at = ini.find("[SERVER]\n");
      if (at != std::string::npos) ini.insert(at + 9, "ArchivePipe=archivepipe\nArchivePath=" + dir_ + "/arch\n");
    }
    more_ = more;
    qztest::WriteFile(dir_ + "/server.ini",
                      ini + "[qzschd]\nSchedulerPolling=1\nThreadCheckInterval=1\nJobStartDelaySeconds=0\n"
                            "SchedulerArchivePolling=1\n" + more);
  }
  void SystemIni(const std::string& text) { qztest::WriteFile(dir_ + "/home/system/qzsystem.ini", text); }

  // A worker in the foreground ("-w") in the zone tz (none: the machine's).
  pid_t StartWorker(const std::string& out, const std::string& tz = "") {
    const std::string bin = qztest::BinDir() + "/qzschd";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (!tz.empty()) setenv("TZ", tz.c_str(), 1);
      execl(bin.c_str(), bin.c_str(), "-w", static_cast<char*>(nullptr));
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
  bool WaitOutput(const std::string& out, const std::string& text, int seconds = 60) {
    return qztest::WaitFor([&] { return qztest::ReadFile(out).find(text) != std::string::npos; },
                           std::chrono::seconds(seconds));
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  // A finished instance (state C) of this server.
  void Finished(int procid, int parent = 0, const char* state = "C") {
    Exec("insert into procs (svrid, procid, state, name, creator, orgprocdefid, cmpltdtime, internalid, parentprocid) "
         "values ('" + std::string(kHkSvr) + "', " + std::to_string(procid) + ", '" + state + "', 'p" +
         std::to_string(procid) + "', '0000000000', 0, '2020/01/01 00:00:00', 3, " + std::to_string(parent) + ")");
  }
  std::string Here(const std::string& where = "") {
    return One("select coalesce(string_agg(procid::text, ';' order by procid), '') from procs where svrid = '" +
               std::string(kHkSvr) + "'" + where);
  }
  std::string Archived() {
    return ArchiveOne("select coalesce(string_agg(procid::text, ';' order by procid), '') from procs where svrid = '" +
                      std::string(kHkSvr) + "'");
  }

  // A queue error log row of this server.
  void ErrRow(const std::string& time, const std::string& file, const std::string& user, int cmd, int errNo,
              int procdefid, int procid, int witemseq) {
    Exec("insert into queueerrlog (svrid, execdtime, filename, usrid, cmd, ipaddr, procdefid, procid, witemseq, errno, "
         "dscpt) values ('" + std::string(kHkSvr) + "', '" + time + "', '" + file + "', '" + user + "', " +
         std::to_string(cmd) + ", '127.0.0.1', " + std::to_string(procdefid) + ", " + std::to_string(procid) + ", " +
         std::to_string(witemseq) + ", " + std::to_string(errNo) + ", 'failed')");
  }
  std::string Mailed() {
    return One("select coalesce(string_agg(filename || '=' || state, ';' order by filename), '') from queueerrlog "
               "where svrid = '" + std::string(kHkSvr) + "'");
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
  std::string dir_, baseIni_, more_;
  std::uint32_t archivePort_ = 0;
  std::vector<pid_t> workers_;
};

// ---- archiving -------------------------------------------------------------------

// Windows per weekday against the local time: a case moves the instance or
// leaves it. Monday's "22:00-02:00" (the day before) holds at 01:00 of the
// next day whatever that day's own window is.
TEST_F(SchdHousekeeping, ArchivingWindowsOverAWeek) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  struct Case {
    int hh, mm;
    const char* today;      // the window of the local weekday
    const char* yesterday;  // the window of the weekday before
    bool moved;
  } cases[] = {
      {11, 0, "10:00-12:00", "10:00-12:00", true},
      {9, 0, "10:00-12:00", "10:00-12:00", false},
      {1, 0, "09:00-10:00", "22:00-02:00", true},   // the overnight part of the day before
      {1, 0, "22:00-02:00", "09:00-10:00", false},  // a day's own window starts at its from time
      {23, 30, "22:00-02:00", "09:00-10:00", true},
      {15, 0, "", "", true},                        // no key: the whole day
      {15, 0, "wholeday", "", true},                // no '-': the whole day
  };
  int procid = 501;
  for (const Case& c : cases) {
    const LocalClock clock = ClockAt(c.hh, c.mm);
    const int wday = clock.local.tm_wday;
    std::string keys;
    if (c.today[0] != '\0') keys += std::string(kWeekKeys[wday]) + "=" + c.today + "\n";
    if (c.yesterday[0] != '\0') keys += std::string(kWeekKeys[(wday + 6) % 7]) + "=" + c.yesterday + "\n";
    WriteIni(keys);
    qztest::WriteFile(dir_ + "/_DEBUG_QZENG", "");
    Finished(procid);
    const std::string out = dir_ + "/archive_" + std::to_string(procid) + ".out";
    StartWorker(out, clock.tz);
    const std::string what = std::to_string(c.hh) + ":" + std::to_string(c.mm) + " " + c.today + " / " +
                             c.yesterday + " " + clock.tz;
    if (c.moved) {
      EXPECT_TRUE(qztest::WaitFor([&] { return Here().empty(); }, std::chrono::seconds(90)))
          << what << "\n" << qztest::ReadFile(out);
      EXPECT_EQ(Archived(), std::to_string(procid)) << what;
    } else {
      EXPECT_TRUE(WaitOutput(out, "Archiving Time is FALSE.")) << what << "\n" << qztest::ReadFile(out);
      EXPECT_EQ(Here(), std::to_string(procid)) << what;
      EXPECT_EQ(qztest::ReadFile(out).find("Archiving Time is TRUE."), std::string::npos) << what;
    }
    StopAll();
    Clean();
    ++procid;
  }
}

// ARCHIVEIFNOPARENT, several threads and two schedulers: every finished
// instance but the sub-processes moves, each exactly once.
TEST_F(SchdHousekeeping, TwoSchedulersWithSeveralThreadsMoveEachInstanceOnce) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  WriteIni("ArchiveThreadCount=3\n");
  SystemIni("[SYSTEM]\nARCHIVEIFNOPARENT=true\n");
  for (int p = 601; p <= 612; ++p) Finished(p, p > 610 ? 601 : 0);
  Finished(613, 0, "R");
  StartWorker(dir_ + "/two_a.out");
  StartWorker(dir_ + "/two_b.out");
  EXPECT_TRUE(qztest::WaitFor([&] { return Here() == "611;612;613"; }, std::chrono::seconds(120)))
      << Here() << "\n" << qztest::ReadFile(dir_ + "/two_a.out");
  EXPECT_EQ(Archived(), "601;602;603;604;605;606;607;608;609;610");
  EXPECT_EQ(ArchiveOne(std::string("select count(*) - count(distinct procid) from procs where svrid = '") + kHkSvr +
                       "'"),
            "0");
}

// A window that closes during a pass: the one worker is held on its first
// instance (the test holds that row's lock) until the window's last minute
// is over; the instance it claims next is left for a later pass.
TEST_F(SchdHousekeeping, WindowClosingDuringAPassLeavesTheClaimedInstance) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  // The worker's local clock runs ahead of UTC by under a minute, so that
  // its minute is at its 40th second now: the pass begins inside the
  // window, which ends with this local minute 20 seconds later.
  const std::time_t startT = std::time(nullptr);
  const LocalClock clock = ClockSecondsAhead(static_cast<long>((40 - startT % 60 + 60) % 60));
  char window[16];
  std::snprintf(window, sizeof window, "00:00-%02d:%02d", clock.local.tm_hour, clock.local.tm_min);
  WriteIni(std::string("ArchiveThreadCount=1\n") + kWeekKeys[clock.local.tm_wday] + "=" + window + "\n");
  qztest::WriteFile(dir_ + "/_DEBUG_QZENG", "");
  Finished(701);
  Finished(702);
  Exec(std::string("update procs set cmpltdtime = '2019/01/01 00:00:00' where svrid = '") + kHkSvr +
       "' and procid = 701");
  CDConnection holder;
  ASSERT_EQ(holder.OpenSession(nullptr), 0u);
  ASSERT_EQ(holder.BeginTransaction(), 0u);
  qztest::Exec(holder, std::string("update procs set name = name where svrid = '") + kHkSvr + "' and procid = 701");
  const std::string out = dir_ + "/closing.out";
  StartWorker(out, clock.tz);
  EXPECT_TRUE(WaitOutput(out, "Start archiveing: ProcID = 701")) << qztest::ReadFile(out);
  // Hold the first instance until the window's last minute has passed.
  EXPECT_TRUE(qztest::WaitFor([&] { return (std::time(nullptr) + clock.ahead) / 60 > (startT + clock.ahead) / 60; },
                              std::chrono::seconds(90)));
  ASSERT_EQ(holder.RollbackTransaction(), 0u);
  EXPECT_TRUE(WaitOutput(out, "Stop archiving thread[")) << qztest::ReadFile(out);
  EXPECT_TRUE(qztest::WaitFor([&] { return Here() == "702"; }, std::chrono::seconds(30))) << Here();
  EXPECT_EQ(Archived(), "701");
}

// The worker killed (SIGKILL) after the archive database committed an
// instance and before the instance database removed it there: the instance
// is in both databases until the next worker, which finds it in the archive
// database and finishes its move without writing its rows again (no
// duplicate key anywhere); every instance ends in exactly one database.
TEST_F(SchdHousekeeping, KilledBetweenTheTwoCommitsTheNextWorkerFinishesTheMove) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  WriteIni("ArchiveThreadCount=1\n");
  for (int p = 801; p <= 806; ++p) Finished(p);
  const std::string stop = dir_ + "/_QZSTOP_archive_copied";
  qztest::WriteFile(stop, "once");
  const std::string killed = dir_ + "/copied_killed.out";
  const pid_t a = StartWorker(killed);
  int status = 0;
  ASSERT_TRUE(qztest::WaitFor([&] { return waitpid(a, &status, WNOHANG) == a; }, std::chrono::seconds(90)))
      << qztest::ReadFile(killed);
  workers_.clear();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << qztest::ReadFile(killed);
  EXPECT_FALSE(fs::exists(stop)) << "the stop point was not reached";
  fs::remove(stop);
  // The instance the worker was moving is in both databases now.
  const std::string archived = Archived();
  ASSERT_EQ(archived, "801") << Here();
  EXPECT_EQ(Here(), "801;802;803;804;805;806");
  EXPECT_EQ(One(std::string("select archiving from procs where svrid = '") + kHkSvr + "' and procid = 801"), "F");

  const std::size_t adapterLog = qztest::ReadFile(dir_ + "/archive_adapter.out").size();
  const std::string next = dir_ + "/copied_next.out";
  StartWorker(next);
  EXPECT_TRUE(qztest::WaitFor([&] { return Here().empty(); }, std::chrono::seconds(90)))
      << Here() << "\n" << qztest::ReadFile(next);
  EXPECT_EQ(Archived(), "801;802;803;804;805;806");
  EXPECT_EQ(ArchiveOne(std::string("select count(*) - count(distinct procid) from procs where svrid = '") + kHkSvr +
                       "'"),
            "0");
  const std::string workerOut = qztest::ReadFile(next);
  const std::string adapterOut = qztest::ReadFile(dir_ + "/archive_adapter.out").substr(adapterLog);
  EXPECT_EQ(workerOut.find("duplicate key"), std::string::npos) << workerOut;
  EXPECT_EQ(adapterOut.find("duplicate key"), std::string::npos) << adapterOut;
  EXPECT_EQ(workerOut.find("wMoveToAnotherDB() ="), std::string::npos) << workerOut;
}

// ---- the queue error log mail -------------------------------------------------------

// The built-in template end to end: one mail per row, subject and body
// byte for byte, the user's address after the administrator's, the row
// marked. A value holding a placeholder is put in once, escaped.
TEST_F(SchdHousekeeping, QueueErrorMailFromTheBuiltInTemplate) {
  qztest::SmtpSinkProcess sink(2);
  ASSERT_GT(sink.port(), 0);
  WriteIni("QErrLogPollingInterval=1\nQErrLogAdminReceiver=admin\nQErrLogMailSender=ops@example.com\n"
           "[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink.port()) + "\n");
  Exec("insert into member (memberid, name, type, email) values ('QZTH000001', 'Ann <A&B>', 'U', 'ann@example.com')");
  Exec("insert into procdef (svrid, procdefid, name) values ('" + std::string(kHkSvr) +
       "', 77, 'Order ${procdef.name}')");
  ErrRow("2026/03/01 10:00:00.123", "queue/q1.dat", "QZTH000001", 96116, 4019, 77, 1234, 0);
  ErrRow("2026/03/01 10:00:01.000", "queue/q2.dat", "QZTH000099", 96161, 5, 0, 1235, 7);
  const std::string out = dir_ + "/qerr.out";
  StartWorker(out);
  ASSERT_TRUE(qztest::WaitFor([&] { return !sink.Message(2).empty(); }, std::chrono::seconds(90)))
      << qztest::ReadFile(out);
  ASSERT_TRUE(qztest::WaitFor([&] { return Mailed() == "queue/q1.dat=M;queue/q2.dat=M"; }, std::chrono::seconds(30)))
      << Mailed();
  // Order of the two mails follows the workers: find each by its subject.
  std::string m1 = sink.Message(1), m2 = sink.Message(2);
  if (HeaderLine(m1, "Subject").find("#1234]") == std::string::npos) std::swap(m1, m2);
  EXPECT_EQ(HeaderLine(m1, "Subject"), "[ERROR:4019][StartProcess][#1234][][Order ${procdef.name}]");
  EXPECT_EQ(HeaderLine(m1, "From"), "ops@example.com");
  EXPECT_EQ(HeaderLine(m1, "To"), "qzschd@localhost;ann@example.com");
  EXPECT_EQ(MailBody(m1),
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n"
            "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\n</head>\n<body>\n"
            "An error occurred on an instance created from [Order ${procdef.name}].<BR>\n"
            "- Process definition name: Order ${procdef.name}<BR>\n"
            "- Process instance ID: 1234<BR>\n"
            "- Initiator: Ann &lt;A&amp;B&gt; (ann@example.com)<BR>\n"
            "- Action: StartProcess<BR>\n"
            "- Time: 2026/03/01 10:00:00 (GMT)<BR>\n"
            "- Error code: 4019\n</body>\n</html>\n");
  // No user row: only the administrator, with ";".
  EXPECT_EQ(HeaderLine(m2, "Subject"), "[ERROR:5][CompleteWorkitem][#1235][#7][]");
  EXPECT_EQ(HeaderLine(m2, "To"), "qzschd@localhost;");
  const std::string log = qztest::ReadFile(out);
  EXPECT_NE(log.find("server.ini [QZSCHD] QErrLogPollingInterval=1 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("server.ini [QZSCHD] QErrLogThreadCount=2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Warning: Mail template file for notifying queue errors on queueerrlog table is not set up."),
            std::string::npos);
}

// A template file, and a ".default" file copied into place; the deprecated
// settings give their warning lines; without an interval the job is off.
TEST_F(SchdHousekeeping, QueueErrorMailTemplateFilesAndSettings) {
  struct Case {
    const char* setup;  // "file", "default" or "off"
    const char* more;
  } cases[] = {
      {"file", "QErrLogThreadCount=1\nQErrLogMailTitle=Prod\n"},
      {"default", "QeueuErrLogThreadCount=5\nSchedulerQErrLogPolling=9\n"},
      {"off", ""},
      {"long", ""},  // 100 lines of 90 bytes: cut after the 91st (8190 bytes)
  };
  const std::string tpl = dir_ + "/home/system/templates/qerrlog_en.html";
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    fs::remove(tpl);
    fs::remove(tpl + ".default");
    const bool isLong = std::string(c.setup) == "long";
    std::string text = std::string("<p>") + c.setup + " ${actiontype_ko}/${actiontype_en} ${queueerrlog.errno}"
                       " ${procdef.name}</p>\n";
    if (isLong) {
      text.clear();
      for (int i = 0; i < 100; ++i) text += std::string(89, static_cast<char>('a' + i % 26)) + "\n";
    }
    qztest::SmtpSinkProcess sink(1);
    ASSERT_GT(sink.port(), 0);
    const std::string interval = std::string(c.setup) == "off" ? "" : "QErrLogPollingInterval=1\n";
    WriteIni(interval + c.more + "[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink.port()) + "\n");
    if (std::string(c.setup) == "file" || isLong) qztest::WriteFile(tpl, text);
    if (std::string(c.setup) == "default") qztest::WriteFile(tpl + ".default", text);
    const std::string file = "queue/t" + std::to_string(n) + ".dat";
    ErrRow("2026/03/02 10:00:00.000", file, "QZTH000099", 96101, 77, 0, 50 + n, 0);
    const std::string out = dir_ + "/qerr_tpl_" + std::to_string(n) + ".out";
    StartWorker(out);
    if (std::string(c.setup) == "off") {
      EXPECT_TRUE(WaitOutput(out, "server.ini [QZSCHD] QErrLogPollingInterval=0 (disabled)\n")) << qztest::ReadFile(out);
      EXPECT_EQ(One("select state from queueerrlog where filename = '" + file + "'"), "N");
      Exec("delete from queueerrlog where filename = '" + file + "'");
    } else {
      // The row is marked after the sink took the whole message.
      const std::string stateOf = "select state from queueerrlog where filename = '" + file + "'";
      ASSERT_TRUE(qztest::WaitFor([&] { return One(stateOf) == "M"; }, std::chrono::seconds(90)))
          << qztest::ReadFile(out);
      const std::string m = sink.Message(1);
      if (isLong) {
        EXPECT_EQ(MailBody(m), text.substr(0, 91 * 90));
        EXPECT_TRUE(WaitOutput(out, "Warning: The message in " + tpl + " has been cut at 8190 bytes. Make it shorter."))
            << qztest::ReadFile(out);
        StopAll();
        continue;
      }
      EXPECT_EQ(MailBody(m), std::string("<p>") + c.setup + " \xEC\x83\x9D\xEC\x84\xB1/CreateProcess 77 </p>\n") << m;
      const std::string title = std::string(c.setup) == "file" ? "Prod" : "";
      EXPECT_EQ(HeaderLine(m, "Subject"), title + "[ERROR:77][CreateProcess][#" + std::to_string(50 + n) + "][][]");
      EXPECT_TRUE(fs::exists(tpl));
      const std::string log = qztest::ReadFile(out);
      if (std::string(c.setup) == "default") {
        EXPECT_NE(log.find("Copied the default E-mail template file [" + tpl + ".default] to [" + tpl + "]"),
                  std::string::npos) << log;
        EXPECT_EQ(qztest::ReadFile(tpl), text);
        EXPECT_NE(log.find("Warning: server.ini [QZSCHD] QeueuErrLogThreadCount=5 was deprecated."), std::string::npos);
        EXPECT_NE(log.find("Warning: Use server.ini [QZSCHD] QErrLogThreadCount=5 instead."), std::string::npos);
        EXPECT_NE(log.find("server.ini [QZSCHD] QErrLogThreadCount=2\n"), std::string::npos);
        EXPECT_NE(log.find("Warning: server.in [QZSCHD] SchedulerQErrLogPolling=9 was deprecated."), std::string::npos);
        EXPECT_NE(log.find("Warning: Use server.in [QZSCHD] QErrLogPollingInterval=9 instead."), std::string::npos);
      } else {
        EXPECT_NE(log.find("server.ini [QZSCHD] QErrLogThreadCount=1\n"), std::string::npos) << log;
      }
    }
    StopAll();
  }
}

// A mail server that refuses leaves the row unmailed; a later pass sends
// it. Two schedulers on the same rows mail each row once.
TEST_F(SchdHousekeeping, QueueErrorMailRefusedThenSentAndTwoSchedulersMailOnce) {
  {
    qztest::SmtpSinkProcess sink(3, {"--fail-sessions", "2"});
    ASSERT_GT(sink.port(), 0);
    WriteIni("QErrLogPollingInterval=1\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink.port()) + "\n");
    ErrRow("2026/03/03 10:00:00.000", "queue/r1.dat", "QZTH000099", 96101, 1, 0, 71, 0);
    const std::string out = dir_ + "/qerr_refused.out";
    StartWorker(out);
    ASSERT_TRUE(WaitOutput(out, "qzMail.Send() = ")) << qztest::ReadFile(out);
    ASSERT_TRUE(qztest::WaitFor([&] { return !sink.Message(3).empty(); }, std::chrono::seconds(90)))
        << qztest::ReadFile(out);
    EXPECT_TRUE(qztest::WaitFor([&] { return Mailed() == "queue/r1.dat=M"; }, std::chrono::seconds(30)));
    EXPECT_EQ(sink.Message(1), "");
    StopAll();
  }
  Exec(std::string("delete from queueerrlog where svrid = '") + kHkSvr + "'");
  qztest::SmtpSinkProcess sink(40);
  ASSERT_GT(sink.port(), 0);
  WriteIni("QErrLogPollingInterval=1\nQErrLogThreadCount=3\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" +
           std::to_string(sink.port()) + "\n");
  for (int i = 0; i < 12; ++i) {
    char t[32];
    std::snprintf(t, sizeof t, "2026/03/04 10:00:%02d.000", i);
    ErrRow(t, "queue/m" + std::to_string(100 + i) + ".dat", "QZTH000099", 96101, 1, 0, 200 + i, 0);
  }
  StartWorker(dir_ + "/qerr_two_a.out");
  StartWorker(dir_ + "/qerr_two_b.out");
  ASSERT_TRUE(qztest::WaitFor([&] { return One(std::string("select count(*) from queueerrlog where svrid = '") +
                                               kHkSvr + "' and state = 'M'") == "12"; },
                              std::chrono::seconds(120)));
  // A row is marked only after its mail went out, and a second mail of a
  // row could only follow a mark: once all are marked, every mail is here.
  int mails = 0;
  std::vector<std::string> subjects;
  for (int i = 1; i <= 40; ++i) {
    const std::string m = sink.Message(i);
    if (m.empty()) continue;
    ++mails;
    subjects.push_back(HeaderLine(m, "Subject"));
  }
  EXPECT_EQ(mails, 12);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(std::unique(subjects.begin(), subjects.end()), subjects.end());
}

// ---- the id-table clean-up ------------------------------------------------------------

// Inside its window the clean-up removes the counters of finished and gone
// instances in batches of 500 (one second apart), never a running one's nor
// another key; with the archive database a finished instance still here
// keeps its counters. Outside its window nothing goes; with the default
// setting no thread runs at all.
TEST_F(SchdHousekeeping, IdTableCleanupInAndOutOfItsWindow) {
  const auto fill = [&] {
    Exec(std::string("insert into id (svrid, keystr, lastid) select '") + kHkSvr +
         "', g::text, 1 from generate_series(1000, 2199) g");
    Exec(std::string("insert into id (svrid, keystr, lastid) values ('") + kHkSvr + "', '900', 4), ('" + kHkSvr +
         "', '900AppInstID', 2), ('" + kHkSvr + "', '901', 4), ('" + kHkSvr + "', 'ProcessID', 9)");
    Finished(900, 0, "R");
    Finished(901, 0, "C");
  };
  const auto left = [&] {
    return One(std::string("select count(*) from id where svrid = '") + kHkSvr + "'");
  };
  // Default: ids go at completion and no thread runs.
  WriteIni("CleanupIDTableTime=00:00-23:59\n");
  fill();
  std::string out = dir_ + "/cleanup_default.out";
  StartWorker(out);
  EXPECT_TRUE(WaitOutput(out, "DELETE_IDTABLE_WHEN_COMPLETING_PROCESS = TRUE, so CleanupIDTableThread() won't be run"))
      << qztest::ReadFile(out);
  StopAll();

  SystemIni("[SYSTEM]\nDELETE_IDTABLE_WHEN_COMPLETING_PROCESS=FALSE\n");
  // Outside: 09:00 local with the window 10:00-12:00.
  WriteIni("CleanupIDTableTime=10:00-12:00\n");
  qztest::WriteFile(dir_ + "/_DEBUG_CLEANUP_ID", "");
  out = dir_ + "/cleanup_outside.out";
  StartWorker(out, ClockAt(9, 0).tz);
  EXPECT_TRUE(WaitOutput(out, "IsCleanupIDTableTime(), Cleanup Time is FALSE")) << qztest::ReadFile(out);
  EXPECT_EQ(left(), "1204");
  StopAll();

  // Inside (11:00 local): three batches; the running instance's counters
  // and the other key stay.
  out = dir_ + "/cleanup_inside.out";
  StartWorker(out, ClockAt(11, 0).tz);
  EXPECT_TRUE(qztest::WaitFor([&] { return left() == "3"; }, std::chrono::seconds(90))) << qztest::ReadFile(out);
  EXPECT_EQ(One(std::string("select string_agg(keystr, ';' order by keystr) from id where svrid = '") + kHkSvr + "'"),
            "900;900AppInstID;ProcessID");
  EXPECT_TRUE(WaitOutput(out, "Cleaned up records: 0")) << qztest::ReadFile(out);
  const std::string log = qztest::ReadFile(out);
  EXPECT_NE(log.find("CleanupIDTable() Cleaned up records: 500"), std::string::npos) << log;
  EXPECT_NE(log.find("so CleanupIDTableThread() will be running"), std::string::npos);
  StopAll();

  // With the archive database: a finished instance still here keeps its
  // counters, a gone one loses them.
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  WriteIni("CleanupIDTableTime=10:00-12:00\nSchedulerArchivePolling=3600\n", "");
  Exec(std::string("delete from id where svrid = '") + kHkSvr + "'");
  Exec(std::string("insert into id (svrid, keystr, lastid) values ('") + kHkSvr + "', '901', 4), ('" + kHkSvr +
       "', '902', 4)");
  // No window holds for the archiving, so the finished instance stays here.
  std::string keys;
  for (const char* k : kWeekKeys) keys += std::string(k) + "=03:00-03:00\n";
  WriteIni("CleanupIDTableTime=10:00-12:00\n" + keys);
  out = dir_ + "/cleanup_archive.out";
  StartWorker(out, ClockAt(11, 0).tz);
  EXPECT_TRUE(qztest::WaitFor([&] { return left() == "1"; }, std::chrono::seconds(90))) << qztest::ReadFile(out);
  EXPECT_EQ(One(std::string("select string_agg(keystr, ';') from id where svrid = '") + kHkSvr + "'"), "901");
  EXPECT_TRUE(WaitOutput(out, "GetUseArchiveDatabase() = 1")) << qztest::ReadFile(out);
  fs::remove(dir_ + "/_DEBUG_CLEANUP_ID");
}

}  // namespace
