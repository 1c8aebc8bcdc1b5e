// Delivery of the engine object's queued workflow notifications to on-line
// users, after the request's transaction has committed.
//
// This is the least form the after-commit work needs: receivers of type 'U'
// (a user) only; department, group and role receivers and the absence rule
// come with the participant code. Each user notification is sent, once per
// (process, activity, work item, user), to the address of the user's first
// login session by the user-notification sender.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/edata.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_log.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_noty.h"

namespace {

constexpr std::size_t kMembersPerQuery = 10;

// A member id as stored in a fixed-width column: trailing blanks aside.
std::string MemberKey(const char* text, std::size_t max) {
  std::string s(text, strnlen(text, max));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Field(CEData& d, const char* name) {
  char* value = nullptr;
  std::string s;
  if (d.GetFData(name, &value) == 0 && value != nullptr) s = value;
  VyFree(value);
  return s;
}

bool SameNotification(const VYNT_WORKFLOW& a, const VYNT_WORKFLOW& b) {
  return a.ulProcID == b.ulProcID && a.ulActSeq == b.ulActSeq && a.ulWitemSeq == b.ulWitemSeq &&
         std::strncmp(a.szReceiverID, b.szReceiverID, 10) == 0;
}

}  // namespace

std::uint32_t CEMisc::SendWorkflowNotify(UWORD, UWORD uwPort) {
  QZENG_DBG("SendWorkflowNotify() START\n");
  std::vector<VYNT_WORKFLOW> expanded;
  for (ULONG i = 0; i < m_ulNTWorkflowCnt; ++i) {
    const VYNT_WORKFLOW& n = m_lpNTWorkflow[i];
    if (n.bReceiverType != 'U') {
      QZENG_DBG("bReceiverType = %c, szReceiverID = '%s'\n", n.bReceiverType != 0 ? n.bReceiverType : ' ',
                n.szReceiverID);
      continue;
    }
    bool seen = false;
    for (const VYNT_WORKFLOW& e : expanded) seen = seen || SameNotification(e, n);
    if (!seen) expanded.push_back(n);
  }
  if (expanded.empty()) return 0;

  // The receivers' login sessions, ten members per query.
  std::vector<std::pair<std::string, std::string>> sessions;  // member id, address
  CEMisc db(GetConnData());
  db.SetLogProcID(GetLogProcID());
  std::uint32_t rc = db.Start(0, 1, 0);
  if (rc == 0) {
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
        xERR(__FILE__, __LINE__, "%s, GetRecord(qzq::QUERY_ENG_USRSESSION_OF_MEMBERS) = %d\n", "SendWorkflowNotify()",
             static_cast<int>(rc));
        break;
      }
      for (ULONG row = 0; usrSession.MoveToPos(row) == 0; ++row) {
        const std::string member = Field(usrSession, "MemberID");
        sessions.emplace_back(MemberKey(member.c_str(), member.size()), Field(usrSession, "IPAddr"));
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
      if (sent != 0) xERR(__FILE__, __LINE__, "suSendNotyWithPort(%lu)\n", static_cast<ULONG>(sent));
      break;  // the first session of the user only
    }
  }
  QZENG_DBG("SendWorkflowNotify() = %d END\n", 0);
  return 0;
}
