// Whole definition families: deleting every version of one environment
// (with its stored files in a project), moving families into another
// folder and copying the latest version of families into another folder as
// new families, item by item.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/def_rows.h"
#include "server/query/data_checks.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::instance {
namespace {

// The folder server of a row: its FldrSvrID, this server when empty.
std::string FolderServerOf(CEData* row, const char* svrID) {
  // An empty FldrSvrID and this server's own id must count as the same folder server, otherwise
  // rows saved without one would never match.
  const std::string s = TextOf(row, "FldrSvrID");
  return s.empty() ? std::string(svrID) : s;
}

// 0 when the version's row lies in the folder (its project folder for a
// project folder, else its normal folder) of the folder server; 4000 when
// it does not or has no row.
std::uint32_t CheckVersionInFolder(CQZEng* eng, ULONG ulProcDefID, const char* szFldrSvrID, ULONG ulFldrID,
                                   ULONG ulIsProject) {
  // Used before deleting and before copying, to tie the id a client names to the folder whose
  // right was checked. A failed read returns its own code, not the 4000 of a mismatch.
  CEData row(eng, "ProcDef");
  std::uint32_t rc = ReadRows(eng, &row, qzq::QUERY_ENG_GET_PROCDEF, {eng->GetSvrID(), Decimal(ulProcDefID)});
  if (rc != 0) return rc;
  if (RowCount(&row) == 0 || !MoveTo(&row, 0)) return QZ_ERROR_INVALID_MSGID;
  // A version in normal folder 12 has FldrID 12 and PrjFldrID 0. Asked with ulIsProject 0 and
  // folder 12 it matches; asked as a project folder, 0 is compared with 12 and it is refused.
  const ULONG fldr = NumberOf(&row, ulIsProject != 0 ? "PrjFldrID" : "FldrID");
  // The wanted server gets the same default as the row's, so null, empty and this server's id all
  // compare alike.
  const std::string wanted = szFldrSvrID != nullptr && szFldrSvrID[0] != '\0' ? szFldrSvrID : eng->GetSvrID();
  if (fldr != ulFldrID || FolderServerOf(&row, eng->GetSvrID()) != wanted) {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "definition %lu is not in folder [%s][%lu]: %d\n", ulProcDefID,
           wanted.c_str(), ulFldrID, QZ_ERROR_INVALID_MSGID);
    return QZ_ERROR_INVALID_MSGID;
  }
  return 0;
}

// Files of a version that the file list of the definition helpers leaves
// out, read before its rows go: the info file of every event, and the info
// file of an activity that has one on disk although its row does not say
// so (registration stores the file of every FileData1 attribute).
std::uint32_t MoreVersionFiles(CQZEng* eng, ULONG ulProcDefID, std::vector<std::string>* files) {
  struct Kind {
    const QZQueryID* query;
    const char* table;
    const char* seq;
    int kind;
    // True lists a file only if it is on disk; false lists the path without looking.
    bool onlyExisting;
  };
  const Kind kinds[] = {{&qzq::QUERY_GET_EVENTDEF_FILES, "EventDef", "EventDefSeq", eEventDef_InfoFile, false},
                        {&qzq::QUERY_GET_ACTDEF_FILES, "ActDef", "ActDefSeq", eActDef_InfoFile, true}};
  for (const Kind& k : kinds) {
    CEData rows(eng, k.table);
    std::uint32_t rc = ReadRows(eng, &rows, *k.query, {eng->GetSvrID(), Decimal(ulProcDefID)});
    if (rc != 0) return rc;
    for (unsigned long i = 0; i < RowCount(&rows); ++i) {
      if (!MoveTo(&rows, i)) continue;
      char path[QZ_PATH_BUFFER_SIZE] = "";
      // The path is worked out from the definition id and the row's sequence number, which is why
      // the rows must still exist when this runs.
      GetFileNameByType(k.kind, eng->GetSvrID(), ulProcDefID, NumberOf(&rows, k.seq), path);
      std::error_code ec;
      // With an error_code, exists returns false on an error instead of throwing, so a file that
      // cannot be examined is left off the list.
      if (path[0] != '\0' && (!k.onlyExisting || std::filesystem::exists(path, ec))) files->emplace_back(path);
    }
  }
  return 0;
}

// The current folder of an item: its project folder when the destination
// is a project folder, else its normal folder.
ULONG CurrentFolder(const VY_PRJOBJ& item, ULONG ulDestIsProject) {
  return ulDestIsProject != 0 ? item.ulPrjFldrID : item.ulFldrID;
}

}  // namespace
}  // namespace qzeng::instance

// Deletes the versions of the environment the folder belongs to: project versions for a project
// folder, operational ones otherwise. The right is checked on the folder the client names, so the
// family is then tied to that folder before anything is deleted.
std::uint32_t CQZEng::DeleteProcDef(const char* szFldrSvrID, ULONG ulFldrID, ULONG ulOrgProcDefID) {
  using namespace qzeng::instance;
  CCallFrame frame(this, "DeleteProcDef", 1, 1, 0);
  frame.CheckDefRight(0, 0, ID_ENVIRONMENT_ANY, szFldrSvrID, ulFldrID, AUTHID_ITEM_DELETE);
  ULONG isProject = 0;
  frame.Call("IsFolderInProject", [&] { return IsFolderInProject(this, szFldrSvrID, ulFldrID, &isProject); });
  // Must stay below the IsFolderInProject step, which fills isProject. The two steps that follow
  // both use this value.
  const char env = isProject != 0 ? ID_ENVIRONMENT_PROJECT : ID_ENVIRONMENT_OPERATIONAL;
  // The family must be in the folder whose right was checked.
  frame.Call("CheckFamilyInFolder", [&] {
    ULONG latest = 0;
    const std::string org = Decimal(ulOrgProcDefID);
    std::uint32_t rc = GetLatestVersionIDByOriginID(this, GetSvrID(), org.c_str(), env, 'D', &latest);
    // A family without a version in this environment gets the same code as one that lies in
    // another folder.
    if (rc == QZ_INVALID_VALUE) rc = QZ_ERROR_INVALID_MSGID;
    // The latest version stands for the whole family in this test.
    if (rc == 0) rc = CheckVersionInFolder(this, latest, szFldrSvrID, ulFldrID, isProject);
    return rc;
  });
  frame.Call("wDeleteProcDef", [&] { return wDeleteProcDef(ulOrgProcDefID, env); });
  return frame.End();
}

// Deletes version by version and stops at the first error. If the third version is checked out,
// the first two are already deleted when the code comes back, so the caller's transaction must
// roll back on any nonzero return.
std::uint32_t CQZEng::wDeleteProcDef(ULONG ulOrgProcDefID, char bEnvironmentType) {
  using namespace qzeng::instance;
  QZENG_TRACE(GetLogProcID(), "wDeleteProcDef() START\n");
  const std::string org = Decimal(ulOrgProcDefID);
  CDRecordSet* raw = nullptr;
  std::uint32_t rc = GetAllVersionByOriginID(this, GetSvrID(), org.c_str(), bEnvironmentType, 'D', &raw);
  CEData versions(this, "ProcDef");
  versions.SetDRecordSet(raw);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GetAllVersionByOriginID() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::vector<ULONG> ids;
  // The ids are copied out first, so the deletions do not depend on the record set. A null set
  // gives no ids, and the closing steps after the loop still run.
  for (unsigned long i = 0; raw != nullptr && i < RowCount(&versions); ++i) {
    if (MoveTo(&versions, i)) ids.push_back(NumberOf(&versions, "ProcDefID"));
  }
  bool first = true;
  for (ULONG id : ids) {
    // The check-out test applies to operational versions only and comes right before each
    // deletion.
    if (bEnvironmentType == ID_ENVIRONMENT_OPERATIONAL && (rc = wIsCheckedOutProcDef(id)) != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wIsCheckedOutProcDef(%lu) = %d\n", id, static_cast<int>(rc));
      return rc;
    }
    std::vector<std::string> events;
    // Has to run before DeleteSingleProcDef, because it finds the files through the version's
    // rows. Despite its name, the list receives activity files as well as event files.
    if (bEnvironmentType == ID_ENVIRONMENT_PROJECT && (rc = MoreVersionFiles(this, id, &events)) != 0) return rc;
    char* list = nullptr;
    ULONG count = 0;
    // The origin id is passed once, with the first operational version, and 0 otherwise. For
    // family 40 with versions 40, 41 and 42 the calls get 40, 0, 0; in a project they get 0, 0, 0.
    const ULONG orgArg = bEnvironmentType == ID_ENVIRONMENT_OPERATIONAL && first ? ulOrgProcDefID : 0;
    rc = DeleteSingleProcDef(this, GetSvrID(), id, orgArg, &list, &count);
    std::vector<std::string> files;
    // The names come back as one block of fixed-width slots, so name i starts at i *
    // QZ_DELETE_LIST_SLOT. Copying them out first lets the block be freed in one place, whether or
    // not the deletion worked.
    for (ULONG i = 0; list != nullptr && i < count; ++i) files.emplace_back(list + i * QZ_DELETE_LIST_SLOT);
    VyFree(list);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "DeleteSingleProcDef(%lu) = %d\n", id, static_cast<int>(rc));
      return rc;
    }
    first = false;
    // For an operational version the list of names is dropped and its files are not registered for
    // deletion.
    if (bEnvironmentType != ID_ENVIRONMENT_PROJECT) continue;
    // Project versions take their files with them once the deletion commits.
    files.insert(files.end(), events.begin(), events.end());
    for (const std::string& path : files) {
      // Only registers the name under the on-commit type; no file is removed at this point.
      if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, path.c_str())) != 0) return rc;
    }
  }
  // Runs once for the family, after its last project version is gone.
  if (bEnvironmentType == ID_ENVIRONMENT_PROJECT && (rc = ClearProjectFolderID(this, GetSvrID(), ulOrgProcDefID, 'D')) != 0) {
    return rc;
  }
  // The result of this step is the result of the whole deletion, so a failure here counts like any
  // other.
  rc = UpdateProcDefPublicationStateEditable(this, GetSvrID(), ulOrgProcDefID, 'D', bEnvironmentType);
  QZENG_TRACE(GetLogProcID(), "wDeleteProcDef() = %d END\n", static_cast<int>(rc));
  return rc;
}

// The right to create in the destination is checked once here; the rights on each source folder
// are checked item by item in ForEachItem.
std::uint32_t CQZEng::MoveProcDefToOtherFolder(ULONG ulMode, const char* pszFldrSvrID, ULONG ulFolderID,
                                               VY_PRJOBJ* pItemIDs, ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                               ULONG* pulSuccessItemCount) {
  using namespace qzeng::instance;
  CCallFrame frame(this, "MoveProcDefToOtherFolder", 0, 1, 0);
  frame.CheckDefRight(0, 0, ID_ENVIRONMENT_ANY, pszFldrSvrID, ulFolderID, AUTHID_ITEM_CREATE);
  // Kept apart from the frame's own code because items commit one at a time: an error of one item
  // does not undo those already done.
  std::uint32_t inner = 0;
  if (frame.Code() == 0) {
    if (ulMode == 'M') {
      inner = wMoveProcDefToOtherFolder(pszFldrSvrID, ulFolderID, pItemIDs, ulItemCount, ppSuccessItemIDs,
                                        pulSuccessItemCount);
    } else if (ulMode == 'C') {
      inner = wCopyProcDefToOtherFolder(pszFldrSvrID, ulFolderID, pItemIDs, ulItemCount, ppSuccessItemIDs,
                                        pulSuccessItemCount);
    }
  }
  const std::uint32_t rc = frame.CloseSessions();
  // An error from closing the sessions takes precedence over the result of the items.
  return rc != 0 ? rc : inner;
}

namespace qzeng::instance {
namespace {

// The per-item loop shared by move and copy: rights, the name check and
// the item's own work in a transaction of its own. work returns the code of
// the item and, on success, the id to hand back; a negative stop flag ends
// the whole loop at once with the code.
template <class Work>
std::uint32_t ForEachItem(CQZEng* eng, const char* pszFldrSvrID, ULONG ulFolderID, VY_PRJOBJ* pItemIDs,
                          ULONG ulItemCount, ULONG ulRights, VY_PRJOBJ** ppSuccess, ULONG* pulSuccess, Work work) {
  // Null items are accepted only with a count of 0. Both outputs are cleared right after this
  // test, so a later error return leaves a null list and a count of 0.
  if (ppSuccess == nullptr || pulSuccess == nullptr || (ulItemCount > 0 && pItemIDs == nullptr)) {
    return QZ_ERROR_INVALID_PARAM;
  }
  *ppSuccess = nullptr;
  *pulSuccess = 0;
  // Room for every item, as done can never pass ulItemCount. With no items one slot is still
  // allocated, so success always hands back a real block, which then belongs to the caller.
  auto* list = static_cast<VY_PRJOBJ*>(VyMalloc((ulItemCount > 0 ? ulItemCount : 1) * sizeof(VY_PRJOBJ)));
  if (list == nullptr) {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "(%lu) memory allocation err. (%d)\n", ulItemCount,
           QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The loop fills only szSvrID and ulItemID of an entry; the other fields reach the caller as
  // zeros.
  std::memset(list, 0, (ulItemCount > 0 ? ulItemCount : 1) * sizeof(VY_PRJOBJ));
  ULONG destIsProject = 0;
  // Looked up once, since all items share the destination. It also decides which folder id of each
  // item counts as its current one.
  std::uint32_t rc = IsFolderInProject(eng, pszFldrSvrID, ulFolderID, &destIsProject);
  if (rc != 0) {
    VyFree(list);
    return rc;
  }
  ULONG done = 0;
  for (ULONG i = 0; i < ulItemCount; ++i) {
    VY_PRJOBJ& item = pItemIDs[i];
    const ULONG current = CurrentFolder(item, destIsProject);
    // Checked on the folder the item comes from. A refusal skips this item and the loop goes on,
    // with rc keeping the code in case it was the only one.
    rc = CheckUserAuth(eng, item.szFldrSvrID, eng->GetUsrID(), current, ulRights, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, eng->GetLogProcID(),
             "call %s error(%d), UserID: [%s], FolderID: [%lu], Auth[%lu] !!!\n", "CheckUserAuth()",
             static_cast<int>(rc), eng->GetUsrID(), current, ulRights);
      continue;
    }
    // The same flag is passed for source and destination, so an item is always treated as going
    // between two folders of one kind.
    rc = CheckDuplicateFolderItemByItemID(eng, 'D', ulFolderID, destIsProject != 0 ? 1 : 0, current,
                                          destIsProject != 0 ? 1 : 0, item.ulItemID);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, eng->GetLogProcID(),
             "call %s error(%d), UserID: [%s], DestFolderID: [%lu][%lu], SourceFolderID: [%lu][%lu], ProcDefID: "
             "[%lu] !!!\n",
             "CheckDuplicateFolderItemByItemID()", static_cast<int>(rc), eng->GetUsrID(), ulFolderID, destIsProject,
             current, destIsProject, static_cast<ULONG>(item.ulItemID));
      continue;
    }
    ULONG handedID = 0;
    bool stop = false;
    rc = work(item, current, destIsProject, &handedID, &stop);
    // Ending here frees the list and leaves the outputs at null and 0, although items handled
    // earlier have already committed.
    if (stop) {
      VyFree(list);
      return rc;
    }
    if (rc != 0) continue;
    // done moves only on success, which keeps the list without gaps: if the second of three items
    // fails, entries 0 and 1 hold the first and third, and done is 2.
    qxlstrncpy(list[done].szSvrID, item.szSvrID, sizeof list[done].szSvrID);
    list[done].ulItemID = static_cast<std::uint32_t>(handedID);
    ++done;
  }
  *ppSuccess = list;
  *pulSuccess = done;
  // With several items a partial result gets this general code, and the list of those that worked
  // is still handed back. A single item returns its own code, which says more.
  if (ulItemCount > 1 && done < ulItemCount) return QZ_ERROR_ITEM_MOVE_NOT_SUCCESS;
  return rc;
}

}  // namespace
}  // namespace qzeng::instance

std::uint32_t CQZEng::wMoveProcDefToOtherFolder(const char* pszFldrSvrID, ULONG ulFolderID, VY_PRJOBJ* pItemIDs,
                                                ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                                ULONG* pulSuccessItemCount) {
  using namespace qzeng::instance;
  const std::string destSvr = pszFldrSvrID != nullptr && pszFldrSvrID[0] != '\0' ? pszFldrSvrID : GetSvrID();
  // Besides viewing, a move needs the delete right on the source folder, since the item disappears
  // from there. Copying asks for the view right alone.
  return ForEachItem(
      this, pszFldrSvrID, ulFolderID, pItemIDs, ulItemCount, AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_DELETE,
      ppSuccessItemIDs, pulSuccessItemCount,
      [&](VY_PRJOBJ& item, ULONG current, ULONG destIsProject, ULONG* handed, bool*) -> std::uint32_t {
        // One transaction per item, so a failed move rolls back alone and the loop can go on to
        // the next.
        std::uint32_t rc = BeginTrans(0, 0);
        if (rc != 0) return rc;
        // The values are positional: destination server and folder, item server and id, then
        // source server and folder. Keep the order in step with both move statements, which share
        // this text.
        const std::string param =
            JoinParams({destSvr, Decimal(ulFolderID), item.szSvrID, Decimal(item.ulItemID),
                        item.szFldrSvrID[0] != '\0' ? std::string(item.szFldrSvrID) : std::string(GetSvrID()),
                        Decimal(current)});
        ULONG affected = 0;
        // The destination's kind picks the statement, one for project folders and one for normal
        // folders.
        rc = wDBExecute(destIsProject != 0 ? qzq::QUERY_ENG_MOVE_PROCDEF_PRJFLDR : qzq::QUERY_ENG_MOVE_PROCDEF_FLDR,
                        param.c_str(), &affected, nullptr);
        // A move that changes nothing is no success.
        if (rc == 0 && affected == 0) rc = QZ_ERROR_INVALID_MSGID;
        // The test for no affected rows comes first so that this case also ends the transaction
        // with an error code.
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() err. (%d)\n", static_cast<int>(rc));
          (void)EndTrans(rc, 0, 0);
          return rc;
        }
        // The id is handed back only after the commit, so an item whose commit fails is not listed
        // as moved.
        if ((rc = EndTrans(0, 0, 0)) != 0) return rc;
        *handed = item.ulItemID;
        return 0;
      });
}

std::uint32_t CQZEng::wCopyProcDefToOtherFolder(const char* pszFldrSvrID, ULONG ulFolderID, VY_PRJOBJ* pItemIDs,
                                                ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                                ULONG* pulSuccessItemCount) {
  using namespace qzeng::instance;
  // Cleared here as well, because taking the ids can fail before ForEachItem gets to clear them.
  if (ppSuccessItemIDs != nullptr) *ppSuccessItemIDs = nullptr;
  if (pulSuccessItemCount != nullptr) *pulSuccessItemCount = 0;
  // With nothing to copy no ids are taken. ForEachItem still checks the parameters, looks up the
  // folder and returns an empty list; the work function is never called.
  if (ulItemCount == 0) {
    return ForEachItem(this, pszFldrSvrID, ulFolderID, pItemIDs, 0, AUTHID_FOLDER_CONTENTS_VIEW, ppSuccessItemIDs,
                       pulSuccessItemCount,
                       [](VY_PRJOBJ&, ULONG, ULONG, ULONG*, bool*) -> std::uint32_t { return 0; });
  }
  // One block of new ids, one per item, committed at once.
  ULONG nextID = 0;
  std::uint32_t rc = BeginTrans(0, 0);
  // The block is used from nextID upwards. Taking it in a transaction of its own means that the
  // rollback of a single item does not give ids back.
  if (rc == 0) rc = wGetNewID(&nextID, "ProcessDefinitionID", ulItemCount);
  if (rc != 0) {
    (void)EndTrans(rc, 0, 0);
    return rc;
  }
  if ((rc = EndTrans(0, 0, 0)) != 0) return rc;
  const std::string destSvr = pszFldrSvrID != nullptr && pszFldrSvrID[0] != '\0' ? pszFldrSvrID : GetSvrID();
  return ForEachItem(
      this, pszFldrSvrID, ulFolderID, pItemIDs, ulItemCount, AUTHID_FOLDER_CONTENTS_VIEW, ppSuccessItemIDs,
      pulSuccessItemCount,
      [&](VY_PRJOBJ& item, ULONG current, ULONG destIsProject, ULONG* handed, bool* stop) -> std::uint32_t {
        const char env = destIsProject != 0 ? ID_ENVIRONMENT_PROJECT : ID_ENVIRONMENT_OPERATIONAL;
        const std::string org = Decimal(item.ulItemID);
        ULONG version = 0;
        // Finds the version to copy from the family's origin id. A failure here sets stop and ends
        // the loop for all items, unlike the later errors, which skip only the current one.
        std::uint32_t irc = GetLatestVersionIDByOriginID(this, GetSvrID(), org.c_str(), env, 'D', &version);
        if (irc != 0) {
          *stop = true;
          return irc;
        }
        // Overwrites the caller's array entry: the origin id it held is replaced by the id of the
        // latest version.
        item.ulItemID = static_cast<std::uint32_t>(version);
        const std::string fldrSvr = item.szFldrSvrID[0] != '\0' ? std::string(item.szFldrSvrID) : GetSvrID();
        // The family must lie in the folder whose right was checked.
        if ((irc = CheckVersionInFolder(this, version, fldrSvr.c_str(), current, destIsProject)) != 0) return irc;
        if ((irc = BeginTrans(0, 0)) != 0) return irc;
        // Source and destination both get destIsProject, in line with the folder chosen by
        // CurrentFolder. nextID becomes the id of the new family's definition.
        irc = CopySingleProcDefWithoutAuthCheck(this, item.szSvrID[0] != '\0' ? item.szSvrID : GetSvrID(),
                                                fldrSvr.c_str(), current, destIsProject, version, destSvr.c_str(),
                                                ulFolderID, destIsProject, nextID, GetUsrID());
        if (irc != 0) {
          (void)EndTrans(irc, 0, 0);
          return irc;
        }
        if ((irc = EndTrans(0, 0, 1)) != 0) return irc;
        *handed = version;
        // Advanced only after a commit, so a failed item leaves its id to the next one. With a
        // block of 501 to 503 and a failing second item, the first copy gets 501, the third item
        // 502, and 503 stays unused.
        ++nextID;
        return 0;
      });
}
