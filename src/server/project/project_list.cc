// The project list (55914) and the routines the project commands share:
// the list of project folders with the reading member's bits, the batch
// writer of project rows and the call that keeps a project's publication
// role in step.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/project/project.h"
#include "server/project/project_commands.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/query/generate_sql.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// Parses the column as a signed 64-bit number and keeps the low 32 bits, so a stored "-1" comes
// back as 0xFFFFFFFF. An empty or non-numeric column gives 0.
std::uint32_t Num(CDRecordSet& rs, const char* name) {
  return static_cast<std::uint32_t>(std::strtoll(Col(rs, name).c_str(), nullptr, 10));
}
// First character of a one-letter column, or a zero character when the column is empty, so callers
// must expect '\0'.
char Letter(CDRecordSet& rs, const char* name) {
  const std::string v = Col(rs, name);
  return v.empty() ? '\0' : v[0];
}

}  // namespace

// Ends the transaction of a folder change. The caller passes the code of its work: 0 leads to the
// commit, anything else to the roll-back, and a commit that fails is rolled back and reported in
// the same way.
std::uint32_t FinishFolderChange(CDSessionScope& db, std::uint32_t rc) {
  if (rc == 0) rc = db.Commit();
  if (rc != 0) {
    db.Rollback();
    return rc;
  }
  // Reached only after a successful commit, so the folder version never moves for a change that
  // was rolled back.
  SetFolderVersion();
  return 0;
}

// Reads the project folders into an array that the caller releases with VyFree, together with a
// record set that has the same columns but no rows, which the caller also owns. Each error return
// leaves the array null and the count 0. A result without rows is a success with a null array.
std::uint32_t GetAllProject(CDConnection* pConn, const char* pszServerID, CDRecordSet** ppEmptyRS, ULONG ulQueryID,
                            const char* pszCondition, LPFOLDERLIST* ppFolders, ULONG* pulCount, int nDebug) {
  struct timeval start {};
  gettimeofday(&start, nullptr);
  *ppFolders = nullptr;
  *pulCount = 0;
  // The empty record set is optional. A caller that passes null here skips the structure copy
  // further down.
  if (ppEmptyRS != nullptr) *ppEmptyRS = nullptr;
  const bool cond = pszCondition != nullptr && pszCondition[0] != '\0';
  // The statement depends on the condition alone: 1161 with one, 1160 without. ulQueryID is only
  // written to the debug line.
  const ULONG query = cond ? 1161 : 1160;
  if (nDebug != 0) {
    xDBG(1, __FILE__, __LINE__, "GetAllProject(): builder's query %lu, statement %lu\n",
         static_cast<unsigned long>(ulQueryID), static_cast<unsigned long>(query));
  }
  // The server id is bound; the condition fills the statement's condition
  // slot only when it is a project builder's fragment.
  std::string values = std::string(pszServerID != nullptr ? pszServerID : "") + '\x0b' + (cond ? pszCondition : "");
  // The length covers both values and the separator between them. A four-character server id
  // without a condition makes five bytes, so the length is never 0 here.
  ULONG paramLen = static_cast<ULONG>(values.size());
  HeapText param, stmt;
  param.p = static_cast<char*>(VyMalloc(paramLen + 1));
  if (param.p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(param.p, values.data(), values.size());
  ULONG stmtLen = 0;
  // The parameter buffer and its length go in by address and are read again afterwards. Code below
  // must use param.p and paramLen as they stand after this call, not the values string.
  std::uint32_t rc = GenerateSQL(pConn, nullptr, 0, query, &param.p, &paramLen, &stmt.p, &stmtLen);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GenerateSQL(%lu) = %d\n", static_cast<unsigned long>(query), static_cast<int>(rc));
    return rc;
  }
  ULONG affected = 0;
  CDRecordSet* raw = nullptr;
  // When no parameter bytes are left after GenerateSQL, the statement runs through the overload
  // that takes none.
  rc = paramLen > 0 ? pConn->ExecuteEx(stmt.p, stmtLen, param.p, paramLen, &affected, &raw, false, false)
                    : pConn->ExecuteEx(stmt.p, stmtLen, &affected, &raw, false, false);
  // The record set is owned before the code is tested, so one handed back along with an error is
  // still released.
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!rs) {
    xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, QZErrorName(QZ_INVALID_VALUE));
    return QZ_INVALID_VALUE;
  }
  std::unique_ptr<CDRecordSet> empty;
  if (ppEmptyRS != nullptr) {
    char* structure = nullptr;
    // The structure of the result gives the caller's record set its columns. GetProject fills it
    // later with the rows the member may see, or saves it without rows.
    rc = rs->GetLocalStructure(&structure);
    if (rc != 0 || structure == nullptr) {
      VyFree(structure);
      xERR(__FILE__, __LINE__, "CDRecordSet::GetLocalStructure() = %d\n", static_cast<int>(rc));
      return rc != 0 ? rc : QZ_INVALID_VALUE;
    }
    // This form of new returns null instead of throwing, which is why the pointer is tested below.
    empty.reset(new (std::nothrow) CDRecordSet(structure));
    VyFree(structure);
    if (!empty) return QZ_INSUFFICIENT_MEMORY;
  }
  const ULONG count = rs->GetRecordCount();
  LPFOLDERLIST folders = nullptr;
  if (count > 0) {
    folders = static_cast<LPFOLDERLIST>(VyMalloc(count * static_cast<ULONG>(sizeof(FOLDERLIST))));
    if (folders == nullptr) {
      xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<unsigned long>(count),
           QZ_INSUFFICIENT_MEMORY);
      return QZ_INSUFFICIENT_MEMORY;
    }
    ULONG i = 0;
    // The bound on i protects the array should the cursor deliver more rows than GetRecordCount
    // announced. The number reported is i, not count: if 5 rows were announced and a move failed
    // after the third, *pulCount is 3 and the unfilled tail stays out of reach.
    for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF() && i < count; m = rs->MoveNext(), ++i) {
      FOLDERLIST& f = folders[i];
      CopyField(f.szServerID, sizeof f.szServerID, Col(*rs, "svrid").c_str());
      f.ulFolderID = Num(*rs, "fldrid");
      f.Type = Letter(*rs, "type");
      f.bIsPublic = Letter(*rs, "ispublic");
      f.bInheritType = Letter(*rs, "inherittype");
      f.ulParentFolderID = Num(*rs, "parentfldrid");
      f.ulDispOrder = Num(*rs, "disporder");
      CopyField(f.szCreatorID, sizeof f.szCreatorID, Col(*rs, "creatorid").c_str());
      f.ulVer = Num(*rs, "ver");
      CopyField(f.szName, sizeof f.szName, Col(*rs, "name").c_str());
      CopyField(f.szDscpt, sizeof f.szDscpt, Col(*rs, "dscpt").c_str());
      f.ulProjectID = Num(*rs, "prjid");
      CopyField(f.szCreatorName, sizeof f.szCreatorName, Col(*rs, "creatorname").c_str());
      CopyField(f.szCreationDTime, sizeof f.szCreationDTime, Col(*rs, "creationdtime").c_str());
      // All bits are set until rights are merged in, so a row that nobody merged rights into still
      // passes the non-zero test in MakeProjectRecordSet.
      f.ulAuth = 0xFFFFFFFFu;
    }
    *pulCount = i;
  }
  *ppFolders = folders;
  // Ownership passes to the caller only here, past the last error return. Until then the local
  // pointer frees the record set.
  if (ppEmptyRS != nullptr) *ppEmptyRS = empty.release();
  PerformanceLine("GetAllProject()", start);
  return 0;
}

// Copies the rows with at least one right into a second list and lets MakeFolderRecordSet write
// that list into pRS. With rights 0x3, 0 and 0x1 the first and third project are written. The
// input array is not changed and stays with the caller.
std::uint32_t MakeProjectRecordSet(CDRecordSet* pRS, const FOLDERLIST* pFolders, ULONG ulCount, int nDebug) {
  std::vector<FOLDERLIST> held;
  for (ULONG i = 0; i < ulCount; ++i) {
    const FOLDERLIST& f = pFolders[i];
    if (nDebug != 0) {
      // A zero type letter is printed as a space, since %c would otherwise put a zero byte into
      // the log line.
      xDBG(1, __FILE__, __LINE__, "%02lu=%lu,0x%08X,%c,%lu,%lu\n", static_cast<unsigned long>(i),
           static_cast<unsigned long>(f.ulFolderID), static_cast<unsigned>(f.ulAuth), f.Type != '\0' ? f.Type : ' ',
           static_cast<unsigned long>(f.ulParentFolderID), static_cast<unsigned long>(f.ulDispOrder));
    }
    // A project on which the member holds no bit at all is not listed.
    if (f.ulAuth != 0) held.push_back(f);
  }
  return MakeFolderRecordSet(pRS, held.data(), static_cast<ULONG>(held.size()), true);
}

namespace {

// Writes the pending rows of one record set to one table. A null or empty record set counts as
// success with 0 rows affected, which lets callers pass null for a table they don't touch.
std::uint32_t WriteBatch(CDConnection* pConn, CDRecordSet* pRS, QgAffectEnum affect, const char* szAffect,
                         const char* szTable, ULONG* pulAffected, int nDebug) {
  if (pulAffected != nullptr) *pulAffected = 0;
  if (pRS == nullptr || pRS->GetRecordCount() == 0) return 0;
  // The batch has to run on the caller's connection, so that it belongs to the transaction open
  // there.
  pRS->PutRefActiveConnection(pConn);
  unsigned long n = 0;
  const std::uint32_t rc = pRS->UpdateBatch(affect, szTable, &n, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s, %s) err. (%d)\n", szAffect, szTable, static_cast<int>(rc));
    return rc;
  }
  if (pulAffected != nullptr) *pulAffected = static_cast<ULONG>(n);
  if (nDebug != 0) xDBG(1, __FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s, %s) success\n", szAffect, szTable);
  return 0;
}

}  // namespace

// Writes project rows, then role members, then managers, and stops at the first failure. It
// neither commits nor rolls back; the caller must do that, because a failure in a later table
// leaves the earlier ones already written inside the transaction.
std::uint32_t UpdateProjectProc(CDConnection* pConn, CDRecordSet* pProjects, CDRecordSet* pRoleMembers,
                                CDRecordSet* pManagers, int nDebug) {
  ULONG affected = 0;
  std::uint32_t rc = WriteBatch(pConn, pProjects, qgAffectUpdate, "qgAffectUpdate", "fldrlist", &affected, nDebug);
  // Parents are marked only when a project row really changed. Without project rows, affected
  // stays 0 and this step is skipped.
  if (rc == 0 && affected > 0) rc = SetDirtyParentFolder(pConn, nullptr);
  if (rc == 0) rc = WriteBatch(pConn, pRoleMembers, qgAffectAll, "qgAffectAll", "usrgrpprtcp", nullptr, nDebug);
  if (rc == 0) rc = WriteBatch(pConn, pManagers, qgAffectAll, "qgAffectAll", "fldrmanagerlist", nullptr, nDebug);
  return rc;
}

// For changes of members and managers only: the null project set makes the fldrlist write and the
// marking of parents drop out.
std::uint32_t UpdateProjectProc(CDConnection* pConn, CDRecordSet* pRoleMembers, CDRecordSet* pManagers, int nDebug) {
  return UpdateProjectProc(pConn, nullptr, pRoleMembers, pManagers, nDebug);
}

// Runs the stored procedure on the caller's connection and hands back its execution code. It ends
// no transaction, so the caller has to roll back on failure.
std::uint32_t CheckPublishAuthGroupMember(CDConnection* pConn, const char* pszServerID, ULONG ulProjectID,
                                          const char* pszProjectRoleID, const char* pszPrtcpID, int nDebug) {
  if (nDebug != 0) {
    xDBG(1, __FILE__, __LINE__, "CheckPublishAuthGroupMember(%lu, %s, %s)\n", static_cast<unsigned long>(ulProjectID),
         pszProjectRoleID != nullptr ? pszProjectRoleID : "NULL", pszPrtcpID != nullptr ? pszPrtcpID : "NULL");
  }
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText("sp_check_publishauthgrp_member");
  cmd.PutCommandType(qgCmdStoredProc);
  const std::int32_t project = static_cast<std::int32_t>(ulProjectID);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, pszServerID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_projectid", static_cast<std::uint32_t>(project)));
  cmd.Parameters->Append(cmd.CreateParameter("i_projectroleid", qgChar, qgParamInput, 10, pszProjectRoleID));
  cmd.Parameters->Append(cmd.CreateParameter("i_prtcpid", qgChar, qgParamInput, 10, pszPrtcpID));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

}  // namespace qzfolder

using namespace qzfolder;

// Checks the login, reads all projects, merges the user's rights into them, drops those without
// any right and saves the rest to a file whose name goes into pszRSFile. The name is empty after
// every failure that is returned from the body.
std::uint32_t CQZSFolder::GetProject(char* pszSessionKey, const char* pszServerID, const char* pszClientIP,
                                     const char* pszUserID, ULONG ulQueryID, const char* pszCondition,
                                     const char* /*pszColumns*/, ULONG ulRSFileType, const char* pszRSInfo,
                                     char* pszRSFile) {
  struct timeval start {};
  gettimeofday(&start, nullptr);
  pszRSFile[0] = '\0';
  // Both arrays are plain pointers declared outside the try block, so that the handler at the end
  // can free them.
  LPFOLDERLIST folders = nullptr;
  LPVY_FOLDERAUTH auth = nullptr;
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // The format is checked before a database session is opened, so a bad request costs no
    // connection.
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CDRecordSet* emptyRaw = nullptr;
    ULONG count = 0;
    rc = GetAllProject(db.get(), pszServerID, &emptyRaw, ulQueryID, pszCondition, &folders, &count, fDebug);
    // Takes ownership before the code is looked at, so each return below releases the record set.
    std::unique_ptr<CDRecordSet> rs(emptyRaw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetAllProject() = %d\n", static_cast<int>(rc));
      VyFree(folders);
      return rc;
    }
    // With no projects there are no rights to merge. The record set still has its columns and is
    // saved without rows, so the client gets a valid empty list.
    if (count > 0) {
      ULONG n = 0;
      // Rights come as one list for the user and are then spread over the folders. A failure in
      // either call skips the record set but still passes the VyFree calls below.
      rc = GetAuthByUser(db.get(), pszServerID, pszUserID, &n, &auth);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetAuthByUser() = %d\n", static_cast<int>(rc));
      } else if ((rc = MergeAuthByFolder(folders, count, auth, n)) != 0) {
        xERR(__FILE__, __LINE__, "MergeAuthByFolder() = %d\n", static_cast<int>(rc));
      }
      // Freed and set to null at once, because an exception thrown later would make the handler
      // free the same block again. The folder array below is treated the same way.
      VyFree(auth);
      auth = nullptr;
      if (rc == 0) rc = MakeProjectRecordSet(rs.get(), folders, count, fDebug);
    }
    VyFree(folders);
    folders = nullptr;
    if (rc != 0) return rc;
    if (ulRSFileType == kRSFileRaw) {
      rc = rs->Save(pszRSFile);
      if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::Save() = %d\n", static_cast<int>(rc));
    } else {
      rc = rs->SaveXML(pszRSInfo != nullptr ? pszRSInfo : "", pszRSFile, 0);
      if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::SaveXML() = %d\n", static_cast<int>(rc));
    }
    if (rc != 0) {
      // A failed save may have left a name behind; it is cleared so that the caller can't take the
      // file for a result.
      pszRSFile[0] = '\0';
      return rc;
    }
    PerformanceLine("CQZSFolder::GetProject()", start);
    return 0;
  } catch (const std::exception&) {
    VyFree(folders);
    VyFree(auth);
    return UnhandledException();
  }
}

// ---- 55914 -------------------------------------------------------------------------------

std::uint32_t svrGetProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  // Lives outside both callbacks: the first fills it from the request, the second reads the
  // filter, format and info from it.
  FilterItems q;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetProject", "NRGetProject",
      [&](CFldrRequest& r) { return q.Read(r); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char server[QZ_MF_ID_SIZE] = "";
        CopyField(server, sizeof server, pszServerID);
        char condition[kProjectConditionWidth] = "";
        ULONG query = 0;
        // Turns the client's filter into a condition fragment. An empty filter is passed as null.
        std::uint32_t rc = CMFQuery::MakeProjectQuery(q.filter.empty() ? nullptr : q.filter.c_str(), server, &query, nullptr,
                                                      nullptr, condition, sizeof condition);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeProjectQuery() = %d\n", static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        char file[kPathWidth] = "";
        rc = f.GetProject(r.szSessionKey, server, pszClientIP, r.szUserID, query, condition, "", q.rsType, q.info, file);
        // The file is registered with the request before the code is examined, on success and
        // failure alike.
        r.Track(file);
        // Success without a file name would leave nothing to send, so it is turned into an error.
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::GetProject()");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}
