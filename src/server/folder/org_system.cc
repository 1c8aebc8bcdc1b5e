// System users (55888) and the deletion check of a member.
//
// A system user is a member row of type 'S' in the root department without
// a manager. A new one gets its member id here and needs full authority on
// the organisation's folder 103; changing or deleting one needs its lock
// (check-out type 'A', node the member id). CheckDeleteMember tries the
// deletion in a transaction that is always rolled back.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"

using namespace qzfolder;

// Works on a record set of exactly one row. After the session check and the open, the row's status
// picks the path: an added row gets its id and fixed columns, a row of another status needs the
// lock. Both paths meet again at the password step and go on to one write. The checks run before
// the transaction begins, so their early returns have nothing to undo.
std::uint32_t CQZSFolder::UpdateSystemUser(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                           const char* pszServerID, const char* pszRSFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CheckUserLogInfo() failed. (%lu)\n", static_cast<unsigned long>(rc));
      return rc;
    }
    ULONG count = 0;
    std::unique_ptr<CDRecordSet> rs;
    rc = OpenRecordSet(pszRSFile, &rs, &count);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet() failed. (%lu)\n", static_cast<unsigned long>(rc));
      return rc;
    }
    // Both the count given back by the open and the set's own count must be 1. A null or empty set
    // ends here too, so the code below uses rs without a further test.
    if (!rs || count != 1 || rs->GetRecordCount() != 1) {
      xERR(__FILE__, __LINE__, "UpdateSystemUser() accepts only 1 record count.\n");
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) {
      xERR(__FILE__, __LINE__, "rdbConnection.OpenSession() failed. (%lu)\n", static_cast<unsigned long>(rc));
      return rc;
    }
    if ((rc = rs->MoveFirstUsingSkipFlag(0)) != 0) return rc;
    // The status belongs to the current row, so the move above has to come first.
    const QgEditModeEnum status = rs->GetCurrentStatus();
    if (status == qgEditAdd) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "New system user found.\n");
      // Only an administrator of the organisation adds one.
      if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, 103, AUTHID_FULL_ACCESS, 0)) != 0) return rc;
      ULONG id = 0;
      if ((rc = GetNewID(db.get(), pszServerID, "MemberID", 1, &id, fDebug)) != 0) {
        xERR(__FILE__, __LINE__, "GetNewID() failed. (%lu)\n", static_cast<unsigned long>(rc));
        return rc;
      }
      char memberID[kIdWidth];
      // Ten digits with leading zeros: an id of 57 becomes "0000000057".
      std::snprintf(memberID, sizeof memberID, "%010lu", id);
      // These columns are written whatever the row carried, so the sender of a new row chooses
      // neither its id nor its type, department or manager.
      if ((rc = PutColumnText(*rs, "memberid", memberID)) != 0 || (rc = PutColumnText(*rs, "type", "S")) != 0 ||
          (rc = PutColumnText(*rs, "deptid", kRootID)) != 0 || (rc = PutColumnText(*rs, "managerid", kNullID)) != 0) {
        return rc;
      }
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "New system user ID [%s]\n", memberID);
    } else {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "Modified or deleted system user found.\n");
      // Any status other than qgEditAdd comes this way. The lock is looked up by the row's own
      // memberid, so it has to be on the very member that is written.
      const std::string id = Col(*rs, "memberid");
      char holder[kIdWidth] = "";
      if ((rc = GetCheckedOutUserIDByNodeID(db.get(), pszServerID, 'A', id.c_str(), holder)) != 0) return rc;
      // The comparison is exact, case included.
      if (std::strcmp(holder, pszUserID) != 0) {
        xERR(__FILE__, __LINE__, "You are not checked this node out.\n");
        return QZ_NOT_CHECKOUT_USER;
      }
    }
    // A password is stored as the login's hash, never as sent.
    if (status == qgEditAdd || status == qgEditUpdate) {
      CDField* pw = rs->GetFields()->GetItem("passwd");
      // Hashing needs the column to exist, to be changed and to hold a value. An unchanged value
      // is left as it stands, because it is not a newly sent password.
      if (pw != nullptr && pw->IsDirty() && !Col(*rs, "passwd").empty()) {
        std::string stored;
        if ((rc = QZHashPassword(Col(*rs, "passwd").c_str(), &stored)) != 0) return rc;
        if ((rc = pw->PutValue(stored.c_str(), 1)) != 0) return rc;
      }
    }
    if ((rc = db.Begin()) != 0) return rc;
    rs->PutRefActiveConnection(db.get());
    unsigned long n = 0;
    // On failure rc keeps the code of the batch write; the result of the rollback is not looked
    // at.
    if ((rc = rs->UpdateBatch(qgAffectAll, "member", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "UpdateBatch() failed. (%lu)\n", static_cast<unsigned long>(rc));
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "UpdateBatch() succeeded.\n");
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// The trial runs the real DeleteMember, so its result is the answer: 0 means the deletion would go
// through, another code says why it would not.
std::uint32_t CQZSFolder::CheckDeleteMember(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                            const char* /*pszServerID*/, const char* pszMemberID) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = db.Begin()) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The organisation update passes 'U' or 'D' here; this check has just an id and passes '?'
    // instead.
    rc = DeleteMember(db.get(), pszMemberID, '?');
    if (rc != 0) xERR(__FILE__, __LINE__, "DeleteMember() = %d\n", static_cast<int>(rc));
    // Nothing of the trial stays.
    db.Rollback();
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55888 --------------------------------------------------------------------------------

std::uint32_t svrSAUpdateSystemUser(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  // Both buffers live outside the two lambdas: the first fills them while the request is read, the
  // second hands them to the method. The server id used is the request's szSvrID, not the
  // pszServerID argument.
  char svr[kIdWidth] = "";
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSAUpdateSystemUser", "NRSAUpdateSystemUser",
      [&](CFldrRequest& r) {
        ULONG files = 0;
        // The order of the items is the order in which they are read from the request. The file
        // count goes to the log alone; one file is received after it.
        std::uint32_t rc = r.Items({TextItem("szSvrID", svr), NumItem("ulFileCount", &files)});
        if (rc == 0 && r.Debug() != 0) xDBG(1, __FILE__, __LINE__, "ulFileCount -> %lu\n", files);
        if (rc == 0) rc = r.RecvTmp('C', file);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.UpdateSystemUser(r.szSessionKey, r.szUserID, r.ClientIP(), svr, file);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
