// The application templates' routines without a database: which server
// ids a stored file's path may be made from, which templates the form
// server keeps, and the removal of listed stored files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzrecords.h"
#include "server/project/app_template.h"

namespace {

using namespace qzfolder;

TEST(AppTemplateRoutines, PlainServerIdsAndFormServerTemplates) {
  struct IdCase {
    const char* id;
    bool plain;
  };
  for (const IdCase& c : std::vector<IdCase>{{"QZSVR00001", true},
                                             {"0000004414", true},
                                             {"QZSVR0001", false},
                                             {"QZSVR000011", false},
                                             {"../../etc1", false},
                                             {"QZSVR/0001", false},
                                             {"QZSVR 0001", false},
                                             {"", false}}) {
    EXPECT_EQ(IsPlainServerID(c.id), c.plain) << c.id;
  }
  EXPECT_FALSE(IsPlainServerID(nullptr));
  struct FormCase {
    const char* type;
    const char* invoked;
    bool form;
  };
  for (const FormCase& c : std::vector<FormCase>{{"W", "", true},
                                                 {"W", "invoke", true},
                                                 {"W", "old", false},
                                                 {"W", "OLD", false},
                                                 {"W", "Old", false},
                                                 {"W", "older", true},
                                                 {"X", "", false},
                                                 {"F", "", false}}) {
    EXPECT_EQ(IsFormServerApp(c.type, c.invoked), c.form) << c.type << " " << c.invoked;
  }
}

TEST(AppTemplateRoutines, DeleteAppFilesPassesOverWhatIsNotThere) {
  // Ids that are not plain name no path; an empty list is nothing.
  VY_MIXED_ID list[2] = {};
  std::memcpy(list[0].szID, "../../etc1", 10);
  list[0].ulID = 1;
  std::memcpy(list[1].szID, "QZNOFILE01", 10);
  list[1].ulID = 2;
  EXPECT_EQ(DeleteAppFiles(2, list), 0u);
  EXPECT_EQ(DeleteAppFiles(0, nullptr), 0u);
}

}  // namespace
