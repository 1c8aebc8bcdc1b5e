/*
 * Opens, recovers and renews the sessions of the pool array g_lpDBConnInfo, with ORALogin as the
 * one way in and ORALogout as the one way out. InitializeGlobalData must run first, since it
 * creates the array and sets the login key that later logins use. A slot being logged out and in
 * again must be out of the pool or held by the caller, so that no other thread uses its session. A
 * slot that cannot be logged in keeps QZ_DB_END_OF_FILE in errCode as the mark of a lost
 * connection, and bFree is changed under the connection-state lock.
 */
#include "server/dbadapter/oralogin.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraenv.h"
#include "server/dbadapter/oraerror.h"

using qzora::Log;
using qzora::LogLevel;

namespace {

std::string g_loginKey = "publicpipe";
std::atomic<std::uint32_t> g_retryIntervalSeconds{5};
// Counts the detached recovery threads; nobody joins them, so this is the only sign that they are
// still at work.
std::atomic<int> g_setAsideRecoveries{0};

// Limits of the login entry's fields.
constexpr std::size_t kMaxUser = 255;
constexpr std::size_t kMaxPassword = 50;
constexpr std::size_t kMaxConnect = 255;
constexpr std::size_t kMaxDbName = 255;

// Shared by both kinds of recovery. With setAside the slot has no holder and is put back into the
// pool at the end; otherwise it stays with the caller, and only its state is updated.
std::uint32_t RecoverSession(std::uint32_t index, bool setAside) {
  std::uint32_t maxRetry = 0;
  uMaxRetryToLogin(&maxRetry);
  Log(LogLevel::kInfo, "I will retry to log in. [ulConnIndx = %u][PipeName = %s]\n", index, g_loginKey.c_str());
  DBCONNINFO* s = &g_lpDBConnInfo[index];
  bool ok = false;
  for (std::uint32_t attempt = 0; maxRetry == 0 || attempt < maxRetry; ++attempt) {
    // Once is enough: after this the session is closed, and the attempts that follow happen only
    // because a login failed.
    if (attempt == 0) ORALogout(s, 1);
    std::uint32_t rc = ORALogin(s, g_loginKey.c_str(), false, index);
    if (rc == 0) {
      Log(LogLevel::kInfo, "I have logged in successfully. ORALogin([ulConnIndx = %u][PipeName = %s])\n", index,
          g_loginKey.c_str());
      ok = true;
      break;
    }
    Log(LogLevel::kError, "ORALogin() [#%u ulConnIndx = %u][PipeName = %s] = %d\n", attempt, index,
        g_loginKey.c_str(), static_cast<int>(rc));
    Log(LogLevel::kError, "I will retry to log in after 5 seconds.\n");
    // The wait follows the last attempt as well: with a limit of 3 and an interval of 5, giving up
    // takes about 15 seconds plus the time of the logins.
    if (!PoolThreadSleep(g_retryIntervalSeconds.load())) break;  // process is ending
  }
  // Replaces the code of the last login, such as 32541, which would not mark the slot as lost.
  if (!ok) s->errCode = QZ_DB_END_OF_FILE;
  // Cleared before the slot becomes free, so that a set-aside slot does not enter the pool while
  // it still counts as retrying.
  LockCriticalSection();
  s->bIsRetrying = false;
  ReleaseCriticalSection();
  if (setAside) {
    // Back into the pool either way: healthy, or still marked lost so that
    // the next grant that finds it starts another recovery.
    LockCriticalSectionForConnState();
    s->bFree = true;
    ReleaseCriticalSectionForConnState();
    SignalConditionVariable();
  }
  return ok ? 0u : static_cast<std::uint32_t>(QZ_DB_END_OF_FILE);
}

}  // namespace

const std::string& PoolLoginKey() { return g_loginKey; }

int SetAsideRecoveriesRunning() { return g_setAsideRecoveries.load(); }

void SetRecoveryRetryInterval(std::uint32_t seconds) { g_retryIntervalSeconds = seconds; }

std::uint32_t uMaxRetryToLogin(std::uint32_t* count) {
  // Read at every recovery, so that a changed limit applies to the next one.
  if (count) *count = qzora::GetSettingNumber("System", "MAX_RETRY_TO_LOGIN", "0");
  return 0;
}

// A failure leaves bFree alone, so a caller that took the slot out of the pool has to put it back
// itself.
std::uint32_t ORALogin(DBCONNINFO* s, const char* loginKey, bool newSession, std::uint32_t index) {
  try {
    qzora::LoginEntry entry;
    const std::string key = loginKey ? loginKey : "";
    std::uint32_t rc = qzora::GetLoginInfo(key, entry);
    if (rc != 0) {
      // Only the pipe name: user, password and connection text stay out of logs.
      Log(LogLevel::kError, "The login data have no entry for the pipe name [%s]\n", key.c_str());
      return rc;
    }
    qzdb::ConnectParams params;
    // Longer values are cut, not refused: a password of 60 characters is sent as its first 50.
    params.user = entry.user.substr(0, kMaxUser);
    params.password = entry.password.substr(0, kMaxPassword);
    params.connect = entry.connect.substr(0, kMaxConnect);
    params.dbname = entry.dbname.substr(0, kMaxDbName);
    qzdb::DbResult r = s->session.Open(params);
    if (r != qzdb::DbResult::kOk) {
      std::uint32_t code = CheckErrorCode(s, r, true);
      Log(LogLevel::kError, "Connect() = %d\n", static_cast<int>(code));
      return code;
    }
    // bTransLost is deliberately not reset with these fields: EndTransactionReply needs it to see
    // that a transaction was lost although the slot has been logged in again.
    s->bStartedTrans = false;
    s->ulConnIndex = index;
    s->errCode = 0;
    if (newSession) {
      // Comes after the resets above, because another thread may be granted the slot as soon as
      // bFree is set.
      LockCriticalSectionForConnState();
      s->bFree = true;
      ReleaseCriticalSectionForConnState();
      SignalConditionVariable();
    }
    return 0;
  } catch (const std::exception&) {
    // Exceptions end here as a code. This also serves the detached recovery thread, where an
    // escaping exception would end the process.
    Log(LogLevel::kError, "Unhandled exception in ORALogin(%s) = %d\n", loginKey ? loginKey : "",
        static_cast<int>(QZ_DB_ADAPTER_EXCEPTION));
    return QZ_DB_ADAPTER_EXCEPTION;
  }
}

// Leaves bFree and bStartedTrans as they are; whoever logs the slot out decides when it may be
// granted again.
void ORALogout(DBCONNINFO* s, std::uint32_t count) {
  if (s == nullptr) return;
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      ClearLastSql(&s[i]);
      // Close() rolls back an open transaction before it disconnects.
      s[i].session.Close();
    }
  } catch (const std::exception&) {
    Log(LogLevel::kError, "Unhandled exception error occured while accessing Oracle's APIs in ORALogout().\n");
  }
}

std::uint32_t OpenAllSessions(std::uint32_t& reached) {
  // Shared by all slots, not counted for each. With a limit of 3, two failures on slot 0 leave one
  // retry for slot 1, whose second failure ends the start-up.
  std::uint32_t retries = 0;
  std::uint32_t maxRetries = 0;
  bool retryRead = false;
  const std::uint32_t count = g_GlobServerInfo.ulMaxDBConnection;
  for (std::uint32_t i = 0; i < count; ++i) {
    for (;;) {
      std::uint32_t rc = ORALogin(&g_lpDBConnInfo[i], g_loginKey.c_str(), true, i);
      if (rc == 0) {
        Log(LogLevel::kInfo, "ORALogin(%s, %u of %u) succeeded.\n", g_loginKey.c_str(), i + 1, count);
        break;
      }
      Log(LogLevel::kError, "ORALogin(index=%u, %s, ...) = %d\n", i, g_loginKey.c_str(), static_cast<int>(rc));
      // The limit is read at the first failure and then kept for the rest of the start-up.
      if (!retryRead) {
        maxRetries = qzora::GetSettingNumber("SYSTEM", "RETRY_DB_CONNECTION", "20");
        retryRead = true;
      }
      if (retries >= maxRetries) {
        reached = i;
        return rc;
      }
      ++retries;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  reached = count;
  return 0;
}

void MakeDBConnection() {
  std::uint32_t reached = 0;
  std::uint32_t rc = OpenAllSessions(reached);
  const std::uint32_t count = g_GlobServerInfo.ulMaxDBConnection;
  if (rc == 0 && count > 0) {
    if (qzora::DebugFlag("_DEBUG_QZORAEXE")) {
      Log(LogLevel::kDebug, "OK!! %u connection(s) is/are opened.\n", count);
    }
    return;
  }
  Log(LogLevel::kError, "ERROR!! Connection[%d] is failed = %d.\n", static_cast<int>(reached), static_cast<int>(rc));
  std::exit(static_cast<int>(rc));
}

std::uint32_t InitializeGlobalData(std::uint32_t sessionCount, std::uint32_t maxThreadCnt, const char* pipeName) {
  g_loginKey = pipeName ? pipeName : "publicpipe";
  DBCONNINFO* slots = new (std::nothrow) DBCONNINFO[sessionCount];
  if (slots == nullptr) {
    Log(LogLevel::kError, "%d = %s\n", static_cast<int>(QZ_INSUFFICIENT_MEMORY), "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  g_lpDBConnInfo = slots;
  g_GlobServerInfo.ulMaxDBConnection = sessionCount;
  g_GlobServerInfo.ulMaxThreadCnt = 0;  // no grant before the sessions are open
  MakeDBConnection();
  LockCriticalSection();
  g_GlobServerInfo.ulMaxThreadCnt = maxThreadCnt;
  g_GlobServerInfo.ulCurThreadCnt = 0;
  // Correct because MakeDBConnection returns only when every slot is open; otherwise it ends the
  // process.
  g_GlobServerInfo.ulAvailConnCount = sessionCount;
  ReleaseCriticalSection();
  return 0;
}

// No recovery or renewal may still be running, since both keep a pointer into the array. The
// counters are reset last because the logout needs the number of slots.
void FreeGlobalData() {
  if (g_lpDBConnInfo == nullptr) return;
  ORALogout(g_lpDBConnInfo, g_GlobServerInfo.ulMaxDBConnection);
  delete[] g_lpDBConnInfo;
  g_lpDBConnInfo = nullptr;
  g_GlobServerInfo = GLOBALSERVERINFO{};
}

std::uint32_t uRecoverConnection(std::uint32_t* indexHolder) {
  // Takes ownership before anything is checked, so the cell is freed on the early return too.
  std::unique_ptr<std::uint32_t> holder(indexHolder);
  if (!holder || g_lpDBConnInfo == nullptr || *holder >= g_GlobServerInfo.ulMaxDBConnection) {
    return QZ_DB_END_OF_FILE;
  }
  return RecoverSession(*holder, false);
}

// The slot must already be out of the pool. The caller does not wait for the result.
void StartSetAsideRecovery(std::uint32_t index) {
  try {
    // Counted before the thread starts, so that SetAsideRecoveriesRunning() cannot miss a recovery
    // that has been requested but has not begun to run.
    ++g_setAsideRecoveries;
    std::thread([index] {
      RecoverSession(index, true);
      --g_setAsideRecoveries;
    }).detach();
  } catch (const std::exception&) {
    --g_setAsideRecoveries;
    // No thread: put the slot back, still marked lost, for a later grant.
    g_lpDBConnInfo[index].bIsRetrying = false;
    LockCriticalSectionForConnState();
    g_lpDBConnInfo[index].bFree = true;
    ReleaseCriticalSectionForConnState();
  }
}

std::uint32_t RenewSession(std::uint32_t index) {
  if (g_lpDBConnInfo == nullptr || index >= g_GlobServerInfo.ulMaxDBConnection) return QZ_INVALID_VALUE;
  DBCONNINFO* s = &g_lpDBConnInfo[index];
  for (;;) {
    LockCriticalSectionForConnState();
    // Test and claim happen under one lock, so no other thread can be granted the slot in between.
    if (s->bFree && s->gThrdInfo.hThread == 0) {
      s->bFree = false;
      ReleaseCriticalSectionForConnState();
      break;
    }
    ReleaseCriticalSectionForConnState();
    // A busy slot is looked at again every 2 seconds for as long as it takes; only the end of the
    // process breaks off the wait.
    if (!PoolThreadSleep(2)) return QZ_ERROR_TIMEOUT;
  }
  ORALogout(s, 1);
  if (qzora::DebugFlag("_DEBUG_QZORAEXE")) Log(LogLevel::kDebug, "ORALogout(%u)\n", index);
  std::uint32_t rc = ORALogin(s, g_loginKey.c_str(), true, index);
  if (rc != 0) {
    Log(LogLevel::kError, "ORALogin(%u, %s) = %d\n", index, g_loginKey.c_str(), static_cast<int>(rc));
    // Back into the pool marked lost: the next grant starts a recovery.
    s->errCode = QZ_DB_END_OF_FILE;
    LockCriticalSectionForConnState();
    s->bFree = true;
    ReleaseCriticalSectionForConnState();
    SignalConditionVariable();
  } else if (qzora::DebugFlag("_DEBUG_QZORAEXE")) {
    Log(LogLevel::kDebug, "ORALogin(%u, %s) = %d\n", index, g_loginKey.c_str(), 0);
  }
  return rc;
}

void ReconnectPeriodicallly() {
  std::uint32_t cursor = 0;
  while (!PoolThreadsStopping()) {
    std::uint32_t minutes = qzora::GetSettingNumber("system", "TIMEOUT_DB_CONNECTION", "0");
    if (minutes == 0) {
      if (!PoolThreadSleep(10)) return;
      continue;
    }
    // Each interval renews one slot: with 3 slots and 10 minutes, a given session is replaced
    // about every 30 minutes.
    if (!PoolThreadSleep(minutes * 60)) return;
    if (g_GlobServerInfo.ulMaxDBConnection == 0) continue;
    RenewSession(cursor);
    // Moves on even when the renewal failed, since that slot is then left to the recovery started
    // by a later grant.
    cursor = (cursor + 1) % g_GlobServerInfo.ulMaxDBConnection;
  }
}
