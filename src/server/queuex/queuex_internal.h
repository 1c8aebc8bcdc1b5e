// What the parts of the qzqueuex worker process share: its settings, the
// worker-slot table the monitor watches, and the set-up of the queue modes.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/support/server_info.h"

namespace qzqueuex {

// The four queue modes (server.ini [QUEUE] QueueMode, [Queue] UseQueueDB).
enum class EMode { kClassicFiles, kClassicRows, kNewFiles, kNewRows };

// Settings of one worker process, read once at its start.
struct Settings {
  std::string queueID = "0";        // [Queue] QueueID
  EMode mode = EMode::kClassicFiles;
  ULONG priorityCount = 3;          // [Queue] LocalQueuePriorityCount (2 in the row modes)
  std::vector<ULONG> threadCounts;  // [Queue] LocalQueueThreadCnt<i>
  ULONG readBufSize = 1000;         // [QUEUE] ReadBufSize (0 or empty: 1000)
  long checkInterval = 60;          // [Queue] LocalQueueCheckInterval (0: 1)
  long maxWaitingTime = 600;        // [Queue] LocalQueueMaxWaitingTime (0 or less: 600)
  ULONG maxTries = 3;               // [Queue] LocalQueueMaxTries (0: 3): runs an interrupted job is given
};

// Reads server.ini (every replaced value gets one log line).
Settings ReadSettings();
const char* ModeName(EMode mode);

// One worker's slot: its current job (start time 0 when idle). Only the
// worker writes it; the monitor reads it.
struct VY_QSLOT {
  std::atomic<std::time_t> startTime{0};
  std::atomic<unsigned long> threadID{0};
  std::atomic<ULONG> ulProcID{0};
  std::atomic<ULONG> ulProcDefID{0};
};

// One priority: the hold flag (set only by the monitor, never cleared) and
// the slots of its workers.
struct VY_QTSTART {
  std::atomic<UWORD> uwHoldFlag{0};
  ULONG ulThreadCnt = 0;
  std::unique_ptr<VY_QSLOT[]> lpQslot;
};

// The process's slot table, made once before the monitor and the priority
// threads start and never resized.
class CSlotTable {
 public:
  void Make(const std::vector<ULONG>& threadCounts);
  ULONG Count() const { return static_cast<ULONG>(m_entries.size()); }
  VY_QTSTART& At(ULONG priority) { return *m_entries[priority]; }

 private:
  std::vector<std::unique_ptr<VY_QTSTART>> m_entries;
};
CSlotTable& Slots();

// A worker about to take a job waits while the monitor holds its priority.
void WaitWhileHeld(ULONG priority, ULONG slot, bool newMode);
void FillSlot(ULONG priority, ULONG slot, ULONG procID, ULONG procDefID);
void ClearSlot(ULONG priority, ULONG slot);

// The process-wide values of the worker process.
struct Context {
  SERVERINFO me{};        // this server's record
  std::string serverID;   // its id, without trailing blanks
  std::string host;       // this host's name (claims name it)
  ULONG pid = 0;          // this process
  std::string queuePath;  // server.ini [SERVER] QUEUE
  Settings settings;
};
Context& Ctx();

// The directory of priority i: "<queue path>/<server id>/<queue id>/p<i>".
std::string PriorityDir(ULONG priority);
// Whether the debug switch "_DEBUG_QZQUEUEX" is on (read again by the
// monitor at each check).
bool Debug();
void RefreshDebug();
// Elapsed-time text "%3d.%06d" ("over 999", "under 0").
std::string Elapsed(const struct timeval& from, const struct timeval& to);

// The modes' top functions and the monitor thread (each runs until the
// process ends; a top function returns only after a set-up failure, with
// its code): the classic modes, over the files or the tables as the
// settings say; the new directory mode; the new table mode. Each starts
// the priority threads of its mode (RunDirectoryQueue and RunTableQueue,
// classic or new).
std::uint32_t DoLocalQueueProcess();
std::uint32_t DoNewLocalQueueProcess();
std::uint32_t DoNewLocalQueueProcessByDB();
std::uint32_t RunDirectoryQueue(bool newMode);
std::uint32_t RunTableQueue(bool newMode);
void MonitorQueueThread();

// Before the mode starts: files a worker process that no longer runs left
// in the "error" directories while running them are put back to run again
// (or, once tried the limit's number of times, left there as failures with
// a queue-error-log row of 1299); row claims of such processes are freed
// (82104, 82106).
void RecoverInterruptedFiles();
void RecoverInterruptedRows();

// Whether a process of this host that held a claim still runs as qzqueuex.
bool ClaimerRuns(ULONG pid);

// The test-build stop point before a job runs.
void StopBeforeJob();
// With thread logs on ([System] THREAD_LOG_DIR), the job's first line in
// the thread's live log (the file the monitor's report names); the engine
// service removes the log after a run that succeeded.
void NoteJobInLiveLog(const char* pszJob);

}  // namespace qzqueuex
