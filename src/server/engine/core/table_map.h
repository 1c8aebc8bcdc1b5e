// The engine's table codes: each table the engine names by a 16-bit code
// (definition tables 3xx, their instance twins 4xx, system tables and later
// additions elsewhere), and the attribute names of the columns the
// definition XML carries for 13 pairs of codes. Both maps are part of the
// system's data formats and never change.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// *lppTableName = the table's name (constant text of the program) and 0;
// 4006 for a code outside the map (*lppTableName untouched).
std::uint32_t uGetTableName(UWORD uwDB_ID, const char** lppTableName);

// Replaces *lppFieldName by the exact attribute name of the code's list that
// equals it without regard to case (constant text of the program) and
// returns 0; 4006 when the code has no list, 4321 when the name is not in it
// (*lppFieldName untouched in both cases).
std::uint32_t uConvertFieldNameForXMLSync(UWORD uwDB_ID, const char** lppFieldName);
