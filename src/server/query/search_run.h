// The run path of a parsed process search: the statement is made from the
// builder's own texts, handed over as the builder object in this process
// (never as a parameter text a client could send), and run on the caller's
// connection.
//
// - A catalogue search (1143, 1546, 1150) fills the catalogue text's slots
//   with the FROM entries and the conditions (GenerateSQLFromFragments); the
//   member's folder condition stands in front of the conditions of 1143 and
//   1546. The condition text of the builder is made a complete WHERE body
//   whatever its form: empty, only an ordering, beginning with AND (an OR
//   group, or conditions of a caller that cleared the first-AND flag), or a
//   first condition without AND.
// - A portal monitor search without any chosen definition or folder has no
//   folder-authority OR group; it gets none of the rows.
// - A search that carries client SQL (CUSTOMCONDITION, the SQL key) runs as
//   its one SELECT in a read-only transaction under the database role
//   QZ_SEARCH_ROLE, which reads only the tables and columns searches read,
//   and of their rows only those of the instances, definitions and global
//   variables the member may see (row-level security, db/530_search_role.sql and db/990_client_sql_roles.sql):
//   the transaction's qz.search_* settings carry the member's folder lists,
//   set before the role is taken on. So no text around the folder condition
//   can lift it, and an ordinary SQL key, which has none, sees no more.
//   The role may call only an allow-list of built-in functions (operators,
//   casts, ordinary text, number and date functions and aggregates:
//   db/admin/client_sql_functions.sql), so it takes no advisory lock that
//   would outlive the transaction in the adapter's pooled session, and the
//   transaction carries a statement and a lock time limit (SET LOCAL:
//   [System] ClientSQLStatementTimeout and ClientSQLLockTimeout), so a slow
//   statement or one waiting on a lock ends with its code within them.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;
class CPFQuery;

// The database role of searches that carry client SQL (db/530_search_role.sql).
inline constexpr const char* QZ_SEARCH_ROLE = "qzsearch";
// The database role of a whole statement a client wrote that may write rows
// (a system user's statement through a database pipe): the SQL-activity
// role of db/990_client_sql_roles.sql, which uses the process and business
// tables but not members' passwords, sessions, servers, configuration,
// audit or authority, and may not call the session-level advisory locks,
// pg_sleep or set_config (db/admin/client_sql_functions.sql).
inline constexpr const char* QZ_STATEMENT_ROLE = "qzactivity";

struct QZSearchStatement {
  std::string sql;          // the statement
  std::string params;       // values to bind, separated by character 11
  bool bClientSQL = false;  // run read-only under QZ_SEARCH_ROLE
  // With bClientSQL: the values of the qz.search_* settings (server,
  // member, instance full and limited, archive full and limited, definition
  // and global-variable folders), separated by character 11. Empty: the
  // role sees no rows.
  std::string scope;
  bool bReservedWord = false;
  bool bCheckRowCount = true;
  std::int32_t lMaxRowCount = -1;  // for the caller's pager; -1 none
  bool bArchive = false;           // the caller runs it on the archive database
  char fLocation = '?';
};

// The time limits of client SQL in milliseconds: [System]
// ClientSQLStatementTimeout (seconds, default 30) and ClientSQLLockTimeout
// (seconds, default 5) of server.ini, read once per process; 0 or a text
// that is not a number gives the default, at most 86400 seconds.
unsigned long ClientSQLStatementTimeoutMs();
unsigned long ClientSQLLockTimeoutMs();

// The statement of a parsed search for the member, with the rows the
// search role may see when it carries client SQL: the folder lists of the
// search's own folder condition (1143: instance or archive folders seen;
// 1546: instance folders the member may modify; 1150 and a SQL key:
// instance and archive folders seen), with the definition and
// global-variable folders seen. 0; 1324 when the search has nothing to run
// (an empty SQL key); 1225, 1240, a folder-list or database code of
// GenerateSQLFromFragments.
std::uint32_t MakeSearchStatement(CDConnection* pConn, const char* pszMemberID, const CPFQuery& query,
                                  QZSearchStatement* pStatement);

// The values of the qz.search_* settings (QZSearchStatement::scope) for the
// member and a statement of query id id: 1546 the instance folders the
// member may modify; 1143 the instance folders seen, or with archive the
// archive folders seen; any other id both; always with the definition and
// global-variable folders seen. 0; 1225 without a connection or member; the
// code of this server's id or of a folder list.
std::uint32_t MakeSearchScope(CDConnection* pConn, const char* pszMemberID, std::int32_t id, bool archive,
                              std::string* scope);

// Runs the statement on the connection's current session; *ppRS gets the
// rows (the caller deletes it). Client SQL runs inside a transaction of its
// own, which is rolled back on every path; the connection must not be in a
// transaction already (5808). 1225 when the search role could call
// set_config or a built-in function outside its allow-list, or a table it
// reads has no row security. 0 or the adapter's code (a statement cut off
// by the time limits included).
std::uint32_t RunSearchStatement(CDConnection* pConn, const QZSearchStatement& statement, CDRecordSet** ppRS);

// For a caller that keeps the connection after the statement (the pager's
// background writer): begins a read-only transaction with the rows the
// search role may see (scope as QZSearchStatement::scope; empty: none),
// takes on the role and makes the checks of RunSearchStatement. On success
// the transaction stays open for the caller to run its statement in and end
// (or close the connection); on failure it is rolled back. 0, 1225 or the
// adapter's code.
std::uint32_t BeginSearchTransaction(CDConnection* pConn, const std::string& scope);

// Whether a whole statement only reads or writes rows: its first word,
// after blanks, comments and opening parentheses, is SELECT, INSERT,
// UPDATE, DELETE, MERGE, WITH, VALUES, TABLE or CALL (any letter case). A
// statement that could set the role or a setting of the session (SET,
// RESET, DISCARD, DO), keep something in it (PREPARE, LISTEN, DECLARE) or
// make something is not.
bool ClientSQLIsRowStatement(const std::string& sql);

// Sets the time limits of client SQL (ClientSQLStatementTimeoutMs,
// ClientSQLLockTimeoutMs) local to the transaction open on the connection:
// a statement that runs or waits on a lock longer ends with the adapter's
// code, and the limits end with the transaction. 0 or the adapter's code.
std::uint32_t SetClientSQLLimits(CDConnection* pConn);

// Runs a whole statement a client wrote (a system user's statement through
// a database pipe) in a transaction of its own: refused with 1346 unless it
// only reads or writes rows (ClientSQLIsRowStatement); 1225 when
// QZ_STATEMENT_ROLE could call set_config, an advisory lock or pg_sleep or
// read members' passwords; else run under that role with the time limits
// of client SQL, committed when it succeeded and rolled back on every other
// path, so that nothing it took or set stays with the pooled session. The
// connection must not be in a transaction already (5808). pszParam: values
// to bind as with CDConnection::ExecuteEx (null: none). *ppRS gets the
// rows of a statement that returns them (the caller deletes it).
// 0 or the adapter's code (a statement cut off by the limits included).
std::uint32_t RunClientStatement(CDConnection* pConn, const char* pszSQL, ULONG ulSQLLen, const char* pszParam,
                                 ULONG ulParamLen, bool bCheckRowCount, ULONG* pulRecordsAffected,
                                 CDRecordSet** ppRS);

// Both steps.
std::uint32_t RunProcessSearch(CDConnection* pConn, const char* pszMemberID, const CPFQuery& query,
                               CDRecordSet** ppRS);
