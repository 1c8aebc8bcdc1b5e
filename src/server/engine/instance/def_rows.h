// What the definition and instance row readers of this folder (deletion,
// versions, downloads) share: the row readers, ids as decimal texts for the
// statements, and ids read back from a row.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"
#include "server/engine/data/rlvnt_rows.h"

class CEData;
class CEXMLFc;
class CQZEng;

namespace qzeng::instance {

// The row readers these sources use.
using qzeng::data::MoveTo;
using qzeng::data::ReadRows;
using qzeng::data::RowCount;
using qzeng::data::TextOf;

inline std::string Decimal(ULONG v) { return std::to_string(v); }

// The current row's number: 0 for an empty or absent field and for a text
// that is no number.
inline ULONG NumberOf(CEData* data, const char* name) {
  const std::string text = qzeng::data::TextOf(data, name);
  try {
    return text.empty() ? 0 : static_cast<ULONG>(std::stoul(text));
  } catch (...) {
    return 0;
  }
}

// The definition document of a registration or a new version: the
// compressed file szXMLFile unpacked, its body taken out of its security
// envelope (the envelope's kind into *lpPKIType), parsed into codec and read
// into procDef as the ProcDef row of ulProcDefID. 0, or the failing step's
// code with *lpszFailed naming its call.
std::uint32_t ParseDefinition(CQZEng* eng, const char* szXMLFile, ULONG ulProcDefID, CEXMLFc* codec, CEData* procDef,
                              char* lpPKIType, const char** lpszFailed);

// Copies a file into the store (its place by kind and the two ids) so that
// a rollback undoes it.
std::uint32_t StoreFile(CQZEng* eng, const char* szSrc, int kind, ULONG first, ULONG second);

// What a new definition row takes after its activities: the tables 480,
// 485 and 355 from the document in codec, the metadata files, the
// critical-path rows (360) where they are kept, and the definition document
// and its flow diagram in the store. 0, or the failing step's code with
// *lpszFailed naming its call.
std::uint32_t StoreDefinitionRest(CQZEng* eng, CEXMLFc* codec, const VY_DEFDATA* lpDefData, ULONG ulProcDefID,
                                  ULONG ulMDataFileCnt, const VY_WFILE* lpMDataFile, const char** lpszFailed);

}  // namespace qzeng::instance
