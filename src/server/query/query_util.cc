#include "server/query/query_util.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"

namespace qzquery {

std::uint32_t RunCatalogueQuery(CDConnection* pConn, ULONG ulQueryID, std::initializer_list<const char*> values,
                                std::unique_ptr<CDRecordSet>* pRS, bool bCheckRowCount, bool bCheckReservedWord) {
  CQZQuery query;
  const char* sql = query.GetQuery(ulQueryID);
  if (sql == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NOT_DEFINED_QUERY, QZErrorName(QZ_NOT_DEFINED_QUERY));
    return QZ_NOT_DEFINED_QUERY;
  }
  std::vector<const char*> v;
  for (const char* s : values) v.push_back(s ? s : "");
  std::string params;
  if (std::uint32_t rc = JoinSQLParam(v, &params); rc != 0) return rc;
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = pConn->Execute(sql, params.empty() ? nullptr : params.c_str(), &n, &rs, bCheckRowCount,
                                    bCheckReservedWord);
  if (pRS) {
    pRS->reset(rs);
  } else {
    delete rs;
  }
  return rc;
}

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
