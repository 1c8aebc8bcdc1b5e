/*
 * Runs the messages of a channel on the pool slots they name: a slot is claimed, its handler is
 * run, and a lost connection is recovered before the claim is given up. The slots live in the
 * global table g_lpDBConnInfo, which the pool functions and the busy-session watcher also work on.
 * IsOwnedBy has to succeed before Dispatch, and EndMessage or ReleaseConnection has to follow,
 * because a slot whose claim is still open refuses the next one. SlotHooks gives the statement
 * handlers access to the slot's error text, recovery and last-statement record.
 */
#include "server/dbadapter/dbpool_backend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzerror_move.h"
#include "server/dbadapter/oraconn.h"
#include "server/dbadapter/oraenv.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/oralogin.h"
#include "server/dbadapter/oratrans.h"
#include "server/dbadapter/rdb_exec.h"

using qzora::Log;
using qzora::LogLevel;

namespace {

// Covers both a pool that has not been made and an index past the table: with 10 sessions, 9
// passes and 10 does not.
bool ValidIndex(std::uint32_t index) {
  return g_lpDBConnInfo != nullptr && index < g_GlobServerInfo.ulMaxDBConnection;
}

// What the statement handlers need of a pool slot.
class SlotHooks : public RdbSessionHooks {
 public:
  SlotHooks(DBCONNINFO* s, std::uint32_t index) : s_(s), index_(index) {}
  std::uint32_t CheckError(bool bPrint) override {
    // A session that is not open is reported as kNotOpen, which keeps it apart from a statement
    // that failed on an open one.
    return CheckErrorCode(s_, s_->session.IsOpen() ? qzdb::DbResult::kError : qzdb::DbResult::kNotOpen, bPrint,
                          masked_);
  }
  void SetMaskedValues(std::vector<std::string> values) override { masked_ = std::move(values); }
  void SetError(std::uint32_t code, std::string_view text) override {
    s_->errCode = static_cast<std::int32_t>(code);
    // Text is appended, so several errors of one message add up until BeginMessage or EndMessage
    // clears them.
    s_->pszErrorMsg.append(text);
  }
  std::string ErrorText() override { return s_->pszErrorMsg; }
  std::uint32_t RefuseForLostTransaction() override {
    // EndMessage sets this flag. Without the refusal, later statements of the transaction would
    // run on the new connection although the earlier ones are gone.
    if (!s_->bTransLost) return 0;
    s_->pszErrorMsg = "the connection was lost inside the transaction; nothing of it runs until it ends";
    return QZ_DB_END_OF_FILE;
  }
  std::uint32_t Recover() override {
    // Raised before the recovery begins: a grant that finds this flag set does not start a second
    // recovery for the slot.
    s_->bIsRetrying = true;
    return uRecoverConnection(new std::uint32_t(index_));
  }
  void ClearLastSql() override { ::ClearLastSql(s_); }
  void SetLastSql(std::string_view sql, std::string_view params) override {
    ::RecordLastSql(__FILE__, __LINE__, s_, sql, params.empty() ? nullptr : &params, s_->ulCallerThreadID);
  }

 private:
  DBCONNINFO* s_;
  std::uint32_t index_;
  std::vector<std::string> masked_;
};

// The channel endpoint as the transaction handlers read and write it.
struct ChannelPipe {
  DBCHANNELPARAM* ch;
  std::uint32_t ReadData(void* buf, std::uint32_t n) { return ch->ps->ReadData(buf, n); }
  std::uint32_t WriteData(const void* buf, std::uint32_t n) { return ch->ps->WriteData(buf, n); }
};

// The kernel's thread id, narrowed to the 32-bit type that the ownership checks compare.
std::uint32_t CallingThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace

CDBPoolBackend::CDBPoolBackend(const RdbRowLimits& limits) : limits_(limits) {}

std::uint32_t CDBPoolBackend::GetFreeConnection(DBCHANNELPARAM* ch, std::uint32_t* indexes) {
  std::uint32_t rc = ::GetFreeConnection(ch, indexes);
  // Only a zero code means that every requested entry of the list was filled, so the slots are
  // touched after this test.
  if (rc == 0) {
    for (std::uint32_t i = 0; i < ch->ulConnRequestCount; ++i) {
      g_lpDBConnInfo[indexes[i]].ulCallerThreadID = ch->ulCallerThreadID;
    }
  }
  return rc;
}

std::uint32_t CDBPoolBackend::ReleaseConnection(DBCHANNELPARAM* ch, std::uint32_t index) {
  if (!ValidIndex(index)) return QZ_DB_SESSION_NOT_ALLOCATED;
  DBCONNINFO& s = g_lpDBConnInfo[index];
  LockCriticalSectionForConnState();
  // Both conditions are read under one lock. The thread id is compared so that a channel cannot
  // end a call that belongs to another worker.
  const bool inCall = s.bInCall && s.gThrdInfo.dwThreadId == ch->dwMyThreadId;
  ReleaseCriticalSectionForConnState();
  // The unmount releases inside its message; a session the watcher wanted
  // back during it has been rolled back and released by EndSessionCall.
  if (inCall && EndSessionCall(index) != 0) return 0;
  // ReleaseOwnConnection refuses a slot that is still in a call, which is why the call was ended
  // first.
  return ReleaseOwnConnection(index, ch->dwMyThreadId);
}

std::uint32_t CDBPoolBackend::SessionCount() { return g_GlobServerInfo.ulMaxDBConnection; }

std::uint32_t CDBPoolBackend::CurThreadCnt() {
  LockCriticalSection();
  std::uint32_t n = g_GlobServerInfo.ulCurThreadCnt;
  ReleaseCriticalSection();
  return n;
}

bool CDBPoolBackend::IsOwnedBy(std::uint32_t index, std::uint32_t threadId) {
  // Asking has an effect: a true answer marks the slot as in a call, so a second question before
  // the call ends gets false even from the owner.
  return BeginSessionCall(index, threadId) == 0;
}

void CDBPoolBackend::BeginMessage(std::uint32_t index) {
  if (!ValidIndex(index)) return;
  g_lpDBConnInfo[index].pszErrorMsg.clear();
}

std::string CDBPoolBackend::ErrorText(std::uint32_t index) {
  return ValidIndex(index) ? g_lpDBConnInfo[index].pszErrorMsg : std::string();
}

std::uint32_t CDBPoolBackend::Dispatch(std::uint32_t code, DBCHANNELPARAM* ch, std::uint32_t index) {
  if (!ValidIndex(index)) return QZ_DB_SESSION_NOT_ALLOCATED;
  DBCONNINFO* s = &g_lpDBConnInfo[index];
  ChannelPipe pipe{ch};
  // Transaction codes need only the pipe and the slot, so they are settled before the statement
  // context is built.
  switch (code) {
    case RDB_BEGIN_TRANSACTION:
      return RDB_BeginTrans(pipe, s);
    case RDB_COMMIT_TRANSACTION:
      return RDB_CommitTrans(pipe, s);
    case RDB_ROLLBACK_TRANSACTION:
      return RDB_RollbackTrans(pipe, s);
    default:
      break;
  }
  SlotHooks hooks(s, index);
  RdbExecContext ctx;
  // The context borrows ch, the slot and the local hooks, so no handler may keep it beyond this
  // call.
  ctx.read = [ch](void* b, std::uint32_t n) { return ch->ps->ReadData(b, n); };
  ctx.write = [ch](const void* b, std::uint32_t n) { return ch->ps->WriteData(b, n); };
  ctx.session = &s->session;
  ctx.hooks = &hooks;
  ctx.ulConnIndex = index;
  ctx.ulCallerThreadID = ch->ulCallerThreadID;
  ctx.szExecuteDTime = ch->szExecuteDTime;
  ctx.fDebug = ch->fDebug != 0;
  ctx.fDebug2 = ch->fDebug2 != 0;
  ctx.limits = limits_;
  ctx.uRerunPauseSeconds = rerunPause_;
  switch (code) {
    case RDB_EXEC_NO_PARAM:
      return RDB_ExecuteNoParam(ctx);
    case RDB_EXEC_WITH_PARAM:
      return RDB_ExecuteDirectWithParam(ctx);
    case RDB_EXEC_PAGINATION_WITH_PARAM:
      return RDB_ExecuteDirectPaginationWithParam(ctx);
    case RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM:
      return RDB_ExecuteDirectCountAndPaginationWithParam(ctx);
    case RDB_EXEC_STORED_PROCEDURE:
      return RDB_ExecStoredProcedure(ctx);
    default:
      return 0;
  }
}

void CDBPoolBackend::EndMessage(DBCHANNELPARAM* ch, std::uint32_t index) {
  if (!ValidIndex(index)) return;
  DBCONNINFO* s = &g_lpDBConnInfo[index];
  // Either sign is enough: the error code left in the slot or the session's own state.
  if (QZIsLostConnection(static_cast<std::uint32_t>(s->errCode)) || s->session.IsLost()) {
    if (s->bStartedTrans) s->bTransLost = true;
    // Still inside the call: the watcher cannot take the session meanwhile.
    s->bIsRetrying = true;
    uRecoverConnection(new std::uint32_t(index));
  } else {
    // Reset only when the connection is still there; on the other path the code is left for the
    // recovery to deal with.
    s->errCode = 0;
  }
  s->pszErrorMsg.clear();
  // Has to come last. If the watcher marked the slot during the call, this rolls it back and frees
  // it, and another client may then own it.
  EndSessionCall(index);
}

std::uint32_t CDBPoolBackend::CommitOnUnmount(std::uint32_t index) {
  if (!ValidIndex(index)) return QZ_DB_SESSION_NOT_ALLOCATED;
  DBCONNINFO* s = &g_lpDBConnInfo[index];
  if (!s->bStartedTrans) return 0;
  return RDB_ProcessTransaction(s, RDB_COMMIT_TRANSACTION);
}

void CDBPoolBackend::ProcessAbnormalCompletion(std::uint32_t index) {
  // Called by the worker of the broken channel, whose thread id is the
  // owner id of its sessions.
  const std::uint32_t me = CallingThreadId();
  // Fails when the watcher has already taken the session, so a slot that may have gone to another
  // client is not rolled back.
  if (BeginSessionCall(index, me) != 0) return;
  ::ProcessAbnormalCompletion(index);
  EndSessionCall(index);
}

void CDBPoolBackend::PrintSessionsInUse() {
  if (g_lpDBConnInfo == nullptr) return;
  const std::time_t now = std::time(nullptr);
  for (std::uint32_t i = 0; i < g_GlobServerInfo.ulMaxDBConnection; ++i) {
    DBCONNINFO& s = g_lpDBConnInfo[i];
    // The fields are copied under the lock and logged after it, so writing the log does not hold
    // up grants.
    LockCriticalSectionForConnState();
    const bool used = !s.bFree;
    const std::uint32_t caller = s.ulCallerThreadID;
    const std::string last = s.pszLastSqlStmt.value_or("");
    const std::time_t created = s.gThrdInfo.tCreatedTime;
    const std::time_t access = s.gThrdInfo.tLastAccess;
    ReleaseCriticalSectionForConnState();
    if (!used) continue;
    // A time of zero means not set and is shown as 0 seconds, not as the time since the epoch.
    Log(LogLevel::kInfo,
        "DB session [%d]: ulCallerThreadId [%lu], bStartedTrans [%d], pszLastSqlStmt [%s], elapsed since mount "
        "[%d secs], elapsed since last access [%d secs]\n",
        static_cast<int>(i), static_cast<unsigned long>(caller), s.bStartedTrans ? 1 : 0, last.c_str(),
        static_cast<int>(created ? now - created : 0), static_cast<int>(access ? now - access : 0));
  }
}
