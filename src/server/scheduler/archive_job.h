// The scheduler's archiving: which finished instances are moved to the
// archive database, when (a window of the day per weekday), by how many
// threads, and the frame of one move (check-out, move, commit or roll back).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "common/runtime/qztypes.h"

class CEData;
class CQZEng;

namespace qzsched {

// 1 when qzsystem.ini [SYSTEM] ARCHIVEIFNOPARENT is "TRUE" (any case): only
// instances that are no sub-process are archived. Read on every call.
int GetArchiveIfNoParent();

// The window of a weekday (1 Sunday to 7 Saturday): server.ini [QZSCHD]
// <Sun..Sat>ArchivingTime, "HH:MM-HH:MM"; without '-' (or for a weekday out
// of range) the whole day "00:00" to "23:59". Each key is read once.
std::uint32_t uGetArchivingTimeByWeek(ULONG ulWeek, char* szFrom, char* szTo);
// Whether the local time `now` lies in the window "from"-"to" of its day:
// both ends take the current second; a window whose start is later than
// its end runs on into the next day.
bool InArchivingWindow(const std::tm& now, const char* szFrom, const char* szTo);
// 1 inside today's window (local time), or inside the part after midnight
// of yesterday's window when that one runs past midnight; else 0.
int IsArchivingTime();
// The same for the local time now.
int IsArchivingTimeAt(const std::tm& now);

// The candidates of server szSvrID at the engine's server time, on the
// engine's own session (opened and closed here): rows of Procs with SvrID,
// ProcID, InternalID and CmpltdTime, the first batch of them (500). 0 or
// the read's code.
std::uint32_t uGetArchiveData(CQZEng* lpcQZEng, CEData* lpcEDataArchive);
// The same at server time szSvrTime (null: the engine's now), the batch of
// at most ulBatch candidates after the one finished at szAfterTime with
// process id ulAfterProcID (szAfterTime null: the first batch).
std::uint32_t uGetArchiveData(CQZEng* lpcQZEng, CEData* lpcEDataArchive, const char* szSvrTime,
                              const char* szAfterTime, ULONG ulAfterProcID, ULONG ulBatch);
// Takes the instance for this run in the engine's open transaction: 0,
// 4444 when another run has it (or it is gone or no longer finished), or
// the database's code.
std::uint32_t uCheckOutProcsRec(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulInternalID);
// Archives the candidate the record set stands on: a session and
// transaction of the engine object as the row's server and the engine's
// member, the check-out, the move, then commit on success and roll back on
// any failure (4444 included). The move's code, 4444, or a session's code.
std::uint32_t MoveArchive(CQZEng* lpcQZEng, CEData* lpcEDataArchive);

// One archiving pass for server szSvrID: reads the candidates finished by
// its start, ulBatch at a time (0: 500), and shares each batch out to up
// to server.ini [QZSCHD] ArchiveThreadCount (default 2) threads, each with
// its own engine object, each claiming one candidate at a time; a thread
// that finds the window closed stops and leaves its candidate for a later
// pass, and the pass reads no further batch. Nothing happens without an
// archive database. *lpulMoved (may be null) gets the number of instances
// moved. 0 or the candidates' read code.
std::uint32_t ProcessArchive(const char* szSvrID, ULONG* lpulMoved = nullptr, ULONG ulBatch = 0);

}  // namespace qzsched
