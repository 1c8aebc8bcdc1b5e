#include "server/dbadapter/dbchannel_server.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/support/qzlog.h"

// Debug lines are written only while the module's switch is on.
#define QZ_DBG_IF(on, ...)                            \
  do {                                                \
    if (on) xDBG(1, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

namespace {

CDBChannelBackend* g_backend = nullptr;
std::mutex g_nameMutex;
char g_szPipeName[129] = "publicpipe";

std::string PipeName() {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  return g_szPipeName;
}

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

struct Stamp {
  long sec = 0;
  long usec = 0;
  static Stamp Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return {static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec)};
  }
};

std::string Elapsed(const Stamp& a, const Stamp& b) {
  return ElapsedTimeText(a.sec, a.usec, b.sec, b.usec);
}

// Monitor line suffix of each handled message.
const char* MonitorTag(std::uint32_t code) {
  switch (code) {
    case RDB_BEGIN_TRANSACTION:
      return "BTR";
    case RDB_COMMIT_TRANSACTION:
      return "CTR";
    case RDB_ROLLBACK_TRANSACTION:
      return "RBK";
    case RDB_EXEC_NO_PARAM:
      return "PEXE";
    case RDB_EXEC_WITH_PARAM:
      return "EXE";
    case RDB_EXEC_STORED_PROCEDURE:
      return "SP";
    case RDB_EXEC_PAGINATION_WITH_PARAM:
      return "PAGE";
    case RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM:
      return "NPAGE";
    default:
      return "";
  }
}

void Monitor(const DBCHANNELPARAM* ch, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void Monitor(const DBCHANNELPARAM* ch, const char* format, ...) {
  if (!ch->fDebug2) return;
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void* WorkerEntry(void* arg) {
  BranchClientCommand(static_cast<DBCHANNELPARAM*>(arg));
  return nullptr;
}

}  // namespace

void SetDBChannelBackend(CDBChannelBackend* backend) { g_backend = backend; }
CDBChannelBackend* GetDBChannelBackend() { return g_backend; }

void SetDBChannelPipeName(const char* name) {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  std::snprintf(g_szPipeName, sizeof g_szPipeName, "%s", name ? name : "");
}

std::string ElapsedTimeText(long startSec, long startUsec, long endSec, long endUsec) {
  long secs = endSec - startSec;
  if (secs > 999) return "over 999";
  if (secs < 0) return "under 0";
  long usecs = endUsec - startUsec;
  if (endUsec < startUsec) {
    secs -= 1;
    usecs += 1000000;
  }
  if (secs < 0) return "under 0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3d.%06d", static_cast<int>(secs), static_cast<int>(usecs));
  return buf;
}

std::uint32_t ReturnResponseToCltProcess(DBCHANNELPARAM* ch, std::uint32_t code,
                                         const std::string& errorText) {
  if (ch == nullptr || ch->ps == nullptr) {
    xINFO(__FILE__, __LINE__, "ReturnResponseToCltProcess() lpChannelParam->ps is NULL\n");
    return QZ_DB_NO_SESSION;
  }
  std::string block = EncodeReturnBlock(code, errorText);
  return ch->ps->WriteData(block.data(), static_cast<std::uint32_t>(block.size()));
}

std::uint32_t CloseChannel(DBCHANNELPARAM* ch) {
  if (ch == nullptr) return 0;
  try {
    FreeChannelParam(ch);
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CloseChannel() = %d\n",
         QZ_DB_ADAPTER_EXCEPTION);
    return QZ_DB_ADAPTER_EXCEPTION;
  }
  return 0;
}

std::uint32_t RDB_unmount(DBCHANNELPARAM* ch, std::uint32_t index) {
  try {
    // An open transaction is committed; a failed commit is reported to the
    // client instead of a success it did not have.
    std::uint32_t rc = g_backend->CommitOnUnmount(index);
    ReturnResponseToCltProcess(ch, rc, rc ? g_backend->ErrorText(index) : std::string());
    return rc;
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in RDB_unmount() = %d\n",
         QZ_DB_ADAPTER_EXCEPTION);
    return QZ_DB_ADAPTER_EXCEPTION;
  }
}

void ExecCallBack(DBCHANNELPARAM* ch) {
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread, &attr, WorkerEntry, ch);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "pthread_create error(%d)...\n", rc);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    CloseChannel(ch);
  }
}

std::uint32_t BranchClientCommand(DBCHANNELPARAM* ch) {
  const std::string pipeName = PipeName();
  CDBChannelBackend* be = g_backend;
  if (ch == nullptr || be == nullptr) {
    CloseChannel(ch);
    return 0;
  }
  std::vector<std::uint32_t> indexes;
  std::vector<bool> unmounted;
  try {
    ch->fDebug = GetDebugFlag("_DEBUG_QZORAEXE") || GetDebugFlag("_DEBUG_QZDBO");
    ch->fDebug2 = GetDebugFlag("_DEBUG_QZORAMON");
    ch->hMyThread = pthread_self();
    ch->dwMyThreadId = ThreadId();
    const Stamp started = Stamp::Now();
    QZ_DBG_IF(ch->fDebug, "caller_t=%lu BranchClientCommand(%s) START\n",
              static_cast<unsigned long>(ch->ulCallerThreadID), pipeName.c_str());

    // The channel's endpoint: the client's FIFO pair, or the mount record
    // on the accepted connection.
    if (ch->ps->IsPipe()) {
      std::uint32_t rc = ch->ps->OpenPipeInClient(PIPEMODE_CLIENT, ch->szInputPipeName,
                                                  ch->szOutputPipeName, kPipePartnerWaitSeconds);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Cannot open inout pipe(%d)\n", static_cast<int>(rc));
        CloseChannel(ch);
        return 0;
      }
    } else {
      std::uint8_t mount[kDBMountSocketSize];
      std::uint32_t rc = ch->ps->ReadData(mount, sizeof mount);
      if (rc == 0 && ParseMessageCode(reinterpret_cast<char*>(mount)) != RDB_MOUNT) {
        rc = QZ_INVALID_VALUE;
      }
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Cannot read socket(%d)\n", static_cast<int>(rc));
        CloseChannel(ch);
        return 0;
      }
      std::memcpy(ch->szCommand, mount, 5);
      ch->szCommand[5] = '\0';
      DBMountRequest m = DecodeSocketMountRecord(mount + 5);
      ch->ulConnRequestCount = m.ulSessionCount;
      ch->ulSpareConnCount = m.ulSpareCount;
      ch->ulCallerThreadID = m.ulCallerThreadID;
      ch->ulProcID = m.ulLogProcID;
    }

    char when[64] = {0};
    GetCurrentDateTimeEx(when);
    std::snprintf(ch->szExecuteDTime, sizeof ch->szExecuteDTime, "%.23s", when);
    QZ_DBG_IF(ch->fDebug, "caller_t=%lu %s Before get conn: requested conn=%d, spare conn=%d\n",
              static_cast<unsigned long>(ch->ulCallerThreadID), ch->szExecuteDTime,
              static_cast<int>(ch->ulConnRequestCount), static_cast<int>(ch->ulSpareConnCount));

    // A mount of no sessions, or of more than the pool holds, is refused.
    std::uint32_t rc = 0;
    if (ch->ulConnRequestCount == 0) {
      rc = QZ_NULL_COUNT;
    } else if (ch->ulConnRequestCount > be->SessionCount() ||
               ch->ulConnRequestCount > kDBMaxSessions) {
      rc = QZ_DB_CANNOT_RESERVE_MORE_CONNECTION;
    } else {
      indexes.assign(ch->ulConnRequestCount, 0);
      rc = be->GetFreeConnection(ch, indexes.data());
    }
    Stamp last = Stamp::Now();
    Monitor(ch, "BEGIN-%lu-%lu-%lu-%s-%d-%d-%s\n", static_cast<unsigned long>(getpid()),
            static_cast<unsigned long>(ch->dwMyThreadId),
            static_cast<unsigned long>(ch->ulCallerThreadID), ch->szExecuteDTime,
            static_cast<int>(ch->ulConnRequestCount), static_cast<int>(ch->ulSpareConnCount),
            Elapsed(started, last).c_str());
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetFreeConnection Failed[%d]\n", static_cast<int>(rc));
      ReturnResponseToCltProcess(ch, rc);
      CloseChannel(ch);
      return 0;
    }
    unmounted.assign(indexes.size(), false);
    std::vector<Stamp> grantedAt(indexes.size(), last);
    std::string reply = EncodeMountReply(indexes);
    ch->ps->WriteData(reply.data(), static_cast<std::uint32_t>(reply.size()));
    if (indexes.size() == 2) {
      QZ_DBG_IF(ch->fDebug,
                "caller_t=%lu RDB_MOUNT:RequestCnt = %d, Indexes = [%d][%d], CurThreadCnt = %d\n",
                static_cast<unsigned long>(ch->ulCallerThreadID), 2, static_cast<int>(indexes[0]),
                static_cast<int>(indexes[1]), static_cast<int>(be->CurThreadCnt()));
    } else {
      QZ_DBG_IF(ch->fDebug,
                "caller_t=%lu RDB_MOUNT:RequestCnt = %d, Index = [%d], CurThreadCnt = %d\n",
                static_cast<unsigned long>(ch->ulCallerThreadID), static_cast<int>(indexes.size()),
                static_cast<int>(indexes[0]), static_cast<int>(be->CurThreadCnt()));
    }
    for (std::size_t i = 0; i < indexes.size() && (i == 0 || indexes.size() == 2); ++i) {
      Monitor(ch, "CON-%lu-%lu-%lu-%s-%d-%d-%d-%s\n", static_cast<unsigned long>(getpid()),
              static_cast<unsigned long>(ch->dwMyThreadId),
              static_cast<unsigned long>(ch->ulCallerThreadID), ch->szExecuteDTime,
              static_cast<int>(ch->ulConnRequestCount), static_cast<int>(indexes[i]),
              static_cast<int>(be->CurThreadCnt()), Elapsed(last, Stamp::Now()).c_str());
    }

    std::uint32_t ulCompletedConnectionCount = 0;
    for (;;) {
      char frame[kDBFrameSize];
      std::uint32_t readRc = ch->ps->ReadData(frame, 5);
      if (readRc == 0) readRc = ch->ps->ReadData(frame + 5, 4);
      if (readRc != 0) {
        // Abnormal end: the client closed its end or a read failed.
        xERR(__FILE__, __LINE__, "caller_t=%lu FIFO Read Failed[%d]\n",
             static_cast<unsigned long>(ch->ulCallerThreadID), static_cast<int>(readRc));
        be->PrintSessionsInUse();
        for (std::size_t i = 0; i < indexes.size(); ++i) {
          if (unmounted[i]) continue;
          be->ProcessAbnormalCompletion(indexes[i]);
          be->ReleaseConnection(ch, indexes[i]);
        }
        break;
      }
      std::memcpy(ch->szCommand, frame, 5);
      ch->szCommand[5] = '\0';
      std::uint32_t code = ParseMessageCode(frame);
      std::uint32_t index;
      std::memcpy(&index, frame + 5, 4);
      const Stamp msgStart = Stamp::Now();
      Monitor(ch, "BPM-%d-%d-%s\n", static_cast<int>(getpid()), static_cast<int>(index),
              Elapsed(last, msgStart).c_str());

      // The session must still belong to this channel.
      std::size_t pos = indexes.size();
      for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (indexes[i] == index && !unmounted[i]) pos = i;
      }
      if (index >= be->SessionCount() || pos == indexes.size() ||
          !be->IsOwnedBy(index, ch->dwMyThreadId)) {
        ReturnResponseToCltProcess(ch, QZ_DB_SESSION_NOT_ALLOCATED);
        xERR(__FILE__, __LINE__,
             "Timed out? DB session [%d] is not allocated to caller thread [%lu] any more.\n",
             static_cast<int>(index), static_cast<unsigned long>(ch->ulCallerThreadID));
        break;
      }

      be->BeginMessage(index);
      const char* name = DBChannelCodeName(code);
      if (code == RDB_UNMOUNT) {
        QZ_DBG_IF(ch->fDebug, "caller_t=%lu %s:[%d] START\n",
                  static_cast<unsigned long>(ch->ulCallerThreadID), name, static_cast<int>(index));
        ++ulCompletedConnectionCount;
        RDB_unmount(ch, index);
        be->ReleaseConnection(ch, index);
        unmounted[pos] = true;
        last = Stamp::Now();
        QZ_DBG_IF(ch->fDebug, "caller_t=%lu %s:[%d] END Elapsed Time => %s sec.\n",
                  static_cast<unsigned long>(ch->ulCallerThreadID), name, static_cast<int>(index),
                  Elapsed(msgStart, last).c_str());
        Monitor(ch, "FRE-%lu-%lu-%lu-%s-%d-%d-%d-%s\n", static_cast<unsigned long>(getpid()),
                static_cast<unsigned long>(ch->dwMyThreadId),
                static_cast<unsigned long>(ch->ulCallerThreadID), ch->szExecuteDTime,
                static_cast<int>(ch->ulConnRequestCount), static_cast<int>(index),
                static_cast<int>(be->CurThreadCnt()), Elapsed(grantedAt[pos], last).c_str());
        if (ulCompletedConnectionCount == ch->ulConnRequestCount) {
          Monitor(ch, "END-%lu-%lu-%lu-%s\n", static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long>(ch->dwMyThreadId),
                  static_cast<unsigned long>(ch->ulCallerThreadID), Elapsed(started, last).c_str());
          break;
        }
        continue;
      }

      if (*name == '\0' || code == RDB_MOUNT) {
        xERR(__FILE__, __LINE__, "caller_t=%lu %s I cannot understand this message [%d]\n",
             static_cast<unsigned long>(ch->ulCallerThreadID), ch->szExecuteDTime,
             static_cast<int>(code));
      } else {
        QZ_DBG_IF(ch->fDebug, "caller_t=%lu %s:[%d] START\n",
                  static_cast<unsigned long>(ch->ulCallerThreadID), name, static_cast<int>(index));
        be->Dispatch(code, ch, index);
        last = Stamp::Now();
        QZ_DBG_IF(ch->fDebug, "caller_t=%lu %s:[%d] END Elapsed Time => %s sec.\n",
                  static_cast<unsigned long>(ch->ulCallerThreadID), name, static_cast<int>(index),
                  Elapsed(msgStart, last).c_str());
        Monitor(ch, "EXE-%lu-%lu-%lu-%s-%d-%s-%s\n", static_cast<unsigned long>(getpid()),
                static_cast<unsigned long>(ch->dwMyThreadId),
                static_cast<unsigned long>(ch->ulCallerThreadID), ch->szExecuteDTime,
                static_cast<int>(index), Elapsed(msgStart, last).c_str(), MonitorTag(code));
      }
      be->EndMessage(ch, index);
    }
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception in BranchClientCommand(%s)\n", pipeName.c_str());
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in BranchClientCommand(%s)\n", pipeName.c_str());
  }
  QZ_DBG_IF(ch->fDebug, "caller_t=%lu BranchClientCommand(%s) END\n",
            static_cast<unsigned long>(ch->ulCallerThreadID), pipeName.c_str());
  CloseChannel(ch);
  return 0;
}
