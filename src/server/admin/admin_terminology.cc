// Terminology files (55818, 55820): one XML file per language,
// "terminology_<language>.xml" in the directory "system" under the home
// directory. Defaults shipped in "dat" under the program directory are
// copied there once per process where a language has no file yet.
//
// 55818 is answered without a login: it sends copies of the selected files
// made under the files' read locks. 55820 needs every right on folder 114
// and the terminology lock (check-out type 'Y' on the root); the new file
// is written beside its place and renamed over it under the write lock, so
// a reader opens either the old file or the new one, never a part.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/support/file_store.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace qzfolder {

namespace {

constexpr const char* kTermPrefix = "terminology_";
constexpr const char* kTermExt = ".xml";
constexpr std::size_t kLanguageWidth = 257;

// The terminology file names of a directory, in name order.
std::vector<std::string> TermFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string name = e.path().filename().string();
    if (name.size() > 255 || name.rfind(kTermPrefix, 0) != 0) continue;
    if (name.size() < std::strlen(kTermPrefix) + std::strlen(kTermExt) ||
        name.compare(name.size() - std::strlen(kTermExt), std::string::npos, kTermExt) != 0) {
      continue;
    }
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string SystemDir() { return std::string(GetHomePath()) + "/system"; }

// Copies the shipped defaults that the system directory lacks, once per
// process: a failed copy leaves it to the next download.
std::uint32_t CopyDefaultTerminology() {
  static std::mutex mutex;
  static std::atomic<ULONG> ulTermFileCopyFlag{0};
  if (ulTermFileCopyFlag.load() != 0) return 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (ulTermFileCopyFlag.load() != 0) return 0;
  const std::string defaults = std::string(GetBinDir()) + "/dat";
  const std::string system = SystemDir();
  std::error_code ec;
  std::filesystem::create_directories(system, ec);
  const std::vector<std::string> have = TermFiles(system);
  for (const std::string& name : TermFiles(defaults)) {
    if (std::find(have.begin(), have.end(), name) != have.end()) continue;
    const std::string from = defaults + "/" + name;
    const std::string to = system + "/" + name;
    // Copied under a name of its own and renamed into place: a reader (or
    // another process) never finds half a default.
    const std::string staged = to + ".new" + std::to_string(static_cast<long>(::getpid()));
    std::uint32_t rc = QZCopyFile(from.c_str(), staged.c_str());
    if (rc == 0 && ::rename(staged.c_str(), to.c_str()) != 0) rc = QZ_CANNOT_WRITE_FILE;
    if (rc != 0) {
      ::unlink(staged.c_str());
      xERR(__FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", from.c_str(), to.c_str(), static_cast<int>(rc));
      return rc;
    }
  }
  ulTermFileCopyFlag.store(1);
  return 0;
}

// A language id that names a file of the system directory and nothing
// else: no separator, no "..", not empty, at most 256 characters.
bool SafeLanguage(const char* pszLanguage) {
  if (pszLanguage == nullptr || pszLanguage[0] == '\0') return false;
  if (std::strlen(pszLanguage) > kLanguageWidth - 1) return false;
  if (std::strchr(pszLanguage, '/') != nullptr || std::strchr(pszLanguage, '\\') != nullptr) return false;
  return std::strstr(pszLanguage, "..") == nullptr;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::GetTerminology(const char* pszLanguage, char** ppszLocales, char** ppPaths,
                                         ULONG* pulCount) {
  *ppszLocales = nullptr;
  *ppPaths = nullptr;
  *pulCount = 0;
  std::vector<std::string> made;
  try {
    std::uint32_t rc = CopyDefaultTerminology();
    if (rc != 0) return rc;
    const std::string system = SystemDir();
    const std::vector<std::string> names = TermFiles(system);
    const std::string all = "all";
    const std::string prefix = std::string(kTermPrefix) + (pszLanguage != nullptr ? pszLanguage : "");
    std::vector<std::string> selected;
    for (const std::string& n : names) {
      if ((pszLanguage != nullptr && all == pszLanguage) || n.rfind(prefix, 0) == 0) selected.push_back(n);
    }
    std::string locales;
    auto* paths = static_cast<char*>(VyMalloc(static_cast<ULONG>(kPathWidth * (selected.size() + 1))));
    if (paths == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memset(paths, 0, kPathWidth * (selected.size() + 1));
    for (std::size_t i = 0; i < selected.size(); ++i) {
      const std::string& n = selected[i];
      const std::size_t start = std::strlen(kTermPrefix);
      const std::size_t dot = n.find('.', start);
      if (!locales.empty()) locales += ",";
      locales += n.substr(start, dot - start);
      char* slot = paths + i * kPathWidth;
      if ((rc = GetServerTempFileName("_qzsfldr", slot)) != 0) break;
      made.emplace_back(slot);
      const std::string from = system + "/" + n;
      unsigned long fid = 0;
      const bool locked = fnLock(&fid, from.c_str(), QZ_READLOCK) == 0;
      rc = QZCopyFile(from.c_str(), slot);
      if (locked) fnUnLock(fid);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", from.c_str(), slot, static_cast<int>(rc));
        break;
      }
    }
    if (rc != 0) {
      for (const std::string& f : made) ::unlink(f.c_str());
      VyFree(paths);
      return rc;
    }
    *ppszLocales = static_cast<char*>(VyMalloc(static_cast<ULONG>(locales.size() + 1)));
    if (*ppszLocales == nullptr) {
      for (const std::string& f : made) ::unlink(f.c_str());
      VyFree(paths);
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memcpy(*ppszLocales, locales.c_str(), locales.size() + 1);
    *ppPaths = paths;
    *pulCount = static_cast<ULONG>(selected.size());
    return 0;
  } catch (const std::exception&) {
    for (const std::string& f : made) ::unlink(f.c_str());
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::SetTerminology(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszLanguage, const char* pszFile) {
  try {
    std::uint32_t rc = CheckSettingsLockHolder(pszSessionKey, pszUserID, pszClientIP, kTerminologyAuthFolder, 'Y',
                                               OpenLog::kLogged);
    if (rc != 0) return rc;
    if (!SafeLanguage(pszLanguage) || std::strlen(pszLanguage) + std::strlen(GetHomePath()) + 32 >= kPathWidth) {
      xERR(__FILE__, __LINE__, "Invalid language id = %d\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    char target[kPathWidth] = "";
    GetFileNameByType(eResTerminology_XMLFile, pszLanguage, 0, 0, target);
    std::error_code ec;
    std::filesystem::create_directories(SystemDir(), ec);
    const std::string staged = std::string(target) + ".new" + std::to_string(static_cast<long>(::getpid())) + "_" +
                               std::to_string(static_cast<unsigned long>(::gettid()));
    if ((rc = QZCopyFile(pszFile, staged.c_str())) != 0) {
      xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", pszFile, staged.c_str(), static_cast<int>(rc));
      ::unlink(staged.c_str());
      return rc;
    }
    unsigned long fid = 0;
    if ((rc = fnLock(&fid, target, QZ_WRITELOCK)) != 0) {
      xERR(__FILE__, __LINE__, "fnLock(%s) = %d\n", target, static_cast<int>(rc));
      ::unlink(staged.c_str());
      return rc;
    }
    if (::rename(staged.c_str(), target) != 0) {
      rc = QZ_CANNOT_WRITE_FILE;
      xERR(__FILE__, __LINE__, "rename(%s) errno %d = %d\n", target, errno, static_cast<int>(rc));
      ::unlink(staged.c_str());
    }
    fnUnLock(fid);
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55818, 55820 ------------------------------------------------------------------

std::uint32_t svrGetTerminology(_jxsocket* pSocket) {
  char language[kLanguageWidth] = "";
  return ServeCommand(
      pSocket, 1, "", "svrGetTerminology", "NRGetTerminology",
      [&](CFldrRequest& r) { return r.Text("szLanguageID", language, sizeof language); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char* locales = nullptr;
        char* paths = nullptr;
        ULONG count = 0;
        std::uint32_t rc = f.GetTerminology(language, &locales, &paths, &count);
        if (rc != 0) return r.Fail(rc, "");
        // The copies go with the request.
        for (ULONG i = 0; i < count; ++i) r.Track(paths + i * kPathWidth);
        CNetMng& net = r.Net();
        net.SendAck(0);
        std::string protocol = "US";
        protocol.append(count, 'C');
        rc = net.SendLPSBYTE(protocol.c_str());
        if (rc == 0) rc = net.SendULONG(count);
        if (rc == 0) rc = net.SendLPSBYTE(locales);
        if (rc == 0) rc = net.RealSendData();
        for (ULONG i = 0; rc == 0 && i < count; ++i) {
          if ((rc = net.SendFileCompress(paths + i * kPathWidth)) != 0) {
            xERR(__FILE__, __LINE__, "CNetMng::SendFileCompress() = %d\n", static_cast<int>(rc));
          }
        }
        if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Terminology sendfile success\n");
        VyFree(locales);
        VyFree(paths);
        return rc;
      },
      "", FldrSession::kNone);
}

std::uint32_t svrSetTerminology(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char language[kLanguageWidth] = "";
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSetTerminology", "NRSetTerminology",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Text("szLanguageID", language, sizeof language);
        // The client's file flag stays unread: the file always follows.
        if (rc == 0) rc = r.RecvTmp('O', file);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.SetTerminology(r.szSessionKey, r.szUserID, r.ClientIP(), language, file);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
