// The adapter's sessions across an immediate stop and a start of the
// database server (pg_ctl -m immediate, as a crash or a restart under load
// leaves them): a session that was idle in the pool when the server went
// away reports its next statement, transaction or routine call as a lost
// connection (the code the adapter reruns a call on and the engine takes
// as a lost database session), never as an unnamed error; a new session
// then works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "server/dbadapter/pgdb.h"
#include "support/private_cluster.h"
#include "support/qztest.h"

namespace {

using qzdb::DbResult;
using qzdb::Session;
using qzdb::Statement;

class AdapterDbRestart : public testing::Test {
 protected:
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set: no PostgreSQL to make a cluster with";
    cluster_.emplace("qzt-restart", dir_.file("pgcluster.out"));
    ASSERT_EQ(cluster_->Run("start"), 0) << cluster_->Output();
    params_.connect = cluster_->Dsn("qz");
  }
  // The server stopped at once (its sessions end without a word to the
  // clients but a warning), then started again.
  int StopImmediately() {
    const char* bin = getenv("PGBIN");
    std::vector<std::string> argv = {"/bin/bash", "-c", "cd / && exec \"$@\"", "stop"};
    if (geteuid() == 0) argv.insert(argv.end(), {"runuser", "-u", "qzpg", "--"});
    argv.insert(argv.end(), {std::string(bin != nullptr ? bin : "/usr/lib/postgresql/15/bin") + "/pg_ctl", "-D",
                             cluster_->root() + "/data", "-m", "immediate", "-w", "stop"});
    return qztest::RunAndWait(argv, dir_.file("pgstop.out"));
  }

  qztest::TempDir dir_;
  std::optional<qztest::PrivateCluster> cluster_;
  qzdb::ConnectParams params_;
};

TEST_F(AdapterDbRestart, IdleSessionsOfAStoppedServerReportTheirConnectionLost) {
  // One session for each road a call takes to the server: a statement, a
  // statement that begins a transaction, a routine call.
  Session statement, transaction, routine;
  for (Session* s : {&statement, &transaction, &routine}) {
    ASSERT_EQ(s->Open(params_), DbResult::kOk) << s->ErrorText();
    Statement st(*s);
    st.Prepare("select 1");
    ASSERT_EQ(st.Execute(), DbResult::kOk) << s->ErrorText();
  }
  ASSERT_EQ(StopImmediately(), 0) << qztest::ReadFile(dir_.file("pgstop.out"));
  ASSERT_EQ(cluster_->Run("start"), 0) << cluster_->Output();

  {
    Statement st(statement);
    st.Prepare("select 1");
    EXPECT_EQ(st.Execute(), DbResult::kError);
  }
  ASSERT_EQ(transaction.Begin(), DbResult::kOk);
  {
    Statement st(transaction);
    st.Prepare("update svr set svrid = svrid where false");
    EXPECT_EQ(st.Execute(), DbResult::kError);
  }
  std::vector<qzdb::ProcParam> params(3);
  params[0].name = "i_svrid";
  params[0].value = "QZRESTART1";
  params[1].name = "i_procid";
  params[1].value = "1";
  params[2].name = "o_value";
  params[2].dir = qzdb::ParamDir::kOut;
  EXPECT_EQ(routine.CallProcedure("sp_check_proc_dead", params), DbResult::kError);
  struct Seen {
    const char* road;
    Session* s;
  } const seen[] = {{"statement", &statement}, {"transaction", &transaction}, {"routine", &routine}};
  for (const Seen& k : seen) {
    SCOPED_TRACE(k.road);
    EXPECT_EQ(k.s->ErrorNumber(), qzdb::kErrConnectionLost) << k.s->ErrorText();
    EXPECT_TRUE(k.s->IsLost());
  }

  Session fresh;
  ASSERT_EQ(fresh.Open(params_), DbResult::kOk) << fresh.ErrorText();
  Statement st(fresh);
  st.Prepare("select 1");
  EXPECT_EQ(st.Execute(), DbResult::kOk) << fresh.ErrorText();
}

}  // namespace
