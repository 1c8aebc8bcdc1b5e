// One database session and at most one transaction on it for the length of
// one call: the unit every service call runs its statements in.
//
//   CDSessionScope db;                  // or CDSessionScope db(pCallersConn);
//   if ((rc = db.Open()) != 0) return rc;
//   if ((rc = db.Begin()) != 0) return rc;
//   rc = RunCatalogueQuery(db.get(), ...);
//   if (rc == 0) rc = db.Commit();
//   return rc;                          // anything not committed is rolled back
#pragma once

#include <cstdint>
#include <optional>

#include "server/dbo/db_connection.h"

class CDSessionScope {
 public:
  // A scope that opens its own session (Open).
  CDSessionScope() = default;
  // A scope over the caller's connection when pConn is not null: Open opens
  // nothing and the session stays the caller's; a transaction begun through
  // the scope is still the scope's to end. With null, as the scope above.
  explicit CDSessionScope(CDConnection* pConn) : m_pCaller(pConn) {}
  // The destructor rolls back the open transaction (every transaction of
  // the scope's own session; on a caller's connection the one begun through
  // the scope) and then releases the scope's own session: it is unmounted,
  // and when that fails its channel is closed, so that the adapter rolls
  // back and takes back what is left. A caller's connection stays open.
  ~CDSessionScope();
  CDSessionScope(const CDSessionScope&) = delete;
  CDSessionScope& operator=(const CDSessionScope&) = delete;

  // Mounts the scope's own session on the named endpoint (null: the default
  // public endpoint); 0 at once over a caller's connection or when already
  // open. 0 or the mount's code.
  std::uint32_t Open(const char* lpszPipeName = nullptr);
  // Begins the scope's transaction: 0, QZ_DB_TRANSACTION_ALREADY_OPEN (5808)
  // when one is open on the session, or the adapter's code.
  std::uint32_t Begin();
  // Commits the scope's transaction; when the commit fails the transaction
  // stays open and the destructor rolls it back. 0, QZ_DB_NO_TRANSACTION
  // (5809) without one, or the adapter's code.
  std::uint32_t Commit();
  // Rolls the scope's transaction back now: 0, 5809 or the adapter's code.
  std::uint32_t Rollback();

  // True when the session is usable: the caller's, or the scope's own once
  // opened.
  bool IsOpen() const { return m_pCaller != nullptr || m_bOwnOpen; }
  // True while a transaction begun through the scope is open.
  bool InTransaction() const;

  CDConnection* get() { return m_pCaller != nullptr ? m_pCaller : &Own(); }
  CDConnection* operator->() { return get(); }

 private:
  CDConnection& Own();

  CDConnection* m_pCaller = nullptr;
  std::optional<CDConnection> m_own;
  bool m_bOwnOpen = false;
  bool m_bBegun = false;
};
