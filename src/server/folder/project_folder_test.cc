// The role ids of projects: "prja" and six digits of the number; a number
// that does not fit is refused rather than cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/folder/project_folder.h"
#include "server/folder/qzsfolder.h"

namespace {

using namespace qzfolder;

TEST(ProjectRoles, RoleIdsHoldSixDigitsAndAreNeverCut) {
  struct Case {
    ULONG number;
    std::uint32_t rc;
    const char* id;
  } const cases[] = {
      {0, 0, "prja000000"},       {7, 0, "prja000007"},         {123456, 0, "prja123456"},
      {999999, 0, "prja999999"},  {1000000, QZ_INVALID_VALUE, ""}, {4294967295UL, QZ_INVALID_VALUE, ""},
  };
  for (const Case& c : cases) {
    char id[kIdWidth];
    std::memset(id, 'x', sizeof id);
    EXPECT_EQ(GetProjectRoleIDFromNumber(c.number, id), c.rc) << c.number;
    EXPECT_STREQ(id, c.id) << c.number;
  }
}

}  // namespace
