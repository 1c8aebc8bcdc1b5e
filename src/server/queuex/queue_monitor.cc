// The stuck-worker monitor: a job running longer than [Queue]
// LocalQueueMaxWaitingTime is reported, every priority is held so that no
// worker takes a further job, the other running jobs get a bounded time to
// finish, and the worker process ends; the watchdog starts a fresh one a
// second later, which runs the interrupted job again (or, after the
// configured number of tries, records it as failed).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "server/queuex/queuex_internal.h"
#include "server/support/qzlog.h"

namespace qzqueuex {

namespace {

constexpr long kHoldStep = 30;

// The seconds between two looks at the other running jobs while every
// priority is held. The test build (fault injection compiled in) takes
// them from QZ_TEST_QUEUE_HOLD_STEP_SECONDS when set (1 to 30), so that a
// test of the hold does not wait out 30 seconds after the last job ended;
// other builds keep the fixed step.
long HoldStep() {
#ifdef QZ_FAULT_INJECTION
  static const long step = [] {
    const char* env = std::getenv("QZ_TEST_QUEUE_HOLD_STEP_SECONDS");
    if (env == nullptr || *env == '\0') return kHoldStep;
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    return (end != nullptr && *end == '\0' && v >= 1 && v <= kHoldStep) ? v : kHoldStep;
  }();
  return step;
#else
  return kHoldStep;
#endif
}

struct Stuck {
  bool found = false;
  ULONG priority = 0, slot = 0;
};

Stuck FindStuck(long maxWaiting) {
  Stuck s;
  const std::time_t now = std::time(nullptr);
  for (ULONG p = 0; p < Slots().Count(); ++p) {
    VY_QTSTART& e = Slots().At(p);
    for (ULONG i = 0; i < e.ulThreadCnt; ++i) {
      const std::time_t start = e.lpQslot[i].startTime.load();
      if (Debug()) {
        xDBG(1, __FILE__, __LINE__, "g_lpQTStart[%lu].lpQslot[%lu].starttime = %d\n", static_cast<unsigned long>(p),
             static_cast<unsigned long>(i), static_cast<int>(start));
      }
      if (start == 0 || now - start <= maxWaiting) continue;
      const int running = static_cast<int>(now - start);
      const ULONG procID = e.lpQslot[i].ulProcID.load(), defID = e.lpQslot[i].ulProcDefID.load();
      const unsigned long pid = static_cast<unsigned long>(getpid()), thread = e.lpQslot[i].threadID.load();
      if (procID != 0) {
        xINFO(__FILE__, __LINE__,
              "Found a thread that's been suspended for %d seconds. This thread was handling process id %lu. Please "
              "refer to Engine%lu_%lu.log file for detail log.\n",
              running, static_cast<unsigned long>(procID), pid, thread);
      } else if (defID != 0) {
        xINFO(__FILE__, __LINE__,
              "Found a thread that's been suspended for %d seconds. This thread was handling process definition id "
              "%lu. Please refer to Engine%lu_%lu.log file for detail log.\n",
              running, static_cast<unsigned long>(defID), pid, thread);
      } else {
        xINFO(__FILE__, __LINE__,
              "Found a thread that's been suspended for %d seconds. Please refer to Engine%lu_%lu.log file for "
              "detail log.\n",
              running, pid, thread);
      }
      s.found = true;
      s.priority = p;
      s.slot = i;
      return s;
    }
  }
  return s;
}

}  // namespace

void MonitorQueueThread() {
  const long interval = Ctx().settings.checkInterval;
  const long maxWaiting = Ctx().settings.maxWaitingTime;
  Stuck stuck;
  while (!stuck.found) {
    RefreshDebug();
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    if (Debug()) {
      xDBG(1, __FILE__, __LINE__, "Checking whether a thread has been suspended for over %d seconds.\n",
           static_cast<int>(maxWaiting));
    }
    stuck = FindStuck(maxWaiting);
    if (!stuck.found && Debug()) xDBG(1, __FILE__, __LINE__, "There is no such thread that's been suspended.\n");
  }
  const long holdStep = HoldStep();
  long remaining = maxWaiting + 100;
  unsigned long retries = 0;
  xINFO(__FILE__, __LINE__, "Sending a command to suspend the running threads.\n");
  for (ULONG p = 0; p < Slots().Count(); ++p) Slots().At(p).uwHoldFlag = 1;
  bool running = true;
  while (remaining > 0 && running) {
    running = false;
    for (ULONG p = 0; p < Slots().Count() && remaining > 0; ++p) {
      VY_QTSTART& e = Slots().At(p);
      for (ULONG i = 0; i < e.ulThreadCnt; ++i) {
        if (p == stuck.priority && i == stuck.slot) continue;
        const std::time_t start = e.lpQslot[i].startTime.load();
        if (start == 0) continue;
        running = true;
        xINFO(__FILE__, __LINE__, "g_lpQTStart[%lu].lpQslot[%lu].startTime = %d\n", static_cast<unsigned long>(p),
              static_cast<unsigned long>(i), static_cast<int>(start));
        xINFO(__FILE__, __LINE__, "There is a running thread. I will sleep for %d seconds. [%lu]\n",
              static_cast<int>(holdStep), retries);
        ++retries;
        remaining -= holdStep;
        std::this_thread::sleep_for(std::chrono::seconds(holdStep));
        break;
      }
    }
  }
  if (remaining > 0) {
    xINFO(__FILE__, __LINE__,
          "There is no such running thread right now, so I'm going to restart the worker process.\n");
  } else {
    xINFO(__FILE__, __LINE__,
          "I have slept for %d seconds.\nEven though there is a running thread, I'm going to restart the worker "
          "process.\n",
          static_cast<int>(holdStep * static_cast<long>(retries)));
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qzqueuex
