// Server B beside the case's qzserd (server A), for the folder-service
// system tests whose cases cross servers (tests/system). A reads the
// cluster's second database (qzarch) as its archive through a second
// adapter on "archivepipe"; B is a second qzserd on that database, reached
// through the SOAP host at its web address. A knows B by the id B has, with
// the login B's fellow servers use there; B knows A with the same login.
//
//   class FolderClusterTest : public serdtcp::ServerBTest<FolderCheckoutTest> {
//    protected:
//     FolderClusterTest() : ServerBTest('F', N()) {}
//   };
//   TEST_F(FolderClusterTest, ...) { DbRowsLock svrRows("svr_rows"); ASSERT_NO_FATAL_FAILURE(StartCluster()); ... }
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"
#include "support/serd_command_call.h"
#include "system/serd_fixture.h"
#include "system/serd_tcp_fixture.h"

namespace serdtcp {

// The last dump file of the command a SOAP host that keeps what it passes
// on (QZT_HOST_KEEP) wrote into keptDir: files "<command>-<n>", the highest
// n; "" when there is none.
inline std::string LastRelayedDump(const std::string& keptDir, const std::string& command) {
  std::string last;
  unsigned best = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(keptDir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(command + "-", 0) != 0) continue;
    const unsigned n = static_cast<unsigned>(std::stoul(name.substr(command.size() + 1)));
    if (n > best) {
      best = n;
      last = e.path().string();
    }
  }
  return last.empty() ? "" : qztest::ReadFile(last);
}

// Base is the program's server fixture (a SerdTcpTest); letter keeps this
// program's B, peer member and logins apart from those of the other
// programs on the one cluster; names are the program's members (A's server
// id, and Ann's id, from which the peer's is made).
template <class Base>
class ServerBTest : public Base {
 protected:
  ServerBTest(char letter, const serdtest::MemberNames& names) : letter_(letter), names_(names) {}

  using Base::conn_;
  using Base::dir_;
  using Base::listener_;
  using Base::port_;
  using Base::Answers;
  using Base::Exec;
  using Base::IsSkipped;
  using Base::Output;
  using Base::StopServer;
  using Base::UseTestService;

  std::string ServerSection() const override { return "ArchivePipe=archivepipe\n"; }
  std::string ExtraServerIni() const override {
    return "archivepipe=" + std::to_string(archivePort_) + "\n" + Base::ExtraServerIni();
  }
  void TearDown() override {
    qztest::KillUntilGone([this] { return ClusterProcesses(); });
    if (!IsSkipped()) {
      qztest::Psql(ArchiveDsn(), CleanB());
      Exec("delete from svr where svrid = '" + B() + "'");
      serdtcp::DeleteMembers(conn_, {Peer()});
      const std::string out = qztest::ReadFile(bdir_.file("serd.out")) + qztest::ReadFile(bdir_.file("host.out"));
      EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
      EXPECT_EQ(out.find("peer-pw"), std::string::npos) << "a peer password reached a log";
    }
    Base::TearDown();
  }

  static std::string ArchiveDsn() {
    std::string dsn = qztest::PgDsn();
    const std::size_t at = dsn.find("dbname=qz ");
    if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
    return dsn;
  }
  // B and the account fellow servers log in with (members on both databases).
  std::string B() const { return std::string("QZ") + letter_ + "B" + names_.svr.substr(4); }
  std::string Peer() const { return names_.ann.substr(0, 7) + "P01"; }
  std::string PeerLogin() const {
    return std::string(1, static_cast<char>(std::tolower(letter_))) + "peer" + std::to_string(getpid());
  }
  std::string PeerKey() const { return std::string(1, letter_) + "Kpeer" + std::to_string(getpid()); }
  std::string CleanB() const {
    return "delete from svr where svrid in ('" + B() + "', '" + names_.svr + "'); delete from usrsession where memberid = '" +
           Peer() + "'; delete from member where memberid in ('" + Peer() + "', '" + Peer().substr(0, 7) +
           "D01'); delete from fldrmemberlist where svrid = '" + B() + "'; delete from fldrlist where svrid = '" + B() +
           "';";
  }

  // Runs a program with CORVANE=dir; its output appends to out.
  static int RunIn(const std::string& dir, std::vector<std::string> args, const std::string& out, bool wait = true) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir.c_str(), 1);
      setenv("CORVANEDIR", dir.c_str(), 1);
      setenv("CORVANE_CLIENT_TEMP", (dir + "/ctmp").c_str(), 1);
      int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (!wait) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<pid_t> ClusterProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants()) {
      const std::string comm = qztest::ReadFile("/proc/" + std::to_string(p) + "/comm");
      const std::string cmd = qztest::ReadFile("/proc/" + std::to_string(p) + "/cmdline");
      if (comm == "soap_host\n" || (comm == "qzoraexe\n" && cmd.find("archivepipe") != std::string::npos) ||
          (comm == "qzserd\n" && qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find(bdir_.path()) !=
                                     std::string::npos)) {
        out.push_back(p);
      }
    }
    return out;
  }

  // A's archive adapter on "archivepipe" over the cluster's second
  // database (its login entry written first), its output appended to out.
  void StartArchiveAdapter(const std::string& out) {
    qztest::WriteFile(dir_.file("dat/qzorafunc.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzorafunc.dat"));
    setenv("QZT_LOGIN_DSN", ArchiveDsn().c_str(), 1);
    ASSERT_EQ(RunIn(dir_.path(), {"/bin/sh", "-c", "printf '%s\\n' \"$QZT_LOGIN_DSN\" | \"$0\" \"$1\"",
                                  qztest::BinDir() + "/qzlogindat", "archivepipe"}, out), 0);
    unsetenv("QZT_LOGIN_DSN");
    ASSERT_EQ(RunIn(dir_.path(), {qztest::BinDir() + "/qzoraexe", "-p", "archivepipe", "-c", "2"}, out), 0);
  }

  // The archive adapter, B with its rows and its SOAP host, and A's row of B.
  // The caller holds "svr_rows": A's own row is put back first, since the
  // fixture let the lock go after A's first start and any program's server
  // start in between makes its own row the only one of table svr; A,
  // restarted below, takes its server id from the master row it reads.
  void StartCluster() {
    serdtcp::PutServerRow(conn_, names_.svr, listener_.base());
    ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter(dir_.file("cluster.out")));
    std::string hash;
    ASSERT_EQ(QZHashPassword("peer-pw", &hash), 0u);
    const std::string b = "'" + B() + "'";
    portB_ = qztest::FreeLoopbackPort();
    const std::string dept = Peer().substr(0, 7) + "D01";
    ASSERT_EQ(qztest::Psql(ArchiveDsn(),
                           CleanB() + "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values (" + b +
                               ", 'Server B', '127.0.0.1', " + std::to_string(listener_.base()) + ", 0, 'M', " + b +
                               ");"
                               "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, "
                               "passwd, uri) values ('" + names_.svr + "', 'Server A', '127.0.0.1', " +
                               std::to_string(port_) + ", 0, 'S', '" + names_.svr + "', '" + PeerLogin() +
                               "', 'x', 'http://127.0.0.1:1/a');"
                               "insert into member (memberid, name, managerid, type) values ('" + dept + "', 'Desk', '" +
                               Peer() + "', 'D');"
                               "insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, "
                               "passwdfailcnt, changepasswd, passwdneverexpire, isabsent) values ('" + Peer() +
                               "', 'Peer', 'U', '" + dept + "', '" + PeerLogin() + "', 'N', " + b + ", '" + hash +
                               "', 0, 'F', 'T', 'F');"
                               // B's folders: 2000 <- 2001, 2003 at the top, 2002 an instance folder; the
                               // peer views 2001 only.
                               "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
                               "(" + b + ", 2000, 'D', 'N', 0, 'b2000', 0), (" + b + ", 2001, 'D', 'N', 2000, 'b2001', 0), "
                               "(" + b + ", 2002, 'I', 'N', 0, 'b2002', 0), (" + b + ", 2003, 'D', 'N', 0, 'b2003', 0);"
                               "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + b +
                               ", 2001, '" + Peer() + "', 'U', 1);"),
              "");
    for (const char* sub : {"dat", "tmp", "ctmp", "home/system"}) std::filesystem::create_directories(bdir_.file(sub));
    for (const char* f : {"dat/qzquery.dat", "dat/login.dat", "dat/qzcipher.key", "dat/properties.dat", "dat/qzorafunc.dat"}) {
      qztest::WriteFile(bdir_.file(f), qztest::ReadFile(dir_.file(f)));
    }
    ASSERT_EQ(chmod(bdir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    qztest::WriteFile(bdir_.file("home/system/qzsystem.ini"), "[Login]\nUseLoginAs=FALSE\n");
    qztest::WriteFile(bdir_.file("server.ini"), "[SERVER]\nHOME=" + bdir_.file("home") + "\nTEMP=" + bdir_.file("tmp") +
                                                    "\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                                                    std::to_string(archivePort_) + "\n[Notify]\nProtocol=TCP\n");
    ASSERT_EQ(RunIn(bdir_.path(), {qztest::BinDir() + "/qzserd", "-s", std::to_string(portB_), "-m",
                                   std::to_string(qztest::FreeLoopbackPort())},
                    bdir_.file("serd.out")),
              0);
    ASSERT_TRUE(qztest::WaitFor(
        [&] { return CallCommand(portB_, 55880, {"x", "nosession"}, {serdtest::T(""), serdtest::N('R'), serdtest::T("")}, dir_.path()).ack ==
                     static_cast<int>(QZ_NO_SUCH_SESSION); },
        std::chrono::seconds(30)))
        << qztest::ReadFile(bdir_.file("serd.out"));
    const std::string portFile = bdir_.file("host.port");
    std::filesystem::create_directories(bdir_.file("kept"));
    setenv("QZT_HOST_KEEP", bdir_.file("kept").c_str(), 1);
    ASSERT_EQ(RunIn(bdir_.path(), {qztest::BinDir() + "/soap_host", portFile, "--serd", std::to_string(portB_)},
                    bdir_.file("host.out"), false),
              0);
    unsetenv("QZT_HOST_KEEP");
    ASSERT_TRUE(qztest::WaitFor([&] { return !qztest::ReadFile(portFile).empty(); }, std::chrono::seconds(10)));
    const std::string uri = "http://127.0.0.1:" + qztest::ReadFile(portFile) + "/qz/soap";
    Exec("insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, passwd, uri) values (" +
         b + ", 'Server B', '127.0.0.1', " + std::to_string(portB_) + ", 0, 'S', " + b + ", '" + PeerLogin() +
         "', 'peer-pw', '" + uri + "')");
    // The peer on A too, with a session of its own: what B sends A.
    Exec("insert into member (memberid, name, type, loginid, state, svrid) values ('" + Peer() + "', 'Peer', 'U', '" +
         PeerLogin() + "', 'N', '" + names_.svr + "')");
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + Peer() +
         "', 'DESKTOP', '" + PeerKey() + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    // A reads its server records when it starts.
    StopServer();
    ASSERT_EQ(serdtcp::RunSerd(dir_, port_, UseTestService()), 0);
    ASSERT_TRUE(qztest::WaitFor([&] { return Answers(); }, std::chrono::seconds(30))) << Output();
  }

  // The last dump file of the command that the SOAP host passed on to B.
  std::string LastRelayed(const std::string& command) { return LastRelayedDump(bdir_.file("kept"), command); }

  std::uint32_t archivePort_ = qztest::FreeLoopbackPort();
  std::uint32_t portB_ = 0;
  qztest::TempDir bdir_;

  const char letter_;
  const serdtest::MemberNames& names_;
};

}  // namespace serdtcp
