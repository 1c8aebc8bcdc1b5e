// A small container of untyped item pointers keyed by the order of
// insertion: the first item inserted gets index 0, the next 1, and so on.
// Indexes are never reused or renumbered, so the count is the number of
// insertions, not of the items present. The set owns its nodes, never the
// items: whoever put an item in deletes it.
//
// The nodes form a ring linked both ways. The head is the first node
// inserted (after its deletion, its right neighbour); a new node goes right
// after the head.
#pragma once

#include "common/runtime/qztypes.h"

class CHObj {
 public:
  CHObj(ULONG ulindex, void* vpData);
  // Copies index and item; the links are set by the set.
  explicit CHObj(CHObj* other);
  CHObj(const CHObj&) = delete;
  CHObj& operator=(const CHObj& other);
  ~CHObj() = default;

  void inSet_Lptr(CHObj* p) { m_Lptr = p; }
  void inSet_Rptr(CHObj* p) { m_Rptr = p; }
  CHObj* in_Lptr() const { return m_Lptr; }
  CHObj* in_Rptr() const { return m_Rptr; }
  void* GetData() const { return m_vpData; }
  ULONG GetIndex() const { return m_ulIndex; }

 private:
  CHObj* m_Lptr;
  CHObj* m_Rptr;
  void* m_vpData;
  ULONG m_ulIndex;
};

class CHObjSet {
 public:
  CHObjSet();
  // A new set holding the other's items, in the order of their indexes, each
  // under the next index of the new set.
  explicit CHObjSet(CHObjSet* other);
  CHObjSet(const CHObjSet&) = delete;
  ~CHObjSet();

  // Drops the own nodes (the count stays) and inserts the other's items in
  // the order of their indexes.
  CHObjSet& operator=(const CHObjSet& other);
  // Inserts the other's items, in the order of their indexes, after the own.
  CHObjSet& operator+=(const CHObjSet& other);

  // Adds the item under index in_GetCount(), then counts it.
  CHObjSet& mf_Insert(void* vpData);
  // The same for the item of the node (its index is not taken over).
  CHObjSet& mf_Insert(CHObj* lpcTHObj);
  // The item with that index; null when there is none.
  void* mf_GetData(ULONG ulindex) const;
  // Unlinks and deletes the node (not its item). 0.
  int mf_Delete(CHObj* lpcTS);
  // Deletes the node with that index when there is one. 0 either way.
  int mf_Delete(ULONG ulindex);
  // Delete every node (not the items); the count stays.
  void mf_DeleteAll();
  void mf_Free() { mf_DeleteAll(); }
  ULONG in_GetCount() const { return m_ulCount; }
  // The head node (null when empty), for walking the ring to the right.
  CHObj* GetHead() const { return m_lpcCHObj; }

 private:
  CHObj* FindNode(ULONG ulindex) const;
  // Inserts the other's items in ascending index order.
  void InsertAllOf(const CHObjSet& other);

  CHObj* m_lpcCHObj;
  ULONG m_ulCount;
  ULONG m_ulIndex;
};
