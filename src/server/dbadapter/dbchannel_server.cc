#include "server/dbadapter/dbchannel_server.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/support/qzlog.h"

// Debug lines are written only while the module's switch is on.
#define QZ_DBG_IF(on, ...)                            \
  do {                                                \
    if (on) xDBG(1, __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// Monitor lines of a channel (switch "_DEBUG_QZORAMON"): the switch is tested
// before the line's values (process id, elapsed times) are taken.
#define QZ_MONITOR(ch, ...)                \
  do {                                     \
    if ((ch)->fDebug2) Monitor(__VA_ARGS__); \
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

void Monitor(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Monitor(const char* format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

void SetDBChannelBackend(CDBChannelBackend* backend) { g_backend = backend; }
CDBChannelBackend* GetDBChannelBackend() { return g_backend; }

void SetDBChannelPipeName(const char* name) {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  std::snprintf(g_szPipeName, sizeof g_szPipeName, "%s", name ? name : "");
}

std::string ElapsedTimeText(long startSec, long startUsec, long endSec, long endUsec) {
  struct timeval start{startSec, startUsec};
  struct timeval end{endSec, endUsec};
  char buf[32];
  return GetElapsedTimeText(start, end, buf);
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

namespace {

// The sessions a channel mounted, in the order granted, and which of them it
// has unmounted. However the channel ends (its last unmount, a session it
// does not own, a failed read, a failure inside the worker), the sessions it
// still holds are rolled back and go back to the pool at once: they are not
// left to the busy-session watcher.
class MountedSessions {
 public:
  MountedSessions(CDBChannelBackend* be, DBCHANNELPARAM* ch) : be_(be), ch_(ch) {}
  ~MountedSessions() { ReturnAll(); }
  MountedSessions(const MountedSessions&) = delete;
  MountedSessions& operator=(const MountedSessions&) = delete;

  void Granted(const std::vector<std::uint32_t>& indexes, const Stamp& when) {
    indexes_ = indexes;
    unmounted_.assign(indexes.size(), false);
    grantedAt_.assign(indexes.size(), when);
  }
  // Position of a session the channel still holds; npos when it holds none
  // with this index.
  std::size_t Find(std::uint32_t index) const {
    std::size_t pos = npos;
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i] == index && !unmounted_[i]) pos = i;
    }
    return pos;
  }
  const Stamp& GrantedAt(std::size_t pos) const { return grantedAt_[pos]; }
  void Unmounted(std::size_t pos) { unmounted_[pos] = true; }

  // Rolls back and returns every session not unmounted yet. A session the
  // watcher took away meanwhile is left alone (the backend checks the owner).
  void ReturnAll() noexcept {
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      if (unmounted_[i]) continue;
      unmounted_[i] = true;
      try {
        be_->ProcessAbnormalCompletion(indexes_[i]);
        be_->ReleaseConnection(ch_, indexes_[i]);
      } catch (...) {
        xERR(__FILE__, __LINE__, "Unhandled exception while returning DB session [%d]\n",
             static_cast<int>(indexes_[i]));
      }
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  CDBChannelBackend* be_;
  DBCHANNELPARAM* ch_;
  std::vector<std::uint32_t> indexes_;
  std::vector<bool> unmounted_;
  std::vector<Stamp> grantedAt_;
};

// A message being worked on: the session is marked busy from the ownership
// check to EndMessage, also when the handler fails with an exception.
class MessageCall {
 public:
  MessageCall(CDBChannelBackend* be, DBCHANNELPARAM* ch, std::uint32_t index) : be_(be), ch_(ch), index_(index) {}
  ~MessageCall() {
    if (!open_) return;
    try {
      be_->EndMessage(ch_, index_);
    } catch (...) {
    }
  }
  MessageCall(const MessageCall&) = delete;
  MessageCall& operator=(const MessageCall&) = delete;
  void End() {
    open_ = false;
    be_->EndMessage(ch_, index_);
  }
  // The unmount's release ends the call itself.
  void EndedByRelease() { open_ = false; }

 private:
  CDBChannelBackend* be_;
  DBCHANNELPARAM* ch_;
  std::uint32_t index_;
  bool open_ = true;
};

// A hand-over worker whose channel is ending counts itself as waiting
// before its last answer reaches the client, so that the client's next
// channel, mounted as soon as that answer arrives, is queued for it rather
// than given a new thread (defined below).
void ReserveWaitingWorker();

// One channel from the endpoint to its end. The caller closes the channel
// after Serve() returns, once every session is back.
class ChannelWorker {
 public:
  ChannelWorker(DBCHANNELPARAM* ch, CDBChannelBackend* be, std::string pipeName)
      : ch_(ch), be_(be), pipeName_(std::move(pipeName)), sessions_(be, ch) {}

  void Serve() {
    Identify();
    if (!OpenEndpoint()) return;
    if (!Mount()) return;
    while (ServeOneMessage()) {
    }
  }

 private:
  // Step 1: debug switches and the worker's own identity, which becomes the
  // owner of the channel's sessions.
  void Identify() {
    ch_->fDebug = GetDebugFlag("_DEBUG_QZORAEXE") || GetDebugFlag("_DEBUG_QZDBO");
    ch_->fDebug2 = GetDebugFlag("_DEBUG_QZORAMON");
    ch_->hMyThread = pthread_self();
    ch_->dwMyThreadId = ThreadId();
    started_ = Stamp::Now();
    QZ_DBG_IF(ch_->fDebug, "caller_t=%lu BranchClientCommand(%s) START\n",
              static_cast<unsigned long>(ch_->ulCallerThreadID), pipeName_.c_str());
  }

  // Step 2: the channel's endpoint: the client's FIFO pair, or the mount
  // record on the accepted connection. False: the channel ends unanswered.
  bool OpenEndpoint() {
    if (ch_->ps->IsPipe()) {
      std::uint32_t rc = ch_->ps->OpenPipeInClient(PIPEMODE_CLIENT, ch_->szInputPipeName,
                                                   ch_->szOutputPipeName, kPipePartnerWaitSeconds);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Cannot open inout pipe(%d)\n", static_cast<int>(rc));
        return false;
      }
      return true;
    }
    std::uint8_t mount[kDBMountSocketSize];
    std::uint32_t rc = ch_->ps->ReadData(mount, sizeof mount);
    if (rc == 0 && ParseMessageCode(reinterpret_cast<char*>(mount)) != RDB_MOUNT) {
      rc = QZ_INVALID_VALUE;
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Cannot read socket(%d)\n", static_cast<int>(rc));
      return false;
    }
    std::memcpy(ch_->szCommand, mount, 5);
    ch_->szCommand[5] = '\0';
    DBMountRequest m = DecodeSocketMountRecord(mount + 5);
    ch_->ulConnRequestCount = m.ulSessionCount;
    ch_->ulSpareConnCount = m.ulSpareCount;
    ch_->ulCallerThreadID = m.ulCallerThreadID;
    ch_->ulProcID = m.ulLogProcID;
    return true;
  }

  // Steps 3 to 5: the sessions from the pool and the mount reply. False:
  // the pool refused and the refusal was answered.
  bool Mount() {
    char when[64] = {0};
    GetCurrentDateTimeEx(when);
    std::snprintf(ch_->szExecuteDTime, sizeof ch_->szExecuteDTime, "%.23s", when);
    QZ_DBG_IF(ch_->fDebug, "caller_t=%lu %s Before get conn: requested conn=%d, spare conn=%d\n",
              static_cast<unsigned long>(ch_->ulCallerThreadID), ch_->szExecuteDTime,
              static_cast<int>(ch_->ulConnRequestCount), static_cast<int>(ch_->ulSpareConnCount));

    // A mount of no sessions, or of more than the pool holds, is refused.
    std::vector<std::uint32_t> indexes;
    std::uint32_t rc = 0;
    if (ch_->ulConnRequestCount == 0) {
      rc = QZ_NULL_COUNT;
    } else if (ch_->ulConnRequestCount > be_->SessionCount() || ch_->ulConnRequestCount > kDBMaxSessions) {
      rc = QZ_DB_CANNOT_RESERVE_MORE_CONNECTION;
    } else {
      indexes.assign(ch_->ulConnRequestCount, 0);
      rc = be_->GetFreeConnection(ch_, indexes.data());
    }
    last_ = Stamp::Now();
    QZ_MONITOR(ch_, "BEGIN-%lu-%lu-%lu-%s-%d-%d-%s\n", static_cast<unsigned long>(getpid()),
            static_cast<unsigned long>(ch_->dwMyThreadId), static_cast<unsigned long>(ch_->ulCallerThreadID),
            ch_->szExecuteDTime, static_cast<int>(ch_->ulConnRequestCount),
            static_cast<int>(ch_->ulSpareConnCount), Elapsed(started_, last_).c_str());
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetFreeConnection Failed[%d]\n", static_cast<int>(rc));
      ReturnResponseToCltProcess(ch_, rc);
      return false;
    }
    sessions_.Granted(indexes, last_);
    std::string reply = EncodeMountReply(indexes);
    ch_->ps->WriteData(reply.data(), static_cast<std::uint32_t>(reply.size()));
    if (indexes.size() == 2) {
      QZ_DBG_IF(ch_->fDebug, "caller_t=%lu RDB_MOUNT:RequestCnt = %d, Indexes = [%d][%d], CurThreadCnt = %d\n",
                static_cast<unsigned long>(ch_->ulCallerThreadID), 2, static_cast<int>(indexes[0]),
                static_cast<int>(indexes[1]), static_cast<int>(be_->CurThreadCnt()));
    } else {
      QZ_DBG_IF(ch_->fDebug, "caller_t=%lu RDB_MOUNT:RequestCnt = %d, Index = [%d], CurThreadCnt = %d\n",
                static_cast<unsigned long>(ch_->ulCallerThreadID), static_cast<int>(indexes.size()),
                static_cast<int>(indexes[0]), static_cast<int>(be_->CurThreadCnt()));
    }
    for (std::size_t i = 0; i < indexes.size() && (i == 0 || indexes.size() == 2); ++i) {
      QZ_MONITOR(ch_, "CON-%lu-%lu-%lu-%s-%d-%d-%d-%s\n", static_cast<unsigned long>(getpid()),
              static_cast<unsigned long>(ch_->dwMyThreadId), static_cast<unsigned long>(ch_->ulCallerThreadID),
              ch_->szExecuteDTime, static_cast<int>(ch_->ulConnRequestCount), static_cast<int>(indexes[i]),
              static_cast<int>(be_->CurThreadCnt()), Elapsed(last_, Stamp::Now()).c_str());
    }
    return true;
  }

  // Steps 6 to 12: one message. False when the channel ends.
  bool ServeOneMessage() {
    // Steps 6 and 7: the message code and the session index.
    char frame[kDBFrameSize];
    std::uint32_t readRc = ch_->ps->ReadData(frame, 5);
    if (readRc == 0) readRc = ch_->ps->ReadData(frame + 5, 4);
    if (readRc != 0) {
      EndAbnormally(readRc);
      return false;
    }
    std::memcpy(ch_->szCommand, frame, 5);
    ch_->szCommand[5] = '\0';
    const std::uint32_t code = ParseMessageCode(frame);
    const std::uint32_t index = QZGetHost32(frame + 5);
    msgStart_ = Stamp::Now();
    QZ_MONITOR(ch_, "BPM-%d-%d-%s\n", static_cast<int>(getpid()), static_cast<int>(index),
            Elapsed(last_, msgStart_).c_str());

    // Step 8: the session must still belong to this channel.
    const std::size_t pos = sessions_.Find(index);
    if (index >= be_->SessionCount() || pos == MountedSessions::npos || !be_->IsOwnedBy(index, ch_->dwMyThreadId)) {
      RefuseForeignSession(index);
      return false;
    }

    // Step 9: the handler of the message.
    MessageCall call(be_, ch_, index);
    be_->BeginMessage(index);
    if (code == RDB_UNMOUNT) return Unmount(index, pos, call);
    const std::uint32_t rc = RunHandler(code, index);
    // Step 11: a session that lost its connection is recovered before the
    // next message.
    call.End();
    // A payload left unread (a length above its bound) would be read as
    // messages: the channel ends, its sessions rolled back and returned.
    if (rc == QZ_TOO_LARGE_PACKET) {
      xERR(__FILE__, __LINE__, "caller_t=%lu message [%d] above its bounds: the channel is closed\n",
           static_cast<unsigned long>(ch_->ulCallerThreadID), static_cast<int>(code));
      return false;
    }
    return true;
  }

  // Step 8, refused: the client named a session this channel does not hold
  // (the watcher took it, or the index is foreign). The channel ends, and
  // its other sessions go back to the pool before the refusal is answered,
  // so that the client's next mount finds them.
  void RefuseForeignSession(std::uint32_t index) {
    sessions_.ReturnAll();
    ReturnResponseToCltProcess(ch_, QZ_DB_SESSION_NOT_ALLOCATED);
    xERR(__FILE__, __LINE__, "Timed out? DB session [%d] is not allocated to caller thread [%lu] any more.\n",
         static_cast<int>(index), static_cast<unsigned long>(ch_->ulCallerThreadID));
  }

  // Steps 10 and 12: the unmount commits, answers and releases the session;
  // the channel ends after the unmount of its last session.
  bool Unmount(std::uint32_t index, std::size_t pos, MessageCall& call) {
    const char* name = DBChannelCodeName(RDB_UNMOUNT);
    DebugStart(name, index);
    ++ulCompletedConnectionCount_;
    if (ulCompletedConnectionCount_ == ch_->ulConnRequestCount) ReserveWaitingWorker();
    RDB_unmount(ch_, index);
    call.EndedByRelease();
    sessions_.Unmounted(pos);
    be_->ReleaseConnection(ch_, index);
    last_ = Stamp::Now();
    DebugEnd(name, index);
    QZ_MONITOR(ch_, "FRE-%lu-%lu-%lu-%s-%d-%d-%d-%s\n", static_cast<unsigned long>(getpid()),
            static_cast<unsigned long>(ch_->dwMyThreadId), static_cast<unsigned long>(ch_->ulCallerThreadID),
            ch_->szExecuteDTime, static_cast<int>(ch_->ulConnRequestCount), static_cast<int>(index),
            static_cast<int>(be_->CurThreadCnt()), Elapsed(sessions_.GrantedAt(pos), last_).c_str());
    if (ulCompletedConnectionCount_ != ch_->ulConnRequestCount) return true;
    QZ_MONITOR(ch_, "END-%lu-%lu-%lu-%s\n", static_cast<unsigned long>(getpid()),
            static_cast<unsigned long>(ch_->dwMyThreadId), static_cast<unsigned long>(ch_->ulCallerThreadID),
            Elapsed(started_, last_).c_str());
    return false;
  }

  // The debug lines that open and close the work on one message.
  void DebugStart(const char* name, std::uint32_t index) const {
    QZ_DBG_IF(ch_->fDebug, "caller_t=%lu %s:[%d] START\n", static_cast<unsigned long>(ch_->ulCallerThreadID), name,
              static_cast<int>(index));
  }
  void DebugEnd(const char* name, std::uint32_t index) const {
    QZ_DBG_IF(ch_->fDebug, "caller_t=%lu %s:[%d] END Elapsed Time => %s sec.\n",
              static_cast<unsigned long>(ch_->ulCallerThreadID), name, static_cast<int>(index),
              Elapsed(msgStart_, last_).c_str());
  }

  // Step 9 for every other message: a code the adapter does not know is
  // logged and skipped. The handler's code.
  std::uint32_t RunHandler(std::uint32_t code, std::uint32_t index) {
    const char* name = DBChannelCodeName(code);
    if (*name == '\0' || code == RDB_MOUNT) {
      xERR(__FILE__, __LINE__, "caller_t=%lu %s I cannot understand this message [%d]\n",
           static_cast<unsigned long>(ch_->ulCallerThreadID), ch_->szExecuteDTime, static_cast<int>(code));
      return 0;
    }
    DebugStart(name, index);
    const std::uint32_t rc = be_->Dispatch(code, ch_, index);
    last_ = Stamp::Now();
    DebugEnd(name, index);
    QZ_MONITOR(ch_, "EXE-%lu-%lu-%lu-%s-%d-%s-%s\n", static_cast<unsigned long>(getpid()),
            static_cast<unsigned long>(ch_->dwMyThreadId), static_cast<unsigned long>(ch_->ulCallerThreadID),
            ch_->szExecuteDTime, static_cast<int>(index), Elapsed(msgStart_, last_).c_str(), MonitorTag(code));
    return rc;
  }

  // Abnormal end: the client closed its end or a read failed. The sessions
  // in use are logged, and this channel's are rolled back and returned.
  void EndAbnormally(std::uint32_t readRc) {
    xERR(__FILE__, __LINE__, "caller_t=%lu FIFO Read Failed[%d]\n", static_cast<unsigned long>(ch_->ulCallerThreadID),
         static_cast<int>(readRc));
    be_->PrintSessionsInUse();
    sessions_.ReturnAll();
  }

  DBCHANNELPARAM* ch_;
  CDBChannelBackend* be_;
  const std::string pipeName_;
  MountedSessions sessions_;
  Stamp started_;
  Stamp last_;
  Stamp msgStart_;
  std::uint32_t ulCompletedConnectionCount_ = 0;
};

// Channels handed to waiting workers. It lives to the end of the process:
// waiting workers are detached and may still wait at exit.
struct WorkerHandOver {
  std::mutex m;
  std::condition_variable cv;
  std::deque<DBCHANNELPARAM*> channels;
  std::uint32_t idle = 0;  // workers waiting; never fewer than channels queued
  std::uint32_t serving = 0;  // workers inside a channel
  std::atomic<std::uint64_t> started{0};
};

WorkerHandOver& HandOver() {
  static WorkerHandOver* h = new WorkerHandOver;
  return *h;
}

// Set on the threads WorkerEntry runs; t_reserved once such a thread has
// counted itself waiting ahead of the end of its channel.
thread_local bool t_handOverWorker = false;
thread_local bool t_reserved = false;

void* WorkerEntry(void* arg) {
  WorkerHandOver& h = HandOver();
  t_handOverWorker = true;
  auto* ch = static_cast<DBCHANNELPARAM*>(arg);
  while (ch != nullptr) {
    // Every session of the channel is back in the pool when this returns,
    // so the next channel of this thread starts with none of its own.
    BranchClientCommand(ch);
    ch = nullptr;
    std::unique_lock<std::mutex> lock(h.m);
    --h.serving;
    if (t_reserved) {
      // Counted as waiting already: a channel may be queued for it.
      t_reserved = false;
    } else {
      if (h.idle >= kDBChannelIdleWorkers) break;
      ++h.idle;
    }
    h.cv.wait_for(lock, std::chrono::seconds(kDBChannelWorkerIdleSeconds), [&] { return !h.channels.empty(); });
    --h.idle;
    if (!h.channels.empty()) {
      ch = h.channels.front();
      h.channels.pop_front();
      ++h.serving;
    }
  }
  return nullptr;
}

void ReserveWaitingWorker() {
  if (!t_handOverWorker || t_reserved) return;
  WorkerHandOver& h = HandOver();
  std::lock_guard<std::mutex> lock(h.m);
  if (h.idle >= kDBChannelIdleWorkers) return;
  ++h.idle;
  t_reserved = true;
}

}  // namespace

std::uint64_t DBChannelWorkersStarted() { return HandOver().started.load(); }

std::uint32_t DBChannelWorkersIdle() {
  WorkerHandOver& h = HandOver();
  std::lock_guard<std::mutex> lock(h.m);
  return h.idle - static_cast<std::uint32_t>(h.channels.size());
}

std::uint32_t DBChannelWorkersServing() {
  WorkerHandOver& h = HandOver();
  std::lock_guard<std::mutex> lock(h.m);
  return h.serving;
}

void ExecCallBack(DBCHANNELPARAM* ch) {
  WorkerHandOver& h = HandOver();
  {
    std::lock_guard<std::mutex> lock(h.m);
    // A waiting worker that times out leaves only when nothing is queued,
    // so each queued channel has a worker that takes it.
    if (h.idle > h.channels.size()) {
      h.channels.push_back(ch);
      h.cv.notify_one();
      return;
    }
    // Counted from here: the new worker serves this channel first.
    ++h.serving;
  }
  h.started.fetch_add(1);
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread, &attr, WorkerEntry, ch);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "pthread_create error(%d)...\n", rc);
    {
      std::lock_guard<std::mutex> lock(h.m);
      --h.serving;
    }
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
  try {
    // The worker (and with it the channel's sessions) is gone before the
    // channel is closed, whichever way it ended.
    ChannelWorker(ch, be, pipeName).Serve();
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
