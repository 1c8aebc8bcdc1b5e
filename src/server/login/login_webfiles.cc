// The web store of the login facade: files the web tier fetches from the
// server (10129, 10151) and the system users change (10147, 10149).
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/login/loginshm.h"
#include "server/login/qzlogin.h"
#include "server/support/file_store.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/user_auth_cache.h"

namespace {

constexpr const char* kDebugLogin = "_DEBUG_QZLOGIN";
constexpr std::size_t kNameChars = 255;

// Readers of the store share it; a writer holds it alone, in this process
// (the thread lock) and against other processes (the version marker's file
// lock), so that no reader copies a mix of old and new files.
std::shared_mutex g_storeLock;

std::string MarkerPath() {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eWebFileVer_File, nullptr, 0, 0, path);
  return path;
}

// The file lock of the version marker for the life of the object.
class MarkerLock {
 public:
  explicit MarkerLock(std::uint16_t uwMode) {
    const std::string marker = MarkerPath();
    m_rc = fnLock(&m_ulHandle, marker.c_str(), uwMode);
    if (m_rc != 0) xERR(__FILE__, __LINE__, "fnLock(%s, %d) = %d\n", marker.c_str(), static_cast<int>(uwMode), m_rc);
  }
  ~MarkerLock() {
    if (m_rc == 0) fnUnLock(m_ulHandle);
  }
  MarkerLock(const MarkerLock&) = delete;
  MarkerLock& operator=(const MarkerLock&) = delete;
  std::uint32_t Result() const { return m_rc; }

 private:
  unsigned long m_ulHandle = 0;
  std::uint32_t m_rc = 0;
};

// A web-file name as the store knows it: backslashes turned into '/'. False
// for a name that is empty, longer than a name slot, or has a ".."
// component (it would leave the store).
bool StoreName(const std::string& given, std::string* out) {
  std::string name = given;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.size() > kNameChars) return false;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  *out = name;
  return true;
}

std::string StorePath(const std::string& name) { return std::string(GetWebStorePath()) + "/" + name; }

// Every plain file below dir (links are not followed), as prefix + its path
// relative to dir, in name order.
void ListFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      found.push_back(prefix + std::filesystem::relative(it->path(), dir, ec).generic_string());
  }
  std::sort(found.begin(), found.end());
  out->insert(out->end(), found.begin(), found.end());
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new version: the marker is deleted and made again with a time later
// than the old version, so that a change in the same second as the last
// read still gives a version of its own.
void ChangeWebFileVersion() {
  const time_t old = GetWebFileVersion();
  SetWebFileVersion();
  const time_t now = GetWebFileVersion();
  if (now <= old && old != static_cast<time_t>(4294967295UL)) {
    struct utimbuf t {};
    t.actime = old + 1;
    t.modtime = old + 1;
    if (::utime(MarkerPath().c_str(), &t) != 0) xERR(__FILE__, __LINE__, "utime(web-file version) failed\n");
  }
}

}  // namespace

std::uint32_t CQZLogin::GetWebFiles(ULONG ulClientVersion, ULONG* pulNewVersion,
                                    const std::vector<std::string>* pRequested, std::vector<std::string>* pNames,
                                    std::vector<std::string>* pTempFiles) {
  fDebug = GetDebugFlag(kDebugLogin);
  pNames->clear();
  pTempFiles->clear();
  *pulNewVersion = 0;
  const std::string store = GetWebStorePath();
  if (!IsDirectory(store.c_str())) {
    xERR(__FILE__, __LINE__, "There is no such directory [%s].\n", store.c_str());
    xERR(__FILE__, __LINE__, "In order to resove this problem, please execute the qzsvinst module as follows :\n\n");
    xERR(__FILE__, __LINE__, "\t\t\tqzsvinst -w\n\n");
    return QZ_CANNOT_OPEN_FILE;
  }
  std::shared_lock<std::shared_mutex> lock(g_storeLock);
  MarkerLock marker(QZ_READLOCK);
  if (marker.Result() != 0) return marker.Result();
  *pulNewVersion = static_cast<ULONG>(GetWebFileVersion());
  if (*pulNewVersion == ulClientVersion) return 0;

  if (pRequested != nullptr) {
    for (const std::string& given : *pRequested) {
      std::string name;
      if (!StoreName(given, &name)) {
        // Never read: sent as missing, under the name asked for.
        pNames->push_back(given.substr(0, kNameChars));
        continue;
      }
      const std::string path = StorePath(name);
      if (fDebug) xDBG(1, __FILE__, __LINE__, "Now getting [%s]...\n", path.c_str());
      if (IsDirectory(path.c_str())) {
        ListFiles(path, name + "/", pNames);
      } else {
        pNames->push_back(name);
      }
    }
  } else {
    ListFiles(store, "", pNames);
  }
  for (const std::string& given : *pNames) {
    std::string name;
    std::string temp;
    if (StoreName(given, &name) && IsRegularFile(StorePath(name))) {
      char szTemp[QZ_PATH_BUFFER_SIZE] = "";
      std::uint32_t rc = GetServerTempFileName("_qzsut", szTemp);
      if (rc == 0) rc = copyfile(StorePath(name).c_str(), szTemp);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "copyfile(%s) = %d\n", name.c_str(), rc);
        if (szTemp[0] != '\0') ::unlink(szTemp);
      } else {
        temp = szTemp;
      }
    }
    pTempFiles->push_back(temp);
  }
  return 0;
}

std::uint32_t CQZLogin::AddOrDelWebFiles(const char* lpszSessionKey, const char* lpszMemberID,
                                         const char* lpszClientIP, const std::vector<std::string>& names,
                                         const std::vector<std::string>* pUploaded, int bAdd) {
  fDebug = GetDebugFlag(kDebugLogin);
  char key[51];
  std::snprintf(key, sizeof key, "%s", lpszSessionKey != nullptr ? lpszSessionKey : "");
  std::uint32_t rc = CheckLoginInfo(key, lpszMemberID, lpszClientIP);
  if (rc != 0) return rc;
  // The store is served to every web tier: only system users change it.
  UWORD uwSystem = 0;
  rc = CheckWhetherSystemUser(lpszMemberID, &uwSystem);
  if (rc != 0) return rc;
  if (uwSystem == 0) {
    xERR(__FILE__, __LINE__, "%s web files: [%s] is not a system user = %d\n", bAdd ? "Add" : "Delete",
         lpszMemberID != nullptr ? lpszMemberID : "", QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  if (names.empty()) return 0;

  std::unique_lock<std::shared_mutex> lock(g_storeLock);
  MarkerLock marker(QZ_WRITELOCK);
  if (marker.Result() != 0) return marker.Result();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name;
    if (!StoreName(names[i], &name)) {
      xERR(__FILE__, __LINE__, "Web file name [%s] leaves the store: skipped\n", names[i].c_str());
      continue;
    }
    const std::string path = StorePath(name);
    if (bAdd) {
      if (fDebug) xDBG(1, __FILE__, __LINE__, "Now copying [%s]\n", path.c_str());
      if (pUploaded == nullptr || i >= pUploaded->size()) continue;
      std::uint32_t r = QZCopyFile((*pUploaded)[i].c_str(), path.c_str());
      if (r != 0) xERR(__FILE__, __LINE__, "QZCopyFile(%s) = %d\n", path.c_str(), r);
    } else {
      if (fDebug) xDBG(1, __FILE__, __LINE__, "Now deleting [%s]\n", path.c_str());
      if (IsRegularFile(path)) ::unlink(path.c_str());
    }
  }
  ChangeWebFileVersion();
  return 0;
}
