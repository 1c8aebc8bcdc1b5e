// The SA<Op> entries: each puts its arguments into the items of its row of
// the command table, runs the row, and copies what its caller asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/sa_command.h"
#include "client/sa_util.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

namespace {

// The row of an entry (looked up once).
const SACommandRow& Row(const char* pszEntry) { return *SAFindCommand(pszEntry); }
#define ROW(name)                                      \
  static const SACommandRow& row = Row(name);          \
  (void)row

// Output i (text or path) into a caller's buffer; a null buffer is skipped.
std::uint32_t Out(SAExchange& x, ULONG i, char* buf, ULONG size) {
  return buf == nullptr ? 0 : x.Text(i, buf, size);
}
std::uint32_t OutPath(SAExchange& x, ULONG i, char* buf) {
  if (buf == nullptr) return 0;
  std::uint32_t rc = x.Text(i, buf, SA_PATH_SIZE);
  if (rc == 0) x.Keep(i);
  return rc;
}
std::uint32_t OutNumber(SAExchange& x, ULONG i, unsigned long* out) {
  if (out == nullptr) return 0;
  ULONG v = 0;
  std::uint32_t rc = x.Number(i, &v);
  if (rc == 0) *out = v;
  return rc;
}

// Installs the received settings file of output i (an absent one as an
// empty file unless onlyReceived); the received copy goes with the
// exchange. The installed path into installed (SA_PATH_SIZE) when given.
std::uint32_t Install(SAExchange& x, ULONG i, EWFileType type, const char* user, bool onlyReceived,
                      char* installed = nullptr) {
  if (installed != nullptr) installed[0] = '\0';
  if (i >= x.capi().getOutParamCount()) return 0;
  const std::string path = x.Path(i);
  if (path.empty() && onlyReceived) return 0;
  std::uint32_t rc = NSCopyFile(type, x.Address().c_str(), x.Port(), user, path.c_str());
  if (rc == 0 && installed != nullptr) {
    char target[257] = "";
    GetClientSettingsFileName(type, x.Address().c_str(), x.Port(), user, target);
    if (std::strlen(target) >= SA_PATH_SIZE) return QZ_NET_DATA_TOO_LONG;
    std::strcpy(installed, target);
  }
  return rc;
}

// The reply of a password, web or device login: on 0 session, member,
// user file, system file, result; on 3108/3112 member, user file, system
// file, result; on 3104 one text.
struct LoginCopy {
  char* session;
  char* member;
  char* result;        // or the 3104 text
  bool installSystem;  // SALogin, SALoginSSO
};
std::uint32_t CopyLogin(SAExchange& x, std::uint32_t rc, const LoginCopy& c) {
  if (!x.Copy()) return rc;
  std::uint32_t copy = 0;
  if (rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
    copy = Out(x, 0, c.result, SA_PATH_SIZE);
    return copy != 0 ? copy : rc;
  }
  const ULONG first = rc == 0 ? 1 : 0;
  char member[SA_ID_SIZE] = "";
  if (rc == 0) copy = Out(x, 0, c.session, SA_SESSION_TEXT_SIZE);
  if (copy == 0) copy = x.Text(first, member, sizeof member);
  if (copy == 0 && c.member != nullptr) std::strcpy(c.member, member);
  if (copy == 0) copy = Install(x, first + 1, eUserIni_File, member, false);
  if (copy == 0 && c.installSystem) copy = Install(x, first + 2, eSysIni_File, member, false);
  if (copy == 0) copy = OutPath(x, first + 3, c.result);
  return copy != 0 && rc == 0 ? copy : rc;
}

// A new array of n path entries for a caller; null when out of memory.
char* NewEntries(ULONG n) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n * SA_PATH_ENTRY)));
  if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(n) * SA_PATH_ENTRY);
  return p;
}

// The text of a caller's 256-byte entry.
std::string Entry(const char* entries, ULONG i) {
  const char* at = entries + static_cast<std::size_t>(i) * SA_PATH_ENTRY;
  return std::string(at, strnlen(at, SA_PATH_ENTRY));
}

// Web-file replies: count n at position first, n paths, n files.
std::uint32_t CopyWebFiles(SAExchange& x, ULONG first, unsigned long* pulCount, char** ppPaths, char** ppFiles) {
  ULONG n = 0;
  std::uint32_t rc = x.Number(first, &n);
  if (rc != 0) return rc;
  if (n > x.capi().getOutParamCount()) return QZ_NET_SHORT_MESSAGE;
  if (pulCount != nullptr) *pulCount = n;
  if (n == 0 || ppPaths == nullptr || ppFiles == nullptr) return 0;
  char* paths = NewEntries(n);
  char* files = NewEntries(n);
  if (paths == nullptr || files == nullptr) {
    VyFree(paths);
    VyFree(files);
    return QZ_INSUFFICIENT_MEMORY;
  }
  for (ULONG i = 0; rc == 0 && i < n; ++i) {
    rc = x.Text(first + 1 + i, paths + static_cast<std::size_t>(i) * SA_PATH_ENTRY, SA_PATH_ENTRY);
    if (rc == 0) rc = x.Text(first + 1 + n + i, files + static_cast<std::size_t>(i) * SA_PATH_ENTRY, SA_PATH_ENTRY);
  }
  if (rc != 0) {
    VyFree(paths);
    VyFree(files);
    return rc;
  }
  for (ULONG i = 0; i < n; ++i) x.Keep(first + 1 + n + i);
  *ppPaths = paths;
  *ppFiles = files;
  return 0;
}

}  // namespace

extern "C" {

uint32_t SALogin(const char* pszAddress, unsigned long ulPort, const char* pszLoginID, const char* pszPassword,
                 unsigned long ulMode, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                 char* pszSessionInfo, char* pszMemberID, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SALogin");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress), SANumber(ulPort),         SAText(pszLoginID),     SAText(pszPassword),
                          SANumber(ulMode),   SANumber(ulRecordSetType), SAText(pszRecordSetInfo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return CopyLogin(x, rc, {pszSessionInfo, pszMemberID, pszResultFile, true});
  });
}

uint32_t SALoginSSO(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                    const char* pszCategory, const char* pszPublicKey, unsigned long ulMode,
                    const char* pszRecordSetInfo, char* pszSessionInfo, char* pszMemberID, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SALoginSSO");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress),   SANumber(ulPort),  SAText(pszBrowserAddress), SAText(pszCategory),
                          SAText(pszPublicKey), SANumber(ulMode), SAText(pszRecordSetInfo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return CopyLogin(x, rc, {pszSessionInfo, pszMemberID, pszResultFile, true});
  });
}

uint32_t SALoginWeb(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                    const char* pszLoginID, const char* pszPassword, unsigned long ulMode,
                    unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszSessionInfo,
                    char* pszMemberID, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SALoginWeb");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress),  SANumber(ulPort), SAText(pszBrowserAddress), SAText(pszLoginID),
                          SAText(pszPassword), SANumber(ulMode), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return CopyLogin(x, rc, {pszSessionInfo, pszMemberID, pszResultFile, false});
  });
}

uint32_t SALoginWeb2(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                     const char* pszLoginID, const char* pszPassword, unsigned long ulMode,
                     unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszSessionInfo,
                     char* pszMemberID, char* pszUserIni, char* pszSysIni) {
  return SAGuard([&] {
    ROW("SALoginWeb2");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress),  SANumber(ulPort), SAText(pszBrowserAddress), SAText(pszLoginID),
                          SAText(pszPassword), SANumber(ulMode), SANumber(ulRecordSetType), SAText(pszRecordSetInfo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (!x.Copy()) return rc;
    if (rc == QZ_ALREADY_LOGIN_OTHER_PLACE) {
      const std::uint32_t copy = Out(x, 0, pszUserIni, SA_PATH_SIZE);
      return copy != 0 ? copy : rc;
    }
    const ULONG first = rc == 0 ? 1 : 0;
    char member[SA_ID_SIZE] = "";
    std::uint32_t copy = rc == 0 ? Out(x, 0, pszSessionInfo, SA_SESSION_TEXT_SIZE) : 0;
    if (copy == 0) copy = x.Text(first, member, sizeof member);
    if (copy == 0 && pszMemberID != nullptr) std::strcpy(pszMemberID, member);
    // Only files that came are installed: a web login never sends the
    // system settings file, and the host's copy stays as it is.
    char user[SA_PATH_SIZE], sys[SA_PATH_SIZE];
    if (copy == 0) copy = Install(x, first + 1, eUserIni_File, member, true, user);
    if (copy == 0) copy = Install(x, first + 2, eSysIni_File, member, true, sys);
    if (copy == 0 && pszUserIni != nullptr) std::strcpy(pszUserIni, user);
    if (copy == 0 && pszSysIni != nullptr) std::strcpy(pszSysIni, sys);
    return copy != 0 && rc == 0 ? copy : rc;
  });
}

uint32_t SALoginWebDevice(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                          const char* pszLoginID, const char* pszPassword, const char* pszDevice,
                          unsigned long ulMode, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                          char* pszSessionInfo, char* pszMemberID, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SALoginWebDevice");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress),  SANumber(ulPort),  SAText(pszBrowserAddress), SAText(pszLoginID),
                          SAText(pszPassword), SAText(pszDevice), SANumber(ulMode),          SANumber(ulRecordSetType),
                          SAText(pszRecordSetInfo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return CopyLogin(x, rc, {pszSessionInfo, pszMemberID, pszResultFile, false});
  });
}

uint32_t SAGetKerberosSSOSessionXML(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                                    const char* pszPrincipal, unsigned long ulMode, unsigned long ulRecordSetType,
                                    const char* pszRecordSetInfo, char** ppSessionBytes, unsigned long* pulCount,
                                    unsigned long* pulLength, char* pszMemberID, char* pszResultFile) {
  return SAGuard([&]() -> std::uint32_t {
    ROW("SAGetKerberosSSOSessionXML");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress),  SANumber(ulPort), SAText(pszBrowserAddress),
                          SAText(pszPrincipal), SANumber(ulMode), SANumber(ulRecordSetType),
                          SAText(pszRecordSetInfo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return CopyLogin(x, rc, {nullptr, pszMemberID, pszResultFile, true});
    const PARAMSTRUCT* bytes = x.capi().getOutParam(0);
    if (bytes == nullptr || bytes->cType != 'B' || bytes->value.empty()) return QZ_KERBEROS_NO_SESSION;
    char member[SA_ID_SIZE] = "";
    std::uint32_t copy = x.Text(2, member, sizeof member);
    if (copy == 0) copy = OutNumber(x, 1, pulLength);
    if (copy == 0) copy = Install(x, 3, eUserIni_File, member, false);
    if (copy == 0) copy = Install(x, 4, eSysIni_File, member, false);
    if (copy == 0) copy = OutPath(x, 5, pszResultFile);
    if (copy == 0 && ppSessionBytes != nullptr && pulCount != nullptr) {
      char* out = nullptr;
      ULONG n = 0;
      copy = x.capi().getOutParamValue(0, &out, &n);
      if (copy == 0) {
        *ppSessionBytes = out;
        *pulCount = n;
      }
    }
    if (copy == 0 && pszMemberID != nullptr) std::strcpy(pszMemberID, member);
    return copy;
  });
}

uint32_t SALogout(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID) {
  return SAGuard([&] {
    ROW("SALogout");
    char local[257] = "";
    GetClientSettingsFileName(eUserIni_File, pszAddress, ulPort, pszUserID, local);
    struct stat st {};
    const bool has = local[0] != '\0' && ::stat(local, &st) == 0 && S_ISREG(st.st_mode);
    SAExchange x(row);
    std::vector<SAInput> in{SAText(pszSessionKey), SAText(pszUserID), SANumber(has ? 1 : 0)};
    if (has) in.push_back(SAFile(local));
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SACheckPassword(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                         const char* pszUserID, const char* pszPassword) {
  return SAGuard([&] {
    ROW("SACheckPassword");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAText(pszPassword)};
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SAChangePassword(const char* pszAddress, unsigned long ulPort, const char* pszLoginID,
                          const char* pszOldPassword, const char* pszNewPassword) {
  return SAGuard([&] {
    ROW("SAChangePassword");
    // The caller's server; the last one reached only when none is given.
    char address[256] = "";
    ULONG port = ulPort;
    if (pszAddress != nullptr && *pszAddress != '\0') {
      if (std::strlen(pszAddress) >= sizeof address) return static_cast<std::uint32_t>(QZ_NET_DATA_TOO_LONG);
      std::strcpy(address, pszAddress);
    } else if (ulPort == 0) {
      CCapi::GetLastServer(address, sizeof address, &port);
    }
    SAExchange x(row);
    const SAInput in[] = {SAText(pszLoginID), SAText(pszOldPassword), SAText(pszNewPassword)};
    return x.Run(address, port, in);
  });
}

uint32_t SALoginByWebService(const char* pszAddress, unsigned long ulPort, const char* pszCategory,
                             const char* pszEmployeeNo, char* pszSessionInfo, char* pszLoginID) {
  return SAGuard([&] {
    ROW("SALoginByWebService");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress), SANumber(ulPort), SAText(pszCategory), SAText(pszEmployeeNo)};
    const std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (!x.Copy()) return rc;
    std::uint32_t copy = Out(x, 0, pszSessionInfo, SA_SESSION_TEXT_SIZE);
    if (copy == 0) copy = Out(x, 1, pszLoginID, SA_ID_SIZE);
    return copy != 0 && rc == 0 ? copy : rc;
  });
}

uint32_t SACheckShutdownProcess(const char* pszAddress, unsigned long ulPort) {
  return SAGuard([&] {
    ROW("SACheckShutdownProcess");
    SAExchange x(row);
    const SAInput in[] = {SAText("DummyData")};
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SAGetKerberosSSOTicket(const char* pszAddress, unsigned long ulPort, const char* pszPrincipal,
                                char** ppTicket, unsigned long* pulLength) {
  return SAGuard([&] {
    ROW("SAGetKerberosSSOTicket");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszAddress), SANumber(ulPort), SAText(pszPrincipal)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0 || ppTicket == nullptr || pulLength == nullptr) return rc;
    ULONG n = 0;
    rc = x.capi().getOutParamValue(0, ppTicket, &n);
    if (rc == 0) *pulLength = n;
    return rc;
  });
}

uint32_t SAGetAllWebFiles(const char* pszAddress, unsigned long ulPort, unsigned long ulVersion,
                          unsigned long* pulNewVersion, unsigned long* pulCount, char** ppPaths, char** ppFiles) {
  return SAGuard([&] {
    ROW("SAGetAllWebFiles");
    SAExchange x(row);
    const SAInput in[] = {SANumber(ulVersion)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    rc = OutNumber(x, 0, pulNewVersion);
    return rc != 0 ? rc : CopyWebFiles(x, 1, pulCount, ppPaths, ppFiles);
  });
}

uint32_t SAAddWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulCount, const char* pszPaths, const char* pszFiles,
                       int bCompress) {
  return SAGuard([&]() -> std::uint32_t {
    ROW("SAAddWebFiles");
    if (ulCount > 0 && (pszPaths == nullptr || pszFiles == nullptr)) return E_INVALIDARGUMENT;
    std::vector<std::string> paths, files;
    for (ULONG i = 0; i < ulCount; ++i) {
      paths.push_back(Entry(pszPaths, i));
      files.push_back(Entry(pszFiles, i));
    }
    std::vector<SAInput> in{SAText(pszSessionKey), SAText(pszUserID), SANumber(ulCount)};
    for (const std::string& p : paths) in.push_back(SAText(p.c_str()));
    for (const std::string& f : files) in.push_back(SAFile(f.c_str()));
    SAExchange x(row, bCompress != 0, true);
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SADelWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulCount, const char* pszPaths) {
  return SAGuard([&]() -> std::uint32_t {
    ROW("SADelWebFiles");
    if (ulCount > 0 && pszPaths == nullptr) return E_INVALIDARGUMENT;
    std::vector<std::string> paths;
    for (ULONG i = 0; i < ulCount; ++i) paths.push_back(Entry(pszPaths, i));
    std::vector<SAInput> in{SAText(pszSessionKey), SAText(pszUserID), SANumber(ulCount)};
    for (const std::string& p : paths) in.push_back(SAText(p.c_str()));
    SAExchange x(row);
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SAGetWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulEntries, const char* pszEntries,
                       unsigned long* pulCount, char** ppPaths, char** ppFiles) {
  return SAGuard([&]() -> std::uint32_t {
    ROW("SAGetWebFiles");
    if (ulEntries > 0 && pszEntries == nullptr) return E_INVALIDARGUMENT;
    std::vector<std::string> entries;
    for (ULONG i = 0; i < ulEntries; ++i) entries.push_back(Entry(pszEntries, i));
    std::vector<SAInput> in{SAText(pszSessionKey), SAText(pszUserID), SANumber(ulEntries)};
    for (const std::string& e : entries) in.push_back(SAText(e.c_str()));
    SAExchange x(row);
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return rc != 0 ? rc : CopyWebFiles(x, 0, pulCount, ppPaths, ppFiles);
  });
}

uint32_t SAErrorLogProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszRecordSetFile) {
  return SAGuard([&] {
    ROW("SAErrorLogProcess");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAFile(pszRecordSetFile)};
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SARecordSetProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszTableName, const char* pszRecordSetFile) {
  return SAGuard([&] {
    ROW("SARecordSetProcess");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAText(pszTableName), SAFile(pszRecordSetFile)};
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SAOleDBSqlProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszSQL, const char* pszPipeName,
                           unsigned long ulRecordSetType, const char* pszRecordSetInfo, unsigned long* pulAffected,
                           char* pszResultFile) {
  return SAGuard([&] {
    ROW("SAOleDBSqlProcess");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey),     SAText(pszUserID), SAText(pszSQL), SAText(pszPipeName),
                          SANumber(ulRecordSetType), SAText(pszRecordSetInfo)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    rc = OutNumber(x, 0, pulAffected);
    // No rows, no file: the argument stays as it was.
    if (rc == 0 && !x.Path(1).empty()) rc = OutPath(x, 1, pszResultFile);
    return rc;
  });
}

uint32_t SAOleDBStoredProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszPipeName, const char* pszInputFile,
                              char* pszOutputFile) {
  return SAGuard([&] {
    ROW("SAOleDBStoredProcess");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAText(pszPipeName), SAFile(pszInputFile)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return rc != 0 ? rc : OutPath(x, 0, pszOutputFile);
  });
}

uint32_t SATestOleDBConnection(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszPipeName) {
  return SAGuard([&] {
    ROW("SATestOleDBConnection");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAText(pszPipeName)};
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SADeleteQueueErrorLog(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszRecordSetFile) {
  return SAGuard([&] {
    ROW("SADeleteQueueErrorLog");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAFile(pszRecordSetFile)};
    return x.Run(pszAddress, ulPort, in);
  });
}

uint32_t SASvrSqlProcessSetPaginationByFilter(const char* pszAddress, unsigned long ulPort,
                                              const char* pszSessionKey, const char* pszUserID, int bCountOnly,
                                              unsigned long ulFilterKind, const char* pszFilterXML,
                                              unsigned long ulPageSize, unsigned long ulTimeOut,
                                              unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                              char* pszHandle, unsigned long* pulCurrentPage,
                                              unsigned long* pulTotalPages, unsigned long* pulRecords,
                                              char* pszPageFile) {
  return SAGuard([&] {
    if (bCountOnly) {
      ROW("SASvrSqlProcessSetPaginationByFilter");
      SAExchange x(row);
      const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SANumber(1), SANumber(ulFilterKind),
                            SAText(pszFilterXML)};
      std::uint32_t rc = x.Run(pszAddress, ulPort, in);
      return rc != 0 ? rc : OutNumber(x, 0, pulRecords);
    }
    ROW("SASvrSqlProcessSetPaginationByFilter/page");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SANumber(0),         SANumber(ulFilterKind),
                          SAText(pszFilterXML),  SANumber(ulPageSize), SANumber(ulTimeOut), SANumber(ulRecordSetType),
                          SAText(pszRecordSetInfo)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    rc = Out(x, 0, pszHandle, SA_HANDLE_SIZE);
    if (rc == 0) rc = OutNumber(x, 1, pulCurrentPage);
    if (rc == 0) rc = OutNumber(x, 2, pulTotalPages);
    if (rc == 0) rc = OutNumber(x, 3, pulRecords);
    if (rc == 0) rc = OutPath(x, 4, pszPageFile);
    return rc;
  });
}

uint32_t SASvrSqlProcessGetPagination(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszHandle, unsigned long ulPage,
                                      unsigned long ulTimeOut, unsigned long* pulCurrentPage,
                                      unsigned long* pulTotalPages, unsigned long* pulRecords, char* pszPageFile) {
  return SAGuard([&] {
    ROW("SASvrSqlProcessGetPagination");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAText(pszHandle), SANumber(ulPage),
                          SANumber(ulTimeOut),   SANumber(0)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    rc = OutNumber(x, 0, pulCurrentPage);
    if (rc == 0) rc = OutNumber(x, 1, pulTotalPages);
    if (rc == 0) rc = OutNumber(x, 2, pulRecords);
    if (rc == 0) rc = OutPath(x, 3, pszPageFile);
    return rc;
  });
}

uint32_t SAGetSurrogaters(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SAGetSurrogaters");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return rc != 0 ? rc : OutPath(x, 0, pszResultFile);
  });
}

uint32_t SASvrSqlProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                         const char* pszUserID, const char* pszTargetServerID, unsigned long ulQueryID,
                         const char* pszParam, const char* pszColumnInfo, unsigned long ulRecordSetType,
                         const char* pszRecordSetInfo, int bIsArchive, unsigned long* pulAffected,
                         char* pszResultFile) {
  return SAGuard([&] {
    ROW("SASvrSqlProcess");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey),    SAText(pszUserID),        SAText(pszTargetServerID),
                          SANumber(ulQueryID),      SAText(pszParam),         SAText(pszColumnInfo),
                          SANumber(ulRecordSetType), SAText(pszRecordSetInfo), SANumber(bIsArchive ? 1 : 0)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    rc = OutNumber(x, 0, pulAffected);
    return rc != 0 ? rc : OutPath(x, 1, pszResultFile);
  });
}

uint32_t SASvrSqlProcessByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, unsigned long ulFilterKind, const char* pszFilterXML,
                                 unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                 unsigned long* pulAffected, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SASvrSqlProcessByFilter");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey),     SAText(pszUserID), SANumber(ulFilterKind), SAText(pszFilterXML),
                          SANumber(ulRecordSetType), SAText(pszRecordSetInfo)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    rc = OutNumber(x, 0, pulAffected);
    return rc != 0 ? rc : OutPath(x, 1, pszResultFile);
  });
}

uint32_t SADBProcMultiSQL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulCount, MULTISQL* pQueries) {
  return SAGuard([&]() -> std::uint32_t {
    ROW("SADBProcMultiSQL");
    if (ulCount > 0 && pQueries == nullptr) return E_INVALIDARGUMENT;
    std::vector<SAInput> in{SAText(pszSessionKey), SAText(pszUserID), SANumber(ulCount)};
    for (ULONG i = 0; i < ulCount; ++i) {
      const MULTISQL& q = pQueries[i];
      // The service reads the column text's length, then the text when the
      // length is not 0.
      const ULONG columns = q.pszColumnInfo != nullptr ? std::strlen(q.pszColumnInfo) : 0;
      in.insert(in.end(), {SAText(q.szInputServerID), SANumber(q.ulSQLID), SAText(q.pszParam),
                           SANumber(q.bIsArchive), SANumber(q.ulRecordSetType), SAText(q.szRecordSetInfo),
                           SANumber(columns)});
      if (columns != 0) in.push_back(SAText(q.pszColumnInfo));
    }
    SAExchange x(row);
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    if (rc != 0) return rc;
    if (x.capi().getOutParamCount() < ulCount) return QZ_NET_SHORT_MESSAGE;
    for (ULONG i = 0; rc == 0 && i < ulCount; ++i) rc = OutPath(x, i, pQueries[i].szFileName);
    return rc;
  });
}

uint32_t SAProcessVistrelSQL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszRecordSetInfo, const char* pszSQL,
                             const char* pszParams, const char* pszColumnInfo, const char* pszOther,
                             int bRecvUncompress, char* pszResultFile) {
  return SAGuard([&] {
    ROW("SAProcessVistrelSQL");
    SAExchange x(row, true, bRecvUncompress != 0);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID),     SAText(pszRecordSetInfo), SAText(pszSQL),
                          SAText(pszParams),     SAText(pszColumnInfo), SAText(pszOther)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in);
    return rc != 0 ? rc : OutPath(x, 0, pszResultFile);
  });
}

uint32_t SASOAPSendDumpFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulCommandID,
                            const char* pszDumpFileName, char* pszResultFileName) {
  return SAGuard([&] {
    ROW("SASOAPSendDumpFile");
    SAExchange x(row);
    const SAInput in[] = {SAText(pszSessionKey), SAText(pszUserID), SAText(pszServerID), SAFile(pszDumpFileName)};
    std::uint32_t rc = x.Run(pszAddress, ulPort, in, ulCommandID);
    return rc != 0 ? rc : OutPath(x, 1, pszResultFileName);
  });
}

}  // extern "C"
