/*
 * Ends a daemon once its busy threads are done or a grace period is over, and handles the PID
 * files and restart loop around it. A detached watcher waits for a request file; a request sets
 * g_shutdownFlag and starts a processing thread, which polls g_threadCount and then kills the
 * processes of the PID file, its own last. The threads share the flag and the count as atomics,
 * and one shutdown record whose period is guarded by g_infoMutex. RunRestartWatchdog stands apart:
 * it forks one worker after another and returns only in a worker.
 */
#include "server/support/graceful_shutdown.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZSUT";
constexpr const char* kDefaultPIDList = "all.pid";
// Programs whose PID file is named after them; such a file only names
// processes of that program.
constexpr const char* kDaemonNames[] = {"qzserd", "qzqueuex", "qzschd"};

// The setting is read once per process, so a change in the ini file takes effect only after a
// restart.
std::once_flag g_settingOnce;
int g_useGraceful = 1;

// Goes from 0 to 1 with the first request and is not cleared again.
std::atomic<int> g_shutdownFlag{0};
std::atomic<int> g_threadCount{0};
pthread_mutex_t g_countMutex = PTHREAD_MUTEX_INITIALIZER;
// Guards the period of the shutdown record, which a later request rewrites
// while a processing thread converts it.
std::mutex g_infoMutex;

bool Debug() { return GetDebugFlag(kDebugSwitch) != 0; }

std::string InProgramDir(const char* name) { return std::string(GetBinDir()) + '/' + name; }

// A name without '/' lies in the program directory, where WritePID puts it.
std::string ResolvePIDFile(const char* name) {
  // Null and "" both mean the default list; a name with a slash is used as given.
  if (name == nullptr || name[0] == '\0') return InProgramDir(kDefaultPIDList);
  if (std::strchr(name, '/') != nullptr) return name;
  return InProgramDir(name);
}

// Program a PID file is named after ("qzserd" for ".../qzserd.pid"), or "".
std::string DaemonOfPIDFile(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // taken.
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.size() <= 4 || base.compare(base.size() - 4, 4, ".pid") != 0) return {};
  base.resize(base.size() - 4);
  // The default all.pid yields "all", which is no daemon name, so its processes are not checked by
  // name.
  for (const char* d : kDaemonNames)
    if (base == d) return base;
  return {};
}

}  // namespace

// Start time in whole seconds since the epoch, or -1 when the process is gone or /proc cannot be
// read. The kernel gives it in clock ticks since boot, so it is added to btime: with btime 1000,
// 12345 ticks and 100 ticks a second the result is 1123. The last ')' is searched for because a
// command name may contain one itself.
long long QZProcessStartTime(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(statFile, line)) return -1;
  // Fields after the command name in parentheses (which may hold blanks).
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t pos = close + 1;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  // fields[0] is the state (field 3); the start time is field 22.
  if (fields.size() < 20) return -1;
  // Fields 1 and 2 were cut off with the command name, so field 22 has index 22 - 3 = 19.
  const unsigned long long ticks = std::strtoull(fields[19].c_str(), nullptr, 10);
  std::ifstream procStat("/proc/stat");
  long long bootTime = -1;
  for (std::string key; procStat >> key;) {
    if (key == "btime") {
      procStat >> bootTime;
      break;
    }
    // Skips the rest of a line with another key; key serves only as scratch space here.
    std::getline(procStat, key);
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (bootTime < 0 || hz <= 0) return -1;
  return bootTime + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

// The kernel keeps at most 15 characters of the name in comm. A process that is gone gives "".
std::string QZProcessName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

namespace {

// True while pid is still the process the PID file listed: it runs, it
// started no later than the file was last written, and for a daemon's own
// PID file it is that daemon.
bool IsListedProcess(pid_t pid, long long fileTime, const std::string& daemon) {
  if (pid == ::getpid()) return true;
  // The PID may have been reused since the file was written. With a file time of 1000, a process
  // started at 1003 is taken for a stranger, while one started at 1002 still passes.
  const long long start = QZProcessStartTime(pid);
  if (start < 0) return false;
  // Two seconds of slack for the whole-second clocks compared here.
  if (start > fileTime + 2) return false;
  // The daemon name is cut to 15 characters because comm is cut there too; an empty daemon name
  // skips the check.
  if (!daemon.empty() && QZProcessName(pid) != daemon.substr(0, 15)) return false;
  return true;
}

// Processing thread: waits for the busy threads or the grace period, then
// ends the daemon's processes.
void* ProcessShutdown(void* arg) {
  auto* info = static_cast<LPQZSHUTDOWNINFO>(arg);
  char pidFile[257];
  std::memcpy(pidFile, info->szPIDFile, sizeof pidFile);
  bool infinite = false;
  std::uint64_t period = 0;
  {
    std::lock_guard<std::mutex> guard(g_infoMutex);
    infinite = info->ulPeriod == QZ_SHUTDOWN_INFINITE;
    if (!infinite) {
      // The record holds minutes until here and seconds afterwards: 5 becomes 300. The product is
      // formed in 64 bits so that it cannot wrap, and is held one below QZ_SHUTDOWN_INFINITE so
      // that a long finite period does not become the infinite mark.
      const std::uint64_t seconds = static_cast<std::uint64_t>(info->ulPeriod) * 60;
      info->ulPeriod =
          seconds >= QZ_SHUTDOWN_INFINITE ? QZ_SHUTDOWN_INFINITE - 1 : static_cast<std::uint32_t>(seconds);
    }
    // From here on this thread uses its own copy, so a later request does not move its deadline.
    period = info->ulPeriod;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Whole seconds are compared with a strict greater-than, so a period of 0 still gives busy
    // threads about one second. The steady clock keeps the wait independent of changes to the
    // system time.
    const bool timeOver = !infinite && static_cast<std::uint64_t>(elapsed) > period;
    const int count = GetThreadCount();
    if (Debug()) {
      xDBG(1, __FILE__, __LINE__, "ThreadCount = %d\n", count);
      xDBG(1, __FILE__, __LINE__, "bTimeOver = %d\n", timeOver ? 1 : 0);
    }
    if (timeOver || count == 0) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // When the file lists this process too, the call ends it and the return below is not reached.
  KillAllProcesses(pidFile);
  return nullptr;
}

// Nobody joins the thread, so arg must stay valid for as long as fn uses it.
bool StartDetached(void* (*fn)(void*), void* arg) {
  pthread_t t;
  if (::pthread_create(&t, nullptr, fn, arg) != 0) return false;
  ::pthread_detach(t);
  return true;
}

// Watcher thread: one processing thread per request read.
void* WatchShutdownRequests(void* arg) {
  auto* info = static_cast<LPQZSHUTDOWNINFO>(arg);
  bool unreadableHandled = false;
  for (;;) {
    std::uint32_t period = 0;
    // Blocks until a request file exists, so the loop needs no pause of its own after a request
    // that was read.
    std::uint32_t rc = CheckShutdownRequest(info->szShutdownFile, &period);
    if (rc == 0) {
      std::lock_guard<std::mutex> guard(g_infoMutex);
      info->ulPeriod = period;
    }
    if (rc != 0 && unreadableHandled) {
      // The same unreadable request again: it has been acted on once.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    // A request that could be read clears the mark, so a later unreadable one is acted on again.
    unreadableHandled = rc != 0;
    // The shutdown is on record in the log of the daemon it ends.
    if (rc != 0) {
      xINFO(__FILE__, __LINE__, "Shutdown requested (the request file could not be read = %u): ending now\n", rc);
    } else if (period == QZ_SHUTDOWN_INFINITE) {
      xINFO(__FILE__, __LINE__, "Shutdown requested: ending when the busy work is done\n");
    } else {
      xINFO(__FILE__, __LINE__, "Shutdown requested: ending when the busy work is done, at most %lu minute(s)\n",
            static_cast<unsigned long>(period));
    }
    g_shutdownFlag.store(1);
    if (!StartDetached(ProcessShutdown, info))
      xERR(__FILE__, __LINE__, "Cannot start the shutdown thread (%d)\n", errno);
    // The unreadable file is still there and the next check would return at once; the pause keeps
    // the loop from spinning.
    if (rc != 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return nullptr;
}

}  // namespace

int UseGracefulShutdown() {
  std::call_once(g_settingOnce, [] {
    char value[100];
    // A missing entry counts as TRUE. TRUE in any letter case turns the feature on, and other
    // values turn it off.
    jzGetPrivateProfileString("SYSTEM", "USE_GRACEFULSHUTDOWN", "TRUE", value, sizeof value, GetServerIniPath());
    g_useGraceful = ::strcasecmp(value, "TRUE") == 0 ? 1 : 0;
  });
  return g_useGraceful;
}

int GetShutdownFlag() { return UseGracefulShutdown() ? g_shutdownFlag.load() : 0; }

void IntializeCriticalSectionForThreadCount() { ::pthread_mutex_init(&g_countMutex, nullptr); }

void InitalizeThreadCount() {
  if (UseGracefulShutdown()) g_threadCount.store(0);
}

namespace {

// Counts a thread in (+1) or out (-1) when graceful shutdown is in use.
int CountThread(int delta) {
  if (!UseGracefulShutdown()) return 0;
  // The counter is atomic already; the mutex lets a caller that holds it through
  // LockCriticalSectionForThreadCount keep the count from changing. Such a caller must not count a
  // thread in or out itself, since the mutex is not recursive and would block it. GetThreadCount
  // takes no lock and may be called meanwhile.
  LockCriticalSectionForThreadCount();
  g_threadCount.fetch_add(delta);
  ReleaseCriticalSectionForThreadCount();
  return 0;
}

}  // namespace

int IncreaseThreadCount() { return CountThread(1); }

int DecreaseThreadCount() { return CountThread(-1); }

void LockCriticalSectionForThreadCount() { ::pthread_mutex_lock(&g_countMutex); }

void ReleaseCriticalSectionForThreadCount() { ::pthread_mutex_unlock(&g_countMutex); }

int GetThreadCount() { return g_threadCount.load(); }

void CreateThreadForCheckingShutdownRequest(const char* pszShutdownFile, const char* pszPIDFile) {
  if (!UseGracefulShutdown()) return;
  // Kept for the life of the process: the watcher and its threads share it.
  auto* info = static_cast<LPQZSHUTDOWNINFO>(VyMalloc(sizeof(QZSHUTDOWNINFO)));
  if (info == nullptr) {
    xERR(__FILE__, __LINE__, "malloc error for pShutDownInfo\n");
    return;
  }
  // Null names become "", and long ones are cut to the field. An empty PID file name later
  // resolves to the default list.
  std::snprintf(info->szShutdownFile, sizeof info->szShutdownFile, "%s", pszShutdownFile ? pszShutdownFile : "");
  std::snprintf(info->szPIDFile, sizeof info->szPIDFile, "%s", pszPIDFile ? pszPIDFile : "");
  if (!StartDetached(WatchShutdownRequests, info)) {
    xERR(__FILE__, __LINE__, "Cannot start the shutdown watcher (%d)\n", errno);
    // Freed only because no watcher started; once one runs, the record belongs to the threads.
    VyFree(info);
  }
}

std::uint32_t CheckShutdownRequest(const char* szFile, std::uint32_t* pulPeriod) {
  const std::string path = InProgramDir(szFile ? szFile : "");
  if (Debug()) xDBG(1, __FILE__, __LINE__, "CheckShutdownRequest(%s) START\n", path.c_str());
  // There is no time limit: the call looks once a second until the file appears, so it belongs on
  // a thread of its own.
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (Debug()) xDBG(1, __FILE__, __LINE__, "Shutdown File(%s) is found...\n", path.c_str());

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The file stays in place on this path, and the next call finds the same request again.
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  // Ten characters hold the largest 32-bit number, 4294967295, and the eleventh byte is the
  // terminator.
  char text[11] = {};
  ssize_t n = ::read(fd, text, 10);
  ::close(fd);
  text[n > 0 ? n : 0] = '\0';
  ::unlink(path.c_str());

  // Only the first letter counts, so "i" and "infinite" mean the same. The file has been removed
  // by now, so the next call waits for a new request.
  if (text[0] == 'i') {
    *pulPeriod = QZ_SHUTDOWN_INFINITE;
    std::printf("infinite\n");
    std::fflush(stdout);
  } else {
    // Text that is no number, or an empty file, gives 0 minutes. Values from QZ_SHUTDOWN_INFINITE
    // up are held one below it, so that digits alone cannot ask for an endless wait.
    const unsigned long minutes = std::strtoul(text, nullptr, 10);
    *pulPeriod = minutes >= QZ_SHUTDOWN_INFINITE ? QZ_SHUTDOWN_INFINITE - 1 : static_cast<std::uint32_t>(minutes);
    if (Debug()) xDBG(1, __FILE__, __LINE__, "Period = %lu minute(s)\n", static_cast<unsigned long>(*pulPeriod));
  }
  return 0;
}

int KillProcess(ULONG ulPID) {
  // 0, 1 and ids that turn negative as pid_t address groups or init.
  if (ulPID <= 1 || ulPID > static_cast<ULONG>(INT_MAX)) return -1;
  // SIGKILL cannot be caught, so the target gets no chance to clean up or flush.
  const int rc = ::kill(static_cast<pid_t>(ulPID), SIGKILL);
  if (Debug()) {
    if (rc == 0)
      xDBG(1, __FILE__, __LINE__, "Kill process succeed\n");
    else
      xDBG(1, __FILE__, __LINE__, "Kill process failed, but continue\n");
  }
  return rc;
}

int KillAllProcesses(const char* pszPIDFile) {
  const std::string path = ResolvePIDFile(pszPIDFile);
  const std::string daemon = DaemonOfPIDFile(path);
  unsigned long lock = 0;
  // The same lock as in WritePIDLock keeps entries from being appended while the list is read. A
  // lock that cannot be had does not stop the killing.
  const bool locked = fnLock(&lock, path.c_str(), QZ_WRITELOCK) == 0;

  int result = 0;
  bool killSelf = false;
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    if (Debug()) xDBG(1, __FILE__, __LINE__, "Cannot open file(%s), but ignore error\n", path.c_str());
  } else {
    struct stat st;
    // If the file time cannot be had it counts as 0; other processes then look newer than the list
    // and are left alone.
    const long long fileTime = ::fstat(::fileno(f), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      // Entries are padded on the left, and strtoll skips the blanks. A line without a number
      // gives 0 and is passed over, as is 1, the init process.
      const long long id = std::strtoll(line, nullptr, 10);
      if (id <= 1 || id > INT_MAX) continue;
      const pid_t pid = static_cast<pid_t>(id);
      if (pid == ::getpid()) {
        // This process ends last, or the rest would never be killed.
        killSelf = true;
        continue;
      }
      if (!IsListedProcess(pid, fileTime, daemon)) {
        xERR(__FILE__, __LINE__, "process of id(%d) is no longer the listed one, not killed\n", static_cast<int>(pid));
        continue;
      }
      // result holds the outcome of the last kill tried; an earlier failure shows only in the log.
      result = KillProcess(static_cast<ULONG>(pid));
      if (result != 0) xERR(__FILE__, __LINE__, "kill process of id(%d) is failed\n", static_cast<int>(pid));
    }
    std::fclose(f);
  }
  if (locked) fnUnLock(lock);
  if (pszPIDFile == nullptr) ::unlink(path.c_str());
  if (Debug()) xDBG(1, __FILE__, __LINE__, "KillAllProcesses() END = %d\n", result);
  // The lock, the list and the log are finished first, because nothing runs after a process has
  // killed itself. Buffered output is flushed for the same reason.
  if (killSelf) {
    std::fflush(stdout);
    result = KillProcess(static_cast<ULONG>(::getpid()));
  }
  return result;
}

std::uint32_t WritePID(const char* pszPIDFile) {
  // The old file is unlinked so that open makes a new one with its own mode and does not write
  // through a link left under that name.
  const std::string path = InProgramDir(pszPIDFile ? pszPIDFile : "");
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return QZ_CANNOT_CREATE_FILE;
  char text[32];
  // Padded to ten characters, the width ReadPIDByFileName reads: PID 1234 is stored as six blanks
  // and four digits.
  const int n = std::snprintf(text, sizeof text, "%10u", static_cast<unsigned>(::getpid()));
  const bool ok = QZWriteFull(fd, text, static_cast<std::size_t>(n));
  ::close(fd);
  return ok ? 0u : std::uint32_t{QZ_CANNOT_WRITE_FILE};
}

std::uint32_t WritePIDLock(const char* pszPIDFile, ULONG ulPID) {
  const std::string path = ResolvePIDFile(pszPIDFile);
  unsigned long lock = 0;
  const bool locked = fnLock(&lock, path.c_str(), QZ_WRITELOCK) == 0;
  std::uint32_t rc = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    rc = QZ_CANNOT_CREATE_FILE;
    xERR(__FILE__, __LINE__, "Cannot create file(%s) = %d\n", path.c_str(), static_cast<int>(rc));
  } else {
    char text[32];
    // An entry is ten characters and a newline, so processes share the list one per line.
    // ReadPIDByFileName takes ten characters and therefore sees the first entry only.
    const int n = std::snprintf(text, sizeof text, "%10lu\n", ulPID);
    if (::write(fd, text, static_cast<std::size_t>(n)) != n) {
      rc = QZ_CANNOT_WRITE_FILE;
      xERR(__FILE__, __LINE__, "Cannot write file(%s) = %d\n", path.c_str(), static_cast<int>(rc));
    }
    ::close(fd);
  }
  if (locked) fnUnLock(lock);
  return rc;
}

std::uint32_t ReadPIDByFileName(const char* pszPIDFile, ULONG* pulPID) {
  struct stat st;
  // The name is used as given and not looked up in the program directory, so callers pass a full
  // path.
  if (pszPIDFile == nullptr || ::stat(pszPIDFile, &st) != 0) return QZ_NO_SUCH_FILE;
  int fd = ::open(pszPIDFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QZ_CANNOT_READ_FILE;
  char text[11] = {};
  const ssize_t n = ::read(fd, text, 10);
  ::close(fd);
  text[n > 0 ? n : 0] = '\0';
  // A PID shorter than ten characters may be followed by a newline and more text, which is cut off
  // here. Content that is no number gives PID 0 with result 0, so callers have to check the value
  // as well.
  if (char* nl = std::strchr(text, '\n')) *nl = '\0';
  *pulPID = std::strtoul(text, nullptr, 10);
  return 0;
}

void EndDaemonForGood(const char* pszPIDFile, int status) {
  // Neither _exit nor SIGKILL flushes stdio, so all streams are written out first.
  std::fflush(nullptr);
  const pid_t group = getpgrp();
  // A daemon detached into a session of its own (start_deamon): its group
  // is the daemon, watchdog and workers, and nothing else.
  const bool ownSession = group > 1 && getsid(0) == group;
  // The PID file goes only when the process it names belongs to this group; a file that names a
  // process of another group stays.
  if (ownSession && pszPIDFile != nullptr && *pszPIDFile != '\0') {
    const std::string path = InProgramDir(pszPIDFile);
    ULONG named = 0;
    if (ReadPIDByFileName(path.c_str(), &named) == 0 && named > 0 &&
        getpgid(static_cast<pid_t>(named)) == group) {
      ::unlink(path.c_str());
    }
  }
  // PID 0 addresses the whole process group, this process included, so _exit is reached only
  // outside a session of its own. There the group may hold strangers, such as the shell that
  // started the program, and they are spared.
  if (ownSession) ::kill(0, SIGKILL);
  _exit(status);
}

// Turns a waitpid status into words: exit(3) gives "exited with status 3", and a segmentation
// fault with a dump gives "killed by signal 11 (SIGSEGV), core dumped". A signal without a known
// abbreviation is given by number alone.
std::string QZWaitStatusText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    std::string text = "killed by signal " + std::to_string(sig);
    if (name != nullptr) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(status)) text += ", core dumped";
    return text;
  }
  return "ended with wait status " + std::to_string(status);
}

void LogWorkerEnd(const char* lpszModuleName, pid_t pid, const int* status) {
  const std::string how = status != nullptr ? QZWaitStatusText(*status) : "its status is unknown";
  const char* module = lpszModuleName != nullptr ? lpszModuleName : "";
  // Exit status 0 is logged as information; another status, a signal or an unknown end is an
  // error. The watchdog goes on the same way after each.
  if (status != nullptr && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    xINFO(__FILE__, __LINE__, "%s worker (process %d) ended: %s; the watchdog starts a new one\n", module,
          static_cast<int>(pid), how.c_str());
  } else {
    xERR(__FILE__, __LINE__, "%s worker (process %d) ended: %s; the watchdog starts a new one\n", module,
         static_cast<int>(pid), how.c_str());
  }
}

pid_t ForkWatchedWorker() {
  // The daemon's disposition, as it was before the first worker.
  static struct sigaction daemonAction;
  static bool saved = false;
  // Were SIGCHLD ignored, the kernel would reap workers itself and waitpid would find no status.
  // The default is therefore set before the first fork, and the old action is saved only that
  // once, since a second save would store the default in its place. Each worker gets the old
  // action back.
  if (!saved) {
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    sigaction(SIGCHLD, &dflt, &daemonAction);
    saved = true;
  }
  const pid_t pid = fork();
  if (pid == 0) sigaction(SIGCHLD, &daemonAction, nullptr);
  return pid;
}

void RunRestartWatchdog(const char* lpszModuleName, const std::function<void()>& onRestart) {
  const pid_t watchdog = getpid();
  for (;;) {
    // A fork copies unflushed stdio buffers, and both processes would then write the same text.
    std::fflush(nullptr);
    const pid_t pid = ForkWatchedWorker();
    if (pid == 0) {
      // Has the kernel kill the worker when the watchdog dies. If it died before this call no
      // signal would come, so the parent is compared with the PID taken before the fork.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != watchdog) _exit(1);
      return;
    }
    // A failed fork gives -1 and skips the wait; the loop then pauses and tries again.
    if (pid > 0) {
      int status = 0;
      pid_t got;
      // A signal may interrupt the wait without the worker having ended, so it is repeated;
      // another error is logged as an unknown status.
      while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      LogWorkerEnd(lpszModuleName, pid, got == pid ? &status : nullptr);
    }
    // Limits a worker that dies at once to about one restart a second.
    sleep(1);
    SaveRestartLog(lpszModuleName);
    // Runs in the watchdog before the next fork, so the next worker inherits whatever it changes
    // in memory. An empty function is skipped.
    if (onRestart) onRestart();
  }
}
