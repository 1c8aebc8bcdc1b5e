/*
 * Keeps a process-wide table of session data by key, while the security calls themselves report
 * that the platform has no Kerberos package. InitSession allocates a fresh conversation state and
 * stores it through AddEntry; GetEntry and CheckEntry look it up, and DeleteEntry takes it out and
 * hands it back. All CQZKerberos objects share the one table, and its mutex guards every access.
 * Starting the package and building a client context succeed without producing a token.
 */
#include "common/runtime/qzkerberos.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

struct Entry {
  char* pszKey;  // null: a free slot
  // Stored as a bare pointer: the table never reads or frees what it points to.
  void* pData;
};

struct EntryTable {
  std::mutex mutex;
  Entry* entries = nullptr;
  // Not lowered by a delete, so free slots can lie below it and loops must skip null keys.
  ULONG count = 0;      // slots in use, high-water mark
  ULONG allocated = 0;  // slots allocated
  bool serverStarted = false;
  bool clientStarted = false;
};

EntryTable& Table() {
  // Built on first use, and the language guarantees that threads arriving together see one
  // finished table.
  static EntryTable table;
  return table;
}

// The first slot whose key matches; -1 when none. Under the table's mutex.
long Find(const EntryTable& t, const char* key) {
  for (ULONG i = 0; i < t.count; ++i)
    if (t.entries[i].pszKey && strcasecmp(t.entries[i].pszKey, key) == 0) return static_cast<long>(i);
  return -1;
}

constexpr const char* kNoPackage = "Kerberos security package is not available on this platform";

}  // namespace

CQZKerberos::CQZKerberos() { m_szError[0] = '\0'; }

CQZKerberos::~CQZKerberos() { TermPackage(); }

// Returns from the method that uses it, after leaving the reason in m_szError. The do-while makes
// it one statement that takes a semicolon.
#define QZ_NO_PACKAGE()                                            \
  do {                                                             \
    std::snprintf(m_szError, sizeof m_szError, "%s", kNoPackage); \
    return QZ_ERROR_NOT_SUPPORTED;                                 \
  } while (0)

// The client side starts, but no client context ever completes: nothing
// yields a ticket (callers answer that the context is incomplete).
std::uint32_t CQZKerberos::InitPackage() { return 0; }

std::uint32_t CQZKerberos::GenServerContext(const char*, const unsigned char*, ULONG, unsigned char*, ULONG*, int*) {
  QZ_NO_PACKAGE();
}

std::uint32_t CQZKerberos::GenClientContext(const char*, const unsigned char*, ULONG, unsigned char*, ULONG* pcbOut,
                                            int* pfDone) {
  // The result is 0 all the same, so a caller learns only from the zero length and the cleared
  // done flag that there is no token and the context is incomplete.
  if (pcbOut != nullptr) *pcbOut = 0;
  if (pfDone != nullptr) *pfDone = 0;
  return 0;
}

std::uint32_t CQZKerberos::ImpersonateContext(const char*) { QZ_NO_PACKAGE(); }

std::uint32_t CQZKerberos::EncryptMessage(const char*, const void*, ULONG, ULONG, void**, ULONG*) { QZ_NO_PACKAGE(); }

std::uint32_t CQZKerberos::DecryptMessage(const char*, const void*, ULONG, ULONG, ULONG, void**) { QZ_NO_PACKAGE(); }

std::uint32_t CQZKerberos::ParseOID(const char*, gss_OID*) { QZ_NO_PACKAGE(); }

#undef QZ_NO_PACKAGE

// The shared table is left alone, so destroying one object does not take away sessions that others
// still use.
std::uint32_t CQZKerberos::TermPackage() { return 0; }
std::uint32_t CQZKerberos::RevertContext(const char*) { return 0; }
std::uint32_t CQZKerberos::TermSession(const char*, ULONG) { return 0; }

// The state starts as a new conversation without a context handle. Once AddEntry succeeds the
// table holds the only pointer to it; if AddEntry fails, it is freed here.
std::uint32_t CQZKerberos::InitSession(const char* psKey, ULONG ulServer) {
  auto* seq = static_cast<PAUTH_SEQ>(VyMalloc(sizeof(AUTH_SEQ)));
  if (seq == nullptr) return QZ_INSUFFICIENT_MEMORY;
  seq->fNewConversation = 1;
  seq->fHaveCtxtHandle = 0;
  seq->hctxt = nullptr;
  std::uint32_t rc = AddEntry(psKey, seq, ulServer);
  if (rc) VyFree(seq);
  return rc;
}

std::uint32_t CQZKerberos::AddEntry(const char* pszKey, void* pData, ULONG ulServer) {
  if (pszKey == nullptr) return QZ_ERROR_FAILED;
  std::size_t len = std::strlen(pszKey);
  // The table keeps its own copy of the key, so the caller's text may change afterwards. It is
  // made before the lock is taken, which keeps this allocation out of the locked section.
  auto* key = static_cast<char*>(VyMalloc(static_cast<ULONG>(len + 1)));
  if (key == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(key, pszKey, len + 1);
  EntryTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  (ulServer ? t.serverStarted : t.clientStarted) = true;
  // A slot freed by DeleteEntry is filled first, so the table grows only when no hole is left. The
  // key is not looked up beforehand: adding it twice fills two slots, and lookups return the lower
  // one.
  for (ULONG i = 0; i < t.count; ++i) {
    if (t.entries[i].pszKey == nullptr) {
      t.entries[i] = {key, pData};
      return 0;
    }
  }
  if (t.count == t.allocated) {
    auto* grown = static_cast<Entry*>(
        VyRealloc(t.entries, t.allocated * sizeof(Entry), QZ_KERBEROS_TABLE_GROWTH * sizeof(Entry)));
    // t.entries is replaced only after success, so a failed growth leaves the existing entries in
    // place.
    if (grown == nullptr) {
      VyFree(key);
      return QZ_INSUFFICIENT_MEMORY;
    }
    // Zeroed keys mark the new slots as free.
    std::memset(grown + t.allocated, 0, QZ_KERBEROS_TABLE_GROWTH * sizeof(Entry));
    t.entries = grown;
    t.allocated += QZ_KERBEROS_TABLE_GROWTH;
  }
  t.entries[t.count++] = {key, pData};
  return 0;
}

std::uint32_t CQZKerberos::GetEntry(const char* pszKey, void** ppData) {
  // A null key counts as success but leaves *ppData untouched, so the caller should set it
  // beforehand.
  if (pszKey == nullptr) return 0;
  EntryTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  long i = Find(t, pszKey);
  if (i < 0) return QZ_ERROR_FAILED;
  // The entry stays in the table and the lock ends with this call, so the pointer is good only as
  // long as nobody deletes the entry and frees its data.
  if (ppData) *ppData = t.entries[i].pData;
  return 0;
}

std::uint32_t CQZKerberos::CheckEntry(const char* pszKey) {
  if (pszKey == nullptr) return 0;
  EntryTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return Find(t, pszKey) < 0 ? static_cast<std::uint32_t>(QZ_ERROR_FAILED) : 0u;
}

std::uint32_t CQZKerberos::DeleteEntry(const char* pszKey, void** ppData, ULONG) {
  if (pszKey == nullptr) return QZ_ERROR_FAILED;
  EntryTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  long i = Find(t, pszKey);
  if (i < 0) return QZ_ERROR_FAILED;
  // Passes the data to the caller, who becomes responsible for it; only the table's copy of the
  // key is freed here.
  if (ppData) *ppData = t.entries[i].pData;
  VyFree(t.entries[i].pszKey);
  // The slot is emptied in place rather than closed up, so the other entries keep their positions
  // and AddEntry can reuse it.
  t.entries[i] = {nullptr, nullptr};
  return 0;
}

ULONG CQZKerberos::GetEntryCount() {
  EntryTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Counts freed slots too: after three adds and one delete it is still 3, and the next add leaves
  // it at 3.
  return t.count;
}

ULONG CQZKerberos::GetEntryCapacity() {
  EntryTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Grows in steps of QZ_KERBEROS_TABLE_GROWTH and is not reduced by deletes.
  return t.allocated;
}
