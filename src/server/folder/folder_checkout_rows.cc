// Check-out rows (edit locks): take, take over, release and look up the
// lock of one node, and the kick-out notice to a member whose lock another
// member took. Every routine runs on the caller's connection inside its
// transaction.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/user_noty.h"

namespace qzfolder {

namespace {

bool Dbg() { return GetDebugFlag(kDebugSwitch) != 0; }

// Callers keep the result in a named local, because the queries receive its c_str() and the text
// must live until the call returns.
std::string TypeText(ULONG ulType) { return std::string(1, TypeChar(ulType)); }

// The scope of the calling thread, if any.
thread_local CKickOutNotices* t_pNotices = nullptr;

// The types the generic routines refuse: outside '2'..'Y', '6'..'@'.
bool OutsideGenericTypes(ULONG ulType) { return ulType < '2' || ulType > 'Y' || (ulType >= 54 && ulType <= 64); }

// Delivers one notice to one address. A failure is logged and goes no further: a lost notice must
// not turn a finished check-out into an error.
void SendNow(UWORD uwNotyType, const char* pszServerID, const LOGINIDIP& target, const char* pszMessage) {
  unsigned char bytes[VYNT_WORKFLOW_SIZE];
  MakeKickOutRecord(uwNotyType, pszServerID, target.szMemberID, pszMessage, bytes);
  VY_USERIP ip;
  std::memset(&ip, 0, sizeof ip);
  CopyField(ip.szUserIP, sizeof ip.szUserIP, target.szIP);
  const std::uint32_t rc = suSendNotyWithPort(1, 0, "60", kKickOutKind, 1, 1, &ip, VYNT_WORKFLOW_SIZE, bytes);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "suSendNotyWithPort(NT_FORCE_CHECKOUT_NOTIFY) = %d but, ignored\n", static_cast<int>(rc));
  }
}

}  // namespace

// Scopes can nest on a thread: the new one becomes current and remembers the one before. With B
// opened inside A, notices go to B until it ends, then to A again. This works only if they end in
// reverse order, as local objects do.
CKickOutNotices::CKickOutNotices() : m_pOuter(t_pNotices) { t_pNotices = this; }
// Restores the outer scope without sending. Notices still pending are discarded, not handed
// outwards, which is what a rolled-back command relies on.
CKickOutNotices::~CKickOutNotices() { t_pNotices = m_pOuter; }

void CKickOutNotices::SendAll() {
  std::vector<Notice> pending;
  // The list is emptied before the first send, so a second call does not send the same notices
  // again.
  pending.swap(m_pending);
  for (const Notice& n : pending) SendNow(n.uwType, n.szServerID, n.target, n.szMessage);
}

// Fills the notice structure and turns it into bytes. pBytes must have room for the record;
// SendNow provides VYNT_WORKFLOW_SIZE bytes.
void MakeKickOutRecord(UWORD uwNotyType, const char* pszServerID, const char* pszReceiverID, const char* pszMessage,
                       unsigned char* pBytes) {
  VYNT_WORKFLOW noty;
  // Zeroed first, so that fields not set below, such as the server name after a failed lookup, go
  // out empty and not as leftover stack contents.
  std::memset(&noty, 0, sizeof noty);
  noty.uwPersonType = kKickOutPersonType;
  noty.uwNotyType = uwNotyType;
  CopyField(noty.szCharSet, sizeof noty.szCharSet, GetEncodingType());
  CopyField(noty.szSvrID, sizeof noty.szSvrID, pszServerID);
  SERVERINFO info;
  std::memset(&info, 0, sizeof info);
  const std::uint32_t rc = GetServerInfoByID(pszServerID, &info);
  // An unknown server costs only the name: the error is logged and the record is still built with
  // the server id.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfoByID([%s]) err. (%d)\n", pszServerID != nullptr ? pszServerID : "",
         static_cast<int>(rc));
  } else {
    CopyField(noty.szSvrName, sizeof noty.szSvrName, info.szServerName);
  }
  CopyField(noty.szReceiverID, sizeof noty.szReceiverID, pszReceiverID);
  CopyField(noty.szUserNotyMsg, sizeof noty.szUserNotyMsg, pszMessage);
  csWorkflowNotyMakeString(VYNT_FLAG_WORKFLOW, &noty, pBytes);
}

// Each path returns 0, so callers need not test the result. pszUserID appears only in the debug
// line; what the receiver is shown is pszMessage.
std::uint32_t NotifyKickOut(UWORD uwNotyType, const char* pszServerID, const LOGINIDIP* pLoginUser,
                            const char* pszUserID, const char* pszMessage) {
  // Without an address there is nowhere to send to, so the notice is dropped silently.
  if (pLoginUser == nullptr || pLoginUser->szIP[0] == '\0') return 0;
  if (Dbg()) {
    xDBG(1, __FILE__, __LINE__, "NotifyKickOut(%u) to '%s' for '%s'\n", static_cast<unsigned>(uwNotyType),
         pLoginUser->szMemberID, pszUserID != nullptr ? pszUserID : "");
  }
  // Inside a CKickOutNotices scope the notice waits for SendAll. Without one it leaves at once, so
  // a caller with an open transaction needs a scope if the notice must not come before the commit.
  if (t_pNotices != nullptr) {
    // Everything is copied into the notice, because the caller's target and name buffers are
    // usually gone by the time SendAll runs.
    CKickOutNotices::Notice n{};
    n.uwType = uwNotyType;
    CopyField(n.szServerID, sizeof n.szServerID, pszServerID);
    n.target = *pLoginUser;
    CopyField(n.szMessage, sizeof n.szMessage, pszMessage);
    t_pNotices->Add(n);
    return 0;
  }
  SendNow(uwNotyType, pszServerID, *pLoginUser, pszMessage);
  return 0;
}

// Takes the lock by inserting the row, without looking first, so the database decides between two
// takers. QZ_DB_INTEGRITY_VIOLATION is the normal answer for "already held" and is handed back for
// the caller to act on.
std::uint32_t OtherCheckOutProc(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                                const char* pszNodeID) {
  char name[101] = "";
  // The name is stored beside the id for information; if it cannot be read, the lock is taken with
  // an empty name.
  if (GetNameByMemberID(pConn, pszUserID, name) != 0) name[0] = '\0';
  const std::string now = UTCNow();
  const std::string type = TypeText(ulType);
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_INSERT_MULTIPLE_CHECKOUT,
                                             {pszServerID, type.c_str(), pszUserID, name, now.c_str(), pszNodeID},
                                             nullptr);
  // Logged only as debug output, since a held node is an expected outcome here and not a database
  // fault.
  if (rc == QZ_DB_INTEGRITY_VIOLATION) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "errCode = QZ_DB_INTEGRITY_VIOLATION\n");
  } else if (rc != 0) {
    xERR(__FILE__, __LINE__, "QUERY_INSERT_MULTIPLE_CHECKOUT = %d\n", static_cast<int>(rc));
  }
  return rc;
}

// Takes the lock whoever holds it, and tells the previous holder unless that is the caller. The
// notice is only as late as the caller's scope makes it, so the transaction and the
// CKickOutNotices belong to the caller.
std::uint32_t OtherForceCheckOutProc(CDConnection* pConn, ULONG ulType, const char* pszServerID,
                                     const char* pszUserID, const char* pszObjectID) {
  char name[101] = "";
  if (GetNameByMemberID(pConn, pszUserID, name) != 0) name[0] = '\0';
  // 'C' and 'V' are refused here although GetCheckOutUser can look them up: their holders are read
  // by queries of their own, while this routine writes the generic rows. 'V' is taken over by
  // AppForceCheckOutProc.
  if (OutsideGenericTypes(ulType) || ulType == 'B' || ulType == 'C' || ulType == 'H' || ulType == 'O' ||
      ulType == 'V') {
    xERR(__FILE__, __LINE__, "Type %lu('%c') is invalid = %d\n", ulType, TypeChar(ulType), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // The notice kind follows the type: 'S' gives NT_KICKOUT_SYSTEMINI, while 'F' has no entry of
  // its own and gives NT_KICKOUT_OBJECT.
  const UWORD noty = ulType == 'Q'   ? NT_KICKOUT_Q
                     : ulType == 'S' ? NT_KICKOUT_SYSTEMINI
                     : ulType == 'Y' ? NT_KICKOUT_TERMINOLOGY
                                     : NT_KICKOUT_OBJECT;
  char holder[kIdWidth] = "";
  std::uint32_t rc = GetCheckOutUser(pConn, ulType, pszServerID, 0, 0, pszObjectID, holder);
  // A node without a lock row ends here with QZ_NULL_COUNT. The tree check-out calls this only
  // after its insert was refused, so a row is there to be found.
  if (rc != 0) return rc;
  LOGINIDIP previous{};
  const std::string now = UTCNow();
  const std::string type = TypeText(ulType);
  ULONG changed = 0;
  if (holder[0] != '\0') {
    CopyField(previous.szMemberID, sizeof previous.szMemberID, holder);
    GetLoginIDIP(1, &previous);
    rc = RunCatalogueQuery(pConn, qzq::QUERY_UPDATE_MULTIPLE_CHECKOUT,
                           {pszUserID, name, now.c_str(), pszServerID, type.c_str(), pszObjectID}, nullptr, false,
                           false, &changed);
    if (rc != 0) return rc;
  }
  // No row changed means that the lock disappeared between the lookup and the update; it is then
  // inserted as a new one.
  if (holder[0] == '\0' || changed == 0) {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_INSERT_MULTIPLE_CHECKOUT,
                           {pszServerID, type.c_str(), pszUserID, name, now.c_str(), pszObjectID}, nullptr);
    if (rc != 0) return rc;
  }
  // Someone who forces a lock they already hold only refreshes the row and gets no notice.
  if (holder[0] != '\0' && std::strcmp(holder, pszUserID) != 0) {
    NotifyKickOut(noty, pszServerID, &previous, pszUserID, name);
  }
  return 0;
}

// The same takeover for a row identified by server and the two numbers instead of a node id. It
// stores an empty name, and the notice therefore carries the user's id as its text.
std::uint32_t AppForceCheckOutProc(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                   ULONG ulProcID, ULONG ulMapID) {
  char holder[kIdWidth] = "";
  std::uint32_t rc = GetCheckOutUser(pConn, 'V', pszServerID, ulProcID, ulMapID, nullptr, holder);
  // Unlike the generic routine, QZ_NULL_COUNT is accepted: holder stays empty, the update is
  // skipped and the row is inserted.
  if (rc != 0 && rc != QZ_NULL_COUNT) return rc;
  LOGINIDIP previous{};
  if (holder[0] != '\0') {
    CopyField(previous.szMemberID, sizeof previous.szMemberID, holder);
    GetLoginIDIP(1, &previous);
  }
  const std::string now = UTCNow();
  char proc[16], map[16];
  std::snprintf(proc, sizeof proc, "%lu", ulProcID);
  std::snprintf(map, sizeof map, "%lu", ulMapID);
  ULONG changed = 0;
  if (holder[0] != '\0') {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_UPDATE_APPCHECKOUT, {pszUserID, "", now.c_str(), pszServerID, proc, map},
                           nullptr, false, false, &changed);
    if (rc != 0) return rc;
  }
  if (holder[0] == '\0' || changed == 0) {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_INSERT_APPCHECKOUT,
                           {pszServerID, proc, map, "O", pszUserID, "", now.c_str()}, nullptr);
    if (rc != 0) return rc;
  }
  if (holder[0] != '\0' && std::strcmp(holder, pszUserID) != 0) {
    NotifyKickOut(NT_KICKOUT_APPDATA, pszServerID, &previous, pszUserID, pszUserID);
  }
  return 0;
}

// Counts the entries with this id so that a lock is not put on something that does not exist. A
// count of 0 is a success here; judging it is left to the caller.
std::uint32_t GetCountOfFolder(CDConnection* pConn, ULONG ulCheckOutType, const char* pszServerID,
                               const char* pszNodeID, ULONG* pulCount) {
  *pulCount = 0;
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = 0;
  switch (ulCheckOutType) {
    case 'F':
      rc = RunCatalogueQuery(pConn, qzq::QUEYR_GET_COUNT_OF_FOLDER_BY_ID, {pszServerID, pszNodeID}, &rs);
      break;
    case 'G':
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_COUNT_OF_USERGROUP_BY_ID, {pszNodeID}, &rs);
      break;
    case 'H':
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_COUNT_OF_MEMBER_BY_TYPE_ID, {pszNodeID, "H"}, &rs);
      break;
    // The lock type and the member type differ for this case: 'O' is counted as "D", while 'H' and
    // 'R' keep their letter.
    case 'O':
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_COUNT_OF_MEMBER_BY_TYPE_ID, {pszNodeID, "D"}, &rs);
      break;
    case 'R':
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_COUNT_OF_MEMBER_BY_TYPE_ID, {pszNodeID, "R"}, &rs);
      break;
    default:
      xERR(__FILE__, __LINE__, "CheckOutType %lu('%c') does not support = %d\n", ulCheckOutType,
           TypeChar(ulCheckOutType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
  }
  if (rc != 0) return rc;
  // A count query has to yield a row even for 0, so a missing row is an error and not "none".
  if (!rs || rs->MoveFirst() != 0) return QZ_INVALID_VALUE;
  *pulCount = std::strtoul(Col(*rs, "cnt").c_str(), nullptr, 10);
  return 0;
}

// Takes the lock of an existing node, or refreshes it if the caller already holds it; it never
// takes it from another member. To force a lock, the caller has to delete the other member's row
// first, as CheckOutFolder does.
std::uint32_t MultipleCheckOutProc(CDConnection* pConn, ULONG ulCheckOutType, const char* pszServerID,
                                   const char* pszUserID, const char* pszNodeID) {
  ULONG count = 0;
  std::uint32_t rc = GetCountOfFolder(pConn, ulCheckOutType, pszServerID, pszNodeID, &count);
  if (rc != 0) return rc;
  if (count == 0) {
    xERR(__FILE__, __LINE__, "Cannot checkout because does not exist = %d\n", QZ_ERROR_CHECKOUT_NODE_NOT_EXIST);
    return QZ_ERROR_CHECKOUT_NODE_NOT_EXIST;
  }
  // The id must name exactly one entry; with two, it would be unclear what the lock protects.
  if (count > 1) {
    xERR(__FILE__, __LINE__, "# of folder is not 1, but %lu = %d\n", count, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  char name[101] = "";
  if (GetNameByMemberID(pConn, pszUserID, name) != 0) CopyField(name, sizeof name, "unknown");
  const std::string now = UTCNow();
  const std::string type = TypeText(ulCheckOutType);
  rc = RunCatalogueQuery(pConn, qzq::QUERY_INSERT_MULTIPLE_CHECKOUT,
                         {pszServerID, type.c_str(), pszUserID, name, now.c_str(), pszNodeID}, nullptr);
  // Success and other failures both leave here; only a row that already exists leads on to the
  // holder check.
  if (rc != QZ_DB_INTEGRITY_VIOLATION) return rc;
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "INSERT failed -> trying UPDATE ...\n");
  // The node is held: the row goes to the caller only when the caller holds
  // it already (its time refreshed); another member's lock stays.
  char holder[kIdWidth] = "";
  rc = GetCheckedOutUserIDByNodeID(pConn, pszServerID, ulCheckOutType, pszNodeID, holder);
  if (rc != 0) return rc;
  // If the row vanished after the failed insert, holder is still empty, differs from the user and
  // is answered as held, so the client can simply try again.
  if (std::strcmp(holder, pszUserID) != 0) {
    xERR(__FILE__, __LINE__, "Node '%s' is checked out by '%s' = %d\n", pszNodeID, holder, QZ_ERROR_ALREADY_CHECKOUT);
    return QZ_ERROR_ALREADY_CHECKOUT;
  }
  return RunCatalogueQuery(pConn, qzq::QUERY_UPDATE_MULTIPLE_CHECKOUT,
                           {pszUserID, name, now.c_str(), pszServerID, type.c_str(), pszNodeID}, nullptr);
}

// The user's id is part of the condition, so a member can remove only their own lock. The number
// of deleted rows is not asked for, so the caller cannot tell from here whether there was one.
std::uint32_t DeleteCheckOutNode(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulType,
                                 const char* pszNodeID) {
  const std::string type = TypeText(ulType);
  return RunCatalogueQuery(pConn, qzq::DELETE_MULTIPLE_CHECKOUT, {pszServerID, type.c_str(), pszNodeID, pszUserID},
                           nullptr);
}

std::uint32_t CheckInProc(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                          const char* pszNodeID) {
  char holder[kIdWidth] = "";
  std::uint32_t rc = GetCheckedOutUserIDByNodeID(pConn, pszServerID, ulType, pszNodeID, holder);
  if (rc != 0) return rc;
  // A different or missing holder is only noted in the debug log. The release goes on, because the
  // delete is bound to the user's id and leaves another member's row alone.
  if (std::strcmp(holder, pszUserID) != 0 && Dbg()) {
    xDBG(1, __FILE__, __LINE__, "Warning: database inconsistent\n");
    xDBG(1, __FILE__, __LINE__, "Warning: '%s' is a requested node for checking in by %s\n", pszNodeID, pszUserID);
    xDBG(1, __FILE__, __LINE__, "Warning: '%s' is a checked out node.\n", holder);
  }
  return DeleteCheckOutNode(pConn, pszServerID, pszUserID, ulType, pszNodeID);
}

// Reads the holder from the source that fits the type. 'C' uses ulParam1, 'V' uses both numbers,
// and the rest use the node id, which may therefore be null for 'V'. If there is no lock the
// result is QZ_NULL_COUNT and pszUserID is untouched, so callers clear it beforehand.
std::uint32_t GetCheckOutUser(CDConnection* pConn, ULONG ulType, const char* pszParam, ULONG ulParam1,
                              ULONG ulParam2, const char* pszCheckedOutNodeID, char* pszUserID) {
  try {
    if (OutsideGenericTypes(ulType) || ulType == 'B' || ulType == 'H' || ulType == 'O') {
      xERR(__FILE__, __LINE__, "Type %lu('%c') is invalid = %d\n", ulType, TypeChar(ulType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = 0;
    // The holder's column differs by query: "checkoutusr" for 'C', "prtcp" for 'V' and "memberid"
    // otherwise. It has to be changed together with the query.
    const char* column = "memberid";
    char p1[16], p2[16];
    std::snprintf(p1, sizeof p1, "%lu", ulParam1);
    std::snprintf(p2, sizeof p2, "%lu", ulParam2);
    if (ulType == 'C') {
      column = "checkoutusr";
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_USER_OF_PROC, {pszParam, p1}, &rs);
    } else if (ulType == 'V') {
      column = "prtcp";
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_USER_OF_APP, {pszParam, p1, p2}, &rs);
    } else {
      const std::string type = TypeText(ulType);
      rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_USER_BY_NODEID,
                             {pszParam, type.c_str(), pszCheckedOutNodeID}, &rs);
    }
    if (rc != 0) return rc;
    if (!rs) return QZ_INVALID_HANDLE;
    if (rs->GetRecordCount() == 0) {
      if (Dbg()) xDBG(1, __FILE__, __LINE__, "No DB record was found. Cannot get checkout user = %d\n", QZ_NULL_COUNT);
      return QZ_NULL_COUNT;
    }
    // The column is tested before it is read, so a result of another shape gives an error code and
    // not a wrong holder.
    if (rs->MoveFirst() != 0 || !HasCol(*rs, column)) return QZ_DB_INVALID_RECORD_COUNT;
    CopyField(pszUserID, kIdWidth, Col(*rs, column).c_str());
    return 0;
  } catch (const std::exception&) {
    // Standard exceptions end here and become a return code, like the other failures of this
    // routine.
    return UnhandledException();
  }
}

// Differs from GetCheckOutUser when the node is free: the result is 0 and pszUserID keeps its
// contents. Callers must pass an empty buffer and read "still empty" as "not held".
std::uint32_t GetCheckedOutUserIDByNodeID(CDConnection* pConn, const char* pszServerID, ULONG ulType,
                                          const char* pszNodeID, char* pszUserID) {
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  if (pszUserID == nullptr) return QZ_INVALID_VALUE;
  const std::string type = TypeText(ulType);
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_MEMBERID_BY_NODEID, {pszServerID, type.c_str(), pszNodeID}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  if (rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) CopyField(pszUserID, kIdWidth, Col(*rs, "memberid").c_str());
  return 0;
}

// The reverse lookup, which works only where a member holds a single node of the type: none gives
// QZ_NOT_CHECKOUT_USER, and two or more give QZ_DB_RESULT_TRUNCATED instead of an arbitrary pick.
std::uint32_t GetCheckedOutNodeIDByUserID(CDConnection* pConn, const char* pszServerID, ULONG ulType,
                                          const char* pszUserID, char* pszCheckedOutNodeID) {
  const std::string type = TypeText(ulType);
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_GET_CHECKOUT_NODEID_BY_USERID, {pszServerID, type.c_str(), pszUserID}, &rs);
  if (rc != 0) return rc;
  const ULONG n = rs ? rs->GetRecordCount() : 0;
  if (n == 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "# of records is 0 = %d\n", QZ_NOT_CHECKOUT_USER);
    return QZ_NOT_CHECKOUT_USER;
  }
  if (n > 1) {
    xERR(__FILE__, __LINE__, "Internal error, 'CHECKOUT' table consistency failed.\n");
    return QZ_DB_RESULT_TRUNCATED;
  }
  rs->MoveFirst();
  CopyField(pszCheckedOutNodeID, kIdWidth, Col(*rs, "nodeid").c_str());
  return 0;
}

// Searches a lock list that is already in memory, without a database call. The first match wins;
// if there is none, szCOUserID is not written and QZ_ERROR_FAILED is returned.
std::uint32_t GetCheckOutUserIDByNodeID(ULONG ulNumTmpCOList, const VY_CHECKOUT* pTmpCOList, const char* szKeyNodeID,
                                        char* szCOUserID) {
  for (ULONG i = 0; i < ulNumTmpCOList; ++i) {
    if (std::strcmp(pTmpCOList[i].NodeID, szKeyNodeID) == 0) {
      CopyField(szCOUserID, kIdWidth, pTmpCOList[i].MemberID);
      return 0;
    }
  }
  return QZ_ERROR_FAILED;
}

// Makes check-outs of one server and type take turns. Call it right after Begin and before reading
// any lock row; if it fails, the caller has to give up, because its conflict check would no longer
// be protected.
std::uint32_t LockCheckOutType(CDConnection* pConn, const char* pszServerID, ULONG ulType) {
  const std::string type = TypeText(ulType);
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_LOCK_CHECKOUT_TYPE, {pszServerID, type.c_str()}, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "QUERY_LOCK_CHECKOUT_TYPE = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace qzfolder
