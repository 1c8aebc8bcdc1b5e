// One due deadline row of the scheduler: the claim against other
// schedulers, the row's response (complete the activity, fire its timer
// event, mail, notify, raise a priority, run the agent application, or only
// reschedule) and the row's new state (next time, a renewed window, an
// error with back-off, or deletion), all in one transaction.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

class CQZEng;

namespace qzsched {

// A deadline row as the pass reads it (table deadline). The pass keeps one
// copy of each due row, shared read-only by its workers.
struct DeadlineRow {
  std::string svrID;
  ULONG procID = 0;
  ULONG deadlineSeq = 0;
  ULONG chkoutID = 0;
  ULONG actSeq = 0;
  ULONG actAppSeq = 0;
  ULONG witemSeq = 0;
  ULONG excptSeq = 0;
  char deadlineType = '\0';
  char respType = '\0';
  std::string startDTime, nextDTime, endDTime;
  long deadline = 0;
  ULONG interval = 0;
  std::string receiver, email, subject, msg, calMemberID;
  ULONG incValue = 0;
  std::string errNo;  // empty when the last run succeeded
  ULONG failCount = 0;
};

// The name the log lines give a response letter ("ID_EXCPT_MAIL", ...),
// null for a letter that is no response.
const char* ResponseName(char bRespType);
// True for the deadline types whose passed window is renewed.
bool RenewsWindow(char bDeadlineType);

// The basis of the next firing time: the last of NextDTime, NextDTime +
// Interval, ... that still lies before the server time (NextDTime itself
// when it is not before it, or when Interval is 0). 0 or suTimePlus's code.
std::uint32_t NextFiringBasis(const char* szNextDTime, ULONG ulInterval, const char* szSvrTime, char* szBasis);

// The wait before a failing row is tried again: the polling interval
// doubled for each earlier failure, at most one day (and at least one
// second).
long RetryDelaySeconds(long lPollingSeconds, ULONG ulFailCount);

// Runs one row on the engine object (its server time is the pass's):
// claims it, checks its process, runs the response and writes the row's new
// state in one transaction (on an engine object of its own that keeps one
// transaction, so the routing a completion starts commits with it). A
// failure is recorded on the row (errno, the
// failure count and the next try) and logged; the row stays due. A row
// another scheduler took is left alone. Always 0.
std::uint32_t uProcessDeadlineOneByOne(CQZEng* lpcQZEng, const DeadlineRow& row);

// The claim inside the row's open transaction: locks the activity's row
// (when it has one) and advances the row's check-out stamp from the value
// read. 0, 4444 when another scheduler changed the row since it was read,
// or the database's code.
std::uint32_t uCheckOutDeadlineRec(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulActSeq, ULONG ulDeadlineSeq,
                                   ULONG ulCheckoutID);

// Whether the process of a row still exists: *lpuwCheck 1, or 0 when its
// Procs row is gone. 0 or the read's code.
std::uint32_t uCheckProcState(CQZEng* lpcQZEng, ULONG ulProcID, UWORD* lpuwCheck);

// The next firing time: szBasis plus ulInterval seconds of working time by
// the calendar of szCalMemberID. 0 or the engine's code.
std::uint32_t uSetNextDTime(CQZEng* lpcQZEng, const char* szCalMemberID, const char* szBasis, ULONG ulInterval,
                            char* szNextDTime);

// A new alert window from the deadline definition ulExcptSeq of the
// process, computed from the server time. 0 or the failing step's code.
std::uint32_t uSetNewDeadlineDTime(CQZEng* lpcQZEng, const char* szCalMemberID, ULONG ulProcID, ULONG ulExcptSeq,
                                   char bDeadlineType, char bRespType, long lDeadline, char* szStartDTime,
                                   char* szNextDTime, char* szEndDTime);

// Queues the worklist notifications of an 'N' row (sent after commit).
std::uint32_t uSendDeadlineNotify(CQZEng* lpcQZEng, const char* szReceiver, ULONG ulExcptSeq, ULONG ulProcID,
                                  ULONG ulActSeq, ULONG ulWitemSeq, const char* szMsg);

// The receivers and the sender of a deadline mail: a receiver group's
// members in "everyone" mode, the participant of the process's first
// activity as the sender (else the default sender).
std::uint32_t uGetEMailAddr(CQZEng* lpcQZEng, ULONG ulProcID, const char* szReceiver, const char* szEmail,
                            std::string* lpSender, std::string* lpReceivers);

// Lowers the Priority number of the activity or work item by the step (to
// 1 at the least). A missing row is logged and gives 0.
std::uint32_t uIncrementPriorityOfAct(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulActSeq, ULONG ulStep);
std::uint32_t uIncrementPriorityOfWitem(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulWitemSeq, ULONG ulStep);
// The new priority of a step: old - step while old > step, else 1.
ULONG RaisedPriority(ULONG ulOld, ULONG ulStep);

// The reference of a "$$CustomAttribute" message, read from its 19th
// character: "Activity(A).Attribute(B)" (*lpbOfActivity true) or
// "Process.Attribute(B)"; each name up to the next ')', at most 100
// characters. False when it names no attribute (the message is then sent
// as it is).
bool ParseCustomAttributeRef(const std::string& szMsg, bool* lpbOfActivity, std::string* lpActivity,
                             std::string* lpAttribute);

// Replaces every occurrence of from in *lpText by to (the replacement is
// not searched again).
void replaceAllStrings(std::string* lpText, const std::string& from, const std::string& to);

// server.ini [QZSCHD] DeadlineMailTitle / DeadlineMailSender, read once.
std::uint32_t uGetDefaultSubject(std::string* lpText);
std::uint32_t uGetDefaultSender(std::string* lpText);

// The polling interval every back-off starts from, and the server port that
// names the job directory of the working-job markers (set by the frame).
void SetRetryBaseSeconds(long lSeconds);
void SetMarkerPort(unsigned short uwPort);

}  // namespace qzsched
