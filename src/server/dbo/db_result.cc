#include "server/dbo/db_result.h"

#include <cstdio>

QgEditModeEnum EditModeOfStatus(char status) {
  switch (status) {
    case kRowUpdated: return qgEditUpdate;
    case kRowAdded: return qgEditAdd;
    case kRowDeleted: return qgEditDelete;
    case kRowSkipped: return qgEditSkip;
    default: return qgEditNone;
  }
}

char StatusOfEditMode(QgEditModeEnum mode) {
  switch (mode) {
    case qgEditUpdate: return kRowUpdated;
    case qgEditAdd: return kRowAdded;
    case qgEditDelete: return kRowDeleted;
    case qgEditSkip: return kRowSkipped;
    default: return kRowUnchanged;
  }
}

char* ResultRow(VY_RESULT_STRUCT* rs, std::uint32_t i) {
  if (rs == nullptr || i >= rs->ulMaxBufferIndex || rs->ulTotalFieldLen == 0) return nullptr;
  std::size_t off = std::size_t(i) * rs->ulTotalFieldLen;
  if (off + rs->ulTotalFieldLen > rs->lpszCurrentBuff.size()) return nullptr;
  return rs->lpszCurrentBuff.data() + off;
}

char* CurrentRow(VY_RESULT_STRUCT* rs) {
  if (rs == nullptr) return nullptr;
  std::uint32_t cur = rs->ulCurrentRecordNo;
  if (cur < 1 || cur > rs->ulTotalRecordCnt || cur < rs->ulStartRecordNo ||
      cur > rs->ulEndRecordNo) {
    return nullptr;
  }
  return ResultRow(rs, cur - rs->ulStartRecordNo);
}

void PageFileName(const VY_RESULT_STRUCT* rs, std::uint32_t k, char* out, std::size_t size) {
  std::snprintf(out, size, "%s.%d", rs->szFileName, static_cast<int>(k));
}

void ResizeRows(VY_RESULT_STRUCT* rs, std::uint32_t rows) {
  rs->lpszCurrentBuff.resize(std::size_t(rows) * rs->ulTotalFieldLen, '\0');
  rs->ulMaxBufferIndex = rows;
}
