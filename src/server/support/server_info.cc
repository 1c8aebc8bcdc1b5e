#include "common/runtime/qzfileio.h"
#include "server/support/server_info.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/string_crypt.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZSUT";
// The file carries login passwords of the peers.
constexpr mode_t kInfoFileMode = 0600;

// Reads exactly n bytes unless the file ends or fails first; the count read.
std::size_t ReadFull(int fd, void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// Creates or truncates the file, private to the owner, and writes the count
// and the records. A short write removes the file again.
std::uint32_t WriteInfoFile(const char* pszFile, ULONG ulCount, const SERVERINFO* pServerInfo,
                            bool bReport) {
  if (ulCount > 0xFFFFFFFFUL || (ulCount > 0 && pServerInfo == nullptr)) return QZ_INVALID_VALUE;
  int fd = ::open(pszFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kInfoFileMode);
  if (fd < 0) {
    if (bReport) xERR(__FILE__, __LINE__, "qgCreate(%s) = %d\n", pszFile, QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  // An older file keeps its mode through O_TRUNC; make it private as well.
  (void)::fchmod(fd, kInfoFileMode);
  const std::uint32_t count = static_cast<std::uint32_t>(ulCount);
  bool ok = QZWriteFull(fd, &count, sizeof count);
  if (ok && count != 0) {
    const std::size_t size = sizeof(SERVERINFO) * count;
    ok = QZWriteFull(fd, pServerInfo, size);
  }
  if (!ok) {
    if (bReport)
      xERR(__FILE__, __LINE__, "write(%s, fid=%d) = %d\n", pszFile, fd, QZ_CANNOT_WRITE_FILE);
    ::close(fd);
    ::unlink(pszFile);
    return QZ_CANNOT_WRITE_FILE;
  }
  ::close(fd);
  return 0;
}

// First record matching pred copied into *pOut (zeroed first).
template <typename Pred>
std::uint32_t FindServerInfo(LPSERVERINFO pOut, Pred pred) {
  std::memset(pOut, 0, sizeof *pOut);
  ULONG count = 0;
  LPSERVERINFO list = nullptr;
  std::uint32_t rc = GetServerInfo(&count, &list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  for (ULONG i = 0; i < count; ++i) {
    if (pred(list[i])) {
      std::memcpy(pOut, &list[i], sizeof *pOut);
      break;
    }
  }
  VyFree(list);
  return 0;
}

// Byte comparison of a fixed field (which may lack its terminator) with a text.
bool FieldEquals(const char* field, std::size_t size, const char* text) {
  if (text == nullptr) return false;
  std::size_t len = ::strnlen(field, size);
  return std::strlen(text) == len && std::memcmp(field, text, len) == 0;
}

std::mutex g_masterMutex;
bool g_masterCached = false;
SERVERINFO g_master;
std::atomic<bool> g_masterAnnounced{false};

}  // namespace

char g_szServerID[11] = "";

void GetServerInfoFileName(char* pszFileName) {
  std::snprintf(pszFileName, 257, "%s%cdat%csvrinfo.dat", GetBinDir(), '/', '/');
}

std::uint32_t GetServerInfo(ULONG* pulCount, LPSERVERINFO* ppServerInfo) {
  *pulCount = 0;
  *ppServerInfo = nullptr;
  char file[257];
  GetServerInfoFileName(file);

  unsigned long lock = 0;
  std::uint32_t rc = fnLock(&lock, file, QZ_READLOCK);
  if (rc != 0) return rc;

  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "qgOpen() -> err. (%d)\n", QZ_CANNOT_OPEN_FILE);
    fnUnLock(lock);
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }

  std::uint32_t count = 0;
  LPSERVERINFO list = nullptr;
  if (ReadFull(fd, &count, sizeof count) != sizeof count) {
    rc = QZ_CANNOT_READ_FILE;
  } else if (count != 0) {
    // The count comes from the file: check it against the file's size before
    // anything is allocated.
    struct stat st;
    const std::uint64_t need = static_cast<std::uint64_t>(count) * sizeof(SERVERINFO);
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < sizeof count + need) {
      rc = QZ_CANNOT_READ_FILE;
    } else if ((list = static_cast<LPSERVERINFO>(VyMalloc(static_cast<ULONG>(need)))) == nullptr) {
      rc = QZ_INSUFFICIENT_MEMORY;
    } else if (ReadFull(fd, list, need) != need) {
      VyFree(list);
      list = nullptr;
      rc = QZ_CANNOT_READ_FILE;
    }
  }
  ::close(fd);
  fnUnLock(lock);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), QZErrorName(rc));
    return rc;
  }
  *pulCount = count;
  *ppServerInfo = list;
  return 0;
}

std::uint32_t GetServerInfoByID(const char* pszServerID, LPSERVERINFO pServerInfo) {
  return FindServerInfo(pServerInfo, [&](const SERVERINFO& s) {
    return FieldEquals(s.szServerID, sizeof s.szServerID, pszServerID);
  });
}

std::uint32_t GetServerInfoByUniqueSvrID(const char* pszUniqueSvrID, LPSERVERINFO pServerInfo) {
  return FindServerInfo(pServerInfo, [&](const SERVERINFO& s) {
    return FieldEquals(s.szUniqueServerID, sizeof s.szUniqueServerID, pszUniqueSvrID);
  });
}

std::uint32_t GetServerInfoByURI(const char* pszURI, LPSERVERINFO pServerInfo) {
  return FindServerInfo(pServerInfo, [&](const SERVERINFO& s) {
    return FieldEquals(s.szURI, sizeof s.szURI, pszURI);
  });
}

std::uint32_t GetMasterServerInfo(LPSERVERINFO pServerInfo) {
  std::lock_guard<std::mutex> guard(g_masterMutex);
  if (!g_masterCached) {
    ULONG count = 0;
    LPSERVERINFO list = nullptr;
    std::uint32_t rc = GetServerInfo(&count, &list);
    if (rc != 0) return rc;
    for (ULONG i = 0; i < count && !g_masterCached; ++i) {
      if (list[i].Type == QZ_SERVER_TYPE_MASTER) {
        std::memcpy(&g_master, &list[i], sizeof g_master);
        g_masterCached = true;
      }
    }
    VyFree(list);
    if (!g_masterCached) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      xERR(__FILE__, __LINE__, "Master server info not found (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
  }
  std::memcpy(pServerInfo, &g_master, sizeof *pServerInfo);
  if (!g_masterAnnounced.exchange(true) && GetDebugFlag(kDebugSwitch)) {
    char ip[sizeof g_master.szIPAddress + 1] = {};
    std::memcpy(ip, g_master.szIPAddress, sizeof g_master.szIPAddress);
    xDBG(1, __FILE__, __LINE__,
         "Server IP Address [%s] (If this is not correct, update DB (svr.ipaddr), remove svrinfo.dat "
         "and restart Corvane server.)\n",
         ip);
    xDBG(1, __FILE__, __LINE__,
         "Service Port [%d] (If this is not correct, update DB (svr.svrport), remove svrinfo.dat and "
         "restart Corvane server.)\n",
         static_cast<int>(g_master.ulServerPort));
  }
  return 0;
}

std::uint32_t GetMyServerInfo(LPSERVERINFO pServerInfo) { return GetMasterServerInfo(pServerInfo); }

std::uint32_t WriteServerInfoToFile(ULONG ulCount, const SERVERINFO* pServerInfo) {
  for (ULONG i = 0; pServerInfo != nullptr && i < ulCount; ++i) {
    char id[sizeof pServerInfo[i].szServerID + 1] = {};
    std::memcpy(id, pServerInfo[i].szServerID, sizeof pServerInfo[i].szServerID);
    std::string dir = std::string(GetQueuePath()) + '/' + id;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      // Creation failures are left for the queue's own start-up to report.
      (void)::mkdir(dir.c_str(), 0755);
      (void)::mkdir((dir + "/error").c_str(), 0755);
    }
  }
  char file[257];
  GetServerInfoFileName(file);
  if (GetDebugFlag(kDebugSwitch)) xDBG(1, __FILE__, __LINE__, "InfoFile -> %s\n", file);

  unsigned long lock = 0;
  std::uint32_t lockRc = fnLock(&lock, file, QZ_WRITELOCK);
  std::uint32_t rc = WriteInfoFile(file, ulCount, pServerInfo, true);
  if (lockRc == 0) fnUnLock(lock);
  return rc;
}

std::uint32_t RewriteServerInfo(ULONG ulCount, const SERVERINFO* pServerInfo) {
  char file[257];
  GetServerInfoFileName(file);
  unsigned long lock = 0;
  std::uint32_t rc = fnLock(&lock, file, QZ_WRITELOCK);
  if (rc != 0) return rc;
  (void)WriteInfoFile(file, ulCount, pServerInfo, false);
  fnUnLock(lock);
  return 0;
}

std::uint32_t PrepareServerInfo(ULONG ulCount, const SERVERINFO* pServerInfo, char* pszTempFile) {
  static std::atomic<unsigned long> serial{0};
  char file[257];
  GetServerInfoFileName(file);
  const int n = std::snprintf(pszTempFile, 257, "%s.%ld.%lu", file, static_cast<long>(::getpid()), ++serial);
  if (n < 0 || n >= 257) {
    pszTempFile[0] = '\0';
    return QZ_CANNOT_CREATE_FILE;
  }
  const std::uint32_t rc = WriteInfoFile(pszTempFile, ulCount, pServerInfo, true);
  if (rc != 0) pszTempFile[0] = '\0';
  return rc;
}

std::uint32_t InstallServerInfo(const char* pszTempFile) {
  char file[257];
  GetServerInfoFileName(file);
  if (::rename(pszTempFile, file) != 0) {
    xERR(__FILE__, __LINE__, "rename(%s, %s) = %d\n", pszTempFile, file, QZ_CANNOT_WRITE_FILE);
    ::unlink(pszTempFile);
    return QZ_CANNOT_WRITE_FILE;
  }
  return 0;
}

namespace {

// The host part of a peer entry "host" or "host:port", blanks around it
// dropped.
std::string PeerHost(const std::string& entry) {
  std::string host = entry.substr(0, entry.find(':'));
  const char* blanks = " \t\r\n";
  std::size_t first = host.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return host.substr(first, host.find_last_not_of(blanks) - first + 1);
}

// True when the host text is the address or names it (IPv4).
bool HostHasAddress(const std::string& host, const in_addr& address) {
  if (host.empty()) return false;
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return literal.s_addr == address.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool match = false;
  for (addrinfo* a = found; a != nullptr && !match; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    match = in != nullptr && in->sin_addr.s_addr == address.s_addr;
  }
  freeaddrinfo(found);
  return match;
}

// The hosts of the configured peer lists.
std::vector<std::string> ConfiguredPeerHosts() {
  std::vector<std::string> hosts;
  char value[4096] = "";
  jzGetPrivateProfileString("CORVANESERVER", "NumCorvaneServers", "0", value, static_cast<int>(sizeof value),
                            GetSystemIniPath());
  long count = std::strtol(value, nullptr, 10);
  for (long i = 1; i <= count && i <= 1000; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "CorvaneServer.%ld", i);
    value[0] = '\0';
    jzGetPrivateProfileString("CORVANESERVER", key, "", value, static_cast<int>(sizeof value), GetSystemIniPath());
    hosts.push_back(PeerHost(value));
  }
  value[0] = '\0';
  jzGetPrivateProfileString("Server", "RemoteCorvaneServersInCluster", "", value, static_cast<int>(sizeof value),
                            GetServerIniPath());
  std::string list = value;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    hosts.push_back(PeerHost(list.substr(at, comma - at)));
    at = comma + 1;
  }
  return hosts;
}

}  // namespace

bool IsClusterServerAddress(const char* pszClientIP) {
  in_addr address{};
  if (pszClientIP == nullptr || inet_pton(AF_INET, pszClientIP, &address) != 1) return false;
  ULONG count = 0;
  LPSERVERINFO list = nullptr;
  if (GetServerInfo(&count, &list) == 0) {
    bool match = false;
    for (ULONG i = 0; i < count && !match; ++i) {
      std::string host(list[i].szIPAddress, ::strnlen(list[i].szIPAddress, sizeof list[i].szIPAddress));
      match = HostHasAddress(PeerHost(host), address);
    }
    VyFree(list);
    if (match) return true;
  }
  for (const std::string& host : ConfiguredPeerHosts()) {
    if (HostHasAddress(host, address)) return true;
  }
  return false;
}

bool IsEncipheredServerPassword(const char* pszStored) {
  if (pszStored == nullptr || pszStored[0] == '\0') return false;
  const std::size_t n = std::strlen(pszStored);
  if (n % 48 != 0 || n > 2304) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (pszStored[i] < '0' || pszStored[i] > '9') return false;
  return true;
}

std::uint32_t ServerPasswordFromStored(const char* pszStored, char* pszPassword) {
  constexpr std::size_t kRoom = sizeof(SERVERINFO{}.szPassword);
  std::memset(pszPassword, 0, kRoom);
  if (pszStored == nullptr || pszStored[0] == '\0') return 0;
  if (!IsEncipheredServerPassword(pszStored)) {
    // A clear value of an older database: the record holds what fits whole.
    const std::size_t n = std::strlen(pszStored);
    if (n >= kRoom) return QZ_INVALID_VALUE;
    std::memcpy(pszPassword, pszStored, n);
    return 0;
  }
  char plain[QZ_CRYPT_TEXT_SIZE] = "";
  std::uint32_t rc = DecryptString(pszStored, plain);
  const std::size_t n = rc == 0 ? strnlen(plain, sizeof plain) : 0;
  if (rc == 0 && n >= kRoom) rc = QZ_INVALID_VALUE;
  if (rc == 0) std::memcpy(pszPassword, plain, n);
  // The plain text does not outlive the call.
  volatile char* wipe = plain;
  for (std::size_t i = 0; i < sizeof plain; ++i) wipe[i] = '\0';
  return rc;
}
