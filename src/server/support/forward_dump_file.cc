/*
 * Writes and reads the flat item file of a forwarded request through one stdio stream, m_fp, which
 * the item methods share. An object either makes its own temporary file with Open(), and then
 * answers for removing it, or opens a named file for reading and leaves it in place. Texts and
 * files are a WriteULONG or ReadULONG followed by raw bytes, so a length takes the same byte order
 * and error path as a plain number. Nothing in the stream tells one item from another, so the
 * readers must be called in the order of the writers.
 */
#include "server/support/forward_dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzpath.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

constexpr const char* kPrefix = "_qzxmlut";
// Size of the stack buffer in CopyChunks, so memory use does not grow with the file: 10000 bytes
// pass as 4096, 4096 and 1808 when the reads come back full.
constexpr std::size_t kChunk = 4096;

bool WriteAll(std::FILE* fp, const void* p, std::size_t n) { return QZFileWrite(fp, p, n); }

bool ReadAll(std::FILE* fp, void* p, std::size_t n) {
  return n == 0 || std::fread(p, 1, n, fp) == n;
}

// Copies size bytes from the stream a chunk at a time through put (false
// when a chunk could not be written whole): 0, QZ_CANNOT_READ_FILE for a
// stream that ends early, or QZ_CANNOT_WRITE_FILE.
std::uint32_t CopyChunks(std::FILE* from, ULONG size, const std::function<bool(const char*, std::size_t)>& put) {
  char buf[kChunk];
  std::uint32_t rc = 0;
  // For size 0 the body does not run and the copy succeeds without touching the stream.
  for (ULONG done = 0; rc == 0 && done < size;) {
    const std::size_t want = std::min<std::size_t>(kChunk, size - done);
    const std::size_t got = std::fread(buf, 1, want, from);
    // A short read is no error, as the next round asks for the rest; only a read of nothing means
    // the source ended or failed before size bytes.
    if (got == 0) return QZ_CANNOT_READ_FILE;
    if (!put(buf, got)) rc = QZ_CANNOT_WRITE_FILE;
    done += got;
  }
  return rc;
}

}  // namespace

CDUMPFILE::CDUMPFILE(UWORD uwUseServerTemp) : m_uwUseServerTemp(uwUseServerTemp) {}

CDUMPFILE::~CDUMPFILE() {
  if (m_fp != nullptr) std::fclose(m_fp);
  // A good Close leaves the name set, so the file outlives its stream and goes here; a Close that
  // removed the file has emptied the name.
  if (m_szFileName[0] != '\0') ::unlink(m_szFileName);
}

std::uint32_t CDUMPFILE::TempName(char* pszName) const {
  if (m_uwUseServerTemp != 0) return GetServerTempFileName(kPrefix, pszName);
  return GetClientTempFileName(kPrefix, nullptr, pszName);
}

std::uint32_t CDUMPFILE::Open() {
  if (m_fp != nullptr) return QZ_CANNOT_OPEN_FILE;
  char name[257];
  if (TempName(name) != 0) return QZ_CANNOT_OPEN_FILE;
  // Exclusive creation: a fresh temporary name never replaces another file.
  // Dumps carry requests and their data: readable by the server's account
  // alone from the first byte.
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  m_fp = ::fdopen(fd, "w+b");
  // The name is not in m_szFileName yet, so the destructor would not remove the file; it has to go
  // here.
  if (m_fp == nullptr) {
    ::close(fd);
    ::unlink(name);
    return QZ_CANNOT_OPEN_FILE;
  }
  std::memcpy(m_szFileName, name, sizeof m_szFileName);
  m_bWriting = true;
  m_ulWriteError = 0;
  return 0;
}

std::uint32_t CDUMPFILE::Open(const char* szFileName) {
  if (m_fp != nullptr || szFileName == nullptr) return QZ_CANNOT_OPEN_FILE;
  m_fp = std::fopen(szFileName, "rbe");
  m_bWriting = false;
  return m_fp != nullptr ? 0u : std::uint32_t{QZ_CANNOT_OPEN_FILE};
}

std::uint32_t CDUMPFILE::Close() {
  if (m_fp == nullptr) return QZ_CANNOT_CLOSE_FILE;
  // fclose writes out what stdio still buffers, so a full disk may show up only here. The stream
  // is gone even when it fails, hence m_fp is cleared either way.
  int rc = std::fclose(m_fp);
  m_fp = nullptr;
  const std::uint32_t kept = m_ulWriteError;
  m_ulWriteError = 0;
  if (m_bWriting && (kept != 0 || rc != 0)) {
    // Never whole: the file this object made goes now, so nobody sends it.
    if (m_szFileName[0] != '\0') ::unlink(m_szFileName);
    m_szFileName[0] = '\0';
  }
  if (kept != 0) return kept;
  return rc == 0 ? 0u : std::uint32_t{QZ_CANNOT_CLOSE_FILE};
}

std::uint32_t CDUMPFILE::Keep(std::uint32_t rc) {
  // The first failure stays, so later items and Close report the original cause.
  if (rc != 0 && m_ulWriteError == 0) m_ulWriteError = rc;
  return rc;
}

std::uint32_t CDUMPFILE::WriteSBYTE(char cValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (m_ulWriteError != 0) return m_ulWriteError;
  return Keep(WriteAll(m_fp, &cValue, 1) ? 0u : std::uint32_t{QZ_CANNOT_WRITE_FILE});
}

std::uint32_t CDUMPFILE::WriteULONG(ULONG ulValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (m_ulWriteError != 0) return m_ulWriteError;
  unsigned char b[4];
  QZPutBE32(b, static_cast<std::uint32_t>(ulValue));
  return Keep(WriteAll(m_fp, b, sizeof b) ? 0u : std::uint32_t{QZ_CANNOT_WRITE_FILE});
}

std::uint32_t CDUMPFILE::WriteLPSBYTE(const char* lpszValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (m_ulWriteError != 0) return m_ulWriteError;
  const std::size_t n = (lpszValue == nullptr) ? 0 : std::strlen(lpszValue);
  // Refused before the length goes out and not passed to Keep, so the dump file stays usable.
  if (n > 0xFFFFFFFFu) return QZ_INVALID_VALUE;
  std::uint32_t rc = WriteULONG(static_cast<ULONG>(n));
  if (rc != 0) return rc;
  return Keep(WriteAll(m_fp, lpszValue, n) ? 0u : std::uint32_t{QZ_CANNOT_WRITE_FILE});
}

std::uint32_t CDUMPFILE::WriteFile(const char* szFileName) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (m_ulWriteError != 0) return m_ulWriteError;
  struct stat st;
  if (szFileName == nullptr || ::stat(szFileName, &st) != 0) {
    xERR(__FILE__, __LINE__, "File not found !! => [%s] error !!!\n", szFileName ? szFileName : "");
    return QZ_CANNOT_OPEN_FILE;
  }
  if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu) return QZ_INVALID_VALUE;
  std::FILE* src = std::fopen(szFileName, "rbe");
  if (src == nullptr) return QZ_CANNOT_OPEN_FILE;
  const ULONG size = static_cast<ULONG>(st.st_size);
  // The copy is bound to the size stat gave: a source that grows meanwhile is cut there, and one
  // that shrinks makes the item fail.
  std::uint32_t rc = WriteULONG(size);
  if (rc == 0) rc = CopyChunks(src, size, [&](const char* buf, std::size_t n) { return WriteAll(m_fp, buf, n); });
  std::fclose(src);
  // Its size went in: a file item cut anywhere spoils the dump file.
  return Keep(rc);
}

bool CDUMPFILE::AtEnd() {
  if (m_fp == nullptr) return true;
  const int c = std::fgetc(m_fp);
  if (c == EOF) {
    // The peek set the end-of-file mark; it is cleared so that asking leaves no trace on the
    // stream.
    std::clearerr(m_fp);
    return true;
  }
  std::ungetc(c, m_fp);
  return false;
}

std::uint32_t CDUMPFILE::ReadSBYTE(char* pcValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  return ReadAll(m_fp, pcValue, 1) ? 0u : std::uint32_t{QZ_CANNOT_READ_FILE};
}

std::uint32_t CDUMPFILE::ReadULONG(ULONG* pulValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  unsigned char b[4];
  if (!ReadAll(m_fp, b, sizeof b)) return QZ_CANNOT_READ_FILE;
  *pulValue = QZGetBE32(b);
  return 0;
}

std::uint32_t CDUMPFILE::ReadLPSBYTE(char* lpszBuffer, ULONG ulCapacity) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (lpszBuffer == nullptr || ulCapacity == 0) return QZ_INVALID_VALUE;
  lpszBuffer[0] = '\0';
  ULONG n = 0;
  std::uint32_t rc = ReadULONG(&n);
  if (rc != 0) return rc;
  // The terminator needs a byte too: a text of 8 fits a capacity of 9 but not 8. The length is
  // already consumed, so after a refusal the stream stands inside the item.
  if (n >= ulCapacity) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  if (!ReadAll(m_fp, lpszBuffer, n)) {
    lpszBuffer[0] = '\0';
    return QZ_CANNOT_READ_FILE;
  }
  lpszBuffer[n] = '\0';
  return 0;
}

std::uint32_t CDUMPFILE::ReadFile(char* szFileName) {
  if (m_fp == nullptr) return QZ_CANNOT_READ_FILE;
  if (TempName(szFileName) != 0) return QZ_CANNOT_OPEN_FILE;
  int fd = ::open(szFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  ULONG size = 0;
  // The output file exists before the size is read, so even an item cut in its size leaves the
  // caller a file to remove.
  std::uint32_t rc = ReadULONG(&size);
  if (rc == 0) {
    rc = CopyChunks(m_fp, size, [&](const char* buf, std::size_t n) { return QZWriteFull(fd, buf, n); });
  }
  ::close(fd);
  return rc;
}
