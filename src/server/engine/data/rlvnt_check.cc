// The check of a client's variables record set before the central update
// (see rlvnt_check.h): every row either changes what it says or is refused.
#include "server/engine/data/rlvnt_check.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzdatetime.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::data {

namespace {

struct StoredVar {
  std::string name, seq, scope, type, value;
};

// A value for a log line: cut to 60 characters with "..." after it (the
// log escapes what it holds).
std::string Shown(const std::string& v) { return v.size() > 60 ? v.substr(0, 60) + "..." : v; }

char MarkOf(QgEditModeEnum status) {
  switch (status) {
    case qgEditAdd:
      return 'A';
    case qgEditUpdate:
      return 'M';
    case qgEditDelete:
      return 'D';
    default:
      return '-';
  }
}

// The field's text, and whether it is there at all (NULL is not).
bool ValueOf(CEData* rows, const char* name, std::string* out) {
  CDField* f = FieldOf(rows, name);
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  *out = v != nullptr ? v : "";
  return v != nullptr;
}

bool AllDigits(const std::string& s, std::size_t from = 0, std::size_t to = std::string::npos) {
  to = std::min(to, s.size());
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Characters of a UTF-8 text (the bytes that begin one).
std::size_t Characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0u) == 0x80u ? 0 : 1;
  return n;
}

bool IsNumber(const std::string& v) {
  std::size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
  bool digit = false, point = false;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// "YYYY/MM/DD hh:mm:ss" of a day of the calendar.
bool IsDateTime(const std::string& v) {
  if (v.size() != 19 || v[4] != '/' || v[7] != '/' || v[10] != ' ' || v[13] != ':' || v[16] != ':') return false;
  for (std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
    if (!AllDigits(v, at, at + (at == 0 ? 4 : 2))) return false;
  }
  auto n = [&](std::size_t at, std::size_t len) { return std::atoi(v.substr(at, len).c_str()); };
  CQZOleDateTime t;
  return t.SetDateTime(n(0, 4), n(5, 2), n(8, 2), n(11, 2), n(14, 2), n(17, 2)) == 0;
}

// "[U]", "[D]", "[G]" or "[R]" and an id of 1 to 10 characters; a
// department, group or role may end in ",A", ",O" or ",M" (its rule).
bool IsParticipant(const std::string& v) {
  if (v.size() < 4 || v[0] != '[' || v[2] != ']' || std::strchr("UDGR", v[1]) == nullptr) return false;
  const std::size_t comma = v.find(',', 3);
  const std::size_t idLen = (comma == std::string::npos ? v.size() : comma) - 3;
  if (idLen < 1 || idLen > 10) return false;
  if (comma == std::string::npos) return true;
  return v[1] != 'U' && v.size() == comma + 2 && std::strchr("AOM", v[comma + 1]) != nullptr;
}

// Ten characters, "." and a version number.
bool IsApplication(const std::string& v) {
  return v.size() > 11 && v[10] == '.' && v.find('.') == 10 && AllDigits(v, 11);
}

// The stored variable of the name: the one of the scope when there is one,
// else one of another scope, else null.
const StoredVar* ByName(const std::vector<StoredVar>& stored, const std::string& name, char scope) {
  const StoredVar* other = nullptr;
  for (const StoredVar& s : stored) {
    if (s.name != name) continue;
    if (!s.scope.empty() && s.scope[0] == scope) return &s;
    if (other == nullptr) other = &s;
  }
  return other;
}

const StoredVar* BySeq(const std::vector<StoredVar>& stored, const std::string& seq) {
  for (const StoredVar& s : stored) {
    if (s.seq == seq) return &s;
  }
  return nullptr;
}

// The stored array whose item the name is ("#" array "." index), the
// longest such array name; null when the name is no item of one.
const StoredVar* ArrayOf(const std::vector<StoredVar>& stored, const std::string& name) {
  const StoredVar* best = nullptr;
  if (name.size() < 3 || name[0] != '#') return nullptr;
  for (const StoredVar& s : stored) {
    if (s.type.size() != 1 || !IsArrayValueType(s.type[0]) || s.name.empty()) continue;
    if (name.size() > s.name.size() + 2 && name.compare(1, s.name.size(), s.name) == 0 &&
        name[s.name.size() + 1] == '.' && (best == nullptr || s.name.size() > best->name.size())) {
      best = &s;
    }
  }
  return best;
}

// The keys and the sequence, which the server puts in itself.
bool IsServerColumn(const char* name) {
  return strcasecmp(name, "SvrID") == 0 || strcasecmp(name, "ProcID") == 0 || strcasecmp(name, "RlvntDataSeq") == 0;
}

bool IsKnownType(const std::string& type) {
  return type.size() == 1 && (IsScalarValueType(type[0]) || IsArrayValueType(type[0]));
}

}  // namespace

bool ValueFitsType(char bValueType, const std::string& value) {
  if (value.empty()) return true;
  if (IsArrayValueType(bValueType)) {
    // "(n)" or "(n)=[default]", the default of the item's type.
    const std::size_t close = value.find(')');
    if (value[0] != '(' || close == std::string::npos || !AllDigits(value, 1, close)) return false;
    if (close + 1 == value.size()) return true;
    if (value.compare(close + 1, 2, "=[") != 0 || value.back() != ']' || value.size() < close + 4) return false;
    return ValueFitsType(ItemValueType(bValueType), value.substr(close + 3, value.size() - close - 4));
  }
  switch (bValueType) {
    case 'A':
      return IsApplication(value);
    case 'D':
      return IsDateTime(value);
    case 'N':
      return IsNumber(value);
    case 'P':
      return IsParticipant(value);
    default:
      return IsScalarValueType(bValueType);
  }
}

std::uint32_t CheckClientRlvntRows(CQZEng* eng, ULONG ulProcID, CEData* rows) {
  if (eng == nullptr || rows == nullptr || rows->GetDRecordSet() == nullptr) return 0;
  const ULONG count = RowCount(rows);
  if (count == 0) return 0;
  RenameDefinitionFields(rows);
  // The instance's variables as stored now, each with the value a
  // condition reads (a shared row's value for scopes D and G).
  // Read afresh, not from the engine's cached view.
  CEData view(eng, "RlvntData");
  std::uint32_t rc = ReadRows(eng, &view, qzq::QUERY_ENG_GET_RLVNTDATA_WITH_SCOPE,
                              {eng->GetSvrID(), std::to_string(ulProcID)});
  if (rc != 0 && rc != QZ_DB_NO_RECORD) {
    xERREX(__FILE__, __LINE__, ulProcID, "ReadRows(QUERY_ENG_GET_RLVNTDATA_WITH_SCOPE) = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::vector<StoredVar> stored;
  for (ULONG i = 0, n = rc == 0 ? RowCount(&view) : 0; i < n && MoveTo(&view, i); ++i) {
    stored.push_back({TextOf(&view, "RlvntDataName"), TextOf(&view, "RlvntDataSeq"), TextOf(&view, "Scope"),
                      TextOf(&view, "ValueType"), TextOf(&view, "Value")});
  }
  CDFields* fields = rows->GetDRecordSet()->GetFields();
  const ULONG fieldCount = fields != nullptr ? fields->GetItemCount() : 0;

  for (ULONG row = 0; row < count && MoveTo(rows, row); ++row) {
    const QgEditModeEnum status = RowStatus(rows);
    const char mark = MarkOf(status);
    std::string name, seq, value, type, scope;
    ValueOf(rows, "RlvntDataName", &name);
    ValueOf(rows, "RlvntDataSeq", &seq);
    // No variable has sequence 0: an absent sequence may read so.
    if (seq == "0") seq.clear();
    // An unmarked Value counts only when it is not empty: a field the row
    // leaves out reads as empty, as an empty one does.
    ValueOf(rows, "Value", &value);
    ValueOf(rows, "ValueType", &type);
    ValueOf(rows, "Scope", &scope);
    auto refuse = [&](std::uint32_t code, const std::string& why) {
      xERREX(__FILE__, __LINE__, ulProcID,
             "Variables row %lu (DIRTY \"%c\", RlvntDataSeq [%s], RlvntDataName [%s], Value [%s]) %s: %d = %s\n",
             static_cast<unsigned long>(row + 1), mark, Shown(seq).c_str(), Shown(name).c_str(),
             Shown(value).c_str(), why.c_str(), static_cast<int>(code), QZErrorName(code));
      return code;
    };
    const char scopeLetter = scope.empty() ? QZ_SCOPE_INSTANCE : scope[0];
    const StoredVar* found = name.empty() ? nullptr : ByName(stored, name, scopeLetter);

    if (status == qgEditDelete) {
      const StoredVar* target = seq.empty() ? nullptr : BySeq(stored, seq);
      if (target == nullptr) return refuse(QZ_ERROR_NOT_FOUND_RLVNTDATA, "deletes no variable of the instance");
      if (!name.empty() && target->name != name) {
        return refuse(QZ_ERROR_NOT_FOUND_RLVNTDATA, "names another variable than its sequence");
      }
      continue;
    }
    if (status != qgEditAdd && status != qgEditUpdate) {
      // A row without a change mark is passed over: one read back and
      // sent unchanged is harmless; one that carries another value is a
      // change that would be lost.
      if (name.empty() && seq.empty()) continue;
      const StoredVar* s = found != nullptr ? found : BySeq(stored, seq);
      if (s == nullptr || (!value.empty() && s->value != value)) {
        return refuse(QZ_INVALID_VALUE, "has no change mark (DIRTY \"A\", \"M\" or \"D\") and would change nothing");
      }
      continue;
    }
    if (name.empty()) return refuse(QZ_INVALID_VALUE, "names no variable (RlvntDataName is empty)");
    // A changed row of a name the instance does not have becomes an insert
    // of every field it carries; any other row writes its marked fields.
    const bool addsAll = found == nullptr && status == qgEditUpdate;
    for (ULONG i = 0; i < fieldCount; ++i) {
      CDField* f = fields->GetItemByIndex(i);
      if (f == nullptr) continue;
      const RlvntDataColumn* column = FindRlvntDataColumn(f->GetName());
      const bool marked = f->IsDirty() != 0;
      if (column == nullptr) {
        const bool requestOnly =
            strcasecmp(f->GetName(), "ExistDataFile") == 0 || strcasecmp(f->GetName(), "Operator") == 0;
        if (marked && !requestOnly) {
          return refuse(QZ_INVALID_VALUE, std::string("has ") + f->GetName() +
                                              " marked changed, which is no field of a variable");
        }
        continue;
      }
      if (!marked && !addsAll) continue;
      const std::string text = f->GetValue() != nullptr ? f->GetValue() : "";
      if (text.empty() || IsServerColumn(column->name)) continue;
      if (column->width == 0 && !AllDigits(text)) {
        return refuse(QZ_INVALID_VALUE, std::string("has a ") + column->name + " that is no number");
      }
      if (column->width != 0 && Characters(text) > column->width) {
        return refuse(QZ_INVALID_VALUE, std::string("has a ") + column->name + " longer than " +
                                            std::to_string(column->width) + " characters");
      }
    }
    if (!scope.empty() && (scope.size() != 1 || std::strchr("IDG", scope[0]) == nullptr)) {
      return refuse(QZ_ERROR_INVALID_VARIABLE_SCOPE, "has no known Scope (I, D or G)");
    }
    if (found != nullptr && found->scope != std::string(1, scopeLetter)) {
      return refuse(QZ_ERROR_INVALID_VARIABLE_SCOPE, "has Scope [" + std::string(1, scopeLetter) +
                                                         (scope.empty() ? "] (none given)" : "]") +
                                                         ", not its variable's [" + found->scope + "]");
    }
    const bool valueMarked = IsFieldDirty(rows, "Value");
    const bool typeMarked = IsFieldDirty(rows, "ValueType");
    char letter = '\0';
    if (found == nullptr) {
      // A name the instance does not have: the update adds the variable.
      if (!IsKnownType(type)) {
        return refuse(QZ_ERROR_INVALID_RLVNTDATA_TYPE, "adds a variable without a known ValueType");
      }
      if (status == qgEditAdd) {
        // An added row writes only its marked fields: each field it gives
        // must be marked, or the variable would lack it (the server puts in
        // the keys and the sequence; the value is looked at below).
        for (const RlvntDataColumn& c : kRlvntDataColumns) {
          if (IsServerColumn(c.name) || strcasecmp(c.name, "Value") == 0) continue;
          // A number not given reads as 0.
          const std::string given = TextOf(rows, c.name);
          if (!IsFieldDirty(rows, c.name) && !given.empty() && !(c.width == 0 && given == "0")) {
            return refuse(QZ_INVALID_VALUE, std::string("has its ") + c.name + " not marked changed (DIRTY \"T\")");
          }
        }
      }
      if (!value.empty() && !valueMarked) {
        return refuse(QZ_INVALID_VALUE, "has its Value not marked changed (DIRTY \"T\")");
      }
      letter = type[0];
    } else {
      if (status == qgEditUpdate) {
        if (seq.empty()) {
          // Matched by its name: the stored sequence is the key of the update.
          rc = PutKey(rows, "RlvntDataSeq", found->seq);
          if (rc != 0) return refuse(rc, "cannot take the sequence of its name");
          xINFOEX(__FILE__, __LINE__, ulProcID,
                  "Variables row %lu (DIRTY \"M\") without RlvntDataSeq: [%s] matched by its name to sequence %s\n",
                  static_cast<unsigned long>(row + 1), Shown(name).c_str(), found->seq.c_str());
        } else if (seq != found->seq) {
          return refuse(QZ_ERROR_NOT_FOUND_RLVNTDATA, "has a RlvntDataSeq that is not its variable's");
        }
      }
      if (!value.empty() && !valueMarked && value != found->value) {
        return refuse(QZ_INVALID_VALUE, "has its Value not marked changed (DIRTY \"T\")");
      }
      letter = found->type.size() == 1 ? found->type[0] : '\0';
      if (!type.empty() && type != found->type) {
        if (!IsKnownType(type)) return refuse(QZ_ERROR_INVALID_RLVNTDATA_TYPE, "has no known ValueType");
        if (!typeMarked) return refuse(QZ_INVALID_VALUE, "has its ValueType not marked changed (DIRTY \"T\")");
        // A change of a shared variable writes its value alone.
        if (status == qgEditUpdate && scopeLetter != QZ_SCOPE_INSTANCE) {
          return refuse(QZ_ERROR_TYPE_MISMATCH, "has ValueType " + type + ", not its shared variable's " +
                                                    found->type + " (a change keeps the type)");
        }
        letter = type[0];
      }
    }
    if (found == nullptr || valueMarked || letter != found->type[0]) {
      const bool ownValue = found == nullptr || valueMarked;
      if (!ValueFitsType(letter, ownValue ? value : found->value)) {
        if (ownValue) {
          return refuse(QZ_ERROR_TYPE_MISMATCH, std::string("has a Value that does not fit ValueType ") + letter);
        }
        return refuse(QZ_ERROR_TYPE_MISMATCH, std::string("changes ValueType to ") + letter +
                                                  ", which its stored Value [" + Shown(found->value) +
                                                  "] does not fit");
      }
      const StoredVar* array = ArrayOf(stored, name);
      if (array != nullptr && letter != ItemValueType(array->type[0])) {
        return refuse(QZ_ERROR_TYPE_MISMATCH, "is an item of the array [" + Shown(array->name) + "] of ValueType " +
                                                  array->type + " but has ValueType " + std::string(1, letter));
      }
    }
    if (found == nullptr) {
      xINFOEX(__FILE__, __LINE__, ulProcID,
              "Variables row %lu (DIRTY \"%c\"): [%s] is no variable of the instance, added as a new one\n",
              static_cast<unsigned long>(row + 1), mark, Shown(name).c_str());
    }
  }
  return 0;
}

}  // namespace qzeng::data
