/*
 * Keeps a query result as a sequence of records of which one page at a time is in memory, the
 * others in page files. A move waits until the rows have arrived, lets LoadPageOf bring in the
 * page of the target record, sets the record number and then passes over hidden rows. Changed
 * pages are written by FlushPage before their buffer is given up. The CDFields object is bound to
 * the result structure by address, so replacing that structure has to go together with
 * BuildFields. Record and page numbers start at 1; record number 0 means before the first record,
 * and a number above the total means past the end.
 */
#include "server/dbo/db_recordset.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzstring.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

// Longest wait for a result that is still arriving.
constexpr auto kArrivalLimit = std::chrono::seconds(120);

// Waits until every row has arrived, polling at the interval; 0, or 1299
// when the limit passed first.
std::uint32_t WaitDataAll(const VY_RESULT_STRUCT* rs, std::chrono::microseconds interval) {
  if (rs->bDataAll) return 0;  // the usual case: no clock reading per move
  auto end = std::chrono::steady_clock::now() + kArrivalLimit;
  while (!rs->bDataAll) {
    if (std::chrono::steady_clock::now() > end) return QZ_ERROR_TIMEOUT;
    std::this_thread::sleep_for(interval);
  }
  return 0;
}

// A truncated result counts as arrived: its rows can be read, and the code alone does not stop a
// move.
bool ArrivalFailed(const VY_RESULT_STRUCT* rs) {
  return rs->errCode != 0 && rs->errCode != QZ_DB_RESULT_TRUNCATED;
}

// Rounds up: 450 records in pages of 200 give (450 + 199) / 200 = 3. Page size 0 means that all
// rows form one page.
std::uint32_t PageCount(const VY_RESULT_STRUCT* rs) {
  if (rs->ulPageSize == 0) return rs->ulTotalRecordCnt ? 1 : 0;
  return (rs->ulTotalRecordCnt + rs->ulPageSize - 1) / rs->ulPageSize;
}

// rec starts at 1: with pages of 200, record 200 is on page 1 and record 201 on page 2. A rec of 0
// would wrap around and must not be passed.
std::uint32_t PageOf(const VY_RESULT_STRUCT* rs, std::uint32_t rec) {
  return rs->ulPageSize ? (rec - 1) / rs->ulPageSize + 1 : 1;
}

// Rows of page k.
std::uint32_t PageRows(const VY_RESULT_STRUCT* rs, std::uint32_t k) {
  if (rs->ulPageSize == 0) return rs->ulTotalRecordCnt;
  if (k < PageCount(rs)) return rs->ulPageSize;
  // Subtracting 1 first keeps a full last page whole: 400 records give 399 % 200 + 1 = 200, where
  // 400 % 200 would be 0. For 450 records the result is 50.
  return rs->ulTotalRecordCnt == 0 ? 0 : (rs->ulTotalRecordCnt - 1) % rs->ulPageSize + 1;
}

bool InPage(const VY_RESULT_STRUCT* rs, std::uint32_t rec) {
  // The count is tested first because a result without rows in memory has no meaningful record
  // range.
  return rs->ulRecordCnt > 0 && rec >= rs->ulStartRecordNo && rec <= rs->ulEndRecordNo;
}

// Loads page k from its file into a separate result holding only rows:
// the result in memory is not touched. 0, 1001 when the file cannot be
// opened, or the load's code.
std::uint32_t LoadPageRows(const VY_RESULT_STRUCT* rs, std::uint32_t k, VY_RESULT_STRUCT* into) {
  char name[300];
  PageFileName(rs, k, name, sizeof name);
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Cannot open page file %s: %d = %s\n", name,
         static_cast<int>(QZ_CANNOT_OPEN_FILE), QZErrorName(QZ_CANNOT_OPEN_FILE));
    return QZ_CANNOT_OPEN_FILE;
  }
  // The loader receives just the descriptor and this structure, so column layout and expected row
  // count have to be in place before the call.
  into->lpFieldInfo = rs->lpFieldInfo;
  into->uwFieldCnt = rs->uwFieldCnt;
  into->ulTotalFieldLen = rs->ulTotalFieldLen;
  into->ulRecordCnt = PageRows(rs, k);
  std::uint32_t rc = 0;
  try {
    // A reused buffer holds an earlier page: the rows beyond this page's
    // are cleared, as in a new buffer (the loader writes every row it reads).
    const std::size_t had = into->lpszCurrentBuff.size();
    ResizeRows(into, std::max(into->ulRecordCnt, rs->ulMaxBufferIndex));
    const std::size_t used = std::size_t(into->ulRecordCnt) * into->ulTotalFieldLen;
    if (had > used) std::memset(into->lpszCurrentBuff.data() + used, 0, std::min(had, into->lpszCurrentBuff.size()) - used);
    rc = CDUtil::LoadWithUncompress(fd, into);
  } catch (const std::bad_alloc&) {
    // Turned into a code here so that the file is still closed below.
    rc = QZ_INSUFFICIENT_MEMORY;
  }
  ::close(fd);
  return rc;
}

// Makes a loaded page the current one. The buffers are swapped, not copied, so afterwards loaded
// holds the rows of the old page, and LoadPageOf reuses that buffer. Page 3 of 450 records at 200
// per page covers records 401 to 450.
void InstallPage(VY_RESULT_STRUCT* rs, std::uint32_t k, VY_RESULT_STRUCT* loaded) {
  rs->lpszCurrentBuff.swap(loaded->lpszCurrentBuff);
  rs->ulMaxBufferIndex = loaded->ulMaxBufferIndex;
  rs->ulRecordCnt = loaded->ulRecordCnt;
  rs->ulCurrentPageNo = k;
  rs->ulBufferIndex = 0;
  rs->ulStartRecordNo = (k - 1) * rs->ulPageSize + 1;
  rs->ulEndRecordNo = rs->ulStartRecordNo + loaded->ulRecordCnt - 1;
  // The rows now equal their file, so there is nothing to write back.
  rs->bDirtyPage = false;
}

// Deletes the file under the base name and the numbered page files. An empty base name means that
// no page files belong to this result.
void RemovePageFiles(const VY_RESULT_STRUCT* rs) {
  if (rs->szFileName[0] == '\0') return;
  ::unlink(rs->szFileName);
  // The larger of the two counts is taken, so that files are found whichever of them lags behind.
  std::uint32_t n = std::max(PageCount(rs), rs->ulTotalPageCnt);
  char name[300];
  for (std::uint32_t k = 1; k <= n; ++k) {
    PageFileName(rs, k, name, sizeof name);
    ::unlink(name);
  }
}

}  // namespace

std::unique_ptr<VY_RESULT_STRUCT> MakeEmptyResult(const std::vector<FIELDINFO>& columns) {
  auto rs = std::make_unique<VY_RESULT_STRUCT>();
  rs->lpFieldInfo = columns;
  rs->uwFieldCnt = static_cast<std::uint16_t>(columns.size());
  rs->ulTotalFieldLen = GetRowLength(columns);
  // There is nothing to wait for, so moves and counts on this result return without polling.
  rs->bDataAll = rs->bDataReady = rs->bInitialized = true;
  rs->ulPageSize = kDefaultPageSize;
  rs->ulStartRecordNo = 1;
  // An end below the start describes an empty range, as long as no row has been added.
  rs->ulEndRecordNo = 0;
  rs->ulCurrentPageNo = 1;
  return rs;
}

// ---- construction ------------------------------------------------------------

CDRecordSet::CDRecordSet()
    : m_activeConnection(nullptr),
      m_CurrentStatus(qgEditNone),
      m_ulRecordCnt(0),
      m_ulFilterCnt(0),
      m_uwPrimeFieldCnt(0),
      m_bSkip(true),
      m_bTruncated(false) {}

CDRecordSet::CDRecordSet(CDConnection* conn, VY_RESULT_STRUCT* lphsRS) : CDRecordSet() {
  m_activeConnection = conn;
  // The record set owns the result from here on and frees it itself.
  m_lpResHandle.reset(lphsRS);
  if (lphsRS == nullptr) return;
  m_ulRecordCnt = lphsRS->ulTotalRecordCnt;
  m_bTruncated = lphsRS->errCode == QZ_DB_RESULT_TRUNCATED;
  // Page 0 does not exist: ReadPage refuses it, and the record range in InstallPage is computed
  // from the page number minus 1.
  if (lphsRS->ulCurrentPageNo == 0) lphsRS->ulCurrentPageNo = 1;
  BuildFields();
  MoveFirst();
}

CDRecordSet::CDRecordSet(CDField* fieldlist, unsigned long ulFieldCnt) : CDRecordSet() {
  std::vector<FIELDINFO> cols;
  // The field count is stored in 16 bits, so further columns are ignored.
  for (unsigned long i = 0; fieldlist && i < ulFieldCnt && i < 65535; ++i) {
    CDField& f = fieldlist[i];
    std::uint32_t size = f.GetDefinedSize();
    // Fixed-size types take their own sizes, so that the row length always
    // matches the slots.
    if (f.GetType() == qgInteger) size = 4;
    if (f.GetType() == qgSmallInt) size = 2;
    if (f.GetType() == qgDate) size = kDBTimestampLen;
    cols.push_back(MakeFieldInfo(f.GetName(), SqlTypeOfDataType(f.GetType()),
                                 static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 65535)),
                                 0, false));
  }
  m_lpResHandle = MakeEmptyResult(cols);
  BuildFields();
  MoveFirst();
}

CDRecordSet::CDRecordSet(const char* text) : CDRecordSet() {
  if (text == nullptr) return;
  std::string_view s(text);
  std::size_t pos = 0;
  bool ok = true;
  // Reads one fixed-width number and moves pos on. After a failure it does nothing more, so
  // several calls in a row can be followed by a single check of ok.
  auto number = [&](std::size_t width, long* out) {
    if (!ok || pos + width > s.size()) {
      ok = false;
      return;
    }
    // Cut out first because neighbouring numbers touch: a length of 4 followed by the nullable
    // digit 0 would otherwise be read as 40.
    std::string part(s.substr(pos, width));
    char* end = nullptr;
    *out = std::strtol(part.c_str(), &end, 10);
    pos += width;
  };
  long count = 0;
  number(10, &count);
  if (!ok || count < 0 || count > 65535) return;
  std::vector<FIELDINFO> cols;
  for (long i = 0; i < count && ok; ++i) {
    long nameLen = 0, type = 0, len = 0, nullable = 0;
    number(10, &nameLen);
    // The name length comes from the text itself, so it is checked against what is left before the
    // name is taken.
    if (!ok || nameLen < 0 || pos + std::size_t(nameLen) > s.size()) {
      ok = false;
      break;
    }
    // Names longer than a descriptor holds are cut to 44 characters.
    std::string_view name = s.substr(pos, std::size_t(nameLen));
    pos += std::size_t(nameLen);
    number(10, &type);
    number(10, &len);
    number(1, &nullable);
    if (!ok || len < 0 || len > 65535) {
      ok = false;
      break;
    }
    cols.push_back(MakeFieldInfo(name, static_cast<std::int16_t>(type),
                                 static_cast<std::uint16_t>(len), 0, nullable != 0));
  }
  // A text shorter than its counts gives a record set without columns.
  if (!ok) return;
  m_lpResHandle = MakeEmptyResult(cols);
  BuildFields();
  MoveFirst();
}

CDRecordSet::~CDRecordSet() { ReleaseAll(); }

// The fields keep the address of the current result, so this has to be called whenever
// m_lpResHandle receives another one.
void CDRecordSet::BuildFields() { fields = std::make_unique<CDFields>(m_lpResHandle.get()); }

void CDRecordSet::ReleaseAll() {
  // The row buffers serve the next result of this thread.
  KeepRowBuffer(&m_spareRows);
  if (m_lpResHandle) {
    // Has to precede the reset, since the file names are derived from the result.
    RemovePageFiles(m_lpResHandle.get());
    KeepRowBuffer(&m_lpResHandle->lpszCurrentBuff);
    m_lpResHandle.reset();
  }
  fields.reset();
  m_lphsFilter.clear();
  m_ulFilterCnt = 0;
  m_primefieldlist.reset();
  m_uwPrimeFieldCnt = 0;
}

std::uint32_t CDRecordSet::Close() {
  if (m_lpResHandle) FreeResultSet();
  return 0;
}

std::uint32_t CDRecordSet::FreeResultSet() {
  if (!m_lpResHandle) return 0;
  // A result whose rows are still arriving is not released; the caller gets a code and the record
  // set stays as it is.
  if (!m_lpResHandle->bDataAll) return QZ_DB_RESULT_NOT_COMPLETE;
  RemovePageFiles(m_lpResHandle.get());
  // The fields stay; they are bound to an empty result from now on, so that
  // a read through them reports no value instead of touching freed rows.
  auto empty = std::make_unique<VY_RESULT_STRUCT>();
  // Swaps the contents and not the pointers, so the address the fields are bound to stays valid
  // while the rows move out to be released.
  std::swap(*m_lpResHandle, *empty);
  KeepRowBuffer(&empty->lpszCurrentBuff);
  m_lpResHandle->uwFieldCnt = empty->uwFieldCnt;
  m_lpResHandle->lpFieldInfo = empty->lpFieldInfo;
  // Keeps the emptied structure alive for the fields, while the null m_lpResHandle makes the
  // record set itself report that it has no result.
  m_retired = std::move(m_lpResHandle);
  return 0;
}

// Makes an independent copy: the structure with its page in memory, the filter and position, and
// the page files under a new base name. Self-assignment returns early, because ReleaseAll would
// destroy the source.
CDRecordSet& CDRecordSet::operator=(CDRecordSet& other) {
  if (this == &other) return *this;
  ReleaseAll();
  // Comes after ReleaseAll, which has dropped the fields that may still be bound to the retired
  // structure.
  m_retired.reset();
  VY_RESULT_STRUCT* src = other.m_lpResHandle.get();
  if (src != nullptr) {
    auto copy = std::make_unique<VY_RESULT_STRUCT>(*src);
    // The copy must not keep the source's base name, or releasing one of the two would delete the
    // files of the other.
    copy->szFileName[0] = '\0';
    char base[QZ_TEMP_NAME_SIZE] = {0};
    if (CDUtil::MakeTempFileName(base, kPageFilePrefix) == 0) {
      lstrncpy(copy->szFileName, base, sizeof copy->szFileName);
    }
    if (src->szFileName[0] != '\0' && copy->szFileName[0] != '\0') {
      std::uint32_t n = std::max(PageCount(src), src->ulTotalPageCnt);
      char from[300], to[300];
      for (std::uint32_t k = 1; k <= n; ++k) {
        PageFileName(src, k, from, sizeof from);
        PageFileName(copy.get(), k, to, sizeof to);
        // A page need not have a file yet; the current one may exist in memory alone, and its rows
        // were copied with the structure.
        if (access(from, F_OK) == 0) copyfile(from, to);
      }
    }
    m_lpResHandle = std::move(copy);
  }
  m_lphsFilter = other.m_lphsFilter;
  m_ulFilterCnt = other.m_ulFilterCnt;
  m_bSkip = other.m_bSkip;
  m_ulRecordCnt = other.m_ulRecordCnt;
  m_activeConnection = other.m_activeConnection;
  m_CurrentStatus = other.m_CurrentStatus;
  m_bTruncated = other.m_bTruncated;
  BuildFields();
  return *this;
}

// ---- queries -------------------------------------------------------------------

std::uint32_t CDRecordSet::GetFieldCount() const {
  return m_lpResHandle ? m_lpResHandle->uwFieldCnt : 0;
}

std::uint32_t CDRecordSet::GetPageSize() const {
  return m_lpResHandle ? m_lpResHandle->ulPageSize : 0;
}

std::uint32_t CDRecordSet::GetCurrentRecordNo() const {
  return m_lpResHandle ? m_lpResHandle->ulCurrentRecordNo : 0;
}

// A missing or empty result is at its end and at its beginning at once, so a loop that tests
// GetEOF first does not run at all.
bool CDRecordSet::GetEOF() const {
  const VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  return rs == nullptr || rs->ulTotalRecordCnt == 0 || rs->ulCurrentRecordNo > rs->ulTotalRecordCnt;
}

bool CDRecordSet::GetBOF() const {
  const VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  return rs == nullptr || rs->ulTotalRecordCnt == 0 || rs->ulCurrentRecordNo == 0;
}

QgEditModeEnum CDRecordSet::GetCurrentStatus() const {
  char* row = CurrentRow(m_lpResHandle.get());
  // The edit status is kept in the first byte of each row. Without a current row there is nothing
  // to report but qgEditNone.
  return row ? EditModeOfStatus(row[0]) : qgEditNone;
}

void CDRecordSet::CheckCurrentStatus() { m_CurrentStatus = GetCurrentStatus(); }

std::uint32_t CDRecordSet::GetRecordCount() {
  // With a filter set, the count kept in m_ulRecordCnt applies and the totals of the result are
  // not consulted.
  if (m_ulFilterCnt > 0) return m_ulRecordCnt;
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr) return 0;
  // A result that fails to arrive within the limit is reported as 0 records.
  if (WaitDataAll(rs, std::chrono::microseconds(100)) != 0) return 0;
  return m_bSkip ? rs->ulTotalRecordCntExceptSkip : rs->ulTotalRecordCnt;
}

// Writes the column layout as text that the constructor taking a text can read back: the column
// count in 10 characters, then per column the name length, the name, type and length in 10 each
// and one digit for nullable. One column "id" takes 10 + 10 + 2 + 10 + 10 + 1 = 43 characters. The
// block comes from VyMalloc and passes to the caller.
std::uint32_t CDRecordSet::GetLocalStructure(char** out) {
  if (out == nullptr) return QZ_INVALID_VALUE;
  *out = nullptr;
  std::string text;
  char num[40];
  std::uint16_t n = m_lpResHandle ? m_lpResHandle->uwFieldCnt : 0;
  std::snprintf(num, sizeof num, "%10d", static_cast<int>(n));
  text += num;
  for (std::uint16_t i = 0; i < n && i < m_lpResHandle->lpFieldInfo.size(); ++i) {
    const FIELDINFO& f = m_lpResHandle->lpFieldInfo[i];
    // Bounded by the array size, so a name without a terminator is not read beyond its end.
    std::size_t len = strnlen(f.szFieldName, sizeof f.szFieldName);
    std::snprintf(num, sizeof num, "%10d", static_cast<int>(len));
    text += num;
    text.append(f.szFieldName, len);
    std::snprintf(num, sizeof num, "%10d%10d%1d", static_cast<int>(f.wFieldType),
                  static_cast<int>(f.uwFieldLen), f.bNullable ? 1 : 0);
    text += num;
  }
  char* block = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
  if (block == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(block, text.c_str(), text.size() + 1);
  *out = block;
  return 0;
}

// Judges the row by m_CurrentStatus, so CheckCurrentStatus has to run after each change of
// position and before this call.
bool CDRecordSet::IsHidden(int bSkip, bool bFilter) {
  if (bSkip && (m_CurrentStatus == qgEditDelete || m_CurrentStatus == qgEditSkip)) return true;
  return bFilter && m_ulFilterCnt > 0 && !EvalFilter();
}

// ---- page transfer ---------------------------------------------------------------

std::uint32_t CDRecordSet::ReadPage(VY_RESULT_STRUCT* rs) {
  if (rs == nullptr) return QZ_INVALID_VALUE;
  try {
    std::uint32_t k = rs->ulCurrentPageNo;
    if (k == 0 || k > PageCount(rs)) return QZ_CANNOT_OPEN_FILE;
    // Read into a separate structure, so a failed read leaves the page in memory alone. A
    // successful one replaces it, including changes not yet flushed.
    VY_RESULT_STRUCT loaded;
    std::uint32_t rc = LoadPageRows(rs, k, &loaded);
    if (rc != 0) return rc;
    InstallPage(rs, k, &loaded);
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::FlushPage(VY_RESULT_STRUCT* rs) {
  if (rs == nullptr || !rs->bDirtyPage) return 0;
  try {
    // The base name is created with the first page that has to be written, so a result that is
    // never changed or paged out needs none.
    if (rs->szFileName[0] == '\0') {
      char base[QZ_TEMP_NAME_SIZE] = {0};
      std::uint32_t rc = CDUtil::MakeTempFileName(base, kPageFilePrefix);
      if (rc != 0) return rc;
      lstrncpy(rs->szFileName, base, sizeof rs->szFileName);
    }
    char name[300];
    PageFileName(rs, rs->ulCurrentPageNo, name, sizeof name);
    // The page goes to a new file that replaces the old one only when it is
    // whole, so that a failed write leaves the last good copy in place.
    std::string tmp = std::string(name) + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      xERR(__FILE__, __LINE__, "Cannot create page file %s: %d = %s\n", tmp.c_str(),
           static_cast<int>(QZ_CANNOT_OPEN_FILE), QZErrorName(QZ_CANNOT_OPEN_FILE));
      return QZ_CANNOT_OPEN_FILE;
    }
    std::uint32_t rc = CDUtil::SaveWithCompress(fd, rs);
    // A delayed write error may surface only on closing, so the result of close counts as well.
    if (::close(fd) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
    if (rc == 0 && ::rename(tmp.c_str(), name) != 0) rc = QZ_CANNOT_WRITE_FILE;
    if (rc != 0) {
      ::unlink(tmp.c_str());
      xERR(__FILE__, __LINE__, "Cannot write page file %s: %d = %s\n", name, static_cast<int>(rc),
           QZErrorName(rc));
      return rc;
    }
    // Cleared only after the rename, so that a failed flush is tried again the next time.
    rs->bDirtyPage = false;
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::LoadPageOf(std::uint32_t rec) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  // The usual case when stepping through a page: no file is touched.
  if (InPage(rs, rec)) return 0;
  try {
    std::uint32_t k = PageOf(rs, rec);
    // The target page is read before the page in memory is given up: a page
    // that cannot be read, or a page in memory that cannot be written,
    // leaves the record set as it was.
    VY_RESULT_STRUCT loaded;
    // Lends the spare buffer to the load, which avoids an allocation at each page change.
    loaded.lpszCurrentBuff.swap(m_spareRows);
    std::uint32_t rc = LoadPageRows(rs, k, &loaded);
    if (rc == 0) rc = FlushPage(rs);
    if (rc != 0) {
      // The borrowed buffer goes back, so that it is still there for the next load.
      m_spareRows.swap(loaded.lpszCurrentBuff);
      return rc;
    }
    InstallPage(rs, k, &loaded);
    // The page given up is in its file (or was never changed): its buffer
    // serves the next load.
    m_spareRows.swap(loaded.lpszCurrentBuff);
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- navigation ----------------------------------------------------------------------

std::uint32_t CDRecordSet::MoveFirstUsingSkipFlag(int bSkip) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr) return QZ_DB_NO_RECORD;
  std::uint32_t rc = WaitDataAll(rs, std::chrono::milliseconds(100));
  if (rc != 0) return rc;
  if (ArrivalFailed(rs)) return rs->errCode;
  if (rs->ulTotalRecordCnt == 0) return QZ_DB_NO_RECORD;
  rc = LoadPageOf(1);
  if (rc != 0) return rc;
  // Set after the page is in memory; when loading fails, the old position remains.
  rs->ulCurrentRecordNo = 1;
  rs->bInitialized = true;
  CheckCurrentStatus();
  // When every record is hidden, the forward search ends past the last one and still returns 0;
  // callers learn of it through GetEOF.
  if (IsHidden(bSkip, true)) return MoveNextUsingSkipFlag(bSkip);
  return 0;
}

std::uint32_t CDRecordSet::MoveNextUsingSkipFlag(int bSkip) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr || !rs->bInitialized) return QZ_DB_NOT_POSITIONED;
  std::uint32_t rc = WaitDataAll(rs, std::chrono::microseconds(100));
  if (rc != 0) return rc;
  if (ArrivalFailed(rs)) return rs->errCode;
  for (;;) {
    std::uint32_t target = rs->ulCurrentRecordNo + 1;
    // The position past the end has no page, so the last one stays in memory.
    if (target <= rs->ulTotalRecordCnt) {
      rc = LoadPageOf(target);
      if (rc != 0) return rc;
    }
    rs->ulCurrentRecordNo = target;
    CheckCurrentStatus();
    // Running off the end is not an error. The test comes before IsHidden because there is no row
    // to judge.
    if (target > rs->ulTotalRecordCnt) return 0;
    if (!IsHidden(bSkip, true)) return 0;
  }
}

// The mirror image of the forward move: it walks back over hidden rows and stops at record number
// 0, which GetBOF reports. Arriving there also returns 0.
std::uint32_t CDRecordSet::MovePreviousUsingSkipFlag(int bSkip) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr || !rs->bInitialized) return QZ_DB_NOT_POSITIONED;
  for (;;) {
    std::uint32_t cur = rs->ulCurrentRecordNo;
    if (cur == 0) return 0;  // before the first record already
    // From past the end the previous record is the last one.
    std::uint32_t target = cur > rs->ulTotalRecordCnt ? rs->ulTotalRecordCnt : cur - 1;
    if (target >= 1) {
      std::uint32_t rc = LoadPageOf(target);
      if (rc != 0) return rc;
    }
    rs->ulCurrentRecordNo = target;
    if (target == 0) {
      // No row belongs to position 0, so the status is set directly.
      m_CurrentStatus = qgEditNone;
      return 0;
    }
    CheckCurrentStatus();
    if (!IsHidden(bSkip, true)) return 0;
  }
}

std::uint32_t CDRecordSet::MoveLastUsingSkipFlag(int bSkip) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr) return QZ_DB_NO_RECORD;
  std::uint32_t rc = WaitDataAll(rs, std::chrono::microseconds(100));
  if (rc != 0) return rc;
  if (ArrivalFailed(rs)) return rs->errCode;
  if (rs->ulTotalRecordCnt == 0) return QZ_DB_NO_RECORD;
  rc = LoadPageOf(rs->ulTotalRecordCnt);
  if (rc != 0) return rc;
  rs->ulCurrentRecordNo = rs->ulTotalRecordCnt;
  rs->bInitialized = true;
  CheckCurrentStatus();
  // A hidden last record is passed over backwards, towards the last visible one.
  if (IsHidden(bSkip, true)) return MovePreviousUsingSkipFlag(bSkip);
  return 0;
}

// Positions count all records, hidden ones included. If the chosen record is hidden, the move goes
// on with MoveNext, so the final position can lie behind the one asked for.
std::uint32_t CDRecordSet::Move(unsigned long ulPosition) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr) return QZ_OUT_OF_RANGE;
  std::uint32_t rc = WaitDataAll(rs, std::chrono::milliseconds(100));
  if (rc != 0) return rc;
  if (ArrivalFailed(rs)) return rs->errCode;
  // Tested after the wait, when the total is final, and before the cast to 32 bits, so that a
  // larger number cannot wrap into the valid range.
  if (ulPosition == 0 || ulPosition > rs->ulTotalRecordCnt) return QZ_OUT_OF_RANGE;
  rc = LoadPageOf(static_cast<std::uint32_t>(ulPosition));
  if (rc != 0) return rc;
  rs->ulCurrentRecordNo = static_cast<std::uint32_t>(ulPosition);
  rs->bInitialized = true;
  CheckCurrentStatus();
  if (IsHidden(m_bSkip, true)) return MoveNext();
  return 0;
}
