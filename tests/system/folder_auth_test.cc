// Folder authority computed from real folder, grant and member rows in
// PostgreSQL through the adapter: inheritance down the tree, grants to the
// member, its departments and its groups, the refusal codes and log line,
// the per-member cache file and its rebuild after a folder change, and the
// authorised folder lists built from it.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <vector>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/query/generate_sql.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/file_store.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "sql_exec.h"

namespace {

constexpr const char* S1 = "QZSVR00001";
constexpr const char* S2 = "QZSVR00002";
constexpr const char* M1 = "QZM0000001";
constexpr const char* M2 = "QZM0000002";

class FolderAuth : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    const char* setup[] = {
        // Only this program's rows: other tests share the tables.
        "delete from fldrmemberlist where svrid like 'QZSVR0000_'", "delete from fldrmanagerlist where svrid like 'QZSVR0000_'",
        "delete from fldrlist where svrid like 'QZSVR0000_'", "delete from member where memberid like 'QZM000000_'",
        "delete from member where memberid like 'QZD000000_' or memberid like 'QZG000000_'",
        "delete from usrgrpprtcp where usrgrpid like 'QZG000000_' or prtcp like 'QZM000000_'",
        "insert into member (memberid, name, parentdeptid, type) values ('QZD0000001', 'Head office', null, 'D'), "
        "('QZD0000002', 'Sales', 'QZD0000001', 'D')",
        "insert into member values ('QZM0000001', 'Ann', 'U', 'QZD0000002'), ('QZM0000002', 'Bob', 'U', null)",
        "insert into member (memberid, name, parentdeptid, type) values ('QZG0000001', 'Reviewers', null, 'G')",
        "insert into usrgrpprtcp values ('QZG0000001', 'QZM0000001', 'U')",
        // 10 (no inheritance) > 11 > 12 inherit; 13 below 10 does not.
        "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
        "('QZSVR00001', 10, 'I', 'N', 0, 'Root', 0), ('QZSVR00001', 11, 'I', 'Y', 10, 'Child', 7), "
        "('QZSVR00001', 12, 'I', 'Y', 11, 'Grandchild', 0), ('QZSVR00001', 13, 'I', 'N', 10, 'Closed', 0), "
        "('QZSVR00001', 20, 'S', 'N', 0, 'Archive', 0), ('QZSVR00001', 30, 'V', 'N', 0, 'Globals', 0), "
        "('QZSVR00002', 10, 'I', 'N', 0, 'Other server', 0)",
        // The parent department of Ann's department sees 10 and, inherited, 11 and 12.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 10, 'QZD0000001', 'D', 258)",
        // Ann herself: limited view and item view on 11 (inherited by 12).
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 11, 'QZM0000001', 'U', 524544)",
        // Ann's group may modify items of 12.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 12, 'QZG0000001', 'G', 2048)",
        // Limited view only on 13, through Ann and her group.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 13, 'QZM0000001', 'U', 524288), "
        "('QZSVR00001', 13, 'QZG0000001', 'G', 524288)",
        // Full access on folder 10 of the other server.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00002', 10, 'QZM0000001', 'U', 2146959359)",
        // Managers: all three sub-folder rights on 20, two of them on 30.
        "insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values ('QZSVR00001', 20, 'QZM0000001', 'U', 112), "
        "('QZSVR00001', 30, 'QZD0000002', 'D', 48)",
    };
    for (const char* sql : setup) Exec(sql);
    Exec("delete from procs where svrid like 'QZSVR0000_'");
    Exec("delete from witem where svrid like 'QZSVR0000_'");
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid) values "
         "('QZSVR00001', 1, 'p1', 'R', 10, 0), ('QZSVR00001', 2, 'p2', 'R', 11, 0), "
         "('QZSVR00001', 3, 'p3', 'R', 13, 0), ('QZSVR00001', 4, 'p4', 'C', 12, 20)");
    // Ann completed a work item of p3: her limited view on 13 shows it.
    Exec("insert into witem (svrid, procid, witemseq, prtcp, prtcptype, cmpltusr, state) values "
         "('QZSVR00001', 3, 1, 'QZM0000001', 'U', 'QZM0000001', 'C')");
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", S1);
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    SetUserAuthVersion(S1, M1);
    SetUserAuthVersion(S1, M2);
  }
  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  std::string Array(const char* member) {
    ULONG n = 0;
    LPVY_FOLDERAUTH a = nullptr;
    EXPECT_EQ(GetAuthByUser(&conn_, S1, member, &n, &a), 0u);
    std::string out;
    char line[64];
    for (ULONG i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, "%s/%u=%08X ", a[i].SvrID, a[i].ulFolderID, a[i].ulAuth);
      out += line;
    }
    VyFree(a);
    return out;
  }
  std::string List(std::uint32_t (*f)(CDConnection*, const char*, const char*, char, ULONG, const std::uint32_t*,
                                       char**),
                   char type, ULONG n = 0, const std::uint32_t* ids = nullptr) {
    char* list = nullptr;
    EXPECT_EQ(f(&conn_, S1, M1, type, n, ids, &list), 0u);
    std::string s = list ? list : "<null>";
    VyFree(list);
    return s;
  }
  CDConnection conn_;
  // Held until the test object goes, after TearDown has cleaned up.
  std::unique_ptr<DbRowsLock> lock_;
};

// Dirty marks: with the default settings nothing is written; with "Old" the
// caller's values are bound into the mark (a quote stays data), a repeated
// mark is kept once and a refused type changes nothing. Settings are read
// once per process, so the "Old" cases run in a child.
TEST_F(FolderAuth, DirtyMarksFollowTheSettingsAndBindTheirValues) {
  Exec("delete from parentdirty");

  // The program directory is private to this test program; its server.ini
  // carries the "Old" settings only while the child runs.
  const std::string iniPath = AdapterEnv::ProgramDir() + "/server.ini";
  const std::string original = qztest::ReadFile(iniPath);
  std::string ini = original;
  ini.replace(ini.find("[system]\n"), 9, "[system]\nKeepParentInfo=old\nKeepParentFolderInfo=Old\n");
  qztest::WriteFile(iniPath, ini);
  EXPECT_EQ(qztest::RunInChild([&] {
              CDConnection c;
              ASSERT_EQ(c.OpenSession(nullptr), 0u);
              struct Case {
                bool folder;
                const char* param;
                bool ok;
              } cases[] = {
                  {true, "QZSVR00001\x0b" "11", true},
                  {true, "QZSVR00001\x0b" "11", true},  // marked once
                  {false, "D\x0bQZD0000002", true},
                  {false, "U\x0bQZM0000001', 'x", true},  // quote is data
                  {false, "X\x0bQZM0000002", false},      // not a participant type
              };
              for (const Case& k : cases) {
                std::uint32_t rc = k.folder ? SetDirtyParentFolder(&c, k.param) : SetDirtyParentMember(&c, k.param);
                EXPECT_EQ(rc == 0, k.ok) << k.param << " " << rc;
              }
              EXPECT_EQ(SetDirtyParentFolder(nullptr, "QZSVR00001\x0b" "11"), QZ_DB_INVALID_HANDLE);
              EXPECT_EQ(SetDirtyParentMember(nullptr, "U\x0bQZM0000001"), QZ_DB_INVALID_HANDLE);
            }),
            0);
  qztest::WriteFile(iniPath, original);
  // This process has the default settings: nothing is marked.
  EXPECT_EQ(SetDirtyParentFolder(nullptr, "QZSVR00001\x0b" "12"), 0u);
  EXPECT_EQ(SetDirtyParentMember(&conn_, "G\x0bQZG0000001"), 0u);

  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  ASSERT_EQ(conn_.Execute("select listtype || '/' || svrid || '/' || objid as k from parentdirty order by 1", &n, &rs),
            0u);
  std::unique_ptr<CDRecordSet> hold(rs);
  std::string got;
  for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) got += std::string(rs->GetFields()->GetItem("k")->GetValue()) + ";";
  EXPECT_EQ(got, "D//QZD0000002;F/QZSVR00001/11;U//QZM0000001', 'x;");
  Exec("delete from parentdirty");
}

TEST_F(FolderAuth, ArrayCombinesMemberDepartmentGroupAndInheritance) {
  EXPECT_EQ(Array(M1),
            "QZSVR00001/10=00000102 QZSVR00001/11=00000102 QZSVR00001/12=00000902 QZSVR00001/13=00080000 "
            "QZSVR00002/10=7FF7FFFF QZSVR00001/20=00000001 QZSVR00001/30=00000000 ");
  EXPECT_EQ(Array(M2), "");
  ULONG bits = 99;
  // Same folder id on another server: the server id decides.
  EXPECT_EQ(GetAuthByFolder(&conn_, S1, M1, S2, 10, &bits), 0u);
  EXPECT_EQ(bits, 0x7ff7ffffu);
  EXPECT_EQ(GetUserAuth(&conn_, S1, M1, 10, &bits), 0u);
  EXPECT_EQ(bits, 0x102u);
  EXPECT_EQ(GetUserAuth(&conn_, S1, M1, 99, &bits), 0u);
  EXPECT_EQ(bits, 0u);
}

TEST_F(FolderAuth, CheckUserAuthRefusesEveryMissingRight) {
  struct Case {
    const char* server;
    const char* member;
    ULONG folder;
    ULONG required;
    ULONG skip;
    std::uint32_t rc;
  } cases[] = {
      {S1, M1, 10, AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW, 0, 0},
      {S1, M1, 10, AUTHID_FULL_ACCESS, 0, QZ_UNAUTHORIZED_FOLDER_VIEW},
      {S1, M2, 10, AUTHID_FULL_ACCESS, 0, QZ_UNAUTHORIZED_FULL_ACCESS},
      {S1, M2, 10, AUTHID_ITEM_VIEW, 0, QZ_UNAUTHORIZED_ITEM_VIEW},
      {S1, M1, 99, AUTHID_FOLDER_PROJECT_MANAGE, 0, QZ_UNAUTHORIZED_ACCESS},
      {S1, M1, 99, AUTHID_FOLDER_PROJECT_MANAGE | AUTHID_ITEM_CREATE, 0, QZ_UNAUTHORIZED_ITEM_CREATE},
      {S1, M1, 12, AUTHID_ITEM_MODIFY, 0, 0},
      {S1, M1, 11, AUTHID_ITEM_MODIFY, 0, QZ_UNAUTHORIZED_ITEM_MODIFY},
      {S1, M1, 11, AUTHID_ITEM_MODIFY, 1, 0},
      {S1, M1, 11, AUTHID_ITEM_MODIFY, 2, QZ_UNAUTHORIZED_ITEM_MODIFY},
      {S1, M1, 13, AUTHID_ITEM_VIEW, 0, QZ_UNAUTHORIZED_ITEM_VIEW},
      {S1, M1, 13, AUTHID_ITEM_INITIATED_PROCESS, 0, 0},
      {S1, M1, 20, AUTHID_FOLDER_VIEW, 0, 0},
      {S1, M1, 30, AUTHID_FOLDER_VIEW, 0, QZ_UNAUTHORIZED_FOLDER_VIEW},
      {S2, M1, 10, AUTHID_FULL_ACCESS, 0, 0},
      {S1, M1, 12, AUTHID_ITEM_INITIATE | AUTHID_ITEM_MONITORING, 0, QZ_UNAUTHORIZED_ITEM_INITIATE},
      {S1, M1, 12, AUTHID_ITEM_MONITORING, 0, QZ_UNAUTHORIZED_ACCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckUserAuth(&conn_, c.server, c.member, c.folder, c.required, c.skip), c.rc)
        << c.member << " folder " << c.folder << " required " << std::hex << c.required;
  }
  // Held everything but bit 3: the lowest missing right, not full access.
  Exec("update fldrmemberlist set auth = 2146959351 where svrid = 'QZSVR00002'");
  SetFolderVersion();
  SetUserAuthVersion(S2, M1);
  SetUserAuthVersion(S1, M1);
  EXPECT_EQ(CheckUserAuth(&conn_, S2, M1, 10, AUTHID_FULL_ACCESS, 0), QZ_UNAUTHORIZED_FOLDER_MODIFY);
}

TEST_F(FolderAuth, RefusalIsLogged) {
  testing::internal::CaptureStdout();
  std::uint32_t rc = CheckUserAuth(&conn_, S1, M1, 12, AUTHID_ITEM_INITIATE, 0);
  std::uint32_t skipped = CheckUserAuth(&conn_, S1, M1, 11, AUTHID_ITEM_MODIFY, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, QZ_UNAUTHORIZED_ITEM_INITIATE);
  EXPECT_EQ(skipped, 0u);
  EXPECT_NE(out.find("User [QZM0000001] 2511 = QZ_UNAUTHORIZED_ITEM_INITIATE in folder [12]"), std::string::npos)
      << out;
  EXPECT_NE(out.find("User 'QZM0000001' (auth=0x00000902) does not have enough authority bit 0x00001000 "
                     "(AUTHID_ITEM_INITIATE) to access folder 12 (Required authorities = 0x00001000)."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("in folder [11]"), std::string::npos) << out;
  // The skip still leaves the three summary lines.
  EXPECT_NE(out.find("Auth      = 0x00000800 (2048) // Required Permissions for folder 11"), std::string::npos);
  EXPECT_NE(out.find("TotalAuth = 0x00000102 (258) // Allowed Permissions to user QZM0000001"), std::string::npos);
  EXPECT_NE(out.find("ErrorAuth = 0x00000800 (2048) // Missing Permissions"), std::string::npos);
}

TEST_F(FolderAuth, CacheServesUntilTheFolderVersionChanges) {
  ULONG bits = 0;
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  EXPECT_EQ(bits, 0x902u);
  ASSERT_NE(GetUserAuthVersion(S1, M1), 0);
  // A change in the database is not seen while the cache is fresh...
  Exec("update fldrmemberlist set auth = 4096 where fldrid = 12");
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  EXPECT_EQ(bits, 0x902u);
  // ...and is after a folder change makes it stale (the cache was written
  // before the change).
  char path[4096];
  GetUserAuthFileName(S1, M1, path);
  struct timeval past[2];
  gettimeofday(&past[0], nullptr);
  past[0].tv_sec -= 10;
  past[1] = past[0];
  ASSERT_EQ(utimes(path, past), 0);
  SetFolderVersion();
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  EXPECT_EQ(bits, 0x1102u);
  // Another member's cache file under this member's name is refused.
  char other[4096];
  GetUserAuthFileName(S1, M2, other);
  std::filesystem::create_directories(std::filesystem::path(other).parent_path());
  std::filesystem::copy_file(path, other, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(GetUserAuth(&conn_, S1, M2, 12, &bits), QZ_INVALID_VALUE);
  EXPECT_EQ(bits, 0u);
}

// A rights change in the same second the cache was written still makes the
// cache stale: the stamps are compared to the file system's full resolution.
TEST_F(FolderAuth, RightsChangedInTheSameSecondAreSeen) {
  ULONG bits = 0;
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  ASSERT_EQ(bits, 0x902u);
  Exec("update fldrmemberlist set auth = 4096 where fldrid = 12");
  SetFolderVersion();
  // Another member's read makes the new marker first, within the second the
  // first member's cache was written.
  ASSERT_EQ(GetUserAuth(&conn_, S1, M2, 12, &bits), 0u);
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  EXPECT_EQ(bits, 0x1102u);
  // The cache written by that read serves the next one.
  const time_t written = GetUserAuthVersion(S1, M1);
  ASSERT_EQ(GetUserAuth(&conn_, S1, M1, 12, &bits), 0u);
  EXPECT_EQ(bits, 0x1102u);
  EXPECT_EQ(GetUserAuthVersion(S1, M1), written);
}

TEST_F(FolderAuth, AuthorisedFolderLists) {
  // Folder 10 of the other server (full access) is not this server's 10.
  EXPECT_EQ(List(GetAuthFolderListWithView, 'I'), "10,11,12");
  EXPECT_EQ(List(GetAuthFolderListWithViewAndLimitedView, 'I'), "10,11,12,13");
  EXPECT_EQ(List(GetAuthFolderListWithModify, 'I'), "12");
  EXPECT_EQ(List(GetAuthFolderListWithView, 'S'), "0");
  EXPECT_EQ(List(GetAuthFolderListWithView, 'X'), "0");
  const std::uint32_t ids[] = {13, 12, 12};
  EXPECT_EQ(List(GetAuthFolderListWithViewAndLimitedView, 'I', 3, ids), "13,12,12");
  char* full = nullptr;
  char* limited = nullptr;
  EXPECT_EQ(GetAuthTwoFolderListWithViewAndLimitedView(&conn_, S1, M1, 'I', 0, nullptr, &full, &limited), 0u);
  EXPECT_STREQ(full, "10,11,12");
  EXPECT_STREQ(limited, "13");
  VyFree(full);
  VyFree(limited);
  full = limited = nullptr;
  EXPECT_EQ(GetAuthTwoFolderListWithViewAndLimitedView(&conn_, S1, M2, 'I', 0, nullptr, &full, &limited), 0u);
  EXPECT_EQ(full, nullptr);
  EXPECT_EQ(limited, nullptr);
  EXPECT_EQ(GetAuthTwoFolderListWithViewAndLimitedView(&conn_, S1, M1, '\'', 0, nullptr, &full, &limited),
            QZ_INVALID_VALUE);
}

TEST_F(FolderAuth, FoldersByIdAndTheFolderTable) {
  ULONG type = 0, inProject = 9;
  char name[101];
  EXPECT_EQ(GetFolderType(&conn_, S1, 10, &type), 0u);
  EXPECT_EQ(type, 73u);
  EXPECT_EQ(GetFolderName(&conn_, S2, 10, name), 0u);
  EXPECT_STREQ(name, "Other server");
  EXPECT_EQ(GetFolderName(&conn_, S1, 99, name), QZ_DB_INVALID_RECORD_COUNT);
  EXPECT_EQ(IsFolderInProject(&conn_, S1, 11, &inProject), 0u);
  EXPECT_EQ(inProject, 1u);
  EXPECT_EQ(IsFolderInProject(&conn_, S1, 99, &inProject), 0u);
  EXPECT_EQ(inProject, 0u);

  LPFOLDERLIST folders = nullptr;
  ULONG n = 0;
  CDRecordSet* empty = nullptr;
  ASSERT_EQ(GetAllFolders(&conn_, &empty, nullptr, &folders, &n), 0u);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetRecordCount(), 0u);
  delete empty;
  // Other tests keep folders of their own servers in the table: the seven
  // of this test's two servers, in order.
  std::vector<ULONG> ours;
  for (ULONG i = 0; i < n; ++i) {
    if (std::strcmp(folders[i].szServerID, S1) == 0 || std::strcmp(folders[i].szServerID, S2) == 0) ours.push_back(i);
  }
  ASSERT_EQ(ours.size(), 7u);
  const LPFOLDERLIST second = &folders[ours[1]];
  EXPECT_STREQ(second->szServerID, S1);
  EXPECT_EQ(second->ulFolderID, 11u);
  EXPECT_EQ(second->ulParentFolderID, 10u);
  EXPECT_EQ(second->bInheritType, 'Y');
  EXPECT_EQ(second->ulProjectID, 7u);
  EXPECT_EQ(second->ulAuth, 0xFFFFFFFFu);
  // Merging keys on the server id as well as the folder id.
  VY_FOLDERAUTH a[1] = {};
  std::snprintf(a[0].SvrID, sizeof a[0].SvrID, "%s", S2);
  a[0].ulFolderID = 10;
  a[0].ulAuth = 5;
  MergeAuthByFolder(folders, n, a, 1);
  EXPECT_EQ(folders[ours[0]].ulAuth, 0u);
  EXPECT_EQ(folders[ours[6]].ulAuth, 5u);

  // The authorities XML file, one entry per requested folder in order.
  VY_MIXED_ID req[3] = {};
  std::snprintf(req[0].szID, sizeof req[0].szID, "%s", S2);
  req[0].ulID = 10;
  std::snprintf(req[1].szID, sizeof req[1].szID, "%s", S1);
  req[1].ulID = 10;
  std::snprintf(req[2].szID, sizeof req[2].szID, "%s", S1);
  req[2].ulID = 77;
  qztest::TempDir dir;
  ASSERT_EQ(GetMultipleUserAuth(req, 3, folders, n, dir.file("a.xml").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("a.xml")),
            "<?xml version='1.0' encoding='utf-8'?>\n"
            "<QZRECORDSET NAME=\"QZAuthorities\" RECORD=\"QZAUTHORITY\">\n"
            "<QZRECBODY>\n"
            "<QZAUTHORITY><SERVERID>QZSVR00002</SERVERID><FOLDERID>10</FOLDERID><AUTHORITY>5</AUTHORITY>"
            "</QZAUTHORITY>"
            "<QZAUTHORITY><SERVERID>QZSVR00001</SERVERID><FOLDERID>10</FOLDERID><AUTHORITY>0</AUTHORITY>"
            "</QZAUTHORITY>"
            "<QZAUTHORITY><SERVERID>QZSVR00001</SERVERID><FOLDERID>77</FOLDERID><AUTHORITY>0</AUTHORITY>"
            "</QZAUTHORITY>"
            "</QZRECBODY>\n"
            "</QZRECORDSET>\n");
  VyFree(folders);
  EXPECT_EQ(GetMultipleUserAuth(req, 0, nullptr, 0, dir.file("b.xml").c_str()), QZ_INSUFFICIENT_MEMORY);
}

// The authorities file of a request that names a folder twice, a folder
// the list holds twice (the first entry counts, as in a walk from the top)
// and a folder of no list entry.
TEST(FolderAuthFile, EachRequestedFolderTakesTheFirstListEntryOfItsKey) {
  FOLDERLIST folders[4] = {};
  const struct {
    const char* svr;
    std::uint32_t id, auth;
  } list[] = {{S2, 7, 1}, {S1, 10, 3}, {S1, 10, 9}, {S2, 10, 4}};
  for (std::size_t i = 0; i < 4; ++i) {
    std::snprintf(folders[i].szServerID, sizeof folders[i].szServerID, "%s", list[i].svr);
    folders[i].ulFolderID = list[i].id;
    folders[i].ulAuth = list[i].auth;
  }
  const struct {
    const char* svr;
    std::uint32_t id;
  } asked[] = {{S1, 10}, {S2, 10}, {S1, 10}, {"QZSVR00003", 10}, {S2, 7}, {S1, 10}};
  VY_MIXED_ID req[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    std::snprintf(req[i].szID, sizeof req[i].szID, "%s", asked[i].svr);
    req[i].ulID = asked[i].id;
  }
  qztest::TempDir dir;
  ASSERT_EQ(GetMultipleUserAuth(req, 6, folders, 4, dir.file("a.xml").c_str()), 0u);
  auto entry = [](const char* svr, int id, int auth) {
    return std::string("<QZAUTHORITY><SERVERID>") + svr + "</SERVERID><FOLDERID>" + std::to_string(id) +
           "</FOLDERID><AUTHORITY>" + std::to_string(auth) + "</AUTHORITY></QZAUTHORITY>";
  };
  EXPECT_EQ(qztest::ReadFile(dir.file("a.xml")),
            "<?xml version='1.0' encoding='utf-8'?>\n"
            "<QZRECORDSET NAME=\"QZAuthorities\" RECORD=\"QZAUTHORITY\">\n"
            "<QZRECBODY>\n" +
                entry(S1, 10, 3) + entry(S2, 10, 4) + entry(S1, 10, 3) + entry("QZSVR00003", 10, 0) +
                entry(S2, 7, 1) + entry(S1, 10, 3) +
                "</QZRECBODY>\n"
                "</QZRECORDSET>\n");
}

struct Generated {
  std::uint32_t rc;
  std::string sql;
  std::string params;
};

Generated Generate(CDConnection* c, const char* member, ULONG archive, ULONG id, const std::string& params) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(params.size() + 1)));
  std::memcpy(p, params.c_str(), params.size() + 1);
  ULONG plen = static_cast<ULONG>(params.size());
  char* stmt = nullptr;
  ULONG slen = 0;
  Generated g;
  g.rc = GenerateSQL(c, member, archive, id, &p, &plen, &stmt, &slen);
  g.sql = stmt ? stmt : "";
  g.params = std::string(p ? p : "", plen);
  VyFree(p);
  VyFree(stmt);
  return g;
}

// The catalogue statement of an id with its slots filled in order ("%s"
// keeps a slot).
std::string Catalogue(ULONG id, const std::vector<std::string>& fills) {
  CQZQuery q;
  std::string sql = q.GetQuery(id) ? q.GetQuery(id) : "";
  std::size_t at = 0;
  for (const std::string& f : fills) {
    at = sql.find("%s", at);
    if (at == std::string::npos) break;
    sql.replace(at, 2, f);
    at += f.size();
  }
  return sql;
}

// The procids the statement returns with its kept values bound, of this
// program's server only: other programs leave instances in the same folder
// ids under their own server ids, and the statements that list processes
// by folder name no server.
std::string RunRows(CDConnection* c, const Generated& g) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::string sql = "select q.procid from (" + g.sql + ") q where q.svrid = 'QZSVR00001' order by q.procid";
  std::uint32_t rc = c->Execute(sql.c_str(), g.params.empty() ? nullptr : g.params.c_str(), &n, &rs);
  std::unique_ptr<CDRecordSet> hold(rs);
  if (rc != 0) return "error " + std::to_string(rc);
  std::string out;
  if (rs && rs->GetRecordCount() > 0) {
    for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
      out += rs->GetFields()->GetItem("procid")->GetValue();
      out += " ";
    }
  }
  return out;
}

TEST_F(FolderAuth, GeneratedStatementsCarryTheFolderCondition) {
  const std::string exists =
      "exists (select e.svrid from witem e where e.svrid = a.svrid and e.procid = a.procid and "
      "e.cmpltusr = 'QZM0000001' and ";
  const std::string s1v = std::string(S1) + "\v2";
  struct Case {
    const char* member;
    ULONG archive;
    ULONG id;
    std::string params;
    std::string sql;
    std::string kept;
    std::string rows;
  } cases[] = {
      {M1, 0, 1116, "R",
       "select a.svrid, a.procid, a.name from procs a where a.state = %s and a.instfldrid in (10,11,12,13) "
       "order by a.svrid, a.procid",
       "R", "1 2 3 "},
      {M2, 0, 1116, "R",
       "select a.svrid, a.procid, a.name from procs a where a.state = %s and a.instfldrid in (0) "
       "order by a.svrid, a.procid",
       "R", ""},
      {M1, 0, 1508, "R\v2",
       "select a.svrid, a.procid, a.name from procs a where a.state = %s and a.instfldrid in (10,11,12,13) "
       "and a.procid >= %s order by a.svrid, a.procid",
       "R\v2", "2 3 "},
      // The client-runnable work-item lists of a process and of an
      // activity: only processes in folders the member may see. Ann sees
      // her work item of p3; a member without any right sees none.
      {M1, 0, 50086, s1v.substr(0, s1v.size() - 1) + "3",
       Catalogue(50086, {"%s", "%s and a.instfldrid in (10,11,12,13)"}), s1v.substr(0, s1v.size() - 1) + "3", "3 "},
      {M2, 0, 50086, s1v.substr(0, s1v.size() - 1) + "3", Catalogue(50086, {"%s", "%s and a.instfldrid in (0)"}),
       s1v.substr(0, s1v.size() - 1) + "3", ""},
      {M2, 0, 50088, s1v.substr(0, s1v.size() - 1) + "3\v1",
       Catalogue(50088, {"%s", "%s", "%s and a.instfldrid in (0)"}), s1v.substr(0, s1v.size() - 1) + "3\v1", ""},
      {M1, 0, 1117, s1v.substr(0, s1v.size() - 1) + "3", Catalogue(1117, {"%s", "%s and a.instfldrid in (10,11,12,13)"}),
       s1v.substr(0, s1v.size() - 1) + "3", "3 "},
      {M2, 0, 1117, s1v.substr(0, s1v.size() - 1) + "3", Catalogue(1117, {"%s", "%s and a.instfldrid in (0)"}),
       s1v.substr(0, s1v.size() - 1) + "3", ""},
      // The member's own id is the only bound value.
      {M1, 0, 50084, "\v\vQZM0000002\vDummyStringForPrtcpID",
       Catalogue(50084, {"", "", "%s", "DummyStringForPrtcpID"}), M1, ""},
      {M1, 0, 1152, "I", Catalogue(1152, {"svrid = 'QZSVR00001' and fldrid in (10,11,12)"}), "I", ""},
      // Not one of the ids with conditions: the catalogue text as it stands.
      {M1, 0, 1136, "x", Catalogue(1136, {}), "x", ""},
  };
  for (const Case& c : cases) {
    Generated g = Generate(&conn_, c.member, c.archive, c.id, c.params);
    ASSERT_EQ(g.rc, 0u) << c.id;
    EXPECT_EQ(g.sql, c.sql) << c.id;
    EXPECT_EQ(g.params, c.kept) << c.id;
    if (c.id != 50084 && c.id != 1152 && c.id != 1136) {
      EXPECT_EQ(RunRows(&conn_, g), c.rows) << c.id << " " << g.sql;
    }
  }
  // The visible folder ids are this server's: folder 10 of the other
  // server, on which Ann holds every right there, is not listed with them.
  {
    Generated g = Generate(&conn_, M1, 0, 1152, "I");
    ASSERT_EQ(g.rc, 0u);
    EXPECT_EQ(qztest::One(conn_, "select string_agg(q.svrid || '/' || q.fldrid, ' ' order by q.svrid, q.fldrid) from (" +
                             g.sql + ") q"),
              "QZSVR00001/10 QZSVR00001/11 QZSVR00001/12");
  }

  // The process searches take their texts from the search builder: the
  // folder condition stands in front of the conditions.
  const std::string head = "select distinct a.* from (select p.*, p.instfldrname as foldername from procs p) a where ";
  const std::string tail = "a.svrid = 'QZSVR00001' and 2 <= a.procid order by a.svrid, a.procid";
  struct Search {
    const char* member;
    ULONG archive;
    ULONG id;
    std::string condition;
    std::string rows;
  } searches[] = {
      {M1, 0, 1143,
       "((a.instfldrid in (10,11,12)) or (" + exists + "e.state in ('C','S','P') and a.instfldrid in (13)))) and ",
       "2 3 4 "},
      {M2, 0, 1143, "1=0 and ", ""},
      {M1, 1, 1143, "1=0 and ", ""},
      {M1, 0, 1546, "a.instfldrid in (12) and ", "4 "},
  };
  for (const Search& c : searches) {
    Generated g{0, "", ""};
    g.rc = GenerateSQLFromFragments(&conn_, c.member, c.archive, c.id, {"", tail}, &g.sql);
    ASSERT_EQ(g.rc, 0u) << c.id;
    EXPECT_EQ(g.sql, head + c.condition + tail) << c.id;
    EXPECT_EQ(RunRows(&conn_, g), c.rows) << c.id << " " << g.sql;
  }
}

TEST_F(FolderAuth, ClientValuesCannotReshapeAGeneratedStatement) {
  const std::string s1v = std::string(S1) + "\v";
  struct Case {
    ULONG id;
    std::string params;
    std::uint32_t rc;
  } cases[] = {
      {1143, s1v + "1=1) or (1=1", QZ_INVALID_VALUE},
      {1143, s1v + "0 or 1=1 or", QZ_INVALID_VALUE},
      {1546, s1v + "true or", QZ_INVALID_VALUE},
      {1143, S1, QZ_INVALID_VALUE},  // the condition needs a last value of its own
      // The work-item lists take exactly their values: the folder condition
      // follows the last one.
      {50086, S1, QZ_INVALID_VALUE},
      {50086, s1v + "3\v4", QZ_INVALID_VALUE},
      {50088, s1v + "3", QZ_INVALID_VALUE},
      {99999, "", QZ_NOT_DEFINED_QUERY},
  };
  for (const Case& c : cases) {
    Generated g = Generate(&conn_, M2, 0, c.id, c.params);
    EXPECT_EQ(g.rc, c.rc) << c.params;
    EXPECT_EQ(g.params, c.params) << "the caller's values stay as they were on failure";
  }
  // A bound value cannot reach the text: the injection is just a state.
  Generated g = Generate(&conn_, M1, 0, 1116, "R' or '1'='1");
  ASSERT_EQ(g.rc, 0u);
  EXPECT_EQ(RunRows(&conn_, g), "");
  EXPECT_EQ(Generate(nullptr, M1, 0, 1116, "R").rc, QZ_INVALID_VALUE);
  EXPECT_EQ(Generate(&conn_, "", 0, 1116, "R").rc, QZ_INVALID_VALUE);
}

TEST(QuoteHelpers, EscapingTable) {
  struct {
    const char* in;
    const char* out;
  } quotes[] = {{"", ""}, {"O'Neil", "O''Neil"}, {"''", "''''"}, {"plain", "plain"}};
  for (const auto& c : quotes) {
    char buf[64];
    GetSingleQuoteEscaped(buf, c.in);
    EXPECT_STREQ(buf, c.out);
  }
  char buf[4];
  GetSingleQuoteEscaped(buf, nullptr);
  EXPECT_STREQ(buf, "");
  struct {
    const char* value;
    const char* cond;
  } likes[] = {{"%a_b%", " AND a.name like '%a!_b%' escape '!'"},
               {"abc", " AND a.name like 'abc'"},
               {"_x'y%", " AND a.name like '_x''y%'"},
               {"'a!b'", " AND a.name like '''a!!b''' escape '!'"}};
  for (const auto& c : likes) {
    char* a = nullptr;
    char* b = nullptr;
    ULONG al = 0, bl = 0;
    EXPECT_EQ(AddLikeConditionForGV("a.name", c.value, &a, &al, &b, &bl), 0u);
    EXPECT_STREQ(a, c.cond);
    EXPECT_STREQ(b, c.cond);
    VyFree(a);
    VyFree(b);
  }
}

}  // namespace

// A broken parent link (a department, group or folder that is its own
// ancestor) or a chain deeper than 64 fails every walk over it (the
// routines of the model, the list and data-check statements that walk the
// trees) with an error instead of looping or answering a cut list;
// repaired, the same walk answers again.
TEST_F(FolderAuth, BrokenParentLinksFailTheWalks) {
  ULONG n = 0;
  auto fails = [&](const std::string& sql) {
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc = conn_.Execute(sql.c_str(), &n, &raw);
    std::unique_ptr<CDRecordSet> rs(raw);
    return rc != 0 && qztest::ErrorText(conn_).find("parent") != std::string::npos;
  };
  // A walk: its name and whether it fails over a broken parent link. The
  // routines of the model and the list and data-check statements of the
  // catalogue that walk the trees.
  struct Walk {
    std::string name;
    std::function<bool()> fails;
  };
  auto sql = [&](const std::string& text) { return Walk{text, [&fails, text] { return fails(text); }}; };
  auto statement = [&](const QZQueryID& q, std::vector<std::string> values) {
    return Walk{q.pszName, [this, q, values] {
                  std::vector<const char*> v;
                  for (const std::string& x : values) v.push_back(x.c_str());
                  std::unique_ptr<CDRecordSet> rs;
                  return RunCatalogueQuery(&conn_, q, v, &rs) != 0 &&
                         qztest::ErrorText(conn_).find("parent") != std::string::npos;
                }};
  };
  const Walk prtcps = sql("select count(*) from qz_member_prtcps('QZM0000001', 'QZM0000001', 'QZM0000001')");
  const Walk grants = sql("select count(*) from qz_eff_fldrauth() where svrid = 'QZSVR00001'");
  const Walk manager = sql("call sp_get_mymanager('U', 'QZM0000001', null)");
  const Walk groupManager = sql("call sp_get_mymanager('G', 'QZG0000001', null)");
  const Walk hierarchyManager = sql("call sp_get_mymanager_ugh('QZG0000001', 'U', 'QZM0000001', null)");
  const Walk deptFamily = statement(qzq::QUERY_GET_DEPT_FAMILY, {"QZD0000002", "QZD0000002"});
  // The counts below a group ask for a group outside its tree, so the walk
  // goes the whole tree (one that meets the row it asks for may end there,
  // with the right answer).
  Exec("insert into member (memberid, name, parentdeptid, type) values ('QZG0000002', 'Others', null, 'G')");
  Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZG0000002', 'QZM0000002', 'U')");
  const Walk memberInHierarchy = statement(qzq::QUERY_COUNT_MEMBER_IN_HIERARCHY, {"QZG0000001", "QZM0000002"});
  const Walk groupInHierarchy = statement(qzq::QUERY_COUNT_GROUP_IN_HIERARCHY, {"QZG0000001", "Others"});
  EXPECT_FALSE(prtcps.fails());
  EXPECT_FALSE(grants.fails());
  // Chains deeper than the walks go, not linked to the fixture until a
  // case links them: 70 departments, 70 inheriting folders.
  Exec("delete from member where memberid like 'QZX%'");
  Exec("insert into member (memberid, name, type, parentdeptid) select 'QZX' || lpad(i::text, 7, '0'), 'Deep ' || i, "
       "'D', case when i < 70 then 'QZX' || lpad((i + 1)::text, 7, '0') end from generate_series(1, 70) i");
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) select 'QZSVR00001', "
       "1000 + i, 'I', case when i = 1 then 'N' else 'Y' end, case when i = 1 then 10 else 999 + i end, 'Deep ' || i, "
       "0 from generate_series(1, 70) i");
  struct Case {
    const char* name;
    const char* breakIt;
    const char* repair;
    std::vector<Walk> walks;
  } const cases[] = {
      {"department loop", "update member set parentdeptid = 'QZD0000002' where memberid = 'QZD0000001'",
       "update member set parentdeptid = null where memberid = 'QZD0000001'", {prtcps, manager, deptFamily}},
      {"group loop", "update member set parentdeptid = 'QZG0000001' where memberid = 'QZG0000001'",
       "update member set parentdeptid = null where memberid = 'QZG0000001'",
       {prtcps, groupManager, hierarchyManager, memberInHierarchy, groupInHierarchy}},
      {"department chain deeper than 64", "update member set parentdeptid = 'QZX0000001' where memberid = 'QZD0000001'",
       "update member set parentdeptid = null where memberid = 'QZD0000001'", {prtcps, manager, deptFamily}},
      {"folder chain deeper than 64",
       "update fldrlist set inherittype = 'Y' where svrid = 'QZSVR00001' and fldrid = 1001",
       "update fldrlist set inherittype = 'N' where svrid = 'QZSVR00001' and fldrid = 1001", {grants}},
      {"folder loop", "update fldrlist set parentfldrid = 12, inherittype = 'Y' where svrid = 'QZSVR00001' and fldrid = 10",
       "update fldrlist set parentfldrid = 0, inherittype = 'N' where svrid = 'QZSVR00001' and fldrid = 10", {grants}},
  };
  for (const Case& c : cases) {
    Exec(c.breakIt);
    for (const Walk& w : c.walks) EXPECT_TRUE(w.fails()) << c.name << ": " << w.name;
    Exec(c.repair);
    for (const Walk& w : c.walks) EXPECT_FALSE(w.fails()) << c.name << ": " << w.name;
  }
  Exec("delete from member where memberid like 'QZX%' or memberid = 'QZG0000002'");
  Exec("delete from usrgrpprtcp where usrgrpid = 'QZG0000002'");
}

// Deleting a member is refused, with nothing changed, while a folder grant
// or manager row, a group, a member below it, a check-out of the
// organisation or an open work item names it; a member named by nothing
// goes with the rows that are its alone.
TEST_F(FolderAuth, DeleteMemberIsRefusedWhileAnythingNamesIt) {
  auto del = [&](const char* id, const char* type) {
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc =
        conn_.Execute(("call sp_delete_member('" + std::string(id) + "', '" + type + "')").c_str(), &n, &raw);
    std::unique_ptr<CDRecordSet> rs(raw);
    return rc;
  };
  auto exists = [&](const char* id) {
    return qztest::One(conn_, "select count(*) from member where memberid = '" + std::string(id) + "'") == "1";
  };
  Exec("delete from checkout where svrid = 'QZSVR00001' and nodeid like 'QZ%'");
  Exec("insert into member (memberid, name, type) values ('QZM0000003', 'Cy', 'U'), ('QZM0000004', 'Di', 'U'), "
       "('QZM0000005', 'Ed', 'U')");
  Exec("insert into checkout (svrid, type, nodeid, memberid) values ('QZSVR00001', 'O', 'QZD0000001', 'QZM0000003')");
  Exec("insert into witem (svrid, procid, witemseq, prtcp, prtcptype, state) values "
       "('QZSVR00001', 1, 99, 'QZM0000004', 'U', 'I')");
  struct Case {
    const char* id;
    const char* type;
    bool refused;
  } const cases[] = {
      {"QZM0000001", "U", true},   // folder grants, a group, a manager row
      {"QZD0000001", "D", true},   // a department below it, a folder grant
      {"QZD0000002", "D", true},   // Ann's department
      {"QZG0000001", "G", true},   // folder grants
      {"QZM0000003", "U", true},   // a check-out of the organisation
      {"QZM0000004", "U", true},   // an open work item
      {"QZM0000005", "U", false},  // named by nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(del(c.id, c.type) != 0, c.refused) << c.id;
    EXPECT_EQ(exists(c.id), c.refused) << c.id;
  }
  Exec("delete from checkout where svrid = 'QZSVR00001' and nodeid = 'QZD0000001'");
  Exec("delete from witem where svrid = 'QZSVR00001' and procid = 1 and witemseq = 99");
  EXPECT_EQ(del("QZM0000003", "U"), 0u);
  EXPECT_EQ(del("QZM0000004", "U"), 0u);
  EXPECT_FALSE(exists("QZM0000003"));
}

// Each thing that may name a member alone refuses its deletion, with the
// message naming what holds it and the member kept; what no longer holds
// it (a completed instance or work item) does not.
TEST_F(FolderAuth, DeleteMemberNamesWhatStillHoldsIt) {
  const char* fay = "QZM0000006";
  for (const char* t : {"procdef", "procs", "prtcpdef"})
    Exec(std::string("delete from ") + t + " where svrid = 'QZSVR00001' and " +
         (std::string(t) == "procs" ? "procid" : "procdefid") + " = 9601");
  Exec("delete from checkout where memberid = 'QZM0000006'");
  struct Case {
    const char* type;  // Fay's member type
    const char* hold;  // the row that names her
    const char* what;  // named in the refusal; "" when she goes
    const char* undo;
  } const cases[] = {
      {"U", "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 30, 'QZM0000006', "
            "'U', 258)",
       "a folder grant", "delete from fldrmemberlist where memberid = 'QZM0000006'"},
      {"U", "insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values ('QZSVR00001', 20, "
            "'QZM0000006', 'U', 112)",
       "a folder manager row", "delete from fldrmanagerlist where managerid = 'QZM0000006'"},
      {"U", "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZG0000001', 'QZM0000006', 'U')",
       "a group it takes part in", "delete from usrgrpprtcp where prtcp = 'QZM0000006'"},
      {"U", "insert into checkout (svrid, type, nodeid, memberid) values ('QZSVR00001', 'O', 'QZD0000009', "
            "'QZM0000006')",
       "a check-out of the organisation", "delete from checkout where memberid = 'QZM0000006'"},
      {"U", "update member set isabsent = 'T', abssurrogater = 'QZM0000006' where memberid = 'QZM0000002'",
       "an absent user it substitutes",
       "update member set isabsent = 'F', abssurrogater = null where memberid = 'QZM0000002'"},
      {"U", "insert into procdef (svrid, procdefid, name, checkoutusr) values ('QZSVR00001', 9601, 'd', 'QZM0000006')",
       "a process definition it has checked out", "delete from procdef where svrid = 'QZSVR00001' and procdefid = 9601"},
      {"U", "insert into procs (svrid, procid, name, state, checkoutusr) values ('QZSVR00001', 9601, 'p', 'R', "
            "'QZM0000006')",
       "a running instance it has checked out", "delete from procs where svrid = 'QZSVR00001' and procid = 9601"},
      {"U", "insert into procs (svrid, procid, name, state, checkoutusr) values ('QZSVR00001', 9601, 'p', 'C', "
            "'QZM0000006')",
       "", "delete from procs where svrid = 'QZSVR00001' and procid = 9601"},
      {"U", "insert into prtcpdef (svrid, procdefid, actdefseq, prtcpdefseq, type, prtcp) values ('QZSVR00001', 9601, "
            "2, 1, 'U', 'QZM0000006')",
       "a participant definition", "delete from prtcpdef where svrid = 'QZSVR00001' and procdefid = 9601"},
      {"H", "insert into prtcpdef (svrid, procdefid, actdefseq, prtcpdefseq, type, prtcp, usrgrphid) values "
            "('QZSVR00001', 9601, 2, 1, 'L', '$$User', 'QZM0000006')",
       "a participant definition naming it as hierarchy",
       "delete from prtcpdef where svrid = 'QZSVR00001' and procdefid = 9601"},
      {"U", "insert into witem (svrid, procid, witemseq, prtcp, prtcptype, state) values ('QZSVR00001', 1, 98, "
            "'QZM0000006', 'U', 'I')",
       "an open work item", "delete from witem where svrid = 'QZSVR00001' and procid = 1 and witemseq = 98"},
      {"U", "insert into witem (svrid, procid, witemseq, prtcp, prtcptype, state) values ('QZSVR00001', 1, 98, "
            "'QZM0000006', 'U', 'C')",
       "", "delete from witem where svrid = 'QZSVR00001' and procid = 1 and witemseq = 98"},
      {"D", "insert into member (memberid, name, type, deptid) values ('QZM0000007', 'Gil', 'U', 'QZM0000006')",
       "a member below it", "delete from member where memberid = 'QZM0000007'"},
      {"H", "insert into member (memberid, name, type, parentdeptid) values ('QZM0000007', 'Team', 'G', 'QZM0000006')",
       "a member below it", "delete from member where memberid = 'QZM0000007'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    Exec("insert into member (memberid, name, type) values ('" + std::string(fay) + "', 'Fay', '" + c.type + "')");
    Exec(c.hold);
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc =
        conn_.Execute(("call sp_delete_member('" + std::string(fay) + "', '" + c.type + "')").c_str(), &n, &raw);
    std::unique_ptr<CDRecordSet> rs(raw);
    const bool refused = c.what[0] != '\0';
    EXPECT_EQ(rc != 0, refused);
    if (refused) {
      const std::string text = qztest::ErrorText(conn_);
      EXPECT_NE(text.find(std::string("still named by ") + c.what), std::string::npos) << text;
    }
    EXPECT_EQ(qztest::One(conn_, "select count(*) from member where memberid = '" + std::string(fay) + "'"),
              refused ? "1" : "0");
    Exec(c.undo);
    Exec("delete from member where memberid = '" + std::string(fay) + "'");
  }
}

// An authority group (a member of type 'A') passes its folder grants to the
// members taking part in it, and only to them.
TEST_F(FolderAuth, AuthorityGroupGrantsReachItsParticipants) {
  Exec("insert into member (memberid, name, type) values ('QZG0000009', 'Readers', 'A')");
  Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZG0000009', 'QZM0000002', 'U')");
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 30, 'QZG0000009', "
       "'A', 258)");
  ULONG bits = 99;
  EXPECT_EQ(GetUserAuth(&conn_, S1, M2, 30, &bits), 0u);
  EXPECT_EQ(bits, 0x102u);
  EXPECT_EQ(GetUserAuth(&conn_, S1, M1, 30, &bits), 0u);
  EXPECT_EQ(bits, 0u);
}
