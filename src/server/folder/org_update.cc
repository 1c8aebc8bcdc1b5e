// The organisation update (55240): one batch of new, changed and deleted
// departments and users with their member information, the participants
// of authority groups and user groups and the organisation manager list,
// each a record-set file whose rows carry their edit status. New members
// carry temporary ids ("_DEPT...", "_USER...", any case); they get member
// ids from one block of the counter "MemberID", every reference to them in
// the batch is rewritten, the batch is checked and written in one
// transaction, and the reply maps the temporary ids to the new ones.
//
// With the check-out flag the requester needs full authority on the
// organisation's folder 103, and every changed department must lie in the
// department subtree he holds locked. Without it the batch may change only
// user rows: of the requester's own record what a user keeps for himself,
// which needs no right; its other columns, or another user's absence, need
// the same full authority. Passwords are
// stored as the login's hash, never as sent. The cached organisation lists
// are removed and the folder version renewed only after the commit.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

constexpr ULONG kOrgAuthFolder = 103;
// A manager id that stands for "inherited" and names no member, so CheckValidOfManagerID accepts
// it without a lookup.
constexpr const char* kInherit = "0000000001";
// Written as the root department's manager when the user who managed it is deleted; another
// department gets kNullID in that case.
constexpr const char* kRootNoManager = "9999999999";
// The member-info columns, in order.
constexpr const char* kInfoCols[9] = {"ida", "namea", "idb", "nameb", "customa",
                                      "customb", "customc", "customd", "custome"};

// The free functions here have no access to the class's fDebug, so they ask for the switch
// themselves.
bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

bool StartsNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}
// Only the prefix is compared without case. The lookup in IDMap is exact, so "_dept1" counts as a
// temporary id but does not match an entry "_DEPT1".
bool IsTempID(const std::string& id) { return StartsNoCase(id, "_DEPT") || StartsNoCase(id, "_USER"); }

CDField* Field(CDRecordSet& rs, const char* name) {
  return rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
}
// A column that the set lacks counts as unchanged, so callers need no separate test for its
// presence.
bool Dirty(CDRecordSet& rs, const char* name) {
  CDField* f = Field(rs, name);
  return f != nullptr && f->IsDirty();
}
// Marks the column as changed unless told otherwise, so that a value set by the server is written
// along with those that were sent.
std::uint32_t Put(CDRecordSet& rs, const char* name, const std::string& v, int bDirty = 1) {
  return PutColumnText(rs, name, v.c_str(), bDirty);
}

// A record set of the batch and its row count.
struct Batch {
  std::unique_ptr<CDRecordSet> rs;
  ULONG count = 0;
  // False for a set that was not opened as well as for one without rows; callers test it before
  // they dereference rs.
  bool Rows() const { return rs && count > 0; }
  // szErr is a printf format that takes the error code as its one %d. After a failure the batch is
  // back to no set and a count of 0, so sums over the counts stay right.
  std::uint32_t Open(const char* path, const char* szErr) {
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc = OpenRecordSet(path, &raw, &count);
    // Takes ownership before rc is tested, so a set handed out along with an error is freed as
    // well.
    rs.reset(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, szErr, static_cast<int>(rc));
      rs.reset();
      count = 0;
    }
    return rc;
  }
};

// The id map in order: old (temporary) id, new id.
struct IDMap {
  std::vector<std::pair<std::string, std::string>> entries;
  // Set once the departments are numbered and before the first user is added. With 2 new
  // departments and 3 new users it is 2, while entries grows to 5.
  std::size_t depts = 0;  // the first entries are the departments'
  // Walks the list from the front, so the first of two equal old ids wins. With deptsOnly the walk
  // ends at depts: a user's temporary id is then not found, which keeps a user from being taken as
  // a parent or as a department.
  bool Find(const std::string& old, bool deptsOnly, std::string* out) const {
    const std::size_t end = deptsOnly ? depts : entries.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (entries[i].first == old) {
        *out = entries[i].second;
        return true;
      }
    }
    return false;
  }
};

}  // namespace

// Looks for a stored sibling of the same name, upper and lower case being equal. The lock is taken
// before the siblings are read; the other way round, two requests could both find the name free
// and both write it. The caller therefore has to be in the transaction that writes the name. A
// null name is compared as an empty one.
std::uint32_t CheckSameDeptNameOfSibling(CDConnection* pConn, const char* pszDeptID, const char* pszParentDeptID,
                                         const char* pszName) {
  // One lock for every department name: a batch names departments under
  // many parents.
  std::uint32_t rc = LockNameScope(pConn, NameRule::kDeptName, "");
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_SIBLING_DEPTS, {pszDeptID, pszParentDeptID}, &rs);
  if (rc != 0) return rc;
  if (!rs || rs->GetRecordCount() == 0) return 0;
  const std::string name = pszName != nullptr ? pszName : "";
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
    if (strcasecmp(Col(*rs, "name").c_str(), name.c_str()) == 0) {
      xERR(__FILE__, __LINE__, "There is same DeptName[%s] (%d)\n", name.c_str(), QZ_DUPLICATED_DEPT_NAME);
      return QZ_DUPLICATED_DEPT_NAME;
    }
  }
  return 0;
}

// Appends the departments that new users join and those that existing users move to. Starting from
// a list of A, users who join A, B and B leave A, B. The rows must still have their edit status
// and change marks, and any temporary department id must already be replaced.
void AddJoinedDepartments(CDRecordSet* pUsers, std::vector<std::string>* pDeptIDs) {
  // An import may carry many users of few departments: each is added once.
  std::unordered_set<std::string> have(pDeptIDs->begin(), pDeptIDs->end());
  ForRows(pUsers, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && !(st == qgEditUpdate && Dirty(*pUsers, "deptid"))) return 0;
    std::string dept = Col(*pUsers, "deptid");
    // insert().second is true at the first sight of an id only. The set keeps its own copy, so the
    // string can be moved into the list afterwards.
    if (!dept.empty() && have.insert(dept).second) pDeptIDs->push_back(std::move(dept));
    return 0;
  });
}

// Copies the department's stored name to its users, so the department row has to be written first.
// The statement takes the id twice, once for each of its two parameters.
std::uint32_t UpdateUsersDeptNameByDeptID(CDConnection* pConn, const char* pszDeptID) {
  ULONG affected = 0;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::UPDATE_USERS_DEPTNAME, {pszDeptID, pszDeptID}, nullptr, false, false, &affected);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "%lu user(s) of '%s' renamed\n", affected, pszDeptID);
  return 0;
}

namespace {

// The loaded departments: the name-changed list, the changed-department
// list and the count of new departments.
struct DeptLoad {
  // changed lists the departments that the lock rule has to judge, and LoadUserRSFile appends to
  // it as well. nameChanged holds renamed stored departments only; the users of a new department
  // are found through AddJoinedDepartments.
  std::vector<std::string> nameChanged, changed;
  ULONG added = 0;
};

// Opens the departments and collects what the lock rule must look at. A rename or deletion lists
// the department itself, a move lists the new parent and the department. A new department is not
// stored yet, so its parent is listed instead: adding "_DEPT2" under 0000000020 lists 0000000020.
std::uint32_t LoadDeptsRSFile(const char* pszFile, Batch* pDepts, DeptLoad* pLoad) {
  std::uint32_t rc = pDepts->Open(pszFile, "OpenRecordSet() = %d\n");
  if (rc != 0 || !pDepts->Rows()) return rc;
  CDRecordSet& rs = *pDepts->rs;
  rc = ForRows(&rs, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && st != qgEditUpdate && st != qgEditDelete) return 0;
    const std::string id = Col(rs, "memberid");
    std::string entry = id;
    if (st == qgEditAdd || (st == qgEditUpdate && Dirty(rs, "parentdeptid"))) {
      const std::string parent = Col(rs, "parentdeptid");
      // Both ids are still as sent, so this also catches a new department that names its own
      // temporary id as parent.
      if (parent == id) {
        xERR(__FILE__, __LINE__, "ParentDeptID(%s) is same with my MemberID. (%d)\n", parent.c_str(),
             QZ_ERROR_SAME_PARENT_DEPT);
        return QZ_ERROR_SAME_PARENT_DEPT;
      }
      if (st == qgEditAdd) {
        ++pLoad->added;
        // The parent may itself be temporary. UpdateOrgs skips such an entry, because that
        // parent's own row has listed the parent above it.
        entry = parent;
      } else {
        pLoad->changed.push_back(parent);
      }
    }
    if (st == qgEditUpdate && Dirty(rs, "name")) pLoad->nameChanged.push_back(id);
    pLoad->changed.push_back(entry);
    return 0;
  });
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "error %d, rollback '*ppDeptsRecordSet'\n", static_cast<int>(rc));
    // The caller gets no half-judged set: after an error the batch looks as if no file had come.
    // The lists in pLoad keep what was added before the error, so they are of use after a return
    // of 0 only.
    pDepts->rs.reset();
    pDepts->count = 0;
  }
  return rc;
}

// Whether id is the memberid of a department row the batch adds.
bool IsNewDeptID(Batch& depts, const std::string& id) {
  // Must be asked while the rows still carry the ids they were sent with. Here it just decides the
  // wording of an error line.
  bool found = false;
  ForRows(depts.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
    found = found || (st == qgEditAdd && Col(*depts.rs, "memberid") == id);
    return 0;
  });
  return found;
}

// Prepares the users' rows for writing: passwords become hashes, added and updated rows are
// counted, and the department of each visited row goes to pChanged for the lock rule. The count of
// added rows later sizes the block of new ids. This changes the set in memory, which is why
// UpdateOrgs keeps a second copy as sent for its judgement of the requester's rights.
std::uint32_t LoadUserRSFile(const char* pszFile, Batch* pUsers, std::vector<std::string>* pChanged,
                             ULONG* pulAdded, ULONG* pulUpdated) {
  *pulAdded = *pulUpdated = 0;
  std::uint32_t rc = pUsers->Open(pszFile, "OpenRecordSet() err. (%d)\n");
  if (rc != 0 || !pUsers->Rows()) return rc;
  CDRecordSet& rs = *pUsers->rs;
  // Taken once, so that the new passwords of one batch share one time.
  const std::string now = UTCNow();
  rc = ForRows(&rs, [&](QgEditModeEnum st) -> std::uint32_t {
    // A password is stored as its hash, never as sent.
    auto hash = [&]() -> std::uint32_t {
      const std::string plain = Col(rs, "passwd");
      std::string stored;
      std::uint32_t r = QZHashPassword(plain.c_str(), &stored);
      if (r == 0) r = Put(rs, "passwd", stored);
      return r;
    };
    if (st == qgEditAdd) {
      // A new user without a password is refused, and with him the whole batch.
      if (Col(rs, "passwd").empty()) {
        xERR(__FILE__, __LINE__, "There are user whose password is null. (%d)\n", QZ_INVALID_SSO_KEY);
        return QZ_INVALID_SSO_KEY;
      }
      if (std::uint32_t r = hash(); r != 0) return r;
      ++*pulAdded;
    } else if (st == qgEditUpdate) {
      // Only a changed password is hashed. An unchanged value must be left alone, since a hash of
      // it would no longer fit the password the user knows.
      if (HasCol(rs, "passwd") && Dirty(rs, "passwd")) {
        if (Col(rs, "passwd").empty()) {
          xERR(__FILE__, __LINE__, "Someone has NULL password (%d)\n", QZ_INVALID_SSO_KEY);
          return QZ_INVALID_SSO_KEY;
        }
        std::uint32_t r = hash();
        // A new password starts afresh: its date is now, the count of failed attempts is 0 and
        // changepasswd is "F". These columns belong together and change with the password.
        if (r == 0) r = Put(rs, "passwddtime", now);
        if (r == 0) r = Put(rs, "passwdfailcnt", "0");
        if (r == 0) r = Put(rs, "changepasswd", "F");
        if (r != 0) return r;
      }
      ++*pulUpdated;
    }
    // The test does not depend on the status, so a visited row without a deptid is refused even
    // when it is to be deleted. UpdateOrgsByType relies on the column when it deletes a user.
    const std::string dept = Col(rs, "deptid");
    if (dept.empty()) {
      const std::string id = Col(rs, "memberid");
      xERR(__FILE__, __LINE__, "The 'DeptID' for 'MemberID(%s) is missing\n", id.c_str());
      xERR(__FILE__, __LINE__, "MemberID = '%s', DeptID = '%s'\n", id.c_str(), dept.c_str());
      return QZ_INVALID_VALUE;
    }
    // A temporary id may go in here; the lock rule skips it and judges the parent that the new
    // department's row has listed.
    pChanged->push_back(dept);
    return 0;
  });
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "'*ppUsersRecordSet' was rolled back, rc = %d\n", static_cast<int>(rc));
    pUsers->rs.reset();
    pUsers->count = 0;
  }
  return rc;
}

// The two ids that stand for "no manager" and "inherited" pass without a query. Another id has to
// be found as a member, and an empty answer is an error of its own, QZ_NO_SUCH_MANAGER.
std::uint32_t CheckValidOfManagerID(CDConnection* pConn, const std::string& id) {
  if (id == kNullID || id == kInherit) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "Manager is inheirt or no manager, so skip\n");
    return 0;
  }
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MEMBER_WITH_MANAGER, {id.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs) {
    xERR(__FILE__, __LINE__, "RecordSet is NULL = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (rs->GetRecordCount() == 0) {
    xERR(__FILE__, __LINE__, "Manager does not exist = %d\n", QZ_NO_SUCH_MANAGER);
    return QZ_NO_SUCH_MANAGER;
  }
  return 0;
}

// Runs after departments and users are written, in the same transaction. A manager who is a new
// user of this batch is then in the table, and one whom the batch deletes is not.
std::uint32_t CheckValidManagers(CDConnection* pConn, CDRecordSet* pDepts) {
  return ForRows(pDepts, [&](QgEditModeEnum st) -> std::uint32_t {
    if ((st != qgEditAdd && st != qgEditUpdate) || !Dirty(*pDepts, "managerid")) return 0;
    const std::uint32_t rc = CheckValidOfManagerID(pConn, Col(*pDepts, "managerid"));
    if (rc != 0) xERR(__FILE__, __LINE__, "CheckValidOfManagerID() = %d\n", static_cast<int>(rc));
    return rc;
  });
}

// A record of the member-info set that the batch deletes from the table:
// an appended record counts as stored first, so that its deletion is
// written.
std::uint32_t MarkDeleted(CDRecordSet& info) {
  const std::uint32_t rc = info.SetCurrentStatus(qgEditNone);
  return rc != 0 ? rc : info.SetCurrentStatus(qgEditDelete);
}

// Appends one member-info record for the current user row and sets the status that tells
// UpdateBatch what to do with it. Some info value present: update if a record is stored, else add.
// No value: delete the record that memberinfoid points to, or write nothing if it points to none.
// A deleted user follows the "no value" case. The user row's pointer is adjusted along with it, so
// the users must be written after this.
std::uint32_t CreateMemberInfoRecordToUpdate(CDConnection* pConn, CDRecordSet& users, CDRecordSet& info) {
  if (!HasCol(users, "memberid") || !HasCol(info, "memberid")) {
    xERR(__FILE__, __LINE__, "Invalid field name(memberid). (%d)\n", QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  if (!HasCol(users, "memberinfoid")) {
    xERR(__FILE__, __LINE__, "Invalid field name(memberinfoid). (%d)\n", QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  // The columns are tested before a record is appended, so a wrong set leaves no half-filled
  // record behind.
  for (const char* c : kInfoCols) {
    if (!HasCol(info, c)) {
      xERR(__FILE__, __LINE__, "Invalid field name(%s). (%d)\n", c, QZ_ERROR_INVALID_FIELD_NAME);
      return QZ_ERROR_INVALID_FIELD_NAME;
    }
  }
  const std::string id = Col(users, "memberid");
  const std::string pointer = Col(users, "memberinfoid");
  // An empty memberinfoid and kNullID both mean that the user has no info record.
  const bool hasPointer = !pointer.empty() && pointer != kNullID;
  // The record's key goes in while the record is new, so that a change or
  // a deletion of it names the stored row.
  std::uint32_t rc = info.AddNew();
  if (rc == 0) rc = Put(info, "memberid", hasPointer ? pointer : id);
  // From here on the record counts as stored and unchanged; one of the returns below gives it its
  // final status.
  if (rc == 0) rc = info.SetCurrentStatus(qgEditNone);
  if (rc != 0) return rc;
  info.SetNavigateMode(0);
  for (const char* flag : {"dupusrflag", "dupnameflag", "headofregion"}) {
    // These columns are filled just where the set has them; the info set may come without them.
    if (HasCol(info, flag) && (rc = Put(info, flag, "?")) != 0) return rc;
  }
  if (HasCol(info, "managerrule") && (rc = Put(info, "managerrule", "0")) != 0) return rc;
  if (users.GetCurrentStatus() == qgEditDelete) {
    // No record is stored for this user, so the appended one is neutralised instead of deleted.
    if (!hasPointer) return info.SetCurrentStatus(qgEditNone);
    if ((rc = Put(users, "memberinfoid", kNullID)) != 0) return rc;
    return MarkDeleted(info);
  }
  bool any = false;
  for (const char* c : kInfoCols) {
    std::string v;
    // A value that moves to the info record loses its change mark in the user row. With the mark
    // left on, UpdateBatch on "member" would try to write the column there.
    if (CDField* f = Field(users, c)) {
      v = Col(users, c);
      f->SetDirty(0);  // the member row does not take it
    } else if (Dbg()) {
      xDBG(1, __FILE__, __LINE__, "There is no this field : %s.\n", c);
    }
    // One filled column is enough to keep or create the record; the others are then stored as
    // empty.
    if (!v.empty()) any = true;
    if ((rc = Put(info, c, v)) != 0) return rc;
  }
  if (any) {
    if ((rc = Put(info, "memberid", id)) != 0) return rc;
    if (hasPointer) return info.SetCurrentStatus(qgEditUpdate);
    if ((rc = Put(users, "memberinfoid", id)) != 0) return rc;
    // The user row had no pointer, yet a record under this id may exist. The query decides between
    // update and add, since an add on top of a stored record would give two for one member.
    std::unique_ptr<CDRecordSet> found;
    if ((rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MEMBERINFO, {id.c_str()}, &found)) != 0) return rc;
    return info.SetCurrentStatus(found && found->GetRecordCount() > 0 ? qgEditUpdate : qgEditAddAll);
  }
  if (hasPointer) {
    if ((rc = Put(users, "memberinfoid", kNullID)) != 0) return rc;
    return MarkDeleted(info);
  }
  // Nothing to store and nothing stored: the appended record must not reach the table.
  return info.SetCurrentStatus(qgEditNone);
}

// Kind 9 departments, kind 8 users.
std::uint32_t UpdateOrgsByType(ULONG ulKind, CDConnection* pConn, const char* pszUserID, CDRecordSet* pRS) {
  // A wrong kind is refused at once, because below this point anything that is not 8 is treated as
  // departments.
  if (ulKind != 8 && ulKind != 9) {
    xERR(__FILE__, __LINE__, "Type is invalid value. (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const bool users = ulKind == 8;
  const char type = users ? 'U' : 'D';
  std::unique_ptr<CDRecordSet> info;
  std::uint32_t rc = 0;
  if (users) {
    // The info records are built in a set opened from the blank "memberinfo" file, which supplies
    // the columns. Departments have no such records, so info stays null for them and is not
    // touched below.
    char blank[kPathWidth] = "";
    GetBlankRSFileName("memberinfo", blank);
    info = std::make_unique<CDRecordSet>();
    if ((rc = info->Open(blank)) != 0) {
      xERR(__FILE__, __LINE__, "cDRecordSetMemberInfo.Open(%s) %d\n", blank, static_cast<int>(rc));
      return rc;
    }
    info->PutRefActiveConnection(pConn);
  }
  bool deptsChanged = false;
  rc = ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    std::uint32_t r = 0;
    // Comes before the deletion branch, because a deleted user may need an info record marked for
    // deletion as well.
    if (users && (r = CreateMemberInfoRecordToUpdate(pConn, *pRS, *info)) != 0) {
      xERR(__FILE__, __LINE__, "CreateMemberInfoRecordToUpdate() (%d)\n", static_cast<int>(r));
      return r;
    }
    if (st == qgEditDelete) {
      const std::string id = Col(*pRS, "memberid");
      if (users) {
        // Compared with the requester's id, so nobody removes his own record. The error ends the
        // loop and the caller rolls back what earlier rows did.
        if (id == pszUserID) {
          xERR(__FILE__, __LINE__, "Cannot delete self... (%d)\n", QZ_CANNOT_DELETE_SELF);
          return QZ_CANNOT_DELETE_SELF;
        }
        const std::string dept = Col(*pRS, "deptid");
        std::unique_ptr<CDRecordSet> d;
        r = RunCatalogueQuery(pConn, qzq::QUERY_GET_MEMBER_WITH_MANAGER, {dept.c_str()}, &d);
        // The user's own department is handled first, while its managerid still names him. This is
        // where the root department gets its special value; the statement after it knows no such
        // distinction and takes just the user's id.
        if (r == 0 && d && d->GetRecordCount() > 0 && d->MoveFirst() == 0 && Col(*d, "managerid") == id) {
          const char* replacement = dept == kRootID ? kRootNoManager : kNullID;
          r = RunCatalogueQuery(pConn, qzq::UPDATE_DEPT_MANAGER, {replacement, dept.c_str()}, nullptr);
        }
        // Every other department the user managed loses him too.
        if (r == 0) r = RunCatalogueQuery(pConn, qzq::UPDATE_DEPTS_OF_DELETED_MANAGER, {id.c_str()}, nullptr);
        if (r != 0) {
          xERR(__FILE__, __LINE__, "Execute Error...(%d)\n", static_cast<int>(r));
          return r;
        }
      }
      // The deletion goes through DeleteMember and not through the batch write, so its own checks
      // and follow-up steps apply to each member.
      if ((r = DeleteMember(pConn, id.c_str(), type)) != 0) {
        xERR(__FILE__, __LINE__, "DeleteMember() err. (%d)\n", static_cast<int>(r));
        return r;
      }
      if (!users) deptsChanged = true;
      // The member is already gone; without this the batch write below would try to delete the row
      // a second time.
      return pRS->SetCurrentStatus(qgEditNone);
    }
    // An added or moved department changes the tree, a mere rename does not.
    if (!users && (st == qgEditAdd || (st == qgEditUpdate && Dirty(*pRS, "parentdeptid")))) deptsChanged = true;
    return 0;
  });
  if (rc != 0) return rc;
  pRS->PutRefActiveConnection(pConn);
  unsigned long n = 0;
  if ((rc = pRS->UpdateBatch(qgAffectAll, "member", &n, 0)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  // The info records go out after the user rows whose memberinfoid refers to them.
  if (users && (rc = info->UpdateBatch(qgAffectAll, "memberinfo", &n, 0)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  // Set for departments only and acted on after the batch write, so the call works on the tree as
  // it is now stored.
  if (deptsChanged) {
    if ((rc = SetDirtyParentMember(pConn, "D")) != 0) {
      xERR(__FILE__, __LINE__, "SetDirtyParentMember() = %d\n", static_cast<int>(rc));
      return rc;
    }
  } else if (Dbg()) {
    xDBG(1, __FILE__, __LINE__, "UserGroup hasn't modified, so skip SetDirtyParentMember()\n");
  }
  return 0;
}

// Writes the whole batch on the caller's open transaction and returns the first error; commit and
// rollback are the caller's. Departments go first, so a new user's department exists before the
// user. Then come users, the check of managers, the copied department names and the lists. The
// temporary ids must all be replaced before this call.
std::uint32_t UpdateOrgRelatedRecordSet(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                        Batch& users, Batch& depts, const std::vector<std::string>& nameChanged,
                                        Batch& authPrtcps, Batch& managers, Batch& grpPrtcps, bool bCheckOut) {
  if (pConn == nullptr) {
    xERR(__FILE__, __LINE__, "pConn is NULL = %d\n", QZ_DB_INVALID_HANDLE);
    return QZ_DB_INVALID_HANDLE;
  }
  std::uint32_t rc = 0;
  // The departments whose users' rows take the department's name: those
  // renamed and those a user joins, whatever name the user's row carried.
  std::vector<std::string> named = nameChanged;
  // Done before the writes, while the rows still show which users are new or have moved.
  if (users.Rows()) AddJoinedDepartments(users.rs.get(), &named);
  if (depts.Rows()) rc = UpdateOrgsByType(9, pConn, pszUserID, depts.rs.get());
  if (rc == 0 && users.Rows()) rc = UpdateOrgsByType(8, pConn, pszUserID, users.rs.get());
  if (rc == 0 && depts.Rows()) rc = CheckValidManagers(pConn, depts.rs.get());
  // Needs both earlier writes: the departments for the new names, the users for the rows that take
  // them.
  for (std::size_t i = 0; rc == 0 && i < named.size(); ++i) {
    rc = UpdateUsersDeptNameByDeptID(pConn, named[i].c_str());
  }
  struct Step {
    Batch* b;
    const char* table;
  };
  // Two of the files hold rows of the same table; they are written one after the other. Once rc is
  // set, the remaining steps are passed over.
  for (const Step& s : {Step{&authPrtcps, "usrgrpprtcp"}, Step{&managers, "orgmanagerlist"},
                        Step{&grpPrtcps, "usrgrpprtcp"}}) {
    if (rc != 0 || !s.b->Rows()) continue;
    s.b->rs->PutRefActiveConnection(pConn);
    unsigned long n = 0;
    if ((rc = s.b->rs->UpdateBatch(qgAffectAll, s.table, &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s) = %d\n", s.table, static_cast<int>(rc));
    }
  }
  // Asks for the requester's lock again as the last step before the commit. The node itself is not
  // used; an error here makes the caller roll back, so nothing is written under a lock that has
  // meanwhile gone.
  if (rc == 0 && bCheckOut) {
    char node[kIdWidth] = "";
    rc = GetCheckedOutNodeIDByUserID(pConn, pszServerID, 'O', pszUserID, node);
  }
  return rc;
}

// True when moving pszDept under pszParent would put it below itself: the
// walk up from the new parent, through the batch's new parents first and
// the stored ones after, meets the department (or does not end).
bool MovesUnderItself(CDConnection* pConn, const std::string& dept, const std::string& parent,
                      const std::map<std::string, std::string>& batchParents) {
  // Example with stored A over B over C: moving A under C walks C, B, A and is refused. If the
  // same batch moves C under the root, the walk is C, root and the move is allowed. Looking at the
  // stored parents alone would judge this second case wrongly.
  std::string node = parent;
  std::set<std::string> seen;
  for (int depth = 0; depth <= kMaxWalkDepth; ++depth) {
    if (node == dept) return true;
    // The top is reached without meeting the department, so the move is fine.
    if (node.empty() || node == kRootID || node == kNullID) return false;
    // A node met twice means a loop that does not contain the department itself; without this test
    // the walk would go round until the depth limit.
    if (!seen.insert(node).second) return true;
    const auto it = batchParents.find(node);
    if (it != batchParents.end()) {
      node = it->second;
      continue;
    }
    char up[kIdWidth] = "";
    // A parent that cannot be read counts as a refusal, since the rest of the chain is then
    // unknown.
    if (GetParentID(pConn, node.c_str(), up) != 0) return true;
    node = up;
  }
  return true;  // too deep: a broken chain is no place to move a department to
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

// Runs in a fixed order: session and rights, loading of the files, lock rule, new ids, replacement
// of temporary ids, checks, write, commit, reply map. Later steps build on earlier ones: the name
// and move checks need final ids, and the lock rule needs the ids as sent. On success *ppIDMap is
// null if nothing was added; otherwise the caller owns it and frees it with VyFree.
std::uint32_t CQZSFolder::UpdateOrgs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, ULONG bCheckOutUser, const char* pszDeptsFile,
                                     const char* pszUsersFile, const char* pszAuthGrpPrtcpsFile,
                                     const char* pszMngListFile, const char* pszUsrGrpPrtcpsFile, ULONG* pulCount,
                                     LPVY_DUAL_IDSTR* ppIDMap) {
  *pulCount = 0;
  *ppIDMap = nullptr;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // Asked before the files are opened, so a requester without the right costs no further work.
    if (bCheckOutUser != 0 &&
        (rc = CheckUserAuth(nullptr, pszServerID, pszUserID, kOrgAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
      return rc;
    }
    Batch depts, users, authPrtcps, managers, grpPrtcps;
    // Without the check-out the rule is judged on the users' rows as sent,
    // before the load marks the password dates of a new password.
    std::unique_ptr<CDRecordSet> sentUsers;
    if (bCheckOutUser == 0 && pszUsersFile != nullptr && pszUsersFile[0] != '\0') {
      sentUsers = std::make_unique<CDRecordSet>();
      sentUsers->SetNavigateMode(0);  // every row with its edit status
      if ((rc = sentUsers->Open(pszUsersFile)) != 0) {
        xERR(__FILE__, __LINE__, "OpenRecordSet() err. (%d)\n", static_cast<int>(rc));
        return rc;
      }
    }
    DeptLoad load;
    ULONG addedUsers = 0, updatedUsers = 0;
    if ((rc = LoadDeptsRSFile(pszDeptsFile, &depts, &load)) == 0 &&
        (rc = LoadUserRSFile(pszUsersFile, &users, &load.changed, &addedUsers, &updatedUsers)) == 0 &&
        (rc = authPrtcps.Open(pszAuthGrpPrtcpsFile, "OpenRecordSet(AuthGrpPrtcpsRS) = %d\n")) == 0 &&
        (rc = managers.Open(pszMngListFile, "OpenRecordSet(orgmanagerlist) = %d\n")) == 0) {
      rc = grpPrtcps.Open(pszUsrGrpPrtcpsFile, "OpenRecordSet(UsrGrpPrtCP) = %d\n");
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "previous error %d\n", static_cast<int>(rc));
      return rc;
    }
    // Without the organisation check-out: the caller's own record, or a
    // user's absence, only.
    if (bCheckOutUser == 0) {
      bool others = false;
      // The sum of the other files' rows tells whether the batch touches more than users. When
      // others comes back set, the batch is still possible, but with the same full authority that
      // the check-out path demands.
      if ((rc = CheckOwnRowsOnly(sentUsers.get(), depts.count + authPrtcps.count + managers.count + grpPrtcps.count,
                                 pszUserID, &others)) != 0) {
        return rc;
      }
      if (others &&
          (rc = CheckUserAuth(nullptr, pszServerID, pszUserID, kOrgAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
        return rc;
      }
    }
    // An empty batch is a success without a database session; the count and the map keep their
    // initial 0 and null.
    if (depts.count + users.count + authPrtcps.count + managers.count + grpPrtcps.count == 0) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "All RecordCount is 0, so return SUCCESS\n");
      return 0;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CDConnection* conn = db.get();
    // The lock and subtree rule.
    if (bCheckOutUser != 0 && !load.changed.empty()) {
      char locked[kIdWidth] = "";
      // The node that the requester holds under type 'O' is the top of the subtree he may change.
      // Without such a lock the call fails and the batch ends here.
      if ((rc = GetCheckedOutNodeIDByUserID(conn, pszServerID, 'O', pszUserID, locked)) != 0) return rc;
      for (const std::string& d : load.changed) {
        // A temporary id has no place in the stored tree yet. Its own row has put its parent on
        // the list, so a chain of new departments is judged at the stored department it hangs
        // from.
        if (IsTempID(d)) continue;
        if (IsDescendantOf(conn, d.c_str(), locked) != 0) {
          // A new department's id without the prefix is taken for a stored
          // department: the line says which form the id lacks.
          if (IsNewDeptID(depts, d) || d.starts_with('_')) {
            xERR(__FILE__, __LINE__,
                 "Folder[%s] is not checked out: %s is not a temporary id of the form _DEPT... (%d)\n", d.c_str(),
                 d.c_str(), QZ_NOT_CHECKOUT_USER);
          } else {
            xERR(__FILE__, __LINE__, "Folder[%s] is not checked out. (%d)\n", d.c_str(), QZ_NOT_CHECKOUT_USER);
          }
          return QZ_NOT_CHECKOUT_USER;
        }
      }
    }
    // New ids, one block.
    IDMap map;
    // Both counts come from the same test for qgEditAdd that later hands out the ids, so newID is
    // called exactly n times and stays inside the block.
    const ULONG n = load.added + addedUsers;
    ULONG next = 0;
    if (n > 0 && (rc = GetNewID(conn, pszServerID, "MemberID", n, &next, fDebug)) != 0) return rc;
    // The checks below run inside the transaction that writes: the name
    // check holds the lock of the department names until it ends.
    if ((rc = db.Begin()) != 0) return rc;
    // Departments draw first, users after them. With 2 departments, 3 users and a block that
    // starts at 41, the departments get 0000000041 and 0000000042, the users 0000000043 to
    // 0000000045.
    auto newID = [&]() {
      char id[kIdWidth];
      std::snprintf(id, sizeof id, "%010lu", next++);
      return std::string(id);
    };
    // Replaces a temporary id in one column of the current row, and the Put marks the column as
    // changed. An id without an entry is an error and not left in place, since it would otherwise
    // be stored as a reference to nobody.
    auto resolve = [&](CDRecordSet& rs, const char* col, bool deptsOnly, const char* szErr) -> std::uint32_t {
      const std::string old = Col(rs, col);
      std::string id;
      if (!map.Find(old, deptsOnly, &id)) {
        xERR(__FILE__, __LINE__, szErr, QZ_INVALID_VALUE);
        // The line above names the kind of reference; this one the field and
        // the id (matched to the new members' ids exactly, case and all).
        xERR(__FILE__, __LINE__, "Field [%s]: the temporary id [%s] is not the id of a new %s of the batch (%d)\n", col,
             old.c_str(), deptsOnly ? "department" : "member", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      return Put(rs, col, id);
    };
    // Departments: new ids, then the parents.
    if (depts.Rows()) {
      if (load.added > 0) {
        rc = ForRows(depts.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
          if (st != qgEditAdd) return 0;
          const std::string id = newID();
          // The old id has to be read before the next line overwrites it.
          map.entries.emplace_back(Col(*depts.rs, "memberid"), id);
          return Put(*depts.rs, "memberid", id);
        });
        if (rc != 0) return rc;
      }
      // Fixes the border between departments and users in the map. It has to stand here, after the
      // last department and before the first user, because the searches with deptsOnly depend on
      // it.
      map.depts = map.entries.size();
      // A second pass, because a child may stand before its parent in the file: "_DEPT2" under
      // "_DEPT1" can be resolved only once "_DEPT1" has its number.
      rc = ForRows(depts.rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
        if (!IsTempID(Col(*depts.rs, "parentdeptid"))) return 0;
        return resolve(*depts.rs, "parentdeptid", true, "Old dept's ParentDeptID is not in DeptIDs (%d)\n");
      });
      if (rc != 0) return rc;
      // Moves and names: no department under itself, no two siblings of
      // one name, among the stored departments and within the batch.
      std::map<std::string, std::string> parents;
      // The new parents are gathered from the whole batch before any move is judged, since a move
      // may be right or wrong because of a later row.
      ForRows(depts.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st == qgEditAdd || (st == qgEditUpdate && Dirty(*depts.rs, "parentdeptid"))) {
          parents[Col(*depts.rs, "memberid")] = Col(*depts.rs, "parentdeptid");
        }
        return 0;
      });
      std::set<std::pair<std::string, std::string>> names;
      rc = ForRows(depts.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditAdd && st != qgEditUpdate) return 0;
        const std::string id = Col(*depts.rs, "memberid");
        const bool moved = Dirty(*depts.rs, "parentdeptid");
        std::string parent = Col(*depts.rs, "parentdeptid");
        if (st == qgEditUpdate && moved && MovesUnderItself(conn, id, parent, parents)) {
          xERR(__FILE__, __LINE__, "Department %s cannot move under its own descendant %s (%d)\n", id.c_str(),
               parent.c_str(), QZ_ERROR_SAME_PARENT_DEPT);
          return QZ_ERROR_SAME_PARENT_DEPT;
        }
        // A row that neither moves nor renames cannot create a clash of names.
        if (!moved && !Dirty(*depts.rs, "name")) return 0;
        // A rename may come without its parent, and a move without its name. The stored value
        // fills the gap, so that the pair compared below is the one that will hold after the
        // write.
        if (parent.empty()) {
          char stored[kIdWidth] = "";
          if (std::uint32_t r = GetParentID(conn, id.c_str(), stored); r != 0) return r;
          parent = stored;
        }
        std::string name = Col(*depts.rs, "name");
        if (!HasCol(*depts.rs, "name") || (st == qgEditUpdate && !Dirty(*depts.rs, "name"))) {
          char stored[101] = "";
          if (std::uint32_t r = GetNameByMemberID(conn, id.c_str(), stored); r != 0) return r;
          if (name.empty()) name = stored;
        }
        std::string lower = name;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold for bytes above 127.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Compares the batch with itself, which the query on stored siblings cannot do: "Sales"
        // and "SALES" under one parent give the same pair, and the second is refused.
        if (!names.emplace(parent, lower).second) {
          xERR(__FILE__, __LINE__, "There is same DeptName[%s] in the batch (%d)\n", name.c_str(),
               QZ_DUPLICATED_DEPT_NAME);
          return QZ_DUPLICATED_DEPT_NAME;
        }
        return CheckSameDeptNameOfSibling(conn, id.c_str(), parent.c_str(), name.c_str());
      });
      if (rc != 0) return rc;
    }
    // Users: new ids, then the departments.
    if (users.Rows() && addedUsers + updatedUsers > 0) {
      const std::string now = UTCNow();
      rc = ForRows(users.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        std::uint32_t r = 0;
        if (st == qgEditAdd) {
          const std::string id = newID();
          // Appended behind the departments, so map.depts still marks the border.
          map.entries.emplace_back(Col(*users.rs, "memberid"), id);
          if ((r = Put(*users.rs, "memberid", id)) != 0) return r;
          if (HasCol(*users.rs, "passwddtime") && (r = Put(*users.rs, "passwddtime", now)) != 0) return r;
        }
        // deptsOnly is true here, so a user cannot be placed under another user of the batch.
        if ((st == qgEditAdd || st == qgEditUpdate) && IsTempID(Col(*users.rs, "deptid"))) {
          return resolve(*users.rs, "deptid", true, "Old user's DeptID is not in DeptIDs (%d)\n");
        }
        return 0;
      });
      if (rc != 0) return rc;
    }
    // Managers named by a new user.
    if (addedUsers > 0) {
      // Runs after the whole users' file is numbered, because a manager may stand in a later row
      // than those he manages, and departments name users too. Without new users there is no
      // "_USER" entry that could be found.
      for (auto [b, szErr] : {std::pair<Batch*, const char*>{&depts, "Old dept's ManagerID is not in UserIDs (%d)\n"},
                              std::pair<Batch*, const char*>{&users, "Old user's ManagerID is not in UserIDs (%d)\n"}}) {
        rc = ForRows(b->rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
          if (!HasCol(*b->rs, "managerid") || !StartsNoCase(Col(*b->rs, "managerid"), "_USER")) return 0;
          return resolve(*b->rs, "managerid", false, szErr);
        });
        if (rc != 0) return rc;
      }
    }
    // References of the other files.
    struct Ref {
      Batch* b;
      const char* col;
      // With false, "_DEPT" ids are left as they are and just "_USER" ids are replaced.
      bool depts;  // "_DEPT" ids count too
      const char* szErr;
    };
    // One set may appear twice, once for each column that refers to members. A column that a set
    // lacks is skipped, and an id that is not temporary stays unchanged.
    for (const Ref& r : {Ref{&authPrtcps, "prtcp", true, "Old AuthGrpPrtcp' ID is not in UserIDs, DeptIDs (%d)\n"},
                         Ref{&managers, "memberid", true,
                             "Old orgmanagerlist's MemberID is not in UserIDs, DeptIDs (%d)\n"},
                         Ref{&managers, "managerid", false,
                             "Old orgmanagerlist's ManagerID is not in UserIDs (%d)\n"},
                         Ref{&grpPrtcps, "prtcp", false, "Old UsrGrpPrtcp's MemberID is not in UserIDs, DeptIDs (%d)\n"}}) {
      rc = ForRows(r.b->rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
        if (!HasCol(*r.b->rs, r.col)) return 0;
        const std::string v = Col(*r.b->rs, r.col);
        if (!StartsNoCase(v, "_USER") && !(r.depts && StartsNoCase(v, "_DEPT"))) return 0;
        // Searches the whole map, departments and users; which prefixes may come this far was
        // settled by the line above.
        return resolve(*r.b->rs, r.col, false, r.szErr);
      });
      if (rc != 0) return rc;
    }
    rc = UpdateOrgRelatedRecordSet(conn, pszServerID, pszUserID, users, depts, load.nameChanged, authPrtcps, managers,
                                   grpPrtcps, bCheckOutUser != 0);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "UpdateOrgRelatedRecordSet() = %d\n", static_cast<int>(rc));
      // Departments, users and lists are written in one transaction, so an error in the last of
      // them takes back the first as well.
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    // After the commit only: the cached lists go, the folder tree is new.
    DeleteOrgCacheFiles(depts.count > 0 ? 1 : 0, users.count > 0 ? 1 : 0);
    SetFolderVersion();
    if (!map.entries.empty()) {
      // One entry for each new member, departments first, in the order in which the ids were given
      // out.
      auto* out = static_cast<LPVY_DUAL_IDSTR>(VyMalloc(static_cast<ULONG>(sizeof(VY_DUAL_IDSTR) * map.entries.size())));
      if (out == nullptr) {
        xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<ULONG>(map.entries.size()),
             QZ_INSUFFICIENT_MEMORY);
        return QZ_INSUFFICIENT_MEMORY;
      }
      // The two output parameters are set after this loop, so the caller sees either no map or a
      // filled one.
      for (std::size_t i = 0; i < map.entries.size(); ++i) {
        CopyField(out[i].szOldID, sizeof out[i].szOldID, map.entries[i].first.c_str());
        CopyField(out[i].szNewID, sizeof out[i].szNewID, map.entries[i].second.c_str());
      }
      *ppIDMap = out;
      *pulCount = static_cast<ULONG>(map.entries.size());
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55240 --------------------------------------------------------------------------------

std::uint32_t svrUpdateOrgs(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  // The positions follow kNames below: flags[4] is the check-out flag, the other five say whether
  // a file follows.
  ULONG flags[6] = {0, 0, 0, 0, 0, 0};
  char paths[5][kPathWidth] = {"", "", "", "", ""};
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrUpdateOrgs", "NRUpdateOrgs",
      [&](CFldrRequest& r) -> std::uint32_t {
        static const char* kNames[6] = {"bDepts", "bUsers", "bAuthGrpPrtcps", "bMngMemberList", "bCheckOutUser",
                                        "bUsrGrpPrtcpList"};
        std::uint32_t rc = 0;
        for (int i = 0; i < 6 && rc == 0; ++i) rc = r.Num(kNames[i], &flags[i]);
        // Links each path to its flag and leaves out 4, which stands for no file. So paths[4], the
        // user-group participants, depends on flags[5] and not on flags[4].
        static const int kFileFlag[5] = {0, 1, 2, 3, 5};
        for (int i = 0; i < 5 && rc == 0; ++i) {
          // A file that is not announced is not waited for, and its path stays an empty string.
          // The files are received after the flags, in the order of this table.
          if (flags[kFileFlag[i]] != 0) rc = r.RecvTmp('O', paths[i]);
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG count = 0;
        LPVY_DUAL_IDSTR map = nullptr;
        const std::uint32_t rc = f.UpdateOrgs(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, flags[4],
                                              paths[0], paths[1], paths[2], paths[3], paths[4], &count, &map);
        // No map has to be freed on this way out: UpdateOrgs sets it to null at the start and
        // fills it in just before it returns 0.
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::UpdateOrgs()");
        // The count goes along with the data, so the receiver knows how many pairs follow; it is 0
        // when the batch added nobody.
        const std::uint32_t sent = r.Answer(0, "I", [&](CNetMng& net) {
          net.SendData(map, static_cast<std::uint32_t>(count * sizeof(VY_DUAL_IDSTR)), static_cast<std::uint32_t>(count));
        });
        // Freed after the answer has gone out, because the lambda above still reads from it; the
        // result is kept in sent.
        VyFree(map);
        return sent;
      });
}
