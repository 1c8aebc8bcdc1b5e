// Saving the changed rows of a process's variable record set, as the
// engine core needs it until the process-data code exists. With the
// old-data check each changed row is compared with the variable as stored
// now (read afresh, by name): a value that differs is recorded as a change
// event (category 'R', kind 'M') before the rows are written. Scopes,
// shared variables, new sequences, check-outs and data files are the
// process-data code's and not handled here.
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace {

// The field's text of the current row ("" for NULL); false when the field
// cannot be read.
bool FieldText(CEData& data, const char* name, std::string* out) {
  char* value = nullptr;
  if (data.GetFData(name, &value) != 0) return false;
  *out = value != nullptr ? value : "";
  VyFree(value);
  return true;
}

// "[old] >> [new]", each value "NULL" when empty and cut to 117 characters
// with "..." when longer.
std::string ChangeText(const std::string& before, const std::string& after) {
  auto shown = [](const std::string& v) {
    if (v.empty()) return std::string("NULL");
    return v.size() > 117 ? v.substr(0, 117) + "..." : v;
  };
  return "[" + shown(before) + "] >> [" + shown(after) + "]";
}

}  // namespace

std::uint32_t CQZEng::wRlvntDataManage(ULONG ulProcID, UWORD uwCheckOldData, CEData* lpcEDataRlvntData, char*,
                                       ULONG** lppRlvntDataSeq, ULONG* lpRlvntDataSeqCnt, ULONG, VY_WFILENAME*) {
  QZENG_TRACE(GetLogProcID(), "wRlvntDataManage() START\n");
  std::uint32_t rc = 0;
  if (lppRlvntDataSeq != nullptr) *lppRlvntDataSeq = nullptr;
  if (lpRlvntDataSeqCnt != nullptr) *lpRlvntDataSeqCnt = 0;
  CDRecordSet* rs = lpcEDataRlvntData != nullptr ? lpcEDataRlvntData->GetDRecordSet() : nullptr;
  if (rs == nullptr || rs->GetFields() == nullptr || rs->GetFields()->GetItemCount() == 0) {
    QZENG_TRACE(GetLogProcID(), "There are no fields.\n");
  } else {
    if (uwCheckOldData == 1) {
      CEData stored(this, "RlvntData");
      const CN2S procID(ulProcID);
      rc = stored.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, GetSvrID(), procID.GetStr(), nullptr);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntOld->GetRecord() = %d\n", static_cast<int>(rc));
      rs->SetNavigateMode(0);
      const ULONG rows = rs->GetRecordCount();
      for (ULONG row = 0; rc == 0 && row < rows && lpcEDataRlvntData->MoveToPos(row) == 0; ++row) {
        if (rs->GetCurrentStatus() != qgEditUpdate) continue;
        std::string name, value, old;
        if (!FieldText(*lpcEDataRlvntData, "RlvntDataName", &name) || !FieldText(*lpcEDataRlvntData, "Value", &value)) {
          rc = QZ_ERROR_INVALID_FIELD_NAME;
          xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetFData() = %d\n", static_cast<int>(rc));
          break;
        }
        if (stored.SearchRecord("RlvntDataName", name.c_str(), nullptr) != 0) continue;
        if (!FieldText(stored, "Value", &old) || old == value) continue;
        const std::string text = ChangeText(old, value);
        // The failure of an event does not stop the update.
        (void)wAddEvent('R', 'M', GetUsrID(), ulProcID, 0, 0, 0, 0, name.c_str(), text.c_str());
      }
    }
    if (rc == 0) {
      rc = lpcEDataRlvntData->DBSync(1);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->DBSync() = %d\n", static_cast<int>(rc));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wRlvntDataManage() = %d END\n", static_cast<int>(rc));
  return rc;
}
