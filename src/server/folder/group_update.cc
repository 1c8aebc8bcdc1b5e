// The user-group update (55257): one batch of user groups, their
// participants, their memberships in authority groups and their managers,
// each a record-set file whose rows carry their edit status. New groups
// carry temporary ids beginning with "_GROP" and are stored as user groups
// (type 'G', whatever their rows say); they get member ids from one
// block of the counter "MemberID" before the transaction, and every
// reference to them in the batch is rewritten (PutNewIDofAnyField, shared
// with the hierarchy update).
//
// The caller needs full authority on the user-group folder 104 and exactly
// one lock of the user-group tree, on a group or on a hierarchy; every row
// of the batch must lie in the locked subtree (the locked node and what
// hangs below it), else 1280. After the rows are written the server checks,
// for every hierarchy the batch touched, that no group sits below itself,
// that no two sibling groups share a name and that the hierarchy's rules
// hold; the batch commits only when all of this holds.
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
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
#include "server/folder/group_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

using namespace grp;

constexpr ULONG kUserGroupAuthFolder = 104;
constexpr const char* kTempPrefix = "_GROP";
constexpr const char* kOrgHierarchy = "9999999996";

bool IsTemp(const std::string& v) { return v.compare(0, 5, kTempPrefix) == 0; }

// The pair list of one renumbering (VyMalloc, zero-filled).
using Pairs = VyHeld<VY_DUAL_IDSTR>;

// New ids for the added groups, and the parents that name other new groups.
std::uint32_t PutNewIDofUserGroup(CDRecordSet* pRS, ULONG ulCount, ULONG ulFirstID, Pairs* pPairs) {
  if (pRS == nullptr || ulCount == 0 || ulFirstID == 0) return 0;
  pPairs->p = static_cast<VY_DUAL_IDSTR*>(VyMalloc(static_cast<ULONG>(sizeof(VY_DUAL_IDSTR) * ulCount)));
  if (pPairs->p == nullptr) {
    xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", ulCount, QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memset(pPairs->p, 0, sizeof(VY_DUAL_IDSTR) * ulCount);
  pPairs->n = ulCount;
  ULONG i = 0;
  std::uint32_t rc = ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd) return 0;
    if (i >= ulCount) return 0;
    if (!HasCol(*pRS, "memberid") || !HasCol(*pRS, "parentdeptid") || !HasCol(*pRS, "deptid")) {
      xERR(__FILE__, __LINE__, "Record is new, but member, parentdeptid or deptid has not value (%d)\n",
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    const std::string old = Col(*pRS, "memberid");
    CopyField(pPairs->p[i].szOldID, sizeof pPairs->p[i].szOldID, old.c_str());
    if (!IsTemp(old)) {
      xERR(__FILE__, __LINE__, "Record is new, but id(%s) is invalid: it is not a temporary id of the form %s... (%d)\n",
           old.c_str(), kTempPrefix, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::snprintf(pPairs->p[i].szNewID, sizeof pPairs->p[i].szNewID, "%010lu", ulFirstID + i);
    ++i;
    const std::uint32_t r = PutGroupType(*pRS, 'G');
    return r != 0 ? r : Put(*pRS, "memberid", pPairs->p[i - 1].szNewID);
  });
  if (rc == 0) {
    rc = ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
      if (st == qgEditDelete || !Dirty(*pRS, "parentdeptid")) return 0;
      const std::string parent = Col(*pRS, "parentdeptid");
      if (!IsTemp(parent)) return 0;
      for (ULONG k = 0; k < pPairs->n; ++k) {
        if (parent == pPairs->p[k].szOldID) return Put(*pRS, "parentdeptid", pPairs->p[k].szNewID);
      }
      return 0;
    });
  }
  if (rc != 0) {
    VyFree(pPairs->p);
    pPairs->p = nullptr;
    pPairs->n = 0;
  }
  return rc;
}

// The hierarchy of a user group (query 51109): 5760 unless one row.
std::uint32_t HierarchyOfGroup(CDConnection* pConn, const std::string& id, std::string* pOut) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_HIERARCHY_OF_USRGRP, {id.c_str()}, &rs);
  if (rc != 0) return rc;
  const ULONG n = rs ? rs->GetRecordCount() : 0;
  if (n != 1) {
    xERR(__FILE__, __LINE__, "the hierarchy of '%s': %lu rows (%d)\n", id.c_str(), n, QZ_DB_INVALID_RECORD_COUNT);
    return QZ_DB_INVALID_RECORD_COUNT;
  }
  rs->MoveFirst();
  *pOut = Col(*rs, "usrgrphid");
  return 0;
}

// The caller's one lock of the user-group tree (a group or a hierarchy).
std::uint32_t CheckValidUpdateUserGroup(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                        std::string* pLocked) {
  COList full;
  std::uint32_t rc = GetFullCOList(pConn, pszServerID, 'G', &full.p, &full.n);
  if (rc != 0) return rc;
  ULONG mine = 0;
  for (ULONG i = 0; i < full.n; ++i) {
    if (std::strcmp(full.p[i].MemberID, pszUserID) != 0) continue;
    if (++mine == 1) *pLocked = full.p[i].NodeID;
  }
  if (mine == 0) {
    xERR(__FILE__, __LINE__, "'%s' holds no lock of the user-group tree (%d)\n", pszUserID, QZ_NOT_CHECKOUT_USER);
    return QZ_NOT_CHECKOUT_USER;
  }
  if (mine > 1) {
    xERR(__FILE__, __LINE__, "'%s' holds %lu locks of the user-group tree (%d)\n", pszUserID, mine,
         QZ_DB_RESULT_TRUNCATED);
    return QZ_DB_RESULT_TRUNCATED;
  }
  return 0;
}

// The subtree rule: the node is the locked node, one below it in the
// database, or a new group of the batch whose parent chain reaches the
// locked subtree.
class Subtree {
 public:
  Subtree(CDConnection* pConn, std::string locked) : m_conn(pConn), m_locked(std::move(locked)) {}
  void AddNew(const std::string& id, const std::string& parent) { m_new[id] = parent; }
  bool Holds(std::string id) {
    for (int step = 0; step <= kMaxWalkDepth; ++step) {
      if (id == m_locked) return true;
      auto it = m_new.find(id);
      if (it == m_new.end()) return !id.empty() && IsDescendantOf(m_conn, id.c_str(), m_locked.c_str()) == 0;
      id = it->second;
    }
    return false;
  }

 private:
  CDConnection* m_conn;
  std::string m_locked;
  std::map<std::string, std::string> m_new;
};

std::uint32_t NotHeld(const char* what, const std::string& id) {
  xERR(__FILE__, __LINE__, "%s '%s' is outside the checked-out subtree (%d)\n", what, id.c_str(),
       QZ_NOT_CHECKOUT_USER);
  return QZ_NOT_CHECKOUT_USER;
}

// Every changed row of the batch lies in the locked subtree.
std::uint32_t CheckBatchInSubtree(CDConnection* pConn, const std::string& locked, CDRecordSet* pGroups,
                                  CDRecordSet* pPrtcps, CDRecordSet* pAuthPrtcps, CDRecordSet* pManagers) {
  Subtree tree(pConn, locked);
  std::uint32_t rc = ForRows(pGroups, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st == qgEditAdd) tree.AddNew(Col(*pGroups, "memberid"), Col(*pGroups, "parentdeptid"));
    return 0;
  });
  rc = ForRows(pGroups, [&](QgEditModeEnum st) -> std::uint32_t {
    if (!Changed(st)) return 0;
    const std::string id = Col(*pGroups, "memberid");
    if (st == qgEditAdd) {
      const std::string parent = Col(*pGroups, "parentdeptid");
      return tree.Holds(parent) ? 0 : NotHeld("the parent of a new group", parent);
    }
    if (!tree.Holds(id)) return NotHeld("the group", id);
    if (st == qgEditUpdate && Dirty(*pGroups, "parentdeptid")) {
      const std::string parent = Col(*pGroups, "parentdeptid");
      if (!tree.Holds(parent)) return NotHeld("the new parent", parent);
    }
    return 0;
  });
  struct Ref {
    CDRecordSet* rs;
    const char* col;
  };
  for (const Ref& r : {Ref{pPrtcps, "usrgrpid"}, Ref{pAuthPrtcps, "prtcp"}, Ref{pManagers, "memberid"}}) {
    if (rc != 0) break;
    rc = ForRows(r.rs, [&](QgEditModeEnum st) -> std::uint32_t {
      if (!Changed(st)) return 0;
      const std::string id = Col(*r.rs, r.col);
      return tree.Holds(id) ? 0 : NotHeld(r.col, id);
    });
  }
  return rc;
}

std::uint32_t DeleteUserGroupCalendar(CDConnection* pConn, const char* pszMemberID) {
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_DELETE_MEMBER_CALENDAR_DAYS, {pszMemberID}, nullptr);
  if (rc == 0) rc = RunCatalogueQuery(pConn, qzq::QUERY_DELETE_MEMBER_CALENDAR_HEAD, {pszMemberID}, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "DeleteUserGroupCalendar(%s) = %d\n", pszMemberID, static_cast<int>(rc));
  return rc;
}

std::uint32_t CheckDuplicateNameOfSiblingUserGroup(CDConnection* pConn, const std::string& hierarchy) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if (hierarchy.empty()) return QZ_INVALID_VALUE;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_DUPLICATE_SIBLING_USRGRP_NAMES, {hierarchy.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs || rs->GetRecordCount() == 0) return 0;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
    xERR(__FILE__, __LINE__, "'%s' is duplicated in siblings\n", Col(*rs, "name").c_str());
  }
  return QZ_ERROR_DUPLICATED_SIBLING_GROUP_NAME;
}

// Writes the four sets and runs the checks of every hierarchy touched.
std::uint32_t UpdateUserGroupRelatedRecordSet(CDConnection* pConn, CDRecordSet* pGroups, CDRecordSet* pPrtcps,
                                              CDRecordSet* pAuthPrtcps, CDRecordSet* pManagers,
                                              std::set<std::string>* pHierarchies) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  bool treeChanged = false;
  std::vector<std::string> placed;  // groups added or moved
  std::uint32_t rc = 0;
  if (pGroups != nullptr) {
    rc = ForRows(pGroups, [&](QgEditModeEnum st) -> std::uint32_t {
      if (st == qgEditDelete) {
        if (!HasCol(*pGroups, "memberid")) return QZ_INVALID_VALUE;
        const std::string id = Col(*pGroups, "memberid");
        std::string h;
        if (HierarchyOfGroup(pConn, id, &h) == 0 && !h.empty()) pHierarchies->insert(h);
        std::uint32_t r = DeleteMember(pConn, id.c_str(), 'G');
        if (r != 0) return r;
        pGroups->CleanCurrentStatus();
        treeChanged = true;
        return DeleteUserGroupCalendar(pConn, id.c_str());
      }
      if (st == qgEditAdd || (st == qgEditUpdate && Dirty(*pGroups, "parentdeptid"))) {
        treeChanged = true;
        placed.push_back(Col(*pGroups, "memberid"));
      }
      return 0;
    });
    if (rc == 0) rc = Write(pConn, pGroups, "member");
    if (rc == 0 && pGroups->GetRecordCount() > 0) {
      pGroups->MoveFirstUsingSkipFlag(0);
      if (!HasCol(*pGroups, "deptid")) return QZ_INVALID_VALUE;
    }
    if (rc == 0) {
      rc = ForRows(pGroups, [&](QgEditModeEnum st) -> std::uint32_t {
        if (st == qgEditAdd || st == qgEditUpdate) {
          const std::string h = Col(*pGroups, "deptid");
          if (!h.empty()) pHierarchies->insert(h);
        }
        return 0;
      });
    }
  }
  struct Ref {
    CDRecordSet* rs;
    const char* table;
    const char* col;
  };
  for (const Ref& r : {Ref{pPrtcps, "usrgrpprtcp", "usrgrpid"}, Ref{pAuthPrtcps, "usrgrpprtcp", "prtcp"},
                       Ref{pManagers, "orgmanagerlist", "memberid"}}) {
    if (rc != 0 || r.rs == nullptr) continue;
    if ((rc = Write(pConn, r.rs, r.table)) != 0) break;
    bool first = true;
    rc = ForRows(r.rs, [&](QgEditModeEnum st) -> std::uint32_t {
      const bool isFirst = first;
      first = false;
      if (!HasCol(*r.rs, r.col)) return isFirst ? static_cast<std::uint32_t>(QZ_INVALID_VALUE) : 0u;
      const std::string id = Col(*r.rs, r.col);
      if (id.empty()) return isFirst && pHierarchies->empty() ? static_cast<std::uint32_t>(QZ_INVALID_VALUE) : 0u;
      if (!Changed(st) && !isFirst) return 0;
      std::string h;
      const std::uint32_t q = HierarchyOfGroup(pConn, id, &h);
      // The first row names the hierarchy when nothing before did; later
      // rows whose group is gone (deleted by this batch) add none.
      if (q != 0) return isFirst && pHierarchies->empty() ? q : 0;
      if (!h.empty()) pHierarchies->insert(h);
      return 0;
    });
  }
  if (rc != 0) return rc;
  // No group below itself after the batch (upward walks are capped).
  for (const std::string& id : placed) {
    char parent[kIdWidth] = "";
    if ((rc = GetParentID(pConn, id.c_str(), parent)) != 0) return rc;
    if (parent[0] != '\0' && IsDescendantOf(pConn, parent, id.c_str()) == 0) {
      xERR(__FILE__, __LINE__, "Group '%s' cannot hang below itself or its descendant '%s' (%d)\n", id.c_str(), parent,
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
  }
  for (const std::string& h : *pHierarchies) {
    if ((rc = CheckDuplicateNameOfSiblingUserGroup(pConn, h)) != 0) return rc;
    if ((rc = CheckUserGroupHierarchyRuleByHierarchyID(pConn, h.c_str())) != 0) return rc;
  }
  if (treeChanged && !pHierarchies->empty() && (rc = SetDirtyParentMember(pConn, "G")) != 0) return rc;
  return 0;
}

}  // namespace

std::uint32_t PutNewIDofAnyField(CDRecordSet* pRS, const char* pszFieldName, ULONG ulCount,
                                 const VY_DUAL_IDSTR* pPairs) {
  if (pszFieldName == nullptr || pszFieldName[0] == '\0') {
    xERR(__FILE__, __LINE__, "Field name is invalid = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (pRS == nullptr || ulCount == 0 || pPairs == nullptr) return 0;
  return ForRows(pRS, [&](QgEditModeEnum) -> std::uint32_t {
    if (!HasCol(*pRS, pszFieldName) || !Dirty(*pRS, pszFieldName)) return 0;
    const std::string v = Col(*pRS, pszFieldName);
    if (v.empty()) return 0;
    for (ULONG k = 0; k < ulCount; ++k) {
      if (v == pPairs[k].szOldID) return Put(*pRS, pszFieldName, pPairs[k].szNewID);
    }
    return 0;
  });
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::UpdateUserGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                          char* pszUserGroupFile, char* pszPrtcpFile, char* pszAuthGrpPrtcpFile,
                                          char* pszManagerFile) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CDConnection* conn = db.get();
    if ((rc = CheckUserAuth(conn, pszServerID, pszUserID, kUserGroupAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CheckUserAuth() = %d\n", static_cast<int>(rc));
      return rc;
    }
    RowSet groups, prtcps, authPrtcps, managers;
    const char* paths[4] = {pszUserGroupFile, pszPrtcpFile, pszAuthGrpPrtcpFile, pszManagerFile};
    RowSet* sets[4] = {&groups, &prtcps, &authPrtcps, &managers};
    for (int i = 0; i < 4; ++i) {
      if ((rc = sets[i]->Open(paths[i])) != 0) {
        xERR(__FILE__, __LINE__, "OpenUserGroupRelatedRecordSet() = %d\n", static_cast<int>(rc));
        return rc;
      }
    }
    std::string locked;
    if ((rc = CheckValidUpdateUserGroup(conn, pszServerID, pszUserID, &locked)) != 0) return rc;
    // New ids before the transaction: the allocation commits on its own.
    const ULONG n = groups.get() != nullptr ? GetRecordCountByStatus(groups.get(), qgEditAdd) : 0;
    ULONG first = 0;
    if (n > 0 && (rc = GetNewID(conn, pszServerID, "MemberID", n, &first, fDebug)) != 0) return rc;
    {
      Pairs pairs;
      if ((rc = PutNewIDofUserGroup(groups.get(), n, first, &pairs)) != 0) return rc;
      if ((rc = PutNewIDofAnyField(prtcps.get(), "usrgrpid", pairs.n, pairs.p)) != 0 ||
          (rc = PutNewIDofAnyField(authPrtcps.get(), "prtcp", pairs.n, pairs.p)) != 0 ||
          (rc = PutNewIDofAnyField(managers.get(), "memberid", pairs.n, pairs.p)) != 0) {
        return rc;
      }
    }
    if ((rc = db.Begin()) != 0) return rc;
    // Inside the transaction, with the user-group check-outs serialised, the
    // lock is read again: a lock forced away meanwhile writes nothing.
    std::string still;
    rc = LockCheckOutType(conn, pszServerID, 'G');
    if (rc == 0) rc = CheckValidUpdateUserGroup(conn, pszServerID, pszUserID, &still);
    if (rc == 0 && still != locked) rc = QZ_NOT_CHECKOUT_USER;
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    std::set<std::string> hierarchies;
    rc = CheckBatchInSubtree(conn, locked, groups.get(), prtcps.get(), authPrtcps.get(), managers.get());
    if (rc == 0) {
      rc = UpdateUserGroupRelatedRecordSet(conn, groups.get(), prtcps.get(), authPrtcps.get(), managers.get(),
                                           &hierarchies);
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "UpdateUserGroupRelatedRecordSet() = %d\n", static_cast<int>(rc));
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    if (hierarchies.count(kOrgHierarchy) != 0) DeleteOrgCacheFiles(1, 1);
    SetFolderVersion();
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "%zu hierarchies checked\n", hierarchies.size());
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55257 --------------------------------------------------------------------------------

std::uint32_t svrUpdateUserGroup(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  char files[4][kPathWidth] = {};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateUserGroup", "NRUpdateUserGroup",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Text("szSvrID", svr, sizeof svr);
        ULONG flags[4] = {};
        const char* names[4] = {"bUserGroupFile", "bPrtcpFile", "bAuthGrpPrtcpFile", "bManagerFile"};
        for (int i = 0; rc == 0 && i < 4; ++i) rc = r.Num(names[i], &flags[i]);
        for (int i = 0; rc == 0 && i < 4; ++i) {
          if (flags[i] != 0) rc = r.RecvTmp('O', files[i]);
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        const std::uint32_t rc = f.UpdateUserGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), svr,
                                                   files[0], files[1], files[2], files[3]);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::UpdateUserGroup()");
        return r.Answer(0, "");
      },
      "");
}
