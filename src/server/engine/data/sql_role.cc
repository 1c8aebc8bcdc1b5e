/*
 * Switches a connection to the SQL-activity role for the life of an object. Take must succeed
 * before the statement runs, and on_ remembers that it did, so the destructor resets only a role
 * that was really taken.
 */
#include "server/engine/data/sql_role.h"

#include "server/dbo/db_recordset.h"
#include "server/engine/core/eng_log.h"
#include "server/query/search_run.h"

namespace qzeng::data {

bool SqlIsRowStatement(const std::string& sql) { return ClientSQLIsRowStatement(sql); }

SqlActivityRole::~SqlActivityRole() {
  if (!on_) return;
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = conn_->Execute("RESET ROLE", &n, &rs);
  delete rs;
  // A destructor cannot return the code, so a failed reset shows only in the log.
  Logged(proc_, "RESET ROLE", rc);
}

std::uint32_t SqlActivityRole::Take() {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::string set = std::string("SET ROLE ") + kSqlActivityRole;
  const std::uint32_t rc = conn_->Execute(set.c_str(), &n, &rs);
  delete rs;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, proc_,
           "The SQL-activity role %s cannot be taken on: SQL activities are not run until it exists and the "
           "programs' login is a member of it (db/990_client_sql_roles.sql)\n",
           kSqlActivityRole);
    return Logged(proc_, "SET ROLE", rc);
  }
  on_ = true;
  return 0;
}

}  // namespace qzeng::data
