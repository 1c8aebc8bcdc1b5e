// 85105: stored-procedure and stored-function calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "server/dbadapter/adapter_log.h"
#include "server/dbadapter/rdb_exec.h"

namespace {

bool IsHandledType(std::uint32_t type) {
  return type == qgSmallInt || type == qgInteger || type == qgDate || type == qgChar || type == qgNumeric ||
         type == qgVarChar;
}

bool IsIntegerType(std::uint32_t type) { return type == qgSmallInt || type == qgInteger; }

qzdb::ParamDir ToDir(std::uint32_t direction) {
  switch (direction) {
    case qgParamOutput:
      return qzdb::ParamDir::kOut;
    case qgParamInputOutput:
      return qzdb::ParamDir::kInOut;
    case qgParamReturnValue:
      return qzdb::ParamDir::kReturn;
    default:
      return qzdb::ParamDir::kIn;
  }
}

// The value of an integer parameter as the call passes it ("%d"; a small
// integer keeps its low 16 bits).
std::int32_t ParseInteger(const std::string& text, std::uint32_t type) {
  std::int32_t v = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return type == qgSmallInt ? static_cast<std::int16_t>(v) : v;
}

// The call as it is recorded for the session's last statement and the logs:
// "begin [:return := ]NAME[(:A,:B)]; end;".
std::string CallText(const DBProcRequest& req) {
  std::string text = "begin ";
  std::size_t first = 0;
  if (!req.params.empty() && req.params[0].ulDirection == qgParamReturnValue) {
    text += ":return := ";
    first = 1;
  }
  text += req.name;
  if (first < req.params.size()) {
    text += '(';
    for (std::size_t i = first; i < req.params.size(); ++i) {
      if (i > first) text += ',';
      text += ':' + req.params[i].name;
    }
    text += ')';
  }
  text += "; end;";
  return text;
}

class ProcedureRun {
 public:
  explicit ProcedureRun(RdbExecContext& ctx) : ctx_(ctx) {}

  std::uint32_t Run() {
    try {
      return Handle();
    } catch (...) {
      RDB_ERREX(ctx_.ulProcID, "Unhandled exception in RDB_ExecStoredProcedure() = %d\n", QZ_DB_ADAPTER_EXCEPTION);
      try {
        WriteFailure(QZ_DB_ADAPTER_EXCEPTION);
      } catch (...) {
      }
      return QZ_DB_ADAPTER_EXCEPTION;
    }
  }

 private:
  std::uint32_t Handle();
  std::uint32_t Attempt();

  std::uint32_t Write(const std::string& bytes) {
    if (writeFailed_ != 0) return writeFailed_;
    replied_ = true;
    writeFailed_ = ctx_.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return writeFailed_;
  }
  void WriteFailure(std::uint32_t code) {
    if (replied_) return;  // one reply per message
    Write(EncodeReturnBlock(code, ctx_.hooks->ErrorText()));
  }

  // The debug lines of a call: the procedure, then each parameter with its
  // value (after a failed call, outputs and return values are left out).
  void DumpParams(const std::vector<qzdb::ProcParam>& params, const std::vector<std::size_t>& origin, bool ok) {
    RDB_DBGEX(ctx_.ulProcID, "caller_t=%lu %s Stored procedure: [%s]\n",
              static_cast<unsigned long>(ctx_.ulCallerThreadID), ctx_.szExecuteDTime.c_str(), req_.name.c_str());
    if (req_.params.empty()) RDB_DBGEX(ctx_.ulProcID, "No parameter for '%s'\n", req_.name.c_str());
    for (std::size_t k = 0; k < params.size(); ++k) {
      const DBProcParam& p = req_.params[origin[k]];
      if (!ok && (p.ulDirection == qgParamOutput || p.ulDirection == qgParamReturnValue)) continue;
      const std::string value = params[k].value.value_or("");
      if (IsIntegerType(p.ulType)) {
        RDB_DBGEX(ctx_.ulProcID, "%s [%s = %d]\n", req_.name.c_str(), p.name.c_str(),
                  static_cast<int>(ParseInteger(value, p.ulType)));
      } else {
        RDB_DBGEX(ctx_.ulProcID, "%s [%s = '%s']\n", req_.name.c_str(), p.name.c_str(),
                  bSecret_ ? QZMaskSecret(value.c_str()).c_str() : value.c_str());
      }
    }
  }

  RdbExecContext& ctx_;
  DBProcRequest req_;
  std::string callText_;
  bool bSecret_ = false;  // a call on secrets: values masked
  bool replied_ = false;
  std::uint32_t writeFailed_ = 0;
};

std::uint32_t ProcedureRun::Handle() {
  ctx_.hooks->ClearLastSql();
  std::uint32_t rc = ReadProcRequest(ctx_.read, &req_);
  if (rc != 0) {
    RDB_ERREX(ctx_.ulProcID, "Procedure[%s] ReadData_PARAMINFO Error(%d)\n", req_.name.c_str(), rc);
    // A broken channel gets no reply, nor does a request above its bounds
    // (2111: left unread, the channel ends).
    if (rc == QZ_INVALID_VALUE) WriteFailure(rc);
    return rc;
  }
  if ((rc = ctx_.hooks->RefuseForLostTransaction()) != 0) {
    WriteFailure(rc);
    return rc;
  }
  if (ctx_.fDebug2) {
    std::printf("SQL-%d-%d-%s\n", static_cast<int>(getpid()), static_cast<int>(ctx_.ulConnIndex), req_.name.c_str());
    std::fflush(stdout);
  }
  callText_ = CallText(req_);
  ctx_.hooks->SetLastSql(callText_, {});
  // A call on secrets shows its values masked in every line, also where an
  // error text of the database repeats them.
  std::vector<std::string> names;
  for (const DBProcParam& p : req_.params) names.push_back(p.name);
  bSecret_ = IsSecretCall(req_.name, names);
  if (bSecret_) {
    std::vector<std::string> values;
    for (const DBProcParam& p : req_.params) {
      std::string v(p.value.data(), strnlen(p.value.data(), p.value.size()));
      if (!v.empty()) values.push_back(std::move(v));
    }
    ctx_.hooks->SetMaskedValues(std::move(values));
  }

  // As for statements: a call is run again after a lost connection only
  // when no transaction was lost with it.
  rc = RunWithReruns(ctx_, ctx_.session->InTransaction(), [this] { return Attempt(); }, [this] { return !replied_; });
  if (rc != 0) WriteFailure(rc);
  return rc;
}

std::uint32_t ProcedureRun::Attempt() {
  // Parameters of an unhandled type are read and left out of the call.
  std::vector<qzdb::ProcParam> params;
  std::vector<std::size_t> origin;  // request index of each call parameter
  for (std::size_t i = 0; i < req_.params.size(); ++i) {
    const DBProcParam& p = req_.params[i];
    if (!IsHandledType(p.ulType)) continue;
    qzdb::ProcParam cp;
    cp.name = p.name;
    cp.dir = ToDir(p.ulDirection);
    if (cp.dir == qzdb::ParamDir::kIn || cp.dir == qzdb::ParamDir::kInOut) {
      // The value text ends at its first zero byte; size 0 is NULL.
      std::string value(p.value.data(), strnlen(p.value.data(), p.value.size()));
      if (!p.value.empty()) {
        cp.value = IsIntegerType(p.ulType) ? std::to_string(ParseInteger(value, p.ulType)) : value;
      }
    }
    params.push_back(std::move(cp));
    origin.push_back(i);
  }

  qzdb::DbResult r = ctx_.session->CallProcedure(req_.name, params);
  if (ctx_.fDebug) DumpParams(params, origin, r == qzdb::DbResult::kOk);
  ctx_.hooks->SetLastSql(callText_, {});
  if (r != qzdb::DbResult::kOk) {
    std::uint32_t rc = ctx_.hooks->CheckError(r, true);
    if (rc == 0) rc = QZ_DB_INVALID_HANDLE;
    RDB_ERREX(ctx_.ulProcID, "caller_t=%lu %s OCIStmtExecute() = %d\n",
              static_cast<unsigned long>(ctx_.ulCallerThreadID), ctx_.szExecuteDTime.c_str(), rc);
    return rc;
  }

  // Output values, in request order. An integer that comes back NULL keeps
  // the value it was sent with (0 for a pure output).
  std::vector<DBProcOutValue> values(req_.params.size());
  for (std::size_t k = 0; k < params.size(); ++k) {
    const DBProcParam& p = req_.params[origin[k]];
    if (!IsProcOutput(p.ulDirection)) continue;
    DBProcOutValue& v = values[origin[k]];
    const qzdb::Value& result = params[k].value;
    if (IsIntegerType(p.ulType)) {
      if (result.has_value() && !result->empty()) {
        v.lNumber = ParseInteger(*result, p.ulType);
      } else if (p.ulDirection == qgParamInputOutput && !p.value.empty()) {
        v.lNumber = ParseInteger(std::string(p.value.data(), strnlen(p.value.data(), p.value.size())), p.ulType);
      }
    } else if (!result.has_value()) {
      v.bNull = true;
    } else if (result->size() > p.ulSize) {
      // The caller's buffer cannot hold the value: the call fails rather
      // than handing back a cut value.
      std::uint32_t rc = QZ_DB_DATA_TOO_LARGE;
      ctx_.hooks->SetError(rc, "output value of parameter " + p.name + " is " + std::to_string(result->size()) +
                                   " bytes, longer than its size " + std::to_string(p.ulSize));
      RDB_ERR("%d = %s\n", rc, QZErrorName(rc));
      return rc;
    } else {
      v.text = *result;
    }
  }
  std::uint32_t rc = Write(EncodeReturnBlock(0) + EncodeProcReplyValues(req_.params, values));
  if (rc != 0) RDB_ERREX(ctx_.ulProcID, "WriteData_PARAMVALUE() = %d\n", rc);
  return rc;
}

}  // namespace

std::uint32_t RDB_ExecStoredProcedure(RdbExecContext& ctx) { return ProcedureRun(ctx).Run(); }
