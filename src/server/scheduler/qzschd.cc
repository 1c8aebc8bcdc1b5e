// The scheduler daemon's frame: command line, probe, watchdog, worker
// start and polling loop.
#include "server/scheduler/qzschd.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "common/net/pipe_sock.h"
#include "common/net/qzservice.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/server_util.h"
#include "server/login/login_cluster.h"
#include "server/scheduler/deadline_pass.h"
#include "server/scheduler/housekeeping.h"
#include "server/scheduler/ldap_jobs.h"
#include "server/support/fifo_client.h"
#include "server/support/file_store.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/heap_retention.h"
#include "server/support/build_info.h"
#include "server/support/qzlog.h"
#include "server/support/qzmail.h"
#include "server/support/settings.h"
#include "server/support/xml_util.h"

namespace qzsched {

namespace {

// Set in QzschdMain() before the job threads start and only read afterwards, so it needs no lock.
int g_debug = 0;

// max counts characters without the terminator, and the buffer caps it: 127 asks for 128 bytes,
// while 1023 or more uses the full 1024.
std::string IniText(const char* section, const char* key, const char* dflt, std::size_t max) {
  char buf[1024] = "";
  jzGetPrivateProfileString(section, key, dflt, buf, static_cast<int>(std::min(sizeof buf, max + 1)),
                            GetServerIniPath());
  return buf;
}

void LogStartLine(const char* argv0) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  xINFO(__FILE__, __LINE__, "[%s %s] START : %d/%02d/%02d %02d:%02d:%02d\n", kQzschdVersion, argv0,
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  xINFO(__FILE__, __LINE__, "START build %s, made for database schema %d\n", QZBuildText(), QZBuildSchemaVersion());
}

// The values set here stand in for whatever the lookup leaves unset. QzschdMain() calls this
// before the probe and again at the start of the worker.
void UseDBChannelSettings() {
  bool isPipe = true;
  std::uint32_t basePort = 0, daemonCount = 1;
  CQZTransport::GetConnectionInfo("publicpipe", &isPipe, &basePort, &daemonCount);
  SetDefaultDBConnectionType(isPipe, daemonCount, basePort);
}

[[noreturn]] void PollingLoop() {
  long interval = 60;
  // Read once, so a change needs a restart. The value is at least 1, which keeps the shutdown
  // branch below from spinning without a pause.
  uGetInterval(&interval);
  SetRetryBaseSeconds(interval);
  unsigned long passes = 0;
  for (;;) {
    if (GetShutdownFlag() != 0) {
      std::this_thread::sleep_for(std::chrono::seconds(interval));
      continue;
    }
    // Measured on the monotonic clock: a pass that waits on the database
    // counts as fully as one that computes.
    const auto start = std::chrono::steady_clock::now();
    // An exception that escaped here would end the scheduler process; caught, it costs one pass.
    try {
      ProcessDeadline();
    } catch (...) {
      xERR(__FILE__, __LINE__, "ProcessDeadline(): unhandled exception\n");
    }
    const long used = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    // With an interval of 60, a pass of 20 seconds leaves 40 to sleep; one of 75 gives -15, and
    // the next pass starts at once.
    const long wait = interval - used;
    ++passes;
    if (g_uwEngDBG.load()) xDBG(1, __FILE__, __LINE__,
         "Processing deadline [%lu] = The time required : %ld sec. & sleep(%ld)\n", passes, used,
         wait > 0 ? wait : 0L);
    if (wait > 0) std::this_thread::sleep_for(std::chrono::seconds(wait));
  }
}

}  // namespace

// Returns 0, or 1 as the exit status after printing the reason. Arguments without a leading '-'
// are skipped, and of several mode switches the last one wins.
int checkParam(int argc, char** argv, SchdArgs* lpArgs) {
  *lpArgs = SchdArgs{};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    if (std::strcmp(a, "-d") == 0) {
      lpArgs->mode = kModeDaemon;
    } else if (std::strcmp(a, "-w") == 0) {
      lpArgs->mode = kModeWorker;
    } else if (std::strncmp(a, "-x", 2) == 0) {
      // "-x" alone only probes the database; with anything attached, as in "-x1", it selects the
      // manual worker.
      lpArgs->mode = a[2] == '\0' ? kModeProbeOnly : kModeManualWorker;
    } else if (std::strcmp(a, "-s") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-') {
        std::printf("%s", kQzschdUsage);
        std::fflush(stdout);
        return 1;
      }
      // The port is kept to 16 bits, so 70000 becomes 4464. Text that is no number gives 0, which
      // QzschdMain() treats as no port given. The increment steps over the value so that the loop
      // does not look at it again.
      lpArgs->serverPort = static_cast<UWORD>(std::strtoul(argv[++i], nullptr, 10) & 0xFFFFu);
    } else {
      std::printf("Unknown mode: %s\n", a);
      std::fflush(stdout);
      return 1;
    }
  }
  return 0;
}

std::uint32_t uGetInterval(long* lplInterval) {
  // A missing key gives 60. Zero, a negative number or text that is no number is raised to 1.
  long v = std::atol(IniText("qzschd", "SchedulerPolling", "60", 127).c_str());
  *lplInterval = v > 0 ? v : 1;
  return 0;
}

std::uint32_t ProbeDatabase() {
  const long pause = std::atol(IniText("qzschd", "ProbeRetrySeconds", "5", 10).c_str());
  std::uint32_t rc = 0;
  // Six attempts, each on a new connection and each failure followed by the pause, the last one
  // too. With the default of 5 seconds a database out of reach is reported after at least 30
  // seconds.
  for (int attempt = 0; attempt < 6; ++attempt) {
    CDConnection conn;
    if ((rc = conn.LoadPrimaryKeyFieldInfo(nullptr)) == 0) return 0;
    if (g_debug) xDBG(1, __FILE__, __LINE__, "Failed to connect to QZDBEXE... I will retry after %ld seconds.\n", pause);
    std::this_thread::sleep_for(std::chrono::seconds(pause > 0 ? pause : 0));
  }
  xERR(__FILE__, __LINE__, "Fail to connect QZSCHD to QZDBEXE... Please check over QZDBEXE.\n");
  return rc;
}

std::vector<std::string> InterruptedJobs(const char* szJobDir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a directory that cannot be opened gives an empty list instead
  // of an exception.
  for (const auto& e : std::filesystem::directory_iterator(szJobDir, ec)) {
    if (e.is_regular_file(ec)) names.push_back(e.path().filename().string());
  }
  // The order of directory entries is unspecified; sorting makes the mail's list repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::uint32_t SendRestartMail() {
  if (GetQzschdRestartNotiOption() == 0) return 0;
  const std::string from = IniText("qzschd", "AdminMailSender", "", 1023);
  const std::string to = IniText("qzschd", "AdminMailReceiver", "", 1023);
  const std::string title = IniText("qzschd", "AdminMailTitle", "Corvane Qzschd Restarted...", 1023);
  const char* dir = GetJobFilePath(0);
  const std::vector<std::string> jobs = InterruptedJobs(dir != nullptr ? dir : "");
  std::string body;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (g_debug) xDBG(1, __FILE__, __LINE__, "Fail Job [%d/%d] is %s.\n", static_cast<int>(i + 1),
         static_cast<int>(jobs.size()), jobs[i].c_str());
    // The 2 stands for the line end. The first name that would take the body over 4096 bytes ends
    // the list, even if a shorter one follows.
    if (body.size() + jobs[i].size() + 2 > 4096) break;
    body += jobs[i] + "\r\n";
  }
  // Without leftover job files there is nothing to report, so no mail is sent.
  if (jobs.empty()) return 0;
  CQZMail mail;
  const std::uint32_t rc = mail.Send(from.c_str(), to.c_str(), nullptr, nullptr, title.c_str(), body.c_str());
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Failed to send mail\n");
    xERR(__FILE__, __LINE__, "From: %s\n", from.c_str());
    xERR(__FILE__, __LINE__, "To: %s\n", to.c_str());
    xERR(__FILE__, __LINE__, "Subject: %s\n", title.c_str());
  } else {
    if (g_debug) xDBG(1, __FILE__, __LINE__, "Mail sent\n");
  }
  return rc;
}

void StartJobThreads() {
  if (UseGracefulShutdown()) CreateThreadForCheckingShutdownRequest(kQzschdShutdownFile, kQzschdPIDFile);
  std::thread([] { MonitorSchdThread(); }).detach();
  CreateThreadforProcessingArchiveData();
  CreateThreadforProcessingScheduledLDAPData();
  CreateThreadforProcessingQueueErrLog();
  (void)GetQueueIDKey();
  std::thread([] { CleanupRequestList(); }).detach();
  CreateThreadforCleanupIDTable();
}

int QzschdMain(int argc, char** argv) {
  g_debug = GetDebugFlag(kQzschdDebugSwitch) ? 1 : 0;
  SetMainModuleString("qzschd");
  // Answered before the settings and the database are touched. Only four characters are compared,
  // without regard to case, so "-version" works too; checkParam() would refuse it as an unknown
  // mode.
  if (argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0) {
    DisplayVersionString(argv[0], kQzschdVersion);
    return 0;
  }
  UseDBChannelSettings();
  SetEncodingType(GetEncodingType());

  SchdArgs args;
  if (const int status = checkParam(argc, argv, &args); status != 0) return status;
  if (args.serverPort != 0) {
    SetDBPipePort(args.serverPort);
    SetPKIPipePort(args.serverPort);
    SetQOTPipePort(args.serverPort);
  }
  // Unlike a probe that only logs, a scheduler that cannot reach its
  // adapter says so in its exit status.
  if (ProbeDatabase() != 0) return 1;
  if (args.mode == kModeProbeOnly) return 0;

  if (args.mode == kModeDaemon) {
    LogStartLine(argv[0]);
    // Text still in the stdio buffers at a fork would be written once by each process, so they are
    // emptied first.
    std::fflush(nullptr);
    start_deamon();
    if (WritePID(kQzschdPIDFile) != 0) xERR(__FILE__, __LINE__, "Can't Write Qzschd PID\n");
    RunRestartWatchdog("qzschd");
  }

  // The worker. Its passes start threads of their own and read batches
  // whose size follows the load: what a pass frees goes back to the system.
  QZIgnoreSigPipe();
  BoundHeapRetention();
  UseDBChannelSettings();
  // Applied again because the channel settings have just been read a second time; the port from
  // the command line has to come after them.
  if (args.serverPort != 0) SetDBPipePort(args.serverPort);
  std::uint32_t rc = CXMLUtil::QZXMLInit();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CXMLUtil::QZXMLInit() failed. (%d)\n", static_cast<int>(rc));
    std::exit(1);
  }
  uInitEngDBG();
  LoadAllArchivePathName();
  // The thread counter has to be ready before StartJobThreads(), since the queue error log workers
  // raise and lower it for every row.
  IntializeCriticalSectionForThreadCount();
  InitalizeThreadCount();
  SetMarkerPort(args.serverPort);
  (void)GetJobFilePath(args.serverPort);
  StartJobThreads();
  // The result is ignored on purpose of order: polling starts whether or not the mail went out.
  SendRestartMail();
  PollingLoop();
}

}  // namespace qzsched
