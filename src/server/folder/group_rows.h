// Helpers of the group commands' record sets: fields by name, their
// changed marks, every row of a set (deleted rows too) and a received
// record-set file with its row count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"

namespace qzfolder::grp {

using qzfolder::ForRows;

inline CDField* Field(CDRecordSet& rs, const char* name) {
  return rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
}
inline bool Dirty(CDRecordSet& rs, const char* name) {
  CDField* f = Field(rs, name);
  return f != nullptr && f->IsDirty();
}
inline void Clean(CDRecordSet& rs, const char* name) {
  if (CDField* f = Field(rs, name); f != nullptr) f->SetDirty(0);
}
inline std::uint32_t Put(CDRecordSet& rs, const char* name, const std::string& v) {
  return PutColumnText(rs, name, v.c_str());
}

inline bool Changed(QgEditModeEnum st) { return st == qgEditAdd || st == qgEditUpdate || st == qgEditDelete; }

// A received record-set file (OpenRecordSet removes the file).
struct Set {
  std::unique_ptr<CDRecordSet> rs;
  ULONG count = 0;
  std::uint32_t Open(const char* path) {
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc = OpenRecordSet(path, &raw, &count);
    rs.reset(raw);
    if (rc != 0) {
      rs.reset();
      count = 0;
    }
    return rc;
  }
  CDRecordSet* get() const { return rs.get(); }
  bool Rows() const { return rs && count > 0; }
};

// Writes every marked row of the set into the table.
inline std::uint32_t Write(CDConnection* pConn, CDRecordSet* rs, const char* table,
                           std::source_location at = std::source_location::current()) {
  return WriteRows(pConn, rs, table, "CDRecordSet::UpdateBatch(%s) = %d\n", at);
}

}  // namespace qzfolder::grp
