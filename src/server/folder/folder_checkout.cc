// Folder check-out: 55160 locks, force-locks or releases the whole folder
// tree (type 'F', node "9000000000"); 55161 does the same for one folder
// (type 'F', the folder id in decimal), refused while a folder below it or
// the nearest locked folder above it is held by another member. The tree
// lock is the parent of every top-level folder: it blocks other members'
// single-folder locks and they block it.
//
// Each command runs in one transaction that first takes the check-out lock
// of (server, 'F') (LockCheckOutType): the conflict check and the lock it
// allows act as one step against every other folder check-out, also of
// another server on the same database. Kick-out notices go out after the
// commit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

// Must stay the same letter as the "F" passed as text to the queries of this file: the lock list
// and the rows deleted by node have to be of one type.
constexpr ULONG kFolderType = 'F';

// Linear search that compares ids as text. The result points into the list's own array, so it may
// be used only while the list lives; nullptr means that the node is not locked.
const VY_CHECKOUT* FindNode(const COList& list, const std::string& node) {
  for (ULONG i = 0; i < list.n; ++i) {
    if (node == list.p[i].NodeID) return &list.p[i];
  }
  return nullptr;
}

// Logs and returns the code in one step, so both commands can refuse an unknown mode in a single
// return, before a database session is opened.
std::uint32_t InvalidMode(ULONG ulMode) {
  xERR(__FILE__, __LINE__, "ulMode is invalid (%lu) = %d\n", ulMode, QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

// Removes another member's folder lock and tells the member (after the
// commit, through the caller's CKickOutNotices).
std::uint32_t CancelFolderLock(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                               const char* pszUserName, const std::string& node, const std::string& holder) {
  // The delete names no member, so it removes the row whoever holds it. It comes before the
  // notice: if it fails, nothing is queued for the holder.
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::DELETE_CHECKOUT_OF_NODE, {pszServerID, "F", node.c_str()}, nullptr);
  if (rc != 0) return rc;
  LOGINIDIP target{};
  CopyField(target.szMemberID, sizeof target.szMemberID, holder.c_str());
  // The target goes in with only the member id set. If szIP is still empty afterwards,
  // NotifyKickOut drops the notice and still returns 0, so a holder without an address does not
  // stop the cancellation.
  GetLoginIDIP(1, &target);
  NotifyKickOut(NT_KICKOUT_FOLDER, pszServerID, &target, pszUserID, pszUserName);
  xINFO(__FILE__, __LINE__, "%s's checkout was cancelled by '%s'\n", holder.c_str(), pszUserID);
  return 0;
}

}  // namespace

// Not a pure check: when every conflict belongs to the user, those older locks are deleted and 0
// is returned, so the new lock replaces them. It therefore has to run inside the caller's
// transaction, after LockCheckOutType. On QZ_ERROR_ALREADY_CHECKOUT the caller owns *ppConflictRS,
// which may still be null.
std::uint32_t CanCheckOutFolder(CDConnection* pConn, const char* pszFolderServerID, const char* pszUserID,
                                const char* pszNodeID, CDRecordSet** ppConflictRS) {
  *ppConflictRS = nullptr;
  COList full;
  std::uint32_t rc = GetFullCOList(pConn, pszFolderServerID, kFolderType, &full.p, &full.n);
  if (rc != 0) return rc;
  if (full.n == 0) return 0;
  std::vector<std::string> conflicts;
  conflicts.reserve(full.n);
  const std::string target = pszNodeID;
  // Held folders at or below the folder.
  for (ULONG i = 0; i < full.n; ++i) {
    const std::string node = full.p[i].NodeID;
    // A lock on the folder itself is a conflict too, also when it is the user's own; who holds it
    // is sorted out only by the query at the end.
    if (node == target) {
      conflicts.push_back(node);
      continue;
    }
    // Climbs from the held folder towards the top and looks for the target among its ancestors.
    // With target 20 and a lock on 35, whose parent is 30, whose parent is 20, the first step
    // moves to 30 and the second meets 20, so 35 is added.
    std::string current = node;
    std::set<std::string> seen{current};
    for (int depth = 0; depth < kMaxWalkDepth; ++depth) {
      char parent[kIdWidth] = "";
      // A held folder whose parent cannot be read adds no conflict here, and the walk goes on with
      // the next lock instead of failing the whole command.
      if (GetParentFolderID(pConn, pszFolderServerID, current.c_str(), parent) != 0) break;  // skipped
      if (target == parent) {
        conflicts.push_back(node);
        break;
      }
      // Parent "0" is the top, so the target is not above this folder. A parent seen before means
      // that the links form a loop, which would otherwise run until the depth limit.
      if (std::strcmp(parent, "0") == 0 || !seen.insert(parent).second) break;
      current = parent;
    }
  }
  // The nearest held folder above it; the tree lock above every top-level
  // folder.
  std::uint32_t climbError = 0;
  {
    std::string current = target;
    std::set<std::string> seen{current};
    // The same climb, now from the target itself. Here a broken chain counts: a failed lookup, a
    // loop or too many levels is kept in climbError, because a lock further up could not be ruled
    // out.
    for (int depth = 0;; ++depth) {
      if (depth >= kMaxWalkDepth) {
        xERR(__FILE__, __LINE__, "parent link of folder '%s' is too deep = %d\n", pszNodeID, QZ_INVALID_VALUE);
        climbError = QZ_INVALID_VALUE;
        break;
      }
      char parent[kIdWidth] = "";
      if ((rc = GetParentFolderID(pConn, pszFolderServerID, current.c_str(), parent)) != 0) {
        climbError = rc;
        break;
      }
      std::string up = parent;
      // Top-level folders have parent "0"; it is replaced by the tree node so that a tree lock is
      // found like any other parent. For a folder 12 with parent "0", up becomes kRootID, is
      // looked up in the list, and the climb ends there.
      if (up == "0") {
        if (current == kRootID) break;
        up = kRootID;
      }
      if (!seen.insert(up).second) {
        xERR(__FILE__, __LINE__, "parent link of folder '%s' loops at '%s' = %d\n", pszNodeID, up.c_str(),
             QZ_INVALID_VALUE);
        climbError = QZ_INVALID_VALUE;
        break;
      }
      // Only the nearest lock above is added; the climb stops at it.
      if (FindNode(full, up) != nullptr) {
        conflicts.push_back(up);
        break;
      }
      if (up == kRootID) break;
      current = up;
    }
  }
  // With no conflict collected the climb's result is the answer, 0 if it reached the top. With
  // conflicts, the queries below decide.
  if (conflicts.empty()) return climbError;
  std::string ids;
  // Builds a comma-separated list without a leading comma: 12 and 35 give "12,35".
  for (const std::string& c : conflicts) ids += (ids.empty() ? "" : ",") + c;
  std::unique_ptr<CDRecordSet> rs;
  // The query also gets the user's id: rows in its result mean that other members hold some of
  // these nodes, an empty result that all of them are the user's.
  rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_CONFLICT_CHECKOUTS, {pszFolderServerID, "F", pszUserID, ids.c_str()}, &rs);
  if (rc != 0) return rc;
  // Without a record set it is unknown who holds the nodes, so the lock is refused; the caller
  // then gets the code with no conflict rows.
  if (!rs) return QZ_ERROR_ALREADY_CHECKOUT;
  if (rs->GetRecordCount() > 0) {
    *ppConflictRS = rs.release();
    return QZ_ERROR_ALREADY_CHECKOUT;
  }
  // Every conflict is one of the user's own older locks.
  return RunCatalogueQuery(pConn, qzq::DELETE_MY_CHECKOUT_OF_NODES, {pszFolderServerID, "F", pszUserID, ids.c_str()},
                           nullptr);
}

// Tells whether the right on the folder administration folder is needed as well. The answer starts
// as true and is lowered only on proof, so a failed query or a folder that is not found leaves the
// stricter rule in force.
std::uint32_t CheckNeedFolderFullAuthority(CDConnection* pConn, const char* pszFolderServerID, ULONG ulFolderID,
                                           bool* pbNeed) {
  *pbNeed = true;
  if (ulFolderID == kCustomAttrTemplateFolder) {
    *pbNeed = false;
    return 0;
  }
  char id[16];
  std::snprintf(id, sizeof id, "%lu", ulFolderID);
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_FOLDER_BY_ID, {pszFolderServerID, id}, &rs);
  if (rc != 0) return rc;
  if (rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) {
    // An empty or non-numeric prjid converts to 0 and so does not lift the requirement; a non-zero
    // one does, and so does type "M" on its own.
    const unsigned long prj = std::strtoul(Col(*rs, "prjid").c_str(), nullptr, 10);
    if (prj != 0 || Col(*rs, "type") == "M") *pbNeed = false;
  }
  return 0;
}

// Both parent lists are made on the same connection before the query runs, and a failure of either
// ends the check with its code, without granting anything.
std::uint32_t CheckFolderManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                     ULONG ulFolderID, ULONG ulAuth) {
  std::uint32_t rc = MakeParentMemberList(pConn, pszUserID, nullptr);
  if (rc == 0) rc = MakeParentFolderList(pConn, ulFolderID);
  if (rc != 0) return rc;
  char id[16];
  std::snprintf(id, sizeof id, "%lu", ulFolderID);
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_FOLDER_MANAGER_AUTH,
                         {pszServerID, id, pszUserID, pszUserID, pszUserID, pszUserID}, &rs);
  if (rc != 0) return rc;
  ULONG granted = 0;
  if (rs) {
    for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
      // Rights from several rows add up bit by bit: rows with 2 and 8 give 10. No rows leave 0,
      // which is refused below.
      granted |= static_cast<ULONG>(std::strtoul(Col(*rs, "auth").c_str(), nullptr, 10));
    }
  }
  // One common bit is enough. If ulAuth ever carries several rights, having any of them passes.
  if ((granted & ulAuth) != 0) {
    if (GetDebugFlag(kDebugSwitch) != 0) xDBG(1, __FILE__, __LINE__, "Folder check-out action granted.\n");
    return 0;
  }
  xERR(__FILE__, __LINE__, "User does not have manager authority = %d\n", QZ_UNAUTHORIZED_ACCESS);
  return QZ_UNAUTHORIZED_ACCESS;
}

}  // namespace qzfolder

using namespace qzfolder;

// A return of 0 does not by itself mean that the lock was taken: the caller has to look at
// pszCheckOutUserID. The user's own id means taken or released; another member's id means that the
// tree or a folder in it is held and nothing was changed.
std::uint32_t CQZSFolder::CheckOutFolders(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszFolderServerID, ULONG ulMode, char* pszCheckOutUserID) {
  pszCheckOutUserID[0] = '\0';
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  if (ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT && ulMode != ID_CALL_CHECKIN) {
    return InvalidMode(ulMode);
  }
  CDSessionScope db;
  if ((rc = db.Open()) != 0) return rc;
  // Releasing needs no administration right, because CheckInProc deletes only a row that carries
  // the user's own id.
  if (ulMode != ID_CALL_CHECKIN) {
    rc = CheckUserAuth(db.get(), pszFolderServerID, pszUserID, kFolderAdminAuthFolder, AUTHID_FULL_ACCESS, 0);
    if (rc != 0) return rc;
  }
  // Has to exist before the first NotifyKickOut of this call, which then queues here instead of
  // sending. On an early return the queued notices vanish with the object, so nobody is told of a
  // lock loss that was rolled back.
  CKickOutNotices notices;
  if ((rc = db.Begin()) != 0) return rc;
  // Must come after Begin and before the lock list is read; a list read earlier could miss a lock
  // that another check-out commits in between.
  if ((rc = LockCheckOutType(db.get(), pszFolderServerID, 'F')) != 0) return rc;
  if (ulMode == ID_CALL_CHECKIN) {
    // Releases the tree row only; single-folder locks, also the user's own, stay.
    rc = CheckInProc(db.get(), 'F', pszFolderServerID, pszUserID, kRootID);
    if (rc != 0) return rc;
    CopyField(pszCheckOutUserID, kIdWidth, pszUserID);
  } else {
    // Other members' single-folder locks under the tree.
    COList full;
    if ((rc = GetFullCOList(db.get(), pszFolderServerID, 'F', &full.p, &full.n)) != 0) return rc;
    // Holds pointers into full, so full must outlive it. The tree row is left out, as the insert
    // below deals with it, and the user's own single-folder locks do not stand in the way.
    std::vector<const VY_CHECKOUT*> others;
    for (ULONG i = 0; i < full.n; ++i) {
      if (std::strcmp(full.p[i].NodeID, kRootID) != 0 && std::strcmp(full.p[i].MemberID, pszUserID) != 0) {
        others.push_back(&full.p[i]);
      }
    }
    if (ulMode == ID_CALL_CHECKOUT && !others.empty()) {
      // Answered as for a held tree: the holder's id, nothing taken.
      CopyField(pszCheckOutUserID, kIdWidth, others.front()->MemberID);
      db.Rollback();
      return 0;
    }
    if (ulMode == ID_CALL_FORCE_CHECKOUT && !others.empty()) {
      char name[101] = "";
      // The name is only the text of the notice, so a failed lookup leaves it empty and the
      // command goes on.
      if (GetNameByMemberID(db.get(), pszUserID, name) != 0) name[0] = '\0';
      for (const VY_CHECKOUT* e : others) {
        if ((rc = CancelFolderLock(db.get(), pszFolderServerID, pszUserID, name, e->NodeID, e->MemberID)) != 0) return rc;
      }
    }
    rc = OtherCheckOutProc(db.get(), 'F', pszFolderServerID, pszUserID, kRootID);
    // An integrity violation means that the tree row already exists. A plain check-out then
    // answers with its holder; if that is the user, the reply looks like a new lock although the
    // row was not touched.
    if (rc == QZ_DB_INTEGRITY_VIOLATION && ulMode == ID_CALL_CHECKOUT) {
      char holder[kIdWidth] = "";
      if ((rc = GetCheckOutUser(db.get(), 'F', pszFolderServerID, 0, 0, kRootID, holder)) != 0) return rc;
      CopyField(pszCheckOutUserID, kIdWidth, holder);
      db.Rollback();
      return 0;
    }
    // Only the forced mode still has the violation here. The takeover changes the existing row and
    // queues the notice to the previous holder itself.
    if (rc == QZ_DB_INTEGRITY_VIOLATION) rc = OtherForceCheckOutProc(db.get(), 'F', pszFolderServerID, pszUserID, kRootID);
    if (rc != 0) return rc;
    CopyField(pszCheckOutUserID, kIdWidth, pszUserID);
  }
  if ((rc = db.Commit()) != 0) return rc;
  // Sent only after a successful commit, when the loss of the locks is final.
  notices.SendAll();
  return 0;
}

// Unlike the tree command, a conflict is reported as an error code, QZ_ERROR_ALREADY_CHECKOUT,
// with the conflicting rows in the file named by pszRSFile. That name may be empty, so callers
// must test it before using the file.
std::uint32_t CQZSFolder::CheckOutFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszFolderServerID, ULONG ulRSFileType, const char* pszRSInfo,
                                         ULONG ulMode, ULONG ulFolderID, char* pszRSFile) {
  pszRSFile[0] = '\0';
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  if (ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT && ulMode != ID_CALL_CHECKIN) {
    return InvalidMode(ulMode);
  }
  CDSessionScope db;
  if ((rc = db.Open()) != 0) return rc;
  if (ulMode != ID_CALL_CHECKIN) {
    bool needFull = true;
    // Two separate checks: the administration right applies only if needFull stays true, while the
    // manager right on the folder itself is required in both check-out modes.
    rc = CheckNeedFolderFullAuthority(db.get(), pszFolderServerID, ulFolderID, &needFull);
    if (rc == 0 && needFull) {
      rc = CheckUserAuth(db.get(), pszFolderServerID, pszUserID, kFolderAdminAuthFolder, AUTHID_FULL_ACCESS, 0);
    }
    if (rc == 0) rc = CheckFolderManagerAuth(db.get(), pszFolderServerID, pszUserID, ulFolderID, AUTHID_FOLDER_SUBFOLDER_CREATE);
    if (rc != 0) return rc;
  }
  char node[kIdWidth];
  std::snprintf(node, sizeof node, "%lu", ulFolderID);
  CKickOutNotices notices;
  if ((rc = db.Begin()) != 0) return rc;
  if ((rc = LockCheckOutType(db.get(), pszFolderServerID, 'F')) != 0) return rc;
  if (ulMode == ID_CALL_CHECKIN) {
    if ((rc = CheckInProc(db.get(), 'F', pszFolderServerID, pszUserID, node)) != 0) return rc;
  } else {
    CDRecordSet* raw = nullptr;
    rc = CanCheckOutFolder(db.get(), pszFolderServerID, pszUserID, node, &raw);
    // Takes ownership at once, so that each return below frees the conflict rows.
    std::unique_ptr<CDRecordSet> conflicts(raw);
    if (rc == QZ_ERROR_ALREADY_CHECKOUT && ulMode == ID_CALL_CHECKOUT) {
      // Saving the rows is a courtesy to the client: if it fails, the file name is cleared and the
      // refusal is still returned.
      if (conflicts && SaveRecordSet(conflicts.get(), ulRSFileType, pszRSInfo, pszRSFile, fDebug) != 0) {
        xERR(__FILE__, __LINE__, "SaveRecordSet() of the conflicts failed\n");
        pszRSFile[0] = '\0';
      }
      return QZ_ERROR_ALREADY_CHECKOUT;  // the scope rolls back
    }
    if (rc == QZ_ERROR_ALREADY_CHECKOUT) {
      // Node and holder are copied out so that the record set can be closed before further
      // statements run on the connection; the holders are needed again for the notices.
      std::vector<std::pair<std::string, std::string>> rows;  // node, holder
      if (conflicts) {
        for (std::uint32_t m = conflicts->MoveFirst(); m == 0 && !conflicts->GetEOF(); m = conflicts->MoveNext()) {
          rows.emplace_back(Col(*conflicts, "nodeid"), Col(*conflicts, "memberid"));
        }
      }
      conflicts.reset();
      // These rows have to go first. A row left on the same node by another member would make
      // MultipleCheckOutProc refuse with QZ_ERROR_ALREADY_CHECKOUT.
      for (const auto& [n, holder] : rows) {
        rc = RunCatalogueQuery(db.get(), qzq::DELETE_CHECKOUT_OF_NODE, {pszFolderServerID, "F", n.c_str()}, nullptr);
        if (rc != 0) return rc;
      }
      if ((rc = MultipleCheckOutProc(db.get(), 'F', pszFolderServerID, pszUserID, node)) != 0) return rc;
      char name[101] = "";
      if (GetNameByMemberID(db.get(), pszUserID, name) != 0) name[0] = '\0';
      for (const auto& [n, holder] : rows) {
        LOGINIDIP target{};
        CopyField(target.szMemberID, sizeof target.szMemberID, holder.c_str());
        GetLoginIDIP(1, &target);
        NotifyKickOut(NT_KICKOUT_FOLDER, pszFolderServerID, &target, pszUserID, name);
        xINFO(__FILE__, __LINE__, "%s's checkout was cancelled by '%s'\n", holder.c_str(), pszUserID);
      }
    } else if (rc != 0) {
      return rc;
    } else if ((rc = MultipleCheckOutProc(db.get(), 'F', pszFolderServerID, pszUserID, node)) != 0) {
      return rc;
    }
  }
  if ((rc = db.Commit()) != 0) {
    xERR(__FILE__, __LINE__, "RollbackTransaction() called\n");
    return rc;
  }
  notices.SendAll();
  return 0;
}

// ---- handlers and readers --------------------------------------------------------------

std::uint32_t svrCheckOutFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char fldrSvr[kIdWidth] = "";
  ULONG mode = 0;
  // The first lambda fills the locals above and the second reads them, both by reference; the last
  // argument, the empty text, belongs to this command where its sibling passes "N".
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckOutFolders", "NRCheckOutFolders",
      [&](CFldrRequest& r) { return r.Items({TextItem("szFldrSvrID", fldrSvr), NumItem("ulMode", &mode)}); },
      [&](CFldrRequest& r, CQZSFolder& f) {
        char holder[kIdWidth] = "";
        const std::uint32_t rc = f.CheckOutFolders(r.szSessionKey, r.szUserID, r.ClientIP(), fldrSvr, mode, holder);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::CheckOutFolders()");
        // A tree held by someone else also arrives here with result 0, so the client has to
        // compare the returned id with its own.
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(holder); });
      },
      "");
}

std::uint32_t svrCheckOutFolder(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char fldrSvr[kIdWidth] = "";
  char rsInfo[kRSInfoWidth] = "";
  ULONG rsType = 0, mode = 0, folder = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckOutFolder", "NRCheckOutFolder",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("szFldrSvrID", fldrSvr), NumItem("ulRSFileType", &rsType),
                        TextItem("szRSInfo", rsInfo), NumItem("ulMode", &mode), NumItem("ulFldrID", &folder)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.CheckOutFolder(r.szSessionKey, r.szUserID, r.ClientIP(), fldrSvr, rsType, rsInfo, mode, folder, file);
        r.Track(file);
        // The refusal carries the file only if one was written; with an empty name it falls
        // through to the plain failure below.
        if (rc == QZ_ERROR_ALREADY_CHECKOUT && file[0] != '\0') {
          const std::uint32_t sent = r.Answer(rc, "C", nullptr, {{'O', file}});
          // Even when the reply went out, the refusal code is returned, so the caller does not
          // take the command for a success.
          return sent != 0 ? sent : rc;
        }
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::CheckOutFolder() err. (%d)\n", static_cast<int>(rc));
          return r.Fail(rc, nullptr);
        }
        return r.Answer(0, "N");
      },
      "N");
}
