// The one way to run a statement of the query catalogue: the statement the
// catalogue holds for the query's id, the caller's values joined into one
// parameter text, executed on the caller's connection in one request.
//
//   #include "server/support/qzquery_ids.h"
//   std::unique_ptr<CDRecordSet> rs;
//   rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_DEPTID_BY_USER, {memberID}, &rs);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/support/qzquery.h"

class CDConnection;
class CDRecordSet;

// Runs the catalogue query with the values in order (a null value is the
// empty text); the adapter binds them by position to the statement's value
// markers, so no value reaches the statement text. *pRS (pRS may be null)
// gets the record set of a select, or null; *pulAffected (may be null) the
// adapter's count of rows another statement changed. bCheckRowCount: the
// adapter stops at its configured row limit. bCheckReservedWord is passed on
// to CDConnection::Execute.
// 0; QZ_ERROR_INVALID_PARAM (4019) when the query's marker count is known
// and the number of values differs from it; QZ_NOT_DEFINED_QUERY (1240)
// when the id is not in the catalogue; QZ_INVALID_VALUE (1225) when a value
// holds the separator (character 11); QZ_DB_NO_SESSION (5805) without a
// connection; else the execution's code. Every failure before the execution
// is logged.
std::uint32_t RunCatalogueQuery(CDConnection* pConn, const QZQueryID& query, const std::vector<const char*>& values,
                                std::unique_ptr<CDRecordSet>* pRS, bool bCheckRowCount = false,
                                bool bCheckReservedWord = false, ULONG* pulAffected = nullptr);

// The values of a parameter text that a caller composed (values joined by
// character 11), for RunCatalogueQuery. The pointers point into the text,
// whose values are cut apart in place; the empty text holds no value.
std::vector<const char*> SplitParamText(std::string* pText);
