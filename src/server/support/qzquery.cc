/*
 * Serves SQL statements by numeric id from one table per process and fills their "%s" slots from a
 * text of separated values. The first handle constructed unpacks the catalogue file to a temporary
 * file, parses it piece by piece into records, sorts them by id and publishes the table through
 * globals; later handles only copy the pointer and the count. Publication depends on order: the
 * table and count are written first and the atomic flag last, because readers test that flag
 * without taking the mutex. Lookups are binary searches, so the table has to be sorted before it
 * is shared. The slot filling does not use the table: it takes any template, decides slot by slot
 * between binding and pasting, and writes its results only after all its checks have passed.
 */
#include "server/support/qzquery.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzstring.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

constexpr const char* kQueryFileName = "qzquery.dat";
constexpr const char* kInitName = "CQZQuery::InitializeQuery()";
constexpr const char* kReadName = "CQZQuery::ReadQueryFromFile()";
constexpr const char* kDebugFlag = "_DEBUG_CQZQUERY";
// Longest piece handed to the parser at once.
constexpr int kPieceSize = 255;

// The published catalogue, shared by every handle and never freed.
VY_QZQUERY* g_lpQZQuery = nullptr;
// Number of entries in the shared table. Written under the mutex before the flag is set, and read
// without the mutex once the flag is seen as true.
ULONG g_ulQZQueryCnt = 0;
// Set after the first load attempt, whether it succeeded or not, so true means "do not load again"
// and not "the table has entries".
std::atomic<bool> g_bQZQueryRead{false};
// Serialises the load. Threads that find the flag unset wait here and test it again once they hold
// the mutex.
std::mutex ptMutexQZQ;

// A list column chosen by server.ini [SORT].
struct SortMacro {
  // The search in ExpandSortMacro stops at the first row with the id, so a second row for the same
  // id would have no effect.
  ULONG ulQueryID;
  const char* lpszMacro;
  // Key in the [SORT] section of server.ini; several query ids share one key and so switch
  // together.
  const char* lpszKey;
  const char* lpszByName;
  // Used for every setting other than "ByName", including misspelt ones.
  const char* lpszOtherwise;
};

// Column names are pasted as they stand, so each must use the table alias of its own statement:
// the same key gives "usr.name" in one query and "v.username" in another.
constexpr SortMacro kSortMacros[] = {
    {1012, "$$USERSORTCOLUMN", "USERSORT", "usr.name", "usr.dispOrder"},
    {1059, "$$USERSORTCOLUMN", "USERSORT", "usr.name", "usr.dispOrder"},
    {1069, "$$USERSORTCOLUMN", "USERSORT", "usr.name", "usr.dispOrder"},
    {1127, "$$USERSORTCOLUMN", "USERSORT", "usr.name", "usr.dispOrder"},
    {1138, "$$USERSORTCOLUMN", "USERSORT", "usr.name", "usr.dispOrder"},
    {1011, "$$OUSORTCOLUMN", "OUSORT", "dept.name", "dept.dispOrder"},
    {1082, "$$OUSORTCOLUMN", "OUSORT", "usr.name", "usr.dispOrder"},
    {1085, "$$OUSORTCOLUMN", "OUSORT", "dept.name", "dept.dispOrder"},
    {1093, "$$OUSORTCOLUMN", "OUSORT", "usr.name", "usr.dispOrder"},
    {82057, "$$OUSORTCOLUMN", "OUSORT", "usr.name", "usr.dispOrder"},
    {82058, "$$OUSORTCOLUMN", "OUSORT", "usr.name", "usr.dispOrder"},
    {1019, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "name", "dispOrder"},
    {1060, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "name", "dispOrder"},
    {1212, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "grp.name", "grp.dispOrder"},
    {2025, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "v.name", "v.dispOrder"},
    {2026, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "v.name", "v.dispOrder"},
    {2031, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "v.name", "v.dispOrder"},
    {2060, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "v.name", "v.dispOrder"},
    {2062, "$$USERGROUPSORTCOLUMN", "USERGROUPSORT", "v.name", "v.dispOrder"},
    {1032, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "usr.name", "a.dispOrder"},
    {1121, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "usr.name", "a.dispOrder"},
    {1131, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "v.username", "v.dispOrder"},
    {1528, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "v.username", "v.dispOrder"},
    {1536, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "usr.name", "a.dispOrder"},
    {1538, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "usr.name", "a.dispOrder"},
    {1542, "$$USERGROUPPRTCPSORTCOLUMN", "USERGROUPPRTCPSORT", "usr.name", "a.dispOrder"},
    {2020, "$$HIERARCHYSORTCOLUMN", "HIERARCHYSORT", "v.name", "v.dispOrder"},
    {2021, "$$HIERARCHYSORTCOLUMN", "HIERARCHYSORT", "v.name", "v.dispOrder"},
    {2022, "$$HIERARCHYSORTCOLUMN", "HIERARCHYSORT", "v.name", "v.dispOrder"},
};

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters only; digits and underscores do not count. The slot classification in
// SubstituteSQLParam relies on this.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The id of a "#define" line: its last run of decimal digits before the end
// of the line; 0 without digits or when the number does not fit 32 bits.
ULONG DefineId(const char* p) {
  const char* end = p;
  while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
  const char* last = end;
  while (last > p && !IsDigit(last[-1])) --last;
  const char* first = last;
  while (first > p && IsDigit(first[-1])) --first;
  unsigned long long id = 0;
  for (const char* q = first; q < last; ++q) {
    id = id * 10 + static_cast<unsigned>(*q - '0');
    // Tested after every digit, so the 64-bit accumulator cannot overflow however long the run of
    // digits is.
    if (id > 0xFFFFFFFFULL) return 0;
  }
  return static_cast<ULONG>(id);
}

// Replaces the first occurrence of the entry's sort macro by the column that
// server.ini [SORT] picks. False when the result would not fit the entry.
bool ExpandSortMacro(VY_QZQUERY* lpQZQuery) {
  for (const SortMacro& m : kSortMacros) {
    if (m.ulQueryID != lpQZQuery->ulQueryID) continue;
    char* at = std::strstr(lpQZQuery->szQuery, m.lpszMacro);
    if (at == nullptr) return true;
    char szSort[1024] = "";
    // "ByName" is the default, so a missing key sorts by name.
    jzGetPrivateProfileString("SORT", m.lpszKey, "ByName", szSort, sizeof szSort, GetServerIniPath());
    const char* column = strcasecmp(szSort, "ByName") == 0 ? m.lpszByName : m.lpszOtherwise;
    const size_t macroLen = std::strlen(m.lpszMacro);
    const size_t columnLen = std::strlen(column);
    const size_t textLen = std::strlen(lpQZQuery->szQuery);
    // Compares the length without the terminator, which has its own byte in the buffer. With the
    // rows above the text cannot grow: the tightest case is "dept.dispOrder" (14 characters)
    // replacing "$$OUSORTCOLUMN" (also 14). The test matters once a row has a column longer than
    // its macro.
    if (textLen - macroLen + columnLen > QZ_QUERY_MAX_LEN) return false;
    // Moves the tail together with its terminator (the + 1). Source and target overlap, hence
    // memmove, and the tail moves before the column is written so that a longer column could not
    // overwrite it. For "ORDER BY $$USERSORTCOLUMN" the length is 25, the macro starts at 9 and
    // has 16 characters, so just 1 byte moves: the terminator.
    std::memmove(at + columnLen, at + macroLen, textLen - static_cast<size_t>(at - lpQZQuery->szQuery) - macroLen + 1);
    std::memcpy(at, column, columnLen);
    if (GetDebugFlag("_DEBUG_QZSUT")) {
      xDBG(1, __FILE__, __LINE__, "Query[%d]: [%s]\n", static_cast<int>(lpQZQuery->ulQueryID), lpQZQuery->szQuery);
    }
    return true;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Checks of values pasted into the statement text.

// A number: optional sign, digits, optional fraction.
bool ScanNumber(const char*& p, const char* end) {
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* digits = p;
  while (p < end && IsDigit(*p)) ++p;
  if (p == digits) return false;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) ++p;
  }
  return true;
}

// A quoted literal whose inner quotes are doubled.
bool ScanLiteral(const char*& p, const char* end) {
  if (p >= end || *p != '\'') return false;
  ++p;
  while (p < end) {
    if (*p == '\'') {
      if (p + 1 < end && p[1] == '\'') {
        p += 2;
        continue;
      }
      ++p;
      return true;
    }
    ++p;
  }
  return false;
}

// A value pasted where the statement expects SQL: empty, or a list of
// numbers and quoted literals separated by commas (blanks around them).
bool IsAllowedSQLValue(const char* p, ULONG len) {
  const char* end = p + len;
  auto skipBlanks = [&] {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  };
  skipBlanks();
  if (p == end) return true;
  for (;;) {
    skipBlanks();
    if (!(p < end && *p == '\'' ? ScanLiteral(p, end) : ScanNumber(p, end))) return false;
    skipBlanks();
    if (p == end) return true;
    if (*p != ',') return false;
    ++p;
  }
}

// A value pasted inside a quoted literal of the statement: every quote
// doubled, so the literal cannot end early.
bool IsAllowedLiteralContent(const char* p, ULONG len) {
  for (ULONG i = 0; i < len; ++i) {
    if (p[i] != '\'') continue;
    if (i + 1 >= len || p[i + 1] != '\'') return false;
    ++i;
  }
  return true;
}

// The number of value markers the database adapter binds in a statement,
// by the adapter's own rule: "'%s'" counts as a marker, and so does "%s"
// followed by a blank, tab, CR, LF, ')', ',' or the end of the text.
ULONG CountAdapterMarkers(const std::string& s) {
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 4, "'%s'") == 0) {
      t += " %s ";
      i += 4;
    } else {
      t += s[i++];
    }
  }
  ULONG n = 0;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] != '%' || t[i + 1] != 's') continue;
    // At the end of the text a blank stands in for the following character, so a final "%s"
    // counts.
    const char next = i + 2 < t.size() ? t[i + 2] : ' ';
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ')' || next == ',') ++n;
    ++i;
  }
  return n;
}

// Whether the position lies inside a quoted literal of the statement: an
// odd number of quotes before it.
bool InsideLiteral(const char* lpszStart, const char* lpszAt) {
  size_t quotes = 0;
  for (const char* q = lpszStart; q < lpszAt; ++q) quotes += *q == '\'' ? 1 : 0;
  return quotes % 2 == 1;
}

}  // namespace

// ---------------------------------------------------------------------------

CQZQuery::CQZQuery()
    : m_lpQZQuery(nullptr),
      m_ulQZQueryCnt(0),
      m_bOwnTable(false),
      m_Record{},
      m_ulRecordLen(0),
      m_bInStatement(false),
      m_bTooLong(false) {
  // The result code is not kept. A load that yielded no entries shows up later as a null from
  // GetQuery and a count of 0.
  InitializeQuery();
}

CQZQuery::~CQZQuery() {
  // The shared catalogue stays; only a table left from an interrupted load
  // belongs to the handle.
  FreeOwnTable();
}

// Frees the table only while the handle owns it; for a published table it just drops the handle's
// view. The ownership flag must therefore be cleared at publication, or the first handle's
// destructor would free memory the others still use.
void CQZQuery::FreeOwnTable() {
  if (m_bOwnTable) VyFree(m_lpQZQuery);
  m_bOwnTable = false;
  m_lpQZQuery = nullptr;
  m_ulQZQueryCnt = 0;
  m_ulQZQueryCap = 0;
}

// Only the call that performs the load can return an error; calls that find the flag set return 0
// even if that load failed.
std::uint32_t CQZQuery::InitializeQuery() {
  const int fDebug = GetDebugFlag(kDebugFlag);
  // Acquire pairs with the release store at the end of the load: a thread that sees true also sees
  // the table pointer, the count and the sorted entries.
  if (g_bQZQueryRead.load(std::memory_order_acquire)) {
    if (fDebug) xDBG(1, __FILE__, __LINE__, "%s, qzquery.dat already loaded\n", kInitName);
    m_lpQZQuery = g_lpQZQuery;
    m_ulQZQueryCnt = g_ulQZQueryCnt;
    return 0;
  }
  xINFO(__FILE__, __LINE__, "%s, Waiting for loading qzquery.dat\n", kInitName);
  std::lock_guard<std::mutex> lock(ptMutexQZQ);
  // Second test, now under the mutex: another thread may have finished the load between the first
  // test and the lock. Without it the catalogue would be loaded again and the published pointer
  // replaced.
  if (g_bQZQueryRead.load(std::memory_order_acquire)) {
    FreeOwnTable();
    m_lpQZQuery = g_lpQZQuery;
    m_ulQZQueryCnt = g_ulQZQueryCnt;
    if (fDebug) {
      xDBG(1, __FILE__, __LINE__, "%s, qzquery.dat was loaded by other thread while waiting for loading\n",
           kInitName);
    }
    return 0;
  }
  std::uint32_t rc = 0;
  try {
    if (fDebug) xDBG(1, __FILE__, __LINE__, "%s, Start loading qzquery.dat\n", kInitName);
    // Ownership starts before the first entry is allocated, so the table belongs to this handle
    // until it is published below.
    m_bOwnTable = true;
    rc = ReadQueryFromFile(kQueryFileName);
    if (rc) xERR(__FILE__, __LINE__, "%s, Failed to read qzquery.dat file= %d\n", kInitName, static_cast<int>(rc));
  } catch (...) {
    rc = QZ_ERROR_QZSUT_EXCEPTION;
    xERR(__FILE__, __LINE__, "%s, Unhandled exception = %d\n", kInitName, static_cast<int>(rc));
  }
  // Runs after a failed read too, since whatever was read up to the error is published. The sort
  // must come before the flag is set, because other threads search the table without a lock.
  QSortQZQuery(m_lpQZQuery, m_ulQZQueryCnt);
  g_lpQZQuery = m_lpQZQuery;
  g_ulQZQueryCnt = m_ulQZQueryCnt;
  m_bOwnTable = false;  // published: shared from now on
  g_bQZQueryRead.store(true, std::memory_order_release);
  return rc;
}

// Unpacks into a temporary file and parses that. Every return after the unpacking step removes the
// temporary file. Entries added before an error stay in the table.
std::uint32_t CQZQuery::ReadQueryFromFile(const char* szQueryFileName) {
  char szPath[1024];
  std::snprintf(szPath, sizeof szPath, "%s%cdat%c%s", GetBinDir(), '/', '/', szQueryFileName);
  struct stat st;
  if (::stat(szPath, &st) != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NO_SUCH_FILE, "QZ_NO_SUCH_FILE");
    xERR(__FILE__, __LINE__, "File(%s) not found (%d)\n", szPath, QZ_NO_SUCH_FILE);
    return QZ_NO_SUCH_FILE;
  }
  xINFO(__FILE__, __LINE__, "Loading %s ...\n", szPath);

  char szTemp[QZ_TEMP_NAME_SIZE] = "";
  GetServerTempFileName("_qzsut", szTemp);
  std::uint32_t rc = file_uncompress(szPath, szTemp);
  if (rc) {
    xERR(__FILE__, __LINE__, "%s, File decryption to (%s) = %d\n", szQueryFileName, szTemp, static_cast<int>(rc));
    ::unlink(szTemp);
    xERR(__FILE__, __LINE__, "%s, Failed to load %s = %d\n", kReadName, szPath, static_cast<int>(rc));
    return rc;
  }
  FILE* fp = std::fopen(szTemp, "r");
  if (fp == nullptr) {
    rc = QZ_CANNOT_OPEN_FILE;
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    xERR(__FILE__, __LINE__, "fopen(%s) = %d\n", szTemp, static_cast<int>(rc));
    ::unlink(szTemp);
    xERR(__FILE__, __LINE__, "%s, Failed to load %s = %d\n", kReadName, szPath, static_cast<int>(rc));
    return rc;
  }
  const int fDebug = GetDebugFlag(kDebugFlag);
  // The parser state lives in members because a statement can span many pieces; it is reset here
  // so that nothing from an earlier, interrupted read enters the first record.
  m_Record = VY_QZQUERY{};
  m_ulRecordLen = 0;
  m_bInStatement = false;
  m_bTooLong = false;
  char piece[kPieceSize + 1];
  ULONG ulLine = 0;
  while (std::fgets(piece, sizeof piece, fp) != nullptr) {
    // Counts pieces, not lines: a line of 600 characters plus its newline arrives as 255, 255 and
    // 91 characters and raises the number by 3.
    ++ulLine;
    if (fDebug) xDBG(1, __FILE__, __LINE__, "%s, Reading line %lu\n", kReadName, ulLine);
    rc = ParsePiece(piece);
    if (rc) break;
  }
  std::fclose(fp);
  ::unlink(szTemp);
  if (rc == 0) {
    xINFO(__FILE__, __LINE__, "Loading %s SUCCESS\n", szPath);
  } else {
    xERR(__FILE__, __LINE__, "%s, Failed to load %s = %d\n", kReadName, szPath, static_cast<int>(rc));
  }
  return rc;
}

// A two-state parser. Outside a statement it skips blanks and looks for a comment, a "#define" or
// an opening quote, ignoring everything else; inside, it copies characters until the closing
// quote. The id waits in m_Record until its statement closes, and a later "#define" before that
// statement replaces it.
std::uint32_t CQZQuery::ParsePiece(const char* p) {
  if (!m_bInStatement) {
    while (IsLineSpace(*p)) ++p;
    if (p[0] == '/' && p[1] == '/') return 0;
    if (std::strncmp(p, "#define", 7) == 0) {
      m_Record.ulQueryID = DefineId(p + 7);
      return 0;
    }
    if (*p != '"') return 0;
    ++p;
    m_bInStatement = true;
  }
  for (; *p != '\0'; ++p) {
    char c = *p;
    // A quote after a backslash belongs to the statement, and the backslash is kept in the text as
    // well. The length test avoids reading before the buffer when the quote is the first
    // character.
    if (c == '"' && !(m_ulRecordLen > 0 && m_Record.szQuery[m_ulRecordLen - 1] == '\\')) {
      m_Record.szQuery[m_ulRecordLen] = '\0';
      std::uint32_t rc = 0;
      if (m_bTooLong) {
        // A statement cut short would run different SQL: leave it out.
        xERR(__FILE__, __LINE__, "Query[%lu] is longer than %lu characters, not loaded\n", m_Record.ulQueryID,
             QZ_QUERY_MAX_LEN);
      } else {
        rc = AddQuery(&m_Record);
      }
      // Clearing the record also clears the id, so a statement with no "#define" of its own gets
      // id 0 and not the id of the one before. The rest of the piece after the closing quote is
      // ignored.
      m_Record = VY_QZQUERY{};
      m_ulRecordLen = 0;
      m_bInStatement = false;
      m_bTooLong = false;
      return rc;
    }
    // Only the carriage return is replaced; newlines stay, so a statement keeps its line
    // structure.
    if (c == '\r') c = ' ';
    // The buffer has QZ_QUERY_MAX_LEN + 1 bytes, the last for the terminator. 4096 characters fit;
    // the 4097th sets the flag, and reading goes on so that the closing quote is still found.
    if (m_ulRecordLen < QZ_QUERY_MAX_LEN) {
      m_Record.szQuery[m_ulRecordLen++] = c;
    } else {
      m_bTooLong = true;
    }
  }
  return 0;
}

std::uint32_t CQZQuery::AddQuery(VY_QZQUERY* lpQZQuery) {
  if (m_lpQZQuery == nullptr) m_ulQZQueryCap = 0;
  if (m_ulQZQueryCap < m_ulQZQueryCnt) m_ulQZQueryCap = m_ulQZQueryCnt;
  if (m_ulQZQueryCnt >= m_ulQZQueryCap) {
    // Capacity runs 64, 128, 256 and so on. The call below receives the bytes held now and the
    // bytes to add, not the new total.
    const ULONG want = m_ulQZQueryCap == 0 ? 64 : m_ulQZQueryCap * 2;
    void* grown = VyRealloc(m_lpQZQuery, m_ulQZQueryCap * sizeof(VY_QZQUERY),
                            (want - m_ulQZQueryCap) * sizeof(VY_QZQUERY));
    if (grown == nullptr) {
      xERR(__FILE__, __LINE__, "Cause(%d): Memory is insufficient while allocating (%d) bytes.\n",
           QZ_INSUFFICIENT_MEMORY, static_cast<int>(sizeof(VY_QZQUERY)));
      xERR(__FILE__, __LINE__, "Context Data: Current Query Count (%d)\n", static_cast<int>(m_ulQZQueryCnt));
      xERR(__FILE__, __LINE__,
           "Check Point: System admin should check corvane processes (qzserd, qzqueuex, qzschd) memory status. "
           "And if required, they need to restart corvane services\n");
      return QZ_INSUFFICIENT_MEMORY;
    }
    // Assigned only after the null check, so a failed growth does not lose the pointer to the
    // entries read so far.
    m_lpQZQuery = static_cast<VY_QZQUERY*>(grown);
    m_ulQZQueryCap = want;
  }
  VY_QZQUERY* entry = &m_lpQZQuery[m_ulQZQueryCnt];
  *entry = *lpQZQuery;
  entry->szQuery[QZ_QUERY_MAX_LEN] = '\0';
  // The macro is expanded in the table's copy; the caller's record is not changed.
  if (!ExpandSortMacro(entry)) {
    xERR(__FILE__, __LINE__, "Query[%lu] is longer than %lu characters with its sort column, not loaded\n",
         entry->ulQueryID, QZ_QUERY_MAX_LEN);
    // The count has not been raised, so the next entry overwrites this one. Returning 0 lets the
    // load go on with the remaining statements.
    return 0;
  }
  ++m_ulQZQueryCnt;
  return 0;
}

int CQZQuery::QSortQZQueryCompare(const void* x, const void* y) {
  const ULONG a = static_cast<const VY_QZQUERY*>(x)->ulQueryID;
  const ULONG b = static_cast<const VY_QZQUERY*>(y)->ulQueryID;
  // Compares instead of subtracting: a difference of unsigned values converted to int could have
  // the wrong sign.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Entries with equal ids are all kept, and qsort does not fix their order, so ids should be unique
// for a lookup to be predictable.
void CQZQuery::QSortQZQuery(VY_QZQUERY* lpQZQuery, ULONG ulCount) {
  if (lpQZQuery != nullptr && ulCount > 1) std::qsort(lpQZQuery, ulCount, sizeof(VY_QZQUERY), QSortQZQueryCompare);
}

// Needs entries sorted by id and bounds inside the table; iHigh is inclusive. With ids 1011, 1012,
// 1019, 1032 and a search for 1032, mid goes 1, 2, 3 and hits. The bounds are signed so that iHigh
// can drop to -1 when the id is below the first entry.
VY_QZQUERY* CQZQuery::BinarySearch(ULONG ulQueryID, long iLow, long iHigh) {
  while (iLow <= iHigh) {
    const long mid = iLow + (iHigh - iLow) / 2;
    const ULONG id = m_lpQZQuery[mid].ulQueryID;
    if (id == ulQueryID) return &m_lpQZQuery[mid];
    if (id > ulQueryID) {
      iHigh = mid - 1;
    } else {
      iLow = mid + 1;
    }
  }
  return nullptr;
}

const char* CQZQuery::GetQuery(ULONG ulQueryID) {
  if (m_lpQZQuery == nullptr || m_ulQZQueryCnt == 0) {
    xERR(__FILE__, __LINE__, "I didn't read the query data file.\n");
    return nullptr;
  }
  VY_QZQUERY* entry = BinarySearch(ulQueryID, 0, static_cast<long>(m_ulQZQueryCnt) - 1);
  if (entry == nullptr) {
    xERR(__FILE__, __LINE__, "I can't find the query[%lu]\n", ulQueryID);
    return nullptr;
  }
  return entry->szQuery;
}

// ---------------------------------------------------------------------------
// Parameter texts.

const char* GetNextParam(const char* lpszParamValue, ULONG* lpulParamLen, ULONG* lpulNewLoc) {
  *lpulParamLen = 0;
  // Null and the end of the text both give null, whereas an empty value between two separators
  // gives a non-null pointer with length 0.
  if (lpszParamValue == nullptr) return nullptr;
  // The position must start at 0 and be passed back unchanged between calls. For the values 5,
  // empty and 7, it goes from 0 to 2, 3 and 4, and the next call returns null. The returned value
  // is not terminated; use its length.
  const char* p = lpszParamValue + *lpulNewLoc;
  if (*p == '\0') return nullptr;
  const char* sep = std::strchr(p, QZ_PARAM_SEPARATOR);
  const ULONG len = sep != nullptr ? static_cast<ULONG>(sep - p) : static_cast<ULONG>(std::strlen(p));
  *lpulParamLen = len;
  *lpulNewLoc += len + (sep != nullptr ? 1 : 0);
  return p;
}

std::uint32_t GetTokenFromParamValue(const char* lpszParamValue, ULONG* lpulNewLoc, char* lpszReturnValue,
                                     ULONG ulReturnSize) {
  if (lpszReturnValue == nullptr || ulReturnSize == 0) return QZ_INVALID_VALUE;
  lpszReturnValue[0] = '\0';
  ULONG len = 0;
  const char* p = GetNextParam(lpszParamValue, &len, lpulNewLoc);
  // The end of the text and an empty value both yield 0 and an empty buffer; only the position
  // tells them apart, as it moves for an empty value and stays at the end.
  if (p == nullptr) return 0;
  // One byte is reserved for the terminator: a buffer of 8 takes at most 7 characters. The
  // position has already moved past the value, so a further call continues with the next one.
  if (len >= ulReturnSize) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  std::memcpy(lpszReturnValue, p, len);
  lpszReturnValue[len] = '\0';
  return 0;
}

std::uint32_t SubstituteSQLParam(const char* lpszTemplateSQL, char* lpszParamValue, ULONG* pulParamValueLen,
                                 char** ppszSqlStmt, ULONG* pulSqlStmtLen) {
  return SubstituteSQLParam(lpszTemplateSQL, lpszParamValue, pulParamValueLen, ppszSqlStmt, pulSqlStmtLen, nullptr,
                            nullptr);
}

// Example: "a = %s AND b IN (%s)" with the values "5" and "1,2". The first slot follows "=", so it
// stays "%s" and 5 is kept as a bind value; the second follows the "N" of IN, so 1,2 is checked
// and pasted. The result is "a = %s AND b IN (1,2)", the parameter text becomes "5" and its length
// 1.
std::uint32_t SubstituteSQLParam(const char* lpszTemplateSQL, char* lpszParamValue, ULONG* pulParamValueLen,
                                 char** ppszSqlStmt, ULONG* pulSqlStmtLen, QZCLAUSECHECK fpClause,
                                 void* pContext) {
  if (lpszTemplateSQL == nullptr) return 0;
  // A text ending in the separator has an empty last value, which the
  // value walk below does not return by itself.
  const std::size_t textLen = lpszParamValue != nullptr ? std::strlen(lpszParamValue) : 0;
  bool bTrailingEmpty = textLen > 0 && lpszParamValue[textLen - 1] == QZ_PARAM_SEPARATOR;
  std::string stmt;     // the finished statement
  std::string neutral;  // the same with every pasted value as "0"
  std::string binds;    // the values that stay bind values
  bool bAnyBind = false;
  ULONG ulPos = 0;
  ULONG ulLen = 0;
  ULONG ulSlotNo = 0;
  const char* rest = lpszTemplateSQL;
  const char* value = GetNextParam(lpszParamValue, &ulLen, &ulPos);
  const char* slot = std::strstr(rest, "%s");
  // Adds the one empty value that a final separator stands for, then clears the flag so that it is
  // delivered once: "5" plus a separator gives two values, "5" and an empty one.
  auto nextValue = [&]() -> const char* {
    const char* v = GetNextParam(lpszParamValue, &ulLen, &ulPos);
    if (v == nullptr && bTrailingEmpty) {
      bTrailingEmpty = false;
      ulLen = 0;
      return lpszParamValue + textLen;
    }
    return v;
  };
  if (value == nullptr) value = nextValue();
  // Stops when either side runs out. Slots left over stay as "%s" in the statement; values left
  // over are dropped, since only the kept bind values are written back.
  while (value != nullptr && slot != nullptr) {
    ++ulSlotNo;
    // The slot's kind: the nearest letter or comparison sign before it.
    // A slot with neither before it is bound, the form that cannot change
    // the statement.
    bool bText = false;
    // Scans the template, not the finished text, so pasted values cannot influence the choice.
    // Blanks, quotes, digits and brackets are passed over: "= '%s'" is bound. The "s" of an
    // earlier "%s" is a letter too, so the second slot of "IN (%s, %s)" is pasted.
    for (const char* q = slot; q > lpszTemplateSQL;) {
      --q;
      if (IsLetter(*q)) {
        bText = true;
        break;
      }
      if (*q == '=' || *q == '>' || *q == '<') break;
    }
    const QZClauseVerdict verdict =
        bText && fpClause != nullptr ? fpClause(pContext, ulSlotNo, value, ulLen) : QZClauseVerdict::kNotClause;
    // This return, like the other refusals here, comes before any output is written, which keeps
    // the caller's statement and parameter text unchanged.
    if (verdict == QZClauseVerdict::kRefuse) {
      xERR(__FILE__, __LINE__, "Value of SQL slot %lu is not a condition the server writes\n", ulSlotNo);
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
    }
    if (verdict == QZClauseVerdict::kClause) {
      // The fragment as it stands; in the neutral text its '%' are made
      // harmless, so that a marker it forms shows as a difference below.
      stmt.append(rest, static_cast<size_t>(slot - rest));
      stmt.append(value, ulLen);
      neutral.append(rest, static_cast<size_t>(slot - rest));
      std::string defused(value, ulLen);
      for (char& ch : defused) {
        if (ch == '%') ch = '#';
      }
      neutral += defused;
    } else if (bText) {
      // The position decides the rule: inside quotes the value is part of a literal and needs only
      // doubled quotes; outside, it must itself be a list of numbers or literals.
      const bool bInLiteral = InsideLiteral(lpszTemplateSQL, slot);
      const bool ok = bInLiteral ? IsAllowedLiteralContent(value, ulLen) : IsAllowedSQLValue(value, ulLen);
      if (!ok) {
        xERR(__FILE__, __LINE__, "Value of SQL slot %lu is not of the form the slot allows\n", ulSlotNo);
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
        return QZ_INVALID_VALUE;
      }
      stmt.append(rest, static_cast<size_t>(slot - rest));
      stmt.append(value, ulLen);
      neutral.append(rest, static_cast<size_t>(slot - rest));
      neutral.append(ulLen > 0 ? "0" : "");
    } else {
      // Copies the text including the "%s" itself, so the marker remains for the adapter and
      // counts equally in both texts.
      stmt.append(rest, static_cast<size_t>(slot + 2 - rest));
      neutral.append(rest, static_cast<size_t>(slot + 2 - rest));
      // Tests the flag and not whether binds is empty, because the first bind value may itself be
      // empty; its separator is still needed to keep the following values in position.
      if (bAnyBind) binds += QZ_PARAM_SEPARATOR;
      binds.append(value, ulLen);
      bAnyBind = true;
    }
    // Continues behind the slot in the template, so a "%s" inside a pasted value is not taken for
    // another slot.
    rest = slot + 2;
    value = nextValue();
    slot = std::strstr(rest, "%s");
  }
  stmt += rest;
  neutral += rest;
  // A pasted value must not make or unmake a value marker of the adapter
  // together with the text around it (a "%s" that would shift the binds).
  if (CountAdapterMarkers(stmt) != CountAdapterMarkers(neutral)) {
    xERR(__FILE__, __LINE__, "A value pasted into the SQL text forms a value marker\n");
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  // The one step that can still fail, so it comes before the parameter text is overwritten.
  const std::uint32_t rc = qzStrcat(ppszSqlStmt, pulSqlStmtLen, stmt.c_str());
  if (rc) return rc;
  if (lpszParamValue != nullptr) {
    // The kept values are never longer than the values they come from.
    std::memcpy(lpszParamValue, binds.c_str(), binds.size() + 1);
  }
  // Length without the terminator; 0 when every value was pasted.
  if (pulParamValueLen != nullptr) *pulParamValueLen = static_cast<ULONG>(binds.size());
  return 0;
}

// A null pointer is joined as an empty value. "5" followed by null gives "5" and a separator,
// which SubstituteSQLParam reads back as two values. A single empty value gives the same empty
// text as no values at all. The target is assigned only on success.
std::uint32_t JoinSQLParam(const std::vector<const char*>& values, std::string* pszParamValue) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    const char* v = values[i] != nullptr ? values[i] : "";
    if (std::strchr(v, QZ_PARAM_SEPARATOR) != nullptr) {
      xERR(__FILE__, __LINE__, "SQL parameter %lu holds the value separator (character 11)\n",
           static_cast<ULONG>(i + 1));
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
    }
    if (i > 0) joined += QZ_PARAM_SEPARATOR;
    joined += v;
  }
  *pszParamValue = std::move(joined);
  return 0;
}

ULONG CountValueMarkers(const char* lpszStatement) {
  return lpszStatement != nullptr ? CountAdapterMarkers(lpszStatement) : 0;
}
