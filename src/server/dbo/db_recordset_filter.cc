// Record-set filter and merge.
//
// A filter is a list of conditions that must all hold: a column name, an
// operator (">", ">=", "<", "<=", "<>", "=" or "like") and a value; text and
// date values are enclosed in vertical tabs (character 11), numbers are
// written bare. A merge interleaves two record sets of the same columns by
// order-by columns.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_recordset.h"
#include "server/support/qzlog.h"

namespace {

// There is no escape for this character, so a value can hold spaces, commas or operators but not a
// vertical tab itself.
constexpr char kValueQuote = '\v';
constexpr std::size_t kMaxOrderKeys = 50;

// Dates are handled as text throughout, so their order is the character order of the text that
// GetValue returns.
bool IsTextType(std::uint32_t type) {
  return type == qgVarChar || type == qgChar || type == qgDate;
}

// The cast is needed because the ctype functions are undefined for negative char values. Vertical
// tab counts as space here, which ParseFilter has to allow for.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The numbers are the operator codes that ParseFilter stores. Text is compared by passing the
// strcmp result as a and 0 as b.
template <typename T>
bool Compare(std::uint32_t op, T a, T b) {
  switch (op) {
    case 1: return a > b;
    case 2: return a >= b;
    case 3: return a < b;
    case 4: return a <= b;
    case 5: return a != b;
    case 6: return a == b;
    default: return true;  // "like" on a number passes
  }
}

// -1, 0 or 1 for a column's values in two records (NULL and empty text are
// the smallest values).
int CompareValues(CDField* a, CDField* b) {
  // The type is taken from the first field alone, so both must be the same kind of column; Merge
  // makes sure of that by comparing the two structures first.
  std::uint32_t type = a->GetType();
  const char* va = a->GetValue();
  // Each value is copied before the next GetValue call. After that the pointers serve just to tell
  // NULL from a value and are not read through again.
  std::string ta = va ? va : "";
  const char* vb = b->GetValue();
  std::string tb = vb ? vb : "";
  if (IsTextType(type)) {
    if (ta.empty() || tb.empty()) return ta.empty() == tb.empty() ? 0 : (ta.empty() ? -1 : 1);
    int c = std::strcmp(ta.c_str(), tb.c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (type == qgSmallInt || type == qgInteger || type == qgNumeric) {
    // Two NULLs are equal and a single NULL is the smaller side, so NULL sorts before negative
    // numbers.
    if (va == nullptr || vb == nullptr) return (va == nullptr) == (vb == nullptr) ? 0 : (va ? 1 : -1);
    if (type == qgNumeric) {
      double x = std::strtod(ta.c_str(), nullptr), y = std::strtod(tb.c_str(), nullptr);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    long long x = std::strtoll(ta.c_str(), nullptr, 10), y = std::strtoll(tb.c_str(), nullptr, 10);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Columns of other types compare as equal, so such a key never decides and the next key is used.
  return 0;
}

// The index is a column position and is applied to both merged sets, which works because their
// structures are equal.
struct OrderKey {
  unsigned long index = 0;
  bool bDescending = false;
};

// Splits the order-by text into keys: each item loses its table prefix and
// an ending "asc" or "desc" word, which gives the key's direction.
std::uint32_t ParseOrderBy(const char* text, CDFields* cols, std::vector<OrderKey>* keys) {
  // For "t.name desc, id" the first item loses "desc" and then "t.", giving the column name in
  // descending order. The second is " id", whose last word is no direction, so it stays whole and
  // ends up as id, ascending.
  std::string all(text);
  std::size_t start = 0;
  // The <= lets a text that ends in a comma produce one more, empty item, which is then refused as
  // an unknown column. An empty text would be refused the same way.
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    std::string item = all.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    // Direction word.
    std::size_t end = item.find_last_not_of(" \t\r\n");
    item = end == std::string::npos ? std::string() : item.substr(0, end + 1);
    bool desc = false;
    std::size_t sp = item.find_last_of(" \t\r\n");
    // A direction word counts only after a blank, so an item that is just "desc" is looked up as a
    // column of that name.
    if (sp != std::string::npos) {
      std::string word = item.substr(sp + 1);
      if (EqualNoCase(word, "desc") || EqualNoCase(word, "asc")) {
        desc = EqualNoCase(word, "desc");
        item.resize(sp);
      }
    }
    std::size_t dot = item.find('.');
    if (dot != std::string::npos) item = item.substr(dot + 1);
    std::size_t b = item.find_first_not_of(" \t\r\n");
    std::size_t e = item.find_last_not_of(" \t\r\n");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    // On failure the keys found so far stay in the vector, so the caller has to go by the return
    // code and not by the key count.
    if (keys->size() >= kMaxOrderKeys || item.size() > kDBFieldNameMax) {
      return QZ_ERROR_INVALID_FIELD_NAME;
    }
    OrderKey key;
    key.bDescending = desc;
    if (item.empty() || cols->GetItemIndex(item.c_str(), &key.index) != 0) {
      xERR(__FILE__, __LINE__, "Order-by column [%s] is not in the record set = %d\n",
           item.c_str(), QZ_ERROR_INVALID_FIELD_NAME);
      return QZ_ERROR_INVALID_FIELD_NAME;
    }
    keys->push_back(key);
  }
  return 0;
}

}  // namespace

// ---- filter ------------------------------------------------------------------------

std::uint32_t CDRecordSet::ParseFilter(const char* text) {
  // The old filter is dropped before anything is read. A null text therefore removes the filter,
  // and a text that fails to parse also leaves no conditions, in which case EvalFilter lets each
  // record pass.
  m_lphsFilter.clear();
  m_ulFilterCnt = 0;
  if (text == nullptr) return 0;
  std::vector<VY_FILTER_STR> conds;
  const char* p = text;
  auto fail = [&](std::uint32_t rc) {
    m_lphsFilter.clear();
    m_ulFilterCnt = 0;
    return rc;
  };
  try {
    while (IsSpace(*p)) ++p;
    while (*p) {
      // Conditions follow each other with no joining word. In "id>=5 id<9" the first pass reads
      // the column id, operator code 2 and value 5, and the second reads id, code 3 and 9. A word
      // such as "and" would be looked up as a column.
      VY_FILTER_STR c;
      const char* name = p;
      while (IsAlnum(*p)) ++p;
      std::string col(name, static_cast<std::size_t>(p - name));
      CDField* field = fields ? fields->GetItem(col.c_str()) : nullptr;
      if (col.empty() || col.size() > kDBFieldNameMax || field == nullptr) {
        return fail(QZ_DB_NOT_EXIST_COLUMNNAME);
      }
      // The field's own name is stored, not the typed one, and EvalFilter looks the column up by
      // it again for each record.
      lstrncpy(c.szFieldName, field->GetName(), sizeof c.szFieldName);
      while (IsSpace(*p)) ++p;
      if (strncasecmp(p, "like", 4) == 0) {
        c.ulOperator = 7;
        p += 4;
      } else {
        // The operator is the whole run of characters that are neither letters, digits nor space.
        // It stops before an opening vertical tab because IsSpace accepts that character, so a
        // quoted value may follow directly.
        const char* op = p;
        while (*p && !IsAlnum(*p) && !IsSpace(*p)) ++p;
        std::string_view o(op, static_cast<std::size_t>(p - op));
        if (o == ">") c.ulOperator = 1;
        else if (o == ">=") c.ulOperator = 2;
        else if (o == "<") c.ulOperator = 3;
        else if (o == "<=") c.ulOperator = 4;
        else if (o == "<>") c.ulOperator = 5;
        else if (o == "=") c.ulOperator = 6;
        else return fail(QZ_DB_INVALID_FILTER_OPERATOR);
      }
      while (*p == ' ' || *p == '\t') ++p;
      // The skip before this takes just blanks and tabs. Using IsSpace there would swallow the
      // opening vertical tab, and text values would then be refused.
      std::string value;
      if (IsTextType(field->GetType())) {
        if (*p != kValueQuote) return fail(QZ_DB_INVALID_FILTER_VALUE);
        const char* close = std::strchr(p + 1, kValueQuote);
        if (close == nullptr) return fail(QZ_DB_INVALID_FILTER_VALUE);
        value.assign(p + 1, static_cast<std::size_t>(close - p - 1));
        p = close + 1;
      } else {
        // Digits and dots are accepted but no sign, so "id > -1" gives an empty value and is
        // refused. The number must also be followed by space or the end of the text.
        const char* v = p;
        while (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') ++p;
        value.assign(v, static_cast<std::size_t>(p - v));
        if (value.empty() || (*p && !IsSpace(*p))) return fail(QZ_DB_INVALID_FILTER_VALUE);
      }
      // A value of exactly the buffer's size is refused too, which leaves room for the zero that
      // EvalFilter needs when it reads szValue as a C string.
      if (value.size() >= sizeof c.szValue) return fail(QZ_DB_INVALID_FILTER_VALUE);
      std::memcpy(c.szValue, value.data(), value.size());
      conds.push_back(c);
      while (IsSpace(*p)) ++p;
    }
    // The conditions are handed over once the whole text has been read, so a half-parsed filter is
    // never active.
    m_lphsFilter = std::move(conds);
    m_ulFilterCnt = static_cast<std::uint32_t>(m_lphsFilter.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return fail(QZ_INSUFFICIENT_MEMORY);
  }
}

bool CDRecordSet::EvalFilter() {
  if (m_ulFilterCnt == 0) return true;
  if (!fields) return false;
  for (const VY_FILTER_STR& c : m_lphsFilter) {
    CDField* f = fields->GetItem(c.szFieldName);
    if (f == nullptr) return false;
    const char* v = f->GetValue();
    // A NULL fails whatever the operator is, so "<>" doesn't select NULL values either.
    if (v == nullptr) return false;
    std::uint32_t type = f->GetType();
    bool pass;
    if (IsTextType(type)) {
      if (c.ulOperator == 7) {
        // "like" is a plain, case-sensitive substring search without wildcards; an empty value
        // matches any text that isn't NULL.
        pass = std::strstr(v, c.szValue) != nullptr;
      } else {
        // The sign of strcmp against 0 stands for the text comparison: for "ab" < "b" cmp is
        // negative, and code 3 tests cmp < 0, which passes.
        int cmp = std::strcmp(v, c.szValue);
        pass = Compare(c.ulOperator, cmp, 0);
      }
    } else if (type == qgNumeric) {
      pass = Compare(c.ulOperator, std::strtod(v, nullptr), std::strtod(c.szValue, nullptr));
    } else {
      // Integers compare as signed numbers, so a negative value is smaller
      // than every condition value.
      pass = Compare(c.ulOperator, std::strtoll(v, nullptr, 10),
                     std::strtoll(c.szValue, nullptr, 10));
    }
    if (!pass) return false;
  }
  return true;
}

// Counts by walking the records that navigation stops at, so the cursor is moved and must be set
// again afterwards. A record set whose MoveFirst fails counts as 0.
std::uint32_t CDRecordSet::RecalcRecordCnt() {
  std::uint32_t n = 0;
  if (MoveFirst() != 0) return 0;
  while (!GetEOF()) {
    ++n;
    if (MoveNext() != 0) break;
  }
  return n;
}

std::uint32_t CDRecordSet::SetFilter(const char* text) {
  std::uint32_t rc = ParseFilter(text);
  // The count is renewed even when the parse failed, since ParseFilter has then removed the
  // earlier filter. The cursor is put back on the first record and the parse result is what the
  // caller gets.
  m_ulRecordCnt = RecalcRecordCnt();
  MoveFirst();
  return rc;
}

// ---- merge and append ----------------------------------------------------------------

std::uint32_t CDRecordSet::AppendRecordOf(CDRecordSet& src, bool bKeepDirty) {
  // AddNew comes first because it makes the new row current, and the target pointer below is taken
  // from the current row. The source cursor isn't moved; that is left to the caller.
  std::uint32_t rc = AddNew();
  if (rc != 0) return rc;
  VY_RESULT_STRUCT* to = m_lpResHandle.get();
  VY_RESULT_STRUCT* from = src.m_lpResHandle.get();
  char* drow = CurrentRow(to);
  const char* srow = CurrentRow(from);
  if (drow == nullptr || srow == nullptr || !fields || !src.fields) return QZ_DB_NO_RECORD;
  const unsigned long n = std::min(fields->GetItemCount(), src.fields->GetItemCount());
  for (unsigned long i = 0; i < n; ++i) {
    CDField* d = fields->GetItemByIndex(i);
    CDField* s = src.fields->GetItemByIndex(i);
    const FIELDINFO& df = to->lpFieldInfo[i];
    const FIELDINFO& sf = from->lpFieldInfo[i];
    std::uint32_t slot = GetSlotSize(df);
    if (slot == 0) continue;
    if (df.wFieldType == sf.wFieldType && slot == GetSlotSize(sf)) {
      // Same slot: the value is copied as it is, so NULLs and numeric
      // values travel unchanged.
      std::memcpy(drow + d->GetStartByte(), srow + s->GetStartByte(), slot);
      // The first byte of a slot is its dirty mark, and the copy above brought the source's mark
      // along, so it is cleared here unless marks are to be kept.
      drow[d->GetStartByte()] = bKeepDirty ? srow[s->GetStartByte()] : 0;
    } else {
      // Columns that differ in type or slot size go through their text value, and PutValue does
      // the conversion.
      d->PutValue(s->GetValue(), bKeepDirty && s->IsDirty() ? 1 : 0);
    }
  }
  // The copied slots were written straight into the row without PutValue, so the page has to be
  // marked as changed here.
  to->bDirtyPage = true;
  // The status is set last and replaces the one AddNew gave, so a deleted or unchanged source row
  // keeps its status in the target.
  return SetCurrentStatus(src.GetCurrentStatus());
}

CDRecordSet& CDRecordSet::operator+=(CDRecordSet& other) {
  // Appending a set to itself would add rows to the set being read. Sets with different column
  // counts are left alone as well, and the caller gets no error, just an unchanged set.
  if (this == &other || GetFieldCount() != other.GetFieldCount()) return *this;
  other.SetNavigateMode(0);
  std::uint32_t count = other.GetRecordCount();
  if (count == 0 || other.MoveFirst() != 0) return *this;
  // The count is taken before the loop and limits it. The first failure ends the loop, and the
  // rows appended so far stay.
  for (std::uint32_t i = 0; i < count && !other.GetEOF(); ++i) {
    if (AppendRecordOf(other, true) != 0) break;
    if (other.MoveNext() != 0) break;
  }
  return *this;
}

std::uint32_t CDRecordSet::Merge(CDRecordSet* pRS1, CDRecordSet* pRS2, const char* lpszOrderBy) {
  const bool debug = GetDebugFlag("_DEBUG_QZDBO") != 0;
  if (debug) xDBG(1, __FILE__, __LINE__, "CDRecordSet::Merge() START\n");
  std::uint32_t rc = 0;
  // Both are declared outside the try so that the frees at the end reach them on each way out,
  // including after an exception.
  char* s1 = nullptr;
  char* s2 = nullptr;
  try {
    if (pRS1 == nullptr && pRS2 == nullptr) {
      rc = QZ_INVALID_HANDLE;
      xERR(__FILE__, __LINE__, "Invalid RecordSet Handle = %d\n", rc);
    } else if (pRS1 == nullptr || pRS2 == nullptr) {
      *this = pRS1 ? *pRS1 : *pRS2;
    } else {
      pRS1->GetLocalStructure(&s1);
      pRS2->GetLocalStructure(&s2);
      if (s1 == nullptr || s2 == nullptr || std::strcmp(s1, s2) != 0) {
        rc = QZ_INVALID_HANDLE;
        xERR(__FILE__, __LINE__,
             "Failed to merge two record sets due to mismatch of the two record set formats.\n");
        xERR(__FILE__, __LINE__, "lpszStruct1: [%s]\n", s1 ? s1 : "<NIL>");
        xERR(__FILE__, __LINE__, "lpszStruct2: [%s]\n", s2 ? s2 : "<NIL>");
        xERR(__FILE__, __LINE__,
             "Typically, the first one is from instance database and the secnod is from archive "
             "database\n");
        xERR(__FILE__, __LINE__,
             "Check the number and order of columns specified in the SELECT statements\n");
      } else {
        pRS1->MoveFirst();
        pRS2->MoveFirst();
        // Without an order the second set simply follows the first, and += keeps its dirty marks.
        // The ordered way below clears the marks in the merged rows.
        if (lpszOrderBy == nullptr || *lpszOrderBy == '\0') {
          *this = *pRS1;
          *this += *pRS2;
        } else {
          std::vector<OrderKey> keys;
          rc = ParseOrderBy(lpszOrderBy, pRS1->GetFields(), &keys);
          // Both inputs must already be sorted by these keys, as just the two current records are
          // compared. A parse error in the keys leaves rc set and skips this loop and the next.
          while (rc == 0 && !pRS1->GetEOF() && !pRS2->GetEOF()) {
            int order = 0;  // > 0: pRS1's record goes first
            for (const OrderKey& k : keys) {
              int c = CompareValues(pRS1->GetFields()->GetItemByIndex(k.index),
                                    pRS2->GetFields()->GetItemByIndex(k.index));
              if (c != 0) {
                // With ids 3 in pRS1 and 5 in pRS2, c is -1. Ascending turns that into 1 and the 3
                // goes first; descending keeps -1 and the 5 goes first.
                order = k.bDescending ? c : -c;
                break;
              }
            }
            // On a tie both tests hold, so the pRS1 record and then the pRS2 record are added in
            // the same round. Equal records are both kept, not reduced to one.
            if (order >= 0) {
              rc = AppendRecordOf(*pRS1, false);
              if (rc == 0) rc = pRS1->MoveNext();
            }
            if (rc == 0 && order <= 0) {
              rc = AppendRecordOf(*pRS2, false);
              if (rc == 0) rc = pRS2->MoveNext();
            }
          }
          // At least one set is at its end after a normal merge, so its loop does nothing and the
          // other adds its remaining rows in order.
          for (CDRecordSet* rest : {pRS1, pRS2}) {
            while (rc == 0 && !rest->GetEOF()) {
              rc = AppendRecordOf(*rest, false);
              if (rc == 0) rc = rest->MoveNext();
            }
          }
        }
      }
    }
    // This also runs after a refused merge. Its own result is ignored, so an earlier error code
    // reaches the caller unchanged.
    MoveFirst();
  } catch (const std::bad_alloc&) {
    rc = QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled Exception = %d\n", rc);
  }
  VyFree(s1);
  VyFree(s2);
  if (debug) xDBG(1, __FILE__, __LINE__, "CDRecordSet::Merge() END = %d\n", static_cast<int>(rc));
  return rc;
}
