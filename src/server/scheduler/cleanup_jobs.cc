// The id-table clean-up: batches of "sp_cleanup_id" inside a daily window
// of local time, when ids are not removed as each process completes.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_session_scope.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"

namespace qzsched {

namespace {

constexpr const char* kThreadFn = "CleanupIDTableThread()";

bool Debug() { return GetDebugFlag("_DEBUG_CLEANUP_ID") != 0 || GetDebugFlag("_DEBUG_QZENG") != 0; }

// atol gives 0 for an entry that does not begin with a number, so such an entry means 60 seconds,
// just as an explicit 0 does.
long PollingSeconds() {
  char buf[1024] = "";
  jzGetPrivateProfileString("qzschd", "SchedulerPolling", "60", buf, sizeof buf, GetServerIniPath());
  const long v = std::atol(buf);
  return v == 0 ? 60 : v;
}

// Works on a copy because mktime normalises its argument; the callers rely on that for a day of
// the month of 0, which becomes the last day of the month before. With tm_isdst at -1 the library
// decides whether summer time applies to that moment.
std::time_t LocalMoment(std::tm tm) {
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

// Both buffers need 6 bytes. The setting is read once per process, so an edited ini file counts
// only after a restart. "22:00-02:00" has its dash at 5 and gives "22:00" and "02:00"; without a
// dash both ends stay "00:00".
std::uint32_t uGetCleanupIDTableTime(char* szFrom, char* szTo) {
  static std::once_flag once;
  static std::string window;
  std::call_once(once, [] {
    char buf[19] = "";
    jzGetPrivateProfileString("QZSCHD", "CleanupIDTableTime", "", buf, sizeof buf, GetServerIniPath());
    window = buf;
  });
  std::snprintf(szFrom, 6, "%s", "00:00");
  std::snprintf(szTo, 6, "%s", "00:00");
  const std::size_t dash = window.find('-');
  if (dash != std::string::npos) {
    std::snprintf(szFrom, 6, "%s", window.substr(0, 5).c_str());
    std::snprintf(szTo, 6, "%s", window.substr(dash + 1, 5).c_str());
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, FromTime=[%s], ToTime=[%s]\n", "uGetCleanupIDTableTime()", szFrom, szTo);
  return 0;
}

int IsCleanupIDTableTime() {
  constexpr const char* kFn = "IsCleanupIDTableTime()";
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, Local Server Time(not GMT)=[%04d/%02d/%02d %02d:%02d:%02d]\n", kFn,
       now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  char from[6] = "", to[6] = "";
  const std::uint32_t rc = uGetCleanupIDTableTime(from, to);
  // A window that cannot be read counts as open, so the clean-up runs rather than stopping for
  // good.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, uGetCleanupIDTableTime() = %d\n", kFn, static_cast<int>(rc));
    return 1;
  }
  // The one window holds every day, so yesterday's overnight part is the
  // same window's.
  const bool in = InWindowOfDay(now, from, to, from, to);
  if (Debug()) xDBG(1, __FILE__, __LINE__, in ? "%s, Cleanup Time is TRUE\n" : "%s, Cleanup Time is FALSE\n", kFn);
  return in ? 1 : 0;
}

// Example: window 03:00-03:05, checks at 02:58 and 03:08. Neither check is inside, but the start
// 03:00 lies between them, so the second one is due. On the first check there is no previous one,
// and only the window itself counts.
bool CleanupIDTableDue(const std::tm& now, const std::tm* lpPrev, const char* szFrom, const char* szTo) {
  if (InWindowOfDay(now, szFrom, szTo, szFrom, szTo)) return true;
  if (lpPrev == nullptr) return false;
  // A window shorter than the polling interval may lie wholly between two
  // checks: it counts when its start (today's or yesterday's) came after
  // the previous check.
  const std::time_t at = LocalMoment(now), before = LocalMoment(*lpPrev);
  // Yesterday's start matters when midnight falls between two checks: for 23:50-23:55, checked at
  // 23:45 and 00:05, today's start is still ahead and only yesterday's lies in between.
  for (int day = 0; day >= -1; --day) {
    std::tm start = now;
    start.tm_mday += day;
    start.tm_hour = static_cast<int>(std::atol(szFrom));
    start.tm_min = std::strlen(szFrom) > 3 ? static_cast<int>(std::atol(szFrom + 3)) : 0;
    start.tm_sec = 0;
    const std::time_t s = LocalMoment(start);
    // Open at the earlier end and closed at the later one, so a start that falls exactly on a
    // check is counted by that check and not again by the next.
    if (before < s && s <= at) return true;
  }
  return false;
}

// Runs one batch in a session and transaction of its own. The count stays 0 unless the commit
// succeeded, so the caller never takes rows of a failed batch for removed ones.
std::uint32_t CleanupIDTable(int bUseArchiveDatabase, ULONG* lpulCleanedUp) {
  constexpr const char* kFn = "CleanupIDTable()";
  const bool debug = Debug();
  if (debug) xDBG(1, __FILE__, __LINE__, "%s, START\n", kFn);
  *lpulCleanedUp = 0;
  std::uint32_t rc = 0;
  try {
    CDSessionScope db;
    if ((rc = db.Open()) != 0) {
      xERR(__FILE__, __LINE__, "%s, CDConnection::OpenSession() = %d\n", kFn, static_cast<int>(rc));
    } else if ((rc = db.Begin()) != 0) {
      xERR(__FILE__, __LINE__, "%s, CDConnection::BeginTransaction() = %d\n", kFn, static_cast<int>(rc));
    } else {
      CDCommand cmd;
      cmd.PutRefActiveConnection(db.get());
      cmd.PutCommandText("sp_cleanup_id");
      cmd.PutCommandType(qgCmdStoredProc);
      const std::int32_t flag = bUseArchiveDatabase != 0 ? 1 : 0, out = 0;
      // The order of the two Append calls matters: the result is read back by position, index 1
      // being the second parameter.
      cmd.Parameters->Append(cmd.CreateParameter("l_use_archive_database", qgInteger, qgParamInput, 10, &flag));
      cmd.Parameters->Append(cmd.CreateParameter("o_cleaned_up", qgInteger, qgParamOutput, 10, &out));
      ULONG affected = 0;
      rc = cmd.Execute(&affected, nullptr);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, CDCommand::Execute(sp_cleanup_id) = %d\n", kFn, static_cast<int>(rc));
      } else {
        if (debug) xDBG(1, __FILE__, __LINE__, "%s, CDCommand::Execute(sp_cleanup_id) = %d\n", kFn, 0);
        std::int32_t removed = 0;
        cmd.Parameters->GetItemByIndex(1)->GetValue(&removed);
        if ((rc = db.Commit()) != 0) {
          xERR(__FILE__, __LINE__, "%s, CDConnection::CommitTransaction() = %d\n", kFn, static_cast<int>(rc));
        } else {
          *lpulCleanedUp = removed > 0 ? static_cast<ULONG>(removed) : 0;
          if (debug) xDBG(1, __FILE__, __LINE__, "%s, Cleaned up records: %lu\n", kFn, *lpulCleanedUp);
        }
      }
    }
  } catch (...) {
    // The exception becomes a code here because one that left the thread function would terminate
    // the whole process.
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "%s, Unhandled exception = %d\n", kFn, static_cast<int>(rc));
  }
  if (debug) xDBG(1, __FILE__, __LINE__, "%s, END = %d\n", kFn, static_cast<int>(rc));
  return rc;
}

// Waits one interval before its first check. The interval and the archive flag are read once,
// ahead of the loop; a failed read of the flag is the one way the thread ends by itself.
void CleanupIDTableThread(void* /*lpArg*/) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, Start cleaning up thread[%lu]\n", kThreadFn,
       static_cast<unsigned long>(pthread_self()));
  const long interval = PollingSeconds();
  SleepSeconds(interval);
  int useArchive = 0;
  std::uint32_t rc = GetUseArchiveDatabase(&useArchive);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, GetUseArchiveDatabase() = %d\n", kThreadFn, static_cast<int>(rc));
    if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, End cleaning up thread. Executed %lu times. = %d\n", kThreadFn,
         0UL, static_cast<int>(rc));
    return;
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, GetUseArchiveDatabase() = %d\n", kThreadFn, useArchive);
  unsigned long executions = 0;
  bool havePrev = false;
  std::tm prev{};
  for (;;) {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    char from[6] = "", to[6] = "";
    uGetCleanupIDTableTime(from, to);
    const bool inside = IsCleanupIDTableTime() != 0;
    // A window that began since the previous check and is already over
    // (shorter than the interval) still gets one run.
    if (!inside && !CleanupIDTableDue(now, havePrev ? &prev : nullptr, from, to)) {
      prev = now;
      havePrev = true;
      SleepSeconds(interval);
      continue;
    }
    // The time of the check is kept, not the end of the batch, so a window that starts while the
    // batch runs still lies after it and is noticed by the next check.
    prev = now;
    havePrev = true;
    ULONG removed = 0;
    rc = CleanupIDTable(useArchive, &removed);
    ++executions;
    if (rc != 0) {
      if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, Execution [%lu]: CleanupIDTable() Failed = %d, but ignored\n",
           kThreadFn, executions, static_cast<int>(rc));
      SleepSeconds(interval);
      continue;
    }
    if (Debug()) xDBG(1, __FILE__, __LINE__, "%s, Execution [%lu]: CleanupIDTable() Cleaned up records: %lu\n",
         kThreadFn, executions, removed);
    // A batch that removed something is followed by the next after one second, which drains a
    // backlog quickly while the window is open; an empty one waits the whole interval.
    SleepSeconds(removed > 0 ? 1 : interval);
  }
}

// Ids are removed either as each process completes or by this thread, not by both. The thread is
// detached, so nobody can join it.
void CreateThreadforCleanupIDTable() {
  if (GetDeleteIDTableWhenCompletingProcess() != 0) {
    xINFO(__FILE__, __LINE__,
          "qzsystem [SYSTEM] DELETE_IDTABLE_WHEN_COMPLETING_PROCESS = TRUE, so CleanupIDTableThread() won't be run\n");
    return;
  }
  xINFO(__FILE__, __LINE__,
        "qzsystem [SYSTEM] DELETE_IDTABLE_WHEN_COMPLETING_PROCESS = FALSE, so CleanupIDTableThread() will be running\n");
  std::thread([] { CleanupIDTableThread(nullptr); }).detach();
}

}  // namespace qzsched
