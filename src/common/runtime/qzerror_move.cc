#include "common/runtime/qzerror_move.h"

#include "common/runtime/qzerror.h"

bool QZIsLostConnection(std::uint32_t code) { return code == QZ_DB_END_OF_FILE || code == QZ_DB_INVALID_HANDLE; }

QZNextMove QZNextMoveAfter(std::uint32_t code, bool bInTransaction) {
  if (code == 0) return QZNextMove::kDone;
  if (QZIsLostConnection(code)) return bInTransaction ? QZNextMove::kRetryTransaction : QZNextMove::kRetryCall;
  switch (code) {
    case QZ_DB_DEADLOCK:
    case QZ_DB_SERIALIZATION_FAILURE:
      return QZNextMove::kRetryTransaction;
    case QZ_ERROR_PIPE_OPEN:     // a mount: the adapter's endpoint is not there (yet)
    case QZ_DB_NO_MORE_SERVICE:  // a mount: the adapter has promised every session
      return QZNextMove::kRetryCall;
    default:
      return QZNextMove::kGiveUp;
  }
}
