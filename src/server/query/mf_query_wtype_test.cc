// The definition-and-activity conditions of the work-item lists: groups of
// a definition id with or without activity sequences; texts that are not
// of that form are refused.
#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"

namespace {

TEST(DefinitionAndActivity, GroupsAndRefusals) {
  struct Case {
    bool oring;
    const char* text;
    std::uint32_t rc;
    std::string out;
  } cases[] = {
      {false, "{101,1,2},{102}", 0, " AND ((a.orgprocdefid = 101 and b.actseq in (1,2)) OR (a.orgprocdefid = 102))"},
      {true, " { 7 , 3 } { 8 } ", 0, " OR ((a.orgprocdefid = 7 and b.actseq in ( 3 )) OR (a.orgprocdefid = 8))"},
      {false, "", 0, " AND ()"},
      {false, "{1", std::uint32_t{QZ_ERROR_INVALID_FILTERXML}, ""},
      {false, "{a}", std::uint32_t{QZ_ERROR_INVALID_FILTERXML}, ""},
      {false, "{1,2) or (1=1}", std::uint32_t{QZ_ERROR_INVALID_FILTERXML}, ""},
      {false, "{1}x", std::uint32_t{QZ_ERROR_INVALID_FILTERXML}, ""},
      {false, "1", std::uint32_t{QZ_ERROR_INVALID_FILTERXML}, ""},
      {false, "   ", std::uint32_t{QZ_ERROR_INVALID_FILTERXML}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* text = nullptr;
    ULONG len = 0;
    EXPECT_EQ(CMFQuery::MakeDefinitionAndActivityQuery(c.oring, c.text, &text, &len), c.rc);
    EXPECT_EQ(text ? std::string(text) : std::string(), c.out);
    VyFree(text);
  }
}

}  // namespace
