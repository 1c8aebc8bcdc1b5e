// Statements of SQL activities: the tokenizer of the statement language
// process authors write, the parser that finds the statement's kind, the
// text to run, the procedure of a call and the variable references, and
// the cutting of an activity's SQL text into statements at delimiter lines.
// Free of the engine object so that the rules can be tested alone; the
// CQZEng members wrap them with the engine's reserved-word substitution.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/engine/core/engine_types.h"

namespace qzeng::data {

// Longest token kept; longer ones are cut (the buffer holds one more byte).
inline constexpr std::size_t kSqlTokenMax = 256;
// Longest variable name of the variable model.
inline constexpr std::size_t kSqlVarNameMax = 100;
// Most parameters of one procedure call.
inline constexpr std::size_t kSqlMaxParams = 50;
// Statement kinds.
inline constexpr ULONG kSqlPlain = 0;
inline constexpr ULONG kSqlSelectInto = 1;
inline constexpr ULONG kSqlInvoke = 2;
inline constexpr ULONG kSqlCommit = 3;
inline constexpr ULONG kSqlRollback = 4;
// The mark that ends a statement after cutting (vertical tab).
inline constexpr char kSqlStmtMark = '\v';

// Reads the next token from szPos into szToken (257 bytes), sets *lppNext
// after it. *lpbValueType: in, the previous token's letter ('S' reads in
// quote context); out, this token's letter ('S', 'N' or 0). 0, 9600 at the
// end of the text, 1346 for a comma in quote context.
std::uint32_t SqlGetToken(const char* szPos, char* szToken, const char** lppNext, char* lpbValueType);

// Gives the value of a reference text ("$$Variable(x)" or a reserved word)
// with quote escaping off; 0 or the substitution's code.
using SqlSubstituteFn = std::function<std::uint32_t(const std::string& ref, std::string* value)>;

// Builds one parameter entry (see CQZEng::wGetInvokeVariables); on failure
// the entry holds nothing allocated.
std::uint32_t SqlInvokeEntry(const SqlSubstituteFn& substitute, const char* szName, char bKind, char bInOut,
                             VY_SQLVAR* lpVar, char bValueType);

// Parses one statement. Appends the text to run to *execText and a
// procedure's name to *procName; on success sets *kind and the entries.
// On failure the entries are freed and kind and vars are left alone.
std::uint32_t SqlParse(const char* szStmt, const SqlSubstituteFn& substitute, std::string* execText,
                       std::string* procName, ULONG* kind, std::vector<VY_SQLVAR>* vars);

// Frees the texts of the entries.
void SqlFreeVars(std::vector<VY_SQLVAR>* vars);

// Cuts an activity's SQL text (line breaks CR LF) into statements: 4337
// when the text holds no CR LF; else the statements in order (text after
// the last delimiter is not a statement).
std::uint32_t SqlCutStatements(const std::string& text, std::vector<std::string>* stmts);

// The fixed text of a database-layer failure code, or "" when the code has
// none (see CQZEng::wGetDBErrMessage).
const char* SqlDBErrText(std::uint32_t code);

}  // namespace qzeng::data
