// The package record's walk over its selection, the selection's size and
// the progress percentage, as tables of cases.
#include "client/autoupdate/package_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzau {
namespace {

void AddModules(CPackageRecord* p, int count) {
  for (int i = 0; i < count; ++i) {
    std::u16string name(u"m0.dll");
    name[1] = static_cast<char16_t>(u'0' + i);
    p->modules.push_back(std::make_unique<CModuleRecord>(name, u"", u"", u"", u"", true, false, true, 100.0 * (i + 1)));
  }
}

TEST(PackageRecords, FreshRecordsAreCleared) {
  CModuleRecord m(u"a.dll", u"2026/01/02", u"DLL", u"1.0", u"%CORVANE_BIN%", false, true, false, 42);
  EXPECT_EQ(m.name, u"a.dll");
  EXPECT_FALSE(m.reg_flag);
  EXPECT_TRUE(m.force_update);
  EXPECT_EQ(m.size, 42);
  EXPECT_FALSE(m.pending);
  EXPECT_TRUE(m.local_path.empty());
  EXPECT_EQ(m.bytes_received, 0);
  EXPECT_FALSE(m.complete);
  EXPECT_FALSE(m.needs_update);
  CPackageRecord p;
  EXPECT_TRUE(p.name.empty() && p.script_url.empty() && p.modules.empty() && p.selection.empty());
  EXPECT_FALSE(p.source_set || p.manifest_set || p.script_loaded);
  EXPECT_EQ(p.selection_position, 0);
}

TEST(PackageRecords, WalkOverSelection) {
  struct Case {
    const char* what;
    int modules;
    std::vector<std::int32_t> selection;
    std::int32_t from;
    int expect_module;  // -1: none
    double expect_place;
  } cases[] = {
      {"partial selection from 0 finds its first entry", 10, {3, 5}, 0, 3, 0},
      {"partial selection from 4 finds the next entry", 10, {3, 5}, 4, 5, 1},
      {"partial selection past its last entry", 10, {3, 5}, 6, -1, 0},
      {"selection order decides the place", 10, {5, 3}, 0, 3, 1},
      {"entry out of range is skipped", 4, {9, 2}, 0, 2, 1},
      {"only entries out of range", 4, {9, 7}, 0, -1, 0},
      {"no selection walks every module", 4, {}, 2, 2, 0},
      {"no selection past the end", 4, {}, 4, -1, 0},
      {"complete selection takes the position", 3, {2, 1, 0}, 1, 1, 1},
      {"negative position", 4, {}, -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPackageRecord p;
    AddModules(&p, c.modules);
    p.selection = c.selection;
    std::int32_t pos = c.from;
    CModuleRecord* m = p.GetNextModule(&pos);
    if (c.expect_module < 0) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m, p.modules[c.expect_module].get());
      EXPECT_EQ(pos, c.expect_module);
      EXPECT_EQ(p.selection_position, c.expect_place);
    }
  }
}

TEST(PackageRecords, SelectionSize) {
  struct Case {
    const char* what;
    int modules;
    std::vector<std::int32_t> selection;
    double expect;
  } cases[] = {
      {"no selection gives the total", 10, {}, 12345},
      {"partial selection sums its modules", 10, {3, 5}, 400 + 600},
      {"complete selection gives the total", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 12345},
      {"complete by count, whatever the entries", 3, {0, 0, 0}, 12345},
      {"entries out of range add nothing", 4, {1, 17, -3}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPackageRecord p;
    AddModules(&p, c.modules);
    p.selection = c.selection;
    EXPECT_EQ(p.GetSelectionSize(12345), c.expect);
  }
}

TEST(PackageRecords, ProgressPercent) {
  CPackageRecord four;
  AddModules(&four, 4);
  EXPECT_EQ(four.GetProgressPercent(0), 26u);
  EXPECT_EQ(four.GetProgressPercent(1), 51u);
  EXPECT_EQ(four.GetProgressPercent(2), 76u);
  EXPECT_EQ(four.GetProgressPercent(3), 100u);
  EXPECT_EQ(four.GetProgressPercent(9), 100u);

  // Ten modules, selection {3, 5}: the percentage follows the walk.
  CPackageRecord ten;
  AddModules(&ten, 10);
  ten.selection = {3, 5};
  std::int32_t pos = 0;
  ASSERT_NE(ten.GetNextModule(&pos), nullptr);
  EXPECT_EQ(ten.GetProgressPercent(pos), 51u);
  ++pos;
  ASSERT_NE(ten.GetNextModule(&pos), nullptr);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(ten.GetProgressPercent(pos), 100u);

  CPackageRecord empty;
  EXPECT_EQ(empty.GetProgressPercent(0), 100u);
}

TEST(PackageRecords, ClearAndDelete) {
  CPackageRecord p;
  AddModules(&p, 5);
  p.selection = {1, 2};
  std::int32_t pos = 2;
  p.GetNextModule(&pos);
  EXPECT_EQ(p.selection_position, 1);
  p.ClearModuleSelection();
  EXPECT_TRUE(p.selection.empty());
  EXPECT_EQ(p.selection_position, 0);
  EXPECT_EQ(p.modules.size(), 5u);
  p.selection = {4};
  pos = 0;
  p.GetNextModule(&pos);
  p.DeleteModules();
  EXPECT_TRUE(p.modules.empty());
  EXPECT_EQ(p.selection_position, 0);
  pos = 0;
  EXPECT_EQ(p.GetNextModule(&pos), nullptr);
}

}  // namespace
}  // namespace qzau
