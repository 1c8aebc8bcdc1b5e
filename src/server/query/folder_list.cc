#include "server/query/folder_list.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/folder_auth.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace {

using qzq::QUERY_GET_ALL_FOLDERS;
using qzq::QUERY_GET_FOLDERS_BY_CONDITION;
using qzq::QUERY_SET_DIRTY_PARENTFLDR;
using qzq::QUERY_SET_DIRTY_PARENTMEMBER_BY_TYPE;
using qzq::QUERYID_GET_FOLDER_BY_ID;
constexpr std::size_t kMaxStatement = 4096;
constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";

void LogCode(std::uint32_t rc) { xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc)); }

void CopyText(char* dst, std::size_t size, const std::string& src) {
  std::string s = src;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::snprintf(dst, size, "%.*s", static_cast<int>(size - 1), s.c_str());
}

char FirstChar(CDRecordSet* rs, const char* name) {
  std::string s = qzquery::FieldText(rs, name);
  return s.empty() ? '\0' : s[0];
}

ULONG Num(CDRecordSet* rs, const char* name) {
  ULONG v = 0;
  qzquery::FieldULong(rs, name, &v);
  return v;
}

bool OldSetting(const char* v) { return v != nullptr && strcasecmp(v, "Old") == 0; }

enum class Rule { View, ViewAndLimited, Modify };

// Reads the folders of the type and merges the member's bits into them.
std::uint32_t LoadMergedFolders(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                const char* pszCondition, LPFOLDERLIST* ppFolders, ULONG* pulCount) {
  std::uint32_t rc = GetAllFolders(pConn, nullptr, pszCondition, ppFolders, pulCount);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAllFolders() = %d\n", rc);
    return rc;
  }
  if (*pulCount == 0) return 0;
  ULONG count = 0;
  LPVY_FOLDERAUTH auth = nullptr;
  rc = GetAuthByUser(pConn, pszServerID, pszMemberID, &count, &auth);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAuthByUser() = %d\n", rc);
    VyFree(*ppFolders);
    *ppFolders = nullptr;
    *pulCount = 0;
    return rc;
  }
  MergeAuthByFolder(*ppFolders, *pulCount, auth, count);
  VyFree(auth);
  return 0;
}

// Calls f for each candidate folder of the type, in the order the ids
// (or, without ids, the folders) give. Only folders of the given server
// are candidates: a list holds bare folder ids, and the same id on another
// server of a cluster names a different folder.
template <typename F>
void ForCandidates(LPFOLDERLIST folders, ULONG count, const char* server, char type, ULONG ulIDCount,
                   const std::uint32_t* pulIDs, F f) {
  auto one = [&](FOLDERLIST& fl) {
    if (fl.Type == type && server != nullptr &&
        std::strncmp(fl.szServerID, server, sizeof fl.szServerID) == 0) {
      f(fl);
    }
  };
  if (ulIDCount == 0) {
    for (ULONG i = 0; i < count; ++i) one(folders[i]);
    return;
  }
  for (ULONG k = 0; k < ulIDCount; ++k) {
    for (ULONG i = 0; i < count; ++i) {
      if (folders[i].ulFolderID == pulIDs[k]) one(folders[i]);
    }
  }
}

std::uint32_t BuildList(Rule rule, CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                        char cType, ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszList) {
  ULONG len = *ppszList ? static_cast<ULONG>(std::strlen(*ppszList)) : 0;
  LPFOLDERLIST folders = nullptr;
  ULONG count = 0;
  std::uint32_t rc = LoadMergedFolders(pConn, pszServerID, pszMemberID, nullptr, &folders, &count);
  if (rc != 0) return rc;
  int dbg = GetDebugFlag(kDebugFlag);
  std::string list;
  ForCandidates(folders, count, pszServerID, cType, ulIDCount, pulIDs, [&](FOLDERLIST& fl) {
    ULONG a = fl.ulAuth;
    bool listed = false;
    switch (rule) {
      case Rule::View:
        if ((a & 0x00080102) == 0) return;
        listed = (a & AUTHID_FOLDER_CONTENTS_VIEW) ||
                 ((a & AUTHID_ITEM_VIEW) && !(a & AUTHID_ITEM_INITIATED_PROCESS));
        break;
      case Rule::ViewAndLimited:
        listed = (a & 0x00080102) != 0;
        break;
      case Rule::Modify:
        if ((a & 0x02000800) == 0) return;
        listed = (a & AUTHID_ITEM_MODIFY) != 0;
        break;
    }
    if (rule != Rule::ViewAndLimited) {
      ULONG m1 = rule == Rule::Modify ? 0x800 : 0x100;
      ULONG m2 = rule == Rule::Modify ? 0x2000000 : 0x80000;
      xDBG(dbg, __FILE__, __LINE__, "[%lu] (%lu) & (%lu) = (%lu), <==> (%lu) & (%lu) = (%lu)\n",
           static_cast<unsigned long>(fl.ulFolderID), static_cast<unsigned long>(a),
           static_cast<unsigned long>(m1), static_cast<unsigned long>(a & m1), static_cast<unsigned long>(a),
           static_cast<unsigned long>(m2), static_cast<unsigned long>(a & m2));
    }
    if (listed) list += std::to_string(static_cast<unsigned long>(fl.ulFolderID)) + ",";
  });
  VyFree(folders);
  if (list.empty()) {
    list = "0";
  } else {
    list.pop_back();
  }
  return qzStrcat(ppszList, &len, list.c_str());
}

std::uint32_t RunProc(CDConnection* pConn, const char* name,
                      std::initializer_list<std::tuple<const char*, QgDataTypeEnum, ULONG, const void*>> params) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText(name);
  cmd.PutCommandType(qgCmdStoredProc);
  for (const auto& [pname, type, size, value] : params) {
    CDParameter* p = cmd.CreateParameter(pname, type, qgParamInput, size, value);
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    cmd.Parameters->Append(p);
  }
  ULONG n = 0;
  std::uint32_t rc = cmd.Execute(&n, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", rc);
  return rc;
}

std::uint32_t GuardRefresh(const char* setting, CDConnection* pConn, std::uint32_t (*run)(CDConnection*, const void*),
                           const void* arg) {
  if (!OldSetting(setting)) return 0;
  try {
    return run(pConn, arg);
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

// Runs query 1136 for the folder; exactly one row unless bAllowNone.
std::uint32_t FolderByID(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, bool bRowCheck,
                         std::unique_ptr<CDRecordSet>* pRS) {
  std::string id = std::to_string(static_cast<unsigned long>(ulFolderID));
  return RunCatalogueQuery(pConn, QUERYID_GET_FOLDER_BY_ID, {pszServerID, id.c_str()}, pRS, bRowCheck);
}

std::uint32_t OneFolderRow(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID,
                           std::unique_ptr<CDRecordSet>* pRS) {
  std::uint32_t rc = FolderByID(pConn, pszServerID, ulFolderID, false, pRS);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERYID_GET_FOLDER_BY_ID) = %d\n", rc);
    return rc;
  }
  ULONG n = *pRS ? (*pRS)->GetRecordCount() : 0;
  if (n != 1) {
    rc = QZ_DB_INVALID_RECORD_COUNT;
    xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu (%d)\n", static_cast<unsigned long>(n), rc);
    LogCode(rc);
    return rc;
  }
  (*pRS)->MoveFirst();
  return 0;
}

// The outcome of a statement that must give a record set: its failure, or
// a missing record set, is logged.
std::uint32_t RecordSetOutcome(std::uint32_t rc, const std::unique_ptr<CDRecordSet>& rs) {
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", rc);
    return rc;
  }
  if (!rs) {
    xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

}  // namespace

std::uint32_t GetAllFolderParents(CDConnection* pConn, LPFOLDERLIST* ppFolders, ULONG* pulCount) {
  *ppFolders = nullptr;
  *pulCount = 0;
  if (pConn == nullptr) return QZ_INVALID_HANDLE;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_ALL_FOLDER_PARENTS, {}, &rs);
  if ((rc = RecordSetOutcome(rc, rs)) != 0) return rc;
  const ULONG count = rs->GetRecordCount();
  if (count == 0) return 0;
  const ULONG size = count * static_cast<ULONG>(sizeof(FOLDERLIST));
  auto* folders = static_cast<LPFOLDERLIST>(VyMalloc(size));
  if (folders == nullptr) {
    xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<unsigned long>(size),
         QZ_INSUFFICIENT_MEMORY);
    LogCode(QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  ULONG i = 0;
  for (rs->MoveFirst(); !rs->GetEOF() && i < count; rs->MoveNext(), ++i) {
    FOLDERLIST& f = folders[i];
    CopyText(f.szServerID, sizeof f.szServerID, qzquery::FieldText(rs.get(), "svrid"));
    f.ulFolderID = Num(rs.get(), "fldrid");
    f.ulParentFolderID = Num(rs.get(), "parentfldrid");
    f.ulAuth = 0xFFFFFFFF;
  }
  *ppFolders = folders;
  *pulCount = i;
  return 0;
}

std::uint32_t GetAllFolders(CDConnection* pConn, CDRecordSet** ppEmptyRS, const char* pszCondition,
                            LPFOLDERLIST* ppFolders, ULONG* pulCount) {
  *ppFolders = nullptr;
  *pulCount = 0;
  if (ppEmptyRS) *ppEmptyRS = nullptr;
  CQZQuery query;
  std::string sql;
  if (pszCondition != nullptr && pszCondition[0] != '\0') {
    const char* t = query.GetQuery(QUERY_GET_FOLDERS_BY_CONDITION);
    if (t == nullptr) return QZ_NOT_DEFINED_QUERY;
    if (std::strlen(pszCondition) > kMaxStatement) return QZ_INVALID_VALUE;
    sql = t;
    std::size_t at = sql.find("%s");
    if (at == std::string::npos) return QZ_NOT_DEFINED_QUERY;
    sql.replace(at, 2, pszCondition);
  } else {
    const char* t = query.GetQuery(QUERY_GET_ALL_FOLDERS);
    if (t == nullptr) return QZ_NOT_DEFINED_QUERY;
    sql = t;
  }
  if (sql.size() > kMaxStatement) return QZ_INVALID_VALUE;
  ULONG n = 0;
  CDRecordSet* raw = nullptr;
  std::uint32_t rc = pConn ? pConn->Execute(sql.c_str(), &n, &raw, false, false) : QZ_INVALID_HANDLE;
  std::unique_ptr<CDRecordSet> rs(raw);
  if ((rc = RecordSetOutcome(rc, rs)) != 0) return rc;
  if (ppEmptyRS) {
    char* structure = nullptr;
    rc = rs->GetLocalStructure(&structure);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::GetLocalStructure() = %d\n", rc);
      return rc;
    }
    if (structure == nullptr) {
      xERR(__FILE__, __LINE__, "GetLocalStructure() success, but struct is NULL (%d)", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    *ppEmptyRS = new (std::nothrow) CDRecordSet(structure);
    VyFree(structure);
    if (*ppEmptyRS == nullptr) {
      LogCode(QZ_INSUFFICIENT_MEMORY);
      return QZ_INSUFFICIENT_MEMORY;
    }
  }
  ULONG count = rs->GetRecordCount();
  if (count == 0) return 0;
  ULONG size = count * static_cast<ULONG>(sizeof(FOLDERLIST));
  auto* folders = static_cast<LPFOLDERLIST>(VyMalloc(size));
  if (folders == nullptr) {
    xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<unsigned long>(size),
         QZ_INSUFFICIENT_MEMORY);
    LogCode(QZ_INSUFFICIENT_MEMORY);
    if (ppEmptyRS) {
      delete *ppEmptyRS;
      *ppEmptyRS = nullptr;
    }
    return QZ_INSUFFICIENT_MEMORY;
  }
  ULONG i = 0;
  for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext(), ++i) {
    if (i >= count) {
      xERR(__FILE__, __LINE__,
           "Recordset navigation stopped at index = %d. The total number of returned records is %d. The relevant "
           "SQL is [%s]\n",
           static_cast<int>(i), static_cast<int>(count), sql.c_str());
      VyFree(folders);
      if (ppEmptyRS) {
        delete *ppEmptyRS;
        *ppEmptyRS = nullptr;
      }
      return QZ_INVALID_VALUE;
    }
    FOLDERLIST& f = folders[i];
    CopyText(f.szServerID, sizeof f.szServerID, qzquery::FieldText(rs.get(), "svrid"));
    f.ulFolderID = Num(rs.get(), "fldrid");
    f.Type = FirstChar(rs.get(), "type");
    f.bIsPublic = FirstChar(rs.get(), "ispublic");
    f.bInheritType = FirstChar(rs.get(), "inherittype");
    f.ulParentFolderID = Num(rs.get(), "parentfldrid");
    f.ulDispOrder = Num(rs.get(), "disporder");
    CopyText(f.szCreatorID, sizeof f.szCreatorID, qzquery::FieldText(rs.get(), "creatorid"));
    f.ulVer = Num(rs.get(), "ver");
    CopyText(f.szName, sizeof f.szName, qzquery::FieldText(rs.get(), "name"));
    CopyText(f.szDscpt, sizeof f.szDscpt, qzquery::FieldText(rs.get(), "dscpt"));
    f.ulProjectID = Num(rs.get(), "prjid");
    CopyText(f.szCreatorName, sizeof f.szCreatorName, qzquery::FieldText(rs.get(), "creatorname"));
    CopyText(f.szCreationDTime, sizeof f.szCreationDTime, qzquery::FieldText(rs.get(), "creationdtime"));
    f.ulAuth = 0xFFFFFFFF;
  }
  *ppFolders = folders;
  *pulCount = i;
  return 0;
}

std::uint32_t MergeAuthByFolder(LPFOLDERLIST pFolders, ULONG ulFolders, const VY_FOLDERAUTH* pAuth, ULONG ulAuth) {
  // The entries by server id and folder id; the first entry of a key wins.
  auto key = [](const char* svr, std::size_t width, std::uint32_t id) {
    return std::string(svr, strnlen(svr, width)) + '\0' + std::to_string(id);
  };
  std::unordered_map<std::string, ULONG> byKey;
  byKey.reserve(ulAuth);
  for (ULONG j = 0; j < ulAuth; ++j) byKey.emplace(key(pAuth[j].SvrID, sizeof pAuth[j].SvrID, pAuth[j].ulFolderID), j);
  for (ULONG i = 0; i < ulFolders; ++i) {
    const auto it = byKey.find(key(pFolders[i].szServerID, sizeof pFolders[i].szServerID, pFolders[i].ulFolderID));
    if (it != byKey.end()) {
      pFolders[i].ulAuth = pAuth[it->second].ulAuth;
    } else if (pFolders[i].ulAuth == 0xFFFFFFFF) {
      pFolders[i].ulAuth = 0;
    }
  }
  return 0;
}

std::uint32_t GetAuthFolderListWithView(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                        char cFolderType, ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszList) {
  return BuildList(Rule::View, pConn, pszServerID, pszMemberID, cFolderType, ulIDCount, pulIDs, ppszList);
}

std::uint32_t GetAuthFolderListWithViewAndLimitedView(CDConnection* pConn, const char* pszServerID,
                                                      const char* pszMemberID, char cFolderType, ULONG ulIDCount,
                                                      const std::uint32_t* pulIDs, char** ppszList) {
  return BuildList(Rule::ViewAndLimited, pConn, pszServerID, pszMemberID, cFolderType, ulIDCount, pulIDs,
                   ppszList);
}

std::uint32_t GetAuthFolderListWithModify(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                          char cFolderType, ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszList) {
  return BuildList(Rule::Modify, pConn, pszServerID, pszMemberID, cFolderType, ulIDCount, pulIDs, ppszList);
}

std::uint32_t GetAuthTwoFolderListWithViewAndLimitedView(CDConnection* pConn, const char* pszServerID,
                                                         const char* pszMemberID, char cFolderType,
                                                         ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszFullList,
                                                         char** ppszLimitedList) {
  // The type letter is the caller's one character; only a letter is put
  // into the condition.
  if (!((cFolderType >= 'A' && cFolderType <= 'Z') || (cFolderType >= 'a' && cFolderType <= 'z'))) {
    return QZ_INVALID_VALUE;
  }
  char condition[32];
  std::snprintf(condition, sizeof condition, "a.type = '%c' ", cFolderType);
  LPFOLDERLIST folders = nullptr;
  ULONG count = 0;
  std::uint32_t rc = LoadMergedFolders(pConn, pszServerID, pszMemberID, condition, &folders, &count);
  if (rc != 0 || count == 0) return rc;
  std::string full, limited;
  int dbg = GetDebugFlag(kDebugFlag);
  ForCandidates(folders, count, pszServerID, cFolderType, ulIDCount, pulIDs, [&](FOLDERLIST& fl) {
    ULONG a = fl.ulAuth;
    if ((a & 0x00080102) == 0) return;
    xDBG(dbg, __FILE__, __LINE__, "[%lu] (%lu) & (%lu) = (%lu), <==> (%lu) & (%lu) = (%lu)\n",
         static_cast<unsigned long>(fl.ulFolderID), static_cast<unsigned long>(a), 0x100UL,
         static_cast<unsigned long>(a & 0x100), static_cast<unsigned long>(a), 0x80000UL,
         static_cast<unsigned long>(a & 0x80000));
    std::string id = std::to_string(static_cast<unsigned long>(fl.ulFolderID));
    if (a & AUTHID_FOLDER_CONTENTS_VIEW) {
      full += (full.empty() ? "" : ",") + id;
    } else if (ppszLimitedList != nullptr && (a & AUTHID_ITEM_INITIATED_PROCESS)) {
      limited += (limited.empty() ? "" : ",") + id;
    }
  });
  VyFree(folders);
  if (!full.empty()) {
    ULONG len = *ppszFullList ? static_cast<ULONG>(std::strlen(*ppszFullList)) : 0;
    if ((rc = qzStrcat(ppszFullList, &len, full.c_str())) != 0) return rc;
  }
  if (!limited.empty()) {
    ULONG len = *ppszLimitedList ? static_cast<ULONG>(std::strlen(*ppszLimitedList)) : 0;
    if ((rc = qzStrcat(ppszLimitedList, &len, limited.c_str())) != 0) return rc;
  }
  return 0;
}

namespace {

// Runs a mark-dirty query with the caller's values bound (row-count check on).
std::uint32_t SetDirty(CDConnection* pConn, const char* setting, const QZQueryID& query, const char* pszParam) {
  if (!OldSetting(setting)) return 0;
  if (pConn == nullptr) {
    xERR(__FILE__, __LINE__, "pConn is NULL = %d\n", QZ_DB_INVALID_HANDLE);
    return QZ_DB_INVALID_HANDLE;
  }
  std::string params = pszParam != nullptr ? pszParam : "";
  std::uint32_t rc = RunCatalogueQuery(pConn, query, SplitParamText(&params), nullptr, true);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::Execute(%s) = %d\n", query.pszName, rc);
  return rc;
}

}  // namespace

std::uint32_t SetDirtyParentFolder(CDConnection* pConn, const char* pszParam) {
  return SetDirty(pConn, GetKeepParentFolderInfoOption(), QUERY_SET_DIRTY_PARENTFLDR, pszParam);
}

std::uint32_t SetDirtyParentMember(CDConnection* pConn, const char* pszParam) {
  return SetDirty(pConn, GetKeepParentInfoOption(), QUERY_SET_DIRTY_PARENTMEMBER_BY_TYPE, pszParam);
}

std::uint32_t MakeParentMemberList(CDConnection* pConn, const char* pszMemberID, const char* pszUserGroupID) {
  if (!OldSetting(GetKeepParentInfoOption())) return 0;
  if (pConn == nullptr) {
    LogCode(QZ_INVALID_HANDLE);
    xERR(__FILE__, __LINE__, "pConn is NULL = %d\n", QZ_INVALID_HANDLE);
    return QZ_INVALID_HANDLE;
  }
  struct A {
    const char* m;
    const char* g;
  } a{pszMemberID, pszUserGroupID};
  return GuardRefresh(
      "Old", pConn,
      [](CDConnection* c, const void* p) {
        auto* x = static_cast<const A*>(p);
        return RunProc(c, "sp_check_parentusrgrplist",
                       {{"i_userid", qgChar, 10, x->m}, {"i_usrgrpid", qgChar, 10, x->g}});
      },
      &a);
}

std::uint32_t MakeParentDeptList(CDConnection* pConn, const char* pszDeptID) {
  return GuardRefresh(
      GetKeepParentInfoOption(), pConn,
      [](CDConnection* c, const void* p) {
        return RunProc(c, "sp_check_parentdeptlist",
                       {{"i_userid", qgChar, 0, nullptr}, {"i_deptid", qgChar, 10, static_cast<const char*>(p)}});
      },
      pszDeptID);
}

// A procedure of one folder id; the id goes as its unsigned decimal text (a
// whole-number numeric parameter travels as its text).
std::uint32_t RunFolderIDProc(CDConnection* pConn, const char* name, const char* param, const std::string& id) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText(name);
  cmd.PutCommandType(qgCmdStoredProc);
  CDParameter* p = cmd.CreateParameter(param, qgNumeric, qgParamInput, 10, nullptr);
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  p->PutValue(id.c_str());
  cmd.Parameters->Append(p);
  ULONG n = 0;
  const std::uint32_t rc = cmd.Execute(&n, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", rc);
  return rc;
}

std::uint32_t MakeParentFolderList(CDConnection* pConn, ULONG ulFolderID) {
  const std::string id = std::to_string(ulFolderID);
  return GuardRefresh(
      GetKeepParentFolderInfoOption(), pConn,
      [](CDConnection* c, const void* p) {
        return RunFolderIDProc(c, "sp_check_parentfldrlist", "i_fldrid", *static_cast<const std::string*>(p));
      },
      &id);
}

std::uint32_t MakeAllParentFolderList(CDConnection* pConn, ULONG ulParentFolderID) {
  const std::string id = std::to_string(ulParentFolderID);
  return GuardRefresh(
      GetKeepParentFolderInfoOption(), pConn,
      [](CDConnection* c, const void* p) {
        return RunFolderIDProc(c, "sp_check_all_parentfldrlist", "i_parentfldrid", *static_cast<const std::string*>(p));
      },
      &id);
}

std::uint32_t GetFolderName(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, char* pszName) {
  try {
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = OneFolderRow(pConn, pszServerID, ulFolderID, &rs);
    if (rc != 0) return rc;
    CopyText(pszName, 101, qzquery::FieldText(rs.get(), "name"));
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t GetFolderType(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, ULONG* pulType) {
  *pulType = 0;
  try {
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = OneFolderRow(pConn, pszServerID, ulFolderID, &rs);
    if (rc != 0) return rc;
    *pulType = static_cast<unsigned char>(FirstChar(rs.get(), "type"));
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t IsFolderInProject(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID,
                                ULONG* pbIsProjectFolder) {
  try {
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = FolderByID(pConn, pszServerID, ulFolderID, true, &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERYID_GET_FOLDER_BY_ID) = %d\n", rc);
      return rc;
    }
    ULONG prj = 0;
    if (rs && rs->GetRecordCount() > 0) {
      rs->MoveFirst();
      prj = Num(rs.get(), "prjid");
    }
    *pbIsProjectFolder = prj != 0 ? 1 : 0;
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}
