#include "server/engine/data/sql_role.h"

#include <cctype>
#include <cstring>

#include "server/dbo/db_recordset.h"
#include "server/engine/core/eng_log.h"

namespace qzeng::data {

bool SqlIsRowStatement(const std::string& sql) {
  std::size_t i = 0;
  for (;;) {
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    if (sql.compare(i, 2, "--") == 0) {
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
  std::string word = sql.substr(i, j - i);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* allowed : {"select", "insert", "update", "delete", "merge", "with", "values", "table", "call"}) {
    if (word == allowed) return true;
  }
  return false;
}

SqlActivityRole::~SqlActivityRole() {
  if (!on_) return;
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::uint32_t rc = conn_->Execute("RESET ROLE", &n, &rs);
  delete rs;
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
