// The web tier's own TCP operations: web files of the server's web store
// fetched, added and deleted by name under a local base directory (10151,
// 10147, 10149), the local copy of the whole store kept equal to it by
// version (10129), and one portal (vistrel) list saved with its files
// (55884).
//
// A name the server sends is joined to the local directory only when it is
// relative and has no ".." component; any other name is skipped and logged,
// so that no server writes or deletes outside the directory. Paths and
// names that do not fit their 256-byte slots or the working path buffer
// are refused (1105), never cut. A file that cannot be copied into place
// makes the operation's result its code once the other files are done.
#include "client/session_tcp_webfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_records.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "client/soap_message.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

namespace {

using namespace qzsessiontcp;

constexpr std::size_t kSlot = SA_PATH_ENTRY;
// The working buffer of a local target path.
constexpr std::size_t kWorkPath = 1024;
// The lock file of a synchronised local directory: held exclusively for a
// whole synchronisation, never taken for a file of the store.
constexpr const char* kSyncLockName = ".qzwebsync.lock";


// The PATH values of a file list: 1105 when one does not fit its slot.
long CollectPaths(const char* xml, std::vector<std::string>* out) {
  out->clear();
  if (xml == nullptr) return 0;
  for (const char* p = std::strstr(xml, "PATH"); p != nullptr; p = std::strstr(p, "PATH")) {
    const char* open = std::strchr(p, '"');
    if (open == nullptr) break;
    const char* close = std::strchr(open + 1, '"');
    if (close == nullptr) break;
    if (static_cast<std::size_t>(close - open - 1) >= kSlot) {
      SA_ERR("a file path of %ld characters does not fit its slot\n", static_cast<long>(close - open - 1));
      return QZ_NET_DATA_TOO_LONG;
    }
    p = close + 1;
  }
  char* slots = nullptr;
  long count = 0;
  const std::uint32_t rc = CSAUtil::GetFilePaths(xml, &slots, &count);
  if (rc != 0) return static_cast<long>(rc);
  for (long i = 0; i < count; ++i) {
    const char* at = slots + static_cast<std::size_t>(i) * kSlot;
    out->emplace_back(at, strnlen(at, kSlot));
  }
  VyFree(slots);
  return 0;
}

// The relative name of a path: without the base directory's length, plus
// one for the separator unless the base ends in '/'; the whole path
// without a base.
std::string Relative(const char* base, const std::string& path) {
  if (base == nullptr) return path;
  std::size_t cut = std::strlen(base);
  if (cut == 0 || base[cut - 1] != '/') ++cut;
  return path.size() > cut ? path.substr(cut) : std::string();
}

// Names in 256-byte slots, in order (each fits: it is part of a path that
// does).
std::string Slots(const std::vector<std::string>& names) {
  std::string out(names.size() * kSlot, '\0');
  for (std::size_t i = 0; i < names.size(); ++i) out.replace(i * kSlot, names[i].size(), names[i]);
  return out;
}

std::string SlotText(const char* slots, unsigned long i) {
  const char* at = slots + static_cast<std::size_t>(i) * kSlot;
  return std::string(at, strnlen(at, kSlot));
}

void Slashes(std::string* s) {
  for (char& c : *s)
    if (c == '\\') c = '/';
}

// Whether a name from the server may be joined under the local directory:
// not empty, relative, no ".." component (backslashes count as '/').
bool SafeName(std::string name) {
  Slashes(&name);
  if (name.empty() || name[0] == '/') return false;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (end - at == 2 && name.compare(at, 2, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

// The local target of a server name: the directory, "/" and the name with
// backslashes turned into '/'. 0; 1; 1105 when it does not fit the working
// buffer. 1 (a name skipped) is logged here.
long Target(const char* dir, const std::string& name, std::string* out) {
  if (!SafeName(name)) {
    SA_ERR("web file name [%s] is not a relative name inside the directory: skipped\n", name.c_str());
    return 1;
  }
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  *out = base + "/" + name;
  Slashes(out);
  if (out->size() >= kWorkPath) {
    SA_ERR("local path of [%s] does not fit %zu bytes\n", name.c_str(), kWorkPath);
    return QZ_NET_DATA_TOO_LONG;
  }
  return 0;
}

// Copies the received files to their places under the directory: the
// first failure's code (a skipped name is no failure), the others copied.
long PlaceFiles(const char* dir, unsigned long n, const char* names, const char* files) {
  long first = 0;
  for (unsigned long i = 0; i < n; ++i) {
    const std::string name = SlotText(names, i);
    const std::string received = SlotText(files, i);
    if (received.empty()) continue;
    std::string target;
    long rc = Target(dir, name, &target);
    if (rc == 1) continue;
    if (rc == 0) {
      PreMakeDir(target.c_str());
      rc = static_cast<long>(copyfile(received.c_str(), target.c_str()));
      if (rc != 0) SA_ERR("copyfile(%s, %s) = %ld\n", received.c_str(), target.c_str(), rc);
    }
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

// A list of the slots' texts (the local code page is UTF-8): FILE elements
// with a PATH attribute, or with the name as their text. A new buffer, null
// when out of memory.
char* FileList(const char* slots, unsigned long n, bool asAttribute) {
  std::string xml = "<FILES>";
  for (unsigned long i = 0; i < n; ++i) {
    const std::string name = EncodeString(SlotText(slots, i), false);
    xml += asAttribute ? "<FILE PATH=\"" + name + "\"/>" : "<FILE>" + name + "</FILE>";
  }
  xml += "</FILES>";
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(xml.size() + 1)));
  if (out != nullptr) std::memcpy(out, xml.c_str(), xml.size() + 1);
  return out;
}

void DeleteReceived(const char* files, unsigned long n) {
  for (unsigned long i = 0; files != nullptr && i < n; ++i) {
    const std::string f = SlotText(files, i);
    if (!f.empty()) ::unlink(f.c_str());
  }
}

// The common first steps of the by-name operations: session text, file
// list, base directory, session, the paths and their relative names.
long Prepare(const char* session, const char* base, const char* list, Session* s, std::vector<std::string>* paths,
             std::vector<std::string>* names) {
  if (const long failed = FirstFailed({{session, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                                       {list, Must::kGiven, "szFileListXML", E_INVALIDARGUMENT}}))
    return failed;
  if (!Given(base)) {
    // An empty base would put the files at the root of the file system.
    SA_ERR("szBaseDirName = NULL or empty\n");
    return E_INVALIDARGUMENT;
  }
  long rc = static_cast<long>(ReadSessionFields(session, s));
  if (rc == 0) rc = CollectPaths(list, paths);
  if (rc != 0) return rc;
  names->clear();
  for (const std::string& p : *paths) names->push_back(Relative(base, p));
  return 0;
}

using Names = std::vector<std::string>;

// The command of a by-name operation after its first steps (Prepare): with
// the session, the paths and their relative names.
template <class Send>
long WithWebFiles(const char* session, const char* base, const char* list, Send&& send) {
  Session s;
  Names paths, relative;
  const long rc = Prepare(session, base, list, &s, &paths, &relative);
  return rc != 0 ? rc : send(s, paths, relative);
}

// An exclusive lock on a local directory for the life of the object: the
// directory is made first, then its lock file is opened and locked.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    std::string probe = dir + "/x";
    PreMakeDir(probe.c_str());
    const std::string path = dir + "/" + kSyncLockName;
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
      SA_ERR("open(%s) failed, errno %d\n", path.c_str(), errno);
      m_rc = QZ_CANNOT_CREATE_FILE;
      return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      SA_ERR("flock(%s) failed, errno %d\n", path.c_str(), errno);
      m_rc = QZ_CANNOT_OPEN_FILE;
      return;
    }
  }
  ~DirLock() {
    if (m_fd >= 0) ::close(m_fd);  // releases the lock
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  long Result() const { return m_rc; }

 private:
  int m_fd = -1;
  long m_rc = 0;
};

// Deletes the local files below dir that the server's list does not name;
// progress and warnings on standard output.
void CleanUp(const char* dir, const char* serverNames, unsigned long n) {
  std::string server(static_cast<std::size_t>(n) * kSlot, '\0');
  std::memcpy(server.data(), serverNames, server.size());
  for (char& c : server)
    if (c == '\\') c = '/';
  char* local = nullptr;
  long count = 0;
  (void)ReadDirAll3(dir, &local, &count);
  if (local == nullptr) count = 0;
  std::qsort(server.data(), n, kSlot, alphasort2);
  if (count > 0) std::qsort(local, static_cast<std::size_t>(count), kSlot, alphasort2);
  std::vector<bool> kept(static_cast<std::size_t>(count), false);
  unsigned long i = 0;
  long j = 0;
  while (i < n && j < count) {
    const int c = alphasort2(server.data() + i * kSlot, local + static_cast<std::size_t>(j) * kSlot);
    if (c == 0) {
      kept[static_cast<std::size_t>(j)] = true;
      ++i;
      ++j;
    } else if (c < 0) {
      if (++i >= n) {
        SA_LOGPrint("No more server files.\n");
        break;
      }
    } else if (++j >= count) {
      SA_LOGPrint("No more local files.\n");
      break;
    }
  }
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (long k = 0; k < count; ++k) {
    const std::string name = SlotText(local, static_cast<unsigned long>(k));
    if (kept[static_cast<std::size_t>(k)] || name == kSyncLockName) continue;
    SA_LOGPrint("[%d] [%s] - TO BE DELETED\n", static_cast<int>(k), name.c_str());
    const std::string path = base + "/" + name;
    if (::unlink(path.c_str()) == 0) {
      SA_LOGPrint("%s(%d): [%s] DELETED OK\n", QZSourceName(__FILE__), __LINE__, name.c_str());
    } else {
      SA_LOGPrint("%s(%d): WARN> Failed to synchronize deletion of file [%s], errno %d\n", QZSourceName(__FILE__),
                  __LINE__, path.c_str(), errno);
    }
  }
  VyFree(local);
}

// The walk of ReadDirAll3 into names relative to dir.
long Walk(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(dir.c_str(), 0755);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    SA_LOGPrint("%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }
  std::vector<std::string> list;
  struct dirent entry {};
  struct dirent* result = nullptr;
  while (SAUTIL_readdir_r(d, &entry, &result) == 0 && result != nullptr) {
    const std::string name = result->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = dir + "/" + name;
    if (SAUTIL_IsDir(full.c_str())) {
      std::vector<std::string> sub;
      const long rc = Walk(full, &sub);
      if (rc != 0) {
        ::closedir(d);
        return rc;
      }
      for (const std::string& s : sub) list.push_back(name + "/" + s);
    } else {
      list.push_back(name);
    }
  }
  ::closedir(d);
  out->insert(out->end(), list.begin(), list.end());
  return 0;
}

}  // namespace

int SAUTIL_IsDir(const char* lpszPathName) {
  struct stat st {};
  if (lpszPathName == nullptr || ::stat(lpszPathName, &st) != 0) return 0;
  return (st.st_mode & 040000) != 0 ? 1 : 0;
}

int SAUTIL_readdir_r(DIR* dirp, struct dirent* entry, struct dirent** result) {
  *result = nullptr;
  errno = 0;
  struct dirent* next = ::readdir(dirp);
  if (next == nullptr) return errno;
  *entry = *next;
  *result = entry;
  return 0;
}

int alphasort2(const void* a, const void* b) {
  return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), kSlot);
}

long ReadDirAll3(const char* szDir, char** item, long* count) {
  if (szDir == nullptr || item == nullptr || count == nullptr) return E_INVALIDARGUMENT;
  try {
    std::vector<std::string> names;
    const long rc = Walk(szDir, &names);
    if (rc != 0) {
      if (rc != QZ_CANNOT_OPEN_FILE) {
        *item = nullptr;
        *count = 0;
      }
      return rc;
    }
    *item = nullptr;
    *count = 0;
    for (const std::string& n : names) {
      if (n.size() >= kSlot) {
        SA_LOGPrint("%s(%d): local path [%s] does not fit %zu bytes\n", QZSourceName(__FILE__), __LINE__, n.c_str(),
                    kSlot);
        return QZ_NET_DATA_TOO_LONG;
      }
    }
    if (names.empty()) return 0;
    char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(names.size() * kSlot)));
    if (out == nullptr) {
      SA_LOGPrint("%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memset(out, 0, names.size() * kSlot);
    for (std::size_t i = 0; i < names.size(); ++i) std::memcpy(out + i * kSlot, names[i].data(), names[i].size());
    *item = out;
    *count = static_cast<long>(names.size());
    return 0;
  } catch (const std::bad_alloc&) {
    SA_LOGPrint("%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    *item = nullptr;
    *count = 0;
    return QZ_INSUFFICIENT_MEMORY;
  }
}

long CQZSessionTCP::GetWebFiles(const char* szSessionInfoXML, const char* szBaseDirName, const char* szFileListXML,
                                char** ppszRetRelativeFileNamesXML, char** ppszRetFileListNamesXML) {
  long rc = 0;
  char* names = nullptr;
  char* files = nullptr;
  unsigned long n = 0;
  bool handed = false;
  try {
    Session s;
    std::vector<std::string> paths, relative;
    rc = Prepare(szSessionInfoXML, szBaseDirName, szFileListXML, &s, &paths, &relative);
    if (rc == 0 && paths.empty()) {
      // A block of no names cannot be had: nothing is sent.
      SA_ERR("Out of memory\n");
      rc = QZ_INSUFFICIENT_MEMORY;
    }
    if (rc == 0) {
      const std::string slots = Slots(relative);
      rc = static_cast<long>(SAGetWebFiles(s.ip, s.uport(), s.key, s.user, static_cast<unsigned long>(relative.size()),
                                           slots.data(), &n, &names, &files));
    }
    if (rc == 0 && n > 0 && (names == nullptr || files == nullptr)) rc = QZ_INSUFFICIENT_MEMORY;
    if (rc == 0) {
      const long copied = PlaceFiles(szBaseDirName, n, names, files);
      // The lists name what the server sent, also after a copy failure.
      if (ppszRetRelativeFileNamesXML != nullptr && (*ppszRetRelativeFileNamesXML = FileList(names, n, true)) == nullptr) {
        SA_ERR("Out of memory\n");
        rc = QZ_INSUFFICIENT_MEMORY;
      }
      if (ppszRetFileListNamesXML != nullptr) {
        *ppszRetFileListNamesXML = FileList(files, n, true);
        handed = *ppszRetFileListNamesXML != nullptr;
        if (!handed) {
          SA_ERR("Out of memory\n");
          rc = QZ_INSUFFICIENT_MEMORY;
        }
      }
      if (rc == 0) rc = copied;
    }
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    rc = E_SA_EXCEPTION;
  }
  // The received files belong to the caller who asked for their list;
  // nobody else could find them.
  if (!handed) DeleteReceived(files, n);
  VyFree(names);
  VyFree(files);
  return Failed(rc, "GetWebFiles(%s, %s)", Hidden(szSessionInfoXML), Nil(szBaseDirName));
}

long CQZSessionTCP::AddWebFiles(const char* szSessionInfoXML, const char* szBaseDirName, const char* szFileListXML,
                                bool fCompress) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = WithWebFiles(
        szSessionInfoXML, szBaseDirName, szFileListXML,
        [&](const Session& s, const Names& paths, const Names& relative) {
          const std::string names = Slots(relative);
          const std::string locals = Slots(paths);
          return static_cast<long>(SAAddWebFiles(
              s.ip, s.uport(), s.key, s.user, static_cast<unsigned long>(paths.size()),
              paths.empty() ? nullptr : names.data(), paths.empty() ? nullptr : locals.data(), fCompress ? 1 : 0));
        });
  });
  return Failed(rc, "AddWebFiles(%s, %s, %s, %d)", Hidden(szSessionInfoXML), Nil(szBaseDirName), Nil(szFileListXML),
                fCompress ? 1 : 0);
}

long CQZSessionTCP::DelWebFiles(const char* szSessionInfoXML, const char* szBaseDirName, const char* szFileListXML) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = WithWebFiles(szSessionInfoXML, szBaseDirName, szFileListXML,
                      [&](const Session& s, const Names& paths, const Names& relative) {
                        const std::string names = Slots(relative);
                        return static_cast<long>(SADelWebFiles(s.ip, s.uport(), s.key, s.user,
                                                               static_cast<unsigned long>(paths.size()),
                                                               paths.empty() ? nullptr : names.data()));
                      });
  });
  return Failed(rc, "DelWebFiles(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szBaseDirName), Nil(szFileListXML));
}

long CQZSessionTCP::GetAllWebFiles(const char* szServerIP, long lPort, const char* szAbsolutePath,
                                   long lCurrentVersion, long* plNewVersion, char** ppszRetRelativeFileNamesXML,
                                   char** ppszRetFileListNamesXML) {
  long rc = 0;
  char* names = nullptr;
  char* files = nullptr;
  unsigned long n = 0;
  try {
    const Check checks[] = {{szServerIP, Must::kSet, "szServerIP", E_INVALIDARGUMENT},
                            {szAbsolutePath, Must::kGiven, "szAbsolutePath", E_INVALIDARGUMENT},
                            {plNewVersion, Must::kSet, "plNewVersion", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      if (std::strlen(szAbsolutePath) + 1 + std::strlen(kSyncLockName) >= kWorkPath) {
        SA_ERR("szAbsolutePath does not fit %zu bytes\n", kWorkPath);
        rc = QZ_NET_DATA_TOO_LONG;
      } else {
        // One synchronisation of the directory at a time: another one would
        // delete the files this one writes, or the other way round.
        DirLock lock(szAbsolutePath);
        rc = lock.Result();
        unsigned long version = 0;
        if (rc == 0)
          rc = static_cast<long>(SAGetAllWebFiles(szServerIP, static_cast<unsigned long>(lPort),
                                                  static_cast<unsigned long>(lCurrentVersion), &version, &n, &names,
                                                  &files));
        if (rc == 0) {
          *plNewVersion = static_cast<long>(version);
          if (n > 0 && (names == nullptr || files == nullptr)) rc = QZ_INSUFFICIENT_MEMORY;
        }
        if (rc == 0) {
          rc = PlaceFiles(szAbsolutePath, n, names, files);
          if (n > 0) CleanUp(szAbsolutePath, names, n);
          // A list that cannot be had stays null; the result is not changed.
          if (ppszRetRelativeFileNamesXML != nullptr) *ppszRetRelativeFileNamesXML = FileList(names, n, false);
          if (ppszRetFileListNamesXML != nullptr) *ppszRetFileListNamesXML = FileList(files, n, false);
        }
      }
    }
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    rc = E_SA_EXCEPTION;
  }
  DeleteReceived(files, n);
  VyFree(names);
  VyFree(files);
  return Failed(rc, "GetAllWebFiles(%s, %ld, %s, %ld)", Nil(szServerIP), lPort, Nil(szAbsolutePath), lCurrentVersion);
}

long CQZSessionTCP::UpdateVistrelList(const char* szSessionInfoXML, const char* szObjectServerID,
                                      const char* szVistrelListXML, const char* szBaseDir,
                                      const char* szFilePathsXML, char** pszNewID) {
  long rc = 0;
  char listFile[SA_PATH_SIZE] = "";
  try {
    Session s;
    const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                            {pszNewID, Must::kSet, "pszNewID", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      if ((rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s))) != 0) {
      } else if (!Given(szVistrelListXML)) {
        SA_ERR("szVistrelListXML = NULL or empty\n");
        rc = E_INVALIDARGUMENT;
      } else {
        long changed = 0;
        long mark = 'N';
        try {
          QZXML::CXMLResultSetImpl rs;
          rs.ParseMemory(szVistrelListXML);
          rs.SetFilter(14);  // added, modified, deleted
          changed = rs.GetRowCount();
          if (changed == 1) mark = rs.GetRowDirty(0);
        } catch (const QZXML::QZXMLException&) {
          changed = 0;
        }
        std::vector<std::string> paths;
        if (changed != 1) {
          SA_ERR("szVistrelListXML: %ld changed rows, one expected\n", changed);
          rc = E_INVALIDARGUMENT;
        } else {
          rc = CollectPaths(szFilePathsXML, &paths);
        }
        if (rc == 0) {
          std::vector<std::string> names;
          for (const std::string& p : paths) names.push_back(Relative(szBaseDir, p));
          const std::string nameSlots = Slots(names);
          // A deleted list's files are not sent; their names still go.
          if (mark == 'D') paths.clear();
          const std::string pathSlots = Slots(paths);
          rc = static_cast<long>(CSAUtil::SaveXML(szVistrelListXML, listFile));
          char newID[SA_ID_SIZE] = "";
          if (rc == 0)
            rc = static_cast<long>(SAUpdateVistrel(
                s.ip, s.uport(), s.key, s.user, szObjectServerID != nullptr ? szObjectServerID : "", listFile,
                static_cast<unsigned long>(names.size()), names.empty() ? nullptr : nameSlots.data(),
                static_cast<unsigned long>(paths.size()), paths.empty() ? nullptr : pathSlots.data(), newID));
          // The id as the command wrote it: its text, the rest of the
          // buffer zero.
          if (rc == 0) rc = HandCopy(newID, SA_ID_SIZE, pszNewID);
        }
      }
    }
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    rc = E_SA_EXCEPTION;
  }
  if (listFile[0] != '\0') ::unlink(listFile);
  return Failed(rc, "UpdateVistrelList(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szObjectServerID),
                Nil(szVistrelListXML), Nil(szBaseDir));
}
