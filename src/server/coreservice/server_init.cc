/*
 * Runs the start-up steps of a server process in a fixed order and keeps three detached threads
 * sweeping temporary files, ghost sessions and checked-out work items. QZInit starts the threads
 * only after svInitThread has succeeded; each thread body hands its cycle function to
 * SweepForever, which calls it again and again. A cycle gets its wait as a function pointer, so a
 * caller can pass one that merely records the seconds. The patch listing logs its own failures and
 * has no effect on the result of QZInit.
 */
#include "server/coreservice/server_init.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/coreservice/init_service.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_property.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/ghost_sweep.h"
#include "server/login/loginshm.h"
#include "server/query/data_checks.h"
#include "server/query/query_util.h"
#include "server/support/file_store.h"
#include "server/support/queue_file.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/user_auth_cache.h"

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZSERD";
constexpr const char* kPatchQuery = "SELECT ver, modifydtime, product, status FROM ver ORDER BY modifydtime DESC";
// In seconds, while the settings count minutes; it replaces the polling time after the conversion.
constexpr unsigned long kCheckoutPollingWhenZero = 600;

bool DebugOn() { return GetDebugFlag(kDebugSwitch) != 0; }

// A setting in minutes (a whole number) as seconds.
unsigned long MinutesSetting(const char* section, const char* key, const char* dflt, const char* file) {
  char value[64] = "";
  jzGetPrivateProfileString(section, key, dflt, value, static_cast<int>(sizeof value), file);
  // Digits are read up to the first other character, so "10" gives 600 seconds and "2x" gives 120.
  // Text without a leading number, and a negative number, end as 0.
  long minutes = std::strtol(value, nullptr, 10);
  return minutes > 0 ? static_cast<unsigned long>(minutes) * 60UL : 0UL;
}

void SleepSeconds(unsigned long ulSeconds) {
  if (ulSeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(ulSeconds));
}

// A housekeeping thread, detached; a thread that cannot be made is left out.
void StartDetached(void* (*body)(void*)) {
  pthread_t thread;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  // The thread id stays in a local variable and nobody joins the thread, so a joinable one would
  // keep its resources after ending.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  (void)pthread_create(&thread, &attr, body, nullptr);
  pthread_attr_destroy(&attr);
}

// A field's text cut to 79 characters; "n/a" for NULL when asked.
std::string Shown(CDRecordSet* rs, const char* column, bool bNullAsNA) {
  CDField* f = rs->GetFields()->GetItem(column);
  // A field that GetItem does not return is treated like a NULL value.
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  if (v == nullptr) return bNullAsNA ? "n/a" : "";
  // strnlen looks at no more than 79 characters: a value of 200 is cut to 79, a shorter one is
  // copied whole.
  return std::string(v, strnlen(v, 79));
}

}  // namespace

namespace qzcoresvc {

void TempFileCycle(SleepFn fpSleep) {
  // Both settings are read before the wait, so a change made during the sleep counts from the next
  // cycle on.
  const unsigned long polling = MinutesSetting("system", "TEMPFILE_POLLING_TIME", "10", GetServerIniPath());
  const unsigned long timeout = MinutesSetting("system", "TEMPFILE_TIMEOUT", "180", GetServerIniPath());
  if (DebugOn())
    xDBG(1, __FILE__, __LINE__, "TEMPFILE_POLLING_TIME => %d, TEMPFILE_TIMEOUT=> %d\n", static_cast<int>(polling),
         static_cast<int>(timeout));
  // A polling time of 0 returns at once, and the cycles then follow back to back.
  fpSleep(polling);
  (void)RemoveTimeoutTempFile(timeout);
}

void GhostCycle(SleepFn fpSleep) {
  const unsigned long polling = GetGhostCleanupPollingIntervalInSecond();
  const unsigned long timeout = GetLoginTimeoutInSecond();
  if (DebugOn())
    xDBG(1, __FILE__, __LINE__, "GHOST_POLLING_TIME => %d secs, LOGIN_TIMEOUT => %d secs\n",
         static_cast<int>(polling), static_cast<int>(timeout));
  // Pushes out buffered output now, as the thread may be asleep for minutes afterwards.
  std::fflush(stdout);
  fpSleep(polling);
  (void)DeleteGhost(timeout);
}

std::uint32_t CheckedOutWorkitemsCycle(SleepFn fpSleep) {
  unsigned long polling = MinutesSetting("system", "WORKITEM_CHECKOUT_POLLING_TIME", "10", GetSystemIniPath());
  // Without this, a setting of 0 or one that is not a number would let SweepForever repeat the
  // cycle with no pause.
  if (polling == 0) polling = kCheckoutPollingWhenZero;
  fpSleep(polling);
  // Read after the wait, unlike in TempFileCycle, so a time-out changed during the sleep already
  // holds for this sweep.
  const unsigned long timeout = MinutesSetting("system", "WORKITEM_CHECKOUT_TIMEOUT", "0", GetSystemIniPath());
  if (DebugOn())
    xDBG(1, __FILE__, __LINE__, "WORKITEM_CHECKOUT_POLLING_TIME => %d, WORKITEM_CHECKOUT_TIMEOUT=> %d\n",
         static_cast<int>(polling), static_cast<int>(timeout));
  if (timeout == 0) return 0;
  std::uint32_t rc = RecoverCheckedOutWorkitems(timeout);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Cause(%d): Error Detected from RecoverCheckedOutWorkitems function.\n",
         static_cast<int>(rc));
    xERR(__FILE__, __LINE__, "Context Data: sleep time(%d second), check time(%d second)\n",
         static_cast<int>(polling), static_cast<int>(timeout));
    xERR(__FILE__, __LINE__,
         "Check Point: Unexpected Error. If there was an error in database connection or deadlock happens, this can "
         "happen. If it repeats, please contact Pellavine Customer Support Team.\n");
  }
  // SweepForever drops this result; after a failure the release is simply tried again in the next
  // cycle.
  return rc;
}

}  // namespace qzcoresvc

namespace {

// The loop of a sweeping thread: one cycle after another; an exception that
// escapes a cycle is logged with the thread's name and the next one starts.
template <class Cycle>
[[noreturn]] void SweepForever(const char* szThread, Cycle cycle) {
  for (;;) {
    // The handler sits inside the loop so that one failed cycle does not end the sweeping; an
    // exception leaving the thread body would terminate the whole process.
    try {
      cycle(SleepSeconds);
    } catch (...) {
      xERR(__FILE__, __LINE__, "Unhandled exception in %s()\n", szThread);
    }
  }
}

}  // namespace

void* RemoveTmpFile(void*) { SweepForever("RemoveTmpFile", qzcoresvc::TempFileCycle); }

void* RemoveGhost(void*) {
  const unsigned long flush = GetUserSessionSyncIntervalInSecond();
  if (DebugOn()) xDBG(1, __FILE__, __LINE__, "UserSessionFlushTimeout => %lu secs\n", flush);
  SweepForever("RemoveGhost", qzcoresvc::GhostCycle);
}

void* RemoveCheckedOutWorkitems(void*) {
  SweepForever("RemoveCheckedOutWorkitems", qzcoresvc::CheckedOutWorkitemsCycle);
}

void DisplayAllInstalledVersions() {
  // QZInit has no handler of its own, so an exception is stopped here and the start goes on.
  try {
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__,
           "Failed to DB connection to display installed patch information. Error %d is ignored.\n",
           static_cast<int>(rc));
      return;
    }
    ULONG affected = 0;
    CDRecordSet* raw = nullptr;
    rc = db->Execute(kPatchQuery, &affected, &raw, false, false);
    // Takes ownership before the result is checked, so that each return below frees the record
    // set.
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__,
           "Failed to run SQL statement to fetch installed patch information. Error %d is ignored.\n",
           static_cast<int>(rc));
      xERR(__FILE__, __LINE__, "SQL statement: [%s]\n", kPatchQuery);
      return;
    }
    if (!rs) {
      xERR(__FILE__, __LINE__, "Internal error. SELECT statement has been successfully executed, but 'rs' is NULL\n");
      xERR(__FILE__, __LINE__, "SQL statement: [%s]\n", kPatchQuery);
      return;
    }
    LOGPrint("==== BEGIN OF PATCH INFORMATION ====\n");
    if (rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) {
      while (!rs->GetEOF()) {
        if (rs->GetFields() == nullptr) {
          xERR(__FILE__, __LINE__, "Internal error. rs->fields is NULL\n");
        } else {
          // The temporary strings live until the call has finished, which keeps their c_str()
          // pointers valid while the line is printed.
          LOGPrint("%s %s %s %s\n", Shown(rs.get(), "modifydtime", false).c_str(), Shown(rs.get(), "ver", false).c_str(),
                   Shown(rs.get(), "product", true).c_str(), Shown(rs.get(), "status", true).c_str());
        }
        // A failed step ends the listing; otherwise the loop could go round for ever without
        // reaching the end of the rows.
        if (rs->MoveNext() != 0) break;
      }
    }
    LOGPrint("==== END OF PATCH INFORMATION ====\n");
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in DisplayAllInstalledVersions()\n");
  }
}

std::uint32_t QZInit() {
  const bool dbg = DebugOn();
  if (dbg) xDBG(1, __FILE__, __LINE__, "QZInit() START\n");
  SetupEventHandle();
  InitLoginMemory();
  std::uint32_t rc = svInitThread(CHECK_FILESYSTEM, nullptr, 0, 0, nullptr, nullptr, nullptr);
  // Leaves before any thread is started, so no sweep runs in a process whose initialisation failed
  // here.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "svInitThread() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  SERVERINFO me;
  // When the server's record cannot be read, g_szServerID keeps the value it had and the start
  // continues.
  if (GetMyServerInfo(&me) == 0) {
    std::memcpy(g_szServerID, me.szServerID, sizeof g_szServerID - 1);
    // The copy fills one byte less than the buffer, which leaves the last byte for the terminator.
    g_szServerID[sizeof g_szServerID - 1] = '\0';
  }
  std::memset(&me, 0, sizeof me);
  DeleteOrgCacheFiles(1, 1);
  StartDetached(RemoveGhost);
  StartDetached(RemoveTmpFile);
  StartDetached(RemoveCheckedOutWorkitems);
  CDProperty properties;
  rc = properties.LoadObjectProperties();
  // Logged but not returned yet: the remaining steps still run, and since none of them assigns rc,
  // this code is what the caller gets at the end.
  if (rc != 0) xERR(__FILE__, __LINE__, "LoadObjectProperties() = %d\n", static_cast<int>(rc));
  LoadAllArchivePathName();
  DisplayAllInstalledVersions();
  if (dbg) xDBG(1, __FILE__, __LINE__, "QZInit() END\n");
  return rc;
}
