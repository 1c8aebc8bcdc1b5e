/*
 * Checks two helpers through their public calls: the decimal text a CN2S holds until Free, and a
 * CDBHmng assignment that replaces the target's entries, leaves the source alone and keeps the
 * list intact on b = b.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/engine/data/dbhmng.h"
#include "server/engine/data/n2s.h"

TEST(N2S, DecimalTextOfTheNumber) {
  struct Case {
    ULONG n;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {1234, "1234"}, {4294967295UL, "4294967295"}};
  for (const Case& c : cases) {
    CN2S s(c.n);
    ASSERT_NE(s.GetStr(), nullptr);
    EXPECT_STREQ(s.GetStr(), c.text);
    s.Free();
    EXPECT_EQ(s.GetStr(), nullptr);
    s.Free();  // a second call does nothing
  }
}

TEST(DBHmng, CopyReplacesTheEntriesAndDeleteAllEmpties) {
  CDBHmng a, b;
  a.Insert(405, 2, "/tmp/a.rs");
  // The 300 characters exceed the 256 a node keeps, so the copy is made from a cut name.
  a.Insert(450, 1, std::string(300, 'x').c_str());
  b.Insert(400, 2, "/tmp/b.rs");
  b = a;
  EXPECT_EQ(b.GetCount(), 2u);
  EXPECT_EQ(a.GetCount(), 2u);
  b = b;
  EXPECT_EQ(b.GetCount(), 2u);
  EXPECT_EQ(b.DeleteAll(), 0u);
  EXPECT_EQ(b.GetCount(), 0u);
  EXPECT_EQ(a.GetCount(), 2u);
}
