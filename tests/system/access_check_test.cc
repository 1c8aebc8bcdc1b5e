// Who may open a work item, decided from real member, department, group,
// designator, process, work-item and folder-grant rows in PostgreSQL
// through the adapter: participants of each kind, the folder check for
// everyone else, and the department lookup of a member.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/access_check.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "sql_exec.h"

namespace {

constexpr const char* S1 = "QZSVR00001";
constexpr const char* M1 = "QZM0000001";  // Ann: department D1, item view on folder 10
constexpr const char* M2 = "QZM0000002";  // Bob: group G2 (below G1), designator of Cid
constexpr const char* M3 = "QZM0000003";  // Cid: department D1
constexpr const char* M4 = "QZM0000004";  // Dan: limited view on 11, nothing completed
constexpr const char* M5 = "QZM0000005";  // Eve: limited view on 11, completed an item of p2
constexpr const char* SYS = "0000000000";

std::string Witem(int proc, int seq) {
  return std::string(S1) + '\x0b' + std::to_string(proc) + '\x0b' + std::to_string(seq);
}

class AccessCheck : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    // The same tables as the folder-authority tests: one at a time.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    const char* setup[] = {
        // Only this program's rows: other tests share the tables.
        "delete from fldrmemberlist where svrid like 'QZSVR0000_'", "delete from fldrmanagerlist where svrid like 'QZSVR0000_'",
        "delete from fldrlist where svrid like 'QZSVR0000_'", "delete from member where memberid like 'QZM000000_'",
        "delete from member where memberid like 'QZD000000_' or memberid like 'QZG000000_'",
        "delete from usrgrpprtcp where usrgrpid like 'QZG000000_' or prtcp like 'QZM000000_'",
        "delete from procs where svrid = 'QZSVR00001'", "delete from witem where svrid = 'QZSVR00001'",
        "insert into member (memberid, name, parentdeptid, type) values ('QZD0000001', 'Sales', null, 'D'), "
        "('QZD0000002', 'Other', null, 'D')",
        "insert into member values ('QZM0000001', 'Ann', 'U', 'QZD0000001'), ('QZM0000002', 'Bob', 'U', null), "
        "('QZM0000003', 'Cid', 'U', 'QZD0000001'), ('QZM0000004', 'Dan', 'U', null), "
        "('QZM0000005', 'Eve', 'U', 'QZD0000002')",
        "insert into member (memberid, name, parentdeptid, type) values ('QZG0000001', 'Reviewers', null, 'G'), "
        "('QZG0000002', 'Juniors', 'QZG0000001', 'G')",
        "insert into usrgrpprtcp values ('QZG0000002', 'QZM0000002', 'U')",
        // Cid named Bob his absence surrogate.
        "update member set abssurrogater = 'QZM0000002' where memberid = 'QZM0000003'",
        "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
        "('QZSVR00001', 10, 'I', 'N', 0, 'Running', 0), ('QZSVR00001', 11, 'I', 'N', 0, 'Limited', 0), "
        "('QZSVR00001', 20, 'S', 'N', 0, 'Archive', 0)",
        // Ann: item view on 10; Bob: item view on archive 20; Dan and Eve:
        // limited view on 11; Ann limited view on archive 20 is absent.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 10, 'QZM0000001', 'U', 256), "
        "('QZSVR00001', 20, 'QZM0000002', 'U', 256), ('QZSVR00001', 11, 'QZM0000004', 'U', 524288), "
        "('QZSVR00001', 11, 'QZM0000005', 'U', 524288)",
        "insert into procs (svrid, procid, name, state, instfldrid, archivefldrid) values "
        "('QZSVR00001', 1, 'p1', 'R', 10, 20), ('QZSVR00001', 2, 'p2', 'R', 11, 0)",
        "insert into witem (svrid, procid, witemseq, prtcp, prtcptype, cmpltusr, state) values "
        "('QZSVR00001', 1, 1, 'QZM0000001', 'U', null, 'R'), "
        "('QZSVR00001', 1, 2, 'QZM0000003', 'U', null, 'R'), "
        "('QZSVR00001', 1, 3, 'QZD0000001', 'D', null, 'R'), "
        "('QZSVR00001', 1, 4, 'QZG0000001', 'G', null, 'R'), "
        "('QZSVR00001', 1, 5, 'QZM0000001', 'R', null, 'R'), "
        "('QZSVR00001', 2, 1, 'QZM0000001', 'U', null, 'R'), "
        "('QZSVR00001', 2, 2, 'QZM0000001', 'U', 'QZM0000005', 'C'), "
        "('QZSVR00001', 2, 3, 'QZM0000001', 'U', 'QZM0000004', 'R')",
    };
    for (const char* sql : setup) Exec(sql);
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", S1);
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    for (const char* m : {M1, M2, M3, M4, M5, SYS}) SetUserAuthVersion(S1, m);
  }
  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  // The work item's row as the work-item-by-id reply reads it.
  std::unique_ptr<CDRecordSet> WitemRow(const std::string& params) {
    CQZQuery q;
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute(q.GetQuery(50119), params.c_str(), &n, &rs), 0u);
    return std::unique_ptr<CDRecordSet>(rs);
  }
  std::uint32_t Access(const char* member, int proc, int seq, ULONG archive, ULONG* bits) {
    std::string params = Witem(proc, seq);
    auto rs = WitemRow(params);
    return CheckAccessAuthofWitem(&conn_, &conn_, rs.get(), S1, member, archive, params.c_str(), bits);
  }
  CDConnection conn_;
  std::unique_ptr<DbRowsLock> lock_;
};

TEST_F(AccessCheck, ParticipantOfEveryKind) {
  struct Case {
    const char* member;
    int proc;
    int seq;
    std::uint32_t is;
  } cases[] = {
      {M1, 1, 1, 1},  // the member itself
      {M3, 1, 1, 0},  // someone else's item
      {M3, 1, 2, 1},
      {M2, 1, 2, 1},  // Cid named Bob as designator
      {M1, 1, 2, 0},  // Ann is nobody's designator
      {M1, 1, 3, 1},  // department D1
      {M3, 1, 3, 1},
      {M5, 1, 3, 0},  // another department
      {M2, 1, 4, 1},  // group G2 lies below G1
      {M1, 1, 4, 0},
      {M1, 1, 5, 0},  // participant type 'R' is no participant
      {M1, 9, 9, 0},  // no such work item
      {"QZM0000001x", 1, 1, 0},  // a longer id is not its prefix
  };
  for (const Case& c : cases) {
    std::uint32_t is = 77;
    EXPECT_EQ(isParticipant(&conn_, c.member, Witem(c.proc, c.seq).c_str(), &is), 0u) << c.member << c.seq;
    EXPECT_EQ(is, c.is) << c.member << " on " << c.proc << "/" << c.seq;
  }
  // A value of the caller that tries to widen the statement stays a value.
  std::uint32_t is = 77;
  std::string evil = std::string(S1) + "\x0b" + "1 or 1=1" + "\x0b" + "2";
  EXPECT_NE(isParticipant(&conn_, M1, evil.c_str(), &is), 0u);
  EXPECT_EQ(is, 0u);
  // Refused by the database or matching nothing; never a participant.
  isParticipant(&conn_, M1, (std::string("QZSVR00001' or '1'='1") + "\x0b1\x0b" "1").c_str(), &is);
  EXPECT_EQ(is, 0u);
}

TEST_F(AccessCheck, UnknownParticipantTypeIsLogged) {
  testing::internal::CaptureStdout();
  std::uint32_t is = 1;
  EXPECT_EQ(isParticipant(&conn_, M1, Witem(1, 5).c_str(), &is), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("isParticipant(), The 'prtcptype' on query 50119 must be one of {U, D, G}. prtcptype = 'R'"),
            std::string::npos)
      << out;
  EXPECT_EQ(is, 0u);
}

TEST_F(AccessCheck, Designators) {
  struct Case {
    const char* participant;
    const char* member;
    std::uint32_t is;
  } cases[] = {{M3, M2, 1}, {M2, M3, 0}, {M1, M2, 0}, {M2, M2, 0}};
  for (const Case& c : cases) {
    std::uint32_t is = 77;
    EXPECT_EQ(isMemberOfDesignators(&conn_, c.participant, c.member, &is), 0u);
    EXPECT_EQ(is, c.is) << c.participant << " " << c.member;
  }
}

TEST_F(AccessCheck, FolderAuthorityDecidesForOthers) {
  struct Case {
    const char* member;
    int proc;
    int seq;
    ULONG archive;
    std::uint32_t rc;
    ULONG bits;
  } cases[] = {
      {M1, 1, 2, 0, 0, AUTHID_ITEM_VIEW},                        // item view on folder 10
      {M1, 1, 2, 1, QZ_UNAUTHORIZED_ACCESS, 0},                  // archived: folder 20 decides
      {M2, 1, 2, 1, 0, AUTHID_ITEM_VIEW},                        // Bob sees archive 20
      {M2, 1, 2, 0, QZ_UNAUTHORIZED_ACCESS, 0},                  // but not folder 10
      {M4, 2, 1, 0, QZ_UNAUTHORIZED_ACCESS, 0},                  // limited view, nothing completed
      {M5, 2, 1, 0, 0, AUTHID_ITEM_INITIATED_PROCESS},           // limited view, completed item 2
      {M5, 1, 1, 0, QZ_UNAUTHORIZED_ACCESS, 0},                  // no right on folder 10
      {SYS, 1, 1, 0, 0, 0},                                      // the system member passes
      {M3, 9, 9, 0, 0, 0},                                       // no work item: nothing to check
  };
  for (const Case& c : cases) {
    ULONG bits = 0;
    EXPECT_EQ(Access(c.member, c.proc, c.seq, c.archive, &bits), c.rc) << c.member << " " << c.proc << "/" << c.seq;
    EXPECT_EQ(bits, c.bits) << c.member << " " << c.proc << "/" << c.seq;
  }
  EXPECT_EQ(CheckAccessAuthofWitem(&conn_, &conn_, nullptr, S1, M1, 0, Witem(1, 1).c_str(), nullptr),
            QZ_INVALID_VALUE);
}

TEST_F(AccessCheck, RefusalsAreLogged) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Access(M4, 2, 1, 0, nullptr), QZ_UNAUTHORIZED_ACCESS);
  EXPECT_EQ(Access(M3, 2, 1, 0, nullptr), QZ_UNAUTHORIZED_ACCESS);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("You [QZM0000004] have AUTHID_ITEM_INITIATED_PROCESS, but no witems that completed by you = 2520"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("You [QZM0000003] do not have any authority: AUTHID_ITEM_VIEW, AUTHID_ITEM_INITIATED_PROCESS = "
                     "2520"),
            std::string::npos)
      << out;
}

TEST_F(AccessCheck, DepartmentOfMember) {
  struct Case {
    const char* member;
    std::uint32_t rc;
    const char* dept;
  } cases[] = {
      {M1, 0, "QZD0000001"},
      {M5, 0, "QZD0000002"},
      {M2, 0, ""},                                  // no department
      {"QZM0000099", QZ_DB_INVALID_RECORD_COUNT, "-"},  // no member row
      {"QZM0000001' or '1'='1", QZ_DB_INVALID_RECORD_COUNT, "-"},
  };
  for (const Case& c : cases) {
    char dept[11] = "-";
    EXPECT_EQ(GetDeptIDByUser(&conn_, c.member, dept), c.rc) << c.member;
    EXPECT_STREQ(dept, c.dept) << c.member;
  }
}

}  // namespace
