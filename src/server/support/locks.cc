/*
 * Locks between processes are taken on side files, and mutex wrappers serve the threads within
 * one. Both kinds of file lock are requested without blocking and retried with growing pauses
 * until a deadline. The open descriptor is the handle given to the caller; it is entered in one
 * process-wide set, and the matching unlock call must take it out there before it releases and
 * closes it. Record locks belong to a process, so they keep out other processes but not another
 * thread of the same one.
 */
#include "server/support/locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"

// A length of 0 reaches from the start to the end of the file however large it gets, so an empty
// side file can be locked as well.
struct flock QZRecordLock(short type, off_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = len;
  return fl;
}

namespace {

// Descriptors of the locks this process holds. Only these are released and
// closed by the unlock calls, so that the handle of a failed lock (which a
// caller may still pass on) never closes an unrelated descriptor.
class HeldLocks {
 public:
  void Add(int fd) {
    std::lock_guard<std::mutex> g(mu_);
    fds_.insert(fd);
  }
  // True for just one caller per Add, so of two threads releasing the same handle only one goes on
  // to close it. It has to come before the close, after which the system may give the number to
  // another file.
  bool Remove(int fd) {
    std::lock_guard<std::mutex> g(mu_);
    return fds_.erase(fd) != 0;
  }

 private:
  std::mutex mu_;
  std::unordered_set<int> fds_;
};

// Built on first use and shared by both kinds of file lock.
HeldLocks& Held() {
  static HeldLocks held;
  return held;
}

using Clock = std::chrono::steady_clock;

// Pause between two attempts at a lock held by another process: short at
// first, then up to 50 ms.
void PauseBeforeRetry(std::chrono::milliseconds* pause) {
  // Starting from 2 ms the pauses run 2, 4, 8, 16, 32, 50, 50 and so on.
  std::this_thread::sleep_for(*pause);
  *pause = std::min(*pause * 2, std::chrono::milliseconds(50));
}

// POSIX lets a system report a conflicting lock with either of the two codes.
bool HeldElsewhere(int err) { return err == EAGAIN || err == EACCES; }

// Requests the record lock of the whole file without waiting, again and
// again until it is granted or the time-out has passed.
std::uint32_t TakeRecordLock(int fd, short type, std::uint32_t timeoutSeconds) {
  // A steady clock keeps the time-out right when the system time is changed. The lock is tried
  // before the deadline is looked at, so a time-out of 0 still makes one attempt.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  std::chrono::milliseconds pause(2);
  for (;;) {
    struct flock fl = QZRecordLock(type);
    if (::fcntl(fd, F_SETLK, &fl) == 0) return QZ_SUCCESS;
    if (errno == EINTR) continue;
    if (!HeldElsewhere(errno)) return QZ_ERROR_FILE_LOCK;
    if (Clock::now() >= deadline) return QZ_ERROR_TIMEOUT;
    PauseBeforeRetry(&pause);
  }
}

// Side file of the access lock: the path without the extension of its last
// component, then ".alk". A dot in a directory name is not an extension.
std::string AccessLockName(const char* path) {
  std::string name(path);
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  // "/data.d/file.dbf" and "/data.d/file" both give "/data.d/file.alk": in the second the last dot
  // (5) lies before the last slash (7) and is kept. Files that differ only in their extension
  // share one lock.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + ".alk";
}

std::uint32_t TakeAccessLock(int fd) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(QZ_DEFAULT_LOCK_TIMEOUT);
  std::chrono::milliseconds pause(2);
  for (;;) {
    // lockf counts from the current file position, so the position goes back to 0 to cover the
    // whole file.
    if (::lseek(fd, 0, SEEK_SET) < 0) return QZ_ERROR_FILE_LOCK;
    if (::lockf(fd, F_TLOCK, 0) == 0) return QZ_SUCCESS;
    if (errno == EINTR) continue;
    if (!HeldElsewhere(errno)) return QZ_ERROR_FILE_LOCK;
    if (Clock::now() >= deadline) return QZ_ERROR_TIMEOUT;
    PauseBeforeRetry(&pause);
  }
}

}  // namespace

// These wrappers pass on the pthread result, 0 or an error number. With default attributes the
// mutex is not recursive: a thread must not enter a section it already holds.
int QZInitializeCriticalSection(LPQZ_CRITICAL_SECTION pSection) {
  return ::pthread_mutex_init(pSection, nullptr);
}
int QZEnterCriticalSection(LPQZ_CRITICAL_SECTION pSection) {
  return ::pthread_mutex_lock(pSection);
}
int QZLeaveCriticalSection(LPQZ_CRITICAL_SECTION pSection) {
  return ::pthread_mutex_unlock(pSection);
}
int QZDeleteCriticalSection(LPQZ_CRITICAL_SECTION pSection) {
  return ::pthread_mutex_destroy(pSection);
}

// Mode 0 asks for a shared lock, any other mode for an exclusive one. *lpulfid is set only on
// success.
std::uint32_t fnTimedLock(unsigned long* lpulfid, const char* lpszFileName, std::uint16_t uwMode,
                          std::uint32_t ulTimeoutInSecond) {
  if (lpulfid == nullptr || lpszFileName == nullptr) return QZ_CANNOT_OPEN_FILE;
  const std::string lockName = std::string(lpszFileName) + ".lck";
  // Opened for reading and writing because a shared lock needs read access and an exclusive one
  // write access. The suffix follows the full name, so "a.dat" is locked through "a.dat.lck".
  int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  std::uint32_t rc = TakeRecordLock(fd, uwMode == 0 ? F_RDLCK : F_WRLCK, ulTimeoutInSecond);
  if (rc) {
    ::close(fd);
    return rc;
  }
  Held().Add(fd);
  *lpulfid = static_cast<unsigned long>(fd);
  return QZ_SUCCESS;
}

std::uint32_t fnLock(unsigned long* lpulfid, const char* lpszFileName, std::uint16_t uwMode) {
  return fnTimedLock(lpulfid, lpszFileName, uwMode, QZ_DEFAULT_LOCK_TIMEOUT);
}

std::uint32_t fnUnLock(unsigned long ulfid) {
  const int fd = static_cast<int>(ulfid);
  // The range is tested on the unconverted value: 4294967299 would narrow to 3 and could match a
  // lock held under that number.
  if (ulfid > static_cast<unsigned long>(INT32_MAX) || !Held().Remove(fd)) return QZ_ERROR_FILE_LOCK;
  struct flock fl = QZRecordLock(F_UNLCK);
  const bool released = ::fcntl(fd, F_SETLK, &fl) == 0;
  ::close(fd);
  return released ? QZ_SUCCESS : QZ_ERROR_FILE_LOCK;
}

std::uint32_t fnAccessOK(unsigned long* pulfd, const char* pszPath) {
  if (pulfd == nullptr || pszPath == nullptr) return QZ_CANNOT_OPEN_FILE;
  const std::string lockName = AccessLockName(pszPath);
  // Only a failed write of the mark leads to a second attempt, with the file opened anew; a failed
  // open or lock returns at once.
  for (int attempt = 1;; ++attempt) {
    int fd;
    if (::access(lockName.c_str(), F_OK) != 0) {
      fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        xERR(__FILE__, __LINE__, "qgCreat() err. (%d)\n", QZ_CANNOT_CREATE_FILE);
        return QZ_CANNOT_CREATE_FILE;
      }
    } else {
      fd = ::open(lockName.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        xERR(__FILE__, __LINE__, "qgOpen() err. (%d)\n", QZ_CANNOT_OPEN_FILE);
        return QZ_CANNOT_OPEN_FILE;
      }
    }
    std::uint32_t rc = TakeAccessLock(fd);
    if (rc) {
      ::close(fd);
      return rc;
    }
    static const char kMark[5] = {'L', 'O', 'C', 'K', '\0'};
    // pwrite leaves the file position at 0, where the lock was taken.
    if (::pwrite(fd, kMark, sizeof kMark, 0) == static_cast<ssize_t>(sizeof kMark)) {
      Held().Add(fd);
      *pulfd = static_cast<unsigned long>(fd);
      return QZ_SUCCESS;
    }
    ::lseek(fd, 0, SEEK_SET);
    ::lockf(fd, F_ULOCK, 0);
    ::close(fd);
    if (attempt >= 2) {
      QZConsole("Lock Failed3 : %s,%d\n", QZSourceName(__FILE__), __LINE__);
      return QZ_ERROR_FILE_LOCK;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::uint32_t fnReleaseLock(unsigned long ulfd) {
  const int fd = static_cast<int>(ulfd);
  if (ulfd > static_cast<unsigned long>(INT32_MAX) || !Held().Remove(fd)) {
    xERR(__FILE__, __LINE__, "lockf() err. (%d)\n", QZ_ERROR_FILE_LOCK);
    return QZ_ERROR_FILE_LOCK;
  }
  // Back to position 0, so that the unlock covers the same range as the lock. The side file stays
  // on disk; the lock on it, not its existence, tells that it is in use.
  bool released = ::lseek(fd, 0, SEEK_SET) == 0 && ::lockf(fd, F_ULOCK, 0) == 0;
  ::close(fd);
  if (!released) {
    xERR(__FILE__, __LINE__, "lockf() err. (%d)\n", QZ_ERROR_FILE_LOCK);
    return QZ_ERROR_FILE_LOCK;
  }
  return QZ_SUCCESS;
}

std::uint32_t SignalEvent(const char*) { return QZ_SUCCESS; }
std::uint32_t WaitEvent(const char*) { return QZ_SUCCESS; }
