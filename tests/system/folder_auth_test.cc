// Folder authority computed from real folder, grant and member rows in
// PostgreSQL through the adapter: inheritance down the tree, grants to the
// member, its departments and its groups, the refusal codes and log line,
// the per-member cache file and its rebuild after a folder change, and the
// authorised folder lists built from it.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/file_store.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"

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
    std::string dat = AdapterEnv::ProgramDir() + "/dat/qzquery.dat";
    if (!std::filesystem::exists(dat)) std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", dat);
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    const char* setup[] = {
        "delete from fldrauth", "delete from fldrmngr", "delete from fldr", "delete from member",
        "delete from dept", "delete from usrgrp", "delete from usrgrpmbr",
        "insert into dept values ('QZD0000001', 'Head office', null), ('QZD0000002', 'Sales', 'QZD0000001')",
        "insert into member values ('QZM0000001', 'Ann', 'U', 'QZD0000002'), ('QZM0000002', 'Bob', 'U', null)",
        "insert into usrgrp values ('QZG0000001', 'Reviewers', null)",
        "insert into usrgrpmbr values ('QZG0000001', 'QZM0000001')",
        // 10 (no inheritance) > 11 > 12 inherit; 13 below 10 does not.
        "insert into fldr (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
        "('QZSVR00001', 10, 'I', 'N', 0, 'Root', 0), ('QZSVR00001', 11, 'I', 'Y', 10, 'Child', 7), "
        "('QZSVR00001', 12, 'I', 'Y', 11, 'Grandchild', 0), ('QZSVR00001', 13, 'I', 'N', 10, 'Closed', 0), "
        "('QZSVR00001', 20, 'S', 'N', 0, 'Archive', 0), ('QZSVR00001', 30, 'V', 'N', 0, 'Globals', 0), "
        "('QZSVR00002', 10, 'I', 'N', 0, 'Other server', 0)",
        // The parent department of Ann's department sees 10 and, inherited, 11 and 12.
        "insert into fldrauth values ('QZSVR00001', 10, 'QZD0000001', 'D', 258)",
        // Ann herself: limited view and item view on 11 (inherited by 12).
        "insert into fldrauth values ('QZSVR00001', 11, 'QZM0000001', 'U', 524544)",
        // Ann's group may modify items of 12.
        "insert into fldrauth values ('QZSVR00001', 12, 'QZG0000001', 'G', 2048)",
        // Limited view only on 13, through Ann and her group.
        "insert into fldrauth values ('QZSVR00001', 13, 'QZM0000001', 'U', 524288), "
        "('QZSVR00001', 13, 'QZG0000001', 'G', 524288)",
        // Full access on folder 10 of the other server.
        "insert into fldrauth values ('QZSVR00002', 10, 'QZM0000001', 'U', 2146959359)",
        // Managers: all three sub-folder rights on 20, two of them on 30.
        "insert into fldrmngr values ('QZSVR00001', 20, 'QZM0000001', 'U', 112), "
        "('QZSVR00001', 30, 'QZD0000002', 'D', 48)",
    };
    for (const char* sql : setup) Exec(sql);
    SetUserAuthVersion(S1, M1);
    SetUserAuthVersion(S1, M2);
  }
  void Exec(const std::string& sql) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    ASSERT_EQ(conn_.Execute(sql.c_str(), &n, &rs), 0u) << sql << " " << (conn_.GetErrorMsg() ? conn_.GetErrorMsg() : "");
    delete rs;
  }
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
};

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
  Exec("update fldrauth set auth = 2146959351 where svrid = 'QZSVR00002'");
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
  Exec("update fldrauth set auth = 4096 where fldrid = 12");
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

TEST_F(FolderAuth, AuthorisedFolderLists) {
  EXPECT_EQ(List(GetAuthFolderListWithView, 'I'), "10,11,12,10");
  EXPECT_EQ(List(GetAuthFolderListWithViewAndLimitedView, 'I'), "10,11,12,13,10");
  EXPECT_EQ(List(GetAuthFolderListWithModify, 'I'), "12,10");
  EXPECT_EQ(List(GetAuthFolderListWithView, 'S'), "0");
  EXPECT_EQ(List(GetAuthFolderListWithView, 'X'), "0");
  const std::uint32_t ids[] = {13, 12, 12};
  EXPECT_EQ(List(GetAuthFolderListWithViewAndLimitedView, 'I', 3, ids), "13,12,12");
  char* full = nullptr;
  char* limited = nullptr;
  EXPECT_EQ(GetAuthTwoFolderListWithViewAndLimitedView(&conn_, S1, M1, 'I', 0, nullptr, &full, &limited), 0u);
  EXPECT_STREQ(full, "10,11,12,10");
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
  ASSERT_EQ(n, 7u);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetRecordCount(), 0u);
  delete empty;
  EXPECT_STREQ(folders[1].szServerID, S1);
  EXPECT_EQ(folders[1].ulFolderID, 11u);
  EXPECT_EQ(folders[1].ulParentFolderID, 10u);
  EXPECT_EQ(folders[1].bInheritType, 'Y');
  EXPECT_EQ(folders[1].ulProjectID, 7u);
  EXPECT_EQ(folders[1].ulAuth, 0xFFFFFFFFu);
  // Merging keys on the server id as well as the folder id.
  VY_FOLDERAUTH a[1] = {};
  std::snprintf(a[0].SvrID, sizeof a[0].SvrID, "%s", S2);
  a[0].ulFolderID = 10;
  a[0].ulAuth = 5;
  MergeAuthByFolder(folders, n, a, 1);
  EXPECT_EQ(folders[0].ulAuth, 0u);
  EXPECT_EQ(folders[6].ulAuth, 5u);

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

}  // namespace
