/*
 * Turns a prepared query into SQL text and runs it, keeping SQL written by a client apart from the
 * server's own. RunProcessSearch has MakeSearchStatement fill a QZSearchStatement and passes it to
 * RunSearchStatement, which runs server SQL directly and client SQL in a read-only transaction
 * that is rolled back in the end. RunClientStatement is the writing counterpart, with a different
 * role and a commit. Both client paths keep one order: check the role, set the time limits, switch
 * to the role, run the text. The limits must come before the switch, because the role may not call
 * set_config.
 */
#include "server/query/search_run.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/folder_list.h"
#include "server/query/generate_sql.h"
#include "server/query/pf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"

namespace {

void LogCode(std::uint32_t rc) { xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), QZErrorName(rc)); }

// The builder's conditions (without the ordering) as a complete WHERE body.
std::string WhereBody(const std::string& body) {
  // Makes the conditions fit behind a WHERE in each case: an empty body gives "true", " AND (x=1)"
  // gives "true AND (x=1)", and " (x=1)" gives the same because the missing AND is supplied.
  std::size_t i = 0;
  while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  if (i == body.size()) return "true";
  // AND counts only as a whole word. A condition starting with a column such as "android" goes on
  // with a letter, so it gets an AND put in front.
  const bool startsWithAnd = body.size() >= i + 3 && strncasecmp(body.c_str() + i, "AND", 3) == 0 &&
                             (i + 3 == body.size() || !(std::isalnum(static_cast<unsigned char>(body[i + 3])) ||
                                                        body[i + 3] == '_'));
  return startsWithAnd ? "true" + body : "true AND" + body;
}

// The COLUMNS value of the portal monitor as select-list entries.
std::string ColumnEntries(const char* columns) {
  // Splits at commas and semicolons, trims blanks and tabs, and drops empty items: "A, B;;C "
  // becomes ", A, B, C". The leading comma of each entry lets the text follow columns already in a
  // select list; an empty or null input adds nothing.
  std::string out;
  std::string item;
  auto flush = [&] {
    std::size_t a = item.find_first_not_of(" \t");
    std::size_t b = item.find_last_not_of(" \t");
    if (a != std::string::npos) out += ", " + item.substr(a, b - a + 1);
    item.clear();
  };
  for (const char* p = columns ? columns : ""; *p; ++p) {
    if (*p == ',' || *p == ';') {
      flush();
    } else {
      item += *p;
    }
  }
  flush();
  return out;
}

// The tables the search role reads, each with the row policy
// "qzsearch_rows" of db/990_client_sql_roles.sql.
constexpr const char* kRoleTables[] = {"procs", "witem",   "act",      "trans",         "procapp",   "rlvntdata",
                                       "mdata", "procdef", "mdatadef", "drlvntdataval", "grlvntdata"};

// The settings the row policies read, in the order of QZSearchStatement::scope.
constexpr const char* kScopeSettings[] = {"qz.search_server",       "qz.search_member",    "qz.search_inst",
                                          "qz.search_inst_limited", "qz.search_arch",      "qz.search_arch_limited",
                                          "qz.search_def",          "qz.search_gvar"};

// A folder list ("10,11", "0" or null) as an integer array text ("{10,11}",
// "{}"); the id 0, which names no folder, is left out.
std::string IdArray(const char* list) {
  // Characters other than digits only separate ids, so the result consists of digits, commas and
  // the braces. For example "10,0,11" gives "{10,11}".
  std::string out = "{";
  std::string id;
  auto flush = [&] {
    // True only for an id with a digit other than 0. The same test also drops the empty id that
    // two separators in a row, or the end of the text, would produce.
    if (id.find_first_not_of('0') != std::string::npos) {
      if (out.size() > 1) out += ',';
      out += id;
    }
    id.clear();
  };
  for (const char* p = list ? list : ""; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      id += *p;
    } else {
      flush();
    }
  }
  flush();
  return out + "}";
}

// A number of seconds of [System] in server.ini: the default when missing,
// not a number or 0, at most 86400.
unsigned long ServerIniSeconds(const char* key, unsigned long byDefault) {
  char text[64] = "";
  const std::string fallback = std::to_string(byDefault);
  jzGetPrivateProfileString("System", key, fallback.c_str(), text, sizeof text, GetServerIniPath());
  char* end = nullptr;
  // Reads leading digits, so "45s" counts as 45 and "abc" falls back to the default. A number too
  // large for the type comes back as its maximum and is then cut to 86400.
  unsigned long n = std::strtoul(text, &end, 10);
  if (end == text || n == 0) n = byDefault;
  return std::min(n, 86400UL);
}

// The checks as the login, before the role is taken on: a role that may
// call set_config could take the session back to the login, or widen its
// rows, inside the client's SELECT; one that may call a function outside
// the allow-list (an advisory lock, which outlives the transaction in the
// pooled session; a sleep) could hold the database; a table it reads
// without row security would show every row. Then client SQL is not run.
std::uint32_t CheckRole(CDConnection* pConn) {
  // Gathers three answers in one row and refuses unless each is exactly the expected one. A
  // missing row, a null or an unexpected text counts as a refusal, so an unclear answer never lets
  // client SQL run.
  const std::string role = QZ_SEARCH_ROLE;
  std::string check =
      "select cast(has_function_privilege('" + role +
      "', 'pg_catalog.set_config(text,text,boolean)', 'EXECUTE') as varchar(5)) as can, "
      "cast(has_function_privilege('" + role + "', 'pg_catalog.pg_advisory_lock(bigint)', 'EXECUTE') or "
      "has_function_privilege('" + role + "', 'pg_catalog.pg_sleep(double precision)', 'EXECUTE') "
      "as varchar(5)) as wide, "
      "cast((select count(*) from pg_catalog.pg_class c where c.relrowsecurity and exists (select 1 from "
      "pg_catalog.pg_policy p where p.polrelid = c.oid and p.polname = 'qzsearch_rows') and c.oid in (";
  // to_regclass gives null for a table that does not exist, which matches no row of pg_class; the
  // table is then missing from the count and the comparison below fails.
  for (std::size_t i = 0; i < std::size(kRoleTables); ++i) {
    check += std::string(i ? ", " : "") + "to_regclass('" + kRoleTables[i] + "')";
  }
  check += ")) as integer) as walled";
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = pConn->Execute(check.c_str(), &n, &rs);
  // Takes ownership before the result code is tested, so the record set is released on the failure
  // returns too.
  std::unique_ptr<CDRecordSet> hold(rs);
  if (rc != 0) return rc;
  CDField* can = rs ? rs->GetFields()->GetItem("can") : nullptr;
  CDField* wide = rs ? rs->GetFields()->GetItem("wide") : nullptr;
  CDField* walled = rs ? rs->GetFields()->GetItem("walled") : nullptr;
  // The first test also covers a null rs, since can is null in that case; the later uses of rs
  // depend on this order.
  const bool row = can != nullptr && wide != nullptr && walled != nullptr && rs->GetRecordCount() > 0 &&
                   rs->MoveFirst() == 0;
  const char* value = row ? can->GetValue() : nullptr;
  if (value == nullptr || std::string(value) != "false") {
    xERR(__FILE__, __LINE__,
         "The search role %s may call set_config: client SQL is not run until EXECUTE on "
         "pg_catalog.set_config(text, text, boolean) is revoked from PUBLIC\n",
         QZ_SEARCH_ROLE);
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // wide and walled can be used without another test: a non-null value above means that row was
  // true, and so that all three fields exist.
  const char* functions = wide->GetValue();
  if (functions == nullptr || std::string(functions) != "false") {
    xERR(__FILE__, __LINE__,
         "The search role %s may call built-in functions outside its allow-list (pg_advisory_lock, pg_sleep): "
         "client SQL is not run until db/admin/client_sql_functions.sql is run by an administrator\n",
         QZ_SEARCH_ROLE);
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const char* tables = walled->GetValue();
  // Compares with the length of kRoleTables, so a table added to the list is checked without a
  // change here, but it also needs row security and the named policy before client SQL runs again.
  if (tables == nullptr || std::string(tables) != std::to_string(std::size(kRoleTables))) {
    xERR(__FILE__, __LINE__,
         "A table the search role %s reads has no row security: client SQL is not run until "
         "db/990_client_sql_roles.sql is loaded again\n",
         QZ_SEARCH_ROLE);
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// The limits, the scope, the role and the checks inside the transaction
// just begun.
std::uint32_t EnterScope(CDConnection* pConn, const std::string& scope) {
  // Needs an open transaction, because what it sets is local to one. On failure it leaves the
  // transaction open for BeginSearchTransaction to roll back.
  std::uint32_t rc = CheckRole(pConn);
  if (rc != 0) return rc;
  // The time limits and the rows the role will see, set local to the
  // transaction while the session is still the login (the role may not
  // call set_config); without a scope the role sees no rows.
  const std::string limits = std::to_string(ClientSQLStatementTimeoutMs()) + "\v" +
                             std::to_string(ClientSQLLockTimeoutMs());
  // The set_config calls are joined into one expression so that a single statement makes all
  // settings; the length cast to integer just gives it a small result.
  std::string set = "select cast(length(set_config('statement_timeout', '%s', true) || "
                    "set_config('lock_timeout', '%s', true)";
  if (!scope.empty()) {
    // Each setting adds one '%s', filled in order from the values separated by "\v". With a scope
    // that makes 2 limits and 8 scope values, so the order here, in kScopeSettings and in
    // MakeSearchScope must stay the same.
    for (const char* setting : kScopeSettings) {
      set += std::string(" || set_config('") + setting + "', '%s', true)";
    }
  }
  set += ") as integer) as n";
  const std::string params = scope.empty() ? limits : limits + "\v" + scope;
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  rc = pConn->Execute(set.c_str(), params.c_str(), &n, &rs);
  delete rs;
  if (rc != 0) return rc;
  rs = nullptr;
  // SET LOCAL lasts until the transaction ends, so the session goes back to its login role with
  // the rollback.
  const std::string role = std::string("SET LOCAL ROLE ") + QZ_SEARCH_ROLE;
  rc = pConn->Execute(role.c_str(), &n, &rs);
  delete rs;
  return rc;
}

// The checks of QZ_STATEMENT_ROLE as the login, before the role is taken
// on: one that may call set_config could take the session back to the
// login; one that may call an advisory lock or pg_sleep could hold the
// database; one that may read members' passwords reads what no statement
// of a client may. Then the statement is not run.
std::uint32_t CheckStatementRole(CDConnection* pConn) {
  // The privileges are joined with OR into one column, so a single one of them is enough to turn
  // the answer into something other than "false".
  const std::string role = QZ_STATEMENT_ROLE;
  const std::string check =
      "select cast(has_function_privilege('" + role + "', 'pg_catalog.set_config(text,text,boolean)', 'EXECUTE') or "
      "has_function_privilege('" + role + "', 'pg_catalog.pg_advisory_lock(bigint)', 'EXECUTE') or "
      "has_function_privilege('" + role + "', 'pg_catalog.pg_advisory_lock_shared(bigint)', 'EXECUTE') or "
      "has_function_privilege('" + role + "', 'pg_catalog.pg_sleep(double precision)', 'EXECUTE') or "
      "has_column_privilege('" + role + "', 'member', 'passwd', 'SELECT') as varchar(5)) as wide";
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = pConn->Execute(check.c_str(), &n, &rs);
  std::unique_ptr<CDRecordSet> hold(rs);
  if (rc != 0) return rc;
  CDField* wide = rs ? rs->GetFields()->GetItem("wide") : nullptr;
  const char* value = wide != nullptr && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0 ? wide->GetValue() : nullptr;
  // A result without a row or column leaves value null, and that is refused like a "true".
  if (value == nullptr || std::string(value) != "false") {
    xERR(__FILE__, __LINE__,
         "The role %s may call set_config, an advisory lock or pg_sleep, or read members' passwords: client "
         "statements are not run until db/990_client_sql_roles.sql is loaded and db/admin/client_sql_functions.sql "
         "is run by an administrator\n",
         QZ_STATEMENT_ROLE);
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// Rolls the transaction back on every path.
class ReadOnlyTransaction {
 public:
  explicit ReadOnlyTransaction(CDConnection* conn) : conn_(conn) {}
  std::uint32_t Begin(const std::string& scope) {
    std::uint32_t rc = BeginSearchTransaction(conn_, scope);
    // Set only after a successful start. A failed BeginSearchTransaction has already ended its
    // transaction, and the destructor must not roll back a second time.
    open_ = rc == 0;
    return rc;
  }
  ~ReadOnlyTransaction() {
    if (open_) conn_->RollbackTransaction();
  }

 private:
  CDConnection* conn_;
  bool open_ = false;
};

}  // namespace

unsigned long ClientSQLStatementTimeoutMs() {
  // Read once, at the first call, and kept for the life of the process; a later change in the file
  // has no effect until a restart. The default of 30 seconds gives 30000. ServerIniSeconds never
  // returns 0, which PostgreSQL would take as no time limit.
  static const unsigned long value = ServerIniSeconds("ClientSQLStatementTimeout", 30) * 1000;
  return value;
}

unsigned long ClientSQLLockTimeoutMs() {
  // Kept in the same way as the statement limit; the default of 5 seconds gives 5000.
  static const unsigned long value = ServerIniSeconds("ClientSQLLockTimeout", 5) * 1000;
  return value;
}

bool ClientSQLIsRowStatement(const std::string& sql) {
  std::size_t i = 0;
  for (;;) {
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    if (sql.compare(i, 2, "--") == 0) {
      // Stops on the line break itself, which the next round skips as a blank. A line comment that
      // runs to the end of the text leaves no statement.
      i = sql.find('\n', i);
      if (i == std::string::npos) return false;
    } else if (sql.compare(i, 2, "/*") == 0) {
      // Comments nest.
      int depth = 0;
      do {
        if (i >= sql.size()) return false;
        if (sql.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (sql.compare(i, 2, "*/") == 0) {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0);
    } else {
      break;
    }
  }
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  // The word must end there: "selection" or "update_x" is not "select" or "update".
  if (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$')) {
    return false;
  }
  // Empty when the text goes on with something other than a letter, such as a digit or a
  // semicolon; it then matches nothing in the list.
  std::string word = sql.substr(i, j - i);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* allowed : {"select", "insert", "update", "delete", "merge", "with", "values", "table", "call"}) {
    if (word == allowed) return true;
  }
  return false;
}

// Must be called inside a transaction and before the switch to the role. The third argument of
// set_config ties the limits to that transaction, so they do not stay behind in the session.
std::uint32_t SetClientSQLLimits(CDConnection* pConn) {
  const std::string limits =
      std::to_string(ClientSQLStatementTimeoutMs()) + "\v" + std::to_string(ClientSQLLockTimeoutMs());
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = pConn->Execute(
      "select cast(length(set_config('statement_timeout', '%s', true) || set_config('lock_timeout', '%s', true)) "
      "as integer) as n",
      limits.c_str(), &n, &rs);
  delete rs;
  return rc;
}

std::uint32_t RunClientStatement(CDConnection* pConn, const char* pszSQL, ULONG ulSQLLen, const char* pszParam,
                                 ULONG ulParamLen, bool bCheckRowCount, ULONG* pulRecordsAffected,
                                 CDRecordSet** ppRS) {
  *ppRS = nullptr;
  *pulRecordsAffected = 0;
  // A null text becomes an empty one, which the next test turns away. The given length is used, so
  // the text need not end in a zero byte.
  const std::string sql(pszSQL != nullptr ? pszSQL : "", pszSQL != nullptr ? ulSQLLen : 0);
  if (!ClientSQLIsRowStatement(sql)) {
    xERR(__FILE__, __LINE__, "A client statement may only read or write rows: \"%.200s\"\n", sql.c_str());
    LogCode(QZ_ERROR_INVALID_SQL_SYNTAX);
    return QZ_ERROR_INVALID_SQL_SYNTAX;
  }
  // Until Commit succeeds, leaving the function by any return undoes the work of the client's
  // statement, and with it the role and the limits.
  CDSessionScope tx(pConn);
  std::uint32_t rc = tx.Begin();
  // The check runs as the login, before any client text is sent, and the steps after it are
  // skipped as soon as one fails.
  if (rc == 0) rc = CheckStatementRole(pConn);
  if (rc == 0) rc = SetClientSQLLimits(pConn);
  if (rc == 0) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::string role = std::string("SET LOCAL ROLE ") + QZ_STATEMENT_ROLE;
    rc = pConn->Execute(role.c_str(), &n, &rs);
    delete rs;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "The transaction of a client statement could not start: %d\n", static_cast<int>(rc));
    return rc;  // the scope rolls back
  }
  CDRecordSet* raw = nullptr;
  rc = pConn->ExecuteEx(sql.c_str(), static_cast<ULONG>(sql.size()), pszParam, pszParam != nullptr ? ulParamLen : 0,
                        pulRecordsAffected, &raw, bCheckRowCount);
  // Holds the rows while the commit is still open, so a failed commit frees them and the caller is
  // left with a null record set.
  std::unique_ptr<CDRecordSet> rows(raw);
  // The caller receives rows only after this succeeds. On failure the affected count goes back to
  // 0, since the changes it counted are undone.
  if (rc == 0) rc = tx.Commit();
  if (rc != 0) {
    *pulRecordsAffected = 0;
    return rc;  // the scope rolls back
  }
  *ppRS = rows.release();
  return 0;
}

std::uint32_t MakeSearchScope(CDConnection* pConn, const char* pszMemberID, std::int32_t id, bool archive,
                              std::string* scope) {
  if (pConn == nullptr || pszMemberID == nullptr || pszMemberID[0] == '\0') {
    xERR(__FILE__, __LINE__, "A search with client SQL needs a connection and a member\n");
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  SERVERINFO me;
  std::memset(&me, 0, sizeof me);
  std::uint32_t rc = GetMyServerInfo(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Forces a terminator, because the id is used as a C string from here on.
  me.szServerID[sizeof me.szServerID - 1] = '\0';
  const char* server = me.szServerID;
  char* lists[6] = {};  // instance full, limited; archive full, limited; definitions; global variables
  // The id decides which lists are asked for. 1546 fills only the first slot, from the modify
  // list. 1143 fills either the instance pair or the archive pair, depending on archive. Other ids
  // fill both pairs. A slot left null becomes "{}", which names no folder.
  if (id == 1546) {
    rc = GetAuthFolderListWithModify(pConn, server, pszMemberID, 'I', 0, nullptr, &lists[0]);
  } else {
    if (id != 1143 || !archive) {
      rc = GetAuthTwoFolderListWithViewAndLimitedView(pConn, server, pszMemberID, 'I', 0, nullptr, &lists[0],
                                                      &lists[1]);
    }
    if (rc == 0 && (id != 1143 || archive)) {
      rc = GetAuthTwoFolderListWithViewAndLimitedView(pConn, server, pszMemberID, 'S', 0, nullptr, &lists[2],
                                                      &lists[3]);
    }
  }
  if (rc == 0) rc = GetAuthFolderListWithView(pConn, server, pszMemberID, 'D', 0, nullptr, &lists[4]);
  if (rc == 0) rc = GetAuthFolderListWithView(pConn, server, pszMemberID, 'V', 0, nullptr, &lists[5]);
  // The server, the member and then the six lists make the eight values of kScopeSettings, in that
  // order; a value moved here would end up in the wrong setting.
  std::vector<std::string> values = {server, pszMemberID};
  // Runs before the result code is tested, so lists already obtained are freed even when a later
  // call failed.
  for (char* list : lists) {
    values.push_back(IdArray(list));
    VyFree(list);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "The folder lists of the search role = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::vector<const char*> texts;
  // These pointers refer to the strings in values, which must not be changed until JoinSQLParam
  // has used them.
  for (const std::string& v : values) texts.push_back(v.c_str());
  return JoinSQLParam(texts, scope);
}

std::uint32_t MakeSearchStatement(CDConnection* pConn, const char* pszMemberID, const CPFQuery& query,
                                  QZSearchStatement* pStatement) {
  // Filled locally and moved out only at the end, so *pStatement keeps its earlier content on any
  // failure.
  QZSearchStatement st;
  st.bClientSQL = query.HasClientSQL();
  st.bReservedWord = query.IsReservedWord() || query.GetQueryID() == 0;
  st.bCheckRowCount = query.IsCheckRowCount();
  st.lMaxRowCount = query.GetMaxRowCount();
  st.bArchive = query.IsLocationArchive();
  st.fLocation = query.GetLocation();

  const std::int32_t id = query.GetQueryID();
  // With id 0 the script is the complete statement and the from text carries its parameters. It
  // counts as client SQL whatever the query reports, so it always gets a scope.
  if (id == 0) {
    if (query.GetScriptQuery() == nullptr) {
      xERR(__FILE__, __LINE__, "The search has no statement to run\n");
      LogCode(QZ_ERROR_INVALID_FILTERXML);
      return QZ_ERROR_INVALID_FILTERXML;
    }
    st.sql = query.GetScriptQuery();
    st.params = query.GetFromQuery() ? query.GetFromQuery() : "";
    st.bClientSQL = true;
    if (std::uint32_t rc = MakeSearchScope(pConn, pszMemberID, id, st.bArchive, &st.scope); rc != 0) return rc;
    *pStatement = std::move(st);
    return 0;
  }

  const std::string script = query.GetScriptQuery() ? query.GetScriptQuery() : "";
  const std::int32_t orderAt = query.GetOrderByPos();
  // A negative position, or one past the end, means no ordering, and the whole script is
  // conditions. For " AND A=1 ORDER BY B" with position 8, the parts are " AND A=1" and " ORDER BY
  // B".
  const std::size_t split =
      orderAt >= 0 && static_cast<std::size_t>(orderAt) <= script.size() ? static_cast<std::size_t>(orderAt)
                                                                           : script.size();
  std::string where = WhereBody(script.substr(0, split));
  // The portal monitor's folder authority is its OR group: without one
  // there is nothing the member was shown to be allowed to see.
  if (query.IsVistrelMonitor() && query.IsFirstOR()) where += " AND (1=0)";
  // The ordering is put back only now, so that the AND (1=0) added above lands among the
  // conditions and not behind the ORDER BY.
  const std::string conditions = where + script.substr(split);
  const std::string from = query.GetFromQuery() ? query.GetFromQuery() : "";

  std::vector<std::string> fragments;
  // The monitor passes three fragments with the columns first, other searches two. Their order
  // matters, as GenerateSQLFromFragments receives them as a plain list.
  if (query.IsVistrelMonitor()) {
    std::string columns = ColumnEntries(query.GetColumnsQuery());
    if (query.GetRlvntDataList()) columns += query.GetRlvntDataList();
    if (query.GetCustomAttributeList()) columns += query.GetCustomAttributeList();
    fragments = {columns, from, conditions};
  } else {
    fragments = {from, conditions};
  }
  std::uint32_t rc = GenerateSQLFromFragments(pConn, pszMemberID, st.bArchive ? 1 : 0, static_cast<ULONG>(id),
                                              fragments, &st.sql);
  if (rc != 0) return rc;
  // The folder lists are fetched only for client SQL; for other statements the scope stays empty.
  if (st.bClientSQL && (rc = MakeSearchScope(pConn, pszMemberID, id, st.bArchive, &st.scope)) != 0) return rc;
  *pStatement = std::move(st);
  return 0;
}

std::uint32_t BeginSearchTransaction(CDConnection* pConn, const std::string& scope) {
  std::uint32_t rc = pConn->BeginReadOnlyTransaction();
  if (rc != 0) return rc;
  rc = EnterScope(pConn, scope);
  // Ends the transaction itself when the role or the limits could not be set, so a caller has to
  // roll back only after a result of 0.
  if (rc != 0) pConn->RollbackTransaction();
  return rc;
}

std::uint32_t RunSearchStatement(CDConnection* pConn, const QZSearchStatement& statement, CDRecordSet** ppRS) {
  *ppRS = nullptr;
  ULONG n = 0;
  const char* params = statement.params.empty() ? nullptr : statement.params.c_str();
  // Server SQL runs as the login, without the read-only transaction, the limits or the role that
  // client SQL gets below.
  if (!statement.bClientSQL) {
    return pConn->Execute(statement.sql.c_str(), params, &n, ppRS, statement.bCheckRowCount,
                          statement.bReservedWord);
  }
  // Rolls back when the function returns, on success too. The caller therefore receives *ppRS
  // after the transaction, with its role and limits, has ended.
  ReadOnlyTransaction tx(pConn);
  std::uint32_t rc = tx.Begin(statement.scope);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "The read-only search transaction could not start: %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = pConn->Execute(statement.sql.c_str(), params, &n, ppRS, statement.bCheckRowCount, statement.bReservedWord);
  if (rc != 0) {
    // A failed run may have left a partial record set; it is freed here so that the caller never
    // has to release one after an error.
    delete *ppRS;
    *ppRS = nullptr;
  }
  return rc;
}

// Builds and runs in one call. When building fails nothing has been executed, and *ppRS is already
// null.
std::uint32_t RunProcessSearch(CDConnection* pConn, const char* pszMemberID, const CPFQuery& query,
                               CDRecordSet** ppRS) {
  *ppRS = nullptr;
  QZSearchStatement st;
  std::uint32_t rc = MakeSearchStatement(pConn, pszMemberID, query, &st);
  if (rc != 0) return rc;
  return RunSearchStatement(pConn, st, ppRS);
}
