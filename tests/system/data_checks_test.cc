// Duplicate-name, count and deletion checks on real rows through the real
// adapter, and the release of stale work-item check-outs as the server's
// housekeeping thread runs it (one cycle of the thread, its sleep recorded).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzpath.h"
#include "db_rows_lock.h"
#include "server/coreservice/server_init.h"
#include "server/query/data_checks.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

// Marks the rows of these tests. Clean deletes by this value, so a row inserted with another
// server id would stay behind.
constexpr const char* kSvr = "QZTDC00001";

class DataChecks : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    // A skip or failure inside Require ends only that function, so SetUp has to check for it and
    // return before it uses the database.
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    // Taken before the first row is touched. As a member of the fixture it is released after
    // TearDown, so the final Clean still runs under the lock.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    // Rows left by a run that broke off would change the counts and the duplicate checks, so they
    // are removed before the new ones go in.
    Clean();
    Rows();
  }
  void TearDown() override {
    // Without the lock SetUp stopped early and there may be no session to delete with.
    if (lock_) Clean();
  }

  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }

  void Clean() {
    for (const char* t : {"apptmplt", "procdef", "procappdef", "procapp", "procs", "witem"})
      Exec(std::string("delete from ") + t + " where svrid = '" + kSvr + "'");
    // These tables are cleaned by prefix, not by server id, so test members, keys and groups must
    // keep the QZTDC00M, qztdc- and QZTDCG prefixes.
    Exec("delete from member where memberid like 'QZTDC00M%'");
    Exec("delete from sso where publickey like 'qztdc-%'");
    Exec("delete from usrgrpprtcp where usrgrpid like 'QZTDCG%'");
    Exec("delete from member where memberid like 'QZTDCG%'");
  }

  // The environment decides which column gets the folder: 'O' fills fldrid and sets prjfldrid to
  // 0, another value does the reverse. App(91002, "Prj App", 'P', 910002) thus stores 0 and
  // 910002. The name goes into the statement unchanged, so the caller must double a quote.
  void App(int id, const char* name, char env, int folder) {
    Exec("insert into apptmplt (svrid, appid, orgappid, name, envtype, fldrid, prjfldrid) values ('" +
         std::string(kSvr) + "', " + std::to_string(id) + ", " + std::to_string(id) + ", '" + name + "', '" + env +
         "', " + (env == 'O' ? std::to_string(folder) + ", 0" : "0, " + std::to_string(folder)) + ")");
  }
  // The same column rule as App, for definitions.
  void Def(int id, const char* name, char env, int folder) {
    Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, fldrid, prjfldrid) values ('" +
         std::string(kSvr) + "', " + std::to_string(id) + ", " + std::to_string(id) + ", '" + name + "', '" + env +
         "', " + (env == 'O' ? std::to_string(folder) + ", 0" : "0, " + std::to_string(folder)) + ")");
  }

  // The rows every check reads.
  void Rows() {
    // Folders 910001 and 910003 share the name "Dup App", and project folders 910002 and 910005
    // share "Prj App", so copying between them collides. Folder 910004 gets no row and serves as
    // the empty target.
    App(91001, "Dup App", 'O', 910001);
    App(91002, "Prj App", 'P', 910002);
    App(91003, "Dup App", 'O', 910003);
    App(91004, "Prj App", 'P', 910005);
    App(91005, "O''Brien", 'O', 910001);  // O'Brien
    Def(91011, "Dup Def", 'O', 910001);
    Def(91012, "Prj Def", 'P', 910002);
    Def(91013, "Dup Def", 'O', 910003);
    Def(91014, "Prj Def", 'P', 910005);
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
};

TEST_F(DataChecks, DuplicateNamesInNormalAndProjectFolders) {
  // An origin of 0 excludes nothing. Another value leaves out rows whose original id matches, so
  // an item does not collide with itself: 91001 clears the hit in folder 910001, 99999 does not.
  struct Case {
    char type;
    ULONG folder;
    const char* name;
    int project;
    ULONG origin;
    std::uint32_t rc;
  };
  const Case cases[] = {
      {'A', 910001, "Dup App", 0, 0, QZ_ERROR_DUPLICATED_APP_NAME},
      {'A', 910001, "Dup App", 0, 91001, 0},  // the item's own versions
      {'A', 910001, "Dup App", 0, 99999, QZ_ERROR_DUPLICATED_APP_NAME},
      {'A', 910001, "Other", 0, 0, 0},
      {'A', 910001, "O'Brien", 0, 0, QZ_ERROR_DUPLICATED_APP_NAME},  // a quote stays a value
      {'A', 910001, "x' or '1'='1", 0, 0, 0},
      {'A', 910002, "Prj App", 1, 0, QZ_ERROR_DUPLICATED_APP_NAME},
      {'A', 910002, "Prj App", 1, 91002, 0},
      {'A', 910002, "Dup App", 1, 0, 0},  // a normal folder's name
      {'A', 910002, "Prj App", 0, 0, 0},  // the same id as a normal folder
      {'D', 910001, "Dup Def", 0, 0, QZ_ERROR_DUPLICATED_PROCDEF_NAME},
      {'D', 910001, "Dup Def", 0, 91011, 0},
      {'D', 910001, "Dup App", 0, 0, 0},  // an application's name
      {'D', 910002, "Prj Def", 1, 0, QZ_ERROR_DUPLICATED_PROCDEF_NAME},
      {'D', 910002, "Prj Def", 1, 91012, 0},
      {'V', 910001, "Dup App", 0, 0, QZ_INVALID_VALUE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.type) + " " + std::to_string(k.folder) + " " + k.name + " origin " +
                 std::to_string(k.origin));
    EXPECT_EQ(CheckDuplicateFolderItemByItemName(&c_, k.type, k.folder, k.name, k.project, k.origin), k.rc);
  }
}

TEST_F(DataChecks, DuplicatesOnCopyOrMoveBetweenFolders) {
  // Here the name is not passed in but found through the item and its source folder. Item 91003 is
  // "Dup App" in 910003, and 910001 already holds that name in 91001, so the move is refused. An
  // item that is not in the stated source yields no name and no duplicate.
  struct Case {
    char type;
    ULONG target;
    int targetProject;
    ULONG source;
    int sourceProject;
    ULONG item;
    std::uint32_t rc;
  };
  const Case cases[] = {
      {'A', 910001, 0, 910003, 0, 91003, QZ_ERROR_DUPLICATED_APP_NAME},  // normal -> normal, name taken
      {'A', 910004, 0, 910003, 0, 91003, 0},                             // empty target
      {'A', 910002, 1, 910005, 1, 91004, QZ_ERROR_DUPLICATED_APP_NAME},  // project -> project
      {'A', 910001, 0, 910005, 1, 91004, 0},                             // project -> normal
      {'A', 910002, 1, 910003, 0, 91003, 0},                             // normal -> project
      {'A', 910001, 0, 910002, 0, 91003, 0},                             // item not in that source folder
      {'D', 910001, 0, 910003, 0, 91013, QZ_ERROR_DUPLICATED_PROCDEF_NAME},
      {'D', 910002, 1, 910005, 1, 91014, QZ_ERROR_DUPLICATED_PROCDEF_NAME},
      {'D', 910004, 0, 910003, 0, 91013, 0},
      {'X', 910001, 0, 910003, 0, 91003, QZ_INVALID_VALUE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.type) + " item " + std::to_string(k.item) + " to " + std::to_string(k.target));
    EXPECT_EQ(CheckDuplicateFolderItemByItemID(&c_, k.type, k.target, k.targetProject, k.source, k.sourceProject,
                                               k.item),
              k.rc);
  }
}

TEST_F(DataChecks, AnApplicationInUseCannotBeDeleted) {
  // Application 91001 is used by a definition and by an instance.
  Exec(std::string("insert into procappdef (svrid, procdefid, procappdefseq, appsvrid, appid, orgappid) values ('") +
       kSvr + "', 91011, 1, '" + kSvr + "', 91001, 91001)");
  Exec(std::string("insert into procapp (svrid, procid, procappseq, appsvrid, appid, orgappid) values ('") + kSvr +
       "', 91021, 1, '" + kSvr + "', 91001, 91001)");
  // The check reports its reason on standard output, so the text is captured for the two searches
  // below.
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCanDelete(&c_, kSvr, 91001, 'A'), QZ_ERROR_CANNOT_DELETE_USED_APPDEF);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("5934 = QZ_ERROR_CANNOT_DELETE_USED_APPDEF"), std::string::npos) << out;
  // The count adds both kinds of use: one row in procappdef and one in procapp.
  EXPECT_NE(out.find("Object-[91001][A] is used. Count-[2]"), std::string::npos) << out;

  EXPECT_EQ(CheckCanDelete(&c_, kSvr, 91002, 'A'), 0u);
  // The same definition holds a reference to the application, but being the one that refers does
  // not keep it from being deleted.
  EXPECT_EQ(CheckCanDelete(&c_, kSvr, 91011, 'D'), 0u);
  EXPECT_EQ(CheckCanDelete(&c_, kSvr, 91001, 'Z'), QZ_INVALID_VALUE);
}

TEST_F(DataChecks, CountModes) {
  Exec("insert into member (memberid, name, type, loginid, jobtitleid) values "
       "('QZTDC00M01', 'One', 'U', 'qztdc_login1', 'QZTDCJOB01'), ('QZTDC00M02', 'Two', 'U', 'qztdc_login2', null)");
  // The key belongs to the second member, so it counts as taken when the first one asks and as
  // free when its owner does.
  Exec("insert into sso (svctype, publickey, memberid, svcsvrid) values ('PKI', 'qztdc-key', 'QZTDC00M02', "
       "'PKI_SSOSVR')");
  // The second group lies below the first, the third stands alone. A member of the second must
  // therefore be found from the top group, a member of the third must not.
  Exec("insert into member (memberid, name, parentdeptid, type) values ('QZTDCG0001', 'Top', null, 'G'), "
       "('QZTDCG0002', 'Sub group', 'QZTDCG0001', 'G'), ('QZTDCG0003', 'Elsewhere', null, 'G')");
  Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZTDCG0002', 'QZTDC00M01', 'U'), "
       "('QZTDCG0003', 'QZTDC00M02', 'U')");
  // Folder 910006 appears once as instance folder and once as archive folder, which gives the
  // expected count of 2. The third row lies in another folder.
  Exec(std::string("insert into procs (svrid, procid, state, instfldrid, archivefldrid) values ('") + kSvr +
       "', 91041, 'R', 910006, 0), ('" + kSvr + "', 91042, 'C', 0, 910006), ('" + kSvr + "', 91043, 'R', 910007, 0)");
  struct Case {
    ULONG mode;
    const char* p1;
    const char* p2;
    ULONG n;
    std::uint32_t rc;
    ULONG count;
  };
  const Case cases[] = {
      {QZ_CHECK_MEMBER_BY_LOGINID, "qztdc_login1", nullptr, 0, 0, 1},
      {QZ_CHECK_MEMBER_BY_LOGINID, "qztdc_nobody", nullptr, 0, 0, 0},
      {QZ_CHECK_FOLDER_BY_PROCDEF, kSvr, nullptr, 910001, 0, 1},
      {QZ_CHECK_FOLDER_BY_PROCDEF, kSvr, nullptr, 910004, 0, 0},
      {QZ_CHECK_FOLDER_BY_PROCS, kSvr, nullptr, 910006, 0, 2},
      {QZ_CHECK_FOLDER_BY_APPTMPLT, kSvr, nullptr, 910001, 0, 2},
      {QZ_CHECK_FOLDER_BY_APPTMPLT, "QZTDC00009", nullptr, 910001, 0, 0},
      {QZ_CHECK_JOBTITLE_BY_MEMBER, "QZTDCJOB01", nullptr, 0, 0, 1},
      {QZ_CHECK_PUBLICKEY_BY_MEMBER, "QZTDC00M01", "qztdc-key", 0, 0, 1},
      {QZ_CHECK_PUBLICKEY_BY_MEMBER, "QZTDC00M02", "qztdc-key", 0, 0, 0},  // the requester's own key
      {QZ_CHECK_MEMBER_BY_HIERARCHY, "QZTDCG0001", "QZTDC00M01", 0, 0, 1},  // in a group below
      {QZ_CHECK_MEMBER_BY_HIERARCHY, "QZTDCG0001", "QZTDC00M02", 0, 0, 0},  // in another hierarchy
      {QZ_CHECK_GROUP_BY_NAME, "QZTDCG0001", "Sub group", 0, 0, 1},
      {QZ_CHECK_GROUP_BY_NAME, "QZTDCG0001", "Elsewhere", 0, 0, 0},
      {2, "x", nullptr, 0, QZ_INVALID_VALUE, 0},
      {99, "x", "y", 1, QZ_INVALID_VALUE, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode) + " " + k.p1);
    // A preset no case expects. Refused modes must therefore write 0 to the count as well and not
    // leave it alone.
    ULONG count = 12345;
    EXPECT_EQ(CheckCount(k.mode, &c_, k.p1, k.p2, k.n, &count), k.rc);
    EXPECT_EQ(count, k.count);
  }
}

// UTC text of now - seconds.
std::string UtcAgo(long seconds) {
  // The local buffer ends with this function, so the text is returned as a string by value.
  char text[kDateTimeTextSize] = "";
  return GetGMTStringFromTime(text, std::time(nullptr) - seconds);
}

// Collects the requested pauses. It has to be global because RecordSleep is a plain function and
// cannot carry state of its own.
std::vector<unsigned long> g_slept;
void RecordSleep(unsigned long seconds) { g_slept.push_back(seconds); }

TEST_F(DataChecks, HousekeepingReleasesStaleCheckOutsWithItsLogLines) {
  // Kept in a variable because the log line is later searched for exactly this time. The first
  // item is two hours old, the second one minute, and the third is not checked out.
  const std::string old = UtcAgo(2 * 3600);
  Exec(std::string("insert into witem (svrid, procid, witemseq, state, checkoutusr, checkoutdtime) values ('") +
       kSvr + "', 91031, 1, 'R', 'QZTDC00M01', '" + old + "'), ('" + kSvr + "', 91031, 2, 'R', 'QZTDC00M02', '" +
       UtcAgo(60) + "'), ('" + kSvr + "', 91031, 3, 'R', null, null)");
  ASSERT_EQ(sk_mkdir((AdapterEnv::ProgramDir() + "/home/system").c_str(), 0700), 0u);
  const std::string ini = AdapterEnv::ProgramDir() + "/home/system/qzsystem.ini";
  struct Case {
    const char* settings;
    unsigned long slept;
    bool released;
  };
  // The order matters: the releasing case comes last, because the first two expect item 1 still to
  // be checked out. The polling time is in minutes, so 2 becomes a sleep of 120 seconds.
  const Case cases[] = {
      // No time-out: the thread wakes and releases nothing.
      {"[system]\nWORKITEM_CHECKOUT_POLLING_TIME=2\n", 120, false},
      {"[system]\nWORKITEM_CHECKOUT_POLLING_TIME=2\nWORKITEM_CHECKOUT_TIMEOUT=0\n", 120, false},
      // Polling 0 is a cycle every 600 seconds; a time-out of 30 minutes
      // releases the item checked out two hours ago only.
      {"[system]\nWORKITEM_CHECKOUT_POLLING_TIME=0\nWORKITEM_CHECKOUT_TIMEOUT=30\n", 600, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.settings);
    qztest::WriteFile(ini, k.settings);
    g_slept.clear();
    testing::internal::CaptureStdout();
    // Runs a single cycle with the recorder in place of a real sleep, so the test does not wait
    // the 120 or 600 seconds.
    EXPECT_EQ(qzcoresvc::CheckedOutWorkitemsCycle(RecordSleep), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_slept.size(), 1u);
    EXPECT_EQ(g_slept[0], k.slept);
    // Reads a null user as "-", so a released item can be compared as text.
    EXPECT_EQ(One(std::string("select coalesce(checkoutusr, '-') from witem where svrid = '") + kSvr +
                  "' and procid = 91031 and witemseq = 1"),
              k.released ? "-" : "QZTDC00M01");
    // At one minute this item is below the 30-minute limit and must keep its user in all the
    // cases.
    EXPECT_EQ(One(std::string("select checkoutusr from witem where svrid = '") + kSvr +
                  "' and procid = 91031 and witemseq = 2"),
              "QZTDC00M02");
    if (!k.released) {
      EXPECT_EQ(out.find("Undo checkout"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(One(std::string("select coalesce(checkoutdtime, '-') from witem where svrid = '") + kSvr +
                  "' and procid = 91031 and witemseq = 1"),
              "-");
    EXPECT_NE(out.find("workitems as they were checked out for 30 mins"), std::string::npos) << out;
    EXPECT_NE(out.find("ProcID:91031, WitemSeq: 1, CheckOutUser: QZTDC00M01, CheckOutDTime: " + old), std::string::npos)
        << out;
    EXPECT_EQ(out.find("ProcID:91031, WitemSeq: 2,"), std::string::npos) << out;
    EXPECT_NE(out.find("workitems stayed checked out for 30 mins. Undo checkout was performed against them."),
              std::string::npos)
        << out;
  }
  // Nothing older than the cutoff is left: no listing, no line.
  testing::internal::CaptureStdout();
  // The argument is in seconds, 1800 for the same 30 minutes. Item 1 was released by the last case
  // and item 2 is still too recent.
  EXPECT_EQ(RecoverCheckedOutWorkitems(1800), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("ProcID:91031"), std::string::npos) << out;
}

}  // namespace
