// Helpers shared by the source files of CMFQuery: the filter walk, value
// holders, the placement checks and the writing of the outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qztypes.h"
#include "server/query/list_keys.h"
#include "server/query/pf_query_util.h"
#include "server/query/qzfilter.h"

namespace qzquery::mf {

inline constexpr char kVT = '\v';

// Logs "code = name" where the failure arises and returns the code.
std::uint32_t Fail(std::uint32_t rc);
// Logs the line, then "code = name"; returns the code.
std::uint32_t FailWhy(std::uint32_t rc, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

inline bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The value cut to at most n characters ("" for null).
std::string Cut(const char* value, std::size_t n);
// Copies into a holder of size bytes, cut and terminated.
void PutHolder(char* holder, std::size_t size, const std::string& value);
// The 32-bit number of GetLongValue as the unsigned decimal ("%lu").
std::string Unsigned(std::int32_t value);
// R1: every single quote doubled.
std::string Q(const std::string& value);

// R2: decimal digits only, at least one.
bool IsDigits(const char* value);
// R3: decimal numbers separated by commas, blanks allowed.
bool IsNumberList(const char* value);
// R4: single-quoted literals without quotes inside, separated by commas,
// blanks allowed; with bParens the list stands in parentheses.
bool IsQuotedLiteralList(const char* value, bool bParens);
// R5: column names (letters, digits, '_', '.') separated by commas, blanks
// around them; with bOrderBy an item may end in ASC or DESC.
bool IsColumnList(const char* value, bool bOrderBy);
// The text holds a value marker of the database adapter.
bool FormsMarker(const std::string& text);

// Joins the values of a parameter text with character 11; a value holding
// character 11 would shift the values after it: 1324.
std::uint32_t Join(std::initializer_list<std::string> values, std::string* out);

// Writes a parameter or column text into the caller's buffer of size bytes.
// 19000 for a null buffer or a text that does not fit (logged with
// "TOO_LONG_PARAM"; the buffer is left as it was).
std::uint32_t PutFixed(const std::string& text, char* buffer, ULONG size);
// Joins the values into the fixed parameter buffer and names the query
// that takes them (pulQueryID may be null).
std::uint32_t Put(ULONG id, std::initializer_list<std::string> values, ULONG* pulQueryID, char* szParams,
                  ULONG ulParamsSize);
// Appends to a growable text (qzStrcat); 19000 for a null holder, 2000
// when it cannot grow (logged).
std::uint32_t PutHeap(const std::string& text, char** ppText, ULONG* pulLen);
// Appends a COLUMNS value to the columns collected so far, a comma between.
void AppendColumns(std::string* columns, const char* value);

// Runs a builder body; any exception ends it with 1270, logged.
template <typename F>
std::uint32_t Guard(F&& body) {
  try {
    return body();
  } catch (...) {
    return Fail(QZ_ERROR_UNHANDLED_EXCEPTION);
  }
}

// Visits the entries in document order. An entry without a key fails with
// 1324; with bNeedValue so does one without a value. fn(key, entry) returns
// 0 to go on, kStopWalk to end the walk with success, or an error code.
inline constexpr std::uint32_t kStopWalk = 0xFFFFFFFFu;
template <typename F>
std::uint32_t Walk(const CQZFilters& filters, bool bNeedValue, F&& fn) {
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* f = filters.GetAt(i);
    if (f == nullptr || f->GetKey() == nullptr) return Fail(QZ_ERROR_INVALID_FILTERXML);
    if (bNeedValue && f->GetValue() == nullptr) return Fail(QZ_ERROR_INVALID_FILTERXML);
    std::uint32_t rc = fn(f->GetKey(), *f);
    if (rc == kStopWalk) return 0;
    if (rc != 0) return rc;
  }
  return 0;
}

namespace keys = qzquery::keys;

// Walk over the keys of builder B (list_keys.def): fn(key, entry) gets the
// table's key of each entry, B::Key::kUnknown for a key the table does not
// give B. After a walk that ran to its end the builder's needed keys are
// checked from the table: missing(name) answers a missing one (by default
// 1324 with the line naming the key).
template <typename B, typename F, typename M>
std::uint32_t WalkKeys(const CQZFilters& filters, bool bNeedValue, F&& fn, M&& missing) {
  keys::KeySet<B> seen;
  bool stopped = false;
  std::uint32_t rc = Walk(filters, bNeedValue, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
    const typename B::Key k = keys::KeyOf<B>(key);
    seen.Add(k);
    const std::uint32_t r = fn(k, f);
    if (r == kStopWalk) stopped = true;
    return r;
  });
  if (rc != 0 || stopped) return rc;
  return seen.Check(missing);
}
template <typename B, typename F>
std::uint32_t WalkKeys(const CQZFilters& filters, bool bNeedValue, F&& fn) {
  return WalkKeys<B>(filters, bNeedValue, fn, keys::MissingKey);
}

// A filter key a builder needs: its value (cut to width characters) and
// whether it came.
struct NeededKey {
  const char* key;
  std::size_t width;
  std::string value;
  bool seen = false;
};
// Walks the entries (each must have a value) and takes the value of every
// needed key, matched without regard to case; a later entry of a key wins.
std::uint32_t TakeKeys(const CQZFilters& filters, std::initializer_list<NeededKey*> keys);

inline const char* ValueOf(const CQZFilter& f) { return f.GetValue() ? f.GetValue() : ""; }

}  // namespace qzquery::mf
