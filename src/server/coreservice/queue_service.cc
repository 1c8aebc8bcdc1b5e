#include "server/coreservice/queue_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/loginshm.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

namespace {

using qzquery::FieldText;

bool DebugOn() { return GetDebugFlag("_DEBUG_QZQUEUEX") != 0 || GetDebugFlag("_DEBUG_QZQUEUE") != 0; }

const char* Nil(const char* s) { return s != nullptr && s[0] != '\0' ? s : "NULL"; }

bool IsEngineCommand(ULONG ulCommand) {
  return ulCommand == QZ_ENG_ASYNC_CREATE_INSTANCE || ulCommand == QZ_ENG_ASYNC_START_INSTANCE ||
         ulCommand == QZ_ENG_ASYNC_COMPLETE_WITEM;
}

// The command of a queue file's name: the five characters in front of the
// four-character extension, all digits; 0 when there are none.
ULONG CommandOfName(const char* lpszFileName) {
  const std::string name = lpszFileName != nullptr ? lpszFileName : "";
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.size() < 9) return 0;
  const std::string code = base.substr(base.size() - 9, 5);
  for (char c : code) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  }
  return static_cast<ULONG>(std::strtoul(code.c_str(), nullptr, 10));
}

// True while another process holds a lock on the file's first byte.
bool FirstByteLockedByOther(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  if (fcntl(fd, F_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// The local date-time text "%d/%02d/%02d %02d:%02d:%02d".
std::string LocalTimeText() {
  char text[kDateTimeTextSize] = "";
  return GetDateTime(text, 0);
}

void PerformanceLine(ULONG ulCommand, const struct timeval& start) {
  struct timeval end {};
  gettimeofday(&end, nullptr);
  char elapsed[32];
  LOGPerformance("DBG2 %lu %s [%5d][%-35s] Elapsed Time => %s sec.\n", static_cast<unsigned long>(getpid()),
                 LocalTimeText().c_str(), static_cast<int>(ulCommand), "", GetElapsedTimeText(start, end, elapsed));
}

// The queue file a logged name stands for: an absolute name as it is (the
// queue directory may lie outside the home directory, and SaveErrorLog
// keeps such names absolute), a relative one joined to the home directory.
std::string JobPath(const std::string& value) {
  if (!value.empty() && value[0] == '/') return value;
  return std::string(GetHomePath()) + "/" + value;
}

// True when the path has no "." or ".." component and, with every link
// resolved, names a file inside the queue directory (the file itself when
// it exists, else its directory).
bool InsideQueueDirectory(const std::string& path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    if (part == "." || part == "..") return false;
    at = slash + 1;
  }
  char queue[PATH_MAX];
  if (realpath(GetQueuePath(), queue) == nullptr) return false;
  char real[PATH_MAX];
  std::string resolved;
  if (realpath(path.c_str(), real) != nullptr) {
    resolved = real;
  } else {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || realpath(path.substr(0, slash).c_str(), real) == nullptr) return false;
    resolved = std::string(real) + path.substr(slash);
  }
  const std::size_t len = std::strlen(queue);
  return resolved.size() > len + 1 && resolved.compare(0, len, queue) == 0 && resolved[len] == '/';
}

std::uint32_t ErrorLogFailure(std::uint32_t rc, const char* what) {
  xERR(__FILE__, __LINE__, "%s = %d\n", what, static_cast<int>(rc));
  return rc;
}

}  // namespace

std::uint32_t GetCommandFromFile(ULONG* lpulCommand, const char* lpszFileName) {
  *lpulCommand = CommandOfName(lpszFileName);
  if (*lpulCommand == 0) return QZ_INVALID_VALUE;
  // Opened without waiting: an entry that is not a regular file (a FIFO
  // named like a queue file) is refused, never read.
  int fd = ::open(lpszFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    xERR(__FILE__, __LINE__, "Queue file [%s] is not a regular file = %d\n", lpszFileName, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::uint32_t rc = 0;
  for (unsigned waited = 0; FirstByteLockedByOther(fd); ++waited) {
    if (waited >= kQueueFileLockWaitSeconds) {
      rc = QZ_ERROR_TIMEOUT;
      xERR(__FILE__, __LINE__, "Queue file [%s] stays locked after %u seconds = %d\n", lpszFileName, waited,
           static_cast<int>(rc));
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ::close(fd);
  return rc;
}

std::uint32_t DoProcCommand(void* lpQStr) {
  std::unique_ptr<QUEUECOM_STR, void (*)(QUEUECOM_STR*)> job(static_cast<QUEUECOM_STR*>(lpQStr),
                                                              [](QUEUECOM_STR* p) { VyFree(p); });
  if (!job) return QZ_INVALID_VALUE;
  struct timeval start {};
  gettimeofday(&start, nullptr);
  ULONG command = 0;
  std::uint32_t rc = GetCommandFromFile(&command, job->szFileName);
  if (rc == 0 && IsEngineCommand(command)) {
    QZSERVICEPROC engine = GetServiceEntry(kObjCodeEngine);
    if (engine == nullptr) {
      rc = QZ_ERROR_NOT_SUPPORTED;
      xERR(__FILE__, __LINE__, "No engine to run queue file [%s] = %d\n", job->szFileName, static_cast<int>(rc));
    } else {
      SERVERINFO& me = job->MyServerInfo;
      try {
        rc = engine(command, nullptr, static_cast<UWORD>(me.ulServerPort), static_cast<UWORD>(me.ulISCPort),
                    me.szServerID, nullptr, job->szFileName);
      } catch (...) {
        rc = QZ_ERROR_UNHANDLED_EXCEPTION;
        xERR(__FILE__, __LINE__, "Unhandled exception in the engine running [%s]\n", job->szFileName);
      }
    }
  }
  // The record carries this server's password.
  std::memset(job.get(), 0, sizeof(QUEUECOM_STR));
  job.reset();
  PerformanceLine(command, start);
  return rc;
}

void* DoProcCommandQDB(ULONG ulCommand, void* lphsParam) {
  const bool dbg = DebugOn();
  struct timeval start {};
  gettimeofday(&start, nullptr);
  if (dbg) {
    xDBG(1, __FILE__, __LINE__, "DoProcCommandQDB Begin...X\n");
    xDBG(1, __FILE__, __LINE__, "%s",
         lphsParam == nullptr ? "lphsParam is NULL at DoProcCommandQDB ...\n"
                              : "lphsParam is not NULL at DoProcCommandQDB ...\n");
    if (ulCommand == QZ_ENG_ASYNC_CREATE_INSTANCE) {
      xDBG(1, __FILE__, __LINE__, "ulCommand= _Eng_AsyncCreateInstanceProc_\n");
    } else if (ulCommand == QZ_ENG_ASYNC_COMPLETE_WITEM) {
      xDBG(1, __FILE__, __LINE__, "ulCommand= _Eng_AsyncCompleteWitemProc_\n");
    } else {
      xDBG(1, __FILE__, __LINE__, "ulCommand= %d\n", static_cast<int>(ulCommand));
    }
  }
  if (ulCommand == QZ_ENG_ASYNC_CREATE_INSTANCE || ulCommand == QZ_ENG_ASYNC_COMPLETE_WITEM) {
    QZENGINEQDBPROC engine = GetEngineQDBEntry();
    if (engine == nullptr) {
      xERR(__FILE__, __LINE__, "No engine to run queue row of command %lu = %d\n",
           static_cast<unsigned long>(ulCommand), QZ_ERROR_NOT_SUPPORTED);
    } else {
      try {
        engine(ulCommand, nullptr, 0, 0, nullptr, nullptr, lphsParam);
      } catch (...) {
        xERR(__FILE__, __LINE__, "Unhandled exception in the engine running a queue row of command %lu\n",
             static_cast<unsigned long>(ulCommand));
      }
    }
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "DoProcCommandQDB End...\n");
  PerformanceLine(ulCommand, start);
  return nullptr;
}

std::uint32_t DBProcQueue(const char* lpszRSFile) {
  CDRecordSet rs;
  rs.SetNavigateMode(0);
  std::uint32_t rc = rs.Open(lpszRSFile);
  if (rc == 0) rc = rs.MoveFirst();
  if (rc != 0) return ErrorLogFailure(rc, "CDRecordSet::Open()/MoveFirst()");
  if (rs.GetFields()->GetItem("FileName") == nullptr || rs.GetFields()->GetItem("ExecDTime") == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_DB_NOT_EXIST_COLUMNNAME, "QZ_DB_NOT_EXIST_COLUMNNAME");
    return QZ_DB_NOT_EXIST_COLUMNNAME;
  }
  const std::string fileName = FieldText(&rs, "FileName");
  const std::string execTime = FieldText(&rs, "ExecDTime");
  const std::string path = JobPath(fileName);

  // Everything that can refuse the rerun comes before its log row goes.
  const ULONG command = CommandOfName(path.c_str());
  if (path.size() >= sizeof(QUEUECOM_STR{}.szFileName) || !IsEngineCommand(command) ||
      !InsideQueueDirectory(path)) {
    xERR(__FILE__, __LINE__, "Queue file [%s] is not an engine command of the queue directory = %d\n",
         fileName.c_str(), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (GetServiceEntry(kObjCodeEngine) == nullptr) {
    xERR(__FILE__, __LINE__, "No engine to run queue file [%s] = %d\n", fileName.c_str(), QZ_ERROR_NOT_SUPPORTED);
    return QZ_ERROR_NOT_SUPPORTED;
  }
  auto* job = static_cast<QUEUECOM_STR*>(VyMalloc(sizeof(QUEUECOM_STR)));
  if (job == nullptr) return ErrorLogFailure(QZ_INSUFFICIENT_MEMORY, "VyMalloc(QUEUECOM_STR)");
  std::unique_ptr<QUEUECOM_STR, void (*)(QUEUECOM_STR*)> hold(job, [](QUEUECOM_STR* p) {
    std::memset(p, 0, sizeof *p);
    VyFree(p);
  });
  rc = GetMyServerInfo(&job->MyServerInfo);
  if (rc != 0) return ErrorLogFailure(rc, "GetMyServerInfo()");
  std::snprintf(job->szFileName, sizeof job->szFileName, "%s", path.c_str());
  std::snprintf(job->szDate, sizeof job->szDate, "%s", execTime.c_str());

  {
    CDSessionScope db;
    rc = db.Open();
    if (rc == 0) rc = db.Begin();
    ULONG affected = 0;
    if (rc == 0)
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_DELETE_QUEUE_ERRLOG_FOR_RERUN,
                             {fileName.c_str(), execTime.c_str()}, nullptr, false, false, &affected);
    if (rc == 0 && affected == 0) {
      xERR(__FILE__, __LINE__, "No logged failure of [%s] at [%s] = %d\n", fileName.c_str(), execTime.c_str(),
           QZ_ERROR_QUEUE_ERRLOG_NOT_FOUND);
      return QZ_ERROR_QUEUE_ERRLOG_NOT_FOUND;
    }
    if (rc == 0) rc = db.Commit();
    if (rc != 0) return ErrorLogFailure(rc, "CDConnection::Execute(QUERY_DELETE_QUEUE_ERRLOG_FOR_RERUN)");
  }
  // The caller hears how the rerun ended: a file that fails again is not
  // reported as done (the engine also logs it again as a new row).
  return DoProcCommand(hold.release());
}

std::uint32_t svQueueProcErrorLog(_jxsocket* msgSocket, int bSAFunction, const char* pszServerID,
                                  const char* pszClientIP) {
  CNetMng net(msgSocket);
  char file[QZ_TEMP_NAME_SIZE] = "";
  struct RemoveFile {
    char* path;
    ~RemoveFile() {
      if (path[0] != '\0') ::unlink(path);
    }
  } cleanup{file};
  auto reply = [&](std::uint32_t code) {
    net.SendAck(static_cast<int>(code));
    if (bSAFunction) {
      net.SendLPSBYTE(nullptr);
      net.RealSendData();
    }
    std::uint32_t closed = net.SocketClose();
    if (closed != 0 && DebugOn()) xDBG(1, __FILE__, __LINE__, "netMng.SocketClose() error (%d)\n", static_cast<int>(closed));
    return code;
  };
  try {
    char key[kSessionKeySize] = "";
    char user[kSessionUserSize] = "";
    std::uint32_t rc = net.RealRecvData();
    if (rc != 0) {
      if (DebugOn()) xDBG(1, __FILE__, __LINE__, "netMng.RealRecvData() error (%d)\n", static_cast<int>(rc));
      net.SocketClose();
      return rc;
    }
    rc = bSAFunction ? net.GetSASessionInfo(key, user) : net.GetSessionInfo(key, user);
    if (rc != 0) {
      if (DebugOn()) xDBG(1, __FILE__, __LINE__, "netMng.GetSessionInfo() error (%d)\n", static_cast<int>(rc));
      net.SocketClose();
      return rc;
    }
    // The session before the file: a refused request is answered with the
    // file unread and never on the disk.
    rc = CheckLoginInfo(key, user, pszClientIP);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CheckLoginInfo() error(%d)\n", static_cast<int>(rc));
      return reply(rc);
    }
    rc = GetServerTempFileName("_qzqueue", file);
    if (rc == 0) rc = net.GetFileWithOption(file);
    if (rc != 0) {
      if (DebugOn()) xDBG(1, __FILE__, __LINE__, "netMng.GetFile() error (%d)\n", static_cast<int>(rc));
      return reply(rc);
    }
    return reply(DBProcQueue(file));
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in svQueueProcErrorLog() from %s (server %s): %s\n",
         Nil(pszClientIP), Nil(pszServerID), e.what());
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in svQueueProcErrorLog() from %s\n", Nil(pszClientIP));
  }
  net.SocketClose();
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}

std::uint32_t svQueueThread(ULONG ulCommand, _jxsocket* msgSocket, UWORD /*uwServerPort*/, UWORD /*uwISCPort*/,
                            SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* /*pszFileName*/) {
  const bool dbg = DebugOn();
  struct timeval start {};
  gettimeofday(&start, nullptr);
  std::uint32_t rc = 0;
  if (ulCommand == QUEUE_PROCESS_ERRORLOG) {
    if (dbg)
      xDBG(1, __FILE__, __LINE__, "%s svQueueThread(%d = %s) START\n", Nil(pszClientIP), static_cast<int>(ulCommand),
           "QUEUE_PROCESS_ERRORLOG");
    rc = svQueueProcErrorLog(msgSocket, 1, pszServerID, pszClientIP);
  } else if (msgSocket != nullptr) {
    CNetMng net(msgSocket);
    net.SocketClose();
  }
  if (dbg) {
    struct timeval end {};
    gettimeofday(&end, nullptr);
    char elapsed[32];
    xDBG(1, __FILE__, __LINE__, "%s svQueueThread(%d) END = %d Elapsed Time => %s sec.\n", Nil(pszClientIP),
         static_cast<int>(ulCommand), static_cast<int>(rc), GetElapsedTimeText(start, end, elapsed));
  }
  return rc;
}
