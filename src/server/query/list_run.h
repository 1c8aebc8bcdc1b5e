// The run path of the list builders (mf_query.h): the statement of a
// builder's query made from its typed parts (mf_query_parts.h), handed over
// inside this process. Text parts are SQL the builder wrote and fill the
// text slots of the catalogue statement; value parts stay bound values of
// the adapter; no part can form a value marker of the adapter. The rules of
// GenerateSQL for the query ids apply (the member's own id as the only
// value of 50084 and 50085; the folder type of 1152); parts without text go
// through GenerateSQL itself.
//
// - Query id 1 (a folder condition) runs as the folder reader's statement
//   (catalogue 51141) with the condition in its slot.
// - Query id 0 (work items by type) has no catalogue statement of its own:
//   the caller's by-type reader gives its template (MakeListStatementFrom-
//   Template), whose first slots take the parts and the rest the reader's
//   own values.
// - Search conditions that need FROM entries of their own are put inside an
//   EXISTS over those entries.
// - Client SQL (USERQUERY, the SQL key of a paged work-item list) makes the
//   statement run read-only under the search role (search_run.h), which
//   sees only the rows of the member's folders (the statement's scope).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/query/search_run.h"

class CDConnection;
class CDRecordSet;
class CMFQueryParts;

// The statement of the builder's query for the member. 0; 1225 when the
// parts choose no catalogue query (none, or 0), do not match the slots of
// the statement or would form a value marker; 1240 for an id not in the
// catalogue; GenerateSQL's codes.
std::uint32_t MakeListStatement(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive,
                                const CMFQueryParts& parts, QZSearchStatement* pStatement);

// The statement of a reader's template: its first slots take the parts, the
// remaining ones the values given (bound where the slot rule binds them).
// 0, 1225 as above.
std::uint32_t MakeListStatementFromTemplate(const char* pszTemplate, const CMFQueryParts& parts,
                                            const std::vector<std::string>& values, QZSearchStatement* pStatement);

// The rows the search role may see (QZSearchStatement::scope) when the
// statement carries client SQL: the member's folder lists
// (MakeSearchScope). MakeListStatement sets it; a reader that makes its
// statement from a template calls it before RunSearchStatement (without it
// the role sees no rows). 0 when the statement carries no client SQL.
std::uint32_t SetListStatementScope(CDConnection* pConn, const char* pszMemberID, ULONG ulQueryID,
                                    QZSearchStatement* pStatement);

// MakeListStatement and RunSearchStatement; *ppRS gets the rows (the caller
// deletes it).
std::uint32_t RunListQuery(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive,
                           const CMFQueryParts& parts, CDRecordSet** ppRS);
