// What the race tests over TCP share: the names of the test process (a
// server id, a member, her login and session key, told apart between test
// programs by a letter) and a fixture that gives the member a desktop
// session and one folder with the rights a test names, starts the test's
// daemons of that server and removes every row again.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/dbo/db_connection.h"
#include "sql_exec.h"

namespace racefix {

struct Names {
  std::string svr, ann, login, key;
};

// The names of this test process for the program's letter (upper case).
inline Names MakeNames(char letter) {
  Names x;
  char buf[32];
  const long pid = static_cast<long>(getpid() % 1000000);
  std::snprintf(buf, sizeof buf, "QZ%c%07ld", letter, pid);
  x.svr = buf;
  std::snprintf(buf, sizeof buf, "%c%06ldA01", letter, pid);
  x.ann = buf;
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  x.login = std::string(1, lower) + "ann" + std::to_string(pid);
  x.key = std::string(1, letter) + "K" + std::to_string(pid) + "racesession";
  return x;
}

class RaceMemberTest : public testing::Test {
 protected:
  // The member's rows, her session and the folder with her rights, then one
  // daemon of the server per entry of serverIni (the extra server.ini text
  // of each). Table svr is shared by every test program: this server's row
  // is the table's only one while the daemons initialise. The lock is taken
  // before the session is opened (a long wait must not outlast the
  // adapter's hold on an idle session) and held until every daemon answers.
  void SetUpServers(const Names& n, int folder, unsigned long auth, const std::vector<std::string>& serverIni) {
    names_ = n;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    DbRowsLock svrRows("svr_rows");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    const std::string s = "'" + n.svr + "'";
    Exec("insert into member (memberid, name, type, loginid, state, svrid) values ('" + n.ann + "', 'Ann', 'U', '" +
         n.login + "', 'N', " + s + ")");
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.ann +
         "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " + std::to_string(folder) +
         ", 'I', 'N', 'race')");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
         std::to_string(folder) + ", '" + n.ann + "', 'U', " + std::to_string(auth) + ")");
    for (const std::string& ini : serverIni) {
      servers_.push_back(std::make_unique<SerdServer>());
      ASSERT_NO_FATAL_FAILURE(servers_.back()->Prepare(AdapterEnv::ProgramDir(), n.svr, ini, "[System]\n"));
    }
    for (auto& server : servers_) {
      SerdServer& one = *server;
      ASSERT_NO_FATAL_FAILURE(one.Start([&] { serdtcp::PutServerRow(conn_, n.svr, one.notyPort() - 13); }, [] {}));
    }
  }

  void TearDown() override {
    for (auto& server : servers_) {
      const std::string out = server->Output();
      EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
      EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
      server->Stop();
    }
    if (IsSkipped() || names_.svr.empty()) return;
    DeleteRows();
  }

  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }

  void DeleteRows() {
    const std::string s = "'" + names_.svr + "'";
    for (const char* t : {"procs", "act", "trans", "actloop", "prtcp", "witem", "event", "deadline", "auditinfo",
                          "fldrlist", "fldrmemberlist", "id"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from usrsession where memberid = '" + names_.ann + "'");
    qztest::ExpectExec(conn_, "delete from member where memberid = '" + names_.ann + "'");
  }

  CDConnection conn_;
  std::vector<std::unique_ptr<SerdServer>> servers_;
  Names names_;
};

}  // namespace racefix
