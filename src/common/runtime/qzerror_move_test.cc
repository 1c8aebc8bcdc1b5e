#include "common/runtime/qzerror_move.h"

#include <gtest/gtest.h>

#include "common/runtime/qzerror.h"

namespace {

TEST(NextMove, CodesAreSortedByWhatTheCallerDoesNext) {
  struct Case {
    std::uint32_t code;
    QZNextMove outside;  // a call outside a transaction
    QZNextMove inside;   // a call inside one
  } cases[] = {
      {QZ_SUCCESS, QZNextMove::kDone, QZNextMove::kDone},
      // A lost connection: the statement again on the recovered session,
      // but a transaction went with the connection.
      {QZ_DB_END_OF_FILE, QZNextMove::kRetryCall, QZNextMove::kRetryTransaction},
      {QZ_DB_INVALID_HANDLE, QZNextMove::kRetryCall, QZNextMove::kRetryTransaction},
      // The database rolled the transaction back.
      {QZ_DB_DEADLOCK, QZNextMove::kRetryTransaction, QZNextMove::kRetryTransaction},
      {QZ_DB_SERIALIZATION_FAILURE, QZNextMove::kRetryTransaction, QZNextMove::kRetryTransaction},
      // A mount the adapter could not serve yet.
      {QZ_ERROR_PIPE_OPEN, QZNextMove::kRetryCall, QZNextMove::kRetryCall},
      {QZ_DB_NO_MORE_SERVICE, QZNextMove::kRetryCall, QZNextMove::kRetryCall},
      // Everything else fails the same way again.
      {QZ_DB_INTEGRITY_VIOLATION, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
      {QZ_DB_SQL_ERROR, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
      {QZ_DB_SESSION_NOT_ALLOCATED, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
      {QZ_DB_CANNOT_RESERVE_MORE_CONNECTION, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
      {QZ_INVALID_VALUE, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
      {QZ_NOT_DEFINED_QUERY, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
      {987654321u, QZNextMove::kGiveUp, QZNextMove::kGiveUp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QZNextMoveAfter(c.code, false), c.outside) << QZErrorName(c.code);
    EXPECT_EQ(QZNextMoveAfter(c.code, true), c.inside) << QZErrorName(c.code);
  }
  EXPECT_TRUE(QZIsLostConnection(QZ_DB_END_OF_FILE));
  EXPECT_TRUE(QZIsLostConnection(QZ_DB_INVALID_HANDLE));
  EXPECT_FALSE(QZIsLostConnection(QZ_DB_NO_SESSION));
  EXPECT_FALSE(QZIsLostConnection(0));
}

TEST(NextMove, DatabaseNumbersWithoutACodeOfTheirOwnKeepTheirPlace) {
  // The adapter sends such numbers plus 20000; the two named ones are the
  // deadlock (60) and the serialization failure (8177).
  EXPECT_EQ(static_cast<std::uint32_t>(QZ_DB_DEADLOCK), 20000u + 60u);
  EXPECT_EQ(static_cast<std::uint32_t>(QZ_DB_SERIALIZATION_FAILURE), 20000u + 8177u);
  EXPECT_STREQ(QZErrorName(QZ_DB_DEADLOCK), "QZ_DB_DEADLOCK");
}

}  // namespace
