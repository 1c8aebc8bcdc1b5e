// Work-item commands that change one item, or the items of one activity,
// without routing the process: forward to another member, the first
// opening (start), deleting an activity's items and a client's edit of an
// item from a record set; with their client commands, each one unit of
// work committed on success and rolled back otherwise.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/workitem/witem_cmd_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/query/access_check.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace qzeng::witem {

namespace {

// Changes work items and wraps each change in a client command. The commands at the end share one
// shape: Start, a check of the acting member, the worker method with the leading w in its name,
// and End, which receives the first error. The workers here open no transaction of their own, so
// they may stop at a failed step and leave the undoing to the command. Forward, start and edit
// begin from the stored row of the item. The column list and the value check serve the edit, which
// takes its changes from a client's file.
const char* const kModifiable[] = {"Prtcp",         "PrtcpName", "PrtcpType",  "Priority", "Urgent",
                                   "DeadlineDTime", "Deadline",  "RespGrpSeq", "RespSeq"};

bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

// Names are compared without regard to case, and null gives false. wModifyWitemByRS passes over a
// column refused here without an error, so a State or a key changed in the client's file has no
// effect.
bool IsWitemModifiableColumn(const char* pszName) {
  if (pszName == nullptr) return false;
  for (const char* n : kModifiable) {
    if (SameName(n, pszName)) return true;
  }
  return false;
}

// Looks at the form of the value alone; whether a participant, response group or response exists
// is checked by wModifyWitemByRS. Columns other than the three below pass after the text check.
// pszName must not be null.
std::uint32_t CheckWitemColumnValue(const char* pszName, const std::string& value) {
  // Values are checked and looked up through parameter texts.
  if (const std::uint32_t rc = qzeng::data::CheckParamText(value); rc != 0) return rc;
  if (SameName(pszName, "PrtcpType")) {
    // The values are case-sensitive, unlike the column names: "u" is refused.
    if (value == "D" || value == "U" || value == "G" || value == "V") return 0;
    return QZ_INVALID_VALUE;
  }
  if (SameName(pszName, "Urgent")) {
    if (value == "T" || value == "F") return 0;
    return QZ_INVALID_VALUE;
  }
  if (SameName(pszName, "Priority")) {
    // At most nine digits keep strtoul from overflowing. "100" passes, "101" is out of range, and
    // "-1" and an empty text are invalid.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
      return QZ_INVALID_VALUE;
    }
    if (std::strtoul(value.c_str(), nullptr, 10) > 100) return QZ_OUT_OF_RANGE;
  }
  return 0;
}

}  // namespace qzeng::witem

namespace {

using namespace qzeng::data;
using qzeng::Logged;
using qzeng::witem::IsDeadlineTypeAtCreation;

std::string Dec(ULONG v) { return std::to_string(v); }

// Cuts blanks at the end only, so that a padded value compares equal to the plain one: "U01   "
// becomes "U01".
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Whether the check of a work item is left to the command: an item that is
// not there (nor its instance) is no refusal; the command's own steps
// answer it with their not-found codes. *lpbLeft is set then; a failed
// read is returned.
std::uint32_t LeftToCommand(CQZEng* eng, ULONG ulProcID, ULONG ulWitemSeq, bool* lpbLeft) {
  const std::uint32_t rc = eng->wCheckWitemExists(ulProcID, ulWitemSeq);
  *lpbLeft = rc == QZ_ERROR_INVALID_MSGID || rc == QZ_ERROR_INVALID_WITEMSEQ;
  return *lpbLeft ? 0 : rc;
}

// Whether the acting member is a participant of the work item (itself, a
// member of its department or group, or a designee); 2520 otherwise. An
// item that does not exist passes (LeftToCommand), which is asked only of
// a refusal.
std::uint32_t CheckParticipant(CQZEng* eng, ULONG ulProcID, ULONG ulWitemSeq) {
  const std::string key = JoinParams({eng->GetSvrID(), Dec(ulProcID), Dec(ulWitemSeq)});
  std::uint32_t isPrtcp = 0;
  std::uint32_t rc = isParticipant(eng, eng->GetUsrID(), key.c_str(), &isPrtcp);
  // A failed check keeps its own code; just a clear answer of "no participant" goes on to the
  // question whether the item exists.
  if (rc == 0 && isPrtcp != 1) {
    bool left = false;
    // left is true just when rc is 0, so one return serves both: the error of a failed read, or 0
    // for an item that is not there.
    if ((rc = LeftToCommand(eng, ulProcID, ulWitemSeq, &left)) != 0 || left) return rc;
    rc = QZ_UNAUTHORIZED_ACCESS;
    xERREX(__FILE__, __LINE__, ulProcID, "Member [%s] is not a participant of work item %lu = %d\n", eng->GetUsrID(),
           ulWitemSeq, static_cast<int>(rc));
  }
  return rc;
}

// Whether the acting member completed the work item (CmpltUsr, first 10
// characters); 2520 otherwise. An item that does not exist passes
// (LeftToCommand).
std::uint32_t CheckCompletedBy(CQZEng* eng, ULONG ulProcID, ULONG ulWitemSeq) {
  CEData witem(eng, "Witem");
  std::uint32_t rc =
      ReadRows(eng, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, {eng->GetSvrID(), Dec(ulProcID), Dec(ulWitemSeq)});
  if (rc != 0) return rc;
  // Without a row there is nobody to compare with, so the missing item is sorted out first. If the
  // item does exist, the test below still refuses, because the row count is 0.
  if (RowCount(&witem) == 0) {
    bool left = false;
    if ((rc = LeftToCommand(eng, ulProcID, ulWitemSeq, &left)) != 0 || left) return rc;
  }
  const std::string me = std::string(eng->GetUsrID()).substr(0, 10);
  // An empty member id is refused, since it would equal the blank CmpltUsr of an item that nobody
  // completed. Trimming both sides lets a padded "U01       " match "U01".
  if (RowCount(&witem) == 0 || !MoveTo(&witem, 0) || me.empty() ||
      Trimmed(TextOf(&witem, "CmpltUsr")).substr(0, 10) != Trimmed(me)) {
    xERREX(__FILE__, __LINE__, ulProcID, "Member [%s] did not complete work item %lu = %d\n", me.c_str(), ulWitemSeq,
           static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
    return QZ_UNAUTHORIZED_ACCESS;
  }
  return 0;
}

}  // namespace

// ---- forward ------------------------------------------------------------------------

std::uint32_t CQZEng::wForwardWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, const char* szNewUser) {
  // Closes the old item with state W and inserts a copy of it for the new member, then moves the
  // forms and brings notifications, tracking, events, deadlines and mail into line. It must run
  // inside the caller's unit of work: the new member is checked after the old item has been set to
  // W, so a refusal there relies on the rollback.
  QZENG_TRACE(ulProcID, "wForwardWitem(%lu, %lu) START\n", ulActSeq, ulWitemSeq);
  const std::string svr = GetSvrID(), proc = Dec(ulProcID), old = Dec(ulWitemSeq);
  // Null becomes an empty name, which is refused at the member read below.
  const std::string newUser = szNewUser != nullptr ? std::string(szNewUser).substr(0, 10) : "";
  std::uint32_t rc = wIsCheckedOutProc(ulProcID, 0);
  // Whatever non-zero code came back, the caller sees a process in modification.
  if (rc != 0) return Logged(ulProcID, "wIsCheckedOutProc", QZ_ERROR_PROCESS_IN_MODIFY);
  // The guard locks the row: a second forward waits here and then finds
  // the item forwarded. Another member's check-out does not stop a forward.
  rc = wCheckWitemState(ulProcID, ulActSeq, ulWitemSeq, nullptr);
  if (rc != 0 && rc != QZ_ERROR_ALREADY_CHECKOUT) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s, Forwarding work item failed. wCheckWitemState(%lu, %lu, %lu) = %d\n",
           "wForwardWitem()", ulProcID, ulActSeq, ulWitemSeq, static_cast<int>(rc));
    xERREX(__FILE__, __LINE__, ulProcID,
           "%s, Recommended action: This work item may be processed by another user. Refresh the screen to get "
           "unprocessed work items.\n",
           "wForwardWitem()");
    return rc;
  }
  {
    // Checks the acting member's access to this one item, on top of the command's right to
    // forward. The set serves this check alone; the copy further down starts from the row of query
    // 401700.
    CEData folder(this, "Witem");
    if ((rc = folder.GetRecord(qzq::QUERYID_GET_WITEM_BYID, svr.c_str(), proc.c_str(), old.c_str(), nullptr)) != 0) {
      return Logged(ulProcID, "CEData::GetRecord(50119)", rc);
    }
    if (RowCount(&folder) == 0) return Logged(ulProcID, "CEData::GetRecord(50119)", QZ_ERROR_INVALID_WITEMSEQ);
    const std::string key = JoinParams({svr, proc, old});
    rc = CheckAccessAuthofWitem(this, this, folder.GetDRecordSet(), svr.c_str(), GetUsrID(), 0, key.c_str(), nullptr);
    if (rc != 0) return Logged(ulProcID, "CheckAccessAuthofWitem", rc);
  }
  CEData oldItem(this, "Witem");
  // Read after the guard has locked the row, so another forward cannot change it between this read
  // and the copy.
  if ((rc = ReadRows(this, &oldItem, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, {svr, proc, old})) != 0) {
    return Logged(ulProcID, "ReadRows(401700)", rc);
  }
  if (RowCount(&oldItem) == 0 || !MoveTo(&oldItem, 0)) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulWitemSeq => [%lu]\n", ulWitemSeq);
    return QZ_ERROR_INVALID_WITEMSEQ;
  }
  const std::string created = TextOf(&oldItem, "CreationDTime");
  // The item's own activity: a client-sent sequence never reaches the
  // deadlines or the mail of another activity.
  const ULONG actSeq = ULongOf(&oldItem, "ActSeq");
  CEData* procRS = nullptr;
  if ((rc = wGetProcRS(ulProcID, &procRS)) != 0) return Logged(ulProcID, "wGetProcRS", rc);
  // A process in state E is refused before the old item is changed.
  if (TextOf(procRS, "State") == "E") {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID => [%lu]\n", ulProcID);
    return QZ_ERROR_PROCESS_ERROR_STATE;
  }
  if ((rc = InsertWNotifyDataProcess(procRS)) != 0) return Logged(ulProcID, "InsertWNotifyDataProcess", rc);
  // The first argument is 1 here and no DBSync follows for oldItem. The new row is prepared with 0
  // and written by its own DBSync.
  if ((rc = oldItem.ModRecordByCurPos(1, "State", "W", nullptr)) != 0) {
    return Logged(ulProcID, "CEData::ModRecordByCurPos(W)", rc);
  }
  CEData newItem(this, "Witem");
  // Columns not named below, such as ActSeq, carry over to the new item. So does the state W just
  // set, which is why the new row must set State back to I.
  newItem = oldItem;
  if (!MoveTo(&newItem, 0)) return Logged(ulProcID, "CEData::MoveToPos", QZ_INVALID_VALUE);
  ULONG seq = 0;
  if ((rc = wGetNewIDByOtherConn(&seq, proc.c_str(), 1, 0)) != 0) return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
  CEData member(this, "Member");
  if ((rc = ReadRows(this, &member, qzq::QUERY_ENG_GET_FWD_MEMBER, {newUser, newUser})) != 0) {
    return Logged(ulProcID, "ReadRows(400029)", rc);
  }
  if (newUser.empty() || RowCount(&member) == 0 || !MoveTo(&member, 0)) {
    return Logged(ulProcID, "ReadRows(400029)", QZ_ERROR_INVALID_PRTCP);
  }
  const std::string mState = TextOf(&member, "State"), mType = TextOf(&member, "Type");
  // Members in other states than N and L cannot receive an item.
  if (mState != "N" && mState != "L") return Logged(ulProcID, "Member.State", QZ_ERROR_INVALID_PRTCP);
  // For a receiver of type G, the member named by its DeptID must exist and be in state A.
  if (mType == "G") {
    CEData head(this, "Member");
    const std::string dept = Trimmed(TextOf(&member, "DeptID"));
    if ((rc = ReadRows(this, &head, qzq::QUERY_ENG_GET_MEMBER, {dept})) != 0) {
      return Logged(ulProcID, "ReadRows(400000)", rc);
    }
    if (dept.empty() || RowCount(&head) == 0 || !MoveTo(&head, 0)) {
      return Logged(ulProcID, "ReadRows(400000)", QZ_ERROR_INVALID_PRTCP);
    }
    if (TextOf(&head, "State") != "A") return Logged(ulProcID, "group state", QZ_ERROR_INVALID_USRGRP);
  }
  VY_WPRTCP who;
  // Cleared first, so that szName is an empty text rather than stray bytes if nothing fills it.
  std::memset(&who, 0, sizeof who);
  who.bType = mType.empty() ? 'U' : mType[0];
  std::snprintf(who.szMemberID, sizeof who.szMemberID, "%s", newUser.c_str());
  if ((rc = wGetPrtcpInfo(&member, &who)) != 0) return Logged(ulProcID, "wGetPrtcpInfo", rc);
  const std::string newSeq = Dec(seq);
  // The record call takes texts, so the single character needs an array with its own end mark.
  const char type[2] = {who.bType, '\0'};
  // CheckOutUsr is emptied because a checked-out item may be forwarded, and the receiver must not
  // inherit the check-out. CreationDTime keeps the old item's value, and FwdFromWitemSeq links
  // back to that item.
  rc = newItem.ModRecordByCurPos(0, "CreationDTime", created.c_str(), "WitemSeq", newSeq.c_str(), "State", "I",
                                 "PrtcpType", type, "Prtcp", newUser.c_str(), "PrtcpName", who.szName, "CheckOutUsr",
                                 "", "FwdFromWitemSeq", old.c_str(), nullptr);
  // The copy came from an existing row. Marked as added, it is inserted beside the old item
  // instead of being taken for a change to it.
  if (rc == 0) rc = newItem.GetDRecordSet()->SetCurrentStatus(qgEditAddAll);
  if (rc == 0) rc = newItem.DBSync(1);
  if (rc != 0) return Logged(ulProcID, "CEData::DBSync(new Witem)", rc);
  // The copy must come before the delete, because it reads the form rows of the old item; the
  // other way round the new item would get no forms. If the copy fails, the delete is not tried.
  if ((rc = wDBExecute(qzq::QUERY_ENG_COPY_WITEMAPP_TO_FWD, JoinParams({newSeq, svr, proc, old}).c_str(), nullptr,
                       nullptr)) != 0 ||
      (rc = wDBExecute(qzq::QUERY_ENG_DEL_WITEMAPP_OF_FWD, JoinParams({svr, proc, old}).c_str(), nullptr, nullptr)) !=
          0) {
    return Logged(ulProcID, "wDBExecute(WitemApp)", rc);
  }
  CEData act(this, "Act");
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT, {svr, proc, Dec(actSeq)})) != 0) {
    return Logged(ulProcID, "ReadRows(401100)", rc);
  }
  if (RowCount(&act) == 0 || !MoveTo(&act, 0)) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID = [%lu], ulActSeq = [%lu]\n", ulProcID, actSeq);
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  // The calls from here on are handed newItem and work on its current row, so the position is set
  // again after DBSync and before later uses.
  MoveTo(&newItem, 0);
  if ((rc = InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_NEW_WITEM, GetSvrTime(), &act, &newItem, nullptr)) !=
      0) {
    return Logged(ulProcID, "InsertWNotifyDataWitem", rc);
  }
  if (CheckUseTrackInfo() != 0 &&
      (rc = wDBExecute(qzq::QUERY_ENG_ADD_WITEMTI_OF_FWD, JoinParams({newSeq, "W", svr, proc, old}).c_str(), nullptr,
                       nullptr)) != 0) {
    return Logged(ulProcID, "wDBExecute(403608)", rc);
  }
  if ((rc = wAddEvent('W', 'W', GetUsrID(), ulProcID, 0, ulWitemSeq, 0, 0, nullptr, nullptr)) != 0 ||
      (rc = wAddEvent('W', 'I', newUser.c_str(), ulProcID, 0, seq, 0, 0, nullptr, nullptr)) != 0) {
    return Logged(ulProcID, "wAddEvent", rc);
  }
  // Only the forwarded item's deadline rows go; its siblings keep theirs.
  if ((rc = wDelDeadline(ulProcID, actSeq, ulWitemSeq)) != 0) return Logged(ulProcID, "wDelDeadline", rc);
  const std::string dlType = TextOf(&act, "DeadlineType");
  // New deadline rows are made just for the types that count from creation. Type V gets its due
  // time at the first opening, in wSetStartWitem.
  if (!dlType.empty() && IsDeadlineTypeAtCreation(dlType[0])) {
    MoveTo(&newItem, 0);
    if ((rc = wAddDeadlineForWitem(&act, dlType[0], ulProcID, actSeq, &newItem)) != 0) {
      return Logged(ulProcID, "wAddDeadlineForWitem", rc);
    }
  }
  MoveTo(&newItem, 0);
  // Stands last, so a forward that fails at an earlier step does not get as far as the mail.
  if ((rc = wSendEmailUsingCustomAttribute(ulProcID, actSeq, procRS, &newItem)) != 0) {
    return Logged(ulProcID, "wSendEmailUsingCustomAttribute", rc);
  }
  QZENG_TRACE(ulProcID, "wForwardWitem() = 0 (new %lu) END\n", seq);
  return 0;
}

// ---- set start ----------------------------------------------------------------------

std::uint32_t CQZEng::wSetStartWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  // Records the first opening: a due time for deadline type V, then StartDTime and an event. An
  // item that is closed or was opened before gives 0 without a change, so the call may be
  // repeated.
  const std::string svr = GetSvrID(), proc = Dec(ulProcID);
  // Read under the row's lock: an opening that meets a recall of the step
  // before waits for it and then finds the item recalled.
  std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_LOCK_WITEM, JoinParams({svr, proc, Dec(ulWitemSeq)}).c_str(), nullptr,
                                nullptr);
  if (rc != 0) return Logged(ulProcID, "wDBExecute(401756)", rc);
  CEData witem(this, "Witem");
  rc = ReadRows(this, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, {svr, proc, Dec(ulWitemSeq)});
  if (rc != 0) return Logged(ulProcID, "ReadRows(401700)", rc);
  if (RowCount(&witem) == 0 || !MoveTo(&witem, 0)) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID = [%lu], ulWitemSeq => [%lu]\n", ulProcID, ulWitemSeq);
    return QZ_ERROR_INVALID_WITEMSEQ;
  }
  // A closed item (completed, forwarded, recalled, rejected, ended) is
  // never marked as opened: nothing to record.
  const std::string state = TextOf(&witem, "State");
  // An empty state is treated as I.
  if (qzeng::witem::WitemStateRefusal(state.empty() ? 'I' : state[0]) != 0) {
    xINFOEX(__FILE__, __LINE__, ulProcID, "work item %lu is no longer open ('%s'): no start recorded\n", ulWitemSeq,
            state.c_str());
    return 0;
  }
  // 0 stands for the item's own activity.
  if (ulActSeq == 0) ulActSeq = ULongOf(&witem, "ActSeq");
  // Tested before the deadline is worked out, so a second opening cannot move the due time: an
  // item opened at 9:00 and again at 11:00 keeps the one counted from 9:00.
  if (!Trimmed(TextOf(&witem, "StartDTime")).empty()) return 0;  // started once only
  CEData act(this, "Act");
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT, {svr, proc, Dec(ulActSeq)})) != 0) {
    return Logged(ulProcID, "ReadRows(401100)", rc);
  }
  if (RowCount(&act) == 0 || !MoveTo(&act, 0)) return Logged(ulProcID, "ReadRows(401100)", QZ_ERROR_INVALID_ACTSEQ);
  if (TextOf(&act, "DeadlineType") == "V") {
    const std::string cal = Trimmed(TextOf(&witem, "CalMemberID"));
    const long deadline = static_cast<long>(ULongOf(&witem, "Deadline"));
    char due[32] = "";
    // Counts the item's Deadline from the current server time, that is from the opening and not
    // from the creation.
    rc = wCalculateToDeadlineDTime(cal.c_str(), ulProcID, 'V', GetSvrTime(), deadline, due);
    // QZ_ERROR_IGNORE_ERROR_CODE means that there is no due time: no deadline row is made and the
    // opening is still recorded. Other errors stop the method.
    if (rc == 0) {
      // The due time goes into the row first, because wAddDeadlineForWitem gets the row and no due
      // time of its own.
      if ((rc = witem.ModRecordByCurPos(0, "DeadlineDTime", due, nullptr)) != 0 ||
          (rc = wAddDeadlineForWitem(&act, 'V', ulProcID, ulActSeq, &witem)) != 0) {
        return Logged(ulProcID, "wAddDeadlineForWitem", rc);
      }
      MoveTo(&witem, 0);
    } else if (rc != QZ_ERROR_IGNORE_ERROR_CODE) {
      return Logged(ulProcID, "wCalculateToDeadlineDTime", rc);
    }
  }
  // This is the column that the test for an earlier opening reads, so from here on a repeated call
  // changes nothing.
  if ((rc = witem.ModRecordByCurPos(1, "StartDTime", GetSvrTime(), nullptr)) != 0) {
    return Logged(ulProcID, "CEData::ModRecordByCurPos(StartDTime)", rc);
  }
  if ((rc = wAddEvent('W', 'R', GetUsrID(), ulProcID, 0, ulWitemSeq, 0, 0, nullptr, nullptr)) != 0) {
    return Logged(ulProcID, "wAddEvent", rc);
  }
  return 0;
}

// ---- delete -------------------------------------------------------------------------

std::uint32_t CQZEng::wDeleteWitem(ULONG ulProcID, ULONG ulActSeq) {
  // The same three keys serve both statements, which remove the activity's items and then its
  // deadline rows. If the first fails the second is not tried, and the caller's rollback covers a
  // failure between them.
  const std::string param = JoinParams({GetSvrID(), Dec(ulProcID), Dec(ulActSeq)});
  std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_DEL_WITEM_OF_ACT, param.c_str(), nullptr, nullptr);
  if (rc == 0) rc = wDBExecute(qzq::QUERY_ENG_DEL_DEADLINE_OF_ACT, param.c_str(), nullptr, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wDeleteWitem(%lu) = %d\n", ulActSeq, static_cast<int>(rc));
  return rc;
}

// ---- modify from a record set -------------------------------------------------------

std::uint32_t CQZEng::wModifyWitemByRS(ULONG ulProcID, const char* szRSWitemFile) {
  // Applies a client's edit to one item. The values and the rows they refer to are checked first;
  // then the stored row is changed in memory, the deadline rows are replaced if a deadline column
  // changed, and the row is written last. A refused value therefore leaves the item as it was.
  const std::string svr = GetSvrID(), proc = Dec(ulProcID);
  CEData sent(this, "Witem");
  std::uint32_t rc = sent.OpenRSFile(szRSWitemFile);
  if (rc != 0) return Logged(ulProcID, "CEData::OpenRSFile", rc);
  const ULONG rows = RowCount(&sent);
  // An empty file is an edit of nothing and succeeds. Two or more rows are refused, since one call
  // changes one item.
  if (rows == 0) return 0;
  if (rows > 1 || !MoveTo(&sent, 0)) return Logged(ulProcID, "one row", QZ_INVALID_VALUE);
  const QgEditModeEnum status = RowStatus(&sent);
  // A row marked as added or deleted is not an edit. The test is on bits, so such a mark also
  // counts when combined with others.
  if ((status & (qgEditAdd | qgEditAddAll | qgEditDelete)) != 0) {
    return Logged(ulProcID, "row status", QZ_INVALID_VALUE);
  }
  // The command checked the member's right for ulProcID, so the file must speak of that same
  // process. ProcID is compared as text: "7" matches process 7, "07" would not.
  if (Trimmed(TextOf(&sent, "SvrID")) != svr || TextOf(&sent, "ProcID") != proc) {
    return Logged(ulProcID, "SvrID/ProcID", QZ_INVALID_VALUE);
  }
  const ULONG witemSeq = ULongOf(&sent, "WitemSeq");
  // The changes go onto the stored row: the file's keys and unlisted
  // columns never reach the table.
  CEData stored(this, "Witem");
  if ((rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, {svr, proc, Dec(witemSeq)})) != 0) {
    return Logged(ulProcID, "ReadRows(401700)", rc);
  }
  if (RowCount(&stored) == 0 || !MoveTo(&stored, 0)) return Logged(ulProcID, "ReadRows(401700)", QZ_INVALID_VALUE);
  // The activity comes from the stored row, so a different ActSeq in the file cannot lead to
  // another activity's deadlines.
  const ULONG actSeq = ULongOf(&stored, "ActSeq");
  CEData act(this, "Act");
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT, {svr, proc, Dec(actSeq)})) != 0) {
    return Logged(ulProcID, "ReadRows(401100)", rc);
  }
  if (RowCount(&act) == 0 || !MoveTo(&act, 0)) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulActSeq => [%lu]\n", actSeq);
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  bool deadlineFlag = false;
  // Starts with the stored group and is replaced when the file changes it; the later check of
  // RespSeq needs the group that will be in force.
  std::string respGrp = TextOf(&stored, "RespGrpSeq");
  // Holds pointers to the values inside sent, not copies, so sent must stay open and on its row
  // until the last write. A null pointer stands for a cleared column.
  std::vector<std::pair<std::string, const char*>> writes;
  CDFields* fields = sent.GetDRecordSet()->GetFields();
  const int count = fields != nullptr ? fields->GetItemCount() : 0;
  for (int i = 0; i < count; ++i) {
    CDField* f = fields->GetItemByIndex(i);
    // Unchanged columns and columns off the list are passed over silently, so a client may send
    // back the full row.
    if (f == nullptr || !f->IsDirty() || !qzeng::witem::IsWitemModifiableColumn(f->GetName())) continue;
    const std::string name = f->GetName();
    const char* raw = f->GetValue();
    const bool isDeadline = strcasecmp(name.c_str(), "Deadline") == 0 || strcasecmp(name.c_str(), "DeadlineDTime") == 0;
    // Deadline and DeadlineDTime may be cleared to null; for the other columns null is an error.
    if (raw == nullptr && !isDeadline) return Logged(ulProcID, name.c_str(), QZ_DB_NO_FIELD_VALUE);
    const std::string value = raw != nullptr ? Trimmed(raw) : "";
    if ((rc = qzeng::witem::CheckWitemColumnValue(name.c_str(), value)) != 0) {
      if (strcasecmp(name.c_str(), "PrtcpType") == 0) {
        xERREX(__FILE__, __LINE__, ulProcID,
               "The PrtcpType of workitem must be one of 'D'(OrgUnit), 'U'(User), 'G'(Group) and 'V'(RlvntData)\n");
      } else if (strcasecmp(name.c_str(), "Urgent") == 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "The Urgent of workitem must be one of 'T'(True) and 'F'(False)\n");
      }
      return Logged(ulProcID, name.c_str(), rc);
    }
    if (strcasecmp(name.c_str(), "Prtcp") == 0) {
      // Whatever code the member check returns, the client is told that the participant is
      // invalid.
      if (value.empty() || wCheckMemberID(value.c_str()) != 0) {
        return Logged(ulProcID, "wCheckMemberID", QZ_ERROR_INVALID_PRTCP);
      }
    } else if (strcasecmp(name.c_str(), "RespGrpSeq") == 0) {
      CEData grp(this, "RespGrp");
      if ((rc = ReadRows(this, &grp, qzq::QUERY_ENG_GET_RESPGRP, {svr, proc, value})) != 0) {
        return Logged(ulProcID, "ReadRows(403004)", rc);
      }
      // The group must exist in this process, not merely be a number.
      if (RowCount(&grp) == 0) return Logged(ulProcID, "ReadRows(403004)", QZ_INVALID_VALUE);
      respGrp = value;
    } else if (isDeadline) {
      deadlineFlag = true;
    }
    writes.emplace_back(name, raw);
  }
  // A second pass is needed because the fields come in the file's own order. If RespSeq 2 stands
  // before RespGrpSeq 5, the response must still be looked up in group 5 and not in the stored
  // one. raw is not null here, since null was refused above.
  for (const auto& [name, raw] : writes) {
    if (strcasecmp(name.c_str(), "RespSeq") != 0) continue;
    CEData resp(this, "Resp");
    if ((rc = ReadRows(this, &resp, qzq::QUERY_ENG_GET_RESP, {svr, proc, respGrp, raw})) != 0) {
      return Logged(ulProcID, "ReadRows(403104)", rc);
    }
    if (RowCount(&resp) == 0) return Logged(ulProcID, "ReadRows(403104)", QZ_INVALID_VALUE);
  }
  for (const auto& [name, raw] : writes) {
    CDField* target = FieldOf(&stored, name.c_str());
    if (target == nullptr) return Logged(ulProcID, name.c_str(), QZ_ERROR_INVALID_FIELD_NAME);
    const bool isDeadline = strcasecmp(name.c_str(), "Deadline") == 0;
    // A cleared Deadline is stored as "0", while a cleared DeadlineDTime is passed on as null.
    if ((rc = target->PutValue(raw == nullptr && isDeadline ? "0" : raw, 1)) != 0) {
      return Logged(ulProcID, "CDField::PutValue", rc);
    }
  }
  if (deadlineFlag) {
    const std::string dlType = TextOf(&act, "DeadlineType");
    // The old deadline rows go in any case, and new ones follow just if a deadline is left.
    // Deadline 0 with a blank DeadlineDTime leaves the item without one.
    if ((rc = wDelDeadline(ulProcID, actSeq, witemSeq)) != 0) return Logged(ulProcID, "wDelDeadline", rc);
    const bool has = ULongOf(&stored, "Deadline") != 0 || !Trimmed(TextOf(&stored, "DeadlineDTime")).empty();
    if (has && !dlType.empty() && IsDeadlineTypeAtCreation(dlType[0]) &&
        (rc = wAddDeadlineForWitem(&act, dlType[0], ulProcID, actSeq, &stored)) != 0) {
      return Logged(ulProcID, "wAddDeadlineForWitem", rc);
    }
    // The set was handed to wAddDeadlineForWitem, so it is put back on the edited row before
    // DBSync.
    MoveTo(&stored, 0);
  }
  // When no listed column was changed, the table is not touched and the result is still 0.
  if (!writes.empty() && (rc = stored.DBSync(1)) != 0) return Logged(ulProcID, "CEData::DBSync", rc);
  // Runs after DBSync, so the new deadline is already written when the process's overdue state is
  // set again.
  if (deadlineFlag && (rc = wInitOverdueState(ulProcID)) != 0) return Logged(ulProcID, "wInitOverdueState", rc);
  return 0;
}

// ---- the client commands ------------------------------------------------------------

std::uint32_t CQZEng::ModifyWitemByRS(ULONG ulProcID, const char* szRSWitemFile) {
  // A failed step skips those after it, but End still runs with its code, even when Start itself
  // failed. The caller gets the result of End.
  std::uint32_t rc = Start(1, 1, 1);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) {
    Logged(ulProcID, "wCheckUserAuthInst", rc);
  } else if ((rc = wModifyWitemByRS(ulProcID, szRSWitemFile)) != 0) {
    Logged(ulProcID, "wModifyWitemByRS", rc);
  }
  return End(rc, 1, 1, -1);
}

// Removes the items of a whole activity, not a single one, and asks for the same right as an edit.
std::uint32_t CQZEng::DeleteWitem(ULONG ulProcID, ULONG ulActSeq) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) {
    Logged(ulProcID, "wCheckUserAuthInst", rc);
  } else if ((rc = wDeleteWitem(ulProcID, ulActSeq)) != 0) {
    Logged(ulProcID, "wDeleteWitem", rc);
  }
  return End(rc, 1, 1, -1);
}

// Asks for the same right as DeleteWitem and leaves the work to wRecreateWitem. Start gets 2 as
// its last argument here, against 0 in DeleteWitem and 1 in the other commands.
std::uint32_t CQZEng::RecreateWitem(ULONG ulProcID, ULONG ulActSeq) {
  std::uint32_t rc = Start(1, 1, 2);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) {
    Logged(ulProcID, "wCheckUserAuthInst", rc);
  } else if ((rc = wRecreateWitem(ulProcID, ulActSeq)) != 0) {
    Logged(ulProcID, "wRecreateWitem", rc);
  }
  return End(rc, 1, 1, -1);
}

// Asks whether the member takes part in the item, not for a right on the process, so a receiver
// needs no right to modify in order to open it.
std::uint32_t CQZEng::SetStartWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  std::uint32_t rc = Start(1, 1, 1);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = SetEffectUserInfo()) != 0) {
    Logged(ulProcID, "CEMisc::SetEffectUserInfo", rc);
  } else if ((rc = CheckParticipant(this, ulProcID, ulWitemSeq)) != 0) {
    Logged(ulProcID, "isParticipant", rc);
  } else if ((rc = wSetStartWitem(ulProcID, ulActSeq, ulWitemSeq)) != 0) {
    Logged(ulProcID, "wSetStartWitem", rc);
  }
  return End(rc, 1, 1, -1);
}

// Two checks apply: the forward right on the process here, and access to the single item inside
// wForwardWitem.
std::uint32_t CQZEng::ForwardWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, const char* szNewUser) {
  std::uint32_t rc = Start(1, 1, 1);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_FORWARD)) != 0) {
    Logged(ulProcID, "wCheckUserAuthInst", rc);
  } else if ((rc = wForwardWitem(ulProcID, ulActSeq, ulWitemSeq, szNewUser)) != 0) {
    Logged(ulProcID, "wForwardWitem", rc);
  }
  return End(rc, 1, 1, -1);
}

std::uint32_t CQZEng::RejectWitem(VY_WITEMCMPLT* lpWitemCmplt) {
  const ULONG procID = lpWitemCmplt != nullptr ? lpWitemCmplt->ulProcID : 0;
  // Refused before Start, so no unit of work is opened and End is not needed.
  if (lpWitemCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  std::uint32_t rc = Start(1, 1, 1);
  if (rc != 0) {
    Logged(procID, "CEMisc::Start", rc);
  } else if ((rc = SetEffectUserInfo()) != 0) {
    Logged(procID, "CEMisc::SetEffectUserInfo", rc);
  } else if ((rc = CheckParticipant(this, procID, lpWitemCmplt->ulWitemSeq)) != 0) {
    Logged(procID, "isParticipant", rc);
  } else if ((rc = wRejectWitem(lpWitemCmplt)) != 0) {
    Logged(procID, "wRejectWitem", rc);
  }
  return End(rc, 1, 1, -1);
}

// Asks who completed the item rather than who takes part in it, so another participant cannot take
// the step back. An item that does not exist passes the check and is left to wRecallWitem to
// answer.
std::uint32_t CQZEng::RecallWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  std::uint32_t rc = Start(1, 1, 1);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = SetEffectUserInfo()) != 0) {
    Logged(ulProcID, "CEMisc::SetEffectUserInfo", rc);
  } else if ((rc = CheckCompletedBy(this, ulProcID, ulWitemSeq)) != 0) {
    Logged(ulProcID, "CheckCompletedBy", rc);
  } else if ((rc = wRecallWitem(ulProcID, ulActSeq, ulWitemSeq)) != 0) {
    Logged(ulProcID, "wRecallWitem", rc);
  }
  return End(rc, 1, 1, -1);
}
