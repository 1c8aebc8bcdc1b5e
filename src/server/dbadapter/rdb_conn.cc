/*
 * Runs the statement and procedure handlers on a pool slot. Each channel entry point goes through
 * RunOnSlot, which builds the slot's hooks and an execution context on the stack and calls the
 * handler of the same name that takes a context. That handler reports errors, records its
 * statement and asks for recovery through the hooks, so the results land in the slot's DBCONNINFO.
 * Row limits are shared by the whole process and loaded under a mutex.
 */
#include "server/dbadapter/rdb_conn.h"

#include <mutex>
#include <string>

#include "common/runtime/qzpath.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/oralogin.h"

namespace {

std::mutex g_limitsMutex;
bool g_bLimitsSet = false;
RdbRowLimits g_limits;

using Handler = std::uint32_t (*)(RdbExecContext&);

// The type of handler picks the context overload of each overloaded name, so the entry points
// below do not call themselves. hooks must live until the handler returns, since ctx keeps only
// its address.
std::uint32_t RunOnSlot(Handler handler, DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t index) {
  CRdbConnHooks hooks(s, index, ch->ulCallerThreadID);
  RdbExecContext ctx = MakeRdbExecContext(ch, &s->session, &hooks, index, GetRowLimits());
  return handler(ctx);
}

}  // namespace

std::uint32_t CRdbConnHooks::CheckError(qzdb::DbResult status, bool bPrint) {
  return CheckErrorCode(m_s, status, bPrint);
}

// The text is appended, so messages already in the slot stay in front of it.
void CRdbConnHooks::SetError(std::uint32_t code, std::string_view text) {
  m_s->errCode = static_cast<std::int32_t>(code);
  m_s->pszErrorMsg.append(text);
}

std::string CRdbConnHooks::ErrorText() { return m_s->pszErrorMsg; }

// A non-zero result leaves errCode as it was and ends RunWithReruns, which returns that code.
std::uint32_t CRdbConnHooks::Recover() {
  LockCriticalSection();
  m_s->bIsRetrying = true;
  ReleaseCriticalSection();
  std::uint32_t rc = uRecoverConnection(new std::uint32_t(m_ulConnIndex));
  // Logged in again: the statement runs anew on a healthy session.
  if (rc == 0) m_s->errCode = 0;
  return rc;
}

void CRdbConnHooks::ClearLastSql() { ::ClearLastSql(m_s); }

void CRdbConnHooks::SetLastSql(std::string_view sql, std::string_view params) {
  // A string_view need not end in a null, so the texts are copied before c_str() is passed on.
  const std::string text(sql);
  if (params.empty()) {
    ::SetLastSql(__FILE__, __LINE__, m_s, text.c_str(), m_ulCallerThreadID);
  } else {
    const std::string p(params);
    ::SetLastSqlWithParams(__FILE__, __LINE__, m_s, text.c_str(), p.c_str(), m_ulCallerThreadID);
  }
}

const RdbRowLimits& GetRowLimits() {
  std::lock_guard<std::mutex> lock(g_limitsMutex);
  if (!g_bLimitsSet) {
    g_limits = LoadRowLimits(GetServerIniPath());
    g_bLimitsSet = true;
  }
  return g_limits;
}

void SetRowLimits(const RdbRowLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limitsMutex);
  g_limits = limits;
  g_bLimitsSet = true;
}

std::uint32_t RDB_ExecuteNoParam(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex) {
  return RunOnSlot(RDB_ExecuteNoParam, ch, s, ulConnIndex);
}

std::uint32_t RDB_ExecuteDirectWithParam(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex) {
  return RunOnSlot(RDB_ExecuteDirectWithParam, ch, s, ulConnIndex);
}

std::uint32_t RDB_ExecuteDirectPaginationWithParam(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex) {
  return RunOnSlot(RDB_ExecuteDirectPaginationWithParam, ch, s, ulConnIndex);
}

std::uint32_t RDB_ExecuteDirectCountAndPaginationWithParam(DBCHANNELPARAM* ch, DBCONNINFO* s,
                                                           std::uint32_t ulConnIndex) {
  return RunOnSlot(RDB_ExecuteDirectCountAndPaginationWithParam, ch, s, ulConnIndex);
}

std::uint32_t RDB_ExecStoredProcedure(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex) {
  return RunOnSlot(RDB_ExecStoredProcedure, ch, s, ulConnIndex);
}
