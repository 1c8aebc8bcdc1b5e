// Row helpers of the process-variable code.
#include "common/runtime/qzmemory.h"
#include "server/engine/data/rlvnt_rows.h"

#include <cstdlib>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"

namespace qzeng::data {

// Runs the query with the parameters joined in the order given. On success the record set is
// handed to out and not freed here; on failure a partly built one is deleted and out keeps what it
// had.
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

std::uint32_t SaveReturnedVariables(CQZEng* eng, unsigned long ulProcID, CEData* vars, bool bOwnUnit) {
  if (!bOwnUnit) return eng->wRlvntDataManage(ulProcID, 1, vars, nullptr, nullptr, nullptr, 0, nullptr);
  // A second engine with the same connection data gives the save a unit of its own, apart from
  // that of eng.
  CQZEng own(eng->GetConnData());
  own.SetLogProcID(eng->GetLogProcID());
  std::uint32_t rc = own.Start(1, 1, 0);
  if (rc == 0) {
    vars->SetDConnection(&own);
    rc = own.wRlvntDataManage(ulProcID, 1, vars, nullptr, nullptr, nullptr, 0, nullptr);
  }
  // End receives the result so far, also when Start failed, and its own result is what the caller
  // gets.
  rc = own.End(rc, 1, 1, -1);
  // Must happen before own goes out of scope, or vars would keep a pointer to a destroyed engine.
  vars->SetDConnection(eng);
  return rc;
}

// Copies the rows of source, from its current one to the last, into target as added rows, under
// the column names of a definition or an instance. With *lpulMaxSeq at 4, three rows get 5, 6 and
// 7, and 7 is returned in it. After a failure *lpulMaxSeq is unchanged, but rows already added
// stay in target. szSvrID and szOwner must not be null, as strings are built from them.
std::uint32_t AppendVariableRows(const char* szSvrID, const char* szOwner, unsigned long* lpulMaxSeq, CEData* source,
                                 CEData* target, bool bDefinition, char cScope, const char* szNameColumn) {
  CDRecordSet* src = source != nullptr ? source->GetDRecordSet() : nullptr;
  CDRecordSet* dst = target != nullptr ? target->GetDRecordSet() : nullptr;
  if (src == nullptr || dst == nullptr || lpulMaxSeq == nullptr) return QZ_INVALID_VALUE;
  unsigned long seq = *lpulMaxSeq;
  std::uint32_t rc = 0;
  const std::uint32_t first = src->GetCurrentRecordNo();
  const unsigned long rows = RowCount(source);
  // Record numbers count from 1 and MoveTo positions from 0: record 3 starts at position 2, and 0
  // (no current record) starts at the first row.
  for (unsigned long row = first > 0 ? first - 1 : 0; rc == 0 && row < rows && MoveTo(source, row); ++row) {
    ++seq;
    // The source values are gathered before AddNew, so they do not depend on what adding a row
    // does to the current position.
    const std::string values[][2] = {
        {"SvrID", szSvrID},
        {bDefinition ? "ProcDefID" : "ProcID", szOwner},
        {bDefinition ? "RlvntDataDefSeq" : "RlvntDataSeq", std::to_string(seq)},
        {"IsPublic", "T"},
        {"ValueType", TextOf(source, "ValueType")},
        {bDefinition ? "RlvntDataDefName" : "RlvntDataName", TextOf(source, szNameColumn)},
        {"DispValue", TextOf(source, "DispValue")},
        {"Dscpt", TextOf(source, "Dscpt")},
        {"Value", TextOf(source, "Value")},
        {"Scope", std::string(1, cScope)},
    };
    const std::string globalID = cScope == 'G' && bDefinition ? TextOf(source, "GRlvntDataID") : std::string();
    rc = dst->AddNew();
    for (const auto& v : values) {
      if (rc == 0) rc = PutText(target, v[0].c_str(), v[1], 1);
    }
    if (rc == 0 && cScope == 'G' && bDefinition) rc = PutText(target, "GRlvntDataID", globalID, 1);
  }
  if (rc == 0) *lpulMaxSeq = seq;
  return rc;
}

// Null when the data, its record set, the field list or the field is missing; the helpers below
// rest on this and need no checks of their own.
CDField* FieldOf(CEData* lpcEData, const char* szName) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr || rs->GetFields() == nullptr) return nullptr;
  return rs->GetFields()->GetItem(szName);
}

bool HasField(CEData* lpcEData, const char* szName) { return FieldOf(lpcEData, szName) != nullptr; }

// A null value reads as empty text with result 0; only a missing field is an error. A value made
// of blanks alone also comes out empty.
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

// For callers to whom a missing field and an empty one are the same.
std::string TextOf(CEData* lpcEData, const char* szName) {
  std::string text;
  (void)ReadText(lpcEData, szName, &text);
  return text;
}

// The text from GetFData is freed here after copying. Unlike ReadText this keeps trailing blanks,
// and on failure out is left as it was.
std::uint32_t FDataText(CEData& data, const char* szName, std::string* out) {
  char* value = nullptr;
  const std::uint32_t rc = data.GetFData(szName, &value);
  if (rc != 0) return rc;
  *out = value != nullptr ? value : "";
  VyFree(value);
  return 0;
}

// Text that does not start with a number gives 0, and "12x" gives 12. On failure out is not
// written.
std::uint32_t FDataNumber(CEData* data, const char* szName, ULONG* out) {
  char* text = nullptr;
  const std::uint32_t rc = data->GetFData(szName, &text);
  if (rc == 0) *out = static_cast<ULONG>(std::strtoul(text != nullptr ? text : "", nullptr, 10));
  VyFree(text);
  return rc;
}

// Empty or null text gives '\0'.
std::uint32_t FDataLetter(CEData* data, const char* szName, char* out) {
  char* text = nullptr;
  const std::uint32_t rc = data->GetFData(szName, &text);
  if (rc == 0) *out = text != nullptr ? text[0] : '\0';
  VyFree(text);
  return rc;
}

// Missing, empty, negative or non-numeric text gives 0, so 0 cannot be told from "no number": "-5"
// gives 0, not a huge unsigned value.
unsigned long ULongOf(CEData* lpcEData, const char* szName) {
  const std::string text = TextOf(lpcEData, szName);
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return v > 0 ? static_cast<unsigned long>(v) : 0;
}

// Only a bDirty of exactly 1 marks the field as changed. A missing field is refused, not created.
std::uint32_t PutText(CEData* lpcEData, const char* szName, const std::string& text, int bDirty) {
  CDField* field = FieldOf(lpcEData, szName);
  if (field == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  return field->PutValue(text.c_str(), bDirty == 1 ? 1 : 0);
}

// Sets a key without marking it. A changed row is switched to added while the value is put in and
// then switched back, even when PutText fails; left as added, it would be inserted instead of
// updated.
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

// Fields that are absent are passed over, so an instance's set is unchanged and a second call
// finds nothing left to rename.
void RenameDefinitionFields(CEData* lpcEData) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr || rs->GetFields() == nullptr) return;
  const char* renames[][2] = {
      {"ProcDefID", "procid"}, {"RlvntDataDefSeq", "rlvntdataseq"}, {"RlvntDataDefName", "rlvntdataname"}};
  for (const auto& r : renames) {
    if (CDField* f = rs->GetFields()->GetItem(r[0])) f->PutName(r[1]);
  }
}

QgEditModeEnum RowStatus(CEData* lpcEData) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return qgEditNone;
  const QgEditModeEnum mode = rs->GetCurrentStatus();
  // Callers thus see one kind of added row; code that needs the difference must ask the record set
  // itself.
  return mode == qgEditAddAll ? qgEditAdd : mode;
}

unsigned long RowCount(CEData* lpcEData) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return 0;
  rs->SetNavigateMode(0);
  return rs->GetRecordCount();
}

// Positions count from 0. The result serves as a loop condition: a failed move ends the loop
// instead of handling the previous row again.
bool MoveTo(CEData* lpcEData, unsigned long ulPos) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr) return false;
  rs->SetNavigateMode(0);
  return lpcEData->MoveToPos(ulPos) == 0;
}

// Builds a LIKE pattern with '!' as the escape character, so that wildcards within a name match
// only themselves: "a_b" gives "a!_b", and with bItems "#a!_b.%", which covers the items "#a_b.1",
// "#a_b.2" and so on.
std::string ItemPattern(const std::string& name, bool bItems) {
  std::string pattern = bItems ? "#" : "";
  for (char c : name) {
    if (c == '%' || c == '_' || c == '!') pattern += '!';
    pattern += c;
  }
  if (bItems) pattern += ".%";
  return pattern;
}

// Refuses text containing character 11 anywhere; empty text passes.
std::uint32_t CheckParamText(const std::string& text) {
  if (text.find('\x0b') == std::string::npos) return 0;
  return QZ_INVALID_VALUE;
}

}  // namespace qzeng::data
