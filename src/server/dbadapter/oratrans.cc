/*
 * Begins, commits and rolls back transactions on pool sessions and cleans up after a channel that
 * ended abnormally. The two reply functions check the session's state first and then pass the work
 * to RDB_ProcessTransaction, which calls the session and keeps bStartedTrans in step with it. That
 * flag decides whether a new transaction is refused and whether the cleanup has to roll back. A
 * lost connection is handled apart, so that a commit on it is never reported as done.
 */
#include "server/dbadapter/oratrans.h"

#include "common/runtime/qzerror.h"
#include "common/runtime/qzerror_move.h"
#include "server/dbadapter/oraenv.h"
#include "server/dbadapter/oraerror.h"

using qzora::Log;
using qzora::LogLevel;

std::uint32_t RDB_ProcessTransaction(DBCONNINFO* s, std::uint32_t kind, bool bReadOnly) {
  if (s == nullptr) return QZ_DB_INVALID_HANDLE;
  const bool debug = qzora::DebugFlag("_DEBUG_QZORAEXE");
  const char* record = nullptr;
  const char* name = nullptr;
  switch (kind) {
    case RDB_BEGIN_TRANSACTION:
      name = "RDB_BEGIN_TRANSACTION";
      record = "OCITransStart()";
      break;
    case RDB_COMMIT_TRANSACTION:
      name = "RDB_COMMIT_TRANSACTION";
      record = "OCITransCommit()";
      break;
    case RDB_ROLLBACK_TRANSACTION:
      name = "RDB_ROLLBACK_TRANSACTION";
      record = "OCITransRollback()";
      break;
    default:
      // Any other kind is ignored: nothing is sent, and the result is the same 0 as for success.
      return 0;
  }
  if (debug) Log(LogLevel::kDebug, "RDB_ProcessTransaction(%s) START\n", name);
  // Recorded before the call, so that the session already names this step while the server is
  // working on it.
  SetLastSql(__FILE__, __LINE__, s, record, s->ulCallerThreadID);
  qzdb::DbResult r = qzdb::DbResult::kOk;
  if (kind == RDB_BEGIN_TRANSACTION) {
    r = s->session.Begin(bReadOnly);
    // Set only after success, so a failed begin leaves nothing to roll back and does not block the
    // next begin.
    if (r == qzdb::DbResult::kOk) s->bStartedTrans = true;
  } else {
    r = kind == RDB_COMMIT_TRANSACTION ? s->session.Commit() : s->session.Rollback();
    // Over either way: a failed commit leaves nothing open on the server.
    s->bStartedTrans = false;
  }
  // On success errCode is not touched, so a code from an earlier statement stays on the session.
  std::uint32_t code = r == qzdb::DbResult::kOk ? 0 : CheckErrorCode(s, r, true);
  if (debug) Log(LogLevel::kDebug, "RDB_ProcessTransaction() END\n");
  return code;
}

void ReleaseSessionLocks(DBCONNINFO* s) {
  // Asks the server only when the session may hold such locks, which spares the other sessions a
  // round trip.
  if (s == nullptr || !s->session.MayHoldSessionLocks()) return;
  if (s->session.ReleaseSessionLocks() != qzdb::DbResult::kOk) {
    Log(LogLevel::kError, "the session's advisory locks could not be released: %s\n",
        s->session.ErrorText().c_str());
  }
}

// Does not check who owns the session, so the caller must have claimed it; the overload with a
// thread id does that.
void ProcessAbnormalCompletion(std::uint32_t index) {
  if (g_lpDBConnInfo == nullptr || index >= g_GlobServerInfo.ulMaxDBConnection) return;
  DBCONNINFO* s = &g_lpDBConnInfo[index];
  if (s->bStartedTrans) RDB_ProcessTransaction(s, RDB_ROLLBACK_TRANSACTION);
  s->bStartedTrans = false;
}

std::uint32_t ProcessAbnormalCompletion(std::uint32_t index, std::uint32_t threadId) {
  // Claims the session first, so that a session the watcher gave to another
  // channel is left alone.
  std::uint32_t rc = BeginSessionCall(index, threadId);
  if (rc != 0) return rc;
  ProcessAbnormalCompletion(index);
  // The claim has to end before the connection is handed back, and a claim lost in between must
  // not release a session that now belongs to someone else.
  rc = EndSessionCall(index);
  if (rc != 0) return rc;  // reclaimed meanwhile: already rolled back and released
  return ReleaseOwnConnection(index, threadId);
}

namespace qzora {

std::uint32_t BeginTransactionReply(DBCONNINFO* s, bool bReadOnly) {
  // Transactions do not nest: a second begin is refused here, and the open transaction goes on
  // unchanged.
  if (s->bStartedTrans) {
    Log(LogLevel::kError, "%d = %s\n", static_cast<int>(QZ_DB_CANNOT_BEGIN_TRANSACTION),
        "QZ_DB_CANNOT_BEGIN_TRANSACTION");
    return QZ_DB_CANNOT_BEGIN_TRANSACTION;
  }
  // A loss noted for an earlier transaction must not make the commit of this one fail.
  s->bTransLost = false;
  return RDB_ProcessTransaction(s, RDB_BEGIN_TRANSACTION, bReadOnly);
}

std::uint32_t EndTransactionReply(DBCONNINFO* s, std::uint32_t kind) {
  // Read before anything else changes the session: errCode shows a loss that still stands,
  // bTransLost one that a new login has already covered up.
  const bool lostNow = QZIsLostConnection(static_cast<std::uint32_t>(s->errCode));
  if (lostNow || s->bTransLost) {
    // The connection went, and its transaction with it (also when the slot
    // has been logged in again since): a rollback has nothing left to do,
    // a commit did not happen.
    s->bStartedTrans = false;
    s->bTransLost = false;
    if (kind == RDB_ROLLBACK_TRANSACTION) return 0;
    s->pszErrorMsg += "the connection was lost; the transaction was not committed";
    // After a new login errCode is 0, and returning it would report the commit as done, so the
    // fixed code is used in that case.
    return lostNow ? static_cast<std::uint32_t>(s->errCode) : static_cast<std::uint32_t>(QZ_DB_END_OF_FILE);
  }
  return RDB_ProcessTransaction(s, kind);
}

void LogReadError(const char* what, std::uint32_t code, const char* handler) {
  Log(LogLevel::kError, "%s error(%d) in %s.\n", what, static_cast<int>(code), handler);
}

// Returns the code it logs, so that a handler can log and answer in a single return statement.
std::uint32_t LogUnhandled(const char* handler) {
  Log(LogLevel::kError, "Unhandled exception in %s() = %d\n", handler, static_cast<int>(QZ_DB_ADAPTER_EXCEPTION));
  return QZ_DB_ADAPTER_EXCEPTION;
}

}  // namespace qzora
