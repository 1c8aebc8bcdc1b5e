// The database adapter qzoraexe started once per test program as a real
// daemon in a private program directory, serving DB channels over a
// loopback port with the private PostgreSQL cluster (QZ_TEST_PGDSN) as its
// database. Tests mount sessions on it with CDConnection.
//
//   TEST(X, Y) {
//     AdapterEnv::Require();          // skips when there is no database
//     CDConnection c;
//     ASSERT_EQ(c.OpenSession(nullptr), 0u);
//   }
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/login_data.h"
#include "support/qztest.h"

class AdapterEnv : public testing::Environment {
 public:
  // Skips the calling test when the adapter cannot serve the database.
  static void Require() {
    AdapterEnv& e = Instance();
    if (!e.started_) e.Start();
    if (!e.skip_.empty()) GTEST_SKIP() << e.skip_;
    SetDefaultDBConnectionType(false, 1, e.port_);
  }
  static std::string ProgramDir() { return Instance().dir_.path(); }
  // Copies the query catalogue, as the build installs it, into the program
  // directory's dat/ unless an earlier test of this program did.
  static void InstallQueryCatalogue() {
    std::string dat = ProgramDir() + "/dat/qzquery.dat";
    if (!std::filesystem::exists(dat)) std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", dat);
  }
  // Adapter output (standard output and error of its processes).
  static std::string Output() { return qztest::ReadFile(Instance().dir_.file("adapter.out")); }
  // Kills the adapter's daemon process (its watchdog starts a new one).
  static void KillDaemon() {
    std::vector<pid_t> pids = Descendants();
    if (!pids.empty()) kill(pids.back(), SIGKILL);
  }
  // A table name private to this test process.
  static std::string Table(const std::string& stem) {
    return stem + "_" + std::to_string(static_cast<long>(getpid()));
  }

  // Runs before the first test object is made (their connections read the
  // program directory once).
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  static AdapterEnv& Instance() {
    static AdapterEnv* env = [] {
      auto* e = new AdapterEnv;
      testing::AddGlobalTestEnvironment(e);  // gtest owns and tears it down
      return e;
    }();
    return *env;
  }

 private:
  static std::uint32_t FreePort() { return qztest::FreeLoopbackPort(); }

  // Live processes below this one (the detached daemons come back to it:
  // it is their subreaper).
  static std::vector<pid_t> Descendants() { return qztest::Descendants(); }

  void Start() {
    if (started_) return;
    started_ = true;
    if (qztest::PgDsn().empty()) {
      skip_ = "QZ_TEST_PGDSN is not set";
      return;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    port_ = FreePort();
    const std::string& dir = dir_.path();
    setenv("CORVANE", dir.c_str(), 1);
    setenv("CORVANEDIR", dir.c_str(), 1);
    // The installation's cipher keys: the adapter reads its login data with
    // them, and this process writes it with them.
    QZSetCipherKeyFile(qztest::InstallCipherKeys(dir).c_str());
    // The adapter's SQL function substitution file.
    qztest::WriteFile(dir + "/dat/qzorafunc.dat",
                      qztest::ReadFile(qztest::SourceDir() + "/db/qzorafunc.dat"));
    qztest::WriteFile(dir_.file("server.ini"),
                      "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir + "/tmp\n"
                      // A test program may hold its session idle while it waits up to
                      // 600 s for a lock on rows shared with other programs (see
                      // db_rows_lock.h); the adapter must not reclaim it meanwhile.
                      "[system]\nNUM_DB_CONNECTION=6\nNUM_THREAD_CONNECTION=20\nMAX_SESSION_TIMEOUT=900\n"
                      "[DBIPC]\nUseSocket=TRUE\npublicpipe=" + std::to_string(port_) + "\n");
    DBLOGINDATA entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.szConnStr, sizeof entry.szConnStr, "%s", qztest::PgDsn().c_str());
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "%s", "publicpipe");
    if (std::uint32_t rc = WriteLoginDataList(&entry, 1); rc != 0) {
      skip_ = "login data cannot be written: " + std::to_string(rc);
      ADD_FAILURE() << skip_;
      return;
    }

    std::string exe = qztest::BinDir() + "/qzoraexe";
    pid_t pid = fork();
    if (pid == 0) {
      int log = open((dir + "/adapter.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "-c", "6", "-d", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);

    SetDefaultDBConnectionType(false, 1, port_);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CDConnection probe;
    while (probe.TestSession(nullptr) != 0) {
      if (std::chrono::steady_clock::now() > end) {
        skip_ = "qzoraexe did not answer: " + Output();
        ADD_FAILURE() << skip_;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The adapter must reach the database: a trivial select answers.
    CDConnection c;
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    std::uint32_t rc = c.OpenSession(nullptr);
    if (rc == 0) rc = c.Execute("select 1 as one", &n, &rs);
    if (rc != 0) {
      skip_ = "qzoraexe does not answer a select: " + std::to_string(rc) + " " +
              (c.GetErrorMsg() ? c.GetErrorMsg() : "") + "\n" + Output();
      ADD_FAILURE() << skip_;
    }
    delete rs;
  }

  void Stop() { qztest::KillUntilGone(); }

  qztest::TempDir dir_;
  bool started_ = false;
  std::string skip_;
  std::uint32_t port_ = 0;
};

// Registered before main, so that the adapter starts once per test program.
inline AdapterEnv& g_adapterEnv = AdapterEnv::Instance();
