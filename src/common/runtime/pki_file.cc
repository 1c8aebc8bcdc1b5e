/*
 * Packs files into one container and extracts them again: a header of texts, type, count and one
 * type/size pair per file, then the file contents back to back in the same order. To write, Attach
 * collects entries and Save turns them into a container, dropping the list whether or not it
 * succeeds. To read, Open parses the header, and GetFile and SplitCheckSum compute positions from
 * its sizes. Both directions share one descriptor, one entry list and one remembered path. That
 * path outlives Close, which lets MergeCheckSum append a trailing checksum to a file that is
 * already closed.
 */
#include "common/runtime/pki_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/runtime/dump_file.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"

namespace {

constexpr const char* kMagic = "Corvane PKI File";
constexpr const char* kVersion10 = "Version 1.0(20000415)";
constexpr const char* kVersion11 = "Version 1.1(20000814)";
constexpr const char* kVersion12 = "Version 1.2(20001015)";
constexpr std::uint32_t kTextLimit = 100;
constexpr std::size_t kPiece = 4096;

// Cuts the source at 256 characters and always terminates it, so dst needs room for 257 bytes.
void CopyPath(char* dst, const char* src) {
  std::size_t n = strnlen(src, 256);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

CQZPkiFile::CQZPkiFile() = default;

CQZPkiFile::CQZPkiFile(const char* pszFileName) { Open(pszFileName); }

CQZPkiFile::CQZPkiFile(std::uint32_t ulPkiType) { SetPkiType(ulPkiType); }

CQZPkiFile::~CQZPkiFile() { Close(); }

// Any other value is ignored and the previous type stays. While the type is still
// QZ_PKI_TYPE_NONE, WriteHeader refuses to write.
void CQZPkiFile::SetPkiType(std::uint32_t ulPkiType) {
  if (ulPkiType == QZ_PKI_TYPE_B || ulPkiType == QZ_PKI_TYPE_E || ulPkiType == QZ_PKI_TYPE_S) m_ulPkiType = ulPkiType;
}

void CQZPkiFile::FreeEntries() {
  VyFree(m_pFiles);
  m_pFiles = nullptr;
  m_ulFileCount = 0;
}

long CQZPkiFile::GetFileLength(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

long CQZPkiFile::GetFileLength(const char* pszFileName) {
  struct stat st;
  return pszFileName && ::stat(pszFileName, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::uint32_t CQZPkiFile::Attach(std::uint32_t ulFileType, const char* pszFileName) {
  if (pszFileName == nullptr || std::strlen(pszFileName) > 256) return QZ_INVALID_VALUE;
  long size = GetFileLength(pszFileName);
  // Entry sizes are stored in 32 bits, so a file of 4 GiB or more is refused here instead of
  // having its size cut.
  if (size < 0 || size > 0xFFFFFFFFL) return QZ_CANNOT_GET_FILE_SIZE;
  auto* grown = static_cast<LPPKIFILES>(
      VyRealloc(m_pFiles, m_ulFileCount * sizeof(PKIFILES), sizeof(PKIFILES)));
  if (grown == nullptr) return QZ_INSUFFICIENT_MEMORY;
  m_pFiles = grown;
  PKIFILES& e = m_pFiles[m_ulFileCount++];
  e.ulFileType = ulFileType;
  // This size is fixed now, but the content is read only in Save. A file that has shrunk by then
  // fails the save; one that has grown is copied only up to this size.
  e.ulFileSize = static_cast<std::uint32_t>(size);
  CopyPath(e.szFileName, pszFileName);
  return 0;
}

std::uint32_t CQZPkiFile::Create(const char* pszFileName) {
  if (pszFileName == nullptr) return QZ_CANNOT_CREATE_FILE;
  int fd = ::open(pszFileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return QZ_CANNOT_CREATE_FILE;
  // The earlier descriptor is closed only once the new file is open, so a failed Create leaves the
  // descriptor and the remembered path as they were.
  if (m_fid >= 0) ::close(m_fid);
  m_fid = fd;
  CopyPath(m_szFileName, pszFileName);
  return 0;
}

std::uint32_t CQZPkiFile::WriteHeader() {
  if (m_fid < 0) return QZ_CANNOT_WRITE_FILE;
  if (m_ulPkiType == QZ_PKI_TYPE_NONE) return QZ_INVALID_VALUE;
  std::uint32_t rc = WriteDumpFile_STR(m_fid, kMagic, static_cast<std::uint32_t>(std::strlen(kMagic)));
  if (rc == 0) rc = WriteDumpFile_STR(m_fid, kVersion12, static_cast<std::uint32_t>(std::strlen(kVersion12)));
  if (rc == 0) rc = WriteDumpFile_ULONG(m_fid, m_ulPkiType);
  if (rc == 0) rc = WriteDumpFile_ULONG(m_fid, m_ulFileCount);
  for (std::uint32_t i = 0; rc == 0 && i < m_ulFileCount; ++i) {
    rc = WriteDumpFile_ULONG(m_fid, m_pFiles[i].ulFileType);
    if (rc == 0) rc = WriteDumpFile_ULONG(m_fid, m_pFiles[i].ulFileSize);
  }
  // 53 is 16 + 21 bytes of text, 8 for the type and count, and 8 that go with the two texts; each
  // entry adds 8. Three files give 53 + 24 = 77, the offset of the first content.
  if (rc == 0) m_ulHeaderSize = 53 + 8 * m_ulFileCount;
  return rc;
}

// Copies exactly ulSize bytes from the current position of fdIn. Input that ends early is a read
// error, so a short copy is never reported as success; a size of 0 succeeds without reading.
std::uint32_t CQZPkiFile::CopyBytes(int fdIn, int fdOut, std::uint64_t ulSize) {
  char buf[kPiece];
  while (ulSize > 0) {
    std::size_t want = ulSize < kPiece ? static_cast<std::size_t>(ulSize) : kPiece;
    ssize_t n = ::read(fdIn, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return QZ_CANNOT_READ_FILE;
    if (!QZWriteFull(fdOut, buf, static_cast<std::size_t>(n))) return QZ_CANNOT_WRITE_FILE;
    ulSize -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

std::uint32_t CQZPkiFile::WriteFiles() {
  if (m_fid < 0) return QZ_CANNOT_WRITE_FILE;
  for (std::uint32_t i = 0; i < m_ulFileCount; ++i) {
    int in = ::open(m_pFiles[i].szFileName, O_RDONLY | O_CLOEXEC);
    if (in < 0) return QZ_CANNOT_OPEN_FILE;
    std::uint32_t rc = CopyBytes(in, m_fid, m_pFiles[i].ulFileSize);
    ::close(in);
    if (rc) return rc;
  }
  return 0;
}

std::uint32_t CQZPkiFile::Save(const char* pszFileName) {
  std::uint32_t rc = Create(pszFileName);
  // Returns before the unlink below: m_szFileName was not updated and may still name an earlier
  // file.
  if (rc) {
    FreeEntries();
    return rc;
  }
  rc = WriteHeader();
  if (rc == 0) rc = WriteFiles();
  Close();
  // Close has freed the entries but kept m_szFileName, so an incomplete container can still be
  // removed by name.
  if (rc) ::unlink(m_szFileName);
  return rc;
}

std::uint32_t CQZPkiFile::Open(const char* pszFileName) {
  if (m_fid >= 0 || pszFileName == nullptr) return QZ_CANNOT_OPEN_FILE;
  int fd = ::open(pszFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  m_fid = fd;
  CopyPath(m_szFileName, pszFileName);
  return ReadHeader();
}

// Returns 0 also for a file that is not a container or whose header is damaged; m_bPkiFile then
// stays false and the descriptor stays open. Callers must not take 0 to mean that entries were
// found. Errors are kept for an unknown version, a missing descriptor and failed allocation.
std::uint32_t CQZPkiFile::ReadHeader() {
  if (m_fid < 0) return QZ_CANNOT_READ_FILE;
  FreeEntries();
  m_bPkiFile = false;
  m_ulPkiType = QZ_PKI_TYPE_NONE;
  m_ulHeaderSize = 0;
  m_szVersion[0] = '\0';
  if (::lseek(m_fid, 0, SEEK_SET) != 0) return 0;
  char magic[kTextLimit + 1], version[kTextLimit + 1];
  if (ReadDumpFile_STR(m_fid, magic, kTextLimit) != 0 || std::strcmp(magic, kMagic) != 0) return 0;
  if (ReadDumpFile_STR(m_fid, version, kTextLimit) != 0) return 0;
  // Version 1.0 headers carry no type field, so this default stands for them. That also makes
  // their fixed part 4 bytes shorter, 49 instead of 53.
  unsigned long type = QZ_PKI_TYPE_S;
  bool v10 = std::strcmp(version, kVersion10) == 0;
  if (v10) {
    std::strcpy(m_szVersion, "1.0");
  } else if (std::strcmp(version, kVersion11) == 0 || std::strcmp(version, kVersion12) == 0) {
    std::strcpy(m_szVersion, std::strcmp(version, kVersion11) == 0 ? "1.1" : "1.2");
    if (ReadDumpFile_ULONG(m_fid, &type) != 0) {
      m_szVersion[0] = '\0';
      return 0;
    }
  } else {
    return QZ_ERROR_INVALID_VERSION;
  }
  unsigned long n = 0;
  if (ReadDumpFile_ULONG(m_fid, &n) != 0) {
    m_szVersion[0] = '\0';
    return 0;
  }
  // A count the file cannot hold is a header that cannot be read completely.
  long length = GetFileLength(m_fid);
  off_t here = ::lseek(m_fid, 0, SEEK_CUR);
  // Each entry takes 8 bytes, so 100 remaining bytes allow at most 12 entries. Checking before the
  // allocation keeps a damaged count from requesting a huge array.
  if (length < 0 || here < 0 || n > static_cast<unsigned long>(length - here) / 8) {
    m_szVersion[0] = '\0';
    return 0;
  }
  if (n > 0) {
    m_pFiles = static_cast<LPPKIFILES>(VyMalloc(static_cast<ULONG>(n * sizeof(PKIFILES))));
    if (m_pFiles == nullptr) return QZ_INSUFFICIENT_MEMORY;
  }
  for (unsigned long i = 0; i < n; ++i) {
    unsigned long t = 0, s = 0;
    if (ReadDumpFile_ULONG(m_fid, &t) != 0 || ReadDumpFile_ULONG(m_fid, &s) != 0) {
      FreeEntries();
      m_szVersion[0] = '\0';
      return 0;
    }
    m_pFiles[i].ulFileType = static_cast<std::uint32_t>(t);
    m_pFiles[i].ulFileSize = static_cast<std::uint32_t>(s);
    m_pFiles[i].szFileName[0] = '\0';
  }
  // The count is set only after every entry has been read, so the list is never visible half
  // filled.
  m_ulFileCount = static_cast<std::uint32_t>(n);
  m_ulHeaderSize = static_cast<std::uint32_t>((v10 ? 49 : 53) + 8 * n);
  m_ulPkiType = static_cast<std::uint32_t>(type);
  m_bPkiFile = true;
  return 0;
}

// pszFileName has two roles. For a container it is the path to write the extracted file to; for
// any other open file it is an output buffer of at least 257 bytes that receives that file's own
// path.
std::uint32_t CQZPkiFile::GetFile(std::uint32_t ulFileType, char* pszFileName) {
  if (m_fid < 0 || pszFileName == nullptr) return QZ_CANNOT_OPEN_FILE;
  if (!m_bPkiFile) {
    CopyPath(pszFileName, m_szFileName);
    return 0;
  }
  std::uint64_t offset = m_ulHeaderSize;
  std::uint32_t i = 0;
  // Sums the sizes of the entries passed over. With a header of 77 and a first file of 100 bytes,
  // the second starts at 177. If a type occurs twice, the first entry wins.
  for (; i < m_ulFileCount && m_pFiles[i].ulFileType != ulFileType; ++i) offset += m_pFiles[i].ulFileSize;
  if (i == m_ulFileCount) return QZ_INVALID_VALUE;
  if (::lseek(m_fid, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return QZ_INVALID_VALUE;
  int out = ::open(pszFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return QZ_CANNOT_CREATE_FILE;
  std::uint32_t rc = CopyBytes(m_fid, out, m_pFiles[i].ulFileSize);
  ::close(out);
  return rc;
}

// Reads the checksum that follows the last content and writes everything before it to a new file
// named after the container plus ".chk". The container itself is not changed.
std::uint32_t CQZPkiFile::SplitCheckSum(std::uint32_t* pulCheckSum) {
  if (pulCheckSum) *pulCheckSum = 0;
  if (m_fid < 0 || !m_bPkiFile || pulCheckSum == nullptr) return QZ_INVALID_VALUE;
  std::uint64_t end = m_ulHeaderSize;
  for (std::uint32_t i = 0; i < m_ulFileCount; ++i) end += m_pFiles[i].ulFileSize;
  if (::lseek(m_fid, static_cast<off_t>(end), SEEK_SET) != static_cast<off_t>(end)) return QZ_INVALID_VALUE;
  unsigned long sum = 0;
  std::uint32_t rc = ReadDumpFile_ULONG(m_fid, &sum);
  if (rc) return rc;
  *pulCheckSum = static_cast<std::uint32_t>(sum);
  char path[300];
  std::snprintf(path, sizeof path, "%s.chk", m_szFileName);
  int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return QZ_CANNOT_CREATE_FILE;
  // Reading the checksum moved the shared file position, so the copy has to start again from 0.
  if (::lseek(m_fid, 0, SEEK_SET) != 0) {
    ::close(out);
    return QZ_INVALID_VALUE;
  }
  rc = CopyBytes(m_fid, out, end);
  // A write error may surface only at close, so it counts as a failed copy unless an earlier error
  // is already held.
  if (::close(out) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
  if (rc) ::unlink(path);  // never a copy cut short
  return rc;
}

// Works on the remembered path and only while nothing is open, which is the state Save leaves
// behind.
std::uint32_t CQZPkiFile::MergeCheckSum(std::uint32_t ulCheckSum) {
  if (m_fid >= 0) return QZ_INVALID_VALUE;
  int fd = ::open(m_szFileName, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  // The old end is noted before writing, since it is the length to cut back to.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::uint32_t rc = end < 0 ? static_cast<std::uint32_t>(QZ_INVALID_VALUE) : WriteDumpFile_ULONG(fd, ulCheckSum);
  // A check sum written in part comes off again: the file stays as it was.
  if (rc == QZ_CANNOT_WRITE_FILE) {
    const int cut = ::ftruncate(fd, end);
    (void)cut;  // the failure stands either way
  }
  ::close(fd);
  return rc;
}

std::uint32_t CQZPkiFile::Close() {
  if (m_fid >= 0) ::close(m_fid);
  m_fid = -1;
  FreeEntries();
  return 0;
}

int CQZPkiFile::Remove() { return ::unlink(m_szFileName) == 0 ? 0 : -1; }
