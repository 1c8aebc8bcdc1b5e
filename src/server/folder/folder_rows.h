// Helpers of the folder service's own sources: column texts of a row, the
// walk over a record set's rows, the UTC time of a check-out row and a
// bounded string item of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "common/runtime/qzmemory.h"
#include "common/runtime/qztypes.h"
#include "server/dbo/db_recordset.h"
#include "server/support/server_info.h"

class CDConnection;
class CNetMng;
struct _VY_CHECKOUT;
struct timeval;

namespace qzfolder {

// A VyMalloc block of T freed when the holder goes, with the count of its
// records where the block has one.
template <typename T>
struct VyHeld {
  T* p = nullptr;
  ULONG n = 0;
  VyHeld() = default;
  VyHeld(const VyHeld&) = delete;
  VyHeld& operator=(const VyHeld&) = delete;
  ~VyHeld() { VyFree(p); }
};
// A check-out list.
using COList = VyHeld<_VY_CHECKOUT>;
// A text.
using HeapText = VyHeld<char>;

// The text of the named column of the current row without trailing
// blanks; "" when the column is missing or null.
std::string Col(CDRecordSet& rs, const char* szName);
// True when the column exists in the record set.
bool HasCol(CDRecordSet& rs, const char* szName);
// Writes the text into the named column of the current row (bDirty marks
// it changed). Without the column: "Invalid field name(%s). (%d)" logged at
// the caller's line and QZ_ERROR_INVALID_FIELD_NAME.
std::uint32_t PutColumnText(CDRecordSet& rs, const char* szName, const char* pszValue, int bDirty = 1,
                            std::source_location at = std::source_location::current());
// Writes the changed rows of the record set to the table on the connection
// (UpdateBatch); a failure is logged with szErr (one %d, the code) at the
// caller's line. 0 or the write's code.
std::uint32_t WriteBatch(CDConnection* pConn, CDRecordSet& rs, const char* szTable,
                         const char* szErr = "CDRecordSet::UpdateBatch() = %d\n",
                         std::source_location at = std::source_location::current());
// As WriteBatch for a record set that may be absent or empty (then 0 and
// nothing written); szErr takes the table (%s), then the code (%d).
std::uint32_t WriteRows(CDConnection* pConn, CDRecordSet* pRS, const char* szTable, const char* szErr,
                        std::source_location at = std::source_location::current());
// Puts the record set on its one row: QZ_INVALID_VALUE, logged at the
// caller's line, without a record set ("RecordSet is NULL") or with
// another count of rows ("RecordCount is not 1").
std::uint32_t ExactlyOneRow(CDRecordSet* pRS, std::source_location at = std::source_location::current());
// Walks every row of the record set (deleted and skipped ones too) with its
// edit status; the first non-zero result ends the walk.
template <typename F>
std::uint32_t ForRows(CDRecordSet* rs, F f) {
  if (rs == nullptr || rs->GetRecordCount() == 0) return 0;
  for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
    if (std::uint32_t rc = f(rs->GetCurrentStatus()); rc != 0) return rc;
  }
  return 0;
}
// A record-set file the client sent, opened with every row visible (the
// file is removed), with its row count; an empty path: no record set.
struct RowSet {
  std::unique_ptr<CDRecordSet> rs;
  ULONG count = 0;
  // 0 or OpenRecordSet's code; a failure (no record set, count 0) is logged
  // with szErr (one %d, the code) at the caller's line unless szErr is null.
  std::uint32_t Open(const char* path, const char* szErr = nullptr,
                     std::source_location at = std::source_location::current());
  CDRecordSet* get() const { return rs.get(); }
  bool Rows() const { return rs && count > 0; }
};
// ForRows over a set that has rows, f taking the row's record set too.
template <typename F>
std::uint32_t EachRow(RowSet& s, F f) {
  if (!s.Rows()) return 0;
  CDRecordSet* rs = s.get();
  return ForRows(rs, [&](QgEditModeEnum st) -> std::uint32_t { return f(*rs, st); });
}
// A builder's column list ("a.fldrid, name") as the column info of an XML
// record set ("fldrid;name"): table prefixes, blanks and tabs dropped.
std::string BuilderColumnInfo(const char* pszColumns);
// With performance logging on, the line "DBG2 <pid> <local time> [what]
// Elapsed Time => <seconds> sec." of a step begun at start.
void PerformanceLine(const char* what, const struct timeval& start);
// The current UTC time "YYYY/MM/DD HH:MM:SS".
std::string UTCNow();
// Copies text into a field of the width (terminator included), cut to fit.
void CopyField(char* pszField, std::size_t width, const char* pszText);
// One string item into a zeroed field of the width (text and terminator):
// QZ_NET_DATA_TOO_LONG when it does not fit, never cut.
std::uint32_t ReadBoundedString(CNetMng* pNet, char* pszField, std::size_t width, const char* szName);
// True for an id of exactly ten digits.
bool IsTenDigits(const char* pszID);
// This server's information with its password wiped; a failure is logged
// as "GetMyServerInfo() = %d" at the caller's line unless bQuiet.
std::uint32_t MyServerInfo(SERVERINFO* pMe, bool bQuiet = false,
                           std::source_location at = std::source_location::current());
// How OwnerServerInfo logs a failure: not, "GetServerInfoByID() = %d", or
// with the id, "GetServerInfoByID([%s]) = %d".
enum class OwnerLog { kQuiet, kPlain, kWithID };
// The information of the fellow server pszOwnerID (null: "") with its
// password wiped; a failure logged as log says at the caller's line.
std::uint32_t OwnerServerInfo(const char* pszOwnerID, SERVERINFO* pOwner, OwnerLog log,
                              std::source_location at = std::source_location::current());
// The one file of a fellow server's answer dump pszAnswer, its path into
// pszOut (kPathWidth bytes): 0, or the read's code, logged as
// "CDUMPFILE::ReadFile() = %d" at the caller's line, with the part already
// taken out removed.
std::uint32_t TakeAnswerFile(const char* pszAnswer, char* pszOut,
                             std::source_location at = std::source_location::current());
// The owner's side of a forwarded read: sends the request's dump file to the
// server pszOwnerServerID as command ulCommandID, takes the record-set file
// out of the answer dump, writes pszOwnerID into each of the server-id
// columns named in pszIDColumns (null-terminated) that the rows have, and
// saves it to pszOutFile, raw or (kRSFileXML) as XML under pszRSInfo. The
// answer's files are removed on every path. With bRequireID a record set
// that has none of those columns is refused (1225), never handed on
// unmarked.
std::uint32_t SaveForwardedRecords(const char* pszOwnerServerID, ULONG ulCommandID, const char* pszDumpFile,
                                   const char* pszOwnerID, const char* const* pszIDColumns, ULONG ulRSFileType,
                                   const char* pszRSInfo, char* pszOutFile, bool bRequireID = false);

}  // namespace qzfolder
