// Two real qzserd of the test service, A and B, each with its own program
// directory, port, loopback SOAP host (soap_host, which runs each request
// through the client library) and database, as an installation runs them:
// each test gives each server a new database of the PostgreSQL cluster (a
// copy of "qzpeer_template", which holds what db/ loads; dropped after the
// test) served by a qzoraexe of its own. Neither server sees the other's
// rows, nor any other test's. The table svr of each database holds the
// server's own row (with its host's address, where a sub-process it
// creates elsewhere reports back), the other server's (the login servers
// use there, password "peer-pw", the other host's address) and a third
// server's that answers nowhere. A test program names its ids, rows and
// start probe and writes each row into the database of the server that
// keeps it (Exec and One on A's, ExecAt and OneAt on either); the fixture
// starts and stops the processes and checks their output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "cluster_db.h"
#include "db_rows_lock.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace twoserver {

// One server: its program directory, port and SOAP host address.
struct Server {
  std::string id;
  std::uint32_t port = 0;
  std::string uri;
  std::unique_ptr<qztest::TempDir> dir;
  // The program directory of the adapter the server reaches its database
  // through.
  std::string adapterDir;
  // The SOAP host's process.
  pid_t hostPid = -1;
};

class TwoServerTest : public testing::Test {
 protected:
  // The ids of A, B and the third server, the login the servers use on
  // each other and the third server's login.
  struct Ids {
    std::string a, b, c, peerLogin, thirdLogin;
  };
  virtual Ids ServerIds() const = 0;
  // The program's rows, made before the servers start.
  virtual void Fixture() = 0;
  // True once the server answers commands.
  virtual bool Serving(const Server& s) = 0;
  // Lines added to each server.ini.
  virtual std::string ExtraServerIni() const { return ""; }

  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // A session on the test adapter, for what needs one (record sets).
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    const Ids ids = ServerIds();
    a_.id = ids.a;
    b_.id = ids.b;
    std::string error;
    ASSERT_TRUE(clusterdb::EnsureDatabase(kTemplate, &error)) << error;
    for (Server* s : {&a_, &b_}) {
      // The database's name: the server's id (which names the test
      // process) in lower case.
      std::string db = "qzt_";
      for (char c : s->id) db += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(clusterdb::CopyDatabase(db, kTemplate, &error)) << error;
      databases_.push_back(db);
      Database& d = s == &a_ ? dbA_ : dbB_;
      ASSERT_TRUE(d.session.Open(clusterdb::DsnOf(db)));
      // The installation's cipher key serves both (the texts the test
      // enciphers, such as a vault's password, are read by either server).
      ASSERT_TRUE(d.adapter.Start(clusterdb::DsnOf(db), AdapterEnv::ProgramDir() + "/dat/qzcipher.key"))
          << qztest::ReadFile(d.adapter.dir() + "/adapter.out");
      s->adapterDir = d.adapter.dir();
    }
    Fixture();
    for (Server* s : {&a_, &b_}) {
      s->dir = std::make_unique<qztest::TempDir>();
      s->port = qztest::FreeLoopbackPort();
      ASSERT_NO_FATAL_FAILURE(PrepareProgramDir(*s));
      ASSERT_NO_FATAL_FAILURE(StartHost(*s));
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(a_, b_));
    ASSERT_NO_FATAL_FAILURE(StartServer(b_, a_));
  }

  void TearDown() override {
    qztest::KillUntilGone([this] { return OwnProcesses(); });
    if (IsSkipped()) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    EXPECT_EQ(out.find("peer-pw"), std::string::npos) << "a peer password reached a log";
    for (Database* d : {&dbA_, &dbB_}) {
      d->adapter.Stop();
      d->session.Close();
    }
    for (const std::string& db : databases_) clusterdb::DropDatabase(db);
  }

  // Statements and queries on A's database.
  void Exec(const std::string& sql) { dbA_.session.Exec(sql); }
  std::string One(const std::string& sql) { return dbA_.session.One(sql); }
  // The same on the database of the server svr (A's or B's id).
  void ExecAt(const std::string& svr, const std::string& sql) { (svr == b_.id ? dbB_ : dbA_).session.Exec(sql); }
  std::string OneAt(const std::string& svr, const std::string& sql) {
    return (svr == b_.id ? dbB_ : dbA_).session.One(sql);
  }

  // What both servers and their hosts wrote.
  std::string Output() {
    std::string out;
    for (const Server* s : {&a_, &b_}) {
      if (!s->dir) continue;
      out += qztest::ReadFile(s->dir->file("serd.out")) + qztest::ReadFile(s->dir->file("host.out"));
    }
    return out;
  }

  // The server's SOAP host moves: a new one at a new address (s.uri) takes
  // over and the old one ends; the server records keep the old address.
  void MoveHost(Server& s) {
    const pid_t old = s.hostPid;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    if (old > 0) {
      kill(old, SIGKILL);
      waitpid(old, nullptr, 0);
    }
  }

  CDConnection conn_;
  qztest::TempDir dir_;
  NotyListener listener_;
  Server a_, b_;

 private:
  static constexpr const char* kTemplate = "qzpeer_template";
  // A server's database: a session of the test's and the adapter.
  struct Database {
    clusterdb::PgSession session;
    clusterdb::ClusterAdapter adapter;
  };
  Database dbA_, dbB_;
  std::vector<std::string> databases_;

  void PrepareProgramDir(const Server& s) {
    namespace fs = std::filesystem;
    const qztest::TempDir& d = *s.dir;
    const std::string adapterIni = qztest::ReadFile(s.adapterDir + "/server.ini");
    const std::size_t at = adapterIni.find("publicpipe=");
    const std::string adapterPort = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    qztest::WriteFile(d.file("server.ini"), "[SERVER]\nHOME=" + d.file("home") + "\nTEMP=" + d.file("tmp") +
                                                "\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" + adapterPort +
                                                "\n[Notify]\nProtocol=TCP\n" + ExtraServerIni());
    for (const char* sub : {"dat", "tmp", "ctmp", "home/system"}) fs::create_directories(d.file(sub));
    qztest::WriteFile(d.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    qztest::WriteFile(d.file("dat/login.dat"), qztest::ReadFile(s.adapterDir + "/dat/login.dat"));
    qztest::WriteFile(d.file("dat/qzcipher.key"), qztest::ReadFile(s.adapterDir + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(d.file("dat/qzcipher.key").c_str(), 0600), 0);
    qztest::WriteFile(d.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    qztest::WriteFile(d.file("home/system/qzsystem.ini"), "[Login]\nUseLoginAs=FALSE\n");
  }

  void StartHost(Server& s) {
    const std::string portFile = s.dir->file("host.port");
    ::unlink(portFile.c_str());
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", s.dir->path().c_str(), 1);
      setenv("CORVANE_CLIENT_TEMP", s.dir->file("ctmp").c_str(), 1);
      // The forwarded request dumps, kept for their bytes.
      std::filesystem::create_directories(s.dir->file("kept"));
      setenv("QZT_HOST_KEEP", s.dir->file("kept").c_str(), 1);
      int log = open(s.dir->file("host.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string exe = qztest::BinDir() + "/soap_host";
      const std::string port = std::to_string(s.port);
      execl(exe.c_str(), exe.c_str(), portFile.c_str(), "--serd", port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    s.hostPid = pid;
    ASSERT_TRUE(qztest::WaitFor([&] { return !qztest::ReadFile(portFile).empty(); }, std::chrono::seconds(10)));
    s.uri = "http://127.0.0.1:" + qztest::ReadFile(portFile) + "/qz/soap";
  }

  void StartServer(const Server& s, const Server& other) {
    const Ids ids = ServerIds();
    ExecAt(s.id, "delete from svr");
    ExecAt(s.id, "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, uri) values ('" + s.id +
         "', 'This server', '127.0.0.1', " + std::to_string(listener_.base()) + ", 0, 'M', '" + s.id + "', '" +
         s.uri + "')");
    ExecAt(s.id, "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, passwd, uri) values ('" +
         other.id + "', 'Other server', '127.0.0.1', " + std::to_string(other.port) + ", 0, 'S', '" + other.id +
         "', '" + ids.peerLogin + "', 'peer-pw', '" + other.uri + "')");
    ExecAt(s.id, "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, passwd, uri) values ('" +
         ids.c + "', 'Third server', '127.0.0.1', 1, 0, 'S', '" + ids.c + "', '" + ids.thirdLogin +
         "', 'x', 'http://127.0.0.1:1/third')");
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", s.dir->path().c_str(), 1);
      setenv("CORVANEDIR", s.dir->path().c_str(), 1);
      setenv("QZ_TESTSVC_ENGINE", "1", 1);
      int log = open(s.dir->file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(s.dir->path().c_str()) != 0) _exit(126);
      const std::string exe = qztest::BinDir() + "/testsvc/qzserd";
      const std::string port = std::to_string(s.port);
      execl(exe.c_str(), exe.c_str(), "-s", port.c_str(), "-m", "7100", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return Serving(s); }, std::chrono::seconds(30))) << Output();
  }

  std::vector<pid_t> OwnProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants()) {
      const std::string comm = qztest::ReadFile("/proc/" + std::to_string(p) + "/comm");
      if (comm == "qzserd\n" || comm == "soap_host\n") out.push_back(p);
    }
    return out;
  }
};

// Whether the host's record holds a line of the method answered with the
// code: "host: <method>(<element names>) = <code>".
inline bool HostRecorded(const std::string& log, const std::string& method, long code) {
  const std::string head = "host: " + method + "(", tail = ") = " + std::to_string(code);
  for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// Names of a test process on the two servers, made from the program's
// letter L and its process id so that programs running beside each other
// never share rows: servers A, B and a third one C ("QZ" L "A" and six
// digits ...), members ann, bob and peer (the account with which each
// server logs in at the other; L, six digits, "A01", "B01" or "P01"), the
// peer's login and the session keys (L "K", the process id, "annsession",
// "bobsession", "peersession").
struct ClusterNames {
  std::string a, b, c, ann, bob, peer, peerLogin, annKey, bobKey, peerKey;
};
inline ClusterNames MakeClusterNames(char letter) {
  ClusterNames x;
  char buf[32];
  const long pid = static_cast<long>(getpid() % 1000000);
  std::snprintf(buf, sizeof buf, "QZ%cA%06ld", letter, pid);
  x.a = buf;
  std::snprintf(buf, sizeof buf, "QZ%cB%06ld", letter, pid);
  x.b = buf;
  std::snprintf(buf, sizeof buf, "QZ%cC%06ld", letter, pid);
  x.c = buf;
  std::snprintf(buf, sizeof buf, "%c%06ldA01", letter, pid);
  x.ann = buf;
  std::snprintf(buf, sizeof buf, "%c%06ldB01", letter, pid);
  x.bob = buf;
  std::snprintf(buf, sizeof buf, "%c%06ldP01", letter, pid);
  x.peer = buf;
  x.peerLogin = std::string(1, static_cast<char>(letter - 'A' + 'a')) + "peer" + std::to_string(pid);
  const std::string key = std::string(1, letter) + "K" + std::to_string(pid);
  x.annKey = key + "annsession";
  x.bobKey = key + "bobsession";
  x.peerKey = key + "peersession";
  return x;
}

}  // namespace twoserver
