// Folder updates: a client's batch of added, changed and deleted folders
// with their member and manager rows (55220), and of project folders with
// their participant rows and the four roles of each new project folder
// (55223), stored in one transaction after the checks of the folder locks;
// the deletion check of a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/project_folder.h"
#include "server/folder/qzsfolder.h"
#include "server/query/data_checks.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

// Declared in folder_read.cc.
std::uint32_t ReadFolderRecordSet(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                  const char* pszCondition, bool bAllFolders, std::unique_ptr<CDRecordSet>* pRS,
                                  const std::set<std::uint32_t>* pIDs);
std::uint32_t SaveFolderResult(CDRecordSet* rs, ULONG ulRSFileType, const char* pszRSInfo, const char* pszColumns,
                               char* pszRSFile);

namespace {

// A new folder of a batch carries a temporary (meta) id, 0x80000000 and up,
// until it is given its own. Stored folder ids may be as large (they are
// unsigned 32-bit values), so an id is a meta id only when it is the id of
// a folder the batch adds; any other id names a stored folder.
using MetaIDs = std::set<std::uint32_t>;
bool IsMeta(const MetaIDs& meta, std::uint32_t id) { return meta.count(id) != 0; }
constexpr std::uint32_t kMetaBit = 0x80000000u;

// A reference with the meta bit that is no new folder of the batch must
// name a stored folder; a meta id no row of the batch carries is refused
// (1225).
std::uint32_t CheckHighReference(CDConnection* pConn, const char* pszServerID, const MetaIDs& meta, std::uint32_t id) {
  if ((id & kMetaBit) == 0 || IsMeta(meta, id)) return 0;
  std::unique_ptr<CDRecordSet> rs;
  const std::string text = std::to_string(id);
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MANAGE_AUTH_FOLDER, {pszServerID, text.c_str()}, &rs);
  if (rc != 0) return rc;
  if (rs && rs->GetRecordCount() > 0) return 0;
  xERR(__FILE__, __LINE__, "Folder id %lu is no new folder of the batch and no stored folder (%d)\n",
       static_cast<unsigned long>(id), QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}
// The first new folder id is the counter's value plus this.
constexpr ULONG kFolderIDOffset = 200;

std::uint32_t NumCol(CDRecordSet& rs, const char* name) {
  const std::string v = Col(rs, name);
  return static_cast<std::uint32_t>(std::strtoll(v.c_str(), nullptr, 10));
}

std::uint32_t PutNum(CDRecordSet& rs, const char* name, std::uint32_t v) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  if (f == nullptr) return QZ_INVALID_VALUE;
  return f->PutValue(std::to_string(v).c_str(), 1);
}

// An empty text the client sent arrives as an empty file: it is removed
// and read as a file not sent (no rows, not a record set that cannot be
// read). The path to open, null for none.
const char* UnlessEmptyFile(const char* path) {
  struct stat st;
  if (path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(path);
    return nullptr;
  }
  return path;
}

using VY_CHECKOUT_LIST = COList;

// True when pszAncestor is on the stored path above ulFolderID (the folder
// would be moved under one of its own descendants).
bool IsAbove(CDConnection* pConn, const char* pszServerID, std::uint32_t ulAncestor, std::uint32_t ulFolderID) {
  std::string node = std::to_string(ulFolderID);
  for (int depth = 0; depth < kMaxWalkDepth; ++depth) {
    if (node == std::to_string(ulAncestor)) return true;
    char parent[kIdWidth] = "";
    if (GetParentFolderID(pConn, pszServerID, node.c_str(), parent) != 0 || std::strcmp(parent, "0") == 0) return false;
    node = parent;
  }
  return true;  // a broken chain is no place to move a folder to
}

}  // namespace

// True when the nearest lock at or above the folder (the tree lock above
// the top-level folders) is held by the user.
bool IsFolderCheckOutUser(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulFolderID,
                          const VY_CHECKOUT* pList, ULONG ulCount) {
  if (ulCount == 0) return false;
  // Parent 0 (a new or deleted top-level folder) lies under the tree lock.
  std::string node = ulFolderID == 0 ? std::string(kRootID) : std::to_string(ulFolderID);
  std::set<std::string> seen;
  for (int depth = 0; depth <= kMaxWalkDepth && seen.insert(node).second; ++depth) {
    for (ULONG i = 0; i < ulCount; ++i) {
      if (node == pList[i].NodeID) return std::strcmp(pList[i].MemberID, pszUserID) == 0;
    }
    if (node == kRootID) return false;
    char parent[kIdWidth] = "";
    if (GetParentFolderID(pConn, pszServerID, node.c_str(), parent) != 0) return false;
    node = std::strcmp(parent, "0") == 0 ? std::string(kRootID) : std::string(parent);
  }
  return false;
}

std::uint32_t CheckDuplicatedFolderName(CDConnection* pConn, const char* pszServerID, QgEditModeEnum status,
                                        char cType, ULONG ulFolderID, ULONG ulParentFolderID, const char* pszName) {
  // One lock for the folder names of the server: a batch names folders
  // under many parents, and one lock per batch cannot be taken in two
  // orders by two batches.
  if (std::uint32_t rc = LockNameScope(pConn, NameRule::kFolderName, pszServerID != nullptr ? pszServerID : "");
      rc != 0)
    return rc;
  std::uint32_t parent = static_cast<std::uint32_t>(ulParentFolderID);
  if (status == qgEditUpdate && parent == 0 && ulFolderID != 0) {
    std::unique_ptr<CDRecordSet> rs;
    const std::string id = std::to_string(ulFolderID);
    std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_FOLDER_BY_ID, {pszServerID, id.c_str()}, &rs);
    if (rc != 0) return rc;
    if (rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) parent = NumCol(*rs, "parentfldrid");
  }
  const std::string p = std::to_string(parent);
  const std::string f = std::to_string(ulFolderID);
  const std::string t(1, cType);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_CHECK_DUPLICATED_FOLDER_NAME,
                                       {pszServerID, p.c_str(), f.c_str(), t.c_str(), pszName != nullptr ? pszName : ""},
                                       &rs);
  if (rc != 0) return rc;
  if (rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0 && NumCol(*rs, "cnt") > 0) {
    xERR(__FILE__, __LINE__, "Folder name [%s] is used under %s = %d\n", pszName != nullptr ? pszName : "", p.c_str(),
         QZ_DUPLICATED_FOLDER_NAME);
    return QZ_DUPLICATED_FOLDER_NAME;
  }
  return 0;
}

// The names of the batch's added and changed folders checked again inside
// its transaction, under the lock of the folder names: another batch may
// have committed a sibling of the name since the checks before the
// transaction. The rows carry their new ids by now.
std::uint32_t RecheckFolderNames(CDConnection* pConn, const char* pszServerID, CDRecordSet* pFolders) {
  return ForRows(pFolders, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && st != qgEditUpdate) return 0;
    CDField* pf = pFolders->GetFields()->GetItem("parentfldrid");
    const bool moved = st == qgEditUpdate && pf != nullptr && pf->IsDirty();
    const std::string type = Col(*pFolders, "type");
    const std::string svr = Col(*pFolders, "svrid");
    return CheckDuplicatedFolderName(pConn, svr.empty() ? pszServerID : svr.c_str(), st, type.empty() ? ' ' : type[0],
                                     NumCol(*pFolders, "fldrid"),
                                     st == qgEditUpdate && !moved ? 0 : NumCol(*pFolders, "parentfldrid"),
                                     Col(*pFolders, "name").c_str());
  });
}

// The checks of a batch before anything is stored.
std::uint32_t CheckValidUpdateFolder(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                     const VY_CHECKOUT* pList, ULONG ulCount, CDRecordSet* pFolders,
                                     CDRecordSet* pMembers, CDRecordSet* pManagers, ULONG* pulAdded) {
  ULONG added = 0;
  auto lockOf = [&](std::uint32_t folder) -> std::uint32_t {
    if (IsFolderCheckOutUser(pConn, pszServerID, pszUserID, folder, pList, ulCount)) return 0;
    xERR(__FILE__, __LINE__, "Not chekced out user = %d\n", QZ_NOT_CHECKOUT_USER);
    return QZ_NOT_CHECKOUT_USER;
  };
  // Names of the added folders per (parent, type): two of one name under
  // one parent in one batch are refused as a stored sibling is.
  std::set<std::tuple<std::uint32_t, std::string, std::string>> names;
  MetaIDs meta;
  std::uint32_t rc = ForRows(pFolders, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st == qgEditAdd) meta.insert(NumCol(*pFolders, "fldrid"));
    return 0;
  });
  if (rc != 0) return rc;
  auto isMeta = [&meta](std::uint32_t id) { return IsMeta(meta, id); };
  rc = ForRows(pFolders, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && st != qgEditUpdate && st != qgEditDelete) return 0;
    const std::uint32_t id = NumCol(*pFolders, "fldrid");
    const std::uint32_t parent = NumCol(*pFolders, "parentfldrid");
    CDField* pf = pFolders->GetFields()->GetItem("parentfldrid");
    const bool moved = st == qgEditUpdate && pf != nullptr && pf->IsDirty();
    if ((st != qgEditUpdate || moved) && parent == id) {
      xERR(__FILE__, __LINE__, "ParentFldrID(%lu) is same with my FolderID = %d\n", static_cast<unsigned long>(parent),
           QZ_ERROR_SAME_PARENT_FOLDER);
      return QZ_ERROR_SAME_PARENT_FOLDER;
    }
    if (st == qgEditAdd || moved) {
      if (std::uint32_t r = CheckHighReference(pConn, pszServerID, meta, parent); r != 0) return r;
    }
    if (st == qgEditAdd) {
      ++added;
      if (!isMeta(parent)) {
        if (std::uint32_t r = lockOf(parent); r != 0) return r;
      }
    } else if (st == qgEditUpdate) {
      if (isMeta(id) || CheckHighReference(pConn, pszServerID, meta, id) != 0) {
        xERR(__FILE__, __LINE__, "Modified folder has meta ID. Only new folder can have meta ID = %d\n",
             QZ_ERROR_INVALID_FOLDERID);
        return QZ_ERROR_INVALID_FOLDERID;
      }
      if (moved && !isMeta(parent) && parent != 0 && IsAbove(pConn, pszServerID, id, parent)) {
        xERR(__FILE__, __LINE__, "Folder %lu cannot move under its own descendant %lu = %d\n",
             static_cast<unsigned long>(id), static_cast<unsigned long>(parent), QZ_ERROR_SAME_PARENT_FOLDER);
        return QZ_ERROR_SAME_PARENT_FOLDER;
      }
      if (std::uint32_t r = lockOf(id); r != 0) return r;
    } else {
      if (!isMeta(parent)) {
        if (std::uint32_t r = lockOf(parent); r != 0) return r;
      }
      return 0;
    }
    const std::string type = Col(*pFolders, "type");
    const std::string name = Col(*pFolders, "name");
    const std::string svr = Col(*pFolders, "svrid");
    if (st == qgEditAdd && !names.emplace(parent, type, name).second) {
      xERR(__FILE__, __LINE__, "Folder name [%s] is added twice under %lu = %d\n", name.c_str(),
           static_cast<unsigned long>(parent), QZ_DUPLICATED_FOLDER_NAME);
      return QZ_DUPLICATED_FOLDER_NAME;
    }
    return CheckDuplicatedFolderName(pConn, svr.empty() ? pszServerID : svr.c_str(), st, type.empty() ? ' ' : type[0],
                                     isMeta(id) ? 0 : id, st == qgEditUpdate && !moved ? 0 : parent, name.c_str());
  });
  if (rc != 0) return rc;
  for (CDRecordSet* rs : {pMembers, pManagers}) {
    rc = ForRows(rs, [&](QgEditModeEnum st) -> std::uint32_t {
      if (st != qgEditAdd && st != qgEditUpdate && st != qgEditDelete) return 0;
      const std::uint32_t folder = NumCol(*rs, "fldrid");
      if (std::uint32_t r = CheckHighReference(pConn, pszServerID, meta, folder); r != 0) return r;
      return isMeta(folder) ? 0 : lockOf(folder);
    });
    if (rc != 0) return rc;
  }
  *pulAdded = added;
  return 0;
}

// Writes the batch in the fixed order; each record set on the connection.
std::uint32_t UpdateFolderProc(CDConnection* pConn, CDRecordSet* pFolders, CDRecordSet* pMembers,
                               CDRecordSet* pManagers, CDRecordSet* pPrtcps) {
  struct Step {
    CDRecordSet* rs;
    const char* table;
  };
  auto run = [&](const Step& s, QgAffectEnum affect, const char* what) -> std::uint32_t {
    if (s.rs == nullptr || s.rs->GetRecordCount() == 0) return 0;
    s.rs->PutRefActiveConnection(pConn);
    unsigned long n = 0;
    const std::uint32_t rc = s.rs->UpdateBatch(affect, s.table, &n, 0);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s, %s) err. (%d)\n", what, s.table, static_cast<int>(rc));
    return rc;
  };
  const auto insUpd = static_cast<QgAffectEnum>(qgAffectInsert | qgAffectUpdate);
  std::uint32_t rc = run({pFolders, "fldrlist"}, insUpd, "qgAffectInsert | qgAffectUpdate");
  if (rc == 0 && pFolders != nullptr && pFolders->GetRecordCount() > 0) rc = SetDirtyParentFolder(pConn, nullptr);
  if (rc == 0) rc = run({pMembers, "fldrmemberlist"}, insUpd, "qgAffectInsert | qgAffectUpdate");
  if (rc == 0) rc = run({pManagers, "fldrmanagerlist"}, insUpd, "qgAffectInsert | qgAffectUpdate");
  if (rc == 0) rc = run({pPrtcps, "usrgrpprtcp"}, insUpd, "qgAffectInsert | qgAffectUpdate");
  if (rc == 0) rc = run({pManagers, "fldrmanagerlist"}, qgAffectDelete, "qgAffectDelete");
  if (rc == 0) rc = run({pMembers, "fldrmemberlist"}, qgAffectDelete, "qgAffectDelete");
  if (rc == 0 && run({pFolders, "fldrlist"}, qgAffectDelete, "qgAffectDelete") != 0) rc = QZ_FOLDER_CANNOT_BE_DELETED;
  if (rc == 0) rc = run({pPrtcps, "usrgrpprtcp"}, qgAffectDelete, "qgAffectDelete");
  return rc;
}

// Creates the four roles of a new project folder with sp_init_folder, on
// the transaction's connection; the member ids "prja%06lu" of R to R+3.
std::uint32_t InsertAuthoritGroup(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, ULONG ulRoleBase,
                                  const char* pszUserID, const char* pszCreationDTime) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText("sp_init_folder");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgVarChar, qgParamInput, 10, pszServerID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_folderid", ulFolderID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_folderroleid", ulRoleBase));
  cmd.Parameters->Append(cmd.CreateParameter("i_creatorid", qgVarChar, qgParamInput, 10, pszUserID));
  cmd.Parameters->Append(cmd.CreateParameter("i_creationdtime", qgVarChar, qgParamInput, 19, pszCreationDTime));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

std::string RoleMemberID(ULONG base, int k) {
  char id[kIdWidth] = "";
  // The base was checked to fit when it was reserved.
  GetProjectRoleIDFromNumber(base + static_cast<ULONG>(k), id);
  return id;
}

// The batch of 55220 and 55223.
std::uint32_t UpdateFolderBatch(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszServerID, char* pszFolderFile, const char* pszMemberFile,
                                const char* pszManagerFile, const char* pszPrtcpFile, bool bProject, int nDebug) {
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  const bool haveFolderFile = pszFolderFile != nullptr && pszFolderFile[0] != '\0';
  RowSet folders, members, managers, prtcps;
  if ((rc = folders.Open(UnlessEmptyFile(haveFolderFile ? pszFolderFile : nullptr), "Fldrlist OpenRecordSet() = %d\n")) != 0)
    return rc;
  if ((rc = members.Open(UnlessEmptyFile(pszMemberFile), "Fldrmemberlist OpenRecordSet() = %d\n")) != 0) return rc;
  if ((rc = managers.Open(UnlessEmptyFile(pszManagerFile), "fldrmanagerlist OpenRecordSet() = %d\n")) != 0) return rc;
  if (bProject && (rc = prtcps.Open(UnlessEmptyFile(pszPrtcpFile), "prtcplist OpenRecordSet() = %d\n")) != 0) return rc;
  if (pszFolderFile != nullptr) pszFolderFile[0] = '\0';
  CDSessionScope db;
  if ((rc = db.Open()) != 0) return rc;
  std::set<std::uint32_t> readBack;
  bool stored = false;
  if (folders.count + members.count + managers.count + prtcps.count == 0) {
    if (nDebug != 0) xDBG(1, __FILE__, __LINE__, "All RecordCount is 0, so return SUCCESS\n");
  } else {
    VY_CHECKOUT_LIST locks;
    if ((rc = GetFullCOList(db.get(), pszServerID, 'F', &locks.p, &locks.n)) != 0) return rc;
    ULONG added = 0;
    rc = CheckValidUpdateFolder(db.get(), pszServerID, pszUserID, locks.p, locks.n, folders.rs.get(), members.rs.get(),
                                managers.rs.get(), &added);
    if (rc != 0) return rc;
    // New ids: the folders', then a block of four role ids per new project
    // folder, each reserved before the batch's transaction.
    std::map<std::uint32_t, std::uint32_t> idMap;
    std::map<std::uint32_t, ULONG> roleBase;  // new folder id -> R
    if (added > 0) {
      ULONG first = 0;
      if ((rc = GetNewID(db.get(), pszServerID, "FolderID", added, &first, nDebug)) != 0) return rc;
      // The new ids must stay unsigned 32-bit values: a block past the
      // largest is refused, never wrapped onto low ids.
      if (first + kFolderIDOffset + added - 1 > 0xFFFFFFFFul) {
        xERR(__FILE__, __LINE__, "New folder ids from %lu pass the largest id (%d)\n",
             static_cast<unsigned long>(first + kFolderIDOffset), QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      std::uint32_t next = static_cast<std::uint32_t>(first + kFolderIDOffset);
      rc = ForRows(folders.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditAdd) return 0;
        const std::uint32_t old = NumCol(*folders.rs, "fldrid");
        const std::uint32_t id = next++;
        idMap[old] = id;
        if (std::uint32_t r = PutNum(*folders.rs, "fldrid", id); r != 0) return r;
        if (bProject && HasCol(*folders.rs, "prjid") && NumCol(*folders.rs, "prjid") != 0) {
          ULONG base = 0;
          if (std::uint32_t r = GetNewID(db.get(), pszServerID, "MemberID", 4, &base, nDebug); r != 0) {
            xERR(__FILE__, __LINE__, "GetNewID() err. (%d)\n", static_cast<int>(r));
            return r;
          }
          // The four role ids must fit "prja" and six digits: a base past
          // that is refused, never folded onto the ids of older roles.
          if (base + 3 > kMaxProjectRoleNumber) {
            xERR(__FILE__, __LINE__, "Role ids from %lu do not fit a role id (%d)\n", static_cast<unsigned long>(base),
                 QZ_INVALID_VALUE);
            return QZ_INVALID_VALUE;
          }
          roleBase[id] = base;
        }
        return 0;
      });
      if (rc != 0) return rc;
    }
    auto mapped = [&](std::uint32_t old, std::uint32_t* out) {
      const auto it = idMap.find(old);
      if (it == idMap.end()) return false;
      *out = it->second;
      return true;
    };
    // Rewrites a meta id of the column and, for a new project folder, the
    // role id of a row named after one of its roles.
    auto rewrite = [&](RowSet& b, const char* idCol, const char* nameCol, const char* roleCol) -> std::uint32_t {
      return ForRows(b.rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
        const std::uint32_t old = NumCol(*b.rs, idCol);
        std::uint32_t id = 0;
        // Only the meta ids of the batch's new folders are rewritten.
        if (!mapped(old, &id)) return 0;
        if (std::uint32_t r = PutNum(*b.rs, idCol, id); r != 0) return r;
        const auto role = roleBase.find(id);
        if (role == roleBase.end() || nameCol == nullptr || !HasCol(*b.rs, nameCol)) return 0;
        const std::string name = Col(*b.rs, nameCol);
        for (int k = 0; k < 4; ++k) {
          if (name != kProjectRoleNames[k]) continue;
          CDField* f = b.rs->GetFields()->GetItem(roleCol);
          if (f == nullptr) return QZ_INVALID_VALUE;
          return f->PutValue(RoleMemberID(role->second, k).c_str(), 1);
        }
        return 0;
      });
    };
    rc = ForRows(folders.rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
      const std::uint32_t parent = NumCol(*folders.rs, "parentfldrid");
      std::uint32_t id = 0;
      if (!mapped(parent, &id)) return 0;
      return PutNum(*folders.rs, "parentfldrid", id);
    });
    if (rc == 0) rc = rewrite(members, "fldrid", bProject ? "name" : nullptr, "memberid");
    if (rc == 0) rc = rewrite(managers, "fldrid", bProject ? "name" : nullptr, "managerid");
    if (rc == 0 && bProject) rc = rewrite(prtcps, "deptid", "usrgrpname", "usrgrpid");
    if (rc != 0) return rc;
    if (bProject && prtcps.Rows()) {
      // The matching columns are not stored; the role id always is.
      rc = ForRows(prtcps.rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
        for (const char* c : {"deptid", "usrgrpname"}) {
          if (CDField* f = prtcps.rs->GetFields()->GetItem(c)) f->SetDirty(0);
        }
        if (CDField* f = prtcps.rs->GetFields()->GetItem("usrgrpid")) f->SetDirty(1);
        return 0;
      });
      if (rc != 0) return rc;
    }
    ForRows(folders.rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
      readBack.insert(NumCol(*folders.rs, "fldrid"));
      return 0;
    });
    // Everything, the roles of the new project folders included, in one
    // transaction: a failed batch leaves nothing.
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = RecheckFolderNames(db.get(), pszServerID, folders.rs.get())) != 0) return rc;
    rc = UpdateFolderProc(db.get(), folders.rs.get(), members.rs.get(), managers.rs.get(),
                          bProject ? prtcps.rs.get() : nullptr);
    // The roles after the batch's rows: an access row the batch stored for
    // a role stays as the client sent it.
    const std::string now = UTCNow();
    for (auto it = roleBase.begin(); rc == 0 && it != roleBase.end(); ++it) {
      rc = InsertAuthoritGroup(db.get(), pszServerID, it->first, it->second, pszUserID, now.c_str());
    }
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    SetFolderVersion();
    stored = true;
  }
  // The read-back: the stored folders the user may view (every visible one
  // without a folder file); an empty folder record set when nothing was
  // stored or the read fails after the commit.
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t readRC = ReadFolderRecordSet(db.get(), pszServerID, pszUserID, nullptr, false, &rs,
                                             haveFolderFile || !stored ? &readBack : nullptr);
  if (readRC != 0) xERR(__FILE__, __LINE__, "GetFolders() = %d\n", static_cast<int>(readRC));
  if (readRC != 0 || !rs) {
    readRC = ReadFolderRecordSet(db.get(), pszServerID, pszUserID, nullptr, false, &rs, &readBack);
    if (readRC != 0 || !rs) return stored ? 0 : readRC;
  }
  readRC = SaveFolderResult(rs.get(), kRSFileXML, "QZFolders", nullptr, pszFolderFile);
  if (readRC != 0) xERR(__FILE__, __LINE__, "GetFolders() = %d\n", static_cast<int>(readRC));
  return 0;
}

std::uint32_t GetProjectRoleIDFromNumber(ULONG ulNumber, char* pszRoleID) {
  pszRoleID[0] = '\0';
  if (ulNumber > kMaxProjectRoleNumber) {
    // "prja" and seven digits would not fit ten characters: refused, never cut.
    xERR(__FILE__, __LINE__, "Project role number %lu does not fit a role id (%d)\n",
         static_cast<unsigned long>(ulNumber), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::snprintf(pszRoleID, kIdWidth, "prja%06lu", static_cast<unsigned long>(ulNumber));
  return 0;
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::UpdateFolders(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, char* pszFolderFile, const char* pszMemberFile,
                                        const char* pszManagerFile) {
  try {
    return UpdateFolderBatch(pszSessionKey, pszUserID, pszClientIP, pszServerID, pszFolderFile, pszMemberFile,
                             pszManagerFile, nullptr, false, fDebug);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateProjectFolders(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszServerID, char* pszFolderFile, const char* pszMemberFile,
                                               const char* pszManagerFile, const char* pszPrtcpFile) {
  try {
    return UpdateFolderBatch(pszSessionKey, pszUserID, pszClientIP, pszServerID, pszFolderFile, pszMemberFile,
                             pszManagerFile, pszPrtcpFile, true, fDebug);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::CheckDeleteFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                            const char* pszServerID, ULONG ulFolderID) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    for (ULONG mode : {11UL, 12UL, 14UL}) {
      ULONG count = 0;
      rc = CheckCount(mode, db.get(), pszServerID, nullptr, ulFolderID, &count);
      if (rc != 0) return rc;
      if (count > 0) {
        xERR(__FILE__, __LINE__, "This folder cannot be deleted = %d\n", QZ_FOLDER_CANNOT_BE_DELETED);
        return QZ_FOLDER_CANNOT_BE_DELETED;
      }
    }
    return 0;
  } catch (const std::exception&) {
    return QZ_FOLDER_CANNOT_BE_DELETED;
  }
}

// ---- 55220, 55223 -----------------------------------------------------------------------

namespace {

std::uint32_t ServeFolderUpdate(_jxsocket* pSocket, int bSA, char* pszServerID, char* pszClientIP, bool bProject) {
  ULONG flags[4] = {0, 0, 0, 0};
  char paths[4][kPathWidth] = {"", "", "", ""};
  const int n = bProject ? 4 : 3;
  return ServeCommand(
      pSocket, bSA, pszClientIP, bProject ? "svrUpdateProjectFolders" : "svrUpdateFolders",
      bProject ? "NRUpdateProjectFolders" : "NRUpdateFolders",
      [&](CFldrRequest& r) -> std::uint32_t {
        static const char* kNames[4] = {"FolderFlag", "MemberFlag", "ManagerFlag", "PrtcpFlag"};
        std::uint32_t rc = 0;
        for (int i = 0; i < n && rc == 0; ++i) rc = r.Num(kNames[i], &flags[i]);
        for (int i = 0; i < n && rc == 0; ++i) {
          if (flags[i] != 0) rc = r.RecvTmp('O', paths[i]);
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc =
            bProject ? f.UpdateProjectFolders(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0], paths[1],
                                              paths[2], paths[3])
                     : f.UpdateFolders(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0], paths[1],
                                       paths[2]);
        r.Track(paths[0]);
        if (rc != 0) return r.Fail(rc, "");
        if (paths[0][0] == '\0') return r.Fail(QZ_CANNOT_CREATE_FILE, "");
        return r.Answer(0, "C", nullptr, {{'C', paths[0]}});
      });
}

}  // namespace

std::uint32_t svrUpdateFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  return ServeFolderUpdate(pSocket, bSAFunction, pszServerID, pszClientIP, false);
}

std::uint32_t svrUpdateProjectFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  return ServeFolderUpdate(pSocket, bSAFunction, pszServerID, pszClientIP, true);
}
