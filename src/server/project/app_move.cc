// Application templates moved ('M') or copied ('C') into one folder item by
// item (55204): each item in a transaction of its own; the reply lists the
// items that succeeded (their server id and the id of the latest version
// that was moved or copied). A copy takes the ids of a block reserved
// before the first item, in list order, one per successful copy.
//
// Each item's right is tested on its source folder under that folder's own
// server id.
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzcore.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_session_scope.h"
#include "server/engineservice/prjobj_wire.h"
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
#include "server/query/folder_list.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

using namespace qzfolder;

namespace {

// Rights asked for on an item's source folder. A move takes the item away and so asks for the
// delete right, where a copy asks for the view right.
constexpr ULONG kMoveRights = AUTHID_ITEM_DELETE | AUTHID_FOLDER_CONTENTS_VIEW;
constexpr ULONG kCopyRights = AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW;

// A fixed-width field may be filled to its last byte without a terminator, so the length is capped
// at n.
std::string Field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// The common run of both operations; bCopy chooses the item step.
std::uint32_t MoveOrCopy(int fDebug, bool bCopy, char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                         const char* pszMyServerID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                         const VY_PRJOBJ* pItems, ULONG ulCount, VY_PRJOBJ** ppDone, ULONG* pulDone) {
  *ppDone = nullptr;
  *pulDone = 0;
  // Checks up to the allocation concern the whole call and end it on failure. After that each item
  // stands alone: its error is logged, its work undone, and the loop goes on. *ppDone is set as
  // soon as the array exists, so the caller has to free it with VyFree even when an error or
  // exception follows.
  CDSessionScope db;
  std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  if ((rc = CheckUserAuth(db.get(), pszDstFldrSvrID, pszUserID, ulDstFldrID, AUTHID_ITEM_CREATE, 0)) != 0) return rc;
  ULONG dstProject = 0;
  // Zero means the destination is not in a project. The value later picks the source folder field,
  // the version environment and the move query.
  if ((rc = IsFolderInProject(db.get(), pszDstFldrSvrID, ulDstFldrID, &dstProject)) != 0) return rc;
  const ULONG srcProject = dstProject;
  ULONG nextID = 0;
  // Reserves one id per item and gives the first. If the block starts at 500 and the second of
  // three copies fails, the first and third get 500 and 501, and 502 stays unused.
  if (bCopy && (rc = GetNewID(db.get(), pszMyServerID, "AppID", ulCount, &nextID, fDebug)) != 0) return rc;
  // Sized for the case that all items succeed. A count of 0 takes the same exit as a failed
  // allocation; svrMoveApp turns an empty list away before it gets here.
  auto* done = static_cast<VY_PRJOBJ*>(ulCount != 0 ? VyMalloc(sizeof(VY_PRJOBJ) * ulCount) : nullptr);
  if (done == nullptr) {
    xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", ulCount, QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  *ppDone = done;
  std::uint32_t last = 0;
  for (ULONG i = 0; i < ulCount; ++i) {
    const VY_PRJOBJ& item = pItems[i];
    const std::string svr = Field(item.szSvrID, sizeof item.szSvrID);
    const std::string fldrSvr = Field(item.szFldrSvrID, sizeof item.szFldrSvrID);
    const ULONG source = dstProject != 0 ? item.ulPrjFldrID : item.ulFldrID;
    const std::string org = std::to_string(item.ulItemID);
    ULONG latest = 0;
    // From here each step runs only while last is 0, so the first failure skips the rest of the
    // item and reaches the cleanup below with its own code.
    last = CheckUserAuth(db.get(), fldrSvr.c_str(), pszUserID, source, bCopy ? kCopyRights : kMoveRights, 0);
    // The name is checked inside the item's transaction, under the
    // destination's name lock.
    if (last == 0) last = db.Begin();
    if (last == 0) {
      last = CheckDuplicateFolderItemByItemID(db.get(), QZ_ITEM_TYPE_APP, ulDstFldrID, dstProject != 0, source,
                                              srcProject != 0, item.ulItemID);
    }
    if (last == 0) {
      last = GetLatestVersionIDByOriginID(db.get(), fldrSvr.c_str(), org.c_str(), dstProject != 0 ? 'P' : 'O',
                                          QZ_OBJECT_APP, &latest);
    }
    std::string copied;
    bool copiedRegistration = false;
    if (last == 0 && !bCopy) {
      const std::string dst = std::to_string(ulDstFldrID), app = std::to_string(latest);
      const std::string src = std::to_string(source);
      ULONG changed = 0;
      // The query also gets the source folder, and changed must come back as 1. A statement that
      // touches no row can still return 0, so the return code alone would not show that nothing
      // was moved.
      last = RunCatalogueQuery(db.get(), dstProject != 0 ? qzq::QUERY_MOVE_APP_PRJ : qzq::QUERY_MOVE_APP,
                               {pszDstFldrSvrID, dst.c_str(), svr.c_str(), app.c_str(), fldrSvr.c_str(), src.c_str()},
                               nullptr, false, false, &changed);
      if (last == 0 && changed != 1) {
        xERR(__FILE__, __LINE__, "Record affected not 1, but %lu. (%d)\n", changed, QZ_INVALID_VALUE);
        last = QZ_INVALID_VALUE;
      }
    } else if (last == 0) {
      last = CopySingleAppWithoutAuthCheck(fDebug, db.get(), svr.c_str(), fldrSvr.c_str(), source, srcProject, latest,
                                           pszDstFldrSvrID, ulDstFldrID, dstProject, nextID, 1);
      copiedRegistration = last == 0;
      char path[kPathWidth] = "";
      // Worked out even if the copy failed, so that the cleanup can remove a file that was written
      // before the failure.
      GetFileNameByType(2, pszDstFldrSvrID, nextID, 0, path);
      copied = path;
    }
    // A failed commit goes through the same cleanup as a failed step.
    if (last == 0) last = db.Commit();
    if (last != 0) {
      xERR(__FILE__, __LINE__, "Item %lu (origin %lu) not %s = %d\n", i, static_cast<ULONG>(item.ulItemID), bCopy ? "copied" : "moved",
           static_cast<int>(last));
      // The rollback covers the database alone. The stored file and the registration lie outside
      // the transaction and have to be taken back separately.
      db.Rollback();
      // A copy that did not commit leaves no stored file or registration.
      if (bCopy && !copied.empty()) ::unlink(copied.c_str());
      if (copiedRegistration) CoreClient(fDebug).RemoveWebServiceApp(pszDstFldrSvrID, nextID);
      // Skips the ++nextID at the end of the loop, so the next copy uses the id of the failed one.
      // That is why its file and registration have to be gone by now.
      continue;
    }
    VY_PRJOBJ& out = done[*pulDone];
    std::memcpy(out.szSvrID, item.szSvrID, sizeof out.szSvrID);
    // The item came in with an origin id and goes out with a version id. For a copy this is the
    // version that was copied, not the new id in nextID.
    out.ulItemID = latest;
    ++*pulDone;
    if (bCopy) ++nextID;
  }
  // A single item reports its own error. With several, one general code covers any shortfall: two
  // of three done gives QZ_ERROR_ITEM_MOVE_NOT_SUCCESS with two records in the list.
  if (ulCount == 1) return last;
  return *pulDone < ulCount ? static_cast<std::uint32_t>(QZ_ERROR_ITEM_MOVE_NOT_SUCCESS) : 0u;
}

}  // namespace

// Turns exceptions into a return code. The array may already have been handed out through ppDone
// by then and still belongs to the caller.
std::uint32_t CQZSFolder::MoveApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszMyServerID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                                  const VY_PRJOBJ* pItems, ULONG ulCount, VY_PRJOBJ** ppDone, ULONG* pulDone) {
  try {
    return MoveOrCopy(fDebug, false, pszSessionKey, pszUserID, pszClientIP, pszMyServerID, pszDstFldrSvrID,
                      ulDstFldrID, pItems, ulCount, ppDone, pulDone);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Differs from MoveApp in the flag alone. pszMyServerID matters just here, as the server id under
// which the new application ids are reserved.
std::uint32_t CQZSFolder::CopyApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszMyServerID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                                  const VY_PRJOBJ* pItems, ULONG ulCount, VY_PRJOBJ** ppDone, ULONG* pulDone) {
  try {
    return MoveOrCopy(fDebug, true, pszSessionKey, pszUserID, pszClientIP, pszMyServerID, pszDstFldrSvrID,
                      ulDstFldrID, pItems, ulCount, ppDone, pulDone);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55204 -----------------------------------------------------------------------------------

std::uint32_t svrMoveApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  ULONG mode = 0, dstFolder = 0;
  char dstSvr[kIdWidth] = "";
  std::vector<VY_PRJOBJ> items;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrMoveApp", "NRMoveApp",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({NumItem("ulMode", &mode), TextItem("szFldrSvrID", dstSvr),
                                    NumItem("ulFldrID", &dstFolder)});
        // The item list is read from the connection after the three fixed fields, and only if
        // these were read without error.
        if (rc == 0) rc = qzengsvc::GetPrjObjs(r.Net(), &items);
        // An empty list, a block that is not 48 bytes a record, or a text
        // that overruns its field: a bad value.
        if (rc == QZ_OUT_OF_RANGE || (rc == 0 && items.empty())) rc = QZ_INVALID_VALUE;
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // The mode travels as a number, 77 for 'M' and 67 for 'C', and is tested before the server
        // object is asked to do anything.
        if (mode != 'M' && mode != 'C') {
          xERR(__FILE__, __LINE__, "Invalid Mode Value [%lu].\n", mode);
          return r.Fail(QZ_INVALID_VALUE, "");
        }
        VY_PRJOBJ* done = nullptr;
        ULONG count = 0;
        const auto n = static_cast<ULONG>(items.size());
        const std::uint32_t rc =
            mode == 'M'
                ? f.MoveApp(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, dstSvr, dstFolder, items.data(), n,
                            &done, &count)
                : f.CopyApp(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, dstSvr, dstFolder, items.data(), n,
                            &done, &count);
        // Frees the array on each way out below, and not before Answer has returned, since the
        // reply is written from it.
        struct Free {
          VY_PRJOBJ* p;
          ~Free() { VyFree(p); }
        } hold{done};
        // A partial success is answered with its code and the list, so that the client learns
        // which items went through. Other errors, including that of a single item, are sent
        // without a list.
        if (rc != 0 && rc != QZ_ERROR_ITEM_MOVE_NOT_SUCCESS) {
          xERR(__FILE__, __LINE__, "CQZSFolder::%s() err. (%d)\n", mode == 'M' ? "MoveApp" : "CopyApp",
               static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        return r.Answer(rc, "G", [&](CNetMng& net) { qzengsvc::SendPrjObjs(net, done, static_cast<std::uint32_t>(count)); });
      });
}
