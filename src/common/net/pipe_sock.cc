#include "common/net/pipe_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "common/net/loopback_peer.h"
#include "common/net/named_pipe.h"
#include "common/net/net_settings.h"
#include "common/net/qznet.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"

namespace {

// Bounded copy into a fixed name field.
void CopyName(char (&dst)[257], const char* src) {
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  std::size_t n = strnlen(src, sizeof dst - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool HasName(const char* s) { return s != nullptr && *s != '\0'; }

// How long a client waits for the adapter's end of a new connection to show
// its owner after the handshake (normally at once).
constexpr unsigned kPeerCheckWaitMs = 1000;

// ---- the installation of the adapter on a port ----
// Programs of one user may run several installations side by side, each
// with its own adapter, database and cipher keys (made at random when the
// installation is set up). A program works only with the adapter of its own
// installation: the process that holds the port's listening socket must read
// the same keys from its program directory. A listener found good is
// remembered by its socket, so that the process table is searched once per
// adapter, not once per channel, and the socket table at most once in a
// few seconds per port.

struct OwnListener {
  std::uint64_t inode;                              // the listening socket found good
  std::chrono::steady_clock::time_point checked;  // when it was last seen listening
};
std::mutex g_ownListenersMutex;
std::map<std::uint32_t, OwnListener> g_ownListeners;  // by port
// For this long after a port's listener was found good, channels to the
// port are not looked up again (the kernel's socket table may have to be
// read whole for it).
constexpr auto kOwnListenerRecheck = std::chrono::seconds(5);

// The program directory of another process: its CORVANE when it started
// with one, else its working directory; "" when neither can be read.
std::string ProgramDirOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string env;
  if (std::FILE* f = std::fopen((proc + "/environ").c_str(), "re")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && env.size() < (1u << 20)) env.append(buf, n);
    std::fclose(f);
  }
  for (std::size_t at = 0; at < env.size();) {
    const std::size_t end = std::min(env.find('\0', at), env.size());
    if (env.compare(at, 8, "CORVANE=") == 0 && end > at + 8) return env.substr(at + 8, end - at - 8);
    at = end + 1;
  }
  char cwd[4096];
  const ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
  if (n <= 0) return "";
  return std::string(cwd, static_cast<std::size_t>(n));
}

// A text fit for a log line: what is not printable becomes '?'.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, 256);
  for (char& c : out) {
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

}  // namespace

std::uint32_t QZCheckChannelPort(std::uint32_t port, std::string* why) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(g_ownListenersMutex);
    auto it = g_ownListeners.find(port);
    if (it != g_ownListeners.end() && now - it->second.checked < kOwnListenerRecheck) return 0;
  }
  uid_t uid = static_cast<uid_t>(-1);
  std::uint64_t inode = 0;
  if (QZLoopbackListener(static_cast<std::uint16_t>(port), &uid, &inode) != 0) {
    *why = "no program";
    return QZ_NO_SUCH_ENTRY;
  }
  if (uid != geteuid()) {
    *why = "a program of another user";
    return QZ_INVALID_USER_IP;
  }
  QZCipherKeys mine;
  if (QZGetCipherKeys(&mine) != 0) return 0;
  {
    std::lock_guard<std::mutex> hold(g_ownListenersMutex);
    auto it = g_ownListeners.find(port);
    if (it != g_ownListeners.end() && it->second.inode == inode) {
      it->second.checked = now;
      return 0;
    }
  }
  pid_t pid = 0;
  if (QZSocketHolder(inode, uid, &pid) != 0) {
    *why = "a process this program cannot see";
    return QZ_INVALID_USER_IP;
  }
  bool same = pid == getpid();
  std::string dir;
  if (!same) {
    dir = ProgramDirOf(pid);
    QZCipherKeys theirs;
    same = !dir.empty() && QZReadCipherKeyFile((dir + "/dat/qzcipher.key").c_str(), &theirs) == 0 &&
           std::memcmp(mine.abLoginKey, theirs.abLoginKey, sizeof mine.abLoginKey) == 0 &&
           std::strcmp(mine.szStringKey, theirs.szStringKey) == 0;
  }
  if (!same) {
    *why = "an adapter of another installation (process " + std::to_string(pid) + ", program directory " +
           (dir.empty() ? std::string("unknown") : Printable(dir)) + ")";
    return QZ_INVALID_USER_IP;
  }
  std::lock_guard<std::mutex> hold(g_ownListenersMutex);
  g_ownListeners[port] = OwnListener{inode, now};
  return 0;
}

namespace {

// ---- loopback stream reads and writes ----
// The channel waits for a statement of any length, as it does in FIFO mode,
// so these loops carry no time-out of their own; a peer that goes away ends
// them with 1101 or the system error.

std::uint32_t SocketWrite(int fd, const void* buf, std::uint32_t n) {
  if (n == 0) return QZ_NET_ZERO_LENGTH_WRITE;
  const auto* p = static_cast<const char*>(buf);
  std::uint32_t done = 0;
  while (done < n) {
    ssize_t r = send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += static_cast<std::uint32_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return r == 0 ? std::uint32_t{QZ_NET_NOTHING_WRITTEN} : static_cast<std::uint32_t>(errno);
    }
  }
  return 0;
}

}  // namespace

// ---- CQZPipeSock ---------------------------------------------------------

CQZPipeSock::CQZPipeSock() : m_bIsPipe(1), m_p{-1, -1, {0}, {0}}, m_s(-1) {}

CQZPipeSock::CQZPipeSock(int socketFd) : m_bIsPipe(0), m_p{}, m_s(socketFd) {}

CQZPipeSock::~CQZPipeSock() { Close(); }

namespace {

// Creates the server end of one named pipe of the pair (which: 1 input, 2
// output) and keeps its name; a failure is reported on standard output.
std::uint32_t CreateEnd(char (&holder)[257], const char* name, int which, int* pid) {
  CopyName(holder, name);
  *pid = CreateServerPipe(holder);
  if (*pid >= 0) return 0;
  QZConsole("CreateServerPipe%d Error(%d)\n", which, errno);
  return QZ_ERROR_PIPE_CREATE;
}

}  // namespace

std::uint32_t CQZPipeSock::CreatePipe(const char* inputName, const char* outputName) {
  if (HasName(inputName)) {
    if (std::uint32_t rc = CreateEnd(m_p.szInputPipeName, inputName, 1, &m_p.inpid); rc != 0) return rc;
  }
  if (!HasName(outputName)) {
    m_p.outpid = -1;
    m_p.szOutputPipeName[0] = '\0';
    return 0;
  }
  return CreateEnd(m_p.szOutputPipeName, outputName, 2, &m_p.outpid);
}

std::uint32_t CQZPipeSock::OpenPipeInClient(OpenPipeMode mode, const char* inputName,
                                            const char* outputName, unsigned partnerWaitSeconds) {
  if (HasName(inputName)) {
    CopyName(m_p.szInputPipeName, inputName);
    m_p.inpid = mode == PIPEMODE_NONBLOCKCLIENT ? TestClientPipe(m_p.szInputPipeName)
                                                : OpenClientPipeToRead(m_p.szInputPipeName);
    if (m_p.inpid < 0) return QZ_ERROR_PIPE_OPEN;
  }
  if (!HasName(outputName)) {
    m_p.outpid = -1;
    m_p.szOutputPipeName[0] = '\0';
    return 0;
  }
  CopyName(m_p.szOutputPipeName, outputName);
  // Without waiting, only a FIFO that a reader holds open counts.
  m_p.outpid = mode == PIPEMODE_NONBLOCKCLIENT
                   ? TryOpenPipeToWrite(m_p.szOutputPipeName)
                   : OpenClientPipeToWrite(m_p.szOutputPipeName, partnerWaitSeconds);
  return m_p.outpid < 0 ? std::uint32_t{QZ_ERROR_PIPE_OPEN} : 0u;
}

std::uint32_t CQZPipeSock::OpenPipeInServer(OpenPipeMode mode) {
  if (m_p.inpid != -1 && mode == PIPEMODE_REOPEN) {
    QZConsole("SOCKETPIPE is reopened\n");
    ClosePipe(m_p.inpid);
    m_p.inpid = ReopenServerPipe(m_p.szInputPipeName);
    if (m_p.inpid < 0) return QZ_ERROR_PIPE_OPEN;
  }
  OpenServerPipe(m_p.outpid);
  return 0;
}

std::uint32_t CQZPipeSock::Open(std::uint32_t port, bool bRetry) {
  _jxsocket js;
  std::uint32_t rc = bRetry ? QNetOpen("127.0.0.1", port, &js) : _QNetOpen("127.0.0.1", port, &js);
  if (rc != 0) return rc;
  // Statements carry session keys and password hashes: they go only to an
  // adapter of this user, not to whatever took the port.
  if (!QZLoopbackServerIsOwnUser(js.s, kPeerCheckWaitMs)) {
    close(js.s);
    m_refusal = "a program of another user";
    return QZ_INVALID_USER_IP;
  }
  // Nor to the adapter of another installation of this user, whose
  // database is not this program's.
  std::string why;
  if (QZCheckChannelPort(port, &why) != 0) {
    close(js.s);
    m_refusal = why;
    return QZ_INVALID_USER_IP;
  }
  m_refusal.clear();
  m_s = js.s;
  return 0;
}

std::uint32_t CQZPipeSock::CreateServerSocket(std::uint32_t port) {
  m_s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_s < 0) {
    m_s = -1;
    return static_cast<std::uint32_t>(SocketError("CreateServerSocket(socket)"));
  }
  int on = 1;
  setsockopt(m_s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The channel serves programs of this host only.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char* label = nullptr;
  if (bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    label = "CreateServerSocket(bind)";
  } else if (listen(m_s, SOMAXCONN) != 0) {
    label = "CreateServerSocket(listen)";
  }
  if (label) {
    std::uint32_t e = static_cast<std::uint32_t>(SocketError(label));
    close(m_s);
    m_s = -1;
    return e;
  }
  return 0;
}

std::int32_t CQZPipeSock::AcceptSocket(CQZPipeSock** out) {
  int fd;
  do {
    fd = accept4(m_s, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SocketError("QNetStartServer(accept)");
    return -1;
  }
  // Only programs of this user may use the channel: a connection of another
  // user's process is closed before a byte of it is read.
  if (!QZLoopbackClientIsOwnUser(fd)) {
    close(fd);
    return QZ_INVALID_USER_IP;
  }
  auto* ep = new (std::nothrow) CQZPipeSock(fd);
  if (ep == nullptr) {
    close(fd);
    return QZ_INSUFFICIENT_MEMORY;
  }
  ep->SetSockOpt(1);
  *out = ep;
  return 0;
}

int CQZPipeSock::SetSockOpt(int value) {
  return setsockopt(m_s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

std::uint32_t CQZPipeSock::ReadSome(void* buf, std::uint32_t n, std::uint32_t* rc) {
  for (;;) {
    ssize_t r = m_bIsPipe ? read(m_p.inpid, buf, n) : recv(m_s, buf, n, 0);
    if (r > 0) return static_cast<std::uint32_t>(r);
    if (r < 0 && errno == EINTR) continue;
    if (m_bIsPipe) {
      if (r < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      *rc = QZ_ERROR_PIPE_READ;  // end of file or failure
    } else {
      *rc = r == 0 ? std::uint32_t{QZ_NET_PEER_CLOSED} : static_cast<std::uint32_t>(errno);
    }
    return 0;
  }
}

std::uint32_t CQZPipeSock::ReadData(void* buffer, std::uint32_t n) {
  if (m_bIsPipe) {
    if (m_p.inpid == 0) {
      m_p.inpid = OpenClientPipeToRead(m_p.szInputPipeName);
      if (m_p.inpid < 0) return QZ_ERROR_PIPE_READ;
    }
    // Reading again: the peer took the large reply (the FIFO refuses to
    // shrink while it still holds more than the former size).
    if (m_nPipeSizeBefore > 0 && m_p.outpid > 0 && fcntl(m_p.outpid, F_SETPIPE_SZ, m_nPipeSizeBefore) >= 0) {
      m_nPipeSizeBefore = 0;
    }
    if (n == 0) return 0;
  } else {
    if (n == 0) return 0;
    if (m_s < 0) return QZ_ERROR_INVALID_SOCKET;
  }
  auto* p = static_cast<char*>(buffer);
  std::uint32_t done = std::min(n, Buffered());
  if (done > 0) {
    std::memcpy(p, m_buf.get() + m_ulBufPos, done);
    m_ulBufPos += done;
  }
  while (done < n) {
    std::uint32_t rc = 0;
    const std::uint32_t want = n - done;
    if (!m_bReadAhead || want >= kReadAheadSize) {
      // A large read goes straight into the caller's buffer.
      std::uint32_t got = ReadSome(p + done, want, &rc);
      if (got == 0) return rc;
      done += got;
      continue;
    }
    // Only bytes a read put there are ever handed out: no need to clear it.
    if (!m_buf) m_buf = std::make_unique_for_overwrite<char[]>(kReadAheadSize);
    std::uint32_t got = ReadSome(m_buf.get(), kReadAheadSize, &rc);
    if (got == 0) return rc;
    const std::uint32_t take = std::min(got, want);
    std::memcpy(p + done, m_buf.get(), take);
    m_ulBufPos = take;
    m_ulBufEnd = got;
    done += take;
  }
  return 0;
}

std::uint32_t CQZPipeSock::WriteData(const void* bytes, std::uint32_t n) {
  if (m_bIsPipe) {
    if (m_p.outpid == 0) {
      m_p.outpid = OpenClientPipeToWrite(m_p.szOutputPipeName);
      if (m_p.outpid < 0) return QZ_ERROR_PIPE_WRITE;
    }
    if (n >= kGrowPipeAt && m_nPipeSizeBefore == 0 && m_p.outpid > 0) {
      const int before = fcntl(m_p.outpid, F_GETPIPE_SZ);
      if (before > 0 && before < kGrownPipeSize && fcntl(m_p.outpid, F_SETPIPE_SZ, kGrownPipeSize) >= 0) {
        m_nPipeSizeBefore = before;
      }
    }
    return ::WriteData(m_p.outpid, bytes, n);
  }
  if (m_s < 0) return QZ_ERROR_INVALID_SOCKET;
  return SocketWrite(m_s, bytes, n);
}

std::uint32_t CQZPipeSock::ReadUWORD(std::uint16_t* v) { return ReadData(v, 2); }
std::uint32_t CQZPipeSock::ReadULONG(std::uint32_t* v) { return ReadData(v, 4); }
std::uint32_t CQZPipeSock::WriteUWORD(std::uint16_t v) { return WriteData(&v, 2); }
std::uint32_t CQZPipeSock::WriteULONG(std::uint32_t v) { return WriteData(&v, 4); }

bool CQZPipeSock::PeerGone() const {
  pollfd p{};
  if (m_bIsPipe) {
    // A FIFO whose last reader closed shows an error to its writer.
    if (m_p.outpid <= 0) return false;
    p.fd = m_p.outpid;
    p.events = POLLOUT;
  } else {
    if (m_s < 0) return false;
    p.fd = m_s;
    p.events = POLLIN | POLLRDHUP;
  }
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool CQZPipeSock::FifoPairReusable() const {
  if (!m_bIsPipe || Buffered() != 0) return false;
  for (int fd : {m_p.inpid, m_p.outpid}) {
    struct stat st;
    int unread = 0;
    if (fd <= 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_nlink == 0) return false;
    if (ioctl(fd, FIONREAD, &unread) != 0 || unread != 0) return false;
  }
  return true;
}

std::uint32_t CQZPipeSock::Close() {
  m_ulBufPos = m_ulBufEnd = 0;
  if (m_bIsPipe) {
    if (m_p.inpid > 0) ClosePipe(m_p.inpid);
    if (m_p.outpid > 0) ClosePipe(m_p.outpid);
    m_p.inpid = -1;
    m_p.outpid = -1;
  } else if (m_s >= 0) {
    close(m_s);
    m_s = -1;
  }
  return 0;
}

std::uint32_t CQZPipeSock::Unlink() {
  if (!m_bIsPipe) return 0;
  if (m_p.szInputPipeName[0]) unlink(m_p.szInputPipeName);
  if (m_p.szOutputPipeName[0]) unlink(m_p.szOutputPipeName);
  m_p.szInputPipeName[0] = '\0';
  m_p.szOutputPipeName[0] = '\0';
  return 0;
}

void FreeChannelParam(DBCHANNELPARAM* p) {
  if (p == nullptr) return;
  delete p->ps;
  delete p;
}

// ---- CQZTransport --------------------------------------------------------

CQZTransport::CQZTransport(bool bIsPipe, const char* pipeName, std::uint32_t port)
    : m_bIsPipe(bIsPipe), m_szPipeName{}, m_ulPortNo(port), m_psListen(nullptr), m_psData(nullptr) {
  CopyName(m_szPipeName, pipeName);
}

CQZTransport::~CQZTransport() {
  delete m_psData;
  delete m_psListen;
}

std::uint32_t CQZTransport::Initialize() {
  auto* ep = new (std::nothrow) CQZPipeSock();
  if (ep == nullptr) return QZ_ERROR_FAILED;
  m_psListen = ep;
  // Mount records are read one by one from the shared public FIFO.
  ep->SetReadAhead(false);
  if (m_bIsPipe) return ep->CreatePipe(m_szPipeName, nullptr);
  return ep->CreateServerSocket(m_ulPortNo);
}

std::int32_t CQZTransport::AcceptConnection(DBCHANNELPARAM** out) {
  if (!m_bIsPipe) {
    if (m_psListen == nullptr) return QZ_CANNOT_CREATE_FILE;
    auto* rec = new (std::nothrow) DBCHANNELPARAM{};
    if (rec == nullptr) return QZ_INSUFFICIENT_MEMORY;
    CQZPipeSock* ep = nullptr;
    std::int32_t rc = m_psListen->AcceptSocket(&ep);
    if (rc != 0) {
      delete rec;
      return rc;
    }
    rec->ps = ep;
    *out = rec;
    return 0;
  }

  if (m_psListen == nullptr) return QZ_CANNOT_CREATE_FILE;
  char win[5];
  std::uint32_t rc = m_psListen->ReadData(win, 5);
  if (rc != 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return static_cast<std::int32_t>(rc);
  }
  // Skip bytes until the window holds a mount code.
  bool garbage = false;
  while (std::memcmp(win, "85001", 5) != 0) {
    if (!garbage) {
      QZConsole("Garbage character(s): ");
      garbage = true;
    }
    char next;
    rc = m_psListen->ReadData(&next, 1);
    if (rc != 0) {
      QZConsole("\nExit m_psListen->ReadData()\n");
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return static_cast<std::int32_t>(rc);
    }
    unsigned char oldest = static_cast<unsigned char>(win[0]);
    if (std::isprint(oldest)) {
      QZConsole("%4c", oldest);
    } else {
      QZConsole("  %02X", oldest);
    }
    std::memmove(win, win + 1, 4);
    win[4] = next;
  }
  if (garbage) {
    QZConsole("\n");
  }
  unsigned char rec528[528];
  rc = m_psListen->ReadData(rec528, sizeof rec528);
  if (rc != 0) return static_cast<std::int32_t>(rc);
  auto* rec = new (std::nothrow) DBCHANNELPARAM{};
  auto* ep = new (std::nothrow) CQZPipeSock();
  if (rec == nullptr || ep == nullptr) {
    delete rec;
    delete ep;
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(rec->szCommand, "85001", 6);
  rec->ulConnRequestCount = QZGetHost32(rec528);
  rec->ulSpareConnCount = QZGetHost32(rec528 + 4);
  // Fields of the record are NUL-padded; a full field is cut at 256.
  std::memcpy(rec->szInputPipeName, rec528 + 8, 256);
  rec->szInputPipeName[256] = '\0';
  std::memcpy(rec->szOutputPipeName, rec528 + 264, 256);
  rec->szOutputPipeName[256] = '\0';
  rec->ulCallerThreadID = QZGetHost32(rec528 + 520);
  rec->ulProcID = QZGetHost32(rec528 + 524);
  rec->ps = ep;
  *out = rec;
  return 0;
}

std::uint32_t CQZTransport::Uninitialize() { return 0; }

void CQZTransport::GetConnectionInfo(const char* pipeName, bool* bIsPipe, std::uint32_t* basePort,
                                     std::uint32_t* daemonCount) {
  *bIsPipe = true;
  *basePort = 7601;
  *daemonCount = 1;
  const std::string ini = qznet::ServerIniPath();
  std::string use = qznet::IniValue(ini, "DBIPC", "UseSocket", "FALSE");
  if (strcasecmp(use.c_str(), "TRUE") == 0) {
    const char* name = pipeName ? pipeName : "";
    const char* def = strcasecmp(name, "publicpipe") == 0    ? "7601"
                      : strcasecmp(name, "corvanepipe") == 0 ? "7701"
                                                             : "7801";
    *bIsPipe = false;
    *basePort = static_cast<std::uint32_t>(
        std::strtoul(qznet::IniValue(ini, "DBIPC", name, def).c_str(), nullptr, 10));
  }
  *daemonCount = static_cast<std::uint32_t>(
      std::strtoul(qznet::IniValue(ini, "SYSTEM", "NUM_DAEMON_COUNT", "1").c_str(), nullptr, 10));
}
