// Locks shared between the server programs: named file locks held through a
// side file beside the protected file, the older access lock, named mutexes
// for the threads of one process, and the named-event calls.
#pragma once

#include <fcntl.h>
#include <pthread.h>

#include <cstdint>

// Named mutexes. Each call returns the pthread function's result.
typedef pthread_mutex_t QZ_CRITICAL_SECTION;
typedef pthread_mutex_t* LPQZ_CRITICAL_SECTION;

int QZInitializeCriticalSection(LPQZ_CRITICAL_SECTION pSection);
int QZEnterCriticalSection(LPQZ_CRITICAL_SECTION pSection);
int QZLeaveCriticalSection(LPQZ_CRITICAL_SECTION pSection);
int QZDeleteCriticalSection(LPQZ_CRITICAL_SECTION pSection);

// The description of a record lock of the type given (F_RDLCK, F_WRLCK or
// F_UNLCK) over len bytes from the start of the file; 0 is the whole file.
struct flock QZRecordLock(short type, off_t len = 0);

// Modes of fnLock: readers share the lock, a writer holds it alone.
constexpr std::uint16_t QZ_READLOCK = 0;
constexpr std::uint16_t QZ_WRITELOCK = 1;

// Seconds fnLock waits for a lock before it gives up.
constexpr std::uint32_t QZ_DEFAULT_LOCK_TIMEOUT = 20;

// Takes the record lock of the side file "<lpszFileName>.lck" (created when
// missing, mode 0644, never removed): shared for uwMode 0, exclusive
// otherwise. On success *lpulfid receives the lock's handle for fnUnLock.
// QZ_CANNOT_OPEN_FILE when the side file cannot be opened, QZ_ERROR_TIMEOUT
// when the lock stays held by another process for ulTimeoutInSecond
// seconds, QZ_ERROR_FILE_LOCK when the lock call fails; *lpulfid is then
// untouched.
//
// The locks belong to the process: threads of one process do not exclude
// each other through them (use a mutex for that), and releasing any lock on
// a side file releases the whole process's hold on it.
std::uint32_t fnTimedLock(unsigned long* lpulfid, const char* lpszFileName, std::uint16_t uwMode,
                          std::uint32_t ulTimeoutInSecond);
// fnTimedLock with QZ_DEFAULT_LOCK_TIMEOUT.
std::uint32_t fnLock(unsigned long* lpulfid, const char* lpszFileName, std::uint16_t uwMode);
// Releases a lock of fnLock/fnTimedLock and closes its side file.
// QZ_ERROR_FILE_LOCK when the release fails or the handle is not a held lock
// (a handle of a failed fnLock is left alone).
std::uint32_t fnUnLock(unsigned long ulfid);

// Access lock: an exclusive lock of the side file named by cutting pszPath at
// its last '.' and appending ".alk"; while held the side file holds "LOCK"
// and a zero byte. *pulfd receives the handle for fnReleaseLock.
// QZ_CANNOT_CREATE_FILE / QZ_CANNOT_OPEN_FILE when the side file cannot be
// made or opened, QZ_ERROR_TIMEOUT when another process holds the lock for
// QZ_DEFAULT_LOCK_TIMEOUT seconds, QZ_ERROR_FILE_LOCK when marking it fails.
std::uint32_t fnAccessOK(unsigned long* pulfd, const char* pszPath);
std::uint32_t fnReleaseLock(unsigned long ulfd);

// Named events have no work to do on this platform: both return 0.
std::uint32_t SignalEvent(const char* lpszEventName);
std::uint32_t WaitEvent(const char* lpszEventName);
