// The queue error log on real rows through the real adapter: rows written
// as the engine writes them, and deletion of marked rows with their queue
// files, which go only after the commit and only inside the home directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "db_rows_lock.h"
#include "server/query/queue_errlog.h"
#include "server/support/server_info.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

constexpr const char* kSvr = "QZTQE00001";

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class QueueErrLog : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    lock_ = std::make_unique<DbRowsLock>("queue_errlog_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    Exec(std::string("delete from queueerrlog where svrid = '") + kSvr + "'");
    home_ = GetHomePath();
    ASSERT_EQ(sk_mkdir((home_ + "/queue/" + kSvr + "/errq").c_str(), 0755), 0u);
  }
  void TearDown() override {
    if (lock_) Exec(std::string("delete from queueerrlog where svrid = '") + kSvr + "'");
  }
  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }

  // A queue file of the test under the home directory (relative name).
  std::string QueueFile(const std::string& name) {
    std::string rel = std::string("queue/") + kSvr + "/errq/" + name;
    qztest::WriteFile(home_ + "/" + rel, "T");
    return rel;
  }
  void Row(const std::string& when, const std::string& file) {
    Exec(std::string("insert into queueerrlog (svrid, execdtime, filename, cmd, errno) values ('") + kSvr + "', '" +
         when + "', '" + file + "', 96103, 1)");
  }
  // A record-set file of the log's rows of this test, those whose execution
  // time is in `marked` marked deleted. Extra rows (svrid, execdtime,
  // filename) that are not in the table can be added, marked deleted.
  std::string MarkedFile(const std::vector<std::string>& marked,
                         const std::vector<std::vector<std::string>>& extra = {}) {
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    EXPECT_EQ(c_.Execute((std::string("select svrid, execdtime, filename from queueerrlog where svrid = '") + kSvr +
                          "' order by execdtime")
                             .c_str(),
                         &n, &raw),
              0u);
    std::unique_ptr<CDRecordSet> rs(raw);
    for (const auto& row : extra) {
      EXPECT_EQ(rs->AddNew(), 0u);
      rs->GetFields()->GetItem("svrid")->PutValue(row[0].c_str(), 1);
      rs->GetFields()->GetItem("execdtime")->PutValue(row[1].c_str(), 1);
      rs->GetFields()->GetItem("filename")->PutValue(row[2].c_str(), 1);
      EXPECT_EQ(rs->Delete(), 0u);
    }
    rs->SetNavigateMode(0);
    for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
      const char* when = rs->GetFields()->GetItem("execdtime")->GetValue();
      for (const std::string& m : marked)
        if (when != nullptr && m == when) {
          EXPECT_EQ(rs->Delete(), 0u);
        }
    }
    char file[257] = "";
    EXPECT_EQ(rs->Save(file), 0u);
    return file;
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
  std::string home_;
};

TEST_F(QueueErrLog, SaveWritesTheRowWithANameRelativeToHome) {
  char svr[11] = "";
  std::strcpy(svr, kSvr);
  const std::string under = home_ + "/queue/" + kSvr + "/p2/x_0_96162.qdf";
  EXPECT_EQ(SaveErrorLog(svr, "QZTQEM0001", 96162, "10.0.0.9", "2026/01/02 03:04:05.123", 5555, under.c_str(),
                         "Error in CompleteWitem()", 0, 7001, 3),
            0u);
  // A name outside the home directory stays as it is; no user, no address.
  EXPECT_EQ(SaveErrorLog(svr, nullptr, 96103, nullptr, "2026/01/02 03:04:06.000", 9, "/elsewhere/q_0_96103.qdf",
                         "Error in CreateInstance()", 42, 0, 0),
            0u);
  EXPECT_EQ(One(std::string("select string_agg(execdtime || '|' || filename || '|' || coalesce(usrid, '-') || '|' || "
                            "cmd || '|' || coalesce(ipaddr, '-') || '|' || procdefid || '|' || procid || '|' || "
                            "witemseq || '|' || errno || '|' || dscpt, ';' order by execdtime) from queueerrlog "
                            "where svrid = '") + kSvr + "'"),
            std::string("2026/01/02 03:04:05.123|queue/") + kSvr +
                "/p2/x_0_96162.qdf|QZTQEM0001|96162|10.0.0.9|0|7001|3|5555|Error in CompleteWitem();"
                "2026/01/02 03:04:06.000|/elsewhere/q_0_96103.qdf|-|96103|-|42|0|0|9|Error in CreateInstance()");
  // The same failure twice is refused by the key and leaves one row.
  EXPECT_NE(SaveErrorLog(svr, "", 96103, "", "2026/01/02 03:04:06.000", 9, "/elsewhere/q_0_96103.qdf", "again", 0, 0,
                         0),
            0u);
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kSvr + "'"), "2");
}

TEST_F(QueueErrLog, DeleteRemovesMarkedRowsAndThenTheirFiles) {
  const std::string a = QueueFile("a_0_96103.qdf");
  const std::string b = QueueFile("b_0_96103.qdf");
  const std::string c = QueueFile("c_0_96103.qdf");
  Row("2026/01/01 00:00:01.000", a);
  Row("2026/01/01 00:00:02.000", b);
  Row("2026/01/01 00:00:03.000", c);
  // A file outside the home directory, a name climbing out of it and one
  // whose row is gone: their rows go, no file does.
  qztest::TempDir outside;
  const std::string outsideFile = outside.file("o_0_96103.qdf");
  qztest::WriteFile(outsideFile, "T");
  Row("2026/01/01 00:00:04.000", outsideFile);
  Row("2026/01/01 00:00:05.000", "queue/../../" + outside.path().substr(1) + "/o_0_96103.qdf");
  const std::string missing = QueueFile("m_0_96103.qdf");
  std::string file = MarkedFile({"2026/01/01 00:00:01.000", "2026/01/01 00:00:03.000", "2026/01/01 00:00:04.000",
                                 "2026/01/01 00:00:05.000"},
                                {{kSvr, "2026/01/01 00:00:09.000", missing}});
  EXPECT_EQ(DeleteQueueErrorLog(file.c_str()), 0u);
  EXPECT_EQ(One(std::string("select string_agg(execdtime, ',') from queueerrlog where svrid = '") + kSvr + "'"),
            "2026/01/01 00:00:02.000");
  EXPECT_FALSE(Exists(home_ + "/" + a));
  EXPECT_TRUE(Exists(home_ + "/" + b));
  EXPECT_FALSE(Exists(home_ + "/" + c));
  EXPECT_TRUE(Exists(outsideFile));
  EXPECT_TRUE(Exists(home_ + "/" + missing));  // its row did not exist
  ::unlink(file.c_str());

  // Nothing marked: nothing changes.
  file = MarkedFile({});
  EXPECT_EQ(DeleteQueueErrorLog(file.c_str()), 0u);
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kSvr + "'"), "1");
  EXPECT_TRUE(Exists(home_ + "/" + b));
  ::unlink(file.c_str());
  ::unlink((home_ + "/" + b).c_str());
  ::unlink((home_ + "/" + missing).c_str());
}

TEST_F(QueueErrLog, NoLinkLeadsARemovalOutOfHome) {
  qztest::TempDir outside;
  const std::string target = outside.file("t_0_96103.qdf");
  qztest::WriteFile(target, "T");
  const std::string link = home_ + "/queue/" + kSvr + "/errq/out";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(outside.path().c_str(), link.c_str()), 0);
  // A file linked from the queue directory: the link goes, its target stays.
  const std::string fileLink = home_ + "/queue/" + kSvr + "/errq/l_0_96103.qdf";
  ::unlink(fileLink.c_str());
  ASSERT_EQ(::symlink(target.c_str(), fileLink.c_str()), 0);
  Row("2026/01/02 00:00:01.000", std::string("queue/") + kSvr + "/errq/out/t_0_96103.qdf");
  Row("2026/01/02 00:00:02.000", std::string("queue/") + kSvr + "/errq/l_0_96103.qdf");
  std::string file = MarkedFile({"2026/01/02 00:00:01.000", "2026/01/02 00:00:02.000"});
  EXPECT_EQ(DeleteQueueErrorLog(file.c_str()), 0u);
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kSvr + "'"), "0");
  EXPECT_TRUE(Exists(target));
  EXPECT_FALSE(Exists(fileLink));
  ::unlink(link.c_str());
  ::unlink(file.c_str());
}

TEST_F(QueueErrLog, AFailureMidwayLeavesEveryRowAndFile) {
  const std::string a = QueueFile("f_0_96103.qdf");
  const std::string b = QueueFile("g_0_96103.qdf");
  Row("2026/01/03 00:00:01.000", a);
  Row("2026/01/03 00:00:02.000", b);
  // The third marked row cannot be sent (a value holding the parameter
  // separator): the two deletes before it are rolled back.
  std::string file = MarkedFile({"2026/01/03 00:00:01.000", "2026/01/03 00:00:02.000"},
                                {{kSvr, "2026/01/03 00:00:03\x0b", "h_0_96103.qdf"}});
  EXPECT_EQ(DeleteQueueErrorLog(file.c_str()), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kSvr + "'"), "2");
  EXPECT_TRUE(Exists(home_ + "/" + a));
  EXPECT_TRUE(Exists(home_ + "/" + b));
  ::unlink(file.c_str());
  ::unlink((home_ + "/" + a).c_str());
  ::unlink((home_ + "/" + b).c_str());
}

}  // namespace
