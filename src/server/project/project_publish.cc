// Publication of project objects (55877, 55878): the object list the client
// names is completed with every definition and application the listed
// definitions reference, followed through further definitions; each object
// gets its folder, name, state, current published copy, the user's publish
// right and a result code; publishing copies every object of the checked
// list into its target folder of the operational environment under a new
// id, all in one transaction.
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
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/app_template.h"
#include "server/project/project_commands.h"
#include "server/project/project_publish.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

// An empty or non-numeric column gives 0, the value the code below reads as "no folder" or "no
// id".
ULONG Num(CDRecordSet& rs, const char* name) {
  return static_cast<ULONG>(std::strtoul(Col(rs, name).c_str(), nullptr, 10));
}

// Joins ids for a list parameter: 10, 20 and 10 become "10, 20, 10". Repeated ids are kept, and an
// empty vector gives an empty string, which Records avoids by returning early.
std::string Ids(const std::vector<ULONG>& ids) {
  std::string out;
  for (ULONG id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// Treats a null record set as one without rows, so the results of Records can be passed on
// untested.
std::uint32_t Rows(CDRecordSet* rs) { return rs != nullptr ? rs->GetRecordCount() : 0; }

// Calls f on each row the skip-flag moves deliver and stops at the first non-zero code, which it
// returns. A callback that wants the walk to go on after a failure must return 0 and remember the
// failure itself, as PublishKind does.
template <typename F>
std::uint32_t Each(CDRecordSet* rs, F f) {
  if (Rows(rs) == 0) return 0;
  for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
    if (std::uint32_t rc = f(*rs); rc != 0) return rc;
  }
  return 0;
}

// Writes one column of the current row. Callers must have positioned the record set, either
// through Each or with AddNew.
std::uint32_t Put(CDRecordSet& rs, const char* name, const std::string& v) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  if (f == nullptr) return 0;  // a column the client's list does not carry stays unwritten
  return f->PutValue(v.c_str(), 1);
}

// The working state of a completed list: the definition ids in the order
// found with their origins, the application ids, and the (type, id,
// parent) triples already listed.
struct Walk {
  std::vector<ULONG> defs, defOrigins, apps;
  std::set<std::tuple<char, ULONG, ULONG>> seen;
};

// Sorts an id into the list whose records are fetched later. Definitions also keep their origin at
// the same index, because the rows for their references name it as parent. Any type other than 'D'
// counts as an application.
void AddToLists(Walk& w, char type, ULONG id, ULONG origin) {
  if (type == 'D') {
    w.defs.push_back(id);
    w.defOrigins.push_back(origin);
  } else {
    w.apps.push_back(id);
  }
}

// Fetches the records for a list of ids. No ids and no matching records are both success, so *out
// can be null or empty afterwards.
std::uint32_t Records(CDConnection* pConn, const QZQueryID& q, const char* pszServerID, const std::vector<ULONG>& ids,
                      std::unique_ptr<CDRecordSet>* out) {
  out->reset();
  if (ids.empty()) return 0;
  const std::string list = Ids(ids);
  std::uint32_t rc = RunCatalogueQuery(pConn, q, {pszServerID, list.c_str()}, out);
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  return rc;
}

}  // namespace

// Finds the current version of an object from its origin id. Exactly one row must qualify. None or
// several are logged with the number of the query to run by hand, and the caller gets
// QZ_INVALID_VALUE with *pulID at 0.
std::uint32_t GetLastVersionObjectID(CDConnection* pConn, const char* pszServerID, char cType, ULONG ulOrgID,
                                     ULONG* pulID) {
  *pulID = 0;
  const bool def = cType == 'D';
  const QZQueryID q = def ? QZQueryID(qzq::QUERY_GET_LATEST_PROCDEF_VERSION_PRJ) : QZQueryID(qzq::QUERY_GET_LATEST_APP_VERSION_PRJ);
  const std::string origin = std::to_string(ulOrgID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, q, {pszServerID, origin.c_str()}, &rs);
  if (rc != 0 && rc != QZ_DB_NO_RECORD) return rc;
  // No record is not an error of the query here. It is counted as 0 rows so that it gets the "no
  // row" message below.
  const ULONG rows = rc == QZ_DB_NO_RECORD ? 0 : Rows(rs.get());
  if (rows != 1) {
    const char* what = def ? "The process definition" : "The application";
    if (rows > 1) {
      xERR(__FILE__, __LINE__,
           "%s, Recommended action: %s %d on a project has %d rows with isfinal = 'T'. Use query %d to check the "
           "database values and keep just one row with 'T' and mark others 'F'.\n",
           "GetLastVersionObjectID()", what, static_cast<int>(ulOrgID), static_cast<int>(rows),
           static_cast<int>(q.ulID));
    } else {
      xERR(__FILE__, __LINE__,
           "%s, Recommended action: %s %d on a project has no row with isfinal = 'T'. Was %s deleted? Use query %d "
           "to check the database values.\n",
           "GetLastVersionObjectID()", what, static_cast<int>(ulOrgID), def ? "the process definition" : "the application",
           static_cast<int>(q.ulID));
    }
    return QZ_INVALID_VALUE;
  }
  rs->MoveFirst();
  *pulID = Num(*rs, def ? "procdefid" : "appid");
  return 0;
}

// A row for the reference unless one of the same type, id and parent is
// listed; the set makes each look-up one search, however long the list.
std::uint32_t AddReferencedObject(PublishList* pList, Walk* pWalk, ULONG ulID, ULONG ulOrgID, ULONG ulParentID,
                                  char cType, bool* pbExists) {
  *pbExists = !pWalk->seen.insert({cType, ulID, ulParentID}).second;
  // An entry already in the set adds neither a row nor an id to follow, which is what ends the
  // walk when definitions refer to each other.
  if (*pbExists) return 0;
  PublishRow row;
  row.ulID = ulID;
  row.cType = cType;
  row.ulOrgID = ulOrgID;
  row.ulParentID = ulParentID;
  // Marks the row as found through a reference and not sent by the client.
  row.bAdded = true;
  pList->rows.push_back(row);
  // A referenced definition joins the list that MakeFullObjectRecordSet is walking, so its own
  // references are followed in turn.
  AddToLists(*pWalk, cType, ulID, ulOrgID);
  return 0;
}

// Loads the full records of all listed definitions and applications in two queries.
// CheckConstraints and PublishKind later go through these records, not through the list rows.
std::uint32_t MakeObjectFullRecordSetForIDList(CDConnection* pConn, const char* pszServerID,
                                               const std::vector<ULONG>& defs, const std::vector<ULONG>& apps,
                                               std::unique_ptr<CDRecordSet>* pDefs,
                                               std::unique_ptr<CDRecordSet>* pApps) {
  std::uint32_t rc = Records(pConn, qzq::QUERY_GET_PROCDEF_RECORDS_OF_IDS, pszServerID, defs, pDefs);
  if (rc == 0) rc = Records(pConn, qzq::QUERY_GET_APP_RECORDS_OF_IDS, pszServerID, apps, pApps);
  return rc;
}

// Builds the completed list in three stages: it reads the client's rows, follows the references of
// each definition until nothing new turns up, and loads the records of everything found.
// pList->rows holds the client's rows first, in file order, then the added ones; SavePublishList
// depends on that order.
std::uint32_t MakeFullObjectRecordSet(CDConnection* pConn, const char* pszServerID, const char* pszObjectFile,
                                      PublishList* pList, std::unique_ptr<CDRecordSet>* pDefs,
                                      std::unique_ptr<CDRecordSet>* pApps) {
  if (pszObjectFile == nullptr || pszObjectFile[0] == '\0') return QZ_ERROR_INVALID_FILTERXML;
  CDRecordSet* raw = nullptr;
  ULONG count = 0;
  std::uint32_t rc = OpenRecordSet(pszObjectFile, &raw, &count);
  // The list takes the record set even when opening failed, so it is released together with the
  // list.
  pList->rs.reset(raw);
  if (rc != 0) return rc;
  if (!pList->rs || count == 0) return QZ_NULL_COUNT;
  CDRecordSet& rs = *pList->rs;
  // The four columns are required, though the value of "id" is not read: the id comes from the
  // version look-up below and overwrites the column when the list is saved.
  for (const char* c : {"id", "type", "orgid", "parentid"}) {
    if (!HasCol(rs, c)) return QZ_NO_SUCH_ENTRY;
  }
  Walk w;
  rc = Each(&rs, [&](CDRecordSet& r) -> std::uint32_t {
    PublishRow row;
    const std::string type = Col(r, "type");
    row.cType = type.empty() ? ' ' : type[0];
    row.ulOrgID = Num(r, "orgid");
    row.ulParentID = Num(r, "parentid");
    // The target folder is optional. A file without the column gives 0, meaning no target was
    // named.
    row.ulPublishFolderID = HasCol(r, "publishfldrid") ? Num(r, "publishfldrid") : 0;
    // Replaces whatever version the client had by the current one. A row with origin 100 whose
    // final version is 137 goes on as id 137. One object without a clear final version ends the
    // whole request.
    const std::uint32_t e = GetLastVersionObjectID(pConn, pszServerID, row.cType == 'D' ? 'D' : 'A', row.ulOrgID, &row.ulID);
    if (e != 0) return e;
    // Client rows are entered in the set but not tested against it, so a repeated row stays in the
    // list. Each needs its own entry, because rows and file records are matched by position.
    w.seen.insert({row.cType, row.ulID, row.ulParentID});
    AddToLists(w, row.cType, row.ulID, row.ulOrgID);
    pList->rows.push_back(row);
    return 0;
  });
  if (rc != 0) return rc;
  // Marks the border between client rows and added rows. It must be taken before the walk below
  // appends anything.
  pList->ulClientRows = static_cast<ULONG>(pList->rows.size());
  // The references of every definition, those found on the way included.
  for (std::size_t i = 0; i < w.defs.size(); ++i) {
    // Id and origin are copied out and the loop goes by index, because the callback below appends
    // to w.defs and may move its storage. Say definition 10 (origin 1, parent 0) refers to 20
    // (origin 2) and 20 refers back to 10. The walk adds 20 under parent 1, then 10 under parent
    // 2, visits 10 again, finds 20 under parent 1 already listed, and ends.
    const std::string d = std::to_string(w.defs[i]);
    const ULONG origin = w.defOrigins[i];
    std::unique_ptr<CDRecordSet> refs;
    // The query takes server and definition id twice, so all four values must be given in this
    // order.
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_PROCDEF_REFERENCES, {pszServerID, d.c_str(), pszServerID, d.c_str()},
                           &refs);
    if (rc == QZ_DB_NO_RECORD) rc = 0;
    if (rc != 0) return rc;
    if (Rows(refs.get()) == 0) continue;
    for (const char* c : {"id", "type", "orgid"}) {
      if (!HasCol(*refs, c)) return QZ_NO_SUCH_ENTRY;
    }
    rc = Each(refs.get(), [&](CDRecordSet& r) -> std::uint32_t {
      const std::string type = Col(r, "type");
      bool exists = false;
      // The parent of a reference is the origin id of the referring definition, not its version
      // id. An object used by two definitions therefore gets two rows, one for each parent. A
      // reference without a type is taken for an application.
      return AddReferencedObject(pList, &w, Num(r, "id"), Num(r, "orgid"), origin, type.empty() ? 'A' : type[0],
                                 &exists);
    });
    if (rc != 0) return rc;
  }
  return MakeObjectFullRecordSetForIDList(pConn, pszServerID, w.defs, w.apps, pDefs, pApps);
}

// Looks up where an object is published now and whether the user may publish from its project
// folder. Folder and id stay 0 unless exactly one published copy is found, and folder 0 is what
// CheckPublishableResult reads as "not published yet".
std::uint32_t GetPublishedInformation(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                      ULONG ulOrgID, ULONG ulProjectFolderID, char cType, ULONG* pulFolderID,
                                      ULONG* pulPrePublishableID, ULONG* pulAuth) {
  *pulFolderID = *pulPrePublishableID = *pulAuth = 0;
  if (cType != 'D' && cType != 'A') return QZ_INVALID_VALUE;
  const std::string origin = std::to_string(ulOrgID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(
      pConn, cType == 'D' ? QZQueryID(qzq::QUERY_GET_PUBLISHED_PROCDEF) : QZQueryID(qzq::QUERY_GET_PUBLISHED_APP),
      {pszServerID, origin.c_str()}, &rs);
  if (rc != 0 && rc != QZ_DB_NO_RECORD) return rc;
  if (rc == 0 && Rows(rs.get()) == 1) {
    rs->MoveFirst();
    *pulPrePublishableID = Num(*rs, cType == 'D' ? "procdefid" : "appid");
    *pulFolderID = Num(*rs, "fldrid");
  }
  *pulAuth = CheckUserAuth(pConn, pszServerID, pszUserID, ulProjectFolderID, AUTHID_ITEM_PUBLISH, 0) == 0 ? 1 : 0;
  return 0;
}

// Code 0 means publishable. Without the right, or in state 'E', the code is 1 if a published copy
// exists and 2 if not. State 'E' with the right and folder 12 gives 1; the same with folder 0
// gives 2. CheckObjectList blocks on 2, while 1 blocks only when the right is missing too.
std::uint32_t CheckPublishableResult(char cState, ULONG ulPublishedFolderID, ULONG ulAuth, ULONG* pulResult) {
  *pulResult = 0;
  if (ulAuth == 0 || cState == 'E') *pulResult = ulPublishedFolderID != 0 ? 1 : 2;
  return 0;
}

// Path of the project folder that holds the object. The object must have exactly one; no row or
// several give QZ_INVALID_VALUE and an empty path.
std::uint32_t GetFldrPathinProject(CDConnection* pConn, ULONG ulObjectID, char cType, const char* pszServerID,
                                   std::string* pPath) {
  pPath->clear();
  if (cType != 'D' && cType != 'A') return QZ_INVALID_VALUE;
  const std::string id = std::to_string(ulObjectID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn,
                                       cType == 'D' ? QZQueryID(qzq::QUERY_GET_PROCDEF_PROJECT_PATH)
                                                    : QZQueryID(qzq::QUERY_GET_APP_PROJECT_PATH),
                                       {pszServerID, id.c_str()}, &rs);
  if (rc == QZ_DB_NO_RECORD || (rc == 0 && Rows(rs.get()) != 1)) return QZ_INVALID_VALUE;
  if (rc != 0) return rc;
  rs->MoveFirst();
  *pPath = Col(*rs, "fldrpath");
  return 0;
}

// Tells through a count whether the name is taken in the target folder. The query must deliver its
// one count row, so here, unlike in the look-ups above, a missing record is passed on as an error.
std::uint32_t CheckDuplicationNameExistInFolder(CDConnection* pConn, const char* pszServerID, char cType,
                                                ULONG ulOrgID, ULONG ulFolderID, const char* pszEnv,
                                                const std::string& name, bool* pbExists) {
  *pbExists = false;
  const std::string folder = std::to_string(ulFolderID), origin = std::to_string(ulOrgID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn,
                                       cType == 'D' ? QZQueryID(qzq::QUERY_COUNT_PROCDEF_NAME_IN_FOLDER)
                                                    : QZQueryID(qzq::QUERY_COUNT_APP_NAME_IN_FOLDER),
                                       {pszServerID, folder.c_str(), origin.c_str(), pszEnv, name.c_str()}, &rs);
  if (rc != 0) return rc;
  if (Rows(rs.get()) != 1) return QZ_INVALID_VALUE;
  rs->MoveFirst();
  *pbExists = Num(*rs, "cnt") != 0;
  return 0;
}

namespace {

// Step e for the rows of one record.
std::uint32_t UpdateCheckConstraintResult(CDConnection* pConn, const char* pszServerID, int bPublish,
                                          PublishList* pList, ULONG ulID, ULONG ulOrgID, char cType, ULONG ulFolderID,
                                          const std::string& name, const std::string& state, ULONG ulPublishedFolder,
                                          ULONG ulPrePublishable, ULONG ulAuth, ULONG ulResult, ULONG ulProjectID,
                                          const std::string& apptype) {
  // Records and list rows come from separate queries. A record that fits no row is reported at the
  // end instead of being passed over.
  bool matched = false;
  for (PublishRow& row : pList->rows) {
    // One object can have several rows, one for each parent, and all of them receive the same
    // findings.
    if (row.ulID != ulID || row.cType != cType) continue;
    matched = true;
    std::uint32_t rc = GetFldrPathinProject(pConn, ulID, cType, pszServerID, &row.fldrpath);
    if (rc != 0) return rc;
    row.ulFolderID = ulFolderID;
    row.name = name;
    row.state = state;
    // When publishing, the target the client chose is kept and the name is tested there. When only
    // checking, the folder of the current published copy is written into the row as its target.
    if (bPublish != 0) {
      bool dup = false;
      rc = CheckDuplicationNameExistInFolder(pConn, pszServerID, cType, ulOrgID, row.ulPublishFolderID, "O", name,
                                             &dup);
      if (rc != 0) return rc;
      // A taken name outranks the code passed in, whether that was 0, 1 or 2.
      if (dup) ulResult = 3;
    } else {
      row.ulPublishFolderID = ulPublishedFolder;
    }
    row.ulPrePublishableID = ulPrePublishable;
    row.ulAuth = ulAuth;
    row.ulEtcInfo = ulResult;
    row.ulProjectID = ulProjectID;
    if (cType == 'A') row.apptype = apptype;
  }
  return matched ? 0u : static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY);
}

}  // namespace

// Goes through the loaded definitions, then the applications. For each record it gathers the
// published copy, the right and the result code and writes them into the matching list rows. A
// finding such as a missing right is stored in the row, not returned; a non-zero return means that
// the check itself failed.
std::uint32_t CheckConstraints(CDConnection* pConn, const char* pszServerID, const char* pszUserID, int bPublish,
                               PublishList* pList, CDRecordSet* pDefs, CDRecordSet* pApps) {
  (void)pszServerID;
  for (int kind = 0; kind < 2; ++kind) {
    const bool def = kind == 0;
    const std::uint32_t rc = Each(def ? pDefs : pApps, [&](CDRecordSet& r) -> std::uint32_t {
      const ULONG id = Num(r, def ? "procdefid" : "appid");
      // The server id for the look-ups is taken from the record and not from the request.
      const std::string svr = Col(r, "svrid");
      const ULONG origin = Num(r, def ? "orgprocdefid" : "orgappid");
      const std::string state = Col(r, "publicationstate");
      const ULONG prjfldr = Num(r, "prjfldrid");
      ULONG folder = 0, pre = 0, auth = 0, result = 0;
      std::uint32_t e = GetPublishedInformation(pConn, svr.c_str(), pszUserID, origin, prjfldr, def ? 'D' : 'A',
                                                &folder, &pre, &auth);
      if (e != 0) return e;
      // An empty state is passed as a space, which is not 'E', so such an object is judged by the
      // right alone.
      CheckPublishableResult(state.empty() ? ' ' : state[0], folder, auth, &result);
      return UpdateCheckConstraintResult(pConn, svr.c_str(), bPublish, pList, id, origin, def ? 'D' : 'A',
                                         Num(r, "fldrid"), Col(r, "name"), state, folder, pre, auth, result,
                                         Num(r, "prjid"), def ? std::string() : Col(r, "type"));
    });
    if (rc != 0) return rc;
  }
  return 0;
}

// Completes the list and then judges it. bPublish chooses between testing the client's targets (1)
// and proposing them (0).
std::uint32_t MakeAndCheckConstraintFullRS(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                           const char* pszObjectFile, int bPublish, PublishList* pList,
                                           std::unique_ptr<CDRecordSet>* pDefs, std::unique_ptr<CDRecordSet>* pApps) {
  std::uint32_t rc = MakeFullObjectRecordSet(pConn, pszServerID, pszObjectFile, pList, pDefs, pApps);
  if (rc == 0) rc = CheckConstraints(pConn, pszServerID, pszUserID, bPublish, pList, pDefs->get(), pApps->get());
  return rc;
}

// Writes the rows back into the client's own record set and saves that as XML. pList->rs must be
// set, which holds after MakeAndCheckConstraintFullRS has succeeded. The client finds its rows in
// the order sent, followed by the added ones.
std::uint32_t SavePublishList(PublishList* pList, char* pszResultFile) {
  pszResultFile[0] = '\0';
  CDRecordSet& rs = *pList->rs;
  auto write = [&](const PublishRow& row) -> std::uint32_t {
    const std::pair<const char*, std::string> cols[] = {
        {"id", std::to_string(row.ulID)},
        {"type", std::string(1, row.cType)},
        {"orgid", std::to_string(row.ulOrgID)},
        {"parentid", std::to_string(row.ulParentID)},
        {"fldrid", std::to_string(row.ulFolderID)},
        {"fldrpath", row.fldrpath},
        {"name", row.name},
        {"state", row.state},
        {"publishfldrid", std::to_string(row.ulPublishFolderID)},
        {"prepublishableid", std::to_string(row.ulPrePublishableID)},
        {"auth", std::to_string(row.ulAuth)},
        {"etcinfo", std::to_string(row.ulEtcInfo)},
        {"prjid", std::to_string(row.ulProjectID)},
    };
    std::uint32_t rc = 0;
    for (const auto& c : cols) {
      if (rc == 0) rc = Put(rs, c.first, c.second);
    }
    // Only application rows carry this type; for a definition the column is left as it is.
    if (rc == 0 && row.cType == 'A') rc = Put(rs, "apptype", row.apptype);
    return rc;
  };
  std::size_t i = 0;
  // Pairs records and rows by position, so the record set must be walked in the order in which it
  // was read. With 2 client rows out of 5, the walk fills the two existing records from rows 0 and
  // 1, and the loop below appends rows 2 to 4.
  std::uint32_t rc = Each(&rs, [&](CDRecordSet&) -> std::uint32_t {
    return i < pList->ulClientRows ? write(pList->rows[i++]) : 0;
  });
  for (std::size_t k = pList->ulClientRows; rc == 0 && k < pList->rows.size(); ++k) {
    rc = rs.AddNew();
    if (rc == 0) rc = write(pList->rows[k]);
  }
  if (rc == 0) rc = rs.SaveXML("QZDependencyItems", pszResultFile, 0);
  if (rc != 0) xERR(__FILE__, __LINE__, "SaveXML error For QZDependencyItems\n");
  return rc;
}

// ---- 55878 --------------------------------------------------------------------------------

namespace {

// The target of an object: the first non-zero publishfldrid among its rows
// (4320 when none); rows naming two different targets get 1225.
std::uint32_t GetTargetFolderID(PublishList* pList, ULONG ulID, char cType, ULONG* pulFolder) {
  *pulFolder = 0;
  for (const PublishRow& row : pList->rows) {
    if (row.ulID == ulID && row.cType == cType && row.ulPublishFolderID != 0) {
      if (*pulFolder == 0) *pulFolder = row.ulPublishFolderID;
      else if (*pulFolder != row.ulPublishFolderID) return QZ_INVALID_VALUE;
    }
  }
  // Having no target is an error for publishing, since the copy needs a folder to go to.
  return *pulFolder != 0 ? 0u : static_cast<std::uint32_t>(QZ_ERROR_NO_DATA);
}

void SetErrorCodeToObjectList(PublishList* pList, ULONG ulID, char cType, ULONG ulCode) {
  for (PublishRow& row : pList->rows) {
    if (row.ulID == ulID && row.cType == cType) {
      row.ulEtcInfo = ulCode;
      // Only the first row of the object receives the code. Its other rows keep what the check
      // wrote.
      return;
    }
  }
}

// Whether any row blocks, and the objects of each kind with a target. A
// row blocks with code 2 or 3, without the publish right, or when its
// object's rows name two different targets (1225 in those rows).
std::uint32_t CheckObjectList(PublishList* pList, bool* pbBlocking, ULONG* pulDefs, ULONG* pulApps) {
  *pbBlocking = false;
  *pulDefs = *pulApps = 0;
  // Keyed by kind and id, so an object with several rows counts once. Definition 10 in two rows
  // with folder 7, and definition 20 with folder 8, make *pulDefs 2, the number of new ids to
  // reserve.
  std::map<std::pair<char, ULONG>, ULONG> targets;
  std::set<std::pair<char, ULONG>> conflicting;
  for (const PublishRow& row : pList->rows) {
    const char kind = row.cType == 'D' ? 'D' : 'A';
    // Rows without a target neither count nor conflict. An object with no target in any row is
    // turned down later, by GetTargetFolderID in PublishKind.
    if (row.ulPublishFolderID == 0) continue;
    auto [it, fresh] = targets.insert({{kind, row.ulID}, row.ulPublishFolderID});
    if (!fresh && it->second != row.ulPublishFolderID) conflicting.insert({kind, row.ulID});
  }
  // A second pass is needed because a conflict may show only in a later row, while every row of
  // that object that names a folder must get the code. With folders 7 and 9 for the same id, both
  // rows are marked.
  for (PublishRow& row : pList->rows) {
    const char kind = row.cType == 'D' ? 'D' : 'A';
    if (conflicting.count({kind, row.ulID}) != 0 && row.ulPublishFolderID != 0) row.ulEtcInfo = QZ_INVALID_VALUE;
    if (row.ulEtcInfo == 2 || row.ulEtcInfo == 3 || row.ulEtcInfo == QZ_INVALID_VALUE || row.ulAuth == 0) {
      *pbBlocking = true;
    }
  }
  // The conditional picks which of the two counters to raise.
  for (const auto& t : targets) (t.first.first == 'D' ? *pulDefs : *pulApps) += 1;
  return 0;
}

// Copies each loaded record of one kind into its target folder under consecutive new ids. It must
// run inside the caller's transaction: it doesn't undo copies made before a failure but reports
// the failure, and PublishObjects rolls everything back.
std::uint32_t PublishKind(CDConnection* pConn, const char* pszServerID, const char* pszUserID, PublishList* pList,
                          CDRecordSet* pRecords, bool bDef, ULONG ulCount, ULONG ulFirstID, int nDebug) {
  bool failed = false;
  // With ulFirstID 500 and three objects, the copies get 500, 501 and 502. The id moves on only
  // after a successful copy.
  ULONG next = ulFirstID, copies = 0;
  const char type = bDef ? 'D' : 'A';
  std::uint32_t rc = Each(pRecords, [&](CDRecordSet& r) -> std::uint32_t {
    const ULONG id = Num(r, bDef ? "procdefid" : "appid");
    const ULONG source = Num(r, "prjfldrid");
    ULONG target = 0;
    std::uint32_t e = GetTargetFolderID(pList, id, type, &target);
    // This is the right to create in the target folder. The publish right, checked earlier,
    // belongs to the project folder.
    if (e == 0) e = CheckUserAuth(pConn, pszServerID, pszUserID, target, AUTHID_ITEM_CREATE, 0);
    if (e == 0 && bDef) {
      e = CopySingleProcDefWithoutAuthCheck(pConn, pszServerID, pszServerID, source, 1, id, pszServerID, target, 0,
                                            next, pszUserID);
    } else if (e == 0) {
      e = CopySingleAppWithoutAuthCheck(nDebug, pConn, pszServerID, pszServerID, source, 1, id, pszServerID, target, 0,
                                        next, 0);
    }
    if (e != 0) {
      xERR(__FILE__, __LINE__, "publish %c %lu err. (%d)\n", type, id, static_cast<int>(e));
      SetErrorCodeToObjectList(pList, id, type, e);
      failed = true;
      // Returning 0 lets the walk go on, so one request shows the client every object of this kind
      // that can't be copied, not just the first.
      return 0;
    }
    ++next;
    ++copies;
    return 0;
  });
  if (rc != 0) return rc;
  if (failed) return QZ_ERROR_CANNOT_PUBLISH_OBJECTS;
  // The ids were reserved by the count of targets, so the copies must match it exactly. If 3 were
  // counted and only 2 records were copied, the result is an error and the transaction is rolled
  // back.
  return copies == ulCount ? 0u : static_cast<std::uint32_t>(QZ_INVALID_VALUE);
}

// The definitions of the completed list, each into its target folder under
// the next id of the block from ulFirstID.
std::uint32_t PublishProcDef(CDConnection* pConn, const char* pszServerID, const char* pszUserID, PublishList* pList,
                             CDRecordSet* pRecords, ULONG ulCount, ULONG ulFirstID, int nDebug) {
  return PublishKind(pConn, pszServerID, pszUserID, pList, pRecords, true, ulCount, ulFirstID, nDebug);
}

// The applications of the completed list, the same way.
std::uint32_t PublishApp(CDConnection* pConn, const char* pszServerID, const char* pszUserID, PublishList* pList,
                         CDRecordSet* pRecords, ULONG ulCount, ULONG ulFirstID, int nDebug) {
  return PublishKind(pConn, pszServerID, pszUserID, pList, pRecords, false, ulCount, ulFirstID, nDebug);
}

// Commits the publication's transaction: the commit's code (a failed
// commit leaves the transaction to the scope's roll-back).
std::uint32_t CommitObject(CDSessionScope* pDB) { return pDB->Commit(); }

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

// Only checks and reports: it completes the list with bPublish 0 and saves it, without opening a
// transaction. The result name stays empty when the check fails.
std::uint32_t CQZSFolder::CheckPublishConstraints(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                                  const char* pszServerID, const char* pszObjectFile,
                                                  char* pszResultFile) {
  pszResultFile[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    PublishList list;
    std::unique_ptr<CDRecordSet> defs, apps;
    rc = MakeAndCheckConstraintFullRS(db.get(), pszServerID, pszUserID, pszObjectFile, 0, &list, &defs, &apps);
    if (rc == 0) rc = SavePublishList(&list, pszResultFile);
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Checks the list again with the client's targets, then copies all objects in one transaction or
// none. A refusal, QZ_ERROR_CANNOT_PUBLISH_OBJECTS, still comes with a result file whose rows
// carry the codes. Other errors normally return without one.
std::uint32_t CQZSFolder::PublishObjects(char* pszSessionKey, const char* pszServerID, const char* pszClientIP,
                                         const char* pszUserID, ULONG /*ulProjectID*/, const char* pszObjectFile,
                                         char* pszResultFile) {
  pszResultFile[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    PublishList list;
    std::unique_ptr<CDRecordSet> defs, apps;
    rc = MakeAndCheckConstraintFullRS(db.get(), pszServerID, pszUserID, pszObjectFile, 1, &list, &defs, &apps);
    if (rc != 0) return rc;
    bool blocking = false;
    ULONG newDefs = 0, newApps = 0;
    CheckObjectList(&list, &blocking, &newDefs, &newApps);
    if (blocking) {
      // Nothing has been reserved or begun at this point, so a refused list needs no roll-back.
      rc = QZ_ERROR_CANNOT_PUBLISH_OBJECTS;
    } else {
      ULONG firstDef = 0, firstApp = 0;
      // Both id blocks are reserved before the transaction begins. A kind without targets asks for
      // no ids.
      if (newDefs != 0) rc = GetNewID(db.get(), pszServerID, "ProcessDefinitionID", newDefs, &firstDef, fDebug);
      if (rc == 0 && newApps != 0) rc = GetNewID(db.get(), pszServerID, "AppID", newApps, &firstApp, fDebug);
      if (rc != 0) return rc;
      if ((rc = db.Begin()) != 0) return rc;
      if (Rows(defs.get()) != 0) {
        rc = PublishProcDef(db.get(), pszServerID, pszUserID, &list, defs.get(), newDefs, firstDef, fDebug);
      }
      // Applications are tried only after all definitions went through, so a list refused over a
      // definition carries no copy errors for its applications.
      if (rc == 0 && Rows(apps.get()) != 0) {
        rc = PublishApp(db.get(), pszServerID, pszUserID, &list, apps.get(), newApps, firstApp, fDebug);
      }
      if (rc == 0) rc = CommitObject(&db);
      // Covers a failed copy as well as a failed commit. Definitions already copied disappear
      // together with the rest.
      if (rc != 0) db.Rollback();
    }
    // On refusal the file matters most, because the codes PublishKind and CheckObjectList put into
    // the rows reach the client only through it.
    if (rc == 0 || rc == QZ_ERROR_CANNOT_PUBLISH_OBJECTS) {
      // A failure to save is logged and leaves the code as it is.
      if (SavePublishList(&list, pszResultFile) != 0) pszResultFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t svrCheckPublishConstraints(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  ULONG project = 0, flag = 0;
  char path[kPathWidth] = "";
  ServeCommand(
      pSocket, 1, pszClientIP, "svrCheckPublishConstraints", "NRCheckPublishConstraints",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Items({NumItem("ProjectID", &project), NumItem("ObjectListFlag", &flag)});
        // The object file follows only when the flag is set. Otherwise path stays empty and the
        // check ends with QZ_ERROR_INVALID_FILTERXML.
        if (rc == 0 && flag != 0) rc = r.RecvTmp('O', path);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.CheckPublishConstraints(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, path, file);
        // Registered before the code is tested, so the request knows the file on the error path
        // too.
        r.Track(file);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::CheckPublishConstraints()");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
  return 0;
}

// Receives the project number, the flag and the object file, then publishes. The reply differs
// from that of the check command: a refused publication is answered with its file as well.
std::uint32_t svrPublishObjects(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  ULONG project = 0, flag = 0;
  char path[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrPublishObjects", "NRPublishObjects",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Items({NumItem("ProjectID", &project), NumItem("ObjectListFlag", &flag)});
        if (rc == 0 && flag != 0) rc = r.RecvTmp('O', path);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.PublishObjects(r.szSessionKey, pszServerID, pszClientIP, r.szUserID, project, path, file);
        r.Track(file);
        // The code travels with the file, so the client can tell a completed publication from a
        // refused one and still read the row codes in both cases.
        if ((rc == 0 || rc == QZ_ERROR_CANNOT_PUBLISH_OBJECTS) && file[0] != '\0') {
          return r.Answer(rc, "C", nullptr, {{'C', file}});
        }
        xERR(__FILE__, __LINE__, "CQZSFolder::PublishObjects() err. (%d)\n", static_cast<int>(rc));
        // Also reached with code 0 when the result file couldn't be saved. The objects are
        // committed by then, and the client is told that the file is missing.
        return r.Fail(rc != 0 ? rc : QZ_CANNOT_CREATE_FILE, "");
      });
}
