#include "server/daemon/qzserd.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/net/pipe_sock.h"
#include "common/net/qznet.h"
#include "common/net/qzservice.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/daemon/blank_rs_files.h"
#include "server/daemon/jxdev_service.h"
#include "server/dbo/db_connection.h"
#include "server/support/fifo_client.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/heap_retention.h"
#include "server/support/build_info.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"
#include "server/support/xml_util.h"

UWORD g_uwServerPort = 0;
UWORD g_uwISCPort = 0;
int fDebug = 0;
UWORD g_uwClearTmpMode = 0;

namespace {

void Debug(int line, const char* text) {
  if (fDebug) xDBG(1, __FILE__, line, "%s", text);
}

// "[version program] START : time" in the server log, and the build it
// is (two releases share the version text: the commit tells them apart).
void LogStartLine(const char* argv0) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  xINFO(__FILE__, __LINE__, "[%s %s] START : %d/%02d/%02d %02d:%02d:%02d\n", kQzserdVersion, argv0,
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  xINFO(__FILE__, __LINE__, "START build %s, made for database schema %d\n", QZBuildText(), QZBuildSchemaVersion());
}

// The port of a switch: the number kept to its low 16 bits.
UWORD PortValue(const char* text) {
  return static_cast<UWORD>(std::strtoul(text, nullptr, 10) & 0xFFFFu);
}

// Ends the worker with status 1 once its initialisation has run: the
// housekeeping threads it started still run, so the process ends without
// running destructors of process-wide state under them.
[[noreturn]] void EndWorkerAfterInit() {
  std::fflush(nullptr);
  std::_Exit(1);
}

// Walks the switches of argv[1..count-1]; with apply the ports and *mode are
// set. False after printing the usage line (-s or -m without a value) or
// "Unknown mode: ..." for a switch it does not know.
bool ParseSwitches(UWORD count, char** argv, UWORD* mode, bool apply) {
  *mode = kQzserdModeDefault;
  for (UWORD i = 1; i < count; ++i) {
    const char* a = argv[i];
    const char sw = a[0] == '-' ? a[1] : '\0';
    if (sw == 's' || sw == 'm') {
      if (i + 1 >= count) {
        std::printf("%s", kQzserdUsage);
        std::fflush(stdout);
        return false;
      }
      const UWORD port = PortValue(argv[++i]);
      if (!apply) continue;
      if (sw == 's') {
        g_uwServerPort = port;
        SetDBPipePort(port);
        SetPKIPipePort(port);
        SetQOTPipePort(port);
      } else {
        g_uwISCPort = port;
      }
    } else if (sw == 'c') {
      *mode = kQzserdModeInitOnly;
      break;
    } else if (sw == 'd') {
      *mode = 100;
    } else if (sw == 'w') {
      *mode = 101;
    } else if (sw == 'x') {
      *mode = a[2] == '\0' ? 102 : 103;
    } else {
      std::printf("Unknown mode: %s\n", a);
      std::fflush(stdout);
      return false;
    }
  }
  return true;
}

}  // namespace

bool QzserdCommandLineIsValid(int argc, char** argv) {
  if (argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0) return true;
  UWORD mode = kQzserdModeDefault;
  return ParseSwitches(static_cast<UWORD>(argc), argv, &mode, false);
}

std::uint32_t GetPort(UWORD count, char** argv, UWORD* mode) {
  if (!ParseSwitches(count, argv, mode, true)) std::exit(1);
  return 0;
}

std::uint32_t WriteJxserdPID() {
  if (WritePID(kQzserdPIDFile) != 0) return QZ_CANNOT_CREATE_FILE;
  // 0644 whatever the process's file mode mask.
  chmod((std::string(GetBinDir()) + "/" + kQzserdPIDFile).c_str(), 0644);
  return 0;
}

std::uint32_t GetInitValue() {
  char value[64] = "";
  jzGetPrivateProfileString("System", "ClearTemp", "False", value, static_cast<int>(sizeof value), GetServerIniPath());
  g_uwClearTmpMode = strcasecmp(value, "TRUE") == 0 ? 1 : 0;
  return 0;
}

std::uint32_t InitQzserd() {
  Debug(__LINE__, "InitQzserd() START\n");
  GetInitValue();
  IntializeCriticalSectionForThreadCount();
  InitalizeThreadCount();
  Debug(__LINE__, "InitQzserd() END\n");
  return 0;
}

std::uint32_t CheckSSL(_jxsocket* pSocket) {
  if (pSocket != nullptr) pSocket->bSSL = 0;
  return 0;
}

std::uint32_t SSLInit(_jxsocket*) {
  Debug(__LINE__, "SSLInit(): SSL support is not built in.\n");
  return 0;
}

std::uint32_t SSLExit(_jxsocket*) {
  Debug(__LINE__, "SSLExit(): SSL support is not built in; nothing to release.\n");
  return 0;
}

int QzserdMain(int argc, char** argv, QZINITPROC fpQZInit) {
  // Its pool threads (200 by default) each cache freed blocks of their own.
  BoundThreadHeapCaches();
  fDebug = GetDebugFlag(kQzserdDebugSwitch) ? 1 : 0;
  SetMainModuleString("qzserd");

  if (argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0) {
    DisplayVersionString(argv[0], kQzserdVersion);
    return 0;
  }
  LogStartLine(argv[0]);

  UWORD mode = kQzserdModeDefault;
  GetPort(static_cast<UWORD>(argc), argv, &mode);

  bool isPipe = true;
  std::uint32_t basePort = 0, daemonCount = 1;
  CQZTransport::GetConnectionInfo("publicpipe", &isPipe, &basePort, &daemonCount);
  SetDefaultDBConnectionType(isPipe, daemonCount, basePort);
  SetEncodingType(GetEncodingType());

  // Before anything is done: the command port must be free for this daemon
  // (else it would seem to start while another program serves the port),
  // and the DB channel's adapter, when one listens, must be this
  // installation's (else start-up would work on another's database).
  if (mode != kQzserdModeInitOnly) {
    if (std::uint32_t lrc = QNetProbeListen(g_uwServerPort); lrc != 0) {
      xERR(__FILE__, __LINE__, "qzserd cannot listen on port %u: %s; qzserd does not start\n",
           static_cast<unsigned>(g_uwServerPort), std::strerror(static_cast<int>(lrc)));
      std::fprintf(stderr, "qzserd: cannot listen on port %u: %s\n", static_cast<unsigned>(g_uwServerPort),
                   std::strerror(static_cast<int>(lrc)));
      std::exit(1);
    }
  }
  if (!isPipe) {
    std::string why;
    for (std::uint32_t i = 0; i < (daemonCount == 0 ? 1u : daemonCount); ++i) {
      if (QZCheckChannelPort(basePort + i, &why) == QZ_INVALID_USER_IP) {
        xERR(__FILE__, __LINE__, "DB channel port %u is served by %s; qzserd does not start\n",
             static_cast<unsigned>(basePort + i), why.c_str());
        std::fprintf(stderr, "qzserd: DB channel port %u is served by %s\n", static_cast<unsigned>(basePort + i),
                     why.c_str());
        std::exit(1);
      }
    }
  }

  if (WriteJxserdPID() != 0) {
    xERR(__FILE__, __LINE__, "Can't Write Qzserd PID\n");
    std::exit(1);
  }
  QNetInit();

  char path[QZ_TEMP_NAME_SIZE] = "";
  GetServerTempPath(path);
  char clientTemp[257] = "";
  GetClientTempFileName("_qztemp", "", clientTemp);
  GetInitialUsrSessionCnt();
  GetSendForceLogoutNotiOption();
  // Start-up goes on whatever this returns.
  InitializeBlankRecordSetFiles();

  // Everything above runs on the launcher's one thread: no thread may exist
  // before the process forks. Buffered output is written once, here, not
  // again by every process forked from this one.
  std::fflush(nullptr);
  start_deamon();
  // The launcher has ended: the PID file names the watchdog from now on, so
  // that a graceful shutdown (which ends the process of the PID file) and the
  // shutdown monitor act on the running daemon.
  if (WriteJxserdPID() != 0) xERR(__FILE__, __LINE__, "Can't Write Qzserd PID\n");
  RunRestartWatchdog("qzserd", [&] { LogStartLine(argv[0]); });

  // The worker.
  std::uint32_t rc = CXMLUtil::QZXMLInit();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CXMLUtil::QZXMLInit() failed. (%d)\n", static_cast<int>(rc));
    std::exit(1);
  }
  // A client that goes away while a reply is written must not end the worker.
  QZIgnoreSigPipe();
  // A password check takes 19 MiB and every connection thread may get a
  // heap arena of its own: memory a burst of work takes goes back to the
  // system when the burst ends.
  BoundHeapRetention();
  _jxsocket listenSocket;
  CheckSSL(&listenSocket);

  char noDelay[64] = "";
  jzGetPrivateProfileString("system", "TCP_NODELAY", "0", noDelay, static_cast<int>(sizeof noDelay),
                            GetServerIniPath());
  xINFO(__FILE__, __LINE__, "server.ini [system] TCP_NODELAY=%s\n", noDelay);

  rc = fpQZInit != nullptr ? fpQZInit() : 0;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZInit() failed. (%d)\n", static_cast<int>(rc));
    EndWorkerAfterInit();
  }
  if (mode == kQzserdModeInitOnly) {
    Debug(__LINE__, "Initialize OK!!!\n");
    EndWorkerAfterInit();
  }
  InitQzserd();
  JxdevServiceProcess(&listenSocket);
}
