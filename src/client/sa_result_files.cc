/*
 * Keeps a process-wide queue of session and path pairs and deletes the files when their session
 * ends or the queue grows past its bound. InClientTemp filters paths on the way in, and Remove
 * checks the file itself again on the way out. Both public functions that delete recorded files
 * gather the paths under g_mutex and unlink them after releasing it, so slow file system calls do
 * not hold up other threads. The sweep for ended processes works from file names instead of the
 * queue, and runs at the first SAKeepResultFiles call.
 */
#include "client/sa_result_files.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "client/sa_log.h"
#include "client/sa_util.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzpath.h"

namespace {

struct Kept {
  std::string session;
  std::string path;
};

std::mutex g_mutex;
std::deque<Kept> g_kept;  // oldest first

// A session is known by its key; a text without a readable key by itself.
std::string SessionOf(const char* szSessionInfoXML) {
  if (szSessionInfoXML == nullptr) return {};
  // Room for the 50 characters and terminator that GetSessionInfo allows for KEY.
  char key[51] = "";
  if (CSAUtil::GetSessionInfo(szSessionInfoXML, key, nullptr, nullptr, nullptr, nullptr) == 0 && key[0] != '\0')
    return std::string("KEY ") + key;
  // The prefixes keep the two kinds apart: a raw text "KEY x" becomes "TEXT KEY x" and cannot
  // match the session whose key is x.
  return std::string("TEXT ") + szSessionInfoXML;
}

// A path the library itself made: inside the client temporary directory,
// with no step up out of it.
bool InClientTemp(const std::string& path) {
  char root[1024] = "";
  if (GetClientTempPathRoot(sizeof root, root) != 0 || root[0] == '\0') return false;
  const std::string r = root;
  // The size test refuses the root itself, which would otherwise pass the prefix comparison.
  return path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path.find("/../") == std::string::npos;
}

// Removes a regular file (never what a link points to).
void Remove(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::unlink(path.c_str()) != 0) {
    SA_ERR("result file %s not removed (errno %d)\n", path.c_str(), errno);
  }
}

// The process id in a received file's name "_qzsa1_<hex id>_...", 0 for
// any other name.
pid_t ProcessOfName(const char* name) {
  constexpr char kPrefix[] = "_qzsa1_";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  char* end = nullptr;
  const unsigned long id = std::strtoul(name + sizeof kPrefix - 1, &end, 16);
  // The name "_qzsa1_1f4_0.xml" gives 0x1f4, process 500. Zero is refused because kill would take
  // it as the caller's own process group, and the upper limit keeps the cast to pid_t positive.
  if (end == name + sizeof kPrefix - 1 || *end != '_' || id == 0 || id > 0x3fffffff) return 0;
  return static_cast<pid_t>(id);
}

// Signal 0 only tests for existence; EPERM means the process exists but belongs to another user.
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

void SARemoveEndedProcessFiles() {
  char root[1024] = "";
  if (GetClientTempPathRoot(sizeof root, root) != 0 || root[0] == '\0') return;
  const Dir top(::opendir(root));
  if (!top) return;
  const std::time_t before = std::time(nullptr) - kEndedProcessFileAge;
  // The thread directories are numbered.
  while (const dirent* sub = ::readdir(top.get())) {
    if (sub->d_name[0] < '0' || sub->d_name[0] > '9') continue;
    const std::string dir = std::string(root) + sub->d_name + "/";
    const Dir files(::opendir(dir.c_str()));
    if (!files) continue;
    while (const dirent* f = ::readdir(files.get())) {
      const pid_t pid = ProcessOfName(f->d_name);
      if (pid == 0 || pid == ::getpid() || Running(pid)) continue;
      const std::string path = dir + f->d_name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime > before)
        continue;
      ::unlink(path.c_str());
    }
  }
}

void SAKeepResultFiles(const char* szSessionInfoXML, std::initializer_list<const char*> paths) {
  static std::once_flag ended;
  // Threads that arrive during the first call wait here until the sweep has finished.
  std::call_once(ended, SARemoveEndedProcessFiles);
  const std::string session = SessionOf(szSessionInfoXML);
  std::deque<std::string> overflow;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const char* p : paths) {
      if (p == nullptr || *p == '\0' || !InClientTemp(p)) continue;
      g_kept.push_back({session, p});
    }
    // The bound covers all sessions together: with 1024 records held and 3 added, the 3 at the
    // front go, whichever session they belong to.
    while (g_kept.size() > kResultFilesKept) {
      overflow.push_back(std::move(g_kept.front().path));
      g_kept.pop_front();
    }
  }
  for (const std::string& p : overflow) Remove(p);
}

void SARemoveResultFiles(const char* szSessionInfoXML) {
  const std::string session = SessionOf(szSessionInfoXML);
  std::deque<std::string> gone;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_kept.begin(); it != g_kept.end();) {
      if (it->session == session) {
        // The path may be moved out because its record is erased on the next line.
        gone.push_back(std::move(it->path));
        it = g_kept.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& p : gone) Remove(p);
}

std::size_t SAResultFileCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_kept.size();
}
