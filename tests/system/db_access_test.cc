// Who reaches the database, and with what powers: the private cluster lets
// in only the user who started it (private directories and socket, each
// connection checked against its operating-system user); the programs' role
// "qz" is no superuser and owns the schema "public" and nothing above it, so
// a statement sent through the adapter cannot run operating-system commands;
// the test-only routines are loaded only into the tests' cluster; and a start
// in the durable mode of `make run` closes a cluster an earlier version left
// open (trust authentication, "qz" a superuser owning the databases, the test
// routines loaded). The schema version: every start brings a database of an
// earlier version of db/ forward in one transaction or refuses to start
// naming both versions, with nothing changed; `make run`'s script stops at
// a refusal before any daemon starts.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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


// A start of a cluster whose databases are settled from the files of db/
// as they are rewrites nothing, so it is safe while programs use them: a
// session holding locks on act and witem keeps them across the start. A
// database whose files changed is not rewritten while anybody uses it: the
// start refuses, naming that, and settles it once nobody does.
TEST(DbAccess, AStartLeavesASettledDatabaseAloneWhileItIsUsed) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set (no PostgreSQL for a cluster of its own)";
  char tmpl[] = "/tmp/qzpg-settled.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string script = qztest::SourceDir() + "/scripts/pgcluster.sh";
  const std::string out = root + ".out";
  auto cluster = [&](const std::string& cmd) {
    std::remove(out.c_str());
    const int status = qztest::RunAndWait({"/bin/bash", script, cmd, root, "fast"}, out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  pid_t holder = -1;
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{[&] {
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    cluster("stop");
    std::system(("rm -rf '" + root + "' '" + out + "'").c_str());
  }};
  ASSERT_EQ(cluster("start"), 0) << qztest::ReadFile(out);
  const std::string dsn = "host=" + root + "/sock port=5432 dbname=qz user=qz";
  const std::string admin = "host=" + root + "/sock port=5432 dbname=postgres user=postgres";
  const std::string comments =
      "select datname || ' ' || coalesce(shobj_description(oid, 'pg_database'), '') from pg_database "
      "where datname in ('qz', 'qzarch') order by datname";
  const std::string settled = Rows(admin, comments);
  EXPECT_EQ(settled.substr(0, 19), "qz qz schema files ") << settled;

  // A program's session in the middle of a transaction on the engine's
  // tables.
  holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("psql", "psql", dsn.c_str(), "-X", "-q", "-c",
           "begin; lock table act in access share mode; lock table witem in access share mode; "
           "select pg_sleep(120); commit",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // (Asked in database qz, whose catalogue names its tables.)
  const std::string adminQz = "host=" + root + "/sock port=5432 dbname=qz user=postgres";
  const std::string heldSql =
      "select count(*) from pg_locks l join pg_class c on c.oid = l.relation "
      "where l.database = (select oid from pg_database where datname = 'qz') and c.relname in ('act', 'witem') "
      "and l.granted and l.pid <> pg_backend_pid()";
  auto held = [&] { return Rows(adminQz, heldSql); };
  ASSERT_TRUE(qztest::WaitFor([&] { return held() == "2\n"; }, std::chrono::seconds(30)));

  ASSERT_EQ(cluster("start"), 0) << qztest::ReadFile(out);
  EXPECT_EQ(held(), "2\n") << "the start waited for the session's locks";
  EXPECT_EQ(Rows(admin, comments), settled);

  // The files of db/ changed since the database was settled (a checkout
  // updated under running programs).
  ASSERT_EQ(Rows(admin, "comment on database qz is 'settled from other files'"), "");
  EXPECT_EQ(cluster("start"), 1);
  EXPECT_NE(qztest::ReadFile(out).find("database qz is not settled from the files of db/ as they are, and 1 "
                                       "connection(s) use it"),
            std::string::npos)
      << qztest::ReadFile(out);
  EXPECT_EQ(held(), "2\n");
  EXPECT_EQ(Rows(admin, "select shobj_description(oid, 'pg_database') from pg_database where datname = 'qz'"),
            "settled from other files\n");

  // The session ends (its server process too: a sleeping one would not
  // notice its client gone).
  Rows(admin, "select pg_terminate_backend(pid) from pg_stat_activity where datname = 'qz' and "
              "backend_type = 'client backend'");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  holder = -1;
  ASSERT_TRUE(qztest::WaitFor(
      [&] {
        return Rows(admin, "select count(*) from pg_stat_activity where datname = 'qz' and "
                           "backend_type = 'client backend'") == "0\n";
      },
      std::chrono::seconds(30)));
  ASSERT_EQ(cluster("start"), 0) << qztest::ReadFile(out);
  EXPECT_EQ(Rows(admin, comments), settled);
}

// What a start does with the schema version of a database, as a table of
// cases on one cluster of its own: the version a case writes (or the
// version-1 shape of the organisation it makes), whether the start goes on,
// what its messages name, the version after it and whether anything else
// changed. Last, `make run`'s script on a database of a later version.
TEST(DbAccess, SchemaVersionIsBroughtForwardOrRefusedAtEachStart) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set (no PostgreSQL for a cluster of its own)";
  // The directory of `make run`'s cluster and program directory
  // (QZ_RUN_VAR): its cluster is var/pg, which the cluster's owner reaches.
  char tmpl[] = "/tmp/qzpg-schema.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string var = tmpl;
  ASSERT_EQ(chmod(var.c_str(), 0711), 0);
  const std::string root = var + "/pg";
  const std::string script = qztest::SourceDir() + "/scripts/pgcluster.sh";
  const std::string out = var + ".out";
  auto status = [](int s) { return WIFEXITED(s) ? WEXITSTATUS(s) : -1; };
  auto start = [&] {
    std::remove(out.c_str());
    return status(qztest::RunAndWait({"/bin/bash", script, "start", root, "fast"}, out));
  };
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{[&] {
    qztest::RunAndWait({"/bin/bash", script, "stop", root}, "/dev/null");
    std::system(("rm -rf '" + var + "' '" + out + "'").c_str());
  }};

  ASSERT_EQ(start(), 0) << qztest::ReadFile(out);
  const std::string dsn = "host=" + root + "/sock port=5432 dbname=qz user=qz";
  const std::string current = qztest::ReadFile(qztest::SourceDir() + "/db/schema_version");
  const std::string version = current.substr(0, current.find_first_not_of("0123456789"));
  ASSERT_FALSE(version.empty());
  // The version row ("none" without the table) and a fingerprint of
  // everything else: the relations and routines of the schema and a
  // marker row.
  ASSERT_EQ(qztest::Psql(dsn, "create table qzt_marker (n integer); insert into qzt_marker values (7)"), "");
  auto ver = [&] {
    return Rows(dsn, "select case when to_regclass('qzschemaver') is null then 'none' else "
                     "(select string_agg(ver::text, ',') from qzschemaver) end");
  };
  const std::string fingerprintSql =
      "select md5(string_agg(c.relname || ':' || c.relkind::text, ',' order by c.relname)) || ' ' || "
      "(select md5(string_agg(p.proname::text || ':' || md5(p.prosrc), ',' order by p.proname, md5(p.prosrc))) from pg_proc p "
      "where p.pronamespace = 'public'::regnamespace) || ' ' || (select string_agg(n::text, ',') from qzt_marker) "
      "from pg_class c where c.relnamespace = 'public'::regnamespace and c.relname <> 'qzschemaver'";
  auto fingerprint = [&] { return Rows(dsn, fingerprintSql); };
  EXPECT_EQ(ver(), version + "\n");

  // The organisation as version 1 kept it: its own tables, folders in fldr,
  // grants in fldrauth and fldrmngr; no version table.
  const std::string versionOne =
      "drop view dept; drop table fldrmemberlist; alter table fldrlist rename to fldr; "
      "alter table fldr rename constraint fldrlist_pkey to fldr_pkey; "
      "create table dept (deptid char(10) primary key, name varchar(100), parentdeptid char(10), "
      "managerid char(10), deptcode varchar(100)); "
      "create table usrgrp (usrgrpid char(10) primary key, name varchar(100), parentusrgrpid char(10), "
      "managerid char(10)); "
      "create table usrgrph (usrgrphid char(10) primary key, name varchar(100), checkoutusr char(10)); "
      "create table usrgrphnode (usrgrphid char(10), usrgrpid char(10), parentusrgrpid char(10), ischeckout char(1)); "
      "create table authgrp (authgrpid char(10) primary key, name varchar(100)); "
      "create table authgrpprtcp (authgrpid char(10), prtcp char(10), prtcptype char(1)); "
      "create table fldrauth (svrid char(10), fldrid integer, prtcpid char(10), prtcptype char(1), auth bigint); "
      "create table fldrmngr (svrid char(10), fldrid integer, prtcpid char(10), prtcptype char(1), auth bigint); "
      "insert into dept values ('QZSV0D0001', 'Old head', null, 'QZSV0U0001', 'OH'), "
      "('QZSV0D0002', 'Old unit', 'QZSV0D0001', null, 'OU'); "
      "insert into member (memberid, name, type, deptid) values ('QZSV0U0001', 'Vera', 'U', 'QZSV0D0002'); "
      "insert into usrgrp values ('QZSV0G0001', 'Old group', null, 'QZSV0U0001'); "
      "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZSV0G0001', 'QZSV0U0001', 'U'); "
      "insert into usrgrph values ('QZSV0H0001', 'Old chart', 'QZSV0U0001'); "
      "insert into usrgrphnode values ('QZSV0H0001', 'QZSV0G0001', null, 'F'); "
      "insert into authgrp values ('QZSV0A0001', 'Old readers'); "
      "insert into authgrpprtcp values ('QZSV0A0001', 'QZSV0U0001', 'U'); "
      "insert into fldr (svrid, fldrid, type, inherittype, parentfldrid, name) values "
      "('QZSV000001', 1, 'I', 'N', 0, 'Old folder'); "
      "insert into fldrauth values ('QZSV000001', 1, 'QZSV0G0001', 'G', 258); "
      "insert into fldrmngr values ('QZSV000001', 1, 'QZSV0U0001', 'U', 112); "
      "drop table qzschemaver";
  const std::string v = version;
  const std::string later = std::to_string(std::stoi(v) + 1);
  struct Case {
    const char* what;
    std::string make;                 // SQL run before the start
    bool starts;
    std::vector<std::string> said;    // in the start's messages
    std::string after;                // the version after the start
    bool unchanged;                   // the fingerprint is the one before
  } const cases[] = {
      {"current version", "", true, {"database qz at schema " + v + ", current"}, v, true},
      {"later version", "update qzschemaver set ver = " + later, false,
       {"schema version " + later + ", newer than version " + v + " of db/", "refusing to start"}, later, true},
      {"version without a step to the next", "update qzschemaver set ver = 0", false,
       {"schema version 0 and db/ of version " + v, "no step brings it to version 1", "nothing changed"}, "0", true},
      // Marked as version 1 without its tables: the step fails and is
      // rolled back whole.
      {"earlier version whose step fails", "update qzschemaver set ver = 1", false,
       {"from schema version 1 to " + v + " failed", "rolled back, nothing changed; refusing to start"}, "1", true},
      {"version 1 with its organisation tables", versionOne, true,
       {"database qz brought from schema 1 to " + v + " (db/migrate), its data kept",
        "database qzarch at schema " + v + ", current"},
       v, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(qztest::Psql(dsn, "update qzschemaver set ver = " + v), "");
    if (!c.make.empty()) {
      ASSERT_EQ(qztest::Psql(dsn, c.make), "");
    }
    const std::string before = fingerprint();
    EXPECT_EQ(start() == 0, c.starts) << qztest::ReadFile(out);
    const std::string said = qztest::ReadFile(out);
    for (const std::string& text : c.said) EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
    EXPECT_EQ(ver(), c.after + "\n");
    if (c.unchanged) {
      EXPECT_EQ(fingerprint(), before);
    }
  }
  // A column that a definition table and its instance table both gain
  // after the database was made (as a later step may add one) is copied
  // into new instances from the next start on: the start writes the copy
  // again from the tables as they then stand. A new step changes the files
  // of db/, so the database no longer carries their stamp.
  ASSERT_EQ(qztest::Psql(dsn, "alter table actdef add column qzt_note varchar(10); "
                              "alter table act add column qzt_note varchar(10); "
                              "insert into procdef (svrid, procdefid, orgprocdefid, name, isfinal, envtype) values "
                              "('QZSV000001', 77, 77, 'Copied', 'T', 'O'); "
                              "insert into actdef (svrid, procdefid, actdefseq, type, name, qzt_note) values "
                              "('QZSV000001', 77, 3, 'P', 'Review', 'kept')"),
            "");
  ASSERT_EQ(qztest::Psql("host=" + root + "/sock port=5432 dbname=postgres user=postgres",
                         "comment on database qz is 'settled from the files before the step'"),
            "");
  ASSERT_EQ(start(), 0) << qztest::ReadFile(out);
  ASSERT_EQ(qztest::Psql(dsn, "call sp_create_instance('QZSV000001', 77, 'QZSV000001', 501, '', 'F', 'F', 'R', '', "
                              "'', 0, 0, 'F', '2026/12/20 03:00:00', 0, 0, 'QZSV0U0001', '', '')"),
            "");
  EXPECT_EQ(Rows(dsn, "select actseq || '/' || name || '/' || qzt_note from act where svrid = 'QZSV000001' and "
                      "procid = 501"),
            "3/Review/kept\n");

  // The last case brought the organisation forward into the tables of
  // version 2: members with their parents and managers, the hierarchy's
  // check-out, the participants, the folder with its grant and manager;
  // the old tables are gone and dept is a view over member.
  EXPECT_EQ(Rows(dsn, "select memberid || '/' || type || '/' || coalesce(parentdeptid, '-') || '/' || "
                      "coalesce(managerid, '-') || '/' || coalesce(deptid, '-') from member where memberid like "
                      "'QZSV%' order by memberid"),
            "QZSV0A0001/A/-/-/-\nQZSV0D0001/D/-/QZSV0U0001/-\nQZSV0D0002/D/QZSV0D0001/-/-\n"
            "QZSV0G0001/G/QZSV0H0001/QZSV0U0001/QZSV0H0001\nQZSV0H0001/H/-/-/-\nQZSV0U0001/U/-/-/QZSV0D0002\n");
  EXPECT_EQ(Rows(dsn, "select usrgrpid || '/' || prtcp || '/' || prtcptype from usrgrpprtcp where usrgrpid like "
                      "'QZSV%' order by 1"),
            "QZSV0A0001/QZSV0U0001/U\nQZSV0G0001/QZSV0U0001/U\n");
  EXPECT_EQ(Rows(dsn, "select type || '/' || nodeid || '/' || memberid from checkout where nodeid = 'QZSV0H0001'"),
            "H/QZSV0H0001/QZSV0U0001\n");
  EXPECT_EQ(Rows(dsn, "select (select name from fldrlist where svrid = 'QZSV000001' and fldrid = 1) || '/' || "
                      "(select memberid || ':' || type || ':' || auth from fldrmemberlist where svrid = 'QZSV000001') "
                      "|| '/' || (select managerid || ':' || managertype || ':' || auth from fldrmanagerlist where "
                      "svrid = 'QZSV000001')"),
            "Old folder/QZSV0G0001:G:258/QZSV0U0001:U:112\n");
  EXPECT_EQ(Rows(dsn, "select count(*) from pg_class where relnamespace = 'public'::regnamespace and relname in "
                      "('usrgrp', 'usrgrph', 'usrgrphnode', 'authgrp', 'authgrpprtcp', 'fldr', 'fldrauth', "
                      "'fldrmngr')"),
            "0\n");
  EXPECT_EQ(Rows(dsn, "select relkind from pg_class where oid = 'dept'::regclass"), "v\n");

  // `make run` (scripts/rundaemons.sh) on databases of a later version (a
  // checkout older than its databases): the refusal names each database
  // with both versions, then the next step; no daemon started, nothing
  // changed.
  const std::string archiveDsn = "host=" + root + "/sock port=5432 dbname=qzarch user=qz";
  ASSERT_EQ(qztest::Psql(dsn, "update qzschemaver set ver = " + later), "");
  ASSERT_EQ(qztest::Psql(archiveDsn, "update qzschemaver set ver = " + later), "");
  const std::string before = fingerprint();
  std::remove(out.c_str());
  setenv("QZ_RUN_VAR", var.c_str(), 1);
  const int run = status(qztest::RunAndWait(
      {"/bin/bash", qztest::SourceDir() + "/scripts/rundaemons.sh", qztest::BinDir() + "/.."}, out));
  unsetenv("QZ_RUN_VAR");
  const std::string said = qztest::ReadFile(out);
  EXPECT_NE(run, 0) << said;
  for (const std::string db : {"qz", "qzarch"}) {
    EXPECT_NE(said.find("database " + db + " is of schema version " + later + ", newer than version " + v +
                        " of db/; refusing to start"),
              std::string::npos)
        << db << " in " << said;
  }
  EXPECT_NE(said.find("(db/, and the programs built from it, of schema version " + v +
                      ") is older than its databases (qz at " + later + ", qzarch at " + later +
                      "); nothing changed. Next step: bring the checkout to the release the databases were "
                      "brought to, one whose db/schema_version is " + later + " or later"),
            std::string::npos)
      << said;
  for (const char* pid : {"qzoraexe.pid", "qzserd.pid", "qzqueuex.pid", "qzschd.pid"}) {
    EXPECT_FALSE(std::filesystem::exists(var + "/qz/" + pid)) << pid;
  }
  // The script stopped the cluster on its way out; started again (and
  // refused again) it shows the database as it was.
  EXPECT_FALSE(std::filesystem::exists(root + "/sock/.s.PGSQL.5432"));
  ASSERT_EQ(start(), 1) << qztest::ReadFile(out);
  EXPECT_EQ(ver(), later + "\n");
  EXPECT_EQ(fingerprint(), before);
}

// `pgcluster.sh reload` drops both databases: on a database that holds
// anything beyond the base installation it refuses, naming what each
// database holds and dropping nothing, unless the caller names the loss
// (--drop-data); on a base installation it reloads without the flag.
TEST(DbAccess, ReloadRefusesADatabaseWithDataUnlessTheLossIsNamed) {
  if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set (no PostgreSQL for a cluster of its own)";
  char tmpl[] = "/tmp/qzpg-reload.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string var = tmpl;
  ASSERT_EQ(chmod(var.c_str(), 0711), 0);
  const std::string root = var + "/pg";
  const std::string script = qztest::SourceDir() + "/scripts/pgcluster.sh";
  const std::string out = var + ".out";
  auto run = [&](std::vector<std::string> args) {
    std::remove(out.c_str());
    args.insert(args.begin(), {"/bin/bash", script});
    const int s = qztest::RunAndWait(args, out);
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{[&] {
    qztest::RunAndWait({"/bin/bash", script, "stop", root}, "/dev/null");
    std::system(("rm -rf '" + var + "' '" + out + "'").c_str());
  }};
  ASSERT_EQ(run({"start", root, "fast"}), 0) << qztest::ReadFile(out);
  const std::string dsn = "host=" + root + "/sock port=5432 dbname=qz user=qz";
  const std::string archive = "host=" + root + "/sock port=5432 dbname=qzarch user=qz";
  // The base installation alone: reloaded without a question.
  EXPECT_EQ(run({"reload", root, "fast"}), 0) << qztest::ReadFile(out);

  ASSERT_EQ(qztest::Psql(dsn, "insert into member (memberid, name, type) values ('QZT0RLD001', 'Ann', 'U'), "
                              "('QZT0RLD002', 'Bo', 'U'); "
                              "insert into procdef (svrid, procdefid, orgprocdefid, name, isfinal, envtype) values "
                              "('QZSV000001', 77, 77, 'Kept', 'T', 'O'); "
                              "call sp_create_instance('QZSV000001', 77, 'QZSV000001', 501, '', 'F', 'F', 'R', '', "
                              "'', 0, 0, 'F', '2026/12/20 03:00:00', 0, 0, 'QZT0RLD001', '', '')"),
            "");
  ASSERT_EQ(qztest::Psql(archive, "insert into procdef (svrid, procdefid, orgprocdefid, name, isfinal, envtype) "
                                  "values ('QZSV000001', 78, 78, 'Archived', 'T', 'O')"),
            "");
  auto counts = [&] {
    return Rows(dsn, "select (select count(*) from member) || '/' || (select count(*) from procdef) || '/' || "
                     "(select count(*) from procs)") +
           Rows(archive, "select count(*) from procdef");
  };
  const std::string before = counts();
  ASSERT_EQ(before, "5/1/1\n1\n");
  // A misspelt flag is no consent: the word named, the usage, nothing
  // dropped.
  EXPECT_EQ(run({"reload", root, "--drop-date"}), 2) << qztest::ReadFile(out);
  EXPECT_NE(qztest::ReadFile(out).find("pgcluster.sh: reload does not know the word '--drop-date' (after ROOT it "
                                       "takes durable, fast and --drop-data)\nusage: pgcluster.sh start ROOT"),
            std::string::npos)
      << qztest::ReadFile(out);
  EXPECT_EQ(counts(), before);
  // Refused in either mode.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"reload", root}, {"reload", root, "fast"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(run(args), 1) << qztest::ReadFile(out);
    const std::string said = qztest::ReadFile(out);
    for (const char* text : {"reload would drop database qz, which holds 1 instance(s), 1 definition(s), "
                             "2 member(s) beyond the base three",
                             "reload would drop database qzarch, which holds 1 definition(s)\n",
                             "nothing dropped", "keeps their data", "--drop-data"}) {
      EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
    }
    EXPECT_EQ(counts(), before);
  }
  // A stopped cluster (as a run's stop leaves it) is refused, even with the
  // loss named, and says how to start it; nothing is dropped.
  ASSERT_EQ(run({"stop", root}), 0) << qztest::ReadFile(out);
  EXPECT_EQ(run({"reload", root, "--drop-data", "fast"}), 1) << qztest::ReadFile(out);
  EXPECT_NE(qztest::ReadFile(out).find("is not running (start it alone: bash scripts/pgcluster.sh start " + root +
                                       "); nothing dropped"),
            std::string::npos)
      << qztest::ReadFile(out);
  ASSERT_EQ(run({"start", root, "fast"}), 0) << qztest::ReadFile(out);
  EXPECT_EQ(counts(), before);
  // The loss named: both databases are dropped and loaded again, and the
  // script says what went with them.
  EXPECT_EQ(run({"reload", root, "--drop-data", "fast"}), 0) << qztest::ReadFile(out);
  const std::string said = qztest::ReadFile(out);
  EXPECT_NE(said.find("dropped database qz with 1 instance(s), 1 definition(s), 2 member(s) beyond the base three"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("dropped database qzarch with 1 definition(s)"), std::string::npos) << said;
  EXPECT_EQ(counts(), "3/0/0\n0\n");
}

}  // namespace
