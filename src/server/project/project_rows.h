// Helpers of the project commands' own sources: a record set the client
// sent, with its row count, and the walk over its rows.
#pragma once

#include <cstdint>
#include <memory>

#include "server/dbo/db_recordset.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"

namespace qzfolder {
namespace project_rows {

// A record set of the request with its row count (an empty path: none).
struct Set {
  std::unique_ptr<CDRecordSet> rs;
  ULONG count = 0;
  std::uint32_t Open(const char* path, const char* what) {
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc = OpenRecordSet(path != nullptr && path[0] != '\0' ? path : nullptr, &raw, &count);
    rs.reset(raw);
    if (rc != 0) xERR(__FILE__, __LINE__, "%s OpenRecordSet() = %d\n", what, static_cast<int>(rc));
    if (!rs) count = 0;
    return rc;
  }
  bool Rows() const { return rs && count > 0; }
};

// Walks every row of a set (deleted ones too) with its mark; the first
// non-zero result ends the walk.
template <typename F>
std::uint32_t EachRow(Set& s, F f) {
  if (!s.Rows()) return 0;
  CDRecordSet* rs = s.rs.get();
  for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
    if (std::uint32_t rc = f(*rs, rs->GetCurrentStatus()); rc != 0) return rc;
  }
  return 0;
}

}  // namespace project_rows
}  // namespace qzfolder
