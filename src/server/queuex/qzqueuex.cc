/*
 * Parses the command line, runs a single queue file or the daemon, and holds the settings, slot
 * table and context that the queue threads share. The daemon detaches, waits for its server record
 * and the adapter, writes its pid file and enters the watchdog; what follows that call is the
 * worker's part. There ServiceThread reads the settings, sizes the slot table, recovers
 * interrupted jobs, and then starts the monitor and the mode's top function, in that order.
 * Workers and monitor meet in the slots: FillSlot and ClearSlot mark a job's start and end, and
 * WaitWhileHeld parks a worker once its priority is held.
 */
#include "server/queuex/qzqueuex.h"

#include <signal.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/net/pipe_sock.h"
#include "common/net/qznet.h"
#include "common/net/qzservice.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/coreservice/queue_service.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_property.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/after_commit.h"
#include "server/queuex/queuex_internal.h"
#include "server/support/fifo_client.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/build_info.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/stop_point.h"
#include "server/support/xml_util.h"

namespace qzqueuex {

namespace {

// Atomic because the monitor thread rewrites it through RefreshDebug while other threads read it
// through Debug.
std::atomic<bool> g_debug{false};

// The buffer starts zero-filled and is cut back to the first terminator, so the result carries no
// trailing zero bytes that would break later comparisons and paths.
std::string Setting(const char* section, const char* key, const char* def, int size) {
  std::string buf(static_cast<std::size_t>(size), '\0');
  jzGetPrivateProfileString(section, key, def, buf.data(), size, GetServerIniPath());
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Text without leading digits gives 0 and "12abc" gives 12, so the callers' tests for values not
// above 0 also catch words and empty text.
long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// "[version program] START : time" in the log.
void LogStartLine(const char* argv0) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  xINFO(__FILE__, __LINE__, "[%s %s] START : %d/%02d/%02d %02d:%02d:%02d\n", kQueuexVersion, argv0, tm.tm_year + 1900,
        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  xINFO(__FILE__, __LINE__, "START build %s, made for database schema %d\n", QZBuildText(), QZBuildSchemaVersion());
}

// Waits until the adapter answers: 1500 (not reachable) is logged once and
// tried again every second; any other failure is returned.
std::uint32_t LoadPKInfo() {
  bool logged = false;
  for (;;) {
    // A new connection object is made for each try, so nothing of a failed attempt is carried into
    // the next one.
    CDConnection conn;
    const std::uint32_t rc = conn.LoadPrimaryKeyFieldInfo("index.dat");
    if (rc == 0) return 0;
    if (rc != QZ_ERROR_PIPE_OPEN) {
      xERR(__FILE__, __LINE__, "LoadPrimaryKeyFieldInfo [%s] has failed...(%d)\n", "index.dat", static_cast<int>(rc));
      return rc;
    }
    if (!logged) xERR(__FILE__, __LINE__, "Waiting for qzdbexe to be started\n");
    logged = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Waits for the server list qzserd writes (every second; with a limit when
// one is given, in seconds), then reads this server's record.
std::uint32_t ReadMyServer(SERVERINFO* me, long limitSeconds) {
  char file[257] = "";
  GetServerInfoFileName(file);
  for (long waited = 0; access(file, F_OK) != 0; ++waited) {
    if (limitSeconds >= 0 && waited >= limitSeconds) return QZ_NO_SUCH_FILE;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ULONG count = 0;
  LPSERVERINFO all = nullptr;
  // The whole list is read just to learn whether it can be read; its records are wiped and freed
  // at once, and the caller gets its own record from GetMyServerInfo below.
  std::uint32_t rc = GetServerInfo(&count, &all);
  if (all != nullptr) {
    std::memset(all, 0, sizeof(SERVERINFO) * count);
    VyFree(all);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = GetMyServerInfo(me);
  if (rc != 0) xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
  return rc;
}

// Runs in the worker process and returns only when the set-up or the top function ends, with that
// code. A failed property load is logged and does not stop the start.
std::uint32_t ServiceThread() {
  CDProperty properties;
  if (const std::uint32_t rc = properties.LoadObjectProperties(); rc != 0) {
    xERR(__FILE__, __LINE__, "LoadObjectProperties() = %d\n", static_cast<int>(rc));
  }
  IntializeCriticalSectionForThreadCount();
  InitalizeThreadCount();
  CreateThreadForCheckingShutdownRequest(kShutdownFile, kPIDFile);
  Context& c = Ctx();
  c.queuePath = GetQueuePath();
  xINFO(__FILE__, __LINE__, "server.ini [SERVER] QUEUE=%s\n", c.queuePath.c_str());
  c.settings = ReadSettings();
  xINFO(__FILE__, __LINE__, "Queue mode %s, %lu priorities\n", ModeName(c.settings.mode),
        static_cast<unsigned long>(c.settings.priorityCount));
  // ReadSettings stores a thread count that is not above 0 as 0, and such a count ends the start
  // here, before any slot or queue thread exists. A setting of "-2" therefore stops the worker
  // instead of becoming a huge unsigned number.
  for (ULONG n : c.settings.threadCounts) {
    if (n == 0) {
      xERR(__FILE__, __LINE__, "%s(%d) Insufficient Memory\n", __FILE__, __LINE__);
      return QZ_INSUFFICIENT_MEMORY;
    }
  }
  if (c.settings.priorityCount == 0) {
    xERR(__FILE__, __LINE__, "%s(%d) Insufficient Memory\n", __FILE__, __LINE__);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The table must be complete before the monitor and the priority threads start, because they
  // read it without a lock around its size.
  Slots().Make(c.settings.threadCounts);
  const bool rows = c.settings.mode == EMode::kClassicRows || c.settings.mode == EMode::kNewRows;
  const bool newMode = c.settings.mode == EMode::kNewFiles || c.settings.mode == EMode::kNewRows;
  // Recovery runs before the top function starts, so no worker of this process can hold a job yet
  // while leftovers are put back.
  if (rows) {
    RecoverInterruptedRows();
  } else {
    RecoverInterruptedFiles();
  }
  // Detached because the monitor ends by ending the process; nobody joins it.
  std::thread(MonitorQueueThread).detach();
  std::uint32_t rc = 0;
  // The lambda writes rc by reference; the join below makes that write visible and keeps rc alive
  // until the thread is done.
  std::thread top([&] {
    if (!newMode) {
      rc = DoLocalQueueProcess();
    } else {
      rc = rows ? DoNewLocalQueueProcessByDB() : DoNewLocalQueueProcess();
    }
  });
  top.join();
  return rc;
}

// Runs one file in the foreground, without slots, monitor or watchdog. The result is 0 or 1,
// whatever the engine code was.
int RunLocal(const RunArgs& args) {
  SERVERINFO me{};
  std::uint32_t rc = ReadMyServer(&me, 60);
  if (rc != 0) return 1;
  auto* job = static_cast<QUEUECOM_STR*>(VyMalloc(sizeof(QUEUECOM_STR)));
  if (job == nullptr) return 1;
  std::memset(job, 0, sizeof *job);
  std::snprintf(job->szFileName, sizeof job->szFileName, "%s", args.file.c_str());
  job->MyServerInfo = me;
  std::memset(&me, 0, sizeof me);
  // snprintf cuts a name that does not fit, so the length is tested against the buffer, and a cut
  // name, which could point to another file, is never run.
  const bool tooLong = args.file.size() >= sizeof job->szFileName;
  if (!tooLong) NoteJobInLiveLog(args.file.c_str());
  rc = tooLong ? QZ_INVALID_VALUE : DoProcCommand(job);
  // The job is freed here only when it was not handed over; after DoProcCommand this function no
  // longer touches it.
  if (tooLong) VyFree(job);
  xINFO(__FILE__, __LINE__, "qzqueuex -local [%s] = %d\n", args.file.c_str(), static_cast<int>(rc));
  std::fflush(nullptr);
  // Work left for after the commit is drained before the status is returned, since the process
  // ends soon afterwards.
  qzeng::DrainAfterCommitWork();
  return rc == 0 ? 0 : 1;
}

}  // namespace

RunArgs ParseArgs(int argc, char** argv) {
  RunArgs a;
  // Accepted only as the sole argument: "-ver" followed by anything else falls through to the
  // usage.
  if (argc == 2 && std::strcmp(argv[1], "-ver") == 0) {
    a.kind = ERunKind::kVersion;
    return a;
  }
  if (argc < 2) return a;
  // This pass checks all arguments before the first one picks the run kind. The value after -s is
  // skipped by the increment, so it is not tested for -x; the port keeps its low 16 bits, so 65537
  // becomes 1.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-s") == 0) {
      if (i + 1 >= argc) return RunArgs{};
      a.port = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10) & 0xFFFFu);
      a.hasPort = true;
    } else if (std::strncmp(argv[i], "-x", 2) == 0) {
      return RunArgs{};
    }
  }
  if (strcasecmp(argv[1], "-local") == 0) {
    // "-local -s 5000" has no file, so the -s is not taken as a file name.
    if (argc < 3 || argv[2][0] == '\0' || std::strcmp(argv[2], "-s") == 0) return RunArgs{};
    a.kind = ERunKind::kLocal;
    a.file = argv[2];
  } else if (strcasecmp(argv[1], "-daemon") == 0) {
    a.kind = ERunKind::kDaemon;
  }
  return a;
}

std::string UsageText(const char* argv0) {
  const std::string p = argv0 != nullptr ? argv0 : "qzqueuex";
  return "Usage: <" + p + "> -local file\n       <" + p + "> -daemon [-s port]\n";
}

int QzqueuexMain(int argc, char** argv) {
  SetMainModuleString("qzqueuex");
  const RunArgs args = ParseArgs(argc, argv);
  if (args.kind == ERunKind::kVersion) {
    DisplayVersionString(argv[0], kQueuexVersion);
    return 0;
  }
  if (args.kind == ERunKind::kUsage) {
    std::fputs(UsageText(argv[0]).c_str(), stdout);
    std::fflush(stdout);
    return kUsageStatus;
  }
  // Set before ReadSettings runs, whose debug lines depend on it; from then on the monitor
  // refreshes it.
  g_debug = GetDebugFlag("_DEBUG_QZQUEUEX") != 0;
  if (args.hasPort) {
    SetDBPipePort(args.port);
    SetPKIPipePort(args.port);
    SetQOTPipePort(args.port);
  }
  QNetInit();
  bool isPipe = true;
  std::uint32_t basePort = 0, daemonCount = 1;
  CQZTransport::GetConnectionInfo("publicpipe", &isPipe, &basePort, &daemonCount);
  SetDefaultDBConnectionType(isPipe, daemonCount, basePort);
  SetEncodingType(GetEncodingType());
  if (args.kind == ERunKind::kLocal) {
    const int status = RunLocal(args);
    QNetExit();
    return status;
  }

  // The daemon. No thread may exist before the process forks.
  std::fflush(nullptr);
  // Output is flushed just before this, as text still buffered at a fork would be written by both
  // processes.
  start_deamon();
  SERVERINFO& me = Ctx().me;
  std::uint32_t rc = ReadMyServer(&me, -1);
  if (rc != 0) std::exit(1);
  // Trailing blanks are removed because the id becomes a directory name in PriorityDir.
  Ctx().serverID = me.szServerID;
  while (!Ctx().serverID.empty() && Ctx().serverID.back() == ' ') Ctx().serverID.pop_back();
  LogStartLine(argv[0]);
  rc = LoadPKInfo();
  if (rc != 0) std::exit(1);
  if (WritePID(kPIDFile) != 0) {
    xERR(__FILE__, __LINE__, "Can't write %s\n", kPIDFile);
    std::exit(1);
  }
  // The steps above are done once, before the watchdog; the steps below belong to each worker it
  // starts.
  RunRestartWatchdog("qzqueuex", [&] { LogStartLine(argv[0]); });

  // The worker: its claims and running marks name this process.
  Ctx().pid = static_cast<ULONG>(getpid());
  rc = CXMLUtil::QZXMLInit();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CXMLUtil::QZXMLInit() failed. (%d)\n", static_cast<int>(rc));
    std::_Exit(1);
  }
  QZIgnoreSigPipe();
  rc = ServiceThread();
  xERR(__FILE__, __LINE__, "The queue set-up failed (%d); the worker ends.\n", static_cast<int>(rc));
  std::fflush(nullptr);
  // _Exit skips static destructors, which could pull the slot table away from the detached
  // monitor; it also skips stream flushing, hence the flush before it.
  std::_Exit(0);
}

// ---- settings, slots, shared helpers ----

const char* ModeName(EMode mode) {
  switch (mode) {
    case EMode::kClassicFiles: return "classic directory";
    case EMode::kClassicRows: return "classic table";
    case EMode::kNewFiles: return "new directory";
    default: return "new table";
  }
}

// Gives every setting a usable value except the priority and thread counts, where 0 is kept as the
// mark on which ServiceThread refuses to start.
Settings ReadSettings() {
  Settings s;
  s.queueID = Setting("Queue", "QueueID", "0", 80);
  const bool isNew = strcasecmp(Setting("QUEUE", "QueueMode", "Old", 128).c_str(), "NEW") == 0;
  const bool rows = GetUseQueueDBOption() != 0;
  // Only "NEW", in any letter case, selects a new mode; other text counts as classic. The table
  // option then picks rows or files.
  s.mode = isNew ? (rows ? EMode::kNewRows : EMode::kNewFiles) : (rows ? EMode::kClassicRows : EMode::kClassicFiles);
  const long count = Number(Setting("Queue", "LocalQueuePriorityCount", "3", 11));
  s.priorityCount = count > 0 ? static_cast<ULONG>(count) : 0;
  // The table modes have two tables, queueprocs (priority 0) and
  // queuewitem (priority 1): further priorities would have nothing to read.
  if (s.mode == EMode::kClassicRows || s.mode == EMode::kNewRows) {
    if (Debug()) xDBG(1, __FILE__, __LINE__, "As UseQueueDBOption is true, ulPriorityCount is set to be 2 for purpose.\n");
    // Replaces whatever was configured, even a count of 0, so the table modes do not fail on that
    // setting.
    s.priorityCount = 2;
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "LocalQueuePriorityCount = %lu\n", static_cast<unsigned long>(s.priorityCount));
  for (ULONG i = 0; i < s.priorityCount && i < 1000; ++i) {
    const std::string key = "LocalQueueThreadCnt" + std::to_string(i);
    const long n = Number(Setting("Queue", key.c_str(), "1", 11));
    s.threadCounts.push_back(n > 0 ? static_cast<ULONG>(n) : 0);
    if (Debug()) xDBG(1, __FILE__, __LINE__, "%s = %lu\n", key.c_str(), static_cast<unsigned long>(s.threadCounts.back()));
  }
  const long buf = Number(Setting("QUEUE", "ReadBufSize", "1000", 128));
  s.readBufSize = buf > 0 ? static_cast<ULONG>(buf) : 1000;
  if (buf <= 0) xINFO(__FILE__, __LINE__, "server.ini [QUEUE] ReadBufSize is not above 0: 1000 is used.\n");
  s.checkInterval = Number(Setting("Queue", "LocalQueueCheckInterval", "60", 11));
  if (s.checkInterval <= 0) {
    xINFO(__FILE__, __LINE__, "server.ini [Queue] LocalQueueCheckInterval is not above 0: 1 second is used.\n");
    s.checkInterval = 1;
  }
  s.maxWaitingTime = Number(Setting("Queue", "LocalQueueMaxWaitingTime", "600", 11));
  if (s.maxWaitingTime <= 0) {
    xINFO(__FILE__, __LINE__, "server.ini [Queue] LocalQueueMaxWaitingTime is not above 0: 600 seconds are used.\n");
    s.maxWaitingTime = 600;
  }
  const long tries = Number(Setting("Queue", "LocalQueueMaxTries", "3", 11));
  s.maxTries = tries > 0 ? static_cast<ULONG>(tries) : 3;
  if (tries <= 0) xINFO(__FILE__, __LINE__, "server.ini [Queue] LocalQueueMaxTries is not above 0: 3 are used.\n");
  return s;
}

// Each entry sits behind a pointer because its atomics can be neither copied nor moved; growing
// the vector moves the pointers, and references from At stay valid. New slots start at 0, which
// means idle. Calling this again would destroy slots still in use.
void CSlotTable::Make(const std::vector<ULONG>& threadCounts) {
  m_entries.clear();
  for (ULONG n : threadCounts) {
    auto e = std::make_unique<VY_QTSTART>();
    e->ulThreadCnt = n;
    e->lpQslot = std::make_unique<VY_QSLOT[]>(n);
    m_entries.push_back(std::move(e));
  }
}

CSlotTable& Slots() {
  static CSlotTable table;
  return table;
}

Context& Ctx() {
  static Context c;
  static std::once_flag once;
  // Runs once even if several threads come first together. The host buffer is zeroed and its last
  // byte is withheld from gethostname, so the name is terminated even when cut.
  std::call_once(once, [] {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "%s", "localhost");
    c.host = host;
    c.pid = static_cast<ULONG>(getpid());
  });
  return c;
}

// Call it with the slot cleared: the monitor counts a slot with a start time as a running job and
// would wait for it. As the flag is never cleared, a held worker stays here until the process
// ends, and the long sleep delays nothing.
void WaitWhileHeld(ULONG priority, ULONG slot, bool newMode) {
  while (Slots().At(priority).uwHoldFlag.load() == 1) {
    if (Debug()) {
      if (newMode) {
        xDBG(1, __FILE__, __LINE__,
             "I'm waiting because the monitor thread requested to stop processing. ulPriority = %d, "
             "ulThreadIndx = %d\n",
             static_cast<int>(priority), static_cast<int>(slot));
      } else {
        xDBG(1, __FILE__, __LINE__, "I'm waiting...\n");
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(600));
  }
}

void FillSlot(ULONG priority, ULONG slot, ULONG procID, ULONG procDefID) {
  VY_QSLOT& s = Slots().At(priority).lpQslot[slot];
  s.ulProcID = procID;
  s.ulProcDefID = procDefID;
  s.threadID = static_cast<unsigned long>(pthread_self());
  // Stored last: a monitor that sees a start time finds the ids and the thread of that job already
  // in place.
  s.startTime = std::time(nullptr);
}

void ClearSlot(ULONG priority, ULONG slot) {
  VY_QSLOT& s = Slots().At(priority).lpQslot[slot];
  // Cleared first, the reverse of FillSlot, so the slot counts as idle before its ids disappear.
  s.startTime = 0;
  s.threadID = 0;
  s.ulProcDefID = 0;
  s.ulProcID = 0;
}

std::string PriorityDir(ULONG priority) {
  const Context& c = Ctx();
  // Queue path "/var/q", server "S01", queue id "0" and priority 2 give "/var/q/S01/0/p2". Path,
  // id and settings must be filled in first.
  return c.queuePath + "/" + c.serverID + "/" + c.settings.queueID + "/p" + std::to_string(priority);
}

bool Debug() { return g_debug.load(); }
void RefreshDebug() { g_debug = GetDebugFlag("_DEBUG_QZQUEUEX") != 0; }

std::string Elapsed(const struct timeval& from, const struct timeval& to) {
  long sec = static_cast<long>(to.tv_sec - from.tv_sec);
  long usec = static_cast<long>(to.tv_usec - from.tv_usec);
  // Borrows one second when the microseconds go negative: from 10.900000 to 12.100000 is 2 s and
  // -800000 us, which becomes 1 s and 200000 us, printed as "  1.200000".
  if (usec < 0) {
    usec += 1000000;
    --sec;
  }
  if (sec < 0) return "under 0";
  if (sec >= 1000) return "over 999";
  char text[32];
  std::snprintf(text, sizeof text, "%3ld.%06ld", sec, usec);
  return text;
}

bool ClaimerRuns(ULONG pid) {
  if (pid == 0) return false;
  // Signal 0 delivers nothing and just tests the id. Other errors, such as a missing permission,
  // mean that the process exists, so the name check decides.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // An id the system gave to another program since is no claimer.
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
  if (f == nullptr) return false;
  char name[64] = "";
  const bool read = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  // The kernel ends the name with a newline, which must go before the exact comparison. A name
  // that cannot be read counts as not running.
  name[std::strcspn(name, "\n")] = '\0';
  return std::strcmp(name, "qzqueuex") == 0;
}

std::uint32_t DoLocalQueueProcess() {
  const EMode mode = Ctx().settings.mode;
  // ServiceThread calls this for the two classic modes only, so whatever is not the table mode is
  // the directory mode.
  return mode == EMode::kClassicRows ? RunTableQueue(false) : RunDirectoryQueue(false);
}

void StopBeforeJob() { QZStopPoint("queue_before"); }

void NoteJobInLiveLog(const char* pszJob) {
  if (IsThreadLoggingTurnedOn()) SaveCallStack("Queue job [%s] starts\n", pszJob != nullptr ? pszJob : "");
}

}  // namespace qzqueuex
