#include "server/query/generate_sql.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/query/folder_list.h"
#include "server/query/mf_query_fragment.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"

namespace {

constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";

constexpr ULONG kPlainIDs[] = {1002, 1004, 1005, 1006, 1010, 1011, 1012, 1017, 1019, 1020, 1022, 1028, 1032,
                               1034, 1035, 1036, 1043, 1048, 1106, 1107, 1108, 1109, 1110, 1111, 1112, 1113,
                               1131, 1144, 1145, 1146, 1147, 1150, 1175, 1500, 1528, 1538, 1542, 1548, 1549,
                               1550, 1552, 3033, 51133, 52049, 52050, 52051, 52052, 52058, 52121, 70045, 82056,
                               82058, 82059, 82061,
                               // Statements of the list builders with a list or a condition slot.
                               1127, 1160, 1161, 1171, 52028, 401030};

bool Listed(ULONG id) { return std::find(std::begin(kPlainIDs), std::end(kPlainIDs), id) != std::end(kPlainIDs); }

void LogCode(std::uint32_t rc) { xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc)); }

// The catalogue's statement of the query; 1240 (logged) when it has none.
std::uint32_t CatalogueQuery(ULONG ulQueryID, std::string* pSql) {
  CQZQuery query;
  const char* text = query.GetQuery(ulQueryID);
  if (text == nullptr) {
    LogCode(QZ_NOT_DEFINED_QUERY);
    return QZ_NOT_DEFINED_QUERY;
  }
  *pSql = text;
  return 0;
}

// Positions of the "%s" slots of a statement.
std::vector<std::size_t> Slots(const std::string& sql) {
  std::vector<std::size_t> out;
  for (std::size_t at = sql.find("%s"); at != std::string::npos; at = sql.find("%s", at + 2)) out.push_back(at);
  return out;
}

// Number of values of a parameter text (an empty text has none).
std::size_t ValueCount(const std::string& params) {
  if (params.empty()) return 0;
  return static_cast<std::size_t>(std::count(params.begin(), params.end(), QZ_PARAM_SEPARATOR)) + 1;
}

enum class Place { After, Before, Replace };

// Puts server-built text beside (or in place of) slot k of the template, so
// that it becomes statement text that no caller value can reach.
bool Insert(std::string* sql, std::size_t k, Place place, const std::string& text) {
  std::vector<std::size_t> slots = Slots(*sql);
  if (k >= slots.size()) return false;
  std::size_t at = slots[k];
  switch (place) {
    case Place::After:
      sql->insert(at + 2, text);
      break;
    case Place::Before:
      sql->insert(at, text);
      break;
    case Place::Replace:
      sql->replace(at, 2, text);
      break;
  }
  return true;
}

// The slot rule over the caller's values; on success the kept values
// replace the caller's parameter text.
std::uint32_t Substitute(ULONG ulQueryID, const std::string& sql, const std::string& params, const char* what,
                         char** ppszParam, ULONG* pulParamLen, char** ppszStmt, ULONG* pulStmtLen) {
  std::vector<char> buf(params.begin(), params.end());
  buf.push_back('\0');
  ULONG len = static_cast<ULONG>(params.size());
  std::uint32_t rc =
      SubstituteSQLParam(sql.c_str(), buf.data(), &len, ppszStmt, pulStmtLen, qzquery::FragmentCheck, &ulQueryID);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s() = %d\n", what, rc);
    return rc;
  }
  char* kept = static_cast<char*>(VyMalloc(len + 1));
  if (kept == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(kept, buf.data(), len);
  kept[len] = '\0';
  VyFree(*ppszParam);
  *ppszParam = kept;
  *pulParamLen = len;
  return 0;
}

std::uint32_t NeedConnectionAndMember(CDConnection* pConn, const char* pszMemberID) {
  if (pConn == nullptr) {
    LogCode(QZ_INVALID_VALUE);
    xERR(__FILE__, __LINE__, "CDConnection is NULL. (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (pszMemberID == nullptr || pszMemberID[0] == '\0') {
    LogCode(QZ_INVALID_VALUE);
    xERR(__FILE__, __LINE__, "UserID is NULL or Zero string. (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

std::uint32_t MyServerID(std::string* out) {
  SERVERINFO info;
  std::memset(&info, 0, sizeof info);
  std::uint32_t rc = GetMyServerInfo(&info);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", rc);
    return rc;
  }
  info.szServerID[sizeof info.szServerID - 1] = '\0';
  *out = info.szServerID;
  return 0;
}

std::string Take(char* list) {
  std::string s = list ? list : "";
  VyFree(list);
  return s;
}

// The condition of the full list and the limited-view list.
std::string TwoListCondition(const char* pszMemberID, bool archive, const std::string& full,
                             const std::string& limited) {
  std::string f = archive ? "a.archivefldrid" : "a.instfldrid";
  std::string states = archive ? "e.state = 'C'" : "e.state in ('C','S','P')";
  std::vector<char> m(std::strlen(pszMemberID) * 2 + 1);
  GetSingleQuoteEscaped(m.data(), pszMemberID);
  std::string exists = "exists (select e.svrid from witem e where e.svrid = a.svrid and e.procid = a.procid and "
                       "e.cmpltusr = '" + std::string(m.data()) + "' and " + states + " and " + f + " in (" +
                       limited + "))";
  if (!full.empty() && !limited.empty()) return "((" + f + " in (" + full + ")) or (" + exists + ")) and ";
  if (!full.empty()) return f + " in (" + full + ") and ";
  if (!limited.empty()) return exists + " and ";
  xINFO(__FILE__, __LINE__, "There is no such folder that you can access.\n");
  return "1=0 and ";
}

// The folder condition of the process searches, put in front of their
// conditions: 1143 the full and limited view of the member's instance (or
// archive) folders, 1546 the instance folders where the member may modify.
std::uint32_t FolderCondition(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive, ULONG ulQueryID,
                              std::string* cond) {
  std::uint32_t rc = NeedConnectionAndMember(pConn, pszMemberID);
  if (rc != 0) return rc;
  std::string server;
  if ((rc = MyServerID(&server)) != 0) return rc;
  if (ulQueryID == 1143) {
    char* full = nullptr;
    char* limited = nullptr;
    rc = GetAuthTwoFolderListWithViewAndLimitedView(pConn, server.c_str(), pszMemberID, ulIsArchive ? 'S' : 'I', 0,
                                                    nullptr, &full, &limited);
    std::string f = Take(full), l = Take(limited);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetAuthTwoFolderListWithViewAndLimitedView() = %d\n", rc);
      return rc;
    }
    *cond = TwoListCondition(pszMemberID, ulIsArchive != 0, f, l);
    return 0;
  }
  char* list = nullptr;
  rc = GetAuthFolderListWithModify(pConn, server.c_str(), pszMemberID, 'I', 0, nullptr, &list);
  std::string ids = Take(list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAuthFolderListWithModify() = %d\n", rc);
    return rc;
  }
  if (ids.empty()) {
    xINFO(__FILE__, __LINE__, "There is no such folder that you can access.\n");
    *cond = "1=0 and ";
  } else {
    *cond = "a.instfldrid in (" + ids + ") and ";
  }
  return 0;
}

}  // namespace

void GetSingleQuoteEscaped(char* lpszOutput, const char* lpszInput) {
  char* out = lpszOutput;
  for (const char* p = lpszInput ? lpszInput : ""; *p; ++p) {
    if (*p == '\'') *out++ = '\'';
    *out++ = *p;
  }
  *out = '\0';
}

std::uint32_t AddLikeConditionForGV(const char* lpszFieldName, const char* lpszValue, char** ppszCondition,
                                    ULONG* pulConditionLen, char** ppszConditionNoAuth, ULONG* pulConditionNoAuthLen) {
  std::string value = lpszValue ? lpszValue : "";
  std::string text = " AND " + std::string(lpszFieldName ? lpszFieldName : "") + " like '";
  bool escaped = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool inner = i != 0 && i + 1 != value.size();
    if (c == '\'') {
      text += "''";
    } else if (inner && (c == '!' || c == '%' || c == '_')) {
      text += '!';
      text += c;
      escaped = true;
    } else {
      text += c;
    }
  }
  text += escaped ? "' escape '!'" : "'";
  std::uint32_t rc = qzStrcat(ppszCondition, pulConditionLen, text.c_str());
  std::uint32_t rc2 = qzStrcat(ppszConditionNoAuth, pulConditionNoAuthLen, text.c_str());
  return rc2 != 0 ? rc2 : rc;
}

std::uint32_t GenerateSQL(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive, ULONG ulQueryID,
                          char** ppszParam, ULONG* pulParamLen, char** ppszStmt, ULONG* pulStmtLen) {
  try {
    std::string sql;
    std::uint32_t rc = CatalogueQuery(ulQueryID, &sql);
    if (rc != 0) return rc;
    std::string params = *ppszParam ? std::string(*ppszParam, *pulParamLen) : std::string();

    if (Listed(ulQueryID)) {
      return Substitute(ulQueryID, sql, params, ulQueryID == 1150 ? "MakeSQLStmt" : "SubstituteSQLParam", ppszParam,
                        pulParamLen, ppszStmt, pulStmtLen);
    }
    if (ulQueryID == 50084 || ulQueryID == 50085) {
      rc = Substitute(ulQueryID, sql, params, "MakeSQLStmt", ppszParam, pulParamLen, ppszStmt, pulStmtLen);
      if (rc != 0) return rc;
      // The member's own id is the only bound value, whatever the caller sent.
      std::string self = pszMemberID ? std::string(pszMemberID).substr(0, 10) : std::string();
      char* own = static_cast<char*>(VyMalloc(static_cast<ULONG>(self.size() + 1)));
      if (own == nullptr) return QZ_INSUFFICIENT_MEMORY;
      std::memcpy(own, self.c_str(), self.size() + 1);
      VyFree(*ppszParam);
      *ppszParam = own;
      *pulParamLen = static_cast<ULONG>(self.size());
      return 0;
    }
    if (ulQueryID == 1086 || ulQueryID == 1214) {
      // The department is the first value (the builders repeat it).
      const std::string dept = params.substr(0, params.find(QZ_PARAM_SEPARATOR));
      rc = MakeParentDeptList(pConn, dept.c_str());
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "MakeParentDeptList() = %d\n", rc);
        return rc;
      }
      return qzStrcat(ppszStmt, pulStmtLen, sql.c_str());
    }

    struct ViewCase {
      ULONG id;
      bool archive;
      bool limited;
      bool beforeLast;
    };
    static constexpr ViewCase kView[] = {{1116, false, true, false}, {1141, false, false, false},
                                         {1508, false, true, true},  {1512, false, true, true},
                                         {1118, true, true, false},  {1142, true, false, false},
                                         {1510, true, true, true},   {1514, true, true, true}};
    for (const ViewCase& v : kView) {
      if (v.id != ulQueryID) continue;
      if ((rc = NeedConnectionAndMember(pConn, pszMemberID)) != 0) return rc;
      std::string server;
      if ((rc = MyServerID(&server)) != 0) return rc;
      char type = v.archive ? 'S' : 'I';
      char* list = nullptr;
      rc = v.limited ? GetAuthFolderListWithViewAndLimitedView(pConn, server.c_str(), pszMemberID, type, 0, nullptr,
                                                               &list)
                     : GetAuthFolderListWithView(pConn, server.c_str(), pszMemberID, type, 0, nullptr, &list);
      std::string ids = Take(list);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetAuthFolderListString() = %d\n", rc);
        return rc;
      }
      std::string cond = std::string(v.archive ? " and a.archivefldrid in (" : " and a.instfldrid in (") + ids + ")";
      std::size_t n = ValueCount(params);
      if (n == 0 || (v.beforeLast && n < 2)) return QZ_INVALID_VALUE;
      if (!Insert(&sql, v.beforeLast ? n - 2 : n - 1, Place::After, cond)) return QZ_INVALID_VALUE;
      return Substitute(ulQueryID, sql, params, "MakeSQLStmt", ppszParam, pulParamLen, ppszStmt, pulStmtLen);
    }

    if (ulQueryID == 50086 || ulQueryID == 50088 || ulQueryID == 1117) {
      // The work items of a process or an activity, and the process of a
      // work item: only those of processes in folders the member may see
      // (instance folders, or archive folders on the archive database),
      // after the last value.
      if ((rc = NeedConnectionAndMember(pConn, pszMemberID)) != 0) return rc;
      std::string server;
      if ((rc = MyServerID(&server)) != 0) return rc;
      const bool archive = ulIsArchive == 1;
      char* list = nullptr;
      rc = GetAuthFolderListWithViewAndLimitedView(pConn, server.c_str(), pszMemberID, archive ? 'S' : 'I', 0, nullptr,
                                                   &list);
      std::string ids = Take(list);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetAuthFolderListString() = %d\n", rc);
        return rc;
      }
      const std::size_t want = ulQueryID == 50088 ? 3 : 2;
      if (ValueCount(params) != want) return QZ_INVALID_VALUE;
      const std::string cond = std::string(archive ? " and a.archivefldrid in (" : " and a.instfldrid in (") + ids + ")";
      if (!Insert(&sql, want - 1, Place::After, cond)) return QZ_INVALID_VALUE;
      return Substitute(ulQueryID, sql, params, "MakeSQLStmt", ppszParam, pulParamLen, ppszStmt, pulStmtLen);
    }

    if (ulQueryID == 1143 || ulQueryID == 1546) {
      std::string cond;
      if ((rc = FolderCondition(pConn, pszMemberID, ulIsArchive, ulQueryID, &cond)) != 0) return rc;
      // The condition goes in front of the last value.
      std::size_t n = ValueCount(params);
      if (n < 2) return QZ_INVALID_VALUE;
      if (!Insert(&sql, n - 1, Place::Before, cond)) return QZ_INVALID_VALUE;
      return Substitute(ulQueryID, sql, params, "MakeSQLStmt", ppszParam, pulParamLen, ppszStmt, pulStmtLen);
    }

    if (ulQueryID == 1152 || ulQueryID == 1173 || ulQueryID == 1501 || ulQueryID == 1503 || ulQueryID == 1504) {
      std::string server;
      if ((rc = MyServerID(&server)) != 0) return rc;
      // 1152 without a type letter lists the folders of every type.
      const std::string types = ulQueryID != 1152 ? std::string("V")
                                : params.empty()   ? std::string("DISAVO")
                                                   : std::string(1, params[0]);
      std::string ids;
      for (char type : types) {
        char* list = nullptr;
        rc = GetAuthFolderListWithView(pConn, server.c_str(), pszMemberID, type, 0, nullptr, &list);
        std::string one = Take(list);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "GetAuthFolderListString() = %d\n", rc);
          return rc;
        }
        if (types.size() > 1 && one == "0") continue;
        ids += (ids.empty() ? "" : ",") + one;
      }
      if (ids.empty()) ids = "0";
      if (ulQueryID == 1152) {
        // The only value is the condition; the caller's text is left as it was.
        // The ids are this server's folders: another server of the database
        // holds folders of the same ids, on which these rights say nothing.
        std::vector<char> svr(2 * server.size() + 1);
        GetSingleQuoteEscaped(svr.data(), server.c_str());
        if (!Insert(&sql, 0, Place::Replace, "svrid = '" + std::string(svr.data()) + "' and fldrid in (" + ids + ")"))
          return QZ_INVALID_VALUE;
        return qzStrcat(ppszStmt, pulStmtLen, sql.c_str());
      }
      if (ulQueryID == 1173) {
        // Each half of the statement ends in the builder's condition (slots
        // 2 and 4); the folder condition follows each.
        std::string cond = " AND a.fldrid in (" + ids + ") ";
        if (!Insert(&sql, 3, Place::After, cond) || !Insert(&sql, 1, Place::After, cond)) return QZ_INVALID_VALUE;
        return Substitute(ulQueryID, sql, params + QZ_PARAM_SEPARATOR + params, "MakeSQLStmt", ppszParam, pulParamLen, ppszStmt,
                          pulStmtLen);
      }
      std::size_t n = ValueCount(params);
      if (!Insert(&sql, n, Place::Replace, " AND a.fldrid in (0, " + ids + ") ")) return QZ_INVALID_VALUE;
      return Substitute(ulQueryID, sql, params, "MakeSQLStmt", ppszParam, pulParamLen, ppszStmt, pulStmtLen);
    }

    // Any other id: the catalogue text as it is, values left to bind.
    xDBG(GetDebugFlag(kDebugFlag), __FILE__, __LINE__, "query %lu as it stands\n",
         static_cast<unsigned long>(ulQueryID));
    return qzStrcat(ppszStmt, pulStmtLen, sql.c_str());
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t GenerateSQLFromFragments(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive,
                                       ULONG ulQueryID, const std::vector<std::string>& fragments,
                                       std::string* pStmt) {
  try {
    std::string sql;
    if (std::uint32_t rc = CatalogueQuery(ulQueryID, &sql); rc != 0) return rc;
    const std::vector<std::size_t> slots = Slots(sql);
    if (slots.size() != fragments.size() || fragments.empty()) {
      xERR(__FILE__, __LINE__, "Query %lu has %zu text slots for %zu fragments\n", static_cast<unsigned long>(ulQueryID),
           slots.size(), fragments.size());
      LogCode(QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::string cond;
    if (ulQueryID == 1143 || ulQueryID == 1546) {
      if (std::uint32_t rc = FolderCondition(pConn, pszMemberID, ulIsArchive, ulQueryID, &cond); rc != 0) return rc;
    }
    std::string stmt;
    std::string neutral;
    std::size_t at = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      stmt.append(sql, at, slots[k] - at);
      neutral.append(sql, at, slots[k] - at);
      // The folder condition stands directly in front of the last fragment.
      if (k + 1 == slots.size()) stmt += cond;
      stmt += fragments[k];
      neutral += "0";
      at = slots[k] + 2;
    }
    stmt.append(sql, at, std::string::npos);
    neutral.append(sql, at, std::string::npos);
    // A value inside a fragment's literal must not become a value marker of
    // the adapter, which would take a bind value or fail the statement.
    if (CountValueMarkers(stmt.c_str()) != CountValueMarkers(neutral.c_str())) {
      xERR(__FILE__, __LINE__, "A search value forms a value marker of the adapter\n");
      LogCode(QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    *pStmt = std::move(stmt);
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_EXCEPTION);
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}
