// The scheduler's housekeeping jobs: the archiving thread around the
// archiving pass, the mail of the queue error log, and the clean-ups of the
// id table and the request list. Each job has one thread started from the
// scheduler's frame (StartJobThreads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <source_location>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"

class CDConnection;
class CDRecordSet;

namespace qzsched {

// ---- shared by the jobs ------------------------------------------------------------

// Whether local time `now` lies in the window from-to of its own day (both
// ends carry the current second; an end before the start runs on into the
// next day), or in the part after midnight of the previous day's window
// eveFrom-eveTo when that one runs past midnight. eveFrom/eveTo may be null
// (no previous day's window).
bool InWindowOfDay(const std::tm& now, const char* szFrom, const char* szTo, const char* szEveFrom,
                   const char* szEveTo);

// This server's id from the server information file, read once; waits for
// the file (every 2 seconds) and logs "GetMyServerInfo() = %d\n" when the
// record cannot be read. True with the id.
bool HousekeepingServerID(std::string* lpsSvrID);
// The same read without the cache: waits for the file, logging
// "The Corvane server information file has not been created yet. [<file>]"
// every 2 seconds while the engine debug switch is on; lines at the
// caller's file and line.
bool WaitForServerID(std::string* lpsSvrID, std::source_location at = std::source_location::current());

// The engine's own member id, the user of the scheduler's engine work.
inline constexpr const char* kEngineMember = "0000000000";

// The identity of the scheduler's engine objects: server szSvrID and the
// engine's own member id kEngineMember.
VY_CONNDATA EngineIdentity(const char* szSvrID);

// A server.ini value read into room bytes (a longer one is cut), or dflt
// when the key is not there at all; present (may be null) tells which.
std::string SchedulerIni(const char* section, const char* key, const char* dflt, std::size_t room,
                         bool* present = nullptr);

// The pause before a job's first pass: its own seconds unless server.ini
// [qzschd] JobStartDelaySeconds (a setting for tests) gives another value.
long JobStartDelay(long lDefaultSeconds);

// Sleeps for lSeconds on the monotonic clock (nothing for 0 or less).
void SleepSeconds(long lSeconds);

// ---- archiving in weekday windows ------------------------------------------------

// Starts the archiving thread when an archive database is configured.
void CreateThreadforProcessingArchiveData();
// The archiving loop: a pass inside the window, then the interval less the
// pass's duration (monotonic clock).
void ProcessingArchiveDataThread(void* lpArg);
// server.ini [qzschd] SchedulerArchivePolling (default 60; below 1 gives 60).
std::uint32_t uGetArchiveInterval(long* lplInterval);

// ---- the queue error log mail ------------------------------------------------------

inline constexpr std::size_t kQErrLogMessageSize = 8192;
inline constexpr std::size_t kQErrLogSubjectSize = 100;
// The address used when a sender or receiver setting is empty or holds no '@'.
inline constexpr const char* kQErrLogAdminAddress = "qzschd@localhost";

void CreateThreadforProcessingQueueErrLog();
void ProcessingQueueErrLogThread(void* lpArg);
// One pass: the server's unmailed rows, mailed by up to QErrLogThreadCount
// workers, each row once. *lpulMailed (may be null) gets the rows mailed.
std::uint32_t ProcessQueueErrLog(ULONG* lpulMailed = nullptr);
// server.ini [QZSCHD] QErrLogPollingInterval (default 0: the job is off),
// with the warnings of the deprecated SchedulerQErrLogPolling.
std::uint32_t uGetQErrLogInterval(long* lplInterval);
// Sender and first receiver (each into a buffer of `size` bytes; a value
// without '@' gives kQErrLogAdminAddress) and the subject's leading title.
std::uint32_t uGetQErrLogDefaultSender(char* szSender, std::size_t size);
std::uint32_t uGetQErrLogAdminReceiver(char* szReceiver, std::size_t size);
std::uint32_t uGetQErrLogDefaultSubject(char* szSubject, std::size_t size);
// server.ini [QZSCHD] QErrLogThreadCount (default 2), with the warnings of
// the deprecated QeueuErrLogThreadCount, read once.
long uGetQErrLogThreadCount();
// Loads the mail template into text (size bytes): the template file
// (QErrLogMailTemplateFile, default <home>/system/templates/qerrlog_en.html),
// copied from "<file>.default" when only that exists, else the built-in
// template. A file too long is cut at the last whole line that fits.
std::uint32_t uGetQErrLogMailTemplate(char* szText, int nSize);
// The built-in template.
const char* QErrLogBuiltinTemplate();

// Replaces the placeholder szFind in szText (a buffer of `size` bytes) by
// szReplacement at most six times, searching on after each replacement; after
// the sixth it logs the four warning lines. A replacement that would not fit
// is left out (with a warning) and ends the replacing. The number of
// replacements made.
int replaceAllStrings(char* szText, const char* szFind, const char* szReplacement,
                      std::size_t size = kQErrLogMessageSize);
int replaceAllNumbers(char* szText, const char* szFind, unsigned long ulNumber,
                      std::size_t size = kQErrLogMessageSize);

// The action texts of a failed command (Korean in UTF-8, English); empty
// for a command outside the table.
void QErrLogActionTexts(ULONG ulCommand, const char** lpszKorean, const char** lpszEnglish);
// Characters of a value put into the HTML body, escaped.
std::string HtmlEscape(const std::string& sValue);

// One row of the queue error log as the mail needs it.
struct QErrLogRow {
  std::string svrID, execDTime, fileName, userID, userName, email, ipAddr, dscpt, state, detailInfo;
  ULONG command = 0, errNo = 0, procDefID = 0, procID = 0, witemSeq = 0;
};
// The subject: "<title>[ERROR:<errno>][<action>][#<procid>]<witem>[<detail>]"
// (without the title when it is empty; <witem> "[#<seq>]", or "[]" for 0);
// CR and LF become spaces; at most kQErrLogSubjectSize - 1 bytes, never cut
// inside a UTF-8 character.
std::string QErrLogSubject(const QErrLogRow& row, const char* szTitle);
// The body: the template with every placeholder replaced by its value (HTML-escaped).
std::string QErrLogBody(const QErrLogRow& row);
// The receivers: the receiver followed by ";" when not empty, then the
// row's address when it is not empty (an address with CR, LF or ';' is left
// out).
std::string QErrLogReceivers(const char* szReceiver, const std::string& sEMail);

// Mails the row (0, or the mail's code).
std::uint32_t uProcessQueueErrLog(const QErrLogRow& row);
// Marks the row mailed on conn, inside the caller's open transaction: 0,
// 4444 when it is marked already (another scheduler has it), or the
// statement's code.
std::uint32_t uModifyQueueErrLog(CDConnection* lpConn, const QErrLogRow& row);

// ---- the id-table and request-list clean-ups --------------------------------------

// Starts the id-table clean-up thread unless qzsystem.ini [SYSTEM]
// DELETE_IDTABLE_WHEN_COMPLETING_PROCESS is TRUE (the default).
void CreateThreadforCleanupIDTable();
void CleanupIDTableThread(void* lpArg);
// server.ini [QZSCHD] CleanupIDTableTime split at its first '-' (without
// one both ends are "00:00"); read once.
std::uint32_t uGetCleanupIDTableTime(char* szFrom, char* szTo);
// 1 inside the clean-up window now (local time), else 0.
int IsCleanupIDTableTime();
// Whether a check at local time now, the previous check having been at
// local time prev (null for the first check), must run the clean-up: inside
// the window now, or the window began after the previous check, so that a
// window shorter than the polling interval is not missed.
bool CleanupIDTableDue(const std::tm& now, const std::tm* lpPrev, const char* szFrom, const char* szTo);
// One batch of "sp_cleanup_id" on a connection of its own, committed:
// 0 or the code; *lpulCleanedUp the number removed.
std::uint32_t CleanupIDTable(int bUseArchiveDatabase, ULONG* lpulCleanedUp);

}  // namespace qzsched
