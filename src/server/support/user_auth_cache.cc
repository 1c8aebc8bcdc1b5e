/*
 * Keeps per-user authority caches and version markers on disk, with file modification times
 * serving as the versions. WriteUserAuth puts a complete file in place by rename, and ReadUserAuth
 * hands back its records after checking the owner and the size. The two kinds of file meet in
 * IsUserAuthCurrent: deleting the folder marker makes the next check create a newer one, and
 * caches written before it then count as stale until rewritten. The organisation lists are removed
 * under a process lock taken before the named file locks. Page counters and the form-style rule
 * share none of this state.
 */
#include "server/support/user_auth_cache.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/runtime/dump_file.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/file_store.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"

namespace {

constexpr const char* kHeader = "Corvane user authority file V1.0";
// Limit for writing and reading the owner id; the read buffer adds one byte for the terminator.
constexpr std::uint32_t kUserIdMax = 10;
constexpr const char* kDebugFlag = "_DEBUG_QZSUT";

// An empty result means there is no usable path, which WriteUserAuth reports as QZ_INVALID_VALUE.
std::string AuthPath(const char* pszServerID, const char* pszUserID) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetUserAuthFileName(pszServerID, pszUserID, path);
  return path;
}

std::string FixedPath(EWFileType type) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(type, "", 0, 0, path);
  return path;
}

// Whole seconds, and 0 for an empty path or a failed stat. IsUserAuthCurrent does its own stat
// calls because it needs the nanoseconds too.
time_t ModTime(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Creates an empty marker (mode 0644) with its directory; true when it exists.
bool CreateMarker(const std::string& path) {
  if (path.empty()) return false;
  PreMakeDir(path.c_str());
  // Without O_EXCL or O_TRUNC a marker that another process made in the meantime is opened and
  // left as it is, so its time, which is the version, does not move.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void LogFailure(std::uint32_t rc) { xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc)); }

}  // namespace

std::uint32_t WriteUserAuth(const char* pszServerID, const char* pszUserID, ULONG ulCount,
                            const VY_FOLDERAUTH* pFolderAuth) {
  try {
    std::string path = AuthPath(pszServerID, pszUserID);
    // The bound keeps the byte size within 32 bits: 4294967295 / 20 gives at most 214748364
    // records, or 4294967280 bytes.
    if (path.empty() || (ulCount > 0 && pFolderAuth == nullptr) || ulCount > 0xFFFFFFFFUL / sizeof(VY_FOLDERAUTH)) {
      LogFailure(QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    PreMakeDir(path.c_str());
    // Written under a name of its own and renamed over the cache file, so
    // that a thread reading the cache at the same time finds the old file or
    // the new one whole, never one being written. A file that fails
    // anywhere is removed, never left cut.
    static std::atomic<std::uint32_t> s_seq{0};
    // The process id keeps processes apart and the counter keeps threads apart, so two writers of
    // one user do not share a temporary file. It lies beside the target because rename works
    // within one file system.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(s_seq.fetch_add(1));
    CDumpFileWriter out;
    std::uint32_t rc = out.Create(tmp.c_str());
    if (rc) {
      xERR(__FILE__, __LINE__, "DumpFile_Create(, %s) = %d\n", tmp.c_str(), rc);
      return rc;
    }
    rc = out.WriteSTR(kHeader, static_cast<std::uint32_t>(std::strlen(kHeader)));
    if (rc == 0) rc = out.WriteSTR(pszUserID, kUserIdMax);
    if (rc) xERR(__FILE__, __LINE__, "WriteDumpFile_STR() = %d\n", rc);
    // Each step runs only while rc is 0, so nothing more is written after a failure. The count is
    // written for 0 records too, and the file then ends with it.
    if (rc == 0 && (rc = out.WriteULONG(static_cast<std::uint32_t>(ulCount))) != 0)
      xERR(__FILE__, __LINE__, "WriteDumpFile_ULONG() = %d\n", rc);
    if (rc == 0 && ulCount > 0 && (rc = out.Write(pFolderAuth, ulCount * sizeof(VY_FOLDERAUTH))) != 0)
      xERR(__FILE__, __LINE__, "WriteDumpFile_BUFFER() = %d\n", rc);
    if ((rc = out.Close()) != 0) return rc;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      rc = QZ_CANNOT_WRITE_FILE;
      xERR(__FILE__, __LINE__, "rename(%s, %s) = %d\n", tmp.c_str(), path.c_str(), rc);
      ::unlink(tmp.c_str());
    }
    return rc;
  } catch (...) {
    std::uint32_t rc = QZ_ERROR_QZSUT_SFILE_EXCEPTION;
    LogFailure(rc);
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", rc);
    return rc;
  }
}

std::uint32_t ReadUserAuth(const char* pszServerID, const char* pszUserID, ULONG* pulCount,
                           LPVY_FOLDERAUTH* ppFolderAuth) {
  // Both outputs are cleared before the null check, so a caller that passes just one of them still
  // gets it reset.
  if (pulCount) *pulCount = 0;
  if (ppFolderAuth) *ppFolderAuth = nullptr;
  if (pulCount == nullptr || ppFolderAuth == nullptr) return QZ_INVALID_VALUE;
  try {
    std::string path = AuthPath(pszServerID, pszUserID);
    int fd = -1;
    std::uint32_t rc = DumpFile_Open(&fd, path.c_str());
    if (rc) {
      xERR(__FILE__, __LINE__, "DumpFile_Open() = %d\n", rc);
      return rc;
    }
    char header[101];
    char owner[kUserIdMax + 1];
    unsigned long count = 0;
    LPVY_FOLDERAUTH records = nullptr;
    rc = ReadDumpFile_STR(fd, header, 100);
    if (rc) xERR(__FILE__, __LINE__, "WriteDumpFile_STR() = %d\n", rc);
    if (rc == 0 && (rc = ReadDumpFile_STR(fd, owner, kUserIdMax)) != 0)
      xERR(__FILE__, __LINE__, "ReadDumpFile_STR() = %d\n", rc);
    // The owner stored in the file must match the id asked for, so a cache copied under another
    // user's name yields no rights. A null id is refused here as well.
    if (rc == 0 && (pszUserID == nullptr || std::strcmp(owner, pszUserID) != 0)) {
      rc = QZ_INVALID_VALUE;
      LogFailure(rc);
      xERR(__FILE__, __LINE__, "Owner [%s] of auth cache file [%s] is not this user [%s] = %d\n", owner, path.c_str(),
           pszUserID ? pszUserID : "NIL", rc);
      xERR(__FILE__, __LINE__, "Delete this file and try again\n");
    }
    if (rc == 0 && (rc = ReadDumpFile_ULONG(fd, &count)) != 0)
      xERR(__FILE__, __LINE__, "WriteDumpFile_ULONG() = %d\n", rc);
    if (rc == 0 && count > 0) {
      // The count is bounded by what the file holds before anything is allocated.
      off_t here = ::lseek(fd, 0, SEEK_CUR);
      struct stat st;
      ULONG size = static_cast<ULONG>(count) * sizeof(VY_FOLDERAUTH);
      // st_size - here is what remains after the header, owner and count. With 20 bytes left one
      // record fits, so a count of 2147483647 is refused before VyMalloc is reached. The size
      // computed above is used only once this check has passed.
      if (here < 0 || ::fstat(fd, &st) != 0 || count > static_cast<unsigned long>(st.st_size - here) / sizeof(VY_FOLDERAUTH)) {
        rc = QZ_CANNOT_READ_FILE;
        xERR(__FILE__, __LINE__, "ReadDumpFile_BUFFER() = %d\n", rc);
      } else if ((records = static_cast<LPVY_FOLDERAUTH>(VyMalloc(size))) == nullptr) {
        rc = QZ_INSUFFICIENT_MEMORY;
        LogFailure(rc);
        xERR(__FILE__, __LINE__, "(%lu) memory allocation err. (%d)\n", size, rc);
      } else if ((rc = ReadDumpFile(fd, records, size)) != 0) {
        xERR(__FILE__, __LINE__, "ReadDumpFile_BUFFER() = %d\n", rc);
      }
    }
    // The descriptor is closed whatever happened before, and the close result counts only when no
    // earlier step failed.
    std::uint32_t closeRc = DumpFile_Close(fd);
    if (rc == 0) rc = closeRc;
    // The outputs are set after this point, so on failure they still hold the 0 and null from the
    // start.
    if (rc) {
      VyFree(records);
      return rc;
    }
    *pulCount = count;
    *ppFolderAuth = records;
    return 0;
  } catch (...) {
    std::uint32_t rc = QZ_ERROR_QZSUT_SFILE_EXCEPTION;
    LogFailure(rc);
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", rc);
    return rc;
  }
}

std::uint32_t SetUserAuthVersion(const char* pszServerID, const char* pszUserID) {
  std::string path = AuthPath(pszServerID, pszUserID);
  return !path.empty() && ::unlink(path.c_str()) == 0 ? 0 : static_cast<std::uint32_t>(-1);
}

time_t GetUserAuthVersion(const char* pszServerID, const char* pszUserID) {
  return ModTime(AuthPath(pszServerID, pszUserID));
}

bool IsUserAuthCurrent(const char* pszServerID, const char* pszUserID) {
  // The marker is looked at first. One created here is newer than a cache already on disk, so the
  // answer is false without looking at the cache, and the caller has to rebuild it.
  const std::string marker = FixedPath(eFolVer_File);
  struct stat folder;
  if (::stat(marker.c_str(), &folder) != 0) {
    CreateMarker(marker);
    return false;
  }
  const std::string path = AuthPath(pszServerID, pszUserID);
  struct stat cache;
  if (path.empty() || ::stat(path.c_str(), &cache) != 0) return false;
  // Strictly later: equal stamps cannot tell which came first.
  if (cache.st_mtim.tv_sec != folder.st_mtim.tv_sec) return cache.st_mtim.tv_sec > folder.st_mtim.tv_sec;
  // With the marker at 100.7 s and the cache at 100.5 s the seconds are equal and this comparison
  // makes the cache stale. Equal nanoseconds give false too.
  return cache.st_mtim.tv_nsec > folder.st_mtim.tv_nsec;
}

// A marker that is already gone gives -1, like any other failed unlink.
int SetFolderVersion() { return ::unlink(FixedPath(eFolVer_File).c_str()) == 0 ? 0 : -1; }
int SetWebFileVersion() { return ::unlink(FixedPath(eWebFileVer_File).c_str()) == 0 ? 0 : -1; }

time_t GetFolderVersion() {
  std::string path = FixedPath(eFolVer_File);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mtime;
  // The new marker's time is not reported by this call; the next one returns it. GetWebFileVersion
  // differs by looking again after creating.
  CreateMarker(path);
  return 0;
}

time_t GetWebFileVersion() {
  std::string path = FixedPath(eWebFileVer_File);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) CreateMarker(path);
  // The second stat picks up the marker just made, and fails when it could not be created.
  if (::stat(path.c_str(), &st) != 0) return static_cast<time_t>(4294967295UL);
  return st.st_mtime;
}

std::shared_mutex& OrgCacheMutex() {
  static std::shared_mutex m;
  return m;
}

void DeleteOrgCacheFiles(int bDept, int bUser) {
  std::string paths[4];
  int n = 0;
  // bDept wins over bUser: (1, 0) and (1, 1) remove four files, (0, 1) removes two, and (0, 0)
  // returns before any lock is taken.
  if (bDept) {
    if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "Delete Depts and Users\n");
    paths[n++] = FixedPath(eDepts_File);
    paths[n++] = FixedPath(eDepts_XMLFile);
  } else if (bUser) {
    if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "Delete Users only\n");
  } else {
    return;
  }
  paths[n++] = FixedPath(eUsers_File);
  paths[n++] = FixedPath(eUsers_XMLFile);
  // Taken before the named locks, because these do not keep threads of one process apart. Code
  // that needs both must keep this order, or two threads can block each other.
  std::unique_lock<std::shared_mutex> process(OrgCacheMutex());
  unsigned long locks[4];
  bool held[4] = {};
  for (int i = 0; i < n; ++i) {
    std::uint32_t rc = fnLock(&locks[i], paths[i].c_str(), QZ_WRITELOCK);
    // The lock value is used for unlocking only when fnLock succeeded, so each result is
    // remembered.
    held[i] = rc == 0;
    if (rc) xERR(__FILE__, __LINE__, "fnLock(%s) = %d\n", paths[i].c_str(), rc);
  }
  // All files are removed before the first lock is released.
  for (int i = 0; i < n; ++i) ::unlink(paths[i].c_str());
  for (int i = 0; i < n; ++i)
    if (held[i]) fnUnLock(locks[i]);
}

std::uint32_t LoadPageInfo(const char* lpszFileName, PAGINATIONINFO* lpPageInfo) {
  int fd = lpszFileName ? ::open(lpszFileName, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  std::uint32_t counts[2];
  // In a 3-byte file the seek would land at -5 and fails, which covers files shorter than 8 bytes.
  // The counters are read in host byte order, and into a local array, so the caller's structure is
  // unchanged on failure.
  bool ok = ::lseek(fd, -8, SEEK_END) >= 0 && ::read(fd, counts, sizeof counts) == sizeof counts;
  ::close(fd);
  if (!ok) return QZ_CANNOT_READ_FILE;
  if (lpPageInfo) {
    lpPageInfo->ulCurrentPageCnt = counts[0];
    lpPageInfo->ulTotalPageCnt = counts[1];
  }
  return 0;
}

std::uint32_t SetTaskPadTypeofUser(ULONG* lpulEtcInfo) {
  struct FormStyle {
    bool customizable = true;
    bool html = false;
  };
  // Evaluated by the first call, with thread-safe initialisation; later edits of the ini file take
  // effect in a new process.
  static const FormStyle style = [] {
    FormStyle s;
    char buf[128];
    jzGetPrivateProfileString("WORK_AREA_DEFAULT", "CORVANE_FORM_CUSTOMIZABLE", "True", buf, sizeof buf,
                              GetSystemIniPath());
    if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "CORVANE_FORM_CUSTOMIZABLE = %s\n", buf);
    // Only "False", in any letter case, turns the rule on. Other texts such as "no" leave the
    // user's own choice in force, and the style setting is then not read.
    if (strcasecmp(buf, "False") == 0) {
      s.customizable = false;
      jzGetPrivateProfileString("WORK_AREA_DEFAULT", "DEFAULT_CORVANE_FORM_STYLE", "html", buf, sizeof buf,
                                GetSystemIniPath());
      if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "DEFAULT_CORVANE_FORM_STYLE = %s\n", buf);
      s.html = strcasecmp(buf, "html") == 0;
    }
    return s;
  }();
  if (lpulEtcInfo == nullptr) return 0;
  // Just bit 0 changes: 6 becomes 7 under the html style, and 7 becomes 6 under another style.
  if (!style.customizable) {
    if (style.html)
      *lpulEtcInfo |= 1UL;
    else
      *lpulEtcInfo &= ~1UL;
  }
  if (GetDebugFlag(kDebugFlag))
    xDBG(1, __FILE__, __LINE__, "IsHTMLPublishing = %s\n", (*lpulEtcInfo & 1UL) ? "True" : "False");
  return 0;
}
