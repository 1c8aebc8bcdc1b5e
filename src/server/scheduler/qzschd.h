// The scheduler daemon qzschd: command line, the probe of the database
// adapter, detaching and the restart watchdog, the worker's start (job
// threads, restart mail) and its deadline polling loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

namespace qzsched {

inline constexpr const char* kQzschdVersion = "12.4.0.0002.00";
inline constexpr const char* kQzschdPIDFile = "qzschd.pid";
inline constexpr const char* kQzschdShutdownFile = "qzschd.shutdown";
inline constexpr const char* kQzschdDebugSwitch = "_DEBUG_QZSCHD";
inline constexpr const char* kQzschdUsage = "Usage : qzschd [-d | -w | -x] -s <serverport>\n";

// Run modes.
inline constexpr UWORD kModeDaemon = 100;      // watchdog and worker (default)
inline constexpr UWORD kModeWorker = 101;      // jobs in the foreground
inline constexpr UWORD kModeProbeOnly = 102;   // ends after the database probe
inline constexpr UWORD kModeManualWorker = 103;

// The result of the command line: the mode and the server port (0 when
// not given).
struct SchdArgs {
  UWORD mode = kModeDaemon;
  UWORD serverPort = 0;
};

// Parses argv[1..argc-1] from left to right (a later mode switch wins).
// 0 on success; otherwise the exit status after printing why: "Unknown
// mode: %s\n" for an unknown switch, the usage line for "-s" without a port
// (both 1). Arguments not beginning with '-' are ignored.
int checkParam(int argc, char** argv, SchdArgs* lpArgs);

// [qzschd] SchedulerPolling in seconds (default 60; values below 1 give 1).
std::uint32_t uGetInterval(long* lplInterval);

// Opens one database session and closes it: up to six tries five seconds
// apart (the pause from [qzschd] ProbeRetrySeconds for tests). 0 or the
// last try's code.
std::uint32_t ProbeDatabase();

// The names of the working-job markers left in the job directory, sorted.
std::vector<std::string> InterruptedJobs(const char* szJobDir);
// The restart mail listing the markers (nothing without markers or without
// [qzschd] AdminMailReceiver). 0, or the mail's code.
std::uint32_t SendRestartMail();

// The one place where the worker starts its job threads: the shutdown
// watcher, the stuck-worker monitor and the request-list clean-up (the
// archiving, scheduled LDAP, queue error log and id-table jobs join here).
void StartJobThreads();

// The whole program. Returns the exit status for the paths that end
// (version, usage, failed probe, probe-only mode); the worker never returns.
int QzschdMain(int argc, char** argv);

}  // namespace qzsched
