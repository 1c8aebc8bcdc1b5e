#include "common/net/qzservice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <iterator>
#include <new>
#include <string>
#include <unordered_map>

#include "common/net/qznet.h"
#include "common/net/request_limits.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/retry_pace.h"
#include "common/runtime/switch_files.h"

LPVY_THREAD g_pThread = nullptr;
ULONG g_ulThreadPoolCnt = 0;
ULONG g_ulThreadPoolNext = 0;

namespace {

unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

bool FileExists(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0;
}

// Listening socket of the accept loops; the descriptor, or -1 with *pErr set.
int Listen(std::uint32_t port, int* pErr) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *pErr = SocketError("QNetStartService(socket)");
    return -1;
  }
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    *pErr = SocketError("QNetStartService(bind)");
    ::close(s);
    return -1;
  }
  if (::listen(s, QNET_LISTEN_BACKLOG) != 0) {
    *pErr = SocketError("QNetStartService(listen)");
    ::close(s);
    return -1;
  }
  return s;
}

// Prints the console prefix of the layer's failure and trace lines.
void Prefix(const char* kind, int line) {
  QZConsole("%s %lu %s(%d): ", kind, ThreadId(), QZSourceName(__FILE__), line);
}

// Failures of accept that leave the listening socket as it was: the process
// or the system is out of descriptors or memory (they come back as
// connections end), or the one connection went wrong before it was taken.
bool OutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }
bool ConnectionFailed(int err) {
  return err == ECONNABORTED || err == EPROTO || err == EPERM || err == ENETDOWN || err == ENOPROTOOPT ||
         err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH ||
         err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT;
}

// The pause of an accept loop that is out of resources: it keeps its
// listening socket (connections wait in the backlog), says so at the first
// failure and then at most once a minute with the number so far, and tries
// again after a pause that grows from 10 ms to 1 s.
class ResourceBackoff {
 public:
  void Wait(int err) {
    const CQZRetryPace::Step step = m_pace.Failed(CQZRetryPace::Clock::now());
    if (step.bLog) {
      Prefix("ERR ", __LINE__);
      QZConsole(
          "accept() failed: %s (%llu times so far); the listening socket is kept and accepting resumes when "
          "resources come back.\n",
          std::strerror(err), static_cast<unsigned long long>(step.ulFailures));
    }
    const long ms = static_cast<long>(step.pause.count());
    ThreadSleep(ms / 1000, (ms % 1000) * 1000L);
  }
  void Recovered() {
    if (m_pace.Succeeded() == 0) return;
    Prefix("INFO", __LINE__);
    QZConsole("accept() works again.\n");
  }

 private:
  CQZRetryPace m_pace{std::chrono::milliseconds(10), std::chrono::seconds(1), std::chrono::minutes(1)};
};

// Accepts one connection. A socket record reads descriptor 0 as "no
// socket", so a connection that lands on 0 (a daemon whose standard input is
// closed) is moved to a higher descriptor first. Running out of descriptors
// or memory pauses (backoff) and tries again; -1 only when the listening
// socket itself fails, with errno set.
int Accept(int listener, ResourceBackoff* backoff) {
  for (;;) {
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c == 0) {
      int moved = ::fcntl(c, F_DUPFD_CLOEXEC, 1);
      ::close(c);
      if (moved < 0) {
        backoff->Wait(errno);
        continue;
      }
      c = moved;
    }
    if (c >= 0) {
      backoff->Recovered();
      return c;
    }
    const int err = errno;
    if (err == EINTR || ConnectionFailed(err)) continue;
    if (OutOfResources(err)) {
      backoff->Wait(err);
      continue;
    }
    errno = err;
    return -1;
  }
}

// Connections of the thread-per-connection loop being served now.
std::atomic<std::uint32_t> g_liveConnections{0};

// Says once per run of refusals that the connection limit is reached.
std::atomic<bool> g_atConnectionLimit{false};

// Connections being served per client address (the address's bytes as
// the key), so that one address cannot take the connections of all.
std::mutex g_addressMutex;
std::unordered_map<std::string, std::uint32_t> g_perAddress;
// When a refusal of each address was last logged.
std::unordered_map<std::string, std::time_t> g_refusalLogged;
constexpr std::time_t kRefusalLogInterval = 60;

std::string PeerAddressKey(int c) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getpeername(c, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "";
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
  }
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
  }
  return "";
}

std::string AddressText(const std::string& key) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(key.size() == 4 ? AF_INET : AF_INET6, key.data(), text, sizeof text);
  return text;
}

// Takes one of the address's connections; false when it has its limit.
bool TakeAddressSlot(const std::string& key, std::uint32_t limit) {
  if (key.empty()) return true;
  std::lock_guard<std::mutex> hold(g_addressMutex);
  std::uint32_t& n = g_perAddress[key];
  if (n >= limit) return false;
  ++n;
  return true;
}

void GiveAddressSlot(const std::string& key) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> hold(g_addressMutex);
  auto it = g_perAddress.find(key);
  if (it == g_perAddress.end()) return;
  if (--it->second == 0) g_perAddress.erase(it);
}

// True when a refusal of the address is to be logged now: once per
// interval and address, however many connections it makes.
bool LogRefusalNow(const std::string& key) {
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> hold(g_addressMutex);
  if (g_refusalLogged.size() > 4096) {
    for (auto it = g_refusalLogged.begin(); it != g_refusalLogged.end();)
      it = now - it->second >= kRefusalLogInterval ? g_refusalLogged.erase(it) : std::next(it);
  }
  auto [it, fresh] = g_refusalLogged.emplace(key, now);
  if (!fresh && now - it->second < kRefusalLogInterval) return false;
  it->second = now;
  return true;
}

struct ConnectionStart {
  QNET_SERVICE_HANDLER handler;
  void* arg;
  std::string address;
};

// Thread routine around the program's handler: counts the connection.
void* ServeCounted(void* p) {
  auto* start = static_cast<ConnectionStart*>(p);
  QNET_SERVICE_HANDLER handler = start->handler;
  void* arg = start->arg;
  const std::string address = std::move(start->address);
  delete start;
  void* result = handler(arg);
  GiveAddressSlot(address);
  --g_liveConnections;
  return result;
}

int TcpNoDelaySetting() {
  static int value = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    char text[64] = "";
    jzGetPrivateProfileString("System", "TCP_NODELAY", "0", text, static_cast<int>(sizeof text), GetServerIniPath());
    value = std::atoi(text);
  });
  return value;
}

void ApplyTcpNoDelay(int c) {
  if (SetTcpNoDelayOption(c) != 0) {
    Prefix("ERR ", __LINE__);
    QZConsole("SetTcpNoDelayOption(s) failed, Ignored.\n");
  }
}

}  // namespace

char* QNetFormatElapsed(const struct timeval& start, const struct timeval& end, char* buf) {
  long sec = end.tv_sec - start.tv_sec;
  long usec = end.tv_usec - start.tv_usec;
  if (usec < 0) {
    --sec;
    usec += 1000000;
  }
  std::snprintf(buf, 32, "%3d.%06d", static_cast<int>(sec), static_cast<int>(usec));
  return buf;
}

int SetTcpNoDelayOption(int s) {
  if (TcpNoDelaySetting() != 1) return 0;
  int on = 1;
  int rc = ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (rc < 0) {
    Prefix("ERR ", __LINE__);
    QZConsole("setsockopt(TCP_NODELAY) = %d, but ignored.\n", rc);
  }
  return rc;
}

std::uint32_t QNetProbeListen(std::uint32_t port) {
  int err = 0;
  const int s = Listen(port, &err);
  if (s < 0) return static_cast<std::uint32_t>(err);
  ::close(s);
  return 0;
}

std::uint32_t QNetStartService(std::uint32_t port, const _jxsocket* pTemplate, QNET_SERVICE_HANDLER handler) {
  return QNetStartServiceNProcess(port, pTemplate, handler, 0);
}

std::uint32_t QNetStartServiceNProcess(std::uint32_t port, const _jxsocket* pTemplate,
                                       QNET_SERVICE_HANDLER handler, int) {
  const bool trace = FileExists("_DEBUG_QZNETAPI");
  const bool monitor = FileExists("_DEBUG_QZSERDMON");
  int err = 0;
  int listener = Listen(port, &err);
  if (listener < 0) return static_cast<std::uint32_t>(err);

  int count = 0;
  char elapsed[32];
  ResourceBackoff backoff;
  for (;;) {
    count = count >= 10000 ? 0 : count + 1;
    struct timeval t0, t1, t2;
    gettimeofday(&t0, nullptr);
    int c = Accept(listener, &backoff);
    if (monitor) {
      gettimeofday(&t1, nullptr);
      QZConsole("INT-%d-%s\n", count, QNetFormatElapsed(t0, t1, elapsed));
      gettimeofday(&t1, nullptr);
    }
    if (c < 0) {
      SocketError("QNetStartService(accept)");
      ::close(listener);
      return 0;
    }
    ApplyTcpNoDelay(c);

    // Every connection holds a thread until it is served: past the limit a
    // connection is told the server is busy and closed.
    const std::uint32_t limit = QNetGetRequestLimits().ulMaxConnections;
    if (g_liveConnections.load() >= limit) {
      if (!g_atConnectionLimit.exchange(true)) {
        Prefix("ERR ", __LINE__);
        QZConsole(
            "%u connections are being served (server.ini [System] MaxConnections); further ones are "
            "refused with %d.\n",
            limit, QZ_SERVER_BUSY);
      }
      QNetRefuseConnection(c, QZ_SERVER_BUSY);
      continue;
    }
    g_atConnectionLimit = false;

    // Nor may one address hold more than its share: slow or silent clients
    // of one address leave the others their connections.
    const std::string address = PeerAddressKey(c);
    const std::uint32_t perAddress = QNetGetRequestLimits().ulMaxConnectionsPerAddress;
    if (!TakeAddressSlot(address, perAddress)) {
      if (LogRefusalNow(address)) {
        Prefix("ERR ", __LINE__);
        QZConsole(
            "%u connections of %s are being served (server.ini [System] MaxConnectionsPerAddress); further "
            "ones are refused with %d (logged once a minute per address).\n",
            perAddress, AddressText(address).c_str(), QZ_SERVER_BUSY);
      }
      QNetRefuseConnection(c, QZ_SERVER_BUSY);
      continue;
    }

    _jxsocket* rec = static_cast<_jxsocket*>(VyMalloc(sizeof(_jxsocket)));
    if (rec == nullptr) {
      GiveAddressSlot(address);
      ::close(c);
      continue;
    }
    rec->s = c;
    rec->bSSL = pTemplate != nullptr ? pTemplate->bSSL : 0;

    if (trace) {
      struct timeval now;
      gettimeofday(&now, nullptr);
      time_t secs = now.tv_sec;
      char when[64] = "";
      ctime_r(&secs, when);
      when[std::strcspn(when, "\n")] = '\0';
      Prefix("DBG1", __LINE__);
      QZConsole("%s %ld pid \n", when, static_cast<long>(now.tv_usec));
    }

    // The marker stops service without a restart; say so, since clients
    // only see their connection closed.
    if (FileExists("_DEBUG_SKIP")) {
      Prefix("INFO", __LINE__);
      QZConsole("_DEBUG_SKIP exists: connection %d closed without being served.\n", c);
      GiveAddressSlot(address);
      ::close(c);
      VyFree(rec);
      continue;
    }

    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = handler != nullptr ? new (std::nothrow) ConnectionStart{handler, rec, address} : nullptr;
    ++g_liveConnections;
    int rc = start != nullptr ? pthread_create(&tid, &attr, ServeCounted, start) : EINVAL;
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete start;
      GiveAddressSlot(address);
      --g_liveConnections;
      Prefix("ERR ", __LINE__);
      QZConsole("pthread_create() = %d, connection closed.\n", rc);
      ::close(c);
      VyFree(rec);
      continue;
    }
    if (monitor) {
      gettimeofday(&t2, nullptr);
      QZConsole("TID-%d-%s-%lu\n", count, QNetFormatElapsed(t1, t2, elapsed), static_cast<unsigned long>(tid));
    }
  }
}

std::uint32_t QNetStartServiceWithThreadPool(std::uint32_t port, const _jxsocket* pTemplate,
                                             QNET_SERVICE_HANDLER handler) {
  return QNetStartServiceNProcessWithThreadPool(port, pTemplate, handler, 0);
}

std::uint32_t QNetStartServiceNProcessWithThreadPool(std::uint32_t port, const _jxsocket* pTemplate,
                                                     QNET_SERVICE_HANDLER, int) {
  int err = 0;
  int listener = Listen(port, &err);
  if (listener < 0) return static_cast<std::uint32_t>(err);

  ResourceBackoff backoff;
  for (;;) {
    int c = Accept(listener, &backoff);
    if (c < 0) {
      SocketError("QNetStartService(accept)");
      ::close(listener);
      return 0;
    }
    ApplyTcpNoDelay(c);
    ULONG index = 0;
    GetAvailableThread(&index);
    VY_THREAD& slot = g_pThread[index];
    pthread_mutex_lock(&slot.mutex);
    slot.Socket.s = c;
    slot.Socket.bSSL = pTemplate != nullptr ? pTemplate->bSSL : 0;
    pthread_cond_signal(&slot.cond);
    pthread_mutex_unlock(&slot.mutex);
  }
}

std::uint32_t GetAvailableThread(ULONG* pulIndex) {
  for (;;) {
    const ULONG count = g_ulThreadPoolCnt;
    ULONG pos = count != 0 ? g_ulThreadPoolNext % count : 0;
    for (ULONG n = 0; n < count; ++n) {
      VY_THREAD& slot = g_pThread[pos];
      pthread_mutex_lock(&slot.mutex);
      const bool free = !slot.bWorking;
      if (free) slot.bWorking = 1;
      pthread_mutex_unlock(&slot.mutex);
      if (free) {
        g_ulThreadPoolNext = pos + 1 >= count ? 0 : pos + 1;
        if (pulIndex != nullptr) *pulIndex = pos;
        if (WorkDirSwitchOn("_DEBUG_QZNETAPI_THREADPOOL")) {
          Prefix("DBG1", __LINE__);
          QZConsole("Available thread index = %lu \n", pos);
        }
        return 0;
      }
      pos = pos + 1 >= count ? 0 : pos + 1;
    }
    ThreadSleep(0, 1000);
    if (WorkDirSwitchOn("_DEBUG_QZNETAPI_THREADPOOL")) {
      Prefix("DBG1", __LINE__);
      QZConsole("All threads are busy. Wait for 1 ms...\n");
    }
  }
}

int socket_init(std::uint32_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ::close(s);
    return -1;
  }
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, QNET_LISTEN_BACKLOG) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void start_deamon() {
  if (getppid() != 1) {
    pid_t pid = fork();
    if (pid < 0) err_sys("\aCan't fork first child\n");
    if (pid > 0) _exit(0);

    if (setsid() < 0) err_sys("\aCan't change process group");
    signal(SIGHUP, signal_handler);

    pid = fork();
    if (pid < 0) err_sys("\aCan't fork second child\n");
    if (pid > 0) _exit(0);
  }
  signal(SIGCHLD, SIG_IGN);
}

void err_sys(const char* msg) {
  if (msg != nullptr) {
    QZConsoleErr("%s", msg);
  }
  std::exit(1);
}

void signal_handler(int) {}

void sigchildhandler(int) {}

void sigcatch(int) { _exit(1); }

void skfnRegisterSignalHandlers() {
  // Faults (SIGSEGV, SIGBUS, SIGFPE) keep their default action: ignoring them
  // would turn a crash into undefined behaviour. SIGSTOP cannot be caught.
  static const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,   SIGABRT, SIGUSR1, SIGUSR2,
                                 SIGTERM, SIGCHLD, SIGCONT, SIGTSTP,   SIGTTIN, SIGTTOU, SIGURG,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO, SIGPWR};
  for (int sig : kSignals) signal(sig, SIG_IGN);
  QZIgnoreSigPipe();
}
