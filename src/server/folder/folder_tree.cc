// Tree and member routines: parents of members and folders, the descendant
// test, member names, signature owners, folder visibility and the deletion
// of a member. Every upward walk stops after kMaxWalkDepth steps or at an
// id met before: a broken parent link ends it with an error, never a loop.
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

// A missing column, a null value and a blank one all come back as an empty string; callers that
// must tell a missing column apart ask HasCol first. Trailing spaces, such as the padding of a
// fixed-width column, are dropped: "57   " gives "57".
std::string Col(CDRecordSet& rs, const char* szName) {
  CDFields* fields = rs.GetFields();
  CDField* f = fields != nullptr ? fields->GetItem(szName) : nullptr;
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  std::string s = v != nullptr ? v : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool HasCol(CDRecordSet& rs, const char* szName) {
  CDFields* fields = rs.GetFields();
  return fields != nullptr && fields->GetItem(szName) != nullptr;
}

std::string UTCNow() {
  char buf[kDateTimeTextSize] = "";
  GetGMTStringFromTime(buf, 0);
  return buf;
}

// Cuts the text to width - 1 characters and ends it with a zero byte: width 4 and "ABCDE" store
// "ABC". A null text is stored as an empty one.
void CopyField(char* pszField, std::size_t width, const char* pszText) {
  if (width == 0) return;
  std::snprintf(pszField, width, "%s", pszText != nullptr ? pszText : "");
}

bool IsTenDigits(const char* pszID) {
  // The length test keeps the loop inside the string. Leading zeros count as digits, so
  // "0000000011" passes and "11" does not.
  if (pszID == nullptr || std::strlen(pszID) != 10) return false;
  for (int i = 0; i < 10; ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 127 can have.
    if (!std::isdigit(static_cast<unsigned char>(pszID[i]))) return false;
  }
  return true;
}

// Having no parent is not an error: no row, or more than one, gives an empty id and the result 0,
// which IsDescendantOf takes as the end of the chain. When the query fails, pszParentID keeps its
// old content. The buffer must hold kIdWidth bytes.
std::uint32_t GetParentID(CDConnection* pConn, const char* pszID, char* pszParentID) {
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_PARENT_DEPTID, {pszID}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERY_GET_PARENT_DEPTID) = %d\n", static_cast<int>(rc));
    return rc;
  }
  pszParentID[0] = '\0';
  if (rs && rs->GetRecordCount() == 1 && rs->MoveFirst() == 0) {
    CopyField(pszParentID, kIdWidth, Col(*rs, "parentdeptid").c_str());
  } else if (GetDebugFlag(kDebugSwitch) != 0) {
    xDBG(1, __FILE__, __LINE__, "There is no parent of '%s'\n", pszID);
  }
  return 0;
}

// Climbs from pszCheckedOutID, one GetParentID query a step, until the parent is pszNodeID. The
// result 0 means yes, and a node counts as its own descendant. QZ_ERROR_FAILED stands both for
// "not below" and for a failed lookup; only the log tells them apart.
std::uint32_t IsDescendantOf(CDConnection* pConn, const char* pszCheckedOutID, const char* pszNodeID) {
  if (std::strcmp(pszCheckedOutID, pszNodeID) == 0) return 0;
  char current[kIdWidth] = "";
  CopyField(current, sizeof current, pszCheckedOutID);
  std::set<std::string> seen{current};
  // Steps 0 to 50 allow at most 51 lookups, even on a chain without a loop.
  for (int step = 0; step <= 50; ++step) {
    if (std::strcmp(current, kRootID) == 0 || std::strcmp(current, kNullID) == 0) return QZ_ERROR_FAILED;
    char parent[kIdWidth] = "";
    const std::uint32_t rc = GetParentID(pConn, current, parent);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetParentID('%s') = %d\n", current, static_cast<int>(rc));
      return QZ_ERROR_FAILED;
    }
    // Tested before the root check of the next round, so a climb that reaches the root still
    // succeeds when pszNodeID is kRootID.
    if (std::strcmp(parent, pszNodeID) == 0) return 0;
    if (parent[0] == '\0') return QZ_ERROR_FAILED;
    // seen starts with the first id, so a link back to the starting point is caught as well.
    if (!seen.insert(parent).second) {
      xERR(__FILE__, __LINE__, "parent link loops at '%s' = %d\n", parent, QZ_ERROR_FAILED);
      return QZ_ERROR_FAILED;
    }
    CopyField(current, sizeof current, parent);
  }
  return QZ_ERROR_FAILED;
}

std::uint32_t GetParentFolderID(CDConnection* pConn, const char* pszServerID, const char* pszID,
                                char* pszParentFolderID) {
  // Written first, so the caller finds "0" after each failure below, and also for the root folder,
  // which is answered without a query.
  std::snprintf(pszParentFolderID, kIdWidth, "0");
  if (std::strcmp(pszID, kRootID) == 0) return 0;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_PARENT_FOLDERID, {pszServerID, pszID}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERY_GET_PARENT_FOLDERID) = %d\n", static_cast<int>(rc));
    return rc;
  }
  // A missing record set counts as no row. Unlike in GetParentID, no row and several rows are
  // errors here, each with its own code.
  const ULONG n = rs ? rs->GetRecordCount() : 0;
  if (n == 0) {
    xERR(__FILE__, __LINE__, "No parent fldrid for '%s'\n", pszID);
    return QZ_ERROR_NO_PARENT_FOLDER;
  }
  if (n > 1) {
    xERR(__FILE__, __LINE__, "Too many parent deptid's for '%s' (%d)\n", pszID, QZ_DB_RESULT_TRUNCATED);
    return QZ_DB_RESULT_TRUNCATED;
  }
  rs->MoveFirst();
  // Going through a number drops leading zeros, so "0000000012" becomes "12", and turns an empty
  // column into "0".
  const unsigned long parent = std::strtoul(Col(*rs, "parentfldrid").c_str(), nullptr, 10);
  std::snprintf(pszParentFolderID, kIdWidth, "%lu", parent);
  return 0;
}

std::uint32_t GetNameByMemberID(CDConnection* pConn, const char* pszMemberID, char* pszName) {
  try {
    pszName[0] = '\0';
    std::unique_ptr<CDRecordSet> rs;
    const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MEMBER_NAME, {pszMemberID}, &rs);
    if (rc != 0) return rc;
    if (!rs) return QZ_INVALID_VALUE;
    // An unknown member gives 0 with an empty name, so callers have to look at pszName as well as
    // the result.
    if (rs->GetRecordCount() == 0) return 0;
    if (rs->MoveFirst() != 0 || !HasCol(*rs, "name")) return QZ_DB_INVALID_RECORD_COUNT;
    // The caller's buffer must hold 101 bytes: up to 100 characters and the zero byte.
    CopyField(pszName, 101, Col(*rs, "name").c_str());
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t GetSignUserIDBySignID(CDConnection* pConn, const char* pszServerID, ULONG ulSignID,
                                    char* pszSignUserID) {
  try {
    pszSignUserID[0] = '\0';
    char sign[16];
    std::snprintf(sign, sizeof sign, "%lu", ulSignID);
    std::unique_ptr<CDRecordSet> rs;
    const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_SIGN_OWNER, {pszServerID, sign}, &rs);
    if (rc != 0) return rc;
    if (!rs) return QZ_INVALID_VALUE;
    const ULONG n = rs->GetRecordCount();
    // No owner row is an error here, unlike an unknown member in GetNameByMemberID.
    if (n != 1) {
      xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu (%d)\n", n, QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if (rs->MoveFirst() != 0 || !HasCol(*rs, "memberid")) return QZ_DB_INVALID_RECORD_COUNT;
    CopyField(pszSignUserID, kIdWidth, Col(*rs, "memberid").c_str());
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Gives AUTHID_FOLDER_VIEW to every listed ancestor it reaches from a visible folder, so the path
// to that folder can be shown. With 1 <- 2 <- 3 and only 3 visible, the walk from 3 marks 2, then
// 1, and ends at parent 0; a folder 4 under 1 is not on the path and keeps its rights. The bit is
// added with an OR, so other rights stay.
void MakeFolderTree(FOLDERLIST* pFolders, ULONG ulCount) {
  struct timeval start {};
  gettimeofday(&start, nullptr);
  // A parent id names a folder of the child's own server: the list holds
  // the folders of every server of the database, and the same id on
  // another server is another folder, which the walk leaves as it was.
  // The entries by server, then by folder id.
  std::unordered_map<std::string, std::unordered_map<std::uint32_t, ULONG>> byServer;
  for (ULONG i = 0; i < ulCount; ++i) {
    // strnlen bounds the read to the field, so an id that fills it without a zero byte is still
    // read correctly. If an id occurs twice on one server, emplace keeps the first entry.
    const std::string svr(pFolders[i].szServerID, strnlen(pFolders[i].szServerID, sizeof pFolders[i].szServerID));
    byServer[svr].emplace(pFolders[i].ulFolderID, i);
  }
  // Folders whose path upwards is already visible, by server: a later walk
  // stops there, so every folder is climbed from at most once.
  std::unordered_map<std::string, std::unordered_set<std::uint32_t>> done;
  // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
  // list runs no round. A folder marked by an earlier walk may start one itself, but that ends at
  // once if its parent is already in climbed.
  for (ULONG i = ulCount; i-- > 0;) {
    if (pFolders[i].ulParentFolderID == 0 || (pFolders[i].ulAuth & AUTHID_FOLDER_VIEW) == 0) continue;
    const std::string svr(pFolders[i].szServerID, strnlen(pFolders[i].szServerID, sizeof pFolders[i].szServerID));
    const std::unordered_map<std::uint32_t, ULONG>& byID = byServer[svr];
    std::unordered_set<std::uint32_t>& climbed = done[svr];
    std::uint32_t parent = pFolders[i].ulParentFolderID;
    std::set<std::uint32_t> seen{pFolders[i].ulFolderID};
    // seen belongs to this walk alone. If 7 and 8 are each other's parent and 7 is visible, the
    // walk marks 8 and ends when it meets 7 again.
    for (int depth = 0; parent != 0 && depth < kMaxWalkDepth && seen.insert(parent).second; ++depth) {
      // Recorded before the lookup, so a parent id that is not in the list is also searched for
      // only once per server.
      if (!climbed.insert(parent).second) break;
      const auto it = byID.find(parent);
      if (it == byID.end()) break;
      pFolders[it->second].ulAuth |= AUTHID_FOLDER_VIEW;
      parent = pFolders[it->second].ulParentFolderID;
    }
  }
  PerformanceLine("MakeFolderTree()", start);
}

std::uint32_t DeleteMember(CDConnection* pConn, const char* pszMemberID, char Type) {
  try {
    if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
    if (pszMemberID == nullptr) {
      xERR(__FILE__, __LINE__, "MemberID is NULL = %d\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDCommand cmd;
    cmd.PutRefActiveConnection(pConn);
    cmd.PutCommandText("sp_delete_member");
    cmd.PutCommandType(qgCmdStoredProc);
    const char type[2] = {Type, '\0'};
    cmd.Parameters->Append(cmd.CreateParameter("i_memberid", qgChar, qgParamInput, 10, pszMemberID));
    cmd.Parameters->Append(cmd.CreateParameter("i_membertype", qgChar, qgParamInput, 1, type));
    ULONG affected = 0;
    const std::uint32_t rc = cmd.Execute(&affected, nullptr);
    // This text is logged for any failure of the procedure, whatever its cause. The selects are
    // not run here: they are written out with the member's id and type filled in, and a row
    // returned by one of them points to something that still refers to the member.
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_delete_member(%s)) = %d\n", pszMemberID, static_cast<int>(rc));
      xERR(__FILE__, __LINE__,
           "Failed to delete object [%s] due to dependent objects. Please make sure the following queries do not "
           "return anything.\n",
           pszMemberID);
      xERR(__FILE__, __LINE__, "  select '1' from checkout where memberid = '%s' and type = 'O'\n", pszMemberID);
      xERR(__FILE__, __LINE__,
           "  select '1' from member m where m.abssurrogater = '%s' and m.type = 'U' and m.isabsent = 'T'\n",
           pszMemberID);
      xERR(__FILE__, __LINE__, "  select '1' from procdef where checkoutusr = '%s'\n", pszMemberID);
      xERR(__FILE__, __LINE__, "  select '1' from procs where checkoutusr = '%s' and state in ('R','E','V','S','D','J')\n",
           pszMemberID);
      xERR(__FILE__, __LINE__, "  select '1' from prtcpdef p where p.usrgrphid = '%s'\n", pszMemberID);
      xERR(__FILE__, __LINE__, "  select '1' from prtcpdef where prtcp = '%s' and type = '%c'\n", pszMemberID, Type);
      xERR(__FILE__, __LINE__,
           "  select '1' from witem where prtcp = '%s' and prtcptype = '%c' and state in ('I', 'R', 'V', 'S', 'P', "
           "'Y')\n",
           pszMemberID, Type);
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

}  // namespace qzfolder
