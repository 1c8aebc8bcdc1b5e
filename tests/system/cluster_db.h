// Databases of their own in the private PostgreSQL cluster, for servers of
// a cluster that each keep their rows where an installation keeps them: a
// database made once as the cluster's set-up makes its databases, a
// qzoraexe of its own serving it, and statements run on it directly.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db_rows_lock.h"
#include "support/qztest.h"

namespace clusterdb {

using namespace std::chrono_literals;

// A connection string with another database.
inline std::string WithDatabase(std::string dsn, const std::string& db) {
  std::size_t at = dsn.find("dbname=");
  if (at == std::string::npos) return "";
  std::size_t end = dsn.find(' ', at);
  return dsn.substr(0, at) + "dbname=" + db + (end == std::string::npos ? "" : dsn.substr(end));
}
// The programs' connection string with another database.
inline std::string DsnOf(const std::string& db) { return WithDatabase(qztest::PgDsn(), db); }

// Runs SQL on a database; the first row's first column ("<none>", "<null>").
inline std::string Sql(const std::string& dsn, const std::string& sql) {
  PGconn* c = PQconnectdb(dsn.c_str());
  std::string out = "<error>";
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK) {
      out = PQntuples(r) == 0 ? "<none>" : (PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0));
    } else if (st == PGRES_COMMAND_OK) {
      out = "";
    } else {
      ADD_FAILURE() << sql << ": " << PQerrorMessage(c);
    }
    PQclear(r);
  } else {
    ADD_FAILURE() << "connect " << dsn << ": " << PQerrorMessage(c);
  }
  PQfinish(c);
  return out;
}

// A database of the cluster with the schema of db/, made once as the
// cluster's set-up makes its databases: the administrator creates it and
// hands the schema "public" to the programs' role, which loads db/.
inline bool EnsureDatabase(const std::string& name, std::string* error) {
  DbRowsLock lock("cluster_database_" + name);
  const std::string admin = qztest::PgAdminDsn();
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(qztest::SourceDir() + "/db"))
    if (e.path().extension() == ".sql") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  // The database carries a stamp of the files it was loaded from: one made
  // from other files (a cluster kept across a change of db/) is made again.
  std::uint64_t hash = 1469598103934665603ULL;
  for (const std::string& f : files) {
    for (const char c : std::filesystem::path(f).filename().string() + '\n' + qztest::ReadFile(f)) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
  }
  char stampText[40];
  std::snprintf(stampText, sizeof stampText, "qz test files %016llx", static_cast<unsigned long long>(hash));
  const std::string stamp = stampText;
  if (Sql(admin, "select 1 from pg_database where datname = '" + name + "'") == "1") {
    if (Sql(admin, "select coalesce(shobj_description(oid, 'pg_database'), '') from pg_database where datname = '" +
                       name + "'") == stamp) {
      return true;
    }
    *error = qztest::PgAdminExec("drop database " + name + " with (force)");
    if (!error->empty()) return false;
  }
  *error = qztest::PgAdminExec("create database " + name + " owner postgres encoding 'UTF8' template template0");
  if (!error->empty()) return false;
  const std::string role = qztest::PgUser();
  *error = qztest::Psql(WithDatabase(admin, name),
                        "alter schema public owner to " + role +
                            "; revoke execute on function pg_catalog.set_config(text, text, boolean) from public; "
                            "grant execute on function pg_catalog.set_config(text, text, boolean) to " + role);
  if (!error->empty()) return false;
  PGconn* c = PQconnectdb(DsnOf(name).c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  for (const std::string& f : files) {
    if (!ok) break;
    PGresult* r = PQexec(c, qztest::ReadFile(f).c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) *error = f + ": " + PQerrorMessage(c);
    PQclear(r);
  }
  PQfinish(c);
  if (ok) *error = qztest::PgAdminExec("comment on database " + name + " is '" + stamp + "'");
  return ok && error->empty();
}

// A new database name made as a copy of the database tmpl (made by
// EnsureDatabase, which nobody stays connected to); an earlier one of that
// name goes first. Copies are made one at a time.
inline bool CopyDatabase(const std::string& name, const std::string& tmpl, std::string* error) {
  DbRowsLock lock("cluster_database_" + tmpl);
  *error = qztest::PgAdminExec("drop database if exists " + name + " with (force)");
  if (error->empty()) *error = qztest::PgAdminExec("create database " + name + " owner postgres template " + tmpl);
  return error->empty();
}

inline void DropDatabase(const std::string& name) {
  const std::string error = qztest::PgAdminExec("drop database if exists " + name + " with (force)");
  EXPECT_EQ(error, "") << name;
}

// A qzoraexe of its own on a database of its own.
class ClusterAdapter {
 public:
  ~ClusterAdapter() { Stop(); }
  // keyFile: the cipher key file to install (a new key when empty).
  bool Start(const std::string& dsn, const std::string& keyFile = "") {
    port_ = qztest::FreeLoopbackPort();
    const std::string& dir = dir_.path();
    if (!keyFile.empty()) {
      std::filesystem::create_directories(dir + "/dat");
      qztest::WriteFile(dir + "/dat/qzcipher.key", qztest::ReadFile(keyFile));
      chmod((dir + "/dat/qzcipher.key").c_str(), 0600);
    }
    qztest::InstallCipherKeys(dir);
    qztest::WriteFile(dir + "/dat/qzorafunc.dat", qztest::ReadFile(qztest::SourceDir() + "/db/qzorafunc.dat"));
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir +
                                                   "/tmp\n[system]\nNUM_DB_CONNECTION=6\nNUM_THREAD_CONNECTION=40\n"
                                                   "[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                                                   std::to_string(port_) + "\n");
    // The login data, written by qzlogindat with the connection string on
    // its standard input.
    int in[2];
    if (pipe(in) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[1]);
      setenv("CORVANE", dir.c_str(), 1);
      const std::string bin = qztest::BinDir() + "/qzlogindat";
      execl(bin.c_str(), bin.c_str(), "publicpipe", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    const std::string line = dsn + "\n";
    (void)!write(in[1], line.data(), line.size());
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir.c_str(), 1);
      setenv("CORVANEDIR", dir.c_str(), 1);
      int log = open((dir + "/adapter.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      const std::string exe = qztest::BinDir() + "/qzoraexe";
      execl(exe.c_str(), exe.c_str(), "-c", "6", "-d", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(pid, &status, 0);
    started_ = true;
    return qztest::WaitFor([&] { return Listening(); }, 30s);
  }
  void Stop() {
    if (!started_) return;
    qztest::KillUntilGone([this] {
      std::vector<pid_t> out;
      const std::string mine = "CORVANE=" + dir_.path() + '\0';
      for (pid_t p : qztest::Descendants()) {
        if (qztest::ReadFile("/proc/" + std::to_string(p) + "/comm") != "qzoraexe\n") continue;
        if (qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find(mine) != std::string::npos)
          out.push_back(p);
      }
      return out;
    });
    started_ = false;
  }
  std::string dir() const { return dir_.path(); }

 private:
  bool Listening() const {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  qztest::TempDir dir_;
  std::uint32_t port_ = 0;
  bool started_ = false;
};

// A session on a database held for a test's statements (libpq, as the
// programs' role).
class PgSession {
 public:
  PgSession() = default;
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;
  ~PgSession() { Close(); }
  bool Open(const std::string& dsn) {
    Close();
    c_ = PQconnectdb(dsn.c_str());
    if (PQstatus(c_) == CONNECTION_OK) return true;
    ADD_FAILURE() << "connect " << dsn << ": " << PQerrorMessage(c_);
    Close();
    return false;
  }
  void Close() {
    if (c_ != nullptr) PQfinish(c_);
    c_ = nullptr;
  }
  // Runs a statement; a test failure when it fails.
  void Exec(const std::string& sql) { (void)Run(sql); }
  // The first column of the first row: "<none>" without a row, "<null>"
  // for NULL.
  std::string One(const std::string& sql) { return Run(sql); }

 private:
  std::string Run(const std::string& sql) {
    if (c_ == nullptr) {
      ADD_FAILURE() << "no session for " << sql;
      return "<error>";
    }
    PGresult* r = PQexec(c_, sql.c_str());
    std::string out;
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK) {
      out = PQntuples(r) == 0 ? "<none>" : (PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0));
    } else if (st != PGRES_COMMAND_OK) {
      ADD_FAILURE() << sql << ": " << PQerrorMessage(c_);
      out = "<error>";
    }
    PQclear(r);
    return out;
  }
  PGconn* c_ = nullptr;
};

}  // namespace clusterdb
