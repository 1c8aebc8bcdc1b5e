#include "server/engine/flow/flow_util.h"

#include <cstdlib>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"

namespace qzeng::flow {

std::string Str(CEData* data, const char* name) {
  if (data == nullptr) return "";
  char* value = nullptr;
  if (data->GetFData(name, &value) != 0) return "";
  std::string out = value != nullptr ? value : "";
  VyFree(value);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

char Ch(CEData* data, const char* name, char cDefault) {
  const std::string s = Str(data, name);
  return s.empty() ? cDefault : s[0];
}

ULONG Num(CEData* data, const char* name) { return std::strtoul(Str(data, name).c_str(), nullptr, 10); }

ULONG Rows(CEData* data) {
  CDRecordSet* rs = data != nullptr ? data->GetDRecordSet() : nullptr;
  return rs != nullptr ? rs->GetRecordCount() : 0;
}

ULONG CurPos(CEData* data) {
  CDRecordSet* rs = data != nullptr ? data->GetDRecordSet() : nullptr;
  const ULONG no = rs != nullptr ? rs->GetCurrentRecordNo() : 0;
  return no > 0 ? no - 1 : 0;
}

std::uint32_t FindAct(CEData* act, ULONG ulActSeq) {
  if (act == nullptr || act->GetDRecordSet() == nullptr) return QZ_ERROR_RECORD_NOT_FOUND;
  act->GetDRecordSet()->SetNavigateMode(1);
  return act->SearchRecord("ActSeq", CN2S(ulActSeq).GetStr(), nullptr);
}

std::string Params(std::initializer_list<std::string> values) {
  std::string out;
  bool first = true;
  for (const std::string& v : values) {
    if (!first) out += '\x0b';
    out += v;
    first = false;
  }
  return out;
}

void DropRowEdits(CEData* data) {
  CDRecordSet* rs = data != nullptr ? data->GetDRecordSet() : nullptr;
  if (rs == nullptr) return;
  CDFields* fields = rs->GetFields();
  const std::uint32_t n = rs->GetFieldCount();
  for (std::uint32_t i = 0; fields != nullptr && i < n; ++i) {
    if (CDField* f = fields->GetItemByIndex(i)) f->SetDirty(0);
  }
  rs->CleanCurrentStatus();
}

std::uint32_t Exec(CQZEng* eng, const QZQueryID& query, std::string params, ULONG* lpulAffected) {
  ULONG affected = 0;
  const std::uint32_t rc = RunCatalogueQuery(eng, query, SplitParamText(&params), nullptr, false, false, &affected);
  if (rc == 0 && lpulAffected != nullptr) *lpulAffected = affected;
  return rc;
}

const char* CodeName(std::uint32_t rc) {
  const char* name = QZErrorName(rc);
  return name != nullptr ? name : "";
}

}  // namespace qzeng::flow
