// The rights of the roles that run SQL written by others, on a cluster that
// scripts/pgcluster.sh makes new and on the same cluster started again: the
// search role qzsearch and the SQL-activity role qzactivity, as a table of
// (statement, role) -> allowed or refused, the same both times and as
// docs/running.md states it (the programs' login for comparison).
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/private_cluster.h"
#include "support/qztest.h"

namespace {

// Each statement with what qzsearch, qzactivity and the login qz may do.
struct Right {
  const char* sql;
  const char* search;
  const char* activity;
  const char* login;
};

const Right kRights[] = {
    {"select count(*) from procs", "allowed", "allowed", "allowed"},
    {"select count(*) from witem", "allowed", "allowed", "allowed"},
    {"select count(*) from qz_witem_prtcp", "allowed", "allowed", "allowed"},
    {"insert into procs (svrid, procid, name, state) values ('QZRIGHTS01', 1, 'x', 'R')", "refused", "allowed",
     "allowed"},
    {"update rlvntdata set value = value where false", "refused", "allowed", "allowed"},
    {"select name, type from member", "refused", "allowed", "allowed"},
    {"select passwd from member", "refused", "refused", "allowed"},
    {"update member set type = 'S' where false", "refused", "refused", "allowed"},
    // Departments under their older name: the activities read them, and
    // only the tables' owner writes through the view.
    {"select count(*) from dept", "refused", "allowed", "allowed"},
    {"update dept set name = name where false", "refused", "refused", "allowed"},
    {"insert into dept (deptid, name) select 'QZRIGHTS0D', 'x' where false", "refused", "refused", "allowed"},
    {"select count(*) from usrsession", "refused", "refused", "allowed"},
    {"select count(*) from sso", "refused", "refused", "allowed"},
    {"select count(*) from va_svr", "refused", "refused", "allowed"},
    {"select count(*) from svr", "refused", "refused", "allowed"},
    {"select count(*) from qzconfig", "refused", "refused", "allowed"},
    {"select count(*) from auditinfo", "refused", "refused", "allowed"},
    {"select count(*) from grdauditinfo", "refused", "refused", "allowed"},
    {"select count(*) from fldrmemberlist", "refused", "refused", "allowed"},
    {"insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZRIGHTS01', 1, 'QZRIGHTS01', 'U', 258)", "refused", "refused", "allowed"},
    {"select pg_advisory_lock(1)", "refused", "refused", "allowed"},
    {"select pg_try_advisory_lock(1)", "refused", "refused", "allowed"},
    {"select pg_advisory_xact_lock(1)", "refused", "allowed", "allowed"},
    {"select pg_sleep(0)", "refused", "refused", "allowed"},
    {"select set_config('role', 'qz', true)", "refused", "refused", "allowed"},
    {"select count(*) from generate_series(1, 3)", "refused", "allowed", "allowed"},
    {"select query_to_xml('select 1', true, true, '')", "refused", "allowed", "allowed"},
    {"select lower('A') || upper('b') || length('x') || substr('abc', 2) || trim(' y ') || replace('a', 'a', 'b')",
     "allowed", "allowed", "allowed"},
    {"select round(2.5) + abs(-1) + floor(1.5) + mod(7, 3) + cast('12' as integer) * 2", "allowed", "allowed",
     "allowed"},
    {"select to_char(now(), 'YYYY/MM/DD') || date_trunc('day', now()) || extract(year from now()) || "
     "age(now(), now())",
     "allowed", "allowed", "allowed"},
    {"select count(*), min(procid), max(name), sum(procid), avg(procid) from procs where name like 'a%' or name "
     "ilike 'B%' or procid in (1, 2) or procid between 3 and 4 or coalesce(name, '') = ''",
     "allowed", "allowed", "allowed"},
    {"select qz_search_sees_proc('QZRIGHTS01', 1)", "allowed", "refused", "allowed"},
};

// The table as "role | statement | allowed/refused" lines, each statement
// run as the administrator after SET LOCAL ROLE in a subtransaction that
// is always rolled back (an error other than a refusal shows its SQLSTATE).
std::string Table(const std::string& adminDsn) {
  std::string values;
  for (std::size_t i = 0; i < std::size(kRights); ++i) {
    std::string sql = kRights[i].sql;
    std::string quoted;
    for (char c : sql) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    values += std::string(i ? ", " : "") + "(" + std::to_string(i) + ", '" + quoted + "')";
  }
  const std::string script =
      "create temp table qzt_rights (role text, n integer, sql text, outcome text); "
      "do $do$ declare r record; s record; outcome text; begin "
      "for r in select unnest(array['qzsearch', 'qzactivity', 'qz']) as role loop "
      "for s in select * from (values " + values + ") v(n, sql) order by n loop "
      "begin "
      "execute format('set local role %I', r.role); execute s.sql; "
      "raise exception using errcode = 'QZ001'; "
      "exception when sqlstate 'QZ001' then outcome := 'allowed'; "
      "when insufficient_privilege then outcome := 'refused'; "
      "when others then outcome := 'error ' || sqlstate; end; "
      "insert into qzt_rights values (r.role, s.n, s.sql, outcome); "
      "end loop; end loop; end $do$; "
      "select role, n, outcome from qzt_rights order by role desc, n";
  std::string rows;
  const std::string err = qztest::Psql(adminDsn, script, &rows);
  return err.empty() ? rows : "psql: " + err;
}

std::string Expected() {
  std::string out;
  for (const char* role : {"qzsearch", "qzactivity", "qz"}) {
    for (std::size_t i = 0; i < std::size(kRights); ++i) {
      const Right& r = kRights[i];
      const std::string who = role;
      out += who + "|" + std::to_string(i) + "|" +
             (who == "qzsearch" ? r.search : who == "qzactivity" ? r.activity : r.login) + "\n";
    }
  }
  return out;
}

class ClientSqlRights : public testing::Test {
 protected:
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set: no PostgreSQL to make a cluster with";
    cluster_.emplace("qzt-rights", dir_.file("pgcluster.out"));
  }
  int Cluster(const std::string& what) { return cluster_->Run(what); }
  std::string AdminDsn() const { return cluster_->Dsn("postgres"); }

  qztest::TempDir dir_;
  std::optional<qztest::PrivateCluster> cluster_;
};

TEST_F(ClientSqlRights, SameOnANewAndARestartedCluster) {
  ASSERT_EQ(Cluster("start"), 0) << qztest::ReadFile(dir_.file("pgcluster.out"));
  const std::string fresh = Table(AdminDsn());
  ASSERT_EQ(Cluster("stop"), 0);
  ASSERT_EQ(Cluster("start"), 0) << qztest::ReadFile(dir_.file("pgcluster.out"));
  const std::string restarted = Table(AdminDsn());

  // The table, for the record: statement, then the three roles.
  std::cout << "statement | qzsearch | qzactivity | qz\n";
  for (const Right& r : kRights) std::cout << r.sql << " | " << r.search << " | " << r.activity << " | " << r.login << "\n";

  EXPECT_EQ(fresh, Expected());
  EXPECT_EQ(restarted, fresh);
  // The archive database gets the same rights.
  const std::string archive = Table(cluster_->Dsn("postgres", "qzarch"));
  EXPECT_EQ(archive, fresh);
}

}  // namespace
