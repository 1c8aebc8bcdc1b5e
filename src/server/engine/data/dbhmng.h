// The engine object's table-handle list: which tables (by table code and
// record-set file) a unit of work has touched. CDBHmng is the first base of
// CEMisc; the object empties it when it is reset and copies it when it is
// copied for a worker.
//
// The list is a ring of CHStore nodes linked both ways; the list owns every
// node. New nodes go directly to the right of the head; searches start at
// the head and go rightwards round the ring.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// Node kinds. As a search key any other value (QZ_HSTORE_ANY) matches every
// node.
constexpr UWORD QZ_HSTORE_OPENED = 1;
constexpr UWORD QZ_HSTORE_MODIFIED = 2;
constexpr UWORD QZ_HSTORE_ANY = 3;

// One node of the list.
class CHStore {
 public:
  // Copies the file name, cut to 256 characters (null as empty).
  CHStore(UWORD uwDB_ID, UWORD uwType, const char* szDBFFile);
  // Copy and assignment take the table code, kind and name, never the links.
  CHStore(const CHStore& other);
  CHStore& operator=(const CHStore& other);
  ~CHStore() = default;

  void SetLptr(CHStore* p) { m_Lptr = p; }
  void SetRptr(CHStore* p) { m_Rptr = p; }
  CHStore* GetLptr() const { return m_Lptr; }
  CHStore* GetRptr() const { return m_Rptr; }
  UWORD GetType() const { return m_uwType; }
  UWORD GetDB_ID() const { return m_uwDB_ID; }
  const char* GetDBFFile() const { return m_szDBFFile; }

  // True for a search kind other than 1 and 2; else true when the node has
  // that kind and the file name is given and equal, byte for byte, to the
  // node's.
  bool GetIsExist(UWORD uwType, const char* szDBFFile) const;

 private:
  CHStore* m_Lptr;
  CHStore* m_Rptr;
  UWORD m_uwDB_ID;
  char m_szDBFFile[257];
  UWORD m_uwType;
};

class CDBHmng {
 public:
  CDBHmng() : m_lpcCHStore(nullptr) {}
  // Copies of the other list's nodes (null: an empty list).
  explicit CDBHmng(const CDBHmng* other);
  ~CDBHmng();
  CDBHmng(const CDBHmng&) = delete;

  // Empties this list, then inserts copies of the other's nodes.
  CDBHmng& operator=(const CDBHmng& other);
  // Inserts copies of the other's nodes without emptying this list.
  CDBHmng& operator+=(const CDBHmng& other);

  // A copy of the node, or a new node, linked to the right of the head (the
  // head itself in an empty list). 0, or 2000 when memory runs out.
  std::uint32_t Insert(const CHStore& node);
  std::uint32_t Insert(UWORD uwDB_ID, UWORD uwType, const char* szDBFFile);
  // The first node, the head first and then rightwards, for which
  // GetIsExist(uwType, szDBFFile) holds: 0 and the node; 1210 and null when
  // the list is empty or none matches.
  std::uint32_t GetDBFClsPtr(UWORD uwType, const char* szDBFFile, CHStore** lppcCHStore) const;
  // Unlinks and frees a node of this list; its right neighbour becomes the
  // head when it was the head. 0.
  std::uint32_t Delete(CHStore* lpcCHStore);
  // Deletes every node. 0.
  std::uint32_t DeleteAll();
  // Inserts (table code, 2, file) unless a node of kind 2 for the file
  // exists. 0 or 2000.
  std::uint32_t MarkModify(UWORD uwDB_ID, const char* szDBFFile);
  // A new array (VyMalloc; the caller frees it with VyFree) of the table
  // codes of every kind-2 node with a code other than 0, head first then
  // rightwards, and its count; 0 and a null array when there is none. 0 or
  // 2000.
  std::uint32_t GetDB_ID(UWORD* lpuwCount, UWORD** lppuwDB_ID) const;

  // The number of nodes.
  std::size_t GetCount() const;

 private:
  // Inserts copies of the other's nodes, taken from its head rightwards.
  std::uint32_t InsertCopiesOf(const CDBHmng& other);

  CHStore* m_lpcCHStore;
};
