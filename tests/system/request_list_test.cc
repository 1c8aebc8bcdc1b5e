// One pass of the scheduler's request-list clean-up on the real adapter:
// sp_cleanup_reqlist removes the entries older than a day in a transaction
// of its own that is committed, and rolled back whole when the procedure
// fails.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "server/login/login_cluster.h"
#include "sql_exec.h"

namespace {

class RequestList : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    lock_ = std::make_unique<DbRowsLock>("reqlist_rows");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    Clean();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    Clean();
  }
  void Clean() {
    qztest::Exec(conn_, "drop trigger if exists qzt_reqlist_refuse on reqlist");
    qztest::Exec(conn_, "delete from reqlist");
  }
  // A UTC time text seconds from now.
  static std::string At(long seconds) {
    time_t t = time(nullptr) + seconds;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
    return text;
  }
  void Add(int id, long age) {
    qztest::Exec(conn_, "insert into reqlist (svrid, reqid, memberid, reqdtime) values ('QZRLSVR001', " +
                            std::to_string(id) + ", 'QZRLM00001', '" + At(-age) + "')");
  }
  std::string Left() {
    return qztest::One(conn_, "select coalesce(string_agg(reqid::text, ',' order by reqid), '') from reqlist");
  }

  std::unique_ptr<DbRowsLock> lock_;
  CDConnection conn_;
};

TEST_F(RequestList, OnePassRemovesStaleEntriesAndCommits) {
  Add(1, 2 * 86400);
  Add(2, 86400 + 60);
  Add(3, 86400 - 600);
  Add(4, 5);
  ASSERT_EQ(CleanupRequestListOnce(), 0u);
  // Seen from another session: the pass committed.
  EXPECT_EQ(Left(), "3,4");
}

TEST_F(RequestList, AFailingPassIsRolledBackWhole) {
  Add(1, 2 * 86400);
  Add(2, 3 * 86400);
  qztest::Exec(conn_,
               "create or replace function qzt_reqlist_refuse() returns trigger language plpgsql as $$ begin "
               "if old.reqid = 2 then raise exception 'refused'; end if; return old; end $$");
  qztest::Exec(conn_,
               "create trigger qzt_reqlist_refuse before delete on reqlist for each row execute function "
               "qzt_reqlist_refuse()");
  EXPECT_NE(CleanupRequestListOnce(), 0u);
  EXPECT_EQ(Left(), "1,2");
  qztest::Exec(conn_, "drop trigger qzt_reqlist_refuse on reqlist");
  EXPECT_EQ(CleanupRequestListOnce(), 0u);
  EXPECT_EQ(Left(), "");
}

}  // namespace
