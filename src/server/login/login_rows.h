// Small helpers the login's sources share: bounded copies into fixed
// fields, the columns and first row of a record set, the session table's
// lock for a scope, the UTC time of a date read from a row, and this
// server's information for a login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <source_location>
#include <string>

#include "common/runtime/qzutcdatetime.h"
#include "server/dbo/db_recordset.h"
#include "server/login/loginshm.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"

namespace qzlogin_rows {

// src (empty for null) into dst of size bytes, cut to fit.
inline void Copy(char* dst, std::size_t size, const char* src) {
  if (dst == nullptr || size == 0) return;
  std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// The current row's text of a field without the blanks that fixed-width
// columns carry.
inline std::string Field(CDRecordSet* rs, const char* name) {
  std::string v = qzquery::FieldText(rs, name);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// True when the record set has a first row; the record set is left on it.
inline bool FirstRow(CDRecordSet* rs) {
  if (rs == nullptr || rs->GetRecordCount() == 0) return false;
  return rs->MoveFirst() == 0 && !rs->GetEOF();
}

// Holds the session table's lock (EnterCS/LeaveCS) for a scope.
class TableLock {
 public:
  TableLock() { EnterCS(); }
  ~TableLock() { LeaveCS(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// The UTC time of a date and time of day (-1 when it cannot be one).
inline time_t UTCTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm tmv {};
  tmv.tm_year = y - 1900;
  tmv.tm_mon = mo - 1;
  tmv.tm_mday = d;
  tmv.tm_hour = h;
  tmv.tm_min = mi;
  tmv.tm_sec = s;
  return CUTCOleDateTime::mktimeUTC(&tmv);
}

// This server's information for a login (zeroed first), logged at the
// caller's line when it cannot be read; the login's record-set name
// (lpszRSFile, may be null) starts empty.
inline std::uint32_t ServerInfoForLogin(SERVERINFO* me, char* lpszRSFile,
                                        std::source_location at = std::source_location::current()) {
  std::memset(me, 0, sizeof *me);
  const std::uint32_t rc = GetMyServerInfo(me);
  if (rc != 0) {
    xERR(at.file_name(), static_cast<int>(at.line()), "GetMyServerInfo error(%d)\n", rc);
    return rc;
  }
  if (lpszRSFile != nullptr) lpszRSFile[0] = '\0';
  return 0;
}

}  // namespace qzlogin_rows
