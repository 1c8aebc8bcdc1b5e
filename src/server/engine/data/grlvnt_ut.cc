// Global variables: lookup, rights of a change request, history, the update
// (wGRlvntDataManage) with its row locks in ascending id order, operators,
// change rows built from variable rows and reference rows appended to
// variable sets.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/event_record.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/grlvnt_calc.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::data {

namespace {

// Removes blanks and tabs at both ends and nothing else; a text of blanks alone becomes empty,
// which both number parsers read as 0.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// A whole number: optional sign and digits, exact in 64 bits.
bool ParseWhole(const std::string& text, long long* out) {
  // Digits are checked by hand before strtoll, because strtoll would stop quietly at the first
  // foreign character and read "1e5" as 1.
  const std::string t = Trim(text);
  if (t.empty()) {
    *out = 0;
    return true;
  }
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // A lone sign has no digits and is refused, unlike an empty text.
  if (i == t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return false;
  }
  // strtoll reports a value out of range through errno and never clears it, so an older error
  // would make a good number fail. "99999999999999999999" sets it here and is refused.
  errno = 0;
  char* end = nullptr;
  *out = std::strtoll(t.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

// A decimal number (digits with one '.', optional sign); empty reads as 0.
bool ParseDecimal(const std::string& text, double* out) {
  // The accepted form is narrower than that of strtod, which would also take exponents,
  // hexadecimal numbers, "inf" and "nan". "5." and ".5" pass; a second dot does not.
  const std::string t = Trim(text);
  if (t.empty()) {
    *out = 0;
    return true;
  }
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  bool digit = false, dot = false;
  for (std::size_t k = i; k < t.size(); ++k) {
    if (t[k] == '.' && !dot) {
      dot = true;
    } else if (t[k] >= '0' && t[k] <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  // This refuses "." and "+." as well as a lone sign, none of which holds a digit.
  if (!digit) return false;
  *out = std::strtod(t.c_str(), nullptr);
  // A digit string too long for a double turns into infinity, which must not enter the arithmetic.
  return std::isfinite(*out);
}

}  // namespace

// Both operands are parsed and the outcome is checked before *result is set, so the caller's text
// survives every failure. wCalculateWithOperator relies on this to keep the operand.
std::uint32_t CalculateWithOperator(const std::string& stored, const std::string& operand, const char* szOperator,
                                    char bValueType, std::string* result) {
  // A null operator becomes the null character, which the branches for N, S and D refuse like any
  // other unknown operator. The type is looked at first, so a refused type gives
  // QZ_ERROR_TYPE_MISMATCH whatever the operator is.
  const char op = szOperator != nullptr ? szOperator[0] : '\0';
  switch (bValueType) {
    case 'N': {
      if (op != '+' && op != '-' && op != '*' && op != '/') return QZ_ERROR_NOT_VALID_CHAR;
      // One '.' in either text sends both through double: "10" minus "3.5" gives "6.500000".
      // Without a dot the whole-number path is taken, which keeps results exact where a double
      // would round, as with 9223372036854775807 times 1.
      if (stored.find('.') != std::string::npos || operand.find('.') != std::string::npos) {
        double a = 0, b = 0;
        if (!ParseDecimal(stored, &a) || !ParseDecimal(operand, &b)) return QZ_ERROR_NOT_VALID_CHAR;
        double r = 0;
        switch (op) {
          case '+': r = a + b; break;
          case '-': r = a - b; break;
          case '*': r = a * b; break;
          default:
            // The zero test covers "0.0" and an empty operand too, as both parse to 0.
            if (b == 0) return QZ_ERROR_NOT_VALID_CHAR;
            r = a / b;
            break;
        }
        // Two finite numbers can still give infinity, for instance when two very large ones are
        // multiplied, and "%f" would print that as a word.
        if (!std::isfinite(r)) return QZ_ERROR_NOT_VALID_CHAR;
        // The largest finite double has 309 digits before the point; with sign, point and six
        // decimals that is 317 characters, so 512 bytes hold every result.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%f", r);
        if (std::strlen(buf) >= QZ_RLVNTDATA_VALUE_SIZE) return QZ_ERROR_NOT_VALID_CHAR;
        *result = buf;
        return 0;
      }
      long long a = 0, b = 0, r = 0;
      if (!ParseWhole(stored, &a) || !ParseWhole(operand, &b)) return QZ_ERROR_NOT_VALID_CHAR;
      // The builtins compute in 64 bits and report an overflow instead of running into undefined
      // behaviour, which plain signed arithmetic would do.
      bool overflow = false;
      switch (op) {
        case '+': overflow = __builtin_add_overflow(a, b, &r); break;
        case '-': overflow = __builtin_sub_overflow(a, b, &r); break;
        case '*': overflow = __builtin_mul_overflow(a, b, &r); break;
        default:
          // Besides zero, one pair has no result in 64 bits: the smallest value divided by -1
          // would be 9223372036854775808, one more than the largest. It has to be caught before
          // the division, which would be undefined.
          if (b == 0 || (a == LLONG_MIN && b == -1)) return QZ_ERROR_NOT_VALID_CHAR;
          // Integer division cuts toward zero: 7 / 2 gives 3 and -7 / 2 gives -3.
          r = a / b;
          break;
      }
      // After an overflow r holds the wrapped number and must not be printed.
      if (overflow) return QZ_ERROR_NOT_VALID_CHAR;
      *result = std::to_string(r);
      return 0;
    }
    case 'S':
      if (op != '+') return QZ_ERROR_NOT_VALID_CHAR;
      // The size constant counts the terminator, so the text may have one character less. The
      // lengths are added before joining, so an oversized text is never built.
      if (stored.size() + operand.size() > QZ_RLVNTDATA_VALUE_SIZE - 1) return QZ_INVALID_VALUE;
      *result = stored + operand;
      return 0;
    case 'D': {
      if (op != '+' && op != '-') return QZ_ERROR_NOT_VALID_CHAR;
      double secs = 0;
      // The bound keeps the cast to a whole number below well inside 64 bits; a double outside
      // that range would make the cast undefined.
      if (!ParseDecimal(operand, &secs) || std::fabs(secs) > 1e12) return QZ_ERROR_NOT_VALID_CHAR;
      // Fractions are cut toward zero: "90.9" gives 90 seconds, and "-0.5" gives 0, which leaves
      // the date-time unchanged.
      const long long whole = static_cast<long long>(secs);
      char buf[32];
      // The time functions change the text in place, so they work on a copy. The stored value and
      // *result stay as they were if one of them fails.
      std::snprintf(buf, sizeof buf, "%s", stored.c_str());
      std::uint32_t rc = 0;
      if (whole != 0) {
        // The time functions get a positive count, so operator and sign are folded into one
        // direction. "+" with -60 becomes minus 60 seconds, and "-" with -60 becomes plus 60.
        const bool plus = (op == '+') == (whole > 0);
        const time_t t = static_cast<time_t>(whole > 0 ? whole : -whole);
        rc = plus ? suTimePlus(buf, t) : suTimeMinus(buf, t);
      }
      if (rc != 0) return rc;
      *result = buf;
      return 0;
    }
    default:
      return QZ_ERROR_TYPE_MISMATCH;
  }
}

}  // namespace qzeng::data

namespace {

using namespace qzeng::data;

// Stands in as acting member when a caller names none. For this member and for an empty one,
// IsSystem makes the change request skip its folder rights checks.
constexpr const char* kSystemMember = "0000000000";

std::string Decimal(ULONG v) { return std::to_string(v); }

// Gives an empty change request the table's columns (query 402256).
std::uint32_t EnsureRequestColumns(CQZEng* eng, CEData* req) {
  // A request that already has a record set is left as it is. The builders below call this once
  // per source row, and the rows they added earlier must stay.
  if (req->GetDRecordSet() != nullptr) return 0;
  return ReadRows(eng, req, qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, {eng->GetSvrID(), "0"});
}

// The array name of an item "#name.index" (text between '#' and the last
// '.'), or "" for a name that is not an item.
std::string ArrayOfItem(const std::string& name, bool bFirstDot) {
  // The shortest text that gets past this test has three characters. A missing dot, or one right
  // after the '#' as in "#.1", gives "" further down, because the array name would be absent or
  // empty.
  if (name.size() < 3 || name[0] != '#') return "";
  // The choice of dot matters for names that contain one: for "#a.b.1" the first dot gives "a" and
  // the last gives "a.b".
  const std::size_t dot = bFirstDot ? name.find('.', 1) : name.rfind('.');
  if (dot == std::string::npos || dot < 2) return "";
  // The length leaves out the leading '#': in "#list.3" the dot is at 5, so four characters from
  // position 1 give "list".
  return name.substr(1, dot - 1);
}

bool IsSystem(const std::string& member) { return member.empty() || member == kSystemMember; }

// The key columns of a new change-request row: server, name and type, and
// no cross-reference type.
std::uint32_t PutKeyColumns(CEData* req, const char* szSvrID, const std::string& name, const std::string& type,
                            int keyDirty) {
  // keyDirty is 1 for a new row, whose keys have to be written, and 0 for a changed or deleted
  // one, where they serve to find the variable and must not count as changes. The first failure
  // ends the chain and is returned.
  std::uint32_t rc = PutText(req, "SvrID", szSvrID, keyDirty);
  if (rc == 0) rc = PutText(req, "Name", name, keyDirty);
  if (rc == 0) rc = PutText(req, "ValueType", type, keyDirty);
  if (rc == 0) rc = PutText(req, "XRefType", "?", keyDirty);
  if (rc == 0) rc = PutText(req, "XTypeID", "", keyDirty);
  if (rc == 0) rc = PutText(req, "OrgXTypeID", "", keyDirty);
  return rc;
}

}  // namespace

// Finds the folder of an array by its name, so that new items can be placed beside it. *lpulFldrID
// is set on success alone.
std::uint32_t CQZEng::wGetGVFolderID(const char* szArrayName, ULONG* lpulFldrID) {
  const std::string name = szArrayName != nullptr ? szArrayName : "";
  std::uint32_t rc = CheckParamText(name);
  CEData rows(this, "GRlvntData");
  // The pattern is built with false and so fits the array's own name: "a_b" becomes "a!_b", and no
  // "#a_b." item is asked for.
  if (rc == 0) rc = ReadRows(this, &rows, qzq::QUERY_ENG_GET_GRLVNTDATA_ITEMS, {GetSvrID(), name, ItemPattern(name, false)});
  if (rc == 0) {
    if (RowCount(&rows) == 0 || !MoveTo(&rows, 0)) {
      rc = QZ_ERROR_INVALID_MSGID;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GV-ArrayHeader-Name => [%s]\n", name.c_str());
    } else {
      *lpulFldrID = ULongOf(&rows, "FldrID");
    }
  }
  return rc;
}

// Any row the query returns means the name is taken. The id goes along as a parameter for the
// variable being renamed; for a new variable the caller passes what its row holds, 0 when it has
// no id yet.
std::uint32_t CQZEng::wCheckDuplicateGlobalVariableName(ULONG ulGRlvntDataID, const char* szName) {
  const std::string name = szName != nullptr ? szName : "";
  CEData rows(this, "GRlvntData");
  std::uint32_t rc = CheckParamText(name);
  if (rc == 0) rc = ReadRows(this, &rows, qzq::QUERY_ENG_GRLVNTDATA_NAME_TAKEN, {GetSvrID(), name, Decimal(ulGRlvntDataID)});
  if (rc == 0 && RowCount(&rows) > 0) {
    rc = QZ_ERROR_DUPLICATED_GLOBALVARIABLE_NAME;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GRlvntData Name-[%s] already used, %d = %s\n", name.c_str(),
           static_cast<int>(rc), QZErrorName(rc));
  }
  return rc;
}

std::uint32_t CQZEng::wCheckGlobalVariableDependency(ULONG ulGRlvntDataID) {
  const std::string id = Decimal(ulGRlvntDataID);
  CEData rows(this, "GRlvntData");
  // The query takes the pair of server and id three times, and its parameters are positional, so
  // all three pairs have to be given in this order.
  std::uint32_t rc =
      ReadRows(this, &rows, qzq::QUERY_ENG_GRLVNTDATA_DEPENDENCY, {GetSvrID(), id, GetSvrID(), id, GetSvrID(), id});
  // The query may return several rows with a count each. They are summed, and any total above 0
  // blocks the change with QZ_ERROR_ALREADY_USED_GLOBALVARIABLE.
  unsigned long total = 0;
  for (ULONG row = 0; rc == 0 && row < RowCount(&rows) && MoveTo(&rows, row); ++row) total += ULongOf(&rows, "cnt");
  if (rc == 0 && total > 0) {
    rc = QZ_ERROR_ALREADY_USED_GLOBALVARIABLE;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GRlvntData-[%lu] already used, %d = %s\n", ulGRlvntDataID,
           static_cast<int>(rc), QZErrorName(rc));
  }
  return rc;
}

// Tests the changed and deleted rows of a request in two stages: first whether others still depend
// on the variable, then whether the member has the needed right on its folder. The first failure
// ends the walk and is returned. It reads the request without changing its values, so
// wGRlvntDataManage can run it before any operator is applied.
std::uint32_t CQZEng::wCheckCanBeModified(ULONG, CEData* req, const char* szMemberID) {
  const std::string member = szMemberID != nullptr ? szMemberID : "";
  std::uint32_t rc = 0;
  // Pairs of folder and right that already passed. Fifty changed items of one array lie in one
  // folder and so cost one rights check, not fifty.
  std::vector<std::pair<ULONG, ULONG>> passed;  // folder, bits
  const ULONG rows = RowCount(req);
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(req, row); ++row) {
    const QgEditModeEnum status = RowStatus(req);
    // Added rows are tested by wGRlvntDataManage itself, against the right to create.
    if (status != qgEditUpdate && status != qgEditDelete) continue;
    const ULONG id = ULongOf(req, "GRlvntDataID");
    const std::string name = TextOf(req, "Name");
    // A new name must be free, and the old one must not be in use elsewhere, as references to it
    // would break. A new type or a deletion touches existing references as well but takes no new
    // name, so there the dependency check is enough.
    if (IsFieldDirty(req, "Name")) {
      rc = wCheckGlobalVariableDependency(id);
      if (rc == 0) rc = wCheckDuplicateGlobalVariableName(id, name.c_str());
    } else if (IsFieldDirty(req, "ValueType") || status == qgEditDelete) {
      rc = wCheckGlobalVariableDependency(id);
    }
    // When rc is set, the continue leads to the loop condition, which ends the walk. The system
    // member leaves here, after the dependency and name checks, which hold for it too.
    if (rc != 0 || IsSystem(member)) continue;
    ULONG bits = 0;
    if (status == qgEditDelete) {
      bits = AUTHID_ITEM_DELETE;
    } else if (IsFieldDirty(req, "Value")) {
      bits = AUTHID_ITEM_COMPLETE;
    }
    if (bits == 0) continue;
    // The right is checked on the folder the variable is stored in, never on
    // a folder the request names.
    ULONG folder = HasField(req, "FldrID") ? ULongOf(req, "FldrID") : 0;
    CEData stored(this, "GRlvntData");
    // The id is the surer key, so the name is used when there is none. The pattern without item
    // part keeps the items of an array out of the answer.
    if (id != 0) {
      rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_GRLVNTDATA_ONE, {GetSvrID(), Decimal(id)});
    } else if (!name.empty()) {
      rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_GRLVNTDATA_ITEMS, {GetSvrID(), name, ItemPattern(name, false)});
    }
    if (rc != 0) break;
    if (RowCount(&stored) > 0 && MoveTo(&stored, 0)) folder = ULongOf(&stored, "FldrID");
    MoveTo(req, row);
    if (std::find(passed.begin(), passed.end(), std::make_pair(folder, bits)) != passed.end()) continue;
    rc = CheckUserAuth(this, GetSvrID(), member.c_str(), folder, bits, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CheckUserAuth() = %d, UserID: [%s], FolderID: [%lu], Auth[%lu]\n",
             static_cast<int>(rc), member.c_str(), folder, bits);
    } else {
      passed.emplace_back(folder, bits);
    }
  }
  return rc;
}

// Reads a scalar variable, or one item of an array, into the caller's buffers. The variable's own
// row decides the way: a scalar gives its Value directly, an array is searched for "#name.index",
// and a missing item falls back to the array's default. szDataFile may be null when no file is
// wanted.
std::uint32_t CQZEng::wGetGRlvntDataValue(const char* szName, const char* szIndex, char* lpbValueType, char* szValue,
                                          char* szDataFile) {
  QZENG_TRACE(GetLogProcID(), "wGetGRlvntDataValue() START\n");
  const std::string name = szName != nullptr ? szName : "";
  const std::string index = szIndex != nullptr ? szIndex : "";
  CEData rows(this, "GRlvntData");
  std::uint32_t rc = CheckParamText(name);
  // One read brings the variable and all its items: for "list" the name itself and everything that
  // fits "#list.%". The item search further down then needs no second query.
  if (rc == 0) rc = ReadRows(this, &rows, qzq::QUERY_ENG_GET_GRLVNTDATA_ITEMS, {GetSvrID(), name, ItemPattern(name)});
  // Having rows is not enough, since they could be items alone. The search also puts the cursor on
  // the variable's own row, from which the next block reads.
  if (rc == 0 && (RowCount(&rows) == 0 || rows.SearchRecord("Name", name.c_str(), nullptr) != 0)) {
    rc = QZ_ERROR_NOT_FOUND_RLVNTDATA;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "szGRlvntDataName = %s\n", name.c_str());
  }
  std::string type, value;
  ULONG fileID = 0;
  char storedType = '\0';
  if (rc == 0) {
    type = TextOf(&rows, "ValueType");
    value = TextOf(&rows, "Value");
    fileID = ULongOf(&rows, "GRlvntDataID");
    // The right is tested on the folder of the variable's own row before an item is looked up, so
    // an item is covered by the right on its array.
    rc = CheckUserAuth(this, GetSvrID(), GetUsrID(), ULongOf(&rows, "FldrID"), AUTHID_ITEM_RECREATE, 0);
    // One code of the rights check is reported under a different name to callers; the others pass
    // through unchanged.
    if (rc == 2513) rc = QZ_UNAUTHORIZED_ACCESS;
  }
  if (rc == 0) {
    const char t = type.empty() ? '\0' : type[0];
    storedType = t;
    if (IsScalarValueType(t)) {
      *lpbValueType = t;
    } else if (IsArrayValueType(t)) {
      const std::string item = "#" + name + "." + index;
      // A hit moves the cursor to the item, so type, value and id now come from its row. Its id
      // also replaces the array's for the data file, as an item has a file of its own.
      if (rows.SearchRecord("Name", item.c_str(), nullptr) == 0) {
        const std::string itemType = TextOf(&rows, "ValueType");
        *lpbValueType = itemType.empty() ? '\0' : itemType[0];
        storedType = *lpbValueType;
        value = TextOf(&rows, "Value");
        fileID = ULongOf(&rows, "GRlvntDataID");
      } else if (t == 'G') {
        // For this type a missing item has no default to fall back on and is an error.
        rc = QZ_ERROR_TYPE_MISMATCH;
      } else {
        // For a missing item the array's own Value is the source of the default. The buffer has
        // the length of that Value plus the terminator.
        std::vector<char> dflt(value.size() + 1, '\0');
        rc = uGetDefaultValueOfArray(value.c_str(), dflt.data());
        if (rc == 0) {
          // An empty default gives way to the standard one of the type. The item's type letter is
          // the one just before the array's, hence the t - 1 in the next statement.
          value = dflt[0] != '\0' ? std::string(dflt.data()) : std::string(DefaultOfMissingItem(t));
          *lpbValueType = static_cast<char>(t - 1);
          storedType = '\0';  // a default has no file
        }
      }
    } else {
      rc = QZ_ERROR_TYPE_MISMATCH;
    }
  }
  // The caller's buffer must hold QZ_RLVNTDATA_VALUE_SIZE bytes; nothing is written to it on
  // failure.
  if (rc == 0) std::snprintf(szValue, QZ_RLVNTDATA_VALUE_SIZE, "%s", value.c_str());
  if (rc == 0 && szDataFile != nullptr && HasDataFile(storedType)) {
    char path[257] = "";
    wGetGRlvntDataFilePath(fileID, path);
    struct stat st;
    // A variable of a file type may have no file yet. That is no error: rc stays 0 and szDataFile
    // keeps what the caller put there.
    if (stat(path, &st) == 0) {
      // The caller receives a copy under a fresh temporary name and can use or remove it without
      // touching the stored file.
      rc = GetTempFileName(szDataFile, 0);
      if (rc == 0) rc = uCopyFile(path, szDataFile);
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetGRlvntDataValue() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Prepares a request for wGRlvntDataManage in one walk: new rows without a folder get that of
// their array, new and changed rows are counted, and the stored rows of changed ones are gathered
// in lpcEDataStored. The two counts decide which later steps run, and adds also tells how many ids
// to reserve.
std::uint32_t CQZEng::wSelectGRlvntRS(const char*, CEData* req, CEData* lpcEDataStored, ULONG* lpulAddCnt,
                                      ULONG* lpulModCnt) {
  std::uint32_t rc = 0;
  ULONG adds = 0, mods = 0;
  // Changed rows are read by id where they carry one and by name otherwise, so the two kinds are
  // kept in separate lists.
  std::vector<ULONG> ids;
  std::vector<std::string> names;
  // Remembers the last array looked up. "#list.1", "#list.2" and "#list.3" in a row need one call
  // of wGetGVFolderID instead of three.
  std::string lastArray;
  ULONG lastFolder = 0;
  const bool hasFolder = HasField(req, "FldrID");
  const ULONG rows = RowCount(req);
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(req, row); ++row) {
    const QgEditModeEnum status = RowStatus(req);
    const ULONG id = ULongOf(req, "GRlvntDataID");
    const std::string name = TextOf(req, "Name");
    std::string folder = hasFolder ? TextOf(req, "FldrID") : "";
    if (folder == "0") folder.clear();  // an unset number column reads as 0
    rc = CheckParamText(name);
    if (rc != 0) break;
    if (status == qgEditAdd) {
      if (folder.empty()) {
        // Only an item can inherit a folder: "#list.2" takes that of "list". Any other new
        // variable must name its folder, or the request ends with QZ_INVALID_VALUE.
        const std::string array = ArrayOfItem(name, true);
        if (array.empty()) {
          rc = QZ_INVALID_VALUE;
          xERREX(__FILE__, __LINE__, GetLogProcID(), "FolderID IS NULL, %d = %s\n", static_cast<int>(rc),
                 QZErrorName(rc));
          break;
        }
        if (array != lastArray) {
          rc = wGetGVFolderID(array.c_str(), &lastFolder);
          if (rc != 0) break;
          lastArray = array;
        }
        MoveTo(req, row);
        rc = PutText(req, "FldrID", Decimal(lastFolder), 1);
        if (rc != 0) break;
      }
      ++adds;
    } else if (status == qgEditUpdate || status == qgEditDelete) {
      // A renamed row already carries the new name, which no stored row has yet. Without an id
      // there would be nothing left to find the variable by.
      if (IsFieldDirty(req, "Name") && id == 0) {
        rc = QZ_INVALID_VALUE;
        xERREX(__FILE__, __LINE__, GetLogProcID(), "GlobalVariableID IS NULL, %d = %s\n", static_cast<int>(rc),
               QZErrorName(rc));
        break;
      }
      // With neither id nor name the row points to no variable at all.
      if (id == 0 && name.empty()) {
        rc = QZ_INVALID_VALUE;
        xERREX(__FILE__, __LINE__, GetLogProcID(), "GlobalVariableID and Name are NULL, %d = %s\n",
               static_cast<int>(rc), QZErrorName(rc));
        break;
      }
      if (id != 0) {
        ids.push_back(id);
      } else {
        names.push_back(name);
      }
      ++mods;
    }
  }
  // The stored rows, one bound statement per id or name: no value ever
  // becomes SQL text.
  for (std::size_t i = 0; rc == 0 && i < ids.size() + names.size(); ++i) {
    // The index runs through the ids first and then the names. With two ids and one name, i = 2
    // takes names[0].
    const std::string text = i < ids.size()
                                 ? JoinParams({GetSvrID(), Decimal(ids[i])})
                                 : JoinParams({GetSvrID(), names[i - ids.size()], ItemPattern(names[i - ids.size()], false)});
    CDRecordSet* part = nullptr;
    rc = wDBExecute(i < ids.size() ? qzq::QUERY_ENG_GET_GRLVNTDATA_ONE : qzq::QUERY_ENG_GET_GRLVNTDATA_HISTORY,
                    text.c_str(), nullptr, &part);
    // A failed call may still have left a record set behind, so it is freed here before the loop
    // ends.
    if (rc != 0) {
      delete part;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
    } else if (lpcEDataStored->GetDRecordSet() == nullptr) {
      // The first part becomes the stored set and belongs to it from then on. Later parts are
      // appended to it and freed, as their rows have been taken over.
      lpcEDataStored->SetDRecordSet(part);
    } else {
      *lpcEDataStored->GetDRecordSet() += *part;
      delete part;
    }
  }
  if (rc == 0) {
    // Either count may be left out by passing null. Both stay untouched when the walk or a read
    // fails.
    if (lpulAddCnt != nullptr) *lpulAddCnt = adds;
    if (lpulModCnt != nullptr) *lpulModCnt = mods;
  }
  return rc;
}

// Writes the history of a variable and its items to an XML file and returns the path in szFile,
// which must hold 257 bytes.
std::uint32_t CQZEng::wGetGRlvntDataHistory(const char* szName, const char*, char* szFile) {
  const std::string name = szName != nullptr ? szName : "";
  // Cleared first, so an empty path tells the caller that no file was made, whether by failure or
  // because there is no history. In the second case the return code is 0.
  szFile[0] = '\0';
  CEData rows(this, "GRlvntData");
  std::uint32_t rc = CheckParamText(name);
  if (rc == 0) rc = ReadRows(this, &rows, qzq::QUERY_ENG_GET_GRLVNTDATA_HISTORY, {GetSvrID(), name, ItemPattern(name)});
  if (rc != 0 || RowCount(&rows) == 0) return rc;
  MoveTo(&rows, 0);
  // The folder of the first row stands for the whole set. The test comes before SaveXML, so a
  // refused user leaves no file behind.
  rc = CheckUserAuth(this, GetSvrID(), GetUsrID(), ULongOf(&rows, "FldrID"), AUTHID_ITEM_VIEW, 0);
  if (rc == 0) {
    char path[257] = "";
    rc = rows.GetDRecordSet()->SaveXML("QZGRelData", path, 0);
    if (rc == 0) std::snprintf(szFile, 257, "%s", path);
  }
  return rc;
}

// With an instance id the locks go to the global variables this instance refers to, otherwise to
// the ids in the request. wGRlvntDataManage calls it before reading any stored value, so an
// operator works on a value that no other locking writer can change in between.
std::uint32_t CQZEng::wLockGRlvntData(ULONG ulProcID, CEData* req) {
  std::vector<VY_SORT_GRLVNT> list;
  std::uint32_t rc = 0;
  if (ulProcID != 0) {
    CEData refs(this, "RlvntData");
    rc = ReadRows(this, &refs, qzq::QUERY_ENG_GET_PROC_GREFS, {GetSvrID(), Decimal(ulProcID)});
    for (ULONG row = 0; rc == 0 && row < RowCount(&refs) && MoveTo(&refs, row); ++row) {
      VY_SORT_GRLVNT e{};
      e.ulPos = row;
      e.ulGRlvntDataID = static_cast<std::uint32_t>(ULongOf(&refs, "GRlvntDataID"));
      list.push_back(e);
    }
  } else {
    for (ULONG row = 0; row < RowCount(req) && MoveTo(req, row); ++row) {
      VY_SORT_GRLVNT e{};
      e.ulPos = row;
      e.ulGRlvntDataID = static_cast<std::uint32_t>(ULongOf(req, "GRlvntDataID"));
      list.push_back(e);
    }
  }
  // Every writer takes its locks in ascending id order: no two wait for
  // each other in a circle.
  std::sort(list.begin(), list.end(),
            [](const VY_SORT_GRLVNT& a, const VY_SORT_GRLVNT& b) { return a.ulGRlvntDataID < b.ulGRlvntDataID; });
  // One statement per id, in the sorted order: request rows with the ids 30, 10 and 20 are locked
  // as 10, 20, 30. One statement for the whole list would leave the order to the database.
  for (std::size_t i = 0; rc == 0 && i < list.size(); ++i) {
    const std::string param = JoinParams({GetSvrID(), Decimal(list[i].ulGRlvntDataID)});
    rc = wDBExecute(qzq::QUERY_ENG_LOCK_GRLVNTDATA, param.c_str(), nullptr, nullptr);
  }
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wLockGRlvntData() = %d\n", static_cast<int>(rc));
  return rc;
}

// szValue goes both ways: it brings the operand and takes the result, so it must have
// QZ_RLVNTDATA_VALUE_SIZE bytes. The caller chooses the search column, by id or by name, which
// lets one method serve both kinds of rows.
std::uint32_t CQZEng::wCalculateWithOperator(CEData* stored, const char* szSearchCol, const char* szValueCol,
                                             const char* szName, const char* szOperator, char bValueType,
                                             char* szValue) {
  // The search also puts the cursor of stored on the row found, from which the value is read
  // below. An empty set is tested first.
  if (RowCount(stored) == 0 || stored->SearchRecord(szSearchCol, szName, nullptr) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "SearchRecord(%s) = %d\n", szName, QZ_ERROR_RECORD_NOT_FOUND);
    return QZ_ERROR_RECORD_NOT_FOUND;
  }
  // The result is built apart from szValue, because szValue is still the operand while the
  // calculation runs and keeps it when the calculation fails.
  std::string result;
  const std::uint32_t rc =
      CalculateWithOperator(TextOf(stored, szValueCol), szValue, szOperator, bValueType, &result);
  if (rc == QZ_ERROR_NOT_VALID_CHAR) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Operator = [%s]\n", szOperator);
  } else if (rc == QZ_ERROR_TYPE_MISMATCH) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "RlvntData-Type = [%c]\n", bValueType);
  } else if (rc == 0) {
    std::snprintf(szValue, QZ_RLVNTDATA_VALUE_SIZE, "%s", result.c_str());
  }
  return rc;
}

// Clears the changed marks an update must never carry.
static void ResetGVUpdateValue(CEData* req) {
  // The values stay in the row and only their marks go. Server, creator data and folder thus keep
  // their stored content in an update; a change of folder has its own way through
  // wMoveGRlvntDataToOtherFolder.
  for (const char* f : {"SvrID", "CreationDTime", "Creator", "CreatorName", "CreatorDeptName", "FldrID"}) {
    Unmark(req, f);
  }
}

// Writes a set of new, changed and deleted global variables. The steps depend on their order:
// locks come before reads, the matching of step 3 settles what is new before step 5 counts,
// operators are applied before the audit rows and the table see the value, and files follow last.
// rc carries the first failure through, and the later steps are skipped once it is set.
std::uint32_t CQZEng::wGRlvntDataManage(ULONG ulProcDefID, ULONG ulProcID, CEData* req, ULONG ulWFileNameCnt,
                                        VY_WFILENAME* lpWFileName, const char* szMemberID) {
  QZENG_TRACE(GetLogProcID(), "wGRlvntDataManage() START\n");
  const ULONG rows = RowCount(req);
  bool any = false;
  // A request without any edited row ends here with 0, before a lock is taken or an id reserved.
  for (ULONG row = 0; row < rows && MoveTo(req, row); ++row) any = any || RowStatus(req) != qgEditNone;
  if (!any) return 0;
  // 2. Locks.
  std::uint32_t rc = wLockGRlvntData(ulProcID, req);
  // 3. The references of the definition or instance.
  CEData refs(this, "GRlvntData");
  // With a definition or an instance, a variable is matched through the references of that owner;
  // with neither, by name among all global variables. The column that holds the name differs
  // between the two owners, hence refName.
  bool withRefs = false;
  const char* refName = "RlvntDataName";
  if (rc == 0 && ulProcDefID != 0) {
    rc = ReadRows(this, &refs, qzq::QUERY_ENG_GET_PROCDEF_GREFS, {GetSvrID(), Decimal(ulProcDefID)});
    withRefs = true;
    refName = "RlvntDataDefName";
  } else if (rc == 0 && ulProcID != 0) {
    rc = ReadRows(this, &refs, qzq::QUERY_ENG_GET_PROC_GREFS, {GetSvrID(), Decimal(ulProcID)});
    withRefs = true;
  }
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(req, row); ++row) {
    const QgEditModeEnum status = RowStatus(req);
    if (status != qgEditAdd && status != qgEditUpdate) continue;
    // A changed row names its variable by id: the name and the type it
    // leaves out are the stored variable's (not marked changed), so the
    // change is not taken for a new variable.
    if (status == qgEditUpdate && ULongOf(req, "GRlvntDataID") != 0 &&
        (TextOf(req, "Name").empty() || TextOf(req, "ValueType").empty())) {
      CEData one(this, "GRlvntData");
      rc = ReadRows(this, &one, qzq::QUERY_ENG_GET_GRLVNTDATA_ONE, {GetSvrID(), TextOf(req, "GRlvntDataID")});
      if (rc != 0) break;
      MoveTo(req, row);
      if (RowCount(&one) > 0 && MoveTo(&one, 0)) {
        for (const char* field : {"Name", "ValueType"}) {
          // The mark 0 fills the gap for the code below without making the field part of the
          // update. A name or type the request did send is kept.
          if (rc == 0 && TextOf(req, field).empty()) rc = PutText(req, field, TextOf(&one, field), 0);
        }
      }
      if (rc != 0) break;
    }
    const std::string name = TextOf(req, "Name");
    // Name and value are tested here because the name goes into parameter strings right after
    // this. One refused text ends the whole request, not just its row.
    rc = CheckParamText(name);
    if (rc == 0) rc = CheckParamText(TextOf(req, "Value"));
    if (rc != 0) break;
    bool found = false;
    ULONG refID = 0, refFolder = 0;
    if (withRefs) {
      // A reference whose global variable does not exist counts as none.
      if (RowCount(&refs) > 0 && refs.SearchRecord(refName, name.c_str(), nullptr) == 0) {
        refID = ULongOf(&refs, "GRlvntDataID");
        refFolder = ULongOf(&refs, "FldrID");
        found = refID != 0;
      }
    } else {
      // Without an owner a plain count tells whether the name exists. It gives no id, so refID
      // stays 0 and the rows below keep the id they came with.
      CEData count(this, "GRlvntData");
      rc = ReadRows(this, &count, qzq::QUERY_ENG_COUNT_GRLVNTDATA_NAME, {GetSvrID(), name});
      if (rc != 0) break;
      found = RowCount(&count) > 0 && MoveTo(&count, 0) && ULongOf(&count, "cnt") > 0;
    }
    MoveTo(req, row);
    CDRecordSet* rs = req->GetDRecordSet();
    if (!found && status == qgEditUpdate) {
      // A change of something that does not exist, such as the first value for an item "#list.4",
      // becomes a new row. The id is reset to 0 so that step 6 gives it a fresh one.
      rs->SetCurrentStatus(qgEditAddAll);
      rc = PutText(req, "GRlvntDataID", "0", 1);
    } else if (found && status == qgEditAdd) {
      // An added row whose name the owner already refers to becomes an update of that variable.
      // Without an owner it stays an addition, and the name check of step 6 decides about it.
      if (withRefs) {
        rc = PutText(req, "GRlvntDataID", Decimal(refID), 1);
        if (rc == 0 && HasField(req, "FldrID")) rc = PutText(req, "FldrID", Decimal(refFolder), 1);
        rs->SetCurrentStatus(qgEditUpdate);
      }
      Unmark(req, "Name");
      Unmark(req, "ValueType");
    } else if (found && withRefs) {
      // The reference decides the id: whatever the request carried is replaced by the id the owner
      // is linked to. The folder is filled in unmarked, so it does not count as a change.
      rc = PutKey(req, "GRlvntDataID", Decimal(refID));
      if (rc == 0 && HasField(req, "FldrID")) rc = PutText(req, "FldrID", Decimal(refFolder), 0);
    }
  }
  // 4. The acting member.
  VY_WPRTCP actor;
  std::memset(&actor, 0, sizeof actor);
  actor.bType = 'U';
  // An absent or empty member id becomes the system member, so a name is always present for the
  // lookup and for the creator and modifier columns.
  std::snprintf(actor.szMemberID, sizeof actor.szMemberID, "%s",
                szMemberID != nullptr && szMemberID[0] != '\0' ? szMemberID : kSystemMember);
  const std::string member = actor.szMemberID;
  if (rc == 0) {
    // Fills in the member's name and department, which steps 6 and 7 copy into the rows.
    rc = wGetPrtcpInfo(&actor);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetPrtcpInfo() = %d\n", static_cast<int>(rc));
  }
  // 5. The stored rows.
  CEData stored(this, "GRlvntData");
  ULONG adds = 0, mods = 0;
  // This must follow step 3, which may have turned additions into updates and the reverse; counted
  // earlier, adds and mods would not fit the rows.
  if (rc == 0) rc = wSelectGRlvntRS(member.c_str(), req, &stored, &adds, &mods);
  // A row named without an id is written under the stored variable's id.
  for (ULONG row = 0; rc == 0 && mods > 0 && row < rows && MoveTo(req, row); ++row) {
    const QgEditModeEnum status = RowStatus(req);
    if ((status != qgEditUpdate && status != qgEditDelete) || ULongOf(req, "GRlvntDataID") != 0) continue;
    const std::string name = TextOf(req, "Name");
    // The search runs on the stored set, so the request's cursor has to be put back before the id
    // is written. From here on the row is identified by id like the others.
    if (RowCount(&stored) > 0 && stored.SearchRecord("Name", name.c_str(), nullptr) == 0) {
      const std::string id = TextOf(&stored, "GRlvntDataID");
      MoveTo(req, row);
      rc = PutKey(req, "GRlvntDataID", id);
    }
  }
  // 6. New variables.
  if (rc == 0 && adds > 0) {
    ULONG next = 0;
    // All ids are reserved with one call, and next is the first of them. With three new rows and a
    // start of 501, the loop gives out 501, 502 and 503.
    rc = wGetNewIDByOtherConn(&next, "GRlvntDataID", adds, 0);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewIDByOtherConn() = %d\n", static_cast<int>(rc));
    for (ULONG row = 0; rc == 0 && row < rows && MoveTo(req, row); ++row) {
      if (RowStatus(req) != qgEditAdd) continue;
      if (!IsSystem(member)) {
        // For an item without a folder of its own this is already the folder of its array, put
        // there by wSelectGRlvntRS.
        const ULONG folder = ULongOf(req, "FldrID");
        rc = CheckUserAuth(this, GetSvrID(), member.c_str(), folder, AUTHID_ITEM_CREATE, 0);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "CheckUserAuth() = %d, UserID: [%s], FolderID: [%lu], Auth[%lu]\n",
                 static_cast<int>(rc), member.c_str(), folder, AUTHID_ITEM_CREATE);
          break;
        }
      }
      const std::string name = TextOf(req, "Name");
      // The name check comes before the new id is put into the row, so it sees the id the row came
      // with.
      rc = wCheckDuplicateGlobalVariableName(ULongOf(req, "GRlvntDataID"), name.c_str());
      if (rc != 0) break;
      MoveTo(req, row);
      // A new row is this server's whatever the request carried.
      rc = PutText(req, "SvrID", GetSvrID(), 1);
      if (rc == 0) rc = PutText(req, "GRlvntDataID", Decimal(next++), 1);
      // The creator columns are set here and marked, overwriting what the request may have held in
      // them, so a client cannot choose them for a new variable.
      if (rc == 0) rc = PutText(req, "CreationDTime", GetSvrTime(), 1);
      if (rc == 0) rc = PutText(req, "Creator", member, 1);
      if (rc == 0) rc = PutText(req, "CreatorName", actor.szName, 1);
      if (rc == 0) rc = PutText(req, "CreatorDeptName", actor.szDeptName, 1);
    }
  }
  // 7. Changed and deleted variables.
  if (rc == 0 && mods > 0) {
    // Runs over the request before the loop below alters it, because it decides by the changed
    // marks of Name, ValueType and Value as they were sent.
    rc = wCheckCanBeModified(ulProcID, req, member.c_str());
    for (ULONG row = 0; rc == 0 && row < rows && MoveTo(req, row); ++row) {
      const QgEditModeEnum status = RowStatus(req);
      if (status == qgEditUpdate) {
        // Sized for the largest value, since wCalculateWithOperator replaces the operand in it
        // with the result.
        std::vector<char> value(QZ_RLVNTDATA_VALUE_SIZE, '\0');
        std::snprintf(value.data(), value.size(), "%s", TextOf(req, "Value").c_str());
        std::string op;
        // The operator counts when its field is marked as changed; a value merely present in the
        // column is ignored.
        if (IsFieldDirty(req, "Operator")) op = TextOf(req, "Operator");
        ResetGVUpdateValue(req);
        // Without an operator, or with "=", the sent value is stored as it is. With "+" and a sent
        // "5", a stored "10" becomes "15".
        if (!op.empty() && op[0] != '=') {
          const std::string name = TextOf(req, "Name");
          std::string type = TextOf(req, "ValueType");
          if (type.empty() && RowCount(&stored) > 0 && stored.SearchRecord("Name", name.c_str(), nullptr) == 0) {
            type = TextOf(&stored, "ValueType");
          }
          const ULONG id = ULongOf(req, "GRlvntDataID");
          // The stored row is found by its id when the row carries one.
          if (id != 0 && RowCount(&stored) > 0 &&
              stored.SearchRecord("GRlvntDataID", Decimal(id).c_str(), nullptr) == 0) {
            type = type.empty() ? TextOf(&stored, "ValueType") : type;
            // The id is preferred because a renamed row carries its new name, under which the
            // stored set has no entry. The name search in the other branch serves rows that have
            // no match by id.
            rc = wCalculateWithOperator(&stored, "GRlvntDataID", "Value", Decimal(id).c_str(), op.c_str(),
                                        type.empty() ? '\0' : type[0], value.data());
          } else {
            rc = wCalculateWithOperator(&stored, "Name", "Value", name.c_str(), op.c_str(),
                                        type.empty() ? '\0' : type[0], value.data());
          }
          MoveTo(req, row);
          // The result takes the place of the operand in the row, so the audit row of step 8 and
          // the table both receive the calculated value.
          if (rc == 0) rc = PutText(req, "Value", value.data(), 1);
        }
        if (rc == 0) rc = PutText(req, "ModifyDTime", GetSvrTime(), 1);
        if (rc == 0) rc = PutText(req, "Modifier", member, 1);
        if (rc == 0) rc = PutText(req, "ModifierName", actor.szName, 1);
      } else if (status == qgEditDelete) {
        const std::string type = TextOf(req, "ValueType");
        if (!type.empty() && IsArrayValueType(type[0])) {
          const std::string param = JoinParams({GetSvrID(), ItemPattern(TextOf(req, "Name"))});
          // The items have no rows in the request, so deleting "list" removes everything that fits
          // "#list.%" with its own statement. The array's row itself goes with DBSync in step 10.
          rc = wDBExecute(qzq::QUERY_ENG_DELETE_GRLVNTDATA_ITEMS, param.c_str(), nullptr, nullptr);
          if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
        }
      }
    }
  }
  // 8. Data-file entries, request-only fields, audit rows.
  std::vector<VY_WAPPDATA> entries;
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(req, row); ++row) {
    const QgEditModeEnum status = RowStatus(req);
    if (status != qgEditAdd && status != qgEditUpdate) continue;
    const std::string type = TextOf(req, "ValueType");
    const std::string name = TextOf(req, "Name");
    // An entry is made when the type can have a file and the request says that one comes with it.
    // The name is kept as the key by which step 11 finds the row again.
    if (!type.empty() && HasDataFile(type[0]) && TextOf(req, "ExistDataFile") == "T") {
      VY_WAPPDATA e;
      std::memset(&e, 0, sizeof e);
      std::snprintf(e.szRlvntDataName, sizeof e.szRlvntDataName, "%s", name.c_str());
      std::snprintf(e.szToDataName, sizeof e.szToDataName, "%s", name.c_str());
      entries.push_back(e);
    }
    // Both fields speak to this method and not to the table. They are reset after their last use,
    // and with mark 0, so they are not taken for changes.
    if (HasField(req, "ExistDataFile")) PutText(req, "ExistDataFile", "F", 0);
    if (HasField(req, "Operator")) PutText(req, "Operator", "F", 0);
    // New and changed variables get one audit row each, with the value after any operator. Deleted
    // ones were left out at the top of the loop.
    rc = suAddGRlvntDataEvent(this, GetSvrID(), ULongOf(req, "GRlvntDataID"), type.empty() ? ' ' : type[0], ulProcID,
                              GetSvrTime(), member.c_str(), name.c_str(), TextOf(req, "Dscpt").c_str(),
                              TextOf(req, "DispValue").c_str(), TextOf(req, "Value").c_str());
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "suAddGRlvntDataEvent() = %d\n", static_cast<int>(rc));
  }
  // 9. One file per entry.
  if (rc == 0 && entries.size() != ulWFileNameCnt) {
    rc = QZ_ERROR_NO_DATA;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GRlvntData application type & data file count mismatch = %lu : %lu\n",
           ulWFileNameCnt, static_cast<unsigned long>(entries.size()));
  }
  for (std::size_t i = 0; rc == 0 && i < entries.size(); ++i) {
    // The first file belongs to the first row that announced one, so callers must list the files
    // in row order. With no entries the list is not touched and may be null.
    std::snprintf(entries[i].szFileName, sizeof entries[i].szFileName, "%s", lpWFileName[i].szFileName);
  }
  // 10. The table.
  if (rc == 0) {
    // All rows are written in one go, after rights, names, calculations and file counts have
    // passed.
    rc = req->DBSync(1);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataGRlvnt->DBSync() = %d\n", static_cast<int>(rc));
  }
  // 11. The data files under the variables' ids; a rollback undoes them.
  for (std::size_t i = 0; rc == 0 && i < entries.size(); ++i) {
    // The search puts the cursor on the row of this name, and its id gives the path. For a new
    // variable that id exists since step 6, which is why files are not placed earlier.
    if (req->SearchRecord("Name", entries[i].szRlvntDataName, nullptr) != 0) continue;
    char path[257] = "";
    wGetGRlvntDataFilePath(ULongOf(req, "GRlvntDataID"), path);
    // The directory for the id has to be there before the copy.
    MakeDirByType(eGRlvntData_AppDataFile, GetSvrID(), ULongOf(req, "GRlvntDataID"));
    rc = CopyFileAndBackup(entries[i].szFileName, path);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CopyFileAndBackup() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wGRlvntDataManage() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Turns one variable row of an instance into a change row for wGRlvntDataManage. When the row is
// an item, headers may also receive a row for its array, so that a change of "#list.3" shows on
// "list" as well.
std::uint32_t CQZEng::wCreateGRlvntDataFromRlvntData(const char* szSvrID, const char* szMemberID, CEData* src,
                                                     CEData* req, CEData* headers) {
  std::uint32_t rc = EnsureRequestColumns(this, req);
  if (rc == 0) rc = EnsureRequestColumns(this, headers);
  if (rc != 0) return rc;
  const std::string name = TextOf(src, "RlvntDataName");
  const std::string type = TextOf(src, "ValueType");
  std::string fileFlag = TextOf(src, "ExistDataFile");
  if (fileFlag.empty()) fileFlag = "F";
  const std::string op = HasField(src, "Operator") ? TextOf(src, "Operator") : "";
  const QgEditModeEnum status = RowStatus(src);
  // A field with its value and its changed mark, carried over together so that the global row
  // changes what the instance row changed and nothing more.
  struct Marked {
    const char* field;
    std::string value;
    int dirty;
  };
  const Marked values[] = {{"Value", TextOf(src, "Value"), IsFieldDirty(src, "Value") ? 1 : 0},
                           {"DispValue", TextOf(src, "DispValue"), IsFieldDirty(src, "DispValue") ? 1 : 0},
                           {"Dscpt", TextOf(src, "Dscpt"), IsFieldDirty(src, "Dscpt") ? 1 : 0}};
  const std::string array = ArrayOfItem(name, false);
  // The array gets its row once: a second item of "list" finds it in headers and skips this block.
  if (!array.empty() && (RowCount(headers) == 0 || headers->SearchRecord("Name", array.c_str(), nullptr) != 0)) {
    CEData refs(this, "RlvntData");
    rc = ReadRows(this, &refs, qzq::QUERY_ENG_GET_PROC_GREFS, {GetSvrID(), TextOf(src, "ProcID")});
    // The array is taken up if the instance refers to it by name. The search leaves the cursor on
    // that reference, which supplies the id below.
    if (rc == 0 && RowCount(&refs) > 0 && refs.SearchRecord("RlvntDataName", array.c_str(), nullptr) == 0) {
      VY_WPRTCP actor;
      std::memset(&actor, 0, sizeof actor);
      std::snprintf(actor.szMemberID, sizeof actor.szMemberID, "%s",
                    szMemberID != nullptr && szMemberID[0] != '\0' ? szMemberID : kSystemMember);
      rc = wGetPrtcpInfo(&actor);
      CDRecordSet* hs = headers->GetDRecordSet();
      if (rc == 0) rc = hs->AddNew();
      // Name and id are unmarked and only identify the array. The marked fields are time and
      // modifier, so the update records who touched the array and leaves its value alone.
      if (rc == 0) rc = PutText(headers, "Name", array, 0);
      if (rc == 0) rc = PutText(headers, "GRlvntDataID", TextOf(&refs, "GRlvntDataID"), 0);
      if (rc == 0) rc = PutText(headers, "ModifyDTime", GetSvrTime(), 1);
      if (rc == 0) rc = PutText(headers, "Modifier", actor.szMemberID, 1);
      if (rc == 0) rc = PutText(headers, "ModifierName", actor.szName, 1);
      // AddNew starts the row as an addition, so the status has to be changed, or the array would
      // be created a second time.
      if (rc == 0) rc = hs->SetCurrentStatus(qgEditUpdate);
    }
    if (rc != 0) return rc;
  }
  CDRecordSet* rs = req->GetDRecordSet();
  rc = rs->AddNew();
  // Keys are marked for a new variable only. For other rows they identify the variable, and a
  // marked Name would be treated as a rename in wCheckCanBeModified.
  const int keyDirty = status == qgEditAdd ? 1 : 0;
  if (rc == 0) rc = PutKeyColumns(req, szSvrID, name, type, keyDirty);
  for (const Marked& m : values) {
    if (rc == 0) rc = PutText(req, m.field, m.value, m.dirty);
  }
  if (rc == 0 && !op.empty() && op != "=") rc = PutText(req, "Operator", op, 0);
  if (rc == 0) rc = PutText(req, "ExistDataFile", fileFlag, 0);
  // The row from AddNew already counts as added; any other status is copied from the source once
  // the fields are in place.
  if (rc == 0 && status != qgEditAdd) rc = rs->SetCurrentStatus(status);
  return rc;
}

// The same for a variable row of a definition, without operator, file flag or array row.
// UpdateArrayItems collects new items of global arrays with it.
std::uint32_t CQZEng::wCreateGRlvntDataFromRlvntDataDef(const char* szSvrID, CEData* src, CEData* req) {
  std::uint32_t rc = EnsureRequestColumns(this, req);
  if (rc != 0) return rc;
  // The status is taken from the source row at the time of the call, so a caller must change that
  // row's status after the call and not before.
  const QgEditModeEnum status = RowStatus(src);
  const int keyDirty = status == qgEditAdd ? 1 : 0;
  const std::string name = TextOf(src, "RlvntDataDefName");
  const std::string type = TextOf(src, "ValueType");
  const std::string value = TextOf(src, "Value"), disp = TextOf(src, "DispValue"), dscpt = TextOf(src, "Dscpt");
  // The marks travel with the values: a display text the definition did not change stays unmarked
  // in the request.
  const int dv = IsFieldDirty(src, "Value") ? 1 : 0, dd = IsFieldDirty(src, "DispValue") ? 1 : 0,
            ds = IsFieldDirty(src, "Dscpt") ? 1 : 0;
  CDRecordSet* rs = req->GetDRecordSet();
  rc = rs->AddNew();
  if (rc == 0) rc = PutKeyColumns(req, szSvrID, name, type, keyDirty);
  if (rc == 0) rc = PutText(req, "Value", value, dv);
  if (rc == 0) rc = PutText(req, "DispValue", disp, dd);
  if (rc == 0) rc = PutText(req, "Dscpt", dscpt, ds);
  if (rc == 0 && status != qgEditAdd) rc = rs->SetCurrentStatus(status);
  return rc;
}

namespace {


}  // namespace

std::uint32_t CQZEng::wAppendGRlvntDataToRlvntDataDef(const char* szProcDefID, ULONG* lpulMaxSeq, CEData* globals,
                                                      CEData* target) {
  // The flag true selects the definition form of the rows, and "Name" is the column of globals
  // that holds the variable's name. The rows are appended with scope G.
  return AppendVariableRows(GetSvrID(), szProcDefID, lpulMaxSeq, globals, target, true, 'G', "Name");
}

std::uint32_t CQZEng::wAppendGRlvntDataToRlvntData(const char* szProcID, ULONG* lpulMaxSeq, CEData* globals,
                                                   CEData* target) {
  // The counterpart for an instance: the same call with false, so both forms share one routine and
  // differ in the owner's id and this flag.
  return AppendVariableRows(GetSvrID(), szProcID, lpulMaxSeq, globals, target, false, 'G', "Name");
}

// Entry point for a request kept in a file. szRSFile goes both ways: it brings the path of the
// request and takes the path of the result, so it must hold 257 bytes.
std::uint32_t CQZEng::wModifyGRlvntData(ULONG ulProcID, char* szRSFile, ULONG ulWFileNameCnt,
                                        VY_WFILENAME* lpWFileName) {
  QZENG_TRACE(GetLogProcID(), "wModifyGRlvntData() START\n");
  CEData req(this, "GRlvntData");
  std::uint32_t rc = req.OpenRSFile(szRSFile);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "OpenRSFile() = %d\n", static_cast<int>(rc));
  // The definition id is 0, so variables are matched through the instance's references, or by name
  // when ulProcID is 0 too. The acting member is the signed-in user.
  if (rc == 0) rc = wGRlvntDataManage(0, ulProcID, &req, ulWFileNameCnt, lpWFileName, GetUsrID());
  if (rc == 0) {
    char out[257] = "";
    // The set is saved after the update, so the result file shows the ids given to new variables
    // and the values the operators produced.
    rc = req.GetDRecordSet()->SaveXML("QZGRelData", out, 0);
    if (rc == 0) {
      InsertDeleteFileName(1, out);
      // The path is replaced once the result file exists. On any failure szRSFile still names the
      // request.
      std::snprintf(szRSFile, 257, "%s", out);
    }
  }
  QZENG_TRACE(GetLogProcID(), "wModifyGRlvntData() = %d END\n", static_cast<int>(rc));
  return rc;
}
