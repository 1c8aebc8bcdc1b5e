// The rules of a user-group hierarchy, tested against the database inside
// the transaction of the command that changed the hierarchy or its groups,
// after the change was written: duplicate users ("dupusrflag"), duplicate
// group names ("dupnameflag") and the manager rule ("managerrule", bits
// 0x1 own group, 0x2 parent group, 0x4 any group of the hierarchy). The
// checks only read; the caller rolls back on any non-zero result.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

constexpr ULONG kRuleOwnGroup = 0x1;
constexpr ULONG kRuleParentGroup = 0x2;
constexpr ULONG kRuleAnyGroup = 0x4;

ULONG Num(CDRecordSet& rs, const char* col) {
  return static_cast<ULONG>(std::strtoul(Col(rs, col).c_str(), nullptr, 10));
}

// One count row of a rule query: "cnt" and, when asked, "distcnt".
std::uint32_t Count(CDConnection* pConn, const QZQueryID& q, const char* szName,
                    const std::vector<const char*>& values, ULONG* pulCnt, ULONG* pulDistCnt = nullptr) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, q, values, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s = %d\n", szName, static_cast<int>(rc));
    return rc;
  }
  if (!rs || rs->GetRecordCount() == 0) {
    xERR(__FILE__, __LINE__, "%s gave no record set = %d\n", szName, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  rs->MoveFirst();
  *pulCnt = Num(*rs, "cnt");
  if (pulDistCnt != nullptr) *pulDistCnt = Num(*rs, "distcnt");
  return 0;
}

}  // namespace

std::uint32_t CheckUserGroupHierarchyRuleByUser(CDConnection* pConn, const char* pszHierarchyID, bool bDupUser) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if (bDupUser) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Duplicated user is allowed or skip\n");
    return 0;
  }
  ULONG cnt = 0, dist = 0;
  std::uint32_t rc = Count(pConn, qzq::QUERY_CHECK_DUPLICATE_USER_IN_HIERARCHY,
                           "QUERY_CHECK_DUPLICATE_USER_IN_HIERARCHY", {pszHierarchyID}, &cnt, &dist);
  if (rc != 0) return rc;
  if (cnt != dist) {
    xERR(__FILE__, __LINE__, "Duplicated user rule violated (cnt/distcnt = %lu/%lu) = %d\n", cnt, dist,
         QZ_ERROR_DUPLICATED_USER_IN_HIERARCHY);
    return QZ_ERROR_DUPLICATED_USER_IN_HIERARCHY;
  }
  return 0;
}

std::uint32_t CheckUserGroupHierarchyRuleByGroupName(CDConnection* pConn, const char* pszHierarchyID, bool bDupName) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if (bDupName) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Duplicated user group name is allowed or skip\n");
    return 0;
  }
  ULONG cnt = 0, dist = 0;
  std::uint32_t rc = Count(pConn, qzq::QUERY_CHECK_DUPLICATE_USRGRPNAME_IN_HIERARCHY,
                           "QUERY_CHECK_DUPLICATE_USRGRPNAME_IN_HIERARCHY", {pszHierarchyID}, &cnt, &dist);
  if (rc != 0) return rc;
  if (cnt != dist) {
    xERR(__FILE__, __LINE__, "Duplicated user group name rule violated (cnt/distcnt = %lu/%lu) = %d\n", cnt, dist,
         QZ_ERROR_DUPLICATED_GROUP_NAME);
    return QZ_ERROR_DUPLICATED_GROUP_NAME;
  }
  return 0;
}

std::uint32_t CheckUserGroupHierarchyRuleByManager(CDConnection* pConn, const char* pszHierarchyID,
                                                   ULONG ulManagerRule) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if ((ulManagerRule & (kRuleOwnGroup | kRuleParentGroup | kRuleAnyGroup)) == 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Manager does not required or skip\n");
    return 0;
  }
  ULONG total = 0;
  std::uint32_t rc = Count(pConn, qzq::QUERY_GET_COUNT_OF_GROUP_BY_HIERERCHYID,
                           "QUERY_GET_COUNT_OF_GROUP_BY_HIERERCHYID", {pszHierarchyID}, &total);
  if (rc != 0) return rc;
  auto violated = [&](ULONG got, ULONG bit, std::uint32_t code) {
    xERR(__FILE__, __LINE__, "%lu/%lu are different\n", got, total);
    xERR(__FILE__, __LINE__, "This rule(0x%08X) is violated = %d\n", static_cast<unsigned>(bit), static_cast<int>(code));
    return code;
  };
  if ((ulManagerRule & kRuleOwnGroup) != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Allow any member in the user group as manage\n");
    ULONG n = 0;
    if ((rc = Count(pConn, qzq::QUERY_GET_COUNT_OF_GROUP_BY_GROUP_MANAGER, "QUERY_GET_COUNT_OF_GROUP_BY_GROUP_MANAGER",
                    {pszHierarchyID}, &n)) != 0) {
      return rc;
    }
    if (n != total) return violated(n, kRuleOwnGroup, QZ_ERROR_MANAGER_RULE_OWN_GROUP);
  }
  if ((ulManagerRule & kRuleParentGroup) != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Allow any member in the parent user group as manager\n");
    ULONG below = 0, top = 0;
    if ((rc = Count(pConn, qzq::QUERY_GET_COUNT_OF_GROUP_BY_PARENTGROUP_MANAGER,
                    "QUERY_GET_COUNT_OF_GROUP_BY_PARENTGROUP_MANAGER", {pszHierarchyID}, &below)) != 0 ||
        (rc = Count(pConn, qzq::QUERY_GET_COUNT_OF_CHILD_GROUP_OF_HIERARCHY,
                    "QUERY_GET_COUNT_OF_CHILD_GROUP_OF_HIERARCHY", {pszHierarchyID}, &top)) != 0) {
      return rc;
    }
    if (below + top != total) return violated(below + top, kRuleParentGroup, QZ_ERROR_MANAGER_RULE_PARENT_GROUP);
  }
  if ((ulManagerRule & kRuleAnyGroup) != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Allow anyone from any user group in the hierarchy as manager\n");
    ULONG n = 0;
    if ((rc = Count(pConn, qzq::QUERY_GET_COUNT_OF_GROUP_BY_ANYGROUP_MANAGER,
                    "QUERY_GET_COUNT_OF_GROUP_BY_ANYGROUP_MANAGER", {pszHierarchyID, pszHierarchyID}, &n)) != 0) {
      return rc;
    }
    if (n != total) return violated(n, kRuleAnyGroup, QZ_ERROR_MANAGER_RULE_ANY_GROUP);
  }
  return 0;
}

std::uint32_t CheckUserGroupHierarchyRuleByParam(CDConnection* pConn, const char* pszHierarchyID, bool bDupUser,
                                                 bool bDupName, ULONG ulManagerRule) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  std::uint32_t rc = CheckUserGroupHierarchyRuleByUser(pConn, pszHierarchyID, bDupUser);
  if (rc == 0) rc = CheckUserGroupHierarchyRuleByGroupName(pConn, pszHierarchyID, bDupName);
  if (rc == 0) rc = CheckUserGroupHierarchyRuleByManager(pConn, pszHierarchyID, ulManagerRule);
  return rc;
}

std::uint32_t CheckUserGroupHierarchyRuleByHierarchyID(CDConnection* pConn, const char* pszHierarchyID) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if (pszHierarchyID == nullptr || pszHierarchyID[0] == '\0') {
    xERR(__FILE__, __LINE__, "UserGroupHierarchyID is NULL = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_USERGROUP_HIERARCHY_BY_ID, {pszHierarchyID}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QUERY_GET_USERGROUP_HIERARCHY_BY_ID = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!rs) {
    xERR(__FILE__, __LINE__, "QUERY_GET_USERGROUP_HIERARCHY_BY_ID gave no record set = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const ULONG n = rs->GetRecordCount();
  if (n != 1) {
    xERR(__FILE__, __LINE__, "Count is not 1, but %lu. = %d\n", n, QZ_DB_INVALID_RECORD_COUNT);
    return QZ_DB_INVALID_RECORD_COUNT;
  }
  rs->MoveFirst();
  const bool dupUser = Col(*rs, "dupusrflag").rfind('T', 0) == 0;
  const bool dupName = Col(*rs, "dupnameflag").rfind('T', 0) == 0;
  const ULONG rule = Num(*rs, "managerrule");
  if (Dbg()) {
    xDBG(1, __FILE__, __LINE__, "hierarchy '%s': dupusr %d, dupname %d, managerrule 0x%08X\n", pszHierarchyID,
         dupUser ? 1 : 0, dupName ? 1 : 0, static_cast<unsigned>(rule));
  }
  return CheckUserGroupHierarchyRuleByParam(pConn, pszHierarchyID, dupUser, dupName, rule);
}

std::uint32_t CheckUserGroupHierarchyRuleByRecordSet(CDConnection* pConn, const char* pszFieldName,
                                                     CDRecordSet* pRS) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if (pRS == nullptr) return 0;
  if (pRS->GetRecordCount() == 0 || pRS->MoveFirstUsingSkipFlag(0) != 0 || !HasCol(*pRS, pszFieldName) ||
      Col(*pRS, pszFieldName).empty()) {
    xERR(__FILE__, __LINE__, "Invalid value = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return CheckUserGroupHierarchyRuleByHierarchyID(pConn, Col(*pRS, pszFieldName).c_str());
}

}  // namespace qzfolder
