#include "common/runtime/qzfileio.h"
#include "server/dbo/db_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/bind_marker.h"
#include "server/dbo/db_connection.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

// Bytes of a variable-character value in use (NULL counts as 0), bounded by
// its value area.
std::uint32_t UsedLength(const char* slot, std::uint32_t area) {
  std::uint32_t ind = QZGetBE32(slot + 1);
  if (ind == kDBNullLength) return 0;
  return ind < area ? ind : area;
}

}  // namespace

// ---- row encoding ------------------------------------------------------------

ULONG CDUtil::Shrink(char* mem, VY_RESULT_STRUCT* rs) {
  std::uint32_t in = 1;   // read position in the full row
  std::uint32_t out = 1;  // write position in the shrunk row
  for (const FIELDINFO& f : rs->lpFieldInfo) {
    std::uint32_t slot = GetSlotSize(f);
    if (slot == 0) continue;
    std::uint32_t keep = slot;
    if (f.wFieldType == DBFT_VARCHAR) {
      std::uint32_t used = UsedLength(mem + in, slot - 5);
      // An indicator beyond the value area is cut to it, so that the shrunk
      // row always expands again.
      if (QZGetBE32(mem + in + 1) != kDBNullLength) QZPutBE32(mem + in + 1, used);
      keep = 5 + used;
    }
    if (out != in) std::memmove(mem + out, mem + in, keep);
    in += slot;
    out += keep;
  }
  return out;
}

namespace {

// Expands the shrunk row src (n bytes) into the full row at dst, which must
// not overlap it. 0, or 1002 when the bytes do not form a row of these
// columns.
std::uint32_t ExpandInto(const char* src, std::size_t n, char* dst, const VY_RESULT_STRUCT* rs) {
  const std::uint32_t width = rs->ulTotalFieldLen;
  if (n == 0 || n > width) return QZ_CANNOT_READ_FILE;
  std::memset(dst, 0, width);
  dst[0] = src[0];
  std::size_t in = 1;
  std::uint32_t out = 1;
  for (const FIELDINFO& f : rs->lpFieldInfo) {
    std::uint32_t slot = GetSlotSize(f);
    if (slot == 0) continue;
    std::uint32_t take = slot;
    if (f.wFieldType == DBFT_VARCHAR) {
      if (in + 5 > n) return QZ_CANNOT_READ_FILE;
      std::uint32_t ind = QZGetBE32(src + in + 1);
      if (ind != kDBNullLength && ind > slot - 5) return QZ_CANNOT_READ_FILE;
      take = 5 + (ind == kDBNullLength ? 0 : ind);
    }
    if (in + take > n || out + slot > width) return QZ_CANNOT_READ_FILE;
    std::memcpy(dst + out, src + in, take);
    in += take;
    out += slot;
  }
  return in == n ? 0u : std::uint32_t(QZ_CANNOT_READ_FILE);
}

}  // namespace

std::uint32_t CDUtil::Expand(char* mem, VY_RESULT_STRUCT* rs, ULONG ulShrunkLen) {
  if (ulShrunkLen == 0 || ulShrunkLen > rs->ulTotalFieldLen) return QZ_CANNOT_READ_FILE;
  std::string src(mem, ulShrunkLen);
  return ExpandInto(src.data(), src.size(), mem, rs);
}

ULONG CDUtil::GetCompressedSize(VY_RESULT_STRUCT* rs) {
  if (rs->ulTotalFieldLen == 0) return 0;
  std::string row(rs->ulTotalFieldLen, '\0');
  ULONG total = 0;
  for (std::uint32_t i = 0; i < rs->ulRecordCnt; ++i) {
    const char* r = ResultRow(rs, i);
    if (r == nullptr) return 0;
    std::memcpy(row.data(), r, row.size());
    total += Shrink(row.data(), rs) + 4;
  }
  return total;
}

namespace {

// A buffer taken from the store of kept row buffers, given back when it
// goes, so that a result of many pages does not map and clear fresh memory
// for each page written or read.
class BorrowedBuffer {
 public:
  explicit BorrowedBuffer(std::size_t least) : bytes(TakeRowBuffer(least)) {}
  ~BorrowedBuffer() { KeepRowBuffer(&bytes); }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
  std::vector<char> bytes;
};

// Stored rows are written in pieces of this size at most (one write for a
// page of usual rows).
constexpr std::size_t kWritePiece = 1u << 20;

}  // namespace

std::uint32_t CDUtil::SaveWithCompress(int fid, VY_RESULT_STRUCT* rs) {
  if (rs->ulRecordCnt == 0) return 0;
  std::uint32_t width = rs->ulTotalFieldLen;
  if (width == 0) return QZ_NULL_COUNT;
  if (rs->ulRecordCnt > rs->ulMaxBufferIndex) return QZ_INVALID_VALUE;
  // The rows are shrunk into a kept buffer and written whenever the next
  // row might not fit; every byte written is set below.
  const std::size_t most = std::size_t(rs->ulRecordCnt) * (width + 4);
  const std::size_t piece = std::min(most, std::max(kWritePiece, std::size_t(width) + 4));
  BorrowedBuffer out(piece);
  try {
    // A kept buffer may be larger: the pieces written stay of this size.
    out.bytes.resize(piece);
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < rs->ulRecordCnt; ++i) {
    if (pos + width + 4 > out.bytes.size()) {
      if (!QZWriteFull(fid, out.bytes.data(), pos)) return QZ_CANNOT_WRITE_FILE;
      pos = 0;
    }
    char* dst = out.bytes.data() + pos;
    std::memcpy(dst + 4, ResultRow(rs, i), width);
    ULONG n = Shrink(dst + 4, rs);
    QZPutBE32(dst, static_cast<std::uint32_t>(n));
    pos += 4 + n;
  }
  return QZWriteFull(fid, out.bytes.data(), pos) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
}

namespace {

// Stored rows read from a file in large pieces rather than with two reads
// per row. What was read beyond the last row taken is given back at the end
// (Finish), so that the file position is where the row-by-row reader would
// have left it: callers go on reading the file from there.
class StoredRowReader {
 public:
  StoredRowReader(int fd, std::size_t most) : fd_(fd), most_(most) {
    struct stat st;
    seekable_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Only a regular file is read ahead into a large buffer.
    if (seekable_) buf_ = TakeRowBuffer(std::min(most_, kPiece));
  }
  ~StoredRowReader() { KeepRowBuffer(&buf_); }
  StoredRowReader(const StoredRowReader&) = delete;
  StoredRowReader& operator=(const StoredRowReader&) = delete;
  // Makes n bytes available at Data(); the bytes available (fewer only at
  // the end of the file), or -1 when a read failed.
  ssize_t Need(std::size_t n) {
    if (end_ - pos_ >= n) return static_cast<ssize_t>(n);
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    // A regular file is read ahead up to what the rows can take at most;
    // anything else exactly.
    std::size_t want = seekable_ ? std::max(n, std::min(most_, kPiece)) : n;
    if (buf_.size() < want) buf_.resize(want);
    ssize_t r = QZReadFull(fd_, buf_.data() + end_, want - end_);
    if (r < 0) return -1;
    end_ += static_cast<std::size_t>(r);
    return static_cast<ssize_t>(std::min(n, end_));
  }
  const char* Data() const { return buf_.data() + pos_; }
  void Take(std::size_t n) {
    pos_ += n;
    most_ = most_ > n ? most_ - n : 0;
  }
  // Gives back the bytes read beyond the rows taken.
  void Finish() {
    if (end_ > pos_ && seekable_) lseek(fd_, -static_cast<off_t>(end_ - pos_), SEEK_CUR);
    pos_ = end_ = 0;
  }

 private:
  static constexpr std::size_t kPiece = 1u << 20;
  int fd_;
  std::size_t most_;  // bytes the remaining rows take at most
  bool seekable_ = false;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

}  // namespace

std::uint32_t CDUtil::LoadWithUncompress(int fid, VY_RESULT_STRUCT* rs) {
  std::uint32_t width = rs->ulTotalFieldLen;
  if (width == 0 || rs->lpFieldInfo.empty()) return QZ_NULL_COUNT;
  if (rs->ulMaxBufferIndex < rs->ulRecordCnt) {
    try {
      ResizeRows(rs, rs->ulRecordCnt);
    } catch (const std::bad_alloc&) {
      return QZ_INSUFFICIENT_MEMORY;
    }
  }
  StoredRowReader in(fid, std::size_t(rs->ulRecordCnt) * (width + 4));
  for (std::uint32_t i = 0; i < rs->ulRecordCnt; ++i) {
    ssize_t r = in.Need(4);
    std::uint32_t n = r == 4 ? QZGetBE32(in.Data()) : 0;
    std::size_t asked = 4;
    char* row = ResultRow(rs, i);
    if (r == 4) {
      in.Take(4);
      asked = n;
      // A length beyond the row length cannot be a row of these columns.
      r = (n == 0 || n > width) ? -1 : in.Need(n);
    }
    if (r < 0 || static_cast<std::size_t>(r) != asked) {
      int err = errno;
      in.Finish();
      xERR(__FILE__, __LINE__, "%s, Cannot read file (fid = %d, size = %lu) = %d (errno = %d)\n",
           "CDUtil::LoadWithUncompress()", fid, static_cast<unsigned long>(asked),
           static_cast<int>(QZ_CANNOT_READ_FILE), err);
      return QZ_CANNOT_READ_FILE;
    }
    std::uint32_t rc = ExpandInto(in.Data(), n, row, rs);
    in.Take(n);
    if (rc != 0) {
      in.Finish();
      xERR(__FILE__, __LINE__, "%s, Malformed row %lu in file (fid = %d): %d = %s\n",
           "CDUtil::LoadWithUncompress()", static_cast<unsigned long>(i), fid,
           static_cast<int>(rc), QZErrorName(rc));
      return rc;
    }
  }
  in.Finish();
  return 0;
}

// ---- file helpers ------------------------------------------------------------

std::uint32_t CDUtil::FileCopy(int sfid, ULONG ulOffSet, const char* name) {
  int dfd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (dfd < 0) return QZ_CANNOT_CREATE_FILE;
  char buf[4096];
  std::uint32_t rc = 0;
  while (ulOffSet > 0) {
    std::size_t want = ulOffSet < sizeof buf ? ulOffSet : sizeof buf;
    ssize_t r = QZReadFull(sfid, buf, want);
    if (r > 0) rc = QZWriteFull(dfd, buf, static_cast<std::size_t>(r)) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
    if (rc != 0) break;
    if (r < 0 || static_cast<std::size_t>(r) < want) {
      rc = QZ_CANNOT_READ_FILE;  // the source ended early: stop there
      break;
    }
    ulOffSet -= want;
  }
  ::close(dfd);
  return rc;
}

std::uint32_t CDUtil::FileCat(int dfid, const char* name) {
  int sfd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (sfd < 0) return 0;
  char buf[2048];
  std::uint32_t rc = 0;
  for (;;) {
    ssize_t r = QZReadFull(sfd, buf, sizeof buf);
    if (r < 0) rc = QZ_CANNOT_READ_FILE;
    if (r <= 0) break;
    if (!QZWriteFull(dfid, buf, static_cast<std::size_t>(r))) {
      rc = QZ_CANNOT_WRITE_FILE;
      break;
    }
    if (static_cast<std::size_t>(r) < sizeof buf) break;
  }
  ::close(sfd);
  return rc;
}

std::uint32_t CDUtil::MakeTempFileName(char* name, const char* prefix) {
  return GetServerTempFileName(prefix, name);
}

int CDUtil::NotDecodingASCII() {
  static std::once_flag once;
  static int answer = 0;
  std::call_once(once, [] { answer = std::strcmp(GetDBEncodingType(), "UTF-8") == 0 ? 1 : 0; });
  return answer;
}

// ---- statement queue -----------------------------------------------------------

CDUtil::CDUtil() : m_lphsQueue(nullptr), m_firstQueue(nullptr), m_ulStmtCnt(0) {}

CDUtil::~CDUtil() {
  LPVY_QUEUE_STRING p = m_firstQueue;
  while (p) {
    LPVY_QUEUE_STRING next = p->next;
    delete[] p->lpszSqlStmt;
    delete p;
    p = next;
  }
}

std::uint32_t CDUtil::AddString(const char* text) {
  if (text == nullptr) return QZ_INSUFFICIENT_MEMORY;
  auto* node = new (std::nothrow) _vyQueueString;
  if (node == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::size_t n = std::strlen(text);
  node->lpszSqlStmt = new (std::nothrow) char[n + 1];
  if (node->lpszSqlStmt == nullptr) {
    delete node;
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(node->lpszSqlStmt, text, n + 1);
  AddTail(node);
  ++m_ulStmtCnt;
  return 0;
}

void CDUtil::AddTail(_vyQueueString* node) {
  node->next = nullptr;
  if (m_firstQueue == nullptr) {
    m_firstQueue = node;
  } else {
    LPVY_QUEUE_STRING p = m_firstQueue;
    while (p->next) p = p->next;
    p->next = node;
  }
  // The cursor stands on the first text not taken; after all were taken it
  // waits at the end for the next one.
  if (m_lphsQueue == nullptr) m_lphsQueue = node;
}

char* CDUtil::GetString() {
  if (m_lphsQueue == nullptr || m_ulStmtCnt == 0) return nullptr;
  char* text = m_lphsQueue->lpszSqlStmt;
  m_lphsQueue = m_lphsQueue->next;
  --m_ulStmtCnt;
  return text;
}

// ---- CDString ----------------------------------------------------------------

CDString::CDString() : text(nullptr), ulCurLen(0) {}

CDString::CDString(const char* s) : text(nullptr), ulCurLen(0) { set(s); }

CDString::~CDString() { delete[] text; }

void CDString::set(const char* s) {
  delete[] text;
  text = nullptr;
  ulCurLen = 0;
  if (s == nullptr) return;
  std::size_t n = std::strlen(s);
  ulCurLen = static_cast<ULONG>(n * 5);
  text = new char[ulCurLen + 1];
  std::memcpy(text, s, n + 1);
}

void CDString::stradd(const char* s) {
  if (s == nullptr) return;
  if (text == nullptr) {
    set(s);
    return;
  }
  std::size_t cur = std::strlen(text);
  std::size_t add = std::strlen(s);
  if (ulCurLen > cur + add + 1) {
    std::memcpy(text + cur, s, add + 1);
    return;
  }
  ULONG cap = static_cast<ULONG>(add * 5 + cur);
  char* grown = new char[cap + 1];
  std::memcpy(grown, text, cur);
  std::memcpy(grown + cur, s, add + 1);
  delete[] text;
  text = grown;
  ulCurLen = cap;
}

bool WithEmptyValueAsNull(std::string_view sql, std::string* out) {
  const BindMarker first = FindBindMarker(sql, 0, BindLiterals::kSkipped);
  if (!first.found() || FindBindMarker(sql, first.end(), BindLiterals::kSkipped).found()) return false;
  out->assign(sql.substr(0, first.at));
  out->append("NULL");
  out->append(sql.substr(first.end()));
  return true;
}

std::size_t SkipLeadingSQL(const char* sql, std::size_t len) {
  std::size_t i = 0;
  while (i < len) {
    char c = sql[i];
    if (c == '-' && i + 1 < len && sql[i + 1] == '-') {
      while (i < len && sql[i] != '\r' && sql[i] != '\n') ++i;
    } else if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '-') {
      ++i;
    } else {
      break;
    }
  }
  return i;
}
