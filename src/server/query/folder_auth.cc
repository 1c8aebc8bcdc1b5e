/*
 * Works out which authority bits a member holds on each folder and checks them against what an
 * operation requires. A check goes from CheckUserAuth through GetUserAuth and GetAuthByFolder to
 * GetAuthByUser, which takes the member's stored list while it is current. Otherwise
 * GetUserAuthFromDB rebuilds the parent lists, runs two queries and has GetDistinctFolderAuth
 * merge them into one entry per folder, and the result is stored before it is handed out. The
 * lists travel as VyMalloc arrays that the receiver frees with VyFree. GetMultipleUserAuth stands
 * apart: it looks requested folders up in a list the caller already has and writes the answer as
 * XML.
 */
#include "server/query/folder_auth.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/folder_list.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

// The index is the bit number, as PrintAuth looks names up by bit. The order must follow the
// AUTHID_ bits, and the size must match the 28 in its loop.
const char* const g_szAuthNames[28] = {
    "AUTHID_FOLDER_VIEW",           "AUTHID_FOLDER_CONTENTS_VIEW",  "AUTHID_FOLDER_MEMBER_MANAGE",
    "AUTHID_FOLDER_MODIFY",         "AUTHID_FOLDER_SUBFOLDER_CREATE", "AUTHID_FOLDER_SUBFOLDER_DELETE",
    "AUTHID_FOLDER_SUBFOLDER_MODIFY", "AUTHID_FOLDER_PROJECT_MANAGE", "AUTHID_ITEM_VIEW",
    "AUTHID_ITEM_CREATE",           "AUTHID_ITEM_DELETE",           "AUTHID_ITEM_MODIFY",
    "AUTHID_ITEM_INITIATE",         "AUTHID_ITEM_CHANGE_STATE",     "AUTHID_ITEM_RECREATE",
    "AUTHID_ITEM_COMPLETE",         "AUTHID_ITEM_FORWARD",          "AUTHID_ITEM_UPDATE_COMMENT",
    "AUTHID_ITEM_UPDATE_ATTACH",    "AUTHID_ITEM_INITIATED_PROCESS", "AUTHID_ITEM_MONITORING",
    "AUTHID_ITEM_PARTIAL_COMPLETE", "AUTHID_VIEW_VISTRELS",         "AUTHID_VIEW_TABULAR",
    "AUTHID_VIEW_REPORTS",          "AUTHID_ITEM_PROCESS_MODIFY",   "AUTHID_ITEM_VIEW_DEFINITION",
    "AUTHID_ITEM_PUBLISH"};

namespace {

using qzq::QUERY_GET_ALL_FOLDER_MANAGER_AUTH_BY_USERID;
using qzq::QUERY_GET_MY_ACCESS_FOLDERS;
constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";
// A manager row counts only when it holds all three bits together; one or two of them give
// nothing.
constexpr ULONG kManagerBits =
    AUTHID_FOLDER_SUBFOLDER_CREATE | AUTHID_FOLDER_SUBFOLDER_DELETE | AUTHID_FOLDER_SUBFOLDER_MODIFY;

void LogCode(std::uint32_t rc) { xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc)); }

// The comparison stops at the width of SvrID, so it does not read past the array even where a
// terminator is absent.
bool SameFolder(const VY_FOLDERAUTH& a, const char* svr, ULONG fldr) {
  return a.ulFolderID == fldr && std::strncmp(a.SvrID, svr, sizeof a.SvrID) == 0;
}

// Reads (svrid, fldrid, auth) of the current row.
bool ReadAuthRow(CDRecordSet* rs, VY_FOLDERAUTH* row) {
  // HandOut copies whole rows as bytes, so the padding and the tail of SvrID are given a defined
  // value first.
  std::memset(row, 0, sizeof *row);
  // Trailing blanks are cut so that a padded "SVR1   " and a plain "SVR1" make the same key;
  // otherwise one folder could end up with two entries.
  std::string svr = qzquery::FieldText(rs, "svrid");
  while (!svr.empty() && svr.back() == ' ') svr.pop_back();
  std::snprintf(row->SvrID, sizeof row->SvrID, "%.10s", svr.c_str());
  ULONG id = 0, auth = 0;
  // A row whose folder id or authority cannot be read makes the caller give up the whole merge,
  // not just this row.
  if (!qzquery::FieldULong(rs, "fldrid", &id) || !qzquery::FieldULong(rs, "auth", &auth)) return false;
  row->ulFolderID = static_cast<std::uint32_t>(id);
  row->ulAuth = static_cast<std::uint32_t>(auth);
  return true;
}

// Hands a vector out as a VyMalloc array (null for none).
std::uint32_t HandOut(const std::vector<VY_FOLDERAUTH>& v, ULONG* pulCount, LPVY_FOLDERAUTH* ppAuth) {
  // The outputs are not touched here, so the caller must already have set them to 0 and null.
  if (v.empty()) return 0;
  ULONG size = static_cast<ULONG>(v.size() * sizeof(VY_FOLDERAUTH));
  auto* out = static_cast<LPVY_FOLDERAUTH>(VyMalloc(size));
  if (out == nullptr) {
    LogCode(QZ_INSUFFICIENT_MEMORY);
    xERR(__FILE__, __LINE__, "(%lu) memory allocation err. (%d)\n", static_cast<unsigned long>(size),
         QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(out, v.data(), size);
  *pulCount = static_cast<ULONG>(v.size());
  *ppAuth = out;
  return 0;
}

// Pairs a bit number (not a mask) with the code returned when that bit is missing.
struct Refusal {
  int bit;
  std::uint32_t code;
};

// CheckUserAuth takes the first row that matches, so the ascending order decides which refusal is
// reported: with bits 1 and 11 missing, the code of bit 1 is returned. Bits 7 and 20 to 27 have no
// row and fall back to QZ_UNAUTHORIZED_ACCESS.
constexpr Refusal kRefusals[] = {
    {0, QZ_UNAUTHORIZED_FOLDER_VIEW},           {1, QZ_UNAUTHORIZED_FOLDER_CONTENTS_VIEW},
    {2, QZ_UNAUTHORIZED_FOLDER_MEMBER_MANAGE},  {3, QZ_UNAUTHORIZED_FOLDER_MODIFY},
    {4, QZ_UNAUTHORIZED_FOLDER_SUBFOLDER_CREATE}, {5, QZ_UNAUTHORIZED_FOLDER_SUBFOLDER_DELETE},
    {6, QZ_UNAUTHORIZED_FOLDER_SUBFOLDER_MODIFY}, {8, QZ_UNAUTHORIZED_ITEM_VIEW},
    {9, QZ_UNAUTHORIZED_ITEM_CREATE},           {10, QZ_UNAUTHORIZED_ITEM_DELETE},
    {11, QZ_UNAUTHORIZED_ITEM_MODIFY},          {12, QZ_UNAUTHORIZED_ITEM_INITIATE},
    {13, QZ_UNAUTHORIZED_ITEM_CHANGE_STATE},    {14, QZ_UNAUTHORIZED_ITEM_RECREATE},
    {15, QZ_UNAUTHORIZED_ITEM_COMPLETE},        {16, QZ_UNAUTHORIZED_ITEM_FORWARD},
    {17, QZ_UNAUTHORIZED_ITEM_UPDATE_COMMENT},  {18, QZ_UNAUTHORIZED_ITEM_UPDATE_ATTACH},
    {19, QZ_UNAUTHORIZED_ITEM_INITIATED_PROCESS}};

}  // namespace

// Bits above 27 have no name and are neither printed nor counted. A debug level of 0 returns
// before any work.
void PrintAuth(ULONG ulAuth, int nDebug) {
  if (nDebug == 0) return;
  int on = 0;
  for (int bit = 0; bit < 28; ++bit) {
    ULONG value = 1UL << bit;
    if (ulAuth & value) {
      xDBG(nDebug, __FILE__, __LINE__, "    bit-%-2d is ON 0x%08X %s\n", bit, static_cast<unsigned>(value),
           g_szAuthNames[bit]);
      ++on;
    }
  }
  xDBG(nDebug, __FILE__, __LINE__, "    %d authority bits enabled.\n", on);
}

// Access rows add their bits to a folder's entry, while manager rows can add nothing but
// AUTHID_FOLDER_VIEW. Either record set may be null. The outputs are filled by the last step, so
// after a failure they are still 0 and null.
std::uint32_t GetDistinctFolderAuth(int nDebug, CDRecordSet* pAccessRS, CDRecordSet* pManagerRS, ULONG* pulCount,
                                    LPVY_FOLDERAUTH* ppAuth) {
  *pulCount = 0;
  *ppAuth = nullptr;
  try {
    // The entries in the order their folders first come, each found again
    // through its key (server id, folder id), not by a walk of the list.
    std::vector<VY_FOLDERAUTH> out;
    // Holds positions in out rather than pointers, since a growing vector may move its elements.
    std::unordered_map<std::string, std::size_t> byKey;
    // Each row adds at most one entry, so the two row counts together are room enough.
    const std::size_t expected = (pAccessRS != nullptr ? pAccessRS->GetRecordCount() : 0) +
                                 (pManagerRS != nullptr ? pManagerRS->GetRecordCount() : 0);
    out.reserve(expected);
    byKey.reserve(expected);
    std::string k;
    // Returns the shared buffer k, valid until the next call; emplace makes its own copy. The zero
    // byte ends the server id, which cannot contain one, so the raw id bytes after it never blend
    // with the text.
    auto keyOf = [&](const VY_FOLDERAUTH& row) -> const std::string& {
      k.assign(row.SvrID, strnlen(row.SvrID, sizeof row.SvrID));
      k += '\0';
      k.append(reinterpret_cast<const char*>(&row.ulFolderID), sizeof row.ulFolderID);
      return k;
    };
    // The pointer leads into out and must not be kept across a call of add.
    auto find = [&](const VY_FOLDERAUTH& row) -> VY_FOLDERAUTH* {
      const auto it = byKey.find(keyOf(row));
      return it != byKey.end() ? &out[it->second] : nullptr;
    };
    auto add = [&](const VY_FOLDERAUTH& row) {
      // The position is taken before push_back, while out.size() is still the index the new row
      // will get.
      byKey.emplace(keyOf(row), out.size());
      out.push_back(row);
    };
    if (pAccessRS != nullptr && pAccessRS->GetRecordCount() > 0) {
      for (pAccessRS->MoveFirst(); !pAccessRS->GetEOF(); pAccessRS->MoveNext()) {
        VY_FOLDERAUTH row;
        if (!ReadAuthRow(pAccessRS, &row)) return QZ_INVALID_VALUE;
        if (VY_FOLDERAUTH* e = find(row)) {
          // A folder reached through a grant without the limited-view bit is
          // not limited: bit 19 stays only when both hold it.
          ULONG limited = e->ulAuth & row.ulAuth & AUTHID_ITEM_INITIATED_PROCESS;
          // With bit 19 as 0x80000, an entry of 0x80001 merged with a row of 0x2 gives 0x3,
          // because only one side is limited. Merged with 0x80002 it gives 0x80003.
          e->ulAuth = ((e->ulAuth | row.ulAuth) & ~AUTHID_ITEM_INITIATED_PROCESS) | limited;
        } else {
          // The first row of a folder is taken as it is, bit 19 included; a later row can still
          // clear that bit.
          add(row);
        }
        xDBG(nDebug, __FILE__, __LINE__, "[%s] %lu auth = 0x%08X\n", row.SvrID,
             static_cast<unsigned long>(row.ulFolderID), static_cast<unsigned>(row.ulAuth));
      }
    }
    if (pManagerRS != nullptr && pManagerRS->GetRecordCount() > 0) {
      for (pManagerRS->MoveFirst(); !pManagerRS->GetEOF(); pManagerRS->MoveNext()) {
        VY_FOLDERAUTH row;
        if (!ReadAuthRow(pManagerRS, &row)) return QZ_INVALID_VALUE;
        bool manages = (row.ulAuth & kManagerBits) == kManagerBits;
        VY_FOLDERAUTH* e = find(row);
        if (e == nullptr) {
          // The row's own bits are replaced, not kept: a folder known only from this set is
          // visible at most. One that fails the test is still listed, with authority 0, and a
          // later manager row for it can raise it to view.
          row.ulAuth = manages ? AUTHID_FOLDER_VIEW : 0;
          add(row);
        } else if (manages) {
          e->ulAuth |= AUTHID_FOLDER_VIEW;
        }
      }
    }
    return HandOut(out, pulCount, ppAuth);
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    // Nothing is thrown out to the caller; a failed allocation in the containers, for example,
    // ends up as this code.
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}

// The order matters: both parent lists are rebuilt first, and the queries run only after that has
// succeeded.
std::uint32_t GetUserAuthFromDB(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                ULONG* pulCount, LPVY_FOLDERAUTH* ppAuth) {
  *pulCount = 0;
  *ppAuth = nullptr;
  try {
    // The caller's connection, or a session of its own for this call.
    CDSessionScope db(pConn);
    if (std::uint32_t rc = db.Open(); rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() err. (%d)\n", rc);
      return rc;
    }
    // From here on the scope's connection is used, which may be one it opened itself, and no
    // longer the caller's argument.
    pConn = db.get();

    // The parent lists are rebuilt in a transaction of their own, or in the
    // caller's when one is open.
    std::uint32_t rc = db.Begin();
    // An open transaction is no failure here; the rebuild then simply becomes part of it.
    if (rc != 0 && rc != QZ_DB_TRANSACTION_ALREADY_OPEN) {
      xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", rc);
      return rc;
    }
    // The folder list is rebuilt only if the member list succeeded, and rc keeps the first failure
    // for the check below.
    rc = MakeParentMemberList(pConn, pszMemberID, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "MakeParentMemberList() = %d\n", rc);
    } else if ((rc = MakeAllParentFolderList(pConn, 0)) != 0) {
      xERR(__FILE__, __LINE__, "MakeAllParentFolderList() = %d\n", rc);
    }
    // A failed commit puts its code in rc as well, so the next line ends the call before either
    // query runs.
    if (rc == 0 && db.InTransaction()) rc = db.Commit();
    if (rc != 0) return rc;  // the scope rolls its transaction back

    // These own the record sets and release them on every return. The merge copies the rows it
    // needs, so its result does not depend on them.
    std::unique_ptr<CDRecordSet> access, manager;
    rc = RunCatalogueQuery(pConn, QUERY_GET_MY_ACCESS_FOLDERS,
                           {pszMemberID, pszMemberID, pszMemberID, pszMemberID, pszMemberID}, &access);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", rc);
      return rc;
    }
    rc = RunCatalogueQuery(pConn, QUERY_GET_ALL_FOLDER_MANAGER_AUTH_BY_USERID,
                           {pszServerID, pszMemberID, pszMemberID, pszMemberID, pszMemberID}, &manager);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERY_GET_ALL_FOLDER_MANAGER_AUTH_BY_USERID) err. (%d)\n", rc);
      return rc;
    }
    return GetDistinctFolderAuth(GetDebugFlag(kDebugFlag), access.get(), manager.get(), pulCount, ppAuth);
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}

// On success the caller owns the array in *ppAuth, whichever way it was obtained. A member without
// folders gets count 0 and null when the list comes from the database.
std::uint32_t GetAuthByUser(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG* pulCount,
                            LPVY_FOLDERAUTH* ppAuth) {
  *pulCount = 0;
  *ppAuth = nullptr;
  try {
    // With a current stored list the database is not asked and pConn stays unused in this
    // function.
    if (IsUserAuthCurrent(pszServerID, pszMemberID)) {
      std::uint32_t rc = ReadUserAuth(pszServerID, pszMemberID, pulCount, ppAuth);
      if (rc != 0) xERR(__FILE__, __LINE__, "ReadUserAuth() = %d\n", rc);
      return rc;
    }
    // The result stays in locals until it has been stored, so the caller never receives an array
    // from a call that failed.
    ULONG count = 0;
    LPVY_FOLDERAUTH array = nullptr;
    std::uint32_t rc = GetUserAuthFromDB(pConn, pszServerID, pszMemberID, &count, &array);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetUserAuthFromDB() = %d\n", rc);
      return rc;
    }
    rc = WriteUserAuth(pszServerID, pszMemberID, count, array);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "WriteUserAuth() = %d\n", rc);
      // Failing to store the list fails the whole call. The caller's pointer is still null at this
      // point, so the array has to be freed here.
      VyFree(array);
      return rc;
    }
    *pulCount = count;
    *ppAuth = array;
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}

// A folder that is not in the member's list is no error: the call returns 0 with *pulAuth at 0,
// meaning no authority. A null folder server id matches nothing and ends the same way.
std::uint32_t GetAuthByFolder(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                              const char* pszFolderServerID, ULONG ulFolderID, ULONG* pulAuth) {
  *pulAuth = 0;
  try {
    ULONG count = 0;
    LPVY_FOLDERAUTH array = nullptr;
    std::uint32_t rc = GetAuthByUser(pConn, pszServerID, pszMemberID, &count, &array);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetAuthByUser() = %d\n", rc);
      return rc;
    }
    for (ULONG i = 0; i < count; ++i) {
      if (pszFolderServerID != nullptr && SameFolder(array[i], pszFolderServerID, ulFolderID)) {
        *pulAuth = array[i].ulAuth;
        // The merge leaves one entry per folder, so the first match is the complete answer.
        break;
      }
    }
    VyFree(array);
    int dbg = GetDebugFlag(kDebugFlag);
    if (dbg) {
      PrintAuth(*pulAuth, dbg);
      xDBG(dbg, __FILE__, __LINE__, "My Auth = %lu(0x%08X)\n", static_cast<unsigned long>(*pulAuth),
           static_cast<unsigned>(*pulAuth));
    }
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}

// Takes the folder to be on the member's own server; for a folder of another server
// GetAuthByFolder has to be called with that server's id.
std::uint32_t GetUserAuth(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG ulFolderID,
                          ULONG* pulAuth) {
  return GetAuthByFolder(pConn, pszServerID, pszMemberID, pszServerID, ulFolderID, pulAuth);
}

// Returns 0 when every required bit is held, the lookup's code when the authority cannot be
// determined, and otherwise a code chosen from the missing bits.
std::uint32_t CheckUserAuth(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                            ULONG ulFolderID, ULONG ulRequired, ULONG ulSkipIfArchiveFolder) {
  ULONG held = 0;
  std::uint32_t rc = GetUserAuth(pConn, pszServerID, pszMemberID, ulFolderID, &held);
  if (rc != 0) return rc;
  // Required 0x900 (bits 8 and 11) against held 0x101 leaves 0x800, so only bit 11 is missing.
  // Extra bits the member holds do not matter.
  ULONG missing = ulRequired & ~held;
  if (missing == 0) return 0;
  // The name goes to %s in the log lines, where a null pointer would be undefined behaviour.
  const char* member = pszMemberID ? pszMemberID : "NULL";
  int dbg = GetDebugFlag(kDebugFlag);
  if (dbg) {
    xDBG(dbg, __FILE__, __LINE__, "Auth      = 0x%08X (%lu) // Required Permissions for folder %d\n",
         static_cast<unsigned>(ulRequired), static_cast<unsigned long>(ulRequired), static_cast<int>(ulFolderID));
    PrintAuth(ulRequired, dbg);
    xDBG(dbg, __FILE__, __LINE__, "TotalAuth = 0x%08X (%lu) // Allowed Permissions to user %s\n",
         static_cast<unsigned>(held), static_cast<unsigned long>(held), member);
    PrintAuth(held, dbg);
    xDBG(dbg, __FILE__, __LINE__, "ErrorAuth = 0x%08X (%lu) // Missing Permissions\n",
         static_cast<unsigned>(missing), static_cast<unsigned long>(missing));
    PrintAuth(missing, dbg);
    xDBG(dbg, __FILE__, __LINE__, "CheckUserAuth ulSkipIfArchiveFolder is %s\n",
         ulSkipIfArchiveFolder == 1 ? "TRUE" : "FALSE");
  }
  rc = QZ_UNAUTHORIZED_ACCESS;
  // Applies only when the missing bits are exactly this mask. A member who holds even one of its
  // bits gets the code of a single missing bit instead.
  if (missing == AUTHID_FULL_ACCESS) {
    rc = QZ_UNAUTHORIZED_FULL_ACCESS;
  } else {
    for (const Refusal& r : kRefusals) {
      if (missing & (1UL << r.bit)) {
        rc = r.code;
        break;
      }
    }
  }
  if (rc == QZ_UNAUTHORIZED_ITEM_MODIFY && ulSkipIfArchiveFolder == 1) {
    xDBG(dbg, __FILE__, __LINE__, "Skip checking AUTHID_ITEM_MODIFY permission in folder[%d]\n",
         static_cast<int>(ulFolderID));
    rc = 0;
  } else {
    xERR(__FILE__, __LINE__, "User [%s] %d = %s in folder [%d]\n", member, rc, QZErrorName(rc),
         static_cast<int>(ulFolderID));
    if (rc == QZ_UNAUTHORIZED_ITEM_INITIATE) {
      xERR(__FILE__, __LINE__,
           "User '%s' (auth=0x%08X) does not have enough authority bit 0x%08X (AUTHID_ITEM_INITIATE) to access "
           "folder %d (Required authorities = 0x%08X).\n",
           member, static_cast<unsigned>(held), static_cast<unsigned>(AUTHID_ITEM_INITIATE),
           static_cast<int>(ulFolderID), static_cast<unsigned>(ulRequired));
      // The select is text for whoever reads the log; it is not executed here.
      xERR(__FILE__, __LINE__,
           "Folders of definition type with the same grants: select a.svrid, a.fldrid, a.name from fldrlist a, "
           "fldrmemberlist b where a.type = 'D' and a.svrid = b.svrid and a.fldrid = b.fldrid and b.auth = %lu\n",
           static_cast<unsigned long>(held));
      xERR(__FILE__, __LINE__,
           "Give the folder the \"User\" authority in the administration tool to let the member initiate "
           "processes.\n");
    }
  }
  xERR(__FILE__, __LINE__, "Auth      = 0x%08X (%lu) // Required Permissions for folder %d\n",
       static_cast<unsigned>(ulRequired), static_cast<unsigned long>(ulRequired), static_cast<int>(ulFolderID));
  xERR(__FILE__, __LINE__, "TotalAuth = 0x%08X (%lu) // Allowed Permissions to user %s\n",
       static_cast<unsigned>(held), static_cast<unsigned long>(held), member);
  xERR(__FILE__, __LINE__, "ErrorAuth = 0x%08X (%lu) // Missing Permissions\n", static_cast<unsigned>(missing),
       static_cast<unsigned long>(missing));
  return rc;
}

// A null path is reported like a file that cannot be opened. With a count of 0 pAuth is not read,
// and the file holds the record set with an empty body.
std::uint32_t WriteUserAuthXMLFile(const VY_FOLDERAUTH* pAuth, ULONG ulCount, const char* pszPath) {
  FILE* f = pszPath ? std::fopen(pszPath, "w") : nullptr;
  if (f == nullptr) {
    LogCode(QZ_CANNOT_OPEN_FILE);
    return QZ_CANNOT_OPEN_FILE;
  }
  std::fputs("<?xml version='1.0' encoding='utf-8'?>\n", f);
  std::fputs("<QZRECORDSET NAME=\"QZAuthorities\" RECORD=\"QZAUTHORITY\">\n", f);
  std::fputs("<QZRECBODY>\n", f);
  for (ULONG i = 0; i < ulCount; ++i) {
    char svr[11];
    // The precision stops reading after ten characters, so an id without a terminator is handled
    // too; ten and the terminator fill svr.
    std::snprintf(svr, sizeof svr, "%.10s", pAuth[i].SvrID);
    std::fprintf(f, "<QZAUTHORITY><SERVERID>%s</SERVERID><FOLDERID>%lu</FOLDERID><AUTHORITY>%lu</AUTHORITY></QZAUTHORITY>",
                 svr, static_cast<unsigned long>(pAuth[i].ulFolderID), static_cast<unsigned long>(pAuth[i].ulAuth));
  }
  std::fputs("</QZRECBODY>\n", f);
  std::fputs("</QZRECORDSET>\n", f);
  bool ok = std::ferror(f) == 0;
  // fclose stands first in the condition so that the file is closed even after a write error. Its
  // result counts because buffered data may only be written, and fail, at this point.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    LogCode(QZ_CANNOT_WRITE_FILE);
    return QZ_CANNOT_WRITE_FILE;
  }
  return 0;
}

// The file lists one entry per request, in request order. A folder requested twice appears twice
// with the same authority, and one that is not in pFolders appears with authority 0.
std::uint32_t GetMultipleUserAuth(const VY_MIXED_ID* pRequested, ULONG ulRequested, const _folderlist* pFolders,
                                  ULONG ulFolders, const char* pszXMLFile) {
  ULONG size = ulRequested * static_cast<ULONG>(sizeof(VY_FOLDERAUTH));
  auto* entries = ulRequested ? static_cast<LPVY_FOLDERAUTH>(VyMalloc(size)) : nullptr;
  if (entries == nullptr) {
    LogCode(QZ_INSUFFICIENT_MEMORY);
    xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<unsigned long>(size),
         QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The requested folders by server id and folder id; one walk of the list
  // from the top gives each the authority of the first folder of its key.
  // A request names a few folders of a large tree: the requested keys are
  // indexed, not the tree, and no key is copied.
  struct Key {
    // A view into the caller's array, so pRequested must stay unchanged while the index is in use.
    std::string_view svr;
    std::uint32_t id;
    bool operator==(const Key& o) const { return id == o.id && svr == o.svr; }
  };
  struct KeyHash {
    // The multiplication spreads small folder ids over the whole word before they are mixed with
    // the hash of the server id.
    std::size_t operator()(const Key& k) const { return std::hash<std::string_view>()(k.svr) ^ (std::size_t(k.id) * 0x9E3779B97F4A7C15ull); }
  };
  struct Asked {
    ULONG first;  // the first entry of the key; later ones follow by next[]
    // A flag of its own is needed because an authority of 0 is a valid answer and cannot serve as
    // "not found yet".
    bool found;
  };
  constexpr ULONG kNone = ~ULONG{0};
  // Chains the requests that share a key by their index; kNone ends a chain.
  std::vector<ULONG> next(ulRequested, kNone);
  // Only the slot of a chain's first entry is used. It makes appending a duplicate a single step,
  // without walking the chain.
  std::vector<ULONG> last(ulRequested, kNone);
  std::unordered_map<Key, Asked, KeyHash> asked;
  asked.reserve(ulRequested);
  for (ULONG i = 0; i < ulRequested; ++i) {
    std::snprintf(entries[i].SvrID, sizeof entries[i].SvrID, "%.10s", pRequested[i].szID);
    entries[i].ulFolderID = pRequested[i].ulID;
    entries[i].ulAuth = 0;
    const Key k{std::string_view(pRequested[i].szID, strnlen(pRequested[i].szID, 10)), pRequested[i].ulID};
    const auto [it, added] = asked.try_emplace(k, Asked{i, false});
    if (!added) {
      // Appended behind the key's last entry (kept in last[] of its first).
      const ULONG head = it->second.first;
      // For requests 0, 3 and 5 with one key, request 3 sets next[0] and last[0] to 3, then
      // request 5 sets next[3] and last[0] to 5, giving the chain 0, 3, 5.
      next[last[head] == kNone ? head : last[head]] = i;
      last[head] = i;
    }
  }
  for (ULONG j = 0; j < ulFolders; ++j) {
    const Key k{std::string_view(pFolders[j].szServerID, strnlen(pFolders[j].szServerID, sizeof pFolders[j].szServerID)),
                pFolders[j].ulFolderID};
    const auto it = asked.find(k);
    // Folders nobody asked for are passed over, and so are repeats of a key already answered: the
    // first one in the list wins.
    if (it == asked.end() || it->second.found) continue;
    it->second.found = true;
    for (ULONG i = it->second.first; i != kNone; i = next[i]) entries[i].ulAuth = pFolders[j].ulAuth;
  }
  std::uint32_t rc = WriteUserAuthXMLFile(entries, ulRequested, pszXMLFile);
  // The code is kept in rc so that the entries are freed whether or not the file was written.
  VyFree(entries);
  return rc;
}
