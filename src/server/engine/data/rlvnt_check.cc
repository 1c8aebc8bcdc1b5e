// The check of a client's variables record set before the central update
// (see rlvnt_check.h): every row either changes what it says or is refused.
#include "server/engine/data/rlvnt_check.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::data {

namespace {

struct StoredVar {
  std::string name, seq, type, value;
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

const StoredVar* ByName(const std::vector<StoredVar>& stored, const std::string& name) {
  for (const StoredVar& s : stored) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const StoredVar* BySeq(const std::vector<StoredVar>& stored, const std::string& seq) {
  for (const StoredVar& s : stored) {
    if (s.seq == seq) return &s;
  }
  return nullptr;
}

}  // namespace

bool ValueFitsType(char bValueType, const std::string& value) {
  if (value.empty()) return true;
  if (bValueType == 'N') {
    std::size_t i = value[0] == '-' || value[0] == '+' ? 1 : 0;
    bool digit = false, point = false;
    for (; i < value.size(); ++i) {
      const char c = value[i];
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
  if (bValueType == 'D') return suIsDTime(value.c_str()) == 0;
  return true;
}

std::uint32_t CheckClientRlvntRows(CQZEng* eng, ULONG ulProcID, CEData* rows) {
  if (eng == nullptr || rows == nullptr || rows->GetDRecordSet() == nullptr) return 0;
  const ULONG count = RowCount(rows);
  if (count == 0) return 0;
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
    stored.push_back({TextOf(&view, "RlvntDataName"), TextOf(&view, "RlvntDataSeq"), TextOf(&view, "ValueType"),
                      TextOf(&view, "Value")});
  }

  for (ULONG row = 0; row < count && MoveTo(rows, row); ++row) {
    const QgEditModeEnum status = RowStatus(rows);
    const char mark = MarkOf(status);
    std::string name, seq, value, type;
    ValueOf(rows, "RlvntDataName", &name);
    ValueOf(rows, "RlvntDataSeq", &seq);
    // No variable has sequence 0: an absent sequence may read so.
    if (seq == "0") seq.clear();
    const bool hasValue = ValueOf(rows, "Value", &value);
    ValueOf(rows, "ValueType", &type);
    auto refuse = [&](std::uint32_t code, const char* why) {
      xERREX(__FILE__, __LINE__, ulProcID,
             "Variables row %lu (DIRTY \"%c\", RlvntDataSeq [%s], RlvntDataName [%s], Value [%s]) %s: %d = %s\n",
             static_cast<unsigned long>(row + 1), mark, Shown(seq).c_str(), Shown(name).c_str(),
             Shown(value).c_str(), why, static_cast<int>(code), QZErrorName(code));
      return code;
    };
    const StoredVar* found = name.empty() ? nullptr : ByName(stored, name);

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
      if (s == nullptr || (hasValue && s->value != value)) {
        return refuse(QZ_INVALID_VALUE, "has no change mark (DIRTY \"A\", \"M\" or \"D\") and would change nothing");
      }
      continue;
    }
    if (name.empty()) return refuse(QZ_INVALID_VALUE, "names no variable (RlvntDataName is empty)");
    const bool valueMarked = IsFieldDirty(rows, "Value");
    if (found == nullptr) {
      // A name the instance does not have: the update adds the variable.
      if (type.empty() || !(IsScalarValueType(type[0]) || IsArrayValueType(type[0]))) {
        return refuse(QZ_ERROR_INVALID_RLVNTDATA_TYPE, "adds a variable without a known ValueType");
      }
      if (hasValue && !value.empty() && !valueMarked) {
        return refuse(QZ_INVALID_VALUE, "has its Value not marked changed (DIRTY \"T\")");
      }
      if (valueMarked && !ValueFitsType(type[0], value)) {
        return refuse(QZ_ERROR_TYPE_MISMATCH, "has a value that does not fit its ValueType");
      }
      xINFOEX(__FILE__, __LINE__, ulProcID,
              "Variables row %lu (DIRTY \"%c\"): [%s] is no variable of the instance, added as a new one\n",
              static_cast<unsigned long>(row + 1), mark, Shown(name).c_str());
      continue;
    }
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
    if (hasValue && !valueMarked && value != found->value) {
      return refuse(QZ_INVALID_VALUE, "has its Value not marked changed (DIRTY \"T\")");
    }
    const char letter = !type.empty() ? type[0] : (!found->type.empty() ? found->type[0] : 'S');
    if (!type.empty() && !(IsScalarValueType(letter) || IsArrayValueType(letter))) {
      return refuse(QZ_ERROR_INVALID_RLVNTDATA_TYPE, "has no known ValueType");
    }
    if (valueMarked && !ValueFitsType(letter, value)) {
      return refuse(QZ_ERROR_TYPE_MISMATCH, "has a value that does not fit its ValueType");
    }
  }
  return 0;
}

}  // namespace qzeng::data
