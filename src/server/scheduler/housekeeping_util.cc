// What the housekeeping jobs share: the window of a day with the previous
// day's overnight part, this server's id, the start delay and the sleeps.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/scheduler/archive_job.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"

namespace qzsched {

namespace {

// Decides whether a clock time lies in a daily window, and supplies the scheduler's jobs with the
// server id, the engine's connection data and server.ini settings. Window ends are compared as
// whole minutes since midnight, so the seconds of the last minute still count as inside.
// HousekeepingServerID goes through WaitForServerID until one lookup succeeds, then hands out the
// id it keeps for the life of the process.
long Minutes(const char* hhmm) {
  const long h = std::atol(hhmm);
  const long m = std::strlen(hhmm) > 3 ? std::atol(hhmm + 3) : 0;
  return h * 60 + m;
}

}  // namespace

bool InWindowOfDay(const std::tm& now, const char* szFrom, const char* szTo, const char* szEveFrom,
                   const char* szEveTo) {
  if (InArchivingWindow(now, szFrom, szTo)) return true;
  if (szEveFrom == nullptr || szEveTo == nullptr) return false;
  // The previous day's window runs past midnight when its end lies before
  // its start; its end (with the current second) then falls on today.
  const long eveFrom = Minutes(szEveFrom), eveTo = Minutes(szEveTo);
  // For 22:00-02:00, eveFrom is 1320 and eveTo 120: at 02:00:59 the sum is 120 and still inside,
  // at 02:01:00 it is 121 and outside.
  return eveFrom > eveTo && now.tm_hour * 60L + now.tm_min <= eveTo;
}

bool WaitForServerID(std::string* lpsSvrID, std::source_location at) {
  const char* where = at.file_name();
  const int line = static_cast<int>(at.line());
  char file[300] = "";
  GetServerInfoFileName(file);
  // Blocks with no time limit, looking again every two seconds until the file exists.
  while (access(file, F_OK) != 0) {
    if (GetDebugFlag("_DEBUG_QZENG")) {
      xDBG(1, where, line, "The Corvane server information file has not been created yet. [%s]\n", file);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  SERVERINFO info;
  std::memset(&info, 0, sizeof info);
  const std::uint32_t rc = GetMyServerInfo(&info);
  if (rc != 0 || info.szServerID[0] == '\0') {
    xERR(where, line, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
    return false;
  }
  *lpsSvrID = info.szServerID;
  return true;
}

bool HousekeepingServerID(std::string* lpsSvrID) {
  static std::mutex lock;
  static std::string id;
  // Held during the wait as well, so concurrent first callers queue behind one lookup. A failed
  // lookup leaves id empty, and the next call tries again.
  std::lock_guard<std::mutex> guard(lock);
  if (id.empty() && !WaitForServerID(&id)) return false;
  *lpsSvrID = id;
  return true;
}

VY_CONNDATA EngineIdentity(const char* szSvrID) {
  VY_CONNDATA id;
  std::memset(&id, 0, sizeof id);
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", szSvrID);
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", kEngineMember);
  return id;
}

std::string SchedulerIni(const char* section, const char* key, const char* dflt, std::size_t room, bool* present) {
  std::vector<char> buf(room, '\0');
  // Passed as the default so that an absent key can be told from an empty one: an empty value
  // comes back as "", not as dflt. The room must hold this marker whole, or the comparison below
  // fails.
  const char* missing = "\x01missing";
  jzGetPrivateProfileString(section, key, missing, buf.data(), static_cast<int>(room), GetServerIniPath());
  const bool there = std::strcmp(buf.data(), missing) != 0;
  if (present != nullptr) *present = there;
  return there ? std::string(buf.data()) : std::string(dflt);
}

long JobStartDelay(long lDefaultSeconds) {
  char buf[32] = "";
  jzGetPrivateProfileString("qzschd", "JobStartDelaySeconds", "", buf, sizeof buf, GetServerIniPath());
  if (buf[0] == '\0') return lDefaultSeconds;
  const long v = std::atol(buf);
  // Text that is not a number gives 0 through atol, so it means no delay, not the default.
  return v > 0 ? v : 0;
}

void SleepSeconds(long lSeconds) {
  if (lSeconds <= 0) return;
  // sleep_for waits on the monotonic clock.
  std::this_thread::sleep_for(std::chrono::seconds(lSeconds));
}

}  // namespace qzsched
