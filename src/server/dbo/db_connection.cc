/*
 * Opens sessions with a database daemon over a FIFO pair or a socket, and runs begin, commit,
 * rollback and unmount requests on them. A mount request goes out on a public endpoint; the
 * replies and later requests use the private data endpoint, which in socket mode is the same
 * object. Each request is followed by its return block before the next is sent, because all
 * sessions of one connection share that channel. Cleanly ended FIFO pairs go to a process-wide
 * pool and are taken again by later mounts. Process defaults are copied into a connection when it
 * is constructed or assigned to, so they must be set beforehand.
 */
#include "server/dbo/db_connection.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/net/net_settings.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "server/support/login_data.h"
#include "server/support/qzlog.h"

// Debug lines are written only while the module's switch is on.
#define QZ_DBG_IF(on, ...)                            \
  do {                                                \
    if (on) xDBG(1, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

namespace {

// One database login entry in socket mode: the name a caller passes to MakeConnection and the port
// it resolves to.
struct NamedEndpoint {
  std::string name;
  std::uint32_t port;
};

// Process defaults, written at start-up before worker threads run.
bool g_bDefaultIsPipe = true;
std::uint32_t g_ulDefaultBasePort = 7601;
std::uint32_t g_ulDefaultDaemonCount = 1;
// Zero means that no number is added to the public pipe name.
std::uint32_t g_ulServerPort = 0;
// Shared by all connections in both modes; its value modulo the daemon count picks the endpoint
// for a mount without a name.
std::atomic<std::uint32_t> g_ulRoundRobin{0};
std::atomic<std::uint32_t> g_ulFifoCounter{0};
std::mutex g_endpointMutex;
std::vector<NamedEndpoint> g_namedEndpoints;
char g_szEncodingType[100] = {0};

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::uint32_t Send(CQZPipeSock* ps, const std::string& bytes) {
  return ps->WriteData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Where the FIFO names of a channel resolve: the program directory setting
// and the working directory (names may be relative to either).
std::string FifoBase() {
  const char* dir = std::getenv("CORVANEDIR");
  char cwd[4096];
  std::string base = getcwd(cwd, sizeof cwd) ? cwd : "";
  // The zero byte keeps the two parts apart in the key: "/a" with "b/c" must not equal "/ab" with
  // "/c" or any other split. Neither path can contain it.
  base.push_back('\0');
  if (dir) base += dir;
  return base;
}

// FIFO pairs of channels that ended cleanly, kept for the next mount of
// this process. The object lives to the end of the process (connections may
// be closed by static destructors); at exit the kept files are removed.
class FifoPairPool {
 public:
  // A pair given while 16 are already waiting is closed and removed instead of stored.
  static constexpr std::size_t kMaxIdle = 16;
  static constexpr std::chrono::seconds kIdleLife{60};

  static FifoPairPool& Get() {
    // The initialiser runs once even when threads race, so the fork and exit handlers are
    // registered once. The pointer is never deleted, which keeps the pool usable from static
    // destructors.
    static FifoPairPool* pool = [] {
      auto* p = new FifoPairPool;
      // A child made by fork must not find the mutex held by a thread that
      // does not exist there; the parent's pairs are never its own.
      pthread_atfork([] { Get().m_.lock(); }, [] { Get().m_.unlock(); }, [] { Get().m_.unlock(); });
      std::atexit([] {
        FifoPairPool& self = Get();
        {
          std::lock_guard<std::mutex> lock(self.m_);
          // Set before the list is emptied: a connection closed later during exit still calls
          // Give, and would otherwise leave files behind that nothing removes.
          self.closed_ = true;
        }
        self.DropAll();
      });
      return p;
    }();
    return *pool;
  }

  // Returns a kept pair created under the same base, or null if there is none. The search runs
  // from the newest entry back, and a matching pair that is no longer reusable is dropped on the
  // way.
  std::unique_ptr<CQZPipeSock> Take(const std::string& base) {
    // Pairs to discard are only collected under the lock; closing and unlinking happen after it is
    // released, so other threads do not wait for file operations.
    std::vector<Idle> drop;
    std::unique_ptr<CQZPipeSock> found;
    {
      std::lock_guard<std::mutex> lock(m_);
      Expire(&drop);
      for (std::size_t i = idle_.size(); i-- > 0 && !found;) {
        if (idle_[i].base != base) continue;
        Idle e = std::move(idle_[i]);
        // Erasing shifts only the entries above i, which were already looked at, so the downward
        // loop skips nothing.
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        if (e.ep->FifoPairReusable()) {
          found = std::move(e.ep);
        } else {
          drop.push_back(std::move(e));
        }
      }
    }
    Remove(&drop);
    return found;
  }

  // Takes ownership in every case. The pair is stored with the current process id and time, or
  // discarded when the pool is closed or full.
  void Give(std::unique_ptr<CQZPipeSock> ep, std::string base) {
    std::vector<Idle> drop;
    {
      std::lock_guard<std::mutex> lock(m_);
      Expire(&drop);
      Idle e{std::move(ep), std::move(base), getpid(), std::chrono::steady_clock::now()};
      if (closed_ || idle_.size() >= kMaxIdle) {
        drop.push_back(std::move(e));
      } else {
        idle_.push_back(std::move(e));
      }
    }
    Remove(&drop);
  }

  // Empties the pool and returns how many of the pairs belonged to this process; pairs inherited
  // through a fork are closed but not counted.
  std::size_t DropAll() {
    std::vector<Idle> drop;
    {
      std::lock_guard<std::mutex> lock(m_);
      drop.swap(idle_);
    }
    std::size_t n = 0;
    // Counted before Remove, which clears the list.
    for (const Idle& e : drop) n += e.pid == getpid();
    Remove(&drop);
    return n;
  }

  // May include pairs past their idle life, since Expire runs only within Take and Give and there
  // is no timer.
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_);
    return idle_.size();
  }

 private:
  struct Idle {
    std::unique_ptr<CQZPipeSock> ep;
    std::string base;
    pid_t pid;
    std::chrono::steady_clock::time_point since;
  };

  // Under the lock: pairs of another process (a parent before a fork) and
  // pairs idle too long leave the list.
  void Expire(std::vector<Idle>* drop) {
    const auto now = std::chrono::steady_clock::now();
    const pid_t me = getpid();
    // Runs downwards so that an erase does not move entries still to be checked.
    for (std::size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].pid == me && now - idle_[i].since < kIdleLife) continue;
      drop->push_back(std::move(idle_[i]));
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  // Outside the lock: closes the descriptors; removes the files of this
  // process's pairs only (a parent's pair is still the parent's).
  static void Remove(std::vector<Idle>* drop) {
    const pid_t me = getpid();
    for (Idle& e : *drop) {
      e.ep->Close();
      if (e.pid == me) e.ep->Unlink();
    }
    drop->clear();
  }

  std::mutex m_;
  std::vector<Idle> idle_;
  bool closed_ = false;
};

}  // namespace

std::size_t DropIdleDBChannelFifos() { return FifoPairPool::Get().DropAll(); }
std::size_t IdleDBChannelFifoCount() { return FifoPairPool::Get().Count(); }

// Affects connections constructed or assigned to afterwards; existing ones keep their copies. The
// endpoint list is loaded for socket mode only, and a failed lookup replaces it with an empty one,
// after which no named mount can find a port.
void SetDefaultDBConnectionType(bool bIsPipe, std::uint32_t ulDaemonCount,
                                std::uint32_t ulBasePort) {
  g_bDefaultIsPipe = bIsPipe;
  g_ulDefaultDaemonCount = ulDaemonCount;
  g_ulDefaultBasePort = ulBasePort;
  if (bIsPipe) return;
  // One endpoint per database login entry, its port from server.ini.
  std::vector<NamedEndpoint> list;
  ULONG count = 0;
  ULONG* ports = nullptr;
  char* names = nullptr;
  if (GetOtherPipeNameAndPortList(&count, &ports, &names) == 0) {
    for (ULONG i = 0; i < count; ++i) {
      // Names lie in fixed slots of 128 bytes, so entry 2 starts at byte 256. The bounded length
      // covers a name that fills its slot without a terminator.
      const char* slot = names + std::size_t(i) * 128;
      list.push_back({std::string(slot, strnlen(slot, 128)), static_cast<std::uint32_t>(ports[i])});
    }
  }
  VyFree(ports);
  VyFree(names);
  // Taken only for the swap, so lookups in MakeConnection do not wait while the list is built.
  std::lock_guard<std::mutex> lock(g_endpointMutex);
  g_namedEndpoints = std::move(list);
}

void SetDBPipePort(std::uint32_t ulPort) { g_ulServerPort = ulPort; }

// Null leaves the current value unchanged; longer text is cut to 99 characters so that the
// terminator fits.
void SetEncodingType(const char* pszEncodingType) {
  if (pszEncodingType == nullptr) return;
  std::size_t n = strnlen(pszEncodingType, sizeof g_szEncodingType - 1);
  std::memcpy(g_szEncodingType, pszEncodingType, n);
  g_szEncodingType[n] = '\0';
}

const char* GetDBEncodingType() { return g_szEncodingType; }

void CDConnection::SetRoundRobinNo(std::uint32_t ulNumber) { g_ulRoundRobin.store(ulNumber); }

namespace {
// Sessions the thread's connections hold (a connection closed on another
// thread than the one that mounted it moves its count there, hence signed),
// and the most at once since the last reset.
thread_local std::int64_t t_sessionsHeld = 0;
thread_local std::int64_t t_sessionsHighWater = 0;
}  // namespace

// ---- lifetime ------------------------------------------------------------

CDConnection::CDConnection() { ResetToDefaults(); }

// Drops the endpoint pointers without deleting them, so Uninitialize must have run before this on
// a connection that was in use. A daemon count of zero becomes 1 because it is used as a divisor.
void CDConnection::ResetToDefaults() {
  m_ulConnectionCnt = 0;
  m_ulActiveConnCnt = 0;
  m_ulCurrentConnectionIdx = 0;
  m_lpulServerIdx.clear();
  m_szPrivateInputPipeName[0] = '\0';
  m_szPrivateOutputPipeName[0] = '\0';
  m_bIsPipe = g_bDefaultIsPipe;
  m_ulDBBasePortNo = g_ulDefaultBasePort;
  m_ulNumDaemonCount = g_ulDefaultDaemonCount ? g_ulDefaultDaemonCount : 1;
  m_psPublic = nullptr;
  m_psData = nullptr;
  m_lpConnHandle.clear();
  m_errCode = 0;
  m_pszErrorMsg.clear();
  fDebug = GetDebugFlag("_DEBUG_QZDBO");
  m_ulLogProcID = 0;
}

CDConnection::~CDConnection() {
  CloseSession();
  Uninitialize();
}

// Copies nothing from the other object: sessions and endpoints have one owner, so the target is
// closed and returned to the process defaults. Self-assignment leaves the connection as it is.
CDConnection& CDConnection::operator=(const CDConnection& other) {
  if (this != &other) {
    CloseSession();
    Uninitialize();
    ResetToDefaults();
  }
  return *this;
}

std::uint32_t CDConnection::OpenSession(const char* name) { return OpenSession(1, 0, name); }

std::uint32_t CDConnection::OpenSession(std::uint32_t count, const char* name) {
  return OpenSession(count, 0, name);
}

std::uint32_t CDConnection::OpenSession(std::uint32_t count, std::uint32_t spare,
                                        const char* name) {
  SetThreadLocalProcID(m_ulLogProcID);
  return MakeConnection(count, spare, name, false);
}

// Returns the result of the mount alone; the result of the close that follows is discarded.
std::uint32_t CDConnection::TestSession(const char* name) {
  std::uint32_t rc = MakeConnection(1, 0, name, true);
  if (rc == 0) CloseSession();
  return rc;
}

// Ignores its argument and only checks that one session can be opened on a default endpoint.
std::uint32_t CDConnection::LoadPrimaryKeyFieldInfo(const char*) {
  std::uint32_t rc = OpenSession(nullptr);
  if (rc == 0) CloseSession();
  return rc;
}

// Prepares the private FIFO pair, from the pool if possible, otherwise under new names. Socket
// mode needs nothing here, as its endpoint is created while mounting.
std::uint32_t CDConnection::Initialize() {
  if (!m_bIsPipe) return 0;
  // Recorded before anything is created; Uninitialize compares it with the current process to
  // decide whether the files may be removed or pooled.
  m_pidFifoOwner = getpid();
  if (std::unique_ptr<CQZPipeSock> kept = FifoPairPool::Get().Take(FifoBase())) {
    // The names were made to fit these fields.
    auto copy = [](char (&dst)[256], const char* src) {
      std::size_t n = strnlen(src, sizeof dst - 1);
      std::memcpy(dst, src, n);
      dst[n] = '\0';
    };
    copy(m_szPrivateInputPipeName, kept->GetInputPipeName());
    copy(m_szPrivateOutputPipeName, kept->GetOutputPipeName());
    m_psData = kept.release();
    return 0;
  }
  // Steps by two so that k and k + 1 spread the pair over two directories: k = 498 gives 498 and
  // 499, k = 500 gives 0 and 1. Both file names end in k; process and thread ids set them apart
  // from those of other callers.
  std::uint32_t k = g_ulFifoCounter.fetch_add(2);
  unsigned long pid = static_cast<unsigned long>(getpid());
  unsigned long tid = ThreadId();
  const char* dir = std::getenv("CORVANEDIR");
  int a, b;
  if (dir && *dir) {
    a = std::snprintf(m_szPrivateInputPipeName, sizeof m_szPrivateInputPipeName,
                      "%s/fifo/%lu/fifoin%lu_%lu_%lu", dir, static_cast<unsigned long>(k % 500),
                      pid, tid, static_cast<unsigned long>(k));
    b = std::snprintf(m_szPrivateOutputPipeName, sizeof m_szPrivateOutputPipeName,
                      "%s/fifo/%lu/fifoout%lu_%lu_%lu", dir,
                      static_cast<unsigned long>((k + 1) % 500), pid, tid,
                      static_cast<unsigned long>(k));
  } else {
    a = std::snprintf(m_szPrivateInputPipeName, sizeof m_szPrivateInputPipeName,
                      "fifo/%lu/fifoin%lu_%lu_%lu", static_cast<unsigned long>(k % 500), pid, tid,
                      static_cast<unsigned long>(k));
    b = std::snprintf(m_szPrivateOutputPipeName, sizeof m_szPrivateOutputPipeName,
                      "fifo/%lu/fifoout%lu_%lu_%lu", static_cast<unsigned long>((k + 1) % 500), pid,
                      tid, static_cast<unsigned long>(k));
  }
  // A path that does not fit the 255 characters of the mount record would
  // be cut there and name another file.
  if (a < 0 || b < 0 || a >= 256 || b >= 256) {
    m_szPrivateInputPipeName[0] = m_szPrivateOutputPipeName[0] = '\0';
    return QZ_INVALID_VALUE;
  }
  auto* ep = new CQZPipeSock();
  std::uint32_t rc = ep->CreatePipe(m_szPrivateInputPipeName, m_szPrivateOutputPipeName);
  // Stored even if creation failed, so that the Uninitialize call on MakeConnection's error path
  // closes and unlinks whatever exists.
  m_psData = ep;
  return rc;
}

// Releases the endpoints without sending anything to the daemon, and may be called repeatedly:
// pointers, flag and session count are cleared, so a second call finds nothing to do.
std::uint32_t CDConnection::Uninitialize() {
  if (m_bIsPipe) {
    delete m_psPublic;
    m_psPublic = nullptr;
    if (m_psData) {
      std::unique_ptr<CQZPipeSock> ep(m_psData);
      const bool own = m_pidFifoOwner == getpid();
      // Only a pair whose last session was unmounted with a good reply is kept. After a failed
      // mount or a broken exchange, unread bytes could remain and be taken for the next mount's
      // reply.
      if (own && m_bEndedCleanly && m_errCode == 0 && !m_bStreamBroken && ep->FifoPairReusable()) {
        FifoPairPool::Get().Give(std::move(ep), FifoBase());
      } else {
        ep->Close();
        // A child after fork leaves the parent's files alone.
        if (own) ep->Unlink();
      }
    }
  } else {
    delete m_psData;  // the public endpoint is the same object
  }
  m_psPublic = nullptr;
  m_psData = nullptr;
  m_bEndedCleanly = false;
  // Takes back exactly what the mount added, on whichever thread runs this, and zero if the mount
  // never completed.
  t_sessionsHeld -= m_ulCountedSessions;
  m_ulCountedSessions = 0;
  return 0;
}

// Mounts all requested sessions or none. The order is private endpoint, public endpoint, mount
// request, return block, then one server index per session; any failure clears the handles and
// releases the endpoints. In test mode the public pipe is opened non-blocking.
std::uint32_t CDConnection::MakeConnection(std::uint32_t ulSessionCount,
                                           std::uint32_t ulSpareSessionCount,
                                           const char* lpszPipeName, bool bTestMode) {
  SetThreadLocalProcID(m_ulLogProcID);
  QZ_DBG_IF(fDebug,
            "CDConnection::MakeConnection(PipeName = %s, SessionCnt = %lu, SpareSessionCnt = %lu) "
            "START\n",
            lpszPipeName ? lpszPipeName : "NULL", static_cast<unsigned long>(ulSessionCount),
            static_cast<unsigned long>(ulSpareSessionCount));
  // Checked before any field is changed, so a refused second call leaves the open sessions intact.
  if (m_ulActiveConnCnt > 0) return QZ_DB_ALREADY_CONNECTED;

  std::uint32_t rc = 0;
  bool named = lpszPipeName != nullptr && *lpszPipeName != '\0';
  m_ulConnectionCnt = ulSessionCount;
  m_lpulServerIdx.clear();
  m_lpConnHandle.clear();
  // A mount left half-made by an earlier failure is released first.
  Uninitialize();
  if (ulSessionCount == 0) {
    rc = QZ_NULL_COUNT;
  } else if (ulSessionCount > kDBMaxSessions) {
    rc = QZ_INVALID_VALUE;
  } else {
    // Sized before the mount because the indexes are later read straight into these elements.
    m_lpulServerIdx.assign(ulSessionCount, 0);
    m_lpConnHandle.resize(ulSessionCount);
    rc = Initialize();
  }

  if (rc == 0) {
    DBMountRequest m;
    m.ulSessionCount = ulSessionCount;
    m.ulSpareCount = ulSpareSessionCount;
    m.szClientOutputPipe = m_szPrivateOutputPipeName;
    m.szClientInputPipe = m_szPrivateInputPipeName;
    m.ulCallerThreadID = ThreadId();
    m.ulLogProcID = m_ulLogProcID;
    std::string mount = EncodeMountRequest(m, m_bIsPipe);

    if (m_bIsPipe) {
      QZ_DBG_IF(fDebug, "DB_CONNECTION_TYPE = pipe\n");
      char pub[300];
      if (named) {
        if (g_ulServerPort)
          std::snprintf(pub, sizeof pub, "%s%lu", lpszPipeName,
                        static_cast<unsigned long>(g_ulServerPort));
        else
          std::snprintf(pub, sizeof pub, "%s", lpszPipeName);
      } else {
        // With three daemons successive mounts use publicpipe.0, .1, .2 and then .0 again; with a
        // server port of 7000 the first would be publicpipe7000.0.
        std::uint32_t n = g_ulRoundRobin.fetch_add(1) % m_ulNumDaemonCount;
        if (g_ulServerPort)
          std::snprintf(pub, sizeof pub, "%s%lu.%lu", "publicpipe",
                        static_cast<unsigned long>(g_ulServerPort), static_cast<unsigned long>(n));
        else
          std::snprintf(pub, sizeof pub, "%s.%lu", "publicpipe", static_cast<unsigned long>(n));
      }
      m_psPublic = new CQZPipeSock();
      if (m_psPublic->OpenPipeInClient(bTestMode ? PIPEMODE_NONBLOCKCLIENT : PIPEMODE_CLIENT,
                                       nullptr, pub) != 0) {
        rc = QZ_ERROR_PIPE_OPEN;
      }
    } else {
      std::uint32_t port = 0;
      if (named) {
        std::lock_guard<std::mutex> lock(g_endpointMutex);
        for (const NamedEndpoint& e : g_namedEndpoints) {
          // Case is ignored, and if a name occurs twice the later entry wins. An unknown name
          // leaves the port at 0.
          if (strcasecmp(e.name.c_str(), lpszPipeName) == 0) port = e.port;
        }
      } else {
        // With base port 7601 and three daemons the ports cycle through 7601, 7602 and 7603.
        port = m_ulDBBasePortNo + g_ulRoundRobin.fetch_add(1) % m_ulNumDaemonCount;
        QZ_DBG_IF(fDebug, "DB_CONNECTION_TYPE = socket\n");
        QZ_DBG_IF(fDebug, "DB_SESSION_BASE_PORT=%d\n", static_cast<int>(m_ulDBBasePortNo));
        QZ_DBG_IF(fDebug, "NUM_DAEMON_COUNT=%d\n", static_cast<int>(m_ulNumDaemonCount));
      }
      auto* ep = new CQZPipeSock(-1);
      // Port 0 (a name not in the list) cannot connect: fail at once.
      const std::uint32_t orc = port == 0 ? std::uint32_t{QZ_ERROR_PIPE_OPEN} : ep->Open(port, !bTestMode);
      if (orc != 0) {
        // Another user's program or another installation's adapter on the
        // port: said at most once a minute, however often it is tried.
        static std::atomic<std::int64_t> lastRefusalLine{0};
        // The added 60 lets the first refusal through even if the clock has only just started: at
        // second 5 this gives 65, which is 60 or more above the initial 0.
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now().time_since_epoch()).count() + 60;
        std::int64_t last = lastRefusalLine.load();
        // The exchange succeeds for one thread only, so simultaneous refusals write a single line.
        if (orc == QZ_INVALID_USER_IP && now - last >= 60 && lastRefusalLine.compare_exchange_strong(last, now)) {
          xERR(__FILE__, __LINE__, "DB channel port %u is served by %s; not used\n", static_cast<unsigned>(port),
               ep->Refusal().c_str());
        }
        delete ep;
        rc = QZ_ERROR_PIPE_OPEN;
      } else {
        // Both pointers name one object in socket mode; Uninitialize therefore deletes it through
        // m_psData alone.
        m_psPublic = m_psData = ep;
      }
    }

    if (rc == 0) rc = Send(m_psPublic, mount);
    if (rc == 0 && m_bIsPipe) {
      // The public pipe serves only to deliver the mount request; the answer comes through the
      // private pair, which is opened for reading next.
      delete m_psPublic;
      m_psPublic = nullptr;
      rc = m_psData->OpenPipeInServer(PIPEMODE_TRUNC);
    }
    if (rc == 0) rc = IsReturnOK(m_psData);
    // The indexes follow the return block in session order and must all be read, or the rest would
    // be taken for the start of the next reply.
    for (std::uint32_t i = 0; rc == 0 && i < ulSessionCount; ++i) {
      rc = RData_ULONG(m_psData, &m_lpulServerIdx[i]);
    }
    if (rc == 0) {
      for (std::uint32_t i = 0; i < ulSessionCount; ++i) {
        auto h = std::make_unique<CONNSTRUCT>();
        h->ulRefCount = 1;
        h->ulServerSlot = m_lpulServerIdx[i];
        h->uwTransType = 0;
        h->uwConcurLevel = 4;
        h->bConnected = 1;
        h->bTransactStarted = 0;
        // Holds the process id despite the field's name; OwnHandle and DeleteConnection compare
        // it, so a child after fork cannot use its parent's sessions.
        h->myThreadNum = QZProcessId();
        m_lpConnHandle[i] = std::move(h);
      }
      m_ulActiveConnCnt = ulSessionCount;
      // Kept apart from the active count, which falls with each unmount, so that Uninitialize can
      // subtract the full number.
      m_ulCountedSessions = ulSessionCount;
      t_sessionsHeld += ulSessionCount;
      t_sessionsHighWater = std::max(t_sessionsHighWater, t_sessionsHeld);
    }
  }

  if (rc != 0) {
    m_lpulServerIdx.clear();
    m_lpConnHandle.clear();
    Uninitialize();
  }
  QZ_DBG_IF(fDebug, "CDConnection::MakeConnection() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Returns null for an index out of range, a released handle, or a session mounted by another
// process.
CONNSTRUCT* CDConnection::OwnHandle(std::uint32_t i) const {
  if (i >= m_lpConnHandle.size() || !m_lpConnHandle[i]) return nullptr;
  CONNSTRUCT* h = m_lpConnHandle[i].get();
  return h->myThreadNum == QZProcessId() ? h : nullptr;
}

bool CDConnection::IsTransactionStarted() const {
  CONNSTRUCT* h = OwnHandle(m_ulCurrentConnectionIdx);
  return h != nullptr && h->bTransactStarted != 0;
}

// Ends one session and keeps the channel for the others, even when it was the last; the endpoints
// are then released by the destructor or the next mount. An index at or beyond the active count
// does nothing and returns 0.
std::uint32_t CDConnection::CloseSession(std::uint32_t ulConnectionIndex) {
  QZ_DBG_IF(fDebug, "CDConnection::CloseSession() START\n");
  std::uint32_t rc = 0;
  if (ulConnectionIndex < m_ulActiveConnCnt) rc = DeleteConnection(ulConnectionIndex);
  QZ_DBG_IF(fDebug, "CDConnection::CloseSession() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Tries every session even after a failure and returns the result of the last attempt. The channel
// is released in any case.
std::uint32_t CDConnection::CloseSession() {
  QZ_DBG_IF(fDebug, "CDConnection::CloseSession() START\n");
  std::uint32_t rc = 0;
  if (m_ulActiveConnCnt > 0) {
    for (std::uint32_t i = 0; i < m_ulConnectionCnt && m_ulActiveConnCnt > 0; ++i) {
      rc = DeleteConnection(i);
    }
    Uninitialize();
  }
  QZ_DBG_IF(fDebug, "CDConnection::CloseSession() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Unmounts one session, rolling back its open transaction first. An already closed session returns
// 0; on a failed exchange the session stays marked as connected.
std::uint32_t CDConnection::DeleteConnection(std::uint32_t i) {
  if (m_errCode) return m_errCode;
  if (i >= m_ulConnectionCnt) return QZ_INVALID_VALUE;
  if (i >= m_lpConnHandle.size() || !m_lpConnHandle[i]) return QZ_DB_NO_SESSION;
  CONNSTRUCT* h = m_lpConnHandle[i].get();
  if (!h->bConnected) return 0;
  if (h->myThreadNum != QZProcessId()) return QZ_DB_NO_SESSION;
  if (m_psData == nullptr) return QZ_DB_NO_SESSION;

  std::uint32_t rc = 0;
  if (h->bTransactStarted) {
    rc = Send(m_psData, EncodeEndTransaction(h->ulServerSlot, false));
    if (rc == 0) rc = IsReturnOK(m_psData);
    if (rc != 0) return rc;
    h->bTransactStarted = 0;
  }
  rc = Send(m_psData, EncodeUnmount(h->ulServerSlot));
  if (rc == 0) rc = IsReturnOK(m_psData);
  if (rc != 0) return rc;
  h->bConnected = 0;
  if (--m_ulActiveConnCnt == 0) {
    // Handles are freed together once the last session is gone, so until then closed slots still
    // answer as closed rather than missing.
    for (auto& slot : m_lpConnHandle) slot.reset();
    m_bEndedCleanly = true;
  }
  return 0;
}

// ---- transactions --------------------------------------------------------

std::uint32_t CDConnection::BEGINTRANS(std::uint16_t uwTransType, std::uint16_t uwConcurLevel,
                                       const VY_ID* lpUserID) {
  if (m_psData == nullptr) return QZ_DB_NO_SESSION;
  std::uint32_t id = lpUserID ? static_cast<std::uint32_t>(lpUserID->ulID) : 0;
  std::uint32_t sup = lpUserID ? static_cast<std::uint32_t>(lpUserID->ulSupID) : 0;
  std::uint32_t rc = Send(m_psData, EncodeBeginTransaction(GetCurrentServerIndex(), uwTransType,
                                                           uwConcurLevel, id, sup));
  return rc ? rc : IsReturnOK(m_psData);
}

std::uint32_t CDConnection::ENDTRANS(const VY_ID* lpUserID, bool bCommit) {
  if (m_psData == nullptr) return QZ_DB_NO_SESSION;
  std::uint32_t id = lpUserID ? static_cast<std::uint32_t>(lpUserID->ulID) : 0;
  std::uint32_t sup = lpUserID ? static_cast<std::uint32_t>(lpUserID->ulSupID) : 0;
  std::uint32_t rc =
      Send(m_psData, EncodeEndTransaction(GetCurrentServerIndex(), bCommit, id, sup));
  return rc ? rc : IsReturnOK(m_psData);
}

std::uint32_t CDConnection::BeginTransaction() { return BeginTransactionOfType(0); }

std::uint32_t CDConnection::BeginReadOnlyTransaction() { return BeginTransactionOfType(QZ_DB_TRANS_READ_ONLY); }

std::uint32_t CDConnection::BeginTransactionOfType(std::uint16_t uwTransType) {
  if (m_errCode) return m_errCode;
  CONNSTRUCT* h = OwnHandle(m_ulCurrentConnectionIdx);
  if (h == nullptr) return QZ_DB_NO_SESSION;
  if (!h->bConnected) return QZ_DB_NO_SESSION;
  if (h->bTransactStarted) return QZ_DB_TRANSACTION_ALREADY_OPEN;
  h->uwTransType = uwTransType;
  h->uwConcurLevel = 0;
  h->szReserved[0] = '\0';
  std::uint32_t rc = BEGINTRANS(uwTransType, 0, &h->vyUserID);
  // Set only after the daemon agreed, so a refused begin does not lead to a rollback request at
  // close.
  if (rc == 0) h->bTransactStarted = 1;
  return rc;
}

namespace {
// Counts commits of the whole process. Relaxed order is enough because no other data is published
// through it.
std::atomic<std::uint64_t> committedTransactions{0};
}  // namespace

std::uint64_t CDConnection::CommittedTransactions() { return committedTransactions.load(std::memory_order_relaxed); }

// The held count can be negative on a thread that closes connections mounted elsewhere, and a
// reset copies it, hence the floor at 0.
std::uint32_t CDConnection::ThreadSessionsHighWater() {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(t_sessionsHighWater, 0));
}

void CDConnection::ResetThreadSessionsHighWater() { t_sessionsHighWater = t_sessionsHeld; }

// On failure the transaction stays marked as open, so closing the session still tries to roll it
// back.
std::uint32_t CDConnection::EndTransaction(bool bCommit) {
  if (m_errCode) return m_errCode;
  CONNSTRUCT* h = OwnHandle(m_ulCurrentConnectionIdx);
  if (h == nullptr) return QZ_DB_NO_SESSION;
  if (!h->bTransactStarted) return QZ_DB_NO_TRANSACTION;
  if (!h->bConnected) return QZ_DB_NO_SESSION;
  std::uint32_t rc = ENDTRANS(&h->vyUserID, bCommit);
  if (rc == 0) {
    h->bTransactStarted = 0;
    if (bCommit) committedTransactions.fetch_add(1, std::memory_order_relaxed);
  }
  return rc;
}

std::uint32_t CDConnection::CommitTransaction() { return EndTransaction(true); }

std::uint32_t CDConnection::RollbackTransaction() { return EndTransaction(false); }

// ---- replies -------------------------------------------------------------

std::uint32_t CDConnection::RetryRead(CQZPipeSock* ps, void* buffer, std::uint32_t n) {
  if (ps == nullptr) return QZ_DB_NO_SESSION;
  std::uint32_t rc = ps->ReadData(buffer, n);
  if (rc != 0 && m_bIsPipe) {
    if (ps->OpenPipeInServer(PIPEMODE_REOPEN) != 0) return rc;
    rc = ps->ReadData(buffer, n);
  }
  return rc;
}

std::uint32_t CDConnection::RData_UWORD(CQZPipeSock* ps, std::uint16_t* v) {
  return RetryRead(ps, v, 2);
}

std::uint32_t CDConnection::RData_ULONG(CQZPipeSock* ps, std::uint32_t* v) {
  return RetryRead(ps, v, 4);
}

std::uint32_t CDConnection::RData_RAW(CQZPipeSock* ps, void* buffer, std::uint32_t n) {
  return RetryRead(ps, buffer, n);
}

// Looks up m_psData at each call, so it follows a later remount, but it captures this object and
// must not outlive it.
DBReadFn CDConnection::Reader() {
  return [this](void* b, std::uint32_t n) { return RData_RAW(m_psData, b, n); };
}

// Returns a read error if the block could not be read, otherwise the daemon's own code. The
// message is replaced only by a non-empty error text, so an earlier one survives a success.
std::uint32_t CDConnection::IsReturnOK(CQZPipeSock* ps) {
  std::uint32_t code = 0;
  std::string text;
  std::uint32_t rc = ReadReturnBlock(
      [this, ps](void* b, std::uint32_t n) { return RData_RAW(ps, b, n); }, &code, &text);
  if (rc != 0) return rc;
  if (code != 0 && !text.empty()) m_pszErrorMsg = std::move(text);
  // This code is sticky: begin, end and delete then return it at once without sending anything,
  // and Uninitialize no longer pools the pair.
  if (code == QZ_DB_SESSION_NOT_ALLOCATED) m_errCode = code;
  return code;
}

// The caller's array must hold uwCnt entries. It is written only after the whole block was read,
// so an error leaves it unchanged.
std::uint32_t CDConnection::ReadData_FIELDINFO(CQZPipeSock* ps, FIELDINFO* lpFieldInfo,
                                               std::uint16_t uwCnt) {
  std::vector<FIELDINFO> fields;
  std::uint32_t rc = ReadFieldInfoBlock(
      [this, ps](void* b, std::uint32_t n) { return RData_RAW(ps, b, n); }, uwCnt, &fields);
  if (rc != 0) return rc;
  for (std::uint16_t i = 0; i < uwCnt; ++i) lpFieldInfo[i] = fields[i];
  return 0;
}

// Null clears the message.
std::uint32_t CDConnection::SetErrorMsg(const char* text) {
  if (text == nullptr) {
    m_pszErrorMsg.clear();
  } else {
    m_pszErrorMsg = text;
  }
  return 0;
}
