// The deadline pass of the scheduler: due rows, overdue marks, absence
// flags, worker threads and the stuck-worker monitor.
#include "server/scheduler/deadline_pass.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_command.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/outbox.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace qzsched {

namespace {

using qzeng::flow::Num;
using qzeng::flow::Str;

bool EngDebug() { return GetDebugFlag("_DEBUG_QZENG") != 0; }

// The text is cut to the 256 bytes of room. The default stands in only for a key that is absent,
// so a key with an empty value gives an empty text.
std::string IniText(const char* section, const char* key, const char* dflt, bool* present = nullptr) {
  return SchedulerIni(section, key, dflt, 256, present);
}

// Taken from the steady clock, so setting the system time neither makes a worker look stuck nor
// hides one that is. Only differences between two values have a meaning.
long Seconds() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The pool of one pass: the due rows (one copy, shared read-only by the
// workers) and the next row to claim. The monitor claims the rest through
// the same lock.
struct Pool {
  // Guards rows and next, not the rows themselves: workers read their claimed row without the
  // lock, which works because the vector stays unchanged until they are joined.
  std::mutex lock;
  // Borrowed from the caller of RunDeadlinePass and set only while a pass is running.
  const std::vector<DeadlineRow>* rows = nullptr;
  std::size_t next = 0;
};

Pool g_pool;
// Worker slots: the monotonic second a worker started its current row, 0
// while idle. Made once, on the first pass with due rows.
std::once_flag g_slotsOnce;
std::unique_ptr<std::atomic<long>[]> g_slots;
std::atomic<std::size_t> g_slotCount{0};
// Set to 1 by the monitor and never cleared; from then on workers and the pass park themselves
// until the process ends.
std::atomic<int> g_hold{0};

// The remembered lower bound of the overdue scan (empty before the first).
std::mutex g_boundLock;
// Holds the server time of the last pass whose three overdue marks all succeeded.
std::string g_overdueBound;

// Taking the index and advancing it under one lock gives each row to one worker only. False means
// that no pass is open or that its rows are used up.
bool ClaimRow(std::size_t* at) {
  std::lock_guard<std::mutex> guard(g_pool.lock);
  if (g_pool.rows == nullptr || g_pool.next >= g_pool.rows->size()) return false;
  *at = g_pool.next++;
  return true;
}

// Moves the index to the end, so the next ClaimRow fails in every worker; rows already claimed run
// on.
void ClaimAllRows() {
  std::lock_guard<std::mutex> guard(g_pool.lock);
  if (g_pool.rows != nullptr) g_pool.next = g_pool.rows->size();
}

[[noreturn]] void WaitForever() {
  for (;;) {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "I'm waiting...\n");
    std::this_thread::sleep_for(std::chrono::seconds(600));
  }
}

// Each worker has its own engine object, built from that of the pass, and takes rows until none is
// left. A slow row therefore holds up one worker while the others go on with the rest.
void ProcessDeadlineThread(CQZEng* pass, std::size_t slot) {
  CQZEng eng(pass);
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Start thread[%lu]\n", static_cast<ULONG>(slot));
  int done = 0;
  std::size_t at = 0;
  while (ClaimRow(&at)) {
    IncreaseThreadCount();
    // Stamped anew for each row, so the monitor measures the time on one row and not the worker's
    // whole run.
    g_slots[slot].store(Seconds());
    // An exception leaving a thread function would end the process. Catching it here also lets the
    // thread count be decreased and the next row be claimed.
    try {
      uProcessDeadlineOneByOne(&eng, (*g_pool.rows)[at]);
    } catch (...) {
      xERR(__FILE__, __LINE__, "uProcessDeadlineOneByOne(): unhandled exception\n");
    }
    ++done;
    DecreaseThreadCount();
    // The slot is cleared before parking, because the monitor waits until the other slots are 0. A
    // parked worker never returns, so the join in RunDeadlinePass does not return either and no
    // new pass begins.
    if (g_hold.load() != 0) {
      g_slots[slot].store(0);
      WaitForever();
    }
  }
  g_slots[slot].store(0);
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "This thread processed %d deadline record(s).\n", done);
}

// Text that does not start with a number gives 0, and so does a key that is present but empty; the
// default applies only to an absent key.
long IniLong(const char* section, const char* key, long dflt) {
  return std::atol(IniText(section, key, std::to_string(dflt).c_str()).c_str());
}

// The absence flags from the members' absence periods at the server time.
std::uint32_t SetAbsenceFlags(CQZEng* eng) {
  std::uint32_t rc = eng->BeginTrans(0, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::BeginTrans() = %d\n", static_cast<int>(rc));
    return rc;
  }
  ULONG changed = 0;
  const std::string t = eng->GetSvrTime();
  rc = qzeng::flow::Exec(eng, qzq::QUERY_SCHD_SET_ABSENCE_FLAGS, qzeng::flow::Params({t, t, t, t}), &changed);
  if (rc != 0) xERR(__FILE__, __LINE__, "lpcEDataMember->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
  // Called after a failed statement too, with its code, so the begun transaction is ended on both
  // paths. The statement's code takes precedence over that of the ending in the result.
  const std::uint32_t end = eng->EndTrans(rc, 0, 0);
  if (rc == 0 && end != 0) xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::EndTrans() = %d\n", static_cast<int>(end));
  if (rc == 0 && changed > 0 && EngDebug()) xDBG(1, __FILE__, __LINE__, "absence flags changed: %lu\n", changed);
  return rc != 0 ? rc : end;
}

// The start counts left behind by rows that no longer exist, in a
// transaction of their own; a failure is logged and the pass goes on.
void DropOrphanRunCounts(CQZEng* eng) {
  std::uint32_t rc = eng->BeginTrans(0, 0);
  ULONG dropped = 0;
  if (rc == 0) {
    rc = qzeng::flow::Exec(eng, qzq::QUERY_SCHD_DROP_ORPHAN_RUNS, qzeng::flow::Params({eng->GetSvrID()}), &dropped);
    rc = eng->EndTrans(rc, 0, 0);
  }
  // The count is reported only once the transaction has ended with 0, as before that the removal
  // is not certain.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DropOrphanRunCounts() = %d\n", static_cast<int>(rc));
  } else if (dropped > 0) {
    xINFO(__FILE__, __LINE__, "%lu start count(s) of deadline rows that no longer exist removed\n", dropped);
  }
}

// Columns are fetched by name, so a query feeding this must deliver every name used here, in
// whatever order.
DeadlineRow ReadRow(CEData* rs) {
  DeadlineRow r;
  r.svrID = Str(rs, "SvrID");
  r.procID = Num(rs, "ProcID");
  r.deadlineSeq = Num(rs, "DeadlineSeq");
  r.chkoutID = Num(rs, "ChkoutID");
  r.actSeq = Num(rs, "ActSeq");
  r.actAppSeq = Num(rs, "ActAppSeq");
  r.witemSeq = Num(rs, "WitemSeq");
  r.excptSeq = Num(rs, "ExcptSeq");
  r.deadlineType = qzeng::flow::Ch(rs, "DeadlineType");
  r.respType = qzeng::flow::Ch(rs, "RespType");
  r.startDTime = Str(rs, "StartDTime");
  r.nextDTime = Str(rs, "NextDTime");
  r.endDTime = Str(rs, "EndDTime");
  // The only signed number of the row, so it is converted from its text instead of going through
  // Num.
  r.deadline = std::atol(Str(rs, "Deadline").c_str());
  r.interval = Num(rs, "Interval");
  r.receiver = Str(rs, "Receiver");
  r.email = Str(rs, "Email");
  r.subject = Str(rs, "Subject");
  r.msg = Str(rs, "Msg");
  r.calMemberID = Str(rs, "CalMemberID");
  r.incValue = Num(rs, "IncValue");
  r.errNo = Str(rs, "ErrNo");
  r.failCount = Num(rs, "FailCount");
  return r;
}

}  // namespace

DeadlineRow ReadDeadlineRow(CEData* lpcRecords) { return ReadRow(lpcRecords); }

std::uint32_t ReadDueRows(CQZEng* lpcQZEng, const QZQueryID& query, std::vector<DeadlineRow>* lpRows,
                          std::source_location at) {
  CEData rs(lpcQZEng, "Deadline");
  std::uint32_t rc = rs.GetRecord(query, lpcQZEng->GetSvrID(), lpcQZEng->GetSvrTime(), lpcQZEng->GetSvrTime(), nullptr);
  // An empty result arrives as a code of its own; turning it into 0 lets a pass without due rows
  // count as a success.
  if (rc == QZ_DB_NO_RECORD) return 0;
  if (rc != 0) {
    xERR(at.file_name(), static_cast<int>(at.line()), "lpcEDataDeadline->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  const ULONG n = qzeng::flow::Rows(&rs);
  // Rows are appended and earlier ones kept, so a caller that wants only this query's rows must
  // clear the vector first.
  lpRows->reserve(lpRows->size() + n);
  for (ULONG i = 0; i < n; ++i) {
    rs.MoveToPos(i);
    lpRows->push_back(ReadRow(&rs));
  }
  return 0;
}

std::uint32_t uGetOverdueScanInterval(long* lplInitial, long* lplRunning) {
  static std::once_flag once;
  static long initial = 30, running = 7;
  // Read once per process, so a changed setting takes effect after a restart.
  std::call_once(once, [] {
    initial = IniLong("QZSCHD", "OverdueScanInitialInterval", 30);
    running = IniLong("QZSCHD", "OverdueScanRunningInterval", 7);
  });
  *lplInitial = initial;
  *lplRunning = running;
  return 0;
}

std::uint32_t uSetOverdueState(CQZEng* lpcQZEng, UWORD uwTableCode, const char* szLowerBound) {
  // Every code other than 400 and 405 selects the work item procedure; the code is not checked
  // further.
  const char* proc = uwTableCode == 400   ? "sp_set_proc_overdue"
                     : uwTableCode == 405 ? "sp_set_act_overdue"
                                          : "sp_set_witem_overdue";
  CDCommand cmd;
  cmd.PutRefActiveConnection(lpcQZEng);
  cmd.PutCommandText(proc);
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, lpcQZEng->GetSvrID()));
  cmd.Parameters->Append(cmd.CreateParameter("i_presvrdtime", qgDate, qgParamInput, 19, szLowerBound));
  cmd.Parameters->Append(cmd.CreateParameter("i_svrdtime", qgDate, qgParamInput, 19, lpcQZEng->GetSvrTime()));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

// Marks first, then flags and orphaned counts, and the due rows last, all between one Start and
// End. The marks have a transaction each, so a failure in one leaves the others in force.
std::uint32_t uGetDeadlineData(CQZEng* lpcQZEng, std::vector<DeadlineRow>* lpRows) {
  std::uint32_t rc = lpcQZEng->Start(0, 1, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::Start() = %d\n", static_cast<int>(rc));
    // The result of End is dropped here so that the caller gets the code of Start.
    lpcQZEng->End(rc, 0, 0, -1);
    return rc;
  }
  // Overdue window: from the remembered bound (30 days back on the first
  // pass, 7 on later ones) to the server time.
  long initial = 30, running = 7;
  uGetOverdueScanInterval(&initial, &running);
  char lower[24] = "";
  {
    std::lock_guard<std::mutex> guard(g_boundLock);
    std::snprintf(lower, sizeof lower, "%s", lpcQZEng->GetSvrTime());
    // The window is counted back from the present server time; the remembered bound only decides
    // which length applies. With the defaults, a server time of 2024/05/31 10:00:00 gives
    // 2024/05/01 10:00:00 at first and 2024/05/24 10:00:00 later.
    suTimeMinus(lower, (g_overdueBound.empty() ? initial : running) * 86400L);
  }
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Set the overdue state: '%s' ~ '%s'\n", lower, lpcQZEng->GetSvrTime());
  bool marked = true;
  for (UWORD code : {UWORD{400}, UWORD{405}, UWORD{455}}) {
    std::uint32_t r = lpcQZEng->BeginTrans(0, 0);
    if (r != 0) {
      xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::BeginTrans() = %d\n", static_cast<int>(r));
      marked = false;
      // No transaction was begun, so EndTrans must be skipped; the next table still gets its turn.
      continue;
    }
    r = uSetOverdueState(lpcQZEng, code, lower);
    if (r != 0) xERR(__FILE__, __LINE__, "uSetOverdueState() = %d\n", static_cast<int>(r));
    const std::uint32_t e = lpcQZEng->EndTrans(r, 0, 0);
    if (r == 0 && e != 0) xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::EndTrans() = %d\n", static_cast<int>(e));
    if (r != 0 || e != 0) marked = false;
  }
  // One failed mark keeps the old bound. If that happens on the first pass, the next one scans the
  // long initial window again.
  if (marked) {
    std::lock_guard<std::mutex> guard(g_boundLock);
    g_overdueBound = lpcQZEng->GetSvrTime();
  }
  // A failure of the marks or the flags is logged; the due rows still run.
  SetAbsenceFlags(lpcQZEng);
  DropOrphanRunCounts(lpcQZEng);

  rc = ReadDueRows(lpcQZEng, qzq::QUERY_SCHD_GET_DUE_DEADLINES, lpRows);
  // The code of End is the result, so the vector may already hold rows when it is not 0;
  // RunDeadlinePass then starts no worker.
  return lpcQZEng->End(rc, 0, 0, -1);
}

std::uint32_t RunDeadlinePass(CQZEng* lpcPass, std::vector<DeadlineRow>* lpRows) {
  lpRows->clear();
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Read deadline data ...\n");
  std::uint32_t rc = uGetDeadlineData(lpcPass, lpRows);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uGetDeadlineData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (lpRows->empty()) {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "There is no data.\n");
    return 0;
  }
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Deadline Processing ...\n");
  // The slots are made once and never resized, because the monitor reads them without a lock; a
  // changed ThreadCount needs a restart.
  std::call_once(g_slotsOnce, [] {
    long n = IniLong("QZSCHD", "ThreadCount", 2);
    // With 0 workers the pass still marks and reads, but runs no row.
    if (n < 0) n = 0;
    // The extra element keeps the array non-empty when ThreadCount is 0.
    g_slots.reset(new std::atomic<long>[static_cast<std::size_t>(n) + 1]);
    for (long i = 0; i <= n; ++i) g_slots[i].store(0);
    // Stored last, so that a monitor seeing a count above 0 finds the array already filled.
    g_slotCount.store(static_cast<std::size_t>(n));
  });
  // No more threads than rows: a ThreadCount of 4 with 3 due rows starts 3.
  const std::size_t workers = std::min(g_slotCount.load(), lpRows->size());
  {
    // The pool has to be open before the first thread starts, or that worker would find no rows
    // and end at once.
    std::lock_guard<std::mutex> guard(g_pool.lock);
    g_pool.rows = lpRows;
    g_pool.next = 0;
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    // Rows are claimed and not dealt out in advance, so the workers that did start also take the
    // share of one that could not be created.
    try {
      threads.emplace_back(ProcessDeadlineThread, lpcPass, i);
    } catch (const std::exception& e) {
      xERR(__FILE__, __LINE__, "pthread_create error (%s)...\n", e.what());
    }
  }
  // The workers use lpRows and lpcPass until they end, so both must outlive this join.
  for (std::thread& t : threads) t.join();
  {
    std::lock_guard<std::mutex> guard(g_pool.lock);
    // The vector belongs to the caller and may be gone after the return; with null here, a later
    // ClaimAllRows from the monitor does not touch it.
    g_pool.rows = nullptr;
    g_pool.next = 0;
  }
  return 0;
}

void ProcessDeadline(ULONG* lpulRows) {
  if (lpulRows != nullptr) *lpulRows = 0;
  uInitEngDBG();
  std::string svr;
  if (!HousekeepingServerID(&svr)) return;
  const VY_CONNDATA id = EngineIdentity(svr.c_str());
  CQZEng pass(&id);
  std::vector<DeadlineRow> rows;
  if (RunDeadlinePass(&pass, &rows) == 0 && lpulRows != nullptr) *lpulRows = static_cast<ULONG>(rows.size());
  // Catches the case in which the workers found the pool emptied and ended normally instead of
  // parking: the pass must still not go on while the monitor is ending the process.
  if (g_hold.load() != 0) WaitForever();
  // Posts to other servers that wait for a retry go out with every pass.
  qzeng::SweepOutbox(id, nullptr);
}

void MonitorSchdThread() {
  const long check = std::atoi(IniText("qzschd", "ThreadCheckInterval", "60").substr(0, 10).c_str());
  const long maxWait = std::atoi(IniText("qzschd", "ThreadMaxWaitingTime", "600").substr(0, 10).c_str());
  for (;;) {
    // At least one second, so that a setting of 0 or less does not turn the loop into a busy one.
    std::this_thread::sleep_for(std::chrono::seconds(check > 0 ? check : 1));
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Checking whether a thread has been suspended for over %ld seconds.\n",
         maxWait);
    // Read again in each round, since it stays 0 until the first pass with due rows; the search
    // below then finds nothing.
    const std::size_t n = g_slotCount.load();
    const long now = Seconds();
    std::size_t stuck = n;
    for (std::size_t i = 0; i < n; ++i) {
      // Loaded once, so the test for idle and the subtraction see the same value even if the
      // worker moves on. With the default of 600 a row counts as stuck from 601 seconds.
      const long start = g_slots[i].load();
      if (start != 0 && now - start > maxWait) {
        stuck = i;
        break;
      }
    }
    if (stuck == n) {
      if (EngDebug()) xDBG(1, __FILE__, __LINE__, "There is no such thread that's been suspended.\n");
      continue;
    }
    xINFO(__FILE__, __LINE__, "Found a thread that's been suspended for %ld seconds.\n",
          now - g_slots[stuck].load());
    xINFO(__FILE__, __LINE__, "Sending a command to suspend the running threads.\n");
    // The pool is emptied before the hold is set, so no worker can pick up a further row while the
    // monitor waits for the current ones.
    ClaimAllRows();
    g_hold.store(1);
    long left = maxWait;
    int retries = 0;
    while (left > 0) {
      bool busy = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (i != stuck && g_slots[i].load() != 0) busy = true;
      }
      if (!busy) break;
      xINFO(__FILE__, __LINE__, "There is a running thread. I will sleep for %d seconds. [%d]\n", 30, retries);
      ++retries;
      // The wait runs in steps of 30 seconds and may overshoot: 600 allows 20 sleeps, while 45
      // allows two, 60 seconds in all.
      left -= 30;
      std::this_thread::sleep_for(std::chrono::seconds(30));
    }
    // Time is left only when the loop ended because no other worker was busy.
    if (left > 0) {
      xINFO(__FILE__, __LINE__,
            "There is no such running thread right now, so I'm going to restart the worker process.\n");
    } else {
      xINFO(__FILE__, __LINE__,
            "I have slept for %d seconds.\nEven though there is a running thread, I'm going to restart the worker "
            "process.\n",
            30 * retries);
    }
    // _Exit runs no destructors or exit handlers, so it does not wait for the hung thread, but it
    // need not flush the streams either; that has to happen here.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace qzsched
