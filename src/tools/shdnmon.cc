// qzshdnmon: shutdown requests to the daemons and the form server, and the
// watch until they are gone.
#include "tools/shdnmon.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzpath.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"

namespace qztools {
namespace {

constexpr const char* kDebugFlag = "_DEBUG_QZSHDNMON";

// The daemons in the order their shutdown files are written.
struct Daemon {
  const char* program;
  const char* pidFile;       // szPIDFileList
  const char* requestFile;   // szRequestFileList
};
constexpr Daemon kDaemons[] = {{"qzserd", "qzserd.pid", "qzserd.shutdown"},
                               {"qzqueuex", "qzqueuex.pid", "qzqueuex.shutdown"},
                               {"qzschd", "qzschd.pid", "qzschd.shutdown"}};
constexpr const char* kFormInfoFile = ".bas.port";
constexpr const char* kFormRequestFile = ".bas.shutdown";

bool Debug() { return GetDebugFlag(kDebugFlag) != 0; }

std::string InProgramDir(const char* name) { return std::string(GetBinDir()) + "/" + name; }

void PrintUsage() {
  std::printf("Usage   : down\n");
  std::printf("        : down -immediate grace-period\n");
  std::printf("        : down -abort\n");
  std::printf("        : down -form\n");
  std::printf("        : down -help\n");
  std::fflush(stdout);
}

// A process the monitor watches: its id and the start it had when the
// PID file was read (a later process of the same id is not it).
struct Watched {
  const char* program = "";
  pid_t pid = 0;
  long long start = -1;
  bool stopped = false;
};

// The state letter of a process (/proc/<pid>/stat), 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

// True while the watched process exists: signal 0 reaches it or is refused
// for lack of rights (EPERM: it is alive), it has not ended (a zombie left
// for its parent to reap has ended) and it is still the process of the
// same start.
bool StillRunning(const Watched& w) {
  if (::kill(w.pid, 0) != 0 && errno != EPERM) return false;
  const char state = ProcessState(w.pid);
  if (state == 0 || state == 'Z' || state == 'X') return false;
  return QZProcessStartTime(w.pid) == w.start;
}

// The process of a daemon's PID file, when it is that daemon's: a process
// of that program that started no later than the file was written. Any
// other id (a stale file, an id reused by another program) gives 0.
Watched ReadDaemonPID(const Daemon& d) {
  Watched w;
  w.program = d.program;
  const std::string path = InProgramDir(d.pidFile);
  ULONG pid = 0;
  struct stat st;
  if (ReadPIDByFileName(path.c_str(), &pid) != 0 || pid <= 1 || pid > 0x7fffffffUL ||
      ::stat(path.c_str(), &st) != 0) {
    pid = 0;
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "ReadPID(%s, %lu)\n", path.c_str(), static_cast<unsigned long>(pid));
  if (pid == 0) return w;
  const long long start = QZProcessStartTime(static_cast<pid_t>(pid));
  const char state = ProcessState(static_cast<pid_t>(pid));
  // Two seconds of slack for the whole-second clocks compared here.
  if (start < 0 || state == 'Z' || state == 'X' || start > static_cast<long long>(st.st_mtime) + 2 ||
      QZProcessName(static_cast<pid_t>(pid)) != std::string(d.program).substr(0, 15)) {
    if (Debug()) {
      xDBG(1, __FILE__, __LINE__, "Process %lu is not the %s of %s, not watched\n", static_cast<unsigned long>(pid),
           d.program, path.c_str());
    }
    return w;
  }
  w.pid = static_cast<pid_t>(pid);
  w.start = start;
  return w;
}

std::vector<Watched> ReadGroupA_InfoFromCorvaneServer() {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "ReadGroupA_InfoFromCorvaneServer() START\n");
  std::vector<Watched> out;
  for (const Daemon& d : kDaemons) out.push_back(ReadDaemonPID(d));
  if (Debug()) xDBG(1, __FILE__, __LINE__, "ReadGroupA_InfoFromCorvaneServer() END = %d\n", 0);
  return out;
}

// The request files of the running daemons. A daemon that does not run
// gets none: it would find it at its next start and end at once.
std::uint32_t RequstShutdownCorvaneServer(const std::vector<Watched>& ws, ShutdownKind kind, std::uint32_t period) {
  if (Debug()) {
    xDBG(1, __FILE__, __LINE__, "RequstShutdownCorvaneServer(%lu, %lu) START\n", static_cast<unsigned long>(period),
         static_cast<unsigned long>(kind));
  }
  std::uint32_t rc = 0;
  const std::string text = ShutdownFileText(kind, period);
  for (std::size_t i = 0; i < ws.size() && rc == 0; ++i) {
    if (ws[i].pid == 0) continue;
    const std::string path = InProgramDir(kDaemons[i].requestFile);
    rc = WriteShutdownFile(path, text);
    if (rc != 0) xERR(__FILE__, __LINE__, "Cannot create file(%s\n", path.c_str());
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "RequstShutdownCorvaneServer() END = %d\n", rc);
  return rc;
}

void CheckingCorvaneServerStop(std::vector<Watched>& ws) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "CheckingCorvaneServerStop() START\n");
  for (;;) {
    bool left = false;
    for (Watched& w : ws) {
      if (w.pid == 0 || w.stopped) continue;
      if (StillRunning(w)) {
        if (Debug()) xDBG(1, __FILE__, __LINE__, "Process %lu still alive\n", static_cast<unsigned long>(w.pid));
        left = true;
      } else {
        w.stopped = true;
        if (Debug()) xDBG(1, __FILE__, __LINE__, "Process %lu stopped\n", static_cast<unsigned long>(w.pid));
      }
    }
    if (!left) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "CheckingCorvaneServerStop() END = %d\n", 0);
}

int ShutdownCorvaneServer(std::uint32_t period, ShutdownKind kind) {
  if (Debug()) {
    xDBG(1, __FILE__, __LINE__, "ShutdownCorvaneServer(%lu, %lu) START\n", static_cast<unsigned long>(period),
         static_cast<unsigned long>(kind));
  }
  std::vector<Watched> ws = ReadGroupA_InfoFromCorvaneServer();
  if (kind == ShutdownKind::kAbort) {
    for (const Watched& w : ws) {
      if (w.pid != 0) (void)KillProcess(static_cast<ULONG>(w.pid));
    }
  } else {
    const std::uint32_t rc = RequstShutdownCorvaneServer(ws, kind, period);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "RequstShutdownCorvaneServer() = %d\n", rc);
      return 1;
    }
  }
  CheckingCorvaneServerStop(ws);
  if (Debug()) xDBG(1, __FILE__, __LINE__, "ShutdownCorvaneServer() END = %d\n", 0);
  return 2;
}

// The form server's address (after the first three characters of the
// first line, at most 255) and port (after the first five of the second).
std::uint32_t ReadFormServerInfo(std::string* address, std::uint32_t* port) {
  const std::string path = InProgramDir(kFormInfoFile);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return QZ_NO_SUCH_FILE;
  std::ifstream f(path);
  std::string first, second;
  if (!f || !std::getline(f, first) || !std::getline(f, second)) return QZ_CANNOT_READ_FILE;
  if (!first.empty() && first.back() == '\r') first.pop_back();
  *address = first.size() > 3 ? first.substr(3, 255) : "";
  *port = second.size() > 5 ? static_cast<std::uint32_t>(std::strtoul(second.c_str() + 5, nullptr, 10)) : 0;
  if (address->empty() || *port == 0 || *port > 65535) return QZ_CANNOT_READ_FILE;
  return 0;
}

bool FormServerAnswers(const std::string& address, std::uint32_t port) {
  _jxsocket s;
  // One try: a refused connection is the answer looked for.
  if (_QNetOpen(address.c_str(), port, &s) != 0) return false;
  QNetClose(&s);
  return true;
}

int ShutdownFormServer(std::uint32_t period, ShutdownKind kind) {
  std::string address;
  std::uint32_t port = 0;
  std::uint32_t rc = ReadFormServerInfo(&address, &port);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "ReadFormServerInfo() = %d\n", rc);
    return 0;
  }
  // The form server knows no abort: it gets a period of 0.
  const ShutdownKind asked = kind == ShutdownKind::kGraceful ? kind : ShutdownKind::kGracePeriod;
  rc = WriteShutdownFile(InProgramDir(kFormRequestFile), ShutdownFileText(asked, kind == ShutdownKind::kAbort ? 0 : period));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "RequstShutdownFormServer() = %d\n", rc);
    return 0;
  }
  while (FormServerAnswers(address, port)) std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}

}  // namespace

std::string ShutdownFileText(ShutdownKind kind, std::uint32_t minutes) {
  if (kind == ShutdownKind::kGraceful) return "infinite";
  char text[16];
  std::snprintf(text, sizeof text, "%10lu", static_cast<unsigned long>(minutes));
  return text;
}

std::uint32_t WriteShutdownFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + "." + std::to_string(static_cast<long>(::getpid())) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return QZ_CANNOT_CREATE_FILE;
  bool ok = QZWriteFull(fd, text.data(), text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return QZ_CANNOT_CREATE_FILE;
  }
  return 0;
}

int ShdnmonMain(int argc, char** argv) {
  try {
    ShutdownKind kind = ShutdownKind::kGraceful;
    std::uint32_t period = 0;
    bool form = false;
    bool bad = false;
    for (int i = 1; i < argc && !bad; ++i) {
      const char* arg = argv[i];
      if (strcasecmp(arg, "-immediate") == 0) {
        kind = ShutdownKind::kGracePeriod;
        period = 0;
        if (i + 1 < argc) {
          const char* minutes = argv[++i];
          const std::size_t n = std::strlen(minutes);
          // Digits only, and a number that "%10lu" holds.
          if (n == 0 || n > 9 || std::strspn(minutes, "0123456789") != n) {
            bad = true;
          } else {
            period = static_cast<std::uint32_t>(std::strtoul(minutes, nullptr, 10));
          }
        }
      } else if (strcasecmp(arg, "-abort") == 0) {
        kind = ShutdownKind::kAbort;
      } else if (strcasecmp(arg, "-form") == 0) {
        form = true;
      } else if (strcasecmp(arg, "-kill") == 0) {
        kind = ShutdownKind::kKillAll;
      } else if (strcasecmp(arg, "-help") == 0) {
        kind = ShutdownKind::kHelp;
      } else {
        bad = true;
      }
    }
    if (bad) {
      PrintUsage();
      return 1;
    }
    switch (kind) {
      case ShutdownKind::kHelp:
        PrintUsage();
        return 1;
      case ShutdownKind::kKillAll:
        KillAllProcesses(nullptr);
        return 1;
      default:
        break;
    }
    return form ? ShutdownFormServer(period, kind) : ShutdownCorvaneServer(period, kind);
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "qzshdnmon: %s\n", e.what());
    return 1;
  }
}

}  // namespace qztools
