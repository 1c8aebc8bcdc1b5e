/*
 * Checks how InsertDeleteFileName builds a delete list: the cases run in order on one shared list,
 * so each expected count depends on the rows before it.
 */
#include "server/query/def_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

// Slot i starts i * QZ_DELETE_LIST_SLOT characters in, so the third path is read from offset 512.
std::vector<std::string> Slots(const char* list, ULONG count) {
  std::vector<std::string> out;
  for (ULONG i = 0; i < count; ++i) out.emplace_back(list + i * QZ_DELETE_LIST_SLOT);
  return out;
}

TEST(DeleteList, AppendsEachPathOnceAndRefusesWhatASlotCannotHold) {
  char* list = nullptr;
  ULONG count = 0;
  // With its terminator this fills a 256-character slot exactly; one character more must be
  // refused and leave the count alone.
  const std::string longest(255, 'a');
  struct Case {
    const char* what;
    std::string path;
    std::uint32_t rc;
    ULONG count;
  };
  const Case cases[] = {
      {"first", "/h/procdef/a", 0, 1},
      {"second", "/h/procdef/b", 0, 2},
      {"again", "/h/procdef/a", 0, 2},
      {"empty", "", 0, 2},
      {"255 characters", longest, 0, 3},
      {"256 characters", longest + "b", QZ_INVALID_VALUE, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InsertDeleteFileName(c.path.c_str(), &list, &count), c.rc) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
  EXPECT_EQ(Slots(list, count), (std::vector<std::string>{"/h/procdef/a", "/h/procdef/b", longest}));
  // No count: nothing happens.
  EXPECT_EQ(InsertDeleteFileName("/h/x", &list, nullptr), 0u);
  EXPECT_EQ(InsertDeleteFileName(nullptr, &list, &count), 0u);
  EXPECT_EQ(count, 3u);
  VyFree(list);
}

}  // namespace
