// PID files, the busy-thread count and graceful shutdown of the daemons.
//
// The shutdown tool drops a request file ("qzserd.shutdown",
// "qzqueuex.shutdown", "qzschd.shutdown") into the program directory holding
// "infinite" or a grace period in minutes ("%10lu"). The daemon's watcher
// thread polls for it once a second, deletes it, raises the shutdown flag so
// that the service loops take no new work, waits until no request thread is
// busy or the grace period has passed, and then kills the processes listed in
// the daemon's PID file (which ends the daemon).
//
// Files, in the program directory unless a path is given:
//   PID file ("qzserd.pid", ...)  the process id as "%10u", exactly 10 bytes
//   PID list (default "all.pid")  one "%10lu\n" line per process, appended
//                                 under the list's exclusive named lock
//
// Kills are sent only to processes that are still the ones listed: a process
// that started after the PID file was last written is a later process that
// reused the id, and a PID file named after a program ("qzserd.pid") only
// names processes of that program.
//
// Graceful shutdown is switched by server.ini [SYSTEM] USE_GRACEFULSHUTDOWN
// (default TRUE); when off there is no watcher, no flag and no counting.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <functional>
#include <string>

#include "common/runtime/qztypes.h"

// Grace period meaning "wait for the busy threads however long it takes".
constexpr std::uint32_t QZ_SHUTDOWN_INFINITE = 0xFFFFFFFFu;

typedef struct _QZSHUTDOWNINFO {
  // Minutes as read from the request file; turned into seconds by the
  // processing thread. QZ_SHUTDOWN_INFINITE for "infinite".
  std::uint32_t ulPeriod;
  char szShutdownFile[257];  // relative to the program directory
  char szPIDFile[257];
} QZSHUTDOWNINFO, *LPQZSHUTDOWNINFO;

// 1 when USE_GRACEFULSHUTDOWN is "TRUE" in any case; read once and kept.
int UseGracefulShutdown();
// The shutdown flag (raised once a request was read, never lowered); always 0
// when graceful shutdown is off.
int GetShutdownFlag();

// Busy-thread count; the changes do nothing when graceful shutdown is off.
void IntializeCriticalSectionForThreadCount();
void InitalizeThreadCount();
int IncreaseThreadCount();
int DecreaseThreadCount();
void LockCriticalSectionForThreadCount();
void ReleaseCriticalSectionForThreadCount();
int GetThreadCount();

// Starts the detached watcher for this daemon's request file and PID file
// (names relative to the program directory). Nothing when graceful shutdown
// is off.
void CreateThreadForCheckingShutdownRequest(const char* pszShutdownFile, const char* pszPIDFile);
// Waits, checking once a second, for "<program dir>/<szFile>"; reads its
// period into *pulPeriod (QZ_SHUTDOWN_INFINITE for a text starting with
// 'i'), deletes it and returns 0. QZ_CANNOT_OPEN_FILE when the file exists
// but cannot be opened (it is left in place).
std::uint32_t CheckShutdownRequest(const char* szFile, std::uint32_t* pulPeriod);

// Kills the processes of a PID file or list, in file order (the calling
// process last when it is listed). A null or empty name means "all.pid" in
// the program directory, a name without '/' lies in the program directory;
// with a null name the list is deleted afterwards. Listed ids that are no
// longer the listed process are skipped. Returns the last kill's result (0
// also when nothing was killed).
int KillAllProcesses(const char* pszPIDFile);
// SIGKILL to one process id (above 1); the kill call's result, -1 for an id
// that cannot be a single process.
int KillProcess(ULONG ulPID);

// The start of a process in seconds since the epoch (/proc); -1 when no
// process has that id.
long long QZProcessStartTime(pid_t pid);
// The program name of a process as the kernel keeps it (at most 15
// characters); "" when there is none.
std::string QZProcessName(pid_t pid);

// Writes the calling process's id into "<program dir>/<name>" (an old file is
// removed first). QZ_CANNOT_CREATE_FILE, QZ_CANNOT_WRITE_FILE.
std::uint32_t WritePID(const char* pszPIDFile);
// Appends ulPID to a PID list (null or "" is "all.pid" in the program
// directory, a name without '/' lies there too) under its exclusive named
// lock. QZ_CANNOT_CREATE_FILE,
// QZ_CANNOT_WRITE_FILE.
std::uint32_t WritePIDLock(const char* pszPIDFile, ULONG ulPID);
// The number on the first line (at most 10 characters) of a PID file.
// QZ_NO_SUCH_FILE when it does not exist, QZ_CANNOT_READ_FILE when it
// cannot be opened.
std::uint32_t ReadPIDByFileName(const char* pszPIDFile, ULONG* pulPID);

// The daemons' watchdog: forks the worker and replaces it one second after
// it ends, for ever; only the worker returns. The worker dies with the
// watchdog (SIGKILL on its parent's death), so ending the process named by
// the PID file ends the whole daemon. After each end of a worker the line
// of LogWorkerEnd and the runhistory.log line of lpszModuleName are
// written and onRestart runs (in the watchdog, before the next fork).
void RunRestartWatchdog(const char* lpszModuleName, const std::function<void()>& onRestart = {});

// How a process ended, from its wait status: "exited with status N", or
// "killed by signal N (SIGNAME)" (", core dumped" when it left a core).
std::string QZWaitStatusText(int status);
// A watchdog's log line on its worker that ended: "<module> worker
// (process <pid>) ended: <how>; the watchdog starts a new one", where how
// is QZWaitStatusText of *status, or "its status is unknown" without one.
// An error line, but for a worker that exited with status 0.
void LogWorkerEnd(const char* lpszModuleName, pid_t pid, const int* status);
// Forks a worker of a watchdog that learns how its workers end: SIGCHLD at
// its default action in the watchdog (an ignored SIGCHLD, as start_deamon
// leaves it, reaps a child before its status can be read), the daemon's
// own disposition back in the worker. fork's result.
pid_t ForkWatchedWorker();

// Ends the whole daemon from one of its processes, after a failure that a
// new worker would only meet again (its port is taken): when the process
// runs in the daemon's own session (start_deamon), the PID file (in the
// program directory, when it names a process of the daemon) is removed and
// every process of the daemon's group is killed, this one with them;
// otherwise this process alone ends with status.
[[noreturn]] void EndDaemonForGood(const char* pszPIDFile, int status);
