// Department check-out (55170): a lock of type 'O' on a department holds
// its whole subtree, so a member holds one department lock at a time, and a
// department is refused while another member holds it, a department below
// it or one above it. Taking or forcing a lock needs full authority on the
// organisation's authority folder 103 and the manager right 0x10 for the
// department; a refusal because of other locks lists them in a record-set
// file. The LDAP import and synchronisation call CQZSFolder::CheckOutOrgs
// directly.
//
// The command runs in one transaction that first takes the check-out lock
// of (server, 'O') (LockCheckOutType), so that the conflict check and the
// lock it allows act as one step against every other department check-out.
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

constexpr ULONG kOrgType = 'O';

bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

}  // namespace

std::uint32_t CheckManagerAuthInMember(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                       const char* pszMemberID, ULONG ulGranted) {
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_GET_MANAGER_AUTH_IN_MEMBER,
                        {pszServerID, pszMemberID, pszUserID, pszUserID, pszUserID, pszUserID, pszUserID}, &rs);
  if (rc != 0) return rc;
  ULONG total = 0;
  if (rs && rs->GetRecordCount() > 0) {
    for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
      total |= static_cast<ULONG>(std::strtoul(Col(*rs, "auth").c_str(), nullptr, 10));
    }
  }
  if ((total & ulGranted) == 0) {
    xERR(__FILE__, __LINE__, "User does not have manager authority = %d\n", QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  return 0;
}

std::uint32_t CheckOrgManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                  const char* pszDeptID, ULONG ulGranted) {
  std::uint32_t rc = MakeParentMemberList(pConn, pszUserID, nullptr);
  if (rc == 0) rc = MakeParentDeptList(pConn, pszDeptID);
  if (rc != 0) return rc;
  if ((rc = CheckManagerAuthInMember(pConn, pszServerID, pszUserID, pszDeptID, ulGranted)) != 0) return rc;
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "Department check-out action granted.\n");
  return 0;
}

std::uint32_t CanCheckOutOrg(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                             const char* pszNodeID, ULONG ulRSFileType, const char* pszRSInfo, char* pszBlockNodeID,
                             VY_CHECKOUT** ppConflictList, ULONG* pulConflictCount, char* pszConflictFile) {
  *ppConflictList = nullptr;
  *pulConflictCount = 0;
  if (pszConflictFile != nullptr) pszConflictFile[0] = '\0';
  if (pszBlockNodeID != nullptr) pszBlockNodeID[0] = '\0';
  COList full;
  std::uint32_t rc = GetFullCOList(pConn, pszServerID, kOrgType, &full.p, &full.n);
  if (rc != 0) return rc;
  auto append = [&](const VY_CHECKOUT& e) { return _addUndoList(ppConflictList, pulConflictCount, &e); };
  // Step 1: the requester's locks on other departments.
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "step 1 of 3. search duplicate\n");
  for (ULONG i = 0; i < full.n && rc != QZ_INSUFFICIENT_MEMORY; ++i) {
    if (std::strcmp(full.p[i].MemberID, pszUserID) != 0) continue;
    if (std::strcmp(full.p[i].NodeID, pszNodeID) == 0) {
      if (Dbg()) xDBG(1, __FILE__, __LINE__, "previous checkout record found, skip.\n");
      continue;
    }
    xERR(__FILE__, __LINE__, "You '%s' have a checked out node '%s'\n", pszUserID, full.p[i].NodeID);
    xERR(__FILE__, __LINE__, "You CANNOT have checkout record more than 1\n");
    rc = QZ_ERROR_MULTIPLE_CHECKOUT;
    if (append(full.p[i]) != 0) rc = QZ_INSUFFICIENT_MEMORY;
  }
  // Step 2: the department itself and the departments below it.
  if (rc == 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "step 2 of 3. search subtree\n");
    for (ULONG i = 0; i < full.n && (rc == 0 || rc == QZ_ERROR_ALREADY_CHECKOUT); ++i) {
      const VY_CHECKOUT& e = full.p[i];
      std::uint32_t r = MakeParentDeptList(pConn, e.NodeID);
      if (r != 0) {
        rc = r;
        break;
      }
      if (std::strcmp(e.NodeID, pszNodeID) == 0) {
        char holder[kIdWidth] = "";
        if ((r = GetMultipleCheckOutUser(pConn, kOrgType, pszServerID, 0, 0, pszNodeID, full.p, full.n, holder)) != 0) {
          rc = r;
          break;
        }
        if (std::strcmp(holder, pszUserID) != 0) {
          xERR(__FILE__, __LINE__, "'%s' is checked out by '%s'\n", pszNodeID, holder);
          xERR(__FILE__, __LINE__, "You '%s' CANNOT check out '%s'\n", pszUserID, pszNodeID);
          rc = append(e) != 0 ? QZ_INSUFFICIENT_MEMORY : QZ_ERROR_ALREADY_CHECKOUT;
          break;
        }
        if (Dbg()) xDBG(1, __FILE__, __LINE__, "'%s' checked out by me, continue.\n", pszNodeID);
        continue;
      }
      if (IsDescendantOf(pConn, e.NodeID, pszNodeID) == 0) {
        if (pszBlockNodeID != nullptr) CopyField(pszBlockNodeID, kIdWidth, e.NodeID);
        rc = append(e) != 0 ? QZ_INSUFFICIENT_MEMORY : QZ_ERROR_ALREADY_CHECKOUT;
      }
    }
  }
  // Step 3: the departments above it.
  if (rc == 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "step 3 of 3. search ancestor list\n");
    COList up;
    rc = GetAncestorMemberList(pConn, pszNodeID, &up.p, &up.n);
    for (ULONG a = 0; rc == 0 || rc == QZ_ERROR_ALREADY_CHECKOUT; ++a) {
      if (a >= up.n) break;
      for (ULONG i = 0; i < full.n; ++i) {
        if (std::strcmp(full.p[i].NodeID, up.p[a].NodeID) != 0) continue;
        xERR(__FILE__, __LINE__, "Ancestor '%s' was checked out.\n", up.p[a].NodeID);
        if (pszBlockNodeID != nullptr) CopyField(pszBlockNodeID, kIdWidth, up.p[a].NodeID);
        rc = append(full.p[i]) != 0 ? QZ_INSUFFICIENT_MEMORY : QZ_ERROR_ALREADY_CHECKOUT;
        break;
      }
    }
    if (rc == 0 && Dbg()) xDBG(1, __FILE__, __LINE__, "You CAN check out '%s'\n", pszNodeID);
  }
  // The conflict file of the locks in the way.
  if ((rc == QZ_ERROR_MULTIPLE_CHECKOUT || rc == QZ_ERROR_ALREADY_CHECKOUT) && *pulConflictCount > 0) {
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "unknown record set type '%c', rc = %d\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDRecordSet* raw = nullptr;
    std::uint32_t r = GetMemberAndCheckOutUserRS(pConn, pszServerID, pszUserID, 'D', *pulConflictCount,
                                                 *ppConflictList, &raw);
    std::unique_ptr<CDRecordSet> rs(raw);
    if (r == 0 && rs) r = SaveRecordSet(rs.get(), ulRSFileType, pszRSInfo, pszConflictFile);
    if (r != 0) {
      if (pszConflictFile != nullptr) pszConflictFile[0] = '\0';
      return r;
    }
  }
  return rc;
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CheckOutOrgs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszServerID, ULONG ulMode, char* pszCheckOutUserID,
                                       const char* pszNodeID, ULONG ulRSFileType, const char* pszRSInfo,
                                       char* pszBlockNodeID, VY_CHECKOUT** ppConflictList, ULONG* pulConflictCount,
                                       char* pszConflictFile) {
  *ppConflictList = nullptr;
  *pulConflictCount = 0;
  if (pszConflictFile != nullptr) pszConflictFile[0] = '\0';
  if (pszCheckOutUserID != nullptr) pszCheckOutUserID[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CKickOutNotices notices;
    if ((rc = db.Begin()) != 0) return rc;
    if (ulMode != ID_CALL_CHECKIN) {
      rc = CheckUserAuth(db.get(), pszServerID, pszUserID, 103, AUTHID_FULL_ACCESS, 0);
      if (rc == 0) rc = CheckOrgManagerAuth(db.get(), pszServerID, pszUserID, pszNodeID, 0x10);
      if (rc != 0) return rc;
    } else if (fDebug != 0) {
      xDBG(1, __FILE__, __LINE__, "Mode is CheckIn, so skip CheckUserAuth()\n");
    }
    if ((rc = LockCheckOutType(db.get(), pszServerID, 'O')) != 0) return rc;
    if (ulMode == ID_CALL_CHECKIN) {
      rc = CheckInProc(db.get(), 'O', pszServerID, pszUserID, pszNodeID);
    } else if (ulMode == ID_CALL_CHECKOUT) {
      rc = CanCheckOutOrg(db.get(), pszServerID, pszUserID, pszNodeID, ulRSFileType, pszRSInfo, pszBlockNodeID,
                          ppConflictList, pulConflictCount, pszConflictFile);
      if (rc == 0) {
        rc = MultipleCheckOutProc(db.get(), 'O', pszServerID, pszUserID, pszNodeID);
      } else if (*pulConflictCount > 0) {
        xINFO(__FILE__, __LINE__, "BEGIN: %lu conflict(s) found\n", *pulConflictCount);
        for (ULONG i = 0; i < *pulConflictCount; ++i) {
          const VY_CHECKOUT& c = (*ppConflictList)[i];
          xINFO(__FILE__, __LINE__, "c/o[%d]={'%s','%s','%s','%s'}\n", static_cast<int>(i), c.MemberID,
                c.szMemberName, c.NodeID, c.szNodeName);
        }
        xINFO(__FILE__, __LINE__, "END: LIST OF C/O\n");
      }
    } else if (ulMode == ID_CALL_FORCE_CHECKOUT) {
      rc = ForceCheckOutProc(db.get(), 'O', pszServerID, pszUserID, pszNodeID);
    } else {
      xERR(__FILE__, __LINE__, "ulMode is invalid = %d\n", QZ_INVALID_VALUE);
      rc = QZ_INVALID_VALUE;
    }
    if (rc != 0) return rc;  // the scope rolls back
    if ((rc = db.Commit()) != 0) return rc;
    notices.SendAll();
    if (pszCheckOutUserID != nullptr) CopyField(pszCheckOutUserID, kIdWidth, pszUserID);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55170 --------------------------------------------------------------------------------

std::uint32_t svrCheckOutOrgs(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  char node[kIdWidth] = "";
  char rsInfo[kRSInfoWidth] = "";
  ULONG mode = 0, rsType = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckOutOrgs", "NRCheckOutOrgs",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("szSvrID", svr), NumItem("ulMode", &mode), TextItem("szNodeID", node),
                        NumItem("ulRSFileType", &rsType), TextItem("szRSInfo", rsInfo)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        char holder[kIdWidth] = "";
        char block[kIdWidth] = "";
        char file[kPathWidth] = "";
        VY_CHECKOUT* list = nullptr;
        ULONG count = 0;
        const std::uint32_t rc = f.CheckOutOrgs(r.szSessionKey, r.szUserID, r.ClientIP(), svr, mode, holder, node,
                                                rsType, rsInfo, block, &list, &count, file);
        VyFree(list);
        r.Track(file);
        if ((rc == QZ_ERROR_MULTIPLE_CHECKOUT || rc == QZ_ERROR_ALREADY_CHECKOUT) && file[0] != '\0') {
          const std::uint32_t sent = r.Answer(rc, "C", nullptr, {{'O', file}});
          return sent != 0 ? sent : rc;
        }
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::CheckOutOrgs() err. (%d)\n", static_cast<int>(rc));
          return r.Fail(rc, "N");
        }
        return r.Answer(0, "N");
      },
      "");
}
