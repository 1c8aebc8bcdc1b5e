// Application templates taken out of use: remove (55203) erases every
// version of the named origins in their environment with their stored
// files and their web-service registrations; delete (55202) writes the
// client's changes to the latest version of each named origin.
//
// Remove checks the use of each operational origin and works on each
// origin under its own server id. The stored files and the registrations
// on the form server and the web-service application server go only after
// the rows' deletion committed.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/connectors/qzcore.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/app_ops.h"
#include "server/project/app_template.h"
#include "server/project/project_commands.h"
#include "server/query/data_checks.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

using namespace qzfolder;

namespace {

// A registration to withdraw after the commit.
struct Withdrawal {
  bool form;  // the form server (by origin), else the web-service application server (by version)
  // The row's svrid, not its fldrsvrid; the folder and use checks in RemoveApp go by fldrsvrid
  // instead.
  std::string svr;
  // An orgappid when form is true, otherwise the appid of a single version.
  ULONG id;
  // Read for form entries, to tell the environment just removed from others that may still need
  // the registration.
  char env;
};

}  // namespace

// Works in two passes. The first walks the versions of the requested origins, checks rights and
// use, and collects the files and registrations to drop. The second walks the request inside the
// transaction, and the combined set then deletes the rows. A refusal in the first pass returns
// before the transaction begins.
std::uint32_t CQZSFolder::RemoveApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    char* pszRSFile) {
  try {
    ULONG count = 0;
    std::unique_ptr<CDRecordSet> request;
    std::uint32_t rc = OpenUserRecordSet(pszSessionKey, pszUserID, pszClientIP, pszRSFile, &request, &count);
    if (rc != 0) return rc;
    if (!request || count == 0) return 0;
    request->SetNavigateMode(0);
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    CDRecordSet* combinedRaw = nullptr;
    rc = AppendAllVersionRecordSetForDelete(db.get(), request.get(), &combinedRaw);
    // Ownership is taken before rc is looked at, so a set handed back together with an error would
    // be freed too.
    std::unique_ptr<CDRecordSet> combined(combinedRaw);
    if (rc != 0) return rc;
    // A request without delete rows ends here as a success, and its record set file is not
    // rewritten.
    if (!combined || combined->GetRecordCount() == 0) return 0;
    std::vector<VY_MIXED_ID> files;
    std::vector<Withdrawal> withdrawals;
    // The keys pair the server id with the number, so the same folder or origin number on two
    // servers is checked separately.
    std::set<std::pair<std::string, ULONG>> checkedFolders;
    std::set<std::pair<std::string, ULONG>> checkedOrigins, formOrigins;
    for (std::uint32_t m = combined->MoveFirstUsingSkipFlag(0); m == 0 && !combined->GetEOF();
         m = combined->MoveNextUsingSkipFlag(0)) {
      const std::string svr = Col(*combined, "svrid"), fldrSvr = Col(*combined, "fldrsvrid");
      const ULONG app = std::strtoul(Col(*combined, "appid").c_str(), nullptr, 10);
      const ULONG org = std::strtoul(Col(*combined, "orgappid").c_str(), nullptr, 10);
      const std::string envText = Col(*combined, "envtype");
      // An empty environment counts as operational here, in the second pass and in
      // AppendAllVersionRecordSetForDelete. The three must agree, or the checks and the deletion
      // would look at different environments.
      const char env = envText.empty() ? 'O' : envText[0];
      VY_MIXED_ID entry{};
      CopyField(entry.szID, sizeof entry.szID, svr.c_str());
      entry.ulID = app;
      // Versions are listed whatever their type; DeleteAppFiles passes over those without a stored
      // file.
      files.push_back(entry);
      const ULONG folder = AppFolderOf(*combined, env);
      // insert().second is true the first time a pair is seen, so five versions in one folder cost
      // one right check.
      if (checkedFolders.insert({fldrSvr, folder}).second &&
          (rc = CheckUserAuth(db.get(), fldrSvr.c_str(), pszUserID, folder, AUTHID_ITEM_DELETE, 0)) != 0)
        return rc;
      // Every operational origin is checked for use, not only the first.
      if (env == 'O' && checkedOrigins.insert({fldrSvr, org}).second &&
          (rc = CheckCanDelete(db.get(), fldrSvr.c_str(), org, QZ_OBJECT_APP)) != 0)
        return rc;
      const std::string type = Col(*combined, "type");
      // The form server knows a template by its origin, so its versions share one entry, while
      // type X needs one for each version. For origin 40 with versions 40, 41 and 42, a form
      // template yields the single id 40 and an X template yields 40, 41 and 42.
      if (IsFormServerApp(type, Col(*combined, "invokedmethod")) && formOrigins.insert({svr, org}).second) {
        withdrawals.push_back({true, svr, org, env});
      } else if (type == "X") {
        withdrawals.push_back({false, svr, app, env});
      }
    }
    // Saved under the request's own path, so the file then lists the versions being removed
    // instead of the origins asked for. This comes before Begin, so a failed save ends the command
    // with the rows untouched.
    if ((rc = combined->Save(pszRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::Save() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    // This pass goes over the request and not the combined set because both calls below take an
    // origin, and so run once for each delete row rather than once for each version.
    for (std::uint32_t m = request->MoveFirstUsingSkipFlag(0); m == 0 && !request->GetEOF();
         m = request->MoveNextUsingSkipFlag(0)) {
      // The same filter as in AppendAllVersionRecordSetForDelete, so the origins handled here are
      // those whose versions are in the combined set.
      if (request->GetCurrentStatus() != qgEditDelete) continue;
      const ULONG org = std::strtoul(Col(*request, "orgappid").c_str(), nullptr, 10);
      const std::string envText = Col(*request, "envtype");
      const char env = envText.empty() ? 'O' : envText[0];
      // The origin's own server id, as its versions were found.
      const std::string svr = Col(*request, "fldrsvrid");
      if (env == 'P' && (rc = ClearProjectFolderID(db.get(), svr.c_str(), org, QZ_OBJECT_APP)) != 0) return rc;
      if ((rc = UpdateProcDefPublicationStateEditable(db.get(), svr.c_str(), org, QZ_OBJECT_APP, env)) != 0) return rc;
    }
    combined->PutRefActiveConnection(db.get());
    // The rows were marked qgEditDelete when the set was built, so this batch removes them instead
    // of writing them back.
    if ((rc = combined->UpdateBatch(qgAffectAll, "apptmplt", 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(apptmplt) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    // Stored files cannot be rolled back with the transaction, so they go after Commit; a failed
    // commit returns above with the files still in place.
    DeleteAppFiles(static_cast<ULONG>(files.size()), files.data());
    // The registrations follow the committed deletion; a refusal is logged
    // and leaves the removal as it is.
    for (const Withdrawal& w : withdrawals) {
      std::uint32_t wrc = 0;
      if (w.form) {
        // Not while versions of the origin remain in another environment.
        std::unique_ptr<CDRecordSet> others;
        // The query takes text parameters, so the single environment character becomes a
        // one-character string.
        const std::string org = std::to_string(w.id), env(1, w.env);
        wrc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_APP_VERSIONS_OF_OTHER_ENV,
                                {w.svr.c_str(), org.c_str(), env.c_str()}, &others);
        // In doubt the registration stays: a failed lookup, a missing set or a remaining row all
        // skip the withdrawal.
        if (wrc != 0 || !others || others->GetRecordCount() != 0) continue;
        wrc = FormRegistration(fDebug, w.svr.c_str(), w.id, true, 0, nullptr);
      } else {
        wrc = static_cast<std::uint32_t>(CoreClient(fDebug).RemoveWebServiceApp(w.svr.c_str(), w.id));
      }
      if (wrc != 0) {
        xERR(__FILE__, __LINE__, "The registration of application %lu was not withdrawn (%d)\n", w.id,
             static_cast<int>(wrc));
      }
    }
    // Withdrawal results do not reach the caller, because the rows are already gone and an error
    // code would suggest otherwise.
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Despite its name this erases no row: it handles update rows and writes the client's changed
// columns over the stored latest version. The merged rows are prepared first and written together
// in one transaction, so a failed lookup or right check leaves the table unchanged.
std::uint32_t CQZSFolder::DeleteApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    char* pszRSFile) {
  try {
    ULONG count = 0;
    std::unique_ptr<CDRecordSet> request;
    std::uint32_t rc = OpenUserRecordSet(pszSessionKey, pszUserID, pszClientIP, pszRSFile, &request, &count);
    if (rc != 0) return rc;
    if (!request || count == 0) return 0;
    request->SetNavigateMode(0);
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    // Each update row becomes the stored latest version with the columns
    // the client changed; keys and folder columns stay the stored ones.
    std::vector<std::unique_ptr<CDRecordSet>> rows;
    std::set<std::pair<std::string, ULONG>> checked;
    for (std::uint32_t m = request->MoveFirstUsingSkipFlag(0); m == 0 && !request->GetEOF();
         m = request->MoveNextUsingSkipFlag(0)) {
      if (request->GetCurrentStatus() != qgEditUpdate) continue;
      const std::string fldrSvr = Col(*request, "fldrsvrid"), org = Col(*request, "orgappid");
      const std::string envText = Col(*request, "envtype");
      const char env = envText.empty() ? 'O' : envText[0];
      ULONG latest = 0;
      // The client names an origin; the version to change is looked up here, so an appid in the
      // request has no influence.
      if ((rc = GetLatestVersionIDByOriginID(db.get(), fldrSvr.c_str(), org.c_str(), env, QZ_OBJECT_APP, &latest)) !=
          0)
        return rc;
      std::unique_ptr<CDRecordSet> stored;
      if ((rc = ReadAppRow(db.get(), fldrSvr.c_str(), latest, &stored)) != 0) return rc;
      const std::string storedSvr = Col(*stored, "fldrsvrid");
      const ULONG folder = AppFolderOf(*stored, env);
      // The right is checked on the folder in the stored row, where the template really is, and
      // not on folder values sent by the client.
      if (checked.insert({storedSvr, folder}).second &&
          (rc = CheckUserAuth(db.get(), storedSvr.c_str(), pszUserID, folder, AUTHID_ITEM_DELETE, 0)) != 0)
        return rc;
      // The listed columns are kept from the stored row, so a request can neither redirect the
      // update to another key nor move the template to another folder or project.
      if ((rc = CopyChangedColumns(*request, *stored, {"svrid", "appid", "orgappid", "envtype", "fldrsvrid", "fldrid",
                                                       "prjfldrid", "projectname", "projectid"})) != 0)
        return rc;
      rows.push_back(std::move(stored));
    }
    // Unlike RemoveApp, which answers 0 when there is nothing to remove, a request that has rows
    // but no update row is an error here.
    if (rows.empty()) {
      xERR(__FILE__, __LINE__, "UpdateCount is 0. (%d)\n", QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if ((rc = db.Begin()) != 0) return rc;
    for (auto& row : rows) {
      row->PutRefActiveConnection(db.get());
      // Each element is a separate set holding one row, so each needs its own batch; a failure
      // returns before Commit.
      if ((rc = row->UpdateBatch(qgAffectAll, "apptmplt", 0)) != 0) {
        xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(apptmplt) = %d\n", static_cast<int>(rc));
        return rc;
      }
    }
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55202, 55203 ----------------------------------------------------------------------------

namespace {

using RemoveOp = std::uint32_t (CQZSFolder::*)(char*, const char*, const char*, char*);

// Common frame of both commands: the first lambda receives the record set file, the second runs
// the operation on it and answers. They share rsFile by reference, so it must outlive the
// ServeCommand call.
std::uint32_t ServeAppRemoval(_jxsocket* pSocket, int bSAFunction, char* pszClientIP, const char* szHandler,
                              const char* szReader, const char* szOperation, RemoveOp op) {
  char rsFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) {
        ULONG flag = 0;
        // With SA set, a flag number precedes the file and has to be received before it.
        std::uint32_t rc = r.SA() != 0 ? r.Num("ulRSFileFlag", &flag) : 0;
        if (rc == 0) rc = r.RecvTmp('O', rsFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = (f.*op)(r.szSessionKey, r.szUserID, r.ClientIP(), rsFile);
        // The combined set a removal saved replaces the request's file.
        r.Track(rsFile);
        // Tested after Track, so the file is tracked when the operation fails as well.
        if (rc != 0) return r.MethodFailed(rc, ("CQZSFolder::" + std::string(szOperation) + "()").c_str());
        return r.Answer(0, "");
      });
}

}  // namespace

// Server ids are taken from the rows of the request, so pszServerID is ignored here and in
// svrRemoveApp.
std::uint32_t svrDeleteApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  return ServeAppRemoval(pSocket, bSAFunction, pszClientIP, "svrDeleteApp", "NRDeleteApp", "DeleteApp",
                         &CQZSFolder::DeleteApp);
}

std::uint32_t svrRemoveApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  return ServeAppRemoval(pSocket, bSAFunction, pszClientIP, "svrRemoveApp", "NRRemoveApp", "RemoveApp",
                         &CQZSFolder::RemoveApp);
}
