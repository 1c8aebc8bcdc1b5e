/*
 * Keeps a ring of heap nodes in which an empty list is a null head and a single node links to
 * itself both ways. Both Insert forms end in the one that copies a node and links it in, and the
 * copying operators reach it through InsertCopiesOf. Searches, counts and copies walk rightwards
 * with do-while loops that stop on returning to the head, so the ring must be closed whenever a
 * method returns. Delete is where nodes are freed, and DeleteAll and the destructor go through it.
 */
#include "server/engine/data/dbhmng.h"

#include <cstring>
#include <new>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/server_util.h"
#include "server/support/qzlog.h"

CHStore::CHStore(UWORD uwDB_ID, UWORD uwType, const char* szDBFFile)
    : m_Lptr(nullptr), m_Rptr(nullptr), m_uwDB_ID(uwDB_ID), m_szDBFFile{}, m_uwType(uwType) {
  if (szDBFFile != nullptr) qxlstrncpy(m_szDBFFile, szDBFFile, sizeof m_szDBFFile);
}

// Builds from the three data fields, so the links start null whatever ring the source is in.
CHStore::CHStore(const CHStore& other) : CHStore(other.m_uwDB_ID, other.m_uwType, other.m_szDBFFile) {}

CHStore& CHStore::operator=(const CHStore& other) {
  // The links stay as they are, so a node can be assigned to while it sits in a ring.
  if (&other == this) return *this;
  m_uwDB_ID = other.m_uwDB_ID;
  m_uwType = other.m_uwType;
  std::memcpy(m_szDBFFile, other.m_szDBFFile, sizeof m_szDBFFile);
  return *this;
}

bool CHStore::GetIsExist(UWORD uwType, const char* szDBFFile) const {
  // The file name is not looked at here, so a null name is fine with these keys.
  if (uwType != QZ_HSTORE_OPENED && uwType != QZ_HSTORE_MODIFIED) return true;
  return m_uwType == uwType && szDBFFile != nullptr && std::strcmp(m_szDBFFile, szDBFFile) == 0;
}

CDBHmng::CDBHmng(const CDBHmng* other) : m_lpcCHStore(nullptr) {
  if (other != nullptr) InsertCopiesOf(*other);
}

CDBHmng::~CDBHmng() { DeleteAll(); }

CDBHmng& CDBHmng::operator=(const CDBHmng& other) {
  if (&other == this) return *this;
  // The self test above must come first: emptying this list would otherwise destroy the source
  // before it is copied.
  DeleteAll();
  InsertCopiesOf(other);
  return *this;
}

CDBHmng& CDBHmng::operator+=(const CDBHmng& other) {
  if (&other == this) {
    // Copies of this list's own nodes: taken from a snapshot, since each
    // insert changes the ring being walked.
    CDBHmng snapshot(this);
    InsertCopiesOf(snapshot);
    return *this;
  }
  InsertCopiesOf(other);
  return *this;
}

std::uint32_t CDBHmng::InsertCopiesOf(const CDBHmng& other) {
  const CHStore* head = other.m_lpcCHStore;
  if (head == nullptr) return 0;
  const CHStore* p = head;
  do {
    // Each copy lands directly beside the head, so those after the first come out reversed: 300,
    // 310, 305 copied into an empty list gives 300, 305, 310. On failure the copies made so far
    // stay in the list.
    const std::uint32_t rc = Insert(*p);
    if (rc != 0) return rc;
    p = p->GetRptr();
  } while (p != head);
  return 0;
}

std::uint32_t CDBHmng::Insert(const CHStore& node) {
  CHStore* added = new (std::nothrow) CHStore(node);
  if (added == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (m_lpcCHStore == nullptr) {
    added->SetLptr(added);
    added->SetRptr(added);
    m_lpcCHStore = added;
    return 0;
  }
  // Read before the head's right link changes. With one node, right is the head itself, so both of
  // its links end up at the new node.
  CHStore* right = m_lpcCHStore->GetRptr();
  added->SetLptr(m_lpcCHStore);
  added->SetRptr(right);
  right->SetLptr(added);
  m_lpcCHStore->SetRptr(added);
  return 0;
}

std::uint32_t CDBHmng::Insert(UWORD uwDB_ID, UWORD uwType, const char* szDBFFile) {
  // The temporary only carries the values; the other overload makes the heap copy that the list
  // owns.
  return Insert(CHStore(uwDB_ID, uwType, szDBFFile));
}

std::uint32_t CDBHmng::GetDBFClsPtr(UWORD uwType, const char* szDBFFile, CHStore** lppcCHStore) const {
  // Cleared first, so a failed search leaves null. Passing a null lppcCHStore just asks whether a
  // match exists.
  if (lppcCHStore != nullptr) *lppcCHStore = nullptr;
  CHStore* head = m_lpcCHStore;
  if (head == nullptr) return QZ_NO_SUCH_ENTRY;
  CHStore* p = head;
  do {
    if (p->GetIsExist(uwType, szDBFFile)) {
      if (lppcCHStore != nullptr) *lppcCHStore = p;
      return 0;
    }
    p = p->GetRptr();
  } while (p != head);
  return QZ_NO_SUCH_ENTRY;
}

std::uint32_t CDBHmng::Delete(CHStore* lpcCHStore) {
  if (lpcCHStore == nullptr || m_lpcCHStore == nullptr) return 0;
  // A node that is its own right neighbour is alone, so there are no neighbours to join. The
  // pointer must be a node of this list, since membership is not checked.
  if (lpcCHStore->GetRptr() == lpcCHStore) {
    // The last node.
    if (lpcCHStore == m_lpcCHStore) m_lpcCHStore = nullptr;
  } else {
    CHStore* left = lpcCHStore->GetLptr();
    CHStore* right = lpcCHStore->GetRptr();
    left->SetRptr(right);
    right->SetLptr(left);
    if (lpcCHStore == m_lpcCHStore) m_lpcCHStore = right;
  }
  delete lpcCHStore;
  return 0;
}

std::uint32_t CDBHmng::DeleteAll() {
  // QZ_HSTORE_ANY matches the head, so each pass frees the head and its right neighbour takes
  // over, until the search reports the empty list.
  CHStore* node = nullptr;
  while (GetDBFClsPtr(QZ_HSTORE_ANY, nullptr, &node) == 0) Delete(node);
  return 0;
}

std::uint32_t CDBHmng::MarkModify(UWORD uwDB_ID, const char* szDBFFile) {
  CHStore* node = nullptr;
  // Only kind and file name are compared: a file already marked under code 405 is not added again
  // under 450.
  if (GetDBFClsPtr(QZ_HSTORE_MODIFIED, szDBFFile, &node) == 0) return 0;
  return Insert(uwDB_ID, QZ_HSTORE_MODIFIED, szDBFFile);
}

std::uint32_t CDBHmng::GetDB_ID(UWORD* lpuwCount, UWORD** lppuwDB_ID) const {
  *lpuwCount = 0;
  *lppuwDB_ID = nullptr;
  const CHStore* head = m_lpcCHStore;
  if (head == nullptr) return 0;
  ULONG count = 0;
  const CHStore* p = head;
  do {
    // The test must stay the same as in the filling loop below, because this count sizes the
    // array. A code marked for two files is counted twice.
    if (p->GetType() == QZ_HSTORE_MODIFIED && p->GetDB_ID() != 0) ++count;
    p = p->GetRptr();
  } while (p != head && count < 0xFFFF);
  if (count == 0) return 0;
  UWORD* ids = static_cast<UWORD*>(VyMalloc(static_cast<ULONG>(count * sizeof(UWORD))));
  if (ids == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  ULONG n = 0;
  p = head;
  do {
    if (p->GetType() == QZ_HSTORE_MODIFIED && p->GetDB_ID() != 0) ids[n++] = p->GetDB_ID();
    p = p->GetRptr();
  } while (p != head && n < count);
  *lpuwCount = static_cast<UWORD>(count);
  *lppuwDB_ID = ids;
  return 0;
}

std::size_t CDBHmng::GetCount() const {
  const CHStore* head = m_lpcCHStore;
  if (head == nullptr) return 0;
  std::size_t n = 0;
  const CHStore* p = head;
  do {
    ++n;
    p = p->GetRptr();
  } while (p != head);
  return n;
}
