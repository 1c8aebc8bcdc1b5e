#include "server/query/query_util.h"

#include <cerrno>
#include <cstdlib>

#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"

namespace qzquery {

std::string FieldText(CDRecordSet* pRS, const char* pszName) {
  CDField* f = pRS ? pRS->GetFields()->GetItem(pszName) : nullptr;
  const char* v = f ? f->GetValue() : nullptr;
  return v ? v : "";
}

bool FieldULong(CDRecordSet* pRS, const char* pszName, ULONG* pulValue) {
  std::string t = FieldText(pRS, pszName);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty() || t[0] == '-' || t[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(t.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || n > 0xFFFFFFFFull) return false;
  *pulValue = static_cast<ULONG>(n);
  return true;
}

}  // namespace qzquery
