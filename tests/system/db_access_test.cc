// Who reaches the database, and with what powers: the private cluster lets
// in only the user who started it (private directories and socket, each
// connection checked against its operating-system user); the programs' role
// "qz" is no superuser and owns the schema "public" and nothing above it, so
// a statement sent through the adapter cannot run operating-system commands;
// the test-only routines are loaded only into the tests' cluster; and a start
// in the durable mode of `make run` closes a cluster an earlier version left
// open (trust authentication, "qz" a superuser owning the databases, the test
// routines loaded).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

// The connection string's "host=" directory.
std::string SocketDir(const std::string& dsn) {
  const std::size_t at = dsn.find("host=");
  if (at == std::string::npos) return "";
  return dsn.substr(at + 5, dsn.find(' ', at) - at - 5);
}

int Mode(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs body as the user "nobody" in a child process (root only); its result
// as qztest::RunInChild gives it.
int AsStranger(const std::function<void()>& body) {
  return qztest::RunInChild([&] {
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    body();
  });
}

// The rows of a query as psql prints them (one line each), "" after a
// failure (which fails the test).
std::string Rows(const std::string& dsn, const std::string& sql) {
  std::string rows;
  const std::string error = qztest::Psql(dsn, sql, &rows);
  EXPECT_EQ(error, "") << sql;
  return rows;
}

// What role qz may do in the database of dsn (run as the administrator):
// "superuser|createrole|createdb|owner of the database|owner of public|
// member of a role that reaches files or programs of the server".
std::string Powers(const std::string& adminDsn) {
  return Rows(adminDsn,
              "select r.rolsuper || '|' || r.rolcreaterole || '|' || r.rolcreatedb || '|' || "
              "(d.datdba = r.oid) || '|' || (n.nspowner = r.oid) || '|' || "
              "(pg_has_role(r.oid, 'pg_execute_server_program', 'usage') or "
              "pg_has_role(r.oid, 'pg_read_server_files', 'usage') or "
              "pg_has_role(r.oid, 'pg_write_server_files', 'usage')) "
              "from pg_roles r, pg_database d, pg_namespace n "
              "where r.rolname = 'qz' and d.datname = current_database() and n.nspname = 'public'");
}

// The number of the test-only routines of db/ in the database of dsn, and
// of every routine named qzt_* (tests make more of their own).
std::string TestRoutines(const std::string& dsn) {
  return Rows(dsn,
              "select count(*) from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
              "where n.nspname = 'public' and p.proname in "
              "('qzt_proc_all_types', 'qzt_proc_inout', 'qzt_func_twice', 'qzt_proc_fail')");
}
std::string AnyTestRoutines(const std::string& dsn) {
  return Rows(dsn,
              "select count(*) from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
              "where n.nspname = 'public' and p.proname like 'qzt\\_%'");
}

TEST(DbAccess, ProgramsRoleCannotRunCommandsOrLeaveItsSchema) {
  AdapterEnv::Require();
  // What the role may do, seen by the administrator.
  EXPECT_EQ(Powers(qztest::PgAdminDsn()), "false|false|false|false|true|false\n");

  // Through the adapter, as any program (or anyone who reaches its channel)
  // would try.
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u) << AdapterEnv::Output();
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  EXPECT_NE(c.Execute("copy (select 1) to program 'id'", &n, &rs), 0u);
  delete rs;
  rs = nullptr;
  EXPECT_NE(qztest::ErrorText(c).find("pg_execute_server_program"), std::string::npos) << qztest::ErrorText(c);
  for (const char* sql : {"create schema qzt_not_allowed", "create role qzt_not_allowed login superuser",
                          "alter role qz superuser", "select pg_read_file('PG_VERSION')"}) {
    EXPECT_NE(c.Execute(sql, &n, &rs), 0u) << sql;
    delete rs;
    rs = nullptr;
  }
  // Its own schema it uses as before.
  const std::string table = AdapterEnv::Table("qzt_access");
  qztest::Exec(c, "create table " + table + " (k integer)");
  qztest::Exec(c, "drop table " + table);
  EXPECT_EQ(c.CloseSession(), 0u);

  // The tests' cluster (fast mode) has the test-only routines.
  EXPECT_EQ(TestRoutines(qztest::PgDsn()), "4\n");
}

TEST(DbAccess, OtherUsersCannotReachTheCluster) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
  const std::string sock = SocketDir(qztest::PgDsn());
  EXPECT_EQ(Mode(sock), 0700) << sock;
  EXPECT_EQ(Mode(sock + "/.s.PGSQL.5432"), 0700);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const std::string dsn = qztest::PgDsn();
  const std::string admin = qztest::PgAdminDsn();
  EXPECT_EQ(AsStranger([&] {
              for (const std::string& d : {dsn, admin}) {
                EXPECT_NE(qztest::Psql(d, "select 1"), "") << d;
              }
            }),
            0);
}

// A cluster of its own: made as the tests' one (fast), turned into what an
// earlier version left (everyone in, qz a superuser owning the databases),
// then started as `make run` starts it.
TEST(DbAccess, DurableStartLeavesNoTestRoutinesAndClosesAnEarlierCluster) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set (no PostgreSQL for a cluster of its own)";
  char tmpl[] = "/tmp/qzpg-access.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string script = qztest::SourceDir() + "/scripts/pgcluster.sh";
  const std::string out = root + ".out";
  auto cluster = [&](const std::string& cmd, const std::string& mode) {
    std::vector<std::string> argv = {"/bin/bash", script, cmd, root};
    if (!mode.empty()) argv.push_back(mode);
    const int status = qztest::RunAndWait(argv, out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{[&] {
    cluster("stop", "");
    std::system(("rm -rf '" + root + "' '" + out + "'").c_str());
  }};

  ASSERT_EQ(cluster("start", "fast"), 0) << qztest::ReadFile(out);
  const std::string dsn = "host=" + root + "/sock port=5432 dbname=qz user=qz";
  const std::string admin = "host=" + root + "/sock port=5432 dbname=qz user=postgres";
  const std::string archive = "host=" + root + "/sock port=5432 dbname=qzarch user=postgres";
  EXPECT_EQ(TestRoutines(dsn), "4\n");

  // What an earlier version left: trust for everyone, qz a superuser that
  // owns both databases.
  qztest::WriteFile(root + "/data/pg_hba.conf", "local all all trust\n");
  ASSERT_EQ(qztest::Psql(admin, "select pg_reload_conf()"), "");
  for (const char* db : {"qz", "qzarch"}) {
    ASSERT_EQ(qztest::Psql(admin, "alter database " + std::string(db) + " owner to qz"), "");
  }
  ASSERT_EQ(qztest::Psql(admin, "alter role qz superuser"), "");
  EXPECT_EQ(Rows(admin, "select distinct auth_method from pg_hba_file_rules"), "trust\n");

  // The start of `make run`.
  ASSERT_EQ(cluster("start", "durable"), 0) << qztest::ReadFile(out);
  EXPECT_EQ(Rows(admin, "select distinct auth_method || ' ' || options[1] from pg_hba_file_rules"), "peer map=qz\n");
  EXPECT_EQ(Powers(admin), "false|false|false|false|true|false\n");
  EXPECT_EQ(Powers(archive), "false|false|false|false|true|false\n");
  EXPECT_EQ(AnyTestRoutines(dsn), "0\n");
  EXPECT_EQ(AnyTestRoutines(archive), "0\n");
  EXPECT_EQ(Rows(admin, "show fsync"), "on\n");
  for (const std::string& path : {root, root + "/sock", root + "/sock/.s.PGSQL.5432"}) {
    EXPECT_EQ(Mode(path), 0700) << path;
  }
  // Only this user gets in.
  EXPECT_EQ(Rows(dsn, "select current_user"), "qz\n");
  if (geteuid() == 0) {
    EXPECT_EQ(AsStranger([&] {
                for (const std::string& d : {dsn, admin}) EXPECT_NE(qztest::Psql(d, "select 1"), "") << d;
              }),
              0);
  }
}

}  // namespace
