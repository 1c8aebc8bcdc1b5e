// Change propagation: which live activities of an instance restart when the
// rows of its definition copy change, and the notice to the instance's
// responsible participant once the change is done.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzeng::data::FDataLetter;
using qzeng::data::FDataNumber;

// How the rows of a changed table are judged.
enum class RowKind {
  // The only kind whose dirty fields are examined, and the only one that can list an activity
  // lpcEDataAct does not hold.
  kAct,       // activity rows: restart when a field that matters changed
  kAlways,    // ActApp, Prtcp, Cond, Event, ActLoop: restart
  kNoCheck,   // Trans, Excpt, Param and every other table
};

// Compares without regard to case. A null or unlisted name falls to kNoCheck, so a new table whose
// changes should restart activities has to be added here.
RowKind KindOfTable(const char* table) {
  if (table == nullptr) return RowKind::kNoCheck;
  if (strcasecmp(table, "Act") == 0) return RowKind::kAct;
  for (const char* t : {"ActApp", "Prtcp", "Cond", "Event", "ActLoop"}) {
    if (strcasecmp(table, t) == 0) return RowKind::kAlways;
  }
  return RowKind::kNoCheck;
}

// Activity states in which a change restarts the activity.
bool IsLive(char state) {
  return state == 'E' || state == 'R' || state == 'S' || state == 'V' || state == 'W';
}

// Whether the field of the current row carries a change.
bool IsDirty(CEData* data, const char* name) {
  // A missing record set or a field absent from the row counts as unchanged rather than as an
  // error.
  CDField* f = data->GetDRecordSet() != nullptr ? data->GetDRecordSet()->GetFields()->GetItem(name) : nullptr;
  return f != nullptr && f->IsDirty();
}

// Whether a field other than those a change of an activity row may touch
// without a restart carries a change.
bool AnyDirtyThatMatters(CEData* data) {
  // Needs a record set, which the caller guarantees by coming here only from inside its row loop.
  // A row with only Dscpt dirty gives false; Dscpt together with TransType gives true.
  CDFields* fields = data->GetDRecordSet()->GetFields();
  for (unsigned long i = 0; i < fields->GetItemCount(); ++i) {
    CDField* f = fields->GetItemByIndex(i);
    if (f == nullptr || !f->IsDirty()) continue;
    const char* name = f->GetName();
    bool ignored = false;
    for (const char* n : {"Dscpt", "SvrID", "ProcID", "ActSeq"}) ignored = ignored || strcasecmp(name, n) == 0;
    if (!ignored) return true;
  }
  return false;
}

}  // namespace

// Walks the changed rows, finds the activity each belongs to, and appends the live ones to the
// caller's list. The list accumulates: *lpulRestartActCnt must match the array on entry, because
// existing entries are scanned for duplicates, so one list can be passed through calls for several
// tables. On an error, entries added before it remain in the list. The search and moves change the
// current row of both CEData objects.
std::uint32_t CQZEng::wCheckIfChangePropagationIsPossible(CEXMLFc*, ULONG ulProcID, CEData* lpcEDataAct,
                                                          CEData* lpcEDataForCheck, VY_RESTART_ACT** lppRestartAct,
                                                          ULONG* lpulRestartActCnt) {
  QZENG_TRACE(GetLogProcID(), "wCheckIfChangePropagationIsPossible() START\n");
  std::uint32_t rc = 0;
  if (lpcEDataAct == nullptr || lpcEDataForCheck == nullptr || lppRestartAct == nullptr ||
      lpulRestartActCnt == nullptr) {
    rc = QZ_ERROR_INVALID_PARAM;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PARAM, "QZ_ERROR_INVALID_PARAM");
  }
  // After a parameter error rs is null and rows is 0, so the loop is skipped and control falls
  // through to the END trace with the error code.
  CDRecordSet* rs = rc == 0 ? lpcEDataForCheck->GetDRecordSet() : nullptr;
  const char* table = lpcEDataForCheck != nullptr ? lpcEDataForCheck->GetTableName() : "";
  const RowKind kind = KindOfTable(table);
  const bool isTrans = strcasecmp(table, "Trans") == 0;
  const ULONG rows = rs != nullptr ? rs->GetRecordCount() : 0;
  for (ULONG row = 0; rc == 0 && row < rows; ++row) {
    if (lpcEDataForCheck->MoveToPos(row) != 0) break;
    ULONG actSeq = 0;
    char state = '\0', type = '\0';
    // A transition row has no single activity of its own here, so it is attributed to the activity
    // it leaves.
    rc = FDataNumber(lpcEDataForCheck, isTrans ? "FromNode" : "ActSeq", &actSeq);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataForCheck->GetFData() = %d\n", static_cast<int>(rc));
      break;
    }
    const CN2S seq(actSeq);
    // Besides answering whether the activity exists, the search makes its row current, and the
    // State and Type reads below depend on that position.
    const bool found = lpcEDataAct->SearchRecord("ActSeq", seq.GetStr(), nullptr) == 0;
    if (kind == RowKind::kAct) {
      // A new activity is judged by its own row.
      CEData* source = found ? lpcEDataAct : lpcEDataForCheck;
      rc = FDataLetter(source, "State", &state);
      if (rc == 0) rc = FDataLetter(source, "Type", &type);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), found ? "lpcEDataAct->GetFData() = %d\n"
                                                         : "lpcEDataForCheck->GetFData() = %d\n",
               static_cast<int>(rc));
        break;
      }
      // This must come before the liveness test, so that the row gets the instance's state and
      // type even when the activity is not restarted. The result is discarded, so a failure here
      // does not stop the check.
      if (IsDirty(lpcEDataForCheck, "RespGrpSeq") || IsDirty(lpcEDataForCheck, "RespSeq")) {
        // The responsible participant changed: the row keeps the state and
        // type the activity has in the instance (not saved here).
        const char s[2] = {state, '\0'}, t[2] = {type, '\0'};
        (void)lpcEDataForCheck->ModRecordByCurPos(0, "State", s, "Type", t, nullptr);
      }
    } else {
      if (!found) {
        QZENG_TRACE(GetLogProcID(), "Not found!! ulProcID = [%lu], ulActSeq = [%lu]\n", ulProcID, actSeq);
        // Here rc is still 0, so a row without a matching activity is passed over and the
        // remaining rows are judged.
        continue;
      }
      rc = FDataLetter(lpcEDataAct, "State", &state);
      if (rc == 0) rc = FDataLetter(lpcEDataAct, "Type", &type);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAct->GetFData() = %d\n", static_cast<int>(rc));
        break;
      }
    }
    // Trans rows and other kNoCheck rows stop here, after their activity has been looked up and
    // read; they can report a read error but never add an entry.
    if (kind == RowKind::kNoCheck || !IsLive(state)) continue;
    // 'N' stays for the kAlways tables and for an activity row whose TransType did not change.
    char transType = 'N';
    if (kind == RowKind::kAct) {
      if (!AnyDirtyThatMatters(lpcEDataForCheck)) continue;
      // The entry carries the type of the changed row.
      rc = FDataLetter(lpcEDataForCheck, "Type", &type);
      // TransType is taken only when it is dirty, so an unchanged value in the row does not reach
      // the entry.
      if (rc == 0 && IsDirty(lpcEDataForCheck, "TransType")) rc = FDataLetter(lpcEDataForCheck, "TransType", &transType);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataForCheck->GetFData() = %d\n", static_cast<int>(rc));
        break;
      }
    }
    bool listed = false;
    // One entry per activity, and the first one wins. If two Prtcp rows both name activity 5, the
    // first adds it and the second is skipped; the later row does not alter the type, state or
    // transition type already recorded.
    for (ULONG i = 0; i < *lpulRestartActCnt && !listed; ++i) listed = (*lppRestartAct)[i].ulActSeq == actSeq;
    if (listed) continue;
    VY_RESTART_ACT entry{};
    entry.ulActSeq = actSeq;
    entry.bType = type;
    entry.bState = state;
    entry.bTransType = transType;
    // The array pointer and the count are passed by address so that both can change; do not keep a
    // pointer into the array across this call.
    rc = qxPtrCombine(sizeof(VY_RESTART_ACT), reinterpret_cast<void**>(lppRestartAct), lpulRestartActCnt, &entry, 1);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "qxPtrCombine() = %d\n", static_cast<int>(rc));
      // The caller sees this one code whatever qxPtrCombine() returned; the original value is only
      // in the log. Being nonzero, it also ends the loop.
      rc = QZ_INSUFFICIENT_MEMORY;
    }
  }
  QZENG_TRACE(GetLogProcID(), "wCheckIfChangePropagationIsPossible() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Loads the process row, resolves the responsible participant, then hands over the process data
// followed by one work item row built in memory. Each step runs only while rc is 0. An instance
// without a responsible participant is a success with no notice.
std::uint32_t CQZEng::wSendNotifyToResponsiblePrtcp(ULONG ulProcID) {
  QZENG_TRACE(GetLogProcID(), "wSendNotifyToResponsiblePrtcp() START\n");
  // Notification type of the notice, sent to a work item's participant.
  constexpr UWORD kNotyResponsiblePrtcp = 1092;
  // The instance keeps its responsible participant under activity 1.
  constexpr ULONG kResponsibleActSeq = 1;
  const CN2S procID(ulProcID);
  CEData proc(this, "Procs");
  CEData witem(this, "Witem");
  std::uint32_t rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), procID.GetStr(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataProcNoty->GetRecord() = %d\n", static_cast<int>(rc));
  } else if (proc.GetDRecordSet() == nullptr || proc.GetDRecordSet()->GetRecordCount() == 0 || proc.MoveToPos(0) != 0) {
    rc = QZ_ERROR_INVALID_MSGID;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_MSGID, "QZ_ERROR_INVALID_MSGID");
  }
  // Zero-filled so that the single letter stored in type[0] is already a terminated string when it
  // is passed as PrtcpType below.
  char type[2] = {0};
  char prtcp[11] = {0};
  bool notify = false;
  if (rc == 0) {
    rc = wGetPrtcpOne(ulProcID, kResponsibleActSeq, &proc, &type[0], prtcp);
    // These three codes mean there is nobody to notify. They are cleared, and notify stays false,
    // so the caller's change is not failed for want of a recipient.
    if (rc == QZ_ERROR_NO_DATA || rc == QZ_ERROR_INVALID_PRTCP || rc == QZ_ERROR_IGNORE_ERROR_CODE) {
      QZENG_TRACE(GetLogProcID(), "No responsible participant: %d\n", static_cast<int>(rc));
      rc = 0;
    } else if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetPrtcpOne() = %d\n", static_cast<int>(rc));
    } else {
      notify = true;
    }
  }
  if (notify) {
    // The process data goes first, and the work item part is not attempted if this fails.
    rc = InsertWNotifyDataProcess(&proc);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::InsertWNotifyDataProcess() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) {
      rc = witem.CreateBlankRSet();
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataWitemNoty->CreateBlankRSet() = %d\n", static_cast<int>(rc));
      }
    }
    if (rc == 0) {
      // The blank set has no row to modify, so one must be added before ModRecordByCurPos() can
      // fill it.
      rc = witem.GetDRecordSet()->AddNew();
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataWitemNoty->GetDRecordSet()->AddNew() = %d\n",
               static_cast<int>(rc));
      }
    }
    if (rc == 0) {
      // The notice belongs to no real work item, so ActSeq and WitemSeq are 0 and only the
      // participant fields carry information. The row is never synced by this method; it serves as
      // input to the next call.
      rc = witem.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ActSeq", "0", "WitemSeq", "0", "PrtcpType", type, "Prtcp",
                                   prtcp, nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataWitemNoty->ModRecordByCurPos() = %d\n",
               static_cast<int>(rc));
      }
    }
    if (rc == 0) {
      rc = InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, kNotyResponsiblePrtcp, GetSvrTime(), nullptr, &witem, nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::InsertWNotifyDataWitem() = %d\n", static_cast<int>(rc));
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wSendNotifyToResponsiblePrtcp() = %d END\n", static_cast<int>(rc));
  return rc;
}
