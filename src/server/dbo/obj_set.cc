/*
 * Keeps untyped item pointers in a ring of nodes that the set allocates and frees, while the items
 * stay with their owners. Lookup and deletion by index walk the ring from the head, so their cost
 * grows with the number of nodes. Copying, assigning and adding sets go through InsertAllOf, which
 * feeds mf_Insert in index order.
 */
#include "server/dbo/obj_set.h"

#include <algorithm>
#include <vector>

CHObj::CHObj(ULONG ulindex, void* vpData)
    : m_Lptr(nullptr), m_Rptr(nullptr), m_vpData(vpData), m_ulIndex(ulindex) {}

CHObj::CHObj(CHObj* other)
    : m_Lptr(nullptr),
      m_Rptr(nullptr),
      m_vpData(other ? other->m_vpData : nullptr),
      m_ulIndex(other ? other->m_ulIndex : 0) {}

// The links are left alone, so the node assigned to stays in its own ring.
CHObj& CHObj::operator=(const CHObj& other) {
  m_vpData = other.m_vpData;
  m_ulIndex = other.m_ulIndex;
  return *this;
}

CHObjSet::CHObjSet() : m_lpcCHObj(nullptr), m_ulCount(0), m_ulIndex(0) {}

CHObjSet::CHObjSet(CHObjSet* other) : CHObjSet() {
  if (other != nullptr) InsertAllOf(*other);
}

CHObjSet::~CHObjSet() {
  m_ulCount = 0;
  mf_DeleteAll();
}

CHObjSet& CHObjSet::operator=(const CHObjSet& other) {
  if (this == &other) return *this;
  mf_DeleteAll();
  InsertAllOf(other);
  return *this;
}

CHObjSet& CHObjSet::operator+=(const CHObjSet& other) {
  InsertAllOf(other);
  return *this;
}

void CHObjSet::InsertAllOf(const CHObjSet& other) {
  // The ring's walking order (head, then newest to earliest) is not the
  // order of the items; a copy takes them by their indexes so that item k
  // of the source stays before item k + 1 in the receiving set. Collected
  // first, so that adding a set to itself ends.
  std::vector<const CHObj*> nodes;
  if (CHObj* head = other.m_lpcCHObj) {
    const CHObj* p = head;
    do {
      nodes.push_back(p);
      p = p->in_Rptr();
    } while (p != head);
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const CHObj* a, const CHObj* b) { return a->GetIndex() < b->GetIndex(); });
  std::vector<void*> items;
  items.reserve(nodes.size());
  for (const CHObj* n : nodes) items.push_back(n->GetData());
  for (void* item : items) mf_Insert(item);
}

CHObjSet& CHObjSet::mf_Insert(void* vpData) {
  CHObj* node = new CHObj(m_ulCount, vpData);
  if (m_lpcCHObj == nullptr) {
    node->inSet_Lptr(node);
    node->inSet_Rptr(node);
    m_lpcCHObj = node;
  } else {
    // Inserting A, B, C gives the ring A, B and then A, C, B, since a later node goes between the
    // head and its right neighbour.
    CHObj* head = m_lpcCHObj;
    CHObj* right = head->in_Rptr();
    node->inSet_Lptr(head);
    node->inSet_Rptr(right);
    right->inSet_Lptr(node);
    head->inSet_Rptr(node);
  }
  ++m_ulCount;
  return *this;
}

CHObjSet& CHObjSet::mf_Insert(CHObj* lpcTHObj) {
  return mf_Insert(lpcTHObj ? lpcTHObj->GetData() : nullptr);
}

CHObj* CHObjSet::FindNode(ULONG ulindex) const {
  CHObj* head = m_lpcCHObj;
  if (head == nullptr) return nullptr;
  CHObj* p = head;
  // The ring has no null end; the walk stops when it is back at the head.
  do {
    if (p->GetIndex() == ulindex) return p;
    p = p->in_Rptr();
  } while (p != head);
  return nullptr;
}

// Null also comes back for an item stored as null, so it does not prove that the index is absent.
void* CHObjSet::mf_GetData(ULONG ulindex) const {
  CHObj* node = FindNode(ulindex);
  return node ? node->GetData() : nullptr;
}

// The node must belong to this set, which is not checked here.
int CHObjSet::mf_Delete(CHObj* lpcTS) {
  if (lpcTS == nullptr) return 0;
  if (lpcTS->in_Rptr() == lpcTS) {
    if (m_lpcCHObj == lpcTS) m_lpcCHObj = nullptr;
  } else {
    CHObj* left = lpcTS->in_Lptr();
    CHObj* right = lpcTS->in_Rptr();
    left->inSet_Rptr(right);
    right->inSet_Lptr(left);
    // The head must move off the node before the delete, or mf_DeleteAll would go on with a freed
    // node.
    if (m_lpcCHObj == lpcTS) m_lpcCHObj = right;
  }
  delete lpcTS;
  return 0;
}

int CHObjSet::mf_Delete(ULONG ulindex) { return mf_Delete(FindNode(ulindex)); }

void CHObjSet::mf_DeleteAll() {
  while (m_lpcCHObj != nullptr) mf_Delete(m_lpcCHObj);
}
