#include "server/dbo/bind_marker.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Where the first marker stands from an offset, and which form it has.
TEST(BindMarker, FormsEndsAndLiterals) {
  struct Case {
    const char* sql;
    BindLiterals literals;
    std::size_t from;
    std::size_t at;  // kNone: no marker
    std::size_t len;
    bool quoted;
  } cases[] = {
      {"k = %s", BindLiterals::kSkipped, 0, 4, 2, false},
      {"f(%s)", BindLiterals::kSkipped, 0, 2, 2, false},
      {"values (%s,1)", BindLiterals::kSkipped, 0, 8, 2, false},
      {"k = %s order by k", BindLiterals::kSkipped, 0, 4, 2, false},
      {"k = %s\tx", BindLiterals::kSearched, 0, 4, 2, false},
      {"k = %s\r\n", BindLiterals::kSearched, 0, 4, 2, false},
      {"k = %s\n", BindLiterals::kSearched, 0, 4, 2, false},
      {"k = '%s' order by k", BindLiterals::kSkipped, 0, 4, 4, true},
      {"k = '%s'", BindLiterals::kSearched, 0, 4, 4, true},
      // glued to a name, inside a LIKE pattern, or short of its 's': no marker
      {"k = %sx", BindLiterals::kSearched, 0, kNone, 0, false},
      {"k like '%s%'", BindLiterals::kSearched, 0, kNone, 0, false},
      {"k = %s;", BindLiterals::kSearched, 0, kNone, 0, false},
      {"k = %", BindLiterals::kSearched, 0, kNone, 0, false},
      {"", BindLiterals::kSkipped, 0, kNone, 0, false},
      // "%%" is no escape: the "%s" after it ends as any other
      {"k = %%s", BindLiterals::kSkipped, 0, 5, 2, false},
      // a marker inside another literal counts only where literals are searched
      {"a = 'x %s y' and b = %s", BindLiterals::kSkipped, 0, 21, 2, false},
      {"a = 'x %s y' and b = %s", BindLiterals::kSearched, 0, 7, 2, false},
      {"a = 'it''s %s ' and b = %s", BindLiterals::kSkipped, 0, 24, 2, false},
      {"a = 'x %s y'", BindLiterals::kSkipped, 0, kNone, 0, false},
      {"a = 'open %s", BindLiterals::kSkipped, 0, kNone, 0, false},
      // the search goes on from where the previous marker ended
      {"a = '%s' and b = %s", BindLiterals::kSkipped, 8, 17, 2, false},
      {"a = %s and b = %s", BindLiterals::kSkipped, 6, 15, 2, false},
      {"a = %s", BindLiterals::kSkipped, 6, kNone, 0, false},
  };
  for (const Case& k : cases) {
    const BindMarker m = FindBindMarker(k.sql, k.from, k.literals);
    EXPECT_EQ(m.found(), k.at != kNone) << k.sql;
    EXPECT_EQ(m.at, k.at) << k.sql;
    if (k.at == kNone) continue;
    EXPECT_EQ(m.len, k.len) << k.sql;
    EXPECT_EQ(m.quoted, k.quoted) << k.sql;
    EXPECT_EQ(m.end(), k.at + k.len) << k.sql;
  }
}

}  // namespace
