// Helpers shared by the definition, folder and work-item list builders of
// CMFQuery (mf_query_defs.cc, mf_query_folders.cc, mf_query_witems.cc).
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/query/pf_query.h"
#include "server/query/pf_query_util.h"

namespace qzquery {

// Column names (letters, digits, '_', '.') separated by commas, blanks
// allowed; with bOrder each name may be followed by ASC or DESC. The empty
// text passes.
bool IsColumnNames(const char* szValue, bool bOrder);
// "'L'" single letters in single quotes separated by commas, blanks allowed.
bool IsQuotedLetterList(const char* szValue);
// "(" decimal numbers separated by commas ")", blanks allowed.
bool IsParenNumberList(const char* szValue);
// A value that may become one value of a parameter text: no character 11
// (it would shift the values after it) and no character 1.
bool IsParamValue(const char* szValue);
// The value as an unsigned decimal number the way atol reads it (leading
// blanks, optional sign, digits up to the first other character).
ULONG LongValue(const char* szValue);
// Appends text to a VyMalloc heap text; 0 or 2000 (logged).
std::uint32_t AppendHeap(char** ppszText, ULONG* pulLen, const std::string& text);
// Copies into a caller buffer of nSize bytes when it fits; false otherwise
// (nothing written).
bool CopyFits(char* pszOut, std::size_t nSize, const std::string& value);
// The condition on the publication state of the definitions "a": the
// state letter, or '%' for any state. A definition never published has no
// state (null) and counts as one of any state, so that every list form of a
// filter without a state selects it.
std::string PublicationStateLike(char cState);
// Refuses a filter: logs the reason and "1324 = QZ_ERROR_INVALID_FILTERXML".
std::uint32_t RefuseFilter(const char* szWhy);
// An entry that names one id (*pID), or with IN a list of numbers that take
// keeps in *pList; a list take refuses is refused as "<name> IN takes a list
// of numbers".
std::uint32_t IdOrList(const char* name, bool in, const CQZFilter& f, std::string* pList, ULONG* pID,
                       bool (*take)(std::string* pList, const char* szValue));

}  // namespace qzquery
