#include "server/dbadapter/qzoraexe.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "common/net/pipe_sock.h"
#include "common/net/qzservice.h"
#include "common/runtime/cipher_keys.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/retry_pace.h"
#include "server/dbadapter/channel_log.h"
#include "server/dbadapter/dbchannel_server.h"
#include "server/dbadapter/dbpool_backend.h"
#include "server/dbadapter/oraconn.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/oralogin.h"
#include "server/dbadapter/rdb_sql.h"
#include "server/support/build_info.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/heap_retention.h"
#include "server/support/qzlog.h"

// Debug lines are written only while the module's switch is on.
#define QZ_DBG_IF(on, ...)                            \
  do {                                                \
    if (on) xDBG(1, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

std::uint32_t g_ulMaxDBConnection = 20;
std::uint32_t g_ulMaxThreadCnt = 100;
std::uint32_t g_ulMaxRecordCntPerRowSet = 500;
std::uint32_t g_ulTotalMaxRecordCnt = 1000;
std::uint32_t g_ulHardMaxRecordCnt = 65535;
std::int32_t g_iDaemonCnt = 1;
char g_szPipeName[129] = "publicpipe";
char g_szUniquePipeName[129] = "publicpipe";
char g_szPipePort[10] = "";
std::uint32_t g_ulListenPortNo = 0;
bool g_bIsPipe = true;
bool g_bIsParentProcess = true;
bool g_bServiceMode = false;
std::uint16_t g_uwIsPublicPipeDaemon = 1;

namespace {

// Decimal number of a text as the C library reads it; no digits give 0.
std::uint32_t Number(const char* text) {
  return static_cast<std::uint32_t>(std::strtoul(text ? text : "", nullptr, 10));
}

std::uint32_t SystemSetting(const char* key, const char* def) {
  char buf[64];
  jzGetPrivateProfileString("system", key, def, buf, sizeof buf, GetServerIniPath());
  return Number(buf);
}

// Bounded copy of at most n - 1 characters, always terminated.
void Copy(char* dst, std::size_t n, const char* src) {
  std::size_t len = src ? strnlen(src, n - 1) : 0;
  std::memmove(dst, src ? src : "", len);
  dst[len] = '\0';
}

// Forks a new daemon 0 whenever the current one ends. Only the child
// returns. A daemon 0 that ended within a second of its start is followed
// after one second, so that a daemon failing at once does not spin.
void RestartWatchdog() {
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    pid_t pid = ForkWatchedWorker();
    if (pid == 0) return;
    if (pid < 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    LogWorkerEnd("qzoraexe", pid, got == pid ? &status : nullptr);
    SaveRestartLog("qzoraexe");
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

// The FIFO directory tree of the client pairs: fifo/0 to fifo/499 under
// $CORVANEDIR or the program directory, private to the account.
void MakeFifoTree() {
  const char* env = std::getenv("CORVANEDIR");
  std::string base = env && *env ? env : GetBinDir();
  std::string fifo = base + "/fifo";
  if (access(fifo.c_str(), F_OK) != 0) mkdir(fifo.c_str(), 0700);
  for (int i = 0; i < 500; ++i) {
    std::string d = fifo + "/" + std::to_string(i);
    if (access(d.c_str(), F_OK) != 0) mkdir(d.c_str(), 0700);
  }
}

// The PID file of this adapter: "qzoraexe.pid" for the public channel,
// "qzoraexe.<channel>.pid" for another; "" when the channel's name is not a
// plain name (it would become part of a file name).
std::string PidFileName() {
  if (strcasecmp(g_szPipeName, "publicpipe") == 0 || g_szPipeName[0] == '\0') return "qzoraexe.pid";
  for (const char* c = g_szPipeName; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') return "";
  }
  return "qzoraexe." + std::string(g_szPipeName) + ".pid";
}

// Whether the daemons can listen on their ports (socket mode): each is
// bound and let go again, before the adapter detaches, so that a port
// another program holds ends the start with the port named and status 1.
bool PortsFree(std::uint32_t basePort) {
  if (g_bIsPipe) return true;
  const std::int32_t count = g_iDaemonCnt < 1 ? 1 : g_iDaemonCnt;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t port = basePort + static_cast<std::uint32_t>(i);
    CQZPipeSock probe(-1);
    const std::uint32_t rc = probe.CreateServerSocket(port);
    if (rc != 0) {
      std::fprintf(stderr, "qzoraexe: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(port),
                   std::strerror(static_cast<int>(rc)));
      xERR(__FILE__, __LINE__, "Cannot listen on 127.0.0.1:%u (%s); qzoraexe does not start\n",
           static_cast<unsigned>(port), std::strerror(static_cast<int>(rc)));
      return false;
    }
  }
  return true;
}

CDBChannelBackend* MakeBackend() {
  // Opens every database session of the pool; a daemon that cannot ends
  // here and its watchdog starts it again.
  std::uint32_t rc = InitializeGlobalData(g_ulMaxDBConnection, g_ulMaxThreadCnt, g_szPipeName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "InitializeGlobalData() = %d\n", static_cast<int>(rc));
    std::exit(static_cast<int>(rc));
  }
  LoadRetryErrorCode();
  static CDBPoolBackend backend(LoadRowLimits(GetServerIniPath()));
  std::thread(CheckBusyThrd).detach();
  std::thread(ReconnectPeriodicallly).detach();
  return &backend;
}

}  // namespace

int CheckParam(int argc, char** argv, std::uint32_t* pulSessionCnt, std::uint32_t* pulThreadCnt,
               char* szUniquePipeName, std::uint32_t* pulPortNo, char* szPipeName, char* szVersion,
               bool* pbServiceMode, std::int32_t* piDaemonCnt) {
  *pulSessionCnt = SystemSetting("NUM_DB_CONNECTION", "20");
  *pulThreadCnt = SystemSetting("NUM_THREAD_CONNECTION", "100");
  g_ulMaxRecordCntPerRowSet = SystemSetting("MAX_RECORD_PER_ROWSET", "500");
  g_ulTotalMaxRecordCnt = SystemSetting("TOTAL_MAX_COUNT_PER_ROWSET", "1000");
  g_ulHardMaxRecordCnt = SystemSetting("HARD_LIMIT_PER_ROWSET_FOR_ALL", "65535");
  *piDaemonCnt = static_cast<std::int32_t>(SystemSetting("NUM_DAEMON_COUNT", "1"));
  Copy(szPipeName, 129, "publicpipe");
  Copy(szUniquePipeName, 129, "publicpipe");
  szVersion[0] = '\0';
  *pbServiceMode = argc == 1;
  bool pipeNameFromP = false;

  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == '\0') continue;
    char sw = a[1];
    bool takesValue = std::strchr("cdkmps", sw) != nullptr;
    if (takesValue && i + 1 >= argc) break;  // no value left to consume
    const char* v = takesValue ? argv[++i] : nullptr;
    switch (sw) {
      case 'c':
        *pulSessionCnt = Number(v);
        break;
      case 'd':
        *piDaemonCnt = static_cast<std::int32_t>(Number(v));
        break;
      case 'k':
        Copy(szPipeName, 129, v);
        break;
      case 'm':
        *pulThreadCnt = Number(v);
        break;
      case 'p':
        if (std::isdigit(static_cast<unsigned char>(v[0]))) {
          *pulPortNo = Number(v);
        } else {
          Copy(szUniquePipeName, 129, v);
          if (!pipeNameFromP) {
            Copy(szPipeName, 129, v);
            pipeNameFromP = true;
          }
        }
        *piDaemonCnt = 1;
        g_uwIsPublicPipeDaemon = 0;
        break;
      case 's':
        Copy(g_szPipePort, sizeof g_szPipePort, v);
        break;
      case 'v':
        Copy(szVersion, 32, kOraExeVersion);
        break;
      case 'w':
        g_bIsParentProcess = false;
        break;
      case 'x':
        *pbServiceMode = true;
        break;
      default:
        break;
    }
  }
  return 0;
}

int SpawnNDaemonProcess(const char*, std::int32_t daemonCount, std::uint32_t, std::uint32_t,
                        const char* pipeName, bool bIsPipe, std::uint32_t basePort) {
  for (std::int32_t i = 1; i < daemonCount; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      xERR(__FILE__, __LINE__, "fork() = %d\n", errno);
      continue;
    }
    if (pid == 0) {
      g_bIsParentProcess = false;
      if (bIsPipe) {
        Copy(g_szUniquePipeName, sizeof g_szUniquePipeName,
             (std::string(pipeName) + g_szPipePort + "." + std::to_string(i)).c_str());
      } else {
        g_ulListenPortNo = basePort + static_cast<std::uint32_t>(i);
      }
      return 0;
    }
  }
  return 0;
}

void MainThread() {
  CQZTransport transport(g_bIsPipe, g_szUniquePipeName, g_ulListenPortNo);
  std::uint32_t rc = transport.Initialize();
  if (rc != 0) {
    // Without its FIFO or socket the daemon has nothing to serve, and a new
    // worker would meet the same taken port: the adapter ends.
    if (g_bIsPipe) {
      xERR(__FILE__, __LINE__, "CQZTransport::Initialize() = %d: cannot make the FIFO %s; qzoraexe ends\n",
           static_cast<int>(rc), g_szUniquePipeName);
    } else {
      xERR(__FILE__, __LINE__, "CQZTransport::Initialize() = %d: cannot listen on 127.0.0.1:%u (%s); qzoraexe ends\n",
           static_cast<int>(rc), static_cast<unsigned>(g_ulListenPortNo), std::strerror(static_cast<int>(rc)));
    }
    EndDaemonForGood(PidFileName().c_str(), 1);
  }
  // Refused connections of other users: the first is logged, then at most
  // one line a minute with their number, so that a flood fills no log.
  std::uint64_t refused = 0;
  auto lastRefusalLine = std::chrono::steady_clock::time_point{};
  CQZRetryPace acceptPace;
  for (;;) {
    DBCHANNELPARAM* ch = nullptr;
    std::int32_t arc = transport.AcceptConnection(&ch);
    if (arc == QZ_INVALID_USER_IP) {
      ++refused;
      const auto now = std::chrono::steady_clock::now();
      if (refused == 1 || now - lastRefusalLine >= std::chrono::minutes(1)) {
        xERR(__FILE__, __LINE__,
             "Refused a DB channel from a program of another user than this adapter's (%llu so far)\n",
             static_cast<unsigned long long>(refused));
        lastRefusalLine = now;
      }
      continue;
    }
    if (arc != 0 || ch == nullptr) {
      // A failing accept (out of descriptors or memory, a broken FIFO) is
      // tried again at a pace that grows to a second; its first failure is
      // logged, then one line a minute with their number.
      const CQZRetryPace::Step step = acceptPace.Failed(CQZRetryPace::Clock::now());
      if (step.bLog) {
        xERR(__FILE__, __LINE__, "AcceptConnection Failed(%d) (%llu times so far)\n", static_cast<int>(arc),
             static_cast<unsigned long long>(step.ulFailures));
      }
      std::this_thread::sleep_for(step.pause);
      continue;
    }
    if (const std::uint64_t failed = acceptPace.Succeeded(); failed > 0) {
      xINFO(__FILE__, __LINE__, "AcceptConnection works again after %llu failures\n",
            static_cast<unsigned long long>(failed));
    }
    ExecCallBack(ch);
  }
}

int OraExeMain(int argc, char** argv) {
  // Its channel workers live as long as the load keeps them busy, each
  // caching freed blocks of its own.
  BoundThreadHeapCaches();
  int fDebug = GetDebugFlag("_DEBUG_QZORAEXE") || GetDebugFlag("_DEBUG_QZDBO");
  char szVersion[32];
  std::uint32_t port = 0;
  CheckParam(argc, argv, &g_ulMaxDBConnection, &g_ulMaxThreadCnt, g_szUniquePipeName, &port,
             g_szPipeName, szVersion, &g_bServiceMode, &g_iDaemonCnt);
  std::uint32_t basePort = 7601, unusedCount = 1;
  CQZTransport::GetConnectionInfo(g_szPipeName, &g_bIsPipe, &basePort, &unusedCount);
  if (port != 0) g_ulListenPortNo = port;
  SetMainModuleString("qzoraexe", g_szPipeName);
  SetDBChannelPipeName(g_szPipeName);

  if (szVersion[0] != '\0' && !g_bServiceMode) {
    LOGPrint("%s: %s\n", argv[0], szVersion);
    return 0;
  }
  // The login data that names the database is enciphered under the
  // installation's keys: without them the adapter does not start.
  if (QZRequireCipherKeys("qzoraexe") != 0) return 1;

  MakeFifoTree();
  if (!PortsFree(basePort)) return 1;
  start_deamon();
  // The PID file names the watchdog, the leader of every process of this
  // adapter: "qzoraexe.pid" for the public channel, "qzoraexe.<channel>.pid"
  // for another (the archive pipe), so that a script stops the adapter it
  // started without searching the process table.
  {
    const std::string pidFile = PidFileName();
    if (pidFile.empty()) {
      xERR(__FILE__, __LINE__, "No PID file for the channel name [%s]\n", g_szPipeName);
    } else if (WritePID(pidFile.c_str()) != 0) {
      xERR(__FILE__, __LINE__, "Can't write %s\n", pidFile.c_str());
    }
  }
  // A client that goes away while a reply is written must not end the daemon.
  QZIgnoreSigPipe();
  RestartWatchdog();

  if (g_bIsParentProcess) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    xINFO(__FILE__, __LINE__, "[%s %s] START : %d/%02d/%02d %02d:%02d:%02d\n", kOraExeVersion,
          argv[0], tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    xINFO(__FILE__, __LINE__, "START build %s, made for database schema %d\n", QZBuildText(),
          QZBuildSchemaVersion());
    if (g_iDaemonCnt >= 2) {
      SpawnNDaemonProcess(argv[0], g_iDaemonCnt, g_ulMaxDBConnection, g_ulMaxThreadCnt,
                          g_szPipeName, g_bIsPipe, basePort);
    }
  }
  if (g_bIsParentProcess) {
    if (!g_bIsPipe) {
      g_ulListenPortNo = basePort;
    } else if (g_uwIsPublicPipeDaemon) {
      Copy(g_szUniquePipeName, sizeof g_szUniquePipeName,
           (std::string(g_szPipeName) + g_szPipePort + ".0").c_str());
    } else {
      Copy(g_szUniquePipeName, sizeof g_szUniquePipeName,
           (std::string(g_szUniquePipeName) + g_szPipePort).c_str());
    }
  }
  if (g_bIsPipe) {
    QZ_DBG_IF(fDebug, "ParentMode[%d], IsPipe[%d], PipeName[%s]\n", g_bIsParentProcess ? 1 : 0, 1,
              g_szUniquePipeName);
  } else {
    QZ_DBG_IF(fDebug, "ParentMode[%d], IsPipe[%d], ListenPort[%d]\n", g_bIsParentProcess ? 1 : 0, 0,
              static_cast<int>(g_ulListenPortNo));
  }

  // Its channel workers come and go with the load, each taking a heap arena:
  // what they free goes back to the system instead of staying in the arenas.
  // They spend their time waiting on the database, so two arenas serve them
  // without a wait on the allocator worth measuring, while eight kept some
  // 1.4 MB free between their blocks in use, more as the run went on.
  BoundHeapRetention(2);
  SetDBChannelBackend(MakeBackend());
  MainThread();
}
