// Moves of process instances between instance folders, and of archived
// instances between archive folders: each instance in a short transaction
// of its own, so a move of many can succeed in part. Folders live in the
// operational database; archived instances in the archive database when
// one is configured.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/move_items.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzeng::instance;

namespace {

// Rights asked for on the folder an item leaves, checked per item in MoveInstances. The target
// folder is checked once, beforehand, with AUTHID_ITEM_CREATE.
constexpr ULONG kMoveOutRight = AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_DELETE;

// The text of the first column of that name in the first row ("" when none).
std::string FirstText(CDRecordSet* rs, const char* szName) {
  // A null or empty recordset, a failed MoveFirst, an absent column and a null value all give "",
  // so callers cannot tell them apart. The cursor is left on the first row, and the result is a
  // copy that outlives the recordset.
  if (rs == nullptr || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0) return "";
  CDField* f = rs->GetFields() != nullptr ? rs->GetFields()->GetItem(szName) : nullptr;
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  return v != nullptr ? v : "";
}

}  // namespace

// Opens the sessions, checks the create right on the target folder, looks up that folder's name
// and then hands the items to the mover for the type: 'I' for instances, 'S' for archived ones.
// Both outputs are reset first, so a failure before the moves reports no success. A nonzero return
// does not mean that nothing moved: the success list may hold items finished before the error.
std::uint32_t CQZEng::MoveProcToOtherFolder(ULONG ulType, const char* pszFldrSvrID, ULONG ulFolderID,
                                            VY_PRJOBJ* pItemIDs, ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                            ULONG* pulSuccessItemCount) {
  *ppSuccessItemIDs = nullptr;
  *pulSuccessItemCount = 0;
  // A null or empty server ID means this server.
  const char* dstSvr = pszFldrSvrID != nullptr && pszFldrSvrID[0] != '\0' ? pszFldrSvrID : GetSvrID();
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  // The pipe name stays empty for 'I', and for 'S' when ArchivePipeOf leaves it so. An empty name
  // is what selects the single-session branch below.
  if (ulType == 'S') ArchivePipeOf(pipe);
  // Sessions without a transaction: every item gets its own.
  std::unique_ptr<CQZEng> operational;
  // Folder and rights queries go through opConn. It is this object unless an archive pipe is in
  // use, because folders are not kept in the archive database.
  CDConnection* opConn = this;
  std::uint32_t rc = 0;
  if (pipe[0] != '\0') {
    // With an archive pipe two sessions are needed: a second engine with the same connection data
    // serves the operational database, while this object opens the pipe. The archive session is
    // started only after the operational one has succeeded.
    operational = std::make_unique<CQZEng>(GetConnData());
    if ((rc = operational->Start(0, 1, 0)) == 0) rc = Start(0, pipe);
    opConn = operational.get();
  } else {
    rc = Start(0, 1, 0);
  }
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "Start() = %d\n", static_cast<int>(rc));
  // The result of the moves is kept apart from rc, which holds the start and rights codes, so that
  // the returns at the end can rank them.
  std::uint32_t work = 0;
  try {
    if (rc == 0 && (rc = CheckUserAuth(opConn, dstSvr, GetUsrID(), ulFolderID, AUTHID_ITEM_CREATE, 0)) != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "call %s error(%d), UserID: [%s], FolderID: [%lu], Auth[%lu] !!!\n",
             "CheckUserAuth", static_cast<int>(rc), GetUsrID(), ulFolderID, static_cast<ULONG>(AUTHID_ITEM_CREATE));
    }
    char name[256] = "";
    if (rc == 0) {
      // Runs before the movers because it rejects an unknown folder once for the whole batch and
      // fills name, which they write into each event.
      work = wCheckDestinedFolderID(opConn, dstSvr, pItemIDs, ulFolderID, ulType, name);
      if (work == 0 && ulType == 'I') {
        work = wMoveProcInstToOtherFolder(dstSvr, ulFolderID, name, pItemIDs, ulItemCount, ppSuccessItemIDs,
                                          pulSuccessItemCount);
      } else if (work == 0 && ulType == 'S') {
        // A null connection tells the archive mover that instances and folders are reached through
        // this same object.
        work = wMoveProcArchToOtherFolder(operational != nullptr ? operational.get() : nullptr, dstSvr, ulFolderID,
                                          name, pItemIDs, ulItemCount, ppSuccessItemIDs, pulSuccessItemCount);
      }
    }
  } catch (...) {
    // The exception is turned into a code here so that control still reaches the CloseSession
    // calls below.
    xERREX(__FILE__, __LINE__, GetLogProcID(), "MoveProcToOtherFolder(): unexpected exception\n");
    work = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  // Closing happens on the failure paths too. The second session is closed even when closing the
  // first one failed, and the first nonzero close code is the one kept.
  std::uint32_t closeRc = CloseSession(0, -1);
  if (operational != nullptr) {
    const std::uint32_t r = operational->CloseSession(0, -1);
    if (closeRc == 0) closeRc = r;
  }
  // A start or rights error outranks a close error, which outranks the result of the moves. With
  // rc 0, closeRc 5 and work 7, the caller gets 5.
  if (rc != 0) return rc;
  if (closeRc != 0) return closeRc;
  return work;
}

// Looks the folder up by server, ID and type letter, and treats an empty result as an invalid
// folder. pszFolderName must have room for 256 bytes; it is written only on success.
std::uint32_t CQZEng::wCheckDestinedFolderID(CDConnection* pcn, const char* pszFldrSvrID, VY_PRJOBJ* /*pItemIDs*/,
                                             ULONG ulFolderID, ULONG ulType, char* pszFolderName) {
  const std::string folder = std::to_string(ulFolderID);
  // The query takes text parameters, so the type becomes a one-character string: 'S' is passed as
  // "S".
  const char letter[2] = {static_cast<char>(ulType), '\0'};
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pcn, qzq::QUERY_ENG_GET_DEST_FOLDER, {pszFldrSvrID, folder.c_str(), letter}, &rs);
  if (rc != 0) return rc;
  if (rs == nullptr || rs->GetRecordCount() == 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "destination folder [%s,%lu] type '%c': %d\n", pszFldrSvrID,
           ulFolderID, static_cast<char>(ulType), QZ_ERROR_INVALID_FOLDERID);
    return QZ_ERROR_INVALID_FOLDERID;
  }
  // The bound equals the caller's name[256]; a longer folder name is cut to 255 bytes, which
  // affects just the event text.
  std::snprintf(pszFolderName, 256, "%s", FirstText(rs.get(), "Name").c_str());
  return 0;
}

namespace {

// The per-item move of both folder kinds on the engine object that holds
// the instances; rights and folder names are read on opConn.
std::uint32_t MoveInstances(CQZEng* eng, CDConnection* opConn, const QZQueryID& moveQuery, const char* szObjName,
                            ULONG ulFolderID, const char* pszFolderName, VY_PRJOBJ* pItemIDs, ULONG ulItemCount,
                            VY_PRJOBJ** ppSuccessItemIDs, ULONG* pulSuccessItemCount) {
  // Rights belong to the source folder, and items of one call may come from different folders, so
  // the check is made for each item and not once per batch.
  auto check = [&](const VY_PRJOBJ& item) -> std::uint32_t {
    const std::uint32_t rc = CheckUserAuth(opConn, item.szFldrSvrID, eng->GetUsrID(), item.ulFldrID, kMoveOutRight, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, item.ulItemID, "call %s error(%d), UserID: [%s], FolderID: [%lu], Auth[%lu] !!!\n",
             "CheckUserAuth", static_cast<int>(rc), eng->GetUsrID(), static_cast<ULONG>(item.ulFldrID), kMoveOutRight);
    }
    return rc;
  };
  // Moves one item and records the event. The outcome stays kSkip until everything has succeeded,
  // so an early return never reports the item as done.
  auto step = [&](const VY_PRJOBJ& item, qzeng::core::MoveStep* what) -> std::uint32_t {
    *what = qzeng::core::MoveStep::kSkip;
    // The order is target folder, server, item, source folder: moving item 4711 from folder 12 to
    // 30 passes 30, its server, 4711 and 12. Passing the source folder ties the update to the
    // folder whose rights were checked.
    const std::string param = JoinParams({std::to_string(ulFolderID), std::string(item.szSvrID),
                                          std::to_string(item.ulItemID), std::to_string(item.ulFldrID)});
    ULONG affected = 0;
    std::uint32_t rc = eng->wDBExecute(moveQuery, param.c_str(), &affected, nullptr);
    if (rc == 0 && affected != 1) rc = QZ_ERROR_INVALID_MSGID;  // not in that folder (or moved already)
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, item.ulItemID, "wDBExecute() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    const std::string from = std::to_string(item.ulFldrID);
    std::unique_ptr<CDRecordSet> rs;
    // The source folder is read only for its name in the event text. It goes through opConn, since
    // eng may be on the archive database.
    rc = RunCatalogueQuery(opConn, qzq::QUERYID_GET_FOLDER_BY_ID, {item.szSvrID, from.c_str()}, &rs);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, item.ulItemID, "Getting Folder Record (%lu) From Database failed: %d\n",
             static_cast<ULONG>(item.ulFldrID), static_cast<int>(rc));
      xERREX(__FILE__, __LINE__, item.ulItemID, "Cause: Check if database connection is live.\n");
      return rc;
    }
    // Without exactly one folder row the event is left out, but the move still counts as done.
    if (rs == nullptr || rs->GetRecordCount() != 1) {
      xINFOEX(__FILE__, __LINE__, item.ulItemID, "Getting Process Recordset (%lu) returned empty resultSet\n",
              static_cast<ULONG>(item.ulItemID));
      xINFOEX(__FILE__, __LINE__, item.ulItemID, "Cause: Unexpected Error. But it can be ignored.\n");
    } else {
      char desc[600] = "";
      // Gives text such as "[Orders,12] >> [Closed,30]"; names too long for the buffer are cut by
      // snprintf.
      std::snprintf(desc, sizeof desc, "[%s,%d] >> [%s,%d]", FirstText(rs.get(), "Name").c_str(),
                    static_cast<int>(item.ulFldrID), pszFolderName, static_cast<int>(ulFolderID));
      // The event goes through eng, the object that ran the update. If it cannot be written, the
      // item is reported as failed although its update went through.
      rc = eng->wAddEvent('P', 'M', eng->GetUsrID(), item.ulItemID, 0, 0, 0, 0, szObjName, desc);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, item.ulItemID, "wAddEvent() = %d\n", static_cast<int>(rc));
        return rc;
      }
    }
    *what = qzeng::core::MoveStep::kDone;
    return 0;
  };
  // Passes eng, not opConn, because the updates run on the database that holds the items.
  return qzeng::core::MoveItemsOneByOne(eng, pItemIDs, ulItemCount, ppSuccessItemIDs, pulSuccessItemCount, check,
                                        step);
}

}  // namespace

// Instances and folders share one database here, so this object serves as both engine and folder
// connection.
std::uint32_t CQZEng::wMoveProcInstToOtherFolder(const char* /*pszFldrSvrID*/, ULONG ulFolderID,
                                                 const char* pszFolderName, VY_PRJOBJ* pItemIDs, ULONG ulItemCount,
                                                 VY_PRJOBJ** ppSuccessItemIDs, ULONG* pulSuccessItemCount) {
  return MoveInstances(this, this, qzq::QUERY_ENG_MOVE_PROC_INST_FOLDER, "INSTANCE FOLDER", ulFolderID, pszFolderName,
                       pItemIDs, ulItemCount, ppSuccessItemIDs, pulSuccessItemCount);
}

// Updates run on this object, which is on the archive database when pcnInst is given; rights and
// folder names are then read on pcnInst. With a null pcnInst this object does both.
std::uint32_t CQZEng::wMoveProcArchToOtherFolder(CDConnection* pcnInst, const char* /*pszFldrSvrID*/,
                                                 ULONG ulFolderID, const char* pszFolderName, VY_PRJOBJ* pItemIDs,
                                                 ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                                 ULONG* pulSuccessItemCount) {
  return MoveInstances(this, pcnInst != nullptr ? pcnInst : this, qzq::QUERY_ENG_MOVE_PROC_ARCH_FOLDER,
                       "ARCHIVE FOLDER", ulFolderID, pszFolderName, pItemIDs, ulItemCount, ppSuccessItemIDs,
                       pulSuccessItemCount);
}
