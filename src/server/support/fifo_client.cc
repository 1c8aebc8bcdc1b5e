/*
 * Runs one call to a local service over named pipes. OpenPool makes a private pair of FIFOs, sends
 * their paths as one record through the service's public FIFO and returns the first item that
 * comes back. The typed read and write methods then use that pair and end in TimedRead or
 * TimedWrite, which wait on non-blocking descriptors against a deadline. ClosePool closes and
 * unlinks whatever exists at that moment, so failure paths, a repeated OpenPool and the destructor
 * can share it.
 */
#include "server/support/fifo_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/net/named_pipe.h"
#include "common/net/qznet.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"

namespace {

std::atomic<ULONG> g_ulQOTPipePort{0};
std::atomic<ULONG> g_ulPKIPipePort{0};

// The kernel's thread id, which fits the 4 bytes it has in the announcement; a pthread_self value
// means nothing to another process.
std::uint32_t ThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// An empty variable counts as unset; otherwise the paths built from it would start at the file
// system's root.
const char* InstallDir() {
  const char* dir = std::getenv("CORVANEDIR");
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

// The wait of one read, write or open, in milliseconds: the socket time-out.
int WaitMs() {
  int s = QNetGetTimeout();
  if (s <= 0) s = kQNetDefaultTimeout;
  return s * 1000;
}

// Never negative, because poll takes a negative time-out as an endless wait.
int RemainingMs(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A private FIFO of this user, mode 0600. A FIFO of this user left by a
// dead process of the same id is taken over; anything else of that name is
// refused.
bool MakeFifo(const char* name) {
  if (mkfifo(name, 0600) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  // lstat looks at the name itself, so a symbolic link to a FIFO does not pass.
  return lstat(name, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

int OpenFifo(const char* name, int flags) {
  // Without O_NONBLOCK a read-only open would hang until a writer came. The type is then checked
  // on the descriptor, because the name could have been replaced since MakeFifo looked at it.
  int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Exactly n bytes to a non-blocking descriptor within the time-out; 0 or
// 1501.
std::uint32_t TimedWrite(int fd, const void* bytes, std::uint32_t n) {
  if (fd < 0) return QZ_ERROR_PIPE_WRITE;
  // One deadline covers the whole transfer: with a time-out of 30 s, a first part that takes 20 s
  // leaves 10 s for the rest.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs());
  const auto* p = static_cast<const char*>(bytes);
  std::uint32_t done = 0;
  // Writing to a pipe without readers raises SIGPIPE, whose default action ends the process.
  CSigPipeGuard guard;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w > 0) {
      done += static_cast<std::uint32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // The pipe is full. A poll cut short by a signal returns -1 and goes back to the write, with
    // the deadline still counting.
    if (w < 0 && errno == EAGAIN) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      int left = RemainingMs(end);
      if (left == 0 || poll(&pfd, 1, left) == 0) return QZ_ERROR_PIPE_WRITE;
      continue;
    }
    return QZ_ERROR_PIPE_WRITE;
  }
  return 0;
}

// Exactly n bytes from a non-blocking descriptor within the time-out; 0 or
// 1502 (time-out, the writer gone, a failure).
std::uint32_t TimedRead(int fd, void* buffer, std::uint32_t n) {
  if (fd < 0) return QZ_ERROR_PIPE_READ;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs());
  auto* p = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < n) {
    // Before the service has opened the FIFO for writing a read would see
    // end of file; poll reports a hang-up only once a writer has come and
    // gone.
    struct pollfd pfd = {fd, POLLIN, 0};
    int left = RemainingMs(end);
    int r = left == 0 ? 0 : poll(&pfd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return QZ_ERROR_PIPE_READ;
    ssize_t got = read(fd, p + done, n - done);
    if (got > 0) {
      done += static_cast<std::uint32_t>(got);
      continue;
    }
    // Zero bytes means that the last writer has closed. That is final, so a partly filled buffer
    // also ends in the error.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return QZ_ERROR_PIPE_READ;
  }
  return 0;
}

}  // namespace

void SetQOTPipePort(ULONG ulPort) { g_ulQOTPipePort.store(ulPort); }
ULONG GetQOTPipePort() { return g_ulQOTPipePort.load(); }
void SetPKIPipePort(ULONG ulPort) { g_ulPKIPipePort.store(ulPort); }
ULONG GetPKIPipePort() { return g_ulPKIPipePort.load(); }

bool PrivateDirUsable(const char* dir) {
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir, &st) != 0) return false;
  // No group or other bit may be set: 0700 passes, while 0750 leaves 050 under the mask and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string FifoPublicPipeName(const FifoServiceNames& names) {
  const ULONG port = names.pfnPort();
  std::string tail = names.pszPublicBase;
  // With base "svc" and port 7 the name ends in "svc7"; port 0 gives "svc", or "svc0" when
  // bPortAlwaysAppended is set.
  if (names.bPortAlwaysAppended || port != 0) tail += std::to_string(port);
  const char* dir = InstallDir();
  return dir != nullptr ? std::string(dir) + '/' + tail : tail;
}

// Only a reference to names is kept, so the structure must outlive the client.
CQZFifoClient::CQZFifoClient(const FifoServiceNames& names) : m_names(names) {
  fDebug = GetDebugFlag(names.pszDebugFlag);
}

CQZFifoClient::~CQZFifoClient() { ClosePool(); }

std::uint32_t CQZFifoClient::OpenPool() {
  // Must come before the names are rewritten, since ClosePool needs the old ones to unlink the
  // earlier pair.
  ClosePool();
  // Each call uses up two numbers of the counter.
  const unsigned long n = static_cast<unsigned long>(m_names.pCounter->fetch_add(2) + 1);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  const std::uint32_t tid = ThreadId();
  const char* dir = InstallDir();
  const std::string fifoDir = dir != nullptr ? std::string(dir) + "/fifo" : std::string("fifo");
  // snprintf returns the length the full text would have had, so a path cut to fit the buffer is
  // still noticed below: 127 characters pass, 128 do not.
  int a = std::snprintf(m_szPrivateInputPipeName, sizeof m_szPrivateInputPipeName, "%s/%s%lu_%lu_%lu",
                        fifoDir.c_str(), m_names.pszInputPrefix, pid, static_cast<unsigned long>(tid), n);
  int b = std::snprintf(m_szPrivateOutputPipeName, sizeof m_szPrivateOutputPipeName, "%s/%s%lu_%lu_%lu",
                        fifoDir.c_str(), m_names.pszOutputPrefix, pid, static_cast<unsigned long>(tid), n);
  // A path must fit the 128 bytes of the announcement with its terminator.
  if (a < 0 || b < 0 || a >= static_cast<int>(kFifoAnnouncePath) || b >= static_cast<int>(kFifoAnnouncePath)) {
    m_szPrivateInputPipeName[0] = m_szPrivateOutputPipeName[0] = '\0';
    xERR(__FILE__, __LINE__, "FIFO path too long under [%s] (%d)\n", fifoDir.c_str(), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (!PrivateDirUsable(fifoDir.c_str())) {
    xERR(__FILE__, __LINE__, "FIFO directory [%s] refused (%d)\n", fifoDir.c_str(), QZ_ERROR_PIPE_CREATE);
    return QZ_ERROR_PIPE_CREATE;
  }
  // Makes one private FIFO (removed again by ClosePool) and opens it.
  auto makeAndOpen = [](const char* name, int flags, bool* made, int* id) {
    if (!MakeFifo(name)) {
      xERR(__FILE__, __LINE__, "mkfifo(%s) err. (%d)\n", name, QZ_ERROR_PIPE_CREATE);
      return false;
    }
    *made = true;
    *id = OpenFifo(name, flags);
    // The file is already marked as made, so ClosePool removes it even when only the open failed.
    return *id >= 0;
  };
  // The output FIFO is held for reading too, so that the requests can be
  // written before the service has opened its end.
  if (!makeAndOpen(m_szPrivateInputPipeName, O_RDONLY, &m_bMadeInput, &m_ulPrivateInputPipeId) ||
      !makeAndOpen(m_szPrivateOutputPipeName, O_RDWR, &m_bMadeOutput, &m_ulPrivateOutputPipeId)) {
    ClosePool();
    return QZ_ERROR_PIPE_CREATE;
  }

  // The output path starts at byte 0, the input path at 128 and the thread id at 256. The zero
  // fill terminates both paths.
  char record[kFifoAnnounceSize] = {};
  std::memcpy(record, m_szPrivateOutputPipeName, std::strlen(m_szPrivateOutputPipeName));
  std::memcpy(record + kFifoAnnouncePath, m_szPrivateInputPipeName, std::strlen(m_szPrivateInputPipeName));
  std::memcpy(record + 2 * kFifoAnnouncePath, &tid, sizeof tid);

  const std::string publicName = FifoPublicPipeName(m_names);
  if (fDebug) xDBG(1, __FILE__, __LINE__, "public pipe [%s]\n", publicName.c_str());
  m_ulPublicPipeId = OpenClientPipeToWrite(publicName.c_str(), static_cast<unsigned>(WaitMs() / 1000));
  if (m_ulPublicPipeId < 0) {
    xERR(__FILE__, __LINE__, "OpenClientPipeToWrite(%s) err. (%d)\n", publicName.c_str(), QZ_ERROR_PIPE_OPEN);
    ClosePool();
    return QZ_ERROR_PIPE_OPEN;
  }
  // TimedWrite can keep its deadline only on a non-blocking descriptor; a blocking write would
  // wait inside the kernel.
  int flags = fcntl(m_ulPublicPipeId, F_GETFL);
  if (flags >= 0) fcntl(m_ulPublicPipeId, F_SETFL, flags | O_NONBLOCK);
  // One write of 260 bytes (less than PIPE_BUF) never mixes with another.
  std::uint32_t rc = TimedWrite(m_ulPublicPipeId, record, kFifoAnnounceSize);
  close(m_ulPublicPipeId);
  m_ulPublicPipeId = -1;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WriteData(announcement) err. (%d)\n", static_cast<int>(rc));
    // Here, and on a non-zero code from the service, the pair stays open until ClosePool, the next
    // OpenPool or the destructor.
    return rc;
  }
  rc = IsReturnOK();
  return rc;
}

std::uint32_t CQZFifoClient::ClosePool() {
  if (m_ulPublicPipeId >= 0) close(m_ulPublicPipeId);
  if (m_ulPrivateInputPipeId >= 0) close(m_ulPrivateInputPipeId);
  if (m_ulPrivateOutputPipeId >= 0) close(m_ulPrivateOutputPipeId);
  m_ulPublicPipeId = m_ulPrivateInputPipeId = m_ulPrivateOutputPipeId = -1;
  // The flags decide, not the names, which keep their text after closing. This makes a second call
  // harmless.
  if (m_bMadeInput) unlink(m_szPrivateInputPipeName);
  if (m_bMadeOutput) unlink(m_szPrivateOutputPipeName);
  m_bMadeInput = m_bMadeOutput = false;
  return 0;
}

// The service's codes and the read errors share one range, so a caller cannot tell a service's own
// 1502 from a failed read.
std::uint32_t CQZFifoClient::IsReturnOK() {
  std::uint32_t code = 0;
  std::uint32_t rc = ReadData_ULONG(&code);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "ReadData_LONG() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  return code;
}

// The client also holds a read end of this FIFO, so a write does not fail just because the service
// is gone; a later read shows it.
std::uint32_t CQZFifoClient::WriteData(const void* bytes, std::uint32_t n) {
  return TimedWrite(m_ulPrivateOutputPipeId, bytes, n);
}

std::uint32_t CQZFifoClient::ReadData(void* buffer, std::uint32_t n) {
  return TimedRead(m_ulPrivateInputPipeId, buffer, n);
}

std::uint32_t CQZFifoClient::WriteData_ULONG(std::uint32_t value) { return WriteData(&value, sizeof value); }

std::uint32_t CQZFifoClient::ReadData_ULONG(std::uint32_t* value) {
  *value = 0;
  return ReadData(value, sizeof *value);
}

// "abc" goes out as 4 + 3 bytes. With length 0 only the length is sent and text may be null.
std::uint32_t CQZFifoClient::WriteData_STR(const char* text, std::uint32_t length) {
  std::uint32_t rc = WriteData_ULONG(length);
  if (rc == 0 && length > 0) rc = WriteData(text, length);
  return rc;
}

std::uint32_t CQZFifoClient::ReadData_STR(char* buffer, std::uint32_t capacity, std::uint32_t* pulLength) {
  if (pulLength != nullptr) *pulLength = 0;
  if (buffer != nullptr && capacity > 0) std::memset(buffer, 0, capacity);
  std::uint32_t len = 0;
  std::uint32_t rc = ReadData_ULONG(&len);
  if (rc != 0) return rc;
  // A length equal to capacity is accepted and leaves no terminator, so a caller wanting a C
  // string passes one less than its buffer size. After a refusal the unread bytes are still in the
  // pipe, and the next read would start in the middle of the text.
  if (len > capacity || (len > 0 && buffer == nullptr)) return QZ_INVALID_VALUE;
  if (len > 0) rc = ReadData(buffer, len);
  if (rc == 0 && pulLength != nullptr) *pulLength = len;
  return rc;
}

std::uint32_t CQZFifoClient::SendCommand(std::uint32_t ulCommand, const char* lpszInFile, const char* lpszOutFile) {
  char record[kFifoCommandRecordSize] = {};
  char code[16];
  // Right-aligned, so 42 becomes three blanks and "42". Only five characters are copied, so
  // commands must stay below 100000.
  std::snprintf(code, sizeof code, "%5u", ulCommand);
  std::memcpy(record, code, 5);
  // Copying at most 255 bytes keeps the last byte of each 256-byte field zero; a null name leaves
  // its field all zeros. The fields start at 5 and 261 and end at 517.
  if (lpszInFile != nullptr) std::memcpy(record + 5, lpszInFile, strnlen(lpszInFile, 255));
  if (lpszOutFile != nullptr) std::memcpy(record + 5 + 256, lpszOutFile, strnlen(lpszOutFile, 255));
  return WriteData(record, kFifoCommandRecordSize);
}
