/*
 * Checks the object-list schema text character by character and that a record set made from it has
 * ten fields and no rows.
 */
#include "server/daemon/blank_rs_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/dbo/db_recordset.h"

namespace {

TEST(ObjectListLayout, SchemaTextAndEmptyRecordSet) {
  // The pieces join into one string, so the padding counts: each number before a name is that
  // name's length, as 15 for publishfolderid.
  const std::string want =
      "        10"
      "         5svrid        12        101"
      "         2id        12        100"
      "         8parentid        12        101"
      "         4type        12         11"
      "         4name        12       1001"
      "         5state        12         11"
      "         8folderid        12        101"
      "        15publishfolderid        12        101"
      "         4auth        12        101"
      "         7etcinfo        12        101";
  EXPECT_EQ(std::string(GetQZObjectsSchema()), want);
  CDRecordSet* raw = nullptr;
  ASSERT_EQ(GetQZObjectsRS(&raw), 0u);
  // Owns the record set, so it is freed even if a later check fails.
  std::unique_ptr<CDRecordSet> rs(raw);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->GetFieldCount(), 10u);
  EXPECT_EQ(rs->GetRecordCount(), 0u);
}

}  // namespace
