// A real LDAP server for the tests: slapd from a private configuration
// directory with a small tree loaded by slapadd, on a free 127.0.0.1 port,
// run as an unprivileged user ("nobody" when the test runs as root, else
// the test's own user), stopped when the object goes.
//
//   SlapdServer ldap;
//   ASSERT_TRUE(ldap.Start({{"uid=ann,ou=people,dc=qz,dc=test", "ann-secret"}}));
//   ldap.Uri();     // "ldap://127.0.0.1:<port>/"
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/qztest.h"

// Builds a throwaway directory holding a configuration and an LDIF tree, fills the database
// offline with slapadd, then forks slapd on it and polls the port until a connection succeeds.
// Start must come before Uri is of use, since it picks the port. A failed Start leaves its reason
// in the error text, and what it had created goes with Stop, which the destructor calls too. The
// process id and the directory name are the shared state: -1 and "" mean there is nothing to stop
// or delete.
class SlapdServer {
 public:
  static constexpr const char* kSuffix = "dc=qz,dc=test";

  SlapdServer() = default;
  ~SlapdServer() { Stop(); }
  // A copy would hold the same process id and directory, and the first of the two to go would stop
  // the other's server.
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Users: distinguished name (below ou=people) and password. False with a
  // reason in Error() when the server does not come up.
  bool Start(const std::vector<std::pair<std::string, std::string>>& users) {
    // Checked before anything is created, so a machine without slapd gets a plain reason instead
    // of a later exec failure.
    if (access("/usr/sbin/slapd", X_OK) != 0 || access("/usr/sbin/slapadd", X_OK) != 0) {
      error_ = "slapd is not installed (scripts/deps.sh installs it)";
      return false;
    }
    // A writable array, because mkdtemp replaces the XXXXXX in place. The directory it makes has
    // mode 0700.
    char tmpl[] = "/tmp/qzslapd.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      error_ = "mkdtemp failed";
      return false;
    }
    dir_ = tmpl;
    port_ = qztest::FreeLoopbackPort();
    // slapd does not make its database directory itself; it has to exist before slapadd runs.
    std::filesystem::create_directories(dir_ + "/db");
    qztest::WriteFile(dir_ + "/slapd.conf",
                      "include /etc/ldap/schema/core.schema\n"
                      "include /etc/ldap/schema/cosine.schema\n"
                      "include /etc/ldap/schema/inetorgperson.schema\n"
                      "modulepath /usr/lib/ldap\n"
                      "moduleload back_mdb\n"
                      "pidfile " + dir_ + "/slapd.pid\n"
                      "database mdb\n"
                      "maxsize 10485760\n"
                      "suffix \"" + std::string(kSuffix) + "\"\n"
                      "directory " + dir_ + "/db\n");
    // The parent entries stand before the users below them, and the empty line after each entry
    // ends its LDIF record.
    std::string ldif = "dn: " + std::string(kSuffix) + "\nobjectClass: dcObject\nobjectClass: organization\no: qz\ndc: qz\n\n"
                       "dn: ou=people," + kSuffix + "\nobjectClass: organizationalUnit\nou: people\n\n";
    for (const auto& [dn, pw] : users) {
      // The text between the first '=' and the first ',': for "uid=ann,ou=people,dc=qz,dc=test"
      // these are at 3 and 7, so substr(4, 3) gives "ann".
      std::string uid = dn.substr(dn.find('=') + 1, dn.find(',') - dn.find('=') - 1);
      ldif += "dn: " + dn + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid + "\nsn: " + uid +
              "\nuserPassword: " + pw + "\n\n";
    }
    qztest::WriteFile(dir_ + "/tree.ldif", ldif);
    if (qztest::RunAndWait({"/usr/sbin/slapadd", "-f", dir_ + "/slapd.conf", "-l", dir_ + "/tree.ldif"},
                           dir_ + "/slapadd.out") != 0) {
      error_ = "slapadd failed: " + qztest::ReadFile(dir_ + "/slapadd.out");
      return false;
    }
    // As root the server runs as nobody, which then owns its files.
    const bool root = geteuid() == 0;
    if (root) {
      struct passwd* pw = getpwnam("nobody");
      struct group* gr = getgrnam("nogroup");
      if (pw == nullptr || gr == nullptr) {
        error_ = "no user nobody/nogroup";
        return false;
      }
      // slapadd ran as root, so the database files are root's; slapd could not open them for
      // writing after it changes to nobody.
      for (auto& e : std::filesystem::recursive_directory_iterator(dir_))
        if (chown(e.path().c_str(), pw->pw_uid, gr->gr_gid) != 0) {
          error_ = "chown failed";
          return false;
        }
      // The iterator yields only what lies below the directory, not the directory itself, which
      // with mode 0700 would shut nobody out.
      if (chown(dir_.c_str(), pw->pw_uid, gr->gr_gid) != 0) {
        error_ = "chown failed";
        return false;
      }
    }
    const std::string url = Uri();
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = freopen((dir_ + "/slapd.out").c_str(), "a", stdout);
      (void)out;
      // Errors go to slapd.out as well, which Start quotes when the server does not come up.
      dup2(1, 2);
      if (root) {
        // Giving -d, even with level 0, keeps slapd in the foreground, so pid_ stays the id of the
        // server and Stop can signal and reap it.
        execl("/usr/sbin/slapd", "slapd", "-d", "0", "-h", url.c_str(), "-f", (dir_ + "/slapd.conf").c_str(), "-u",
              "nobody", "-g", "nogroup", static_cast<char*>(nullptr));
      } else {
        execl("/usr/sbin/slapd", "slapd", "-d", "0", "-h", url.c_str(), "-f", (dir_ + "/slapd.conf").c_str(),
              static_cast<char*>(nullptr));
      }
      // Reached only when exec fails; _exit leaves without running the exit handlers the child
      // inherited from the test.
      _exit(127);
    }
    // Up once the port takes connections.
    if (!qztest::WaitFor([&] { return Listening(); }, std::chrono::seconds(20))) {
      // The output is read before Stop, which deletes the directory it lies in.
      error_ = "slapd did not listen: " + qztest::ReadFile(dir_ + "/slapd.out");
      Stop();
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Up to 100 polls of 50 ms give slapd about 5 seconds to close its database before SIGKILL.
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
    if (!dir_.empty()) {
      // With an error code remove_all does not throw for file system errors, which matters as the
      // destructor runs this.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      // Together with pid_ = -1 this makes a second Stop do nothing, as when the destructor
      // follows a failed Start.
      dir_.clear();
    }
  }

  std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::string& Error() const { return error_; }

 private:
  bool Listening() const {
    // Each probe uses a new socket, closed again whatever the result.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

  std::string dir_;
  std::uint32_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};
