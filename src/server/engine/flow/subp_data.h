// What one instance hands to another (a parent to a new sub-process, a
// finished sub-process to its parent): the owner's release of a filled
// VY_SPROCDATA and a holder that releases it at scope end.
#pragma once

#include <string>

#include "server/engine/core/engine_types.h"

namespace qzeng::flow {

// The value an application-type variable carries to another server: the
// receiver keeps its own value when it sees it.
inline constexpr const char* kAppTypeMarker = "ServerToServer Communication - Application Type";

// The key a data file is handed over under: the receiving variable's scope
// letter ('I' when none), a comma and its name.
inline std::string DataFileKey(char scope, const std::string& name) {
  return std::string(1, scope != '\0' ? scope : 'I') + "," + name;
}

// Frees both file arrays and deletes the three record sets; every pointer
// null and both counts 0 afterwards.
void FreeSProcData(VY_SPROCDATA* lpSProcData);

struct SProcDataHolder {
  VY_SPROCDATA d{};
  SProcDataHolder() = default;
  SProcDataHolder(const SProcDataHolder&) = delete;
  SProcDataHolder& operator=(const SProcDataHolder&) = delete;
  ~SProcDataHolder() { FreeSProcData(&d); }
};

// Sets Value to the marker in every row of ValueType "A" (in memory).
void MarkAppTypeValues(CEData* lpcEDataRlvntData);

}  // namespace qzeng::flow
