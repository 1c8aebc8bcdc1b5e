/*
 * Keeps one table's record set in memory: fills it, moves through it, changes it and writes it
 * back over a connection it uses but does not own. The GetRecord forms, CreateBlankRSet and
 * OpenRSFile each build a new record set and hand it to SetDRecordSet, which becomes its owner.
 * MoveToPos and SearchRecord choose the current record, on which the GetFData forms, FillData,
 * ModRecordByCurPos and CompRecordByCurPos then work. Changed fields wait in the record set until
 * DBSync, or ModRecordByCurPos with uwIsSync 1, calls UpdateBatch. ModRecord goes round the record
 * set and runs its statement directly.
 */
#include "server/dbo/edata.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/server_util.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

// Values of a parameter list: first, then the arguments up to a null.
std::vector<const char*> ValueList(const char* first, va_list ap) {
  // The vector holds the caller's pointers, not copies, so the argument texts must stay valid
  // until the query has run.
  std::vector<const char*> values;
  for (const char* v = first; v != nullptr; v = va_arg(ap, const char*)) values.push_back(v);
  return values;
}

// Field/value pairs: the null that ends the list takes a field's place.
Pairs PairList(const char* first, va_list ap) {
  // Only a null in a field's place stops the loop. A null value is kept as a pair for the callers
  // to reject: ("a", "1", "b", null, "c", "3", null) gives three pairs, the second with a null
  // value. A list must therefore end after a complete pair.
  Pairs pairs;
  for (const char* name = first; name != nullptr; name = va_arg(ap, const char*)) {
    const char* value = va_arg(ap, const char*);
    pairs.emplace_back(name, value);
  }
  return pairs;
}

// The field's text value in the current record; NULL reads as "".
std::string TextOf(CDField* field) {
  const char* v = field->GetValue();
  return v != nullptr ? v : "";
}

}  // namespace

// The other constructors delegate here, so the pointers, the name buffer and the flag have defined
// values before they set anything.
CEData::CEData() : m_lpcDConn(nullptr), m_lpcRSet(nullptr), m_szTableName{}, m_ulCheckReservedWord(0) {}

CEData::CEData(CDConnection* lpcDConn) : CEData() { m_lpcDConn = lpcDConn; }

CEData::CEData(CDConnection* lpcDConn, const char* szTableName) : CEData() {
  m_lpcDConn = lpcDConn;
  SetTableName(szTableName);
}

CEData::~CEData() { uFree(); }

// Clearing the pointer makes a second call harmless, which matters because the destructor,
// assignment and the fill methods all come through here. The connection is left alone.
void CEData::uFree() {
  delete m_lpcRSet;
  m_lpcRSet = nullptr;
}

CEData& CEData::operator=(CEData& other) {
  // Without this test, self-assignment would delete the very record set that is to be copied.
  if (this == &other) return *this;
  uFree();
  m_lpcDConn = other.m_lpcDConn;
  std::memcpy(m_szTableName, other.m_szTableName, sizeof m_szTableName);
  // A record set is created even when the other wrapper has none, so after an assignment m_lpcRSet
  // is not null. The pending reserved-word request is not carried over.
  m_lpcRSet = new CDRecordSet();
  if (other.m_lpcRSet != nullptr) *m_lpcRSet = *other.m_lpcRSet;
  // Bound after the copy, so that the connection in force is this wrapper's, whatever the
  // assignment brought along.
  m_lpcRSet->PutRefActiveConnection(m_lpcDConn);
  m_lpcRSet->SetNavigateMode(0);
  return *this;
}

void CEData::SetTableName(const char* szTableName) {
  qxLowerChar(m_szTableName, "");
  // A null name leaves the table name empty, because the buffer was cleared first.
  if (szTableName == nullptr) return;
  char lower[sizeof m_szTableName];
  // The length is limited here, since qxLowerChar is not told the size of its target.
  qxlstrncpy(lower, szTableName, sizeof lower);
  qxLowerChar(m_szTableName, lower);
}

void CEData::SetDRecordSet(CDRecordSet* lpcRSet) {
  // Handing back the record set already held must not delete it; it is then only bound again. A
  // null argument deletes the old one and leaves the wrapper empty.
  if (lpcRSet != m_lpcRSet) uFree();
  m_lpcRSet = lpcRSet;
  if (m_lpcRSet != nullptr) {
    m_lpcRSet->PutRefActiveConnection(m_lpcDConn);
    m_lpcRSet->SetNavigateMode(0);
  }
}

void CEData::SetDConnection(CDConnection* lpcDConn) {
  m_lpcDConn = lpcDConn;
  if (m_lpcRSet != nullptr) m_lpcRSet->PutRefActiveConnection(lpcDConn);
}

std::uint32_t CEData::GetRecord(const char* szQueryWithoutParam) {
  // The old record set goes before the connection is checked, so even QZ_DB_NO_SESSION leaves the
  // wrapper without one.
  uFree();
  if (m_lpcDConn == nullptr) return QZ_DB_NO_SESSION;
  ULONG ulAffected = 0;
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = m_lpcDConn->Execute(szQueryWithoutParam, &ulAffected, &rs, true, false);
  if (rc) {
    // Execute may have set rs before it failed, and at this point nobody else owns it; deleting a
    // null pointer does nothing.
    delete rs;
    xERR(__FILE__, __LINE__, "m_lpcDConn->Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  SetDRecordSet(rs);
  return 0;
}

std::uint32_t CEData::GetRecord(const QZQueryID& query, const char* first, ...) {
  try {
    va_list ap;
    va_start(ap, first);
    const std::vector<const char*> values = ValueList(first, ap);
    va_end(ap);
    // The parameter pointers are still in use after this line, so a caller must not pass texts
    // that belong to the record set being deleted here.
    uFree();
    std::unique_ptr<CDRecordSet> rs;
    const std::uint32_t rc = RunCatalogueQuery(m_lpcDConn, query, values, &rs, false, m_ulCheckReservedWord != 0);
    // The request made with SetCheckReservedWord serves one query: it is cleared whether the run
    // returned success or an error code.
    m_ulCheckReservedWord = 0;
    if (rc) {
      xERR(__FILE__, __LINE__, "m_lpcDConn->Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Ownership passes from the unique_ptr to the wrapper; until here an early return or an
    // exception would still delete the record set.
    SetDRecordSet(rs.release());
    return 0;
  } catch (...) {
    xERR(__FILE__, __LINE__, "CEData::GetRecord() = %d\n", QZ_ERROR_ENG_EXCEPTION);
    return QZ_ERROR_ENG_EXCEPTION;
  }
}

// The caller owns the returned block. On an error *ppszData is not written, so it must not be used
// or released unless the result is 0.
std::uint32_t CEData::GetFData(const char* szFieldName, char** ppszData) {
  CDField* field = m_lpcRSet != nullptr ? m_lpcRSet->GetFields()->GetItem(szFieldName) : nullptr;
  if (field == nullptr) {
    if (g_uwEngDBG) xDBG(g_uwEngDBG, __FILE__, __LINE__, "[%s] Invalid FieldName => [%s]\n", m_szTableName,
                         szFieldName != nullptr ? szFieldName : "");
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  const ULONG size = field->GetDefinedSize();
  char* out = static_cast<char*>(VyMalloc(size + 1));
  if (out == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  const char* v = field->GetValue();
  if (v != nullptr) {
    // A value longer than the defined size is cut to fit: with size 10 and a text of 12 bytes, 10
    // bytes are copied and the null goes to index 10, the last byte of the block of 11.
    const size_t n = std::min<size_t>(std::strlen(v), size);
    std::memcpy(out, v, n);
    out[n] = '\0';
  }
  *ppszData = out;
  return 0;
}

std::uint32_t CEData::GetFData(const char* szFieldName, void* vpData) {
  CDField* field = m_lpcRSet != nullptr ? m_lpcRSet->GetFields()->GetItem(szFieldName) : nullptr;
  if (field == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  field->GetValue(vpData);  // NULL or no record: the buffer stays as it was
  return 0;
}

// Printing moves the current record and ends past the last one, so position the record set again
// before reading fields.
std::uint32_t CEData::PrintAllData() {
  if (m_lpcRSet == nullptr) return 0;
  std::uint32_t rc = m_lpcRSet->MoveFirst();
  if (rc) {
    xERR(__FILE__, __LINE__, "m_lpcRSet->MoveFirst() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Fetched once for the whole loop: the same field objects give the values of whichever record is
  // current after each MoveNext.
  CDFields* fields = m_lpcRSet->GetFields();
  for (int n = 1; !m_lpcRSet->GetEOF(); ++n) {
    std::printf("******************** %s : Record[%d] ********************\n", m_szTableName, n);
    for (unsigned long i = 0; i < fields->GetItemCount(); ++i) {
      CDField* f = fields->GetItemByIndex(i);
      const char* v = f->GetValue();
      if (v != nullptr) {
        std::printf("%s => [%s]\n", f->GetName(), v);
      } else {
        std::printf("%s => NULL\n", f->GetName());
      }
    }
    rc = m_lpcRSet->MoveNext();
    if (rc) {
      xERR(__FILE__, __LINE__, "m_lpcRSet->MoveNext() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  std::fflush(stdout);
  return 0;
}

std::uint32_t CEData::MoveToPos(ULONG ulPos) {
  if (m_lpcRSet == nullptr) return 1;
  // Move counts records from 1, hence the added one: position 0 becomes Move(1) and position 4
  // becomes Move(5). A missing record set and every navigation error end as the same result 1.
  return m_lpcRSet->Move(ulPos + 1) == 0 ? 0 : 1;
}

// An unknown field leaves the record as it was and is reported only in the debug log, so a caller
// can pass names the table lacks and ignore that code. bDirty goes to PutValue unchanged, whereas
// ModRecordByCurPos passes 1.
std::uint32_t CEData::FillData(const char* szFieldName, const char* szValue, int bDirty) {
  CDField* field = m_lpcRSet != nullptr ? m_lpcRSet->GetFields()->GetItem(szFieldName) : nullptr;
  if (field == nullptr) {
    if (g_uwEngDBG) {
      xDBG(g_uwEngDBG, __FILE__, __LINE__,
           "%s, The XML attribute '%s' does not exist on DB table '%s', ignored. No DB update.\n",
           "CEData::FillData()", szFieldName != nullptr ? szFieldName : "", m_szTableName);
    }
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  const std::uint32_t rc = field->PutValue(szValue, bDirty);
  if (rc) xERR(__FILE__, __LINE__, "lpcDField->PutValue(szValue) = %d\n", static_cast<int>(rc));
  return rc;
}

// Pairs are stored in the order given, and the first bad one ends the call. With a good first pair
// and an unknown second field, the first value stays in the record, and nothing is written to the
// table by this call.
std::uint32_t CEData::ModRecordByCurPos(UWORD uwIsSync, const char* first, ...) {
  va_list ap;
  va_start(ap, first);
  const Pairs pairs = PairList(first, ap);
  va_end(ap);
  std::uint32_t rc = 0;
  for (const auto& [name, value] : pairs) {
    if (value == nullptr) {
      xERR(__FILE__, __LINE__, "Value is NULL for field [%s] of table [%s] = %d\n", name, m_szTableName,
           QZ_ERROR_INVALID_PARAM);
      return QZ_ERROR_INVALID_PARAM;
    }
    CDField* field = m_lpcRSet != nullptr ? m_lpcRSet->GetFields()->GetItem(name) : nullptr;
    if (field == nullptr) {
      if (g_uwEngDBG) xDBG(g_uwEngDBG, __FILE__, __LINE__, "[%s] Invalid FieldName => [%s]\n", m_szTableName, name);
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_FIELD_NAME, "QZ_ERROR_INVALID_FIELD_NAME");
      return QZ_ERROR_INVALID_FIELD_NAME;
    }
    // An empty text is no date, so it becomes NULL there; for other field types it is stored as an
    // empty text.
    const bool toNull = field->GetType() == qgDate && value[0] == '\0';
    rc = toNull ? field->PutValue(static_cast<const char*>(nullptr), 1) : field->PutValue(value, 1);
    if (rc) {
      xERR(__FILE__, __LINE__, "lpcDField->PutValue() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  if (uwIsSync == 1 && m_lpcRSet != nullptr) {
    // This covers the whole record set, so earlier unsaved changes in other records are written
    // too, not only the pairs of this call. The last argument is the one DBSync fills from
    // uwCleanDirtyFlag.
    rc = m_lpcRSet->UpdateBatch(qgAffectAll, m_szTableName, 1);
    if (rc) xERR(__FILE__, __LINE__, "m_lpcRSet->UpdateBatch() = %d\n", static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t CEData::ModRecord(const QZQueryID& query, const char* first, ...) {
  va_list ap;
  va_start(ap, first);
  const std::vector<const char*> values = ValueList(first, ap);
  va_end(ap);
  // The null in the result position asks for no record set; the one the wrapper holds is neither
  // replaced nor moved.
  const std::uint32_t rc = RunCatalogueQuery(m_lpcDConn, query, values, nullptr, false, m_ulCheckReservedWord != 0);
  m_ulCheckReservedWord = 0;
  if (rc) xERR(__FILE__, __LINE__, "m_lpcDConn->Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEData::DBSync(int uwCleanDirtyFlag) {
  if (m_lpcRSet == nullptr) return 0;
  m_lpcRSet->SetNavigateMode(0);
  // An empty record set counts as success, and UpdateBatch is not called.
  if (m_lpcRSet->GetRecordCount() == 0) {
    if (g_uwEngDBG) {
      xDBG(g_uwEngDBG, __FILE__, __LINE__, "%s, The XML record set has no updates on table [%s]\n",
           "CEData::DBSync()", m_szTableName);
    }
    return 0;
  }
  const std::uint32_t rc = m_lpcRSet->UpdateBatch(qgAffectAll, m_szTableName, uwCleanDirtyFlag);
  if (rc) xERR(__FILE__, __LINE__, "m_lpcRSet->UpdateBatch() = %d\n", static_cast<int>(rc));
  return rc;
}

namespace {

// Checks a pair list against the record set's fields: 0, 4019 or 4321.
std::uint32_t CheckPairs(CDRecordSet* rs, const Pairs& pairs, const char* table) {
  for (const auto& [name, value] : pairs) {
    if (value == nullptr) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_PARAM, "QZ_ERROR_INVALID_PARAM");
      return QZ_ERROR_INVALID_PARAM;
    }
    if (rs == nullptr || rs->GetFields() == nullptr || rs->GetFields()->GetItem(name) == nullptr) {
      if (g_uwEngDBG) xDBG(g_uwEngDBG, __FILE__, __LINE__, "[%s] Invalid FieldName => [%s]\n", table, name);
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_FIELD_NAME, "QZ_ERROR_INVALID_FIELD_NAME");
      return QZ_ERROR_INVALID_FIELD_NAME;
    }
  }
  return 0;
}

// The fields are used without a null check, so CheckPairs must have accepted the same list first.
// Whole texts are compared: "7" does not equal "07", while "" equals a NULL field. An empty list
// gives true.
bool PairsEqual(CDRecordSet* rs, const Pairs& pairs) {
  for (const auto& [name, value] : pairs) {
    if (TextOf(rs->GetFields()->GetItem(name)) != value) return false;
  }
  return true;
}

}  // namespace

std::uint32_t CEData::SearchRecord(const char* first, ...) {
  va_list ap;
  va_start(ap, first);
  const std::uint32_t rc = SearchRecordR(first, ap);
  va_end(ap);
  // Not finding a record is an ordinary answer for a search, so it is returned without an error
  // log entry.
  if (rc != 0 && rc != QZ_ERROR_RECORD_NOT_FOUND) xERR(__FILE__, __LINE__, "SearchRecordR() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEData::SearchRecordR(const char* first, va_list marker) {
  va_list ap;
  // Reading from a copy leaves the caller's list where it stood; the caller still has to end its
  // own.
  va_copy(ap, marker);
  const Pairs pairs = PairList(first, ap);
  va_end(ap);
  std::uint32_t rc = CheckPairs(m_lpcRSet, pairs, m_szTableName);
  if (rc) return rc;
  // Each search starts at the first record, so repeating a call finds the same match again rather
  // than the next one.
  rc = m_lpcRSet->MoveFirst();
  if (rc == QZ_DB_NO_RECORD) return QZ_ERROR_RECORD_NOT_FOUND;
  if (rc) {
    xERR(__FILE__, __LINE__, "m_lpcRSet->MoveFirst() = %d\n", static_cast<int>(rc));
    return rc;
  }
  while (!m_lpcRSet->GetEOF()) {
    // The matching record stays current. With the values R, C, C in a field, a search for C stops
    // at the second record, and field reads then take their data from it.
    if (PairsEqual(m_lpcRSet, pairs)) return 0;
    rc = m_lpcRSet->MoveNext();
    if (rc == QZ_DB_NO_RECORD) return QZ_ERROR_RECORD_NOT_FOUND;
    if (rc) {
      xERR(__FILE__, __LINE__, "m_lpcRSet->MoveNext() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  return QZ_ERROR_RECORD_NOT_FOUND;
}

// The position does not change. An empty list counts as equal, even without a record set, and on
// an error *lpIsEqual keeps its old value.
std::uint32_t CEData::CompRecordByCurPos(UWORD* lpIsEqual, const char* first, ...) {
  va_list ap;
  va_start(ap, first);
  const Pairs pairs = PairList(first, ap);
  va_end(ap);
  const std::uint32_t rc = CheckPairs(m_lpcRSet, pairs, m_szTableName);
  if (rc) return rc;
  *lpIsEqual = (pairs.empty() || PairsEqual(m_lpcRSet, pairs)) ? 1 : 0;
  return 0;
}

// The new record set is opened before the old one is given up, so a failed Open leaves the wrapper
// as it was, unlike a failed GetRecord. OpenRSFile works the same way.
std::uint32_t CEData::CreateBlankRSet() {
  char szFile[QZ_PATH_BUFFER_SIZE] = {};
  GetBlankRSFileName(m_szTableName, szFile);
  auto* lpcRSet = new CDRecordSet();
  const std::uint32_t rc = lpcRSet->Open(szFile);
  if (rc) {
    xERR(__FILE__, __LINE__, "m_lpcRSet->Open() = %d\n", static_cast<int>(rc));
    delete lpcRSet;
    return rc;
  }
  SetDRecordSet(lpcRSet);
  return 0;
}

std::uint32_t CEData::OpenRSFile(const char* szRSFile) {
  if (szRSFile == nullptr) return QZ_INVALID_VALUE;
  auto* lpcRSet = new CDRecordSet();
  const std::uint32_t rc = lpcRSet->Open(szRSFile);
  if (rc) {
    // Tells a path that cannot be reached from contents that cannot be read: errno is logged only
    // if access fails, and 0 means the file exists but Open still refused it.
    const int err = access(szRSFile, F_OK) != 0 ? errno : 0;
    xERR(__FILE__, __LINE__, "m_lpcRSet->Open('%s') = %d (errno = %d)\n", szRSFile, static_cast<int>(rc), err);
    delete lpcRSet;
    return rc;
  }
  SetDRecordSet(lpcRSet);
  return 0;
}
