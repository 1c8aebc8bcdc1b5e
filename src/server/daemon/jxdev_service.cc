#include "server/daemon/jxdev_service.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "common/net/netmng.h"
#include "common/net/qznet.h"
#include "common/net/qzservice.h"
#include "common/net/request_limits.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/retry_pace.h"
#include "server/daemon/qzserd.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"

namespace {

std::once_flag g_useThreadPoolLogged;
std::once_flag g_poolOnce;
std::uint32_t g_poolResult = 0;

bool DebugOn() { return GetDebugFlag(kQzserdDebugSwitch) != 0; }

// Answers the shutdown probe while the server shuts down: acknowledgement
// 1330 and an empty string.
void AnswerShuttingDown(_jxsocket* pSocket) {
  CNetMng net(pSocket);
  net.SendAck(static_cast<int>(QZ_SERVER_SHUTTING_DOWN));
  net.SendLPSBYTE(nullptr);
  net.RealSendData();
}

// Runs the service; an exception leaving it is logged and becomes 1270.
std::uint32_t RunService(QZSERVICEPROC fp, ULONG ulCommand, _jxsocket* pSocket, char* szClientAddr) {
  try {
    return fp(ulCommand, pSocket, g_uwServerPort, g_uwISCPort, g_szServerID, szClientAddr, nullptr);
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in service of command %lu: %s\n", ulCommand, e.what());
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in service of command %lu\n", ulCommand);
  }
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}

// One connection: command code, shutdown check, dispatch. The record is the
// caller's; the connection is closed here unless a service took it.
void HandleConnection(_jxsocket* pSocket) {
  // Until the connection is closed its reads and writes, the request it
  // brings and the files after it are bounded (request_limits.h).
  CQNetInboundScope inbound(pSocket->s);
  char szCommand[6] = {};
  if (QNetReadStream(pSocket, szCommand, 5) != 0) {
    QNetClose(pSocket);
    return;
  }
  szCommand[5] = '\0';
  char szClientAddr[16] = "";
  GetPeerIPEx(pSocket->s, szClientAddr);
  ULONG ulCommand = 0;
  const bool wellFormed = ParseCommandCode(szCommand, &ulCommand);
  const UWORD uwObjCode = GetObjCode(szCommand);

  if (GetShutdownFlag()) {
    if (wellFormed && ulCommand == kShutdownProbeCommand) AnswerShuttingDown(pSocket);
    QNetClose(pSocket);
    return;
  }
  // A code that is not five digits reaches no service.
  QZSERVICEPROC fp = wellFormed ? GetServiceEntry(uwObjCode) : nullptr;
  if (fp == nullptr) {
    if (DebugOn()) xDBG(1, __FILE__, __LINE__, "No service for command [%s] from %s; closed.\n", szCommand, szClientAddr);
    QNetClose(pSocket);
    return;
  }
  IncreaseThreadCount();
  RunService(fp, ulCommand, pSocket, szClientAddr);
  DecreaseThreadCount();
}

void LogUseThreadPool(const char* value, bool pool) {
  std::call_once(g_useThreadPoolLogged, [&] {
    xINFO(__FILE__, __LINE__, "server.ini [System] UseThreadPool=%s (%d BOOL)\n", value, pool ? 1 : 0);
  });
}

}  // namespace

UWORD GetObjCode(const char* szCommand) {
  if (szCommand == nullptr) return 0;
  // Leading digits of the two characters, as a decimal conversion reads them.
  UWORD code = 0;
  for (int i = 0; i < 2 && std::isdigit(static_cast<unsigned char>(szCommand[i])); ++i)
    code = static_cast<UWORD>(code * 10 + (szCommand[i] - '0'));
  return code;
}

bool ParseCommandCode(const char* szCommand, ULONG* pulCommand) {
  if (szCommand == nullptr) return false;
  ULONG value = 0;
  for (int i = 0; i < 5; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(szCommand[i]))) return false;
    value = value * 10 + static_cast<ULONG>(szCommand[i] - '0');
  }
  if (pulCommand != nullptr) *pulCommand = value;
  return true;
}

void* Branch_ByCommand(void* _pSocket) {
  auto* pSocket = static_cast<_jxsocket*>(_pSocket);
  if (pSocket == nullptr) return nullptr;
  HandleConnection(pSocket);
  VyFree(pSocket);
  return nullptr;
}

void* Branch_ByCommandWithThreadPool(void* vyTh) {
  auto* slot = static_cast<LPVY_THREAD>(vyTh);
  for (;;) {
    pthread_mutex_lock(&slot->mutex);
    while (slot->Socket.s == 0) pthread_cond_wait(&slot->cond, &slot->mutex);
    _jxsocket sock = slot->Socket;
    pthread_mutex_unlock(&slot->mutex);
    if (DebugOn()) xDBG(1, __FILE__, __LINE__, "The thread, index %d, got a signal and waked.\n", static_cast<int>(slot->index));

    HandleConnection(&sock);

    pthread_mutex_lock(&slot->mutex);
    slot->Socket.s = 0;
    slot->bWorking = 0;
    pthread_mutex_unlock(&slot->mutex);
    if (DebugOn())
      xDBG(1, __FILE__, __LINE__, "The thread, index %d, finished a job and waits for a signal.\n", static_cast<int>(slot->index));
  }
}

ULONG PoolSizeFromSetting(const char* pszValue) {
  const char* p = pszValue != nullptr ? pszValue : "";
  while (*p == ' ' || *p == '\t') ++p;
  bool number = std::isdigit(static_cast<unsigned char>(*p)) != 0;
  unsigned long long value = 0;
  for (; number && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (value <= kMaxPoolThreads) value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') number = false;
  if (!number || value == 0) {
    xERR(__FILE__, __LINE__, "server.ini [System] ThreadPoolSize=[%s] is not a usable count; %lu threads are used.\n",
         pszValue != nullptr ? pszValue : "", kDefaultPoolThreads);
    return kDefaultPoolThreads;
  }
  if (value > kMaxPoolThreads) {
    xERR(__FILE__, __LINE__, "server.ini [System] ThreadPoolSize=[%s] is too large; %lu threads are used.\n", pszValue,
         kMaxPoolThreads);
    return kMaxPoolThreads;
  }
  return static_cast<ULONG>(value);
}

ULONG GetNumberOfPoolThread() {
  try {
    char value[64] = "";
    jzGetPrivateProfileString("System", "ThreadPoolSize", "200", value, static_cast<int>(sizeof value),
                              GetServerIniPath());
    g_ulThreadPoolCnt = PoolSizeFromSetting(value);
  } catch (...) {
    g_ulThreadPoolCnt = kDefaultPoolThreads;
  }
  return g_ulThreadPoolCnt;
}

std::uint32_t InitializeThreadPool(void* (*fpCallBack)(void*)) {
  // One pool per process: a restarted accept service reuses it.
  std::call_once(g_poolOnce, [fpCallBack] {
    const ULONG count = GetNumberOfPoolThread();
    g_ulThreadPoolCnt = 0;
    if (DebugOn()) xDBG(1, __FILE__, __LINE__, "Threadpool thread count = %lu\n", count);
    auto* pool = static_cast<LPVY_THREAD>(VyMalloc(sizeof(VY_THREAD) * count));
    if (pool == nullptr) {
      xERR(__FILE__, __LINE__, "ERROR: Out of memory in g_pThread of InitializeThreadPool.\n");
      g_poolResult = QZ_INSUFFICIENT_MEMORY;
      return;
    }
    std::memset(static_cast<void*>(pool), 0, sizeof(VY_THREAD) * count);
    g_pThread = pool;
    g_ulThreadPoolNext = 0;
    for (ULONG i = 0; i < count; ++i) {
      VY_THREAD& slot = pool[i];
      slot.bWorking = 0;
      slot.index = i;
      slot.Socket.s = 0;
      slot.Socket.bSSL = 0;
      pthread_cond_init(&slot.cond, nullptr);
      pthread_mutex_init(&slot.mutex, nullptr);
      pthread_t tid;
      int rc = pthread_create(&tid, nullptr, fpCallBack, &slot);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "ERROR %d: pthread_create in InitializeThreadPool.\n", rc);
        g_poolResult = QZ_INSUFFICIENT_MEMORY;
        break;
      }
      if (DebugOn()) xDBG(1, __FILE__, __LINE__, "Threadpool thread is created. Index = %lu\n", i);
      slot.thid = tid;
      pthread_detach(tid);
      // Only slots with a thread are offered to connections.
      g_ulThreadPoolCnt = i + 1;
    }
  });
  return g_poolResult;
}

void JxdevServiceProcess(_jxsocket* pSocket) {
  fDebug = DebugOn() ? 1 : 0;
  CreateThreadForCheckingShutdownRequest(kQzserdShutdownFile, kQzserdPIDFile);

  char value[64] = "";
  jzGetPrivateProfileString("System", "UseThreadPool", "FALSE", value, static_cast<int>(sizeof value),
                            GetServerIniPath());
  bool pool = strcasecmp(value, "TRUE") == 0;
  LogUseThreadPool(value, pool);
  QNetInit();

  CQZRetryPace pace;
  for (;;) {
    std::uint32_t rc = 0;
    if (pool) InitializeThreadPool(Branch_ByCommandWithThreadPool);
    if (pool && g_ulThreadPoolCnt == 0) {
      // Not one pool thread could be made: an accepted connection would wait
      // for ever, so connections get a thread each instead.
      xERR(__FILE__, __LINE__, "The thread pool has no thread; serving one thread per connection.\n");
      pool = false;
    }
    if (pool) {
      rc = QNetStartServiceWithThreadPool(g_uwServerPort, pSocket, Branch_ByCommandWithThreadPool);
    } else {
      rc = QNetStartService(g_uwServerPort, pSocket, Branch_ByCommand);
    }
    if (rc == EADDRINUSE || rc == EACCES || rc == EADDRNOTAVAIL) {
      // The port is not this daemon's to have: a new worker would only
      // fail again, so the daemon ends and its starter sees it gone.
      xERR(__FILE__, __LINE__, "qzserd cannot listen on port %u: %s; qzserd ends\n",
           static_cast<unsigned>(g_uwServerPort), std::strerror(static_cast<int>(rc)));
      EndDaemonForGood(kQzserdPIDFile, 1);
    }
    // Any other failure of the listening socket: started again, at a pace
    // that grows to a second, and logged at its first time and then once a
    // minute.
    const CQZRetryPace::Step step = pace.Failed(CQZRetryPace::Clock::now());
    if (step.bLog) {
      xERR(__FILE__, __LINE__, "Socket error occured. (%d) (%llu times so far)\n", static_cast<int>(rc),
           static_cast<unsigned long long>(step.ulFailures));
    }
    std::this_thread::sleep_for(step.pause);
  }
}

std::uint32_t CacheProcess() { return 0; }
void svrjxfGetServerInfoList() {}
void AllDownProcess() {}
