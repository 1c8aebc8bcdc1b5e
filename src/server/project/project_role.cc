// Project roles (55922-55928): the roles of projects listed for members who
// may view their projects, added with their participants, folder
// memberships and manager rows by a project manager, changed under the
// role's check-out ('U') and deleted all or none; the role routines of the
// project family.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/project/project.h"
#include "server/project/project_commands.h"
#include "server/query/folder_auth.h"
#include "server/query/generate_sql.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// The role statement's condition width.
constexpr std::size_t kRoleConditionWidth = 4097;

// Writes the value as a change, which is what makes the batch update store it. A column missing
// from the client's record set ends in QZ_INVALID_VALUE, so callers can stop before anything
// reaches the database.
std::uint32_t PutText(CDRecordSet& rs, const char* name, const std::string& v) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "Field '%s' does not exist = %d\n", name, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return f->PutValue(v.c_str(), 1);
}

// Sends one of the request's record sets to its table. A set without rows counts as success,
// because the client may leave files out; szSkip is then only a debug line. The connection is
// attached here, just before the batch, so the rows are written in whatever transaction the caller
// has open on pConn.
std::uint32_t Write(CDConnection* pConn, RowSet& s, const char* szTable, const char* szSkip, int nDebug) {
  if (!s.Rows()) {
    if (nDebug != 0) xDBG(1, __FILE__, __LINE__, "%s", szSkip);
    return 0;
  }
  s.rs->PutRefActiveConnection(pConn);
  unsigned long n = 0;
  const std::uint32_t rc = s.rs->UpdateBatch(qgAffectAll, szTable, &n, 0);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(qgAffectAll, %s) err. (%d)\n", szTable,
                    static_cast<int>(rc));
  return rc;
}

// The role statement (1171) with the condition, its values to bind.
std::uint32_t RoleStatement(CDConnection* pConn, const char* pszServerID, const char* pszCondition, std::string* pStmt,
                            std::string* pValues) {
  // The two values are joined with the byte 0x0b, the separator GenerateSQL receives them with:
  // server "S1" and an empty condition become "S1" followed by 0x0b, length 3. Both null pointers
  // count as empty text, so the separator is there in any case.
  const std::string values =
      std::string(pszServerID != nullptr ? pszServerID : "") + '\x0b' + (pszCondition != nullptr ? pszCondition : "");
  ULONG paramLen = static_cast<ULONG>(values.size());
  HeapText param, stmt;
  param.p = static_cast<char*>(VyMalloc(paramLen + 1));
  if (param.p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(param.p, values.data(), values.size());
  ULONG stmtLen = 0;
  // Both the parameter pointer and its length are passed by address, so what comes back may differ
  // from what went in. The values to bind must therefore be taken from param after the call, not
  // from the string built above.
  const std::uint32_t rc = GenerateSQL(pConn, nullptr, 0, 1171, &param.p, &paramLen, &stmt.p, &stmtLen);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GenerateSQL(1171) = %d\n", static_cast<int>(rc));
    return rc;
  }
  pStmt->assign(stmt.p != nullptr ? stmt.p : "", stmtLen);
  pValues->assign(param.p != nullptr ? param.p : "", paramLen);
  return 0;
}

// Picks the ExecuteEx overload by whether there are values to bind. The statement and values are
// copied first because the call takes writable buffers and the arguments are const. The raw record
// set is handed to the caller's pointer before the result is tested, so it is owned even when the
// call fails.
std::uint32_t Execute(CDConnection* pConn, const std::string& stmt, const std::string& values,
                      std::unique_ptr<CDRecordSet>* pRS) {
  ULONG affected = 0;
  CDRecordSet* raw = nullptr;
  std::string s = stmt, v = values;
  const std::uint32_t rc =
      v.empty() ? pConn->ExecuteEx(s.data(), static_cast<ULONG>(s.size()), &affected, &raw, false, false)
                : pConn->ExecuteEx(s.data(), static_cast<ULONG>(s.size()), v.data(), static_cast<ULONG>(v.size()),
                                   &affected, &raw, false, false);
  pRS->reset(raw);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::ExecuteEx() = %d\n", static_cast<int>(rc));
  return rc;
}

// The one permission test for changing roles: adding, modifying and deleting all come through here
// with the project id, so the required right is set in a single place. The log line names the
// project, which helps when a request touches several.
std::uint32_t ManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulProject) {
  const std::uint32_t rc = CheckFolderManagerAuth(pConn, pszServerID, pszUserID, ulProject, AUTHID_FOLDER_PROJECT_MANAGE);
  if (rc != 0) xERR(__FILE__, __LINE__, "ProjectID[%lu]-CheckUserAuth() = %d\n", static_cast<unsigned long>(ulProject),
                    static_cast<int>(rc));
  return rc;
}

}  // namespace

// Tests a range of role numbers by converting both ends to role ids and counting within the
// catalogue query; a single number is passed as both ends. The answer starts as true, so a failing
// path reads as taken and a caller that overlooks the error still won't hand out the id.
std::uint32_t ProjectRoleIDsInUse(CDConnection* pConn, ULONG ulFirst, ULONG ulLast, bool* pbInUse) {
  *pbInUse = true;
  char first[kIdWidth] = "", last[kIdWidth] = "";
  std::uint32_t rc = GetProjectRoleIDFromNumber(ulFirst, first);
  if (rc == 0) rc = GetProjectRoleIDFromNumber(ulLast, last);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  if ((rc = RunCatalogueQuery(pConn, qzq::QUERY_COUNT_PROJECT_ROLE_IDS_IN_USE, {first, last}, &rs)) != 0) return rc;
  // A count query has to give exactly one row. Anything else is an error rather than a zero count,
  // since zero would mean the ids are free.
  if (!rs || rs->GetRecordCount() != 1) {
    xERR(__FILE__, __LINE__, "RecordSet of the role ids in use is not one row (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  rs->MoveFirst();
  *pbInUse = std::strtoll(Col(*rs, "cnt").c_str(), nullptr, 10) != 0;
  return 0;
}

// Draws numbers from the "MemberID" counter until one gives an id nobody holds. If 41 is taken and
// the next draw gives 42, which is free, the id is made from 42. The output stays empty until
// then, and the loop gives up after kProjectRoleIDTries draws with QZ_DB_INTEGRITY_VIOLATION, so
// it can't spin on a block of used numbers.
std::uint32_t GenerateProjectRoleNewID(CDConnection* pConn, const char* pszServerID, char* pszRoleID, int nDebug) {
  pszRoleID[0] = '\0';
  // A project's named roles take their numbers from another counter into
  // the same ids: a number whose id a member holds already is passed over.
  for (int tries = 0; tries < kProjectRoleIDTries; ++tries) {
    ULONG number = 0;
    std::uint32_t rc = GetNewID(pConn, pszServerID, "MemberID", 1, &number, nDebug);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetNewID() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    bool inUse = true;
    // A failed lookup ends the search at once; only a definite "in use" leads to another draw.
    if ((rc = ProjectRoleIDsInUse(pConn, number, number, &inUse)) != 0) return rc;
    if (!inUse) return GetProjectRoleIDFromNumber(number, pszRoleID);
    xERR(__FILE__, __LINE__, "Project role number %lu is held already: the next one\n",
         static_cast<unsigned long>(number));
  }
  xERR(__FILE__, __LINE__, "No free project role id (%d)\n", QZ_DB_INTEGRITY_VIOLATION);
  return QZ_DB_INTEGRITY_VIOLATION;
}

// Takes the name lock of the project before counting, so the order must stay: a count made before
// the lock could be outdated by the time it is acted on. Callers that go on to write should call
// this inside their transaction, as both AddProjectRole and ModifyProjectRole do. A null name is
// compared as empty text.
std::uint32_t CheckDuplicateProjectRoleName(CDConnection* pConn, ULONG ulProjectID, const char* pszRoleID,
                                            const char* pszName) {
  const std::string project = std::to_string(ulProjectID);
  std::uint32_t rc = LockNameScope(pConn, NameRule::kProjectRole, project);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(pConn, qzq::QUERY_COUNT_PROJECT_ROLE_NAME,
                                       {project.c_str(), pszRoleID, pszName != nullptr ? pszName : ""}, &rs);
  if (rc != 0) return rc;
  if ((rc = ExactlyOneRow(rs.get())) != 0) return rc;
  if (std::strtoll(Col(*rs, "cnt").c_str(), nullptr, 10) != 0) {
    xERR(__FILE__, __LINE__, "ProjectRole Name is duplicated. (%d)\n", QZ_ERROR_DUPLICATED_GROUP_NAME);
    return QZ_ERROR_DUPLICATED_GROUP_NAME;
  }
  return 0;
}

// Resolves the project from the database rather than from the client, which is why modify and
// delete base their permission check on it. The output is zeroed first, so 0 remains on failure.
std::uint32_t GetProjectIDFromProjectRole(CDConnection* pConn, const char* pszServerID, const char* pszRoleID,
                                          ULONG* pulProjectID) {
  *pulProjectID = 0;
  std::string stmt, values;
  std::uint32_t rc = RoleStatement(pConn, pszServerID, "", &stmt, &values);
  if (rc != 0) return rc;
  // The role id is bound after the statement's own values.
  stmt = "select r.deptid from (" + stmt + ") r where r.memberid = %s";
  values += '\x0b';
  values += pszRoleID != nullptr ? pszRoleID : "";
  std::unique_ptr<CDRecordSet> rs;
  if ((rc = Execute(pConn, stmt, values, &rs)) != 0) return rc;
  if ((rc = ExactlyOneRow(rs.get())) != 0) return rc;
  *pulProjectID = static_cast<ULONG>(std::strtoul(Col(*rs, "deptid").c_str(), nullptr, 10));
  return 0;
}

}  // namespace qzfolder

using namespace qzfolder;

// ---- 55922 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::GetProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulQueryID, const char* pszCondition,
                                         ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile) {
  // Cleared before the first check, so that a caller finds an empty path whenever no file was
  // produced.
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "QueryID -> %lu\n", static_cast<unsigned long>(ulQueryID));
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    std::string stmt, values;
    // The condition narrows which roles are read, but it gives no permission: the rows that come
    // back are checked project by project below, before any of them is written to the file.
    if ((rc = RoleStatement(db.get(), pszServerID, pszCondition, &stmt, &values)) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = Execute(db.get(), stmt, values, &rs)) != 0) return rc;
    if (!rs) {
      xERR(__FILE__, __LINE__, "RecordSet is NULL = %d\n", QZ_INVALID_HANDLE);
      return QZ_INVALID_HANDLE;
    }
    // The view bit on the project of every role listed, each project once.
    std::set<std::string> seen;
    if (rs->GetRecordCount() > 0) {
      for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
        const std::string project = Col(*rs, "deptid");
        // A role without a project can't be checked for the view right, so the listing is refused
        // instead of passing the row through.
        if (project.empty()) {
          xERR(__FILE__, __LINE__, "ProjectID of ProjectRole-[%s] is NULL. err.(%d)\n", Col(*rs, "memberid").c_str(),
               QZ_INVALID_VALUE);
          return QZ_INVALID_VALUE;
        }
        // A list of 200 roles in 3 projects costs 3 permission checks, because a project already
        // in the set is skipped. It can be skipped without another look: a project that failed its
        // check has already ended the call.
        if (!seen.insert(project).second) continue;
        rc = CheckUserAuth(db.get(), pszServerID, pszUserID, static_cast<ULONG>(std::strtoul(project.c_str(), nullptr, 10)),
                           AUTHID_FOLDER_VIEW, 0);
        // One project the user may not view refuses the whole list; rows are not filtered out. To
        // see a part of it, the client has to ask with a narrower condition.
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "Project-[%s], CheckUserAuth() = %d\n", project.c_str(), static_cast<int>(rc));
          return rc;
        }
      }
      // The check has run the cursor to the end, so it is put back on the first row before saving.
      rs->MoveFirst();
    }
    rc = ulRSFileType == kRSFileXML ? rs->SaveXML(pszRSInfo != nullptr ? pszRSInfo : "", pszRSFile, 0)
                                    : rs->Save(pszRSFile);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::Save() = %d\n", static_cast<int>(rc));
      // A failed save may have left a name in the buffer; emptying it keeps the handler from
      // announcing a file that isn't complete.
      pszRSFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55924 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::AddProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulProjectID, char* pszRoleFile,
                                         const char* pszPrtcpFile, const char* pszFolderMemberFile,
                                         const char* pszFolderManagerFile) {
  try {
    // pszRoleFile is input and output at once: it brings the path of the client's file and returns
    // the path of the reply. The input is copied and the buffer emptied at the start, so an early
    // return can't send the client's own file back as the answer.
    const std::string rolePath = pszRoleFile != nullptr ? pszRoleFile : "";
    if (pszRoleFile != nullptr) pszRoleFile[0] = '\0';
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = ManagerAuth(db.get(), pszServerID, pszUserID, ulProjectID)) != 0) return rc;
    RowSet roles, prtcps, members, managers;
    if ((rc = roles.Open(rolePath.c_str(), "member OpenRecordSet() = %d\n")) != 0) return rc;
    // The new id is put into the participant, member and manager rows alike, so a request with two
    // roles would leave no way to tell whose rows they are. Zero roles is refused by the same
    // test.
    if (roles.count != 1) {
      xERR(__FILE__, __LINE__, "ProjectRole-RecordCount is not 1(%d). error (%d)\n", static_cast<int>(roles.count),
           QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if ((rc = prtcps.Open(pszPrtcpFile, "usrgrpprtcp OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = members.Open(pszFolderMemberFile, "fldrmemberlist OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = managers.Open(pszFolderManagerFile, "fldrmanagerlist OpenRecordSet() = %d\n")) != 0) return rc;
    char role[kIdWidth] = "";
    // The number is drawn before the transaction begins. A later refusal, such as a duplicate
    // name, therefore leaves the role unadded but the number already drawn, and gaps in the ids
    // are to be expected.
    if ((rc = GenerateProjectRoleNewID(db.get(), pszServerID, role, fDebug)) != 0) return rc;
    const std::string now = UTCNow();
    CDRecordSet& rr = *roles.rs;
    rr.MoveFirstUsingSkipFlag(0);
    if (!HasCol(rr, "name")) {
      xERR(__FILE__, __LINE__, "Name no data. (%d)\n", QZ_ERROR_NO_DATA);
      return QZ_ERROR_NO_DATA;
    }
    // A new role is an added row: any other mark would store nothing.
    if (rr.GetCurrentStatus() != qgEditAdd) {
      xERR(__FILE__, __LINE__, "ProjectRole row is not an added row (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    const std::string name = Col(rr, "name");
    // An early check that refuses a taken name before the other rows are prepared. It doesn't
    // replace the one inside the transaction, which is the one that counts.
    if ((rc = CheckDuplicateProjectRoleName(db.get(), ulProjectID, role, name.c_str())) != 0) return rc;
    const std::string project = std::to_string(ulProjectID);
    // These columns are set by the server over whatever the client sent: the role gets the
    // generated id, belongs to the project whose manager right was checked, and has the calling
    // user as its manager. Taking one of them from the file would bypass that check.
    const std::pair<const char*, std::string> cols[] = {{"memberid", role}, {"deptid", project},
                                                        {"managerid", pszUserID}, {"passwddtime", now},
                                                        {"type", "A"}, {"svrid", pszServerID}};
    for (const auto& c : cols) {
      if ((rc = PutText(rr, c.first, c.second)) != 0) return rc;
    }
    // The client can't know the id yet, so it is filled into the dependent rows here. The group
    // name is marked as unchanged, which keeps it out of the values to be stored; a file without
    // that column is accepted.
    rc = EachRow(prtcps, [&](CDRecordSet& rs, QgEditModeEnum) -> std::uint32_t {
      const std::uint32_t r = PutText(rs, "usrgrpid", role);
      if (CDField* f = rs.GetFields()->GetItem("usrgrpname")) f->SetDirty(0);
      return r;
    });
    if (rc == 0) rc = EachRow(members, [&](CDRecordSet& rs, QgEditModeEnum) { return PutText(rs, "memberid", role); });
    if (rc == 0) rc = EachRow(managers, [&](CDRecordSet& rs, QgEditModeEnum) { return PutText(rs, "managerid", role); });
    if (rc != 0) return rc;

    // What can be refused without the database lock has been refused by now, so the transaction
    // spans only the second name check and the writes.
    if ((rc = db.Begin()) != 0) return rc;
    // Checked again under the project's name lock: another role of the
    // name may have committed since the check above.
    if ((rc = CheckDuplicateProjectRoleName(db.get(), ulProjectID, role, name.c_str())) != 0) return rc;
    // The role row goes first because the rows after it refer to its id. Each step runs only if
    // the one before succeeded, and a single failure leads to the rollback below, so a role never
    // stays behind without its memberships.
    rc = Write(db.get(), roles, "member", "ProjectRole skip\n", fDebug);
    // The role itself is made a member of the project folder with the view right. This happens
    // even when the client sent no folder member file, so a new role can at least see its own
    // project.
    if (rc == 0) rc = AddProjectFolderMember(db.get(), pszServerID, ulProjectID, role, AUTHID_FOLDER_VIEW, name);
    if (rc == 0) rc = Write(db.get(), prtcps, "usrgrpprtcp", "Prtcp skip\n", fDebug);
    if (rc == 0) rc = Write(db.get(), members, "fldrmemberlist", "FolderMember skip\n", fDebug);
    if (rc == 0) rc = Write(db.get(), managers, "fldrmanagerlist", "FolderManager skip\n", fDebug);
    // Comes after the participant and member rows because it works on the role's publication
    // rights, and on the same connection so that what it reads includes the rows just written.
    if (rc == 0) rc = CheckPublishAuthGroupMember(db.get(), pszServerID, ulProjectID, role, nullptr, fDebug);
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    // Raised only after the commit; done earlier, a rolled-back request would also announce a
    // change of the folders.
    SetFolderVersion();
    // The cursor goes back to the role row, which now carries the generated id and the columns set
    // above. Saving it is how the client learns the id of its new role.
    rr.MoveFirstUsingSkipFlag(0);
    rc = rr.SaveXML("QZAuthorityGroups", pszRoleFile, 0);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::SaveXML() = %d\n", static_cast<int>(rc));
      pszRoleFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55926 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::ModifyProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                            const char* pszServerID, const char* pszRoleFile, const char* pszPrtcpFile,
                                            const char* pszFolderMemberFile, const char* pszFolderManagerFile) {
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    char me[kIdWidth] = "";
    if ((rc = MyServerID(me, "GetMyServerInfo Error.(%d)\n")) != 0) return rc;
    RowSet roles, prtcps, members, managers;
    // The four files are opened before the transaction begins, so an unreadable file is refused
    // without holding any lock.
    if ((rc = roles.Open(pszRoleFile, "member OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = prtcps.Open(pszPrtcpFile, "usrgrpprtcp OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = members.Open(pszFolderMemberFile, "fldrmemberlist OpenRecordSet() = %d\n")) != 0) return rc;
    if ((rc = managers.Open(pszFolderManagerFile, "fldrmanagerlist OpenRecordSet() = %d\n")) != 0) return rc;
    // The checks run inside the transaction that writes: the name check
    // holds the project's name lock until it ends.
    if ((rc = db.Begin()) != 0) return rc;
    std::string role;
    ULONG project = 0;
    rc = EachRow(roles, [&](CDRecordSet& rs, QgEditModeEnum) -> std::uint32_t {
      role = Col(rs, "memberid");
      // The checks go from the role outwards: the user must hold the 'U' check-out of the role,
      // then the project is looked up from the stored role, and only then can the manager right be
      // tested on it. The lookup has to stay ahead of ManagerAuth, which needs its result.
      std::uint32_t r = IsCheckOutUser(db.get(), 'U', pszServerID, pszUserID, "NULL", role.c_str());
      if (r != 0) return r;
      if ((r = GetProjectIDFromProjectRole(db.get(), pszServerID, role.c_str(), &project)) != 0) return r;
      if ((r = ManagerAuth(db.get(), pszServerID, pszUserID, project)) != 0) return r;
      CDField* f = rs.GetFields()->GetItem("name");
      // An unchanged name isn't checked, so a request that only changes participants doesn't take
      // the project's name lock and doesn't hold up others who add or rename roles there.
      if (f != nullptr && f->IsDirty()) {
        r = CheckDuplicateProjectRoleName(db.get(), project, role.c_str(), Col(rs, "name").c_str());
      }
      return r;
    });
    if (rc != 0) return rc;
    // The id and project used from here on come from the role row. Without one, nothing would have
    // been checked for the dependent rows, so they are refused even if the user could have changed
    // that role.
    if (role.empty() && (prtcps.Rows() || members.Rows() || managers.Rows())) {
      xERR(__FILE__, __LINE__, "No ProjectRole row for the rows of the request (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // Requires the dependent rows to name the role that was checked above. If the role is "R1" and
    // a participant row says "R2", the request fails, because R2's check-out and project were
    // never tested. It only reads, so a mismatch in the last file still leaves the tables
    // untouched.
    auto sameRole = [&](RowSet& s, const char* col, const char* szErr) {
      return EachRow(s, [&](CDRecordSet& rs, QgEditModeEnum) -> std::uint32_t {
        const std::string id = Col(rs, col);
        if (id == role) return 0;
        xERR(__FILE__, __LINE__, szErr, id.c_str(), role.c_str());
        return QZ_INVALID_VALUE;
      });
    };
    if ((rc = sameRole(prtcps, "usrgrpid", "usrgrpprtcp's project-role-id(%s) is not equal to (%s).\n")) != 0) return rc;
    if ((rc = sameRole(members, "memberid", "fldrmemberlist's project-role-id(%s) is not equal to (%s).\n")) != 0) {
      return rc;
    }
    if ((rc = sameRole(managers, "managerid", "fldrmanagerlist's project-role-id(%s) is not equal to (%s).\n")) != 0) {
      return rc;
    }
    std::vector<std::string> removed;
    rc = EachRow(prtcps, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
      if (CDField* f = rs.GetFields()->GetItem("usrgrpname")) f->SetDirty(0);
      // Participants being removed are noted by name before the batch runs, since afterwards their
      // publication rights have to be looked at one by one. Only deleted rows are noted; those
      // added or changed are covered by the call for the whole role.
      if (st == qgEditDelete) removed.push_back(Col(rs, "prtcp"));
      return 0;
    });
    if (rc != 0) return rc;
    // A request without rows is a success with nothing to write, and leaves before the commit and
    // the new folder version.
    if (!roles.Rows() && !prtcps.Rows() && !members.Rows() && !managers.Rows()) return 0;
    rc = Write(db.get(), roles, "member", "ProjectRole table not updated, so skip\n", fDebug);
    if (rc == 0) rc = Write(db.get(), prtcps, "usrgrpprtcp", "ProjectRole participants not updated, so skip\n", fDebug);
    if (rc == 0) rc = Write(db.get(), members, "fldrmemberlist", "ProjectRole folder members not updated, so skip\n",
                            fDebug);
    if (rc == 0) rc = Write(db.get(), managers, "fldrmanagerlist",
                            "ProjectRole folder managers not updated, so skip\n", fDebug);
    // Publication rights depend on who is in the role and on its folder memberships, so this is
    // skipped when only the role's own row or its managers changed. The first call, with a null
    // participant, deals with the role as a whole; with two participants removed, two more calls
    // follow, and the first failure stops the loop and rolls everything back.
    if (rc == 0 && (prtcps.Rows() || members.Rows())) {
      rc = CheckPublishAuthGroupMember(db.get(), pszServerID, project, role.c_str(), nullptr, fDebug);
      for (std::size_t i = 0; rc == 0 && i < removed.size(); ++i) {
        rc = CheckPublishAuthGroupMember(db.get(), pszServerID, project, role.c_str(), removed[i].c_str(), fDebug);
        if (rc != 0) xERR(__FILE__, __LINE__, "CheckPublishAuthGroupMember('%s') = %d\n", removed[i].c_str(),
                          static_cast<int>(rc));
      }
    }
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    // A change of the role rows alone leaves the folder tree as it was.
    if (prtcps.Rows() || members.Rows() || managers.Rows()) SetFolderVersion();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55928 --------------------------------------------------------------------------------

std::uint32_t CQZSFolder::DeleteProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                            const char* pszServerID, const char* pszRoleFile) {
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    char me[kIdWidth] = "";
    if ((rc = MyServerID(me, "GetMyServerInfo Error.(%d)\n")) != 0) return rc;
    RowSet roles;
    if ((rc = roles.Open(pszRoleFile, "member OpenRecordSet() = %d\n")) != 0) return rc;
    // An empty list succeeds before a database session is opened.
    if (!roles.Rows()) return 0;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = db.Begin()) != 0) return rc;
    int deleted = 0;
    // The rows share one transaction and the first failure ends the walk. If the third of five
    // roles is refused, the two already deleted come back with the rollback.
    rc = EachRow(roles, [&](CDRecordSet& rs, QgEditModeEnum st) -> std::uint32_t {
      // Rows without the delete mark are passed over, so a client may send its whole list and mark
      // only the roles to go.
      if (st != qgEditDelete) return 0;
      const std::string role = Col(rs, "memberid");
      ULONG project = 0;
      // Has to run before the deletes: once the role's rows are gone, its project can't be found
      // any more. The right is tested for the role at hand, since the list may hold roles of
      // different projects.
      std::uint32_t r = GetProjectIDFromProjectRole(db.get(), pszServerID, role.c_str(), &project);
      if (r == 0) r = ManagerAuth(db.get(), pszServerID, pszUserID, project);
      // The role's own folder memberships, manager rows and check-outs go
      // with it; anything else that still names it makes the member
      // procedure refuse.
      if (r == 0) {
        // The role id is given three times because the statement has three places for it. It runs
        // before DeleteMember, which would otherwise meet the rows that still name the role.
        r = RunCatalogueQuery(db.get(), qzq::QUERY_DELETE_PROJECT_ROLE_ROWS, {role.c_str(), role.c_str(), role.c_str()},
                              nullptr);
      }
      if (r == 0) r = DeleteMember(db.get(), role.c_str(), '?');
      if (r == 0) {
        // The mark is cleared once the role is gone, so the row is no longer pending as a delete
        // in this record set.
        rs.CleanCurrentStatus();
        ++deleted;
      }
      return r;
    });
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    SetFolderVersion();
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "%d Group will be deleted\n", deleted);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- handlers -------------------------------------------------------------------------------

std::uint32_t svrGetProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  FilterItems q;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetProjectRole", "NRGetProjectRole",
      [&](CFldrRequest& r) { return q.Read(r); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // An empty filter is refused with QZ_NO_PARENT_QUERY rather than read as "all roles", so
        // listing needs at least some condition.
        if (q.filter.empty()) {
          xERR(__FILE__, __LINE__, "Filter is empty (%d)\n", QZ_NO_PARENT_QUERY);
          return r.Fail(QZ_NO_PARENT_QUERY, "");
        }
        char server[QZ_MF_ID_SIZE] = "";
        CopyField(server, sizeof server, pszServerID);
        char condition[kRoleConditionWidth] = "";
        ULONG query = 0;
        // Translates the client's filter into the query id and the condition text, which
        // GetProjectRole then passes on to the role statement. The buffer's size goes along so
        // that the text stays within kRoleConditionWidth.
        std::uint32_t rc = CMFQuery::MakeProjectRoleQuery(q.filter.c_str(), server, &query, nullptr, nullptr, condition,
                                                          sizeof condition);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeProjectRoleQuery() = %d\n", static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        char file[kPathWidth] = "";
        rc = f.GetProjectRole(r.szSessionKey, r.szUserID, pszClientIP, server, query, condition, q.rsType, q.info, file);
        r.Track(file);
        // Success without a file name is turned into an error, because the answer below announces
        // a file and the client would wait for it.
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::GetProjectRole()");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

namespace {

// The flags of the four files, then the announced files in order.
std::uint32_t ReadRoleFiles(CFldrRequest& r, char (*paths)[kPathWidth]) {
  static const char* const kNames[4] = {"RoleFlag", "PrtcpFlag", "FolderMemberFlag", "FolderManagerFlag"};
  static const char* const kAbsent[4] = {"ProjectRoleRSFile not received\n", "PrtcpRSFile not received\n",
                                         "FolderMemberRSFile not received\n", "FolderManagerRSFile not received\n"};
  ULONG flags[4] = {0, 0, 0, 0};
  std::uint32_t rc = 0;
  // The flags are read in one run before any file, matching the order they arrive in; reading a
  // file between two flags would take the wrong bytes from the socket. With flags 1, 0, 1, 0 the
  // first and third paths are filled and the other two stay empty. That index order is also the
  // argument order of AddProjectRole and ModifyProjectRole.
  for (int i = 0; i < 4 && rc == 0; ++i) rc = r.Num(kNames[i], &flags[i]);
  for (int i = 0; i < 4 && rc == 0; ++i) {
    if (flags[i] != 0) {
      rc = r.RecvTmp('O', paths[i]);
    } else if (r.Debug() != 0) {
      xDBG(1, __FILE__, __LINE__, "%s", kAbsent[i]);
    }
  }
  return rc;
}

}  // namespace

std::uint32_t svrAddProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  ULONG project = 0;
  char paths[4][kPathWidth] = {"", "", "", ""};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrAddProjectRole", "NRAddProjectRole",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Num("ProjectID", &project);
        if (rc == 0) rc = ReadRoleFiles(r, paths);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.AddProjectRole(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, project,
                                                  paths[0], paths[1], paths[2], paths[3]);
        // After the call paths[0] no longer names the received file but the reply written by
        // AddProjectRole, or is empty. It is tracked before the result is tested, so this holds
        // for the failing path too.
        r.Track(paths[0]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::AddProjectRole()");
        return r.Answer(0, "C", nullptr, {{'C', paths[0]}});
      });
}

std::uint32_t svrModifyProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char paths[4][kPathWidth] = {"", "", "", ""};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrModifyProjectRole", "NRModifyProjectRole",
      [&](CFldrRequest& r) { return ReadRoleFiles(r, paths); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // The request carries no project id, unlike the add command: the method finds the project
        // from the role itself. The answer is a bare acknowledgement, since the client already has
        // the rows it sent.
        const std::uint32_t rc = f.ModifyProjectRole(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, paths[0],
                                                     paths[1], paths[2], paths[3]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::ModifyProjectRole()");
        return r.Answer(0, "");
      });
}

std::uint32_t svrDeleteProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char path[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrDeleteProjectRole", "NRDeleteProjectRole",
      [&](CFldrRequest& r) { return r.RecvTmp('O', path); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.DeleteProjectRole(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, path);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::DeleteProjectRole()");
        return r.Answer(0, "");
      });
}
