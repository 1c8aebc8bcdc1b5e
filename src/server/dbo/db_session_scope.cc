/*
 * Tracks in two flags what a call has to undo: Open and Begin set them on success, Commit and
 * Rollback clear the transaction's, and the destructor acts on what is left.
 */
#include "server/dbo/db_session_scope.h"

#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"

CDSessionScope::~CDSessionScope() {
  CDConnection* c = m_pCaller != nullptr ? m_pCaller : (m_own ? &*m_own : nullptr);
  // The connection is asked too, since m_bBegun stays set when a transaction is ended directly
  // through get().
  if (c != nullptr && (m_bBegun || (m_bOwnOpen && m_pCaller == nullptr)) && c->IsTransactionStarted()) {
    std::uint32_t rc = c->RollbackTransaction();
    if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::RollbackTransaction() = %d\n", static_cast<int>(rc));
  }
  if (m_pCaller == nullptr && m_own) {
    // The connection's own end: sessions still mounted are unmounted (an
    // open transaction rolled back first) and the endpoints closed.
    if (m_bOwnOpen) m_own->CloseSession();
    m_own.reset();
  }
}

CDConnection& CDSessionScope::Own() {
  if (!m_own) m_own.emplace();
  return *m_own;
}

std::uint32_t CDSessionScope::Open(const char* lpszPipeName) {
  if (m_pCaller != nullptr || m_bOwnOpen) return 0;
  std::uint32_t rc = Own().OpenSession(lpszPipeName);
  // A failed mount leaves this false, so Open can be called again.
  m_bOwnOpen = rc == 0;
  return rc;
}

bool CDSessionScope::InTransaction() const {
  if (!m_bBegun) return false;
  const CDConnection* c = m_pCaller != nullptr ? m_pCaller : (m_own ? &*m_own : nullptr);
  return c != nullptr && c->IsTransactionStarted();
}

std::uint32_t CDSessionScope::Begin() {
  CDConnection* c = get();
  std::uint32_t rc = c->BeginTransaction();
  // Set only on success: when a caller's own transaction makes Begin fail, the destructor must not
  // roll that one back.
  if (rc == 0) m_bBegun = true;
  return rc;
}

std::uint32_t CDSessionScope::Commit() {
  if (!m_bBegun) return QZ_DB_NO_TRANSACTION;
  std::uint32_t rc = get()->CommitTransaction();
  if (rc == 0) m_bBegun = false;
  return rc;
}

std::uint32_t CDSessionScope::Rollback() {
  if (!m_bBegun) return QZ_DB_NO_TRANSACTION;
  std::uint32_t rc = get()->RollbackTransaction();
  // Cleared even when the rollback fails, so a second Rollback returns QZ_DB_NO_TRANSACTION.
  m_bBegun = false;
  return rc;
}
