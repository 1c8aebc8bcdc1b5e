#include "server/dbo/db_field.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/support/qzlog.h"

namespace {

// Value area of a date column: "YYYY/MM/DD HH24:MI:SS" and padding.
constexpr std::uint32_t kDateArea = kDBTimestampLen;

std::atomic<bool> g_bOutsideLogged{false};

// The most bytes of a refused value that its log line shows.
constexpr std::size_t kShownValueBytes = 64;

// A column whose value is a secret: its name holds one of these words.
bool IsSecretColumn(std::string_view name) {
  static constexpr std::string_view kWords[] = {"passwd", "password", "sessionkey", "logininfo", "publickey"};
  std::string lower(name.substr(0, 128));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view w : kWords) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::uint32_t RefuseValueTooLong(const char* szFieldName, std::size_t limit, const char* szUnit, std::string_view value,
                                 std::size_t length) {
  const char* name = szFieldName != nullptr ? szFieldName : "";
  const char* unit = szUnit != nullptr ? szUnit : "characters";
  if (IsSecretColumn(name)) {
    xERR(__FILE__, __LINE__, "A value longer than its field of %lu %s: field [%s], its value (a secret, not shown) of %lu %s = %d\n",
         static_cast<unsigned long>(limit), unit, name, static_cast<unsigned long>(length), unit,
         static_cast<int>(QZ_INVALID_VALUE));
    return QZ_INVALID_VALUE;
  }
  std::size_t shown = std::min(value.size(), kShownValueBytes);
  // Cut at the start of a character: no half of a UTF-8 sequence is shown.
  if (shown < value.size()) {
    while (shown > 0 && (static_cast<unsigned char>(value[shown]) & 0xC0u) == 0x80u) --shown;
  }
  const std::string text(value.substr(0, shown));
  xERR(__FILE__, __LINE__, "A value longer than its field of %lu %s: field [%s], value [%s%s] of %lu %s = %d\n",
       static_cast<unsigned long>(limit), unit, name, text.c_str(), shown < value.size() ? "..." : "",
       static_cast<unsigned long>(length), unit, static_cast<int>(QZ_INVALID_VALUE));
  return QZ_INVALID_VALUE;
}

std::uint32_t DataTypeOfSqlType(std::int16_t wFieldType) {
  switch (wFieldType) {
    case DBFT_CHAR: return qgChar;
    case DBFT_INTEGER: return qgInteger;
    case DBFT_SMALLINT: return qgSmallInt;
    case DBFT_FLOAT: return qgNumeric;
    case DBFT_VARCHAR: return qgVarChar;
    case DBFT_TIMESTAMP: return qgDate;
    default: return 0;
  }
}

std::int16_t SqlTypeOfDataType(std::uint32_t type) {
  switch (type) {
    case qgSmallInt: return DBFT_SMALLINT;
    case qgInteger: return DBFT_INTEGER;
    case qgDate: return DBFT_TIMESTAMP;
    case qgChar: return DBFT_CHAR;
    case qgNumeric: return DBFT_FLOAT;
    case qgVarChar: return DBFT_VARCHAR;
    default: return 0;
  }
}

// ---- CDField ---------------------------------------------------------------

CDField::CDField()
    : m_lpResHandle(nullptr),
      m_uwIndex(0),
      m_ulStartByte(0),
      m_Type(0),
      m_ulDefinedSize(0),
      m_szFieldName{0},
      m_bNullable(true) {}

CDField::~CDField() = default;

void CDField::Initialize(VY_RESULT_STRUCT* rs, unsigned long index) {
  if (rs == nullptr || rs->lpFieldInfo.empty() || index >= rs->lpFieldInfo.size()) return;
  std::uint32_t start = 1;
  for (unsigned long i = 0; i < index; ++i) start += GetSlotSize(rs->lpFieldInfo[i]);
  Initialize(rs, index, start);
}

void CDField::Initialize(VY_RESULT_STRUCT* rs, unsigned long index, std::uint32_t start) {
  if (rs == nullptr || rs->lpFieldInfo.empty() || index >= rs->lpFieldInfo.size()) return;
  const FIELDINFO& fi = rs->lpFieldInfo[index];
  m_Type = DataTypeOfSqlType(fi.wFieldType);
  m_bNullable = fi.bNullable != 0;
  m_ulDefinedSize = fi.uwFieldLen;
  m_bUnsigned = IsUnsignedIntField(fi);
  m_uwIndex = static_cast<std::uint16_t>(index + 1);
  lstrncpy(m_szFieldName, fi.szFieldName, sizeof m_szFieldName);
  m_uNameLen = static_cast<std::uint8_t>(std::strlen(m_szFieldName));
  m_lpResHandle = rs;
  // The text of a read is made at the first GetValue(): most fields of a
  // record set are never read as text.
  m_lpszDataValue.reset();
  m_ulStartByte = start;
}

std::uint32_t CDField::PutName(const char* name) {
  if (name == nullptr) return QZ_INVALID_VALUE;
  lstrncpy(m_szFieldName, name, sizeof m_szFieldName);
  m_uNameLen = static_cast<std::uint8_t>(std::strlen(m_szFieldName));
  if (m_lpResHandle) ++m_lpResHandle->ulNameGeneration;
  if (m_lpResHandle && m_uwIndex > 0 && m_uwIndex <= m_lpResHandle->lpFieldInfo.size()) {
    FIELDINFO& fi = m_lpResHandle->lpFieldInfo[m_uwIndex - 1];
    lstrncpy(fi.szFieldName, name, sizeof fi.szFieldName);
  }
  return 0;
}

bool CDField::IsDirty() const {
  char* row = CurrentRow(m_lpResHandle);
  return row != nullptr && m_uwIndex > 0 && row[m_ulStartByte] == kFieldDirty;
}

std::uint32_t CDField::SetDirty(int bDirty) {
  char* row = CurrentRow(m_lpResHandle);
  if (row != nullptr && m_uwIndex > 0) row[m_ulStartByte] = bDirty ? kFieldDirty : 0;
  return 0;
}

char* CDField::RowForRead() {
  if (m_lpResHandle == nullptr || m_uwIndex == 0) return nullptr;
  char* row = CurrentRow(m_lpResHandle);
  if (row == nullptr) {
    // Reading outside the record set is a caller's fault; said once per
    // process so that a loop does not flood the log.
    if (!g_bOutsideLogged.exchange(true)) {
      xERR(__FILE__, __LINE__,
           "%s, Tried reading a field from record %d (where 1 is for the first record). Total "
           "record count: %d. Please report this problem to Pellavine Customer Support. Error "
           "%d.\n",
           "CDField::GetValue(void*)", static_cast<int>(m_lpResHandle->ulCurrentRecordNo),
           static_cast<int>(m_lpResHandle->ulTotalRecordCnt),
           static_cast<int>(QZ_DB_NO_FIELD_VALUE));
    }
  }
  return row;
}

char* CDField::RowForWrite() {
  if (m_lpResHandle == nullptr || m_uwIndex == 0) return nullptr;
  char* row = CurrentRow(m_lpResHandle);
  // Write-back finds a changed row by the key it had in the database.
  if (row != nullptr) KeepStoredRow(m_lpResHandle, row);
  return row;
}

std::uint32_t CDField::GetValue(void* pRetData) {
  char* row = RowForRead();
  if (row == nullptr) return QZ_DB_NO_FIELD_VALUE;
  const char* slot = row + m_ulStartByte;
  std::uint32_t ind = QZGetBE32(slot + 1);
  if (ind == kDBNullLength) return QZ_DB_NO_FIELD_VALUE;
  const char* area = slot + 5;
  const FIELDINFO& fi = m_lpResHandle->lpFieldInfo[m_uwIndex - 1];
  char* out = static_cast<char*>(pRetData);
  switch (fi.wFieldType) {
    case DBFT_CHAR:
    case DBFT_VARCHAR: {
      std::uint32_t n = std::min<std::uint32_t>(ind, fi.uwFieldLen);
      std::memcpy(out, area, n);
      if (fi.uwFieldLen > 1) out[n] = '\0';
      break;
    }
    case DBFT_INTEGER: {
      std::int32_t v = static_cast<std::int32_t>(QZGetBE32(area));
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case DBFT_SMALLINT: {
      // Two's complement: 0xFFFF is -1.
      std::int16_t v = static_cast<std::int16_t>(QZGetBE16(area));
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case DBFT_FLOAT:
      std::memcpy(out, area, fi.uwFieldLen);
      out[fi.uwFieldLen] = '\0';
      break;
    case DBFT_TIMESTAMP: {
      std::size_t n = strnlen(area, kDateArea);
      std::memcpy(out, area, n);
      out[n] = '\0';
      break;
    }
    default:
      break;
  }
  return 0;
}

std::uint32_t CDField::GetText(std::string_view* out) {
  *out = {};
  if (m_lpResHandle == nullptr || m_uwIndex == 0) return QZ_DB_NO_FIELD_VALUE;
  if (m_Type != qgDate && m_Type != qgChar && m_Type != qgNumeric && m_Type != qgVarChar) return QZ_INVALID_VALUE;
  const FIELDINFO& fi = m_lpResHandle->lpFieldInfo[m_uwIndex - 1];
  if (fi.wFieldType != DBFT_CHAR && fi.wFieldType != DBFT_VARCHAR && fi.wFieldType != DBFT_TIMESTAMP) {
    return QZ_INVALID_VALUE;
  }
  char* row = RowForRead();
  if (row == nullptr) return QZ_DB_NO_FIELD_VALUE;
  const char* slot = row + m_ulStartByte;
  const std::uint32_t ind = QZGetBE32(slot + 1);
  if (ind == kDBNullLength) return QZ_DB_NO_FIELD_VALUE;
  const char* area = slot + 5;
  // As GetValue(void*) copies it: the bytes in use within the value area,
  // a date its first kDateArea characters; the text ends at its first zero.
  const std::size_t most = fi.wFieldType == DBFT_TIMESTAMP ? kDateArea : std::min<std::uint32_t>(ind, fi.uwFieldLen);
  *out = std::string_view(area, strnlen(area, most));
  return 0;
}

const char* CDField::GetValue() {
  if (m_lpResHandle == nullptr || m_uwIndex == 0) return nullptr;
  // Room for the longest text a read can give: the defined size, or a date.
  const std::size_t size = std::max<std::size_t>(m_ulDefinedSize, kDateArea) + 2;
  if (!m_lpszDataValue) m_lpszDataValue = std::make_unique_for_overwrite<char[]>(size);
  char* buf = m_lpszDataValue.get();
  std::memset(buf, 0, size);
  std::uint32_t rc = 0;
  switch (m_Type) {
    case qgSmallInt: {
      std::int16_t v = 0;
      rc = GetValue(&v);
      // The decimal text ("%d"); the buffer is zeroed, so it ends there.
      if (rc == 0) std::to_chars(buf, buf + 11, v);
      break;
    }
    case qgInteger: {
      std::int32_t v = 0;
      rc = GetValue(&v);
      // A column of unsigned 32-bit values reads as its unsigned decimal.
      if (rc == 0 && m_bUnsigned) {
        std::to_chars(buf, buf + 11, static_cast<std::uint32_t>(v));
      } else if (rc == 0) {
        std::to_chars(buf, buf + 11, v);
      }
      break;
    }
    case qgDate:
    case qgChar:
    case qgNumeric:
    case qgVarChar:
      rc = GetValue(static_cast<void*>(buf));
      break;
    default:
      // Unknown types read nothing but still report a NULL or missing row.
      if (RowForRead() == nullptr) rc = QZ_DB_NO_FIELD_VALUE;
      break;
  }
  return rc == QZ_DB_NO_FIELD_VALUE ? nullptr : buf;
}

void CDField::MarkDirty(char* row, int bDirty, bool clearOtherwise) {
  if (bDirty == 1) {
    if (row[0] != kRowAdded && row[0] != kRowDeleted) row[0] = kRowUpdated;
    row[m_ulStartByte] = kFieldDirty;
  } else if (clearOtherwise) {
    row[m_ulStartByte] = 0;
  }
}

std::uint32_t CDField::PutValue(const void* pData, int bDirty) {
  char* row = RowForWrite();
  if (row == nullptr) return QZ_DB_NO_FIELD_VALUE;
  // A text longer than the field is refused, the field left as it was: a
  // value cut to the field's width would be stored as if it had been sent.
  // (A date text keeps its first kDateArea characters: what follows is
  // sub-millisecond precision the column does not hold.)
  if (pData != nullptr && (m_Type == qgChar || m_Type == qgVarChar)) {
    const std::size_t limit = std::max<std::size_t>(m_ulDefinedSize, 1);
    const char* text = static_cast<const char*>(pData);
    if (strnlen(text, limit + 1) > limit) {
      const std::string_view value(text);
      return RefuseValueTooLong(GetName(), limit, "bytes", value, value.size());
    }
  }
  MarkDirty(row, bDirty, true);
  char* slot = row + m_ulStartByte;
  char* area = slot + 5;
  std::uint32_t areaSize = GetSlotSize(m_lpResHandle->lpFieldInfo[m_uwIndex - 1]) - 5;
  auto putText = [&](const char* text, std::uint32_t n) {
    QZPutBE32(slot + 1, n);
    std::memset(area, 0, areaSize);
    std::memcpy(area, text, n);
  };
  if (pData == nullptr) {
    QZPutBE32(slot + 1, kDBNullLength);
    std::memset(area, 0, areaSize);
  } else {
    switch (m_Type) {
      case qgSmallInt: {
        std::int16_t v;
        std::memcpy(&v, pData, sizeof v);
        QZPutBE32(slot + 1, 0);
        MakeString(6, static_cast<std::uint16_t>(v), area);
        break;
      }
      case qgInteger: {
        std::int32_t v;
        std::memcpy(&v, pData, sizeof v);
        QZPutBE32(slot + 1, 0);
        QZPutBE32(area, static_cast<std::uint32_t>(v));
        break;
      }
      case qgDate: {
        const char* t = static_cast<const char*>(pData);
        putText(t, static_cast<std::uint32_t>(strnlen(t, kDateArea)));
        break;
      }
      case qgChar:
      case qgVarChar: {
        const char* t = static_cast<const char*>(pData);
        if (*t == '\0') {
          QZPutBE32(slot + 1, kDBNullLength);
          std::memset(area, 0, areaSize);
        } else if (m_ulDefinedSize <= 1) {
          putText(t, std::min<std::uint32_t>(1, areaSize));
        } else {
          putText(t, static_cast<std::uint32_t>(strnlen(t, m_ulDefinedSize)));
        }
        break;
      }
      default:
        break;
    }
  }
  m_lpResHandle->bDirtyPage = true;
  return 0;
}

std::uint32_t CDField::PutValue(int nData, int bDirty) {
  char* row = RowForWrite();
  if (row == nullptr) return QZ_DB_NO_FIELD_VALUE;
  MarkDirty(row, bDirty, false);
  char* slot = row + m_ulStartByte;
  char* area = slot + 5;
  std::uint32_t areaSize = GetSlotSize(m_lpResHandle->lpFieldInfo[m_uwIndex - 1]) - 5;
  switch (m_Type) {
    case qgSmallInt:
      QZPutBE32(slot + 1, 0);
      MakeString(6, static_cast<std::uint16_t>(nData), area);
      break;
    case qgInteger:
      QZPutBE32(slot + 1, 0);
      QZPutBE32(area, static_cast<std::uint32_t>(nData));
      break;
    case qgChar:
    case qgVarChar:
      if (areaSize == 0) break;
      std::memset(area, 0, areaSize);
      if (m_ulDefinedSize > 1 && nData == 0) {
        QZPutBE32(slot + 1, 0);
      } else {
        QZPutBE32(slot + 1, 1);
        area[0] = static_cast<char>(nData);
      }
      break;
    default:
      break;
  }
  m_lpResHandle->bDirtyPage = true;
  return 0;
}

std::uint32_t CDField::PutValue(const char* pData, int bDirty) {
  if (pData == nullptr) return PutValue(static_cast<const void*>(nullptr), bDirty);
  switch (m_Type) {
    case qgSmallInt: {
      std::int16_t v = static_cast<std::int16_t>(std::strtol(pData, nullptr, 10));
      return PutValue(static_cast<const void*>(&v), bDirty);
    }
    case qgInteger: {
      // Parsed unsigned: a leading minus wraps into the 32-bit value.
      std::int32_t v = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(std::strtoul(pData, nullptr, 10)));
      return PutValue(static_cast<const void*>(&v), bDirty);
    }
    case qgDate:
    case qgChar:
    case qgVarChar:
      return PutValue(static_cast<const void*>(pData), bDirty);
    default:
      return 0;
  }
}

std::uint32_t CDField::CheckValidValue() {
  if (m_bNullable) return 0;
  try {
    return GetValue() == nullptr ? std::uint32_t(QZ_INVALID_VALUE) : 0u;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- CDFields --------------------------------------------------------------

CDFields::CDFields(VY_RESULT_STRUCT* rs) : ulFieldCnt(0), m_lpResHandle(rs) {
  if (rs == nullptr || rs->uwFieldCnt == 0 || rs->lpFieldInfo.empty()) return;
  ulFieldCnt = std::min<unsigned long>(rs->uwFieldCnt, rs->lpFieldInfo.size());
  m_field.reset(new CDField[ulFieldCnt]);
  // Each field's slot follows the one before it in the stored row.
  std::uint32_t start = 1;
  for (unsigned long i = 0; i < ulFieldCnt; ++i) {
    m_field[i].Initialize(rs, i, start);
    start += GetSlotSize(rs->lpFieldInfo[i]);
  }
}

CDFields::~CDFields() = default;

CDField* CDFields::GetItem(const char* name) {
  unsigned long i = 0;
  if (name == nullptr || GetItemIndex(name, &i) != 0) return nullptr;
  return &m_field[i];
}

std::uint32_t CDFields::GetItemIndex(const char* name, unsigned long* index) {
  if (name == nullptr) return 0;
  // A field's name is at most kDBFieldNameMax characters: a longer name
  // names none, and only names of the same length can be equal.
  const std::size_t len = strnlen(name, kDBFieldNameMax + 1);
  if (len > kDBFieldNameMax) return QZ_ERROR_INVALID_FIELD_NAME;
  // A caller that reads the same columns row after row passes the same name
  // texts: the position found for a text is tried first. It is taken only
  // when that field still has the name and no field of the result was
  // renamed since, so it is always the first field of the name. Every field
  // of this set is bound to the result and counts its renames there; a set
  // without a result has no fields and uses no hints.
  // The hints are atomic words: a record set read by two threads at once
  // at worst misses a hint, as each is checked before it is taken.
  NameHit* hit = nullptr;
  if (m_lpResHandle != nullptr && ulFieldCnt > 0) {
    const std::uint64_t generation = m_lpResHandle->ulNameGeneration;
    if (m_hitsGeneration.load(std::memory_order_relaxed) != generation) {
      for (NameHit& h : m_hits) h.name.store(nullptr, std::memory_order_relaxed);
      m_hitsGeneration.store(generation, std::memory_order_relaxed);
    }
    hit = &m_hits[(reinterpret_cast<std::uintptr_t>(name) >> 3) % m_hits.size()];
    const std::uint32_t hinted = hit->index.load(std::memory_order_relaxed);
    if (hit->name.load(std::memory_order_relaxed) == name && hinted < ulFieldCnt &&
        m_field[hinted].GetNameLength() == len && strcasecmp(m_field[hinted].GetName(), name) == 0) {
      if (index) *index = hinted;
      return 0;
    }
  }
  for (unsigned long i = 0; i < ulFieldCnt; ++i) {
    if (m_field[i].GetNameLength() == len && strcasecmp(m_field[i].GetName(), name) == 0) {
      if (index) *index = i;
      if (hit != nullptr) {
        hit->index.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
        hit->name.store(name, std::memory_order_relaxed);
      }
      return 0;
    }
  }
  return QZ_ERROR_INVALID_FIELD_NAME;
}

CDField* CDFields::GetItemByIndex(unsigned long index) {
  return index < ulFieldCnt ? &m_field[index] : nullptr;
}
