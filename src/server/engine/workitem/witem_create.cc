// Work-item creation: one Witem row per participant that the activity's
// definitions resolve to, with forms, deadlines, events, worklist
// notifications, tracking rows and the creation mail, all in the caller's
// transaction. Numbers come from the process's counter on a connection of
// their own, so numbers of a rolled-back creation stay used.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzeng::flow;

namespace qzeng::witem {

// Tells whether an activity's deadline letter is one whose due time is worked out while the item
// is created. wInsertWitemRec uses it to fill DeadlineDTime and wCreateWitem to register the
// deadline, so both steps agree on the same set of letters. The test for '\0' is needed because
// strchr also finds the terminator: an empty DeadlineType would otherwise count as a match.
bool IsDeadlineTypeAtCreation(char bDeadlineType) {
  return bDeadlineType != '\0' && std::strchr("ACDHMQRTWY", bDeadlineType) != nullptr;
}

}  // namespace qzeng::witem

namespace {

using qzeng::Logged;

// Frees a participant list when it goes out of scope.
struct PrtcpList {
  // Filled by wGetPrtcpList through its address; the destructor covers each early return of
  // wInsertWitemRec.
  VY_WPRTCP* list = nullptr;
  ULONG count = 0;
  ~PrtcpList() { VyFree(list); }
};

}  // namespace

// Adds rows for the participants that the current row of lpcEDataPrtcp resolves to. The rows only
// collect in lpcEDataWitemNew; wCreateWitem writes them with DBSync once all steps before it
// succeed. A definition that yields nobody adds nothing and still returns 0, so the caller judges
// by the row count. lpcEDataAct must already stand on the activity.
std::uint32_t CQZEng::wInsertWitemRec(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc, CEData* lpcEDataAct,
                                      CEData* lpcEDataPrtcp, char bKind, CEData* lpcEDataWitemNew) {
  const CN2S proc(ulProcID), act(ulActSeq);
  const std::string urgent = Str(lpcEDataProc, "Urgent");
  // Deadline, RespGrpSeq and RespSeq come from this newly read row, while the other activity
  // fields come from the caller's lpcEDataAct.
  CEData fresh(this, "Act");
  std::uint32_t rc = fresh.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0 || Rows(&fresh) == 0 || fresh.MoveToPos(0) != 0) {
    // A query that succeeds but finds no activity must not leave as 0, which the caller would take
    // for success.
    if (rc == 0) rc = QZ_DB_NO_RECORD;
    return Logged(ulProcID, "CEData::GetRecord(401100)", rc);
  }
  const long deadline = std::strtol(Str(&fresh, "Deadline").c_str(), nullptr, 10);
  ULONG respGrpSeq = Num(&fresh, "RespGrpSeq");
  ULONG respSeq = Num(&fresh, "RespSeq");
  const std::string checkPostCond = Str(lpcEDataAct, "CheckPostCond");
  const std::string priority = Str(lpcEDataAct, "Priority");
  const char deadlineType = Ch(lpcEDataAct, "DeadlineType");
  const char calType = Ch(lpcEDataAct, "CalType");
  // With exactly two rows in the participant set, the one being served and one more, the item
  // carries no response reference. Otherwise only the last three decimal digits of RespSeq are
  // kept: 2003 becomes 3.
  if (bKind == ID_WITEM_SUBPROCEX) {
    if (Rows(lpcEDataPrtcp) == 2) {
      respGrpSeq = 0;
      respSeq = 0;
    } else {
      respSeq %= 1000;
    }
  }

  PrtcpList who;
  rc = wGetPrtcpList(ulProcID, ulActSeq, 0, lpcEDataProc, lpcEDataPrtcp, 0, &who.list, &who.count);
  if (rc == QZ_ERROR_IGNORE_ERROR_CODE || who.list == nullptr || who.count == 0) return 0;
  if (rc != 0) return Logged(ulProcID, "wGetPrtcpList", rc);

  // Reserves one number per list entry in a single call. An entry skipped as a duplicate leaves
  // its number unused: with first = 40 and three entries of which the second is skipped, the rows
  // get 40 and 42.
  ULONG first = 0;
  if ((rc = wGetNewIDByOtherConn(&first, proc.GetStr(), who.count, 0)) != 0) {
    return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
  }
  // Starts at 1, so duplicates are suppressed unless the setting call changes it.
  UWORD noDup = 1;
  uGetNoDuplicatedWitemFlag(&noDup);
  CDRecordSet* rs = lpcEDataWitemNew->GetDRecordSet();
  char deadlineDTime[20] = "";
  for (ULONG i = 0; i < who.count; ++i) {
    const VY_WPRTCP& p = who.list[i];
    const ULONG seq = first + i;
    // Compares against all rows gathered so far, including those from earlier calls for other
    // definitions of the same activity, so a member named by two definitions gets one item. At
    // most 10 characters of the member ID count.
    if (noDup != 0) {
      bool seen = false;
      const ULONG n = Rows(lpcEDataWitemNew);
      for (ULONG r = 0; r < n && !seen; ++r) {
        if (lpcEDataWitemNew->MoveToPos(r) == 0 &&
            std::strncmp(Str(lpcEDataWitemNew, "Prtcp").c_str(), p.szMemberID, 10) == 0) {
          seen = true;
        }
      }
      if (seen) continue;
    }
    if ((rc = rs->AddNew()) != 0) return Logged(ulProcID, "CDRecordSet::AddNew", rc);
    // This value both drives the due-time calculation and is stored as CalMemberID. A participant
    // without a calendar member of its own falls back to its member ID.
    const std::string cal = calType == 'N' ? "NoCalendar" : (p.szCalMemberID[0] != '\0' ? p.szCalMemberID : p.szMemberID);
    // For a letter outside the set, DeadlineDTime is stored as an empty string.
    if (qzeng::witem::IsDeadlineTypeAtCreation(deadlineType)) {
      char computed[20] = "";
      rc = wCalculateToDeadlineDTime(cal.c_str(), ulProcID, deadlineType, GetSvrTime(), deadline, computed);
      if (rc == 0) {
        std::snprintf(deadlineDTime, sizeof deadlineDTime, "%s", computed);
      } else if (rc != QZ_ERROR_IGNORE_ERROR_CODE) {
        return Logged(ulProcID, "wCalculateToDeadlineDTime", rc);
      }
    }
    const char type[2] = {p.bType, '\0'};
    // Name and value pairs end with nullptr, and each value is a string, hence the two-byte array
    // for the type. The CN2S and to_string temporaries live until the call returns, so their
    // pointers hold for its duration. Empty Urgent and CheckPostCond become "F", an empty Priority
    // "0".
    rc = lpcEDataWitemNew->ModRecordByCurPos(
        0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "WitemSeq", CN2S(seq).GetStr(), "PrtcpType", type, "OnAsync",
        "F", "State", "I", "Urgent", urgent.empty() ? "F" : urgent.c_str(), "ExistInfoFile", "F", "CheckPostCond",
        checkPostCond.empty() ? "F" : checkPostCond.c_str(), "ActSeq", act.GetStr(), "Prtcp", p.szMemberID, "PrtcpName",
        p.szName, "Priority", priority.empty() ? "0" : priority.c_str(), "RespGrpSeq", CN2S(respGrpSeq).GetStr(),
        "RespSeq", CN2S(respSeq).GetStr(), "CreationDTime", GetSvrTime(), "LoopCnt", "0", "Deadline",
        std::to_string(deadline).c_str(), "DeadlineDTime", deadlineDTime, "CmpltUsr", "0000000000", "CalMemberID",
        cal.c_str(), nullptr);
    if (rc != 0) return Logged(ulProcID, "CEData::ModRecordByCurPos(Witem)", rc);
  }
  return 0;
}

// Builds the item and form rows in memory, then writes them and adds what depends on them. The
// first error ends the run and is returned, leaving the undoing to the caller's transaction. Kinds
// other than the three tested are handled as ID_ACT_DOAPP.
std::uint32_t CQZEng::wCreateWitem(VY_PROCARG* lpProcArg, char bKind, CEData* lpcEDataPrtcp) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  const CN2S proc(procID), act(actSeq);
  if (bKind != ID_ACT_DOAPP_ADHOC && bKind != ID_WITEM_SUBPROCEX && bKind != ID_WITEM_SUBPROC) bKind = ID_ACT_DOAPP;
  QZENG_TRACE(procID, "wCreateWitem(%lu, %c) START\n", actSeq, bKind);
  CEData witemNew(this, "Witem");
  CEData witemAppNew(this, "WitemApp");
  CEData ownPrtcp(this, "Prtcp");
  std::uint32_t rc = witemNew.CreateBlankRSet();
  if (rc != 0) return Logged(procID, "CEData::CreateBlankRSet", rc);
  CEData* actRS = lpProcArg->lpcEDataAct;
  CEData* procRS = lpProcArg->lpcEDataProc;
  if (procRS == nullptr || Rows(procRS) == 0) {
    if ((rc = wGetProcRS(procID, &procRS)) != 0) return Logged(procID, "wGetProcRS", rc);
  }
  procRS->MoveToPos(0);
  if ((rc = FindAct(actRS, actSeq)) != 0) {
    xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu]\n", procID, actSeq);
    return Logged(procID, "FindAct", rc);
  }

  ULONG remaining = 0;  // participant rows left for this step (kinds 'A' and 'X')
  // These kinds serve one participant row per call: the first one left gets the items and is then
  // marked used. A set passed in by the caller is modified and synced just like the one read here.
  if (bKind == ID_ACT_DOAPP_ADHOC || bKind == ID_WITEM_SUBPROCEX) {
    CEData* prtcp = lpcEDataPrtcp;
    if (prtcp == nullptr) {
      prtcp = &ownPrtcp;
      rc = prtcp->GetRecord(qzq::QUERY_ENG_GET_PRTCP_LEFT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
      if (rc != 0) return Logged(procID, "CEData::GetRecord(401603)", rc);
    }
    remaining = Rows(prtcp);
    if (prtcp->MoveToPos(0) != 0) return Logged(procID, "CEData::MoveToPos", QZ_DB_NO_RECORD);
    if ((rc = wInsertWitemRec(procID, actSeq, procRS, actRS, prtcp, bKind, &witemNew)) != 0) return rc;
    // Moves back to the first row so that the mark lands on the row just served.
    if ((rc = prtcp->MoveToPos(0)) != 0 || (rc = prtcp->ModRecordByCurPos(0, "UseFlag", "T", nullptr)) != 0) {
      return Logged(procID, "CEData::ModRecordByCurPos(Prtcp)", rc != 0 ? rc : QZ_DB_NO_RECORD);
    }
    // May also mark the second row used without creating an item for it. With DispOrder 1, 2, 3
    // left, 3 - 1 equals 2, the second row's order, so it is marked; with 1, 2, 3, 4 left, 3
    // differs from 2 and it stays. The cursor must still be on row 1 when the mark is set.
    if (bKind == ID_ACT_DOAPP_ADHOC && Ch(actRS, "RBackOpt") == 'B' && remaining > 1) {
      const ULONG current = Num(prtcp, "DispOrder");
      prtcp->MoveToPos(remaining - 1);
      const ULONG maximum = Num(prtcp, "DispOrder");
      prtcp->MoveToPos(1);
      const ULONG next = Num(prtcp, "DispOrder");
      if (maximum - current == next && (rc = prtcp->ModRecordByCurPos(0, "UseFlag", "T", nullptr)) != 0) {
        return Logged(procID, "CEData::ModRecordByCurPos(Prtcp)", rc);
      }
    }
    if ((rc = prtcp->DBSync(1)) != 0) return Logged(procID, "CEData::DBSync(Prtcp)", rc);
  } else {
    rc = ownPrtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
    if (rc != 0) return Logged(procID, "CEData::GetRecord(401601)", rc);
    const ULONG n = Rows(&ownPrtcp);
    // All definitions add to the same witemNew, which lets the duplicate check work across them.
    for (ULONG i = 0; i < n; ++i) {
      if ((rc = ownPrtcp.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos", rc);
      if ((rc = wInsertWitemRec(procID, actSeq, procRS, actRS, &ownPrtcp, bKind, &witemNew)) != 0) return rc;
    }
  }
  const ULONG created = Rows(&witemNew);
  // Single definitions may resolve to nobody; it is an error only when all of them together gave
  // no row.
  if (created == 0) {
    xERREX(__FILE__, __LINE__, procID, "%d = %s\n", QZ_ERROR_NO_MORE_VALID_PRTCP, "QZ_ERROR_NO_MORE_VALID_PRTCP");
    xERREX(__FILE__, __LINE__, procID, "There is no more valid participant. [ProcID = %lu] [ActSeq = %lu]\n", procID,
           actSeq);
    return QZ_ERROR_NO_MORE_VALID_PRTCP;
  }
  FindAct(actRS, actSeq);
  const char deadlineType = Ch(actRS, "DeadlineType");
  if (qzeng::witem::IsDeadlineTypeAtCreation(deadlineType) &&
      (rc = wAddDeadlineForWitem(actRS, deadlineType, procID, actSeq, &witemNew)) != 0) {
    return Logged(procID, "wAddDeadlineForWitem", rc);
  }
  if ((rc = wUpdateProcAppWhenRlvntData(procID, actSeq)) != 0) return Logged(procID, "wUpdateProcAppWhenRlvntData", rc);
  // Gets both sets before either is written, so whatever it sets on the item rows goes out with
  // the DBSync that follows. For kinds other than 'A' and 'X', remaining is 0.
  if ((rc = qzeng::witem::MakeWitemForms(this, procID, actSeq, bKind, remaining, &witemNew, &witemAppNew)) != 0) {
    return rc;
  }
  if ((rc = witemNew.DBSync(1)) != 0) return Logged(procID, "CEData::DBSync(Witem)", rc);
  // wAddDeadlineForWitem was handed actRS, so the set is put back on this activity before the
  // notifications use it.
  FindAct(actRS, actSeq);
  const bool notify = IsNotifiable(lpProcArg) != 0;
  // Notification and event both work from the current row of witemNew. The event is added for each
  // item, the notification only when notify is set.
  for (ULONG i = 0; i < created; ++i) {
    if ((rc = witemNew.MoveToPos(i)) != 0) return Logged(procID, "CEData::MoveToPos", rc);
    if (notify && (rc = InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_NEW_WITEM, GetSvrTime(), actRS, &witemNew,
                                               nullptr)) != 0) {
      return Logged(procID, "CEMisc::InsertWNotifyDataWitem", rc);
    }
    const std::string who = Str(&witemNew, "Prtcp");
    if ((rc = wAddEvent('W', QZ_WITEM_OFFERED, who.c_str(), procID, 0, Num(&witemNew, "WitemSeq"), 0, 0, nullptr,
                        nullptr)) != 0) {
      return Logged(procID, "wAddEvent", rc);
    }
  }
  if ((rc = witemAppNew.DBSync(1)) != 0) return Logged(procID, "CEData::DBSync(WitemApp)", rc);
  if (CheckUseTrackInfo() != 0) {
    // Stays 0 for kinds other than ad hoc, which therefore take the normal tracking path, as does
    // an ad hoc activity with a single participant row.
    ULONG prtcpCnt = 0;
    if (bKind == ID_ACT_DOAPP_ADHOC) {
      rc = GetRecordCnt(440, qzq::QUERY_ENG_COUNT_PRTCP_OF_ACT, Params({GetSvrID(), proc.GetStr(), act.GetStr()}).c_str(),
                        &prtcpCnt);
      if (rc != 0) return Logged(procID, "GetRecordCnt(401624)", rc);
    }
    rc = prtcpCnt > 1 ? wCreateWitemTIForAdHocAct(procID, actSeq, &witemNew)
                      : wCreateWitemTIForNormalAct(lpProcArg, &witemNew);
    if (rc != 0) return Logged(procID, "wCreateWitemTI", rc);
  }
  // Comes last, so a failure in any earlier step returns before mail is requested. A failure here
  // still fails the whole creation.
  if ((rc = wSendEmailUsingCustomAttribute(procID, actSeq, procRS, &witemNew)) != 0) {
    return Logged(procID, "wSendEmailUsingCustomAttribute", rc);
  }
  QZENG_TRACE(procID, "wCreateWitem() = 0 END\n");
  return 0;
}
