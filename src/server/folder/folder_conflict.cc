// Check-out conflicts in the trees of departments ('O') and user groups
// ('G', 'H'): a lock holds the node and everything below it, so two members
// never hold nodes on one path from the root, and a member holds one
// subtree of a type at a time.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/query/folder_list.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

constexpr ULONG kNotFound = 0xFFFFFFFFu;

bool IsUserGroupType(ULONG ulType) { return ulType == 'G' || ulType == 'H'; }

std::uint32_t RefreshParents(CDConnection* pConn, ULONG ulType, const char* pszNodeID) {
  return IsUserGroupType(ulType) ? MakeParentMemberList(pConn, pszNodeID, pszNodeID)
                                 : MakeParentDeptList(pConn, pszNodeID);
}

}  // namespace

std::uint32_t GetFullCOList(CDConnection* pConn, const char* pszServerID, ULONG ulType, VY_CHECKOUT** ppFullCOList,
                            ULONG* pulNumCheckOutFullList) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = 0;
  if (IsUserGroupType(ulType)) {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_MEMBERID_NODEID_LIST_USRGRP, {pszServerID}, &rs);
  } else {
    const std::string type(1, TypeChar(ulType));
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_MEMBERID_NODEID_LIST, {pszServerID, type.c_str()}, &rs);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERY_GET_CHECKOUT_MEMBERID_NODEID_LIST,...) = %d\n",
         static_cast<int>(rc));
    return rc;
  }
  const ULONG n = rs ? rs->GetRecordCount() : 0;
  if (n == 0) return 0;
  auto* list = static_cast<VY_CHECKOUT*>(VyMalloc(sizeof(VY_CHECKOUT) * n));
  if (list == nullptr) {
    xERR(__FILE__, __LINE__, "out of memory: 2 x %d x %d bytes\n", static_cast<int>(n),
         static_cast<int>(sizeof(VY_CHECKOUT)));
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memset(list, 0, sizeof(VY_CHECKOUT) * n);
  ULONG i = 0;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF() && i < n; m = rs->MoveNext(), ++i) {
    CopyField(list[i].MemberID, sizeof list[i].MemberID, Col(*rs, "memberid").c_str());
    CopyField(list[i].szMemberName, sizeof list[i].szMemberName, Col(*rs, "membername").c_str());
    CopyField(list[i].NodeID, sizeof list[i].NodeID, Col(*rs, "nodeid").c_str());
  }
  *ppFullCOList = list;
  *pulNumCheckOutFullList = i;
  return 0;
}

std::uint32_t GetAncestorMemberList(CDConnection* pConn, const char* pszNodeID, VY_CHECKOUT** ppAncestorMemberList,
                                    ULONG* pulNumAncestorMemberList) {
  *ppAncestorMemberList = nullptr;
  *pulNumAncestorMemberList = 0;
  std::vector<std::string> up;
  std::set<std::string> seen{pszNodeID};
  std::string current = pszNodeID;
  while (current != kRootID && current != kNullID) {
    char parent[kIdWidth] = "";
    const std::uint32_t rc = GetParentID(pConn, current.c_str(), parent);
    if (rc != 0) return rc;
    if (parent[0] == '\0') {
      if (Dbg()) xDBG(1, __FILE__, __LINE__, "Does not exist parent, so skip\n");
      break;
    }
    if (!seen.insert(parent).second || up.size() >= static_cast<std::size_t>(kMaxWalkDepth)) {
      xERR(__FILE__, __LINE__, "parent link of '%s' loops at '%s' = %d\n", pszNodeID, parent, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    up.emplace_back(parent);
    current = parent;
  }
  if (up.empty()) return 0;
  auto* list = static_cast<VY_CHECKOUT*>(VyMalloc(sizeof(VY_CHECKOUT) * up.size()));
  if (list == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memset(list, 0, sizeof(VY_CHECKOUT) * up.size());
  for (std::size_t i = 0; i < up.size(); ++i) CopyField(list[i].NodeID, sizeof list[i].NodeID, up[i].c_str());
  *ppAncestorMemberList = list;
  *pulNumAncestorMemberList = static_cast<ULONG>(up.size());
  return 0;
}

ULONG IsMemberOf(const VY_CHECKOUT* pKey, const VY_CHECKOUT* pList, ULONG ulNumList) {
  for (ULONG i = 0; i < ulNumList; ++i) {
    if (std::strcmp(pKey->NodeID, pList[i].NodeID) == 0) return i;
  }
  return kNotFound;
}

std::uint32_t _addUndoList(VY_CHECKOUT** ppList, ULONG* pulNumList, const VY_CHECKOUT* pEntry) {
  auto* grown = static_cast<VY_CHECKOUT*>(
      VyRealloc(*ppList, static_cast<ULONG>(sizeof(VY_CHECKOUT) * *pulNumList), static_cast<ULONG>(sizeof(VY_CHECKOUT))));
  if (grown == nullptr) {
    xERR(__FILE__, __LINE__, "VyRealloc(pList) = NULL\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  grown[*pulNumList] = *pEntry;
  *ppList = grown;
  ++*pulNumList;
  return 0;
}

std::uint32_t GetConflictMemberCheckOutList(CDConnection* pConn, const char* pszServerID, ULONG /*ulParam1*/,
                                            ULONG /*ulParam2*/, const char* pszUserID, ULONG ulType,
                                            const char* pszNodeID, VY_CHECKOUT** ppConflictList,
                                            ULONG* pulNumConflictList) {
  COList full;
  std::uint32_t rc = GetFullCOList(pConn, pszServerID, ulType, &full.p, &full.n);
  if (rc != 0) return rc;
  if (full.n == 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "No checkout records\n");
    return 0;
  }
  auto fail = [&](std::uint32_t code) {
    xERR(__FILE__, __LINE__, "See previous error message, rc = %d\n", static_cast<int>(code));
    return code;
  };
  // The user's own locks of the type are released: one subtree at a time.
  for (ULONG i = 0; i < full.n; ++i) {
    if (std::strcmp(full.p[i].MemberID, pszUserID) != 0) continue;
    if ((rc = _addUndoList(ppConflictList, pulNumConflictList, &full.p[i])) != 0) return fail(rc);
  }
  VY_CHECKOUT key{};
  CopyField(key.NodeID, sizeof key.NodeID, pszNodeID);
  for (ULONG i = 0; i < full.n; ++i) {
    const VY_CHECKOUT& e = full.p[i];
    if (std::strcmp(e.NodeID, pszNodeID) == 0) {
      if (std::strcmp(e.MemberID, pszUserID) != 0 && (rc = _addUndoList(ppConflictList, pulNumConflictList, &e)) != 0)
        return fail(rc);
      continue;
    }
    if ((rc = RefreshParents(pConn, ulType, e.NodeID)) != 0) return fail(rc);
    COList up;
    if ((rc = GetAncestorMemberList(pConn, e.NodeID, &up.p, &up.n)) != 0) return fail(rc);
    if (IsMemberOf(&key, up.p, up.n) != kNotFound && (rc = _addUndoList(ppConflictList, pulNumConflictList, &e)) != 0)
      return fail(rc);
  }
  if ((rc = RefreshParents(pConn, ulType, pszNodeID)) != 0) return fail(rc);
  COList up;
  if ((rc = GetAncestorMemberList(pConn, pszNodeID, &up.p, &up.n)) != 0) return fail(rc);
  for (ULONG a = 0; a < up.n; ++a) {
    const ULONG at = IsMemberOf(&up.p[a], full.p, full.n);
    if (at != kNotFound && (rc = _addUndoList(ppConflictList, pulNumConflictList, &full.p[at])) != 0) return fail(rc);
  }
  return 0;
}

std::uint32_t ForceCheckOutProc(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                                const char* pszNodeID) {
  char name[101] = "";
  if (GetNameByMemberID(pConn, pszUserID, name) != 0) name[0] = '\0';
  COList conflicts;
  std::uint32_t rc =
      GetConflictMemberCheckOutList(pConn, pszServerID, 0, 0, pszUserID, ulType, pszNodeID, &conflicts.p, &conflicts.n);
  if (rc != 0) return rc;
  if (conflicts.n == 0) return MultipleCheckOutProc(pConn, ulType, pszServerID, pszUserID, pszNodeID);
  const bool group = IsUserGroupType(ulType);
  const UWORD noty = group ? NT_KICKOUT_USRGRP : NT_KICKOUT_ORG;
  const std::string type(1, TypeChar(ulType));
  for (ULONG i = 0; i < conflicts.n; ++i) {
    rc = group ? RunCatalogueQuery(pConn, qzq::DELETE_CHECKOUT_OF_USRGRP_NODE, {pszServerID, conflicts.p[i].NodeID},
                                   nullptr)
               : RunCatalogueQuery(pConn, qzq::DELETE_CHECKOUT_OF_NODE,
                                   {pszServerID, type.c_str(), conflicts.p[i].NodeID}, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "DELETE_MULTIPLE_CHECKOUT failed for user '%s'\n", pszUserID);
      xERR(__FILE__, __LINE__, "UndoCheckOutList:\n");
      for (ULONG j = 0; j < conflicts.n; ++j) {
        xERR(__FILE__, __LINE__, "    List[%d] = { user '%s', node '%s' }\n", static_cast<int>(j),
             conflicts.p[j].MemberID, conflicts.p[j].NodeID);
      }
      return rc;
    }
  }
  if ((rc = MultipleCheckOutProc(pConn, ulType, pszServerID, pszUserID, pszNodeID)) != 0) return rc;
  for (ULONG i = 0; i < conflicts.n; ++i) {
    if (std::strcmp(conflicts.p[i].MemberID, pszUserID) == 0) {
      if (Dbg()) xDBG(1, __FILE__, __LINE__, "Notification skipped for '%s'\n", conflicts.p[i].MemberID);
      continue;
    }
    LOGINIDIP holder{};
    CopyField(holder.szMemberID, sizeof holder.szMemberID, conflicts.p[i].MemberID);
    GetLoginIDIP(1, &holder);
    NotifyKickOut(noty, pszServerID, &holder, pszUserID, name);
  }
  return 0;
}

std::uint32_t GetMultipleCheckOutUser(CDConnection* pConn, ULONG ulType, const char* /*pszParam*/, ULONG, ULONG,
                                      const char* pszNodeID, const VY_CHECKOUT* pFullCOList, ULONG ulNumFullCOList,
                                      char* pszUserID) {
  if (ulNumFullCOList == 0) return 0;
  if (ulType == 'U') {
    ULONG found = 0;
    for (ULONG i = 0; i < ulNumFullCOList; ++i) {
      if (std::strcmp(pFullCOList[i].NodeID, pszNodeID) != 0) continue;
      if (++found == 1) CopyField(pszUserID, kIdWidth, pFullCOList[i].MemberID);
    }
    if (found > 1) {
      xERR(__FILE__, __LINE__, "%d checkouts to projectRoleID are found, rc = %d\n", static_cast<int>(found),
           QZ_ERROR_MULTIPLE_CHECKOUT);
      return QZ_ERROR_MULTIPLE_CHECKOUT;
    }
    return 0;
  }
  if (ulType == 'G' || ulType == 'H' || ulType == 'O') {
    std::uint32_t rc = RefreshParents(pConn, ulType, pszNodeID);
    if (rc != 0) return rc;
    for (ULONG i = 0; i < ulNumFullCOList; ++i) {
      if (std::strcmp(pFullCOList[i].NodeID, pszNodeID) == 0) {
        CopyField(pszUserID, kIdWidth, pFullCOList[i].MemberID);
        return 0;
      }
    }
    COList up;
    if ((rc = GetAncestorMemberList(pConn, pszNodeID, &up.p, &up.n)) != 0) return rc;
    if (up.n == 0) {
      if (std::strcmp(pszNodeID, kRootID) != 0) xERR(__FILE__, __LINE__, "Non-root node '%s' have no ancestors\n", pszNodeID);
      return 0;
    }
    ULONG found = 0;
    for (ULONG i = 0; i < ulNumFullCOList; ++i) {
      if (IsMemberOf(&pFullCOList[i], up.p, up.n) == kNotFound) continue;
      if (++found == 1) CopyField(pszUserID, kIdWidth, pFullCOList[i].MemberID);
    }
    if (found == 0) {
      xERR(__FILE__, __LINE__, "My %d ancestors didn't CHECK OUT the node '%s', rc = %d\n", static_cast<int>(up.n),
           pszNodeID, QZ_NO_SUCH_USER);
      return QZ_NO_SUCH_USER;
    }
    if (found > 1) {
      xERR(__FILE__, __LINE__, "%d checkout record(s) found for same tree, rc = %d\n", static_cast<int>(found),
           QZ_INVALID_VALUE);
      pszUserID[0] = '\0';
      return QZ_INVALID_VALUE;
    }
    return 0;
  }
  if (ulNumFullCOList != 1) {
    xERR(__FILE__, __LINE__, "%d checkouts to folder are found, rc = %d\n", static_cast<int>(ulNumFullCOList),
         QZ_ERROR_MULTIPLE_CHECKOUT);
    return QZ_ERROR_MULTIPLE_CHECKOUT;
  }
  CopyField(pszUserID, kIdWidth, pFullCOList[0].MemberID);
  return 0;
}

std::uint32_t IsCheckOutUser(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                             const char* pszCheckedOutTreeRootID, const char* pszNodeID) {
  try {
    COList full;
    std::uint32_t rc = GetFullCOList(pConn, pszServerID, ulType, &full.p, &full.n);
    if (rc != 0) return rc;
    char holder[kIdWidth] = "";
    rc = GetMultipleCheckOutUser(pConn, ulType, pszServerID, 0, 0, pszNodeID, full.p, full.n, holder);
    if (rc != 0) return rc;
    if (std::strcmp(holder, pszUserID) != 0) {
      xERR(__FILE__, __LINE__, "Your ID : '%s'\n", pszUserID);
      xERR(__FILE__, __LINE__, "Checkout User ID : '%s'\n", holder);
      xERR(__FILE__, __LINE__, "You '%s' cannot CHECK IN the node '%s' checked out by '%s' (rc = %d)\n", pszUserID,
           pszCheckedOutTreeRootID != nullptr && pszCheckedOutTreeRootID[0] != '\0' ? pszCheckedOutTreeRootID
                                                                                    : "Unknown",
           holder, QZ_NOT_CHECKOUT_USER);
      return QZ_NOT_CHECKOUT_USER;
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t _MakeCOListToQueryList(ULONG ulNumCOList, const VY_CHECKOUT* pCOList, std::string* pParam) {
  pParam->clear();
  for (ULONG i = 0; i < ulNumCOList; ++i) {
    if (!IsTenDigits(pCOList[i].NodeID)) continue;
    if (!pParam->empty()) *pParam += ',';
    *pParam += pCOList[i].NodeID;
  }
  return 0;
}

std::uint32_t GetMemberAndCheckOutUserRS(CDConnection* pConn, const char* /*pszServerID*/, const char* /*pszUserID*/,
                                         ULONG ulMemberType, ULONG ulNumTmpCOList, const VY_CHECKOUT* pTmpCOList,
                                         CDRecordSet** ppTmpRS) {
  *ppTmpRS = nullptr;
  if (ulNumTmpCOList == 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Checked Out user count is %lu, so skip\n", ulNumTmpCOList);
    return 0;
  }
  std::string ids;
  _MakeCOListToQueryList(ulNumTmpCOList, pTmpCOList, &ids);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = 0;
  if (IsUserGroupType(ulMemberType)) {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_USRGRP_AND_COUSERID_AND_COUSERNAME, {ids.c_str()}, &rs);
  } else {
    const std::string type(1, TypeChar(ulMemberType));
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_DEPT_AND_COUSERID_AND_COUSERNAME, {type.c_str(), ids.c_str()}, &rs);
  }
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
    const std::string member = Col(*rs, "memberid");
    char holder[kIdWidth] = "";
    if ((rc = GetCheckOutUserIDByNodeID(ulNumTmpCOList, pTmpCOList, member.c_str(), holder)) != 0) return rc;
    char name[101] = "";
    if ((rc = GetNameByMemberID(pConn, holder, name)) != 0) {
      xERR(__FILE__, __LINE__, "c/o conflict, cannot get username for %s, rc = %d\n", holder, static_cast<int>(rc));
      return rc;
    }
    CDField* f = rs->GetFields()->GetItem("checkoutuserid");
    CDField* g = rs->GetFields()->GetItem("checkoutusername");
    if (f == nullptr || g == nullptr) return QZ_INVALID_VALUE;
    if ((rc = f->PutValue(holder, 0)) != 0 || (rc = g->PutValue(name, 0)) != 0) return rc;
  }
  *ppTmpRS = rs.release();
  return 0;
}

}  // namespace qzfolder
