// State of one paged request and the information file of its pages.
//
// Information file "<base>.inf": 8-byte records appended one after another,
// each the current page count and the total page count as 32-bit numbers in
// host byte order; a total of 0xFFFFFFFF means later pages are still being
// written. Readers take the last record.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

struct CHILDRSINFO;

// Total page count while pages are still being written.
inline constexpr std::uint32_t kPagesStillWriting = 0xFFFFFFFFu;

struct PAGINATIONINFO {
  ULONG ulCurrentPageCnt = 0;        // pages written so far
  ULONG ulTotalPageCnt = 0;          // kPagesStillWriting while writing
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
  CHILDRSINFO* lpChildRSInfo = nullptr;
};
