// The rights of an SQL activity's statements on the engine's own
// connection: they run under the database role qzactivity
// (db/990_client_sql_roles.sql), taken on just before each statement and
// given up just after it, and only statements that read or write rows run.
#pragma once

#include <string>

#include "server/dbo/db_connection.h"
#include "server/engine/core/engine_types.h"

namespace qzeng::data {

// The database role of SQL activities on the engine's own connection.
inline constexpr const char* kSqlActivityRole = "qzactivity";

// Whether the statement only reads or writes rows: its first word, after
// blanks, comments and opening parentheses, is SELECT, INSERT, UPDATE,
// DELETE, MERGE, WITH, VALUES, TABLE or CALL (any letter case). A statement
// that could set the role back (SET, RESET, DISCARD, DO) or make something
// is not.
bool SqlIsRowStatement(const std::string& sql);

// The connection under kSqlActivityRole while it lives: SET ROLE in Take,
// RESET ROLE on every path out. A statement that failed inside a
// transaction was rolled back to the savepoint the adapter set after the
// SET ROLE, so the reset runs and the login is back.
class SqlActivityRole {
 public:
  SqlActivityRole(CDConnection* conn, ULONG procID) : conn_(conn), proc_(procID) {}
  ~SqlActivityRole();
  SqlActivityRole(const SqlActivityRole&) = delete;
  SqlActivityRole& operator=(const SqlActivityRole&) = delete;
  // 0, or the adapter's code (logged) when the role cannot be taken on:
  // then nothing may run.
  std::uint32_t Take();

 private:
  CDConnection* conn_;
  ULONG proc_;
  bool on_ = false;
};

}  // namespace qzeng::data
