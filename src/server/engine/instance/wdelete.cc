// Deletion of process instances: one instance by a user who holds the
// delete right (to the recycle bin, or for good with its files), and the
// purge of the instances a filter selects. Archived instances are deleted
// in the archive database when one is configured, with their files taken
// from the archive directories.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/query/folder_auth.h"
#include "server/query/mf_query.h"
#include "server/support/file_store.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzeng::data;
using namespace qzeng::instance;

namespace {

// Deletes instances along two routes that meet in wDeleteProcNoRecycle. DeleteProc handles one
// instance: wDeleteProc locks it, refuses it while it is in use, marks the parent activity, and
// then chooses between recycle bin and final deletion. PurgeFolder turns a filter and the caller's
// folder rights into one query and sends each selected instance straight to the final deletion.
// That step registers the file names while the rows that number them still exist, and only then
// runs the stored procedure. With a separate archive database two engine objects are at work, and
// their units of work have to end with the same result code.
constexpr UWORD kTableProcs = 400;
constexpr UWORD kTableAct = 405;
constexpr UWORD kTableWitem = 455;
constexpr UWORD kTableAppCheckOut = 470;

// The same three letters stand in the SQL condition wPurgeFolder builds; a change to one needs the
// same change in the other.
bool IsFinished(const std::string& state) { return state == "A" || state == "C" || state == "T"; }

// The file names of one instance, live or in its archive directory.
class CInstanceFiles {
 public:
  CInstanceFiles(CQZEng* eng, ULONG ulProcID, bool bArchive)
      : m_eng(eng), m_procID(ulProcID), m_archive(bArchive), m_index(0) {
    if (m_archive) {
      // The archive index is looked up once and used for every archive name of this instance,
      // including its revision files. When there is none, 0 is used.
      m_index = GetRealArchiveIndex(eProc_DefXMLArchFile, eng->GetSvrID(), ulProcID, ulProcID);
      if (m_index == QZ_NO_ARCHIVE_INDEX) m_index = 0;
    }
  }
  ULONG Index() const { return m_index; }
  // The instance's own file of the kind (the archive kind for an archived
  // instance).
  std::string Own(int kind, int archKind, ULONG second) const {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    if (m_archive) {
      GetArchiveFileNameByIndex(m_index, archKind, m_eng->GetSvrID(), m_procID, second, path);
    } else {
      // Attachments are the one kind whose live name is asked for with the flag 1, as
      // CopyFilesRelated does for its source names.
      GetFileNameByType(kind, m_eng->GetSvrID(), m_procID, second, kind == eAttach_File ? 1 : 0, path);
    }
    return path;
  }
  // A file of the revision (archived instances: in their archive directory).
  std::string Revision(int kind, int archKind, ULONG ulRevisionID, ULONG second) const {
    // Here the revision id takes the place of the process id in the name, while the archive index
    // remains that of the instance.
    char path[QZ_PATH_BUFFER_SIZE] = "";
    if (m_archive) {
      GetArchiveFileNameByIndex(m_index, archKind, m_eng->GetSvrID(), ulRevisionID, second, path);
    } else {
      GetFileNameByType(kind, m_eng->GetSvrID(), ulRevisionID, second, path);
    }
    return path;
  }

 private:
  CQZEng* m_eng;
  ULONG m_procID;
  bool m_archive;
  ULONG m_index;
};

// A count query of the instance (server id, process id) through the table
// map.
std::uint32_t CountOf(CQZEng* eng, UWORD uwTable, const QZQueryID& query, ULONG ulProcID, ULONG* lpCount) {
  *lpCount = 0;
  // The queries used with this helper take exactly these two parameters, server id first.
  const std::string param = JoinParams({std::string(eng->GetSvrID()), std::to_string(ulProcID)});
  return eng->GetRecordCnt(uwTable, query, param.c_str(), lpCount);
}

}  // namespace

// Runs on one engine object unless the instance is archived and an archive pipe is configured.
// Without a pipe an archived instance is deleted through this object, but ulIsArchive is still
// passed on as 1, so its file names come from the archive directories.
std::uint32_t CQZEng::DeleteProc(ULONG ulProcID, ULONG ulIsArchive, ULONG ulForceDelFlag) {
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  if (ulIsArchive == 1) ArchivePipeOf(pipe);
  if (ulIsArchive != 1 || pipe[0] == '\0') {
    // One operational unit of work serves the rights, the parent and the
    // deletion.
    CCallFrame frame(this, "DeleteProc", 1, 1, 0, ulProcID);
    frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_DELETE);
    frame.Call("wDeleteProc", [&] { return wDeleteProc(this, GetSvrID(), ulProcID, ulIsArchive, ulForceDelFlag); });
    return frame.End();
  }
  // The archived instance lives in the archive database: this object works
  // there; a second object on the operational database serves the rights
  // check (folders live there) and the parent activity. Both end on the
  // same code.
  SetLogProcID(ulProcID);
  CQZEng pub(GetConnData());
  pub.SetLogProcID(ulProcID);
  // The operational object starts first, and this one only if that worked. After a failure the
  // steps below are skipped through rc, yet both End calls still run.
  std::uint32_t rc = pub.Start(1, 1, 0);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "Start(operational) = %d\n", static_cast<int>(rc));
  if (rc == 0 && (rc = Start(1, pipe)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "Start(%s) = %d\n", pipe, static_cast<int>(rc));
  }
  // An exception must not skip the two End calls below, so it is turned into an error code and
  // both units of work end as failed.
  try {
    if (rc == 0 && (rc = wCheckUserAuthInst(&pub, ulProcID, nullptr, 0, AUTHID_ITEM_DELETE)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wCheckUserAuthInst() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) rc = wDeleteProc(&pub, GetSvrID(), ulProcID, ulIsArchive, ulForceDelFlag);
  } catch (...) {
    xERREX(__FILE__, __LINE__, ulProcID, "wDeleteProc(): unexpected exception\n");
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  // The operational side ends first, and a failure there becomes rc before this object ends.
  // Example: the deletion gives 0 but pub.End returns an error; End then receives that error and
  // not 0, so the archive side does not end as a success.
  const std::uint32_t pubRc = pub.End(rc, 0, 1, -1);
  if (rc == 0 && pubRc != 0) rc = pubRc;
  return End(rc, 1, 1, -1);
}

// Order matters: lock, checks, parent activity, event, deletion. lpcQZEngPub is the object on the
// operational database and serves only the parent activity; it is this same object when no archive
// database is involved. All other calls work on this object's connection.
std::uint32_t CQZEng::wDeleteProc(CQZEng* lpcQZEngPub, const char* szSvrID, ULONG ulProcID, ULONG ulIsArchive,
                                  ULONG ulForceDelFlag) {
  QZENG_TRACE(ulProcID, "wDeleteProc() START\n");
  std::uint32_t rc = 0;
  // Logs and returns rc as it stands at the call, since rc is captured by reference; it has to be
  // set before fail is called.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  // The activity lock serialises the deletion with every other change of
  // the instance.
  if ((rc = wLockAllAct(ulProcID)) != 0) return fail("wLockAllAct");
  wResetCEData();
  CEData* proc = nullptr;
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  // Another member's check-out is refused also when the deletion is forced:
  // the holder is working on the instance.
  if ((rc = wIsCheckedOutProc(ulProcID, 1)) != 0) return fail("wIsCheckedOutProc");
  // Forcing skips only the two checks in this block, started work items and checked-out
  // applications. The check-out of the instance and the running sub-process check apply in either
  // case.
  if (ulForceDelFlag == 0) {
    ULONG n = 0;
    if ((rc = CountOf(this, kTableWitem, qzq::QUERY_ENG_COUNT_STARTED_WITEM, ulProcID, &n)) != 0) {
      return fail("GetRecordCnt(Witem)");
    }
    if (n > 0) {
      rc = QZ_ERROR_EXIST_STARTED_WITEM;
      return fail("started work item");
    }
    if ((rc = CountOf(this, kTableAppCheckOut, qzq::QUERY_ENG_COUNT_APP_CHECKOUT_OF_PROC, ulProcID, &n)) != 0) {
      return fail("GetRecordCnt(AppCheckOut)");
    }
    if (n > 0) {
      // A checked-out application is reported with the same code as a started work item, so
      // callers cannot tell them apart by the code; the log text does.
      rc = QZ_ERROR_EXIST_STARTED_WITEM;
      return fail("checked-out application");
    }
  }
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  const std::string state = TextOf(proc, "State");
  // An instance in state A, C or T is not asked about running sub-processes. In any other state a
  // single running one stops the deletion, forced or not.
  if (!IsFinished(state)) {
    ULONG n = 0;
    if ((rc = CountOf(this, kTableAct, qzq::QUERY_ENG_COUNT_RUNNING_SUBPROC_ACT, ulProcID, &n)) != 0) {
      return fail("GetRecordCnt(Act)");
    }
    if (n > 0) {
      rc = QZ_ERROR_EXIST_SUBPROC_IN_RUNNING;
      return fail("running sub-process");
    }
  }
  // Done while the instance's rows still exist, and through the operational object, because the
  // parent activity is looked for there even when the instance itself is archived.
  if ((rc = wSetDeadMarkParentAct(lpcQZEngPub, ulProcID)) != 0) return fail("wSetDeadMarkParentAct");
  if ((rc = wAddEvent('P', 'X', GetUsrID(), ulProcID, 0, 0, 0, 0, nullptr, nullptr)) != 0) return fail("wAddEvent");
  UWORD recycle = 0;
  uGetRecyclebinFlag(&recycle);
  // Only the value 1 selects the recycle bin; with the initial 0 or another value the deletion is
  // final. The recycle bin route does not take ulIsArchive.
  rc = recycle == 1 ? wDeleteProcRecycle(szSvrID, ulProcID) : wDeleteProcNoRecycle(szSvrID, ulProcID, ulIsArchive);
  QZENG_TRACE(ulProcID, "wDeleteProc() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Registers no files: the stored files stay where they are while the instance is in the recycle
// bin. The engine's data is reset whether or not the procedure succeeded.
std::uint32_t CQZEng::wDeleteProcRecycle(const char* szSvrID, ULONG ulProcID) {
  const std::uint32_t rc = RunProcOfInstance(this, "sp_delete_proc_recyclebin", szSvrID, ulProcID);
  wResetCEData();
  return rc;
}

// Three phases: read all rows that can carry files, register the file names, delete the rows.
// Nothing is removed from disk by this method itself, it only hands names to InsertDeleteFileName.
// It makes none of the checks of wDeleteProc, so a caller has to have settled whether the instance
// may go.
std::uint32_t CQZEng::wDeleteProcNoRecycle(const char* szSvrID, ULONG ulProcID, ULONG ulIsArchive) {
  QZENG_TRACE(ulProcID, "wDeleteProcNoRecycle() START\n");
  std::uint32_t rc = 0;
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  const std::vector<std::string> key = {szSvrID, std::to_string(ulProcID)};
  CEData witem(this, "Witem"), act(this, "Act"), attach(this, "Attach"), witemApp(this, "WitemApp"),
      prtcp(this, "Prtcp"), cond(this, "Cond"), event(this, "Event"), procApp(this, "ProcApp"), mdata(this, "MData");
  // All reads come before sp_delete_proc, as the numbers in these rows are the only source here
  // for the file names.
  const std::pair<CEData*, const QZQueryID*> reads[] = {
      {&witem, &qzq::QUERY_ENG_GET_WITEM_OF_PROC},  {&act, &qzq::QUERY_ENG_GET_ACT_OF_PROC},
      {&attach, &qzq::QUERY_ENG_GET_ATTACH},        {&witemApp, &qzq::QUERY_ENG_GET_WITEMAPP_OF_PROC},
      {&prtcp, &qzq::QUERY_ENG_GET_PRTCP_OF_PROC},  {&cond, &qzq::QUERY_ENG_GET_COND_OF_PROC},
      {&event, &qzq::QUERY_ENG_GET_EVENT_OF_PROC},  {&procApp, &qzq::QUERY_ENG_GET_PROCAPP_OF_PROC},
  };
  for (const auto& r : reads) {
    if ((rc = ReadRows(this, r.first, *r.second, key)) != 0) return fail("ReadRows");
  }
  // This query takes the server id and process id twice, which is why it is not in the table
  // above.
  if ((rc = ReadRows(this, &mdata, qzq::QUERY_ENG_GET_MDATA_OF_PROC, {key[0], key[1], key[0], key[1]})) != 0) {
    return fail("ReadRows(MData)");
  }
  CEData* vars = nullptr;
  if ((rc = wGetRlvntDataRS(ulProcID, &vars)) != 0) return fail("wGetRlvntDataRS");
  CEData* proc = nullptr;
  if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return fail("wGetProcRS");
  const ULONG revision = ULongOf(proc, "RevisionID");
  bool lastOfRevision = false;
  // Revision 0 means the instance has no revision of its own, so there is nothing to count and no
  // revision file to remove.
  if (revision != 0) {
    ULONG users = 0;
    if ((rc = GetRecordCnt(kTableProcs, qzq::QUERY_ENG_COUNT_PROCS_OF_REVISION, std::to_string(revision).c_str(),
                           &users)) != 0) {
      return fail("GetRecordCnt(Procs)");
    }
    // The count is taken before the deletion and so includes this instance; 1 means nobody else
    // uses the revision. Example: 40 and 41 share revision 12. Deleting 40 counts 2 and leaves the
    // revision's files; deleting 41 afterwards counts 1 and takes them along.
    lastOfRevision = users == 1;
  }
  const bool archive = ulIsArchive == 1;
  CInstanceFiles files(this, ulProcID, archive);
  auto add = [&](const std::string& path) -> std::uint32_t {
    // An empty path means there is no such file and is not an error. This variant registers the
    // name without looking at the disk, the next one only when the file is there.
    return path.empty() ? 0 : InsertDeleteFileName(2, path.c_str());
  };
  auto addIfExists = [&](const std::string& path) -> std::uint32_t {
    return path.empty() || !FileExists(path) ? 0 : InsertDeleteFileName(2, path.c_str());
  };
  // Registers, for each row that carries a file, the instance's file and
  // (for the last instance of its revision) the revision's.
  auto walk = [&](CEData* rows, const char* numberCol, const std::function<bool(CEData*)>& carries, int kind,
                  int archKind, int revKind, int revArchKind, bool onlyExisting) -> std::uint32_t {
    const ULONG n = RowCount(rows);
    for (ULONG i = 0; i < n; ++i) {
      if (!MoveTo(rows, i)) return QZ_ERROR_RECORD_NOT_FOUND;
      if (!carries(rows)) continue;
      const ULONG number = ULongOf(rows, numberCol);
      const std::string own = files.Own(kind, archKind, number);
      std::uint32_t r = onlyExisting ? addIfExists(own) : add(own);
      // A revKind of 0 marks a kind without revision files. onlyExisting applies to the instance's
      // own file alone. Example: activity 3 of instance 40, the last one of revision 12, registers
      // the names for (40, 3) and (12, 3).
      if (r == 0 && revKind != 0 && lastOfRevision) r = add(files.Revision(revKind, revArchKind, revision, number));
      if (r != 0) return r;
    }
    return 0;
  };
  const auto all = [](CEData*) { return true; };
  const auto infoFile = [](CEData* r) { return TextOf(r, "ExistInfoFile") == "T"; };
  const auto scriptFile = [](CEData* r) { return TextOf(r, "ExistScriptFile") == "T"; };
  // Only these condition types have a script file; wModifyProc uses the same three letters when it
  // copies the files to a new revision.
  const auto condScript = [](CEData* r) {
    const std::string t = TextOf(r, "Type");
    return t == "A" || t == "B" || t == "J";
  };
  // From here on each step runs only while rc is 0, so the first failure is kept and reported once
  // after the last step.
  rc = add(files.Own(eProc_DefXMLFile, eProc_DefXMLArchFile, ulProcID));
  if (rc == 0) rc = add(files.Own(eProc_FlowDgrmFile, eProc_FlowDgrmArchFile, ulProcID));
  if (rc == 0) rc = add(files.Own(eProc_RepSignFile, eProc_RepSignArchFile, ulProcID));
  if (rc == 0 && lastOfRevision) {
    // The definition and the diagram of a revision carry the revision id as both numbers, just as
    // wModifyProc names them.
    rc = add(files.Revision(eProc_DefXMLRevisionFile, eProc_DefXMLRevArchFile, revision, revision));
    if (rc == 0) rc = add(files.Revision(eProc_FlowDgrmRevisionFile, eProc_FlowDgrmRevArchFile, revision, revision));
  }
  if (rc == 0) rc = walk(&witem, "WitemSeq", infoFile, eWitem_InfoFile, eWitem_InfoArchFile, 0, 0, false);
  if (rc == 0) {
    rc = walk(&act, "ActSeq", infoFile, eAct_InfoFile, eAct_InfoArchFile, eAct_InfoRevisionFile, eAct_InfoRevArchFile,
              false);
  }
  if (rc == 0) rc = walk(&attach, "MapID", all, eAttach_File, eAttach_ArchFile, 0, 0, false);
  if (rc == 0) rc = walk(&witemApp, "MapID", all, eWitemApp_File, eWitemApp_ArchFile, 0, 0, false);
  if (rc == 0) {
    rc = walk(&prtcp, "MapID", scriptFile, ePrtcp_ScriptFile, ePrtcp_ScriptArchFile, ePrtcp_ScriptRevisionFile,
              ePrtcp_ScriptRevArchFile, false);
  }
  if (rc == 0) {
    rc = walk(&cond, "CondSeq", condScript, eCond_ScriptFile, eCond_ScriptArchFile, eCond_ScriptRevisionFile,
              eCond_ScriptRevArchFile, false);
  }
  if (rc == 0) {
    // Every event row is taken, but not every one has to have a file, hence the check for
    // existence; the same holds for the application and MData rows below.
    rc = walk(&event, "EventSeq", all, eEvent_InfoFile, eEvent_InfoArchFile, eEvent_InfoRevisionFile,
              eEvent_InfoRevArchFile, true);
  }
  if (rc == 0) rc = walk(&procApp, "ProcAppSeq", all, eProcApp_File, eProcApp_ArchFile, 0, 0, true);
  if (rc == 0) {
    // Variables do not go through walk because their paths come from functions of their own, which
    // differ for live and archived instances.
    const ULONG n = RowCount(vars);
    for (ULONG i = 0; rc == 0 && i < n; ++i) {
      if (!MoveTo(vars, i)) {
        rc = QZ_ERROR_RECORD_NOT_FOUND;
        break;
      }
      // Only a variable of value type A with a non-empty value can have a file here; others are
      // passed over.
      if (TextOf(vars, "ValueType") != "A" || TextOf(vars, "Value").empty()) continue;
      char path[QZ_PATH_BUFFER_SIZE] = "";
      const ULONG seq = ULongOf(vars, "RlvntDataSeq");
      if (archive) {
        wGetRlvntDataArchFilePath(files.Index(), ulProcID, seq, path);
      } else {
        wGetRlvntDataFilePath(ulProcID, seq, path);
      }
      rc = addIfExists(path);
    }
  }
  if (rc == 0) {
    rc = walk(&mdata, "MDataSeq", all, eMData_DataFile, eMData_DataArchFile, eMData_DataRevisionFile,
              eMData_DataRevArchFile, true);
  }
  if (rc != 0) return fail("InsertDeleteFileName");
  // Comes last: if any name could not be read or registered, the method has already returned and
  // the rows are untouched.
  if ((rc = RunProcOfInstance(this, "sp_delete_proc", szSvrID, ulProcID)) != 0) return rc;
  wResetCEData();
  QZENG_TRACE(ulProcID, "wDeleteProcNoRecycle() = 0 END\n");
  return 0;
}

// No single instance is known here, so there is no CheckInstRight as in DeleteProc; the delete
// right is enforced by the selection in wPurgeFolder.
std::uint32_t CQZEng::PurgeFolder(const char* szFilterXML) {
  CCallFrame frame(this, "PurgeFolder", 1, 1, 1);
  frame.Call("wPurgeFolder", [&] { return wPurgeFolder(szFilterXML); });
  return frame.End();
}

// Builds the query, decides which database to work in, collects the ids and deletes them one after
// the other. The first failure stops the run, and its code goes back to the frame or, for the
// archive database, into the End of the second object.
std::uint32_t CQZEng::wPurgeFolder(const char* szFilterXML) {
  QZENG_TRACE(GetLogProcID(), "wPurgeFolder() START\n");
  ULONG queryID = 0;
  char type = 0;
  char folder[QZ_MF_ID_SIZE] = "";
  char* condition = nullptr;
  ULONG conditionLen = 0;
  std::uint32_t rc =
      CMFQuery::MakePurgeFolderQuery(szFilterXML, &queryID, &type, folder, &condition, &conditionLen);
  // The buffer is owned from here, before rc is checked, so each of the returns below frees it.
  std::unique_ptr<char, void (*)(void*)> conditionOwner(condition, VyFree);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CMFQuery::MakePurgeFolderQuery() = %d\n", static_cast<int>(rc));
    return rc;
  }
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(queryID);
  if (text == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GetQuery(%lu) = %d\n", queryID, QZ_NOT_DEFINED_QUERY);
    return QZ_NOT_DEFINED_QUERY;
  }
  // Only the instances in folders of this server where the caller holds the
  // delete right are selected (an archived instance by its archive folder,
  // any other by its instance folder); the others stay where they are.
  std::string deletable;
  {
    ULONG count = 0;
    LPVY_FOLDERAUTH auth = nullptr;
    rc = GetAuthByUser(this, GetSvrID(), GetUsrID(), &count, &auth);
    std::unique_ptr<VY_FOLDERAUTH, void (*)(void*)> authOwner(auth, VyFree);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetAuthByUser() = %d\n", static_cast<int>(rc));
      return rc;
    }
    for (ULONG i = 0; auth != nullptr && i < count; ++i) {
      if ((auth[i].ulAuth & AUTHID_ITEM_DELETE) == 0) continue;
      // The comparison is limited to the characters the field can hold besides its terminator.
      // Folder ids of another server must stay out, as the condition built below compares the id
      // alone.
      if (std::strncmp(auth[i].SvrID, GetSvrID(), sizeof auth[i].SvrID - 1) != 0) continue;
      deletable += (deletable.empty() ? "" : ", ") + std::to_string(auth[i].ulFolderID);
    }
  }
  std::string where = condition != nullptr ? condition : "";
  // With no folder to delete from, the condition is made false for every row; an empty list in
  // parentheses would not be valid SQL. With folders 3 and 7 the list reads "3, 7" and is used for
  // both the archive and the instance folder.
  if (deletable.empty()) {
    where += " and 1 = 0";
  } else {
    where += " and ((state in ('A', 'C', 'T') and archivefldrid in (" + deletable +
             ")) or (state not in ('A', 'C', 'T') and instfldrid in (" + deletable + ")))";
  }
  std::string sql = text;
  // The placeholder is replaced as plain text and not through a format function, so percent signs
  // in the condition remain as they are. A query without it is refused, since it would run without
  // the filter and the rights condition.
  const std::size_t at = sql.find("%s");
  if (at == std::string::npos) return QZ_NOT_DEFINED_QUERY;
  sql.replace(at, 2, where);
  // Archive or not: by the folder type, else by the folder named.
  bool archive = type == 'S';
  if (type != 'I' && type != 'S') {
    CDRecordSet* got = nullptr;
    const std::string param = JoinParams({std::string(GetSvrID()), std::string(folder)});
    rc = wDBExecute(qzq::QUERY_ENG_GET_ARCHIVE_FOLDER, param.c_str(), nullptr, &got);
    std::unique_ptr<CDRecordSet> owned(got);
    if (rc != 0) return rc;
    archive = owned != nullptr && owned->GetRecordCount() > 0;
  }
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  if (archive) ArchivePipeOf(pipe);
  std::unique_ptr<CQZEng> second;
  CQZEng* work = this;
  // The pipe is empty for a live folder and also when no archive database is configured; in both
  // cases this object does the work itself.
  if (pipe[0] != '\0') {
    second = std::make_unique<CQZEng>(GetConnData());
    second->SetLogProcID(GetLogProcID());
    if ((rc = second->Start(1, pipe)) != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "Start(%s) = %d\n", pipe, static_cast<int>(rc));
      second->End(rc, 0, 1, -1);
      return rc;
    }
    work = second.get();
  }
  // The instances the filter and the caller's delete right select.
  CEData list(work, "Procs");
  rc = list.GetRecord(sql.c_str());
  std::vector<ULONG> ids;
  if (rc == 0) {
    const ULONG n = RowCount(&list);
    for (ULONG i = 0; i < n; ++i) {
      if (!MoveTo(&list, i)) {
        rc = QZ_ERROR_RECORD_NOT_FOUND;
        break;
      }
      if (TextOf(&list, "SvrID") != GetSvrID()) continue;
      const bool finished = IsFinished(TextOf(&list, "State"));
      // A folder named without a type: an archive folder holds finished
      // instances only, an instance folder unfinished ones; an instance
      // that merely names the folder as its future archive folder stays.
      if (type != 'I' && type != 'S' && finished != archive) continue;
      ids.push_back(ULongOf(&list, "ProcID"));
    }
  }
  for (ULONG id : ids) {
    if (rc != 0) break;
    work->SetLogProcID(id);
    // Goes directly to the final deletion, so the recycle bin setting has no effect on a purge,
    // and no parent mark or deletion event is written.
    rc = work->wDeleteProcNoRecycle(GetSvrID(), id, archive ? 1 : 0);
  }
  if (second != nullptr) {
    // The second object's unit of work ends with the result of the loop. If the loop went well but
    // this end fails, that failure becomes the result of the purge.
    const std::uint32_t endRc = second->End(rc, 0, 1, -1);
    if (rc == 0) rc = endRc;
  }
  QZENG_TRACE(GetLogProcID(), "wPurgeFolder() = %d END\n", static_cast<int>(rc));
  return rc;
}
