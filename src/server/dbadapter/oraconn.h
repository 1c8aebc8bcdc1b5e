// The adapter daemon's session pool: one record per database session, the
// pool counters and locks, granting sessions to DB channels, giving them
// back, the busy-session watcher and the per-session last-statement record.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "server/dbadapter/pgdb.h"

// Owner and times of a granted session.
struct GLOBALTHREADINFO {
  pthread_t hThread = 0;        // owning channel worker, 0 when free
  std::uint32_t dwThreadId = 0; // its thread id, compared on every message
  std::time_t tCreatedTime = 0; // when granted, 0 when free
  std::time_t tLastAccess = 0;  // the owner's last message, 0 when free
};

// The last statement a session ran, kept as its parts. Its record text
// "caller_t=<thread> <date time> query='<text>'[ params='<params>']
// source='<file>(<line>)'" is made only when something reads it (the busy
// watcher, the session lists), not at each statement; Set reuses the
// room of the texts before. Read and set under the session-state lock.
class LastSqlRecord {
 public:
  // params null: a statement without a parameter text.
  void Set(const char* file, int line, std::string_view text, const std::string_view* params,
           std::uint32_t callerThread);
  void reset() { set_ = false; }
  explicit operator bool() const { return set_; }
  // The record text; "" when nothing was recorded.
  std::string Text() const;
  std::string value_or(std::string_view none) const { return set_ ? Text() : std::string(none); }

 private:
  bool set_ = false;
  bool hasParams_ = false;
  std::uint32_t caller_ = 0;
  int line_ = 0;
  const char* file_ = "";
  struct timespec when_ {};
  std::string text_;
  std::string params_;
};

// One pool slot. `bFree`, `bInCall`, `bReclaimPending` and `gThrdInfo` are
// read and changed only under the session-state lock.
struct DBCONNINFO {
  qzdb::Session session;             // the database session of the slot
  std::int32_t errCode = 0;          // code of the last failing call; 5780/5707: lost
  bool bStartedTrans = false;        // a transaction is open
  // The connection went inside the owner's transaction, and the slot was
  // logged in again: until the owner ends that transaction, its statements
  // are refused and its commit fails (on the new session they would run
  // outside it, and its commit would say that half of it committed).
  bool bTransLost = false;
  bool bFree = false;                // in the pool
  std::atomic<bool> bIsRetrying{false};  // a recovery runs for the slot
  GLOBALTHREADINFO gThrdInfo;
  LastSqlRecord pszLastSqlStmt;      // last-statement record
  std::uint32_t ulCallerThreadID = 0;
  std::string pszErrorMsg;           // database texts collected during a message
  std::uint32_t ulConnIndex = 0;
  bool bInCall = false;              // the owner is working on the session
  bool bReclaimPending = false;      // the watcher wants it back once the call ends
};

struct GLOBALSERVERINFO {
  std::uint32_t ulMaxDBConnection = 0;  // sessions of the daemon
  std::uint32_t ulMaxThreadCnt = 0;     // NUM_THREAD_CONNECTION
  std::uint32_t ulAvailConnCount = 0;   // sessions not promised to a channel
  std::uint32_t ulCurThreadCnt = 0;     // sessions promised to channels
};

extern GLOBALSERVERINFO g_GlobServerInfo;
// The slots, ulMaxDBConnection of them (made by InitializeGlobalData).
extern DBCONNINFO* g_lpDBConnInfo;

// What a grant needs to know of the asking channel.
struct CONNREQUEST {
  std::uint32_t ulConnRequestCount = 0;
  std::uint32_t ulSpareConnCount = 0;
  pthread_t hMyThread = 0;
  std::uint32_t dwMyThreadId = 0;
  bool fDebug = false;
  std::uint32_t ulCallerThreadID = 0;
  std::uint32_t ulProcID = 0;
  // True once the asking client has gone (asked while the grant waits).
  std::function<bool()> clientGone;
};

// Pool lock, session-state lock and pool condition. Never hold both locks.
void LockCriticalSection();
void ReleaseCriticalSection();
void LockCriticalSectionForConnState();
void ReleaseCriticalSectionForConnState();
void WaitConditionVariable();    // with the pool lock held
void SignalConditionVariable();  // wakes one waiting grant

// Grants req.ulConnRequestCount sessions, writing their indices into
// `indexList` in the order found; waits as long as needed while the client
// is there (req.clientGone is asked every kGrantClientCheckSeconds). 0, 5740
// (bound of promised sessions reached), 5770 (requested plus spare exceed the
// pool), 1225 (no session asked for), 1101 (the client went away while the
// grant waited: its sessions no longer count as promised) or 9500.
inline constexpr unsigned kGrantClientCheckSeconds = 1;
std::uint32_t GetFreeConnection(const CONNREQUEST& req, std::uint32_t* indexList);
// The same for a channel record with the fields of CONNREQUEST.
template <class Channel>
std::uint32_t GetFreeConnection(const Channel* ch, std::uint32_t* indexList) {
  CONNREQUEST r;
  r.ulConnRequestCount = ch->ulConnRequestCount;
  r.ulSpareConnCount = ch->ulSpareConnCount;
  r.hMyThread = ch->hMyThread;
  r.dwMyThreadId = ch->dwMyThreadId;
  r.fDebug = ch->fDebug;
  r.ulCallerThreadID = ch->ulCallerThreadID;
  r.ulProcID = ch->ulProcID;
  r.clientGone = [ch] { return ch->ps != nullptr && ch->ps->PeerGone(); };
  return GetFreeConnection(r, indexList);
}

// Returns one session to the pool; 0, or 1270 on an unexpected failure.
// A slot that is already free changes no counter.
std::uint32_t ReleaseConnection(std::uint32_t index, std::uint32_t callerThread = 0, bool debug = false);

// The channel worker's side of the ownership rule. Before it works on a
// session for a message: checks that the session is still its own, stamps
// the last access and marks the session busy; 1298 when it is not its own
// (then nothing is marked). After the message: clears the mark; when the
// watcher timed the session out during the call, the session is rolled back
// and returned to the pool here and 1298 is returned.
std::uint32_t BeginSessionCall(std::uint32_t index, std::uint32_t threadId);
std::uint32_t EndSessionCall(std::uint32_t index);
// The worker's release at unmount: only a session it still owns (and is not
// working on) goes back; 1298 otherwise.
std::uint32_t ReleaseOwnConnection(std::uint32_t index, std::uint32_t threadId);

// Body of the busy-session watcher thread: every 5 seconds reclaims the
// sessions idle longer than [system] MAX_SESSION_TIMEOUT (0: the thread ends).
void CheckBusyThrd();
// One look at every slot at time `now` with the time-out in seconds; returns
// the number of sessions reclaimed. Sessions whose owner is inside a call
// are not taken: their running call is cancelled and the owner gives them
// back when the call returns.
std::uint32_t CheckBusySessions(std::time_t now, std::uint32_t timeoutSeconds);
// Ends the watcher and renewal threads (process end, tests).
void StopPoolThreads();
bool PoolThreadsStopping();
// Sleeps up to `seconds`, returning early (false) when the pool threads stop.
bool PoolThreadSleep(std::uint32_t seconds);

void PrintAllSessions(const GLOBALSERVERINFO* counters, DBCONNINFO* sessions);
std::uint32_t GetNumOfConnectionsInUse(const GLOBALSERVERINFO* counters, DBCONNINFO* sessions,
                                       std::uint32_t seconds);

// Last-statement record of a session.
void SetLastSql(const char* file, int line, DBCONNINFO* s, const char* text, std::uint32_t callerThread);
void SetLastSqlWithParams(const char* file, int line, DBCONNINFO* s, const char* text, const char* params,
                          std::uint32_t callerThread);
// The same with texts that need no terminator (params null: none).
void RecordLastSql(const char* file, int line, DBCONNINFO* s, std::string_view text, const std::string_view* params,
                   std::uint32_t callerThread);
void ClearLastSql(DBCONNINFO* s);
