/*
 * Manages a fixed table of database sessions shared by worker threads. A grant first reserves a
 * number of sessions in the counters under gmutex and then picks the actual slots under
 * gmutexForConnState. The owner brackets its work with BeginSessionCall and EndSessionCall. The
 * watcher takes a timed-out session at once between calls, but during a call it only marks it and
 * requests a cancel, and EndSessionCall finishes the job. ReleaseConnection frees the slot first,
 * then raises the counter of available sessions and wakes the waiting grants.
 */
#include "server/dbadapter/oraconn.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzerror_move.h"
#include "common/runtime/qzhost.h"
#include "server/dbadapter/oraenv.h"
#include "server/dbadapter/oralogin.h"
#include "server/dbadapter/oratrans.h"

using qzora::Log;
using qzora::LogLevel;

GLOBALSERVERINFO g_GlobServerInfo;
DBCONNINFO* g_lpDBConnInfo = nullptr;

namespace {

std::mutex gmutex;               // pool lock: counters and waiting
// No function here takes this lock while it holds gmutex, or the other way round, so the two
// cannot block each other here. Neither is recursive.
std::mutex gmutexForConnState;   // session-state lock: bFree and owner fields
std::condition_variable gcond;   // signalled after every release

std::mutex g_stop_mutex;
std::condition_variable g_stop_cond;
// Guarded by g_stop_mutex. Nothing here sets it back to false, so a sleep that begins after the
// stop returns at once.
bool g_stop = false;

// The watcher looks only this often, so a session can outlive its timeout by about five seconds.
constexpr std::uint32_t kWatchIntervalSeconds = 5;
// Each unsuccessful pass ends with a sleep of one second, so the twentieth comes after about 19
// seconds of searching.
constexpr int kPassesBeforeWarning = 20;

std::string LocalTimeText(std::time_t t) {
  struct tm tmv;
  // localtime_r fills the caller's own buffer, so threads that log at the same time do not
  // overwrite each other's result.
  localtime_r(&t, &tmv);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions: 124 and 0 print as
  // 2024-01.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

void LogSlotTable() {
  for (std::uint32_t i = 0; i < g_GlobServerInfo.ulMaxDBConnection; ++i) {
    DBCONNINFO& s = g_lpDBConnInfo[i];
    // Locked for each row, so the table is not a picture of one moment, but grants and releases
    // can go on between rows.
    std::lock_guard<std::mutex> lock(gmutexForConnState);
    Log(LogLevel::kInfo, "[%u][%u]: Free[%d], Created[%s], LastAccess[%s], LastSQL[%s]", i, s.ulCallerThreadID,
        s.bFree ? 1 : 0, LocalTimeText(s.gThrdInfo.tCreatedTime).c_str(),
        LocalTimeText(s.gThrdInfo.tLastAccess).c_str(), s.pszLastSqlStmt.Text().c_str());
  }
}

// Rolls back and frees a slot that the caller has taken from its owner.
void ReclaimSlot(std::uint32_t index) {
  // The slot must arrive with its thread fields zeroed and bFree still false. Then its old owner
  // fails the ownership check and no grant can pick it while the rollback runs without a lock.
  DBCONNINFO& s = g_lpDBConnInfo[index];
  {
    std::lock_guard<std::mutex> lock(gmutexForConnState);
    s.ulCallerThreadID = 0;
  }
  // Done after the lock is dropped, because a rollback can take long and the calls below take the
  // same lock themselves.
  if (s.bStartedTrans) RDB_ProcessTransaction(&s, RDB_ROLLBACK_TRANSACTION);
  // A free slot keeps no record, not even that of the rollback.
  ClearLastSql(&s);
  ReleaseConnection(index);
}

// The index names a session slot of the pool.
bool InPool(std::uint32_t index) {
  return g_lpDBConnInfo != nullptr && index < g_GlobServerInfo.ulMaxDBConnection;
}

// The slot is the thread's and no call of it is under way (read under
// gmutexForConnState).
bool HeldOutsideACall(const DBCONNINFO& s, std::uint32_t threadId) {
  // Thread id 0 is ruled out because a slot being reclaimed has owner 0 while it is not yet free;
  // a caller passing 0 would otherwise match it.
  return !s.bFree && threadId != 0 && s.gThrdInfo.dwThreadId == threadId && !s.bInCall;
}

}  // namespace

// These four calls let other sources use the pool's locks. Each lock must be paired with its
// release by the same thread.
void LockCriticalSection() { gmutex.lock(); }
void ReleaseCriticalSection() { gmutex.unlock(); }
void LockCriticalSectionForConnState() { gmutexForConnState.lock(); }
void ReleaseCriticalSectionForConnState() { gmutexForConnState.unlock(); }
void WaitConditionVariable() {
  // The caller already holds gmutex, so the lock object adopts it instead of locking again.
  std::unique_lock<std::mutex> lock(gmutex, std::adopt_lock);
  // Waits without a condition and may wake for no reason, so the caller has to test its own
  // condition again in a loop.
  gcond.wait(lock);
  // Gives up the lock object without unlocking, so the caller still owns gmutex and its later
  // ReleaseCriticalSection matches.
  lock.release();
}
// Every waiting grant looks again: each needs a different number of sessions.
void SignalConditionVariable() { gcond.notify_all(); }

// On success indexList holds as many slot indexes as were requested. The call can block for long,
// first for the counters and then for usable slots.
std::uint32_t GetFreeConnection(const CONNREQUEST& req, std::uint32_t* indexList) {
  try {
    const std::uint32_t want = req.ulConnRequestCount;
    if (req.fDebug) {
      std::lock_guard<std::mutex> lock(gmutex);
      Log(LogLevel::kDebug,
          "caller_t=%u GetFreeConnection: requested=%u, spare=%u, thread=%u, CurThreadCnt=%u\n",
          req.ulCallerThreadID, want, req.ulSpareConnCount, req.dwMyThreadId, g_GlobServerInfo.ulCurThreadCnt);
    }
    {
      std::unique_lock<std::mutex> lock(gmutex);
      if (g_GlobServerInfo.ulCurThreadCnt >= g_GlobServerInfo.ulMaxThreadCnt) {
        Log(LogLevel::kError,
            "g_GlobServerInfo.ulCurThreadCnt(%d) + lpChannelParam->ulConnRequestCount(%d) >= "
            "g_GlobServerInfo.ulMaxThreadCnt(%d)",
            static_cast<int>(g_GlobServerInfo.ulCurThreadCnt), static_cast<int>(want),
            static_cast<int>(g_GlobServerInfo.ulMaxThreadCnt));
        Log(LogLevel::kError, "%d = %s\n", static_cast<int>(QZ_DB_NO_MORE_SERVICE), "QZ_DB_NO_MORE_SERVICE");
        return QZ_DB_NO_MORE_SERVICE;
      }
      // 64-bit sum: counts near the top of the range must not wrap.
      if (static_cast<std::uint64_t>(g_GlobServerInfo.ulMaxDBConnection) <
          static_cast<std::uint64_t>(want) + req.ulSpareConnCount) {
        Log(LogLevel::kError,
            "g_GlobServerInfo.ulMaxDBConnection(%d) < lpChannelParam->ulConnRequestCount(%d) + "
            "lpChannelParam->ulSpareConnCount(%d)",
            static_cast<int>(g_GlobServerInfo.ulMaxDBConnection), static_cast<int>(want),
            static_cast<int>(req.ulSpareConnCount));
        Log(LogLevel::kError, "%d = %s\n", static_cast<int>(QZ_DB_CANNOT_RESERVE_MORE_CONNECTION),
            "QZ_DB_CANNOT_RESERVE_MORE_CONNECTION");
        return QZ_DB_CANNOT_RESERVE_MORE_CONNECTION;
      }
      // Tested before any counter changes, so this refusal has nothing to undo.
      if (want == 0 || indexList == nullptr) {
        Log(LogLevel::kError, "%d = %s\n", static_cast<int>(QZ_INVALID_VALUE), QZErrorName(QZ_INVALID_VALUE));
        return QZ_INVALID_VALUE;
      }
      // Counts promised sessions, including those of grants that are still waiting, so every way
      // out of the wait without a session must take it back.
      g_GlobServerInfo.ulCurThreadCnt += want;
      // The spare sessions must be available but are not taken. With 2 wanted and 3 spare, 5
      // available sessions let the grant through and leave 3; with 4 it waits.
      const std::uint64_t need = static_cast<std::uint64_t>(want) + req.ulSpareConnCount;
      // A client that goes away while its grant waits stops counting
      // against the bound of promised sessions at once, not only when
      // sessions come free.
      while (!gcond.wait_for(lock, std::chrono::seconds(kGrantClientCheckSeconds),
                             [&] { return g_GlobServerInfo.ulAvailConnCount >= need; })) {
        // The callback is optional. It runs with gmutex held, so it must be quick and must not
        // take the pool lock itself.
        if (req.clientGone && req.clientGone()) {
          // Only the promise is returned; ulAvailConnCount was not lowered yet.
          g_GlobServerInfo.ulCurThreadCnt -= want;
          Log(LogLevel::kError, "caller_t=%u the client has gone while waiting for %u session(s)\n",
              req.ulCallerThreadID, want);
          return QZ_NET_PEER_CLOSED;
        }
      }
      // Lowered in the same lock hold that saw enough sessions, so two grants cannot count on the
      // same ones.
      g_GlobServerInfo.ulAvailConnCount -= want;
    }

    std::uint32_t found = 0;
    int passes = 0;
    // The counters have promised the sessions, but a free slot may still need a recovery, so the
    // search repeats instead of failing.
    while (found < want) {
      bool progress = true;
      while (found < want && progress) {
        // Stays false when a full sweep finds nothing. With 3 wanted and slots 0 and 2 free, two
        // sweeps take them, the third ends this loop, and the outer one sleeps before trying
        // again.
        progress = false;
        for (std::uint32_t i = 0; i < g_GlobServerInfo.ulMaxDBConnection; ++i) {
          DBCONNINFO& s = g_lpDBConnInfo[i];
          std::unique_lock<std::mutex> lock(gmutexForConnState);
          if (!s.bFree || s.gThrdInfo.hThread != 0) continue;
          // Cleared before the lost-connection test, so a slot that is set aside is out of the
          // reach of other grants too.
          s.bFree = false;
          if (QZIsLostConnection(static_cast<std::uint32_t>(s.errCode))) {
            // Not handed out: a recovery logs it in and returns it.
            lock.unlock();
            // exchange returns the old value, so of several callers only the one that found the
            // flag down starts a recovery.
            if (!s.bIsRetrying.exchange(true)) StartSetAsideRecovery(i);
            continue;
          }
          // What the previous user left in the slot must not reach the new owner: an old
          // bTransLost would make its statements be refused.
          s.errCode = 0;
          s.bTransLost = false;
          s.gThrdInfo.hThread = req.hMyThread;
          s.gThrdInfo.dwThreadId = req.dwMyThreadId;
          s.gThrdInfo.tCreatedTime = std::time(nullptr);
          // Starts the watcher's clock at the grant. With a zero here CheckBusySessions would pass
          // over the slot until its first message.
          s.gThrdInfo.tLastAccess = s.gThrdInfo.tCreatedTime;
          s.bInCall = false;
          s.bReclaimPending = false;
          indexList[found++] = i;
          progress = true;
          break;  // the next session is searched from slot 0 again
        }
      }
      if (found < want) {
        // Equality, not a lower bound, so a long wait prints the advice and the slot table once
        // per grant.
        if (++passes == kPassesBeforeWarning) {
          Log(LogLevel::kInfo,
              "All database connections are used. Please check the # of active database connections with your "
              "DBA.\n");
          Log(LogLevel::kInfo,
              "On Windows, for Corvane database adapter running in Windows Service mode, try increasing "
              "NUM_DB_CONNECTIONS in server.ini and restart it.\n");
          Log(LogLevel::kInfo,
              "On Windows, for OLE-DB or custom database adapter running in Windows Service mode, try "
              "re-registering the Windows service for each adapter with increased value of '-c' parameter.\n");
          Log(LogLevel::kInfo, "On UNIX, try increasing the value of '-c' parameter for qzoraexe services in "
                               "'startup'.\n");
          LogSlotTable();
        }
        // No lock is held during the sleep, so releases and recoveries can go on. The slots found
        // so far stay with this grant.
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    return 0;
  } catch (const std::exception&) {
    Log(LogLevel::kError, "Unhandled exception in GetFreeConnection() = %d\n",
        static_cast<int>(QZ_DB_ADAPTER_EXCEPTION));
    return QZ_DB_ADAPTER_EXCEPTION;
  }
}

std::uint32_t ReleaseConnection(std::uint32_t index, std::uint32_t callerThread, bool debug) {
  try {
    // An index outside the pool counts as already released and gives 0, not an error.
    if (!InPool(index)) return 0;
    DBCONNINFO& s = g_lpDBConnInfo[index];
    {
      std::lock_guard<std::mutex> lock(gmutexForConnState);
      // A second release must not raise ulAvailConnCount again, or grants would be promised
      // sessions that do not exist. The signal does no more than make waiting grants test their
      // condition.
      if (s.bFree) {
        SignalConditionVariable();
        return 0;
      }
    }
    // However the session comes back, the next client must not find a
    // session-level lock of this one's.
    ReleaseSessionLocks(&s);
    if (debug) {
      Log(LogLevel::kDebug, "caller_t=%d ReleaseConection(Before): ulIndex = %d, ulCurThreadCnt = %d\n",
          static_cast<int>(callerThread), static_cast<int>(index), static_cast<int>(g_GlobServerInfo.ulCurThreadCnt));
    }
    {
      std::lock_guard<std::mutex> lock(gmutexForConnState);
      // The slot becomes free before the counter goes up, so a grant admitted by the counter can
      // find it.
      s.bFree = true;
      s.bInCall = false;
      s.bReclaimPending = false;
      // Grants skip a slot whose thread handle is set, so a slot marked free but not cleared here
      // would not be handed out again.
      s.gThrdInfo = GLOBALTHREADINFO{};
    }
    {
      std::lock_guard<std::mutex> lock(gmutex);
      // One session moves from promised to available. The test keeps the unsigned count from
      // wrapping below zero.
      if (g_GlobServerInfo.ulCurThreadCnt != 0) {
        ++g_GlobServerInfo.ulAvailConnCount;
        --g_GlobServerInfo.ulCurThreadCnt;
      } else if (debug) {
        Log(LogLevel::kDebug, "caller_t=%d g_GlobServerInfo.ulCurThreadCnt is already 0.\n",
            static_cast<int>(callerThread));
      }
      if (debug) {
        Log(LogLevel::kDebug, "caller_t=%d ReleaseConection(After): ulIndex = %d, ulCurThreadCnt = %d\n",
            static_cast<int>(callerThread), static_cast<int>(index),
            static_cast<int>(g_GlobServerInfo.ulCurThreadCnt));
      }
    }
    // Signalled after gmutex is dropped, so a woken grant can take it right away.
    SignalConditionVariable();
    return 0;
  } catch (const std::exception&) {
    Log(LogLevel::kError, "Unhandled exception in ReleaseConnection() = %d\n",
        static_cast<int>(QZ_DB_ADAPTER_EXCEPTION));
    Log(LogLevel::kError, "%d = %s\n", static_cast<int>(QZ_ERROR_UNHANDLED_EXCEPTION),
        "QZ_ERROR_UNHANDLED_EXCEPTION");
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t BeginSessionCall(std::uint32_t index, std::uint32_t threadId) {
  if (!InPool(index)) return QZ_DB_SESSION_NOT_ALLOCATED;
  DBCONNINFO& s = g_lpDBConnInfo[index];
  std::lock_guard<std::mutex> lock(gmutexForConnState);
  // Test and mark happen in one lock hold; between them the watcher could otherwise take the
  // session from its owner.
  if (!HeldOutsideACall(s, threadId)) return QZ_DB_SESSION_NOT_ALLOCATED;
  s.bInCall = true;
  // Each message restarts the timeout, which therefore measures the time since the last message
  // began.
  s.gThrdInfo.tLastAccess = std::time(nullptr);
  return 0;
}

// Returns 0 when the owner still has the session. Any other result means it is no longer the
// owner's, and the caller must not touch or release it again.
std::uint32_t EndSessionCall(std::uint32_t index) {
  if (!InPool(index)) return QZ_DB_SESSION_NOT_ALLOCATED;
  DBCONNINFO& s = g_lpDBConnInfo[index];
  {
    std::lock_guard<std::mutex> lock(gmutexForConnState);
    s.bInCall = false;
    if (!s.bReclaimPending) return 0;
    // Timed out during the call: the session leaves its owner now.
    s.bReclaimPending = false;
    // Cleared in the same lock hold that ends the call, so the old owner cannot begin another one
    // before the rollback.
    s.gThrdInfo.hThread = 0;
    s.gThrdInfo.dwThreadId = 0;
  }
  Log(LogLevel::kError, "[%u] connection timed out during a call is closed now\n", index);
  ReclaimSlot(index);
  return QZ_DB_SESSION_NOT_ALLOCATED;
}

// Unlike ReleaseConnection, which asks for no owner, this refuses a slot that another thread holds
// or that is inside a call.
std::uint32_t ReleaseOwnConnection(std::uint32_t index, std::uint32_t threadId) {
  if (!InPool(index)) return QZ_DB_SESSION_NOT_ALLOCATED;
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(gmutexForConnState);
    held = HeldOutsideACall(g_lpDBConnInfo[index], threadId);
  }
  // Called after the lock is dropped, because ReleaseConnection takes the same lock.
  return held ? ReleaseConnection(index) : static_cast<std::uint32_t>(QZ_DB_SESSION_NOT_ALLOCATED);
}

std::uint32_t GetNumOfConnectionsInUse(const GLOBALSERVERINFO* counters, DBCONNINFO* sessions,
                                       std::uint32_t seconds) {
  if (counters == nullptr || sessions == nullptr) return 0;
  std::time_t now = std::time(nullptr);
  std::uint32_t n = 0;
  std::lock_guard<std::mutex> lock(gmutexForConnState);
  for (std::uint32_t i = 0; i < counters->ulMaxDBConnection; ++i) {
    const GLOBALTHREADINFO& t = sessions[i].gThrdInfo;
    // The bound is inclusive: with a last access at 100 and the time at 105, the session counts
    // for 5 seconds but not for 6. Passing 0 counts held sessions of whatever idle time.
    if (!sessions[i].bFree && t.tLastAccess > 0 && now - t.tLastAccess >= static_cast<std::time_t>(seconds)) ++n;
  }
  return n;
}

void PrintAllSessions(const GLOBALSERVERINFO* counters, DBCONNINFO* sessions) {
  if (counters == nullptr || sessions == nullptr) return;
  std::time_t now = std::time(nullptr);
  for (std::uint32_t i = 0; i < counters->ulMaxDBConnection; ++i) {
    DBCONNINFO& s = sessions[i];
    // Taken here for each slot, so the caller must not hold gmutexForConnState.
    std::lock_guard<std::mutex> lock(gmutexForConnState);
    if (s.bFree) continue;
    Log(LogLevel::kInfo, "connidx=%u query=[%s] elapsed=%lu secs\n", i,
        s.pszLastSqlStmt.value_or("NULL").c_str(),
        static_cast<unsigned long>(s.gThrdInfo.tLastAccess ? now - s.gThrdInfo.tLastAccess : 0));
  }
}

// One pass over the pool. Returns how many sessions it freed itself; those only marked during a
// call are not counted. A timeout of 0 turns the check off.
std::uint32_t CheckBusySessions(std::time_t now, std::uint32_t timeoutSeconds) {
  if (g_lpDBConnInfo == nullptr || timeoutSeconds == 0) return 0;
  std::uint32_t reclaimed = 0;
  for (std::uint32_t i = 0; i < g_GlobServerInfo.ulMaxDBConnection; ++i) {
    DBCONNINFO& s = g_lpDBConnInfo[i];
    std::uint32_t owner = 0;
    std::time_t last = 0;
    bool in_call = false;
    std::string last_sql;
    std::uint32_t caller = 0;
    {
      std::lock_guard<std::mutex> lock(gmutexForConnState);
      last = s.gThrdInfo.tLastAccess;
      // The idle time must exceed the timeout: at time 1000 with 120 seconds, a last access at 880
      // is left alone and one at 879 is acted on. Owner 0 means the slot is already being
      // reclaimed.
      if (s.bFree || last == 0 || s.gThrdInfo.dwThreadId == 0 ||
          last >= now - static_cast<std::time_t>(timeoutSeconds)) {
        continue;
      }
      owner = s.gThrdInfo.dwThreadId;
      in_call = s.bInCall;
      // Copied under the lock because the owner may replace the record while the lines below are
      // logged.
      last_sql = s.pszLastSqlStmt.value_or("");
      caller = s.ulCallerThreadID;
      if (in_call) {
        // Marked by an earlier pass, so the cancel request and the log lines are not repeated
        // every few seconds.
        if (s.bReclaimPending) continue;
        s.bReclaimPending = true;
      } else {
        // Taken from its owner before anything else is done with it: the
        // owner's next message fails the ownership check.
        s.gThrdInfo.hThread = 0;
        s.gThrdInfo.dwThreadId = 0;
      }
    }
    // The lock has to be dropped by now, since the count takes it again. Slot i is still included,
    // as its bFree is false.
    const std::uint32_t inUse = GetNumOfConnectionsInUse(&g_GlobServerInfo, g_lpDBConnInfo, 0);
    const std::uint32_t idle = GetNumOfConnectionsInUse(&g_GlobServerInfo, g_lpDBConnInfo, 5);
    const int suspended = static_cast<int>(now - last);
    Log(LogLevel::kError,
        "%d connection(s) in use, %d connection(s) running longer than 5 secs, closing a timed out connection %d\n",
        static_cast<int>(inUse), static_cast<int>(idle), static_cast<int>(i));
    Log(LogLevel::kInfo, "---- all active connections before closing connection %d ----\n", static_cast<int>(i));
    PrintAllSessions(&g_GlobServerInfo, g_lpDBConnInfo);
    Log(LogLevel::kInfo, "---- end ----\n");
    Log(LogLevel::kError,
        "[%d] connection will be aborted. It has been suspended for %d seconds. LastAccess=[%d] Current=[%d]\n",
        static_cast<int>(i), suspended, static_cast<int>(last), static_cast<int>(now));
    char secs[32];
    std::snprintf(secs, sizeof secs, "%3.3f", static_cast<double>(now - last));
    Log(LogLevel::kError, "thrid=%u caller_thrid=%u last_query=[%s] (timed out) => %s sec.\n", owner, caller,
        last_sql.c_str(), secs);
    if (qzora::DebugFlag("_DEBUG_QZORAMON")) {
      std::printf(
          "[%d] connection will be disconnected by force. It has been suspended for %d seconds. LastAccess=[%d] "
          "Current=[%d]\n",
          static_cast<int>(i), suspended, static_cast<int>(last), static_cast<int>(now));
      std::printf("%s %u %u SQL&Params => [%s], Elapsed Time(Killed) => %s sec.\n",
                  qzora::CurrentDateTimeEx().c_str(), owner, caller, last_sql.c_str(), secs);
      std::fflush(stdout);
    }
    if (in_call) {
      // The owner is inside the database call: stop the call; the owner
      // rolls back and returns the session when it comes back.
      s.session.RequestCancel();
      continue;
    }
    // Reached only for a slot outside a call, whose thread fields were zeroed above, as
    // ReclaimSlot needs.
    ReclaimSlot(i);
    ++reclaimed;
    Log(LogLevel::kInfo, "---- all active connections after closing connection %d ----\n", static_cast<int>(i));
    PrintAllSessions(&g_GlobServerInfo, g_lpDBConnInfo);
    Log(LogLevel::kInfo, "---- end ----\n");
  }
  return reclaimed;
}

void CheckBusyThrd() {
  // Read once when the thread starts, so a changed setting has no effect on a running watcher.
  // Without a setting it is 120 seconds; 0 ends the thread at once.
  const std::uint32_t timeout = qzora::GetSettingNumber("system", "MAX_SESSION_TIMEOUT", "120");
  if (qzora::DebugFlag("_DEBUG_QZORAEXE") || qzora::DebugFlag("_DEBUG_QZDBO") ||
      qzora::DebugFlag("_DEBUG_SQL_TIMEOUT")) {
    Log(LogLevel::kDebug, "0x%x thread is created... MAX_SESSION_TIMEOUT = %d\n", qzora::CurrentThreadId(),
        static_cast<int>(timeout));
  }
  if (timeout == 0) return;
  // Sleeps before the first check and leaves the loop as soon as the sleep reports a stop.
  while (PoolThreadSleep(kWatchIntervalSeconds)) {
    CheckBusySessions(std::time(nullptr), timeout);
  }
}

void StopPoolThreads() {
  std::lock_guard<std::mutex> lock(g_stop_mutex);
  // Set under the mutex, so a thread that has tested the flag but not yet begun to wait cannot
  // miss the notification.
  g_stop = true;
  g_stop_cond.notify_all();
}

bool PoolThreadsStopping() {
  std::lock_guard<std::mutex> lock(g_stop_mutex);
  return g_stop;
}

bool PoolThreadSleep(std::uint32_t seconds) {
  std::unique_lock<std::mutex> lock(g_stop_mutex);
  // wait_for gives the value of g_stop, so the negation makes true mean that the full time passed
  // and the thread should go on. A stop cuts the sleep short.
  return !g_stop_cond.wait_for(lock, std::chrono::seconds(seconds), [] { return g_stop; });
}

void LastSqlRecord::Set(const char* file, int line, std::string_view text, const std::string_view* params,
                        std::uint32_t callerThread) {
  clock_gettime(CLOCK_REALTIME, &when_);
  caller_ = callerThread;
  file_ = file != nullptr ? file : "";
  line_ = line;
  text_.assign(text);
  // Kept apart from the text so that an empty parameter list can be told from a statement recorded
  // without one.
  hasParams_ = params != nullptr;
  if (hasParams_) {
    params_.assign(*params);
  } else {
    params_.clear();
  }
  set_ = true;
}

std::string LastSqlRecord::Text() const {
  if (!set_) return {};
  char when[64] = {0};
  FormatDateTimeEx(when_, when);
  std::string rec = "caller_t=" + std::to_string(caller_) + " " + when + " query='" + text_ + "'";
  if (hasParams_) rec += " params='" + params_ + "'";
  rec += " source='" + std::string(file_) + "(" + std::to_string(line_) + ")'";
  return rec;
}

void RecordLastSql(const char* file, int line, DBCONNINFO* s, std::string_view text, const std::string_view* params,
                   std::uint32_t callerThread) {
  if (s == nullptr) return;
  // Readers such as PrintAllSessions look at the record under this lock, so they do not see one
  // that is half written.
  std::lock_guard<std::mutex> lock(gmutexForConnState);
  s->pszLastSqlStmt.Set(file, line, text, params, callerThread);
  s->ulCallerThreadID = callerThread;
}

void SetLastSql(const char* file, int line, DBCONNINFO* s, const char* text, std::uint32_t callerThread) {
  // A null text leaves the previous record in place instead of clearing it.
  if (text == nullptr) return;
  RecordLastSql(file, line, s, text, nullptr, callerThread);
}

void SetLastSqlWithParams(const char* file, int line, DBCONNINFO* s, const char* text, const char* params,
                          std::uint32_t callerThread) {
  // Null parameters also leave the old record untouched; a statement without parameters goes
  // through SetLastSql.
  if (text == nullptr || params == nullptr) return;
  const std::string_view p(params);
  RecordLastSql(file, line, s, text, &p, callerThread);
}

void ClearLastSql(DBCONNINFO* s) {
  if (s == nullptr) return;
  // Takes the lock itself, so it must not be called with gmutexForConnState held; ReclaimSlot
  // drops the lock first.
  std::lock_guard<std::mutex> lock(gmutexForConnState);
  s->pszLastSqlStmt.reset();
}
