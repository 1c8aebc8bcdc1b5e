#include "common/net/named_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/net/net_settings.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"

namespace {

// FIFOs are private to the account that runs the programs.
constexpr mode_t kFifoMode = 0600;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Names arrive from other processes (the mount record); only a FIFO is
// opened, never a regular file or device of that name.
bool IsFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Switches an open FIFO to blocking I/O; closes it and gives -1 when it is
// not a FIFO or the switch fails.
int Blocking(int fd) {
  if (fd < 0) return -1;
  int flags = IsFifo(fd) ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int CreateServerPipe(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  if (mkfifo(name, kFifoMode) != 0 && errno != EEXIST) return -1;
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  return open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFifoMode);
}

int OpenServerPipe(int /*handle*/) { return 1; }

int ReopenServerPipe(const char* name) {
  int fd = open(name, O_RDWR | O_CLOEXEC);
  if (fd >= 0 && !IsFifo(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenClientPipeToRead(const char* name) {
  // A blocking open would wait without limit for a writer that may never
  // come (a client that died after announcing itself); open without waiting
  // and switch the descriptor to blocking reads.
  return Blocking(open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int OpenClientPipeToWrite(const char* name, unsigned maxWaitSeconds) {
  int tries = 0;
  int lines = 0;
  for (;;) {
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (tries > 0) {
        QZConsole("OpenClientPipeToWrite() : Server has been started.\n");
      }
      return Blocking(fd);
    }
    if (tries % 10 == 0) {
      QZConsole("OpenClientPipeToWrite() : Waiting for the response from server... (%d)\n", lines++);
    }
    ++tries;
    if (maxWaitSeconds != 0 && static_cast<unsigned>(tries) > maxWaitSeconds) return -1;
    SleepMs(1000);
  }
}

int TryOpenPipeToWrite(const char* name) {
  return Blocking(open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

int TestClientPipe(const char* name) {
  int fd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && !IsFifo(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

int ClosePipe(int handle) { return close(handle) == 0 ? 1 : 0; }

namespace {

// Moves all n bytes, io(done) moving the part from done on: an interrupted
// call is made again, a pipe not ready is waited for in pauses of pauseMs,
// and anything else (also the end of the file) fails with failCode.
template <class Io>
std::uint32_t WholeTransfer(std::uint32_t n, int pauseMs, std::uint32_t failCode, Io io) {
  std::uint32_t done = 0;
  while (done < n) {
    ssize_t r = io(done);
    if (r > 0) {
      done += static_cast<std::uint32_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      SleepMs(pauseMs);
      continue;
    }
    return failCode;
  }
  return 0;
}

}  // namespace

std::uint32_t ReadData(int handle, void* buffer, std::uint32_t n) {
  auto* p = static_cast<char*>(buffer);
  return WholeTransfer(n, 1, QZ_ERROR_PIPE_READ, [&](std::uint32_t done) { return read(handle, p + done, n - done); });
}

std::uint32_t WriteData(int handle, const void* bytes, std::uint32_t n) {
  const auto* p = static_cast<const char*>(bytes);
  // A reader that has gone makes the write fail with EPIPE, not a signal.
  CSigPipeGuard guard;
  return WholeTransfer(n, 100, QZ_ERROR_PIPE_WRITE,
                       [&](std::uint32_t done) { return write(handle, p + done, n - done); });
}

std::uint32_t WriteData_BOOL(int h, std::int32_t v) { return WriteData(h, &v, 4); }
std::uint32_t ReadData_BOOL(int h, std::int32_t* v) { return ReadData(h, v, 4); }
std::uint32_t WriteData_UWORD(int h, std::uint16_t v) { return WriteData(h, &v, 2); }
std::uint32_t ReadData_UWORD(int h, std::uint16_t* v) { return ReadData(h, v, 2); }
std::uint32_t WriteData_LONG(int h, std::int32_t v) { return WriteData(h, &v, 4); }
std::uint32_t ReadData_LONG(int h, std::int32_t* v) { return ReadData(h, v, 4); }

std::uint32_t WriteData_VY_ID(int h, const VY_ID* ids, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t rc = WriteData_LONG(h, ids[i].ulSupID);
    if (rc == 0) rc = WriteData_LONG(h, ids[i].ulID);
    if (rc != 0) return rc;
  }
  return 0;
}

std::uint32_t ReadData_VY_ID(int h, VY_ID* ids, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t rc = ReadData_LONG(h, &ids[i].ulSupID);
    if (rc == 0) rc = ReadData_LONG(h, &ids[i].ulID);
    if (rc != 0) return rc;
  }
  return 0;
}

std::uint32_t WriteData_STR(int h, const char* text, std::uint32_t length) {
  std::uint32_t rc = WriteData_LONG(h, static_cast<std::int32_t>(length));
  if (rc == 0 && length > 0) rc = WriteData(h, text, length);
  return rc;
}

std::uint32_t ReadData_STR(int h, char* buffer, std::uint32_t capacity) {
  std::int32_t len = 0;
  std::uint32_t rc = ReadData_LONG(h, &len);
  if (rc != 0) return rc;
  if (len < 0 || static_cast<std::uint32_t>(len) > capacity) return QZ_INVALID_VALUE;
  return ReadData(h, buffer, static_cast<std::uint32_t>(len));
}

std::uint32_t GetMaxNamedPipeBuffer() {
  static std::once_flag once;
  static std::uint32_t value = 0;
  std::call_once(once, [] {
    std::string v =
        qznet::IniValue(qznet::ServerIniPath(), "System", "MAX_NAMEDPIPE_BUFFER_SIZE", "0");
    value = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
  });
  return value;
}
