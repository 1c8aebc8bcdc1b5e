// The scheduled LDAP synchronisation jobs of the scheduler: the deadline
// rows the LDAP schedule writes (server id "SLDAPSvrID", the package id as
// process id, response type 'L') run on a thread of their own, through the
// same row handling as deadlines (deadline_action.h). Running a job asks
// the LDAP service to synchronise the package (70609); each run tries
// ScheduledLDAPRetryMaxCount times, and a run whose every attempt failed is
// mailed to the administrator and keeps its error on the row, which the
// scheduler's back-off tries again.
//
// Settings (server.ini, sections matched without regard to case):
//   [qzschd] SchedulerLDAPPolling            60   seconds between passes (once)
//   [QZSCHD] ScheduledLDAPUseLock            TRUE only "FALSE" turns the row claim off,
//                                                 and the workers down to one (once)
//   [QZSCHD] ScheduledLDAPThreadCount        1    workers, 1 to 100 (once)
//   [QZSCHD] ScheduledLDAPRetryMaxCount      3    attempts per run, 1 to 10 (each run)
//   [QZSCHD] ScheduledLDAPRetryInterval      10   seconds after each attempt, at least 1
//   [QZSCHD] ScheduledLDAPErrLogEmailTo           receiver and sender of the error mail
//   [QZSCHD] ScheduledLDAPErrLogEmailSubject      subject template
//   [QZSCHD] ScheduledLDAPErrLogEmailBodyFile     body template file ("${qzserver}": home)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/scheduler/deadline_action.h"

class CQZEng;

namespace qzsched {

inline constexpr const char* kScheduledLDAPSvrID = "SLDAPSvrID";
inline constexpr const char* kScheduledLDAPDefaultSubject =
    "Error ${deadline.errno} occurred on Corvane LDAP package ${deadline.procid} (from ${ipaddr})";

// Starts the detached polling thread.
void CreateThreadforProcessingScheduledLDAPData();
// The polling loop: a pass, then the interval less the pass's duration.
void ProcessingScheduledLDAPDataThread();
std::uint32_t uGetScheduledLDAPInterval(long* lplInterval);

// One pass: the due scheduled-LDAP rows, each run by a worker. *lpulRows
// (may be null) gets the rows read.
void ProcessScheduledLDAP(ULONG* lpulRows = nullptr);
// The due rows on the engine's own session (query 402101 with its server
// id and server time). 0 or the read's code.
std::uint32_t uGetScheduledLDAPData(CQZEng* lpcQZEng, std::vector<DeadlineRow>* lpRows);
// Claims the next row of the pass: 1 with its position, else 0.
int uGetScheduledLDAPRecPos(std::size_t* lpPos);
void qxMutexInitScheduledLDAP();

// The request 70609 for the package: 0 when the service answered 0.
std::uint32_t uSynchronizeLDAPbyScheduler(ULONG ulPackageID);

int GetScheduledLDAPUseLock();
long GetScheduledLDAPThreadCount();
long GetScheduledLDAPRetryMaxCount();
long GetScheduledLDAPRetryInterval();
// 0 for an 'L' row while ScheduledLDAPUseLock is off (no row claim), else 1.
int UseLockForScheduledLDAP(char bRespType);

// The error mail of a run whose attempts all failed (or the set-up hint
// lines when no receiver is set).
void NotifyErrorOnScheduledLDAPImport(ULONG ulPackageID, std::uint32_t ulError);
std::string GetScheduledLDAPErrLogEmailTo();
std::string GetScheduledLDAPErrLogEmailSubject();
std::string GetScheduledLDAPErrLogEmailBodyTemplate();

// The 'L' action of a claimed row, inside its transaction: runs the job
// (unless a recurring job's row comes due for the first time), then sets
// the recurring job's next time or removes the one-time job's row. A run
// whose every attempt failed is mailed to the administrator and then
// counts as done, so the row keeps no error. 0, or the code of a failed
// reschedule or removal.
std::uint32_t RunScheduledLDAPRow(CQZEng* lpcQZEng, const DeadlineRow& row);

}  // namespace qzsched
