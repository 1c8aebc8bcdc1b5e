// Running what an SQL activity's statement parser found: procedure calls
// with bound parameters and their outputs written back, select results
// written into variables (arrays included), and a failure's code and text
// stored in the activity's error variables. Every write ends in the central
// variable update with the old data compared.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/sql_role.h"
#include "server/engine/data/sql_stmt.h"

namespace {

using namespace qzeng::data;

// Room of a text or date output.
constexpr ULONG kSqlOutText = 6000;
// Room of a number output or input-output (a decimal text).
constexpr ULONG kSqlOutNumber = 400;

bool In(std::uint32_t t, std::initializer_list<std::uint32_t> types) {
  for (std::uint32_t x : types) {
    if (x == t) return true;
  }
  return false;
}

// A decimal number text as written (sign, digits, one point); anything else
// is read as the signed integer it begins with, so that the database never
// sees text where it expects a number.
std::string NumberText(const char* value) {
  const char* p = value;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false, point = false, ok = true;
  for (; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      ok = false;
      break;
    }
  }
  // "-12.50" passes unchanged. "12abc" falls through and becomes "12", "1.2.3" becomes "1", and a
  // text with no leading number, such as "abc" or "", becomes "0".
  if (ok && digits) return value;
  return std::to_string(std::strtoll(value, nullptr, 10));
}

// Logs the failure under the process ID and hands the same code back, so that a caller can log and
// return in one statement.
std::uint32_t Fail(ULONG procID, std::uint32_t rc, const char* what) {
  xERREX(__FILE__, __LINE__, procID, "%s: %d = %s\n", what, static_cast<int>(rc), QZErrorName(rc));
  return rc;
}

// Checks a value against the variable's type and sets the current row's
// Value. value null is a database null. bProcedure: the call path, where
// 'Y' takes text as 'F' and 'X' do.
std::uint32_t CheckAndSet(ULONG procID, CEData* view, char bType, std::uint32_t srcType, const char* value,
                          bool bProcedure) {
  // A null is treated as empty text from here on, so an 'S' variable is stored empty. Only the 'A'
  // and 'P' case still looks at the pointer itself.
  const std::string text = value != nullptr ? value : "";
  const bool textSource = In(srcType, {qgChar, qgVarChar});
  // Writes to whatever row the view stands on, so the caller must have placed it with FindVar, or
  // just added the row, before calling.
  auto set = [&](const std::string& v) { return PutText(view, "Value", v, 1); };
  switch (bType) {
    case 'S':
      if (In(srcType, {qgSmallInt, qgInteger, qgDate, qgChar, qgNumeric, qgVarChar})) return set(text);
      break;
    case 'N':
      if (In(srcType, {qgSmallInt, qgInteger, qgNumeric})) return set(text);
      if (textSource) {
        // A value from a text source must begin with a digit, so a null or empty text is refused
        // here. A null from a numeric source took the line above and is stored as empty text.
        if (text.empty() || text[0] < '0' || text[0] > '9') return Fail(procID, QZ_ERROR_FAILED_RLVNTDATA_UPDATE, "number value");
        return set(text);
      }
      break;
    case 'D':
      if (In(srcType, {qgDate, qgChar, qgVarChar})) return set(text);
      break;
    case 'Y':
      if (!bProcedure) return Fail(procID, QZ_ERROR_INVALID_RLVNTDATA_TYPE, "variable type");
      [[fallthrough]];
    case 'F':
    case 'X':
      if (textSource) return set(text);
      break;
    case 'A':
    case 'P':
      // A null clears the variable. It has to be handled before the shape checks below, which
      // would refuse an empty text.
      if (value == nullptr && In(srcType, {qgInteger, qgChar, qgVarChar})) return set("");
      if (textSource) {
        // Ten characters must stand before the point: "0000001001.0000000007" passes because index
        // 10 is the point, "1001.7" is too short. The size test comes first so that index 10 is
        // never read past the end.
        if (bType == 'A' && (text.size() < 11 || text[10] != '.')) {
          xERREX(__FILE__, __LINE__, procID,
                 "Incorrect application values.  The value has to be in form of ServerID.AppID.\n");
          return QZ_INVALID_VALUE;
        }
        // "[U]000123" passes: index 0 is '[' and index 2 is ']'. "000123" has no bracket and is
        // refused, and the size test keeps index 2 inside the text.
        if (bType == 'P' && (text.size() < 3 || text[0] != '[' || text[2] != ']')) {
          xERREX(__FILE__, __LINE__, procID, "Incorrect participant values.  The value has to be in form of [type]ID.\n");
          return QZ_INVALID_VALUE;
        }
        return set(text);
      }
      break;
    default:
      return Fail(procID, QZ_ERROR_INVALID_RLVNTDATA_TYPE, "variable type");
  }
  // Reached by the breaks above: the variable's type is known, but the source type is not one it
  // accepts.
  return Fail(procID, QZ_ERROR_FAILED_RLVNTDATA_UPDATE, "source type");
}

// On success the view is left standing on the variable's row, and the callers rely on that when
// they read ValueType or set Value next. The scope is part of the key, so a name is only matched
// within its own scope. A null name is searched as empty text.
std::uint32_t FindVar(ULONG procID, CEData* view, const char* name, char bScope) {
  const char scope[2] = {bScope, '\0'};
  const std::uint32_t rc = view->SearchRecord("RlvntDataName", name != nullptr ? name : "", "Scope", scope, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, procID, "Variable(%s : Not found.)\n", name != nullptr ? name : "");
  return rc;
}

// The item letter of an array letter (the letter before it), or 0 for a
// scalar.
char ItemLetter(char bArrayType) { return IsArrayValueType(bArrayType) ? static_cast<char>(bArrayType - 1) : 0; }

}  // namespace

// Leaves szMsg untouched when the code has no text, so the caller should fill it beforehand. The
// buffer needs 59 bytes: the longest text, the one for code 0, has 58 characters and just fits
// with its terminator.
std::uint32_t CQZEng::wGetDBErrMessage(std::uint32_t errCode, char* szMsg) {
  const char* text = SqlDBErrText(errCode);
  if (text[0] != '\0') std::snprintf(szMsg, 59, "%s", text);
  return 0;
}

// Works in three steps: build one parameter for each entry of lpVars, execute the procedure, then
// pass the same list to wInvokeUpdatePrcessVariable to store the outputs. Entry i and parameter i
// belong together throughout, so no entry may be skipped or reordered. A null pEng means the
// engine's own connection.
std::uint32_t CQZEng::wExecuteTokenizedInvokeStmt(ULONG ulProcID, const char* szProcName, VY_SQLVAR* lpVars,
                                                  ULONG ulCnt, CQZEng* pEng) {
  QZENG_TRACE(ulProcID, "wExecuteTokenizedInvokeStmt() START\n");
  if (ulCnt == 0 || lpVars == nullptr) {
    xERREX(__FILE__, __LINE__, ulProcID, "Rlvntdata varaibles list is empty.\n");
    return QZ_ERROR_EMPTY_VARIABLE_LIST;
  }
  if (ulCnt > kSqlMaxParams) return Fail(ulProcID, QZ_INVALID_VALUE, "more than 50 procedure parameters");
  CEData* view = nullptr;
  std::uint32_t rc = wGetRlvntDataRSWithScope(ulProcID, &view);
  if (rc != 0) return Fail(ulProcID, rc, "wGetRlvntDataRSWithScope");
  CDCommand cmd;
  cmd.PutRefActiveConnection(pEng != nullptr ? pEng : this);
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.PutCommandText(szProcName);
  for (ULONG i = 0; i < ulCnt; ++i) {
    const VY_SQLVAR& v = lpVars[i];
    char name[32];
    // The index keeps the names apart: an input at 0 is i_value0, an output or input-output at 1
    // is o_value1.
    std::snprintf(name, sizeof name, "%s%lu", v.bInOutType == 'I' ? "i_value" : "o_value", static_cast<unsigned long>(i));
    std::unique_ptr<CDParameter> p;
    // A missing number is sent as a character parameter with no value. Sending the word "null"
    // through number() instead would turn it into 0, because NumberText finds no digits in it.
    auto nullText = [&] { p = std::make_unique<CDParameter>(name, qgChar, qgParamInput, 0, nullptr); };
    auto number = [&](QgParameterDirectionEnum dir, const char* value, ULONG room) {
      p = std::make_unique<CDParameter>(name, qgNumeric, dir, 0, nullptr);
      if (value != nullptr) p->PutValue(NumberText(value).c_str());
      // Only ever enlarges the parameter. Inputs pass room 0 and keep the size their value gave
      // them; outputs need space for a result longer than the value sent in.
      if (room > p->GetSize()) p->PutSize(room);
    };
    auto text = [&](QgDataTypeEnum type, QgParameterDirectionEnum dir, const char* value, ULONG size) {
      p = std::make_unique<CDParameter>(name, type, dir, size, value);
    };
    if (v.bScope == 'V') {
      // A constant has no variable behind it that could receive a result.
      if (v.bInOutType != 'I') return Fail(ulProcID, QZ_ERROR_INVALID_VARIABLE_SCOPE, "constant as output");
      const char* value = v.pszValue;
      if (v.bValueType == 'N') {
        // The unquoted word null in the statement arrives here as an 'N' constant and is sent as a
        // database null, in any letter case. A quoted constant does not carry the letter 'N', so
        // it goes as text.
        if (value == nullptr || value[0] == '\0' || strcasecmp(value, "null") == 0) {
          nullText();
        } else {
          number(qgParamInput, value, 0);
        }
      } else {
        text(qgChar, qgParamInput, value, value != nullptr ? static_cast<ULONG>(std::strlen(value)) : 0);
      }
    } else if (v.bScope == 'I' || v.bScope == 'D' || v.bScope == 'G') {
      if (v.bInOutType == 'I') {
        // For an input the parser has already put the variable's current value into pszValue, so
        // the view need not be searched. Entries of this kind have no name.
        const char* value = v.pszValue;
        if (v.bValueType == 'N') {
          if (value == nullptr || value[0] == '\0') {
            nullText();
          } else {
            number(qgParamInput, value, 0);
          }
        } else {
          text(qgChar, qgParamInput, value, value != nullptr ? static_cast<ULONG>(std::strlen(value)) : 0);
        }
      } else if (v.bInOutType == 'O' || v.bInOutType == 'B') {
        // The entry's own bValueType only tells how the reference was written in the statement.
        // What the procedure may return depends on the variable's declared ValueType, so the
        // variable is looked up before the parameter is built.
        if ((rc = FindVar(ulProcID, view, v.pszName, v.bScope)) != 0) return rc;
        const std::string type = TextOf(view, "ValueType");
        const char t = type.empty() ? 0 : type[0];
        const bool out = v.bInOutType == 'O';
        const QgParameterDirectionEnum dir = out ? qgParamOutput : qgParamInputOutput;
        // An output sends nothing in. An input-output always sends a value, with a null replaced
        // by empty text.
        const char* input = out ? nullptr : (v.pszValue != nullptr ? v.pszValue : "");
        // The test for 0 is needed because strchr also finds the terminating null of its string,
        // so a variable with an empty type would otherwise pass as text.
        if (t != 0 && std::strchr("APSFXY", t) != nullptr) {
          text(qgChar, dir, input, kSqlOutText);
        } else if (t == 'D') {
          text(qgDate, dir, input, kSqlOutText);
        } else if (t == 'N') {
          // Numbers travel as decimal text: signs, decimals and values
          // beyond 32 bits come back as the procedure gave them.
          number(dir, input != nullptr && input[0] != '\0' ? input : nullptr, kSqlOutNumber);
        } else {
          return Fail(ulProcID, out ? QZ_ERROR_FAILED_RLVNTDATA_UPDATE : QZ_ERROR_INVALID_RLVNTDATA_TYPE,
                      "procedure parameter type");
        }
      } else {
        return Fail(ulProcID, QZ_ERROR_INVALID_VARIABLE_TYPE, "parameter direction");
      }
    } else {
      return Fail(ulProcID, QZ_ERROR_INVALID_VARIABLE_SCOPE, "parameter kind");
    }
    // Each branch above has either set p or returned, so exactly one parameter is appended per
    // entry. The release hands the pointer over to the command's collection.
    cmd.Parameters->Append(p.release());
  }
  ULONG affected = 0;
  {
    // On the engine's own connection the call runs under the SQL-activity
    // role; the outputs are written back below as the login.
    SqlActivityRole role(this, ulProcID);
    const bool own = pEng == nullptr || pEng == this;
    // With another engine's connection the role is not taken, and the destructor then does
    // nothing. If the role is refused on the own connection, the procedure must not run.
    if (own && (rc = role.Take()) != 0) return rc;
    rc = cmd.Execute(&affected, nullptr);
  }
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "CDCommand::Execute(%s) = %d\n", szProcName != nullptr ? szProcName : "",
           static_cast<int>(rc));
    return rc;
  }
  rc = wInvokeUpdatePrcessVariable(ulProcID, view, cmd.Parameters, lpVars, ulCnt);
  QZENG_TRACE(ulProcID, "wExecuteTokenizedInvokeStmt() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Goes through the executed parameters a second time and copies each output into the variable of
// the same index. All values are first set in the view and then stored by one wRlvntDataManage
// call, so a value refused halfway leaves nothing of this call stored.
std::uint32_t CQZEng::wInvokeUpdatePrcessVariable(ULONG ulProcID, CEData* lpcEDataRlvntData, CDParameters* lpParams,
                                                  VY_SQLVAR* lpVars, ULONG ulCnt) {
  std::uint32_t rc = 0;
  bool any = false;
  for (ULONG i = 0; i < ulCnt; ++i) {
    CDParameter* p = lpParams->GetItemByIndex(i);
    if (p == nullptr) continue;
    if (p->GetDirection() != qgParamOutput && p->GetDirection() != qgParamInputOutput) continue;
    // The view was moved while the parameters were built, so each variable has to be found again
    // before its row is written.
    if ((rc = FindVar(ulProcID, lpcEDataRlvntData, lpVars[i].pszName, lpVars[i].bScope)) != 0) return rc;
    const std::string type = TextOf(lpcEDataRlvntData, "ValueType");
    rc = CheckAndSet(ulProcID, lpcEDataRlvntData, type.empty() ? 0 : type[0], p->GetType(), p->GetValue(), true);
    if (rc != 0) {
      DropRlvntDataCaches();  // no half-set values stay cached
      return rc;
    }
    any = true;
  }
  // A procedure with inputs only has changed no variable, so the central update is skipped.
  if (!any) return 0;
  rc = wRlvntDataManage(ulProcID, 1, lpcEDataRlvntData, nullptr, nullptr, nullptr, 0, nullptr);
  if (rc != 0) return Fail(ulProcID, rc, "wRlvntDataManage");
  return 0;
}

// Pairs into variable i with result column i. A scalar takes the first row's value and an array
// takes one row per item. The result may have more columns than variables, but not fewer.
std::uint32_t CQZEng::wUpdateVariableValues(ULONG ulProcID, CDRecordSet* lpRS, VY_SQLVAR* lpVars, ULONG ulCnt) {
  QZENG_TRACE(ulProcID, "wUpdateVariableValues() START\n");
  CEData* view = nullptr;
  std::uint32_t rc = wGetRlvntDataRSWithScope(ulProcID, &view);
  if (rc != 0) return Fail(ulProcID, rc, "wGetRlvntDataRSWithScope");
  if (RowCount(view) == 0) return Fail(ulProcID, QZ_ERROR_NOT_FOUND_RLVNTDATA, "no variables");
  if (lpRS == nullptr || lpRS->GetFields() == nullptr) return Fail(ulProcID, QZ_INVALID_VALUE, "no result");
  // An entry never reads a column the result does not have.
  if (ulCnt > lpRS->GetFields()->GetItemCount()) {
    return Fail(ulProcID, QZ_ERROR_INCORRECT_NUMBER_OF_VARIABLE, "more into variables than columns");
  }
  // Without a row each scalar is passed on as a null and each array is left as it is.
  const bool hasRow = lpRS->GetRecordCount() > 0;
  if (hasRow) lpRS->MoveFirst();
  for (ULONG i = 0; i < ulCnt; ++i) {
    const char scope[2] = {lpVars[i].bScope, '\0'};
    if ((rc = FindVar(ulProcID, view, lpVars[i].pszName, lpVars[i].bScope)) != 0) return rc;
    const std::string type = TextOf(view, "ValueType");
    const char t = type.empty() ? 0 : type[0];
    // Nonzero means the variable is an array, and the letter is the type its items are checked
    // against.
    if (const char item = ItemLetter(t)) {
      rc = wExecuteArrayRlvntData(ulProcID, item, view, lpRS, scope, i);
    } else {
      CDField* field = lpRS->GetFields()->GetItemByIndex(i);
      const char* value = hasRow && field != nullptr ? field->GetValue() : nullptr;
      rc = CheckAndSet(ulProcID, view, t, field != nullptr ? field->GetType() : 0, value, false);
    }
    if (rc != 0) {
      DropRlvntDataCaches();
      return rc;
    }
    // An array has walked down the result. Without going back, the next scalar would take its
    // value from a later row than the first.
    if (hasRow) lpRS->MoveFirst();
  }
  rc = wRlvntDataManage(ulProcID, 1, view, nullptr, nullptr, nullptr, 0, nullptr);
  if (rc != 0) return Fail(ulProcID, rc, "wRlvntDataManage");
  QZENG_TRACE(ulProcID, "wUpdateVariableValues() = 0 END\n");
  return 0;
}

// Must be entered with the view on the array's own row, whose Value holds the size in parentheses.
// With "(3)" and five result rows, items 1 to 3 are written and two rows ignored; with two rows,
// items 1 and 2 are written and item 3 keeps what it had. Only the view is changed: the caller
// stores it, or drops the caches on failure.
std::uint32_t CQZEng::wExecuteArrayRlvntData(ULONG ulProcID, char bItemType, CEData* lpcEDataRlvntData,
                                             CDRecordSet* lpRS, const char* szScope, ULONG ulColumn) {
  CEData* view = lpcEDataRlvntData;
  const std::string value = TextOf(view, "Value");
  // Only one dimension is handled: "(3,4)" is refused by its comma.
  if (value.find(',') != std::string::npos) return Fail(ulProcID, QZ_ERROR_MULTI_DIM_ARR_USED, "array value");
  // Name and sequence number must be read now, because the scan and the searches below move the
  // view off the array's row.
  const std::string name = TextOf(view, "RlvntDataName");
  const unsigned long arraySeq = ULongOf(view, "RlvntDataSeq");
  const std::size_t open = value.find('(');
  const std::size_t close = open == std::string::npos ? std::string::npos : value.find(')', open + 1);
  if (close == std::string::npos) return Fail(ulProcID, QZ_ERROR_INVALID_RLVNTDATA_TYPE, "array size");
  // A size that is not a number reads as 0, and then no item is written.
  const unsigned long size = std::strtoul(value.substr(open + 1, close - open - 1).c_str(), nullptr, 10);
  unsigned long maxSeq = arraySeq;
  const unsigned long rows = RowCount(view);
  // Finds the highest sequence number among all rows of the view, so that new items get numbers
  // not yet used there. If the highest is 12, the first two new items get 13 and 14.
  for (unsigned long r = 0; r < rows && MoveTo(view, r); ++r) maxSeq = std::max(maxSeq, ULongOf(view, "RlvntDataSeq"));
  const unsigned long resultRows = lpRS->GetRecordCount();
  CDField* field = lpRS->GetFields()->GetItemByIndex(ulColumn);
  std::uint32_t rc = 0;
  if (resultRows > 0) lpRS->MoveFirst();
  for (unsigned long j = 0; j < size && j < resultRows; ++j) {
    const char* cell = field != nullptr ? field->GetValue() : nullptr;
    // Items count from 1 while rows count from 0: for an array named Total, row 0 goes to
    // "#Total.1".
    const std::string itemName = "#" + name + "." + std::to_string(j + 1);
    if (view->SearchRecord("RlvntDataName", itemName.c_str(), "Scope", szScope, nullptr) != 0) {
      const char letter[2] = {bItemType, '\0'};
      // The item does not exist yet, so a row is added and its key columns filled. Each put runs
      // only if the one before succeeded, and the first failing code is the one returned.
      rc = view->GetDRecordSet()->AddNew();
      if (rc == 0) rc = PutText(view, "SvrID", GetSvrID(), 1);
      if (rc == 0) rc = PutText(view, "ProcID", std::to_string(ulProcID), 1);
      if (rc == 0) rc = PutText(view, "RlvntDataSeq", std::to_string(++maxSeq), 1);
      if (rc == 0) rc = PutText(view, "RlvntDataName", itemName, 1);
      if (rc == 0) rc = PutText(view, "ValueType", letter, 1);
      if (rc == 0) rc = PutText(view, "Scope", szScope, 1);
    }
    // A new item's value passes the same type check as an existing one's.
    if (rc == 0) rc = CheckAndSet(ulProcID, view, bItemType, field != nullptr ? field->GetType() : 0, cell, false);
    if (rc != 0) return rc;
    lpRS->MoveNext();
  }
  return 0;
}

// Stores the code and the text in the variables whose sequence numbers are given. Either number
// may be null or empty, which means that value is not wanted. The search goes by RlvntDataSeq
// alone, not by name and scope as elsewhere.
std::uint32_t CQZEng::wUpdateErrRlvntData(ULONG ulProcID, const char* szCodeSeq, const char* szMsgSeq,
                                          std::uint32_t errCode, const char* szMsg) {
  const std::string code = std::to_string(errCode);
  CEData* view = nullptr;
  std::uint32_t rc = wGetRlvntDataRSWithScope(ulProcID, &view);
  if (rc != 0) return Fail(ulProcID, rc, "wGetRlvntDataRSWithScope");
  if (RowCount(view) == 0) return Fail(ulProcID, QZ_ERROR_NOT_FOUND_RLVNTDATA, "no variables");
  bool any = false;
  auto store = [&](const char* seq, const char* types, const std::string& value) -> std::uint32_t {
    if (seq == nullptr || seq[0] == '\0') return 0;
    std::uint32_t r = view->SearchRecord("RlvntDataSeq", seq, nullptr);
    if (r != 0) return Fail(ulProcID, r, "error variable");
    const std::string type = TextOf(view, "ValueType");
    // The accepted types differ: the code may go into an 'N' or an 'S' variable, the message only
    // into an 'S'. An empty type is tested first, since strchr would match its null character.
    if (type.empty() || std::strchr(types, type[0]) == nullptr) {
      return Fail(ulProcID, QZ_ERROR_NOT_FOUND_RLVNTDATA, "error variable type");
    }
    if ((r = PutText(view, "Value", value, 1)) != 0) return r;
    any = true;
    return 0;
  };
  if ((rc = store(szCodeSeq, "NS", code)) != 0) return rc;
  // By now the code may already be set in the view, so a failure must drop the cached rows, or
  // later readers would see a code that was never stored.
  if ((rc = store(szMsgSeq, "S", szMsg != nullptr ? szMsg : "")) != 0) {
    DropRlvntDataCaches();
    return rc;
  }
  // With neither variable configured there is nothing to store, and that counts as success.
  if (!any) return 0;
  rc = wRlvntDataManage(ulProcID, 1, view, nullptr, nullptr, nullptr, 0, nullptr);
  if (rc != 0) return Fail(ulProcID, rc, "wRlvntDataManage");
  return 0;
}
