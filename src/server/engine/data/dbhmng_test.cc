/*
 * Tests the number text, the single node and the list built from nodes. The list's head is
 * private, so Ring gets it by searching with QZ_HSTORE_ANY and then follows the links in one
 * direction; comparing both directions shows whether an insert or delete set the left links as
 * well as the right ones. Expected orders rest on two rules: a new node goes directly to the right
 * of the head, and a deleted head is replaced by its right neighbour.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/data/dbhmng.h"
#include "server/engine/data/n2s.h"

namespace {

// The table codes of the ring from the head rightwards, and the same
// leftwards (both must agree for a sound ring).
std::vector<UWORD> Ring(const CDBHmng& list, bool rightwards) {
  std::vector<UWORD> out;
  CHStore* head = nullptr;
  // An empty list gives an empty vector, as the search then finds no head.
  if (list.GetDBFClsPtr(QZ_HSTORE_ANY, nullptr, &head) != 0) return out;
  const CHStore* p = head;
  do {
    out.push_back(p->GetDB_ID());
    p = rightwards ? p->GetRptr() : p->GetLptr();
  } while (p != head && out.size() < 100);
  return out;
}
std::vector<UWORD> Right(const CDBHmng& list) { return Ring(list, true); }
std::vector<UWORD> Left(const CDBHmng& list) { return Ring(list, false); }

TEST(N2S, DecimalTextOfTheNumber) {
  struct Case {
    ULONG n;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {1234, "1234"}, {4294967295UL, "4294967295"}};
  // The last case is the largest 32-bit number, which a signed conversion would print as -1.
  for (const Case& c : cases) {
    CN2S s(c.n);
    ASSERT_NE(s.GetStr(), nullptr);
    EXPECT_STREQ(s.GetStr(), c.text);
    s.Free();
    EXPECT_EQ(s.GetStr(), nullptr);
    s.Free();  // a second call does nothing
  }
}

TEST(HStore, SearchKeysAndCopies) {
  CHStore node(405, QZ_HSTORE_MODIFIED, "/tmp/act.rs");
  struct Case {
    UWORD type;
    const char* file;
    bool match;
  } cases[] = {
      {QZ_HSTORE_MODIFIED, "/tmp/act.rs", true},  {QZ_HSTORE_MODIFIED, "/tmp/act.rsx", false},
      {QZ_HSTORE_MODIFIED, nullptr, false},       {QZ_HSTORE_OPENED, "/tmp/act.rs", false},
      {QZ_HSTORE_ANY, nullptr, true},             {0, "other", true},
  };
  for (const Case& c : cases) {
    // A null file is named in words, because a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::to_string(c.type) + " " + (c.file ? c.file : "null"));
    EXPECT_EQ(node.GetIsExist(c.type, c.file), c.match);
  }
  // A name longer than 256 characters is cut; copies never take links.
  CHStore longName(1, QZ_HSTORE_OPENED, std::string(300, 'x').c_str());
  EXPECT_EQ(std::string(longName.GetDBFFile()), std::string(256, 'x'));
  // The node gets a link so that the copy below has one it could wrongly take.
  node.SetRptr(&longName);
  CHStore copy(node);
  EXPECT_EQ(copy.GetRptr(), nullptr);
  EXPECT_EQ(copy.GetDB_ID(), 405);
  // Assignment leaves the target's own links alone; copy had none, so its right link is still null
  // afterwards.
  copy = longName;
  EXPECT_EQ(copy.GetDB_ID(), 1);
  EXPECT_EQ(copy.GetType(), QZ_HSTORE_OPENED);
  EXPECT_EQ(copy.GetRptr(), nullptr);
}

TEST(DBHmng, RingInsertSearchAndDelete) {
  CDBHmng list;
  // A non-null start value shows that a failed search writes null itself.
  CHStore* found = reinterpret_cast<CHStore*>(1);
  EXPECT_EQ(list.GetDBFClsPtr(QZ_HSTORE_ANY, nullptr, &found), QZ_NO_SUCH_ENTRY);
  EXPECT_EQ(found, nullptr);

  // New nodes go to the right of the head.
  ASSERT_EQ(list.Insert(300, QZ_HSTORE_OPENED, "a"), 0u);
  // 305 goes beside the head, giving 300, 305; then 310 goes between them, giving 300, 310, 305.
  ASSERT_EQ(list.Insert(305, QZ_HSTORE_OPENED, "b"), 0u);
  ASSERT_EQ(list.Insert(310, QZ_HSTORE_MODIFIED, "c"), 0u);
  EXPECT_EQ(Right(list), (std::vector<UWORD>{300, 310, 305}));
  EXPECT_EQ(Left(list), (std::vector<UWORD>{300, 305, 310}));
  // Type 1 with a null file name never matches.
  EXPECT_EQ(list.GetDBFClsPtr(QZ_HSTORE_OPENED, nullptr, &found), QZ_NO_SUCH_ENTRY);
  ASSERT_EQ(list.GetDBFClsPtr(QZ_HSTORE_OPENED, "b", &found), 0u);
  EXPECT_EQ(found->GetDB_ID(), 305);

  // Deleting the head makes its right neighbour the head.
  ASSERT_EQ(list.GetDBFClsPtr(QZ_HSTORE_ANY, nullptr, &found), 0u);
  // 300 was the head, so 310 takes its place and the ring reads the same in both directions with
  // two nodes.
  ASSERT_EQ(list.Delete(found), 0u);
  EXPECT_EQ(Right(list), (std::vector<UWORD>{310, 305}));
  EXPECT_EQ(Left(list), (std::vector<UWORD>{310, 305}));
  // 305 is not the head this time, so removing it leaves 310 as the head, linked to itself.
  ASSERT_EQ(list.GetDBFClsPtr(QZ_HSTORE_OPENED, "b", &found), 0u);
  ASSERT_EQ(list.Delete(found), 0u);
  EXPECT_EQ(Right(list), (std::vector<UWORD>{310}));
  ASSERT_EQ(list.GetDBFClsPtr(QZ_HSTORE_ANY, nullptr, &found), 0u);
  // Removing the only node must reset the head to null, which the count and the search below
  // confirm.
  ASSERT_EQ(list.Delete(found), 0u);
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetDBFClsPtr(QZ_HSTORE_ANY, nullptr, &found), QZ_NO_SUCH_ENTRY);
}

TEST(DBHmng, MarkModifyAndTheCodesOfModifiedTables) {
  CDBHmng list;
  // Both outputs start with wrong values, to show that an empty list still sets them to 0 and
  // null.
  UWORD count = 9;
  UWORD* ids = reinterpret_cast<UWORD*>(1);
  ASSERT_EQ(list.GetDB_ID(&count, &ids), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids, nullptr);

  ASSERT_EQ(list.MarkModify(405, "/tmp/act.rs"), 0u);
  ASSERT_EQ(list.MarkModify(405, "/tmp/act.rs"), 0u);  // once per file
  EXPECT_EQ(list.GetCount(), 1u);
  ASSERT_EQ(list.GetDB_ID(&count, &ids), 0u);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ids[0], 405);
  VyFree(ids);

  // Code 0 and opened tables are not listed.
  CDBHmng zero;
  // The node with code 0 is stored in the list; it is GetDB_ID that leaves it out.
  ASSERT_EQ(zero.MarkModify(0, "/tmp/x.rs"), 0u);
  ASSERT_EQ(zero.Insert(450, QZ_HSTORE_OPENED, "/tmp/r.rs"), 0u);
  ASSERT_EQ(zero.GetDB_ID(&count, &ids), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids, nullptr);
}

TEST(DBHmng, CopiesAssignmentAndAppending) {
  CDBHmng a, b;
  a.Insert(405, 2, "/tmp/a.rs");
  a.Insert(450, 1, "/tmp/r.rs");
  b.Insert(400, 2, "/tmp/b.rs");
  b = a;
  // The orders agree because there are two nodes; with three or more, the copies behind the head
  // come out reversed.
  EXPECT_EQ(Right(b), Right(a));
  EXPECT_EQ(a.GetCount(), 2u);
  b = b;
  EXPECT_EQ(b.GetCount(), 2u);
  CDBHmng c(&a);
  EXPECT_EQ(c.GetCount(), 2u);
  c += b;
  EXPECT_EQ(c.GetCount(), 4u);
  // Appending a list to itself doubles it once, from 4 to 8, since the copies come from a
  // snapshot.
  c += c;
  EXPECT_EQ(c.GetCount(), 8u);
  // The leftward walk also meets 8 nodes, so the left links of the appended nodes are complete.
  EXPECT_EQ(Left(c).size(), 8u);
  EXPECT_EQ(b.DeleteAll(), 0u);
  EXPECT_EQ(b.GetCount(), 0u);
  EXPECT_EQ(a.GetCount(), 2u);
  CDBHmng none(static_cast<const CDBHmng*>(nullptr));
  EXPECT_EQ(none.GetCount(), 0u);
}

}  // namespace
