// What one transition action does to its target: finding the target row,
// an operator on a column of a process or activity row or on a process
// variable, an attribute of an activity's information file, the
// activity's participants, and participant rows built from a participant
// value. Everything runs in the caller's transaction; a replaced file is
// backed up so that a rollback restores it.
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_result.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/trans_action_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;
using qzeng::Named;

// A number as text: up to 15 significant digits, no trailing zeros, so
// that decimals and sign are kept and nothing wraps at 32 bits.
std::string NumberText(double value) {
  char buf[64];
  // For example, 12.5 plus 0.25 gives "12.75". A negative zero would print as "-0", so it is
  // turned into a plain "0" before it can reach a column.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return std::strcmp(buf, "-0") == 0 ? "0" : buf;
}

// Reads the leading number and ignores what follows it; an empty text or one without a number
// counts as 0.
double NumberOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The leading signed integer of a text (0 without digits).
long long IntegerOf(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The form is a bracketed kind letter followed by at least one character of the member id:
// "[U]0000000001" passes, a bare "[U]" has size 3 and does not. Code that accepts a value here
// takes the id from index 3 onward.
bool IsPrtcpForm(const std::string& value) { return value.size() > 3 && value[0] == '[' && value[2] == ']'; }

// The participant kind an action's field name stands for.
char KindOfName(const std::string& name) {
  // The names are compared exactly, with case. Any other name falls to 'P', the kind that
  // wMakePrtcpRecordSetByValueFormat also puts into a new row.
  if (name == "To") return 'T';
  if (name == "Send") return 'S';
  if (name == "CC") return 'C';
  if (name == "RA") return 'R';
  return 'P';
}

// The operator letter and operand into the last row of a change set made
// from a variable row. The row is written as an update found by the key it
// is given later: while the values go in it counts as new, so that no
// earlier key is kept for the write.
std::uint32_t PutOperator(CEData* changes, const std::string& letter, const std::string& value) {
  // The set must already hold a row, because the position is counted back from the row count.
  changes->MoveToPos(Rows(changes) - 1);
  CDRecordSet* rs = changes->GetDRecordSet();
  const QgEditModeEnum status = rs->GetCurrentStatus();
  rs->SetCurrentStatus(qgEditAdd);
  std::uint32_t rc = qzeng::data::PutText(changes, "Operator", letter, 1);
  if (rc == 0) rc = qzeng::data::PutText(changes, "Value", value, 1);
  // The earlier status is put back even when a PutText failed, so the row does not stay marked as
  // new.
  rs->SetCurrentStatus(status);
  return rc;
}

}  // namespace

// Makes the target row the current row of lpcEData, which is where wSetFieldValueWithOperator and
// wModifyFileData1InTransAction then work. An action without a key name means the first row; with
// a key name, reserved words in the key value are replaced and the row is searched by the result.
std::uint32_t CQZEng::wSearchRecordAndResetPKValueForTransAction(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEData,
                                                                 VY_TR_ACTION* lpTransAction) {
  if (lpcEData == nullptr) return QZ_ERROR_INVALID_PARAM;
  if (lpTransAction->pszPKName == nullptr || lpTransAction->pszPKName[0] == '\0') {
    if (Rows(lpcEData) == 0 || lpcEData->MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
    return 0;
  }
  char* key = nullptr;
  std::uint32_t rc = wSubstituteReservedWord(ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                             lpTransAction->pszPKValue != nullptr ? lpTransAction->pszPKValue
                                                                                  : const_cast<char*>(""),
                                             &key, 0, 0);
  // The text is copied and the buffer freed before rc is tested, so the error return does not leak
  // it. A null result counts as an empty key.
  const std::string value = key != nullptr ? key : "";
  VyFree(key);
  if (rc != 0) return Logged(ulProcID, "wSubstituteReservedWord", rc);
  // An empty set is answered here as not found, without a search.
  rc = Rows(lpcEData) == 0 ? QZ_ERROR_RECORD_NOT_FOUND
                           : lpcEData->SearchRecord(lpTransAction->pszPKName, value.c_str(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "Cannot find !! [%s = %s]\n", lpTransAction->pszPKName, value.c_str());
    return rc;
  }
  // The substituted key replaces the action's own text once the row is found.
  // wSetPrtcpWithOperator parses the activity number from pszPKValue, so it needs the real number
  // there, not a reserved word.
  if (ReplaceText(&lpTransAction->pszPKValue, value) != 0) return Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
  return 0;
}

// Works on the current row in three stages: find the kind of the left-hand side, convert the
// right-hand value to that kind, then apply the operator. Variables of scope 'G' or 'D' leave
// early with an operator letter for their manager; other variables and plain columns are combined
// here and written with DBSync.
std::uint32_t CQZEng::wSetFieldValueWithOperator(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEData,
                                                 VY_FVALUE* lpFValue) {
  (void)ulActSeq;
  // A null value means there is nothing to set and counts as success. An empty string is a real
  // value and goes on.
  if (lpFValue->pszValue == nullptr) {
    QZENG_TRACE(ulProcID, "(NULL == lpFValue->pszValue)\n");
    return 0;
  }
  const std::string name = lpFValue->pszName != nullptr ? lpFValue->pszName : "";
  if (name == "PrtcpExpr") {
    QZENG_TRACE(ulProcID, "PrtcpExpr changes participants only\n");
    return 0;
  }
  const std::string table = lpcEData->GetTableName();
  // For a variable row the kind comes from the row's ValueType, since the column itself is the
  // same for variables of every kind. For other tables it comes from the column type.
  const bool variable = EqualNoCase(table, "RlvntData");
  const std::string rvalue = lpFValue->pszValue;
  const char rtype = lpFValue->szType[0];
  const std::string op = lpFValue->szOperator;

  CDField* field = lpcEData->GetDRecordSet() != nullptr && lpcEData->GetDRecordSet()->GetFields() != nullptr
                       ? lpcEData->GetDRecordSet()->GetFields()->GetItem(name.c_str())
                       : nullptr;
  if (field == nullptr) {
    xERREX(__FILE__, __LINE__, ulProcID, "No field [%s]\n", name.c_str());
    return Named(ulProcID, QZ_ERROR_INVALID_FIELD_NAME);
  }
  // The left-hand kind: 'N' number, 'S' text, 'D' date, 0 for a column
  // of another type (no conversion and no operator check).
  char kind = 0;
  // Rows that are not variables keep scope 'I', which sends them past the shared branch to the
  // local one.
  char scope = 'I';
  if (variable) {
    const char vtype = Ch(lpcEData, "ValueType");
    switch (vtype) {
      case 'N': kind = 'N'; break;
      case 'S':
      case 'P': kind = 'S'; break;
      case 'D': kind = 'D'; break;
      default:
        xERREX(__FILE__, __LINE__, ulProcID, "L-value = '%c', R-value = '%s'\n", vtype, rvalue.c_str());
        return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
    }
    scope = Ch(lpcEData, "Scope", 'I');
  } else if (ColumnValueType(field, &kind) != 0) {
    kind = 0;
  }

  // The right-hand value converted to the left-hand kind.
  std::string conv = rvalue;
  if (kind == 'D') {
    if (rtype == 'D') {
      // A date-time text has 19 characters, so anything behind that is cut off. With += or -= the
      // same type carries a number of seconds, such as "3600", which is shorter and passes
      // unchanged.
      conv = rvalue.substr(0, 19);
    } else if (rtype == 'S') {
      // A nonzero result means the text is not a date-time, and the assignment is refused before
      // the row is touched.
      if (suIsDTime(rvalue.c_str()) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "Invalid date type. value = [%s]\n", rvalue.c_str());
        return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
      }
    } else {
      xERREX(__FILE__, __LINE__, ulProcID, "L-value = Date, R-value = '%s'\n", lpFValue->szType);
      return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
    }
  } else if (kind == 'N') {
    if (rtype == 'N') {
      conv = rvalue;
    } else if (rtype == 'S') {
      // Text gives its leading integer: "12.7" becomes "12" and "abc" becomes "0". A right-hand
      // value of type 'N' is kept as written, decimals included.
      conv = std::to_string(IntegerOf(rvalue));
    } else if (rtype == 'B') {
      // Just a capital 'T' in first place counts as true; an empty value gives "0".
      conv = !rvalue.empty() && rvalue[0] == 'T' ? "1" : "0";
    } else {
      xERREX(__FILE__, __LINE__, ulProcID, "L-value = Number, R-value = '%s'\n", lpFValue->szType);
      return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
    }
  } else if (kind == 'S') {
    if (rtype == 'B') {
      // A boolean can arrive as a number or as a word. "2" gives "True", "0" gives "False", and a
      // word is judged by its first letter.
      if (!rvalue.empty() && std::isdigit(static_cast<unsigned char>(rvalue[0]))) {
        conv = IntegerOf(rvalue) != 0 ? "True" : "False";
      } else {
        conv = !rvalue.empty() && rvalue[0] == 'T' ? "True" : "False";
      }
    } else if (rtype == 'N') {
      // These two columns hold a flag, so a number is turned into "True" or "False" for them. For
      // other text columns the digits stay as they are.
      if (EqualNoCase(name, "Urgent") || EqualNoCase(name, "TransType")) conv = IntegerOf(rvalue) != 0 ? "True" : "False";
    } else if (rtype != 'D' && rtype != 'P' && rtype != 'S') {
      xERREX(__FILE__, __LINE__, ulProcID, "L-value = String, R-value = '%s'\n", lpFValue->szType);
      return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
    }
  }

  const auto badOperator = [&]() {
    xERREX(__FILE__, __LINE__, ulProcID, "Operator = [%s]\n", op.c_str());
    return Named(ulProcID, QZ_ERROR_NOT_VALID_CHAR);
  };
  // Tested before the row changes. The kinds narrow this further below: a date refuses "=!", and a
  // text combined here refuses "-=".
  if (op != "=" && op != "+=" && op != "-=" && op != "=!") return badOperator();

  // Shared variables: the operator goes on as a letter with the value; the
  // manager of the shared value combines it with the stored one.
  if (variable && (scope == 'G' || scope == 'D')) {
    // "=!" has no letter of its own. The operand is negated here and sent as a plain assignment,
    // so 0 goes out as "=" with "1".
    std::string letter = op == "=" ? "=" : op == "+=" ? "+" : op == "-=" ? "-" : "=";
    if (op == "=!") {
      if (kind == 'D') return badOperator();
      conv = kind == 'N' ? (NumberOf(conv) == 0 ? "1" : "0") : (conv == "True" ? "False" : "True");
    }
    // The variable row stands for a change while the shared row is made
    // from it; its own edits are dropped again, so it is not written.
    const std::string before = Str(lpcEData, "Value");
    // The converted value has to be in the row first, because the shared row is built from the
    // variable row.
    std::uint32_t rc = qzeng::data::PutText(lpcEData, "Value", conv, 1);
    if (rc != 0) return Logged(ulProcID, "PutText", rc);
    const auto restore = [&]() {
      qzeng::data::PutText(lpcEData, "Value", before, 0);
      DropRowEdits(lpcEData);
    };
    if (scope == 'G') {
      // Two sets of the same table are filled: the first carries the change and goes through the
      // manager, the second holds rows that are written directly.
      CEData global(this, "GRlvntData");
      CEData headers(this, "GRlvntData");
      rc = wCreateGRlvntDataFromRlvntData(GetSvrID(), "0000000000", lpcEData, &global, &headers);
      // Restored before rc is tested, so a failed build also leaves the row with its old value.
      restore();
      if (rc != 0) return Logged(ulProcID, "wCreateGRlvntDataFromRlvntData", rc);
      rc = PutOperator(&global, letter, conv);
      if (rc == 0) rc = Logged(ulProcID, "wGRlvntDataManage", wGRlvntDataManage(0, ulProcID, &global, 0, nullptr, "0000000000"));
      // These rows are written after the manager has accepted the change, and the write is skipped
      // when the set is empty.
      if (rc == 0 && Rows(&headers) != 0) rc = Logged(ulProcID, "DBSync", headers.DBSync(1));
      return rc;
    }
    CEData shared(this, "DRlvntDataVal");
    rc = wCreateDRlvntDataValFromRlvntData(GetSvrID(), lpcEData, &shared);
    restore();
    if (rc != 0) return Logged(ulProcID, "wCreateDRlvntDataValFromRlvntData", rc);
    rc = PutOperator(&shared, letter, conv);
    if (rc == 0) rc = Logged(ulProcID, "wDRlvntDataManage", wDRlvntDataManage(ulProcID, 0, &shared, 0, nullptr));
    return rc;
  }

  // Columns and the instance's own variables: the value is combined here.
  const std::string current = Str(lpcEData, field->GetName());
  // Plain "=" needs no branch of its own: the converted value is already the result, and the other
  // operators overwrite it.
  std::string result = conv;
  if (kind == 'D') {
    if (op == "+=" || op == "-=") {
      // Seconds are given as a number; a date-time text would add its year.
      if (rtype != 'D') {
        xERREX(__FILE__, __LINE__, ulProcID, "L-value = Date, R-value = '%s' with operator [%s]\n", lpFValue->szType,
               op.c_str());
        return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
      }
      // The time functions change the text in place, so they get a copy of the stored value. With
      // "3600" and "+=", a stored time of 10:00:00 becomes 11:00:00.
      char when[32] = "";
      std::snprintf(when, sizeof when, "%s", current.c_str());
      const auto seconds = static_cast<time_t>(IntegerOf(conv));
      const std::uint32_t rc = op == "+=" ? suTimePlus(when, seconds) : suTimeMinus(when, seconds);
      // A failure here is reported as a bad stored date, for instance when the column is still
      // empty.
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "Invalid date type. value = [%s]\n", current.c_str());
        return Named(ulProcID, QZ_ERROR_TYPE_MISMATCH);
      }
      result = when;
    } else if (op == "=!") {
      return badOperator();
    }
  } else if (kind == 'N') {
    // A stored "10.5" plus "2" gives "12.5"; an empty column counts as 0.
    if (op == "+=") result = NumberText(NumberOf(current) + NumberOf(conv));
    if (op == "-=") result = NumberText(NumberOf(current) - NumberOf(conv));
    // The negation is of the operand, not of the stored value: operand "0" stores "1" whatever the
    // row held before.
    if (op == "=!") result = NumberOf(conv) == 0 ? "1" : "0";
  } else if (kind == 'S') {
    if (op == "+=") result = current + conv;
    if (op == "-=") return badOperator();
    if (op == "=!") result = conv == "True" ? "False" : "True";
  }

  // The column holds one of four letters, and the boolean switches within a pair: true turns G
  // into D and N into S, false turns D into G and S into N. Another letter stays, and an empty
  // column stays empty. wCheckCurTransTypeOfAct later reads S and D as "do not evaluate". This has
  // to run before the text is cut, while the result is still the whole word "True".
  if (rtype == 'B' && name == "TransType") {
    const char now = current.empty() ? '\0' : current[0];
    char letter = now;
    if (EqualNoCase(result, "True")) {
      letter = now == 'G' ? 'D' : now == 'N' ? 'S' : now;
    } else {
      letter = now == 'D' ? 'G' : now == 'S' ? 'N' : now;
    }
    result = letter == '\0' ? std::string() : std::string(1, letter);
  }
  // A text longer than a character column is cut to the column ("True"
  // in a one-character column becomes "T").
  if ((field->GetType() == qgChar || field->GetType() == qgVarChar) && ColumnChars(field) != 0) {
    // Counted in characters, not bytes, so a multi-byte character is not split. A column described
    // with width 0 is left uncut.
    result = CutToChars(result, ColumnChars(field));
  }
  std::uint32_t rc = field->PutValue(result.c_str(), 1);
  if (rc != 0) return Logged(ulProcID, "PutValue", rc);
  // The urgency of a process is repeated in its work items, so they are updated with the first
  // letter of the stored text, 'T' for "True". Both writes belong to the same transaction.
  if (EqualNoCase(table, "Procs") && name == "Urgent") {
    const std::string letter = result.substr(0, 1);
    rc = Exec(this, qzq::QUERY_ENG_SET_WITEM_URGENT, Params({letter, GetSvrID(), std::to_string(ulProcID)}), nullptr);
    if (rc != 0) return Logged(ulProcID, "Exec(QUERY_ENG_SET_WITEM_URGENT)", rc);
  }
  // Changing this column leaves the row's SubSvrID in the action's auxiliary text, which the
  // action owns.
  if (EqualNoCase(table, "Act") && name == "SubOrgProcDefID") {
    if (ReplaceText(&lpFValue->pszAuxValue, Str(lpcEData, "SubSvrID")) != 0) {
      return Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
    }
  }
  // The write may leave another row current. The position is put back before rc is tested, so the
  // caller finds its row after a failure too.
  const ULONG pos = CurPos(lpcEData);
  rc = lpcEData->DBSync(1);
  lpcEData->MoveToPos(pos);
  if (rc != 0) return Logged(ulProcID, "DBSync", rc);
  // A new deadline time moves the alert times of the deadline rows.
  if (kind == 'D' && rtype == 'D' && name == "DeadlineDTime") rc = ResetDeadlineRows(ulProcID, result);
  return rc;
}

// Recomputes the start, next and end times of the deadline rows from the new deadline and the
// alert settings of the Excpt row. The changes are collected in the set and written by one DBSync
// at the end, so an error on the way returns before anything is written.
std::uint32_t CQZEng::ResetDeadlineRows(ULONG ulProcID, const std::string& deadline) {
  const std::string proc = std::to_string(ulProcID);
  CEData excpt(this, "Excpt");
  std::uint32_t rc = excpt.GetRecord(qzq::QUERY_ENG_GET_EXCPT_OF_ACT, GetSvrID(), proc.c_str(), "1", nullptr);
  if (rc != 0) return Logged(ulProcID, "GetRecord(402132)", rc);
  // Without such a row, or when its type is not 'D', there are no alert times to move, and that is
  // success.
  if (Rows(&excpt) == 0 || excpt.MoveToPos(0) != 0 || Ch(&excpt, "Type") != 'D') return 0;
  auto alertStart = static_cast<time_t>(Num(&excpt, "AlertStartTime"));
  auto alertDuration = static_cast<time_t>(Num(&excpt, "AlertDuration"));
  auto alertInterval = static_cast<time_t>(Num(&excpt, "AlertInterval"));
  CEData rows(this, "Deadline");
  rc = rows.GetRecord(qzq::QUERY_ENG_GET_DEADLINES_OF_ACT, GetSvrID(), proc.c_str(), "1", nullptr);
  if (rc != 0) return Logged(ulProcID, "GetRecord(402120)", rc);
  for (ULONG i = 0; i < Rows(&rows) && rows.MoveToPos(i) == 0; ++i) {
    // Each buffer holds a 19-character date-time and its terminator.
    char start[20] = "", next[20] = "", end[20] = "";
    // The settings go in by pointer, so every row starts from fresh copies; a value changed for
    // one calendar cannot carry over to the next row.
    time_t s = alertStart, d = alertDuration, n = alertInterval;
    rc = wGetAllDTimeToInsert(Str(&rows, "CalMemberID").c_str(), ulProcID, Ch(&rows, "RespType"), deadline.c_str(), &s,
                              &n, &d, start, next, end);
    if (rc != 0) return Logged(ulProcID, "wGetAllDTimeToInsert", rc);
    rc = rows.ModRecordByCurPos(0, "StartDTime", start, "NextDTime", next, "EndDTime", end, nullptr);
    if (rc != 0) return Logged(ulProcID, "ModRecordByCurPos", rc);
  }
  return Rows(&rows) == 0 ? 0 : Logged(ulProcID, "DBSync", rows.DBSync(1));
}

// Rewrites one attribute of the activity's information file: the file is parsed, changed, printed
// to a temporary file, compressed into a second one and copied over the instance's file. The
// target is touched last, so a failure in an earlier step leaves it as it was. lpcEData must stand
// on the activity's row.
std::uint32_t CQZEng::wModifyFileData1InTransAction(ULONG ulProcID, CEData* lpcEData, VY_TR_ACTION* lpTransAction) {
  if (lpTransAction->uwDB_ID != 405) return 0;
  const ULONG actSeq = Num(lpcEData, "ActSeq");
  const char type = Ch(lpcEData, "Type");
  const VY_FVALUE* v = &lpTransAction->vyFValue;
  const std::string name = v->pszName != nullptr ? v->pszName : "";
  std::string value = v->pszValue != nullptr ? v->pszValue : "";
  // The activity type decides which XML element holds the attribute; a type without one is an
  // error, not a silent skip.
  const char* element = type == 'M' ? "Mail" : type == 'Q' ? "Sql" : type == 'B' ? "SubProc" : nullptr;
  if (element == nullptr) {
    xERREX(__FILE__, __LINE__, ulProcID, "Activity %lu of type '%c' has no information element\n",
           static_cast<unsigned long>(actSeq), type);
    return Named(ulProcID, QZ_ERROR_NO_DATA);
  }
  // The directory must exist before the copy at the end, as the instance may not have a file of
  // its own yet.
  std::uint32_t rc = MakeDirByType(eAct_InfoFile, GetSvrID(), ulProcID);
  if (rc != 0) return Logged(ulProcID, "MakeDirByType", rc);
  // In a mail role, a value in participant form is replaced by the member's e-mail address. For
  // "[U]0000000001" the first three characters are skipped and up to ten are taken as the id. A
  // value in another form is written as given.
  if (type == 'M' && (name == "To" || name == "Send" || name == "CC" || name == "RA") && IsPrtcpForm(value)) {
    VY_WPRTCP member{};
    member.bType = 'U';
    std::snprintf(member.szMemberID, sizeof member.szMemberID, "%.10s", value.c_str() + 3);
    if ((rc = wGetPrtcpInfo(&member)) != 0) return Logged(ulProcID, "wGetPrtcpInfo", rc);
    value = member.szEmail;
  }
  char source[QZ_PATH_BUFFER_SIZE] = "";
  if ((rc = wGetFileNameByTypeAndVersion(eAct_InfoFile, ulProcID, actSeq, source)) != 0) {
    return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
  }
  // The instance's own file is written, never a file it was read from.
  char target[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eAct_InfoFile, GetSvrID(), ulProcID, actSeq, target);
  char plain[QZ_PATH_BUFFER_SIZE] = "", packed[QZ_PATH_BUFFER_SIZE] = "";
  {
    CEXMLFc codec;
    if ((rc = codec.CompXMLParse(source)) != 0) return Logged(ulProcID, "CompXMLParse", rc);
    rc = codec.SetAttrValueWithOperator(element, v->szOperator, name.c_str(), value.c_str());
    if (rc != 0) return Logged(ulProcID, "SetAttrValueWithOperator", rc);
    // Temporary files are registered for removal whatever the outcome, unlike the script files in
    // wSetPrtcpWithOperator, which go on commit.
    if ((rc = GetTempFileName(plain, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "GetTempFileName", rc);
    if ((rc = codec.PrintXMLToFile(plain)) != 0) return Logged(ulProcID, "PrintXMLToFile", rc);
  }
  if ((rc = GetTempFileName(packed, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "GetTempFileName", rc);
  if ((rc = file_compress(plain, packed)) != 0) return Logged(ulProcID, "file_compress", rc);
  if ((rc = CopyFileAndBackup(packed, target)) != 0) return Logged(ulProcID, "CopyFileAndBackup", rc);
  // A reader that compares the change and modification times sees the
  // file as changed.
  struct stat st {};
  if (::stat(target, &st) != 0) return Named(ulProcID, QZ_NO_SUCH_FILE);
  // Compared in whole seconds. If both are 1000, the modification time becomes 1001. utimes sets
  // two times at once, so the old access time is passed back with it.
  if (st.st_ctime == st.st_mtime) {
    struct timeval times[2];
    times[0].tv_sec = st.st_atime;
    times[0].tv_usec = 0;
    times[1].tv_sec = st.st_mtime + 1;
    times[1].tv_usec = 0;
    if (::utimes(target, times) != 0) return Named(ulProcID, QZ_CANNOT_OPEN_FILE);
  }
  return 0;
}

// Applies "=", "+=" or "-=" to the activity's stored participants, using the rows that
// wMakePrtcpRecordSetByValueFormat collected in the action. The activity number is read from the
// key value, so the reserved words in it must already be replaced; a null key gives 0.
std::uint32_t CQZEng::wSetPrtcpWithOperator(ULONG ulProcID, CEData* lpcEDataAct, VY_TR_ACTION* lpTransAction) {
  (void)lpcEDataAct;
  const ULONG actSeq = lpTransAction->pszPKValue != nullptr ? std::strtoul(lpTransAction->pszPKValue, nullptr, 10) : 0;
  VY_FVALUE* v = &lpTransAction->vyFValue;
  const std::string name = v->pszName != nullptr ? v->pszName : "";
  CEData* rows = v->lpcEDataPrtcp;
  const bool mailRole = name == "To" || name == "Send" || name == "CC" || name == "RA";
  // A mail role goes on even without rows, because "=" must still delete the participants stored
  // for it.
  if (rows == nullptr && !mailRole) return 0;
  const std::string kind(1, KindOfName(name));
  const std::string svr = GetSvrID(), proc = std::to_string(ulProcID), act = std::to_string(actSeq);
  const std::string op = v->szOperator;
  std::uint32_t rc = 0;

  // Marks the rows as additions and gives them the kind of the action's field, replacing the 'P'
  // they were made with. With no rows it does nothing and succeeds.
  const auto add = [&]() -> std::uint32_t {
    if (Rows(rows) == 0) return 0;
    for (ULONG i = 0; i < Rows(rows); ++i) {
      rows->MoveToPos(i);
      rows->GetDRecordSet()->SetCurrentStatus(qgEditAddAll);
      std::uint32_t r = rows->ModRecordByCurPos(0, "Kind", kind.c_str(), nullptr);
      if (r != 0) return Logged(ulProcID, "ModRecordByCurPos", r);
    }
    return Logged(ulProcID, "wModifyPrtcp", wModifyPrtcp(ulProcID, actSeq, rows, 0, 0, 0, nullptr, nullptr));
  };

  // Replacing means deleting the stored rows of this kind and then adding the new ones. Other
  // kinds are untouched: setting "CC" keeps the "To" rows.
  if (op == "=") {
    CEData stored(this, "Prtcp");
    rc = stored.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP_OF_KIND, svr.c_str(), proc.c_str(), act.c_str(), kind.c_str(),
                          nullptr);
    if (rc != 0) return Logged(ulProcID, "GetRecord(401620)", rc);
    for (ULONG i = 0; i < Rows(&stored); ++i) {
      stored.MoveToPos(i);
      if (Str(&stored, "ExistScriptFile") != "T") continue;
      char path[QZ_PATH_BUFFER_SIZE] = "";
      // The script path is built from the row's MapID, so this pass has to come before the rows
      // are deleted.
      if ((rc = wGetFileNameByTypeAndVersion(ePrtcp_ScriptFile, ulProcID, Num(&stored, "MapID"), path)) != 0) {
        return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
      }
      // The file goes on commit. After a rollback the rows are back, and their scripts are still
      // there.
      if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, path)) != 0) return Logged(ulProcID, "InsertDeleteFileName", rc);
    }
    rc = Exec(this, qzq::QUERY_ENG_DELETE_ACT_PRTCP_OF_KIND, Params({svr, proc, act, kind}), nullptr);
    if (rc != 0) return Logged(ulProcID, "Exec(401622)", rc);
    return add();
  }
  if (op == "+=") return add();
  if (op == "-=") {
    // Stops at the first failure; the loop condition tests rc.
    for (ULONG i = 0; i < Rows(rows) && rc == 0; ++i) {
      rows->MoveToPos(i);
      const std::string type = Str(rows, "Type"), member = Str(rows, "Prtcp");
      // Rows of type 'L' are matched by their expression as well as the member; for other types,
      // type and member are enough.
      if (type == "L") {
        rc = Exec(this, qzq::QUERY_ENG_DELETE_ACT_PRTCP_BY_EXPR, Params({svr, proc, act, member, Str(rows, "Expr")}),
                  nullptr);
      } else {
        rc = Exec(this, qzq::QUERY_ENG_DELETE_ACT_PRTCP_BY_TYPE, Params({svr, proc, act, type, member}), nullptr);
      }
    }
    return Logged(ulProcID, "Exec", rc);
  }
  // "=!" ends here too, since a list of participants has no negation.
  xERREX(__FILE__, __LINE__, ulProcID, "Operator = [%s]\n", op.c_str());
  return Named(ulProcID, QZ_ERROR_NOT_VALID_CHAR);
}

// Turns one participant value into a row of the action's participant set. The value may be a
// listed reserved word, the bracketed form, or empty; an empty one gives a row with blank type and
// member. Repeated calls add further rows to the same set.
std::uint32_t CQZEng::wMakePrtcpRecordSetByValueFormat(ULONG ulProcID, ULONG ulActSeq, char* szValue,
                                                       VY_FVALUE* pFValue) {
  const std::string raw = szValue != nullptr ? szValue : "";
  char type = '\0';
  // The kind has to be taken from the word itself: after substitution a plain id no longer shows
  // whether it is a user or a department.
  for (const char* w : {"$$InitiatorID", "$$Initiator", "$$UserID"}) {
    if (raw == w) type = 'U';
  }
  for (const char* w : {"$$UserOrgUnit", "$$InitiatorDeptID", "$$InitiatorOrgUnitID", "$$InitiatorOrgUnit",
                        "$$UserDeptID", "$$UserOrgUnitID"}) {
    if (raw == w) type = 'D';
  }
  // Refused before the substitution, so free text does not reach the participant table.
  if (type == '\0' && !raw.empty() && !IsPrtcpForm(raw)) {
    xERREX(__FILE__, __LINE__, ulProcID, "Not a participant value: [%s]\n", raw.c_str());
    return Named(ulProcID, QZ_ERROR_INVALID_CASE_TAG);
  }
  char* substituted = nullptr;
  std::uint32_t rc = wSubstituteReservedWord(ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                             const_cast<char*>(raw.c_str()), &substituted, 0, 0);
  const std::string value = substituted != nullptr ? substituted : "";
  VyFree(substituted);
  if (rc != 0) return Logged(ulProcID, "wSubstituteReservedWord", rc);
  std::string member;
  // A bracketed result carries its own kind, which overrides the one taken from the word:
  // "[D]0000000012" gives type 'D' and member "0000000012".
  if (IsPrtcpForm(value)) {
    type = value[1];
    member = value.substr(3, 10);
  } else if (type != '\0') {
    // The words that give a plain id name the member directly.
    member = value.substr(0, 10);
  }
  // An empty member is not checked, which lets the blank row through.
  if (!member.empty() && (rc = wCheckMemberID(member.c_str())) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "No member [%s]\n", member.c_str());
    return Named(ulProcID, QZ_ERROR_INVALID_PRTCP);
  }
  if (ReplaceText(&pFValue->pszValue, value) != 0) return Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
  if (pFValue->lpcEDataPrtcp == nullptr) {
    // Until the blank set is ready the local pointer owns it and frees it on failure; release then
    // hands it to the action.
    auto rows = std::make_unique<CEData>(this, "Prtcp");
    if ((rc = rows->CreateBlankRSet()) != 0) return Logged(ulProcID, "CreateBlankRSet", rc);
    pFValue->lpcEDataPrtcp = rows.release();
  }
  CEData* rows = pFValue->lpcEDataPrtcp;
  if ((rc = rows->GetDRecordSet()->AddNew()) != 0) return Logged(ulProcID, "AddNew", rc);
  const std::string typeText = type != '\0' ? std::string(1, type) : std::string();
  // The pairs of name and value end with a null pointer. Kind 'P' is a starting value that
  // wSetPrtcpWithOperator overwrites when it adds the row.
  rc = rows->ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", std::to_string(ulProcID).c_str(), "PrtcpSeq", "0",
                               "PrtcpAuth", "1", "Type", typeText.c_str(), "Prtcp", member.c_str(), "AssignRule", "O",
                               "Kind", "P", "ExistScriptFile", "F", nullptr);
  return Logged(ulProcID, "ModRecordByCurPos", rc);
}
