// Delivery of the engine object's queued workflow notifications to logged-in
// users, after the request's transaction has committed.
//
// The queued notifications are addressed like the work items they report:
// to a user ('U'), a department ('D') or a user group or role ('G', 'R').
// They are expanded to one entry per (process, activity, work item, user),
// an absent user's entry going to the absence surrogate, and each entry is
// sent to the client address of the user's first login session. Users
// without a session get nothing: the notification is a hint to a running
// client, not a stored message.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_log.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_noty.h"

namespace {

constexpr const char* kFn = "SendWorkflowNotify()";
constexpr std::size_t kMembersPerQuery = 10;
constexpr std::size_t kMemberIDLen = 10;

// A member id as stored in a fixed-width column: trailing blanks aside, at
// most 10 characters.
std::string MemberKey(const char* text, std::size_t max) {
  std::string s(text, strnlen(text, max < kMemberIDLen ? max : kMemberIDLen));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::uint32_t Field(CEData& d, const char* name, std::string* out) {
  char* value = nullptr;
  const std::uint32_t rc = d.GetFData(name, &value);
  out->assign(rc == 0 && value != nullptr ? value : "");
  VyFree(value);
  return rc;
}

ULONG Rows(CEData& d) { return d.GetDRecordSet() != nullptr ? d.GetDRecordSet()->GetRecordCount() : 0; }

void SetReceiver(VYNT_WORKFLOW* n, const std::string& id) {
  qxlstrncpy(n->szReceiverID, MemberKey(id.c_str(), id.size()).c_str(), sizeof n->szReceiverID);
}

}  // namespace

std::uint32_t CEMisc::AssignNTWorkflowExp(const VYNT_WORKFLOW* lpSNTWorkflow, VYNT_WORKFLOW** lppNTWorkflowExp,
                                          ULONG* lpNTWorkflowExpCnt) {
  if (lpSNTWorkflow == nullptr || lppNTWorkflowExp == nullptr || lpNTWorkflowExpCnt == nullptr) {
    return QZ_ERROR_INVALID_PARAM;
  }
  const std::string receiver = MemberKey(lpSNTWorkflow->szReceiverID, sizeof lpSNTWorkflow->szReceiverID);
  for (ULONG i = 0; i < *lpNTWorkflowExpCnt; ++i) {
    const VYNT_WORKFLOW& e = (*lppNTWorkflowExp)[i];
    if (e.ulProcID == lpSNTWorkflow->ulProcID && e.ulActSeq == lpSNTWorkflow->ulActSeq &&
        e.ulWitemSeq == lpSNTWorkflow->ulWitemSeq && MemberKey(e.szReceiverID, sizeof e.szReceiverID) == receiver) {
      return 0;
    }
  }
  const std::uint32_t rc =
      qxPtrIncrement(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(lppNTWorkflowExp), lpNTWorkflowExpCnt);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(&(*lppNTWorkflowExp)[*lpNTWorkflowExpCnt - 1], lpSNTWorkflow, sizeof(VYNT_WORKFLOW));
  return 0;
}

std::uint32_t CEMisc::CheckAbsentUser(CEData* lpcEDataMember, VYNT_WORKFLOW* lpNTWorkflowExp) {
  if (lpNTWorkflowExp == nullptr) return QZ_ERROR_INVALID_PARAM;
  char now[QZ_DTIME_BUFFER] = {0};
  std::uint32_t rc = suGetServerTime(now);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "suGetServerTime() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::string surrogate;
  if (lpcEDataMember != nullptr) {
    // The member row of a department: absent while flagged so and the
    // server time lies within the period (the texts compare in time order).
    std::string absent, start, end;
    rc = Field(*lpcEDataMember, "IsAbsent", &absent);
    if (rc == 0) rc = Field(*lpcEDataMember, "AbsStartDTime", &start);
    if (rc == 0) rc = Field(*lpcEDataMember, "AbsEndDTime", &end);
    if (rc == 0) rc = Field(*lpcEDataMember, "AbsSurrogater", &surrogate);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, lpcEDataMember->GetFData() = %d\n", "CheckAbsentUser()", static_cast<int>(rc));
      return rc;
    }
    const bool isAbsent = absent == "T" && !start.empty() && !end.empty() && start.compare(now) <= 0 &&
                          end.compare(now) >= 0;
    if (!isAbsent) return 0;
  } else {
    const std::string receiver = MemberKey(lpNTWorkflowExp->szReceiverID, sizeof lpNTWorkflowExp->szReceiverID);
    CEData member(this, "Member");
    rc = member.GetRecord(qzq::QUERY_ENG_MEMBER_ABSENT_AT, receiver.c_str(), now, now, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, GetRecord(QUERY_ENG_MEMBER_ABSENT_AT, %s) = %d\n", "CheckAbsentUser()",
           receiver.c_str(), static_cast<int>(rc));
      return rc;
    }
    if (Rows(member) == 0) return 0;
    member.MoveToPos(0);
    rc = Field(member, "AbsSurrogater", &surrogate);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, GetFData(AbsSurrogater) = %d\n", "CheckAbsentUser()", static_cast<int>(rc));
      return rc;
    }
  }
  const std::string designee = MemberKey(surrogate.c_str(), surrogate.size());
  if (designee.empty()) return 0;  // absent without surrogate: keeps it
  QZENG_DBG("absent receiver [%s] -> surrogate [%s]\n", lpNTWorkflowExp->szReceiverID, designee.c_str());
  SetReceiver(lpNTWorkflowExp, designee);
  return 0;
}

namespace {

// The expansion of one request's notifications on the delivery's session.
class Expansion {
 public:
  explicit Expansion(CEMisc* db) : db_(db), member_(db, "Member"), grpPrtcp_(db, "UsrGrpPrtcp") {}

  // One entry for the user, the absence rule applied first, so that the
  // list is compared on the user who is really sent to.
  std::uint32_t AddUser(const VYNT_WORKFLOW& queued, const std::string& userID, CEData* memberRow) {
    VYNT_WORKFLOW entry = queued;
    SetReceiver(&entry, userID);
    std::uint32_t rc = db_->CheckAbsentUser(memberRow, &entry);
    if (rc == 0) rc = db_->AssignNTWorkflowExp(&entry, &list_, &count_);
    return rc;
  }

  std::uint32_t AddDept(const VYNT_WORKFLOW& queued, const std::string& deptID) {
    std::uint32_t rc = member_.GetRecord(qzq::QUERY_ENG_MEMBER_OF_DEPT, deptID.c_str(), nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, GetRecord(QUERY_ENG_MEMBER_OF_DEPT, %s) = %d\n", kFn, deptID.c_str(),
           static_cast<int>(rc));
      return rc;
    }
    const ULONG rows = Rows(member_);
    if (rows == 0) {
      QZENG_DBG("There is no member in Dept[%s]\n", deptID.c_str());
      return 0;
    }
    for (ULONG row = 0; rc == 0 && row < rows; ++row) {
      member_.MoveToPos(row);
      std::string memberID;
      rc = Field(member_, "MemberID", &memberID);
      if (rc == 0) rc = AddUser(queued, memberID, &member_);
    }
    return rc;
  }

  // Entry i of the queue, addressed to a group or role.
  std::uint32_t AddGroup(ULONG i, const VYNT_WORKFLOW& queued) {
    const std::string groupID = MemberKey(queued.szReceiverID, sizeof queued.szReceiverID);
    std::uint32_t rc = grpPrtcp_.GetRecord(qzq::QUERY_ENG_USRGRPPRTCP_GRPID_JOIN_ABS, groupID.c_str(), nullptr);
    const ULONG rows = rc == 0 ? Rows(grpPrtcp_) : 0;
    if (rc != 0 || rows == 0) {
      xERR(__FILE__, __LINE__, "%s, i = %d, GetRecord(QUERY_ENG_USRGRPPRTCP_GRPID_JOIN_ABS, %s) = %d\n", kFn,
           static_cast<int>(i), groupID.c_str(), static_cast<int>(rc));
    }
    if (rc != 0) return rc;
    if (rows == 0) {
      // Logged and passed over: the other receivers of the request still
      // get theirs.
      xERR(__FILE__, __LINE__,
           "%s, Sending notification to user group [%s] failed. No members are found in the user group, error = "
           "%d.\n",
           kFn, groupID.c_str(), QZ_ERROR_INVALID_USRGRP);
      xERR(__FILE__, __LINE__, "%s, Recommendation: Check if the user group [%s] has one or more active members.\n",
           kFn, groupID.c_str());
      return 0;
    }
    // The entries first, as the department reads reuse the member record
    // set.
    std::vector<std::pair<char, std::string>> entries;
    for (ULONG row = 0; rc == 0 && row < rows; ++row) {
      grpPrtcp_.MoveToPos(row);
      std::string type, prtcp;
      rc = Field(grpPrtcp_, "PrtcpType", &type);
      if (rc == 0) rc = Field(grpPrtcp_, "Prtcp", &prtcp);
      if (rc == 0) entries.emplace_back(type.empty() ? '\0' : type[0], prtcp);
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, lpcEDataUsrGrpPrtcp->GetFData() = %d\n", kFn, static_cast<int>(rc));
      return rc;
    }
    for (const auto& [type, prtcp] : entries) {
      if (type == 'D') {
        rc = AddDept(queued, MemberKey(prtcp.c_str(), prtcp.size()));
      } else if (type == 'U') {
        rc = AddUser(queued, prtcp, nullptr);
      }
      if (rc != 0) return rc;
    }
    return 0;
  }

  VYNT_WORKFLOW* list() const { return list_; }
  ULONG count() const { return count_; }
  void Free() {
    VyFree(list_);
    list_ = nullptr;
    count_ = 0;
  }
  ~Expansion() { Free(); }
  Expansion(const Expansion&) = delete;
  Expansion& operator=(const Expansion&) = delete;

 private:
  CEMisc* db_;
  CEData member_;
  CEData grpPrtcp_;
  VYNT_WORKFLOW* list_ = nullptr;
  ULONG count_ = 0;
};

}  // namespace

std::uint32_t CEMisc::SendWorkflowNotify(UWORD, UWORD uwPort) {
  QZENG_DBG("SendWorkflowNotify() START\n");
  CEMisc db(GetConnData());
  db.SetLogProcID(GetLogProcID());
  std::uint32_t rc = db.Start(0, 1, 0);
  std::vector<VYNT_WORKFLOW> expanded;
  std::vector<std::pair<std::string, std::string>> sessions;  // member id, client address
  if (rc == 0) {
    Expansion expansion(&db);
    for (ULONG i = 0; rc == 0 && i < m_ulNTWorkflowCnt; ++i) {
      const VYNT_WORKFLOW& n = m_lpNTWorkflow[i];
      const std::string receiver = MemberKey(n.szReceiverID, sizeof n.szReceiverID);
      switch (n.bReceiverType) {
        case 'U':
          rc = expansion.AddUser(n, receiver, nullptr);
          break;
        case 'D':
          rc = expansion.AddDept(n, receiver);
          break;
        case 'G':
        case 'R':
          rc = expansion.AddGroup(i, n);
          break;
        default:
          QZENG_DBG("bReceiverType = %c, szReceiverID = '%s'\n", n.bReceiverType != 0 ? n.bReceiverType : ' ',
                    receiver.c_str());
          xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
          rc = QZ_ERROR_INVALID_CASE_TAG;
          break;
      }
    }
    if (rc == 0) expanded.assign(expansion.list(), expansion.list() + expansion.count());
  }

  // The receivers' login sessions, ten members per query (unused slots of
  // the last query hold "x").
  if (rc == 0 && !expanded.empty()) {
    CEData usrSession(&db, "UsrSession");
    for (std::size_t at = 0; rc == 0 && at < expanded.size(); at += kMembersPerQuery) {
      std::string ids[kMembersPerQuery];
      for (std::size_t k = 0; k < kMembersPerQuery; ++k) {
        ids[k] = at + k < expanded.size()
                     ? MemberKey(expanded[at + k].szReceiverID, sizeof expanded[at + k].szReceiverID)
                     : std::string("x");
      }
      rc = usrSession.GetRecord(qzq::QUERY_ENG_USRSESSION_OF_MEMBERS, ids[0].c_str(), ids[1].c_str(), ids[2].c_str(),
                                ids[3].c_str(), ids[4].c_str(), ids[5].c_str(), ids[6].c_str(), ids[7].c_str(),
                                ids[8].c_str(), ids[9].c_str(), nullptr);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, GetRecord(QUERY_ENG_USRSESSION_OF_MEMBERS) = %d\n", kFn, static_cast<int>(rc));
        break;
      }
      const ULONG rows = Rows(usrSession);
      for (ULONG row = 0; rc == 0 && row < rows; ++row) {
        usrSession.MoveToPos(row);
        std::string member, address;
        rc = Field(usrSession, "MemberID", &member);
        if (rc == 0) rc = Field(usrSession, "IPAddr", &address);
        if (rc == 0) sessions.emplace_back(MemberKey(member.c_str(), member.size()), address);
      }
    }
  }
  // The session is closed before anything is sent.
  rc = db.End(rc, 0, 1, -1);
  if (rc != 0) {
    QZENG_DBG("SendWorkflowNotify() = %d END\n", static_cast<int>(rc));
    return rc;
  }

  unsigned char record[VYNT_WORKFLOW_SIZE];
  for (const VYNT_WORKFLOW& e : expanded) {
    const std::string receiver = MemberKey(e.szReceiverID, sizeof e.szReceiverID);
    for (const auto& [member, address] : sessions) {
      if (member != receiver) continue;
      csWorkflowNotyMakeString(VYNT_FLAG_WORKFLOW, &e, record);
      VY_USERIP target{};
      qxlstrncpy(target.szUserIP, address.c_str(), sizeof target.szUserIP);
      const std::uint32_t sent =
          suSendNotyWithPort(0, uwPort, "60", "NT_WORKFLOW", 1, 1, &target, VYNT_WORKFLOW_SIZE, record);
      // A receiver without a listener (-1) was told by the sender, once per
      // interval, as information; other failures are errors.
      if (sent != 0 && sent != static_cast<std::uint32_t>(-1))
        xERR(__FILE__, __LINE__, "suSendNotyWithPort(%lu)\n", static_cast<ULONG>(sent));
      break;  // the first session of the user only
    }
  }
  QZENG_DBG("SendWorkflowNotify() = %d END\n", 0);
  return 0;
}
