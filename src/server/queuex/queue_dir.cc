// The directory modes: queue files of the priority directories, run through
// DoProcCommand.
//
// A worker takes a file by renaming it into the directory's "error"
// sub-directory (one rename, so of two executors on one queue only one
// takes it), having first written beside it the running mark "<name>.run"
// naming the process ("<pid> <tries> <host>"): a file in "error" that is
// being run always has its mark, also when the worker dies right after the
// rename. Takes and recoveries of one directory are one at a time across
// the processes of the host (a lock on the "error" directory, which the
// system frees when its holder dies), so a mark is never written over by a
// taker that then loses the rename. The engine service deletes the file
// when its work has committed; a failed file stays in "error" with its
// queue-error-log row and without a mark. A mark whose process no longer
// runs tells a file whose run was interrupted: the next worker process puts
// it back (RecoverInterruptedFiles), at most [Queue] LocalQueueMaxTries
// times; a file whose failure was logged before the worker died stays as
// the failure it is. An entry of the priority directory that is not a
// regular file (a FIFO, a link) is never opened for reading: it is set
// aside into "error" with ".werr" appended and an error line.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/coreservice/queue_service.h"
#include "server/query/queue_errlog.h"
#include "server/queuex/queuex_internal.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/stop_point.h"

namespace qzqueuex {

namespace {

// The plain files of the directory, at most max. pause: the lister's own
// two-second pause on an empty directory (the caller waits otherwise).
std::vector<std::string> ListNames(const std::string& dir, ULONG max, bool pause = true) {
  char* block = nullptr;
  unsigned long count = 0;
  std::vector<std::string> out;
  const std::uint32_t rc = pause ? ReadDirFileN(dir.c_str(), &block, &count, max)
                                 : ReadDirFileNNoPause(dir.c_str(), &block, &count, max);
  if (rc != 0) return out;
  for (unsigned long i = 0; i < count; ++i) {
    const char* slot = block + i * QZ_NAME_SLOT;
    out.emplace_back(slot, strnlen(slot, QZ_NAME_SLOT));
  }
  VyFree(block);
  return out;
}

struct RunMark {
  ULONG pid = 0;
  ULONG tries = 0;
  std::string host;
};

std::string MarkPath(const std::string& dir, const std::string& name) { return dir + "/error/" + name + ".run"; }

bool ReadMark(const std::string& path, RunMark* mark) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char host[256] = "";
  unsigned long pid = 0, tries = 0;
  const int n = std::fscanf(f, "%lu %lu %255s", &pid, &tries, host);
  std::fclose(f);
  if (n < 2) return false;
  mark->pid = pid;
  mark->tries = tries;
  mark->host = host;
  return true;
}

// Replaces the mark whole (a reader sees the old or the new text).
bool WriteMark(const std::string& path, const RunMark& mark) {
  const std::string tmp = path + ".tmp" + std::to_string(Ctx().pid);
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fprintf(f, "%lu %lu %s\n", static_cast<unsigned long>(mark.pid),
                                    static_cast<unsigned long>(mark.tries), mark.host.c_str()) > 0;
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The reference id of a queue file's name: the text after the fourth '_'
// from the second character on, up to the next '_' (0 when there is none).
ULONG ReferenceID(const std::string& name) {
  std::size_t at = 1;
  for (int i = 0; i < 4 && at != std::string::npos; ++i) {
    at = name.find('_', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at > name.size()) return 0;
  return static_cast<ULONG>(std::strtoul(name.substr(at, name.find('_', at) - at).c_str(), nullptr, 10));
}

// The reference id of a queue file's name into the slot's definition id
// (96103) or process id (96162); a start (96116) fills neither.
void ReferenceIDs(const std::string& name, ULONG* procID, ULONG* procDefID) {
  *procID = 0;
  *procDefID = 0;
  const ULONG id = ReferenceID(name);
  if (name.find("96103.") != std::string::npos) {
    *procDefID = id;
  } else if (name.find("96162.") != std::string::npos) {
    *procID = id;
  }
}

ULONG CommandOfName(const std::string& name) {
  const std::size_t dot = name.rfind(".qdf");
  if (dot == std::string::npos || dot < 5) return 0;
  return static_cast<ULONG>(std::strtoul(name.substr(dot - 5, 5).c_str(), nullptr, 10));
}

void MakeErrorDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir + "/error", ec);
}

// The lock of one priority's takes and recoveries across the processes of
// the host: flock on the "error" directory, held while the object lives.
class CTakeLock {
 public:
  explicit CTakeLock(const std::string& dir) {
    const std::string errorDir = dir + "/error";
    m_fd = ::open(errorDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0 && errno == ENOENT) {
      // The priority directory may have appeared (with its first file)
      // after this process made its "error" directory.
      MakeErrorDir(dir);
      m_fd = ::open(errorDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_fd < 0) return;
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~CTakeLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CTakeLock(const CTakeLock&) = delete;
  CTakeLock& operator=(const CTakeLock&) = delete;

 private:
  int m_fd = -1;
};

// Sets aside an entry of the priority directory that is not a regular
// file: it can never be a queued job, and reading it could block the
// priority (a FIFO without a writer).
void SetAside(const std::string& dir, const std::string& name) {
  const std::string source = dir + "/" + name;
  const std::string target = dir + "/error/" + name + ".werr";
  const int moved = std::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  xERR(__FILE__, __LINE__, "Queue file [%s] is not a regular file; it is set aside as [%s] = %d\n", source.c_str(),
       moved == 0 ? target.c_str() : "(not moved)", QZ_INVALID_VALUE);
}

// Takes the file: an entry that is not a regular file is set aside; a file
// still being written is left (or, an hour old, moved aside as ".werr" by
// MoveQueueFileToErrorDir); else its running mark is written and it is
// renamed into "error". False when it is not this process's to run.
// writing: when not null, a file still being written and younger than the
// writer's grace is left at once and *writing set (the caller waits for
// the writer in its own way), instead of the move's half-second pause.
bool TakeFile(const std::string& dir, const std::string& name, bool* writing = nullptr) {
  const std::string source = dir + "/" + name;
  CTakeLock lock(dir);
  // Opened without waiting and without following a link, so that no kind
  // of entry can hold the worker.
  const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) SetAside(dir, name);
    return false;
  }
  struct stat st {};
  unsigned char first = 0;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool read = regular && ::read(fd, &first, 1) == 1;
  ::close(fd);
  if (!regular) {
    SetAside(dir, name);
    return false;
  }
  if (!read) return false;
  if (first == 'F') {
    if (writing != nullptr && std::time(nullptr) - st.st_mtime <= kQueueWriterGrace) {
      *writing = true;
      return false;
    }
    MoveQueueFileToErrorDir(source.c_str());
    return false;
  }
  const std::string markPath = MarkPath(dir, name);
  RunMark before;
  const bool hadMark = ReadMark(markPath, &before);
  RunMark mark = before;
  mark.pid = Ctx().pid;
  mark.tries = before.tries + 1;
  mark.host = Ctx().host;
  if (!WriteMark(markPath, mark)) return false;
  // A test build can end the process here: marked, not yet taken.
  QZStopPoint("queue_marked");
  const std::string target = dir + "/error/" + name;
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    if (hadMark) {
      WriteMark(markPath, before);
    } else {
      ::unlink(markPath.c_str());
    }
    return false;
  }
  // A test build can end the process here: taken, not yet run.
  QZStopPoint("queue_taken");
  return true;
}

// Runs a taken file and removes its mark.
void RunTakenFile(const std::string& dir, const std::string& name) {
  auto* job = static_cast<QUEUECOM_STR*>(VyMalloc(sizeof(QUEUECOM_STR)));
  const std::string path = dir + "/error/" + name;
  if (job == nullptr) {
    xERR(__FILE__, __LINE__, "%s(%d) Insufficient Memory\n", __FILE__, __LINE__);
    return;
  }
  std::memset(job, 0, sizeof *job);
  std::snprintf(job->szFileName, sizeof job->szFileName, "%s", path.c_str());
  job->MyServerInfo = Ctx().me;
  if (Debug()) xDBG(1, __FILE__, __LINE__, "Process a dump file[%s]...\n", path.c_str());
  StopBeforeJob();
  NoteJobInLiveLog(path.c_str());
  DoProcCommand(job);
  // A test build can end the process here: the job ran (its work or its
  // failure committed), its mark not yet gone.
  QZStopPoint("queue_ran");
  ::unlink(MarkPath(dir, name).c_str());
}

std::string NowText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

const char* Description(ULONG command) {
  switch (command) {
    case QZ_ENG_ASYNC_CREATE_INSTANCE: return "Error in CreateInstance()";
    case QZ_ENG_ASYNC_START_INSTANCE: return "Error in StartInstance()";
    default: return "Error in CompleteWitem()";
  }
}

// ---- classic: a batch of workers per listing ----

class CQueueProc {
 public:
  CQueueProc(ULONG priority, std::string dir) : m_priority(priority), m_dir(std::move(dir)) {}

  void Run(std::vector<std::string> names) {
    m_names = std::move(names);
    m_next = 0;
    if (m_names.empty()) return;
    const ULONG threads = Slots().At(m_priority).ulThreadCnt;
    const std::size_t batch = std::min<std::size_t>(m_names.size(), threads);
    if (Debug()) xDBG(1, __FILE__, __LINE__, "File Count => [%d]\n", static_cast<int>(m_names.size()));
    IncreaseThreadCount();
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < batch; ++i) workers.emplace_back([this, i] { ProcQueue(static_cast<ULONG>(i)); });
    for (std::thread& t : workers) t.join();
    DecreaseThreadCount();
  }

 private:
  void ProcQueue(ULONG slot) {
    for (;;) {
      std::string name;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_next >= m_names.size()) {
          if (Debug()) {
            xDBG(1, __FILE__, __LINE__, "There is no such file to process. ulCurrentIndex(%d) == ulFileCnt(%d)\n",
                 static_cast<int>(m_next), static_cast<int>(m_names.size()));
          }
          return;
        }
        name = m_names[m_next++];
      }
      WaitWhileHeld(m_priority, slot, false);
      ULONG procID = 0, defID = 0;
      ReferenceIDs(name, &procID, &defID);
      FillSlot(m_priority, slot, procID, defID);
      struct timeval start {}, end {};
      gettimeofday(&start, nullptr);
      if (TakeFile(m_dir, name)) RunTakenFile(m_dir, name);
      gettimeofday(&end, nullptr);
      if (Debug()) {
        xDBG(1, __FILE__, __LINE__, "End : ulThreadIndx = %lu\n", static_cast<unsigned long>(slot));
        xDBG(1, __FILE__, __LINE__, "Elapsed Time => %s sec.\n", Elapsed(start, end).c_str());
      }
      ClearSlot(m_priority, slot);
    }
  }

  ULONG m_priority;
  std::string m_dir;
  std::vector<std::string> m_names;
  std::size_t m_next = 0;
  std::mutex m_mutex;
};

void RunPriorityThread(ULONG priority) {
  const std::string dir = PriorityDir(priority);
  MakeErrorDir(dir);
  CQueueProc proc(priority, dir);
  // The directory's modification time to the nanosecond: files that came
  // within the second of the last listing are seen by the next cycle.
  struct timespec last {};
  int skipped = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (GetShutdownFlag()) continue;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && st.st_mtim.tv_sec == last.tv_sec && st.st_mtim.tv_nsec == last.tv_nsec &&
        skipped <= 19) {
      ++skipped;
      continue;
    }
    skipped = 0;
    last = st.st_mtim;
    for (ULONG i = 0; i < Slots().At(priority).ulThreadCnt; ++i) ClearSlot(priority, i);
    proc.Run(ListNames(dir, 1000));
  }
}

// ---- new mode: fixed workers sharing one list ----

// Wakes the refilling worker of an empty priority directory when a file
// arrives in it (written and closed, or renamed into it) instead of
// letting it sleep out the empty directory's pause: the wait ends at the
// pause's length at the latest, so the directory is listed no less often
// than without the watch, and a file arriving is listed at once. Without
// inotify the wait is the plain pause.
class CArrivalWatch {
 public:
  explicit CArrivalWatch(std::string dir) : m_dir(std::move(dir)) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  ~CArrivalWatch() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CArrivalWatch(const CArrivalWatch&) = delete;
  CArrivalWatch& operator=(const CArrivalWatch&) = delete;

  // Forgets the arrivals seen so far (before a listing, which sees them).
  void Drain() {
    Watch();
    if (m_fd < 0) return;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(m_fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        // The directory went (or was replaced): watch it again next time.
        if ((e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) m_wd = -1;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }

  // Waits until a file arrives or the time has passed.
  void Wait(std::chrono::milliseconds upTo) {
    Watch();
    if (m_fd < 0 || m_wd < 0) {
      std::this_thread::sleep_for(upTo);
      return;
    }
    struct pollfd p {};
    p.fd = m_fd;
    p.events = POLLIN;
    const auto end = std::chrono::steady_clock::now() + upTo;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r > 0 || (r < 0 && errno != EINTR)) return;
    }
  }

 private:
  void Watch() {
    if (m_fd < 0 || m_wd >= 0) return;
    m_wd = ::inotify_add_watch(m_fd, m_dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
  }

  std::string m_dir;
  int m_fd = -1;
  int m_wd = -1;
};

class CNewQueueProc {
 public:
  CNewQueueProc(ULONG priority, std::string dir) : m_priority(priority), m_dir(std::move(dir)), m_arrivals(m_dir) {}

  [[noreturn]] void ProcQueue(ULONG slot) {
    for (;;) {
      std::string name;
      bool taken = false;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_next >= m_names.size() && Debug()) {
          xDBG(1, __FILE__, __LINE__, "There is no such file to process. ulRemainFileCnt = 0\n");
        }
        while (m_next >= m_names.size()) {
          // No listing once a graceful shutdown was asked for.
          if (GetShutdownFlag()) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            continue;
          }
          m_arrivals.Drain();
          m_names = ListNames(m_dir, Ctx().settings.readBufSize, false);
          m_next = 0;
          // The empty directory's pause and the pause after it, ended by a
          // file's arrival.
          if (m_names.empty()) m_arrivals.Wait(std::chrono::milliseconds(2100));
        }
        name = m_names[m_next++];
        if (Debug()) xDBG(1, __FILE__, __LINE__, "My job index => %d\n", static_cast<int>(m_next - 1));
        // The hold is looked at before the file moves, so that a worker
        // process ended by the monitor leaves no file taken and not run.
        bool writing = false;
        if (Slots().At(m_priority).uwHoldFlag.load() == 0) taken = TakeFile(m_dir, name, &writing);
        // A file its writer has not finished: at most the half second the
        // move would pause, ended when a file is closed in the directory.
        if (writing) m_arrivals.Wait(std::chrono::milliseconds(500));
      }
      if (!taken) {
        WaitWhileHeld(m_priority, slot, true);
        if (Debug()) {
          xDBG(1, __FILE__, __LINE__,
               "%s, cs25735: Failed to move %s to intermediate directory (pX/error/). This will be tried next "
               "time.\n",
               "CNewQueueProc::ProcQueue()", name.c_str());
        }
        continue;
      }
      ULONG procID = 0, defID = 0;
      ReferenceIDs(name, &procID, &defID);
      FillSlot(m_priority, slot, procID, defID);
      struct timeval start {}, end {};
      gettimeofday(&start, nullptr);
      IncreaseThreadCount();
      RunTakenFile(m_dir, name);
      DecreaseThreadCount();
      gettimeofday(&end, nullptr);
      if (Debug()) {
        xDBG(1, __FILE__, __LINE__, "%s, cs25735: DoProcCommand(%s) = void. Elapsed Time = %s secs\n",
             "CNewQueueProc::ProcQueue()", name.c_str(), Elapsed(start, end).c_str());
      }
      ClearSlot(m_priority, slot);
    }
  }

 private:
  ULONG m_priority;
  std::string m_dir;
  std::vector<std::string> m_names;
  std::size_t m_next = 0;
  std::mutex m_mutex;
  CArrivalWatch m_arrivals;
};

void NewRunPriorityThread(ULONG priority) {
  const std::string dir = PriorityDir(priority);
  MakeErrorDir(dir);
  CNewQueueProc proc(priority, dir);
  std::vector<std::thread> workers;
  for (ULONG i = 0; i < Slots().At(priority).ulThreadCnt; ++i) workers.emplace_back([&proc, i] { proc.ProcQueue(i); });
  for (std::thread& t : workers) t.join();
}

}  // namespace

std::uint32_t RunDirectoryQueue(bool newMode) {
  std::vector<std::thread> priorities;
  for (ULONG p = 0; p < Slots().Count(); ++p) {
    priorities.emplace_back([p, newMode] {
      if (newMode) {
        NewRunPriorityThread(p);
      } else {
        RunPriorityThread(p);
      }
    });
  }
  for (std::thread& t : priorities) t.join();
  return 0;
}

std::uint32_t DoNewLocalQueueProcess() { return RunDirectoryQueue(true); }

void RecoverInterruptedFiles() {
  const Context& c = Ctx();
  for (ULONG p = 0; p < c.settings.priorityCount; ++p) {
    const std::string dir = PriorityDir(p);
    const std::string errorDir = dir + "/error";
    CTakeLock lock(dir);
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(errorDir, ec)) entries.push_back(e.path().filename());
    for (const std::string& entry : entries) {
      if (entry.size() <= 4 || entry.compare(entry.size() - 4, 4, ".run") != 0) continue;
      const std::string name = entry.substr(0, entry.size() - 4);
      const std::string markPath = errorDir + "/" + entry;
      RunMark mark;
      if (!ReadMark(markPath, &mark) || mark.host != c.host || (mark.pid != 0 && ClaimerRuns(mark.pid))) continue;
      const std::string file = errorDir + "/" + name;
      const std::string waiting = dir + "/" + name;
      if (::access(file.c_str(), F_OK) != 0) {
        if (::access(waiting.c_str(), F_OK) != 0) {
          // The work was done and the file went; only the mark was left.
          ::unlink(markPath.c_str());
        } else if (mark.pid != 0) {
          // Marked, but the worker died before the take: the try did not
          // happen.
          mark.pid = 0;
          mark.tries = mark.tries > 0 ? mark.tries - 1 : 0;
          WriteMark(markPath, mark);
        }
        continue;
      }
      // A file whose failure was logged before its worker died is that
      // failure: it stays in "error", not run and not logged again.
      bool failed = false;
      const std::uint32_t logged = QueueFileFailureLogged(file.c_str(), &failed);
      if (logged != 0) {
        xERR(__FILE__, __LINE__, "Queue file [%s]: its failure log is not readable = %d\n", file.c_str(),
             static_cast<int>(logged));
        continue;
      }
      if (failed) {
        ::unlink(markPath.c_str());
        continue;
      }
      if (mark.pid != 0 && mark.tries >= c.settings.maxTries) {
        xERR(__FILE__, __LINE__, "Queue file [%s] was interrupted %lu times; it stays in error = %d\n", file.c_str(),
             static_cast<unsigned long>(mark.tries), QZ_ERROR_TIMEOUT);
        SERVERINFO me = c.me;
        const ULONG command = CommandOfName(name);
        ULONG procID = 0, defID = 0;
        ReferenceIDs(name, &procID, &defID);
        // The row names what the command's own failure row names: a start
        // its instance, whose id is the reference id of its file.
        if (command == QZ_ENG_ASYNC_START_INSTANCE) procID = ReferenceID(name);
        const std::uint32_t rc = SaveErrorLog(me.szServerID, "", command, "", NowText().c_str(), QZ_ERROR_TIMEOUT,
                                              file.c_str(), Description(command), defID, procID, 0);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "SaveErrorLog() error = %d\n", static_cast<int>(rc));
          continue;
        }
        ::unlink(markPath.c_str());
        continue;
      }
      // A mark without a process is one this recovery wrote before an
      // earlier worker died in the middle of it: the file goes back as it
      // was going.
      if (mark.pid != 0) {
        xINFO(__FILE__, __LINE__, "Queue file [%s] was interrupted (try %lu); it runs again.\n", file.c_str(),
              static_cast<unsigned long>(mark.tries));
        mark.pid = 0;
        if (!WriteMark(markPath, mark)) continue;
      }
      if (std::rename(file.c_str(), waiting.c_str()) != 0) {
        xERR(__FILE__, __LINE__, "Queue file [%s] not put back\n", file.c_str());
      }
    }
  }
}

}  // namespace qzqueuex
