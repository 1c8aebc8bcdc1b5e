// The edit marks of an XML record-set file as the services that apply a
// client's changes read it: opened with every row visible (navigation mode
// 0), the reader keeps that mode, so rows the file marks deleted are seen
// with their status beside the others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/support/server_files.h"
#include "support/qztest.h"

namespace {

const char kMarksCatalogue[] =
    "[member]\n"
    "Table:members\n"
    "Record:mem\n"
    "userid:UserID:S:10\n"
    "name:Name:T:40\n";

const char kMarkedRows[] =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<QZRECORDSET NAME=\"member\" RECORD=\"mem\" RECORDCOUNT=\"4\">\n<QZRECBODY>\n"
    "<mem><UserID>u1</UserID><Name>n1</Name></mem>\n"
    "<mem DIRTY=\"D\"><UserID>u2</UserID></mem>\n"
    "<mem DIRTY=\"M\"><UserID>u3</UserID><Name DIRTY=\"T\">n3</Name></mem>\n"
    "<mem DIRTY=\"D\"><UserID>u4</UserID></mem>\n"
    "</QZRECBODY>\n</QZRECORDSET>\n";

TEST(XMLRecordSetMarks, EveryRowVisibleModeKeptThroughTheRead) {
  qztest::TempDir dir;
  setenv("CORVANE", dir.path().c_str(), 1);
  mkdir(dir.file("dat").c_str(), 0700);
  qztest::WriteFile(dir.file("dat/properties.dat"), kMarksCatalogue);
  SetEncodingType("UTF-8");
  const std::string file = dir.file("marked.xml");
  qztest::WriteFile(file, kMarkedRows);

  struct Case {
    int mode;
    std::string seen;  // user id and status letter of each row visited
  } cases[] = {
      {0, "u1N u2D u3M u4D "},
      {1, "u1N u3M "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CDRecordSet rs;
    rs.SetNavigateMode(c.mode);
    ASSERT_EQ(rs.Open(file.c_str()), 0u);
    EXPECT_EQ(rs.GetNavigateMode(), c.mode);
    std::string seen;
    for (std::uint32_t m = rs.MoveFirst(); m == 0 && !rs.GetEOF(); m = rs.MoveNext()) {
      const QgEditModeEnum st = rs.GetCurrentStatus();
      seen += std::string(rs.GetFields()->GetItem("userid")->GetValue()) +
              (st == qgEditDelete ? "D" : st == qgEditUpdate ? "M" : st == qgEditAdd ? "A" : "N") + " ";
    }
    EXPECT_EQ(seen, c.seen);
  }
}

}  // namespace
