// The query catalogue: SQL statements looked up by numeric query id, and the
// filling of their "%s" slots from a parameter text.
//
// The catalogue is the file "dat/qzquery.dat" under the program directory,
// gzip-compressed (a plain file is read as it is), in the form of a C header:
// "//" comment lines, "#define NAME <id>" lines and statements in double
// quotes that may span lines. It is loaded once per process, on the first
// CQZQuery, and never reloaded; a failed load is not retried.
//
// A parameter text holds values joined by the vertical tab (character 11).
// SubstituteSQLParam decides per slot whether its value is bound by the
// database adapter (a slot after '=', '>' or '<') or pasted into the SQL text
// (a slot after a letter); pasted values are checked to be plain numbers or
// quoted literals (docs/query-catalogue.md) so that no value can change the
// structure of a statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

// Longest statement of one entry.
constexpr ULONG QZ_QUERY_MAX_LEN = 4096;
// Separator of the values of a parameter text.
constexpr char QZ_PARAM_SEPARATOR = '\v';

// A catalogue query as the code names it: its id, the number of value
// markers of its statement (CountValueMarkers; kQZUnknownMarkers when the
// caller does not know it) and its name (null when it has none). The build
// names every entry of the catalogue this way in server/support/qzquery_ids.h
// (qzq::<name on the entry's #define line>); a bare id converts to a query
// whose marker count is not known.
inline constexpr ULONG kQZUnknownMarkers = 0xFFFFFFFFu;
struct QZQueryID {
  constexpr QZQueryID(ULONG id) : ulID(id) {}  // NOLINT: a bare id is a query
  constexpr QZQueryID(ULONG id, ULONG markers, const char* name) : ulID(id), ulMarkers(markers), pszName(name) {}
  ULONG ulID;
  ULONG ulMarkers = kQZUnknownMarkers;
  const char* pszName = nullptr;
};

struct VY_QZQUERY {
  ULONG ulQueryID;
  char szQuery[QZ_QUERY_MAX_LEN + 1];
};

// A handle on the process-wide catalogue.
class CQZQuery {
 public:
  // Loads the catalogue on the first use in the process.
  CQZQuery();
  // The catalogue stays for the life of the process.
  ~CQZQuery();
  CQZQuery(const CQZQuery&) = delete;
  CQZQuery& operator=(const CQZQuery&) = delete;

  // The statement of the id, read-only and valid for the life of the
  // process; null (and logged) when the catalogue is not loaded or the id is
  // unknown.
  const char* GetQuery(ULONG ulQueryID);
  const char* GetQuery(const QZQueryID& query) { return GetQuery(query.ulID); }

  // Loading steps: once per process under a mutex; the read's code.
  std::uint32_t InitializeQuery();
  // Reads "<program dir>/dat/<name>" into the handle's own table.
  std::uint32_t ReadQueryFromFile(const char* szQueryFileName);
  // Appends one entry (sort macros expanded); 0 or 2000.
  std::uint32_t AddQuery(VY_QZQUERY* lpQZQuery);
  static void QSortQZQuery(VY_QZQUERY* lpQZQuery, ULONG ulCount);
  // The entry of the id among entries iLow..iHigh, or null.
  VY_QZQUERY* BinarySearch(ULONG ulQueryID, long iLow, long iHigh);
  // Order of two entries by id: negative, 0 or positive.
  static int QSortQZQueryCompare(const void* x, const void* y);

  // The number of entries this handle sees.
  ULONG GetQueryCount() const { return m_ulQZQueryCnt; }

 private:
  // Parses one piece (at most 255 characters) of the file.
  std::uint32_t ParsePiece(const char* lpszPiece);
  void FreeOwnTable();

  VY_QZQUERY* m_lpQZQuery;
  ULONG m_ulQZQueryCnt;
  // Entries allocated in an own table (it grows by doubling while a file is
  // read, so loading stays linear in the number of statements).
  ULONG m_ulQZQueryCap = 0;
  bool m_bOwnTable;

  // Parser state while reading a file.
  VY_QZQUERY m_Record;
  ULONG m_ulRecordLen;
  bool m_bInStatement;
  bool m_bTooLong;
};

// The value of a parameter text at *lpulNewLoc: a pointer to it, its length
// in *lpulParamLen, and *lpulNewLoc moved past it and its separator. Null and
// length 0 at the end of the text.
const char* GetNextParam(const char* lpszParamValue, ULONG* lpulParamLen, ULONG* lpulNewLoc);

// Copies the next value, terminated, into lpszReturnValue (ulReturnSize
// bytes); the empty text when none is left. 0, or 1225 when the value does
// not fit (the buffer then holds the empty text).
std::uint32_t GetTokenFromParamValue(const char* lpszParamValue, ULONG* lpulNewLoc, char* lpszReturnValue,
                                     ULONG ulReturnSize);

// Fills the slots of a statement from a parameter text. The finished
// statement is appended to the growable text (*ppszSqlStmt, *pulSqlStmtLen);
// lpszParamValue is rewritten in place with the values that stay bind
// values, their length in *pulParamValueLen. 0; 1225 when a value pasted
// into the text is not of an allowed form; 2000 when memory runs out. On a
// failure neither the statement nor the parameter text is changed.
// A parameter text that ends with the separator has an empty last value.
std::uint32_t SubstituteSQLParam(const char* lpszTemplateSQL, char* lpszParamValue, ULONG* pulParamValueLen,
                                 char** ppszSqlStmt, ULONG* pulSqlStmtLen);

// Slots that take a condition fragment written by the server's list
// builders: the check is asked about every slot that would be pasted, with
// the slot's number (from 1) and its value. kNotClause leaves the slot to the
// rules above; kClause pastes the value as it stands (the check vouches for
// it); kRefuse fails the call with 1225. A fragment may still not form a
// value marker of the adapter.
enum class QZClauseVerdict { kNotClause, kClause, kRefuse };
typedef QZClauseVerdict (*QZCLAUSECHECK)(void* pContext, ULONG ulSlotNo, const char* pszValue, ULONG ulLen);
std::uint32_t SubstituteSQLParam(const char* lpszTemplateSQL, char* lpszParamValue, ULONG* pulParamValueLen,
                                 char** ppszSqlStmt, ULONG* pulSqlStmtLen, QZCLAUSECHECK fpClause,
                                 void* pContext);

// The number of value markers the database adapter binds values to in a
// statement, by position: "'%s'", and "%s" followed by a blank, tab, CR, LF,
// ')', ',' or the end of the text.
ULONG CountValueMarkers(const char* lpszStatement);

// Joins values into one parameter text, a separator between two values.
// 0, or 1225 when a value holds the separator (it would shift the values
// after it).
std::uint32_t JoinSQLParam(const std::vector<const char*>& values, std::string* pszParamValue);
