// Row helpers of the process-variable code.
#include "server/engine/data/rlvnt_rows.h"

#include <cstdlib>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"

namespace qzeng::data {

std::uint32_t ReadRows(CQZEng* eng, CEData* out, const QZQueryID& q, const std::vector<std::string>& params) {
  const std::string text = JoinParams(params);
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = eng->wDBExecute(q, text.c_str(), nullptr, &rs);
  if (rc != 0) {
    delete rs;
    return rc;
  }
  out->SetDRecordSet(rs);
  return 0;
}

CDField* FieldOf(CEData* lpcEData, const char* szName) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr || rs->GetFields() == nullptr) return nullptr;
  return rs->GetFields()->GetItem(szName);
}

bool HasField(CEData* lpcEData, const char* szName) { return FieldOf(lpcEData, szName) != nullptr; }

std::uint32_t ReadText(CEData* lpcEData, const char* szName, std::string* out) {
  out->clear();
  CDField* field = FieldOf(lpcEData, szName);
  if (field == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  const char* value = field->GetValue();
  if (value != nullptr) *out = value;
  // Fixed-width text columns come back padded with blanks.
  while (!out->empty() && out->back() == ' ') out->pop_back();
  return 0;
}

std::string TextOf(CEData* lpcEData, const char* szName) {
  std::string text;
  (void)ReadText(lpcEData, szName, &text);
  return text;
}

unsigned long ULongOf(CEData* lpcEData, const char* szName) {
  const std::string text = TextOf(lpcEData, szName);
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return v > 0 ? static_cast<unsigned long>(v) : 0;
}

std::uint32_t PutText(CEData* lpcEData, const char* szName, const std::string& text, int bDirty) {
  CDField* field = FieldOf(lpcEData, szName);
  if (field == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  return field->PutValue(text.c_str(), bDirty == 1 ? 1 : 0);
}

std::uint32_t PutKey(CEData* lpcEData, const char* szName, const std::string& text) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  const QgEditModeEnum status = rs->GetCurrentStatus();
  if (status == qgEditUpdate) rs->SetCurrentStatus(qgEditAdd);
  const std::uint32_t rc = PutText(lpcEData, szName, text, 0);
  if (status == qgEditUpdate) rs->SetCurrentStatus(qgEditUpdate);
  return rc;
}

bool IsFieldDirty(CEData* lpcEData, const char* szName) {
  CDField* field = FieldOf(lpcEData, szName);
  return field != nullptr && field->IsDirty();
}

void Unmark(CEData* lpcEData, const char* szName) {
  CDField* field = FieldOf(lpcEData, szName);
  if (field != nullptr) field->SetDirty(0);
}

QgEditModeEnum RowStatus(CEData* lpcEData) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return qgEditNone;
  const QgEditModeEnum mode = rs->GetCurrentStatus();
  return mode == qgEditAddAll ? qgEditAdd : mode;
}

unsigned long RowCount(CEData* lpcEData) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return 0;
  rs->SetNavigateMode(0);
  return rs->GetRecordCount();
}

bool MoveTo(CEData* lpcEData, unsigned long ulPos) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return false;
  rs->SetNavigateMode(0);
  return lpcEData->MoveToPos(ulPos) == 0;
}

std::string ItemPattern(const std::string& name, bool bItems) {
  std::string pattern = bItems ? "#" : "";
  for (char c : name) {
    if (c == '%' || c == '_' || c == '!') pattern += '!';
    pattern += c;
  }
  if (bItems) pattern += ".%";
  return pattern;
}

std::uint32_t CheckParamText(const std::string& text) {
  if (text.find('\x0b') == std::string::npos) return 0;
  return QZ_INVALID_VALUE;
}

}  // namespace qzeng::data
