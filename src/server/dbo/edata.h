// The table wrapper: a record set bound to one table and one connection.
// It is filled from a stored query of the query catalogue (or SQL text),
// its records are searched, read and changed by field name, and the changes
// are written back to the table.
//
// Variadic operations take texts and end at the first null pointer:
// parameter lists (value, value, ..., null) are joined with the character 11
// between values; pair lists are (field, value, field, value, ..., null).
// Values compare as texts (NULL reads as the empty text), case included.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/support/qzquery.h"

class CDConnection;
class CDRecordSet;

class CEData {
 public:
  CEData();
  explicit CEData(CDConnection* lpcDConn);
  // The table name is kept in lower case (at most 63 characters).
  CEData(CDConnection* lpcDConn, const char* szTableName);
  ~CEData();
  CEData(const CEData&) = delete;
  // Takes the other's connection, table name and a copy of its record set.
  CEData& operator=(CEData& other);

  // Deletes the record set.
  void uFree();

  void SetTableName(const char* szTableName);
  const char* GetTableName() const { return m_szTableName; }
  CDRecordSet* GetDRecordSet() const { return m_lpcRSet; }
  // Takes ownership of the record set (the old one is deleted) and binds it
  // to the wrapper's connection.
  void SetDRecordSet(CDRecordSet* lpcRSet);
  void SetDConnection(CDConnection* lpcDConn);
  // The next query asks for the adapter's reserved-word substitution.
  void SetCheckReservedWord() { m_ulCheckReservedWord = 1; }

  // Fills from SQL text; the old record set is replaced. The code of the
  // execution; on failure the wrapper has no record set.
  std::uint32_t GetRecord(const char* szQueryWithoutParam);
  // Fills from the catalogue query with the parameter list
  // (RunCatalogueQuery); the old record set goes first, so that on failure
  // the wrapper has none. 4019 when the query's marker count is known and
  // the list's length differs, 1240 for an unknown id, 1225 for a value
  // holding the character 11, 5805 without a connection, 9600 for an
  // exception, else the execution's code.
  std::uint32_t GetRecord(const QZQueryID& query, const char* first, ...);

  // The field's text value in the current record in a new VyMalloc block
  // (defined size + 1 bytes, empty for NULL). 0, 2000, 4321.
  std::uint32_t GetFData(const char* szFieldName, char** ppszData);
  // The field's value in binary form into the caller's buffer (defined
  // size + 1 bytes, 24 for dates); NULL leaves it unchanged. 0, 4321.
  std::uint32_t GetFData(const char* szFieldName, void* vpData);
  // Every record to standard output.
  std::uint32_t PrintAllData();
  // Moves to the record at the 0-based position: 0, or 1 on any failure.
  std::uint32_t MoveToPos(ULONG ulPos);

  // Stores a text value in the named field of the current record.
  std::uint32_t FillData(const char* szFieldName, const char* szValue, int bDirty);
  // Sets field/value pairs in the current record (an empty value of a date
  // field stores NULL); uwIsSync 1 then writes the changes back. 4019 for a
  // null value, 4321 for an unknown field.
  std::uint32_t ModRecordByCurPos(UWORD uwIsSync, const char* first, ...);
  // Replaces the record set with an empty one opened from the blank
  // record-set file of the wrapper's table (dat/blankrs/<table>.rs).
  std::uint32_t CreateBlankRSet();
  // Replaces the record set with the contents of a record-set file.
  std::uint32_t OpenRSFile(const char* szRSFile);
  // Runs the catalogue statement with the parameter list (no result set);
  // codes as GetRecord.
  std::uint32_t ModRecord(const QZQueryID& query, const char* first, ...);
  // Writes every change of the record set back to the table.
  std::uint32_t DBSync(int uwCleanDirtyFlag);

  // Moves to the first record whose fields equal all pairs: 0, 4600 when
  // none does, 4019, 4321 or a navigation error.
  std::uint32_t SearchRecord(const char* first, ...);
  std::uint32_t SearchRecordR(const char* first, va_list marker);
  // *lpIsEqual 1 when the current record equals every pair, else 0.
  std::uint32_t CompRecordByCurPos(UWORD* lpIsEqual, const char* first, ...);

 private:
  CDConnection* m_lpcDConn;
  CDRecordSet* m_lpcRSet;
  char m_szTableName[64];
  ULONG m_ulCheckReservedWord;
};
