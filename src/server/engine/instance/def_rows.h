// What the definition and instance row readers of this folder (deletion,
// versions, downloads) share: the row readers, ids as decimal texts for the
// statements, and ids read back from a row.
#pragma once

#include <string>

#include "common/runtime/qztypes.h"
#include "server/engine/data/rlvnt_rows.h"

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

}  // namespace qzeng::instance
