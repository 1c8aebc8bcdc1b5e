// Project creation, change and deletion (55916, 55918, 55920): a project's
// folder row with its roles and managers, written in one transaction per
// command; deletion takes the project's definitions and applications with
// it and removes their stored files only after the commit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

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
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/project/project.h"
#include "server/project/project_commands.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// The name of a folder member made from a manager row without a name.
constexpr const char* kDefaultManagerName = "Administrative Authority Group";
// Authority and display order of a manager in its project folder.
constexpr const char* kManagerAuth = "9";
constexpr const char* kManagerDispOrder = "101";

// The column is read as text and parsed as decimal. Text without leading digits gives 0, so a
// blank id and a stored "0" look the same to the callers, and a value wider than 32 bits loses its
// upper part in the cast.
std::uint32_t NumCol(CDRecordSet& rs, const char* name) {
  return static_cast<std::uint32_t>(std::strtoll(Col(rs, name).c_str(), nullptr, 10));
}

// Unlike NumCol, this reports a missing column as an error, so callers with an optional column
// test HasCol first. bChanged goes straight to PutValue: 1 stores the text as a change, while
// ModifyProject passes 0 for the keys of rows it is going to delete.
std::uint32_t PutText(CDRecordSet& rs, const char* name, const std::string& v, int bChanged = 1) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "Field '%s' does not exist = %d\n", name, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return f->PutValue(v.c_str(), bChanged);
}

// The delete list of stored files, removed after the commit.
struct FileList {
  // One buffer of n path slots, 256 bytes each. DeleteSingleProcDef and DeleteSingleAppDef receive
  // the addresses of p and n and add to them; this struct owns the buffer and releases it with
  // VyFree.
  char* p = nullptr;
  ULONG n = 0;
  // Frees only the list, never the files it names, so leaving DeleteProject early or after a
  // rollback keeps them on disk.
  ~FileList() { VyFree(p); }
  // Call only once the commit has succeeded, since an unlink cannot be rolled back. A file that
  // cannot be removed is traced at most and does not stop the others, because the rows that named
  // it are already gone.
  void RemoveAll(int nDebug) {
    for (ULONG i = 0; i < n; ++i) {
      // Slot i starts at i * 256, so slot 2 begins at byte 512. The cast comes before the
      // multiplication so that the offset is computed as a size_t.
      const char* path = p + static_cast<std::size_t>(i) * 256;
      if (path[0] == '\0') continue;
      if (unlink(path) != 0 && nDebug != 0) xDBG(1, __FILE__, __LINE__, "unlink(%s) failed\n", path);
    }
  }
};

// The caller appends the parameters to cmd first; only the connection, the name and the command
// type are set here. No record set is asked for and the affected-row count is not looked at, so
// the return code is the whole outcome.
std::uint32_t RunProc(CDConnection* pConn, const char* szName, CDCommand& cmd) {
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText(szName);
  cmd.PutCommandType(qgCmdStoredProc);
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

// A member row of a project folder (query 51012).
std::uint32_t AddFolderMember(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, const std::string& who,
                              const char* szAuth, const std::string& name) {
  // The query takes its arguments as C strings, so the number is kept in a named string that lives
  // until the call returns.
  const std::string folder = std::to_string(ulFolderID);
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_ADD_PROJECT_FOLDER_MEMBER,
                                       {pszServerID, folder.c_str(), who.c_str(), "A", "F", szAuth, kManagerDispOrder,
                                        name.c_str()},
                                       nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "Execute(QUERY_ADD_PROJECT_FOLDER_MEMBER) = %d\n", static_cast<int>(rc));
  return rc;
}

// The role member id of a named role of a project's block, or "".
std::string NamedProjectRoleID(ULONG ulFirstRole, const std::string& name) {
  // Names are compared exactly, including case, and the position in kProjectRoleNames decides the
  // number. With ulFirstRole = 100, index 0 gives role number 101 and index 3 gives 104; 100
  // itself is not handed to a named role here.
  for (int k = 0; k < 4; ++k) {
    if (name != kProjectRoleNames[k]) continue;
    char id[kIdWidth] = "";
    // A number that cannot be turned into an id also yields "", so the caller reports it in the
    // same way as an unknown name.
    if (GetProjectRoleIDFromNumber(ulFirstRole + 1 + static_cast<ULONG>(k), id) != 0) return "";
    return id;
  }
  return "";
}

}  // namespace

// The form of AddFolderMember that is visible outside this source: it takes the authority as a
// number and turns it into text. Member type, exclude flag and display order remain the fixed ones
// used for managers.
std::uint32_t AddProjectFolderMember(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID,
                                     const std::string& who, ULONG ulAuth, const std::string& name) {
  const std::string auth = std::to_string(ulAuth);
  return AddFolderMember(pConn, pszServerID, ulFolderID, who, auth.c_str(), name);
}

}  // namespace qzfolder

using namespace qzfolder;

// ---- 55916 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::AddProject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, char* pszProjectFile, const char* pszRoleMemberFile,
                                     const char* pszManagerFile) {
  try {
    // pszProjectFile carries the input path in and the result path out. The input is copied and
    // the buffer blanked before anything can fail, so an early return leaves an empty path and not
    // the client's own file name.
    std::string projectPath = pszProjectFile != nullptr ? pszProjectFile : "";
    if (pszProjectFile != nullptr) pszProjectFile[0] = '\0';
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    // Creation needs full access on the common folder kProjectAuthFolder, because the project has
    // no folder of its own yet to check against. Change and deletion check the project's folder
    // instead.
    if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, kProjectAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", static_cast<unsigned long>(kProjectAuthFolder),
           static_cast<int>(rc));
      return rc;
    }
    RowSet projects, roleMembers, managers;
    if ((rc = projects.Open(projectPath.c_str(), "fldrlist OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = roleMembers.Open(pszRoleMemberFile, "usrgrpprtcp OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = managers.Open(pszManagerFile, "fldrmanagerlist OpenRecordSet() = %d\n")) != 0) return rc;
    // This comes before GetNewID, so a request without rows uses up no numbers. The result path
    // stays empty in that case.
    if (projects.count + roleMembers.count + managers.count == 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "All RecordCount is 0, so return SUCCESS\n");
      return 0;
    }
    // The numbers are reserved in transactions of their own: they stay used
    // whatever happens to the command later.
    ULONG first = 0;
    if ((rc = GetNewID(db.get(), pszServerID, "FolderID", 3, &first, fDebug)) != 0) return rc;
    const ULONG project = first + 200;
    // Roles added to a project take their numbers from the "MemberID"
    // counter into the same ids: a block one of whose ids a member holds
    // already is passed over.
    ULONG firstRole = 0;
    // Each turn draws one block and leaves the loop with it if it is free. The limit is tested at
    // the top, so exactly kProjectRoleIDTries blocks are drawn before the command gives up.
    for (int tries = 0;; ++tries) {
      if (tries == kProjectRoleIDTries) {
        xERR(__FILE__, __LINE__, "No free block of project role ids (%d)\n", QZ_DB_INTEGRITY_VIOLATION);
        return QZ_DB_INTEGRITY_VIOLATION;
      }
      // A block is five consecutive numbers, firstRole to firstRole + 4. NamedProjectRoleID gives
      // the last four to the named roles.
      if ((rc = GetNewID(db.get(), pszServerID, "ProjectRoleID", 5, &firstRole, fDebug)) != 0) return rc;
      // The highest number of the block is tested, so that all of it fits: with firstRole = 500
      // the test is on 504. This is a final error and not a reason for another turn.
      if (firstRole + 4 > kMaxProjectRoleNumber) {
        xERR(__FILE__, __LINE__, "Project role number %lu does not fit a role id (%d)\n",
             static_cast<unsigned long>(firstRole + 4), QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      // Starts as true, so a block counts as free only when the query has said so.
      bool inUse = true;
      if ((rc = ProjectRoleIDsInUse(db.get(), firstRole, firstRole + 4, &inUse)) != 0) return rc;
      if (!inUse) break;
      // Logged as an error, but the loop goes on; the command fails only when the tries run out.
      xERR(__FILE__, __LINE__, "Project role numbers %lu to %lu are held already: the next block\n",
           static_cast<unsigned long>(firstRole), static_cast<unsigned long>(firstRole + 4));
    }
    ULONG added = 0;
    std::string name;
    ULONG parent = 0;
    // Ids sent by the client are overwritten with the reserved number in both id columns. The name
    // and parent are kept for the two duplicate checks further down; with several added rows they
    // would be those of the last one, which the count test below rules out.
    rc = EachRow(projects, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
      if (st != qgEditAdd) return 0;
      ++added;
      const std::string id = std::to_string(project);
      std::uint32_t r = PutText(rs, "fldrid", id);
      if (r == 0) r = PutText(rs, "prjid", id);
      // A project is a folder of type 'J'.
      if (r == 0 && HasCol(rs, "type")) r = PutText(rs, "type", "J");
      name = Col(rs, "name");
      parent = NumCol(rs, "parentfldrid");
      return r;
    });
    if (rc != 0) return rc;
    // Exactly one added row is required, so role members or managers sent without a new project
    // are refused here. It also means that projects.rs is set when it is used for the insert.
    if (added != 1) {
      xERR(__FILE__, __LINE__, "Add-Count is not 1, but %lu (%d)\n", static_cast<unsigned long>(added),
           QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    // Run outside the transaction, this first check refuses a taken name before the other rows are
    // prepared. It does not settle the matter, which is why it is repeated after Begin.
    rc = CheckDuplicatedFolderName(db.get(), pszServerID, qgEditAdd, 'J', project, parent, name.c_str());
    // The shared folder check speaks of folder names; its code is changed to the project one, so
    // that the client learns that it is the project's name that is taken.
    if (rc == QZ_DUPLICATED_FOLDER_NAME) {
      xERR(__FILE__, __LINE__, "%s is duplicated folder name\n", name.c_str());
      return QZ_DUPLICATED_PROJECT_NAME;
    }
    if (rc != 0) return rc;
    // Role members are optional, but once there are rows both columns must exist: the name is
    // looked up and the id is written.
    if (roleMembers.Rows()) {
      if (!HasCol(*roleMembers.rs, "usrgrpname") || !HasCol(*roleMembers.rs, "usrgrpid")) {
        xERR(__FILE__, __LINE__, "'usrgrpid' or 'usrgrpname' field does not exist = %d\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      // The client cannot know the new role ids, so it sends role names and each row gets its id
      // here, whatever its mark. With firstRole = 100, a row named as kProjectRoleNames[2] gets
      // the id of role number 103. One unknown name refuses the whole command.
      rc = EachRow(roleMembers, [&](CDRecordSet& rs, QgEditModeEnum) -> std::uint32_t {
        const std::string role = Col(rs, "usrgrpname");
        const std::string id = NamedProjectRoleID(firstRole, role);
        if (id.empty()) {
          xERR(__FILE__, __LINE__, "Project Group Name(%s) is invalid. ['%s', '%s', '%s', '%s'] (%d)\n", role.c_str(),
               kProjectRoleNames[0], kProjectRoleNames[1], kProjectRoleNames[2], kProjectRoleNames[3],
               QZ_INVALID_VALUE);
          return QZ_INVALID_VALUE;
        }
        std::uint32_t r = PutText(rs, "usrgrpid", id);
        // The name has served its purpose as the lookup key. Clearing its dirty mark keeps it from
        // counting as a changed column when the row is written.
        if (CDField* f = rs.GetFields()->GetItem("usrgrpname")) f->SetDirty(0);
        return r;
      });
      if (rc != 0) return rc;
    }
    // Manager rows also arrive without a usable project id, so the reserved one is put into each
    // of them before UpdateProjectProc sees the set.
    rc = EachRow(managers, [&](CDRecordSet& rs, QgEditModeEnum) { return PutText(rs, "fldrid", std::to_string(project)); });
    if (rc != 0) return rc;
    const std::string now = UTCNow();

    if ((rc = db.Begin()) != 0) return rc;
    // Checked again under the lock of the folder names: another project of
    // the name may have committed since the check above.
    rc = CheckDuplicatedFolderName(db.get(), pszServerID, qgEditAdd, 'J', project, parent, name.c_str());
    if (rc == QZ_DUPLICATED_FOLDER_NAME) {
      xERR(__FILE__, __LINE__, "%s is duplicated folder name\n", name.c_str());
      return QZ_DUPLICATED_PROJECT_NAME;
    }
    if (rc != 0) return rc;
    // The set was opened from a file, so it is given the session's connection before its batch can
    // be written inside the transaction.
    projects.rs->PutRefActiveConnection(db.get());
    unsigned long n = 0;
    rc = projects.rs->UpdateBatch(qgAffectInsert, "fldrlist", &n, 0);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(qgAffectInsert, fldrlist) err. (%d)\n",
                      static_cast<int>(rc));
    // From here on each step runs only while rc is 0. The first error therefore passes through the
    // rest of the chain unchanged and reaches the rollback below.
    if (rc == 0) rc = SetDirtyParentFolder(db.get(), nullptr);
    if (rc == 0) {
      CDCommand cmd;
      // These locals share the scope of the command, so role, which is passed by address, is still
      // there when RunProc executes. The procedure gets the first number of the role block, not
      // the four named roles.
      const std::int32_t prj = static_cast<std::int32_t>(project);
      const std::int32_t role = static_cast<std::int32_t>(firstRole);
      cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgVarChar, qgParamInput, 10, pszServerID));
      cmd.Parameters->Append(CreateIDParameter(cmd, "i_projectid", static_cast<std::uint32_t>(prj)));
      cmd.Parameters->Append(cmd.CreateParameter("i_projectroleid", qgInteger, qgParamInput, 10, &role));
      cmd.Parameters->Append(cmd.CreateParameter("i_creatorid", qgVarChar, qgParamInput, 10, pszUserID));
      cmd.Parameters->Append(cmd.CreateParameter("i_creationdtime", qgVarChar, qgParamInput, 19, now.c_str()));
      rc = RunProc(db.get(), "sp_init_project", cmd);
    }
    // Follows sp_init_project, which is handed the new project and role numbers that the role
    // member and manager rows refer to.
    if (rc == 0) rc = UpdateProjectProc(db.get(), roleMembers.rs.get(), managers.rs.get(), fDebug);
    if (rc == 0) {
      // Besides its manager row, each manager gets a member row in the project's folder. Both are
      // in the same transaction, so neither can be stored without the other.
      rc = EachRow(managers, [&](CDRecordSet& rs, QgEditModeEnum) -> std::uint32_t {
        return AddFolderMember(db.get(), pszServerID, project, Col(rs, "managerid"), kManagerAuth, Col(rs, "name"));
      });
    }
    if (rc == 0) rc = CheckPublishAuthGroupMember(db.get(), pszServerID, project, nullptr, nullptr, fDebug);
    if (rc == 0) rc = db.Commit();
    // A failed commit ends up here as well as a failed step.
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    // Done after the commit, so that a command that was rolled back leaves the folder version
    // alone.
    SetFolderVersion();
    char condition[64];
    // Selects just the new project; number 1200 gives " and a.prjid = 1200". The text needs at
    // most 36 bytes even with a 20-digit number, so it fits the buffer.
    std::snprintf(condition, sizeof condition, " and a.prjid = %lu", static_cast<unsigned long>(project));
    rc = GetProject(pszSessionKey, pszServerID, pszClientIP, pszUserID, 1161, condition, "", kRSFileXML, "QZFolders",
                    pszProjectFile);
    // The project is already committed at this point. An error here means that the answer could
    // not be built, not that the creation was undone.
    if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::GetProject() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55918 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::ModifyProject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, const char* pszProjectFile,
                                        const char* pszManagerFile) {
  // There are two ways through: with one updated project row the authority is checked once and
  // every manager row must belong to that project; without one, the projects named by the changed
  // manager rows are checked themselves. Both ways then write the manager rows and the matching
  // folder members.
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    RowSet projects, managers;
    if ((rc = projects.Open(pszProjectFile, "fldrlist OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = managers.Open(pszManagerFile, "fldrmanagerlist OpenRecordSet() = %d\n")) != 0) return rc;
    if (projects.count + managers.count == 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "All RecordCount is 0, so return SUCCESS\n");
      return 0;
    }
    // The checks run inside the transaction that writes: the name check
    // holds the lock of the folder names until it ends.
    if ((rc = db.Begin()) != 0) return rc;
    ULONG updated = 0;
    ULONG project = 0;
    // Rows with another mark are passed over. An updated row must have a free name, and its
    // project must be checked out by the user who sends the change.
    rc = EachRow(projects, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
      if (st != qgEditUpdate) return 0;
      ++updated;
      project = NumCol(rs, "fldrid");
      const std::string name = Col(rs, "name");
      std::uint32_t r = CheckDuplicatedFolderName(db.get(), pszServerID, qgEditUpdate, 'J', project,
                                                  NumCol(rs, "parentfldrid"), name.c_str());
      if (r != 0) {
        xERR(__FILE__, __LINE__, "CheckDuplicatedFolderName is err (%d)\n", static_cast<int>(r));
        return r == QZ_DUPLICATED_FOLDER_NAME ? QZ_DUPLICATED_PROJECT_NAME : r;
      }
      // Starts empty, so the comparison below succeeds only if the lookup has written exactly this
      // user's id (for a user id that is not empty).
      char holder[kIdWidth] = "";
      r = GetCheckedOutUserIDByNodeID(db.get(), pszServerID, 'P', std::to_string(project).c_str(), holder);
      if (r != 0) return r;
      if (std::strcmp(holder, pszUserID) != 0) {
        xERR(__FILE__, __LINE__, "You are not checked this Project out.\n");
        return QZ_NOT_CHECKOUT_USER;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // project holds only the last updated row, so the authority check below would cover just one
    // of several projects.
    if (updated > 1) {
      xERR(__FILE__, __LINE__, "Project-Modify-Count is greater than 1 =>[%lu] (%d)\n",
           static_cast<unsigned long>(updated), QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if (updated == 1) {
      if ((rc = CheckFolderManagerAuth(db.get(), pszServerID, pszUserID, project, AUTHID_FOLDER_PROJECT_MANAGE)) != 0) {
        return rc;
      }
      rc = EachRow(managers, [&](CDRecordSet& rs, QgEditModeEnum) -> std::uint32_t {
        // Unmarked rows are compared too. The authority was checked for this one project only:
        // with project 1200, a manager row for 1300 is refused.
        if (NumCol(rs, "fldrid") == project) return 0;
        xERR(__FILE__, __LINE__, "fldrmanagerlist's project-id(%lu) is not equal to (%d).\n",
             static_cast<unsigned long>(NumCol(rs, "fldrid")), static_cast<int>(project));
        return QZ_INVALID_VALUE;
      });
      if (rc != 0) return rc;
    } else {
      // A change of managers only: each changed row on its own project.
      bool checked = false;
      // Neighbouring rows of one project share a single check: projects 7, 7, 9, 7 lead to checks
      // of 7, 9 and 7 again. The checked flag is needed because last starts at 0, and a first row
      // with project 0 would otherwise be skipped.
      ULONG last = 0;
      rc = EachRow(managers, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditUpdate && st != qgEditAdd && st != qgEditDelete) return 0;
        const ULONG folder = NumCol(rs, "fldrid");
        if (checked && folder == last) return 0;
        checked = true;
        last = folder;
        return CheckFolderManagerAuth(db.get(), pszServerID, pszUserID, folder, AUTHID_FOLDER_PROJECT_MANAGE);
      });
      if (rc != 0) return rc;
    }
    // The folder-member rows of added and removed managers.
    std::unique_ptr<CDRecordSet> members;
    // Counts the added and removed managers. It stays 0 when managers were merely updated, and the
    // member batch is then left out.
    ULONG memberRows = 0;
    if (managers.Rows()) {
      char blank[kPathWidth] = "";
      GetBlankRSFileName("fldrmemberlist", blank);
      members = std::make_unique<CDRecordSet>();
      if ((rc = members->Open(blank)) != 0) {
        xERR(__FILE__, __LINE__, "cDRecordSetFldrMemberList.Open(%s) %d\n", blank, static_cast<int>(rc));
        return rc;
      }
      // Rows marked deleted stay visible, so that they are counted and written.
      members->SetNavigateMode(0);
      rc = EachRow(managers, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
        // An updated manager row leaves the folder membership as it is.
        if (st != qgEditAdd && st != qgEditDelete) return 0;
        ++memberRows;
        std::uint32_t r = members->AddNew();
        const std::pair<const char*, std::string> cols[] = {
            {"svrid", pszServerID}, {"fldrid", Col(rs, "fldrid")}, {"memberid", Col(rs, "managerid")},
            {"type", "A"}, {"excludeflag", "F"}, {"disporder", kManagerDispOrder}, {"auth", kManagerAuth}};
        // The key of a removed row is written as stored values, not changes.
        for (const auto& c : cols) {
          // After a failed column the remaining ones are skipped and r keeps the first error.
          if (r == 0) r = PutText(*members, c.first, c.second, st == qgEditAdd ? 1 : 0);
        }
        if (r != 0) return r;
        if (st == qgEditAdd) {
          const std::string name = Col(rs, "name");
          // Only an added row needs a name; a removed one is written with the other columns alone.
          r = PutText(*members, "name", name.empty() ? kDefaultManagerName : name);
          if (r == 0) r = members->SetCurrentStatus(qgEditAddAll);
        } else {
          // The row was made by AddNew although it stands for one already stored. It is set to
          // qgEditNone first and marked deleted afterwards, so that it goes into the batch as a
          // removal and not as a new row.
          r = members->SetCurrentStatus(qgEditNone);
          if (r == 0) r = members->SetCurrentStatus(qgEditDelete);
        }
        return r;
      });
      if (rc != 0) return rc;
    }
    // The null argument is the role member set, which this command does not take. Project and
    // manager rows are written before the folder members, which follow only if this succeeds.
    rc = UpdateProjectProc(db.get(), projects.rs.get(), nullptr, managers.rs.get(), fDebug);
    if (rc == 0 && memberRows > 0) {
      members->PutRefActiveConnection(db.get());
      unsigned long n = 0;
      rc = members->UpdateBatch(qgAffectAll, "fldrmemberlist", &n, 0);
      if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(qgAffectAll, fldrmemberlist) err. (%d)\n",
                        static_cast<int>(rc));
    } else if (rc == 0 && fDebug != 0) {
      xDBG(1, __FILE__, __LINE__, "cDRecordSetFldrMemberList has 0 record. \n");
    }
    // Called with success and failure alike, with rc telling which of them ends the transaction.
    return FinishFolderChange(db, rc);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55920 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::DeleteProject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, const char* pszProjectFile) {
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    RowSet projects;
    if ((rc = projects.Open(pszProjectFile, "fldrlist OpenRecordSet() = %d\n")) != 0) return rc;
    if (projects.count == 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "All RecordCount is 0, so return SUCCESS\n");
      return 0;
    }
    // Only rows marked deleted count. Everything from here to the authority check happens before
    // the transaction begins, so a refused request has written nothing.
    ULONG deleted = 0;
    ULONG project = 0;
    EachRow(projects, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
      if (st == qgEditDelete) {
        ++deleted;
        project = NumCol(rs, "fldrid");
      }
      return 0;
    });
    if (deleted > 1) {
      xERR(__FILE__, __LINE__, "Project-Delete-Count is greater than 1 =>[%lu] (%d)\n",
           static_cast<unsigned long>(deleted), QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    // Rows without a deletion mark are not an error: there is nothing to do, and the client gets
    // success.
    if (deleted == 0) return 0;
    if ((rc = CheckFolderManagerAuth(db.get(), pszServerID, pszUserID, project, AUTHID_FOLDER_PROJECT_MANAGE)) != 0) {
      return rc;
    }
    FileList files;
    if ((rc = db.Begin()) != 0) return rc;
    const std::string id = std::to_string(project);
    // The definitions, then the applications of the project; an origin
    // named by consecutive rows is released once.
    struct Kind {
      const QZQueryID& query;
      const char* idCol;
      const char* orgCol;
      // Chooses the delete function and the type letters. The letters are not the same for both
      // calls: definitions use 'D' twice, while applications use 'T' for ClearProjectFolderID and
      // 'A' for the publication state.
      bool def;
    };
    const Kind kinds[] = {{qzq::QUERY_GET_PROC_DEFS_IN_PROJECT, "procdefid", "orgprocdefid", true},
                          {qzq::QUERY_GET_APP_DEFS_IN_PROJECT, "appid", "orgappid", false}};
    for (const Kind& k : kinds) {
      // A break inside the row loop leaves only that loop, so this test keeps the second kind from
      // starting after a failure in the first.
      if (rc != 0) break;
      std::unique_ptr<CDRecordSet> rs;
      rc = RunCatalogueQuery(db.get(), k.query, {pszServerID, pszServerID, id.c_str()}, &rs);
      if (rc != 0) break;
      // A query that succeeds without a record set counts as a failure, unlike an empty set, which
      // simply moves on to the next kind.
      if (!rs) {
        xERR(__FILE__, __LINE__, "RecordSet is NULL\n");
        rc = QZ_INVALID_VALUE;
        break;
      }
      if (rs->GetRecordCount() == 0) continue;
      ULONG prevOrigin = 0;
      bool first = true;
      // rc is part of the condition because a failure of the last step in the body has no break of
      // its own and ends the loop here.
      for (std::uint32_t m = rs->MoveFirst(); rc == 0 && m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
        const ULONG obj = NumCol(*rs, k.idCol);
        const ULONG origin = NumCol(*rs, k.orgCol);
        // Each row's object is deleted before the origin is looked at, so repeated origins skip
        // only the release. Rows 11 and 12 of origin 10, followed by 15 of origin 14, give three
        // deletions and one release each for 10 and 14.
        rc = k.def ? DeleteSingleProcDef(db.get(), pszServerID, obj, 0, &files.p, &files.n)
                   : DeleteSingleAppDef(db.get(), pszServerID, obj, &files.p, &files.n);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, k.def ? "DeleteSingleProcDef(%lu), Err(%lu).\n" : "DeleteSingleAppDef(%lu), Err(%lu).\n",
               static_cast<unsigned long>(obj), static_cast<unsigned long>(rc));
          break;
        }
        // Only the previous row is remembered, so an origin that returns after another one is
        // released again. The first flag keeps an initial origin of 0 from being taken as already
        // handled.
        if (!first && origin == prevOrigin) continue;
        first = false;
        prevOrigin = origin;
        rc = ClearProjectFolderID(db.get(), pszServerID, origin, k.def ? 'D' : 'T');
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "ClearProjectFolderID(%lu), Err(%lu).\n", static_cast<unsigned long>(origin),
               static_cast<unsigned long>(rc));
          break;
        }
        rc = UpdateProcDefPublicationStateEditable(db.get(), pszServerID, origin, k.def ? 'D' : 'A', 'P');
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "UpdateProcDefPublicationStateEditable(%lu), Err(%lu).\n",
               static_cast<unsigned long>(origin), static_cast<unsigned long>(rc));
        }
      }
    }
    // The project itself goes last, after its definitions and applications have been dealt with.
    if (rc == 0) {
      CDCommand cmd;
      const std::int32_t prj = static_cast<std::int32_t>(project);
      cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgVarChar, qgParamInput, 10, pszServerID));
      cmd.Parameters->Append(CreateIDParameter(cmd, "i_projectid", static_cast<std::uint32_t>(prj)));
      rc = RunProc(db.get(), "sp_delete_project", cmd);
    }
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
      // Nothing was deleted: every stored file stays.
      db.Rollback();
      return rc;
    }
    SetFolderVersion();
    // Comes after the commit and cannot change the result: the command answers 0 even if a file
    // could not be removed.
    files.RemoveAll(fDebug);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- handlers -------------------------------------------------------------------------------

namespace {

// The file flags of the request, then the files they announce, each into
// a temporary file of the request.
std::uint32_t ReadFlagsAndFiles(CFldrRequest& r, int n, const char* const* names, char (*paths)[kPathWidth]) {
  // Has room for four flags, so n must not exceed 4, and paths needs at least n entries.
  ULONG flags[4] = {0, 0, 0, 0};
  std::uint32_t rc = 0;
  for (int i = 0; i < n && rc == 0; ++i) rc = r.Num(names[i], &flags[i]);
  // A second pass, because all flags are read before the first file. With flags 1, 0, 1 the first
  // and third paths are filled and the second stays empty, which the commands treat as a set that
  // was not sent. The first error stops both passes.
  for (int i = 0; i < n && rc == 0; ++i) {
    if (flags[i] != 0) rc = r.RecvTmp('O', paths[i]);
  }
  return rc;
}

}  // namespace

std::uint32_t svrAddProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  // Shared by both lambdas: the first fills the paths and the second hands them to the command.
  // They start empty so that a file not announced is seen as absent.
  char paths[3][kPathWidth] = {"", "", ""};
  // The order ties everything together: the index of a flag is the index of its path, and the
  // paths go to AddProject in the same order.
  static const char* const kNames[3] = {"ProjectFlag", "RoleMemberFlag", "ManagerFlag"};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrAddProject", "NRAddProject",
      [&](CFldrRequest& r) { return ReadFlagsAndFiles(r, 3, kNames, paths); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.AddProject(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0], paths[1],
                                              paths[2]);
        // By now paths[0] holds the result path, not the input. It is passed to Track before rc is
        // tested, so a result file is covered even when the command failed after naming it.
        r.Track(paths[0]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::AddProject()");
        // Answer takes a string, so the single letter for the result file is given a terminator.
        const char proto[2] = {FileLetter(paths[0]), '\0'};
        return r.Answer(0, proto, nullptr, {{'C', paths[0]}});
      });
}

std::uint32_t svrModifyProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char paths[2][kPathWidth] = {"", ""};
  // The second file is the manager list here; role members are not part of this command.
  static const char* const kNames[2] = {"ProjectFlag", "ManagerFlag"};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrModifyProject", "NRModifyProject",
      [&](CFldrRequest& r) { return ReadFlagsAndFiles(r, 2, kNames, paths); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.ModifyProject(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0], paths[1]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::ModifyProject()");
        // A change returns no record set, so the answer consists of the result code alone.
        return r.Answer(0, "");
      });
}

std::uint32_t svrDeleteProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  // An array of one path, because ReadFlagsAndFiles takes a pointer to rows of kPathWidth
  // characters.
  char paths[1][kPathWidth] = {""};
  static const char* const kNames[1] = {"ProjectFlag"};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrDeleteProject", "NRDeleteProject",
      [&](CFldrRequest& r) { return ReadFlagsAndFiles(r, 1, kNames, paths); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.DeleteProject(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::DeleteProject()");
        return r.Answer(0, "");
      });
}
