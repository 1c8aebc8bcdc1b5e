// Statements by catalogue query id: the catalogue text with the caller's
// values filled in (pasted values checked, the others left bound) and, for
// the list queries that need it, the member's folder-authority condition
// added as text the server builds itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

class CDConnection;

// Builds the statement of ulQueryID for the member. *ppszParam (VyMalloc
// text, may be null) and *pulParamLen hold the caller's values on entry and
// the values to bind on success (the buffer may be replaced; the caller
// frees it with VyFree). The statement is appended to *ppszStmt (VyMalloc
// text, freed by the caller, also on failure). A slot that takes a list
// builder's condition fragment (mf_query_fragment.h) accepts only such a
// fragment. 0; 1240 for an id not in the catalogue; 1225 for a missing
// connection or member where a folder condition is needed, or a value that
// the statement's slot does not allow; a folder-list or database code.
std::uint32_t GenerateSQL(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive, ULONG ulQueryID,
                          char** ppszParam, ULONG* pulParamLen, char** ppszStmt, ULONG* pulStmtLen);

// The statement of a process search (1143, 1546, 1150) from the fragments
// the search builder wrote in this process (search_run.h): each fragment
// fills one text slot of the catalogue text, in order, and for 1143 and 1546
// the member's folder condition stands in front of the last one. Fragments
// are never a client's parameter text (that meets the slot rule of
// GenerateSQL); they may not form a value marker of the adapter. 0, 1240,
// 1225 (slot count, marker, missing connection or member), a folder-list
// or database code.
std::uint32_t GenerateSQLFromFragments(CDConnection* pConn, const char* pszMemberID, ULONG ulIsArchive,
                                       ULONG ulQueryID, const std::vector<std::string>& fragments,
                                       std::string* pStmt);

// Writes lpszInput with every single quote doubled; an absent input gives
// the empty text. lpszOutput holds at least 2 * strlen(input) + 1 bytes.
void GetSingleQuoteEscaped(char* lpszOutput, const char* lpszInput);

// Appends " AND <field> like '<value>'" to both texts: quotes doubled, an
// inner '!', '%' or '_' escaped with '!', the first and last character kept
// as wildcards; closed with "' escape '!'" when anything was escaped.
std::uint32_t AddLikeConditionForGV(const char* lpszFieldName, const char* lpszValue, char** ppszCondition,
                                    ULONG* pulConditionLen, char** ppszConditionNoAuth, ULONG* pulConditionNoAuthLen);
