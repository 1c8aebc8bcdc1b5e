// A member's participant record, as the process-data code needs it until
// the participant resolution exists: name, department, job title and e-mail
// from the member's Member row (query 400000); 4322 for an unknown member.
// The system member "0000000000" has no row and needs none.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

std::uint32_t CQZEng::wGetPrtcpInfo(VY_WPRTCP* lpPrtcp) {
  if (lpPrtcp == nullptr) return QZ_INVALID_VALUE;
  if (std::strcmp(lpPrtcp->szMemberID, "0000000000") == 0) return 0;
  CEData member(this, "Member");
  std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, lpPrtcp->szMemberID, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord(QUERY_ENG_GET_MEMBER) = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (qzeng::data::RowCount(&member) == 0 || !qzeng::data::MoveTo(&member, 0)) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "unknown member [%s]: %d\n", lpPrtcp->szMemberID,
           QZ_ERROR_INVALID_PRTCP);
    return QZ_ERROR_INVALID_PRTCP;
  }
  using qzeng::data::TextOf;
  std::snprintf(lpPrtcp->szName, sizeof lpPrtcp->szName, "%s", TextOf(&member, "Name").c_str());
  std::snprintf(lpPrtcp->szDeptName, sizeof lpPrtcp->szDeptName, "%s", TextOf(&member, "DeptName").c_str());
  std::snprintf(lpPrtcp->szJobTitleName, sizeof lpPrtcp->szJobTitleName, "%s",
                TextOf(&member, "JobTitleName").c_str());
  std::snprintf(lpPrtcp->szEmail, sizeof lpPrtcp->szEmail, "%s", TextOf(&member, "Email").c_str());
  return 0;
}
