// The archiving thread: started when an archive database is configured, it
// runs an archiving pass whenever a poll falls inside the weekday's window.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/scheduler/archive_job.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"

namespace qzsched {

std::uint32_t uGetArchiveInterval(long* lplInterval) {
  char buf[128] = "";
  jzGetPrivateProfileString("qzschd", "SchedulerArchivePolling", "60", buf, sizeof buf, GetServerIniPath());
  const long v = std::atol(buf);
  *lplInterval = v > 0 ? v : 60;
  return 0;
}

void CreateThreadforProcessingArchiveData() {
  int use = 0;
  const std::uint32_t rc = GetUseArchiveDatabase(&use);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetUseArchiveDatabase() = %d\n", static_cast<int>(rc));
    return;
  }
  if (use == 0) {
    xINFO(__FILE__, __LINE__, "Use ArchivePipe = FALSE\n");
    xINFO(__FILE__, __LINE__, "Exiting CreateThreadforProcessingArchiveData() - without creating a thread.\n");
    return;
  }
  xINFO(__FILE__, __LINE__, "Use ArchivePipe = TRUE\n");
  std::thread([] { ProcessingArchiveDataThread(nullptr); }).detach();
}

void ProcessingArchiveDataThread(void* /*lpArg*/) {
  SleepSeconds(JobStartDelay(10));
  long interval = 60;
  uGetArchiveInterval(&interval);
  unsigned long polls = 0;
  for (;;) {
    if (GetShutdownFlag() != 0) {
      SleepSeconds(interval);
      continue;
    }
    // The duration is measured on the monotonic clock: a pass that waits
    // on the databases counts as fully as one that computes.
    long used = 0;
    if (IsArchivingTime() != 0) {
      const auto start = std::chrono::steady_clock::now();
      try {
        std::string svrID;
        if (HousekeepingServerID(&svrID)) ProcessArchive(svrID.c_str());
      } catch (...) {
        xERR(__FILE__, __LINE__, "ProcessArchive(): unhandled exception\n");
      }
      used = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    }
    const long wait = interval - used;
    ++polls;
    if (GetDebugFlag("_DEBUG_QZENG")) {
      xDBG(1, __FILE__, __LINE__,
           "Processing Archive[%lu]: Elapsed time to archive = %d sec. so will wait %d sec. for next archive.\n", polls,
           static_cast<int>(used), static_cast<int>(wait > 0 ? wait : 0));
    }
    SleepSeconds(wait);
  }
}

}  // namespace qzsched
