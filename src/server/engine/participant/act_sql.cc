// The SQL activity: the activity's SQL text, cut into statements at
// delimiter lines, runs statement by statement on the engine's own
// connection or on another database adapter named by the activity.
// Process values reach plain statements and selects only through the
// reserved-word substitution with quote doubling, and procedure calls only
// as bound parameters.
//
// Transactions: on the own connection the statements belong to the
// caller's transaction; a commit statement commits it and begins the next.
// A rollback statement undoes only this activity's work since its start or
// its last commit: when the text holds one, the activity begins with a
// commit of what the caller did before it, so that rolling back never
// reaches the caller's work. On another adapter's connection commit and
// rollback end that connection's work so far and begin anew; what is left
// is committed at the end when every statement succeeded, else rolled back.
//
// Rights: on the own connection each statement runs under the database role
// qzactivity (SET ROLE before it, RESET ROLE after it, on every path), which
// may use the process and business tables but not members' passwords,
// sessions, single-sign-on and service logins, servers, configuration,
// audit or folder authority (db/990_client_sql_roles.sql), nor the
// session-level advisory locks, pg_sleep or set_config. A statement may only
// read or write rows (SELECT, INSERT, UPDATE, DELETE, MERGE, WITH, VALUES,
// TABLE, CALL): one that could set the role back (SET, RESET, DISCARD, DO)
// or make something is refused before it runs.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/sql_role.h"
#include "server/engine/data/sql_stmt.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

namespace {

using qzeng::Logged;

using namespace qzeng::data;

// The ActInfo flag: a database error of the activity does not fail it.
constexpr ULONG kActInfoGoOnAfterDBError = 0x20;

struct VarList {
  CQZEng* eng;
  VY_SQLVAR* p = nullptr;
  ULONG n = 0;
  ~VarList() { Reset(); }
  void Reset() {
    eng->FreevySQLVariable(p, n);
    p = nullptr;
    n = 0;
  }
};

}  // namespace

std::uint32_t CQZEng::wExecActSql(ULONG ulProcID, ULONG ulActSeq) {
  QZENG_TRACE(ulProcID, "wExecActSql() START\n");
  std::uint32_t rc = 0;
  // 1. The activity row and its flags.
  CEData act(this, "Act");
  const std::string procText = std::to_string(ulProcID), actText = std::to_string(ulActSeq);
  if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), procText.c_str(), actText.c_str(), nullptr)) != 0) {
    return Logged(ulProcID, "GetRecord(Act)", rc);
  }
  if (RowCount(&act) == 0 || !MoveTo(&act, 0)) return Logged(ulProcID, "GetRecord(Act)", QZ_ERROR_INVALID_ACTSEQ);
  const ULONG actInfo = ULongOf(&act, "ActInfo");

  // 2. The settings of the activity information file.
  char infoPath[QZ_TEMP_NAME_SIZE] = "";
  if ((rc = wGetFileNameByTypeAndVersion(eAct_InfoFile, ulProcID, ulActSeq, infoPath)) != 0) {
    return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
  }
  char alias[129] = "", codeSeq[101] = "", msgSeq[101] = "";
  char* stmtText = nullptr;
  {
    CEXMLFc codec;
    if ((rc = codec.CompXMLParse(infoPath)) != 0) return Logged(ulProcID, "CEXMLFc::CompXMLParse", rc);
    rc = codec.FillDataToSqlData("Sql", alias, &stmtText, codeSeq, msgSeq);
  }
  const std::string text = stmtText != nullptr ? stmtText : "";
  const bool hasStmt = stmtText != nullptr;
  VyFree(stmtText);
  if (rc != 0) return Logged(ulProcID, "CEXMLFc::FillDataToSqlData", rc);
  if (!hasStmt) return Logged(ulProcID, "FillDataToSqlData(Stmt)", QZ_ERROR_EMPTY_SQL_DATA);
  const bool ownConn = alias[0] == '\0' || strcasecmp(alias, "publicpipe") == 0;
  if (IsThreadLoggingTurnedOn()) {
    SaveCallStack("SQL Activity (processid=%lu, SQL=%s, Alias=%s) Starts\n", static_cast<unsigned long>(ulProcID),
                  text.c_str(), alias);
  }

  // 4. The statements (cut before any connection is opened: a text that
  // cannot be cut runs nothing).
  std::vector<std::string> stmts;
  if ((rc = SqlCutStatements(text, &stmts)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "szSqlStmt = \"%s\"\n", text.c_str());
    return Logged(ulProcID, "SqlCutStatements", rc);
  }

  // 3. The connection.
  std::unique_ptr<CQZEng> other;
  if (!ownConn) {
    // The alias names a channel of another adapter, never a path.
    if (std::strchr(alias, '/') != nullptr || std::strstr(alias, "..") != nullptr) {
      return Logged(ulProcID, "DBAlias", QZ_INVALID_VALUE);
    }
    other = std::make_unique<CQZEng>(GetConnData());
    other->SetLogProcID(GetLogProcID());
    if ((rc = other->Start(1, alias)) != 0) {
      Logged(ulProcID, "CEMisc::Start(alias)", rc);
      other->End(rc, 0, 1, -1);
      return rc;
    }
  } else if (strcasestr(text.c_str(), "rollback") != nullptr) {
    // A rollback statement must not reach the caller's work before this
    // activity: that work is committed first.
    if ((rc = wSeparateDBTrans(0, 1, 1)) != 0) return Logged(ulProcID, "wSeparateDBTrans", rc);
  }
  CQZEng* conn = ownConn ? this : other.get();

  // Ends this or the other connection's work so far and begins anew.
  auto restart = [&](bool commit) -> std::uint32_t {
    if (commit) return conn->wSeparateDBTrans(0, 1, 1);
    std::uint32_t r = conn->EndTrans(QZ_ERROR_IGNORE_ERROR_CODE, 1, 1);
    conn->wResetCEData();
    if (r != QZ_ERROR_IGNORE_ERROR_CODE && r != 0) return r;
    return conn->BeginTrans(0, 0);
  };

  // 5. Each statement in turn.
  for (std::size_t i = 0; rc == 0 && i < stmts.size(); ++i) {
    const std::string& stmt = stmts[i];
    std::string execText, procName;
    ULONG kind = 0;
    VarList vars{this};
    if ((rc = wParseSqlStmt(ulProcID, ulActSeq, stmt.c_str(), &execText, &procName, &kind, &vars.p, &vars.n)) != 0) {
      Logged(ulProcID, "wParseSqlStmt", rc);
      break;
    }
    std::uint32_t dbrc = 0;
    switch (kind) {
      case kSqlPlain:
      case kSqlSelectInto: {
        if (execText.find_first_not_of(" \t\r\n;") == std::string::npos) break;  // nothing to run ("end")
        std::vector<char> src(execText.begin(), execText.end());
        src.push_back('\0');
        char* sql = nullptr;
        rc = wSubstituteReservedWord(ulProcID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, src.data(), &sql, 1, 0);
        if (rc != 0) {
          Logged(ulProcID, "wSubstituteReservedWord", rc);
          break;
        }
        if (ownConn && !SqlIsRowStatement(sql)) {
          xERREX(__FILE__, __LINE__, ulProcID,
                 "An SQL activity statement may only read or write rows: \"%.200s\"\n", sql);
          VyFree(sql);
          rc = Logged(ulProcID, "statement kind", QZ_ERROR_INVALID_SQL_SYNTAX);
          break;
        }
        ULONG affected = 0;
        CDRecordSet* rs = nullptr;
        {
          SqlActivityRole role(this, ulProcID);
          if (ownConn && (rc = role.Take()) != 0) {
            VyFree(sql);
            break;
          }
          dbrc = conn->Execute(sql, &affected, &rs, true);
        }
        std::unique_ptr<CDRecordSet> owned(rs);
        if (IsThreadLoggingTurnedOn()) {
          SaveCallStack("%s type SQL Activity (processid=%lu, SQL=%s, Alias=%s) errCode=%d\n",
                        kind == kSqlPlain ? "Normal" : "INTO", static_cast<unsigned long>(ulProcID), sql, alias,
                        static_cast<int>(dbrc));
        }
        VyFree(sql);
        if (dbrc == 0 && kind == kSqlSelectInto) {
          if (owned == nullptr) {
            rc = Logged(ulProcID, "select into without a result", QZ_ERROR_INCORRECT_NUMBER_OF_VARIABLE);
          } else if ((rc = wUpdateVariableValues(ulProcID, owned.get(), vars.p, vars.n)) != 0) {
            Logged(ulProcID, "wUpdateVariableValues", rc);
          }
        }
        break;
      }
      case kSqlInvoke: {
        // The call runs under the role on the own connection
        // (wExecuteTokenizedInvokeStmt); its outputs are written back as
        // the login.
        dbrc = wExecuteTokenizedInvokeStmt(ulProcID, procName.c_str(), vars.p, vars.n, conn);
        if (IsThreadLoggingTurnedOn()) {
          SaveCallStack("INVOKE type SQL Activity (processid=%lu, SQL=%s, Alias=%s) errCode=%d\n",
                        static_cast<unsigned long>(ulProcID), procName.c_str(), alias, static_cast<int>(dbrc));
        }
        break;
      }
      case kSqlCommit:
        if ((rc = restart(true)) != 0) Logged(ulProcID, "commit", rc);
        break;
      case kSqlRollback:
        if ((rc = restart(false)) != 0) Logged(ulProcID, "rollback", rc);
        break;
      default:
        rc = Logged(ulProcID, "statement kind", QZ_ERROR_INVALID_RLVNTDATA_TYPE);
        break;
    }
    if (rc != 0 || dbrc == 0) continue;

    // 6. A database error: the activity fails unless it goes on after them.
    if ((actInfo & kActInfoGoOnAfterDBError) == 0) {
      rc = Logged(ulProcID, kind == kSqlInvoke ? "wExecuteTokenizedInvokeStmt" : "CDConnection::Execute", dbrc);
      if (!ownConn && conn->GetErrorMsg() != nullptr) SetErrorMsg(conn->GetErrorMsg());
      break;
    }
    if ((rc = wAddEvent('A', 'E', GetUsrID(), ulProcID, ulActSeq, 0, 0, static_cast<int>(dbrc), nullptr, nullptr)) !=
        0) {
      Logged(ulProcID, "wAddEvent", rc);
      break;
    }
    if (codeSeq[0] != '\0' || msgSeq[0] != '\0') {
      char msg[64] = "";
      wGetDBErrMessage(dbrc, msg);
      if (msg[0] != '\0' && (rc = wUpdateErrRlvntData(ulProcID, codeSeq, msgSeq, dbrc, msg)) != 0) {
        Logged(ulProcID, "wUpdateErrRlvntData", rc);
      }
    }
  }

  // 7. The other connection commits what is left, or rolls it back.
  if (other != nullptr) {
    const std::uint32_t end = other->End(rc, 1, 1, -1);
    if (end != 0 && other->GetErrorMsg() != nullptr) SetErrorMsg(other->GetErrorMsg());
    rc = end;
  }
  if (IsThreadLoggingTurnedOn()) {
    SaveCallStack("SQL Activity (processid=%lu, SQL=%s, Alias=%s) ENDS %d\n", static_cast<unsigned long>(ulProcID),
                  text.c_str(), alias, static_cast<int>(rc));
  }
  QZENG_TRACE(ulProcID, "wExecActSql() = %d END\n", static_cast<int>(rc));
  return rc;
}
