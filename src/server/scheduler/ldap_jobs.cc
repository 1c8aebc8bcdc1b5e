// The scheduled LDAP jobs: ldap_jobs.h.
#include "server/scheduler/ldap_jobs.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/login/ldap_service.h"
#include "server/scheduler/deadline_pass.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/qzmail.h"
#include "server/support/qzquery_ids.h"

namespace qzsched {

namespace {

// Runs the due LDAP synchronizations in passes, on a detached thread that lasts as long as the
// process. A pass reads the due rows, publishes them with one claim flag per row, and starts
// workers that claim rows until no flag is free. Each claimed row goes through
// uProcessDeadlineOneByOne; RunScheduledLDAPRow holds the work for an LDAP row: the trials, the
// error mail, and the new due time or the removal. The flags and the row pointer are shared under
// one mutex, and the pass joins its workers before it withdraws them, because the rows live on its
// own stack.
bool EngDebug() { return GetDebugFlag("_DEBUG_QZENG") != 0; }
bool SchdDebug() { return GetDebugFlag("_DEBUG_QZSCHD") != 0; }

// A server.ini value; present tells whether the key is there at all.
std::string Ini(const char* section, const char* key, const char* dflt, bool* present = nullptr) {
  // Values are read through a buffer of 1024 bytes; the callers below apply their own, smaller
  // limits.
  return SchedulerIni(section, key, dflt, 1024, present);
}

// A number setting: its value, or dflt when it is empty or not a number.
long IniNumber(const char* section, const char* key, long dflt) {
  const std::string v = Ini(section, key, "");
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // strtol leaves end at the start when it finds no digits, which is how "abc" becomes dflt. A
  // leading number is enough: "15s" gives 15.
  return v.empty() || end == v.c_str() ? dflt : n;
}

// The pool of one pass: the rows and the claim flags (1 free, 0 taken).
std::mutex* g_ptMutexScheduledLDAP = nullptr;
// Lets the start-up call, each pass and each claim ask for the mutex without creating a second
// one.
std::once_flag g_mutexOnce;
// Has the same length and order as the rows of the pass, so an index claimed here is also the
// index into *g_rows.
std::vector<std::uint32_t> g_ulScheduledLDAPRecPool;
// Points at a local vector of ProcessScheduledLDAP and is null between passes, so it may be
// followed only by workers which that pass still has to join.
const std::vector<DeadlineRow>* g_rows = nullptr;

std::string UTCNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The current UTC time cut down to the full hour: 14:37:20 becomes 14:00:00.
std::string UTCHourText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4d/%02d/%02d %02d:00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
  return buf;
}

// Each worker builds its own engine object from the pass's one, so lpcPass has to outlive the
// thread. The rows are read without the mutex because the vector does not change between the
// publishing and the joins.
void ProcessScheduledLDAPThread(CQZEng* lpcPass, std::size_t ulIndex) {
  CQZEng eng(lpcPass);
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Start thread[%lu]\n", static_cast<ULONG>(ulIndex));
  int done = 0;
  std::size_t at = 0;
  while (uGetScheduledLDAPRecPos(&at) != 0) {
    // The count is raised per row, not per thread, and the catch below makes sure that it is
    // lowered again after an exception. An exception leaving the thread function would also end
    // the process.
    IncreaseThreadCount();
    try {
      // The row's run, its new state and its failure are written by the
      // row handling, in the row's own transaction.
      uProcessDeadlineOneByOne(&eng, (*g_rows)[at]);
      if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Modify data ...\n");
    } catch (...) {
      xERR(__FILE__, __LINE__, "uProcessDeadlineOneByOne(): unhandled exception\n");
    }
    DecreaseThreadCount();
    ++done;
  }
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "This thread processed %d deadline record(s).\n", done);
}

}  // namespace

void qxMutexInitScheduledLDAP() {
  std::call_once(g_mutexOnce, [] { g_ptMutexScheduledLDAP = new std::mutex; });
}

// Claims the first free row: returns 1 with its index in *lpPos, or 0 with *lpPos untouched when
// none is left. Finding and clearing the flag under one lock keeps two workers from getting the
// same row. With three rows and two workers, the first claims give 0 and 1, whichever worker
// finishes first gets 2, and later calls return 0.
int uGetScheduledLDAPRecPos(std::size_t* lpPos) {
  qxMutexInitScheduledLDAP();
  std::lock_guard<std::mutex> guard(*g_ptMutexScheduledLDAP);
  for (std::size_t i = 0; i < g_ulScheduledLDAPRecPool.size(); ++i) {
    if (g_ulScheduledLDAPRecPool[i] == 1) {
      g_ulScheduledLDAPRecPool[i] = 0;
      *lpPos = i;
      return 1;
    }
  }
  return 0;
}

std::uint32_t uGetScheduledLDAPInterval(long* lplInterval) {
  static std::once_flag once;
  static long interval = 60;
  std::call_once(once, [] {
    interval = IniNumber("qzschd", "SchedulerLDAPPolling", 60);
    // A value below 1 falls back to 60 seconds rather than to the nearest valid number, so 0 does
    // not mean polling without a pause. The setting is read once per process.
    if (interval < 1) interval = 60;
  });
  *lplInterval = interval;
  return 0;
}

int GetScheduledLDAPUseLock() {
  static std::once_flag once;
  static int use = 1;
  // Only the word FALSE, in any letter case, turns the lock off; "0" or "no" leave it on. The
  // answer is kept, so a changed server.ini has no effect until a restart.
  std::call_once(once, [] { use = strcasecmp(Ini("QZSCHD", "ScheduledLDAPUseLock", "TRUE").c_str(), "FALSE") != 0; });
  if (SchdDebug()) {
    xDBG(1, __FILE__, __LINE__, use ? "server.ini [QZSCHD] ScheduledLDAPUseLock=TRUE\n"
                                    : "server.ini [QZSCHD] ScheduledLDAPUseLock=FALSE\n");
  }
  return use;
}

long GetScheduledLDAPThreadCount() {
  static std::once_flag once;
  static long count = 1;
  std::call_once(once, [] {
    count = IniNumber("QZSCHD", "ScheduledLDAPThreadCount", 1);
    // Keeps the count usable as a number of workers: 0 becomes 1 and 250 becomes 100.
    count = std::clamp(count, 1L, 100L);
  });
  // Without the lock the rows must be handled one after another, so the configured count is
  // overruled here and not just at start-up.
  if (GetScheduledLDAPUseLock() == 0) {
    if (SchdDebug()) {
      xDBG(1, __FILE__, __LINE__,
           "The # of threads for scheduled ldap import is automatically set to 1 as ScheduledLDAPUseLock is set to "
           "FALSE\n");
    }
    return 1;
  }
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "server.ini [QZSCHD] ScheduledLDAPThreadCount=%d\n", static_cast<int>(count));
  return count;
}

// Read again for each row, unlike the thread count. Values below 1 mean the default, larger ones
// are capped: 0 gives 3, 25 gives 10.
long GetScheduledLDAPRetryMaxCount() {
  long n = IniNumber("QZSCHD", "ScheduledLDAPRetryMaxCount", 3);
  if (n < 1) n = 3;
  return n > 10 ? 10 : n;
}

long GetScheduledLDAPRetryInterval() {
  const long n = IniNumber("QZSCHD", "ScheduledLDAPRetryInterval", 10);
  // Raised to one second at least, with no upper limit.
  return n < 1 ? 1 : n;
}

// Answers 0 for response type 'L' with the setting off; any other type keeps its lock whatever
// server.ini says.
int UseLockForScheduledLDAP(char bRespType) {
  const int use = bRespType == 'L' && GetScheduledLDAPUseLock() == 0 ? 0 : 1;
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "UseLockForScheduledLDAP('%c') = %d (BOOL)\n", bRespType, use);
  return use;
}

std::string GetScheduledLDAPErrLogEmailTo() { return Ini("QZSCHD", "ScheduledLDAPErrLogEmailTo", "").substr(0, 99); }

std::string GetScheduledLDAPErrLogEmailSubject() {
  std::string s = Ini("QZSCHD", "ScheduledLDAPErrLogEmailSubject", "").substr(0, 511);
  return s.empty() ? kScheduledLDAPDefaultSubject : s;
}

std::string GetScheduledLDAPErrLogEmailBodyTemplate() {
  std::string body;
  std::string path = Ini("QZSCHD", "ScheduledLDAPErrLogEmailBodyFile", "").substr(0, 256);
  if (!path.empty()) {
    // Going on behind the inserted home path keeps the loop finite even if that path held the
    // placeholder itself. The 11 is the length of "${qzserver}". The limit of 256 applies before
    // this, so the expanded path may be longer.
    for (std::size_t at = path.find("${qzserver}"); at != std::string::npos; at = path.find("${qzserver}", at)) {
      const std::string home = GetHomePath();
      path.replace(at, 11, home);
      at += home.size();
    }
    struct stat st {};
    // A directory or other non-regular file is treated like a missing one: the error is logged and
    // the default text is used.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      xERR(__FILE__, __LINE__, "server.ini [QZSCHD] ScheduledLDAPErrLogEmailBodyFile=%s (file not found)\n", path.c_str());
    } else {
      if (SchdDebug()) {
        xDBG(1, __FILE__, __LINE__, "Using server.ini [QZSCHD] ScheduledLDAPErrLogEmailBodyFile=%s (found)\n",
             path.c_str());
      }
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        // Takes at most 4095 bytes of the template; the rest of a longer file is ignored.
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        body.assign(buf, n);
        // Cuts the text at the first zero byte, so the body is the same whether it is later
        // handled as a string object or as a C string.
        body.resize(std::strlen(body.c_str()));
      }
    }
  }
  // Covers a missing setting, an unreadable file and an empty file alike, so the mail has a body
  // in each case.
  if (body.empty()) body = std::string(kScheduledLDAPDefaultSubject) + ".";
  return body;
}

// Reports a failed run by mail and returns nothing, so a mail that cannot be sent is logged and
// does not change how the row goes on. Without a receiver the log gets the settings to fill in
// instead.
void NotifyErrorOnScheduledLDAPImport(ULONG ulPackageID, std::uint32_t ulError) {
  xERR(__FILE__, __LINE__, "Sending E-mail Notification to admin for error %d on LDAP package %d.\n",
       static_cast<int>(ulError), static_cast<int>(ulPackageID));
  const std::string to = GetScheduledLDAPErrLogEmailTo();
  if (to.empty()) {
    xERR(__FILE__, __LINE__, "Error occurred while running scheduled LDAP packages, but E-mail notification is not set up\n");
    xERR(__FILE__, __LINE__, "Please set the following in server.ini\n");
    xERR(__FILE__, __LINE__, "server.ini [qzschd] ScheduledLDAPErrLogEmailTo=<your email>\n");
    xERR(__FILE__, __LINE__, "server.ini [qzschd] ScheduledLDAPErrLogEmailSubject=<your subject> (optional)\n");
    xERR(__FILE__, __LINE__, "server.ini [QZSCHD] ScheduledLDAPErrLogEmailBodyFile=<email template file> (optional)\n");
    return;
  }
  char ip[64] = "";
  // If the address cannot be found, ${ipaddr} is replaced by nothing.
  if (GetMyIPAddress(ip) != 0) ip[0] = '\0';
  // Larger than the final limits, so that placeholders can grow while they are replaced; the cuts
  // to 511 and 4095 bytes come afterwards.
  std::vector<char> subject(8192, '\0'), body(8192, '\0');
  std::snprintf(subject.data(), subject.size(), "%s", GetScheduledLDAPErrLogEmailSubject().c_str());
  std::snprintf(body.data(), body.size(), "%s", GetScheduledLDAPErrLogEmailBodyTemplate().c_str());
  for (char* text : {subject.data(), body.data()}) {
    replaceAllNumbers(text, "${deadline.errno}", ulError, 8192);
    replaceAllNumbers(text, "${deadline.procid}", ulPackageID, 8192);
    replaceAllStrings(text, "${ipaddr}", ip, 8192);
  }
  subject[511] = '\0';
  body[4095] = '\0';
  CQZMail mail;
  // The receiver's address also serves as the sender. The first step that fails skips the others,
  // and its code is the one logged.
  std::uint32_t rc = mail.PutFrom(to.c_str());
  if (rc == 0) rc = mail.PutTo(to.c_str());
  if (rc == 0) rc = mail.PutSubject(subject.data());
  if (rc == 0) rc = mail.PutBody(body.data());
  if (rc == 0) rc = mail.Send();
  if (SchdDebug()) {
    xDBG(1, __FILE__, __LINE__, "qzMail.Send(From='%s',To='%s',Subject='%s',message) = %d\n", to.c_str(), to.c_str(),
         subject.data(), static_cast<int>(rc));
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "The error mail of LDAP package %lu was not sent (%d)\n", ulPackageID, static_cast<int>(rc));
}

std::uint32_t uSynchronizeLDAPbyScheduler(ULONG ulPackageID) {
  static std::once_flag once;
  static std::string host;
  static ULONG port = 0;
  // The service address is looked up on the first run and reused by all workers until the process
  // ends.
  std::call_once(once, [] { qzldap::GetLDAPServiceAddress(&host, &port); });
  return qzldap::_synchronizeLDAPbyScheduler(host.c_str(), port, ulPackageID);
}

// Handles one row from run to new state. A row whose deadline is 0 is one-time; any other value is
// the period used to work out the next due time. The result tells about the rescheduling or
// removal, not about the synchronization, whose failure is reported by mail.
std::uint32_t RunScheduledLDAPRow(CQZEng* lpcQZEng, const DeadlineRow& row) {
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "bResponseType(ID_EXCPT_SCH_LDAP), szMsg = '%s'\n", row.msg.c_str());
  const std::string& start = row.startDTime;
  // A recurring row is passed over when its start, next and end times are all equal: it is
  // rescheduled without a run. A one-time row is run whatever its times are.
  const bool run = row.deadline == 0 || strcasecmp(start.c_str(), row.nextDTime.c_str()) != 0 ||
                   strcasecmp(start.c_str(), row.endDTime.c_str()) != 0;
  std::string basis;
  if (run) {
    const long max = GetScheduledLDAPRetryMaxCount();
    const long wait = GetScheduledLDAPRetryInterval();
    std::uint32_t rc = 0;
    for (long trial = 1; trial <= max; ++trial) {
      if (SchdDebug()) {
        xDBG(1, __FILE__, __LINE__, "Running uSynchronizeLDAPbyScheduler(%d) (trial %d-th, max %d)\n",
             static_cast<int>(row.procID), static_cast<int>(trial), static_cast<int>(max));
      }
      rc = uSynchronizeLDAPbyScheduler(row.procID);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "uSynchronizeLDAPbyScheduler(%d) = %d (failed %d time(s), max %d)\n",
             static_cast<int>(row.procID), static_cast<int>(rc), static_cast<int>(trial), static_cast<int>(max));
      }
      SleepSeconds(wait);
      if (rc == 0) break;
    }
    // One mail per failed run, which then counts as done: the row does not
    // keep the error and is rescheduled (or, one-time, removed) as after a
    // success.
    if (rc != 0) NotifyErrorOnScheduledLDAPImport(row.procID, rc);
    // Taken after the last trial, so the next due time counts from the end of the run and not from
    // when the row was due. A row that was not run counts from the full hour instead.
    basis = UTCNowText();
  } else {
    basis = UTCHourText();
  }
  const std::string key =
      qzeng::flow::Params({row.svrID, std::to_string(row.procID), std::to_string(row.deadlineSeq)});
  std::uint32_t rc = 0;
  if (row.deadline != 0) {
    char next[24] = "";
    rc = lpcQZEng->wCalculateToDeadlineDTime("NoCalendar", 0, row.deadlineType, basis.c_str(), row.deadline, next);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, " lpcQZEng->wCalculateToDeadlineDTime() = %d\n", static_cast<int>(rc));
      return rc;
    }
    char end[24] = "";
    // suTimePlus changes its argument in place, so it works on a copy and next keeps the computed
    // time for the update.
    std::snprintf(end, sizeof end, "%s", next);
    if ((rc = suTimePlus(end, 1)) != 0) return rc;
    rc = qzeng::flow::Exec(lpcQZEng, qzq::QUERY_SCHD_SET_DEADLINE_NEXT,
                           qzeng::flow::Params({next, start, end, row.svrID, std::to_string(row.procID),
                                                std::to_string(row.deadlineSeq)}),
                           nullptr);
    if (rc != 0) xERR(__FILE__, __LINE__, "lpcEDataDeadline->ModRecordByCurPos() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Starts at 1, so the row is deleted only if uCheckProcState sets it to 0; otherwise a one-time
  // row stays.
  UWORD exists = 1;
  if ((rc = uCheckProcState(lpcQZEng, row.procID, &exists)) != 0) {
    xERR(__FILE__, __LINE__, "uCheckProcState() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (exists == 0) rc = qzeng::flow::Exec(lpcQZEng, qzq::QUERY_SCHD_DELETE_DEADLINE, key, nullptr);
  return rc;
}

// Reads all due rows before any worker starts. End is called even when Start fails, and after a
// read it receives the read's code; its own return value is what the caller sees.
std::uint32_t uGetScheduledLDAPData(CQZEng* lpcQZEng, std::vector<DeadlineRow>* lpRows) {
  std::uint32_t rc = lpcQZEng->Start(0, 1, 0);
  if (rc != 0) {
    lpcQZEng->End(rc, 0, 0, -1);
    return rc;
  }
  rc = ReadDueRows(lpcQZEng, qzq::QUERY_SCHD_GET_DUE_SCHEDULED_LDAP, lpRows);
  return lpcQZEng->End(rc, 0, 0, -1);
}

void ProcessScheduledLDAP(ULONG* lpulRows) {
  // Set first, so the caller finds 0 after a failed read or an empty pass.
  if (lpulRows != nullptr) *lpulRows = 0;
  qxMutexInitScheduledLDAP();
  const VY_CONNDATA id = EngineIdentity(kScheduledLDAPSvrID);
  CQZEng pass(&id);
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Read ldap data ...\n");
  std::vector<DeadlineRow> rows;
  const std::uint32_t rc = uGetScheduledLDAPData(&pass, &rows);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uGetScheduledLDAPData() = %d\n", static_cast<int>(rc));
    return;
  }
  if (rows.empty()) {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "There is no data.\n");
    return;
  }
  if (lpulRows != nullptr) *lpulRows = static_cast<ULONG>(rows.size());
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Processing scheduled LDAP...\n");
  {
    // Flags and row pointer are set together, before the first thread exists, so no worker can see
    // flags without their rows.
    std::lock_guard<std::mutex> guard(*g_ptMutexScheduledLDAP);
    g_ulScheduledLDAPRecPool.assign(rows.size(), 1);
    g_rows = &rows;
  }
  // No more workers than rows: 10 configured threads and 3 rows give 3. Both numbers are at least
  // 1 here, so there is always one to start.
  const std::size_t workers =
      std::min(static_cast<std::size_t>(GetScheduledLDAPThreadCount()), rows.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(ProcessScheduledLDAPThread, &pass, i);
    } catch (const std::exception& e) {
      xERR(__FILE__, __LINE__, "pthread_create error (%s)...\n", e.what());
      // The workers already started still empty the pool, since rows are not assigned to a thread
      // in advance. If none started, this pass leaves its rows unprocessed.
      break;
    }
  }
  // The joins must come before the pool is cleared and before rows and pass go out of scope, as
  // the workers use all of them.
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> guard(*g_ptMutexScheduledLDAP);
  g_ulScheduledLDAPRecPool.clear();
  g_rows = nullptr;
}

void ProcessingScheduledLDAPDataThread() {
  SleepSeconds(JobStartDelay(20));
  long interval = 60;
  uGetScheduledLDAPInterval(&interval);
  unsigned long passes = 0;
  for (;;) {
    // While the shutdown flag is set the thread starts no new pass but does not end; it looks at
    // the flag again after each interval.
    if (GetShutdownFlag() != 0) {
      SleepSeconds(interval);
      continue;
    }
    const std::clock_t begin = std::clock();
    // An exception must not leave this loop: it would end the process, whereas here the failed
    // pass is logged and the next one follows.
    try {
      ProcessScheduledLDAP();
    } catch (...) {
      xERR(__FILE__, __LINE__, "ProcessScheduledLDAP(): unhandled exception\n");
    }
    const long used = static_cast<long>((std::clock() - begin) / CLOCKS_PER_SEC);
    const long wait = interval - used;
    ++passes;
    if (EngDebug()) {
      xDBG(1, __FILE__, __LINE__, "Processing ScheduledLDAP[%lu] = The time required : %d sec. & sleep(%d)\n", passes,
           static_cast<int>(used), static_cast<int>(wait > 0 ? wait : 0));
    }
    if (wait > 0) SleepSeconds(wait);
  }
}

void CreateThreadforProcessingScheduledLDAPData() {
  qxMutexInitScheduledLDAP();
  // Detached, so nobody can join or stop this thread; the shutdown flag is what keeps it from
  // starting new passes.
  std::thread([] { ProcessingScheduledLDAPDataThread(); }).detach();
}

}  // namespace qzsched
