// Deadline rows: the rows of the exception definitions of a process, an
// activity and its work items, the rows of timer events, and suspending,
// resuming and deleting the rows of a process. Rows are written in the
// caller's transaction; their numbers come from the id allocator on a
// connection of its own, so numbers stay used when the caller rolls back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::participant {
namespace {

using qzeng::Logged;

// A signed 32-bit field of the current row (0 when empty).
long Signed(CEData* data, const char* name, std::uint32_t* rc) {
  // The cast to 32 bits restores the sign of a number stored as unsigned text: where long has 64
  // bits, "4294967295" comes back as -1.
  const std::string v = Field(data, name, rc);
  return static_cast<long>(static_cast<std::int32_t>(std::strtol(v.c_str(), nullptr, 10)));
}

// Gives a single letter as a null-terminated text for the name and value lists below. The
// temporary lives until the end of the full expression, so its c_str() may be passed straight into
// the call.
std::string Letter(char c) { return std::string(1, c); }

// A new row in *rows (an empty record set of Deadline when it has none).
std::uint32_t AppendRow(CEData* rows) {
  std::uint32_t rc = 0;
  // A record set that exists already is kept, so repeated calls collect their rows in the same
  // set.
  if (rows->GetDRecordSet() == nullptr && (rc = rows->CreateBlankRSet()) != 0) return rc;
  return rows->GetDRecordSet()->AddNew();
}

// Takes n consecutive row numbers of the process; *first the first.
std::uint32_t TakeNumbers(CQZEng* eng, ULONG procID, ULONG n, ULONG* first) {
  const std::uint32_t rc = eng->wGetNewIDByOtherConn(first, CN2S(procID).GetStr(), n, 0);
  if (rc != 0) return Logged(procID, "wGetNewIDByOtherConn", rc);
  return 0;
}

// Takes n row numbers as TakeNumbers does and gives rows a blank record
// set for the new deadline rows.
std::uint32_t TakeDeadlineRows(CQZEng* eng, ULONG procID, ULONG n, ULONG* first, CEData* rows) {
  // The numbers are taken first. If the blank record set then fails, they stay used and the caller
  // gets the error without a set to fill.
  std::uint32_t rc = TakeNumbers(eng, procID, n, first);
  if (rc != 0) return rc;
  if ((rc = rows->CreateBlankRSet()) != 0) return Logged(procID, "lpcEDataDeadline->CreateBlankRSet", rc);
  return 0;
}

}  // namespace
}  // namespace qzeng::participant

using namespace qzeng::participant;

// Appends one row to lpcEDataDeadline, built from the current row of lpcEDataExcpt. The caller
// must have moved to the wanted definition, must supply a number it has already taken, and must
// call DBSync itself once all rows are collected.
std::uint32_t CQZEng::wNewDeadlineRec(const char* szCalMemberID, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                      ULONG ulDeadlineSeq, char bDeadlineType, long tDeadline, const char* szPrtcp,
                                      CEData* lpcEDataExcpt, CEData* lpcEDataDeadline, const char* szDeadlineDTime) {
  std::uint32_t rc = 0;
  const std::string type = Field(lpcEDataExcpt, "Type", &rc);
  if (rc != 0) return Logged(ulProcID, "lpcEDataExcpt->GetFData", rc);
  // A definition of another type is no error and adds no row. The callers count their number on
  // all the same, so the numbers in the table can have gaps.
  if (type != "D") return 0;
  const std::string excptSeq = Field(lpcEDataExcpt, "ExcptSeq", &rc);
  // Each read runs only while rc is still 0, so the first failure is kept and one check after the
  // chain is enough.
  const std::string resp = rc == 0 ? Field(lpcEDataExcpt, "RespType", &rc) : "";
  const std::string actSeq = rc == 0 ? Field(lpcEDataExcpt, "ActSeq", &rc) : "";
  const std::string actAppSeq = rc == 0 ? Field(lpcEDataExcpt, "ActAppSeq", &rc) : "";
  const std::string incValue = rc == 0 ? Field(lpcEDataExcpt, "IncValue", &rc) : "";
  if (rc != 0) return Logged(ulProcID, "lpcEDataExcpt->GetFData", rc);
  // An empty type becomes a blank, not a null character: strchr also finds the terminating null,
  // so '\0' would pass for one of the four letters below and the alert times would be skipped. The
  // row itself still stores the empty text.
  const char respType = resp.empty() ? ' ' : resp[0];
  long start = 0, duration = 0, interval = 0;
  // For the response types C, A, X and V the alert fields are not read, and start, duration and
  // interval go into the calculation as 0.
  if (std::strchr("CAXV", respType) == nullptr) {
    start = Signed(lpcEDataExcpt, "AlertStartTime", &rc);
    if (rc == 0) duration = Signed(lpcEDataExcpt, "AlertDuration", &rc);
    if (rc == 0) interval = Signed(lpcEDataExcpt, "AlertInterval", &rc);
    if (rc != 0) return Logged(ulProcID, "lpcEDataExcpt->GetFData", rc);
  }
  char startDTime[QZ_DTIME_BUFFER] = "", nextDTime[QZ_DTIME_BUFFER] = "", endDTime[QZ_DTIME_BUFFER] = "";
  // The three numbers are passed by address, and interval is written to the row only afterwards,
  // so the row holds what this call leaves in it. Interval comes before duration here, the reverse
  // of the reading order above; both are long pointers, so the compiler would not notice a swap.
  rc = wGetAllDTimeToInsert(szCalMemberID, ulProcID, respType, szDeadlineDTime, &start, &interval, &duration,
                            startDTime, nextDTime, endDTime);
  if (rc != 0) return Logged(ulProcID, "wGetAllDTimeToInsert", rc);
  std::string receiver;
  // A participant handed in wins over the receiver of the definition and is cut to 10 characters:
  // a text of 12 loses its last two. A null or empty participant falls back to AlertReceiver.
  if (szPrtcp != nullptr && szPrtcp[0] != '\0') {
    receiver.assign(szPrtcp, strnlen(szPrtcp, 10));
  } else {
    receiver = Field(lpcEDataExcpt, "AlertReceiver", &rc);
    if (rc != 0) return Logged(ulProcID, "lpcEDataExcpt->GetFData", rc);
  }
  const std::string email = Field(lpcEDataExcpt, "Email", &rc);
  const std::string exeName = rc == 0 ? Field(lpcEDataExcpt, "ExeName", &rc) : "";
  const std::string subject = rc == 0 ? Field(lpcEDataExcpt, "AlertSubject", &rc) : "";
  const std::string msg = rc == 0 ? Field(lpcEDataExcpt, "AlertMsg", &rc) : "";
  if (rc != 0) return Logged(ulProcID, "lpcEDataExcpt->GetFData", rc);
  // The row is added only after all reads and the time calculation have succeeded, so a failure up
  // to here leaves no half-filled row in the set.
  if ((rc = AppendRow(lpcEDataDeadline)) != 0) return Logged(ulProcID, "lpcEDataDeadline->AddNew", rc);
  // The list of names and values ends at nullptr, which is why a null calendar is turned into an
  // empty text: passed as it is, it would look like the end of the list. New pairs must go in
  // before the terminator, name first.
  rc = lpcEDataDeadline->ModRecordByCurPos(
      0, "SvrID", GetSvrID(), "ProcID", CN2S(ulProcID).GetStr(), "DeadlineSeq", CN2S(ulDeadlineSeq).GetStr(),
      "DeadlineType", Letter(bDeadlineType).c_str(), "RespType", resp.c_str(), "ActSeq", actSeq.c_str(), "ActAppSeq",
      actAppSeq.c_str(), "WitemSeq", CN2S(ulWitemSeq).GetStr(), "ExcptSeq", excptSeq.c_str(), "Deadline",
      std::to_string(tDeadline).c_str(), "IncValue", incValue.c_str(), "StartDTime", startDTime, "EndDTime", endDTime,
      "NextDTime", nextDTime, "Interval", std::to_string(interval).c_str(), "Receiver", receiver.c_str(), "Email",
      email.c_str(), "ExeName", exeName.c_str(), "Subject", subject.c_str(), "Msg", msg.c_str(), "CalMemberID",
      szCalMemberID != nullptr ? szCalMemberID : "", nullptr);
  if (rc != 0) return Logged(ulProcID, "lpcEDataDeadline->ModRecordByCurPos", rc);
  return 0;
}

// Calculates one due time, stores it in lpcEData if that is given, and then adds a row for each
// exception definition of type D. The due time is shared by all rows; the definitions add the
// response type, the alert times and the message.
std::uint32_t CQZEng::wAddDeadlineForAct(const char* szCalMemberID, char bDeadlineType, ULONG ulProcID,
                                         ULONG ulActSeq, CEData* lpcEData, const char* szBaseDTime, ULONG ulDeadline,
                                         char) {
  QZENG_TRACE(ulProcID, "wAddDeadlineForAct() START\n");
  // The unsigned parameter carries a signed 32-bit value: 4294967295 becomes -1 here. Without the
  // inner cast a 64-bit long would keep the large positive number.
  const long tDeadline = static_cast<long>(static_cast<std::int32_t>(ulDeadline));
  char due[QZ_DTIME_BUFFER] = "";
  std::uint32_t rc = wCalculateToDeadlineDTime(szCalMemberID, ulProcID, bDeadlineType, szBaseDTime, tDeadline, due);
  // The calculation found no deadline. That is a success for the caller, with DeadlineDTime
  // untouched and no rows added.
  if (rc == QZ_ERROR_IGNORE_ERROR_CODE) return 0;
  if (rc != 0) return Logged(ulProcID, "wCalculateToDeadlineDTime", rc);
  // Done before the definitions are looked up, so the due time is recorded even when there are
  // none and the function returns early.
  if (lpcEData != nullptr && (rc = lpcEData->FillData("DeadlineDTime", due, 1)) != 0) {
    return Logged(ulProcID, "lpcEData->FillData", rc);
  }
  CEData excpt(this, "Excpt");
  const CN2S proc(ulProcID), act(ulActSeq);
  // Activity number 1 selects the definitions of the process, looked up without an activity
  // number; any other number selects those of that activity.
  if (ulActSeq == 1) {
    rc = excpt.GetRecord(qzq::QUERY_ENG_GET_EXCPT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr);
  } else {
    rc = excpt.GetRecord(qzq::QUERY_ENG_GET_EXCPT_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  }
  if (rc != 0) return Logged(ulProcID, "lpcEDataTExcpt->GetRecord", rc);
  const ULONG n = Rows(&excpt);
  if (n == 0) return 0;
  ULONG seq = 0;
  CEData rows(this, "Deadline");
  // All numbers are taken in one call and handed out by the loop: with 3 definitions and a first
  // number of 41, the rows get 41, 42 and 43.
  if ((rc = TakeDeadlineRows(this, ulProcID, n, &seq, &rows)) != 0) return rc;
  for (ULONG i = 0; i < n; ++i, ++seq) {
    if ((rc = excpt.MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataExcpt->MoveToPos", rc);
    // Work item 0 and no participant mark a row that belongs to no single work item; its receiver
    // comes from the definition.
    rc = wNewDeadlineRec(szCalMemberID, ulProcID, ulActSeq, 0, seq, bDeadlineType, tDeadline, nullptr, &excpt, &rows,
                         due);
    if (rc != 0) return rc;
  }
  // The collected rows are synchronised together after the loop. An error inside the loop returns
  // before this call.
  if ((rc = rows.DBSync(1)) != 0) return Logged(ulProcID, "lpcEDataDeadline->DBSync", rc);
  QZENG_TRACE(ulProcID, "wAddDeadlineForAct() = 0 END\n");
  return 0;
}

// Works in three steps that build on each other: find the earliest due time among the activity's
// work items, bring the activity's own due time forward to it, then add rows for the activity as a
// whole and for each pair of definition and work item. lpcEDataAct must stand on the activity's
// row, and the current position of lpcEDataWitem is changed.
std::uint32_t CQZEng::wAddDeadlineForWitem(CEData* lpcEDataAct, char bDeadlineType, ULONG ulProcID, ULONG ulActSeq,
                                           CEData* lpcEDataWitem) {
  QZENG_TRACE(ulProcID, "wAddDeadlineForWitem() START\n");
  std::uint32_t rc = 0;
  const long actDeadline = Signed(lpcEDataAct, "Deadline", &rc);
  const std::string calType = rc == 0 ? Field(lpcEDataAct, "CalType", &rc) : "";
  if (rc != 0) return Logged(ulProcID, "lpcEDataAct->GetFData", rc);
  const std::string actSeqText = CN2S(ulActSeq).GetStr();

  // The earliest deadline time among this activity's work items; an item
  // without one leaves the earliest so far as it is.
  std::string earliest;
  const ULONG items = Rows(lpcEDataWitem);
  for (ULONG i = 0; i < items; ++i) {
    if ((rc = lpcEDataWitem->MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataWitem->MoveToPos", rc);
    // The set may also hold work items of other activities; they must not influence the earliest
    // time. The comparison is between texts, not numbers.
    if (Field(lpcEDataWitem, "ActSeq") != actSeqText) continue;
    const std::string d = Field(lpcEDataWitem, "DeadlineDTime");
    // Comparing texts gives time order because the fields have fixed widths and run from year to
    // second: "2024/05/07 09:00:00" sorts before "2024/05/07 11:00:00". This needs the same
    // separators throughout, since '-' sorts before '/'.
    if (!d.empty() && (earliest.empty() || d < earliest)) earliest = d;
  }
  // No work item has a deadline time: no rows.
  if (earliest.empty()) return 0;
  const std::string current = Field(lpcEDataAct, "DeadlineDTime", &rc);
  if (rc != 0) return Logged(ulProcID, "lpcEDataAct->GetFData", rc);
  // The activity's due time is filled in or moved earlier, never later: with 11:00 stored and
  // 09:00 found it becomes 09:00, while a stored 08:00 stays.
  if (current.empty() || current > earliest) {
    if ((rc = lpcEDataAct->ModRecordByCurPos(1, "DeadlineDTime", earliest.c_str(), nullptr)) != 0) {
      return Logged(ulProcID, "lpcEDataAct->ModRecordByCurPos", rc);
    }
  }

  const CN2S proc(ulProcID);
  CEData rows(this, "Deadline");
  // Rows of the activity as a whole.
  {
    CEData excpt(this, "Excpt");
    // The three keys are passed twice here and three times in the work item query further down.
    // The number and order of the values have to match what each query expects.
    rc = excpt.GetRecord(qzq::QUERY_ENG_GET_EXCPT_OF_ACT_WHOLE, GetSvrID(), proc.GetStr(), actSeqText.c_str(),
                         GetSvrID(), proc.GetStr(), actSeqText.c_str(), nullptr);
    if (rc != 0) return Logged(ulProcID, "lpcEDataTExcpt->GetRecord", rc);
    const ULONG n = Rows(&excpt);
    if (n > 0) {
      ULONG seq = 0;
      if ((rc = TakeDeadlineRows(this, ulProcID, n, &seq, &rows)) != 0) return rc;
      // Rows of the whole activity take their calendar from CalType alone: none for "N", otherwise
      // the one of the system member.
      const char* cal = calType == "N" ? kNoCalendar : kSystemMemberID;
      for (ULONG i = 0; i < n; ++i, ++seq) {
        if ((rc = excpt.MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataExcpt->MoveToPos", rc);
        rc = wNewDeadlineRec(cal, ulProcID, ulActSeq, 0, seq, bDeadlineType, actDeadline, nullptr, &excpt, &rows,
                             earliest.c_str());
        if (rc != 0) return rc;
      }
      if ((rc = rows.DBSync(1)) != 0) return Logged(ulProcID, "lpcEDataDeadline->DBSync", rc);
    }
  }
  // Rows of each work item, under its own calendar.
  CEData excpt(this, "Excpt");
  rc = excpt.GetRecord(qzq::QUERY_ENG_GET_EXCPT_OF_WITEMS, GetSvrID(), proc.GetStr(), actSeqText.c_str(), GetSvrID(),
                       proc.GetStr(), actSeqText.c_str(), GetSvrID(), proc.GetStr(), actSeqText.c_str(), nullptr);
  if (rc != 0) return Logged(ulProcID, "lpcEDataTExcpt->GetRecord", rc);
  const ULONG n = Rows(&excpt);
  if (n == 0 || items == 0) return 0;
  ULONG seq = 0;
  CEData witemRows(this, "Deadline");
  // Takes a number for every pair of definition and item, an upper limit since items of other
  // activities are skipped later. With 2 definitions and 3 items, one of them foreign, 6 numbers
  // are taken and at most 4 used.
  if ((rc = TakeDeadlineRows(this, ulProcID, n * items, &seq, &witemRows)) != 0) return rc;
  for (ULONG e = 0; e < n; ++e) {
    // The number advances in the loop header so that continue moves it on too. Each pair thus has
    // a fixed number, first + e * items + i: with a first number of 100 and 3 items, e = 1 and i =
    // 2 give 105.
    for (ULONG i = 0; i < items; ++i, ++seq) {
      if ((rc = lpcEDataWitem->MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataWitem->MoveToPos", rc);
      if (Field(lpcEDataWitem, "ActSeq") != actSeqText) continue;
      std::string cal = Field(lpcEDataWitem, "CalMemberID");
      // A work item without a calendar of its own falls back to that of the system member.
      if (cal.empty()) cal = kSystemMemberID;
      const std::string prtcp = Field(lpcEDataWitem, "Prtcp");
      const ULONG witemSeq = std::strtoul(Field(lpcEDataWitem, "WitemSeq").c_str(), nullptr, 10);
      const long deadline = Signed(lpcEDataWitem, "Deadline", &rc);
      if (rc != 0) return Logged(ulProcID, "lpcEDataWitem->GetFData", rc);
      // wNewDeadlineRec reads the definition from the current row, so the set has to stand on row
      // e before the call.
      if ((rc = excpt.MoveToPos(e)) != 0) return Logged(ulProcID, "lpcEDataExcpt->MoveToPos", rc);
      // The row stores the work item's own Deadline value and names its participant as receiver,
      // but its times are worked out from the earliest due time of the activity, the same for all
      // items.
      rc = wNewDeadlineRec(cal.c_str(), ulProcID, ulActSeq, witemSeq, seq, bDeadlineType, deadline, prtcp.c_str(),
                           &excpt, &witemRows, earliest.c_str());
      if (rc != 0) return rc;
    }
  }
  if ((rc = witemRows.DBSync(1)) != 0) return Logged(ulProcID, "lpcEDataDeadline->DBSync", rc);
  QZENG_TRACE(ulProcID, "wAddDeadlineForWitem() = 0 END\n");
  return 0;
}

namespace qzeng::participant {
namespace {

// One timer row (no receiver, mail, program, subject, message or
// increment).
std::uint32_t TimerRow(CQZEng* eng, CEData* rows, const char* cal, ULONG procID, ULONG actSeq, ULONG eventSeq,
                       ULONG seq, ULONG witemSeq, char respType, char deadlineType, long deadline,
                       const char* dueDTime) {
  // A timer has no alert settings to read, so all three numbers start at 0 and the due time is the
  // only time given to the calculation.
  long start = 0, interval = 0, duration = 0;
  char s[QZ_DTIME_BUFFER] = "", nx[QZ_DTIME_BUFFER] = "", e[QZ_DTIME_BUFFER] = "";
  std::uint32_t rc = eng->wGetAllDTimeToInsert(cal, procID, respType, dueDTime, &start, &interval, &duration, s, nx, e);
  if (rc != 0) return Logged(procID, "wGetAllDTimeToInsert", rc);
  if ((rc = AppendRow(rows)) != 0) return Logged(procID, "lpcEDataDeadline->AddNew", rc);
  // ExcptSeq carries the number of the timer event here, where rows of exceptions carry that of
  // the definition. The calendar goes into the list unchecked, so callers must not pass null; they
  // pass a constant or a text they have filled in.
  rc = rows->ModRecordByCurPos(0, "SvrID", eng->GetSvrID(), "ProcID", CN2S(procID).GetStr(), "DeadlineSeq",
                               CN2S(seq).GetStr(), "DeadlineType", Letter(deadlineType).c_str(), "RespType",
                               Letter(respType).c_str(), "ActSeq", CN2S(actSeq).GetStr(), "ActAppSeq", "0",
                               "WitemSeq", CN2S(witemSeq).GetStr(), "ExcptSeq", CN2S(eventSeq).GetStr(), "Deadline",
                               std::to_string(deadline).c_str(), "StartDTime", s, "EndDTime", e, "NextDTime", nx,
                               "Interval", std::to_string(interval).c_str(), "CalMemberID", cal, nullptr);
  if (rc != 0) return Logged(procID, "lpcEDataDeadline->ModRecordByCurPos", rc);
  return 0;
}

}  // namespace
}  // namespace qzeng::participant

// Adds a single row for a timer that is a step of the flow itself. It belongs to no work item,
// uses no calendar, and its due time has already been worked out by the caller.
std::uint32_t CQZEng::wAddDeadlineForTimerEventInNormalFlow(ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                                            char bRespType, char bDeadlineType, long tTimerTime,
                                                            const char* szTimerDTime) {
  ULONG seq = 0;
  std::uint32_t rc = TakeNumbers(this, ulProcID, 1, &seq);
  if (rc != 0) return rc;
  CEData rows(this, "Deadline");
  if ((rc = rows.CreateBlankRSet()) != 0) return Logged(ulProcID, "lpcEDataDeadline->CreateBlankRSet", rc);
  rc = TimerRow(this, &rows, kNoCalendar, ulProcID, ulActSeq, ulEventSeq, seq, 0, bRespType, bDeadlineType,
                tTimerTime, szTimerDTime);
  if (rc != 0) return rc;
  if ((rc = rows.DBSync(1)) != 0) return Logged(ulProcID, "lpcEDataDeadline->DBSync", rc);
  return 0;
}

// Adds one row for each work item of the activity that has a due time. Each row uses that item's
// own time and calendar, unlike wAddDeadlineForWitem, which dates all its rows from the earliest
// one.
std::uint32_t CQZEng::wAddDeadlineForTimerEventOnTheBorder(ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                                           char bRespType, char bDeadlineType) {
  CEData items(this, "Witem");
  const CN2S proc(ulProcID), act(ulActSeq);
  std::uint32_t rc = items.GetRecord(qzq::QUERY_ENG_GET_WITEM_DEADLINES, GetSvrID(), proc.GetStr(), act.GetStr(),
                                     nullptr);
  if (rc != 0) return Logged(ulProcID, "lpcEDataWitem->GetRecord", rc);
  const ULONG n = Rows(&items);
  // Without work items the function ends before any number is taken.
  if (n == 0) return 0;
  ULONG seq = 0;
  CEData rows(this, "Deadline");
  if ((rc = TakeDeadlineRows(this, ulProcID, n, &seq, &rows)) != 0) return rc;
  for (ULONG i = 0; i < n; ++i, ++seq) {
    if ((rc = items.MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataWitem->MoveToPos", rc);
    if (Field(&items, "ActSeq") != act.GetStr()) continue;
    std::string cal = Field(&items, "CalMemberID");
    if (cal.empty()) cal = kSystemMemberID;
    const ULONG witemSeq = std::strtoul(Field(&items, "WitemSeq").c_str(), nullptr, 10);
    const long deadline = Signed(&items, "Deadline", &rc);
    const std::string due = rc == 0 ? Field(&items, "DeadlineDTime", &rc) : "";
    if (rc != 0) return Logged(ulProcID, "lpcEDataWitem->GetFData", rc);
    // A work item without a deadline time has nothing for its border timer
    // to fire at: it gets no row (its number stays used).
    if (due.empty()) continue;
    // Unlike the timer in the normal flow, this row names its work item, so wDelDeadline can
    // remove it together with that item.
    rc = TimerRow(this, &rows, cal.c_str(), ulProcID, ulActSeq, ulEventSeq, seq, witemSeq, bRespType, bDeadlineType,
                  deadline, due.c_str());
    if (rc != 0) return rc;
  }
  if ((rc = rows.DBSync(1)) != 0) return Logged(ulProcID, "lpcEDataDeadline->DBSync", rc);
  return 0;
}

// The narrowest number given decides what is deleted: (7, 3, 2) removes the rows of work item 2 in
// activity 3 of process 7, (7, 3, 0) those of activity 3, and (7, 0, 0) those of the whole
// process.
std::uint32_t CQZEng::wDelDeadline(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  const CN2S proc(ulProcID), act(ulActSeq), witem(ulWitemSeq);
  std::uint32_t rc = 0;
  // The work item is tested first because its callers also give the activity, which is part of the
  // key; testing the activity first would delete the rows of all its work items.
  if (ulWitemSeq != 0) {
    rc = wDBExecute(qzq::QUERY_ENG_DEL_DEADLINE_OF_WITEM,
                    (std::string(GetSvrID()) + "\v" + proc.GetStr() + "\v" + act.GetStr() + "\v" + witem.GetStr()).c_str(),
                    nullptr, nullptr);
  } else if (ulActSeq != 0) {
    rc = wDBExecute(qzq::QUERY_ENG_DEL_DEADLINE_OF_ACT,
                    (std::string(GetSvrID()) + "\v" + proc.GetStr() + "\v" + act.GetStr()).c_str(), nullptr, nullptr);
  } else {
    // Reached when both numbers are 0. A caller that passes 0 for an activity it failed to find
    // would therefore delete every deadline row of the process.
    rc = wDBExecute(qzq::QUERY_ENG_DEL_DEADLINE_OF_PROC, (std::string(GetSvrID()) + "\v" + proc.GetStr()).c_str(),
                    nullptr, nullptr);
  }
  if (rc != 0) return Logged(ulProcID, "wDBExecute", rc);
  return 0;
}

std::uint32_t CQZEng::wSuspendDeadline(ULONG ulProcID) {
  // The values are joined with "\v" in the order the query expects. The named string keeps the
  // text alive for the call.
  const std::string param = std::string(GetSvrID()) + "\v" + CN2S(ulProcID).GetStr();
  const std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_SUSPEND_DEADLINE, param.c_str(), nullptr, nullptr);
  if (rc != 0) return Logged(ulProcID, "wDBExecute", rc);
  return 0;
}

// Counterpart of wSuspendDeadline: same key of server and process, so it too works on the process
// as a whole and cannot single out an activity or work item.
std::uint32_t CQZEng::wResumeDeadline(ULONG ulProcID) {
  const std::string param = std::string(GetSvrID()) + "\v" + CN2S(ulProcID).GetStr();
  const std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_RESUME_DEADLINE, param.c_str(), nullptr, nullptr);
  if (rc != 0) return Logged(ulProcID, "wDBExecute", rc);
  return 0;
}
