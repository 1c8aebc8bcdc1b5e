// Work-item completion: the user's data (comments, signature, attachments,
// forms, document management, catalogue statements, variables, form rows),
// the item's state and the activity decision, each unit committed before
// the next (the first two as one with TransDiv off); partial completion
// stores the data and leaves the item open. The client command wraps it in
// its unit of work with its failure policy, and the recover command clears
// the asynchronous-completion mark.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/proc_run_lock.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/flow/flow_settings.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"
#include "server/support/stop_point.h"

using namespace qzeng::flow;

namespace qzeng::witem {

PerfLines::PerfLines(int code) : code_(code) { gettimeofday(&last_, nullptr); }

void PerfLines::Line(const char* label) {
  timeval now{};
  gettimeofday(&now, nullptr);
  if (GetLOGPerformanceFlag() != 0) {
    char when[32] = "";
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
    char elapsed[32];
    LOGPerformance("DBG2 %lu %s [%5d][%-35s] Elapsed Time => %s sec.\n", static_cast<ULONG>(getpid()), when, code_,
                   label, GetElapsedTimeText(last_, now, elapsed));
  }
  last_ = now;
}

std::uint32_t CheckCompleter(CQZEng* eng, unsigned long ulProcID, unsigned long ulWitemSeq) {
  std::uint32_t rc = eng->wCheckUserAuthInst(eng, ulProcID, nullptr, 0, AUTHID_ITEM_COMPLETE);
  if (rc != 0) return rc;
  CEData witem(eng, "Witem");
  rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_CHECK, eng->GetSvrID(), CN2S(ulProcID).GetStr(),
                       CN2S(ulWitemSeq).GetStr(), nullptr);
  if (rc != 0) return rc;
  if (Rows(&witem) == 0 || witem.MoveToPos(0) != 0) return QZ_ERROR_INVALID_WITEMSEQ;
  const std::string prtcp = Str(&witem, "Prtcp");
  const char type = Ch(&witem, "PrtcpType", 'U');
  const std::string me = eng->GetUsrID();
  bool ok = false;
  if (type == 'U') {
    ok = prtcp.compare(0, 10, me.substr(0, 10)) == 0;
  } else if (type == 'D' || type == 'G') {
    CEData members(eng, "Member");
    rc = members.GetRecord(type == 'D' ? qzq::QUERY_ENG_GET_DEPT_MEMBERS : qzq::QUERY_ENG_GET_GROUP_MEMBERS,
                           prtcp.c_str(), nullptr);
    if (rc != 0) return rc;
    ok = members.SearchRecord("MemberID", me.c_str(), nullptr) == 0;
  }
  if (!ok) {
    xERREX(__FILE__, __LINE__, ulProcID, "isParticipant(witemseq=%lu, member=%s) = false: %d\n", ulWitemSeq,
           me.c_str(), QZ_UNAUTHORIZED_ITEM_COMPLETE);
    return QZ_UNAUTHORIZED_ITEM_COMPLETE;
  }
  return 0;
}

}  // namespace qzeng::witem

namespace {

using qzeng::Logged;

constexpr int kCmpltCode = 96162;

// The size of a record-set file; below 1 (or not examinable) the step is
// skipped with its information line.
bool HasContent(const char* path, ULONG procID, const char* what) {
  struct stat st{};
  if (::stat(path, &st) == 0 && st.st_size >= 1) return true;
  xINFOEX(__FILE__, __LINE__, procID,
          "Size of recordset file for %s is zero or less so skip to read and no update for %s\n", what,
          std::strcmp(what, "comment") == 0          ? "comments"
          : std::strcmp(what, "attachment") == 0     ? "attachments"
                                                     : "process variables");
  return false;
}

// A statement of a completion names a client-runnable catalogue statement
// by id and brings its values: each text before a character 11 that is
// not empty is "<id>" followed by its values, each after a character 12;
// text after the last character 11 is not run. Anything else is refused
// (1225) before anything runs.
struct Stmt {
  ULONG id = 0;
  std::vector<std::string> values;
};

std::uint32_t ParseStatements(const char* list, std::vector<Stmt>* out) {
  const std::string text = list;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\x0b', start)) != std::string::npos; start = end + 1) {
    const std::string entry = text.substr(start, end - start);
    if (entry.empty()) continue;
    std::size_t cut = entry.find('\x0c');
    const std::string id = entry.substr(0, cut);
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) return QZ_INVALID_VALUE;
    Stmt st;
    st.id = std::strtoul(id.c_str(), nullptr, 10);
    bool allowed = false;
    for (ULONG q : qzq::kClientRunnable) allowed = allowed || q == st.id;
    if (!allowed) return QZ_INVALID_VALUE;
    while (cut != std::string::npos) {
      const std::size_t next = entry.find('\x0c', cut + 1);
      st.values.push_back(entry.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1));
      cut = next;
    }
    out->push_back(std::move(st));
  }
  return 0;
}

}  // namespace

std::uint32_t CQZEng::wRecoverWitem(UWORD uwTRFlag, UWORD uwCheckFlag, ULONG ulProcID, ULONG ulActSeq,
                                    ULONG ulWitemSeq) {
  std::uint32_t rc = 0;
  if (uwTRFlag == 1 && (rc = BeginTrans(0, 0)) != 0) return Logged(ulProcID, "BeginTrans", rc);
  if (uwCheckFlag == 1) rc = wCheckWitemState(ulProcID, ulActSeq, ulWitemSeq, nullptr);
  if (rc == 0) {
    ULONG changed = 0;
    rc = Exec(this, qzq::QUERY_ENG_CLEAR_WITEM_ONASYNC,
              Params({GetSvrID(), CN2S(ulProcID).GetStr(), CN2S(ulWitemSeq).GetStr()}), &changed);
    if (rc == 0 && changed == 0) {
      rc = QZ_ERROR_ALREADY_PROCESS_WITEM;
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_ALREADY_PROCESS_WITEM");
    }
  }
  if (uwTRFlag == 1) rc = EndTrans(rc, 0, 0);
  return rc;
}

std::uint32_t CQZEng::RecoverWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) {
    Logged(ulProcID, "CEMisc::Start", rc);
  } else if ((rc = SetEffectUserInfo()) != 0) {
    Logged(ulProcID, "CEMisc::SetEffectUserInfo", rc);
  } else if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) {
    // Re-opening an item another member is completing is an edit of the
    // instance.
    Logged(ulProcID, "wCheckUserAuthInst", rc);
  } else if ((rc = wRecoverWitem(0, 1, ulProcID, ulActSeq, ulWitemSeq)) != 0) {
    Logged(ulProcID, "wRecoverWitem", rc);
  }
  return End(rc, 1, 1, -1);
}

std::uint32_t CQZEng::CompleteWitem(VY_WITEMCMPLT* lpWitemCmplt) { return CompleteWitemIn(lpWitemCmplt, false); }

std::uint32_t CQZEng::SyncCompleteWitem(VY_WITEMCMPLT* lpWitemCmplt) { return CompleteWitemIn(lpWitemCmplt, true); }

std::uint32_t CQZEng::CompleteWitemIn(VY_WITEMCMPLT* lpWitemCmplt, bool bMarkFirst) {
  if (lpWitemCmplt == nullptr) return QZ_INVALID_VALUE;
  const ULONG procID = lpWitemCmplt->ulProcID, actSeq = lpWitemCmplt->ulActSeq, witemSeq = lpWitemCmplt->ulWitemSeq;
  QZENG_TRACE(procID, "CompleteWitem() START\n");
  qzeng::witem::PerfLines perf(kCmpltCode);
  std::uint32_t rc = Start(1, 1, 2);
  if (rc != 0) {
    Logged(procID, "CEMisc::Start", rc);
    return End(rc, 1, 1, -1);
  }
  // The synchronous command's mark commits alone, before the completion,
  // so that a second completion of the item is refused with 4031 while
  // this one runs; the same unit records the completion in roadhold under
  // the instance's road lock, which this session holds to its end.
  bool road = false;
  if (bMarkFirst) {
    if ((rc = wHoldRoad(procID)) != 0 || (rc = SetEffectUserInfo()) != 0 ||
        (rc = wAsyncCompleteWitem(lpWitemCmplt)) != 0 ||
        (rc = qzeng::witem::CheckCompleter(this, procID, witemSeq)) != 0 ||
        (rc = wPutRoad(procID, 'W', witemSeq, actSeq)) != 0) {
      xERREX(__FILE__, __LINE__, procID, "wAsyncCompleteWitem() = %d\n", static_cast<int>(rc));
      return End(rc, 1, 1, -1);
    }
    if ((rc = EndTrans(0, 0, 1)) != 0 || (rc = BeginTrans(0, 0)) != 0) {
      Logged(procID, "CEMisc::EndTrans", rc);
      return End(rc, 1, 1, -1);
    }
    road = true;
    // A test build can end the process here: the mark has committed, the
    // completion has not begun.
    QZStopPoint("witem_marked");
  }
  // A refusal after the mark (the run lock or the checks failed, for
  // instance because the database went away meanwhile): nothing of the
  // completion was done, so the mark and the record go together and the
  // item is open again. When that unit fails too, the record stays and the
  // recovery clears the mark once this session has ended.
  auto refused = [&](std::uint32_t code) {
    EndTrans(code, 0, 1);
    if (road) {
      std::uint32_t undone = BeginTrans(0, 0);
      if (undone == 0) {
        undone = Exec(this, qzq::QUERY_ENG_CLEAR_WITEM_ONASYNC,
                      Params({GetSvrID(), CN2S(procID).GetStr(), CN2S(witemSeq).GetStr()}), nullptr);
      }
      if (undone == 0) undone = wEndRoad(procID, 'W', witemSeq, actSeq);
      undone = EndTrans(undone, 0, 0);
      if (undone != 0) xERREX(__FILE__, __LINE__, procID, "mark of a refused completion = %d\n", static_cast<int>(undone));
    }
    End(code, 1, 1, -1);
    return code;
  };
  // The run lock, on this object's session: held from before the work
  // item's check to the end of the routing (the adapter ends it at the
  // unmount, after the last commit). A state change of the instance waits
  // for it, or has come first and the check refuses the item by the state
  // it left.
  if ((rc = qzeng::TakeProcRunLock(this, GetSvrID(), procID)) != 0) {
    Logged(procID, "TakeProcRunLock", rc);
    return refused(rc);
  }
  if ((rc = SetEffectUserInfo()) != 0 || (rc = qzeng::witem::CheckCompleter(this, procID, witemSeq)) != 0) {
    Logged(procID, "CompleteWitem checks", rc);
    return refused(rc);
  }
  // A test build can make the completion fail here as if its database
  // session had been lost (ECONNRESET on the channel).
  rc = QZFaultPoint("witem_lostdb") ? 104u : wCompleteWitem(lpWitemCmplt);
  if (rc == 0) {
    perf.Line("wCompleteWitem()");
    // The record of the completion goes with its last commit.
    if (road) rc = wEndRoad(procID, 'W', witemSeq, actSeq);
    rc = End(rc, 1, 1, -1);
    perf.Line("Total Time");
    QZENG_TRACE(procID, "CompleteWitem() = %d END\n", static_cast<int>(rc));
    return rc;
  }
  const std::uint32_t failure = rc;
  // The file work of the rolled-back unit runs now, as after a rollback:
  // the follow-up below commits a transaction of its own, whose end must
  // not take the replaced form files for committed ones.
  EndTrans(failure, 0, 1);
  xERREX(__FILE__, __LINE__, procID, "wCompleteWitem(ProcID=%lu, ActSeq=%lu) = %d\n", procID, actSeq,
         static_cast<int>(failure));
  perf.Line("EndTrans()");
  std::uint32_t follow = 0;
  // A failure because the database session was lost rolled the unit back
  // and leaves nothing to mark: a synchronous completion's record stays
  // for the recovery (the mark cleared, or the activity marked in error
  // when the item had completed), a queued run runs again.
  const bool lost = QZIsLostDatabaseCode(failure);
  switch (lost ? 0u : failure) {
    case 0:
      break;
    case QZ_ERROR_ALREADY_CHECKOUT:
      follow = wRecoverWitem(1, 0, procID, actSeq, witemSeq);
      break;
    case QZ_ERROR_ALREADY_PROCESS_WITEM:
    case QZ_ERROR_ABORTED_WITEM:
    case QZ_ERROR_TERMINATED_WITEM:
    case QZ_ERROR_SUSPENDED_WITEM:
    case QZ_ERROR_DEAD_WITEM:
    case QZ_ERROR_ABORTED_ACT:
    case QZ_ERROR_TERMINATED_ACT:
    case QZ_ERROR_SUSPENDED_ACT:
    case QZ_ERROR_DEAD_ACT:
      break;
    default:
      follow = wSetErrorOccured(procID, actSeq, witemSeq, nullptr, static_cast<int>(failure));
      break;
  }
  // The failure has been dealt with: the record of the completion goes.
  // When its follow-up failed (the database went away), the record stays:
  // the recovery ends the completion once this session has ended, instead
  // of a mark left with nothing marked in error.
  if (road && follow == 0 && !lost) follow = wEndRoadAlone(procID, 'W', witemSeq, actSeq);
  if (follow != 0) xERREX(__FILE__, __LINE__, procID, "follow-up of CompleteWitem() = %d\n", static_cast<int>(follow));
  End(failure, 1, 1, -1);
  perf.Line("Total Time");
  QZENG_TRACE(procID, "CompleteWitem() = %d END\n", static_cast<int>(failure));
  return failure;
}

std::uint32_t CQZEng::wCompleteWitem(VY_WITEMCMPLT* lpWitemCmplt) {
  VY_WITEMCMPLT* const r = lpWitemCmplt;
  const ULONG procID = r->ulProcID, actSeq = r->ulActSeq, witemSeq = r->ulWitemSeq;
  const CN2S proc(procID), witemS(witemSeq);
  qzeng::witem::PerfLines perf(kCmpltCode);
  if (GetDiagnosticFilesFlag() != 0 && ::access("cmpltwitem.err", F_OK) == 0) {
    ::unlink("cmpltwitem.err");
    xERREX(__FILE__, __LINE__, procID, "cmpltwitem.err: %d\n", QZ_ERROR_IGNORE_ERROR_CODE);
    return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  QZENG_TRACE(procID, "Engine will complete a workitem {procid=%d, actSeq=%d, witemSeq=%d}\n", static_cast<int>(procID),
              static_cast<int>(actSeq), static_cast<int>(witemSeq));
  std::uint32_t rc = 0;
  auto done = [&](std::uint32_t code) {
    QZENG_TRACE(procID, "Engine completed a workitem {procid=%d, actSeq=%d, witemSeq=%d} errCode=%d\n",
                static_cast<int>(procID), static_cast<int>(actSeq), static_cast<int>(witemSeq), static_cast<int>(code));
    return code;
  };
  // Statements are checked before anything runs.
  std::vector<Stmt> stmts;
  if (r->szExecSql != nullptr && (rc = ParseStatements(r->szExecSql, &stmts)) != 0) {
    xERREX(__FILE__, __LINE__, procID, "szExecSql holds an entry that is not a catalogue statement: %d\n",
           static_cast<int>(rc));
    return done(rc);
  }
  // Form files go only to the stored files of this item's forms.
  CEData witem(this, "Witem");
  if ((rc = wCheckWitemState(procID, actSeq, witemSeq, &witem)) != 0) return done(Logged(procID, "wCheckWitemState", rc));
  if (r->ulWitemAppFileCnt > 0) {
    CEData forms(this, "WitemApp");
    rc = forms.GetRecord(qzq::QUERY_ENG_GET_EARLIER_WITEMAPP, GetSvrID(), proc.GetStr(), nullptr);
    if (rc != 0) return done(Logged(procID, "CEData::GetRecord(401906)", rc));
    for (ULONG i = 0; i < r->ulWitemAppFileCnt; ++i) {
      const VY_WFILE& f = r->lpWitemAppFile[i];
      if (f.eFileType != eWitemApp_File ||
          forms.SearchRecord("WitemSeq", witemS.GetStr(), "MapID", CN2S(f.ulFileID).GetStr(), nullptr) != 0) {
        xERREX(__FILE__, __LINE__, procID, "form file %lu (type %d, map id %lu) is no form of work item %lu: %d\n", i,
               static_cast<int>(f.eFileType), static_cast<ULONG>(f.ulFileID), witemSeq, QZ_INVALID_VALUE);
        return done(QZ_INVALID_VALUE);
      }
    }
  }
  // Comments.
  if (r->szRSCmntFile[0] != '\0' && HasContent(r->szRSCmntFile, procID, "comment")) {
    CEData cmnt(this, "Cmnt");
    if ((rc = cmnt.OpenRSFile(r->szRSCmntFile)) != 0) return done(Logged(procID, "CEData::OpenRSFile(Cmnt)", rc));
    if ((rc = wCommentManage(procID, witemSeq, &cmnt)) != 0) return done(Logged(procID, "wCommentManage", rc));
  }
  // Signature.
  if (r->szRepSignFile[0] != '\0') {
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eProc_RepSignFile, GetSvrID(), procID, procID, stored);
    if ((rc = CopyFileAndBackup(r->szRepSignFile, stored)) != 0) return done(Logged(procID, "CopyFileAndBackup", rc));
  }
  // Attachments.
  if (r->szRSAttachFile[0] != '\0' && HasContent(r->szRSAttachFile, procID, "attachment")) {
    CEData attach(this, "Attach");
    if ((rc = attach.OpenRSFile(r->szRSAttachFile)) != 0) return done(Logged(procID, "CEData::OpenRSFile(Attach)", rc));
    rc = wAttachManage(procID, actSeq, GetUsrID(), &attach, r->ulAttachFileCnt, r->lpAttachFile, 0);
    if (rc != 0) return done(Logged(procID, "wAttachManage", rc));
  }
  // Form files.
  for (ULONG i = 0; i < r->ulWitemAppFileCnt; ++i) {
    const VY_WFILE& f = r->lpWitemAppFile[i];
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(f.eFileType, GetSvrID(), procID, f.ulFileID, stored);
    if ((rc = CopyFileAndBackup(f.szFileName, stored)) != 0) return done(Logged(procID, "CopyFileAndBackup", rc));
  }
  // Document management.
  if (CheckUseDM() != 0 && (rc = wSaveWitemAppToDM(r)) != 0) return done(Logged(procID, "wSaveWitemAppToDM", rc));
  // Catalogue statements, in order.
  for (const Stmt& st : stmts) {
    std::vector<const char*> values;
    for (const std::string& v : st.values) values.push_back(v.c_str());
    ULONG affected = 0;
    if ((rc = RunCatalogueQuery(this, QZQueryID(st.id), values, nullptr, true, false, &affected)) != 0) {
      xERREX(__FILE__, __LINE__, procID, "Query %lu of the request = %d\n", st.id, static_cast<int>(rc));
      return done(rc);
    }
  }
  // Process variables.
  if (r->szRSRlvntDataFile[0] != '\0' && HasContent(r->szRSRlvntDataFile, procID, "process variable")) {
    rc = wModifyRlvntData(procID, 1, r->szRSRlvntDataFile, nullptr, nullptr, r->ulWFileNameCnt, r->lpWFileName);
    if (rc != 0) return done(Logged(procID, "wModifyRlvntData", rc));
  }
  // Form rows.
  if (r->szRSWitemAppFile[0] != '\0') {
    CEData app(this, "WitemApp");
    if ((rc = app.OpenRSFile(r->szRSWitemAppFile)) != 0) return done(Logged(procID, "CEData::OpenRSFile(WitemApp)", rc));
    CDRecordSet* rs = app.GetDRecordSet();
    const ULONG n = Rows(&app);
    for (ULONG i = 0; i < n; ++i) {
      if ((rc = app.MoveToPos(i)) != 0) return done(Logged(procID, "CEData::MoveToPos(WitemApp)", rc));
      // A form row of the file names a form of this item only.
      if ((rc = qzeng::witem::ForceRowKey(
               &app, {{"SvrID", GetSvrID()}, {"ProcID", proc.GetStr()}, {"WitemSeq", witemS.GetStr()}})) != 0) {
        return done(Logged(procID, "ForceRowKey(WitemApp)", rc));
      }
      if (Ch(&app, "State") == 'C' && (rc = app.ModRecordByCurPos(0, "Prtcp", GetUsrID(), nullptr)) != 0) {
        return done(Logged(procID, "CEData::ModRecordByCurPos(WitemApp)", rc));
      }
      const char type = Ch(&app, "Type");
      const ULONG mapID = Num(&app, "MapID");
      CDField* pki = rs->GetFields() != nullptr ? rs->GetFields()->GetItem("PKIType") : nullptr;
      if (rs->GetCurrentStatus() == qgEditUpdate && pki != nullptr && pki->IsDirty() &&
          (rc = wSetWitemAppPKIType(procID, mapID, Ch(&app, "PKIType", 'N'))) != 0) {
        return done(Logged(procID, "wSetWitemAppPKIType", rc));
      }
      if (type == 'B' && (rc = wCallFormServer(r, mapID, Ch(&app, "PKIType", 'N'), &app)) != 0) {
        return done(Logged(procID, "wCallFormServer", rc));
      }
      CDField* view = rs->GetFields() != nullptr ? rs->GetFields()->GetItem("ViewType") : nullptr;
      if (view != nullptr && view->IsDirty()) {
        // The file's text is bound as it is: a character 11 in it would
        // shift the server and process ids after it.
        const std::string viewType = Str(&app, "ViewType");
        if ((rc = qzeng::data::CheckParamText(viewType)) != 0) return done(Logged(procID, "CheckParamText(ViewType)", rc));
        rc = Exec(this, qzq::QUERY_ENG_SET_ACTAPP_VIEWTYPE,
                  Params({viewType, GetSvrID(), proc.GetStr(), CN2S(actSeq).GetStr(), Str(&app, "ActAppSeq")}),
                  nullptr);
        if (rc != 0) return done(Logged(procID, "Exec(401412)", rc));
      }
    }
    if ((rc = app.DBSync(1)) != 0) return done(Logged(procID, "CEData::DBSync(WitemApp)", rc));
  }
  VY_WPRTCP me{};
  me.bType = 'U';
  std::snprintf(me.szMemberID, sizeof me.szMemberID, "%.10s", GetUsrID());
  if (r->ulCmpltMode != ID_WITEM_CMPLT && r->ulCmpltMode != ID_WITEM_CMPLT_ADHOCACT) {
    if ((rc = wRecoverWitem(0, 0, procID, actSeq, witemSeq)) != 0) return done(Logged(procID, "wRecoverWitem", rc));
    if ((rc = wGetPrtcpInfo(&me)) != 0) return done(Logged(procID, "wGetPrtcpInfo", rc));
    rc = Exec(this, qzq::QUERY_ENG_SET_WITEM_PARTIAL,
              Params({GetSvrTime(), CN2S(r->ulResponse).GetStr(), me.szMemberID, me.szName, GetSvrID(), proc.GetStr(),
                      witemS.GetStr()}),
              nullptr);
    if (rc != 0) return done(Logged(procID, "Exec(401750)", rc));
    perf.Line("Partial complete");
    return done(0);
  }
  witem.MoveToPos(0);
  const std::string deadlineDTime = Str(&witem, "DeadlineDTime");
  const char checkPostCond = Ch(&witem, "CheckPostCond", 'F');
  const char transType = Ch(&witem, "TransType", 'N');
  const char actType = Ch(&witem, "Type");
  const char rbackOpt = Ch(&witem, "RBackOpt");
  if ((rc = wGetPrtcpInfo(&me)) != 0) return done(Logged(procID, "wGetPrtcpInfo", rc));
  if (m_uwTransDivFlag != 0) {
    if ((rc = wSeparateDBTrans(0, 0, 1)) != 0) return done(Logged(procID, "wSeparateDBTrans", rc));
    // The guard's lock ended with that commit: the item is locked again and
    // checked once more before its state is written.
    if ((rc = wCheckWitemState(procID, actSeq, witemSeq, &witem)) != 0) return done(Logged(procID, "wCheckWitemState", rc));
  }
  if (r->ulResponse != 0 && (rc = witem.ModRecordByCurPos(0, "RespSeq", CN2S(r->ulResponse).GetStr(), nullptr)) != 0) {
    return done(Logged(procID, "CEData::ModRecordByCurPos(Witem)", rc));
  }
  rc = witem.ModRecordByCurPos(1, "State", "C", "CmpltDTime", GetSvrTime(), "CmpltUsr", me.szMemberID, "CmpltUsrName",
                               me.szName, "OnAsync", "F", "CheckOutUsr", "", nullptr);
  if (rc != 0) return done(Logged(procID, "CEData::ModRecordByCurPos(Witem)", rc));
  if ((rc = wAddEvent('W', QZ_WITEM_COMPLETED, GetUsrID(), procID, 0, witemSeq, 0, 0, nullptr, nullptr)) != 0) {
    return done(Logged(procID, "wAddEvent", rc));
  }
  if (!deadlineDTime.empty() && (rc = wDelDeadline(procID, actSeq, witemSeq)) != 0) {
    return done(Logged(procID, "wDelDeadline", rc));
  }
  if (actType == 'R' && (rc = wSetAdHocCmpltUsr(procID, actSeq, rbackOpt)) != 0) {
    return done(Logged(procID, "wSetAdHocCmpltUsr", rc));
  }
  perf.Line("set state of witem && etc");
  if ((rc = wSeparateDBTrans(0, 1, 1)) != 0) return done(Logged(procID, "wSeparateDBTrans", rc));
  // A test build can end the process here: the item's state has committed
  // (unless the operation keeps one transaction), the activity decision
  // has not begun.
  QZStopPoint("witem_completed");
  rc = qzeng::witem::DecideActivity(this, r, actType, transType, checkPostCond);
  return done(rc);
}
