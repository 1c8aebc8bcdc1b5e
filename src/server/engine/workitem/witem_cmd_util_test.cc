/*
 * Checks the work-item command rules as plain functions, with no engine object or database
 * session. Most cases sit in tables whose loops use EXPECT, so one failing row does not hide those
 * after it.
 */
#include "server/engine/workitem/witem_cmd_util.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"

namespace {

using qzeng::witem::CheckWitemColumnValue;

// Text slots filled in order; "%%" stays; slots beyond the texts stay.
TEST(WitemCmdUtil, FillTextSlots) {
  // An empty text still uses up its slot: "a%s" becomes "a", and the second text goes to the next
  // slot.
  EXPECT_EQ(qzeng::witem::FillTextSlots("select a.* from t a%s where %s", {"", "a.svrid = %s AND a.procid = %s"}),
            "select a.* from t a where a.svrid = %s AND a.procid = %s");
  // Inserted text is not scanned again. Otherwise the first "%s" put in would swallow the second
  // text, and the slots after it would shift.
  EXPECT_EQ(qzeng::witem::FillTextSlots("x = %s and y = %s %s %s", {"%s", "%s", "", ""}), "x = %s and y = %s  ");
  // "%%" takes no text, so "1" lands in the first real slot.
  EXPECT_EQ(qzeng::witem::FillTextSlots("like '%%a' %s %s", {"1"}), "like '%%a' 1 %s");
}

// The deadline mail's work item: overdue first, then the open ones.
TEST(WitemCmdUtil, MaxOverdueWitemSeq) {
  using Items = std::vector<std::pair<std::string, ULONG>>;
  // State outranks sequence: V 5 wins over R 7, and W 12 is passed over for I 4.
  struct Case {
    Items items;
    std::uint32_t expected;
  } cases[] = {
      {{{"I", 3}, {"V", 5}, {"R", 7}}, 5},
      {{{"I", 3}, {"R", 7}}, 7},
      {{{"C", 3}, {"C", 9}}, 0},
      {{}, 0},
      {{{"V", 8}, {"V", 2}, {"I", 9}}, 8},
      {{{"W", 12}, {"I", 4}}, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(qzeng::witem::PickMaxOverdueWitemSeq(c.items), c.expected);
}

// Columns a client may change, in any case.
TEST(WitemCmdUtil, ModifiableColumns) {
  for (const char* n : {"Prtcp", "prtcpname", "PRTCPTYPE", "Priority", "Urgent", "DeadlineDTime", "deadline",
                        "RespGrpSeq", "RespSeq"}) {
    EXPECT_TRUE(qzeng::witem::IsWitemModifiableColumn(n)) << n;
  }
  // "Prtcp2" shows that the whole name must match, not just its start.
  for (const char* n : {"State", "CmpltUsr", "WitemSeq", "ActSeq", "SvrID", "ProcID", "CheckOutUsr", "Prtcp2", ""}) {
    EXPECT_FALSE(qzeng::witem::IsWitemModifiableColumn(n)) << n;
  }
  EXPECT_FALSE(qzeng::witem::IsWitemModifiableColumn(nullptr));
}

// Column values to codes.
TEST(WitemCmdUtil, ColumnValueChecks) {
  // Values are case-sensitive, unlike column names. 99999999999 gives 1225, not the 1230 of 101,
  // although it is also above 100.
  struct Case {
    const char* column;
    const char* value;
    std::uint32_t expected;
  } cases[] = {
      {"PrtcpType", "U", 0},       {"PrtcpType", "D", 0},       {"PrtcpType", "G", 0},
      {"PrtcpType", "V", 0},       {"PrtcpType", "R", 1225},    {"PrtcpType", "u", 1225},
      {"Urgent", "T", 0},          {"Urgent", "F", 0},          {"Urgent", "t", 1225},
      {"Urgent", "", 1225},        {"Priority", "0", 0},        {"Priority", "100", 0},
      {"Priority", "101", 1230},   {"Priority", "-1", 1225},    {"Priority", "abc", 1225},
      {"Priority", "", 1225},      {"Priority", "99999999999", 1225}, {"PrtcpName", "", 0},
      {"Deadline", "anything", 0},
      // The parameter separator would shift the values after it.
      {"Prtcp", "0000000041\v1", 1225}, {"RespGrpSeq", "2\v9", 1225}, {"RespSeq", "\v", 1225},
      {"PrtcpName", "a\vb", 1225},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckWitemColumnValue(c.column, c.value), c.expected) << c.column << "=" << c.value;
  }
}

}  // namespace
