// Small helpers of this directory: reading record-set fields. Catalogue
// queries run through RunCatalogueQuery (server/dbo/db_catalogue_query.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/dbo/db_catalogue_query.h"

class CDRecordSet;

namespace qzquery {

// The one catalogue-query function of server/dbo, also by this namespace.
using ::RunCatalogueQuery;

// The current row's text of the column, or "" when NULL or absent.
std::string FieldText(CDRecordSet* pRS, const char* pszName);
// The current row's column as an unsigned 32-bit number; false when the text
// is not such a number.
bool FieldULong(CDRecordSet* pRS, const char* pszName, ULONG* pulValue);

}  // namespace qzquery
