/*
 * Turns a name rule and a scope text into a pair of lock keys and runs the catalogue statement
 * with them on the caller's connection.
 */
#include "server/dbo/db_name_lock.h"

#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {
// Keeps the rules' keys apart from advisory locks of other users of the
// database (the first key of the two-key form).
constexpr std::uint32_t kKeySpace = 0x515A0000u;
}  // namespace

std::int32_t NameScopeKey(std::string_view scope) {
  std::uint32_t h = 2166136261u;
  // Unsigned bytes, so that a byte above 127 is not sign-extended into the hash.
  for (unsigned char c : scope) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h);
}

std::uint32_t LockNameScope(CDConnection* pConn, NameRule rule, std::string_view scope) {
  if (pConn == nullptr) return QZ_DB_NO_SESSION;
  if (!pConn->IsTransactionStarted()) return 0;
  // Rule 1 gives 0x515A0001, passed as the decimal text 1364852737. Scopes whose hashes collide
  // share a lock and merely wait for each other.
  const std::string space = std::to_string(kKeySpace + static_cast<std::uint32_t>(rule));
  const std::string key = std::to_string(NameScopeKey(scope));
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_LOCK_NAME_SCOPE, {space.c_str(), key.c_str()}, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Lock of name rule %u, key %s = %d\n", static_cast<unsigned>(rule), key.c_str(),
         static_cast<int>(rc));
  }
  return rc;
}
