// The TCP operations on the settings files of the client cache: the
// user's own file (type 5070) and the local copy of the system file (type
// 5072), both named after a user id under "dat" in a directory of the
// session's server (GetClientSettingsFileName); their paths, the missing
// ones fetched (55100; 6003 gives an empty local file), the local ones
// uploaded (55281, 55280), the server's system file fetched without a
// session (55103), and a member's Kerberos preference stored (55882).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_tcp_common.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

using namespace qzsessiontcp;

namespace {

constexpr std::size_t kPathSize = 257;

// A user id that names a file of the client cache: 1 to 10 characters,
// no separator and no "..", so that no path leaves the cache.
bool SafeUserID(const char* id) {
  if (!Given(id)) return false;
  const std::size_t n = std::strlen(id);
  return n <= 10 && std::strchr(id, '/') == nullptr && std::strchr(id, '\\') == nullptr &&
         std::strstr(id, "..") == nullptr;
}

bool Exists(const char* path) { return path[0] != '\0' && ::access(path, F_OK) == 0; }

// The paths of a member's own and the system's configuration files of
// the server at host:port.
void IniPaths(const char* host, unsigned long port, const char* member, char* user, char* system) {
  GetClientSettingsFileName(eUserIni_File, host, port, member, user);
  GetClientSettingsFileName(eSysIni_File, host, port, member, system);
}

// One settings file fetched into its client path: the received copy
// installed, 6003 an empty file and success; other codes returned.
long Fetch(const Session& s, EWFileType type, const char* path) {
  Received file;
  const long rc = static_cast<long>(SADownloadFileByType(s.ip, s.uport(), s.key, s.user, 1, 1,
                                                         static_cast<unsigned long>(type), s.server, 0, 0, ".ini",
                                                         file.buffer()));
  if (rc == static_cast<long>(QZ_NO_SUCH_FILE)) {
    PreMakeDir(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
    return 0;
  }
  if (rc != 0) return rc;
  return static_cast<long>(NSCopyFile(type, s.ip, s.uport(), s.user, file.buffer()));
}

// The session member's and the system's configuration files, each fetched
// when missing (the system's every time when fresh): 0, or the first code.
long FetchedIniFiles(const Session& s, bool freshSystem, char* user, char* system) {
  if (!SafeUserID(s.user)) return E_INVALIDARGUMENT;
  IniPaths(s.ip, s.uport(), s.user, user, system);
  long r = 0;
  if (!Exists(user)) r = Fetch(s, eUserIni_File, user);
  if (r == 0 && (freshSystem || !Exists(system))) r = Fetch(s, eSysIni_File, system);
  return r;
}

long Upload(const char* session, EWFileType type,
            std::uint32_t (*send)(const char*, unsigned long, const char*, const char*, const char*)) {
  const Check checks[] = {SessionRow(session, "szSessionInfoXML", E_INVALIDSESSIONINFO)};
  return Administered(checks, session, [&](const Session& s) -> long {
    if (!SafeUserID(s.user)) return E_INVALIDARGUMENT;
    char path[kPathSize] = {};
    GetClientSettingsFileName(type, s.ip, s.uport(), s.user, path);
    if (!Exists(path)) return 0;
    return static_cast<long>(send(s.ip, s.uport(), s.key, s.user, path));
  });
}

}  // namespace

long CQZSessionTCP::UpdateKerberosPreference(const char* szSessionInfoXML, const char* szUserName) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    return static_cast<long>(SAUpdateKerberosPreferenc(s.ip, s.uport(), s.key, s.user, Text(szUserName)));
  });
  return Failed(rc, "UpdateKerberosPreference(%s, %s)", Hidden(szSessionInfoXML), Nil(szUserName));
}

long CQZSessionTCP::UploadUserINIFile(const char* szSessionInfoXML) {
  const long rc = Upload(szSessionInfoXML, eUserIni_File, &SAUploadUserIniFile);
  return Failed(rc, "UploadUserINIFile(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::UploadSystemINIFile(const char* szSessionInfoXML) {
  const long rc = Upload(szSessionInfoXML, eSysIni_File, &SAUploadSystemIniFile);
  return Failed(rc, "UploadSystemINIFile(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::GetUserIniFilePath(const char* szSessionInfoXML, const char* szUsrID,
                                       char** pszUserIniFilePath) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    if (const long failed = FirstFailed(
            {{[&] { return !SafeUserID(szUsrID); }, "szUsrID = NULL, empty or not a file name\n", E_INVALIDARGUMENT}}))
      return failed;
    if (const long failed = FirstFailed({{pszUserIniFilePath, Must::kSet, "pszUserIniFilePath", E_INVALIDARGUMENT}}))
      return failed;
    char path[kPathSize] = {};
    GetClientSettingsFileName(eUserIni_File, s.ip, s.uport(), szUsrID, path);
    return HandCopy(path, kAdminPathBuffer, pszUserIniFilePath);
  });
  return Failed(rc, "GetUserIniFilePath(%s, %s)", Hidden(szSessionInfoXML), Nil(szUsrID));
}

long CQZSessionTCP::GetSystemFilePathEx(const char* szUserID, char** pszUserIniFilePath,
                                        char** pszSystemIniFilePath) {
  const long rc = Guarded([&]() -> long {
    if (const long failed = FirstFailed({{[&] { return !SafeUserID(szUserID); },
                                          "szUserID = NULL, empty or not a file name\n", E_INVALIDARGUMENT}}))
      return failed;
    // No session names the server: the files are those of the server this
    // process reached last.
    char host[256] = {};
    ULONG port = 0;
    CCapi::GetLastServer(host, sizeof host, &port);
    char user[kPathSize] = {}, system[kPathSize] = {};
    IniPaths(host, port, szUserID, user, system);
    return HandBoth(user, system, kAdminPathBuffer, pszUserIniFilePath, pszSystemIniFilePath);
  });
  return Failed(rc, "GetSystemFilePathEx(%s)", Nil(szUserID));
}

long CQZSessionTCP::GetSystemFilePath(const char* szSessionInfoXML, char** pszUserIniFilePath,
                                      char** pszSystemIniFilePath) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    char user[kPathSize] = {}, system[kPathSize] = {};
    // A failed fetch is kept: no path of a missing file is handed back.
    if (const long r = FetchedIniFiles(s, false, user, system)) return r;
    return HandBoth(user, system, kAdminPathBuffer, pszUserIniFilePath, pszSystemIniFilePath);
  });
  return Failed(rc, "GetSystemFilePath(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::DownloadSystemFiles(const char* szSessionInfoXML, char** pszUserIniFilePath,
                                        char** pszSystemIniFilePath) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    char user[kPathSize] = {}, system[kPathSize] = {};
    // The system file is fetched fresh on every call.
    long r = FetchedIniFiles(s, true, user, system);
    if (r != 0) return r;
    char userCopy[kPathSize] = {}, systemCopy[kPathSize] = {};
    if ((r = static_cast<long>(GetClientTempFileName("_qzsa3", ".ini", userCopy))) != 0) return r;
    if ((r = static_cast<long>(GetClientTempFileName("_qzsa4", ".ini", systemCopy))) != 0) return r;
    if ((r = static_cast<long>(QZCopyFile(user, userCopy))) != 0) return r;
    if ((r = static_cast<long>(QZCopyFile(system, systemCopy))) != 0) {
      ::unlink(userCopy);
      return r;
    }
    r = HandBoth(userCopy, systemCopy, kAdminPathBuffer, pszUserIniFilePath, pszSystemIniFilePath);
    if (r != 0) {
      ::unlink(userCopy);
      ::unlink(systemCopy);
    }
    return r;
  });
  return Failed(rc, "DownloadSystemFiles(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::DownloadSystemIniFile(const char* szServerIP, long lServerPort, char** ppszSystemIniFilePath) {
  const long rc = Guarded([&]() -> long {
    if (const long failed =
            FirstFailed({{ppszSystemIniFilePath, Must::kSet, "ppszSystemIniFilePath", E_INVALIDARGUMENT}}))
      return failed;
    Received file;
    const long r = static_cast<long>(
        SADownloadSystemIni(Text(szServerIP), static_cast<unsigned long>(lServerPort), 1, 1, file.buffer()));
    if (r != 0) return r;
    return file.HandOver(kAdminPathBuffer, ppszSystemIniFilePath);
  });
  return Failed(rc, "DownloadSystemIniFile(%s, %ld)", Nil(szServerIP), lServerPort);
}
