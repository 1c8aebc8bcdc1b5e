#include "common/runtime/qzerror.h"

#include <gtest/gtest.h>

TEST(QZError, NamesComeFromTheTable) {
  EXPECT_STREQ(QZErrorName(QZ_CANNOT_OPEN_FILE), "QZ_CANNOT_OPEN_FILE");
  EXPECT_STREQ(QZErrorName(2000), "QZ_INSUFFICIENT_MEMORY");
  EXPECT_STREQ(QZErrorName(0), "QZ_SUCCESS");
  EXPECT_TRUE(QZErrorKnown(6003));
}

TEST(QZError, UnknownNumberHasAFixedName) {
  EXPECT_STREQ(QZErrorName(987654321u), "QZ_UNKNOWN_ERROR");
  EXPECT_FALSE(QZErrorKnown(987654321u));
}

// A lost database session is told by its code; a refusal, a failure of the
// statement itself or a deadlock is not one.
TEST(QZError, LostDatabaseCodes) {
  for (std::uint32_t lost : {104u, 32u, 1101u, 1298u, 5701u, 5770u, 5780u, 5805u, 9500u, 23113u, 23114u, 32541u}) {
    EXPECT_TRUE(QZIsLostDatabaseCode(lost)) << lost;
  }
  for (std::uint32_t other : {0u, 4031u, 2514u, 5708u, 5711u, 5717u, 20060u, 20600u, 1299u, 4444u}) {
    EXPECT_FALSE(QZIsLostDatabaseCode(other)) << other;
  }
}
