// Transition actions: the actions of an action condition (type 'A') run in
// their order when routing takes a transition. Each action computes its
// right-hand value (a constant, reserved words, a variable, or a property of
// the process or of an activity), finds its target row and applies its
// operator (trans_action_ops.cc). Everything runs in the caller's
// transaction; the first failure ends the run and fails the caller, whose
// rollback undoes the earlier actions and restores replaced files.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/trans_action_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;
using qzeng::Named;

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The seconds of a "YYYY/MM/DD hh:mm:ss" UTC text, false when it is none.
bool UtcSeconds(const std::string& text, long long* out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  // All eight conversions must succeed, so an empty or date-only text is refused and *out stays
  // untouched. The two separators may be any character: "2024-01-05 10:00:00" passes as well as
  // "2024/01/05 10:00:00".
  if (std::sscanf(text.c_str(), "%4d%c%2d%c%2d %2d:%2d:%2d", &y, &sep1, &mo, &sep2, &d, &h, &mi, &s) != 8) return false;
  // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the
  // server's time zone and daylight saving do not shift the result; it also normalises fields that
  // are out of range instead of refusing them.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  *out = static_cast<long long>(timegm(&tm));
  return true;
}

// Releases the strings held by the mail data, then zeroes the structure so that no freed pointer
// stays in it. Texts still needed must be copied out before the call.
void FreeMail(VY_MAILDATA* m) {
  for (char* t : {m->szTo, m->szCC, m->szReturnAddr, m->szSender, m->szSubject, m->szBody, m->szApplication,
                  m->szSendAttach, m->szSendCmnt, m->szSkipEmptyAddr}) {
    VyFree(t);
  }
  std::memset(m, 0, sizeof *m);
}

// The participant rows of an activity read by a catalogue query, added to
// the action's participant rows.
std::uint32_t AddPrtcpRows(CQZEng* eng, ULONG procID, const QZQueryID& query, std::initializer_list<const char*> params,
                           VY_FVALUE* value) {
  auto rows = std::make_unique<CEData>(eng, "Prtcp");
  std::uint32_t rc = 0;
  // GetRecord takes five parameters here, and the slots the caller does not fill stay null. The
  // list must not hold more than five entries, because the copy loop does not check the bound.
  const char* p[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  std::size_t n = 0;
  for (const char* v : params) p[n++] = v;
  rc = rows->GetRecord(query, p[0], p[1], p[2], p[3], p[4]);
  if (rc != 0) return Logged(procID, "GetRecord", rc);
  return qzeng::flow::AppendPrtcpRows(value, std::move(rows));
}

}  // namespace

namespace qzeng::flow {

// Takes ownership of the rows. The first set, even an empty one, becomes the value's own set; a
// later set is appended to it and its own object is destroyed on return. Several sources can thus
// add participants to one action.
std::uint32_t AppendPrtcpRows(VY_FVALUE* value, std::unique_ptr<CEData> rows) {
  if (value->lpcEDataPrtcp == nullptr) {
    value->lpcEDataPrtcp = rows.release();
    return 0;
  }
  if (Rows(rows.get()) != 0 && rows->GetDRecordSet() != nullptr && value->lpcEDataPrtcp->GetDRecordSet() != nullptr) {
    *value->lpcEDataPrtcp->GetDRecordSet() += *rows->GetDRecordSet();
  }
  return 0;
}

// Allocates the copy before it frees the old text, so a failed allocation leaves the field as it
// was. The field ends up owning a VyMalloc block, which is why it must never point to a literal or
// to a std::string's buffer.
std::uint32_t ReplaceText(char** field, const std::string& text) {
  char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
  if (copy == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  VyFree(*field);
  *field = copy;
  return 0;
}

// Maps a database column to the value type of an action: 'D' date, 'N' number, 'S' text. For any
// other column type it returns an error and leaves *type unset, so callers must test the result
// first.
std::uint32_t ColumnValueType(CDField* field, char* type) {
  switch (field->GetType()) {
    case qgDate:
      *type = 'D';
      return 0;
    case qgSmallInt:
    case qgInteger:
    case qgNumeric:
      *type = 'N';
      return 0;
    case qgChar:
    case qgVarChar: {
      // Date-times are stored as 19-character texts in the columns named
      // ...DTime: those columns are dates.
      const std::string name = field->GetName();
      // Both the name and the width must fit: "StartDTime" with 19 characters gives 'D', while the
      // same name with another width gives 'S'. The name must be longer than the suffix itself.
      const bool dtime = name.size() > 5 && EqualNoCase(name.substr(name.size() - 5), "dtime");
      *type = dtime && ColumnChars(field) == 19 ? 'D' : 'S';
      return 0;
    }
    default:
      return QZ_ERROR_INVALID_CASE_TAG;
  }
}

// The defined size is a byte count, so it is divided by the bytes reserved for each character; a
// remainder is dropped.
std::uint32_t ColumnChars(CDField* field) { return field->GetDefinedSize() / kBytesPerColumnChar; }

// Cuts by UTF-8 characters, not bytes, so that a multi-byte character is never split. Each round
// takes one lead byte and then its continuation bytes (binary 10xxxxxx). "aéb" cut to 2 characters
// gives the 3 bytes of "aé"; a text that is already short enough comes back whole.
std::string CutToChars(const std::string& text, std::uint32_t chars) {
  std::size_t i = 0;
  for (std::uint32_t n = 0; i < text.size() && n < chars; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Compares byte by byte after a length check. The casts to unsigned char are needed because
// tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
bool EqualNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace qzeng::flow

// Runs the actions of one condition in sequence. For each one the value is computed first, then
// uwDB_ID selects the target: 405 an activity row, 450 a variable, 400 the process. The first
// non-zero rc stops the loop and is returned.
std::uint32_t CQZEng::wInterpretActionCondition(VY_PROCARG* lpProcArg, ULONG ulCondSeq) {
  if (lpProcArg == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpProcArg->ulProcID;
  QZENG_TRACE(procID, "wInterpretActionCondition() START\n");
  const CN2S procText(procID);
  CEData cond(this, "Cond");
  std::uint32_t rc = cond.GetRecord(qzq::QUERY_ENG_GET_COND, GetSvrID(), procText.GetStr(), CN2S(ulCondSeq).GetStr(),
                                    nullptr);
  if (rc != 0) return Logged(procID, "GetRecord", rc);
  if (Rows(&cond) == 0 || cond.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, procID, "CondSeq => [%lu]\n", static_cast<unsigned long>(ulCondSeq));
    return Named(procID, QZ_ERROR_INVLAID_CONDSEQ);
  }
  // A condition of another type has no actions to run, which counts as success and not as an
  // error.
  if (Ch(&cond, "Type") != 'A') return 0;

  // The actions, in their order.
  char path[QZ_PATH_BUFFER_SIZE] = "";
  if ((rc = wGetFileNameByTypeAndVersion(eCond_ScriptFile, procID, ulCondSeq, path)) != 0) {
    return Logged(procID, "wGetFileNameByTypeAndVersion", rc);
  }
  struct stat st {};
  // An 'A' condition must have its action file. A missing file is reported as QZ_ERROR_NO_DATA
  // with the path in the log, rather than treated as an empty list.
  if (::stat(path, &st) != 0) {
    xERREX(__FILE__, __LINE__, procID, "No actions in [%s]\n", path);
    return Named(procID, QZ_ERROR_NO_DATA);
  }
  VY_TR_ACTION* actions = nullptr;
  ULONG count = 0;
  // The deleter captures count by reference because the count is known only after the file has
  // been read. count must therefore be declared before hold, so that it still exists when the list
  // is freed.
  std::unique_ptr<VY_TR_ACTION, std::function<void(VY_TR_ACTION*)>> hold(
      nullptr, [&count](VY_TR_ACTION* a) { qzeng::data::FreeTransActionList(a, count); });
  {
    CEXMLFc codec;
    if ((rc = codec.CompXMLParse(path)) != 0) return Logged(procID, "CompXMLParse", rc);
    rc = codec.GetTransActionList(this, procID, &actions, &count);
    // The list is handed over before rc is tested, so whatever a failed read has already allocated
    // is freed too. With a null list the deleter is not called.
    hold.reset(actions);
    if (rc != 0) return Logged(procID, "GetTransActionList", rc);
  }
  // The order matters because actions build on each other: a later action can read a variable or
  // column that an earlier one has set.
  QSortTransAction(actions, count);

  CEData* rlvnt = nullptr;
  if ((rc = wGetRlvntDataRSWithScope(procID, &rlvnt)) != 0) return Logged(procID, "wGetRlvntDataRSWithScope", rc);
  CEData* proc = lpProcArg->lpcEDataProc;
  // The caller's process rows are used when it passes them; otherwise they are fetched here, even
  // if no action turns out to target the process.
  if (proc == nullptr && (rc = wGetProcRS(procID, &proc)) != 0) return Logged(procID, "wGetProcRS", rc);
  CEData* act = lpProcArg->lpcEDataAct;
  // The routing step's position in its activity rows is kept for it.
  const ULONG actPos = act != nullptr ? CurPos(act) : 0;
  const ULONG actSeq = lpProcArg->ulActSeq;

  for (ULONG i = 0; i < count && rc == 0; ++i) {
    VY_TR_ACTION* a = &actions[i];
    VY_FVALUE* v = &a->vyFValue;
    const std::string name = v->pszName != nullptr ? v->pszName : "";
    // The value is settled before the target row is looked up. On return v holds the final text,
    // type and participant rows that the operator functions below work with.
    if ((rc = wGetRValueOfTransAction(procID, actSeq, a)) != 0) {
      Logged(procID, "wGetRValueOfTransAction", rc);
      break;
    }
    switch (a->uwDB_ID) {
      case 405: {
        if (act == nullptr || Rows(act) == 0) {
          rc = Named(procID, QZ_ERROR_NO_DATA);
          break;
        }
        // Positions act on the row the action names, which need not be the activity actSeq. The
        // calls that follow work on that current row.
        rc = wSearchRecordAndResetPKValueForTransAction(procID, actSeq, act, a);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, procID, "Activity not found: [%s = %s]\n", a->pszPKName ? a->pszPKName : "",
                 a->pszPKValue ? a->pszPKValue : "");
          rc = Named(procID, QZ_ERROR_NO_DATA);
          break;
        }
        // File data goes through its own function; the else branch handles values kept in a column
        // of the activity row.
        if (a->uwIsFileData1 == 1) {
          rc = Logged(procID, "wModifyFileData1InTransAction", wModifyFileData1InTransAction(procID, act, a));
        } else {
          if (name == "SubOrgProcDefID") {
            // The subprocess's earlier name and folder no longer apply.
            for (const char* attr : {"OriginalName", "FolderID"}) {
              // These temporary actions point at literals and at the loop's attribute name, so
              // they live on the stack and must never be passed to FreeTransActionList.
              VY_TR_ACTION clear{};
              clear.uwDB_ID = 405;
              clear.uwIsFileData1 = 1;
              std::strcpy(clear.vyFValue.szType, "S");
              std::strcpy(clear.vyFValue.szOperator, "=");
              clear.vyFValue.pszName = const_cast<char*>(attr);
              clear.vyFValue.pszValue = const_cast<char*>("");
              if ((rc = wModifyFileData1InTransAction(procID, act, &clear)) != 0) break;
            }
            // The break above leaves only the attribute loop. This second test is what leaves the
            // case, before the new SubOrgProcDefID is written.
            if (rc != 0) {
              Logged(procID, "wModifyFileData1InTransAction", rc);
              break;
            }
          }
          if ((rc = wSetFieldValueWithOperator(procID, actSeq, act, v)) != 0) {
            Logged(procID, "wSetFieldValueWithOperator", rc);
            break;
          }
          // The sequence is read from the row just changed, so that the event below is recorded
          // for the target activity and not for actSeq. Zero is no valid sequence and fails the
          // run.
          const ULONG target = Num(act, "ActSeq");
          if (target == 0) {
            xERREX(__FILE__, __LINE__, procID,
                   "Error %d occurred while getting ACTSEQ of this process to change the SKIP property.\n",
                   QZ_ERROR_INVALID_ACTSEQ);
            xERREX(__FILE__, __LINE__, procID, "Please restart and complete activity procs(%lu).act(%lu) to recover this error.\n",
                   static_cast<unsigned long>(procID), static_cast<unsigned long>(actSeq));
            rc = QZ_ERROR_INVALID_ACTSEQ;
            break;
          }
          if (EqualNoCase(name, "TransType")) {
            const std::string value = v->pszValue != nullptr ? v->pszValue : "";
            // An event is written only for a plain assignment of one of the two known values.
            // Other operators or values have already changed the column; they are just traced, and
            // the run goes on.
            if (std::strcmp(v->szOperator, "=") != 0) {
              QZENG_TRACE(procID, "No auditinfo logging for this operator (%s) for act.transtype. Ignored.\n",
                          v->szOperator);
            } else if (EqualNoCase(value, "True")) {
              wAddEvent('A', 'B', GetUsrID(), procID, target, 0, 0, 0, nullptr, nullptr);
            } else if (value == "False") {
              wAddEvent('A', 'U', GetUsrID(), procID, target, 0, 0, 0, nullptr, nullptr);
            } else {
              QZENG_TRACE(procID, "No auditinfo logging for this value (%s) for act.transtype. Ignored.\n",
                          value.c_str());
            }
          }
        }
        // Reached by both the file data and the column branch, so participants are applied after
        // the property itself, and only if that succeeded.
        if (rc == 0) rc = Logged(procID, "wSetPrtcpWithOperator", wSetPrtcpWithOperator(procID, act, a));
        break;
      }
      case 450:
        // Variables follow the same search-then-set pattern as activities, but a missing one has
        // its own error code so that the caller can tell the two apart.
        rc = wSearchRecordAndResetPKValueForTransAction(procID, actSeq, rlvnt, a);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, procID, "Variable not found: [%s = %s]\n", a->pszPKName ? a->pszPKName : "",
                 a->pszPKValue ? a->pszPKValue : "");
          rc = Named(procID, QZ_ERROR_NOT_FOUND_RLVNTDATA);
          break;
        }
        rc = Logged(procID, "wSetFieldValueWithOperator", wSetFieldValueWithOperator(procID, actSeq, rlvnt, v));
        break;
      case 400:
        // The process has a single row, so no search is needed; moving to position 0 also detects
        // an empty set.
        if (proc == nullptr || proc->MoveToPos(0) != 0) {
          rc = Named(procID, QZ_DB_NO_RECORD);
          break;
        }
        if ((rc = wSetFieldValueWithOperator(procID, actSeq, proc, v)) != 0) {
          Logged(procID, "wSetFieldValueWithOperator", rc);
          break;
        }
        // Changes to these three columns are also passed on as notification data. The position is
        // set again first, so that the notification reads the row that was just changed.
        if (EqualNoCase(name, "Name") || EqualNoCase(name, "Creator") || EqualNoCase(name, "PasswdFlag")) {
          proc->MoveToPos(0);
          rc = Logged(procID, "InsertWNotifyDataProcess", InsertWNotifyDataProcess(proc));
        }
        break;
      default:
        rc = Named(procID, QZ_ERROR_INVALID_CASE_TAG);
        break;
    }
  }
  // Also reached after a failed action, since errors leave the loop by break. A return inside the
  // loop would skip this and leave the caller on another activity's row.
  if (act != nullptr && Rows(act) != 0) act->MoveToPos(actPos);
  QZENG_TRACE(procID, "wInterpretActionCondition() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Replaces the action's value in place with its final text. The form is chosen from the raw text,
// in this order: variable, process or activity property, then constant or reserved words. A null
// value is left alone and counts as success.
std::uint32_t CQZEng::wGetRValueOfTransAction(ULONG ulProcID, ULONG ulActSeq, VY_TR_ACTION* lpTransAction) {
  VY_FVALUE* v = &lpTransAction->vyFValue;
  if (v->pszValue == nullptr) return 0;
  const std::string raw = v->pszValue;
  char* substituted = nullptr;
  std::uint32_t rc = wSubstituteReservedWord(ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                             const_cast<char*>(raw.c_str()), &substituted, 0, 0);
  std::string text = substituted != nullptr ? substituted : "";
  // Freed before rc is tested, so the buffer is released on failure as well; text already holds a
  // copy.
  VyFree(substituted);
  if (rc != 0) return Logged(ulProcID, "wSubstituteReservedWord", rc);
  const std::string name = v->pszName != nullptr ? v->pszName : "";

  // A variable of the process: its type goes with the value.
  const char* scope = StartsWith(raw, "$$Variable") ? "I"
                      : StartsWith(raw, "$$GVariable") ? "G"
                      : StartsWith(raw, "$$DVariable") ? "D"
                                                      : nullptr;
  if (scope != nullptr) {
    // Skips the prefix with its opening bracket: "$$Variable(" has 11 characters, the G and D
    // forms 12. "$$GVariable(Total)" leaves "Total)", which is then cut at the bracket to "Total".
    // Without a closing bracket the whole rest is the name.
    const std::size_t skip = scope[0] == 'I' ? 11 : 12;
    std::string var = raw.size() > skip ? raw.substr(skip) : "";
    var = var.substr(0, var.find(')'));
    if (var.size() > 100) var.resize(100);
    CEData* rlvnt = nullptr;
    if ((rc = wGetRlvntDataRSWithScope(ulProcID, &rlvnt)) != 0) return Logged(ulProcID, "wGetRlvntDataRSWithScope", rc);
    // The row is needed for its type only; the value itself already came from the substitution
    // above. Name and scope are both matched, because the same name may exist in more than one
    // scope.
    if (Rows(rlvnt) == 0 || rlvnt->SearchRecord("RlvntDataName", var.c_str(), "Scope", scope, nullptr) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "szRlvntDataName = %s, bScope = '%s'\n", var.c_str(), scope);
      return Named(ulProcID, QZ_ERROR_NOT_FOUND_RLVNTDATA);
    }
    const char type = Ch(rlvnt, "ValueType");
    // A participant variable becomes a set of participant rows built from the substituted text, so
    // pszValue is not replaced here.
    if (type == 'P') {
      v->szType[0] = 'P';
      return Logged(ulProcID, "wMakePrtcpRecordSetByValueFormat",
                    wMakePrtcpRecordSetByValueFormat(ulProcID, ulActSeq, const_cast<char*>(text.c_str()), v));
    }
    // Numbers and dates keep their type; every other variable type is handled as text.
    v->szType[0] = type == 'N' || type == 'D' ? type : 'S';
    v->szType[1] = '\0';
    return ReplaceText(&v->pszValue, text) == 0 ? 0 : Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
  }

  // A property of the process or of an activity. The value read is data of
  // the instance: it is taken as it is, never searched for reserved words
  // again, so that stored texts cannot bring in words of their own.
  if (StartsWith(raw, "$$Process") || StartsWith(raw, "$$Activity")) {
    // The property is what follows the last dot, so dots inside an activity name do no harm:
    // "$$Activity(Step 1.2).StartDTime" gives "StartDTime". At most 45 characters are kept.
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos) {
      xERREX(__FILE__, __LINE__, ulProcID, "pszFieldValue = %s\n", text.c_str());
      return Named(ulProcID, QZ_ERROR_NOT_VALID_CHAR);
    }
    std::string prop = text.substr(dot + 1, 45);
    std::string value;
    char type = 'S';
    // Reads prop from the current row of the given set and fills both type and value. An unknown
    // column is an error, not an empty value. Callers may then override the type, as is done for
    // the flags.
    const auto column = [&](CEData* row) -> std::uint32_t {
      CDField* f = row->GetDRecordSet() != nullptr && row->GetDRecordSet()->GetFields() != nullptr
                       ? row->GetDRecordSet()->GetFields()->GetItem(prop.c_str())
                       : nullptr;
      if (f == nullptr) {
        xERREX(__FILE__, __LINE__, ulProcID, "No field [%s]\n", prop.c_str());
        return Named(ulProcID, QZ_ERROR_INVALID_FIELD_NAME);
      }
      if (ColumnValueType(f, &type) != 0) return Named(ulProcID, QZ_ERROR_INVALID_CASE_TAG);
      value = Str(row, f->GetName());
      return 0;
    };
    if (StartsWith(text, "$$Process")) {
      CEData* proc = nullptr;
      if ((rc = wGetProcRS(ulProcID, &proc)) != 0) return Logged(ulProcID, "wGetProcRS", rc);
      proc->MoveToPos(0);
      if ((rc = column(proc)) != 0) return rc;
      // The column's letter is turned into the word form of a flag: "T" gives "True", and "F"
      // gives "F" + "alse" = "False".
      if (EqualNoCase(prop, "Urgent")) {
        type = 'B';
        value = value == "T" ? "True" : value + "alse";
      }
    } else if (StartsWith(text, "$$Activity")) {
      // The name lies between the opening bracket and the first ")." after it. In
      // "$$Activity(Check).ActSeq" open is 11 and end is 16, which gives "Check". Names of 100
      // bytes or more are refused.
      const std::size_t open = std::strlen("$$Activity(");
      const std::size_t end = text.find(").", open);
      if (end == std::string::npos || text.size() < open || end - open >= 100) {
        xERREX(__FILE__, __LINE__, ulProcID, "pszFieldValue = %s\n", text.c_str());
        return Named(ulProcID, QZ_ERROR_NOT_VALID_CHAR);
      }
      const std::string actName = text.substr(open, end - open);
      const CN2S procText(ulProcID);
      CEData byName(this, "Act");
      // The name only serves to find the sequence number; the full row is then read by that
      // number. If several activities share the name, the first row returned is used.
      rc = byName.GetRecord(qzq::QUERY_ENG_GET_ACT_BY_NAME, GetSvrID(), procText.GetStr(), actName.c_str(), nullptr);
      if (rc != 0) return Logged(ulProcID, "GetRecord(401140)", rc);
      if (Rows(&byName) == 0 || byName.MoveToPos(0) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "ulActSeq => [%lu]\n", 0UL);
        return Named(ulProcID, QZ_ERROR_INVALID_ACTSEQ);
      }
      const ULONG seq = Num(&byName, "ActSeq");
      const std::string seqText = std::to_string(seq);
      CEData row(this, "Act");
      rc = row.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), procText.GetStr(), seqText.c_str(), nullptr);
      if (rc != 0) return Logged(ulProcID, "GetRecord(401100)", rc);
      if (Rows(&row) == 0 || row.MoveToPos(0) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "ulActSeq => [%lu]\n", static_cast<unsigned long>(seq));
        return Named(ulProcID, QZ_ERROR_INVALID_ACTSEQ);
      }
      // Mail and subprocess settings are not in the activity row but in the activity's info file,
      // so it is parsed only for those properties.
      const auto infoFile = [&](CEXMLFc* codec) -> std::uint32_t {
        char info[QZ_PATH_BUFFER_SIZE] = "";
        std::uint32_t r = wGetFileNameByTypeAndVersion(eAct_InfoFile, ulProcID, seq, info);
        if (r == 0) r = codec->CompXMLParse(info);
        return Logged(ulProcID, "CompXMLParse", r);
      };
      if (StartsWith(prop, "Mail_")) {
        const std::string rest = prop.substr(5);
        CEXMLFc codec;
        if ((rc = infoFile(&codec)) != 0) return rc;
        VY_MAILDATA mail{};
        rc = codec.FillDataToMailData("Mail", &mail);
        // Turns a null field into an empty text and makes a copy, which is what lets the mail data
        // be freed right after.
        const auto pick = [](const char* p) { return std::string(p != nullptr ? p : ""); };
        if (rest == "Send") value = pick(mail.szSender);
        if (rest == "CC") value = pick(mail.szCC);
        if (rest == "To") value = pick(mail.szTo);
        if (rest == "Title") value = pick(mail.szSubject);
        if (rest == "Body") value = pick(mail.szBody);
        FreeMail(&mail);
        // Tested only after FreeMail, so that a partly filled structure is released too.
        if (rc != 0) return Logged(ulProcID, "FillDataToMailData", rc);
        // Sender, CC and To also have participant rows, which are added beside the text; Title and
        // Body have text only.
        const char* kind = rest == "Send" ? "S" : rest == "CC" ? "C" : rest == "To" ? "T" : nullptr;
        if (kind != nullptr) {
          rc = AddPrtcpRows(this, ulProcID, qzq::QUERY_ENG_GET_ACT_PRTCP_OF_KIND,
                            {GetSvrID(), procText.GetStr(), seqText.c_str(), kind, nullptr}, v);
          if (rc != 0) return rc;
        }
      } else if (StartsWith(prop, "SubProc_")) {
        const std::string rest = prop.substr(8);
        CEXMLFc codec;
        if ((rc = infoFile(&codec)) != 0) return rc;
        VY_INSTDATA inst{};
        if ((rc = codec.FillDataToInstData("SubProc", &inst, nullptr, 0)) != 0) {
          return Logged(ulProcID, "FillDataToInstData", rc);
        }
        if (rest == "Name") value = inst.szProcName;
        if (rest == "Dscpt") value = inst.szDesc;
        if (rest == "InstFldrID") value = std::to_string(inst.ulInstFldrID), type = 'N';
        if (rest == "ArchiveFldrID") value = std::to_string(inst.ulArchiveFldrID), type = 'N';
        if (rest == "Urgent") value = inst.bUrgent == 'T' ? "T" : "F";
      } else if (StartsWith(prop, "Prtcp")) {
        rc = AddPrtcpRows(this, ulProcID, qzq::QUERY_ENG_GET_PRTCP_OF_ACT,
                          {GetSvrID(), procText.GetStr(), seqText.c_str(), nullptr}, v);
        if (rc != 0) return rc;
      } else if (prop == "TurnAroundTimeInSeconds" || prop == "TurnAroundTimeInMinutes" ||
                 prop == "TurnAroundTimeInHours" || prop == "TurnAroundTimeInDays") {
        type = 'N';
        long long start = 0, end2 = 0;
        // Both times must be present and readable. An activity that is not completed yet has no
        // usable end time and yields "0".
        if (UtcSeconds(Str(&row, "StartDTime"), &start) && UtcSeconds(Str(&row, "CmpltDTime"), &end2)) {
          const auto seconds = static_cast<std::uint32_t>(end2 - start);
          if (prop == "TurnAroundTimeInSeconds") {
            value = std::to_string(seconds);
          } else {
            const float unit = prop == "TurnAroundTimeInMinutes" ? 60.0f : prop == "TurnAroundTimeInHours" ? 3600.0f
                                                                                                             : 86400.0f;
            // Cuts to one decimal instead of rounding. 100 seconds in minutes: 100 / 60 * 10 =
            // 16.67, floor 16, so "1.6". Flooring first also keeps "%.1f" from rounding up.
            const float quotient = std::floor(static_cast<float>(seconds) / unit * 10.0f) / 10.0f;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(quotient));
            value = buf;
          }
        } else {
          value = "0";
        }
      } else {
        if ((rc = column(&row)) != 0) return rc;
        if (EqualNoCase(prop, "TransType")) {
          type = 'B';
          // The column holds a letter, but actions compare and assign flags as words: "S" and "D"
          // give "True", anything else "False".
          value = value == "S" || value == "D" ? "True" : "False";
        }
        // The subprocess definition goes together with its server, so the SubSvrID of the same row
        // travels as the auxiliary value.
        if (prop == "SubOrgProcDefID" && ReplaceText(&v->pszAuxValue, Str(&row, "SubSvrID")) != 0) {
          return Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
        }
      }
    } else {
      value = text;
    }
    // Set only once the value has been read, so the failures above leave the action's own type in
    // place.
    v->szType[0] = type;
    v->szType[1] = '\0';
    return ReplaceText(&v->pszValue, value) == 0 ? 0 : Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
  }

  // A constant or reserved words.
  if (lpTransAction->uwDB_ID == 405 && EqualNoCase(name, "PrtcpExpr")) {
    return Logged(ulProcID, "wMakePrtcpRecordSetByValueFormat",
                  wMakePrtcpRecordSetByValueFormat(ulProcID, ulActSeq, const_cast<char*>(raw.c_str()), v));
  }
  // Constants keep the type the action came with; only the text is replaced by its substituted
  // form.
  return ReplaceText(&v->pszValue, text) == 0 ? 0 : Named(ulProcID, QZ_INSUFFICIENT_MEMORY);
}
