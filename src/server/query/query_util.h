// Small helpers of this directory: running a catalogue query with values
// bound, and reading record-set fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

namespace qzquery {

// Runs catalogue query ulQueryID with the values bound in order (a value
// holding character 11 is refused with 1225). *pRS gets the record set of a
// select. 1240 when the id is not in the catalogue.
std::uint32_t RunCatalogueQuery(CDConnection* pConn, ULONG ulQueryID, std::initializer_list<const char*> values,
                                std::unique_ptr<CDRecordSet>* pRS, bool bCheckRowCount = false,
                                bool bCheckReservedWord = false);
// The current row's text of the column, or "" when NULL or absent.
std::string FieldText(CDRecordSet* pRS, const char* pszName);
// The current row's column as an unsigned 32-bit number; false when the text
// is not such a number.
bool FieldULong(CDRecordSet* pRS, const char* pszName, ULONG* pulValue);

}  // namespace qzquery
