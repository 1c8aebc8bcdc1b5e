// The condition fragments the list builders (mf_query.h) write into the
// parameter texts of stored queries, and the slots of the catalogue that
// take them.
//
// A fragment is SQL the server writes from fixed texts around filter values
// that already meet the placement rules (quoted literals with their quotes
// doubled, digits, number lists, column lists). GenerateSQL pastes a value
// into a fragment slot only when the value is, in full, one of the
// fragments a builder can write for that slot; any other value fails the
// statement (1225). A parameter text a client composes itself can thus put
// no more into such a slot than a filter could.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/runtime/qztypes.h"
#include "server/support/qzquery.h"

namespace qzquery {

enum class FragmentKind {
  kComment,        // 1549: " AND c.type = '...' " and/or " ORDER BY ..."
  kRlvntData,      // 1501, 1503, 1504: array items and scope of instance variables
  kRlvntDataDef,   // 1020, 1022: environment, array items and scope of definition variables
  kGlobalHistory,  // 1173: id, name, name pattern or array items of a global variable
  kAppFinal,       // 3033: final versions and environment of an application
  kCustomAttr,     // 52049 .. 52058, 52121: name, object type and environment lines
  kManageAuth,     // 52028: " and f.fldrid = N" or " and f.parentfldrid = N"
  kPurge,          // 401030: states, folder, completion dates, process ids
  kProject,        // 1160, 1161: project id or publication folder
  kProjectRole,    // 1171: role or member of a project
};

// True when the whole text is a fragment of that kind (the empty text is
// one where a builder may leave the condition empty).
bool IsBuilderFragment(FragmentKind kind, std::string_view text);

// The kind of fragment that slot ulSlotNo (counted from 1) of the query
// takes; false when the slot takes no fragment.
bool FragmentSlot(ULONG ulQueryID, ULONG ulSlotNo, FragmentKind* pKind);

// The clause check GenerateSQL gives SubstituteSQLParam (pContext points at
// the query id, a ULONG): the fragment slots of the query accept exactly a
// builder's fragment of their kind, every other slot is no clause slot.
QZClauseVerdict FragmentCheck(void* pContext, ULONG ulSlotNo, const char* pszValue, ULONG ulLen);

}  // namespace qzquery
