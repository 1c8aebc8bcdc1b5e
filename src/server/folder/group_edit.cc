// Groups of the organisation one type at a time: user groups ('G'), role
// groups ('R') and authority groups ('A') are added with their participants
// (55250), changed under the administrator's check-out locks (55251) and
// deleted (55252); authority groups are also added and changed with their
// folder grants (55808, 55810), which renews the folder version after the
// commit. Each command needs full authority on the type's authority folder
// (113, 104, 105) and keeps group names unique within the type.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/group_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

using namespace grp;

// Each command has two layers. A svr function hands ServeCommand one lambda that reads the numbers
// and files of the request and one that calls the matching CQZSFolder method and turns its code
// into a reply. The methods check the session and the authority, load the files into RowSets, and
// begin a transaction in which names are checked and rows written. The edit state of a row
// (updated, deleted and so on) decides which checks and deletes apply to it. Return codes are
// passed upwards, with 0 for success, and exceptions derived from std::exception end in
// UnhandledException().
constexpr ULONG kAuthGroupFolder = 113;
// ModifyAuthGroup compares the fldrid of deleted grants with this id; a match runs two further
// delete queries for the group.
constexpr ULONG kProjectAuthFolder = 130;

bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

// The type reaches the commands as a number holding a character code, so 65, 71 and 82 pass. 'H'
// is left out although GetAuthFolderIDByMemberType maps it, so the commands that take a type turn
// it away.
bool EditableType(ULONG t) { return t == 'A' || t == 'G' || t == 'R'; }

// Logs and hands back the code in one step, so a command can return it directly. The commands call
// it before they check the session or open a connection, so there is nothing to undo.
std::uint32_t Unsupported(ULONG t) {
  xERR(__FILE__, __LINE__, "Type(%c) is unsupported. (%d)\n", TypeChar(t), QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

// Ids travel as zero-padded text: 42 becomes "0000000042". The padding matters because ids are
// also compared as strings, for instance against the check-out list in IsCheckedOutStatus.
std::string TenDigits(ULONG id) {
  char buf[kIdWidth];
  std::snprintf(buf, sizeof buf, "%010lu", id);
  return buf;
}

// Writes the id into the named column of every row.
std::uint32_t PutAll(CDRecordSet* pRS, const char* col, const std::string& id) {
  // A row that lacks the column is passed over and does not fail the call. Where the column
  // exists, the value from the client's file is overwritten, which is how participants and grants
  // get an id that was drawn only after the file was sent.
  return ForRows(pRS, [&](QgEditModeEnum) -> std::uint32_t { return HasCol(*pRS, col) ? Put(*pRS, col, id) : 0; });
}

// Prepares the group row and tests its name in one call: the new id and type 'A' are put into the
// row first, then the name is checked under that id. Call it inside a transaction, because the
// check takes the name lock. szMemberID must hold kIdWidth bytes, and it is already filled when
// the name turns out to be missing or duplicated, so a filled buffer is no sign of success.
std::uint32_t CheckDuplicateAuthGroupName(CDConnection* pConn, CDRecordSet* pRSGroup, ULONG ulNewID, char* szMemberID) {
  const std::string id = TenDigits(ulNewID);
  // Put, HasCol and Col work on the current row, so the set has to stand on the group's row before
  // any of them is used.
  pRSGroup->MoveFirstUsingSkipFlag(0);
  std::uint32_t rc = Put(*pRSGroup, "memberid", id);
  if (rc == 0) rc = PutGroupType(*pRSGroup, 'A');
  if (rc != 0) return rc;
  CopyField(szMemberID, kIdWidth, id.c_str());
  if (!HasCol(*pRSGroup, "name")) {
    xERR(__FILE__, __LINE__, "Name no data. (%d)\n", QZ_ERROR_NO_DATA);
    return QZ_ERROR_NO_DATA;
  }
  return CheckDuplicateGroupName(pConn, 'A', id.c_str(), Col(*pRSGroup, "name").c_str());
}

// 0 when the id names a stored group of the type; 1210 for no member,
// 1225 for a member of another type.
std::uint32_t CheckGroupOfType(CDConnection* pConn, const std::string& id, char letter) {
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MEMBER_WITH_MANAGER, {id.c_str()}, &rs);
  if (rc != 0) return rc;
  // The pointer is tested before it is used. An empty result and a failed move to the first row
  // are treated alike: there is no such group.
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0) {
    xERR(__FILE__, __LINE__, "Group(%s) does not exist. (%d)\n", id.c_str(), QZ_NO_SUCH_ENTRY);
    return QZ_NO_SUCH_ENTRY;
  }
  // The whole stored value is compared with a one-letter string, so for letter 'G' a stored "R" or
  // an empty type is refused.
  if (Col(*rs, "type") != std::string(1, letter)) {
    xERR(__FILE__, __LINE__, "Member(%s) is not a group of type %c. (%d)\n", id.c_str(), letter, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

}  // namespace

// Gives the folder on which a command must hold full authority for the type. The 113 for 'A' has
// to stay equal to kAuthGroupFolder, which the authority group commands use directly. An unknown
// type gives 0, logged only when the debug switch is on, so callers should rule out bad types
// beforehand, as the commands here do with EditableType.
ULONG GetAuthFolderIDByMemberType(ULONG ulType) {
  switch (ulType) {
    case 'A':
      return 113;
    case 'G':
      return 104;
    case 'R':
      return 105;
    case 'H':
      return 127;
    default:
      if (Dbg()) xDBG(1, __FILE__, __LINE__, "Invalid Check-out Type (%lu)\n", ulType);
      return 0;
  }
}

// Used for additions and renames alike. The id of the group goes into the query next to the name:
// an addition passes the id just drawn, a change the id of the stored row. Begin the transaction
// before calling, since the lock and the count belong with the write that follows.
std::uint32_t CheckDuplicateGroupName(CDConnection* pConn, ULONG ulType, const char* pszGroupID, const char* pszName) {
  const std::string type(1, TypeChar(ulType));
  // The lock comes before the count. Counting first would let two commands with the same new name
  // both find none and both go on to write. The scope includes the type letter, as names need to
  // be unique only within a type.
  std::uint32_t rc = LockNameScope(pConn, NameRule::kGroupName, type);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(pConn, qzq::QUERY_CHECK_DUPLICATE_GROUP_NAME, {type.c_str(), pszGroupID, pszName}, &rs, true);
  if (rc != 0) return rc;
  // The count is read from the current row, so the result must be known to hold exactly one row
  // first.
  if ((rc = ExactlyOneRow(rs.get())) != 0) return rc;
  // A cnt of "0" lets the name pass; "1" or more ends in the duplicate error.
  if (std::strtoul(Col(*rs, "cnt").c_str(), nullptr, 10) > 0) {
    xERR(__FILE__, __LINE__, "Group Name is duplicated. (%d)\n", QZ_ERROR_DUPLICATED_GROUP_NAME);
    return QZ_ERROR_DUPLICATED_GROUP_NAME;
  }
  return 0;
}

// Compares the rows to be changed with the nodes the user holds. An empty list refuses at once,
// even if neither set has an updated or deleted row.
std::uint32_t IsCheckedOutStatus(CDRecordSet* pCheckOut, CDRecordSet* pRSGroup, CDRecordSet* pRSPrtcp) {
  // A list that could not be read lets nothing pass.
  if (pCheckOut == nullptr || pCheckOut->GetRecordCount() == 0) return QZ_NOT_CHECKOUT_USER;
  // The list is read once into a set, so each row needs only a lookup and the check-out cursor is
  // not walked again for every row.
  std::set<std::string> held;
  for (std::uint32_t m = pCheckOut->MoveFirst(); m == 0 && !pCheckOut->GetEOF(); m = pCheckOut->MoveNext()) {
    held.insert(Col(*pCheckOut, "nodeid"));
  }
  auto test = [&](CDRecordSet* rs, const char* col) {
    return ForRows(rs, [&](QgEditModeEnum st) -> std::uint32_t {
      // Only updated and deleted rows need a lock; rows in other states pass here.
      if (st != qgEditUpdate && st != qgEditDelete) return 0;
      // With "0000000042" held, an updated row for that id passes and one for "0000000043" gives
      // QZ_NOT_CHECKOUT_USER.
      return held.count(Col(*rs, col)) != 0 ? 0u : static_cast<std::uint32_t>(QZ_NOT_CHECKOUT_USER);
    });
  };
  std::uint32_t rc = test(pRSGroup, "memberid");
  // Participants are looked up by the id of their group, not by their own, so the lock on a group
  // covers its participant rows too.
  if (rc == 0) rc = test(pRSPrtcp, "usrgrpid");
  return rc;
}

}  // namespace qzfolder

using namespace qzfolder;

// pszServerID serves both the authority check and the drawing of the new id. pszGroupID may be
// null; otherwise it needs kIdWidth bytes. It is emptied on entry and filled only after the
// commit, so a non-empty value means the group is stored.
std::uint32_t CQZSFolder::AddGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                   ULONG ulType, char* pszGroupRSFile, char* pszPrtcpRSFile, char* pszGroupID) {
  if (pszGroupID != nullptr) pszGroupID[0] = '\0';
  try {
    if (!EditableType(ulType)) return Unsupported(ulType);
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CDConnection* conn = db.get();
    if ((rc = CheckUserAuth(conn, pszServerID, pszUserID, GetAuthFolderIDByMemberType(ulType), AUTHID_FULL_ACCESS,
                            0)) != 0) {
      return rc;
    }
    RowSet group, prtcps;
    if ((rc = group.Open(pszGroupRSFile)) != 0) return rc;
    // One id is drawn for the call and put into the group row and all participant rows, so the
    // file must describe exactly one group.
    if (group.count != 1) {
      xERR(__FILE__, __LINE__, "RecordCount is not 1 (%d)\n", QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if ((rc = prtcps.Open(pszPrtcpRSFile)) != 0) return rc;
    group.rs->MoveFirstUsingSkipFlag(0);
    // The type from the command replaces whatever the row carried. Authority was checked for
    // ulType, so the stored type has to be the same one.
    if ((rc = PutGroupType(*group.rs, TypeChar(ulType))) != 0) return rc;
    ULONG newID = 0;
    // The id is drawn before Begin, outside the transaction that writes the group.
    if ((rc = GetNewID(conn, pszServerID, "MemberID", 1, &newID, fDebug)) != 0) return rc;
    const std::string id = TenDigits(newID);
    group.rs->MoveFirstUsingSkipFlag(0);
    if ((rc = grp::Put(*group.rs, "memberid", id)) != 0) return rc;
    if (!HasCol(*group.rs, "name")) {
      xERR(__FILE__, __LINE__, "Name no data. (%d)\n", QZ_ERROR_NO_DATA);
      return QZ_ERROR_NO_DATA;
    }
    // Checked inside the transaction that writes, under the name lock.
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = CheckDuplicateGroupName(conn, ulType, id.c_str(), Col(*group.rs, "name").c_str())) != 0) return rc;
    if ((rc = PutAll(prtcps.get(), "usrgrpid", id)) != 0) return rc;
    // The group is written before its participants, whose rows refer to it by the new id. A
    // failure in either write rolls back both.
    rc = grp::Write(conn, group.get(), "member");
    if (rc == 0 && prtcps.Rows()) rc = grp::Write(conn, prtcps.get(), "usrgrpprtcp");
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    if (pszGroupID != nullptr) CopyField(pszGroupID, kIdWidth, id.c_str());
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Works with the id of this server, from MyServerID, for the authority check and the check-out
// query. Group rows and participant rows are each optional, so participants can change without a
// group row.
std::uint32_t CQZSFolder::ModifyGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulType,
                                      char* pszGroupRSFile, char* pszPrtcpRSFile) {
  try {
    if (!EditableType(ulType)) return Unsupported(ulType);
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CDConnection* conn = db.get();
    char svr[kIdWidth] = "";
    if ((rc = MyServerID(svr, "GetMyServerInfo Error.(%d)\n")) != 0) return rc;
    if ((rc = CheckUserAuth(conn, svr, pszUserID, GetAuthFolderIDByMemberType(ulType), AUTHID_FULL_ACCESS, 0)) != 0) {
      return rc;
    }
    RowSet group, prtcps;
    if ((rc = group.Open(pszGroupRSFile)) != 0 || (rc = prtcps.Open(pszPrtcpRSFile)) != 0) return rc;
    const std::string type(1, TypeChar(ulType));
    std::unique_ptr<CDRecordSet> mine;
    // The list is narrowed by server, type letter and user, so a lock held by someone else or on
    // another type does not count.
    rc = RunCatalogueQuery(conn, qzq::QUERY_GET_CHECKOUT_NODEID_BY_USERID, {svr, type.c_str(), pszUserID}, &mine, true);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "pConn->Execute() failed.\n");
      return rc;
    }
    // This stands before the test for rows below, so a user without any check-out gets the error
    // even when both sets are empty.
    if ((rc = IsCheckedOutStatus(mine.get(), group.get(), prtcps.get())) != 0) {
      xERR(__FILE__, __LINE__, "Not checked out node.\n");
      return rc;
    }
    // With nothing to write the command succeeds without opening a transaction.
    if (!group.Rows() && !prtcps.Rows()) return 0;
    // Checked inside the transaction that writes, under the name lock.
    if ((rc = db.Begin()) != 0) return rc;
    rc = grp::ForRows(group.get(), [&](QgEditModeEnum) -> std::uint32_t {
      // Only a row whose name was changed is checked, so edits to other columns neither take the
      // name lock nor run the count.
      if (!HasCol(*group.rs, "name") || !grp::Dirty(*group.rs, "name")) return 0;
      return CheckDuplicateGroupName(conn, ulType, Col(*group.rs, "memberid").c_str(), Col(*group.rs, "name").c_str());
    });
    if (rc != 0) return rc;
    if (group.Rows()) rc = grp::Write(conn, group.get(), "member");
    if (rc == 0 && prtcps.Rows()) rc = grp::Write(conn, prtcps.get(), "usrgrpprtcp");
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Deletes the marked groups as one unit: if a later row fails its check or its delete, the
// rollback also takes back the groups deleted before it.
std::uint32_t CQZSFolder::DeleteGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulType,
                                      char* pszRSFile) {
  try {
    if (!EditableType(ulType)) return Unsupported(ulType);
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    char svr[kIdWidth] = "";
    if ((rc = MyServerID(svr, "GetMyServerInfo Error.(%d)\n")) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CDConnection* conn = db.get();
    if ((rc = CheckUserAuth(conn, svr, pszUserID, GetAuthFolderIDByMemberType(ulType), AUTHID_FULL_ACCESS, 0)) != 0) {
      return rc;
    }
    RowSet group;
    if ((rc = group.Open(pszRSFile)) != 0) return rc;
    // A file without rows is a success with nothing done, unlike a file with rows of which none is
    // marked, which is an error further down.
    if (!group.Rows()) return 0;
    if ((rc = db.Begin()) != 0) return rc;
    // The narrowing loses nothing, as EditableType has let only 'A', 'G' and 'R' through.
    const char letter = static_cast<char>(ulType);
    ULONG deleted = 0;
    rc = grp::ForRows(group.get(), [&](QgEditModeEnum st) -> std::uint32_t {
      if (st != qgEditDelete) return 0;
      const std::string id = Col(*group.rs, "memberid");
      // Only a stored group of the command's type is deleted: the
      // authority checked is that of the type's folder.
      if (std::uint32_t r = CheckGroupOfType(conn, id, letter); r != 0) return r;
      // The type check comes first, so DeleteMember is reached only for an id already found in the
      // catalogue under this letter.
      if (std::uint32_t r = DeleteMember(conn, id.c_str(), letter); r != 0) return r;
      ++deleted;
      // The row has been dealt with by DeleteMember, so its edit status is cleaned before the set
      // is handed to the write below.
      return group.rs->CleanCurrentStatus();
    });
    if (rc == 0 && deleted == 0) {
      // Rows, but none marked deleted: nothing would be done.
      xERR(__FILE__, __LINE__, "No group row is marked deleted. (%d)\n", QZ_ERROR_NO_DATA);
      rc = QZ_ERROR_NO_DATA;
    }
    if (rc == 0) rc = grp::Write(conn, group.get(), "member");
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// The type is fixed to 'A', so the request carries none. The new id ties three sets together: the
// group, its participants and its folder grants. They are written in one transaction, and
// pszGroupID follows the same rule as in AddGroup.
std::uint32_t CQZSFolder::AddAuthGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                       char* pszGroupRSFile, char* pszPrtcpRSFile, char* pszFolderMemberRSFile,
                                       char* pszGroupID) {
  if (pszGroupID != nullptr) pszGroupID[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    RowSet group, prtcps, grants;
    if ((rc = group.Open(pszGroupRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet(szGroupRSFile) err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    if (group.count != 1) {
      xERR(__FILE__, __LINE__, "RecordCount is not 1 (%d)\n", QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if ((rc = prtcps.Open(pszPrtcpRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet(PrtcpRSFile) err. (%d)\n", static_cast<int>(rc));
    }
    if ((rc = grants.Open(pszFolderMemberRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet(FolderMemberRSFile) err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CDConnection* conn = db.get();
    if ((rc = CheckUserAuth(conn, pszServerID, pszUserID, kAuthGroupFolder, AUTHID_FULL_ACCESS, 0)) != 0) return rc;
    ULONG newID = 0;
    if ((rc = GetNewID(conn, pszServerID, "MemberID", 1, &newID, fDebug)) != 0) return rc;
    char id[kIdWidth] = "";
    // Checked inside the transaction that writes, under the name lock.
    if ((rc = db.Begin()) != 0) return rc;
    // This call also fills the local id buffer, which the next step copies into the other sets, so
    // the two cannot change places.
    if ((rc = CheckDuplicateAuthGroupName(conn, group.get(), newID, id)) != 0) return rc;
    // The same id goes by two column names: usrgrpid in the participants and memberid in the
    // grants.
    if ((rc = PutAll(prtcps.get(), "usrgrpid", id)) != 0 || (rc = PutAll(grants.get(), "memberid", id)) != 0) return rc;
    rc = grp::Write(conn, group.get(), "member");
    if (rc == 0 && prtcps.Rows()) rc = grp::Write(conn, prtcps.get(), "usrgrpprtcp");
    if (rc == 0 && grants.Rows()) rc = grp::Write(conn, grants.get(), "fldrmemberlist");
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    if (pszGroupID != nullptr) CopyField(pszGroupID, kIdWidth, id);
    // Reached only after a successful commit, so a failed or rolled back addition does not renew
    // the version.
    SetFolderVersion();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Changes one authority group with its participants and grants. Removing the grant on folder 130
// also runs two delete queries for the group, in the same transaction as the other writes, so all
// of it is kept or dropped together.
std::uint32_t CQZSFolder::ModifyAuthGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                          char* pszGroupRSFile, char* pszPrtcpRSFile, char* pszFolderMemberRSFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    char svr[kIdWidth] = "";
    if ((rc = MyServerID(svr, "GetMyServerInfo Error.(%d)\n")) != 0) return rc;
    RowSet group, prtcps, grants;
    if ((rc = group.Open(pszGroupRSFile)) != 0 || (rc = prtcps.Open(pszPrtcpRSFile)) != 0 ||
        (rc = grants.Open(pszFolderMemberRSFile)) != 0) {
      return rc;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CDConnection* conn = db.get();
    if ((rc = CheckUserAuth(conn, svr, pszUserID, kAuthGroupFolder, AUTHID_FULL_ACCESS, 0)) != 0) return rc;
    // A group row is needed even when only participants or grants change, because its memberid
    // supplies the id used by the name check and the extra deletes.
    if (group.count != 1) {
      xERR(__FILE__, __LINE__, "Authority group is zero.\n");
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    group.rs->MoveFirstUsingSkipFlag(0);
    const std::string id = Col(*group.rs, "memberid");
    // Checked inside the transaction that writes, under the name lock.
    if ((rc = db.Begin()) != 0) return rc;
    // The order of the conditions matters: the column must exist before its change mark is read,
    // and only a changed name reaches the call that locks and counts.
    if (HasCol(*group.rs, "name") && grp::Dirty(*group.rs, "name") &&
        (rc = CheckDuplicateGroupName(conn, 'A', id.c_str(), Col(*group.rs, "name").c_str())) != 0) {
      return rc;
    }
    // No test for rows is needed here, unlike for the other two sets, since the count was checked
    // to be 1.
    rc = grp::Write(conn, group.get(), "member");
    if (rc == 0 && prtcps.Rows()) rc = grp::Write(conn, prtcps.get(), "usrgrpprtcp");
    if (rc == 0) {
      rc = grp::ForRows(grants.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        if (st != qgEditDelete) return 0;
        // The id is compared as a number, so padding plays no part: "0000000130" is read in base
        // 10 as 130 and matches.
        if (std::strtoul(Col(*grants.rs, "fldrid").c_str(), nullptr, 10) != kProjectAuthFolder) return 0;
        // The values are passed by position, which is why server and group id appear twice. No
        // result set is wanted, hence the null pointer.
        std::uint32_t r = RunCatalogueQuery(conn, qzq::DELETE_AUTHGRP_PROJECT_GRANTS, {svr, id.c_str(), svr, id.c_str()},
                                            nullptr);
        if (r == 0) {
          // Runs only if the first delete succeeded; a failure of either one is returned from the
          // row and leads to the rollback.
          r = RunCatalogueQuery(conn, qzq::DELETE_AUTHGRP_PROJECT_MANAGERS, {svr, id.c_str(), svr, id.c_str()}, nullptr);
        }
        return r;
      });
    }
    // The grant rows are written last, and only if the extra deletes went through.
    if (rc == 0 && grants.Rows()) rc = grp::Write(conn, grants.get(), "fldrmemberlist");
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    SetFolderVersion();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55250-55252, 55808, 55810 --------------------------------------------------------------

namespace {

// The reply of an addition: "S" and the new id.
std::uint32_t AnswerNewID(CFldrRequest& r, std::uint32_t rc, const char* pszGroupID, const char* szMethod) {
  // A failed addition sends no id; the code goes out through MethodFailed under the name of the
  // method that produced it.
  if (rc != 0) return r.MethodFailed(rc, szMethod);
  return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(pszGroupID); });
}

std::uint32_t AnswerPlain(CFldrRequest& r, std::uint32_t rc, const char* szMethod) {
  if (rc != 0) return r.MethodFailed(rc, szMethod);
  return r.Answer(0, "");
}

}  // namespace

// The numbers and paths live in this frame because both lambdas capture them by reference: the
// first fills them, the second passes them on to AddGroup.
std::uint32_t svrAddGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  ULONG type = 0, dummy = 0, prtcpFlag = 0;
  char groupFile[kPathWidth] = "", prtcpFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrAddGroup", "NRAddGroup",
      [&](CFldrRequest& r) {
        // The numbers are read before the files, since prtcpFlag tells whether a participant file
        // follows the group file.
        std::uint32_t rc = r.Items({NumItem("ulType", &type), NumItem("bDummyFlag", &dummy),
                                    NumItem("bPrtcpRSFile", &prtcpFlag)});
        if (rc == 0) rc = r.RecvTmp('O', groupFile);
        if (rc == 0 && prtcpFlag != 0) rc = r.RecvTmp('O', prtcpFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        char id[kIdWidth] = "";
        const std::uint32_t rc = f.AddGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), pszServerID,
                                            type, groupFile, prtcpFile, id);
        return AnswerNewID(r, rc, id, "CQZSFolder::AddGroup()");
      },
      "");
}

// Both files are optional here, each announced by its own flag, which allows a change to the group
// alone or to its participants alone. The server id passed in is not used, as ModifyGroup finds
// its own.
std::uint32_t svrModifyGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  ULONG type = 0, groupFlag = 0, prtcpFlag = 0;
  char groupFile[kPathWidth] = "", prtcpFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrModifyGroup", "NRModifyGroup",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({NumItem("ulType", &type), NumItem("bGroupRSFile", &groupFlag),
                                    NumItem("bPrtcpRSFile", &prtcpFlag)});
        if (rc == 0 && groupFlag != 0) rc = r.RecvTmp('O', groupFile);
        if (rc == 0 && prtcpFlag != 0) rc = r.RecvTmp('O', prtcpFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        return AnswerPlain(
            r, f.ModifyGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), type, groupFile, prtcpFile),
            "CQZSFolder::ModifyGroup()");
      },
      "");
}

std::uint32_t svrDeleteGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  ULONG type = 0, dummy = 0;
  char groupFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDeleteGroup", "NRDeleteGroup",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({NumItem("ulType", &type), NumItem("bDummyFlag", &dummy)});
        // The group file has no flag: a deletion always expects one, since its rows name the
        // groups.
        if (rc == 0) rc = r.RecvTmp('O', groupFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        return AnswerPlain(r, f.DeleteGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), type, groupFile),
                           "CQZSFolder::DeleteGroup()");
      },
      "");
}

namespace {

// The request of 55808 and 55810: the flags, then the files.
std::uint32_t ReadAuthGroupRequest(CFldrRequest& r, char* pszGroupFile, char* pszPrtcpFile, char* pszFolderFile) {
  // Shared by both commands so that they read the same layout. The files are taken in the order
  // group, participants, grants, and the first failure stops the reading. Each buffer must hold a
  // path of kPathWidth, as the callers provide.
  ULONG dummy = 0, prtcpFlag = 0, folderFlag = 0;
  std::uint32_t rc = r.Items({NumItem("bDummyFlag", &dummy), NumItem("bPrtcpRSFile", &prtcpFlag),
                              NumItem("bFolderMemberRSFile", &folderFlag)});
  if (rc == 0) rc = r.RecvTmp('O', pszGroupFile);
  if (rc == 0 && prtcpFlag != 0) rc = r.RecvTmp('O', pszPrtcpFile);
  if (rc == 0 && folderFlag != 0) rc = r.RecvTmp('O', pszFolderFile);
  return rc;
}

}  // namespace

std::uint32_t svrAddAuthGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char groupFile[kPathWidth] = "", prtcpFile[kPathWidth] = "", folderFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrAddAuthGroup", "NRAddAuthGroup",
      [&](CFldrRequest& r) { return ReadAuthGroupRequest(r, groupFile, prtcpFile, folderFile); },
      [&](CFldrRequest& r, CQZSFolder& f) {
        // Filled by AddAuthGroup once the group is committed, then sent back to the client by
        // AnswerNewID.
        char id[kIdWidth] = "";
        const std::uint32_t rc = f.AddAuthGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()),
                                                pszServerID, groupFile, prtcpFile, folderFile, id);
        return AnswerNewID(r, rc, id, "CQZSFolder::AddAuthGroup()");
      },
      "");
}

std::uint32_t svrModifyAuthGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char groupFile[kPathWidth] = "", prtcpFile[kPathWidth] = "", folderFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrModifyAuthGroup", "NRModifyAuthGroup",
      [&](CFldrRequest& r) { return ReadAuthGroupRequest(r, groupFile, prtcpFile, folderFile); },
      [&](CFldrRequest& r, CQZSFolder& f) {
        // Success is answered without an id, because the client already named the group in its
        // file.
        return AnswerPlain(r,
                           f.ModifyAuthGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), groupFile,
                                             prtcpFile, folderFile),
                           "CQZSFolder::ModifyAuthGroup()");
      },
      "");
}
