// State of one paged request: page counts, page size, statement and
// parameter texts, and the names of its page files. The pages of a request
// are record-set files "<base>.<n>"; the information file "<base>.inf" holds
// 8-byte records (current page count, total page count; 32-bit, host byte
// order; the total is 0xFFFFFFFF while pages are still being written) and
// only ever grows, so a reader takes its last 8 bytes.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Total page count of a request whose pages are still being written.
constexpr ULONG QZ_PAGES_STILL_WRITING = 0xFFFFFFFFUL;

struct CHILDRSINFO;

struct PAGINATIONINFO {
  ULONG ulCurrentPageCnt = 0;        // pages written so far
  ULONG ulTotalPageCnt = 0;          // QZ_PAGES_STILL_WRITING while writing
  ULONG ulCurrentPageRecordCnt = 0;  // rows of the first batch
  ULONG ulTimeout = 0;
  ULONG ulPageSize = 0;              // rows per page requested
  ULONG ulRequestPageNo = 0;
  ULONG ulSQLID = 0;
  ULONG ulRecordSetType = 0;         // 'X' asks for XML page files, else RAW
  char* pszParam = nullptr;          // values separated by character 11
  ULONG ulParamLen = 0;
  char* pszSqlStmt = nullptr;
  ULONG ulSqlStmtLen = 0;
  char szTmpFile[257] = {0};         // base name of the page files
  char szRSFile[257] = {0};          // first page file
  char szRecordSetInfo[2049] = {0};  // object name of XML pages
  int bDataReady = 0;
  int bAttributeVer = 0;
  char* pszColumnInfo = nullptr;     // column information of XML pages
  ULONG ulColumnInfoLen = 0;
  CHILDRSINFO* lpChildRSInfo = nullptr;  // child record sets of XML pages
};
typedef PAGINATIONINFO* LPPAGINATIONINFO;
