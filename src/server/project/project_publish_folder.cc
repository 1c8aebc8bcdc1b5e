// Publication folders of a project (55879, 55866): the operational folders
// a project's objects may be published to, listed for members who may view
// the project, and added or removed by its managers; each folder added
// makes the project's default-publication role a member of it with the
// rights to see it and to create and delete items there, and removing the
// folder removes that membership.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/project.h"
#include "server/project/project_commands.h"
#include "server/project/project_publish.h"
#include "server/query/folder_auth.h"
#include "server/query/mf_query.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// The rights of the default-publication role on a publication folder.
constexpr ULONG kPublicationFolderAuth = AUTHID_FOLDER_VIEW | AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_VIEW |
                                         AUTHID_ITEM_CREATE | AUTHID_ITEM_DELETE;

// Looks the field up before writing, so a column the record set lacks is logged and returned as
// QZ_INVALID_VALUE instead of being dereferenced as null. bChanged goes straight to PutValue: 1
// writes the value as a change, 0 as the value already stored.
std::uint32_t Put(CDRecordSet& rs, const char* name, const std::string& v, int bChanged) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "Field '%s' does not exist = %d\n", name, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return f->PutValue(v.c_str(), bChanged);
}

// One generated row with the edit status of its folder row: an added row
// inserted, a deleted row's keys written as stored values and deleted, an
// updated row's values changed.
std::uint32_t AppendRow(CDRecordSet& rs, QgEditModeEnum st,
                        const std::vector<std::pair<const char*, std::string>>& cols) {
  // The result code is carried through the whole sequence: after a failed AddNew no column is
  // written, and the first column that fails stops the rest, so the edit status below is set only
  // on a completely filled row.
  std::uint32_t rc = rs.AddNew();
  const int changed = st == qgEditDelete ? 0 : 1;
  for (const auto& c : cols) {
    if (rc == 0) rc = Put(rs, c.first, c.second, changed);
  }
  if (rc != 0) return rc;
  // Only an added row takes qgEditAddAll. The other two are first set to qgEditNone, because the
  // row came from AddNew but stands for one that exists in the table, and then get the mark that
  // makes the batch update or delete it.
  if (st == qgEditAdd) return rs.SetCurrentStatus(qgEditAddAll);
  if ((rc = rs.SetCurrentStatus(qgEditNone)) != 0) return rc;
  return rs.SetCurrentStatus(st == qgEditDelete ? qgEditDelete : qgEditUpdate);
}

// Opens the blank record-set file of a table, which supplies the columns without data, and ties it
// to the caller's connection for the later UpdateBatch. The caller's pointer is filled only on
// success; on failure it keeps what it had.
std::uint32_t OpenBlank(const char* table, std::unique_ptr<CDRecordSet>* out, CDConnection* conn) {
  char blank[kPathWidth] = "";
  GetBlankRSFileName(table, blank);
  auto rs = std::make_unique<CDRecordSet>();
  const std::uint32_t rc = rs->Open(blank);
  if (rc != 0) return rc;
  rs->SetNavigateMode(0);
  rs->PutRefActiveConnection(conn);
  *out = std::move(rs);
  return 0;
}

}  // namespace

// Finds the members to be given rights on the project's publication folders and returns them as a
// VyMalloc'd array that the caller must release with VyFree. Both outputs are cleared first, so a
// failing return leaves a null list and a zero count. Finding no member is an error here, not an
// empty result.
std::uint32_t makeAuthMemberIDListofProject(CDConnection* pConn, ULONG ulProjectID, LPVY_CHECKOUT* ppMembers,
                                            ULONG* pulCount) {
  *ppMembers = nullptr;
  *pulCount = 0;
  const std::string project = std::to_string(ulProjectID);
  // The member is looked up by a name built from the project id: project 42 gives
  // "_42_publication". Whatever creates or renames that role has to keep this pattern, or the
  // lookup ends in QZ_NO_SUCH_ENTRY.
  const std::string name = "_" + project + "_publication";
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_GET_PROJECT_PUBLICATION_MEMBERS, {project.c_str(), name.c_str()}, &rs);
  if (rc != 0 && rc != QZ_DB_NO_RECORD) return rc;
  const ULONG rows = rs ? rs->GetRecordCount() : 0;
  if (rc == QZ_DB_NO_RECORD || rows == 0) {
    xERR(__FILE__, __LINE__, "no record about publication auth(ProjectID = %lu) errCode = %d\n", ulProjectID,
         QZ_NO_SUCH_ENTRY);
    return QZ_NO_SUCH_ENTRY;
  }
  auto* list = static_cast<LPVY_CHECKOUT>(VyMalloc(sizeof(VY_CHECKOUT) * rows));
  if (list == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memset(list, 0, sizeof(VY_CHECKOUT) * rows);
  ULONG n = 0;
  // The bound n < rows keeps the writes inside the allocated array whatever the cursor does, and
  // the count handed back is the number of entries filled, not the number announced.
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF() && n < rows; m = rs->MoveNext(), ++n) {
    CopyField(list[n].MemberID, sizeof list[n].MemberID, Col(*rs, "memberid").c_str());
    CopyField(list[n].szMemberName, sizeof list[n].szMemberName, Col(*rs, "name").c_str());
  }
  *ppMembers = list;
  *pulCount = n;
  return 0;
}

// Turns the client's folder list into two record sets ready for UpdateBatch, without touching the
// tables. For one member and project 42, with folder 7 added, folder 9 deleted and folder 11
// unmarked, it yields memberships of 7 and 9 and the pairs (42, 7) and (42, 9), each carrying its
// folder's mark; 11 yields nothing.
std::uint32_t makeProjectAuthFldrMemberList(CDConnection* pConn, ULONG ulProjectID, const char* pszServerID,
                                            const VY_CHECKOUT* pMembers, ULONG ulCount, CDRecordSet* pFolders,
                                            std::unique_ptr<CDRecordSet>* pFldrMembers,
                                            std::unique_ptr<CDRecordSet>* pPublishFolders) {
  std::uint32_t rc = OpenBlank("fldrmemberlist", pFldrMembers, pConn);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "make BlankRecordSet for fldrlist err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  if ((rc = OpenBlank("publishfldr", pPublishFolders, pConn)) != 0) {
    xERR(__FILE__, __LINE__, "make BlankRecordSet for publishfldr err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  const std::string project = std::to_string(ulProjectID);
  for (ULONG i = 0; i < ulCount && rc == 0; ++i) {
    // The folder list is walked from its first row again for the next member, so the cursor of
    // pFolders is moved and callers can't rely on its position afterwards.
    for (std::uint32_t m = pFolders->MoveFirstUsingSkipFlag(0); m == 0 && rc == 0 && !pFolders->GetEOF();
         m = pFolders->MoveNextUsingSkipFlag(0)) {
      const QgEditModeEnum st = pFolders->GetCurrentStatus();
      if (st != qgEditAdd && st != qgEditUpdate && st != qgEditDelete) continue;
      // The folder id as the server reads it: a number, never the client's text.
      const std::string folder = std::to_string(std::strtoul(Col(*pFolders, "id").c_str(), nullptr, 10));
      // Only the folder id and the edit mark come from the client's row. The server id, member and
      // rights are set here, so a request can't choose who gets the membership or which rights it
      // carries.
      rc = AppendRow(**pFldrMembers, st,
                     {{"fldrid", folder}, {"svrid", pszServerID}, {"memberid", pMembers[i].MemberID},
                      {"type", "A"}, {"excludeflag", "F"}, {"auth", std::to_string(kPublicationFolderAuth)}, {"name", pMembers[i].szMemberName}});
      if (rc == 0) {
        rc = AppendRow(**pPublishFolders, st, {{"fldrid", project}, {"svrid", pszServerID}, {"publishfldrid", folder}});
      }
    }
  }
  return rc;
}

}  // namespace qzfolder

using namespace qzfolder;

// Checks the session and the manager right on the project before the client's file is opened,
// builds both row sets in memory, and begins the transaction only when they are complete. The
// member list is declared outside the try block so that the exception path can release it too.
std::uint32_t CQZSFolder::UpdateProjectPublicationFolder(char* pszSessionKey, const char* pszUserID,
                                                         const char* pszClientIP, const char* pszServerID,
                                                         ULONG ulProjectID, const char* pszFolderFile) {
  LPVY_CHECKOUT members = nullptr;
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    if ((rc = CheckFolderManagerAuth(db.get(), pszServerID, pszUserID, ulProjectID, AUTHID_FOLDER_PROJECT_MANAGE)) != 0) {
      return rc;
    }
    std::unique_ptr<CDRecordSet> folders;
    ULONG count = 0;
    if ((rc = OpenRecordSet(pszFolderFile, &folders, &count)) != 0) return rc;
    if (!folders || count == 0) {
      xERR(__FILE__, __LINE__, "count of fldrID is zero %d\n", QZ_ERROR_NO_DATA);
      return QZ_ERROR_NO_DATA;
    }
    ULONG memberCount = 0;
    rc = makeAuthMemberIDListofProject(db.get(), ulProjectID, &members, &memberCount);
    std::unique_ptr<CDRecordSet> fldrMembers, publishFolders;
    if (rc == 0) {
      rc = makeProjectAuthFldrMemberList(db.get(), ulProjectID, pszServerID, members, memberCount, folders.get(),
                                         &fldrMembers, &publishFolders);
    }
    // Released as soon as the rows have been built, on success and failure alike. Setting the
    // pointer to null matters because the catch block frees it again if a later step throws.
    VyFree(members);
    members = nullptr;
    if (rc != 0) return rc;
    if ((rc = db.Begin()) != 0) return rc;
    unsigned long n = 0;
    // Memberships and publication folders are written in one transaction, and the second batch
    // runs only if the first succeeded. The outcome of both goes to FinishFolderChange, so no
    // return may be put between Begin and that call without ending the transaction.
    if ((rc = fldrMembers->UpdateBatch(qgAffectAll, "fldrmemberlist", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(fldrmemberlist) = %d\n", static_cast<int>(rc));
    } else if ((rc = publishFolders->UpdateBatch(qgAffectAll, "publishfldr", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(publishfldr) = %d\n", static_cast<int>(rc));
    }
    return FinishFolderChange(db, rc);
  } catch (const std::exception&) {
    VyFree(members);
    return UnhandledException();
  }
}

std::uint32_t svrGetPublicationFolders(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char server[kIdWidth] = "";
  FilterItems q;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetPublicationFolders", "NRGetPublicationFolders",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Text("ServerID", server, sizeof server);
        if (rc == 0) rc = q.Read(r);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG project = 0, query = 0;
        std::vector<char> params(512, '\0');
        // The filter is parsed into the project id, the query id and the parameters. The project
        // used for the permission check below therefore comes from the same parse as the query
        // that is run, and the two can't disagree.
        std::uint32_t rc = CMFQuery::GetPublicationFoldersQuery(r.szSessionKey, server, q.filter.c_str(), &project,
                                                                &query, params.data(), static_cast<ULONG>(params.size()));
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::GetPublicationFoldersQuery() = %d\n", static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        {
          // The inner block limits the session to the view check; it is over before
          // GetRecordsBySQLID runs the listing.
          CDSessionScope db;
          if ((rc = db.Open()) == 0) rc = CheckUserAuth(db.get(), server, r.szUserID, project, AUTHID_FOLDER_VIEW, 0);
        }
        if (rc != 0) return r.Fail(rc, "");
        char file[kPathWidth] = "";
        rc = f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, nullptr, 0, 1, query, q.rsType,
                                 q.info, nullptr, params.data(), file);
        // Handed to the request before the result is tested, so that a file name set by a failed
        // call is tracked as well.
        r.Track(file);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::GetRecordsBySQLID()");
        return r.Answer(0, "Y", nullptr, {{'C', file}});
      });
}

std::uint32_t qzfolder::ServeProjectFileUpdate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP,
                                               const char* szHandler, const char* szReader, const char* szFlag,
                                               ProjectFileMethod method, const char* szMethod) {
  ULONG project = 0, flag = 0;
  char path[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Num("ProjectID", &project);
        if (rc == 0) rc = r.Num(szFlag, &flag);
        // The file follows on the socket only when the flag is not zero. Otherwise nothing more is
        // read and the method receives an empty path.
        if (rc == 0 && flag != 0) rc = r.RecvTmp('O', path);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // The update itself is a member function pointer, so the commands sharing this protocol
        // differ only in the names and the method they pass; the method must have exactly the
        // ProjectFileMethod signature.
        const std::uint32_t rc = (f.*method)(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, project, path);
        if (rc != 0) return r.MethodFailed(rc, ("CQZSFolder::" + std::string(szMethod) + "()").c_str());
        return r.Answer(0, "");
      });
}

std::uint32_t svrUpdateProjectPublicationFolder(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeProjectFileUpdate(pSocket, pszServerID, pszClientIP, "svrUpdateProjectPublicationFolder",
                                "NRUpdateProjectPublicationFolder", "FolderListFlag",
                                &CQZSFolder::UpdateProjectPublicationFolder, "UpdateProjectPublicationFolder");
}
