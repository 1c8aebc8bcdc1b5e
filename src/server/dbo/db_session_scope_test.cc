// The session-and-transaction scope against the scripted adapter: what
// reaches the adapter when a scope ends with or without its commit, over its
// own session and over a caller's connection.
#include "server/dbo/db_session_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

// The codes of the messages after the mount.
std::vector<std::uint32_t> Codes(qztest::ScriptedAdapter& a) {
  std::vector<std::uint32_t> out;
  for (const qztest::AdapterMessage& m : a.Messages()) {
    if (m.code != RDB_MOUNT) out.push_back(m.code);
  }
  return out;
}

using Want = std::vector<std::uint32_t>;

TEST(SessionScope, OwnSessionEndsWithRollbackOfWhatWasNotCommitted) {
  struct Case {
    const char* what;
    bool commit;
    std::uint32_t commitAnswer;
    Want sent;
  } cases[] = {
      {"left open", false, 0, {RDB_BEGIN_TRANSACTION, RDB_ROLLBACK_TRANSACTION, RDB_UNMOUNT}},
      {"committed", true, 0, {RDB_BEGIN_TRANSACTION, RDB_COMMIT_TRANSACTION, RDB_UNMOUNT}},
      {"commit failed",
       true,
       QZ_DB_END_OF_FILE,
       {RDB_BEGIN_TRANSACTION, RDB_COMMIT_TRANSACTION, RDB_ROLLBACK_TRANSACTION, RDB_UNMOUNT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    adapter.Answer(RDB_COMMIT_TRANSACTION, c.commitAnswer);
    {
      CDSessionScope db;
      EXPECT_FALSE(db.IsOpen());
      ASSERT_EQ(db.Open(), 0u);
      EXPECT_TRUE(db.IsOpen());
      EXPECT_EQ(db.Open(), 0u);  // once open, stays the same session
      ASSERT_EQ(db.Begin(), 0u);
      EXPECT_TRUE(db.InTransaction());
      if (c.commit) {
        EXPECT_EQ(db.Commit(), c.commitAnswer);
      }
      EXPECT_EQ(db.InTransaction(), c.commitAnswer != 0 || !c.commit);
    }
    adapter.Join();  // the channel ended with the unmount
    EXPECT_EQ(Codes(adapter), c.sent);
    EXPECT_EQ(adapter.Mounts(), 1);
  }
}

TEST(SessionScope, AScopeThatNeverOpenedSendsNothing) {
  qztest::ScriptedAdapter adapter;
  adapter.UseAsDefault();
  {
    CDSessionScope db;
    EXPECT_EQ(db.Begin(), QZ_DB_NO_SESSION);
    EXPECT_EQ(db.Commit(), QZ_DB_NO_TRANSACTION);
    EXPECT_EQ(db.Rollback(), QZ_DB_NO_TRANSACTION);
  }
  EXPECT_EQ(adapter.Mounts(), 0);
  // Nothing listens at the named FIFO: the open fails, the scope holds nothing.
  qztest::TempDir dir;
  CDSessionScope db;
  EXPECT_NE(db.Open(dir.file("nobody").c_str()), 0u);
  EXPECT_FALSE(db.IsOpen());
}

TEST(SessionScope, OverACallersConnectionOnlyItsOwnTransactionEnds) {
  qztest::ScriptedAdapter adapter;
  adapter.UseAsDefault();
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  {
    // Begun through the scope and not committed: rolled back, the session
    // stays the caller's.
    CDSessionScope db(&c);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.Open(), 0u);
    EXPECT_EQ(db.get(), &c);
    ASSERT_EQ(db.Begin(), 0u);
  }
  EXPECT_EQ(Codes(adapter), (Want{RDB_BEGIN_TRANSACTION, RDB_ROLLBACK_TRANSACTION}));
  EXPECT_EQ(c.GetActiveConnCnt(), 1u);
  EXPECT_FALSE(c.IsTransactionStarted());

  // The caller's transaction is the caller's: the scope neither joins nor
  // ends it.
  ASSERT_EQ(c.BeginTransaction(), 0u);
  {
    CDSessionScope db(&c);
    EXPECT_EQ(db.Begin(), QZ_DB_TRANSACTION_ALREADY_OPEN);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(db.Commit(), QZ_DB_NO_TRANSACTION);
  }
  EXPECT_TRUE(c.IsTransactionStarted());
  ASSERT_EQ(c.CommitTransaction(), 0u);
  EXPECT_EQ(Codes(adapter), (Want{RDB_BEGIN_TRANSACTION, RDB_ROLLBACK_TRANSACTION, RDB_BEGIN_TRANSACTION,
                                  RDB_COMMIT_TRANSACTION}));

  // An explicit rollback ends the scope's transaction at once.
  {
    CDSessionScope db(&c);
    ASSERT_EQ(db.Begin(), 0u);
    EXPECT_EQ(db.Rollback(), 0u);
    EXPECT_FALSE(db.InTransaction());
  }
  EXPECT_EQ(Codes(adapter).size(), 6u);
  EXPECT_EQ(c.CloseSession(), 0u);
}

TEST(SessionScope, TheConnectionsOwnEndRollsBackAndUnmounts) {
  qztest::ScriptedAdapter adapter;
  adapter.UseAsDefault();
  {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u);
    ASSERT_EQ(c.BeginTransaction(), 0u);
  }
  adapter.Join();
  EXPECT_EQ(Codes(adapter), (Want{RDB_BEGIN_TRANSACTION, RDB_ROLLBACK_TRANSACTION, RDB_UNMOUNT}));
}

}  // namespace
