// The name and value lists an outside system reports with a completion:
// split at the character 11 into as many entries as announced, the last
// piece repeated for missing ones, each cut to its field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engineservice/eng_handlers.h"

namespace {

using qzengsvc::SplitReportList;
using V = std::vector<std::string>;

TEST(ReportList, SplitRepeatAndCut) {
  struct Case {
    const char* what;
    std::string text;
    std::uint32_t count;
    std::size_t width;
    V want;
  } const cases[] = {
      {"as many pieces as entries", "a\vb\vc", 3, 100, {"a", "b", "c"}},
      {"fewer pieces: the last repeats", "a\vb", 3, 100, {"a", "b", "b"}},
      {"more pieces: the rest unused", "a\vb\vc", 2, 100, {"a", "b"}},
      {"an empty text: empty entries", "", 2, 100, {"", ""}},
      {"an empty piece stays empty", "a\v\vc", 3, 100, {"a", "", "c"}},
      {"a piece longer than its field is cut", std::string(120, 'n') + "\vb", 2, 100, {std::string(100, 'n'), "b"}},
      {"a long last value is kept whole", "x\v" + std::string(300, 'v'), 2, 5999, {"x", std::string(300, 'v')}},
      {"no entries", "a", 0, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitReportList(c.text, c.count, c.width), c.want);
  }
}

}  // namespace
