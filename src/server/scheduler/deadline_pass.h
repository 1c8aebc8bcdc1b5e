// The scheduler's deadline pass: the due rows of this server, the overdue
// marks and absence flags, the worker threads that claim the rows one at a
// time, and the monitor that ends the worker process when a row hangs.
#pragma once

#include <cstdint>
#include <source_location>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/scheduler/deadline_action.h"

class CEData;
class CQZEng;
struct QZQueryID;

namespace qzsched {

// The deadline row the record set stands on (the columns of the due-row
// queries).
DeadlineRow ReadDeadlineRow(CEData* lpcRecords);

// The rows of a due-row query (this server's id, the server time twice)
// into *lpRows, in the engine's started unit of work: 0 with no row too, or
// the read's code (logged at the caller's file and line).
std::uint32_t ReadDueRows(CQZEng* lpcQZEng, const QZQueryID& query, std::vector<DeadlineRow>* lpRows,
                          std::source_location at = std::source_location::current());

// One pass: reads the due rows and runs them on up to server.ini [QZSCHD]
// ThreadCount (default 2) workers. Never returns once the monitor has
// stopped the workers. *lpulRows (may be null) gets the due rows read.
void ProcessDeadline(ULONG* lpulRows = nullptr);

// The pass on the engine object given (its server id and server time; the
// workers' engine objects are copies of it): the due rows into *lpRows,
// each run on a worker. 0, or the code of the reading (no row then runs).
std::uint32_t RunDeadlinePass(CQZEng* lpcPass, std::vector<DeadlineRow>* lpRows);

// Overdue marks (three procedures, each in its own transaction), the
// absence flags, then the due rows into *lpRows. A failure of the marks or
// of the flags is logged and the rows are still read. 0 or the read's code.
std::uint32_t uGetDeadlineData(CQZEng* lpcQZEng, std::vector<DeadlineRow>* lpRows);

// [QZSCHD] OverdueScanInitialInterval (30) and OverdueScanRunningInterval
// (7) in days, read once; a key present but empty gives 0.
std::uint32_t uGetOverdueScanInterval(long* lplInitial, long* lplRunning);

// One overdue procedure: table code 400 sp_set_proc_overdue, 405
// sp_set_act_overdue, 455 sp_set_witem_overdue, from szLowerBound to the
// server time. 0 or the procedure's code.
std::uint32_t uSetOverdueState(CQZEng* lpcQZEng, UWORD uwTableCode, const char* szLowerBound);

// The stuck-worker monitor: every [qzschd] ThreadCheckInterval seconds
// (60) it looks for a worker that has been on one row for more than
// ThreadMaxWaitingTime seconds (600, measured on a monotonic clock); then
// it stops the pool, waits up to that long for the other workers and ends
// the process with status 0. Never returns.
[[noreturn]] void MonitorSchdThread();

}  // namespace qzsched
