// The TCP operations on the settings files of the client cache: the
// user's own file (type 5070) and the local copy of the system file (type
// 5072), both named after a user id under "dat"; their paths, the missing
// ones fetched (55100; 6003 gives an empty local file), the local ones
// uploaded (55281, 55280), the server's system file fetched without a
// session (55103), and a member's Kerberos preference stored (55882).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

using qzsessiontcp::Given;
using qzsessiontcp::Guarded;
using qzsessiontcp::Hidden;
using qzsessiontcp::kAdminPathBuffer;
using qzsessiontcp::Nil;
using qzsessiontcp::Received;
using qzsessiontcp::Session;
using qzsessiontcp::SessionMissing;
using qzsessiontcp::Text;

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

// A new buffer holding the path; null when memory runs out.
char* PathCopy(const char* path) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(kAdminPathBuffer)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, kAdminPathBuffer);
  std::memcpy(p, path, ::strnlen(path, kAdminPathBuffer - 1));
  return p;
}

// Both paths in new buffers, or neither (2000).
long HandBoth(const char* first, const char* second, char** out1, char** out2) {
  char* a = PathCopy(first);
  char* b = PathCopy(second);
  if (a == nullptr || b == nullptr) {
    SA_ERR("Out of memory\n");
    VyFree(a);
    VyFree(b);
    if (out1 != nullptr) *out1 = nullptr;
    if (out2 != nullptr) *out2 = nullptr;
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (out1 != nullptr) *out1 = a;
  else VyFree(a);
  if (out2 != nullptr) *out2 = b;
  else VyFree(b);
  return 0;
}

// One settings file fetched into its client path: the received copy
// installed, 6003 an empty file and success; other codes returned.
long Fetch(const Session& s, EWFileType type, const char* path) {
  Received file;
  const long rc = static_cast<long>(SADownloadFileByType(s.ip, s.uport(), s.key, s.user, 1, 1,
                                                         static_cast<unsigned long>(type), s.server, 0, 0, ".ini",
                                                         file.buffer()));
  if (rc == static_cast<long>(QZ_NO_SUCH_FILE)) {
    MakeClientDirByType(type, s.user);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
    return 0;
  }
  if (rc != 0) return rc;
  return static_cast<long>(NSCopyFile(type, s.user, file.buffer()));
}

long Upload(const char* session, EWFileType type,
            std::uint32_t (*send)(const char*, unsigned long, const char*, const char*, const char*)) {
  return Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(session, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if ((r = static_cast<long>(qzsessiontcp::ReadSessionFields(session, &s))) != 0) return r;
    if (!SafeUserID(s.user)) return E_INVALIDARGUMENT;
    char path[kPathSize] = {};
    GetClientFileNameByType(type, s.user, 0, 0, path);
    if (!Exists(path)) return 0;
    return static_cast<long>(send(s.ip, s.uport(), s.key, s.user, path));
  });
}

}  // namespace

long CQZSessionTCP::UpdateKerberosPreference(const char* szSessionInfoXML, const char* szUserName) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if ((r = static_cast<long>(qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s))) != 0) return r;
    return static_cast<long>(SAUpdateKerberosPreferenc(s.ip, s.uport(), s.key, s.user, Text(szUserName)));
  });
  if (rc != 0)
    error("%s(%d): UpdateKerberosPreference(%s, %s) = %ld\n", __FILE__, __LINE__, Hidden(szSessionInfoXML),
          Nil(szUserName), rc);
  return rc;
}

long CQZSessionTCP::UploadUserINIFile(const char* szSessionInfoXML) {
  const long rc = Upload(szSessionInfoXML, eUserIni_File, &SAUploadUserIniFile);
  if (rc != 0) error("%s(%d): UploadUserINIFile(%s) = %ld\n", __FILE__, __LINE__, Hidden(szSessionInfoXML), rc);
  return rc;
}

long CQZSessionTCP::UploadSystemINIFile(const char* szSessionInfoXML) {
  const long rc = Upload(szSessionInfoXML, eSysIni_File, &SAUploadSystemIniFile);
  if (rc != 0) error("%s(%d): UploadSystemINIFile(%s) = %ld\n", __FILE__, __LINE__, Hidden(szSessionInfoXML), rc);
  return rc;
}

long CQZSessionTCP::GetUserIniFilePath(const char* szSessionInfoXML, const char* szUsrID,
                                       char** pszUserIniFilePath) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if ((r = static_cast<long>(qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s))) != 0) return r;
    if (!SafeUserID(szUsrID)) {
      SA_ERR("szUsrID = NULL, empty or not a file name\n");
      return E_INVALIDARGUMENT;
    }
    if (pszUserIniFilePath == nullptr) {
      SA_ERR("pszUserIniFilePath = NULL\n");
      return E_INVALIDARGUMENT;
    }
    char path[kPathSize] = {};
    GetClientFileNameByType(eUserIni_File, szUsrID, 0, 0, path);
    char* p = PathCopy(path);
    if (p == nullptr) {
      SA_ERR("Out of memory\n");
      return QZ_INSUFFICIENT_MEMORY;
    }
    *pszUserIniFilePath = p;
    return 0;
  });
  if (rc != 0)
    error("%s(%d): GetUserIniFilePath(%s, %s) = %ld\n", __FILE__, __LINE__, Hidden(szSessionInfoXML), Nil(szUsrID),
          rc);
  return rc;
}

long CQZSessionTCP::GetSystemFilePathEx(const char* szUserID, char** pszUserIniFilePath,
                                        char** pszSystemIniFilePath) {
  const long rc = Guarded([&]() -> long {
    if (!SafeUserID(szUserID)) {
      SA_ERR("szUserID = NULL, empty or not a file name\n");
      return E_INVALIDARGUMENT;
    }
    char user[kPathSize] = {}, system[kPathSize] = {};
    GetClientFileNameByType(eUserIni_File, szUserID, 0, 0, user);
    GetClientFileNameByType(eSysIni_File, szUserID, 0, 0, system);
    return HandBoth(user, system, pszUserIniFilePath, pszSystemIniFilePath);
  });
  if (rc != 0) error("%s(%d): GetSystemFilePathEx(%s) = %ld\n", __FILE__, __LINE__, Nil(szUserID), rc);
  return rc;
}

long CQZSessionTCP::GetSystemFilePath(const char* szSessionInfoXML, char** pszUserIniFilePath,
                                      char** pszSystemIniFilePath) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if ((r = static_cast<long>(qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s))) != 0) return r;
    if (!SafeUserID(s.user)) return E_INVALIDARGUMENT;
    char user[kPathSize] = {}, system[kPathSize] = {};
    GetClientFileNameByType(eUserIni_File, s.user, 0, 0, user);
    GetClientFileNameByType(eSysIni_File, s.user, 0, 0, system);
    // A failed fetch is kept: no path of a missing file is handed back.
    if (!Exists(user)) r = Fetch(s, eUserIni_File, user);
    if (r == 0 && !Exists(system)) r = Fetch(s, eSysIni_File, system);
    if (r != 0) return r;
    return HandBoth(user, system, pszUserIniFilePath, pszSystemIniFilePath);
  });
  if (rc != 0) error("%s(%d): GetSystemFilePath(%s) = %ld\n", __FILE__, __LINE__, Hidden(szSessionInfoXML), rc);
  return rc;
}

long CQZSessionTCP::DownloadSystemFiles(const char* szSessionInfoXML, char** pszUserIniFilePath,
                                        char** pszSystemIniFilePath) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if ((r = static_cast<long>(qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s))) != 0) return r;
    if (!SafeUserID(s.user)) return E_INVALIDARGUMENT;
    char user[kPathSize] = {}, system[kPathSize] = {};
    GetClientFileNameByType(eUserIni_File, s.user, 0, 0, user);
    GetClientFileNameByType(eSysIni_File, s.user, 0, 0, system);
    if (!Exists(user)) r = Fetch(s, eUserIni_File, user);
    // The system file is fetched fresh on every call.
    if (r == 0) r = Fetch(s, eSysIni_File, system);
    if (r != 0) return r;
    char userCopy[kPathSize] = {}, systemCopy[kPathSize] = {};
    if ((r = static_cast<long>(GetClientTempFileName("_qzsa3", ".ini", userCopy))) != 0) return r;
    if ((r = static_cast<long>(GetClientTempFileName("_qzsa4", ".ini", systemCopy))) != 0) return r;
    if ((r = static_cast<long>(QZCopyFile(user, userCopy))) != 0) return r;
    if ((r = static_cast<long>(QZCopyFile(system, systemCopy))) != 0) {
      ::unlink(userCopy);
      return r;
    }
    r = HandBoth(userCopy, systemCopy, pszUserIniFilePath, pszSystemIniFilePath);
    if (r != 0) {
      ::unlink(userCopy);
      ::unlink(systemCopy);
    }
    return r;
  });
  if (rc != 0) error("%s(%d): DownloadSystemFiles(%s) = %ld\n", __FILE__, __LINE__, Hidden(szSessionInfoXML), rc);
  return rc;
}

long CQZSessionTCP::DownloadSystemIniFile(const char* szServerIP, long lServerPort, char** ppszSystemIniFilePath) {
  const long rc = Guarded([&]() -> long {
    if (ppszSystemIniFilePath == nullptr) {
      SA_ERR("ppszSystemIniFilePath = NULL\n");
      return E_INVALIDARGUMENT;
    }
    Received file;
    const long r = static_cast<long>(
        SADownloadSystemIni(Text(szServerIP), static_cast<unsigned long>(lServerPort), 1, 1, file.buffer()));
    if (r != 0) return r;
    return file.HandOver(kAdminPathBuffer, ppszSystemIniFilePath);
  });
  if (rc != 0)
    error("%s(%d): DownloadSystemIniFile(%s, %ld) = %ld\n", __FILE__, __LINE__, Nil(szServerIP), lServerPort, rc);
  return rc;
}
