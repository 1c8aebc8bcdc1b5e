// The LDAP import (55896): ldap_import.h.
#include "server/folder/ldap_import.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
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

using namespace qzfolder;

namespace {

constexpr ULONG kKindUsers = 8, kKindDepts = 9;

bool StartsNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}
bool IsTempDept(const std::string& id) { return StartsNoCase(id, "_DEPT"); }

CDField* Field(CDRecordSet& rs, const char* name) {
  return rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
}
bool Dirty(CDRecordSet& rs, const char* name) {
  CDField* f = Field(rs, name);
  return f != nullptr && f->IsDirty();
}
std::uint32_t Put(CDRecordSet& rs, const char* name, const std::string& v) {
  return PutColumnText(rs, name, v.c_str());
}
std::string Text(const char* format, int a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}
std::string Text(const char* format, const char* s, int a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, s, a);
  return buf;
}
std::string ID10(ULONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010lu", static_cast<unsigned long>(v));
  return buf;
}

// Drops the current row from saving; its map entry (if any) stays.
void MakeCleanRSAndMemory(CDRecordSet* pRS) { pRS->SetCurrentStatus(qgEditNone); }

// A row's error: the line with its DN, then the row dropped.
void DropRow(const char* pszFileID, CDRecordSet& rs, const std::string& text) {
  LeaveLog(pszFileID, Col(rs, "ldapdn").c_str(), text.c_str());
  MakeCleanRSAndMemory(&rs);
}

struct Loaded {
  std::unique_ptr<CDRecordSet> rs;
  ULONG count = 0;
};

std::uint32_t OpenLoaded(const char* pszFile, Loaded* pOut) {
  CDRecordSet* raw = nullptr;
  const std::uint32_t rc = OpenRecordSet(pszFile, &raw, &pOut->count);
  pOut->rs.reset(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "OpenRecordSet() err. (%d)\n", static_cast<int>(rc));
    pOut->rs.reset();
    pOut->count = 0;
  }
  return rc;
}

std::uint32_t LoadDeptsRSFile2(const char* pszFile, const char* pszFileID, Loaded* pDepts,
                               std::vector<std::string>* pChanged, std::vector<std::string>* pNameChanged,
                               ULONG* pulAdded) {
  *pulAdded = 0;
  std::uint32_t rc = OpenLoaded(pszFile, pDepts);
  if (rc != 0 || !pDepts->rs || pDepts->count == 0) return rc;
  CDRecordSet& rs = *pDepts->rs;
  pNameChanged->reserve(pDepts->count);
  // The look-ups of stored parents; without a session a changed parent
  // adds only the department itself to the changed list.
  CDSessionScope db;
  const bool lookups = db.Open() == 0;
  return ForRows(&rs, [&](QgEditModeEnum st) -> std::uint32_t {
    const std::string id = Col(rs, "memberid"), parent = Col(rs, "parentdeptid");
    if (st == qgEditAdd) {
      if (id == parent) {
        DropRow(pszFileID, rs, Text("ParentDeptID(%s) is same with my MemberID. (%d)", id.c_str(), QZ_ERROR_SAME_PARENT_DEPT));
        return 0;
      }
      ++*pulAdded;
      pChanged->push_back(parent);
    } else if (st == qgEditUpdate) {
      pChanged->push_back(id);
      if (Dirty(rs, "parentdeptid")) {
        if (id == parent) {
          DropRow(pszFileID, rs, Text("ParentDeptID(%s) is same with my MemberID. (%d)\n", id.c_str(), QZ_ERROR_SAME_PARENT_DEPT));
          return 0;
        }
        std::unique_ptr<CDRecordSet> stored;
        if (lookups && RunCatalogueQuery(db.get(), qzq::QUERY_GET_DEPT_BY_ID, {id.c_str()}, &stored) == 0 && stored &&
            stored->GetRecordCount() > 0 && stored->MoveFirst() == 0 && Col(*stored, "parentdeptid") != parent) {
          pChanged->push_back(parent);
        }
      }
      if (Dirty(rs, "name")) pNameChanged->push_back(id);
    } else if (st == qgEditDelete) {
      pChanged->push_back(id);
    }
    return 0;
  });
}

std::uint32_t LoadUserRSFile2(const char* pszServerID, const char* pszFile, const char* pszFileID, Loaded* pUsers,
                              std::unique_ptr<CDRecordSet>* pJobTitles, ULONG* pulAddedJobTitles, JobTitleMap* pMap,
                              std::vector<std::string>* pChanged, ULONG* pulAdded, ULONG* pulUpdated) {
  *pulAdded = *pulUpdated = 0;
  {
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
      return rc;
    }
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_JOBTITLES, {}, pJobTitles);
    if (rc == QZ_DB_NO_RECORD) rc = 0;
    if (rc != 0 || !*pJobTitles) {
      xERR(__FILE__, __LINE__, "The job titles cannot be read (%d)\n", static_cast<int>(rc));
      return rc != 0 ? rc : QZ_INSUFFICIENT_MEMORY;
    }
  }
  std::uint32_t rc = OpenLoaded(pszFile, pUsers);
  if (rc != 0 || !pUsers->rs || pUsers->count == 0) return rc;
  CDRecordSet& rs = *pUsers->rs;
  auto hash = [&]() -> std::uint32_t {
    std::string stored;
    std::uint32_t r = QZHashPassword(Col(rs, "passwd").c_str(), &stored);
    if (r == 0) r = Put(rs, "passwd", stored);
    return r;
  };
  return ForRows(&rs, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st == qgEditNone) return 0;
    const std::string dept = Col(rs, "deptid");
    if (dept.empty()) {
      DropRow(pszFileID, rs, "The 'DeptID' for 'MemberID(" + Col(rs, "memberid") + ") is missing");
      return 0;
    }
    std::uint32_t r = 0;
    if (st == qgEditAdd || (st == qgEditUpdate && Dirty(rs, "passwd"))) {
      if (Col(rs, "passwd").empty()) {
        DropRow(pszFileID, rs, Text("There are user whose password is null. (%d)", QZ_INVALID_SSO_KEY));
        return 0;
      }
      // A password is stored as its hash, never as the directory sent it.
      if ((r = hash()) != 0) return r;
    }
    if (st == qgEditAdd || (st == qgEditUpdate && Dirty(rs, "jobtitleid"))) {
      if ((r = CheckJobtitleRS(pszServerID, &rs, pJobTitles->get(), pulAddedJobTitles, pMap)) != 0) return r;
    }
    if (st == qgEditAdd) ++*pulAdded;
    if (st == qgEditUpdate) ++*pulUpdated;
    pChanged->push_back(dept);
    return 0;
  });
}

// The new id of a temporary one among the first n map entries.
bool FindNew(const std::vector<VY_DUAL_IDSTR>& map, std::size_t n, const std::string& old, std::string* out) {
  for (std::size_t i = 0; i < n && i < map.size(); ++i) {
    if (old == map[i].szOldID) {
      *out = map[i].szNewID;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace qzfolder {

bool IsPlainFileID(const char* pszFileID) {
  if (pszFileID == nullptr) return false;
  const std::size_t n = std::strlen(pszFileID);
  if (n == 0 || n > 10) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(pszFileID[i]))) return false;
  }
  return true;
}

std::string LDAPImportFile(const char* pszFileID, const char* pszExtension) {
  return std::string(GetWebStorePath()) + "/vistrels/ldap/log/" + pszFileID + "." + pszExtension;
}

namespace {
FILE* OpenImportFile(const char* pszFileID, const char* pszExtension, const char* mode) {
  if (!IsPlainFileID(pszFileID)) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(std::string(GetWebStorePath()) + "/vistrels/ldap/log", ec);
  return std::fopen(LDAPImportFile(pszFileID, pszExtension).c_str(), mode);
}
}  // namespace

void LeaveStatLog(const char* pszFileID, bool bJobTitlesDone, bool bDeptsDone, ULONG ulUsersDone, ULONG ulUsers) {
  if (FILE* f = OpenImportFile(pszFileID, "rst", "w")) {
    std::fprintf(f, "%s\n%s\n%lu/%lu", bJobTitlesDone ? "yes" : "no", bDeptsDone ? "yes" : "no",
                 static_cast<unsigned long>(ulUsersDone), static_cast<unsigned long>(ulUsers));
    std::fclose(f);
  }
}

void RemoveStatLog(const char* pszFileID) {
  if (IsPlainFileID(pszFileID)) ::unlink(LDAPImportFile(pszFileID, "rst").c_str());
}

void RemoveErrorLog(const char* pszFileID) {
  if (IsPlainFileID(pszFileID)) ::unlink(LDAPImportFile(pszFileID, "err").c_str());
}

void LeaveLog(const char* pszFileID, const char* pszDN, const char* pszError) {
  const bool error = pszError != nullptr && pszError[0] != '\0';
  FILE* f = OpenImportFile(pszFileID, error ? "err" : "log", "a");
  if (f == nullptr) return;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string text = error ? pszError : "Success";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d \"%s\" \"%s\"\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
               tm.tm_hour, tm.tm_min, tm.tm_sec, pszDN != nullptr ? pszDN : "", text.c_str());
  std::fclose(f);
}

std::uint32_t CheckJobtitleRS(const char* /*pszServerID*/, CDRecordSet* pUsers, CDRecordSet* pJobTitles,
                              ULONG* pulAddedJobTitles, JobTitleMap* pMap) {
  if (!HasCol(*pUsers, "jobtitlename") || !HasCol(*pUsers, "jobtitleid")) return 0;
  const std::string name = Col(*pUsers, "jobtitlename");
  if (name.empty()) return 0;
  long largest = 0;
  if (pJobTitles->GetRecordCount() > 0) {
    for (std::uint32_t m = pJobTitles->MoveFirstUsingSkipFlag(0); m == 0 && !pJobTitles->GetEOF();
         m = pJobTitles->MoveNextUsingSkipFlag(0)) {
      const long order = std::atol(Col(*pJobTitles, "disporder").c_str());
      if (order > largest) largest = order;
      if (Col(*pJobTitles, "name") == name) return Put(*pUsers, "jobtitleid", Col(*pJobTitles, "jobtitleid"));
    }
  }
  const std::string temp = "_" + std::to_string(*pulAddedJobTitles);
  std::uint32_t rc = pJobTitles->AddNew();
  if (rc == 0) rc = Put(*pJobTitles, "jobtitleid", temp);
  if (rc == 0) rc = Put(*pJobTitles, "name", name);
  if (rc == 0 && HasCol(*pJobTitles, "disporder")) rc = Put(*pJobTitles, "disporder", std::to_string(largest + 1));
  if (rc != 0) return rc;
  pMap->emplace_back(temp, "");
  ++*pulAddedJobTitles;
  return Put(*pUsers, "jobtitleid", temp);
}

std::uint32_t UpdateOrgsIgnoreError(ULONG ulKind, CDConnection* pConn, const char* /*pszUserID*/, CDRecordSet* pRS,
                                    const char* pszDefAuthGroupID, const char* pszFileID) {
  if (ulKind != kKindUsers && ulKind != kKindDepts) {
    xERR(__FILE__, __LINE__, "Type is invalid value. (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const bool users = ulKind == kKindUsers;
  char blank[kPathWidth] = "";
  if (users) {
    GetBlankRSFileName("usrgrpprtcp", blank);
    CDRecordSet probe;
    const std::uint32_t rc = probe.Open(blank);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::Open(%s) = %d\n", blank, static_cast<int>(rc));
      return rc;
    }
  }
  const ULONG total = pRS->GetRecordCount();
  ULONG saved = 0;
  pRS->PutRefActiveConnection(pConn);
  std::uint32_t rc = ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && st != qgEditUpdate && st != qgEditDelete) return 0;
    const std::string dn = Col(*pRS, "ldapdn");
    unsigned long n = 0;
    const std::uint32_t r = pRS->UpdateCurrentRecord(qgAffectAll, "member", &n, 0);
    if (r != 0) {
      LeaveLog(pszFileID, dn.c_str(), Text("ldapdn[%s] has failed (%d)", dn.c_str(), static_cast<int>(r)).c_str());
      return 0;
    }
    if (users) {
      if (st == qgEditAdd && pszDefAuthGroupID != nullptr && pszDefAuthGroupID[0] != '\0') {
        CDRecordSet prtcp;
        std::uint32_t p = prtcp.Open(blank);
        if (p == 0) p = prtcp.AddNew();
        if (p == 0) p = Put(prtcp, "usrgrpid", pszDefAuthGroupID);
        if (p == 0) p = Put(prtcp, "prtcp", Col(*pRS, "memberid"));
        if (p == 0) p = Put(prtcp, "prtcptype", "U");
        if (p == 0) p = Put(prtcp, "checksub", "F");
        if (p == 0) p = Put(prtcp, "disporder", "100");
        if (p == 0) {
          prtcp.PutRefActiveConnection(pConn);
          unsigned long m = 0;
          p = prtcp.UpdateCurrentRecord(qgAffectAll, "usrgrpprtcp", &m, 0);
        }
        if (p != 0) xERR(__FILE__, __LINE__, "The default group's participant of %s = %d\n", dn.c_str(), static_cast<int>(p));
      }
      ++saved;
      if (saved % 10 == 1) LeaveStatLog(pszFileID, true, true, saved, total);
    }
    LeaveLog(pszFileID, dn.c_str(), nullptr);
    return 0;
  });
  if (rc != 0) return rc;
  if (!users && (rc = SetDirtyParentMember(pConn, "D")) != 0) {
    xERR(__FILE__, __LINE__, "SetDirtyParentMember() = %d\n", static_cast<int>(rc));
  }
  return rc;
}

}  // namespace qzfolder

std::uint32_t CQZSFolder::ImportLDAP(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, ULONG /*ulForceOption*/, const char* pszDeptID,
                                     ULONG bCheckOutUser, const char* pszFileID, const char* pszDeptsFile,
                                     const char* pszUsersFile, const char* pszDefAuthGroupID, ULONG* pulCount,
                                     LPVY_DUAL_IDSTR* ppIDMap) {
  *pulCount = 0;
  *ppIDMap = nullptr;
  if (!IsPlainFileID(pszFileID)) {
    xERR(__FILE__, __LINE__, "The file id of the import is not a plain id (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const char* fid = pszFileID;
  auto fail = [&](std::uint32_t rc, const std::string& line) {
    if (!line.empty()) LeaveLog(fid, "", line.c_str());
    RemoveStatLog(fid);
    return rc;
  };
  RemoveErrorLog(fid);
  LeaveStatLog(fid, false, false, 0, 0);
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return fail(rc, Text("CheckLoginInfo() = %d\n", static_cast<int>(rc)));
  // Every import needs the organisation-management rights: its rows change
  // the organisation whatever the flag says.
  if ((rc = CheckLDAPAdministrator(pszServerID, pszUserID)) != 0) {
    return fail(rc, std::string("You[") + pszUserID + "] don't have management authority for organization chart.");
  }
  char key[kSessionKeyWidth] = "", holder[kIdWidth] = "", block[kIdWidth] = "", conflict[kPathWidth] = "";
  std::snprintf(key, sizeof key, "%s", pszSessionKey);
  auto checkOut = [&](ULONG mode, const char* node) -> std::uint32_t {
    VY_CHECKOUT* list = nullptr;
    ULONG count = 0;
    conflict[0] = '\0';
    const std::uint32_t r = CheckOutOrgs(key, pszUserID, pszClientIP, pszServerID, mode, holder, node, 'R', "", block,
                                         &list, &count, conflict);
    VyFree(list);
    if (conflict[0] != '\0') ::unlink(conflict);
    return r;
  };
  if ((rc = checkOut('O', pszDeptID)) != 0) {
    return fail(rc, std::string("CheckOut Failed for this departmentID[") + pszDeptID + "]...");
  }
  // From here the department lock is released on every way out.
  struct Release {
    std::function<void()> f;
    ~Release() { f(); }
  } release{[&] {
    const std::uint32_t r = checkOut('I', pszDeptID);
    if (r != 0) xERR(__FILE__, __LINE__, "The department lock of the import was not released (%d)\n", static_cast<int>(r));
  }};
  try {
    Loaded depts, users;
    std::unique_ptr<CDRecordSet> jobs;
    JobTitleMap jobMap;
    std::vector<std::string> changed, nameChanged;
    ULONG deptsAdded = 0, usersAdded = 0, usersUpdated = 0, jobsAdded = 0;
    if (pszDeptsFile != nullptr && pszDeptsFile[0] != '\0') {
      if ((rc = LoadDeptsRSFile2(pszDeptsFile, fid, &depts, &changed, &nameChanged, &deptsAdded)) != 0) return fail(rc, "");
    }
    if (pszUsersFile != nullptr && pszUsersFile[0] != '\0') {
      rc = LoadUserRSFile2(pszServerID, pszUsersFile, fid, &users, &jobs, &jobsAdded, &jobMap, &changed, &usersAdded,
                           &usersUpdated);
      if (rc != 0) return fail(rc, "");
    }
    const ULONG userRows = users.rs ? users.count : 0;
    if ((depts.rs ? depts.count : 0) == 0 && userRows == 0) return fail(0, "");

    CDSessionScope db;
    if ((rc = db.Open()) != 0) return fail(rc, Text("CDConnection::OpenSession() = %d", static_cast<int>(rc)));
    if (bCheckOutUser != 0 && !changed.empty()) {
      char held[kIdWidth] = "";
      if ((rc = GetCheckedOutNodeIDByUserID(db.get(), pszServerID, 'O', pszUserID, held)) != 0) {
        return fail(rc, Text("GetCheckedOutNodeIDByUserID() = %d", static_cast<int>(rc)));
      }
      for (const std::string& id : changed) {
        if (IsTempDept(id)) continue;
        if (IsDescendantOf(db.get(), id.c_str(), held) != 0) {
          return fail(QZ_NOT_CHECKOUT_USER, Text("Folder[%s] is not checked out. (%d)", id.c_str(), QZ_NOT_CHECKOUT_USER));
        }
      }
    }
    const ULONG members = deptsAdded + usersAdded;
    ULONG nextMember = 0, nextJob = 0;
    std::vector<VY_DUAL_IDSTR> map;
    if (members > 0) {
      if ((rc = GetNewID(db.get(), pszServerID, "MemberID", members, &nextMember, fDebug)) != 0) {
        return fail(rc, Text("GetNewID() = %d\n", static_cast<int>(rc)));
      }
      map.reserve(members);
    }
    if (jobsAdded > 0) {
      if ((rc = GetNewID(db.get(), pszServerID, "JobTitleID", jobsAdded, &nextJob, fDebug)) != 0) {
        return fail(rc, Text("GetNewID() = %d\n", static_cast<int>(rc)));
      }
      std::size_t at = 0;
      rc = ForRows(jobs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditAdd || at >= jobMap.size()) return 0;
        const std::string id = ID10(nextJob++);
        jobMap[at].first = Col(*jobs, "jobtitleid");
        jobMap[at++].second = id;
        return Put(*jobs, "jobtitleid", id);
      });
      if (rc != 0) return fail(rc, "");
    }
    auto entry = [&](const std::string& old, const std::string& fresh) {
      VY_DUAL_IDSTR e;
      std::memset(&e, 0, sizeof e);
      CopyField(e.szOldID, sizeof e.szOldID, old.c_str());
      CopyField(e.szNewID, sizeof e.szNewID, fresh.c_str());
      map.push_back(e);
    };
    if (deptsAdded > 0) {
      rc = ForRows(depts.rs.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditAdd || map.size() >= members) return 0;
        const std::string id = ID10(nextMember++);
        entry(Col(*depts.rs, "memberid"), id);
        return Put(*depts.rs, "memberid", id);
      });
      if (rc != 0) return fail(rc, "");
    }
    const std::size_t deptEntries = map.size();
    CDRecordSet* d = depts.rs.get();
    rc = ForRows(d, [&](QgEditModeEnum st) -> std::uint32_t {
      if (st != qgEditAdd && st != qgEditUpdate) return 0;
      const std::string parent = Col(*d, "parentdeptid");
      if (!IsTempDept(parent)) return 0;
      std::string fresh;
      if (!FindNew(map, deptEntries, parent, &fresh)) {
        DropRow(fid, *d, Text("Old dept's ParentDeptID is not in DeptIDs (%d)\n", QZ_INVALID_VALUE));
        return 0;
      }
      return Put(*d, "parentdeptid", fresh);
    });
    if (rc != 0) return fail(rc, "");
    rc = ForRows(d, [&](QgEditModeEnum st) -> std::uint32_t {
      if ((st != qgEditAdd && st != qgEditUpdate) || !(Dirty(*d, "parentdeptid") || Dirty(*d, "name"))) return 0;
      const std::string name = Col(*d, "name"), id = Col(*d, "memberid");
      std::string parent = Col(*d, "parentdeptid");
      if (parent.empty() && st == qgEditUpdate) {
        // A row that leaves its parent as it is: the stored one.
        std::unique_ptr<CDRecordSet> stored;
        if (RunCatalogueQuery(db.get(), qzq::QUERY_GET_DEPT_BY_ID, {id.c_str()}, &stored) == 0 && stored &&
            stored->GetRecordCount() > 0 && stored->MoveFirst() == 0) {
          parent = Col(*stored, "parentdeptid");
        }
      }
      const std::uint32_t r = CheckSameDeptNameOfSibling(db.get(), id.c_str(), parent.c_str(), name.c_str());
      if (r != 0) DropRow(fid, *d, Text("There is same DeptName[%s] (%d)\n", name.c_str(), static_cast<int>(r)));
      return 0;
    });
    if (rc != 0) return fail(rc, "");
    CDRecordSet* u = users.rs.get();
    if (usersAdded + usersUpdated > 0) {
      const bool jobColumn = HasCol(*u, "jobtitleid");
      rc = ForRows(u, [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditAdd && st != qgEditUpdate) return 0;
        std::uint32_t r = 0;
        if (st == qgEditAdd && map.size() < members) {
          const std::string id = ID10(nextMember++);
          entry(Col(*u, "memberid"), id);
          if ((r = Put(*u, "memberid", id)) != 0) return r;
        }
        const std::string dept = Col(*u, "deptid");
        std::string fresh;
        if (IsTempDept(dept)) {
          if (!FindNew(map, deptEntries, dept, &fresh)) {
            DropRow(fid, *u, Text("Old user's DeptID is not in DeptIDs (%d)\n", QZ_INVALID_VALUE));
            return 0;
          }
          if ((r = Put(*u, "deptid", fresh)) != 0) return r;
        }
        const std::string job = jobColumn ? Col(*u, "jobtitleid") : "";
        if (!job.empty() && job[0] == '_') {
          bool found = false;
          for (const auto& [old, id] : jobMap) {
            if (old == job) {
              found = true;
              if ((r = Put(*u, "jobtitleid", id)) != 0) return r;
              break;
            }
          }
          if (!found) DropRow(fid, *u, Text("Old user's JobtitleID is not in JobtitleIDs (%d)\n", QZ_INVALID_VALUE));
        }
        return 0;
      });
      if (rc != 0) return fail(rc, "");
    }

    if ((rc = db.Begin()) != 0) return fail(rc, "");
    if (jobsAdded > 0) {
      jobs->PutRefActiveConnection(db.get());
      unsigned long n = 0;
      if ((rc = jobs->UpdateBatch(qgAffectAll, "jobtitle", &n, 0)) != 0) {
        xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(jobtitle) = %d\n", static_cast<int>(rc));
        return fail(rc, "");
      }
      LeaveStatLog(fid, true, false, 0, userRows);
    }
    if (depts.rs && depts.count > 0) {
      if ((rc = UpdateOrgsIgnoreError(kKindDepts, db.get(), pszUserID, d, pszDefAuthGroupID, fid)) != 0) {
        xERR(__FILE__, __LINE__, "UpdateOrgsIgnoreError() = %d\n", static_cast<int>(rc));
        return fail(rc, "");
      }
      LeaveStatLog(fid, true, true, 0, userRows);
    }
    // The renamed departments' users and the users who join a department
    // take its name once the rows are written.
    if (userRows > 0) AddJoinedDepartments(u, &nameChanged);
    if (userRows > 0 && (rc = UpdateOrgsIgnoreError(kKindUsers, db.get(), pszUserID, u, pszDefAuthGroupID, fid)) != 0) {
      xERR(__FILE__, __LINE__, "UpdateOrgsIgnoreError() = %d\n", static_cast<int>(rc));
      return fail(rc, "");
    }
    for (const std::string& id : nameChanged) {
      if ((rc = UpdateUsersDeptNameByDeptID(db.get(), id.c_str())) != 0) {
        xERR(__FILE__, __LINE__, "UpdateUsersDeptNameByDeptID() = %d\n", static_cast<int>(rc));
        return fail(rc, "");
      }
    }
    char held[kIdWidth] = "";
    if ((rc = GetCheckedOutNodeIDByUserID(db.get(), pszServerID, 'O', pszUserID, held)) != 0) {
      return fail(rc, Text("You are not checking out organization tree. (%d)", static_cast<int>(rc)));
    }
    LeaveStatLog(fid, true, true, userRows, userRows);
    if ((rc = db.Commit()) != 0) return fail(rc, "");
    DeleteOrgCacheFiles(1, 1);
    SetFolderVersion();
    if (!map.empty()) {
      auto* out = static_cast<LPVY_DUAL_IDSTR>(VyMalloc(map.size() * sizeof(VY_DUAL_IDSTR)));
      if (out == nullptr) {
        return fail(QZ_INSUFFICIENT_MEMORY, "(" + std::to_string(map.size() * sizeof(VY_DUAL_IDSTR)) +
                                                 ") memory allocation = " + std::to_string(QZ_INSUFFICIENT_MEMORY));
      }
      std::memcpy(out, map.data(), map.size() * sizeof(VY_DUAL_IDSTR));
      *ppIDMap = out;
      *pulCount = static_cast<ULONG>(map.size());
    }
    RemoveStatLog(fid);
    return 0;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    return fail(QZ_ERROR_ENG_HANDLER_EXCEPTION, "");
  }
}

std::uint32_t svrSAImportLDAP(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char svr[kIdWidth] = "", dept[kIdWidth] = "", group[kIdWidth] = "", fileID[kIdWidth] = "";
  ULONG force = 0, checkOutUser = 0, hasDepts = 0, hasUsers = 0;
  char deptsFile[kPathWidth] = "", usersFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSAImportLDAP", "NRSAImportLDAP",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({TextItem("szServerID", svr), NumItem("ulForceOption", &force),
                                    TextItem("szDeptID", dept), NumItem("bCheckOutUser", &checkOutUser),
                                    TextItem("szDefAuthGrpID", group), TextItem("szFileID", fileID),
                                    NumItem("bDepts", &hasDepts), NumItem("bUsers", &hasUsers)});
        if (rc == 0 && hasDepts != 0) rc = r.RecvTmp('C', deptsFile);
        if (rc == 0 && hasUsers != 0) rc = r.RecvTmp('C', usersFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG count = 0;
        LPVY_DUAL_IDSTR map = nullptr;
        // The import always works on this server's id.
        const std::uint32_t rc = f.ImportLDAP(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, force, dept,
                                              checkOutUser, fileID, deptsFile, usersFile, group, &count, &map);
        std::unique_ptr<VY_DUAL_IDSTR, void (*)(void*)> hold(map, [](void* p) { VyFree(p); });
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "I", [&](CNetMng& net) {
          net.SendData(map, static_cast<std::uint32_t>(count * sizeof(VY_DUAL_IDSTR)), static_cast<std::uint32_t>(count));
        });
      },
      nullptr);
}
