// Folder members (55270) and job titles (55260, 55261) on a real qzserd,
// adapter and PostgreSQL (included by folder_admin_test.cc, whose fixture
// these extend): what each save leaves of the users cache file and of the
// folder version marker, and name uniqueness within a file and against the
// stored titles.
#pragma once

#include "common/runtime/file_type.h"
#include "server/support/file_store.h"

namespace {

class FolderMembersTest : public FolderAdminTest {
 protected:
  static std::string Path(int type) {
    char path[1024] = "";
    GetFileNameByType(type, nullptr, 0, 0, path);
    return path;
  }
};

// 55260 as a table: which saves remove the users cache file (a rename only)
// and which are refused for a name used twice; 55270 removes the folder
// version marker when it saved rows and leaves it when refused.
TEST_F(FolderMembersTest, CachesFollowRenamesAndMemberSaves) {
  const Names& n = N();
  const std::string held = Id10(Base() + 80), other = Id10(Base() + 81);
  Exec("insert into jobtitle (jobtitleid, name) values (" + Q(held) + ", " + Q(Tag("held")) + "), (" + Q(other) + ", " +
       Q(Tag("other")) + ")");
  const std::string users = Path(eUsers_File);
  fs::create_directories(fs::path(users).parent_path());
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> rows;
    std::uint32_t ack;
    bool usersKept;
    std::string held;  // the stored name of the held title afterwards
  } cases[] = {
      {"added titles only", {{"jobtitleid", "T1", "name", Tag("new1")}}, 0, true, Tag("held")},
      {"renamed to its own name", {{"=", "jobtitleid", held, "=", "name", Tag("held")}}, 0, true, Tag("held")},
      {"renamed to another stored title's name", {{"=", "jobtitleid", held, "=", "name", Tag("other")}},
       QZ_DUPLICATED_JOBTITLE_NAME, true, Tag("held")},
      {"an added title with a stored title's name", {{"jobtitleid", "T2", "name", Tag("other")}},
       QZ_DUPLICATED_JOBTITLE_NAME, true, Tag("held")},
      {"a rename and an added title of the new name in one file",
       {{"=", "jobtitleid", held, "=", "name", Tag("twice")}, {"jobtitleid", "T3", "name", Tag("twice")}},
       QZ_DUPLICATED_JOBTITLE_NAME, true, Tag("held")},
      {"renamed", {{"=", "jobtitleid", held, "=", "name", Tag("renamed")}}, 0, false, Tag("renamed")},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(users, "cached users");
    const std::string reply = Raw(55260, Ann(), {U(1)}, "", {{true, RowsFile("jobtitle", c.rows)}});
    EXPECT_EQ(reply.substr(0, 8), U32(c.ack)) << c.what;
    EXPECT_EQ(fs::exists(users), c.usersKept) << c.what;
    EXPECT_EQ(One("select name from jobtitle where jobtitleid = " + Q(held)), c.held) << c.what;
  }
  // Nothing of a refused file stays.
  EXPECT_EQ(One("select count(*) from jobtitle where name in (" + Q(Tag("twice")) + ")"), "0");
  fs::remove(users);

  // The folder version marker: a refused or empty save keeps it, a saved
  // row removes it (the next reader makes a new one).
  const std::string marker = Path(eFolVer_File);
  const std::string row = RowsFile("fldrmemberlist", {{"svrid", n.svr, "fldrid", "114", "memberid", n.bob, "type", "U",
                                                       "auth", "1"}});
  GetFolderVersion();
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(Raw(55270, Bob(), {U(1)}, "", {{true, row}}), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(Raw(55270, Ann(), {U(1)}, "", {{true, RowsFile("fldrmemberlist", {})}}), Early(0));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(Raw(55270, Ann(), {U(1)}, "", {{true, row}}), Early(0));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(One("select auth from fldrmemberlist where svrid = " + Q(n.svr) + " and fldrid = 114 and memberid = " + Q(n.bob)),
            "1");
  // 55261 with a session not logged in.
  EXPECT_EQ(Raw(55261, Stranger(), {T(held)}), Early(QZ_NO_SUCH_SESSION));
}

}  // namespace
