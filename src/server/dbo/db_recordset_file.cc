// RAW record-set files and CSV export.
//
// RAW file (numbers unsigned big-endian): u32 column count N; N column
// descriptors of 55 bytes (name 45, type 2, length 2, scale 2, nullable 4);
// a 32-byte block (data ready, all data, page count P, page size, row
// length, total records T, records not deleted or skipped, truncated); when
// P > 1 the byte size of each page's rows; then the T rows in record order,
// each a u32 length and the shrunk row.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

// A file with 3 columns and one page has its first row at byte 4 + 3 * 55 + 32 = 201; with 3 pages
// the size table adds 12 bytes, so the rows begin at 213. Writer and reader both compute their
// offsets from these two constants.
constexpr std::size_t kDescSize = 55;
constexpr std::size_t kBlockSize = 32;
// Prefix of the temporary names of saved record-set files.
constexpr const char* kSavedFilePrefix = "_qzdbor";
// Largest row buffer a file header may ask for.
constexpr std::uint64_t kMaxPageBytes = 256ull * 1024 * 1024;

std::uint32_t WriteCode(int fd, const void* p, std::size_t n) {
  return QZWriteFull(fd, p, n) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
}

// Rounds up: 101 records at 50 a page give 100 / 50 + 1 = 3 pages, and 100 records give 99 / 50 +
// 1 = 2. The zero test must come first, since total - 1 would wrap around. Save writes this number
// and GetHeaderInfo compares against it, so a change here makes existing files unreadable.
std::uint32_t PagesOf(std::uint32_t total, std::uint32_t pageSize) {
  if (total == 0) return 0;
  if (pageSize == 0) return 1;
  return (total - 1) / pageSize + 1;
}

// Closes the descriptor on every way out of a scope. Code that closes it by hand must set fd to -1
// afterwards, as SaveCSV does, or it is closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A record-set file being written: removed unless the writer completes it,
// so a failure anywhere leaves no file that holds part of the record set.
class NewFile {
 public:
  // Keeps the pointer, not a copy of the name, so the caller's string must outlive this object. An
  // existing file of that name is emptied at once.
  explicit NewFile(const char* name)
      : name_(name), fd_(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~NewFile() {
    // A failed open leaves whatever stands at that name alone. A descriptor still open here means
    // Finish was not reached, so the file is removed.
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(name_);
  }
  // A copy would close the same descriptor and remove the same file a second time.
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  int fd() const { return fd_; }
  // Closes the file and keeps it when rc is 0 and the close succeeds;
  // otherwise removes it. The final code.
  std::uint32_t Finish(std::uint32_t rc) {
    // Close can be the first call to report a failed write, so its result counts too, but an
    // earlier error code is not overwritten.
    if (::close(fd_) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
    // Turns the destructor into a no-op; without this it would unlink the completed file.
    fd_ = -1;
    if (rc != 0) ::unlink(name_);
    return rc;
  }

 private:
  const char* name_;
  int fd_;
};

// Skips n stored rows (u32 length + bytes); 0 or 1002.
std::uint32_t SkipRows(int fd, std::uint32_t n, std::uint32_t width) {
  // Stored rows differ in length, so row n can only be reached by walking over those before it. A
  // length of 40 moves the file 44 bytes on in total.
  for (std::uint32_t i = 0; i < n; ++i) {
    char len[4];
    if (QZReadFull(fd, len, 4) != 4) return QZ_CANNOT_READ_FILE;
    std::uint32_t l = QZGetBE32(len);
    // A shrunk row is never empty and never wider than the full row, so other lengths mean damaged
    // data. Seeking past the end of a file succeeds, so a file cut short shows up at the next
    // read, not at the seek.
    if (l == 0 || l > width) return QZ_CANNOT_READ_FILE;
    if (::lseek(fd, static_cast<off_t>(l), SEEK_CUR) < 0) return QZ_CANNOT_READ_FILE;
  }
  return 0;
}

}  // namespace

void CDRecordSet::ReleaseResultKeepFilter() {
  // The filter is copied out before ReleaseAll and put back after it, so a filter set before a
  // file is opened still applies to the rows read from it; OpenPage relies on this.
  std::vector<VY_FILTER_STR> filter = m_lphsFilter;
  std::uint32_t count = m_ulFilterCnt;
  ReleaseAll();
  m_retired.reset();
  m_lphsFilter = std::move(filter);
  m_ulFilterCnt = count;
}

// ---- writing -----------------------------------------------------------------

std::uint32_t CDRecordSet::FillHeaderInfoAndData(const char* name, unsigned long ulTotalPageCnt,
                                                 unsigned long ulTotalRecordCnt,
                                                 unsigned long ulExceptSkip) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (name == nullptr || rs == nullptr || rs->uwFieldCnt == 0 || rs->lpFieldInfo.empty()) {
    return QZ_NULL_COUNT;
  }
  // The first page is written from memory and the others from their page files, so a record set of
  // several pages needs page 1 in memory. Save arranges that before it calls.
  if (ulTotalPageCnt > 1 && rs->ulCurrentPageNo != 1) return QZ_INVALID_VALUE;
  NewFile file(name);
  if (file.fd() < 0) {
    xERR(__FILE__, __LINE__, "%s, Cannot create file: %s = %d (errno = %d)\n",
         "CDRecordSet::FillHeaderInfoAndData()", name, static_cast<int>(QZ_CANNOT_CREATE_FILE),
         errno);
    return QZ_CANNOT_CREATE_FILE;
  }
  const int fd = file.fd();
  // The writing sits in a lambda so that each early return and each exception ends up at the
  // single Finish call below, which decides whether the file stays.
  auto writeAll = [&]() -> std::uint32_t {
    const std::uint32_t n = rs->uwFieldCnt;
    std::string head;
    head.reserve(4 + kDescSize * n + kBlockSize);
    QZAppendBE32(&head, n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const FIELDINFO& fi = rs->lpFieldInfo[i];
      // The whole array goes out, padding included, because the reader finds the type at a fixed
      // offset right after the name.
      head.append(fi.szFieldName, sizeof fi.szFieldName);
      QZAppendBE16(&head, static_cast<std::uint16_t>(fi.wFieldType));
      QZAppendBE16(&head, fi.uwFieldLen);
      QZAppendBE16(&head, fi.uwNumericScale);
      QZAppendBE32(&head, static_cast<std::uint32_t>(fi.bNullable));
    }
    std::uint32_t rc = WriteCode(fd, head.data(), head.size());
    if (rc != 0) return rc;
    head.clear();
    QZAppendBE32(&head, rs->bDataReady ? 1 : 0);
    QZAppendBE32(&head, rs->bDataAll ? 1 : 0);
    QZAppendBE32(&head, static_cast<std::uint32_t>(ulTotalPageCnt));
    QZAppendBE32(&head, rs->ulPageSize);
    QZAppendBE32(&head, rs->ulTotalFieldLen);
    QZAppendBE32(&head, static_cast<std::uint32_t>(ulTotalRecordCnt));
    QZAppendBE32(&head, static_cast<std::uint32_t>(ulExceptSkip));
    QZAppendBE32(&head, m_bTruncated ? 1 : 0);
    // The table is in page order: entry 0 is computed from the rows in memory, the others are the
    // lengths of the page files. GetFileLength can return 0 or -1 when it fails, and both are
    // stored as 0.
    if (ulTotalPageCnt > 1) {
      QZAppendBE32(&head, static_cast<std::uint32_t>(CDUtil::GetCompressedSize(rs)));
      char page[300];
      for (unsigned long k = 2; k <= ulTotalPageCnt; ++k) {
        PageFileName(rs, static_cast<std::uint32_t>(k), page, sizeof page);
        long size = GetFileLength(page);
        QZAppendBE32(&head, static_cast<std::uint32_t>(size > 0 ? size : 0));
      }
    }
    rc = WriteCode(fd, head.data(), head.size());
    if (rc != 0) return rc;
    if (ulTotalRecordCnt > 1) {
      rc = CDUtil::SaveWithCompress(fd, rs);
      if (rc != 0) return rc;
    } else if (ulTotalRecordCnt == 1) {
      const char* first = ResultRow(rs, 0);
      if (first == nullptr || rs->ulRecordCnt == 0) return QZ_DB_NO_RECORD;
      // Shrink works in place, so it gets a copy and the row in memory keeps its full width. The 4
      // bytes in front are reserved for the length, which is known only after shrinking; prefix
      // and row then go out in one write.
      std::string row(4 + rs->ulTotalFieldLen, '\0');
      std::memcpy(row.data() + 4, first, rs->ulTotalFieldLen);
      ULONG len = CDUtil::Shrink(row.data() + 4, rs);
      QZPutBE32(row.data(), static_cast<std::uint32_t>(len));
      rc = WriteCode(fd, row.data(), 4 + len);
      if (rc != 0) return rc;
    }
    // Page files hold their rows in the same stored form as this file, so they are appended byte
    // for byte. They must follow in page order, after the rows from memory.
    if (ulTotalPageCnt >= 2) {
      char page[300];
      for (unsigned long k = 2; k <= ulTotalPageCnt; ++k) {
        PageFileName(rs, static_cast<std::uint32_t>(k), page, sizeof page);
        rc = CDUtil::FileCat(fd, page);
        if (rc != 0) return rc;
      }
    }
    return 0;
  };
  std::uint32_t rc;
  try {
    rc = writeAll();
  } catch (const std::bad_alloc&) {
    rc = QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, Cannot write file: %s = %d\n", "CDRecordSet::FillHeaderInfoAndData()", name,
         static_cast<int>(rc));
  }
  return file.Finish(rc);
}

// lpszFileName is an output: MakeTempFileName puts the generated name there and the file is
// created under it. Elsewhere here the same call is given a buffer of QZ_TEMP_NAME_SIZE bytes.
std::uint32_t CDRecordSet::Save(char* lpszFileName) {
  if (lpszFileName == nullptr) return QZ_INVALID_VALUE;
  try {
    VY_RESULT_STRUCT* rs = m_lpResHandle.get();
    if (rs == nullptr) return QZ_NULL_COUNT;
    if (rs->ulCurrentPageNo != 1 && rs->ulTotalRecordCnt > 0) {
      // Page 1 goes into memory; the changed page in memory goes to its
      // file first.
      std::uint32_t rc = LoadPageOf(1);
      if (rc != 0) return rc;
      MoveFirst();
      // MoveFirst can leave a page other than 1 in memory, which FillHeaderInfoAndData would
      // refuse when there are several pages, so page 1 is loaded once more.
      if (rs->ulCurrentPageNo != 1) {
        rc = LoadPageOf(1);
        if (rc != 0) return rc;
      }
    }
    std::uint32_t rc = CDUtil::MakeTempFileName(lpszFileName, kSavedFilePrefix);
    if (rc != 0) return rc;
    // The page count is worked out from the record count rather than taken from ulTotalPageCnt,
    // because GetHeaderInfo repeats the same calculation and rejects a file that disagrees.
    return FillHeaderInfoAndData(lpszFileName, PagesOf(rs->ulTotalRecordCnt, rs->ulPageSize),
                                 rs->ulTotalRecordCnt, rs->ulTotalRecordCntExceptSkip);
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled Exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::SaveCurrentRecord(char* lpszFileName) {
  if (lpszFileName == nullptr) return QZ_INVALID_VALUE;
  try {
    std::uint32_t rc = CDUtil::MakeTempFileName(lpszFileName, kSavedFilePrefix);
    if (rc != 0) return rc;
    return FillHeaderInfoAndData(lpszFileName, 1, 1, 1);
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- reading -----------------------------------------------------------------

std::uint32_t CDRecordSet::GetHeaderInfo(int fid, unsigned long** lplpulSize) {
  // On success the descriptor stands at the first stored row and *lplpulSize, if there is more
  // than one page, is an array the caller must free with delete[]. It stays null for a single page
  // and on failure.
  static const char* const kWho = "CDRecordSet::GetHeaderInfo()";
  if (lplpulSize) *lplpulSize = nullptr;
  try {
    ReleaseResultKeepFilter();
    // The result is built in a local object and moved into m_lpResHandle only after every check
    // has passed, so no half-read header becomes visible to other methods.
    auto rs = std::make_unique<VY_RESULT_STRUCT>();
    char num[4];
    ssize_t r = QZReadFull(fid, num, 4);
    if (r != 4) {
      int err = errno;
      xERR(__FILE__, __LINE__,
           "%s, Cannot read file (fid = %d, bytes need to read = %lu, but real bytes read = %lu) "
           "= %d (errno = %d)\n",
           kWho, fid, 4ul, static_cast<unsigned long>(r < 0 ? 0 : r),
           static_cast<int>(QZ_CANNOT_READ_FILE), err);
      return QZ_CANNOT_READ_FILE;
    }
    std::uint32_t n = QZGetBE32(num);
    if (n == 0) return QZ_NULL_COUNT;
    // uwFieldCnt has 16 bits, so a larger count would be cut off. The limit also keeps the next
    // buffer to at most 65535 * 55 + 32 bytes, about 3.6 MB.
    if (n > 65535) return QZ_INVALID_VALUE;
    std::string head(kDescSize * n + kBlockSize, '\0');
    auto shortRead = [&](std::size_t size) {
      xERR(__FILE__, __LINE__, "%s, Cannot read file (fid = %d, size = %lu) = %d (errno = %d)\n",
           kWho, fid, static_cast<unsigned long>(size), static_cast<int>(QZ_CANNOT_READ_FILE),
           errno);
      return QZ_CANNOT_READ_FILE;
    };
    if (QZReadFull(fid, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
      return shortRead(head.size());
    }
    rs->uwFieldCnt = static_cast<std::uint16_t>(n);
    rs->lpFieldInfo.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const char* d = head.data() + i * kDescSize;
      FIELDINFO& fi = rs->lpFieldInfo[i];
      std::memcpy(fi.szFieldName, d, sizeof fi.szFieldName);
      // The name in the file may fill all its bytes, so the terminator is forced.
      fi.szFieldName[sizeof fi.szFieldName - 1] = '\0';
      // The offsets are running sums of the field widths: 45, then 45 + 2 = 47, 49 and 51. They
      // must change together with the order of the appends in FillHeaderInfoAndData.
      fi.wFieldType = static_cast<std::int16_t>(QZGetBE16(d + 45));
      fi.uwFieldLen = QZGetBE16(d + 47);
      fi.uwNumericScale = QZGetBE16(d + 49);
      fi.bNullable = static_cast<std::int32_t>(QZGetBE32(d + 51));
    }
    const char* b = head.data() + kDescSize * n;
    rs->bDataReady = QZGetBE32(b) != 0;
    rs->bDataAll = QZGetBE32(b + 4) != 0;
    std::uint32_t pages = QZGetBE32(b + 8);
    rs->ulPageSize = QZGetBE32(b + 12);
    rs->ulTotalFieldLen = QZGetBE32(b + 16);
    rs->ulTotalRecordCnt = QZGetBE32(b + 20);
    rs->ulTotalRecordCntExceptSkip = QZGetBE32(b + 24);
    bool truncated = QZGetBE32(b + 28) != 0;
    // The rows are read by the columns' slots: a row length that differs
    // from them, or a page count that does not fit the records, is not a
    // file this code wrote.
    const std::uint32_t T = rs->ulTotalRecordCnt;
    // GetRowLength works from the descriptors just read, which makes it independent of the length
    // stored in the block. With no records no row is ever read, so the comparison is skipped.
    if (rs->ulTotalFieldLen != GetRowLength(rs->lpFieldInfo) && T > 0) return QZ_INVALID_VALUE;
    if (T > 0 && rs->ulPageSize == 0) return QZ_NULL_COUNT;
    // With T = 250 and a page size of 100 only 3 is accepted. An empty record set may say 0 or 1.
    if (T > 0 ? pages != PagesOf(T, rs->ulPageSize) : pages > 1) return QZ_INVALID_VALUE;
    rs->ulTotalPageCnt = pages;
    std::unique_ptr<unsigned long[]> sizes;
    // Reading the table also moves the descriptor on to the rows. For zero or one page there is no
    // table and the rows follow the block directly.
    if (pages > 1) {
      std::string raw(4ull * pages, '\0');
      if (QZReadFull(fid, raw.data(), raw.size()) != static_cast<ssize_t>(raw.size())) {
        return shortRead(raw.size());
      }
      sizes.reset(new unsigned long[pages]);
      for (std::uint32_t k = 0; k < pages; ++k) sizes[k] = QZGetBE32(raw.data() + 4 * k);
    }
    // Rows of the first page: 100 for T = 250 at 100 a page, 40 for T = 40.
    std::uint32_t rows = 0;
    if (T > rs->ulPageSize) {
      rows = rs->ulPageSize;
    } else if (T != 0) {
      rows = T;
    }
    if (rows > 0) {
      if (rs->ulTotalFieldLen == 0) return QZ_NULL_COUNT;
      // The product is taken in 64 bits because it can wrap in 32: 65536 rows of 65536 bytes would
      // come out as 0 and pass. Rows of 1000 bytes may number up to 268435.
      if (std::uint64_t(rows) * rs->ulTotalFieldLen > kMaxPageBytes) return QZ_INVALID_VALUE;
      ResizeRows(rs.get(), rows);
    }
    rs->ulRecordCnt = rows;
    m_ulRecordCnt = T;
    m_bTruncated = truncated;
    m_lpResHandle = std::move(rs);
    // Ownership passes to the caller only here, after the last step that can fail. Without an
    // output pointer the array is freed on return.
    if (lplpulSize) *lplpulSize = sizes.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::GetHeaderInfoAndData(const char* name) {
  static const char* const kWho = "CDRecordSet::GetHeaderInfoAndData()";
  if (name == nullptr) return QZ_INVALID_VALUE;
  Fd f;
  f.fd = ::open(name, O_RDONLY);
  if (f.fd < 0) {
    xERR(__FILE__, __LINE__, "%s, Cannot open file: %s = %d (errno = %d)\n", kWho, name,
         static_cast<int>(QZ_CANNOT_OPEN_FILE), errno);
    return QZ_CANNOT_OPEN_FILE;
  }
  unsigned long* rawSizes = nullptr;
  std::uint32_t rc = GetHeaderInfo(f.fd, &rawSizes);
  // Takes ownership before rc is looked at, so every return below frees the array.
  std::unique_ptr<unsigned long[]> sizes(rawSizes);
  if (rc != 0) return rc;
  try {
    VY_RESULT_STRUCT* rs = m_lpResHandle.get();
    const std::uint32_t T = rs->ulTotalRecordCnt;
    rs->ulCurrentPageNo = 1;
    rs->ulStartRecordNo = 1;
    rs->ulEndRecordNo = rs->ulRecordCnt;
    rs->ulCurrentRecordNo = T > 0 ? 1 : 0;
    // Page 1 exists only in memory at this point, as the loop below makes page files for pages 2
    // and up only; hence it starts out as dirty.
    rs->bDirtyPage = T > 0;
    // Loading consumes the rows of page 1 and leaves the descriptor at those of page 2, so it has
    // to come before the copying below.
    if (rs->ulRecordCnt > 0) rc = CDUtil::LoadWithUncompress(f.fd, rs);
    if (rc == 0 && rs->ulTotalPageCnt > 1) {
      char base[QZ_TEMP_NAME_SIZE] = {0};
      rc = CDUtil::MakeTempFileName(base, kPageFilePrefix);
      // The base name must be in rs before the loop, since PageFileName is given rs to form the
      // names of the page files.
      if (rc == 0) lstrncpy(rs->szFileName, base, sizeof rs->szFileName);
      char page[300];
      // The pages are cut out of one continuous stream by their sizes: for 3 pages, sizes[1] bytes
      // go to the file of page 2 and sizes[2] to that of page 3. sizes[0] is not needed, as page 1
      // was read row by row. The first failure ends the loop.
      for (std::uint32_t k = 2; rc == 0 && k <= rs->ulTotalPageCnt; ++k) {
        PageFileName(rs, k, page, sizeof page);
        rc = CDUtil::FileCopy(f.fd, sizes[k - 1], page);
      }
    }
    if (rc != 0) {
      // Some pages may be missing now, so the whole result is dropped; the filter survives.
      ReleaseResultKeepFilter();
      return rc;
    }
    // The file holds every row: the record set is complete whatever the
    // writer's flags said, so navigation never waits for rows to arrive.
    rs->bDataReady = rs->bDataAll = true;
    rs->bInitialized = true;
    BuildFields();
    return 0;
  } catch (const std::bad_alloc&) {
    ReleaseResultKeepFilter();
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    ReleaseResultKeepFilter();
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::CheckIfXMLRecordSet(const char* name, unsigned short* puwIsXML) {
  if (puwIsXML) *puwIsXML = 0;
  if (name == nullptr) return QZ_INVALID_VALUE;
  Fd f;
  f.fd = ::open(name, O_RDONLY);
  if (f.fd < 0) {
    xERR(__FILE__, __LINE__, "%s, Cannot open file: %s = %d (errno = %d)\n",
         "CDRecordSet::CheckIfXMLRecordSet()", name, static_cast<int>(QZ_CANNOT_OPEN_FILE), errno);
    return QZ_CANNOT_OPEN_FILE;
  }
  char head[21] = {0};
  ssize_t r = QZReadFull(f.fd, head, 20);
  // A short or empty file is no error here. It is reported as not XML, and reading its header then
  // fails in GetHeaderInfo.
  if (r < 0) return QZ_CANNOT_READ_FILE;
  // FF FE is the byte order mark of little-endian UTF-16, in which the plain search below would
  // not find the letters. A RAW file cannot match, as its column count of at most 65535 starts
  // with two zero bytes.
  bool xml = r >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
             static_cast<unsigned char>(head[1]) == 0xFE;
  if (!xml) {
    // The text ends at the first zero byte, which in a RAW file is the very first one. So a column
    // named "XMLDATA", whose name starts at byte 4, does not make the file look like XML.
    std::string up(head, strnlen(head, static_cast<std::size_t>(r)));
    for (char& c : up) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    xml = up.find("XML") != std::string::npos;
  }
  if (puwIsXML) *puwIsXML = xml ? 1 : 0;
  return 0;
}

std::uint32_t CDRecordSet::Open(const char* name) {
  static const char* const kWho = "CDRecordSet::Open()";
  if (name == nullptr) return QZ_INVALID_VALUE;
  try {
    // Code of the previous failed attempt, kept only for the message that a later attempt
    // succeeded.
    std::uint32_t prev = 0;
    unsigned short isXML = 0;
    // Makes up to three attempts with a second between them, so a call can block for about two
    // seconds. Each attempt starts again with the type check, because the file may have changed in
    // the meantime.
    for (int attempt = 1;; ++attempt) {
      auto recovered = [&](const char* step) {
        if (attempt > 1) {
          xINFO(__FILE__, __LINE__,
                "%s, Try #%d, failed to open recordset [%s, IsXML=%d] with %d, but succeeded this "
                "time in %s().\n",
                kWho, attempt, name, isXML, static_cast<int>(prev), step);
        }
      };
      std::uint32_t rc = CheckIfXMLRecordSet(name, &isXML);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, CheckIfXMLRecordSet(%s) = %d\n", kWho, name,
             static_cast<int>(rc));
      } else {
        recovered("CheckIfXMLRecordSet");
        if (isXML) {
          rc = xReadRS(name, this);
          if (rc != 0) {
            xERR(__FILE__, __LINE__, "%s, XML recordset: xReadRS(%s) = %d\n", kWho, name,
                 static_cast<int>(rc));
          } else {
            recovered("xReadRS");
            // The result of MoveFirst is not taken into rc: once the file has been read, Open
            // succeeds wherever the position ends up.
            MoveFirst();
          }
        } else {
          rc = GetHeaderInfoAndData(name);
          if (rc != 0) {
            xERR(__FILE__, __LINE__, "%s, RAW recordset: GetHeaderInfoAndData(%s) = %d)\n", kWho,
                 name, static_cast<int>(rc));
          } else {
            recovered("GetHeaderInfoAndData");
            MoveFirst();
          }
        }
      }
      if (rc == 0) return 0;
      // Only failures to open or read are worth waiting for, and a file still too short counts as
      // one of them. Other codes mean that the content was rejected, or memory ran out, and are
      // returned at once.
      if (rc != QZ_CANNOT_OPEN_FILE && rc != QZ_CANNOT_READ_FILE) return rc;
      if (attempt >= 3) {
        xINFO(__FILE__, __LINE__,
              "%s, Try #%d, failed to open recordset [%s, IsXML=%d] with %d, no more retry.\n",
              kWho, attempt, name, isXML, static_cast<int>(rc));
        return rc;
      }
      xINFO(__FILE__, __LINE__,
            "%s, Try #%d, failed to open recordset [%s, IsXML=%d] with %d, but will retry after "
            "one sec.\n",
            kWho, attempt, name, isXML, static_cast<int>(rc));
      prev = rc;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled Exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::OpenPage(const char* name, unsigned long ulPageNo,
                                    unsigned long ulPageSize) {
  // Loads one page of the file as if it were a complete record set and creates no page files. An
  // ulPageSize of 0 means the page size stored in the file.
  if (name == nullptr) return QZ_INVALID_VALUE;
  Fd f;
  f.fd = ::open(name, O_RDONLY);
  if (f.fd < 0) {
    xERR(__FILE__, __LINE__, "%s, Cannot open file: %s = %d (errno = %d)\n",
         "CDRecordSet::OpenPage()", name, static_cast<int>(QZ_CANNOT_OPEN_FILE), errno);
    return QZ_CANNOT_OPEN_FILE;
  }
  unsigned long* rawSizes = nullptr;
  std::uint32_t rc = GetHeaderInfo(f.fd, &rawSizes);
  std::unique_ptr<unsigned long[]> sizes(rawSizes);
  if (rc != 0) return rc;
  try {
    VY_RESULT_STRUCT* rs = m_lpResHandle.get();
    const std::uint64_t T = rs->ulTotalRecordCnt;
    // Records first..last (1-based) of the file make the page.
    std::uint64_t size = ulPageSize != 0 ? ulPageSize : rs->ulPageSize;
    std::uint64_t first = 0, last = 0;
    if (ulPageSize == 0 && (ulPageNo == 0 || ulPageNo > rs->ulTotalPageCnt)) {
      rc = QZ_OUT_OF_RANGE;
    } else if (ulPageNo == 0 || size == 0) {
      rc = QZ_OUT_OF_RANGE;
    } else {
      // Page 3 at 100 a page with T = 250 gives first = 201 and last = min(300, 250) = 250, so 50
      // rows. Page 4 gives first = 301, past T, and is out of range; so is any page of an empty
      // file.
      first = (std::uint64_t(ulPageNo) - 1) * size + 1;
      last = std::min<std::uint64_t>(std::uint64_t(ulPageNo) * size, T);
      if (first > T) rc = QZ_OUT_OF_RANGE;
    }
    std::uint32_t rows = rc == 0 ? static_cast<std::uint32_t>(last - first + 1) : 0;
    if (rc == 0 && std::uint64_t(rows) * rs->ulTotalFieldLen > kMaxPageBytes) {
      rc = QZ_INVALID_VALUE;
    }
    // Skips by row, not by the size table, so the page size asked for need not match the one the
    // file was written with. In the example above 200 rows are passed over.
    if (rc == 0) rc = SkipRows(f.fd, static_cast<std::uint32_t>(first - 1), rs->ulTotalFieldLen);
    if (rc == 0) {
      // The loader gets only the descriptor and rs, so the count and the row buffer must be set
      // for this page first; GetHeaderInfo had sized them for page 1.
      rs->ulRecordCnt = rows;
      ResizeRows(rs, rows);
      rc = CDUtil::LoadWithUncompress(f.fd, rs);
    }
    if (rc != 0) {
      ReleaseResultKeepFilter();
      return rc;
    }
    // The rows stand for the whole record set now.
    std::uint32_t shown = 0;
    // The first byte of a row is its status. Deleted and skipped rows stay in the page but are
    // left out of this count.
    for (std::uint32_t i = 0; i < rows; ++i) {
      char s = ResultRow(rs, i)[0];
      if (s != kRowDeleted && s != kRowSkipped) ++shown;
    }
    // All counters are rewritten to describe a single page: 50 rows become page size 50, total 50,
    // records 1 to 50. A later Save then writes just these rows, and its page count works out as
    // 1.
    rs->ulTotalPageCnt = 1;
    rs->ulPageSize = std::max<std::uint32_t>(rows, 1);
    rs->ulTotalRecordCnt = rows;
    rs->ulTotalRecordCntExceptSkip = shown;
    rs->ulCurrentPageNo = 1;
    rs->ulStartRecordNo = 1;
    rs->ulEndRecordNo = rows;
    rs->ulCurrentRecordNo = 1;
    rs->bDataReady = rs->bDataAll = rs->bInitialized = true;
    rs->bDirtyPage = true;
    m_ulRecordCnt = rows;
    BuildFields();
    CheckCurrentStatus();
    // The filter outlived the release in GetHeaderInfo, so the visible count is worked out again
    // for the new rows and the position moves to the first record.
    if (m_ulFilterCnt > 0) {
      m_ulRecordCnt = RecalcRecordCnt();
      MoveFirst();
    }
    return 0;
  } catch (const std::bad_alloc&) {
    ReleaseResultKeepFilter();
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    ReleaseResultKeepFilter();
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- CSV -----------------------------------------------------------------------

namespace {

// A field as CSV text: enclosed in double quotes, inner quotes doubled, when
// it holds a comma, a quote or a line break.
void AppendCsvField(std::string* out, const char* v) {
  // A null value adds nothing, so in the output it looks the same as an empty string.
  if (v == nullptr) return;
  if (std::strpbrk(v, ",\"\r\n") == nullptr) {
    out->append(v);
    return;
  }
  // The value a,b becomes "a,b" and the value 5" becomes "5""".
  out->push_back('"');
  for (const char* p = v; *p; ++p) {
    if (*p == '"') out->push_back('"');
    out->push_back(*p);
  }
  out->push_back('"');
}

}  // namespace

std::uint32_t CDRecordSet::SaveCSV(char* lpszFileName) {
  if (lpszFileName == nullptr) return QZ_INVALID_VALUE;
  try {
    std::uint32_t rc = CDUtil::MakeTempFileName(lpszFileName, kSavedFilePrefix);
    if (rc != 0) return rc;
    Fd f;
    f.fd = ::open(lpszFileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f.fd < 0) {
      xERR(__FILE__, __LINE__, "%s, Cannot create file: %s = %d (errno = %d)\n",
           "CDRecordSet::SaveCSV()", lpszFileName, static_cast<int>(QZ_CANNOT_CREATE_FILE),
           errno);
      return QZ_CANNOT_CREATE_FILE;
    }
    // The whole export is collected in memory and written with one call at the end, so memory use
    // grows with the number of records.
    std::string text;
    CDFields* fl = fields.get();
    const unsigned long n = fl ? fl->GetItemCount() : 0;
    for (unsigned long i = 0; i < n; ++i) {
      AppendCsvField(&text, fl->GetItemByIndex(i)->GetName());
      // A comma follows every field, the last one included, so two columns A and B give the line
      // A,B, with a closing comma.
      text.push_back(',');
    }
    text.push_back('\n');
    // Rows are read through the record set's own current position, which is therefore moved by the
    // export. If there is no first record, the file holds the header line alone.
    if (MoveFirst() == 0) {
      while (!GetEOF()) {
        for (unsigned long i = 0; i < n; ++i) {
          AppendCsvField(&text, fl->GetItemByIndex(i)->GetValue());
          text.push_back(',');
        }
        text.push_back('\n');
        if (MoveNext() != 0) break;
      }
    }
    rc = WriteCode(f.fd, text.data(), text.size());
    if (rc != 0) {
      ::close(f.fd);
      // Keeps the destructor of f from closing the same number again, which by then could belong
      // to another open file.
      f.fd = -1;
      ::unlink(lpszFileName);
    }
    return rc;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- file sizes ------------------------------------------------------------------

long CDRecordSet::GetFileLength(const char* name) {
  // Returns 0 for a null name or a file that cannot be opened, but -1 if its size cannot be read,
  // so callers should treat any value not above 0 as no size.
  if (name == nullptr) return 0;
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) return 0;
  long size = filelength(fd);
  ::close(fd);
  return size;
}

long CDRecordSet::GetFileLength(int fid) { return filelength(fid); }

long CDRecordSet::filelength(int fid) {
  // Asks for the file's status instead of seeking to its end, so the read or write position of the
  // descriptor stays where it was.
  struct stat st;
  if (::fstat(fid, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}
