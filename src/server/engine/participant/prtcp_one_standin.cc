// The first participant of an activity, as the engine core needs it until
// the participant resolution exists: the first participant row of the
// activity (query 401601, display order) that names a user ('U'). Rows of
// other types (departments, groups, roles, rules, variables) resolve to
// nobody here.
#include <cstring>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace {

// The field's text of the current row, trailing blanks removed; false when
// it cannot be read.
bool FieldText(CEData& data, const char* name, char* out, std::size_t size) {
  char* value = nullptr;
  if (data.GetFData(name, &value) != 0) return false;
  qxlstrncpy(out, value != nullptr ? value : "", size);
  VyFree(value);
  for (std::size_t n = std::strlen(out); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = '\0';
  return true;
}

}  // namespace

std::uint32_t CQZEng::wGetPrtcpOne(ULONG ulProcID, ULONG ulActSeq, CEData*, char* lpbPrtcpType, char* szPrtcp) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpOne() START\n");
  std::uint32_t rc = 0;
  CEData prtcp(this, "Prtcp");
  const CN2S procID(ulProcID), actSeq(ulActSeq);
  rc = prtcp.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, GetSvrID(), procID.GetStr(), actSeq.GetStr(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetRecord() = %d\n", static_cast<int>(rc));
  } else if (prtcp.GetDRecordSet() == nullptr || prtcp.GetDRecordSet()->GetRecordCount() == 0) {
    rc = QZ_ERROR_NO_DATA;
  } else {
    rc = QZ_ERROR_INVALID_PRTCP;
    const ULONG rows = prtcp.GetDRecordSet()->GetRecordCount();
    for (ULONG row = 0; row < rows && prtcp.MoveToPos(row) == 0; ++row) {
      char type[2] = {0};
      char id[11] = {0};
      if (!FieldText(prtcp, "Type", type, sizeof type) || !FieldText(prtcp, "Prtcp", id, sizeof id)) {
        rc = QZ_ERROR_INVALID_FIELD_NAME;
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
        break;
      }
      if (type[0] != 'U' || id[0] == '\0') continue;
      if (lpbPrtcpType != nullptr) *lpbPrtcpType = type[0];
      if (szPrtcp != nullptr) qxlstrncpy(szPrtcp, id, 11);
      rc = 0;
      break;
    }
    if (rc == QZ_ERROR_INVALID_PRTCP) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PRTCP, "QZ_ERROR_INVALID_PRTCP");
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpOne() = %d END\n", static_cast<int>(rc));
  return rc;
}
