// Organisation and project list builders: users, departments, groups of
// every kind, folder members and managers, managing authorities, projects
// and project roles.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"
#include "server/support/qzlog.h"

using namespace qzquery::mf;  // NOLINT
using qzquery::EqualsNoCase;

namespace {

// Ties the record name of a filter to the kind that steers MakeGetGroupsQuery and to the record
// type name handed back to its caller.
struct GroupRecord {
  const char* record;
  int kind;
  const char* type;
};

// GetGroupType takes the first row that matches. A row with a new kind also needs a case in the
// switch of MakeGetGroupsQuery; without one it falls to the default there and chooses no query.
constexpr GroupRecord kGroupRecords[] = {
    {"QZResponseGroup", QZ_GROUP_RESPONSE, "QZResponseGroups"},
    {"QZUserGroup", QZ_GROUP_USER, "QZUserGroups"},
    {"QZRoleGroup", QZ_GROUP_ROLE, "QZRoleGroups"},
    {"QZAuthorityGroup", QZ_GROUP_AUTHORITY, "QZAuthorityGroups"},
    {"QZUserGroupHierarchy", QZ_GROUP_HIERARCHY, "QZUserGroupHierarchies"},
};

bool IsInOperator(const CQZFilter& f) { return EqualsNoCase(f.GetOperator(), "IN"); }

// The choice of a builder: the query id, the values of its parameter text.
struct Choice {
  ULONG id = 0;
  // Stays false until a Set succeeds. Builders whose filter may pick no query test it before
  // writing, so in that case the caller's query id and parameter buffer keep their content.
  bool chosen = false;
  std::string params;

  // Joins into a local text first, so a value that cannot be joined leaves the earlier choice
  // whole. A further call replaces the choice: the last successful Set counts.
  std::uint32_t Set(ULONG ulID, std::initializer_list<std::string> values) {
    std::string text;
    if (std::uint32_t rc = Join(values, &text); rc != 0) return rc;
    id = ulID;
    chosen = true;
    params = std::move(text);
    return 0;
  }
};

// The IN list of a value for an IN operator.
std::uint32_t InList(const char* value, std::string* out) {
  char list[QZ_MF_TEXT_SIZE];
  // The list is built in a local buffer, and out is assigned after success, so a failed call
  // leaves it unchanged.
  if (std::uint32_t rc = CMFQuery::GetInParams(value, list, sizeof list); rc != 0) return rc;
  *out = list;
  return 0;
}

std::uint32_t CheckColumns(const char* value) {
  // Callers run this on the full value before they cut it. With bOrderBy false, an item such as
  // "NAME DESC" is refused.
  if (!IsColumnList(value, false)) {
    return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS takes column names separated by commas\n");
  }
  return 0;
}

}  // namespace

// Looks the record name up without regard to case. Both outputs may be null. The type handed back
// points at a string literal, so the caller must not free it.
std::uint32_t CMFQuery::GetGroupType(const char* szRecordName, int* pnKind, const char** ppszRecordType) {
  for (const GroupRecord& g : kGroupRecords) {
    if (EqualsNoCase(g.record, szRecordName)) {
      if (pnKind != nullptr) *pnKind = g.kind;
      if (ppszRecordType != nullptr) *ppszRecordType = g.type;
      return 0;
    }
  }
  // An unknown name resets the outputs, so a caller cannot go on with the kind or type of an
  // earlier call.
  if (pnKind != nullptr) *pnKind = 0;
  if (ppszRecordType != nullptr) *ppszRecordType = nullptr;
  return Fail(E_INVALIDARGUMENT);
}

// Picks the query while walking: each key that names a query replaces the choice before it, so
// document order matters. ID followed by NAME ends with 1059, NAME followed by ID with 1015.
// COLUMNS chooses nothing, and a filter holding just that succeeds without touching the query id
// or the parameters.
std::uint32_t CMFQuery::MakeGetUsersQuery(const char* szFilterXML, ULONG* pulQueryID, char* szColumns,
                                          char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return QZ_ERROR_INVALID_FILTERXML;
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    Choice c;
    std::string columns;
    bool haveColumns = false;
    using K = keys::Users::Key;
    std::uint32_t rc = WalkKeys<keys::Users>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kID:
          return c.Set(1015, {Cut(v, 10)});
        case K::kNAME:
          // The name is cut before the percent signs go on, so both stay in place and the pattern
          // has at most 102 characters.
          return c.Set(1059, {"U", "%" + Cut(v, 100) + "%"});
        case K::kDEPTID:
          return c.Set(1069, {Cut(v, 10)});
        case K::kLOGINID:
          return c.Set(1077, {Cut(v, 100)});
        case K::kCOLUMNS:
          if (std::uint32_t r = CheckColumns(v); r != 0) return r;
          // One character less than the holder leaves room for the terminator.
          columns = Cut(v, QZ_MF_TEXT_SIZE - 1);
          haveColumns = true;
          return 0;
        // GetDeptIDs turns the value into a list that travels as one single parameter. Its error
        // code is logged here with the value that caused it, then returned unchanged.
        case K::kDEPTIDS: {
          char list[QZ_MF_TEXT_SIZE];
          if (std::uint32_t r = GetDeptIDs(v, list, sizeof list); r != 0) {
            xERR(__FILE__, __LINE__, "CMFQuery::GetDeptIDs(%s) = %d\n", v, static_cast<int>(r));
            return r;
          }
          return c.Set(1127, {list});
        }
        case K::kTYPE:
          // Another type ends the walk with success: later entries are not read, the check of
          // needed keys is skipped, and the choice made so far stands. The entries ID, TYPE=USER,
          // NAME thus give 1015.
          if (!EqualsNoCase(v, "SYSTEM")) return kStopWalk;
          return c.Set(1138, {"S"});
        case K::kUSERGROUPHIERARCHYID: {
          const std::string id = Cut(v, 10);
          // The parameter text carries the id once for each of three values: id 7 is passed as 7,
          // 7, 7 with character 11 between them.
          return c.Set(2050, {id, id, id});
        }
        case K::kEMPNO: {
          // The operator decides between two queries: 82055 takes one number, 82056 takes the list
          // that InList builds.
          if (!IsInOperator(f)) return c.Set(82055, {Cut(v, 100)});
          std::string list;
          if (std::uint32_t r = InList(v, &list); r != 0) return r;
          return c.Set(82056, {list});
        }
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // Nothing reaches the caller before the walk has succeeded. The parameters go first because
    // they may not fit; the query id is then left alone and never names a query whose parameters
    // are missing.
    if (c.chosen) {
      if ((rc = PutFixed(c.params, szParams, ulParamsSize)) != 0) return rc;
      if (pulQueryID != nullptr) *pulQueryID = c.id;
    }
    // No size comes with szColumns, so the caller must provide QZ_MF_TEXT_SIZE bytes.
    if (haveColumns) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return 0;
  });
}

// Works like MakeGetUsersQuery: the last key that names a query wins, and the outputs are written
// after the walk.
std::uint32_t CMFQuery::MakeGetDepartmentsQuery(const char* szFilterXML, ULONG* pulQueryID, char* szColumns,
                                                char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    Choice c;
    std::string columns;
    bool haveColumns = false;
    using K = keys::Departments::Key;
    std::uint32_t rc = WalkKeys<keys::Departments>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kID:
          return c.Set(1093, {Cut(v, 10)});
        case K::kNAME:
          return c.Set(1082, {"%" + Cut(v, 100) + "%"});
        case K::kDEPTCODE: {
          if (!IsInOperator(f)) return c.Set(82057, {Cut(v, 100)});
          std::string list;
          if (std::uint32_t r = InList(v, &list); r != 0) return r;
          return c.Set(82058, {list});
        }
        case K::kCOLUMNS:
          if (std::uint32_t r = CheckColumns(v); r != 0) return r;
          columns = Cut(v, QZ_MF_TEXT_SIZE - 1);
          haveColumns = true;
          return 0;
        case K::kMyParentDeptIDForChildren:
          return c.Set(1085, {Cut(v, 10)});
        case K::kMyDeptIDForParentsSiblingChildren: {
          // The one id fills both values of query 1086.
          const std::string id = Cut(v, 10);
          return c.Set(1086, {id, id});
        }
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (c.chosen) {
      if ((rc = PutFixed(c.params, szParams, ulParamsSize)) != 0) return rc;
      if (pulQueryID != nullptr) *pulQueryID = c.id;
    }
    // A caller that has no use for the columns may pass null; the COLUMNS value is still checked
    // during the walk.
    if (haveColumns && szColumns != nullptr) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return 0;
  });
}

// Works in two steps: the walk just collects the keys, then the group kind and a fixed order of
// precedence choose the query. Unlike in MakeGetUsersQuery, the order of different keys in the
// filter has no effect; of a repeated key the later value is kept.
std::uint32_t CMFQuery::MakeGetGroupsQuery(const char* szFilterXML, ULONG* pulQueryID, char* szUserGroupID,
                                           char* szUserMemberID, ULONG* pulFolderID, int* pnInheritManage,
                                           char* szRecordType, char* szColumns, char* szParams,
                                           ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    int kind = 0;
    const char* recordType = nullptr;
    // The record name is resolved before the entries are read, so an unknown one fails whatever
    // the filter holds.
    if (std::uint32_t rc = GetGroupType(filters.GetRecordName(), &kind, &recordType); rc != 0) return rc;

    // Presence is kept apart from the value because a key that came with an empty value still
    // counts in most of the tests below.
    struct Key {
      bool seen = false;
      std::string value;
    };
    Key name, participant, userID, inherit, hierarchy, userGroupID, siblings, children, userName, checkoutUser,
        parent;
    bool nameIn = false, checkoutFlag = false;
    ULONG folderID = 0;
    std::string columns;
    auto keep = [](Key* k, const char* v, std::size_t n) {
      k->seen = true;
      k->value = Cut(v, n);
    };
    using K = keys::Groups::Key;
    // Entries without a value are let through, since CHECKOUTUSERID has a meaning of its own
    // without one. ValueOf turns the missing value of other keys into an empty text.
    std::uint32_t rc = WalkKeys<keys::Groups>(filters, false, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = ValueOf(f);
      switch (key) {
        case K::kNAME:
          keep(&name, v, 100);
          nameIn = IsInOperator(f);
          return 0;
        case K::kFOLDERID:
          folderID = static_cast<ULONG>(f.GetLongValue());
          return 0;
        case K::kPARTICIPANTID:
          keep(&participant, v, 10);
          return 0;
        case K::kUSERID:
          keep(&userID, v, 10);
          return 0;
        case K::kINHERITTYPE:
          keep(&inherit, v, 99);
          return 0;
        case K::kCOLUMNS:
          // An empty COLUMNS skips the check and empties what was collected, in which case
          // szColumns is not written at the end.
          if (v[0] != '\0') {
            if (std::uint32_t r = CheckColumns(v); r != 0) return r;
          }
          columns = Cut(v, QZ_MF_TEXT_SIZE - 1);
          return 0;
        case K::kUSERGROUPHIERARCHYID:
          keep(&hierarchy, v, 10);
          return 0;
        case K::kUSERGROUPID:
          keep(&userGroupID, v, 10);
          return 0;
        case K::kMyGroupIDForParentsSiblingChildren:
          keep(&siblings, v, 10);
          return 0;
        case K::kMyParentGroupIDForChildren:
          keep(&children, v, 10);
          return 0;
        case K::kUSERNAME:
          userName.seen = true;
          userName.value =
              EqualsNoCase(f.GetOperator(), "LIKE") ? Cut(("%" + std::string(v) + "%").c_str(), 100) : Cut(v, 100);
          return 0;
        case K::kCHECKOUTUSERID:
          // A missing value and an empty one differ here. Without a value the entry sets the flag
          // that selects the queries 2062, 2026 and 2021; with one it is kept as a user id, and an
          // empty id later chooses nothing.
          if (f.GetValue() != nullptr) {
            keep(&checkoutUser, v, 10);
          } else {
            checkoutFlag = true;
          }
          return 0;
        case K::kPARENTID:
          keep(&parent, v, 10);
          return 0;
        case K::kID:  // read; they take no part in the choice
        case K::kSERVERID:
        case K::kDEPARTMENTID:
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;

    Choice c;
    // Shared by user and role groups once a hierarchy id came. The flag goes before USERID, and
    // USERID before PARENTID. Hierarchy 5 with parent 8 gives 2060 with the values 5, 8; the flag
    // on top of that gives 2062 with the same values. Query 2031 takes the user first, then the
    // hierarchy.
    auto hierarchyRows = [&]() -> std::uint32_t {
      if (checkoutFlag && parent.seen) return c.Set(2062, {hierarchy.value, parent.value});
      if (checkoutFlag) return c.Set(2026, {hierarchy.value});
      if (userID.seen) return c.Set(2031, {userID.value, hierarchy.value});
      if (parent.seen) return c.Set(2060, {hierarchy.value, parent.value});
      return c.Set(2025, {hierarchy.value});
    };
    // In each case the first branch that matches wins and keys further down are ignored, so moving
    // a branch changes the result for filters that hold several keys.
    switch (kind) {
      case QZ_GROUP_USER:
        if (name.seen && nameIn) {
          std::string list;
          if ((rc = InList(name.value.c_str(), &list)) != 0) return rc;
          rc = c.Set(82059, {list});
        } else if (name.seen) {
          // The name is matched as a prefix here: "Sales" becomes "Sales%", without the leading
          // percent sign that the user and department searches add.
          rc = c.Set(1060, {"G", name.value + "%"});
        } else if (userGroupID.seen) {
          rc = c.Set(51084, {userGroupID.value});
        } else if (participant.seen) {
          rc = c.Set(1014, {"G", participant.value, participant.value});
        } else if (hierarchy.seen) {
          // USERID and PARENTID refine the hierarchy query when a hierarchy id is present, which
          // is why this test stands before the one for USERID alone.
          rc = hierarchyRows();
        } else if (!checkoutUser.value.empty()) {
          // Tests the value, not the seen mark: an empty CHECKOUTUSERID falls through to the keys
          // below.
          rc = c.Set(2027, {checkoutUser.value});
        } else if (userID.seen) {
          rc = c.Set(2029, {userID.value, userID.value});
        } else if (userName.seen) {
          rc = c.Set(2030, {userName.value});
        } else if (siblings.seen) {
          rc = c.Set(1214, {siblings.value, siblings.value});
        } else if (children.seen) {
          rc = c.Set(1212, {children.value});
        } else {
          rc = c.Set(1060, {"G", "%"});
        }
        break;
      case QZ_GROUP_ROLE:
        if (name.seen) {
          rc = c.Set(1060, {"G", name.value + "%"});
        } else if (participant.seen) {
          rc = c.Set(1014, {"G", participant.value, participant.value});
        } else if (!hierarchy.seen) {
          // Without a name, participant or hierarchy the bare pattern is used. A USERID or
          // PARENTID alone does not narrow role groups, as both are read in hierarchyRows.
          rc = c.Set(1060, {"G", "%"});
        } else {
          rc = hierarchyRows();
        }
        break;
      case QZ_GROUP_AUTHORITY:
        if (userGroupID.seen && inherit.seen) {
          // The three choices with INHERITTYPE carry no parameters. What they refer to reaches the
          // caller through szUserGroupID, szUserMemberID and pulFolderID, which are filled at the
          // end.
          rc = c.Set(1, {});
        } else if (userGroupID.seen) {
          rc = c.Set(1061, {userGroupID.value});
        } else if (userID.seen && inherit.seen) {
          rc = c.Set(3, {});
        } else if (userID.seen) {
          rc = c.Set(1061, {userID.value});
        } else if (folderID != 0 && inherit.seen) {
          // A folder counts here together with INHERITTYPE. A folder id alone ends in 1132, though
          // it is still handed back through pulFolderID.
          rc = c.Set(2, {});
        } else {
          rc = c.Set(1132, {});
        }
        // Ids up to 3 come from the INHERITTYPE branches above. For other inherit types the
        // caller's value stays, so it has to be set before the call.
        if (rc == 0 && c.id <= 3 && EqualsNoCase(inherit.value.c_str(), "USER") && pnInheritManage != nullptr) {
          *pnInheritManage = 0;
        }
        break;
      case QZ_GROUP_HIERARCHY:
        rc = c.Set(checkoutFlag ? 2021 : 2020, {});
        break;
      default:  // response groups choose nothing
        break;
    }
    if (rc != 0) return rc;
    // For response groups nothing was chosen: the query id and parameters stay as they were, while
    // the folder id and record type below are still written.
    if (c.chosen) {
      if ((rc = PutFixed(c.params, szParams, ulParamsSize)) != 0) return rc;
      if (pulQueryID != nullptr) *pulQueryID = c.id;
    }
    if (userGroupID.seen) PutHolder(szUserGroupID, QZ_MF_ID_SIZE, userGroupID.value);
    if (userID.seen) PutHolder(szUserMemberID, QZ_MF_ID_SIZE, userID.value);
    // Written in every successful call, with 0 when no FOLDERID came, whereas the id holders above
    // change just when their key was present.
    if (pulFolderID != nullptr) *pulFolderID = folderID;
    PutHolder(szRecordType, QZ_MF_RECORD_SIZE, recordType ? recordType : "");
    if (!columns.empty()) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return 0;
  });
}

// Needs SERVERID and either MEMBERID or FOLDERID; the member wins when both came. An entry without
// a value fails the walk.
std::uint32_t CMFQuery::MakeFolderMemberQuery(const char* szFilterXML, char* szParams, ULONG ulParamsSize,
                                              ULONG* pulQueryID) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    // Defaults for the folder query: without ENVIRONMENTTYPE it is 1042, and without FOLDERTYPE
    // the type value is a bare percent sign.
    std::string server, member, folder, env = "O", type = "%";
    bool haveServer = false, haveMember = false, haveFolder = false;
    using K = keys::FolderMembers::Key;
    std::uint32_t rc = WalkKeys<keys::FolderMembers>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server = Cut(v, 10);
          haveServer = true;
          return 0;
        case K::kMEMBERID:
          member = Cut(v, 10);
          haveMember = true;
          return 0;
        case K::kENVIRONMENTTYPE:
          env = Cut(v, 10);
          return 0;
        case K::kFOLDERID:
          folder = Cut(v, 10);
          haveFolder = true;
          return 0;
        case K::kFOLDERTYPE:
          type = Cut(v, 1);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!haveServer) return Fail(QZ_ERROR_INVALID_FILTERXML);
    Choice c;
    if (haveMember) {
      rc = c.Set(1137, {server, member});
    } else if (haveFolder) {
      // The first character of the environment decides, and case matters. Server 3 and folder 42
      // alone give 1042 with 3, 42, %. An empty environment value is valid to index, as a
      // std::string yields the terminator there, and leads to 1540.
      rc = c.Set(env[0] == 'O' ? 1042 : 1540, {server, folder, type});
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (rc == 0) rc = PutFixed(c.params, szParams, ulParamsSize);
    // The id is set after the parameters were accepted, so a failed call leaves it unchanged.
    if (rc == 0 && pulQueryID != nullptr) *pulQueryID = c.id;
    return rc;
  });
}

// Chooses between the folder managers (1129) and the department managers (1130) of a server; the
// folder wins when both keys came. It uses the plain Walk and compares names itself, so other keys
// pass unnoticed and no key table is consulted.
std::uint32_t CMFQuery::ParseManageMemberFilter(const char* szFilterXML, char* szParams, ULONG ulParamsSize,
                                                ULONG* pulQueryID) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string server, folder, dept;
    bool haveServer = false, haveFolder = false, haveDept = false;
    std::uint32_t rc = Walk(filters, true, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
      if (EqualsNoCase(key, "SERVERID")) {
        server = Cut(f.GetValue(), 10);
        haveServer = true;
      } else if (EqualsNoCase(key, "FOLDERID")) {
        folder = Cut(f.GetValue(), 10);
        haveFolder = true;
      } else if (EqualsNoCase(key, "DEPARTMENTID")) {
        dept = Cut(f.GetValue(), 10);
        haveDept = true;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // An empty SERVERID value passes, as the test asks whether the key came and not what it holds.
    if (!haveServer) return Fail(QZ_ERROR_INVALID_FILTERXML);
    Choice c;
    if (haveFolder) {
      rc = c.Set(1129, {server, folder});
    } else if (haveDept) {
      rc = c.Set(1130, {server, dept});
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (rc == 0) rc = PutFixed(c.params, szParams, ulParamsSize);
    if (rc == 0 && pulQueryID != nullptr) *pulQueryID = c.id;
    return rc;
  });
}

// Chooses in the order folder, department, member. The last two share query 1130 and differ in the
// id passed as its second value.
std::uint32_t CMFQuery::MakeGetManagerMember(const char* szFilterXML, ULONG* pulQueryID, char* szParams,
                                             ULONG ulParamsSize, char* szRecordSetName) {
  if (IsEmpty(szFilterXML)) {
    xERR(__FILE__, __LINE__, "Filter is null %d\n", QZ_ERROR_INVALID_FILTERXML);
    return Fail(QZ_ERROR_INVALID_FILTERXML);
  }
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string server, folder, dept, member;
    bool haveServer = false, haveFolder = false, haveDept = false, haveMember = false;
    using K = keys::ManagerMembers::Key;
    std::uint32_t rc = WalkKeys<keys::ManagerMembers>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server = Cut(v, 10);
          haveServer = true;
          return 0;
        case K::kFOLDERID:
          folder = Cut(v, 10);
          haveFolder = true;
          return 0;
        case K::kDEPARTMENTID:
          dept = Cut(v, 10);
          haveDept = true;
          return 0;
        case K::kMEMBERID:
          member = Cut(v, 10);
          haveMember = true;
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!haveServer) return Fail(QZ_ERROR_INVALID_FILTERXML);
    Choice c;
    const char* recordSet = nullptr;
    if (haveFolder) {
      rc = c.Set(1129, {server, folder});
      recordSet = "QZFolderManagers";
    } else if (haveDept) {
      rc = c.Set(1130, {server, dept});
    } else if (haveMember) {
      rc = c.Set(1130, {server, member});
    } else {
      // A server alone is accepted, unlike in ParseManageMemberFilter: the call succeeds and
      // writes no output, so the caller has to preset the query id to recognise this case.
      return 0;
    }
    if (rc == 0) rc = PutFixed(c.params, szParams, ulParamsSize);
    if (rc != 0) return rc;
    if (pulQueryID != nullptr) *pulQueryID = c.id;
    // Just the folder case names a record set; otherwise the holder keeps what the caller put
    // there.
    if (recordSet != nullptr) PutHolder(szRecordSetName, QZ_MF_RECORD_SIZE, recordSet);
    return 0;
  });
}

// Builds query 52028 for one folder or for the children of a parent folder. The filter supplies
// the folder, while server and user come as arguments, with null taken as an empty text.
std::uint32_t CMFQuery::MakeGetManageAuthorities(const char* szServerID, const char* szUserID,
                                                 const char* szFilterXML, ULONG* pulQueryID, ULONG* pulFolderID,
                                                 ULONG* pulParentFolderID, char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    // Zero means not given, so an entry whose number is 0 counts as absent. With both at 0 the
    // call fails with 1324.
    std::int32_t folder = 0, parent = 0;
    using K = keys::ManageAuthorities::Key;
    std::uint32_t rc =
        WalkKeys<keys::ManageAuthorities>(filters, false, [&](K key, const CQZFilter& f) -> std::uint32_t {
          switch (key) {
            case K::kFOLDERID:
              folder = f.GetLongValue();
              return 0;
            case K::kPARENTFOLDERID:
              parent = f.GetLongValue();
              return 0;
            case K::kUnknown:
              return 0;
          }
          return 0;
        });
    if (rc != 0) return rc;
    const std::string server = Cut(szServerID, 10);
    const std::string user = Cut(szUserID, 10);
    Choice c;
    if (folder != 0) {
      // The second value is a piece of SQL, not a plain value. It is built from the parsed number,
      // so whatever text stood in the filter, digits alone follow the equals sign: FOLDERID 42
      // gives " and f.fldrid = 42". The user id fills the four values after it.
      rc = c.Set(52028, {server, " and f.fldrid = " + Unsigned(folder), user, user, user, user});
    } else if (parent != 0) {
      rc = c.Set(52028, {server, " and f.parentfldrid = " + Unsigned(parent), user, user, user, user});
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (rc == 0) rc = PutFixed(c.params, szParams, ulParamsSize);
    if (rc != 0) return rc;
    if (pulQueryID != nullptr) *pulQueryID = c.id;
    // Exactly one of the two ids applies, matching the condition chosen above: the parent id is
    // handed back when no folder was given. The other output is not touched.
    if (folder != 0 && pulFolderID != nullptr) *pulFolderID = static_cast<ULONG>(folder);
    if (folder == 0 && pulParentFolderID != nullptr) *pulParentFolderID = static_cast<ULONG>(parent);
    return 0;
  });
}

namespace {

// The walk of the project builders: SERVERID over the holder, the number
// keys of builder B into their holders.
template <typename B>
std::uint32_t ProjectWalk(const char* szFilterXML, std::string* server, bool* haveServer,
                          std::initializer_list<std::pair<typename B::Key, std::int32_t*>> numbers) {
  // The filter object lives just for this walk, so the server is copied into a string and the
  // numbers into the caller's variables. A number whose key is absent keeps its starting value.
  CQZFilters filters(szFilterXML);
  return WalkKeys<B>(filters, false, [&](typename B::Key key, const CQZFilter& f) -> std::uint32_t {
    // Entries may lack a value in this walk; Cut then yields an empty server, which still counts
    // as given.
    if (key == B::Key::kSERVERID) {
      *server = Cut(f.GetValue(), 10);
      *haveServer = true;
    }
    for (const auto& [k, holder] : numbers) {
      if (k == key) *holder = f.GetLongValue();
    }
    return 0;
  });
}

}  // namespace

// Puts the restriction into szCondition as SQL text; the query is 1171 in each case. PROJECTID
// goes before ID, and numbers below 1 count as absent, which leaves the condition empty. PROJECTID
// 12 gives " and a.deptid = '12' ".
std::uint32_t CMFQuery::MakeProjectRoleQuery(const char* szFilterXML, char* szServerID, ULONG* pulQueryID,
                                             const void* /*pColumnInfo*/, const void* /*pMappingColumns*/,
                                             char* szCondition, ULONG ulConditionSize) {
  // A missing filter or output is no error here: the call returns 0 without writing, so success
  // alone does not prove that a query id was set.
  if (IsEmpty(szFilterXML) || pulQueryID == nullptr || szCondition == nullptr) return 0;
  return Guard([&]() -> std::uint32_t {
    std::string server;
    bool haveServer = false;
    std::int32_t id = 0, project = 0;
    std::uint32_t rc = ProjectWalk<keys::ProjectRoles>(
        szFilterXML, &server, &haveServer,
        {{keys::ProjectRoles::Key::kID, &id}, {keys::ProjectRoles::Key::kPROJECTID, &project}});
    if (rc != 0) return rc;
    std::string cond;
    if (project >= 1) {
      cond = " and a.deptid = '" + Unsigned(project) + "' ";
    } else if (id >= 1) {
      cond = " and a.memberid = '" + Unsigned(id) + "' ";
    }
    // The condition is written first because it can fail for lack of room; the server holder and
    // query id then stay as they were.
    if ((rc = PutFixed(cond, szCondition, ulConditionSize)) != 0) return rc;
    if (haveServer) PutHolder(szServerID, QZ_MF_ID_SIZE, server);
    *pulQueryID = 1171;
    return 0;
  });
}

std::uint32_t CMFQuery::MakeProjectQuery(const char* szFilterXML, char* szServerID, ULONG* pulQueryID,
                                         const void* /*pColumnInfo*/, const void* /*pMappingColumns*/,
                                         char* szCondition, ULONG ulConditionSize) {
  if (IsEmpty(szFilterXML) || pulQueryID == nullptr || szCondition == nullptr) return 0;
  return Guard([&]() -> std::uint32_t {
    // The server in the caller's holder is the starting value and a SERVERID entry replaces it, so
    // szServerID is input as well as output and must be set before the call.
    std::string server = Cut(szServerID, 10);
    bool haveServer = false;
    std::int32_t id = 0, publish = 0;
    std::uint32_t rc = ProjectWalk<keys::Projects>(
        szFilterXML, &server, &haveServer,
        {{keys::Projects::Key::kID, &id}, {keys::Projects::Key::kPUBLISHFOLDERID, &publish}});
    if (rc != 0) return rc;
    // Tests the final value: a SERVERID entry that is empty fails even when the caller supplied a
    // server.
    if (server.empty()) return Fail(QZ_ERROR_INVALID_FILTERXML);
    std::string cond;
    ULONG query = 1161;
    // ID wins over PUBLISHFOLDERID. ID 7 gives 1161 with " and a.prjid = 7"; neither key gives
    // 1160 with an empty condition; the publish folder alone gives 1161 with a subselect on
    // publishfldr.
    if (id >= 1) {
      cond = " and a.prjid = " + Unsigned(id);
    } else if (publish < 1) {
      query = 1160;
    } else {
      cond = " and a.prjid in ( select fldrid from publishfldr where publishfldrid = " + Unsigned(publish) + " ) ";
    }
    if ((rc = PutFixed(cond, szCondition, ulConditionSize)) != 0) return rc;
    // Written back just when the filter named a server; otherwise the holder already has the
    // caller's own.
    if (haveServer) PutHolder(szServerID, QZ_MF_ID_SIZE, server);
    *pulQueryID = query;
    return 0;
  });
}
