// The session table against real usrsession and member rows in PostgreSQL,
// read through a real qzoraexe: a check takes a session back from its row,
// the login-time add at another address reads the member's row with the
// address check on and off, system users, the row reads and writes, and a
// restart that makes every row's session valid again.
#include "server/login/loginshm.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "support/qztest.h"
#include "sql_exec.h"

namespace {

constexpr ULONG kNone = ~ULONG{0};

// Each test owns the member ids "QZSM" + its two-digit block + four digits
// and deletes only their rows.
std::string Member(int block, int n) {
  char id[11];
  std::snprintf(id, sizeof id, "QZSM%02d%04d", block, n);
  return id;
}

// A copy of the member's slot of the device; bDeleted -1 when there is none.
LOGININFO Slot(const std::string& member, const char* device = "DESKTOP") {
  LOGININFO copy{};
  copy.bDeleted = -1;
  ULONG b = 0, i = 0;
  EnterCS();
  GetSlotOfLoginInfoByDevice(member.c_str(), device, &b, &i);
  if (b != kNone && i != kNone) copy = g_bucket[b].pLoginInfo[i];
  LeaveCS();
  return copy;
}

std::uint32_t Check(const std::string& key, const std::string& member, std::string* keyOut = nullptr) {
  char k[51];
  std::snprintf(k, sizeof k, "%s", key.c_str());
  std::uint32_t rc = CheckLoginInfo(k, member.c_str(), "ignored");
  if (keyOut) *keyOut = k;
  return rc;
}

std::uint32_t PlainAdd(const std::string& key, const std::string& member, const char* ip,
                       const char* device = "DESKTOP") {
  char k[51];
  std::snprintf(k, sizeof k, "%s", key.c_str());
  char conf[256];
  ULONG ref = 0;
  EnterCS();
  std::uint32_t rc = svAppendLoginInfo(k, member.c_str(), ip, device, conf, time(nullptr), 1, &ref, nullptr);
  LeaveCS();
  return rc;
}

struct ExResult {
  std::uint32_t rc;
  std::string key;
  std::string confIP;
  ULONG ref;
  std::string type;
};

ExResult LoginAdd(const std::string& key, const std::string& member, const char* ip, ULONG force,
                  const char* device = "DESKTOP") {
  char k[51];
  std::snprintf(k, sizeof k, "%s", key.c_str());
  char conf[256] = "garbage";
  char type[2] = "U";
  ULONG ref = 0;
  std::uint32_t rc = AppendLoginInfoEx(nullptr, k, member.c_str(), ip, device, conf, force, &ref, type);
  return {rc, k, conf, ref, type};
}

class LoginSessions : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    AdapterEnv::InstallQueryCatalogue();
    std::filesystem::create_directories(AdapterEnv::ProgramDir() + "/home/system");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
  }
  void TearDown() override {
    DestroyLoginMemory();
    for (int block : blocks_) Exec("delete from usrsession where memberid like 'QZSM" + Block(block) + "%'");
    if (members_) Exec("delete from member where memberid like 'QZSM9%'");
  }
  static std::string Block(int block) {
    char b[3];
    std::snprintf(b, sizeof b, "%02d", block);
    return b;
  }
  // Claims a block of member ids: its rows are removed now and at the end.
  void Own(int block) {
    blocks_.push_back(block);
    Exec("delete from usrsession where memberid like 'QZSM" + Block(block) + "%'");
  }
  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }
  void Row(const std::string& member, const char* device, const char* key, const char* ip, int count = 1,
           const char* time = "2026/01/02 03:04:05") {
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + member +
         "', '" + device + "', '" + key + "', '" + ip + "', " + std::to_string(count) + ", '" + time + "')");
  }
  // Runs body in a child process whose CheckIPAddressWhenLogin is the value
  // (read once per process, from the program's qzsystem.ini).
  void WithAddressCheck(const char* value, const std::function<void()>& body) {
    qztest::WriteFile(AdapterEnv::ProgramDir() + "/home/system/qzsystem.ini",
                      std::string("[System]\nCheckIPAddressWhenLogin=") + value + "\n");
    EXPECT_EQ(qztest::RunInChild(body, 120), 0) << value;
  }
  // The adapter's port, from the program's server.ini.
  static std::uint32_t AdapterPort() {
    std::string ini = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = ini.find("publicpipe=");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(ini.substr(at + 11)));
  }

  CDConnection conn_;
  std::vector<int> blocks_;
  bool members_ = false;
  std::unique_ptr<DbRowsLock> lock_;  // held while member rows of this test exist
};

TEST_F(LoginSessions, CheckTakesASessionBackFromItsRow) {
  Own(1);
  const std::string m1 = Member(1, 1), m2 = Member(1, 2), m3 = Member(1, 3);
  Row(m1, "DESKTOP", "KEY0101", "10.1.0.1");
  Row(m2, "MOBILE", "KEY0102", "10.1.0.2", 2);
  ASSERT_EQ(InitEmptyLoginMemory(), 0u);

  EXPECT_EQ(Check("KEY0101", m1), 0u);
  LOGININFO s = Slot(m1);
  ASSERT_EQ(s.bDeleted, 0);
  EXPECT_STREQ(s.szSessionKey, "KEY0101");
  EXPECT_STREQ(s.szClientIP, "10.1.0.1");
  EXPECT_EQ(s.ulReferenceCount, 1u);
  EXPECT_EQ(Check("KEY0101", m1), 0u);  // now from memory
  EXPECT_EQ(Slot(m1).ulReferenceCount, 1u);

  // The row is found by the key before its comma; the device comes from it.
  EXPECT_EQ(Check("KEY0102,portal", m2), 0u);
  EXPECT_EQ(Slot(m2, "MOBILE").bDeleted, 0);
  EXPECT_STREQ(Slot(m2, "MOBILE").szClientIP, "10.1.0.2");
  EXPECT_EQ(Slot(m2).bDeleted, -1);

  // Keys no row holds.
  struct Case {
    std::string key, member;
  } misses[] = {{"KEY010", m1}, {"KEY01011", m1}, {"KEY0102", m1}, {"KEY0101", m3}, {"KEY0101'--", m1}};
  for (const Case& c : misses) EXPECT_EQ(Check(c.key, c.member), QZ_NO_SUCH_SESSION) << c.key << " " << c.member;
  EXPECT_EQ(Slot(m3).bDeleted, -1);
  EXPECT_EQ(Slot(m1).ulReferenceCount, 1u);

  // A logged-out slot comes back while its row is there, and not after.
  ULONG ref = 0;
  ASSERT_EQ(DeleteLoginInfo("KEY0101", m1.c_str(), "10.1.0.1", &ref), 0u);
  EXPECT_EQ(Slot(m1).bDeleted, 1);
  EXPECT_EQ(Check("KEY0101", m1), 0u);
  EXPECT_EQ(Slot(m1).bDeleted, 0);
  ASSERT_EQ(DeleteLoginInfo("KEY0101", m1.c_str(), "10.1.0.1", &ref), 0u);
  Exec("delete from usrsession where memberid = '" + m1 + "'");
  EXPECT_EQ(Check("KEY0101", m1), QZ_NO_SUCH_SESSION);
  EXPECT_EQ(Slot(m1).bDeleted, 1);
}

// Threads checking the same session at once, none of them finding it in
// memory: it comes back once, with one login.
TEST_F(LoginSessions, ConcurrentChecksTakeASessionBackOnce) {
  Own(6);
  const std::string m1 = Member(6, 1);
  Row(m1, "DESKTOP", "KEY0601", "10.6.0.1");
  ASSERT_EQ(InitEmptyLoginMemory(), 0u);
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        if (Check("KEY0601", m1) != 0) ++failures;
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    LOGININFO s = Slot(m1);
    EXPECT_EQ(s.bDeleted, 0);
    EXPECT_EQ(s.ulReferenceCount, 1u) << round;
    // One logout ends it in memory; the next round takes it back again.
    ULONG ref = 9;
    EXPECT_EQ(DeleteLoginInfo("KEY0601", m1.c_str(), "10.6.0.1", &ref), 0u);
    EXPECT_EQ(ref, 0u);
  }
}

// A check of a session that a logout ended waits while that logout is at
// the session's row, and then goes by the row as the logout left it: taken
// back from a row the logout counted down, refused once the row is gone.
TEST_F(LoginSessions, ACheckWaitsForTheLogoutAtTheRowOfTheSessionItEnded) {
  Own(7);
  const std::string m1 = Member(7, 1);
  Row(m1, "DESKTOP", "KEY0701", "10.7.0.1", 2);
  ASSERT_EQ(InitEmptyLoginMemory(), 0u);
  ASSERT_EQ(Check("KEY0701", m1), 0u);  // taken back with one login

  struct Step {
    const char* rowStep;  // what the logout does to the row
    std::uint32_t check;  // the waiting check's answer
    int deleted;          // the slot afterwards
  } steps[] = {
      {"update usrsession set logincnt = 1 where memberid = '", 0, 0},
      {"delete from usrsession where memberid = '", QZ_NO_SUCH_SESSION, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rowStep);
    std::future<std::uint32_t> check;
    {
      CSessionLogout logout;
      ULONG ref = 9;
      ASSERT_EQ(logout.Delete("KEY0701", m1.c_str(), "10.7.0.1", &ref), 0u);
      ASSERT_EQ(ref, 0u);
      check = std::async(std::launch::async, [&] { return Check("KEY0701", m1); });
      EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      Exec(step.rowStep + m1 + "'");
    }
    EXPECT_EQ(check.get(), step.check);
    EXPECT_EQ(Slot(m1).bDeleted, step.deleted);
  }
  // An ended session whose logout is done is not waited for.
  EXPECT_EQ(Check("KEY0701", m1), QZ_NO_SUCH_SESSION);
}

TEST_F(LoginSessions, RestartMakesEverySessionOfARowValidAgain) {
  Own(2);
  const std::string m1 = Member(2, 1), m2 = Member(2, 2);
  Row(m1, "DESKTOP", "KEY0201", "10.2.0.1", 3);
  Row(m1, "MOBILE", "KEY0202", "10.2.0.2");
  Row(m2, "DESKTOP", "KEY0203", "10.2.0.3");
  struct Session {
    std::string member;
    const char* device;
    const char* key;
    const char* ip;
  } sessions[] = {{m1, "DESKTOP", "KEY0201", "10.2.0.1"},
                  {m1, "MOBILE", "KEY0202", "10.2.0.2"},
                  {m2, "DESKTOP", "KEY0203", "10.2.0.3"}};

  for (int restart = 0; restart < 2; ++restart) {
    DestroyLoginMemory();
    EXPECT_EQ(Check("no such key", m1), 0u);  // no table: every check succeeds
    time_t before = time(nullptr);
    ASSERT_EQ(InitLoginMemory(), 0u);
    time_t after = time(nullptr);
    for (const Session& e : sessions) {
      // In memory straight from the load, with the load time as last access.
      LOGININFO s = Slot(e.member, e.device);
      ASSERT_EQ(s.bDeleted, 0) << e.key;
      EXPECT_STREQ(s.szSessionKey, e.key);
      EXPECT_STREQ(s.szClientIP, e.ip);
      EXPECT_GE(s.tLastAccessed, before);
      EXPECT_LE(s.tLastAccessed, after);
      EXPECT_EQ(s.tLastSyncTime, 0);
      EXPECT_EQ(Check(e.key, e.member), 0u) << e.key;
      // Ended in memory only: the next start-up brings it back.
      ULONG ref = 0;
      while (DeleteLoginInfo(e.key, e.member.c_str(), e.ip, &ref) == 0 && ref > 0) {
      }
      EXPECT_EQ(Slot(e.member, e.device).bDeleted, 1);
    }
  }
}

TEST_F(LoginSessions, RowReadsAndWrites) {
  Own(3);
  const std::string m1 = Member(3, 1), m2 = Member(3, 2);
  Row(m1, "DESKTOP", "KEY0301", "10.3.0.1", 4, "2026/01/02 03:04:05");

  for (CDConnection* c : {static_cast<CDConnection*>(nullptr), &conn_}) {
    char ip[256] = "keep", key[51] = "keep";
    EXPECT_EQ(GetSessionFromDBByDevice(c, m1.c_str(), "DESKTOP", ip, key), 0u);
    EXPECT_STREQ(ip, "10.3.0.1");
    EXPECT_STREQ(key, "KEY0301");
    std::snprintf(ip, sizeof ip, "keep");
    std::snprintf(key, sizeof key, "keep");
    EXPECT_EQ(GetSessionFromDBByDevice(c, m1.c_str(), "MOBILE", ip, key), 0u);
    EXPECT_STREQ(ip, "keep");
    EXPECT_STREQ(key, "keep");

    char device[11] = "keep";
    std::snprintf(ip, sizeof ip, "keep");
    EXPECT_EQ(GetSessionFromDBBySessionKey(c, m1.c_str(), "KEY0301,extra", ip, device), 0u);
    EXPECT_STREQ(ip, "10.3.0.1");
    EXPECT_STREQ(device, "DESKTOP");
    for (const char* miss : {"KEY030", "KEY0301x", "KEY0301' or ''='", ",KEY0301"}) {
      std::snprintf(ip, sizeof ip, "keep");
      std::snprintf(device, sizeof device, "keep");
      std::uint32_t rc = GetSessionFromDBBySessionKey(c, m1.c_str(), miss, ip, device);
      EXPECT_TRUE(rc == 0 || rc == QZ_INVALID_VALUE) << miss << " " << rc;
      EXPECT_STREQ(ip, "keep") << miss;
      EXPECT_STREQ(device, "keep") << miss;
    }
    EXPECT_EQ(GetSessionFromDBBySessionKey(c, m1.c_str(), nullptr, ip, device), 0u);
    EXPECT_STREQ(ip, "keep");
  }

  char key[51] = "", ip[256] = "", dtime[20] = "";
  ULONG count = 0;
  EXPECT_EQ(GetUsrSessionFromDB(m1.c_str(), "DESKTOP", key, ip, dtime, &count), 0u);
  EXPECT_STREQ(key, "KEY0301");
  EXPECT_STREQ(ip, "10.3.0.1");
  EXPECT_STREQ(dtime, "2026/01/02 03:04:05");
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(GetUsrSessionFromDB(m2.c_str(), "DESKTOP", key, ip, dtime, &count), QZ_NO_SUCH_ENTRY);

  EXPECT_EQ(SaveUsrSessionToDB(m1.c_str(), "10.3.0.9", "DESKTOP", "KEY0309", "2026/02/03 04:05:06", 7), 0u);
  EXPECT_EQ(GetUsrSessionFromDB(m1.c_str(), "DESKTOP", key, ip, dtime, &count), 0u);
  EXPECT_STREQ(key, "KEY0309");
  EXPECT_STREQ(ip, "10.3.0.9");
  EXPECT_STREQ(dtime, "2026/02/03 04:05:06");
  EXPECT_EQ(count, 7u);
  // No row to overwrite: nothing is made.
  EXPECT_EQ(SaveUsrSessionToDB(m2.c_str(), "10.3.0.9", "DESKTOP", "KEY0310", "2026/02/03 04:05:06", 1), 0u);
  EXPECT_EQ(GetUsrSessionFromDB(m2.c_str(), "DESKTOP", key, ip, dtime, &count), QZ_NO_SUCH_ENTRY);
}

TEST_F(LoginSessions, LoginAtAnotherAddressWithAddressCheckOn) {
  Own(4);
  const std::string m1 = Member(4, 1), m2 = Member(4, 2), m3 = Member(4, 3), m4 = Member(4, 4);
  Row(m1, "DESKTOP", "KEY0401", "10.4.0.1");
  Row(m2, "DESKTOP", "KEY0402", "10.4.0.2");  // the row moved on; memory holds the older session
  WithAddressCheck("TRUE", [&] {
    ASSERT_EQ(InitEmptyLoginMemory(), 0u);
    ExResult first = LoginAdd("KEY0401", m1, "10.4.0.1", 0);
    ASSERT_EQ(first.rc, 0u);
    EXPECT_EQ(first.confIP, "");
    EXPECT_EQ(first.type, "U");

    // The row holds the other address: refused, the table unchanged.
    ExResult second = LoginAdd("KEY0499", m1, "10.4.0.9", 0);
    EXPECT_EQ(second.rc, QZ_ALREADY_LOGIN_OTHER_PLACE);
    LOGININFO s = Slot(m1);
    EXPECT_STREQ(s.szSessionKey, "KEY0401");
    EXPECT_STREQ(s.szClientIP, "10.4.0.1");
    EXPECT_EQ(s.ulReferenceCount, 1u);

    // The session check re-adds the row's session beside a live one of
    // another address: refused as well.
    ASSERT_EQ(PlainAdd("KEY0412", m2, "10.4.0.1"), 0u);
    EXPECT_EQ(Check("KEY0402", m2), QZ_ALREADY_LOGIN_OTHER_PLACE);
    EXPECT_STREQ(Slot(m2).szSessionKey, "KEY0412");

    // No row for the member: the new login takes the slot over and names
    // the address it displaced.
    ASSERT_EQ(PlainAdd("KEY0413", m3, "10.4.0.1"), 0u);
    ExResult taken = LoginAdd("KEY0433", m3, "10.4.0.3", 0);
    EXPECT_EQ(taken.rc, 0u);
    EXPECT_EQ(taken.key, "KEY0433");
    EXPECT_EQ(taken.confIP, "10.4.0.1");
    EXPECT_EQ(taken.ref, 1u);
    EXPECT_STREQ(Slot(m3).szClientIP, "10.4.0.3");

    // A forced login takes over without asking the row.
    ASSERT_EQ(PlainAdd("KEY0414", m4, "10.4.0.1"), 0u);
    ExResult forced = LoginAdd("KEY0444", m4, "10.4.0.4", 1);
    EXPECT_EQ(forced.rc, 0u);
    EXPECT_EQ(forced.confIP, "10.4.0.1");
    EXPECT_STREQ(Slot(m4).szSessionKey, "KEY0444");
    EXPECT_EQ(Slot(m4).ulReferenceCount, 1u);

    // Forced mobile logins from different addresses share one session.
    ASSERT_EQ(LoginAdd("KEY0415", m4, "10.4.0.1", 1, "MOBILE").rc, 0u);
    ExResult mobile = LoginAdd("KEY0416", m4, "10.4.0.6", 1, "MOBILE");
    EXPECT_EQ(mobile.rc, 0u);
    EXPECT_EQ(mobile.key, "KEY0415");
    EXPECT_EQ(mobile.ref, 2u);
    EXPECT_EQ(mobile.confIP, "");
  });
}

TEST_F(LoginSessions, LoginAtAnotherAddressWithAddressCheckOff) {
  Own(5);
  const std::string m1 = Member(5, 1), m2 = Member(5, 2);
  Row(m1, "DESKTOP", "KEY0501", "10.5.0.1");
  Row(m2, "DESKTOP", "KEY0502", "10.5.0.2");
  WithAddressCheck("FALSE", [&] {
    ASSERT_EQ(InitEmptyLoginMemory(), 0u);
    ASSERT_EQ(LoginAdd("KEY0501", m1, "10.5.0.1", 0).rc, 0u);
    // The caller receives the row's key; the table is unchanged.
    ExResult second = LoginAdd("KEY0599", m1, "10.5.0.9", 0);
    EXPECT_EQ(second.rc, 0u);
    EXPECT_EQ(second.key, "KEY0501");
    EXPECT_EQ(second.confIP, "10.5.0.1");
    LOGININFO s = Slot(m1);
    EXPECT_STREQ(s.szClientIP, "10.5.0.1");
    EXPECT_EQ(s.ulReferenceCount, 1u);

    // The check's re-add joins the live session and hands its key back.
    ASSERT_EQ(PlainAdd("KEY0512", m2, "10.5.0.1"), 0u);
    std::string key;
    EXPECT_EQ(Check("KEY0502", m2, &key), 0u);
    EXPECT_EQ(key, "KEY0512");
    EXPECT_EQ(Slot(m2).ulReferenceCount, 2u);
  });
}

TEST_F(LoginSessions, SystemUsers) {
  Own(90);
  lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
  members_ = true;
  const std::string sys = Member(90, 1), user = Member(90, 2);
  Exec("delete from member where memberid like 'QZSM9%'");
  Exec("insert into member (memberid, name, type, loginid) values ('" + sys + "', 'System', 'S', 'qzsm-sys'), ('" +
       user + "', 'User', 'U', 'qzsm-user')");
  const std::uint32_t port = AdapterPort();
  ASSERT_NE(port, 0u);

  WithAddressCheck("TRUE", [&] {
    // The first load fails (the endpoint answers no mount) and is tried
    // again on the next call.
    signal(SIGPIPE, SIG_IGN);
    int lsn = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lsn, 4), 0);
    socklen_t len = sizeof a;
    getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread refuser([lsn] {
      int c = accept(lsn, nullptr, nullptr);
      if (c >= 0) {
        char buf[512];
        (void)!read(c, buf, sizeof buf);
        close(c);
      }
    });
    SetDefaultDBConnectionType(false, 1, ntohs(a.sin_port));
    UWORD flag = 7;
    EXPECT_NE(CheckWhetherSystemUser(sys.c_str(), &flag), 0u);
    refuser.join();
    close(lsn);
    SetDefaultDBConnectionType(false, 1, port);

    struct Case {
      std::string member;
      UWORD flag;
    } cases[] = {{sys, 1}, {user, 0}, {"QZSM9", 0}, {Member(90, 3), 0}};
    for (const Case& c : cases) {
      flag = 7;
      EXPECT_EQ(CheckWhetherSystemUser(c.member.c_str(), &flag), 0u) << c.member;
      EXPECT_EQ(flag, c.flag) << c.member;
    }

    // A system user shares the live session from any address.
    ASSERT_EQ(InitEmptyLoginMemory(), 0u);
    ASSERT_EQ(PlainAdd("KEY9001", sys, "10.9.0.1"), 0u);
    ExResult r = LoginAdd("KEY9002", sys, "10.9.0.2", 0);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.key, "KEY9001");
    EXPECT_EQ(r.confIP, "10.9.0.1");
    EXPECT_EQ(r.ref, 2u);
    EXPECT_EQ(r.type, "S");
  });
}

}  // namespace
