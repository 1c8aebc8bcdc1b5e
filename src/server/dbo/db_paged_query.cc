// Paged queries: page 1 is written before the call returns; a background
// thread that owns the connection writes the later pages and appends a
// record per page to the information file of the request.
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_pagination.h"
#include "server/dbo/db_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

// Copy of a request for the background thread, with its own texts.
struct PagedCopy {
  PAGINATIONINFO info;
  std::string columnInfo, param, sql;
};

struct PagedThreadParam {
  CDConnection* conn = nullptr;
  std::unique_ptr<VY_RESULT_STRUCT> rs;
  std::unique_ptr<PagedCopy> copy;
  std::uint32_t count = 0;
};

}  // namespace

// Reads a row count of a paged stream: the truncation mark ends the stream
// (0), the failure mark brings the adapter's code.
static std::uint32_t ReadPagedCount(CDConnection* c, CQZPipeSock* ps, VY_RESULT_STRUCT* rs,
                                    std::uint32_t* n) {
  std::uint32_t r = c->RData_ULONG(ps, n);
  if (r != 0) return r;
  if (*n == kDBTruncated) {
    rs->errCode = QZ_DB_RESULT_TRUNCATED;
    *n = 0;
  } else if (*n == kDBStreamFailed) {
    return QZ_ERROR_FAILED;
  }
  return 0;
}

std::uint32_t CDConnection::Execute(PAGINATIONINFO* p, ULONG ulMaxRowCount, bool bCheckRowCount,
                                    bool) {
  if (p == nullptr || p->pszSqlStmt == nullptr) return QZ_NOT_DEFINED_QUERY;
  CONNSTRUCT* h = OwnHandle(m_ulCurrentConnectionIdx);
  if (h == nullptr || !h->bConnected || m_psData == nullptr) return QZ_DB_NO_SESSION;
  const std::size_t len = p->ulSqlStmtLen ? p->ulSqlStmtLen : std::strlen(p->pszSqlStmt);
  const std::size_t skip = SkipLeadingSQL(p->pszSqlStmt, len);
  DBStatementRequest req;
  req.ulCode = RDB_EXEC_PAGINATION_WITH_PARAM;
  req.ulSessionIndex = GetCurrentServerIndex();
  req.ulCheckRowCount = bCheckRowCount ? 1 : 0;
  req.ulMaxRowCount = static_cast<std::uint32_t>(ulMaxRowCount);
  req.lPageSize = static_cast<std::int32_t>(p->ulPageSize);
  req.sql.assign(p->pszSqlStmt + skip, len - skip);
  if (p->pszParam) req.params.assign(p->pszParam, p->ulParamLen);
  std::string msg = EncodeStatement(req);
  std::uint32_t rc = m_psData->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size()));
  if (rc != 0) {
    DiscardChannel();
    return rc;
  }
  std::unique_ptr<VY_RESULT_STRUCT> rs;
  try {
    rs = std::make_unique<VY_RESULT_STRUCT>();
  } catch (const std::bad_alloc&) {
    DiscardChannel();
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The base name is the client's handle for later pages: unguessable.
  char base[QZ_TEMP_NAME_SIZE] = {0};
  rc = GetServerUnguessableTempFileName("_qzdbop", base);
  if (rc != 0) {
    DiscardChannel();
    return rc;
  }
  // Any failure inside the reply leaves the rest of it unread: the channel goes.
  auto broken = [&](std::uint32_t code) {
    DiscardChannel();
    return code;
  };
  bool bBroken = false;
  rc = ReadReturn(&bBroken);
  if (rc != 0) return bBroken ? broken(rc) : rc;
  lstrncpy(p->szTmpFile, base, sizeof p->szTmpFile);
  lstrncpy(rs->szFileName, base, sizeof rs->szFileName);
  rs->ulPageSize = static_cast<std::uint32_t>(p->ulPageSize);

  std::uint16_t cols = 0;
  rc = RData_UWORD(m_psData, &cols);
  if (rc != 0) return broken(rc);
  if (cols == 0) return broken(QZ_NULL_COUNT);
  rs->uwFieldCnt = cols;
  rc = ReadFieldInfoBlock(Reader(), cols, &rs->lpFieldInfo);
  if (rc != 0) return broken(rc);
  rs->ulTotalFieldLen = GetRowLength(rs->lpFieldInfo);
  std::uint32_t adapterPage = 0;
  rc = RData_ULONG(m_psData, &adapterPage);
  if (rc != 0) return broken(rc);
  std::uint32_t n = 0;
  rc = ReadPagedCount(this, m_psData, rs.get(), &n);
  if (rc != 0) return broken(rc);
  p->ulCurrentPageRecordCnt = n;
  rs->ulTotalPageCnt = 1;
  bool more = false;
  std::uint32_t m = 0;
  if (n > 0) {
    if (rs->ulTotalFieldLen <= 1) {
      // No column carries a value (types the adapter announces but does not
      // send): the rows are read to the end of the reply, so that only this
      // statement fails and the channel stays in step.
      std::vector<char> skipped;
      for (std::uint32_t k = n; k > 0;) {
        if (std::uint64_t(k) * rs->ulTotalFieldLen > kDBMaxBatchBytes) return broken(QZ_INVALID_VALUE);
        skipped.resize(std::size_t(k) * rs->ulTotalFieldLen);
        rc = RData_RAW(m_psData, skipped.data(), static_cast<std::uint32_t>(skipped.size()));
        if (rc == 0) rc = ReadPagedCount(this, m_psData, rs.get(), &k);
        if (rc != 0) return broken(rc);
      }
      SetErrorMsg("no column of the result carries a value");
      xERR(__FILE__, __LINE__, "%d: no column of the result carries a value\n", static_cast<int>(QZ_NULL_COUNT));
      return QZ_NULL_COUNT;
    }
    if (std::uint64_t(n) * rs->ulTotalFieldLen > kDBMaxBatchBytes) return broken(QZ_INVALID_VALUE);
    try {
      ResizeRows(rs.get(), n);
    } catch (const std::bad_alloc&) {
      return broken(QZ_INSUFFICIENT_MEMORY);
    }
    rc = RecvData(rs.get(), n);
    if (rc != 0) return broken(rc);
    rs->ulRecordCnt = rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = n;
    rc = CDUtil::SavePaginationData(rs.get(), p);
    if (rc != 0) return broken(rc);
    rs->ulTotalRecordCnt = 0;
    rs->ulBufferIndex = 0;
    rc = ReadPagedCount(this, m_psData, rs.get(), &m);
    if (rc != 0) return broken(rc);
    more = m > 0;
  } else {
    rs->ulRecordCnt = rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = 0;
    rc = CDUtil::SavePaginationData(rs.get(), p);
    if (rc != 0) return rc;
  }
  std::string first = std::string(base) + ".1";
  lstrncpy(p->szRSFile, first.c_str(), sizeof p->szRSFile);
  p->ulCurrentPageCnt = 1;
  if (!more) {
    p->ulTotalPageCnt = 1;
    return CDUtil::SaveInfoFile(base, 1, 1);
  }
  p->ulTotalPageCnt = QZ_PAGES_STILL_WRITING;
  try {
    auto param = std::make_unique<PagedThreadParam>();
    param->conn = this;
    param->rs = std::move(rs);
    param->count = m;
    param->copy = std::make_unique<PagedCopy>();
    PagedCopy& c = *param->copy;
    c.info = *p;
    if (p->pszColumnInfo) c.columnInfo.assign(p->pszColumnInfo, std::strlen(p->pszColumnInfo));
    if (p->pszParam) c.param.assign(p->pszParam, p->ulParamLen);
    c.sql.assign(p->pszSqlStmt, len);
    c.info.pszColumnInfo = p->pszColumnInfo ? c.columnInfo.data() : nullptr;
    c.info.pszParam = c.param.data();
    c.info.pszSqlStmt = c.sql.data();
    std::thread(&CDConnection::MakeResultSetPagination, param.get()).detach();
    param.release();
  } catch (...) {
    // Without a thread nobody reads the rest: the channel goes and a
    // reader learns of the failure from the information file.
    CDUtil::SaveInfoFile(base, 1, 0);
    return broken(QZ_INSUFFICIENT_MEMORY);
  }
  return 0;
}

void CDConnection::MakeResultSetPagination(void* param) {
  std::unique_ptr<PagedThreadParam> tp(static_cast<PagedThreadParam*>(param));
  CDConnection* c = tp->conn;
  VY_RESULT_STRUCT* rs = tp->rs.get();
  PAGINATIONINFO* info = &tp->copy->info;
  std::uint32_t m = tp->count;
  std::uint32_t rc = 0;
  try {
    while (m > 0 && rc == 0) {
      rs->ulTotalPageCnt += 1;
      // A batch never holds more rows than the first one announced.
      if (m > rs->ulMaxBufferIndex) {
        rc = QZ_INVALID_VALUE;
        break;
      }
      rs->ulBufferIndex = 0;
      rs->ulTotalRecordCnt = 0;
      rc = c->RecvData(rs, m);
      if (rc != 0) break;
      rs->ulRecordCnt = rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip = m;
      rc = CDUtil::SavePaginationData(rs, info);
      if (rc != 0) break;
      rc = CDUtil::SaveInfoFile(rs->szFileName, rs->ulTotalPageCnt, QZ_PAGES_STILL_WRITING);
      if (rc != 0) break;
      rs->ulTotalRecordCnt = 0;
      rs->ulBufferIndex = 0;
      rc = ReadPagedCount(c, c->m_psData, rs, &m);
    }
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (rc == 0) {
    CDUtil::SaveInfoFile(rs->szFileName, rs->ulTotalPageCnt, rs->ulTotalPageCnt);
  } else {
    rs->errCode = rc;
    xERR(__FILE__, __LINE__, "Paged query %s stopped at page %lu: %d\n", rs->szFileName,
         static_cast<unsigned long>(rs->ulTotalPageCnt), static_cast<int>(rc));
    // A total of 0 tells a waiting reader that no more pages will come:
    // the pages before the failing one are complete.
    CDUtil::SaveInfoFile(rs->szFileName, rs->ulTotalPageCnt - 1, 0);
    // The rest of the stream is never read: the channel is given up rather
    // than taken for the reply of the next request.
    c->DiscardChannel();
  }
  tp->rs.reset();
  tp->copy.reset();
  // The connection's end unmounts its session (or closes a discarded
  // channel, which the adapter then takes back).
  delete c;
}

std::uint32_t WaitForPaginationPage(const char* lpszBaseName, ULONG ulPageNo, ULONG ulTimeoutMs,
                                    PAGINATIONINFO* pPageInfo) {
  if (lpszBaseName == nullptr || pPageInfo == nullptr) return QZ_INVALID_VALUE;
  if (ulPageNo <= 1) return 0;
  const std::string inf = std::string(lpszBaseName) + ".inf";
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
  for (;;) {
    if (CDUtil::LoadInfoFile(inf.c_str(), pPageInfo) == 0) {
      if (pPageInfo->ulTotalPageCnt == 0) {
        if (ulPageNo <= pPageInfo->ulCurrentPageCnt) return 0;
        return QZ_ERROR_FAILED;
      }
      if (pPageInfo->ulCurrentPageCnt >= ulPageNo) return 0;
      if (pPageInfo->ulTotalPageCnt != QZ_PAGES_STILL_WRITING) return QZ_OUT_OF_RANGE;
    }
    if (std::chrono::steady_clock::now() >= end) return QZ_ERROR_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
