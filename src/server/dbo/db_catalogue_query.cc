/*
 * Runs a catalogue statement in a fixed order: marker count, look-up, joining of the values,
 * connection, then one Execute. The first step that refuses ends the call with its own code.
 * SplitParamText prepares a composed text for this call by cutting it into the list of values.
 */
#include "server/dbo/db_catalogue_query.h"

#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_util.h"
#include "server/support/qzlog.h"

namespace {

const char* NameOf(const QZQueryID& query) { return query.pszName != nullptr ? query.pszName : "-"; }

}  // namespace

std::uint32_t RunCatalogueQuery(CDConnection* pConn, const QZQueryID& query, const std::vector<const char*>& values,
                                std::unique_ptr<CDRecordSet>* pRS, bool bCheckRowCount, bool bCheckReservedWord,
                                ULONG* pulAffected) {
  // Cleared before the first check, so a refused call leaves no result of an earlier one with the
  // caller.
  if (pRS != nullptr) pRS->reset();
  if (pulAffected != nullptr) *pulAffected = 0;
  if (query.ulMarkers != kQZUnknownMarkers && values.size() != query.ulMarkers) {
    xERR(__FILE__, __LINE__, "Query %lu (%s) takes %lu value(s), %lu given\n", query.ulID, NameOf(query),
         query.ulMarkers, static_cast<ULONG>(values.size()));
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_PARAM, QZErrorName(QZ_ERROR_INVALID_PARAM));
    return QZ_ERROR_INVALID_PARAM;
  }
  CQZQuery catalogue;
  const char* sql = catalogue.GetQuery(query);
  if (sql == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NOT_DEFINED_QUERY, QZErrorName(QZ_NOT_DEFINED_QUERY));
    return QZ_NOT_DEFINED_QUERY;
  }
  std::string params;
  if (std::uint32_t rc = JoinSQLParam(values, &params); rc != 0) return rc;
  if (pConn == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_DB_NO_SESSION, QZErrorName(QZ_DB_NO_SESSION));
    return QZ_DB_NO_SESSION;
  }
  // One value that is the empty text joins to an empty parameter text, which
  // the channel reads as no values: the statement then goes with its marker
  // written as the NULL that the empty value binds to.
  std::string withNull;
  // {""} joins to "" and takes this path; {"", ""} joins to one separator and is sent as values.
  // sql may point into withNull, which must therefore live until Execute returns.
  if (!values.empty() && params.empty() && WithEmptyValueAsNull(sql, &withNull)) sql = withNull.c_str();
  ULONG affected = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = pConn->Execute(sql, params.empty() ? nullptr : params.c_str(), &affected, &rs, bCheckRowCount,
                                    bCheckReservedWord);
  // Taken over whatever the code is, so the record set is freed when pRS is null.
  std::unique_ptr<CDRecordSet> owned(rs);
  if (pRS != nullptr) *pRS = std::move(owned);
  if (pulAffected != nullptr) *pulAffected = affected;
  return rc;
}

// A separator at the end adds an empty value that points at the string's own terminator: "a\v"
// gives "a" and "". The pointers hold only while the string is neither changed nor destroyed.
std::vector<const char*> SplitParamText(std::string* pText) {
  std::vector<const char*> values;
  if (pText == nullptr || pText->empty()) return values;
  std::string& t = *pText;
  values.push_back(t.data());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != QZ_PARAM_SEPARATOR) continue;
    t[i] = '\0';
    values.push_back(t.data() + i + 1);
  }
  return values;
}
