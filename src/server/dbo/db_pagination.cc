/*
 * Writes query results as numbered page files and keeps the information file that tells readers
 * how far the writing has got. Both the streaming query and DoPaginationFromRecordSet hand a
 * filled row buffer to SavePaginationData, which wraps a copy of it in a temporary record set and
 * lets SavePage choose the output format. Pages go out before the information record that counts
 * them, so a reader who trusts the record finds the files in place.
 */
#include "server/dbo/db_pagination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <new>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/db_util.h"
#include "server/support/server_files.h"
#include "server/support/qzlog.h"

// Appends a record of two 32-bit counts to the ".inf" file instead of rewriting it; LoadInfoFile
// takes the last record as the current state. A total of 0 reports a failed stream, and
// QZ_PAGES_STILL_WRITING one that goes on.
std::uint32_t CDUtil::SaveInfoFile(const char* lpszFileName, ULONG ulCurrentPageCnt, ULONG ulTotalPageCnt) {
  const bool bDebug = GetDebugFlag("_DEBUG_QZDBO") != 0;
  if (bDebug)
    xDBG(1, __FILE__, __LINE__, "CDUtil::SaveInfoFile(%s, curr=%lu, total=%lu) START\n", lpszFileName,
         static_cast<unsigned long>(ulCurrentPageCnt), static_cast<unsigned long>(ulTotalPageCnt));
  char path[300];
  std::snprintf(path, sizeof path, "%s.inf", lpszFileName);
  std::uint32_t ret = 0;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    ret = QZ_CANNOT_CREATE_FILE;
  } else {
    // One write of the whole record, so that a reader never sees half of it.
    std::uint32_t rec[2] = {static_cast<std::uint32_t>(ulCurrentPageCnt), static_cast<std::uint32_t>(ulTotalPageCnt)};
    if (!QZWriteFull(fd, rec, sizeof rec)) ret = QZ_CANNOT_WRITE_FILE;
    ::close(fd);
  }
  if (bDebug)
    xDBG(1, __FILE__, __LINE__, "CDUtil::SaveInfoFile(%s, curr=%lu, total=%lu) END = %d\n", lpszFileName,
         static_cast<unsigned long>(ulCurrentPageCnt), static_cast<unsigned long>(ulTotalPageCnt),
         static_cast<int>(ret));
  return ret;
}

// Takes the full file name, whereas SaveInfoFile adds ".inf" to a base name. On failure pPageInfo
// stays untouched, so a polling caller can simply try again.
std::uint32_t CDUtil::LoadInfoFile(const char* lpszFileName, PAGINATIONINFO* pPageInfo) {
  int fd = ::open(lpszFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  struct stat st {};
  std::uint32_t rec[2] = {0, 0};
  std::uint32_t ret = 0;
  // Only the last 8 bytes count: with three records the file has 24 bytes and the read starts at
  // offset 16. A file shorter than one record, such as one just created, counts as unreadable.
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof rec) ||
      ::pread(fd, rec, sizeof rec, st.st_size - static_cast<off_t>(sizeof rec)) != static_cast<ssize_t>(sizeof rec)) {
    ret = QZ_CANNOT_READ_FILE;
  } else {
    pPageInfo->ulCurrentPageCnt = rec[0];
    pPageInfo->ulTotalPageCnt = rec[1];
  }
  ::close(fd);
  return ret;
}

namespace {

// Bounded copy of a name into a fixed-size field (always terminated).
template <std::size_t N>
void PutName(char (&dst)[N], const std::string& name) {
  const std::size_t n = std::min(name.size(), N - 1);
  std::memcpy(dst, name.data(), n);
  dst[n] = '\0';
}

}  // namespace

// Saves the rows in lphsRS as one page. The caller sets ulTotalRecordCnt to the rows of this page
// and ulTotalPageCnt to its number; the caller's buffer is copied, so it can be refilled for the
// next page.
std::uint32_t CDUtil::SavePaginationData(VY_RESULT_STRUCT* lphsRS, PAGINATIONINFO* lpPageInfo) {
  if (lphsRS == nullptr) return QZ_NULL_COUNT;
  try {
    auto copy = std::make_unique<VY_RESULT_STRUCT>();
    copy->errCode = lphsRS->errCode;
    copy->ulPageSize = lphsRS->ulPageSize;
    std::memcpy(copy->szFileName, lphsRS->szFileName, sizeof copy->szFileName);
    // Columns are required even for an empty page; only the rows may be missing.
    if (lphsRS->uwFieldCnt == 0 || lphsRS->lpFieldInfo.empty()) return QZ_NULL_COUNT;
    copy->uwFieldCnt = lphsRS->uwFieldCnt;
    copy->lpFieldInfo = lphsRS->lpFieldInfo;
    copy->ulTotalFieldLen = lphsRS->ulTotalFieldLen;
    const std::uint32_t n = lphsRS->ulTotalRecordCnt;
    if (n > 0) {
      if (lphsRS->ulTotalFieldLen == 0) return QZ_NULL_COUNT;
      // The row count must fit both the announced capacity and the real buffer size, or the copy
      // below would read past the end.
      if (n > lphsRS->ulMaxBufferIndex ||
          lphsRS->lpszCurrentBuff.size() < static_cast<std::size_t>(n) * lphsRS->ulTotalFieldLen)
        return QZ_INVALID_VALUE;
      copy->lpszCurrentBuff.assign(lphsRS->lpszCurrentBuff.begin(),
                                   lphsRS->lpszCurrentBuff.begin() +
                                       static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * lphsRS->ulTotalFieldLen));
      copy->ulMaxBufferIndex = n;
    }
    copy->ulRecordCnt = n;
    copy->ulTotalRecordCnt = n;
    copy->ulTotalRecordCntExceptSkip = lphsRS->ulTotalRecordCntExceptSkip;
    // One complete page.
    copy->ulTotalPageCnt = 1;
    // The copy is marked as wholly in memory, with records 1 to n as its current page.
    copy->bDataAll = true;
    copy->bDataReady = true;
    copy->bDirtyPage = false;
    copy->ulStartRecordNo = 1;
    copy->ulEndRecordNo = n;
    copy->ulCurrentPageNo = 1;
    // The record set takes ownership of the copy and has no connection.
    CDRecordSet rs(nullptr, copy.release());
    // The file number comes from the caller's struct, since the copy's own page count is fixed at
    // 1.
    std::uint32_t ret = rs.SavePage(lpPageInfo, lphsRS->ulTotalPageCnt);
    // The page file outlives the record set: it must not be removed with it.
    rs.GetResultHandle()->szFileName[0] = '\0';
    return ret;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

// Writes the current rows to "<base>.<page>": as XML for record set type 'X', otherwise through
// FillHeaderInfoAndData.
std::uint32_t CDRecordSet::SavePage(PAGINATIONINFO* lpPageInfo, unsigned long ulPageNo) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr) return QZ_NULL_COUNT;
  char name[300];
  std::snprintf(name, sizeof name, "%s.%d", rs->szFileName, static_cast<int>(ulPageNo));
  if (lpPageInfo && lpPageInfo->ulRecordSetType == 'X') {
    // The XML writers walk the records from the first one.
    MoveFirst();
    if (lpPageInfo->pszColumnInfo && *lpPageInfo->pszColumnInfo)
      return xWriteRS(lpPageInfo->szRecordSetInfo, this, name, lpPageInfo->bAttributeVer,
                      lpPageInfo->pszColumnInfo, lpPageInfo->lpChildRSInfo);
    return xWriteRS(lpPageInfo->szRecordSetInfo, this, name, 0);
  }
  return FillHeaderInfoAndData(name, 1, rs->ulTotalRecordCnt, rs->ulTotalRecordCntExceptSkip);
}

// Splits an existing record set into page files of ulPageSize rows, all written before the call
// returns. The source's own paging may differ, so rows are gathered one by one into a separate
// page buffer.
std::uint32_t CDRecordSet::DoPaginationFromRecordSet(PAGINATIONINFO* pPageInfo) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (pPageInfo == nullptr || rs == nullptr) return QZ_NULL_COUNT;
  try {
    char base[QZ_TEMP_NAME_SIZE];
    // The base name is the client's handle for later pages: unguessable.
    std::uint32_t ret = GetServerUnguessableTempFileName("_qzdbop", base);
    if (ret) return ret;
    PutName(pPageInfo->szTmpFile, base);

    VY_RESULT_STRUCT page;
    page.uwFieldCnt = rs->uwFieldCnt;
    page.lpFieldInfo = rs->lpFieldInfo;
    page.ulTotalFieldLen = rs->ulTotalFieldLen;
    PutName(page.szFileName, base);

    const std::uint32_t total = rs->ulTotalRecordCnt;
    // An empty result still gets a page 1 file, so szRSFile names a page here too.
    if (total == 0) {
      page.ulPageSize = pPageInfo->ulPageSize;
      page.ulTotalPageCnt = 1;
      ret = CDUtil::SavePaginationData(&page, pPageInfo);
      if (ret) return ret;
      PutName(pPageInfo->szRSFile, std::string(base) + ".1");
      pPageInfo->ulTotalPageCnt = 1;
      pPageInfo->ulCurrentPageCnt = 1;
      pPageInfo->ulCurrentPageRecordCnt = 0;
      return 0;
    }

    const std::uint32_t S = static_cast<std::uint32_t>(pPageInfo->ulPageSize);
    const std::size_t rowLen = rs->ulTotalFieldLen;
    // With a page size of 0 the fill count would never match it and rows would be copied past the
    // buffer.
    if (static_cast<std::size_t>(S) * rowLen == 0) return QZ_NULL_COUNT;
    ResizeRows(&page, S);
    page.ulPageSize = S;

    std::uint32_t k = 0;
    std::uint32_t fill = 0;
    // Numbers the page before saving it, as SavePaginationData reads the number from
    // ulTotalPageCnt. Only the first fill rows are saved, so leftovers of the previous page in the
    // buffer do no harm.
    auto flush = [&]() -> std::uint32_t {
      ++k;
      page.ulTotalPageCnt = k;
      page.ulRecordCnt = page.ulTotalRecordCnt = page.ulTotalRecordCntExceptSkip = fill;
      std::uint32_t rc = CDUtil::SavePaginationData(&page, pPageInfo);
      fill = 0;
      return rc;
    };
    // Every record, whatever its edit status, in record order: the page in
    // memory first, then the other pages from their files.
    for (std::uint32_t rec = 1; rec <= total; ++rec) {
      if (rs->ulRecordCnt == 0 || rec < rs->ulStartRecordNo || rec > rs->ulEndRecordNo) {
        ret = LoadPageOf(rec);
        if (ret) return ret;
      }
      // Row indexes count from 0 within the loaded page: record 205 of a page starting at 201 is
      // row 4. The start is read after LoadPageOf, which may have moved it.
      const char* row = ResultRow(rs, rec - rs->ulStartRecordNo);
      if (row == nullptr) return QZ_INVALID_VALUE;
      std::memcpy(page.lpszCurrentBuff.data() + static_cast<std::size_t>(fill) * rowLen, row, rowLen);
      if (++fill == S) {
        ret = flush();
        if (ret) return ret;
      }
    }
    // The last, partly filled page: 25 records at 10 per page give two flushes in the loop and one
    // here with 5 rows, so k ends at 3.
    if (fill > 0) {
      ret = flush();
      if (ret) return ret;
    }
    // Equal counts mark the set as complete; waiting for a page beyond k then ends with
    // QZ_OUT_OF_RANGE instead of a timeout.
    ret = CDUtil::SaveInfoFile(base, k, k);
    if (ret) return ret;
    PutName(pPageInfo->szRSFile, std::string(base) + ".1");
    pPageInfo->ulCurrentPageCnt = 1;
    // Several pages are answered as in the streaming query: the caller gets page 1 and learns the
    // real total from the information file, which already holds it.
    if (total > S) {
      pPageInfo->ulTotalPageCnt = QZ_PAGES_STILL_WRITING;
      pPageInfo->ulCurrentPageRecordCnt = S;
    } else {
      pPageInfo->ulTotalPageCnt = 1;
      pPageInfo->ulCurrentPageRecordCnt = total;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}
