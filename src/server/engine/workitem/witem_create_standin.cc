// Work items of an activity that routing reaches, as routing needs them
// until the work-item part lands: one work item ('I') per resolved
// participant of the activity's participant rows (query 401601). A user
// row ('U') is its member (4322 when the member has no row); a department
// or group row ('D', 'G') with rule "O" is the unit itself as one
// participant, with rule "A" every member of it (department members by
// their deptid, group members by their participant rows); a variable row
// ('V') names a member in the process variable of its Expr. Other rows
// resolve to nobody. Numbers come from the process's counter.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

// Members of a department ('D') or group ('G').
std::uint32_t UnitMembers(CQZEng* eng, char type, const std::string& unit, std::vector<std::string>* out) {
  CEData rows(eng, "Member");
  const std::uint32_t rc =
      rows.GetRecord(type == 'D' ? qzq::QUERY_ENG_GET_DEPT_MEMBERS : qzq::QUERY_ENG_GET_GROUP_MEMBERS, unit.c_str(),
                     nullptr);
  if (rc != 0) return rc;
  const ULONG n = Rows(&rows);
  for (ULONG i = 0; i < n; ++i) {
    if (rows.MoveToPos(i) == 0) out->push_back(Str(&rows, "MemberID"));
  }
  return 0;
}

}  // namespace

std::uint32_t CQZEng::wCreateWitem(VY_PROCARG* lpProcArg, char bKind) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  const CN2S proc(procID), act(actSeq);
  CEData prtcp(this, "Prtcp");
  std::uint32_t rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0) return rc;
  ULONG loopCnt = 0;
  if (lpProcArg->lpcEDataAct != nullptr && FindAct(lpProcArg->lpcEDataAct, actSeq) == 0) {
    loopCnt = Num(lpProcArg->lpcEDataAct, "LoopCnt");
  }
  std::vector<std::pair<char, std::string>> who;  // type letter, member or unit
  const ULONG n = Rows(&prtcp);
  for (ULONG i = 0; i < n; ++i) {
    if (prtcp.MoveToPos(i) != 0) continue;
    const char type = Ch(&prtcp, "Type");
    const char rule = Ch(&prtcp, "AssignRule", 'O');
    const std::string id = Str(&prtcp, "Prtcp");
    if (type == 'U') {
      if ((rc = wCheckMemberExists(id.c_str())) != 0) return rc;
      who.emplace_back('U', id);
    } else if (type == 'D' || type == 'G') {
      if (rule == 'A') {
        std::vector<std::string> members;
        if ((rc = UnitMembers(this, type, id, &members)) != 0) return rc;
        for (const std::string& m : members) who.emplace_back('U', m);
      } else {
        who.emplace_back(type, id);
      }
    } else if (type == 'V') {
      char scope = 'I', valueType = 0;
      char value[6001] = "";
      const std::string name = Str(&prtcp, "Expr");
      if ((rc = wGetRlvntDataValue(procID, name.c_str(), nullptr, &scope, &valueType, value, nullptr)) != 0) return rc;
      std::string member = value;
      if (member.size() > 3 && member[0] == '[' && member[2] == ']') member = member.substr(3);
      if ((rc = wCheckMemberExists(member.c_str())) != 0) return rc;
      who.emplace_back('U', member);
    }
  }
  if (who.empty()) return 0;
  CEData witem(this, "Witem");
  if ((rc = witem.CreateBlankRSet()) != 0) return rc;
  std::set<std::pair<char, std::string>> seen;
  for (const auto& w : who) {
    if (!seen.insert(w).second) continue;
    ULONG seq = 0;
    if ((rc = wGetNewID(&seq, proc.GetStr(), 1)) != 0) return rc;
    if ((rc = witem.GetDRecordSet()->AddNew()) != 0) return rc;
    const char type[2] = {w.first, '\0'};
    rc = witem.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "WitemSeq", CN2S(seq).GetStr(),
                                 "ActSeq", act.GetStr(), "State", "I", "Prtcp", w.second.c_str(), "PrtcpType", type,
                                 "CreationDTime", GetSvrTime(), "LoopCnt", CN2S(loopCnt).GetStr(), nullptr);
    if (rc != 0) return rc;
  }
  (void)bKind;
  return witem.DBSync(1);
}

std::uint32_t CQZEng::wCheckMemberExists(const char* szMemberID) {
  CEData member(this, "Member");
  std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, szMemberID != nullptr ? szMemberID : "", nullptr);
  if (rc != 0) return rc;
  if (Rows(&member) == 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s [%s]\n", QZ_ERROR_INVALID_PRTCP, "QZ_ERROR_INVALID_PRTCP",
           szMemberID != nullptr ? szMemberID : "");
    return QZ_ERROR_INVALID_PRTCP;
  }
  return 0;
}
