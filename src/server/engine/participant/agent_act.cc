// Agent activities: the applications of an activity run one after the
// other, a local program with the activity's variables as its arguments or
// a web address called with them as form parameters.
//
// A local program is named by a plain file name and runs only from the
// agent directory (server.ini [AGENT] AgentDir): a name with a path
// separator, "." or "..", or a symbolic link in the directory, is refused.
// It is started by execv without a shell, each value one argument; a
// program that cannot start is reported back over a close-on-exec pipe
// (4041); every child is reaped, those not waited for by a thread of their
// own. The result of the call is the first failure among the applications;
// the later applications still run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/net/wire_transfer.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::participant {
namespace {

using qzeng::Logged;

// The longest address kept after substitution.
constexpr std::size_t kMaxAddress = 1000;
// How long a started child may take to report whether its exec failed.
constexpr int kExecReportMs = 10000;

// The current row's field exactly as stored (no blanks removed).
std::string RawField(CEData* data, const char* name, std::uint32_t* rc) {
  char* text = nullptr;
  *rc = data->GetFData(name, &text);
  std::string out = (*rc == 0 && text != nullptr) ? text : "";
  VyFree(text);
  return out;
}

// The parameter text of log lines: " value" each; a value with a blank
// not beginning with '"' in double quotes, an empty one as "".
void AppendLogParam(std::string* text, const std::string& v) {
  *text += ' ';
  if (v.empty()) {
    *text += "\"\"";
  } else if (v.find(' ') != std::string::npos && v[0] != '"') {
    *text += '"' + v + '"';
  } else {
    *text += v;
  }
}

// The program of a configured name: a plain file of the agent directory
// that is no symbolic link. 4040 when the name is empty, holds a path
// separator, is "." or "..", or names no file; 1002 when the file cannot be
// read; 4041 when it is no executable regular file.
std::uint32_t ResolveProgram(ULONG procID, const std::string& name, std::string* path) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    xERREX(__FILE__, __LINE__, procID, "Agent programs are plain names of the agent directory. can't execute [%s]\n",
           name.c_str());
    return QZ_ERROR_AGENT_EXE_NAME;
  }
  const std::string dir = uGetAgentDir();
  char dirReal[PATH_MAX];
  if (::realpath(dir.c_str(), dirReal) == nullptr) {
    xERREX(__FILE__, __LINE__, procID, "The agent directory [%s] is missing. can't execute [%s]\n", dir.c_str(),
           name.c_str());
    return QZ_ERROR_AGENT_EXE_NAME;
  }
  const std::string full = std::string(dirReal) + "/" + name;
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    xERREX(__FILE__, __LINE__, procID, "File not found. can't execute [%s]\n", name.c_str());
    return QZ_ERROR_AGENT_EXE_NAME;
  }
  if (S_ISLNK(st.st_mode)) {
    xERREX(__FILE__, __LINE__, procID, "A symbolic link is no agent program. can't execute [%s]\n", name.c_str());
    return QZ_ERROR_AGENT_EXE_NAME;
  }
  if (::access(full.c_str(), R_OK) != 0) {
    xERREX(__FILE__, __LINE__, procID, "Can't read [%s]\n", name.c_str());
    return QZ_CANNOT_READ_FILE;
  }
  if (!S_ISREG(st.st_mode) || ::access(full.c_str(), X_OK) != 0) {
    xERREX(__FILE__, __LINE__, procID, "This is not an executable file. [%s]\n", name.c_str());
    return QZ_ERROR_AGENT_EXECUTE;
  }
  *path = full;
  return 0;
}

void Reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Starts the program. With wait, polls it once a second and kills it when
// the time-out is reached (1299); without, a detached thread reaps it when
// it ends. 4041 when the program could not be started. A non-zero exit
// status is logged and is no failure.
std::uint32_t RunProgram(ULONG procID, const std::string& path, std::vector<char*>& argv, bool wait, ULONG timeout,
                         const std::string& params) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    xERREX(__FILE__, __LINE__, procID, "pipe2() failed (errno %d) for [%s]\n", errno, path.c_str());
    return QZ_ERROR_AGENT_EXECUTE;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    xERREX(__FILE__, __LINE__, procID, "fork() failed (errno %d) for [%s]\n", e, path.c_str());
    return QZ_ERROR_AGENT_EXECUTE;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the server has
    // other threads. Signals the server ignores or blocks would stay so in
    // the program: it starts with the default ones.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program gets no descriptor of the server but the standard ones
    // (and the report pipe, closed at exec): a program that outlives its
    // caller must not hold the caller's DB-channel connections, and with
    // them its open transaction, or its sockets.
    if (fds[1] > 3) ::close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0U, 0);
    ::execv(argv[0], argv.data());
    const int e = errno;
    ssize_t ignored = ::write(fds[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  ::close(fds[1]);
  // The pipe closes at a successful exec; an errno comes when it failed.
  // The wait is bounded: a child another thread forks at the same moment
  // holds the pipe open too until it execs itself.
  int execErrno = 0;
  ssize_t n = 0;
  pollfd p{fds[0], POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, kExecReportMs);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    do {
      n = ::read(fds[0], &execErrno, sizeof execErrno);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fds[0]);
  if (n > 0) {
    Reap(pid, nullptr);
    xERREX(__FILE__, __LINE__, procID, "Can't start the agent program [%s]: %s\n", path.c_str(),
           std::strerror(execErrno));
    return QZ_ERROR_AGENT_EXECUTE;
  }
  if (!wait) {
    std::thread([pid] { Reap(pid, nullptr); }).detach();
    return 0;
  }
  for (ULONG waited = 0;; ++waited) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        xERREX(__FILE__, __LINE__, procID, "Agent program [%s] ended with %s %d\n", path.c_str(),
               WIFEXITED(status) ? "exit status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      }
      return 0;
    }
    if (r < 0) return 0;  // no longer a child to wait for
    if (waited >= timeout) break;
    ::sleep(1);
  }
  ::kill(pid, SIGKILL);
  Reap(pid, nullptr);
  xERREX(__FILE__, __LINE__, procID, "ProcID [%lu] TimeOutError !!: szExeName = [%s], szParam = [%s], error[%d]\n",
         procID, path.c_str(), params.c_str(), QZ_ERROR_TIMEOUT);
  return QZ_ERROR_TIMEOUT;
}

}  // namespace
}  // namespace qzeng::participant

using namespace qzeng::participant;

std::uint32_t CQZEng::wExecAgentApp(ULONG ulProcID, ULONG ulActSeq, ULONG ulActAppSeq, CEData* lpcEDataAct,
                                    CEData* lpcEDataTrans) {
  const bool threadLog = IsThreadLoggingTurnedOn() != 0;
  if (threadLog) {
    SaveCallStack("Engine will execute Agent Activity (processid=%d, activity=%d) Starts\n", static_cast<int>(ulProcID),
                  static_cast<int>(ulActSeq));
  }
  std::uint32_t result = 0;
  try {
    result = [&]() -> std::uint32_t {
      std::uint32_t rc = wUpdateProcAppWhenRlvntData(ulProcID, ulActSeq);
      if (rc != 0) return Logged(ulProcID, "wUpdateProcAppWhenRlvntData()", rc);
      const CN2S proc(ulProcID), act(ulActSeq), app(ulActAppSeq);
      CEData apps(this, "ProcApp");
      if (ulActAppSeq == 0) {
        rc = apps.GetRecord(qzq::QUERY_ENG_GET_AGENT_APPS_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
      } else if (ulActSeq != 0) {
        rc = apps.GetRecord(qzq::QUERY_ENG_GET_AGENT_APP_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(),
                            app.GetStr(), nullptr);
      } else {
        rc = apps.GetRecord(qzq::QUERY_ENG_GET_AGENT_APP_OF_PROC, GetSvrID(), proc.GetStr(), app.GetStr(), nullptr);
      }
      if (rc != 0) return Logged(ulProcID, "lpcEDataProcApp->GetRecord()", rc);
      const ULONG appCount = Rows(&apps);
      if (appCount == 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "ulProcID = [%lu], ulActSeq = [%lu]\n", ulProcID, ulActSeq);
        xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_NOT_EXIST_PROCAPP, "QZ_ERROR_NOT_EXIST_PROCAPP");
        return QZ_ERROR_NOT_EXIST_PROCAPP;
      }

      // Arguments, form parameters and the log text from the variables.
      CEData vars(this, "RlvntData");
      rc = vars.GetRecord(qzq::QUERY_ENG_GET_AGENT_VARS, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
      if (rc != 0) return Logged(ulProcID, "lpcEDataRlvntData->GetRecord()", rc);
      std::vector<std::string> values;
      std::string form, logParams;
      const ULONG varCount = Rows(&vars);
      for (ULONG i = 0; i < varCount; ++i) {
        if ((rc = vars.MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataRlvntData->MoveToPos()", rc);
        std::string raw = RawField(&vars, "Value", &rc);
        if (rc != 0) return Logged(ulProcID, "lpcEDataRlvntData->GetFData(Value)", rc);
        char* substituted = nullptr;
        rc = wSubstituteReservedWord(ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, raw.data(),
                                     &substituted, 0, 0);
        if (rc != 0) return Logged(ulProcID, "wSubstituteReservedWord()", rc);
        const std::string value = substituted != nullptr ? substituted : "";
        VyFree(substituted);
        // Type 'X' holds a number for the application's side; it is not
        // handed over.
        if (Field(&vars, "InOutType") == "X") continue;
        AppendLogParam(&logParams, value);
        if (!form.empty()) form += '&';
        form += Field(&vars, "RlvntDataName") + "=" + UrlValueEncoded(value);
        values.push_back(value);
      }

      std::uint32_t first = 0;
      for (ULONG a = 0; a < appCount; ++a) {
        if ((rc = apps.MoveToPos(a)) != 0) return Logged(ulProcID, "lpcEDataProcApp->MoveToPos()", rc);
        std::uint32_t readRc = 0;
        const std::string type = Field(&apps, "Type", &readRc);
        std::string method = readRc == 0 ? Field(&apps, "InvokedMethod", &readRc) : "";
        if (readRc != 0) return Logged(ulProcID, "lpcEDataProcApp->GetFData()", readRc);
        if (method.empty()) {
          xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_AGENT_EXE_NAME, "QZ_ERROR_AGENT_EXE_NAME");
          return QZ_ERROR_AGENT_EXE_NAME;
        }
        const bool web = type == "R";
        std::string program;
        if (web) {
          // Values that enter the address are percent-encoded, so that
          // none can change its host, path or parameters.
          char* substituted = nullptr;
          rc = wSubstituteReservedWordInAddress(ulProcID, ulActSeq, method.data(), &substituted);
          if (rc != 0) {
            xERREX(__FILE__, __LINE__, ulProcID, "Error Occurred at wSubstituteReservedWord[%s]: %d\n", method.c_str(),
                   static_cast<int>(rc));
            return rc;
          }
          method = substituted != nullptr ? substituted : "";
          VyFree(substituted);
          if (method.size() > kMaxAddress) {
            xERREX(__FILE__, __LINE__, ulProcID, "The address grew beyond %d characters: %d = %s\n",
                   static_cast<int>(kMaxAddress), QZ_ERROR_AGENT_EXE_NAME, "QZ_ERROR_AGENT_EXE_NAME");
            return QZ_ERROR_AGENT_EXE_NAME;
          }
        } else if ((rc = ResolveProgram(ulProcID, method, &program)) != 0) {
          return rc;
        }
        const std::string option = ulActSeq == 0 && ulActAppSeq != 0 ? "S" : Field(&apps, "InitOption", &readRc);
        if (readRc != 0) return Logged(ulProcID, "lpcEDataProcApp->GetFData(InitOption)", readRc);
        if (threadLog) {
          SaveCallStack("Agent Activity (processid=%d, exeName=%s, parameters=%s)\n", static_cast<int>(ulProcID),
                        method.c_str(), logParams.c_str());
        }
        std::uint32_t appRc = 0;
        if (web) {
          UWORD post = 0, commit = 0;
          uGetUsePostMethod(&post);
          uGetCommitTransactionFlag(&commit);
          if (commit != 0) {
            // What came before the call is committed (and its
            // notifications sent); no session stays open while it runs.
            if ((rc = wUpdateActAndTrans(lpcEDataAct, lpcEDataTrans)) != 0) {
              return Logged(ulProcID, "wUpdateActAndTrans()", rc);
            }
            if ((rc = End(0, 1, 0, -1)) != 0) return Logged(ulProcID, "CEMisc::End()", rc);
          }
          CQZWireTransfer wire;
          char* page = nullptr;
          std::string uri = method;
          if (post != 0) {
            if (threadLog) SaveCallStack("szURI=%s, szParam=%s\n", uri.c_str(), form.c_str());
            appRc = wire.PostPageByURI(uri.c_str(), form.empty() ? nullptr : form.c_str(), &page, 0, 0, 0);
          } else {
            if (!form.empty()) uri += (uri.find('?') != std::string::npos ? "&" : "?") + form;
            if (threadLog) SaveCallStack("Get szURI=%s\n", uri.c_str());
            appRc = wire.GetPageByURI(uri.c_str(), &page, 0, 0, 0);
          }
          if (commit != 0 && (rc = Start(1, 1, 2)) != 0) {
            VyFree(page);
            return Logged(ulProcID, "CEMisc::Start()", rc);
          }
          if (appRc != 0) {
            uPrintLogOfWebError(appRc);
            if (page != nullptr) xERREX(__FILE__, __LINE__, ulProcID, "szResult ==> %s\n", page);
            xERREX(__FILE__, __LINE__, ulProcID,
                   "%s, Calling %s (%s) from activity {procid=%d, actseq=%d} failed with error %d\n", "wExecAgentApp()",
                   uri.c_str(), post != 0 ? "POST" : "GET", static_cast<int>(ulProcID), static_cast<int>(ulActSeq),
                   static_cast<int>(appRc));
          }
          VyFree(page);
        } else {
          ULONG timeout = 20;
          uGetTimeOutFromServerINI(&timeout);
          std::vector<char*> argv;
          argv.reserve(values.size() + 2);
          argv.push_back(program.data());
          for (std::string& v : values) argv.push_back(v.data());
          argv.push_back(nullptr);
          QZENG_TRACE(ulProcID, "appname=[%s]\n", program.c_str());
          for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
            QZENG_TRACE(ulProcID, "parameter[%d] = [%s])\n", static_cast<int>(i), argv[i]);
          }
          appRc = RunProgram(ulProcID, program, argv, option == "S", timeout, logParams);
        }
        if (first == 0) first = appRc;
      }
      return first;
    }();
  } catch (const std::bad_alloc&) {
    xERREX(__FILE__, __LINE__, ulProcID, "Failed to allocate memory for agent activity. %d = %s\n",
           QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    result = QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    xERREX(__FILE__, __LINE__, ulProcID, "Executing agent error !! => Unknown exception error !!!\n");
    result = QZ_ERROR_AGENT_EXECUTE;
  }
  if (threadLog) {
    SaveCallStack("Engine executed Agent Activity (processid=%d, activity=%d) ENDS %d\n", static_cast<int>(ulProcID),
                  static_cast<int>(ulActSeq), static_cast<int>(result));
  }
  return result;
}
