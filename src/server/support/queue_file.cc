#include "common/runtime/qzfileio.h"
#include "server/support/queue_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/dump_file.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"
#include "server/support/server_files.h"

char g_szQueueID[256] = "0";

ULONG CQueue::m_ulPriorityCount = 0;
QUEUEPRIORITY* CQueue::m_QuePrio = nullptr;

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZSUT";
constexpr std::size_t kServerIdLen = 10;
constexpr std::size_t kChunk = 4096;
constexpr int kLockAttempts = 31;

std::mutex g_initMutex;
bool g_initialized = false;    // Initialize succeeded once
bool g_deinitialized = false;  // Deinitialize ran: no set-up any more

std::once_flag g_roundRobinOnce;
bool g_roundRobin = false;
std::mutex g_roundRobinMutex;
ULONG g_roundRobinIndex = 0;

// A server id as it may appear in a path: 1 to 10 characters, none of them
// '/', and not "." or "..".
bool SafeServerId(const char* id, std::size_t len) {
  if (len == 0) return false;
  if (std::memchr(id, '/', len) != nullptr) return false;
  if ((len == 1 && id[0] == '.') || (len == 2 && id[0] == '.' && id[1] == '.')) return false;
  return true;
}

// The server id at list[i] (10 characters, shorter when it holds a zero).
std::string ServerIdAt(const char* list, std::size_t i) {
  const char* p = list + i * kServerIdLen;
  return std::string(p, ::strnlen(p, kServerIdLen));
}

// Last path component of a fresh "_qzque" temporary name.
std::string FreshQueueBaseName() {
  char tmp[257];
  if (GetServerTempFileName("_qzque", tmp) != 0) return {};
  const char* slash = std::strrchr(tmp, '/');
  return slash ? slash + 1 : tmp;
}

bool CopyOut(char* dest, std::size_t size, const std::string& text) {
  if (text.size() >= size) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

bool WriteStateByte(int fd, char c) { return ::pwrite(fd, &c, 1, 0) == 1; }

// 1 when another process holds a lock on the first byte, 0 when not, -1 on error.
int FirstByteLockedByOther(int fd) {
  struct flock fl = QZRecordLock(F_WRLCK, 1);
  if (::fcntl(fd, F_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// Completeness of an open queue file: 0, QZ_ERROR_FILE_LOCK while another
// process writes it (or it is still empty), QZ_CANNOT_READ_FILE when it is
// unlocked but not complete.
std::uint32_t CheckComplete(int fd) {
  int locked = FirstByteLockedByOther(fd);
  if (locked != 0) return QZ_ERROR_FILE_LOCK;
  char state = 0;
  const ssize_t n = ::pread(fd, &state, 1, 0);
  // An empty file may be one whose writer has not yet taken the lock.
  if (n == 0) return QZ_ERROR_FILE_LOCK;
  if (n != 1 || state != 'T') return QZ_CANNOT_READ_FILE;
  return 0;
}

// Range of directory i from its setting, or the equal share.
QUEUEPRIORITY ReadPriorityRange(ULONG i, ULONG count) {
  char key[64];
  std::snprintf(key, sizeof key, "LocalQueuePriorityLevel%lu", i);
  char value[101];
  jzGetPrivateProfileString("Queue", key, "", value, sizeof value, GetServerIniPath());
  const ULONG share = 100 / count;
  QUEUEPRIORITY r{static_cast<std::uint32_t>(i * share), static_cast<std::uint32_t>(i * share + share - 1)};
  if (value[0] == '\0') return r;
  unsigned long start = 0, end = 0;
  if (const char* dash = std::strchr(value, '-')) {
    char* stop = nullptr;
    start = std::strtoul(value, &stop, 10);
    if (stop == value) return r;
    const char* after = dash + 1;
    end = std::strtoul(after, &stop, 10);
    if (stop == after) return r;
  } else {
    // No '-': two numbers separated by blanks, or one number for a range of one.
    int n = std::sscanf(value, "%lu %lu", &start, &end);
    if (n <= 0) return r;
    if (n == 1) end = start;
  }
  r.ulStartLevel = static_cast<std::uint32_t>(start);
  r.ulEndLevel = static_cast<std::uint32_t>(end);
  return r;
}

}  // namespace

std::uint32_t CQueue::Initialize(ULONG ulPriorityCount) {
  std::lock_guard<std::mutex> guard(g_initMutex);
  if (g_initialized || g_deinitialized) return 0;
  if (ulPriorityCount == 0) return QZ_INVALID_VALUE;
  if (ulPriorityCount > QZ_QUEUE_MAX_PRIORITY_COUNT) ulPriorityCount = QZ_QUEUE_MAX_PRIORITY_COUNT;
  std::printf("Priority Count=>[%d]\n", static_cast<int>(ulPriorityCount));
  std::printf("Priority Count => [%d]\n", static_cast<int>(ulPriorityCount));
  auto* table = static_cast<QUEUEPRIORITY*>(VyMalloc(sizeof(QUEUEPRIORITY) * ulPriorityCount));
  if (table == nullptr) return QZ_INSUFFICIENT_MEMORY;
  for (ULONG i = 0; i < ulPriorityCount; ++i) table[i] = ReadPriorityRange(i, ulPriorityCount);
  char id[101];
  jzGetPrivateProfileString("Queue", "QueueID", "0", id, sizeof id, GetServerIniPath());
  std::snprintf(g_szQueueID, sizeof g_szQueueID, "%s", id);
  std::printf("QueueID => [%s]\n", g_szQueueID);
  std::fflush(stdout);
  m_QuePrio = table;
  m_ulPriorityCount = ulPriorityCount;
  g_initialized = true;
  return 0;
}

std::uint32_t CQueue::Deinitialize() {
  std::lock_guard<std::mutex> guard(g_initMutex);
  VyFree(m_QuePrio);
  m_QuePrio = nullptr;
  m_ulPriorityCount = 0;
  g_deinitialized = true;
  return 0;
}

ULONG CQueue::GetPriorityDirectoryNumber(ULONG ulPriority) {
  std::call_once(g_roundRobinOnce, [] {
    char value[101];
    jzGetPrivateProfileString("Queue", "UseRoundRobin", "False", value, sizeof value, GetServerIniPath());
    g_roundRobin = ::strcasecmp(value, "TRUE") == 0;
    if (GetDebugFlag(kDebugSwitch))
      xDBG(1, __FILE__, __LINE__, "UseRoundRobin=%s\n", g_roundRobin ? "TRUE" : "FALSE");
  });
  std::lock_guard<std::mutex> guard(g_initMutex);
  const ULONG count = m_ulPriorityCount;
  if (count == 0) return 0;
  if (g_roundRobin) {
    std::lock_guard<std::mutex> rr(g_roundRobinMutex);
    g_roundRobinIndex = (g_roundRobinIndex + 1) % count;
    return g_roundRobinIndex;
  }
  for (ULONG i = 0; i < count; ++i) {
    if (m_QuePrio[i].ulStartLevel <= ulPriority && ulPriority <= m_QuePrio[i].ulEndLevel) return i;
  }
  return count - 1;
}

CQueue::CQueue()
    : m_szTmpQueueFile{},
      m_szQueueFile{},
      m_fid(-1),
      m_ulCommand(0),
      m_ulSvrCnt(0),
      m_lpszSvrIDList(nullptr),
      m_bLocal(1),
      m_ulQueueDirNum(0),
      m_uwCreatedLockFlag(0),
      m_ulWriteError(0) {}

CQueue::~CQueue() {
  CloseQueue();
  VyFree(m_lpszSvrIDList);
}

std::uint32_t CQueue::uQueueFileLock(int fid) {
  for (int attempt = 1;; ++attempt) {
    if (::lseek(fid, 0, SEEK_SET) == 0 && ::lockf(fid, F_LOCK, 1) == 0) return 0;
    if (attempt >= kLockAttempts) {
      std::printf("lockf() fail !! %d, no more retry.\n", errno);
      std::fflush(stdout);
      return QZ_ERROR_FILE_LOCK;
    }
    std::printf("lockf() fail !! %d. I am retrying.\n", errno);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::uint32_t CQueue::uQueueFileUnlock(int fid) {
  if (::lseek(fid, 0, SEEK_SET) == 0) (void)::lockf(fid, F_ULOCK, 1);
  return 0;
}

// Creates pszPath, locks its first byte and writes 'F'.
namespace {

// The directories of a queue file, made readable by this installation's
// user alone: queued requests carry session information.
void MakeQueueDir(const char* pszPath) {
  const char* slash = pszPath != nullptr ? std::strrchr(pszPath, '/') : nullptr;
  if (slash == nullptr || slash == pszPath) return;
  sk_mkdir(std::string(pszPath, slash).c_str(), 0700);
}

}  // namespace

std::uint32_t CQueue::CreateLockedFile(const char* pszPath) {
  int fd = -1;
  // The priority directory of a server appears with its first queue file.
  MakeQueueDir(pszPath);
  if (DumpFile_Create(&fd, pszPath) != 0 || ::fchmod(fd, 0600) != 0) {
    if (fd >= 0) ::close(fd);
    xERR(__FILE__, __LINE__, "DumpFile_Create(%s) = %d\n", pszPath, QZ_CANNOT_CREATE_FILE);
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_CREATE_FILE, "QZ_CANNOT_CREATE_FILE");
    return QZ_CANNOT_CREATE_FILE;
  }
  std::uint32_t rc = uQueueFileLock(fd);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uQueueFileLock(%d: %s) = %d\n", fd, pszPath, static_cast<int>(rc));
    ::close(fd);
    return rc;
  }
  if (WriteDumpFile(fd, "F", 1) != 0) {
    uQueueFileUnlock(fd);
    ::close(fd);
    return QZ_CANNOT_WRITE_FILE;
  }
  m_fid = fd;
  m_uwCreatedLockFlag = 1;
  return 0;
}

std::uint32_t CQueue::CreateQueue(ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt, const char* lpszSvrIDList,
                                  ULONG ulPriority) {
  if (m_fid >= 0) return QZ_INVALID_VALUE;
  m_ulWriteError = 0;
  m_ulCommand = ulCommand;
  m_ulSvrCnt = ulSvrCnt;
  m_szQueueFile[0] = '\0';

  if (ulSvrCnt == 1) {
    if (lpszSvrIDList == nullptr) return QZ_INVALID_VALUE;
    const std::string target = ServerIdAt(lpszSvrIDList, 0);
    if (!SafeServerId(target.data(), target.size())) return QZ_INVALID_VALUE;
    {
      std::lock_guard<std::mutex> guard(g_initMutex);
      if (m_ulPriorityCount == 0) return QZ_INVALID_VALUE;
    }
    SERVERINFO me;
    std::uint32_t rc = GetMyServerInfo(&me);
    if (rc != 0) return rc;
    m_bLocal = target == std::string(me.szServerID, ::strnlen(me.szServerID, sizeof me.szServerID)) ? 1 : 0;
    m_ulQueueDirNum = GetPriorityDirectoryNumber(ulPriority);
    char path[1024];
    std::snprintf(path, sizeof path, "%s%c%s%c%s%cp%lu%c%s_%lu_%lu.qdf", GetQueuePath(), '/', target.c_str(), '/',
                  g_szQueueID, '/', m_ulQueueDirNum, '/', FreshQueueBaseName().c_str(), ulRefID, ulCommand);
    if (!CopyOut(m_szQueueFile, sizeof m_szQueueFile, path)) return QZ_INVALID_VALUE;
    return CreateLockedFile(m_szQueueFile);
  }

  ULONG count = 0;
  LPSERVERINFO list = nullptr;
  std::uint32_t rc = GetServerInfo(&count, &list);
  if (rc != 0) return rc;
  if (count <= 1) {
    // Only this server: nothing to send, and the later calls do nothing.
    VyFree(list);
    return 0;
  }
  m_bLocal = 0;

  // The target list, checked before any file is made.
  std::string ids;
  if (ulSvrCnt > 1) {
    if (lpszSvrIDList == nullptr) rc = QZ_INVALID_VALUE;
    for (ULONG i = 0; rc == 0 && i < ulSvrCnt; ++i) {
      std::string id = ServerIdAt(lpszSvrIDList, i);
      if (!SafeServerId(id.data(), id.size())) rc = QZ_INVALID_VALUE;
      id.resize(kServerIdLen, '\0');
      ids += id;
    }
  } else {
    ulSvrCnt = 0;
    for (ULONG i = 0; i < count; ++i) {
      if (list[i].Type == QZ_SERVER_TYPE_MASTER) continue;
      std::string id = ServerIdAt(list[i].szServerID, 0);
      if (!SafeServerId(id.data(), id.size())) continue;
      id.resize(kServerIdLen, '\0');
      ids += id;
      ++ulSvrCnt;
    }
  }
  VyFree(list);
  if (rc != 0) return rc;

  char tmp[257];
  if (GetServerTempFileName("_qzque", tmp) != 0 || !CopyOut(m_szQueueFile, sizeof m_szQueueFile, tmp))
    return QZ_INVALID_VALUE;
  rc = CreateLockedFile(m_szQueueFile);
  if (rc != 0) return rc;

  m_lpszSvrIDList = static_cast<char*>(VyMalloc(static_cast<ULONG>(ids.size() + 1)));
  if (m_lpszSvrIDList == nullptr) {
    uQueueFileUnlock(m_fid);
    CloseDescriptor();
    ::unlink(m_szQueueFile);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(m_lpszSvrIDList, ids.data(), ids.size());
  m_ulSvrCnt = ulSvrCnt;
  return 0;
}

std::uint32_t CQueue::CreateQueue(ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt, const char* lpszSvrIDList) {
  return CreateQueue(ulCommand, ulRefID, ulSvrCnt, lpszSvrIDList, QZ_QUEUE_DEFAULT_PRIORITY);
}

std::uint32_t CQueue::AppendFile(const char* lpszFile) {
  int in = lpszFile ? ::open(lpszFile, O_RDONLY | O_CLOEXEC) : -1;
  if (in < 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }
  char buf[kChunk];
  std::uint32_t rc = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = QZ_CANNOT_READ_FILE;
    if (n <= 0) break;
    if (!QZWriteFull(m_fid, buf, static_cast<std::size_t>(n))) {
      rc = QZ_CANNOT_WRITE_FILE;
      break;
    }
  }
  ::close(in);
  return rc;
}

std::uint32_t CQueue::CreateQueue(const char* lpszFile, ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt,
                                  const char* lpszSvrIDList, ULONG ulPriority) {
  std::uint32_t rc = CreateQueue(ulCommand, ulRefID, ulSvrCnt, lpszSvrIDList, ulPriority);
  if (rc != 0 || m_fid < 0) return rc;
  rc = AppendFile(lpszFile);
  if (rc != 0) m_ulWriteError = rc;
  return rc;
}

std::uint32_t CQueue::CreateQueue(const char* lpszFile, ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt,
                                  const char* lpszSvrIDList) {
  return CreateQueue(lpszFile, ulCommand, ulRefID, ulSvrCnt, lpszSvrIDList, QZ_QUEUE_DEFAULT_PRIORITY);
}

std::uint32_t CQueue::Enqueue(QCOMM* pItem) {
  if (m_fid < 0) return 0;
  // An item that failed spoils the file: nothing more goes in.
  if (m_ulWriteError != 0) return m_ulWriteError;
  // Items refused before any of their bytes is written leave the file whole.
  std::uint32_t rc = 0;
  switch (pItem->m_type) {
    case ID_NUMBER:
      rc = WriteDumpFile_ULONG(m_fid, static_cast<std::uint32_t>(pItem->val.ulValue));
      break;
    case ID_STRING: {
      const char* text = pItem->val.lpszValue;
      const std::size_t len = text ? std::strlen(text) : 0;
      if (len > 0xFFFFFFFFu) return QZ_INVALID_VALUE;
      rc = WriteDumpFile_STR(m_fid, text, static_cast<std::uint32_t>(len));
      break;
    }
    case ID_FILE:
      if (::strnlen(pItem->val.szFileName, sizeof pItem->val.szFileName) == sizeof pItem->val.szFileName)
        return QZ_INVALID_VALUE;
      rc = WriteDumpFile_File(m_fid, pItem->val.szFileName);
      if (rc == QZ_NO_SUCH_FILE) return rc;  // nothing written
      break;
    default:
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
  }
  if (rc != 0) m_ulWriteError = rc;
  return rc;
}

std::uint32_t CQueue::OpenQueue(const char* lpszFileName) {
  if (m_fid >= 0 || lpszFileName == nullptr) return QZ_CANNOT_OPEN_FILE;
  int fd = -1;
  if (DumpFile_Open(&fd, lpszFileName) != 0) return QZ_CANNOT_OPEN_FILE;
  std::uint32_t rc = CheckComplete(fd);
  if (rc == 0 && ::lseek(fd, 1, SEEK_SET) != 1) rc = QZ_CANNOT_READ_FILE;
  if (rc != 0) {
    if (rc == QZ_CANNOT_READ_FILE) xERR(__FILE__, __LINE__, "Queue file not complete [%s]\n", lpszFileName);
    ::close(fd);
    return rc;
  }
  m_fid = fd;
  m_uwCreatedLockFlag = 0;
  CopyOut(m_szQueueFile, sizeof m_szQueueFile, lpszFileName);
  return 0;
}

std::uint32_t CQueue::Dequeue(QCOMM* pItem) {
  if (m_fid < 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_READ_FILE, "QZ_CANNOT_READ_FILE");
    return QZ_CANNOT_READ_FILE;
  }
  switch (pItem->m_type) {
    case ID_NUMBER: {
      unsigned long v = 0;
      std::uint32_t rc = ReadDumpFile_ULONG(m_fid, &v);
      if (rc == 0) pItem->val.ulValue = v;
      return rc;
    }
    case ID_STRING: {
      unsigned long n = 0;
      std::uint32_t rc = ReadDumpFile_ULONG(m_fid, &n);
      if (rc != 0) return rc;
      // The length comes from the file: it must fit in what is left of it.
      struct stat st;
      const off_t pos = ::lseek(m_fid, 0, SEEK_CUR);
      if (::fstat(m_fid, &st) != 0 || pos < 0 || static_cast<unsigned long>(st.st_size - pos) < n)
        return QZ_CANNOT_READ_FILE;
      if (pItem->ulDataLen == 0) {
        pItem->val.lpszValue = nullptr;
        if (n == 0) return 0;
        char* text = static_cast<char*>(VyMalloc(n + 1));
        if (text == nullptr) return QZ_INSUFFICIENT_MEMORY;
        if (ReadDumpFile(m_fid, text, n) != 0) {
          VyFree(text);
          return QZ_CANNOT_READ_FILE;
        }
        text[n] = '\0';
        pItem->val.lpszValue = text;
        pItem->ulDataLen = n;
        return 0;
      }
      char* buf = pItem->val.lpszValue;
      if (buf == nullptr) return QZ_INVALID_VALUE;
      std::memset(buf, 0, pItem->ulDataLen);
      // Keep room for the terminator; the rest of a longer text is passed over.
      const unsigned long keep = n < pItem->ulDataLen ? n : pItem->ulDataLen - 1;
      if (keep > 0 && ReadDumpFile(m_fid, buf, keep) != 0) return QZ_CANNOT_READ_FILE;
      buf[keep] = '\0';
      if (n > keep && ::lseek(m_fid, static_cast<off_t>(n - keep), SEEK_CUR) < 0) return QZ_CANNOT_READ_FILE;
      return 0;
    }
    case ID_FILE: {
      char name[257];
      if (GetServerTempFileName("_qzsut", name) != 0 ||
          !CopyOut(pItem->val.szFileName, sizeof pItem->val.szFileName, name))
        return QZ_INVALID_VALUE;
      std::uint32_t rc = ReadDumpFile_File(m_fid, pItem->val.szFileName);
      if (rc != 0) ::unlink(pItem->val.szFileName);
      return rc;
    }
    default:
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
  }
}

void CQueue::FreeCommand(ULONG ulCmdCount, QCOMM* pItems) {
  if (pItems == nullptr) return;
  for (ULONG i = 0; i < ulCmdCount; ++i) {
    if (pItems[i].m_type == ID_STRING) {
      VyFree(pItems[i].val.lpszValue);
      pItems[i].val.lpszValue = nullptr;
    }
  }
  VyFree(pItems);
}

void CQueue::CloseDescriptor() {
  if (m_fid >= 0) ::close(m_fid);
  m_fid = -1;
  m_uwCreatedLockFlag = 0;
}

void CQueue::SignalClosed() {
  char event[64];
  std::snprintf(event, sizeof event, "%s%lu", m_bLocal ? "LocalQueueEvent" : "RemoteQueueEvent",
                m_ulQueueDirNum);
  SignalEvent(event);
}

std::uint32_t CQueue::CloseQueue() {
  if (m_fid < 0) return 0;
  if (m_uwCreatedLockFlag == 1 && m_ulWriteError != 0) {
    // Never completed: the file goes, so no reader takes it (nor a copy of
    // it) for whole.
    const std::uint32_t rc = m_ulWriteError;
    m_ulWriteError = 0;
    xERR(__FILE__, __LINE__, "Queue file [%s] not completed = %d\n", m_szQueueFile, static_cast<int>(rc));
    DeleteQueue();
    return rc;
  }
  if (m_uwCreatedLockFlag == 1) {
    if (!WriteStateByte(m_fid, 'T')) {
      uQueueFileUnlock(m_fid);
      CloseDescriptor();
      return QZ_CANNOT_WRITE_FILE;
    }
    m_uwCreatedLockFlag = 0;
  }
  uQueueFileUnlock(m_fid);
  const int rcClose = ::close(m_fid);
  m_fid = -1;
  if (rcClose != 0) {
    std::printf("file closing error(%lu) !!!\n", static_cast<unsigned long>(QZ_CANNOT_CLOSE_FILE));
    std::fflush(stdout);
    return QZ_CANNOT_CLOSE_FILE;
  }
  if (m_lpszSvrIDList == nullptr) {
    SignalClosed();
    return 0;
  }

  // Copies for the other servers, each locked and 'F' until it is whole.
  for (ULONG i = 0; i < m_ulSvrCnt; ++i) {
    const std::string id = ServerIdAt(m_lpszSvrIDList, i);
    char path[1024];
    std::snprintf(path, sizeof path, "%s%c%s%c%s%c%s_%lu.qdf", GetQueuePath(), '/', id.c_str(), '/', g_szQueueID,
                  '/', FreshQueueBaseName().c_str(), m_ulCommand);
    // A server's queue directory appears with its first copy.
    MakeQueueDir(path);
    std::uint32_t rc = CopyFileWithLock(m_szQueueFile, path);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CopyFileWithLock(%s, %s) = %d\n", m_szQueueFile, path, static_cast<int>(rc));
      return rc;
    }
  }
  ::unlink(m_szQueueFile);
  SignalClosed();
  return 0;
}

std::uint32_t CQueue::DeleteQueue() {
  m_ulWriteError = 0;
  if (m_fid >= 0) {
    uQueueFileUnlock(m_fid);
    CloseDescriptor();
  }
  if (m_szQueueFile[0] != '\0') ::unlink(m_szQueueFile);
  if (m_szTmpQueueFile[0] != '\0') ::unlink(m_szTmpQueueFile);
  m_szQueueFile[0] = '\0';
  m_szTmpQueueFile[0] = '\0';
  return 0;
}

std::uint32_t CQueue::CopyFileWithLock(const char* lpszSrcFile, const char* lpszDestFile) {
  int src = ::open(lpszSrcFile, O_RDONLY | O_CLOEXEC);
  if (src < 0) return QZ_CANNOT_READ_FILE;
  int dst = ::open(lpszDestFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (dst < 0) {
    ::close(src);
    return QZ_CANNOT_CREATE_FILE;
  }
  std::uint32_t rc = uQueueFileLock(dst);
  char state = 0;
  bool first = true;
  char buf[kChunk];
  while (rc == 0) {
    ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = QZ_CANNOT_READ_FILE;
    if (n <= 0) break;
    if (first) {
      // The copy reads 'F' until every byte is in place.
      state = buf[0];
      buf[0] = 'F';
      first = false;
    }
    if (!QZWriteFull(dst, buf, static_cast<std::size_t>(n))) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_WRITE_FILE, "QZ_CANNOT_WRITE_FILE");
      rc = QZ_CANNOT_WRITE_FILE;
    }
  }
  if (rc == 0 && !first && !WriteStateByte(dst, state)) rc = QZ_CANNOT_WRITE_FILE;
  if (rc == 0 && ::close(dst) != 0) rc = QZ_CANNOT_WRITE_FILE;
  else if (rc != 0) {
    ::unlink(lpszDestFile);
    ::close(dst);
  }
  ::close(src);
  return rc;
}

std::uint32_t uWaitQueueFileComplete(const char* lpszFileName, ULONG ulTimeoutInSecond) {
  int fd = lpszFileName ? ::open(lpszFileName, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ulTimeoutInSecond);
  std::uint32_t rc;
  while ((rc = CheckComplete(fd)) == QZ_ERROR_FILE_LOCK) {
    if (std::chrono::steady_clock::now() >= deadline) {
      rc = QZ_ERROR_TIMEOUT;
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ::close(fd);
  return rc;
}

std::uint32_t SetupEventHandle() {
  char value[128];
  jzGetPrivateProfileString("Queue", "LocalQueuePriorityCount", "3", value, sizeof value, GetServerIniPath());
  char* stop = nullptr;
  long count = std::strtol(value, &stop, 10);
  // A count of 0 or a text that is no number would divide by zero: use the default.
  if (stop == value || count <= 0) count = 3;
  if (count > static_cast<long>(QZ_QUEUE_MAX_PRIORITY_COUNT)) count = QZ_QUEUE_MAX_PRIORITY_COUNT;
  return CQueue::Initialize(static_cast<ULONG>(count));
}

std::uint32_t DestroyEventHandle() {
  CQueue::Deinitialize();
  return 0;
}
