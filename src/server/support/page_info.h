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

typedef struct _PAGINATIONINFO {
  ULONG ulCurrentPageCnt;
  ULONG ulTotalPageCnt;
  ULONG ulCurrentPageRecordCnt;
  ULONG ulTimeout;
  ULONG ulPageSize;
  ULONG ulRequestPageNo;
  ULONG ulSQLID;
  ULONG ulRecordSetType;  // 'X' asks for XML page files, anything else RAW
  char* pszParam;
  ULONG ulParamLen;
  char* pszSqlStmt;
  ULONG ulSqlStmtLen;
  char szTmpFile[257];
  char szRSFile[257];
  char szRecordSetInfo[2049];
  int bDataReady;
  int bAttributeVer;
  char* pszColumnInfo;
  ULONG ulColumnInfoLen;
  void* lpChildRSInfo;
} PAGINATIONINFO, *LPPAGINATIONINFO;
