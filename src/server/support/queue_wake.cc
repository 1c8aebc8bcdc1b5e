#include "server/support/queue_wake.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/runtime/qzpath.h"
#include "server/support/settings.h"

namespace qzqueue {

namespace {

// Datagrams read by one Take().
constexpr int kMaxTakenPerCall = 64;

// The socket address of an abstract name; false when it does not fit.
bool AbstractAddress(const std::string& name, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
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
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!AbstractAddress(TableWakeName(svrID, priority), &addr, &len)) return;
  const char byte = 1;
  // No reader (ECONNREFUSED), a full buffer (EAGAIN): the reader reads at
  // its interval.
  (void)::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
}

CTableWake::CTableWake(const std::string& name) {
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!AbstractAddress(name, &addr, &len)) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return;
  }
  m_fd = fd;
}

CTableWake::~CTableWake() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CTableWake::Take() {
  bool woken = false;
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
  return woken;
}

void CTableWake::Drain() {
  if (m_fd >= 0) (void)Take();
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
    if (r > 0 && Take()) return true;
  }
}

}  // namespace qzqueue
