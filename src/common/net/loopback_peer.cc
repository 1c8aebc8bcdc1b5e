#include "common/net/loopback_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"

namespace {

// TCP states of the kernel's table that matter here.
constexpr int kStateSynRecv = 3;   // accepting end of a handshake not yet complete
constexpr int kStateListen = 10;   // a listener, never the peer of a connection

struct PeerSocket {
  uid_t uid = static_cast<uid_t>(-1);
  std::uint64_t inode = 0;
  int state = 0;
};

// The socket whose local end is `local` and whose remote end is `remote`,
// asked of the kernel through sock_diag. True when the kernel answered with
// it; false when it did not (no such socket, or no sock_diag for TCP).
bool DiagLookup(const sockaddr_in& local, const sockaddr_in& remote, PeerSocket* out) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return false;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = local.sin_port;
  msg.req.id.idiag_dport = remote.sin_port;
  msg.req.id.idiag_src[0] = local.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do {
      n = recv(nl, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    int left = n > 0 ? static_cast<int>(n) : 0;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (m->idiag_family != AF_INET || m->id.idiag_sport != local.sin_port ||
          m->id.idiag_dport != remote.sin_port || m->id.idiag_src[0] != local.sin_addr.s_addr ||
          m->id.idiag_dst[0] != remote.sin_addr.s_addr) {
        break;
      }
      out->uid = m->idiag_uid;
      out->inode = m->idiag_inode;
      out->state = m->idiag_state;
      found = true;
      break;
    }
  }
  close(nl);
  return found;
}

// The same socket looked up in /proc/net/tcp, whose lines read
// "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", with each
// address as the hexadecimal of the 32-bit word as stored and the port in
// host order.
bool ProcLookup(const sockaddr_in& local, const sockaddr_in& remote, PeerSocket* out) {
  std::FILE* f = std::fopen("/proc/net/tcp", "re");
  if (f == nullptr) return false;
  char want_local[32];
  char want_remote[32];
  std::snprintf(want_local, sizeof want_local, "%08X:%04X", static_cast<unsigned>(local.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(local.sin_port)));
  std::snprintf(want_remote, sizeof want_remote, "%08X:%04X", static_cast<unsigned>(remote.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(remote.sin_port)));
  bool found = false;
  char line[512];
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    char loc[32], rem[32];
    unsigned state = 0;
    unsigned long uid = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, " %*u: %31s %31s %x %*s %*s %*s %lu %*d %llu", loc, rem, &state, &uid, &inode) != 5) {
      continue;
    }
    if (std::strcmp(loc, want_local) != 0 || std::strcmp(rem, want_remote) != 0) continue;
    out->uid = static_cast<uid_t>(uid);
    out->inode = inode;
    out->state = static_cast<int>(state);
    found = true;
  }
  std::fclose(f);
  return found;
}

// The addresses of a connected IPv4 socket.
bool Ends(int fd, sockaddr_in* local, sockaddr_in* remote) {
  socklen_t ln = sizeof *local, rn = sizeof *remote;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(local), &ln) != 0 || local->sin_family != AF_INET) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(remote), &rn) != 0 || remote->sin_family != AF_INET) return false;
  return true;
}

}  // namespace

std::uint32_t QZLoopbackPeerSocket(int fd, bool bUseProcFile, uid_t* puid, std::uint64_t* pinode, int* pstate) {
  sockaddr_in local{}, remote{};
  if (!Ends(fd, &local, &remote)) return QZ_INVALID_VALUE;
  PeerSocket peer;
  // The peer's socket has the two addresses the other way round. sock_diag
  // answers "no such socket" also when it has no TCP support: until it has
  // found a socket once in this process, a socket it does not find is looked
  // for again in /proc/net/tcp (slow with many sockets: read whole).
  static std::atomic<bool> diagWorks{false};
  bool found = !bUseProcFile && DiagLookup(remote, local, &peer);
  if (found) {
    diagWorks = true;
  } else if (bUseProcFile || !diagWorks) {
    found = ProcLookup(remote, local, &peer);
  }
  if (!found || peer.state == kStateListen) return QZ_NO_SUCH_ENTRY;
  if (puid) *puid = peer.uid;
  if (pinode) *pinode = peer.inode;
  if (pstate) *pstate = peer.state;
  return 0;
}

bool QZLoopbackClientIsOwnUser(int fd, uid_t* puid) {
  uid_t uid = static_cast<uid_t>(-1);
  std::uint64_t inode = 0;
  int state = 0;
  const bool found = QZLoopbackPeerSocket(fd, false, &uid, &inode, &state) == 0;
  if (puid) *puid = found ? uid : static_cast<uid_t>(-1);
  // A socket no process holds any more (closed after it sent its bytes, or
  // in time-wait) has no owner to check: refused.
  return found && inode != 0 && uid == geteuid();
}

bool QZLoopbackServerIsOwnUser(int fd, unsigned waitMs, uid_t* puid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  uid_t uid = static_cast<uid_t>(-1);
  for (;;) {
    int state = 0;
    uid = static_cast<uid_t>(-1);
    // The accepting end carries the listener's user from the moment the
    // handshake completes, before the server accepts it; until then the
    // kernel shows no user for it.
    const bool found = QZLoopbackPeerSocket(fd, false, &uid, nullptr, &state) == 0 && state != kStateSynRecv;
    if (found || std::chrono::steady_clock::now() >= end) {
      if (!found) uid = static_cast<uid_t>(-1);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (puid) *puid = uid;
  return uid != static_cast<uid_t>(-1) && uid == geteuid();
}

namespace {

// True when a descriptor of process pid (a directory of /proc) is the
// socket of the inode.
bool HoldsSocket(const std::string& proc, const std::string& want) {
  const std::string fdDir = proc + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  char link[64];
  for (dirent* e = readdir(d); !found && e != nullptr; e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    found = want == link;
  }
  closedir(d);
  return found;
}

}  // namespace

std::uint32_t QZLoopbackListener(std::uint16_t port, uid_t* puid, std::uint64_t* pinode) {
  sockaddr_in local{}, any{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  any.sin_family = AF_INET;
  for (const in_addr_t address : {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)}) {
    local.sin_addr.s_addr = address;
    PeerSocket s;
    if ((DiagLookup(local, any, &s) || ProcLookup(local, any, &s)) && s.state == kStateListen && s.inode != 0) {
      *puid = s.uid;
      *pinode = s.inode;
      return 0;
    }
  }
  return QZ_NO_SUCH_ENTRY;
}

std::uint32_t QZSocketHolder(std::uint64_t inode, uid_t uid, pid_t* ppid) {
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  if (HoldsSocket("/proc/self", want)) {
    *ppid = getpid();
    return 0;
  }
  DIR* d = opendir("/proc");
  if (d == nullptr) return QZ_NO_SUCH_ENTRY;
  std::uint32_t rc = QZ_NO_SUCH_ENTRY;
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    const std::string proc = std::string("/proc/") + e->d_name;
    struct stat st;
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (HoldsSocket(proc, want)) {
      *ppid = static_cast<pid_t>(pid);
      rc = 0;
      break;
    }
  }
  closedir(d);
  return rc;
}
