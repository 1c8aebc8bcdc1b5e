// Queue files: one file per command handed to the background, written into a
// priority directory of the target server's queue directory and read later by
// the queue command runner and the queue executor.
//
// Paths (queue path, server id of 10 characters, queue id from [Queue] QueueID):
//   this or one other server: <queue>/<server>/<queue id>/p<n>/<T>_<ref>_<command>.qdf
//   copies for several servers: <queue>/<server>/<queue id>/<T>_<command>.qdf
// where T is the last component of a fresh server temporary name with prefix
// "_qzque" ("_qzque_<pid>_<tid>_<counter>", hexadecimal numbers).
//
// File layout: one state byte, 'F' while the file is written and 'T' once it
// is complete, then the items (typed dump-file items: a number is a ULONG, a
// string a ULONG length and its bytes, a file the File item). The writer holds
// an exclusive record lock on the state byte until it has written 'T'; a copy
// for another server is locked the same way and carries 'F' until all of it
// is copied. A file that is unlocked but still 'F' was left by a writer that
// stopped: it is never read.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Item types of QCOMM.
constexpr int ID_NUMBER = 0;
constexpr int ID_STRING = 1;
constexpr int ID_FILE = 2;

// Priority given when the caller names none; it lands in the last directory.
constexpr ULONG QZ_QUEUE_DEFAULT_PRIORITY = 100;
// Most priority directories a process may use.
constexpr ULONG QZ_QUEUE_MAX_PRIORITY_COUNT = 100;

// One queue item.
typedef struct _QCOMM {
  int m_type;
  // Reading a string: capacity of the caller's buffer in val.lpszValue, or 0
  // to have the text allocated (then set to its length).
  ULONG ulDataLen;
  union {
    ULONG ulValue;
    char* lpszValue;
    char szFileName[256];
  } val;
} QCOMM, *LPQCOMM;

typedef struct _QUEUEPRIORITY {
  std::uint32_t ulStartLevel;
  std::uint32_t ulEndLevel;
} QUEUEPRIORITY;

// Queue id naming the queue's directory; "0" until CQueue::Initialize.
extern char g_szQueueID[256];

class CQueue {
 public:
  CQueue();
  virtual ~CQueue();
  CQueue(const CQueue&) = delete;
  CQueue& operator=(const CQueue&) = delete;

  // Process-wide priority set-up, once per process: ranges from server.ini
  // [Queue] LocalQueuePriorityLevel<i> ("start-end"; empty gives the equal
  // share i*(100/count) .. +100/count-1) and the queue id from [Queue]
  // QueueID. Later calls return 0. QZ_INVALID_VALUE for a count of 0,
  // QZ_INSUFFICIENT_MEMORY when the table cannot be made (a later call tries
  // again). Counts above 100 are cut to 100.
  static std::uint32_t Initialize(ULONG ulPriorityCount);
  // Frees the table; no queue file can be created afterwards in this process.
  static std::uint32_t Deinitialize();
  // Directory number of a priority: round robin over the directories when
  // [Queue] UseRoundRobin is TRUE, else the first range holding the priority,
  // else the last directory.
  static ULONG GetPriorityDirectoryNumber(ULONG ulPriority);

  // ulSvrCnt 1: a file for the one server lpszSvrIDList (this server or
  // another). ulSvrCnt 0: copies for every other server; more than 1: copies
  // for the ulSvrCnt ids packed 10 characters each in lpszSvrIDList. In an
  // installation of one server the copies case creates nothing and every
  // later call succeeds without effect. The new file is locked and 'F'.
  // QZ_CANNOT_CREATE_FILE, QZ_INVALID_VALUE (bad server id or no priority
  // set-up), QZ_INSUFFICIENT_MEMORY, QZ_ERROR_FILE_LOCK, or the server
  // information file's error.
  std::uint32_t CreateQueue(ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt, const char* lpszSvrIDList,
                            ULONG ulPriority);
  std::uint32_t CreateQueue(ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt, const char* lpszSvrIDList);
  // The same, then the raw bytes of lpszFile after the state byte instead of
  // items. QZ_CANNOT_OPEN_FILE when lpszFile cannot be opened (the queue file
  // stays created and open: DeleteQueue it; CloseQueue removes it too).
  std::uint32_t CreateQueue(const char* lpszFile, ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt,
                            const char* lpszSvrIDList, ULONG ulPriority);
  std::uint32_t CreateQueue(const char* lpszFile, ULONG ulCommand, ULONG ulRefID, ULONG ulSvrCnt,
                            const char* lpszSvrIDList);

  // Appends one item; 0 without effect on a closed queue. Refused before
  // anything is written, the file staying as it was: QZ_INVALID_VALUE for an
  // unknown type or an unterminated file name, QZ_NO_SUCH_FILE for a missing
  // file. Any other failure (the raw file of CreateQueue included) is kept:
  // later items write nothing and return it, and CloseQueue removes the file
  // and returns it, so that no reader takes a file with an item cut.
  std::uint32_t Enqueue(QCOMM* pItem);

  // Opens a complete queue file for reading, positioned after the state
  // byte. QZ_CANNOT_OPEN_FILE when it cannot be opened, QZ_ERROR_FILE_LOCK
  // while another process still writes it (or it is still empty),
  // QZ_CANNOT_READ_FILE when it is not complete ('F' left by a writer that
  // stopped).
  std::uint32_t OpenQueue(const char* lpszFileName);
  // Reads the next item of the type the caller set. Strings: with ulDataLen
  // 0 a new text from VyMalloc (null for an empty one; free with
  // FreeCommand or VyFree); with a buffer of ulDataLen bytes at most
  // ulDataLen - 1 characters are kept and always terminated, the rest of a
  // longer text is passed over. Files: extracted into a new server temporary
  // file ("_qzsut") named in szFileName, which the caller removes.
  // QZ_CANNOT_READ_FILE when no file is open or the file ends inside the
  // item, QZ_INVALID_VALUE for an unknown type.
  std::uint32_t Dequeue(QCOMM* pItem);
  // Frees the texts of the ID_STRING items that Dequeue allocated, then the
  // array itself (from VyMalloc).
  static void FreeCommand(ULONG ulCmdCount, QCOMM* pItems);

  // Completes a file being written ('T', unlock, close; copies for other
  // servers are made now) or closes a file being read. 0 on a closed queue.
  // A file whose item failed is removed instead and the failure returned.
  std::uint32_t CloseQueue();
  // Unlocks, closes and removes the file being written (and the temporary
  // copy path when set). The queue is closed afterwards.
  std::uint32_t DeleteQueue();

  // Copies a complete queue file into a new file locked while it is copied,
  // whose state byte stays 'F' until every byte is there. A failed copy
  // removes the target. QZ_CANNOT_READ_FILE (source), QZ_CANNOT_CREATE_FILE
  // (target), QZ_CANNOT_WRITE_FILE, QZ_ERROR_FILE_LOCK.
  static std::uint32_t CopyFileWithLock(const char* lpszSrcFile, const char* lpszDestFile);
  // Exclusive lock of the first byte, retried every 100 ms, 31 attempts in
  // all; QZ_ERROR_FILE_LOCK after the last.
  static std::uint32_t uQueueFileLock(int fid);
  static std::uint32_t uQueueFileUnlock(int fid);

  // Path of the file being written: the queue file, or for copies the
  // temporary file they are made from.
  const char* GetQueueFileName() const { return m_szQueueFile; }
  bool IsLocal() const { return m_bLocal != 0; }
  ULONG GetQueueDirNum() const { return m_ulQueueDirNum; }

 private:
  std::uint32_t CreateLockedFile(const char* pszPath);
  std::uint32_t AppendFile(const char* lpszFile);
  void CloseDescriptor();
  void SignalClosed();

  char m_szTmpQueueFile[256];
  char m_szQueueFile[256];
  int m_fid;
  ULONG m_ulCommand;
  ULONG m_ulSvrCnt;
  char* m_lpszSvrIDList;
  int m_bLocal;
  ULONG m_ulQueueDirNum;
  UWORD m_uwCreatedLockFlag;
  // First item of the file being written that failed; 0 while none.
  std::uint32_t m_ulWriteError;

  static ULONG m_ulPriorityCount;
  static QUEUEPRIORITY* m_QuePrio;
};

// Waits, checking once a second for at most ulTimeoutInSecond seconds, until
// no other process holds the lock of a queue file's state byte. 0 when the
// file is complete ('T'), QZ_ERROR_TIMEOUT while it stays locked or empty,
// QZ_CANNOT_READ_FILE when it is unlocked but not complete,
// QZ_CANNOT_OPEN_FILE when it cannot be opened.
std::uint32_t uWaitQueueFileComplete(const char* lpszFileName, ULONG ulTimeoutInSecond);

// Queue set-up of a process: server.ini [Queue] LocalQueuePriorityCount
// (default 3, at most 100; a value of 0 or no number gives 3), then
// CQueue::Initialize. Run once at start-up before the first queue file.
std::uint32_t SetupEventHandle();
std::uint32_t DestroyEventHandle();
