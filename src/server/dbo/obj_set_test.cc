#include "server/dbo/obj_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Items of a set by index 0 .. count-1 ('-' for a missing index).
std::string Items(const CHObjSet& s) {
  std::string out;
  for (ULONG i = 0; i < s.in_GetCount(); ++i) {
    const char* item = static_cast<const char*>(s.mf_GetData(i));
    out += item ? *item : '-';
  }
  return out;
}

// Items in ring order from the head to the right.
std::string Ring(const CHObjSet& s) {
  std::string out;
  CHObj* head = s.GetHead();
  if (head == nullptr) return out;
  CHObj* p = head;
  do {
    out += *static_cast<const char*>(p->GetData());
    EXPECT_EQ(p->in_Rptr()->in_Lptr(), p);
    p = p->in_Rptr();
  } while (p != head);
  return out;
}

class ObjSet : public ::testing::Test {
 protected:
  char a_ = 'A', b_ = 'B', c_ = 'C', d_ = 'D';
};

TEST_F(ObjSet, IndexesFollowInsertionAndSurviveDeletes) {
  CHObjSet s;
  EXPECT_EQ(s.mf_GetData(0), nullptr);
  s.mf_Insert(&a_).mf_Insert(&b_).mf_Insert(&c_);
  EXPECT_EQ(Items(s), "ABC");
  EXPECT_EQ(Ring(s), "ACB");  // head first, then newest to earliest
  EXPECT_EQ(s.in_GetCount(), 3u);

  EXPECT_EQ(s.mf_Delete(ULONG{1}), 0);
  EXPECT_EQ(Items(s), "A-C");
  EXPECT_EQ(s.in_GetCount(), 3u);
  EXPECT_EQ(s.mf_Delete(ULONG{7}), 0);  // absent: nothing changes
  EXPECT_EQ(Items(s), "A-C");

  s.mf_Insert(&d_);
  EXPECT_EQ(Items(s), "A-CD");
  EXPECT_EQ(s.mf_GetData(3), &d_);
}

TEST_F(ObjSet, DeletingTheHeadMakesItsRightNeighbourTheHead) {
  CHObjSet s;
  s.mf_Insert(&a_).mf_Insert(&b_).mf_Insert(&c_);
  s.mf_Delete(s.GetHead());
  EXPECT_EQ(s.GetHead()->GetData(), &c_);
  EXPECT_EQ(Ring(s), "CB");
  s.mf_Delete(s.GetHead());
  s.mf_Delete(s.GetHead());
  EXPECT_EQ(s.GetHead(), nullptr);
  // An emptied set keeps its numbering.
  s.mf_Insert(&d_);
  EXPECT_EQ(s.mf_GetData(3), &d_);
  s.mf_DeleteAll();
  EXPECT_EQ(s.GetHead(), nullptr);
  EXPECT_EQ(s.in_GetCount(), 4u);
  s.mf_Insert(&a_);
  EXPECT_EQ(s.mf_GetData(4), &a_);
}

// Copies take the items in index order, not in the ring's walking order.
TEST_F(ObjSet, CopiesKeepTheOrderOfTheItems) {
  CHObjSet src;
  src.mf_Insert(&a_).mf_Insert(&b_).mf_Insert(&c_);

  CHObjSet copy(&src);
  EXPECT_EQ(Items(copy), "ABC");

  CHObjSet holed;
  holed.mf_Insert(&d_).mf_Insert(&d_).mf_Insert(&d_);
  holed.mf_Delete(ULONG{1});
  CHObjSet fromHoled(&holed);
  EXPECT_EQ(Items(fromHoled), "DD");  // indexes 0 and 1 in the copy

  CHObjSet assigned;
  assigned.mf_Insert(&d_).mf_Insert(&d_);
  assigned = src;  // own nodes dropped, own numbering kept
  EXPECT_EQ(assigned.in_GetCount(), 5u);
  EXPECT_EQ(assigned.mf_GetData(0), nullptr);
  EXPECT_EQ(assigned.mf_GetData(2), &a_);
  EXPECT_EQ(assigned.mf_GetData(3), &b_);
  EXPECT_EQ(assigned.mf_GetData(4), &c_);

  CHObjSet joined;
  joined.mf_Insert(&d_);
  joined += src;
  EXPECT_EQ(Items(joined), "DABC");
  joined += joined;  // adding a set to itself doubles it once
  EXPECT_EQ(Items(joined), "DABCDABC");

  CHObjSet* none = nullptr;
  CHObjSet empty(none);
  EXPECT_EQ(empty.in_GetCount(), 0u);
}

}  // namespace
