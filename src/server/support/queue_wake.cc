#include "server/support/queue_wake.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/runtime/qzpath.h"
#include "server/support/fifo_client.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"

namespace qzqueue {

namespace {

// Datagrams read by one Take().
constexpr int kMaxTakenPerCall = 64;
// The pause after a whole batch of datagrams of other users, so that a
// sender who keeps sending cannot make the waiter spin.
constexpr auto kForeignBatchPause = std::chrono::milliseconds(5);

// The directory of the wake-up sockets: "wake" in $CORVANEDIR, else in the
// program directory (where the database channel keeps its fifo tree).
std::string WakeDir() {
  const char* env = std::getenv("CORVANEDIR");
  return std::string(env != nullptr && *env != '\0' ? env : GetBinDir()) + "/wake";
}

// The socket address of a path; false when it does not fit.
bool PathAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() + 1 > sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// True when a reader is bound to the socket file: a datagram socket can be
// connected to it (a file left by a process that ended refuses).
bool ReaderAlive(const sockaddr_un& addr, socklen_t len) {
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;
  const bool alive = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  ::close(probe);
  return alive;
}

// A socket file of this user that no reader holds any more.
bool StaleSocketFile(const std::string& path, const sockaddr_un& addr, socklen_t len) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid() &&
         !ReaderAlive(addr, len);
}

}  // namespace

std::string TableWakeName(const char* svrID, unsigned long priority) {
  // FNV-1a over the texts that name the queue, each ended by a NUL.
  std::uint64_t h = 1469598103934665603ull;
  // The server id without the blanks of its fixed-width field.
  std::string id = svrID != nullptr ? svrID : "";
  while (!id.empty() && id.back() == ' ') id.pop_back();
  for (const char* part : {GetQueuePath(), id.c_str(), GetQueueIDKey()}) {
    const char* p = part != nullptr ? part : "";
    for (;; ++p) {
      h ^= static_cast<unsigned char>(*p);
      h *= 1099511628211ull;
      if (*p == '\0') break;
    }
  }
  char name[64];
  std::snprintf(name, sizeof name, "qzqueue-rows-%016llx-p%lu", static_cast<unsigned long long>(h), priority);
  return name;
}

void WakeTableReader(const char* svrID, unsigned long priority) {
  // One unbound socket of the process serves every sender thread.
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Only into a directory that nobody else can enter: a socket there is
  // this user's own reader.
  const std::string dir = WakeDir();
  if (!PrivateDirUsable(dir.c_str())) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      xERR(__FILE__, __LINE__, "Queue wake-up directory [%s] refused: not a private directory of this user\n",
           dir.c_str());
    }
    return;
  }
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!PathAddress(dir + "/" + TableWakeName(svrID, priority), &addr, &len)) return;
  const char byte = 1;
  // No reader (ENOENT, ECONNREFUSED), a full buffer (EAGAIN): the reader
  // reads at its interval.
  (void)::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
}

CTableWake::CTableWake(const std::string& name) {
  const std::string dir = WakeDir();
  if (!PrivateDirUsable(dir.c_str())) {
    xERR(__FILE__, __LINE__, "Queue wake-up directory [%s] refused: not a private directory of this user\n",
         dir.c_str());
    return;
  }
  const std::string path = dir + "/" + name;
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!PathAddress(path, &addr, &len)) {
    xERR(__FILE__, __LINE__, "Queue wake-up socket [%s] refused: the path is too long\n", path.c_str());
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Queue wake-up socket [%s]: socket() err. (%d)\n", path.c_str(), errno);
    return;
  }
  const int on = 1;
  int rc = ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  if (rc == 0) {
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    // The file of a reader that ended is removed; a live reader's is kept.
    if (rc != 0 && errno == EADDRINUSE && StaleSocketFile(path, addr, len) && ::unlink(path.c_str()) == 0) {
      rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    }
  }
  const int err = errno;
  struct stat st {};
  if (rc == 0 && ::lstat(path.c_str(), &st) != 0) rc = -1;
  if (rc != 0) {
    ::close(fd);
    // Another reader of the table on this host holds the name: it gets the
    // wake-ups, this one reads at its interval.
    if (err != EADDRINUSE || !ReaderAlive(addr, len)) {
      xERR(__FILE__, __LINE__, "Queue wake-up socket [%s]: bind() err. (%d)\n", path.c_str(), err);
    }
    return;
  }
  m_fd = fd;
  m_path = path;
  m_inode = st.st_ino;
}

CTableWake::~CTableWake() {
  if (m_fd < 0) return;
  // The file is removed while it is still the one this reader bound.
  struct stat st {};
  if (::lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_inode) {
    (void)::unlink(m_path.c_str());
  }
  ::close(m_fd);
}

bool CTableWake::Take(bool* flooded) {
  bool woken = false;
  if (flooded != nullptr) *flooded = false;
  // A bounded number a call: datagrams another local user keeps sending
  // cannot hold the worker here; what is left is read at the next call.
  for (int i = 0; i < kMaxTakenPerCall; ++i) {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return woken;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS || c->cmsg_len < CMSG_LEN(sizeof(ucred))) {
        continue;
      }
      ucred cred{};
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      if (cred.uid == ::geteuid()) woken = true;
    }
  }
  if (flooded != nullptr) *flooded = !woken;
  return woken;
}

void CTableWake::Drain() {
  if (m_fd >= 0) (void)Take(nullptr);
}

bool CTableWake::Wait(std::chrono::milliseconds upTo) {
  if (m_fd < 0) {
    std::this_thread::sleep_for(upTo);
    return false;
  }
  pollfd p{};
  p.fd = m_fd;
  p.events = POLLIN;
  const auto end = std::chrono::steady_clock::now() + upTo;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if ((r < 0 && errno != EINTR) || (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)) {
      // The socket no longer answers: the rest of the pause as a sleep.
      std::this_thread::sleep_until(end);
      return false;
    }
    if (r <= 0) continue;
    bool flooded = false;
    if (Take(&flooded)) return true;
    if (flooded) std::this_thread::sleep_until(std::min(end, std::chrono::steady_clock::now() + kForeignBatchPause));
  }
}

}  // namespace qzqueue
