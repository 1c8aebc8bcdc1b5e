// Row compression of page files and RAW record-set files, raw file-copy
// helpers, the encoding switch of the XML record-set code, the statement
// queue of an update batch, and a small growable string for SQL building.
//
// A shrunk row is a row whose variable-character value areas are cut to the
// value's real length (NULL counts as 0); every other slot keeps its size.
// Stored rows are a 4-byte big-endian length n followed by the n bytes of
// the shrunk row, one after another; the row count is kept elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/qztypes.h"
#include "server/support/page_info.h"
#include "server/dbo/db_result.h"

struct _vyQueueString {
  char* lpszSqlStmt = nullptr;  // owned copy
  _vyQueueString* next = nullptr;
};
using LPVY_QUEUE_STRING = _vyQueueString*;


class CDUtil {
 public:
  CDUtil();
  virtual ~CDUtil();
  CDUtil(const CDUtil&) = delete;
  CDUtil& operator=(const CDUtil&) = delete;

  // Shrinks the full row in place; returns the shrunk length.
  static ULONG Shrink(char* lpszMemory, VY_RESULT_STRUCT* lphsRS);
  // Expands a shrunk row of ulShrunkLen bytes in place (the memory holds a
  // full row length); value bytes after a value become zero. 0, or 1002 when
  // the shrunk bytes do not form a row of these columns.
  static std::uint32_t Expand(char* lpszMemory, VY_RESULT_STRUCT* lphsRS, ULONG ulShrunkLen);
  // Bytes SaveWithCompress writes for the buffer's ulRecordCnt rows.
  static ULONG GetCompressedSize(VY_RESULT_STRUCT* lphsRS);
  // Writes the buffer's first ulRecordCnt rows as stored rows with one write;
  // 0, 1003 on a short write, 2000 out of memory. No rows: nothing written.
  static std::uint32_t SaveWithCompress(int fid, VY_RESULT_STRUCT* lphsRS);
  // Reads ulRecordCnt stored rows into the buffer from its first row; 0, 2001
  // for a row length of 0, 1002 when the file ends early or a row is
  // malformed.
  static std::uint32_t LoadWithUncompress(int fid, VY_RESULT_STRUCT* lphsRS);

  // Creates (0644) or truncates the file and copies the next ulOffSet bytes
  // of sfid into it; 1000 when it cannot be created, 1002 when the source
  // ends early, 1003 on a short write.
  static std::uint32_t FileCopy(int sfid, ULONG ulOffSet, const char* lpszFileName);
  // Appends the whole file to dfid; a file that cannot be opened is skipped
  // (0). 1002 when reading it fails, 1003 on a short write.
  static std::uint32_t FileCat(int dfid, const char* lpszFileName);
  // A new server temporary file name with the prefix (QZ_TEMP_NAME_SIZE buffer).
  static std::uint32_t MakeTempFileName(char* lpszFileName, const char* lpszPrefix);
  // 1 when the process's encoding type is exactly "UTF-8"; decided once.
  static int NotDecodingASCII();

  // Information file of a paged request (db_pagination.cc). SaveInfoFile
  // appends the record (current, total) to "<base>.inf" (created 0644); 0 or
  // 1000. LoadInfoFile reads the last record of the file named as given
  // into the request's page counts; 0, 1001 when it cannot be opened, 1002
  // when it holds fewer than 8 bytes.
  static std::uint32_t SaveInfoFile(const char* lpszFileName, ULONG ulCurrentPageCnt, ULONG ulTotalPageCnt);
  static std::uint32_t LoadInfoFile(const char* lpszFileName, PAGINATIONINFO* pPageInfo);
  // Writes the result's current buffer (its ulTotalRecordCnt rows) as page
  // file ulTotalPageCnt of the result's base name through a record set
  // without connection. 0, 2000, 2001 or the page writer's code.
  static std::uint32_t SavePaginationData(VY_RESULT_STRUCT* lphsRS, PAGINATIONINFO* lpPageInfo);

  // Statement queue.
  std::uint32_t AddString(const char* lpszSqlStmt);
  void AddTail(_vyQueueString* node);
  // Next text in order (owned by the queue), or null when all were taken.
  char* GetString();
  ULONG GetCount() const { return m_ulStmtCnt; }

 private:
  LPVY_QUEUE_STRING m_lphsQueue;   // read cursor
  LPVY_QUEUE_STRING m_firstQueue;  // first node
  ULONG m_ulStmtCnt;
};

class CDString {
 public:
  CDString();
  explicit CDString(const char* s);
  virtual ~CDString();
  CDString(const CDString&) = delete;
  CDString& operator=(const CDString&) = delete;

  // Replaces the text; capacity five times its length.
  void set(const char* s);
  // Appends; grows to five times the added length plus the current length.
  void stradd(const char* s);
  const char* c_str() const { return text ? text : ""; }
  ULONG capacity() const { return ulCurLen; }

  char* text;
  ULONG ulCurLen;
};

// Offset of the first statement character that goes on the wire: blanks,
// line breaks, tabs and minus signs are skipped, and a "--" comment runs to
// the end of its line.
std::size_t SkipLeadingSQL(const char* sql, std::size_t len);

// A catalogue statement whose one value is the empty text. Its parameter
// text is then empty, which the channel reads as no values at all, and the
// adapter would run the marker as it stands. The empty value is bound as
// NULL, so the statement goes out with its one marker ("%s" before a blank,
// ")", "," or the end, or "'%s'"; any other quoted literal is text)
// written as NULL. False, and *out untouched, when the statement has no
// marker or more than one.
bool WithEmptyValueAsNull(std::string_view sql, std::string* out);
