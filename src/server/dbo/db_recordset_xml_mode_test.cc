// Reading an XML record-set file keeps the reader's navigate mode: a
// reader that sees deleted and skipped rows counts and visits them, as it
// does for a file of the raw form; the default reader skips them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/db_connection.h"
#include "support/qztest.h"

namespace {

TEST(XMLRecordSetNavigateMode, DeletedRowsCountForAReaderThatSeesThem) {
  qztest::TempDir dir;
  setenv("CORVANE", dir.path().c_str(), 1);
  mkdir(dir.file("dat").c_str(), 0700);
  qztest::WriteFile(dir.file("dat/properties.dat"),
                    "[member]\nTable:members\nRecord:mem\nuserid:UserID:S:10\nname:Name:T:40\n");
  SetEncodingType("UTF-8");
  const std::string file = dir.file("rows.xml");
  qztest::WriteFile(file,
                    "<?xml version='1.0' encoding='utf-8'?>\n"
                    "<QZRECORDSET NAME=\"member\" RECORD=\"mem\" RECORDCOUNT=\"3\">\n<QZRECBODY>\n"
                    "<mem DIRTY=\"D\"><UserID>u1</UserID></mem>\n"
                    "<mem DIRTY=\"A\"><UserID DIRTY=\"T\">u2</UserID></mem>\n"
                    "<mem DIRTY=\"D\"><UserID>u3</UserID></mem>\n"
                    "</QZRECBODY>\n</QZRECORDSET>\n");
  struct Case {
    int mode;
    std::uint32_t count;
    std::string visited;
  } cases[] = {{0, 3, "u1 u2 u3 "}, {1, 1, "u2 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CDRecordSet rs;
    rs.SetNavigateMode(c.mode);
    ASSERT_EQ(xReadRS(file.c_str(), &rs), 0u);
    EXPECT_EQ(rs.GetNavigateMode(), c.mode);
    EXPECT_EQ(rs.GetRecordCount(), c.count);
    std::string visited;
    for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext())
      visited += std::string(rs.GetFields()->GetItem("userid")->GetValue()) + " ";
    EXPECT_EQ(visited, c.visited);
  }
}

}  // namespace
