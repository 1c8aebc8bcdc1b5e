#include "common/runtime/dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzstring.h"

namespace {

constexpr std::size_t kPieceSize = 4096;
// Attempts to learn the size of a file to embed: the first and ten more.
constexpr int kSizeAttempts = 11;

// Reads until len bytes arrived, the file ended or a read failed. Returns the
// bytes read, or -1 when a read failed before anything arrived.
ssize_t ReadAll(int fd, void* data, std::size_t len) {
  auto* p = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::read(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? static_cast<ssize_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool ReadExact(int fd, void* data, std::size_t len) {
  return ReadAll(fd, data, len) == static_cast<ssize_t>(len);
}

// Size of an open file; 4294967295 when it cannot be learned (as
// filelength2 reports it).
constexpr ULONG kNoSize = 4294967295UL;

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::uint32_t DumpFile_Create(int* pFd, const char* pszPath) {
  *pFd = pszPath ? ::open(pszPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  return *pFd < 0 ? QZ_CANNOT_CREATE_FILE : QZ_SUCCESS;
}

std::uint32_t DumpFile_Open(int* pFd, const char* pszPath) {
  *pFd = pszPath ? ::open(pszPath, O_RDONLY | O_CLOEXEC) : -1;
  return *pFd < 0 ? QZ_CANNOT_OPEN_FILE : QZ_SUCCESS;
}

std::uint32_t DumpFile_Close(int fd) {
  return ::close(fd) != 0 ? QZ_CANNOT_CLOSE_FILE : QZ_SUCCESS;
}

std::uint32_t WriteDumpFile_UWORD(int fd, std::uint16_t uwValue) {
  unsigned char b[2];
  QZPutBE16(b, uwValue);
  return QZWriteFull(fd, b, 2) ? QZ_SUCCESS : QZ_CANNOT_WRITE_FILE;
}

std::uint32_t WriteDumpFile_ULONG(int fd, std::uint32_t ulValue) {
  unsigned char b[4];
  QZPutBE32(b, ulValue);
  return QZWriteFull(fd, b, 4) ? QZ_SUCCESS : QZ_CANNOT_WRITE_FILE;
}

std::uint32_t WriteDumpFile_STR(int fd, const char* pszText, std::uint32_t ulLimit) {
  // Never look past ulLimit characters: the text need not be terminated
  // within the limit's reach for the prefix to be written.
  std::uint32_t n = pszText ? static_cast<std::uint32_t>(strnlen(pszText, ulLimit)) : 0;
  // Length and text go out in one write. A text longer than a block of the
  // memory wrappers could not be read back either.
  if (n > kVyMaxBlockSize - 4) return QZ_INSUFFICIENT_MEMORY;
  auto* item = static_cast<unsigned char*>(VyMalloc(n + 4));
  if (item == nullptr) return QZ_INSUFFICIENT_MEMORY;
  QZPutBE32(item, n);
  if (n) std::memcpy(item + 4, pszText, n);
  const bool ok = QZWriteFull(fd, item, std::size_t{n} + 4);
  VyFree(item);
  return ok ? QZ_SUCCESS : QZ_CANNOT_WRITE_FILE;
}

std::uint32_t WriteDumpFile_File(int fd, const char* pszPath) {
  int in = pszPath ? ::open(pszPath, O_RDONLY | O_CLOEXEC) : -1;
  if (in < 0) return QZ_NO_SUCH_FILE;
  FdCloser closer(in);

  std::uint32_t rc = WriteDumpFile_ULONG(fd, 1);
  if (rc) return rc;

  ULONG length = kNoSize;
  for (int attempt = 0; attempt < kSizeAttempts; ++attempt) {
    length = filelength2(in);
    if (length != kNoSize) break;
    QZConsoleErr("filelength2: %s\n", std::strerror(errno));
    QZConsole("filelength2() error ! try again after 1 second !!\n");
    if (attempt + 1 < kSizeAttempts) ::sleep(1);
  }
  // A file whose size does not fit the item's 32-bit size field cannot be
  // embedded.
  if (length >= kNoSize) return QZ_CANNOT_GET_FILE_SIZE;
  const std::uint32_t size = static_cast<std::uint32_t>(length);

  rc = WriteDumpFile_ULONG(fd, size);
  if (rc) return rc;

  // Copy exactly the announced size, so that a file that grows meanwhile
  // cannot make the item longer than its size field says; a file that shrank
  // ends the copy with a read error.
  unsigned char piece[kPieceSize];
  std::uint32_t remaining = size;
  while (remaining > 0) {
    std::size_t want = remaining < kPieceSize ? remaining : kPieceSize;
    ssize_t got = ReadAll(in, piece, want);
    if (got < 0) {
      QZConsole("%s(%d): ERR> read('%s') = -1 (errno = %d)\n", QZSourceName(__FILE__), __LINE__, pszPath, errno);
      return QZ_CANNOT_READ_FILE;
    }
    if (static_cast<std::size_t>(got) != want) return QZ_CANNOT_READ_FILE;
    if (!QZWriteFull(fd, piece, want)) return QZ_CANNOT_WRITE_FILE;
    remaining -= static_cast<std::uint32_t>(want);
  }
  return QZ_SUCCESS;
}

std::uint32_t WriteDumpFile(int fd, const void* pData, std::size_t ulLength) {
  return QZWriteFull(fd, pData, ulLength) ? QZ_SUCCESS : QZ_CANNOT_WRITE_FILE;
}

std::uint32_t WriteDumpFile_BUFFER(int fd, const void* pData, std::size_t ulSize) {
  // Every byte or a failure: a partial write taken for success would leave
  // the item cut with nobody told.
  return ulSize > 0 && QZWriteFull(fd, pData, ulSize) ? QZ_SUCCESS : QZ_CANNOT_WRITE_FILE;
}

std::uint32_t ReadDumpFile_UWORD(int fd, unsigned short* puwValue) {
  unsigned char b[2];
  if (!ReadExact(fd, b, 2)) return QZ_CANNOT_READ_FILE;
  *puwValue = QZGetBE16(b);
  return QZ_SUCCESS;
}

std::uint32_t ReadDumpFile_ULONG(int fd, unsigned long* pulValue) {
  unsigned char b[4];
  if (!ReadExact(fd, b, 4)) return QZ_CANNOT_READ_FILE;
  *pulValue = QZGetBE32(b);
  return QZ_SUCCESS;
}

std::uint32_t ReadDumpFile_STR(int fd, char* pszBuffer, std::uint32_t ulLimit) {
  unsigned long n = 0;
  std::uint32_t rc = ReadDumpFile_ULONG(fd, &n);
  if (rc) return rc;
  if (n > ulLimit) return QZ_INVALID_VALUE;
  if (n && !ReadExact(fd, pszBuffer, n)) return QZ_CANNOT_READ_FILE;
  pszBuffer[n] = '\0';
  return QZ_SUCCESS;
}

std::uint32_t ReadDumpFile_File(int fd, const char* pszPath) {
  int out = pszPath ? ::open(pszPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (out < 0) return QZ_CANNOT_CREATE_FILE;
  FdCloser closer(out);

  unsigned long count = 0, size = 0;
  std::uint32_t rc = ReadDumpFile_ULONG(fd, &count);
  if (rc) return rc;
  rc = ReadDumpFile_ULONG(fd, &size);
  if (rc) return rc;

  unsigned char piece[kPieceSize];
  while (size > 0) {
    std::size_t want = size < kPieceSize ? size : kPieceSize;
    if (!ReadExact(fd, piece, want)) return QZ_CANNOT_READ_FILE;
    if (!QZWriteFull(out, piece, want)) return QZ_CANNOT_WRITE_FILE;
    size -= want;
  }
  return QZ_SUCCESS;
}

std::uint32_t ReadDumpFile(int fd, void* pBuffer, std::size_t ulLength) {
  return ReadExact(fd, pBuffer, ulLength) ? QZ_SUCCESS : QZ_CANNOT_READ_FILE;
}

std::uint32_t ReadDumpFile_BUFFER(int fd, void* pBuffer, std::size_t ulSize) {
  ssize_t n;
  do {
    n = ::read(fd, pBuffer, ulSize);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? QZ_SUCCESS : QZ_CANNOT_READ_FILE;
}

std::uint32_t MergeFile(const char* pszInputFile1, const char* pszInputFile2,
                        const char* pszOutputFile) {
  CDumpFileWriter out;
  std::uint32_t rc = out.Create(pszOutputFile);
  if (rc) return rc;
  out.WriteFile(pszInputFile1);
  out.WriteFile(pszInputFile2);
  return out.Close();
}

std::uint32_t SplitFile(const char* pszInputFile, const char* pszOutputFile1,
                        const char* pszOutputFile2) {
  int fd = -1;
  std::uint32_t rc = DumpFile_Open(&fd, pszInputFile);
  if (rc) return rc;
  rc = ReadDumpFile_File(fd, pszOutputFile1);
  if (rc) {
    if (pszOutputFile1) ::unlink(pszOutputFile1);
  } else {
    rc = ReadDumpFile_File(fd, pszOutputFile2);
    if (rc) {
      ::unlink(pszOutputFile1);
      if (pszOutputFile2) ::unlink(pszOutputFile2);
    }
  }
  DumpFile_Close(fd);
  return rc;
}

// ---- CDumpFileWriter ----------------------------------------------------------

CDumpFileWriter::~CDumpFileWriter() {
  if (m_fd < 0) return;
  // Never completed: the file is not one a reader may take.
  ::close(m_fd);
  ::unlink(m_path.c_str());
}

std::uint32_t CDumpFileWriter::Create(const char* pszPath) {
  if (m_fd >= 0) return QZ_CANNOT_CREATE_FILE;
  m_ulError = 0;
  std::uint32_t rc = DumpFile_Create(&m_fd, pszPath);
  if (rc != 0) return rc;
  m_path = pszPath;
  return 0;
}

template <typename F>
std::uint32_t CDumpFileWriter::Item(F writeItem) {
  if (m_ulError != 0) return m_ulError;
  std::uint32_t rc = m_fd < 0 ? static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE) : writeItem();
  if (rc != 0) m_ulError = rc;
  return rc;
}

std::uint32_t CDumpFileWriter::WriteUWORD(std::uint16_t uwValue) {
  return Item([&] { return WriteDumpFile_UWORD(m_fd, uwValue); });
}

std::uint32_t CDumpFileWriter::WriteULONG(std::uint32_t ulValue) {
  return Item([&] { return WriteDumpFile_ULONG(m_fd, ulValue); });
}

std::uint32_t CDumpFileWriter::WriteSTR(const char* pszText, std::uint32_t ulLimit) {
  return Item([&] { return WriteDumpFile_STR(m_fd, pszText, ulLimit); });
}

std::uint32_t CDumpFileWriter::WriteFile(const char* pszPath) {
  return Item([&] { return WriteDumpFile_File(m_fd, pszPath); });
}

std::uint32_t CDumpFileWriter::Write(const void* pData, std::size_t ulLength) {
  return Item([&] { return WriteDumpFile(m_fd, pData, ulLength); });
}

std::uint32_t CDumpFileWriter::Close() {
  if (m_fd < 0) return m_ulError != 0 ? m_ulError : static_cast<std::uint32_t>(QZ_CANNOT_CLOSE_FILE);
  std::uint32_t rc = DumpFile_Close(m_fd);
  m_fd = -1;
  if (m_ulError == 0) m_ulError = rc;
  if (m_ulError != 0) ::unlink(m_path.c_str());
  return m_ulError;
}
