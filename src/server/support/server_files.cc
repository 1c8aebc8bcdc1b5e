/*
 * Keeps server temporary files, directory scans, queue error moves, job markers and a shared
 * counter file on top of POSIX calls. Temporary names come from one bucket scheme, which the sweep
 * in RemoveTimeoutTempFile walks again, so the naming code and the sweep must agree on root,
 * bucket count and prefix. Directory scans collect names in a NameList and then release its block
 * to the caller; the public scan functions differ in filters, depth, limit and whether an empty
 * result sleeps. Failures come back as QZ_ codes, except in the functions that return a number or
 * a flag.
 */
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzfileio.h"
#include "server/support/server_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/net/qzcomp.h"
#include "common/runtime/dump_file.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"

namespace {

// Naming and sweeping both use this count. Lowering it would leave files in the higher-numbered
// buckets that no sweep visits any more.
constexpr unsigned long kBuckets = 500;
constexpr const char* kDebugSwitch = "_DEBUG_QZSUT";
// Begins with kSweptPrefix, so files named by default are found by the sweep. A caller's own
// prefix must also begin with "_qz" if its leftovers are to be removed.
constexpr const char* kDefaultPrefix = "_qzsut";
constexpr const char* kSweptPrefix = "_qz";
// Slots a file list grows by at a time.
constexpr unsigned long kListGrowth = 100;

bool Debugging() { return GetDebugFlag(kDebugSwitch) != 0; }

// Blocks the calling thread for the full two seconds, so an empty scan result costs its caller
// that long.
void PollPause() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

unsigned long ThreadId() { return static_cast<unsigned long>(::pthread_self()); }

// The root is worked out on the first call and kept for the life of the process; a later change to
// the ini file has no effect on a running process. Initialising a function-local static is
// thread-safe, so threads may race to the first call.
const std::string& TempRoot() {
  static const std::string root = [] {
    char buf[256];
    jzGetPrivateProfileString("SERVER", "TEMP", "", buf, sizeof buf, GetServerIniPath());
    std::string r(buf);
    if (r.empty()) return std::string(GetHomePath()) + "/tmp";
    // Paths are built as root + "/" + bucket, so one trailing slash is dropped: "/data/tmp/"
    // becomes "/data/tmp". The size check keeps a root of "/" from turning into an empty string.
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }();
  return root;
}

// Thread id 1234567, for example, gives 1234567 % 500 = 67 and so "<root>/67". Several threads can
// share a bucket; names stay apart because they carry the whole thread id.
std::string ThreadTempDir() { return TempRoot() + "/" + std::to_string(ThreadId() % kBuckets); }

// A list of names in 256-byte slots of one VyMalloc block.
class NameList {
 public:
  // Nothing is allocated until the first Append, so an empty list has a null block. The growth
  // must be at least 1, or Append would have no slot to write to.
  NameList(unsigned long growth) : growth_(growth) {}
  // Frees a block that was never released, which covers the early error returns of the scans.
  // Copying is disabled because two owners would free the same block twice.
  ~NameList() { VyFree(block_); }
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  bool Append(const std::string& name) {
    // Also true for the new list, where both are 0, so the first allocation takes the same path.
    // With a growth of 100, the 101st name raises the capacity from 100 to 200 slots.
    if (count_ == capacity_) {
      // The last argument is treated as the bytes to add, not the new total, which is why
      // capacity_ rises by growth_ below. On failure block_ is left as it was and the destructor
      // still frees it.
      void* grown = VyRealloc(block_, capacity_ * QZ_NAME_SLOT, growth_ * QZ_NAME_SLOT);
      if (!grown) return false;
      block_ = static_cast<char*>(grown);
      capacity_ += growth_;
    }
    char* slot = block_ + count_ * QZ_NAME_SLOT;
    // The bounded copy keeps each name terminated within its own 256 bytes, so it cannot run into
    // the next slot. Slot 3, for example, covers bytes 768 to 1023.
    std::snprintf(slot, QZ_NAME_SLOT, "%s", name.c_str());
    ++count_;
    return true;
  }
  unsigned long count() const { return count_; }
  // Hands the block to the caller.
  void Release(char** list, unsigned long* count) {
    // With a null list the block stays with this object and is freed by the destructor. Otherwise
    // ownership passes on, and this must be the last use of the object, because count_ and
    // capacity_ keep their values while block_ becomes null.
    if (list) {
      *list = block_;
      block_ = nullptr;
    }
    if (count) *count = count_;
  }

 private:
  unsigned long growth_;
  char* block_ = nullptr;
  unsigned long count_ = 0;
  unsigned long capacity_ = 0;
};

// Closes the directory stream on every way out of a scan, including the return on a failed Append
// and the return of an error from a nested scan.
class DirCloser {
 public:
  explicit DirCloser(DIR* d) : d_(d) {}
  ~DirCloser() {
    if (d_) ::closedir(d_);
  }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* d_;
};

bool IsDirectoryEntry(const std::string& dir, const dirent* e) {
  // d_type usually answers without a system call. A link or an unknown type needs IsDir, which
  // follows links, so a link to a directory counts as a directory here, while a FIFO or socket
  // does not.
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  return IsDir((dir + "/" + e->d_name).c_str()) == 1;
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A null or empty filter accepts every name. The extension is compared as a beginning, not as a
// whole: "xml" accepts "a.xml" and "a.xmlbak", but refuses "a.xml.txt" because the text after the
// last dot is "txt".
bool Matches(const char* name, const char* prefix, const char* ext) {
  if (prefix && *prefix && std::strncmp(name, prefix, std::strlen(prefix)) != 0) return false;
  if (ext && *ext) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strncmp(dot + 1, ext, std::strlen(ext)) != 0) return false;
  }
  return true;
}

// Logs and returns the code so that a scan can stop in one statement. The names gathered so far
// need no freeing here, since the caller's NameList does that when it goes out of scope.
std::uint32_t NoMemory(NameList*) {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
  return QZ_INSUFFICIENT_MEMORY;
}

// Plain files of a directory into list; a directory that cannot be opened
// is created when missing and lists nothing.
std::uint32_t ScanFiles(const char* pszDir, const char* prefix, const char* ext,
                        unsigned long maxCount, NameList* list) {
  const std::string dir = pszDir ? pszDir : "";
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    struct stat st;
    // Only a path that stat cannot find is created. A directory that exists but cannot be opened
    // is left alone and also reported as an empty list with code 0.
    if (::stat(dir.c_str(), &st) != 0) sk_mkdir(dir.c_str(), 0755);
    return 0;
  }
  DirCloser closer(d);
  while (const dirent* e = ::readdir(d)) {
    // The name filters run before the directory test, so the stat that a link or unknown type may
    // need is spent only on names that match.
    if (IsDotEntry(e->d_name) || !Matches(e->d_name, prefix, ext)) continue;
    if (IsDirectoryEntry(dir, e)) continue;
    if (!list->Append(e->d_name)) return NoMemory(list);
    // Checked after the append, so a limit of 1 yields one name; a limit of 0 means no limit.
    // Which names make it into a limited list depends on the order readdir returns them.
    if (maxCount && list->count() >= maxCount) break;
  }
  return 0;
}

// Every entry (or, with tree, every plain file below) of a directory; names
// below subdirectories carry the relative path.
std::uint32_t ScanAll(const std::string& dir, const std::string& relative, bool tree,
                      NameList* list) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }
  DirCloser closer(d);
  while (const dirent* e = ::readdir(d)) {
    if (IsDotEntry(e->d_name)) continue;
    // The relative part grows with each level: scanning "a" meets "s", then "t" as "s/t", then
    // "f3" as "s/t/f3". At the top level it is empty and no slash is added.
    const std::string name = relative.empty() ? e->d_name : relative + "/" + e->d_name;
    // Symbolic links to directories are not followed, so a tree scan ends.
    if (tree && e->d_type == DT_DIR) {
      std::uint32_t rc = ScanAll(dir + "/" + e->d_name, name, tree, list);
      // A subdirectory that cannot be opened ends the whole scan with its error; the caller gets
      // no partial list.
      if (rc) return rc;
      continue;
    }
    if (tree && e->d_type == DT_UNKNOWN && IsDirectoryEntry(dir, e)) {
      struct stat st;
      // IsDirectoryEntry follows links, so lstat decides whether the entry itself is a directory.
      // A link to a directory falls through and is listed as a name, just as when the file system
      // reports DT_LNK.
      if (::lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::uint32_t rc = ScanAll(dir + "/" + e->d_name, name, tree, list);
        if (rc) return rc;
        continue;
      }
    }
    if (!list->Append(name)) return NoMemory(list);
  }
  return 0;
}

// The sweep may meet many such files in one pass; the once flag limits the message to one per
// process.
void WarnFutureTimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    QZConsole(
        "WARNING: The file creation time is ahead of current system system.\n"
        "Please check if the system time of the server providing the file service (NFS?) has "
        "the correct time.\n"
        "Please also check if the file server time and this server time are in sync.\n"
        "This mismatch may cause unexpected temporary file deletion or error 1001.\n");
  });
}

// Push and pop both build the path here, so they always agree on the name. Server "0000001001",
// process 12 and activity 3 give "0000001001_12_3" in the job directory of the port.
std::string JobMarker(unsigned short port, const char* server, unsigned long proc,
                      unsigned long act) {
  char name[128];
  std::snprintf(name, sizeof name, "%s_%ld_%ld", server ? server : "", static_cast<long>(proc),
                static_cast<long>(act));
  return std::string(GetJobFilePath(port)) + "/" + name;
}

}  // namespace

std::uint32_t GetServerTempPath(char* szTempPath) {
  if (szTempPath) std::snprintf(szTempPath, QZ_TEMP_NAME_SIZE, "%s", ThreadTempDir().c_str());
  return 0;
}

std::uint32_t GetServerTempFileName(const char* pszPrefixString, char* pszTempFileName) {
  // Shared by all threads of the process and atomic, so no two calls draw the same value. It
  // advances only when a buffer is passed.
  static std::atomic<unsigned long> counter{0};
  const std::string dir = ThreadTempDir();
  sk_mkdir(dir.c_str(), 0755);
  const char* prefix = pszPrefixString && *pszPrefixString ? pszPrefixString : kDefaultPrefix;
  // The process id is taken on every call: a forked child must not repeat
  // its parent's names.
  if (pszTempFileName) {
    std::snprintf(pszTempFileName, QZ_TEMP_NAME_SIZE, "%s/%s_%lx_%lx_%lx", dir.c_str(), prefix,
                  static_cast<unsigned long>(::getpid()), ThreadId(), counter.fetch_add(1));
  }
  return 0;
}

#ifdef QZ_FAULT_INJECTION
namespace {
std::mutex g_fixedPartMutex;
std::string g_fixedPart;
}  // namespace

void SetUnguessablePartForTests(const char* pszDigits) {
  std::lock_guard<std::mutex> hold(g_fixedPartMutex);
  g_fixedPart = pszDigits != nullptr ? pszDigits : "";
}
#endif

// Draws an ordinary name first and appends the random key to it, so the bucket and prefix stay in
// front and the sweep still finds the file. The output buffer is written only on success.
std::uint32_t GetServerUnguessableTempFileName(const char* pszPrefixString, char* pszTempFileName) {
  char name[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = GetServerTempFileName(pszPrefixString, name);
  char random[64] = "";
  if (rc == 0) rc = QZNewRandomKey(random);
  if (rc != 0) return rc;
#ifdef QZ_FAULT_INJECTION
  {
    std::lock_guard<std::mutex> hold(g_fixedPartMutex);
    if (!g_fixedPart.empty()) std::snprintf(random, sizeof random, "%s", g_fixedPart.c_str());
  }
#endif
  const std::string full = std::string(name) + "_" + random;
  // A name that does not fit with its terminator is refused, because cutting it would drop random
  // digits. The longest accepted name has 256 characters, and the copy then writes exactly 257
  // bytes.
  if (full.size() >= QZ_TEMP_NAME_SIZE) return QZ_CANNOT_CREATE_FILE;
  if (pszTempFileName) std::memcpy(pszTempFileName, full.c_str(), full.size() + 1);
  return 0;
}

std::uint32_t RemoveTimeoutTempFile(unsigned long ulCheckTime) {
  const std::string& root = TempRoot();
  const bool debugging = Debugging();
  for (unsigned long bucket = 0; bucket < kBuckets; ++bucket) {
    const std::string dir = root + "/" + std::to_string(bucket);
    // The sweep uses the scan without its poll pause: it has no poller to pace.
    NameList list(kListGrowth);
    // A bucket whose scan fails is skipped and the sweep goes on with the next one. As ScanFiles
    // creates what is missing, a pass also creates absent bucket directories.
    if (ScanFiles(dir.c_str(), kSweptPrefix, nullptr, 0, &list)) continue;
    char* names = nullptr;
    unsigned long count = 0;
    // From here the block belongs to this function and is freed after the loop. An empty bucket
    // gives a null block and a count of 0, so the loop does not touch it.
    list.Release(&names, &count);
    const std::time_t now = std::time(nullptr);
    for (unsigned long i = 0; i < count; ++i) {
      const std::string path = dir + "/" + (names + i * QZ_NAME_SLOT);
      struct stat st;
      // Another process may have deleted the file since the scan; that is no error for the sweep.
      if (::stat(path.c_str(), &st) != 0) continue;
      if (st.st_ctime > now) WarnFutureTimeOnce();
      // The age is in whole seconds and must exceed the limit: with a limit of 1, a file changed 2
      // seconds ago goes and one changed 1 second ago stays. A time ahead of the clock gives a
      // negative age, so that file stays too.
      if (now - st.st_ctime > static_cast<std::time_t>(ulCheckTime)) {
        ::unlink(path.c_str());
        if (debugging) xDBG(1, __FILE__, __LINE__, "Delete temp file: unlink(%s)\n", path.c_str());
      }
    }
    VyFree(names);
  }
  return 0;
}

std::uint32_t _ReadDirFile(const char* pszDir, const char* pszPrefix, const char* pszExtention,
                           char** lpNameList, unsigned long* pulCount, unsigned long ulMaxCount) {
  NameList list(kListGrowth);
  std::uint32_t rc = ScanFiles(pszDir, pszPrefix, pszExtention, ulMaxCount, &list);
  // On this path the caller's list and count are not written.
  if (rc) return rc;
  // The pause comes after the scan, so a directory that has entries answers at once. The empty
  // result is still returned afterwards, as a null list and a count of 0.
  if (list.count() == 0) PollPause();
  list.Release(lpNameList, pulCount);
  return 0;
}

std::uint32_t ReadDirFile(const char* pszDir, char** lpNameList, unsigned long* pulCount) {
  return _ReadDirFile(pszDir, nullptr, nullptr, lpNameList, pulCount, 0);
}

std::uint32_t ReadDirFileP(const char* pszDir, const char* pszPrefix, char** lpNameList,
                           unsigned long* pulCount) {
  return _ReadDirFile(pszDir, pszPrefix, nullptr, lpNameList, pulCount, 0);
}

std::uint32_t ReadDirFilePE(const char* pszDir, const char* pszPrefix, const char* pszExtention,
                            char** lpNameList, unsigned long* pulCount) {
  return _ReadDirFile(pszDir, pszPrefix, pszExtention, lpNameList, pulCount, 0);
}

std::uint32_t ReadDirFileN(const char* pszDir, char** lpNameList, unsigned long* pulCount,
                           unsigned long ulMaxCount) {
  return _ReadDirFile(pszDir, nullptr, nullptr, lpNameList, pulCount, ulMaxCount);
}

std::uint32_t ReadDirFilePN(const char* pszDir, const char* pszPrefix, char** lpNameList,
                            unsigned long* pulCount, unsigned long ulMaxCount) {
  return _ReadDirFile(pszDir, pszPrefix, nullptr, lpNameList, pulCount, ulMaxCount);
}

std::uint32_t ReadDirFileNNoPause(const char* pszDir, char** lpNameList, unsigned long* pulCount,
                                  unsigned long ulMaxCount) {
  NameList list(kListGrowth);
  std::uint32_t rc = ScanFiles(pszDir, nullptr, nullptr, ulMaxCount, &list);
  if (rc) return rc;
  list.Release(lpNameList, pulCount);
  return 0;
}

namespace {

// The entries of the directory (with tree, every plain file below it); an
// empty answer pauses the polling caller.
std::uint32_t ReadDirNames(const char* szDir, bool tree, char** item, unsigned long* count) {
  // Grows by a single slot, so the block holds exactly as many slots as there are names.
  NameList list(1);
  std::uint32_t rc = ScanAll(szDir ? szDir : "", "", tree, &list);
  if (rc) return rc;
  if (list.count() == 0) PollPause();
  list.Release(item, count);
  return 0;
}

}  // namespace

std::uint32_t ReadDirAll(const char* szDir, char** item, unsigned long* count) {
  return ReadDirNames(szDir, false, item, count);
}

std::uint32_t ReadDirAll2(const char* szDir, char** item, unsigned long* count) {
  return ReadDirNames(szDir, true, item, count);
}

int IsDir(const char* lpszPathName) {
  struct stat st;
  return lpszPathName && ::stat(lpszPathName, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Works by copy and delete rather than rename: the file is opened and judged by its first byte,
// copied into the error directory, and the source is unlinked only once the copy is complete.
// "/q/a.qdf" becomes "/q/error/a.qdf"; a name without a slash uses "./error".
std::uint32_t MoveQueueFileToErrorDir(const char* lpszFileName) {
  if (!lpszFileName) return QZ_CANNOT_OPEN_FILE;
  const std::string source = lpszFileName;
  const std::size_t slash = source.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : source.substr(0, slash);
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  const std::string errorDir = dir + "/error";
  sk_mkdir(errorDir.c_str(), 0755);
  std::string target = errorDir + "/" + name;

  // Opened without waiting: an entry that is not a regular file (a FIFO)
  // is not a queue file and is never read.
  int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return QZ_CANNOT_OPEN_FILE;
  struct InCloser {
    int fd;
    ~InCloser() { ::close(fd); }
  } inCloser{in};
  struct stat kind;
  if (::fstat(in, &kind) != 0 || !S_ISREG(kind.st_mode)) return QZ_CANNOT_READ_FILE;

  char flag = 0;
  // An empty file has no first byte, so it ends here and stays in the queue.
  if (::read(in, &flag, 1) != 1) return QZ_CANNOT_READ_FILE;

  std::uint32_t result = 0;
  if (flag == 'F') {
    struct stat st;
    if (::fstat(in, &st) != 0) {
      const int err = errno;
      QZConsole("%s(%d): ", QZSourceName(__FILE__), __LINE__);
      QZConsoleErr("fstat(): %s\n", std::strerror(err));
      return QZ_CANNOT_READ_FILE;
    }
    // How long the writer has left the file untouched.
    const long age = static_cast<long>(std::time(nullptr) - st.st_mtime);
    // A file changed 600 seconds ago is still within the 3600 and stays. The half-second sleep
    // slows a caller that retries at once.
    if (age <= kQueueWriterGrace) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return QZ_ERROR_IGNORE_ERROR_CODE;
    }
    target += ".werr";
    QZConsole("This file may be garbage file[%s].\n", target.c_str());
    result = QZ_ERROR_IGNORE_ERROR_CODE;
  }

  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return QZ_CANNOT_CREATE_FILE;
  // The flag byte has already been read, so the copy must start again from offset 0 or the target
  // would lack its first byte.
  bool copied = ::lseek(in, 0, SEEK_SET) == 0;
  char block[4096];
  while (copied) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) copied = false;
    if (n <= 0) break;
    copied = QZWriteFull(out, block, static_cast<std::size_t>(n));
  }
  // A delayed write error may surface only at close, so its result decides about the copy before
  // the source is deleted.
  if (::close(out) != 0) copied = false;
  if (!copied) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_WRITE_FILE, "QZ_CANNOT_WRITE_FILE");
    return QZ_CANNOT_WRITE_FILE;
  }

  // If the source cannot be removed, the copy is taken back, so that the file does not exist in
  // both the queue and the error directory.
  if (::unlink(source.c_str()) != 0) {
    ::unlink(target.c_str());
    if (Debugging())
      xDBG(1, __FILE__, __LINE__,
           "%s, cs25735: Failed to move %s to %s. Removed target file (rollback).\n",
           "MoveQueueFileToErrorDir()", source.c_str(), target.c_str());
    return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  if (Debugging())
    xDBG(1, __FILE__, __LINE__, "%s, cs25735: Moved %s to %s.\n", "MoveQueueFileToErrorDir()",
         source.c_str(), target.c_str());
  return result;
}

std::uint32_t uReadFileData(const char* szFileName, char** lppFileData,
                            unsigned long* lpFileLength) {
  if (lppFileData) *lppFileData = nullptr;
  const char* name = szFileName ? szFileName : "";
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      xERR(__FILE__, __LINE__, "File not found !! => [%s] error !!!\n", name);
      return QZ_NO_SUCH_FILE;
    }
    xERR(__FILE__, __LINE__, "[%s] %d = %s\n", name, QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const ULONG size = filelength(fd);
  // The strict comparison leaves room for the terminator: size + 1 is at most kVyMaxBlockSize.
  char* data = size < kVyMaxBlockSize ? static_cast<char*>(VyMalloc(size + 1)) : nullptr;
  if (!data) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  // Read at most the size learned: a file that grows meanwhile cannot run
  // past the block.
  ULONG done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<ULONG>(n);
  }
  // An empty file also ends here, so a caller sees it as a read error, not as empty text. The
  // length output is left unwritten on every failure.
  if (done == 0) {
    VyFree(data);
    xERR(__FILE__, __LINE__, "[%s] %d = %s\n", name, QZ_CANNOT_READ_FILE, "QZ_CANNOT_READ_FILE");
    return QZ_CANNOT_READ_FILE;
  }
  data[done] = '\0';
  if (lppFileData) {
    *lppFileData = data;
  } else {
    VyFree(data);
  }
  if (lpFileLength) *lpFileLength = done;
  return 0;
}

namespace {

// Writes the bytes to the descriptor as far as it takes them (an
// interrupted write is made again); the number written, n when all were.
std::size_t uWriteAvailable(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A short write is continued from where it stopped; an error or a write of 0 bytes ends the
    // loop, and the caller recognises it by the smaller count.
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return done;
}

}  // namespace

std::uint32_t uWriteFileData(const char* pszFileName, const char* pFileData,
                             unsigned long* lpFileLength) {
  if (!pszFileName) return QZ_CANNOT_CREATE_FILE;
  int fd = ::open(pszFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Cannot create file [%s] = %d\n", pszFileName, QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  // The length comes from the terminator, so the data must be text; anything after a zero byte is
  // not written. Null data counts as length 0 and produces an empty file.
  const std::size_t len = pFileData ? std::strlen(pFileData) : 0;
  const std::size_t done = uWriteAvailable(fd, pFileData, len);
  ::close(fd);
  // Set before the check, so the caller learns how many bytes reach the file even when the write
  // falls short.
  if (lpFileLength) *lpFileLength = done;
  if (done != len) {
    xERR(__FILE__, __LINE__,
         "Cannot write file [%s]. Tried to write %lu bytes, but %lu bytes written = %d\n",
         pszFileName, static_cast<unsigned long>(len), static_cast<unsigned long>(done),
         QZ_CANNOT_WRITE_FILE);
    return QZ_CANNOT_WRITE_FILE;
  }
  return 0;
}

std::uint32_t pushWorkingJob(unsigned short uwServerPort, const char* szSvrID,
                             unsigned long ulProcID, unsigned long ulActSeq) {
  const std::string marker = JobMarker(uwServerPort, szSvrID, ulProcID, ulActSeq);
  // The file's existence is the whole message, so it is closed without a write. Pushing the same
  // job twice simply leaves one empty marker.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_CREATE_FILE, "QZ_CANNOT_CREATE_FILE");
    return QZ_CANNOT_CREATE_FILE;
  }
  ::close(fd);
  return 0;
}

// The result of the unlink is not looked at, so removing a marker that does not exist also returns
// 0.
std::uint32_t popWorkingJob(unsigned short uwServerPort, const char* szSvrID,
                            unsigned long ulProcID, unsigned long ulActSeq) {
  ::unlink(JobMarker(uwServerPort, szSvrID, ulProcID, ulActSeq).c_str());
  return 0;
}

std::uint32_t MergeServerFile(const char* pszInputFile1, const char* pszInputFile2,
                              const char* pszOutputFile) {
  char form[QZ_TEMP_NAME_SIZE] = "", data[QZ_TEMP_NAME_SIZE] = "", dump[QZ_TEMP_NAME_SIZE] = "";
  // An empty name means "nothing to delete", which is why the three buffers start empty. The
  // lambda can therefore run at any stage, whichever names have been drawn so far.
  auto cleanup = [&] {
    for (const char* p : {form, data, dump}) {
      if (*p) ::unlink(p);
    }
  };
  GetServerTempFileName(kDefaultPrefix, form);
  std::uint32_t rc = file_uncompress(pszInputFile1, form);
  if (rc) {
    xERR(__FILE__, __LINE__, "Formfile file_uncompress() = %d\n", rc);
    cleanup();
    return rc;
  }
  GetServerTempFileName(kDefaultPrefix, data);
  rc = file_uncompress(pszInputFile2, data);
  if (rc) {
    xERR(__FILE__, __LINE__, "Datafile file_uncompress() = %d\n", rc);
    cleanup();
    return rc;
  }
  GetServerTempFileName(kDefaultPrefix, dump);
  CDumpFileWriter out;
  rc = out.Create(dump);
  if (rc) {
    xERR(__FILE__, __LINE__, "DumpFile_Create() = %d\n", rc);
    cleanup();
    return rc;
  }
  out.WriteFile(form);
  rc = out.WriteFile(data);
  if (rc) xERR(__FILE__, __LINE__, "WriteDumpFIle_File() = %d\n", rc);
  rc = out.Close();
  if (rc) {
    cleanup();
    return rc;
  }
  ::unlink(form);
  ::unlink(data);
  // Both inputs are already deleted; blanking their names leaves only the dump file for the final
  // cleanup.
  form[0] = data[0] = '\0';
  rc = file_compress(dump, pszOutputFile);
  if (rc) xERR(__FILE__, __LINE__, "file_compress() = %d\n", rc);
  cleanup();
  return rc;
}

unsigned long fnGenerateUniqueNumber(const char* lpFile) {
  if (!lpFile) return 0;
  // Must come before the open, since O_CREAT creates the file but not the directories above it.
  PreMakeDir(lpFile);
  // Opened without truncation, so that two processes creating the file at
  // once share it; an empty file is a new counter.
  int fd = ::open(lpFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    QZConsoleErr("%s: %s\n", lpFile, std::strerror(errno));
    return 0;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // The record lock is held only for a read and a write; waiting for it is
  // bounded all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The lock runs from the current offset, here 0, to the end of the file and beyond. F_TLOCK
  // returns at once when another process holds it, so the loop can watch its own deadline; the
  // steady clock keeps a change of system time from stretching the wait.
  while (::lockf(fd, F_TLOCK, 0) != 0) {
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) ||
        std::chrono::steady_clock::now() >= deadline) {
      QZConsoleErr("%s: %s\n", lpFile, std::strerror(errno));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  char text[20] = "";
  // pread and pwrite leave the offset at 0, where the lock began. At most 19 bytes are read, so
  // the terminator always fits in text.
  ssize_t n = ::pread(fd, text, 19, 0);
  if (n < 0) {
    QZConsoleErr("%s: %s\n", lpFile, std::strerror(errno));
    ::lockf(fd, F_ULOCK, 0);
    return 0;
  }
  text[n] = '\0';
  // The file stores the next number to hand out, not the last: "99\n" returns 99 and leaves
  // "100\n". A new, empty file returns 1 and leaves "2\n".
  unsigned int number = n == 0 ? 1u : static_cast<unsigned int>(std::strtoul(text, nullptr, 10));
  char next[24];
  int len = std::snprintf(next, sizeof next, "%u\n", number + 1);
  // The truncation removes what is left of a longer old text: "0099\n" is read as 99, and without
  // it "100\n" would be followed by a stray byte.
  bool ok = ::pwrite(fd, next, static_cast<std::size_t>(len), 0) == len &&
            ::ftruncate(fd, len) == 0;
  ::lseek(fd, 0, SEEK_SET);
  ::lockf(fd, F_ULOCK, 0);
  if (!ok) {
    QZConsoleErr("%s: %s\n", lpFile, std::strerror(errno));
    return 0;
  }
  return number;
}

int isUTF8(const char* srcBuffer) {
  if (!srcBuffer) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(srcBuffer);
  while (*p) {
    const unsigned char c = *p++;
    int follow;
    // The leading one bits of the first byte give the number of bytes to follow: 0xC3 & 0xE0 is
    // 0xC0, so one follows. A lone continuation byte such as 0x80 matches no pattern and is
    // refused. Five- and six-byte forms are accepted.
    if (c < 0x80) follow = 0;
    else if ((c & 0xE0) == 0xC0) follow = 1;
    else if ((c & 0xF0) == 0xE0) follow = 2;
    else if ((c & 0xF8) == 0xF0) follow = 3;
    else if ((c & 0xFC) == 0xF8) follow = 4;
    else if ((c & 0xFE) == 0xFC) follow = 5;
    else return 0;
    for (; follow > 0; --follow, ++p) {
      if (*p < 0x80 || *p > 0xBF) return 0;  // also stops at the terminator
    }
  }
  return 1;
}

std::uint32_t uEncodingTags(const char* szSrcStr, char** lppResult) {
  if (!szSrcStr || !*szSrcStr) return 0;
  std::string out;
  // Each source character is looked at once, so the '&' of an inserted entity is not escaped
  // again; an '&' already in the source is, turning "&lt;" into "&amp;lt;".
  for (const char* p = szSrcStr; *p; ++p) {
    switch (*p) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  char* result = out.size() < kVyMaxBlockSize ? static_cast<char*>(VyMalloc(out.size() + 1)) : nullptr;
  if (!result) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(result, out.c_str(), out.size() + 1);
  if (lppResult) {
    *lppResult = result;
  } else {
    VyFree(result);
  }
  return 0;
}

// The letters of the two scales overlap but differ in meaning: state 'P' gives environment 'O',
// and state 'O' gives environment 'P'. An unknown state is logged and leaves the output untouched.
std::uint32_t GetEnvironmentType(char bPublicationState, char* pbEnvironmentType) {
  char env;
  switch (bPublicationState) {
    case 'E':
    case 'O': env = 'P'; break;
    case 'P':
    case 'R':
    case 'S': env = 'O'; break;
    case 'T': env = 'T'; break;
    default:
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      xERR(__FILE__, __LINE__, "PublicationState-[%c] is invalid. (%d)\n", bPublicationState,
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
  }
  if (pbEnvironmentType) *pbEnvironmentType = env;
  return 0;
}
