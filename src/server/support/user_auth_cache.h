// Cache files and version stamps: the per-user folder-authority cache (its
// modification time is the user's authority version), the folder-tree and
// web-file version markers (empty files whose modification times are the
// versions), removal of the cached organisation lists, the page counters of a
// paged result, and the system-wide form-style rule.
//
// A user's cache file (GetUserAuthFileName) is a dump file of:
//   STR "Corvane user authority file V1.0", STR owner user id (<= 10),
//   ULONG N, and when N > 0 the N 20-byte VY_FOLDERAUTH records as raw
//   host-order bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <shared_mutex>

#include "common/runtime/qztypes.h"
#include "server/support/page_info.h"

// One folder authority of a user, stored in the cache file as in memory.
typedef struct _VY_FOLDERAUTH {
  char SvrID[11];
  char cFill;
  std::uint32_t ulFolderID;
  std::uint32_t ulAuth;  // AUTHID_ bits
} VY_FOLDERAUTH, *LPVY_FOLDERAUTH;

static_assert(sizeof(VY_FOLDERAUTH) == 20, "VY_FOLDERAUTH is 20 bytes in the cache file");
static_assert(offsetof(VY_FOLDERAUTH, ulFolderID) == 12);
static_assert(offsetof(VY_FOLDERAUTH, ulAuth) == 16);

// Writes the user's cache; no partial file stays behind a failure.
std::uint32_t WriteUserAuth(const char* pszServerID, const char* pszUserID, ULONG ulCount,
                            const VY_FOLDERAUTH* pFolderAuth);
// Reads the user's cache: *pulCount records in a new VyMalloc array (null for
// 0) that the caller frees. 1001 missing file, 1225 the file belongs to
// another user (left in place), 1002 a cut file; outputs 0 / null on failure.
std::uint32_t ReadUserAuth(const char* pszServerID, const char* pszUserID, ULONG* pulCount,
                           LPVY_FOLDERAUTH* ppFolderAuth);
// Deletes the user's cache: 0, or -1 (all bits) when there was none.
std::uint32_t SetUserAuthVersion(const char* pszServerID, const char* pszUserID);
// Modification time of the user's cache, 0 when there is none.
time_t GetUserAuthVersion(const char* pszServerID, const char* pszUserID);

// True when the user's cache was written after the folder marker was made,
// compared to the file system's full time resolution: a cache written in the
// same second as a later rights change is stale. A missing marker is created
// (the cache is then stale too).
bool IsUserAuthCurrent(const char* pszServerID, const char* pszUserID);

// Delete the markers; the version changes when a marker is next created.
int SetFolderVersion();
int SetWebFileVersion();
// The folder marker's time; a missing marker is created and 0 returned.
time_t GetFolderVersion();
// Creates a missing marker, then its time; 4294967295 when unreadable.
time_t GetWebFileVersion();

// bDept: removes depts, depts.xml, users, users.xml; only bUser: users and
// users.xml. Each under its exclusive named lock, and under OrgCacheMutex.
void DeleteOrgCacheFiles(int bDept, int bUser);
// The threads of one process share the named file locks, so the builders,
// readers and removers of the organisation cache files in one process also
// hold this lock: shared to take a file, exclusive to build or remove one.
std::shared_mutex& OrgCacheMutex();

// The last 8 bytes of a paged request's information file into
// ulCurrentPageCnt and ulTotalPageCnt. 1001 cannot open, 1002 shorter than 8.
std::uint32_t LoadPageInfo(const char* lpszFileName, PAGINATIONINFO* lpPageInfo);

// Applies qzsystem.ini [WORK_AREA_DEFAULT] CORVANE_FORM_CUSTOMIZABLE and
// DEFAULT_CORVANE_FORM_STYLE (read once per process) to bit 0 of the user's
// option bits; returns 0.
std::uint32_t SetTaskPadTypeofUser(ULONG* lpulEtcInfo);
