// Statement execution on a mounted session and the reading of result
// streams into results whose pages beyond the first go to page files.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

// Sends SQL statements to the database adapter over the connection's channel and turns each reply
// into an affected-row count or a record set. The ExecuteEx forms check the session, build a
// request and hand it to RunStatement, which writes it and reads the reply in wire order. For
// rows, MakeResultSet pulls batches through RecvData, keeps page 1 in memory and passes later
// pages to SaveResultSet. Requests share one byte stream, so a reply must be consumed to its end
// before the next request. Where that fails, m_bStreamBroken leads to DiscardChannel, while an
// error the adapter reports in a complete return block leaves the channel open.
bool StartsWithSelect(const char* sql, std::size_t len) {
  return len >= 6 && strncasecmp(sql, "select", 6) == 0;
}

// The request of a statement on a session; its text starts at its first
// word (SkipLeadingSQL).
DBStatementRequest StatementRequest(std::uint32_t code, std::uint32_t session, const char* sql, ULONG len,
                                    bool bCheckRowCount) {
  // The skipped prefix is removed before the request is built, so callers must test req.sql, not
  // the raw text, to see whether the statement is a select.
  const std::size_t skip = SkipLeadingSQL(sql, len);
  DBStatementRequest req;
  req.ulCode = code;
  req.ulSessionIndex = session;
  req.ulCheckRowCount = bCheckRowCount ? 1 : 0;
  req.sql.assign(sql + skip, len - skip);
  return req;
}

// Removes the base name and the numbered names from 1 to pages. Names that have no file, such as
// page 1 of a fresh result, cost only a failed unlink, whose result is ignored.
void RemovePageFiles(const VY_RESULT_STRUCT* rs, std::uint32_t pages) {
  // An empty base name means that no page was ever written, so there is nothing to remove.
  if (rs->szFileName[0] == '\0') return;
  ::unlink(rs->szFileName);
  char name[300];
  for (std::uint32_t k = 1; k <= pages; ++k) {
    PageFileName(rs, k, name, sizeof name);
    ::unlink(name);
  }
}

}  // namespace

// Returns 0 when a statement may be sent. A connection error recorded in m_errCode wins over the
// handle test, and a nonzero stickyCode replaces the recorded value: the plain form passes 0 and
// gets m_errCode itself, the forms with parameters get QZ_DB_SESSION_NOT_ALLOCATED.
std::uint32_t CDConnection::CheckUsable(std::uint32_t stickyCode) {
  if (m_errCode) return stickyCode ? stickyCode : m_errCode;
  CONNSTRUCT* h = OwnHandle(m_ulCurrentConnectionIdx);
  if (h == nullptr || !h->bConnected || m_psData == nullptr) return QZ_DB_NO_SESSION;
  return 0;
}

// Separates two kinds of failure that share one return value. With *bBroken true the block could
// not be read and the position in the stream is lost; with *bBroken false the value is the
// adapter's own code and the block was read whole.
std::uint32_t CDConnection::ReadReturn(bool* bBroken) {
  std::uint32_t code = 0;
  std::string text;
  *bBroken = false;
  std::uint32_t rc = ReadReturnBlock(Reader(), &code, &text);
  if (rc != 0) {
    *bBroken = true;
    return rc;
  }
  // The message is replaced only when the adapter sent a text, so an error without one leaves the
  // previous message standing.
  if (code != 0 && !text.empty()) SetErrorMsg(text.c_str());
  // Recording this code makes CheckUsable refuse later statements without writing to the channel.
  if (code == QZ_DB_SESSION_NOT_ALLOCATED) m_errCode = code;
  return code;
}

// Gives up the connection when the next byte in the channel can no longer be matched to a reply.
// Clearing the handle and server lists along with the count leaves no entry that refers to the
// closed session, and later statements get QZ_DB_NO_SESSION.
void CDConnection::DiscardChannel() {
  xERR(__FILE__, __LINE__, "The DB channel stopped inside a reply; the connection is closed\n");
  Uninitialize();
  m_lpConnHandle.clear();
  m_lpulServerIdx.clear();
  m_ulActiveConnCnt = 0;
}

// ---- plain statements --------------------------------------------------------

std::uint32_t CDConnection::Execute(const char* sql, ULONG* affected, CDRecordSet** ppRS,
                                    bool bCheckRowCount, bool bCheckReservedWord) {
  // Cleared before the first check, so a caller never finds an old pointer in *ppRS after a
  // refusal.
  if (ppRS) *ppRS = nullptr;
  if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
  return ExecuteEx(sql, static_cast<ULONG>(std::strlen(sql)), affected, ppRS, bCheckRowCount,
                   bCheckReservedWord);
}

std::uint32_t CDConnection::ExecuteEx(const char* sql, ULONG len, ULONG* affected,
                                      CDRecordSet** ppRS, bool bCheckRowCount, bool) {
  if (ppRS) *ppRS = nullptr;
  if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
  std::uint32_t rc = CheckUsable(0);
  if (rc != 0) return rc;
  const DBStatementRequest req =
      StatementRequest(RDB_EXEC_NO_PARAM, GetCurrentServerIndex(), sql, len, bCheckRowCount);
  // The select test decides what RunStatement expects on the wire: rows for a select, a 32-bit
  // count for anything else.
  return RunStatement(req, StartsWithSelect(req.sql.data(), req.sql.size()), false, affected, nullptr, ppRS);
}

std::uint32_t CDConnection::Execute(const char* sql, const char* param, ULONG* affected,
                                    CDRecordSet** ppRS, bool bCheckRowCount,
                                    bool bCheckReservedWord) {
  if (ppRS) *ppRS = nullptr;
  if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
  return ExecuteEx(sql, static_cast<ULONG>(std::strlen(sql)), param,
                   param ? static_cast<ULONG>(std::strlen(param)) : 0, affected, ppRS,
                   bCheckRowCount, bCheckReservedWord);
}

// The form with parameters. Text and parameters travel as separate length-counted strings, so the
// parameters are not merged into the SQL here.
std::uint32_t CDConnection::ExecuteEx(const char* sql, ULONG len, const char* param,
                                      ULONG paramLen, ULONG* affected, CDRecordSet** ppRS,
                                      bool bCheckRowCount, bool) {
  if (ppRS) *ppRS = nullptr;
  if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
  // A parameter string that is null, of length 0 or starting with a zero byte counts as absent,
  // and the statement goes out under the code without parameters.
  if (param == nullptr || paramLen == 0 || *param == '\0') {
    return ExecuteEx(sql, len, affected, ppRS, bCheckRowCount, false);
  }
  std::uint32_t rc = CheckUsable(QZ_DB_SESSION_NOT_ALLOCATED);
  if (rc != 0) return rc;
  DBStatementRequest req = StatementRequest(RDB_EXEC_WITH_PARAM, GetCurrentServerIndex(), sql, len, bCheckRowCount);
  req.params.assign(param, paramLen);
  return RunStatement(req, StartsWithSelect(req.sql.data(), req.sql.size()), false, affected, nullptr, ppRS);
}

// ---- count and paginate -------------------------------------------------------

std::uint32_t CDConnection::Execute(const char* sql, const char* param, ULONG ulSQLID,
                                    ULONG ulPageSize, ULONG ulPageNo, ULONG* total,
                                    CDRecordSet** ppRS, bool bCheckRowCount, bool bUseCacheOption,
                                    bool bCheckReservedWord) {
  if (ppRS) *ppRS = nullptr;
  if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
  return ExecuteEx(sql, static_cast<ULONG>(std::strlen(sql)), param,
                   param ? static_cast<ULONG>(std::strlen(param)) : 0, ulSQLID, ulPageSize,
                   ulPageNo, total, ppRS, bCheckRowCount, bUseCacheOption, bCheckReservedWord);
}

// Asks for one page of a select together with the total row count. Unlike the other forms it does
// not look at the text: the reply is always read as rows followed by a total.
std::uint32_t CDConnection::ExecuteEx(const char* sql, ULONG len, const char* param,
                                      ULONG paramLen, ULONG, ULONG ulPageSize, ULONG ulPageNo,
                                      ULONG* total, CDRecordSet** ppRS, bool bCheckRowCount, bool,
                                      bool) {
  if (ppRS) *ppRS = nullptr;
  if (sql == nullptr) return QZ_NOT_DEFINED_QUERY;
  std::uint32_t rc = CheckUsable(QZ_DB_SESSION_NOT_ALLOCATED);
  if (rc != 0) return rc;
  DBStatementRequest req =
      StatementRequest(RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM, GetCurrentServerIndex(), sql, len, bCheckRowCount);
  req.lPageSize = static_cast<std::int32_t>(ulPageSize);
  req.ulPageNo = static_cast<std::uint32_t>(ulPageNo);
  // Null parameters stay an empty string in the request; this form keeps its request code either
  // way.
  if (param != nullptr) req.params.assign(param, paramLen);
  ULONG t = 0;
  rc = RunStatement(req, true, true, nullptr, &t, ppRS);
  // RunStatement consumes the total for any page number, but it is handed out for page 1 only. For
  // page 2 and later the caller's *total keeps its earlier value.
  if (rc == 0 && ulPageNo == 1 && total != nullptr) *total = t;
  return rc;
}

// ---- one request and its reply ---------------------------------------------------

std::uint32_t CDConnection::RunStatement(const DBStatementRequest& req, bool bSelect,
                                         bool bWithTotal, ULONG* affected, ULONG* total,
                                         CDRecordSet** ppRS) {
  // Writes one request and reads exactly the reply that belongs to it. bSelect picks between a
  // count and a row stream, and bWithTotal adds a total after the rows. On failure no record set
  // is handed out.
  std::string msg = EncodeStatement(req);
  if (fDebug) {
    xDBG(1, __FILE__, __LINE__, "%s(%lu bytes of statement)\n", DBChannelCodeName(req.ulCode),
         static_cast<unsigned long>(req.sql.size()));
  }
  std::uint32_t rc = m_psData->WriteData(msg.data(), static_cast<std::uint32_t>(msg.size()));
  if (rc != 0) {
    // Part of a request may be in the channel: nothing after it can be trusted.
    DiscardChannel();
    return rc;
  }
  // The flag describes the current reply only, so it is reset before the first byte of that reply
  // is read.
  m_bStreamBroken = false;

  bool broken = false;
  if (!bSelect) {
    rc = ReadReturn(&broken);
    std::uint32_t count = 0;
    if (rc == 0) {
      // The count follows only a return code of 0. If it cannot be read the reply is incomplete,
      // which is why this failure marks the channel broken while an adapter error does not.
      rc = RData_ULONG(m_psData, &count);
      broken = rc != 0;
    }
    if (rc != 0) {
      if (broken) DiscardChannel();
      return rc;
    }
    // Stored before the commit, so the caller has the count even when the commit fails and its
    // code becomes the result.
    if (affected) *affected = count;
    // Outside a transaction the statement is committed at once.
    if (!IsTransactionStarted()) {
      CONNSTRUCT* h = OwnHandle(m_ulCurrentConnectionIdx);
      rc = ENDTRANS(h ? &h->vyUserID : nullptr, true);
    }
    return rc;
  }

  std::unique_ptr<VY_RESULT_STRUCT> rs;
  try {
    rs = std::make_unique<VY_RESULT_STRUCT>();
  } catch (const std::bad_alloc&) {
    // The request is already sent and its reply unread; keeping the channel would let the next
    // statement read these rows as its own reply.
    DiscardChannel();
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The base name of the page files is made when the first page file is
  // written (SaveResultSet, or the record set's FlushPage): a result of one
  // page costs no file-system call.
  rc = ReadReturn(&broken);
  m_bStreamBroken = broken;
  if (rc == 0) {
    // Growing the row buffers can throw in the middle of a batch. The position in the stream is
    // then unknown, so an exception is treated as a broken stream.
    try {
      rc = MakeResultSet(rs.get());
    } catch (...) {
      m_bStreamBroken = true;
      rc = QZ_INSUFFICIENT_MEMORY;
    }
    if (rc != 0) xERR(__FILE__, __LINE__, "MakeResultSet() = %d\n", static_cast<int>(rc));
  }
  // A truncated stream carries no total. Trying to read one would wait for bytes that do not come,
  // or take them from the next reply.
  if (rc == 0 && bWithTotal && rs->errCode != QZ_DB_RESULT_TRUNCATED) {
    std::uint32_t t = 0;
    rc = RData_ULONG(m_psData, &t);
    if (rc != 0) m_bStreamBroken = true;
    if (total) *total = t;
  }
  if (rc == 0 && rs->ulTotalRecordCnt > 0 && rs->ulTotalFieldLen <= 1) {
    // Rows of which no column carries a value (types the adapter announces
    // but does not send): nothing in them can be read. The reply was read
    // whole, so only this statement fails and the channel stays in step.
    SetErrorMsg("no column of the result carries a value");
    xERR(__FILE__, __LINE__, "MakeResultSet() = %d: no column of the result carries a value\n",
         static_cast<int>(QZ_NULL_COUNT));
    rc = QZ_NULL_COUNT;
  }
  if (rc != 0) {
    // bDataAll is set at the end of MakeResultSet, so this covers errors found after it, such as a
    // total that cannot be read. Errors that pass through its fail step have removed their files
    // there.
    if (rs->bDataAll) RemovePageFiles(rs.get(), rs->ulTotalPageCnt);
    // A reply read only in part is not read again: the channel goes.
    if (m_bStreamBroken) DiscardChannel();
    return rc;
  }
  // Ownership of the result moves to the record set here, and with ppRS the record set passes to
  // the caller, who deletes it.
  auto* set = new CDRecordSet(this, rs.release());
  if (ppRS) {
    *ppRS = set;
  } else {
    delete set;
  }
  return 0;
}

// ---- result streams ----------------------------------------------------------------

std::uint32_t CDConnection::RecvData(VY_RESULT_STRUCT* rs, ULONG ulRecordCnt) {
  // Appends ulRecordCnt rows behind those already in the buffer. With 300 rows present and 200
  // arriving, need is 500 and the buffer grows only if it holds fewer. The counters move after the
  // read has succeeded, so a failed read does not count its rows.
  std::uint32_t need = rs->ulBufferIndex + static_cast<std::uint32_t>(ulRecordCnt);
  if (need > rs->ulMaxBufferIndex) ResizeRows(rs, need);
  std::uint32_t rc = 0;
  if (ulRecordCnt > 0) {
    rc = RData_RAW(m_psData, ResultRow(rs, rs->ulBufferIndex),
                   static_cast<std::uint32_t>(ulRecordCnt * rs->ulTotalFieldLen));
  }
  if (rc != 0) return rc;
  rs->ulBufferIndex += static_cast<std::uint32_t>(ulRecordCnt);
  rs->ulRecordCnt = static_cast<std::uint32_t>(ulRecordCnt);
  rs->ulTotalRecordCnt += static_cast<std::uint32_t>(ulRecordCnt);
  return 0;
}

// Writes the buffered page to the file numbered by ulTotalPageCnt. Callers must set that field to
// the page's number and ulRecordCnt to its rows first, since RecvData leaves only the size of the
// last piece there.
std::uint32_t CDConnection::SaveResultSet(VY_RESULT_STRUCT* rs) {
  if (rs->szFileName[0] == '\0') {
    char base[QZ_TEMP_NAME_SIZE] = {0};
    std::uint32_t rc = CDUtil::MakeTempFileName(base, kPageFilePrefix);
    if (rc != 0) return rc;
    lstrncpy(rs->szFileName, base, sizeof rs->szFileName);
  }
  char name[300];
  PageFileName(rs, rs->ulTotalPageCnt, name, sizeof name);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Cannot open page file %s: %d = %s\n", name,
         static_cast<int>(QZ_CANNOT_OPEN_FILE), QZErrorName(QZ_CANNOT_OPEN_FILE));
    return QZ_CANNOT_OPEN_FILE;
  }
  std::uint32_t rc = CDUtil::SaveWithCompress(fd, rs);
  // Delayed write errors can surface at close, so its failure counts, but it does not hide an
  // earlier error.
  if (::close(fd) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
  return rc;
}

// Reads column descriptions, the batch size and then counted batches until a count of 0, and
// leaves the result standing on page 1. The batch size announced by the adapter also becomes the
// page size.
std::uint32_t CDConnection::MakeResultSet(VY_RESULT_STRUCT* rs) {
  std::uint32_t rc = 0;
  std::uint32_t pagesWritten = 0;
  // Common exit for errors: removes the page files recorded so far, empties the buffers and
  // returns the code, so a caller can write "return fail(...)".
  auto fail = [&](std::uint32_t code, bool broken) {
    if (broken) m_bStreamBroken = true;
    RemovePageFiles(rs, pagesWritten);
    rs->lpFieldInfo.clear();
    rs->lpszCurrentBuff.clear();
    rs->lpszCurrentBuff.shrink_to_fit();
    rs->ulMaxBufferIndex = 0;
    rs->errCode = code;
    return code;
  };
  // Reads a row count; the truncation mark counts as 0, the failure mark
  // brings the adapter's return block (the stream ends there, cleanly).
  auto readCount = [&](std::uint32_t* n) -> std::uint32_t {
    std::uint32_t r = RData_ULONG(m_psData, n);
    if (r != 0) return fail(r, true);
    // The mark becomes 0 so that the read loop ends as at a normal end of stream; errCode alone
    // remembers the cut, and rows already read stay usable.
    if (*n == kDBTruncated) {
      rs->errCode = QZ_DB_RESULT_TRUNCATED;
      *n = 0;
    } else if (*n == kDBStreamFailed) {
      bool broken = false;
      r = ReadReturn(&broken);
      if (r == 0) r = QZ_ERROR_FAILED;  // a failure mark must carry a code
      return fail(r, broken);
    }
    return 0;
  };

  if (rs->uwFieldCnt == 0) {
    std::uint16_t count = 0;
    rc = RData_UWORD(m_psData, &count);
    if (rc != 0) return fail(rc, true);
    // Without columns the length of a row is unknown, so the rest of the stream cannot be
    // followed.
    if (count == 0) return fail(QZ_NULL_COUNT, true);
    rs->uwFieldCnt = count;
  }
  if (rs->lpFieldInfo.empty()) {
    rc = ReadFieldInfoBlock(Reader(), rs->uwFieldCnt, &rs->lpFieldInfo);
    if (rc != 0) return fail(rc, true);
  }
  rs->ulTotalFieldLen = GetRowLength(rs->lpFieldInfo);
  rs->ulBufferIndex = 0;
  rs->ulMaxBufferIndex = 0;
  // Must come before the first readCount, which may store the truncation code here.
  rs->errCode = 0;
  std::uint32_t width = rs->ulTotalFieldLen;

  std::uint32_t pageSize = 0;
  rc = RData_ULONG(m_psData, &pageSize);
  if (rc != 0) return fail(rc, true);
  std::uint32_t n = 0;
  rc = readCount(&n);
  // readCount has already gone through fail, so its code is returned as it is.
  if (rc != 0) return rc;
  // With no announced size the first batch sets the page: a first count of 40 gives pages of 40
  // rows, and an empty result takes kDefaultPageSize.
  if (pageSize == 0) pageSize = n ? n : kDefaultPageSize;
  // One page must fit in memory within the channel's batch limit.
  if (std::uint64_t(pageSize) * width > kDBMaxBatchBytes) return fail(QZ_INVALID_VALUE, true);
  rs->ulPageSize = pageSize;

  std::vector<char> firstPage;
  std::uint32_t pageNo = 1;
  // The outer loop takes one batch per turn, the inner one splits it at page borders. With pages
  // of 500 and batches of 300 and 300, the second batch is taken as 200 rows to fill page 1 and
  // 100 for page 2.
  while (n > 0) {
    // A batch never holds more rows than the announced batch size.
    if (n > pageSize) return fail(QZ_INVALID_VALUE, true);
    while (n > 0) {
      // A full page is moved out only when another row is known to follow, so exactly 500 rows at
      // a page size of 500 stay one page and need no file.
      if (rs->ulBufferIndex == pageSize) {
        // The page in the buffer is full and more rows follow.
        rs->ulRecordCnt = pageSize;
        if (pageNo == 1) {
          // Page 1 is set aside in memory instead of being written. The capacity must drop to 0
          // with it, or RecvData would write page 2 into a buffer that is no longer there.
          firstPage.swap(rs->lpszCurrentBuff);
          rs->lpszCurrentBuff.clear();
          rs->ulMaxBufferIndex = 0;
        } else {
          rs->ulTotalPageCnt = pageNo;
          rc = SaveResultSet(rs);
          // Rows of the current batch are still unread at this point, hence the broken mark.
          if (rc != 0) return fail(rc, true);
          pagesWritten = pageNo;
        }
        ++pageNo;
        rs->ulBufferIndex = 0;
      }
      std::uint32_t take = std::min(n, pageSize - rs->ulBufferIndex);
      rc = RecvData(rs, take);
      if (rc != 0) return fail(rc, true);
      n -= take;
    }
    rc = readCount(&n);
    if (rc != 0) return rc;
  }

  // Page 1 is full whenever a second page exists. For 1200 rows in pages of 500, pages 2 and 3
  // hold 500 and 200 rows and inFirst is 500.
  std::uint32_t inFirst = pageNo == 1 ? rs->ulBufferIndex : pageSize;
  if (pageNo > 1) {
    // The last page goes to its file; page 1 comes back into the buffer.
    rs->ulRecordCnt = rs->ulBufferIndex;
    rs->ulTotalPageCnt = pageNo;
    rc = SaveResultSet(rs);
    if (rc != 0) return fail(rc, false);
    pagesWritten = pageNo;
    rs->lpszCurrentBuff.swap(firstPage);
    // The buffer swapped back was full when it was set aside, so it holds pageSize rows.
    rs->ulMaxBufferIndex = pageSize;
    // The buffer of the last page serves the record set's next page load.
    KeepRowBuffer(&firstPage);
  } else {
    rs->ulTotalPageCnt = rs->ulTotalRecordCnt ? 1 : 0;
  }
  rs->bDataReady = true;
  rs->bDataAll = true;
  // The position fields describe page 1 again after the loop used them for the last page. An empty
  // result gets the range 1 to 0.
  rs->ulBufferIndex = inFirst;
  rs->ulCurrentPageNo = 1;
  rs->ulStartRecordNo = 1;
  rs->ulEndRecordNo = inFirst;
  rs->ulRecordCnt = inFirst;
  rs->ulTotalRecordCntExceptSkip = rs->ulTotalRecordCnt;
  // Page 1 has no file yet: it is written when the record set first leaves it.
  rs->bDirtyPage = true;
  return 0;
}
