// The filter keys of the list builders, from their one table
// (list_keys.def): per builder a struct with the enumeration of its keys
// (B::Key, kUnknown for a key it does not know) and the rows of the table.
// A builder finds an entry's key with KeyOf<B> and handles it in a switch
// over B::Key, so that a key of the table the builder does not handle, or a
// key the builder compares that the table does not hold, fails the build;
// its needed keys are checked from the table by KeySet<B>::Check. The same
// table gives the filter keys of the client reference
// (scripts/client_reference.py) and of docs/query-catalogue.md.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/query/pf_query_util.h"

namespace qzquery::keys {

// Needed: without it the builder answers 1324. OneOf: one of the builder's
// OneOf keys is needed (none: 1324). Optional: the builder does without.
enum class Need { kOptional, kNeeded, kOneOf };

// One key of a builder; the rows of a builder end with one whose name is
// null (a builder may read no key at all).
template <typename K>
struct Row {
  const char* name;
  K key;
  Need need;
};

#define QZ_KEY_NEEDED ::qzquery::keys::Need::kNeeded
#define QZ_KEY_ONE_OF ::qzquery::keys::Need::kOneOf
#define QZ_KEY_OPTIONAL ::qzquery::keys::Need::kOptional
#define QZ_LIST_KEY_ENUMERATOR(Ident, Name, NeedMark, Text) Ident,
#define QZ_LIST_KEY_TABLE_ROW(Ident, Name, NeedMark, Text) {Name, Key::Ident, NeedMark},
#define QZ_LIST_BUILDER(Builder, Keys, Function, Records, None, Unknown)                                        \
  struct Builder {                                                                                              \
    enum class Key { kUnknown, Keys(QZ_LIST_KEY_ENUMERATOR) };                                                  \
    static constexpr Row<Key> kRows[] = {Keys(QZ_LIST_KEY_TABLE_ROW){nullptr, Key::kUnknown, Need::kOptional}}; \
  };
#include "server/query/list_keys.def"
#undef QZ_LIST_BUILDER
#undef QZ_LIST_KEY_TABLE_ROW
#undef QZ_LIST_KEY_ENUMERATOR

// The key of a filter entry (its name compared without regard to case).
template <typename B>
typename B::Key KeyOf(const char* name) {
  for (const auto& r : B::kRows) {
    if (r.name != nullptr && EqualsNoCase(r.name, name)) return r.key;
  }
  return B::Key::kUnknown;
}

// The name of a key as the table spells it.
template <typename B>
const char* NameOf(typename B::Key key) {
  for (const auto& r : B::kRows) {
    if (r.name != nullptr && r.key == key) return r.name;
  }
  return "";
}

// Whether a filter entry's name is that key.
template <typename B>
bool Is(const char* name, typename B::Key key) {
  return EqualsNoCase(name, NameOf<B>(key));
}

// The answer to a needed key that a filter lacks: 1324, logged with the key.
inline std::uint32_t MissingKey(const char* name) {
  xERR(__FILE__, __LINE__, "The filter needs the key %s\n", name);
  QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
  return QZ_ERROR_INVALID_FILTERXML;
}

// The keys a filter gave, and the check of the builder's needed keys.
template <typename B>
class KeySet {
 public:
  void Add(typename B::Key key) { m_seen.set(static_cast<std::size_t>(key)); }
  bool Has(typename B::Key key) const { return m_seen.test(static_cast<std::size_t>(key)); }
  // 0 when every needed key came and, if the builder has OneOf keys, one of
  // them; else 1324, logged with the key missing.
  std::uint32_t Check() const { return Check(MissingKey); }
  // The same with the builder's own answer to a missing key: missing(name)
  // logs and returns the code.
  template <typename M>
  std::uint32_t Check(M&& missing) const {
    const char* oneOf = nullptr;
    bool oneOfSeen = false;
    for (const auto& r : B::kRows) {
      if (r.name == nullptr) continue;
      if (r.need == Need::kNeeded && !Has(r.key)) return missing(r.name);
      if (r.need == Need::kOneOf) {
        if (oneOf == nullptr) oneOf = r.name;
        oneOfSeen = oneOfSeen || Has(r.key);
      }
    }
    if (oneOf != nullptr && !oneOfSeen) return missing(oneOf);
    return 0;
  }

 private:
  static constexpr std::size_t kKeys = sizeof B::kRows / sizeof B::kRows[0] + 1;
  std::bitset<kKeys> m_seen;
};

}  // namespace qzquery::keys

namespace qzquery {

// A key of the process search as the table spells it.
inline const char* SearchKey(keys::ProcessSearch::Key key) { return keys::NameOf<keys::ProcessSearch>(key); }

}  // namespace qzquery
