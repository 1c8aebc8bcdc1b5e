#include "server/engine/workitem/witem_util.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"

namespace {

using qzeng::witem::CommentDescription;

// The descriptions of comment events: a change shows both texts cut at 117
// characters, an addition or deletion its text cut at 240; "..." only when
// something was cut; an empty text of a change reads "NULL".
TEST(WitemUtil, CommentDescriptions) {
  const std::string t117(117, 'a'), t118(118, 'b'), t240(240, 'c'), t241(241, 'd');
  struct Case {
    char kind;
    std::string before, after, expected;
  } cases[] = {
      {'M', "old", "new", "[old] >> [new]"},
      {'M', t117, t118, "[" + t117 + "] >> [" + std::string(117, 'b') + "...]"},
      {'M', "", "x", "[NULL] >> [x]"},
      {'M', "x", "", "[x] >> [NULL]"},
      {'I', "", t240, "[" + t240 + "]"},
      {'I', "", t241, "[" + std::string(240, 'd') + "...]"},
      {'X', "ignored", "gone", "[gone]"},
      {'I', "", "", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + c.before.substr(0, 5) + "/" + c.after.substr(0, 5));
    EXPECT_EQ(CommentDescription(c.kind, c.before, c.after), c.expected);
  }
}

// State letters to the guard's codes.
TEST(WitemUtil, StateRefusals) {
  const std::string open = "IRPVY?xE";
  for (char c : open) EXPECT_EQ(qzeng::witem::WitemStateRefusal(c), 0u) << c;
  for (char c : std::string("CWLJ")) EXPECT_EQ(qzeng::witem::WitemStateRefusal(c), 4031u) << c;
  for (char c : std::string("*+-123456789")) EXPECT_EQ(qzeng::witem::WitemStateRefusal(c), 4032u) << c;
  EXPECT_EQ(qzeng::witem::WitemStateRefusal('A'), 4044u);
  EXPECT_EQ(qzeng::witem::WitemStateRefusal('T'), 4045u);
  EXPECT_EQ(qzeng::witem::WitemStateRefusal('S'), 4046u);
  EXPECT_EQ(qzeng::witem::WitemStateRefusal('D'), 4047u);
  EXPECT_EQ(qzeng::witem::WitemStateRefusal('0'), 0u);
}

// The deadline types that time an item at its creation.
TEST(WitemUtil, DeadlineTypesAtCreation) {
  for (char c : std::string("ACDHMQRTWY")) EXPECT_TRUE(qzeng::witem::IsDeadlineTypeAtCreation(c)) << c;
  for (char c : std::string("UVNBX")) EXPECT_FALSE(qzeng::witem::IsDeadlineTypeAtCreation(c)) << c;
  EXPECT_FALSE(qzeng::witem::IsDeadlineTypeAtCreation('\0'));
}

}  // namespace
