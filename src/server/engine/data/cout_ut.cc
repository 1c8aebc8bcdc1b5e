// Check-out locks of definitions, instances, work items and work-item
// applications: taking, giving back, taking over and undoing them, the
// test whether an object is checked out, and the holder's member record.
// Every change first takes the object's row lock in the caller's
// transaction, so two requests for one object are decided one after the
// other.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/query/access_check.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

namespace {

using namespace qzeng::data;

std::string Decimal(ULONG v) { return std::to_string(v); }

// Joins the values into one parameter string, so their order in the vector has to match the order
// the query expects. affected may be null when the caller has no use for the row count.
std::uint32_t Exec(CQZEng* eng, const QZQueryID& q, const std::vector<std::string>& params, ULONG* affected) {
  const std::string text = JoinParams(params);
  return eng->wDBExecute(q, text.c_str(), affected, nullptr);
}

// A null szHolder means the caller does not want the name. Otherwise the buffer must hold at least
// 11 bytes: up to 10 characters are copied plus the terminator, and a longer ID is cut.
void SetHolder(char* szHolder, const std::string& holder) {
  if (szHolder != nullptr) std::snprintf(szHolder, 11, "%s", holder.c_str());
}

// Queues the take-over notice to the previous holder (sent after commit).
std::uint32_t QueueTakeOverNotice(CQZEng* eng, CEData* lpcEDataProc, ULONG ulObjectID, const std::string& previous,
                                  UWORD uwNotyType) {
  std::uint32_t rc = 0;
  // A definition's take-over passes null here, so process data is queued just for instances.
  if (lpcEDataProc != nullptr) rc = eng->InsertWNotifyDataProcess(lpcEDataProc);
  CEData witem(eng, "Witem");
  // The zero keys serve to get a record set with the Witem columns. The row added to it below is a
  // scratch row that carries the recipient into the notice; it is never synced to the database.
  if (rc == 0) rc = ReadRows(eng, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_CHECKOUT, {eng->GetSvrID(), "0", "0"});
  if (rc == 0) rc = witem.GetDRecordSet()->AddNew();
  if (rc == 0) rc = PutText(&witem, "ActSeq", "0", 1);
  if (rc == 0) rc = PutText(&witem, "WitemSeq", "0", 1);
  if (rc == 0) rc = PutText(&witem, "PrtcpType", "U", 1);
  // The previous holder is entered as the participant, which together with PrtcpType U makes that
  // user the one the person notice is addressed to.
  if (rc == 0) rc = PutText(&witem, "Prtcp", previous, 1);
  if (rc == 0) rc = eng->InsertWNotifyDataProcess(ulObjectID, "", eng->GetUsrID(), 'F');
  if (rc == 0) {
    rc = eng->InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, uwNotyType, eng->GetSvrTime(), nullptr, &witem, nullptr);
  }
  return rc;
}

// The common modes of an instance and a definition on the CheckOutUsr of
// the row (already locked and read into row).
std::uint32_t CheckOutRow(CQZEng* eng, CEData* row, ULONG ulMode, char* szHolder, CEData* lpcEDataProc,
                          ULONG ulObjectID, UWORD uwNotyType) {
  const std::string holder = TextOf(row, "CheckOutUsr");
  const std::string caller = eng->GetUsrID();
  std::uint32_t rc = 0;
  switch (ulMode) {
    case 'O':
      // The holder is handed out before the test, so a refused caller learns who has the object. A
      // caller who already holds it is refused too: 'O' is not repeatable.
      SetHolder(szHolder, holder);
      if (!holder.empty()) return QZ_ERROR_ALREADY_CHECKOUT;
      rc = PutText(row, "CheckOutUsr", caller, 1);
      break;
    case 'I':
      // Tested before the comparison with the caller, so that a free object and one held by
      // somebody else give different error codes.
      if (holder.empty()) return QZ_NOT_CHECKOUT_USER;
      if (holder != caller) {
        SetHolder(szHolder, holder);
        return QZ_ERROR_ALREADY_CHECKOUT;
      }
      rc = PutText(row, "CheckOutUsr", "", 1);
      break;
    case 'F':
      // A notice is due only when the lock really leaves another user. Holder "B" and caller "A"
      // queue one; an empty holder or "A" itself goes straight to the update. If queueing fails,
      // the row stays as it was.
      if (!holder.empty() && holder != caller) rc = QueueTakeOverNotice(eng, lpcEDataProc, ulObjectID, holder, uwNotyType);
      if (rc == 0) rc = PutText(row, "CheckOutUsr", caller, 1);
      break;
    default:
      return QZ_ERROR_INVALID_CASE_TAG;
  }
  // The modes above change just the row in memory; this is the one place that writes it. Every
  // refusal has returned by now.
  if (rc == 0) rc = row->DBSync(1);
  // On success the caller's own ID is reported in all modes, also after a check-in that has just
  // cleared the column.
  if (rc == 0) SetHolder(szHolder, caller);
  return rc;
}

// The holder's Member row saved as a record-set file.
std::uint32_t SaveHolder(CQZEng* eng, const std::string& holder, char bFileType, char* szFile) {
  CEData member(eng, "Member");
  std::uint32_t rc = ReadRows(eng, &member, qzq::QUERY_ENG_GET_MEMBER_RS, {holder});
  if (rc != 0) return rc;
  // The path is built in a local buffer and copied after a successful save, so szFile keeps its
  // content on failure. szFile must not be null and must have room for 257 bytes.
  char path[257] = "";
  // 'X' selects XML; any other value of bFileType falls to the plain record-set format.
  rc = bFileType == 'X' ? member.GetDRecordSet()->SaveXML("QZUsers", path, 0) : member.GetDRecordSet()->Save(path);
  if (rc == 0) std::snprintf(szFile, 257, "%s", path);
  return rc;
}

}  // namespace

std::uint32_t CQZEng::wIsCheckedOutProc(ULONG ulProcID, UWORD uwIgnoreOwn) {
  CEData* proc = nullptr;
  std::uint32_t rc = wGetProcRS(ulProcID, &proc);
  if (rc != 0) return rc;
  const std::string holder = TextOf(proc, "CheckOutUsr");
  if (holder.empty()) return 0;
  // Just the value 1 excuses the caller's own check-out. With holder and caller both "A", 1 gives
  // 0, while 0 gives QZ_ERROR_PROCESS_IN_MODIFY.
  if (uwIgnoreOwn == 1 && holder == GetUsrID()) return 0;
  xERREX(__FILE__, __LINE__, GetLogProcID(), "process checked out by [%s]: %d\n", holder.c_str(),
         QZ_ERROR_PROCESS_IN_MODIFY);
  return QZ_ERROR_PROCESS_IN_MODIFY;
}

std::uint32_t CQZEng::wIsCheckedOutProcDef(ULONG ulProcDefID) {
  CEData def(this, "ProcDef");
  std::uint32_t rc = ReadRows(this, &def, qzq::QUERY_ENG_GET_PROCDEF, {GetSvrID(), Decimal(ulProcDefID)});
  if (rc != 0) return rc;
  // A query that finds no row still returns 0, so an unknown ID has to be caught here and turned
  // into an error.
  if (RowCount(&def) == 0 || !MoveTo(&def, 0)) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "ulProcDefID => [%lu]\n", ulProcDefID);
    return QZ_ERROR_INVALID_MSGID;
  }
  // Unlike the test for instances, this has no way to ignore the caller's own check-out: any
  // holder counts as in modification.
  return TextOf(&def, "CheckOutUsr").empty() ? 0u : static_cast<std::uint32_t>(QZ_ERROR_PROCESSDEF_IN_MODIFY);
}

std::uint32_t CQZEng::wGetProcCheckOutUsrInfo(ULONG ulProcID, char bFileType, char* szFile) {
  CEData* proc = nullptr;
  std::uint32_t rc = wGetProcRS(ulProcID, &proc);
  if (rc != 0) return rc;
  const std::string holder = TextOf(proc, "CheckOutUsr");
  // A free instance is reported as an error, not as success with an empty file name, so szFile is
  // worth reading only when 0 comes back.
  if (holder.empty()) return QZ_ERROR_NOT_CHECKOUT_STATE;
  return SaveHolder(this, holder, bFileType, szFile);
}

std::uint32_t CQZEng::wGetWitemCheckOutUsrInfo(ULONG ulProcID, ULONG ulWitemSeq, char bFileType, char* szFile) {
  CEData witem(this, "Witem");
  std::uint32_t rc =
      ReadRows(this, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, {GetSvrID(), Decimal(ulProcID), Decimal(ulWitemSeq)});
  if (rc != 0) return rc;
  // A missing work item and one that nobody holds get separate codes; the second is decided below.
  if (RowCount(&witem) == 0 || !MoveTo(&witem, 0)) return QZ_ERROR_INVALID_WITEMSEQ;
  const std::string holder = TextOf(&witem, "CheckOutUsr");
  if (holder.empty()) return QZ_ERROR_NOT_CHECKOUT_STATE;
  return SaveHolder(this, holder, bFileType, szFile);
}

std::uint32_t CQZEng::wCheckOutProc(ULONG ulProcID, ULONG ulMode, char* szHolder) {
  QZENG_TRACE(GetLogProcID(), "wCheckOutProc() START\n");
  // The lock comes before the read, so the CheckOutUsr that CheckOutRow judges cannot be changed
  // by a competing request in between. No row count is asked for; a missing instance shows up in
  // the read that follows.
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_PROCS, {GetSvrID(), Decimal(ulProcID)}, nullptr);
  CEData proc(this, "Procs");
  if (rc == 0) rc = ReadRows(this, &proc, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), Decimal(ulProcID)});
  if (rc == 0 && (RowCount(&proc) == 0 || !MoveTo(&proc, 0))) rc = QZ_ERROR_INVALID_MSGID;
  // Taking the lock from another needs the right to modify the instance.
  if (rc == 0 && ulMode == 'F') rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
  if (rc == 0) {
    // Puts the cursor on the first row again after the authority check, because CheckOutRow reads
    // and writes the current row.
    MoveTo(&proc, 0);
    // The same row is passed twice: as the row to change and as the process data for a take-over
    // notice.
    rc = CheckOutRow(this, &proc, ulMode, szHolder, &proc, ulProcID, 1102);
  }
  // The caches are dropped after a successful change only; a refused request leaves them alone.
  if (rc == 0) DropRlvntDataCaches();
  QZENG_TRACE(GetLogProcID(), "wCheckOutProc() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckOutProcDef(ULONG ulOrgProcDefID, char bEnvType, ULONG ulMode, char* szHolder) {
  QZENG_TRACE(GetLogProcID(), "wCheckOutProcDef() START\n");
  ULONG version = 0;
  const std::string org = Decimal(ulOrgProcDefID);
  // Callers pass the origin ID, but the lock sits on the latest version. If origin 100 has 105 as
  // its latest version in bEnvType, the row lock, the read, the authority check and the notice all
  // use 105.
  std::uint32_t rc = GetLatestVersionIDByOriginID(this, GetSvrID(), org.c_str(), bEnvType, 'D', &version);
  // This one result means no version was found and gets its own code; other errors pass through
  // unchanged.
  if (rc == QZ_INVALID_VALUE) {
    rc = QZ_ERROR_CHECKOUT_OBJECT_NOT_FOUND;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "The object you are trying to check out does not exist. = %d\n",
           static_cast<int>(rc));
  }
  if (rc == 0) rc = Exec(this, qzq::QUERY_ENG_LOCK_PROCDEF, {GetSvrID(), Decimal(version)}, nullptr);
  CEData def(this, "ProcDef");
  if (rc == 0) rc = ReadRows(this, &def, qzq::QUERY_ENG_GET_PROCDEF, {GetSvrID(), Decimal(version)});
  if (rc == 0 && (RowCount(&def) == 0 || !MoveTo(&def, 0))) rc = QZ_ERROR_INVALID_MSGID;
  // Checking a definition out, or taking it over, needs the right to modify it.
  if (rc == 0 && (ulMode == 'O' || ulMode == 'F')) {
    rc = wCheckUserAuthDef(version, nullptr, 0, AUTHID_ITEM_MODIFY);
  }
  if (rc == 0) {
    MoveTo(&def, 0);
    // Check-in needs no authority check beforehand, since CheckOutRow lets nobody but the holder
    // give the lock back.
    rc = CheckOutRow(this, &def, ulMode, szHolder, nullptr, version, 1100);
  }
  QZENG_TRACE(GetLogProcID(), "wCheckOutProcDef() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckOutWitemEx(UWORD, ULONG ulProcID, ULONG ulWitemSeq, ULONG ulMode, char* szHolder) {
  ULONG affected = 0;
  const std::string caller = GetUsrID();
  // Taking the lock is a single statement whose row count tells the outcome, so no separate read
  // and test is needed here. The caller is passed twice, as first and as last parameter.
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_WITEM_CHECKOUT,
                          {caller, GetSvrID(), Decimal(ulProcID), Decimal(ulWitemSeq), caller}, &affected);
  // Anything but one updated row is answered as already checked out, including the case where no
  // row matched the key. ulMode plays no part in the decision; it is used for the log.
  if (rc == 0 && affected != 1) {
    rc = QZ_ERROR_ALREADY_CHECKOUT;
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "wCheckOutWitem(%lu, '%c'(%lu), Execute(QUERY_ENG_WITEM_CHECKOUT, %s): 0 row updated\n", ulProcID,
           static_cast<char>(ulMode), ulMode, caller.c_str());
  }
  if (rc == 0) SetHolder(szHolder, caller);
  return rc;
}

std::uint32_t CQZEng::wCheckOutWitem(ULONG ulProcID, ULONG ulWitemSeq, ULONG ulMode, char* szHolder) {
  QZENG_TRACE(GetLogProcID(), "wCheckOutWitem() START\n");
  const std::string caller = GetUsrID();
  const std::vector<std::string> key = {GetSvrID(), Decimal(ulProcID), Decimal(ulWitemSeq)};
  CEData witem(this, "Witem");
  std::uint32_t rc = 0;
  if (ulMode == 'O') {
    rc = ReadRows(this, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_CHECKOUT, key);
    if (rc == 0 && (RowCount(&witem) == 0 || !MoveTo(&witem, 0))) rc = QZ_ERROR_INVALID_WITEMSEQ;
    // The current holder is stored now because wCheckOutWitemEx below gets a null szHolder. When
    // it refuses, the caller still has the name read here.
    if (rc == 0) SetHolder(szHolder, TextOf(&witem, "CheckOutUsr"));
    std::uint32_t isPrtcp = 0;
    const std::string param = JoinParams(key);
    if (rc == 0) rc = isParticipant(this, caller.c_str(), param.c_str(), &isPrtcp);
    // Participants may check out without further tests. Everybody else needs the modify right on
    // this work item, which is worked out from the access bits.
    if (rc == 0 && isPrtcp != 1) {
      CEData state(this, "Procs");
      rc = ReadRows(this, &state, qzq::QUERY_ENG_GET_PROC_STATE, {GetSvrID(), Decimal(ulProcID)});
      const std::string s = rc == 0 && RowCount(&state) > 0 && MoveTo(&state, 0) ? TextOf(&state, "State") : "";
      // State A, T or C sets the archive flag for the access check. "C" gives 1; another state, or
      // no instance row, gives 0.
      const ULONG archive = (s == "A" || s == "T" || s == "C") ? 1 : 0;
      ULONG bits = 0;
      if (rc == 0) {
        rc = CheckAccessAuthofWitem(this, this, witem.GetDRecordSet(), GetSvrID(), caller.c_str(), archive,
                                    param.c_str(), &bits);
      }
      if (rc == 0 && (bits & AUTHID_ITEM_MODIFY) == 0) rc = QZ_UNAUTHORIZED_ACCESS;
      // Every failure inside this branch, a failed read included, leaves as
      // QZ_UNAUTHORIZED_ACCESS, so the original code is lost to the caller.
      if (rc != 0) {
        rc = QZ_UNAUTHORIZED_ACCESS;
        xERREX(__FILE__, __LINE__, GetLogProcID(),
               "wCheckOutWitem(%lu, '%c'(%lu), User [%s] cannot check out this work item [%s] because the user is "
               "not a participant on current work item nor a past participant on any completed work items\n",
               ulProcID, static_cast<char>(ulMode), ulMode, caller.c_str(), Decimal(ulWitemSeq).c_str());
      }
    }
    if (rc == 0) rc = wCheckOutWitemEx(0, ulProcID, ulWitemSeq, ulMode, nullptr);
    if (rc == 0) SetHolder(szHolder, caller);
  } else if (ulMode == 'I' || ulMode == 'F') {
    // Check-in and take-over read the holder, judge it and then write in separate steps, so the
    // row is locked first to keep the holder fixed meanwhile.
    rc = Exec(this, qzq::QUERY_ENG_LOCK_WITEM, key, nullptr);
    if (rc == 0) rc = ReadRows(this, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_CHECKOUT, key);
    if (rc == 0 && (RowCount(&witem) == 0 || !MoveTo(&witem, 0))) rc = QZ_ERROR_INVALID_WITEMSEQ;
    // Taking a work item over needs the right to modify the instance.
    if (rc == 0 && ulMode == 'F') rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
    if (rc == 0) {
      MoveTo(&witem, 0);
      const std::string holder = TextOf(&witem, "CheckOutUsr");
      if (ulMode == 'I' && holder.empty()) {
        rc = QZ_NOT_CHECKOUT_USER;
        xERREX(__FILE__, __LINE__, GetLogProcID(),
               "wCheckOutWitem(%lu, '%c'(%lu), Check-in failed. The work item {procid=%lu, witemseq=%d} was not "
               "checked out, or it was automatically checked in by the system. Try setting WORKITEM_CHECKOUT_TIMEOUT "
               "to 0 (in qzsystem.ini) to disable automatic undoing checkout to avoid this error message, error %d\n",
               ulProcID, static_cast<char>(ulMode), ulMode, ulProcID, static_cast<int>(ulWitemSeq),
               static_cast<int>(rc));
      } else if (ulMode == 'I' && holder != caller) {
        SetHolder(szHolder, holder);
        rc = QZ_ERROR_ALREADY_CHECKOUT;
      } else {
        // Left over here are a check-in by the holder, which clears the column, and a take-over,
        // which enters the caller whoever held it before.
        rc = PutText(&witem, "CheckOutUsr", ulMode == 'I' ? "" : caller, 1);
        if (rc == 0) rc = witem.DBSync(1);
        if (rc == 0) SetHolder(szHolder, caller);
      }
    }
  } else {
    rc = QZ_ERROR_INVALID_CASE_TAG;
  }
  QZENG_TRACE(GetLogProcID(), "wCheckOutWitem() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckOutWitemApp(ULONG ulProcID, ULONG, ULONG ulWitemSeq, ULONG ulWitemAppSeq, ULONG ulMapID,
                                        ULONG ulMode, char* szHolder) {
  QZENG_TRACE(GetLogProcID(), "wCheckOutWitemApp() START\n");
  const std::string caller = GetUsrID();
  // The check-out is keyed by server, instance and map, not by work item. Two work items of one
  // instance using the same ulMapID therefore compete for one AppCheckOut row; ulWitemSeq and
  // ulWitemAppSeq serve the form row lock and the event.
  const std::vector<std::string> appKey = {GetSvrID(), Decimal(ulProcID), Decimal(ulMapID)};
  ULONG locked = 0;
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_WITEMAPP,
                          {GetSvrID(), Decimal(ulProcID), Decimal(ulWitemSeq), Decimal(ulWitemAppSeq)}, &locked);
  if (rc == 0 && locked == 0) {
    // No form row to lock: when the instance (4000) or the work item
    // (4032) is not there either, there is nothing to check out, in or
    // over. A work item without that form row goes on: the lock is the
    // AppCheckOut row.
    rc = wCheckWitemExists(ulProcID, ulWitemSeq);
  }
  // An unknown mode is refused here because the branches further down treat everything except 'O'
  // and 'F' as giving the lock back.
  if (rc == 0 && ulMode != 'O' && ulMode != 'F' && ulMode != 'I' && ulMode != 'U') rc = QZ_ERROR_INVALID_CASE_TAG;
  // Taking over or undoing another's check-out needs the right to modify.
  if (rc == 0 && (ulMode == 'F' || ulMode == 'U')) rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
  CEData app(this, "AppCheckOut");
  if (rc == 0) rc = ReadRows(this, &app, qzq::QUERY_ENG_GET_APPCHECKOUT, appKey);
  std::string name;
  if (rc == 0 && (ulMode == 'O' || ulMode == 'F')) {
    CEData member(this, "Member");
    rc = ReadRows(this, &member, qzq::QUERY_ENG_GET_MEMBER, {caller});
    // Without a member row the name stays empty and the check-out still goes ahead.
    if (rc == 0 && RowCount(&member) > 0 && MoveTo(&member, 0)) name = TextOf(&member, "Name");
  }
  // 'O' and 'F' are both recorded as kind 'O'; 'I' and 'U' switch it to 'K' below.
  char bEventKind = 'O';
  if (rc == 0) {
    const bool exists = RowCount(&app) > 0 && MoveTo(&app, 0);
    // With dirtyKey 1 it fills a complete new row. With 0 it leaves ProcID, MapID and State of the
    // existing row alone and replaces the holder, the name and the time.
    auto fill = [&](int dirtyKey) {
      std::uint32_t r = PutText(&app, "SvrID", GetSvrID(), 1);
      if (r == 0 && dirtyKey) r = PutText(&app, "ProcID", Decimal(ulProcID), 1);
      if (r == 0 && dirtyKey) r = PutText(&app, "MapID", Decimal(ulMapID), 1);
      if (r == 0 && dirtyKey) r = PutText(&app, "State", "O", 1);
      if (r == 0) r = PutText(&app, "Prtcp", caller, 1);
      if (r == 0) r = PutText(&app, "PrtcpName", name, 1);
      if (r == 0) r = PutText(&app, "DTime", GetSvrTime(), 1);
      return r;
    };
    // 'O' does not look at exists: it tries the insert and lets the table's key refuse a second
    // row. A take-over with nothing to take over is handled as a plain check-out.
    if (ulMode == 'O' || (ulMode == 'F' && !exists)) {
      rc = app.GetDRecordSet()->AddNew();
      if (rc == 0) rc = fill(1);
      if (rc == 0) rc = app.DBSync(1);
      if (rc == QZ_DB_INTEGRITY_VIOLATION) {
        // Another request holds it: the key decided between the two.
        CEData held(this, "AppCheckOut");
        // A fresh record set is read because app still carries the row whose insert failed. Should
        // this read fail, its error is returned in place of the already-checked-out code.
        rc = ReadRows(this, &held, qzq::QUERY_ENG_GET_APPCHECKOUT, appKey);
        if (rc == 0 && RowCount(&held) > 0 && MoveTo(&held, 0)) SetHolder(szHolder, TextOf(&held, "Prtcp"));
        if (rc == 0) rc = QZ_ERROR_ALREADY_CHECKOUT;
      }
    } else if (ulMode == 'F') {
      rc = fill(0);
      if (rc == 0) rc = app.DBSync(1);
    } else {
      bEventKind = 'K';
      const std::string holder = exists ? TextOf(&app, "Prtcp") : "";
      // For 'U' a missing row is the one refusal left at this point. With holder "B" and caller
      // "A", 'I' is turned down and reports "B", while 'U' goes on to delete the row.
      if (!exists || (ulMode == 'I' && holder.empty())) {
        rc = QZ_NOT_CHECKOUT_USER;
      } else if (ulMode == 'I' && holder != caller) {
        SetHolder(szHolder, holder);
        rc = QZ_ERROR_ALREADY_CHECKOUT;
      } else {
        // Here a free application has no row at all, so giving the lock back deletes the row
        // instead of clearing a column. The delete takes effect with the DBSync that follows.
        rc = app.GetDRecordSet()->Delete();
        if (rc == 0) rc = app.DBSync(1);
      }
    }
  }
  // The event is added only after the lock change succeeded. If adding it fails, the call returns
  // that error with the row already changed and undoes nothing itself; that is left to the
  // caller's transaction.
  if (rc == 0) rc = wAddEvent('W', bEventKind, caller.c_str(), ulProcID, 0, ulWitemSeq, ulWitemAppSeq, 0, nullptr, nullptr);
  if (rc == 0) SetHolder(szHolder, caller);
  QZENG_TRACE(GetLogProcID(), "wCheckOutWitemApp() = %d END\n", static_cast<int>(rc));
  return rc;
}
