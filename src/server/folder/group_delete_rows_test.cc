// The group file of the group delete command as the client sends it: an
// XML record set whose rows carry "D" marks. Opened as the command opens
// it, its deleted rows are there with their member ids.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/group_rows.h"
#include "server/folder/qzsfolder.h"
#include "support/qztest.h"

namespace {

using namespace qzfolder;

class GroupDeleteRows : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANE", dir_.path().c_str(), 1);
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::SourceDir() + "/db/properties.dat"));
  }
  qztest::TempDir dir_;
};

TEST_F(GroupDeleteRows, DeletedXMLRowsAreSeenWithTheirIDs) {
  const std::string file = dir_.file("groups.xml");
  qztest::WriteFile(file,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QZRECORDSET NAME=\"QZUserGroups\" RECORD=\"UserGroup\">"
                    "<QZRECBODY><UserGroup DIRTY=\"D\"><MemberID DIRTY=\"T\">0000000042</MemberID></UserGroup>"
                    "<UserGroup DIRTY=\"D\"><MemberID>0000000043</MemberID></UserGroup>"
                    "</QZRECBODY></QZRECORDSET>");
  RowSet set;
  ASSERT_EQ(set.Open(file.c_str()), 0u);
  std::string seen;
  EXPECT_EQ(grp::ForRows(set.get(), [&](QgEditModeEnum st) -> std::uint32_t {
              seen += std::to_string(static_cast<int>(st)) + ":" + Col(*set.rs, "memberid") + " ";
              return 0;
            }),
            0u);
  EXPECT_EQ(set.count, 2u);
  EXPECT_TRUE(set.Rows());
  EXPECT_EQ(seen, "4:0000000042 4:0000000043 ");
}

}  // namespace
