/*
 * Runs login, start-up, recovery and renewal against a real test server, and skips them all when
 * no connection string is set. Failures are produced by a login source that points to a socket
 * directory where no server listens. The tests work on the global pool and the global login
 * source, so the fixture puts both back after each test.
 */
#include "server/dbadapter/oralogin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <regex>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/pool_test_util.h"

namespace {

using qzpooltest::FreePool;

// Value of one keyword of the test server's connection string.
std::string DsnValue(const std::string& key) {
  std::smatch m;
  std::string dsn = qztest::PgDsn();
  // The keyword must stand at the start or after a blank, and the value runs to the next blank:
  // "host=/tmp port=5433" gives "5433" for port.
  if (std::regex_search(dsn, m, std::regex("(^| )" + key + "=([^ ]*)"))) return m[2];
  return "";
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
  }
  void TearDown() override {
    FreePool();
    // The sources set by the tests capture local variables by reference, so none may remain
    // installed after its test.
    qzora::SetLoginSource(nullptr);
  }
  // Both limits are 3: one for the retries of a whole start-up, one for the attempts of a single
  // recovery. The section name is matched without regard to case, as the code asks for it in
  // different spellings.
  qzpooltest::BinDirScope bin_{"[SYSTEM]\nRETRY_DB_CONNECTION=3\nMAX_RETRY_TO_LOGIN=3\n"};
  qzpooltest::LogCapture log_;
  qztest::TempDir nowhere_;  // a socket directory without a server
};

TEST_F(LoginTest, LoginUsesTheEntryOfThePipeNameAndNeverLogsSecrets) {
  struct Case {
    const char* what;
    std::uint32_t source_rc;
    std::string connect;
    std::uint32_t code;
  };
  // 32541 is 20000 + 12541, the layer's number for an address where no server answers; it has no
  // code of its own and is not on the lost-connection list.
  const Case cases[] = {
      {"no entry", QZ_NO_SUCH_ENTRY, "", QZ_NO_SUCH_ENTRY},
      {"no server", 0, nowhere_.path() + ":5999", 32541},
      {"local", 0, "LOCAL", 0},
      {"keywords", 0, qztest::PgDsn(), 0},
      {"host:port", 0, DsnValue("host") + ":" + DsnValue("port"), 0},
  };
  // The "LOCAL" entry names no host, so the client library takes the server from these variables.
  setenv("PGHOST", DsnValue("host").c_str(), 1);  // the local default server
  setenv("PGPORT", DsnValue("port").c_str(), 1);
  for (const Case& c : cases) {
    qzora::SetLoginSource([&](const std::string& key, qzora::LoginEntry& e) {
      EXPECT_EQ(key, "mypipe");
      e.user = DsnValue("user");
      e.password = "s3cret-pw";
      e.connect = c.connect;
      e.dbname = DsnValue("dbname");
      return c.source_rc;
    });
    DBCONNINFO s;
    // Stale values on purpose: a successful login has to clear both.
    s.bStartedTrans = true;
    s.errCode = QZ_DB_END_OF_FILE;
    EXPECT_EQ(ORALogin(&s, "mypipe", true, 4), c.code) << c.what << ": " << s.pszErrorMsg;
    if (c.code == 0) {
      EXPECT_TRUE(s.session.IsOpen());
      EXPECT_TRUE(s.bFree);
      EXPECT_FALSE(s.bStartedTrans);
      EXPECT_EQ(s.errCode, 0);
      EXPECT_EQ(s.ulConnIndex, 4u);
    } else {
      // A failed login must not offer the slot to the pool, even though newSession was requested.
      EXPECT_FALSE(s.bFree) << c.what;
    }
  }
  unsetenv("PGHOST");
  unsetenv("PGPORT");
  EXPECT_TRUE(log_.Contains("mypipe"));
  EXPECT_FALSE(log_.Contains("s3cret-pw")) << log_.All();
}

TEST_F(LoginTest, StartUpRetriesAreCountedOverAllSessions) {
  // Each session fails twice before it opens; three retries are allowed in
  // all, so the second session is given up at its second failure.
  std::atomic<int> calls{0};
  qzora::SetLoginSource([&](const std::string&, qzora::LoginEntry& e) {
    // Every third call gets the real server. Calls 1 and 2 fail and 3 opens slot 0; call 4 uses
    // the last retry and call 5 gives up slot 1, hence five calls.
    int n = ++calls;
    e.connect = (n % 3 == 0) ? qztest::PgDsn() : nowhere_.path() + ":5999";
    return 0u;
  });
  // The pool is built by hand because InitializeGlobalData would end the test process when the
  // start-up fails.
  g_lpDBConnInfo = new DBCONNINFO[2];
  g_GlobServerInfo.ulMaxDBConnection = 2;
  std::uint32_t reached = 99;
  EXPECT_EQ(OpenAllSessions(reached), 32541u);
  EXPECT_EQ(reached, 1u);
  EXPECT_EQ(calls.load(), 5);
  EXPECT_TRUE(g_lpDBConnInfo[0].session.IsOpen());
  EXPECT_TRUE(log_.Contains("ORALogin(publicpipe, 1 of 2) succeeded."));
  EXPECT_TRUE(log_.Contains("ORALogin(index=1, publicpipe, ...) = 32541"));
}

TEST_F(LoginTest, StartUpWithoutSessionsEndsTheProcessWithStatusZero) {
  // The exit happens in a child process. With no slots no login fails, so the code passed to exit
  // is 0.
  EXPECT_EXIT(InitializeGlobalData(0, 10, "publicpipe"), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoginTest, RecoveryLogsInAgainOrGivesUpAfterTheLimit) {
  qzpooltest::UseTestServerLogin();
  ASSERT_EQ(InitializeGlobalData(2, 10, "publicpipe"), 0u);
  // No pause between attempts, so the three failing logins below take no extra time.
  SetRecoveryRetryInterval(0);
  DBCONNINFO* s = &g_lpDBConnInfo[1];
  qzdb::Session killer;
  qzdb::ConnectParams p;
  p.connect = qztest::PgDsn();
  ASSERT_EQ(killer.Open(p), qzdb::DbResult::kOk);
  qzdb::Statement k(killer);
  k.Prepare("select pg_terminate_backend(" + std::to_string(s->session.BackendPid()) + ")");
  ASSERT_EQ(k.Execute(), qzdb::DbResult::kOk);

  s->bIsRetrying = true;
  // The cell is freed by the callee, so it must come from new.
  EXPECT_EQ(uRecoverConnection(new std::uint32_t(1)), 0u);
  EXPECT_FALSE(s->bIsRetrying);
  qzdb::Statement st(s->session);
  st.Prepare("select 1");
  EXPECT_EQ(st.Execute(), qzdb::DbResult::kOk);

  std::atomic<int> calls{0};
  qzora::SetLoginSource([&](const std::string&, qzora::LoginEntry& e) {
    ++calls;
    e.connect = nowhere_.path() + ":5999";
    return 0u;
  });
  s->bIsRetrying = true;
  EXPECT_EQ(uRecoverConnection(new std::uint32_t(1)), QZ_DB_END_OF_FILE);
  EXPECT_FALSE(s->bIsRetrying);
  EXPECT_EQ(calls.load(), 3);
  // Attempts are numbered from 0, so #2 is the third and last one.
  EXPECT_TRUE(log_.Contains("ORALogin() [#2 ulConnIndx = 1][PipeName = publicpipe] = 32541"));
}

TEST_F(LoginTest, RenewalReplacesAFreeSessionAndKeepsItInThePool) {
  qzpooltest::UseTestServerLogin();
  ASSERT_EQ(InitializeGlobalData(1, 10, "publicpipe"), 0u);
  int before = g_lpDBConnInfo[0].session.BackendPid();
  EXPECT_EQ(RenewSession(0), 0u);
  EXPECT_TRUE(g_lpDBConnInfo[0].bFree);
  // A new backend process proves that the session was really opened again. The count of available
  // connections stays at 1 because a renewal does not touch it.
  EXPECT_NE(g_lpDBConnInfo[0].session.BackendPid(), before);
  EXPECT_EQ(g_GlobServerInfo.ulAvailConnCount, 1u);
}

}  // namespace
