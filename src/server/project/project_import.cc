// Import from the operational environment (55932): operational definitions
// and applications copied into the project folders their rows name, under
// new ids, in one transaction, and tied together so that references among
// the objects imported together follow the new copies.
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
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/app_template.h"
#include "server/project/project.h"
#include "server/project/project_commands.h"
#include "server/project/project_publish.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

// An empty or non-numeric column reads as 0 and trailing text is dropped, so "12x" gives 12. The
// code below treats 0 in a folder column as no folder.
ULONG Num(CDRecordSet& rs, const char* name) {
  return static_cast<ULONG>(std::strtoul(Col(rs, name).c_str(), nullptr, 10));
}

// A null set counts as empty, which lets ReadRecords take the set of a kind that was not queried.
std::uint32_t Rows(CDRecordSet* rs) { return rs != nullptr ? rs->GetRecordCount() : 0; }

// One row of the import list as read.
struct ImportRow {
  // Matched against a record's ulOrgID, not its ulID: the list names objects by their origin id.
  ULONG ulID = 0;
  char cType = ' ';
  ULONG ulTarget = 0;
};

// One operational record to import.
struct ImportRecord {
  // ulPrjFolderID starts as the value read from the row and is replaced by the target folder when
  // the record is copied; ulNewID stays 0 until then. The tie passes rely on ulNewID being set.
  ULONG ulID = 0, ulOrgID = 0, ulFolderID = 0, ulPrjFolderID = 0, ulNewID = 0;
};

std::uint32_t ReadRecords(CDRecordSet* rs, bool bDef, std::vector<ImportRecord>* out) {
  if (Rows(rs) == 0) return 0;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
    ImportRecord r;
    // The two kinds name their id columns differently; the folder columns below are shared.
    r.ulID = Num(*rs, bDef ? "procdefid" : "appid");
    r.ulOrgID = Num(*rs, bDef ? "orgprocdefid" : "orgappid");
    r.ulFolderID = Num(*rs, "fldrid");
    r.ulPrjFolderID = Num(*rs, "prjfldrid");
    out->push_back(r);
  }
  return 0;
}

// Searches by id and type together, since a definition and an application may bear the same
// number: with rows (12, 'D', 300) and (12, 'A', 400), asking for 12 'A' gives 400. The first
// match wins over later duplicates, and a matching row whose target is 0 ends as not found.
std::uint32_t GetTargetProjectFolderID(const std::vector<ImportRow>& list, ULONG ulOrgID, char cType,
                                       ULONG* pulFolder) {
  *pulFolder = 0;
  for (const ImportRow& row : list) {
    if (row.ulID == ulOrgID && row.cType == cType) {
      *pulFolder = row.ulTarget;
      break;
    }
  }
  if (*pulFolder == 0) {
    xERR(__FILE__, __LINE__, "Not-Found-[%lu]-[%c].\n", ulOrgID, cType);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// The first pass of either kind: each record copied into its target
// project folder under the next id of the block. The source's operational
// folder must be visible to the member (AUTHID_ITEM_VIEW) besides the
// create right on the target.
std::uint32_t ImportKind(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulFirstID,
                         ULONG ulCount, const std::vector<ImportRow>& list, std::vector<ImportRecord>* pRecords,
                         bool bDef, int nDebug) {
  ULONG next = ulFirstID, used = 0, lastTarget = 0;
  // Forces the create check for the first record, before lastTarget holds a checked folder.
  bool first = true;
  std::set<ULONG> viewed;
  const char type = bDef ? 'D' : 'A';
  for (ImportRecord& r : *pRecords) {
    // A record that already lies in a project folder stops the whole import; copies made for
    // earlier records are undone when the caller ends the transaction with this code.
    if (r.ulPrjFolderID != 0) {
      xERR(__FILE__, __LINE__, "QZ_ERROR_ALREADY_IMPORTED_OBJECT = %d err.\n", QZ_ERROR_ALREADY_IMPORTED_OBJECT);
      xERR(__FILE__, __LINE__, bDef ? "procdef-id-[%lu], orgprocdef-id-[%lu], project-folder-id-[%lu]\n"
                                    : "app-id-[%lu], orgapp-id-[%lu], project-folder-id-[%lu]\n",
           r.ulID, r.ulOrgID, r.ulPrjFolderID);
      return QZ_ERROR_ALREADY_IMPORTED_OBJECT;
    }
    // The reserved block holds as many ids as the list has rows of the kind.
    if (used >= ulCount) return QZ_INVALID_VALUE;
    ULONG target = 0;
    std::uint32_t rc = GetTargetProjectFolderID(list, r.ulOrgID, type, &target);
    if (rc != 0) return rc;
    // The create right is checked again when the target differs from the previous record's, so
    // targets 300, 300, 400, 300 cost three checks.
    if (first || target != lastTarget) {
      if ((rc = CheckUserAuth(pConn, pszServerID, pszUserID, target, AUTHID_ITEM_CREATE, 0)) != 0) return rc;
      first = false;
      lastTarget = target;
    }
    // insert reports true for a folder not seen before, so each source folder is checked once
    // however the records are ordered.
    if (viewed.insert(r.ulFolderID).second) {
      if ((rc = CheckUserAuth(pConn, pszServerID, pszUserID, r.ulFolderID, AUTHID_ITEM_VIEW, 0)) != 0) return rc;
    }
    r.ulPrjFolderID = target;
    r.ulNewID = next;
    rc = bDef ? CopySingleProcDefWithoutAuthCheck(pConn, pszServerID, pszServerID, r.ulFolderID, 0, r.ulID,
                                                  pszServerID, target, 1, next, pszUserID)
              : CopySingleAppWithoutAuthCheck(nDebug, pConn, pszServerID, pszServerID, r.ulFolderID, 0, r.ulID,
                                              pszServerID, target, 1, next, 0);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "copy %c %lu err. (%d)\n", type, r.ulID, static_cast<int>(rc));
      return rc;
    }
    // Advances after a successful copy: a block starting at 500 gives three records 500, 501 and
    // 502.
    ++next;
    ++used;
  }
  return 0;
}

// A statement that touches no row is normal here, since not every pair of objects refers to one
// another, so QZ_DB_NO_RECORD becomes 0. The values are bare pointers, and the callers' strings
// must outlive the call.
std::uint32_t Tie(CDConnection* pConn, const QZQueryID& q, const std::vector<const char*>& values, int nDebug) {
  ULONG affected = 0;
  std::uint32_t rc = RunCatalogueQuery(pConn, q, values, nullptr, false, false, &affected);
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  if (rc == 0 && nDebug != 0) xDBG(1, __FILE__, __LINE__, "query %lu: %lu rows\n", q.ulID, affected);
  return rc;
}

}  // namespace

// Works in two passes, because a tie needs the new ids of both sides and these exist once
// ImportKind has copied all the records. Origins 12 and 13 copied to 500 and 501 give four ties,
// as (new id, other new id, origin): (500, 500, 12), (500, 501, 12), (501, 500, 13), (501, 501,
// 13).
static std::uint32_t ImportProcDef(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulFirstID,
                            ULONG ulCount, const std::vector<ImportRow>& list, std::vector<ImportRecord>* pDefs,
                            int nDebug) {
  std::uint32_t rc = ImportKind(pConn, pszServerID, pszUserID, ulFirstID, ulCount, list, pDefs, true, nDebug);
  if (rc != 0) return rc;
  // Every imported definition with every other, itself included.
  for (const ImportRecord& d : *pDefs) {
    const std::string n = std::to_string(d.ulNewID), o = std::to_string(d.ulOrgID);
    for (const ImportRecord& m : *pDefs) {
      const std::string mid = std::to_string(m.ulNewID);
      rc = Tie(pConn, qzq::QUERY_TIE_IMPORTED_PROCDEF, {n.c_str(), pszServerID, mid.c_str(), o.c_str()}, nDebug);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// pDefs must already have been through ImportProcDef, as its new ids are used here; null means
// there are no definitions to tie, and the copies alone are the result. Two applications and three
// definitions make six pairs with two statements each.
static std::uint32_t ImportAppTmplt(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulFirstID,
                             ULONG ulCount, const std::vector<ImportRow>& list, std::vector<ImportRecord>* pApps,
                             const std::vector<ImportRecord>* pDefs, int nDebug) {
  std::uint32_t rc = ImportKind(pConn, pszServerID, pszUserID, ulFirstID, ulCount, list, pApps, false, nDebug);
  if (rc != 0 || pDefs == nullptr) return rc;
  // Every imported application with every imported definition, in record order.
  for (const ImportRecord& a : *pApps) {
    const std::string ao = std::to_string(a.ulOrgID);
    for (const ImportRecord& d : *pDefs) {
      const std::string dn = std::to_string(d.ulNewID);
      rc = Tie(pConn, qzq::QUERY_TIE_IMPORTED_APP_PROCAPP,
               {ao.c_str(), pszServerID, dn.c_str(), pszServerID, dn.c_str(), ao.c_str()}, nDebug);
      // The second statement runs also when the first matched no row, because Tie reports that as
      // 0.
      if (rc == 0) {
        rc = Tie(pConn, qzq::QUERY_TIE_IMPORTED_APP_ACTAPP, {ao.c_str(), pszServerID, dn.c_str(), ao.c_str()}, nDebug);
      }
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace qzfolder

using namespace qzfolder;

// Reads the import list, fetches the operational records by origin id, reserves new ids, then
// copies and ties within one transaction. Target folders come from each list row's prjfldrid, so
// the project id parameter is not used.
std::uint32_t CQZSFolder::ImportObjectFromOperationalEnv(char* pszSessionKey, const char* pszUserID,
                                                         const char* pszClientIP, const char* pszServerID,
                                                         ULONG /*ulProjectID*/, const char* pszImportFile) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> listRS;
    ULONG count = 0;
    if ((rc = OpenRecordSet(pszImportFile, &listRS, &count)) != 0) return rc;
    if (!listRS || count == 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "All RecordCount is 0, so return SUCCESS\n");
      return 0;
    }
    std::vector<ImportRow> list;
    std::string defText, appText;
    ULONG defCount = 0, appCount = 0;
    for (std::uint32_t m = listRS->MoveFirstUsingSkipFlag(0); m == 0 && !listRS->GetEOF();
         m = listRS->MoveNextUsingSkipFlag(0)) {
      ImportRow row;
      row.ulID = Num(*listRS, "id");
      const std::string type = Col(*listRS, "type");
      // An empty type becomes a blank, which the check below refuses as unknown.
      row.cType = type.empty() ? ' ' : type[0];
      row.ulTarget = Num(*listRS, "prjfldrid");
      // Chooses the id text to extend and doubles as the type check. Definition rows 12 and 15
      // build "12, 15" for the origins query.
      std::string* text = row.cType == 'D' ? &defText : row.cType == 'A' ? &appText : nullptr;
      if (text == nullptr) {
        xERR(__FILE__, __LINE__, "unknown object type [%c] = %d\n", row.cType, QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      // The ids as the server read them, numbers only.
      *text += (text->empty() ? "" : ", ") + std::to_string(row.ulID);
      // Counts list rows, repeated ids included; the count sets the size of the reserved id block
      // and the limit ImportKind enforces.
      ++(row.cType == 'D' ? defCount : appCount);
      list.push_back(row);
    }
    std::unique_ptr<CDRecordSet> appRS, defRS;
    if (appCount != 0) {
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_OPER_APPS_OF_ORIGINS, {pszServerID, appText.c_str()}, &appRS);
      // No matching rows is not a failure; the kind's record vector then stays empty.
      if (rc == QZ_DB_NO_RECORD) rc = 0;
      if (rc != 0) return rc;
    }
    if (defCount != 0) {
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_OPER_PROCDEFS_OF_ORIGINS, {pszServerID, defText.c_str()}, &defRS);
      if (rc == QZ_DB_NO_RECORD) rc = 0;
      if (rc != 0) return rc;
    }
    std::vector<ImportRecord> defs, apps;
    ReadRecords(defRS.get(), true, &defs);
    ReadRecords(appRS.get(), false, &apps);
    ULONG firstDef = 0, firstApp = 0;
    // Ids are reserved before Begin, and none are asked for when the list has no row of the kind.
    if (defCount != 0 && (rc = GetNewID(db.get(), pszServerID, "ProcessDefinitionID", defCount, &firstDef, fDebug)) != 0) {
      return rc;
    }
    if (appCount != 0 && (rc = GetNewID(db.get(), pszServerID, "AppID", appCount, &firstApp, fDebug)) != 0) {
      return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    // Definitions go first because the application ties use their new ids. From here a failing
    // code is kept in rc rather than returned, so that FinishFolderChange can roll back.
    if (defCount != 0) rc = ImportProcDef(db.get(), pszServerID, pszUserID, firstDef, defCount, list, &defs, fDebug);
    if (rc == 0 && appCount != 0) {
      rc = ImportAppTmplt(db.get(), pszServerID, pszUserID, firstApp, appCount, list, &apps,
                          defCount != 0 ? &defs : nullptr, fDebug);
    }
    // The commit's own result counts: a failed commit is reported, not success.
    return FinishFolderChange(db, rc);
  } catch (const std::exception&) {
    // Turns an exception, such as failed memory allocation, into a return code; db has been
    // destroyed by then.
    return UnhandledException();
  }
}

// Leaves the request handling to ServeProjectFileUpdate, which receives the member function to run
// as a pointer.
std::uint32_t svrImportObjectFromOperationalEnv(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  return ServeProjectFileUpdate(pSocket, pszServerID, pszClientIP, "svrImportObjectFromOperationalEnv",
                                "NRImportObjectFromOperationalEnv", "ObjectFileFlag",
                                &CQZSFolder::ImportObjectFromOperationalEnv, "ImportObjectFromOperationalEnv");
}
