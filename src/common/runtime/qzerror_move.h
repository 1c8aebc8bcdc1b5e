// What a caller does next after a result code of the table in qzerrors.def:
// the codes sorted by the caller's next move instead of by their cause.
//
//   for (int attempt = 0;; ++attempt) {
//     CDSessionScope db;
//     rc = RunTheCall(db);               // one session, one transaction
//     if (QZNextMoveAfter(rc, true) != QZNextMove::kRetryTransaction ||
//         attempt == kMaxAttempts) break;
//   }
#pragma once

#include <cstdint>

enum class QZNextMove : std::uint8_t {
  // 0: nothing to repeat.
  kDone,
  // The call itself may be sent again as it was: it failed before it could
  // change anything that a transaction of the caller still holds (the
  // database connection was lost outside a transaction and is recovered
  // before the next call, or the adapter could not give a session yet).
  kRetryCall,
  // The caller's transaction is gone (the connection went with it, or the
  // database rolled it back on a deadlock or a serialization failure): run
  // the transaction again from its first statement, in a new session scope.
  // A statement outside a transaction is its own transaction.
  kRetryTransaction,
  // Repeating would fail the same way or do harm: report the code.
  kGiveUp,
};

// The move after code, from a call made inside a transaction of the caller
// (bInTransaction) or outside one.
QZNextMove QZNextMoveAfter(std::uint32_t code, bool bInTransaction);

// True for the codes of a lost database connection (QZ_DB_END_OF_FILE 5780,
// QZ_DB_INVALID_HANDLE 5707): the session is recovered before its next use.
bool QZIsLostConnection(std::uint32_t code);
