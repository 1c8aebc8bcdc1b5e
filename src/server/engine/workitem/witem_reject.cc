// Reject and recall of work items. Both undo one completion that the
// tracking rows (witemti) recorded: reject from a work item the completion
// created, back to the step that completed; recall from the completed work
// item, while nothing it created has started. Both run inside the caller's
// transaction; any failure returns at once and the caller rolls back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzeng::flow;
using qzeng::data::ReadRows;

namespace {

using qzeng::Logged;

using qzeng::Named;

// The table code of the tracking rows for the counting queries.
constexpr UWORD kWitemTITable = 600;

// The deadline types a reopened work item is timed by again.
bool IsTimedType(char type) { return type != '\0' && std::strchr("ACDHMQRTWY", type) != nullptr; }

std::string Dec(ULONG v) { return std::to_string(v); }

// Steps shared by reject and recall.
class Undo {
 public:
  Undo(CQZEng* eng, ULONG procID) : eng_(eng), procID_(procID), proc_(Dec(procID)) {}

  // 4000 when the activity has no row; else the row stays locked.
  std::uint32_t LockAct(ULONG actSeq) {
    ULONG affected = 0;
    std::uint32_t rc = Exec(eng_, qzq::QUERY_ENG_LOCK_ACT, Params({eng_->GetSvrID(), proc_, Dec(actSeq)}), &affected);
    if (rc != 0) return Logged(procID_, "Exec(401104)", rc);
    if (affected == 0) {
      xERREX(__FILE__, __LINE__, procID_, "ulProcID, ulActSeq => [%lu, %lu]\n", procID_, actSeq);
      return Named(procID_, QZ_ERROR_INVALID_MSGID);
    }
    return 0;
  }

  std::uint32_t TrackingOn() {
    if (CheckUseTrackInfo() != 1) return Named(procID_, QZ_ERROR_RECALL_REJECTION_DISABLED);
    return 0;
  }

  // Reads the work item (4032 without a row) into *witem.
  std::uint32_t ReadItem(ULONG witemSeq, CEData* witem) {
    std::uint32_t rc = ReadRows(eng_, witem, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, {eng_->GetSvrID(), proc_, Dec(witemSeq)});
    if (rc != 0) return Logged(procID_, "CEData::GetRecord(401704)", rc);
    if (Rows(witem) == 0 || witem->MoveToPos(0) != 0) {
      xERREX(__FILE__, __LINE__, procID_, "ulWitemSeq => [%lu]\n", witemSeq);
      return Named(procID_, QZ_ERROR_INVALID_WITEMSEQ);
    }
    return 0;
  }

  std::uint32_t Count(const QZQueryID& query, const std::string& params, ULONG* count) {
    *count = 0;
    std::uint32_t rc = eng_->GetRecordCnt(kWitemTITable, query, params.c_str(), count);
    if (rc != 0) return Logged(procID_, "CEMisc::GetRecordCnt", rc);
    return 0;
  }

  // The process as the notification context, and the three record sets.
  std::uint32_t Load(CEData* all, CEData* trans) {
    CEData* procRS = nullptr;
    std::uint32_t rc = eng_->wGetProcRS(procID_, &procRS);
    if (rc != 0) return Logged(procID_, "wGetProcRS", rc);
    if ((rc = eng_->InsertWNotifyDataProcess(procRS)) != 0) return Logged(procID_, "InsertWNotifyDataProcess", rc);
    if ((rc = ReadRows(eng_, all, qzq::QUERY_ENG_GET_ACT_OF_PROC, {eng_->GetSvrID(), proc_})) != 0) {
      return Logged(procID_, "CEData::GetRecord(401102)", rc);
    }
    if ((rc = ReadRows(eng_, trans, qzq::QUERY_ENG_GET_TRANS_OF_PROC, {eng_->GetSvrID(), proc_})) != 0) {
      return Logged(procID_, "CEData::GetRecord(401200)", rc);
    }
    return 0;
  }

  // Saves a changed activity state and records it; the event names the
  // activity whose state changed.
  std::uint32_t ActStateChanged(CEData* act, ULONG actSeq, char newState) {
    const char st[2] = {newState, '\0'};
    std::uint32_t rc = act->ModRecordByCurPos(0, "State", st, nullptr);
    if (rc != 0) return Logged(procID_, "CEData::ModRecordByCurPos(Act)", rc);
    rc = Exec(eng_, qzq::QUERY_ENG_SAVE_ACT_STATE, Params({st, eng_->GetSvrID(), proc_, Dec(actSeq)}), nullptr);
    if (rc != 0) return Logged(procID_, "Exec(401210)", rc);
    if ((rc = eng_->wAddEvent('A', newState, qzeng::participant::kSystemMemberID, procID_, actSeq, 0, 0, 0, nullptr, nullptr)) != 0) {
      return Logged(procID_, "wAddEvent", rc);
    }
    return 0;
  }

  // The caller's participant record (name, department, job title).
  std::uint32_t Caller(VY_WPRTCP* me) {
    std::memset(me, 0, sizeof *me);
    me->bType = 'U';
    std::snprintf(me->szMemberID, sizeof me->szMemberID, "%.10s", eng_->GetUsrID());
    std::uint32_t rc = eng_->wGetPrtcpInfo(nullptr, me);
    if (rc != 0) return Logged(procID_, "wGetPrtcpInfo", rc);
    return 0;
  }

  // Reopens the current row of the work-item set for the member who
  // completed it, queues its worklist notification and times it again;
  // *timed tells whether the deadline time was set.
  std::uint32_t Reopen(CEData* act, CEData* witem, bool* timed) {
    *timed = false;
    std::uint32_t rc = witem->ModRecordByCurPos(0, "Prtcp", Str(witem, "CmpltUsr").c_str(), "PrtcpName",
                                                Str(witem, "CmpltUsrName").c_str(), nullptr);
    if (rc != 0) return Logged(procID_, "CEData::ModRecordByCurPos(Witem)", rc);
    rc = eng_->InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_NEW_WITEM, eng_->GetSvrTime(), act, witem, nullptr);
    if (rc != 0) return Logged(procID_, "InsertWNotifyDataWitem", rc);
    const char type = Ch(witem, "DeadlineType");
    if (!IsTimedType(type)) return 0;
    char due[32] = "";
    rc = eng_->wCalculateToDeadlineDTime(Str(witem, "CalMemberID").c_str(), procID_, type, eng_->GetSvrTime(),
                                         static_cast<long>(Num(witem, "Deadline")), due);
    if (rc == QZ_ERROR_IGNORE_ERROR_CODE) return 0;
    if (rc != 0) return Logged(procID_, "wCalculateToDeadlineDTime", rc);
    if ((rc = witem->ModRecordByCurPos(0, "DeadlineDTime", due, nullptr)) != 0) {
      return Logged(procID_, "CEData::ModRecordByCurPos(DeadlineDTime)", rc);
    }
    *timed = true;
    return 0;
  }

  // Deadline rows once per reopened activity, for the timed rows; the
  // activity's row is looked up in act (4005 when missing).
  // fixedAct names that activity for every row (0: each row's own).
  std::uint32_t Deadlines(CEData* act, CEData* witem, const std::vector<bool>& timed, ULONG fixedAct) {
    ULONG last = 0;
    for (ULONG i = 0; i < Rows(witem) && i < timed.size(); ++i) {
      if (!timed[i] || witem->MoveToPos(i) != 0) continue;
      const ULONG actSeq = Num(witem, "ActSeq");
      if (actSeq == last || Ch(witem, "State") != 'I') continue;
      last = actSeq;
      const char type = Ch(witem, "DeadlineType");
      if (!IsTimedType(type)) continue;
      const ULONG target = fixedAct != 0 ? fixedAct : actSeq;
      if (FindAct(act, target) != 0) {
        xERREX(__FILE__, __LINE__, procID_, "ulProcID = [%lu], ulActSeq = [%lu]\n", procID_, target);
        return Named(procID_, QZ_ERROR_INVALID_ACTSEQ);
      }
      std::uint32_t rc = eng_->wAddDeadlineForWitem(act, type, procID_, actSeq, witem);
      if (rc != 0) return Logged(procID_, "wAddDeadlineForWitem", rc);
    }
    return 0;
  }

  // The process's activity-loop counter back to 0.
  std::uint32_t ResetActLoop() {
    CEData loop(eng_, "ActLoop");
    std::uint32_t rc = ReadRows(eng_, &loop, qzq::QUERY_ENG_GET_ACTLOOP_OF_PROC, {eng_->GetSvrID(), proc_});
    if (rc != 0) return Logged(procID_, "CEData::GetRecord(401170)", rc);
    if (Rows(&loop) == 0 || loop.MoveToPos(0) != 0) return 0;
    if ((rc = loop.ModRecordByCurPos(1, "LoopCnt", "0", nullptr)) != 0) return Logged(procID_, "ActLoop write", rc);
    return 0;
  }

  std::uint32_t WriteBack(CEData* act, CEData* witem, CEData* ti) {
    std::uint32_t rc = act->DBSync(1);
    if (rc != 0) return Logged(procID_, "CEData::DBSync(Act)", rc);
    if ((rc = witem->DBSync(1)) != 0) return Logged(procID_, "CEData::DBSync(Witem)", rc);
    if ((rc = ti->DBSync(1)) != 0) return Logged(procID_, "CEData::DBSync(WitemTI)", rc);
    return 0;
  }

  const std::string& Proc() const { return proc_; }

 private:
  CQZEng* eng_;
  ULONG procID_;
  std::string proc_;
};

}  // namespace

// ---- reject -------------------------------------------------------------------------

std::uint32_t CQZEng::wRejectWitem(VY_WITEMCMPLT* lpWitemCmplt) {
  VY_WITEMCMPLT* const r = lpWitemCmplt;
  const ULONG procID = r->ulProcID, actSeq = r->ulActSeq, witemSeq = r->ulWitemSeq;
  QZENG_TRACE(procID, "wRejectWitem(%lu, %lu) START\n", actSeq, witemSeq);
  Undo u(this, procID);
  const std::string svr = GetSvrID(), proc = u.Proc(), item = Dec(witemSeq);
  // The item's row is locked before the activity's, in the order a
  // completion takes them: a completion of the same item waits for this
  // request and then finds the item rejected, or the other way round.
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_WITEM, Params({svr, proc, item}), nullptr);
  if (rc != 0) return Logged(procID, "Exec(401756)", rc);
  if ((rc = u.LockAct(actSeq)) != 0) return rc;
  if ((rc = u.TrackingOn()) != 0) return rc;
  {
    CEData witem(this, "Witem");
    if ((rc = u.ReadItem(witemSeq, &witem)) != 0) return rc;
    const char state = Ch(&witem, "State");
    if (state != 'I' && state != 'P' && state != 'R' && state != 'V') {
      xERREX(__FILE__, __LINE__, procID, "The state of workitem is invalid for rejection. ['%c']\n", state);
      return Named(procID, QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE);
    }
  }
  CEData ti(this, "WitemTI");
  if ((rc = ReadRows(this, &ti, qzq::QUERY_ENG_GET_WITEMTI_OF_STEP, {svr, proc, item})) != 0) {
    return Logged(procID, "CEData::GetRecord(403604)", rc);
  }
  if (Rows(&ti) == 0) {
    xERREX(__FILE__, __LINE__, procID,
           "First normal activity or there is no tracking information. ulProcID => [%lu], ulActSeq => [%lu], "
           "ulWitemSeq => [%lu]\n",
           procID, actSeq, witemSeq);
    return Named(procID, QZ_ERROR_CANT_REJECT_WORKITEM);
  }
  for (ULONG i = 0; i < Rows(&ti); ++i) {
    if ((rc = ti.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(WitemTI)", rc);
    if ((rc = wDelDeadline(procID, Num(&ti, "ActSeq"), Num(&ti, "WitemSeq"))) != 0) {
      return Logged(procID, "wDelDeadline", rc);
    }
    if ((rc = ti.ModRecordByCurPos(0, "State", "J", "DTime", GetSvrTime(), nullptr)) != 0) {
      return Logged(procID, "CEData::ModRecordByCurPos(WitemTI)", rc);
    }
  }
  CEData all(this, "Act"), trans(this, "Trans"), act(this, "Act");
  if ((rc = u.Load(&all, &trans)) != 0) return rc;
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_REJECT, {svr, proc, item, svr, proc, item})) != 0) {
    return Logged(procID, "CEData::GetRecord(401144)", rc);
  }
  // Activity pass: the previous step runs again, the rejected step ends.
  bool sameAct = false, adHoc = false;
  for (ULONG i = 0; i < Rows(&act); ++i) {
    if ((rc = act.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(Act)", rc);
    const bool previous = Ch(&act, "IsFromNode") == 'T';
    const ULONG seq = Num(&act, "ActSeq");
    const char state = Ch(&act, "State"), type = Ch(&act, "Type");
    char newState = state;
    if (!previous) {
      if (state == 'C') {
        xERREX(__FILE__, __LINE__, procID, "The sibling activity, which the actseq is %lu, has been completed.\n", seq);
        return Named(procID, QZ_ERROR_CANT_REJECT_COMPLETED_SIBLING);
      }
      if ((Num(&act, "ActInfo") & 0x2) == 0) {
        xERREX(__FILE__, __LINE__, procID,
               "%s, User [%s] failed to reject this work item. The 'Can Be Reject' option is not enabled on this "
               "activity {procid=%lu, actseq=%d}, error = %d\n",
               "wRejectWitem()", GetRealUsrLoginID(), procID, static_cast<int>(actSeq),
               static_cast<int>(QZ_ERROR_CANT_REJECT_NOT_ALLOWED));
        return QZ_ERROR_CANT_REJECT_NOT_ALLOWED;
      }
      if (!sameAct) {
        newState = 'J';
        if (Ch(&act, "JoinType") == 'X' &&
            (rc = Exec(this, qzq::QUERY_ENG_INIT_ACT_LOOPCNT, Params({svr, proc, Dec(seq)}), nullptr)) != 0) {
          return Logged(procID, "Exec(401212)", rc);
        }
      }
    } else {
      newState = 'R';
      if (state == 'R' || state == 'V') {
        // The previous step still runs (a sequential ad hoc activity):
        // the activities after it keep their state.
        sameAct = true;
      } else {
        rc = uCheckIfThereIsSubProc(procID, seq, &all, &trans);
        if (rc == QZ_ERROR_SUBPROC_EXISTS_IN_PATH) return Named(procID, QZ_ERROR_CANT_REJECT_SUBPROC_EXISTS);
        if (rc != 0) return Logged(procID, "uCheckIfThereIsSubProc", rc);
        if ((rc = uInitializeLoopCntXORMerge(procID, seq, &all, &trans)) != 0) {
          return Logged(procID, "uInitializeLoopCntXORMerge", rc);
        }
      }
      if (type == 'R') {
        act.MoveToPos(i);
        if ((rc = wResetAdHocLastCmpltPrtcpUseFlag(procID, seq, &act)) != 0) {
          return Logged(procID, "wResetAdHocLastCmpltPrtcpUseFlag", rc);
        }
        if (seq == actSeq) adHoc = true;
      }
    }
    act.MoveToPos(i);
    if (newState != state) {
      if ((rc = u.ActStateChanged(&act, seq, newState)) != 0) return rc;
      if (newState == 'R') {
        const ULONG loops = Num(&act, "LoopCnt");
        if (Ch(&act, "TransType") != 'G' && loops > 0 &&
            (rc = act.ModRecordByCurPos(0, "LoopCnt", Dec(loops - 1).c_str(), nullptr)) != 0) {
          return Logged(procID, "CEData::ModRecordByCurPos(LoopCnt)", rc);
        }
        if ((rc = act.ModRecordByCurPos(0, "StartDTime", GetSvrTime(), "State", "R", nullptr)) != 0) {
          return Logged(procID, "CEData::ModRecordByCurPos(StartDTime)", rc);
        }
      }
    }
  }
  // Work-item pass: the previous step's items reopen, the rest end.
  CEData witems(this, "Witem");
  if ((rc = ReadRows(this, &witems, qzq::QUERY_ENG_GET_WITEM_OF_REJECT, {svr, proc, item, svr, proc, item})) != 0) {
    return Logged(procID, "CEData::GetRecord(401772)", rc);
  }
  VY_WPRTCP me;
  if ((rc = u.Caller(&me)) != 0) return rc;
  std::vector<bool> timed(Rows(&witems), false);
  for (ULONG i = 0; i < Rows(&witems); ++i) {
    if ((rc = witems.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(Witem)", rc);
    const ULONG seq = Num(&witems, "WitemSeq");
    const char state = Ch(&witems, "State");
    const char newState = Ch(&witems, "IsFromNode") == 'T' ? 'I' : 'J';
    if (state != newState) {
      if (newState == 'I') {
        bool t = false;
        if ((rc = u.Reopen(&act, &witems, &t)) != 0) return rc;
        timed[i] = t;
      } else {
        rc = witems.ModRecordByCurPos(0, "CmpltUsr", me.szMemberID, "CmpltUsrName", me.szName, nullptr);
        if (rc != 0) return Logged(procID, "CEData::ModRecordByCurPos(CmpltUsr)", rc);
        if (seq != witemSeq) {
          rc = InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_REJECTED_WITEM, GetSvrTime(), &act, &witems, &me,
                                      nullptr);
          if (rc != 0) return Logged(procID, "InsertWNotifyDataWitem", rc);
        }
      }
      witems.MoveToPos(i);
      const char st[2] = {newState, '\0'};
      if ((rc = witems.ModRecordByCurPos(0, "State", st, nullptr)) != 0) {
        return Logged(procID, "CEData::ModRecordByCurPos(State)", rc);
      }
      if ((rc = wAddEvent('W', newState, GetUsrID(), procID, 0, seq, 0, 0, nullptr, nullptr)) != 0) {
        return Logged(procID, "wAddEvent", rc);
      }
    }
    if (Num(&witems, "LoopCnt") != 0 && (rc = witems.ModRecordByCurPos(0, "LoopCnt", "0", nullptr)) != 0) {
      return Logged(procID, "CEData::ModRecordByCurPos(LoopCnt)", rc);
    }
  }
  if ((rc = u.Deadlines(&act, &witems, timed, 0)) != 0) return rc;
  if (!adHoc && (rc = u.ResetActLoop()) != 0) return rc;
  if ((rc = u.WriteBack(&act, &witems, &ti)) != 0) return rc;
  // What the rejecting member sent with the command.
  if (r->szRSCmntFile[0] != '\0') {
    CEData cmnt(this, "Cmnt");
    if ((rc = cmnt.OpenRSFile(r->szRSCmntFile)) != 0) return Logged(procID, "CEData::OpenRSFile(Cmnt)", rc);
    if ((rc = wCommentManage(procID, witemSeq, &cmnt)) != 0) return Logged(procID, "wCommentManage", rc);
  }
  if (r->szRSAttachFile[0] != '\0') {
    CEData attach(this, "Attach");
    if ((rc = attach.OpenRSFile(r->szRSAttachFile)) != 0) return Logged(procID, "CEData::OpenRSFile(Attach)", rc);
    rc = wAttachManage(procID, actSeq, GetUsrID(), &attach, r->ulAttachFileCnt, r->lpAttachFile, 0);
    if (rc != 0) return Logged(procID, "wAttachManage", rc);
  }
  if (r->ulWitemAppFileCnt > 0) {
    // Form files reach only the stored files of this item's forms.
    CEData forms(this, "WitemApp");
    rc = forms.GetRecord(qzq::QUERY_ENG_GET_EARLIER_WITEMAPP, svr.c_str(), proc.c_str(), nullptr);
    if (rc != 0) return Logged(procID, "CEData::GetRecord(401906)", rc);
    for (ULONG i = 0; i < r->ulWitemAppFileCnt; ++i) {
      const VY_WFILE& f = r->lpWitemAppFile[i];
      if (f.eFileType != eWitemApp_File ||
          forms.SearchRecord("WitemSeq", item.c_str(), "MapID", Dec(f.ulFileID).c_str(), nullptr) != 0) {
        xERREX(__FILE__, __LINE__, procID, "form file %lu (type %d, map id %lu) is no form of work item %lu: %d\n", i,
               static_cast<int>(f.eFileType), static_cast<ULONG>(f.ulFileID), witemSeq, QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      char stored[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(f.eFileType, svr.c_str(), procID, f.ulFileID, stored);
      if ((rc = CopyFileAndBackup(f.szFileName, stored)) != 0) return Logged(procID, "CopyFileAndBackup", rc);
    }
  }
  if (CheckUseDM() != 0 && (rc = wSaveWitemAppToDM(r)) != 0) return Logged(procID, "wSaveWitemAppToDM", rc);
  if (r->szRSWitemAppFile[0] != '\0') {
    CEData app(this, "WitemApp");
    if ((rc = app.OpenRSFile(r->szRSWitemAppFile)) != 0) return Logged(procID, "CEData::OpenRSFile(WitemApp)", rc);
    CDRecordSet* rs = app.GetDRecordSet();
    for (ULONG i = 0; i < Rows(&app); ++i) {
      if ((rc = app.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(WitemApp)", rc);
      // A form row of the file names a form of this item only.
      if ((rc = qzeng::witem::ForceRowKey(&app, {{"SvrID", svr}, {"ProcID", proc}, {"WitemSeq", item}})) != 0) {
        return Logged(procID, "ForceRowKey(WitemApp)", rc);
      }
      if (Ch(&app, "State") == 'C' && (rc = app.ModRecordByCurPos(0, "Prtcp", GetUsrID(), nullptr)) != 0) {
        return Logged(procID, "CEData::ModRecordByCurPos(WitemApp)", rc);
      }
      CDField* pki = rs->GetFields() != nullptr ? rs->GetFields()->GetItem("PKIType") : nullptr;
      if (rs->GetCurrentStatus() == qgEditUpdate && pki != nullptr && pki->IsDirty() &&
          (rc = wSetWitemAppPKIType(procID, Num(&app, "MapID"), Ch(&app, "PKIType", 'N'))) != 0) {
        return Logged(procID, "wSetWitemAppPKIType", rc);
      }
    }
    if ((rc = app.DBSync(1)) != 0) return Logged(procID, "CEData::DBSync(WitemApp)", rc);
  }
  QZENG_TRACE(procID, "wRejectWitem() = 0 END\n");
  return 0;
}

// ---- recall -------------------------------------------------------------------------

std::uint32_t CQZEng::wRecallWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  const ULONG procID = ulProcID;
  QZENG_TRACE(procID, "wRecallWitem(%lu, %lu) START\n", ulActSeq, ulWitemSeq);
  Undo u(this, procID);
  const std::string svr = GetSvrID(), proc = u.Proc(), item = Dec(ulWitemSeq);
  std::uint32_t rc = u.LockAct(ulActSeq);
  if (rc != 0) return rc;
  if ((rc = u.TrackingOn()) != 0) return rc;
  {
    // The completion of an instance's last item finished the instance: its
    // item reopened there would be left in an instance nothing moves on.
    CEData procs(this, "Procs");
    if ((rc = ReadRows(this, &procs, qzq::QUERY_ENG_GET_PROCS, {svr, proc})) != 0) {
      return Logged(procID, "CEData::GetRecord(401000)", rc);
    }
    if (Rows(&procs) == 0 || procs.MoveToPos(0) != 0) {
      xERREX(__FILE__, __LINE__, procID, "ulProcID => [%lu]\n", procID);
      return Named(procID, QZ_ERROR_INVALID_MSGID);
    }
    const char procState = Ch(&procs, "State");
    if (procState == 'C' || procState == 'T' || procState == 'A') {
      xERREX(__FILE__, __LINE__, procID, "The instance is finished. ['%c']\n", procState);
      return Named(procID, QZ_ERROR_ALREADY_FINISHED_PROCESS);
    }
  }
  {
    CEData witem(this, "Witem");
    if ((rc = u.ReadItem(ulWitemSeq, &witem)) != 0) return rc;
    const char state = Ch(&witem, "State");
    if (state != 'C') {
      xERREX(__FILE__, __LINE__, procID, "The state of workitem is not 'Completed'. ['%c']\n", state);
      return Named(procID, QZ_ERROR_CANT_RECALL_NOTCOMPETED_WITEM);
    }
  }
  ULONG count = 0;
  if ((rc = u.Count(qzq::QUERY_ENG_COUNT_REJECTED_LOOP_WITEM, Params({svr, proc}), &count)) != 0) return rc;
  if (count > 0) {
    xERREX(__FILE__, __LINE__, procID, "There is a workitem with loop condition which has been rejected.\n");
    return Named(procID, QZ_ERROR_CANT_RECALL_WORKITEM);
  }
  if ((rc = u.Count(qzq::QUERY_ENG_COUNT_UNDONE_WITEMTI, Params({svr, proc, item}), &count)) != 0) return rc;
  if (count > 0) {
    xERREX(__FILE__, __LINE__, procID,
           "There is a workitem that has been recalled or rejected. ulProcID => [%lu], ulActSeq => [%lu], "
           "ulWitemSeq => [%lu]\n",
           procID, ulActSeq, ulWitemSeq);
    return Named(procID, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM);
  }
  // The items made from this one, locked: none may have started.
  CEData ti(this, "WitemTI");
  if ((rc = ReadRows(this, &ti, qzq::QUERY_ENG_GET_WITEMTI_FROM, {svr, proc, item})) != 0) {
    return Logged(procID, "CEData::GetRecord(403602)", rc);
  }
  if (Rows(&ti) > 0) {
    for (ULONG i = 0; i < Rows(&ti); ++i) {
      if ((rc = ti.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(WitemTI)", rc);
      const char tiState = Ch(&ti, "State"), witemState = Ch(&ti, "WitemState");
      if (witemState == 'L' || witemState == 'J') continue;
      if (tiState != 'N') {
        xERREX(__FILE__, __LINE__, procID, "The type of WitemTI = '%c'\n", tiState);
        return Named(procID, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM);
      }
      if (witemState != 'I' && witemState != 'V') {
        xERREX(__FILE__, __LINE__, procID, "The state of Witem = '%c'\n", witemState);
        return Named(procID, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM);
      }
      if (!Str(&ti, "StartDTime").empty()) {
        xERREX(__FILE__, __LINE__, procID, "The work item %lu made from it has been started.\n",
               Num(&ti, "WitemSeq"));
        return Named(procID, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM);
      }
      if ((rc = wDelDeadline(procID, Num(&ti, "ActSeq"), Num(&ti, "WitemSeq"))) != 0) {
        return Logged(procID, "wDelDeadline", rc);
      }
      ti.MoveToPos(i);
      if ((rc = ti.ModRecordByCurPos(0, "State", "L", "DTime", GetSvrTime(), nullptr)) != 0) {
        return Logged(procID, "CEData::ModRecordByCurPos(WitemTI)", rc);
      }
    }
  } else {
    if ((rc = u.Count(qzq::QUERY_ENG_COUNT_RUNNING_AUTO_AFTER, Params({svr, proc, item}), &count)) != 0) return rc;
    if (count > 0) {
      xERREX(__FILE__, __LINE__, procID, "An automatic activity after work item %lu still runs.\n", ulWitemSeq);
      return Named(procID, QZ_ERROR_CANT_RECALL_PROCESSED_WITEM);
    }
  }
  CEData all(this, "Act"), trans(this, "Trans"), act(this, "Act");
  if ((rc = u.Load(&all, &trans)) != 0) return rc;
  if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_RECALL, {svr, proc, Dec(ulActSeq), item})) != 0) {
    return Logged(procID, "CEData::GetRecord(401142)", rc);
  }
  bool adHoc = false;
  const ULONG concerned = Rows(&act);
  for (ULONG i = 0; i < concerned; ++i) {
    if ((rc = act.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(Act)", rc);
    const ULONG seq = Num(&act, "ActSeq");
    const char state = Ch(&act, "State"), type = Ch(&act, "Type");
    char newState = Ch(&act, "PreState", state);
    if (seq == ulActSeq) {
      newState = 'R';
      if (type == 'B') {
        xERREX(__FILE__, __LINE__, procID, "Current activity is a subprocess activity. ulActSeq = [%lu]\n", seq);
        return Named(procID, QZ_ERROR_CANT_RECALL_SUBPROC);
      }
      if (state != 'R' && state != 'V') {
        rc = uCheckIfThereIsSubProc(procID, seq, &all, &trans);
        if (rc == QZ_ERROR_SUBPROC_EXISTS_IN_PATH) return Named(procID, QZ_ERROR_CANT_RECALL_SUBPROC_EXISTS);
        if (rc != 0) return Logged(procID, "uCheckIfThereIsSubProc", rc);
      }
    }
    if (type == 'R' && concerned == 1) {
      act.MoveToPos(i);
      if ((rc = wResetAdHocLastCmpltPrtcpUseFlag(procID, seq, &act)) != 0) {
        return Logged(procID, "wResetAdHocLastCmpltPrtcpUseFlag", rc);
      }
      if (seq == ulActSeq) adHoc = true;
    }
    act.MoveToPos(i);
    if (newState == state) continue;
    if ((rc = u.ActStateChanged(&act, seq, newState)) != 0) return rc;
    if (newState != 'R') continue;
    const ULONG loops = Num(&act, "LoopCnt"), cmplts = Num(&act, "CmpltCnt");
    if (Ch(&act, "TransType") != 'G' && loops > 0) {
      if ((rc = act.ModRecordByCurPos(0, "LoopCnt", Dec(loops - 1).c_str(), nullptr)) != 0) {
        return Logged(procID, "CEData::ModRecordByCurPos(LoopCnt)", rc);
      }
      if (type == 'P' && (rc = Exec(this, qzq::QUERY_ENG_STEP_BACK_WITEM_LOOPCNT,
                                    Params({svr, proc, Dec(ulActSeq), Dec(loops)}), nullptr)) != 0) {
        return Logged(procID, "Exec(401774)", rc);
      }
    }
    if (cmplts > 0 && (rc = act.ModRecordByCurPos(0, "CmpltCnt", Dec(cmplts - 1).c_str(), nullptr)) != 0) {
      return Logged(procID, "CEData::ModRecordByCurPos(CmpltCnt)", rc);
    }
    if ((rc = act.ModRecordByCurPos(0, "StartDTime", GetSvrTime(), "State", "R", nullptr)) != 0) {
      return Logged(procID, "CEData::ModRecordByCurPos(StartDTime)", rc);
    }
  }
  CEData witems(this, "Witem");
  if ((rc = ReadRows(this, &witems, qzq::QUERY_ENG_GET_WITEM_OF_RECALL, {svr, proc, item, svr, proc, item})) != 0) {
    return Logged(procID, "CEData::GetRecord(401770)", rc);
  }
  VY_WPRTCP me;
  if ((rc = u.Caller(&me)) != 0) return rc;
  std::vector<bool> timed(Rows(&witems), false);
  for (ULONG i = 0; i < Rows(&witems); ++i) {
    if ((rc = witems.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos(Witem)", rc);
    const ULONG seq = Num(&witems, "WitemSeq");
    const char state = Ch(&witems, "State");
    const char newState = seq == ulWitemSeq ? 'I' : 'L';
    if (state == newState) continue;
    if (newState == 'I') {
      if (Num(&witems, "LoopCnt") != 0 && (rc = witems.ModRecordByCurPos(0, "LoopCnt", "0", nullptr)) != 0) {
        return Logged(procID, "CEData::ModRecordByCurPos(LoopCnt)", rc);
      }
      bool t = false;
      if ((rc = u.Reopen(&act, &witems, &t)) != 0) return rc;
      timed[i] = t;
    } else {
      rc = witems.ModRecordByCurPos(0, "CmpltUsr", me.szMemberID, "CmpltUsrName", me.szName, nullptr);
      if (rc != 0) return Logged(procID, "CEData::ModRecordByCurPos(CmpltUsr)", rc);
    }
    witems.MoveToPos(i);
    const char st[2] = {newState, '\0'};
    if ((rc = witems.ModRecordByCurPos(0, "State", st, nullptr)) != 0) {
      return Logged(procID, "CEData::ModRecordByCurPos(State)", rc);
    }
    if ((rc = wAddEvent('W', newState, GetUsrID(), procID, 0, seq, 0, 0, nullptr, nullptr)) != 0) {
      return Logged(procID, "wAddEvent", rc);
    }
  }
  // The deadline rows of the reopened item go with the recalled activity.
  if ((rc = u.Deadlines(&act, &witems, timed, ulActSeq)) != 0) return rc;
  if (!adHoc && (rc = u.ResetActLoop()) != 0) return rc;
  if ((rc = u.WriteBack(&act, &witems, &ti)) != 0) return rc;
  QZENG_TRACE(procID, "wRecallWitem() = 0 END\n");
  return 0;
}
