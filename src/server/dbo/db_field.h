// Fields: one column of a record set, bound to the rows of its result.
// A field reads and writes the column's value in the record set's current
// row and marks the column and the row as changed.
//
// Row layout (the same in memory, in page files before shrinking, in RAW
// files and on the DB channel): one row-status byte, then per column a dirty
// byte ('D' when changed), a 4-byte big-endian length indicator
// (0xFFFFFFFF = NULL; the bytes in use for text and date columns, 0 for
// numbers) and a value area sized by the column type.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "server/dbo/db_result.h"
#include "server/dbo/dbchannel_msg.h"

// The data type of a column of the given SQL type code (0 for other codes).
std::uint32_t DataTypeOfSqlType(std::int16_t wFieldType);
// The SQL type code of a data type (0 for unknown types).
std::int16_t SqlTypeOfDataType(std::uint32_t type);

// Refuses a value longer than its field: writes one error line naming the
// field, its limit and the value's length in the unit the caller counts
// ("characters" or "bytes"; null: "characters"), and the
// value's first characters (cut at a whole UTF-8 character, escaped by the
// log, with "..." when cut), and returns 1225 (QZ_INVALID_VALUE). The value
// of a column that holds a secret (a password, a session key, login
// information, a public key) is never shown; only its length is. Every
// bounded copy into a fixed field of a record set refuses through it, so
// that the line says which field and which value.
std::uint32_t RefuseValueTooLong(const char* szFieldName, std::size_t limit, const char* szUnit, std::string_view value,
                                 std::size_t length);

class CDField {
 public:
  CDField();
  virtual ~CDField();
  CDField(const CDField&) = delete;
  CDField& operator=(const CDField&) = delete;

  // Binds the field to 0-based column index of the result; a null result or
  // one without descriptors (or an index beyond them) leaves it unchanged.
  void Initialize(VY_RESULT_STRUCT* lpResHandle, unsigned long index);
  // The same with the field's first byte in the stored row already known
  // (a caller that binds the fields in their order).
  void Initialize(VY_RESULT_STRUCT* lpResHandle, unsigned long index, std::uint32_t start);

  const char* GetName() const { return m_szFieldName; }
  // Length of GetName(), kept with the name so that a look-up by name
  // compares the texts of names of its own length only.
  std::size_t GetNameLength() const { return m_uNameLen; }
  std::uint32_t GetType() const { return m_Type; }  // QgDataTypeEnum, 0 for others
  std::uint32_t GetDefinedSize() const { return m_ulDefinedSize; }
  // An integer column of unsigned 32-bit values (ids, bit sets): its text is
  // the unsigned decimal, and GetValue(void*) gives the same 32 bits, to be
  // read as std::uint32_t.
  bool IsUnsigned() const { return m_bUnsigned; }
  bool IsNullable() const { return m_bNullable; }
  // 1-based column number, 0 while unbound.
  std::uint16_t GetIndex() const { return m_uwIndex; }
  // Offset of the column's dirty byte inside a row.
  std::uint32_t GetStartByte() const { return m_ulStartByte; }
  // Renames the column in the field and in the result's descriptor (names
  // are cut to 44 characters); 1225 for a null name.
  std::uint32_t PutName(const char* lpszFieldName);

  // Dirty byte of the column in the current row.
  bool IsDirty() const;
  std::uint32_t SetDirty(int bDirty);

  // Current row's value in binary form: text and date columns get their text
  // terminated (a one-character column gets no terminator), integers a
  // std::int32_t, small integers a std::int16_t, numeric columns the whole
  // value area. The buffer must hold the defined size + 1 bytes (24 for
  // dates). 5803 for NULL or when there is no current row.
  std::uint32_t GetValue(void* pRetData);
  // Current row's value as text in the field's own buffer (valid until the
  // next call on this field), or null for NULL and when there is no row.
  const char* GetValue();
  // The same text read where the row holds it, for text and date columns:
  // 0 with *out the characters GetValue() gives up to its terminator (valid
  // while the row stays in memory unchanged); 5803 for NULL or no current
  // row; 1225 for a column of another type, which GetValue() reads.
  std::uint32_t GetText(std::string_view* out);

  // Stores a binary value (types as GetValue(void*) gives them); null data
  // stores NULL. bDirty 1 marks the column and the row; other values clear
  // the column's mark.
  std::uint32_t PutValue(const void* pData, int bDirty);
  // Stores an integer (text columns: one character of that code).
  std::uint32_t PutValue(int nData, int bDirty);
  // Stores a text (numbers parsed from it); null stores NULL.
  std::uint32_t PutValue(const char* pData, int bDirty);

  // 0 when nullable or when the value is readable; else 1225.
  std::uint32_t CheckValidValue();

 private:
  // Offset of the current row in the buffer, or -1 when outside the page.
  char* RowForRead();
  char* RowForWrite();
  void MarkDirty(char* row, int bDirty, bool clearOtherwise);

  VY_RESULT_STRUCT* m_lpResHandle;
  std::uint16_t m_uwIndex;
  std::uint32_t m_ulStartByte;
  std::unique_ptr<char[]> m_lpszDataValue;  // defined size + 2 bytes
  std::uint32_t m_Type;
  std::uint32_t m_ulDefinedSize;
  bool m_bUnsigned = false;
  char m_szFieldName[kDBFieldNameMax + 1];
  std::uint8_t m_uNameLen = 0;
  bool m_bNullable;
};

class CDFields {
 public:
  explicit CDFields(VY_RESULT_STRUCT* lpResHandle);
  virtual ~CDFields();
  CDFields(const CDFields&) = delete;
  CDFields& operator=(const CDFields&) = delete;

  // First field of that name regardless of case; null when none or null name.
  CDField* GetItem(const char* lpszFieldName);
  // 0 with the 0-based position; 4321 when no field has the name; a null
  // name gives 0 and leaves the position unchanged.
  std::uint32_t GetItemIndex(const char* lpszFieldName, unsigned long* lpulItemIndex);
  // Field at a 0-based position; null beyond the count.
  CDField* GetItemByIndex(unsigned long index);
  unsigned long GetItemCount() const { return ulFieldCnt; }

 private:
  // A name text looked up before and the position it named.
  struct NameHit {
    std::atomic<const char*> name{nullptr};
    std::atomic<std::uint32_t> index{0};
  };
  unsigned long ulFieldCnt;
  VY_RESULT_STRUCT* m_lpResHandle;  // the fields' result; counts their renames
  std::unique_ptr<CDField[]> m_field;
  std::array<NameHit, 32> m_hits;
  std::atomic<std::uint64_t> m_hitsGeneration{0};
};
