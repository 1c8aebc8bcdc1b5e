// The engine's side of the SQL-activity statement parser: input values of
// a call come from the instance through reserved-word substitution.
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/sql_stmt.h"

namespace {

// Wraps wSubstituteReservedWord as the callback the parser uses to turn a reference such as
// "$$Variable(x)" into its value. The engine is held by plain pointer, so the callback must not
// outlive it. On failure *value is left alone; on success a null result becomes empty text.
qzeng::data::SqlSubstituteFn Substituter(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq) {
  return [eng, ulProcID, ulActSeq](const std::string& ref, std::string* value) {
    // The call takes a writable, null-terminated buffer, so the reference is copied rather than
    // passed from the const string.
    std::vector<char> text(ref.begin(), ref.end());
    text.push_back('\0');
    char* result = nullptr;
    const std::uint32_t rc = eng->wSubstituteReservedWord(ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                                          text.data(), &result, 0, 0);
    if (rc == 0) value->assign(result != nullptr ? result : "");
    // The result buffer belongs to the caller and is released on failure as well as on success.
    VyFree(result);
    return rc;
  };
}

}  // namespace

std::uint32_t CQZEng::GetToken(const char* szPos, char* szToken, const char** lppNext, char* lpbValueType) {
  return qzeng::data::SqlGetToken(szPos, szToken, lppNext, lpbValueType);
}

// Fills an output entry: it carries a name and no value, so pszValue stays null from the memset. A
// null name is stored as empty text.
std::uint32_t CQZEng::wGetIntoVariables(const char* szName, char bKind, VY_SQLVAR* lpVar, char bValueType) {
  std::memset(lpVar, 0, sizeof *lpVar);
  lpVar->bScope = bKind;
  lpVar->bInOutType = 'O';
  lpVar->bValueType = bValueType;
  const std::size_t n = szName != nullptr ? std::strlen(szName) : 0;
  lpVar->pszName = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (lpVar->pszName != nullptr) {
    if (n > 0) std::memcpy(lpVar->pszName, szName, n);
    lpVar->pszName[n] = '\0';
  }
  return 0;
}

std::uint32_t CQZEng::wGetInvokeVariables(ULONG ulProcID, ULONG ulActSeq, const char* szName, char bKind,
                                          char bInOut, VY_SQLVAR* lpVar, char bValueType) {
  return qzeng::data::SqlInvokeEntry(Substituter(this, ulProcID, ulActSeq), szName, bKind, bInOut, lpVar, bValueType);
}

// Counterpart of wParseSqlStmt: frees the strings of each entry and then the array. The count must
// be the one returned with the list.
void CQZEng::FreevySQLVariable(VY_SQLVAR* lpVars, ULONG ulCnt) {
  if (lpVars == nullptr) return;
  for (ULONG i = 0; i < ulCnt; ++i) {
    VyFree(lpVars[i].pszValue);
    VyFree(lpVars[i].pszName);
  }
  VyFree(lpVars);
}

// The three last outputs are set only on success. An empty variable list comes back as null with
// count 0, which wExecuteTokenizedInvokeStmt refuses.
std::uint32_t CQZEng::wParseSqlStmt(ULONG ulProcID, ULONG ulActSeq, const char* szStmt, std::string* lpNewStmt,
                                    std::string* lpProcName, ULONG* lpulKind, VY_SQLVAR** lppVars,
                                    ULONG* lpulVarCnt) {
  std::vector<VY_SQLVAR> vars;
  ULONG kind = 0;
  std::uint32_t rc =
      qzeng::data::SqlParse(szStmt, Substituter(this, ulProcID, ulActSeq), lpNewStmt, lpProcName, &kind, &vars);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "wParseSqlStmt() = %d = %s\n", static_cast<int>(rc), QZErrorName(rc));
    return rc;
  }
  VY_SQLVAR* list = nullptr;
  if (!vars.empty()) {
    list = static_cast<VY_SQLVAR*>(VyMalloc(static_cast<ULONG>(sizeof(VY_SQLVAR) * vars.size())));
    if (list == nullptr) {
      // The entries hold plain pointers that the vector would not free when it goes out of scope.
      qzeng::data::SqlFreeVars(&vars);
      return QZ_INSUFFICIENT_MEMORY;
    }
    // Copies the entries with their pointers, so the strings now belong to the array and the
    // vector must not be passed to SqlFreeVars any more.
    std::memcpy(static_cast<void*>(list), vars.data(), sizeof(VY_SQLVAR) * vars.size());
  }
  *lpulKind = kind;
  *lppVars = list;
  *lpulVarCnt = static_cast<ULONG>(vars.size());
  return 0;
}
