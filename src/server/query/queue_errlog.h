// The queue error log (table queueerrlog): one row per queued asynchronous
// engine command that failed, naming the queue file that holds it. The
// engine writes the rows; an administrator lists them, runs a command again
// (the queue service) or deletes rows, which also removes their queue files.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

// Writes one row in a session and transaction of its own: this server's id
// when lpszSvrID is empty (then copied into the caller's buffer of 11
// bytes), the date as given, the file name relative to the home directory
// when it lies under it (at most 256 characters kept), empty user id and
// client address when none. 0 or the failing step's code (the insert is
// then rolled back).
std::uint32_t SaveErrorLog(char* lpszSvrID, const char* lpszUsrID, ULONG ulCommand, const char* lpszIPAddr,
                           const char* lpszDate, ULONG ulErrNo, const char* lpszFileName, const char* lpszDesc,
                           ULONG ulProcDefID, ULONG ulProcessID, ULONG ulWorkitemSeq);

// Whether a row names the queue file (named as SaveErrorLog stores it): the
// file's failure is logged and the file waits for a person's rerun, which
// deletes the row before it runs the file. A run of a file so logged is
// the replay of a run that ended after its failure was written: it does
// nothing, so a failure is logged once. 0 or the read's code.
// pConn: the caller's session to read on (null: a session of its own).
std::uint32_t QueueFileFailureLogged(const char* lpszFileName, bool* pbLogged, CDConnection* pConn = nullptr);

// Deletes the rows of a queue-error-log record-set file that are marked
// deleted (columns svrid, execdtime, filename), in one transaction, and after
// the commit removes the queue file of every row it deleted. Only files
// inside the home directory are removed: a name that is absolute or holds a
// ".." component, or whose directory leads out of the home directory
// through a symbolic link, removes nothing; a file already gone is passed
// over. Any failure rolls back and removes no file. 0, 5711 when a column
// is missing, 2000, or the failing step's code.
std::uint32_t DeleteQueueErrorLog(const char* lpszRSFile);
