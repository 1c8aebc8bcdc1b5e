// Helpers of the group commands' record sets: fields by name, their
// changed marks and every row of a set (deleted rows too).
#pragma once

#include <cstdint>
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

// A new group is a member of its command's kind: the row's type field
// carries the kind's letter ('G' user group, 'R' role group, 'A' authority
// group, 'H' hierarchy) whatever the client sent, since a row without it
// would be stored as a user (the column's default) and listed with no
// groups. 1225 without the field.
inline std::uint32_t PutGroupType(CDRecordSet& rs, char letter) {
  if (!HasCol(rs, "type")) {
    xERR(__FILE__, __LINE__, "The new group's row has no field Type (%c). (%d)\n", letter, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return Put(rs, "type", std::string(1, letter));
}

inline bool Changed(QgEditModeEnum st) { return st == qgEditAdd || st == qgEditUpdate || st == qgEditDelete; }

// Writes every marked row of the set into the table.
inline std::uint32_t Write(CDConnection* pConn, CDRecordSet* rs, const char* table,
                           std::source_location at = std::source_location::current()) {
  return WriteRows(pConn, rs, table, "CDRecordSet::UpdateBatch(%s) = %d\n", at);
}

}  // namespace qzfolder::grp
