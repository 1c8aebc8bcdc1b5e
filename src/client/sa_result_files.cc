#include "client/sa_result_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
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
  char key[51] = "";
  if (CSAUtil::GetSessionInfo(szSessionInfoXML, key, nullptr, nullptr, nullptr, nullptr) == 0 && key[0] != '\0')
    return std::string("KEY ") + key;
  return std::string("TEXT ") + szSessionInfoXML;
}

// A path the library itself made: inside the client temporary directory,
// with no step up out of it.
bool InClientTemp(const std::string& path) {
  char root[1024] = "";
  if (GetClientTempPathRoot(sizeof root, root) != 0 || root[0] == '\0') return false;
  const std::string r = root;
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

}  // namespace

void SAKeepResultFiles(const char* szSessionInfoXML, std::initializer_list<const char*> paths) {
  const std::string session = SessionOf(szSessionInfoXML);
  std::deque<std::string> overflow;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const char* p : paths) {
      if (p == nullptr || *p == '\0' || !InClientTemp(p)) continue;
      g_kept.push_back({session, p});
    }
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
