// The group routines that work on record sets in memory: the lock test of
// the group modify command, the replacement of temporary ids in one field,
// the authority folders of the group types and the check-out record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"

namespace {

using namespace qzfolder;

// An empty record set of text columns (30 characters each).
std::unique_ptr<CDRecordSet> Columns(const std::vector<std::string>& names) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010zu", names.size());
  std::string text = buf;
  for (const std::string& n : names) {
    std::snprintf(buf, sizeof buf, "%010zu", n.size());
    text += buf + n;
    std::snprintf(buf, sizeof buf, "%010d", 12);  // text
    text += buf;
    std::snprintf(buf, sizeof buf, "%010d", 30);
    text += buf;
    text += "1";
  }
  return std::make_unique<CDRecordSet>(text.c_str());
}

// A row: its edit status ('+' added, '=' updated, '-' deleted, ' ' none)
// and column/value pairs; a value starting with '*' is stored changed.
void Row(CDRecordSet& rs, char status, const std::vector<std::pair<const char*, std::string>>& values) {
  ASSERT_EQ(rs.AddNew(), 0u);
  for (const auto& [col, v] : values) {
    CDField* f = rs.GetFields()->GetItem(col);
    ASSERT_NE(f, nullptr) << col;
    const bool dirty = !v.empty() && v[0] == '*';
    ASSERT_EQ(f->PutValue((dirty ? v.substr(1) : v).c_str(), dirty ? 1 : 0), 0u);
  }
  if (status == '+') return;
  ASSERT_EQ(rs.SetCurrentStatus(qgEditNone), 0u);
  if (status == '=') {
    ASSERT_EQ(rs.SetCurrentStatus(qgEditUpdate), 0u);
  }
  if (status == '-') {
    ASSERT_EQ(rs.SetCurrentStatus(qgEditDelete), 0u);
  }
}

// The record set as the commands see it: saved, then opened from its file.
std::unique_ptr<CDRecordSet> Received(CDRecordSet& rs) {
  char path[512] = "";
  EXPECT_EQ(rs.Save(path), 0u);
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  EXPECT_EQ(OpenRecordSet(path, &raw, &n), 0u);
  return std::unique_ptr<CDRecordSet>(raw);
}

std::string Values(CDRecordSet& rs, const char* col) {
  std::string out;
  for (std::uint32_t m = rs.MoveFirstUsingSkipFlag(0); m == 0 && !rs.GetEOF(); m = rs.MoveNextUsingSkipFlag(0)) {
    out += (out.empty() ? "" : " ") + Col(rs, col);
  }
  return out;
}

TEST(GroupRoutines, CheckedOutStatusTestsEveryChangedRowAndRefusesWithoutAList) {
  auto list = Columns({"nodeid"});
  Row(*list, ' ', {{"nodeid", "G1"}});
  Row(*list, ' ', {{"nodeid", "G2"}});
  auto held = Received(*list);
  auto none = Columns({"nodeid"});
  auto empty = Received(*none);
  struct Case {
    const char* what;
    CDRecordSet* list;
    std::vector<std::pair<char, std::string>> groups, prtcps;  // status, id
    std::uint32_t rc;
  };
  const std::vector<Case> cases = {
      {"no list at all", nullptr, {{'=', "G1"}}, {}, QZ_NOT_CHECKOUT_USER},
      {"a list without rows", empty.get(), {}, {}, QZ_NOT_CHECKOUT_USER},
      {"held groups renamed and deleted", held.get(), {{'=', "G1"}, {'-', "G2"}}, {}, 0},
      {"the second group not held", held.get(), {{'=', "G1"}, {'=', "G3"}}, {}, QZ_NOT_CHECKOUT_USER},
      {"added and unchanged rows are not tested", held.get(), {{'+', "G9"}, {' ', "G8"}}, {{'+', "G7"}}, 0},
      {"a participant of a group not held", held.get(), {}, {{'-', "G3"}}, QZ_NOT_CHECKOUT_USER},
      {"a participant of a held group", held.get(), {}, {{'=', "G2"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto groups = Columns({"memberid", "name"});
    auto prtcps = Columns({"usrgrpid", "prtcp"});
    for (const auto& [st, id] : c.groups) Row(*groups, st, {{"memberid", id}, {"name", "*n"}});
    for (const auto& [st, id] : c.prtcps) Row(*prtcps, st, {{"usrgrpid", id}, {"prtcp", "U1"}});
    auto g = Received(*groups), p = Received(*prtcps);
    EXPECT_EQ(IsCheckedOutStatus(c.list, g.get(), p.get()), c.rc);
  }
}

TEST(GroupRoutines, TemporaryIdsAreReplacedOnlyInChangedFieldsByWholeValue) {
  VY_DUAL_IDSTR pairs[3] = {{"_GROP1", "1000000001"}, {"_GROP12", "1000000002"}, {"_GROP1", "1000000009"}};
  auto made = Columns({"memberid", "usrgrpid"});
  CDRecordSet* built = made.get();
  Row(*built, '+', {{"memberid", "*_GROP1"}, {"usrgrpid", "*_GROP12"}});
  Row(*built, '=', {{"memberid", "_GROP1"}, {"usrgrpid", "*_GROP1"}});   // memberid unchanged: kept
  Row(*built, '-', {{"memberid", "x"}, {"usrgrpid", "*_GROP123"}});      // no pair of the whole value
  Row(*built, ' ', {{"memberid", "x"}, {"usrgrpid", "*_GROP12"}});       // any mark
  auto rs = Received(*built);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(PutNewIDofAnyField(rs.get(), "usrgrpid", 3, pairs), 0u);
  EXPECT_EQ(Values(*rs, "usrgrpid"), "1000000002 1000000001 _GROP123 1000000002");
  ASSERT_EQ(PutNewIDofAnyField(rs.get(), "memberid", 3, pairs), 0u);
  EXPECT_EQ(Values(*rs, "memberid"), "1000000001 _GROP1 x x");
  EXPECT_EQ(PutNewIDofAnyField(rs.get(), "", 3, pairs), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(PutNewIDofAnyField(rs.get(), "nosuchfield", 3, pairs), 0u);
  EXPECT_EQ(PutNewIDofAnyField(nullptr, "usrgrpid", 3, pairs), 0u);
  EXPECT_EQ(PutNewIDofAnyField(rs.get(), "usrgrpid", 0, nullptr), 0u);
}

TEST(GroupRoutines, AuthorityFoldersAndTheCheckOutRecord) {
  for (const auto& [type, folder] : std::vector<std::pair<ULONG, ULONG>>{
           {'A', 113}, {'G', 104}, {'R', 105}, {'H', 127}, {'U', 0}, {'D', 0}, {0, 0}}) {
    EXPECT_EQ(GetAuthFolderIDByMemberType(type), folder) << type;
  }
  EXPECT_EQ(sizeof(VY_GRP_CHECKOUT), 124u);
  EXPECT_EQ(offsetof(VY_GRP_CHECKOUT, szMemberID), 11u);
  EXPECT_EQ(offsetof(VY_GRP_CHECKOUT, bType), 22u);
  EXPECT_EQ(offsetof(VY_GRP_CHECKOUT, szName), 23u);
}

}  // namespace
