// Check-in and check-out of the groups of a group record set (55812): the
// administration client locks every user group ('G'), role group ('R') or
// user-group hierarchy ('H') of the set it edits in one step, and hands
// them back the same way.
//
// The set is taken as a whole in one transaction under the check-out lock
// of the type's list (LockCheckOutType: (server, 'G') for user groups and
// hierarchies, whose locks form one list, (server, 'R') for role groups),
// the same row lock as the single-group check-out 55258, so that two
// members checking out overlapping sets never both win.
// - A user group or hierarchy is refused while another member holds it, a
//   node below it or one above it; a role group while another member
//   holds it. The caller's own locks never conflict: a set is several
//   locks of one member by nature.
// - 'O': any conflict refuses the whole set (4030) with the conflicting
//   locks as a record-set file; nothing is taken.
// - 'F': the conflicting locks are taken from their holders, who get the
//   kick-out notice after the commit.
// - 'I': the caller's locks of the set are released; a group the caller
//   does not hold is left alone.
// Taking a lock needs the authority of the single-group check-out: full
// authority on the type's authority folder and, for user groups and
// hierarchies, the manager right for the node.
#include <cstdio>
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
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/group_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

bool Tree(ULONG ulType) { return ulType == 'G' || ulType == 'H'; }

// The node ids of the set, each once, in the order of the rows: the
// group's id column ("usrgrpid", for hierarchies "usrgrphid"), or
// "memberid" where that column is missing or empty.
std::uint32_t ReadNodes(const char* pszRSFile, ULONG ulType, std::vector<std::string>* pNodes) {
  RowSet set;
  std::uint32_t rc = set.Open(pszRSFile);
  if (rc != 0) return rc;
  if (!set.Rows()) return 0;
  CDRecordSet& rs = *set.rs;
  const char* column = ulType == 'H' ? "usrgrphid" : "usrgrpid";
  std::set<std::string> seen;
  return grp::ForRows(set.get(), [&](QgEditModeEnum) -> std::uint32_t {
    std::string id = HasCol(rs, column) ? Col(rs, column) : std::string();
    if (id.empty() && HasCol(rs, "memberid")) id = Col(rs, "memberid");
    if (id.empty() || id.size() >= kIdWidth) {
      xERR(__FILE__, __LINE__, "a row names no group id (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (seen.insert(id).second) pNodes->push_back(id);
    return 0;
  });
}

// The locks of other members that conflict with taking the node.
std::uint32_t Conflicts(CDConnection* pConn, ULONG ulType, const char* pszUserID, const std::string& node,
                        const COList& full, COList* pFound) {
  std::uint32_t rc = 0;
  COList up;
  if (Tree(ulType)) {
    if ((rc = MakeParentMemberList(pConn, nullptr, node.c_str())) != 0) return rc;
    if ((rc = GetAncestorMemberList(pConn, node.c_str(), &up.p, &up.n)) != 0) return rc;
  }
  for (ULONG i = 0; i < full.n; ++i) {
    const VY_CHECKOUT& e = full.p[i];
    if (std::strcmp(e.MemberID, pszUserID) == 0) continue;
    bool hit = std::strcmp(e.NodeID, node.c_str()) == 0;
    if (!hit && Tree(ulType)) {
      if ((rc = MakeParentMemberList(pConn, nullptr, e.NodeID)) != 0) return rc;
      hit = IsDescendantOf(pConn, e.NodeID, node.c_str()) == 0;
      for (ULONG a = 0; !hit && a < up.n; ++a) hit = std::strcmp(up.p[a].NodeID, e.NodeID) == 0;
    }
    if (!hit) continue;
    bool listed = false;
    for (ULONG k = 0; !listed && k < pFound->n; ++k) listed = std::strcmp(pFound->p[k].NodeID, e.NodeID) == 0;
    if (!listed && _addUndoList(&pFound->p, &pFound->n, &e) != 0) return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CheckOutGroups(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulMode,
                                         ULONG ulType, ULONG ulRSFileType, char* pszRSFile, char* pszCheckOutRSFile) {
  if (pszCheckOutRSFile != nullptr) pszCheckOutRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (ulType != 'G' && ulType != 'R' && ulType != 'H') {
      xERR(__FILE__, __LINE__, "Type(%c) is unsupported. (%d)\n", TypeChar(ulType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (ulMode != ID_CALL_CHECKIN && ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT) {
      xERR(__FILE__, __LINE__, "ulMode %lu('%c') is invalid\n", ulMode, TypeChar(ulMode));
      return QZ_INVALID_VALUE;
    }
    if (ulMode != ID_CALL_CHECKIN && ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "unknown record set type '%c', rc = %d\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::vector<std::string> nodes;
    if ((rc = ReadNodes(pszRSFile, ulType, &nodes)) != 0) return rc;
    char svr[kIdWidth] = "";
    if ((rc = MyServerID(svr)) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CDConnection* conn = db.get();
    if (ulMode != ID_CALL_CHECKIN) {
      if (Tree(ulType)) {
        for (const std::string& n : nodes) {
          if ((rc = CheckGroupManagerAuth(conn, svr, pszUserID, ulMode, n.c_str(), 0x10)) != 0) return rc;
        }
      } else if ((rc = CheckUserAuth(conn, svr, pszUserID, GetAuthFolderIDByMemberType(ulType), AUTHID_FULL_ACCESS,
                                     0)) != 0) {
        return rc;
      }
    }
    CKickOutNotices notices;
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = LockCheckOutType(conn, svr, Tree(ulType) ? 'G' : 'R')) != 0) return rc;
    if (ulMode == ID_CALL_CHECKIN) {
      for (const std::string& n : nodes) {
        if ((rc = CheckInProc(conn, ulType, svr, pszUserID, n.c_str())) != 0) return rc;
      }
      return db.Commit();
    }
    COList full, found;
    if ((rc = GetFullCOList(conn, svr, ulType, &full.p, &full.n)) != 0) return rc;
    for (const std::string& n : nodes) {
      if ((rc = Conflicts(conn, ulType, pszUserID, n, full, &found)) != 0) return rc;
    }
    if (found.n > 0 && ulMode == ID_CALL_CHECKOUT) {
      CDRecordSet* raw = nullptr;
      rc = GetMemberAndCheckOutUserRS(conn, svr, pszUserID, ulType, found.n, found.p, &raw);
      std::unique_ptr<CDRecordSet> rs(raw);
      if (rc == 0 && !rs) rc = QZ_INVALID_VALUE;
      if (rc == 0) rc = SaveRecordSet(rs.get(), ulRSFileType, "QZOrgCheckOutUsers", pszCheckOutRSFile);
      if (rc != 0) {
        if (pszCheckOutRSFile != nullptr && pszCheckOutRSFile[0] != '\0') std::remove(pszCheckOutRSFile);
        if (pszCheckOutRSFile != nullptr) pszCheckOutRSFile[0] = '\0';
        return rc;
      }
      xERR(__FILE__, __LINE__, "%lu lock(s) of other members conflict with the set (%d)\n", found.n,
           QZ_ERROR_ALREADY_CHECKOUT);
      return QZ_ERROR_ALREADY_CHECKOUT;  // the scope rolls back; nothing was taken
    }
    char name[101] = "";
    if (GetNameByMemberID(conn, pszUserID, name) != 0) name[0] = '\0';
    const std::string type(1, TypeChar(ulType));
    for (ULONG i = 0; i < found.n; ++i) {
      rc = Tree(ulType) ? RunCatalogueQuery(conn, qzq::DELETE_CHECKOUT_OF_USRGRP_NODE, {svr, found.p[i].NodeID}, nullptr)
                        : RunCatalogueQuery(conn, qzq::DELETE_CHECKOUT_OF_NODE, {svr, type.c_str(), found.p[i].NodeID},
                                            nullptr);
      if (rc != 0) return rc;
    }
    for (const std::string& n : nodes) {
      if ((rc = MultipleCheckOutProc(conn, ulType, svr, pszUserID, n.c_str())) != 0) return rc;
    }
    std::set<std::string> told;
    for (ULONG i = 0; i < found.n; ++i) {
      if (!told.insert(found.p[i].MemberID).second) continue;
      LOGINIDIP holder{};
      CopyField(holder.szMemberID, sizeof holder.szMemberID, found.p[i].MemberID);
      GetLoginIDIP(1, &holder);
      NotifyKickOut(NT_KICKOUT_USRGRP, svr, &holder, pszUserID, name);
    }
    if ((rc = db.Commit()) != 0) return rc;
    notices.SendAll();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55812 --------------------------------------------------------------------------------

std::uint32_t svrCheckOutGroups(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char rsInfo[kRSInfoWidth] = "";
  char groupFile[kPathWidth] = "";
  ULONG mode = 0, type = 0, rsType = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckOutGroups", "NRCheckOutGroups",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({NumItem("ulMode", &mode), NumItem("ulType", &type), TextItem("szRSInfo", rsInfo),
                                    NumItem("ulRSFileType", &rsType)});
        if (rc == 0) rc = r.RecvTmp('O', groupFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.CheckOutGroups(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), mode, type, rsType,
                             groupFile, file);
        r.Track(file);
        if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::CheckOutGroups() err. (%d)\n", static_cast<int>(rc));
        if (file[0] != '\0') {
          const std::uint32_t sent = r.Answer(rc, "C", nullptr, {{'O', file}});
          return sent != 0 ? sent : rc;
        }
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "");
      },
      "");
}
