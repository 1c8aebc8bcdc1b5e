// The in-memory result behind a record set: column descriptions, the rows of
// the page in memory, counts and flags, and the base name of the page files
// that hold the other pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/dbo/dbchannel_msg.h"

// Row edit status as navigation and editing report it. The stored status byte
// of a row is 0, 'U', 'I', 'D' or 'S'; qgEditAddAll is an instruction to
// SetCurrentStatus, never a stored status.
enum QgEditModeEnum : std::uint32_t {
  qgEditNone = 0,
  qgEditUpdate = 1,
  qgEditAdd = 2,
  qgEditDelete = 4,
  qgEditSkip = 8,
  qgEditAddAll = 16,
};

// Row status bytes.
inline constexpr char kRowUnchanged = 0;
inline constexpr char kRowUpdated = 'U';
inline constexpr char kRowAdded = 'I';
inline constexpr char kRowDeleted = 'D';
inline constexpr char kRowSkipped = 'S';
// Dirty byte of a changed column.
inline constexpr char kFieldDirty = 'D';

// Status byte -> QgEditModeEnum (unknown bytes read as qgEditNone).
QgEditModeEnum EditModeOfStatus(char status);
// QgEditModeEnum -> status byte (qgEditAddAll and unknown give 0).
char StatusOfEditMode(QgEditModeEnum mode);

// Rows per page of a result built without the adapter.
inline constexpr std::uint32_t kDefaultPageSize = 200;
// Prefix of the base names of page files.
inline constexpr const char* kPageFilePrefix = "_qzdbo";

struct VY_RESULT_STRUCT {
  // How the arrival ended: 0, 5815 (cut at the adapter's row limit; rows
  // usable) or an error code that every navigation returns.
  std::uint32_t errCode = 0;
  std::uint16_t uwFieldCnt = 0;
  std::vector<FIELDINFO> lpFieldInfo;  // uwFieldCnt entries
  bool bDataReady = false;             // the result has been set up
  bool bDataAll = false;               // every row has arrived
  bool bInitialized = false;           // a first positioning has happened
  bool bDirtyPage = false;             // the page in memory differs from its file
  std::uint32_t ulPageSize = 0;        // rows per page
  std::uint32_t ulRecordCnt = 0;       // rows of the page in memory
  std::uint32_t ulTotalFieldLen = 0;   // row length
  std::uint32_t ulTotalRecordCnt = 0;  // all records, deleted and skipped included
  std::uint32_t ulTotalRecordCntExceptSkip = 0;
  std::uint32_t ulTotalPageCnt = 0;
  std::uint32_t ulCurrentPageNo = 0;    // 1-based page in memory
  std::uint32_t ulCurrentRecordNo = 0;  // 1-based; 0 before the first
  std::uint32_t ulStartRecordNo = 0;    // first record of the page in memory
  std::uint32_t ulEndRecordNo = 0;      // last record of the page in memory
  // Rows of the page in memory: always ulMaxBufferIndex * ulTotalFieldLen bytes.
  std::vector<char> lpszCurrentBuff;
  char szFileName[256] = {0};           // base name; page k is "%s.%d"
  std::uint32_t ulBufferIndex = 0;
  std::uint32_t ulMaxBufferIndex = 0;   // capacity of lpszCurrentBuff in rows
  // Write-back bookkeeping of the editing code: each stored row as the
  // database holds it, kept from its first change until it is written back
  // (record number -> row bytes), and the added records that were deleted
  // again before they were ever written.
  std::map<std::uint32_t, std::string> mStoredRows;
  std::set<std::uint32_t> sUnwrittenDeletes;
  // Counts the renames of this result's columns (CDField::PutName), after
  // which a name looked up before may stand at another position.
  std::uint64_t ulNameGeneration = 0;
};
using DHANDLE = VY_RESULT_STRUCT*;
using LPVY_RESULT_STRUCT = VY_RESULT_STRUCT*;

// Address of row i (0-based) of the page in memory; null when i is at or
// beyond the capacity.
char* ResultRow(VY_RESULT_STRUCT* rs, std::uint32_t i);
// Address of the current record's row, or null when the current record is not
// in the page in memory.
char* CurrentRow(VY_RESULT_STRUCT* rs);
// Name of page file k of the result ("%s.%d").
void PageFileName(const VY_RESULT_STRUCT* rs, std::uint32_t k, char* out, std::size_t size);
// Keeps a copy of the current row, as it is before a change, as the row the
// database holds, unless one is kept already or the row was added.
void KeepStoredRow(VY_RESULT_STRUCT* rs, const char* row);
// Row buffers that results gave up are kept in one store for the process
// for the next result that needs one: a query of several pages takes three
// buffers of a page's size, and memory taken fresh from the system each
// time is mapped and cleared by the kernel page by page. A kept buffer has
// been written and stays resident, so the store is bounded for the whole
// process, whatever number of threads gives buffers up: at most
// kKeptRowBuffers of kKeptRowBufferLeast to kKeptRowBufferBytes bytes each,
// at most kKeptRowBytesInAll together. Below the least a new buffer costs
// no more than a kept one.
inline constexpr std::size_t kKeptRowBuffers = 6;
inline constexpr std::size_t kKeptRowBufferLeast = 64u << 10;
inline constexpr std::size_t kKeptRowBufferBytes = 4u << 20;
inline constexpr std::size_t kKeptRowBytesInAll = 16u << 20;
// Sets the buffer's capacity to rows (zero-filled beyond the old contents).
// A result without a buffer takes one that KeepRowBuffer kept, if any fits.
void ResizeRows(VY_RESULT_STRUCT* rs, std::uint32_t rows);
// Keeps the memory of a row buffer given up (left empty) for the next
// result of the process that needs one, within the bounds of the one store
// of kept buffers; a buffer the store cannot take is freed.
void KeepRowBuffer(std::vector<char>* buffer);
// Takes out of the store a kept buffer of at least least bytes' capacity,
// the smallest such, with the size and bytes it was kept with; an empty
// buffer when none fits or least is outside the sizes kept. The taker owns
// it alone and gives it back with KeepRowBuffer.
std::vector<char> TakeRowBuffer(std::size_t least);
// The buffers kept in the store of the process and their bytes together.
struct KeptRowBufferCounts {
  std::size_t buffers = 0;
  std::size_t bytes = 0;
};
KeptRowBufferCounts KeptRowBuffers();
