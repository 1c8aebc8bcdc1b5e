// The process search builder: one filter document becomes the variable
// parts of a process-instance query (catalogue query id, extra FROM
// entries, the condition text with its ordering, extra select columns) and
// the flags that tell the caller where and how to run it.
//
// CQueryUtil holds the state of the text being built; CPFQuery reads a
// filter into it: the filter features and the ordering (pf_query.cc), the
// per-key conditions and the field map (pf_query_cond.cc), the sub-filters
// and extra columns (pf_query_sub.cc), the portal monitor's folder-authority
// OR group and the user-defined SQL of a SQL key (pf_query_monitor.cc).
//
// Filter values reach the text only as numbers read from the value, as
// single-quoted literals with their quotes doubled, or as lists checked for
// their form; key names only through fixed tables. Client-written SQL
// (CUSTOMCONDITION, SQL) is accepted only as one balanced expression or one
// SELECT (CheckClientSQL) and marks the builder (HasClientSQL), so that the
// run path (search_run.h) runs it read-only under the search role.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/support/qzquery_ids.h"

class CQZFilters;
class CQZFilter;

// Query types of CQueryUtil.
constexpr std::int32_t QZ_QUERYTYPE_PROCESS = 100;
constexpr std::int32_t QZ_QUERYTYPE_MONITOR = 102;
constexpr std::int32_t QZ_QUERYTYPE_CHANGEPROPAGATION = 103;

// Catalogue ids the builder chooses (db/query/520_process_search.txt).
constexpr std::int32_t QZ_QUERYID_PROCESS_SEARCH = qzq::QUERY_SEARCH_PROCESSES.ulID;
constexpr std::int32_t QZ_QUERYID_MONITOR_SEARCH = qzq::QUERY_SEARCH_MONITOR.ulID;
constexpr std::int32_t QZ_QUERYID_CHANGEPROPAGATION_SEARCH = qzq::QUERY_SEARCH_CHANGE_PROPAGATION.ulID;

// Size of the FROM, column and parameter buffers (6,144 characters).
constexpr std::size_t QZ_QUERY_TEXT_SIZE = 6145;
// Longest text of one condition of a key (4,095 characters).
constexpr std::size_t QZ_CONDITION_MAX = 4095;
// Longest escaped value and sub-filter condition (6,144 characters).
constexpr std::size_t QZ_SUBQUERY_MAX = 6144;

// Field types of the search-field table.
constexpr int QZ_FIELD_TEXT = 0;
constexpr int QZ_FIELD_NUMBER = 1;
constexpr int QZ_FIELD_DATE = 2;

// One row of the search-field table: the key name, the SQL text that stands
// for it (some rows carry a join condition before the column), its type,
// the text put before the condition (empty in every row) and the table the
// field needs in the FROM entries ("" for the columns of a).
struct _FieldInfo {
  const char* szFieldName;
  const char* szSQLFieldName;
  int nFieldType;
  const char* szPreQuery;
  const char* szTable;
};

// The 46 rows, searched in order (the first match wins).
constexpr std::int32_t QZ_FIELDINFO_COUNT = 46;
extern const _FieldInfo g_FieldInfo[QZ_FIELDINFO_COUNT];

class CQueryUtil {
 public:
  CQueryUtil();
  virtual ~CQueryUtil();
  CQueryUtil(const CQueryUtil&) = delete;
  CQueryUtil& operator=(const CQueryUtil&) = delete;

  virtual std::int32_t GetQueryID() const { return m_lQueryID; }
  virtual bool IsLocationArchive() const { return m_IsArchive; }
  // The condition text, null when none was built.
  virtual const char* GetScriptQuery() const { return m_pszScript; }
  virtual const char* GetORScriptQuery() const { return m_pszORScript; }
  // The buffers, null while empty.
  virtual const char* GetColumnsQuery() const { return m_szColumns[0] ? m_szColumns : nullptr; }
  virtual const char* GetFromQuery() const { return m_szFrom[0] ? m_szFrom : nullptr; }
  // Callers that put conditions of their own in front clear it, so that
  // every condition of the builder starts with AND.
  virtual void SetIsFirstAND(bool bIsFirstAND) { m_IsFirstAND = bIsFirstAND; }
  virtual bool IsVistrelMonitor() const { return m_ulQueryType == QZ_QUERYTYPE_MONITOR; }
  virtual bool IsFirstAND() const { return m_IsFirstAND; }
  virtual bool IsFirstOR() const { return m_IsFirstOR; }
  virtual bool IsReservedWord() const { return m_IsReservedWord; }
  virtual bool IsCheckRowCount() const { return m_IsCheckRowCount; }
  virtual char GetLocation() const { return m_fLocation; }
  virtual std::int32_t GetMaxRowCount() const { return m_lMaxRowCount; }
  virtual std::uint32_t Parse(const char* szFilterXML) = 0;

  // Append a non-empty text to the condition text (clearing the first-AND
  // flag) or to the OR group (clearing the first-OR flag); the new length,
  // or -1 when memory runs out (the text is then unchanged).
  std::int32_t AddQuery(const char* szQuery);
  std::int32_t AddORQuery(const char* szORQuery);
  // Appends ", " and the table reference unless it is null, empty or
  // already part of the FROM entries; the new length, or -1 when it would
  // not fit (nothing is written then).
  std::int32_t AddTable(const char* szTable);

  // What the run path reads besides the Part's accessors.
  std::int32_t GetQueryType() const { return m_ulQueryType; }
  // The text carries SQL written by the client (CUSTOMCONDITION, SQL).
  bool HasClientSQL() const { return m_bClientSQL; }
  // Where the ordering starts in the condition text; -1 without one.
  std::int32_t GetOrderByPos() const { return m_lOrderByPos; }

 protected:
  // AddQuery/AddORQuery with the result as a code (0 or 2000).
  std::uint32_t AppendScript(const char* szQuery);
  std::uint32_t AppendORScript(const char* szORQuery);

  std::int32_t m_lQueryID = 0;
  bool m_IsArchive = false;
  char m_szFrom[QZ_QUERY_TEXT_SIZE];
  char m_szColumns[QZ_QUERY_TEXT_SIZE];
  char* m_pszScript = nullptr;
  char* m_pszORScript = nullptr;
  std::int32_t m_lScriptLength = 0;
  std::int32_t m_lORScriptLength = 0;
  std::int32_t m_lFromLength = 0;
  std::int32_t m_ulQueryType = QZ_QUERYTYPE_PROCESS;
  bool m_IsFirstAND = true;
  bool m_IsFirstOR = true;
  bool m_IsReservedWord = false;
  bool m_IsCheckRowCount = true;
  std::int32_t m_lMaxRowCount = -1;
  char m_fLocation = '?';

  bool m_bClientSQL = false;
  std::int32_t m_lOrderByPos = -1;
};

class CPFQuery : public CQueryUtil {
 public:
  // The searching member (at most 10 characters are kept) and the encoding
  // name handed to the filter reader (a name over 15 characters is not
  // taken: the server default applies).
  explicit CPFQuery(const char* pszUserID);
  CPFQuery(const char* pszUserID, const char* pszEncoding);
  ~CPFQuery() override;

  // Builds everything from the filter. 0 or the first error (19000, 19003,
  // 19014, 19058, 1324, 2000, 19993, a folder-list or database code, 1270
  // for an exception); the texts built so far stay in the object.
  std::uint32_t Parse(const char* szFilterXML) override;
  // The final text: for the portal monitor the extra column lists and a
  // character 11; then, when FROM entries or conditions exist, the FROM
  // entries, a character 11 and the conditions. Each call appends again.
  const char* GetFormattedQuery();
  const char* GetScript() const { return m_pszScript; }
  // The extra columns of the portal monitor (null when none).
  const char* GetRlvntDataList() const { return m_pszRlvntDataList; }
  const char* GetCustomAttributeList() const { return m_pszCustomAttributeList; }
  void Initialize() { m_lFilterArraySize = QZ_FIELDINFO_COUNT; }

  // ---- features and ordering (pf_query.cc) ----
  std::uint32_t FindFilterFeatures(CQZFilters& Filters);
  std::uint32_t AddOrderConditionToQuery(CQZFilters& Filters);

  // ---- conditions (pf_query_cond.cc) ----
  std::uint32_t AddSearchConditionToQuery(CQZFilters& Filters);
  // The condition of one ordinary key; also used by the work-item builder.
  std::uint32_t MakeProcessQuery(const char* szName, const char* szOperator, const char* szValue);
  // The row of a key name among the first m_lFilterArraySize rows; 19003.
  std::uint32_t GetProcsFieldName(const char* szPropertyName, const _FieldInfo** ppFieldInfo) const;
  // The SQL operator of a filter operator into a 32-byte buffer; 19014.
  static std::uint32_t GetOperator(const char* szOperator, char* szOperatorKey);
  // 0 when name, operator and value are all present; else 19003, 19014 or
  // 19058 (in that order), logged.
  static std::uint32_t CheckFilterInformation(const char* szName, const char* szOperator, const char* szValue);
  // 1 when the case-insensitive option is on and the field is a text field
  // named NAME, INITIATORNAME, DESCRIPTION, VARIABLENAME, VARIABLEVALUE (or
  // no name): *ppszReturnUpperValue then gets an upper-cased VyMalloc copy
  // of the value (null when out of memory). Otherwise 0.
  static int GetCaseInsensitiveMode(int nFieldType, const char* pszFieldName, const char* pszValue,
                                    char** ppszReturnUpperValue);
  // qzsystem.ini [SEARCH] OracleCaseInsensitiveSearch, read and logged once
  // per process.
  static bool IsCaseInsensitiveSearch();

  // ---- sub-filters and extra columns (pf_query_sub.cc) ----
  std::uint32_t MakeVariableQuery(const char* szSubFilterXML);
  std::uint32_t MakeAppDefinitionQuery(const char* szSubFilterXML);
  std::uint32_t MakeCustomAttributeQuery(const char* szSubFilterXML);
  std::uint32_t MakeRlvntDataList(const char* szRlvntDataName, char** ppszRlvntDataList,
                                  ULONG* lpulRlvntDataListCnt);
  std::uint32_t MakeCustomAttributeList(bool bWorkList, const char* szCustomAttributeName,
                                        char** ppszCustomAttributeList, ULONG* lpulCustomAttributeListCnt);
  // 1 when the text holds only digits and '/', else 0 (also for null and "").
  static int CheckDateValue(const char* szValue);
  // A local day "Y/M/D" as its first and last second in UTC texts
  // ("%Y/%m/%d %H:%M:%S", buffers of 20 bytes). 0, 19058, 19993.
  static std::uint32_t GetDayTimeString(const char* szDate, char* szStart, char* szEnd);

  // ---- portal monitor and user-defined SQL (pf_query_monitor.cc) ----
  // Appends one folder-authority element (kind 'I' instance, else archive).
  std::uint32_t MakeFolderORSubQuery(ULONG ulFolderType, const char* szAuthFolderList,
                                     const char* szAuthLimitedFolderList, const char* szPrefix);
  std::uint32_t MakeProcessORQueryForVistrel(ULONG ulFolderType, const char* szName, const char* szOperator,
                                             const char* szValue);
  // The folder-authority condition of a marker of kind 'B', 'I' or 'A';
  // *ppszCondition points into the builder.
  std::uint32_t GetAuthorizedFolderQuery(CQZFilters& Filters, char cKind, const char** ppszCondition);
  std::uint32_t MakeQueryForUserDefinedSQL(CQZFilters& Filters, CQZFilter* pSQLKey);
  char GetSearchLocation(CQZFilters& Filters) const;

  // Client SQL: 0 when the text is one balanced expression (quotes,
  // double quotes and parentheses balanced, never closing more than it
  // opened; no ';', comment mark, backslash or '$' outside literals) and,
  // with bSelect, begins with the word SELECT; else 1324, logged.
  static std::uint32_t CheckClientSQL(const char* szSQL, bool bSelect);

 protected:
  // The parse sequence of Parse, which writes the debug lines around it.
  std::uint32_t ParseFilter(const char* szFilterXML);
  // Appends one condition: " AND\n " first unless it is the first one.
  std::uint32_t AddCondition(const std::string& condition);
  // One sub-filter key's condition text; shared by the variable and
  // application sub-filters.
  std::uint32_t VariableKeyCondition(char cScope, char cValueType, CQZFilter* pKey, std::string* pText);
  std::uint32_t ProcsKey(CQZFilter* pKey, const _FieldInfo** ppField, std::string* pOp);
  std::uint32_t AppKeyCondition(CQZFilter* pKey, std::string* pText);
  std::uint32_t CustomAttributeKeyCondition(char cValueType, CQZFilter* pKey, std::string* pText);
  std::uint32_t ActivitySequenceQuery(const char* szValue);

  bool m_fExtInfo = false;
  bool m_fDefToType = false;
  bool m_fSearchAllFolders = false;
  char m_szUserID[11] = {0};
  char m_szEncoding[16] = {0};
  std::int32_t m_lFilterArraySize = 0;
  char* m_pszRlvntDataList = nullptr;
  ULONG m_ulRlvntDataListCnt = 0;
  char* m_pszCustomAttributeList = nullptr;
  ULONG m_ulCustomAttributeListCnt = 0;
  char* m_pszFormatted = nullptr;
  ULONG m_lFormattedLen = 0;
  int fDebug = 0;
  // The condition of the last user-defined SQL marker.
  std::string m_strAuthCondition;
};

namespace qzquery {

// Values as filter keys carry them, checked for the form the SQL text may
// take (all return false for null).
// Decimal digits only, at most the 32-bit unsigned range.
bool ReadUnsigned(const char* szValue, ULONG* pulValue);
// Optional sign, digits, optional '.' and digits.
bool IsDecimalNumber(const char* szValue);
// Decimal numbers separated by commas, blanks allowed.
bool IsNumberList(const char* szValue);
// "(" single-quoted items (inner quotes doubled) or numbers separated by
// commas ")", blanks allowed; bNumbersToo admits numbers.
bool IsQuotedList(const char* szValue, bool bNumbersToo);
// The text with every single quote doubled.
std::string Quoted(const char* szValue);

}  // namespace qzquery
