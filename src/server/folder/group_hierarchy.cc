// User-group hierarchies as a whole: the copy (55256) through the stored
// procedure "sp_copy_usrgrp_hierarchy", and the hierarchy update (55255):
// hierarchies added, changed and deleted (a row of "member" with its
// settings in "memberinfo"), their memberships in authority groups and
// their managers, the rules of every changed hierarchy, and an
// administrative audit event for each hierarchy added or deleted, each
// authority granted or revoked and each manager added or removed. Both
// need full authority on the hierarchy folder 127.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/group_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/query/db_config.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

using namespace grp;

constexpr ULONG kHierarchyAuthFolder = 127;
constexpr const char* kObjType = "USERGROUPHIERARCHY";
constexpr const char* kSessionAddr = "$$USRSESSION";

std::string Cut(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }
std::string MemberRef(const std::string& id) { return "$$MEMBER(" + id + ")"; }

// The audit document of one hierarchy row.
std::uint32_t MakeAuditDocument(CDRecordSet& rs, std::string* pDoc) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += "<ADMINAUDIT xmlns:del=\"http://qz.local/corvane/XDiff/Delete\" xmlns:xdf=\"http://qz.local/corvane/XDiff\">\n";
  doc += "\t<MEMBER>\n\t\t<UserGroupHierarchy>\n";
  doc += "\t\t\t<MEMBERID>" + Col(rs, "memberid") + "</MEMBERID>\n";
  if (HasCol(rs, "name")) {
    const std::string name = Col(rs, "name");
    char* enc = nullptr;
    const std::uint32_t rc = name.empty() ? 0 : uEncodingTags(name.c_str(), &enc);
    if (rc != 0 || (enc == nullptr && !name.empty())) {
      VyFree(enc);
      return rc != 0 ? rc : QZ_INSUFFICIENT_MEMORY;
    }
    doc += std::string("\t\t\t<NAME>") + (enc != nullptr ? enc : "") + "</NAME>\n";
    VyFree(enc);
  }
  if (HasCol(rs, "state")) doc += "\t\t\t<STATE>" + Col(rs, "state") + "</STATE>\n";
  doc += "\t\t</UserGroupHierarchy>\n\t</MEMBER>\n</ADMINAUDIT>\n";
  *pDoc = std::move(doc);
  return 0;
}

std::uint32_t Event(CDConnection* pConn, const char* pszUserID, const char* pszEvent, const std::string& objID,
                    const std::string& objName, const std::string& detail) {
  const std::string name = Cut(objName, 100), det = Cut(detail, 4096);
  const std::uint32_t rc = AddAdministrativeEvent(pConn, pszUserID, "", pszEvent, objID.c_str(), kObjType,
                                                  name.c_str(), kSessionAddr, det.c_str());
  if (rc != 0) xERR(__FILE__, __LINE__, "AddAdministrativeEvent(%s, %s) = %d\n", pszEvent, objID.c_str(), static_cast<int>(rc));
  return rc;
}

std::uint32_t AddUserGroupHierarchyAdminEvent(int /*nDebug*/, CDConnection* pConn, const char* pszUserID,
                                              CDRecordSet* pRS) {
  if (pConn == nullptr || pRS == nullptr) return QZ_INVALID_VALUE;
  std::uint32_t last = 0;
  ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if ((st != qgEditAdd && st != qgEditDelete) || Col(*pRS, "type") != "H") return 0;
    std::string doc;
    if (const std::uint32_t r = MakeAuditDocument(*pRS, &doc); r != 0) {
      last = r;
      return 0;
    }
    last = Event(pConn, pszUserID, st == qgEditAdd ? "ADDED" : "DELETED", Col(*pRS, "memberid"), Col(*pRS, "name"), doc);
    return 0;
  });
  return last;
}

std::uint32_t AddUserGroupHierarchyAuthGroupAdminEvent(int /*nDebug*/, CDConnection* pConn, const char* pszUserID,
                                                       CDRecordSet* pRS) {
  if (pConn == nullptr || pRS == nullptr) return QZ_INVALID_VALUE;
  std::uint32_t last = 0;
  ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if ((st != qgEditAdd && st != qgEditDelete) || Col(*pRS, "prtcptype") != "H") return 0;
    const std::string prtcp = Col(*pRS, "prtcp");
    last = Event(pConn, pszUserID, st == qgEditAdd ? "AUTHORITYGRANTED" : "AUTHORITYREVOKED", prtcp, MemberRef(prtcp),
                 MemberRef(Col(*pRS, "usrgrpid")));
    return 0;
  });
  return last;
}

std::uint32_t AddUserGroupHierarchyManagerAdminEvent(int /*nDebug*/, CDConnection* pConn, const char* pszUserID,
                                                     CDRecordSet* pRS) {
  if (pConn == nullptr || pRS == nullptr) return QZ_INVALID_VALUE;
  std::uint32_t last = 0;
  ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && st != qgEditDelete) return 0;
    const std::string id = Col(*pRS, "memberid");
    last = Event(pConn, pszUserID, st == qgEditAdd ? "ADMINISTRATIVECONTROLADDED" : "ADMINISTRATIVECONTROLREMOVED", id,
                 MemberRef(id), MemberRef(Col(*pRS, "managerid")));
    return 0;
  });
  return last;
}

constexpr const char* kInfoCols[] = {"dupusrflag", "dupnameflag", "managerrule", "headofregion"};
constexpr const char* kMemberCols[] = {"type", "state", "name", "disporder", "managerid"};

// The "member" write of the client's set; deleted hierarchies are checked
// and deleted here (events first, once).
std::uint32_t MakePureMemberRecordSet(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                      CDRecordSet* pRS) {
  if (pRS == nullptr) return QZ_INVALID_VALUE;
  bool evented = false;
  return ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st == qgEditAdd || st == qgEditUpdate) {
      for (const char* c : kInfoCols) Clean(*pRS, c);
      return 0;
    }
    if (st != qgEditDelete) return 0;
    const std::string id = Col(*pRS, "memberid");
    // The lock checks and the deletion act as one step against every
    // user-group check-out.
    std::uint32_t rc = LockCheckOutType(pConn, pszServerID, 'G');
    if (rc == 0) rc = CheckGroupManagerAuth(pConn, pszServerID, pszUserID, ID_CALL_CHECKOUT, id.c_str(), 0x10);
    if (rc == 0) rc = CanCheckOutGroup(pConn, pszServerID, pszUserID, id.c_str(), 'H', 0, nullptr, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "hierarchy '%s' cannot be deleted = %d\n", id.c_str(), static_cast<int>(rc));
      return rc;
    }
    if (!evented) {
      evented = true;
      // The walk below moves the row: come back to this row afterwards.
      const std::uint32_t at = pRS->GetCurrentRecordNo();
      AddUserGroupHierarchyAdminEvent(0, pConn, pszUserID, pRS);
      pRS->MoveFirstUsingSkipFlag(0);
      while (!pRS->GetEOF() && pRS->GetCurrentRecordNo() != at) pRS->MoveNextUsingSkipFlag(0);
    }
    if ((rc = DeleteMember(pConn, id.c_str(), 'H')) != 0) return rc;
    return pRS->CleanCurrentStatus();
  });
}

// The "memberinfo" write of the copy: only the settings (and the key) stay
// marked, whatever further member columns the client sent.
std::uint32_t MakePureMemberInfoRecordSet(CDRecordSet* pRS) {
  if (pRS == nullptr) return QZ_INVALID_VALUE;
  return ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st == qgEditAdd || st == qgEditUpdate) {
      for (const char* c : kMemberCols) Clean(*pRS, c);
      CDFields* fields = pRS->GetFields();
      for (unsigned long i = 0; fields != nullptr && i < fields->GetItemCount(); ++i) {
        CDField* f = fields->GetItemByIndex(i);
        const std::string name = f->GetName();
        if (name != "memberid" && std::find(std::begin(kInfoCols), std::end(kInfoCols), name) == std::end(kInfoCols)) {
          f->SetDirty(0);
        }
      }
    } else if (st == qgEditDelete) {
      return pRS->CleanCurrentStatus();
    }
    return 0;
  });
}

std::uint32_t UpdateUserGroupHierarchyRelatedRecordSet(CDConnection* pConn, const char* pszServerID,
                                                       const char* pszUserID, CDRecordSet* pHierarchies,
                                                       CDRecordSet* pAuthPrtcps, CDRecordSet* pManagers) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  std::uint32_t rc = 0;
  if (pHierarchies != nullptr) {
    auto info = std::make_unique<CDRecordSet>();
    *info = *pHierarchies;
    if (info->GetRecordCount() != pHierarchies->GetRecordCount()) return QZ_INSUFFICIENT_MEMORY;
    if ((rc = MakePureMemberRecordSet(pConn, pszServerID, pszUserID, pHierarchies)) != 0) return rc;
    if ((rc = MakePureMemberInfoRecordSet(info.get())) != 0) return rc;
    // Every hierarchy added or changed: its rules are checked after the
    // write, not only the first row's.
    std::set<std::string> changed;
    ForRows(pHierarchies, [&](QgEditModeEnum st) -> std::uint32_t {
      if (st == qgEditAdd || st == qgEditUpdate) changed.insert(Col(*pHierarchies, "memberid"));
      return 0;
    });
    if ((rc = Write(pConn, info.get(), "memberinfo")) != 0) return rc;
    if ((rc = Write(pConn, pHierarchies, "member")) != 0) return rc;
    for (const std::string& h : changed) {
      if ((rc = CheckUserGroupHierarchyRuleByHierarchyID(pConn, h.c_str())) != 0) return rc;
    }
  }
  if (pAuthPrtcps != nullptr) {
    if ((rc = Write(pConn, pAuthPrtcps, "usrgrpprtcp")) != 0) return rc;
    AddUserGroupHierarchyAuthGroupAdminEvent(0, pConn, pszUserID, pAuthPrtcps);
  }
  if (pManagers != nullptr) {
    if ((rc = Write(pConn, pManagers, "orgmanagerlist")) != 0) return rc;
    AddUserGroupHierarchyManagerAdminEvent(0, pConn, pszUserID, pManagers);
  }
  return 0;
}

std::uint32_t CopyUserGroupHierarchyRelatedRecord(CDConnection* pConn, const char* pszServerID,
                                                  const char* pszMemberID, const char* pszNewName) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  // The call's key: a database sequence, so no two servers or calls share it.
  std::unique_ptr<CDRecordSet> keyRS;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_USRGRP_COPY_KEY, {}, &keyRS);
  if (rc != 0) return rc;
  if (!keyRS || keyRS->GetRecordCount() != 1) return QZ_INVALID_VALUE;
  keyRS->MoveFirst();
  const std::string key = Col(*keyRS, "copykey");
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText("sp_copy_usrgrp_hierarchy");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_key", qgChar, qgParamInput, 10, key.c_str()));
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, pszServerID));
  cmd.Parameters->Append(cmd.CreateParameter("i_memberid", qgChar, qgParamInput, 10, pszMemberID));
  cmd.Parameters->Append(cmd.CreateParameter("i_membername", qgChar, qgParamInput, 100, pszNewName));
  ULONG affected = 0;
  rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_copy_usrgrp_hierarchy) = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CopyUserGroupHierarchy(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                 char* pszServerID, char* pszMemberID, char* pszNewName) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, kHierarchyAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
      return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    rc = CopyUserGroupHierarchyRelatedRecord(db.get(), pszServerID, pszMemberID, pszNewName);
    if (rc == 0) rc = SetDirtyParentMember(db.get(), "G");
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateUserGroupHierarchy(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                   char* pszServerID, char* pszHierarchyFile,
                                                   char* pszAuthGrpPrtcpFile, char* pszManagerFile) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CDConnection* conn = db.get();
    if ((rc = CheckUserAuth(conn, pszServerID, pszUserID, kHierarchyAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
      return rc;
    }
    RowSet hier, authPrtcps, managers;
    if ((rc = hier.Open(pszHierarchyFile)) != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet(HierarchyFile) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (authPrtcps.Open(pszAuthGrpPrtcpFile) != 0) xERR(__FILE__, __LINE__, "OpenRecordSet(AuthGrpPrtcpFile) failed\n");
    if (managers.Open(pszManagerFile) != 0) xERR(__FILE__, __LINE__, "OpenRecordSet(ManagerFile) failed\n");
    // New ids before the transaction; a new hierarchy is stored as one
    // (type 'H', whatever its row says).
    const ULONG n = hier.get() != nullptr ? GetRecordCountByStatus(hier.get(), qgEditAdd) : 0;
    ULONG first = 0;
    if (n > 0 && (rc = GetNewID(conn, pszServerID, "MemberID", n, &first, fDebug)) != 0) return rc;
    if (n > 0) {
      std::vector<VY_DUAL_IDSTR> pairs(n);
      std::memset(pairs.data(), 0, sizeof(VY_DUAL_IDSTR) * n);
      ULONG i = 0;
      rc = grp::ForRows(hier.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditAdd || i >= n) return 0;
        if (!HasCol(*hier.rs, "memberid")) {
          xERR(__FILE__, __LINE__, "Record is new, but memberid has not value (%d)\n", QZ_INVALID_VALUE);
          return QZ_INVALID_VALUE;
        }
        const std::string old = Col(*hier.rs, "memberid");
        CopyField(pairs[i].szOldID, sizeof pairs[i].szOldID, old.c_str());
        if (old.compare(0, 5, "_GROP") != 0) {
          xERR(__FILE__, __LINE__,
               "Record is new, but id(%s) is invalid: it is not a temporary id of the form _GROP... (%d)\n", old.c_str(),
               QZ_INVALID_VALUE);
          return QZ_INVALID_VALUE;
        }
        std::snprintf(pairs[i].szNewID, sizeof pairs[i].szNewID, "%010lu", first + i);
        if (const std::uint32_t r = PutGroupType(*hier.rs, 'H'); r != 0) return r;
        return grp::Put(*hier.rs, "memberid", pairs[i++].szNewID);
      });
      if (rc == 0) rc = PutNewIDofAnyField(authPrtcps.get(), "prtcp", n, pairs.data());
      if (rc == 0) rc = PutNewIDofAnyField(managers.get(), "memberid", n, pairs.data());
      if (rc != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    rc = UpdateUserGroupHierarchyRelatedRecordSet(conn, pszServerID, pszUserID, hier.get(), authPrtcps.get(),
                                                  managers.get());
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "UpdateUserGroupHierarchyRelatedRecordSet() = %d\n", static_cast<int>(rc));
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    SetFolderVersion();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55256, 55255 ------------------------------------------------------------------------

std::uint32_t svrCopyUserGroupHierarchy(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  char member[kIdWidth] = "";
  char name[101] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrCopyUserGroupHierarchy", "NRCopyUserGroupHierarchy",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("szSvrID", svr), TextItem("szMemberID", member), TextItem("szNewName", name)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        const std::uint32_t rc =
            f.CopyUserGroupHierarchy(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), svr, member, name);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::CopyUserGroupHierarchy()");
        return r.Answer(0, "");
      },
      "");
}

std::uint32_t svrUpdateUserGroupHierarchy(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  char files[3][kPathWidth] = {};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateUserGroupHierarchy", "NRUpdateUserGroupHierarchy",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Text("szSvrID", svr, sizeof svr);
        ULONG flags[3] = {};
        const char* names[3] = {"bHierarchyFile", "bAuthGrpPrtcpFile", "bManagerFile"};
        for (int i = 0; rc == 0 && i < 3; ++i) rc = r.Num(names[i], &flags[i]);
        for (int i = 0; rc == 0 && i < 3; ++i) {
          if (flags[i] != 0) rc = r.RecvTmp('O', files[i]);
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        const std::uint32_t rc = f.UpdateUserGroupHierarchy(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()),
                                                            svr, files[0], files[1], files[2]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::UpdateUserGroupHierarchy()");
        return r.Answer(0, "");
      },
      "");
}
