// Record sets: the rows of a query, a stored procedure or a record-set file
// with typed columns, kept page by page. One page is in memory; the other
// pages live in page files (stored shrunk rows) named after the result's
// base name. A record set has a current record and moves over the records
// forwards, backwards and to a position, hiding rows marked deleted or
// skipped in skip mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/dbo/db_field.h"
#include "server/dbo/db_result.h"
#include "server/dbo/db_util.h"
#include "server/support/page_info.h"

class CDConnection;
struct CHILDRSINFO;

// One filter condition (column, operator 1..7, value text).
struct VY_FILTER_STR {
  char szFieldName[kDBFieldNameMax + 1] = {0};
  std::uint32_t ulOperator = 0;
  char szValue[100] = {0};
};

// Write-back mask of the editing operations.
enum QgAffectEnum : std::uint32_t {
  qgAffectCurrent = 1,
  qgAffectGroup = 2,
  qgAffectAll = 3,
  qgAffectAllChapters = 4,
  qgAffectInsert = 8,
  qgAffectUpdate = 16,
  qgAffectDelete = 32,
};

// Pages: page k holds records (k-1) * ulPageSize + 1 to k * ulPageSize, the
// last page the rest; page files are "<szFileName>.<k>". The page in memory
// holds records ulStartRecordNo..ulEndRecordNo (ulRecordCnt rows, at most
// ulMaxBufferIndex). Navigation (LoadPageOf) reads the target page before it
// writes the page in memory, and changes nothing when either fails.
class CDRecordSet {
 public:
  // No result; skip mode on.
  CDRecordSet();
  // Takes ownership of a complete received result and positions on its first
  // record.
  CDRecordSet(CDConnection* conn, VY_RESULT_STRUCT* lphsRS);
  // An empty record set with the columns of the given fields.
  CDRecordSet(CDField* fieldlist, unsigned long ulFieldCnt);
  // An empty record set with the columns of a column-structure text.
  explicit CDRecordSet(const char* lpszStruct);
  virtual ~CDRecordSet();
  CDRecordSet(const CDRecordSet&) = delete;
  // Replaces the contents by a copy of the other (own page files).
  CDRecordSet& operator=(CDRecordSet& other);

  // Releases the result and its page files; the fields stay. 0.
  std::uint32_t Close();
  // 5806 while the result is arriving; else deletes the page files and the
  // result. 0.
  std::uint32_t FreeResultSet();

  CDFields* GetFields() { return fields.get(); }
  std::uint32_t GetFieldCount() const;
  std::uint32_t GetPageSize() const;
  std::uint32_t GetCurrentRecordNo() const;
  bool GetEOF() const;
  bool GetBOF() const;
  QgEditModeEnum GetCurrentStatus() const;
  std::uint32_t GetRecordCount();
  // A new column-structure text (VyMalloc; the caller frees with VyFree).
  std::uint32_t GetLocalStructure(char** lplpszStruct);
  CDConnection* GetActiveConnection() const { return m_activeConnection; }
  void PutRefActiveConnection(CDConnection* conn) { m_activeConnection = conn; }
  void SetNavigateMode(int bSkipOn) { m_bSkip = bSkipOn != 0; }
  int GetNavigateMode() const { return m_bSkip ? 1 : 0; }
  bool IsTruncated() const { return m_bTruncated; }
  // The result the record set owns (null without one).
  VY_RESULT_STRUCT* GetResultHandle() { return m_lpResHandle.get(); }

  // Navigation: 0 or an error code.
  std::uint32_t MoveFirstUsingSkipFlag(int bSkip);
  std::uint32_t MoveFirst() { return MoveFirstUsingSkipFlag(m_bSkip); }
  std::uint32_t MoveNextUsingSkipFlag(int bSkip);
  std::uint32_t MoveNext() { return MoveNextUsingSkipFlag(m_bSkip); }
  std::uint32_t MovePreviousUsingSkipFlag(int bSkip);
  std::uint32_t MovePrevious() { return MovePreviousUsingSkipFlag(m_bSkip); }
  std::uint32_t MoveLastUsingSkipFlag(int bSkip);
  std::uint32_t MoveLast() { return MoveLastUsingSkipFlag(m_bSkip); }
  std::uint32_t Move(unsigned long ulPosition);
  void CheckCurrentStatus();

  // Page transfer. ReadPage loads page ulCurrentPageNo from its file;
  // FlushPage writes the page in memory to its file when it changed.
  std::uint32_t ReadPage(VY_RESULT_STRUCT* lphsRS);
  std::uint32_t FlushPage(VY_RESULT_STRUCT* lphsRS);

  // True when the current record passes every filter condition.
  bool EvalFilter();

  // ---- XML record-set files (db_recordset_xml.cc) ----
  // Writes the legacy XML form for object szHeader to a new server temporary
  // file (prefix "_qzdbor"; its name into lpszFileName, QZ_TEMP_NAME_SIZE
  // bytes), after writing a changed page other than page 1 to its file and
  // moving to the first record. 0, the writer's code, or
  // QZ_ERROR_UNHANDLED_EXCEPTION.
  std::uint32_t SaveXML(const char* szHeader, char* lpszFileName, int bExceptNormalRecord);
  // The same with a non-empty column-info text: the column-info form
  // (attribute variant) with an optional child record set; without one the
  // legacy form of every record.
  std::uint32_t SaveXML(const char* szHeader, char* lpszFileName, const char* pszColumnInfo,
                        CHILDRSINFO* lpChildRSInfo);
  // Reads a legacy-form XML file into the record set.
  std::uint32_t OpenXML(const char* lpszFileName);

  // ---- record-set files (db_recordset_file.cc) ----
  // Writes the whole record set as a RAW file under a new server temporary
  // name ("_qzdbor"), returned in lpszFileName (QZ_TEMP_NAME_SIZE bytes).
  std::uint32_t Save(char* lpszFileName);
  // A RAW file of one page and one record: the first row of the page in memory.
  std::uint32_t SaveCurrentRecord(char* lpszFileName);
  // Writes a RAW file of the record set (page 1 in memory when P > 1).
  std::uint32_t FillHeaderInfoAndData(const char* lpszFileName, unsigned long ulTotalPageCnt,
                                      unsigned long ulTotalRecordCnt,
                                      unsigned long ulTotalRecordCntExceptSkip);
  // Loads a record-set file (RAW here; XML files are told apart and handed
  // to the XML reader), retrying twice, a second apart, while the file cannot
  // be opened or is shorter than its header says.
  std::uint32_t Open(const char* lpszFileName);
  // *puwIsXML 1 when the file's first bytes mark an XML record-set file.
  static std::uint32_t CheckIfXMLRecordSet(const char* pszFileName, unsigned short* puwIsXML);
  // Reads a RAW header from fid into a new result; with more than one page
  // the page sizes come back in a new array (delete[]) in *lplpulSize.
  std::uint32_t GetHeaderInfo(int fid, unsigned long** lplpulSize);
  // Reads a whole RAW file into a new result (not yet positioned).
  std::uint32_t GetHeaderInfoAndData(const char* pszFileName);
  // Loads one page of a RAW file as the whole record set: with ulPageSize 0
  // the file's own page ulPageNo, else records (ulPageNo-1)*ulPageSize+1 to
  // ulPageNo*ulPageSize. 1230 for a page beyond the file.
  std::uint32_t OpenPage(const char* lpszFileName, unsigned long ulPageNo,
                         unsigned long ulPageSize);
  // Writes the visible records as comma-separated text under a new server
  // temporary name ("_qzdbor") returned in lpszFileName.
  std::uint32_t SaveCSV(char* lpszFileName);
  // Size of a file in bytes: 0 when the named file cannot be opened, -1 when
  // the descriptor's status cannot be read.
  static long GetFileLength(const char* lpszFileName);
  static long GetFileLength(int fid);
  static long filelength(int fid);

  // ---- paged requests (db_pagination.cc) ----
  // Cuts the record set (page 1 in memory) into page files of
  // pPageInfo->ulPageSize rows under a new base name ("_qzdbop"), appends
  // the information record (pages, pages) and fills the request. 0, 2001
  // (page size or row length 0), 2000, or the first failing page's code.
  // The record set is left with its last page in memory.
  std::uint32_t DoPaginationFromRecordSet(PAGINATIONINFO* pPageInfo);
  // Writes this record set as page file ulPageNo ("%s.%d") of its base
  // name: RAW, or XML when the request's record-set type is 'X'.
  std::uint32_t SavePage(PAGINATIONINFO* lpPageInfo, unsigned long ulPageNo);

  // ---- filter and merge (db_recordset_filter.cc) ----
  // Replaces the filter by the parsed text (null removes it), counts the
  // passing records and moves to the first. 0, 5711, 5813, 5814 or 2000;
  // after an error there is no filter.
  std::uint32_t SetFilter(const char* lpszFilter);
  std::uint32_t ParseFilter(const char* lpszFilter);
  // Records reached from the first record by MoveNext.
  std::uint32_t RecalcRecordCnt();
  // Appends the records of pRS1 and pRS2 to this record set (same columns),
  // interleaved by the order-by columns. 0, 1226, 4321, 2000, AddNew's error
  // or 1270.
  std::uint32_t Merge(CDRecordSet* pRS1, CDRecordSet* pRS2, const char* lpszOrderByFields);
  // Appends every record of the other record set (same column count).
  CDRecordSet& operator+=(CDRecordSet& RS);

  // ---- editing and write-back (db_recordset_edit.cc) ----
  std::uint32_t AddNew();
  std::uint32_t Delete();
  std::uint32_t SetCurrentStatus(QgEditModeEnum mode);
  std::uint32_t CleanCurrentStatus();
  std::uint32_t GetUpdatedFields(unsigned short* lpuwFieldCnt, CDField** pp_UpdatedFields,
                                 int bClean);
  std::uint32_t GetPrimaryKeyInfo(const char* lpszTableName);
  std::uint32_t SetPrimaryKeyInfo(unsigned short uwFieldCnt, CDField* pdbFieldList);
  std::uint32_t MakeInsertStmt(CDUtil* queue, const char* lpszTableName, int bClean);
  std::uint32_t MakeUpdateStmt(CDUtil* queue, const char* lpszTableName, int bClean);
  std::uint32_t MakeDeleteStmt(CDUtil* queue, const char* lpszTableName);
  std::uint32_t SendSQLStmt(CDUtil* queue, unsigned long* lpulAffectedCnt);
  std::uint32_t UpdateCurrentRecord(QgAffectEnum affect, const char* lpszTableName,
                                    unsigned long* lpulAffectedCnt, int bClean);
  std::uint32_t UpdateBatch(QgAffectEnum affect, const char* lpszTableName,
                            unsigned long* lpulAffectedCnt, int bClean);
  std::uint32_t UpdateBatch(QgAffectEnum affect, const char* lpszTableName, int bClean);
  // Deleted rows become skipped rows. 0, or the first move's error.
  std::uint32_t ReSync();
  // Write-back finds the current row by the key values it holds now, not by
  // those it had when it was first changed (a row moved to another key on
  // purpose, as a row of a new version copied under a new id).
  void ForgetStoredRow();
  // A new text (VyMalloc; VyFree) of the value in single quotes, each quote
  // doubled; null without memory.
  char* GetString(const char* lpszValue);

 protected:
  // Releases the result, fields, filter and key list.
  void ReleaseAll();
  // Moves the page holding record ulRecordNo into memory (flushing the page
  // in memory first). 0, or the flush or read error: on any error the page
  // in memory stays as it was.
  std::uint32_t LoadPageOf(std::uint32_t ulRecordNo);
  bool IsHidden(int bSkip, bool bFilter);
  // Appends the other record set's current record (values, dirty marks
  // when bKeepDirty, row status).
  std::uint32_t AppendRecordOf(CDRecordSet& src, bool bKeepDirty);
  // Releases the result but keeps the filter.
  void ReleaseResultKeepFilter();
  void BuildFields();

  std::unique_ptr<CDFields> fields;
  CDConnection* m_activeConnection;
  QgEditModeEnum m_CurrentStatus;
  std::unique_ptr<VY_RESULT_STRUCT> m_lpResHandle;
  // A released result kept empty for the fields that are still bound to it.
  std::unique_ptr<VY_RESULT_STRUCT> m_retired;
  std::uint32_t m_ulRecordCnt;
  std::uint32_t m_ulFilterCnt;
  std::vector<VY_FILTER_STR> m_lphsFilter;
  std::uint16_t m_uwPrimeFieldCnt;
  std::unique_ptr<CDField[]> m_primefieldlist;
  bool m_bSkip;
  bool m_bTruncated;
  // The row buffer of the page last given up, reused by the next page load
  // instead of a new zero-filled one.
  std::vector<char> m_spareRows;

  friend struct RecordSetWriter;  // write-back (db_recordset_edit.cc)
};

// Builds an empty result (page size 200, no rows) for the columns; row length
// from their slot sizes.
std::unique_ptr<VY_RESULT_STRUCT> MakeEmptyResult(const std::vector<FIELDINFO>& columns);
