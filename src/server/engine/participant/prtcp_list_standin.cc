// Participant resolution as work-item creation needs it until the
// participant part lands: one definition row (the current row of a Prtcp
// record set) becomes a list of participants. A user row ('U') is its
// member (4322 when the member has no row); a department or group row
// ('D', 'G') with rule "A" is every member of it (department members by
// their deptid, group members by their participant rows), with any other
// rule the unit itself as one participant; a variable row ('V') names a
// member in the process variable of its Expr ("[U]" before the id is
// dropped). Other rows resolve to nobody (4444).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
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

std::uint32_t CQZEng::wGetPrtcpList(ULONG ulProcID, ULONG, ULONG, CEData*, CEData* lpcEDataPrtcp, UWORD,
                                    VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  if (lpcEDataPrtcp == nullptr || lppWPrtcp == nullptr || lpWPrtcpCnt == nullptr) return QZ_INVALID_VALUE;
  const char type = Ch(lpcEDataPrtcp, "Type");
  const char rule = Ch(lpcEDataPrtcp, "AssignRule", 'O');
  const std::string id = Str(lpcEDataPrtcp, "Prtcp");
  const std::string cal = Str(lpcEDataPrtcp, "CalMemberID");
  std::vector<std::pair<char, std::string>> who;
  std::uint32_t rc = 0;
  if (type == 'U') {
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
    const std::string name = Str(lpcEDataPrtcp, "Expr");
    if ((rc = wGetRlvntDataValue(ulProcID, name.c_str(), nullptr, &scope, &valueType, value, nullptr)) != 0) return rc;
    std::string member = value;
    if (member.size() > 3 && member[0] == '[' && member[2] == ']') member = member.substr(3);
    who.emplace_back('U', member);
  }
  if (who.empty()) return QZ_ERROR_IGNORE_ERROR_CODE;
  auto* list = static_cast<VY_WPRTCP*>(VyMalloc(sizeof(VY_WPRTCP) * who.size()));
  if (list == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memset(list, 0, sizeof(VY_WPRTCP) * who.size());
  for (std::size_t i = 0; i < who.size(); ++i) {
    VY_WPRTCP& p = list[i];
    p.bType = who[i].first;
    std::snprintf(p.szMemberID, sizeof p.szMemberID, "%.10s", who[i].second.c_str());
    std::snprintf(p.szCalMemberID, sizeof p.szCalMemberID, "%.10s", cal.c_str());
    if (p.bType == 'U' && (rc = wGetPrtcpInfo(&p)) != 0) {
      VyFree(list);
      return rc;
    }
  }
  *lppWPrtcp = list;
  *lpWPrtcpCnt = static_cast<ULONG>(who.size());
  return 0;
}
