// The cluster's administrator role "postgres" for the benchmarks: what the
// programs' role "qz" may not do (it owns only the schema "public" of the
// system's databases), such as making a schema of a benchmark's own, goes
// through it (libpq, the connection string of QZ_TEST_PGDSN with
// user=postgres).
#pragma once

#include <libpq-fe.h>

#include <string>

#include "harness.h"

namespace qzbench {

// The value of "user=" in the cluster's connection string, "qz" without one.
inline std::string PgUserOf(const std::string& dsn) {
  const std::size_t at = dsn.find("user=");
  if (at == std::string::npos || (at > 0 && dsn[at - 1] != ' ')) return "qz";
  return dsn.substr(at + 5, dsn.find(' ', at) == std::string::npos ? std::string::npos : dsn.find(' ', at) - at - 5);
}

// The administrator's connection string: QZ_TEST_PGDSN as user postgres.
inline std::string PgAdminDsn() {
  std::string dsn = PgDsn() != nullptr ? PgDsn() : "";
  const std::string user = PgUserOf(dsn);
  const std::size_t at = dsn.find("user=" + user);
  if (at == std::string::npos) return dsn + " user=postgres";
  return dsn.replace(at, 5 + user.size(), "user=postgres");
}

// A fresh schema of the programs' role (an earlier one of the name is
// dropped with what it holds); false with the reason.
inline bool PgCreateSchema(const std::string& schema, std::string* why) {
  const std::string user = PgUserOf(PgDsn() != nullptr ? PgDsn() : "");
  PGconn* pq = PQconnectdb(PgAdminDsn().c_str());
  PQsetNoticeProcessor(pq, [](void*, const char*) {}, nullptr);
  bool ok = PQstatus(pq) == CONNECTION_OK;
  if (ok) {
    PGresult* res = PQexec(pq, ("drop schema if exists " + schema + " cascade; create schema " + schema +
                                " authorization " + user)
                                   .c_str());
    ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
  }
  if (!ok) *why = "cannot create schema " + schema + " as the administrator: " + PQerrorMessage(pq);
  PQfinish(pq);
  return ok;
}

}  // namespace qzbench
