// User-group check-out (55258): the edit lock on one node of the
// user-group tree, a user group ('G') or a hierarchy ('H'). Locks of both
// types form one list; a member holds one lock of the tree at a time, and
// a node is refused while another member holds it, a node below it or one
// above it. Taking or forcing a lock needs full authority on the user-group
// authority folder 104 and the manager right 0x10 for the node. The reply
// lists the locks concerned in a record-set file: the new lock, the
// conflicting locks or the forced lock.
//
// The command runs in one transaction that first takes the check-out lock
// of (server, 'G') (LockCheckOutType), so that the conflict check and the
// lock it allows act as one step against every other user-group check-out.
// Kick-out notices of a forced lock go out after the commit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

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
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

constexpr ULONG kUserGroupAuthFolder = 104;

bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

// The locks of the list as a record-set file of the type.
std::uint32_t SaveLocks(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulType,
                        const VY_CHECKOUT* pList, ULONG ulCount, ULONG ulRSFileType, const char* pszRSInfo,
                        char* pszRSFile) {
  if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
    xERR(__FILE__, __LINE__, "unknown record set type '%c', rc = %d\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  CDRecordSet* raw = nullptr;
  std::uint32_t rc = GetMemberAndCheckOutUserRS(pConn, pszServerID, pszUserID, ulType, ulCount, pList, &raw);
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc == 0 && !rs) rc = QZ_INVALID_VALUE;
  if (rc == 0) rc = SaveRecordSet(rs.get(), ulRSFileType, pszRSInfo, pszRSFile);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "the lock file = %d\n", static_cast<int>(rc));
    if (pszRSFile != nullptr) pszRSFile[0] = '\0';
  }
  return rc;
}

}  // namespace

std::uint32_t CheckGroupManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulMode,
                                    const char* pszGroupID, ULONG ulGranted) {
  if (ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT) return 0;
  std::uint32_t rc = CheckUserAuth(pConn, pszServerID, pszUserID, kUserGroupAuthFolder, AUTHID_FULL_ACCESS, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", kUserGroupAuthFolder, static_cast<int>(rc));
    return rc;
  }
  if ((rc = MakeParentMemberList(pConn, pszUserID, nullptr)) != 0 ||
      (rc = MakeParentMemberList(pConn, nullptr, pszGroupID)) != 0) {
    return rc;
  }
  if ((rc = CheckManagerAuthInMember(pConn, pszServerID, pszUserID, pszGroupID, ulGranted)) != 0) return rc;
  return 0;
}

std::uint32_t CanCheckOutGroup(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                               const char* pszNodeID, ULONG ulType, ULONG ulRSFileType, const char* pszRSInfo,
                               char* pszRSFile) {
  if (pszRSFile != nullptr) pszRSFile[0] = '\0';
  COList full, found;
  std::uint32_t rc = GetFullCOList(pConn, pszServerID, ulType, &full.p, &full.n);
  if (rc != 0) return rc;
  auto append = [&](const VY_CHECKOUT& e) { return _addUndoList(&found.p, &found.n, &e); };
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "step 1 of 3. search duplicate\n");
  for (ULONG i = 0; i < full.n; ++i) {
    if (std::strcmp(full.p[i].MemberID, pszUserID) != 0 || std::strcmp(full.p[i].NodeID, pszNodeID) == 0) continue;
    xERR(__FILE__, __LINE__, "You '%s' have a checked out node '%s'\n", pszUserID, full.p[i].NodeID);
    rc = QZ_ERROR_MULTIPLE_CHECKOUT;
    if (append(full.p[i]) != 0) return QZ_INSUFFICIENT_MEMORY;
  }
  if (rc == 0 && full.n > 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "step 2 of 3. search subtree\n");
    for (ULONG i = 0; i < full.n; ++i) {
      const VY_CHECKOUT& e = full.p[i];
      std::uint32_t r = MakeParentMemberList(pConn, nullptr, e.NodeID);
      if (r != 0) return r;
      if (std::strcmp(e.NodeID, pszNodeID) == 0) {
        char holder[kIdWidth] = "";
        if ((r = GetMultipleCheckOutUser(pConn, ulType, pszServerID, 0, 0, pszNodeID, full.p, full.n, holder)) != 0) {
          return r;
        }
        xERR(__FILE__, __LINE__, "'%s' is checked out by '%s'\n", pszNodeID, holder);
        rc = QZ_ERROR_ALREADY_CHECKOUT;
        if (append(e) != 0) return QZ_INSUFFICIENT_MEMORY;
        break;
      }
      if (IsDescendantOf(pConn, e.NodeID, pszNodeID) == 0) {
        rc = QZ_ERROR_ALREADY_CHECKOUT;
        if (append(e) != 0) return QZ_INSUFFICIENT_MEMORY;
      }
    }
  }
  if (rc == 0 && full.n > 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "step 3 of 3. search ancestor list\n");
    COList up;
    if ((rc = GetAncestorMemberList(pConn, pszNodeID, &up.p, &up.n)) != 0) return rc;
    for (ULONG a = 0; a < up.n; ++a) {
      for (ULONG i = 0; i < full.n; ++i) {
        if (std::strcmp(full.p[i].NodeID, up.p[a].NodeID) != 0) continue;
        xERR(__FILE__, __LINE__, "Ancestor '%s' was checked out.\n", up.p[a].NodeID);
        rc = QZ_ERROR_ALREADY_CHECKOUT;
        if (append(full.p[i]) != 0) return QZ_INSUFFICIENT_MEMORY;
        break;
      }
    }
  }
  if (rc == 0 && Dbg()) xDBG(1, __FILE__, __LINE__, "You CAN check out '%s'\n", pszNodeID);
  if (rc == 0 && found.n == 0) {
    VY_CHECKOUT mine{};
    CopyField(mine.MemberID, sizeof mine.MemberID, pszUserID);
    CopyField(mine.NodeID, sizeof mine.NodeID, pszNodeID);
    if (append(mine) != 0) return QZ_INSUFFICIENT_MEMORY;
  }
  if (found.n > 0 && ulRSFileType != 0) {
    const std::uint32_t r =
        SaveLocks(pConn, pszServerID, pszUserID, ulType, found.p, found.n, ulRSFileType, pszRSInfo, pszRSFile);
    if (r != 0) return r;
  }
  return rc;
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CheckOutUserGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                            char* pszNodeID, ULONG ulType, ULONG ulMode, ULONG ulRSFileType,
                                            char* pszRSInfo, char* pszRSFile) {
  if (pszRSFile != nullptr) pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (ulType != 'G' && ulType != 'H') {
      xERR(__FILE__, __LINE__, "Type(%c) is unsupported. (%d)\n", TypeChar(ulType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CKickOutNotices notices;
    if ((rc = db.Begin()) != 0) return rc;
    auto fail = [&](std::uint32_t code) {
      if (pszRSFile != nullptr && pszRSFile[0] != '\0' && code != QZ_ERROR_MULTIPLE_CHECKOUT &&
          code != QZ_ERROR_ALREADY_CHECKOUT) {
        std::remove(pszRSFile);
        pszRSFile[0] = '\0';
      }
      return code;  // the scope rolls back
    };
    if ((rc = CheckGroupManagerAuth(db.get(), pszServerID, pszUserID, ulMode, pszNodeID, 0x10)) != 0) return rc;
    if ((rc = LockCheckOutType(db.get(), pszServerID, 'G')) != 0) return rc;
    if (ulMode == ID_CALL_CHECKIN) {
      rc = CheckInProc(db.get(), ulType, pszServerID, pszUserID, pszNodeID);
    } else if (ulMode == ID_CALL_CHECKOUT) {
      rc = CanCheckOutGroup(db.get(), pszServerID, pszUserID, pszNodeID, ulType, ulRSFileType, pszRSInfo, pszRSFile);
      if (rc == 0) rc = MultipleCheckOutProc(db.get(), ulType, pszServerID, pszUserID, pszNodeID);
    } else if (ulMode == ID_CALL_FORCE_CHECKOUT) {
      rc = ForceCheckOutProc(db.get(), ulType, pszServerID, pszUserID, pszNodeID);
      if (rc == 0) {
        COList full;
        rc = GetFullCOList(db.get(), pszServerID, ulType, &full.p, &full.n);
        for (ULONG i = 0; rc == 0 && i < full.n; ++i) {
          if (std::strcmp(full.p[i].MemberID, pszUserID) != 0 || std::strcmp(full.p[i].NodeID, pszNodeID) != 0) {
            continue;
          }
          rc = SaveLocks(db.get(), pszServerID, pszUserID, ulType, &full.p[i], 1, ulRSFileType, pszRSInfo, pszRSFile);
          break;
        }
      }
    } else {
      xERR(__FILE__, __LINE__, "ulMode %lu('%c') is invalid\n", ulMode, TypeChar(ulMode));
      rc = QZ_INVALID_VALUE;
    }
    if (rc != 0) return fail(rc);
    if ((rc = db.Commit()) != 0) return fail(rc);
    notices.SendAll();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55258 --------------------------------------------------------------------------------

std::uint32_t svrCheckOutUserGroup(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  char node[kIdWidth] = "";
  char rsInfo[kRSInfoWidth] = "";
  ULONG type = 0, mode = 0, rsType = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrCheckOutUserGroup", "NRCheckOutUserGroup",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("szSvrID", svr), TextItem("szNodeID", node), NumItem("ulType", &type),
                        NumItem("ulMode", &mode), NumItem("ulRSFileType", &rsType), TextItem("szRSInfo", rsInfo)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        char file[kPathWidth] = "";
        const std::uint32_t rc = f.CheckOutUserGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), svr,
                                                     node, type, mode, rsType, rsInfo, file);
        r.Track(file);
        if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::CheckOutUserGroup() err. (%d)\n", static_cast<int>(rc));
        if (file[0] != '\0') {
          const std::uint32_t sent = r.Answer(rc, "C", nullptr, {{'O', file}});
          return sent != 0 ? sent : rc;
        }
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "");
      },
      "");
}
