// Document-management filter parameters: the positional values the DM list
// commands hand to the document-management connectors, and the condition
// text of a document search (key, VT, operator, VT, value, VT per item).
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"

using namespace qzquery::mf;  // NOLINT
using qzquery::EqualsNoCase;

namespace {

// One record and the keys it reads; the index of a key in keys is also the index of the holder
// that gets its value, and a null entry is a position the record does not use.
struct DMRow {
  const char* record;
  bool columnsOnly;  // known to MakeDMParam only
  const char* keys[6];
};

// The keys of a record, in the order of the values, from the key table.
template <typename B>
constexpr DMRow Row(const char* record, bool columnsOnly) {
  DMRow r{record, columnsOnly, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  int i = 0;
  for (const auto& k : B::kRows) {
    // Rows without a name are skipped and leave no gap, so the remaining names move up. The bound
    // of 6 keeps a longer key table from writing past the array.
    if (k.name != nullptr && i < 6) r.keys[i++] = k.name;
  }
  return r;
}

// The records and their builders of the key table (list_keys.def); a
// document list by RECORD reads the keys of a folder list.
constexpr DMRow kDMRows[] = {
    Row<keys::DMFolders>("QZDMFolders", false),
    Row<keys::DMFolders>("QZDMDocumentLists", false),
    Row<keys::DMColumns>("QZDMColumns", true),
    Row<keys::DMProcDocumentHistory>("QZDMProcDocumentHistory", false),
    Row<keys::DMProcDocumentLists>("QZDMProcDocumentLists", false),
    Row<keys::DMDocKindLists>("QZDMDocKindLists", false),
};

// Longest key text and operator of a condition item.
constexpr std::size_t kDMKeyMax = 512;
constexpr std::size_t kDMOperatorMax = 29;

// ulCapacity does not count the terminator, so the buffer behind psz must have ulCapacity + 1
// bytes. With capacity 5, "QZSVR00001" is stored as "QZSVR". A missing holder or buffer is passed
// over without an error.
void PutCapped(const QZTextHolder* h, const std::string& value) {
  if (h == nullptr || h->psz == nullptr) return;
  PutHolder(h->psz, h->ulCapacity + 1, value);
}

// Values are gathered first and written only once the whole filter has been walked, so a refused
// filter leaves every holder as it was. A record that has no row gives 0 and writes nothing.
std::uint32_t DMParam(bool bColumns, const char* szFilterXML, const QZTextHolder* const (&holders)[6]) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    const DMRow* row = nullptr;
    for (const DMRow& r : kDMRows) {
      // QZDMColumns matches only when bColumns is set; through GetDMParam it finds no row and so
      // yields no values.
      if ((bColumns || !r.columnsOnly) && EqualsNoCase(r.record, filters.GetRecordName())) row = &r;
    }
    std::string values[6];
    bool seen[6] = {false, false, false, false, false, false};
    std::uint32_t rc = Walk(filters, true, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
      // The walk goes on without a row, so an error from Walk itself is still returned for a
      // record not in the table.
      if (row == nullptr) return 0;
      for (int i = 0; i < 6; ++i) {
        if (row->keys[i] != nullptr && EqualsNoCase(row->keys[i], key)) {
          // A key given twice keeps its last value.
          values[i] = f.GetValue();
          seen[i] = true;
        }
      }
      return 0;
    });
    if (rc != 0) return rc;
    for (int i = 0; i < 6; ++i) {
      // seen tells an empty value from a key that was not given: the first is handed on, the
      // second leaves its holder alone.
      if (seen[i]) PutCapped(holders[i], values[i]);
    }
    return 0;
  });
}

}  // namespace

std::uint32_t CMFQuery::MakeDMParam(const char* szFilterXML, const QZTextHolder* p1, const QZTextHolder* p2,
                                    const QZTextHolder* p3, const QZTextHolder* p4, const QZTextHolder* p5,
                                    const QZTextHolder* p6) {
  return DMParam(true, szFilterXML, {p1, p2, p3, p4, p5, p6});
}

std::uint32_t CMFQuery::GetDMParam(const char* szFilterXML, const QZTextHolder* p1, const QZTextHolder* p2,
                                   const QZTextHolder* p3, const QZTextHolder* p4, const QZTextHolder* p5,
                                   const QZTextHolder* p6) {
  return DMParam(false, szFilterXML, {p1, p2, p3, p4, p5, p6});
}

std::uint32_t CMFQuery::MakeGetDocumentListQuery(const char* szFilterXML, char* szServerID, char* szDMServerID,
                                                 char* szCondition, char* szDMFolderID, int* pnRecursive) {
  // The capacities of GetDMQueryParam leave out the terminator, hence the - 1 on the sizes. The
  // condition buffer needs QZ_MF_DM_CONDITION_MAX + 1 bytes.
  return GetDMQueryParam(szFilterXML, szServerID, QZ_MF_ID_SIZE - 1, szDMServerID, QZ_MF_ID_SIZE - 1, szCondition,
                         QZ_MF_DM_CONDITION_MAX, szDMFolderID, QZ_MF_TEXT_SIZE - 1, pnRecursive);
}

// Four keys go to outputs of their own and every other key becomes a condition item, in filter
// order. The record name is not looked at. As in DMParam, nothing is written before the walk has
// succeeded.
std::uint32_t CMFQuery::GetDMQueryParam(const char* szFilterXML, char* szServerID, std::size_t ulServerIDCap,
                                        char* szDMServerID, std::size_t ulDMServerIDCap, char* szCondition,
                                        std::size_t ulConditionCap, char* szDMFolderID,
                                        std::size_t ulDMFolderIDCap, int* pnRecursive) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string server, dmServer, folder, condition;
    bool haveServer = false, haveDMServer = false, haveFolder = false, haveRecursive = false, full = false;
    int recursive = 0;
    using K = keys::DMDocuments::Key;
    std::uint32_t rc = Walk(filters, true, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (keys::KeyOf<keys::DMDocuments>(key)) {
        case K::kSERVERID:
          server = v;
          haveServer = true;
          return 0;
        case K::kDMSERVERID:
          dmServer = v;
          haveDMServer = true;
          return 0;
        case K::kDMFOLDERID:
          folder = v;
          haveFolder = true;
          return 0;
        case K::kISRECURSIVE:
          recursive = EqualsNoCase(v, "TRUE") ? 1 : 0;
          haveRecursive = true;
          return 0;
        case K::kUnknown:
          break;
      }
      {
        // The parts are cut before they are searched for character 11, so one that lies beyond the
        // cut is dropped with the rest and does not refuse the filter.
        const std::string k = Cut(key, kDMKeyMax);
        const std::string o = Cut(f.GetOperator(), kDMOperatorMax);
        const std::string value = Cut(v, QZ_MF_DM_CONDITION_MAX);
        // The connectors split the text at character 11: no part may hold one.
        if (k.find(kVT) != std::string::npos || o.find(kVT) != std::string::npos ||
            value.find(kVT) != std::string::npos) {
          return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A document search item holds character 11\n");
        }
        char op[QZ_MF_OPERATOR_SIZE];
        if (std::uint32_t r = GetOperator(o.empty() ? nullptr : o.c_str(), QZ_MF_FIELD_TEXT, op); r != 0) return r;
        // Once the text is full, later items add nothing, but they still pass the checks above and
        // can refuse the filter.
        if (full) return 0;
        std::string item = k + kVT + op + kVT + value + kVT;
        // With capacity 15 and 10 characters already stored, a 15-character item is cut to 5. The
        // condition never grows past ulConditionCap, so the subtraction cannot wrap.
        if (condition.size() + item.size() > ulConditionCap) {
          item.resize(ulConditionCap - condition.size());
          full = true;
        }
        condition += item;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (haveServer && szServerID != nullptr) PutHolder(szServerID, ulServerIDCap + 1, server);
    if (haveDMServer && szDMServerID != nullptr) PutHolder(szDMServerID, ulDMServerIDCap + 1, dmServer);
    if (haveFolder && szDMFolderID != nullptr) PutHolder(szDMFolderID, ulDMFolderIDCap + 1, folder);
    // Unlike the other outputs, the condition is written even when no item was found, so the
    // caller gets an empty text and not the old content.
    if (szCondition != nullptr) PutHolder(szCondition, ulConditionCap + 1, condition);
    if (haveRecursive && pnRecursive != nullptr) *pnRecursive = recursive;
    return 0;
  });
}
